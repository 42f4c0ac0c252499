/*
 * Checks the automatic image batch from building its items to reporting on them. Records chosen by
 * id become items with a prompt, references, a folder, a history key and a target. The worker then
 * takes the items in order through a replaceable pipeline, saves attempts to the history and
 * announces them by signals. A finished picture is applied through its target, either to the open
 * document or to the file on disk, with the record found by identity because positions may have
 * shifted meanwhile. The report combines the run's results with the histories. The fixtures build
 * on one another and share a temporary folder of small pictures.
 */
#include "batch/auto_full_batch.h"

#include "assistants/auto_history.h"
#include "data/credential_store.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <tuple>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;
namespace gt = generation_tasks;

// The index picks the record and sub a camera set-up inside a scene, with -1 for none. The field
// tells apart several pictures of one record, such as a costume image and a multi-angle sheet.
BatchItemId item_id(int index, int sub = -1, const QString& field = QString())
{
    BatchItemId id;
    id.index = index;
    id.sub = sub;
    id.field = field;
    return id;
}

// (path, name) of each reference entry.
std::vector<std::pair<QString, QString>> refs_of(const AutoBatchItem& item)
{
    // The order is kept as found, since the tests compare the position of each reference as well
    // as its path and name.
    std::vector<std::pair<QString, QString>> out;
    for (const Json& r : item.ref_images)
        out.emplace_back(json_str(r, "path"), json_str(r, "name"));
    return out;
}

// Base of all fixtures here: a temporary folder with six existing pictures and one path that is
// not created, plus default dialog options without a backup model.
class AutoBatchItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"scene.jpg", "a.jpg", "b.jpg", "c.jpg", "tail.jpg", "other.jpg"})
            pictures[name] = picture(QString::fromUtf8(name));
        missing = QDir(dir.path()).filePath(QStringLiteral("gone.jpg"));
    }
    QString picture(const QString& name) const { return save_picture(dir.file(name), {8, 8}); }
    // Output folders are expected next to the data file, so expected paths are built from the same
    // temporary folder.
    QString beside(const QString& folder) const { return QDir(dir.path()).filePath(folder); }
    // Only names listed in SetUp have a file. The map's index operator would insert an empty path
    // for any other name.
    QString p(const char* name) { return pictures[name]; }

    TempDir dir;
    // Initialised from dir, so it has to be declared after it: members are built in declaration
    // order and destroyed in reverse.
    ProgramDirOverride program_dir{dir.path()};
    std::map<std::string, QString> pictures;
    QString missing;
    const Json settings = Json::object();
    const Json options = Json{{"model", "nano-banana-2"}, {"aspect_ratio", "9:16"}, {"backup_model", ""}};
};

