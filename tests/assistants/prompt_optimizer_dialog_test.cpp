// The optimiser dialog against the stand-in gateway: what each round sends,
// the pictures that go along, the journal, failures, the guards before a
// call, closing while a call is out, and the one dialog shared by openers.
#include "chat_dialog_fixture.h"
#include "support/account_test_support.h"

#include "gateway/llm_api.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>
#include <utility>

namespace cq::test {
namespace {

namespace po = prompt_optimizer;

class OptimizerDialog : public ChatDialogTest {
protected:
    PromptOptimizeDialog* open(const OptimizeRequest& request)
    {
        assistant_windows::optimize_prompt_with_dialog(
            nullptr, request, [this](const std::optional<QString>& text) { results.push_back(text); }, services);
        // The entry point returns nothing usable here, so the dialog is fetched from the manager.
        // If one was already open, that same dialog comes back.
        return default_manager().current_dialog<PromptOptimizeDialog>();
    }

    static OptimizeRequest image_request(const QString& prompt, const QStringList& refs = {})
    {
        OptimizeRequest r;
        r.prompt = prompt;
        r.ref_images = refs;
        r.target_type = QStringLiteral("image");
        r.target_desc = QStringLiteral("生成首帧图片");
        r.gen_context = Json{{"gen_model", "img-x"}};
        return r;
    }

    static void choose_model(PromptOptimizeDialog& d, const char* model)
    {
        // A model that is not offered gives index -1, which would clear the selection instead of
        // reporting an error.
        d.model_combo->setCurrentIndex(d.model_combo->findData(QString::fromUtf8(model)));
    }

    // Holds one element per callback, so its size tells how often the opener was called, which the
    // text alone would not.
    std::vector<std::optional<QString>> results;
};

TEST_F(OptimizerDialog, EachRoundSendsWhatItBuildsOnAndIsJournaled)
{
    const QString a = picture(QStringLiteral("a.png"));
    const QString missing = dir.file(QStringLiteral("gone.png"));
    // The request mixes three cases: blanks around the prompt, a picture named twice and a file
    // that does not exist. All three rows stay and are ticked; what is left out is decided when
    // the call is made.
    PromptOptimizeDialog* d = open(image_request(QStringLiteral(" 雨夜，主角回头 "), {a, a, missing}));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), u("大模型提示词优化"));
    ASSERT_EQ(d->picture_rows().size(), 3u);  // the opener's duplicate stays
    EXPECT_EQ(d->ticked_pictures(), (QStringList{a, a, missing}));
    EXPECT_EQ(d->model_combo->currentData().toString(), u(SEEING_MODEL));
    EXPECT_EQ(d->model_combo->toolTip(), plain_tooltip(u("<b>看图</b>模型")));
    EXPECT_TRUE(d->picture_group->isEnabled());
    EXPECT_EQ(d->picture_hint_label->text(), u("该模型支持图片输入，默认已勾选原提示词引用的全部图片"));
    EXPECT_EQ(d->gen_model_combo->currentData().toString(), u("img-x"));  // not offered, so added
    EXPECT_EQ(d->usage_combo->currentText(), u("AI漫剧"));
    EXPECT_FALSE(d->use_btn->isEnabled());

    // The reply is queued before the click, so the request finds it waiting.
    sim.enqueue_chat_reply("第一版：雨夜长街，主角缓缓回头 @image1");
    d->improve_edit->setPlainText(QString());
    d->optimize_btn->click();
    // These checks run straight after the click, before the event loop can deliver the answer, and
    // so see the state during the call.
    EXPECT_FALSE(d->optimize_btn->isEnabled());
    EXPECT_EQ(d->optimize_btn->text(), u("优化中..."));
    EXPECT_EQ(d->status_label->text(), u("正在调用 Mintway（lab/seer-1）..."));
    ASSERT_TRUE(wait_until_idle(d));
    EXPECT_EQ(d->result_edit->toPlainText(), u("第一版：雨夜长街，主角缓缓回头 @image1"));
    EXPECT_EQ(d->optimize_btn->text(), u("重新优化"));
    EXPECT_TRUE(d->use_btn->isEnabled());
    EXPECT_EQ(d->status_label->text(), u("优化完成，可继续编辑或再次优化"));

