// The image generation dialog: rows by the model's capabilities, the
// preselection rules, the options it returns, the background model list and
// the hand-over to the automatic mode.
#include "generation/widgets/image_generation_dialog.h"

#include "gateway/image_generation_api.h"
#include "generation/widgets/ref_image_list_editor.h"

#include "dialog_fixture.h"
#include "support/account_test_support.h"
#include "support/layout_check.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>

namespace cq::test {
namespace {

using Options = GenerateFirstFrameDialog::Options;

// A row that takes a number of results (no built-in model does).
Json counted_model()
{
    return Json{{"label", "Counted"},
                {"aspect_ratios", {"1:1", "16:9"}},
                {"default_aspect_ratio", "1:1"},
                {"aspect_ratio_labels", {{"16:9", "横屏 16:9"}}},
                {"supports_resolution", false},
                {"supports_mode", false},
                {"supports_num_result", true},
                {"num_results", {1, 2, 4}},
                {"default_num_result", 2}};
}

class ImageDialogTest : public DialogTest {
protected:
    Options options(const Json& settings = Json::object())
    {
        Options o;
        o.settings = settings;
        o.prompts = prompts;
        o.assistants = assistants;
        o.fetch_models = [] { return std::vector<ModelOption>(); };  // the gateway is not asked
        o.model_config = [](const QString& model) {
            if (model == QLatin1String("counted"))
                return counted_model();
            if (model == QLatin1String("bare"))
                return Json::object();
            return image_generation_api::get_image_model_config(model);
        };
        return o;
    }

