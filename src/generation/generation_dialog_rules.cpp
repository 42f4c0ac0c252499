/*
 * Works out what an image or video dialog offers and preselects, from plain text lists and JSON
 * maps. For an image job, image_model_row fetches the model's capability row and
 * image_option_choices turns it into up to four option rows; add_image_row_options later tests the
 * same support flags to decide which chosen texts go into the job. The video functions filter the
 * models, read the duration and describe the job for the prompt optimiser. This code keeps no
 * state between calls beyond constant lists and a compiled pattern.
 */
#include "generation/generation_dialog_rules.h"

#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "gateway/video_generation_api.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace cq::generation_dialogs {

namespace vga = video_generation_api;

const QStringList& DEFAULT_IMAGE_ASPECT_RATIOS()
{
    static const QStringList ratios = {QStringLiteral("9:16"), QStringLiteral("16:9"), QStringLiteral("3:4"),
                                       QStringLiteral("1:1")};
    return ratios;
}

QString preferred_image_aspect_ratio(const std::optional<QString>& dialog_default, const Json& settings,
                                     const Json& config)
{
    if (dialog_default && !dialog_default->isEmpty())
        return *dialog_default;
    // Only the key's presence counts here. A settings map that holds an empty ratio still ends the
    // search, so the model's default is not tried, and index_or_first then takes the first ratio
    // if the text is not in the list.
    if (json_find(settings, "default_aspect_ratio"))
        return json_str(settings, "default_aspect_ratio");
    return json_str(config, "default_aspect_ratio", QStringLiteral("9:16"));
}

int refill_choice(const QStringList& values, const QString& preferred, const QString& previous)
{
    if (values.isEmpty())
        return -1;
    const int preferred_at = values.indexOf(preferred);
    // The empty test keeps an unset default from matching an empty entry in the list, so the
    // previous choice still gets its turn. With values 1K, 2K, 4K, no default and a previous 4K,
    // the result is 2.
    if (!preferred.isEmpty() && preferred_at >= 0)
        return preferred_at;
    const int previous_at = values.indexOf(previous);
    if (!previous.isEmpty() && previous_at >= 0)
        return previous_at;
    return 0;
}

int index_or_first(const QStringList& values, const QString& wanted)
{
    const int at = values.indexOf(wanted);
    return at >= 0 ? at : (values.isEmpty() ? -1 : 0);
}

QStringList config_texts(const Json& config, const char* key)
{
    QStringList out;
    for (const Json& v : json_array(config, key))
        out << value_str(v);
    return out;
}

QStringList aspect_ratio_texts(const Json& config, const QStringList& ratios)
{
    const Json& labels = json_object(config, "aspect_ratio_labels");
    QStringList texts;
    for (const QString& r : ratios)
        texts << json_str(labels, ss(r).c_str(), r);
    return texts;
}

Json image_model_row(const QString& model, const std::function<Json(const QString& model)>& lookup)
{
    if (model.isEmpty())
        return Json::object();
    Json row = lookup ? lookup(model) : image_generation_api::get_image_model_config(model);
    return row.is_object() ? row : Json::object();
}

int prompt_font_px(const Json& settings)
{
    // A size of zero or less would leave the prompt unreadable.
    if (const Json* size = json_find(settings, "prompt_font_size")) {
        if (const std::optional<long long> n = parse_int_strict(value_str(*size)); n && *n > 0)
            return static_cast<int>(*n);
    }
    return get_prompt_font_size();
}

namespace {

OptionRow shown_row(QStringList values, QStringList texts, const QString& preferred)
{
    OptionRow row;
    row.shown = true;
    // The index must be found before the list is moved into the row below; a moved-from list could
    // be empty and would give -1.
    row.choice = index_or_first(values, preferred);
    row.values = std::move(values);
    row.texts = std::move(texts);
    return row;
}

}  // namespace

