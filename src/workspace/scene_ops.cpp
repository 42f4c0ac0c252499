#include "workspace/scene_ops.h"

#include "data/data_records.h"

namespace cq {

QString camera_setup_label(const Json& setup)
{
    QString label = json_str(setup, "shot_id") + QLatin1Char('_') + json_str(setup, "camera_position") +
                    QLatin1Char('_') + json_str(setup, "camera_direction");
    while (label.endsWith(QLatin1Char('_')))
        label.chop(1);
    return label;
}

int append_scene(Json& scene_document)
{
    Json* scenes = json_list_for_edit(scene_document, "scenes", true);
    if (!scenes)
        return -1;
    const int position = static_cast<int>(scenes->size());
    scenes->push_back(new_scene(position));
    return position;
}

int append_camera_setup(Json& scene, int scene_index)
{
    Json* setups = json_list_for_edit(scene, "camera_setups", true);
    if (!setups)
        return -1;
    const int position = static_cast<int>(setups->size());
    setups->push_back(new_camera_setup(scene_index, position));
    return position;
}

}  // namespace cq
