/*
 * Reads the pipeline's settings into a success rule and LLM tasks, judges one attempt's scores by
 * that rule, and picks the image model and options for each attempt. AutoConfig ties these
 * together: it sets how many scorers are taken and which thresholds evaluate_success applies.
 * Score lists pass through valid_scores first, so the verdict and the average leave out the same
 * failed results. Values outside their range are clamped, and unreadable ones fall back to a
 * default. Callers' JSON is copied before it is changed.
 */
#include "assistants/auto_pipeline_rules.h"

#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "gateway/openrouter_models.h"

#include <algorithm>
#include <cmath>

namespace cq::image_auto_pipeline {
namespace {

// A setting read as a whole number the way the settings dialog stores it:
// integers as they are, fractional numbers cut toward zero, text only when it
// is a plain whole number ("85.0" is not). Nothing for anything else.
std::optional<long long> whole_number(const Json* v)
{
    if (!v)
        return std::nullopt;
    if (v->is_boolean())
        return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer())
        return v->get<long long>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Casting a double outside the range of long long is undefined, so infinities, NaN and
        // anything beyond 9.0e18 (the limit is about 9.22e18) are refused first.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (v->is_string())
        return parse_int_strict(qs(v->get<std::string>()));
    return std::nullopt;
}

// The fallback stands in for a missing or unreadable value only. A readable one outside the range
// moves to the nearest bound: for 1 to 100, 250 becomes 100 and 0 becomes 1.
int read_clamped(const Json& settings, const char* key, int fallback, int low, int high)
{
    const std::optional<long long> n = whole_number(json_find(settings, key));
    if (!n)
        return fallback;
    // Clamped as long long before narrowing, so a huge setting ends at the bound and does not wrap
    // around in the cast to int.
    return static_cast<int>(std::clamp<long long>(*n, low, high));
}

// The scores of the results that succeeded, in order.
std::vector<double> valid_scores(const Json& score_results)
{
    std::vector<double> out;
    if (!score_results.is_array())
        return out;
    for (const Json& r : score_results) {
        if (!r.is_object() || !json_bool(r, "ok"))
            continue;
        out.push_back(json_double(r, "score"));
    }
    return out;
}

// The rounding is done first, ties to even, so that the verdict text rounds in the same way as
// average_score. The format then only fixes one digit, as in "80.0".
QString one_decimal(double x)
{
    return QString::number(round_half_even(x, 1), 'f', 1);
}

// Exact, case-sensitive match against the text entries. Other entries are passed over, and a value
// that is not an array contains nothing.
bool listed(const Json& list, const QString& value)
{
    if (!list.is_array())
        return false;
    for (const Json& entry : list)
        if (entry.is_string() && qs(entry.get<std::string>()) == value)
            return true;
    return false;
}

}  // namespace

const QStringList& _LEGACY_KEY_PREFIXES()
{
    static const QStringList prefixes = {QStringLiteral("分镜_"), QStringLiteral("人物_"), QStringLiteral("物品_")};
    return prefixes;
}

// The keys are the field names, not the "auto_..." names of the settings, so get_auto_settings
// cannot read this map back.
Json AutoConfig::to_json() const
{
    return Json{{"score_count", score_count}, {"min_models", min_models}, {"min_score", min_score},
                {"avg_score", avg_score},     {"mode", ss(mode)},         {"max_attempts", max_attempts}};
}

AutoConfig get_auto_settings(const std::optional<Json>& given)
{
    const Json settings = given ? *given : load_settings();
    AutoConfig cfg;
    const Json* count = json_find(settings, "auto_score_count");
    const QString count_text = count ? value_str(*count) : QString();
    // Compared as text, so the whole value has to read "5" or "5.0". Anything else, a missing key
    // included, selects the scheme of 3.
    cfg.score_count = (count_text == QLatin1String("5") || count_text == QLatin1String("5.0")) ? 5 : 3;

    // The thresholds default by scheme: 2 models, 85 and 80 for three scorers, and 3 models, 80
    // and 75 for five.
    const bool five = cfg.score_count == 5;
    // Needs score_count settled first, since it is the upper bound: a saved 4 under the scheme of
    // 3 becomes 3, so way 1 never asks for more scorers than the scheme has.
    cfg.min_models = read_clamped(settings, "auto_success_min_models", five ? 3 : 2, 1, cfg.score_count);
    cfg.min_score = read_clamped(settings, "auto_success_min_score", five ? 80 : 85, 1, 100);
    cfg.avg_score = read_clamped(settings, "auto_success_avg_score", five ? 75 : 80, 1, 100);
    cfg.max_attempts = read_clamped(settings, "auto_max_attempts", 6, 1, 20);

    const Json* mode = json_find(settings, "auto_success_mode");
    // Only the exact text "all" demands both ways. Any other value means "any".
    cfg.mode = (mode && value_str(*mode) == QLatin1String("all")) ? QStringLiteral("all") : QStringLiteral("any");
    return cfg;
}

