/*
 * Turns the way a batch run's entries ended into a dated JSON report and into sentences for the
 * end box, and reads such reports back. Submit results pass through report_status into report
 * entries; failure_reason_line picks its entries by the exact status text, and _save_batch_report
 * counts the "unconfirmed" ones itself but takes the other counts from its caller.
 * scan_batch_reports finds the files by the folder name and file prefix used for writing, yet
 * sorts them by the "created_at" inside, not by file name. Nothing is kept between calls.
 */
#include "batch/batch_report.h"

#include "assistants/auto_pipeline_rules.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "data/logging.h"

#include "data/path_utils.h"
#include "generation/generation_tasks.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace cq {

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("main_window");
}

// Keeps "no value" apart from an empty text: an unset optional becomes null, one that holds ""
// stays "".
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
    // A score count of 5 reads the five-model list, every other count the three-model one. Entries
    // that are not objects are dropped, so the snapshot can be shorter than the stored list.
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
    // Draws again until the name is free. Six hex digits give 16^6 = 16,777,216 names for one
    // second's stamp, so a second turn is rare.
    for (;;) {
        const QString hex = QUuid::createUuid().toString(QUuid::Id128).toLower().left(6);
        const QString path = folder.filePath(QStringLiteral("%1%2_%3.json").arg(REPORT_GLOB_PREFIX, stamp, hex));
        if (!QFileInfo::exists(path))
            return path;
    }
}

// The time a report says it was written; an unreadable one sorts after
// every dated report.
QDateTime report_time(const Json& report)
{
    const QString text = json_str(report, "created_at");
    // The pattern _save_batch_report writes comes first; the ISO forms catch texts such as
    // "2024-05-01T09:30:00". When all three fail, the invalid time is returned and
    // scan_batch_reports sorts on that.
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

}  // namespace

// A classified outcome decides alone: Submitted is "success" whatever `ok` and the message say.
// Only Unclassified leaves the switch and is judged by the rules below it.
QString report_status(const BatchItemResult& result)
{
    switch (result.outcome) {
    case BatchOutcome::Submitted:
        return QStringLiteral("success");
    case BatchOutcome::Skipped:
        return QStringLiteral("skipped");
    case BatchOutcome::Failed:
        return QStringLiteral("failed");
    case BatchOutcome::Unconfirmed:
        return QStringLiteral("unconfirmed");
    case BatchOutcome::Unclassified:
        break;
    }
    // Tested before the words, so a successful result whose message happens to hold "已有" is not
    // taken for a skip.
    if (result.ok)
        return QStringLiteral("success");
    static const QStringList skip_words = {QStringLiteral("跳过"), QStringLiteral("缺少"), QStringLiteral("已有")};
    const bool skipped = std::any_of(skip_words.cbegin(), skip_words.cend(),
                                     [&](const QString& w) { return result.message.contains(w); });
    return skipped ? QStringLiteral("skipped") : QStringLiteral("failed");
}

// An entry without a picture or score still gets both keys, as null, so a score of 0 stays apart
// from no score at all.
Json BatchReportItem::to_json() const
{
    return Json{{"index", index},
                {"name", ss(name)},
                {"status", ss(status)},
                {"history_key", ss(history_key)},
                {"history_file", ss(history_file)},
                {"history_dir", ss(history_dir)},
                {"final_image_path", optional_text_json(final_image_path)},
                {"avg_score", avg_score ? Json(*avg_score) : Json(nullptr)},
                {"attempts_count", attempts_count},
                {"message", ss(message)}};
}

// Submit results carry no history, picture or score, so those fields keep their defaults in the
// entries made here.
std::vector<BatchReportItem> _build_submit_items_summary(const std::vector<BatchItemResult>& item_results)
{
    std::vector<BatchReportItem> items;
    items.reserve(item_results.size());
    for (const BatchItemResult& r : item_results) {
        BatchReportItem item;
        // The size before the push is the entry's position: 0 for the first, 1 for the next. Two
        // entries with one name are told apart by it.
        item.index = static_cast<int>(items.size());
        item.name = r.name;
        item.status = report_status(r);
        if (item.status != QLatin1String("success"))
            item.message = r.message;
        items.push_back(std::move(item));
    }
    return items;
}

