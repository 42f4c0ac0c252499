#include "assistants/image_auto_pipeline.h"

#include "assistants/attempt_refetch.h"
#include "assistants/auto_history.h"
#include "assistants/auto_pipeline_prompts.h"
#include "data/generation_settings.h"
#include "generation/generation_tasks.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

using cq::Json;
using cq::LlmTask;
using cq::sim::Reply;
using cq::test::u;
using namespace cq::image_auto_pipeline;

namespace {

const char* const GENERATE = "/v1/cap/image/generate_image";
// The star stands for the job's id, so a script on this path answers the progress query of
// whichever job asks next.
const char* const HISTORY = "/v1/cap/image/history/*";
const char* const OPTIMIZER = "opt/writer";

// Chat answers by model: each model has its own queue, so scorers running in
// parallel get their own replies whatever the order they ask in.
class ChatScript {
public:
    // Wraps the text in the shape of a chat completion. For "P1" the body is
    // {"choices":[{"message":{"role":"assistant","content":"P1"}}]}.
    void say(const std::string& model, const std::string& text)
    {
        reply(model, Reply::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}));
    }
    void score(const std::string& model, int score, const Json& strengths = Json::array(),
               const Json& problems = Json::array())
    {
        // The verdict is dumped to a string because a scorer's JSON travels as the text of its
        // message, not as part of the reply's own JSON.
        say(model, Json{{"score", score}, {"strengths", strengths}, {"problems", problems}}.dump());
    }
    void reply(const std::string& model, Reply r)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replies to one model go out in the order they were queued, so several rounds can be
        // scripted before a run starts.
        queues_[model].push_back(std::move(r));
    }
    // Runs in the stand-in's threads before each answer.
    std::function<void(const std::string& model)> on_request;

    Reply answer(const cq::sim::Request& req)
    {
        const std::string model = req.json.value("model", "");
        // Runs before the lock is taken, so a hook may queue further replies here without a
        // deadlock and does not hold up the other scorers.
        if (on_request)
            on_request(model);
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = queues_[model];
        // A call that nobody scripted gets an error naming its model instead of a made-up answer,
        // so an extra call shows up in the test's result.
        if (queue.empty())
            return Reply::json({{"detail", "nothing scripted for " + model}}, 400);
        Reply r = queue.front();
        queue.pop_front();
        return r;
    }

private:
    // Guards queues_ only. on_request is read without it, so the hook has to be set while no chat
    // call is out.
    std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> queues_;
};

