/*
 * Exercises the storyboard card list against a real model and a fake host, covering what a card
 * shows, how cards are laid out and hit by the pointer, and what the menu, drag, wheel and file
 * comparison do. A fixture puts a JSON document into the host's workspace, builds the model over
 * it and the list over both. Tests mostly edit the JSON records in place, call refresh_item for
 * the row, then read the outcome through model roles, geometry or signals. Commits and prompts are
 * read back from the fake host, whose call log is cleared before an action so that only its own
 * effects count.
 */
#include "views/storyboard_list_widget.h"

#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <memory>

namespace {

using cq::CardPill;
using cq::Json;
using cq::KIND_STORYBOARD;
using cq::ShotListModel;
using cq::StoryboardListWidget;
using cq::test::u;

// Pill colours the cases expect: RED for a missing file, GREEN for one that exists on disk, BLUE
// while the shot's medium is being generated.
const QString RED = QStringLiteral("#f44336");
const QString GREEN = QStringLiteral("#4CAF50");
const QString BLUE = QStringLiteral("#2196F3");
const QString ORANGE = QStringLiteral("#FF9800");

// A host with a storyboard, its model and the list; `running` answers the
// generating marks per row.
struct ListFixture {
    // The document has to be in the workspace before the model and list are built over it. `shots`
    // becomes the "shots" array that shot() later edits.
    explicit ListFixture(Json shots)
    {
        host.space.set_document(KIND_STORYBOARD,
                                cq::OpenDocument{dir.filePath(QStringLiteral("分镜.json")),
                                                 std::make_shared<Json>(Json{{"shots", shots}}), false});
        // The lambda looks `running` up at each call, so a test can change the marks after
        // construction; a row without an entry yields an empty set. It captures `this`, so the
        // fixture must stay where it was built.
        model =
            std::make_unique<ShotListModel>(host.space, [this](int row, const QString&) { return running.value(row); });
        list = std::make_unique<StoryboardListWidget>(host, *model);
        list->resize(280, 600);
    }
    // Hands out a reference into the open document, so writes through it bypass the model and need
    // refresh_item afterwards. The record pointer is dereferenced unchecked: the row must exist.
    Json& shot(int row) { return *host.space.record(KIND_STORYBOARD, row); }
    std::vector<CardPill> pills(int row) { return cq::card_status_pills(model->index(row)); }
    // Creates a one-byte file and returns its path. The content is no real image or clip, which is
    // enough where only the file's existence matters.
    QString file(const QString& name)
    {
        const QString path = dir.filePath(name);
        cq::test::write_bytes(path, "x");
        return path;
    }
    // Reads the ids through the model's role rather than from the JSON, so a renumbering is
    // checked as the list would see it.
    QStringList ids()
    {
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row).data(ShotListModel::ShotIdRole).toString();
        return out;
    }

    // Declaration order matters: members are destroyed in reverse, so the list goes before the
    // model, and the model before the marks and host it refers to. The directory goes last.
    QTemporaryDir dir;
    cq::test::FakeViewHost host;
    QHash<int, QSet<QString>> running;
    std::unique_ptr<ShotListModel> model;
    std::unique_ptr<StoryboardListWidget> list;
};

// Builds shots with only an id and a scene name: numbered(2) gives 1-01 with 场1 and 1-02 with 场2.
// Media, dialogue and tags are absent, so a test adds just what it checks.
Json numbered(int count)
{
    Json shots = Json::array();
    for (int i = 1; i <= count; ++i)
        shots.push_back(Json{{"storyboard", "1-0" + std::to_string(i)}, {"scene_name", "场" + std::to_string(i)}});
    return shots;
}

