/*
 * Checks how rule files, one Markdown file per kind in the program's knowledge_base folder, are
 * found, loaded, replaced, deleted, filled with defaults and taken over from old settings. The
 * fixture points the program folder and the settings store at temporary folders, so a test starts
 * with no rule files and sets up what it needs. Tests put files in place, call the cq functions,
 * then look at the returned lists and at the files on disk. The warning hook outlives a single
 * test and has to be cleared after each.
 */
#include "data/knowledge_base.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Same order as install_default_knowledge reports what it wrote, which the defaults test relies on
// when it compares lists.
const QStringList kAllKinds = {"split_rules",        "hook_rules",         "prompt_rules_character_scene_prop",
                               "prompt_rules_image", "prompt_rules_video", "resource_extract_rules"};

// A fresh program folder and a private settings store A per test.
class KnowledgeBase : public ::testing::Test {
protected:
    // setPath affects only QSettings objects created later, so it has to run before a test or the
    // code under test opens the store.
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    }
    // A hook set by a test may capture that test's locals by reference; left in place, it would be
    // called after they are gone.
    void TearDown() override { cq::set_knowledge_warning_hook({}); }
    QString kb(const QString& name) const { return QDir(program_.path()).filePath("knowledge_base/" + name); }
    // Takes raw bytes so that a test can store carriage returns and broken UTF-8.
    void put(const QString& kind, const QByteArray& bytes) { cq::test::write_bytes(kb(kind + ".md"), bytes); }
    static QStringList utf8(std::initializer_list<const char*> l)
    {
        QStringList out;
        for (const char* s : l)
            out << QString::fromUtf8(s);
        return out;
    }

    cq::test::TempDir program_;
    // Declared after program_ because its initializer reads that path. Members are destroyed in
    // reverse, so the override ends before the folder object does.
    cq::test::ProgramDirOverride program_dir_{program_.path()};
    cq::test::TempDir settings_;
    cq::test::TempDir outside_;
};

TEST_F(KnowledgeBase, LocatingCreatesTheFolder)
{
    // Nothing has made the folder yet, so finding it two lines below shows that asking for a path
    // created it.
    EXPECT_FALSE(QFileInfo(kb("")).isDir());
    EXPECT_EQ(cq::get_knowledge_path("hook_rules"), kb("hook_rules.md"));
    EXPECT_TRUE(QFileInfo(kb("")).isDir());
    EXPECT_EQ(cq::get_knowledge_path("no_such_kind"), QString());
    ASSERT_EQ(cq::KNOWLEDGE_TYPES().size(), 6u);
    EXPECT_EQ(cq::KNOWLEDGE_TYPES()[2].label, QString::fromUtf8("人物/场景/物品提示词技巧"));
}

TEST_F(KnowledgeBase, FolderThatCannotBeCreatedIsRaised)
{
    // A plain file with the folder's name makes creating the folder fail.
    cq::test::write_text(QDir(program_.path()).filePath("knowledge_base"), "a file in the way");
    EXPECT_THROW(cq::get_knowledge_base_dir(), cq::OsError);
    // Loading does not let the error out: it becomes a message for the kind that was asked for.
    const auto [texts, missing] = cq::load_knowledge_texts({"split_rules"});
    EXPECT_TRUE(texts.isEmpty());
    ASSERT_EQ(missing.size(), 1);
    EXPECT_TRUE(missing[0].startsWith(QString::fromUtf8("拆分镜规则 读取失败: "))) << missing[0].toStdString();
}

TEST_F(KnowledgeBase, ExistsMeansNonEmptyRegularFile)
{
    // Three things that are not plain missing files: an empty file, one with only blanks, and a
    // folder bearing a rule file's name. Only the one with blanks exists as knowledge.
    put("split_rules", "");
    put("hook_rules", "  \n\t");
    QDir().mkpath(kb("prompt_rules_image.md"));
    EXPECT_FALSE(cq::knowledge_exists("split_rules"));
    EXPECT_TRUE(cq::knowledge_exists("hook_rules"));  // blank counts as configured here
    EXPECT_FALSE(cq::knowledge_exists("prompt_rules_image"));
    EXPECT_FALSE(cq::knowledge_exists("prompt_rules_video"));
    EXPECT_FALSE(cq::knowledge_exists("no_such_kind"));
}

