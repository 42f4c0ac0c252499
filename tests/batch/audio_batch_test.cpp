// "批量生成台词音频" as the window runs it, against the stand-in gateway: the
// checks, the languages dialog, paths written into the lines they were made
// for, the commit, the "audio" report and the end box; one run at a time, a
// cancel that ends with its report and box, a held-lines file that cannot be
// read, and a line whose answer never came that is sent again only on the
// user's word.
#include "batch/widgets/audio_batch.h"
#include "data/dialog_threads.h"
#include "generation/held_speech.h"

#include "support/account_test_support.h"
#include "support/fake_view_host.h"
#include "support/layout_check.h"
#include "support/qstring_print.h"
#include "workspace/documents.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace cq::test {
namespace {

const std::string CH_ROUTE = "/v1/cap/speech/v1/t2a_v2";

// What each shot holds after a run: "{narration file} | {line file} …".
QStringList audio_paths(const Json& shots)
{
    QStringList out;
    for (const Json& s : shots) {
        QStringList lines;
        for (const Json& l : json_array(s, "ve_speech_list"))
            lines << QFileInfo(json_str(l, "ch_speech_audio_path")).fileName();
        out << QStringLiteral("%1 | %2").arg(QFileInfo(json_str(s, "speech_audio_path")).fileName(),
                                             lines.join(QLatin1Char(' ')));
    }
    return out;
}

class AudioBatchRun : public AccountSimTest {
protected:
    void SetUp() override
    {
        AccountSimTest::SetUp();
        storyboard = dir.file(u("分镜.json"));
        document = std::make_shared<Json>(Json{{"shots", Json::parse(R"([
            {"storyboard": "1-05", "speech": "夜深了", "speech_en": "It is late",
             "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧", "en_speech": "Let's go"}]},
            {"storyboard": "2-05", "speech_audio_path": "/已有/旁白.mp3", "speech": "天亮了",
             "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧"}]}])")}});
        write_json_file(storyboard, (*document)["shots"]);
        host.space.set_document(KIND_STORYBOARD, OpenDocument{storyboard, document, true});
        const QString characters = dir.file(u("人物资源.json"));
        const Json people = Json::parse(R"([{"name": "李四", "voice_label_ch": "lisi", "voice_label_en": "lisi-en"}])");
        write_json_file(characters, people);
        host.space.set_document(KIND_CHARACTER,
                                OpenDocument{characters, std::make_shared<Json>(Json{{"characters", people}}), true});
        host.space.set_project(
            dir.file(u("项目.aiproj")),
            std::make_shared<Json>(Json{
                {"project_name", "测试"}, {"narration_voice_ch", "narrator"}, {"narration_voice_en", "narrator-en"}}));
        setup.on_report = [this](const std::optional<QString>& path) {
            ++ends;
            report = path;
        };
    }
    void TearDown() override
    {
        cancel_audio_batches();
        wait_for_background_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AccountSimTest::TearDown();
    }

    BatchAudioOptionsDialog* options() { return host.dialogs.current_dialog<BatchAudioOptionsDialog>(); }
    static QProgressDialog* progress_window()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible())
                return p;
        }
        return nullptr;
    }
    // The options dialog opened and accepted with these boxes.
    void start(bool ch = true, bool en = true)
    {
        start_audio_batch(host, setup);
        ASSERT_TRUE(options());
        options()->ch_box->setChecked(ch);
        options()->en_box->setChecked(en);
        options()->buttons->button(QDialogButtonBox::Ok)->click();
    }
    void wait_for_end(int count = 1)
    {
        ASSERT_TRUE(wait_until([&] { return ends >= count; }, 30000))
            << host.fake_prompts.lines().join(u("\n")).toStdString();
    }
    Json& shot(int i) { return (*document)["shots"][i]; }

    FakeViewHost host;
    std::shared_ptr<Json> document;
    QString storyboard;
    AudioBatchSetup setup;
    int ends = 0;
    std::optional<QString> report;
};

