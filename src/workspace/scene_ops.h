// The structural rules of the scene document, free of widgets: adding a
// scene or a camera set-up from its template, removing one, and the label a
// set-up shows. Scenes and set-ups are addressed by position and never
// renumbered: a set-up's id is given once, from the number of set-ups its
// scene holds when it is created.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq {

// "{shot_id}_{camera_position}_{camera_direction}" with every trailing "_"
// removed; absent fields count as empty.
QString camera_setup_label(const Json& setup);

// Appends a new scene ("场景{n}", n = its position + 1), creating `scenes`
// when absent. Returns its position, or -1 when the document is not an
// object or holds a `scenes` that is not a list.
int append_scene(Json& scene_document);

// Appends a new set-up to the scene ("S{scene_index + 1}-{letter}", the
// letter from the number of set-ups the scene holds now, or the next letter
// whose id no set-up of the scene has: a job under way for a set-up is
// known by that id, so a new set-up never takes it), creating
// `camera_setups` when absent. Returns its position, or -1 when the scene is
// not an object or its `camera_setups` is not a list.
int append_camera_setup(Json& scene, int scene_index);

}  // namespace cq