TEST(StoryboardListWidget, CardPillsFollowMediaAudioAndGeneratingMarks)
{
    ListFixture f(numbered(1));
    const QString image = f.file(QStringLiteral("a.png"));
    const QString video = f.file(QStringLiteral("a.mp4"));
    const QString audio = f.file(QStringLiteral("a.mp3"));
    struct Case {
        const char* what;
        Json shot;
        QSet<QString> running;
        std::vector<CardPill> pills;
    };
    const Json line_without_audio = Json::array({Json{{"speaker", "甲"}, {"ch_speech", "你好"}}});
    // Pills are compared in order: first frame, video, then the two audio pills, which are
    // expected only when the shot has dialogue. The spaces around each label are part of the
    // expected text. In the last case only the image exists on disk, yet both pills read 生成中,
    // because a generating mark wins over present and missing files alike.
    const std::vector<Case> cases{
        {"no media", Json{{"storyboard", "1"}}, {}, {{u(" 首帧图 "), RED}, {u(" 视频 "), RED}}},
        {"both media",
         Json{{"storyboard", "1"}, {"img_file_path", image.toStdString()}, {"ch_video_file_path", video.toStdString()}},
         {},
         {{u(" 首帧图 "), GREEN}, {u(" 视频 "), GREEN}}},
        {"stored paths of missing files",
         Json{{"storyboard", "1"}, {"img_file_path", "/nowhere/a.png"}, {"ch_video_file_path", "/nowhere/a.mp4"}},
         {},
         {{u(" 首帧图 "), RED}, {u(" 视频 "), RED}}},
        {"dialogue without audio",
         Json{{"storyboard", "1"}, {"ve_speech_list", line_without_audio}},
         {},
         {{u(" 首帧图 "), RED}, {u(" 视频 "), RED}, {u(" 中音 "), RED}, {u(" 英音 "), RED}}},
        {"Chinese audio present",
         Json{{"storyboard", "1"},
              {"ve_speech_list",
               Json::array({Json{{"ch_speech", "好"}, {"ch_speech_audio_path", audio.toStdString()}}})}},
         {},
         {{u(" 首帧图 "), RED}, {u(" 视频 "), RED}, {u(" 中音 "), GREEN}, {u(" 英音 "), RED}}},
        {"generating beats a present file",
         Json{{"storyboard", "1"}, {"img_file_path", image.toStdString()}},
         {QStringLiteral("image"), QStringLiteral("video")},
         {{u(" 生成中 "), BLUE}, {u(" 生成中 "), BLUE}}},
    };
    // Each case replaces the whole record and the whole set of marks, so nothing carries over from
    // the case before.
    for (const Case& c : cases) {
        f.shot(0) = c.shot;
        f.running[0] = c.running;
        f.list->refresh_item(0);
        EXPECT_EQ(f.pills(0), c.pills) << c.what;
    }
}

TEST(StoryboardListWidget, CardShowsDialogueAndNarrationLinesAndGrowsWithThem)
{
    ListFixture f(numbered(2));
    const QStyleOptionViewItem option;
    auto* delegate = f.list->itemDelegate();
    const int plain = delegate->sizeHint(option, f.model->index(1)).height();  // measured before the lines came
    // The first line has ch_speech and an empty speaker, so it reads as dialogue without a name,
    // with "angry" shown as 愤怒. The second has only "speech" and reads as narration.
    f.shot(1)["ve_speech_list"] =
        Json::array({Json{{"speaker", ""}, {"ch_speech", "走吧"}, {"emotion", "angry"}}, Json{{"speech", "夜色渐深"}}});
    f.list->refresh_item(1);
    const QVariantList lines = f.model->index(1).data(ShotListModel::DialogueLinesRole).toList();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toMap().value("text").toString(), u("对话：走吧（愤怒）"));
    EXPECT_EQ(lines[1].toMap().value("text").toString(), u("旁白：夜色渐深"));
    EXPECT_GT(delegate->sizeHint(option, f.model->index(1)).height(), plain);
    // Row 0 has no lines, so it must still match the height row 1 had before its lines came:
    // growth belongs to the one card.
    EXPECT_EQ(delegate->sizeHint(option, f.model->index(0)).height(), plain);
    // The width follows the viewport, not the empty style option: a viewport 280 wide gives 272,
    // and below 108 the floor of 100 takes over.
    EXPECT_EQ(delegate->sizeHint(option, f.model->index(0)).width(), std::max(100, f.list->viewport()->width() - 8));
    // Painting every card (tags, pills, lines) runs without a fault.
    f.shot(0)["color_tag"] = "blue";
    f.list->refresh_item(0);
    f.list->show();
    EXPECT_FALSE(f.list->grab().isNull());
}