// The first frames: names, prompts in order of precedence, references in
// @image order (only files that exist), folder, key, the record they go to.
TEST_F(AutoBatchItems, FirstFramesOfShots)
{
    // The first shot has every kind of reference, including two entries with a missing file. The
    // second has no name and no stored final prompt, and the third repeats the first one's name.
    const Json shots = Json::array({
        Json{{"storyboard", " 1-1 "},
             {"final_img_prompt", "存的提示词"},
             {"scene_image_path", ss(p("scene.jpg"))},
             {"img_role_list", Json::array({Json{{"role_name", "张三"}, {"img_path", ss(p("a.jpg"))}},
                                            Json{{"name", ""}, {"img_path", ss(p("b.jpg"))}},
                                            Json{{"role_name", "李四"}, {"img_path", ss(missing)}}})},
             {"prop_list", Json::array({Json{{"name", "剑"}, {"img_path", ss(p("c.jpg"))}}})},
             {"tail_frame_ref_path", ss(p("tail.jpg"))},
             {"other_reference_images", Json::array({Json{{"filepath", ss(p("other.jpg"))}}, ss(missing)})}},
        Json{{"storyboard", ""}, {"img_prompt", "雨夜"}},
        Json{{"storyboard", "1-1"}, {"final_img_prompt", "存的"}},
    });
    Json opts = options;
    // Dialog prompts are keyed by the record's index written as text, so "2" belongs to the third
    // shot. The blank one for "1" must not hide the generated prompt.
    opts["prompts"] = Json{{"2", "对话框里改的"}, {"1", "   "}};
    const QString file = QDir(dir.path()).filePath(u("分镜.json"));
    const std::vector<AutoBatchItem> items = build_auto_batch_items(
        BatchKind::FirstFrames, shots, {item_id(0), item_id(1), item_id(2)}, opts, settings, file);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, u("1-1"));
    EXPECT_EQ(items[0].prompt, u("存的提示词"));
    // The second role has no name and is labelled by its place in the list, 人物2. 李四 and the last
    // extra reference drop out because their file does not exist.
    EXPECT_EQ(refs_of(items[0]), (std::vector<std::pair<QString, QString>>{{p("scene.jpg"), u("场景图")},
                                                                           {p("a.jpg"), u("人物·张三")},
                                                                           {p("b.jpg"), u("人物2")},
                                                                           {p("c.jpg"), u("物品·剑")},
                                                                           {p("tail.jpg"), u("尾帧图")},
                                                                           {p("other.jpg"), u("其他参考")}}));
    // The references are those the prompt rules number, in the same order.
    QStringList paths;
    for (const auto& [path, name] : refs_of(items[0]))
        paths << path;
    // Prompt text refers to pictures by number, so a list in another order would make the numbers
    // point at the wrong pictures.
    EXPECT_EQ(paths, final_img_reference_files(shots[0]));
    EXPECT_EQ(items[0].output_dir, beside(u("首帧图片")));
    // Building the items also creates the output folder, so it exists before any picture is
    // generated.
    EXPECT_TRUE(QFileInfo(items[0].output_dir).isDir());
    EXPECT_EQ(items[0].history_key, u("分镜_1-1"));
    EXPECT_EQ(items[0].target.image_field, u("img_file_path"));
    EXPECT_EQ(items[0].target.prompt_field, u("final_img_prompt"));
    EXPECT_EQ(items[0].target.identity, gt::shot_identity(shots[0]));

    // A blank dialog prompt counts as none; no stored prompt: the rules' text.
    EXPECT_EQ(items[1].name, u("分镜2"));
    EXPECT_EQ(items[1].prompt, build_final_img_prompt(shots[1], settings));
    // The same name twice: its own history file, the dialog's prompt first.
    EXPECT_EQ(items[2].name, u("1-1"));
    // The key is the data file's base name plus the item's name. The second item with the same
    // name gets （2）; without it both shots would write into one history file.
    EXPECT_EQ(items[2].history_key, u("分镜_1-1（2）"));
    EXPECT_NE(iap::history_path(items[2].output_dir, items[2].history_key),
              iap::history_path(items[0].output_dir, items[0].history_key));
    // The dialog's text wins over the stored 存的, as it also would over a generated prompt.
    EXPECT_EQ(items[2].prompt, u("对话框里改的"));
    EXPECT_EQ(items[2].target.id.index, 2);

    // No backup keys appear because the backup model is empty. Resolution and mode are present as
    // null when the dialog gives none.
    EXPECT_EQ(items[0].gen_options, (Json{{"model", "nano-banana-2"},
                                          {"model_label", "nano-banana-2"},
                                          {"aspect_ratio", "9:16"},
                                          {"resolution", nullptr},
                                          {"mode", nullptr}}));
}

