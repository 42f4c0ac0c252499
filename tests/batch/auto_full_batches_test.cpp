#include "batch/widgets/auto_full_batches.h"

#include "assistants/attempt_refetch.h"
#include "assistants/auto_history.h"
#include "assistants/image_auto_pipeline.h"
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/attempt_viewer.h"
#include "batch/widgets/auto_batch_progress_dialog.h"
#include "batch/widgets/batch_runs.h"
#include "data/dialog_threads.h"
#include "gateway/llm_api.h"
#include "generation/dialog_fixture.h"
#include "generation/generation_tasks.h"
#include "support/account_test_support.h"
#include "support/auto_pipeline_fixture.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;
using sim::Reply;

const char* const GENERATE = "/v1/cap/image/generate_image";

// Whatever a commit would ask of the user mid-run.
class RecordingCommitDialogs : public CommitDialogs {
public:
    ChangedFile file_changed_elsewhere(const QString& path) override
    {
        asked << u("changed ") + path;
        return ChangedFile::Cancel;
    }
    void show_error(const QString& text) override { asked << u("error ") + text; }
    QString choose_save_path(const QString& kind, const QString&) override
    {
        asked << u("save-as ") + kind;
        return QString();
    }
    QStringList asked;
};

// The automatic batch from the selection dialog to the report, against the
// stand-in gateway: its optimiser echoes the prompt and every scorer gives 62
// at its first call and 91 after, so the first item of a run fails its first
// attempt and passes its second, and every later item passes at once.
class AutoBatchRunTest : public AutoPipelineSimTest {
protected:
    void SetUp() override
    {
        AutoPipelineSimTest::SetUp();
        host.space.set_commit_dialogs(&commit_dialogs);

        AutoBatchRunSetup auto_setup;
        auto_setup.on_dialog = [this](AutoFullBatchProgressDialog& d) {
            progress = &d;
            QObject::connect(d.stream_model, &QAbstractItemModel::rowsInserted, &d,
                             [this] { max_cards = std::max(max_cards, progress->stream_model->card_rows()); });
            QObject::connect(
                d.stream_model, &QAbstractItemModel::rowsInserted, &d, [this](const QModelIndex&, int first, int last) {
                    for (int r = first; r <= last; ++r)
                        if (!progress->stream_model->index(r).data(AutoBatchStreamModel::HeaderRole).toBool())
                            ++cards_shown;
                });
        };
        auto_setup.on_start = [this](AutoFullImageBatchWorker& w) {
            if (on_worker)
                on_worker(w);
        };
        auto_setup.on_report = [this](const std::optional<QString>& path) {
            report = path;
            if (progress)
                headers.clear();
            for (int i = 0; progress && i < progress->item_count(); ++i)
                headers << progress->header_text(i);
            if (at_report)
                at_report();
            ++ends;
        };
        autos = std::make_unique<AutoFullBatches>(auto_setup);
        BatchRunSetup setup;
        setup.adjust_dialog_options = [](BatchGenerateDialog::Options& o) {
            o.fetch_models = [] { return std::vector<ModelOption>(); };
            o.cached_models = [] {
                return std::vector<ModelOption>{{u("Nano Banana 2 Lite"), u("nano-banana-2-lite")}};
            };
        };
        setup.auto_runner = autos->runner();
        runs = std::make_unique<BatchRuns>(setup);
    }
    void TearDown() override
    {
        runs.reset();
        autos.reset();
        AutoPipelineSimTest::TearDown();
    }

    QString open_document(const QString& kind, const QString& name, const Json& content)
    {
        const QString path = QDir(dir.path()).filePath(name);
        write_json_file(path, content);
        host.space.load_document(kind, path);
        return path;
    }
    BatchGenerateDialog* dialog() { return host.dialogs.current_dialog<BatchGenerateDialog>(); }
    // Accepts the selection with the automatic box ticked and waits for the run's end.
    void accept_automatic(int expected_ends)
    {
        ASSERT_NE(dialog(), nullptr);
        EXPECT_TRUE(dialog()->auto_check->isChecked());
        dialog()->submit_btn->click();
        ASSERT_TRUE(turn_events_until([&] { return ends == expected_ends; }, 60000));
        ASSERT_TRUE(turn_events_until([&] { return autos->running() == 0; }, 10000));
    }
    Json& record(const QString& kind, int index) { return *host.space.record(kind, index); }
    size_t image_jobs() const { return sim.requests_to("POST", GENERATE).size(); }

    FakeViewHost host;
    RecordingCommitDialogs commit_dialogs;
    std::unique_ptr<AutoFullBatches> autos;
    std::unique_ptr<BatchRuns> runs;
    QPointer<AutoFullBatchProgressDialog> progress;
    std::function<void(AutoFullImageBatchWorker&)> on_worker;
    std::function<void()> at_report;
    int max_cards = 0;
    int cards_shown = 0;
    QStringList headers;
    int ends = 0;
    std::optional<QString> report;
};

