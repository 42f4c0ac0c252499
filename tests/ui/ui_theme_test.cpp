/*
 * Checks the application theme from its data up to what is drawn: the colour table and the style
 * sheet built from it, the choice of font, the look of styled buttons, the bottom toolbar and the
 * tooltip text. Tests of drawn widgets use a fixture that installs the theme on the running
 * application and takes it off again, because style sheet and font are shared by the whole
 * process. Colours are read from rendered pixels, so a rule that is stored but does not match
 * shows up as a failure.
 */
#include "ui/ui_theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

// The theme is process-wide: install it once per test and remove it after.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The font must be read before the theme is applied, since applying it replaces the
        // application font that TearDown puts back.
        saved_font_ = QApplication::font();
        cq::apply_theme();
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setFont(saved_font_);
    }

    // The colour of the button's face, away from its text and border.
    static QColor face_color(QPushButton& btn)
    {
        // Grabbing renders the widget without showing it. For a 120 by 30 button the sample is
        // pixel (5, 15): inside the left border and left of the centred text, so callers give
        // their buttons a fixed size with room around a short label.
        const QImage img = btn.grab().toImage();
        return img.pixelColor(5, img.height() / 2);
    }

    QFont saved_font_;
};

TEST(UiThemeTokens, TableAndStyleSheet)
{
    // insert() reports false in its second member for a name already present, which is how a
    // duplicate token is caught.
    std::set<std::string_view> names;
    for (const auto& c : cq::COLORS) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        // The table holds string views, which carry no promise of a terminating zero, so the
        // length is passed along.
        EXPECT_TRUE(QColor::isValidColor(QString::fromUtf8(c.hex.data(), static_cast<int>(c.hex.size())))) << c.name;
    }
    // Each kind needs three colours in the table, for example "primary", "primary_hover" and
    // "primary_pressed".
    for (const auto kind : cq::BUTTON_KINDS) {
        const std::string k(kind);
        EXPECT_TRUE(names.count(k) && names.count(k + "_hover") && names.count(k + "_pressed")) << k;
    }
    EXPECT_EQ(cq::theme_hex("primary"), QStringLiteral("#2196F3"));
    EXPECT_EQ(cq::theme_hex("no_such_token"), QString());

    const QString qss = cq::build_global_qss();
    EXPECT_FALSE(qss.contains(QLatin1Char('@'))) << "a token was left unfilled";
    // Rules of equal weight: the neutral rules, then each kind, then "sm".
    const int neutral = qss.indexOf(QStringLiteral("QPushButton:hover"));
    const int primary = qss.indexOf(QStringLiteral("QPushButton[btnClass=\"primary\"]"));
    const int slate = qss.indexOf(QStringLiteral("QPushButton[btnClass=\"slate\"]"));
    const int small = qss.indexOf(QStringLiteral("QPushButton[btnSize=\"sm\"]"));
    // Among rules of equal weight the later one wins, so this order lets a kind override neutral
    // and "sm" override both. indexOf gives -1 for a missing rule; requiring neutral >= 0 and a
    // rising chain therefore also proves that all four exist.
    EXPECT_TRUE(neutral >= 0 && neutral < primary && primary < slate && slate < small);
    EXPECT_TRUE(qss.contains(
        QStringLiteral(R"(font-family: "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI", sans-serif;)")));
}

