// "大模型修改分镜" against the stand-in gateway: what is refused before a call,
// what the LLM receives, a result applied only after the user confirms, a
// closed dialog that drops its late answer, and the whole path through the
// main window: the rewrite lands in the storyboard it was made for, keeps
// every generated file and can be undone.
#include "scriptsplit/widgets/storyboard_llm_edit_dialog.h"

#include "app/fake_window_services.h"
#include "data/knowledge_base.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "scriptsplit/widgets/script_tools.h"
#include "support/account_test_support.h"
#include "support/layout_check.h"
#include "support/qstring_print.h"
#include "ui/dialog_manager.h"
#include "ui/model_pickers.h"
#include "workspace/workspace.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace sr = storyboard_rewrite;

// Used both to queue answers and to look up recorded requests, so the two cannot name different
// endpoints.
const std::string CHAT = "/v1/chat/completions";

// A chat answer as the gateway gives it, `delay` late.
sim::Reply chat_reply(const std::string& text, int delay_ms)
{
    // "choices" has to be a list even with one entry; Json::array says so outright instead of
    // leaving it to how nested braces are read.
    sim::Reply reply = sim::Reply::json(
        {{"choices", sim::Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}})}});
    reply.delayed(std::chrono::milliseconds(delay_ms));
    return reply;
}

// Base of both fixtures below. A run is refused when a required knowledge file is missing, so
// SetUp writes one for each required kind, and a test that wants the refusal removes one again.
class RewriteTest : public AccountSimTest {
protected:
    void SetUp() override
    {
        AccountSimTest::SetUp();
        // The text is the kind followed by a fixed suffix, for example "split_rules 的规则", so a
        // test can tell from the sent prompt which file went into it.
        for (const QString& kind : sr::REQUIRED_KNOWLEDGE())
            write_text(get_knowledge_path(kind), kind + u(" 的规则"));
    }

    static Json shots()
    {
        return Json::parse(R"([{"storyboard": "1-1", "img_prompt": "白天客厅"},
                               {"storyboard": "1-2", "img_prompt": "街道"}])");
    }

    // Counts what reached the gateway, whatever the answer was. Zero is how a test proves that a
    // run was refused before any call.
    size_t chats() const { return sim.requests_to("POST", CHAT).size(); }
};

// Drives the dialog alone, with no parent and no main window. What it would ask or tell the user
// is recorded in `prompts`, and the answers come from there too.
class RewriteDialog : public RewriteTest {
protected:
    void TearDown() override
    {
        // The QPointer is null once the dialog has destroyed itself, and deleting null does
        // nothing; a plain pointer would be deleted twice. The dialog goes before the base fixture
        // is taken down.
        delete dialog.data();
        RewriteTest::TearDown();
    }

    // The dialog gets no parent, so TearDown has to delete it. Call this once in a test: a second
    // call would overwrite the pointer and leak the first dialog.
    StoryboardLLMEditToolDialog* open(const QString& path = u("/p/分镜.json"))
    {
        dialog = new StoryboardLLMEditToolDialog(shots(), path, nullptr, prompts);
        return dialog;
    }

    // The run button tells whether a run is out: start_run disables it and the end of the run
    // enables it. It must be seen disabled first, because after a refused start the wait would
    // succeed at once; the recorded boxes are printed then, as they hold the reason. A failed
    // ASSERT leaves this helper but not the calling test.
    void run_to_end()
    {
        dialog->start_run();
        ASSERT_FALSE(dialog->run_btn->isEnabled()) << prompts->lines().join(u("\n")).toStdString();
        ASSERT_TRUE(wait_until([this] { return dialog->run_btn->isEnabled(); }));
    }

    // Turns null when the dialog is destroyed, which the closing test uses to see that it is gone.
    QPointer<StoryboardLLMEditToolDialog> dialog;
};

