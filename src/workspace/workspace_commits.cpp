// The Workspace's commits: undo snapshots and their journal files, writing
// every document back in the form it was read, the storyboard written on a
// thread of its own during a shot operation, a file another program changed,
// save-as, rereading, and the mirror of generation results.
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "workspace/own_writes.h"
#include "workspace/workspace.h"

#include <QScopedValueRollback>

namespace cq {
namespace {

constexpr int FILE_INDENT = 2;  // write_document's form

// The shot keys the reference maps are made from (reference_tracker's scan):
// an edit of any other field (a prompt, a passage, a line of speech) leaves
// them as they are.
bool names_references(const QString& field)
{
    static const QStringList keys = {
        QStringLiteral("storyboard"),
        QStringLiteral("scene_name"),
        QStringLiteral("scene_image_path"),
        QStringLiteral("scene_id"),
        QStringLiteral("scene"),
        QStringLiteral("camera"),
        QStringLiteral("img_role_list"),
        QStringLiteral("video_role_list"),
        QStringLiteral("img_prop_list"),
        QStringLiteral("video_prop_list"),
        QStringLiteral("role_list"),
        QStringLiteral("role_list_video"),
        QStringLiteral("prop_list"),
        QStringLiteral("prop_list_video"),
        QStringLiteral("img_file_path"),
        QStringLiteral("name"),
        QStringLiteral("role_name"),
        QStringLiteral("prop_name"),
    };
    return keys.contains(field);
}

}  // namespace

// --- loading --------------------------------------------------------------------------------

void Workspace::adopt_document(const QString& kind, const QString& file_path, LoadedDocument loaded)
{
    set_document(kind, OpenDocument{file_path, std::move(loaded.document), loaded.is_list_format}, loaded.stamp);
    set_file_text(kind, std::move(loaded.file_text));
    emit file_state_changed();
}

void Workspace::load_document(const QString& kind, const QString& file_path)
{
    document(kind);  // an unknown kind throws before anything is read
    adopt_document(kind, file_path, read_document(kind, file_path));
}

bool Workspace::reread_documents(const QStringList& kinds, bool tool_result)
{
    const std::optional<QString> failure = read_again(kinds, tool_result);
    if (!failure)
        return true;
    show_error(QStringLiteral("重新加载文件失败: %1").arg(*failure));
    return false;
}

std::optional<QString> Workspace::read_again(const QStringList& kinds, bool tool_result)
{
    // A paid result is no edit to give up: what the files do not hold yet
    // lands again in what is read.
    std::map<QString, std::vector<UnwrittenResult>> results;
    for (const QString& kind : kinds) {
        if (const auto it = unwritten_results_.find(kind); it != unwritten_results_.end())
            results[kind] = it->second;
    }
    QStringList read;
    try {
        for (const QString& kind : kinds) {
            load_document(kind, QString(path(kind)));
            read.append(kind);
        }
    } catch (const std::exception& e) {
        // A document read before the failure holds its results again all the same.
        for (const QString& kind : read)
            land_again(kind, results[kind]);
        return error_text(e);
    }
    if (tool_result) {
        for (const QString& kind : kinds)
            record_tool_result(kind);
    } else if (kinds.contains(KIND_STORYBOARD) || kinds.contains(KIND_SCENE)) {
        reset_histories(true);
    }
    for (const QString& kind : kinds)
        land_again(kind, results[kind]);
    rebuild_references();
    emit file_state_changed();
    return std::nullopt;
}

void Workspace::land_again(const QString& kind, const std::vector<UnwrittenResult>& results)
{
    for (const UnwrittenResult& result : results) {
        const auto [row, setup] = place_of(kind, result.record, result.setup);
        if (row < 0 || (result.in_setup && setup < 0)) {
            get_logger("main_window")
                ->warn("[workspace] 重新读取的文件中找不到生成结果对应的记录，结果未写入: {}",
                       result.value.toStdString());
            continue;
        }
        mirror_result(kind, {path(kind), row, result.in_setup ? setup : -1, result.field}, result.value, true,
                      result.part);
    }
}

// --- undo ------------------------------------------------------------------------------------

// A journal file that cannot be written costs only that file. After each
// write the folder is pruned: what either live history can still reach stays
// (the storyboard and the scene file may share the folder), plus a bounded
// trail of the newest others. Both happen on the journal's own thread.
void Workspace::write_journal(const QString& kind)
{
    SnapshotHistory& own = history(kind);
    const SnapshotHistory& other = history(kind == KIND_STORYBOARD ? KIND_SCENE : KIND_STORYBOARD);
    const Snapshot* snapshot = own.current();
    const QString& document_path = path(kind);
    if (!snapshot || document_path.isEmpty())
        return;
    const QString error_label = kind == KIND_STORYBOARD ? QStringLiteral("Error saving history: ")
                                                        : QStringLiteral("Error saving scene history: ");
    const QString file = journal_.write(
        document_path, kind == KIND_STORYBOARD ? QStringLiteral("history") : QStringLiteral("scene_history"), *snapshot,
        own.journal_files() + other.journal_files(),
        [error_label](const QString& what) { get_logger("main_window")->warn("{}{}", error_label, what); });
    own.note_journal_file(file);
}

void Workspace::record_snapshot(const QString& kind)
{
    close_undo_step();
    if (kind == KIND_STORYBOARD && shot_sources_)
        history(kind).push_moved(data(kind).get(), *shot_sources_);
    else
        history(kind).push(data(kind).get());
    history(kind).set_current_keys(record_keys(kind));
    if (kind == KIND_STORYBOARD) {
        storyboard_snapshot_current_ = true;
        shot_sources_.reset();
    }
    emit history_changed();
    write_journal(kind);
}

void Workspace::record_tool_result(const QString& kind)
{
    if ((kind != KIND_STORYBOARD && kind != KIND_SCENE) || !data(kind))
        return;
    // A tool that changed nothing (or a file read again as it was) is no step.
    if (const Snapshot* now = history(kind).current()) {
        const std::shared_ptr<Json> held = now->restore();
        if (held && *held == *data(kind))
            return;
    }
    record_snapshot(kind);
}

void Workspace::carry_into_history(const QString& kind, const QStringList& keys)
{
    if ((kind != KIND_STORYBOARD && kind != KIND_SCENE) || !data(kind) || !data(kind)->is_object())
        return;
    const Json& now = *data(kind);
    history(kind).patch_around_records([&](Json& frame) {
        if (!frame.is_object())
            return false;
        bool changed = false;
        for (const QString& key : keys) {
            const std::string name = key.toStdString();
            const auto value = now.find(name);
            if (value == now.end()) {
                changed = frame.erase(name) > 0 || changed;
            } else if (!frame.contains(name) || frame[name] != *value) {
                frame[name] = *value;
                changed = true;
            }
        }
        return changed;
    });
}

void Workspace::close_undo_step()
{
    step_timer_->stop();
    const OpenStep step = open_step_;
    open_step_ = OpenStep{};
    if (step.kind.isEmpty())
        return;
    // The step's journal file holds its first edit: the last one goes in.
    const SnapshotHistory& h = history(step.kind);
    if (step.journal_pending && h.index() == step.index && h.size() == step.size)
        write_journal(step.kind);
}

bool Workspace::goes_on_step(const QString& kind, int row, const QString& field, Clock::time_point t) const
{
    const SnapshotHistory& h = history(kind);
    return open_step_.kind == kind && open_step_.row == row && open_step_.field == field &&
           h.index() == open_step_.index && h.size() == open_step_.size && t >= open_step_.last &&
           t - open_step_.last < MERGE_PAUSE;
}

void Workspace::note_step(const QString& kind, int row, const QString& field, Clock::time_point t, bool merged)
{
    const SnapshotHistory& h = history(kind);
    open_step_.kind = kind;
    open_step_.row = row;
    open_step_.field = field;
    open_step_.last = t;
    open_step_.index = h.index();
    open_step_.size = h.size();
    open_step_.journal_pending = open_step_.journal_pending || merged;
    step_timer_->start();
}

void Workspace::reset_histories(bool record_open)
{
    close_undo_step();
    storyboard_snapshot_current_ = false;
    storyboard_history_.clear();
    scene_history_.clear();
    // No state of theirs can bring retired keys back any more.
    retired_.erase(KIND_STORYBOARD);
    retired_.erase(KIND_SCENE);
    if (record_open) {
        if (data(KIND_STORYBOARD))
            record_snapshot(KIND_STORYBOARD);
        if (data(KIND_SCENE))
            record_snapshot(KIND_SCENE);
    }
    emit history_changed();
}

bool Workspace::step_history(const QString& kind, bool back)
{
    close_undo_step();
    SnapshotHistory& h = history(kind);
    const Snapshot* snapshot = back ? h.undo() : h.redo();
    if (!snapshot)
        return false;
    // The restored document is new: views bound to the one it replaces are
    // bound again when they hear of it.
    set_document_data(kind, snapshot->restore(), snapshot->keys());
    if (kind == KIND_STORYBOARD)
        storyboard_snapshot_current_ = true;
    emit history_changed();
    save_all();
    return true;
}

// --- writing ----------------------------------------------------------------------------------

void Workspace::show_error(const QString& text)
{
    if (dialogs_)
        dialogs_->show_error(text);
    else
        get_logger("main_window")->warn("{}", text.toStdString());
}

bool Workspace::changed_elsewhere(const QString& kind) const
{
    // The task worker's writes of results, and the writer thread's, are the program's own.
    return own_writes::changed_by_others(path(kind), document_stamp(kind));
}

Workspace::BeforeSave Workspace::check_file_before_save(const QString& kind)
{
    const QString file = path(kind);
    if (!changed_elsewhere(kind))
        return BeforeSave::Write;
    // One question at a time. Its box's loop lets events in (a result taken
    // in, the writer's call, a screen reader pressing 保存 again), and a save
    // they start leaves the files to the answer of the question already up;
    // the document it would have written is the one that answer writes.
    if (asking_about_change_)
        return BeforeSave::Asking;
    // The user chose to keep the other program's change for now: the saves
    // that follow do not ask about that same change again.
    if (const auto declined = declined_changes_.find(file);
        declined != declined_changes_.end() && !own_writes::changed_by_others(file, declined->second))
        return BeforeSave::Cancelled;
    declined_changes_.erase(file);
    if (!dialogs_)
        return BeforeSave::Cancelled;
    const FileStamp seen = file_stamp(file);
    CommitDialogs::ChangedFile choice;
    {
        const QScopedValueRollback<bool> asking(asking_about_change_, true);
        choice = dialogs_->file_changed_elsewhere(file);
    }
    if (choice == CommitDialogs::ChangedFile::Reload)
        return reread_documents({kind}) ? BeforeSave::Reloaded : BeforeSave::Cancelled;
    if (choice == CommitDialogs::ChangedFile::Overwrite)
        return BeforeSave::Write;
    declined_changes_[file] = seen;
    return BeforeSave::Cancelled;
}

Workspace::CatchUp Workspace::catch_up_with_file(const QString& kind, bool may_ask)
{
    const QString file = path(kind);
    // A look at the file's stamp when nothing wrote it since.
    if (file.isEmpty() || !data(kind) || !changed_on_disk(document_stamp(kind), file) || !changed_elsewhere(kind))
        return CatchUp::Current;
    // A write of the window's own still under way is no unwritten edit.
    if (kind == KIND_STORYBOARD)
        finish_pending_write();
    if (is_written(kind) && !asking_about_change_) {
        // Nothing of the window's is lost: the file is read again as a
        // tool's result is, a step of the histories, and its records take
        // the keys (and the jobs) of those they continue.
        const std::optional<QString> failure = read_again({kind}, true);
        if (!failure) {
            get_logger("main_window")->info("[workspace] 文件已被其他程序修改，已重新读取: {}", file);
            return CatchUp::ReadAgain;
        }
        get_logger("main_window")->warn("[workspace] 文件已被其他程序修改，但无法重新读取: {}: {}", file, *failure);
        if (may_ask)
            show_error(QStringLiteral("重新加载文件失败: %1").arg(*failure));
        return CatchUp::Behind;
    }
    if (!may_ask)
        return CatchUp::Behind;
    // The window holds edits the file lacks: the user chooses, as at a save,
    // even where they kept the other program's change for now before.
    declined_changes_.erase(file);
    const std::shared_ptr<Json> before = data(kind);
    if (!write_all_documents().ok)
        return CatchUp::Behind;
    return data(kind) == before ? CatchUp::Current : CatchUp::ReadAgain;
}

Workspace::WriteOutcome Workspace::write_all_documents(const Snapshot* storyboard_snapshot, WriteTiming timing)
{
    WriteOutcome outcome;
    // The writer's thread makes the storyboard's text from the snapshot.
    const auto writer_writes = [&] {
        return timing == WriteTiming::Background && storyboard_snapshot && !storyboard_snapshot->records().empty();
    };
    // A write still in flight lands (and its stamp is taken in) before the
    // files are checked again; a background write of a snapshot queues
    // behind it instead. The document itself is never written beside it:
    // the check would take the write in flight for another program's, and
    // that older text would land over this one.
    bool queue_behind = writer_writes() && storyboard_writer_.running();
    if (!queue_behind) {
        finish_storyboard_write(&outcome);
        if (!outcome.ok)
            return outcome;
    }
    // The task worker's results already in the files come into the documents
    // first, so no write goes over one; the snapshot was taken without them.
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (take_in_results(kind) && kind == KIND_STORYBOARD)
            storyboard_snapshot = nullptr;
    }
    if (queue_behind && !writer_writes()) {
        queue_behind = false;
        finish_storyboard_write(&outcome);
        if (!outcome.ok)
            return outcome;
    }
    try {
        for (const QString& kind : DOCUMENT_KINDS()) {
            if (path(kind).isEmpty() || !data(kind))
                continue;
            // Behind a write of ours still under way the file's stamp is not
            // known yet; another program's change is found at the next check.
            if (kind == KIND_STORYBOARD && writer_writes() && (queue_behind || !changed_elsewhere(kind))) {
                // The copy shares the snapshot's record texts, which nothing changes.
                const bool list_only = is_list_format(kind);
                storyboard_writer_.start(
                    path(kind),
                    [snapshot = *storyboard_snapshot, list_only] {
                        return *snapshot.file_text(FILE_INDENT, list_only);
                    },
                    file_text(kind), document_stamp(kind), results_taken_[kind], follow_write(kind));
                ++outcome.written;
                continue;
            }
            // The snapshot's text is taken before anything can run: a check
            // that asks the user lets events in, and those may change the
            // document, so then the document itself is written.
            std::optional<std::string> text;
            if (storyboard_snapshot && kind == KIND_STORYBOARD && !changed_elsewhere(kind))
                text = storyboard_snapshot->file_text(FILE_INDENT, is_list_format(kind));
            const BeforeSave check = check_file_before_save(kind);
            if (check == BeforeSave::Cancelled || check == BeforeSave::Asking) {
                outcome.ok = false;
                if (check == BeforeSave::Cancelled)
                    emit save_cancelled();
                return outcome;
            }
            // The file read again holds the document, unless results landed again in it.
            if (check == BeforeSave::Reloaded && is_written(kind))
                continue;
            write_document_now(kind, std::move(text));
            ++outcome.written;
        }
        if (!project_path_.isEmpty() && project_)
            save_project(project_path_, *project_);
    } catch (const std::exception& e) {
        // What was written stays written; the rest waits for the next save.
        outcome.ok = false;
        show_error(QStringLiteral("保存文件失败: %1").arg(error_text(e)));
        return outcome;
    }
    // An overlapped write says so itself when it is collected.
    if (storyboard_writer_.busy())
        return outcome;
    if (outcome.written > 0) {
        emit saved();
        emit file_state_changed();
    }
    return outcome;
}

