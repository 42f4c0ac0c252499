#include "app/application.h"
#include "data/dialog_threads.h"
#include "data/json_handler.h"
#include "document_window_fixture.h"
#include "generation/paid_submissions.h"
#include "workspace/own_writes.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace cq::test {
namespace {

using namespace std::chrono_literals;

QWidget* shown_notice()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("paid_submission_notice") && w->isVisible())
            return w;
    }
    return nullptr;
}

void click_quit_at_once()
{
    if (QWidget* notice = shown_notice()) {
        for (QPushButton* b : notice->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("立即退出"))
                b->click();
        }
    }
}

TEST(ExitWait, TheProgramWaitsForAPaidSubmissionsAnswerWhileANoticeSaysSo)
{
    EXPECT_TRUE(wait_for_paid_submissions());  // nothing out: no notice, no wait
    EXPECT_EQ(shown_notice(), nullptr);

    auto out = std::make_unique<paid_submissions::InFlight>(60s);
    bool seen = false;
    QAccessible::Role role = QAccessible::NoRole;
    QTimer::singleShot(100, [&] {
        QWidget* notice = shown_notice();
        seen = notice != nullptr;
        if (QAccessibleInterface* face = notice ? QAccessible::queryAccessibleInterface(notice) : nullptr)
            role = face->role();
    });
    std::thread gateway([&] {
        std::this_thread::sleep_for(400ms);
        out.reset();  // the answer has come and is recorded
    });
    EXPECT_TRUE(wait_for_paid_submissions());
    gateway.join();
    EXPECT_TRUE(seen);
    // A screen reader announces it as a dialog, not as a plain filler.
    EXPECT_EQ(role, QAccessible::Dialog);
    EXPECT_EQ(shown_notice(), nullptr);
}

// While the notice is up, a screen reader's questions are answered as they
// come: a reader asks one after the other (hundreds for a window), each
// waiting for its answer. The gateway answers only once the reader has read
// the notice that many times; a thread that looked at its events only now
// and then would still be answering when the submission's time ran out.
TEST(ExitWait, TheNoticeAnswersAScreenReaderAtOnce)
{
    auto out = std::make_unique<paid_submissions::InFlight>(0s);  // ends 5 s on, when recorded
    constexpr int QUESTIONS = 300;
    std::atomic_int answered{0};
    std::atomic_bool done{false};
    QString last_read;
    std::thread reader([&] {
        for (int i = 0; i < QUESTIONS && !done; ++i) {
            auto answer = std::make_shared<std::promise<QString>>();
            QMetaObject::invokeMethod(
                qApp,
                [answer] {
                    QString read;
                    if (QWidget* notice = shown_notice()) {
                        for (QLabel* label : notice->findChildren<QLabel*>()) {
                            if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label))
                                read += face->text(QAccessible::Name);
                        }
                    }
                    answer->set_value(read);
                },
                Qt::QueuedConnection);
            std::future<QString> reply = answer->get_future();
            while (!done && reply.wait_for(10ms) != std::future_status::ready) {
            }
            if (done)
                break;
            last_read = reply.get();
            ++answered;
        }
        out.reset();  // the gateway's answer comes
    });
    EXPECT_TRUE(wait_for_paid_submissions());
    done = true;
    reader.join();
    EXPECT_EQ(answered, QUESTIONS);
    EXPECT_TRUE(last_read.startsWith(QStringLiteral("正在等待网关确认"))) << last_read.toStdString();
}

TEST(ExitWait, QuitAtOnceEndsTheWait)
{
    paid_submissions::InFlight stuck(60s);
    QTimer::singleShot(100, [] { click_quit_at_once(); });
    EXPECT_FALSE(wait_for_paid_submissions());
    EXPECT_EQ(paid_submissions::in_flight(), 1);
}

// A batch the window stopped on its way out ends on its own: the program
// waits for it (its window responsive) and then ends normally.
TEST(ExitWait, AStoppedBatchIsLetFinishWithoutANotice)
{
    std::atomic_bool stop{false};
    QThread* batch = QThread::create([&stop] {
        while (!stop)
            QThread::msleep(5);
        QThread::msleep(200);  // keeping what it has
    });
    batch->start();
    release_running_thread(batch, [&stop] { stop = true; });
    bool noticed = false;
    QTimer::singleShot(50, [&] { noticed = shown_notice() != nullptr; });
    EXPECT_TRUE(wait_for_paid_submissions());
    EXPECT_EQ(running_background_threads(), 0);
    EXPECT_FALSE(noticed);
}

