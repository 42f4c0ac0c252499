// The translator dialog against the stand-in gateway: the messages a line
// and a narration send, the remembered choices, the journal, writing back,
// failures and closing while a call is out.
#include "chat_dialog_fixture.h"

#include "assistants/dialogue_translator.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

namespace cq::test {
namespace {

namespace dt = dialogue_translator;

class TranslatorDialog : public ChatDialogTest {
protected:
    // Opens the dialog through its entry function and returns the one the manager now holds, so a
    // null means that none came up. The callback captures the fixture, and each call of it adds
    // one entry to results.
    DialogueTranslateDialog* open(const QString& chinese, const QString& speaker, const QString& emotion,
                                  const QString& type, const QString& current = QString())
    {
        assistant_windows::translate_dialogue_with_dialog(
            nullptr, chinese, speaker, emotion, type, current,
            [this](const std::optional<QString>& text) { results.push_back(text); }, services);
        return default_manager().current_dialog<DialogueTranslateDialog>();
    }

    // One entry per callback call. An empty vector means that nothing was handed back, which
    // differs from an entry holding nullopt.
    std::vector<std::optional<QString>> results;
};

TEST_F(TranslatorDialog, ALineIsTranslatedJournaledAndWrittenBack)
{
    save_settings(Json{{"translate_model", BLIND_MODEL}, {"translate_target_lang", "ja"}});
    DialogueTranslateDialog* d = open(u("你来了。"), u("林晚秋"), u("fluent"), u("对白"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), u("翻译台词（大语言模型）"));
    EXPECT_EQ(d->source_edit->toPlainText(), u("你来了。"));
    EXPECT_EQ(d->model_combo->currentData().toString(), u(BLIND_MODEL));
    EXPECT_EQ(d->language_combo->count(), 14);
    EXPECT_EQ(d->language_combo->currentData().toString(), u("ja"));
    EXPECT_FALSE(d->language_combo->itemIcon(0).isNull());
    // Opened without a current text, so there is nothing to write back until a translation
    // arrives.
    EXPECT_FALSE(d->write_back_btn->isEnabled());
    EXPECT_TRUE(d->status_label->text().isEmpty());

    // Language and model are both moved off the saved ones, ja and the blind model, so the
    // settings read back further down can only hold this choice.
    d->language_combo->setCurrentIndex(dt::language_row(u("en-GB")));
    d->model_combo->setCurrentIndex(d->model_combo->findData(u(SEEING_MODEL)));
    sim.enqueue_chat_reply("You came.");
    d->translate_btn->click();
    // Read straight after the click, before the test waits, so these are the texts of a call that
    // is still out.
    EXPECT_EQ(d->translate_btn->text(), u("翻译中..."));
    EXPECT_EQ(d->status_label->text(), u("正在调用 Mintway（lab/seer-1）翻译为英国（英式英语） ..."));
    ASSERT_TRUE(wait_until_idle(d));
    EXPECT_EQ(d->result_edit->toPlainText(), u("You came."));
    EXPECT_EQ(d->translate_btn->text(), u("重新翻译"));
    EXPECT_EQ(d->status_label->text(), u("翻译完成，可继续编辑或重新翻译"));
    EXPECT_TRUE(d->write_back_btn->isEnabled());

    ASSERT_EQ(chats().size(), 1u);
    // The prompt carries the instruction name of en-GB, while the status line and the journal show
    // its display name; the two strings differ.
    EXPECT_EQ(system_of(chats()[0]),
              dt::build_translate_system_prompt(u("英式英语（英国英语）"), u("林晚秋"), u("fluent"), u("对白")));
    EXPECT_EQ(user_of(chats()[0]), u("请翻译以下中文台词（译文朗读时长需与原文一致）：\n你来了。"));
    EXPECT_EQ(pictures_of(chats()[0]), 0u);
    const Json remembered = load_settings();
    EXPECT_EQ(remembered["translate_model_provider"], "mintway");
    EXPECT_EQ(remembered["translate_model"], SEEING_MODEL);
    EXPECT_EQ(remembered["translate_target_lang"], "en-GB");

    // Another language: the result is replaced and a second entry names it.
    d->language_combo->setCurrentIndex(dt::language_row(u("ko")));
    sim.enqueue_chat_reply("왔구나.");
    d->translate_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    EXPECT_EQ(d->result_edit->toPlainText(), u("왔구나."));
    const Json entries = journal_entries();
    ASSERT_EQ(entries.size(), 2u);
    // The journal lists the newest entry first, so the Korean call stands before the English one
    // made earlier.
    EXPECT_EQ(entries[0]["target_desc"], "韩国（韩语）");
    EXPECT_EQ(entries[1]["target_desc"], "英国（英式英语）");
    EXPECT_EQ(entries[1]["target_type"], "translate");
    EXPECT_EQ(entries[1]["gen_context"], (Json{{"说话人", "林晚秋"}, {"语气", "fluent"}, {"类型", "对白"}}));
    EXPECT_EQ(entries[1]["image_paths"], Json::array());
    EXPECT_EQ(entries[1]["result"], "You came.");

    // The edited text is what goes back, with the blanks and the line break around it trimmed.
    d->result_edit->setPlainText(u(" 왔어? \n"));
    d->write_back_btn->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::optional<QString>(u("왔어?")));
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(TranslatorDialog, ANarrationSaysOnlyItsType)
{
    save_settings(Json{{"translate_target_lang", "pl"}});
    DialogueTranslateDialog* d = open(u("夜深了。"), QString(), QString(), u("旁白"));
    EXPECT_EQ(d->language_combo->currentText(), u("美国（美式英语）"));  // an unknown code: the first
    // The default model is not among the gateway's: the first one listed.
    EXPECT_EQ(d->model_combo->currentData().toString(), u(BLIND_MODEL));
    d->translate_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    // The type line is followed directly by the rules in one string, which leaves no room for a
    // speaker or tone line.
    EXPECT_TRUE(system_of(chats()[0]).contains(u("台词背景：\n- 台词类型：旁白\n翻译要求：")));
    // The journal keeps the three keys and stores empty strings, where the prompt leaves the
    // unknown lines out.
    EXPECT_EQ(journal_entries()[0]["gen_context"], (Json{{"说话人", ""}, {"语气", ""}, {"类型", "旁白"}}));
}

TEST_F(TranslatorDialog, TheCurrentTextCanBeWrittenBackWithoutACall)
{
    DialogueTranslateDialog* d = open(u("你来了。"), QString(), QString(), QString(), u("You're here."));
    EXPECT_EQ(d->result_edit->toPlainText(), u("You're here."));
    EXPECT_EQ(d->status_label->text(), u("已载入现有外语台词，翻译后将被覆盖"));
    EXPECT_TRUE(d->write_back_btn->isEnabled());
    // The button works on the text loaded at opening: the callback gets it although no chat
    // request was made.
    d->write_back_btn->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::optional<QString>(u("You're here.")));
    EXPECT_TRUE(chats().empty());
}

TEST_F(TranslatorDialog, AFailureIsShownAndTheResultKept)
{
    DialogueTranslateDialog* d = open(u("你来了。"), QString(), QString(), QString(), u("You're here."));
    sim.enqueue("POST", "/v1/chat/completions", sim::Reply::json({{"detail", "quota"}}, 402));
    d->translate_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, u("翻译失败"));
    EXPECT_TRUE(prompts->shown[0].text.startsWith(u("HTTP 402")));
    EXPECT_EQ(d->status_label->text(), u("翻译失败"));
    // A failed call leaves the old text and the enabled button as they were.
    EXPECT_EQ(d->result_edit->toPlainText(), u("You're here."));
    EXPECT_TRUE(d->write_back_btn->isEnabled());
    // A failed call is journaled too, unlike one dropped by closing the dialog.
    EXPECT_EQ(journal_entries()[0]["success"], false);

