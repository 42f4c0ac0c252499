// Completing the scene, character and prop files from an LLM's resource
// reply, adding only: nothing is removed, no existing value is changed and
// no picture is made.
//  - `build_ref_map`: which shots use a scene or a character and in which
//    screenplay sections a prop occurs, read from the table; it fills what a
//    reply leaves out (a set-up's `applicable_to`, a prop's appearances);
//  - `merge_resources`: appends the reply's new characters, props, scenes
//    and the new camera set-ups of known scenes. The three files are locked
//    together for the whole merge (`FileLocks`) and each is written back in
//    the container form it was read in, through an atomic replace. A file
//    that exists but cannot be read, or holds neither an object nor a list
//    (or an object whose list key holds something else), is left untouched
//    and reported; the other files are still completed.
#pragma once

#include "data/json_values.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

namespace cq::resource_completion {

// Name -> the distinct shot ids (scenes, characters) or section numbers
// (props) of the rows naming it, in row order.
struct RefMap {
    QHash<QString, QStringList> scenes;
    QHash<QString, QStringList> props;
    QHash<QString, QStringList> characters;
};

RefMap build_ref_map(const Json& rows);

// The entries added.
struct MergeCounts {
    int characters = 0;
    int scenes = 0;
    int camera_setups = 0;
    int props = 0;
};

// Merges `patch` (the additions: `characters`, `scenes`, `props`, each
// optional) into the files, in the order characters, props, scenes. A
// missing file starts from its empty skeleton; an empty path is skipped.
// Returns the counts and the messages, the last one the summary line.
// Errors while writing propagate (files written before stay written).
std::pair<MergeCounts, QStringList> merge_resources(const QString& scene_path, const QString& character_path,
                                                    const QString& prop_path, const Json& patch, const RefMap& ref_map);

// The records a new character, prop, camera set-up or scene starts as: the
// reply's texts under the file's keys, in the file's key order, picture
// fields empty. The lists (a prop's appearances, a set-up's shots, a
// scene's set-ups) come ready from the caller, which decides what a reply
// that leaves them out gets.
Json new_character_record(const Json& item, const QString& name);
Json new_prop_record(const Json& item, const QString& name, Json appearances);
Json new_camera_setup_record(const Json& item, const std::string& shot_id, Json applicable_to);
Json new_scene_record(const Json& item, const QString& name, Json camera_setups);

// Writes a resource file: folders created, indent 2, atomic replace.
void _save_json(const QString& path, const Json& data);

}  // namespace cq::resource_completion
