// The assistants as the window reaches them, against the stand-in gateway:
// a shot's first-frame dialog has its prompt optimised with two reference
// pictures, and a shot's narration and two dialogue lines are translated
// into their foreign fields, each write an undo step of the storyboard.
#include "app/main_window.h"
#include "assistants/prompt_optimizer.h"
#include "assistants/widgets/dialogue_translator_dialog.h"
#include "assistants/widgets/program_assistants.h"
#include "assistants/widgets/prompt_optimizer_dialog.h"
#include "data/dialog_threads.h"
#include "generation/widgets/image_generation_dialog.h"
#include "ui/dialog_manager.h"
#include "views/detail_panel.h"
#include "views/dialogue_editor.h"

#include "app/fake_window_services.h"
#include "generation/worker_fixture.h"
#include "support/qstring_print.h"

#include <QComboBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace po = prompt_optimizer;

// A test opens its window through open(), queues the model's answer on the simulated gateway, and
// only then clicks what sends the request. Answers to file dialogs and any messages go through
// assistant_prompts.
class AssistantFlows : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        // QSettings persists beyond the process, so what an earlier run stored for the window
        // would otherwise carry into this one.
        QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).clear();
        // Both model settings name the one listed entry, so neither points at a model that the
        // list lacks.
        save_settings(Json{{"mintway_models", Json::array({Json{{"id", "lab/seer-1"}, {"image", true}}})},
                           {"llm_model_mintway", "lab/seer-1"},
                           {"translate_model", "lab/seer-1"},
                           {"translate_target_lang", "en-US"}});
        // Installed before any window opens. The assistants get the same prompts object the test
        // holds, so picks set later in a test body still reach them.
        set_generation_assistants(make_program_assistants(assistant_prompts));
    }
    void TearDown() override
    {
        // The order matters: the assistant dialogs close while the window they write to still
        // exists, then the window goes, and only after that are the assistants dropped and the
        // dialog threads awaited.
        close_dialog<PromptOptimizeDialog>();
        close_dialog<DialogueTranslateDialog>();
        window_.reset();
        set_generation_assistants(nullptr);
        wait_for_dialog_threads();
        // deleteLater() only posts an event, and no event loop runs here to deliver it, so closed
        // dialogs are destroyed explicitly before the base fixture is torn down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WorkerTest::TearDown();
    }

    // Goes through a real file and the page's own selection handler, so the panel fills as it does
    // for a user. Position 0 is the first shot. The returned panel belongs to window_ and is valid
    // only as long as that window.
    DetailPanel& open(const Json& shots, int position)
    {
        FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        window_ = std::make_unique<MainWindow>(fakes_.make(setup));
        storyboard_path_ = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots}});
        window_->load_file(storyboard_path_);
        window_->storyboard_page().on_storyboard_selected(position);
        auto* panel = dynamic_cast<DetailPanel*>(window_->storyboard_page().panel());
        EXPECT_NE(panel, nullptr);
        return *panel;
    }

    // Reads the window's live document, not the file, which lets a test compare the two. It needs
    // a storyboard loaded by open(). Call it afresh after a write or an undo instead of keeping
    // the reference.
    const Json& shot(int i) const
    {
        return (*window_->workspace().data(cq::KIND_STORYBOARD))["shots"][static_cast<size_t>(i)];
    }

    // The image format follows from the suffix, so `name` must end in one that Qt can write.
    QString picture(const QString& name) const
    {
        const QString path = dir.file(name);
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        image.save(path);
        return path;
    }

    // Translates through the open translator with `reply` and writes it back.
    void translate_and_write_back(const std::string& reply)
    {
        // The ASSERTs in this helper return from the helper only; the calling test goes on after a
        // failure here.
        auto* d = default_manager().current_dialog<DialogueTranslateDialog>();
        ASSERT_NE(d, nullptr);
        // Queued before the click, because the click starts the request and the answer has to be
        // waiting by then.
        sim.enqueue_chat_reply(reply);
        d->translate_btn->click();
        // The click returns before the reply is in. qWaitFor keeps events running so that the
        // result can reach the dialog, for at most 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([d] { return !d->calling(); }, 20000));
        d->write_back_btn->click();
        // Delivers any deletion the write-back posted, so the next lookup of the current
        // translator does not meet this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<FakePrompts> assistant_prompts = std::make_shared<FakePrompts>();
    FakeServices fakes_;
    std::unique_ptr<MainWindow> window_;
    // The file behind window_, read again to check that edits and undos reach the disk.
    QString storyboard_path_;
};