TEST_F(AudioBatchRun, ARunFillsEveryLineCommitsReportsAndCounts)
{
    start_audio_batch(host, setup);
    BatchAudioOptionsDialog* dialog = options();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u("批量生成台词音频"));
    EXPECT_EQ(dialog->get_languages(), (QStringList{u("ch"), u("en")}));
    dialog->ch_box->setChecked(false);
    EXPECT_EQ(dialog->get_languages(), QStringList{u("en")});
    dialog->ch_box->setChecked(true);
    dialog->buttons->button(QDialogButtonBox::Ok)->click();
    QProgressDialog* window = progress_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), u("批量生成台词音频"));
    wait_for_end();

    // 1-05: narration and line in both languages; 2-05: its line (the narration has audio).
    const QString folder = QFileInfo(storyboard).absolutePath() + u("/台词音频/");
    EXPECT_EQ(json_str(shot(0), "speech_audio_path"), folder + u("ch_05_旁白_夜深了.mp3"));
    EXPECT_EQ(json_str(shot(0), "speech_en_audio_path"), folder + u("en_05_旁白_It is late.mp3"));
    EXPECT_EQ(json_str(shot(0)["ve_speech_list"][0], "ch_speech_audio_path"), folder + u("ch_05_李四_走吧.mp3"));
    EXPECT_EQ(json_str(shot(0)["ve_speech_list"][0], "en_speech_audio_path"), folder + u("en_05_李四_Let's go.mp3"));
    EXPECT_EQ(json_str(shot(1)["ve_speech_list"][0], "ch_speech_audio_path"), folder + u("ch_05_李四_走吧_2.mp3"));
    EXPECT_EQ(json_str(shot(1), "speech_audio_path"), u("/已有/旁白.mp3"));
    EXPECT_EQ(sim.requests_to("POST", CH_ROUTE).size(), 3u);
    EXPECT_TRUE(host.calls.contains(u("commit storyboard")));
    // Committed to the file, written on the workspace's writer thread.
    EXPECT_TRUE(wait_until([&] { return read_json_file(storyboard) == (*document)["shots"]; }));

    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(folder + u("batch_reports/batch_report_"))) << report->toStdString();
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["batch_type"], "audio");
    EXPECT_EQ(written["title"], "批量生成台词音频");
    EXPECT_EQ(written["summary"], Json::parse(R"({"total": 5, "success": 5, "failed": 0, "skipped": 0})"));
    EXPECT_EQ(written["items"][0]["name"], "05_旁白_中文");
    EXPECT_EQ(host.fake_prompts.lines(),
              QStringList{u("information 批量生成完成 | 成功：5\n跳过：0\n失败：0\n已保存到 JSON。")});
    EXPECT_FALSE(progress_window());

    // Nothing is left to make now.
    host.fake_prompts.shown.clear();
    run_audio_batch(host, {u("ch"), u("en")}, setup);
    EXPECT_EQ(host.fake_prompts.lines(),
              QStringList{u("information 提示 | 没有需要生成的台词音频（台词为空或已存在）")});
}

TEST_F(AudioBatchRun, WhatIsMissingIsToldBeforeAnything)
{
    run_audio_batch(host, {}, setup);
    EXPECT_EQ(host.fake_prompts.lines().last(), u("information 提示 | 未选择任何语言"));

    host.space.clear_project();
    start_audio_batch(host, setup);
    EXPECT_EQ(host.fake_prompts.lines().last(), u("warning 提示 | 当前没有打开的项目"));
    host.space.clear_document(KIND_STORYBOARD);
    start_audio_batch(host, setup);
    EXPECT_EQ(host.fake_prompts.lines().last(), u("warning 提示 | 请先打开分镜 JSON 文件"));
    EXPECT_FALSE(options());
    EXPECT_TRUE(sim.requests_to("POST", CH_ROUTE).empty());
}

