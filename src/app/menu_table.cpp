/*
 * Holds the main window's menus and views as plain data: nothing here creates a widget or runs a
 * command. Small builder functions fill single entries, and build_menu_table nests them into
 * menus, taking the view entries from the view table so that names and texts are written once.
 * Both tables are built on the first call and then shared by constant reference. The two lookups
 * at the end search the view table by name and by page number.
 */
#include "app/menu_table.h"

namespace cq {
namespace {

// The command is a plain string that links the entry to the code acting on it.
// MainWindow::update_edit_actions, for example, looks up "copy_storyboard" by this text, so a
// command renamed here must be renamed there too. An empty shortcut means the entry has none.
MenuEntry action(const QString& text, const QString& command, const QString& shortcut = QString())
{
    MenuEntry e;
    e.text = text;
    e.command = command;
    e.shortcut = shortcut;
    return e;
}

// Only the kind is set; a separator carries no text and no command.
MenuEntry separator()
{
    MenuEntry e;
    e.kind = MenuEntry::Kind::Separator;
    return e;
}

// A submenu runs nothing itself, so its command slot carries the field name instead, as with
// "switch_project_menu". The other submenus leave it empty. The children are taken by value and
// moved, which spares a second copy of the nested entries.
MenuEntry submenu(const QString& text, std::vector<MenuEntry> children, const QString& field = QString())
{
    MenuEntry e;
    e.kind = MenuEntry::Kind::Submenu;
    e.text = text;
    e.command = field;
    e.children = std::move(children);
    return e;
}

// Takes an entry by value and hands it back switched off, so it can wrap another builder inside
// the table. Undo and redo start this way because there is no step to take back yet;
// update_undo_redo_state later sets them from the histories.
MenuEntry disabled(MenuEntry e)
{
    e.enabled = false;
    return e;
}

// Derives an entry from a view: the row named "scene" gives the command "view:scene". The entry
// for page 0 starts checked and the others unchecked, so one view is marked from the start.
MenuEntry view_action(const ViewSpec& view)
{
    MenuEntry e = action(view.menu_text, QStringLiteral("view:") + view.name);
    e.checkable = true;
    e.checked = view.page == 0;
    return e;
}

// Menus and entries stand in the order in which they are listed. Text and command are independent:
// 复制 has the command "copy_storyboard", yet update_edit_actions also enables it for the character
// and prop pages, so the command name does not limit an entry to one page.
std::vector<MenuSpec> build_menu_table()
{
    // Calling the function makes sure the views exist before the menus use them. The view menu
    // below takes the rows 0 to 3 by position, so the view table must keep at least four rows; a
    // fifth would not appear in the menu until it is added there.
    const auto& views = view_table();
    return {
        {QStringLiteral("项目"),
         {
             action(QStringLiteral("新建项目"), QStringLiteral("create_new_project"), QStringLiteral("Ctrl+Shift+N")),
             action(QStringLiteral("打开项目"), QStringLiteral("open_project"), QStringLiteral("Ctrl+Shift+O")),
             submenu(QStringLiteral("切换项目"), {}, QStringLiteral("switch_project_menu")),
             action(QStringLiteral("关闭项目"), QStringLiteral("close_project")),
             separator(),
             action(QStringLiteral("项目信息"), QStringLiteral("open_project_info")),
             action(QStringLiteral("保存"), QStringLiteral("save_file"), QStringLiteral("Ctrl+S")),
             action(QStringLiteral("另存为"), QStringLiteral("save_file_as")),
             separator(),
             submenu(QStringLiteral("导入"),
                     {
                         action(QStringLiteral("打开分镜JSON"), QStringLiteral("open_file"), QStringLiteral("Ctrl+O")),
                         action(QStringLiteral("打开场景JSON"), QStringLiteral("open_scene_file")),
                         separator(),
                         action(QStringLiteral("从 Excel 导入分镜"), QStringLiteral("import_excel_storyboard")),
                         action(QStringLiteral("从 Excel 导入新增字段"), QStringLiteral("import_excel_new_fields")),
                         action(QStringLiteral("从 Excel 同步分镜"), QStringLiteral("sync_storyboard_from_excel")),
                     }),
             separator(),
             action(QStringLiteral("退出"), QStringLiteral("close")),
         }},
        {QStringLiteral("编辑"),
         {
             disabled(action(QStringLiteral("撤销"), QStringLiteral("undo"), QStringLiteral("Ctrl+Z"))),
             disabled(action(QStringLiteral("重做"), QStringLiteral("redo"), QStringLiteral("Ctrl+Y"))),
             separator(),
             action(QStringLiteral("新增"), QStringLiteral("on_add_item_action"), QStringLiteral("Ctrl+N")),
             action(QStringLiteral("复制"), QStringLiteral("copy_storyboard"), QStringLiteral("Ctrl+C")),
             action(QStringLiteral("剪切"), QStringLiteral("cut_storyboard"), QStringLiteral("Ctrl+X")),
             action(QStringLiteral("粘贴"), QStringLiteral("paste_storyboard"), QStringLiteral("Ctrl+V")),
             action(QStringLiteral("删除"), QStringLiteral("on_delete_item_action"), QStringLiteral("Delete")),
         }},
        {QStringLiteral("视图"),
         {
             view_action(views[0]),
             view_action(views[1]),
             view_action(views[2]),
             view_action(views[3]),
             separator(),
             action(QStringLiteral("查看当前JSON"), QStringLiteral("view_current_json")),
         }},
        {QStringLiteral("剧本"),
         {
             action(QStringLiteral("剧本拆分分镜"), QStringLiteral("open_script_split_dialog")),
             action(QStringLiteral("大模型修改分镜"), QStringLiteral("open_storyboard_llm_dialog")),
         }},
        {QStringLiteral("资源"),
         {
             action(QStringLiteral("自动梳理资源文件"), QStringLiteral("open_resource_fill_dialog")),
             action(QStringLiteral("重新分析资料"), QStringLiteral("open_resource_reanalyze_dialog")),
             action(QStringLiteral("合并资源文件"), QStringLiteral("open_resource_merge_dialog")),
             separator(),
             action(QStringLiteral("重新关联所有引用"), QStringLiteral("reassociate_all_references")),
             action(QStringLiteral("检查文件路径"), QStringLiteral("check_file_paths")),
         }},
        {QStringLiteral("生成"),
         {
             submenu(
                 QStringLiteral("批量生成图片"),
                 {
                     action(QStringLiteral("批量生成首帧图片"), QStringLiteral("batch_generate_first_frames")),
                     action(QStringLiteral("批量生成场景全景图"), QStringLiteral("batch_generate_scene_whole_views")),
                     action(QStringLiteral("批量生成机位图"), QStringLiteral("batch_generate_camera_images")),
                     action(QStringLiteral("批量生成人物图片"), QStringLiteral("batch_generate_character_images")),
                     action(QStringLiteral("批量生成物品图片"), QStringLiteral("batch_generate_prop_images")),
                 }),
             submenu(QStringLiteral("批量生成视频/音频"),
                     {
                         action(QStringLiteral("批量生成所有分镜视频"), QStringLiteral("batch_generate_videos")),
                         action(QStringLiteral("批量生成台词音频"), QStringLiteral("batch_generate_audio")),
                     }),
             separator(),
             action(QStringLiteral("一键拖拽导出"), QStringLiteral("open_drag_export_dialog")),
         }},
        {QStringLiteral("查看"),
         {
             action(QStringLiteral("生成任务管理"), QStringLiteral("open_generation_task_manager")),
             action(QStringLiteral("API 调用日志"), QStringLiteral("show_api_log_viewer")),
             action(QStringLiteral("批量生成报告"), QStringLiteral("open_batch_report_list")),
         }},
        {QStringLiteral("设置"),
         {
             action(QStringLiteral("知识库配置"), QStringLiteral("open_knowledge_config")),
             action(QStringLiteral("生成通用设置"), QStringLiteral("open_generation_settings")),
         }},
        {QStringLiteral("账户"),
         {
             action(QStringLiteral("查看积分（Mintway）"), QStringLiteral("show_credits_dialog")),
             action(QStringLiteral("充值消费记录（Mintway）"), QStringLiteral("show_billing_dialog")),
             action(QStringLiteral("模型价格（Mintway）"), QStringLiteral("show_model_price_dialog")),
             action(QStringLiteral("网关配置"), QStringLiteral("show_gateway_config_dialog")),
         }},
        {QStringLiteral("帮助"),
         {
             action(QStringLiteral("关于"), QStringLiteral("show_about_dialog")),
         }},
    };
}

}  // namespace

// One row for each view. The page numbers 0 to 3 match the row positions, and the names are the
// strings that find_view and the "view:" commands use. Page 0 has a special part: its menu entry
// starts checked.
const std::vector<ViewSpec>& view_table()
{
    // Built on the first call, so code that runs during static initialisation in another file can
    // use it without depending on the order of files. It lives until the program ends, which keeps
    // references and pointers into it valid.
    static const std::vector<ViewSpec> views = {
        {QStringLiteral("storyboard"), 0, QStringLiteral("分镜编辑"), QStringLiteral("分镜")},
        {QStringLiteral("scene"), 1, QStringLiteral("场景编辑"), QStringLiteral("场景")},
        {QStringLiteral("character"), 2, QStringLiteral("人物编辑"), QStringLiteral("人物")},
        {QStringLiteral("prop"), 3, QStringLiteral("物品编辑"), QStringLiteral("物品")},
    };
    return views;
}

// Gives the same table on each call. It describes only the starting state: an entry enabled or
// checked later must be changed on the menu's action, since callers get this table as constant.
const std::vector<MenuSpec>& main_menu_table()
{
    static const std::vector<MenuSpec> table = build_menu_table();
    return table;
}

// Compares the whole name with regard to case, so "scene" is found and "Scene" is not. An unknown
// name gives null, which the caller has to check. The pointer leads into the static table and must
// not be deleted.
const ViewSpec* find_view(const QString& name)
{
    for (const auto& view : view_table()) {
        if (view.name == name)
            return &view;
    }
    return nullptr;
}

// The reverse lookup, from page number to name. Unlike find_view it has no failure result: page 2
// gives "character", while -1 or 4 gives the name of the first row, "storyboard".
QString view_name_for_page(int page)
{
    for (const auto& view : view_table()) {
        if (view.page == page)
            return view.name;
    }
    // Relies on the table having at least one row, and on the first row being the view wanted as
    // the fallback; reordering the rows would change it.
    return view_table().front().name;
}

}  // namespace cq
