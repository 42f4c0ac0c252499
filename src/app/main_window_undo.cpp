// Undo and redo: the storyboard and scene snapshot histories with their
// journal files, the per-view undo and redo (the character and prop pages
// step through their editors' own histories) and the enabled state of the
// Edit menu's actions.
#include "app/main_window.h"
#include "data/errors.h"
#include "data/logging.h"
#include "workspace/documents.h"

#include <QAction>
#include <QFileInfo>

namespace cq {
namespace {

// A journal file that cannot be written costs only that file. After each
// write the folder is pruned: what either live history can still reach stays
// (the storyboard and the scene file may share the folder), plus a bounded
// trail of the newest others. Both happen on the journal's own thread.
void write_journal(JournalWriter& writer, SnapshotHistory& history, const SnapshotHistory& other,
                   const QString& document_path, const QString& prefix, const QString& error_label)
{
    const Snapshot* snapshot = history.current();
    if (!snapshot || document_path.isEmpty())
        return;
    const QString path = writer.write(
        document_path, prefix, *snapshot, history.journal_files() + other.journal_files(),
        [error_label](const QString& what) { get_logger("main_window")->warn("{}{}", error_label, what); });
    history.note_journal_file(path);
}

}  // namespace

void MainWindow::save_to_history()
{
    history().push(storyboard_data().get());
    update_undo_redo_state();
    if (!current_file().isEmpty())
        save_history_to_file();
}

void MainWindow::save_scene_to_history()
{
    scene_history().push(scene_data().get());
    update_undo_redo_state();
    if (!scene_file().isEmpty())
        save_scene_history_to_file();
}

void MainWindow::save_history_to_file()
{
    write_journal(workspace_.journal(), history(), scene_history(), current_file(), QStringLiteral("history"),
                  QStringLiteral("Error saving history: "));
}

void MainWindow::save_scene_history_to_file()
{
    write_journal(workspace_.journal(), scene_history(), history(), scene_file(), QStringLiteral("scene_history"),
                  QStringLiteral("Error saving scene history: "));
}

void MainWindow::_clear_undo_histories()
{
    history().clear();
    scene_history().clear();
    update_undo_redo_state();
}

// The restored document is new: views bound to the one it replaces are bound
// again by the rebuild.
void MainWindow::restore_storyboard(const Snapshot& snapshot)
{
    workspace_.set_document_data(KIND_STORYBOARD, snapshot.restore());
    load_storyboard_list();
    update_undo_redo_state();
    save_file();
}

void MainWindow::restore_scene(const Snapshot& snapshot)
{
    workspace_.set_document_data(KIND_SCENE, snapshot.restore());
    _build_scene_chapter_map();  // a step may add or remove scenes, and the map goes by position
    refresh_document_view(KIND_SCENE);
    update_undo_redo_state();
    save_file();
}

// One step back or forward in the history of the current view.
void MainWindow::step_history(bool back)
{
    const QString view = _current_view_name();
    if (view == KIND_STORYBOARD) {
        if (const Snapshot* snapshot = back ? history().undo() : history().redo())
            restore_storyboard(*snapshot);
    } else if (view == KIND_SCENE) {
        if (const Snapshot* snapshot = back ? scene_history().undo() : scene_history().redo())
            restore_scene(*snapshot);
    } else if (ResourceEditorView* editor = resource_editor(view)) {
        // The editor puts its state into the document the window holds; the
        // save follows even when it had nothing to step to.
        back ? editor->undo() : editor->redo();
        update_undo_redo_state();
        save_file();
    }
}

void MainWindow::undo()
{
    step_history(true);
}

void MainWindow::redo()
{
    step_history(false);
}

void MainWindow::update_undo_redo_state()
{
    const QString view = _current_view_name();
    bool can_undo = false;
    bool can_redo = false;
    if (view == KIND_STORYBOARD) {
        can_undo = history().can_undo();
        can_redo = history().can_redo();
    } else if (view == KIND_SCENE) {
        can_undo = scene_history().can_undo();
        can_redo = scene_history().can_redo();
    } else if (const ResourceEditorView* editor = resource_editor(view)) {
        can_undo = editor->can_undo();
        can_redo = editor->can_redo();
    }
    undo_action_->setEnabled(can_undo);
    redo_action_->setEnabled(can_redo);
}

}  // namespace cq