    ASSERT_EQ(chats().size(), 1u);
    // Kept as a copy, so it stays valid when the list of requests is fetched again after the
    // second round.
    const sim::Request first = chats()[0];
    const Json context{
        {"gen_model", "img-x"}, {"usage", "AI漫剧"}, {"must_have", ""}, {"forbidden", ""}, {"improve", ""}};
    // The expected text is built with the same function as the real one. The test thus checks
    // which provider, target and context go in, not the wording; fields left blank still take part
    // as empty strings.
    EXPECT_EQ(system_of(first),
              llm_api::build_optimize_system_prompt(u("mintway"), u("image"), u("生成首帧图片"), context));
    EXPECT_EQ(user_of(first), u("请优化以下提示词：\n雨夜，主角回头"));
    // Of the three ticked paths `a`, `a` and the missing one, the two existing ones are sent, so a
    // duplicate goes out twice.
    EXPECT_EQ(pictures_of(first), 2u);  // the missing file is skipped by the chat call
    const Json remembered = load_settings();
    EXPECT_EQ(remembered["llm_model_mintway"], SEEING_MODEL);
    EXPECT_EQ(remembered["llm_provider"], "mintway");

    // The next round builds on the result and the wish to improve.
    sim.enqueue_chat_reply("第二版");
    d->improve_edit->setPlainText(QStringLiteral(" 人物手部畸形 "));
    d->optimize_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    // With a result in the box, the message changes from the short form to one that holds the
    // original prompt, the last result and the wish, each trimmed. The original stays in, so later
    // rounds do not drift away from it.
    EXPECT_EQ(user_of(chats().back()),
              u("原始提示词：\n雨夜，主角回头\n\n上一轮优化结果：\n第一版：雨夜长街，主角缓缓回头 @image1\n\n"
                "上一版生成结果需要改进的地方：\n人物手部畸形\n\n"
                "请在上一轮结果基础上，重点针对「需要改进的地方」进一步优化，输出新的完整提示词。"));

    const Json entries = journal_entries();
    ASSERT_EQ(entries.size(), 2u);
    const Json& entry = entries[1];  // the first call, newest first
    EXPECT_EQ(entry["model"], SEEING_MODEL);
    EXPECT_EQ(entry["base_url"], ss(base()));
    EXPECT_EQ(entry["target_type"], "image");
    EXPECT_EQ(entry["target_desc"], "生成首帧图片");
    EXPECT_EQ(entry["gen_context"], context);
    EXPECT_EQ(entry["user_prompt"], "请优化以下提示词：\n雨夜，主角回头");
    EXPECT_EQ(entry["image_paths"], json_text_array({a, a, missing}));  // as handed over
    EXPECT_EQ(entry["success"], true);
    EXPECT_EQ(entry["result"], "第一版：雨夜长街，主角缓缓回头 @image1");
    // The context is taken anew for each call: the second entry carries the wish, while the first
    // still has an empty one.
    EXPECT_EQ(entries[0]["gen_context"]["improve"], "人物手部畸形");

