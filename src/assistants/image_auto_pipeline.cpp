/*
 * Runs a paid draw-and-judge loop: an LLM rewrites the source prompt, an image model draws it,
 * several LLMs score the picture, and the scores become feedback for the next attempt until the
 * success rule holds or the attempts run out. Both entry points, the thread's run and the blocking
 * run_auto_pipeline, go through execute into run_loop, which calls _optimize, _generate and _score
 * in that order. A job whose picture may still exist at the gateway ends the run instead of being
 * replaced by another paid one. Output folders are counted across the process, so that leftovers
 * are cleared only when no other run uses the folder.
 */
#include "assistants/image_auto_pipeline.h"

#include "assistants/auto_history.h"
#include "assistants/auto_pipeline_prompts.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "gateway/llm_api.h"
#include "gateway/llm_scoring.h"
#include "gateway/media_common.h"
#include "gateway/mintway_api.h"
#include "generation/generation_submit.h"
#include "generation/paid_submissions.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <mutex>

namespace cq::image_auto_pipeline {
namespace {

// Caps the chain before models already sent are taken out of it, so a chain can come out much
// shorter than this. With a distinct main and backup model, five places are left for the general
// model list.
constexpr int MAX_CANDIDATES = 7;
constexpr double CHAT_TIMEOUT = 600;  // seconds, optimiser and scorers alike

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("image_auto_pipeline");
}

// Qt needs the type registered to carry Json arguments through queued signals between threads. The
// static makes the registration happen once, however many workers are built.
void register_types()
{
    static const int once = qRegisterMetaType<cq::Json>("cq::Json");
    Q_UNUSED(once);
}

bool is_http_address(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Turns an empty text into nullopt, so the submission can tell "not chosen" from a value.
std::optional<QString> optional_text(const Json& options, const char* key)
{
    const QString v = json_str(options, key);
    return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
}

// Falls back to the id, so a model without a configured label can still be named in messages.
QString config_label(const QString& id)
{
    const QString label = json_str(image_generation_api::get_image_model_config(id), "label");
    return label.isEmpty() ? id : label;
}

// The reference files of the entries, in order: non-empty paths only, and
// for a submission only those that exist.
QStringList reference_paths(const Json& ref_images, bool existing_only)
{
    QStringList out;
    if (!ref_images.is_array())
        return out;
    for (const Json& entry : ref_images) {
        // An entry may be a bare path string or an object with a "path" field.
        const QString path = entry.is_string() ? qs(entry.get<std::string>()) : json_str(entry, "path");
        if (path.isEmpty() || (existing_only && !is_file_path_valid(path)))
            continue;
        out << path;
    }
    return out;
}

// Uses of each output folder by this process's runs and fetches.
std::mutex& folder_uses_mutex()
{
    static std::mutex m;
    return m;
}
std::map<QString, int>& folder_uses()
{
    // Touch this map only with folder_uses_mutex held, as the constructor and destructor of
    // OutputFolderUse do; runs on different threads share it.
    static std::map<QString, int> uses;
    return uses;
}

// Brings spellings such as "out" and "./out/" to one key, so that two runs into the same folder
// are counted together.
QString folder_key(const QString& output_dir)
{
    return QDir::cleanPath(QFileInfo(output_dir).absoluteFilePath());
}

// What the conclusion adds to a lost job's reason.
QString lost_job_tail(const Json& job)
{
    // An unconfirmed job has no id or address to fetch by, so the user is sent to the account
    // records; for the other kinds the record keeps enough to fetch the picture later.
    const QString tail = QStringLiteral("为免重复付费，本次不再提交新的生成任务；");
    if (json_str(job, "kind") == QLatin1String("unconfirmed"))
        return tail + QStringLiteral("可在「账户 → 充值消费记录」中核对是否已扣费，并") +
               generation_tasks::RESUBMIT_OR_DELETE_TEXT + QStringLiteral("。");
    return tail + QStringLiteral("可稍后在该记录上点击「重新获取」取回图片。");
}

}  // namespace

// Counts one use of the folder for as long as the object lives.
OutputFolderUse::OutputFolderUse(const QString& output_dir) : key_(folder_key(output_dir))
{
    std::lock_guard<std::mutex> lock(folder_uses_mutex());
    // The subscript creates a missing entry as 0 and the old count is compared: the first user
    // sees 0 and is alone, a second sees 1 and is not. The answer is fixed here and does not
    // change when other uses begin or end later.
    alone_ = folder_uses()[key_]++ == 0;
}

OutputFolderUse::~OutputFolderUse()
{
    std::lock_guard<std::mutex> lock(folder_uses_mutex());
    auto it = folder_uses().find(key_);
    // Dropping the entry with its last use makes the next user alone again and keeps the map from
    // growing with each folder visited.
    if (it != folder_uses().end() && --it->second <= 0)
        folder_uses().erase(it);
}

QStringList remove_leftover_files(const QString& output_dir)
{
    QStringList removed;
    const QDir dir(output_dir);
    // The empty path needs its own test, because QDir takes it as the current directory, which
    // exists.
    if (output_dir.isEmpty() || !dir.exists())
        return removed;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const bool picture = name.startsWith(QLatin1String("attempt_")) &&
                             (name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".tmp")));
        const bool history =
            name.startsWith(QLatin1String("auto_history")) && name.endsWith(QLatin1String(".json.tmp"));
        if (!picture && !history)
            continue;
        const QString path = dir.filePath(name);
        bool gone = false;
        // Cutting the four characters of ".tmp" turns "auto_history.json.tmp" into
        // "auto_history.json", the path whose lock guards the writing. Without the lock, a
        // temporary could be deleted between its writing and its renaming.
        if (history) {
            // A history is written through its temporary file under its lock.
            std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path.left(path.size() - 4)));
            gone = QFile::remove(path);
        } else {
            gone = QFile::remove(path);
        }
        // A file that cannot be deleted is left out of the list and does not stop the run.
        if (gone)
            removed << name;
    }
    if (!removed.isEmpty())
        logger()->info("[image_auto_pipeline] 已清理上次中断留下的临时文件: {}", removed.join(QStringLiteral(", ")));
    return removed;
}