    static void choose_model(GenerateFirstFrameDialog& d, const QString& id)
    {
        int at = d.model_combo->findData(id);
        if (at < 0) {
            d.model_combo->addItem(id, id);
            at = d.model_combo->count() - 1;
        }
        d.model_combo->setCurrentIndex(at);
    }
};

TEST_F(ImageDialogTest, RowsFollowTheChosenModel)
{
    struct Case {
        const char* model;
        QStringList ratios;  // values offered
        QString ratio_text;  // of the selected ratio
        bool resolution, mode, count;
        Json options;  // what get_options adds besides model, ratio and prompt
    };
    const std::vector<Case> cases = {
        {"nano-banana-2-lite",
         {"1:1", "3:4", "4:3", "9:16", "16:9"},
         "9:16",
         true,
         false,
         false,
         {{"resolution", "2K"}}},
        {"gpt-image-2",
         {"1:1", "3:2", "2:3", "3:4", "4:3", "9:16", "16:9", "21:9"},
         "9:16",
         true,
         true,
         false,
         {{"resolution", "2K"}, {"mode", "low"}}},
        {"grok-image", {"1:1", "3:4", "4:3", "9:16", "16:9"}, "9:16", false, false, false, Json::object()},
        {"counted", {"1:1", "16:9"}, "1:1", false, false, true, {{"num_result", 2}}},
        // No capability row at all: the built-in ratios and nothing else.
        {"bare", {"9:16", "16:9", "3:4", "1:1"}, "9:16", false, false, false, Json::object()},
    };
    // The settings' ratio (9:16) is preferred where the model offers it.
    GenerateFirstFrameDialog d(u("提示词"), options(Json{{"default_aspect_ratio", "9:16"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        choose_model(d, QString::fromLatin1(c.model));
        EXPECT_EQ(combo_values(*d.aspect_combo), c.ratios);
        EXPECT_EQ(d.aspect_combo->currentText(), c.ratio_text);
        EXPECT_EQ(d.row_shown(d.resolution_combo), c.resolution);
        EXPECT_EQ(d.row_shown(d.mode_combo), c.mode);
        EXPECT_EQ(d.row_shown(d.num_result_combo), c.count);
        Json expected{{"model", c.model}, {"aspect_ratio", ss(c.ratio_text)}, {"prompt", ss(u("提示词"))}};
        expected.update(c.options);
        EXPECT_EQ(d.get_options(), expected);
    }
    // Grok after Nano Banana: the hidden row still holds items, none is returned.
    choose_model(d, QStringLiteral("nano-banana-2"));
    choose_model(d, QStringLiteral("grok-image"));
    EXPECT_GT(d.resolution_combo->count(), 0);
    EXPECT_FALSE(d.get_options().contains("resolution"));
    // Shown texts come from the row's labels; the value is returned.
    choose_model(d, QStringLiteral("counted"));
    d.aspect_combo->setCurrentIndex(1);
    EXPECT_EQ(d.aspect_combo->currentText(), u("横屏 16:9"));
    EXPECT_EQ(d.get_options()["aspect_ratio"], "16:9");
    EXPECT_EQ(combo_texts(*d.num_result_combo), QStringList({"1", "2", "4"}));
    EXPECT_TRUE(d.get_options()["num_result"].is_number_integer());
}

TEST_F(ImageDialogTest, PreferredRatioAndResolutionWinOverTheModelsDefaults)
{
    struct Case {
        const char* what;
        Json settings;
        std::optional<QString> ratio;
        std::optional<QString> resolution;
        const char* model;
        QString want_ratio;
        QString want_resolution;
    };
    const std::vector<Case> cases = {
        {"the settings' ratio beats the model's 1:1",
         {{"default_aspect_ratio", "16:9"}},
         std::nullopt,
         std::nullopt,
         "gpt-image-2",
         "16:9",
         "2K"},
        {"the caller's ratio beats the settings",
         {{"default_aspect_ratio", "16:9"}},
         u("1:1"),
         std::nullopt,
         "gpt-image-2",
         "1:1",
         "2K"},
        {"without a settings ratio the model's default", Json::object(), std::nullopt, std::nullopt, "gpt-image-2",
         "1:1", "2K"},
        {"a ratio the model lacks selects the first",
         {{"default_aspect_ratio", "21:9"}},
         std::nullopt,
         std::nullopt,
         "nano-banana-2",
         "1:1",
         "2K"},
        {"the caller's resolution", Json::object(), std::nullopt, u("4K"), "nano-banana-pro", "9:16", "4K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json settings = c.settings;
        settings["image_generation_model"] = c.model;
        Options o = options(settings);
        o.default_aspect_ratio = c.ratio;
        o.default_resolution = c.resolution;
        GenerateFirstFrameDialog d(QString(), o);
        EXPECT_EQ(d.selected_model(), QString::fromLatin1(c.model));
        EXPECT_EQ(d.get_options()["aspect_ratio"], ss(c.want_ratio));
        EXPECT_EQ(d.get_options()["resolution"], ss(c.want_resolution));
    }

    // A resolution the model does not offer: its first one.
    Options o = options(Json{{"image_generation_model", "low-res"}});
    o.default_resolution = u("4K");
    o.model_config = [](const QString&) {
        return Json{{"aspect_ratios", {"1:1"}},
                    {"supports_resolution", true},
                    {"resolutions", {"1K", "2K"}},
                    {"default_resolution", "2K"}};
    };
    model_cache::set_models(QStringLiteral("image"), {QStringLiteral("low-res")});
    GenerateFirstFrameDialog d(QString(), o);
    EXPECT_EQ(d.get_options()["resolution"], "1K");
}

TEST_F(ImageDialogTest, ModelListShowsAtOnceAndTheGatewaysListKeepsTheChoice)
{
    // The cache names one gateway model; the built-in models follow it.
    model_cache::set_models(QStringLiteral("image"), {QStringLiteral("seedream-5")});
    const std::vector<ModelOption> fresh = {{QStringLiteral("Counted"), QStringLiteral("counted")},
                                            {QStringLiteral("Seedream 5"), QStringLiteral("seedream-5")},
                                            {QStringLiteral("GPT Image 2"), QStringLiteral("gpt-image-2")}};
    // The gateway answers only when the test lets it (at the latest when it ends).
    auto release = std::make_shared<std::atomic_bool>(false);
    struct Release {
        std::shared_ptr<std::atomic_bool> flag;
        ~Release() { *flag = true; }
    } at_end{release};
    const auto slow_gateway = [release, fresh] {
        while (!*release)
            QThread::msleep(5);
        return fresh;
    };

    // The settings name a model only the gateway lists: until it answers the
    // first model is on show, then the settings' model is chosen.
    {
        Options o = options(Json{{"image_generation_model", "counted"}});
        o.fetch_models = slow_gateway;
        GenerateFirstFrameDialog d(QString(), o);  // returns while the gateway is still asked
        EXPECT_EQ(combo_values(*d.model_combo), QStringList({"seedream-5", "nano-banana-2-lite", "nano-banana-2",
                                                             "nano-banana-pro", "gpt-image-2", "grok-image"}));
        EXPECT_EQ(d.selected_model(), u("seedream-5"));
        EXPECT_FALSE(d.row_shown(d.num_result_combo));
        *release = true;
        ASSERT_TRUE(turn_events_until([&] { return d.model_combo->count() == 3; }));
        EXPECT_EQ(d.selected_model(), u("counted"));
        EXPECT_TRUE(d.row_shown(d.num_result_combo));  // rows follow the new model
    }

    // A model the user picked meanwhile stays, even when the gateway no longer lists it.
    *release = false;
    Options o = options(Json{{"image_generation_model", "counted"}});
    o.fetch_models = slow_gateway;
    GenerateFirstFrameDialog d(QString(), o);
    choose_model(d, QStringLiteral("nano-banana-pro"));
    d.resolution_combo->setCurrentText(QStringLiteral("4K"));
    *release = true;
    ASSERT_TRUE(turn_events_until([&] { return d.model_combo->count() == 4; }));
    EXPECT_EQ(d.selected_model(), u("nano-banana-pro"));
    EXPECT_EQ(d.get_options()["resolution"], "4K");  // the rows were left alone
}

TEST_F(ImageDialogTest, ReferenceEditorOnlyWhenAListWasGiven)
{
    GenerateFirstFrameDialog without(QString(), options());
    EXPECT_EQ(without.ref_editor, nullptr);
    EXPECT_FALSE(without.get_options().contains("ref_images"));

    Options o = options();
    o.ref_images = Json::array();
    GenerateFirstFrameDialog with_empty(QString(), o);
    ASSERT_NE(with_empty.ref_editor, nullptr);
    EXPECT_EQ(with_empty.ref_editor->row_count(), 0);
    EXPECT_EQ(with_empty.get_options()["ref_images"], Json::array());

    // Rows edited in the editor come back; the prompt text is not rebuilt.
    prompts->files = {picture(QStringLiteral("extra.png"))};
    QTest::mouseClick(with_empty.ref_editor->add_btn, Qt::LeftButton);
    EXPECT_EQ(with_empty.get_options()["ref_images"].size(), 1u);
    EXPECT_EQ(with_empty.get_options()["prompt"], "");
}

TEST_F(ImageDialogTest, AutomaticModeTakesTheReferencesAndBringsThePictureBack)
{
    const QString scene = picture(u("场景.png"));
    Options o = options(Json{{"image_generation_model", "nano-banana-2"}});
    o.auto_ref_images = QStringList{scene, QString(), QStringLiteral("/nowhere/角色.v2.jpg")};
    o.auto_output_dir = QStringLiteral("/p/首帧图片");
    o.auto_history_key = u("分镜_1-01");
    GenerateFirstFrameDialog d(u("原提示词"), o);
    d.resolution_combo->setCurrentText(QStringLiteral("1K"));
    QTest::mouseClick(d.auto_btn, Qt::LeftButton);
    ASSERT_EQ(assistants->auto_requests.size(), 1u);
    const AutoGenRequest& r = assistants->auto_requests[0];
    EXPECT_EQ(r.prompt, u("原提示词"));
    EXPECT_EQ(r.ref_images, Json::array({Json{{"path", ss(scene)}, {"name", ss(u("场景"))}},
                                         Json{{"path", ss(u("/nowhere/角色.v2.jpg"))}, {"name", ss(u("角色.v2"))}}}));
    EXPECT_EQ(r.gen_model, u("nano-banana-2"));
    EXPECT_EQ(r.aspect_ratio, u("9:16"));
    EXPECT_EQ(r.resolution, std::optional<QString>(u("1K")));
    EXPECT_EQ(r.output_dir, u("/p/首帧图片"));
    EXPECT_EQ(r.history_key, u("分镜_1-01"));

    // Closed without a pick: this dialog stays as it was.
    assistants->auto_result(Json());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.get_options().contains("auto_result_image"));

    assistants->auto_result(Json{{"image_path", "/p/auto/attempt_02.jpg"}, {"prompt", ss(u("自动提示词"))}});
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.get_options()["auto_result_image"], "/p/auto/attempt_02.jpg");
    EXPECT_EQ(d.get_options()["prompt"], ss(u("自动提示词")));
}

TEST_F(ImageDialogTest, AutomaticModeUsesTheEditorsRowsAndCanBeLeftOut)
{
    const QString a = picture(QStringLiteral("a.png"));
    Options o = options(Json{{"image_generation_model", "grok-image"}});
    o.ref_images = Json::array({Json{{"name", "A"}, {"path", ss(a)}}});
    o.auto_ref_images = QStringList{QStringLiteral("/ignored.png")};
    GenerateFirstFrameDialog d(QString(), o);
    QTest::mouseClick(d.auto_btn, Qt::LeftButton);
    ASSERT_EQ(assistants->auto_requests.size(), 1u);
    EXPECT_EQ(assistants->auto_requests[0].ref_images, Json::array({Json{{"name", "A"}, {"path", ss(a)}}}));
    EXPECT_FALSE(assistants->auto_requests[0].resolution.has_value());  // grok takes none

    Options no_auto = options();
    no_auto.allow_auto = false;
    EXPECT_EQ(GenerateFirstFrameDialog(QString(), no_auto).auto_btn, nullptr);
}

// The tooltip counts the scorers the settings configure.
TEST_F(ImageDialogTest, AutomaticModesTooltipCountsTheConfiguredScorers)
{
    for (const int count : {3, 5}) {
        GenerateFirstFrameDialog d(QString(), options(Json{{"auto_score_count", count}}));
        ASSERT_NE(d.auto_btn, nullptr);
        EXPECT_EQ(
            d.auto_btn->toolTip(),
            u("全自动模式：自动优化提示词 → 生成 → %1个大模型评分，不达标自动带反馈重试，可挑选最佳结果").arg(count));
    }
}

TEST_F(ImageDialogTest, RefreshAndOptimiserReplaceThePrompt)
{
    std::optional<QString> rebuilt;
    Options o = options(Json{{"image_generation_model", "gpt-image-2"}});
    o.title = u("生成场景全景图");
    o.refresh_callback = [&rebuilt] { return rebuilt; };
    GenerateFirstFrameDialog d(u("旧"), o);
    EXPECT_EQ(d.windowTitle(), u("生成场景全景图"));

    QTest::mouseClick(d.refresh_btn, Qt::LeftButton);  // nothing came back
    EXPECT_EQ(d.prompt_edit->toPlainText(), u("旧"));
    rebuilt = u("按规则拼接");
    QTest::mouseClick(d.refresh_btn, Qt::LeftButton);
    EXPECT_EQ(d.prompt_edit->toPlainText(), u("按规则拼接"));

    QTest::mouseClick(d.optimize_btn, Qt::LeftButton);
    ASSERT_EQ(assistants->optimize_requests.size(), 1u);
    const OptimizeRequest& r = assistants->optimize_requests[0];
    EXPECT_EQ(r.target_type, u("image"));
    EXPECT_EQ(r.target_desc, u("生成场景全景图"));
    EXPECT_TRUE(r.ref_images.isEmpty());
    EXPECT_EQ(r.gen_context, Json({{"gen_model", "gpt-image-2"}}));
    assistants->optimize_result(u("优化后"));
    EXPECT_EQ(d.prompt_edit->toPlainText(), u("优化后"));

    QTest::mouseClick(d.generate_btn, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(ImageDialogTest, EveryTextIsReadableOnASmallScreen)
{
    AppThemeScope theme;
    GenerateFirstFrameDialog d(u("提示词"), options());
    show_on_small_screen(&d);
    const QStringList faults = clipped_texts(&d);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The dialog opened while the key is not there asks the gateway for its
// model list only with the key: one being read is waited for (off the GUI
// thread) and the list asked with it; without one (a store that did not
// answer, none stored) the gateway is not asked and the cached list stays.
class ImageDialogModelList : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();
    }
    void TearDown() override
    {
        wait_for_dialog_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        SimTest::TearDown();
    }
};

TEST_F(ImageDialogModelList, TheGatewayIsAskedOnlyWithTheKey)
{
    const struct {
        const char* what;
        KeyAbsence how;
        size_t keyed_lists;  // model-list requests, each with the key
    } cases[] = {
        {"being read", KeyAbsence::Reading, 1},
        {"store silent", KeyAbsence::StoreSilent, 0},
        {"none stored", KeyAbsence::Missing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clear_requests();
        AbsentKey absent(c.how);
        {
            GenerateFirstFrameDialog d(u("雨夜"), GenerateFirstFrameDialog::Options{});
            EXPECT_GT(d.model_combo->count(), 0);  // the cached list, at once
            if (c.how == KeyAbsence::Reading) {
                QTest::qWait(200);
                EXPECT_TRUE(sim.requests_to("GET", "/v1/models").empty());
                absent.answer();
            }
            wait_for_dialog_threads();
        }
        const auto lists = sim.requests_to("GET", "/v1/models");
        EXPECT_EQ(lists.size(), c.keyed_lists);
        for (const auto& r : lists)
            EXPECT_EQ(r.header("Authorization"), "Bearer mw-held-0123456789");
    }
}

}  // namespace
}  // namespace cq::test
