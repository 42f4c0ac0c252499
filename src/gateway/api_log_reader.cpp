/*
 * Reads the journal into JSON objects and answers the log viewer's questions about them.
 * read_api_log is the one place that opens the file; load_project_log filters and sorts its
 * result, and the request id lookup scans it. Project paths are compared through project_match_key
 * on both sides. The name functions work on the loaded entries: their names fill the filter list,
 * and filter_by_api turns a chosen name into row positions.
 */
#include "gateway/api_log_reader.h"

#include "data/json_text.h"
#include "data/path_utils.h"
#include "data/text_codec.h"
#include "gateway/account_rules.h"
#include "gateway/api_call_logger.h"

#include <QFile>

#include <algorithm>
#include <set>

namespace cq {
namespace {

QString text_of(const Json& entry, const char* key)
{
    const Json* v = json_find(entry, key);
    return v ? value_str(*v) : QString();
}

Json value_or_empty_map(const Json& entry, const char* key)
{
    const Json* v = json_find(entry, key);
    return v ? *v : Json::object();
}

}  // namespace

std::vector<Json> read_api_log(const QString& path)
{
    std::vector<Json> entries;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    // Other threads append while we read: a line cut off mid-write fails to
    // parse and is skipped like any damaged line.
    const QByteArray bytes = f.readAll();
    for (const QByteArray& raw : bytes.split('\n')) {
        // Trimming also drops the "\r" that Windows line ends leave after the split at "\n".
        const QByteArray line = raw.trimmed();
        // A result of 0 or more is the position of a bad byte, so the line is skipped before it
        // reaches the parser.
        if (line.isEmpty() || utf8_error_offset(line.constData(), static_cast<size_t>(line.size())) >= 0)
            continue;
        try {
            Json value = parse_json_text(line.toStdString());
            // A line holding a bare number or a list parses well but is no entry; the callers look
            // fields up by key.
            if (value.is_object())
                entries.push_back(std::move(value));
        } catch (const std::exception&) {
        }
    }
    return entries;
}

std::optional<Json> _find_api_log_by_request_id(const QString& request_id)
{
    // log_api_call writes an empty `request_id` when it is given none, so an empty id would match
    // such unrelated entries.
    if (request_id.isEmpty())
        return std::nullopt;
    std::optional<Json> found;
    for (Json& entry : read_api_log(api_log_path())) {
        // The scan goes on after a match, so an id logged as pending and again with its outcome
        // yields the outcome.
        if (text_of(entry, "request_id") == request_id)
            found = std::move(entry);
    }
    return found;
}

Json api_log_detail(const Json& entry)
{
    Json detail = Json::object();
    detail["调用时间"] = ss(text_of(entry, "timestamp"));
    detail["API"] = ss(text_of(entry, "api_name"));
    detail["状态"] = ss(text_of(entry, "status"));
    detail["访问地址"] = ss(text_of(entry, "url"));
    detail["传入参数"] = value_or_empty_map(entry, "params");
    detail["完整请求体"] = value_or_empty_map(entry, "request_body");
    detail["消息"] = ss(text_of(entry, "message"));
    // Copied as the JSON value it is, not turned into text, so a number stays a number in the
    // detail.
    if (const Json* ms = json_find(entry, "duration_ms"))
        detail["耗时(ms)"] = *ms;
    return detail;
}

QString api_log_detail_text(const Json& entry)
{
    return qs(dump_file_form(api_log_detail(entry), 2));
}

QString project_match_key(const QString& path)
{
    // A blank path gives the empty key, which the filter's constructor drops and accepts() reads
    // as no project.
    const QString trimmed = trim_unicode(path);
    if (trimmed.isEmpty())
        return QString();
    return normalize_path(trimmed).toLower();
}

ProjectLogFilter::ProjectLogFilter(const QString& project_path, const QStringList& project_files)
{
    QStringList candidates = project_files;
    candidates.prepend(project_path);
    for (const QString& path : candidates) {
        const QString key = project_match_key(path);
        if (!key.isEmpty())
            match_.insert(key);
    }
}

bool ProjectLogFilter::accepts(const Json& entry) const
{
    // Empty when the project and its files were all blank; no entry is turned away then.
    if (match_.isEmpty())
        return true;
    const QString key = project_match_key(text_of(entry, "project_path"));
    return key.isEmpty() || match_.contains(key);
}

// The stamps hold whole seconds, so ties are common. Entries A 10:00:01, B 10:00:02 and C 10:00:02
// in the file come out as B, C, A: the later second first, B and C in file order.
std::vector<Json> load_project_log(const QString& path, const ProjectLogFilter& filter)
{
    std::vector<Json> entries;
    for (Json& entry : read_api_log(path)) {
        if (filter.accepts(entry))
            entries.push_back(std::move(entry));
    }
    // An entry without a stamp has the empty text, which sorts last.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Json& a, const Json& b) { return text_of(b, "timestamp") < text_of(a, "timestamp"); });
    return entries;
}

QString api_name_of(const Json& entry)
{
    const QString name = text_of(entry, "api_name");
    return name.isEmpty() ? API_NAME_UNKNOWN : name;
}

std::vector<QString> api_names_of(const std::vector<Json>& entries)
{
    std::vector<QString> names;
    names.reserve(entries.size());
    for (const Json& entry : entries)
        names.push_back(api_name_of(entry));
    return names;
}

QStringList api_filter_items(const std::vector<Json>& entries)
{
    // The set removes duplicates; its order is that of UTF-16 units, where a character above
    // U+FFFF (stored from 0xD800 up) comes before U+FF01. The sort below restores code point
    // order.
    std::set<QString> names;
    for (const Json& entry : entries)
        names.insert(api_name_of(entry));
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), account::code_point_less);
    // Added after the sort, so the "all" item heads the list whatever the names are.
    sorted.prepend(API_FILTER_ALL);
    return sorted;
}

QString choose_api_filter(const QStringList& items, const QString& remembered, const QString& preselected)
{
    if (!remembered.isEmpty() && items.contains(remembered))
        return remembered;
    if (!preselected.isEmpty() && items.contains(preselected))
        return preselected;
    return API_FILTER_ALL;
}

std::vector<int> filter_by_api(const std::vector<QString>& names, const QString& selected)
{
    const bool all = selected.isEmpty() || selected == API_FILTER_ALL;
    std::vector<int> rows;
    rows.reserve(all ? names.size() : 0);
    for (size_t i = 0; i < names.size(); ++i) {
        if (all || names[i] == selected)
            rows.push_back(static_cast<int>(i));
    }
    return rows;
}

}  // namespace cq