class AutoPipeline : public cq::test::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();
        cq::ClockHooks hooks;
        // Waits are noted and return at once, so polling and retry pauses cost no time, and
        // waited() can tell whether one was asked for. A test that needs time to pass installs its
        // own hook.
        hooks.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard<std::mutex> lock(sleeps_mutex);
            sleeps.push_back(d);
        };
        cq::set_clock_hooks(hooks);
        // From here on every chat request goes to the script, the optimiser's as well as the
        // scorers'; answer() tells them apart by model.
        sim.on("POST", "/v1/chat/completions", [this](const cq::sim::Request& r) { return chat.answer(r); });

        // Only a path so far: the folder does not exist until a run or a test creates it.
        out = dir.file("out");
        reference = dir.file("scene.png");
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(reference));
        refs = Json{{{"name", "场景"}, {"path", cq::ss(reference)}}};

        const Json settings = cq::load_settings();
        optimizer = cq::make_llm_task(settings, "mintway", OPTIMIZER);
        // The order matters: the scores in a record follow this vector, not the order in which the
        // answers come in.
        for (const char* m : {"judge/a", "judge/b", "judge/c"})
            scorers.push_back(cq::make_llm_task(settings, "mintway", m));
    }

    void TearDown() override
    {
        // The hooks capture the fixture, so they have to go before it does.
        cq::set_clock_hooks({});
        SimTest::TearDown();
    }

    // The generation options as the loop takes them. Without an argument there is no backup model;
    // the backup's label stays the same whatever id is passed.
    static Json options(const char* backup = nullptr)
    {
        Json o{{"model", "nano-banana-2-lite"},
               {"model_label", "Nano Banana 2 Lite"},
               {"aspect_ratio", "9:16"},
               {"resolution", "2K"},
               {"mode", nullptr},
               {"num_result", 1}};
        if (backup) {
            o["backup_model"] = backup;
            o["backup_model_label"] = "Nano Banana Pro";
        }
        return o;
    }

    // What one run returned, together with its log lines and step numbers in the order they were
    // reported.
    struct Run {
        AutoRunResult result;
        QStringList log;
        std::vector<int> steps;
    };

    // One run in this thread; every reported record is appended to the
    // history as the dialog and the batch do.
    Run run(const Json& gen_options, const AutoConfig& cfg = AutoConfig(), const CancelFn& cancel = {},
            const JobRecordBasis& job_record = {})
    {
        // The callbacks below refer to this local by reference, which holds because
        // run_auto_pipeline() returns only when the loop has ended.
        Run r;
        r.result = run_auto_pipeline(
            u("雨夜街头，主角撑伞"), refs, optimizer, gen_options, scorers, out, cfg,
            [&](const QString& line) { r.log << line; }, cancel,
            [&](const Json& record) { append_history(out, Json{record}, u("分镜_1-1")); },
            [&](int step, int, const QString&) { r.steps.push_back(step); }, QString(), QString(), job_record);
        return r;
    }

    // Null means that the file was not written at all, which the tests tell apart from an empty
    // array.
    Json history_file() const
    {
        const QString path = history_path(out, u("分镜_1-1"));
        return QFileInfo::exists(path) ? cq::test::read_json_file(path) : Json();
    }

    // The models in the order their jobs were submitted, refused ones included. A resend would
    // show as a second entry of the same name.
    std::vector<std::string> submitted_models() const
    {
        std::vector<std::string> models;
        for (const auto& r : sim.requests_to("POST", GENERATE))
            models.push_back(r.form_field("model").value_or(""));
        return models;
    }

    std::vector<Json> chat_bodies(const std::string& model) const
    {
        std::vector<Json> bodies;
        for (const auto& r : sim.requests_to("POST", "/v1/chat/completions"))
            if (r.json.value("model", "") == model)
                bodies.push_back(r.json);
        return bodies;
    }

    // The first part of the user message is the text and the pictures follow it, hence the one
    // taken off below: three parts are two pictures.
    static QString user_text(const Json& body) { return cq::qs(body["messages"][1]["content"][0]["text"]); }
    static size_t picture_count(const Json& body) { return body["messages"][1]["content"].size() - 1; }

    // True when the loop asked for a pause. Tells nothing in a test that has replaced the sleep
    // hook.
    bool waited() const
    {
        std::lock_guard<std::mutex> lock(sleeps_mutex);
        return !sleeps.empty();
    }

    ChatScript chat;
    QString out;
    QString reference;
    Json refs;
    LlmTask optimizer;
    std::vector<LlmTask> scorers;
    // Sleeps may be asked for in one thread while another reads them; mutable so that the const
    // waited() can lock it.
    mutable std::mutex sleeps_mutex;
    std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(AutoPipeline, FirstAttemptSucceeds)
{
    const cq::Json settings = cq::load_settings();
    // Makes five scorers of the three from SetUp, to match the score_count of 5 set below.
    for (const char* m : {"judge/d", "judge/e"})
        scorers.push_back(cq::make_llm_task(settings, "mintway", m));
    AutoConfig five;
    five.score_count = 5;
    // The first way to succeed needs 3 models with at least 80. All five give 90, so the
    // conclusion counts 5/5.
    five.min_models = 3;
    five.min_score = 80;
    five.avg_score = 75;
    chat.say(OPTIMIZER, R"({"prompt": "P1 雨夜", "changes": ["加强光影"]})");
    for (const char* m : {"judge/a", "judge/b", "judge/c", "judge/d", "judge/e"})
        chat.score(m, 90, {"构图好"});

    const Run r = run(options(), five);
    ASSERT_TRUE(r.result.success) << r.result.conclusion.toStdString();
    EXPECT_TRUE(r.result.conclusion.startsWith(u("第 1 次生成成功！方式1达成（5/5 个模型 ≥80 分")))
        << r.result.conclusion.toStdString();
    // The whole sequence is compared, so a step that is left out, added or reported out of order
    // fails here.
    EXPECT_EQ(r.steps, (std::vector<int>{0, 1, 2, 3, 3, 4, 5, 6, 7, 7}));

    ASSERT_EQ(r.result.attempts.size(), 1u);
    const Json& rec = r.result.attempts[0];
    // The complete list of keys: a finished attempt carries no entry for a pending job.
    EXPECT_EQ(
        cq::test::keys_of(rec),
        (std::vector<std::string>{"attempt", "time", "source_prompt", "prompt", "prompt_changes", "gen_model_label",
                                  "gen_mode", "image_path", "scores", "avg_score", "success", "detail"}));
    EXPECT_EQ(rec["attempt"], 1);
    EXPECT_EQ(rec["source_prompt"], "雨夜街头，主角撑伞");
    EXPECT_EQ(rec["prompt"], "P1 雨夜");
    EXPECT_EQ(rec["prompt_changes"], Json{"加强光影"});
    EXPECT_EQ(rec["gen_model_label"], "Nano Banana 2 Lite");
    // The null mode of the options is recorded as an empty string.
    EXPECT_EQ(rec["gen_mode"], "");
    EXPECT_EQ(rec["avg_score"], 90.0);
    EXPECT_EQ(rec["success"], true);
    ASSERT_EQ(rec["scores"].size(), 5u);
    EXPECT_EQ(rec["scores"][3]["label"], "Mintway / judge/d");  // scheme order
    EXPECT_EQ(rec["scores"][3]["strengths"], Json{"构图好"});
    const QString picture = cq::qs(rec["image_path"]);
    EXPECT_EQ(QFileInfo(picture).absolutePath(), QFileInfo(out).absoluteFilePath());
    // The name is made of the attempt's number in two digits, date, time and six hex digits, for
    // example attempt_01_20260101_100000_abcdef.jpg.
    EXPECT_TRUE(QRegularExpression("^attempt_01_\\d{8}_\\d{6}_[0-9a-f]{6}\\.jpg$")
                    .match(QFileInfo(picture).fileName())
                    .hasMatch())
        << picture.toStdString();
    EXPECT_FALSE(QImage(picture).isNull());

    // One job, sent with the optimised prompt and the reference.
    const auto jobs = sim.requests_to("POST", GENERATE);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].form_field("prompt"), "P1 雨夜");
    EXPECT_EQ(jobs[0].form_field("model"), "nano-banana-2-lite");
    EXPECT_EQ(jobs[0].form_field("aspect_ratio"), "9:16");
    EXPECT_EQ(jobs[0].form_field("resolution"), "2K");

    // The optimiser sees the references; each scorer the references and then the picture.
    const auto optimised = chat_bodies(OPTIMIZER);
    ASSERT_EQ(optimised.size(), 1u);
    EXPECT_EQ(user_text(optimised[0]), build_optimize_user_prompt(u("雨夜街头，主角撑伞"), {}, {}));
    EXPECT_TRUE(cq::qs(optimised[0]["messages"][0]["content"]).contains(u("Nano Banana 2 Lite 图片生成模型")));
    // One picture is the reference alone; the scorers' 2 further down are the same reference plus
    // the generated picture.
    EXPECT_EQ(picture_count(optimised[0]), 1u);
    const auto judged = chat_bodies("judge/a");
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(picture_count(judged[0]), 2u);
    EXPECT_TRUE(user_text(judged[0]).startsWith(u("我发给你 2 张图片：图1~图1 是生成时使用的参考图")));

    EXPECT_EQ(history_file(), r.result.attempts);
    // The straight path asks for no pause between the submission and the picture.
    EXPECT_FALSE(waited());
}