    // Emptying the field does not disable the button; the click then ends in a notice and the
    // callback is not run.
    d->result_edit->clear();
    d->write_back_btn->click();
    EXPECT_EQ(prompts->lines().last(), u("information 提示 | 翻译结果为空"));
    EXPECT_TRUE(results.empty());
}

TEST_F(TranslatorDialog, NothingIsSentWithoutTextOrKey)
{
    // Text made only of blanks and line breaks counts as empty.
    DialogueTranslateDialog* d = open(u(" \n "), QString(), QString(), QString());
    d->translate_btn->click();
    EXPECT_EQ(prompts->lines(), QStringList{u("information 提示 | 中文原文为空，无法翻译")});
    close_dialog<DialogueTranslateDialog>();
    // The deferred deletion is delivered by hand, as the test body runs no event loop here; the
    // next open() then starts without the old dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    clear_gateway_key();
    d = open(u("你来了。"), QString(), QString(), QString());
    // Answers yes to the coming question, which is what opens the gateway settings.
    prompts->answers = {true};
    d->translate_btn->click();
    EXPECT_TRUE(prompts->lines().last().startsWith(u("confirm 未配置 API Key | 尚未配置 Mintway 的 API Key。")));
    EXPECT_EQ(gateway_config_opened, 1);
    EXPECT_TRUE(chats().empty());
    set_gateway_key(QString::fromLatin1(KEY));
    // The key is stored before the settings window goes, so that the hint shown afterwards by the
    // dialog still open can reflect it.
    delete gateway_config.data();
    EXPECT_TRUE(d->key_hint_label->text().startsWith(u("API Key 已配置")));
}