// Three shots (two of them with one id) and then two characters: live cards,
// each picture and final prompt in its own record, in the open document and
// its file, each item its own history file, the report, the summary.
TEST_F(AutoBatchRunTest, ThreeShotsAndTwoCharactersRunToTheEnd)
{
    const QString storyboard =
        open_document(KIND_STORYBOARD, u("分镜.json"),
                      Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨雾中的客栈"}},
                                                  Json{{"storyboard", "1-2"}, {"img_prompt", "午后的集市"}},
                                                  Json{{"storyboard", "1-2"}, {"img_prompt", "夜里的渡口"}}})}});
    QSignalSpy changed(&host.space, &Workspace::records_changed);
    runs->start(host, BatchKind::FirstFrames);
    accept_automatic(1);

    // Every attempt was a card while its item ran; the first item took two.
    EXPECT_EQ(cards_shown, 4);
    EXPECT_GE(max_cards, 2);
    EXPECT_EQ(image_jobs(), 4u);
    ASSERT_EQ(headers.size(), 3);
    EXPECT_TRUE(headers[0].startsWith(u("✓ 1-1\u3000尝试 2 次\u3000末次均分 91"))) << headers[0].toStdString();
    EXPECT_TRUE(headers[1].startsWith(u("✓ 1-2\u3000尝试 1 次"))) << headers[1].toStdString();
    EXPECT_TRUE(headers[2].startsWith(u("✓ 1-2\u3000尝试 1 次"))) << headers[2].toStdString();

    const Json on_disk = read_json_file(storyboard)["shots"];
    QStringList pictures;
    for (int i = 0; i < 3; ++i) {
        const Json& shot = record(KIND_STORYBOARD, i);
        const QString picture = json_str(shot, "img_file_path");
        EXPECT_TRUE(QFileInfo(picture).isFile()) << i;
        EXPECT_TRUE(picture.startsWith(QDir(dir.path()).filePath(u("首帧图片")))) << picture.toStdString();
        EXPECT_FALSE(json_str(shot, "final_img_prompt").isEmpty());
        EXPECT_EQ(on_disk[static_cast<size_t>(i)], shot);
        pictures << picture;
        // The views heard of each record.
        EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [i](const QList<QVariant>& args) {
            return args[0].toString() == KIND_STORYBOARD && args[1].toInt() <= i && i <= args[2].toInt();
        }));
    }
    pictures.removeDuplicates();
    EXPECT_EQ(pictures.size(), 3);
    EXPECT_TRUE(host.calls.contains(u("commit storyboard")));
    // Each shot's own history, also for the two with one id.
    const QString frames = QDir(dir.path()).filePath(u("首帧图片"));
    EXPECT_EQ(iap::load_history(frames, u("分镜_1-1")).size(), 2u);
    ASSERT_EQ(iap::load_history(frames, u("分镜_1-2")).size(), 1u);
    ASSERT_EQ(iap::load_history(frames, u("分镜_1-2（2）")).size(), 1u);
    EXPECT_EQ(json_str(iap::load_history(frames, u("分镜_1-2"))[0], "image_path"), pictures[1]);
    EXPECT_EQ(json_str(iap::load_history(frames, u("分镜_1-2（2）"))[0], "image_path"), pictures[2]);

    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(frames + u("/batch_reports/batch_report_")));
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["batch_type"], "auto_first_frame");
    EXPECT_EQ(written["title"], "批量生成首帧图片（全自动）");
    EXPECT_EQ(written["summary"], (Json{{"total", 3}, {"success", 3}, {"failed", 0}, {"skipped", 0}}));
    ASSERT_EQ(written["items"].size(), 3u);
    EXPECT_EQ(written["items"][2]["index"], 2);
    EXPECT_EQ(written["items"][2]["history_file"], "auto_history_分镜_1-2（2）.json");
    EXPECT_EQ(written["items"][2]["final_image_path"], ss(pictures[2]));
    EXPECT_EQ(written["items"][0]["attempts_count"], 2);
    // Every item succeeded: nothing is said of items that did not.
    EXPECT_EQ(host.fake_prompts.shown.back().line(), u("information 全自动批量生成完成 | 成功 3/3 项。"));

    // Two characters: their costume sheets (the multi-angle sheets wait for them).
    const QString characters =
        open_document(KIND_CHARACTER, u("人物.json"),
                      Json{{"characters", Json::array({Json{{"name", "沈青"}, {"appearance", "青衫"}},
                                                       Json{{"name", "陆离"}, {"appearance", "黑袍"}}})}});
    runs->start(host, BatchKind::CharacterImages);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->get_selected_ids().size(), 2u);
    accept_automatic(2);
    const Json people = read_json_file(characters)["characters"];
    for (int i = 0; i < 2; ++i) {
        const QString sheet = json_str(record(KIND_CHARACTER, i), "costume_image_file_path");
        EXPECT_TRUE(QFileInfo(sheet).isFile()) << i;
        EXPECT_TRUE(sheet.startsWith(QDir(dir.path()).filePath(u("人物定妆图"))));
        EXPECT_FALSE(json_str(record(KIND_CHARACTER, i), "costume_final_prompt").isEmpty());
        EXPECT_EQ(people[static_cast<size_t>(i)], record(KIND_CHARACTER, i));
    }
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(QDir(dir.path()).filePath(u("人物定妆图/batch_reports/"))));
    EXPECT_EQ(read_json_file(*report)["items"][1]["history_key"], "人物_陆离_定妆图");
    EXPECT_TRUE(commit_dialogs.asked.isEmpty()) << commit_dialogs.asked.join(u("; ")).toStdString();
}

