/*
 * Merges outside records into in-memory records of the same kind, filling gaps and leaving held
 * values in place. auto_merge pairs records by get_item_name and passes each pair to
 * merge_item_fields, which fills empty fields, extends the list fields through _merge_list_field
 * and, for scenes, merges set-ups by id. The RESOURCE_KINDS rows supply the keys under which
 * records and names are found. extract_items and ensure_items give the record list inside a
 * caller's document by pointer or reference, so changes made through them land in that document.
 */
#include "scriptsplit/resource_merge.h"

#include "data/reference_tracker.h"

#include <QHash>
#include <QSet>

namespace cq::resource_merge {
namespace {

bool is_list_merge_field(const std::string& key)
{
    for (const char* field : LIST_MERGE_FIELDS()) {
        if (key == field)
            return true;
    }
    return false;
}

// The text of a present value; "" for an absent or null one.
QString present_text(const Json& item, const char* key)
{
    const Json* value = json_find(item, key);
    return value ? value_str(*value) : QString();
}

// What identifies an element of a list field; "" when it has nothing.
QString element_key(const Json& element)
{
    // The first non-empty of the three keys decides and the other fields are ignored. {"path":
    // "a.png", "name": "x"} and {"filepath": "a.png"} both give "a.png" and so count as one
    // element.
    if (element.is_object()) {
        for (const char* key : {"filepath", "path", "name"}) {
            const QString text = present_text(element, key);
            if (!text.isEmpty())
                return text;
        }
        // Two such maps are one element only when they are equal; the marker
        // keeps them apart from a text that reads like their JSON.
        return QStringLiteral("\x01") + qs(element.dump());
    }
    if (element.is_null())
        return QString();
    return value_text(element);
}

// The name the change texts show: scene_name, else name, else prop_name.
QString change_name(const Json& item)
{
    // Used for the wording of change texts. Matching goes through get_item_name, which follows the
    // kind's own key order and cleans the name.
    for (const char* key : {"scene_name", "name", "prop_name"}) {
        const QString text = present_text(item, key);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString setup_id(const Json& setup)
{
    return _clean_name(present_text(setup, "shot_id"));
}

// The list stored under `key`, made one first: an empty value becomes [],
// any other value the list's first element, so nothing held is lost.
Json& list_value(Json& item, const std::string& key)
{
    // Indexing creates an absent key as null, which counts as empty and so becomes []. A held text
    // "a.png" becomes ["a.png"], and a held 0 becomes [0].
    Json& value = item[key];
    if (!value.is_array())
        value = _is_empty_value(value) ? Json::array() : Json::array({value});
    return value;
}

void merge_camera_setups(Json& cur_item, const Json& ext_setups, const QString& name, QStringList& changes)
{
    Json& setups = list_value(cur_item, "camera_setups");
    // Holds positions, not pointers, because push_back below may move the set-ups in memory.
    // Positions stay right since set-ups are appended here and not removed.
    QHash<QString, size_t> by_id;
    for (size_t i = 0; i < setups.size(); ++i) {
        const QString id = setups[i].is_object() ? setup_id(setups[i]) : QString();
        if (!id.isEmpty())
            by_id.insert(id, i);  // a later set-up of the same id is the one indexed
    }
    for (const Json& ext : ext_setups) {
        if (!ext.is_object())
            continue;
        const QString id = setup_id(ext);
        // A set-up without an id cannot be matched, so it goes straight to the append branch.
        const auto found = id.isEmpty() ? by_id.constEnd() : by_id.constFind(id);
        if (found == by_id.constEnd()) {
            setups.push_back(ext);
            // Indexes the set-up just added. A second outside set-up with the same id then fills
            // the empty fields of this one instead of being appended too.
            if (!id.isEmpty())
                by_id.insert(id, setups.size() - 1);
            changes << QStringLiteral("'%1' 追加机位 %2").arg(name, id.isEmpty() ? QStringLiteral("(无编号)") : id);
            continue;
        }
        // Known to be an object, since other elements were not given an id in by_id. The reference
        // stays good because setups does not grow in this branch.
        Json& cur = setups[found.value()];
        for (const auto& [key, value] : ext.items()) {
            const Json* held = json_find(cur, key.c_str());
            // Both sides are tested: a held value is kept, and an empty outside value neither
            // creates a key nor produces a change text.
            if ((!held || _is_empty_value(*held)) && !_is_empty_value(value)) {
                cur[key] = value;
                changes << QStringLiteral("'%1' 机位 %2 补齐字段 %3").arg(name, id, qs(key));
            }
        }
    }
}

}  // namespace

const std::vector<ResourceKind>& RESOURCE_KINDS()
{
    // Built on the first call and kept until the program ends, so the row pointers that
    // resource_kind returns stay valid and may be stored.
    static const std::vector<ResourceKind> kinds = {
        {QStringLiteral("character"),
         QStringLiteral("人物"),
         "characters",
         {"name", "role_name"},
         {"img_file_path", "costume_image_file_path"}},
        {QStringLiteral("prop"),
         QStringLiteral("物品"),
         "props",
         {"prop_name", "name"},
         {"img_file_path", "three_view_img_file_path"}},
        {QStringLiteral("scene"), QStringLiteral("场景"), "scenes", {"scene_name"}, {"whole_view_img_file_path"}},
    };
    return kinds;
}

const ResourceKind* resource_kind(const QString& kind)
{
    for (const ResourceKind& row : RESOURCE_KINDS()) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

const std::vector<const char*>& LIST_MERGE_FIELDS()
{
    static const std::vector<const char*> fields = {"other_reference_images", "screenplay_appearances"};
    return fields;
}

QString get_item_name(const Json& item, const ResourceKind& cfg)
{
    if (!item.is_object())
        return QString();
    // Order matters where a kind has two keys: a character with an empty name and role_name "B" is
    // known as "B", but once name has text, role_name is not looked at.
    for (const char* key : cfg.name_keys) {
        const QString name = _clean_name(present_text(item, key));
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

bool _is_empty_value(const Json& value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return trim_unicode(qs(value.get<std::string>())).isEmpty();
    if (value.is_array() || value.is_object())
        return value.empty();
    return false;
}

// Keys are recorded as elements are appended, so duplicates inside the outside list go in once.
// From ["1"] and ["1", "2", "2", null] the result is ["1", "2"] and 1 is returned; null has no key
// and is skipped. The two lists must be different objects, as one grows while the other is walked.
int _merge_list_field(Json& cur_list, const Json& ext_list)
{
    if (!cur_list.is_array() || !ext_list.is_array())
        return 0;
    QSet<QString> keys;
    for (const Json& element : cur_list)
        keys.insert(element_key(element));
    int appended = 0;
    for (const Json& element : ext_list) {
        const QString key = element_key(element);
        if (key.isEmpty() || keys.contains(key))
            continue;
        cur_list.push_back(element);
        keys.insert(key);
        ++appended;
    }
    return appended;
}

QStringList merge_item_fields(Json& cur_item, const Json& ext_item, const QString& kind)
{
    QStringList changes;
    if (!cur_item.is_object() || !ext_item.is_object())
        return changes;
    // Read before the merge, so the texts for one record show the same name even if a name field
    // is filled in on the way.
    const QString name = change_name(cur_item);
    for (const auto& [key, value] : ext_item.items()) {
        // Set-ups are matched by id further down, and for scenes alone. Without this skip an empty
        // camera_setups would be filled here as a plain field.
        if (key == "camera_setups")
            continue;
        if (is_list_merge_field(key)) {
            // Tested before list_value runs, because that call would create or convert the current
            // field even with nothing to append.
            if (!value.is_array() || value.empty())
                continue;
            const int appended = _merge_list_field(list_value(cur_item, key), value);
            if (appended > 0)
                changes << QStringLiteral("'%1' 字段 %2 追加 %3 项").arg(name, qs(key)).arg(appended);
            continue;
        }
        const Json* held = json_find(cur_item, key.c_str());
        if ((!held || _is_empty_value(*held)) && !_is_empty_value(value)) {
            cur_item[key] = value;
            changes << QStringLiteral("'%1' 补齐字段 %2").arg(name, qs(key));
        }
    }
    if (kind == QLatin1String("scene")) {
        const Json* ext_setups = json_find(ext_item, "camera_setups");
        if (ext_setups && ext_setups->is_array() && !ext_setups->empty())
            merge_camera_setups(cur_item, *ext_setups, name, changes);
    }
    return changes;
}

// The pointer leads into data itself and holds only until the document is restructured or
// destroyed.
Json* extract_items(Json& data, const ResourceKind& cfg)
{
    if (data.is_array())
        return &data;
    if (data.is_object()) {
        const auto it = data.find(cfg.list_key);
        if (it != data.end() && it->is_array())
            return &*it;
    }
    return nullptr;
}

Json extract_items_copy(const Json& data, const ResourceKind& cfg)
{
    // extract_items wants a changeable document, so it works on a local copy, and the records are
    // copied out before that copy goes away.
    Json copy = data;
    const Json* items = extract_items(copy, cfg);
    return items ? *items : Json::array();
}

// An object keeps its other keys, but a value under list_key that is no list is replaced by []. A
// document that is neither object nor array is replaced as a whole. A bare array has already been
// returned by then.
Json& ensure_items(Json& data, const ResourceKind& cfg)
{
    if (Json* items = extract_items(data, cfg))
        return *items;
    if (!data.is_object())
        data = Json::object();
    Json& list = data[cfg.list_key];
    list = Json::array();
    return list;
}

// Current records A, B, A against outside records A, C, A: both current A take from outside 0,
// unmatched_current is [1] and unmatched_external is [1, 2]. A current document that is no list
// gives an empty result, with no positions on either side.
AutoMergeResult auto_merge(Json& current_items, const Json& external_items, const ResourceKind& cfg)
{
    AutoMergeResult result;
    if (!current_items.is_array())
        return result;
    QHash<QString, size_t> by_name;
    if (external_items.is_array()) {
        for (size_t i = 0; i < external_items.size(); ++i) {
            const QString name = get_item_name(external_items[i], cfg);
            if (!name.isEmpty() && !by_name.contains(name))
                by_name.insert(name, i);
        }
    }
    // One flag per outside record, or none when the outside value is no list; the last loop then
    // has nothing to report.
    std::vector<bool> matched(external_items.is_array() ? external_items.size() : 0, false);
    for (size_t i = 0; i < current_items.size(); ++i) {
        Json& current = current_items[i];
        const QString name = get_item_name(current, cfg);
        const auto found = name.isEmpty() ? by_name.constEnd() : by_name.constFind(name);
        if (found == by_name.constEnd()) {
            result.unmatched_current.push_back(static_cast<int>(i));
            continue;
        }
        matched[found.value()] = true;
        result.changes << merge_item_fields(current, external_items[found.value()], cfg.kind);
    }
    for (size_t i = 0; i < matched.size(); ++i) {
        if (!matched[i])
            result.unmatched_external.push_back(static_cast<int>(i));
    }
    return result;
}

}  // namespace cq::resource_merge