TEST_F(TranslatorDialog, ClosingDuringACallDropsItsAnswer)
{
    DialogueTranslateDialog* d = open(u("你来了。"), QString(), QString(), QString());
    // The answer comes late so that the dialog can close first; the calling() check below makes
    // sure the call was still out.
    reply_late("late", 600);
    d->translate_btn->click();
    ASSERT_TRUE(d->calling());
    d->close();
    // The order matters: the call's thread ends first, then its queued events are delivered, then
    // the deferred deletions. Checking earlier could pass simply because the answer had not
    // arrived yet.
    wait_for_dialog_threads();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(prompts->shown.empty());
    EXPECT_EQ(journal_entries(), Json::array());
}

TEST_F(TranslatorDialog, TheViewerOpenedFromBothDialogsIsOneWindow)
{
    PromptOptimizeDialog* optimizer = nullptr;
    OptimizeRequest request;
    request.prompt = u("雨夜");
    assistant_windows::optimize_prompt_with_dialog(nullptr, request, {}, services);
    optimizer = default_manager().current_dialog<PromptOptimizeDialog>();
    optimizer->log_btn->click();
    auto* viewer = default_manager().current_dialog<PromptOptimizeLogDialog>();
    ASSERT_NE(viewer, nullptr);
    // The viewer must finish loading the empty journal before the translation runs; otherwise the
    // new entry could already be in its first list.
    ASSERT_TRUE(QTest::qWaitFor([viewer] { return !viewer->loading(); }, 20000));

    // A call finishes meanwhile; the open viewer keeps its list as loaded.
    DialogueTranslateDialog* d = open(u("你来了。"), QString(), QString(), QString());
    d->translate_btn->click();
    ASSERT_TRUE(wait_until_idle(d));
    d->log_btn->click();
    // The same pointer shows that the second button reused the open window, and the count of 0
    // that this did not reload it.
    EXPECT_EQ(default_manager().current_dialog<PromptOptimizeLogDialog>(), viewer);
    EXPECT_EQ(viewer->list->count(), 0);
    viewer->refresh_btn->click();
    ASSERT_TRUE(QTest::qWaitFor([viewer] { return !viewer->loading(); }, 20000));
    EXPECT_EQ(viewer->list->count(), 1);
}

// "刷新模型": the gateway's list replaces the models, its summary shows in
// the status line and the list's tooltip follows the entry now chosen.
TEST_F(TranslatorDialog, RefreshingTheModelsShowsTheSummary)
{
    DialogueTranslateDialog* d = open(u("你来了。"), u("林晚秋"), u("fluent"), u("对白"));
    ASSERT_NE(d, nullptr);
    // The served list holds one model, so whatever was chosen before, the combo has to end on it.
    serve_models(Json::array({Json{{"id", "lab/polyglot-2"}, {"supports_image", false}, {"description", "多语种"}}}));
    d->refresh_models_btn->click();
    // The button is disabled while the list is fetched, so its being enabled again marks the end.
    ASSERT_TRUE(QTest::qWaitFor([d] { return d->refresh_models_btn->isEnabled(); }, 20000));
    ASSERT_EQ(d->model_combo->count(), 1);
    EXPECT_EQ(d->model_combo->currentData().toString(), u("lab/polyglot-2"));
    EXPECT_EQ(d->model_combo->toolTip(), d->model_combo->currentData(Qt::ToolTipRole).toString());
    EXPECT_FALSE(d->model_combo->toolTip().isEmpty());
    EXPECT_TRUE(d->status_label->text().startsWith(u("已更新模型列表"))) << d->status_label->text().toStdString();
}

}  // namespace
}  // namespace cq::test
