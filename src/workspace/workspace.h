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
#pragma once

#include "data/json_values.h"
#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"
#include "workspace/undo_history.h"

#include <QObject>
#include <QString>

#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cq {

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
    // The record at `index`, or nullptr outside the list.
    Json* record(const QString& kind, int index);

    // A document read from a file (or none): replaces the kind's document.
    // `stamp`: the file as it was read (unknown when not given).
    void set_document(const QString& kind, OpenDocument document, const FileStamp& stamp = FileStamp());
    void clear_document(const QString& kind);
    // A new content for the open file (an undo or redo step, a rewrite).
    void set_document_data(const QString& kind, std::shared_ptr<Json> data);
    // Save-as: the document keeps its content under a new path.
    void set_document_path(const QString& kind, const QString& path);
    // The file was read or written by the program: it is the one the document holds.
    void set_document_stamp(const QString& kind, const FileStamp& stamp);
    // The document's file as the program last read or wrote it.
    FileStamp document_stamp(const QString& kind) const;
    // The bytes the program last read from or wrote to the document's file
    // (a new document, path or stamp forgets them: set them after the stamp).
    void set_file_text(const QString& kind, std::shared_ptr<const std::string> text);
    std::shared_ptr<const std::string> file_text(const QString& kind) const;
    // file_still_holds for the document's file.
    bool file_holds(const QString& kind, const std::string& text) const;

    // --- undo histories (storyboard and scene; another kind throws) -----------
    SnapshotHistory& history(const QString& kind);
    const SnapshotHistory& history(const QString& kind) const;
    // Writes the histories' journal files in the background.
    JournalWriter& journal() { return journal_; }

    // --- the shot list ----------------------------------------------------------
    // Each renumbers the ids and announces the rows it touched; nothing
    // without an open storyboard. See storyboard_ops.h for the rules.
    int insert_shot(int current, Json shot);
    int remove_shot(int position);
    int move_shot(int position, int step);
    // The shots in a new order (a drag reorder): `order[i]` is the old
    // position of the shot that goes to row i. Renumbers; announced as moves.
    bool reorder_shots(const std::vector<int>& order);

    // --- changes made by the views ---------------------------------------------
    // Records edited in place. For the storyboard the references of those
    // shots are found again.
    void notify_records_changed(const QString& kind, int first, int last);

    // --- references -----------------------------------------------------------
    const ReferenceMap& references() const { return references_; }
    const ResourceIndexes& indexes() const { return indexes_; }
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
    // Only the ids (`storyboard`) of records first..last changed.
    void records_renumbered(const QString& kind, int first, int last);
    void references_changed();

private:
    OpenDocument& slot(const QString& kind);
    // Announces the shots whose id changed by a renumbering, comparing with
    // the ids before (`before[i]` is the id the shot now at row i had, or
    // nothing for a new shot).
    void announce_renumbered(const std::vector<std::optional<std::string>>& before);
    std::vector<std::string> shot_ids() const;
    // The shots were inserted, removed or moved: the reference maps follow
    // them (see follow_shot_references) instead of a scan of every shot.
    void follow_references(const std::vector<int>& new_position, const std::vector<int>& scan);

    QString project_path_;
    std::shared_ptr<Json> project_;
    std::map<QString, OpenDocument> documents_;
    std::map<QString, FileStamp> stamps_;
    std::map<QString, std::shared_ptr<const std::string>> file_texts_;
    SnapshotHistory storyboard_history_;
    SnapshotHistory scene_history_;
    JournalWriter journal_;  // after the histories: it waits for its files when the workspace goes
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