// A changed card is laid out again only when its height changes; the cards
// below it, and the end of the list, follow it either way.
TEST(StoryboardListWidget, CardsBelowFollowAChangedCardsHeight)
{
    ListFixture f(numbered(3));
    f.list->show();
    // Pending events run first so that a postponed layout is done before the hit test. Where no
    // card lies under the point, indexAt gives an invalid index, whose row is -1.
    const auto row_at = [&f](int y) {
        QApplication::processEvents();
        return f.list->indexAt(QPoint(20, y)).row();
    };
    const Json two_lines =
        Json::array({Json{{"speaker", "李四"}, {"ch_speech", "走吧"}}, Json{{"speech", "夜色渐深"}}});
    // As many lines as two_lines, with texts of equal length, so the card changes while its height
    // does not.
    const Json two_other_lines =
        Json::array({Json{{"speaker", "李四"}, {"ch_speech", "等等"}}, Json{{"speech", "夜色已深"}}});
    struct Case {
        const char* what;
        int row;
        Json lines;
    };
    // The cases build on each other: row 1 grows, keeps its height and shrinks back before the
    // last row does the same. Their order is therefore part of the test.
    const std::vector<Case> cases{{"lines added", 1, two_lines},
                                  {"same height, other text", 1, two_other_lines},
                                  {"lines removed", 1, Json::array()},
                                  {"last card grows", 2, two_lines},
                                  {"last card, other text", 2, two_other_lines},
                                  {"last card shrinks", 2, Json::array()}};
    for (const Case& c : cases) {
        f.shot(c.row)["ve_speech_list"] = c.lines;
        f.list->refresh_item(c.row);
        const QRect card = f.list->visualRect(f.model->index(c.row));  // its height as measured now
        // One pixel above the card's bottom edge must still hit the card, and two below it must
        // hit the next one. For row 1 that is row 2; under the last card there is nothing, hence
        // -1. A stale layout would fail one of the two.
        EXPECT_EQ(row_at(card.bottom() - 1), c.row) << c.what;
        EXPECT_EQ(row_at(card.bottom() + 2), c.row == 2 ? -1 : 2) << c.what;
    }
}

TEST(StoryboardListWidget, ColourTagsAreSetAndRemovedThroughTheMenu)
{
    ListFixture f(numbered(3));
    struct Case {
        const char* entry;
        std::optional<std::string> stored;  // nothing: the key is gone
    };
    // Run in order on the same shot: red is replaced by gray, then the tag is removed, then
    // removed again when there is none.
    const std::vector<Case> cases{{"红色", "red"},
                                  {"灰色", "gray"},
                                  {"删除标签", std::nullopt},
                                  {"删除标签", std::nullopt}};  // an untagged shot still commits
    const QRect second = f.list->visualRect(f.model->index(1));
    for (const Case& c : cases) {
        f.host.calls.clear();
        // Opening the menu at a point also makes the card there current, which is how the tag
        // action finds its shot. The caller owns the returned menu, so the unique_ptr frees it
        // after each case.
        std::unique_ptr<QMenu> menu(f.list->create_context_menu(second.center()));
        ASSERT_EQ(f.list->currentRow(), 1);
        QAction* tags = cq::test::menu_action(menu.get(), u("颜色标签"));
        ASSERT_TRUE(tags && tags->menu());
        QAction* action = cq::test::menu_action(tags->menu(), u(c.entry));
        ASSERT_NE(action, nullptr) << c.entry;
        action->trigger();
        if (c.stored) {
            EXPECT_EQ(f.shot(1).value("color_tag", std::string()), *c.stored) << c.entry;
            EXPECT_EQ(f.model->index(1).data(ShotListModel::ColorTagRole).toString(),
                      QString::fromStdString(*c.stored));
        } else {
            EXPECT_FALSE(f.shot(1).contains("color_tag")) << c.entry;
            EXPECT_TRUE(f.model->index(1).data(ShotListModel::ColorTagRole).toString().isEmpty());
        }
        EXPECT_EQ(f.host.calls, QStringList{QStringLiteral("commit storyboard")}) << c.entry;
    }
    EXPECT_FALSE(f.shot(0).contains("color_tag"));
}