// The other picture kinds reach their own fields: a scene's whole view, then
// the camera set-up that needed it, and a prop's reference picture.
TEST_F(AutoBatchRunTest, WholeViewsCameraSetUpsAndPropsReachTheirFields)
{
    const QString scenes = open_document(
        KIND_SCENE, u("场景.json"),
        Json{{"scenes", Json::array({Json{{"scene_name", "客栈"},
                                          {"description", "雨夜"},
                                          {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}}})}}})}});
    runs->start(host, BatchKind::SceneWholeViews);
    accept_automatic(1);
    const QString whole = json_str(record(KIND_SCENE, 0), "whole_view_img_file_path");
    EXPECT_TRUE(whole.startsWith(QDir(dir.path()).filePath(u("场景全景图"))));
    EXPECT_FALSE(json_str(record(KIND_SCENE, 0), "final_whole_view_prompt").isEmpty());

    runs->start(host, BatchKind::CameraImages);
    accept_automatic(2);
    const Json& setup = record(KIND_SCENE, 0)["camera_setups"][0];
    EXPECT_TRUE(json_str(setup, "img_file_path").startsWith(QDir(dir.path()).filePath(u("场景机位图"))));
    EXPECT_FALSE(json_str(setup, "final_camera_prompt").isEmpty());
    EXPECT_EQ(json_str(record(KIND_SCENE, 0), "whole_view_img_file_path"), whole);
    EXPECT_EQ(read_json_file(scenes)["scenes"][0], record(KIND_SCENE, 0));
    EXPECT_EQ(iap::load_history(QDir(dir.path()).filePath(u("场景机位图")), u("客栈_S1-A")).size(), 1u);
    EXPECT_TRUE(host.calls.contains(u("commit scene")));

    open_document(KIND_PROP, u("物品.json"),
                  Json{{"props", Json::array({Json{{"prop_name", "油纸伞"}, {"description", "竹骨"}}})}});
    runs->start(host, BatchKind::PropImages);
    accept_automatic(3);
    EXPECT_TRUE(json_str(record(KIND_PROP, 0), "img_file_path").startsWith(QDir(dir.path()).filePath(u("物品参考图"))));
    EXPECT_FALSE(json_str(record(KIND_PROP, 0), "final_prompt").isEmpty());
    ASSERT_TRUE(report);
    EXPECT_EQ(read_json_file(*report)["title"], "批量生成物品图片（全自动）");
}

// The project is closed as the first item starts: nothing is asked on the
// way, and both pictures and prompts are in the storyboard file.
TEST_F(AutoBatchRunTest, AProjectClosedMidRunGetsItsResultsInItsFiles)
{
    const QString storyboard =
        open_document(KIND_STORYBOARD, u("分镜.json"),
                      Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}, {"note", "留着"}},
                                                  Json{{"storyboard", "1-2"}, {"img_prompt", "暮"}}})}});
    on_worker = [this](AutoFullImageBatchWorker& w) {
        QObject::connect(&w, &AutoFullImageBatchWorker::item_started, &host.parent_widget, [this](int item) {
            if (item != 0)
                return;
            host.space.clear_project();
            for (const QString& kind : DOCUMENT_KINDS())
                host.space.clear_document(kind);
        });
    };
    runs->start(host, BatchKind::FirstFrames);
    host.fake_prompts.shown.clear();
    accept_automatic(1);

    EXPECT_TRUE(commit_dialogs.asked.isEmpty()) << commit_dialogs.asked.join(u("; ")).toStdString();
    EXPECT_FALSE(host.calls.contains(u("commit storyboard")));
    // The summary is the only box.
    ASSERT_EQ(host.fake_prompts.shown.size(), 1u);
    EXPECT_TRUE(host.fake_prompts.shown[0].text.startsWith(u("成功 2/2 项。")));
    EXPECT_TRUE(host.fake_prompts.shown[0].text.contains(u("结果已直接写入该数据文件")));
    const Json shots = read_json_file(storyboard)["shots"];
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(QFileInfo(json_str(shots[static_cast<size_t>(i)], "img_file_path")).isFile()) << i;
        EXPECT_FALSE(json_str(shots[static_cast<size_t>(i)], "final_img_prompt").isEmpty()) << i;
    }
    EXPECT_EQ(shots[0]["note"], "留着");
    ASSERT_TRUE(report);
    EXPECT_EQ(read_json_file(*report)["summary"]["success"], 2);
}

