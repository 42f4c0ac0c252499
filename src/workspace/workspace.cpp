/*
 * Keeps the open documents by kind with their paths, file stamps, record keys and undo histories,
 * and tells views of changes by signals. A shot operation ends the typing step, edits the JSON,
 * moves the record keys along, emits what happened and brings the references up to date. Keys that
 * do not fit the list are replaced by new ones. A document ahead of its file is marked in
 * `unwritten_`, and its job places wait for the next write. OpenedFor remembers a project and its
 * documents, so later work can tell whether they are still open.
 */
#include "workspace/workspace.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "workspace/own_writes.h"
#include "workspace/record_pairing.h"
#include "workspace/resource_indexes.h"
#include "workspace/storyboard_ops.h"

#include <algorithm>

namespace cq {

Workspace::Workspace(QObject* parent)
    : QObject(parent),
      // A shot's id changes with every insert above it: it is held apart, so a
      // renumbered shot shares the rest of its text with the state before.
      storyboard_history_("shots", MAX_HISTORY, "storyboard"), scene_history_("scenes", MAX_HISTORY)
{
    // A slot for each known kind from the start: document() and slot() then throw for unknown
    // kinds alone, and a closed document is a slot without data.
    for (const QString& kind : DOCUMENT_KINDS())
        documents_[kind] = OpenDocument{};
    step_timer_ = new QTimer(this);
    step_timer_->setSingleShot(true);
    step_timer_->setInterval(MERGE_PAUSE);
    connect(step_timer_, &QTimer::timeout, this, &Workspace::close_undo_step);
    // A write collected once the writer has nothing left to do.
    storyboard_writer_.set_idle_handler(this, [this] {
        // A writer running again by the time this is called is left alone; its result is collected
        // at a later idle call.
        if (!storyboard_writer_.running())
            finish_storyboard_write(nullptr);
    });
}

Workspace::~Workspace() = default;

// --- the project ------------------------------------------------------------------------

void Workspace::set_project(const QString& path, std::shared_ptr<Json> project)
{
    project_path_ = path;
    project_ = std::move(project);
    emit project_changed();
}

void Workspace::clear_project()
{
    project_path_.clear();
    project_.reset();
    emit project_changed();
}

// The project's own path wins; without one, the first document with a path, in the order of
// DOCUMENT_KINDS, stands for it, and with none the result is empty.
QString Workspace::project_context() const
{
    if (!project_path_.isEmpty())
        return project_path_;
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (!path(kind).isEmpty())
            return path(kind);
    }
    return QString();
}

QStringList Workspace::project_files() const
{
    QStringList files;
    if (!project_path_.isEmpty())
        files.append(project_path_);
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (!path(kind).isEmpty())
            files.append(path(kind));
    }
    return files;
}

bool Workspace::is_task_for_current_project(const Json& task) const
{
    QString file = json_str(task, "json_path");
    if (file.isEmpty())
        file = json_str(json_object(task, "params"), "json_path");
    // Asked once per task at every refresh of a task list, thousands of
    // tasks naming a few files: each path's key is made once.
    const auto key_of = [this](const QString& path) {
        auto cached = path_keys_.find(path);
        if (cached == path_keys_.end()) {
            // Emptied as a whole past 64 entries, which bounds the memory; a dropped path just
            // costs its key again.
            if (path_keys_.size() > 64)
                path_keys_.clear();
            cached = path_keys_.insert(path, task_path_key(path));
        }
        // Returned as a copy: a later call may empty the cache while the task's key is still being
        // compared.
        return *cached;
    };
    const QString key = key_of(file);
    if (key.isEmpty())
        return false;
    for (const QString& kind : DOCUMENT_KINDS()) {
        const QString& open = path(kind);
        if (!open.isEmpty() && key_of(open) == key)
            return true;
    }
    return false;
}

// --- documents ----------------------------------------------------------------------------

const OpenDocument& Workspace::document(const QString& kind) const
{
    const auto it = documents_.find(kind);
    if (it == documents_.end())
        throw ValueError(QStringLiteral("未知的文档类型: %1").arg(kind));
    return it->second;
}

OpenDocument& Workspace::slot(const QString& kind)
{
    return const_cast<OpenDocument&>(static_cast<const Workspace*>(this)->document(kind));
}

// Compares identity, not content: the same file read again is another document. Null is not open,
// and an unknown kind gives false instead of throwing.
bool Workspace::is_open(const QString& kind, const std::shared_ptr<Json>& document) const
{
    const auto it = documents_.find(kind);
    return document && it != documents_.end() && it->second.data == document;
}