ImageOptionChoices image_option_choices(const Json& config, const Json& settings, const ImageOptionRules& rules)
{
    ImageOptionChoices rows;

    QStringList ratios = config_texts(config, "aspect_ratios");
    if (ratios.isEmpty())
        ratios = DEFAULT_IMAGE_ASPECT_RATIOS();
    const QStringList ratio_texts = rules.ratio_labels ? aspect_ratio_texts(config, ratios) : ratios;
    rows.aspect_ratio =
        shown_row(ratios, ratio_texts, preferred_image_aspect_ratio(rules.aspect_ratio, settings, config));

    if (json_bool(config, "supports_resolution")) {
        QStringList resolutions = config_texts(config, "resolutions");
        // The fallback depends on the key being absent, not on the list being empty. A row that
        // has `resolutions` with no entries keeps its empty list, and its choice is then -1.
        if (rules.fallback_lists && !json_find(config, "resolutions"))
            resolutions = QStringList{QStringLiteral("1K"), QStringLiteral("2K"), QStringLiteral("4K")};
        const QString wanted =
            rules.resolution && !rules.resolution->isEmpty()
                ? *rules.resolution
                : json_str(config, "default_resolution", rules.fallback_lists ? QStringLiteral("2K") : QString());
        rows.resolution = shown_row(resolutions, resolutions, wanted);
    }

    if (json_bool(config, "supports_mode")) {
        const QStringList modes = config_texts(config, "modes");
        rows.mode = shown_row(modes, modes, json_str(config, "default_mode"));
    }

    if (json_bool(config, "supports_num_result")) {
        QStringList counts = config_texts(config, "num_results");
        if (rules.fallback_lists && !json_find(config, "num_results"))
            counts = QStringList{QStringLiteral("1")};
        const Json* def = json_find(config, "default_num_result");
        const QString wanted = def ? value_str(*def) : (rules.fallback_lists ? QStringLiteral("1") : QString());
        rows.num_result = shown_row(counts, counts, wanted);
    }
    return rows;
}

void add_image_row_options(Json& options, const Json& config, const QString& resolution, const QString& mode,
                           const QString& num_result)
{
    if (json_bool(config, "supports_resolution"))
        options["resolution"] = ss(resolution);
    if (json_bool(config, "supports_mode"))
        options["mode"] = ss(mode);
    if (json_bool(config, "supports_num_result")) {
        const std::optional<long long> n = parse_int_strict(num_result);
        options["num_result"] = n ? *n : 1;
    }
}

std::vector<ModelOption> offered_video_models()
{
    std::vector<ModelOption> offered;
    for (const ModelOption& m : vga::get_video_models()) {
        if (vga::is_supported_video_model(m.value))
            offered.push_back(m);
    }
    // When the filter leaves nothing, the built-in table fills the list. A table row without a
    // label is shown under its own key, so no entry lacks a text for want of one.
    if (offered.empty()) {
        const Json& table = vga::PIXWELL_VIDEO_MODELS();
        for (auto it = table.begin(); it != table.end(); ++it)
            offered.push_back({json_str(it.value(), "label", qs(it.key())), qs(it.key())});
    }
    return offered;
}

int video_duration_from_text(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return 6;
    bool ok = false;
    // Digits alone can still overflow an int: "99999999999" passes the pattern but fails here and
    // gives 6. A text of "0" is a valid number and is returned as 0.
    const int seconds = text.toInt(&ok);
    return ok ? seconds : 6;
}

Json video_optimize_context(const QString& model_id, const QString& duration_text, const QString& aspect_value,
                            bool has_ref_images)
{
    QString duration = duration_text;
    // The unit is added only once: "6" becomes "6秒", "6秒" stays as it is, and an empty duration
    // stays empty instead of turning into a bare unit.
    if (!duration.isEmpty() && !duration.endsWith(QStringLiteral("秒")))
        duration += QStringLiteral("秒");
    QString aspect;
    // These are substring tests, so a label that merely includes the ratio works too: "16:9 HD"
    // gives 横屏. Another non-empty value such as "1:1" is passed on unchanged, and an empty one
    // counts as 竖屏.
    if (aspect_value.contains(QStringLiteral("16:9")))
        aspect = QStringLiteral("横屏");
    else if (aspect_value.contains(QStringLiteral("9:16")))
        aspect = QStringLiteral("竖屏");
    else
        aspect = aspect_value.isEmpty() ? QStringLiteral("竖屏") : aspect_value;
    const bool from_image =
        has_ref_images || model_id.contains(QStringLiteral("r2v")) || model_id.contains(QStringLiteral("edit"));
    return Json{{"gen_model", ss(model_id)},
                {"duration", ss(duration)},
                {"aspect", ss(aspect)},
                {"gen_mode", from_image ? "图生视频" : "文生视频"}};
}

Json auto_refs_from_paths(const QStringList& paths)
{
    Json refs = Json::array();
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        // Only the last extension is dropped, so "hero.front.png" is named "hero.front".
        refs.push_back(Json{{"path", ss(path)}, {"name", ss(QFileInfo(path).completeBaseName())}});
    }
    return refs;
}

}  // namespace cq::generation_dialogs
