// The generation prompts of shots, scenes, camera set-ups, characters and
// props, and the reference pictures each job sends with its prompt.
//  - one numbering rule for every job: only references whose file exists are
//    numbered "@image1", "@image2" … and sent, in the job's fixed order; a
//    group heading appears only above a present reference; in an editable
//    reference list a row repeating an earlier row's path is sent once;
//  - build_* give the prompt text; *_reference_files give the files in the
//    order the prompt numbers them, from the same walk over the record;
//  - a section of the prompt template file, when it exists, replaces the
//    built-in text (an existing section that renders nothing gives "").
// Builders only read their inputs (build_video_prompt also stores its text in
// the shot it is given) and run on any thread; settings come in as a map.
#pragma once

#include "data/json_values.h"
#include "data/path_utils.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cq {

// --- shots -----------------------------------------------------------------
// The first-frame prompt. The shot is not changed.
QString build_final_img_prompt(const Json& shot, const Json& settings);
// Scene picture, roles, props, the previous shot's tail frame, other references.
QStringList final_img_reference_files(const Json& shot);

// The video prompt; also stored in the shot's `video_prompt_text_ch`.
QString build_video_prompt(Json& shot, const Json& settings);
// First frame, roles, props, other references.
QStringList video_reference_files(const Json& shot);

// Appends "@image{n}:是 {name}；" for each present entry of the record's
// other_reference_images, numbering from `next_index`; returns the next free
// number. A null record appends nothing.
int _append_other_reference_images(const Json& item, QStringList& parts, int next_index = 1);
// The present other references of a record, in order.
QStringList other_reference_files(const Json& item);

// --- editable reference lists (RefImageEntry rows or bare paths) -------------
// The @image number of each row: 1, 2 … for rows that are sent, 0 for a row
// with no existing file or with the path of an earlier sent row (letter case
// counts where the file system's names keep it apart).
std::vector<int> reference_entry_numbers(const Json& ref_images, const PathRule& rule = native_path_rule());
// The rows that are sent, in order, as {name, path}: trimmed path, trimmed
// name or the file's base name. A null list gives an empty one.
Json _normalize_multi_view_refs(const Json& ref_images);
// The paths of _normalize_multi_view_refs.
QStringList reference_entry_files(const Json& ref_images);

// --- scenes and camera set-ups -----------------------------------------------
QString build_scene_whole_view_prompt(const Json& scene, const Json& settings);
// The scene's images, then its other references.
QStringList scene_whole_view_reference_files(const Json& scene);

// The default reference rows of a special view: "场景全景图", and for
// top_down, edge_quad and center_quad the two 45° overlook views.
Json get_scene_multi_view_default_refs(const Json& scene, const QString& view_type);
// One prompt for one of the five views (SCENE_SPECIAL_VIEWS), none for any
// other view type.
// `ref_images` null: the view's default rows.
QStringList build_scene_multi_view_prompts(const Json& scene, const QString& view_type, const Json& settings,
                                           const Json& ref_images = Json());

QString build_camera_image_prompt(const Json& scene, const Json& camera, const Json& settings);
// The scene's whole view, the set-up's images, its other references.
QStringList camera_image_reference_files(const Json& scene, const Json& camera);

// --- characters and props (no common or negative prompt) ----------------------
QString build_character_costume_prompt(const Json& item);
// `item` may be null.
QString build_character_multi_angle_prompt(const Json& item = Json());
QString build_prop_image_prompt(const Json& item);
QString build_prop_three_view_prompt(const Json& item);
// A costume sheet and a prop picture send other_reference_files(item). The
// multi-angle and three-view sheets send the costume or prop picture first.
QStringList character_multi_angle_reference_files(const Json& item);
QStringList prop_three_view_reference_files(const Json& item);

}  // namespace cq
