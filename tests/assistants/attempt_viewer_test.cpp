/*
 * Drives the attempt cards, the viewer that lists them and the detail window, partly by real mouse
 * clicks. Records go into a list model, the delegate derives a card's buttons and thumbnail from
 * its record and style, and a click comes out as a pick, a request for details or an opened
 * preview. Cards are painted and not built from widgets, so the tests ask the list where a button
 * or thumbnail lies. The viewer keeps records oldest first but shows them newest first, so a row
 * number is not an index into its records.
 */
#include "assistants/widgets/attempt_viewer.h"

#include "assistants/auto_history.h"
#include "assistants/widgets/attempt_cards.h"
#include "generation/dialog_fixture.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;
using Button = AttemptCardDelegate::Button;

class AttemptViewerTest : public DialogTest {
protected:
    void TearDown() override
    {
        // Detail windows and previews are top-level windows of their own, so a test that stops
        // early could leave one open for the next test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        // Closing a window may only post its deletion; this carries it out before the base fixture
        // goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DialogTest::TearDown();
    }

    // An attempt whose picture exists unless `picture` is empty.
    Json record(int attempt, const char* time, const QString& picture_name, bool success = false)
    {
        // The average is 70 plus the attempt number, so each attempt can be told apart by its
        // score. Without a picture name the path is still filled in, but names a file that is not
        // created, which differs from a record with no path.
        Json r{
            {"attempt", attempt},
            {"time", time},
            {"source_prompt", "雨夜"},
            {"prompt", ss(QStringLiteral("第 %1 版").arg(attempt))},
            {"prompt_changes", {"加强光影"}},
            {"image_path", ss(picture_name.isEmpty() ? dir.file(QStringLiteral("gone.jpg")) : picture(picture_name))},
            {"scores",
             {{{"label", "Mintway / x-ai/grok-4.20"},
               {"model", "x-ai/grok-4.20"},
               {"ok", true},
               {"score", 70 + attempt},
               {"strengths", {"构图好"}},
               {"problems", Json::array()}}}},
            {"avg_score", 70.0 + attempt},
            {"success", success},
            {"detail", "方式1未达成"}};
        return r;
    }

    // Reads the rows in model order, which is the order of the cards on screen.
    static std::vector<int> attempts_shown(const AttemptCardList& list)
    {
        std::vector<int> out;
        for (const Json& r : list.records_model()->records())
            out.push_back(r.value("attempt", 0));
        return out;
    }
};

TEST_F(AttemptViewerTest, ViewerShowsNewestFirstAndHandsOverOnePick)
{
    // Given in the order 2, 1, 3, which is neither of the two orders expected below, so the viewer
    // has to sort by itself.
    const Json records{record(2, "2026-01-01 10:02:00", "b.png"), record(1, "2026-01-01 10:01:00", "a.png"),
                       record(3, "2026-01-01 10:03:00", "c.png")};
    std::vector<Json> picks;
    auto* viewer = new AttemptsViewerDialog(
        QStringLiteral("张三 - 定妆图"), records, nullptr, [&](const Json& r) { picks.push_back(r); }, prompts);
    // The viewer deletes itself on closing, so it is created on the heap, and the QPointer tells
    // whether it is gone.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AttemptsViewerDialog> alive(viewer);
    viewer->show();
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("生成过程 - 张三 - 定妆图"));
    EXPECT_EQ(viewer->head_label->text(),
              QStringLiteral("「张三 - 定妆图」共 3 次尝试：点击「查看详情」看每张图的评分、评价、提示词与系统优化改动"
                             "；点击「选为结果」把该图选定为最终结果"));
    EXPECT_EQ(attempts_shown(*viewer->cards), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(viewer->records()[0]["attempt"], 1);  // time order, oldest first

    // A click on the second card's "选为结果".
    const QRect pick = viewer->cards->button_rect(1, Button::Pick);
    // An empty rectangle means the card has no such button, and a click at its centre would prove
    // nothing. Row 1 holds attempt 2, because attempt 3 is on top.
    ASSERT_FALSE(pick.isEmpty());
    // Button rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list.
    QTest::mouseClick(viewer->cards->viewport(), Qt::LeftButton, {}, pick.center());
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0]["attempt"], 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());  // closed with the pick
}