void Workspace::write_document_now(const QString& kind, std::optional<std::string> text)
{
    // Each refusal means a result written meanwhile; a bounded number of
    // them, and the last try writes whatever came.
    constexpr int MAX_TRIES = 20;
    for (int attempt = 1;; ++attempt) {
        const OpenDocument& open = document(kind);
        if (!text)
            text = document_file_text(kind, *open.data, open.is_list_format);
        // What follows the records moves with the file that holds them, under its lock.
        const std::function<void()> follow = follow_write(kind);
        // A file that already holds these bytes is left as it is.
        if (file_holds(kind, *text)) {
            if (follow) {
                std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(open.path));
                follow();
            }
            note_written(kind);
            return;
        }
        const std::optional<FileStamp> stamp = write_document_text_if_current(
            open.path, *text, attempt < MAX_TRIES ? results_taken_[kind] : UINT64_MAX, follow);
        if (stamp) {
            set_document_stamp(kind, *stamp);
            set_file_text(kind, std::make_shared<const std::string>(std::move(*text)));
            note_written(kind);
            return;
        }
        take_in_results(kind);
        text.reset();
    }
}

void Workspace::finish_storyboard_write(WriteOutcome* outcome)
{
    const bool announce = outcome == nullptr;
    const std::optional<DocumentWriter::Result> result = storyboard_writer_.finish();
    if (!result)
        return;
    if (!result->error.isEmpty()) {
        if (outcome)
            outcome->ok = false;
        show_error(QStringLiteral("保存文件失败: %1").arg(result->error));
        return;
    }
    if (result->deferred) {
        // A result of the task worker reached the file after the text was
        // made: the file is written now, the result taken in (a save under
        // way does it itself).
        if (announce)
            write_all_documents();
        return;
    }
    // Nothing can have moved the document in between; a different path is left alone all the same.
    if (path(KIND_STORYBOARD) == result->path) {
        if (result->written) {
            set_document_stamp(KIND_STORYBOARD, result->stamp);
            set_file_text(KIND_STORYBOARD, result->text);
        }
        // Every write asked for has ended: the newest holds the document as it stands.
        note_written(KIND_STORYBOARD);
    }
    if (announce) {
        emit saved();
        emit file_state_changed();
    }
}