    // The user's edit is what the opener gets.
    d->result_edit->setPlainText(QStringLiteral("  第二版（改）\n"));
    d->use_btn->click();
    ASSERT_EQ(results.size(), 1u);
    // The text handed over is trimmed: the blanks in front and the line break at the end are gone.
    EXPECT_EQ(results[0], std::optional<QString>(u("第二版（改）")));
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(OptimizerDialog, AModelThatSeesNoPicturesGetsNone)
{
    PromptOptimizeDialog* d = open(image_request(u("雨夜"), {picture(u("a.png"))}));
    choose_model(*d, BLIND_MODEL);
    EXPECT_FALSE(d->picture_group->isEnabled());
    EXPECT_FALSE(d->add_picture_btn->isEnabled());
    EXPECT_EQ(d->picture_hint_label->text(), u("该模型不支持图片输入，参考图将不会发送"));
    d->optimize_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_EQ(pictures_of(chats()[0]), 0u);
    // The journal records what was handed to the call, so with this model the list is empty
    // although the request came with a picture.
    EXPECT_EQ(journal_entries()[0]["image_paths"], Json::array());
    EXPECT_EQ(load_settings()["llm_model_mintway"], BLIND_MODEL);

    // Switching models disables the pictures without discarding them, so changing back makes the
    // group usable again.
    choose_model(*d, SEEING_MODEL);
    EXPECT_TRUE(d->picture_group->isEnabled());
}

TEST_F(OptimizerDialog, AFailedCallIsShownAndJournaledAndKeepsTheResult)
{
    PromptOptimizeDialog* d = open(image_request(u("雨夜")));
    // Typed in before any call, to show that a failure leaves the text alone and that the text
    // counts as a previous result.
    d->result_edit->setPlainText(u("手写的一版"));
    sim.enqueue("POST", "/v1/chat/completions", sim::Reply::json({{"detail", "<i>模型不可用</i>"}}, 400));
    d->optimize_btn->click();
    ASSERT_TRUE(wait_until_idle(d));

    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("warning"));
    EXPECT_EQ(prompts->shown[0].title, u("优化失败"));
    EXPECT_TRUE(prompts->shown[0].text.startsWith(u("HTTP 400"))) << prompts->shown[0].text.toStdString();
    EXPECT_EQ(d->status_label->text(), u("优化失败"));
    EXPECT_EQ(d->result_edit->toPlainText(), u("手写的一版"));
    // Neither text typed by hand nor a failed call enables this button.
    EXPECT_FALSE(d->use_btn->isEnabled());
    EXPECT_EQ(d->optimize_btn->text(), u("重新优化"));
    // A text in the result box makes it a later round, typed or not.
    EXPECT_TRUE(user_of(chats()[0]).contains(u("上一轮优化结果：\n手写的一版")));

    const Json entries = journal_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["success"], false);
    // The journal and the message carry the same error text, and a failed entry has no `result`
    // key at all, rather than an empty one.
    EXPECT_EQ(qs(entries[0]["error"].get<std::string>()), prompts->shown[0].text);
    EXPECT_FALSE(entries[0].contains("result"));
}

TEST_F(OptimizerDialog, ClosingDuringACallDropsItsAnswer)
{
    PromptOptimizeDialog* d = open(image_request(u("雨夜")));
    // The delay keeps the call out long enough for the dialog to close first. With an immediate
    // reply the order would be left to chance.
    reply_late("迟到的答复", 600);
    d->optimize_btn->click();
    ASSERT_TRUE(d->calling());
    d->cancel_btn->click();
    wait_for_dialog_threads();  // the call comes back after the close
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(chats().size(), 1u);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(prompts->shown.empty());
    // The request did reach the gateway, yet closing drops everything that follows an answer: no
    // callback, no message and no journal entry.
    EXPECT_EQ(journal_entries(), Json::array());
    EXPECT_EQ(default_manager().current_dialog<PromptOptimizeDialog>(), nullptr);
}

TEST_F(OptimizerDialog, UsingTheResultDuringALaterCallHandsOverWhatIsShown)
{
    PromptOptimizeDialog* d = open(image_request(u("雨夜")));
    sim.enqueue_chat_reply("第一版");
    d->optimize_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    // The second call is still out when the first result is used. The button stays usable
    // meanwhile, and the dialog closes with the text then in the box.
    reply_late("第二版", 600);
    d->optimize_btn->click();
    d->use_btn->click();
    wait_for_dialog_threads();
    QCoreApplication::processEvents();

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::optional<QString>(u("第一版")));
    // The one entry is that of the first round; the call overtaken by the close leaves none.
    EXPECT_EQ(journal_entries().size(), 1u);
}

