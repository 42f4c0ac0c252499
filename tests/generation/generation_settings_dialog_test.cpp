// The general generation settings dialog: what it shows of the settings
// file, the scheme rules of the automatic mode, and that "保存" writes its
// own keys and nothing else.
#include "generation/widgets/generation_settings_dialog.h"

#include "data/app_paths.h"
#include "data/knowledge_base.h"
#include "gateway/model_cache.h"
#include "ui/model_pickers.h"

#include "dialog_fixture.h"
#include "support/account_test_support.h"
#include "support/layout_check.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTest>

namespace cq::test {
namespace {

// Six gateway LLMs in six families; all but the chat model see pictures.
Json gateway_llms()
{
    return Json::parse(R"([
        {"id": "acme/chat-2", "name": "Chat", "image": false, "description": ""},
        {"id": "pico/vision-3", "name": "Vision", "image": true, "description": ""},
        {"id": "gamma/omni-1", "name": "Omni", "image": true, "description": ""},
        {"id": "zeta/eye-2", "name": "Eye", "image": true, "description": ""},
        {"id": "kappa/see-4", "name": "See", "image": true, "description": ""},
        {"id": "lambda/look-5", "name": "Look", "image": true, "description": ""}])");
}

// Builds a list in the shape the settings file stores, one provider and model pair for each scorer
// row, in row order. The tests compare it with the file as a whole, so order and provider count
// too.
Json scorers(std::initializer_list<const char*> models)
{
    Json list = Json::array();
    for (const char* m : models)
        list.push_back(Json{{"provider", "mintway"}, {"model", m}});
    return list;
}

// Reads all five rows without asking whether they are hidden, so the result has five entries under
// either scheme. Tests that care about the first three cut it with mid(0, 3).
QStringList row_models(const std::array<ScoreModelRow*, 5>& rows)
{
    QStringList models;
    for (const ScoreModelRow* r : rows)
        models << r->model();
    return models;
}

// Adds the settings file and the dialog to the set-up of DialogTest. A test calls write_settings()
// first and open() after it, so that the dialog is built from the file. The dialog has no parent
// and belongs to the returned pointer, so one held in a local is gone before TearDown() waits for
// the dialog threads.
class SettingsDialogTest : public DialogTest {
protected:
    // The settings file: the gateway's LLMs plus `extra`; with a gateway key.
    void write_settings(const Json& extra = Json::object(), bool with_key = true)
    {
        Json settings{{"mintway_models", gateway_llms()}};
        // update() replaces whole top-level keys, so a test may pass its own "mintway_models" and
        // get that list instead of the six models, not a mixture of both.
        settings.update(extra);
        save_settings(settings);
        if (with_key)
            set_gateway_key(QStringLiteral("sk-test"));
    }

    std::unique_ptr<GenerationSettingsDialog> open(GenerationSettingsDialog::Options options = {})
    {
        // A test that passes its own options still gets the fake prompts, so a message box is
        // recorded and answered there and no real one waits for a user.
        if (!options.prompts)
            options.prompts = prompts;
        return std::make_unique<GenerationSettingsDialog>(nullptr, options);
    }

