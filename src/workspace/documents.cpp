/*
 * Reads and writes the JSON document files, and finds record lists inside loaded documents. In
 * memory a document is an object with its records under the kind's list key; a file that is a bare
 * array is wrapped on reading and unwrapped again on writing. File stamps tie the two directions
 * together: one taken on reading or writing is later compared with the file to detect a change or
 * skip a needless write. The rest are small helpers for window titles, file times and a starting
 * folder.
 */
#include "workspace/documents.h"

#include "data/data_records.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "workspace/own_writes.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <mutex>

namespace cq {

const QStringList& DOCUMENT_KINDS()
{
    static const QStringList kinds = {KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER, KIND_PROP};
    return kinds;
}

QString document_list_key(const QString& kind)
{
    return required_key(kind);
}

// A missing file or an empty path still gives a known stamp, with exists false. That differs from
// a default stamp, which changed_on_disk treats as nothing to compare with.
FileStamp file_stamp(const QString& path)
{
    FileStamp stamp;
    stamp.known = true;
    const QFileInfo info(path);
    stamp.exists = !path.isEmpty() && info.isFile();
    if (stamp.exists) {
        stamp.size = info.size();
        stamp.modified_ms = info.lastModified().toMSecsSinceEpoch();
    }
    return stamp;
}

bool changed_on_disk(const FileStamp& stamp, const QString& path)
{
    if (!stamp.known || path.isEmpty())
        return false;
    const FileStamp now = file_stamp(path);
    // A file that is gone is written again: nothing of another writer is lost.
    return now.exists && !now.same_file_as(stamp);
}

// Never reads the file: equal text plus an unchanged stamp stand in for comparing the bytes. Any
// doubt, such as no held text or an unknown stamp, answers false, so the caller writes.
bool file_still_holds(const std::shared_ptr<const std::string>& held, const FileStamp& seen, const QString& path,
                      const std::string& text)
{
    if (!held || *held != text || !seen.known || path.isEmpty())
        return false;
    const FileStamp now = file_stamp(path);
    return now.exists && now.same_file_as(seen);
}

LoadedDocument read_document(const QString& kind, const QString& path)
{
    // Stamped before the read: a change made while reading shows as a change.
    const FileStamp stamp = file_stamp(path);
    // The raw bytes are kept beside the parsed data because file_still_holds compares text, not
    // JSON values.
    auto bytes = std::make_shared<std::string>();
    Json data = read_json_utf8(path, bytes.get());
    LoadedDocument loaded;
    loaded.stamp = stamp;
    loaded.file_text = std::move(bytes);
    if (data.is_array()) {
        Json wrapped = Json::object();
        // The flag set below has to travel with the document, since document_file_value needs it
        // to give the file its bare array back.
        wrapped[document_list_key(kind).toStdString()] = std::move(data);
        loaded.document = std::make_shared<Json>(std::move(wrapped));
        loaded.is_list_format = true;
    } else if (data.is_object()) {
        loaded.document = std::make_shared<Json>(std::move(data));
    } else {
        throw ValueError(QStringLiteral("文件内容既不是 JSON 数组也不是 JSON 对象: %1").arg(path));
    }
    // Runs after the wrapping, so both file forms arrive here as an object. file_text keeps the
    // bytes as they were read.
    if (kind == KIND_STORYBOARD)
        normalize_storyboard_aliases(*loaded.document);
    return loaded;
}

// Returns a reference into `document`, or to a shared empty array when a list-format document
// lacks its list, so `document` has to outlive the result.
const Json& document_file_value(const Json& document, bool is_list_format, const QString& kind)
{
    static const Json empty_list = Json::array();
    if (!is_list_format)
        return document;
    const Json* list = json_find(document, document_list_key(kind).toUtf8().constData());
    return list ? *list : empty_list;
}

void write_document(const QString& kind, const QString& path, const Json& document, bool is_list_format)
{
    write_document_text(path, document_file_text(kind, document, is_list_format));
}

std::string document_file_text(const QString& kind, const Json& document, bool is_list_format)
{
    return dump_file_form(document_file_value(document, is_list_format, kind));
}

// Returns nothing, with the file untouched, when a newer result is in it than the text holds: with
// newest result 7, a `results_taken` of 6 is refused and 7 goes ahead. `written` runs under the
// file's lock, which is recursive, so the same thread may take it again there.
std::optional<FileStamp> write_document_text_if_current(const QString& path, const std::string& text,
                                                        std::uint64_t results_taken,
                                                        const std::function<void()>& written)
{
    // Held from the look at the results to the stamp of the write: the task
    // worker writes a result under the same lock.
    std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
    if (own_writes::newest_result(path) > results_taken)
        return std::nullopt;
    const FileStamp before = file_stamp(path);
    JsonHandler::save_json_text(path, text);
    const FileStamp after = file_stamp(path);
    // Needs the stamps from both sides of the save, so `before` has to be taken first and all
    // three steps stay under the one lock.
    own_writes::note_write(path, before, after);
    if (written)
        written();
    return after;
}

FileStamp write_document_text(const QString& path, const std::string& text)
{
    // No 64-bit number exceeds UINT64_MAX, so the check cannot refuse and the optional always
    // holds a stamp.
    return *write_document_text_if_current(path, text, UINT64_MAX);
}

const Json* document_records(const Json* document, const QString& kind)
{
    if (!document || !document->is_object())
        return nullptr;
    const auto it = document->find(document_list_key(kind).toStdString());
    if (it == document->end() || !it->is_array())
        return nullptr;
    return &*it;
}

Json* document_records(Json* document, const QString& kind)
{
    // Casting const away is sound here because the caller passed a non-const document.
    return const_cast<Json*>(document_records(static_cast<const Json*>(document), kind));
}

// The pointer leads into the records array, so adding or removing records can invalidate it.
Json* document_record(Json* document, const QString& kind, int index)
{
    Json* records = document_records(document, kind);
    if (!records || index < 0 || index >= static_cast<int>(records->size()))
        return nullptr;
    return &(*records)[static_cast<size_t>(index)];
}

QString window_title_text(const QString& project_name, const QString& document_path)
{
    QStringList parts = {QStringLiteral("Cinequill")};
    if (!project_name.isEmpty())
        parts.append(project_name);
    if (!document_path.isEmpty()) {
        // The base name under either separator: a stored Windows path stays readable on every platform.
        const QString normalised = QString(document_path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Without a separator lastIndexOf gives -1, so mid(0) keeps the whole name. Project "Demo"
        // with "C:\work\a.json" gives "Cinequill - Demo - a.json".
        parts.append(normalised.mid(normalised.lastIndexOf(QLatin1Char('/')) + 1));
    }
    return parts.join(QStringLiteral(" - "));
}

QString file_mtime(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return QString();
    return modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString file_mtime_text(const QString& path)
{
    const QString time = file_mtime(path);
    return time.isEmpty() ? QString() : QStringLiteral("修改时间: ") + time;
}

void log_debug_line(const QString& line)
{
    get_logger("main_window")->debug("{}", line);
}

// An empty result means no usable folder. The path itself must still exist, and its parent folder
// is what is returned.
QString safe_default_dir(const QString& remembered_path)
{
    if (remembered_path.isEmpty())
        return QString();
    if (cp_len(remembered_path) > 230 || !QFileInfo::exists(remembered_path))
        return QString();
    const QString folder = QFileInfo(remembered_path).absolutePath();
    if (cp_len(folder) > 200 || !QFileInfo(folder).isDir())
        return QString();
    // Counts hidden and system entries too, but only the folder's own level. Exactly 100 entries
    // still pass; 101 lead to the home folder.
    const int entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
    if (entries > 100) {
        log_debug_line(QStringLiteral("默认目录文件过多(%1)，退回到主目录").arg(entries));
        return QDir::homePath();
    }
    return folder;
}

}  // namespace cq