TEST_F(AutoPipeline, ThirdAttemptSucceedsWithTheScorersFeedback)
{
    // A frozen clock: three attempts within one second still get three pictures.
    cq::ClockHooks hooks;
    const auto frozen = cq::Clock::now();
    hooks.now = [frozen] { return frozen; };
    // Replaces the recording hook from SetUp, so waited() would say nothing useful in this test.
    hooks.sleep = [](std::chrono::milliseconds) {};
    cq::set_clock_hooks(hooks);

    chat.say(OPTIMIZER, R"({"prompt": "P1", "changes": []})");
    // Plain text instead of JSON: the whole reply is taken as the prompt, as the record of attempt
    // 2 shows.
    chat.say(OPTIMIZER, "P2");
    chat.say(OPTIMIZER, R"({"prompt": "P3", "changes": ["修正手部"]})");
    chat.score("judge/a", 60, Json::array(), {"太暗"});
    chat.score("judge/b", 60);
    chat.score("judge/c", 50, {"构图好"});
    // The second round. Each model's queue now holds its three scores in turn, for judge/a 60, 70
    // and 90, and only the last round meets the default conditions.
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 70);
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 90);

    const Run r = run(options());
    ASSERT_TRUE(r.result.success) << r.result.conclusion.toStdString();
    EXPECT_TRUE(r.result.conclusion.startsWith(u("第 3 次生成成功！"))) << r.result.conclusion.toStdString();
    ASSERT_EQ(r.result.attempts.size(), 3u);
    std::set<QString> pictures;
    for (int i = 0; i < 3; ++i) {
        const Json& rec = r.result.attempts[static_cast<size_t>(i)];
        EXPECT_EQ(rec["attempt"], i + 1);
        EXPECT_EQ(rec["prompt"], std::string("P") + std::to_string(i + 1));
        // Only the last record may be marked as a success; the two before it stay in the result as
        // failures with their pictures kept.
        EXPECT_EQ(rec["success"], i == 2);
        pictures.insert(cq::qs(rec["image_path"]));
        EXPECT_TRUE(QFileInfo::exists(cq::qs(rec["image_path"])));
    }
    // A set, so two attempts writing to the same file would leave fewer than three entries.
    EXPECT_EQ(pictures.size(), 3u);
    // (60 + 60 + 50) / 3 = 56.67, kept with one decimal.
    EXPECT_EQ(r.result.attempts[0]["avg_score"], 56.7);

    // The second optimisation builds on P1 and what the scorers said of it.
    const auto optimised = chat_bodies(OPTIMIZER);
    ASSERT_EQ(optimised.size(), 3u);
    // One block per scorer, parted by an empty line. A list without entries drops its heading too,
    // so judge/b adds just its score.
    const QString feedback =
        u("【Mintway / judge/a　60 分】\n问题（要在新图中修正）：\n- 太暗\n\n"
          "【Mintway / judge/b　60 分】\n\n"
          "【Mintway / judge/c　50 分】\n优点（要在新图中保持）：\n- 构图好");
    // The user's original text is sent again along with P1, so later rounds do not drift away from
    // what was asked for.
    EXPECT_EQ(user_text(optimised[1]), build_optimize_user_prompt(u("雨夜街头，主角撑伞"), feedback, "P1"));
    // The third round builds on P2, the latest prompt, not on the first one.
    EXPECT_TRUE(user_text(optimised[2]).contains(u("上一轮优化结果：\nP2\n")));

    EXPECT_EQ(submitted_models(),
              (std::vector<std::string>{"nano-banana-2-lite", "nano-banana-2-lite", "nano-banana-2-lite"}));
    EXPECT_EQ(history_file(), r.result.attempts);
}

TEST_F(AutoPipeline, RefusedMainModelFallsBackToTheBackup)
{
    sim.enqueue("POST", GENERATE, Reply::json({{"detail", "No Available Upstream Route for this model"}}, 503));
    chat.say(OPTIMIZER, "P1");
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 90);

    const Run r = run(options("nano-banana-pro"));
    ASSERT_TRUE(r.result.success) << r.result.conclusion.toStdString();
    EXPECT_EQ(submitted_models(), (std::vector<std::string>{"nano-banana-2-lite", "nano-banana-pro"}));
    EXPECT_TRUE(r.log.contains(u("主模型（nano-banana-2-lite） 当前无可用上游通道，尝试下一个模型…")))
        << r.log.join("\n").toStdString();
    EXPECT_TRUE(r.log.contains(u("备用模型（nano-banana-pro） 生成成功")));
    ASSERT_EQ(r.result.attempts.size(), 1u);
    // The record names the model that made the picture, not the one asked for first.
    EXPECT_EQ(r.result.attempts[0]["gen_model_label"], "Nano Banana Pro");
    EXPECT_EQ(history_file(), r.result.attempts);
    EXPECT_FALSE(waited());  // a refusal moves on at once
}

TEST_F(AutoPipeline, AnAcceptedJobIsNeverSentAgain)
{
    // The main model's job finishes with an address that is no web address,
    // the backup's job fails; neither is sent a second time.
    sim.enqueue("*", HISTORY, Reply::json({{"status", 3}, {"error_message", "内容审核未通过"}}));
    // The newest script answers first, so this one meets the main model's job and the failure
    // above it the backup's.
    sim.enqueue("*", HISTORY, Reply::json({{"status", 2}, {"generate_result", "file:///etc/hostname"}}));
    chat.say(OPTIMIZER, "P1");
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 90);

    const Run r = run(options("nano-banana-pro"));
    ASSERT_TRUE(r.result.success) << r.result.conclusion.toStdString();
    // Both jobs were accepted and ended without a usable picture. The chain goes on to the next
    // model listed by the gateway instead of sending either again.
    EXPECT_EQ(submitted_models(), (std::vector<std::string>{"nano-banana-2-lite", "nano-banana-pro", "nano-banana-2"}));
    EXPECT_TRUE(r.log.filter(u("忽略非 http(s) 图片地址")).size() == 1) << r.log.join("\n").toStdString();
    EXPECT_TRUE(r.log.contains(u("主模型（nano-banana-2-lite） 生成失败，尝试下一个模型…")));
    EXPECT_EQ(r.result.attempts[0]["gen_model_label"], "Nano Banana 2");
    // The rejected address and the failed job leave no file behind, so the folder holds the third
    // model's picture alone.
    EXPECT_EQ(QDir(out).entryList({"*.jpg"}, QDir::Files).size(), 1);
    EXPECT_EQ(history_file(), r.result.attempts);
}

TEST_F(AutoPipeline, EveryModelRefusedEndsTheAttemptWithoutResending)
{
    // More refusals than the chain has models, so a resent job would be refused as well and show
    // up in the list of submissions.
    sim.enqueue("POST", GENERATE, Reply::json({{"detail", "busy"}}, 500), 20);
    chat.say(OPTIMIZER, "P1");

    const Run r = run(options("nano-banana-pro"));
    EXPECT_FALSE(r.result.success);
    // The conclusion starts with the main model's own reason; the backup's follows after a
    // semicolon.
    EXPECT_TRUE(r.result.conclusion.startsWith(
        u("第 1 次尝试终止：生成图片失败 — 主模型（nano-banana-2-lite）：提交生成失败：")))
        << r.result.conclusion.toStdString();
    EXPECT_TRUE(r.result.conclusion.contains(u("；备用模型（nano-banana-pro）：提交生成失败：")));
    // Each model once, the gateway's models after main and backup; no second chain.
    EXPECT_EQ(submitted_models(), (std::vector<std::string>{"nano-banana-2-lite", "nano-banana-pro", "nano-banana-2",
                                                            "gpt-image-2", "grok-image"}));
    EXPECT_TRUE(r.log.filter(u("尝试备用模型")).isEmpty());
    // No job was accepted, so no attempt is recorded and the history file is not even created.
    EXPECT_EQ(r.result.attempts, Json::array());
    EXPECT_TRUE(history_file().is_null());
    EXPECT_FALSE(waited());
}