// A paid job whose picture does not come in stops its item: no other model
// is paid for it, the next item runs, the report and the box say so; the
// picture is fetched from the item's history later and applied from there.
TEST_F(AutoBatchRunTest, ALostPictureStopsItsItemAndIsFetchedFromItsHistory)
{
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}},
                                              Json{{"storyboard", "1-2"}, {"img_prompt", "暮"}}})}});
    // The first picture's download fails, every try of it.
    sim.enqueue("GET", "/media/sample.jpg", Reply::text("oops", 500), 3);
    QPointer<AttemptsViewerDialog> viewer;
    at_report = [&] {
        // From the lost item's header, while the window still exists.
        progress->pick_history(0);
        const std::vector<QDialog*> open = progress->open_viewers();
        ASSERT_EQ(open.size(), 1u);
        viewer = qobject_cast<AttemptsViewerDialog*>(open[0]);
    };
    runs->start(host, BatchKind::FirstFrames);
    accept_automatic(1);

    // One job for the first shot; the second shot is the first to be scored
    // (62, then 91): two.
    EXPECT_EQ(image_jobs(), 3u);
    const QString frames = QDir(dir.path()).filePath(u("首帧图片"));
    ASSERT_EQ(iap::load_history(frames, u("分镜_1-1")).size(), 1u);
    EXPECT_TRUE(iap::has_pending_job(iap::load_history(frames, u("分镜_1-1"))[0]));
    ASSERT_EQ(headers.size(), 2);
    EXPECT_TRUE(headers[0].startsWith(u("✗ 1-1\u3000尝试 1 次"))) << headers[0].toStdString();
    EXPECT_TRUE(headers[0].endsWith(u("（可点右侧「选用历史图片」重新获取）")));
    EXPECT_TRUE(headers[1].startsWith(u("✓ 1-2"))) << headers[1].toStdString();
    EXPECT_FALSE(json_find(record(KIND_STORYBOARD, 0), "img_file_path"));
    EXPECT_TRUE(QFileInfo(json_str(record(KIND_STORYBOARD, 1), "img_file_path")).isFile());
    ASSERT_TRUE(report);
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["items"][0]["status"], "unconfirmed");
    EXPECT_EQ(written["summary"]["unconfirmed"], 1);
    EXPECT_TRUE(host.fake_prompts.shown.back().text.contains(u("另有 1 项的图片已付费生成但未能取回")));

    // 重新获取 in the history: the picture comes in without another job, and
    // choosing it puts it into the shot.
    ASSERT_TRUE(viewer);
    ASSERT_EQ(viewer->cards->records_model()->rowCount(), 1);
    host.fake_prompts.shown.clear();
    viewer->cards->trigger(0, AttemptCardDelegate::Button::Refetch);
    ASSERT_TRUE(turn_events_until([&] { return !host.fake_prompts.shown.empty(); }));
    EXPECT_EQ(host.fake_prompts.shown[0].title, u("已取回"));
    const Json fetched = viewer->cards->records_model()->record(0);
    EXPECT_FALSE(iap::has_pending_job(fetched));
    viewer->pick(fetched);
    EXPECT_EQ(json_str(record(KIND_STORYBOARD, 0), "img_file_path"), normalize_path(json_str(fetched, "image_path")));
    EXPECT_EQ(json_str(record(KIND_STORYBOARD, 0), "final_img_prompt"), json_str(fetched, "prompt"));
    EXPECT_EQ(image_jobs(), 3u);
}

