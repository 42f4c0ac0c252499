/*
 * Puts the path of a task's downloaded file into the JSON record the task was made for, also when
 * that record has changed place since. route_of reads the task's params into a route of list,
 * index and field, and locate_target checks that index against the identity recorded with the
 * task, searching the list when they disagree. write_task_result does the read, the lookup, the
 * change and the save under the file's lock; if the lookup fails after another program changed the
 * file, it pairs the file's records with those in the text last known. locate_job and
 * job_positions answer the same question for a document already loaded, and ask the job's anchor
 * by record key before they use positions. A lookup with several matches is an error, and then
 * nothing is written.
 */
#include "generation/task_write_back.h"

#include "data/data_records.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/path_utils.h"
#include "generation/generation_tasks.h"
#include "generation/job_anchors.h"
#include "generation/target_moves.h"
#include "workspace/documents.h"
#include "workspace/own_writes.h"
#include "workspace/record_pairing.h"

#include <QFileInfo>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace cq::task_write_back {
namespace {

namespace gt = generation_tasks;
namespace ja = job_anchors;
using Keys = std::initializer_list<const char*>;

// A value that is not an array counts as zero records, so the index checks below fail on it before
// it is subscripted.
int count_of(const Json& records)
{
    return records.is_array() ? static_cast<int>(records.size()) : 0;
}

// Indexes stay long long until they pass here. The test has to come before a cast to size_t, which
// would turn -1 into a huge position.
bool inside(const Json& records, long long index)
{
    return index >= 0 && index < count_of(records);
}

// A data file's list of the route's records: the content itself when it is a
// bare list, else its list under route.list_key (none there: no records).
const Json& list_in(const Json& data, const ResultRoute& route)
{
    // Static, because the function returns a reference that must outlive the call.
    static const Json none = Json::array();
    const Json* list = data.is_array() ? &data : json_find(data, route.list_key.toUtf8().constData());
    return list && list->is_array() ? *list : none;
}

// A key whose value is not truthy counts as not recorded, the same as a key that is absent.
bool recorded(const Json& identity, const char* key)
{
    const Json* v = json_find(identity, key);
    return v && json_truthy(*v);
}

// One recorded key is enough. With none, the callers have only the stored position to go by.
bool any_recorded(const Json& identity, Keys keys)
{
    for (const char* k : keys) {
        if (recorded(identity, k))
            return true;
    }
    return false;
}

// All the keys have to match. A list entry that is not an object matches nothing, so the searches
// pass over it.
bool carries(const Json& record, const Json& identity, Keys keys)
{
    if (!record.is_object())
        return false;
    for (const char* k : keys) {
        if (!gt::identity_matches(record, identity, k))
            return false;
    }
    return true;
}

// The check comes before the subscript because identity is const: subscripting a const object with
// an absent key does not insert it and is undefined.
QString recorded_text(const Json& identity, const char* key)
{
    return recorded(identity, key) ? value_str(identity[key]) : QString();
}

QString not_found(const QString& noun, const QString& label)
{
    return QStringLiteral("找不到任务对应的%1「%2」（可能已被删除或改动），结果未写入").arg(noun, label);
}

QString ambiguous(const QString& noun, const QString& label, size_t n)
{
    // arg(n) takes the lowest marker, %1, so the two-string call after it fills %2 with the noun
    // and %3 with the label.
    return QStringLiteral("有 %1 个%2与任务对应的「%3」相同，无法确定写入位置，结果未写入").arg(n).arg(noun, label);
}

// What a lookup by identity found: none, one, or several.
Located from_candidates(const std::vector<TargetPosition>& found, const TargetPosition& stored, const QString& noun,
                        const QString& label)
{
    Located r;
    // Only a single match is accepted. Stored at 2 and found at 4 gives position 4 with moved set;
    // matches at 1 and 4 give no position but an error and both candidates.
    if (found.size() == 1) {
        r.position = found.front();
        // The one match can be the stored place itself, when a key other than the one searched by
        // has changed there. It then counts as not moved. Flat lists have -1 as camera index on
        // both sides, so only the index decides.
        r.moved = found.front().index != stored.index || found.front().camera_index != stored.camera_index;
    } else {
        r.error = found.empty() ? not_found(noun, label) : ambiguous(noun, label, found.size());
        r.candidates = found;
    }
    return r;
}

// For a place that the route itself names. Callers check the index with inside() first, so the
// casts to int lose nothing. A camera index of -1 means the record has no second level.
Located at(long long index, long long camera_index = -1)
{
    Located r;
    r.position = TargetPosition{static_cast<int>(index), static_cast<int>(camera_index)};
    return r;
}

// The position stays unset, and that is what callers test for failure.
Located failure(const QString& error)
{
    Located r;
    r.error = error;
    return r;
}

// Used when no identity was recorded and the stored index is outside the list. The default case
// serves both the scene routes and a camera route whose scene index is out of range.
QString positional_error(const ResultRoute& route, const Json& records)
{
    const int n = count_of(records);
    switch (route.kind) {
    case RouteKind::Shot:
        return QStringLiteral("分镜索引 %1 超出范围（共 %2 条）").arg(route.index).arg(n);
    case RouteKind::Resource:
        return QStringLiteral("%1资源索引 %2 超出范围（共 %3 条）").arg(route.target).arg(route.index).arg(n);
    default:
        return QStringLiteral("场景索引 %1 超出范围（共 %2 个场景）").arg(route.index).arg(n);
    }
}

QString not_a_record(long long index)
{
    return QStringLiteral("索引 %1 处不是一条记录，结果未写入").arg(index);
}

// The noun and label a message names the task's record by.
std::pair<QString, QString> target_words(const ResultRoute& route, const Json& identity)
{
    switch (route.kind) {
    case RouteKind::Shot: {
        QString label = recorded_text(identity, "storyboard");
        // A shot without an id is named by the first 20 characters of its passage, to keep the
        // message short.
        if (label.isEmpty())
            label = cp_slice(recorded_text(identity, "org_story_part"), 0, 20);
        return {QStringLiteral("分镜"), label};
    }
    case RouteKind::Camera: {
        QStringList label;
        // Only the recorded parts are joined, so a camera with just one of them gets a label
        // without the separator.
        for (const char* k : {"scene_name", "shot_id"}) {
            if (recorded(identity, k))
                label << recorded_text(identity, k);
        }
        return {QStringLiteral("机位"), label.join(QStringLiteral(" / "))};
    }
    case RouteKind::Resource:
        if (route.target == QLatin1String("character"))
            return {QStringLiteral("人物"), recorded_text(identity, "name")};
        return {QStringLiteral("物品"), recorded_text(identity, "prop_name")};
    default:
        return {QStringLiteral("场景"), recorded_text(identity, "scene_name")};
    }
}

// One list, one level: shots, scenes, characters, props.
Located locate_in_list(const ResultRoute& route, const Json& records, const Json& identity, Keys all_keys,
                       const char* lookup_key, const QString& noun, const QString& label, RecordLookup* lookup)
{
    // With no identity recorded, the position is all there is: it is accepted if it lies in the
    // list and holds an object.
    if (!any_recorded(identity, all_keys)) {
        if (!inside(records, route.index))
            return failure(positional_error(route, records));
        if (!records[static_cast<size_t>(route.index)].is_object())
            return failure(not_a_record(route.index));
        return at(route.index);
    }
    // The stored place is tried first and wins when all its keys match. A second record with the
    // same identity elsewhere therefore makes nothing ambiguous as long as the target has not
    // moved.
    if (inside(records, route.index) && carries(records[static_cast<size_t>(route.index)], identity, all_keys))
        return at(route.index);
    // The search goes by lookup_key alone, unlike the check above, so a record is still found
    // after one of its other keys was changed.
    std::vector<TargetPosition> found;
    // A caller with many tasks for one list can pass a lookup, which indexes the list once;
    // without it the list is scanned on each call.
    if (lookup && recorded(identity, lookup_key)) {
        for (const int i : lookup->carrying(records, lookup_key, gt::recorded_identity_value(identity, lookup_key)))
            found.push_back({i, -1});
    } else {
        for (int i = 0; i < count_of(records); ++i) {
            if (carries(records[static_cast<size_t>(i)], identity, {lookup_key}))
                found.push_back({i, -1});
        }
    }
    return from_candidates(found, {static_cast<int>(route.index), -1}, noun, label);
}

// Example: the task recorded id 3 and passage P at index 2, then a shot is inserted above. Index 2
// now holds id 3 with another passage, so the check of both keys fails there, and the search by P
// finds the shot at index 3.
Located locate_shot(const ResultRoute& route, const Json& shots, const Json& identity, RecordLookup* lookup)
{
    const auto [noun, label] = target_words(route, identity);
    // The id is renumbered by position, so only the passage can find a shot
    // that moved. Without one, the fingerprint of its text tells the target
    // from a shot inserted above it that took its id.
    if (recorded(identity, "org_story_part"))
        return locate_in_list(route, shots, identity, {"storyboard", "org_story_part"}, "org_story_part", noun, label,
                              lookup);
    if (recorded(identity, gt::SHOT_FINGERPRINT_KEY))
        return locate_in_list(route, shots, identity, {"storyboard", gt::SHOT_FINGERPRINT_KEY},
                              gt::SHOT_FINGERPRINT_KEY, noun, label, lookup);
    // With only an id recorded, the id is also the key to search by. With nothing recorded,
    // locate_in_list goes by the position.
    return locate_in_list(route, shots, identity, {"storyboard", "org_story_part"}, "storyboard", noun, label, lookup);
}

const Json& setups_of(const Json& scene)
{
    return json_array(scene, "camera_setups");
}

// Works on two levels: the scene has to carry the scene name and the set-up inside it the shot id.
// The stored pair of indexes is tried first, then all scenes are searched.
Located locate_camera(const ResultRoute& route, const Json& scenes, const Json& identity)
{
    const Keys scene_keys = {"scene_name"};
    const Keys camera_keys = {"shot_id"};
    const bool scene_ok = inside(scenes, route.index);
    // Null when the scene index is outside the list. camera_ok tests for that, so the set-ups may
    // be read wherever scene_ok or camera_ok holds.
    const Json* setups = scene_ok ? &setups_of(scenes[static_cast<size_t>(route.index)]) : nullptr;
    const bool camera_ok = setups && inside(*setups, route.camera_index);

    if (!any_recorded(identity, {"scene_name", "shot_id"})) {
        // The scene is checked before the camera because the camera's message counts the set-ups,
        // and that pointer is null without a scene.
        if (!scene_ok)
            return failure(positional_error(route, scenes));
        if (!camera_ok) {
            return failure(QStringLiteral("机位索引 %1 超出范围（场景 %2 共 %3 个机位）")
                               .arg(route.camera_index)
                               .arg(route.index)
                               .arg(count_of(*setups)));
        }
        if (!(*setups)[static_cast<size_t>(route.camera_index)].is_object())
            return failure(not_a_record(route.camera_index));
        return at(route.index, route.camera_index);
    }
    // camera_ok has to stand first in this condition: it vouches for both subscripts that follow.
    if (camera_ok && carries(scenes[static_cast<size_t>(route.index)], identity, scene_keys) &&
        carries((*setups)[static_cast<size_t>(route.camera_index)], identity, camera_keys))
        return at(route.index, route.camera_index);

    const bool by_id = recorded(identity, "shot_id");
    std::vector<TargetPosition> found;
    // The search does not stop at the first hit. Two scenes that both match and both hold the shot
    // id give two candidates, which from_candidates reports as ambiguous.
    for (int s = 0; s < count_of(scenes); ++s) {
        const Json& scene = scenes[static_cast<size_t>(s)];
        if (!carries(scene, identity, scene_keys))
            continue;
        const Json& cams = setups_of(scene);
        if (!by_id) {
            // Without a set-up id the set-up keeps its place in its scene.
            if (inside(cams, route.camera_index) && cams[static_cast<size_t>(route.camera_index)].is_object())
                found.push_back({s, static_cast<int>(route.camera_index)});
            continue;
        }
        for (int c = 0; c < count_of(cams); ++c) {
            if (carries(cams[static_cast<size_t>(c)], identity, camera_keys))
                found.push_back({s, c});
        }
    }
    const auto [noun, label] = target_words(route, identity);
    return from_candidates(found, {static_cast<int>(route.index), static_cast<int>(route.camera_index)}, noun, label);
}

// True for the routes that point at a record in a list. The other kinds have no position to
// report, and job_positions returns an empty result for them.
bool is_record_route(RouteKind kind)
{
    switch (kind) {
    case RouteKind::Shot:
    case RouteKind::SceneWholeView:
    case RouteKind::SceneMultiView:
    case RouteKind::Camera:
    case RouteKind::Resource:
        return true;
    default:
        return false;
    }
}

// The job's anchor, when it has a record of the task's own file.
std::optional<ja::Anchor> file_anchor(const Json& task)
{
    std::optional<ja::Anchor> anchor = ja::find(json_str(task, "task_id"));
    // An anchor for another file says nothing about this one, hence the path comparison. The test
    // for empty places lets callers use places.front() without a check of their own.
    if (!anchor || anchor->places.empty() || anchor->path_key != task_path_key(gt::task_json_path(task)))
        return std::nullopt;
    return anchor;
}

// Where a place of an anchor is among records with `keys`; nothing when gone.
std::optional<TargetPosition> place_in(const ja::Place& place, const ja::Anchor& anchor, const RecordKeys& keys)
{
    // The set-up's key is passed only for a camera anchor, since other targets are found by the
    // record's key alone.
    const auto [index, camera] =
        keys.place_of(place.record, anchor.target == ja::Target::Camera ? place.setup : RecordKey{0});
    return index < 0 ? std::nullopt : std::optional<TargetPosition>(TargetPosition{index, camera});
}

// A task whose record the program lost (deleted, cut, or rewritten past
// recognition): its position was set to -1 when that was written, so no
// record that takes the place receives it.
QString removed_target_error(const Json& task)
{
    const Json& identity = gt::task_target_identity(task);
    // Both are needed: the -1 says that the record is gone, the identity says what it was.
    if (identity.empty() || !target_record_gone(task))
        return QString();
    // The route no longer says what the record was: its identity does.
    ResultRoute route;
    // The order matters, because a camera's identity can hold scene_name next to shot_id. Testing
    // scene_name first would report a lost camera as a lost scene.
    if (any_recorded(identity, {"storyboard", "org_story_part"})) {
        route.kind = RouteKind::Shot;
    } else if (recorded(identity, "shot_id")) {
        route.kind = RouteKind::Camera;
    } else if (recorded(identity, "scene_name")) {
        route.kind = RouteKind::SceneWholeView;
    } else if (recorded(identity, "name")) {
        route.kind = RouteKind::Resource;
        route.target = QStringLiteral("character");
    } else if (recorded(identity, "prop_name")) {
        route.kind = RouteKind::Resource;
        route.target = QStringLiteral("prop");
    } else {
        // Empty means that no loss can be reported, and write_task_result goes on to the general
        // error for a route without a target.
        return QString();
    }
    const auto [noun, label] = target_words(route, identity);
    return not_found(noun, label);
}

// Names the place that was written. If the record had moved, write_task_result adds the route's
// old index to the line.
QString success_line(const ResultRoute& route, const TargetPosition& pos, const Json& task)
{
    switch (route.kind) {
    case RouteKind::Shot:
        return json_str(task, "type") == QLatin1String("video")
                   ? QStringLiteral("已更新分镜视频索引 %1").arg(pos.index)
                   : QStringLiteral("已更新分镜首帧图索引 %1").arg(pos.index);
    case RouteKind::SceneWholeView:
        return QStringLiteral("已更新场景全景图索引 %1").arg(pos.index);
    case RouteKind::SceneMultiView:
        return QStringLiteral("已更新场景特殊视角图 scene=%1, key=%2").arg(pos.index).arg(route.field);
    case RouteKind::Camera:
        return QStringLiteral("已更新机位图 scene=%1, camera=%2").arg(pos.index).arg(pos.camera_index);
    case RouteKind::Resource:
        return QStringLiteral("已更新%1资源索引 %2, 字段 %3").arg(route.target).arg(pos.index).arg(route.field);
    default:
        return QString();
    }
}

// The position whose record continues the one at `from`, by a pairing's
// `source` (see rewritten_source); -1 when none does.
int continued_at(const std::vector<int>& source, int from)
{
    // source holds, for each new position, the old position it continues. With source {2, 0, 1}
    // and from 1 the result is 2. A negative from gives -1 even if source contains that same
    // number.
    const auto it = std::find(source.begin(), source.end(), from);
    return from < 0 || it == source.end() ? -1 : static_cast<int>(it - source.begin());
}

// The record at a place found in `data` (a data file's content).
Json* record_at(Json& data, const ResultRoute& route, const TargetPosition& at)
{
    // The place must have been found in this same data: these subscripts check no range, and a
    // missing key would be inserted. The returned pointer leads into data and holds only until the
    // list is changed.
    Json& list = data.is_array() ? data : data[ss(route.list_key)];
    Json* record = &list[static_cast<size_t>(at.index)];
    if (route.kind == RouteKind::Camera)
        record = &(*record)["camera_setups"][static_cast<size_t>(at.camera_index)];
    return record;
}

// Tells write_task_result how to report a failed lookup: Unplaced sets a flag of its own in the
// result, while NotTried leaves just the lookup's error.
enum class Pairing {
    NotTried,  // the file holds what the window last read or wrote, but for the program's own writes
    Placed,
    Unplaced,  // another program changed the file, and no record of it surely continues the task's
};

// The place has a meaning only when the outcome is Placed.
struct Paired {
    Pairing outcome = Pairing::NotTried;
    TargetPosition at;
};

// Where the task's record stands in `data`, the file as it now is, when
// another program changed the file since the window last read or wrote it:
// the record is found in the text the window knew, which the task's
// positions and identity follow, and that list is paired with the file's as
// a reread pairs them. Unplaced where the record is not in the text known,
// or where the pairing is not sure which record continues it.
Paired pair_into_file(const QString& json_path, const Json& data, const ResultRoute& route, const Json& identity)
{
    Paired r;
    const QString kind = document_kind(route);
    const std::optional<own_writes::KnownText> known = own_writes::known_text(json_path);
    // Pairing is pointless without a kind of document, without a known text to compare with, or
    // when nobody else changed the file. The lookup's own error then stands.
    if (kind.isEmpty() || !known || !own_writes::changed_by_others(json_path, known->stamp))
        return r;
    // Set before the work starts, so each early return below reports Unplaced.
    r.outcome = Pairing::Unplaced;
    Json before;
    // Known text that does not parse is caught here and ends as Unplaced. Otherwise it would reach
    // the catch in write_task_result and be reported as a failed update.
    try {
        before = parse_json_text(*known->text);
    } catch (const std::exception&) {
        return r;
    }
    const Located was = locate_in_document(before, route, identity);
    if (!was.position)
        return r;
    const Json& old_list = list_in(before, route);
    const Json& new_list = list_in(data, route);
    // Example: the known list is A, B and the file now holds X, A, B. The task's record B was at
    // 1; if the pairing says that position 2 continues position 1, the index is 2.
    const int index = continued_at(rewritten_source(kind, old_list, new_list), was.position->index);
    if (index < 0 || !new_list[static_cast<size_t>(index)].is_object())
        return r;
    int camera = -1;
    // A camera needs a second pairing, between the set-ups of the old scene and those of the scene
    // that continues it. The scene must be settled first, as its index selects the list.
    if (route.kind == RouteKind::Camera) {
        const Json& setups = json_array(new_list[static_cast<size_t>(index)], "camera_setups");
        camera = continued_at(
            rewritten_source(json_array(old_list[static_cast<size_t>(was.position->index)], "camera_setups"), setups,
                             setup_identity),
            was.position->camera_index);
        if (camera < 0 || !setups[static_cast<size_t>(camera)].is_object())
            return r;
    }
    r.outcome = Pairing::Placed;
    r.at = TargetPosition{index, camera};
    return r;
}

own_writes::WrittenResult written_result(const Json& task, const ResultRoute& route, const QString& save_path)
{
    own_writes::WrittenResult r;
    r.task_id = json_str(task, "task_id");
    r.save_path = save_path;
    // The route and the task are captured by value, so the callback can run after the write is
    // over. It looks the record up anew in the document it is given and does not reuse the index
    // that was written.
    r.locate = [route, task](const Json& document, const RecordKeys* keys) {
        std::optional<own_writes::ResultPlace> place;
        const Located at = locate_job(task, document, keys);
        if (at.position)
            place = own_writes::ResultPlace{
                at.position->index, route.kind == RouteKind::Camera ? at.position->camera_index : -1, route.field};
        return place;
    };
    return r;
}

}  // namespace