TEST_F(AutoPipeline, CancelDuringScoringKeepsTheJudgedAttempt)
{
    ImageAutoGenWorker worker(u("雨夜街头，主角撑伞"), refs, optimizer, options(), scorers, out, AutoConfig());
    chat.on_request = [&worker](const std::string& model) {
        if (model.rfind("judge/", 0) == 0)
            worker.cancel();
    };
    chat.say(OPTIMIZER, "P1");
    // A score of 50 is too low to succeed. Without the cancel the loop would go on to a second
    // attempt.
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 50);
    // The worker object lives in the test's thread while the signal comes from the worker's own,
    // so this append is queued rather than run at once.
    QObject::connect(&worker, &ImageAutoGenWorker::attempt_done, &worker,
                     [this](const Json& record) { append_history(out, Json{record}, u("分镜_1-1")); });
    QSignalSpy finished(&worker, &ImageAutoGenWorker::pipeline_finished);
    QSignalSpy attempts(&worker, &ImageAutoGenWorker::attempt_done);

    worker.start();
    // wait() delivers no events, which is why the queued appends need the explicit call after it.
    ASSERT_TRUE(worker.wait(30000));
    QCoreApplication::sendPostedEvents();  // the queued history appends
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toBool(), false);
    EXPECT_EQ(finished.at(0).at(1).toString(), u("已取消"));
    const Json records = finished.at(0).at(2).value<Json>();
    // One record although the run was cancelled: the picture was already paid for, so its scores
    // are still collected and kept.
    ASSERT_EQ(records.size(), 1u);  // the scores under way were judged and reported
    EXPECT_EQ(records[0]["success"], false);
    EXPECT_EQ(attempts.size(), 1);
    // The cancel is looked at before the next attempt spends anything, so the optimiser was asked
    // once and one job was sent.
    EXPECT_EQ(chat_bodies(OPTIMIZER).size(), 1u);  // no second attempt
    EXPECT_EQ(submitted_models().size(), 1u);
    EXPECT_EQ(history_file(), records);
}

TEST_F(AutoPipeline, StepsThatEndTheRun)
{
    // The optimiser refuses.
    chat.reply(OPTIMIZER, Reply::json({{"detail", "invalid key"}}, 401));
    Run r = run(options());
    EXPECT_TRUE(r.result.conclusion.startsWith(u("第 1 次尝试终止：优化提示词失败 — HTTP 401")))
        << r.result.conclusion.toStdString();
    // Without an optimised prompt nothing is generated; a refused optimiser call ends the run
    // instead of falling back to the original text.
    EXPECT_TRUE(submitted_models().empty());

    // Every scorer fails, two because they refuse pictures: they join the
    // settings' list once, after what it held.
    cq::save_settings(Json{{"image_unsupported_models", {"old/model", "judge/a"}}});
    chat.say(OPTIMIZER, "P1");
    const Reply refused = Reply::json({{"error", {{"message", "This model does not support image input"}}}}, 400);
    chat.reply("judge/a", refused);
    chat.reply("judge/b", refused);
    // An error that says nothing about pictures. It counts as a failed call but does not mark the
    // model as one that takes no images.
    chat.reply("judge/c", Reply::json({{"detail", "bad request"}}, 400));
    r = run(options());
    EXPECT_EQ(r.result.conclusion, u("第 1 次尝试终止：全部评分模型调用失败，无法判定是否成功。请检查网络/代理与各平台 "
                                     "API Key 后重试。"));
    // The picture exists although nobody could judge it, so the attempt is kept with an average of
    // 0.
    ASSERT_EQ(r.result.attempts.size(), 1u);
    const Json& rec = r.result.attempts[0];
    EXPECT_EQ(rec["avg_score"], 0.0);
    EXPECT_EQ(rec["detail"], "无有效评分（全部评分模型调用失败），无法判定");
    EXPECT_EQ(rec["scores"][1]["error"], "该模型不支持图片输入，无法对图片评分");
    EXPECT_EQ(rec["scores"][1]["unsupported_image"], true);
    EXPECT_FALSE(rec["scores"][2].contains("unsupported_image"));
    // Only judge/b is new and goes to the end; the entry from before and its order stay.
    EXPECT_EQ(cq::load_settings()["image_unsupported_models"], (Json{"old/model", "judge/a", "judge/b"}));
    EXPECT_EQ(history_file(), r.result.attempts);

    // The attempt limit.
    AutoConfig two;
    two.max_attempts = 2;
    // Two rounds of replies for exactly two attempts. At 50 each they fail the conditions, so the
    // run ends on the limit and not on a missing reply.
    for (int n = 0; n < 2; ++n) {
        chat.say(OPTIMIZER, "P");
        for (const char* m : {"judge/a", "judge/b", "judge/c"})
            chat.score(m, 50);
    }
    r = run(options(), two);
    EXPECT_EQ(r.result.attempts.size(), 2u);
    // The last attempt's own verdict is built into the conclusion, so the user sees why it fell
    // short.
    EXPECT_EQ(r.result.conclusion, u("已达最大尝试次数（2 次）仍不满足成功条件，已终止。最后一次判定：") +
                                       cq::qs(r.result.attempts[1]["detail"]) +
                                       u("。可在历史记录中挑选最接近的图片作为结果。"));
    // One record from the run whose scorers failed and two from this one. The first run of this
    // test left none.
    EXPECT_EQ(history_file().size(), 3u);
}

// --- paid jobs whose picture does not arrive ------------------------------------------------