// A submission whose answer never came, or named no job, has no job to
// fetch: no other model is paid for the shot, which stays held; neither the
// item's header nor the box offers 重新获取; the box says where the charge is
// checked and where the task waits for the user's word.
TEST_F(AutoBatchRunTest, AnUnansweredSubmissionOffersNoFetch)
{
    const struct {
        const char* name;
        Reply answer;
        const char* file;
        const char* shot;  // the first shot's id; the second's ends in "-2"
    } cases[] = {
        {"closed unanswered", Reply::closed(), "分镜.json", "1-1"},
        {"answered without a job id or a picture", Reply::json({{"status", 1}, {"message", "ok"}}), "分镜二.json",
         "2-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        sim.script_auto_pipeline({62, 91});
        for (const Json& t : generation_tasks::get_all_tasks())
            generation_tasks::remove_task(json_str(t, "task_id"));
        const std::string second = std::string(c.shot, 2) + "2";
        const QString storyboard =
            open_document(KIND_STORYBOARD, u(c.file),
                          Json{{"shots", Json::array({Json{{"storyboard", c.shot}, {"img_prompt", "晨"}},
                                                      Json{{"storyboard", second}, {"img_prompt", "暮"}}})}});
        sim.enqueue("POST", GENERATE, c.answer);
        runs->start(host, BatchKind::FirstFrames);
        accept_automatic(ends + 1);

        // One job for the first shot; the second is the run's first to be scored (62, then 91): two.
        EXPECT_EQ(image_jobs(), 3u);
        ASSERT_EQ(headers.size(), 2);
        EXPECT_TRUE(headers[0].startsWith(u("✗ ") + u(c.shot))) << headers[0].toStdString();
        EXPECT_FALSE(headers[0].contains(u("重新获取"))) << headers[0].toStdString();
        EXPECT_TRUE(headers[0].contains(u("“提交未确认”"))) << headers[0].toStdString();
        ASSERT_TRUE(report);
        EXPECT_EQ(read_json_file(*report)["items"][0]["status"], "unconfirmed");
        const QString box = host.fake_prompts.shown.back().text;
        // The gateway may have answered, without a job: not "no answer".
        EXPECT_TRUE(box.startsWith(u("成功 1/2 项。\n\n另有 1 项提交未得到网关的完整答复"))) << box.toStdString();
        EXPECT_TRUE(box.contains(u("「账户 → 充值消费记录」")));
        EXPECT_TRUE(box.contains(
            u("「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，右键选择「重新提交」或「删除」。")));
        for (const char* untrue : {"重新获取", "未成功项已按成功条件", "已付费生成但未能取回"})
            EXPECT_FALSE(box.contains(u(untrue))) << untrue;

        // The first shot's job waits for the user's word and holds the shot.
        const Json tasks = generation_tasks::get_all_tasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0]["status"], ss(generation_tasks::STATUS_UNCONFIRMED));
        const Json params{{"json_path", ss(storyboard)}, {"shot_index", 0}};
        EXPECT_EQ(generation_tasks::add_task_if_idle(generation_tasks::record_filter(params, u("image")),
                                                     generation_tasks::create_task(u("image"), params))
                      .outcome,
                  generation_tasks::AddOutcome::Busy);
    }
}

// A shot whose job another run has out costs nothing: no optimiser or
// scorer call and no job goes out for it, and it is reported skipped in the
// plain batches' words, neither failed nor retried.
TEST_F(AutoBatchRunTest, AShotWithAJobOutIsSkippedWithoutAPaidCall)
{
    const QString storyboard =
        open_document(KIND_STORYBOARD, u("分镜.json"),
                      Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨雾客栈"}},
                                                  Json{{"storyboard", "1-2"}, {"img_prompt", "暮色渡口"}}})}});
    ASSERT_TRUE(generation_tasks::add_task(
                    generation_tasks::create_task(u("image"), Json{{"json_path", ss(storyboard)}, {"shot_index", 1}}))
                    .first);
    runs->start(host, BatchKind::FirstFrames);
    accept_automatic(1);

    EXPECT_EQ(image_jobs(), 2u);  // the first shot's two attempts, none for the busy one
    const auto asked_about = [&](const char* prompt) {
        const std::vector<sim::Request> chats = sim.requests_to("POST", "/v1/chat/completions");
        return std::count_if(chats.begin(), chats.end(), [prompt](const sim::Request& r) {
            return r.json.dump().find(prompt) != std::string::npos;
        });
    };
    EXPECT_GT(asked_about("晨雾客栈"), 0);
    EXPECT_EQ(asked_about("暮色渡口"), 0);

    const QString busy = u("该记录已有生成中的任务，未再提交");
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(headers[1], u("⏭ 1-2\u3000") + busy);
    ASSERT_TRUE(report);
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["summary"], (Json{{"total", 2}, {"success", 1}, {"failed", 0}, {"skipped", 1}}));
    EXPECT_EQ(written["items"][1]["status"], "skipped");
    EXPECT_EQ(written["items"][1]["message"], ss(busy));
    EXPECT_EQ(written["items"][1]["attempts_count"], 0);
    const QString box = host.fake_prompts.shown.back().text;
    EXPECT_EQ(box, u("成功 1/2 项。\n已跳过 1 项（已有生成中的任务，未再提交），未写回结果。"));
    EXPECT_FALSE(json_find(record(KIND_STORYBOARD, 1), "img_file_path"));

    // A run of only such shots: nothing failed, so the box sends nobody to
    // the call log; it says why they were passed over. A shot held by a
    // submission whose outcome is unknown is named so, with where to settle it.
    const struct {
        const char* what;
        const char* second_status;
        const char* box;
    } runs_of_busy[] = {
        {"both being generated", "pending", "共 2 项均已跳过（已有生成中的任务，未再提交），未写回结果。"},
        {"the second held", "unconfirmed",
         "共 2 项均已跳过（其中 1 项已有生成中的任务，1 项有提交未确认的任务，未再提交），未写回结果。\n"
         "提交未确认的任务可能已被网关受理并扣费，请在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，"
         "右键选择「重新提交」或「删除」。"},
    };
    int run_count = 1;
    for (const auto& c : runs_of_busy) {
        SCOPED_TRACE(c.what);
        const QString busy_storyboard =
            open_document(KIND_STORYBOARD, u("分镜%1.json").arg(run_count),
                          Json{{"shots", Json::array({Json{{"storyboard", "2-1"}, {"img_prompt", "山"}},
                                                      Json{{"storyboard", "2-2"}, {"img_prompt", "水"}}})}});
        for (int shot : {0, 1}) {
            Json job = generation_tasks::create_task(u("image"),
                                                     Json{{"json_path", ss(busy_storyboard)}, {"shot_index", shot}});
            job["status"] = shot == 0 ? "pending" : c.second_status;
            ASSERT_TRUE(generation_tasks::add_task(job).first);
        }
        runs->start(host, BatchKind::FirstFrames);
        accept_automatic(++run_count);
        EXPECT_EQ(image_jobs(), 2u);
        EXPECT_EQ(read_json_file(*report)["summary"],
                  (Json{{"total", 2}, {"success", 0}, {"failed", 0}, {"skipped", 2}}));
        EXPECT_EQ(headers[1], u("⏭ 2-2\u3000") + (QLatin1String(c.second_status) == QLatin1String("pending")
                                                      ? busy
                                                      : image_auto_pipeline::RECORD_HELD_TEXT));
        EXPECT_EQ(host.fake_prompts.shown.back().text, u(c.box));
    }
}