QString ImageAutoGenWorker::Candidate::display() const
{
    return QStringLiteral("%1（%2）").arg(role.isEmpty() ? label : role, id);
}

// Options that are not a JSON object are replaced by an empty one, so later lookups by key work on
// an object. The job record basis is not a parameter here: it has to be set before the run starts,
// since the busy check and each submission read it.
ImageAutoGenWorker::ImageAutoGenWorker(const QString& source_prompt, const Json& ref_images,
                                       const LlmTask& optimize_task, const Json& gen_options,
                                       const std::vector<LlmTask>& score_tasks, const QString& output_dir,
                                       const AutoConfig& auto_cfg, QObject* parent, const QString& initial_feedback,
                                       const QString& initial_prompt)
    : QThread(parent), source_prompt_(source_prompt), ref_images_(ref_images), optimize_task_(optimize_task),
      gen_options_(gen_options.is_object() ? gen_options : Json::object()), score_tasks_(score_tasks),
      output_dir_(output_dir), cfg_(auto_cfg), initial_feedback_(initial_feedback), initial_prompt_(initial_prompt)
{
    register_types();
}

ImageAutoGenWorker::~ImageAutoGenWorker()
{
    // The owner waits before letting go; a running thread must not be destroyed.
    cancel();
    // Returns at once for a worker whose thread was never started, as in run_auto_pipeline. For a
    // running one it may take long, because the flag does not break off a request already under
    // way.
    wait();
}

// Only raises a flag. run_loop looks at it before an attempt and before scoring, _generate before
// each model, and _follow_job during its waits.
void ImageAutoGenWorker::cancel()
{
    cancelled_.store(true);
}

// Thread entry: runs the loop and reports the end through pipeline_finished, also after an
// exception. The second layer of handlers catches what execute lets through, such as exceptions
// not derived from std::exception, which must not leave the thread.
void ImageAutoGenWorker::run()
{
    AutoRunResult result;
    try {
        result = execute([this](const QString& text) { emit progress(text); }, {},
                         [this](const Json& record) {
                             // The history is written before the signal goes out, so a receiver
                             // that reads the file on attempt_done finds the new record there.
                             if (keep_history_)
                                 append_history(output_dir_, Json::array({record}), history_key_);
                             emit attempt_done(record);
                         });
    } catch (const std::exception& e) {
        result = {false, error_text(e), Json::array()};
    } catch (...) {
        result = {false, QStringLiteral("未知错误"), Json::array()};
    }
    emit pipeline_finished(result.success, result.conclusion, result.attempts);
}

// Runs the whole loop in the calling thread and turns a standard exception into a failed result.
// In that case the result carries the reason and an empty attempts list, because run_loop's own
// list is lost with the exception; attempts finished before it have already gone to on_attempt.
AutoRunResult ImageAutoGenWorker::execute(const LogFn& log, const CancelFn& cancel_check, const AttemptFn& on_attempt,
                                          const StepFn& on_step_progress)
{
    const LogFn say = log ? log : LogFn([](const QString& text) { logger()->info("{}", text); });
    // Two sources can stop the run: this worker's flag and the caller's own check. Either one is
    // enough.
    const CancelFn stop = [&] { return cancelled_.load() || (cancel_check && cancel_check()); };
    // Each step goes to the log, to the signal and to the caller's callback, so thread users and
    // blocking callers see the same progress.
    const StepFn step = [&](int n, int total, const QString& text) {
        say(text);
        emit step_progress(n, total, text);
        if (on_step_progress)
            on_step_progress(n, total, text);
    };
    AutoRunResult result;
    try {
        result = run_loop(say, stop, on_attempt, step);
    } catch (const std::exception& e) {
        result.success = false;
        result.conclusion = error_text(e);
    }
    return result;
}