TEST_F(KnowledgeBase, LoadTextsAndMessages)
{
    // Both CR LF and a lone CR are expected back as LF.
    put("split_rules", "# 规则\r\n第一条\r第二条\n");
    // Blanks alone, the ideographic space included, are reported as an empty file here, although
    // knowledge_exists accepts such a file.
    put("hook_rules", " \n\u3000");
    // The byte 0xFF never occurs in UTF-8, so this file must be reported as unreadable rather than
    // loaded with a replacement character.
    put("prompt_rules_image", "ok \xff bad");
    const auto [texts, missing] =
        cq::load_knowledge_texts({"prompt_rules_video", "split_rules", "bogus", "hook_rules", "prompt_rules_image"});
    EXPECT_EQ(texts.keys(), QStringList{"split_rules"});
    EXPECT_EQ(texts.value("split_rules"), QString::fromUtf8("# 规则\n第一条\n第二条\n"));
    ASSERT_EQ(missing.size(), 4);
    // Messages follow the order of the request, with an unknown kind in its place among them and
    // the loaded kind left out.
    EXPECT_EQ(missing.mid(0, 3), utf8({"视频提示词技巧 文件不存在", "未知知识类型: bogus", "钩子技巧 文件为空"}));
    EXPECT_TRUE(missing[3].startsWith(QString::fromUtf8("首帧图片提示词技巧 读取失败: "))) << missing[3].toStdString();
    EXPECT_EQ(cq::check_missing_knowledge({"split_rules", "bogus"}), utf8({"未知知识类型: bogus"}));
}

