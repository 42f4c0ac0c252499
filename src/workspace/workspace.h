// The open project and its four documents, free of widgets, and what changed
// in them. The window owns one Workspace; the views read the documents
// through it and learn of every change from its signals, so a view updates
// the rows that changed instead of rebuilding itself:
//  - document_replaced(kind): a load, a close, an undo or redo, a reload
//    after a tool; every position taken from the old document is void;
//  - records_inserted / records_removed / records_moved: the structure of a
//    document's list changed (shot operations, drag reorder);
//  - records_changed(kind, first, last): records edited in place (a field,
//    a generated media path);
//  - records_renumbered(kind, first, last): a shot operation gave records
//    new ids and changed nothing else in them;
//  - references_changed: the reference maps (which shots use which
//    resource) or the resource indexes were rebuilt.
// Each document keeps the path and the container form it was read in; the
// storyboard and the scene document each have a 50-step undo history.
//
// The Workspace also owns every commit: a view edits a record in place (or
// asks for a structural change) and calls commit(); the Workspace announces
// the records, takes the undo snapshot, writes the files (a shot operation's
// storyboard on a writer thread of its own), keeps the journal and says so
// (saved, history_changed, file_state_changed). What a commit must ask the
// user (a file another program changed, a save-as) or tell them (a failed
// write) goes through the CommitDialogs the window installs.
#pragma once

#include "data/json_values.h"
#include "data/reference_tracker.h"
#include "workspace/document_writer.h"
#include "workspace/documents.h"
#include "workspace/record_keys.h"
#include "workspace/resource_indexes.h"
#include "workspace/undo_history.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace cq {

// Where a finished generation result goes in its document: the data file
// the task names, the record's position (a shot, a scene or a resource item;
// with `camera_index` 0 or more, that set-up of the scene) and the record key
// that receives the file's path.
struct GenerationResultTarget {
    QString json_path;
    int index = -1;
    int camera_index = -1;
    QString field;
};

// What a commit asks of the user and tells them: the window's boxes. Without
// one, a file changed by another program is not overwritten, a document
// without a file is not written and failures are only logged.
class CommitDialogs {
public:
    enum class ChangedFile { Reload, Overwrite, Cancel };
    virtual ~CommitDialogs() = default;
    // The document's file was changed by another program since it was read.
    virtual ChangedFile file_changed_elsewhere(const QString& path) = 0;
    // A write or a reload failed: `text` is the whole message.
    virtual void show_error(const QString& text) = 0;
    // Where a document that has no file yet goes; "" when the user cancels.
    virtual QString choose_save_path(const QString& kind, const QString& current_path) = 0;
};

// One open document: its file, its content (always an object holding the
// kind's list) and the form of the file.
struct OpenDocument {
    QString path;
    std::shared_ptr<Json> data;
    bool is_list_format = false;  // the file held a bare array
};

