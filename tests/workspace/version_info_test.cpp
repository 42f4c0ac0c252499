/*
 * Checks how a version number is bumped when the program file's modification time moves, and how
 * the version is stored between starts. The fixture pairs a fake program file with a JSON stamp
 * file; a load compares the stored time with the program's, picks the kept or bumped version, and
 * writes both back. Tests seed the stamp, load it, then read the file again to see what the next
 * start would find. The last test covers the separate about texts.
 */
#include "workspace/version_info.h"

#include "data/json_handler.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using cq::Json;
using cq::test::TempDir;

TEST(VersionInfo, BumpPatchVersion)
{
    const struct {
        const char* stored;
        const char* bumped;
    } cases[] = {
        {"1.0.0", "1.0.1"}, {"2.5", "2.5.1"},    {"3.4.5.6", "3.4.6"}, {"1.2.x", "1.0.1"}, {"7", "7.0.1"},
        {"", "1.0.1"},      {"1.09.3", "1.9.4"}, {"abc", "1.0.1"},     {"1..2", "1.0.1"},  {" 2 . 3 . 4 ", "2.3.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::bump_patch_version(QString::fromUtf8(c.stored)), QString::fromUtf8(c.bumped)) << c.stored;
}

class VersionStampTest : public ::testing::Test {
protected:
    // The version file is only named here, not created, so a test that writes no stamp starts as a
    // first run.
    void SetUp() override
    {
        program_ = dir_.file(QStringLiteral("cinequill"));
        cq::test::write_bytes(program_, "binary");
        set_program_time(1700000000.0);
        version_file_ = dir_.file(QStringLiteral("version.json"));
    }

    void set_program_time(double seconds)
    {
        // Qt sets file times only through an open file; ReadWrite keeps the content.
        QFile f(program_);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000)),
                                  QFileDevice::FileModificationTime));
    }

    void write_stamp(const Json& record) { cq::JsonHandler::save_json(version_file_, record); }
    Json read_stamp() const { return cq::read_json_utf8(version_file_); }
    cq::VersionStamp stamp() const { return cq::load_or_bump_version(version_file_, program_); }

    TempDir dir_;
    QString program_;
    QString version_file_;
};

TEST_F(VersionStampTest, FirstStartCreatesTheFileWithTheFirstBump)
{
    const cq::VersionStamp s = stamp();
    EXPECT_EQ(s.version, QStringLiteral("1.0.1"));
    EXPECT_EQ(s.release.toMSecsSinceEpoch(), 1700000000000LL);
    EXPECT_EQ(s.release.timeSpec(), Qt::LocalTime);
    const Json stored = read_stamp();
    // Comparing the dumped text also pins the number's form: as values, 1700000000 and
    // 1700000000.0 would be equal.
    EXPECT_EQ(stored.dump(), Json({{"version", "1.0.1"}, {"last_mtime", 1700000000.0}}).dump());
}

TEST_F(VersionStampTest, UnchangedProgramKeepsTheVersionAndRewritesTheFile)
{
    stamp();
    const QByteArray first = cq::test::read_bytes(version_file_);
    EXPECT_EQ(stamp().version, QStringLiteral("1.0.1"));
    EXPECT_EQ(cq::test::read_bytes(version_file_), first);
}

TEST_F(VersionStampTest, OnlyAChangeOfMoreThanOneSecondBumps)
{
    // The limit is exclusive and works in both directions: a difference of exactly 1.0 keeps
    // 2.0.0, while 1.5 gives 2.0.1.
    const struct {
        double last;
        const char* expected;
    } cases[] = {
        {1700000000.0 - 1.0, "2.0.0"},
        {1700000000.0 + 1.0, "2.0.0"},
        {1700000000.0 - 1.5, "2.0.1"},
        {1700000000.0 + 0.5, "2.0.0"},
    };
    for (const auto& c : cases) {
        write_stamp({{"version", "2.0.0"}, {"last_mtime", c.last}});
        EXPECT_EQ(stamp().version, QString::fromUtf8(c.expected)) << c.last;
        // The program's time is stored even when the version stays, so small differences do not
        // add up over several starts.
        EXPECT_EQ(read_stamp()["last_mtime"].get<double>(), 1700000000.0);
    }
}

