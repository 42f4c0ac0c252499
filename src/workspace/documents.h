// The four open documents as files, free of widgets: a document is held in
// memory as an object with its records under the kind's list key ("shots",
// "scenes", "characters", "props"), and remembers whether its file held a
// bare array so that it is written back in that form.
//  - read_document / write_document: the strict UTF-8 read and the write in
//    the form read (through the file's lock and an atomic replace);
//  - document_records / document_record: the record list and one record;
//  - window_title_text, file_mtime_text, safe_default_dir: the small rules of
//    the title, the modification-time label and the start folder of the
//    window's file dialogs.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cq {

// The four kinds, which also name the window's views.
inline const QString KIND_STORYBOARD = QStringLiteral("storyboard");
inline const QString KIND_SCENE = QStringLiteral("scene");
inline const QString KIND_CHARACTER = QStringLiteral("character");
inline const QString KIND_PROP = QStringLiteral("prop");

// The four kinds, in the order they are saved.
const QStringList& DOCUMENT_KINDS();
// "shots" …; an empty text for an unknown kind.
QString document_list_key(const QString& kind);

// What a data file looked like when the program last read or wrote it, so a
// save can tell that another writer changed it since. `known` is false for a
// document whose file the program has not seen.
struct FileStamp {
    bool known = false;
    bool exists = false;
    qint64 size = 0;
    qint64 modified_ms = 0;

    bool same_file_as(const FileStamp& other) const
    {
        return exists == other.exists && size == other.size && modified_ms == other.modified_ms;
    }
};
FileStamp file_stamp(const QString& path);
// True when the file at `path` exists and is no longer the one `stamp` saw.
bool changed_on_disk(const FileStamp& stamp, const QString& path);
// True when the file at `path` holds `text` already: `held` is the text the
// program last read from or wrote to it, and the file is still the one it
// saw then (`seen`: it exists, its stamp unchanged). A save may then leave
// the file alone.
bool file_still_holds(const std::shared_ptr<const std::string>& held, const FileStamp& seen, const QString& path,
                      const std::string& text);

struct LoadedDocument {
    std::shared_ptr<Json> document;                // always an object
    bool is_list_format = false;                   // the file held a bare array
    FileStamp stamp;                               // taken before the read
    std::shared_ptr<const std::string> file_text;  // the bytes read
};

// Reads a data file strictly as UTF-8. A bare array comes back under the
// kind's list key with is_list_format set; an object comes back whole. A
// storyboard has the keys of older files renamed. Throws FileNotFoundError,
// ValueError (bad bytes, or a top level that is neither array nor object)
// or JsonDecodeError; nothing is returned half-read.
LoadedDocument read_document(const QString& kind, const QString& path);

// What is written for a document: its list (an empty array when the key is
// gone) for the list form, else the whole object.
const Json& document_file_value(const Json& document, bool is_list_format, const QString& kind);
// save_json of that value (one of the program's own writes). Throws OsError.
void write_document(const QString& kind, const QString& path, const Json& document, bool is_list_format);
// The text write_document writes for a document.
std::string document_file_text(const QString& kind, const Json& document, bool is_list_format);
// Writes that text as write_document does (the file's lock, an atomic
// replace) and returns the file as written, stamped under the lock (the
// write is one of the program's own, see own_writes.h). Throws OsError.
FileStamp write_document_text(const QString& path, const std::string& text);
// The same, unless the task worker wrote a result into the file after its
// result number `results_taken` (own_writes::newest_result), which the text
// cannot hold: then nothing is written and nothing comes back. `written`
// runs after a write, with the file's lock still held.
std::optional<FileStamp> write_document_text_if_current(const QString& path, const std::string& text,
                                                        std::uint64_t results_taken,
                                                        const std::function<void()>& written = {});

// The record list of a document, or nullptr when it has none (no document,
// key absent or not an array).
Json* document_records(Json* document, const QString& kind);
const Json* document_records(const Json* document, const QString& kind);
// The record at `index`, or nullptr when the position is outside the list.
Json* document_record(Json* document, const QString& kind, int index);

// "Cinequill", the project name when non-empty and the base name of the
// document path when set, joined by " - ".
QString window_title_text(const QString& project_name, const QString& document_path);

// "%Y-%m-%d %H:%M:%S" of an existing file in local time; empty for no path,
// a missing file or an unreadable time.
QString file_mtime(const QString& path);
// The same after "修改时间: ", or empty.
QString file_mtime_text(const QString& path);

// The folder a file dialog starts in, from a remembered path: empty when the
// path is empty, longer than 230 characters or missing, or when its folder is
// longer than 200 characters or missing; the home folder when the folder
// holds more than 100 entries (crowded image folders open slowly); else the
// folder. Writes the "[DEBUG]" lines of those cases to standard output.
QString safe_default_dir(const QString& remembered_path);

// One debug line of the window's log (shown only with debug logging on).
void log_debug_line(const QString& line);

}  // namespace cq
