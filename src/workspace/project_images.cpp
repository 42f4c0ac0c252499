/*
 * Turns the open characters, props and scenes into the grouped rows of an image picker, and maps a
 * requesting context to the picker's settings. project_image_groups chooses the kinds that fit the
 * filter and hands their lists to add_resources or add_scenes, which build one group per record
 * and send its image fields through add_image. Each image carries a JSON source filled in two
 * steps: the builder writes type, name and indexes, then add_image adds field and path. The scene
 * and set-up indexes are array positions, so a source stays valid only while those arrays keep
 * their order.
 */
#include "workspace/project_images.h"

#include "data/reference_tracker.h"
#include "workspace/resource_indexes.h"
#include "workspace/scene_ops.h"

namespace cq {
namespace {

struct ImageField {
    const char* key;
    const char* label;
};

Json found_source(const char* type, const QString& name)
{
    Json source = Json::object();
    source["found"] = true;
    source["type"] = type;
    source["name"] = ss(name);
    return source;
}

// Adds the image of `field` when it holds a path.
void add_image(std::vector<ProjectImage>& images, const Json& record, const QString& label, const char* field,
               Json source, PathStyle style)
{
    // The emptiness test and the stored path both use the normalised text, so a source may spell
    // its path differently from the record.
    const QString path = _normalize_path(json_str(record, field), style);
    if (path.isEmpty())
        return;
    source["field"] = field;
    source["path"] = ss(path);
    images.push_back(ProjectImage{label, std::move(source)});
}

// A group is pushed for each visited record even when none of its fields holds a path, so such a
// resource appears as a heading without images. The order of `fields` is the order of the rows.
void add_resources(std::vector<ProjectImageGroup>& groups, const Json* records, const char* type,
                   const QString& heading, QString (*name_of)(const Json&), std::initializer_list<ImageField> fields,
                   PathStyle style)
{
    for_each_named_record(records, name_of, [&](int position, const Json& record, const QString& name) {
        ProjectImageGroup group;
        group.heading = heading + name;
        for (const ImageField& f : fields) {
            // Each field needs a source of its own, because add_image takes it over by move and a
            // shared one would be empty for the second field.
            Json source = found_source(type, name);
            source["index"] = position;
            add_image(group.images, record, QString::fromUtf8(f.label), f.key, std::move(source), style);
        }
        groups.push_back(std::move(group));
    });
}

void add_scenes(std::vector<ProjectImageGroup>& groups, const Json* scenes, PathStyle style)
{
    if (!scenes || !scenes->is_array())
        return;
    for (size_t s = 0; s < scenes->size(); ++s) {
        const Json& scene = (*scenes)[s];
        // The numbered name stands in only when the key is absent. It counts from 1 while the
        // index counts from 0: the third scene has s = 2, is called "场景3" and gets index 2.
        const QString name =
            json_find(scene, "scene_name") ? scene_record_name(scene) : QStringLiteral("场景%1").arg(s + 1);
        ProjectImageGroup group;
        group.heading = QStringLiteral("场景: ") + name;
        Json source = found_source("scene", name);
        source["index"] = static_cast<int>(s);
        add_image(group.images, scene, QStringLiteral("全景图"), "whole_view_img_file_path", std::move(source), style);
        const Json& setups = json_array(scene, "camera_setups");
        // Taken from the set-ups, not from their images: a scene with two set-ups and no pictures
        // still has the flag set while camera_images stays empty.
        group.has_camera_group = !setups.empty();
        for (size_t c = 0; c < setups.size(); ++c) {
            QString label = camera_setup_label(setups[c]);
            if (label.isEmpty())
                label = QStringLiteral("机位%1").arg(c + 1);
            Json camera = found_source("camera", label);
            // Set-ups are counted within their scene, so a camera source needs both numbers and
            // has no plain `index`.
            camera["scene_index"] = static_cast<int>(s);
            camera["camera_index"] = static_cast<int>(c);
            add_image(group.camera_images, setups[c], label, "img_file_path", std::move(camera), style);
        }
        groups.push_back(std::move(group));
    }
}

}  // namespace

// Contexts may share a title and type and differ only in `external`, as "storyboard_prop" and
// "prop_image" do. Each type in the table must also be a type in PICKER_TYPE_CHOICES to work as a
// filter preset, which is why "camera" maps to "scene".
ImagePickerContext image_picker_context(const QString& context)
{
    static const struct {
        const char* context;
        const char* title;
        const char* type;
        ExternalImageUse external;
    } table[] = {
        {"storyboard_role", "选择人物图片", "character", ExternalImageUse::AddCharacter},
        {"character_image", "选择人物图片", "character", ExternalImageUse::HandBack},
        {"storyboard_prop", "选择物品图片", "prop", ExternalImageUse::AddProp},
        {"prop_image", "选择物品图片", "prop", ExternalImageUse::HandBack},
        {"storyboard_scene", "选择场景图片", "scene", ExternalImageUse::AddScene},
        {"scene_whole_view", "选择场景图片", "scene", ExternalImageUse::HandBack},
        {"camera", "选择机位图片", "scene", ExternalImageUse::HandBack},
        {"first_frame", "选择首帧图片", "all", ExternalImageUse::HandBack},
        {"reference", "选择参考图", "all", ExternalImageUse::HandBack},
    };
    for (const auto& row : table) {
        if (context == QLatin1String(row.context))
            return {QString::fromUtf8(row.title), QString::fromLatin1(row.type), row.external};
    }
    return {QStringLiteral("选择图片"), QStringLiteral("all"), ExternalImageUse::HandBack};
}

const std::vector<PickerTypeChoice>& PICKER_TYPE_CHOICES()
{
    static const std::vector<PickerTypeChoice> choices = {
        {QStringLiteral("全部"), QStringLiteral("all")},
        {QStringLiteral("人物"), QStringLiteral("character")},
        {QStringLiteral("物品"), QStringLiteral("prop")},
        {QStringLiteral("场景"), QStringLiteral("scene")},
    };
    return choices;
}

// A type that matches none of the tests gives an empty list, not all groups. "camera" brings in
// the scenes' whole-view images too, not just those of the set-ups.
std::vector<ProjectImageGroup> project_image_groups(const Json* characters, const Json* props, const Json* scenes,
                                                    const QString& resource_type, PathStyle style)
{
    const bool all = resource_type == QLatin1String("all");
    std::vector<ProjectImageGroup> groups;
    if (all || resource_type == QLatin1String("character")) {
        add_resources(groups, characters, "character", QStringLiteral("人物: "), &character_record_name,
                      {{"costume_image_file_path", "定妆图"}, {"img_file_path", "多视角参考图"}}, style);
    }
    if (all || resource_type == QLatin1String("prop")) {
        add_resources(groups, props, "prop", QStringLiteral("物品: "), &prop_record_name,
                      {{"img_file_path", "参考图"}, {"three_view_img_file_path", "三视图"}}, style);
    }
    if (all || resource_type == QLatin1String("scene") || resource_type == QLatin1String("camera"))
        add_scenes(groups, scenes, style);
    return groups;
}

std::vector<ProjectImageGroup> project_image_groups(const Json* characters, const Json* props, const Json* scenes,
                                                    const QString& resource_type)
{
    return project_image_groups(characters, props, scenes, resource_type, native_path_style());
}

// `style` should be the one the groups were built with, since the file name is cut from a path
// normalised by it.
QString project_image_row_text(const ProjectImage& image, PathStyle style)
{
    return image.label + QStringLiteral(": ") + path_file_name(json_str(image.source, "path"), style);
}

QString project_image_row_text(const ProjectImage& image)
{
    return project_image_row_text(image, native_path_style());
}

}  // namespace cq
