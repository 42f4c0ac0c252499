// The spreadsheet commands of the main window (import, field import, sync)
// with the real converter, and applying an LLM rewrite through a stand-in
// rewrite dialog.
#include "document_window_fixture.h"
#include "scriptsplit/widgets/script_tools.h"
#include "support/xlsx_test_files.h"

#include <QPointer>

#include <functional>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::sample_shots;
using cq::test::settings_store_a;

// A rewrite dialog whose result the test sets before accepting it.
class FakeRewriteDialog : public cq::StoryboardLLMEditDialog {
public:
    // Both values are moved into the fake's own copies, so a test can later compare them with the
    // window's document and path even after the window has changed either.
    FakeRewriteDialog(Json shots, QString path, QWidget* parent)
        : StoryboardLLMEditDialog(parent), given_shots(std::move(shots)), storyboard_path(std::move(path))
    {}
    // The window asks for the rewritten shots through this virtual call. The fake answers with
    // whatever the test last put into result, so result must be set before accept().
    Json result_shots() const override { return result; }

    // The arguments the window passed when it asked for the dialog, kept for comparison only;
    // changing them has no effect on result_shots().
    Json given_shots;
    QString storyboard_path;
    // An empty array from the start, so a dialog accepted untouched stands for a rewrite that gave
    // no result.
    Json result = Json::array();
};

// Record shared by the fixture and FakeScriptTools. The service is moved into the window, where
// the test has no handle on it, so what it created is noted here.
struct RewriteDialogs {
    // A QPointer turns null by itself once the dialog is deleted, so tests can assert on it
    // instead of holding a dangling pointer.
    QPointer<FakeRewriteDialog> last;
    // Counts creations, not requests: a request that only raises the open dialog leaves it
    // unchanged.
    int created = 0;
};

// Script tools with a working rewrite dialog only. The other factories return nullptr, so a test
// built on this service must not use those dialogs.
class FakeScriptTools : public cq::ScriptToolsService {
public:
    // Shared ownership lets the record outlive whichever goes first, the window holding this
    // service or the fixture.
    explicit FakeScriptTools(std::shared_ptr<RewriteDialogs> dialogs) : dialogs_(std::move(dialogs)) {}
    cq::ScriptSplitDialog* create_script_split_dialog(const Json&, QWidget*) override { return nullptr; }
    cq::ResourceFillDialog* create_resource_fill_dialog(const Json&, QWidget*) override { return nullptr; }
    cq::ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json&, QWidget*) override { return nullptr; }
    cq::ResourceMergeDialog* create_resource_merge_dialog(std::vector<cq::MergeKindInput>, const QString&, QWidget*,
                                                          cq::MergeImageCallback) override
    {
        return nullptr;
    }
    cq::StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json& shots, const QString& path,
                                                                   QWidget* parent) override
    {
        // The dialog gets the window's chosen parent and the record keeps only a weak pointer, so
        // the fake never deletes it.
        auto* dialog = new FakeRewriteDialog(shots, path, parent);
        dialogs_->last = dialog;
        ++dialogs_->created;
        return dialog;
    }

private:
    std::shared_ptr<RewriteDialogs> dialogs_;
};

// Adds workbook and storyboard helpers to the window fixture. Tests queue file choices and answers
// in prompts(), run a command on the window, then read prompt_lines() for the boxes that were
// shown.
class SpreadsheetWindowTest : public DocumentWindowTest {
protected:
    // Like make_window(), but with FakeScriptTools in place of the default script tools. The log
    // is emptied at the end, so start-up lines do not count in the test.
    std::unique_ptr<cq::MainWindow> make_window_with_rewrite()
    {
        cq::test::FakeSetup setup;
        // With a non-blank key the start-up does not ask for one, which would add a prompt to the
        // log.
        setup.settings["mintway_api_key"] = "sk-test";
        cq::MainWindowServices services = fakes_.make(setup);
        // Has to happen before the services are moved into the window on the next line; afterwards
        // the test can no longer exchange them.
        services.script_tools = std::make_unique<FakeScriptTools>(dialogs_);
        auto w = std::make_unique<cq::MainWindow>(std::move(services));
        log().clear();
        return w;
    }