TEST_F(RewriteDialog, ARunSendsTheShotsAndTheRulesAndIsAppliedOnlyAfterConfirmation)
{
    auto* d = open();
    EXPECT_EQ(d->info_label->text(), u("当前分镜：/p/分镜.json（共 2 个分镜）"));
    EXPECT_EQ(d->status_label->text(), u("就绪"));
    EXPECT_FALSE(d->apply_btn->isEnabled());

    // The feedback field is still empty, which is refused with a warning and no request.
    d->start_run();
    EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 请先输入您的问题、意见或建议")});
    EXPECT_EQ(chats(), 0u);
    // Boxes pile up in `shown`, and the checks compare the whole list, so it is emptied before
    // each step that is checked.
    prompts->shown.clear();

    // Two shots are sent and one comes back, inside a code fence. The "1 个分镜" in the texts below
    // is therefore counted from the reply, not from the open storyboard.
    sim.enqueue_chat_reply("```json\n[{\"storyboard\": \"1-1\", \"img_prompt\": \"夜晚客厅\"}]\n```");
    // The blanks around the text are there to be trimmed: the user message must continue with a
    // line break right after "夜晚".
    d->feedback_edit->setPlainText(u("  把第1镜改成夜晚  "));
    run_to_end();
    EXPECT_EQ(d->status_label->text(), u("✓ 修改完成：1 个分镜"));
    EXPECT_EQ(prompts->lines(), QStringList{u("information 修改完成 | 大模型已返回修改后的 1 个分镜。\n"
                                              "点击「应用修改」将其保存到分镜 JSON 文件。")});
    EXPECT_TRUE(d->apply_btn->isEnabled());
    const QString log = d->log_view->toPlainText();
    EXPECT_TRUE(log.contains(u("调用 mintway/%1 修改分镜（约1-3分钟）…").arg(d->llm_selector->model())))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith(u("—— 大模型返回 1 个分镜，请确认后点击「应用修改」——"))) << log.toStdString();

    const sim::Json messages = sim.requests_to("POST", CHAT).back().json["messages"];
    ASSERT_EQ(messages.size(), 2u);
    const QString system = qstr(messages[0]["content"].get<std::string>());
    EXPECT_TRUE(system.contains(u("【拆分规则（修改时必须遵守）】 ==========\nsplit_rules 的规则")));
    EXPECT_TRUE(system.contains(u("hook_rules 的规则")));
    // dump() gives the content as a JSON literal, where a line break is a backslash and an "n".
    // That is why the pattern below looks for "\\n\\n" and not for real line breaks.
    const QString user = qstr(messages[1]["content"].dump());
    EXPECT_TRUE(user.contains(u("白天客厅")) && user.contains(u("把第1镜改成夜晚\\n\\n请输出"))) << user.toStdString();

    // "No" keeps the dialog open; "Yes" accepts it with the result.
    QSignalSpy accepted(d, &QDialog::accepted);
    prompts->shown.clear();
    prompts->answers = {false};
    d->apply_result();
    EXPECT_EQ(accepted.size(), 0);
    EXPECT_EQ(prompts->lines(), QStringList{u("ask 确认应用 | 用修改后的 1 个分镜覆盖当前分镜表吗？\n"
                                              "（能确定对应修改后哪个分镜的，已生成的图片/视频/音频路径将随之保留；"
                                              "无法确定的会在应用后列出，其文件仍在项目文件夹中）")});
    // The result can be read after "No" as well, so a filled result does not mean consent; the
    // accepted signal does.
    EXPECT_EQ(d->result_shots(), Json::parse(R"([{"storyboard": "1-1", "img_prompt": "夜晚客厅"}])"));
    // The same result is offered again, without a new run.
    prompts->answers = {true};
    d->apply_result();
    EXPECT_EQ(accepted.size(), 1);
}

TEST_F(RewriteDialog, FailuresAreShownAndNothingCanBeApplied)
{
    // In both cases the gateway answers normally and the content is what fails. In the second the
    // first shot is fine and the number 2 follows it; the message counts from one, so it names
    // shot 2.
    const struct {
        std::string reply;
        const char* error;
    } cases[] = {
        {"[]", "大模型输出不是有效的分镜 JSON 数组"},
        {"[{\"storyboard\": \"1-1\"}, 2]", "第 2 个分镜不是 JSON 对象"},
    };
    // One dialog goes through all the failures, so each later run also shows that a failed one
    // leaves the dialog usable.
    auto* d = open();
    d->feedback_edit->setPlainText(u("精简提示词"));
    for (const auto& c : cases) {
        prompts->shown.clear();
        sim.enqueue_chat_reply(c.reply);
        run_to_end();
        EXPECT_EQ(d->status_label->text(), u("✗ 修改失败"));
        EXPECT_EQ(prompts->lines(), QStringList{u("error 修改失败 | ") + u(c.error)});
        EXPECT_TRUE(d->log_view->toPlainText().endsWith(u("—— 失败 ——\n") + u(c.error)));
        EXPECT_FALSE(d->apply_btn->isEnabled());
    }
    // A gateway refusal is a failure too.
    prompts->shown.clear();
    sim.enqueue("POST", CHAT, sim::Reply::json({{"detail", "bad"}}, 400));
    run_to_end();
    // Stops the test here if no box was shown, since the next line indexes the list.
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, u("修改失败"));
    // After three failed runs there is still no result, so a partly valid reply such as the second
    // case leaves nothing behind.
    EXPECT_TRUE(d->result_shots().empty());
}