AutoRunResult ImageAutoGenWorker::run_loop(const LogFn& say, const CancelFn& stop, const AttemptFn& on_attempt,
                                           const StepFn& step)
{
    AutoRunResult out;
    // Returns a copy of the result, including the attempts gathered so far, so an early end still
    // hands over the finished records.
    const auto finish = [&out](bool success, const QString& conclusion) {
        out.success = success;
        out.conclusion = conclusion;
        return out;
    };
    // Tells held from busy by comparing the text itself, so callers must pass RECORD_HELD_TEXT or
    // RECORD_BUSY_TEXT unchanged; a reworded reason would no longer count as held.
    const auto stop_busy = [&](int attempt, const QString& why) {
        out.busy = true;
        out.held = why == RECORD_HELD_TEXT;
        return finish(false, QStringLiteral("第 %1 次尝试终止：%2").arg(attempt).arg(why));
    };
    const QString cancelled = QStringLiteral("已取消");
    if (!QDir().mkpath(output_dir_))
        throw OsError(QStringLiteral("无法创建输出文件夹: %1").arg(output_dir_));
    // Must stay a named local for the whole function: while it lives, a second run into this
    // folder is not alone and leaves this run's temporaries in place.
    const OutputFolderUse folder_use(output_dir_);
    if (folder_use.alone())
        remove_leftover_files(output_dir_);

    const int max = cfg_.max_attempts;
    const int total = total_steps();
    // Feedback and last prompt pass from one attempt to the next. Starting them from the caller's
    // values lets a new run go on from earlier scores instead of from the bare source prompt.
    QString feedback = initial_feedback_;
    QString last_prompt = initial_prompt_;
    QString last_verdict;

    for (int a = 1; a <= max; ++a) {
        if (stop())
            return finish(false, cancelled);
        // Before the optimiser is paid: the job would not be sent anyway.
        if (const QString busy = record_busy(); !busy.isEmpty())
            return stop_busy(a, busy);
        const QString head = QStringLiteral("第 %1/%2 次").arg(a).arg(max);
        step(0, total, QStringLiteral("第 %1/%2 次尝试准备开始").arg(a).arg(max));
        step(1, total, head + QStringLiteral("：优化提示词（%1）…").arg(optimize_task_.label));

        QString prompt;
        QStringList changes;
        try {
            // A failed rewrite ends the run before anything is drawn, so no image job is spent on
            // a prompt that was not prepared.
            std::tie(prompt, changes) = _optimize(feedback, last_prompt);
        } catch (const std::exception& e) {
            return finish(false, QStringLiteral("第 %1 次尝试终止：优化提示词失败 — %2").arg(a).arg(error_text(e)));
        }

        // Built afresh from gen_options_ for each attempt. A change of model made by a fallback is
        // written into this local copy and so does not carry over to the next attempt.
        auto [options, note] = gen_options_for_attempt(gen_options_, a);
        if (note)
            say(*note);
        step(2, total, head + QStringLiteral("：生成图片（%1）…").arg(json_str(options, "model_label")));
        const QString picture = next_picture_path(a);

        // Shared by both chains of this attempt, so the second cannot pay for a model the first
        // has already sent. It starts empty again in the next attempt, where the same models may
        // be used once more.
        std::set<QString> submitted;
        ChainResult drawn = _generate(prompt, picture, say, stop, options, _candidates(options, submitted), submitted);
        if (drawn.end == ChainEnd::Busy)
            return stop_busy(a, drawn.text);
        // Reached when each model of the first chain failed outright. Busy, cancelled and lost
        // endings skip the fallback, because another submission would be unwanted or would pay a
        // second time.
        if (drawn.end == ChainEnd::Failed) {
            const QString backup = json_str(gen_options_, "backup_model");
            Json backup_options = options;
            std::vector<Candidate> backup_chain;
            // A backup equal to this attempt's model adds nothing, so the chain stays empty and
            // the run ends below with the first chain's errors.
            if (!backup.isEmpty() && backup != json_str(options, "model")) {
                backup_options["model"] = ss(backup);
                backup_options["model_label"] = ss(json_str(gen_options_, "backup_model_label", backup));
                // Models this attempt already paid for are not sent again.
                backup_chain = _candidates(backup_options, submitted);
            }
            if (backup_chain.empty())
                return finish(false, QStringLiteral("第 %1 次尝试终止：生成图片失败 — %2").arg(a).arg(drawn.text));
            // Name the model that goes out now: the backup itself may have
            // been sent already in the first chain.
            const Candidate& next = backup_chain.front();
            if (next.id == backup)
                say(QStringLiteral("主模型生成失败（%1），尝试备用模型 %2…")
                        .arg(cp_slice(drawn.text, 0, 80), json_str(backup_options, "model_label")));
            else
                say(QStringLiteral("主模型生成失败（%1），备用模型 %2 已试过，改用 %3…")
                        .arg(cp_slice(drawn.text, 0, 80), json_str(backup_options, "model_label"), next.display()));
            const ChainResult second = _generate(prompt, picture, say, stop, backup_options, backup_chain, submitted);
            if (second.end == ChainEnd::Busy)
                return stop_busy(a, second.text);
            if (second.end == ChainEnd::Failed)
                return finish(false, QStringLiteral("第 %1 次尝试终止：生成图片失败 — 主模型：%2；备用模型：%3")
                                         .arg(a)
                                         .arg(drawn.text, second.text));
            // _generate has written the model that drew the picture into backup_options; taking
            // them over makes the record below name that model and not the main one.
            if (second.end == ChainEnd::Drawn)
                options = backup_options;
            drawn = second;
        }
        // Tested after the fallback, so one check covers a cancel or a lost job from either chain.
        if (drawn.end == ChainEnd::Cancelled)
            return finish(false, cancelled);
        if (drawn.end == ChainEnd::Lost) {
            // The picture of a paid job did not arrive: no other job is sent
            // in this attempt, and the record keeps the job for a later fetch.
            const QString tail = lost_job_tail(drawn.pending_job);
            // Has the fields of a scored record, with empty scores, plus the pending job. The
            // model label comes from the chain result, because _generate changes the options only
            // on success and they may still name another model. image_path is the place meant for
            // the picture, which has not arrived.
            const Json record{{"attempt", a},
                              {"time", ss(format_time(now(), "%Y-%m-%d %H:%M:%S"))},
                              {"source_prompt", ss(source_prompt_)},
                              {"prompt", ss(prompt)},
                              {"prompt_changes", json_text_array(changes)},
                              {"gen_model_label", ss(drawn.model_label)},
                              {"gen_mode", ss(json_str(options, "mode"))},
                              {"image_path", ss(picture)},
                              {"scores", Json::array()},
                              {"avg_score", 0.0},
                              {"success", false},
                              {"detail", ss(QStringLiteral("尝试终止：%1。%2").arg(drawn.text, tail))},
                              {PENDING_JOB_KEY, drawn.pending_job}};
            out.attempts.push_back(record);
            if (on_attempt)
                on_attempt(record);
            const QString conclusion = QStringLiteral("第 %1 次尝试终止：%2。%3").arg(a).arg(drawn.text, tail);
            say(conclusion);
            return finish(false, conclusion);
        }
        const QString image_path = drawn.text;

        if (stop())
            return finish(false, cancelled);
        step(3, total, head + QStringLiteral("：%1 个评分模型打分中…").arg(score_tasks_.size()));
        // Counts finished scorers and ignores their index, as they need not finish in list order.
        // The first to finish shows step 3, the second step 4, and the cap keeps the number within
        // the total.
        int scored = 0;
        const Json scores = _score(prompt, image_path, [&](int, const Json& result) {
            ++scored;
            const QString label = json_str(result, "label");
            step(std::min(total, 2 + scored), total, head + QStringLiteral("：%1 评分完成").arg(label));
            if (json_bool(result, "ok"))
                say(QStringLiteral("%1 评分完成：%2 分").arg(label, value_text(result.value("score", Json(0)))));
            else
                say(QStringLiteral("%1 评分失败：%2").arg(label, cp_slice(json_str(result, "error"), 0, 80)));
        });

        const auto [success, verdict] = evaluate_success(scores, cfg_);
        last_verdict = verdict;
        const Json record{{"attempt", a},
                          {"time", ss(format_time(now(), "%Y-%m-%d %H:%M:%S"))},
                          {"source_prompt", ss(source_prompt_)},
                          {"prompt", ss(prompt)},
                          {"prompt_changes", json_text_array(changes)},
                          {"gen_model_label", ss(json_str(options, "model_label"))},
                          {"gen_mode", ss(json_str(options, "mode"))},
                          {"image_path", ss(image_path)},
                          {"scores", scores},
                          {"avg_score", average_score(scores)},
                          {"success", success},
                          {"detail", ss(verdict)}};
        out.attempts.push_back(record);
        // drawn still holds the paid job's record here. It is let go when this pass of the loop
        // ends, so the task list keeps the job until its outcome has been handed on.
        if (on_attempt)
            on_attempt(record);
        step(total, total, head + QStringLiteral("：") + verdict);

        if (success)
            return finish(true, QStringLiteral("第 %1 次生成成功！%2").arg(a).arg(verdict));
        // One usable score is enough to go on. With none, a further attempt would pay for a
        // picture without anything to judge it by, so the run stops.
        const bool any_valid = std::any_of(scores.begin(), scores.end(),
                                           [](const Json& r) { return r.is_object() && json_bool(r, "ok"); });
        if (!any_valid)
            return finish(false, QStringLiteral("第 %1 次尝试终止：全部评分模型调用失败，无法判定是否成功。请检查网络/"
                                                "代理与各平台 API Key 后重试。")
                                     .arg(a));
        // The next rewrite sees both what the scorers criticised and the prompt that led to it, so
        // the two must be updated together.
        feedback = build_retry_feedback(scores);
        last_prompt = prompt;
    }
    return finish(false, QStringLiteral("已达最大尝试次数（%1 次）仍不满足成功条件，已终止。最后一次判定：%2。"
                                        "可在历史记录中挑选最接近的图片作为结果。")
                             .arg(max)
                             .arg(last_verdict));
}