    // Writes a workbook from text cells, the first row being the header, and returns its path,
    // ready to be queued in prompts().files.
    QString sheet(const QString& name, const std::vector<std::vector<QString>>& rows)
    {
        const QString path = dir_.file(name);
        cq::test::write_text_workbook(path, rows);
        return path;
    }

    // A storyboard file of `n` sample shots, opened in the window.
    QString open_storyboard(cq::MainWindow& w, int n, const QString& name = QStringLiteral("分镜.json"))
    {
        const QString path = write_json(name, sample_shots(n));
        w.load_file(path);
        // Loading may leave lines of its own, so the log is emptied and prompt_lines() then holds
        // only what the tested command says.
        log().clear();
        return path;
    }

    // Call it only with a storyboard open, since data() is dereferenced unchecked. It returns a
    // reference into the live document: copy it to compare states before and after a command. A
    // file holding a bare array also appears under "shots" in memory.
    static const Json& shots_of(const cq::MainWindow& w) { return (*w.workspace().data(cq::KIND_STORYBOARD))["shots"]; }
    // Reads the store anew on each call and gives an empty string when nothing has been
    // remembered.
    static QString last_file() { return settings_store_a().value(QStringLiteral("last_file")).toString(); }

    // Created with the fixture, so it is already there when make_window_with_rewrite() hands it to
    // the service.
    std::shared_ptr<RewriteDialogs> dialogs_ = std::make_shared<RewriteDialogs>();
};

const QString EXCEL_FILTER = QStringLiteral("Excel 文件 (*.xlsx *.xls)");

// Follows a whole import through its four boxes: open, save, result, and the question whether to
// open the new file. A second run then answers No to that question.
TEST_F(SpreadsheetWindowTest, ImportWritesANewStoryboardAndOffersToOpenIt)
{
    auto w = make_window();
    // The first speech cell holds a speaker, two notes in brackets and the line in two languages
    // around a bar. The part after the bar must end up as en_speech, which is checked below.
    const QString spreadsheet = sheet(QStringLiteral("分镜表.xlsx"),
                                      {{"分镜号", "台词"}, {"1-1", "张三（对白|愤怒）: '站住' | 'Stop'"}, {"1-2", ""}});
    // Differs from the suggested name, which is the workbook's name with .json, so the checks on
    // target prove that the chosen path is used.
    const QString target = dir_.file(QStringLiteral("导出/分镜.json"));
    // Choices are handed out in the order the window asks: first the workbook to open, then the
    // file to save.
    prompts().files = {spreadsheet, target};
    prompts().answers = {true};
    w->import_excel_storyboard();

    const QStringList lines = prompt_lines();
    // An assertion, because the lines below index the list up to 3 and a shorter one would be read
    // out of range.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("prompt.open 选择分镜 Excel 文件 | ")));
    EXPECT_TRUE(lines[0].endsWith(EXCEL_FILTER));
    EXPECT_EQ(lines[1], QStringLiteral("prompt.save 保存为 JSON 文件 | %1 | JSON文件 (*.json)")
                            .arg(dir_.file(QStringLiteral("分镜表.json"))));
    EXPECT_EQ(lines[2], QStringLiteral("prompt.information 导入成功 | 成功转换 2 个分镜\n已保存至: %1").arg(target));
    EXPECT_EQ(lines[3], QStringLiteral("prompt.confirm 打开文件 | 是否立即打开生成的 JSON 文件？"));

    // The new file is a bare array, indented by four spaces, with the shot number as the first key
    // of a shot.
    EXPECT_TRUE(cq::test::read_text(target).startsWith(QStringLiteral("[\n    {\n        \"storyboard\": \"1-1\",")));
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), target);
    EXPECT_TRUE(w->workspace().is_list_format(QStringLiteral("storyboard")));  // later saves write a bare array again
    EXPECT_EQ(w->storyboard_page().list()->count(), 2);
    EXPECT_EQ(shots_of(*w)[0]["ve_speech_list"][0]["en_speech"], "Stop");
    // The workbook is remembered as the last file although the JSON made from it was opened
    // afterwards.
    EXPECT_EQ(last_file(), spreadsheet);

    // Answering No opens nothing; the spreadsheet is remembered all the same.
    settings_store_a().clear();
    const QString second = dir_.file(QStringLiteral("第二份.json"));
    // The same workbook goes to another file, so the open document can be told apart from the one
    // just written.
    prompts().files = {spreadsheet, second};
    prompts().answers = {false};
    w->import_excel_storyboard();
    EXPECT_TRUE(QFile::exists(second));
    // The first import's file is still the open document.
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), target);
    EXPECT_EQ(last_file(), spreadsheet);
}

