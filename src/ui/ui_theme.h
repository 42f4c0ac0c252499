// The one light look of every window: the colour tokens, the application
// style sheet built from them, the application font, meaning-based button
// kinds (`style_button`) and the action bar that sits under lists
// (`create_bottom_toolbar`). GUI thread only; no state besides the tables.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QApplication;
class QColor;
class QMenu;
class QPushButton;
class QWidget;

namespace cq {

struct ThemeColor {
    std::string_view name;
    std::string_view hex;
};

// The design tokens, in their fixed order.
inline constexpr std::array<ThemeColor, 31> COLORS = {{
    {"primary", "#2196F3"},        {"primary_hover", "#42A5F5"},  {"primary_pressed", "#1E88E5"},
    {"success", "#4CAF50"},        {"success_hover", "#66BB6A"},  {"success_pressed", "#43A047"},
    {"warning", "#FF9800"},        {"warning_hover", "#FFA726"},  {"warning_pressed", "#FB8C00"},
    {"danger", "#F44336"},         {"danger_hover", "#EF5350"},   {"danger_pressed", "#E53935"},
    {"gray", "#9E9E9E"},           {"gray_hover", "#AAAAAA"},     {"gray_pressed", "#8E8E8E"},
    {"slate", "#607D8B"},          {"slate_hover", "#78909C"},    {"slate_pressed", "#546E7A"},
    {"text", "#303133"},           {"text_secondary", "#606266"}, {"text_weak", "#909399"},
    {"border", "#DCDFE6"},         {"border_light", "#E4E7ED"},   {"bg_page", "#E9EDF4"},
    {"bg_panel", "#FFFFFF"},       {"bg_hover", "#ECF5FF"},       {"bg_selected", "#D9ECFF"},
    {"bg_disabled", "#F5F7FA"},    {"text_disabled", "#C0C4CC"},  {"bg_grad_top", "#EDF2F9"},
    {"bg_grad_bottom", "#D2DCEC"},
}};

// The hexadecimal colour of a token ("#2196F3"); an unknown name is a
// programming error and gives an empty string.
QString theme_hex(std::string_view name);
QColor theme_color(std::string_view name);

// The font list of buttons, as written in the style sheet.
inline constexpr std::string_view FONT_FAMILY = R"("Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI", sans-serif)";
inline constexpr int BTN_FONT_SIZE_MD = 13;  // pixels
inline constexpr int BTN_FONT_SIZE_SM = 12;  // pixels
inline constexpr std::string_view BTN_PADDING_MD = "5px 15px";
inline constexpr std::string_view BTN_PADDING_SM = "2px 8px";

// The button kinds, in the order their style rules are written.
inline constexpr std::array<std::string_view, 6> BUTTON_KINDS = {"primary", "success", "warning",
                                                                 "danger",  "gray",    "slate"};

// The application font: "Microsoft YaHei" 10 pt.
inline constexpr std::string_view APP_FONT_FAMILY = "Microsoft YaHei";
inline constexpr int APP_FONT_POINT_SIZE = 10;

// The family the application font uses among `installed` families:
// "Microsoft YaHei" when present, else the first installed Chinese UI font
// of a fixed preference list, else "Microsoft YaHei" itself (the platform's
// glyph fallback then applies).
QString choose_ui_font_family(const QStringList& installed);

// The application style sheet.
QString build_global_qss();

// Sets the application font and style sheet on `app`, or on the running
// application when `app` is null; without an application it does nothing.
void apply_theme(QApplication* app = nullptr);

// Gives a push button one of the six kinds (absent or empty: the neutral
// white button) and the size "sm" (anything else: the standard size).
// Removes the button's own style sheet so the application sheet alone
// styles it, and re-polishes it at once.
void style_button(QPushButton* btn, const std::optional<QString>& kind = std::nullopt,
                  const std::optional<QString>& size = std::nullopt);

// Unpolishes and polishes a widget with its current style, then repaints.
void _repolish(QWidget* widget);

// A tooltip showing outside text (a gateway's model description, a file
// path): tooltips take anything that looks like markup as rich text, so such
// a text is escaped and shown as written; any other text is returned as is.
QString plain_tooltip(const QString& text);

// One button of a bottom tool bar.
struct ToolbarButtonSpec {
    QString text;                                        // caption (required)
    std::optional<QString> kind;                         // neutral when absent
    std::optional<QString> size = QStringLiteral("sm");  // set to nullopt for the standard size
    std::optional<QString> tooltip;
    std::function<void()> callback;  // connected to the click when set
    std::optional<bool> enabled;
    bool new_row = false;        // starts a new row
    QMenu* menu = nullptr;       // drop-down menu
    std::optional<QString> key;  // map key; the caption when absent
};

// The action bar under a list: rows of styled buttons, left-aligned. Returns
// the container and the buttons by key (a repeated key keeps the later one).
std::pair<QWidget*, QMap<QString, QPushButton*>> create_bottom_toolbar(const std::vector<ToolbarButtonSpec>& buttons,
                                                                       QWidget* parent = nullptr);

}  // namespace cq
