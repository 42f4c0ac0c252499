/*
 * Runs the automatic image dialog with its real worker against a simulated gateway and checks what
 * the user sees, what is sent and what is kept. A run asks the optimiser for a prompt, submits an
 * image job, has the scorers judge the picture and tries again if it fails; each attempt becomes a
 * card and a history record. Tests open the dialog, press its buttons and turn the event loop
 * until the run ends, then compare cards, banner, requests and files. The dialog's message boxes
 * go to a fake that records their text, so refusals can be compared word for word.
 */
#include "assistants/widgets/auto_image_gen_dialog.h"

#include "assistants/attempt_refetch.h"
#include "assistants/auto_history.h"
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/attempt_viewer.h"
#include "assistants/widgets/program_assistants.h"
#include "data/dialog_threads.h"
#include "generation/dialog_fixture.h"
#include "generation/widgets/ref_image_list_editor.h"
#include "support/account_test_support.h"
#include "support/auto_pipeline_fixture.h"
#include "ui/dialog_manager.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;
using Button = AttemptCardDelegate::Button;
using sim::Reply;

// A request to GENERATE is one submitted picture job, and CHAT serves the optimiser and the
// scorers alike. The tests count requests at these two to show how far a run went.
const char* const GENERATE = "/v1/cap/image/generate_image";
const char* const CHAT = "/v1/chat/completions";

// The dialog against the stand-in gateway, whose optimiser and scorers answer
// by script: every scorer gives 62 at its first call and 91 after, so a
// fresh run fails its first attempt and passes its second.
class AutoImageGenDialogTest : public AutoPipelineSimTest {
protected:
    void SetUp() override
    {
        AutoPipelineSimTest::SetUp();
        prompts = std::make_shared<FakePrompts>();
        assistants = make_program_assistants(prompts);
        out = dir.file(QStringLiteral("首帧图片"));
        scene = dir.file(QStringLiteral("客栈.png"));
        // A real picture file, because Start refuses reference images that do not exist on disk.
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(scene);
    }

    void TearDown() override
    {
        // A dialog that a failed assertion left open is closed while the gateway it calls is still
        // there.
        if (auto* d = dialog())
            d->close();
        AutoPipelineSimTest::TearDown();
    }

    AutoGenRequest request() const
    {
        // The base request the tests vary: a prompt that names its one reference as @image1, and
        // settings the dialog should show unchanged when it opens.
        AutoGenRequest r;
        r.prompt = QStringLiteral("雨夜客栈，@image1 门口");
        r.ref_images = Json::array({Json{{"path", ss(scene)}, {"name", "客栈"}}});
        r.gen_model = QStringLiteral("nano-banana-2");
        r.aspect_ratio = QStringLiteral("16:9");
        r.resolution = QStringLiteral("1K");
        r.output_dir = out;
        r.history_key = QStringLiteral("分镜_1-1");
        return r;
    }

    // Opens the dialog through the program's assistants, as the generation
    // dialogs do.
    AutoImageGenDialog* open(const AutoGenRequest& r)
    {
        // The callback only collects, so a test can tell both what was delivered and that nothing
        // was.
        assistants->open_auto_gen_dialog(nullptr, r, [this](const Json& result) { results.push_back(result); });
        return dialog();
    }
    static AutoImageGenDialog* dialog() { return default_manager().current_dialog<AutoImageGenDialog>(); }

    static bool run_to_end(AutoImageGenDialog* d)
    {
        // Both conditions matter. After a stop the button stays disabled until the worker's thread
        // has ended, so waiting for it keeps the next step from meeting a thread still winding
        // down. Returns false after a minute.
        return turn_events_until([d] { return !d->is_running() && d->start_btn->isEnabled(); }, 60000);
    }

    std::vector<std::string> submitted_models() const
    {
        std::vector<std::string> models;
        for (const auto& r : sim.requests_to("POST", GENERATE))
            models.push_back(r.form_field("model").value_or(""));
        return models;
    }