Json* Workspace::records(const QString& kind)
{
    return document_records(slot(kind).data.get(), kind);
}

const Json* Workspace::records(const QString& kind) const
{
    return document_records(document(kind).data.get(), kind);
}

// Null unless the kind's document is open from this very file, so a document since replaced by
// another file's does not answer for the old path.
std::shared_ptr<Json> Workspace::data_of(const QString& kind, const QString& path) const
{
    const OpenDocument& open = document(kind);
    if (!open.data || path.isEmpty() || task_path_key(open.path) != task_path_key(path))
        return nullptr;
    return open.data;
}

KeyedRecords Workspace::keyed_of(const QString& kind, const QString& path) const
{
    const std::shared_ptr<Json> data = data_of(kind, path);
    if (!document_records(data.get(), kind))
        return {};
    // The keys may be null beside valid data, when they do not fit the list.
    return {data, record_keys(kind)};
}

int Workspace::record_count(const QString& kind) const
{
    const Json* list = records(kind);
    return list ? static_cast<int>(list->size()) : 0;
}

Json* Workspace::record(const QString& kind, int index)
{
    return document_record(slot(kind).data.get(), kind, index);
}

void Workspace::set_document(const QString& kind, OpenDocument document, const FileStamp& stamp)
{
    // A step of typing ends with its document, its journal beside the file it was typed into.
    if (open_step_.kind == kind)
        close_undo_step();
    if (kind == KIND_STORYBOARD) {
        // The file of the document going is written out before another takes its place.
        finish_pending_write();
        storyboard_changed_outside_history();
    }
    // The same file read again (another program's change, a tool's result):
    // its records continue those they most resemble, keys and jobs with them.
    const std::shared_ptr<Json> was = document.data ? data_of(kind, document.path) : nullptr;
    // `was` keeps the old records alive past the assignment below, so they can be compared with
    // the new ones; keys of a different file are not carried over.
    const std::shared_ptr<const RecordKeys> keys = was ? held_keys(kind) : nullptr;
    slot(kind) = std::move(document);
    stamps_[kind] = stamp;
    file_texts_.erase(kind);
    // Read from its file (or none): the document is what the file holds.
    unwritten_.erase(kind);
    unwritten_results_.erase(kind);
    sync_wanted_.erase(kind);
    const Json* before = was ? document_records(was.get(), kind) : nullptr;
    // The old keys must fit the old list before they say anything about the new one; if they do
    // not, or no pairing comes out, the records get new keys.
    if (!(keys && before && keys->fits(before) && carry_keys_over(kind, *keys, *before)))
        renew_keys(kind);
    emit document_replaced(kind);
}

// Gives the records just read the keys of those they continue. False leaves the held keys as they
// were, and the caller makes new ones.
bool Workspace::carry_keys_over(const QString& kind, const RecordKeys& keys, const Json& before)
{
    const Json* list = records(kind);
    if (!list)
        return false;
    const std::shared_ptr<const RecordKeys> carried =
        keys_after_rewrite(keys, before, *list, rewritten_source(kind, before, *list));
    if (!carried || !carried->fits(list))
        return false;
    // A key none continues is retired: an undo state holding it finds its
    // records again by content.
    const std::vector<RecordKey> kept = carried->all();
    const std::unordered_set<RecordKey> still(kept.begin(), kept.end());
    for (const RecordKey key : keys.all()) {
        if (!still.count(key))
            retired_[kind].insert(key);
    }
    set_keys(kind, carried);
    if (follower_ && !path(kind).isEmpty()) {
        follower_->records_replaced(kind, path(kind), *data(kind), *carried, true);
        // The file holds the document: the jobs' places in the task list follow now.
        run_sync(kind);
    }
    return true;
}

// `source[i]` is the old row that row i of the list continues, negative for none; a source of
// another length gives null, and the callers fall back to new keys.
std::shared_ptr<const RecordKeys> Workspace::keys_after_rewrite(const RecordKeys& keys, const Json& before,
                                                                const Json& list, const std::vector<int>& source)
{
    if (source.size() != list.size())
        return nullptr;
    if (!keys.has_setups())
        return keys.rearranged(source, &list);
    // A scene that continues one keeps the keys of the set-ups that continue its set-ups.
    std::vector<std::vector<int>> setup_sources(source.size());
    // With source {1, -1} the set-ups of scene 0 are paired with those of old scene 1, and scene 1
    // keeps an empty pairing, as it continues none.
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] >= 0 && source[i] < static_cast<int>(before.size()))
            setup_sources[i] = rewritten_source(json_array(before[static_cast<size_t>(source[i])], "camera_setups"),
                                                json_array(list[i], "camera_setups"), setup_identity);
    }
    return keys.rearranged(source, &list, &setup_sources);
}