TEST_F(OptimizerDialog, NothingIsSentWithoutAPromptOrAKey)
{
    PromptOptimizeDialog* d = open(image_request(u("  \n")));
    d->optimize_btn->click();
    EXPECT_EQ(prompts->lines(), QStringList{u("information 提示 | 原始提示词为空，无法优化")});
    // Enabled by force, because a click on a disabled button does nothing. This reaches the check
    // for an empty result behind it.
    d->use_btn->setEnabled(true);
    d->use_btn->click();
    EXPECT_EQ(prompts->lines().last(), u("information 提示 | 优化结果为空"));
    EXPECT_TRUE(results.empty());
    // The open dialog has to go first, or the next `open()` would return it with its blank prompt
    // and the key it already read.
    close_dialog<PromptOptimizeDialog>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    clear_gateway_key();
    prompts->shown.clear();
    d = open(image_request(u("雨夜")));
    EXPECT_TRUE(d->key_hint_label->text().startsWith(u("未配置 API Key，请在「账户 → 网关配置」中填写 | 获取地址: ")));
    // Declining leaves the gateway settings closed; agreeing opens them once. Neither sends a
    // request, not even after the question was answered with yes.
    prompts->answers = {false};
    d->optimize_btn->click();
    EXPECT_EQ(gateway_config_opened, 0);
    prompts->answers = {true};
    d->optimize_btn->click();
    const llm_api::ProviderConfig& row = llm_api::get_provider_config(u("mintway"));
    EXPECT_EQ(
        prompts->lines().last(),
        u("confirm 未配置 API Key | 尚未配置 Mintway 的 API Key。\n获取地址：%1\n\n是否现在打开「网关配置」进行配置？")
            .arg(row.api_key_url));
    ASSERT_EQ(gateway_config_opened, 1);
    EXPECT_TRUE(chats().empty());

    // Once the gateway settings are gone, the dialog reads the key again.
    set_gateway_key(QString::fromLatin1(KEY));
    // The key is stored before the settings window goes, because its disappearance is what makes
    // the dialog read the key again.
    delete gateway_config.data();
    EXPECT_EQ(d->key_hint_label->text(), u("API Key 已配置 | 获取/重置: %1").arg(row.api_key_url));
}

TEST_F(OptimizerDialog, ASecondRequestRaisesTheOpenDialogUnchanged)
{
    PromptOptimizeDialog* first = open(image_request(u("第一个对话框的提示词")));
    std::vector<std::optional<QString>> second_results;
    // Called with a callback of its own, so that the test can tell which opener receives the
    // result. The second one hears nothing, since its request was not taken up.
    assistant_windows::optimize_prompt_with_dialog(
        nullptr, image_request(u("第二个")),
        [&](const std::optional<QString>& text) { second_results.push_back(text); }, services);
    EXPECT_EQ(default_manager().current_dialog<PromptOptimizeDialog>(), first);
    EXPECT_EQ(first->source_edit->toPlainText(), u("第一个对话框的提示词"));

    first->result_edit->setPlainText(u("结果"));
    first->use_btn->setEnabled(true);
    first->use_btn->click();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(second_results.empty());
}

TEST_F(OptimizerDialog, AVideoContextIsShownAndSentAsCollected)
{
    OptimizeRequest r;
    r.prompt = u("镜头推进");
    r.target_type = u("video");
    r.target_desc = u("生成视频");
    // Two values are not carried over as they stand: `21:9` is not among the choices, and
    // `improve` belongs to a round, not to the request, so its box starts empty.
    r.gen_context =
        Json{{"gen_model", "odd-video-9"}, {"duration", "10秒"},    {"aspect", "21:9"},      {"gen_mode", "图生视频"},
             {"usage", "广告短片"},        {"must_have", "红围巾"}, {"improve", "not shown"}};
    PromptOptimizeDialog* d = open(r);
    EXPECT_EQ(d->target_type_label->text(), u("视频"));
    EXPECT_EQ(d->gen_model_combo->currentData().toString(), u("odd-video-9"));
    // The unknown model is added beside the offered ones and does not replace them.
    EXPECT_NE(d->gen_model_combo->findData(u("Velloran r2v 720p")), -1);
    EXPECT_EQ(d->duration_edit->text(), u("10秒"));
    EXPECT_EQ(d->aspect_combo->currentText(), u("竖屏"));  // 21:9 is no choice: the first
    EXPECT_EQ(d->gen_mode_combo->currentText(), u("图生视频"));
    EXPECT_EQ(d->usage_combo->currentText(), u("广告短片"));
    EXPECT_EQ(d->improve_edit->toPlainText(), QString());
    EXPECT_TRUE(d->improve_edit->placeholderText().contains(u("生成的视频中")));

    d->aspect_combo->setCurrentText(u("横屏"));
    d->forbidden_edit->setText(u(" 血腥 "));
    const Json context = d->collect_context();
    // A video context has the five fields of an image context plus duration, aspect and mode.
    // Values come from the widgets as they are now, trimmed, so the changed aspect is in and the
    // opener's `improve` is not.
    EXPECT_EQ(context, (Json{{"gen_model", "odd-video-9"},
                             {"usage", "广告短片"},
                             {"must_have", "红围巾"},
                             {"forbidden", "血腥"},
                             {"improve", ""},
                             {"duration", "10秒"},
                             {"aspect", "横屏"},
                             {"gen_mode", "图生视频"}}));
    d->optimize_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    EXPECT_EQ(system_of(chats()[0]),
              llm_api::build_optimize_system_prompt(u("mintway"), u("video"), u("生成视频"), context));
    EXPECT_EQ(journal_entries()[0]["target_type"], "video");
}

