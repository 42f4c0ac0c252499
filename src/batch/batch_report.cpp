#include "batch/batch_report.h"

#include "assistants/auto_pipeline_rules.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "data/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace cq {

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("main_window");
}

Json optional_text_json(const std::optional<QString>& v)
{
    return v ? Json(ss(*v)) : Json(nullptr);
}

// The snapshot of the models a run was made with: the image models, the
// optimiser and the scorers of the scheme in force (the whole stored list,
// not cut to the scheme's count).
Json settings_snapshot(const Json& settings)
{
    const image_auto_pipeline::AutoConfig cfg = image_auto_pipeline::get_auto_settings(settings);
    const char* list_key = cfg.score_count == 5 ? "auto_score_models_5" : "auto_score_models_3";
    Json score_models = Json::array();
    for (const Json& entry : json_array(settings, list_key)) {
        if (entry.is_object())
            score_models.push_back(ss(json_str(entry, "model")));
    }
    return Json{{"image_model", ss(json_str(settings, "image_generation_model"))},
                {"backup_image_model", ss(json_str(settings, "auto_backup_image_model"))},
                {"optimize_model", ss(json_str(settings, "auto_optimize_model"))},
                {"score_models", score_models}};
}

// A name no report of the folder has yet: reports are written once and never
// replaced, even by a second one of the same second that drew the same digits.
QString fresh_report_path(const QDir& folder, Clock::time_point when)
{
    const QString stamp = format_time(when, "%Y%m%d_%H%M%S");
    for (;;) {
        const QString hex = QUuid::createUuid().toString(QUuid::Id128).toLower().left(6);
        const QString path = folder.filePath(QStringLiteral("%1%2_%3.json").arg(REPORT_GLOB_PREFIX, stamp, hex));
        if (!QFileInfo::exists(path))
            return path;
    }
}

}  // namespace

Json BatchReportItem::to_json() const
{
    return Json{{"index", index},
                {"name", ss(name)},
                {"status", ss(status)},
                {"history_key", ss(history_key)},
                {"history_file", ss(history_file)},
                {"final_image_path", optional_text_json(final_image_path)},
                {"avg_score", avg_score ? Json(*avg_score) : Json(nullptr)},
                {"attempts_count", attempts_count},
                {"message", ss(message)}};
}

std::vector<BatchReportItem> _build_submit_items_summary(const std::vector<BatchItemResult>& item_results)
{
    static const QStringList skip_words = {QStringLiteral("跳过"), QStringLiteral("缺少"), QStringLiteral("已有")};
    std::vector<BatchReportItem> items;
    items.reserve(item_results.size());
    for (const BatchItemResult& r : item_results) {
        BatchReportItem item;
        item.index = static_cast<int>(items.size());
        item.name = r.name;
        if (r.ok) {
            item.status = QStringLiteral("success");
        } else {
            const bool skipped = std::any_of(skip_words.cbegin(), skip_words.cend(),
                                             [&](const QString& w) { return r.message.contains(w); });
            item.status = skipped ? QStringLiteral("skipped") : QStringLiteral("failed");
            item.message = r.message;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<QString> _save_batch_report(const QString& batch_type, const QString& title, const QString& output_dir,
                                          const std::optional<Json>& settings,
                                          const std::vector<BatchReportItem>& items_summary, int success_count,
                                          int total_count, int skipped_count)
{
    if (output_dir.isEmpty())
        return std::nullopt;
    try {
        const QDir folder(QDir(output_dir).filePath(REPORT_DIR_NAME));
        if (!QDir().mkpath(folder.path()))
            throw OsError(ss(QStringLiteral("无法创建文件夹: %1").arg(folder.path())));

        const Clock::time_point when = now();
        Json items = Json::array();
        for (const BatchReportItem& item : items_summary)
            items.push_back(item.to_json());
        // Counts that disagree (more successes and skips than entries) must
        // not give a negative failure count.
        const int failed = std::max(0, total_count - success_count - skipped_count);
        const Json report = {
            {"version", 1},
            {"batch_type", ss(batch_type)},
            {"title", ss(title)},
            {"created_at", ss(format_time(when, "%Y-%m-%d %H:%M:%S"))},
            {"output_dir", ss(output_dir)},
            {"settings_snapshot", settings_snapshot(settings ? *settings : load_settings())},
            {"summary",
             {{"total", total_count}, {"success", success_count}, {"failed", failed}, {"skipped", skipped_count}}},
            {"items", items}};
        const QString path = fresh_report_path(folder, when);
        JsonHandler::save_json(path, report, 2);
        return path;
    } catch (const std::exception& e) {
        logger()->error("[_save_batch_report] 保存批量报告失败: {}", error_text(e));
    } catch (...) {
        logger()->error("[_save_batch_report] 保存批量报告失败: 未知错误");
    }
    return std::nullopt;
}

}  // namespace cq