void Workspace::finish_pending_write()
{
    finish_storyboard_write(nullptr);
}

void Workspace::finish_writes()
{
    close_undo_step();
    // A refused write is retried by the writer's idle call, which no event
    // loop may run again: it is collected (and made again) here.
    finish_pending_write();
    journal_.wait();
    if (follower_)
        follower_->finish_following();
}

bool Workspace::write_documents()
{
    return write_all_documents().ok;
}

bool Workspace::save_all(const QString& save_as_kind)
{
    const WriteOutcome outcome = write_all_documents();
    if (!outcome.ok)
        return false;
    if (outcome.written > 0)
        return true;
    return save_as(save_as_kind);
}

bool Workspace::save_as(const QString& kind)
{
    const QString chosen = dialogs_ ? dialogs_->choose_save_path(kind, path(kind)) : QString();
    if (chosen.isEmpty())
        return false;
    set_document_path(kind, normalize_path(chosen));
    // The file dialog asked before a file of that name is replaced.
    set_document_stamp(kind, file_stamp(path(kind)));
    // Writing nothing ends here: a save-as never leads to a second dialog.
    const WriteOutcome outcome = write_all_documents();
    return outcome.ok && outcome.written > 0;
}

// --- commits ----------------------------------------------------------------------------------

bool Workspace::commit_storyboard(WriteTiming timing)
{
    record_snapshot(KIND_STORYBOARD);
    // The snapshot just taken is the storyboard as it is: its text is the file's.
    const WriteOutcome outcome = write_all_documents(history(KIND_STORYBOARD).current(), timing);
    if (!outcome.ok)
        return false;
    return outcome.written > 0 || save_as(KIND_STORYBOARD);
}