TEST_F(RewriteDialog, MissingRulesOrKeyStopBeforeAnyCall)
{
    auto* d = open();
    d->feedback_edit->setPlainText(u("统一台词风格"));
    // One missing file out of the required ones is enough to stop the run.
    QFile::remove(get_knowledge_path(u("hook_rules")));
    d->start_run();
    EXPECT_EQ(d->status_label->text(), u("✗ 知识库未配置"));
    EXPECT_TRUE(d->log_view->toPlainText().startsWith(u("—— 知识库未配置 ——\n")));
    EXPECT_TRUE(d->run_btn->isEnabled());

    // Without a key the refusal says why: a store that did not answer may
    // well hold one ("未配置" only when none is stored); a key still being
    // read is waited for (below).
    const struct {
        const char* what;
        KeyAbsence how;
        QString box;
    } cases[] = {
        {"store silent", KeyAbsence::StoreSilent,
         u("warning 提示 | 系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n如果已保存过密钥，"
           "请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。")},
        {"none stored", KeyAbsence::Missing,
         u("warning 提示 | 未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")},
    };
    // hook_rules is still deleted here, yet the one box expected is about the key. So the key has
    // to be checked before the knowledge files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->shown.clear();
        // Has to be in place before start_run, which is where the key is looked up.
        AbsentKey absent(c.how);
        d->start_run();
        EXPECT_EQ(prompts->lines(), QStringList{c.box});
        EXPECT_TRUE(d->run_btn->isEnabled());
    }
    // Covers all the starts above: the one without rules and the two without a key.
    EXPECT_EQ(chats(), 0u);
}

