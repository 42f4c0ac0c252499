// Where a finished generation task's file goes, and the write into the data
// file on disk.
//  - route_of reads a task's routing keys (shot, scene, camera and resource
//    positions, target, view type, fields) into the record kind and field
//    that receive the path;
//  - locate_target finds that record in a list: the stored position when the
//    record there still has the task's recorded identity, else the one record
//    that has it; a task without an identity keeps its position;
//    locate_in_data does the same in a data file's whole content;
//  - locate_job finds it in records the program holds with their keys: by
//    the key its job is anchored to (job_anchors.h), else as on disk;
//  - write_task_result does the whole write-back under the data file's lock:
//    read afresh, locate (in a file another program changed, by the pairing
//    of a reread), set the field, write back in the form read.
// The task worker writes the file; the main window mirrors the same result
// into its open document with route_of and locate_target.
#pragma once

#include "data/json_values.h"
#include "workspace/record_keys.h"

#include <QHash>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cq::task_write_back {

enum class RouteKind {
    Shot,            // a shot's image or video field
    SceneWholeView,  // a scene's whole_view_img_file_path
    SceneMultiView,  // a scene's multi_view_{view_type}_img_file_path
    QuadChild,       // a quarter of a four-view picture: nothing is written
    Camera,          // a camera set-up's img_file_path
    Resource,        // a character or prop field
    None,            // no usable routing keys
};

struct ResultRoute {
    RouteKind kind = RouteKind::None;
    QString list_key;             // "shots", "scenes", "characters" or "props"
    long long index = -1;         // shot, scene or resource position
    long long camera_index = -1;  // for Camera
    QString field;                // the record key that receives the path
    QString target;               // params.target
    QString view_type;            // for SceneMultiView
};

// The first matching rule of the write-back table: a shot index, a scene
// whole view, a special view, a four-view quarter, a camera set-up, a
// character or prop field.
ResultRoute route_of(const Json& task);
// The document kind (KIND_STORYBOARD …) whose records a route writes into;
// "" for a four-view quarter or no route.
QString document_kind(const ResultRoute& route);

struct TargetPosition {
    int index = -1;
    int camera_index = -1;  // for Camera
};

struct Located {
    std::optional<TargetPosition> position;
    QString error;       // ready to show, when no record was found
    bool moved = false;  // found by identity away from the stored position
    // The records that carry the identity when several do (none is told for sure).
    std::vector<TargetPosition> candidates;
};

// The records of lists that carry an identity's value, each list indexed
// once: re-anchoring every job of a long document would otherwise read (and
// hash) every record once per job. Holds pointers to the lists it was
// asked about; use it only while they stand unchanged.
class RecordLookup {
public:
    // Positions in `records` of the maps whose value under `key` is `value`
    // (as generation_tasks::identity_value gives it), in order.
    const std::vector<int>& carrying(const Json& records, const char* key, const QString& value);

private:
    std::map<std::pair<const Json*, std::string>, QHash<QString, std::vector<int>>> index_;
};

// Finds the task's record in `records` (the list under route.list_key).
// With a recorded identity the record at the stored position must still
// carry it; otherwise the one record carrying it is taken, and none or
// several is an error. A shot is looked up by its screenplay passage when
// one was recorded, else by the fingerprint of its text, since its id
// follows its position.
Located locate_target(const ResultRoute& route, const Json& records, const Json& identity,
                      RecordLookup* lookup = nullptr);

// locate_target in a data file's content: the list itself, or an object
// holding it under route.list_key (none there: no records).
Located locate_in_document(const Json& data, const ResultRoute& route, const Json& identity,
                           RecordLookup* lookup = nullptr);

// The task's record in `document` (a data file's content as the caller
// holds it). With `keys`, the keys of those records (RecordKeys), a job
// anchored for sure to a record of that file is found by its key, wherever
// the record went and whatever it now holds, and nowhere once it is gone;
// otherwise it is found by content, as the write-back finds it on disk.
Located locate_job(const Json& task, const Json& document, const RecordKeys* keys);
// The records a task counts as the job of, for the busy looks and marks:
// its record found as locate_job finds it, or, where the lookup by content
// cannot tell several records apart, each of them (a claim then errs toward
// not paying twice).
std::vector<TargetPosition> job_positions(const Json& task, const Json& document, const RecordKeys* keys);
// Whether job_positions (given keys) finds the task's records by the key of
// its anchor alone, reading nothing of the records' content.
bool found_by_key(const Json& task);
// The kind of record a task is the job of, for those looks: its route's;
// for a task whose record was gone at the last write of its file (its
// positions -1), the kind its anchor names, for the record may be back
// before the next write says so (an undo, the paste of a cut).
RouteKind job_kind(const Json& task);

// The record of `identity` in a data file's content, found by
// locate_in_document; for Camera the set-up inside its scene. `record` is
// null when none was found (`at.error` says why).
struct LocatedRecord {
    Located at;
    Json* record = nullptr;
};
LocatedRecord locate_in_data(Json& data, const ResultRoute& route, const Json& identity);

// Whether the program set one of the task's positions (shot_index,
// scene_index, resource_index) to -1 when its record went (deleted, cut, or
// rewritten past recognition): the write-back refuses it and the task list
// marks its name, which is no longer its record's.
bool target_record_gone(const Json& task);

struct WriteBackResult {
    bool ok = false;
    bool file_missing = false;    // the data file was not there (or no path)
    bool record_removed = false;  // the program removed the record (its positions -1)
    // Another program changed the file since the window last read or wrote
    // it, and no record of the file surely continues the task's.
    bool unplaced = false;
    QString error;   // ready to show, when not ok
    QString reason;  // the error without the "file downloaded" lead
    QString log;     // the success line, without prefix
};

// Writes `save_path` into the data file named by the task's json_path under
// that file's lock (read with the encoding fallbacks, written back in the
// same container form through an atomic replace). The task's positions and
// identity are read again from the task list under that lock: the window
// moves them together with each write of the file. Where the file no
// longer holds the task's record as the task knew it and another program
// changed the file since the window last read or wrote it
// (own_writes::known_text), the record is the one of the file that the
// pairing of a reread says continues it (rewritten_source); none sure:
// nothing is written (`unplaced`). A four-view quarter writes nothing and
// succeeds; a task whose record was removed in the program (its position
// -1) writes nothing and fails.
WriteBackResult write_task_result(const Json& task, const QString& save_path);

}  // namespace cq::task_write_back
