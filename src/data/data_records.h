// The records the four data files hold, as plain JSON objects: every key the
// workbench knows with its type and default, the templates of new records in
// their key order, the names of the five special scene views, the colour
// marks, the load-time renames of older storyboards, and the few small rules
// every reader shares (shown names, set-up ids, plain-string reference
// images, the fallback video duration).
#pragma once

#include "data/json_values.h"

#include <QString>

#include <vector>

namespace cq {

// --- key tables ----------------------------------------------------------------

enum class FieldType { Text, Path, Number, List, Any };

// One key of a record. A reader takes the default when the key is missing,
// null or empty: "" for text and paths, [] for lists. `has_default` is false
// for keys that stay absent until something writes them (colour marks, saved
// custom prompts …).
struct RecordField {
    const char* key;
    FieldType type;
    bool has_default;
};

// In the order the records list them.
const std::vector<RecordField>& SHOT_FIELDS();
const std::vector<RecordField>& SCENE_FIELDS();  // the five special views expanded in view order
const std::vector<RecordField>& CAMERA_SETUP_FIELDS();
const std::vector<RecordField>& CHARACTER_FIELDS();
const std::vector<RecordField>& PROP_FIELDS();

// The field of `key` in a table, or nullptr.
const RecordField* find_field(const std::vector<RecordField>& table, const QString& key);
// "" for text and paths, [] for lists, null for numbers, `Any` and keys without a default.
Json field_default(const RecordField& field);

// --- special scene views -----------------------------------------------------------

struct SceneView {
    const char* key;  // "se_45_overlook" …
    QString title;    // "东南角45°俯视立体图" …
};
const std::vector<SceneView>& SCENE_SPECIAL_VIEWS();
const SceneView* find_scene_view(const QString& key);

// Keys of one special view of a scene ("multi_view_{view}_…").
QString multi_view_img_key(const QString& view);            // …_img_file_path
QString multi_view_prompt_custom_key(const QString& view);  // …_final_prompt_custom
QString multi_view_custom_refs_key(const QString& view);    // …_custom_refs

// --- colour marks ---------------------------------------------------------------------

// "red", "yellow", "green", "blue", "gray".
const QStringList& COLOR_TAGS();
// The record's mark when it is one of COLOR_TAGS, else "".
QString color_tag(const Json& record);
// Sets a known mark; an empty tag clears it by deleting the key. False (and
// nothing changed) for an unknown tag or a record that is not an object.
bool set_color_tag(Json& record, const QString& tag);

// --- new records ----------------------------------------------------------------------

Json new_shot();
// `scene_index` is the new scene's list position from 0; its name counts from 1 ("场景3").
Json new_scene(int scene_index);
// Both positions from 0: the id of the third set-up of the second scene is "S2-C".
Json new_camera_setup(int scene_index, int setup_index);
Json new_character();
Json new_prop();
Json new_dialogue_line();

// "S{scene_index + 1}-{letter}", letters A … Z, then AA, AB … like spreadsheet columns.
QString camera_setup_id(int scene_index, int setup_index);

// What a panel adds when it shows a record: the lists it edits, if absent.
void add_shot_panel_lists(Json& shot);           // other_reference_images, ve_speech_list
void add_scene_panel_lists(Json& scene);         // images, other_reference_images
void add_camera_setup_panel_lists(Json& setup);  // images, other_reference_images

// --- shown names -------------------------------------------------------------------------

// The shot id, or "分镜{index + 1}" when it has none.
QString shot_label(const Json& shot, int index);
// The scene name, or "场景{index + 1}".
QString scene_label(const Json& scene, int index);
// The character's `name`, else "未命名"; the prop's `prop_name`, else "未命名".
QString character_label(const Json& character);
QString prop_label(const Json& prop);

// --- reference images ----------------------------------------------------------------------

// An item of `other_reference_images` or `images` is {img_name, filepath} or,
// in the older form, the path alone. A plain path shows its file name without
// the extension as its name.
QString reference_image_path(const Json& item);
QString reference_image_name(const Json& item);
// The object form of an item, for editing; a plain path gets its default name.
Json reference_image_object(const Json& item);
Json new_reference_image(const QString& path);

// --- shot rules -----------------------------------------------------------------------------

// Seconds of a video submitted without a chosen duration: 6 when `duration` is
// absent (or null) or a number up to 6, else 10.
int shot_fallback_duration(const Json& shot);

// A set-up's `applicable_to` from its one-line text: split at ASCII commas,
// items trimmed, empty items dropped.
Json parse_applicable_to(const QString& text);

// Rewrites the shots of a storyboard document in place the way older files
// are read: role_list → img_role_list, prop_list → img_prop_list,
// role_list_video → video_role_list, prop_list_video → video_prop_list (each
// only when the new key is absent), Storyboard → storyboard, then `name` →
// `role_name` / `prop_name` in the items of the four lists. Does nothing
// unless the document is an object whose `shots` is an array.
void normalize_storyboard_aliases(Json& document);
// The same for one shot (objects only).
void normalize_shot_aliases(Json& shot);

}  // namespace cq