TEST_F(AutoBatchItems, CharacterAndPropSheetsScenesAndCameraSetUps)
{
    const QString characters_file = QDir(dir.path()).filePath(u("人物.json"));
    const Json characters = Json::array({
        Json{{"name", "甲"}, {"costume_image_file_path", ss(p("a.jpg"))}, {"multi_angle_final_prompt", "多角度"}},
        Json{{"name", ""}, {"other_reference_images", Json::array({ss(p("other.jpg"))})}},
    });
    // The field of each id chooses the kind of sheet: the multi-angle sheet for the first
    // character and the costume image for the second.
    const std::vector<AutoBatchItem> sheets =
        build_auto_batch_items(BatchKind::CharacterImages, characters,
                               {item_id(0, -1, u("img_file_path")), item_id(1, -1, u("costume_image_file_path"))},
                               options, settings, characters_file);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, u("甲 多视角参考图"));
    EXPECT_EQ(sheets[0].prompt, u("多角度"));
    // The multi-angle sheet takes the character's costume picture as its reference, so both views
    // show the same clothes.
    EXPECT_EQ(refs_of(sheets[0]), (std::vector<std::pair<QString, QString>>{{p("a.jpg"), u("定妆图")}}));
    // This sheet is made in 16:9 although the dialog says 9:16. The costume image below keeps the
    // dialog's ratio.
    EXPECT_EQ(json_str(sheets[0].gen_options, "aspect_ratio"), u("16:9"));
    EXPECT_EQ(sheets[0].output_dir, beside(u("人物多视角参考图")));
    EXPECT_EQ(sheets[0].history_key, u("人物_甲_多视角参考图"));
    EXPECT_EQ(sheets[0].target.image_field, u("img_file_path"));
    EXPECT_EQ(sheets[0].target.prompt_field, u("multi_angle_final_prompt"));
    EXPECT_EQ(sheets[1].name, u("人物2 定妆图"));
    EXPECT_EQ(sheets[1].prompt, build_character_costume_prompt(characters[1]));
    // An extra reference may be a plain path string, as here, or an object with a filepath, as in
    // the shots above.
    EXPECT_EQ(refs_of(sheets[1]), (std::vector<std::pair<QString, QString>>{{p("other.jpg"), u("其他参考")}}));
    EXPECT_EQ(json_str(sheets[1].gen_options, "aspect_ratio"), u("9:16"));
    EXPECT_EQ(sheets[1].output_dir, beside(u("人物定妆图")));
    EXPECT_EQ(sheets[1].history_key, u("人物_人物2_定妆图"));

    const Json props = Json::array({Json{{"prop_name", "剑"}, {"img_file_path", ss(p("c.jpg"))}}});
    // Both items come from the same record and differ only by field, so the name, the history key
    // and the target fields have to keep them apart.
    const std::vector<AutoBatchItem> prop_items =
        build_auto_batch_items(BatchKind::PropImages, props,
                               {item_id(0, -1, u("img_file_path")), item_id(0, -1, u("three_view_img_file_path"))},
                               options, settings, QDir(dir.path()).filePath(u("物品.json")));
    ASSERT_EQ(prop_items.size(), 2u);
    EXPECT_EQ(prop_items[0].name, u("剑 参考图"));
    EXPECT_EQ(prop_items[0].history_key, u("物品_剑_参考图"));
    EXPECT_EQ(prop_items[1].name, u("剑 三视图"));
    EXPECT_EQ(prop_items[1].prompt, build_prop_three_view_prompt(props[0]));
    // The three-view sheet uses the prop's existing reference image, much as the multi-angle sheet
    // uses the costume image.
    EXPECT_EQ(refs_of(prop_items[1]), (std::vector<std::pair<QString, QString>>{{p("c.jpg"), u("参考图")}}));
    EXPECT_EQ(prop_items[1].target.prompt_field, u("three_view_final_prompt"));

    const QString scene_file = QDir(dir.path()).filePath(u("场景.json"));
    const Json scenes = Json::array({
        Json{{"scene_name", "客栈"},
             {"whole_view_img_file_path", ss(p("scene.jpg"))},
             {"images", Json::array({Json{{"filepath", ss(p("a.jpg"))}}})},
             {"camera_setups", Json::array({Json{{"shot_id", "A1"}, {"images", Json::array({ss(p("b.jpg"))})}},
                                            Json{{"shot_id", ""}}})}},
        Json{{"scene_name", " "}},
    });
    const std::vector<AutoBatchItem> views = build_auto_batch_items(
        BatchKind::SceneWholeViews, scenes, {item_id(0), item_id(1)}, options, settings, scene_file);
    ASSERT_EQ(views.size(), 2u);
    // Scene keys are the scene name alone, without the data file's base name that shots,
    // characters and props put in front.
    EXPECT_EQ(views[0].history_key, u("客栈"));
    // The scene's existing whole view is not among its own references; only the entries of images
    // are.
    EXPECT_EQ(refs_of(views[0]), (std::vector<std::pair<QString, QString>>{{p("a.jpg"), u("场景参考")}}));
    // A name of spaces counts as empty, so the item is named by its one-based position.
    EXPECT_EQ(views[1].name, u("场景2"));
    EXPECT_EQ(views[1].prompt, build_scene_whole_view_prompt(scenes[1], settings));
    EXPECT_EQ(views[1].output_dir, beside(u("场景全景图")));

    const std::vector<AutoBatchItem> cameras = build_auto_batch_items(
        BatchKind::CameraImages, scenes, {item_id(0, 0), item_id(0, 1)}, options, settings, scene_file);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, u("客栈 - A1"));
    EXPECT_EQ(cameras[0].history_key, u("客栈_A1"));
    // A camera picture starts from the scene's whole view and then adds the set-up's own images,
    // in that order.
    EXPECT_EQ(refs_of(cameras[0]), (std::vector<std::pair<QString, QString>>{{p("scene.jpg"), u("场景全景图")},
                                                                             {p("b.jpg"), u("机位参考")}}));
    EXPECT_EQ(cameras[0].prompt, build_camera_image_prompt(scenes[0], scenes[0]["camera_setups"][0], settings));
    // The set-up at sub index 1 has an empty shot_id, so it is called 机位2. Its identity is still
    // taken from the scene and the set-up, not from this label.
    EXPECT_EQ(cameras[1].name, u("客栈 - 机位2"));
    EXPECT_EQ(cameras[1].output_dir, beside(u("场景机位图")));
    EXPECT_EQ(cameras[1].target.identity, gt::camera_identity(scenes[0], scenes[0]["camera_setups"][1]));
}

