// What a batch run leaves behind: one report file per run in the
// "batch_reports" folder of its output folder, with the settings it ran under
// and how each entry ended, and the reading of those files back.
//  - BatchItemResult is one visited entry of a submit batch, in visiting
//    order; its position in the run's list is its identity (two entries may
//    share a name). The worker that visited it says how it ended, so the
//    progress window and the report never tell it differently;
//  - _build_submit_items_summary turns a submit batch's results into report
//    entries;
//  - _save_batch_report writes the report; it never throws, so a batch's end
//    handling goes on whatever happens to the file;
//  - scan_batch_reports reads the reports of some output folders back,
//    newest first; batch_report_folders names the output folders of a
//    project's data files.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cq {

inline const QString REPORT_DIR_NAME = QStringLiteral("batch_reports");
inline const QString REPORT_GLOB_PREFIX = QStringLiteral("batch_report_");

// How a visited entry ended. `Unconfirmed`: the submission got no complete
// answer (a time-out, a connection closed after the request went out), so
// the gateway may have taken and charged the job; it is never sent again by
// the batch. `Unclassified` results are told apart by the words of their
// message (see _build_submit_items_summary).
enum class BatchOutcome { Unclassified, Submitted, Skipped, Failed, Unconfirmed };

struct BatchItemResult {
    QString name;
    bool ok = false;
    QString message;  // "已提交" on success, else the skip or failure text
    BatchOutcome outcome = BatchOutcome::Unclassified;
};

// The report status of a result: "success", "skipped", "failed" or
// "unconfirmed". An unclassified result is "success" when ok, else "skipped"
// when its message tells of a skip ("跳过", "缺少", "已有"), else "failed".
QString report_status(const BatchItemResult& result);

// One entry of a report, in the report's key order.
struct BatchReportItem {
    int index = 0;
    QString name;
    QString status;  // "success", "failed", "skipped" or "unconfirmed"
    QString history_key;
    QString history_file;
    // The folder of the entry's attempt history: the entries of one run may
    // lie in different folders (costume and multi-angle sheets). Empty for
    // entries without a history.
    QString history_dir;
    std::optional<QString> final_image_path;
    std::optional<double> avg_score;
    int attempts_count = 0;
    QString message;  // empty on success

    Json to_json() const;
};

// One entry per result, in order, with its report status.
std::vector<BatchReportItem> _build_submit_items_summary(const std::vector<BatchItemResult>& item_results);

// What an end-of-run box says of the "failed" entries, so the user knows
// where to look: "{n} 项失败：{reason}" when they share one reason, else
// "{n} 项失败，最常见的原因（{k} 项）：{reason}" (the first of equally common
// ones), "{n} 项失败，原因各不相同，其一：{reason}" when no reason repeats,
// "{n} 项失败" when none gives one, "" without a failed entry. An
// entry's reason is the first line of its message, cut to a readable length.
QString failure_reason_line(const std::vector<BatchReportItem>& items);

// Why the skipped entries of a run were passed over, for its end box, as a
// parenthesis after "已跳过 {n} 项" / "均已跳过": `busy` of the `skipped`
// entries had another job of their record being generated, `held` had one
// whose submission is unconfirmed (which waits for the user, not for the
// gateway). "" when neither.
QString skip_reason(int skipped, int busy, int held);
// Where the user settles the unconfirmed jobs that held records (a sentence
// for the end box, after skip_reason counted some).
QString held_records_hint();

// What a cancelled run reports for an entry it never started, and the end
// box's sentence for `n` of them ("" for none).
inline const QString NOT_STARTED_TEXT = QStringLiteral("已取消，未开始生成");
QString not_started_line(int n);

// Writes "{output_dir}/batch_reports/batch_report_{%Y%m%d_%H%M%S}_{6 hex}.json"
// and returns its path; nothing for an empty folder or when the write fails
// (the error is logged). Without `settings` the current generation settings
// are read for the snapshot. The summary counts the "unconfirmed" entries of
// `items_summary` apart (key "unconfirmed", only when there are any); they
// are not failures.
std::optional<QString> _save_batch_report(const QString& batch_type, const QString& title, const QString& output_dir,
                                          const std::optional<Json>& settings,
                                          const std::vector<BatchReportItem>& items_summary, int success_count,
                                          int total_count, int skipped_count = 0);

// The reports found in the "batch_reports" folder of each output folder, in
// the order of the folders (empty, missing or unlistable ones skipped), as
// (path, report object), newest first by `created_at` ("%Y-%m-%d %H:%M:%S",
// else ISO 8601, else before every dated report); equal times keep the order
// found. Files that cannot be read, parsed, or that hold no object are left out.
std::vector<std::pair<QString, Json>> scan_batch_reports(const QStringList& output_dirs);

// The output folders of a project's data files (empty paths skipped), each
// once (paths compared normalised): beside the storyboard "首帧图片",
// "视频片段", "台词音频"; the character file "人物定妆图", "人物多视角参考图";
// the prop file "物品参考图", "物品三视图"; the scene file "场景全景图", "场景机位图".
QStringList batch_report_folders(const QString& storyboard_file, const QString& character_file,
                                 const QString& prop_file, const QString& scene_file);

}  // namespace cq