void Workspace::clear_document(const QString& kind)
{
    set_document(kind, OpenDocument{});
}

// Swaps the records in memory while path and stamp stay, so the document counts as ahead of its
// file. The data goes in before the keys, which are tested against it, and the signal comes last.
void Workspace::set_document_data(const QString& kind, std::shared_ptr<Json> data,
                                  std::shared_ptr<const RecordKeys> keys)
{
    if (kind == KIND_STORYBOARD)
        storyboard_changed_outside_history();
    slot(kind).data = std::move(data);
    note_unwritten(kind);
    take_back_keys(kind, std::move(keys));
    emit document_replaced(kind);
}

// The typing step and a pending storyboard write end while the old path still stands, as both
// belong to that file. The known text is dropped with it.
void Workspace::set_document_path(const QString& kind, const QString& path)
{
    if (open_step_.kind == kind)
        close_undo_step();
    if (kind == KIND_STORYBOARD)
        finish_pending_write();
    slot(kind).path = path;
    file_texts_.erase(kind);
    emit document_path_changed(kind);
}

// Comes before set_file_text when both change: this drops the known text, and that call reads the
// stamp set here.
void Workspace::set_document_stamp(const QString& kind, const FileStamp& stamp)
{
    slot(kind);  // an unknown kind throws
    stamps_[kind] = stamp;
    // Whoever wrote the file says what it holds next, if anyone does.
    file_texts_.erase(kind);
}

FileStamp Workspace::document_stamp(const QString& kind) const
{
    document(kind);  // an unknown kind throws
    const auto it = stamps_.find(kind);
    return it == stamps_.end() ? FileStamp() : it->second;
}

void Workspace::set_file_text(const QString& kind, std::shared_ptr<const std::string> text)
{
    slot(kind);  // an unknown kind throws
    // What the jobs' places in the task list follow: the task worker pairs
    // a result from it into the file should another program change it.
    own_writes::note_known_text(path(kind), document_stamp(kind), text);
    file_texts_[kind] = std::move(text);
}

std::shared_ptr<const std::string> Workspace::file_text(const QString& kind) const
{
    const auto it = file_texts_.find(kind);
    return it == file_texts_.end() ? nullptr : it->second;
}

bool Workspace::file_holds(const QString& kind, const std::string& text) const
{
    return file_still_holds(file_text(kind), document_stamp(kind), path(kind), text);
}

// --- histories -------------------------------------------------------------------------------

SnapshotHistory& Workspace::history(const QString& kind)
{
    return const_cast<SnapshotHistory&>(static_cast<const Workspace*>(this)->history(kind));
}

const SnapshotHistory& Workspace::history(const QString& kind) const
{
    if (kind == KIND_STORYBOARD)
        return storyboard_history_;
    if (kind == KIND_SCENE)
        return scene_history_;
    throw ValueError(QStringLiteral("没有撤销历史的文档类型: %1").arg(kind));
}

// --- the shot list -------------------------------------------------------------------------------

std::vector<std::string> Workspace::shot_ids() const
{
    // One entry for each shot, also for one without a text id, so index i stays row i for
    // announce_renumbered.
    std::vector<std::string> ids;
    if (const Json* shots = records(KIND_STORYBOARD)) {
        ids.reserve(shots->size());
        for (const Json& shot : *shots) {
            // Ids are strings after any renumbering: taken as they are, not
            // through a QString and back, twice per shot operation.
            const Json* id = shot.is_object() ? json_find(shot, "storyboard") : nullptr;
            if (id && id->is_string())
                ids.push_back(id->get_ref<const std::string&>());
            else
                ids.push_back(json_str(shot, "storyboard").toStdString());
        }
    }
    return ids;
}

