// Writing the pictures the resource files have gained into the reference
// cells of a storyboard table ("名称:路径"), so that the storyboard JSON
// converted from the table carries them; and keeping out of those cells any
// path that does not come from the resource files.
//  - names are compared by `_norm_res_name` (no blanks, no parentheses of
//    either width); paths after normalisation, separators and letter case
//    ignored;
//  - `reassociate_storyboard_files` rewrites the storyboard spreadsheet and
//    JSON (under the next free name when a target is held by another
//    program) and never touches the resource files;
//  - `keep_known_reference_paths`: an LLM writes what it likes after a name;
//    a path is kept only when the resource files hold that picture and it
//    exists, since whatever a reference names is later uploaded with the
//    generation jobs.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/storyboard_table.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq::reference_relinking {

using LogFunc = std::function<void(const QString& line)>;

// The name key: the name without whitespace and without "（", "）", "(", ")".
QString _norm_res_name(const QString& name);

// The comparison key of a path: normalised, one kind of separator, case folded.
QString path_key(const QString& path);

struct CameraImage {
    QString shot_id;
    QStringList applicable_to;
    QString path;
};

struct SceneImages {
    QString whole;                     // the whole view, or ""
    std::vector<CameraImage> cameras;  // the set-ups that have a picture
};

// By `_norm_res_name`; of two resources with one key the first counts.
struct ResourceImageMaps {
    QHash<QString, QString> characters;  // img_file_path, else costume_image_file_path
    QHash<QString, QString> props;       // img_file_path, else three_view_img_file_path
    QHash<QString, SceneImages> scenes;  // every named scene, with or without pictures
};

// The maps of the three files (either container form); an empty path or an
// unreadable file adds nothing.
ResourceImageMaps build_resource_image_maps(const QString& scene_path, const QString& character_path,
                                            const QString& prop_path);

// The picture for one shot: the first set-up serving it (by `applicable_to`
// or its own id), else the first set-up with a picture, else the whole view.
QString pick_scene_image(const SceneImages& scene, const QString& storyboard_id);

using storyboard_table::_split_ref_parts;
using storyboard_table::RefPart;

struct RelinkStats {
    int linked = 0;    // parts that found a picture
    int no_image = 0;  // parts whose resource has none or is unknown
    int rows_changed = 0;
    int cells_changed = 0;
};

// Rewrites the reference cells of the rows in place.
RelinkStats reassociate_refs_in_rows(Json& rows, const ResourceImageMaps& maps);

struct RelinkOutcome {
    RelinkStats stats;
    QString excel_path;  // the spreadsheet written, "" when nothing changed
    QString json_path;   // the storyboard JSON written, "" when nothing changed
};

// Relinks the storyboard (a spreadsheet or a storyboard JSON) and writes the
// spreadsheet and the JSON when a cell changed. Throws with a Chinese text;
// a failure after the spreadsheet was written leaves it written. `written`,
// when given, gets each file as soon as it is written, failure or not.
RelinkOutcome reassociate_storyboard_files(const QString& storyboard_path, const QString& json_path,
                                           const QString& scene_path, const QString& character_path,
                                           const QString& prop_path, const LogFunc& log = {},
                                           QStringList* written = nullptr);

// Every picture path the three files hold (any image field of characters,
// props, scenes and set-ups), as `path_key`s.
QSet<QString> resource_image_paths(const QString& scene_path, const QString& character_path, const QString& prop_path);

// Drops from the rows' reference cells every path that is not in `known` or
// names no existing picture, keeping the name; a cell without such a path
// keeps its exact text. Returns the number of paths dropped.
int keep_known_reference_paths(Json& rows, const QSet<QString>& known);

}  // namespace cq::reference_relinking
