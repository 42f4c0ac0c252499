// The journal viewer: rows newest first with failures in red, the detail of
// the selected entry as plain text, refreshing and clearing, the read in a
// worker thread.
#include "assistants/widgets/prompt_optimize_log_dialog.h"
#include "assistants/prompt_optimizer.h"
#include "data/dialog_threads.h"
#include "support/fake_prompts.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/dialog_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace po = prompt_optimizer;

// The program folder is redirected to a temporary one, so the journal that tests write and the
// viewer reads is private to each test. Questions and messages go to `FakePrompts`, which replies
// from `answers` and records in `shown` what was asked.
class LogViewer : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The shared viewer outlives the test body, so it is closed here. Objects marked for later
        // deletion wait for an event, which is delivered by hand while the fixture's members still
        // exist.
        close_dialog<PromptOptimizeLogDialog>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Builds the entry with the journal's own functions, so the viewer reads what real calls would
    // write. The markup in the texts lets a test see whether they are shown literally.
    static void journal(const QString& model, bool success, const char* type = "image")
    {
        po::LogCall call;
        call.model = model;
        call.target_type = QString::fromUtf8(type);
        call.user_prompt = QStringLiteral("<b>用户</b>");
        Json entry = po::new_log_entry(call, std::chrono::system_clock::now());
        po::finish_log_entry(entry, 0.5, success, success ? QStringLiteral("<i>结果</i>") : QStringLiteral("出错"));
        po::write_optimize_log(entry);
    }

    static void wait_loaded(PromptOptimizeLogDialog& viewer)
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its own
        // checks.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.loading(); }, 20000));
    }

    TempDir dir;
    // Built from `dir.path()`, so it must be declared after `dir`; it is then also destroyed
    // first, while the folder still exists.
    ProgramDirOverride program{dir.path()};
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
};

TEST_F(LogViewer, ListsNewestFirstAndShowsTheFirstEntry)
{
    journal(u("m/ok"), true);
    journal(u("m/failed"), false, "translate");
    PromptOptimizeLogDialog viewer(nullptr, prompts);
    wait_loaded(viewer);
    EXPECT_EQ(viewer.windowTitle(), u("大模型调用日志"));
    ASSERT_EQ(viewer.list->count(), 2);
    EXPECT_TRUE(viewer.list->item(0)->text().endsWith(u("Mintway m/failed | 台词翻译 | 失败")));
    EXPECT_TRUE(viewer.list->item(1)->text().endsWith(u("Mintway m/ok | 图片 | 成功")));
    EXPECT_EQ(viewer.list->item(0)->foreground().color(), QColor(QStringLiteral("#f44336")));
    // A success is checked just for not being red, since its ordinary colour may depend on the
    // palette.
    EXPECT_NE(viewer.list->item(1)->foreground().color(), QColor(QStringLiteral("#f44336")));
    EXPECT_EQ(viewer.list->currentRow(), 0);
    EXPECT_EQ(viewer.detail->toPlainText(), po::log_detail_text(viewer.entries()[0]));

    viewer.list->setCurrentRow(1);
    EXPECT_TRUE(viewer.detail->toPlainText().endsWith(u("【优化结果】\n<i>结果</i>")));  // shown as written
    EXPECT_TRUE(viewer.detail->isReadOnly());

    journal(u("m/later"), true);
    EXPECT_EQ(viewer.list->count(), 2);  // it does not follow the file
    viewer.refresh_btn->click();
    wait_loaded(viewer);
    EXPECT_EQ(viewer.list->count(), 3);
    EXPECT_TRUE(viewer.list->item(0)->text().contains(u("m/later")));
}

TEST_F(LogViewer, ClearingAsksFirstAndDeletesTheJournal)
{
    journal(u("m/ok"), true);
    PromptOptimizeLogDialog viewer(nullptr, prompts);
    wait_loaded(viewer);
    prompts->answers = {false};
    viewer.clear_btn->click();
    // The question has no line count here, because the single record in the file is also the one
    // shown.
    EXPECT_EQ(prompts->lines(), QStringList{u("ask 清空日志 | 确定要清空全部优化调用日志吗？")});
    EXPECT_EQ(viewer.list->count(), 1);
    EXPECT_TRUE(QFile::exists(po::_get_log_file()));

    prompts->answers = {true};
    viewer.clear_btn->click();
    EXPECT_FALSE(QFile::exists(po::_get_log_file()));
    wait_loaded(viewer);
    EXPECT_EQ(viewer.list->count(), 0);
    EXPECT_EQ(viewer.detail->toPlainText(), u("暂无优化调用日志"));

    // Already gone: no message, the list reloads empty.
    prompts->answers = {true};
    viewer.clear_btn->click();
    wait_loaded(viewer);
    // Two questions came before, so three in total means this round asked once and added no
    // message about the missing file.
    EXPECT_EQ(prompts->shown.size(), 3u);
    EXPECT_EQ(viewer.list->count(), 0);
}

