// Reading the call journal back (logs/api_calls.jsonl) for the log viewer
// and the billing detail, and the viewer's rules: which entries belong to
// the open project, their order, the API-name filter and the detail map.
// The journal is only read here, never created or written; lines being
// written at the same moment, damaged or not holding a JSON object are
// skipped.
#pragma once

#include "data/json_values.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cq {

inline const QString API_FILTER_ALL = QStringLiteral("全部");
inline const QString API_NAME_UNKNOWN = QStringLiteral("未知");

// Every line of the file that holds a JSON object, in file order. A missing
// or unreadable file gives nothing.
std::vector<Json> read_api_log(const QString& path);

// The last journal entry (logs/api_calls.jsonl of the program folder) whose
// `request_id` equals the given one; nothing for an empty id, a missing file
// or a read failure.
std::optional<Json> _find_api_log_by_request_id(const QString& request_id);

// The entry as shown to the user: "调用时间", "API", "状态", "访问地址",
// "传入参数" ({} when absent), "完整请求体" ({} when absent), "消息" and,
// only when the entry has one, "耗时(ms)".
Json api_log_detail(const Json& entry);
// api_log_detail as JSON text, indented by 2, non-ASCII text as is.
QString api_log_detail_text(const Json& entry);

// A path in the form project stamps are compared in: normalised for this
// platform and lower-cased.
QString project_match_key(const QString& path);

// Which entries belong to a project: those stamped with no project, and
// those stamped with the project itself or one of its files. With no
// project and no files, every entry.
class ProjectLogFilter {
public:
    ProjectLogFilter(const QString& project_path, const QStringList& project_files);
    bool accepts(const Json& entry) const;

private:
    QSet<QString> match_;
};

// The entries of the file that the filter accepts, newest first by their
// `timestamp` text; equal stamps keep file order, entries without one last.
std::vector<Json> load_project_log(const QString& path, const ProjectLogFilter& filter);

// The API name an entry is filed under ("未知" when it has none).
QString api_name_of(const Json& entry);
// api_name_of of each entry, in order.
std::vector<QString> api_names_of(const std::vector<Json>& entries);
// "全部", then the distinct API names of the entries in code point order.
QStringList api_filter_items(const std::vector<Json>& entries);
// The item to select after a refill: the remembered one when still listed,
// else the preselected name when listed, else "全部".
QString choose_api_filter(const QStringList& items, const QString& remembered, const QString& preselected);
// The positions of the entries a filter keeps, given the names they are
// filed under (api_names_of): all for "全部" or an empty text, else those
// filed under the name.
std::vector<int> filter_by_api(const std::vector<QString>& names, const QString& selected);

}  // namespace cq