TEST_F(KnowledgeBase, CopyReplacesTheKindsFile)
{
    const QString src = outside_.file("我的规则.md");
    cq::test::write_text(src, QString::fromUtf8("新规则"));
    // Permissions and a time two days back are set on purpose: a newly written file would hardly
    // have them, so finding them on the copy shows they were carried over.
    QFile::setPermissions(src, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(cq::to_native_path(src), old_time);
    put("split_rules", "旧规则");

    const QString dst = cq::copy_to_knowledge_base(src, "split_rules");
    EXPECT_EQ(dst, kb("split_rules.md"));
    EXPECT_EQ(cq::test::read_text(dst), QString::fromUtf8("新规则"));
    EXPECT_EQ(std::filesystem::last_write_time(cq::to_native_path(dst)), old_time);
    // The mask keeps the bits for user, group and others and leaves out the separate owner bits
    // that Qt also reports.
    EXPECT_EQ(QFileInfo(dst).permissions() & 0x0FFF, QFileInfo(src).permissions() & 0x0FFF);
    // No temporary file may stay beside the target, and the user's own file must still be there:
    // this is a copy, not a move.
    EXPECT_FALSE(QFileInfo::exists(dst + ".tmp"));
    EXPECT_TRUE(QFileInfo::exists(src));
}

TEST_F(KnowledgeBase, CopyRefusals)
{
    const QString src = outside_.file("r.md");
    cq::test::write_text(src, "x");
    const struct {
        // An empty path, a missing file and a folder all get the same message with the path added.
        // The last case has a good source, so only its kind can be the reason for the refusal.
        QString src;
        QString kind;
        QString message;
    } cases[] = {
        {QString(), "split_rules", QString::fromUtf8("源文件不存在: ")},
        {outside_.file("gone.md"), "split_rules", QString::fromUtf8("源文件不存在: ") + outside_.file("gone.md")},
        {outside_.path(), "split_rules", QString::fromUtf8("源文件不存在: ") + outside_.path()},
        {src, "bogus", QString::fromUtf8("未知的知识库类型: bogus")},
    };
    for (const auto& c : cases) {
        try {
            cq::copy_to_knowledge_base(c.src, c.kind);
            // Reached only when the copy went through; an exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "no error for " << c.src.toStdString();
        } catch (const cq::ValueError& e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
}

TEST_F(KnowledgeBase, ChoosingTheBaseFileItselfKeepsIt)
{
    put("hook_rules", "我的钩子");
    const QString own = kb("hook_rules.md");
    // Names the same file through "..", so comparing the two paths as plain text would not notice
    // that source and target are one.
    const QString other_spelling = QDir(program_.path()).filePath("knowledge_base/../knowledge_base/./hook_rules.md");
    for (const QString& src : {own, other_spelling}) {
        // Refused with an error, and the content must survive: replacing a file by itself could
        // otherwise lose the user's rules.
        EXPECT_THROW(cq::copy_to_knowledge_base(src, "hook_rules"), cq::ValueError);
        EXPECT_EQ(cq::test::read_text(own), QString::fromUtf8("我的钩子"));
    }
}

TEST_F(KnowledgeBase, RestoreDeletesOnlyWhatIsThere)
{
    put("prompt_rules_video", "v");
    EXPECT_TRUE(cq::restore_default_knowledge("prompt_rules_video"));
    EXPECT_FALSE(QFileInfo::exists(kb("prompt_rules_video.md")));
    // The first call removed the file, so there is nothing left to delete and the answer is false,
    // as for an unknown kind.
    EXPECT_FALSE(cq::restore_default_knowledge("prompt_rules_video"));
    EXPECT_FALSE(cq::restore_default_knowledge("bogus"));
    // Restoring only deletes: it writes no default text, so the kind is missing until
    // install_default_knowledge runs.
    EXPECT_EQ(cq::check_missing_knowledge({"prompt_rules_video"}), utf8({"视频提示词技巧 文件不存在"}));
}

// A new installation brings a rule file of every kind; start-up writes the
// missing ones and never one the user put there, not even an empty one.
TEST_F(KnowledgeBase, DefaultsFillOnlyKindsWithoutAFile)
{
    for (const QString& kind : kAllKinds) {
        const QString text = QString::fromUtf8(cq::default_knowledge_text(kind));
        // The length and the heading tell a real rule text from an empty or stub one.
        EXPECT_GT(text.size(), 400) << kind.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("# "))) << kind.toStdString();
    }
    EXPECT_TRUE(cq::default_knowledge_text("bogus").isEmpty());

    put("hook_rules", "我的钩子");
    // An empty file still counts as present, so this kind is left out of the installed list below
    // and stays at 0 bytes.
    put("prompt_rules_video", "");
    EXPECT_EQ(cq::install_default_knowledge(), QStringList({"split_rules", "prompt_rules_character_scene_prop",
                                                            "prompt_rules_image", "resource_extract_rules"}));
    EXPECT_EQ(cq::test::read_text(kb("hook_rules.md")), QString::fromUtf8("我的钩子"));
    EXPECT_EQ(QFileInfo(kb("prompt_rules_video.md")).size(), 0);
    // Compared as bytes, so a changed line ending or encoding would show.
    EXPECT_EQ(cq::read_file_bytes(kb("split_rules.md")), cq::default_knowledge_text("split_rules"));
    const auto [texts, missing] = cq::load_knowledge_texts(kAllKinds);
    EXPECT_EQ(missing, utf8({"视频提示词技巧 文件为空"}));
    // Six kinds less the empty video file leave five texts.
    EXPECT_EQ(texts.size(), 5);

    // A second start changes nothing; a kind the user deleted comes back.
    EXPECT_TRUE(cq::install_default_knowledge().isEmpty());
    ASSERT_TRUE(cq::restore_default_knowledge("split_rules"));
    // With a kind as argument the call answers whether it wrote the file: true after the deletion,
    // false once the file is back, false for an unknown kind.
    EXPECT_TRUE(cq::install_default_knowledge("split_rules"));
    EXPECT_FALSE(cq::install_default_knowledge("split_rules"));
    EXPECT_FALSE(cq::install_default_knowledge("bogus"));
}

TEST_F(KnowledgeBase, DefaultsNeverFollowALinkTheUserPutThere)
{
#ifndef _WIN32
    // Called for its side effect: the folder must exist before a link can be made in it.
    cq::get_knowledge_base_dir();
    const QString target = outside_.file("elsewhere.md");
    // The target does not exist, so the link dangles. A check that follows links would see no
    // file, and writing through the link would create one outside the folder.
    ASSERT_TRUE(QFile::link(target, kb("split_rules.md")));
    EXPECT_FALSE(cq::install_default_knowledge("split_rules"));
    EXPECT_FALSE(QFileInfo::exists(target));
#endif
}

TEST_F(KnowledgeBase, DefaultsThatCannotBeWrittenWaitForTheNextStart)
{
    cq::test::write_text(QDir(program_.path()).filePath("knowledge_base"), "a file in the way");
    // Unlike get_knowledge_base_dir, which throws in this situation, installing reports that
    // nothing was written, so start-up can go on.
    EXPECT_TRUE(cq::install_default_knowledge().isEmpty());
}

TEST_F(KnowledgeBase, WarningText)
{
    EXPECT_EQ(cq::knowledge_warning_text(utf8({"拆分镜规则 文件不存在", "钩子技巧 文件为空"})),
              QString::fromUtf8("缺少以下知识库文件，无法运行：\n\n"
                                "  • 拆分镜规则 文件不存在\n"
                                "  • 钩子技巧 文件为空\n\n"
                                "请先在「设置 → 知识库配置」中完成配置。"));
}

TEST_F(KnowledgeBase, EnsureShowsTheWarningOnTheGuiThreadOnly)
{
    int calls = 0;
    QObject* seen_parent = nullptr;
    QStringList seen;
    // Records the calls in locals instead of opening a dialog. The captures are by reference,
    // which holds because TearDown clears the hook before another test runs.
    cq::set_knowledge_warning_hook([&](QObject* parent, const QStringList& missing) {
        ++calls;
        seen_parent = parent;
        seen = missing;
    });
    QObject owner;
    put("split_rules", "s");

    // With nothing missing, the hook must not be called at all.
    EXPECT_EQ(cq::ensure_knowledge({"split_rules"}, &owner), std::make_pair(true, QStringList()));
    EXPECT_EQ(calls, 0);

    const QStringList three = {"hook_rules", "resource_extract_rules", "prompt_rules_image"};
    const auto expected = utf8({"钩子技巧 文件不存在", "资源提取规则 文件不存在", "首帧图片提示词技巧 文件不存在"});
    EXPECT_EQ(cq::ensure_knowledge(three, &owner), std::make_pair(false, expected));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_parent, &owner);
    EXPECT_EQ(seen, expected);

    std::pair<bool, QStringList> from_worker;
    // The same request from another thread. The result is stored in a local of this test, which
    // may be read only after wait() returns.
    QThread* worker = QThread::create([&] { from_worker = cq::ensure_knowledge(three, nullptr); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(from_worker, std::make_pair(false, expected));
    // Still the one call from above: the worker got the full list of missing kinds, but no warning
    // was shown from its thread.
    EXPECT_EQ(calls, 1);
}

TEST_F(KnowledgeBase, LegacyMigration)
{
    const QString split_src = outside_.file("old_split.md");
    const QString prompt_src = outside_.file("old_prompt.md");
    cq::test::write_text(split_src, QString::fromUtf8("旧拆分规则"));
    cq::test::write_text(prompt_src, QString::fromUtf8("旧提示词技巧"));
    put("hook_rules", "已有的钩子");
    {
        // The inner scope matters: the destructor writes the values out before the migration reads
        // them.
        QSettings store("Quillframe", "MainWindow");
        // The blanks around the path are deliberate; the migration must trim them to find the
        // file.
        store.setValue("script_split/split_rules", "  " + split_src + " ");
        store.setValue("script_split/hook_rules", outside_.file("old_hook.md"));  // kind already configured
        // This old key has a shorter name than its kind: it feeds
        // prompt_rules_character_scene_prop, as the end of the test shows.
        store.setValue("script_split/prompt_rules", prompt_src);
    }
    // The prompt rules file has gone missing: its key must stay for later.
    QFile::remove(prompt_src);

    // Only the kind that was really copied is reported.
    EXPECT_EQ(cq::migrate_legacy_rules(), QStringList{"split_rules"});
    EXPECT_EQ(cq::test::read_text(kb("split_rules.md")), QString::fromUtf8("旧拆分规则"));
    EXPECT_EQ(cq::test::read_text(kb("hook_rules.md")), QString::fromUtf8("已有的钩子"));
    QSettings store("Quillframe", "MainWindow");
    EXPECT_FALSE(store.contains("script_split/split_rules"));
    // The key is removed only after a copy. This one stays because the user's existing file was
    // kept, the next because its source is gone.
    EXPECT_TRUE(store.contains("script_split/hook_rules"));
    EXPECT_TRUE(store.contains("script_split/prompt_rules"));

    EXPECT_FALSE(cq::_migrate_legacy_rule("prompt_rules_video"));  // no legacy key for this kind
    // Once the source file is back, the key that was kept lets the migration succeed on a later
    // try.
    cq::test::write_text(prompt_src, QString::fromUtf8("找回来了"));
    EXPECT_TRUE(cq::_migrate_legacy_rule("prompt_rules_character_scene_prop"));
    // Brings this object up to date with the key removed through another QSettings object.
    store.sync();
    EXPECT_FALSE(store.contains("script_split/prompt_rules"));
}

}  // namespace