// Returns an empty text when the record is free or no busy condition was set. This is an early
// check that saves the optimiser's cost; PaidJobRecord::start decides again at submission, as
// another task may have taken the record meanwhile.
QString ImageAutoGenWorker::record_busy() const
{
    if (!job_record_.busy_if)
        return QString();
    const std::optional<Json> holder = generation_tasks::holding_task(*job_record_.busy_if);
    if (!holder)
        return QString();
    return json_str(*holder, "status") == generation_tasks::STATUS_UNCONFIRMED ? RECORD_HELD_TEXT : RECORD_BUSY_TEXT;
}

// Sends the source prompt, the feedback and the previous prompt with the reference pictures, and
// splits the reply into the new prompt and its list of changes. Errors pass to run_loop, which
// ends the run.
std::pair<QString, QStringList> ImageAutoGenWorker::_optimize(const QString& feedback, const QString& last_prompt) const
{
    const QString gen_label = json_str(gen_options_, "model_label");
    const QString system = llm_api::build_optimize_system_prompt(optimize_task_.provider, QStringLiteral("image"),
                                                                 gen_label + QStringLiteral(" 图片生成模型"),
                                                                 Json{{"gen_model", ss(gen_label)}});
    llm_api::ChatOptions chat;
    // Listed without checking that the files exist, unlike in a submission, where missing ones are
    // left out.
    chat.image_paths = reference_paths(ref_images_, false);
    chat.timeout = CHAT_TIMEOUT;
    chat.base_url = optimize_task_.base_url;
    chat.use_proxy = optimize_task_.use_proxy;
    const QString reply =
        llm_api::chat_completion(optimize_task_.provider, optimize_task_.api_key, optimize_task_.model, system,
                                 build_optimize_user_prompt(source_prompt_, feedback, last_prompt), chat);
    return parse_optimized_prompt(reply);
}