// The backup model: the dialog's, else the settings', never the main model.
TEST_F(AutoBatchItems, BackupModelOnlyWhenItDiffers)
{
    // In the last row the dialog names the main model itself. That gives no backup at all, without
    // falling back to the settings' nano-banana-pro.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        // dialog's backup, settings' backup, expected ("" for none)
        {"", "", ""},
        {"seedream-4", "", "seedream-4"},
        {"", "nano-banana-pro", "nano-banana-pro"},
        {"", "nano-banana-2", ""},
        {"nano-banana-2", "nano-banana-pro", ""},
    };
    for (const auto& [dialog, saved, expected] : cases) {
        const Json opts{{"model", "nano-banana-2"}, {"aspect_ratio", "1:1"}, {"backup_model", dialog}};
        const Json o = _auto_gen_options(opts, Json{{"auto_backup_image_model", saved}});
        EXPECT_EQ(json_str(o, "backup_model"), u(expected)) << dialog << " / " << saved;
        // The label key must be absent, not just empty, when there is no backup, so code may test
        // for the key alone.
        EXPECT_EQ(json_find(o, "backup_model_label") != nullptr, *expected != '\0');
    }
    // A model with quality settings keeps them; a given ratio wins.
    const Json o =
        _auto_gen_options(Json{{"model", "m"}, {"aspect_ratio", "1:1"}, {"resolution", "2K"}, {"mode", "low"}},
                          Json::object(), u("16:9"));
    EXPECT_EQ(o["resolution"], "2K");
    EXPECT_EQ(o["mode"], "low");
    // The third argument replaces the dialog's 1:1. This is how a kind with a fixed format, such
    // as the multi-angle sheet, gets its ratio.
    EXPECT_EQ(o["aspect_ratio"], "16:9");
}

TEST_F(AutoBatchItems, ReadinessOfTheOptimiserAndTheScorers)
{
    const Json scorers = Json::array({Json{{"provider", "mintway"}, {"model", "x-ai/grok-4.20"}},
                                      Json{{"provider", "mintway"}, {"model", "moonshotai/kimi-k3"}}});
    Json settings_now{{"auto_optimize_provider", "mintway"},
                      {"auto_optimize_model", "qwen/qwen3.8-max"},
                      {"auto_score_models_3", scorers}};
    // The scorers lack the key as well, but the optimiser is checked first and only the first
    // obstacle is reported.
    EXPECT_EQ(_check_auto_batch_ready(settings_now), u("提示词优化模型（Mintway / qwen/qwen3.8-max）：未配置 API Key"));
    settings_now["mintway_api_key"] = "k";
    // One provider key serves the optimiser and both scorers, so adding it clears every obstacle
    // at once.
    EXPECT_EQ(_check_auto_batch_ready(settings_now), std::nullopt);
    settings_now["auto_score_models_3"] = Json::array();
    EXPECT_EQ(_check_auto_batch_ready(settings_now), u("评分模型未配置"));
    settings_now["auto_score_models_3"] = Json::array({Json{{"provider", "mintway"}, {"model", ""}}});
    // The label keeps its form with an empty model, which leaves the blank after the slash.
    EXPECT_EQ(_check_auto_batch_ready(settings_now), u("评分模型（Mintway / ）：未选择模型版本"));
}

// --- the worker ------------------------------------------------------------------------------------

Json attempt_record(const QString& picture, int n, bool success, double avg = 70.0)
{
    // Unlike the average, success is set by the caller, so a record can fail or succeed at any
    // score.
    return Json{{"attempt", n},
                {"time", ss(QStringLiteral("2026-01-01 10:00:%1").arg(n, 2, 10, QLatin1Char('0')))},
                {"prompt", ss(QStringLiteral("第%1版").arg(n))},
                {"image_path", ss(picture)},
                {"scores", Json::array()},
                {"avg_score", avg},
                {"success", success}};
}

