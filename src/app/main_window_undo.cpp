// Undo and redo of the page shown: the storyboard and the scene step through
// the workspace's histories, the character and prop pages through their
// editors' own; the enabled state of the Edit menu's actions; the Edit
// menu's 新增, 删除, 复制, 剪切 and 粘贴.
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

void MainWindow::clipboard_edit(ClipboardEdit edit)
{
    const QString view = current_view_name();
    if (view == KIND_STORYBOARD) {
        if (edit == ClipboardEdit::Copy)
            storyboard_page_->copy_storyboard();
        else if (edit == ClipboardEdit::Cut)
            storyboard_page_->cut_storyboard();
        else
            storyboard_page_->paste_storyboard();
    } else if ((view == KIND_CHARACTER || view == KIND_PROP) && edit != ClipboardEdit::Cut) {
        ResourceEditorView* editor = resource_page(view).editor();
        edit == ClipboardEdit::Copy ? editor->copy_item() : editor->paste_item();
    }
    // A copy fills a clipboard that the page does not announce.
    update_edit_actions();
}

void MainWindow::update_edit_actions()
{
    if (!storyboard_page_ || !character_page_ || !prop_page_)
        return;  // the menu is built before the pages
    const QString view = current_view_name();
    // The scene view's 新增 and 删除 say where its operations are; it
    // copies nothing.
    bool add = true;
    bool remove = true;
    bool copy = false;
    bool cut = false;
    bool paste = false;
    if (view == KIND_STORYBOARD) {
        const bool current = storyboard_page_->get_current_storyboard_index() >= 0;
        add = storyboard_page_->has_storyboard();
        remove = copy = cut = current;
        paste = add && storyboard_page_->storyboard_clipboard().has_value();
    } else if (view == KIND_CHARACTER || view == KIND_PROP) {
        // 新增 without a file says so on the status line; 粘贴 says when
        // there is nothing to paste.
        const ResourcePage& page = resource_page(view);
        remove = copy = page.current_row() >= 0;
        paste = page.has_document();
    }
    const std::pair<const char*, bool> states[] = {
        {"on_add_item_action", add}, {"on_delete_item_action", remove}, {"copy_storyboard", copy},
        {"cut_storyboard", cut},     {"paste_storyboard", paste},
    };
    for (const auto& [command, enabled] : states) {
        if (QAction* action = menu_action(QString::fromLatin1(command)))
            action->setEnabled(enabled);
    }
}

}  // namespace cq