// 取消 while the second of three lines is out ends the run as the picture
// batches' cancel does: that line is still made, written and counted; the
// third is named as not started, in the report and in the box.
TEST_F(AudioBatchRun, OneRunAtATimeAndACancelEndsWithItsReportAndBox)
{
    const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
    std::atomic_int requests{0};
    sim.on("POST", CH_ROUTE, [&, sound](const sim::Request&) {
        if (++requests == 2)
            QMetaObject::invokeMethod(
                &host.parent_widget,
                [] {
                    QProgressDialog* window = progress_window();
                    ASSERT_TRUE(window);
                    for (QPushButton* button : window->findChildren<QPushButton*>()) {
                        if (button->text() == u("取消"))
                            button->click();
                    }
                },
                Qt::BlockingQueuedConnection);
        return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}})
            .delayed(std::chrono::milliseconds(200));
    });
    start(true, false);
    ASSERT_TRUE(audio_batch_running());
    run_audio_batch(host, {u("ch")}, setup);
    EXPECT_EQ(host.fake_prompts.lines().last(),
              u("information 提示 | 已有批量生成台词音频任务正在进行，请等待其完成后再试"));

    wait_for_end();
    EXPECT_EQ(sim.requests_to("POST", CH_ROUTE).size(), 2u);
    EXPECT_EQ(audio_paths(*host.space.records(KIND_STORYBOARD)),
              (QStringList{u("ch_05_旁白_夜深了.mp3 | ch_05_李四_走吧.mp3"), u("旁白.mp3 | ")}));
    EXPECT_EQ(read_json_file(storyboard), (*document)["shots"]);
    EXPECT_EQ(host.fake_prompts.lines().last(),
              u("information 批量生成完成 | 批量生成已取消。\n成功：2\n跳过：0\n失败：0\n已保存到 JSON。\n"
                "1 项因取消未开始生成。"));
    ASSERT_TRUE(report);
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["summary"], Json::parse(R"({"total": 3, "success": 2, "failed": 0, "skipped": 1})"));
    EXPECT_EQ(written["items"][2]["name"], "05_李四_中文");
    EXPECT_EQ(written["items"][2]["status"], "skipped");
    EXPECT_EQ(written["items"][2]["message"], "已取消，未开始生成");
    EXPECT_FALSE(progress_window());
}

// A held-lines file that cannot be read holds nothing: it is set aside (kept
// beside it), the run names it once, asks nothing about lines never sent,
// and sends every line.
TEST_F(AudioBatchRun, AnUnreadableHeldLinesFileIsSetAsideAndNamed)
{
    write_bytes(held_speech::held_file_path(), "{不是列表");
    start(true, false);
    wait_for_end();
    ASSERT_EQ(host.fake_prompts.shown.size(), 2u);
    const FakePrompts::Shown& notice = host.fake_prompts.shown[0];
    EXPECT_EQ(notice.kind, u("information"));
    EXPECT_EQ(notice.title, u("台词提交记录已重置"));
    EXPECT_TRUE(notice.text.contains(held_speech::held_file_path())) << notice.text.toStdString();
    EXPECT_TRUE(notice.text.contains(held_speech::held_file_path() + u(".bad-"))) << notice.text.toStdString();
    EXPECT_EQ(host.fake_prompts.shown[1].text, u("成功：3\n跳过：0\n失败：0\n已保存到 JSON。"));
    EXPECT_EQ(sim.requests_to("POST", CH_ROUTE).size(), 3u);
    const QStringList aside =
        QFileInfo(held_speech::held_file_path()).dir().entryList({held_speech::HELD_SPEECH_FILE_NAME + u(".bad-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_bytes(QFileInfo(held_speech::held_file_path()).dir().filePath(aside.front())),
              QByteArray("{不是列表"));
}

TEST_F(AudioBatchRun, ALineWhoseAnswerNeverCameIsSentAgainOnlyOnTheUsersWord)
{
    sim.enqueue("POST", CH_ROUTE, sim::Reply::closed());
    start(true, false);
    wait_for_end();
    EXPECT_EQ(json_str(shot(0), "speech_audio_path"), QString());
    // Not known to have failed: counted apart.
    EXPECT_TRUE(
        host.fake_prompts.lines().last().endsWith(u("成功：2\n跳过：0\n失败：0\n未确认：1\n已保存到 JSON。\n\n"
                                                    "1 项请求已发出但未收到答复，可能已生成并扣费，未重新发送。")))
        << host.fake_prompts.lines().last().toStdString();
    ASSERT_EQ(sim.requests_to("POST", CH_ROUTE).size(), 3u);

    // The next run asks; "No" keeps the line out and counts it as skipped.
    host.fake_prompts.shown.clear();
    host.fake_prompts.answers = {false};
    start(true, false);
    wait_for_end(2);
    ASSERT_EQ(host.fake_prompts.shown.size(), 2u);
    EXPECT_EQ(
        host.fake_prompts.shown[0].line(),
        u("ask 结果未确认 | 以下 1 条台词上次合成时请求已发出但未收到答复，网关可能已生成并扣费：\n05_旁白_中文\n\n"
          "是否重新生成这些台词？选择「否」将跳过它们。"));
    // Nothing was made: nothing said to be saved.
    EXPECT_EQ(host.fake_prompts.shown[1].text, u("成功：0\n跳过：1\n失败：0"));
    EXPECT_EQ(sim.requests_to("POST", CH_ROUTE).size(), 3u);
    ASSERT_TRUE(report);
    EXPECT_EQ(read_json_file(*report)["items"][0]["status"], "skipped");

    // "Yes" sends it.
    host.fake_prompts.answers = {true};
    start(true, false);
    wait_for_end(3);
    EXPECT_EQ(sim.requests_to("POST", CH_ROUTE).size(), 4u);
    EXPECT_FALSE(json_str(shot(0), "speech_audio_path").isEmpty());
}

TEST_F(AudioBatchRun, APathGoesOnlyIntoTheLineThatWasSpoken)
{
    const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
    sim.on("POST", CH_ROUTE, [this, sound](const sim::Request&) {
        // The user edits the narration while it is being spoken.
        QMetaObject::invokeMethod(
            &host.parent_widget, [this] { shot(0)["speech"] = "改过的旁白"; }, Qt::BlockingQueuedConnection);
        return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}});
    });
    start(true, false);
    wait_for_end();
    EXPECT_EQ(json_str(shot(0), "speech_audio_path"), QString());
    EXPECT_FALSE(json_str(shot(0)["ve_speech_list"][0], "ch_speech_audio_path").isEmpty());
    EXPECT_EQ(host.fake_prompts.lines().last(),
              u("information 批量生成完成 | 成功：2\n跳过：0\n失败：1\n已保存到 JSON。\n"
                "1 条音频已生成，但分镜已关闭或台词已改动，路径未写入 JSON。"));
}

