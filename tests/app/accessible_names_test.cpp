#include "app/main_window.h"

#include "app/json_tree_widget.h"
#include "app/json_viewer_dialog.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/attempt_viewer.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "batch/widgets/batch_report_dialogs.h"
#include "document_window_fixture.h"
#include "fake_window_services.h"
#include "generation/widgets/task_manager_dialog.h"
#include "scriptsplit/widgets/resource_reanalyze_dialog.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "support/fake_prompts.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/accessibility.h"
#include "views/editing_views.h"
#include "views/scene_detail_panel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cq::test::u;

// What assistive technology reads as a control's name: its accessible name,
// else what the toolkit derives (a button's text).
QString spoken_name(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The view tabs and every button and list of the pages can be found and
// driven by name.
TEST(AccessibleNames, TabsButtonsAndListsAreNamed)
{
    cq::test::FakeServices fakes;
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindow window(fakes.make(setup));

    QStringList tabs;
    for (QToolButton* tab : window.findChild<QWidget*>(QStringLiteral("ViewTabs"))->findChildren<QToolButton*>())
        tabs.append(tab->accessibleName());
    EXPECT_EQ(tabs, (QStringList{u("分镜"), u("场景"), u("人物"), u("物品")}));

    QStringList unnamed;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        // Qt's own parts (the menu bar's overflow arrow) name themselves.
        if (!button->objectName().startsWith(QLatin1String("qt_")) && spoken_name(button).trimmed().isEmpty())
            unnamed.append(QString::fromLatin1(button->metaObject()->className()) + QLatin1Char(' ') +
                           button->objectName());
    for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>())
        if (view->isVisibleTo(&window) && view->accessibleName().isEmpty())
            unnamed.append(QString::fromLatin1(view->metaObject()->className()));
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
}

// The view tabs as a screen reader and the keyboard use them: each can take
// the focus (Tab goes from one to the next), and the toggle action shows
// its page, as a click does; the tab of the page shown stays checked.
TEST(AccessibleNames, TheViewTabsTakeTheFocusAndTheirActionShowsThePage)
{
    cq::test::FakeServices fakes;
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindow window(fakes.make(setup));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QList<QToolButton*> tabs =
        window.findChild<QWidget*>(QStringLiteral("ViewTabs"))->findChildren<QToolButton*>();
    ASSERT_EQ(tabs.size(), 4);
    const auto checked = [&] {
        QString marks;
        for (const QToolButton* tab : tabs)
            marks += tab->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        return marks;
    };

    const struct {
        int tab;
        int page;
        const char* marks;
    } cases[] = {{2, 2, "0010"}, {1, 1, "0100"}, {1, 1, "0100"}, {3, 3, "0001"}, {0, 0, "1000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tabs[c.tab]);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        const QStringList actions = face->actionInterface()->actionNames();
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::setFocusAction())) << actions.join(',').toStdString();
        ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction())) << actions.join(',').toStdString();
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(window.stacked_widget()->currentIndex(), c.page);
        EXPECT_EQ(checked(), QString::fromLatin1(c.marks));
        for (QToolButton* tab : tabs)
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(tab)->state().focusable) << tab->text().toStdString();
    }

    tabs[0]->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), tabs[0]);
    for (int i = 1; i < tabs.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), tabs[i]) << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(window.stacked_widget()->currentIndex(), 3);
    EXPECT_EQ(checked(), QStringLiteral("0001"));
}

class AccessibleNamesOfAShot : public cq::test::DocumentWindowTest {};

// A field a user types into or picks from (a box inside a combo or spin box
// is part of it).
bool is_field(const QWidget* w)
{
    const QWidget* up = w->parentWidget();
    if (qobject_cast<const QComboBox*>(up) || qobject_cast<const QAbstractSpinBox*>(up))
        return false;
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// The label's text as a name: without its closing colon.
QString label_name(const QLabel* label)
{
    QString text = label->text().trimmed();
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A)))
        text.chop(1);
    return text;
}

// The fields of `page` shown in `window` that a screen reader reads with no
// name, and those read otherwise than the label they belong to says.
QStringList unnamed_or_misnamed_fields(QWidget* page, QWidget* window)
{
    QStringList faults;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window))
            continue;
        if (is_field(widget) && spoken_name(widget).trimmed().isEmpty())
            faults.append(QStringLiteral("unnamed ") + QString::fromLatin1(widget->metaObject()->className()));
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy() && is_field(label->buddy())) {
            if (spoken_name(label->buddy()) != label_name(label))
                faults.append(label_name(label) + QStringLiteral(" → ") + spoken_name(label->buddy()));
        }
    }
    return faults;
}