// Builds the order of models to try: main, backup, then the general list, each id once. An id met
// twice keeps its first role, so a backup equal to the main model appears as the main one.
std::vector<ImageAutoGenWorker::Candidate> ImageAutoGenWorker::_candidates(const Json& options,
                                                                           const std::set<QString>& submitted) const
{
    std::vector<Candidate> chain;
    std::set<QString> seen;
    const auto add = [&](const QString& id, const QString& label, const QString& role) {
        if (id.isEmpty() || seen.count(id) || static_cast<int>(chain.size()) >= MAX_CANDIDATES)
            return;
        seen.insert(id);
        chain.push_back({id, label.isEmpty() ? id : label, role});
    };
    const QString model = json_str(options, "model");
    add(model, config_label(model), QStringLiteral("主模型"));
    const QString backup = json_str(options, "backup_model");
    add(backup, config_label(backup), QStringLiteral("备用模型"));
    for (const ModelOption& m : image_generation_api::get_image_models())
        add(m.value, m.label, QString());
    // Done after the cap, so sent models still use up places. Take main M, backup B and the list
    // C, D, E, F, G, H, M, B: the first chain is M, B, C, D, E, F, G; the chain built from B is B,
    // C, D, E, F, G, H, of which H alone remains.
    chain.erase(std::remove_if(chain.begin(), chain.end(), [&](const Candidate& c) { return submitted.count(c.id); }),
                chain.end());
    return chain;
}

// Goes down the chain until a model draws the picture or an outcome forbids further submissions;
// plain failures are collected and joined into one text. On success it writes the model that drew
// into options, which is why they are passed by reference.
ImageAutoGenWorker::ChainResult ImageAutoGenWorker::_generate(const QString& prompt, const QString& picture_path,
                                                              const LogFn& say, const CancelFn& stop, Json& options,
                                                              const std::vector<Candidate>& candidates,
                                                              std::set<QString>& submitted) const
{
    QStringList errors;
    for (const Candidate& c : candidates) {
        if (stop())
            return {ChainEnd::Cancelled, {}, {}, {}, {}};
        say(QStringLiteral("正在尝试用 %1 生成图片…").arg(c.display()));
        // Marked before the call, so the model counts as used in this attempt whatever comes back.
        submitted.insert(c.id);
        const TryResult r = _try_generate_with_model(prompt, c, options, picture_path, say, stop);
        if (r.busy)
            return {ChainEnd::Busy, r.text, {}, {}, {}};
        // A pending job means the gateway has, or may have, taken the work. Going on to the next
        // model could pay twice for one picture, so the chain ends here.
        if (!r.pending_job.is_null())
            return {ChainEnd::Lost, r.text, c.label, r.pending_job, r.job};
        if (r.ok) {
            say(QStringLiteral("%1 生成成功").arg(c.display()));
            options["model"] = ss(c.id);
            options["model_label"] = ss(c.label);
            return {ChainEnd::Drawn, r.text, {}, {}, r.job};
        }
        errors << QStringLiteral("%1：%2").arg(c.display(), r.text);
        // The missing-route flag changes the message alone; either way the next model is tried.
        say(r.no_route ? QStringLiteral("%1 当前无可用上游通道，尝试下一个模型…").arg(c.display())
                       : QStringLiteral("%1 生成失败，尝试下一个模型…").arg(c.display()));
    }
    // An empty chain skips the loop, and without this line the failure would carry no reason.
    if (errors.isEmpty())
        errors << QStringLiteral("没有可用的图片生成模型");
    return {ChainEnd::Failed, errors.join(QStringLiteral("；")), {}, {}, {}};
}