    // The optimiser's requests: the chat calls that ask for a prompt.
    QStringList optimiser_texts() const
    {
        QStringList texts;
        for (const auto& r : sim.requests_to("POST", CHAT)) {
            // The second message is the one read. Its content is either plain text or a list of
            // parts whose first part holds the text, as in chat requests that carry pictures.
            const Json& content = r.json["messages"][1]["content"];
            const QString text = qs(content.is_string() ? content.get<std::string>() : content[0].value("text", ""));
            // The quoted word "changes" is what tells an optimiser's request from a scorer's on
            // the shared address.
            if (text.contains(QStringLiteral("\"changes\"")))
                texts << text;
        }
        return texts;
    }

    // Uses the same key as request(), so it reads the file the dialog's run writes; the folder is
    // left open to check that another one stayed empty.
    Json history(const QString& folder) const { return iap::load_history(folder, QStringLiteral("分镜_1-1")); }

    std::shared_ptr<FakePrompts> prompts;
    std::shared_ptr<GenerationAssistants> assistants;
    std::vector<Json> results;
    QString out;
    QString scene;
};

TEST_F(AutoImageGenDialogTest, ARunOfTwoAttemptsPicksTheOneThatPassed)
{
    // A frozen clock: both attempts are judged within the same second.
    ClockHooks hooks;
    // With equal times on both records, neither the order of the cards nor the search for the
    // previous attempt can rest on time alone. The sleep hook returns at once, so waits between
    // polls cost nothing.
    const auto frozen = Clock::now();
    hooks.now = [frozen] { return frozen; };
    hooks.sleep = [](std::chrono::milliseconds) {};
    set_clock_hooks(hooks);
    AutoImageGenDialog* d = open(request());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("图片生成全自动模式"));
    EXPECT_EQ(d->start_btn->text(), QStringLiteral("开始全自动生成"));
    EXPECT_EQ(d->selected_model(), QStringLiteral("nano-banana-2"));
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("16:9"));
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("1K"));
    // This model has no quality modes, so their row stays hidden; the backup model test shows the
    // opposite case.
    EXPECT_FALSE(d->row_shown(d->mode_combo));
    EXPECT_TRUE(d->optimizer_label->text().contains(QStringLiteral("✓ 就绪")))
        << d->optimizer_label->text().toStdString();
    EXPECT_EQ(d->scorers_label->text().count(QStringLiteral("✓ 就绪")), 3) << d->scorers_label->text().toStdString();
    EXPECT_EQ(d->scorer_group->title(), QStringLiteral("3. 评分模型（3 个，比照提示词与参考图打分，满分 100）"));
    EXPECT_EQ(d->cards->records_model()->rowCount(), 0);

    d->start_btn->click();
    EXPECT_FALSE(d->start_btn->isEnabled());
    EXPECT_TRUE(d->stop_btn->isEnabled());
    // The folder is fixed at Start: a later edit of the field changes nothing.
    const QString other = dir.file(QStringLiteral("别处"));
    // Edited right after the click, while the run is under way. The checks on run_folder() and on
    // both histories below depend on this line.
    d->output_edit->setText(other);
    ASSERT_TRUE(run_to_end(d));

    EXPECT_EQ(d->progress_label->text(), QStringLiteral("完成"));
    EXPECT_EQ(d->progress_bar->value(), d->progress_bar->maximum());
    EXPECT_TRUE(d->banner->isVisible());
    EXPECT_TRUE(d->banner->text().startsWith(QStringLiteral("✓ 第 2 次生成成功！"))) << d->banner->text().toStdString();
    EXPECT_EQ(d->start_btn->text(), QStringLiteral("继续全自动生成（带入上次评分理由）"));
    EXPECT_FALSE(d->stop_btn->isEnabled());

    // Live cards, newest on top; the second attempt is picked.
    ASSERT_EQ(d->cards->records_model()->rowCount(), 2);
    // Record 0 is the attempt that passed at 91, record 1 the one that failed at 62.
    const Json second = d->cards->records_model()->record(0);
    EXPECT_EQ(second["attempt"], 2);
    EXPECT_EQ(second["success"], true);
    EXPECT_EQ(d->cards->records_model()->record(1)["success"], false);
    EXPECT_TRUE(d->cards->records_model()->is_selected(0));
    EXPECT_FALSE(d->cards->records_model()->is_selected(1));
    EXPECT_TRUE(d->use_btn->isEnabled());
    EXPECT_EQ(d->use_btn->text(), QStringLiteral("使用选定图片作为结果并关闭（第 2 次）"));
    // Two attempts made exactly two jobs, both with the main model.
    EXPECT_EQ(submitted_models(), (std::vector<std::string>{"nano-banana-2", "nano-banana-2"}));
    EXPECT_EQ(sim.requests_to("POST", GENERATE)[0].form_field("aspect_ratio"), "16:9");
    EXPECT_EQ(sim.requests_to("POST", GENERATE)[0].form_field("resolution"), "1K");

    // The second optimisation carried the scorers' verdicts on the first picture.
    const QStringList asked = optimiser_texts();
    // One optimisation for each attempt: the first starts from the user's prompt alone, the second
    // also carries the criticism.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("请优化以下提示词：\n雨夜客栈，@image1 门口")));
    EXPECT_TRUE(asked[1].contains(QStringLiteral("上一轮生成图片的评审意见"))) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].contains(QStringLiteral("人物面部细节不足，光线偏暗")));

    // Each card's details compare with the attempt before it, also within one second.
    d->show_details(d->cards->records_model()->record(1));
    auto* detail = default_manager().current_dialog<AttemptDetailDialog>();
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->diff_view->toPlainText().contains(QStringLiteral("首次尝试，无上一版提示词可对比。")));
    // The same detail window is filled again for the other record, so the pointer taken above
    // stays valid.
    d->show_details(second);
    EXPECT_TRUE(detail->diff_view->toPlainText().contains(QStringLiteral("【上一版提示词（第 1 次）】")));
    detail->close();

    // The history went to the folder of the Start.
    EXPECT_EQ(d->run_folder(), out);
    const Json kept = history(out);
    ASSERT_EQ(kept.size(), 2u);
    // The file lists attempts oldest first and the cards newest first, so the second attempt is
    // entry 1 here and row 0 there.
    EXPECT_EQ(kept[1], second);
    EXPECT_EQ(history(other), Json::array());

    d->use_btn->click();
    ASSERT_EQ(results.size(), 1u);
    // The caller gets the picture's path and the prompt that made it, and nothing else of the
    // record.
    EXPECT_EQ(results[0], (Json{{"image_path", second["image_path"]}, {"prompt", second["prompt"]}}));
    // Runs the deferred deletion, so the lookup after it shows that the dialog has really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog(), nullptr);
}

