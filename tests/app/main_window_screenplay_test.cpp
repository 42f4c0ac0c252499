// The screenplay panels of the storyboard and scene pages: the project's
// screenplay in both, the highlight of a selected shot's passage with the
// deferred scroll and the match navigation, and the chapter or shot
// passages of a selected scene or camera set-up.
#include "app/screenplay_panel.h"
#include "document_window_fixture.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

namespace {

using cq::Json;
using cq::MainWindow;
using cq::ScriptRange;
using cq::ScriptRanges;
using cq::test::DocumentWindowTest;

// Returns the raw Markdown of the shared fixture; the panels show it rendered, so offsets into
// this string do not fit the panel text.
QString fixture_screenplay()
{
    return cq::test::read_text(cq::test::fixture(QStringLiteral("app/雨夜.md")));
}

// Builds a shot with only its id, scene name and passage. An empty passage makes a shot that has
// nothing to highlight.
Json shot(const std::string& id, const std::string& passage, const std::string& scene = "客厅")
{
    return Json{{"storyboard", id}, {"scene_name", scene}, {"org_story_part", passage}};
}

// The highlighted ranges of a panel.
ScriptRanges highlights(const QTextEdit* panel)
{
    ScriptRanges ranges;
    // Each range is half-open, start included and end excluded, the same form occurrences()
    // produces, so the two can be compared directly.
    for (const QTextEdit::ExtraSelection& s : panel->extraSelections())
        ranges.push_back({s.cursor.selectionStart(), s.cursor.selectionEnd()});
    return ranges;
}

// Every occurrence of `part` in `text`.
ScriptRanges occurrences(const QString& text, const QString& part)
{
    ScriptRanges ranges;
    // The search resumes one character after the last hit, so overlapping occurrences are counted
    // too. A part of 8 characters found at 10 gives {10, 18}.
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1))
        ranges.push_back({at, at + static_cast<int>(part.size())});
    return ranges;
}

// How far the cursor's line is from the middle of the panel, in pixels.
int distance_from_middle(const QTextEdit* panel)
{
    // cursorRect() is in viewport coordinates, so it already takes the scroll position into
    // account and can be compared with half the viewport's height.
    return std::abs(panel->cursorRect().center().y() - panel->viewport()->height() / 2);
}

class ScreenplayPanelTest : public DocumentWindowTest {
protected:
    // A project whose screenplay is `script_name` with `script`, and whose
    // storyboard and scenes are the given lists.
    std::unique_ptr<MainWindow> open_project(const Json& shots, const Json& scenes, const QString& script_name,
                                             const QByteArray& script)
    {
        // The project is written with its standard files first; the lists, the project file and
        // the screenplay are then put over them. All of this must happen before load_project reads
        // them.
        const QString project = write_project(QStringLiteral("雨夜"), 0);
        write_json(QStringLiteral("雨夜/分镜.json"), shots);
        write_json(QStringLiteral("雨夜/场景资源.json"), Json{{"scenes", scenes}});
        Json data = read_json(project);
        // The project file names its screenplay, so the name has to be patched in here. Its ending
        // matters: the .md tests expect rendered text, the .txt tests plain text.
        data["files"]["script"] = script_name.toStdString();
        write_json(QStringLiteral("雨夜/雨夜.aiproj"), data);
        // The screenplay is taken as bytes, not as a string, so that a test can write content that
        // is not valid UTF-8.
        cq::test::write_bytes(dir_.file(QStringLiteral("雨夜/") + script_name), script);
        auto w = make_window();
        EXPECT_TRUE(w->load_project(project));
        // The tests measure scroll positions and click buttons, which need a window that is really
        // shown and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        log().clear();
        return w;
    }

    // Shows shot `row` in the detail panel as a click on the list does.
    static void select_shot(MainWindow& w, int row)
    {
        w.storyboard_page().list()->setCurrentRow(row);
        // The handler is called directly as well because Qt sends no row change when the row is
        // already current. Tests that select shot 0 again after changing the text depend on this.
        w.storyboard_page().on_storyboard_selected(row);
    }

