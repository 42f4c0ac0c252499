/*
 * Hands out reusable JPEG pictures and builds scorer verdicts as JSON. One static pointer holds
 * the temporary folder for both making and dropping pictures, so a request after a drop starts a
 * new folder.
 */
#include "support/attempt_records.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace cq::bench {

namespace {

std::unique_ptr<QTemporaryDir>& pictures()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

}  // namespace

QString attempt_picture(int n)
{
    std::unique_ptr<QTemporaryDir>& dir = pictures();
    if (!dir)
        dir = std::make_unique<QTemporaryDir>();
    // Numbers with the same remainder share a file: 1 and 13 both give attempt_1.jpg, and
    // whichever is asked first sets its hue, 37 or 121.
    const QString path = QDir(dir->path()).filePath(QStringLiteral("attempt_%1.jpg").arg(n % 12));
    if (!QFileInfo::exists(path)) {
        QImage image(576, 1024, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n * 37) % 360, 120, 200));
        image.save(path, "JPG", 90);
    }
    return path;
}

void drop_attempt_pictures()
{
    pictures().reset();
}

Json judge_score(int s, int score)
{
    return Json{{"label", "Mintway / vendor/judge-" + std::to_string(s)},
                {"model", "vendor/judge-" + std::to_string(s)},
                {"ok", true},
                {"score", score},
                {"strengths", {"构图与提示词一致", "人物服饰还原"}},
                {"problems", {"人物面部细节不足，光线偏暗，需要补光"}}};
}

}  // namespace cq::bench