TEST_F(AutoPipeline, APaidJobWhosePictureIsLostEndsTheRunAndIsKept)
{
    namespace gt = cq::generation_tasks;
    // One way to lose a picture after the submission: how to cause it, the main model, the kind of
    // pending job expected in the record and how the conclusion begins.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* model;
        const char* kind;
        const char* reason;  // the start of the conclusion after "第 1 次尝试终止："
    };
    const std::vector<Case> cases = {
        {"a history job that outlives the polling", [&] { sim.hold_image_jobs(true); }, "nano-banana-2-lite", "history",
         "主模型（nano-banana-2-lite）的任务已被网关接受，但在轮询时间内没有完成（任务 ID："},
        {"a capability task that outlives the polling", [&] { sim.hold_image_jobs(true); }, "gpt-image-2", "task",
         "主模型（gpt-image-2）的任务已被网关接受，但在轮询时间内没有完成（任务 ID：img-"},
        {"a query that fails",
         [&] {
             // The job was accepted before this, so failing queries must not count as a refusal
             // that lets the next model try.
             sim.enqueue("*", HISTORY, Reply::json({{"detail", "gateway busy"}}, 500), 2);
         },
         "nano-banana-2-lite", "history", "主模型（nano-banana-2-lite）的任务已被网关接受，但查询进度失败："},
        {"a download that fails", [&] { sim.enqueue("GET", "/media/sample.jpg", Reply::text("oops", 500), 3); },
         "nano-banana-2-lite", "url", "主模型（nano-banana-2-lite）已生成图片，但下载失败 — "},
        {"a submission closed without an answer", [&] { sim.enqueue("POST", GENERATE, Reply::closed()); },
         "nano-banana-2-lite", "unconfirmed",
         "提交给主模型（nano-banana-2-lite）的生成请求没有得到完整答复，无法确认网关是否已接受（请求 ID："},
        {"a submission answered with no job", [&] { sim.enqueue("POST", GENERATE, Reply::json(Json::array())); },
         "nano-banana-2-lite", "unconfirmed",
         "提交给主模型（nano-banana-2-lite）的生成请求没有得到完整答复，无法确认网关是否已接受（请求 ID："},
        {"a submission answered without a job id or a picture",
         [&] {
             // A well-formed answer that names neither a job nor a picture. Whether a job exists
             // cannot be told, so it is treated like no answer.
             sim.enqueue("POST", GENERATE, Reply::json({{"status", 1}, {"message", "ok"}}));
         },
         "nano-banana-2-lite", "unconfirmed",
         "提交给主模型（nano-banana-2-lite）的生成请求没有得到完整答复，无法确认网关是否已接受（请求 ID："},
    };
    // The shot the run draws for: a job whose outcome is unknown keeps it.
    JobRecordBasis basis;
    basis.params =
        Json{{"json_path", cq::ss(dir.file("分镜.json"))}, {"shot_index", 0}, {"target", "storyboard_image"}};
    // Built from the same params as the jobs, so the filter matches jobs of this very shot.
    basis.busy_if = gt::record_filter(basis.params, u("image"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts and held jobs of the case before are dropped; the chat handler is put back right
        // after, and arrange() has to come later than both.
        sim.reset();
        sim.on("POST", "/v1/chat/completions", [this](const cq::sim::Request& r) { return chat.answer(r); });
        // The cases share one folder and one task list. Without emptying them, the history and the
        // task counts below would include earlier cases, such as the task an unconfirmed
        // submission leaves.
        QDir(out).removeRecursively();
        for (const Json& t : gt::get_all_tasks())
            gt::remove_task(cq::json_str(t, "task_id"));
        c.arrange();
        chat.say(OPTIMIZER, "P1");
        // A backup is offered on purpose: a lost job must not lead to it, as a second submission
        // could be paid for twice.
        Json o = options("nano-banana-pro");
        o["model"] = c.model;

        const Run r = run(o, AutoConfig(), {}, basis);
        EXPECT_FALSE(r.result.success);
        EXPECT_TRUE(r.result.conclusion.startsWith(u("第 1 次尝试终止：") + u(c.reason)))
            << r.result.conclusion.toStdString();
        // An unconfirmed submission has no job id or address to ask for, so the user is sent to
        // the task manager instead of the fetch button.
        const bool fetchable = std::string(c.kind) != "unconfirmed";
        EXPECT_TRUE(r.result.conclusion.endsWith(
            fetchable
                ? u("可稍后在该记录上点击「重新获取」取回图片。")
                : u("并在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，右键选择「重新提交」或「删除」。")))
            << r.result.conclusion.toStdString();
        // One job, no second model and no backup chain, no scoring.
        EXPECT_EQ(submitted_models(), std::vector<std::string>{c.model});
        EXPECT_TRUE(r.log.filter(u("尝试备用模型")).isEmpty());
        EXPECT_TRUE(chat_bodies("judge/a").empty());

        ASSERT_EQ(r.result.attempts.size(), 1u);
        const Json& rec = r.result.attempts[0];
        EXPECT_EQ(rec["success"], false);
        EXPECT_EQ(rec["scores"], Json::array());
        EXPECT_EQ(rec["prompt"], "P1");
        // The pending job is what a later fetch works from. Its kind tells whether there is a
        // history entry, a task, an address or just a request id.
        const Json& job = rec[PENDING_JOB_KEY];
        EXPECT_EQ(job["kind"], c.kind);
        EXPECT_EQ(job["model"], c.model);
        EXPECT_EQ(can_refetch(rec), fetchable);
        const auto jobs = sim.requests_to("POST", GENERATE);
        ASSERT_EQ(jobs.size(), 1u);
        const Json tasks = gt::get_all_tasks();
        if (job["kind"] == "unconfirmed") {
            // The id sent in the request's header is the one link left between the record and a
            // submission without an answer.
            EXPECT_EQ(job["request_id"], jobs[0].header("X-Request-ID"));
            // Held for the user's word: a claim for the shot is refused.
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0]["status"], cq::ss(gt::STATUS_UNCONFIRMED));
            EXPECT_EQ(tasks[0][gt::SUBMISSION_REQUEST_KEY], jobs[0].header("X-Request-ID"));
            // Checking and adding are one step here. The unconfirmed task still occupies the shot,
            // so a new job for it is turned away.
            EXPECT_EQ(gt::add_task_if_idle(*basis.busy_if, gt::create_task(u("image"), basis.params)).outcome,
                      gt::AddOutcome::Busy);
        } else {
            EXPECT_EQ(tasks, Json::array());  // the attempt's record keeps the job
        }
        // The picture's address is already known here, so it is kept and no progress query is
        // needed later.
        if (job["kind"] == "url") {
            EXPECT_TRUE(cq::qs(job["result_url"]).contains("/media/sample.jpg")) << job.dump();
        }
        // The record names the file the picture is meant for, although nothing has been written
        // there yet.
        EXPECT_FALSE(QFileInfo::exists(cq::qs(rec["image_path"])));
        // The history keeps it although it has no picture yet.
        EXPECT_EQ(history_file(), r.result.attempts);
        EXPECT_EQ(load_history(out, u("分镜_1-1")), r.result.attempts);
    }
}

TEST_F(AutoPipeline, ALostJobIsFetchedLaterWithoutAnotherSubmission)
{
    // The job is accepted but does not finish. As sleeps return at once, the polling runs out
    // quickly and leaves a pending job.
    sim.hold_image_jobs(true);
    chat.say(OPTIMIZER, "P1");
    const Run r = run(options());
    ASSERT_EQ(r.result.attempts.size(), 1u);
    const Json lost = r.result.attempts[0];
    ASSERT_EQ(sim.held_image_jobs().size(), 1u);

    // Still running: nothing changes.
    RefetchResult fetched = refetch_attempt(lost, out);
    EXPECT_EQ(fetched.outcome, RefetchResult::Outcome::StillRunning);
    // A job that is still running leaves the record as it was, so the fetch can be repeated.
    EXPECT_EQ(fetched.record, lost);

    // Finished: the picture comes in, through the worker, which rewrites the history.
    sim.release_image_jobs();
    AttemptRefetchWorker worker(lost, out);
    // The signal carries the outcome at index 1, the new record at index 2 and the message at
    // index 3.
    QSignalSpy done(&worker, &AttemptRefetchWorker::refetched);
    worker.start();
    ASSERT_TRUE(worker.wait(30000));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done.at(0).at(1).toInt(), static_cast<int>(RefetchResult::Outcome::Fetched));
    const Json now = done.at(0).at(2).value<Json>();
    EXPECT_FALSE(has_pending_job(now));
    // The picture lands under the name the record already had, so the history entry needs no new
    // path.
    EXPECT_EQ(now["image_path"], lost["image_path"]);
    EXPECT_FALSE(QImage(cq::qs(now["image_path"])).isNull());
    EXPECT_TRUE(cq::qs(now["detail"]).contains(u("重新获取图片（未评分）")));
    // The worker replaced the old record: there is still one entry, not a second one beside it.
    EXPECT_EQ(history_file(), Json::array({now}));
    // The count covers the whole test, so neither of the two fetches paid for another job.
    EXPECT_EQ(sim.requests_to("POST", GENERATE).size(), 1u);

    // A submission without an answer has nothing to ask for.
    Json unconfirmed = lost;
    unconfirmed[PENDING_JOB_KEY] = Json{{"kind", "unconfirmed"}, {"model", "m"}, {"request_id", "r1"}};
    fetched = refetch_attempt(unconfirmed, out);
    // Failed, not JobFailed: nothing is known of the job, so the record keeps it unchanged.
    EXPECT_EQ(fetched.outcome, RefetchResult::Outcome::Failed);
    EXPECT_EQ(fetched.record, unconfirmed);
}