// The first branch that fits decides. The result says where the task points, not whether such a
// record exists; that is left to the lookup.
ResultRoute route_of(const Json& task)
{
    const Json& params = json_object(task, "params");
    ResultRoute r;
    r.target = json_str(params, "target");
    // An absent index reads as -1, the same value that marks a lost record. Neither enters an
    // indexed branch; target_record_gone tells the two apart.
    const long long shot_index = json_int(params, "shot_index", -1);
    const long long scene_index = json_int(params, "scene_index", -1);
    const long long camera_index = json_int(params, "camera_index", -1);
    const long long resource_index = json_int(params, "resource_index", -1);
    const QString resource_field = json_str(params, "resource_field");

    // A shot index is enough whatever the target says, so this has to come before the branches
    // that test the target.
    if (shot_index >= 0) {
        r.kind = RouteKind::Shot;
        r.list_key = QStringLiteral("shots");
        r.index = shot_index;
        // A task without a type counts as an image.
        if (json_str(task, "type", QStringLiteral("image")) == QLatin1String("video"))
            r.field = QStringLiteral("ch_video_file_path");
        else
            r.field = json_str(params, "storyboard_field", QStringLiteral("img_file_path"));
        // The default above covers an absent field name; this covers one that is present but
        // empty, which would put the path under an empty key.
        if (r.field.isEmpty())
            r.field = QStringLiteral("img_file_path");
        return r;
    }
    if (scene_index >= 0 && camera_index < 0 && r.target == QLatin1String("scene_whole_view")) {
        r.kind = RouteKind::SceneWholeView;
        r.list_key = QStringLiteral("scenes");
        r.index = scene_index;
        r.field = QStringLiteral("whole_view_img_file_path");
        return r;
    }
    if (scene_index >= 0 && camera_index < 0 && r.target == QLatin1String("scene_multi_view")) {
        r.kind = RouteKind::SceneMultiView;
        r.list_key = QStringLiteral("scenes");
        r.index = scene_index;
        r.view_type = json_str(params, "view_type");
        r.field = multi_view_img_key(r.view_type);
        return r;
    }
    // Needs no index, since a child's result goes into no record.
    if (r.target == QLatin1String("scene_multi_view_child")) {
        r.kind = RouteKind::QuadChild;
        return r;
    }
    if (scene_index >= 0 && camera_index >= 0 && r.target == QLatin1String("camera_image")) {
        r.kind = RouteKind::Camera;
        r.list_key = QStringLiteral("scenes");
        r.index = scene_index;
        r.camera_index = camera_index;
        r.field = QStringLiteral("img_file_path");
        return r;
    }
    // The field has no default here, so a resource without one gets no route.
    if (resource_index >= 0 && !resource_field.isEmpty() &&
        (r.target == QLatin1String("character") || r.target == QLatin1String("prop"))) {
        r.kind = RouteKind::Resource;
        r.list_key = r.target == QLatin1String("character") ? QStringLiteral("characters") : QStringLiteral("props");
        r.index = resource_index;
        r.field = resource_field;
        return r;
    }
    // No branch applied, for instance because the index is -1. locate_target turns such a route
    // into an error.
    return r;
}

