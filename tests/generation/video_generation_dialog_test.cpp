// The video generation dialog: the models it offers, rows by the model's
// capabilities, the reference file rows and their limits, the options it
// returns, and its prompt box.
#include "generation/widgets/video_generation_dialog.h"

#include "gateway/video_generation_api.h"
#include "ui/resizable_text_edit.h"

#include "dialog_fixture.h"
#include "support/layout_check.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

namespace cq::test {
namespace {

using Options = GenerateVideoDialog::Options;

// Capability rows by model id; an id not listed has none.
Json test_rows()
{
    // The two rows differ where the tests need a contrast. The first has defaults for resolution
    // and ratio, a ratio label and no modes; the second has modes and a default mode but no
    // default resolution or ratio, so a switch between them shows which choices are replaced and
    // which stay.
    return Json{
        {"MiniMax-H3",
         {{"aspect_ratios", {"9:16", "16:9"}},
          {"default_aspect_ratio", "9:16"},
          {"aspect_ratio_labels", {{"9:16", "竖屏 9:16"}}},
          {"resolutions", {"480P", "768P"}},
          {"default_resolution", "768P"},
          {"durations", {5, 8, 10}},
          {"default_duration", 5},
          {"max_ref_videos", 2},
          {"max_ref_audios", 0}}},
        {"MiniMax-H3-Max",
         {{"aspect_ratios", {"9:16", "16:9"}},
          {"resolutions", {"480P", "1080P"}},
          {"durations", {5, 8, 10}},
          {"default_duration", 5},
          {"modes", {"std", "pro"}},
          {"default_mode", "pro"},
          {"mode_label", "参考模式"},
          {"max_ref_videos", 1},
          {"max_ref_audios", 2}}},
    };
}

// Adds to the dialog fixture a clean stored prompt height, ready-made options and a way to switch
// models. The stored height outlives a dialog, so it is cleared on both sides of each test.
class VideoDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // A height left in the settings would change the size the prompt box starts with, and the
        // drag test counts from the default.
        QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).remove(KEY);
    }
    void TearDown() override
    {
        // The drag test ends with 150 stored under this key; without the removal it would stay in
        // the settings after the run.
        QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).remove(KEY);
        DialogTest::TearDown();
    }

    // With table_rows false the dialog asks the lambda for capabilities, so the tests work with
    // the fixed rows above. With true, model_config stays unset and the dialog uses its own table.
    Options options(bool table_rows = false)
    {
        Options o;
        o.prompts = prompts;
        o.assistants = assistants;
        if (!table_rows) {
            o.model_config = [](const QString& model) -> std::optional<Json> {
                // The rows are built afresh on each call and the match is returned by value, so no
                // reference into this local object leaves the lambda.
                const Json rows = test_rows();
                const auto it = rows.find(ss(model));
                if (it == rows.end())
                    return std::nullopt;
                return *it;
            };
        }
        return o;
    }

    // Selects a model by the id held as item data. An id the dialog does not offer is appended
    // first, which is how a test reaches a model without a capability row.
    static void choose(GenerateVideoDialog& d, const QString& id)
    {
        int at = d.model_combo->findData(id);
        if (at < 0) {
            // The id is given twice, as the visible text and as the item data; findData looks only
            // at the data.
            d.model_combo->addItem(id, id);
            at = d.model_combo->count() - 1;
        }
        d.model_combo->setCurrentIndex(at);
    }

    // Settings key of the prompt box height. The tests write it before a dialog is built and read
    // it back after a drag.
    static constexpr const char* KEY = "generate_video_prompt_height";
};

