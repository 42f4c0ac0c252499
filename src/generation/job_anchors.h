// Which record each job of this process is for, by the key the open
// document gave that record (workspace/record_keys.h). A job is anchored
// when it is claimed for a record of an open document, and when a document
// is opened (or comes back from outside the views' edits) the jobs that may
// still write into it are anchored to the records they are found at.
// Positions and contents change with every edit; the key does not, so the
// busy looks, the generating marks and the window's copy of a result follow
// the record itself. Thread-safe: claims are made on worker threads too.
#pragma once

#include "workspace/record_keys.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace cq::job_anchors {

// What kind of record a job's result goes into.
enum class Target { Shot, Scene, Camera, Resource };

// A record (for a camera set-up: its scene and the set-up) by its keys.
struct Place {
    RecordKey record = 0;
    RecordKey setup = 0;  // Camera only
    bool operator==(const Place& o) const { return record == o.record && setup == o.setup; }
};

struct Anchor {
    QString path_key;  // task_path_key of the job's data file
    Target target = Target::Shot;
    // One place: the job's record. Several: a lookup by content could not
    // tell them apart (the file was changed outside the program's views);
    // each of them counts as the job's for a claim, none is told for sure.
    std::vector<Place> places;
    bool certain() const { return places.size() == 1; }
};

void set(const QString& task_id, Anchor anchor);
std::optional<Anchor> find(const QString& task_id);
void forget(const QString& task_id);
// The jobs anchored in the data file of `path_key`, with their anchors.
std::vector<std::pair<QString, Anchor>> of_file(const QString& path_key);
// Every anchor of the file goes (its document is read anew or closed).
void forget_file(const QString& path_key);

// A record cut to the clipboard is moving, not gone: the jobs made for it
// wait for its paste, and a result that comes meanwhile is not refused.
// The jobs of the file of `path_key` anchored to `record` wait from now on;
// answers their task ids.
std::vector<QString> hold_for_paste(const QString& path_key, RecordKey record);
// The paste: the jobs `task_ids` are the pasted record's (`record`, in the
// file of `path_key`), and wait until a write of that file places them.
void paste_into(const std::vector<QString>& task_ids, const QString& path_key, Target target, RecordKey record);
// The clipboard took something else: the jobs `task_ids` wait no longer,
// and a result of theirs is a removed record's.
void release(const std::vector<QString>& task_ids);
// A write of its file placed the job's record again.
void placed(const QString& task_id);
bool waits_for_paste(const QString& task_id);

// Its file was read again after another program (or a tool) changed it, and
// no record of it surely continues the job's: not a record the user
// removed, so the job's result is held for the user instead of refused (see
// task_worker.h). A job anchored again (an undo brings its record back) is
// no longer lost.
void lost_in_reread(const QString& task_id);
bool was_lost_in_reread(const QString& task_id);

// A job was claimed for a record of the file of `path_key` (on any thread):
// whoever keeps that file's jobs in step with it is told, on its own thread.
void request_sync(const QString& path_key);
// `listener` hears request_sync; `owner` names it for remove_sync_listener.
void add_sync_listener(const void* owner, std::function<void(const QString& path_key)> listener);
void remove_sync_listener(const void* owner);

}  // namespace cq::job_anchors
