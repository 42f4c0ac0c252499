/*
 * Fills the character, prop and scene files with records from an LLM reply, by appending to the
 * lists they hold. build_ref_map turns the storyboard rows into a RefMap; merge_resources then
 * locks the files and, kind by kind, loads a document, lets an add function change its record list
 * in place and saves the whole document. The add functions skip names they already know and hand
 * the rest to the new_*_record builders, with uses_or supplying the RefMap's uses where the reply
 * gives no list. The locks are held from before the first read until after the last save.
 */
#include "scriptsplit/resource_completion.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/project_manager.h"
#include "scriptsplit/storyboard_table.h"

#include <QFileInfo>
#include <QSet>

#include <optional>

namespace cq::resource_completion {
namespace {

using storyboard_table::_cell;
using storyboard_table::_split_ref_names;

// The contains check matters because one row can name the same prop in both its image and its
// video column: its section is then stored once. Uses keep the order in which they were first
// added.
void add_use(QHash<QString, QStringList>& map, const QString& name, const QString& use)
{
    QStringList& uses = map[name];  // a name is listed even when its uses are unknown
    if (!use.isEmpty() && !uses.contains(use))
        uses << use;
}

// A reply value as text; "" when absent.
std::string text(const Json& item, const char* key)
{
    const Json* value = json_find(item, key);
    return value ? ss(value_str(*value)) : std::string();
}

// Reply names are trimmed before they are compared or stored, so " A " from a reply is the known
// "A". Letter case and inner spaces still make a different name.
QString name_of(const Json& item, const char* key)
{
    return trim_unicode(qs(text(item, key)));
}

// The reply's list under `key` as texts when it is a non-empty list, else
// the uses the table shows.
Json uses_or(const Json& item, const char* key, const QStringList& from_table)
{
    const Json* value = json_find(item, key);
    // An empty list, or a value that is no list such as the bare text "3", gives way to the
    // table's uses. A non-empty list is taken whole; the two sources are not mixed.
    if (value && value->is_array() && !value->empty()) {
        Json out = Json::array();
        for (const Json& v : *value)
            out.push_back(ss(value_str(v)));
        return out;
    }
    return json_text_array(from_table);
}

const Json& reply_list(const Json& patch, const char* key)
{
    return json_array(patch, key);
}

// Ties a resource kind to its empty template, to the key its records stand under when the document
// is an object, and to the label used in messages. A document that is a bare array has no use for
// list_key.
struct Kind {
    const char* type_key;  // of the empty templates
    const char* list_key;
    QString label;
};

// The file's content ready for appending, or nothing (with a message) when
// it may not be touched.
std::optional<Json> load_resource_file(const QString& path, const Kind& kind, QStringList& messages)
{
    if (!QFileInfo::exists(path))
        return empty_template(QString::fromLatin1(kind.type_key));
    Json data;
    try {
        data = read_json_utf8(path);
    } catch (const std::exception& e) {
        // Reported rather than thrown, so that merge_resources goes on to the next kind. The three
        // texts go into one arg call, which fills the markers in a single pass; a path that
        // contains "%3" is therefore not taken for a marker.
        messages << QStringLiteral("%1资料文件无法读取，未补全: %2（%3）").arg(kind.label, path, error_text(e));
        return std::nullopt;
    }
    if (data.is_array())
        return data;
    // This check is what allows records_of to index list_key later without testing the value
    // again.
    if (data.is_object() && json_list_for_edit(data, kind.list_key, true))
        return data;
    messages << QStringLiteral("%1资料文件内容不是资料列表，未补全: %2").arg(kind.label, path);
    return std::nullopt;
}

// Returns a reference into the document, so records appended through it are part of what gets
// saved. Call it on a document that load_resource_file accepted.
Json& records_of(Json& data, const Kind& kind)
{
    return data.is_array() ? data : data[kind.list_key];
}

int add_characters(Json& list, const Json& patch)
{
    // Starts with the names in the file and grows with each record added, so a name repeated
    // within the reply is added once. With "A" on file and a reply of "A", "B", "B", one record is
    // appended and 1 is returned.
    QSet<QString> known;
    for (const Json& c : list)
        known.insert(json_str(c, "name"));
    int added = 0;
    for (const Json& item : reply_list(patch, "characters")) {
        const QString name = name_of(item, "name");
        if (!item.is_object() || name.isEmpty() || known.contains(name))
            continue;
        list.push_back(new_character_record(item, name));
        known.insert(name);
        ++added;
    }
    return added;
}

int add_props(Json& list, const Json& patch, const RefMap& ref_map)
{
    QSet<QString> known;
    for (const Json& p : list)
        known.insert(json_str(p, "prop_name"));
    int added = 0;
    for (const Json& item : reply_list(patch, "props")) {
        const QString name = name_of(item, "prop_name");
        if (!item.is_object() || name.isEmpty() || known.contains(name))
            continue;
        // A prop the table does not name gets an empty QStringList from value(), so a reply
        // without appearances then has no uses to fall back on.
        list.push_back(new_prop_record(item, name, uses_or(item, "screenplay_appearances", ref_map.props.value(name))));
        known.insert(name);
        ++added;
    }
    return added;
}

// The id goes in as the reply wrote it. The shots of the whole scene stand in for applicable_to
// when the reply has no list of its own.
Json new_camera_setup(const Json& item, const QStringList& shots_of_scene)
{
    return new_camera_setup_record(item, text(item, "shot_id"), uses_or(item, "applicable_to", shots_of_scene));
}

// Adds new scenes and new set-ups of known scenes; returns (scenes, set-ups).
std::pair<int, int> add_scenes(Json& list, const Json& patch, const RefMap& ref_map)
{
    QHash<QString, size_t> known;  // by position: appending moves records in memory
    for (size_t i = 0; i < list.size(); ++i) {
        // The first record of a repeated scene name is the one indexed, so new set-ups go to that
        // one and later duplicates stay as they are.
        if (list[i].is_object() && !known.contains(json_str(list[i], "scene_name")))
            known.insert(json_str(list[i], "scene_name"), i);
    }
    int scenes = 0;
    int setups = 0;
    for (const Json& item : reply_list(patch, "scenes")) {
        const QString name = name_of(item, "scene_name");
        if (!item.is_object() || name.isEmpty())
            continue;
        // Built before it is known whether the scene exists, because both branches below use them:
        // a new scene takes the list whole, a known scene picks from it by id.
        Json new_setups = Json::array();
        for (const Json& setup : json_array(item, "camera_setups")) {
            if (setup.is_object())
                new_setups.push_back(new_camera_setup(setup, ref_map.scenes.value(name)));
        }
        const auto at = known.constFind(name);
        if (at == known.constEnd()) {
            // Counted before the list is moved into the new record, since its size cannot be
            // relied on afterwards.
            setups += static_cast<int>(new_setups.size());
            list.push_back(new_scene_record(item, name, std::move(new_setups)));
            // Makes the scene known at once. If the reply lists it again, the second entry goes
            // through the branch below and can only add set-ups to the record just appended.
            known.insert(name, list.size() - 1);
            ++scenes;
            continue;
        }
        // This pointer reaches into a record of list. It stays good because nothing is appended to
        // list itself while it is in use.
        Json* existing = json_list_for_edit(list[*at], "camera_setups", true);
        if (!existing)
            continue;  // holds something other than a list: left as it is
        QSet<QString> ids;
        for (const Json& setup : *existing)
            ids.insert(json_str(setup, "shot_id"));
        for (Json& setup : new_setups) {
            // The id is copied out before the set-up is moved away, as it is still needed for ids.
            const QString id = json_str(setup, "shot_id");
            if (id.isEmpty() || ids.contains(id))
                continue;
            ids.insert(id);
            existing->push_back(std::move(setup));
            ++setups;
        }
    }
    return {scenes, setups};
}

}  // namespace

// Each text field is written even when the reply lacks it, as "", so a new record has the full set
// of keys.
Json new_character_record(const Json& item, const QString& name)
{
    Json record = Json::object();
    record["name"] = ss(name);
    record["image_prompt"] = text(item, "image_prompt");
    record["background"] = text(item, "background");
    record["personality"] = text(item, "personality");
    record["img_file_path"] = "";
    record["voice_characteristics"] = text(item, "voice_characteristics");
    return record;
}

Json new_prop_record(const Json& item, const QString& name, Json appearances)
{
    Json record = Json::object();
    record["prop_name"] = ss(name);
    record["usage"] = text(item, "usage");
    record["design"] = text(item, "design");
    record["color"] = text(item, "color");
    record["prompt"] = text(item, "prompt");
    record["img_finnal_prompt"] = "";
    record["screenplay_appearances"] = std::move(appearances);
    record["img_file_path"] = "";
    record["three_view_img_file_path"] = "";
    record["other_reference_images"] = Json::array();
    return record;
}

// shot_id is passed apart from item so that the caller decides its form: it may be the reply's
// text as it stands or a trimmed id.
Json new_camera_setup_record(const Json& item, const std::string& shot_id, Json applicable_to)
{
    Json record = Json::object();
    record["shot_id"] = shot_id;
    record["shot_type"] = text(item, "shot_type");
    record["camera_angle"] = text(item, "camera_angle");
    record["camera_position"] = text(item, "camera_position");
    record["camera_direction"] = text(item, "camera_direction");
    record["applicable_to"] = std::move(applicable_to);
    record["prompt"] = text(item, "prompt");
    record["img_finnal_prompt"] = "";
    record["img_file_path"] = "";
    return record;
}

Json new_scene_record(const Json& item, const QString& name, Json camera_setups)
{
    Json record = Json::object();
    record["scene_name"] = ss(name);
    record["era"] = text(item, "era");
    record["design_style"] = text(item, "design_style");
    record["color_palette"] = text(item, "color_palette");
    record["camera_setups"] = std::move(camera_setups);
    return record;
}

// Scenes and characters collect shot ids, props collect section numbers. A row with shot 3 and
// section 1 that names scene S and prop P gives scenes[S] = [3] and props[P] = [1]. Rows that are
// not a list give an empty map.
RefMap build_ref_map(const Json& rows)
{
    RefMap map;
    if (!rows.is_array())
        return map;
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        const QString shot = _cell(row, QStringLiteral("分镜号"));
        const QString section = _cell(row, QStringLiteral("对应剧本章节号"));
        for (const QString& name : _split_ref_names(_cell(row, QStringLiteral("引用场景参考图"))))
            add_use(map.scenes, name, shot);
        for (const QString& header : {QStringLiteral("图片引用物品参考图"), QStringLiteral("视频引用物品参考图")}) {
            for (const QString& name : _split_ref_names(_cell(row, header)))
                add_use(map.props, name, section);
        }
        for (const QString& header : {QStringLiteral("图片引用人物参考图"), QStringLiteral("视频引用人物参考图")}) {
            for (const QString& name : _split_ref_names(_cell(row, header)))
                add_use(map.characters, name, shot);
        }
    }
    return map;
}