// Every item failed: the box sends the user to the call log, with the reason.
TEST_F(AutoBatchRunTest, ARunWithoutASuccessPointsToTheCallLog)
{
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}}})}});
    sim.enqueue("POST", "/v1/chat/completions", Reply::text("bad request", 400), 10);
    runs->start(host, BatchKind::FirstFrames);
    accept_automatic(1);
    const QString box = host.fake_prompts.shown.back().text;
    EXPECT_TRUE(box.startsWith(u("共 1 项均未成功，请查看 logs/api_calls.log 排查原因。\n\n1 项失败：")))
        << box.toStdString();
    EXPECT_FALSE(box.contains(u("跳过")));
}

// "取消" once the first item is in, before the next starts: the window
// closes, the item applied stays, and the run ends with its report and its
// box, the items that never started passed over.
TEST_F(AutoBatchRunTest, CancelKeepsWhatWasApplied)
{
    const QString storyboard =
        open_document(KIND_STORYBOARD, u("分镜.json"),
                      Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}},
                                                  Json{{"storyboard", "1-2"}, {"img_prompt", "暮"}},
                                                  Json{{"storyboard", "1-3"}, {"img_prompt", "夜"}}})}});
    bool canceled = false;
    // The worker waits for the click after the first item, so the stand-in's
    // quick answers cannot start the second one before the user cancels
    // (the click is asked for first: a signal reaches its receivers in turn).
    QSemaphore clicked;
    std::atomic_bool waited{true};
    on_worker = [&](AutoFullImageBatchWorker& w) {
        QObject::connect(&w, &AutoFullImageBatchWorker::item_result, &host.parent_widget, [&] {
            if (progress)
                progress->cancel_btn->click();
            clicked.release();
        });
        QObject::connect(
            &w, &AutoFullImageBatchWorker::item_result, &w,
            [&clicked, &waited] {
                if (!clicked.tryAcquire(1, 10000))
                    waited = false;
            },
            Qt::DirectConnection);
        QObject::connect(&w, &AutoFullImageBatchWorker::canceled, &host.parent_widget, [&] { canceled = true; });
    };
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    host.fake_prompts.shown.clear();
    dialog()->submit_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return canceled && autos->running() == 0; }, 60000));
    EXPECT_TRUE(waited);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(host.fake_prompts.shown.size(), 1u);
    EXPECT_EQ(host.fake_prompts.shown[0].line(),
              u("information 全自动批量生成完成 | 批量生成已取消。成功 1/3 项。\n2 项因取消未开始生成。"));
    EXPECT_TRUE(QFileInfo(json_str(record(KIND_STORYBOARD, 0), "img_file_path")).isFile());
    EXPECT_FALSE(json_find(record(KIND_STORYBOARD, 1), "img_file_path"));
    EXPECT_FALSE(json_find(record(KIND_STORYBOARD, 2), "img_file_path"));
    EXPECT_EQ(read_json_file(storyboard)["shots"][0], record(KIND_STORYBOARD, 0));
    ASSERT_TRUE(report);
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["summary"], (Json{{"total", 3}, {"success", 1}, {"failed", 0}, {"skipped", 2}}));
    EXPECT_EQ(written["items"][0]["status"], "success");
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(written["items"][i]["status"], "skipped") << i;
        EXPECT_EQ(written["items"][i]["message"], "已取消，未开始生成") << i;
        EXPECT_EQ(written["items"][i]["attempts_count"], 0) << i;
    }
    autos->cancel_all();
}