TEST_F(OptimizerDialog, PicturesAreAddedOnceAndRemovedWhenTicked)
{
    const QString a = picture(u("a.png"));
    const QString b = picture(u("b.png"));
    const QString broken = dir.file(u("broken.png"));
    write_bytes(broken, "not a picture");
    PromptOptimizeDialog* d = open(image_request(u("雨夜"), {a}));

    // The user picks three files at once. `a` is already in the list and is skipped; the other two
    // are appended and ticked, the undecodable one included.
    prompts->file_lists = {{b, a, broken}};
    d->add_picture_btn->click();
    EXPECT_EQ(prompts->shown.back().title, u("选择参考图片"));
    EXPECT_EQ(prompts->shown.back().filter, u("图片文件 (*.png *.jpg *.jpeg *.webp *.bmp *.gif);;所有文件 (*)"));
    EXPECT_EQ(d->ticked_pictures(), (QStringList{a, b, broken}));
    // The thumbnail is the first label in a row. It holds text just when the picture could not be
    // loaded, so empty text stands for a shown preview.
    const auto thumb_text = [d](size_t row) {
        const auto labels = d->picture_rows()[row].row->findChildren<QLabel*>();
        return labels.isEmpty() ? QString() : labels.first()->text();
    };
    EXPECT_EQ(thumb_text(2), u("无效"));
    EXPECT_TRUE(thumb_text(0).isEmpty());  // a thumbnail, no text

    for (const auto& row : d->picture_rows())
        row.check->setChecked(false);
    // With nothing ticked the button explains itself and removes nothing. After ticking rows 1 and
    // 2, row 0 is the one left.
    d->remove_picture_btn->click();
    EXPECT_EQ(prompts->lines().last(), u("information 提示 | 请先勾选要删除的参考图"));
    d->picture_rows()[1].check->setChecked(true);
    d->picture_rows()[2].check->setChecked(true);
    d->remove_picture_btn->click();
    ASSERT_EQ(d->picture_rows().size(), 1u);
    EXPECT_EQ(d->picture_rows()[0].path, a);
}

TEST_F(OptimizerDialog, TheLogButtonOpensTheOneViewer)
{
    PromptOptimizeDialog* d = open(image_request(u("雨夜")));
    d->log_btn->click();
    auto* viewer = default_manager().current_dialog<PromptOptimizeLogDialog>();
    ASSERT_NE(viewer, nullptr);
    // The viewer belongs to the dialog that opened it, so it is also destroyed along with it.
    EXPECT_EQ(viewer->parentWidget(), d);
    ASSERT_TRUE(QTest::qWaitFor([viewer] { return !viewer->loading(); }, 20000));
    EXPECT_EQ(viewer->detail->toPlainText(), u("暂无优化调用日志"));
}