TEST(UiThemeFont, ChoosesYaHeiThenAnInstalledChineseFont)
{
    // The second case matches a family listed with a foundry suffix and returns it without
    // "[GOOG]". In the third, PingFang SC wins although it is listed last, so the order of
    // preference does not come from the installed list. With no suitable family, or an empty list,
    // the answer is still Microsoft YaHei.
    const struct {
        QStringList installed;
        const char* chosen;
    } cases[] = {
        {{"DejaVu Sans", "Microsoft YaHei", "Noto Sans CJK SC"}, "Microsoft YaHei"},
        {{"DejaVu Sans", "Noto Sans CJK SC [GOOG]", "WenQuanYi Micro Hei"}, "Noto Sans CJK SC"},
        {{"WenQuanYi Micro Hei", "PingFang SC"}, "PingFang SC"},
        {{"DejaVu Sans"}, "Microsoft YaHei"},
        {{}, "Microsoft YaHei"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::choose_ui_font_family(c.installed), QString::fromUtf8(c.chosen))
            << c.installed.join(',').toStdString();
}

TEST_F(ThemeTest, ApplicationFontRendersChinese)
{
    const QFont font = QApplication::font();
    EXPECT_EQ(font.pointSize(), cq::APP_FONT_POINT_SIZE);
    // Whatever family was chosen, the font actually used has the glyphs.
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    // Glyph queries on an invalid raw font would say nothing about the chosen family, so the test
    // stops here.
    ASSERT_TRUE(raw.isValid());
    EXPECT_TRUE(raw.supportsCharacter(QChar(0x6587)));  // 文
    EXPECT_TRUE(raw.supportsCharacter(QChar(0x4EF6)));  // 件

    QPushButton btn(QStringLiteral("保存"));
    // Style sheet fonts reach a widget when it is polished, normally on first show; this button is
    // not shown, so polishing is forced before its font is read.
    btn.ensurePolished();
    const QRawFont button_raw = QRawFont::fromFont(btn.font(), QFontDatabase::SimplifiedChinese);
    EXPECT_TRUE(button_raw.supportsCharacter(QChar(0x4FDD)));  // 保
}

// The arrows of spin and combo boxes are pictures the style sheet names;
// one that does not load leaves the box without arrows.
TEST_F(ThemeTest, EveryPictureTheStyleSheetNamesLoads)
{
    // Captures what stands between the parentheses as it is, so "url(:/a.png)" would give
    // ":/a.png".
    const QRegularExpression url(QStringLiteral(R"(url\(([^)]+)\))"));
    QStringList pictures;
    for (auto it = url.globalMatch(qApp->styleSheet()); it.hasNext();)
        pictures << it.next().captured(1);
    // Without this check, a sheet naming no pictures would pass the loop below without testing
    // anything.
    EXPECT_FALSE(pictures.isEmpty());
    for (const QString& path : pictures)
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
}

TEST_F(ThemeTest, ButtonKindsAndSizes)
{
    // An absent size, an empty one and "md" all end as an empty btnSize with the 13 px font; "sm"
    // is stored and gives 12 px. An absent or empty kind likewise leaves btnClass empty and the
    // face white.
    const struct {
        std::optional<QString> kind;
        std::optional<QString> size;
        const char* btn_class;
        const char* btn_size;
        const char* face;
        int pixel_size;
    } cases[] = {
        {std::nullopt, std::nullopt, "", "", "#FFFFFF", 13},
        {QStringLiteral("primary"), std::nullopt, "primary", "", "#2196F3", 13},
        {QStringLiteral("success"), QStringLiteral("sm"), "success", "sm", "#4CAF50", 12},
        {QStringLiteral("warning"), QStringLiteral("md"), "warning", "", "#FF9800", 13},
        {QStringLiteral("danger"), QString(), "danger", "", "#F44336", 13},
        {QStringLiteral("gray"), QStringLiteral("sm"), "gray", "sm", "#9E9E9E", 12},
        {QStringLiteral("slate"), std::nullopt, "slate", "", "#607D8B", 13},
        {QString(), QStringLiteral("sm"), "", "sm", "#FFFFFF", 12},
        // Outside the six: stored, but no rule matches, so it looks neutral.
        {QStringLiteral("purple"), std::nullopt, "purple", "", "#FFFFFF", 13},
    };
    for (const auto& c : cases) {
        QPushButton btn(QStringLiteral("确定"));
        btn.resize(120, 30);
        cq::style_button(&btn, c.kind, c.size);
        const std::string what = std::string(c.btn_class) + "/" + c.btn_size;
        EXPECT_EQ(btn.property("btnClass").toString(), QString::fromUtf8(c.btn_class)) << what;
        EXPECT_EQ(btn.property("btnSize").toString(), QString::fromUtf8(c.btn_size)) << what;
        EXPECT_EQ(btn.font().pixelSize(), c.pixel_size) << what;
        EXPECT_EQ(face_color(btn), QColor(QString::fromUtf8(c.face))) << what;
        // A white face marks the neutral look, "purple" included, and there the text takes the
        // secondary colour instead of white.
        const bool coloured = QString::fromUtf8(c.face) != QLatin1String("#FFFFFF");
        EXPECT_EQ(btn.palette().color(QPalette::ButtonText),
                  coloured ? QColor(Qt::white) : cq::theme_color("text_secondary"))
            << what;
    }
}

TEST_F(ThemeTest, SmallButtonIsSmaller)
{
    // Both buttons share text and kind, so a difference in size hint can come only from the size
    // class.
    QPushButton md(QStringLiteral("刷新"));
    QPushButton sm(QStringLiteral("刷新"));
    cq::style_button(&md, QStringLiteral("primary"));
    cq::style_button(&sm, QStringLiteral("primary"), QStringLiteral("sm"));
    EXPECT_LT(sm.sizeHint().width(), md.sizeHint().width());
    EXPECT_LT(sm.sizeHint().height(), md.sizeHint().height());
}

TEST_F(ThemeTest, RestylingSwitchesAtOnceAndDropsOwnSheet)
{
    QPushButton btn(QStringLiteral("删除"));
    QPushButton other(QStringLiteral("停止"));
    btn.resize(100, 30);
    other.resize(100, 30);
    // A widget's own sheet takes precedence over the application's, so style_button has to clear
    // it before the themed face can appear. The check below first proves that the green was really
    // in effect.
    btn.setStyleSheet(QStringLiteral("background-color: #00FF00;"));
    EXPECT_EQ(face_color(btn), QColor(0, 255, 0));

    cq::style_button(&btn, QStringLiteral("danger"));
    cq::style_button(&other, QStringLiteral("danger"));
    EXPECT_TRUE(btn.styleSheet().isEmpty());
    EXPECT_EQ(face_color(btn), cq::theme_color("danger"));

    // The button has already been drawn as "danger". Qt does not re-evaluate property selectors by
    // itself when a property changes, so the new look depends on style_button refreshing the
    // widget.
    cq::style_button(&btn);  // back to neutral, the other button untouched
    EXPECT_EQ(face_color(btn), cq::theme_color("bg_panel"));
    EXPECT_EQ(face_color(other), cq::theme_color("danger"));
}

TEST_F(ThemeTest, DisabledColouredButtonIsWhiteOnGrey)
{
    for (const auto kind : cq::BUTTON_KINDS) {
        QPushButton btn(QStringLiteral("生成"));
        btn.resize(100, 30);
        cq::style_button(&btn, QString::fromUtf8(kind.data(), static_cast<int>(kind.size())));
        // Disabled after styling, so the grey must come from the state alone, without another
        // style_button call.
        btn.setEnabled(false);
        EXPECT_EQ(face_color(btn), cq::theme_color("text_disabled")) << kind;
        EXPECT_EQ(btn.palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(Qt::white)) << kind;
    }
}

TEST_F(ThemeTest, BottomToolbar)
{
    QWidget parent;
    int clicks = 0;
    QMenu menu;
    // Fields left unset show the defaults: the first spec gives no size and no key, and is
    // expected to come out as "sm", enabled and filed under its text.
    std::vector<cq::ToolbarButtonSpec> descs(5);
    descs[0].text = QStringLiteral("添加");
    descs[0].kind = QStringLiteral("success");
    descs[0].callback = [&] { ++clicks; };
    descs[0].tooltip = QStringLiteral("添加一行");
    descs[1].text = QStringLiteral("删除");
    descs[1].kind = QStringLiteral("danger");
    descs[1].enabled = false;
    descs[1].key = QStringLiteral("del");
    descs[2].text = QStringLiteral("更多");
    descs[2].menu = &menu;
    descs[2].size = std::nullopt;  // given as absent: the standard size
    descs[2].new_row = true;
    descs[3].text = QStringLiteral("复制");
    descs[3].key = QStringLiteral("dup");
    // Thrown when the fourth button is clicked further down.
    descs[3].callback = [] { throw std::runtime_error("boom"); };
    descs[4].text = QStringLiteral("复制二");
    descs[4].key = QStringLiteral("dup");  // same key: both shown, the map keeps this one

    auto [container, buttons] = cq::create_bottom_toolbar(descs, &parent);
    EXPECT_EQ(container->parent(), &parent);
    EXPECT_EQ(container->objectName(), QStringLiteral("BottomToolbarContainer"));
    EXPECT_EQ(container->findChildren<QPushButton*>().size(), 5);
    // Five buttons but four keys: "添加", "del", "更多" and "dup".
    EXPECT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons.value(QStringLiteral("dup"))->text(), QStringLiteral("复制二"));

    QPushButton* add = buttons.value(QStringLiteral("添加"));
    // value() gives a null pointer for an unknown key, and the lines below dereference this one.
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->property("btnClass").toString(), QStringLiteral("success"));
    EXPECT_EQ(add->property("btnSize").toString(), QStringLiteral("sm"));
    EXPECT_EQ(add->toolTip(), QStringLiteral("添加一行"));
    EXPECT_EQ(add->minimumHeight(), 28);
    add->click();
    EXPECT_EQ(clicks, 1);

    EXPECT_FALSE(buttons.value(QStringLiteral("del"))->isEnabled());
    // An explicitly absent size overrides the "sm" default, which leaves the property empty.
    EXPECT_EQ(buttons.value(QStringLiteral("更多"))->property("btnSize").toString(), QString());
    EXPECT_EQ(buttons.value(QStringLiteral("更多"))->menu(), &menu);
    EXPECT_TRUE(buttons.value(QStringLiteral("更多"))->toolTip().isEmpty());

    // A failing callback stays inside the click.
    EXPECT_NO_THROW(container->findChildren<QPushButton*>().at(3)->click());

    // Two rows; "更多" starts the second one.
    auto* column = qobject_cast<QVBoxLayout*>(container->layout());
    ASSERT_NE(column, nullptr);
    // The outer column holds one item per row.
    EXPECT_EQ(column->count(), 2);
    EXPECT_EQ(container->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Positions mean nothing until the layout has run; resizing the container to its hint gives
    // the buttons their places before the y values are compared.
    container->adjustSize();
    EXPECT_LT(add->y(), buttons.value(QStringLiteral("更多"))->y());
}