// What a screen reader is to read of one widget: its name and its role.
struct Spoken {
    const char* what;
    QWidget* widget;
    QString name;
    QAccessible::Role role;
};

QStringList misread(const std::vector<Spoken>& cases)
{
    QStringList faults;
    for (const Spoken& c : cases) {
        QAccessibleInterface* face = c.widget ? QAccessible::queryAccessibleInterface(c.widget) : nullptr;
        if (!face) {
            faults.append(QString::fromLatin1(c.what) + QStringLiteral(": no interface"));
            continue;
        }
        const QString name = face->text(QAccessible::Name);
        if (name != c.name || face->role() != c.role)
            faults.append(QStringLiteral("%1: \"%2\" as role %3, wanted \"%4\" as role %5")
                              .arg(QString::fromLatin1(c.what), name)
                              .arg(face->role())
                              .arg(c.name)
                              .arg(c.role));
    }
    return faults;
}

// With a shot on show, every field of the shot panel is read by the label
// beside it (not by what it holds: the tail-frame source shows the shot
// before, "1. 1-01"), and no button by a bare symbol: "+" is read by what
// it adds, and each grid's "+" by a name of its own.
TEST_F(AccessibleNamesOfAShot, FieldsByTheirLabelsAndButtonsByWhatTheyDo)
{
    cq::install_accessibility_fixes();  // as at start-up
    auto w = make_window();
    ASSERT_TRUE(w->load_project(write_project(u("城门"), 2)));
    w->storyboard_page().on_storyboard_selected(1);
    QWidget* page = w->storyboard_page().detail_script_splitter();
    ASSERT_NE(page, nullptr);

    QStringList symbols;
    QStringList adds;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(w.get()))
            continue;
        const QString name = spoken_name(widget).trimmed();
        const QString what = QString::fromLatin1(widget->metaObject()->className());
        if (qobject_cast<QAbstractButton*>(widget) && !name.isEmpty() &&
            std::none_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            symbols.append(what + QLatin1Char(' ') + name);
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->text() == QLatin1String("+"))
            adds.append(name);
    }
    const QStringList fields = unnamed_or_misnamed_fields(page, w.get());
    EXPECT_TRUE(fields.isEmpty()) << fields.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(symbols.isEmpty()) << symbols.join(QStringLiteral(", ")).toStdString();
    std::sort(adds.begin(), adds.end());
    EXPECT_EQ(std::adjacent_find(adds.begin(), adds.end()), adds.end())
        << adds.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(adds.contains(u("添加首帧人物")) && adds.contains(u("添加视频物品")))
        << adds.join(QStringLiteral(", ")).toStdString();
}