Located locate_target(const ResultRoute& route, const Json& records, const Json& identity, RecordLookup* lookup)
{
    switch (route.kind) {
    case RouteKind::Shot:
        return locate_shot(route, records, identity, lookup);
    case RouteKind::SceneWholeView:
    case RouteKind::SceneMultiView: {
        const auto [noun, label] = target_words(route, identity);
        return locate_in_list(route, records, identity, {"scene_name"}, "scene_name", noun, label, lookup);
    }
    // The lookup is not passed on: it indexes one flat list, and a camera is found through two
    // levels.
    case RouteKind::Camera:
        return locate_camera(route, records, identity);
    case RouteKind::Resource: {
        const auto [noun, label] = target_words(route, identity);
        if (route.target == QLatin1String("character"))
            return locate_in_list(route, records, identity, {"name"}, "name", noun, label, lookup);
        return locate_in_list(route, records, identity, {"prop_name"}, "prop_name", noun, label, lookup);
    }
    default:
        return failure(QStringLiteral("未找到可更新的 JSON 字段（缺少有效索引或 target）"));
    }
}

Located locate_in_document(const Json& data, const ResultRoute& route, const Json& identity, RecordLookup* lookup)
{
    return locate_target(route, list_in(data, route), identity, lookup);
}

// An empty result means that the route belongs to no data file's list, and pair_into_file then
// does not try to pair.
QString document_kind(const ResultRoute& route)
{
    switch (route.kind) {
    case RouteKind::Shot:
        return KIND_STORYBOARD;
    case RouteKind::SceneWholeView:
    case RouteKind::SceneMultiView:
    case RouteKind::Camera:
        return KIND_SCENE;
    case RouteKind::Resource:
        // route_of lets only character and prop through as resources, so anything but character is
        // a prop.
        return route.target == QLatin1String("character") ? KIND_CHARACTER : KIND_PROP;
    default:
        return QString();
    }
}