// Runs a real worker thread over simple items, with the pipeline replaced by a function of the
// test, and records the signals as text lines.
class AutoBatchWorkerTest : public AutoBatchItems {
protected:
    std::vector<AutoBatchItem> items(int n)
    {
        std::vector<AutoBatchItem> out;
        for (int i = 0; i < n; ++i) {
            AutoBatchItem item;
            item.name = QStringLiteral("项%1").arg(i + 1);
            item.output_dir = beside(u("首帧图片"));
            // Each item has its own history file, so the history sizes logged during a run count
            // that item's attempts alone.
            item.history_key = QStringLiteral("分镜_%1").arg(i + 1);
            out.push_back(item);
        }
        return out;
    }
    // The signals of a run, in order, as "name position …".
    QStringList run(AutoFullImageBatchWorker& worker)
    {
        // The worker object belongs to the test's thread, which blocks in wait(), so queued slots
        // would not run in time. Direct connections run them on the worker thread instead. The log
        // needs no lock because it is read only after wait() returns.
        QStringList log;
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::item_started, &worker,
            [&](int i) { log << QStringLiteral("started %1").arg(i); }, Qt::DirectConnection);
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::attempt_result, &worker,
            [&](int i, const Json& r) {
                // The history already holds the record.
                const AutoBatchItem& item = worker.items()[static_cast<size_t>(i)];
                // Loading the history inside the slot proves the order: a record is saved before
                // its signal goes out, so a listener can rely on the file.
                const Json h = iap::load_history(item.output_dir, item.history_key);
                log << QStringLiteral("attempt %1 %2 %3").arg(i).arg(json_int(r, "attempt")).arg(h.size());
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::item_result, &worker,
            [&](int i, const Json& a, bool ok, const QString& c) {
                log << QStringLiteral("result %1 %2 %3 %4").arg(i).arg(a.size()).arg(ok).arg(c);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::item_skipped, &worker,
            [&](int i, const Json& a, const QString& reason) {
                log << QStringLiteral("skipped %1 %2%3")
                           .arg(i)
                           .arg(a.size())
                           .arg(reason.isEmpty() ? QString() : u(" ") + reason);
            },
            Qt::DirectConnection);
        // The count c is the number of items done. At the end of the first of five it is 1 and the
        // text starts with [1/5], so the line is kept. A log line during that item comes with c at
        // 0, does not match and is dropped.
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::progress, &worker,
            [&](int c, int t, const QString& text) {
                // The end of an item (a log line carries the item's own position).
                if (text.startsWith(QStringLiteral("[%1/%2] ").arg(c).arg(t)))
                    log << QStringLiteral("progress %1/%2 %3").arg(c).arg(t).arg(text);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::canceled, &worker, [&] { log << QStringLiteral("canceled"); },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &AutoFullImageBatchWorker::batch_finished, &worker,
            [&](int s, int t) { log << QStringLiteral("finished %1/%2").arg(s).arg(t); }, Qt::DirectConnection);
        worker.start();
        worker.wait();
        return log;
    }
};

