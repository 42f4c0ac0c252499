/*
 * Writes one entry through each of two loggers, then matches the last line of each log file
 * against a pattern. The entry in generation_worker.log must carry a comma and three digits after
 * the seconds, while the one in api_calls.log stops at the seconds and spells its level WARNING.
 */
#include "data/logging.h"

#include "support/test_utils.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

// The last line a log file of the program folder holds.
QString last_line(const QString& dir, const QString& file_name)
{
    // The newline that ends a log would leave an empty last piece, so empty parts are skipped
    // before the last one is taken.
    const QStringList lines =
        read_text(QDir(dir).filePath(QStringLiteral("logs/") + file_name)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

TEST(Logging, TheWorkersLogCarriesMillisecondsOtherLogsWholeSeconds)
{
    TempDir dir;
    ProgramDirOverride program{dir.path()};
    reset_loggers();
    get_logger("generation_worker", "generation_worker.log")->info("[process_task] 开始");
    get_logger("mintway_image_api", "api_calls.log")->warn("[图片生成] 注意");

    const QRegularExpression with_ms(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - INFO - \\[process_task\\] 开始$"));
    const QRegularExpression whole(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - WARNING - \\[图片生成\\] 注意$"));
    const QString worker = last_line(dir.path(), QStringLiteral("generation_worker.log"));
    const QString api = last_line(dir.path(), QStringLiteral("api_calls.log"));
    EXPECT_TRUE(with_ms.match(worker).hasMatch()) << worker.toStdString();
    EXPECT_TRUE(whole.match(api).hasMatch()) << api.toStdString();
    reset_loggers();
}

}  // namespace
}  // namespace cq::test
