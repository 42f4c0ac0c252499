// What a batch run leaves behind: one report file per run in the
// "batch_reports" folder of its output folder, with the settings it ran under
// and how each entry ended.
//  - BatchItemResult is one visited entry of a submit batch, in visiting
//    order; its position in the run's list is its identity (two entries may
//    share a name);
//  - _build_submit_items_summary turns a submit batch's results into report
//    entries;
//  - _save_batch_report writes the report; it never throws, so a batch's end
//    handling goes on whatever happens to the file.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <optional>
#include <vector>

namespace cq {

inline const QString REPORT_DIR_NAME = QStringLiteral("batch_reports");
inline const QString REPORT_GLOB_PREFIX = QStringLiteral("batch_report_");

struct BatchItemResult {
    QString name;
    bool ok = false;
    QString message;  // "已提交" on success, else the skip or failure text
};

// One entry of a report, in the report's key order.
struct BatchReportItem {
    int index = 0;
    QString name;
    QString status;  // "success", "failed" or "skipped"
    QString history_key;
    QString history_file;
    std::optional<QString> final_image_path;
    std::optional<double> avg_score;
    int attempts_count = 0;
    QString message;  // empty on success

    Json to_json() const;
};

// One entry per result, in order: "success" when ok, else "skipped" when the
// message tells of a skip ("跳过", "缺少", "已有"), else "failed".
std::vector<BatchReportItem> _build_submit_items_summary(const std::vector<BatchItemResult>& item_results);

// Writes "{output_dir}/batch_reports/batch_report_{%Y%m%d_%H%M%S}_{6 hex}.json"
// and returns its path; nothing for an empty folder or when the write fails
// (the error is logged). Without `settings` the current generation settings
// are read for the snapshot.
std::optional<QString> _save_batch_report(const QString& batch_type, const QString& title, const QString& output_dir,
                                          const std::optional<Json>& settings,
                                          const std::vector<BatchReportItem>& items_summary, int success_count,
                                          int total_count, int skipped_count = 0);

}  // namespace cq