// "刷新模型": once the gateway's list is in, the pictures follow whether the
// model now chosen takes them; the optimiser shows no summary.
TEST_F(OptimizerDialog, RefreshedModelsDecideWhetherPicturesGoAlong)
{
    PromptOptimizeDialog* d = open(image_request(QStringLiteral("雨夜"), {picture(QStringLiteral("a.png"))}));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->picture_group->isEnabled());
    // The new list holds a single model, one without picture input, and the model chosen so far is
    // missing from it.
    serve_models(Json::array({Json{{"id", "lab/scribe-2"}, {"supports_image", false}}}));
    d->refresh_models_btn->click();
    // The button is disabled while the list is being fetched, so its return marks the end of the
    // refresh.
    ASSERT_TRUE(QTest::qWaitFor([d] { return d->refresh_models_btn->isEnabled(); }, 20000));
    // With the earlier choice gone, the selection falls to the remaining model, and the picture
    // group has to follow that change without a click by the user.
    EXPECT_EQ(d->model_combo->currentData().toString(), u("lab/scribe-2"));
    EXPECT_FALSE(d->model_takes_pictures());
    EXPECT_FALSE(d->picture_group->isEnabled());
    EXPECT_TRUE(d->status_label->text().isEmpty());
}

// The optimiser and the translator on a short text, their results dropped:
// the tests below are about where and when the call goes, not what it says.
PromptOptimizeDialog* open_optimiser(const AssistantServices& services)
{
    OptimizeRequest r;
    r.prompt = QStringLiteral("雨夜");
    r.target_type = QStringLiteral("image");
    assistant_windows::optimize_prompt_with_dialog(
        nullptr, r, [](const std::optional<QString>&) {}, services);
    return default_manager().current_dialog<PromptOptimizeDialog>();
}

DialogueTranslateDialog* open_translator(const AssistantServices& services)
{
    assistant_windows::translate_dialogue_with_dialog(
        nullptr, QStringLiteral("你来了。"), QStringLiteral("林晚秋"), QStringLiteral("fluent"), QStringLiteral("对白"),
        QString(), [](const std::optional<QString>&) {}, services);
    return default_manager().current_dialog<DialogueTranslateDialog>();
}