// Takes one model from the task-list record through submission and polling to the saved file. In
// the result, busy means nothing was sent, a non-null pending_job means a picture may still be had
// without a new submission, and ok means text is the saved path; otherwise text is the reason and
// the next model may be tried.
ImageAutoGenWorker::TryResult ImageAutoGenWorker::_try_generate_with_model(const QString& prompt,
                                                                           const Candidate& candidate,
                                                                           const Json& options,
                                                                           const QString& picture_path,
                                                                           const LogFn& say, const CancelFn& stop) const
{
    namespace api = image_generation_api;
    QString ratio = json_str(options, "aspect_ratio");
    if (ratio.isEmpty())
        ratio = QStringLiteral("9:16");
    const std::optional<QString> resolution = optional_text(options, "resolution");
    const std::optional<QString> mode = optional_text(options, "mode");
    const QStringList refs = reference_paths(ref_images_, true);

    // In the task list before the request leaves (a resubmission from there
    // sends what this one sent); the record goes when this run has the
    // job's outcome, or waits for the user when the answer never came.
    Json params = job_record_.params.is_object() ? job_record_.params : Json::object();
    // The fields set here replace those of the same name in the basis, while its other fields
    // stay. A resolution or mode that was not chosen is stored as null, so an older value from the
    // basis cannot survive into a resubmission.
    params["model"] = ss(candidate.id);
    params["aspect_ratio"] = ss(ratio);
    params["resolution"] = resolution ? Json(ss(*resolution)) : Json(nullptr);
    params["mode"] = mode ? Json(ss(*mode)) : Json(nullptr);
    params["num_result"] = 1;
    params["save_path"] = ss(picture_path);
    params["prompt"] = ss(prompt);
    params["file_urls"] = json_text_array(refs);
    // Let go of in this process (the attempt reported, or nothing to keep),
    // the record goes; a program that ends first leaves it for the next start.
    const HeldJob job(new PaidJobRecord(QStringLiteral("image"), params, job_record_.busy_if), [](PaidJobRecord* r) {
        r->release();
        delete r;
    });
    PaidJobRecord& record = *job;
    if (record.start() == PaidJobRecord::Start::Busy) {
        // A note comes only with a submission whose outcome is unknown.
        TryResult busy{false, record.busy_note().isEmpty() ? RECORD_BUSY_TEXT : RECORD_HELD_TEXT, false, {}, false, {}};
        busy.busy = true;
        return busy;
    }
    // Without a stored record nothing is sent, since a job lost later could not be found again.
    if (!record.recorded())
        return {false, QStringLiteral("提交生成失败：%1").arg(record.error()), false, {}, false, {}};

    // One job per model and attempt: a job that was accepted and then failed
    // is paid work, and sending it again would pay twice.
    JobReply submitted;
    {
        // The inner block limits the in-flight mark to the request itself and ends it before
        // polling. The timeout is in seconds, so 30 would become 30000 milliseconds.
        const paid_submissions::InFlight in_flight(
            std::chrono::milliseconds(static_cast<long long>(api::REQUEST_TIMEOUT * 1000)));
        // Carries the record's own request id, the same one the user is shown if no clear answer
        // comes back.
        submitted = api::generate_image(prompt, candidate.id, ratio, resolution, refs, mode, 1, record.request_id());
    }
    // The request went out and no answer names its job (none came, none
    // could be read, or it holds neither id nor picture): the gateway may
    // have taken (and charged) it all the same. The record waits for the
    // user, and the attempt ends without another model being paid.
    const auto unconfirmed = [&](const QString& reason) {
        record.unconfirmed(reason);
        return TryResult{
            false,
            QStringLiteral("提交给%1的生成请求没有得到完整答复，无法确认网关是否已接受（请求 ID：%2）— %3")
                .arg(candidate.display(), record.request_id(), reason),
            false,
            Json{{"kind", "unconfirmed"}, {"model", ss(candidate.id)}, {"request_id", ss(record.request_id())}},
            false,
            {}};
    };
    if (!submitted.ok) {
        const QString error = QStringLiteral("提交生成失败：%1").arg(submitted.message);
        // Must be looked at before the record is marked refused: an unclear answer may hide an
        // accepted job, while a clear refusal lets the chain move on to another model.
        if (submitted.unconfirmed)
            return unconfirmed(submitted.message);
        record.refused();
        const bool no_route = error.toLower().contains(QLatin1String("no available upstream route")) ||
                              error.contains(QStringLiteral("暂无可用的上游通道"));
        return {false, error, no_route, {}, false, {}};
    }
    // From here on the job's outcome is this run's to keep: the record stays
    // until the attempt that drew (or lost) the picture is reported.

    const auto http_address = [&](const Json& reply) -> QString {
        // An address with another scheme is logged and treated as missing, so the caller goes on
        // to look for a job id or reports that there is no picture.
        const QString address = api::extract_image_url(reply).value_or(QString());
        if (!address.isEmpty() && !is_http_address(address)) {
            say(QStringLiteral("[%1] 忽略非 http(s) 图片地址：%2").arg(candidate.label, cp_slice(address, 0, 120)));
            return QString();
        }
        return address;
    };
    QString address = http_address(submitted.reply);
    // The reply may already hold the picture's address, and then polling is skipped.
    if (address.isEmpty()) {
        const QString conversion = media_common::first_text(submitted.reply, {"conversion_uuid", "uuid"});
        const QString task = media_common::first_text(submitted.reply, {"task_id"});
        if (conversion.isEmpty() && task.isEmpty())
            return unconfirmed(QStringLiteral("API 未返回任务 UUID 或图片链接"));
        // The conversion id wins when the reply has both: with "c1" and "t1" the record gets "c1"
        // and an empty task id. The same choice decides the kind of followed_job, so the record
        // and the polling follow one id.
        record.taken(conversion, conversion.isEmpty() ? task : QString());
        say(QStringLiteral("[%1] 任务已提交（%2），正在轮询结果…")
                .arg(candidate.label,
                     conversion.isEmpty() ? QStringLiteral("cap任务") : QStringLiteral("history任务")));
        // Serves twice: _follow_job reads it to choose its query, and a lost job carries it into
        // the attempt record for a later fetch.
        const Json followed_job =
            conversion.isEmpty()
                ? Json{{"kind", "task"}, {"model", ss(candidate.id)}, {"task_id", ss(task)}}
                : Json{{"kind", "history"},
                       {"model", ss(candidate.id)},
                       {"conversion_uuid", ss(conversion)},
                       {"params", {{"prompt", ss(prompt)}, {"model", ss(candidate.id)}, {"aspect_ratio", ss(ratio)}}}};
        const Followed followed = _follow_job(followed_job, candidate, stop);
        if (followed.end == Followed::End::Lost)
            return {false,
                    QStringLiteral("%1的任务已被网关接受，但%2（任务 ID：%3）")
                        .arg(candidate.display(), followed.text, conversion.isEmpty() ? task : conversion),
                    false,
                    followed_job,
                    false,
                    job};
        // The gateway has said the job failed, so there is nothing to fetch later; no pending job
        // is returned and the next model may be tried.
        if (followed.end == Followed::End::Failed)
            return {false, QStringLiteral("轮询结果失败：%1").arg(followed.text), false, {}, false, {}};
        address = http_address(followed.reply);
        if (address.isEmpty())
            return {false, QStringLiteral("生成完成但未获取到图片下载地址"), false, {}, false, {}};
    }
    say(QStringLiteral("[%1] 生成完成，正在下载图片…").arg(candidate.label));
    // The second value is the saved path on success and the error text on failure. After a failed
    // download the address is kept as a "url" job, so that the picture can be fetched again
    // without drawing it anew.
    const auto [ok, saved] = api::download_image(address, picture_path);
    if (!ok)
        return {false, QStringLiteral("%1已生成图片，但下载失败 — %2").arg(candidate.display(), saved),
                false, Json{{"kind", "url"}, {"model", ss(candidate.id)}, {"result_url", ss(address)}},
                false, job};
    return {true, saved, false, {}, false, job};
}

