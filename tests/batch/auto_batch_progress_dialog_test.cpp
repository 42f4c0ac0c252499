/*
 * Drives the progress window of the automatic image batch by calling its update methods directly,
 * in the order a run would, with no worker behind it. Items are addressed by zero-based position,
 * so the checks cover how a position maps to the bar, the header texts and the rows of the stream
 * model. History lookup and picking go through callbacks in the options, which lets a test decide
 * the outcome of a pick. The fixture supplies one real picture, fake prompts and a parent widget,
 * and closes whatever dialogs a test leaves open.
 */
#include "batch/widgets/auto_batch_progress_dialog.h"

#include "assistants/auto_history.h"
#include "assistants/widgets/attempt_viewer.h"
#include "generation/dialog_fixture.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;

class AutoBatchProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A real file on disk is needed because the history viewer leaves out records whose
        // picture does not exist.
        pic = save_picture(dir.file(QStringLiteral("attempt_01.jpg")), {32, 24}, Qt::darkCyan);
        prompts = std::make_shared<FakePrompts>();
    }
    void TearDown() override
    {
        // Viewers can outlive the window that opened them, so the sweep goes over the top-level
        // widgets instead of the children of one dialog.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        // No event loop runs between tests, so deletions posted with deleteLater would stay
        // pending. They are delivered here, after the closes that may have posted them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Success follows from the average: attempt(1, 62) is a failure stamped 10:00:01, attempt(2,
    // 91) a success stamped 10:00:02. An empty picture argument falls back to the fixture's
    // existing file.
    Json attempt(int n, double avg, const QString& picture = QString()) const
    {
        return Json{{"attempt", n},
                    {"time", ss(QStringLiteral("2026-01-01 10:00:%1").arg(n, 2, 10, QLatin1Char('0')))},
                    {"prompt", ss(QStringLiteral("第%1版").arg(n))},
                    {"image_path", ss(picture.isEmpty() ? pic : picture)},
                    {"scores", Json::array({Json{{"label", "Mintway / x-ai/grok-4.20"}, {"ok", true}, {"score", 80}}})},
                    {"avg_score", avg},
                    {"success", avg >= 85}};
    }
    std::unique_ptr<AutoFullBatchProgressDialog> make(std::vector<QString> names,
                                                      AutoFullBatchProgressDialog::Options options = {})
    {
        // The fixture's prompts replace any set by the caller, while the history and pick
        // callbacks pass through untouched. The dialog has a parent but belongs to the returned
        // pointer, which has to go before the fixture's parent widget does.
        options.prompts = prompts;
        auto d = std::make_unique<AutoFullBatchProgressDialog>(u("批量生成首帧图片（全自动）"), std::move(names),
                                                               &parent, options);
        d->resize(900, 640);
        d->show();
        return d;
    }

    TempDir dir;
    QString pic;
    std::shared_ptr<FakePrompts> prompts;
    QWidget parent;
};

// The bar: one share of 1000 per item, moved step by step within it; a log
// line puts it back at the item's start; the end of an item at its end.
TEST_F(AutoBatchProgressDialogTest, TheBarFollowsItemsAndSteps)
{
    auto d = make({u("1-1"), u("1-2")});
    EXPECT_EQ(d->windowTitle(), u("批量生成首帧图片（全自动）"));
    EXPECT_EQ(d->status_label->text(), u("正在准备…"));
    EXPECT_EQ(d->progress_bar->maximum(), 2000);
    // One item is done and the second is at step 3 of 5: 1000 + 1000 * 3 / 5 = 1600.
    d->set_step_progress(1, 2, 3, 5, u("[2/2] 1-2：评分中"));
    EXPECT_EQ(d->progress_bar->value(), 1600);
    EXPECT_EQ(d->status_label->text(), u("[2/2] 1-2：评分中"));
    d->set_progress(1, 2, u("[2/2] 1-2：一行日志"));
    EXPECT_EQ(d->progress_bar->value(), 1000);
    d->set_progress(2, 2, u("[2/2] 1-2 ✓ 成功"));
    EXPECT_EQ(d->progress_bar->value(), 2000);
    // Step 9 of 0 is taken as 9 of 1, which would give 9000. The limit is the end of the whole
    // bar, 2000, and not the end of the first item, 1000.
    d->set_step_progress(0, 2, 9, 0, u("x"));  // steps below 1 count as 1; the value is capped
    EXPECT_EQ(d->progress_bar->value(), 2000);

    // With no items the maximum is 1, because Qt shows a busy indicator when minimum and maximum
    // are both 0.
    auto empty = make({});
    EXPECT_EQ(empty->progress_bar->minimum(), 0);
    EXPECT_EQ(empty->progress_bar->maximum(), 1);
}