// Started while the credential store has not answered the read of the key
// (a locked keyring at start-up): the run waits for the key ("正在读取密钥…")
// instead of refusing, and goes out with it once it is in; the model row
// shows the key as there.
TEST_F(RewriteDialog, AKeyStillBeingReadIsWaitedForNotTakenAsMissing)
{
    // Comes before open(), because the model row must show the pending read as soon as the dialog
    // exists.
    LateKeyStore late(QString::fromLatin1(KEY));
    auto* d = open();
    EXPECT_EQ(d->llm_selector->api_status_label->text(), u("正在读取密钥…"));
    d->feedback_edit->setPlainText(u("统一台词风格"));
    sim.enqueue("POST", CHAT, chat_reply("[{\"storyboard\": \"1-1\"}]", 0));
    d->start_run();
    EXPECT_EQ(d->status_label->text(), u("正在读取密钥…"));
    EXPECT_FALSE(d->run_btn->isEnabled());
    // Runs the event loop for a moment, so that a premature refusal or request has the chance to
    // appear. Without it the two checks below would prove little.
    QTest::qWait(50);
    EXPECT_TRUE(prompts->lines().isEmpty());
    EXPECT_EQ(chats(), 0u);

    // start_run is not called again: the waiting run must go on by itself once the key arrives.
    late.answer();
    ASSERT_TRUE(wait_until([&] { return chats() == 1u; }));
    EXPECT_EQ(sim.requests_to("POST", CHAT)[0].header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(d->llm_selector->api_status_label->text(), u("✓ 就绪"));
    EXPECT_TRUE(prompts->lines().isEmpty());
}

TEST_F(RewriteDialog, ClosingDuringARunAsksAndAClosedDialogDropsTheAnswer)
{
    auto* d = open();
    d->show();
    d->feedback_edit->setPlainText(u("改成夜晚"));
    // The 400 ms keep the run out while the closing question is asked and answered.
    sim.enqueue("POST", CHAT, chat_reply("[{\"storyboard\": \"1-1\"}]", 400));
    d->start_run();
    ASSERT_TRUE(d->running());

    // "No": the dialog stays and the answer still arrives.
    prompts->answers = {false};
    d->close();
    EXPECT_TRUE(dialog);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(prompts->lines(), QStringList{u("ask 确认关闭 | 大模型修改正在进行中，关闭窗口不会停止后台任务。\n"
                                              "确定要关闭吗？")});
    ASSERT_TRUE(wait_until([&] { return d->apply_btn->isEnabled(); }));

    // "取消" while a second run is out: no question, and its answer reaches nobody.
    prompts->shown.clear();
    sim.enqueue("POST", CHAT, chat_reply("[{\"storyboard\": \"1-9\"}]", 400));
    d->start_run();
    // Fetched before the cancel because `d` is dangling afterwards. The checks on the worker below
    // rely on it outliving its dialog.
    sr::StoryboardLLMWorker* worker = d->worker();
    ASSERT_TRUE(worker);
    QSignalSpy done(worker, &sr::StoryboardLLMWorker::analysis_done);
    QSignalSpy accepted(d, &QDialog::accepted);
    d->cancel_btn->click();
    // deleteLater takes effect when its event is handled, and the test has not returned to an
    // event loop, so the event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(worker->cancelled());
    // First the threads end, then the events they left are handled. After both, an empty spy means
    // the answer was dropped and not merely late.
    wait_for_dialog_threads();
    QCoreApplication::processEvents();
    EXPECT_EQ(done.size(), 0);
    EXPECT_EQ(accepted.size(), 0);
    EXPECT_TRUE(prompts->shown.empty());
    // The second request did go out; cancelling discards its answer, not the call.
    EXPECT_EQ(chats(), 2u);
}

// The main window with the real script tools.
class RewriteWindow : public RewriteTest {
protected:
    void SetUp() override
    {
        RewriteTest::SetUp();
        QSettings(u("Quillframe"), u("MainWindow")).clear();  // no last project to restore
    }
    // Fake services except for the script tools, so the window opens the real dialog and its run
    // reaches the gateway of the fixture.
    std::unique_ptr<MainWindow> make_window()
    {
        FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        MainWindowServices services = fakes.make(setup);
        // Must happen before `services` is moved away. The tools get the same prompts object as
        // the window, so a test scripts the answers for both through fakes.prompts.
        services.script_tools = make_script_tools(services.prompts);
        return std::make_unique<MainWindow>(std::move(services));
    }
    // The dialog manager knows the dialog by its interface, and the cast gives access to its
    // widgets. It yields null when no such dialog is open, so callers assert the pointer first.
    static StoryboardLLMEditToolDialog* open_dialog(MainWindow& w)
    {
        w.open_storyboard_llm_dialog();
        return dynamic_cast<StoryboardLLMEditToolDialog*>(w.dialog_manager().current_dialog<StoryboardLLMEditDialog>());
    }
    // Dereferences the records without a check, so a storyboard has to be loaded. The tests fetch
    // it anew after each change instead of keeping the reference.
    static const Json& open_shots(MainWindow& w) { return *w.workspace().records(KIND_STORYBOARD); }

    // A member, so it outlives the windows, which are locals of the test bodies.
    FakeServices fakes;
};

TEST_F(RewriteWindow, ARewriteGoesIntoItsStoryboardKeepingMediaAndCanBeUndone)
{
    const QString storyboard = dir.file(u("分镜.json"));
    // Paths sit at two depths, on the shot itself and inside its role and speech lists, so keeping
    // them has to reach into the nested entries.
    const Json before = Json::parse(R"([
        {"storyboard": "1-01", "img_prompt": "白天，城门口，张三回头张望", "img_file_path": "/p/首帧图片/1-01.jpg",
         "img_role_list": [{"role_name": "张三", "img_path": "/p/张三.jpg"}],
         "ve_speech_list": [{"speaker": "张三", "ch_speech": "走吧", "ch_speech_audio_path": "/p/台词音频/a.mp3"}]},
        {"storyboard": "1-02", "img_prompt": "街道，行人匆匆", "ch_video_file_path": "/p/视频片段/02_ch_01.mp4"}])");
    write_json_file(storyboard, before);
    auto w = make_window();
    w->load_file(storyboard);
    StoryboardLLMEditToolDialog* d = open_dialog(*w);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->info_label->text(), u("当前分镜：%1（共 2 个分镜）").arg(storyboard));

    // The LLM rewrites text (each shot still known by it) and also writes paths of its own.
    sim.enqueue_chat_reply(R"([
        {"storyboard": "1-01", "img_prompt": "夜晚，城门口，张三回头张望", "img_file_path": "C:/虚构/1-01.jpg",
         "img_role_list": [{"role_name": "张三", "img_path": "C:/虚构/张三.jpg"}],
         "ve_speech_list": [{"speaker": "张三", "ch_speech": "走吧", "ch_speech_audio_path": "C:/虚构/a.mp3"}]},
        {"storyboard": "1-02", "img_prompt": "夜晚的街道，行人匆匆", "tail_frame_ref_path": "C:/虚构/尾帧.png"}])");
    d->feedback_edit->setPlainText(u("都改成夜晚"));
    d->start_run();
    ASSERT_TRUE(wait_until([&] { return d->apply_btn->isEnabled(); }));
    fakes.prompts->answers = {true};
    d->apply_result();

    // Read right after apply_result without waiting, so the save has to be finished when that call
    // returns.
    const Json saved = read_json_file(storyboard);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["img_prompt"], "夜晚，城门口，张三回头张望");
    EXPECT_EQ(saved[0]["img_file_path"], "/p/首帧图片/1-01.jpg");
    EXPECT_EQ(saved[0]["img_role_list"][0]["img_path"], "/p/张三.jpg");
    EXPECT_EQ(saved[0]["ve_speech_list"][0]["ch_speech_audio_path"], "/p/台词音频/a.mp3");
    EXPECT_EQ(saved[1]["img_prompt"], "夜晚的街道，行人匆匆");
    // The reply leaves this key out altogether; the path still has to survive.
    EXPECT_EQ(saved[1]["ch_video_file_path"], "/p/视频片段/02_ch_01.mp4");
    // The old shot has no such path, so the invented one is emptied while its key stays.
    EXPECT_EQ(saved[1]["tail_frame_ref_path"], "");
    // The open document and the file must agree, or a later save would write something else than
    // what was applied.
    EXPECT_EQ(open_shots(*w), saved);
    EXPECT_EQ(w->statusBar()->currentMessage(), u("大模型修改分镜完成：2 个分镜已保存"));

    // One undo step brings the shots back.
    w->undo();
    EXPECT_EQ(open_shots(*w)[0]["img_prompt"], "白天，城门口，张三回头张望");
    EXPECT_EQ(open_shots(*w)[1]["img_prompt"], "街道，行人匆匆");
}