// Returns the positions, in ascending order, whose value under the key equals the one asked for.
// Two records of one name at 1 and 4 give {1, 4}, which from_candidates then calls ambiguous.
const std::vector<int>& RecordLookup::carrying(const Json& records, const char* key, const QString& value)
{
    static const std::vector<int> none;
    // The list is known by its address and indexed on the first call only. A lookup therefore must
    // not be used further once the list has been changed or replaced.
    const auto [it, fresh] = index_.try_emplace({&records, std::string(key)});
    if (fresh) {
        for (int i = 0; i < count_of(records); ++i) {
            const Json& record = records[static_cast<size_t>(i)];
            if (!record.is_object())
                continue;
            const QString held = gt::identity_value(record, key);
            // Records with an empty value are left out, so asking for an empty value finds nothing
            // instead of all the records without one.
            if (!held.isEmpty())
                it->second[held].push_back(i);
        }
    }
    const auto found = it->second.constFind(value);
    return found == it->second.constEnd() ? none : *found;
}

// Uses the record key only if keys are given and the anchor is certain; otherwise it goes by
// position and identity.
Located locate_job(const Json& task, const Json& document, const RecordKeys* keys)
{
    const ResultRoute route = route_of(task);
    const Json& identity = gt::task_target_identity(task);
    // By its key first, whatever the positions say: a record gone at the
    // last write may be back since.
    if (keys) {
        if (const std::optional<ja::Anchor> anchor = file_anchor(task); anchor && anchor->certain()) {
            const std::optional<TargetPosition> at = place_in(anchor->places.front(), *anchor, *keys);
            // A certain key that finds nothing settles the matter. The identity is not tried after
            // it, so another record with the same text is not taken for the lost one.
            if (!at) {
                const auto [noun, label] = target_words(route, identity);
                return failure(not_found(noun, label));
            }
            Located r;
            r.position = at;
            r.moved =
                at->index != route.index || (route.kind == RouteKind::Camera && at->camera_index != route.camera_index);
            return r;
        }
    }
    return locate_in_document(document, route, identity);
}

