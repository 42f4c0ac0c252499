/*
 * Checks a proposed patch of characters, props, scenes and camera set-ups against the three
 * resource files, the storyboard rows and the script, and gives its entries a status, a list of
 * issues and, for rewrites, the stored record. `check_resource_patch` first loads the files into
 * maps keyed by `_norm_res_name` and collects the names the rows refer to; the add, remove and
 * update checks then only read these. Removals take two passes, because the sweep for unused
 * records must know which keys were already proposed. Nothing here writes a file.
 * `rewrite_changes` compares one stored and one proposed record field by field, under the same
 * blank and trim rules as the update check.
 */
#include "scriptsplit/resource_patch.h"

#include "data/json_handler.h"
#include "scriptsplit/storyboard_table.h"

#include <QFileInfo>

namespace cq::resource_patch {
namespace {

using storyboard_table::_cell;
using storyboard_table::_split_ref_names;

const char* const NEW = "new";
const char* const INVALID = "invalid";

// A value as text; "" for an absent key or null.
QString text_of(const Json& item, const char* key)
{
    const Json* value = json_find(item, key);
    return value ? value_str(*value) : QString();
}

QString trimmed(const Json& item, const char* key)
{
    return trim_unicode(text_of(item, key));
}

bool blank(const Json& item, const char* key)
{
    return trimmed(item, key).isEmpty();
}

// Copies `item` into the result, so a caller may move its own value away afterwards. "issues" is
// present even when there are none.
Json entry(const Json& item, const char* status, const QStringList& issues = {})
{
    return Json{{"item", item}, {"status", status}, {"issues", json_text_array(issues)}};
}

// The list under `key` of a section; empty when absent, null or no list.
Json list_of(const Json& section, const char* key)
{
    // The list is returned as a copy, so callers can loop over the result directly and `key` need
    // only live for the call.
    return json_array(section, key);
}

// Kinds are the plural words used in the patch. Whatever is neither "characters" nor "props" falls
// through to scenes, here and in `referenced`, `records_by_key` and `keys_in_order`; a new kind
// has to be added to all four together.
const char* name_key_of(const QString& kind)
{
    if (kind == QLatin1String("characters"))
        return "name";
    if (kind == QLatin1String("props"))
        return "prop_name";
    return "scene_name";
}

// The script goes through the same normalisation as the names, otherwise a name written there with
// blanks or brackets would not contain its own key.
QString script_key(const QString& script_text)
{
    return _norm_res_name(script_text);
}

// A name counts as referenced when a storyboard row lists it or the normalised script contains it
// anywhere. The script test is a plain substring match, so the key "王" is also found inside "王府";
// this errs towards keeping a record. An empty key is refused first, since every string contains
// the empty string.
bool referenced(const QString& key, const QString& kind, const RefNames& refs, const QString& script_key_form)
{
    if (key.isEmpty())
        return false;
    const QSet<QString>& names = kind == QLatin1String("characters") ? refs.characters
                                 : kind == QLatin1String("props")    ? refs.props
                                                                     : refs.scenes;
    if (names.contains(key))
        return true;
    return !script_key_form.isEmpty() && script_key_form.contains(key);
}

const QHash<QString, Json>& records_by_key(const ResourceMaps& maps, const QString& kind)
{
    if (kind == QLatin1String("characters"))
        return maps.characters;
    if (kind == QLatin1String("props"))
        return maps.props;
    return maps.scenes;
}

const QStringList& keys_in_order(const ResourceMaps& maps, const QString& kind)
{
    if (kind == QLatin1String("characters"))
        return maps.character_keys;
    if (kind == QLatin1String("props"))
        return maps.prop_keys;
    return maps.scene_keys;
}

// Records whose names share a key collapse into one entry: the last record wins, while its place
// in `order` stays that of the first. Records without a usable name are left out, so the later
// checks do not see them.
void fill_map(const Json& records, const char* name_key, QHash<QString, Json>& map, QStringList& order)
{
    for (const Json& record : records) {
        if (!record.is_object())
            continue;
        const QString key = _norm_res_name(text_of(record, name_key));
        if (key.isEmpty())
            continue;
        if (!map.contains(key))
            order << key;
        map.insert(key, record);
    }
}

// --- additions ---------------------------------------------------------------------------

Json check_added_named(const Json& items, const char* name_key, const char* prompt_key, const QString& duplicate_text,
                       const QString& blank_prompt_text, const QHash<QString, Json>& existing)
{
    Json out = Json::array();
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        // The tests are exclusive and run in this order, so an entry gets one issue at most. A
        // name that already exists is reported as a duplicate even if its prompt is blank too.
        const QString name = trimmed(item, name_key);
        if (name.isEmpty())
            out.push_back(entry(item, INVALID, {QStringLiteral("名称为空")}));
        else if (existing.contains(_norm_res_name(name)))
            out.push_back(entry(item, "duplicate", {duplicate_text}));
        else if (blank(item, prompt_key))
            out.push_back(entry(item, INVALID, {blank_prompt_text}));
        else
            out.push_back(entry(item, NEW));
    }
    return out;
}

// Judges the scene and each of its set-ups separately; the set-up results go under "setups", next
// to the untouched item. "setups" is set on every path, so a reader need not test for it.
Json check_added_scene(const Json& item, const ResourceMaps& maps)
{
    const QString name = trimmed(item, "scene_name");
    if (name.isEmpty()) {
        Json e = entry(item, INVALID, {QStringLiteral("场景名称为空")});
        e["setups"] = Json::array();
        return e;
    }
    const QString key = _norm_res_name(name);
    const bool exists = maps.scenes.contains(key);
    // For a scene that is not stored this is an empty map, so no set-up below can be a duplicate
    // of a stored one.
    const QHash<QString, Json> stored = maps.scene_setups.value(key);
    QSet<QString> seen;
    Json setups = Json::array();
    bool any_new = false;
    for (const Json& setup : json_array(item, "camera_setups")) {
        if (!setup.is_object())
            continue;
        const QString id = trimmed(setup, "shot_id");
        if (id.isEmpty()) {
            setups.push_back(entry(setup, INVALID, {QStringLiteral("机位编号为空")}));
            continue;
        }
        // Stored set-ups leave the loop before `seen` is touched, so naming one twice gives
        // "duplicate" both times rather than the repeated-in-this-result issue.
        if (stored.contains(id)) {
            setups.push_back(entry(setup, "duplicate", {QStringLiteral("机位 %1 在资料文件中已存在").arg(id)}));
            continue;
        }
        QStringList issues;
        if (seen.contains(id))
            issues << QStringLiteral("机位 %1 在本次结果中重复").arg(id);
        if (blank(setup, "prompt"))
            issues << QStringLiteral("机位提示词为空");
        // The id is noted even when the entry is invalid. With "1A" first with a blank prompt and
        // then "1A" with a good one, the first fails for its prompt and the second as a repeat, so
        // neither is new.
        seen.insert(id);
        any_new = any_new || issues.isEmpty();
        setups.push_back(entry(setup, issues.isEmpty() ? NEW : INVALID, issues));
    }
    Json e;
    // An existing scene can only gain set-ups, so it carries an extra issue when none of them is
    // new. A scene that is not stored stays "new" whatever the state of its set-ups.
    if (exists) {
        QStringList issues{QStringLiteral("场景已存在，仅可补充新机位")};
        if (!any_new)
            issues << QStringLiteral("没有可新增的有效机位");
        e = entry(item, "existing", issues);
    } else {
        e = entry(item, NEW);
    }
    e["setups"] = std::move(setups);
    return e;
}

// --- removals ----------------------------------------------------------------------------

Json check_proposed_removals(const QString& kind, const Json& names, const ResourceMaps& maps, const RefNames& refs,
                             const QString& script_key_form, QSet<QString>& proposed_keys)
{
    Json out = Json::array();
    for (const Json& value : names) {
        const QString name = trim_unicode(value_str(value));
        if (name.isEmpty())
            continue;
        const QString key = _norm_res_name(name);
        // Recorded before the outcome is known, so the sweep skips this key whether the proposal
        // turns out removable, referenced or not found, and no record is listed twice.
        proposed_keys.insert(key);
        Json e;
        // Existence is tested first: a name that appears in the script but has no stored record is
        // "not_found", not "referenced".
        if (!records_by_key(maps, kind).contains(key)) {
            e = entry(Json(ss(name)), "not_found", {QStringLiteral("资料文件中不存在")});
        } else if (referenced(key, kind, refs, script_key_form)) {
            e = entry(Json(ss(name)), "referenced", {QStringLiteral("仍被分镜或剧本引用，不可删除")});
        } else {
            e = entry(Json(ss(name)), "removable");
            if (kind == QLatin1String("scenes"))
                e["reason"] = "AI建议删除";
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Appends the stored records that nobody proposed and nothing refers to, in file order, after the
// proposals already in `out`.
void sweep_unused(const QString& kind, const ResourceMaps& maps, const RefNames& refs, const QString& script_key_form,
                  const QSet<QString>& proposed_keys, Json& out)
{
    const QHash<QString, Json>& records = records_by_key(maps, kind);
    for (const QString& key : keys_in_order(maps, kind)) {
        if (proposed_keys.contains(key) || referenced(key, kind, refs, script_key_form))
            continue;
        // Shows the name as the file spells it. The key has lost its blanks and brackets and would
        // not read like the record.
        Json e = entry(Json(ss(record_name(records.value(key), kind))), "removable");
        e["reason"] = "未被剧本/分镜引用";
        out.push_back(std::move(e));
    }
}

// "applicable_to" may hold a list of ids or a single value; both give a set of trimmed ids. Blank
// ids are dropped, and an absent key gives an empty set.
QSet<QString> applicable_ids(const Json& setup)
{
    QSet<QString> ids;
    const Json* value = json_find(setup, "applicable_to");
    if (!value)
        return ids;
    if (value->is_array()) {
        for (const Json& id : *value) {
            const QString text = trim_unicode(value_str(id));
            if (!text.isEmpty())
                ids.insert(text);
        }
    } else if (const QString text = trim_unicode(value_str(*value)); !text.isEmpty()) {
        ids.insert(text);
    }
    return ids;
}

// Set-ups of a scene proposed for removal are left out, whatever became of that proposal. The
// others are judged by the storyboard ids in "applicable_to", not by their own "shot_id".
Json sweep_setups(const ResourceMaps& maps, const RefNames& refs, const QSet<QString>& proposed_scene_keys)
{
    Json out = Json::array();
    for (const QString& key : maps.scene_keys) {
        if (proposed_scene_keys.contains(key))
            continue;
        // `value` returns a copy, and binding it to a reference keeps that copy alive for the
        // whole loop body, which the reference from `json_array` depends on.
        const Json& scene = maps.scenes.value(key);
        for (const Json& setup : json_array(scene, "camera_setups")) {
            if (!setup.is_object())
                continue;
            // One shared id is enough to keep a set-up: {"3", "4"} against rows 4 and 5 stays. An
            // empty set intersects nothing, so a set-up that names no ids is listed as removable.
            if (applicable_ids(setup).intersects(refs.shot_ids))
                continue;
            Json e = entry(
                Json{{"scene_name", ss(text_of(scene, "scene_name"))}, {"shot_id", ss(text_of(setup, "shot_id"))}},
                "removable");
            e["reason"] = "未被任何分镜引用";
            out.push_back(std::move(e));
        }
    }
    return out;
}

// --- rewrites ----------------------------------------------------------------------------

// The entry without its blank rewrite fields; `changed` tells whether a kept
// rewrite field differs, trimmed, from the stored value.
Json filtered(const Json& item, const QStringList& fields, const Json& stored, bool& changed)
{
    Json out = Json::object();
    changed = false;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const QString field = qs(it.key());
        if (fields.contains(field)) {
            const QString value = trim_unicode(value_str(it.value()));
            if (value.isEmpty())
                continue;
            // A field the stored record lacks reads as "", so any kept value for it counts as a
            // change. Stored "red coat" against a proposed " red coat " is no change.
            if (value != trimmed(stored, it.key().c_str()))
                changed = true;
        }
        // Keys outside `fields`, such as the name or "shot_id", pass through, so the entry can
        // still be matched to its record. Kept rewrite fields retain their untrimmed text.
        out[it.key()] = it.value();
    }
    return out;
}

Json check_updated_named(const QString& kind, const Json& items, const ResourceMaps& maps)
{
    const char* name_key = name_key_of(kind);
    const QHash<QString, Json>& records = records_by_key(maps, kind);
    Json out = Json::array();
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        const QString name = trimmed(item, name_key);
        if (name.isEmpty()) {
            out.push_back(entry(item, INVALID, {QStringLiteral("名称为空")}));
            continue;
        }
        const auto stored = records.constFind(_norm_res_name(name));
        if (stored == records.constEnd()) {
            out.push_back(entry(item, "not_found", {QStringLiteral("资料文件中不存在")}));
            continue;
        }
        bool changed = false;
        // `kept` replaces the proposal in the result, so a blank field never shows up as a
        // rewrite. An entry whose rewrite fields are all blank ends as "no_change".
        Json kept = filtered(item, rewrite_fields(kind), *stored, changed);
        Json e = changed ? entry(kept, "updatable") : entry(kept, "no_change", {QStringLiteral("提示词无变化")});
        e["old_item"] = *stored;
        out.push_back(std::move(e));
    }
    return out;
}

Json check_updated_scene(const Json& item, const ResourceMaps& maps)
{
    const QString name = trimmed(item, "scene_name");
    // Gives the early exits the same empty "setups" list that the full path fills, so scene
    // results have one shape.
    const auto no_setups = [](Json e) {
        e["setups"] = Json::array();
        return e;
    };
    if (name.isEmpty())
        return no_setups(entry(item, INVALID, {QStringLiteral("场景名称为空")}));
    const QString key = _norm_res_name(name);
    const auto stored = maps.scenes.constFind(key);
    if (stored == maps.scenes.constEnd())
        return no_setups(entry(item, "not_found", {QStringLiteral("资料文件中不存在")}));

    bool scene_changed = false;
    Json kept = filtered(item, rewrite_fields(QStringLiteral("scene")), *stored, scene_changed);
    const QHash<QString, Json> stored_setups = maps.scene_setups.value(key);
    // Two lists are built: `setups` holds a status for each set-up object, while `kept_setups`
    // holds only those with a stored counterpart and becomes part of the item itself.
    Json setups = Json::array();
    Json kept_setups = Json::array();
    bool any_setup_changed = false;
    for (const Json& setup : json_array(item, "camera_setups")) {
        if (!setup.is_object())
            continue;
        const QString id = trimmed(setup, "shot_id");
        if (id.isEmpty()) {
            setups.push_back(entry(setup, INVALID, {QStringLiteral("机位编号为空")}));
            continue;
        }
        const auto old_setup = stored_setups.constFind(id);
        if (old_setup == stored_setups.constEnd()) {
            setups.push_back(entry(setup, "not_found", {QStringLiteral("资料文件中不存在该机位")}));
            continue;
        }
        bool changed = false;
        Json kept_setup = filtered(setup, rewrite_fields(QStringLiteral("setup")), *old_setup, changed);
        Json e = changed ? entry(kept_setup, "updatable")
                         : entry(kept_setup, "no_change", {QStringLiteral("机位提示词无变化")});
        e["old_item"] = *old_setup;
        setups.push_back(std::move(e));
        // Unchanged set-ups are kept as well; only entries with a blank or unknown id are missing
        // from the item. The move is fine here because `entry` took its own copy.
        kept_setups.push_back(std::move(kept_setup));
        any_setup_changed = any_setup_changed || changed;
    }
    // Overwrites the raw list that `filtered` passed through, so the item no longer carries blank
    // rewrite fields or unknown set-ups.
    kept["camera_setups"] = std::move(kept_setups);
    // A change in a single set-up makes the whole scene "updatable", even if era, style and
    // palette stay the same.
    Json e = scene_changed || any_setup_changed
                 ? entry(kept, "updatable")
                 : entry(kept, "no_change", {QStringLiteral("场景与机位提示词均无变化")});
    e["setups"] = std::move(setups);
    e["old_item"] = *stored;
    return e;
}

}  // namespace

// Builds the key by which names are matched: blanks and both ASCII and full-width brackets go, but
// the text inside the brackets stays. "老王（青年）" and "老王 (青年)" both become "老王青年", which still
// differs from "老王". Letter case is kept. A name made only of blanks and brackets gives "", which
// callers must treat as no name.
QString _norm_res_name(const QString& name)
{
    QString out;
    out.reserve(name.size());
    // Walks code points rather than UTF-16 units, so a character outside the basic plane is
    // appended whole.
    for (const uint cp : name.toUcs4()) {
        if (is_unicode_blank(cp) || cp == 0xFF08 || cp == 0xFF09 || cp == '(' || cp == ')')
            continue;
        const char32_t c = cp;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString _norm_res_name(const Json& name)
{
    return _norm_res_name(value_str(name));
}

const QHash<QString, QStringList>& REWRITE_FIELDS()
{
    // Built on first use and never destroyed, so references into it stay valid until the program
    // ends.
    static const auto* table = new QHash<QString, QStringList>{
        {QStringLiteral("character"),
         {QStringLiteral("image_prompt"), QStringLiteral("background"), QStringLiteral("personality"),
          QStringLiteral("voice_characteristics")}},
        {QStringLiteral("prop"),
         {QStringLiteral("usage"), QStringLiteral("design"), QStringLiteral("color"), QStringLiteral("prompt")}},
        {QStringLiteral("scene"),
         {QStringLiteral("era"), QStringLiteral("design_style"), QStringLiteral("color_palette")}},
        {QStringLiteral("setup"),
         {QStringLiteral("shot_type"), QStringLiteral("camera_angle"), QStringLiteral("camera_position"),
          QStringLiteral("camera_direction"), QStringLiteral("prompt")}},
    };
    return *table;
}

const QStringList& rewrite_fields(const QString& kind)
{
    // Returned for a kind the table does not know, so the caller still gets a valid reference and
    // simply finds nothing to rewrite.
    static const QStringList none;
    static const QHash<QString, QString> plural{{QStringLiteral("characters"), QStringLiteral("character")},
                                                {QStringLiteral("props"), QStringLiteral("prop")},
                                                {QStringLiteral("scenes"), QStringLiteral("scene")}};
    // Plural kinds are mapped to the table's singular keys; other words, such as "setup" or an
    // already singular "scene", are looked up as they are.
    const auto it = REWRITE_FIELDS().constFind(plural.value(kind, kind));
    return it == REWRITE_FIELDS().constEnd() ? none : *it;
}

// Takes both container forms, a bare array or an object with the list under `list_key`. A missing,
// unreadable or differently shaped file gives an empty array instead of an error, so in the check
// each named addition passes as not yet stored and each proposed removal or rewrite is
// "not_found".
Json read_resource_records(const QString& path, const char* list_key)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return Json::array();
    Json data;
    try {
        data = read_json_utf8(path);
    } catch (const std::exception&) {
        return Json::array();
    }
    if (data.is_array())
        return data;
    const Json* list = json_find(data, list_key);
    return list && list->is_array() ? *list : Json::array();
}

QString record_name(const Json& record, const QString& kind)
{
    return text_of(record, name_key_of(kind));
}

ResourceMaps _load_resource_maps(const QString& scene_path, const QString& character_path, const QString& prop_path)
{
    ResourceMaps maps;
    fill_map(read_resource_records(character_path, "characters"), "name", maps.characters, maps.character_keys);
    fill_map(read_resource_records(prop_path, "props"), "prop_name", maps.props, maps.prop_keys);
    fill_map(read_resource_records(scene_path, "scenes"), "scene_name", maps.scenes, maps.scene_keys);
    for (const QString& key : maps.scene_keys) {
        // Creates an entry for each scene, even one without set-ups. Within a scene, a later
        // set-up with the same id replaces the earlier one.
        QHash<QString, Json>& setups = maps.scene_setups[key];
        const Json& scene = maps.scenes[key];  // json_array answers a reference into it
        for (const Json& setup : json_array(scene, "camera_setups")) {
            const QString id = text_of(setup, "shot_id");
            if (setup.is_object() && !id.isEmpty())
                setups.insert(id, setup);
        }
    }
    return maps;
}

// Characters and props are each gathered from two columns, the image and the video references,
// into one set, so a name used in either counts.
RefNames _extract_ref_names(const Json& rows)
{
    RefNames refs;
    if (!rows.is_array())
        return refs;
    const auto add_names = [](QSet<QString>& set, const QString& cell) {
        for (const QString& name : _split_ref_names(cell))
            set.insert(_norm_res_name(name));
    };
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        if (const QString id = _cell(row, QStringLiteral("分镜号")); !id.isEmpty())
            refs.shot_ids.insert(id);
        add_names(refs.scenes, _cell(row, QStringLiteral("引用场景参考图")));
        add_names(refs.characters, _cell(row, QStringLiteral("图片引用人物参考图")));
        add_names(refs.characters, _cell(row, QStringLiteral("视频引用人物参考图")));
        add_names(refs.props, _cell(row, QStringLiteral("图片引用物品参考图")));
        add_names(refs.props, _cell(row, QStringLiteral("视频引用物品参考图")));
    }
    // A cell part made only of blanks or brackets normalises to "", which is no name and must not
    // stay in the sets.
    refs.scenes.remove(QString());
    refs.characters.remove(QString());
    refs.props.remove(QString());
    return refs;
}

bool _is_name_referenced(const QString& name, const QString& kind, const RefNames& ref_names,
                         const QString& script_text)
{
    // Normalises the whole script on each call. `check_resource_patch` does that once and calls
    // `referenced` directly, which matters when many names are tested.
    return referenced(_norm_res_name(name), kind, ref_names, script_key(script_text));
}

// Accepts additions under "add" or, when that is absent or no object, at the top level:
// {"characters": [...]} is read as a patch that only adds. A patch holding just "remove" comes
// back whole but has no lists under the kinds, so it adds nothing.
Json patch_add(const Json& patch)
{
    const Json* add = json_find(patch, "add");
    if (add && add->is_object())
        return *add;
    return patch.is_object() ? patch : Json::object();
}

Json patch_remove(const Json& patch)
{
    return json_object(patch, "remove");
}

Json patch_update(const Json& patch)
{
    return json_object(patch, "update");
}

Json check_resource_patch(const Json& patch, const QString& scene_path, const QString& character_path,
                          const QString& prop_path, const Json& rows, const QString& script_text)
{
    const ResourceMaps maps = _load_resource_maps(scene_path, character_path, prop_path);
    const RefNames refs = _extract_ref_names(rows);
    const QString script_key_form = script_key(script_text);
    const Json add = patch_add(patch);
    const Json remove = patch_remove(patch);
    const Json update = patch_update(patch);

    // Keys in the order of the dialog's tree: characters, scenes, props.
    Json added = Json::object();
    added["characters"] = check_added_named(list_of(add, "characters"), "name", "image_prompt",
                                            QStringLiteral("资料文件中已存在同名人物"),
                                            QStringLiteral("形象提示词为空"), maps.characters);
    Json added_scenes = Json::array();
    for (const Json& item : list_of(add, "scenes")) {
        if (item.is_object())
            added_scenes.push_back(check_added_scene(item, maps));
    }
    added["scenes"] = std::move(added_scenes);
    added["props"] =
        check_added_named(list_of(add, "props"), "prop_name", "prompt", QStringLiteral("资料文件中已存在同名物品"),
                          QStringLiteral("提示词为空"), maps.props);

    Json removed = Json::object();
    // Proposed keys are kept per kind, so a prop and a scene with the same name do not hide each
    // other from the sweep.
    QHash<QString, QSet<QString>> proposed;
    for (const QString& kind : {QStringLiteral("characters"), QStringLiteral("props"), QStringLiteral("scenes")})
        removed[ss(kind)] = check_proposed_removals(kind, list_of(remove, ss(kind).c_str()), maps, refs,
                                                    script_key_form, proposed[kind]);
    // Must follow the loop above, which creates the lists appended to here and fills `proposed`.
    // The set-up sweep below needs the scene keys for the same reason.
    for (const QString& kind : {QStringLiteral("characters"), QStringLiteral("props"), QStringLiteral("scenes")})
        sweep_unused(kind, maps, refs, script_key_form, proposed[kind], removed[ss(kind)]);
    removed["camera_setups"] = sweep_setups(maps, refs, proposed[QStringLiteral("scenes")]);

    Json updated = Json::object();
    updated["characters"] = check_updated_named(QStringLiteral("characters"), list_of(update, "characters"), maps);
    Json updated_scenes = Json::array();
    for (const Json& item : list_of(update, "scenes")) {
        if (item.is_object())
            updated_scenes.push_back(check_updated_scene(item, maps));
    }
    updated["scenes"] = std::move(updated_scenes);
    updated["props"] = check_updated_named(QStringLiteral("props"), list_of(update, "props"), maps);
    return Json{{"add", std::move(added)}, {"remove", std::move(removed)}, {"update", std::move(updated)}};
}

// Lists the fields a rewrite would really alter, with the old and new text. Scene fields and other
// records carry an empty set-up id; set-up fields carry the id of their set-up.
QList<FieldChange> rewrite_changes(const QString& kind, const Json& old_item, const Json& new_item)
{
    QList<FieldChange> changes;
    const auto compare = [&changes](const QStringList& fields, const Json& before, const Json& after,
                                    const QString& setup_id) {
        for (const QString& field : fields) {
            const std::string key = ss(field);
            const QString proposed = text_of(after, key.c_str());
            // Comparison is on trimmed text, but the values reported are untrimmed, as stored and
            // as proposed.
            if (trim_unicode(proposed).isEmpty() || trim_unicode(proposed) == trimmed(before, key.c_str()))
                continue;
            changes.append({setup_id, field, text_of(before, key.c_str()), proposed});
        }
    };
    compare(rewrite_fields(kind), old_item, new_item, QString());
    // Only the plural "scenes" goes on to the set-ups; a singular "scene" would find its own
    // fields above and then stop here.
    if (kind != QLatin1String("scenes"))
        return changes;
    for (const Json& setup : json_array(new_item, "camera_setups")) {
        const QString id = trimmed(setup, "shot_id");
        if (!setup.is_object() || id.isEmpty())
            continue;
        const Json* stored = nullptr;
        // The loop runs to the end, so the last stored set-up with this id wins, as in
        // `_load_resource_maps`. The pointer stays valid because `json_array` answers a reference
        // into `old_item`.
        for (const Json& candidate : json_array(old_item, "camera_setups")) {
            if (candidate.is_object() && text_of(candidate, "shot_id") == id)
                stored = &candidate;
        }
        // A proposed set-up without a stored counterpart yields no changes, since there is nothing
        // to rewrite.
        if (stored)
            compare(rewrite_fields(QStringLiteral("setup")), *stored, setup, id);
    }
    return changes;
}

}  // namespace cq::resource_patch
