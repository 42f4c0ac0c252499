// The program's record of its own writes of data files: the chain of stamps
// that tells them from another program's change, and the task worker's
// results that a write of the window must take in first.
#include "workspace/own_writes.h"
#include "workspace/document_writer.h"

#include "support/test_utils.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using cq::FileStamp;
using cq::test::TempDir;
namespace ow = cq::own_writes;

FileStamp stamp(qint64 size, qint64 ms)
{
    FileStamp s;
    s.known = true;
    s.exists = true;
    s.size = size;
    s.modified_ms = ms;
    return s;
}

TEST(OwnWritesTest, AFileFollowsFromTheOneSeenThroughTheProgramsOwnWritesAlone)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("分镜.json"));
    // The program wrote A→B and B→C; another program then wrote D, and the
    // program wrote on top of it, D→E.
    ow::note_write(path, stamp(1, 100), stamp(2, 200));
    ow::note_write(path, stamp(2, 200), stamp(3, 300));
    ow::note_write(path, stamp(4, 400), stamp(5, 500));
    const struct {
        const char* what;
        FileStamp known;
        FileStamp now;
        bool follows;
    } cases[] = {
        {"unchanged", stamp(1, 100), stamp(1, 100), true},
        {"one write of its own", stamp(1, 100), stamp(2, 200), true},
        {"two writes of its own", stamp(1, 100), stamp(3, 300), true},
        {"from the middle of the chain", stamp(2, 200), stamp(3, 300), true},
        {"another program's file", stamp(3, 300), stamp(4, 400), false},
        {"a write of its own over another program's", stamp(3, 300), stamp(5, 500), false},
        {"a write of its own from a file the window saw", stamp(4, 400), stamp(5, 500), true},
        {"a stamp the window never saw", stamp(9, 900), stamp(2, 200), false},
        {"the same size at another time", stamp(1, 100), stamp(2, 201), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ow::follows_from(path, c.known, c.now), c.follows) << c.what;
    EXPECT_FALSE(ow::follows_from(dir.file(QStringLiteral("别的.json")), stamp(1, 100), stamp(2, 200)));
}

TEST(OwnWritesTest, AFileWrittenByTheProgramIsNotChangedByOthersUntilAnotherProgramWrites)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("分镜.json"));
    cq::test::write_bytes(path, "[]");
    const FileStamp seen = cq::file_stamp(path);
    EXPECT_FALSE(ow::changed_by_others(path, seen));
    QTest::qWait(20);  // a modification time of its own
    cq::write_document_text(path, "[1]");
    EXPECT_FALSE(ow::changed_by_others(path, seen));
    QTest::qWait(20);
    cq::test::write_bytes(path, "[\"外部\"]");
    EXPECT_TRUE(ow::changed_by_others(path, seen));
    EXPECT_FALSE(ow::changed_by_others(path, FileStamp())) << "a file never seen";
    EXPECT_FALSE(ow::changed_by_others(dir.file(QStringLiteral("没有.json")), seen)) << "a file that is gone";
}

// A result of the task worker in the file holds back every write of the
// window that has not taken it in, the writer thread's included, until the
// window takes it; the window's completion takes it too.
TEST(OwnWritesTest, AWriteThatHasNotTakenInTheNewestResultRefuses)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("分镜.json"));
    cq::test::write_bytes(path, "[]");
    const auto result = [&path](const char* task_id, int index) {
        ow::WrittenResult r;
        r.task_id = QString::fromLatin1(task_id);
        r.save_path = QStringLiteral("/p/%1.jpg").arg(index);
        r.locate = [index](const cq::Json&, const cq::RecordKeys*) {
            return std::optional<ow::ResultPlace>({index, -1, QStringLiteral("img_file_path")});
        };
        ow::note_write(path, cq::file_stamp(path), cq::file_stamp(path), r);
    };
    EXPECT_EQ(ow::newest_result(path), 0u);
    result("t1", 0);
    EXPECT_EQ(ow::newest_result(path), 1u);

    EXPECT_FALSE(cq::write_document_text_if_current(path, "[\"窗口\"]", 0));
    cq::DocumentWriter writer;
    writer.start(
        path, [] { return std::string("[\"窗口\"]"); }, nullptr, FileStamp(), 0);
    const auto deferred = writer.finish();
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(deferred->deferred);
    EXPECT_FALSE(deferred->written);
    EXPECT_TRUE(deferred->error.isEmpty());
    EXPECT_EQ(cq::test::read_bytes(path), QByteArray("[]"));

    ow::Taken taken = ow::take_results(path);
    ASSERT_EQ(taken.results.size(), 1u);
    EXPECT_EQ(taken.newest, 1u);
    EXPECT_EQ(taken.results[0].save_path, QStringLiteral("/p/0.jpg"));
    EXPECT_EQ(taken.results[0].locate(cq::Json::object(), nullptr)->index, 0);
    EXPECT_TRUE(ow::take_results(path).results.empty()) << "taken once";
    const std::optional<FileStamp> written = cq::write_document_text_if_current(path, "[\"窗口\"]", taken.newest);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->same_file_as(cq::file_stamp(path)));
    EXPECT_EQ(cq::test::read_bytes(path), QByteArray("[\"窗口\"]"));

    // The completion of a task takes its result, and only that one.
    result("t2", 1);
    result("t3", 2);
    ow::drop_result(QStringLiteral("t2"));
    taken = ow::take_results(path);
    ASSERT_EQ(taken.results.size(), 1u);
    EXPECT_EQ(taken.results[0].task_id, QStringLiteral("t3"));
    EXPECT_EQ(taken.newest, 3u);
}

}  // namespace