// `before[i]` is the former id of the shot now at row i, none for a new shot, which does not count
// as changed. One range goes out, from the first changed row to the last, and may span unchanged
// ones: before {a, none, b, c} and now {a, x, y, z} gives rows 2 to 3.
void Workspace::announce_renumbered(const std::vector<std::optional<std::string>>& before)
{
    const std::vector<std::string> now = shot_ids();
    int first = -1;
    int last = -1;
    for (size_t i = 0; i < now.size() && i < before.size(); ++i) {
        if (before[i] && *before[i] != now[i]) {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
    }
    if (first >= 0)
        emit records_renumbered(KIND_STORYBOARD, first, last);
}

int Workspace::insert_shot(int current, Json shot, RecordKey key)
{
    // Read first: the next call clears the flag, and note_shot_sources needs to know whether the
    // positions count from the snapshot.
    const bool from_snapshot = storyboard_snapshot_current_;
    storyboard_changed_outside_history();
    Json* shots = records(KIND_STORYBOARD);
    if (!shots)
        return -1;
    const std::vector<std::string> old_ids = shot_ids();
    const int row = cq::insert_shot(*shots, current, std::move(shot));
    // The keys first: a view that hears of the change finds the jobs by them.
    rearrange_keys(KIND_STORYBOARD, source_after_insert(static_cast<int>(old_ids.size()), row));
    // A key handed in takes the place of the new row's fresh one, so the shot goes by the key the
    // caller knows.
    if (const std::shared_ptr<const RecordKeys> keys = record_keys(KIND_STORYBOARD); keys && key)
        set_keys(KIND_STORYBOARD, keys->given(row, key));
    emit records_inserted(KIND_STORYBOARD, row, 1);
    std::vector<std::optional<std::string>> before(old_ids.begin(), old_ids.end());
    // A gap at the new row lines the old ids up with the rows as they are now.
    before.insert(before.begin() + row, std::nullopt);
    announce_renumbered(before);
    // `moved_to[old]` is the new row, the reverse of the sources given to the keys: three shots
    // and an insert at row 1 give {0, 2, 3}.
    std::vector<int> moved_to(old_ids.size());
    for (size_t i = 0; i < moved_to.size(); ++i)
        moved_to[i] = static_cast<int>(i) + (static_cast<int>(i) >= row ? 1 : 0);
    note_shot_sources(from_snapshot, moved_to);
    follow_references(moved_to, {row});
    return row;
}

int Workspace::remove_shot(int position)
{
    const bool from_snapshot = storyboard_snapshot_current_;
    storyboard_changed_outside_history();
    Json* shots = records(KIND_STORYBOARD);
    if (!shots || position < 0 || position >= static_cast<int>(shots->size()))
        return -1;
    std::vector<std::string> old_ids = shot_ids();
    const int select = cq::remove_shot(*shots, position);
    rearrange_keys(KIND_STORYBOARD, source_after_remove(static_cast<int>(old_ids.size()), position));
    emit records_removed(KIND_STORYBOARD, position, 1);
    old_ids.erase(old_ids.begin() + position);
    announce_renumbered({old_ids.begin(), old_ids.end()});
    // `old_ids` is one short by now, hence the + 1: removing row 1 of three gives {0, -1, 1}.
    std::vector<int> moved_to(old_ids.size() + 1);
    for (size_t i = 0; i < moved_to.size(); ++i) {
        const int at = static_cast<int>(i);
        moved_to[i] = at < position ? at : at == position ? -1 : at - 1;
    }
    note_shot_sources(from_snapshot, moved_to);
    follow_references(moved_to, {});
    return select;
}

// Exchanges the shot at `position` with the one at the row cq::move_shot returns. A negative
// answer means there is no such move, and nothing is announced.
int Workspace::move_shot(int position, int step)
{
    const bool from_snapshot = storyboard_snapshot_current_;
    storyboard_changed_outside_history();
    Json* shots = records(KIND_STORYBOARD);
    if (!shots)
        return -1;
    std::vector<std::string> old_ids = shot_ids();
    const int moved = cq::move_shot(*shots, position, step);
    if (moved < 0)
        return -1;
    rearrange_keys(KIND_STORYBOARD, source_after_swap(static_cast<int>(old_ids.size()), position, moved));
    emit records_moved(KIND_STORYBOARD, position, moved);
    std::swap(old_ids[static_cast<size_t>(position)], old_ids[static_cast<size_t>(moved)]);
    announce_renumbered({old_ids.begin(), old_ids.end()});
    std::vector<int> moved_to(old_ids.size());
    for (size_t i = 0; i < moved_to.size(); ++i)
        moved_to[i] = static_cast<int>(i);
    // A swap is its own inverse, so this reads the same from old to new as from new to old: moving
    // row 0 of three to row 1 gives {1, 0, 2}.
    std::swap(moved_to[static_cast<size_t>(position)], moved_to[static_cast<size_t>(moved)]);
    note_shot_sources(from_snapshot, moved_to);
    follow_references(moved_to, {});
    return moved;
}

// `order[t]` names the present row of the shot that is to end at row t; order {2, 0, 1} brings the
// last of three shots to the front.
bool Workspace::reorder_shots(const std::vector<int>& order)
{
    storyboard_changed_outside_history();
    Json* shots = records(KIND_STORYBOARD);
    if (!shots || order.size() != shots->size())
        return false;
    // Right length, values in range and none twice make a permutation; anything else is turned
    // down before the list is touched, as a repeated row would leave another shot without a place.
    std::vector<bool> seen(order.size(), false);
    for (const int from : order) {
        if (from < 0 || from >= static_cast<int>(order.size()) || seen[static_cast<size_t>(from)])
            return false;
        seen[static_cast<size_t>(from)] = true;
    }
    const std::vector<std::string> old_ids = shot_ids();
    // Moves one at a time, so a view sees the same steps the list takes:
    // `current[i]` is the old position of the shot now at row i.
    std::vector<int> current(order.size());
    for (size_t i = 0; i < current.size(); ++i)
        current[i] = static_cast<int>(i);
    // Rows before `target` are settled, so the search starts there and `from` lies at or after it.
    // Order {2, 0, 1} takes one step: row 2 moves to 0, `current` becomes {2, 0, 1}, and the other
    // targets match.
    for (size_t target = 0; target < order.size(); ++target) {
        const auto at = std::find(current.begin() + static_cast<long>(target), current.end(), order[target]);
        const int from = static_cast<int>(at - current.begin());
        if (from == static_cast<int>(target))
            continue;
        Json moving = std::move((*shots)[static_cast<size_t>(from)]);
        shots->erase(shots->begin() + from);
        shots->insert(shots->begin() + static_cast<long>(target), std::move(moving));
        current.erase(at);
        current.insert(current.begin() + static_cast<long>(target), order[target]);
        // The keys first: a view that hears of the move finds the jobs by them.
        rearrange_keys(KIND_STORYBOARD,
                       source_after_move(static_cast<int>(order.size()), from, static_cast<int>(target)));
        emit records_moved(KIND_STORYBOARD, from, static_cast<int>(target));
    }
    // Numbered once at the end, so the moves above go out with the old ids; announce_renumbered
    // then reports the difference.
    renumber_storyboards(*shots);
    std::vector<std::optional<std::string>> before;
    before.reserve(order.size());
    for (const int from : order)
        before.emplace_back(old_ids[static_cast<size_t>(from)]);
    announce_renumbered(before);
    rescan_references();
    return true;
}

// --- changes made by the views -----------------------------------------------------------------

void Workspace::note_shot_sources(bool from_snapshot, const std::vector<int>& new_position)
{
    // The positions count from the last snapshot, so a second change on top of the first notes
    // nothing; storyboard_changed_outside_history has cleared the earlier note by then.
    if (!from_snapshot)
        return;
    // Turns old-to-new into new-to-old: {0, 2, 3} over four shots becomes {0, -1, 1, 2}, with -1
    // for a shot the snapshot does not have. A removed shot's -1 is passed over.
    std::vector<int> source(static_cast<size_t>(record_count(KIND_STORYBOARD)), -1);
    for (size_t old = 0; old < new_position.size(); ++old) {
        const int now = new_position[old];
        if (now >= 0 && static_cast<size_t>(now) < source.size())
            source[static_cast<size_t>(now)] = static_cast<int>(old);
    }
    shot_sources_ = std::move(source);
}

// Null once the shot list has moved on from its last snapshot, and for the other kinds, whose
// state is not tracked this way.
const Snapshot* Workspace::current_snapshot(const QString& kind) const
{
    if (kind != KIND_STORYBOARD || !storyboard_snapshot_current_)
        return nullptr;
    return storyboard_history_.current();
}

void Workspace::storyboard_changed_outside_history()
{
    storyboard_snapshot_current_ = false;
    shot_sources_.reset();
    // The step of typing ends here, its last edits in its journal file.
    close_undo_step();
}

void Workspace::notify_records_changed(const QString& kind, int first, int last)
{
    // Announced without a commit: the history may not know of the change.
    if (kind == KIND_STORYBOARD)
        storyboard_changed_outside_history();
    announce_records_changed(kind, first, last);
}

// Leaves the snapshot flag alone, unlike notify_records_changed. A negative start or an empty
// range is ignored.
void Workspace::announce_records_changed(const QString& kind, int first, int last)
{
    if (first < 0 || last < first)
        return;
    if (kind == KIND_STORYBOARD) {
        // Just the changed rows are scanned again, and before the signals, so that a listener
        // finds the references already matching the records.
        rescan_shot_references(references_, data(KIND_STORYBOARD).get(), data(KIND_SCENE).get(), first, last,
                               native_path_style());
        emit records_changed(kind, first, last);
        emit references_changed();
        return;
    }
    emit records_changed(kind, first, last);
}

void Workspace::notify_records_rewritten(const QString& kind, const Json& before)
{
    const Json* list = records(kind);
    notify_records_rewritten(kind, before, list ? rewritten_source(kind, before, *list) : std::vector<int>());
}

// The list has been rewritten already and `before` is how it was; the held keys must fit `before`
// to be carried over. If they do not, take_keys makes new ones and the warning is logged.
void Workspace::notify_records_rewritten(const QString& kind, const Json& before, const std::vector<int>& source)
{
    document(kind);  // an unknown kind throws
    if (kind == KIND_STORYBOARD)
        storyboard_changed_outside_history();
    note_unwritten(kind);
    const std::shared_ptr<const RecordKeys> keys = held_keys(kind);
    const Json* list = records(kind);
    std::shared_ptr<const RecordKeys> carried;
    if (keys && list && keys->fits(&before))
        carried = keys_after_rewrite(*keys, before, *list, source);
    if (!take_keys(kind, carried))
        get_logger("main_window")->warn("[workspace] {} 改写前的记录与其键不符，按内容重新对应", kind.toStdString());
    emit document_replaced(kind);
}

void Workspace::notify_records_inserted(const QString& kind, int first, int count)
{
    if (first < 0 || count <= 0)
        return;
    // Called after the list has changed, while the keys still count the records before: inserting
    // 2 into 3 leaves size() at 3, the old length that source_after_insert is given.
    const std::shared_ptr<const RecordKeys> keys = held_keys(kind);
    rearrange_keys(kind, source_after_insert(keys ? keys->size() : 0, first, count));
    emit records_inserted(kind, first, count);
}

void Workspace::notify_records_removed(const QString& kind, int first, int count)
{
    if (first < 0 || count <= 0)
        return;
    const std::shared_ptr<const RecordKeys> keys = held_keys(kind);
    rearrange_keys(kind, source_after_remove(keys ? keys->size() : 0, first, count));
    emit records_removed(kind, first, count);
}

// --- record keys ----------------------------------------------------------------------------------

std::shared_ptr<const RecordKeys> Workspace::held_keys(const QString& kind) const
{
    const auto it = keys_.find(kind);
    // Not tested against the list, unlike record_keys(): code following a change needs the keys
    // from before it. A document without data has none.
    return it == keys_.end() || !document(kind).data ? nullptr : it->second;
}

std::shared_ptr<const RecordKeys> Workspace::record_keys(const QString& kind) const
{
    // A list a view changed without saying how: its keys name nothing until
    // the commit makes new ones, and the records are found by content meanwhile.
    std::shared_ptr<const RecordKeys> keys = held_keys(kind);
    return keys && keys->fits(records(kind)) ? keys : nullptr;
}

KeyedRecords Workspace::keyed(const QString& kind) const
{
    return {data(kind), record_keys(kind)};
}

void Workspace::set_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys)
{
    keys_[kind] = std::move(keys);
}

