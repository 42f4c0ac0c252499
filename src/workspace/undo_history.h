// Undo snapshots of a whole document, free of widgets.
//  - Snapshot: the document's one-line JSON text (", " between items, ": "
//    after keys, keys in document order; "null" for no document). It is held
//    in segments cut at the records of the document's list ("shots",
//    "scenes"), and a record whose text did not change since the previous
//    snapshot shares that snapshot's segment, so fifty snapshots of a large
//    storyboard cost little more than one. A record whose only change is its
//    id (a shot renumbered by an insert above it) shares the rest of its
//    text, held apart from the id, with the previous snapshot too;
//  - SnapshotHistory: the bounded stack of snapshots with a position that
//    always names the snapshot equal to the current document;
//  - the journal file of a snapshot ("{prefix}_{%Y%m%d_%H%M%S}.json" in the
//    folder 历史记录 beside the document), which nothing reads back, and the
//    pruning of that folder: every file a live history can reach stays, plus
//    a short trail of the newest others.
#pragma once

#include "data/app_paths.h"
#include "data/json_values.h"
#include "workspace/record_keys.h"

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cq {

// The one-line text of one record of a snapshot: a body shared between
// snapshots and, where the record has an id key, the id's value held apart
// (inserted at `id_at` of the body), so a renumbered record shares its body.
class RecordText {
public:
    RecordText() = default;
    explicit RecordText(std::shared_ptr<const std::string> body, size_t id_at = NO_ID, std::string id = {});

    size_t size() const { return body_ ? body_->size() + id_.size() : 0; }
    std::string text() const;
    void append_to(std::string& out) const;
    // The same segment: the body shared and the same id.
    bool operator==(const RecordText& other) const
    {
        return body_ == other.body_ && id_at_ == other.id_at_ && id_ == other.id_;
    }
    bool operator!=(const RecordText& other) const { return !(*this == other); }
    // The same text, shared or not.
    bool same_text(const RecordText& other) const;
    const std::shared_ptr<const std::string>& body() const { return body_; }
    size_t id_at() const { return id_at_; }
    const std::string& id() const { return id_; }

    static constexpr size_t NO_ID = static_cast<size_t>(-1);

private:
    std::shared_ptr<const std::string> body_;
    size_t id_at_ = NO_ID;
    std::string id_;  // the id's JSON text ("\"12-3\""); short texts live inside the string itself
};

class Snapshot {
public:
    // The text of `document`, cut at the records of `list_key`; a record
    // whose text equals the record at the same position of `previous`
    // shares its segment. With an `id_key`, a record whose text differs from
    // a record of `previous` at the same position or next to it only in the
    // value of its top-level `id_key` shares that record's body.
    static Snapshot take(const Json* document, const std::string& list_key, const Snapshot* previous = nullptr,
                         const std::string& id_key = {});
    // As take, for a document that differs from `previous` (taken of it
    // before) only in the records first..last: the others are not written
    // again but shared. Falls back to take when the list's length changed.
    static Snapshot take_rows(const Json* document, const std::string& list_key, const Snapshot& previous, int first,
                              int last, const std::string& id_key = {});
    // As take, for a document whose list was rearranged since `previous` was
    // taken of it and then renumbered, nothing else changed: `source[i]` is
    // the position in `previous` of the record now at i (-1 for a record new
    // to the list, whose text is taken). A moved record keeps the body it
    // had and takes its new id. Falls back to take when `source` does not
    // fit the list.
    static Snapshot take_moved(const Json* document, const std::string& list_key, const Snapshot& previous,
                               const std::vector<int>& source, const std::string& id_key);

    std::string text() const;
    size_t text_size() const;
    // A new document parsed from the text, sharing nothing with any other;
    // nullptr when the snapshot was taken of no document.
    std::shared_ptr<Json> restore() const;
    // The file form (`indent`) of the document the snapshot was taken of,
    // byte for byte what dump_file_form writes for it, made from the
    // snapshot's text instead of the document: the whole object, or with
    // `list_only` its list alone (a file that held a bare array). Nothing
    // when the snapshot cannot tell: no document, or `list_only` without a
    // non-empty list.
    std::optional<std::string> file_text(int indent, bool list_only) const;

    // The record segments, for sharing and for counting the memory held.
    const std::vector<RecordText>& records() const { return records_; }
    const std::string& head() const { return head_; }
    const std::string& tail() const { return tail_; }

    // The journal file written for this snapshot (empty when none).
    const QString& journal_file() const { return journal_file_; }
    void set_journal_file(const QString& path) { journal_file_ = path; }

    // The keys the document's records had (null when not known): a restored
    // state gives its records the keys they had, so whatever follows a
    // record (a job) finds it again after an undo or redo.
    const std::shared_ptr<const RecordKeys>& keys() const { return keys_; }

private:
    static Snapshot take_impl(const Json* document, const std::string& list_key, const Snapshot* previous,
                              const std::string& id_key, int first_row, int last_row,
                              const std::vector<int>* source = nullptr);

    // text = head + records joined by ", " + tail
    std::string head_;
    std::vector<RecordText> records_;
    std::string tail_;
    QString journal_file_;
    std::shared_ptr<const RecordKeys> keys_;

    friend class SnapshotHistory;
};

class SnapshotHistory {
public:
    // `id_key`: the key of a record's id, which renumbering changes (see Snapshot::take).
    SnapshotHistory(std::string list_key, int max_size, std::string id_key = {});

    // Takes a snapshot of `document` and pushes it: the redo tail is dropped,
    // the snapshot appended, the oldest dropped beyond the maximum, and the
    // position moves to the new last snapshot. Returns the new snapshot.
    // With `rows` (first, last), the document differs from the current
    // snapshot only in those records (see Snapshot::take_rows).
    const Snapshot& push(const Json* document, std::optional<std::pair<int, int>> rows = std::nullopt);
    // Replaces the current snapshot by one of `document` (a step that goes on:
    // an edit merged into the last one); its journal file is forgotten. As
    // push when there is none.
    const Snapshot& amend(const Json* document, std::optional<std::pair<int, int>> rows = std::nullopt);
    // As push, for a document whose list was rearranged and renumbered since
    // the current snapshot (see Snapshot::take_moved).
    const Snapshot& push_moved(const Json* document, const std::vector<int>& source);
    // One step back or forward; the snapshot now current, or nullptr (and no
    // move) when there is none to step to.
    const Snapshot* undo();
    const Snapshot* redo();
    bool can_undo() const { return index_ > 0; }
    bool can_redo() const { return index_ >= 0 && index_ < size() - 1; }
    // No snapshots, position -1.
    void clear();

    int index() const { return index_; }
    int size() const { return static_cast<int>(snapshots_.size()); }
    int max_size() const { return max_size_; }
    const Snapshot& at(int i) const { return snapshots_.at(static_cast<size_t>(i)); }
    const Snapshot* current() const { return index_ >= 0 ? &snapshots_[static_cast<size_t>(index_)] : nullptr; }
    // Bytes of text held in memory, each shared segment counted once.
    size_t held_bytes() const;
    // Records the journal file written for the current snapshot.
    void note_journal_file(const QString& path);
    // The keys of the records of the current snapshot (see Snapshot::keys).
    void set_current_keys(std::shared_ptr<const RecordKeys> keys);
    // The journal files of the snapshots the history still holds.
    QStringList journal_files() const;

    // Applies `edit` to the record at `index` of the current snapshot and to
    // that record in every other snapshot that holds it, so an undo or redo
    // never takes the change away again (a generated media path). The record
    // is followed from state to state: it keeps its position across an edit
    // in place, shifts with the records inserted or removed before it, and is
    // not in a state from before its insertion. Where its position cannot be
    // told (a reorder, a change of many records at once) the older or newer
    // states are left alone. An `edit` returning false leaves that state
    // alone. Returns the number of snapshots changed; the journal files stay
    // as written.
    int patch_record(int index, const std::function<bool(Json& record)>& edit);
    // As patch_record for the record whose key is `key` (and, with `setup`,
    // that camera set-up of it), in every state that holds it whatever its
    // position there; `edit` gets the set-up's position in that state (-1
    // without `setup`). Only when every state knows its keys: otherwise, and
    // for a record no state holds, nothing changes and -1 is returned.
    int patch_keyed(RecordKey key, RecordKey setup, const std::function<bool(Json& record, int setup)>& edit);

    // Applies `edit` to what every state holds around its records: its
    // document with the list emptied (`frame`), the records kept as they
    // are. So no undo or redo takes the change away (the project's era and
    // rules mirrored into the scene document). `edit` leaves the list alone
    // and returns false to leave that state as it was. Returns the number of
    // snapshots changed; the journal files stay as written.
    int patch_around_records(const std::function<bool(Json& frame)>& edit);

private:
    Snapshot take(const Json* document, std::optional<std::pair<int, int>> rows, const Snapshot* previous) const;
    // Applies `edit` to the record at `position[k]` of each state k (-1:
    // none), a segment shared by states with the same `sub[k]` once.
    int patch_at(const std::vector<int>& position, const std::vector<int>& sub,
                 const std::function<bool(Json& record, size_t state)>& edit);
    // The redo tail dropped, `snapshot` appended, the oldest dropped beyond the maximum.
    const Snapshot& append(Snapshot snapshot);

    std::string list_key_;
    std::string id_key_;
    int max_size_;
    std::vector<Snapshot> snapshots_;
    int index_ = -1;
};

// "{folder of document_path}/历史记录/{prefix}_{%Y%m%d_%H%M%S}.json" at time `t`.
QString snapshot_file_path(const QString& document_path, const QString& prefix, Clock::time_point t);
// Writes the snapshot's text (UTF-8, no final newline) to its journal file
// at the time now(), creating the folder, through a temporary file and a
// rename (a file is whole or not there); a second snapshot within the same
// second replaces the file. Returns the file's path. Throws OsError.
QString write_snapshot_file(const QString& document_path, const QString& prefix, const Snapshot& snapshot);
// The same at a path already chosen.
void write_snapshot_file_at(const QString& path, const Snapshot& snapshot);

// How much of the journal is kept beyond what the live histories reach: the
// newest files, up to a count and a total size. A trail file that does not
// fit ends the trail; everything older goes.
struct JournalLimits {
    int trail_files = 20;
    qint64 trail_bytes = 200LL * 1024 * 1024;
};

struct JournalPruneResult {
    int removed = 0;
    QStringList failed;  // files that could not be deleted
};

// Prunes the journal folder: only the journal's own files
// ("history_…" and "scene_history_…" with their time stamp) are considered.
// Every file in `keep` stays, and so does the newest file of each prefix;
// the others stay while they fit the trail, newest first (by the time in
// their name, then their modification time). A missing folder prunes nothing.
JournalPruneResult prune_snapshot_journal(const QString& folder, const QStringList& keep,
                                          const JournalLimits& limits = JournalLimits());

}  // namespace cq

namespace cq {

// Writes journal files on a thread of its own, one after another in the
// order asked: a commit of a large storyboard does not wait for megabytes to
// reach the disk. Nothing reads the journal while the program runs; every
// file asked for is written before the writer goes.
class JournalWriter {
public:
    JournalWriter();
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // The journal file of `snapshot` (at the time now()), which is written
    // later; then its folder is pruned, keeping `keep` and the new file.
    // What fails is handed to `on_failure` on the writer's thread.
    QString write(const QString& document_path, const QString& prefix, const Snapshot& snapshot, QStringList keep,
                  std::function<void(const QString& what)> on_failure);
    // Returns once every file asked for so far is written and pruned.
    void wait();

private:
    QThreadPool pool_;
};

}  // namespace cq
