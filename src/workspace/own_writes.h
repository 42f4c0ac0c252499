// The program's own writes of data files, process-wide, so the window tells
// them from another program's change of a file it has open:
//  - every write records the file's stamp just before and just after it,
//    taken under the file's lock (JsonHandler::file_lock), so the stamps of
//    one file form a chain; a file whose stamp is reached from the one the
//    window last saw through writes of this program alone was changed by
//    nobody else (follows_from);
//  - the task worker's write of a finished result also records where the
//    result went, until the window has taken it into its open document: the
//    window takes every such result in before it writes the file, so its
//    copy never goes over a result already on disk. Results are numbered
//    per file, and a write of the window that is not sure to hold the newest
//    result refuses (see write_document_text_if_current in documents.h);
//  - the text of each file as the window last read or wrote it: the list
//    the jobs' places in the task list were last moved to, from which the
//    task worker pairs a result into a file another program changed since.
#pragma once

#include "data/json_values.h"
#include "workspace/documents.h"
#include "workspace/record_keys.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cq::own_writes {

// Where a result sits in a document of its file: the record (with
// `camera_index` 0 or more, that camera set-up of the scene) and the key
// that receives the result's path.
struct ResultPlace {
    int index = -1;
    int camera_index = -1;
    QString field;
};

// A result the task worker wrote into a data file.
struct WrittenResult {
    QString task_id;
    QString save_path;
    // Finds the result's record in a document of the file's kind (an object
    // holding the kind's list) whose records have `keys` (null: not known);
    // nothing when it is not there.
    std::function<std::optional<ResultPlace>(const Json& document, const RecordKeys* keys)> locate;
};

// Called with the file's lock held, right after this program wrote `path`:
// `before` is the file as it was just before the write, `after` as written.
// `result`: the worker's write of a finished result.
void note_write(const QString& path, const FileStamp& before, const FileStamp& after,
                std::optional<WrittenResult> result = std::nullopt);

// True when the file at `path`, now `now`, follows from `known` (the file as
// the window last read or wrote it) through writes of this program alone.
bool follows_from(const QString& path, const FileStamp& known, const FileStamp& now);

// True when the file at `path` exists and is no longer the one `known` saw,
// and not through writes of this program alone (changed_on_disk, less the
// program's own writes). Takes the file's lock.
bool changed_by_others(const QString& path, const FileStamp& known);

// The number of the newest result written into `path`; 0 for none.
std::uint64_t newest_result(const QString& path);

struct Taken {
    std::vector<WrittenResult> results;  // oldest first
    std::uint64_t newest = 0;            // newest_result at the moment they were taken
};
// The results written into `path` that nobody took yet; they are taken.
Taken take_results(const QString& path);

// The window heard of the task's result from the worker itself: it is taken.
void drop_result(const QString& task_id);

// A file's text as the window last read or wrote it, and the file's stamp then.
struct KnownText {
    FileStamp stamp;
    std::shared_ptr<const std::string> text;
};
// The window read `text` from `path`, or wrote it there (`stamp`: the file
// as it was read or written). The window moves the jobs' places in the task
// list with each write of the file, so they belong to the newest such text.
void note_known_text(const QString& path, const FileStamp& stamp, std::shared_ptr<const std::string> text);
// The newest text noted for `path`; nothing before the window read or wrote it.
std::optional<KnownText> known_text(const QString& path);

}  // namespace cq::own_writes