bool Workspace::commit_scene(int row, const QString& field)
{
    // Edits of one field of one scene (or set-up) merge as a shot's do.
    const Clock::time_point t = now();
    if (!field.isEmpty() && row >= 0 && goes_on_step(KIND_SCENE, row, field, t)) {
        scene_history_.amend(data(KIND_SCENE).get());
        scene_history_.set_current_keys(record_keys(KIND_SCENE));
        emit history_changed();
        note_step(KIND_SCENE, row, field, t, true);
    } else {
        record_snapshot(KIND_SCENE);
        if (!field.isEmpty() && row >= 0)
            note_step(KIND_SCENE, row, field, t, false);
    }
    if (path(KIND_SCENE).isEmpty() || !data(KIND_SCENE))
        return true;
    try {
        take_in_results(KIND_SCENE);
        const BeforeSave check = check_file_before_save(KIND_SCENE);
        if (check == BeforeSave::Cancelled || check == BeforeSave::Asking) {
            if (check == BeforeSave::Cancelled)
                emit save_cancelled();
            return false;
        }
        // The file read again holds the document, unless results landed again in it.
        if (check == BeforeSave::Write || !is_written(KIND_SCENE))
            write_document_now(KIND_SCENE, std::nullopt);
    } catch (const std::exception& e) {
        show_error(QStringLiteral("保存场景文件失败: %1").arg(error_text(e)));
        return false;
    }
    emit file_state_changed();
    return true;
}