// Shots inserted, moved or deleted while the lines are spoken: each path
// goes to the line it was made for wherever its shot went, never to a shot
// that took its place, even one that says the same words; a line whose shot
// is gone is named, its file kept, and counted as not written.
TEST_F(AudioBatchRun, APathFollowsItsShotAndLineWhereverTheyMoved)
{
    const Json same_words = Json::parse(R"({"speech": "夜深了",
        "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧"}]})");
    const Json original = (*document)["shots"];
    const struct {
        const char* what;
        std::function<void(Workspace&)> edit;
        QStringList paths;
        QString box;
    } cases[] = {
        {"a shot that says the same words inserted above both",
         [&](Workspace& ws) {
             ws.move_shot(ws.insert_shot(0, same_words), -1);
             ws.commit_shot_operation();
         },
         {u(" | "), u("ch_05_旁白_夜深了.mp3 | ch_05_李四_走吧.mp3"), u("旁白.mp3 | ch_05_李四_走吧_2.mp3")},
         u("成功：3\n跳过：0\n失败：0\n已保存到 JSON。")},
        {"the second shot deleted",
         [](Workspace& ws) {
             ws.remove_shot(1);
             ws.commit_shot_operation();
         },
         {u("ch_05_旁白_夜深了.mp3 | ch_05_李四_走吧.mp3")},
         u("成功：2\n跳过：0\n失败：1\n已保存到 JSON。\n1 条音频已生成，但分镜已关闭或台词已改动，路径未写入 JSON。")},
    };
    const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (*document)["shots"] = original;
        host.space.set_document(KIND_STORYBOARD, OpenDocument{storyboard, document, true});
        host.fake_prompts.shown.clear();
        sim.reset();
        std::atomic_int requests{0};
        sim.on("POST", CH_ROUTE, [&, sound](const sim::Request&) {
            // The user edits the list while the first line is spoken.
            if (requests++ == 0)
                QMetaObject::invokeMethod(
                    &host.parent_widget, [&] { c.edit(host.space); }, Qt::BlockingQueuedConnection);
            return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}});
        });
        const int before = ends;
        start(true, false);
        wait_for_end(before + 1);
        const Json shots = *host.space.records(KIND_STORYBOARD);
        EXPECT_EQ(audio_paths(shots), c.paths);
        EXPECT_EQ(read_json_file(storyboard), shots);
        EXPECT_EQ(host.fake_prompts.lines().last(), u("information 批量生成完成 | ") + c.box);
        // Every sound made is on disk, and the report names the one not written.
        const QString folder = QFileInfo(storyboard).absolutePath() + u("/台词音频/");
        EXPECT_TRUE(QFileInfo::exists(folder + u("ch_05_李四_走吧_2.mp3")));
        ASSERT_TRUE(report);
        const Json items = read_json_file(*report)["items"];
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[2]["status"], c.paths.size() == 3 ? "success" : "failed");
    }
}