TEST_F(RewriteWindow, ARewriteIsNotTakenIntoAnotherStoryboard)
{
    const QString first = dir.file(u("第一集.json"));
    const QString second = dir.file(u("第二集.json"));
    write_json_file(first, shots());
    write_json_file(second, Json::parse(R"([{"storyboard": "2-1", "img_prompt": "码头"}])"));
    auto w = make_window();
    w->load_file(first);
    StoryboardLLMEditToolDialog* d = open_dialog(*w);
    ASSERT_TRUE(d);
    sim.enqueue_chat_reply(R"([{"storyboard": "1-1", "img_prompt": "夜晚"}])");
    d->feedback_edit->setPlainText(u("改成夜晚"));
    d->start_run();
    ASSERT_TRUE(wait_until([&] { return d->apply_btn->isEnabled(); }));

    // The storyboard is switched after the result is ready and while the dialog is still open, the
    // moment at which a rewrite could land in the wrong file.
    w->load_file(second);
    // The user agrees, so it is not the question that stops the rewrite but the check of which
    // file is open.
    fakes.prompts->answers = {true};
    d->apply_result();
    // Both files are compared: the rewrite must neither go into the open storyboard nor be written
    // to the first one behind the user's back.
    EXPECT_EQ(read_json_file(second), Json::parse(R"([{"storyboard": "2-1", "img_prompt": "码头"}])"));
    EXPECT_EQ(read_json_file(first), shots());
    EXPECT_TRUE(fakes.prompts->lines().last().contains(u("该文件已不是当前打开的分镜，修改未应用。")));
}

TEST_F(RewriteDialog, EveryTextIsReadableOnASmallScreen)
{
    AppThemeScope theme;
    // The long path ends up in the info label, which makes that the text most likely to be cut
    // off.
    auto* d = open(u("D:/很长的项目目录/第一集/分镜/第一集_分镜表_最终版本.json"));
    show_on_small_screen(d);
    const QStringList faults = clipped_texts(d);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u("\n")).toStdString();
}

}  // namespace
}  // namespace cq::test