TEST_F(VersionStampTest, StoredValuesAreReadTolerantly)
{
    // A missing or empty version reads as 1.0.0 and is not bumped while the times agree. A time
    // given as text is parsed, so "1700000000.2" is only 0.2 seconds off; null or "never" counts
    // as a change.
    const struct {
        Json record;
        const char* expected;
    } cases[] = {
        // Blanks are trimmed when nothing changed.
        {{{"version", "  1.2.3  "}, {"last_mtime", 1700000000.0}}, "1.2.3"},
        {{{"version", 2.5}, {"last_mtime", 0}}, "2.5.1"},
        {{{"version", nullptr}, {"last_mtime", 1700000000.0}}, "1.0.0"},
        {{{"version", ""}, {"last_mtime", 1700000000.0}}, "1.0.0"},
        {{{"version", "1.4.2"}, {"last_mtime", nullptr}}, "1.4.3"},
        {{{"version", "1.4.2"}, {"last_mtime", "1700000000.2"}}, "1.4.2"},
        {{{"version", "1.4.2"}, {"last_mtime", "never"}}, "1.4.3"},
    };
    for (const auto& c : cases) {
        write_stamp(c.record);
        EXPECT_EQ(stamp().version, QString::fromUtf8(c.expected)) << c.record.dump();
        EXPECT_EQ(cq::qs(read_stamp()["version"].get<std::string>()), QString::fromUtf8(c.expected));
    }
}

TEST_F(VersionStampTest, ExtraKeysSurviveTheRewrite)
{
    // The stored time of 1 is far from the program's, which forces the bump and so a rewrite with
    // new content.
    write_stamp({{"channel", "beta"}, {"version", "3.1.4"}, {"last_mtime", 1}, {"notes", {"a", "b"}}});
    EXPECT_EQ(stamp().version, QStringLiteral("3.1.5"));
    const Json stored = read_stamp();
    EXPECT_EQ(stored["channel"], "beta");
    EXPECT_EQ(stored["notes"], Json({"a", "b"}));
    EXPECT_EQ(stored["version"], "3.1.5");
}

TEST_F(VersionStampTest, UnusableFilesFallBackToTheDefaults)
{
    // An array, broken JSON and bytes that are not UTF-8 each act like a missing file, and an
    // object replaces them.
    for (const QByteArray& bytes : {QByteArray("[1, 2, 3]"), QByteArray("{not json"), QByteArray("\xff\xfe{}")}) {
        cq::test::write_bytes(version_file_, bytes);
        EXPECT_EQ(stamp().version, QStringLiteral("1.0.1")) << bytes.constData();
        EXPECT_TRUE(read_stamp().is_object());
    }
}

TEST_F(VersionStampTest, UnreadableProgramTimeCountsAsNow)
{
    write_stamp({{"version", "1.1.1"}, {"last_mtime", 1700000000.0}});
    const cq::VersionStamp s = cq::load_or_bump_version(version_file_, dir_.file(QStringLiteral("missing")));
    EXPECT_EQ(s.version, QStringLiteral("1.1.2"));
    // The five seconds allow for the time between the load and this check.
    EXPECT_LE(std::llabs(s.release.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 5000);
}

TEST_F(VersionStampTest, AnUnwritableFileStillGivesTheVersion)
{
    const QString blocked = dir_.file(QStringLiteral("folder"));
    // A folder takes the version file's own path, so it can be neither read nor written as a file.
    QDir().mkpath(blocked + QStringLiteral("/version.json"));
    const cq::VersionStamp s = cq::load_or_bump_version(blocked + QStringLiteral("/version.json"), program_);
    EXPECT_EQ(s.version, QStringLiteral("1.0.1"));
}

TEST(VersionInfo, AboutTextsAreSetOnce)
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    cq::set_app_version({QStringLiteral("4.5.6"), when});
    EXPECT_EQ(cq::APP_VERSION(), QStringLiteral("4.5.6"));
    EXPECT_EQ(cq::APP_RELEASE_DATE(), QStringLiteral("2026-03-04 05:06:07"));
}

}  // namespace