// Takes the keys if they fit the list and makes new ones otherwise; false tells the caller that
// the keys it offered were not used.
bool Workspace::take_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys)
{
    if (keys && keys->fits(records(kind))) {
        set_keys(kind, std::move(keys));
        return true;
    }
    renew_keys(kind);
    return false;
}

void Workspace::renew_keys(const QString& kind)
{
    const std::shared_ptr<const RecordKeys> before = held_keys(kind);
    // A cleared document has no records, so there are no keys to make and nothing to tell the
    // follower.
    if (!data(kind)) {
        keys_.erase(kind);
        return;
    }
    set_keys(kind, RecordKeys::fresh(records(kind), kind == KIND_SCENE));
    records_came_anew(kind, before);
}

// Retires the former keys, so that take_back_keys can recognise them if they are handed in again,
// and reports the records to the follower under the keys now held.
void Workspace::records_came_anew(const QString& kind, const std::shared_ptr<const RecordKeys>& before)
{
    if (before) {
        std::unordered_set<RecordKey>& retired = retired_[kind];
        for (const RecordKey key : before->all())
            retired.insert(key);
    }
    const std::shared_ptr<const RecordKeys> keys = held_keys(kind);
    if (follower_ && keys && !path(kind).isEmpty())
        follower_->records_replaced(kind, path(kind), *data(kind), *keys, false);
}