bool Workspace::commit_field_edit(int row, const QString& field)
{
    SnapshotHistory& h = storyboard_history_;
    const Clock::time_point t = now();
    const bool goes_on = goes_on_step(KIND_STORYBOARD, row, field, t);
    // Only the edited record's text is taken again when the history's
    // current state is the rest of the document.
    const std::optional<std::pair<int, int>> rows =
        storyboard_snapshot_current_ ? std::optional<std::pair<int, int>>({row, row}) : std::nullopt;
    if (goes_on) {
        h.amend(data(KIND_STORYBOARD).get(), rows);
        h.set_current_keys(record_keys(KIND_STORYBOARD));
        emit history_changed();
    } else {
        close_undo_step();
        h.push(data(KIND_STORYBOARD).get(), rows);
        h.set_current_keys(record_keys(KIND_STORYBOARD));
        emit history_changed();
        write_journal(KIND_STORYBOARD);
    }
    storyboard_snapshot_current_ = true;
    note_step(KIND_STORYBOARD, row, field, t, goes_on);
    const WriteOutcome outcome = write_all_documents(h.current(), WriteTiming::Background);
    if (!outcome.ok)
        return false;
    return outcome.written > 0 || save_as(KIND_STORYBOARD);
}

void Workspace::begin_commit(const QString& kind, int first, int last, const QString& field)
{
    document(kind);  // an unknown kind throws
    note_unwritten(kind);
    // A list a view changed without saying how: its records are found again by content.
    if (const std::shared_ptr<const RecordKeys> keys = held_keys(kind); keys && !keys->fits(records(kind))) {
        get_logger("main_window")->warn("[workspace] {} 的记录数与其键不符，按内容重新对应", kind.toStdString());
        renew_keys(kind);
    }
    if (first >= 0 && kind == KIND_STORYBOARD && !field.isEmpty() && !names_references(field))
        emit records_changed(kind, first, std::max(first, last));
    else if (first >= 0)
        announce_records_changed(kind, first, std::max(first, last));
    emit committed(kind);
}