// Also true for an anchor that is not certain. job_positions uses such an anchor, while locate_job
// does not.
bool found_by_key(const Json& task)
{
    return file_anchor(task).has_value();
}

RouteKind job_kind(const Json& task)
{
    const RouteKind kind = route_of(task).kind;
    // A lost record leaves an index of -1 and so no route. The anchor can still tell what kind of
    // record it was.
    if (kind != RouteKind::None)
        return kind;
    const std::optional<ja::Anchor> anchor = file_anchor(task);
    if (!anchor)
        return kind;
    switch (anchor->target) {
    case ja::Target::Shot:
        return RouteKind::Shot;
    case ja::Target::Scene:
        // Both scene views share one anchor target, so only the task's params can tell them apart.
        return json_str(json_object(task, "params"), "target") == QLatin1String("scene_multi_view")
                   ? RouteKind::SceneMultiView
                   : RouteKind::SceneWholeView;
    case ja::Target::Camera:
        return RouteKind::Camera;
    case ja::Target::Resource:
        return RouteKind::Resource;
    }
    return kind;
}

std::vector<TargetPosition> job_positions(const Json& task, const Json& document, const RecordKeys* keys)
{
    std::vector<TargetPosition> out;
    // By its key first: a record gone at the last write may be back since.
    if (const std::optional<ja::Anchor> anchor = keys ? file_anchor(task) : std::nullopt) {
        // An anchor that is not certain can have several places, and all that still exist are
        // returned. If none does, the result is empty and the identity is not tried.
        for (const ja::Place& place : anchor->places) {
            if (const std::optional<TargetPosition> at = place_in(place, *anchor, *keys))
                out.push_back(*at);
        }
        return out;
    }
    const ResultRoute route = route_of(task);
    if (!is_record_route(route.kind))
        return {};
    // An ambiguous identity gives all its candidates here, where write_task_result would refuse to
    // choose. Nothing found gives an empty list.
    const Located at = locate_in_document(document, route, gt::task_target_identity(task));
    if (at.position)
        out.push_back(*at.position);
    else
        out = at.candidates;
    return out;
}