LlmTask get_auto_optimize_task(const Json& settings)
{
    const Json* provider = json_find(settings, "auto_optimize_provider");
    const Json* model = json_find(settings, "auto_optimize_model");
    // The defaults apply only when a key is not found. A key that holds a blank text is passed on
    // blank.
    return make_llm_task(settings, trim_unicode(provider ? value_str(*provider) : QStringLiteral("openrouter")),
                         trim_unicode(model ? value_str(*model) : QStringLiteral("qwen/qwen3.8-max")));
}

std::vector<LlmTask> get_auto_score_tasks(const Json& settings, const std::optional<AutoConfig>& given)
{
    const AutoConfig cfg = given ? *given : get_auto_settings(settings);
    // Each scheme has its own saved list, so the one that is read has to follow the score_count of
    // the rule in use, which may be a given one and not that of the settings.
    const Json& saved = json_array(settings, cfg.score_count == 5 ? "auto_score_models_5" : "auto_score_models_3");
    std::vector<LlmTask> tasks;
    for (const Json& entry : saved) {
        // Checked before the limit, so entries that are not objects take no place. An object with
        // an empty provider or model does take one, and check_task_ready can then report the empty
        // model.
        if (!entry.is_object())
            continue;
        if (static_cast<int>(tasks.size()) >= cfg.score_count)
            break;
        tasks.push_back(
            make_llm_task(settings, trim_unicode(json_str(entry, "provider")), trim_unicode(json_str(entry, "model"))));
    }
    return tasks;
}

// The first failing check gives the reason. The picture check comes last and only on request, so a
// task without a model or key is refused before the model lookup.
std::optional<QString> check_task_ready(const Json& settings, const LlmTask& task, bool need_image)
{
    if (task.model.isEmpty())
        return QStringLiteral("未选择模型版本");
    if (task.api_key.isEmpty())
        return QStringLiteral("未配置 API Key");
    if (need_image && !openrouter_models::model_supports_image(task.provider, task.model, settings))
        return QStringLiteral("不支持图片输入，无法评审图片");
    return std::nullopt;
}

QString success_rule_text(const AutoConfig& cfg)
{
    const QString way =
        cfg.mode == QLatin1String("all") ? QStringLiteral("两种方式都满足才算成功") : QStringLiteral("满足之一即成功");
    // The signs repeat the comparisons of evaluate_success, ≥ for a single score and > for the
    // mean, so a change there has to be made here too.
    return QStringLiteral("方式1：%1 个及以上模型打分 ≥%2 分；方式2：平均分 >%3 分；判定：%4；最多尝试 %5 次")
        .arg(cfg.min_models)
        .arg(cfg.min_score)
        .arg(cfg.avg_score)
        .arg(way)
        .arg(cfg.max_attempts);
}

// Without a valid score it fails in either mode, which also keeps the mean from dividing by zero.
// With 90, 86 and 60 under the defaults (2 models, 85, 80), two scores reach 85, so way 1 holds.
// The mean is 78.67, so way 2 does not. That is a success under "any" and a failure under "all".
std::pair<bool, QString> evaluate_success(const Json& score_results, const AutoConfig& cfg)
{
    const std::vector<double> scores = valid_scores(score_results);
    if (scores.empty())
        return {false, QStringLiteral("无有效评分（全部评分模型调用失败），无法判定")};

    const int passed =
        static_cast<int>(std::count_if(scores.begin(), scores.end(), [&](double s) { return s >= cfg.min_score; }));
    const bool way1 = passed >= cfg.min_models;
    double sum = 0;
    for (double s : scores)
        sum += s;
    // The mean is taken over the valid scores, not over score_count, and is compared unrounded:
    // 80.04 passes a limit of 80 although the text shows 80.0.
    const double mean = sum / static_cast<double>(scores.size());
    const bool way2 = mean > cfg.avg_score;

    const QString reached = QStringLiteral("达成");
    const QString missed = QStringLiteral("未达成");
    const QString way1_text = QStringLiteral("方式1%1（%2/%3 个模型 ≥%4 分，要求 ≥%5 个）")
                                  .arg(way1 ? reached : missed)
                                  .arg(passed)
                                  .arg(scores.size())
                                  .arg(cfg.min_score)
                                  .arg(cfg.min_models);
    const QString way2_text = QStringLiteral("方式2%1（平均分 %2，要求 >%3）")
                                  .arg(way2 ? reached : missed, one_decimal(mean))
                                  .arg(cfg.avg_score);
    const bool all = cfg.mode == QLatin1String("all");
    const bool success = all ? (way1 && way2) : (way1 || way2);
    const QString rule = all ? QStringLiteral("需两种方式都满足") : QStringLiteral("满足之一即成功");
    return {success, QStringLiteral("%1；%2；判定规则：%3 → %4")
                         .arg(way1_text, way2_text, rule, success ? QStringLiteral("成功") : QStringLiteral("未成功"))};
}