bool Workspace::commit(const QString& kind, int first, int last, const QString& field)
{
    begin_commit(kind, first, last, field);
    if (kind == KIND_STORYBOARD) {
        if (!field.isEmpty() && first >= 0 && last <= first && data(kind))
            return commit_field_edit(first, field);
        return commit_storyboard(WriteTiming::Now);
    }
    // Shots name scenes, characters and props by name and picture: what
    // refers to what may have changed with any of their edits.
    const bool written = kind == KIND_SCENE ? commit_scene(last <= first ? first : -1, field) : save_all();
    rebuild_references();
    return written;
}

bool Workspace::commit_in_background(const QString& kind, int first, int last)
{
    if (kind != KIND_STORYBOARD || first < 0 || !data(kind))
        return commit(kind, first, last);
    begin_commit(kind, first, last);
    // Only those records' text is taken again when the history's current
    // state is the rest of the document.
    if (storyboard_snapshot_current_ && !shot_sources_) {
        close_undo_step();
        storyboard_history_.push(data(kind).get(), std::make_pair(first, std::max(first, last)));
        storyboard_history_.set_current_keys(record_keys(kind));
        emit history_changed();
        write_journal(kind);
    } else {
        record_snapshot(kind);
    }
    const WriteOutcome outcome = write_all_documents(storyboard_history_.current(), WriteTiming::Background);
    if (!outcome.ok)
        return false;
    return outcome.written > 0 || save_as(KIND_STORYBOARD);
}

bool Workspace::commit_shot_operation()
{
    note_unwritten(KIND_STORYBOARD);
    emit committed(KIND_STORYBOARD);
    return commit_storyboard(WriteTiming::Background);
}

// --- generation results --------------------------------------------------------------------------