// The prompt makes a round trip: from the first-frame dialog into the optimiser, out to the
// gateway with the pictures, and back into the same field when the result is used.
TEST_F(AssistantFlows, TheFirstFramePromptIsOptimisedWithTwoPictures)
{
    DetailPanel& panel = open(Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "雨夜，乙回头"}}}), 0);
    panel.generate_image_btn->click();
    // Two managers are in play: this dialog is registered with the window's own, the optimiser
    // with default_manager().
    auto* first_frame = window_->dialog_manager().current_dialog<GenerateFirstFrameDialog>();
    ASSERT_NE(first_frame, nullptr);
    // Taken from the field instead of being assumed equal to the shot's img_prompt, since this is
    // the text the optimiser must receive.
    const QString source = first_frame->prompt_edit->toPlainText();

    first_frame->optimize_btn->click();
    auto* optimizer = default_manager().current_dialog<PromptOptimizeDialog>();
    ASSERT_NE(optimizer, nullptr);
    EXPECT_EQ(optimizer->source_edit->toPlainText(), source);
    EXPECT_EQ(optimizer->gen_model_combo->currentData().toString(), first_frame->selected_model());
    const QString role = picture(QStringLiteral("角色.png"));
    const QString scene = picture(QStringLiteral("场景.png"));
    // One inner list answers one file dialog, so a single click on the add button brings in both
    // pictures.
    assistant_prompts->file_lists = {{role, scene}};
    optimizer->add_picture_btn->click();
    // They arrive already ticked and in the order picked; the journal entry checked below lists
    // the same order.
    ASSERT_EQ(optimizer->ticked_pictures(), (QStringList{role, scene}));

    sim.enqueue_chat_reply("雨夜长街，乙缓缓回头，@image1 的面容，@image2 的街景");
    optimizer->optimize_btn->click();
    ASSERT_TRUE(QTest::qWaitFor([optimizer] { return !optimizer->calling(); }, 20000));
    optimizer->use_btn->click();
    EXPECT_EQ(first_frame->prompt_edit->toPlainText(), u("雨夜长街，乙缓缓回头，@image1 的面容，@image2 的街景"));

    const auto chats = sim.requests_to("POST", "/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].json["messages"][1]["content"].size(), 3u);  // the text and two pictures
    const Json entries = po::read_optimize_logs();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["image_paths"], json_text_array({role, scene}));
    EXPECT_EQ(entries[0]["target_desc"], ss(first_frame->windowTitle()));
    EXPECT_EQ(entries[0]["result"], "雨夜长街，乙缓缓回头，@image1 的面容，@image2 的街景");
    EXPECT_TRUE(assistant_prompts->lines().filter(QStringLiteral("warning")).isEmpty());
}

TEST_F(AssistantFlows, NarrationAndTwoLinesAreTranslatedIntoTheShotAsUndoSteps)
{
    const Json original = Json::array({Json{
        {"storyboard", "1-01"},
        {"speech", "夜深了，城里只剩雨声。"},
        {"speech_en", ""},
        {"ve_speech_list",
         Json::array(
             {Json{{"speaker", "林晚秋"}, {"ch_speech", "你来了。"}, {"en_speech", ""}, {"type", "对白"}},
              Json{{"speaker", "沈舟"}, {"ch_speech", "我一直都在。"}, {"en_speech", "old"}, {"type", "对白"}}})}}});
    DetailPanel& panel = open(original, 0);
    // The widgets are kept across the write-backs, so writing a translation must leave the list's
    // items in place and not rebuild them.
    const QList<DialogueItemWidget*> lines = panel.dialogue_list_widget->items();
    ASSERT_EQ(lines.size(), 2);

    panel.translate_speech_btn->click();
    translate_and_write_back("Night falls; only the rain is left in the city.");
    lines[0]->translate_button->click();
    translate_and_write_back("You came.");
    lines[1]->translate_button->click();
    // The shot's existing translation stands in the result field before any call is made.
    EXPECT_EQ(default_manager().current_dialog<DialogueTranslateDialog>()->result_edit->toPlainText(), u("old"));
    translate_and_write_back("I've always been here.");

    EXPECT_EQ(shot(0)["speech_en"], "Night falls; only the rain is left in the city.");
    EXPECT_EQ(shot(0)["ve_speech_list"][0]["en_speech"], "You came.");
    EXPECT_EQ(shot(0)["ve_speech_list"][1]["en_speech"], "I've always been here.");
    // Read straight after the last write-back with no save step between, so writing back must
    // itself update the file.
    const Json saved = read_json(storyboard_path_)["shots"][0];
    EXPECT_EQ(saved["speech_en"], shot(0)["speech_en"]);
    EXPECT_EQ(saved["ve_speech_list"], shot(0)["ve_speech_list"]);

    // What each call was told, and its journal line.
    const auto chats = sim.requests_to("POST", "/v1/chat/completions");
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_TRUE(qs(chats[0].json["messages"][0]["content"].get<std::string>()).contains(u("- 台词类型：旁白")));
    const QString line_prompt = qs(chats[1].json["messages"][0]["content"].get<std::string>());
    EXPECT_TRUE(line_prompt.contains(u("- 说话人：林晚秋\n"))) << line_prompt.toStdString();
    EXPECT_TRUE(line_prompt.contains(u("- 台词类型：对白\n"))) << line_prompt.toStdString();
    EXPECT_EQ(po::read_optimize_logs().size(), 3u);

    // Each write-back is its own undo step, newest first.
    window_->undo();
    // Line two was written last, so the first undo restores its "old" and leaves line one
    // translated.
    EXPECT_EQ(shot(0)["ve_speech_list"][1]["en_speech"], "old");
    EXPECT_EQ(shot(0)["ve_speech_list"][0]["en_speech"], "You came.");
    window_->undo();
    EXPECT_EQ(shot(0)["ve_speech_list"][0]["en_speech"], "");
    EXPECT_EQ(shot(0)["speech_en"], "Night falls; only the rain is left in the city.");
    window_->undo();
    // The whole shot is compared, so a key left behind by any of the three writes would show up
    // here.
    EXPECT_EQ(shot(0), original[0]);
    EXPECT_EQ(read_json(storyboard_path_)["shots"][0], original[0]);
    // One redo brings back only the oldest step, the narration.
    window_->redo();
    EXPECT_EQ(shot(0)["speech_en"], "Night falls; only the rain is left in the city.");
}

}  // namespace
}  // namespace cq::test
