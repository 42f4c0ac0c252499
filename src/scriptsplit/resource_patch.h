// What an LLM proposes for the resource files, checked before anything is
// shown or written.
//  - `_norm_res_name`: the name key of the resource tools (organisation,
//    reanalysis, relinking): whitespace and round brackets of both widths
//    removed, nothing else changed, so 张三（少年）, 张三 (少年) and 张三少年
//    are one name. An empty key matches nothing;
//  - `REWRITE_FIELDS`: the only fields an LLM may rewrite in an existing
//    character, prop, scene or camera set-up;
//  - the lookups: the records of a resource file in either container form,
//    the resource maps by key, the names a storyboard table references;
//  - `check_resource_patch`: every proposed addition, removal and rewrite with
//    a status and the reasons that block it, plus a sweep proposing to remove
//    whatever neither the storyboard nor the screenplay uses. It only reads.
//
// The report is a JSON map {add {characters, scenes, props}, remove
// {characters, scenes, props, camera_setups}, update {characters, scenes,
// props}}; each list holds entries {item, status, issues} with `setups`
// (scenes of add and update), `reason` (removals) and `old_item` (updates
// found in the file). Statuses: add new / duplicate / invalid / existing
// (a known scene that may only gain set-ups); remove removable /
// referenced / not_found; update updatable / no_change / invalid /
// not_found.
#pragma once

#include "data/json_values.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace cq::resource_patch {

// The name key of a value: its text form with whitespace and "（", "）", "(",
// ")" removed; null gives "".
QString _norm_res_name(const QString& name);
QString _norm_res_name(const Json& name);

// kind ("character", "prop", "scene", "setup") -> fields, in table order.
const QHash<QString, QStringList>& REWRITE_FIELDS();
// The fields of the report's kind names too ("characters" -> "character" …);
// an empty list for any other kind.
const QStringList& rewrite_fields(const QString& kind);

// The records of a resource file: a bare array, or the array under
// `list_key` of an object. A missing, unreadable or otherwise shaped file
// has none. Never throws.
Json read_resource_records(const QString& path, const char* list_key);

// The stored name of a record of the kind ("characters": name, "props":
// prop_name, "scenes": scene_name) as text.
QString record_name(const Json& record, const QString& kind);

struct ResourceMaps {
    // key -> record; of two records sharing a key the later wins.
    QHash<QString, Json> characters;
    QHash<QString, Json> props;
    QHash<QString, Json> scenes;
    // The keys in the order the file first names them.
    QStringList character_keys;
    QStringList prop_keys;
    QStringList scene_keys;
    // scene key -> (stored set-up id as text -> set-up); empty ids left out.
    QHash<QString, QHash<QString, Json>> scene_setups;
};

ResourceMaps _load_resource_maps(const QString& scene_path, const QString& character_path, const QString& prop_path);

// The names a storyboard table references, as keys, and its shot ids
// (trimmed, non-empty).
struct RefNames {
    QSet<QString> scenes;
    QSet<QString> characters;
    QSet<QString> props;
    QSet<QString> shot_ids;
};

RefNames _extract_ref_names(const Json& rows);

// True when the name's key is referenced by the table under `kind`
// ("characters", "props", "scenes") or occurs in the screenplay's key form.
bool _is_name_referenced(const QString& name, const QString& kind, const RefNames& ref_names,
                         const QString& script_text);

Json check_resource_patch(const Json& patch, const QString& scene_path, const QString& character_path,
                          const QString& prop_path, const Json& rows = Json(), const QString& script_text = QString());

// The sections of a reply as the check reads them: `add` (the whole reply
// when it has no add object), `remove` and `update` (empty objects unless
// the reply holds objects there).
Json patch_add(const Json& patch);
Json patch_remove(const Json& patch);
Json patch_update(const Json& patch);

// One field a rewrite changes: the proposed value is not blank and differs,
// trimmed, from the stored one. `setup_id` is set for a set-up's field.
struct FieldChange {
    QString setup_id;
    QString field;
    QString before;  // the stored text, as stored
    QString after;   // the proposed text, as proposed
};

// The changes of a rewrite in REWRITE_FIELDS order of the kind
// ("characters", "props", "scenes" or "setup"); for a scene, then the
// changes of every proposed set-up whose id names a stored set-up.
QList<FieldChange> rewrite_changes(const QString& kind, const Json& old_item, const Json& new_item);

}  // namespace cq::resource_patch