TEST_F(AutoPipeline, AFetchThatFindsTheJobFailedDropsIt)
{
    Json record{{"attempt", 1},
                {"time", "2026-01-01 10:00:00"},
                {"image_path", cq::ss(QDir(out).filePath("attempt_01_x.jpg"))},
                {PENDING_JOB_KEY, {{"kind", "history"}, {"model", "nano-banana-2"}, {"conversion_uuid", "c-1"}}}};
    append_history(out, Json::array({record}), u("分镜_1-1"));
    // The gateway gives a final answer here, unlike a failing query, and so the job may be
    // dropped.
    sim.enqueue("*", HISTORY, Reply::json({{"status", 3}, {"error_message", "内容审核未通过"}}));
    const RefetchResult r = refetch_attempt(record, out);
    EXPECT_EQ(r.outcome, RefetchResult::Outcome::JobFailed);
    EXPECT_EQ(r.message, u("网关答复任务已失败：内容审核未通过"));
    EXPECT_FALSE(has_pending_job(r.record));
    // refetch_attempt() is called directly here, so the test puts the new record into the history
    // itself, finding the entry by the old one.
    ASSERT_TRUE(replace_history_record(out, record, r.record));
    EXPECT_EQ(load_history(out, u("分镜_1-1")), Json::array());  // no picture and no job: no longer listed

    // A download that fails again keeps the address, to be downloaded at once next time.
    record[PENDING_JOB_KEY] = Json{{"kind", "history"}, {"model", "nano-banana-2"}, {"conversion_uuid", "c-2"}};
    // The query succeeds and the download fails, which is a different state from a failed job.
    sim.enqueue("GET", "/media/sample.jpg", Reply::text("oops", 500), 3);
    const RefetchResult again = refetch_attempt(record, out);
    EXPECT_EQ(again.outcome, RefetchResult::Outcome::Failed);
    // The kind has changed from history to url, so the finished job need not be queried again.
    EXPECT_EQ(again.record[PENDING_JOB_KEY]["kind"], "url");
    EXPECT_TRUE(cq::qs(again.record[PENDING_JOB_KEY]["result_url"]).contains("/media/sample.jpg"));
}

// A shared or copied project's history may name any file as a record's
// picture: the fetch writes only into the history's own folder and says
// which file it wrote.
TEST_F(AutoPipeline, AFetchWritesOnlyIntoItsHistorysFolder)
{
    QDir().mkpath(out);
    const QString victim = dir.file("private/photo.jpg");
    QDir().mkpath(QFileInfo(victim).absolutePath());
    // The content is read back after each case, which shows an overwritten file even where the
    // name stays the same.
    cq::test::write_bytes(victim, "not to be touched");
    const QString linked = QDir(out).filePath("linked.jpg");
    ASSERT_TRUE(QFile::link(victim, linked));
    const QString dangling = QDir(out).filePath("dangling.jpg");
    // The target does not exist. Writing through the link would create private/new.jpg, which is
    // checked for in each case.
    ASSERT_TRUE(QFile::link(dir.file("private/new.jpg"), dangling));
    // Starts with the folder's own path, so comparing the beginnings of the two strings would
    // wrongly accept it.
    const QString outside = out + "/../private/photo.jpg";

    const struct {
        const char* what;
        QString image_path;
        bool own_name;  // the record's own name is used
    } cases[] = {
        {"a picture elsewhere", victim, false},
        {"a path climbing out with ..", outside, false},
        {"a link in the folder to a picture elsewhere", linked, false},
        {"a dangling link in the folder", dangling, false},
        {"not a .jpg name", QDir(out).filePath("attempt_01.png"), false},
        {"a free name in the folder", QDir(out).filePath("attempt_01_own.jpg"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The address is valid in each case, so the download succeeds and only the place it is
        // written to differs.
        const Json record{
            {"attempt", 1},
            {"time", "2026-01-01 10:00:00"},
            {"image_path", cq::ss(c.image_path)},
            {PENDING_JOB_KEY, {{"kind", "url"}, {"model", "m"}, {"result_url", cq::ss(base() + "/media/sample.jpg")}}}};
        // The cases share one history, which grows by a record each time; the check on back()
        // therefore looks at the current case.
        append_history(out, Json{record}, u("共享"));
        AttemptRefetchWorker worker(record, out);
        QSignalSpy done(&worker, &AttemptRefetchWorker::refetched);
        worker.start();
        ASSERT_TRUE(worker.wait(30000));
        ASSERT_EQ(done.size(), 1);
        // Asserted, since the record read next only describes a written file when the fetch
        // succeeded.
        ASSERT_EQ(done.at(0).at(1).toInt(), static_cast<int>(RefetchResult::Outcome::Fetched));
        const Json now = done.at(0).at(2).value<Json>();
        const QString written = cq::qs(now["image_path"]);
        EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(out).absoluteFilePath());
        // A name that cannot be used is replaced by a fresh one for the same attempt; the picture
        // is still fetched, but into the history's folder.
        if (c.own_name)
            EXPECT_EQ(written, c.image_path);
        else
            EXPECT_TRUE(QFileInfo(written).fileName().startsWith("attempt_01_")) << written.toStdString();
        EXPECT_FALSE(QImage(written).isNull());
        // The message names the file really written, which matters when it is not the one the
        // record gave.
        EXPECT_EQ(done.at(0).at(3).toString(), u("已取回图片：") + written);
        EXPECT_EQ(load_history(out, u("共享")).back(), now);
        EXPECT_EQ(cq::test::read_bytes(victim), QByteArray("not to be touched"));
        EXPECT_FALSE(QFileInfo::exists(dir.file("private/new.jpg")));
    }
    // Hidden files are listed too, so a temporary file left next to the picture would be found.
    EXPECT_EQ(QDir(dir.file("private")).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});

    // Without its history's folder nothing is fetched.
    const Json record{
        {"attempt", 1},
        {"image_path", cq::ss(victim)},
        {PENDING_JOB_KEY, {{"kind", "url"}, {"model", "m"}, {"result_url", cq::ss(base() + "/media/sample.jpg")}}}};
    // An empty folder gives no place to write to, so the fetch fails and the record keeps its job.
    const RefetchResult refused = refetch_attempt(record, QString());
    EXPECT_EQ(refused.outcome, RefetchResult::Outcome::Failed);
    EXPECT_EQ(refused.record, record);
    EXPECT_EQ(cq::test::read_bytes(victim), QByteArray("not to be touched"));
}

