// The menu bar, the view tabs in its corner, view switching, the About box
// and the launchers of the account, log and settings dialogs.
#include "app/main_window.h"
#include "app/menu_table.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "workspace/documents.h"
#include "workspace/version_info.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHash>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>

namespace cq {
namespace {

// A menu command with this prefix is a view switch: create_menu_bar cuts the prefix off and passes
// the rest to switch_view, so "view:abc" asks for view "abc". Such commands need no entry in
// menu_commands. The prefix plus a view name is also the key under which switch_view finds the
// action to check.
const QString VIEW_COMMAND_PREFIX = QStringLiteral("view:");

// The rules apply only below the object name ViewTabs, which create_view_tabs gives to the row; a
// rename has to be made in both places or the tabs lose this look. The text is read as Latin-1, so
// keep it to plain ASCII.
const char* const VIEW_TABS_STYLE = R"(
#ViewTabs { background: transparent; }
#ViewTabs QToolButton {
    background: transparent;
    border: 1px solid transparent;
    border-radius: 4px;
    padding: 4px 16px;
    color: #555;
    font-size: 13px;
}
#ViewTabs QToolButton:hover { background: #e8e8e8; color: #333; }
#ViewTabs QToolButton:checked {
    background: #ffffff;
    border: 1px solid #dcdcdc;
    color: #2196F3;
    font-weight: bold;
}
)";

}  // namespace

