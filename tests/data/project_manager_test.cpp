/*
 * Exercises the life of a project file: loading it, turning its data paths absolute in memory and
 * relative on disk, and completing the data files it should name. Most tests write real files into
 * a temporary folder and compare what comes back. The completion tests replace the dialogs with
 * ScriptedPrompter, which hands out prepared replies and keeps a transcript, so both the outcome
 * and the exact questions can be checked.
 */
#include "data/project_manager.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>

using cq::Json;
using cq::test::TempDir;

namespace {

// Answers the completion dialogs from a script and records what was asked.
class ScriptedPrompter : public cq::ProjectFilePrompter {
public:
    // Used from the front, one for each yes/no question. Once the queue is empty the reply is No,
    // so a test that scripts nothing refuses.
    std::deque<bool> answers;
    // Used from the front, one for each save dialog. Once the queue is empty the reply is an empty
    // path, which stands for a cancelled dialog.
    std::deque<QString> paths;
    // One entry for each call of any of the four methods, its parts joined with "|". Notices share
    // the list with questions, so an index tells the overall order and the size also proves that
    // no extra dialog appeared.
    QStringList asked;
    bool ask_yes_no(const QString& title, const QString& text) override
    {
        asked << title + QStringLiteral("|") + text;
        bool a = answers.empty() ? false : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    QString choose_save_path(const QString& title, const QString& proposed, const QString& filter) override
    {
        asked << title + QStringLiteral("|") + proposed + QStringLiteral("|") + filter;
        QString p = paths.empty() ? QString() : paths.front();
        if (!paths.empty())
            paths.pop_front();
        return p;
    }
    void warn(const QString& title, const QString& text) override { asked << title + QStringLiteral("|") + text; }
    void inform(const QString& title, const QString& text) override { asked << title + QStringLiteral("|") + text; }
};

TEST(ProjectManager, RelativePathsResolveAndUnknownKeysSurvive)
{
    TempDir tmp;
    const QString proj = tmp.file("p/项目.aiproj");
    cq::test::write_text(
        proj,
        QStringLiteral(
            R"({"project_name": "测试", "files": {"scene": "data/场景.json", "script": "剧本.md"}, "custom": [1]})"));
    Json p = cq::load_project(proj);
    // Loading resolves the scene path against the project's own folder, while the script entry
    // stays exactly as written.
    EXPECT_EQ(cq::qs(p["files"]["scene"].get<std::string>()), QDir::cleanPath(tmp.file("p/data/场景.json")));
    EXPECT_EQ(p["files"]["script"], "剧本.md");
    cq::save_project(proj, p);
    const QString saved = cq::test::read_text(proj);
    EXPECT_TRUE(saved.contains(QStringLiteral("\"scene\": \"data/场景.json\"")));  // inside the folder: relative
    EXPECT_TRUE(saved.contains(QStringLiteral("\"custom\": [\n    1\n  ]")));
    // Saving shortens the path only in the file; the object in memory keeps the absolute path, so
    // it can be used and saved again.
    EXPECT_EQ(cq::qs(p["files"]["scene"].get<std::string>()), QDir::cleanPath(tmp.file("p/data/场景.json")));

    // Saved again unchanged, the file is left alone; a change is written.
    QFile file(proj);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the file's time back a day makes a rewrite visible: any write would set it to about
    // now. The file is closed before saving, and the times are compared in whole seconds because
    // file systems may round them.
    const QDateTime old = QDateTime::currentDateTime().addDays(-1);
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();
    cq::save_project(proj, p);
    EXPECT_EQ(QFileInfo(proj).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    // The counterpart of the check above: skipping the write must depend on the content, so one
    // changed value has to reach the disk.
    p["custom"] = Json::array({2});
    cq::save_project(proj, p);
    EXPECT_TRUE(cq::test::read_text(proj).contains(QStringLiteral("\"custom\": [\n    2\n  ]")));
}

TEST(ProjectManager, DataPathsInsideTheProjectFolderAreStoredRelative)
{
    TempDir tmp;
    const QString proj = tmp.file("p/项目.aiproj");
    Json p = Json::object();
    // Three paths lie inside the project folder p and two outside it. Of the inner ones only
    // storyboard and scene are shortened; the script entry is no data path and keeps its absolute
    // form.
    p["files"] = {{"storyboard", tmp.file("p/分镜.json").toStdString()},
                  {"scene", tmp.file("p/资料文件/场景资源.json").toStdString()},
                  {"character", tmp.file("其它/人物资源.json").toStdString()},
                  {"prop", tmp.file("p2/物品资源.json").toStdString()},
                  {"script", tmp.file("p/剧本.md").toStdString()}};
    const Json stored = cq::project_file_form(p, proj);
    EXPECT_EQ(stored["files"]["storyboard"], "分镜.json");
    EXPECT_EQ(stored["files"]["scene"], "资料文件/场景资源.json");
    EXPECT_EQ(stored["files"]["character"], tmp.file("其它/人物资源.json").toStdString());
    EXPECT_EQ(stored["files"]["prop"],
              tmp.file("p2/物品资源.json").toStdString());  // a sibling whose name begins alike
    // Compared with the input object, since the script must come through untouched although it
    // lies in the project folder.
    EXPECT_EQ(stored["files"]["script"], p["files"]["script"]);
    // Read back from a copy of the folder, the relative paths name the copy's files.
    cq::test::write_json_file(tmp.file("副本/项目.aiproj"), stored);
    // The stored "资料文件/场景资源.json" is joined to the folder the project was loaded from, so a moved
    // or copied project finds its own files without editing.
    EXPECT_EQ(cq::qs(cq::load_project(tmp.file("副本/项目.aiproj"))["files"]["scene"].get<std::string>()),
              tmp.file("副本/资料文件/场景资源.json"));
}

TEST(ProjectManager, FilesBesideAProjectWhosePathsPointElsewhereAreFound)
{
    TempDir tmp;
    // The copy holds a storyboard and a scene file but no character file, so a partial match can
    // be told from a full one.
    for (const char* f : {"原/分镜.json", "原/资料文件/场景资源.json", "原/人物资源.json", "副本/分镜.json",
                          "副本/资料文件/场景资源.json"})
        cq::test::write_text(tmp.file(QString::fromUtf8(f)), QStringLiteral("[]"));
    Json p = Json::object();
    p["files"] = {{"storyboard", tmp.file("原/分镜.json").toStdString()},
                  {"scene", tmp.file("原/资料文件/场景资源.json").toStdString()},
                  {"character", tmp.file("原/人物资源.json").toStdString()},  // none beside the copy
                  {"prop", "物品资源.json"}};
    // The project's paths still name the original folder while the project file is in the copy.
    // Only kinds with a counterpart there are returned: the storyboard directly beside the
    // project, the scene under the same subfolder. The prop entry has no such file and is left
    // out.
    const QMap<QString, QString> beside = cq::data_files_beside_project(p, tmp.file("副本/项目.aiproj"));
    EXPECT_EQ(beside, (QMap<QString, QString>{{"storyboard", tmp.file("副本/分镜.json")},
                                              {"scene", tmp.file("副本/资料文件/场景资源.json")}}));
    // When the paths already point into the project's own folder there is nothing to suggest, even
    // though the files exist there.
    EXPECT_TRUE(cq::data_files_beside_project(p, tmp.file("原/项目.aiproj")).isEmpty());  // its own folder
}

TEST(ProjectManager, LoadAddsFilesAndRejectsNonObjects)
{
    TempDir tmp;
    const QString proj = tmp.file("a.aiproj");
    cq::test::write_text(proj, QStringLiteral(R"({"project_name": "x"})"));
    // A project without a "files" entry gets an empty object, so callers can index it without
    // checking first.
    EXPECT_TRUE(cq::load_project(proj)["files"].is_object());
    cq::test::write_text(proj, QStringLiteral("[]"));
    EXPECT_THROW(cq::load_project(proj), cq::ValueError);
    EXPECT_THROW(cq::load_project(tmp.file("missing.aiproj")), cq::FileNotFoundError);
}

TEST(ProjectManager, EmptyTemplatesInKeyOrder)
{
    TempDir tmp;
    // Each template is compared as one line of text, not as a JSON value, because object equality
    // could hide a change in key order. An unknown type yields an empty object instead of an
    // error.
    const struct {
        const char* type;
        const char* line;
    } cases[] = {
        {"storyboard", R"({"shots": []})"},
        {"scene", R"({"project": "", "era": "", "global_rules": "", "scenes": []})"},
        {"character", R"({"characters": []})"},
        {"prop", R"({"project": "", "global_rules": "", "props": []})"},
        {"other", "{}"},
    };
    for (const auto& c : cases) {
        const QString path =
            cq::create_empty_json(QString::fromLatin1(c.type), tmp.file(QStringLiteral("new/%1.json").arg(c.type)));
        EXPECT_EQ(cq::dump_line_form(cq::JsonHandler::read_json(path)), c.line) << c.type;
    }
}

TEST(ProjectManager, Validation)
{
    TempDir tmp;
    // Writes raw bytes rather than text, so the byte order mark in bom.json reaches the disk as
    // given.
    auto file = [&](const char* name, const QByteArray& bytes) {
        const QString p = tmp.file(QString::fromUtf8(name));
        cq::test::write_bytes(p, bytes);
        return p;
    };
    // The upper-case suffix must be accepted, so the suffix check ignores case.
    const QString upper = file("分镜.JSON", "[]");
    const QString txt = file("a.txt", "[]");
    const QString dict_bad = file("bad.json", R"({"shots": {}})");
    const QString dict_ok = file("ok.json", R"({"shots": [], "a": 1})");
    // Behind the mark is a valid empty list, yet the row below expects a parse error.
    const QString bom = file("bom.json", "\xEF\xBB\xBF[]");
    const QString num = file("num.json", "3");

    // Some rows fix the order of the checks. "missing.txt" has the wrong suffix as well, but the
    // message is about the missing file, so existence is tested first. The same ok.json passes as
    // a storyboard and fails as a scene, because the list must sit under the key of its kind.
    const struct {
        const char* type;
        QString path;
        bool ok;
        QString message;  // prefix
    } cases[] = {
        {"storyboard", upper, true, QString()},
        {"storyboard", txt, false, QStringLiteral("请选择 JSON 文件")},
        {"storyboard", tmp.file("missing.txt"), false, QStringLiteral("文件不存在: ")},
        {"storyboard", QString(), false, QStringLiteral("未选择文件")},
        {"storyboard", dict_bad, false, QStringLiteral("分镜 JSON 应为列表或包含 'shots' 列表的字典")},
        {"storyboard", dict_ok, true, QString()},
        {"scene", dict_ok, false, QStringLiteral("场景资源 JSON 应为列表或包含 'scenes' 列表的字典")},
        {"character", num, false, QStringLiteral("人物资源 JSON 应为列表或包含 'characters' 列表的字典")},
        {"prop", num, false, QStringLiteral("物品资源 JSON 应为列表或包含 'props' 列表的字典")},
        {"other", num, false, QStringLiteral("未知类型")},
        {"storyboard", bom, false, QStringLiteral("JSON 解析失败: ")},
    };
    for (const auto& c : cases) {
        const auto [ok, message] = cq::validate_json_file(QString::fromLatin1(c.type), c.path);
        EXPECT_EQ(ok, c.ok) << c.type << " " << c.path.toStdString();
        // Success must come with an empty message; a failure is matched by its beginning only,
        // since a path or parser detail may follow.
        if (c.ok)
            EXPECT_TRUE(message.isEmpty());
        else
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
    }
}

TEST(ProjectManager, CompletionAsksInTableOrderAndCreatesTemplates)
{
    TempDir tmp;
    const QString proj = tmp.file("p.aiproj");
    Json p = Json::parse(R"({"project_name": "x"})");
    ScriptedPrompter prompter;
    // The replies follow the order in which the kinds are asked: storyboard, scene, character,
    // prop. None of these files exists yet, so each choice leads to a new template.
    prompter.paths = {tmp.file("分镜.json"), tmp.file("场景资源.json"), tmp.file("人物资源.json"),
                      tmp.file("物品资源.json")};
    ASSERT_TRUE(cq::ensure_project_files(p, proj, prompter));
    // Exactly four entries: one save dialog for each kind, with no warning or notice between them.
    ASSERT_EQ(prompter.asked.size(), 4);
    // The proposed path is the default name beside the project file.
    EXPECT_EQ(prompter.asked[0], QStringLiteral("补全 分镜JSON|%1|JSON文件 (*.json)").arg(tmp.file("分镜.json")));
    EXPECT_TRUE(prompter.asked[3].startsWith(QStringLiteral("补全 物品资源JSON|")));
    EXPECT_EQ(cq::qs(p["files"]["prop"].get<std::string>()), tmp.file("物品资源.json"));
    // Fixes the layout on disk as well: two-space indent, template key order and no newline at the
    // end.
    EXPECT_EQ(
        cq::test::read_text(tmp.file("场景资源.json")),
        QStringLiteral("{\n  \"project\": \"\",\n  \"era\": \"\",\n  \"global_rules\": \"\",\n  \"scenes\": []\n}"));
}

TEST(ProjectManager, CompletionCancelWrongShapeAndMissingFiles)
{
    TempDir tmp;
    const QString proj = tmp.file("p.aiproj");
    const QString wrong = tmp.file("wrong.json");
    cq::test::write_text(wrong, QStringLiteral("{\"x\": 1}"));

    {  // cancelled at the first dialog
        Json p = Json::parse(R"({"files": {}})");
        ScriptedPrompter prompter;
        // The script holds no path, so the first save dialog returns an empty one and the whole
        // completion fails.
        EXPECT_FALSE(cq::ensure_project_files(p, proj, prompter));
    }
    {  // an existing file of the wrong shape chosen in the dialog
        Json p = Json::parse(R"({"files": {}})");
        ScriptedPrompter prompter;
        prompter.paths = {wrong};
        EXPECT_FALSE(cq::ensure_project_files(p, proj, prompter));
        // The last entry is the warning that follows the save dialog; the wrong file is refused,
        // not overwritten.
        EXPECT_TRUE(prompter.asked.last().startsWith(QStringLiteral("格式错误|分镜 JSON 应为列表")));
    }
    {  // a stored invalid file: No aborts, Yes reopens the dialog
        Json p = Json::object();
        p["files"]["storyboard"] = wrong.toStdString();
        ScriptedPrompter prompter;
        prompter.answers = {false};
        EXPECT_FALSE(cq::ensure_project_files(p, proj, prompter));
        EXPECT_EQ(prompter.asked[0], QStringLiteral("文件格式错误|分镜JSON 格式不正确:\n%1\n"
                                                    "分镜 JSON 应为列表或包含 'shots' 列表的字典\n\n"
                                                    "是否重新选择或新建该文件？")
                                         .arg(QDir::toNativeSeparators(wrong)));
    }
    {  // the same, for a caller that opens the rest: No leaves the kind out, its path and file as they were
        const QString broken = tmp.file("人物资源.json");
        cq::test::write_text(broken, QStringLiteral("[{\"name\": }]"));
        Json p = Json::object();
        p["files"]["storyboard"] = wrong.toStdString();
        p["files"]["character"] = broken.toStdString();
        // Scene and prop name files that do not exist. Such paths raise no dialog, which leaves
        // just the two invalid files to be asked about.
        for (const char* k : {"scene", "prop"})
            p["files"][k] = tmp.file(QStringLiteral("gone_%1.json").arg(k)).toStdString();
        const Json before = p;
        ScriptedPrompter prompter;
        prompter.answers = {false, false};
        QMap<QString, QString> left_out;
        // Passing left_out changes what No means: instead of failing, the call goes on to the next
        // kind and records the reason under the refused one.
        EXPECT_TRUE(cq::ensure_project_files(p, proj, prompter, {}, &left_out));
        EXPECT_EQ(p, before);
        // QMap sorts its keys, so this order says nothing about the order of the questions; the
        // check on asked[1] below shows that storyboard came first.
        EXPECT_EQ(left_out.keys(), QStringList({"character", "storyboard"}));
        // In [{"name": }] the second brace is the 11th character, which is the column reported.
        EXPECT_EQ(
            left_out["character"],
            QStringLiteral("JSON 解析失败: JSON 格式错误：第 1 行第 11 列，此处的「}」不符合 JSON 语法，应为一个值"));
        ASSERT_EQ(prompter.asked.size(), 2);
        EXPECT_TRUE(prompter.asked[1].contains(QDir::toNativeSeparators(broken)));
        EXPECT_TRUE(prompter.asked[1].contains(QStringLiteral("选择「否」则不加载该文件")));
        EXPECT_EQ(cq::test::read_text(broken), QStringLiteral("[{\"name\": }]"));
    }
    {  // Yes, and the damaged file's own path chosen: it is kept aside, a fresh file takes its place
        const QString damaged = tmp.file("分镜.json");
        cq::test::write_text(damaged, QStringLiteral("{坏"));
        // An older kept file already has the name that the fixed clock below will produce, which
        // forces the new one to take the suffix "-2".
        cq::test::write_text(tmp.file("分镜.json.bad-20260304_090001"), QStringLiteral("older"));
        // The clock is fixed so that the time stamp in the new file name is known in advance.
        cq::set_clock_hooks({[] { return cq::Clock::time_point(std::chrono::seconds(1772614801)); }, {}});
        Json p = Json::object();
        p["files"]["storyboard"] = damaged.toStdString();
        for (const char* k : {"scene", "character", "prop"})
            p["files"][k] = tmp.file(QStringLiteral("gone_%1.json").arg(k)).toStdString();
        ScriptedPrompter prompter;
        prompter.answers = {true};
        prompter.paths = {damaged};
        const bool ok = cq::ensure_project_files(p, proj, prompter);
        // The real clock is put back before the first assertion, because a failing ASSERT leaves
        // the test at once and would keep the fixed time for later tests.
        cq::set_clock_hooks({});
        ASSERT_TRUE(ok);
        const QString aside = tmp.file("分镜.json.bad-20260304_090001-2");
        EXPECT_EQ(cq::test::read_text(aside), QStringLiteral("{坏"));
        EXPECT_EQ(cq::test::read_text(tmp.file("分镜.json.bad-20260304_090001")), QStringLiteral("older"));
        EXPECT_EQ(cq::test::read_text(damaged), QStringLiteral("{\n  \"shots\": []\n}"));
        // The transcript is the yes/no question, the save dialog and then the notice naming the
        // kept file.
        ASSERT_EQ(prompter.asked.size(), 3);
        EXPECT_EQ(prompter.asked[2], QStringLiteral("已保留损坏的文件|格式不正确的原文件已改名保存为:\n%1\n\n"
                                                    "已在原位置新建空的分镜JSON。")
                                         .arg(aside));
    }
    {  // paths naming files that are gone stay as they are, with no dialog
        Json p = Json::object();
        for (const char* k : {"storyboard", "scene", "character", "prop"})
            p["files"][k] = tmp.file(QStringLiteral("gone_%1.json").arg(k)).toStdString();
        ScriptedPrompter prompter;
        EXPECT_TRUE(cq::ensure_project_files(p, proj, prompter));
        EXPECT_TRUE(prompter.asked.isEmpty());
    }
}

}  // namespace