    // Reads the file afresh on each call, so a check sees what was written and not what the dialog
    // holds. A value kept from an earlier call does not follow later saves.
    static Json on_disk() { return read_json_file(get_config_path()); }
};

TEST_F(SettingsDialogTest, ChangingTheSchemeResetsTheThresholdsAndShowsItsRows)
{
    // 4, 90 and 88 differ from the values that either scheme sets below (2, 85, 80 and 3, 80, 75),
    // so seeing them in the dialog shows that they came from the file and that opening it did not
    // reset them.
    write_settings({{"auto_score_count", 5},
                    {"auto_success_min_models", 4},
                    {"auto_success_min_score", 90},
                    {"auto_success_avg_score", 88}});
    auto d = open();
    EXPECT_EQ(d->windowTitle(), u("生成通用设置"));
    EXPECT_EQ(d->score_count_combo->currentText(), u("5 个评分模型"));
    EXPECT_EQ(d->min_models_spin->value(), 4);
    EXPECT_EQ(d->min_score_spin->value(), 90);
    EXPECT_EQ(d->avg_score_spin->value(), 88);
    // isHidden() tells whether a row was hidden explicitly. The dialog is never shown in this
    // test, so isVisible() would be false for all rows and could not tell the schemes apart.
    EXPECT_FALSE(d->score_rows[4]->isHidden());

    // Index 0 is the 3-model scheme. The change itself resets the three thresholds and hides the
    // fourth and fifth rows with their labels, indexes 3 and 4.
    d->score_count_combo->setCurrentIndex(0);
    EXPECT_EQ(d->min_models_spin->value(), 2);
    EXPECT_EQ(d->min_score_spin->value(), 85);
    EXPECT_EQ(d->avg_score_spin->value(), 80);
    EXPECT_TRUE(d->score_rows[3]->isHidden());
    EXPECT_TRUE(d->score_row_labels[4]->isHidden());
    EXPECT_FALSE(d->score_rows[2]->isHidden());

    // Going back to five models gives that scheme's own defaults, 3, 80 and 75. The 4, 90 and 88
    // read from the file are not brought back.
    d->score_count_combo->setCurrentIndex(1);
    EXPECT_EQ(d->min_models_spin->value(), 3);
    EXPECT_EQ(d->min_score_spin->value(), 80);
    EXPECT_EQ(d->avg_score_spin->value(), 75);

    // Under the 3-model scheme more passing models than scorers may be set.
    d->score_count_combo->setCurrentIndex(0);
    // The scheme has to be chosen before the threshold is set, because changing the scheme resets
    // it. In the other order the 5 would be replaced by 2 before the save.
    d->min_models_spin->setValue(5);
    QTest::mouseClick(d->save_btn, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    const Json file = on_disk();
    EXPECT_EQ(file["auto_score_count"], 3);
    EXPECT_EQ(file["auto_success_min_models"], 5);
    EXPECT_EQ(file["auto_success_min_score"], 85);
    EXPECT_EQ(file["auto_success_avg_score"], 80);
}

TEST_F(SettingsDialogTest, ScorerRowsRoundTripUnderEitherScheme)
{
    const Json five = scorers({"pico/vision-3", "gamma/omni-1", "zeta/eye-2", "kappa/see-4", "lambda/look-5"});
    const QStringList five_ids = {"pico/vision-3", "gamma/omni-1", "zeta/eye-2", "kappa/see-4", "lambda/look-5"};
    // The same lists are written, shown, saved and reopened under both schemes, because the scheme
    // may change which rows are visible but not which choices are kept.
    for (int scheme : {5, 3}) {
        SCOPED_TRACE(scheme);
        write_settings({{"auto_score_count", scheme},
                        {"auto_score_models_3", scorers({"pico/vision-3", "gamma/omni-1", "zeta/eye-2"})},
                        {"auto_score_models_5", five},
                        {"design_score_models_3", scorers({"acme/chat-2", "gamma/omni-1", "kappa/see-4"})}});
        // The merging save puts the defaults in place of an empty list, so
        // the file is given one directly.
        Json stored = on_disk();
        stored["design_score_models_5"] = Json::array();
        write_json_file(get_config_path(), stored);
        {
            // The inner block destroys the dialog before the file is checked and the next dialog
            // is opened, so nothing below depends on the state of the first one.
            auto d = open();
            EXPECT_EQ(row_models(d->score_rows), five_ids);
            // Design rows: the 3-list fills rows 1 to 3 when the 5-list is empty.
            EXPECT_EQ(row_models(d->design_rows).mid(0, 3),
                      QStringList({"acme/chat-2", "gamma/omni-1", "kappa/see-4"}));
            // The design rows do not follow the automatic mode's scheme: all five stay on view
            // even when auto_score_count is 3.
            for (const ScoreModelRow* row : d->design_rows)
                EXPECT_FALSE(row->isHidden());
            d->save_and_close();
        }
        const Json file = on_disk();
        // The rows hidden under the 3-model scheme are saved all the same.
        EXPECT_EQ(file["auto_score_models_5"], five);
        EXPECT_EQ(file["auto_score_models_3"], scorers({"pico/vision-3", "gamma/omni-1", "zeta/eye-2"}));
        EXPECT_EQ(file["design_score_count"], 5);
        EXPECT_EQ(file["design_score_models_3"], scorers({"acme/chat-2", "gamma/omni-1", "kappa/see-4"}));
        // The list was empty on disk, and the save writes one entry for each of the five design
        // rows. It is no longer empty the next time, so the 3-list is then not needed to fill the
        // rows.
        EXPECT_EQ(file["design_score_models_5"].size(), 5u);
        // The unnamed dialog lives until the end of the full statement, so its rows are still
        // valid while row_models() reads them.
        EXPECT_EQ(row_models(open()->score_rows), five_ids);
    }
}

TEST_F(SettingsDialogTest, WithoutAKeyTheScorerListsStayTheDefaults)
{
    // The stored list has a single model and so differs from the default lists. Finding the
    // defaults after the save shows that rows without a provider do not end up in the file as
    // empty scorers.
    write_settings({{"auto_score_models_3", scorers({"pico/vision-3"})}}, /*with_key=*/false);
    auto d = open();
    for (const ScoreModelRow* row : d->score_rows)
        EXPECT_TRUE(row->provider().isEmpty());
    for (QLabel* status : d->model_status_labels) {
        EXPECT_EQ(status->text(), u("✗ 未配置 API Key"));
        EXPECT_EQ(status->styleSheet(), u("color: #c62828; font-size: 10px;"));
    }
    d->save_and_close();
    const Json file = on_disk();
    EXPECT_EQ(file["auto_score_models_3"], DEFAULT_SCORE_MODELS_3());
    EXPECT_EQ(file["auto_score_models_5"], DEFAULT_SCORE_MODELS_5());
    EXPECT_EQ(file["design_score_models_5"], DEFAULT_SCORE_MODELS_5());
}

// Without a key the function models' marks say why: while the key is read
// they say so and show the key once it is in (the scorer rows then offer
// the gateway with the stored choices); after a store that did not answer
// they say that (a key may well be stored); "未配置" only when none is.
TEST_F(SettingsDialogTest, WithoutAKeyTheModelMarksSayWhy)
{
    // Stored before any dialog opens, so that the last checks can tell whether the choices outlive
    // a time in which the rows had no gateway to offer.
    const Json stored = scorers({"pico/vision-3", "gamma/omni-1", "zeta/eye-2"});
    write_settings({{"auto_score_models_3", stored}}, /*with_key=*/false);
    const struct {
        const char* what;
        KeyAbsence how;
        QString mark;
    } cases[] = {
        {"being read", KeyAbsence::Reading, u("正在读取密钥…")},
        {"store silent", KeyAbsence::StoreSilent, u("✗ 系统凭据库没有应答")},
        {"none stored", KeyAbsence::Missing, u("✗ 未配置 API Key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the dialog, so the key is already in this state when the dialog is
        // built. Locals are destroyed in reverse order, so it also outlasts the dialog.
        AbsentKey absent(c.how);
        auto d = open();
        for (QLabel* status : d->model_status_labels)
            EXPECT_EQ(status->text(), c.mark);
        // Only a read that is under way can still bring a key. For the other two cases the mark is
        // final and the round ends here.
        if (c.how != KeyAbsence::Reading)
            continue;
        absent.answer();
        // The answer reaches the dialog through the event loop, so the loop has to turn before the
        // marks change. Waiting on the first mark is enough: the loop below expects the others to
        // have changed along with it.
        ASSERT_TRUE(turn_events_until([&] { return d->model_status_labels[0]->text() == u("✓ 就绪"); }));
        for (QLabel* status : d->model_status_labels)
            EXPECT_EQ(status->text(), u("✓ 就绪"));
        // The scorer rows offer the gateway now, with the stored choices,
        // which a 保存 keeps.
        EXPECT_EQ(row_models(d->score_rows).mid(0, 3), QStringList({"pico/vision-3", "gamma/omni-1", "zeta/eye-2"}));
        // collect_settings() gives what a save would write without touching the file, so the
        // stored list can be compared without closing the dialog.
        EXPECT_EQ(d->collect_settings()["auto_score_models_3"], stored);
    }
}

TEST_F(SettingsDialogTest, FunctionModelListsKeepTheStoredChoice)
{
    // The list has a padded name, an empty one and a duplicate. " flux-3 " is trimmed and then
    // equals the last entry, the empty name is dropped, and flux-3 and seedream-5 remain in that
    // order.
    model_cache::set_models(QStringLiteral("image"), {QStringLiteral(" flux-3 "), QString(),
                                                      QStringLiteral("seedream-5"), QStringLiteral("flux-3")});
    model_cache::set_model_descriptions(QStringLiteral("image"), {{QStringLiteral("flux-3"), u("快速出图")}});
    model_cache::set_models(QStringLiteral("video"), {QStringLiteral("kling-v9"), QStringLiteral("MiniMax-H3-Max")});
    model_cache::set_models(QStringLiteral("speech"), {QStringLiteral("speech-3")});
    // Several stored values are ones the lists do not offer. A model is kept even so: old-image is
    // added at the end of its list. The ratio and font size are brought into range instead: 2:3
    // becomes 9:16, and 40 becomes 32.
    write_settings({{"image_generation_model", "old-image"},
                    {"video_generation_model", "MiniMax-H3"},
                    {"translate_model", "zeta/extra-9"},
                    {"default_aspect_ratio", "2:3"},
                    {"prompt_font_size", 40}});
    auto d = open();

    EXPECT_EQ(combo_values(*d->image_model_combo), QStringList({"flux-3", "seedream-5", "old-image"}));
    EXPECT_EQ(d->image_model_combo->currentData().toString(), u("old-image"));
    EXPECT_EQ(d->image_model_combo->itemData(0, Qt::ToolTipRole).toString(), u("快速出图"));
    // The tool tip of the closed box has to follow the selected item, so the item with a
    // description is selected for a moment.
    d->image_model_combo->setCurrentIndex(0);
    EXPECT_EQ(d->image_model_combo->toolTip(), u("快速出图"));
    // Back to the stored model at index 2, as the save below is expected to write old-image and
    // would otherwise write flux-3.
    d->image_model_combo->setCurrentIndex(2);
    // A video model the submission refuses is not offered.
    EXPECT_EQ(combo_values(*d->video_model_combo), QStringList({"MiniMax-H3-Max", "MiniMax-H3"}));
    EXPECT_EQ(d->video_model_combo->currentData().toString(), u("MiniMax-H3"));
    EXPECT_EQ(combo_values(*d->speech_ch_combo), QStringList({"speech-2.8-hd", "speech-3"}));
    // The cache holds only speech-3. The other names are offered without it, so both speech lists
    // have a usable choice before any model list has been fetched.
    EXPECT_EQ(combo_values(*d->speech_en_combo), QStringList({"eleven_v3", "speech-2.8-hd", "speech-3"}));
    EXPECT_EQ(d->speech_en_combo->currentData().toString(), u("eleven_v3"));
    EXPECT_EQ(d->translate_selector->model(), u("zeta/extra-9"));
    for (QLabel* status : d->model_status_labels)
        EXPECT_EQ(status->text(), u("✓ 就绪"));
    EXPECT_EQ(d->aspect_ratio_combo->currentText(), u("9:16"));
    EXPECT_EQ(d->prompt_font_size_spin->value(), 32);

    d->save_and_close();
    const Json file = on_disk();
    EXPECT_EQ(file["image_generation_model"], "old-image");
    EXPECT_EQ(file["video_generation_model"], "MiniMax-H3");
    EXPECT_EQ(file["speech_model_ch"], "speech-2.8-hd");
    EXPECT_EQ(file["translate_model"], "zeta/extra-9");
    // Opening and saving is enough to replace a ratio that is not offered, without the user
    // touching the box. The same goes for the font size.
    EXPECT_EQ(file["default_aspect_ratio"], "9:16");
    EXPECT_EQ(file["prompt_font_size"], 32);
}

TEST_F(SettingsDialogTest, SaveWritesItsOwnKeysOverWhatIsOnDiskNow)
{
    write_settings({{"llm_use_proxy", "0"}, {"common_prompt", "旧的"}, {"resource_fill_model", "m-1"}});
    // A key the program does not know, as the README shows it.
    Json stored = on_disk();
    // Added through the raw file, next to keys that belong to other parts of the program. The save
    // must leave both kinds alone.
    stored["log_level"] = "debug";
    write_json_file(get_config_path(), stored);
    auto d = open();
    const std::vector<std::string> own = {"common_prompt",
                                          "negative_prompt",
                                          "default_aspect_ratio",
                                          "prompt_font_size",
                                          "llm_provider",
                                          "auto_score_count",
                                          "auto_optimize_provider",
                                          "auto_optimize_model",
                                          "auto_score_models_3",
                                          "auto_score_models_5",
                                          "auto_success_min_models",
                                          "auto_success_min_score",
                                          "auto_success_avg_score",
                                          "auto_success_mode",
                                          "auto_max_attempts",
                                          "translate_model_provider",
                                          "translate_model",
                                          "storyboard_design_provider",
                                          "storyboard_design_model",
                                          "design_score_count",
                                          "design_score_models_3",
                                          "design_score_models_5",
                                          "image_generation_model",
                                          "video_generation_model",
                                          "speech_model_ch",
                                          "speech_model_en"};
    // The lists are compared in order, so a key added to the dialog has to be added here at the
    // same place. A foreign key in this set would be written back with the value it had when the
    // dialog opened, undoing a later change by its owner.
    EXPECT_EQ(keys_of(d->collect_settings()), own);

    // Another writer (the model-list refresh) changes the file meanwhile.
    save_settings({{"resource_fill_model", "m-2"}, {"mintway_models_image", Json::array({"flux-3"})}});
    d->common_prompt_edit->setPlainText(u("电影感，4K"));
    d->success_mode_combo->setCurrentIndex(1);
    QTest::mouseClick(d->save_btn, Qt::LeftButton);

    const Json file = on_disk();
    EXPECT_EQ(file["common_prompt"], ss(u("电影感，4K")));
    EXPECT_EQ(file["auto_success_mode"], "all");
    EXPECT_EQ(file["llm_provider"], "mintway");
    EXPECT_EQ(file["resource_fill_model"], "m-2");
    EXPECT_EQ(file["mintway_models_image"], Json::array({"flux-3"}));
    EXPECT_EQ(file["llm_use_proxy"], "0");
    EXPECT_EQ(file["log_level"], "debug");
    // The gateway key lives in the credential store. Saving must neither copy it into the settings
    // file nor change it in the store.
    EXPECT_FALSE(file.contains("mintway_api_key"));
    EXPECT_EQ(store->secret(), std::optional<QString>(u("sk-test")));
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(SettingsDialogTest, AFailedWriteIsShownAndKeepsTheDialogOpen)
{
    write_settings({{"common_prompt", "旧的"}});
    auto d = open();
    // The file has to go first, because mkpath() cannot make a folder where a file of that name
    // stands. The folder then makes the write fail.
    QFile::remove(get_config_path());
    ASSERT_TRUE(QDir().mkpath(get_config_path()));  // nothing can be written there now
    QTest::mouseClick(d->save_btn, Qt::LeftButton);
    // Stops the test here if no message was shown, since the next lines read the first entry.
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("error"));
    EXPECT_EQ(prompts->shown[0].title, u("保存失败"));
    EXPECT_TRUE(prompts->shown[0].text.startsWith(u("保存设置失败: ")));
    EXPECT_NE(d->result(), QDialog::Accepted);
    // The folder is removed before the cancel, so that the last check can tell whether cancelling
    // writes a file. QFile::remove() in TearDown() would not remove a folder.
    QDir(get_config_path()).removeRecursively();

    QTest::mouseClick(d->cancel_btn, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(QFileInfo::exists(get_config_path()));
}

TEST_F(SettingsDialogTest, KnowledgeButtonOpensTheConfigurationOnlyFromTheWindow)
{
    write_settings();
    // No open_knowledge_config is given here, as when the dialog is opened from a tool. The button
    // then has nothing to call, and the click must pass without a message.
    auto from_tool = open();
    EXPECT_TRUE(from_tool->knowledge_tip_label->text().endsWith(u("当前知识库目录：") + get_knowledge_base_dir()));
    QTest::mouseClick(from_tool->knowledge_btn, Qt::LeftButton);  // does nothing
    EXPECT_TRUE(prompts->shown.empty());

    int opened = 0;
    GenerationSettingsDialog::Options options;
    // The callback holds a reference to the counter, which is declared earlier and so outlives the
    // dialog that stores the callback.
    options.open_knowledge_config = [&opened] { ++opened; };
    auto from_window = open(options);
    QTest::mouseClick(from_window->knowledge_btn, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST_F(SettingsDialogTest, EveryTextIsReadableOnASmallScreen)
{
    // It asks for more than a laptop has; the program fits it when shown.
    LaptopScreenScope screen;
    // The theme is in force before the dialog is built, so the texts are measured with the fonts
    // and paddings the program uses.
    AppThemeScope theme;
    auto d = open();
    show_on_small_screen(d.get());
    const QStringList faults = clipped_texts(d.get());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// On a 1366 x 768 screen the dialog opens 1320 px wide with a scroll area as
// wide, and it can be narrowed to its minimum width: at either width its two
// columns fit without a sideways scroll bar, even with a long model name,
// which its lists still show whole when opened.
TEST_F(SettingsDialogTest, ColumnsFitASmallScreenWithoutScrollingSideways)
{
    AppThemeScope theme;
    const QString long_id = QStringLiteral("vendor/very-long-vision-model-name-preview-2026-05-01");
    Json llms = gateway_llms();
    // Added to a copy of the six models. The list passed to write_settings() replaces the usual
    // one as a whole, so the dialog offers seven.
    llms.push_back(Json{{"id", ss(long_id)}, {"name", "Long"}, {"image", true}, {"description", ""}});
    write_settings({{"mintway_models", llms},
                    {"auto_score_count", 5},
                    {"auto_score_models_5", scorers({"pico/vision-3", "gamma/omni-1", "zeta/eye-2", "kappa/see-4",
                                                     "vendor/very-long-vision-model-name-preview-2026-05-01"})}});
    auto d = open();
    auto* scroll = d->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll && scroll->widget());
    // The test screen is smaller than a laptop's: give the scroll area what
    // a 1366 px screen gives it.
    scroll->setMaximumWidth(SMALL_SCREEN.width() - 80);
    for (const int width : {SMALL_SCREEN.width() - 80, d->minimumWidth()}) {
        // Both ends of the width range are tried. The height is the minimum, so that a vertical
        // scroll bar, which takes width from the columns, is likely to be there.
        d->resize(width, d->minimumHeight());
        show_on_small_screen(d.get());
        const QStringList faults = sideways_scrolling(d.get()) + clipped_texts(d.get());
        EXPECT_TRUE(faults.isEmpty()) << width << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
    const int scroll_bar = d->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QMargins margins = d->layout()->contentsMargins();
    // The columns have to fit what the dialog has left at its narrowest. With margins of 10 px on
    // each side and a 15 px scroll bar, say, a minimum width of 900 px would leave 865 px for
    // them.
    EXPECT_LE(scroll->widget()->minimumSizeHint().width(),
              d->minimumWidth() - margins.left() - margins.right() - scroll_bar);

    // The fifth row holds the long name. The closed box may be narrower than its text, or the
    // columns would not fit, so the opened list needs a minimum width of its own that covers the
    // whole name.
    QComboBox* combo = d->score_rows[4]->model_combo;
    ASSERT_EQ(combo->currentData().toString(), long_id);
    EXPECT_GE(combo->view()->minimumWidth(), combo->view()->fontMetrics().horizontalAdvance(combo->currentText()));
}

}  // namespace
}  // namespace cq::test