// The operation behind each command name of the menu table.
const QHash<QString, MainWindow::MenuCommand>& MainWindow::menu_commands()
{
    // Built on the first call and shared from then on. The lambdas capture nothing and get the
    // window as an argument, so the table never holds on to a window. A key must equal the command
    // text of its menu entry exactly; a lookup that misses yields an empty command, which
    // create_menu_bar handles.
    static const QHash<QString, MenuCommand> commands = {
        {QStringLiteral("create_new_project"), [](MainWindow& w) { w.create_new_project(); }},
        {QStringLiteral("open_project"), [](MainWindow& w) { w.open_project(); }},
        {QStringLiteral("close_project"), [](MainWindow& w) { w.close_project(); }},
        {QStringLiteral("open_project_info"), [](MainWindow& w) { w.open_project_info(); }},
        {QStringLiteral("save_file"), [](MainWindow& w) { w.save_file(); }},
        {QStringLiteral("save_file_as"), [](MainWindow& w) { w.save_file_as(); }},
        {QStringLiteral("open_file"), [](MainWindow& w) { w.open_file(); }},
        {QStringLiteral("open_scene_file"), [](MainWindow& w) { w.open_scene_file(); }},
        {QStringLiteral("import_excel_storyboard"), [](MainWindow& w) { w.import_excel_storyboard(); }},
        {QStringLiteral("import_excel_new_fields"), [](MainWindow& w) { w.import_excel_new_fields(); }},
        {QStringLiteral("sync_storyboard_from_excel"), [](MainWindow& w) { w.sync_storyboard_from_excel(); }},
        {QStringLiteral("close"), [](MainWindow& w) { w.close(); }},
        {QStringLiteral("undo"), [](MainWindow& w) { w.undo(); }},
        {QStringLiteral("redo"), [](MainWindow& w) { w.redo(); }},
        {QStringLiteral("on_add_item_action"), [](MainWindow& w) { w.edit_current_view(true); }},
        {QStringLiteral("copy_storyboard"), [](MainWindow& w) { w.clipboard_edit(ClipboardEdit::Copy); }},
        {QStringLiteral("cut_storyboard"), [](MainWindow& w) { w.clipboard_edit(ClipboardEdit::Cut); }},
        {QStringLiteral("paste_storyboard"), [](MainWindow& w) { w.clipboard_edit(ClipboardEdit::Paste); }},
        {QStringLiteral("on_delete_item_action"), [](MainWindow& w) { w.edit_current_view(false); }},
        {QStringLiteral("view_current_json"), [](MainWindow& w) { w.view_current_json(); }},
        {QStringLiteral("open_script_split_dialog"), [](MainWindow& w) { w.open_script_split_dialog(); }},
        {QStringLiteral("open_storyboard_llm_dialog"), [](MainWindow& w) { w.open_storyboard_llm_dialog(); }},
        {QStringLiteral("open_resource_fill_dialog"), [](MainWindow& w) { w.open_resource_fill_dialog(); }},
        {QStringLiteral("open_resource_reanalyze_dialog"), [](MainWindow& w) { w.open_resource_reanalyze_dialog(); }},
        {QStringLiteral("open_resource_merge_dialog"), [](MainWindow& w) { w.open_resource_merge_dialog(); }},
        {QStringLiteral("reassociate_all_references"), [](MainWindow& w) { w.reassociate_all_references(); }},
        {QStringLiteral("check_file_paths"), [](MainWindow& w) { w.check_file_paths(); }},
        {QStringLiteral("batch_generate_first_frames"), [](MainWindow& w) { w.run_batch(BatchKind::FirstFrames); }},
        {QStringLiteral("batch_generate_scene_whole_views"),
         [](MainWindow& w) { w.run_batch(BatchKind::SceneWholeViews); }},
        {QStringLiteral("batch_generate_camera_images"), [](MainWindow& w) { w.run_batch(BatchKind::CameraImages); }},
        {QStringLiteral("batch_generate_character_images"),
         [](MainWindow& w) { w.run_batch(BatchKind::CharacterImages); }},
        {QStringLiteral("batch_generate_prop_images"), [](MainWindow& w) { w.run_batch(BatchKind::PropImages); }},
        {QStringLiteral("batch_generate_videos"), [](MainWindow& w) { w.run_batch(BatchKind::Videos); }},
        {QStringLiteral("batch_generate_audio"), [](MainWindow& w) { w.run_batch(BatchKind::Audio); }},
        {QStringLiteral("open_drag_export_dialog"), [](MainWindow& w) { w.open_drag_export_dialog(); }},
        {QStringLiteral("open_generation_task_manager"), [](MainWindow& w) { w.open_generation_task_manager(); }},
        {QStringLiteral("show_api_log_viewer"), [](MainWindow& w) { w.show_api_log_viewer(); }},
        {QStringLiteral("open_batch_report_list"), [](MainWindow& w) { w.services_.batch->open_batch_report_list(w); }},
        {QStringLiteral("open_knowledge_config"), [](MainWindow& w) { w.open_knowledge_config(); }},
        {QStringLiteral("open_generation_settings"), [](MainWindow& w) { w.open_generation_settings(); }},
        {QStringLiteral("show_credits_dialog"), [](MainWindow& w) { w.show_credits_dialog(); }},
        {QStringLiteral("show_billing_dialog"), [](MainWindow& w) { w.show_billing_dialog(); }},
        {QStringLiteral("show_model_price_dialog"), [](MainWindow& w) { w.show_model_price_dialog(); }},
        {QStringLiteral("show_gateway_config_dialog"), [](MainWindow& w) { w.show_gateway_config_dialog(); }},
        {QStringLiteral("show_about_dialog"), [](MainWindow& w) { w.show_about_dialog(); }},
    };
    return commands;
}