bool Workspace::apply_generation_result(const QString& kind, const GenerationResultTarget& target,
                                        const QString& save_path, const ResultPart& part)
{
    // The file is compared with what the program wrote last.
    finish_pending_write();
    if (!receives_result(kind, target))
        return false;
    const ResultKeys keys = result_keys(kind, target);
    if (!mirror_result(kind, target, save_path, false, part))
        return false;
    emit committed(kind);
    adopt_worker_write(kind);
    const std::shared_ptr<Json> landed_in = data(kind);
    // The document has its file (receives_result): nothing here asks where
    // to save it, not even when the file was read again instead of written.
    write_all_documents();
    if (data(kind) != landed_in && !land_in_reread(kind, target, keys, save_path, part))
        return false;
    // The resource indexes know scenes, characters and props by their pictures.
    if (kind != KIND_STORYBOARD)
        rebuild_references();
    return true;
}

bool Workspace::land_generation_result(const QString& kind, const GenerationResultTarget& target,
                                       const QString& save_path, const ResultPart& part)
{
    if (kind != KIND_STORYBOARD)
        return apply_generation_result(kind, target, save_path, part);
    const bool snapshot_was_current = storyboard_snapshot_current_;
    if (!receives_result(kind, target))
        return false;
    const ResultKeys keys = result_keys(kind, target);
    if (!mirror_result(kind, target, save_path, false, part))
        return false;
    emit committed(kind);
    // The result went into every undo state holding its record: a current
    // state that was the document before is the document still, and the
    // writer's thread makes the file's text from it, as after a shot
    // operation. Otherwise the document is written now, as any result is.
    const Snapshot* now = history(kind).current();
    const Json* list = records(kind);
    if (snapshot_was_current && now && list && now->records().size() == list->size() && target.index >= 0 &&
        static_cast<size_t>(target.index) < list->size() &&
        now->records()[static_cast<size_t>(target.index)].text() ==
            dump_line_form((*list)[static_cast<size_t>(target.index)]))
        storyboard_snapshot_current_ = true;
    const std::shared_ptr<Json> landed_in = data(kind);
    write_all_documents(current_snapshot(kind), WriteTiming::Background);
    return data(kind) == landed_in || land_in_reread(kind, target, keys, save_path, part);
}

Workspace::ResultKeys Workspace::result_keys(const QString& kind, const GenerationResultTarget& target) const
{
    const std::shared_ptr<const RecordKeys> keys = record_keys(kind);
    if (!keys)
        return {};
    const int camera = kind == KIND_SCENE ? target.camera_index : -1;
    return {keys->at(target.index), camera >= 0 ? keys->setup_at(target.index, camera) : 0, camera >= 0};
}

bool Workspace::land_in_reread(const QString& kind, const GenerationResultTarget& target, const ResultKeys& keys,
                               const QString& save_path, const ResultPart& part)
{
    // The save found the file changed by another program and read it again
    // (重新加载): the document that held the result is gone. The result goes
    // into the document as it now is, on the record that continues its own
    // (the reading carried the keys over), as a result landing after the
    // reload would; a record none continues receives nothing. Its write may
    // find the file changed once more and read it again: the result lands in
    // that reading too, for as many changes as come. A file rewritten under
    // every write is not chased for ever: the result stays in the document,
    // and is_written says the file does not hold it.
    constexpr int MAX_REREADS = 20;
    for (int reread = 1;; ++reread) {
        const auto [row, setup] = place_of(kind, keys.record, keys.setup);
        if (row < 0 || (keys.in_setup && setup < 0) || !receives_result(kind, target))
            return false;
        GenerationResultTarget again = target;
        again.index = row;
        again.camera_index = keys.in_setup ? setup : target.camera_index;
        if (!mirror_result(kind, again, save_path, false, part))
            return false;
        emit committed(kind);
        if (reread > MAX_REREADS)
            return true;
        const std::shared_ptr<Json> landed_in = data(kind);
        write_all_documents();
        if (data(kind) == landed_in)
            return true;
    }
}

bool Workspace::receives_result(const QString& kind, const GenerationResultTarget& target) const
{
    if (!DOCUMENT_KINDS().contains(kind) || !data(kind) || target.field.isEmpty())
        return false;
    // The result belongs to the file the task names: another file of the
    // same kind open now does not receive it.
    const QString key = task_path_key(target.json_path);
    return !key.isEmpty() && task_path_key(path(kind)) == key;
}

