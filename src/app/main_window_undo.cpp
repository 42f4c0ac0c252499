// Undo and redo of the page shown: the storyboard and the scene step through
// the workspace's histories, the character and prop pages through their
// editors' own; the enabled state of the Edit menu's actions; the Edit
// menu's 新增 and 删除.
#include "app/main_window.h"
#include "app/resource_page.h"
#include "app/storyboard_page.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"
#include "workspace/documents.h"

#include <QAction>

namespace cq {
namespace {

bool has_history(const QString& view)
{
    return view == KIND_STORYBOARD || view == KIND_SCENE;
}

}  // namespace

void MainWindow::undo()
{
    const QString view = current_view_name();
    if (has_history(view))
        workspace_.step_history(view, true);
    else if (view == KIND_CHARACTER || view == KIND_PROP)
        resource_page(view).undo();
}

void MainWindow::redo()
{
    const QString view = current_view_name();
    if (has_history(view))
        workspace_.step_history(view, false);
    else if (view == KIND_CHARACTER || view == KIND_PROP)
        resource_page(view).redo();
}

void MainWindow::update_undo_redo_state()
{
    if (!undo_action_ || !redo_action_)
        return;
    const QString view = current_view_name();
    bool can_undo = false;
    bool can_redo = false;
    if (has_history(view)) {
        can_undo = workspace_.history(view).can_undo();
        can_redo = workspace_.history(view).can_redo();
    } else if ((view == KIND_CHARACTER || view == KIND_PROP) && character_page_ && prop_page_) {
        can_undo = resource_page(view).can_undo();
        can_redo = resource_page(view).can_redo();
    }
    undo_action_->setEnabled(can_undo);
    redo_action_->setEnabled(can_redo);
}

void MainWindow::edit_current_view(bool add)
{
    const QString view = current_view_name();
    if (view == KIND_STORYBOARD) {
        add ? storyboard_page_->add_storyboard() : storyboard_page_->delete_storyboard();
    } else if (view == KIND_SCENE) {
        services_.prompts->information(this, QStringLiteral("提示"),
                                       QStringLiteral("场景编辑请使用场景树右键菜单%1场景/机位")
                                           .arg(add ? QStringLiteral("新增") : QStringLiteral("删除")));
    } else if (view == KIND_CHARACTER || view == KIND_PROP) {
        ResourceEditorView* editor = resource_page(view).editor();
        add ? editor->add_item() : editor->delete_item();
    }
}

}  // namespace cq