    // A screenplay long enough to scroll: filler lines around the passages.
    static QString long_screenplay(const QStringList& passages)
    {
        int line = 0;
        // The counter is captured by reference so the numbering runs on through all blocks and no
        // filler line repeats. Each passage has 80 lines before it and the last has 80 after it:
        // two passages make 240 filler lines, enough to bring any passage to the middle of the
        // panel.
        const auto filler = [&line] {
            QString lines;
            for (int i = 0; i < 80; ++i)
                lines += QStringLiteral("第%1行：无关的叙述。\n").arg(++line);
            return lines;
        };
        QString text;
        for (const QString& passage : passages)
            text += filler() + passage + QLatin1Char('\n');
        return text + filler();
    }
};

TEST_F(ScreenplayPanelTest, TheProjectScreenplayFillsBothPanelsAndMapsScenesToChapters)
{
    // Only the first scene has a set-up with a chapter in "applicable_to", so the map gets an
    // entry for index 0 and none for 茶馆.
    const Json scenes = Json::array(
        {Json{{"scene_name", "客厅"}, {"camera_setups", {{{"applicable_to", {"1-1"}}, {"camera_position", "沙发"}}}}},
         Json{{"scene_name", "茶馆"}}});
    auto w = open_project(Json::array(), scenes, QStringLiteral("剧本.md"), fixture_screenplay().toUtf8());

    // The window keeps the raw source while the panels show the rendered text. Chapters are parsed
    // from the source, where the heading marks are still present.
    EXPECT_EQ(w->script_content(), fixture_screenplay());
    const QString shown = w->storyboard_page().screenplay()->text_edit()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("雨夜\n1-1 · 客厅\n林晚秋坐在沙发上"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("### 1-1")));  // rendered, not raw
    EXPECT_EQ(w->scene_page().screenplay()->text_edit()->toPlainText(), shown);
    EXPECT_EQ(cq::parse_script_chapters(w->script_content()).size(), 5u);
    ASSERT_EQ(w->scene_page().scene_chapter_map().size(), 1u);
    EXPECT_EQ(w->scene_page().scene_chapter_map().at(0).id, QStringLiteral("1-1"));

    // Closing has to reset everything taken from the screenplay: both panels, the stored text and
    // the chapter map.
    w->close_project();
    EXPECT_EQ(w->storyboard_page().screenplay()->text_edit()->toPlainText(), QStringLiteral("未打开项目"));
    EXPECT_TRUE(w->script_content().isEmpty());
    EXPECT_TRUE(w->scene_page().scene_chapter_map().empty());
}

TEST_F(ScreenplayPanelTest, AScreenplayThatIsNotUtf8IsReportedInBothPanels)
{
    const Json scenes = Json::array(
        {Json{{"scene_name", "客厅"}, {"camera_setups", {{{"applicable_to", {"1-1"}}, {"camera_position", "沙发"}}}}}});
    // The two bytes added at the end cannot occur in UTF-8. The rest of the file is valid, so this
    // checks that the whole file is refused instead of being shown in part.
    auto w = open_project(Json::array(), scenes, QStringLiteral("剧本.md"),
                          fixture_screenplay().toUtf8() + QByteArray("\xff\xfe", 2));
    EXPECT_TRUE(
        w->storyboard_page().screenplay()->text_edit()->toPlainText().startsWith(QStringLiteral("读取剧本文件失败: ")));
    EXPECT_EQ(w->scene_page().screenplay()->text_edit()->toPlainText(),
              w->storyboard_page().screenplay()->text_edit()->toPlainText());
    EXPECT_TRUE(w->script_content().isEmpty());
    // The scene names chapter 1-1 and would be mapped if the text had been read, so the empty map
    // follows from the failed read and not from the scene data.
    EXPECT_TRUE(w->scene_page().scene_chapter_map().empty());
    EXPECT_TRUE(prompt_lines().isEmpty());  // no dialog
}

