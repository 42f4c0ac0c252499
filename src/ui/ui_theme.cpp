/*
 * Turns style templates holding @token@ placeholders into one application style sheet and sets it
 * together with the application font. build_global_qss joins the templates, fill_tokens puts in
 * the colours and sizes from the header's tables, and apply_theme installs the result once a
 * QApplication exists. Buttons meet the sheet through two dynamic properties: style_button writes
 * btnClass and btnSize, attribute selectors in the sheet match them, and a re-polish makes the
 * change show. create_bottom_toolbar styles its buttons the same way and hands them back by key.
 */
#include "ui/ui_theme.h"

#include "data/errors.h"
#include "data/logging.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <exception>

// The arrows of the style sheet, built into the GUI library.
static void init_ui_theme_resources()
{
    // The macro declares an external function and calls it, so it must be expanded outside any
    // namespace; within cq the name would become a cq:: one and fail to link. In a static library
    // the resources may stay unregistered without this call, and the sheet's url(:/ui_theme/...)
    // images would not be found.
    Q_INIT_RESOURCE(ui_theme);
}

namespace cq {

namespace {

QString to_qstring(std::string_view s)
{
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Replaces every "@token@" of `tmpl` by the token's colour and the "@NAME@"
// constants by their values.
QString fill_tokens(QString tmpl)
{
    // Both @ signs belong to the search text, so a name that begins another one does no harm:
    // "@primary@" does not occur inside "@primary_hover@", and the order of the table does not
    // matter.
    for (const auto& c : COLORS)
        tmpl.replace(QLatin1Char('@') + to_qstring(c.name) + QLatin1Char('@'), to_qstring(c.hex));
    tmpl.replace(QStringLiteral("@FONT_FAMILY@"), to_qstring(FONT_FAMILY));
    tmpl.replace(QStringLiteral("@BTN_PADDING_MD@"), to_qstring(BTN_PADDING_MD));
    tmpl.replace(QStringLiteral("@BTN_PADDING_SM@"), to_qstring(BTN_PADDING_SM));
    // Bare numbers go in, since the templates write the unit themselves: "@BTN_FONT_SIZE_MD@px"
    // becomes "13px".
    tmpl.replace(QStringLiteral("@BTN_FONT_SIZE_MD@"), QString::number(BTN_FONT_SIZE_MD));
    tmpl.replace(QStringLiteral("@BTN_FONT_SIZE_SM@"), QString::number(BTN_FONT_SIZE_SM));
    return tmpl;
}

// The base look of a push button. The kind rules set no padding or font, so a coloured button
// still takes those from here.
const char* const NEUTRAL_BUTTON_QSS = R"(
QPushButton {
    background-color: @bg_panel@;
    color: @text_secondary@;
    border: 1px solid @border@;
    border-radius: 4px;
    padding: @BTN_PADDING_MD@;
    font-size: @BTN_FONT_SIZE_MD@px;
    font-family: @FONT_FAMILY@;
}
QPushButton:hover {
    color: @primary@;
    border-color: @primary@;
    background-color: @bg_hover@;
}
QPushButton:pressed {
    background-color: @bg_selected@;
}
QPushButton:disabled {
    background-color: @bg_disabled@;
    color: @text_disabled@;
    border-color: @border_light@;
}
)";

// One block per kind; "@kind@" is the kind's name before the tokens are filled.
const char* const KIND_BUTTON_QSS = R"(
QPushButton[btnClass="%1"] {
    background-color: @%1@;
    color: white;
    border: none;
    border-radius: 4px;
}
QPushButton[btnClass="%1"]:hover {
    background-color: @%1_hover@;
    color: white;
}
QPushButton[btnClass="%1"]:pressed {
    background-color: @%1_pressed@;
    color: white;
}
QPushButton[btnClass="%1"]:disabled {
    background-color: @text_disabled@;
    color: @bg_panel@;
}
)";

// The "sm" rule touches just padding and font size, so it combines with any kind. Once a spin box
// or combo box has a border or background from a sheet, its buttons and arrows need rules of their
// own, hence the arrow images; the 22px right padding of spin boxes keeps the text clear of their
// 18px buttons. QStatusBar appears twice, and both rules apply because they set different
// properties.
const char* const REST_QSS = R"(
QPushButton[btnSize="sm"] {
    padding: @BTN_PADDING_SM@;
    font-size: @BTN_FONT_SIZE_SM@px;
}

QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox {
    background-color: @bg_panel@;
    color: @text@;
    border: 1px solid @border@;
    border-radius: 4px;
    padding: 4px 8px;
    font-size: 13px;
    selection-background-color: @bg_selected@;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus {
    border-color: @primary@;
}
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled {
    background-color: @bg_disabled@;
    color: @text_disabled@;
}
QComboBox::drop-down {
    border: none;
    width: 22px;
}
QComboBox::down-arrow {
    image: url(:/ui_theme/arrow_down.png);
    width: 9px;
    height: 5px;
}
QSpinBox, QDoubleSpinBox {
    padding-right: 22px;
}
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button {
    subcontrol-origin: padding;
    width: 18px;
    border-left: 1px solid @border_light@;
    background-color: @bg_page@;
}
QSpinBox::up-button, QDoubleSpinBox::up-button {
    subcontrol-position: top right;
    border-top-right-radius: 3px;
}
QSpinBox::down-button, QDoubleSpinBox::down-button {
    subcontrol-position: bottom right;
    border-bottom-right-radius: 3px;
}
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover,
QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover {
    background-color: @bg_hover@;
}
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow {
    image: url(:/ui_theme/arrow_up.png);
    width: 9px;
    height: 5px;
}
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {
    image: url(:/ui_theme/arrow_down.png);
    width: 9px;
    height: 5px;
}
QComboBox QAbstractItemView {
    background-color: @bg_panel@;
    border: 1px solid @border_light@;
    selection-background-color: @bg_hover@;
    selection-color: @text@;
    outline: none;
}

QGroupBox {
    background-color: @bg_panel@;
    border: 1px solid @border_light@;
    border-radius: 6px;
    margin-top: 18px;
    padding-top: 12px;
    font-weight: bold;
    color: @text@;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 4px;
    color: @text@;
}

QTreeWidget, QListWidget, QTableWidget, QTreeView, QListView, QTableView {
    background-color: @bg_panel@;
    border: 1px solid @border_light@;
    border-radius: 4px;
    alternate-background-color: @bg_page@;
    outline: none;
}
QTreeWidget::item:hover, QListWidget::item:hover, QTableWidget::item:hover,
QTreeView::item:hover, QListView::item:hover, QTableView::item:hover {
    background-color: @bg_page@;
}
QTreeWidget::item:selected, QListWidget::item:selected, QTableWidget::item:selected,
QTreeView::item:selected, QListView::item:selected, QTableView::item:selected {
    background-color: @bg_selected@;
    color: @text@;
}
QHeaderView::section {
    background-color: @bg_page@;
    color: @text_secondary@;
    border: none;
    border-bottom: 1px solid @border_light@;
    padding: 4px 8px;
}

QTabWidget::pane {
    border: 1px solid @border_light@;
    border-radius: 4px;
    background-color: @bg_panel@;
}
QTabBar::tab {
    background-color: @bg_page@;
    color: @text_secondary@;
    border: 1px solid @border_light@;
    border-bottom: none;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    padding: 6px 16px;
    margin-right: 2px;
}
QTabBar::tab:selected {
    background-color: @bg_panel@;
    color: @primary@;
    font-weight: bold;
    border-top: 2px solid @primary@;
}
QTabBar::tab:hover:!selected {
    color: @primary@;
    background-color: @bg_hover@;
}

QScrollBar:vertical {
    width: 10px;
    background: transparent;
    margin: 0;
}
QScrollBar:horizontal {
    height: 10px;
    background: transparent;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: @text_disabled@;
    border-radius: 5px;
    min-height: 30px;
}
QScrollBar::handle:horizontal {
    background: @text_disabled@;
    border-radius: 5px;
    min-width: 30px;
}
QScrollBar::handle:hover {
    background: @text_weak@;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: transparent;
}

QProgressBar {
    background-color: @bg_page@;
    border: 1px solid @border_light@;
    border-radius: 4px;
    text-align: center;
    color: @text_secondary@;
    font-size: 11px;
}
QProgressBar::chunk {
    background-color: @primary@;
    border-radius: 3px;
}

QMenu {
    background-color: @bg_panel@;
    border: 1px solid @border_light@;
    padding: 4px;
}
QMenu::item {
    padding: 6px 24px 6px 20px;
    border-radius: 3px;
}
QMenu::item:selected {
    background-color: @bg_hover@;
    color: @text@;
}
QMenu::separator {
    height: 1px;
    background: @border_light@;
    margin: 4px 8px;
}
QMenuBar::item:selected {
    background-color: @bg_hover@;
    border-radius: 3px;
}
QToolTip {
    background-color: @text@;
    color: white;
    border: none;
    padding: 5px 8px;
    border-radius: 3px;
}
QSplitter::handle {
    background-color: @border_light@;
}
QSplitter::handle:horizontal {
    width: 2px;
}
QSplitter::handle:vertical {
    height: 2px;
}
QToolBar {
    background-color: @bg_panel@;
    border-bottom: 1px solid @border_light@;
    spacing: 4px;
}
QCheckBox, QRadioButton {
    spacing: 6px;
    color: @text@;
}
QStatusBar {
    background-color: @bg_page@;
    color: @text_secondary@;
}

QMainWindow, QDialog {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 @bg_grad_top@, stop: 1 @bg_grad_bottom@);
}
QMenuBar {
    background-color: @bg_panel@;
    border-bottom: 1px solid @border_light@;
}
QStatusBar {
    border-top: 1px solid @border_light@;
}

QWidget#refCard {
    background-color: @bg_panel@;
    border: 1px solid @border_light@;
    border-radius: 6px;
}
QWidget#refCard:hover {
    border-color: @primary_hover@;
    background-color: #FAFCFF;
}
)";

