// Every text of the window's pages and the project dialog readable whole on
// a 1366 x 768 laptop screen.
#include "app/dialog_placement.h"
#include "app/project_info_dialog.h"
#include "document_window_fixture.h"
#include "support/layout_check.h"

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