TEST(UiThemeTooltip, OutsideTextShowsAsWritten)
{
    // The first two are plain to Qt, the second with a line break; the last two look like markup
    // and take the conversion path.
    const QString texts[] = {QStringLiteral("通用大模型"), QStringLiteral("m-off\n当前暂不可用"),
                             QStringLiteral("<b>粗体</b> & <img src=\"x.png\">"), QStringLiteral("<p>段落</p>")};
    for (const QString& text : texts) {
        const QString tip = cq::plain_tooltip(text);
        // Qt's tooltips use this same test to choose between plain and rich text, so text that
        // passes as plain needs no escaping.
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(tip, text);  // plain text is kept, line breaks included
            continue;
        }
        // What a tooltip would draw: the characters as written, no markup taken.
        QTextDocument shown;
        // Reading the tip as HTML and back as plain text must return the original characters. An
        // unescaped "<b>" would vanish here.
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), text) << text.toStdString();
    }
}

TEST(UiThemeApply, NullMeansTheRunningApplication)
{
    // This test runs without the fixture, so it saves the font and undoes the theme itself.
    const QFont font = QApplication::font();
    cq::apply_theme(nullptr);
    EXPECT_EQ(qApp->styleSheet(), cq::build_global_qss());
    EXPECT_EQ(QApplication::font().pointSize(), cq::APP_FONT_POINT_SIZE);
    qApp->setStyleSheet(QString());
    QApplication::setFont(font);
}

}  // namespace