TEST_F(LogViewer, AFailedDeletionIsReported)
{
    // A folder in the journal's place cannot be removed as a file.
    QDir().mkpath(po::_get_log_file() + QStringLiteral("/x"));
    PromptOptimizeLogDialog viewer(nullptr, prompts);
    wait_loaded(viewer);
    EXPECT_EQ(viewer.detail->toPlainText(), u("暂无优化调用日志"));
    prompts->answers = {true};
    viewer.clear_btn->click();
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].kind, u("warning"));
    EXPECT_EQ(prompts->shown[1].title, u("清空失败"));
    EXPECT_FALSE(prompts->shown[1].text.isEmpty());
    EXPECT_TRUE(QFileInfo(po::_get_log_file()).isDir());
}

TEST_F(LogViewer, TheSharedViewerIsRaisedAsItIs)
{
    QWidget owner;
    PromptOptimizeLogDialog* first = show_log_viewer(&owner, prompts);
    ASSERT_NE(first, nullptr);
    wait_loaded(*first);
    journal(u("m/ok"), true);
    EXPECT_EQ(show_log_viewer(&owner, prompts), first);
    // The entry written in between is not listed: asking for the viewer again returns the open one
    // and does not start a new read.
    EXPECT_EQ(first->list->count(), 0);
}

// A journal of any size is read in a worker thread: the viewer answers at
// once, says it is reading, and may close before the read ends.
TEST_F(LogViewer, TheJournalIsReadInTheBackgroundAndTheViewerMayCloseMeanwhile)
{
    journal(u("m/ok"), true);
    // Created on the heap because the test deletes it in the middle of a read further down.
    auto* viewer = new PromptOptimizeLogDialog(nullptr, prompts);
    EXPECT_TRUE(viewer->loading());
    EXPECT_EQ(viewer->detail->toPlainText(), u("正在读取日志…"));
    EXPECT_FALSE(viewer->refresh_btn->isEnabled());
    EXPECT_FALSE(viewer->clear_btn->isEnabled());
    EXPECT_EQ(viewer->list->count(), 0);
    // Called directly, since clicking the disabled button would do nothing and leave the method's
    // own guard untested.
    viewer->clear_logs();  // waits for the read: no question
    EXPECT_TRUE(prompts->shown.empty());
    wait_loaded(*viewer);
    EXPECT_EQ(viewer->list->count(), 1);
    EXPECT_TRUE(viewer->refresh_btn->isEnabled());
    EXPECT_TRUE(viewer->clear_btn->isEnabled());

    // Closed while reading: the read's answer goes nowhere.
    viewer->refresh_btn->click();
    ASSERT_TRUE(viewer->loading());
    delete viewer;
    // The thread has to finish before its posted answer can be delivered, and deferred deletions
    // come last. After these steps in this order no dialog thread may be left.
    wait_for_dialog_threads();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(running_dialog_threads(), 0);
}

// "清空日志" tells what the file holds beyond the list (older entries and
// damaged lines) and deletes nothing the user has not been asked about.
TEST_F(LogViewer, ClearingTellsWhatTheListDoesNotShowAndKeepsWhatCameLater)
{
    QByteArray bytes;
    for (int i = 0; i < 205; ++i)
        bytes += QByteArray("{\"model\": \"m/") + QByteArray::number(i) + "\", \"success\": true}\n";
    // The damaged line goes in front of the last entry, not at the end, so reading has to continue
    // past it. The file now holds 205 entries and 1 damaged line, 206 in all.
    bytes.insert(bytes.indexOf("{\"model\": \"m/204"), "{\"model\": \"cut by a crash\n");
    write_bytes(po::_get_log_file(), bytes);
    PromptOptimizeLogDialog viewer(nullptr, prompts);
    wait_loaded(viewer);
    // The newest 200 of the 205 readable entries are listed, from `m/204` down to `m/5`; the
    // damaged line takes no row.
    ASSERT_EQ(viewer.list->count(), 200);
    EXPECT_TRUE(viewer.list->item(0)->text().contains(u("m/204")));
    EXPECT_TRUE(viewer.list->item(199)->text().contains(u("m/5")));

    // An entry comes in while the question is open.
    prompts->answers = {true};
    prompts->on_show = [](const FakePrompts::Shown& box) {
        // Writes only while the question is open. The warning that follows passes through the same
        // hook and must not add another entry.
        if (box.kind == QLatin1String("ask"))
            journal(u("m/meanwhile"), true);
    };
    viewer.clear_btn->click();
    prompts->on_show = nullptr;
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[0].text, u("确定要清空全部优化调用日志吗？\n\n"
                                        "日志文件共有 206 行记录，列表只显示了其中 200 条；清空会把它们全部删除。"));
    // The file has grown since the line count was taken, so the confirmed deletion is refused and
    // the list is read again.
    EXPECT_EQ(prompts->shown[1].kind, u("warning"));
    EXPECT_EQ(prompts->shown[1].title, u("清空失败"));
    EXPECT_TRUE(QFile::exists(po::_get_log_file()));
    wait_loaded(viewer);
    EXPECT_TRUE(viewer.list->item(0)->text().contains(u("m/meanwhile")));

    prompts->answers = {true};
    viewer.clear_btn->click();
    ASSERT_EQ(prompts->shown.size(), 3u);
    // The 206 lines from before plus the one that came in during the first question. Nothing
    // changes this time, so the deletion goes through.
    EXPECT_TRUE(prompts->shown[2].text.contains(u("共有 207 行记录")));
    EXPECT_FALSE(QFile::exists(po::_get_log_file()));
}

}  // namespace
}  // namespace cq::test