// Asks at once and then after each interval, up to MAX_POLL_COUNT times. Done and Failed are the
// gateway's own word; Lost means this side stopped following while the job may still finish.
ImageAutoGenWorker::Followed ImageAutoGenWorker::_follow_job(const Json& job, const Candidate& candidate,
                                                             const CancelFn& stop) const
{
    namespace api = image_generation_api;
    const bool task = json_str(job, "kind") == QLatin1String("task");
    for (int n = 0; n < api::MAX_POLL_COUNT; ++n) {
        const JobReply r =
            task ? api::query_image_task(json_str(job, "task_id"))
                 : api::query_history(json_str(job, "conversion_uuid"), candidate.id, json_object(job, "params"));
        // One failed query ends the following, but as Lost and not as Failed: the query went
        // wrong, which says nothing about the job.
        if (!r.ok)
            return {Followed::End::Lost, {}, QStringLiteral("查询进度失败：%1").arg(r.message)};
        switch (api::cap_task_state(r.reply)) {
        case api::CapTaskState::Done:
            return {Followed::End::Done, r.reply, {}};
        case api::CapTaskState::Failed: {
            QString error = media_common::first_text(r.reply, {"error", "error_message", "status_desc"});
            if (error.isEmpty())
                error = QStringLiteral("生成失败");
            return {Followed::End::Failed, {}, error};
        }
        case api::CapTaskState::Running:
            break;
        }
        // In short slices, so a cancel (or the program's end) is not kept
        // waiting for the next poll.
        constexpr std::chrono::milliseconds slice{100};
        // A POLL_INTERVAL of 5 seconds would give 50 slices, with the stop check before each, so a
        // cancel is noticed within about a tenth of a second.
        for (auto waited = std::chrono::milliseconds(0); waited < std::chrono::seconds(api::POLL_INTERVAL);
             waited += slice) {
            if (stop && stop())
                return {Followed::End::Lost, {}, QStringLiteral("等待结果时已取消（任务仍在网关生成）")};
            sleep_for(slice);
        }
    }
    return {Followed::End::Lost, {}, QStringLiteral("在轮询时间内没有完成")};
}

// Gives the same prompts and pictures to each scoring model and calls done as the results come in,
// then returns them as one array.
Json ImageAutoGenWorker::_score(const QString& prompt, const QString& image_path,
                                const std::function<void(int, const Json&)>& done)
{
    const ScoringRequest req = build_image_scoring_prompts(prompt, ref_images_, image_path);
    const int n = static_cast<int>(score_tasks_.size());
    std::vector<Json> results = run_scorers(
        n,
        [&](int i) {
            return _score_one(score_tasks_[static_cast<size_t>(i)], req.system_prompt, req.user_prompt,
                              req.image_paths);
        },
        done);

    Json scores = Json::array();
    QStringList unsupported;
    // The model name has to be read before the move, which leaves r without its content.
    for (Json& r : results) {
        if (json_bool(r, "unsupported_image"))
            unsupported << json_str(r, "model");
        scores.push_back(std::move(r));
    }
    // Written once after the scorers have finished, so the settings file is not rewritten for each
    // of them.
    _record_image_unsupported_models(unsupported);
    return scores;
}