// Chinese UI fonts in order of preference, for systems without the
// application font.
const char* const CJK_FALLBACK_FAMILIES[] = {
    "Microsoft YaHei UI", "PingFang SC",         "Noto Sans CJK SC",  "Source Han Sans SC",
    "Source Han Sans CN", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback",
};

}  // namespace

QString theme_hex(std::string_view name)
{
    for (const auto& c : COLORS) {
        if (c.name == name)
            return to_qstring(c.hex);
    }
    return {};
}

// A name theme_hex does not know gives an invalid QColor, which isValid() reports.
QColor theme_color(std::string_view name)
{
    return QColor(theme_hex(name));
}

QString choose_ui_font_family(const QStringList& installed)
{
    // Font databases may tag a family with its foundry: "Name [Foundry]".
    QStringList families;
    families.reserve(installed.size());
    for (const QString& f : installed) {
        // indexOf gives -1 without a tag, and the name is then kept whole. "Noto Sans CJK SC
        // [Foundry]" has its bracket at 16, and left(16) leaves "Noto Sans CJK SC".
        const int bracket = f.indexOf(QLatin1String(" ["));
        families << (bracket > 0 ? f.left(bracket) : f);
    }
    const QString wanted = to_qstring(APP_FONT_FAMILY);
    if (families.contains(wanted, Qt::CaseInsensitive))
        return wanted;
    // The order of the preference table decides, not that of the installed list: with "WenQuanYi
    // Micro Hei" and "PingFang SC" installed, "PingFang SC" is chosen. The name is returned as the
    // table spells it, even if the system writes it in another case.
    for (const char* candidate : CJK_FALLBACK_FAMILIES) {
        const QString name = QString::fromUtf8(candidate);
        if (families.contains(name, Qt::CaseInsensitive))
            return name;
    }
    // apply_theme sees the wanted name come back here and adds no substitution.
    return wanted;
}

