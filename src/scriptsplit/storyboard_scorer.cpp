/*
 * Chooses the models that split and score a storyboard, writes the scoring prompts, and turns
 * replies into result records and feedback text. A model choice is a provider and model pair,
 * compared with its provider folded. The worker thread takes its inputs at construction, builds
 * the prompts once and hands the tasks to `run_scorers`. Each task ends as a score record or a
 * failed one, so one scorer's error does not stop the others. `summarize_feedback` uses only the
 * successful records.
 */
#include "scriptsplit/storyboard_scorer.h"

#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/json_metatype.h"
#include "data/json_text.h"
#include "gateway/llm_api.h"
#include "gateway/llm_scoring.h"
#include "gateway/openrouter_models.h"
#include "gateway/script_splitter.h"

#include <algorithm>
#include <cmath>

namespace cq::storyboard_scorer {
namespace {

const QString NL = QStringLiteral("\n");
// Items kept of a scorer's strengths and of its problems.
constexpr int NOTE_LIMIT = 10;

// Signals carry `cq::Json` out of the worker thread, and Qt can queue an argument only if its type
// is registered. The function-local static makes repeated calls harmless.
void register_json_metatype()
{
    static const int once = qRegisterMetaType<cq::Json>("cq::Json");
    Q_UNUSED(once);
}

// Compares the pairs as they are, so callers fold the provider first.
bool contains_choice(const std::vector<ModelChoice>& list, const ModelChoice& choice)
{
    return std::find(list.begin(), list.end(), choice) != list.end();
}

QString heading(const char* title)
{
    // The line feeds at both ends put the title on a line of its own, whatever text stands around
    // it.
    return QStringLiteral("\n========== ") + QString::fromUtf8(title) + QStringLiteral(" ==========\n");
}

// The texts of a reply's list, trimmed, blanks dropped, at most the limit. A
// lone text counts as a list of one.
Json note_list(const Json* value)
{
    Json out = Json::array();
    if (!value || value->is_null())
        return out;
    const Json items = value->is_array() ? *value : Json::array({*value});
    for (const Json& item : items) {
        // The limit counts kept texts, not items read: 12 items of which 2 are blank give 10
        // notes.
        if (static_cast<int>(out.size()) >= NOTE_LIMIT)
            break;
        const QString text = trim_unicode(value_str(item));
        if (!text.isEmpty())
            out.push_back(ss(text));
    }
    return out;
}

}  // namespace

// Fold before comparing pairs with ==; otherwise two forms of one provider would count as
// different models, and the split model could end up scoring its own work.
QString fold_provider(const QString& provider)
{
    return llm_api::_normalize_provider(provider);
}

// Providers without an API key are left out. The result follows the provider table's order, then
// the order of each provider's model list, with the ids as the table has them.
std::vector<ModelChoice> language_model_options(const Json& settings)
{
    std::vector<ModelChoice> out;
    for (const auto& [id, row] : llm_api::LLM_PROVIDERS()) {
        Q_UNUSED(row);
        if (!has_api_key(settings, id))
            continue;
        for (const QString& model : openrouter_models::get_models(id, settings))
            out.emplace_back(id, model);
    }
    return out;
}

std::vector<ModelChoice> openrouter_default_pool(const Json& settings)
{
    std::vector<ModelChoice> out;
    // Only a settings file of an older version holds this key; it decides
    // whether the pool is offered, and is never sent anywhere.
    const QString legacy = QStringLiteral("openrouter");
    if (!has_api_key(settings, legacy))
        return out;
    const QStringList available = openrouter_models::get_models(legacy, settings);
    // Walks the fixed pool rather than the available list, so the pool's order of preference is
    // kept; `default_split_model` takes its first entry.
    for (const QString& id : OPENROUTER_REASONING_POOL()) {
        if (id.contains(QLatin1String("claude")))
            continue;
        // An empty list of available models switches this filter off, so the pool stays usable
        // when no list is known.
        if (!available.isEmpty() && !available.contains(id))
            continue;
        out.emplace_back(fold_provider(legacy), id);
    }
    return out;
}

// Without `given` the settings are loaded here. The saved choice wins, then the first model of the
// default pool, then nullopt; callers must handle that last case.
std::optional<ModelChoice> default_split_model(const std::optional<Json>& given)
{
    const Json settings = given ? *given : load_settings();
    QString provider = trim_unicode(json_str(settings, "storyboard_design_provider"));
    if (provider.isEmpty())
        provider = QStringLiteral("mintway");
    provider = fold_provider(provider);
    const QString model = trim_unicode(json_str(settings, "storyboard_design_model"));
    // A saved model whose provider has no key is passed over, as a call to it could not be
    // authorised.
    if (!model.isEmpty() && has_api_key(settings, provider))
        return ModelChoice{provider, model};
    const std::vector<ModelChoice> pool = openrouter_default_pool(settings);
    if (pool.empty())
        return std::nullopt;
    return pool.front();
}

std::vector<ModelChoice> default_scoring_models(const QString& split_provider, const QString& split_model,
                                                const std::optional<Json>& given, int count)
{
    const Json settings = given ? *given : load_settings();
    const ModelChoice split{fold_provider(split_provider), split_model};
    const Json* saved = json_find(settings, "design_score_models_5");
    // The second list is read only when the first is missing or empty. A first list whose entries
    // all turn out unusable does not lead here; the pool fills the gap instead.
    if (!saved || !json_truthy(*saved))
        saved = json_find(settings, "design_score_models_3");

    std::vector<ModelChoice> kept;
    if (saved && saved->is_array()) {
        for (const Json& entry : *saved) {
            if (!entry.is_object())
                continue;
            const QString provider = trim_unicode(json_str(entry, "provider"));
            const QString model = trim_unicode(json_str(entry, "model"));
            if (provider.isEmpty() || model.isEmpty())
                continue;
            const ModelChoice choice{fold_provider(provider), model};
            // The split model is dropped so that it does not judge its own storyboard, and
            // duplicates are dropped so that one model does not score twice.
            if (choice != split && !contains_choice(kept, choice))
                kept.push_back(choice);
        }
    }
    // The pool only tops up a short list. With `count` 3, two saved models and four new pool
    // entries, `kept` grows to six and is cut to three: both saved ones and the first from the
    // pool.
    if (static_cast<int>(kept.size()) < count) {
        for (const ModelChoice& choice : openrouter_default_pool(settings)) {
            if (choice != split && !contains_choice(kept, choice))
                kept.push_back(choice);
        }
    }
    if (static_cast<int>(kept.size()) > count)
        kept.resize(static_cast<size_t>(std::max(count, 0)));
    return kept;
}

// Makes two passes with one filter: preferred models in their order, then offered ones until
// `count` is reached. The result can be shorter than `count`. For example, with `count` 2,
// preferred m1 and m2, and offered m2 and m3, m1 is refused as not offered, m2 is kept, its second
// appearance is skipped, and m3 fills the last place.
std::vector<ModelChoice> distinct_scorers(const std::vector<ModelChoice>& preferred,
                                          const std::vector<ModelChoice>& offered, const ModelChoice& split, int count)
{
    const ModelChoice folded_split{fold_provider(split.first), split.second};
    std::vector<ModelChoice> kept;
    const auto take = [&](const ModelChoice& given, bool must_be_offered) {
        const ModelChoice choice{fold_provider(given.first), given.second};
        if (static_cast<int>(kept.size()) >= count || choice.second.isEmpty() || choice == folded_split ||
            contains_choice(kept, choice))
            return;
        // An empty `offered` means there is nothing to check against, so preferred models then
        // pass unchecked.
        if (must_be_offered && !offered.empty()) {
            const bool listed = std::any_of(offered.begin(), offered.end(), [&choice](const ModelChoice& o) {
                // The offered side is folded as well, because lists such as that of
                // `language_model_options` carry unfolded ids.
                return fold_provider(o.first) == choice.first && o.second == choice.second;
            });
            if (!listed)
                return;
        }
        kept.push_back(choice);
    };
    for (const ModelChoice& choice : preferred)
        take(choice, true);
    for (const ModelChoice& choice : offered)
        take(choice, false);
    return kept;
}

// The rules, the scoring criteria and the reply format go into the system message; the script and
// the table to be judged go into the user message.
split_prompts::Prompts build_scoring_prompts(const QString& script_text, const Json& rows,
                                             const split_prompts::RuleTexts& rule_texts)
{
    const auto rule = [&rule_texts](const char* kind) { return rule_texts.value(QString::fromLatin1(kind)); };
    QString system = QStringLiteral("你是一位严苛的短剧分镜评审专家。请根据【评分标准】对【待评分分镜表】进行打分。\n");
    system += heading("【评分标准：拆分规则（分镜表格规则）】") + rule("split_rules") + NL;
    system += heading("【评分标准：钩子技巧（开场钩/集末钩）】") + rule("hook_rules") + NL;
    system += heading("【评分标准：人物/场景/物品提示词撰写技巧】") + rule("prompt_rules") + NL;
    system += heading("【评分标准：首帧图片提示词撰写技巧】") + rule("prompt_rules_image") + NL;
    system += heading("【评分标准：视频提示词撰写技巧】") + rule("prompt_rules_video") + NL;
    system += heading("【评分维度（问题须指出具体分镜号或列名）】");
    system +=
        QStringList{
            QStringLiteral("1) 剧本覆盖：Δ 画面描述与台词不遗漏、不重复；"),
            QStringLiteral(
                "2) 格式合法：列名、分镜号（集数-序号）、台词格式、引用格式是否符合拆分规则；季节/时段/天气/内外/"
                "景别是否使用限用规范词（如冬天而非冬季、夜间而非夜晚、阴天而非阴）；"),
            QStringLiteral("3) 钩子与节奏：开头钩/中间钩/集末钩与 龙头/猪肚/蛇尾 情绪结构是否到位；"),
            QStringLiteral(
                "4) 提示词质量：首帧图片提示词与视频提示词是否符合提示词撰写技巧（首帧提示词须含「所有物体及人物必须"
                "符合现实世界的大小比例」，视频提示词须以「视频从首帧图片开始」开头）；"),
            QStringLiteral("5) 台词时长：每句中英文朗读时长均不超过10秒，超出应拆分；"),
            QStringLiteral("6) 资源引用：场景/人物/物品引用是否合理一致。"),
            QStringLiteral(
                "【重要】拆分阶段大多数图片尚未生成，引用资源没有图片路径属正常情况，不得因此扣分；仅检查引用本身是否合"
                "理、一致、与剧本匹配。"),
        }
            .join(NL) +
        NL;
    system += heading("【输出契约（最高优先级）】");
    // `read_score_reply` reads exactly these field names, `score`, `strengths` and `problems`, so
    // a change here needs the same change there.
    system +=
        QStringList{
            QStringLiteral("只输出一个 JSON 对象，不要任何解释、标题或 markdown 代码块标记，结构："),
            QStringLiteral(
                R"({"score": 0到100的整数, "strengths": ["优点1", "优点2"], "problems": ["问题1", "问题2"]})"),
            QStringLiteral(
                "打分理由由 strengths 与 problems 组成：strengths 是得分依据，problems 是扣分原因（重新拆分时将作为必"
                "须修正项带入大模型）。strengths 与 problems 各 2~8 条，每条一句话且具体到分镜号或列名，不要空泛。"),
        }
            .join(NL);

    QString user = QStringLiteral("========== 【剧本全文】 ==========\n") + script_text;
    // Null rows are sent as an empty array, so the model still sees a list under this heading.
    user += QStringLiteral("\n\n========== 【待评分分镜表 JSON】 ==========\n") +
            QString::fromStdString(dump_line_form(rows.is_null() ? Json::array() : rows));
    user += QStringLiteral("\n\n请输出评分 JSON：");
    return {system, user};
}

// Throws when the reply holds no usable object or score; `score_one` catches that and records a
// failure. Missing note lists are no error and become empty arrays.
Json read_score_reply(const QString& reply, const LlmTask& task)
{
    const Json data = extract_json(reply);
    if (!data.is_object())
        throw ValueError(QStringLiteral("打分输出不是 JSON 对象"));
    return score_record(task, reply_score(data, QStringLiteral("分数不是数字: %1")),
                        note_list(json_find(data, "strengths")), note_list(json_find(data, "problems")));
}

// `ok` false is what makes `summarize_feedback` skip the record. It has no `score`, so readers
// should test `ok` first.
Json failed_score(const LlmTask& task, const QString& error)
{
    return Json{{"label", ss(task.label)},
                {"provider", ss(task.provider)},
                {"model", ss(task.model)},
                {"ok", false},
                {"error", ss(error)}};
}

// Turns results into text for the next split: one block per successful scorer, with a blank line
// between blocks. Anything but an array, or a list of failures only, gives an empty text.
QString summarize_feedback(const Json& results)
{
    if (!results.is_array())
        return QString();
    QStringList blocks;
    for (const Json& r : results) {
        if (!r.is_object() || !json_bool(r, "ok"))
            continue;
        QStringList lines;
        // The two-argument `arg` fills both places in one pass, so a "%2" inside a label is not
        // replaced by the score. A record without a score shows 0.
        lines << QStringLiteral("【%1\u3000%2 分】").arg(json_str(r, "label"), value_text(r.value("score", Json(0))));
        const Json& strengths = json_array(r, "strengths");
        // The subheading depends on the list having entries, so no empty section reaches the
        // prompt.
        if (!strengths.empty()) {
            lines << QStringLiteral("优点（请保持）：");
            for (const Json& s : strengths)
                lines << QStringLiteral("- ") + value_str(s);
        }
        const Json& problems = json_array(r, "problems");
        if (!problems.empty()) {
            lines << QStringLiteral("问题（必须修正）：");
            for (const Json& p : problems)
                lines << QStringLiteral("- ") + value_str(p);
        }
        blocks << lines.join(NL);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// --- the worker ---------------------------------------------------------------------------------

StoryboardScoreWorker::StoryboardScoreWorker(std::vector<LlmTask> tasks, QString script_text, Json rows,
                                             split_prompts::RuleTexts rule_texts, QObject* parent)
    : QThread(parent), tasks_(std::move(tasks)), script_text_(std::move(script_text)), rows_(std::move(rows)),
      rule_texts_(std::move(rule_texts))
{
    // Done in the constructor, so the type is registered before the thread can start and emit.
    register_json_metatype();
}

void StoryboardScoreWorker::run()
{
    try {
        // `execute` must return before this signal goes out, so listeners get the complete list
        // here; single results come earlier through `model_done`.
        emit scoring_done(execute());
    } catch (const std::exception& e) {
        // Every scorer turns its own failure into a result; this is a fault
        // of the run itself (memory), reported as every scorer failing.
        Json results = Json::array();
        for (const LlmTask& task : tasks_)
            results.push_back(failed_score(task, error_text(e)));
        emit scoring_done(results);
    }
}

// `prompts` is a local that the scoring lambda captures by reference, so it has to outlive every
// `score_one` call; it does as long as `run_scorers` returns only after its last call.
Json StoryboardScoreWorker::execute()
{
    const split_prompts::Prompts prompts = build_scoring_prompts(script_text_, rows_, rule_texts_);
    const int n = static_cast<int>(tasks_.size());
    std::vector<Json> results = run_scorers(
        n, [&](int i) { return score_one(tasks_[static_cast<size_t>(i)], prompts); },
        [this](int, const Json& result) { emit model_done(result); });
    Json all = Json::array();
    for (Json& r : results)
        all.push_back(std::move(r));
    return all;
}

Json StoryboardScoreWorker::score_one(const LlmTask& task, const split_prompts::Prompts& prompts)
{
    // Cancellation is looked at only here, before the request. A call already under way runs to
    // its end or its time-out, and its result is still returned.
    if (cancelled_)
        return failed_score(task, QStringLiteral("已取消"));
    emit progress(QStringLiteral("%1 打分中…").arg(task.label));
    // The call and the reading of its reply share one try, so a network error and an unreadable
    // reply both end as a failed record. Letting an exception out would cost the run its other
    // scorers' results, since `run` then reports every task as failed.
    try {
        llm_api::ChatOptions options;
        options.timeout = SCORE_TIMEOUT;
        options.base_url = task.base_url;
        options.use_proxy = task.use_proxy;
        const QString reply =
            llm_api::chat_completion(task.provider, task.api_key, task.model, prompts.system, prompts.user, options);
        Json result = read_score_reply(reply, task);
        emit progress(QStringLiteral("%1 打分完成：%2 分").arg(task.label).arg(json_int(result, "score")));
        return result;
    } catch (const std::exception& e) {
        const QString error = error_text(e);
        emit progress(QStringLiteral("%1 打分失败: %2").arg(task.label, error));
        return failed_score(task, error);
    }
}

}  // namespace cq::storyboard_scorer