// Asks one model for its score. Every exception becomes a record with ok set to false, so one
// failing scorer does not cost the run the scores of the others.
Json ImageAutoGenWorker::_score_one(const LlmTask& task, const QString& system_prompt, const QString& user_prompt,
                                    const QStringList& images) const
{
    try {
        // Models with this text in their id get smaller pictures, at most 1024 on the long side
        // and 1024 KB, against 1920 and 2048 for the rest.
        const bool small = task.model.contains(QLatin1String("qwen"), Qt::CaseInsensitive);
        llm_api::ChatOptions chat;
        chat.image_paths = images;
        chat.timeout = CHAT_TIMEOUT;
        chat.base_url = task.base_url;
        chat.use_proxy = task.use_proxy;
        chat.image_max_side = small ? 1024 : 1920;
        chat.image_max_size_kb = small ? 1024 : 2048;
        const QString reply =
            llm_api::chat_completion(task.provider, task.api_key, task.model, system_prompt, user_prompt, chat);
        return read_score_reply(reply, task);
    } catch (const std::exception& e) {
        const QString text = error_text(e);
        Json failed{
            {"label", ss(task.label)}, {"provider", ss(task.provider)}, {"model", ss(task.model)}, {"ok", false}};
        // Recognised by the wording of the error, as no separate code is at hand here. The flag is
        // what makes _score put the model on the list of those without image input; other errors
        // leave it off.
        if (text.toLower().contains(QLatin1String("support image input"))) {
            failed["error"] = "该模型不支持图片输入，无法对图片评分";
            failed["unsupported_image"] = true;
        } else {
            failed["error"] = ss(text);
        }
        return failed;
    } catch (...) {
        return Json{{"label", ss(task.label)},
                    {"provider", ss(task.provider)},
                    {"model", ss(task.model)},
                    {"ok", false},
                    {"error", "未知错误"}};
    }
}

QString ImageAutoGenWorker::next_picture_path(int attempt) const
{
    return fresh_picture_path(output_dir_, attempt);
}

QString fresh_picture_path(const QString& output_dir, int attempt)
{
    // Date, time and a random part: two runs into one folder (the dialog and
    // the batch, or two attempts within a second) never share a picture.
    const QDir dir(output_dir);
    // Tries names until one is free; the file is not created here. Attempt 3 with the random
    // number 41394 gives "attempt_03_", the date and time, then "_00a1b2.jpg". The bound keeps the
    // random part within six hex digits, and remove_leftover_files relies on the "attempt_"
    // prefix.
    for (;;) {
        const QString name = QStringLiteral("attempt_%1_%2_%3.jpg")
                                 .arg(attempt, 2, 10, QLatin1Char('0'))
                                 .arg(format_time(now(), "%Y%m%d_%H%M%S"))
                                 .arg(QRandomGenerator::global()->bounded(0x1000000), 6, 16, QLatin1Char('0'));
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path))
            return path;
    }
}

// Adds the models to the saved list. A failure is logged and goes no further, because the scores
// are already in hand and should not be lost over it.
void _record_image_unsupported_models(const QStringList& model_ids)
{
    if (model_ids.isEmpty())
        return;
    try {
        // Read and write under one hold of the settings lock, so a model added
        // by another scorer thread or dialog meanwhile is not lost.
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(get_config_path()));
        Json list = json_array(load_settings(), "image_unsupported_models");
        bool added = false;
        for (const QString& id : model_ids) {
            // Searching the growing list also catches an id that occurs twice in model_ids.
            if (id.isEmpty() || std::find(list.begin(), list.end(), Json(ss(id))) != list.end())
                continue;
            list.push_back(ss(id));
            added = true;
        }
        // When each id was already known, the settings file is left untouched.
        if (added)
            save_settings(Json{{"image_unsupported_models", list}});
    } catch (const std::exception& e) {
        logger()->warn("[_record_image_unsupported_models] 记录不支持图片输入的模型失败: {}", error_text(e));
    }
}

// Blocks the calling thread until the run is over; the worker serves as a plain object and its
// thread is never started. The history is written in run, which is not used here, so a caller that
// wants one must save the records it gets through on_attempt.
AutoRunResult run_auto_pipeline(const QString& source_prompt, const Json& ref_images, const LlmTask& optimize_task,
                                const Json& gen_options, const std::vector<LlmTask>& score_tasks,
                                const QString& output_dir, const AutoConfig& auto_cfg, const LogFn& log,
                                const CancelFn& cancel_check, const AttemptFn& on_attempt,
                                const StepFn& on_step_progress, const QString& initial_feedback,
                                const QString& initial_prompt, const JobRecordBasis& job_record)
{
    ImageAutoGenWorker worker(source_prompt, ref_images, optimize_task, gen_options, score_tasks, output_dir, auto_cfg,
                              nullptr, initial_feedback, initial_prompt);
    // Has to come before execute, which reads the basis during the first attempt.
    worker.set_job_record(job_record);
    return worker.execute(log, cancel_check, on_attempt, on_step_progress);
}

}  // namespace cq::image_auto_pipeline