TEST_F(AutoPipeline, TheBackupLineNamesTheModelSent)
{
    // The gateway lists more models than one chain takes, and another list
    // when the backup chain asks: the backup itself was already sent.
    Json first = Json::array();
    // Eight models are listed, more than the first chain tries after main and backup.
    for (const char* id : {"img-a", "img-b", "img-c", "img-d", "img-e", "img-f", "img-g", "img-h"})
        first.push_back({{"id", id}, {"category", {"image"}}});
    // The newest script answers first.
    sim.enqueue("GET", "/v1/models", Reply::json({{"data", {{{"id", "img-z"}, {"category", {"image"}}}}}}));
    // Queued last and so answered first: the main chain gets the eight models, and the backup
    // chain later sees img-z alone.
    sim.enqueue("GET", "/v1/models", Reply::json({{"data", first}}));
    // Seven refusals use up the first chain: main, backup and five of the listed models. The
    // eighth submission, img-z, is accepted.
    sim.enqueue("POST", GENERATE, Reply::json({{"detail", "busy"}}, 500), 7);
    chat.say(OPTIMIZER, "P1");
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 90);

    const Run r = run(options("nano-banana-pro"));
    ASSERT_TRUE(r.result.success) << r.result.conclusion.toStdString();
    const auto models = submitted_models();
    ASSERT_EQ(models.size(), 8u);
    // The backup went out second within the first chain, which is why the later chain passes over
    // it.
    EXPECT_EQ(models[1], "nano-banana-pro");
    EXPECT_EQ(models.back(), "img-z");
    // The line is written once and names both the backup that was skipped and the model sent in
    // its place.
    const QStringList lines = r.log.filter(u("主模型生成失败"));
    ASSERT_EQ(lines.size(), 1) << r.log.join("\n").toStdString();
    EXPECT_TRUE(lines[0].endsWith(u("备用模型 Nano Banana Pro 已试过，改用 img-z（img-z）…")))
        << lines[0].toStdString();
}

TEST_F(AutoPipeline, LeftoversOfAKilledRunAreRemovedAtTheNextStart)
{
    ASSERT_TRUE(QDir().mkpath(out));
    // Unfinished files the loop itself names: partial downloads, temporary pictures and a
    // temporary history.
    const QStringList leftovers = {"attempt_01_20260101_100000_abcdef.jpg.part", "attempt_02_x.jpg.tmp",
                                   "auto_history_人物_张三_定妆图.json.tmp"};
    // Names close to those but not to be removed: another part's partial file, a foreign .tmp and
    // a finished picture.
    const QStringList kept = {"首帧_1.jpg.part", "notes.tmp", "attempt_03_y.jpg"};
    const auto plant = [&] {
        for (const QString& name : leftovers + kept)
            cq::test::write_bytes(QDir(out).filePath(name), "x");
    };
    // Reads the folder anew on each call, so it shows the state after the run just made.
    const auto present = [&] { return QDir(out).entryList(QDir::Files, QDir::Name); };

    // Another run of this process uses the folder: nothing is touched.
    plant();
    {
        // Marks the folder as in use until the end of this block. The clean-up has to hold back,
        // as those files could belong to a download still going on.
        const OutputFolderUse other(out);
        chat.say(OPTIMIZER, "P1");
        for (const char* m : {"judge/a", "judge/b", "judge/c"})
            chat.score(m, 90);
        ASSERT_TRUE(run(options()).result.success);
        for (const QString& name : leftovers + kept)
            EXPECT_TRUE(present().contains(name)) << name.toStdString();
    }

    // The first run used up its replies, so the second needs its own. The planted files are still
    // there and the folder is free now.
    chat.say(OPTIMIZER, "P1");
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 90);
    ASSERT_TRUE(run(options()).result.success);
    for (const QString& name : leftovers)
        EXPECT_FALSE(present().contains(name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(present().contains(name)) << name.toStdString();
}

// A cancel while an accepted job is being polled ends the poll at once; the
// job is kept in the attempt's record (and its history) for a later fetch,
// nothing else is sent, and the task list keeps nothing of it.
TEST_F(AutoPipeline, ACancelWhileAJobIsPolledKeepsTheJobForALaterFetch)
{
    cq::ClockHooks hooks;
    // A tenth of the real pause instead of none. With sleeps that return at once, the polling
    // could run out before the cancel arrives.
    hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 10); };
    cq::set_clock_hooks(hooks);
    sim.hold_image_jobs(true);
    chat.say(OPTIMIZER, "P1");
    // Written in this thread and read in the loop's, hence atomic.
    std::atomic_bool cancel{false};
    Run r;
    // r belongs to the loop's thread until join(); it is read only after that.
    std::thread loop([&] { r = run(options(), AutoConfig(), [&] { return cancel.load(); }); });
    // Polled at least once.
    while (
        sim.requests_to("GET", "/v1/cap/image/history/" +
                                   (sim.held_image_jobs().empty() ? std::string("-") : sim.held_image_jobs().front()))
            .empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Set once a progress query for the held job was seen, so the cancel meets the polling and not
    // the submission.
    cancel = true;
    loop.join();

    ASSERT_EQ(r.result.attempts.size(), 1u);
    const Json& kept = r.result.attempts[0];
    ASSERT_TRUE(has_pending_job(kept));
    EXPECT_EQ(kept[PENDING_JOB_KEY]["kind"], "history");
    // The record keeps the id of the very job the gateway still holds, which a later fetch needs.
    EXPECT_EQ(kept[PENDING_JOB_KEY]["conversion_uuid"], sim.held_image_jobs().front());
    EXPECT_TRUE(cq::qs(kept["detail"]).contains(u("重新获取")));
    EXPECT_EQ(history_file(), Json::array({kept}));
    EXPECT_EQ(sim.requests_to("POST", GENERATE).size(), 1u);
    // The record has taken over the job. Left in the task list as well, it would keep the shot
    // occupied.
    EXPECT_TRUE(cq::generation_tasks::get_all_tasks().empty());
}

