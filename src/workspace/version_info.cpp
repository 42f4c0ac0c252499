/*
 * Works out the version to show at start-up and keeps it for later readers. A JSON record holds
 * the last version and the program file's modification time in seconds; a different time raises
 * the patch number, and both are written back. The result reaches APP_VERSION and APP_RELEASE_DATE
 * through set_app_version, which fills one mutex-guarded holder; until that call both return empty
 * strings.
 */
#include "workspace/version_info.h"

#include "data/app_paths.h"
#include "data/json_handler.h"
#include "data/json_values.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <mutex>

namespace cq {
namespace {

const QString DEFAULT_VERSION = QStringLiteral("1.0.0");

struct AppVersionTexts {
    std::mutex mutex;
    QString version;
    QString release_date;
};

AppVersionTexts& app_version_texts()
{
    // Allocated once and not deleted, so a thread asking for the texts while the process exits
    // still finds a live mutex.
    static auto* texts = new AppVersionTexts();
    return *texts;
}

// Seconds since the epoch with the fraction, or nothing when unreadable.
std::optional<double> file_mtime_seconds(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    const QDateTime t = info.fileTime(QFileDevice::FileModificationTime);
    if (!t.isValid())
        return std::nullopt;
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

double now_seconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(now().time_since_epoch()).count();
}

// Takes whatever type the record holds: true gives 1, text is parsed, and null, an array or an
// object gives 0, so no `get` meets a type it would throw on.
double number_or_zero(const Json& v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string())
        return parse_float_strict(qs(v.get<std::string>())).value_or(0.0);
    return 0.0;
}

}  // namespace

QString bump_patch_version(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    long long nums[3] = {1, 0, 0};
    bool whole = true;
    // Missing parts keep their preset, so "7" becomes 7.0.1.
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        const auto n = parse_int_strict(parts[i]);
        if (!n) {
            whole = false;
            break;
        }
        nums[i] = *n;
    }
    // Parts read before the bad one are dropped as well: "4.x.2" has put 4 in place, yet ends as
    // 1.0.1.
    if (!whole) {
        nums[0] = 1;
        nums[1] = 0;
        nums[2] = 0;
    }
    return QStringLiteral("%1.%2.%3").arg(nums[0]).arg(nums[1]).arg(nums[2] + 1);
}

VersionStamp load_or_bump_version(const QString& version_file, const QString& program_file)
{
    const double program_time = file_mtime_seconds(program_file).value_or(now_seconds());

    // With no file these defaults differ from the program's time by far more than a second, so a
    // first start hands out 1.0.1.
    Json record = {{"version", DEFAULT_VERSION.toStdString()}, {"last_mtime", 0}};
    try {
        if (QFileInfo::exists(version_file)) {
            const Json data = read_json_utf8(version_file);
            if (data.is_object()) {
                for (const auto& [key, value] : data.items())
                    record[key] = value;
            }
        }
    } catch (...) {
        // An unreadable stamp file starts the count afresh.
    }

    const Json& stored_version = record["version"];
    QString version = json_truthy(stored_version) ? trim_unicode(value_text(stored_version)) : DEFAULT_VERSION;
    const double last_time = json_truthy(record["last_mtime"]) ? number_or_zero(record["last_mtime"]) : 0.0;
    // The distance counts in both directions, so an older executable put back raises the number
    // too; 100.0 against 100.9 leaves it.
    if (std::fabs(program_time - last_time) > 1.0)
        version = bump_patch_version(version);

    record["version"] = version.toStdString();
    record["last_mtime"] = program_time;
    try {
        JsonHandler::save_json(version_file, record);
    } catch (...) {
        // The version shown is still the one computed.
    }

    const auto ms = static_cast<qint64>(std::llround(program_time * 1000.0));
    return {version, QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)};
}

VersionStamp _load_or_bump_version()
{
    const QString version_file = QDir(program_dir()).filePath(QStringLiteral("version.json"));
    // Without an application object the empty path makes the current time stand in for the
    // program's.
    const QString program_file = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return load_or_bump_version(version_file, program_file);
}

void set_app_version(const VersionStamp& stamp)
{
    auto& texts = app_version_texts();
    std::lock_guard<std::mutex> lock(texts.mutex);
    texts.version = stamp.version;
    texts.release_date = stamp.release.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString APP_VERSION()
{
    auto& texts = app_version_texts();
    std::lock_guard<std::mutex> lock(texts.mutex);
    return texts.version;
}

QString APP_RELEASE_DATE()
{
    auto& texts = app_version_texts();
    std::lock_guard<std::mutex> lock(texts.mutex);
    return texts.release_date;
}

}  // namespace cq
