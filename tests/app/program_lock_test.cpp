/*
 * Checks that a program folder has one holder at a time, first with lock objects inside the test
 * process and then with real helper processes. The process tests start copies on the fixture's
 * folder, read the one line each copy prints about the lock, and then look at the simulated server
 * and the task store to see what the copies did. A copy's answer has to be read before the test
 * relies on which copy holds the folder. Copies still running at the end are stopped before the
 * base fixture is torn down.
 */
#include "data/program_lock.h"
#include "generation/generation_tasks.h"

#include "support/sim_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace cq::test {
namespace {

namespace gt = generation_tasks;
using namespace std::chrono_literals;
using Outcome = ProgramFolderLock::Outcome;

TEST(ProgramLock, OneHolderPerFolderUntilItLetsGo)
{
    TempDir a;
    TempDir b;
    // Kept behind a pointer so that reset() can release the lock in the middle of the test.
    auto first = std::make_unique<ProgramFolderLock>(a.path());
    EXPECT_EQ(first->outcome(), Outcome::Held);
    // The temporary lock object is destroyed at the end of this statement, so it cannot affect the
    // checks that follow.
    EXPECT_EQ(ProgramFolderLock(a.path()).outcome(), Outcome::HeldElsewhere);
    EXPECT_EQ(ProgramFolderLock(b.path()).outcome(), Outcome::Held);  // another folder is another program
    first.reset();
    EXPECT_EQ(ProgramFolderLock(a.path()).outcome(), Outcome::Held);
    // A folder that does not exist gives an outcome of its own, distinct from a folder somebody
    // else holds.
    EXPECT_EQ(ProgramFolderLock(a.file(QStringLiteral("no/such/folder"))).outcome(), Outcome::Unavailable);
}

// Copies of the program (a helper that takes the lock as the start-up does
// and runs the task worker) started as processes in the test's folder.
class ProgramCopies : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();
    }
    void TearDown() override
    {
        for (const auto& p : copies_) {
            if (p->state() != QProcess::NotRunning) {
                // Closing the write channel gives the copy end-of-file on its standard input and
                // 10 seconds to end by itself; only then is it killed.
                p->closeWriteChannel();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
        SimTest::TearDown();
    }

    QProcess& start_copy()
    {
        // The vector may move its pointers as it grows, but the processes stay where they are, so
        // a reference returned earlier stays valid.
        copies_.push_back(std::make_unique<QProcess>());
        QProcess& p = *copies_.back();
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cq_program_copy")), {dir.path()});
        EXPECT_TRUE(p.waitForStarted(10000));
        return p;
    }

    // "held" or "refused", once the copy has said it.
    static QByteArray answer(QProcess& p)
    {
        // At most 200 waits of 100 ms, about 20 seconds. If no line arrives the result is empty,
        // which equals neither expected answer.
        for (int i = 0; i < 200 && !p.canReadLine(); ++i)
            p.waitForReadyRead(100);
        return p.readLine().trimmed();
    }

    size_t submissions() const { return sim.requests_to("POST", "/v1/cap/image/generate_image").size(); }

    std::vector<std::unique_ptr<QProcess>> copies_;
};

TEST_F(ProgramCopies, TwoCopiesStartedHalfASecondApartPayForAPendingJobOnce)
{
    Json task = gt::create_task(QStringLiteral("image"), {{"prompt", "雨夜"},
                                                          {"model", "nano-banana-2"},
                                                          {"aspect_ratio", "9:16"},
                                                          {"save_path", ss(dir.file(QStringLiteral("out.jpg")))}});
    // Stored before any copy starts, so that both copies can find the same job.
    ASSERT_TRUE(gt::add_task(task).first);
    const QString id = json_str(task, "task_id");
    // The first copy's submission is still on its way when the second starts.
    sim.enqueue("POST", "/v1/cap/image/generate_image", sim::Reply::json({{"conversion_uuid", "c-1"}}).delayed(2s));

    QProcess& first = start_copy();
    QTest::qWait(500);
    QProcess& second = start_copy();
    const QByteArray answers[] = {answer(first), answer(second)};
    // Whichever came up first holds the folder; the other one ends at once.
    ASSERT_EQ(std::count(std::begin(answers), std::end(answers), QByteArray("held")), 1);
    ASSERT_EQ(std::count(std::begin(answers), std::end(answers), QByteArray("refused")), 1);
    // Either copy may win the race, so the refused one is chosen by its answer and not by its
    // starting order.
    QProcess& refused = answers[0] == "refused" ? first : second;
    ASSERT_TRUE(refused.waitForFinished(10000));
    EXPECT_EQ(refused.exitCode(), 3);

    // A stored uuid shows that the delayed reply has arrived and been saved; counting submissions
    // sooner could miss a late second one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !json_str(gt::get_task(id).value_or(Json()), "uuid").isEmpty(); }, 20000));
    EXPECT_EQ(submissions(), 1u);
    EXPECT_EQ(gt::get_task(id).value_or(Json())["status"], "processing");
}

TEST_F(ProgramCopies, TheLockOfACopyThatWasKilledIsTakenOver)
{
    QProcess& first = start_copy();
    ASSERT_EQ(answer(first), "held");
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    // The killed process had no chance to clean up. The file is still there, so the next copy has
    // to get past a leftover lock, not just an empty folder.
    ASSERT_TRUE(QFileInfo::exists(QDir(dir.path()).filePath(PROGRAM_LOCK_FILE_NAME)));

    QProcess& next = start_copy();
    EXPECT_EQ(answer(next), "held");
}

}  // namespace
}  // namespace cq::test