// The window closing while an item's accepted job is still being polled:
// the run is stopped without anyone waiting for it, the poll ends at once,
// the job is kept in the item's history for 重新获取, and the task list
// keeps nothing of it.
TEST_F(AutoBatchRunTest, ClosingWhileAJobIsPolledStopsAtOnceAndKeepsTheJob)
{
    ClockHooks hooks;
    hooks.sleep = [](std::chrono::milliseconds d) { QThread::msleep(static_cast<unsigned long>(d.count() / 10)); };
    set_clock_hooks(hooks);
    sim.hold_image_jobs(true);
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}}})}});
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    dialog()->submit_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return !sim.held_image_jobs().empty(); }, 30000));
    ASSERT_TRUE(turn_events_until(
        [&] { return !sim.requests_to("GET", "/v1/cap/image/history/" + sim.held_image_jobs().front()).empty(); },
        30000));

    autos->cancel_all();
    EXPECT_EQ(autos->running(), 0);
    EXPECT_EQ(progress, nullptr);
    ASSERT_TRUE(wait_for_background_threads());
    const Json kept = iap::load_history(QDir(dir.path()).filePath(u("首帧图片")), u("分镜_1-1"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(iap::has_pending_job(kept[0]));
    EXPECT_EQ(kept[0][iap::PENDING_JOB_KEY]["conversion_uuid"], sim.held_image_jobs().front());
    EXPECT_TRUE(qs(kept[0]["detail"]).contains(u("已取消")));
    EXPECT_TRUE(generation_tasks::get_all_tasks().empty());
    EXPECT_EQ(image_jobs(), 1u);
    EXPECT_EQ(ends, 0);
}

// 取消 or 跳过当前图片 while the first item's job is polled: the poll ends at
// once, the job stays in the item's history for 重新获取, the task list
// keeps nothing of it, and the shot list's generating mark goes with it
// (it follows the task list, not an announcement of the run). The run ends
// with its report, and its box says what the report says: nothing failed.
// A cancel with another item still waiting ends so too, the job named.
TEST_F(AutoBatchRunTest, LeavingAPolledJobEndsAsTheReportSays)
{
    ClockHooks hooks;
    hooks.sleep = [](std::chrono::milliseconds d) { QThread::msleep(static_cast<unsigned long>(d.count() / 10)); };
    set_clock_hooks(hooks);
    sim.hold_image_jobs(true);
    const char* const unfetched =
        "1 项的图片已付费生成但未能取回，为免重复付费未再提交；可在批量报告的「查看历史」中对该记录点击「重新获取」。";
    const struct {
        const char* what;
        int shots;
        QPushButton* AutoFullBatchProgressDialog::*button;
        Json summary;
        QString box;
    } cases[] = {
        {"cancel", 1, &AutoFullBatchProgressDialog::cancel_btn,
         Json{{"total", 1}, {"success", 0}, {"failed", 0}, {"skipped", 0}, {"unconfirmed", 1}},
         u("批量生成已取消。\n\n") + u(unfetched)},
        {"skip", 1, &AutoFullBatchProgressDialog::skip_btn,
         Json{{"total", 1}, {"success", 0}, {"failed", 0}, {"skipped", 1}}, u("共 1 项均已跳过，未写回结果。")},
        {"cancel with a shot waiting", 2, &AutoFullBatchProgressDialog::cancel_btn,
         Json{{"total", 2}, {"success", 0}, {"failed", 0}, {"skipped", 1}, {"unconfirmed", 1}},
         u("批量生成已取消。\n1 项因取消未开始生成。\n\n另有 ") + u(unfetched)},
    };
    int expected_ends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json shots = Json::array();
        for (int i = 1; i <= c.shots; ++i)
            shots.push_back(Json{{"storyboard", ss(u("1-%1").arg(i))}, {"img_prompt", "晨"}});
        open_document(KIND_STORYBOARD, u("分镜_%1.json").arg(QString::fromUtf8(c.what)), Json{{"shots", shots}});
        ShotListModel marks(host.space);
        const auto frame = [&] { return marks.index(0).data(ShotListModel::FirstFrameStatusRole).toInt(); };
        const size_t held = sim.held_image_jobs().size();
        runs->start(host, BatchKind::FirstFrames);
        ASSERT_NE(dialog(), nullptr);
        dialog()->submit_btn->click();
        ASSERT_TRUE(turn_events_until([&] { return sim.held_image_jobs().size() > held; }, 30000));
        const std::string polled = "/v1/cap/image/history/" + sim.held_image_jobs().back();
        ASSERT_TRUE(turn_events_until([&] { return !sim.requests_to("GET", polled).empty(); }, 30000));
        EXPECT_EQ(frame(), ShotListModel::MediaGenerating);

        (progress->*c.button)->click();
        ++expected_ends;
        ASSERT_TRUE(turn_events_until([&] { return ends == expected_ends && autos->running() == 0; }, 60000));
        const Json kept = iap::load_history(QDir(dir.path()).filePath(u("首帧图片")), u("分镜_1-1"));
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(iap::has_pending_job(kept.back()));
        EXPECT_TRUE(generation_tasks::get_all_tasks().empty());
        ASSERT_TRUE(report);
        const Json written = read_json_file(*report);
        EXPECT_EQ(written["summary"], c.summary);
        EXPECT_EQ(written["items"].size(), static_cast<size_t>(c.shots));
        EXPECT_EQ(host.fake_prompts.shown.back().text, c.box);
        EXPECT_TRUE(turn_events_until([&] { return frame() == ShotListModel::MediaMissing; }, 5000));
        EXPECT_EQ(sim.held_image_jobs().size(), held + 1);  // none for a shot left waiting
    }
}