// The save target is the file that is open with three shots. If the window kept those in memory,
// its next save would put them over the one imported shot.
TEST_F(SpreadsheetWindowTest, AnImportSavedOverTheOpenStoryboardIsNeverOverwrittenByIt)
{
    auto w = make_window();
    const QString storyboard = open_storyboard(*w, 3);
    const QString spreadsheet = sheet(QStringLiteral("分镜表.xlsx"), {{"分镜号", "台词"}, {"9-1", ""}});
    prompts().files = {spreadsheet, storyboard};
    prompts().answers = {false};  // not opened: the file is the open one all the same
    w->import_excel_storyboard();

    // Memory holds the single imported shot, not the three loaded before, despite the No.
    ASSERT_EQ(shots_of(*w).size(), 1u);
    EXPECT_EQ(shots_of(*w)[0]["storyboard"], "9-1");
    log().clear();
    // An explicit save right after the import. It must neither ask about a file changed on disk
    // nor write anything but the imported shot.
    w->workspace().commit(cq::KIND_STORYBOARD);
    EXPECT_FALSE(prompt_lines().join('\n').contains(QStringLiteral("文件已被修改")));
    EXPECT_EQ(read_json(storyboard)[0]["storyboard"], "9-1");
    EXPECT_EQ(read_json(storyboard).size(), 1u);
}

// The three bad workbooks fail while being read, before a target is asked for; the last case reads
// well and fails on writing.
TEST_F(SpreadsheetWindowTest, ImportFailuresAreShownAndNothingIsWritten)
{
    auto w = make_window();
    const QString broken = dir_.file(QStringLiteral("坏.xlsx"));
    cq::test::write_text(broken, QStringLiteral("不是表格"));
    const QString header_only = sheet(QStringLiteral("表头.xlsx"), {{"分镜号"}});
    const QString no_id = sheet(QStringLiteral("无编号.xlsx"), {{"台词"}, {"张三：走"}});
    // Each case pairs a workbook with the reason the box must give: not a ZIP package at all, a
    // header without data rows, and rows without a shot number column.
    const std::pair<QString, QString> cases[] = {
        {broken, QStringLiteral("无法打开 Excel 文件: 不是有效的 .xlsx 文件（不是 ZIP 压缩包）")},
        {header_only, QStringLiteral("Excel 表格至少需要包含表头和一行数据")},
        {no_id, QStringLiteral("缺少必要字段: storyboard")},
    };
    for (const auto& [spreadsheet, message] : cases) {
        log().clear();
        prompts().files = {spreadsheet};
        w->import_excel_storyboard();
        const QStringList lines = prompt_lines();
        // Two lines are the open prompt and the error box. A third would mean that a save target
        // was asked for in spite of the failure.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1], QStringLiteral("prompt.error 导入失败 | ") + message);
    }

    // A target that cannot be written: reported, nothing opened or remembered.
    const QString blocker = dir_.file(QStringLiteral("占位"));
    // A plain file stands where the target's folder would have to be, so creating the path below
    // it fails whatever rights the test runs with.
    cq::test::write_text(blocker, QStringLiteral("x"));
    log().clear();
    prompts().files = {sheet(QStringLiteral("好.xlsx"), {{"分镜号"}, {"1-1"}}), blocker + QStringLiteral("/分镜.json")};
    w->import_excel_storyboard();
    const QStringList lines = prompt_lines();
    // Open prompt, save prompt, error box: here the workbook was fine, so the target was asked
    // for.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("prompt.error 保存失败 | 写入 JSON 文件失败: ")))
        << lines[2].toStdString();
    EXPECT_TRUE(w->workspace().path(cq::KIND_STORYBOARD).isEmpty());
    // Covers all four failures, since none of them may leave a remembered file behind.
    EXPECT_TRUE(last_file().isEmpty());
}

