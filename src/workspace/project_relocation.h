// A project folder that was moved or copied: its project file names its data
// files relative to itself, but the screenplay path and every generated
// media path in the records are absolute and still point into the folder the
// project was written in. Opened from its new place, the project must find
// its own files there (and a copy must not show its original's).
//  - find_old_folder: the folder the paths were written in, found from the
//    paths themselves: the one folder outside the project's whose files,
//    taken relative to it, exist under the project's folder most often;
//  - relocate_project: every path (in the screenplay entry and anywhere in
//    the records of all four kinds, nested lists of references and dialogue
//    audio included) that points under that folder and whose file exists at
//    the same place under the project's folder is rewritten to it. Only
//    documents whose own file lies in the project's folder are changed, so
//    nothing under the old folder, nor another project's file, is ever
//    written through this.
// Pure: the disk is only asked whether files exist, through `exists`, and
// paths follow a PathRule, so every platform's rule is tested anywhere.
#pragma once

#include "data/json_values.h"
#include "data/path_utils.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq::project_relocation {

using FileExists = std::function<bool(const QString& path)>;

// How many paths outside the project folder find_old_folder looks at, at
// most: enough to outvote a few stray ones, bounded for a storyboard of
// thousands of shots.
inline constexpr int MAX_SAMPLED_PATHS = 200;

// The folder the absolute `paths` were written in when it is another than
// `project_folder`, or "" when no path outside the project folder names a
// file that is also under it. Every folder above such a path (neither a
// drive or file-system root, nor the project folder or one above it) counts
// once per path for which the rest of the path names an existing file under
// `project_folder`; the folder counted most wins, and of equals the one
// higher up (it matched longer relative paths).
QString find_old_folder(const QStringList& paths, const QString& project_folder, const FileExists& exists,
                        const PathRule& rule = native_path_rule());

// The same file under `new_folder` when `path` lies under `old_folder` and
// that file exists; "" otherwise. Normalised by the rule's style.
QString relocated_path(const QString& path, const QString& old_folder, const QString& new_folder,
                       const FileExists& exists, const PathRule& rule = native_path_rule());

// Every text of `value` (records, nested lists and maps; not keys) that is
// an absolute path by the rule, normalised by it, in document order.
void collect_absolute_paths(const Json& value, QStringList& out, const PathRule& rule = native_path_rule());

// Rewrites, in place, every text of `value` that relocated_path moves.
// Returns how many were rewritten.
int relocate_paths(Json& value, const QString& old_folder, const QString& new_folder, const FileExists& exists,
                   const PathRule& rule = native_path_rule());

// One open document: its kind, its file and its content (not owned).
struct Document {
    QString kind;
    QString path;
    Json* data = nullptr;
};

struct Outcome {
    QString old_folder;  // "" when the project was written where it is
    int changed = 0;     // paths rewritten, the screenplay's included
    bool script_changed = false;
    QStringList changed_kinds;  // the documents that were changed, in the order given
};

// Applies the rule to a project being opened from `project_file`: its
// screenplay entry (project["files"]["script"], when absolute) and the
// documents whose file lies under the project file's folder.
Outcome relocate_project(Json& project, const QString& project_file, const std::vector<Document>& documents,
                         const FileExists& exists = is_file_path_valid, const PathRule& rule = native_path_rule());

}  // namespace cq::project_relocation
