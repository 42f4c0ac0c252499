// The shot list: binding the shot detail panel to the selected shot, the
// tool-bar states, and the structural operations (insert, copy, cut, paste,
// delete, move). Each structural operation goes through the workspace, which
// renumbers the ids and announces the rows it touched (the list model moves
// its rows; nothing is rebuilt), then commits and selects the shot it worked
// on. The Edit menu's 新增 and 删除 go to the current view.
#include "app/main_window.h"
#include "data/data_records.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"
#include "workspace/storyboard_ops.h"

#include <QPushButton>
#include <QStatusBar>

namespace cq {

Json* MainWindow::current_shots()
{
    return workspace_.records(KIND_STORYBOARD);
}

void MainWindow::load_storyboard_list()
{
    // The model follows the workspace by itself; what depends on the whole
    // document is brought up to date here.
    const auto unbind = [this] {
        // No edit may reach a shot of a replaced document.
        current_index_ = -1;
        right_panel_->update_data(nullptr, -1);
    };
    shot_model_->clear_comparison();
    update_storyboard_stats();
    workspace_.rebuild_references();
    _update_storyboard_button_states();
    if (storyboard_list_->count() > 0 && storyboard_list_->currentRow() < 0)
        select_storyboard_row(0);
    if (storyboard_list_->count() == 0)
        unbind();
}

int MainWindow::get_current_storyboard_index() const
{
    const int row = storyboard_list_->currentRow();
    return row >= 0 && row < workspace_.record_count(KIND_STORYBOARD) ? row : -1;
}

void MainWindow::on_storyboard_selected(int shot_index)
{
    if (shot_index < 0 || shot_index >= workspace_.record_count(KIND_STORYBOARD))
        return;
    current_index_ = shot_index;
    right_panel_->update_data(storyboard_data(), shot_index);
    _update_script_highlight(shot_index);
}

void MainWindow::_update_storyboard_button_states()
{
    const int current = get_current_storyboard_index();
    const int rows = storyboard_list_->count();
    const std::pair<const char*, bool> states[] = {
        {"add", true},       {"delete", current >= 0},
        {"up", current > 0}, {"down", current >= 0 && current < rows - 1},
        {"batch", rows > 0},
    };
    for (const auto& [key, enabled] : states) {
        if (QPushButton* button = storyboard_toolbar_btns_.value(QString::fromLatin1(key)))
            button->setEnabled(enabled);
    }
}

void MainWindow::select_storyboard_row(int row)
{
    if (row < 0 || row >= storyboard_list_->count())
        return;
    storyboard_list_->setCurrentRow(row);
    on_storyboard_selected(row);
}

// A failed save has been shown; the change stays in memory and the list
// still shows it. The storyboard's file is written while the counts, the
// list and the panel catch up; the command ends once it is on disk.
void MainWindow::commit_shot_change(int select_row)
{
    save_current_data(WriteTiming::Overlapped);
    update_storyboard_stats();
    _update_storyboard_button_states();
    if (storyboard_list_->count() == 0) {
        current_index_ = -1;
        right_panel_->update_data(nullptr, -1);
    } else {
        select_storyboard_row(select_row);
    }
    finish_storyboard_write();
}

void MainWindow::add_storyboard()
{
    if (!current_shots())
        return;
    commit_shot_change(workspace_.insert_shot(get_current_storyboard_index(), new_shot()));
}

void MainWindow::copy_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    storyboard_clipboard_ = (*current_shots())[static_cast<size_t>(index)];
    status_bar()->showMessage(QStringLiteral("已复制分镜"));
}

void MainWindow::cut_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    storyboard_clipboard_ = (*current_shots())[static_cast<size_t>(index)];
    commit_shot_change(workspace_.remove_shot(index));
    status_bar()->showMessage(QStringLiteral("已剪切分镜"));
}

void MainWindow::paste_storyboard()
{
    if (!storyboard_clipboard_ || !current_shots())
        return;
    // A copy of its own: the clipboard stays as it was for the next paste.
    commit_shot_change(workspace_.insert_shot(get_current_storyboard_index(), *storyboard_clipboard_));
    status_bar()->showMessage(QStringLiteral("已粘贴分镜"));
}

void MainWindow::delete_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    const QString name = shot_label((*current_shots())[static_cast<size_t>(index)], index);
    if (!services_.prompts->ask_yes_no(this, QStringLiteral("确认删除"),
                                       QStringLiteral("确定要删除分镜 %1 吗？").arg(name)))
        return;
    // The answer came from a modal box: look the list up again.
    if (index >= workspace_.record_count(KIND_STORYBOARD))
        return;
    commit_shot_change(workspace_.remove_shot(index));
}

void MainWindow::move_current_shot(int step)
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    const int moved = workspace_.move_shot(index, step);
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
