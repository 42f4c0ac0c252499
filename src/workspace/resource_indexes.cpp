/*
 * Turns the record lists into hash tables and answers references from them. Building walks each
 * list once, entering a record's name with its position and its image paths with that name;
 * resolving tries the name, then goes from path to name to position. Names and paths must pass
 * through the same cleaning and key functions on both sides, or equal entries would not meet. The
 * positions are those of the lists at build time, so the tables have to be rebuilt after records
 * are inserted, removed, moved or renamed.
 */
#include "workspace/resource_indexes.h"

#include "data/reference_tracker.h"

namespace cq {
namespace {

// The cleaned text under `key`, or under `fallback` when `key` is absent.
QString record_name(const Json& record, const char* key, const char* fallback)
{
    if (!record.is_object())
        return QString();
    const Json* v = json_find(record, key);
    // The fallback depends on the key being absent, not on its text: a record with a blank `name`
    // and a filled `role_name` does not take the latter.
    if (!v && fallback)
        v = json_find(record, fallback);
    // An object or array can't serve as a name, so such a record counts as nameless; a number
    // still goes through value_str.
    if (!v || v->is_structured())
        return QString();
    return _clean_name(value_str(*v));
}

void index_paths(QHash<QString, QString>& table, const PathRule& rule, const Json& record,
                 std::initializer_list<const char*> keys, const QString& name)
{
    for (const char* key : keys) {
        const QString path_key = resource_path_key(json_str(record, key), rule);
        // Without this check, records lacking an image would share the key "" and the last of them
        // would own it.
        if (!path_key.isEmpty())
            table.insert(path_key, name);
    }
}

// Holds references into a ResourceIndexes, so it must not outlive it; the resolvers build one just
// for the call.
struct KindTables {
    const char* type;
    const QHash<QString, int>& names;
    const QHash<QString, QString>& paths;
};

// The shared steps of the three resolvers.
Json resolve(const KindTables& kind, const PathRule& rule, const QString& name, const QString& raw_path)
{
    // Normalised but not case-folded: this form goes into the not-found answer with its letter
    // case kept, while the lookup below folds its own key.
    const QString path = _normalize_path(raw_path, rule.style);
    Json answer = Json::object();
    answer["found"] = true;
    answer["type"] = kind.type;
    const auto by_name = kind.names.constFind(name);
    // A name that is found settles the answer even when the path belongs to another resource; the
    // path is not consulted to check it.
    if (!name.isEmpty() && by_name != kind.names.constEnd()) {
        answer["name"] = ss(name);
        answer["index"] = *by_name;
        return answer;
    }
    if (!path.isEmpty()) {
        const auto by_path = kind.paths.constFind(resource_path_key(path, rule));
        if (by_path != kind.paths.constEnd()) {
            answer["name"] = ss(*by_path);
            // The position comes through the name, so duplicates meet at the last one: with two
            // records named 灯笼 at 0 and 3, a path held only by record 0 still answers index 3. The
            // -1 covers a path whose name is not in the name table.
            answer["index"] = kind.names.value(*by_path, -1);
            return answer;
        }
    }
    answer["found"] = false;
    QString shown = name;
    if (shown.isEmpty() && !path.isEmpty())
        shown = file_stem(path, rule.style);
    answer["name"] = ss(shown.isEmpty() ? QStringLiteral("未知") : shown);
    answer["path"] = ss(path);
    return answer;
}

}  // namespace

QString resource_path_key(const QString& path, const PathRule& rule)
{
    const QString normal = _normalize_path(path, rule.style);
    // Folding happens here for both filling and lookup, so the rule must not change between a
    // build and the resolves that use it.
    return rule.name_case == FileNameCase::Insensitive ? normal.toLower() : normal;
}

QString character_record_name(const Json& record)
{
    return record_name(record, "name", "role_name");
}

QString prop_record_name(const Json& record)
{
    return record_name(record, "prop_name", "name");
}

QString scene_record_name(const Json& record)
{
    return record_name(record, "scene_name", nullptr);
}

void for_each_named_record(const Json* records, QString (*name_of)(const Json&),
                           const std::function<void(int, const Json&, const QString&)>& visit)
{
    if (!records || !records->is_array())
        return;
    for (size_t i = 0; i < records->size(); ++i) {
        const Json& record = (*records)[i];
        // The position passed on counts skipped records too: in a list whose second of three
        // records is nameless, the visits get 0 and 2, which still index the original list.
        const QString name = name_of(record);
        if (!name.isEmpty())
            visit(static_cast<int>(i), record, name);
    }
}

void ResourceIndexes::clear()
{
    character_name_to_index.clear();
    character_path_to_name.clear();
    prop_name_to_index.clear();
    prop_path_to_name.clear();
    scene_name_to_index.clear();
    scene_path_to_name.clear();
}

void build_resource_indexes(ResourceIndexes& indexes, const Json* characters, const Json* props, const Json* scenes)
{
    // Entries are only ever added below, so without clearing first, names and paths of removed
    // records would go on resolving.
    indexes.clear();
    const PathRule& rule = indexes.rule;
    // Visits the named records in list order; a later record replaces an
    // earlier one with the same key.
    const auto index_records = [&rule](const Json* records, QString (*name_of)(const Json&), QHash<QString, int>& names,
                                       QHash<QString, QString>& paths, std::initializer_list<const char*> image_keys,
                                       bool with_setups) {
        for_each_named_record(records, name_of, [&](int position, const Json& record, const QString& name) {
            names.insert(name, position);
            index_paths(paths, rule, record, image_keys, name);
            if (with_setups) {
                // A set-up's images are entered under the scene's name, so a reference holding a
                // set-up's picture resolves to the scene as a whole, not to the set-up.
                for (const Json& setup : json_array(record, "camera_setups"))
                    index_paths(paths, rule, setup, {"camera_image_path", "img_file_path"}, name);
            }
        });
    };
    index_records(characters, &character_record_name, indexes.character_name_to_index, indexes.character_path_to_name,
                  {"img_file_path", "costume_image_file_path"}, false);
    index_records(props, &prop_record_name, indexes.prop_name_to_index, indexes.prop_path_to_name, {"img_file_path"},
                  false);
    index_records(scenes, &scene_record_name, indexes.scene_name_to_index, indexes.scene_path_to_name,
                  {"whole_view_img_file_path", "scene_image_path"}, true);
}

Json resolve_role_source(const ResourceIndexes& indexes, const Json& role_data)
{
    return resolve({"character", indexes.character_name_to_index, indexes.character_path_to_name}, indexes.rule,
                   reference_item_name(role_data, "role_name"), json_str(role_data, "img_path"));
}

Json resolve_prop_source(const ResourceIndexes& indexes, const Json& prop_data)
{
    return resolve({"prop", indexes.prop_name_to_index, indexes.prop_path_to_name}, indexes.rule,
                   reference_item_name(prop_data, "prop_name"), json_str(prop_data, "img_path"));
}

Json resolve_scene_source(const ResourceIndexes& indexes, const QString& scene_name, const QString& scene_image_path)
{
    // The name is cleaned as scene_record_name cleans it when the table is filled; a raw name
    // could miss its entry.
    return resolve({"scene", indexes.scene_name_to_index, indexes.scene_path_to_name}, indexes.rule,
                   _clean_name(scene_name), scene_image_path);
}

}  // namespace cq