QString build_global_qss()
{
    QString qss = QString::fromUtf8(NEUTRAL_BUTTON_QSS);
    // The kinds must follow the neutral rules. QPushButton:hover and
    // QPushButton[btnClass="primary"] have equal weight, so the later one wins; the other way
    // round, a hovered primary button would take neutral colours wherever its own hover rule sets
    // none. arg() replaces each %1 of a block: for "primary", "@%1_hover@" turns into
    // "@primary_hover@", which fill_tokens then makes "#42A5F5".
    for (const auto kind : BUTTON_KINDS)
        qss += QString::fromUtf8(KIND_BUTTON_QSS).arg(to_qstring(kind));
    qss += QString::fromUtf8(REST_QSS);
    return fill_tokens(qss);
}

void apply_theme(QApplication* app)
{
    // The cast gives null as well when the running application is a plain QCoreApplication, which
    // has no fonts or style sheet to set.
    if (!app)
        app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    const QString wanted = to_qstring(APP_FONT_FAMILY);
    // The font database needs a running GUI application, so it is asked after the check above.
    const QString family = choose_ui_font_family(QFontDatabase().families());
    if (family != wanted) {
        // The style sheet names the Windows families; let them resolve to the
        // installed Chinese font too.
        QFont::insertSubstitution(wanted, family);
        QFont::insertSubstitution(QStringLiteral("Microsoft YaHei UI"), family);
    }
    QApplication::setFont(QFont(family, APP_FONT_POINT_SIZE));
    // Registered before the sheet is set, because the sheet refers to these images by resource
    // path.
    init_ui_theme_resources();
    app->setStyleSheet(build_global_qss());
}