TEST_F(AttemptViewerTest, WithoutAPickTheCardsOnlyShow)
{
    const Json records{record(1, "2026-01-01 10:01:00", "a.png")};
    // The empty callback is what turns picking off: the heading loses its hint and the card its
    // button, while details stay available.
    AttemptsViewerDialog viewer(QStringLiteral("场景A"), records, nullptr, {}, prompts);
    EXPECT_FALSE(viewer.head_label->text().contains(QStringLiteral("选为结果")));
    EXPECT_TRUE(viewer.cards->button_rect(0, Button::Pick).isEmpty());
    EXPECT_FALSE(viewer.cards->button_rect(0, Button::Details).isEmpty());
}

TEST_F(AttemptViewerTest, DetailsFollowTheCardAskedFor)
{
    // Attempt 2 has no picture on disk. Being the newest it takes row 0, and attempt 1 takes row
    // 1.
    const Json records{record(1, "2026-01-01 10:01:00", "a.png"), record(2, "2026-01-01 10:02:00", QString())};
    AttemptsViewerDialog viewer(QStringLiteral("分镜 1-1"), records, nullptr, {}, prompts);
    viewer.show();

    viewer.cards->trigger(1, Button::Details);  // attempt 1 (newest first)
    auto* detail = default_manager().current_dialog<AttemptDetailDialog>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->windowTitle(), QStringLiteral("第 1 次尝试 - 生成详情"));
    EXPECT_FALSE(detail->picture_label->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(detail->open_btn->isEnabled());
    // The predecessor is sought in time order, so the oldest attempt has nothing to be compared
    // with.
    EXPECT_TRUE(detail->diff_view->toPlainText().contains(QStringLiteral("首次尝试，无上一版提示词可对比。")));
    EXPECT_EQ(detail->tabs->tabText(0), QStringLiteral("评分与评语"));

    // Another card's details show that card in the same window.
    viewer.cards->trigger(0, Button::Details);
    // The same window is filled again and no second one opens, so everything attempt 1 left in it
    // must be replaced: title, picture, button state and comparison.
    EXPECT_EQ(default_manager().current_dialog<AttemptDetailDialog>(), detail);
    EXPECT_EQ(detail->record()["attempt"], 2);
    EXPECT_EQ(detail->windowTitle(), QStringLiteral("第 2 次尝试 - 生成详情"));
    EXPECT_EQ(detail->picture_label->text(), QStringLiteral("图片不可用"));
    EXPECT_FALSE(detail->open_btn->isEnabled());
    EXPECT_TRUE(detail->diff_view->toPlainText().contains(QStringLiteral("【上一版提示词（第 1 次）】")));
    detail->close();
}

TEST_F(AttemptViewerTest, CardsOfferWhatTheirRecordAllows)
{
    AttemptCardList list(AttemptCardDelegate::Style::Card, true, prompts);
    const Json shown = record(1, "2026-01-01 10:01:00", "a.png");
    const Json gone = record(2, "2026-01-01 10:02:00", QString());
    // Both variants start from the record without a picture, so the pending job alone accounts for
    // any difference in their buttons.
    Json pending = gone;
    pending[iap::PENDING_JOB_KEY] = Json{{"kind", "history"}, {"model", "m"}, {"conversion_uuid", "c1"}};
    Json unconfirmed = gone;
    unconfirmed[iap::PENDING_JOB_KEY] = Json{{"kind", "unconfirmed"}, {"model", "m"}, {"request_id", "r1"}};
    // Picking needs a picture that exists, and fetching again is offered for the job of kind
    // "history" but not for the unconfirmed one.
    const struct {
        const char* what;
        Json record;
        std::vector<Button> buttons;
        bool thumbnail;
    } cases[] = {
        {"a picture", shown, {Button::Details, Button::Pick}, true},
        {"a picture that is gone", gone, {Button::Details}, false},
        {"a job still out", pending, {Button::Details, Button::Refetch}, false},
        {"an unconfirmed submission", unconfirmed, {Button::Details}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list.card_delegate()->buttons_for(c.record), c.buttons);
        EXPECT_EQ(!list.card_delegate()->thumbnail(json_str(c.record, "image_path")).isNull(), c.thumbnail);
    }

    // The picture opens in the program's own preview, and only an existing one.
    list.records_model()->set_records({shown, gone});
    // The list needs a size and has to be shown before a thumbnail has a place that can be
    // clicked.
    list.resize(800, 400);
    list.show();
    // Compared as a difference, so previews already open do not disturb the count.
    const int before = open_image_previews().size();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.thumb_rect(0).center());
    ASSERT_EQ(open_image_previews().size(), before + 1);
    EXPECT_EQ(open_image_previews().last()->image_path(), json_str(shown, "image_path"));
    open_image_previews().last()->close();
    list.open_picture(1);
    EXPECT_EQ(open_image_previews().size(), before + 1);
}