// Goes through three states: nothing open, a workbook whose numbers match no shot, and one that
// matches both shots. Only the last may change the file.
TEST_F(SpreadsheetWindowTest, FieldImportFillsOnlyEmptyKeysAndReportsTheMapping)
{
    auto w = make_window();
    // Without a storyboard the command stops at the warning and never asks for a workbook.
    w->import_excel_new_fields();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.warning 提示 | 请先打开一个分镜 JSON 文件"}));

    Json shots = sample_shots(2);
    // The two shots differ on purpose: 无 is a value and must survive, while the single space below
    // counts as empty and gets filled.
    shots[0]["in_out"] = "无";
    shots[1]["in_out"] = " ";
    const QString storyboard = write_json(QStringLiteral("分镜.json"), shots);
    w->load_file(storyboard);

    // Ids that match no open shot: nothing to fill, nothing saved.
    log().clear();
    // The exact text is kept, so even a rewrite with equal content but other formatting would show
    // up.
    const QString before = cq::test::read_text(storyboard);
    prompts().files = {sheet(QStringLiteral("他人.xlsx"), {{"分镜号", "内外"}, {"9-9", "外"}})};
    w->import_excel_new_fields();
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("prompt.information 导入完成 | 没有需要补充的字段"));
    EXPECT_EQ(cq::test::read_text(storyboard), before);
    // Still the storyboard remembered when it was loaded; an import that fills nothing does not
    // take its place.
    EXPECT_EQ(last_file(), storyboard);

    log().clear();
    // The headers are not the key names, so the import has to map them. The second row leaves
    // weather and prompt blank, and the first offers a prompt for a shot that already has one.
    const QString spreadsheet = sheet(
        QStringLiteral("补充.xlsx"),
        {{"镜号", "室内室外", "天气", "首帧图片提示词"}, {"1-01", "外", "雨", "新提示词"}, {"1-02", "内", "", ""}});
    prompts().files = {spreadsheet};
    w->import_excel_new_fields();
    const QStringList lines = prompt_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("prompt.open 选择要导入字段的分镜 Excel 文件 | ")));
    // Only keys the open shots lack; sound_list comes from no single column.
    EXPECT_EQ(lines[1],
              QStringLiteral("prompt.information 导入成功 | 已更新 2 个分镜，补充 4 个字段\n\n导入字段映射：\n"
                             "  室内室外  →  in_out\n"
                             "  sound_list  →  sound_list\n"
                             "  天气  →  weather"));
    const Json saved = read_json(storyboard);
    // The sheet says 外 for this shot, but the value already there wins.
    EXPECT_EQ(saved[0]["in_out"], "无");
    EXPECT_EQ(saved[0]["weather"], "雨");
    // The sheet's 新提示词 is ignored for the same reason, and its column is therefore absent from the
    // reported mapping.
    EXPECT_EQ(saved[0]["img_prompt"], "提示词1");
    EXPECT_EQ(saved[1]["in_out"], "内");
    EXPECT_EQ(saved[1]["sound_list"].size(), 3u);
    // Memory and file must agree, or the next save would undo the import.
    EXPECT_EQ(shots_of(*w), saved);
    EXPECT_EQ(last_file(), spreadsheet);
}