// Lines 1 and 2 answered, then 编辑 → 撤销 of an edit made before the run:
// their paths stay (in the document, its undo states and the file), and the
// end box counts what was written.
TEST_F(AudioBatchRun, AnUndoMidRunKeepsTheLinesAlreadyMade)
{
    host.space.reset_histories(true);
    shot(1)["scene_name"] = "客栈";
    ASSERT_TRUE(host.space.commit(KIND_STORYBOARD, 1, 1));
    const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
    std::atomic_int requests{0};
    sim.on("POST", CH_ROUTE, [&, sound](const sim::Request&) {
        if (++requests == 3)
            QMetaObject::invokeMethod(
                &host.parent_widget, [&] { EXPECT_TRUE(host.space.step_history(KIND_STORYBOARD, true)); },
                Qt::BlockingQueuedConnection);
        return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}});
    });
    start(true, false);
    wait_for_end();
    const Json shots = *host.space.records(KIND_STORYBOARD);
    EXPECT_EQ(json_str(shots[1], "scene_name"), QString());  // the edit was undone
    EXPECT_EQ(audio_paths(shots),
              (QStringList{u("ch_05_旁白_夜深了.mp3 | ch_05_李四_走吧.mp3"), u("旁白.mp3 | ch_05_李四_走吧_2.mp3")}));
    EXPECT_EQ(read_json_file(storyboard), shots);
    EXPECT_EQ(host.fake_prompts.lines().last(),
              u("information 批量生成完成 | 成功：3\n跳过：0\n失败：0\n已保存到 JSON。"));
    // A redo brings the edit back, and keeps the paths too.
    ASSERT_TRUE(host.space.step_history(KIND_STORYBOARD, false));
    EXPECT_EQ(json_str((*host.space.records(KIND_STORYBOARD))[1], "scene_name"), u("客栈"));
    EXPECT_EQ(audio_paths(*host.space.records(KIND_STORYBOARD)), audio_paths(shots));
}

// A run that made nothing says nothing of saving, and names why the lines
// failed, in the box and in the report's rows.
TEST_F(AudioBatchRun, ARunWithoutASuccessSaysWhyTheLinesFailed)
{
    host.space.set_project(dir.file(u("项目.aiproj")), std::make_shared<Json>(Json{{"project_name", "测试"}}));
    (*host.space.data(KIND_CHARACTER))["characters"] = Json::array();
    start(true, false);
    wait_for_end();
    EXPECT_EQ(host.fake_prompts.lines().last(),
              u("information 批量生成完成 | 成功：0\n跳过：0\n失败：3\n\n3 项失败：未找到可用音色"));
    EXPECT_TRUE(sim.requests_to("POST", CH_ROUTE).empty());
    ASSERT_TRUE(report);
    EXPECT_EQ(read_json_file(*report)["items"][0]["message"], "未找到可用音色");
}

TEST_F(AudioBatchRun, TheLanguageDialogIsReadableOnASmallScreen)
{
    AppThemeScope theme;
    BatchAudioOptionsDialog dialog;
    show_on_small_screen(&dialog);
    const QStringList faults = clipped_texts(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u("\n")).toStdString();
}

}  // namespace
}  // namespace cq::test