// A gateway address saved (网关配置) while the optimiser or the translator
// is open is where its next call goes, a refresh of its model list included.
TEST_F(ChatDialogTest, CallsGoToTheGatewaySavedWhileTheDialogWasOpen)
{
    // A second gateway stands for the newly saved address. Both record their requests, so the test
    // can tell where a call went and also that the old address got none.
    sim::GatewaySim moved;
    moved.start(0);
    const struct {
        const char* name;
        // Opens the dialog and hands back its button and whether its call is back.
        std::function<std::pair<QPushButton*, std::function<bool()>>()> open;
        const char* method;
        const char* path;
    } cases[] = {
        {"optimise",
         [&] {
             // The guarded pointer becomes null when the dialog is deleted, so waiting ends
             // instead of reading a destroyed object.
             QPointer<PromptOptimizeDialog> d = open_optimiser(services);
             return std::make_pair(d->optimize_btn, std::function<bool()>([d] { return !d || !d->calling(); }));
         },
         "POST", "/v1/chat/completions"},
        {"translate",
         [&] {
             QPointer<DialogueTranslateDialog> d = open_translator(services);
             return std::make_pair(d->translate_btn, std::function<bool()>([d] { return !d || !d->calling(); }));
         },
         "POST", "/v1/chat/completions"},
        {"refresh the models",
         [&] {
             QPointer<PromptOptimizeDialog> d = open_optimiser(services);
             return std::make_pair(d->refresh_models_btn,
                                   std::function<bool()>([d] { return !d || d->refresh_models_btn->isEnabled(); }));
         },
         "GET", "/v1/models"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the first gateway, since the previous one left the second
        // address saved. Old requests are cleared so that the counts below belong to this case.
        move_saved_gateway(sim);
        sim.clear_requests();
        moved.clear_requests();
        const auto [button, back] = c.open();
        // The order is the point: the address changes after the dialog is open and before the
        // click, so a dialog that kept the address from its opening would call the first gateway.
        move_saved_gateway(moved);
        button->click();
        ASSERT_TRUE(QTest::qWaitFor(back, 20000));
        EXPECT_TRUE(sim.requests_to(c.method, c.path).empty());
        ASSERT_EQ(moved.requests_to(c.method, c.path).size(), 1u);
        // The key has to go along to the new address as well.
        EXPECT_EQ(moved.requests_to(c.method, c.path)[0].header("Authorization"), std::string("Bearer ") + KEY);
        close_dialog<PromptOptimizeDialog>();
        close_dialog<DialogueTranslateDialog>();
        wait_for_dialog_threads();
    }
    moved.stop();
}

// The optimiser or the translator opened while the credential store has not
// answered the read of the key (a locked keyring at start-up): the dialog
// takes the key once it is in, and a call asked for meanwhile waits for it
// ("正在读取密钥…", which the key hint says too) instead of offering 网关配置;
// when the store never answers, the hint and the question say so (a key may
// well be stored) and nothing is sent.
TEST_F(ChatDialogTest, AKeyStillBeingReadIsWaitedForAndTakenOnceIn)
{
    // Holds the three widgets both dialogs have in common, so one loop can drive either. The
    // pointers are good until the dialog is closed at the end of the round.
    struct Opened {
        QPushButton* button;
        QLabel* hint;
        QLabel* status;
    };
    const auto optimiser = [this] {
        PromptOptimizeDialog* d = open_optimiser(services);
        return Opened{d->optimize_btn, d->key_hint_label, d->status_label};
    };
    const auto translator = [this] {
        DialogueTranslateDialog* d = open_translator(services);
        return Opened{d->translate_btn, d->key_hint_label, d->status_label};
    };
    const struct {
        const char* what;
        std::function<Opened()> open;
        bool answers;
    } cases[] = {
        {"optimiser, the store answers late", optimiser, true},
        {"translator, the store answers late", translator, true},
        {"optimiser, the store never answers", optimiser, false},
        {"translator, the store never answers", translator, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clear_requests();
        prompts->shown.clear();
        // Set up before the dialog opens, so that its read of the key is already left without an
        // answer. A new one is made in each round.
        LateKeyStore late(QString::fromLatin1(KEY));
        const Opened d = c.open();
        EXPECT_EQ(d.hint->text(), u("正在读取密钥…"));
        d.button->click();
        // The click is accepted, not refused: the button locks and the call is held back until the
        // store has answered, so a second click cannot ask for another.
        EXPECT_FALSE(d.button->isEnabled());
        EXPECT_EQ(d.status->text(), u("正在读取密钥…"));
        // Runs the event loop for a moment, so that a request or a question triggered too early
        // would have had time to appear.
        QTest::qWait(50);
        EXPECT_TRUE(chats().empty());
        EXPECT_TRUE(prompts->shown.empty());
        if (c.answers) {
            late.answer();
            // No second click is made: the call held back goes out by itself once the key is
            // there, and exactly one arrives.
            ASSERT_TRUE(QTest::qWaitFor([&] { return chats().size() == 1u; }, 20000));
            EXPECT_EQ(chats()[0].header("Authorization"), std::string("Bearer ") + KEY);
            EXPECT_TRUE(d.hint->text().startsWith(u("API Key 已配置")));
        } else {
            // The held-back call is dropped with an explanation. The hint changes as well, and the
            // button is released so that the user can try again.
            late.give_up();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->shown.empty(); }, 20000));
            EXPECT_EQ(prompts->shown[0].title, u("无法读取 API Key"));
            EXPECT_TRUE(
                prompts->shown[0].text.startsWith(u("系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API "
                                                    "密钥。\n如果已保存过密钥，请解锁系统凭据库"
                                                    "后重新启动程序")))
                << prompts->shown[0].text.toStdString();
            EXPECT_TRUE(d.hint->text().startsWith(u("系统凭据库没有应答（可能已锁定）")));
            EXPECT_TRUE(chats().empty());
            EXPECT_TRUE(d.button->isEnabled());
        }
        close_dialog<PromptOptimizeDialog>();
        close_dialog<DialogueTranslateDialog>();
        wait_for_dialog_threads();
        // Delivers the deletions left over from closing while the late store of this round still
        // exists, so the next round starts with a new dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace cq::test