void Workspace::take_back_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys)
{
    const std::shared_ptr<const RecordKeys> before = held_keys(kind);
    // Handed over as a copy, since `keys` is read again below.
    if (!take_keys(kind, keys))
        return;  // new keys: the follower has heard
    // Keys from before the records came anew (a reload, a change no view
    // told of): the jobs were found again under the keys that replaced them,
    // and now are found again under these.
    const auto retired = retired_.find(kind);
    if (retired == retired_.end() || retired->second.empty())
        return;
    // One retired key among them is enough, as the follower was since told of others in its place.
    // Without one there is nothing to report.
    const std::vector<RecordKey> all = keys->all();
    if (std::any_of(all.begin(), all.end(), [&](RecordKey key) { return retired->second.count(key) > 0; }))
        records_came_anew(kind, before);
}

// Finds a record, and a set-up within it, by key. {-1, -1} also comes back while the keys do not
// fit the list, so a stale row is not handed out.
std::pair<int, int> Workspace::place_of(const QString& kind, RecordKey key, RecordKey setup) const
{
    const std::shared_ptr<const RecordKeys> keys = record_keys(kind);
    if (!keys || !key)
        return {-1, -1};
    return keys->place_of(key, setup);
}

void Workspace::rearrange_keys(const QString& kind, const std::vector<int>& source)
{
    // The keys as they were before the change, which the list no longer fits.
    const std::shared_ptr<const RecordKeys> keys = held_keys(kind);
    const Json* list = records(kind);
    note_unwritten(kind);
    // A source entry is -1 for a new record or an old row below the number of keys: {0, -1, 1}
    // inserts between two records. A value outside that cannot belong to these keys, and passing
    // null makes take_keys start anew.
    const bool known = keys && std::all_of(source.begin(), source.end(),
                                           [&keys](int from) { return from >= -1 && from < keys->size(); });
    // A list that is not what the change says has its records found again by content.
    if (!take_keys(kind, known ? keys->rearranged(source, list) : nullptr))
        get_logger("main_window")->warn("[workspace] {} 的记录与其键不符，按内容重新对应", kind.toStdString());
}