// Each job of the loop is in the task list, as a job of the record it is for,
// while its request is out; a record that already has a queued or running
// job gets none.
TEST_F(AutoPipeline, EachJobIsInTheTaskListWhileItsRequestIsOut)
{
    namespace gt = cq::generation_tasks;
    const QString data_file = dir.file("分镜.json");
    JobRecordBasis basis;
    // Index 2 instead of the default 0, so the task found below can be recognised as this shot's.
    basis.params = Json{{"json_path", cq::ss(data_file)}, {"shot_index", 2}, {"target", "storyboard_image"}};
    basis.busy_if = gt::record_filter(basis.params, u("image"));
    // The slow answer leaves 800 ms in which the submission is out, long enough to look at the
    // task list.
    sim.enqueue("POST", GENERATE,
                Reply::json({{"conversion_uuid", "slow-1"}, {"status", 1}}).delayed(std::chrono::milliseconds(800)));
    chat.say(OPTIMIZER, "P1");
    for (const char* m : {"judge/a", "judge/b", "judge/c"})
        chat.score(m, 95);
    AutoRunResult result;
    std::thread loop([&] {
        result = run_auto_pipeline(u("雨夜街头，主角撑伞"), refs, optimizer, options(), scorers, out, AutoConfig(), {},
                                   {}, {}, {}, QString(), QString(), basis);
    });
    while (sim.requests_to("POST", GENERATE).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Json out_now = gt::get_all_tasks();
    ASSERT_EQ(out_now.size(), 1u);
    EXPECT_EQ(out_now[0]["params"]["shot_index"], 2);
    EXPECT_EQ(out_now[0]["params"]["model"], "nano-banana-2-lite");
    EXPECT_EQ(out_now[0]["json_path"], cq::ss(data_file));
    // The id in the header equals the one in the task, so the task was written with it before the
    // request left.
    EXPECT_EQ(sim.requests_to("POST", GENERATE).at(0).header("X-Request-ID"),
              out_now[0][gt::SUBMISSION_REQUEST_KEY].get<std::string>());
    loop.join();
    EXPECT_TRUE(result.success);
    // The finished job is taken off the list, which frees the record for the next one.
    EXPECT_TRUE(gt::get_all_tasks().empty());

    // Another job of the record is queued: the run sends nothing.
    sim.clear_requests();
    // Stands for a job started elsewhere for the same shot; first tells that it was accepted into
    // the list.
    ASSERT_TRUE(gt::add_task(gt::create_task(u("image"), basis.params)).first);
    chat.say(OPTIMIZER, "P2");
    result = run_auto_pipeline(u("雨夜街头，主角撑伞"), refs, optimizer, options(), scorers, out, AutoConfig(), {}, {},
                               {}, {}, QString(), QString(), basis);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.busy);
    EXPECT_TRUE(result.conclusion.contains(u("该记录已有生成中的任务")));
    EXPECT_TRUE(sim.requests_to("POST", GENERATE).empty());
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());  // not even the optimiser
}

// A record another run takes while this run is under way: the job of the
// attempt under way is not sent (the claim at the job), and a later attempt
// pays for no call at all (the look before its optimiser). A record held by
// a submission whose outcome is unknown is named so, at either look.
TEST_F(AutoPipeline, ARecordTakenMidRunEndsItWithoutAnotherPaidCall)
{
    namespace gt = cq::generation_tasks;
    JobRecordBasis basis;
    basis.params =
        Json{{"json_path", cq::ss(dir.file("分镜.json"))}, {"shot_index", 0}, {"target", "storyboard_image"}};
    basis.busy_if = gt::record_filter(basis.params, u("image"));
    // When the other job turns up, and how far the run may still get: optimiser calls, jobs sent
    // and attempts recorded.
    struct Case {
        const char* taken_when;  // the model whose call the other run's job arrives during
        size_t optimiser_calls;
        size_t jobs;
        size_t attempts;
        const char* status = "pending";  // the other run's job
    };
    // Two moments, each with a pending and an unconfirmed job. Taken during the optimiser's call,
    // the claim stops the job: 1 call, 0 jobs, 0 attempts. Taken while judge/a scores, the first
    // attempt is complete and the second stops before its optimiser: 1, 1, 1.
    for (const Case& c : {Case{OPTIMIZER, 1, 0, 0}, Case{"judge/a", 1, 1, 1}, Case{OPTIMIZER, 1, 0, 0, "unconfirmed"},
                          Case{"judge/a", 1, 1, 1, "unconfirmed"}}) {
        SCOPED_TRACE(std::string(c.taken_when) + " " + c.status);
        const bool held = std::string(c.status) == "unconfirmed";
        sim.clear_requests();
        for (const Json& t : gt::get_all_tasks())
            gt::remove_task(cq::json_str(t, "task_id"));
        std::atomic_bool taken{false};
        chat.on_request = [&](const std::string& model) {
            // The exchange lets the job be added once, even if the model is asked again.
            if (model == c.taken_when && !taken.exchange(true)) {
                Json job = gt::create_task(u("image"), basis.params);
                job["status"] = c.status;
                gt::add_task(job);
            }
        };
        chat.say(OPTIMIZER, "P1");
        // A reply is ready for a second attempt, so its absence is the loop's decision and not an
        // error from an empty queue. Replies left over pass to the next case, where no check
        // depends on their text.
        chat.say(OPTIMIZER, "P2");
        for (const char* m : {"judge/a", "judge/b", "judge/c"})
            chat.score(m, 40);  // short of the conditions: the loop would try again

        const AutoRunResult result = run_auto_pipeline(u("雨夜街头，主角撑伞"), refs, optimizer, options(), scorers,
                                                       out, AutoConfig(), {}, {}, {}, {}, QString(), QString(), basis);
        // The hook refers to locals of this pass, so it is removed before they go out of scope.
        chat.on_request = nullptr;
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.busy);
        // busy is set in all four cases; held is added only when the other job is unconfirmed, and
        // it selects the wording of the conclusion.
        EXPECT_EQ(result.held, held);
        EXPECT_TRUE(result.conclusion.endsWith(held ? RECORD_HELD_TEXT : u("该记录已有生成中的任务，未再提交")))
            << result.conclusion.toStdString();
        EXPECT_EQ(result.attempts.size(), c.attempts);
        EXPECT_EQ(sim.requests_to("POST", GENERATE).size(), c.jobs);
        size_t optimiser_calls = 0;
        // The comparison adds 1 for each request of the optimiser and 0 for those of the scorers.
        for (const cq::sim::Request& r : sim.requests_to("POST", "/v1/chat/completions"))
            optimiser_calls += r.json.value("model", "") == OPTIMIZER;
        EXPECT_EQ(optimiser_calls, c.optimiser_calls);
        // Only the other run's job is left in the list.
        EXPECT_EQ(gt::get_all_tasks().size(), 1u);
    }
}

}  // namespace