// A sync replaces the shot list with the workbook's rows and then moves generated media over from
// the old shots that the new ones continue.
TEST_F(SpreadsheetWindowTest, SyncReplacesTheShotsAndKeepsTheirGeneratedMedia)
{
    auto w = make_window();
    w->sync_storyboard_from_excel();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.warning 提示 | 请先打开一个分镜 JSON 文件"}));

    Json shots = sample_shots(2);
    // Only the second shot gets audio paths and a final prompt, so the checks can tell whose
    // results ended up where.
    shots[1]["speech_audio_path"] = "/p/台词音频/旁白.mp3";
    shots[1]["ve_speech_list"][0]["ch_speech_audio_path"] = "/p/台词音频/林晚秋.mp3";
    shots[1]["final_img_prompt"] = "旧的最终提示词";
    const QString storyboard = write_json(QStringLiteral("分镜.json"), shots);
    w->load_file(storyboard);
    log().clear();

    // The prompts of the two old shots have changed places: row 1-01 now carries the text of old
    // shot 1-02 and the other way round. Matching by number would swap their pictures.
    const QString spreadsheet = sheet(QStringLiteral("修改后.xlsx"), {{"分镜号", "首帧图片提示词", "台词"},
                                                                      {"1-01", "提示词2，改过", "林晚秋：你来了。"},
                                                                      {"1-02", "提示词1，改过", "林晚秋：你来了。"},
                                                                      {"1-03", "新增", ""}});
    prompts().files = {spreadsheet};
    w->sync_storyboard_from_excel();
    const QStringList lines = prompt_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0],
              QStringLiteral("prompt.open 选择修改后的分镜 Excel 文件 | %1 | %2").arg(dir_.path(), EXCEL_FILTER));
    EXPECT_EQ(lines[1], QStringLiteral("prompt.information 同步完成 | 成功转换 3 个分镜\n已同步回系统并保存到:\n%1\n\n"
                                       "已生成的图片/视频/音频路径已随各自的分镜保留。")
                            .arg(storyboard));

    const Json saved = read_json(storyboard);
    ASSERT_EQ(saved.size(), 3u);
    // The rows were sorted and numbered anew: each shot keeps its own media,
    // found by what it says, not by its number.
    EXPECT_EQ(saved[0]["img_prompt"], "提示词2，改过");
    // The file name shows the crossing: new shot 1-01 holds the picture made for old shot 1-02.
    EXPECT_EQ(saved[0]["img_file_path"], "/p/首帧图片/1-02.jpg");
    EXPECT_EQ(saved[0]["speech_audio_path"], "/p/台词音频/旁白.mp3");
    EXPECT_EQ(saved[0]["ve_speech_list"][0]["ch_speech_audio_path"], "/p/台词音频/林晚秋.mp3");
    // The media paths came along, but the old final prompt did not.
    EXPECT_FALSE(saved[0].contains("final_img_prompt"));
    EXPECT_EQ(saved[1]["img_file_path"], "/p/首帧图片/1-01.jpg");
    EXPECT_FALSE(saved[2].contains("img_file_path"));  // a new shot has nothing to keep
    EXPECT_EQ(shots_of(*w), saved);
    // The list starts again at the top, because the rows no longer stand for the earlier shots.
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 0);
    EXPECT_EQ(last_file(), spreadsheet);

    // One undo step brings the old shots back.
    w->undo();
    // Compared with the local copy made before loading, so the dropped final prompt and the audio
    // paths must be back too.
    EXPECT_EQ(shots_of(*w), shots);
}