TEST_F(AttemptViewerTest, LiveCardsOfferOnlyTheirDetails)
{
    // Built with the same flag as the Card list above, where a record with a picture also offers
    // picking; here the style alone takes that button away.
    AttemptCardList live(AttemptCardDelegate::Style::Live, true, prompts);
    const Json rec = record(1, "2026-01-01 10:01:00", "a.png");
    EXPECT_EQ(live.card_delegate()->buttons_for(rec), std::vector<Button>{Button::Details});
    EXPECT_EQ(AttemptCardDelegate::button_text(AttemptCardDelegate::Style::Live, Button::Details),
              QStringLiteral("详情"));
    live.records_model()->set_records({rec});
    live.resize(700, 300);
    live.show();
    // The rectangle has no height, so neither the thumbnail's size nor the number of lines can
    // come from it.
    const AttemptCardDelegate::Layout l = live.card_delegate()->layout_for(rec, QRect(0, 0, 700, 0));
    EXPECT_EQ(l.thumb.size(), QSize(110, 82));
    EXPECT_EQ(l.lines.size(), 1u);  // one line per scorer
    // grab() renders the list, so the delegate's painting of a live card runs at least once.
    EXPECT_FALSE(live.grab().isNull());
    std::vector<Json> asked;
    QObject::connect(&live, &AttemptCardList::details_requested, [&](const Json& r) { asked.push_back(r); });
    QTest::mouseClick(live.viewport(), Qt::LeftButton, {}, live.button_rect(0, Button::Details).center());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], rec);
}

TEST_F(AttemptViewerTest, ThePickedPictureIsDrawnSelected)
{
    AttemptListModel model;
    const Json a = record(1, "2026-01-01 10:01:00", "a.png");
    // Same picture, different time: selection goes by image path, so rows 0 and 2 are both drawn
    // selected, while find_image() returns the first match.
    Json a_copy = a;
    a_copy["time"] = "2026-02-01 00:00:00";
    model.set_records({a, record(2, "2026-01-01 10:02:00", "b.png"), a_copy});
    model.set_selected_image(json_str(a, "image_path"));
    EXPECT_TRUE(model.is_selected(0));
    EXPECT_FALSE(model.is_selected(1));
    EXPECT_TRUE(model.is_selected(2));
    EXPECT_EQ(model.find_image(json_str(a, "image_path")), 0);
    // The average is stored as a floating-point number and keeps its decimal, so 70.0 + 2 reads
    // "72.0".
    EXPECT_EQ(model.data(model.index(1)).toString(),
              QStringLiteral("第 2 次\u30002026-01-01 10:02:00\u3000均分 72.0\u3000✗ 未成功"));
}

TEST_F(AttemptViewerTest, ALongHistoryHoldsNoWidgetPerCard)
{
    const auto widgets_in = [](const AttemptCardList& list) { return list.findChildren<QWidget*>().size(); };
    AttemptCardList list(AttemptCardDelegate::Style::Card, true, prompts);
    list.resize(860, 500);
    list.show();
    list.records_model()->set_records({record(1, "2026-01-01 10:00:00", "a.png")});
    QCoreApplication::processEvents();
    // The baseline with one card counts the list's own parts, such as its viewport and scroll
    // bars.
    const int few = widgets_in(list);

    // The 300 records share ten picture names, so the list grows long without as many files.
    std::vector<Json> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(record(i + 1, "2026-01-01 10:00:00", QStringLiteral("p%1.png").arg(i % 10)));
    list.records_model()->set_records(many);
    QCoreApplication::processEvents();
    // Scrolling brings the last rows into view, where widgets created only on demand would appear
    // and raise the count.
    list.scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(widgets_in(list), few);
}

}  // namespace
}  // namespace cq::test
