// The main window's menu bar and view tabs as tables: every menu, item,
// separator, submenu and shortcut, and the four views with their pages,
// View-menu items and tab captions. The window builds its widgets from them
// and maps each item's command name to its operation.
#pragma once

#include <QString>

#include <vector>

namespace cq {

struct MenuEntry {
    enum class Kind { Action, Separator, Submenu };
    Kind kind = Kind::Action;
    QString text;
    QString shortcut;  // portable text ("Ctrl+Shift+N", "Delete"); empty for none
    QString command;   // the operation's name; for a submenu, the name of the menu field
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    std::vector<MenuEntry> children;  // submenu items
};

struct MenuSpec {
    QString title;
    std::vector<MenuEntry> entries;
};

// Menus from left to right.
const std::vector<MenuSpec>& main_menu_table();

struct ViewSpec {
    QString name;       // "storyboard", "scene", "character", "prop"
    int page;           // page of the content stack
    QString menu_text;  // View-menu item
    QString tab_text;   // corner tab
};

// The four views in page order.
const std::vector<ViewSpec>& view_table();

// The view of a name, or nullptr for an unknown one.
const ViewSpec* find_view(const QString& name);

// The view shown on a page; any other page counts as the storyboard.
QString view_name_for_page(int page);

}  // namespace cq