void Workspace::note_rearranged(const QString& kind, const std::vector<int>& source)
{
    document(kind);  // an unknown kind throws
    rearrange_keys(kind, source);
}

// Entries of `source` count set-ups inside the one scene, not scenes.
void Workspace::note_setups_rearranged(int scene, const std::vector<int>& source)
{
    const std::shared_ptr<const RecordKeys> keys = held_keys(KIND_SCENE);
    note_unwritten(KIND_SCENE);
    take_keys(KIND_SCENE, keys ? keys->setups_rearranged(scene, source) : nullptr);
}

// Called once the records themselves are back, since keys that do not fit the list are given up
// for new ones. No document signal is sent from here.
void Workspace::restore_record_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys)
{
    note_unwritten(kind);
    take_back_keys(kind, std::move(keys));
}

// The follower is held as a plain pointer and not deleted here, so it must be unset before it
// goes. A new one is told of the documents already open, whose earlier reports it missed.
void Workspace::set_record_follower(RecordFollower* follower)
{
    follower_ = follower;
    if (!follower_)
        return;
    for (const QString& kind : DOCUMENT_KINDS()) {
        const std::shared_ptr<const RecordKeys> keys = record_keys(kind);
        if (keys && !path(kind).isEmpty())
            follower_->records_replaced(kind, path(kind), *data(kind), *keys, false);
    }
}

// Returns the step to run once the file is written, made from the records and keys as they are
// now. It is empty without a follower, a path or fitting keys, and calling an empty std::function
// throws, so test it first.
std::function<void()> Workspace::follow_write(const QString& kind)
{
    const std::shared_ptr<const RecordKeys> keys = record_keys(kind);
    if (!follower_ || !keys || path(kind).isEmpty())
        return {};
    return follower_->on_written(kind, path(kind), *data(kind), *keys);
}

void Workspace::note_written(const QString& kind)
{
    // The marks go before the sync, which is meant for a document level with its file. It runs if
    // sync_followers put one off while the document was ahead.
    unwritten_.erase(kind);
    unwritten_results_.erase(kind);
    if (sync_wanted_.count(kind))
        run_sync(kind);
}

