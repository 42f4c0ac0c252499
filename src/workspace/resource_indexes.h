// Lookup tables over the open character, prop and scene documents, so that
// a shot's reference (a name and an image path, either possibly missing or
// stale) is resolved at once to the resource it means.
//  - ResourceIndexes / build_resource_indexes: name -> position and image
//    path -> name per kind; paths compared after normalisation, with letter
//    case folded where the platform's file names ignore it (PathRule);
//  - resolve_role_source, resolve_prop_source, resolve_scene_source: the
//    `ReferenceSource` answer (a JSON map), by name first, then by path;
//  - character_record_name, prop_record_name, scene_record_name: how a
//    resource record is named, shared by every reader.
#pragma once

#include "data/json_values.h"
#include "data/path_utils.h"

#include <QHash>
#include <QString>

#include <functional>

namespace cq {

// The key of an image path in the path indexes: normalised, lower-cased when
// the rule ignores case; "" for an empty or blank path.
QString resource_path_key(const QString& path, const PathRule& rule);

// The cleaned name of a character record: `name`, or `role_name` only when
// the record has no `name` key. Empty for a nameless record.
QString character_record_name(const Json& record);
// The cleaned name of a prop record: `prop_name`, or `name` only when the
// record has no `prop_name` key.
QString prop_record_name(const Json& record);
// The cleaned `scene_name` of a scene record.
QString scene_record_name(const Json& record);

// Calls `visit(position, record, name)` for each record of a list whose name
// (by `name_of`) is not empty, in list order. Nothing for a null or non-list.
void for_each_named_record(const Json* records, QString (*name_of)(const Json&),
                           const std::function<void(int, const Json&, const QString&)>& visit);

struct ResourceIndexes {
    PathRule rule = native_path_rule();
    QHash<QString, int> character_name_to_index;
    QHash<QString, QString> character_path_to_name;
    QHash<QString, int> prop_name_to_index;
    QHash<QString, QString> prop_path_to_name;
    QHash<QString, int> scene_name_to_index;
    QHash<QString, QString> scene_path_to_name;

    // Empties the six tables; the rule stays.
    void clear();
};

// Empties the tables and fills them from the record lists (`characters`,
// `props`, `scenes`); a null list leaves its kind empty. Nameless records and
// empty paths are skipped; a later record replaces an earlier one with the
// same key.
void build_resource_indexes(ResourceIndexes& indexes, const Json* characters, const Json* props, const Json* scenes);

// `ReferenceSource` answers: found {found, type, name, index}; not found
// {found, type, name, path} where name is the reference's cleaned name, else
// the image's file name without extension, else "未知", and path the
// normalised image path or "".
// role_data: {role_name or name, img_path}.
Json resolve_role_source(const ResourceIndexes& indexes, const Json& role_data);
// prop_data: {prop_name or name, img_path}.
Json resolve_prop_source(const ResourceIndexes& indexes, const Json& prop_data);
Json resolve_scene_source(const ResourceIndexes& indexes, const QString& scene_name,
                          const QString& scene_image_path = QString());

}  // namespace cq