// Two failures of a sync: one when the result is written, after the shots were replaced in memory,
// and one when the workbook cannot be read at all.
TEST_F(SpreadsheetWindowTest, ASyncWhoseSaveFailsClaimsNoSuccess)
{
    auto w = make_window();
    const QString storyboard = open_storyboard(*w, 2);
    // The file's place is taken by a folder: the save cannot replace it.
    ASSERT_TRUE(QFile::remove(storyboard));
    // A folder with the storyboard's name blocks the write independently of file rights.
    ASSERT_TRUE(QDir().mkpath(storyboard));
    prompts().files = {sheet(QStringLiteral("修改后.xlsx"), {{"分镜号"}, {"1-01"}})};
    w->sync_storyboard_from_excel();
    const QStringList lines = prompt_lines();
    // The open prompt and the error, with no success box before or after it.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("prompt.error 错误 | 保存文件失败: "))) << lines[1].toStdString();
    EXPECT_EQ(shots_of(*w).size(), 1u);  // the synced shots stay in memory for the next save
    // The workbook is not remembered, because the sync did not finish.
    EXPECT_EQ(last_file(), storyboard);

    log().clear();
    prompts().files = {dir_.file(QStringLiteral("坏.xlsx"))};
    // Written through the queued path itself, so the prompt and the broken file cannot name
    // different places.
    cq::test::write_text(prompts().files.front(), QStringLiteral("x"));
    w->sync_storyboard_from_excel();
    EXPECT_EQ(prompt_lines().last(),
              QStringLiteral("prompt.error 同步失败 | 无法打开 Excel 文件: 不是有效的 .xlsx 文件（不是 ZIP 压缩包）"));
}

// Covers the rewrite from refusal to merge: no storyboard, an empty one, a dialog accepted without
// a result, and one accepted with changes.
TEST_F(SpreadsheetWindowTest, AnLlmRewriteIsAppliedToItsStoryboardKeepingMedia)
{
    auto w = make_window_with_rewrite();
    w->open_storyboard_llm_dialog();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.warning 提示 | 请先打开一个分镜 JSON 文件"}));
    log().clear();
    // A storyboard that is open but has no shots gets a different warning from none being open.
    const QString empty = write_json(QStringLiteral("空.json"), Json::array());
    w->load_file(empty);
    log().clear();
    w->open_storyboard_llm_dialog();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.warning 提示 | 当前没有分镜数据"}));
    // Both refusals came before the factory was called.
    EXPECT_EQ(dialogs_->created, 0);

    const QString storyboard = open_storyboard(*w, 2);
    w->open_storyboard_llm_dialog();
    ASSERT_TRUE(dialogs_->last);
    // A plain pointer, good only until this dialog is deleted; it is set again once the second
    // dialog exists.
    FakeRewriteDialog* dialog = dialogs_->last;
    EXPECT_EQ(dialog->given_shots, shots_of(*w));
    EXPECT_EQ(dialog->storyboard_path, storyboard);
    w->open_storyboard_llm_dialog();  // raises the open dialog
    EXPECT_EQ(dialogs_->created, 1);

    // Accepted without a result: nothing happens.
    const QString before = cq::test::read_text(storyboard);
    dialog->accept();
    // No event loop runs here, so deletions asked for with deleteLater() wait until they are sent
    // by hand. Once the first dialog is gone, the next request has to create another.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(cq::test::read_text(storyboard), before);

    w->open_storyboard_llm_dialog();
    // Stops the test if no second dialog came, because dialogs_->last would then not be the one
    // meant below.
    ASSERT_EQ(dialogs_->created, 2);
    dialog = dialogs_->last;
    // A video finished while the dialog was open: it is kept too.
    ASSERT_TRUE(w->workspace().apply_generation_result(cq::KIND_STORYBOARD,
                                                       {storyboard, 1, -1, QStringLiteral("video_file_path")},
                                                       QStringLiteral("/p/视频片段/1-02.mp4")));
    // The result leaves the media out for the first shot and gives an empty picture path for the
    // second. Both must count as not given, so that the old paths are kept.
    dialog->result = Json::parse(R"([{"storyboard": "1-01", "img_prompt": "提示词1，重写"},
                                     {"storyboard": "1-02", "img_prompt": "提示词2，重写", "img_file_path": ""},
                                     {"storyboard": "1-03", "img_prompt": "新增"}])");
    dialog->accept();
    const Json saved = read_json(storyboard);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0]["img_prompt"], "提示词1，重写");
    EXPECT_EQ(saved[0]["img_file_path"], "/p/首帧图片/1-01.jpg");
    EXPECT_EQ(saved[1]["img_file_path"], "/p/首帧图片/1-02.jpg");
    // This path is not in the shots handed to the dialog, so the merge has to read the document as
    // it is at accept time.
    EXPECT_EQ(saved[1]["video_file_path"], "/p/视频片段/1-02.mp4");
    EXPECT_EQ(shots_of(*w), saved);
    EXPECT_EQ(w->storyboard_page().list()->count(), 3);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("大模型修改分镜完成：3 个分镜已保存"));
}

