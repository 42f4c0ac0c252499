// The selection memory of the four pages: each list's current row is
// remembered as it changes (also when the program changes it), and showing a
// view again selects that row, or the first one when it no longer exists.
#include "app/main_window.h"
#include "data/crash_guard.h"
#include "workspace/documents.h"

#include <QListWidget>
#include <QTreeWidget>

namespace cq {
namespace {

// A remembered row inside a list of `count` rows, else 0.
int row_within(const Json& remembered, int count)
{
    // Anything that isn't an integer, such as null when nothing was remembered, counts as row 0.
    const int row = remembered.is_number_integer() ? remembered.get<int>() : 0;
    // With 5 rows, a remembered 4 stays 4, while 5 or -1 gives 0. An empty list gives 0 too, which
    // is no valid row, so callers check the count first.
    return row >= 0 && row < count ? row : 0;
}

void make_current(QTreeWidget* tree, QTreeWidgetItem* item)
{
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
}

}  // namespace

// Connects each list to its memory writer, so a row set by _restore_view_selection is remembered
// like one the user clicked. Each handler runs guarded, under a name of its own.
void MainWindow::_connect_selection_signals()
{
    connect(storyboard_list_, &StoryboardListView::currentRowChanged, this, [this](int row) {
        guarded_call(QStringLiteral("分镜列表选择记忆"), [&] { _remember_storyboard_selection(row); });
    });
    // The items the signal carries are not used; the handler asks the tree for its current item
    // instead.
    connect(scene_tree_->tree, &QTreeWidget::currentItemChanged, this,
            guarded(QStringLiteral("场景树选择记忆"), [this] { _remember_scene_selection(); }));
    connect(character_editor_->list_widget, &QListWidget::currentRowChanged, this, [this](int row) {
        guarded_call(QStringLiteral("人物列表选择记忆"), [&] { _remember_character_selection(row); });
    });
    connect(prop_editor_->list_widget, &QListWidget::currentRowChanged, this, [this](int row) {
        guarded_call(QStringLiteral("物品列表选择记忆"), [&] { _remember_prop_selection(row); });
    });
    // The tool bar starts in the state of the empty list.
    _update_storyboard_button_states();
}

// An emptied list reports row -1 and leaves the memory as it was.
void MainWindow::_remember_storyboard_selection(int row)
{
    if (row >= 0)
        last_selections_["storyboard"] = row;
}

void MainWindow::_remember_character_selection(int row)
{
    if (row >= 0)
        last_selections_["character"] = row;
}

void MainWindow::_remember_prop_selection(int row)
{
    if (row >= 0)
        last_selections_["prop"] = row;
}

// Unlike the lists, a tree without a current item clears its memory, so the next restore starts at
// the first scene.
void MainWindow::_remember_scene_selection()
{
    const auto current = scene_tree_->_current_item_data();
    if (!current) {
        last_selections_["scene"] = nullptr;
        return;
    }
    // A scene row is stored with camera_index -1; the type decides on restore whether that index
    // is read.
    last_selections_["scene"] = {
        {"type", current->type.toStdString()},
        {"scene_index", current->scene_index},
        {"camera_index", current->type == QLatin1String("camera") ? current->camera_index : -1}};
}

void MainWindow::_restore_view_selection(const QString& view_name)
{
    if (view_name == KIND_STORYBOARD) {
        const int rows = storyboard_list_->count();
        // select_storyboard_row also binds the detail panel, which setCurrentRow alone would not
        // do when the row is already current.
        if (rows > 0)
            select_storyboard_row(row_within(last_selections_["storyboard"], rows));
        return;
    }
    if (view_name == KIND_SCENE) {
        const Json* scenes = document_records(scene_data().get(), KIND_SCENE);
        QTreeWidget* tree = scene_tree_->tree;
        if (!scenes || scenes->empty() || tree->topLevelItemCount() == 0)
            return;
        // The fields are copied out before any row is selected, because selecting one makes the
        // signal handler rewrite this memory.
        const Json& memory = last_selections_["scene"];
        const QString type = json_str(memory, "type");
        const int scene_index = static_cast<int>(json_int(memory, "scene_index", -1));
        const int camera_index = static_cast<int>(json_int(memory, "camera_index", -1));
        // The index must fit both the document and the tree, as either may have fewer scenes than
        // the other. A missing index reads as -1 and fails here.
        const bool scene_exists = scene_index >= 0 && scene_index < static_cast<int>(scenes->size()) &&
                                  scene_index < tree->topLevelItemCount();
        if (scene_exists && type == QLatin1String("scene")) {
            make_current(tree, tree->topLevelItem(scene_index));
            return;
        }
        if (scene_exists && type == QLatin1String("camera")) {
            QTreeWidgetItem* scene_row = tree->topLevelItem(scene_index);
            scene_row->setExpanded(true);
            const Json& setups = json_array((*scenes)[static_cast<size_t>(scene_index)], "camera_setups");
            // A camera that is gone falls through to the first scene, not to its own: camera 3 of
            // scene 2 with two setups left selects scene 0, and scene 2 stays expanded.
            if (camera_index >= 0 && camera_index < static_cast<int>(setups.size()) &&
                camera_index < scene_row->childCount()) {
                make_current(tree, scene_row->child(camera_index));
                return;
            }
        }
        make_current(tree, tree->topLevelItem(0));
        return;
    }
    // The view name doubles as the memory key, so it must match the key the remember method
    // writes.
    if (ResourceEditorView* editor = resource_editor(view_name)) {
        const int rows = editor->list_widget->count();
        if (rows > 0)
            editor->list_widget->setCurrentRow(row_within(last_selections_[view_name.toStdString()], rows));
    }
}

}  // namespace cq