class Workspace : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_HISTORY = 50;

    explicit Workspace(QObject* parent = nullptr);
    ~Workspace() override;

    // --- the project ----------------------------------------------------------
    const QString& project_path() const { return project_path_; }
    const std::shared_ptr<Json>& project() const { return project_; }
    void set_project(const QString& path, std::shared_ptr<Json> project);
    void clear_project();
    // What a task records as `project_path` and the call journal as its
    // project: the project file, else the first open data file, else "".
    QString project_context() const;
    // The project file and the open documents' files, in that order.
    QStringList project_files() const;
    // True when the task's data file (`json_path`, else its params') is one
    // of the open documents' files.
    bool is_task_for_current_project(const Json& task) const;

    // --- documents ------------------------------------------------------------
    // An unknown kind throws ValueError.
    const OpenDocument& document(const QString& kind) const;
    const std::shared_ptr<Json>& data(const QString& kind) const { return document(kind).data; }
    const QString& path(const QString& kind) const { return document(kind).path; }
    bool is_list_format(const QString& kind) const { return document(kind).is_list_format; }
    // True while `document` is the open document of `kind`.
    bool is_open(const QString& kind, const std::shared_ptr<Json>& document) const;
    // The record list of a kind, or nullptr when none is open (or it has no list).
    Json* records(const QString& kind);
    const Json* records(const QString& kind) const;
    int record_count(const QString& kind) const;
    // The open document of `kind` while its file is `path` (compared as task
    // paths), else nullptr: what a job for that file finds its record in.
    std::shared_ptr<Json> data_of(const QString& kind, const QString& path) const;
    // That document (the object holding its list) with the keys of its
    // records, for a look on the GUI thread; else nothing.
    KeyedRecords keyed_of(const QString& kind, const QString& path) const;
    // The record at `index`, or nullptr outside the list.
    Json* record(const QString& kind, int index);

    // A document read from a file (or none): replaces the kind's document.
    // `stamp`: the file as it was read (unknown when not given).
    void set_document(const QString& kind, OpenDocument document, const FileStamp& stamp = FileStamp());
    void clear_document(const QString& kind);
    // A new content for the open file (an undo or redo step).
    // `keys`: the keys its records had (an undo state's); without them (or
    // when they do not fit) the records get new keys and what follows them
    // finds them again by content. A rewrite of the content the document
    // holds is notify_records_rewritten.
    void set_document_data(const QString& kind, std::shared_ptr<Json> data,
                           std::shared_ptr<const RecordKeys> keys = nullptr);
    // Save-as: the document keeps its content under a new path.
    void set_document_path(const QString& kind, const QString& path);
    // The file was read or written by the program: it is the one the document holds.
    void set_document_stamp(const QString& kind, const FileStamp& stamp);
    // The document's file as the program last read or wrote it.
    FileStamp document_stamp(const QString& kind) const;
    // The bytes the program last read from or wrote to the document's file
    // (a new document, path or stamp forgets them: set them after the stamp);
    // the task worker's write-back knows them too (own_writes::known_text).
    void set_file_text(const QString& kind, std::shared_ptr<const std::string> text);
    std::shared_ptr<const std::string> file_text(const QString& kind) const;
    // file_still_holds for the document's file.
    bool file_holds(const QString& kind, const std::string& text) const;

    // --- record keys (see record_keys.h) ------------------------------------------
    // The keys of the records of `kind` as the document holds them now;
    // null without a document, and while its list does not fit them (a view
    // changed it without saying how; the next commit makes new ones).
    std::shared_ptr<const RecordKeys> record_keys(const QString& kind) const;
    // The open document of `kind` (the object holding its list) with the
    // keys of its records, for a look on the GUI thread.
    KeyedRecords keyed(const QString& kind) const;
    // A view rearranged the list of `kind` in place, before its commit:
    // `source[i]` is the position before of the record now at i, -1 for a
    // new one (see RecordKeys::rearranged). Nothing is announced.
    void note_rearranged(const QString& kind, const std::vector<int>& source);
    // The same for the camera set-ups of the scene at `scene`.
    void note_setups_rearranged(int scene, const std::vector<int>& source);
    // A view put the records of `kind` back as they were when `keys` were
    // theirs (the character and prop pages' own undo).
    void restore_record_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys);
    // Where the record `key` (with `setup`, that set-up of it) stands in the
    // open document of `kind`: {record, set-up or -1}; {-1, -1} once it is
    // gone, and while the list does not fit its keys (a view changed it
    // without saying how): then which record it is cannot be told.
    std::pair<int, int> place_of(const QString& kind, RecordKey key, RecordKey setup = 0) const;
    // The one who follows the records through the documents (the jobs made
    // for them); not owned, nullptr for none.
    void set_record_follower(RecordFollower* follower);
    RecordFollower* record_follower() const { return follower_; }
    // What follows the records of the documents whose file has the task
    // path key `key` (task_path_key) is brought in step with that file: now,
    // when the file holds the document as it stands, else with its next write.
    void sync_followers(const QString& key);

    // --- undo histories (storyboard and scene; another kind throws) -----------
    SnapshotHistory& history(const QString& kind);
    const SnapshotHistory& history(const QString& kind) const;
    // The current undo snapshot of `kind` while it is the document as it
    // stands (its texts are shared with the history and never change); else
    // nullptr. Only the storyboard's is known to be so.
    const Snapshot* current_snapshot(const QString& kind) const;
    // Writes the histories' journal files in the background.
    JournalWriter& journal() { return journal_; }

    // --- the shot list ----------------------------------------------------------
    // Each renumbers the ids and announces the rows it touched; nothing
    // without an open storyboard. See storyboard_ops.h for the rules.
    // `key`: the key the shot had when it was cut (insert_shot puts a cut
    // shot back), taken again unless a shot of the list holds it.
    int insert_shot(int current, Json shot, RecordKey key = 0);
    int remove_shot(int position);
    int move_shot(int position, int step);
    // The shots in a new order (a drag reorder): `order[i]` is the old
    // position of the shot that goes to row i. Renumbers; announced as moves.
    bool reorder_shots(const std::vector<int>& order);

    // --- changes made by the views ---------------------------------------------
    // Records edited in place, announced without a commit (a redraw, say a
    // job queued for them). For the storyboard the references of those shots
    // are found again.
    void notify_records_changed(const QString& kind, int first, int last);
    // The document's record list was rewritten or changed wholesale (a
    // tool's or a spreadsheet's new list, the user's own text of the file, a
    // tool walking over the records in place); `before` is the list as it
    // stood before. A record that continues one of `before` (rewritten_source
    // in record_pairing.h: the one it most resembles, wherever it moved)
    // keeps that one's key, so the jobs made for it stay with it; what
    // followed a record none continues is named. Views bind to the document
    // again.
    void notify_records_rewritten(const QString& kind, const Json& before);
    // The same with the pairing already made (rewritten_source of `before`
    // and the list now), so a road that carried media by it pairs once.
    void notify_records_rewritten(const QString& kind, const Json& before, const std::vector<int>& source);
    // Records added to or removed from a list by a view (a scene, a set-up
    // or a resource appended, a scene deleted); the commit follows.
    void notify_records_inserted(const QString& kind, int first, int count);
    void notify_records_removed(const QString& kind, int first, int count);

    // --- commits ------------------------------------------------------------------
    void set_commit_dialogs(CommitDialogs* dialogs) { dialogs_ = dialogs; }
    // Records first..last of `kind` were edited in place (first -1: the
    // document's structure changed and has been announced): announces them,
    // then the storyboard commit (an undo snapshot, then every open document
    // and the project file written), the scene commit (a scene snapshot, then
    // the scene file) or the character and prop commit (every document
    // written, the reference indexes rebuilt; those pages keep their own
    // undo). False when a write failed or was cancelled (the user was told).
    //
    // `field`: the one field of the one record first (= last) that the edit
    // changed, as a text box commits at each keystroke. Consecutive edits of
    // the same field of the same storyboard or scene record are one undo step
    // until close_undo_step() or a pause of MERGE_PAUSE. For the storyboard,
    // only that record's text is taken again for the snapshot, and the file
    // is written on the writer thread (the window does not wait for it; it is
    // written within moments, the newest text last).
    bool commit(const QString& kind, int first = -1, int last = -1, const QString& field = QString());
    // As commit for the records first..last of `kind` edited in place (one
    // undo step), with the storyboard's file written on the writer thread,
    // as a field edit's is: the window does not wait for the disk (a batch's
    // prompts at its end).
    bool commit_in_background(const QString& kind, int first, int last);
    // Ends the undo step that edits of one field are merged into (the field
    // lost the focus): the next edit starts a new step.
    void close_undo_step();
    static constexpr std::chrono::milliseconds MERGE_PAUSE{1000};
    // The commit of a shot operation (insert, remove, move, reorder, already
    // announced): the storyboard's file is formatted and written on the
    // writer thread while the views catch up, and collected when the writer
    // goes idle; the window never waits for the disk.
    bool commit_shot_operation();
    void finish_pending_write();
    // Every write asked for is made before this returns: the journal file of
    // the undo step still open, the storyboard's background write (one that
    // was refused for a result the task worker wrote meanwhile is made again
    // now, the result taken in), the journal files and what the follower
    // owes for those writes. A failure is shown as any failed save. For the
    // way out, whatever road it takes.
    void finish_writes();
    // Every open document that has a file, and the project file, written
    // without a snapshot; false after a failure or a cancel.
    bool write_documents();
    // As write_documents; with nothing to write, the document of `save_as_kind` is offered a
    // save-as. False after a failure.
    bool save_all(const QString& save_as_kind = KIND_STORYBOARD);
    // The document of `kind` under a new path (the user's choice), then every
    // document written; true when something was written.
    bool save_as(const QString& kind);
    // The user saves: a change of another program that they chose not to
    // overwrite (取消) is asked about again. Until then, or until the other
    // program changes the file once more, the saves that follow edits,
    // results and undo leave that file as it is without asking.
    void ask_again_about_declined_changes() { declined_changes_.clear(); }
    // A finished generation's file path written into its record in the open
    // document of `kind` (which the caller computed from the task) as a
    // change of its own: it goes into every undo state holding the record, so
    // no undo or redo takes the paid result away. False when the document is
    // not open or the record is gone. A save that finds the file changed by
    // another program and reads it again (重新加载) is followed by the result:
    // it lands in the document as read, on the record that continues its
    // own (false when none does), and that is written, however many times
    // the file changed meanwhile. is_written tells whether the result
    // reached the file.
    // `part`, when given, finds the part of the record that receives the path
    // (a dialogue line of a shot) in the record as it stands and in each undo
    // state's copy of it; nullptr: none there (false when none in the record).
    using ResultPart = std::function<Json*(Json& record)>;
    bool apply_generation_result(const QString& kind, const GenerationResultTarget& target, const QString& save_path,
                                 const ResultPart& part = {});
    // As apply_generation_result for results that land one after another (a
    // batch's lines): the storyboard is written on the writer's thread, as
    // after a shot operation, and a write still under way is not waited for
    // (the next one queues behind it); the result is in the document and
    // every undo state holding its record before this returns. Other kinds
    // as apply_generation_result.
    bool land_generation_result(const QString& kind, const GenerationResultTarget& target, const QString& save_path,
                                const ResultPart& part = {});
    // The file was written by someone outside the program's record of its own
    // writes (see own_writes.h) and now holds exactly the open document: the
    // next save must not ask whether to overwrite it.
    void adopt_worker_write(const QString& kind);
    // The results the task worker wrote into the file of the open document of
    // `kind` that the window has not heard of yet, taken into the document as
    // apply_generation_result does, without a save. Every write of a
    // document does this first, so no write goes over a result on disk.
    // True when a record changed.
    bool take_in_results(const QString& kind);
    // True when the document's file was changed since the program last read
    // or wrote it, and not by the program's own writes.
    bool changed_elsewhere(const QString& kind) const;
    // The document's file holds it as it stands: no edit or result of it
    // waits for a write (one that failed or was cancelled), none is under way.
    bool is_written(const QString& kind) const;
    // Before a road sends from the document of `kind` (a batch, a claim) or
    // mirrors a result the task worker placed in its file: where another
    // program changed the file since the program last read or wrote it, the
    // document is read again, so nothing is sent from a list the file no
    // longer holds. Quietly while the document holds nothing unwritten (a
    // step of the histories, as a tool's result; the records keep the keys,
    // and the jobs the records, of those they continue); else, with
    // `may_ask`, the user chooses as at a save (重新加载 / 覆盖 / 取消).
    // Nothing but a look at the file's stamp when nothing wrote it.
    enum class CatchUp {
        Current,    // the file holds the document (or the user had it overwritten)
        ReadAgain,  // the document was read again: what was taken from it before is void
        Behind,     // the file holds a change the document lacks (cancelled, unreadable, or not asked)
    };
    CatchUp catch_up_with_file(const QString& kind, bool may_ask = true);

    // --- loading -------------------------------------------------------------------
    // Reads a data file into the document of `kind` (views follow
    // document_replaced). Throws when the file cannot be read; the document is
    // then unchanged. Touches neither the histories nor the settings.
    void load_document(const QString& kind, const QString& file_path);
    // A document already read from its file.
    void adopt_document(const QString& kind, const QString& file_path, LoadedDocument loaded);
    // Reads the open documents of these kinds again from their files, with
    // fresh histories and references; false (after saying why) when one
    // cannot be read. With `tool_result` (a tool wrote those files), what was
    // read is a step of the histories instead (record_tool_result). The
    // edits not written are given up; the generation results that landed in
    // a document since its file last held it are not: each lands again in
    // what was read, on the record that continues its own (a record none
    // continues receives nothing, and the log says so), and a save that
    // read the file (重新加载) writes them.
    bool reread_documents(const QStringList& kinds, bool tool_result = false);

    // --- undo of the storyboard and the scene document ---------------------------------
    // The document as it is now, as the newest undo state (and its journal file).
    void record_snapshot(const QString& kind);
    // A tool changed the open document of `kind` outside the views' edits (in
    // place, or by writing its file, which was read again): for the
    // storyboard and the scene document its result becomes an undo step of
    // its own, so an undo takes it back, a redo brings it back and no undo of
    // an edit drops it; nothing when the history's current state is the
    // document already. The character and prop pages keep their own
    // histories, which start again at a tool's result (document_replaced).
    void record_tool_result(const QString& kind);
    // The members `keys` of the open document of `kind` (beside its records),
    // as they are now, go into every undo state of the storyboard or the
    // scene document, so no undo or redo takes them back: what the project
    // mirrors into the document (项目信息's era and rules) stays as the
    // project file has it.
    void carry_into_history(const QString& kind, const QStringList& keys);
    // Both histories emptied; with `record_open`, the open documents become
    // their first states, so the first edit after a load can be undone.
    void reset_histories(bool record_open);
    // One step back or forward; the restored document replaces the open one
    // and is written. False when there was no step to take.
    bool step_history(const QString& kind, bool back);

    // --- references -----------------------------------------------------------
    const ReferenceMap& references() const { return references_; }
    const ResourceIndexes& indexes() const { return indexes_; }
    // `ReferenceSource` answers over the indexes (see resource_indexes.h).
    Json resolve_role_source(const Json& role_ref) const;
    Json resolve_prop_source(const Json& prop_ref) const;
    Json resolve_scene_source(const QString& scene_name, const QString& scene_image_path = QString()) const;
    // The resource documents changed: the indexes and the reference maps are
    // rebuilt.
    void rebuild_references();
    // The storyboard's structure or the scene document changed: the
    // reference maps are scanned again (the indexes stay).
    void rescan_references();
    void clear_references();

