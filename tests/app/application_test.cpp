#include "app/application.h"
#include "data/dialog_threads.h"
#include "generation/paid_submissions.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

TEST(ExitWait, TheProgramWaitsForAPaidSubmissionsAnswerWhileANoticeSaysSo)
{
    EXPECT_TRUE(wait_for_paid_submissions());  // nothing out: no notice, no wait
    EXPECT_EQ(shown_notice(), nullptr);

    auto out = std::make_unique<paid_submissions::InFlight>(60s);
    bool seen = false;
    QTimer::singleShot(100, [&] { seen = shown_notice() != nullptr; });
    std::thread gateway([&] {
        std::this_thread::sleep_for(400ms);
        out.reset();  // the answer has come and is recorded
    });
    EXPECT_TRUE(wait_for_paid_submissions());
    gateway.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(shown_notice(), nullptr);
}

TEST(ExitWait, QuitAtOnceEndsTheWait)
{
    paid_submissions::InFlight stuck(60s);
    QTimer::singleShot(100, [] {
        if (QWidget* notice = shown_notice()) {
            for (QPushButton* b : notice->findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("立即退出"))
                    b->click();
            }
        }
    });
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

}  // namespace
}  // namespace cq::test