// The program quits while the optimiser call of the only item is out: the
// close ends the call, so the item fails and the run ends before the batch
// is stopped. The item is recorded in the report as it ended, and no box
// keeps the closing program waiting for an answer.
TEST_F(AutoBatchRunTest, AQuitThatCutsTheOptimiserCallShowsNoBox)
{
    sim.set_auto_pipeline_delay(std::chrono::seconds(20));
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}}})}});
    std::atomic_bool ended{false};
    on_worker = [&ended](AutoFullImageBatchWorker& w) {
        QObject::connect(
            &w, &AutoFullImageBatchWorker::batch_finished, &w, [&ended] { ended = true; }, Qt::DirectConnection);
    };
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    host.fake_prompts.shown.clear();
    dialog()->submit_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return !sim.requests_to("POST", "/v1/chat/completions").empty(); }, 30000));

    // The window's close, which runs without turning the event loop.
    llm_api::abort_chat_calls();
    for (int i = 0; i < 1000 && !ended; ++i)
        QThread::msleep(10);
    ASSERT_TRUE(ended);
    autos->cancel_all();
    llm_api::resume_chat_calls();

    ASSERT_TRUE(turn_events_until([&] { return ends == 1; }, 10000));
    ASSERT_TRUE(report);
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["items"][0]["status"], "failed");
    EXPECT_TRUE(qs(written["items"][0]["message"]).contains(u("请求已取消（程序正在关闭）")));
    EXPECT_TRUE(host.fake_prompts.shown.empty()) << host.fake_prompts.shown.back().line().toStdString();
    EXPECT_EQ(image_jobs(), 0u);
}

// An optimiser that cannot be called: one warning over the selection
// dialog, nothing runs. Without a key the warning says why: while the key
// is read or after a store that did not answer, that (a key may well be
// stored), once; "未配置" only when none is stored.
TEST_F(AutoBatchRunTest, AnUnusableOptimiserStartsNothing)
{
    const QString title = u("warning 全自动生成图片配置不可用 | ");
    const struct {
        const char* what;
        KeyAbsence how;
        QString box;
    } cases[] = {
        {"being read", KeyAbsence::Reading, title + u("正在读取密钥…\n系统凭据库尚未应答，读取完成后请重新开始。")},
        {"store silent", KeyAbsence::StoreSilent,
         title + u("系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n如果已保存过密钥，请解锁"
                   "系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。")},
        {"none stored", KeyAbsence::Missing,
         title +
             u("提示词优化模型（Mintway / qwen/qwen3.8-max）：未配置 API Key\n\n请在「设置 → 生成通用设置」中"
               "配置好提示词优化模型与评分模型后重试；或在批量对话框中取消勾选「全自动生成图片」，使用普通批量提交。")},
    };
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}}})}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            AbsentKey absent(c.how);
            host.fake_prompts.shown.clear();
            runs->start(host, BatchKind::FirstFrames);
            ASSERT_NE(dialog(), nullptr);
            dialog()->submit_btn->click();
            EXPECT_EQ(host.fake_prompts.lines(), QStringList{c.box});
            EXPECT_EQ(autos->running(), 0);
            EXPECT_EQ(image_jobs(), 0u);
            EXPECT_EQ(progress, nullptr);
        }
        // Once a key read held for the case has ended.
        close_dialogs();
    }
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
}

}  // namespace
}  // namespace cq::test