signals:
    void project_changed();
    void document_replaced(const QString& kind);
    void document_path_changed(const QString& kind);
    void records_inserted(const QString& kind, int first, int count);
    void records_removed(const QString& kind, int first, int count);
    // The record at `from` now sits at `to` (the others between shift by one).
    void records_moved(const QString& kind, int from, int to);
    void records_changed(const QString& kind, int first, int last);
    // A generation result landed in the record `key` of `kind` (with `setup`,
    // that camera set-up of it; 0 for the record itself): `field` holds
    // `value` now, in the document and in every state of the workspace's own
    // histories that holds the record. Said before the record's
    // records_changed, so a page that keeps a history of its own carries the
    // result into its states first and never takes it for an edit.
    void result_landed(const QString& kind, cq::RecordKey key, cq::RecordKey setup, const QString& field,
                       const QString& value);
    // Only the ids (`storyboard`) of records first..last changed.
    void records_renumbered(const QString& kind, int first, int last);
    void references_changed();
    // A commit of `kind` started (after its records were announced).
    void committed(const QString& kind);
    // Files were written by a commit or a save ("已保存").
    void saved();
    // The user cancelled a save that would have overwritten another program's change.
    void save_cancelled();
    // An undo history took or lost a state.
    void history_changed();
    // A document's file was read or written (its modification time changed).
    void file_state_changed();