QString plain_tooltip(const QString& text)
{
    // The converted text is itself rich text with the markup characters escaped, so "<b>x</b>"
    // shows with its tags visible. WhiteSpaceNormal lets long lines wrap.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

void _repolish(QWidget* widget)
{
    if (!widget)
        return;
    // Qt does not look at property selectors again when a dynamic property changes; dropping the
    // polish and applying it anew makes the sheet's rules match the current values.
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

void style_button(QPushButton* btn, const std::optional<QString>& kind, const std::optional<QString>& size)
{
    if (!btn)
        return;
    // The properties are written even when kind or size is absent, so a button styled before loses
    // its old look. An empty string matches none of the kind selectors and leaves the neutral
    // rules; so does a name outside BUTTON_KINDS.
    btn->setProperty("btnClass", kind.value_or(QString()));
    btn->setProperty("btnSize", size && *size == QLatin1String("sm") ? QStringLiteral("sm") : QString());
    btn->setStyleSheet(QString());
    // Comes last, so that both properties and the cleared sheet are taken into account.
    _repolish(btn);
}

// The container belongs to `parent`, or to the caller when there is none; the buttons are children
// of the container and go with it.
std::pair<QWidget*, QMap<QString, QPushButton*>> create_bottom_toolbar(const std::vector<ToolbarButtonSpec>& buttons,
                                                                       QWidget* parent)
{
    auto* container = new QWidget(parent);
    container->setObjectName(QStringLiteral("BottomToolbarContainer"));
    // The id selector keeps this background and border to the container; without a selector they
    // would pass down to the buttons too.
    container->setStyleSheet(
        QStringLiteral("#BottomToolbarContainer { background: #f5f5f5; border-top: 1px solid #ddd; }"));
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);

    QMap<QString, QPushButton*> by_key;
    QHBoxLayout* row = nullptr;
    for (const auto& desc : buttons) {
        // The first button opens a row whether or not it asks for one, so new_row on it leaves no
        // empty row above. A, B and C with new_row on C give the rows [A, B] and [C].
        if (!row || desc.new_row) {
            // The stretch takes up the free width at the end of the finished row and keeps its
            // buttons to the left.
            if (row)
                row->addStretch();
            row = new QHBoxLayout();
            row->setSpacing(6);
            column->addLayout(row);
        }
        auto* btn = new QPushButton(desc.text, container);
        style_button(btn, desc.kind, desc.size);
        if (desc.tooltip)
            btn->setToolTip(*desc.tooltip);
        if (desc.enabled)
            btn->setEnabled(*desc.enabled);
        if (desc.callback) {
            // Callback and caption are copied, since `desc` refers to the caller's list, which may
            // be gone by the time of a click. With the button as context, the connection ends when
            // the button is destroyed.
            QObject::connect(btn, &QPushButton::clicked, btn, [cb = desc.callback, text = desc.text] {
                // Qt does not support exceptions passing out of a slot through its event loop, so
                // a failing callback is logged here and the program goes on.
                try {
                    cb();
                } catch (const std::exception& e) {
                    get_logger("ui_theme")->error("[create_bottom_toolbar] 按钮“{}”出错: {}", text, error_text(e));
                } catch (...) {
                    get_logger("ui_theme")->error("[create_bottom_toolbar] 按钮“{}”出错", text);
                }
            });
        }
        // setMenu does not take ownership; the menu must be kept and deleted elsewhere.
        if (desc.menu)
            btn->setMenu(desc.menu);
        btn->setMinimumHeight(28);
        row->addWidget(btn);
        // With a repeated key the earlier button stays visible and working in the bar, but the map
        // no longer leads to it.
        by_key.insert(desc.key.value_or(desc.text), btn);
    }
    // Closes the last row, which no later button has closed. An empty list leaves `row` null and
    // gives a bar without rows.
    if (row)
        row->addStretch();
    // The fixed vertical policy leaves spare height to the other widgets of the surrounding
    // layout.
    container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return {container, by_key};
}

}  // namespace cq