// A success in two attempts, an item skipped during its attempt (the skip
// is read as a cancel by the loop), an item whose paid job lost its picture
// (one attempt, nothing more asked of the loop), an item whose record another
// run holds (skipped, as the plain batches skip it), a loop that throws.
TEST_F(AutoBatchWorkerTest, ItemsInOrderWithSkipsLostJobsAndFailures)
{
    AutoFullImageBatchWorker worker(items(5), Json::object());
    // Written on the worker thread and read after the run has ended, so a plain int is enough.
    int calls = 0;
    worker.set_pipeline([&](const AutoBatchItem& item, const iap::LogFn& log, const iap::CancelFn& cancel,
                            const iap::AttemptFn& on_attempt, const iap::StepFn& step) {
        ++calls;
        iap::AutoRunResult r;
        step(1, 5, u("优化"));
        log(u("一行日志"));
        if (item.name == u("项1")) {
            on_attempt(attempt_record(p("a.jpg"), 1, false));
            on_attempt(attempt_record(p("b.jpg"), 2, true, 90));
            r.success = true;
            r.conclusion = u("第 2 次生成成功！");
            // The final list repeats the attempts already reported. The log below shows history
            // sizes 1 and 2, one step for each report.
            r.attempts = Json::array({attempt_record(p("a.jpg"), 1, false), attempt_record(p("b.jpg"), 2, true, 90)});
        } else if (item.name == u("项2")) {
            on_attempt(attempt_record(p("c.jpg"), 1, false));
            // Two skips during one item must act as one. If the second were kept, it would skip
            // the next item too, which the check in that item's branch rules out.
            worker.skip_current();
            worker.skip_current();
            EXPECT_TRUE(cancel());
            r.conclusion = u("已取消");
            r.attempts = Json::array({attempt_record(p("c.jpg"), 1, false)});
        } else if (item.name == u("项3")) {
            EXPECT_FALSE(cancel());  // the skip was for the item before
            Json lost = attempt_record(QDir(dir.path()).filePath(u("attempt_01.jpg")), 1, false);
            // The picture path does not exist, and the pending job is what keeps the record
            // useful: the picture can still be fetched later.
            lost[iap::PENDING_JOB_KEY] = Json{{"kind", "task"}, {"model", "m"}, {"task_id", "t1"}};
            on_attempt(lost);
            r.conclusion = u("第 1 次尝试终止：在轮询时间内没有完成。");
            r.attempts = Json::array({lost});
        } else if (item.name == u("项4")) {
            // A busy item ends as skipped and not as failed. Its reason loses the 第 1 次尝试终止：
            // prefix, as the expected log shows.
            r.busy = true;
            r.conclusion = u("第 1 次尝试终止：该记录已有生成中的任务，未再提交");
        } else {
            // The exception must stay within the item: it becomes a failed result with no
            // attempts, and the run still reaches its finished signal.
            throw ValueError(u("坏了"));
        }
        return r;
    });
    const QStringList log = run(worker);
    // One call per item: neither the lost job nor the failure makes the worker run the pipeline
    // again.
    EXPECT_EQ(calls, 5);
    // The progress line of an item comes before its result or skipped signal. Only 项1 succeeded,
    // hence finished 1/5.
    EXPECT_EQ(log, (QStringList{
                       u("started 0"),
                       u("attempt 0 1 1"),
                       u("attempt 0 2 2"),
                       u("progress 1/5 [1/5] 项1 ✓ 第 2 次生成成功！"),
                       u("result 0 2 1 第 2 次生成成功！"),
                       u("started 1"),
                       u("attempt 1 1 1"),
                       u("progress 2/5 [2/5] 项2 ⏭ 已跳过（可随时「选用历史图片」应用已生成的图）"),
                       u("skipped 1 1"),
                       u("started 2"),
                       u("attempt 2 1 1"),
                       u("progress 3/5 [3/5] 项3 ✗ 第 1 次尝试终止：在轮询时间内没有完成。"),
                       u("result 2 1 0 第 1 次尝试终止：在轮询时间内没有完成。"),
                       u("started 3"),
                       u("progress 4/5 [4/5] 项4 ⏭ 该记录已有生成中的任务，未再提交"),
                       u("skipped 3 0 该记录已有生成中的任务，未再提交"),
                       u("started 4"),
                       u("progress 5/5 [5/5] 项5 ✗ 执行异常: 坏了"),
                       u("result 4 0 0 执行异常: 坏了"),
                       u("finished 1/5"),
                   }));
    // The lost job stays in the history, for 重新获取.
    const Json h3 = iap::load_history(beside(u("首帧图片")), u("分镜_3"));
    ASSERT_EQ(h3.size(), 1u);
    EXPECT_TRUE(iap::has_pending_job(h3[0]));
    EXPECT_TRUE(lost_job_attempts(h3));
}

// A cancel during an item ends that item (as the loop concludes it), then
// the run stops before the next one: no finished.
TEST_F(AutoBatchWorkerTest, CancelStopsBeforeTheNextItem)
{
    AutoFullImageBatchWorker worker(items(3), Json::object());
    worker.set_pipeline([&](const AutoBatchItem&, const iap::LogFn&, const iap::CancelFn& cancel, const iap::AttemptFn&,
                            const iap::StepFn&) {
        // Cancelling from inside the pipeline fixes the moment: the first item is under way and
        // the second has not started.
        worker.cancel();
        iap::AutoRunResult r;
        r.conclusion = cancel() ? u("已取消") : u("?");
        return r;
    });
    // The interrupted item still gets its progress line and result before canceled, so listeners
    // see every started item end.
    EXPECT_EQ(run(worker), (QStringList{u("started 0"), u("progress 1/3 [1/3] 项1 ✗ 已取消"), u("result 0 0 0 已取消"),
                                        u("canceled")}));
}

