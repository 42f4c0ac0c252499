/*
 * Finds the file paths stored anywhere in a JSON document, converts their separators to one style
 * and reports whether each resulting file exists. A recursive walk gathers the items first, each
 * with its location text, its record id and a pointer to the container that holds it. The check
 * then goes through those items and writes converted texts back through the pointers, so the
 * document must keep its structure from the walk until the last write.
 */
#include "workspace/path_check.h"

#include "data/path_utils.h"
#include "workspace/json_tree_model.h"

#include <QSysInfo>

#include <algorithm>

namespace cq {
namespace {

const QChar SLASH = QLatin1Char('/');
const QChar BACKSLASH = QLatin1Char('\\');

bool has_separator(const QString& text)
{
    return text.contains(SLASH) || text.contains(BACKSLASH);
}

// A bare text element of a list counts when it has a separator or a dot in
// its last component (without a separator, the whole text): a list of
// names has neither.
bool looks_like_listed_path(const QString& text)
{
    return has_separator(text) || text.contains(QLatin1Char('.'));
}

// The outermost id wins, since an inherited one returns at once. `storyboard` counts whenever it
// is not null, even as an empty text, while `scene_id` must be truthy: with `scene_id` "" and
// `scene_name` "Dock" the id is "Dock".
std::optional<QString> record_id(const Json& object, const std::optional<QString>& inherited)
{
    if (inherited)
        return inherited;
    if (const Json* id = json_find(object, "storyboard"); id && !id->is_null())
        return value_text(*id);
    const Json* scene_id = json_find(object, "scene_id");
    const Json* id = scene_id && json_truthy(*scene_id) ? scene_id : json_find(object, "scene_name");
    if (id && !id->is_null())
        return value_text(*id);
    return std::nullopt;
}

// Depth first, appending to `items` as values are met. Numbers, booleans and nulls are passed
// over. Each item keeps the address of its direct container, so adding or removing values in
// `data` afterwards can leave it dangling.
void walk(Json& data, const QString& location, const std::optional<QString>& inherited, std::vector<PathItem>& items)
{
    if (data.is_object()) {
        const std::optional<QString> id = record_id(data, inherited);
        for (auto it = data.begin(); it != data.end(); ++it) {
            Json& value = it.value();
            const QString here = member_location(location, it.key());
            if (value.is_string()) {
                // The text test alone is loose, as any dot passes it, so the member's name must
                // also suggest a file.
                if (looks_like_path(value) && is_suspected_path_key(QString::fromStdString(it.key())))
                    items.push_back({here, QString::fromStdString(value.get<std::string>()), &data, it.key(), -1, id});
            } else if (value.is_object() || value.is_array()) {
                walk(value, here, id, items);
            }
        }
    } else if (data.is_array()) {
        for (size_t i = 0; i < data.size(); ++i) {
            Json& value = data[i];
            const QString here = element_location(location, i);
            if (value.is_string()) {
                const QString text = QString::fromStdString(value.get<std::string>());
                if (looks_like_path(value) && looks_like_listed_path(text))
                    items.push_back({here, text, &data, {}, static_cast<int>(i), inherited});
            } else if (value.is_object() || value.is_array()) {
                walk(value, here, inherited, items);
            }
        }
    }
}

}  // namespace

QString default_path_format()
{
    return native_path_style() == PathStyle::Windows ? PATH_FORMAT_WINDOWS : PATH_FORMAT_LINUX;
}

QString platform_system_name()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Darwin");
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    // Any other kernel name gets a capital first letter, so "freebsd" becomes "Freebsd".
    return kernel.isEmpty() ? kernel : kernel.left(1).toUpper() + kernel.mid(1);
}

std::optional<QString> get_path_format(const Json& value, const QString& system_default)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>());
    const int slash = text.indexOf(SLASH);
    const int backslash = text.indexOf(BACKSLASH);
    if (slash < 0 && backslash < 0)
        return system_default;
    if (slash < 0)
        return PATH_FORMAT_WINDOWS;
    if (backslash < 0)
        return PATH_FORMAT_LINUX;
    // Both kinds occur, and the earlier one decides: in "a\b/c" the backslash is at 1 and the
    // slash at 3, which gives "windows".
    return backslash < slash ? PATH_FORMAT_WINDOWS : PATH_FORMAT_LINUX;
}

