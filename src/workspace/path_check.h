// The rules of the file-path check: which stored values are file paths,
// which separator style a path uses, the conversion to the other style, the
// walk that finds the paths of a document with their JSON locations and
// record ids, and the check itself, which converts in place and reports
// every path with whether its file exists. Formats are "windows"
// (backslashes) and "linux" (slashes).
#pragma once

#include "data/json_values.h"

#include <QString>

#include <optional>
#include <vector>

namespace cq {

inline const QString PATH_FORMAT_WINDOWS = QStringLiteral("windows");
inline const QString PATH_FORMAT_LINUX = QStringLiteral("linux");

// "windows" on Windows, "linux" elsewhere.
QString default_path_format();
// The operating system's name as the platform reports it: "Windows",
// "Linux", "Darwin" …
QString platform_system_name();

// The format of a stored value: by its only separator, else by the first
// one, else `system_default`. Nothing for a value that is not text or is empty.
std::optional<QString> get_path_format(const Json& value, const QString& system_default = default_path_format());
// Every separator of a text turned to the target's ("windows" or "linux",
// any case); another target, a value that is not text or an empty text
// comes back unchanged.
Json convert_path_format(const Json& value, const QString& target);

// A text of 1 to 4096 characters, one line once trimmed, holding a
// separator, a dot, or ":" as its second character.
bool looks_like_path(const Json& value);
// A key that names a file ("path", "file", "img", "video" …) and is not a prompt.
bool is_suspected_path_key(const QString& key);

// A stored path the walk found: where it is and what holds it.
struct PathItem {
    QString json_path;  // "root.shots[3].img_file_path"
    QString value;
    Json* container = nullptr;         // the object or array holding the value
    std::string member;                // the member name in an object
    int position = -1;                 // the position in an array
    std::optional<QString> record_id;  // `storyboard`, else `scene_id` / `scene_name`
};

// The path items of `data` in document order. Object members count when
// both their name and their text look like a path; array texts count when
// they look like a path with a separator or a dotted last component. A
// record's id passes down to everything nested in it.
std::vector<PathItem> collect_path_items(Json& data, const QString& path = QStringLiteral("root"),
                                         const std::optional<QString>& shot_id = std::nullopt);

struct PathCheckResult {
    QString shot_id;  // the record id, empty when none
    QString json_path;
    QString original;
    QString converted;
    bool fixed = false;   // the stored value was changed
    bool exists = false;  // the converted path names an existing file
};

struct PathCheckOutcome {
    std::vector<PathCheckResult> results;
    bool changed = false;
};
int fixed_count(const std::vector<PathCheckResult>& results);
int missing_count(const std::vector<PathCheckResult>& results);

// Converts every path of `document` whose format is not the target's and
// writes it back in place; a path whose first separator already matches
// stays as stored. `system_default` decides paths without a separator.
PathCheckOutcome check_document_paths(Json& document, const QString& target,
                                      const QString& system_default = default_path_format());

}  // namespace cq