// Shots holding pictures, every prompt rewritten past recognition and one
// inserted at the top: nothing tells which continues which, so no picture
// is handed to a shot by its place, and the end box says how many shots'
// results stayed behind (their files are not touched).
TEST_F(SpreadsheetWindowTest, ResultsThatCannotBeCarriedAreNamedInTheEndBox)
{
    // Ten short texts unlike the sample prompts and unlike each other, so that no old shot can be
    // recognised in a new one.
    static const char* const dawn[] = {"黎明", "正午", "黄昏", "深夜", "破晓", "午后", "薄暮", "子时", "清晨", "傍晚"};
    const QString left = QStringLiteral(
        "有 10 个分镜无法确定对应修改后的哪个分镜，其已生成的图片/视频/音频未随之保留；这些文件仍在项目文件夹中。");
    // One way to replace the shots. Both ways share the checks below, so rewrite and sync cannot
    // drift apart in what they carry or report.
    struct Road {
        const char* what;
        std::function<QString(cq::MainWindow&)> run;  // the last box it showed
    };
    // The lambdas capture the fixture and the local array by reference and are used only inside
    // this test.
    const Road roads[] = {
        {"大模型修改分镜",
         [&](cq::MainWindow& w) {
             w.open_storyboard_llm_dialog();
             // One inserted shot and ten rewritten ones make eleven: the loop numbers them from i
             // + 2, so i = 0 gives 1-2 and i = 9 gives 1-11.
             Json result = Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "字幕：三年后"}}});
             for (int i = 0; i < 10; ++i)
                 result.push_back(Json{{"storyboard", "1-" + std::to_string(i + 2)}, {"img_prompt", dawn[i]}});
             dialogs_->last->result = result;
             dialogs_->last->accept();
             // value() gives an empty string for an index out of range, so a missing box fails the
             // checks instead of crashing the test.
             return prompt_lines().value(prompt_lines().size() - 1);
         }},
        {"从 Excel 同步分镜",
         [&](cq::MainWindow& w) {
             // The same eleven shots as in the rewrite, this time as workbook rows under a header.
             std::vector<std::vector<QString>> rows{{"分镜号", "首帧图片提示词"}, {"1-01", "字幕：三年后"}};
             for (int i = 0; i < 10; ++i)
                 rows.push_back({QStringLiteral("1-%1").arg(i + 2), QString::fromUtf8(dawn[i])});
             prompts().files = {sheet(QStringLiteral("修改后.xlsx"), rows)};
             w.sync_storyboard_from_excel();
             return prompt_lines().value(prompt_lines().size() - 1);
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        // A new window and a freshly written storyboard for each way, so the second does not start
        // from the shots the first one saved.
        auto w = make_window_with_rewrite();
        const QString storyboard = open_storyboard(*w, 10);
        const QString box = road.run(*w);
        EXPECT_TRUE(box.startsWith(QStringLiteral("prompt.information "))) << box.toStdString();
        EXPECT_TRUE(box.endsWith(left)) << box.toStdString();
        const Json saved = read_json(storyboard);
        ASSERT_EQ(saved.size(), 11u);
        // Ten pictures existed before. A shot without the key and one with an empty path both
        // count as having none.
        for (const Json& shot : saved)
            EXPECT_TRUE(!shot.contains("img_file_path") || shot["img_file_path"] == "") << shot.dump();
        log().clear();
    }

    // A sync that carries some shots' results and not others says both, and
    // nothing that contradicts either.
    {
        auto w = make_window();
        const QString storyboard = open_storyboard(*w, 3);
        // Rows 1 and 3 still resemble old prompts and row 2 does not, so the box must speak of 2
        // shots kept and 1 left behind, together the 3 old ones.
        prompts().files = {sheet(QStringLiteral("修改后.xlsx"), {{"分镜号", "首帧图片提示词", "台词"},
                                                                 {"1-01", "提示词1，改过", "林晚秋：你来了。"},
                                                                 {"1-02", "黎明", ""},
                                                                 {"1-03", "提示词3，改过", "林晚秋：你来了。"}})};
        w->sync_storyboard_from_excel();
        EXPECT_EQ(prompt_lines().value(prompt_lines().size() - 1),
                  QStringLiteral("prompt.information 同步完成 | 成功转换 3 个分镜\n已同步回系统并保存到:\n%1\n\n"
                                 "有 2 个分镜已生成的图片/视频/音频路径已随各自的分镜保留；"
                                 "有 1 个分镜无法确定对应修改后的哪个分镜，其已生成的图片/视频/音频未随之保留；"
                                 "这些文件仍在项目文件夹中。")
                      .arg(storyboard));
        log().clear();
    }

    // A rewrite that keeps every shot says nothing more.
    auto w = make_window_with_rewrite();
    open_storyboard(*w, 2);
    w->open_storyboard_llm_dialog();
    // Both prompts remain recognisable and no shot is dropped, so there is nothing to report and
    // no box may appear.
    dialogs_->last->result = Json::parse(R"([{"storyboard": "1-01", "img_prompt": "提示词1，重写"},
                                             {"storyboard": "1-02", "img_prompt": "提示词2，重写"}])");
    dialogs_->last->accept();
    EXPECT_EQ(prompt_lines(), QStringList());
}