// A gateway address saved (网关配置) while the dialog is open is the one its
// run calls: the optimiser and the scorers as well as the picture's job.
TEST_F(AutoImageGenDialogTest, ARunCallsTheGatewaySavedWhileTheDialogWasOpen)
{
    sim::GatewaySim moved;
    moved.start(0);
    // A single score of 91 lets the first attempt pass, which keeps the request counts small: one
    // optimiser call, three scorer calls and one job.
    moved.script_auto_pipeline({91});
    AutoImageGenDialog* d = open(request());
    ASSERT_NE(d, nullptr);
    // The address changes after the dialog opened and before Start, so a run that kept the address
    // read at opening would still call the first gateway and fail the checks below.
    move_saved_gateway(moved, QStringLiteral("/v1"));
    d->start_btn->click();
    ASSERT_TRUE(run_to_end(d));
    EXPECT_TRUE(d->banner->text().startsWith(QStringLiteral("✓ 第 1 次生成成功！"))) << d->banner->text().toStdString();
    EXPECT_TRUE(sim.requests_to("POST", CHAT).empty());
    EXPECT_TRUE(sim.requests_to("POST", GENERATE).empty());
    EXPECT_EQ(moved.requests_to("POST", CHAT).size(), 4u);  // the optimiser and three scorers
    EXPECT_EQ(moved.requests_to("POST", GENERATE).size(), 1u);
    // The second gateway is local to this test, so the dialog is closed before it stops.
    close_dialogs();
    moved.stop();
}

