// Every text of the window's pages and the project dialog readable whole on
// a 1366 x 768 laptop screen, and every window opening within that screen.
#include "account/api_log_viewer.h"
#include "app/json_viewer_dialog.h"
#include "app/missing_report_dialog.h"
#include "app/path_check_dialogs.h"
#include "app/project_info_dialog.h"
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/auto_image_gen_dialog.h"
#include "document_window_fixture.h"
#include "generation/widgets/generation_settings_dialog.h"
#include "scriptsplit/widgets/resource_fill_dialog.h"
#include "scriptsplit/widgets/resource_reanalyze_dialog.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "support/layout_check.h"
#include "ui/dialog_placement.h"
#include "ui/project_dialogs.h"
#include "views/media_preview.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cq::test {
namespace {

class WindowLayoutTest : public DocumentWindowTest {
protected:
    // The files a resource tool opens with, those of the project written under `name`.
    Json tool_prefill(const QString& name) const
    {
        const auto file = [&](const char* leaf) { return ss(dir_.file(name + QLatin1Char('/') + u(leaf))); };
        return Json{{"script", file("剧本.md")},
                    {"storyboard", file("分镜.json")},
                    {"scene", file("场景资源.json")},
                    {"character", file("人物资源.json")},
                    {"prop", file("物品资源.json")}};
    }
};

TEST(WindowPlacement, TheWantedGeometryShrinksAndMovesIntoTheScreen)
{
    struct Case {
        QRect wanted, available;
        QMargins frame;
        QRect expected;
    };
    const Case cases[] = {
        // fits: unchanged
        {{100, 100, 1400, 900}, {0, 0, 1920, 1080}, {}, {100, 100, 1400, 900}},
        // a laptop: as large as the screen allows, moved back onto it
        {{100, 100, 1400, 900}, {0, 32, 1366, 736}, {}, {0, 32, 1366, 736}},
        // only too far right and down: moved, not shrunk
        {{900, 500, 800, 400}, {0, 0, 1366, 768}, {}, {566, 368, 800, 400}},
        // a second screen to the left of the first: kept at its right edge
        {{100, 100, 600, 400}, {-1280, 0, 1280, 1024}, {}, {-600, 100, 600, 400}},
        // under a 60 px panel, with room for the title bar and the borders
        {{0, 0, 1286, 720}, {0, 60, 1366, 708}, FRAME_ALLOWANCE, {8, 100, 1286, 660}},
        // a small window at the very top: moved down under its title bar
        {{300, 0, 400, 300}, {0, 60, 1366, 708}, FRAME_ALLOWANCE, {300, 100, 400, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_to_available_area(c.wanted, c.available, c.frame), c.expected)
            << c.wanted.x() << "," << c.available.x();
}

TEST_F(WindowLayoutTest, EveryPageFitsASmallScreen)
{
    AppThemeScope theme;
    auto w = make_window();
    ASSERT_TRUE(w->load_project(write_project(QStringLiteral("城门"), 3)));
    w->showNormal();
    w->resize(SMALL_SCREEN.width(), SMALL_SCREEN.height() - 32);
    for (const char* view : {"storyboard", "scene", "character", "prop"}) {
        w->switch_view(QString::fromLatin1(view));
        const QStringList faults = clipped_texts(w.get());
        EXPECT_TRUE(faults.isEmpty()) << view << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// The detail panels as the maximised window shows them on a 1366 x 768
// screen, filled: a shot with a dialogue line, a scene, a camera set-up.
TEST_F(WindowLayoutTest, DetailPanelsFitTheirPaneWithoutScrollingSideways)
{
    AppThemeScope theme;
    auto w = make_window();
    const QString project = write_project(QStringLiteral("城门"), 2);
    write_json(
        QStringLiteral("城门/场景资源.json"),
        Json{{"project", ""},
             {"scenes",
              Json::array({Json{{"scene_name", "客厅"}, {"camera_setups", Json::array({Json{{"shot_id", "A1"}}})}}})}});
    ASSERT_TRUE(w->load_project(project));
    w->showNormal();
    w->resize(SMALL_SCREEN.width(), SMALL_SCREEN.height() - 32);

    // The detail panel is the first pane of each page's inner splitter.
    QSplitter* shot_pane = w->storyboard_page().detail_script_splitter();
    auto* scene_pane = qobject_cast<QSplitter*>(w->scene_page().splitter()->widget(1));
    ASSERT_TRUE(scene_pane);
    struct Case {
        const char* what;
        const char* page;
        std::function<void()> select;
        QSplitter* pane;
    };
    const Case cases[] = {
        {"shot", "storyboard", [&] { w->storyboard_page().on_storyboard_selected(0); }, shot_pane},
        {"scene", "scene",
         [&] {
             w->scene_page().on_scene_tree_selected({QStringLiteral("scene"), 0, -1});
         },
         scene_pane},
        {"camera set-up", "scene",
         [&] {
             w->scene_page().on_scene_tree_selected({QStringLiteral("camera"), 0, 0});
         },
         scene_pane},
    };
    for (const Case& c : cases) {
        w->switch_view(QString::fromLatin1(c.page));
        c.select();
        QApplication::processEvents();
        QWidget* detail = c.pane->widget(0);
        EXPECT_LE(detail->minimumSizeHint().width(), detail->width()) << c.what;
        QStringList faults = sideways_scrolling(detail);
        faults << clipped_texts(w.get());
        EXPECT_TRUE(faults.isEmpty()) << c.what << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// A laptop screen of 1366 x 768 under a 60 px panel: the window and every
// window it opens lie inside what is left, title bar included, their
// bottom buttons on the screen; what does not fit scrolls.
TEST_F(WindowLayoutTest, WindowsOpenWithinALaptopScreenUnderAPanel)
{
    LaptopScreenScope screen;
    AppThemeScope theme;
    auto w = make_window();
    const QString project = write_project(QStringLiteral("城门"), 1);
    ASSERT_TRUE(w->load_project(project));
    // As it opens where no window manager maximises it.
    w->showNormal();
    QStringList faults = off_screen_parts(w.get());
    EXPECT_TRUE(faults.isEmpty()) << "main window: " << faults.join(QLatin1Char('\n')).toStdString();

    const std::vector<std::pair<const char*, std::function<QDialog*()>>> dialogs = {
        {"generation settings", [&] { return new GenerationSettingsDialog(w.get()); }},
        {"project info",
         [&] {
             return new ProjectInfoDialog(std::make_shared<Json>(read_json(project)),
                                          std::make_shared<Json>(Json::object()),
                                          std::make_shared<Json>(Json::object()), w.get(), project, &prompts());
         }},
        {"JSON viewer", [&] { return new JsonViewerDialog(w.get(), QStringLiteral("查看 JSON"), read_json(project)); }},
        {"API journal", [&] { return new ApiLogViewerDialog(w.get(), project); }},
        {"path format", [&] { return new PathFormatDialog(w.get()); }},
        {"missing files", [&] { return new MissingReportDialog(w.get(), {}); }},
        {"video player", [&] { return new VideoPlayerDialog(w.get(), QStringLiteral("/p/1-01.mp4")); }},
    };
    for (const auto& [name, make] : dialogs) {
        std::unique_ptr<QDialog> dialog(make());
        dialog->show();
        faults = off_screen_parts(dialog.get()) + clipped_texts(dialog.get()) + cramped_buttons(dialog.get());
        EXPECT_TRUE(faults.isEmpty()) << name << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }

    // One its code does not place, and that fits, opens over the middle of
    // the window.
    QDialog plain(w.get());
    plain.resize(600, 400);
    plain.show();
    EXPECT_LE((plain.geometry().center() - w->geometry().center()).manhattanLength(), 1);
}

// 重新分析资料 on a laptop screen under a panel (60 px high, and 36 px): the
// pane of inputs and selection opens with every title, field and button in
// it whole, 3. 资料文件 in sight and six rows of the list the user ticks
// first.
TEST_F(WindowLayoutTest, ReanalysisOpensWithItsSelectionInView)
{
    write_project(QStringLiteral("城门"), 1);
    const Json prefill = tool_prefill(QStringLiteral("城门"));
    for (const QRect& area : {LAPTOP_AVAILABLE_AREA, QRect(0, 36, 1366, 732)}) {
        SCOPED_TRACE(area.height());
        LaptopScreenScope screen(area);
        AppThemeScope theme;
        auto w = make_window();
        auto* dialog = new ResourceReanalyzeToolDialog(prefill, w.get(), std::make_shared<FakePrompts>());
        dialog->show();
        const QStringList faults =
            off_screen_parts(dialog, area) + clipped_texts(dialog) + squeezed_fields(dialog) + cut_by_scrolling(dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_GE(rows_in_view(dialog->selection_tree), 6);
        for (const QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
            const QPoint title(group->width() / 2, group->contentsRect().top() / 2);
            EXPECT_TRUE(group->visibleRegion().contains(title)) << group->title().toStdString();
        }
    }
}

// The outermost scroll area `w` lies in: the inputs of a tool window.
QScrollArea* inputs_pane(QWidget* w)
{
    QScrollArea* pane = nullptr;
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up))
            pane = area;
    }
    return pane;
}

// The tools whose inputs sit above their results, on a laptop screen under
// a panel (60 px high, and 36 px): each opens with its inputs in view as far
// as the screen allows, whole sections of them under the lower panel and
// never a line cut or a part over them, its results (or history) taking
// what is left, and stays so once a run has filled them.
TEST_F(WindowLayoutTest, ToolsKeepTheirInputsInViewAboveTheirResults)
{
    write_project(QStringLiteral("城门"), 1);
    const Json prefill = tool_prefill(QStringLiteral("城门"));
    const std::shared_ptr<UserPrompts> answers = std::make_shared<FakePrompts>();
    // Twelve results under one group, as an analysis leaves them.
    const auto fill = [](QTreeWidget* tree) {
        auto* group = new QTreeWidgetItem(tree, {u("人物（12）")});
        for (int i = 1; i <= 12; ++i)
            result_tree::add_node(group, u("人物%1").arg(i), u("可更新"), u("说明"), true, true);
        tree->expandAll();
    };
    struct Case {
        const char* name;
        std::function<QDialog*(QWidget*)> make;
        std::function<QWidget*(QDialog*)> first_input;
        std::function<QAbstractItemView*(QDialog*)> results;
        std::function<void(QDialog*)> run;  // what a run leaves
        // Under the lower panel: the sections in view whole, and the rows
        // of results in view at least once they are in (half a row under
        // the higher panel).
        QStringList whole;
        double rows;
    };
    const Case cases[] = {
        {"resource organisation",
         [&](QWidget* parent) { return new ResourceFillToolDialog(prefill, parent, answers); },
         [](QDialog* d) { return static_cast<ResourceFillToolDialog*>(d)->script_row; },
         [](QDialog* d) { return static_cast<ResourceFillToolDialog*>(d)->tree; },
         [&](QDialog* d) {
             auto* tool = static_cast<ResourceFillToolDialog*>(d);
             fill(tool->tree);
             tool->status_label->setText(u("✓ 分析完成：12 项待确认"));
         },
         {u("1."), u("2."), u("3.")},
         3},
        {"resource reanalysis",
         [&](QWidget* parent) { return new ResourceReanalyzeToolDialog(prefill, parent, answers); },
         [](QDialog* d) { return static_cast<ResourceReanalyzeToolDialog*>(d)->script_row; },
         [](QDialog* d) { return static_cast<ResourceReanalyzeToolDialog*>(d)->result_tree; },
         [&](QDialog* d) {
             auto* tool = static_cast<ResourceReanalyzeToolDialog*>(d);
             fill(tool->result_tree);
             tool->status_label->setText(u("✓ 分析完成：12 项可更新"));
         },
         {u("1."), u("2."), u("4.")},
         2},
        {"automatic picture",
         [&](QWidget* parent) {
             AutoGenRequest request;
             request.prompt = u("雨夜客栈，门口灯笼摇晃");
             request.gen_model = QStringLiteral("nano-banana-2");
             request.output_dir = dir_.file(u("自动生成图片"));
             AutoImageGenDialog::Options options;
             options.prompts = answers;
             options.fetch_models = [] { return std::vector<ModelOption>(); };
             return new AutoImageGenDialog(request, parent, options);
         },
         [](QDialog* d) { return static_cast<AutoImageGenDialog*>(d)->prompt_edit; },
         [](QDialog* d) { return static_cast<AutoImageGenDialog*>(d)->cards; },
         [](QDialog* d) {
             auto* tool = static_cast<AutoImageGenDialog*>(d);
             for (int i = 1; i <= 3; ++i)
                 tool->cards->records_model()->insert_top(
                     Json{{"attempt", i}, {"prompt", "第 " + std::to_string(i) + " 版"}, {"avg_score", 60 + i}});
             tool->banner->setText(u("✗ 已手动终止。可在历史记录中挑选图片作为结果。"));
             tool->banner->show();
         },
         {u("1.")},
         0.5},
    };
    for (const QRect& area : {LAPTOP_AVAILABLE_AREA, QRect(0, 36, 1366, 732)}) {
        LaptopScreenScope screen(area);
        AppThemeScope theme;
        auto w = make_window();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under a " + std::to_string(768 - area.height()) + " px panel");
            std::unique_ptr<QDialog> dialog(c.make(w.get()));
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            dialog->show();
            QScrollArea* inputs = inputs_pane(c.first_input(dialog.get()));
            ASSERT_NE(inputs, nullptr);
            const bool lower_panel = area.height() == 732;
            const QStringList whole = lower_panel ? c.whole : QStringList();
            int opened_at = 0;
            for (const bool ran : {false, true}) {
                SCOPED_TRACE(ran ? "after a run" : "as it opens");
                if (ran)
                    c.run(dialog.get());
                const QStringList faults = inputs_hidden(dialog.get(), inputs, whole) + cut_by_scrolling(dialog.get()) +
                                           off_screen_parts(dialog.get(), area) + clipped_texts(dialog.get()) +
                                           cramped_buttons(dialog.get()) + squeezed_fields(dialog.get());
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
                if (ran) {
                    EXPECT_EQ(inputs->height(), opened_at);
                }
                opened_at = inputs->height();
            }
            QAbstractItemView* results = c.results(dialog.get());
            const int row = results->sizeHintForRow(0);
            ASSERT_GT(row, 0);
            EXPECT_GE(double(results->viewport()->height()) / row, lower_panel ? c.rows : 0.5);
        }
    }
}

TEST_F(WindowLayoutTest, ProjectInfoLabelsAreReadable)
{
    AppThemeScope theme;
    auto w = make_window();
    const QString project = write_project(QStringLiteral("城门"), 1);
    ProjectInfoDialog dialog(std::make_shared<Json>(read_json(project)), std::make_shared<Json>(Json::object()),
                             std::make_shared<Json>(Json::object()), w.get(), project, &prompts());
    show_on_small_screen(&dialog);
    const QStringList faults = clipped_texts(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace cq::test
