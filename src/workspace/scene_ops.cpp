/*
 * Adds entries to the scene document in place. New scenes and set-ups go to the end of their list,
 * so the positions of existing entries stay valid, and the returned position addresses the new
 * one.
 */
#include "workspace/scene_ops.h"

#include "data/data_records.h"
#include "data/reference_tracker.h"

#include <QSet>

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
    QSet<QString> taken;
    for (const Json& setup : *setups) {
        if (setup.is_object())
            taken.insert(_clean_name(json_str(setup, "shot_id")));
    }
    Json setup = new_camera_setup(scene_index, position);
    // Ids are compared in cleaned form. With two set-ups held, n starts at 2; if that id is taken,
    // the ids for 3, 4 and so on are tried, while the returned position stays 2.
    for (int n = position; taken.contains(_clean_name(json_str(setup, "shot_id")));)
        setup["shot_id"] = ss(camera_setup_id(scene_index, ++n));
    setups->push_back(std::move(setup));
    return position;
}

}  // namespace cq