// --- applying a picture and the report ------------------------------------------------------------------

class AutoBatchApply : public AutoBatchItems {
protected:
    // Each call rewrites the same file, so a second call with other shots stands for a file edited
    // since the run began.
    QString storyboard(const Json& shots)
    {
        const QString path = QDir(dir.path()).filePath(u("分镜.json"));
        write_json_file(path, Json{{"shots", shots}});
        return path;
    }
    // The identity comes from the shots as they were when the batch was built, while the index may
    // be out of date by the time the result is applied.
    AutoBatchTarget shot_target(const QString& file, const Json& shots, int index)
    {
        return {KIND_STORYBOARD,       file,
                item_id(index),        u("img_file_path"),
                u("final_img_prompt"), gt::shot_identity(shots[static_cast<size_t>(index)])};
    }
    Workspace space;
};

TEST_F(AutoBatchApply, IntoTheOpenDocumentThroughTheWorkspace)
{
    const Json shots = Json::array(
        {Json{{"storyboard", "1-1"}, {"org_story_part", "甲"}}, Json{{"storyboard", "1-2"}, {"org_story_part", "乙"}}});
    const QString file = storyboard(shots);
    space.load_document(KIND_STORYBOARD, file);
    QSignalSpy changed(&space, &Workspace::records_changed);
    QSignalSpy commits(&space, &Workspace::committed);

    // A shot inserted above since: the record is found by its passage.
    space.insert_shot(0, Json{{"storyboard", "0"}, {"org_story_part", "新"}});
    // The target says index 1, but after the insert 乙 sits at index 2. Going by the index would
    // put the picture into 甲.
    const AutoApplyOutcome out =
        apply_auto_result(space, shot_target(file, shots, 1), attempt_record(p("a.jpg"), 1, true));
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_FALSE(out.on_disk);
    const Json& applied = *space.record(KIND_STORYBOARD, 2);
    EXPECT_EQ(json_str(applied, "org_story_part"), u("乙"));
    EXPECT_EQ(json_str(applied, "img_file_path"), normalize_path(p("a.jpg")));
    // The prompt stored is the one of the applied attempt, so picture and prompt in the record
    // match.
    EXPECT_EQ(json_str(applied, "final_img_prompt"), u("第1版"));
    EXPECT_GE(changed.size(), 1);
    EXPECT_GE(commits.size(), 1);
    // The file holds what the document holds.
    EXPECT_EQ(json_str(read_json_file(file)["shots"][2], "final_img_prompt"), u("第1版"));

    // A record that is gone receives nothing, and says so.
    space.remove_shot(2);
    const AutoApplyOutcome gone =
        apply_auto_result(space, shot_target(file, shots, 1), attempt_record(p("b.jpg"), 2, true));
    // Both remaining shots have another passage, so no record matches the identity. The outcome
    // must be an error, not a write to a neighbour.
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(gone.error.isEmpty());
    // So does a picture that is not there.
    const AutoApplyOutcome no_picture =
        apply_auto_result(space, shot_target(file, shots, 0), attempt_record(missing, 2, true));
    // Shot 甲 is still in the document, so the missing picture is the only reason for refusal, and
    // the error names its path.
    EXPECT_FALSE(no_picture.ok);
    EXPECT_TRUE(no_picture.error.contains(missing));
}

