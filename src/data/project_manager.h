// The project file (.aiproj) and the container forms of the four data files:
// path resolution, load and save keeping unknown keys, the empty templates,
// validation of a chosen data file and the completion of a project's file set.
// The dialogs that ask the user are behind ProjectFilePrompter so the rules
// run without a window.
#pragma once

#include "data/json_values.h"

#include <QMap>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace cq {

// The ending of a project file's name.
inline const QString PROJECT_FILE_SUFFIX = QStringLiteral(".aiproj");

struct FileTypeInfo {
    const char* key;            // "storyboard", "scene", "character", "prop"
    QString label;              // "分镜JSON" …
    QString default_name;       // "分镜.json" …
    const char* container_key;  // "shots" …
};

// In dialog-row and completion order.
const std::vector<FileTypeInfo>& FILE_TYPES();
const FileTypeInfo* file_type(const QString& key);
// The container key of a type ("shots" …), or an empty string.
QString required_key(const QString& type_key);

Json& resolve_project_paths(Json& project, const QString& project_file_path);
// Strict UTF-8; throws on a missing file, bad JSON or a root that is not an object.
Json load_project(const QString& project_file_path);
// Resolves the paths of `project` in place and writes it; in the file, a
// data path inside the project file's folder is stored relative to it, so a
// copied or moved project folder works on its own files.
void save_project(const QString& project_file_path, Json& project);
// The project as its file stores it (see save_project).
Json project_file_form(const Json& project, const QString& project_file_path);
// For a project whose data paths (resolved) point into another folder while
// files of those names sit in the project file's folder (a project copied
// from an older program that stored them absolute): kind → the file beside.
QMap<QString, QString> data_files_beside_project(const Json& project, const QString& project_file_path);

// The type's empty template, keys in template order.
Json empty_template(const QString& type_key);
QString create_empty_json(const QString& type_key, const QString& path);

// Never throws: (true, "") or (false, ready-to-show text).
std::pair<bool, QString> validate_json_file(const QString& type_key, const QString& path);

// What ensure_project_files needs to ask the user.
class ProjectFilePrompter {
public:
    virtual ~ProjectFilePrompter() = default;
    // Yes/No question, default Yes.
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // A save-file dialog; an empty answer means cancelled.
    virtual QString choose_save_path(const QString& title, const QString& proposed_path, const QString& filter) = 0;
    virtual void warn(const QString& title, const QString& text) = 0;
    virtual void inform(const QString& title, const QString& text) = 0;
};

// Renames a damaged data file aside to "{name}.bad-{yyyyMMdd_HHmmss}" (with
// "-2", "-3" … when that name is taken) and answers the new path; throws
// OsError when it cannot be renamed.
QString move_damaged_file_aside(const QString& path);

// How a data file's shape is checked: validate_json_file's answer.
using JsonFileCheck = std::function<std::pair<bool, QString>(const QString& type_key, const QString& path)>;

// Completes missing or invalid data paths, in FILE_TYPES order. False aborts
// the opening; empty files created on the way stay on disk. A damaged file is
// never written over: when the user picks its own path for the new file, it
// is renamed aside first and the user told where it went. `check` (empty:
// validate_json_file) lets a caller that has read the files already answer
// without reading them again. The question about a damaged file names its
// path. With `left_out`, answering No to it leaves that kind out instead of
// aborting: its path stays in the project as it was, the file untouched, and
// `left_out` gets kind → what is wrong with the file, so the caller opens the
// project without it; without `left_out`, No aborts.
bool ensure_project_files(Json& project, const QString& project_file_path, ProjectFilePrompter& prompter,
                          const JsonFileCheck& check = {}, QMap<QString, QString>* left_out = nullptr);

}  // namespace cq