// On success the record points into data, so a caller must change and save this same object and
// keep it alive meanwhile.
LocatedRecord locate_in_data(Json& data, const ResultRoute& route, const Json& identity)
{
    LocatedRecord found;
    found.at = locate_in_document(data, route, identity);
    if (!found.at.position)
        return found;
    // Found, so the list is there and holds the position.
    found.record = record_at(data, route, *found.at.position);
    return found;
}

bool target_record_gone(const Json& task)
{
    const Json& params = json_object(task, "params");
    for (const char* key : {"shot_index", "scene_index", "resource_index"}) {
        const Json* v = json_find(params, key);
        // Only a stored integer of exactly -1 counts. An absent index is no sign of loss, though
        // route_of reads both as -1.
        if (v && v->is_number_integer() && v->get<long long>() == -1)
            return true;
    }
    return false;
}

WriteBackResult write_task_result(const Json& task, const QString& save_path)
{
    WriteBackResult r;
    const QString json_path = json_str(task, "json_path");
    if (json_path.isEmpty() || !QFileInfo(json_path).isFile()) {
        r.file_missing = true;
        r.error = r.reason = QStringLiteral("JSON 文件不存在或路径为空: %1").arg(json_path);
        return r;
    }
    try {
        // Held from before the read until after the save is noted. Released in between, another
        // holder of this lock could write the file, and the save would overwrite that change with
        // older data.
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(json_path));
        // The window moves the task's positions and identity together with
        // each write of the file, under this lock (a move queued for the task
        // file counts): read now, they belong to the file read next.
        Json current = task;
        // If the task is no longer stored, the params of the copy passed in are used as they are.
        if (const std::optional<Json> stored = gt::get_task(json_str(task, "task_id")))
            current["params"] = target_moves::current_params(*stored);
        const ResultRoute route = route_of(current);
        Json data = JsonHandler::read_json(json_path);
        // Reported as a success with nothing written: the child's file waits for the parent task,
        // which joins the pieces.
        if (route.kind == RouteKind::QuadChild) {
            r.ok = true;
            r.log = QStringLiteral("子任务 %1 下载完成，等待父任务拼接").arg(json_str(task, "task_id"));
            return r;
        }
        // Checked before the lookup because the field name was derived from the view type, and an
        // unknown type would give the record a field that belongs to no view.
        if (route.kind == RouteKind::SceneMultiView && !find_scene_view(route.view_type)) {
            r.error = r.reason = QStringLiteral("未知的特殊视角类型: %1").arg(route.view_type);
            return r;
        }
        // Without a loss to report, the code goes on: locate_in_data fails for this kind,
        // pair_into_file does not try, and the general error is returned.
        if (route.kind == RouteKind::None) {
            if (const QString removed = removed_target_error(current); !removed.isEmpty()) {
                r.error = r.reason = removed;
                r.record_removed = true;
                return r;
            }
        }
        const Json& identity = gt::task_target_identity(current);
        LocatedRecord found = locate_in_data(data, route, identity);
        Located& loc = found.at;
        if (!found.record) {
            // Another program may have rewritten the file since the window
            // last read or wrote it: its records are paired with those the
            // task's place belongs to, as a reread pairs them.
            const Paired paired = pair_into_file(json_path, data, route, identity);
            // The message stays that of the lookup. The unplaced flag adds that another program's
            // change is the cause, and the file is left as it is.
            if (paired.outcome != Pairing::Placed) {
                r.error = r.reason = loc.error;
                r.unplaced = paired.outcome == Pairing::Unplaced;
                return r;
            }
            // loc refers to found.at, so the log line below names the paired place too. The record
            // pointer has to be set as well, since it was null until now.
            loc.position = paired.at;
            loc.moved = true;
            found.record = record_at(data, route, paired.at);
        }
        const QString written = normalize_path(save_path);
        (*found.record)[ss(route.field)] = ss(written);
        // Taken directly before the save, so that the two stamps given to note_write enclose this
        // write alone.
        const FileStamp before = file_stamp(json_path);
        JsonHandler::save_json(json_path, data, 2);
        // Still under the lock: the window knows this write for one of the
        // program's own and takes the result in before it writes the file.
        own_writes::note_write(json_path, before, file_stamp(json_path), written_result(current, route, written));
        r.ok = true;
        r.log = success_line(route, *loc.position, current);
        if (loc.moved)
            r.log += QStringLiteral("（记录已移动，原位置 %1）").arg(route.index);
    } catch (const std::exception& e) {
        // ok may already be true when building the log line throws, so it is reset here.
        r.ok = false;
        // The reason is the bare cause, while the error wraps it in a sentence saying that the
        // download itself succeeded. In the failures returned above, both hold the same text.
        r.reason = error_text(e);
        r.error = QStringLiteral("文件已下载，但更新 JSON 失败: %1").arg(r.reason);
    }
    return r;
}

}  // namespace cq::task_write_back
