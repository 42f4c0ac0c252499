/*
 * Checks a writer that produces a document's text through a callback and saves it in the
 * background. start() takes the path, the callback, and the text and file stamp known from the
 * last write; finish() waits for the work and hands over its outcome. That outcome carries the
 * text and stamp to pass to the next start(), which lets the writer skip a file that already holds
 * the same text. Further tests cover failures, the order of writes and the idle notice.
 */
#include "workspace/document_writer.h"

#include "support/test_utils.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using cq::DocumentWriter;
using cq::test::TempDir;

// The returned function owns a copy of the text, so it stays valid when it runs after the caller's
// string is gone.
std::function<std::string()> text_of(const std::string& text)
{
    return [text] { return text; };
}

TEST(DocumentWriterTest, WritesUnlessTheFileStillHoldsTheText)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("分镜.json"));
    DocumentWriter writer;
    EXPECT_FALSE(writer.finish()) << "nothing started";

    // No earlier text and a default stamp mean nothing is known about the file, so the write goes
    // ahead.
    writer.start(path, text_of("[1]"), nullptr, cq::FileStamp());
    EXPECT_TRUE(writer.busy());
    const auto first = writer.finish();
    ASSERT_TRUE(first);
    EXPECT_FALSE(writer.busy());
    EXPECT_TRUE(first->error.isEmpty()) << first->error.toStdString();
    EXPECT_TRUE(first->written);
    EXPECT_EQ(first->path, path);
    EXPECT_EQ(*first->text, "[1]");
    EXPECT_TRUE(first->stamp.same_file_as(cq::file_stamp(path)));
    EXPECT_EQ(cq::test::read_bytes(path), QByteArray("[1]"));

    // Skipping needs both an equal text and a stamp that still matches the file. The third case
    // repeats "[2]", but the file was changed from outside, so it must be written again.
    const struct {
        const char* what;
        std::string text;
        bool stamp_still_valid;
        bool written;
    } cases[] = {
        {"the same text over the file last written", "[1]", true, false},
        {"another text", "[2]", true, true},
        {"the same text, but another writer touched the file", "[2]", false, true},
    };
    std::shared_ptr<const std::string> held = first->text;
    cq::FileStamp seen = first->stamp;
    for (const auto& c : cases) {
        if (!c.stamp_still_valid)
            cq::test::write_bytes(path, "[\"外部\"]");
        writer.start(path, text_of(c.text), held, seen);
        const auto result = writer.finish();
        ASSERT_TRUE(result) << c.what;
        EXPECT_TRUE(result->error.isEmpty()) << c.what;
        EXPECT_EQ(result->written, c.written) << c.what;
        EXPECT_EQ(cq::test::read_bytes(path).toStdString(), c.text) << c.what;
        // Each outcome feeds the next case, also when nothing was written, so the order of the
        // cases matters.
        held = result->text;
        seen = result->stamp;
    }
}

TEST(DocumentWriterTest, AFailureComesBackAsItsMessageAndANewStartFinishesTheOldWrite)
{
    TempDir dir;
    // A plain file stands where the path below needs a directory, so writing under it has to fail.
    const QString blocker = dir.file(QStringLiteral("挡路的文件"));
    cq::test::write_bytes(blocker, "x");
    DocumentWriter writer;

    writer.start(blocker + QStringLiteral("/分镜.json"), text_of("[]"), nullptr, cq::FileStamp());
    const auto failed = writer.finish();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->error.isEmpty());
    EXPECT_FALSE(failed->written);

    // An exception thrown while the text is being made must not escape the writer; its message
    // comes back as the outcome's error.
    writer.start(
        blocker + QStringLiteral("/分镜.json"), []() -> std::string { throw std::runtime_error("格式化失败"); },
        nullptr, cq::FileStamp());
    const auto thrown = writer.finish();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->error, QStringLiteral("格式化失败"));

    // Writes to one file land in the order they were started.
    const QString path = dir.file(QStringLiteral("分镜.json"));
    writer.start(path, text_of("[1]"), nullptr, cq::FileStamp());
    // Started without collecting the first outcome: finish() then reports the later write, and a
    // second finish() has nothing left to give.
    writer.start(path, text_of("[2]"), nullptr, cq::FileStamp());
    const auto last = writer.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last->text, "[2]");
    EXPECT_EQ(cq::test::read_bytes(path), QByteArray("[2]"));
    EXPECT_FALSE(writer.finish());
}

// Writes asked for while one is under way wait behind it, and of those only
// the newest is written; the owner hears once when the writer is idle.
TEST(DocumentWriterTest, WritesAskedForMeanwhileWaitAndOnlyTheNewestIsWritten)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("分镜.json"));
    DocumentWriter writer;
    QObject owner;
    int idle = 0;
    writer.set_idle_handler(&owner, [&idle] { ++idle; });
    // Atomic because the callback may run on another thread while the test reads the count.
    std::atomic<int> made{0};
    const auto slow = [&made](const std::string& text) {
        return [&made, text] {
            ++made;
            // Keeps the first write under way long enough for the other two to be asked for behind
            // it.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return text;
        };
    };
    writer.start(path, slow("[1]"), nullptr, cq::FileStamp());
    writer.start(path, slow("[2]"), nullptr, cq::FileStamp());
    writer.start(path, slow("[3]"), nullptr, cq::FileStamp());
    EXPECT_TRUE(writer.running());
    // Waits with the event loop running, so a notice sent through it can arrive, and gives up
    // after about five seconds.
    for (int waited = 0; idle == 0 && waited < 5000; waited += 10)
        QTest::qWait(10);
    EXPECT_EQ(idle, 1);
    EXPECT_FALSE(writer.running());
    EXPECT_TRUE(writer.busy()) << "the outcome waits to be collected";
    // Only "[1]" and "[3]" have their text made; "[3]" takes the waiting place of "[2]", whose
    // callback never runs.
    EXPECT_LE(made.load(), 2) << "the second was overtaken before it began";
    const auto last = writer.finish();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->written);
    EXPECT_EQ(*last->text, "[3]");
    EXPECT_EQ(cq::test::read_bytes(path), QByteArray("[3]"));

    // A write behind another compares with what that one wrote: the same
    // bytes again are left alone.
    writer.start(path, slow("[4]"), last->text, last->stamp);
    // Both starts pass the stamp of "[3]", which is out of date once the first has written "[4]".
    // The second must go by the first one's result, and the shared outcome still says written.
    writer.start(path, text_of("[4]"), last->text, last->stamp);
    const auto again = writer.finish();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->written) << "one of the two wrote";
    EXPECT_EQ(cq::test::read_bytes(path), QByteArray("[4]"));
    writer.start(path, text_of("[4]"), again->text, again->stamp);
    EXPECT_FALSE(writer.finish()->written);
}

}  // namespace