void _save_json(const QString& path, const Json& data)
{
    JsonHandler::save_json(path, data, 2);
}

std::pair<MergeCounts, QStringList> merge_resources(const QString& scene_path, const QString& character_path,
                                                    const QString& prop_path, const Json& patch, const RefMap& ref_map)
{
    const Kind characters{"character", "characters", QStringLiteral("人物")};
    const Kind props{"prop", "props", QStringLiteral("物品")};
    const Kind scenes{"scene", "scenes", QStringLiteral("场景")};

    QStringList paths;
    for (const QString& path : {character_path, prop_path, scene_path}) {
        if (!path.isEmpty())
            paths << path;
    }
    // Taken before the first read and released on return, so the reads, changes and saves happen
    // under one hold of the locks.
    const FileLocks locks(paths);

    MergeCounts counts;
    QStringList messages;
    // Handles one file from load to save. An early return leaves that kind's counts at 0 and does
    // not stop the other kinds.
    const auto complete = [&](const QString& path, const Kind& kind, const auto& add) {
        if (path.isEmpty())
            return;
        std::optional<Json> data = load_resource_file(path, kind, messages);
        if (!data)
            return;
        add(records_of(*data, kind));
        // Saved whether or not something was added, so a missing file is created from its template
        // even when the reply has nothing for it.
        _save_json(path, *data);
    };
    complete(character_path, characters, [&](Json& list) { counts.characters = add_characters(list, patch); });
    complete(prop_path, props, [&](Json& list) { counts.props = add_props(list, patch, ref_map); });
    complete(scene_path, scenes, [&](Json& list) {
        const auto [added_scenes, added_setups] = add_scenes(list, patch, ref_map);
        counts.scenes = added_scenes;
        counts.camera_setups = added_setups;
    });

    // Added in every run that gets this far, after the messages about files that were left alone;
    // those kinds show 0 here.
    messages << QStringLiteral("资料补全完成：新增人物 %1、场景 %2、机位 %3、物品 %4")
                    .arg(counts.characters)
                    .arg(counts.scenes)
                    .arg(counts.camera_setups)
                    .arg(counts.props);
    return {counts, messages};
}

}  // namespace cq::resource_completion
