#include "generation/held_speech.h"

#include "support/renames_blocked.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace cq::test {
namespace {

namespace hs = held_speech;

class HeldSpeech : public ::testing::Test {
protected:
    hs::HeldLine line() const
    {
        hs::HeldLine l;
        l.storyboard_path = dir.file(u("分镜.json"));
        l.passage = u("甲推门。");
        l.speaker = u("李四");
        l.language = u("ch");
        l.text = u("走吧");
        l.save_path = dir.file(u("台词音频/ch_01_李四_走吧.mp3"));
        return l;
    }
    static QStringList statuses()
    {
        QStringList out;
        for (const Json& entry : read_json_file(hs::held_file_path()))
            out << json_str(entry, "status");
        return out;
    }

    TempDir dir;
    ProgramDirOverride program_dir{dir.path()};
};

// Recorded before it leaves; the answer settles it: made or refused, the
// line is free; unknown, it stays held until the user sends it again.
TEST_F(HeldSpeech, AClaimIsRecordedBeforeItLeavesAndHeldWhenItsOutcomeIsUnknown)
{
    const hs::HeldLine l = line();
    ASSERT_EQ(hs::claim(l, false).claim, hs::Claim::Sending);
    EXPECT_EQ(statuses(), QStringList{u("sending")});
    EXPECT_EQ(hs::claim(l, true).claim, hs::Claim::InFlight);  // the other road waits
    EXPECT_FALSE(hs::is_held(l));                              // under way, not held
    hs::settle(l, true, u("请求超时"));
    EXPECT_EQ(statuses(), QStringList{u("unconfirmed")});
    EXPECT_EQ(read_json_file(hs::held_file_path())[0]["message"], "请求超时");
    EXPECT_TRUE(hs::is_held(l));
    EXPECT_EQ(hs::claim(l, false).claim, hs::Claim::Held);

    // The user said to send it again; it is made this time.
    ASSERT_EQ(hs::claim(l, true).claim, hs::Claim::Sending);
    hs::settle(l, false);
    EXPECT_FALSE(hs::is_held(l));
    EXPECT_TRUE(statuses().isEmpty());
    // A plain refusal frees the line as well.
    ASSERT_EQ(hs::claim(l, false).claim, hs::Claim::Sending);
    hs::settle(l, false, u("网关拒绝"));
    EXPECT_FALSE(hs::is_held(l));
}

// A line made whose path never reached its storyboard (the program ended)
// is held with the file it made: the next request of it is refused until
// the user says to send it again, and names that file; an earlier entry of
// the line gives way to it. A list that cannot be written holds nothing new.
TEST_F(HeldSpeech, AMadeLineWhosePathWasNotWrittenIsHeldWithItsFile)
{
    const hs::HeldLine l = line();
    ASSERT_EQ(hs::claim(l, false).claim, hs::Claim::Sending);
    hs::settle(l, false);
    ASSERT_TRUE(hs::hold_unwritten(l, u("分镜文件未能写入")));
    EXPECT_EQ(statuses(), QStringList{u("unwritten")});
    EXPECT_EQ(read_json_file(hs::held_file_path())[0]["message"], "分镜文件未能写入");
    EXPECT_TRUE(hs::is_held(l));
    const hs::ClaimResult held = hs::claim(l, false);
    EXPECT_EQ(held.claim, hs::Claim::Held);
    EXPECT_EQ(held.made, l.save_path);
    ASSERT_TRUE(hs::hold_unwritten(l, u("又一次")));
    EXPECT_EQ(statuses(), QStringList{u("unwritten")});

    // An unconfirmed line names no file.
    hs::HeldLine other = line();
    other.text = u("等等");
    ASSERT_EQ(hs::claim(other, false).claim, hs::Claim::Sending);
    hs::settle(other, true);
    EXPECT_EQ(hs::claim(other, false).made, QString());

    // Sent again on the user's word and made: free.
    ASSERT_EQ(hs::claim(l, true).claim, hs::Claim::Sending);
    hs::settle(l, false);
    EXPECT_FALSE(hs::is_held(l));

#ifdef __linux__
    RenamesBlocked blocked(dir.path());
    if (!blocked.ok())
        GTEST_SKIP() << "renames cannot be blocked here";
    EXPECT_FALSE(hs::hold_unwritten(l, u("分镜文件未能写入")));
    EXPECT_EQ(statuses(), QStringList{u("unconfirmed")});  // the other line's, as it was
#endif
}

// Nothing of the list lives only in memory: what the file says after a
// restart is what holds, and a line left "sending" by a program that ended
// while it was out is held too.
TEST_F(HeldSpeech, HeldLinesAreReadAgainFromTheFile)
{
    hs::HeldLine l = line();
    ASSERT_EQ(hs::claim(l, false).claim, hs::Claim::Sending);
    hs::settle(l, true);
    const QByteArray unconfirmed = read_bytes(hs::held_file_path());
    hs::HeldLine other = line();
    other.text = u("等等");
    other.passage.clear();
    other.fingerprint = u("0123456789abcdef");
    ASSERT_EQ(hs::claim(other, false).claim, hs::Claim::Sending);
    const QByteArray sending = read_bytes(hs::held_file_path());
    hs::settle(other, false);

    // The next start reads the file as the last one left it.
    write_bytes(hs::held_file_path(), sending);
    EXPECT_EQ(hs::are_held({l, other}), (std::vector<bool>{true, true}));
    EXPECT_EQ(hs::claim(other, false).claim, hs::Claim::Held);
    write_bytes(hs::held_file_path(), unconfirmed);
    EXPECT_EQ(hs::are_held({l, other}), (std::vector<bool>{true, false}));
}

// A line is who it is, wherever its shot sits; a shot known by neither
// passage nor fingerprint on one side cannot be told apart.
TEST_F(HeldSpeech, ALineIsKnownByItsShotSpeakerLanguageAndText)
{
    const hs::HeldLine held = line();
    ASSERT_EQ(hs::claim(held, false).claim, hs::Claim::Sending);
    hs::settle(held, true);
    const struct {
        const char* what;
        std::function<void(hs::HeldLine&)> change;
        bool is_held;
    } cases[] = {
        {"the same line", [](hs::HeldLine&) {}, true},
        {"another file name to make", [](hs::HeldLine& l) { l.save_path = u("/别处/x.mp3"); }, true},
        {"a shot without a passage", [](hs::HeldLine& l) { l.passage.clear(); }, true},
        {"another passage", [](hs::HeldLine& l) { l.passage = u("乙回头。"); }, false},
        {"another speaker", [](hs::HeldLine& l) { l.speaker = u("张三"); }, false},
        {"another language", [](hs::HeldLine& l) { l.language = u("en"); }, false},
        {"another text", [](hs::HeldLine& l) { l.text = u("走"); }, false},
        {"the narration", [](hs::HeldLine& l) { l.narration = true; }, false},
        {"another storyboard", [this](hs::HeldLine& l) { l.storyboard_path = dir.file(u("另一个.json")); }, false},
    };
    for (const auto& c : cases) {
        hs::HeldLine l = line();
        c.change(l);
        EXPECT_EQ(hs::is_held(l), c.is_held) << c.what;
    }
    // Without passages, fingerprints tell shots apart.
    hs::HeldLine a = line();
    a.passage.clear();
    a.fingerprint = u("aaaa");
    hs::HeldLine b = a;
    b.fingerprint = u("bbbb");
    EXPECT_TRUE(hs::same_line(a, a));
    EXPECT_FALSE(hs::same_line(a, b));
    b.fingerprint.clear();
    EXPECT_TRUE(hs::same_line(a, b));
}

// A list file that gives no list is kept beside it, as the job list keeps
// an unreadable task file, and the list starts afresh: the first road to
// read it says so once, naming both files; no line counts as held for it.
TEST_F(HeldSpeech, AnUnreadableListIsSetAsideAndStartedAfresh)
{
    const struct {
        const char* name;
        QByteArray bytes;
        std::function<void(const hs::HeldLine&)> first_read;
    } cases[] = {
        {"broken JSON read by a claim", QByteArrayLiteral("{不是列表"),
         [](const hs::HeldLine& l) { EXPECT_EQ(hs::claim(l, false).claim, hs::Claim::Sending); }},
        {"an object read by the batch's look", QByteArrayLiteral("{\"lines\": []}"),
         [](const hs::HeldLine& l) {
             EXPECT_EQ(hs::are_held({l, l}), (std::vector<bool>{false, false}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        write_bytes(hs::held_file_path(), c.bytes);
        const hs::HeldLine l = line();
        c.first_read(l);

        const QStringList aside = QDir(dir.path()).entryList({hs::HELD_SPEECH_FILE_NAME + u(".bad-*")});
        ASSERT_EQ(aside.size(), 1);
        const QString aside_path = QDir(dir.path()).filePath(aside.front());
        EXPECT_EQ(read_bytes(aside_path), c.bytes);
        const QString notice = hs::take_set_aside_notice();
        EXPECT_TRUE(notice.contains(hs::held_file_path())) << notice.toStdString();
        EXPECT_TRUE(notice.contains(aside_path)) << notice.toStdString();
        EXPECT_EQ(hs::take_set_aside_notice(), QString());  // said once
        EXPECT_FALSE(hs::is_held(l));
        hs::settle(l, false);
        // The fresh list works as any other.
        ASSERT_EQ(hs::claim(l, false).claim, hs::Claim::Sending);
        hs::settle(l, true);
        EXPECT_EQ(statuses(), QStringList{u("unconfirmed")});
        EXPECT_TRUE(hs::is_held(l));
        EXPECT_EQ(hs::take_set_aside_notice(), QString());
    }
}

// One that can be neither read nor moved is left as it is, and nothing is sent.
TEST_F(HeldSpeech, AListThatCanBeNeitherReadNorMovedSendsNothing)
{
#ifndef __linux__
    GTEST_SKIP() << "needs a folder whose files cannot be renamed";
#else
    write_bytes(hs::held_file_path(), "{不是列表");
    RenamesBlocked blocked(dir.path());
    if (!blocked.ok())
        GTEST_SKIP() << "renames cannot be blocked here";
    const hs::ClaimResult r = hs::claim(line(), false);
    EXPECT_EQ(r.claim, hs::Claim::WriteFailed);
    EXPECT_TRUE(r.error.contains(hs::held_file_path())) << r.error.toStdString();
    EXPECT_TRUE(hs::is_held(line()));
    EXPECT_EQ(read_bytes(hs::held_file_path()), QByteArray("{不是列表"));
    EXPECT_EQ(hs::take_set_aside_notice(), QString());
#endif
}

}  // namespace
}  // namespace cq::test
