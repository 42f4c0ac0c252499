// Every text of the window's pages and the project dialog readable whole on
// a 1366 x 768 laptop screen.
#include "app/dialog_placement.h"
#include "app/project_info_dialog.h"
#include "document_window_fixture.h"
#include "support/layout_check.h"

#include <QSplitter>

#include <functional>

namespace cq::test {
namespace {

class WindowLayoutTest : public DocumentWindowTest {};

TEST(WindowPlacement, TheWantedGeometryShrinksAndMovesIntoTheScreen)
{
    struct Case {
        QRect wanted, available, expected;
    };
    const Case cases[] = {
        // fits: unchanged
        {{100, 100, 1400, 900}, {0, 0, 1920, 1080}, {100, 100, 1400, 900}},
        // a laptop: as large as the screen allows, moved back onto it
        {{100, 100, 1400, 900}, {0, 32, 1366, 736}, {0, 32, 1366, 736}},
        // only too far right and down: moved, not shrunk
        {{900, 500, 800, 400}, {0, 0, 1366, 768}, {566, 368, 800, 400}},
        // a second screen to the left of the first: kept at its right edge
        {{100, 100, 600, 400}, {-1280, 0, 1280, 1024}, {-600, 100, 600, 400}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_to_available_area(c.wanted, c.available), c.expected) << c.wanted.x() << "," << c.available.x();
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