TEST_F(ScreenplayPanelTest, SelectingAShotHighlightsItsPassageAndScrollsToItLater)
{
    const QString passage = QStringLiteral("林晚秋推门而入，目光落在书架旁的台灯上。");
    // The shot's passage has a half-width comma and a line break where the screenplay has a
    // full-width comma and none. The search must still find it, and the range must cover the
    // screenplay's wording.
    const Json shots = Json::array({shot("1-01", "林晚秋推门而入,目光落在\n书架旁的台灯上。"), shot("1-02", "")});
    auto w = open_project(shots, Json::array(), QStringLiteral("剧本.txt"), long_screenplay({passage}).toUtf8());
    QTextEdit* panel = w->storyboard_page().screenplay()->text_edit();
    // Offsets are taken from the panel's plain text because cursors and selections count in that
    // text.
    const ScriptRanges expected = occurrences(panel->toPlainText(), passage);
    ASSERT_EQ(expected.size(), 1u);

    select_shot(*w, 1);  // no passage: nothing shown
    EXPECT_TRUE(highlights(panel).empty());
    // Puts the scroll bar at a known start, so that a value above 0 later can only come from the
    // scroll to the passage.
    panel->verticalScrollBar()->setValue(0);

    select_shot(*w, 0);
    EXPECT_EQ(highlights(panel), expected);
    const QTextCharFormat format = panel->extraSelections().front().format;
    EXPECT_EQ(format.background().color(), QColor(255, 100, 100));
    EXPECT_EQ(format.foreground().color(), QColor(255, 255, 255));
    // A single match shows no counter, since there is nothing to step through.
    EXPECT_EQ(w->storyboard_page().screenplay()->match_label()->text(), QString());
    EXPECT_EQ(panel->document()->toPlainText(), panel->toPlainText());  // overlays: the text is unchanged

    // The scroll waits for the timer.
    EXPECT_EQ(panel->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(w->storyboard_page().screenplay()->scroll_timer()->isActive());
    // Waits well past the 50 ms delay so the timer has fired before the cursor is checked.
    QTest::qWait(120);
    EXPECT_EQ(panel->textCursor().position(), expected.front().start);
    EXPECT_FALSE(panel->textCursor().hasSelection());
    EXPECT_GT(panel->verticalScrollBar()->value(), 0);
    // The passage should end up in the middle of the panel; one line of tolerance allows for
    // rounding and line height.
    EXPECT_LE(distance_from_middle(panel), panel->fontMetrics().lineSpacing());

    // Another shot without a passage clears the highlight and the indicator.
    select_shot(*w, 1);
    EXPECT_TRUE(highlights(panel).empty());
    EXPECT_TRUE(w->storyboard_page().screenplay()->match_positions().empty());

    // Once the text shown changes, the passage is looked up in the new text.
    const QString shorter = QStringLiteral("前言。\n") + passage;
    w->storyboard_page().screenplay()->set_content(shorter, false);
    select_shot(*w, 0);
    // The passage now starts at 4, after the three characters of 前言。 and the line break. A range
    // kept from the long text would be far off.
    EXPECT_EQ(highlights(panel), occurrences(shorter, passage));
    const QString longer = QStringLiteral("前言。\n又一行。\n") + passage;
    // This changes the text in the widget itself, past set_content(). The passage moves from 4 to
    // 9, so ranges remembered for the same shot must be tied to the text actually shown.
    panel->setPlainText(longer);
    select_shot(*w, 0);
    EXPECT_EQ(highlights(panel), occurrences(longer, passage));
}

// A passage across paragraphs is one match, drawn paragraph by paragraph
// (one selection across them would make the panel lay out the whole text).
TEST_F(ScreenplayPanelTest, APassageAcrossParagraphsIsOneMatchDrawnPerParagraph)
{
    const QString text = QStringLiteral("开场。\n林晚秋推门而入。\n\n目光落在台灯上。\n结尾。\n");
    const Json shots = Json::array({shot("1-01", "林晚秋推门而入。目光落在台灯上。")});
    auto w = open_project(shots, Json::array(), QStringLiteral("剧本.txt"), text.toUtf8());
    select_shot(*w, 0);
    QTextEdit* panel = w->storyboard_page().screenplay()->text_edit();
    const QString shown = panel->toPlainText();
    const int first = shown.indexOf(QStringLiteral("林晚秋"));
    const int second = shown.indexOf(QStringLiteral("目光"));
    // Stepping back one from 结尾 leaves out the line break, so the range ends right after the
    // passage's last character.
    const int end = shown.indexOf(QStringLiteral("结尾")) - 1;
    ASSERT_GE(first, 0);
    EXPECT_EQ(w->storyboard_page().screenplay()->match_positions(), (ScriptRanges{{first, end}}));
    // In this text the match is {4, 22}. The first paragraph ends at 12, and two line breaks
    // follow before the second starts at 14, hence second - 2. The pieces are {4, 12} and {14,
    // 22}; the empty paragraph between them gets none.
    EXPECT_EQ(highlights(panel), (ScriptRanges{{first, second - 2}, {second, end}}));
}

TEST_F(ScreenplayPanelTest, OnlyTheLatestSelectionScrolls)
{
    const QString first = QStringLiteral("出租车停在街道口，司机按了两下喇叭。");
    const QString second = QStringLiteral("顾北辰撑着伞走过十字路口。");
    const Json shots =
        Json::array({shot("1-01", first.toStdString()), shot("1-02", second.toStdString()), shot("1-03", "")});
    // Both passages are far down the text and 80 filler lines apart, so the cursor position tells
    // clearly which scroll was carried out.
    auto w = open_project(shots, Json::array(), QStringLiteral("剧本.txt"), long_screenplay({first, second}).toUtf8());
    QTextEdit* panel = w->storyboard_page().screenplay()->text_edit();
    const int second_start = panel->toPlainText().indexOf(second);

    select_shot(*w, 0);
    select_shot(*w, 1);  // within 50 ms: replaces the first scroll
    QTest::qWait(120);
    EXPECT_EQ(panel->textCursor().position(), second_start);

    // A scroll whose shot is no longer shown is dropped.
    select_shot(*w, 0);
    const int value = panel->verticalScrollBar()->value();
    // Shot 3 has no passage and starts no scroll of its own, so it must cancel the pending one.
    // Otherwise the panel would jump to a passage that is no longer highlighted.
    select_shot(*w, 2);
    QTest::qWait(120);
    EXPECT_EQ(panel->textCursor().position(), second_start);
    EXPECT_EQ(panel->verticalScrollBar()->value(), value);
}

TEST_F(ScreenplayPanelTest, TheButtonsStepThroughSeveralMatchesAndWrapAround)
{
    const QString repeated = QStringLiteral("雨一直下个不停。");
    const Json shots = Json::array({shot("1-01", repeated.toStdString()), shot("1-02", "")});
    auto w =
        open_project(shots, Json::array(), QStringLiteral("剧本.txt"), long_screenplay({repeated, repeated}).toUtf8());
    QTextEdit* panel = w->storyboard_page().screenplay()->text_edit();
    const ScriptRanges both = occurrences(panel->toPlainText(), repeated);
    ASSERT_EQ(both.size(), 2u);

    select_shot(*w, 0);
    EXPECT_EQ(highlights(panel), both);
    EXPECT_EQ(w->storyboard_page().screenplay()->match_label()->text(), QStringLiteral("1/2"));

    // The steps run in sequence from "1/2". Next goes to the second match, next again wraps to the
    // first, and prev wraps back to the second. The label counts from one and the index from zero.
    const struct {
        QPushButton* button;
        const char* label;
        int at;
    } steps[] = {{w->storyboard_page().screenplay()->next_button(), "2/2", 1},
                 {w->storyboard_page().screenplay()->next_button(), "1/2", 0},
                 {w->storyboard_page().screenplay()->prev_button(), "2/2", 1}};
    for (const auto& step : steps) {
        QTest::mouseClick(step.button, Qt::LeftButton);
        EXPECT_EQ(w->storyboard_page().screenplay()->match_label()->text(), QString::fromUtf8(step.label));
        EXPECT_EQ(panel->textCursor().position(), both[static_cast<size_t>(step.at)].start);  // at once
        EXPECT_FALSE(w->storyboard_page().screenplay()->scroll_timer()->isActive());
        // Stepping moves only the cursor and the counter; both matches stay highlighted.
        EXPECT_EQ(highlights(panel), both);
    }
    // The jump cancelled the pending scroll: it does not come back.
    QTest::qWait(120);
    // The scroll left pending by the selection aimed at the first match. Had it survived, the
    // cursor would be at both[0] by now.
    EXPECT_EQ(panel->textCursor().position(), both[1].start);

    // Without stored ranges the buttons do nothing.
    select_shot(*w, 1);
    EXPECT_EQ(w->storyboard_page().screenplay()->match_label()->text(), QString());
    const int value = panel->verticalScrollBar()->value();
    QTest::mouseClick(w->storyboard_page().screenplay()->prev_button(), Qt::LeftButton);
    EXPECT_EQ(panel->textCursor().position(), both[1].start);
    EXPECT_EQ(panel->verticalScrollBar()->value(), value);
}

// Provides one scene with a chapter and one without, because the scene page finds the passage
// differently for each.
class SceneScreenplayTest : public ScreenplayPanelTest {
protected:
    std::unique_ptr<MainWindow> open_rainy_night()
    {
        // The four set-ups of 客厅 share chapter 1-1 and differ in position: two that the tests can
        // look for in the text, one that is not in it, and one without any. 茶馆 has no chapter, and
        // its set-up has only a picture.
        const Json scenes =
            Json::array({Json{{"scene_name", "客厅"},
                              {"camera_setups",
                               {{{"shot_id", "S1-A"}, {"applicable_to", {"1-1"}}, {"camera_position", "沙发"}},
                                {{"shot_id", "S1-B"}, {"applicable_to", {"1-1"}}, {"camera_position", "门口"}},
                                {{"shot_id", "S1-C"}, {"applicable_to", {"1-1"}}, {"camera_position", "阳台"}},
                                {{"shot_id", "S1-D"}, {"applicable_to", {"1-1"}}}}}},
                         Json{{"scene_name", "茶馆"},
                              {"camera_setups", {{{"shot_id", "S2-A"}, {"img_file_path", "/p/机位/茶馆A.jpg"}}}}}});
        const Json shots =
            Json::array({shot("1-01", "出租车停在街道口，司机按了两下喇叭。", "茶馆"), shot("1-02", "", "茶馆"),
                         shot("1-03", "林晚秋坐在沙发上，窗外雨声不断。", "茶馆"),
                         shot("1-04", "顾北辰撑着伞走过十字路口。", "街道")});
        Json with_camera = shots;
        // Shot 1-04 belongs to 街道, not 茶馆, so only this shared picture path can link it to the 茶馆
        // set-up.
        with_camera[3]["scene_image_path"] = "/p/机位/茶馆A.jpg";
        auto w = open_project(with_camera, scenes, QStringLiteral("剧本.md"), fixture_screenplay().toUtf8());
        panel = w->scene_page().screenplay()->text_edit();
        // The text is a copy taken after loading, and the panel pointer belongs to the window, so
        // both are of use only while the returned window is alive.
        text = panel->toPlainText();
        return w;
    }
    QTextEdit* panel = nullptr;  // the scene page's panel
    QString text;                // its plain text
    // Calls the page's handler directly with the row a tree selection would report; a negative
    // camera stands for the scene itself.
    static void select(MainWindow& w, int scene, int camera = -1)
    {
        w.scene_page().on_scene_tree_selected(
            {camera < 0 ? QStringLiteral("scene") : QStringLiteral("camera"), scene, camera});
    }
};

TEST_F(SceneScreenplayTest, AMappedSceneShowsItsChapterTitleAndASetUpItsPosition)
{
    auto w = open_rainy_night();
    ASSERT_EQ(w->scene_page().scene_chapter_map().count(0), 1u);

    select(*w, 0);
    const ScriptRanges titles = occurrences(text, QStringLiteral("客厅"));
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(highlights(panel), titles);
    EXPECT_EQ(panel->textCursor().position(), titles.front().start);

    // The position is looked for from the chapter onward, so the highlight narrows from the title
    // to the place within that chapter.
    select(*w, 0, 1);  // 门口, after the title
    EXPECT_EQ(highlights(panel), occurrences(text, QStringLiteral("门口")));

    // A position found nowhere, or no position: the title again.
    for (int camera : {2, 3}) {
        select(*w, 0, camera);
        EXPECT_EQ(highlights(panel), titles) << camera;
    }
    // Goes straight to update_script_highlight because the selection handler ignores rows outside
    // the document and would leave the old highlight standing.
    w->scene_page().update_script_highlight(0, 9);  // outside the list
    EXPECT_TRUE(highlights(panel).empty());
}

TEST_F(SceneScreenplayTest, AnUnmappedSceneShowsThePassagesOfTheShotsUsingIt)
{
    auto w = open_rainy_night();
    ASSERT_EQ(w->scene_page().scene_chapter_map().count(1), 0u);

    select(*w, 1);
    // The ranges follow the order of the screenplay, not of the shots: the passage of 1-03 comes
    // before that of 1-01. Shot 1-02 adds nothing because its passage is empty, and 1-04 is in
    // another scene.
    const ScriptRanges expected = {occurrences(text, QStringLiteral("林晚秋坐在沙发上，窗外雨声不断。")).front(),
                                   occurrences(text, QStringLiteral("出租车停在街道口，司机按了两下喇叭。")).front()};
    EXPECT_EQ(highlights(panel), expected);
    // There is no wait here: unlike the storyboard page, the scene page moves the cursor at once,
    // to the earliest passage.
    EXPECT_EQ(panel->textCursor().position(), expected.front().start);

    select(*w, 1, 0);  // the set-up's picture is the scene picture of shot 4
    EXPECT_EQ(highlights(panel), occurrences(text, QStringLiteral("顾北辰撑着伞走过十字路口。")));

    w->scene_page().update_script_highlight(5, -1);  // no such scene
    EXPECT_TRUE(highlights(panel).empty());
}

TEST_F(SceneScreenplayTest, TheChapterMapFollowsScenesThatMoveUpOrComeBack)
{
    auto w = open_rainy_night();
    w->switch_view(QStringLiteral("scene"));
    w->workspace().record_snapshot(cq::KIND_SCENE);  // a project load starts with an empty history
    prompts().answers = {true};
    w->scene_page().delete_scene(0);
    // 茶馆 is now first and has no chapter: the removed scene's chapter does not stay with it.
    EXPECT_TRUE(w->scene_page().scene_chapter_map().empty());
    select(*w, 0);
    // The map is keyed by scene position. If it were not rebuilt after the deletion, 茶馆 at
    // position 0 would take over the entry for 1-1 and highlight the 客厅 title.
    EXPECT_NE(highlights(panel), occurrences(text, QStringLiteral("客厅")));

    w->undo();
    // Undo brings the scene back at position 0, and the map has to be rebuilt then as well, not
    // only on loading or deleting.
    ASSERT_EQ(w->scene_page().scene_chapter_map().count(0), 1u);
    EXPECT_EQ(w->scene_page().scene_chapter_map().at(0).id, QStringLiteral("1-1"));

    // A move as the tree makes it (swap, announce, commit): the chapter goes
    // with its scene to position 1.
    Json& scenes = (*w->workspace().data(cq::KIND_SCENE))["scenes"];
    std::swap(scenes[0], scenes[1]);
    // The swap changes no record count, so it is announced as a change of rows 0 and 1 and not as
    // a removal and an insertion.
    w->workspace().notify_records_changed(cq::KIND_SCENE, 0, 1);
    w->workspace().commit(cq::KIND_SCENE);
    EXPECT_EQ(w->scene_page().scene_chapter_map().count(0), 0u);
    ASSERT_EQ(w->scene_page().scene_chapter_map().count(1), 1u);
    EXPECT_EQ(w->scene_page().scene_chapter_map().at(1).id, QStringLiteral("1-1"));
    // Selecting the scene at its new position must still reach its title, which shows that the
    // lookup uses the rebuilt map.
    select(*w, 1);
    EXPECT_EQ(highlights(panel), occurrences(text, QStringLiteral("客厅")));
}

}  // namespace
