// Turning references to pictures that no resource owns into project
// resources, free of widgets:
//  - the records an external character, prop or scene becomes, and the name
//    it gets (the reference's cleaned name, else the file's name);
//  - reassociate_references: one walk over the storyboard that writes each
//    resource's images into the shots that use it, completes names that
//    only an image identified, gives image-less resources the image a shot
//    used, and creates resources for references that match nothing; it
//    returns the report lines and what changed.
#pragma once

#include "data/json_values.h"
#include "workspace/resource_indexes.h"

#include <QString>
#include <QStringList>

#include <set>

namespace cq {

// The records created for an external reference, keys in file order.
Json new_external_character(const QString& name, const QString& image_path);
Json new_external_prop(const QString& name, const QString& image_path);
Json new_external_scene(const QString& name, const QString& image_path);

// The name of an external resource: the cleaned name when there is one, else
// the cleaned file name (without extension) of the path, else "".
QString external_resource_name(const QString& cleaned_name, const QString& path, PathStyle style);

// `base`, or base_1, base_2 … : the first candidate whose cleaned form is
// not a key of `names`.
QString _unique_name(const QString& base, const QHash<QString, int>& names);

struct ReassociationOutcome {
    QStringList lines;            // one per change, in the order made
    std::set<int> changed_shots;  // positions of shots that were rewritten
    bool scenes_changed = false;  // a scene was changed or added
    bool characters_changed = false;
    bool props_changed = false;
    // Ids of the shots (or "#n" for a shot without one) naming a scene the
    // scene document no longer has, with no image to find it by.
    QStringList missing_scene_shots;
};

// Runs the scene, character and prop passes over `shots` (the storyboard's
// list) for the documents given (null: that kind takes no part). `indexes`
// must describe the documents; records created on the way enter it at once.
// Documents and shots are changed in place.
ReassociationOutcome reassociate_references(Json& shots, Json* scene_document, Json* character_document,
                                            Json* prop_document, ResourceIndexes& indexes);

// The report shown when something changed: the first 30 lines, and with
// more a last line "...等共 {count} 处调整".
QString reassociation_report_text(const QStringList& lines);

// "{count} 个分镜引用的场景已不存在: {ids}" (the first 30 ids, then "等"), or
// "" when every shot's scene exists.
QString missing_scene_report_text(const QStringList& shot_ids);

}  // namespace cq