const char* const RESULT_PATH = "/p/首帧图片/结果.jpg";

class ExitRoadTest : public DocumentWindowTest {
protected:
    // Types "一" then "一二" into the second shot's picture prompt (one undo
    // step, whose journal file still holds the first keystroke) while the
    // task worker writes a result for the first shot into the file: the
    // background write of the last keystroke is refused, and only the
    // writer's idle call, an event, would make it again.
    void type_while_a_result_lands(MainWindow& w)
    {
        Workspace& space = w.workspace();
        const auto type = [&space](const char* text) {
            (*space.record(KIND_STORYBOARD, 1))["img_prompt"] = text;
            space.commit(KIND_STORYBOARD, 1, 1, QStringLiteral("img_prompt"));
        };
        type("一");
        const QString path = space.path(KIND_STORYBOARD);
        // The writer waits for the file's lock until the result is in.
        std::lock_guard<std::recursive_mutex> held(JsonHandler::file_lock(path));
        type("一二");
        own_writes::WrittenResult result;
        result.task_id = QStringLiteral("t-exit");
        result.save_path = QString::fromUtf8(RESULT_PATH);
        result.locate = [](const Json&, const RecordKeys*) {
            return std::optional<own_writes::ResultPlace>({0, -1, QStringLiteral("img_file_path")});
        };
        own_writes::note_write(path, file_stamp(path), file_stamp(path), result);
    }
};

// The window's last edit is in its file and in the undo journal before the
// process ends, whichever road it takes; the road that ends it at once runs
// no destructor.
TEST_F(ExitRoadTest, APendingWriteReachesItsFileOnEveryRoadOut)
{
    freeze_clock(0);  // one journal file per second: the typing's file has one name
    // `at_end` looks at the files at the moment the process ends.
    using End = std::function<void(std::unique_ptr<MainWindow> & w, const std::function<void()>& at_end)>;
    const struct {
        const char* road;
        End end;
    } roads[] = {
        {"the window closed, the event loop's end",
         [this](std::unique_ptr<MainWindow>& w, const std::function<void()>& at_end) {
             type_while_a_result_lands(*w);
             w->close();
             EXPECT_EQ(leave_application(*w, 0, [](int) { ADD_FAILURE() << "ended at once"; }), 0);
             w.reset();
             at_end();
         }},
        {"立即退出 while a paid submission is out: ended at once",
         [this](std::unique_ptr<MainWindow>& w, const std::function<void()>& at_end) {
             paid_submissions::InFlight out(60s);
             QTimer::singleShot(100, [&] {
                 type_while_a_result_lands(*w);
                 click_quit_at_once();
             });
             int status = -1;
             leave_application(*w, 3, [&](int code) {
                 status = code;
                 at_end();
             });
             EXPECT_EQ(status, 3);
         }},
        {"the window destroyed without a close",
         [this](std::unique_ptr<MainWindow>& w, const std::function<void()>& at_end) {
             type_while_a_result_lands(*w);
             w.reset();
             at_end();
         }},
    };
    int n = 0;
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        const QString folder = QStringLiteral("出口%1").arg(++n);
        QDir(dir_.path()).mkpath(folder);
        const QString path = write_json(folder + QStringLiteral("/分镜.json"), sample_shots(3));
        const QString journal = snapshot_file_path(path, QStringLiteral("history"), now());
        auto w = make_window();
        w->load_file(path);
        Json file;
        Json undo_state;
        r.end(w, [&] {
            file = read_json(path);
            undo_state = read_json(journal);
        });
        EXPECT_EQ(file[1]["img_prompt"], "一二");
        EXPECT_EQ(file[0]["img_file_path"], RESULT_PATH);
        EXPECT_EQ(undo_state["shots"][1]["img_prompt"], "一二");
    }
}

}  // namespace
}  // namespace cq::test