TEST(StoryboardListWidget, MenuEntriesAskForThePagesShotOperations)
{
    ListFixture f(numbered(2));
    const std::vector<std::pair<const char*, const char*>> cases{{"新增分镜 (Ctrl+N)", "add"},
                                                                 {"复制分镜 (Ctrl+C)", "copy"},
                                                                 {"剪切分镜 (Ctrl+X)", "cut"},
                                                                 {"粘贴分镜 (Ctrl+V)", "paste"},
                                                                 {"删除分镜 (Del)", "delete"}};
    // These entries only emit shot_command with a short name and leave the work to whoever
    // listens. That is why the host log must stay empty here, while a colour tag commits by
    // itself.
    QSignalSpy commands(f.list.get(), &cq::StoryboardListView::shot_command);
    for (const auto& [entry, command] : cases) {
        commands.clear();
        std::unique_ptr<QMenu> menu(f.list->create_context_menu(QPoint(5, 5)));
        QAction* action = cq::test::menu_action(menu.get(), u(entry));
        ASSERT_NE(action, nullptr) << entry;
        action->trigger();
        ASSERT_EQ(commands.count(), 1) << entry;
        EXPECT_EQ(commands.at(0).at(0).toString(), QString::fromLatin1(command)) << entry;
        EXPECT_TRUE(f.host.calls.isEmpty()) << entry;
    }
}

TEST(StoryboardListWidget, DragReorderRenumbersKeepsTheShotSelectedAndCommitsOnce)
{
    ListFixture f(numbered(6));
    // Taken as a copy, because after the move row 4 holds another shot and a reference would show
    // that one.
    const Json moved = f.shot(4);  // 1-05, 场5
    f.list->setCurrentRow(4);
    f.host.calls.clear();
    // Created after setCurrentRow, so the single itemClicked counted below comes from the move
    // itself.
    QSignalSpy shown(f.list.get(), &cq::StoryboardListView::itemClicked);
    ASSERT_TRUE(f.list->move_shot(4, 1));
    // Ids are handed out anew by position, so they look unchanged and cannot show what moved. The
    // scene names do: moving row 4 to 1 gives 场1, 场5, 场2, 场3, 场4, 场6, which puts 场4 in row 4.
    EXPECT_EQ(f.ids(), (QStringList{"1-01", "1-02", "1-03", "1-04", "1-05", "1-06"}));
    EXPECT_EQ(f.shot(1)["scene_name"], moved["scene_name"]);
    EXPECT_EQ(f.shot(4)["scene_name"], "场4");
    EXPECT_EQ(f.list->currentRow(), 1);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toInt(), 1);
    EXPECT_EQ(f.host.calls, (QStringList{"commit storyboard"}));

    f.host.calls.clear();
    // A move onto itself and a target past the last row, 6 where 5 is the highest, are both
    // refused without a commit.
    EXPECT_FALSE(f.list->move_shot(2, 2));
    EXPECT_FALSE(f.list->move_shot(0, 6));
    EXPECT_TRUE(f.host.calls.isEmpty());
}

TEST(StoryboardListWidget, ADropLandsBeforeOrAfterTheRowUnderThePointer)
{
    ListFixture f(numbered(4));
    f.list->show();
    // Picks a point two pixels inside the card's upper or lower edge, so it falls clearly in the
    // half that decides between before and after.
    const auto at = [&](int row, bool upper) {
        const QRect box = f.list->visualRect(f.model->index(row));
        return QPoint(box.center().x(), upper ? box.top() + 2 : box.bottom() - 2);
    };
    EXPECT_EQ(f.list->drop_target_row(3, at(1, true)), 1);     // before row 1
    // After row 2 is gap 3; taking row 0 out from above shifts that gap up by one, so the shot
    // ends in row 2. In the next check the end is gap 4, which becomes 3 the same way.
    EXPECT_EQ(f.list->drop_target_row(0, at(2, false)), 2);    // after row 2, counted after the move
    EXPECT_EQ(f.list->drop_target_row(0, QPoint(5, 590)), 3);  // below every card: the end
}

