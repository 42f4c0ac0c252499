// The shot list: rebuilding it from the storyboard, binding the shot detail
// panel to the selected shot, the tool-bar states, and the structural
// operations (insert, copy, cut, paste, delete, move). Each structural
// operation renumbers the ids, commits, rebuilds the list and selects the
// shot it worked on. The Edit menu's 新增 and 删除 go to the current view.
#include "app/main_window.h"
#include "data/data_records.h"
#include "workspace/documents.h"
#include "workspace/storyboard_ops.h"

#include <QPushButton>
#include <QStatusBar>

namespace cq {

Json* MainWindow::current_shots()
{
    return document_records(storyboard_data.get(), KIND_STORYBOARD);
}

void MainWindow::load_storyboard_list()
{
    storyboard_list->clear();
    storyboard_list->compare_ref_img_paths.clear();
    storyboard_list->compare_ref_video_paths.clear();
    const auto unbind = [this] {
        // No edit may reach a shot of a replaced document.
        current_index = -1;
        right_panel->update_data(nullptr, -1);
    };
    const Json* shots = current_shots();
    if (!shots) {
        update_storyboard_stats();
        unbind();
        _update_storyboard_button_states();
        return;
    }
    for (int i = 0; i < static_cast<int>(shots->size()); ++i)
        storyboard_list->add_storyboard_item((*shots)[static_cast<size_t>(i)], i);
    update_storyboard_stats();
    _refresh_reference_maps();
    _update_storyboard_button_states();
    if (storyboard_list->count() > 0 && storyboard_list->currentRow() < 0) {
        storyboard_list->setCurrentRow(0);
        on_storyboard_selected(storyboard_list->item(0));
    }
    if (storyboard_list->count() == 0)
        unbind();
}

int MainWindow::get_current_storyboard_index() const
{
    const Json* shots = document_records(storyboard_data.get(), KIND_STORYBOARD);
    const int index = StoryboardListView::item_index(storyboard_list->currentItem());
    return shots && index >= 0 && index < static_cast<int>(shots->size()) ? index : -1;
}

void MainWindow::on_storyboard_selected(QListWidgetItem* item)
{
    const Json* shots = current_shots();
    const int index = StoryboardListView::item_index(item);
    if (!shots || index < 0 || index >= static_cast<int>(shots->size()))
        return;
    current_index = index;
    right_panel->update_data(storyboard_data, index);
    _update_script_highlight(index);
}

void MainWindow::_update_storyboard_button_states()
{
    const int current = get_current_storyboard_index();
    const int rows = storyboard_list->count();
    const std::pair<const char*, bool> states[] = {
        {"add", true},       {"delete", current >= 0},
        {"up", current > 0}, {"down", current >= 0 && current < rows - 1},
        {"batch", rows > 0},
    };
    for (const auto& [key, enabled] : states) {
        if (QPushButton* button = storyboard_toolbar_btns.value(QString::fromLatin1(key)))
            button->setEnabled(enabled);
    }
}

void MainWindow::select_storyboard_row(int row)
{
    if (row < 0 || row >= storyboard_list->count())
        return;
    storyboard_list->setCurrentRow(row);
    on_storyboard_selected(storyboard_list->item(row));
}

// A failed save has been shown; the change stays in memory and the list
// still shows it.
void MainWindow::commit_shot_change(int select_row)
{
    save_current_data();
    load_storyboard_list();
    select_storyboard_row(select_row);
}

void MainWindow::add_storyboard()
{
    Json* shots = current_shots();
    if (!shots)
        return;
    commit_shot_change(insert_shot(*shots, get_current_storyboard_index(), new_shot()));
}

void MainWindow::copy_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    storyboard_clipboard = (*current_shots())[static_cast<size_t>(index)];
    status_bar->showMessage(QStringLiteral("已复制分镜"));
}

void MainWindow::cut_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    Json& shots = *current_shots();
    storyboard_clipboard = shots[static_cast<size_t>(index)];
    commit_shot_change(remove_shot(shots, index));
    status_bar->showMessage(QStringLiteral("已剪切分镜"));
}

void MainWindow::paste_storyboard()
{
    Json* shots = current_shots();
    if (!storyboard_clipboard || !shots)
        return;
    // A copy of its own: the clipboard stays as it was for the next paste.
    commit_shot_change(insert_shot(*shots, get_current_storyboard_index(), *storyboard_clipboard));
    status_bar->showMessage(QStringLiteral("已粘贴分镜"));
}

void MainWindow::delete_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    Json& shots = *current_shots();
    const QString name = shot_label(shots[static_cast<size_t>(index)], index);
    if (!services_.prompts->ask_yes_no(this, QStringLiteral("确认删除"),
                                       QStringLiteral("确定要删除分镜 %1 吗？").arg(name)))
        return;
    // The answer came from a modal box: look the list up again.
    Json* now = current_shots();
    if (!now || index >= static_cast<int>(now->size()))
        return;
    commit_shot_change(remove_shot(*now, index));
}

void MainWindow::move_current_shot(int step)
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    const int moved = move_shot(*current_shots(), index, step);
    if (moved >= 0)
        commit_shot_change(moved);
}

void MainWindow::move_storyboard_up()
{
    move_current_shot(-1);
}

void MainWindow::move_storyboard_down()
{
    move_current_shot(1);
}

// The Edit menu's 新增 and 删除 act on the view shown.
void MainWindow::edit_current_view(bool add)
{
    const QString view = _current_view_name();
    if (view == KIND_STORYBOARD) {
        add ? add_storyboard() : delete_storyboard();
    } else if (view == KIND_SCENE) {
        services_.prompts->information(this, QStringLiteral("提示"),
                                       QStringLiteral("场景编辑请使用场景树右键菜单%1场景/机位")
                                           .arg(add ? QStringLiteral("新增") : QStringLiteral("删除")));
    } else if (ResourceEditorView* editor = resource_editor(view)) {
        add ? editor->add_item() : editor->delete_item();
    }
}

void MainWindow::on_add_item_action()
{
    edit_current_view(true);
}

void MainWindow::on_delete_item_action()
{
    edit_current_view(false);
}

}  // namespace cq