TEST_F(AutoImageGenDialogTest, AnOpenDialogIsRaisedUnchanged)
{
    AutoImageGenDialog* d = open(request());
    AutoGenRequest second = request();
    second.prompt = QStringLiteral("另一个");
    // Same pointer, and the prompt of the first request: the second request is dropped, so what
    // the user has typed or run in the open dialog is not lost.
    EXPECT_EQ(open(second), d);
    EXPECT_EQ(d->prompt_edit->toPlainText(), QStringLiteral("雨夜客栈，@image1 门口"));
}

TEST_F(AutoImageGenDialogTest, AContinuedRunStartsFromTheNewestVerdictsAndAnyKeptPictureCanBePicked)
{
    // Two earlier attempts in the history.
    const auto kept = [&](int attempt, const char* time, int score) {
        // Writes a real picture for each record, since the history leaves out records whose
        // picture is missing. The records are marked as failed and carry one scorer's complaint,
        // which the continued run is expected to pass on.
        const QString picture = QDir(out).filePath(QStringLiteral("attempt_%1.jpg").arg(attempt));
        QDir().mkpath(out);
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::gray);
        image.save(picture, "JPG");
        return Json{{"attempt", attempt},
                    {"time", time},
                    {"source_prompt", "雨夜客栈，@image1 门口"},
                    {"prompt", ss(QStringLiteral("旧版 %1").arg(attempt))},
                    {"image_path", ss(picture)},
                    {"scores",
                     {{{"label", "Mintway / x-ai/grok-4.20"},
                       {"model", "x-ai/grok-4.20"},
                       {"ok", true},
                       {"score", score},
                       {"strengths", Json::array()},
                       {"problems", {"天空太亮"}}}}},
                    {"avg_score", score},
                    {"success", false},
                    {"detail", "未成功"}};
    };
    const Json older = kept(1, "2026-01-01 10:00:00", 50);
    const Json newer = kept(2, "2026-01-01 11:00:00", 70);
    // Appended newest first on purpose: the file's order is the reverse of time, so the cards come
    // out right only if they are sorted.
    iap::append_history(out, Json{newer, older}, QStringLiteral("分镜_1-1"));

    AutoImageGenDialog* d = open(request());
    EXPECT_EQ(d->start_btn->text(), QStringLiteral("继续全自动生成（带入上次评分理由）"));
    ASSERT_EQ(d->cards->records_model()->rowCount(), 2);
    EXPECT_EQ(d->cards->records_model()->record(0), newer);  // sorted by time, newest on top
    // The record a continued run builds on is the newest by time, not the last in the file.
    EXPECT_EQ(d->last_record(), newer);

    // A record that joined the history meanwhile is picked in the viewer: it
    // gets a selected card at the top.
    const Json latest = kept(3, "2026-01-01 12:00:00", 60);
    // Added behind the open dialog's back. Its cards still number two, while the viewer reads the
    // file again and shows three.
    iap::append_history(out, Json{latest}, QStringLiteral("分镜_1-1"));
    d->history_btn->click();
    auto* viewer = default_manager().current_dialog<AttemptsViewerDialog>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("生成过程 - 历史图片（3 张）"));
    ASSERT_EQ(viewer->cards->records_model()->record(0), latest);
    // Picking in the viewer a record the dialog has no card for has to add that card as well as
    // select it.
    viewer->cards->trigger(0, Button::Pick);
    ASSERT_EQ(d->cards->records_model()->rowCount(), 3);
    EXPECT_EQ(d->cards->records_model()->record(0), latest);
    EXPECT_TRUE(d->cards->records_model()->is_selected(0));
    EXPECT_EQ(d->use_btn->text(), QStringLiteral("使用选定图片作为结果并关闭（第 3 次）"));

    // Details of a card find its predecessor by time among the cards.
    d->show_details(d->cards->records_model()->record(1));
    auto* detail = default_manager().current_dialog<AttemptDetailDialog>();
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->diff_view->toPlainText().contains(QStringLiteral("【上一版提示词（第 1 次）】")));

    // The continued run: the first optimisation builds on the newest
    // verdict (the last record known at opening) and its prompt.
    d->start_btn->click();
    EXPECT_FALSE(d->use_btn->isEnabled());  // the pick is cleared at Start
    ASSERT_TRUE(run_to_end(d));
    const QStringList asked = optimiser_texts();
    ASSERT_FALSE(asked.isEmpty());
    // The prompt comes from attempt 2, although attempt 3 is newer and was picked in the viewer:
    // picking a result does not change the record the next run continues from.
    EXPECT_TRUE(asked[0].contains(QStringLiteral("上一轮优化结果：\n旧版 2\n"))) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QStringLiteral("天空太亮")));
}