// The dialog belongs to the storyboard it was opened for. Applying its result to whichever
// document is open at accept time would replace another file's shots.
TEST_F(SpreadsheetWindowTest, AnLlmRewriteOfAnotherStoryboardIsRefused)
{
    auto w = make_window_with_rewrite();
    const QString first = open_storyboard(*w, 2);
    w->open_storyboard_llm_dialog();
    ASSERT_TRUE(dialogs_->last);
    // A weak pointer of its own, because another storyboard is opened in the window before the
    // dialog is used again.
    QPointer<FakeRewriteDialog> dialog = dialogs_->last;
    dialog->result = Json::parse(R"([{"storyboard": "1-01", "img_prompt": "重写"}])");

    // Three shots instead of two, so the count below shows which document the window holds.
    const QString second = open_storyboard(*w, 3, QStringLiteral("另一个.json"));
    const QString before = cq::test::read_text(second);
    dialog->accept();
    // The warning names the file the rewrite was made for, not the one now open.
    EXPECT_EQ(prompt_lines(), QStringList({QStringLiteral("prompt.warning 提示 | 大模型修改的是分镜文件:\n%1\n\n"
                                                          "该文件已不是当前打开的分镜，修改未应用。")
                                               .arg(first)}));
    EXPECT_EQ(shots_of(*w).size(), 3u);
    EXPECT_EQ(cq::test::read_text(second), before);
    // Neither file was written: the second is compared by its text and the first with the samples
    // it was made from.
    EXPECT_EQ(read_json(first), sample_shots(2));
}

// The plain window gets no rewrite dialog, so the request must end in a status line.
TEST_F(SpreadsheetWindowTest, WithoutTheRewriteToolTheWindowSaysSo)
{
    auto w = make_window();
    open_storyboard(*w, 1);
    w->open_storyboard_llm_dialog();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("大模型修改分镜：该功能尚未提供"));
}

}  // namespace