// Rounded for use as a figure: 85, 86 and 86 give 85.7. evaluate_success works out its own
// unrounded mean and does not call this.
double average_score(const Json& score_results)
{
    const std::vector<double> scores = valid_scores(score_results);
    if (scores.empty())
        return 0.0;
    double sum = 0;
    for (double s : scores)
        sum += s;
    return round_half_even(sum / static_cast<double>(scores.size()), 1);
}

std::pair<Json, std::optional<QString>> gen_options_for_attempt(const Json& gen_options, int attempt)
{
    // Returns before the model list is requested, so the first three attempts draw with the
    // caller's options and do not depend on the gateway's list.
    if (attempt <= 3)
        return {gen_options, std::nullopt};
    return gen_options_for_attempt(gen_options, attempt, image_generation_api::get_image_models());
}

std::pair<Json, std::optional<QString>> gen_options_for_attempt(const Json& gen_options, int attempt,
                                                                const std::vector<ModelOption>& gateway_models)
{
    Json options = gen_options;
    if (attempt <= 3)
        return {options, std::nullopt};
    const QString own = json_str(gen_options, "model");
    QStringList others;
    // The caller's own model is left out, so a switch always leads to a different one. With no
    // other model in the list the options stay as they were.
    for (const ModelOption& m : gateway_models)
        if (m.value != own)
            others << m.value;
    if (others.isEmpty())
        return {options, std::nullopt};

    // Attempts 4 and 5 take the first other model, and attempts from 6 on the second. With only
    // one other model, that one serves for all of them.
    const QString alternative = (attempt >= 6 && others.size() >= 2) ? others[1] : others[0];
    const Json row = image_generation_api::get_image_model_config(alternative);
    QString label = json_str(row, "label");
    if (label.isEmpty())
        label = alternative;

    // Keys can be set only on an object, so options of another kind are replaced by an empty map.
    if (!options.is_object())
        options = Json::object();
    options["model"] = ss(alternative);
    options["model_label"] = ss(label);
    // Fits one option to the new model: null when the model lacks the feature, unchanged when the
    // value is among its choices, else the model's default.
    const auto settle = [&](const char* key, const char* supported, const char* choices, const char* fallback) {
        if (!json_bool(row, supported)) {
            options[key] = nullptr;
            return;
        }
        if (!listed(json_array(row, choices), json_str(options, key)))
            options[key] = json_find(row, fallback) ? row[fallback] : Json();
    };
    settle("mode", "supports_mode", "modes", "default_mode");
    settle("resolution", "supports_resolution", "resolutions", "default_resolution");
    // The aspect ratio has no "supports" flag and never becomes null: a ratio the model does not
    // list gives way to its default, or to "9:16" when the row names none.
    if (!listed(json_array(row, "aspect_ratios"), json_str(options, "aspect_ratio")))
        options["aspect_ratio"] = ss(json_str(row, "default_aspect_ratio", QStringLiteral("9:16")));
    return {options, QStringLiteral("第 %1 次起改用备选模型：%2").arg(attempt).arg(label)};
}

// Walks the pool in its order, so stronger models are taken first. Fewer than `count` may come
// back, and a count of 0 or less gives an empty list.
std::vector<std::pair<QString, QString>> default_vision_scoring_models(const Json& settings, int count)
{
    std::vector<std::pair<QString, QString>> out;
    const QString provider = QStringLiteral("openrouter");
    if (!has_api_key(settings, provider))
        return out;
    const QStringList available = openrouter_models::get_models(provider, settings);
    for (const QString& id : OPENROUTER_REASONING_POOL()) {
        if (static_cast<int>(out.size()) >= count)
            break;
        if (id.contains(QLatin1String("claude")))
            continue;
        // An empty model list is treated as unknown and filters nothing out. Otherwise a model has
        // to be in it.
        if (!available.isEmpty() && !available.contains(id))
            continue;
        if (!openrouter_models::model_supports_image(provider, id, settings))
            continue;
        out.emplace_back(provider, id);
    }
    return out;
}

}  // namespace cq::image_auto_pipeline