bool Workspace::mirror_result(const QString& kind, const GenerationResultTarget& target, const QString& save_path,
                              bool only_if_new, const ResultPart& part)
{
    // The record, its part, or its camera set-up at `camera` (-1: none), that receives the path.
    const auto receiver = [&part](Json& record, int camera) -> Json* {
        if (part)
            return part(record);
        if (camera < 0)
            return &record;
        Json* setups = json_list_for_edit(record, "camera_setups");
        return setups && camera < static_cast<int>(setups->size()) ? &(*setups)[static_cast<size_t>(camera)] : nullptr;
    };
    const int camera = kind == KIND_SCENE ? target.camera_index : -1;
    Json* rec = record(kind, target.index);
    Json* field_owner = rec ? receiver(*rec, camera) : nullptr;
    if (!field_owner || !field_owner->is_object() || target.field.isEmpty())
        return false;
    const std::string field = target.field.toStdString();
    const std::string value = save_path.toStdString();
    if (only_if_new) {
        const Json* held = json_find(*field_owner, field.c_str());
        if (held && held->is_string() && held->get_ref<const std::string&>() == value)
            return false;
    }
    (*field_owner)[field] = value;

    // A paid result is not an edit: it goes into every state of the undo
    // history that holds its record, so no undo or redo takes it away and
    // no edit after an undo loses it. The history is only followed when its
    // current state has the document's shape. The character and prop pages,
    // which keep histories of their own, hear of it (result_landed) and do
    // the same.
    if (kind == KIND_STORYBOARD)
        storyboard_changed_outside_history();
    note_unwritten(kind);
    // By the record's key where the states know theirs: its place there,
    // whatever records were inserted, removed or moved around it.
    const std::shared_ptr<const RecordKeys> keys = record_keys(kind);
    const RecordKey key = keys ? keys->at(target.index) : 0;
    const RecordKey setup = keys && camera >= 0 ? keys->setup_at(target.index, camera) : 0;
    if (kind == KIND_STORYBOARD || kind == KIND_SCENE) {
        SnapshotHistory& h = history(kind);
        const Snapshot* now = h.current();
        // The path into a state's record (its set-up at `at`).
        const auto put = [&](Json& r, int at) {
            Json* owner = receiver(r, at);
            if (!owner || !owner->is_object())
                return false;
            (*owner)[field] = value;
            return true;
        };
        const bool by_key = key && (camera < 0 || setup) && h.patch_keyed(key, setup, put) >= 0;
        if (!by_key && now && static_cast<int>(now->records().size()) == record_count(kind))
            h.patch_record(target.index, [&](Json& r) { return put(r, camera); });
    }
    if (key && (camera < 0 || setup)) {
        unwritten_results_[kind].push_back({key, setup, camera >= 0, target.field, save_path, part});
        emit result_landed(kind, key, setup, target.field, save_path);
    }
    announce_records_changed(kind, target.index, target.index);
    return true;
}

bool Workspace::take_in_results(const QString& kind)
{
    const QString file = path(kind);
    if (file.isEmpty() || !data(kind))
        return false;
    own_writes::Taken taken = own_writes::take_results(file);
    results_taken_[kind] = taken.newest;
    bool changed = false;
    for (const own_writes::WrittenResult& result : taken.results) {
        const std::optional<own_writes::ResultPlace> place =
            result.locate && data(kind) ? result.locate(*data(kind), record_keys(kind).get()) : std::nullopt;
        if (place)
            changed |=
                mirror_result(kind, {file, place->index, place->camera_index, place->field}, result.save_path, true);
    }
    if (changed && kind != KIND_STORYBOARD)
        rebuild_references();
    return changed;
}

void Workspace::adopt_worker_write(const QString& kind)
{
    // Anything else on disk than exactly the open document still asks.
    const OpenDocument& open = document(kind);
    if (!open.data || !changed_on_disk(document_stamp(kind), open.path))
        return;
    try {
        const FileStamp stamp = file_stamp(open.path);
        if (read_json_utf8(open.path) == document_file_value(*open.data, open.is_list_format, kind))
            set_document_stamp(kind, stamp);
    } catch (const std::exception&) {
        // Unreadable now: the save's own check asks the user.
    }
}

}  // namespace cq
