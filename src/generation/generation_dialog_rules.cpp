#include "generation/generation_dialog_rules.h"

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
    if (json_find(settings, "default_aspect_ratio"))
        return json_str(settings, "default_aspect_ratio");
    return json_str(config, "default_aspect_ratio", QStringLiteral("9:16"));
}

int refill_choice(const QStringList& values, const QString& preferred, const QString& previous)
{
    if (values.isEmpty())
        return -1;
    const int preferred_at = values.indexOf(preferred);
    if (!preferred.isEmpty() && preferred_at >= 0)
        return preferred_at;
    const int previous_at = values.indexOf(previous);
    if (!previous.isEmpty() && previous_at >= 0)
        return previous_at;
    return 0;
}

QStringList config_texts(const Json& config, const char* key)
{
    QStringList out;
    for (const Json& v : json_array(config, key))
        out << value_str(v);
    return out;
}

std::vector<ModelOption> offered_video_models()
{
    std::vector<ModelOption> offered;
    for (const ModelOption& m : vga::get_video_models()) {
        if (vga::is_supported_video_model(m.value))
            offered.push_back(m);
    }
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
    const int seconds = text.toInt(&ok);
    return ok ? seconds : 6;
}

Json video_optimize_context(const QString& model_id, const QString& duration_text, const QString& aspect_value,
                            bool has_ref_images)
{
    QString duration = duration_text;
    if (!duration.isEmpty() && !duration.endsWith(QStringLiteral("秒")))
        duration += QStringLiteral("秒");
    QString aspect;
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
        refs.push_back(Json{{"path", ss(path)}, {"name", ss(QFileInfo(path).completeBaseName())}});
    }
    return refs;
}

}  // namespace cq::generation_dialogs