private:
    struct WriteOutcome {
        bool ok = true;
        int written = 0;  // documents written
    };
    // Asking: the question about another program's change is up already (the
    // save started from its loop); the files are left to its answer.
    enum class BeforeSave { Write, Reloaded, Cancelled, Asking };
    // Now: every file written before the commit returns. Background: the
    // storyboard's file on the writer thread while the caller goes on,
    // collected when the writer goes idle; a write asked for meanwhile waits
    // behind it.
    enum class WriteTiming { Now, Background };
    // Writes every open document in its form, then the project file.
    // `storyboard_snapshot`: a snapshot just taken of the storyboard as it is,
    // whose text is written instead of serialising the document again.
    WriteOutcome write_all_documents(const Snapshot* storyboard_snapshot = nullptr,
                                     WriteTiming timing = WriteTiming::Now);
    bool commit_storyboard(WriteTiming timing);
    // What every commit does first: the records first..last announced (see commit).
    void begin_commit(const QString& kind, int first, int last, const QString& field = QString());
    bool commit_field_edit(int row, const QString& field);
    // The records changed are announced (a commit's own announcement).
    void announce_records_changed(const QString& kind, int first, int last);
    // The storyboard changed in a way its undo history has not seen: the
    // next field edit takes a whole snapshot.
    void storyboard_changed_outside_history();
    // A shot operation on a document its history's current snapshot holds:
    // `new_position[i]` is where the shot that was at i went (-1: removed).
    void note_shot_sources(bool from_snapshot, const std::vector<int>& new_position);
    bool commit_scene(int row = -1, const QString& field = QString());
    // The open undo step of `kind` goes on with this edit (see commit).
    bool goes_on_step(const QString& kind, int row, const QString& field, Clock::time_point t) const;
    // The edit went into the step (a new one unless `merged`); the pause starts again.
    void note_step(const QString& kind, int row, const QString& field, Clock::time_point t, bool merged);
    void finish_storyboard_write(WriteOutcome* outcome);
    BeforeSave check_file_before_save(const QString& kind);
    // Writes the open document of `kind` (`text`, else its text made now)
    // unless its file holds it already; a result the task worker writes
    // meanwhile is taken in and the text made again. Throws OsError.
    void write_document_now(const QString& kind, std::optional<std::string> text);
    // The open document of `kind` is the one a result for `target` belongs to.
    bool receives_result(const QString& kind, const GenerationResultTarget& target) const;
    // Who receives a result for `target`: its record's key, and the key of
    // its camera set-up when it goes to one (0 where the keys are not known).
    struct ResultKeys {
        RecordKey record = 0;
        RecordKey setup = 0;
        bool in_setup = false;
    };
    ResultKeys result_keys(const QString& kind, const GenerationResultTarget& target) const;
    // A generation result in a document whose file does not hold it yet,
    // known by its record's key, so a reading of the file can take it again.
    struct UnwrittenResult {
        RecordKey record = 0;
        RecordKey setup = 0;
        bool in_setup = false;
        QString field;
        QString value;
        ResultPart part;
    };
    // The results of `kind` land in the document as read (reread_documents).
    void land_again(const QString& kind, const std::vector<UnwrittenResult>& results);
    // A result whose document a save read again from its changed file
    // lands in the new document, found by `keys`, and is written, again
    // after each write that reads the file once more; false when no record
    // there continues its own.
    bool land_in_reread(const QString& kind, const GenerationResultTarget& target, const ResultKeys& keys,
                        const QString& save_path, const ResultPart& part);
    // The result's path written into its record, or its `part` (and every undo
    // state holding it) and announced; false when the record is gone, or with
    // `only_if_new` when it holds that path already.
    bool mirror_result(const QString& kind, const GenerationResultTarget& target, const QString& save_path,
                       bool only_if_new = false, const ResultPart& part = {});
    void write_journal(const QString& kind);
    // Reads the documents of `kinds` again as reread_documents does; the
    // failure's text, nothing when they were read.
    std::optional<QString> read_again(const QStringList& kinds, bool tool_result);
    void show_error(const QString& text);
    OpenDocument& slot(const QString& kind);
    // Announces the shots whose id changed by a renumbering, comparing with
    // the ids before (`before[i]` is the id the shot now at row i had, or
    // nothing for a new shot).
    void announce_renumbered(const std::vector<std::optional<std::string>>& before);
    std::vector<std::string> shot_ids() const;
    // The records of `kind` get new keys, and the follower hears that they
    // came from outside the views' edits.
    void renew_keys(const QString& kind);
    // The records of `kind`, read again from the file that held `before`
    // (whose keys are `keys`), take the keys of the records they continue.
    // False when the keys could not be carried (the caller renews them).
    bool carry_keys_over(const QString& kind, const RecordKeys& keys, const Json& before);
    // The keys of `list` after a rewrite of `before` (with `keys`) paired by `source`.
    static std::shared_ptr<const RecordKeys> keys_after_rewrite(const RecordKeys& keys, const Json& before,
                                                                const Json& list, const std::vector<int>& source);
    // The follower hears the records of `kind` came from outside the views'
    // edits, and finds its jobs' records again by content; the keys held
    // before are retired.
    void records_came_anew(const QString& kind, const std::shared_ptr<const RecordKeys>& before);
    // The records of `kind` take `keys` back (an undo state's) as take_keys
    // does; keys that were retired bring the follower's jobs back to them.
    void take_back_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys);
    // The keys last given to the records of `kind`, whether the list still fits them or not.
    std::shared_ptr<const RecordKeys> held_keys(const QString& kind) const;
    void set_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys);
    // The records of `kind` keep `keys` when the list fits them (true), else
    // get new ones.
    bool take_keys(const QString& kind, std::shared_ptr<const RecordKeys> keys);
    // The keys of a list changed by the workspace's own shot operations.
    void rearrange_keys(const QString& kind, const std::vector<int>& source);
    // What the follower does once the document of `kind` as it stands is in
    // its file (run with the file's lock held); empty for nothing.
    std::function<void()> follow_write(const QString& kind);
    // The document of `kind` differs from its file until it is written.
    void note_unwritten(const QString& kind) { unwritten_.insert(kind); }
    // The file holds the document of `kind` as it stands.
    void note_written(const QString& kind);
    void run_sync(const QString& kind);
    // The shots were inserted, removed or moved: the reference maps follow
    // them (see follow_shot_references) instead of a scan of every shot.
    void follow_references(const std::vector<int>& new_position, const std::vector<int>& scan);

    QString project_path_;
    std::shared_ptr<Json> project_;
    std::map<QString, OpenDocument> documents_;
    std::map<QString, FileStamp> stamps_;
    std::map<QString, std::shared_ptr<const std::string>> file_texts_;
    // The newest of the task worker's results in each document's file that
    // the document holds (own_writes::newest_result when they were taken in).
    std::map<QString, std::uint64_t> results_taken_;
    SnapshotHistory storyboard_history_;
    SnapshotHistory scene_history_;
    JournalWriter journal_;             // after the histories: it waits for its files when the workspace goes
    DocumentWriter storyboard_writer_;  // after the documents: it is gone (and its write done) first
    CommitDialogs* dialogs_ = nullptr;
    // A question about another program's change is up: one at a time.
    bool asking_about_change_ = false;
    // Each file whose change by another program the user chose not to
    // overwrite, as the file was when they were asked.
    std::map<QString, FileStamp> declined_changes_;
    // The storyboard history's current snapshot is the document as it is,
    // so a field edit takes only its record's text again.
    bool storyboard_snapshot_current_ = false;
    // After an insert, removal or move of shots made on such a document: the
    // position each shot had in that snapshot (-1 for a new one), so the
    // next snapshot takes only the ids again.
    std::optional<std::vector<int>> shot_sources_;
    // The undo step that edits of one field go into.
    struct OpenStep {
        QString kind;  // "" for none
        int row = -1;
        QString field;
        Clock::time_point last{};
        int index = -1;  // the history's position and size when the step was last written
        int size = 0;
        bool journal_pending = false;  // merged edits since its journal file was written
    };
    OpenStep open_step_;
    QTimer* step_timer_ = nullptr;
    mutable QHash<QString, QString> path_keys_;  // task_path_key of the paths asked about
    std::map<QString, std::shared_ptr<const RecordKeys>> keys_;
    // Keys the follower was moved away from, by kind: an undo state that
    // brings them back has its jobs' records found again by content.
    std::map<QString, std::unordered_set<RecordKey>> retired_;
    RecordFollower* follower_ = nullptr;
    // Documents that differ from their files (an edit not written yet, a
    // write that failed or was cancelled), and those whose followers wait
    // for the next write to be brought in step.
    std::set<QString> unwritten_;
    std::set<QString> sync_wanted_;
    // The generation results in each document that its file does not hold yet.
    std::map<QString, std::vector<UnwrittenResult>> unwritten_results_;
    ReferenceMap references_;
    ResourceIndexes indexes_;
};

}  // namespace cq

namespace cq {

// What a tool or dialog was opened on: the project (its normalised path, ""
// for none) and the document objects it was handed. A result is taken only
// while that is still what is open: a project switch, a close, a reload or an
// undo replaces them, and the result would land in another project's data.
class OpenedFor {
public:
    OpenedFor() = default;
    static OpenedFor capture(const Workspace& workspace, const QStringList& kinds = {});

    const QString& project() const { return project_; }
    bool same_project(const Workspace& workspace) const;
    // The project and every captured document are still the open ones.
    bool still_open(const Workspace& workspace) const;
    // As still_open, for the captured documents of `kinds` only.
    bool still_open(const Workspace& workspace, const QStringList& kinds) const;

private:
    QString project_;
    std::vector<std::pair<QString, std::shared_ptr<Json>>> documents_;
};

}  // namespace cq