// A closed document: the file on disk, the record found by identity after
// the file changed order; nothing else of the file changes.
TEST_F(AutoBatchApply, IntoTheFileWhenItsDocumentIsClosed)
{
    const Json shots = Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}, {"other", 1}},
                                    Json{{"storyboard", "1-2"}, {"img_prompt", "暮"}}});
    const QString file = storyboard(shots);
    const AutoBatchTarget target = shot_target(file, shots, 1);
    // The target was built before this rewrite. Its shot was at index 1 and is now at index 0.
    storyboard(Json::array({shots[1], shots[0]}));
    // No document has been loaded into the workspace here, which is what sends the result to the
    // file.
    const AutoApplyOutcome out = apply_auto_result(space, target, attempt_record(p("b.jpg"), 3, true));
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_TRUE(out.on_disk);
    const Json on_disk = read_json_file(file)["shots"];
    EXPECT_EQ(json_str(on_disk[0], "img_file_path"), normalize_path(p("b.jpg")));
    EXPECT_EQ(json_str(on_disk[0], "final_img_prompt"), u("第3版"));
    // The neighbouring shot is compared as a whole, so its extra field other must survive the
    // rewrite too.
    EXPECT_EQ(on_disk[1], shots[0]);

    // A camera set-up of a scene file written as a bare list keeps its form.
    const QString scene_file = QDir(dir.path()).filePath(u("场景.json"));
    const Json scenes = Json::array({Json{
        {"scene_name", "客栈"}, {"camera_setups", Json::array({Json{{"shot_id", "A"}}, Json{{"shot_id", "B"}}})}}});
    // Written without a wrapping object, unlike the storyboard, so the writer has to keep a
    // top-level array as an array.
    write_json_file(scene_file, scenes);
    const AutoBatchTarget camera{KIND_SCENE,
                                 scene_file,
                                 item_id(0, 1),
                                 u("img_file_path"),
                                 u("final_camera_prompt"),
                                 gt::camera_identity(scenes[0], scenes[0]["camera_setups"][1])};
    ASSERT_TRUE(write_auto_result_to_file(camera, p("c.jpg"), u("机位提示词")).ok);
    const Json scene_disk = read_json_file(scene_file);
    ASSERT_TRUE(scene_disk.is_array());
    EXPECT_EQ(json_str(scene_disk[0]["camera_setups"][1], "final_camera_prompt"), u("机位提示词"));
    // Only set-up B, sub index 1, may change; set-up A must not even gain the key.
    EXPECT_FALSE(json_find(scene_disk[0]["camera_setups"][0], "img_file_path"));

    // No file: nothing written, the reason given.
    QFile::remove(file);
    const AutoApplyOutcome no_file = apply_auto_result(space, target, attempt_record(p("b.jpg"), 4, true));
    EXPECT_FALSE(no_file.ok);
    EXPECT_TRUE(no_file.error.contains(u("数据文件不存在")));
}

// The report entries: picture and score from the histories, statuses by
// position, the skipped item keeping an earlier run's picture.
TEST_F(AutoBatchApply, ReportEntriesFromTheHistories)
{
    // All four items share one name, so results can be matched by position only, and the histories
    // by their separate keys.
    std::vector<AutoBatchItem> items(4);
    const QString out = beside(u("首帧图片"));
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].name = u("1-1");
        items[i].output_dir = out;
        items[i].history_key = QStringLiteral("分镜_1-1（%1）").arg(i + 1);
    }
    // The successful attempt comes first and a weaker failure last, so a report that just took the
    // last record would show the wrong picture.
    iap::append_history(
        out, Json::array({attempt_record(p("b.jpg"), 1, true, 91), attempt_record(p("a.jpg"), 2, false, 60)}),
        items[0].history_key);
    iap::append_history(out, Json::array({attempt_record(p("c.jpg"), 1, true, 88)}), items[1].history_key);
    std::vector<AutoItemResult> results(4);
    // The second flag marks success, the third a skip and the fourth an unconfirmed job; the last
    // value is the number of attempts. The fourth entry keeps its defaults and is reported as
    // failed.
    results[0] = {true, true, false, false, false, QString(), 2};
    results[1] = {true, false, true, false, false, u("已跳过"), 0};
    results[2] = {true, false, false, true, false, u("第 1 次尝试终止：下载失败"), 1};
    const std::vector<BatchReportItem> report = build_auto_report_items(items, results);
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0].status, u("success"));
    // The report shows b.jpg at 91 from the first attempt, although a.jpg at 60 was recorded after
    // it.
    EXPECT_EQ(report[0].final_image_path, p("b.jpg"));
    EXPECT_EQ(report[0].avg_score, 91.0);
    EXPECT_EQ(report[0].attempts_count, 2);
    EXPECT_EQ(report[0].history_file, u("auto_history_分镜_1-1（1）.json"));
    EXPECT_EQ(report[0].history_dir, out);
    // A success carries no message, while a skipped item passes on its reason.
    EXPECT_TRUE(report[0].message.isEmpty());
    EXPECT_EQ(report[1].status, u("skipped"));
    EXPECT_EQ(report[1].message, u("已跳过"));
    // The skipped item made 0 attempts in this run, so c.jpg can come only from its history file.
    EXPECT_EQ(report[1].final_image_path, p("c.jpg"));
    EXPECT_EQ(report[2].status, u("unconfirmed"));
    // This item has no history, so the picture is an empty optional and not an empty path.
    EXPECT_EQ(report[2].final_image_path, std::nullopt);
    EXPECT_EQ(report[3].status, u("failed"));
    EXPECT_EQ(report[3].index, 3);
}

}  // namespace
}  // namespace cq::test