// Headers and cards by position: two items of one name keep two headers; an
// attempt before its item's start makes the header; a result brings the
// cards that never arrived, each once.
TEST_F(AutoBatchProgressDialogTest, HeadersAndCardsByPosition)
{
    auto d = make({u("1-2"), u("1-2"), u("场景")});
    d->add_item_started(0);
    EXPECT_EQ(d->header_text(0), u("▶ 1-2\u3000生成中…"));
    d->add_attempt(0, attempt(1, 62));
    // Attempt 1 already has a card, so the result adds a card for attempt 2 alone. The header
    // takes its count and last average, 91.0, from the result's list.
    d->add_item_result(0, Json::array({attempt(1, 62), attempt(2, 91)}), true, u("第 2 次生成成功！"));
    EXPECT_EQ(d->header_text(0), u("✓ 1-2\u3000尝试 2 次\u3000末次均分 91.0\u3000第 2 次生成成功！"));
    EXPECT_EQ(d->stream_model->header_colour(0), u("#2e7d32"));
    EXPECT_EQ(d->stream_model->records(0).size(), 2u);

    d->add_attempt(1, attempt(1, 40));
    EXPECT_EQ(d->header_text(1), u("▶ 1-2\u3000生成中…"));
    // The empty list makes the header say 0 attempts, yet the card that arrived earlier stays and
    // is counted in the rows below.
    d->add_item_result(1, Json::array(), false, u("写回字段失败: 记录已不存在"));
    EXPECT_EQ(d->header_text(1), u("✗ 1-2\u3000尝试 0 次\u3000末次均分 0\u3000写回字段失败: 记录已不存在"));
    EXPECT_EQ(d->stream_model->header_colour(1), u("#c62828"));
    d->add_item_skipped(2, Json::array({attempt(1, 50)}));
    EXPECT_EQ(d->header_text(2), u("⏭ 场景\u3000已跳过（已尝试 1 次，可点右侧「选用历史图片」应用已生成的图）"));
    // Header, card, card; header, card; header, card.
    EXPECT_EQ(d->stream_model->rowCount(), 7);
    // The four cards are two for item 0 and one each for items 1 and 2. With three headers that
    // makes seven rows, and row 3 is the header of item 1.
    EXPECT_EQ(d->stream_model->card_rows(), 4);
    EXPECT_TRUE(d->stream_model->index(3).data(AutoBatchStreamModel::HeaderRole).toBool());
    EXPECT_EQ(d->stream_model->index(3).data(AutoBatchStreamModel::ItemRole).toInt(), 1);
}