TEST(StoryboardListWidget, ComparisonMarksPathsTheOtherFileDoesNotHold)
{
    ListFixture f(numbered(3));
    // None of these paths leads to a file the test made, so they read MediaMissing until a
    // comparison marks them MediaNew, which takes precedence.
    f.shot(0)["img_file_path"] = "/m/a.png";
    f.shot(1)["img_file_path"] = "/m/b.png";
    f.shot(1)["ch_video_file_path"] = "/m/b.mp4";
    for (int row = 0; row < 3; ++row)
        f.list->refresh_item(row);
    const QString other = f.dir.filePath(QStringLiteral("旧.json"));
    // This file is a bare array, the next one an object with "shots", and both forms are accepted.
    // The stray 5 and the empty video path must be passed over without spoiling the comparison.
    cq::test::write_json_file(other, Json::array({Json{{"img_file_path", "/m/b.png"}}, 5,
                                                  Json{{"img_file_path", "/m/a.png"}, {"ch_video_file_path", ""}}}));
    const QString empty = f.dir.filePath(QStringLiteral("空.json"));
    cq::test::write_json_file(empty, Json{{"shots", Json::array({Json{{"storyboard", "1"}}})}});
    const auto first_frame = [&](int row) {
        return f.model->index(row).data(ShotListModel::FirstFrameStatusRole).toInt();
    };
    const auto video = [&](int row) { return f.model->index(row).data(ShotListModel::VideoStatusRole).toInt(); };

    // Queues the answer for the next file prompt; each comparison uses up one. The later call with
    // nothing queued plays the cancelled prompt.
    f.host.fake_prompts.files.push_back(other);
    f.list->compare_with_json();
    EXPECT_EQ(first_frame(0), ShotListModel::MediaMissing);  // held at another position: not new
    EXPECT_EQ(first_frame(1), ShotListModel::MediaMissing);
    EXPECT_EQ(video(1), ShotListModel::MediaNew);
    EXPECT_EQ(first_frame(2), ShotListModel::MediaMissing);  // no path: never new
    EXPECT_EQ(f.host.fake_prompts.lines().last(), u("information 对比完成 | 已标记当前 JSON 中新增的首帧图片和视频。"));

    // A file that cannot be read keeps the comparison in force.
    f.host.fake_prompts.files.push_back(f.dir.filePath(QStringLiteral("缺.json")));
    f.list->compare_with_json();
    EXPECT_TRUE(f.host.fake_prompts.lines().last().startsWith(u("warning 读取失败 | 无法读取对比文件：")));
    EXPECT_EQ(video(1), ShotListModel::MediaNew);

    // A compared file without media marks every current path as new.
    f.host.fake_prompts.files.push_back(empty);
    f.list->compare_with_json();
    EXPECT_EQ(first_frame(0), ShotListModel::MediaNew);
    EXPECT_EQ(first_frame(1), ShotListModel::MediaNew);

    // Cancelling changes nothing; clearing ends the marks.
    f.list->compare_with_json();
    EXPECT_EQ(first_frame(0), ShotListModel::MediaNew);
    f.list->clear_comparison();
    EXPECT_EQ(first_frame(0), ShotListModel::MediaMissing);
    EXPECT_EQ(video(1), ShotListModel::MediaMissing);
}

TEST(StoryboardListWidget, EachWheelEventMovesOneCard)
{
    ListFixture f(numbered(30));
    f.list->resize(280, 200);
    f.list->show();
    QScrollBar* bar = f.list->verticalScrollBar();
    // Two of the steps below go down, so the list needs room for them; otherwise the bar would
    // stop at its end and the counts would be wrong.
    ASSERT_GT(bar->maximum(), 2);
    // The size of the turn must not matter: -360 is three usual notches of 120 and still moves one
    // step. From the top the bar goes to 1, 2 and back to 1.
    for (const int delta : {-360, -120, 360}) {
        const int before = bar->value();
        QWheelEvent wheel(QPointF(10, 10), f.list->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.list->viewport(), &wheel);
        EXPECT_EQ(bar->value(), before + (delta > 0 ? -1 : 1)) << delta;
    }
}

TEST(StoryboardListWidget, RowsCarryAnAccessibleText)
{
    ListFixture f(numbered(1));
    f.running[0] = {QStringLiteral("video")};
    f.list->refresh_item(0);
    // The text names id and scene, then the state of each medium; the generating mark takes the
    // place of the wording for a missing video.
    EXPECT_EQ(f.model->index(0).data(Qt::AccessibleTextRole).toString(),
              u("分镜 1-01，场景 场1，缺首帧图，视频生成中"));
}

}  // namespace
