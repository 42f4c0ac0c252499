// What the project image picker offers, free of widgets:
//  - image_picker_context: the title, the preset of the type filter and
//    whether a picked outside image joins a resource document first, per
//    requesting context ("storyboard_role", "camera", …);
//  - project_image_groups: every image of the open characters, props, scenes
//    and camera set-ups, grouped under its resource, each with the
//    `ReferenceSource` that answers a pick of it.
#pragma once

#include "data/json_values.h"
#include "data/path_utils.h"

#include <QString>

#include <vector>

namespace cq {

// What a picked image that no resource owns becomes.
enum class ExternalImageUse {
    HandBack,      // returned as it is ({found: false, path, name})
    AddCharacter,  // added to the character document first
    AddProp,       // added to the prop document first
    AddScene,      // added to the scene document first
};

struct ImagePickerContext {
    QString title;          // "选择人物图片" …
    QString resource_type;  // the filter preset: "all", "character", "prop" or "scene"
    ExternalImageUse external = ExternalImageUse::HandBack;
};

// Any context not in the table gets "选择图片", "all" and HandBack.
ImagePickerContext image_picker_context(const QString& context);

// "全部", "人物", "物品", "场景" with their types, in the filter's order.
struct PickerTypeChoice {
    QString label;
    QString type;
};
const std::vector<PickerTypeChoice>& PICKER_TYPE_CHOICES();

struct ProjectImage {
    QString label;  // "定妆图", "全景图", a set-up's label …
    Json source;    // {found: true, type, name, index or scene_index/camera_index, field, path}
};

struct ProjectImageGroup {
    QString heading;                   // "人物: {name}", "物品: {name}", "场景: {name}"
    std::vector<ProjectImage> images;  // directly under the heading
    bool has_camera_group = false;     // a scene with set-ups: the "机位图" group
    std::vector<ProjectImage> camera_images;
};

// The groups for a type ("all", "character", "prop", "scene"; "camera" counts
// as "scene"): characters, then props, then scenes, each in list order. A
// null list contributes nothing. Paths are normalised with `style`; an image
// is listed when its field holds a path, whether or not the file exists.
std::vector<ProjectImageGroup> project_image_groups(const Json* characters, const Json* props, const Json* scenes,
                                                    const QString& resource_type, PathStyle style);
std::vector<ProjectImageGroup> project_image_groups(const Json* characters, const Json* props, const Json* scenes,
                                                    const QString& resource_type);

// The text of an image row: "{label}: {file name}".
QString project_image_row_text(const ProjectImage& image, PathStyle style);
QString project_image_row_text(const ProjectImage& image);

}  // namespace cq