// A hundred items of six attempts each: the cards of finished items fold
// into their headers; the window holds the same widgets throughout.
TEST_F(AutoBatchProgressDialogTest, ALongRunKeepsFewCardsAndNoMoreWidgets)
{
    std::vector<QString> names;
    for (int i = 0; i < 100; ++i)
        names.push_back(QStringLiteral("1-%1").arg(i + 1));
    auto d = make(names);
    // Pending layout and show events are handled before counting, so widgets created by them are
    // not mistaken for growth during the run.
    QCoreApplication::processEvents();
    const int widgets = d->findChildren<QWidget*>().size();
    for (int i = 0; i < 100; ++i) {
        d->add_item_started(i);
        Json attempts = Json::array();
        for (int a = 1; a <= 6; ++a) {
            attempts.push_back(attempt(a, 60 + a));
            d->add_attempt(i, attempts.back());
        }
        d->add_item_result(i, attempts, false, u("已达最大尝试次数"));
        // Twelve cards are two items of six: the one just finished and the one before it may stay
        // unfolded.
        EXPECT_LE(d->stream_model->card_rows(), 12);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(d->stream_model->rowCount(), 100 + 12);
    EXPECT_TRUE(d->stream_model->collapsed(0));
    // Folding drops the records from the model, so the header text must keep the attempt count by
    // itself, as the last check shows for item 0.
    EXPECT_TRUE(d->stream_model->records(0).empty());
    EXPECT_FALSE(d->stream_model->collapsed(99));
    EXPECT_EQ(d->findChildren<QWidget*>().size(), widgets);
    EXPECT_TRUE(d->header_text(0).startsWith(u("✗ 1-1\u3000尝试 6 次")));
}

// "选用历史图片": the item's history (pictures that exist, and a paid job
// still to fetch); a pick that applies shows success, one that fails says why.
TEST_F(AutoBatchProgressDialogTest, HistoryPicksSayWhetherTheyApplied)
{
    Json lost = attempt(3, 0, QDir(dir.path()).filePath(u("attempt_03.jpg")));
    lost[iap::PENDING_JOB_KEY] = Json{{"kind", "task"}, {"model", "m"}, {"task_id", "t"}};
    // Of the three records, the first has a picture and the third a pending job, so the viewer
    // lists two. The second has neither and is left out.
    const Json history = Json::array({attempt(1, 62), attempt(2, 70, QDir(dir.path()).filePath(u("gone.jpg"))), lost});
    std::vector<std::pair<int, Json>> picks;
    std::optional<QString> failure;
    AutoFullBatchProgressDialog::Options options;
    options.history = [&](int item) { return item == 0 ? history : Json::array(); };
    options.pick = [&](int item, const Json& record) {
        picks.emplace_back(item, record);
        // An empty optional means the pick was applied, and a text is the reason it was not. The
        // variable is captured by reference, so the test can switch the outcome between picks.
        return failure;
    };
    auto d = make({u("1-1"), u("1-2")}, options);
    d->add_item_started(0);
    d->add_item_started(1);

    d->pick_history(1);
    EXPECT_EQ(d->status_label->text(), u("1-2：暂无已生成的历史图片"));
    EXPECT_TRUE(d->open_viewers().empty());

    d->pick_history(0);
    ASSERT_EQ(d->open_viewers().size(), 1u);
    auto* viewer = qobject_cast<AttemptsViewerDialog*>(d->open_viewers()[0]);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), u("生成过程 - 1-1 - 生成历史"));
    EXPECT_EQ(viewer->cards->records_model()->rowCount(), 2);
    viewer->pick(attempt(1, 62));
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].first, 0);
    EXPECT_EQ(d->header_text(0), u("✓ 1-1\u3000已选用历史生成图片"));
    EXPECT_EQ(d->status_label->text(), u("已选用历史图片：1-1 → ") + pic);

    failure = u("数据文件不存在：/x/分镜.json");
    d->on_history_pick(0, attempt(1, 62));
    EXPECT_EQ(d->header_text(0), u("✗ 1-1\u3000应用失败：数据文件不存在：/x/分镜.json"));
    EXPECT_EQ(d->stream_model->header_colour(0), u("#c62828"));
    EXPECT_EQ(d->status_label->text(), u("应用失败：数据文件不存在：/x/分镜.json"));

    // A viewer still open after the window is gone hands its pick to the run.
    d->pick_history(0);
    // A QPointer turns null when its object is destroyed, so the assertion after the reset proves
    // that the viewer did not go down with the window.
    QPointer<QDialog> open = d->open_viewers()[0];
    d.reset();
    ASSERT_TRUE(open);
    failure.reset();
    qobject_cast<AttemptsViewerDialog*>(open.data())->pick(attempt(1, 62));
    // The three picks are the first viewer's, the direct call to on_history_pick and this one,
    // made after the window was destroyed.
    EXPECT_EQ(picks.size(), 3u);
}

TEST_F(AutoBatchProgressDialogTest, SkipAndCancel)
{
    auto d = make({u("1-1")});
    QSignalSpy skips(d.get(), &AutoFullBatchProgressDialog::skip_requested);
    QSignalSpy cancels(d.get(), &AutoFullBatchProgressDialog::canceled);
    d->skip_btn->click();
    d->skip_btn->click();
    EXPECT_EQ(skips.size(), 2);
    // Skipping concerns one item only, so the button stays usable for later items and each click
    // emits its own signal. Cancelling ends the run and disables both buttons.
    EXPECT_TRUE(d->skip_btn->isEnabled());
    EXPECT_EQ(d->status_label->text(), u("正在跳过当前图片…（将在当前步骤完成后生效）"));
    d->cancel_btn->click();
    EXPECT_EQ(cancels.size(), 1);
    EXPECT_FALSE(d->skip_btn->isEnabled());
    EXPECT_FALSE(d->cancel_btn->isEnabled());
    EXPECT_EQ(d->status_label->text(), u("正在取消…"));
    // Closing only hides it: the run goes on.
    d->close();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(cancels.size(), 1);
}

}  // namespace
}  // namespace cq::test