// Each case spoils one thing in an otherwise complete dialog, then expects exactly one box with
// its reason and no run.
TEST_F(AutoImageGenDialogTest, StartIsRefusedUntilTheRunCanBeMade)
{
    const QString missing = dir.file(QStringLiteral("不存在.png"));
    struct Case {
        const char* what;
        // Applied to a freshly built dialog, so a case can alter fields, references or saved
        // settings without touching the next case's dialog.
        std::function<void(AutoImageGenDialog&)> arrange;
        QString box;
    };
    const std::vector<Case> cases = {
        {"no prompt", [](AutoImageGenDialog& d) { d.prompt_edit->setPlainText(QStringLiteral("  ")); },
         QStringLiteral("warning 提示 | 请输入原始提示词")},
        {"six references",
         [&](AutoImageGenDialog& d) {
             // The same existing file six times, so the limit of five is the only thing that can
             // be refused here.
             Json refs = Json::array();
             for (int i = 0; i < 6; ++i)
                 refs.push_back({{"path", ss(scene)}, {"name", "客栈"}});
             d.ref_editor->set_refs(refs);
         },
         QStringLiteral("warning 提示 | 参考图 6 张，超过 API 上限 5 张，请减少后重试")},
        {"a missing reference",
         [&](AutoImageGenDialog& d) {
             d.ref_editor->set_refs(Json::array({Json{{"path", ss(missing)}}}));
         },
         QStringLiteral("warning 提示 | 以下参考图文件不存在：\n") + missing},
        {"no output folder", [](AutoImageGenDialog& d) { d.output_edit->setText(QStringLiteral("  ")); },
         QStringLiteral("warning 提示 | 请填写输出目录")},
        {"five scorers wanted, four configured",
         [](AutoImageGenDialog& d) {
             Json four = Json::array();
             for (const char* m :
                  {"x-ai/grok-4.20", "qwen/qwen3.8-max", "moonshotai/kimi-k3", "google/gemini-3.7-flash"})
                 four.push_back({{"provider", "mintway"}, {"model", m}});
             // Five scorers are wanted and four are listed. The settings are saved first and then
             // refreshed, because the dialog was already built and has to take the new values
             // over.
             save_settings(Json{{"auto_score_count", 5}, {"auto_score_models_5", four}});
             d.refresh_settings();
         },
         QStringLiteral("warning 评分模型未配齐 | 当前为 5 模型方案，但只配置了 4 个评分模型，请到「设置 → "
                        "生成通用设置」中配置")},
        {"no gateway key",
         [](AutoImageGenDialog& d) {
             clear_gateway_key();
             d.refresh_settings();
         },
         QStringLiteral("warning 优化模型未就绪 | 优化模型（Mintway / qwen/qwen3.8-max）：未配置 API Key\n"
                        "请到「设置 → 生成通用设置」中配置")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Names the gateway in the settings anew for each case, since a case may have saved other
        // settings or cleared the key.
        name_sim_in_settings(QStringLiteral("/v1"));
        // Built directly on the stack instead of through the manager, so each case gets its own
        // dialog and start() can be called without the button.
        AutoImageGenDialog d(request(), nullptr, AutoImageGenDialog::Options{prompts, {}, {}});
        // Boxes from the previous case are dropped, so the comparison below sees this case's
        // alone.
        prompts->shown.clear();
        c.arrange(d);
        d.start();
        EXPECT_EQ(prompts->lines(), QStringList{c.box});
        EXPECT_FALSE(d.is_running());
        EXPECT_TRUE(d.start_btn->isEnabled());
    }
    // Counted over all the cases together: a refused start must reach neither the optimiser nor
    // the image service.
    EXPECT_TRUE(sim.requests_to("POST", CHAT).empty());
    EXPECT_TRUE(sim.requests_to("POST", GENERATE).empty());
}

// Without a key, the models' marks and a start say why: while the key is
// read the marks say so and a start waits for it, then runs with it; after
// a store that did not answer, the marks and the refusal say that (a key
// may well be stored); with none stored, "未配置 API Key".
TEST_F(AutoImageGenDialogTest, WithoutAKeyTheMarksAndTheStartSayWhy)
{
    // For each kind of absence, the mark shown beside the models and the boxes a start brings up.
    // No box is expected while the key is still being read, because that start is not refused but
    // put off.
    const struct {
        const char* what;
        KeyAbsence how;
        QString mark;
        QStringList boxes;
    } cases[] = {
        {"being read", KeyAbsence::Reading, QStringLiteral("正在读取密钥…"), {}},
        {"store silent",
         KeyAbsence::StoreSilent,
         QStringLiteral("✗ 系统凭据库没有应答"),
         {QStringLiteral(
             "warning 提示 | 系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n"
             "如果已保存过密钥，请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。")}},
        {"none stored",
         KeyAbsence::Missing,
         QStringLiteral("✗ 未配置 API Key"),
         {QStringLiteral("warning 优化模型未就绪 | 优化模型（Mintway / qwen/qwen3.8-max）：未配置 API Key\n"
                         "请到「设置 → 生成通用设置」中配置")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the dialog, so the absence is in force when the dialog first fills its
        // marks and lasts until the dialog is gone.
        AbsentKey absent(c.how);
        AutoImageGenDialog d(request(), nullptr, AutoImageGenDialog::Options{prompts, {}, {}});
        prompts->shown.clear();
        for (const QLabel* marks : {d.optimizer_label, d.scorers_label}) {
            EXPECT_TRUE(marks->text().contains(c.mark)) << marks->text().toStdString();
            // The text for a key that is not configured may appear only when none is stored. In
            // the other two cases it would tell the user something the program does not know.
            EXPECT_EQ(marks->text().contains(QStringLiteral("未配置")), c.how == KeyAbsence::Missing);
        }
        d.start();
        EXPECT_EQ(prompts->lines(), c.boxes);
        // The two refusals end here, with Start usable again at once. What follows is for the
        // start that waits.
        if (c.how != KeyAbsence::Reading) {
            EXPECT_TRUE(d.start_btn->isEnabled());
            continue;
        }
        EXPECT_EQ(d.progress_label->text(), QStringLiteral("正在读取密钥…"));
        EXPECT_FALSE(d.start_btn->isEnabled());
        EXPECT_TRUE(sim.requests_to("POST", CHAT).empty());
        // Delivers the key. start() is not called again, so the run that now finishes is the one
        // asked for above.
        absent.answer();
        ASSERT_TRUE(run_to_end(&d));
        EXPECT_TRUE(d.optimizer_label->text().contains(QStringLiteral("✓ 就绪")));
        // A job was really submitted, so the waiting start went on to a full run and did not
        // merely clear its message.
        EXPECT_FALSE(sim.requests_to("POST", GENERATE).empty());
    }
}

// The backup choice is written to the settings as soon as it changes and is read back from there,
// without a run.
TEST_F(AutoImageGenDialogTest, TheBackupModelIsRememberedAndNeverTheMainOne)
{
    AutoImageGenDialog d(request(), nullptr, AutoImageGenDialog::Options{prompts, {}, {}});
    d.backup_combo->setCurrentIndex(d.backup_combo->findData(QStringLiteral("nano-banana-pro")));
    EXPECT_EQ(load_settings()["auto_backup_image_model"], "nano-banana-pro");
    EXPECT_EQ(d.collect_gen_options()["backup_model"], "nano-banana-pro");
    EXPECT_EQ(d.collect_gen_options()["backup_model_label"], "Nano Banana Pro");

    // Choosing the main model as its own backup is undone in every place that holds the choice:
    // the combo returns to entry 0, the saved setting is emptied, and the run options lose the key
    // altogether.
    d.backup_combo->setCurrentIndex(d.backup_combo->findData(QStringLiteral("nano-banana-2")));
    EXPECT_EQ(prompts->lines(), QStringList{QStringLiteral("warning 提示 | 备用生图模型不能与主模型相同，已清空")});
    EXPECT_EQ(d.backup_combo->currentIndex(), 0);
    EXPECT_EQ(d.backup_combo->currentText(), QStringLiteral("（不使用备用模型）"));
    EXPECT_EQ(load_settings()["auto_backup_image_model"], "");
    EXPECT_FALSE(d.collect_gen_options().contains("backup_model"));

    // A model with quality modes shows its mode row; the given quality keeps its place.
    d.model_combo->setCurrentIndex(d.model_combo->findData(QStringLiteral("gpt-image-2")));
    EXPECT_TRUE(d.row_shown(d.mode_combo));
    EXPECT_EQ(d.mode_combo->currentText(), QStringLiteral("low"));
    EXPECT_EQ(d.resolution_combo->currentText(), QStringLiteral("1K"));
    EXPECT_EQ(d.collect_gen_options()["mode"], "low");
}

// Stopping and closing must return at once even though the worker is blocked in a network call.
// The worker is left to finish alone, and its late answer must have no effect.
TEST_F(AutoImageGenDialogTest, StopAndCloseNeverWaitForTheCallUnderWay)
{
    // The answer is held back for 1500 ms while the checks allow 300 ms, so a stop or close that
    // waited for the call would clearly exceed the limit.
    const Reply slow_optimiser = Reply::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", "P1"}}}}}}})
                                     .delayed(std::chrono::milliseconds(1500));
    // Waiting until the request has arrived makes sure that the stop or close falls in the middle
    // of the call and not before it.
    const auto optimiser_asked = [this] { return !sim.requests_to("POST", CHAT).empty(); };

    // Stop: at once, and Start comes back when the worker's thread has ended.
    sim.enqueue("POST", CHAT, slow_optimiser);
    AutoImageGenDialog* d = open(request());
    d->start_btn->click();
    ASSERT_TRUE(turn_events_until(optimiser_asked));
    QElapsedTimer timer;
    timer.start();
    d->stop_btn->click();
    EXPECT_LT(timer.elapsed(), 300);
    EXPECT_FALSE(d->stop_btn->isEnabled());
    // Start stays disabled after the stop while the old worker still lives, so two runs cannot
    // overlap in one dialog.
    EXPECT_FALSE(d->start_btn->isEnabled());
    EXPECT_EQ(d->banner->text(), QStringLiteral("✗ 已手动终止。可在历史记录中挑选图片作为结果。"));
    ASSERT_TRUE(turn_events_until([d] { return d->start_btn->isEnabled(); }));
    // The optimiser's answer has arrived by now, since the thread has ended. The worker must have
    // noticed the stop before it went on to the image job.
    EXPECT_TRUE(sim.requests_to("POST", GENERATE).empty());  // nothing paid after the stop
    EXPECT_EQ(d->cards->records_model()->rowCount(), 0);

    // Close: the window goes at once; the worker lives on as a background
    // thread, ends by itself and reaches nobody.
    sim.clear_requests();
    sim.enqueue("POST", CHAT, slow_optimiser);
    d->start_btn->click();
    ASSERT_TRUE(turn_events_until(optimiser_asked));
    timer.restart();
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LT(timer.elapsed(), 300);
    EXPECT_EQ(dialog(), nullptr);
    // The dialog is deleted, yet its worker still counts as running, so the thread cannot depend
    // on the dialog for its life.
    EXPECT_GE(running_background_threads(), 1);
    // Waits for the worker's own end before the checks, so that a late job, record or result would
    // have had its chance to appear.
    ASSERT_TRUE(turn_events_until([] { return running_background_threads() == 0; }));
    EXPECT_TRUE(sim.requests_to("POST", GENERATE).empty());
    EXPECT_EQ(history(out), Json::array());
    EXPECT_TRUE(results.empty());
}

// Follows one job whose picture does not arrive during the run: the attempt ends with a record
// that remembers the job, and the card can ask for the picture again later.
TEST_F(AutoImageGenDialogTest, AJobThatNeverFinishesIsFetchedLater)
{
    // Jobs are accepted but stay unfinished until release_image_jobs(), so the run gives up while
    // its job is still out.
    sim.hold_image_jobs(true);
    AutoImageGenDialog* d = open(request());
    d->start_btn->click();
    ASSERT_TRUE(run_to_end(d));

    // The attempt stopped after its one job, and says how to get the picture.
    EXPECT_EQ(submitted_models(), std::vector<std::string>{"nano-banana-2"});
    EXPECT_TRUE(d->banner->text().startsWith(QStringLiteral("✗ 第 1 次尝试终止："))) << d->banner->text().toStdString();
    EXPECT_TRUE(d->banner->text().contains(QStringLiteral("「重新获取」")));
    ASSERT_EQ(d->cards->records_model()->rowCount(), 1);
    const Json lost = d->cards->records_model()->record(0);
    EXPECT_TRUE(iap::can_refetch(lost));
    // An empty rectangle means the card does not offer that button. Without a picture there is
    // something to fetch and nothing to pick.
    EXPECT_FALSE(d->cards->button_rect(0, Button::Refetch).isEmpty());
    EXPECT_TRUE(d->cards->button_rect(0, Button::Pick).isEmpty());
    // The record is kept although its picture is missing, because it carries the pending job. This
    // is what makes a later fetch possible.
    EXPECT_EQ(history(out), Json::array({lost}));
    EXPECT_FALSE(d->use_btn->isEnabled());

    // Asked too early: still running, nothing changes.
    prompts->shown.clear();
    d->cards->trigger(0, Button::Refetch);
    ASSERT_TRUE(turn_events_until([this] { return !prompts->shown.empty(); }));
    EXPECT_EQ(prompts->lines(), QStringList{QStringLiteral("information 提示 | 任务仍在生成中，请稍后再试")});
    // The record is unchanged, pending job included, so the fetch can be tried again as often as
    // needed.
    EXPECT_EQ(d->cards->records_model()->record(0), lost);

    // The stand-in finishes the job: the picture comes in, without another job.
    sim.release_image_jobs();
    prompts->shown.clear();
    d->cards->trigger(0, Button::Refetch);
    ASSERT_TRUE(turn_events_until([this] { return !prompts->shown.empty(); }));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("已取回"));
    const Json fetched = d->cards->records_model()->record(0);
    // The job entry is gone and the picture can be decoded, so the record is now an ordinary one
    // that stands on its file.
    EXPECT_FALSE(iap::has_pending_job(fetched));
    EXPECT_FALSE(QImage(json_str(fetched, "image_path")).isNull());
    // The fetched record took the place of the lost one in the file too; the history still has one
    // entry.
    EXPECT_EQ(history(out), Json::array({fetched}));
    // Still the one job from the run: both fetches asked about it and submitted nothing new.
    EXPECT_EQ(submitted_models().size(), 1u);

    // Now it can be the result.
    d->cards->trigger(0, Button::Pick);
    EXPECT_TRUE(d->use_btn->isEnabled());
    d->use_btn->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["image_path"], fetched["image_path"]);
}

}  // namespace
}  // namespace cq::test