// Groups the failed entries by reason text and words the line by comparing the largest group with
// the number of failures. Five failures with the reasons 超时, 余额不足, 超时, 超时 and a blank one give
// failed = 5 and a top count of 3, so the line reads "5 项失败，最常见的原因（3 项）：超时".
QString failure_reason_line(const std::vector<BatchReportItem>& items)
{
    // Reasons in the order first met, with their counts.
    std::vector<std::pair<QString, int>> reasons;
    int failed = 0;
    for (const BatchReportItem& item : items) {
        if (item.status != QLatin1String("failed"))
            continue;
        ++failed;
        QString reason;
        // Leading blank lines are passed over: the reason is the first line that still holds text
        // after trimming.
        for (const QString& line : item.message.split(QLatin1Char('\n'))) {
            reason = trim_unicode(line);
            if (!reason.isEmpty())
                break;
        }
        // The entry stays counted in `failed` but joins no group, so the top count can't reach
        // `failed` and the line won't claim that all failures share one reason.
        if (reason.isEmpty())
            continue;
        constexpr int MAX_REASON = 80;
        // A reason of 81 characters or more becomes 79 plus the ellipsis, 80 in all; one of
        // exactly 80 is kept whole. The cut comes before the comparison, so long reasons that
        // differ only after the 79th character fall into one group.
        if (reason.size() > MAX_REASON)
            reason = reason.left(MAX_REASON - 1) + QStringLiteral("…");
        const auto known = std::find_if(reasons.begin(), reasons.end(),
                                        [&reason](const std::pair<QString, int>& r) { return r.first == reason; });
        if (known == reasons.end())
            reasons.emplace_back(reason, 1);
        else
            ++known->second;
    }
    if (failed == 0)
        return QString();
    if (reasons.empty())
        return QStringLiteral("%1 项失败").arg(failed);
    // max_element returns the first of equal maxima, and `reasons` is in the order met, so a tie
    // goes to the reason seen earliest.
    const auto top = std::max_element(reasons.begin(), reasons.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    // The reason is filled in last, here and below: a "%1" inside an error text would otherwise be
    // taken as a placeholder by the next arg().
    if (top->second == failed)
        return QStringLiteral("%1 项失败：%2").arg(failed).arg(top->first);
    // At least two entries have failed by now, since a single failure with a reason has top count
    // 1 = failed and returned above.
    if (top->second == 1)
        return QStringLiteral("%1 项失败，原因各不相同，其一：%2").arg(failed).arg(top->first);
    return QStringLiteral("%1 项失败，最常见的原因（%2 项）：%3").arg(failed).arg(top->second).arg(top->first);
}

// The short forms apply when one cause covers all the skips; otherwise the causes are listed with
// their counts. For skipped = 5, busy = 2, held = 1 the text names 2 and 1, and the other two
// skips, passed over for other reasons, go unmentioned.
QString skip_reason(int skipped, int busy, int held)
{
    if (skipped <= 0 || busy + held <= 0)
        return QString();
    if (busy == skipped)
        return QStringLiteral("（已有生成中的任务，未再提交）");
    if (held == skipped)
        return QStringLiteral("（有提交未确认的任务，未再提交）");
    QStringList parts;
    if (busy > 0)
        parts << QStringLiteral("%1 项已有生成中的任务").arg(busy);
    if (held > 0)
        parts << QStringLiteral("%1 项有提交未确认的任务").arg(held);
    return QStringLiteral("（其中 %1，未再提交）").arg(parts.join(QStringLiteral("，")));
}

QString held_records_hint()
{
    return QStringLiteral("提交未确认的任务可能已被网关受理并扣费，请") + generation_tasks::RESUBMIT_OR_DELETE_TEXT +
           QStringLiteral("。");
}

QString not_started_line(int n)
{
    return n > 0 ? QStringLiteral("%1 项因取消未开始生成。").arg(n) : QString();
}

std::optional<QString> _save_batch_report(const QString& batch_type, const QString& title, const QString& output_dir,
                                          const std::optional<Json>& settings,
                                          const std::vector<BatchReportItem>& items_summary, int success_count,
                                          int total_count, int skipped_count)
{
    // Tested outside the try: having no output folder is a normal case, so it returns nothing and
    // logs nothing.
    if (output_dir.isEmpty())
        return std::nullopt;
    try {
        const QDir folder(QDir(output_dir).filePath(REPORT_DIR_NAME));
        // mkpath also succeeds when the folder is already there. A failure is thrown so that it
        // ends in the same log line as a failed write.
        if (!QDir().mkpath(folder.path()))
            throw OsError(ss(QStringLiteral("无法创建文件夹: %1").arg(folder.path())));

        // One reading of the clock serves both "created_at" and the file name, so the two can't
        // fall into different seconds.
        const Clock::time_point when = now();
        Json items = Json::array();
        for (const BatchReportItem& item : items_summary)
            items.push_back(item.to_json());
        const int unconfirmed =
            static_cast<int>(std::count_if(items_summary.begin(), items_summary.end(), [](const BatchReportItem& i) {
                return i.status == QLatin1String("unconfirmed");
            }));
        // Counts that disagree (more successes and skips than entries) must
        // not give a negative failure count.
        const int failed = std::max(0, total_count - success_count - skipped_count - unconfirmed);
        // `failed` is what the other counts leave over: total 10, success 6, skipped 2 and one
        // unconfirmed entry give 1. It is not counted from the entries' own "failed" status.
        Json summary = {
            {"total", total_count}, {"success", success_count}, {"failed", failed}, {"skipped", skipped_count}};
        if (unconfirmed > 0)
            summary["unconfirmed"] = unconfirmed;
        // load_settings runs only when the caller gave no settings, and inside the try, so an
        // exception from it costs the report but does not reach the caller.
        const Json report = {{"version", 1},
                             {"batch_type", ss(batch_type)},
                             {"title", ss(title)},
                             {"created_at", ss(format_time(when, "%Y-%m-%d %H:%M:%S"))},
                             {"output_dir", ss(output_dir)},
                             {"settings_snapshot", settings_snapshot(settings ? *settings : load_settings())},
                             {"summary", summary},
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

std::vector<std::pair<QString, Json>> scan_batch_reports(const QStringList& output_dirs)
{
    std::vector<std::pair<QString, Json>> found;
    QSet<QString> seen;
    for (const QString& output_dir : output_dirs) {
        if (output_dir.isEmpty())
            continue;
        // One folder written two ways ("a/b/../c" and "a/c") is read once.
        const QString key = same_file_key(QFileInfo(output_dir).absoluteFilePath());
        if (seen.contains(key))
            continue;
        // Noted before the folder is looked at, so a repeated path is passed over even when the
        // first one had no reports.
        seen.insert(key);
        const QDir folder(QDir(output_dir).filePath(REPORT_DIR_NAME));
        if (!folder.exists())
            continue;
        // Listed by name, which begins with the time stamp; this is the order that reports with
        // equal times keep.
        const QStringList names =
            folder.entryList({REPORT_GLOB_PREFIX + QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            const QString path = folder.filePath(name);
            // The try wraps a single file, so one broken report does not end the scan of the
            // others.
            try {
                Json report = read_json_utf8(path);
                if (report.is_object())
                    found.emplace_back(path, std::move(report));
            } catch (...) {
                // An unreadable report is left out of the list.
            }
        }
    }
    // Times are parsed once per report rather than at each comparison. The sort works on indices,
    // and the reports, which may be large, are moved just once at the end.
    std::vector<QDateTime> times;
    times.reserve(found.size());
    for (const auto& [path, report] : found)
        times.push_back(report_time(report));
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Dated reports come first, later before earlier. Two undated ones compare as equal and so
    // keep their order: times of 2 January, none and 3 January give the order 2, 0, 1.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const QDateTime& ta = times[a];
        const QDateTime& tb = times[b];
        if (ta.isValid() != tb.isValid())
            return ta.isValid();
        return ta.isValid() && ta > tb;
    });
    std::vector<std::pair<QString, Json>> sorted;
    sorted.reserve(found.size());
    for (size_t i : order)
        sorted.push_back(std::move(found[i]));
    return sorted;
}

// Only builds the paths and does not check that the folders exist; scan_batch_reports passes over
// missing ones.
QStringList batch_report_folders(const QString& storyboard_file, const QString& character_file,
                                 const QString& prop_file, const QString& scene_file)
{
    const std::pair<const QString*, QStringList> beside[] = {
        {&storyboard_file, {QStringLiteral("首帧图片"), QStringLiteral("视频片段"), QStringLiteral("台词音频")}},
        {&character_file, {QStringLiteral("人物定妆图"), QStringLiteral("人物多视角参考图")}},
        {&prop_file, {QStringLiteral("物品参考图"), QStringLiteral("物品三视图")}},
        {&scene_file, {QStringLiteral("场景全景图"), QStringLiteral("场景机位图")}},
    };
    QStringList folders;
    QSet<QString> seen;
    for (const auto& [file, names] : beside) {
        if (file->isEmpty())
            continue;
        // A relative data file is resolved against the current directory here, so the folders
        // returned do not depend on it later.
        const QDir base = QFileInfo(*file).absoluteDir();
        for (const QString& name : names) {
            const QString folder = normalize_path(base.filePath(name));
            const QString key = same_file_key(folder);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            folders << folder;
        }
    }
    return folders;
}

}  // namespace cq
