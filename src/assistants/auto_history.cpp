/*
 * Stores attempt records as JSON arrays in the files of an output folder, with the history key
 * choosing the file. Reading goes through read_history_file, which tells a missing file from an
 * unreadable one, and the loaders hand out the entries that pass is_usable_record. append_history
 * and replace_history_record hold the path's lock from the read to the save, so changes made
 * through them do not overwrite one another. Where several files are merged, the picture path
 * identifies a record.
 */
#include "assistants/auto_history.h"

#include "assistants/auto_pipeline_rules.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <set>

namespace cq::image_auto_pipeline {
namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("image_auto_pipeline");
}

// A missing file can simply be created, while an unreadable one may still hold data:
// append_history moves it away before saving, and replace_history_record skips it.
enum class FileState { Missing, Readable, Unreadable };

struct HistoryFile {
    FileState state = FileState::Missing;
    Json entries = Json::array();
};

// Callers hold the file's lock. Valid JSON that is not an array also counts as unreadable;
// `entries` is then an empty array, as for a missing file.
HistoryFile read_history_file(const QString& path)
{
    HistoryFile file;
    if (!QFileInfo::exists(path))
        return file;
    try {
        Json value = read_json_utf8(path);
        if (value.is_array()) {
            file.state = FileState::Readable;
            file.entries = std::move(value);
            return file;
        }
    } catch (const std::exception& e) {
        logger()->warn("[load_history] 历史记录读取失败 {}: {}", path, error_text(e));
    }
    file.state = FileState::Unreadable;
    return file;
}

QString image_path_of(const Json& entry)
{
    return entry.is_object() ? json_str(entry, "image_path") : QString();
}

Json usable_records(const Json& entries)
{
    Json out = Json::array();
    for (const Json& entry : entries) {
        if (is_usable_record(entry))
            out.push_back(entry);
    }
    return out;
}

// The history files of a folder, by name.
QStringList history_file_names(const QDir& dir)
{
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (name.startsWith(QLatin1String("auto_history")) && name.endsWith(QLatin1String(".json")))
            names << name;
    // The order decides which copy of a duplicate load_all_histories keeps: the one from the first
    // name.
    std::sort(names.begin(), names.end());
    return names;
}

// Renames an unreadable history out of the way under a name no scan reads.
bool move_aside(const QString& path)
{
    const QString base = path + QStringLiteral(".unreadable-") + format_time(now(), "%Y%m%d_%H%M%S");
    QString target = base;
    // Moves within the same second share the base name, so "-1", "-2" and so on are tried until
    // one is free.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, target)) {
        logger()->error("[append_history] 无法读取的历史记录也无法移开，本次不写入: {}", path);
        return false;
    }
    logger()->warn("[append_history] 历史记录无法读取，已移至 {}", target);
    return true;
}

}  // namespace

bool has_pending_job(const Json& record)
{
    const Json* job = json_find(record, PENDING_JOB_KEY);
    return job && job->is_object() && !json_str(*job, "kind").isEmpty();
}

// The picture path is needed in either case, as records are matched by it. A pending job stands in
// for the file, so a record is not dropped while its picture is still to be fetched.
bool is_usable_record(const Json& record)
{
    const QString image = image_path_of(record);
    return !image.isEmpty() && (has_pending_job(record) || is_file_path_valid(image));
}

QString safe_history_key(const QString& history_key)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    // For example "/a: b?" becomes "_a__b_", and the trimming below leaves "a__b". Characters
    // outside ASCII are kept unless they are blanks.
    for (const uint c : history_key.toUcs4()) {
        if (is_unicode_blank(c) || (c < 0x80 && forbidden.contains(QChar(c))))
            out += QLatin1Char('_');
        else
            out += QString::fromUcs4(&c, 1);
    }
    // A key made up wholly of replaced characters shrinks to an empty text, for which history_path
    // takes HISTORY_FILENAME.
    int begin = 0;
    int end = out.size();
    while (begin < end && out[begin] == QLatin1Char('_'))
        ++begin;
    while (end > begin && out[end - 1] == QLatin1Char('_'))
        --end;
    return out.mid(begin, end - begin);
}

QString history_path(const QString& output_dir, const QString& history_key)
{
    const QString safe = safe_history_key(history_key);
    const QString name = safe.isEmpty() ? HISTORY_FILENAME : QStringLiteral("auto_history_%1.json").arg(safe);
    return QDir(output_dir).filePath(name);
}

Json load_history(const QString& output_dir, const QString& history_key)
{
    const QString path = history_path(output_dir, history_key);
    std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
    return usable_records(read_history_file(path).entries);
}

