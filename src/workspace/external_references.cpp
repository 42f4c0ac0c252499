/*
 * Reconciles the names and image paths stored in shots with the project's scene, character and
 * prop records, editing both sides in place. Every pass decides in the same order: a known name
 * wins and the record's image goes to the shot, otherwise a known image path supplies the name,
 * otherwise a new record is made. The passes share the indexes and the outcome; a record made for
 * one shot is indexed at once, so later shots link to it instead of creating another. For that,
 * the positions in the name indexes must match the record lists on entry. Two further functions
 * turn the outcome's lists into text for the user.
 */
#include "workspace/external_references.h"

#include "data/reference_tracker.h"

namespace cq {
namespace {

constexpr int REPORT_LINES_SHOWN = 30;

// resource_pass walks these in array order and counts to four itself, so a fifth entry here also
// needs its loop changed. The order matters: a record created from an earlier list is already
// known when the later lists are read.
const char* const ROLE_LISTS[] = {"img_role_list", "role_list", "video_role_list", "role_list_video"};
const char* const PROP_LISTS[] = {"img_prop_list", "prop_list", "video_prop_list", "prop_list_video"};

// What tells the character pass from the prop pass.
struct ResourceKind {
    const char* const* lists;        // the four reference lists of a shot
    const char* name_key;            // "role_name" / "prop_name"
    const char* list_key;            // "characters" / "props"
    QString label;                   // "人物" / "物品"
    const char* image_key;           // the record's image …
    const char* fallback_image_key;  // … or this one when that is empty (may be null)
    Json (*make)(const QString& name, const QString& path);
    // The name index, the path index and the changed flag are references, so passing a
    // ResourceKind by value still updates the caller's indexes and outcome.
    QHash<QString, int>& names;
    QHash<QString, QString>& paths;
    bool& changed;
};

QString line(int shot_number, const QString& text)
{
    // The text goes in last, so a "%1" inside a resource name is not taken for a placeholder.
    return QStringLiteral("分镜 %1: %2").arg(shot_number).arg(text);
}

// The shot's id as set-ups name it in `applicable_to`.
QString shot_id_of(const Json& shot)
{
    const QString id = trim_unicode(json_str(shot, "storyboard"));
    return id.isEmpty() ? trim_unicode(json_str(shot, "Storyboard")) : id;
}

bool setup_serves(const Json& setup, const QString& shot_id)
{
    // Without this test, a shot without an id would match any set-up whose own shot_id is blank.
    if (shot_id.isEmpty())
        return false;
    for (const Json& entry : json_array(setup, "applicable_to")) {
        if (!entry.is_structured() && trim_unicode(value_str(entry)) == shot_id)
            return true;
    }
    return trim_unicode(json_str(setup, "shot_id")) == shot_id;
}

// The set-up image that serves the shot, else the first set-up image, else
// the whole view; "" when the scene has no image at all.
QString best_scene_image(const Json& scene, const QString& shot_id, PathStyle style)
{
    // A set-up without an image is passed over even when it serves the shot. With set-up 1 serving
    // the shot but blank, and set-up 2 holding b.png for another shot, the result is b.png.
    const Json& setups = json_array(scene, "camera_setups");
    QString first;
    for (const Json& setup : setups) {
        const QString image = _normalize_path(json_str(setup, "img_file_path"), style);
        if (image.isEmpty())
            continue;
        if (setup_serves(setup, shot_id))
            return image;
        if (first.isEmpty())
            first = image;
    }
    return first.isEmpty() ? _normalize_path(json_str(scene, "whole_view_img_file_path"), style) : first;
}

// Each shot ends in one of four ways: its name is known, it has only an unknown name, its image
// belongs to a scene, or a scene is created for it. A shot with neither name nor image is left
// alone.
void scene_pass(Json& shots, Json& scene_document, ResourceIndexes& indexes, ReassociationOutcome& out)
{
    const PathRule& rule = indexes.rule;
    for (size_t i = 0; i < shots.size(); ++i) {
        Json& shot = shots[i];
        if (!shot.is_object())
            continue;
        // Report lines count shots from 1, while changed_shots holds positions from 0: the third
        // shot is "分镜 3" in the text and 2 in the set.
        const int n = static_cast<int>(i) + 1;
        const QString name = _clean_name(json_str(shot, "scene_name"));
        const QString path = _normalize_path(json_str(shot, "scene_image_path"), rule.style);
        if (name.isEmpty() && path.isEmpty())
            continue;
        Json* scenes = json_list_for_edit(scene_document, "scenes");

        const auto known = indexes.scene_name_to_index.constFind(name);
        if (!name.isEmpty() && known != indexes.scene_name_to_index.constEnd()) {
            // A position that does not lead to an object in the list leaves the shot untouched; it
            // does not fall through to the image lookup or to creating a scene.
            if (!scenes || *known < 0 || *known >= static_cast<int>(scenes->size()) ||
                !(*scenes)[static_cast<size_t>(*known)].is_object())
                continue;
            Json& scene = (*scenes)[static_cast<size_t>(*known)];
            const QString best = best_scene_image(scene, shot_id_of(shot), rule.style);
            if (!best.isEmpty()) {
                // Compares with the text as stored, not with the normalised path, so a mere
                // difference in spelling is also rewritten and reported.
                if (best != json_str(shot, "scene_image_path")) {
                    shot["scene_image_path"] = ss(best);
                    out.changed_shots.insert(static_cast<int>(i));
                    out.lines.append(line(n, QStringLiteral("场景 '%1' 的图片更新为资源已生成图片").arg(name)));
                }
            } else if (!path.isEmpty() && !indexes.scene_path_to_name.contains(resource_path_key(path, rule))) {
                // The first shot to bring an image decides. If shots 1 and 2 name the same
                // image-less scene with a.png and b.png, shot 1 makes a.png the whole view, and
                // shot 2 then finds a.png as the best image and is rewritten to it. Shot 1 itself
                // does not change, so only the scene flag is set for it.
                scene["whole_view_img_file_path"] = ss(path);
                out.scenes_changed = true;
                out.lines.append(
                    line(n, QStringLiteral("将外部图片设置为场景 '%1' 的全景图").arg(json_str(scene, "scene_name"))));
            }
            continue;
        }
        if (path.isEmpty()) {
            // A deleted scene: nothing to relink it by, so the user is told.
            if (!name.isEmpty()) {
                const QString id = shot_id_of(shot);
                out.missing_scene_shots.append(id.isEmpty() ? QStringLiteral("#%1").arg(n) : id);
            }
            continue;
        }
        const QString key = resource_path_key(path, rule);
        const auto owner = indexes.scene_path_to_name.constFind(key);
        if (owner != indexes.scene_path_to_name.constEnd()) {
            // Also reached with a name that is set but unknown; the owner's name then replaces it.
            shot["scene_name"] = ss(*owner);
            out.changed_shots.insert(static_cast<int>(i));
            out.lines.append(line(n, QStringLiteral("根据图片路径补全场景名称为 '%1'").arg(*owner)));
            continue;
        }
        const QString base = external_resource_name(name, path, rule.style);
        scenes = json_list_for_edit(scene_document, "scenes", true);
        // Checked before the indexes or the shot are touched, so giving up here leaves no index
        // entry without a record.
        if (base.isEmpty() || !scenes)
            continue;
        const QString created = _unique_name(base, indexes.scene_name_to_index);
        // The size before push_back is the new record's position: with 5 scenes in the list, the
        // new one is indexed as 5. Inserting after push_back would point one past it.
        indexes.scene_name_to_index.insert(created, static_cast<int>(scenes->size()));
        indexes.scene_path_to_name.insert(key, created);
        scenes->push_back(new_external_scene(created, path));
        out.scenes_changed = true;
        shot["scene_name"] = ss(created);
        out.changed_shots.insert(static_cast<int>(i));
        out.lines.append(line(n, QStringLiteral("新建场景 '%1' 并关联外部图片").arg(created)));
    }
}

// The record's own image: the first non-empty of its image keys, normalised.
QString record_image(const Json& record, const ResourceKind& kind, PathStyle style)
{
    const QString image = _normalize_path(json_str(record, kind.image_key), style);
    if (!image.isEmpty() || !kind.fallback_image_key)
        return image;
    return _normalize_path(json_str(record, kind.fallback_image_key), style);
}

// Gives the item the resource's name under the kind's key and drops the
// older `name` key.
void name_item(Json& item, const ResourceKind& kind, const QString& name)
{
    item[kind.name_key] = ss(name);
    item.erase("name");
}

// Handles items inside a shot's lists, so one shot may be changed several times; changed_shots
// still holds it once, while each change adds its own line. Unlike the scene pass, an item with an
// unknown name and no image is not reported as missing: a record with an empty image path is
// created for it.
void resource_pass(Json& shots, Json& document, ResourceKind kind, const PathRule& rule, ReassociationOutcome& out)
{
    for (size_t i = 0; i < shots.size(); ++i) {
        Json& shot = shots[i];
        if (!shot.is_object())
            continue;
        const int n = static_cast<int>(i) + 1;
        for (int l = 0; l < 4; ++l) {
            // The contains test comes first because [] on a missing key would add a null member to
            // the shot.
            Json* items = shot.contains(kind.lists[l]) ? &shot[kind.lists[l]] : nullptr;
            if (!items || !items->is_array())
                continue;
            for (Json& item : *items) {
                if (!item.is_object())
                    continue;
                const QString name = reference_item_name(item, kind.name_key);
                const QString path = _normalize_path(json_str(item, "img_path"), rule.style);
                if (name.isEmpty() && path.isEmpty())
                    continue;
                Json* records = json_list_for_edit(document, kind.list_key);

                const auto known = kind.names.constFind(name);
                if (!name.isEmpty() && known != kind.names.constEnd()) {
                    if (!records || *known < 0 || *known >= static_cast<int>(records->size()) ||
                        !(*records)[static_cast<size_t>(*known)].is_object())
                        continue;
                    Json& record = (*records)[static_cast<size_t>(*known)];
                    const QString image = record_image(record, kind, rule.style);
                    if (!image.isEmpty()) {
                        if (image != json_str(item, "img_path")) {
                            item["img_path"] = ss(image);
                            // An item still named by the older `name` key moves to the kind's key
                            // here, with its value kept as stored rather than replaced by the
                            // cleaned name. The value is copied out before the erase destroys it.
                            // Items whose image is already current keep their old key.
                            if (!item.contains(kind.name_key)) {
                                if (item.contains("name")) {
                                    Json kept = item["name"];
                                    item.erase("name");
                                    item[kind.name_key] = std::move(kept);
                                } else {
                                    item[kind.name_key] = ss(name);
                                }
                            }
                            out.changed_shots.insert(static_cast<int>(i));
                            out.lines.append(
                                line(n, QStringLiteral("%1 '%2' 的图片更新为资源已生成图片").arg(kind.label, name)));
                        }
                    } else if (!path.isEmpty() && !kind.paths.contains(resource_path_key(path, rule))) {
                        // Written to img_file_path, which record_image reads first, so the next
                        // item naming this record receives the image.
                        record["img_file_path"] = ss(path);
                        kind.changed = true;
                        out.lines.append(line(n, QStringLiteral("为%1 '%2' 补齐图片").arg(kind.label, name)));
                    }
                    continue;
                }
                const QString key = resource_path_key(path, rule);
                // An item without an image may get this far on its name alone; an empty key must
                // not be looked up, as it identifies no record.
                const auto owner = key.isEmpty() ? kind.paths.constEnd() : kind.paths.constFind(key);
                if (owner != kind.paths.constEnd()) {
                    const QString found = *owner;
                    name_item(item, kind, found);
                    out.changed_shots.insert(static_cast<int>(i));
                    out.lines.append(line(n, QStringLiteral("根据图片补全%1名称为 '%2'").arg(kind.label, found)));
                    continue;
                }
                const QString base = external_resource_name(name, path, rule.style);
                records = json_list_for_edit(document, kind.list_key, true);
                if (base.isEmpty() || !records)
                    continue;
                const QString created = _unique_name(base, kind.names);
                // Taken before push_back, so the size is the position the record is about to get.
                kind.names.insert(created, static_cast<int>(records->size()));
                // An empty key in the index would make unrelated items without images look like
                // one resource.
                if (!key.isEmpty())
                    kind.paths.insert(key, created);
                records->push_back(kind.make(created, path));
                kind.changed = true;
                name_item(item, kind, created);
                out.changed_shots.insert(static_cast<int>(i));
                out.lines.append(line(n, QStringLiteral("新建%1 '%2' 并关联图片").arg(kind.label, created)));
            }
        }
    }
}

}  // namespace

Json new_external_character(const QString& name, const QString& image_path)
{
    Json record = Json::object();
    // A character record holds its name under "name", while the items in shots refer to it under
    // "role_name".
    record["name"] = ss(name);
    record["img_file_path"] = ss(image_path);
    for (const char* key :
         {"image_prompt", "background", "personality", "voice_characteristics", "costume_image_file_path"})
        record[key] = "";
    return record;
}

Json new_external_prop(const QString& name, const QString& image_path)
{
    Json record = Json::object();
    record["prop_name"] = ss(name);
    record["img_file_path"] = ss(image_path);
    record["description"] = "";
    return record;
}

Json new_external_scene(const QString& name, const QString& image_path)
{
    Json record = Json::object();
    record["scene_name"] = ss(name);
    record["whole_view_img_file_path"] = ss(image_path);
    for (const char* key : {"era", "design_style", "color_palette", "whole_view_prompt"})
        record[key] = "";
    // With no set-ups, best_scene_image falls back to the whole view, so every shot naming this
    // scene gets the external image.
    record["camera_setups"] = Json::array();
    return record;
}

QString external_resource_name(const QString& cleaned_name, const QString& path, PathStyle style)
{
    if (!cleaned_name.isEmpty())
        return cleaned_name;
    return path.isEmpty() ? QString() : _clean_name(file_stem(path, style));
}

QString _unique_name(const QString& base, const QHash<QString, int>& names)
{
    QString candidate = base;
    // Candidates are cleaned before the test because the passes look names up in cleaned form.
    // With "Hall" and "Hall_1" taken, and cleaning leaving such names as they are, counter 1 is
    // refused and counter 2 gives "Hall_2".
    for (int counter = 1; names.contains(_clean_name(candidate)); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter);  // a "%1" in the name stays text
    return candidate;
}

ReassociationOutcome reassociate_references(Json& shots, Json* scene_document, Json* character_document,
                                            Json* prop_document, ResourceIndexes& indexes)
{
    ReassociationOutcome out;
    // A storyboard whose list is not an array gives an empty outcome, and neither documents nor
    // indexes are touched.
    if (!shots.is_array())
        return out;
    if (scene_document)
        scene_pass(shots, *scene_document, indexes, out);
    if (character_document) {
        resource_pass(shots, *character_document,
                      {ROLE_LISTS, "role_name", "characters", QStringLiteral("人物"), "img_file_path",
                       "costume_image_file_path", &new_external_character, indexes.character_name_to_index,
                       indexes.character_path_to_name, out.characters_changed},
                      indexes.rule, out);
    }
    if (prop_document) {
        resource_pass(shots, *prop_document,
                      {PROP_LISTS, "prop_name", "props", QStringLiteral("物品"), "img_file_path", nullptr,
                       &new_external_prop, indexes.prop_name_to_index, indexes.prop_path_to_name, out.props_changed},
                      indexes.rule, out);
    }
    return out;
}

QString reassociation_report_text(const QStringList& lines)
{
    QStringList shown = lines.mid(0, REPORT_LINES_SHOWN);
    // The last line gives the total, not the remainder: 34 lines show 30 and then a line with 34.
    if (lines.size() > REPORT_LINES_SHOWN)
        shown.append(QStringLiteral("...等共 %1 处调整").arg(lines.size()));
    return shown.join(QLatin1Char('\n'));
}

QString missing_scene_report_text(const QStringList& shot_ids)
{
    if (shot_ids.isEmpty())
        return QString();
    QString ids = shot_ids.mid(0, REPORT_LINES_SHOWN).join(QStringLiteral("、"));
    // The count at the front still covers every shot: 32 ids give "32", the first 30 ids and " 等".
    if (shot_ids.size() > REPORT_LINES_SHOWN)
        ids += QStringLiteral(" 等");
    return QStringLiteral("%1 个分镜引用的场景已不存在: %2").arg(shot_ids.size()).arg(ids);
}

}  // namespace cq