bool Workspace::is_written(const QString& kind) const
{
    document(kind);  // an unknown kind throws
    // The storyboard has a writer of its own, so its file can lag behind even when the mark is
    // gone.
    return !unwritten_.count(kind) && !(kind == KIND_STORYBOARD && storyboard_writer_.busy());
}

void Workspace::run_sync(const QString& kind)
{
    sync_wanted_.erase(kind);
    const std::function<void()> follow = follow_write(kind);
    if (!follow)
        return;
    // Recursive, so a caller already holding this file's lock on the same thread can come through
    // here.
    std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path(kind)));
    follow();
}

// `key` is a file's task_path_key; a document open from that file has its job places brought in
// step, now or after its next write. An empty key matches nothing.
void Workspace::sync_followers(const QString& key)
{
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (key.isEmpty() || !data(kind) || task_path_key(path(kind)) != key)
            continue;
        // A document ahead of its file is brought in step by its next write.
        if (unwritten_.count(kind) || (kind == KIND_STORYBOARD && storyboard_writer_.busy())) {
            sync_wanted_.insert(kind);
            continue;
        }
        // A file changed elsewhere may hold its records in another order, so places taken from
        // this document might not match it.
        if (!changed_elsewhere(kind))
            run_sync(kind);
    }
}

// --- references ----------------------------------------------------------------------------------

Json Workspace::resolve_role_source(const Json& role_ref) const
{
    return cq::resolve_role_source(indexes_, role_ref);
}

Json Workspace::resolve_prop_source(const Json& prop_ref) const
{
    return cq::resolve_prop_source(indexes_, prop_ref);
}

Json Workspace::resolve_scene_source(const QString& scene_name, const QString& scene_image_path) const
{
    return cq::resolve_scene_source(indexes_, scene_name, scene_image_path);
}

void Workspace::rebuild_references()
{
    // Indexes first: the signal from rescan_references may lead a listener to resolve sources
    // through them.
    build_resource_indexes(indexes_, records(KIND_CHARACTER), records(KIND_PROP), records(KIND_SCENE));
    rescan_references();
}

// `new_position` maps old rows to new ones, with -1 for a removed shot, and `scan` lists the rows
// that came in new; the shot operations use this in place of the full scan in rescan_references.
void Workspace::follow_references(const std::vector<int>& new_position, const std::vector<int>& scan)
{
    follow_shot_references(references_, data(KIND_STORYBOARD).get(), data(KIND_SCENE).get(), new_position, scan,
                           native_path_style());
    emit references_changed();
}

void Workspace::rescan_references()
{
    references_ = scan_storyboard_references(data(KIND_STORYBOARD).get(), data(KIND_SCENE).get());
    emit references_changed();
}

void Workspace::clear_references()
{
    indexes_.clear();
    references_ = ReferenceMap{};
    emit references_changed();
}

}  // namespace cq

namespace cq {
namespace {

// Normalised, so that spellings which normalise alike count as the same project; an empty path
// stays empty and equals another empty one.
QString project_key(const QString& project_path)
{
    return project_path.isEmpty() ? QString() : normalize_path(project_path);
}

}  // namespace

// Holding the documents by shared pointer keeps them alive, so a later document cannot take the
// same address and pass for one of these.
OpenedFor OpenedFor::capture(const Workspace& workspace, const QStringList& kinds)
{
    OpenedFor o;
    o.project_ = project_key(workspace.project_path());
    for (const QString& kind : kinds)
        o.documents_.emplace_back(kind, workspace.data(kind));
    return o;
}

bool OpenedFor::same_project(const Workspace& workspace) const
{
    return project_key(workspace.project_path()) == project_;
}

bool OpenedFor::still_open(const Workspace& workspace) const
{
    if (!same_project(workspace))
        return false;
    for (const auto& [kind, document] : documents_) {
        // A kind captured with no document open has a null here, and is_open refuses null: such a
        // capture does not count as still open.
        if (!workspace.is_open(kind, document))
            return false;
    }
    return true;
}

// Kinds outside `kinds` may have been replaced: after capturing storyboard and scene, asking for
// the scene alone ignores a new storyboard. A listed kind that was not captured is not tested.
bool OpenedFor::still_open(const Workspace& workspace, const QStringList& kinds) const
{
    if (!same_project(workspace))
        return false;
    for (const auto& [kind, document] : documents_) {
        if (kinds.contains(kind) && !workspace.is_open(kind, document))
            return false;
    }
    return true;
}

}  // namespace cq