// Old entries that are not usable drop out of the file with this save, while new records are added
// unfiltered. The returned list holds the new records even when moving or saving failed, so it can
// be ahead of the disk.
Json append_history(const QString& output_dir, const Json& new_records, const QString& history_key)
{
    const QString path = history_path(output_dir, history_key);
    std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
    const HistoryFile file = read_history_file(path);
    Json records = usable_records(file.entries);
    if (new_records.is_array())
        for (const Json& r : new_records)
            records.push_back(r);
    // Saving over an unreadable file would destroy what it holds, so nothing is written unless it
    // was moved away first.
    if (file.state == FileState::Unreadable && !move_aside(path))
        return records;
    try {
        JsonHandler::save_json(path, records);
    } catch (const std::exception& e) {
        logger()->error("[append_history] 历史记录写入失败 {}: {}", path, error_text(e));
    }
    return records;
}

Json load_history_with_legacy(const QString& output_dir, const QString& history_key)
{
    Json records = load_history(output_dir, history_key);
    QString legacy;
    for (const QString& prefix : _LEGACY_KEY_PREFIXES()) {
        if (history_key.startsWith(prefix)) {
            legacy = history_key.mid(prefix.size());
            break;
        }
    }
    // This also covers a key that is just the prefix; loading with an empty key would read
    // HISTORY_FILENAME instead.
    if (legacy.isEmpty())
        return records;
    std::set<QString> listed;
    for (const Json& r : records)
        listed.insert(image_path_of(r));
    for (const Json& r : load_history(output_dir, legacy)) {
        // insert() reports false for a picture already listed, so the record under the current key
        // wins over the legacy one.
        if (listed.insert(image_path_of(r)).second)
            records.push_back(r);
    }
    return records;
}

Json load_all_histories(const QString& output_dir)
{
    const QDir dir(output_dir);
    if (output_dir.isEmpty() || !dir.exists())
        return Json::array();
    const QStringList names = history_file_names(dir);
    std::vector<Json> kept;
    std::set<QString> seen;
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        HistoryFile file;
        {
            // The lock covers the read; the filtering below works on the copy in memory.
            std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
            file = read_history_file(path);
        }
        for (const Json& entry : file.entries) {
            const QString image = image_path_of(entry);
            if (!is_usable_record(entry) || seen.count(image))
                continue;
            seen.insert(image);
            kept.push_back(entry);
        }
    }
    // Newest first. The times are compared as text, so their format has to sort in time order;
    // equal times keep the order of the files.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Json& a, const Json& b) { return json_str(a, "time") > json_str(b, "time"); });
    Json out = Json::array();
    for (Json& r : kept)
        out.push_back(std::move(r));
    return out;
}

bool replace_history_record(const QString& history_dir, const Json& old_record, const Json& new_record)
{
    const QString image = image_path_of(old_record);
    // An empty folder name has to stop here, because QDir would take it for the current directory.
    if (image.isEmpty() || history_dir.isEmpty())
        return false;
    const QDir dir(history_dir);
    // Both sides are made absolute and cleaned, so "d/x/../a.jpg" matches "d/a.jpg". Links are not
    // resolved.
    const QString wanted = QDir::cleanPath(QFileInfo(image).absoluteFilePath());
    bool written = false;
    for (const QString& name : history_file_names(dir)) {
        const QString path = dir.filePath(name);
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
        HistoryFile file = read_history_file(path);
        if (file.state != FileState::Readable)
            continue;
        bool found = false;
        // The loop goes on after a match, so repeated entries for the picture are replaced too.
        // Entries that are not usable stay in the file, unlike in append_history.
        for (Json& entry : file.entries) {
            const QString entry_image = image_path_of(entry);
            if (!entry_image.isEmpty() && QDir::cleanPath(QFileInfo(entry_image).absoluteFilePath()) == wanted) {
                entry = new_record;
                found = true;
            }
        }
        if (!found)
            continue;
        try {
            JsonHandler::save_json(path, file.entries);
            // One saved file is enough for a true result, even if another one failed.
            written = true;
        } catch (const std::exception& e) {
            logger()->error("[replace_history_record] 历史记录写入失败 {}: {}", path, error_text(e));
        }
    }
    return written;
}

Json sorted_by_time(const Json& records)
{
    std::vector<Json> list;
    if (records.is_array())
        for (const Json& r : records)
            if (r.is_object())
                list.push_back(r);
    // Oldest first, the reverse of load_all_histories, so the entry before a record is the earlier
    // attempt.
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return json_str(a, "time") < json_str(b, "time"); });
    Json out = Json::array();
    for (Json& r : list)
        out.push_back(std::move(r));
    return out;
}

}  // namespace cq::image_auto_pipeline