// Turns the nested menu table into menus and records each action under its command, which is how
// menu_action and switch_view find it later. The steps after the fill read what the fill stored,
// so they cannot move before it.
void MainWindow::create_menu_bar()
{
    QMenuBar* bar = menuBar();
    bar->setMinimumHeight(32);

    // Builds the entries into `menu`, recursing into submenus.
    std::function<void(QMenu*, const std::vector<MenuEntry>&)> fill = [&](QMenu* menu,
                                                                          const std::vector<MenuEntry>& entries) {
        for (const MenuEntry& entry : entries) {
            switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                menu->addSeparator();
                break;
            case MenuEntry::Kind::Submenu: {
                QMenu* sub = menu->addMenu(entry.text);
                // This submenu is kept by pointer because its entries also change outside the
                // table, in rebuild_switch_project_menu.
                if (entry.command == QLatin1String("switch_project_menu"))
                    switch_project_menu_ = sub;
                // The lambda calls itself through the std::function it is stored in, captured by
                // reference; this works because it is used only while create_menu_bar runs.
                fill(sub, entry.children);
                break;
            }
            case MenuEntry::Kind::Action: {
                QAction* action = menu->addAction(entry.text);
                if (!entry.shortcut.isEmpty())
                    action->setShortcut(QKeySequence(entry.shortcut, QKeySequence::PortableText));
                // Checkable is set before checked because Qt lets only checkable actions be
                // checked. All three states are in place before the action is connected.
                action->setCheckable(entry.checkable);
                action->setChecked(entry.checked);
                action->setEnabled(entry.enabled);
                // Commands should be unique: a second entry with the same command would replace
                // the first here, so the first would still work when clicked but could no longer
                // be found to check or disable it.
                menu_actions_.insert(entry.command, action);
                const QString where = QStringLiteral("菜单“%1”").arg(entry.text);
                if (entry.command.startsWith(VIEW_COMMAND_PREFIX)) {
                    const QString view = entry.command.mid(VIEW_COMMAND_PREFIX.size());
                    // Connected to triggered, which setChecked does not emit. When switch_view
                    // checks the action of the shown page, it therefore does not call itself
                    // again.
                    connect(action, &QAction::triggered, this, guarded(where, [this, view] { switch_view(view); }));
                } else {
                    // The command is copied into the handler, so a click needs no further lookup.
                    // The assertion reports an unknown name in debug builds; in release builds the
                    // entry stays in the menu and the check inside the handler makes it do
                    // nothing.
                    const MenuCommand command = menu_commands().value(entry.command);
                    Q_ASSERT(command);
                    connect(action, &QAction::triggered, this, guarded(where, [this, command] {
                                if (command)
                                    command(*this);
                            }));
                }
                break;
            }
            }
        }
    };

    for (const MenuSpec& desc : main_menu_table())
        fill(bar->addMenu(desc.title), desc.entries);

    // Looked up once the table has been walked. An entry absent from the table leaves a null
    // pointer here, and likewise in view_actions_ below.
    undo_action_ = menu_action(QStringLiteral("undo"));
    redo_action_ = menu_action(QStringLiteral("redo"));
    for (const QString& view : {KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER, KIND_PROP})
        view_actions_.insert(view, menu_action(VIEW_COMMAND_PREFIX + view));

    // Comes after the fill, where switch_project_menu_ gets its value.
    guarded_call(QStringLiteral("切换项目菜单"), [this] { rebuild_switch_project_menu(); });
}

// Gives null for an unknown command, and for every command until create_menu_bar has run, so
// callers check the result as switch_view does.
QAction* MainWindow::menu_action(const QString& command) const
{
    return menu_actions_.value(command, nullptr);
}

// Makes one checkable button for each entry of the view table and puts the row in the menu bar's
// right corner. The buttons only request a view; switch_view decides which of them ends up
// checked.
void MainWindow::create_view_tabs()
{
    auto* row = new QWidget(menuBar());
    row->setObjectName(QStringLiteral("ViewTabs"));
    row->setStyleSheet(QString::fromLatin1(VIEW_TABS_STYLE));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 8, 0);
    layout->setSpacing(2);

    // No button group keeps the tabs exclusive (switch_view checks the one
    // shown): in a group the toolkit leaves only the checked button in the
    // keyboard's reach, so the other tabs could not take the focus.
    for (const ViewSpec& view : view_table()) {
        auto* tab = new QToolButton(row);
        tab->setText(view.tab_text);
        tab->setAccessibleName(view.tab_text);
        tab->setToolButtonStyle(Qt::ToolButtonTextOnly);
        tab->setCheckable(true);
        tab->setFixedHeight(28);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The first page's tab is checked before its signal is connected, so building the row does
        // not itself trigger a view switch.
        tab->setChecked(view.page == 0);
        layout->addWidget(tab);
        view_tabs_.insert(view.name, tab);
        // A click, the space bar and a screen reader's toggle action (which
        // never clicks) all toggle the tab: it shows its page, and the tab
        // of the page shown stays checked.
        const QString name = view.name;
        // Clicking the tab already shown unchecks it, but toggled then runs switch_view with the
        // same name, which checks it again. Clicking another tab runs switch_view for that one,
        // which unchecks the old tab with its signals blocked; otherwise the old tab's toggled
        // would bring its own page back.
        connect(tab, &QToolButton::toggled, this,
                guarded(QStringLiteral("视图标签“%1”").arg(view.tab_text), [this, name] { switch_view(name); }));
    }
    layout->addStretch();
    menuBar()->setCornerWidget(row, Qt::TopRightCorner);
}