Json convert_path_format(const Json& value, const QString& target)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return value;
    QString text = QString::fromStdString(value.get<std::string>());
    const QString wanted = target.toLower();
    if (wanted == PATH_FORMAT_WINDOWS)
        text.replace(SLASH, BACKSLASH);
    else if (wanted == PATH_FORMAT_LINUX)
        text.replace(BACKSLASH, SLASH);
    else
        return value;
    return Json(text.toStdString());
}

bool looks_like_path(const Json& value)
{
    if (!value.is_string())
        return false;
    const QString text = QString::fromStdString(value.get<std::string>());
    // The length is taken before trimming, so surrounding blanks count towards the 4096. Line
    // breaks are looked for after it, so a trailing newline does not disqualify a text.
    const int length = cp_len(text);
    if (length < 1 || length > 4096)
        return false;
    const QString trimmed = trim_unicode(text);
    if (trimmed.contains(QLatin1Char('\r')) || trimmed.contains(QLatin1Char('\n')))
        return false;
    return has_separator(trimmed) || cp_slice(trimmed, 1, 2) == QLatin1String(":") ||
           trimmed.contains(QLatin1Char('.'));
}

bool is_suspected_path_key(const QString& key)
{
    // Tested before the hints, because a name like "image_prompt" contains "image" and would
    // otherwise count. The hints match anywhere in the name, in any case.
    const QString lower = key.toLower();
    if (lower.contains(QLatin1String("prompt")))
        return false;
    static const char* const hints[] = {"path", "file", "dir", "folder", "image", "img", "video", "audio", "sound"};
    for (const char* hint : hints) {
        if (lower.contains(QLatin1String(hint)))
            return true;
    }
    return false;
}

// A `shot_id` given here becomes the id of every item, since an inherited id goes before those in
// the records.
std::vector<PathItem> collect_path_items(Json& data, const QString& path, const std::optional<QString>& shot_id)
{
    std::vector<PathItem> items;
    walk(data, path, shot_id, items);
    return items;
}

int fixed_count(const std::vector<PathCheckResult>& results)
{
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.fixed; }));
}

int missing_count(const std::vector<PathCheckResult>& results)
{
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.exists; }));
}

PathCheckOutcome check_document_paths(Json& document, const QString& target, const QString& system_default)
{
    PathCheckOutcome outcome;
    const QString wanted = target.toLower();
    // All items are collected before the first write. The writes swap one text for another in an
    // existing slot, so no container moves and the pointers of later items stay good.
    for (const PathItem& item : collect_path_items(document)) {
        const Json stored(item.value.toStdString());
        const std::optional<QString> current = get_path_format(stored, system_default);
        const QString converted = QString::fromStdString(convert_path_format(stored, wanted).get<std::string>());
        PathCheckResult result;
        result.shot_id = item.record_id.value_or(QString());
        result.json_path = item.json_path;
        result.original = item.value;
        result.converted = converted;
        // Both conditions are needed. For the target "linux", "a/b\c" already counts as "linux" by
        // its first separator, so it stays stored as it is although `converted` reads "a/b/c". A
        // bare "clip.mp4" with the default "windows" differs in format, but converting changes
        // nothing, so it is not fixed either.
        result.fixed = current != wanted && converted != item.value;
        if (result.fixed) {
            // `position` is -1 for an object's member, which tells the two kinds of slot apart.
            // The member exists already, so indexing by name inserts nothing.
            Json& slot = item.position >= 0 ? (*item.container)[static_cast<size_t>(item.position)]
                                            : (*item.container)[item.member];
            slot = converted.toStdString();
            outcome.changed = true;
        }
        // The converted text is what gets looked up, even when the stored one was left alone. A
        // result can therefore be both fixed and missing.
        result.exists = is_file_path_valid(normalize_path(converted));
        outcome.results.push_back(std::move(result));
    }
    return outcome;
}

}  // namespace cq