// The cached list is filtered by what the submission supports, keeping its order and spelling and
// dropping repeats. If nothing is left, the dialog falls back to the models of its table.
TEST_F(VideoDialogTest, OffersOnlyModelsTheSubmissionTakes)
{
    struct Case {
        const char* what;
        QStringList cached;
        QStringList offered;
    };
    // In the second case four cached ids shrink to two: kling-v9 is refused both times, while
    // minimax-h3 passes in its own letter case and stays behind MiniMax-H3-Max.
    const std::vector<Case> cases = {
        {"nothing cached: the table", {}, {"MiniMax-H3", "MiniMax-H3-Max"}},
        {"cached ids the submission refuses are left out",
         {"kling-v9", "MiniMax-H3-Max", "minimax-h3", "kling-v9"},
         {"MiniMax-H3-Max", "minimax-h3"}},
        {"only refused ids cached: the table", {"kling-v9", "veo-4"}, {"MiniMax-H3", "MiniMax-H3-Max"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cache has to be filled before the dialog is built, because nothing afterwards tells
        // the dialog to load its list again.
        model_cache::set_models(QStringLiteral("video"), c.cached);
        GenerateVideoDialog d(QString(), options(/*table_rows=*/true));
        EXPECT_EQ(combo_values(*d.model_combo), c.offered);
        EXPECT_EQ(d.selected_model(), c.offered.first());
        for (const QString& id : c.offered)
            EXPECT_TRUE(video_generation_api::is_supported_video_model(id)) << id.toStdString();
    }
    // A cached id in another letter case gets the table's row.
    model_cache::set_models(QStringLiteral("video"), {QStringLiteral("minimax-h3")});
    GenerateVideoDialog d(QString(), options(/*table_rows=*/true));
    EXPECT_TRUE(d.row_shown(d.duration_combo));
    // The resolution default comes from the row found for MiniMax-H3, so the lookup ignores letter
    // case just as the filter does.
    EXPECT_EQ(d.get_options()["resolution"], "768P");
}

// Walks one dialog through three models, because what matters is how choices made under one model
// carry over to the next.
TEST_F(VideoDialogTest, RowsFollowTheModelAndItsDefaultsWin)
{
    GenerateVideoDialog d(u("推门"), options());
    ASSERT_EQ(d.selected_model(), u("MiniMax-H3"));
    // Only 9:16 has a label in the row; a ratio without one is shown as its plain value.
    EXPECT_EQ(combo_texts(*d.aspect_combo), QStringList({u("竖屏 9:16"), u("16:9")}));
    EXPECT_FALSE(d.row_shown(d.mode_combo));
    EXPECT_TRUE(d.row_shown(d.ref_video_row));
    EXPECT_FALSE(d.row_shown(d.ref_audio_row));
    // The whole object is compared, so an extra key fails too: mode is present but empty, while
    // mode_image and the reference lists are absent.
    EXPECT_EQ(d.get_options(), Json({{"model", "MiniMax-H3"},
                                     {"aspect_ratio", "9:16"},
                                     {"duration", 5},
                                     {"audio", false},
                                     {"prompt", ss(u("推门"))},
                                     {"resolution", "768P"},
                                     {"mode", ""}}));

    // The user's choices: the next model's defaults win where it has them,
    // the choice stays where it has none.
    d.duration_combo->setCurrentText(QStringLiteral("8"));
    d.resolution_combo->setCurrentText(QStringLiteral("480P"));
    // Index 1 is 16:9, the choice that differs from this model's default of 9:16.
    d.aspect_combo->setCurrentIndex(1);
    choose(d, QStringLiteral("MiniMax-H3-Max"));
    const Json max = d.get_options();
    // The chosen 8 gives way to 5, because the new row names a default duration.
    EXPECT_EQ(max["duration"], 5);
    // 480P survives because the new row lists it and names no default resolution; 16:9 stays in
    // the same way.
    EXPECT_EQ(max["resolution"], "480P");
    EXPECT_EQ(max["aspect_ratio"], "16:9");
    EXPECT_EQ(max["mode"], "pro");
    // mode_image repeats the mode and is added only when the model has modes, as the checks after
    // the next switch show.
    EXPECT_EQ(max["mode_image"], "pro");
    EXPECT_TRUE(d.row_shown(d.mode_combo));
    EXPECT_EQ(d.mode_label->text(), u("参考模式:"));

    // No capability row: only the model row, and the duration falls back to 6.
    choose(d, QStringLiteral("unknown-model"));
    for (QWidget* row : {static_cast<QWidget*>(d.resolution_combo), static_cast<QWidget*>(d.aspect_combo),
                         static_cast<QWidget*>(d.mode_combo), static_cast<QWidget*>(d.duration_combo),
                         static_cast<QWidget*>(d.ref_video_row), static_cast<QWidget*>(d.ref_audio_row)})
        EXPECT_FALSE(d.row_shown(row));
    // The value 6 is in neither row's durations, so it can only be the fallback and not a choice
    // left over from the previous model.
    EXPECT_EQ(d.get_options()["duration"], 6);
    EXPECT_EQ(d.get_options()["mode"], "");
    EXPECT_FALSE(d.get_options().contains("mode_image"));
}

// A duration must be a number as a whole. Text such as "5s" is not cut down to its leading digits
// but replaced by the fallback.
TEST_F(VideoDialogTest, DurationIsReadOnlyFromDigits)
{
    Options o = options();
    o.model_config = [](const QString&) -> std::optional<Json> {
        // The same row is returned for whatever model is asked about, so the outcome does not
        // depend on which model the dialog starts with.
        return Json{{"aspect_ratios", {"9:16"}}, {"durations", {"5s", "10", ""}}, {"default_duration", "5s"}};
    };
    GenerateVideoDialog d(QString(), o);
    // "5s" gives 6 rather than 5, "10" gives 10 and the empty text gives 6. All three texts are
    // listed in durations, since setCurrentText on a combo box that is not editable selects only
    // an existing item.
    for (const auto& [text, seconds] : std::vector<std::pair<QString, int>>{{"5s", 6}, {"10", 10}, {"", 6}}) {
        d.duration_combo->setCurrentText(text);
        EXPECT_EQ(d.get_options()["duration"], seconds) << text.toStdString();
    }
}

TEST_F(VideoDialogTest, ReferenceRowsKeepToTheModelsLimits)
{
    // The contents are plain text and the row still accepts the files, so the row goes by their
    // paths and not by what is inside.
    const QString a = picture(QStringLiteral("a.mp4"), "not really a video");
    const QString b = picture(QStringLiteral("b.mp4"), "b");
    const QString c = picture(QStringLiteral("c.mp4"), "c");
    GenerateVideoDialog d(QString(), options());
    EXPECT_EQ(d.ref_video_row->max_count(), 2);

    // One answer is queued for the file dialog. The later click on the same button finds none
    // left, which plays the part of a cancelled dialog.
    prompts->file_lists = {{a, b, c}};
    QTest::mouseClick(d.ref_video_row->browse_btn, Qt::LeftButton);
    // Three files against a cap of 2: the row tells the user and keeps the first two in the order
    // they were picked.
    EXPECT_EQ(prompts->lines(), QStringList({u("open 选择参考文件 |  | 视频文件 (*.mp4 *.webm)"),
                                             u("information 提示 | 最多支持 2 个文件，已自动截取前 2 个")}));
    EXPECT_EQ(d.ref_video_row->get_paths(), QStringList({a, b}));
    // The field shows bare file names to save room; the full paths are in the tool tip, one to a
    // line.
    EXPECT_EQ(d.ref_video_row->line_edit->text(), QStringLiteral("a.mp4; b.mp4"));
    EXPECT_EQ(d.ref_video_row->line_edit->toolTip(), a + QLatin1Char('\n') + b);
    EXPECT_EQ(d.get_options()["ref_videos"], json_text_array({a, b}));
    EXPECT_FALSE(d.get_options().contains("ref_audios"));  // this model takes none

    // A model with a lower cap cuts the list without a word.
    prompts->shown.clear();
    // The cap falls from 2 to 1, so b is dropped from the end of the list and a stays.
    choose(d, QStringLiteral("MiniMax-H3-Max"));
    EXPECT_EQ(d.ref_video_row->get_paths(), QStringList({a}));
    EXPECT_TRUE(prompts->shown.empty());

    // A cancelled file dialog keeps the list; "清除" empties it.
    QTest::mouseClick(d.ref_video_row->browse_btn, Qt::LeftButton);
    EXPECT_EQ(d.ref_video_row->get_paths(), QStringList({a}));
    QTest::mouseClick(d.ref_video_row->clear_btn, Qt::LeftButton);
    EXPECT_TRUE(d.ref_video_row->get_paths().isEmpty());
    // An empty list is left out of the options altogether instead of being returned as an empty
    // array.
    EXPECT_FALSE(d.get_options().contains("ref_videos"));
    EXPECT_EQ(d.ref_video_row->line_edit->placeholderText(), u("未选择"));

    // A cap of 0 counts as 1.
    d.ref_audio_row->set_max_count(0);
    EXPECT_EQ(d.ref_audio_row->max_count(), 1);
}

TEST_F(VideoDialogTest, SaveRefreshAndOptimiser)
{
    QStringList saved;
    // The callbacks capture these locals by reference, so they are declared before the dialog and
    // outlive it.
    std::optional<QString> rebuilt = u("重新拼接");
    Options o = options();
    o.title = u("生成视频 - 1-01");
    o.save_callback = [&saved](const QString& text) { saved << text; };
    o.refresh_callback = [&rebuilt] { return rebuilt; };
    o.ref_images = QStringList{QStringLiteral("/p/首帧图片/1-01.jpg")};
    GenerateVideoDialog d(u("原提示词"), o);

    QTest::mouseClick(d.save_btn, Qt::LeftButton);
    EXPECT_EQ(saved, QStringList({u("原提示词")}));
    EXPECT_NE(d.result(), QDialog::Accepted);  // saving keeps the dialog open

    // The text from the refresh callback replaces what the box held, without being added to it.
    QTest::mouseClick(d.refresh_btn, Qt::LeftButton);
    EXPECT_EQ(d.prompt_box->text_edit->toPlainText(), u("重新拼接"));

    // Moves the duration off its default of 5, so that the request below shows whether the context
    // is taken from the controls at the time of the click.
    d.duration_combo->setCurrentText(QStringLiteral("10"));
    QTest::mouseClick(d.optimize_btn, Qt::LeftButton);
    ASSERT_EQ(assistants->optimize_requests.size(), 1u);
    // A reference into the recorded requests, valid only as long as no further request is added to
    // the vector.
    const OptimizeRequest& r = assistants->optimize_requests[0];
    EXPECT_EQ(r.target_type, u("video"));
    EXPECT_EQ(r.target_desc, u("生成视频 - 1-01"));
    EXPECT_EQ(r.ref_images, QStringList({u("/p/首帧图片/1-01.jpg")}));
    // The context is worded for a reader: 10 becomes 10秒, and the ratio 9:16 becomes 竖屏.
    EXPECT_EQ(r.gen_context, Json({{"gen_model", "MiniMax-H3"},
                                   {"duration", ss(u("10秒"))},
                                   {"aspect", ss(u("竖屏"))},
                                   {"gen_mode", ss(u("图生视频"))}}));
    // Delivers the reply by hand after the click. It must reach the prompt box itself, since the
    // next line reads the prompt through get_options.
    assistants->optimize_result(u("优化后"));
    EXPECT_EQ(d.get_options()["prompt"], ss(u("优化后")));

    // Without a way to save, "保存" is not offered.
    GenerateVideoDialog plain(QString(), options());
    EXPECT_FALSE(plain.save_btn->isEnabled());
}

// Covers the height through its whole life: read from the settings with a lower limit and a
// default, changed by dragging, and stored on release.
TEST_F(VideoDialogTest, PromptBoxRemembersTheHeightTheUserDragsItTo)
{
    QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).setValue(KEY, 40);
    GenerateVideoDialog small(QString(), options());
    EXPECT_EQ(small.prompt_box->height(), 60);  // never below the minimum

    // This text also serves as a marker: while it is still in the settings, the drag has not
    // stored anything.
    QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).setValue(KEY, QStringLiteral("tall"));
    GenerateVideoDialog d(QString(), options());
    EXPECT_EQ(d.prompt_box->height(), 120);  // an unreadable value: the default

    QLabel* handle = d.prompt_box->handle;
    // Local and global positions shift by the same y, so the drag distance is the same whichever
    // of the two the handle reads. The buttons held are none on release, as in a real event.
    const auto send = [handle](QEvent::Type type, int y) {
        QMouseEvent e(type, QPointF(5, y), QPointF(100, 300 + y), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &e);
    };
    send(QEvent::MouseButtonPress, 3);
    send(QEvent::MouseMove, 53);
    // The press was at 3 and the move is at 53, so the box grows by 50 from 120 to 170.
    EXPECT_EQ(d.prompt_box->height(), 170);
    EXPECT_EQ(QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).value(KEY).toString(),
              u("tall"));  // nothing written while dragging
    send(QEvent::MouseMove, -500);
    // A distance of -503 would give a negative height; the minimum of 60 holds during the drag as
    // well.
    EXPECT_EQ(d.prompt_box->height(), 60);
    // The height is reckoned from where the drag began, not from the last height: 120 + (33 - 3) =
    // 150. Adding the last step of 533 to the clamped 60 would give 593.
    send(QEvent::MouseMove, 33);
    send(QEvent::MouseButtonRelease, 33);
    EXPECT_EQ(QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).value(KEY).toInt(), 150);
}

TEST_F(VideoDialogTest, EveryTextIsReadableOnASmallScreen)
{
    // Declared before the dialog and so destroyed after it, which keeps the theme in force for as
    // long as the dialog exists.
    AppThemeScope theme;
    GenerateVideoDialog d(QString(), options(/*table_rows=*/true));
    show_on_small_screen(&d);
    // Each entry describes one text that does not fit, and the failure message prints them all,
    // one to a line.
    const QStringList faults = clipped_texts(&d);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace cq::test