// Menu actions and tabs both end here, and the page, the check marks, the title, the labels and
// the edit actions are brought in line in one pass. An unknown name shows page 0 with no tab or
// view action checked, and restores no selection.
void MainWindow::switch_view(const QString& view_name)
{
    const ViewSpec* shown = find_view(view_name);
    // Built before it is shown, so its frame is never on screen empty.
    ensure_page_built(shown ? shown->page : 0);
    stacked_widget_->setCurrentIndex(shown ? shown->page : 0);

    for (const ViewSpec& view : view_table()) {
        // Entries are compared by address, so find_view has to return a pointer into the very
        // table view_table hands out; with a copy nothing would match and every mark would be
        // cleared.
        if (QAction* action = menu_action(VIEW_COMMAND_PREFIX + view.name))
            action->setChecked(shown == &view);
    }
    for (const ViewSpec& view : view_table()) {
        if (QToolButton* tab = view_tabs_.value(view.name)) {
            // Only the tab of the page shown (none for an unknown view); the
            // tab marks the page here and does not ask for it again.
            const QSignalBlocker quiet(tab);
            tab->setChecked(shown == &view);
        }
    }

    // The title and the modification-time label take the path of the current view, so they are
    // refreshed only after the page has changed.
    update_window_title();
    update_undo_redo_state();
    update_file_mtime_label();
    // Showing a page again selects the row it showed last, or the first one
    // when that row is gone.
    if (view_name == KIND_STORYBOARD)
        storyboard_page_->restore_selection();
    else if (view_name == KIND_SCENE)
        scene_page_->restore_selection();
    else if (view_name == KIND_CHARACTER || view_name == KIND_PROP)
        resource_page(view_name).restore_selection();
    // Last, so that the edit actions are worked out with the restored selection in place.
    update_edit_actions();
}

// The box is shown without blocking, so it lives on the heap and deletes itself when closed. Each
// call makes a new box, even if one is still open.
void MainWindow::show_about_dialog()
{
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("关于"));
    box->setWindowIcon(windowIcon());
    if (!windowIcon().isNull())
        box->setIconPixmap(windowIcon().pixmap(64, 64));
    box->setStandardButtons(QMessageBox::Ok);
    box->setTextFormat(Qt::RichText);
    // The text is parsed as HTML, so the version and date are escaped first. Passing both to a
    // single arg call fills the two places in one pass, so a "%2" inside the version would stay as
    // it is.
    box->setText(QStringLiteral("<h2>Cinequill</h2>"
                                "<p><b>软件版本号：</b>%1</p>"
                                "<p><b>发布时间：</b>%2</p>")
                     .arg(APP_VERSION().toHtmlEscaped(), APP_RELEASE_DATE().toHtmlEscaped()));
    box->setModal(false);
    box->show();
}

void MainWindow::show_api_log_viewer()
{
    // The project context and files are fetched at each call, so the viewer gets those of the
    // project open at that moment.
    services_.account->show_api_log_viewer(*this, workspace_.project_context(), workspace_.project_files(), QString());
}

void MainWindow::show_audio_api_log_viewer(const QString& lang)
{
    // Any language other than "ch" or "en" leaves the name empty, which is the same argument
    // show_api_log_viewer passes.
    QString api_name;
    if (lang == QLatin1String("ch"))
        api_name = QStringLiteral("MiniMax TTS");
    else if (lang == QLatin1String("en"))
        api_name = QStringLiteral("ElevenLabs TTS");
    services_.account->show_api_log_viewer(*this, workspace_.project_context(), workspace_.project_files(), api_name);
}

void MainWindow::show_credits_dialog()
{
    services_.account->show_credits_dialog(*this);
}

void MainWindow::show_billing_dialog()
{
    services_.account->show_billing_dialog(*this);
}

void MainWindow::show_model_price_dialog()
{
    services_.account->show_model_price_dialog(*this);
}

void MainWindow::show_gateway_config_dialog()
{
    services_.account->show_gateway_config_dialog(*this);
}

void MainWindow::open_generation_settings()
{
    services_.generation->open_generation_settings(*this);
}

}  // namespace cq