// The scene panel as the shot panel: with a scene, then a camera set-up on
// show, every field is read by the label above it.
TEST_F(AccessibleNamesOfAShot, SceneAndSetUpFieldsByTheirLabels)
{
    cq::install_accessibility_fixes();
    auto w = make_window();
    const QString project = write_project(u("城门"), 1);
    write_json(
        u("城门/场景资源.json"),
        cq::Json{{"project", ""},
                 {"scenes",
                  cq::Json::array({cq::Json{{"scene_name", "客厅"},
                                            {"camera_setups", cq::Json::array({cq::Json{{"shot_id", "A1"}}})}}})}});
    ASSERT_TRUE(w->load_project(project));
    w->switch_view(QStringLiteral("scene"));
    auto* panel = dynamic_cast<cq::SceneDetailPanel*>(w->scene_page().panel());
    ASSERT_NE(panel, nullptr);
    const auto text = QAccessible::EditableText;
    const struct {
        const char* what;
        int camera;
        std::vector<Spoken> fields;
    } cases[] = {
        {"scene",
         -1,
         {{"scene name", panel->scene_name_edit, u("场景名称"), text},
          {"era", panel->era_edit, u("时代描述"), text},
          {"design style", panel->design_style_edit, u("设计风格"), text},
          {"palette", panel->color_palette_edit, u("色调"), text},
          {"whole view prompt", panel->whole_view_prompt_edit, u("全景提示词"), text},
          {"shots using it", panel->scene_refs_list, u("引用本场景的分镜列表"), QAccessible::List}}},
        {"camera set-up",
         0,
         {{"shot id", panel->shot_id_edit, u("镜头ID"), text},
          {"shot type", panel->shot_type_edit, u("景别"), text},
          {"applicable to", panel->applicable_to_edit, u("适配列表 (逗号分隔)"), text},
          {"set-up prompt", panel->camera_prompt_edit, u("提示词"), text},
          {"shots using it", panel->camera_refs_list, u("引用本机位的分镜列表"), QAccessible::List}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w->scene_page().on_scene_tree_selected(
            {c.camera < 0 ? QStringLiteral("scene") : QStringLiteral("camera"), 0, c.camera});
        QApplication::processEvents();
        const QStringList faults = unnamed_or_misnamed_fields(panel, w.get()) + misread(c.fields);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// The lists and tables of the batch dialogs read by what they hold, not by
// their first entry: the report list and a report's table, and the two
// filters of a batch (both show "全部" at first).
TEST(AccessibleNames, BatchListsAndFiltersAreNamed)
{
    cq::install_accessibility_fixes();
    cq::test::TempDir dir;
    auto prompts = std::make_shared<cq::test::FakePrompts>();
    cq::BatchReportListDialog reports({dir.path()}, nullptr, prompts);
    const cq::Json report{
        {"title", "人物图"},
        {"items", cq::Json::array({cq::Json{{"index", 0}, {"name", "林晚秋"}, {"status", "success"}}})}};
    cq::BatchReportDetailDialog detail(dir.file(u("report.json")), report, nullptr, prompts);

    std::vector<cq::BatchItem> items;
    for (const char* field : {"正面图", "三视图"}) {
        cq::BatchItem item;
        item.id.index = 0;
        item.id.field = QString::fromLatin1(field);
        item.name = u("林晚秋");
        item.field_label = u(field);
        item.status_text = items.empty() ? u("已生成") : u("缺少图片");
        items.push_back(std::move(item));
    }
    cq::BatchGenerateDialog::Options options;
    options.settings = cq::Json::object();
    options.prompts = prompts;
    options.fetch_models = [] { return std::vector<cq::ModelOption>(); };
    options.cached_models = options.fetch_models;
    options.image_model_config = [](const QString&) { return cq::Json::object(); };
    cq::BatchGenerateDialog batch(u("批量生成人物图"), std::move(items), options);

    const QStringList faults = misread({{"report list", reports.list, u("批量生成报告列表"), QAccessible::List},
                                        {"report table", detail.table, u("报告明细"), QAccessible::Table},
                                        {"type filter", batch.type_filter, u("类型筛选"), QAccessible::ComboBox},
                                        {"status filter", batch.status_filter, u("状态筛选"), QAccessible::ComboBox},
                                        {"selection table", batch.table, u("生成条目列表"), QAccessible::Table}});
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The scene tree, the JSON viewer's tree and the task manager's jobs are
// read by what they hold, not as a bare "tree" or "table".
TEST(AccessibleNames, TheSceneTreeTheJsonTreeAndTheJobTableAreNamed)
{
    cq::install_accessibility_fixes();
    cq::test::FakeServices fakes;
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindow window(fakes.make(setup));
    cq::JsonViewerDialog json(nullptr, u("查看 JSON"), cq::Json::array({cq::Json{{"storyboard", "1-01"}}}), QString(),
                              QString(), {}, -1, fakes.prompts);
    cq::GenerationTaskManagerDialog tasks(window, nullptr);

    const QStringList faults =
        misread({{"scene tree", window.scene_page().tree()->tree, u("场景列表"), QAccessible::Tree},
                 {"JSON tree", json.tree, u("JSON 树"), QAccessible::Tree},
                 {"job table", tasks.table(), u("生成任务列表"), QAccessible::Table}});
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The two trees of 重新分析资料 are read by what they hold. A row of a
// tool's results that cannot be ticked is drawn greyed and read as disabled;
// the rows that can are read as enabled.
TEST(AccessibleNames, GreyedResultRowsReadAsDisabled)
{
    cq::install_accessibility_fixes();
    auto prompts = std::make_shared<cq::test::FakePrompts>();
    cq::ResourceReanalyzeToolDialog reanalyze(cq::Json::object(), nullptr, prompts);
    const QStringList faults =
        misread({{"entries to reanalyse", reanalyze.selection_tree, u("要重新分析的条目"), QAccessible::Tree},
                 {"results", reanalyze.result_tree, u("重新分析结果"), QAccessible::Tree}});
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    QTreeWidget* tree = reanalyze.result_tree;
    QTreeWidgetItem* people =
        cq::result_tree::add_node(tree->invisibleRootItem(), u("人物（1）"), QString(), QString(), false, true);
    cq::result_tree::add_node(people, u("张三"), u("更新"), QString(), true, true, cq::Json{{"kind", "characters"}});
    cq::result_tree::add_node(people, u("(选中但未返回结果)"), u("未返回"), u("大模型未输出该条目，可重试"), false,
                              false);
    tree->expandAll();

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tree);
    ASSERT_NE(face, nullptr);
    QAccessibleTableInterface* table = face->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 3);
    const struct {
        int row;
        const char* name;
        bool disabled;
    } cases[] = {{0, "人物（1）", false}, {1, "张三", false}, {2, "(选中但未返回结果)", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int column = 0; column < table->columnCount(); ++column) {
            QAccessibleInterface* cell = table->cellAt(c.row, column);
            ASSERT_NE(cell, nullptr) << column;
            EXPECT_EQ(cell->state().disabled, c.disabled) << column;
        }
        EXPECT_EQ(table->cellAt(c.row, 0)->text(QAccessible::Name), u(c.name));
    }
}

// The buttons drawn in a report's rows and on attempt cards are push buttons
// inside their cell, by their texts and where they are drawn; their press
// action works them as a click does (here: the history that is not there,
// the folder a fetch has no record of, each told in a box).
TEST(AccessibleNames, DrawnButtonsArePushButtonsThatPressLikeAClick)
{
    cq::install_accessibility_fixes();
    cq::test::TempDir dir;
    auto prompts = std::make_shared<cq::test::FakePrompts>();
    const cq::Json entry{{"index", 0}, {"name", "林晚秋"}, {"status", "success"}, {"history_key", "人物_林晚秋"}};
    cq::BatchReportDetailDialog report(
        dir.file(u("report.json")), cq::Json{{"output_dir", cq::ss(dir.path())}, {"items", cq::Json::array({entry})}},
        nullptr, prompts);
    cq::Json waiting{{"attempt", 1}, {"image_path", ""}, {"success", false}};
    waiting["pending_job"] = cq::Json{{"kind", "task"}, {"task_id", "t-9"}, {"model", "nano-banana-2"}};
    cq::AttemptsViewerDialog viewer(u("林晚秋"), cq::Json::array({waiting}), nullptr, {}, prompts);

    const struct {
        const char* what;
        QAbstractItemView* view;
        int row;
        int column;
        QStringList buttons;
        QString pressed;
        QString box;
    } cases[] = {
        {"report row",
         report.table,
         0,
         cq::BatchReportItemsModel::ActionColumn,
         {u("查看历史")},
         u("查看历史"),
         u("information 无历史 | 未找到该图片的生成历史记录。")},
        {"attempt card",
         viewer.cards,
         0,
         0,
         {u("查看详情"), u("重新获取")},
         u("重新获取"),
         u("warning 重新获取失败 | 找不到该记录所在的历史记录文件夹，无法取回图片")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.view->window()->show();
        QApplication::processEvents();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.view);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->tableInterface(), nullptr);
        QAccessibleInterface* cell = face->tableInterface()->cellAt(c.row, c.column);
        ASSERT_NE(cell, nullptr);
        QStringList named;
        QAccessibleInterface* pressed = nullptr;
        for (int i = 0; i < cell->childCount(); ++i) {
            QAccessibleInterface* button = cell->child(i);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->role(), QAccessible::Button);
            EXPECT_EQ(button->parent(), cell);
            EXPECT_EQ(cell->indexOfChild(button), i);
            EXPECT_TRUE(cell->rect().contains(button->rect())) << button->text(QAccessible::Name).toStdString();
            EXPECT_EQ(cell->childAt(button->rect().center().x(), button->rect().center().y()), button);
            named << button->text(QAccessible::Name);
            if (button->text(QAccessible::Name) == c.pressed)
                pressed = button;
        }
        EXPECT_EQ(named, c.buttons);
        ASSERT_NE(pressed, nullptr);
        ASSERT_NE(pressed->actionInterface(), nullptr);
        prompts->shown.clear();
        pressed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(prompts->lines(), QStringList{c.box});
    }
}

}  // namespace
