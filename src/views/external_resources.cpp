/*
 * Turns a picture reference into a character, prop or scene record of the open project. Both
 * functions take the same path: fetch the document, normalise the picture path, settle a name,
 * look for a record of that name, and append one when there is none. An append is followed by the
 * insertion notice and then the commit. The caller gets a row position, or -1.
 */
#include "views/external_resources.h"

#include "data/data_records.h"
#include "data/path_utils.h"
#include "data/reference_tracker.h"
#include "host/view_host.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/external_references.h"
#include "workspace/workspace.h"

namespace cq {

// Any kind other than KIND_CHARACTER takes the prop branch in the choices below, so callers must
// pass one of the two.
int add_external_resource(ViewHost& host, const QString& kind, const Json& reference)
{
    Workspace& ws = host.workspace();
    const bool character = kind == KIND_CHARACTER;
    const std::shared_ptr<Json>& document = ws.data(kind);
    if (!document)
        return -1;
    const QString path = _normalize_path(json_str(reference, "img_path"));
    const QString name = external_resource_name(reference_item_name(reference, character ? "role_name" : "prop_name"),
                                                path, native_path_style());
    const QString label = character ? QStringLiteral("人物") : QStringLiteral("物品");
    if (name.isEmpty()) {
        host.prompts().warning(host.host_widget(), QStringLiteral("提示"),
                               QStringLiteral("无法确定外部%1名称").arg(label));
        return -1;
    }
    // Duplicates are looked up in the workspace's name index, not by walking the list; a hit
    // returns that position and leaves the document alone.
    const auto& names = character ? ws.indexes().character_name_to_index : ws.indexes().prop_name_to_index;
    if (names.contains(name)) {
        host.prompts().information(host.host_widget(), QStringLiteral("提示"),
                                   QStringLiteral("%1 '%2' 已存在于资源文件中").arg(label, name));
        return names.value(name);
    }
    Json* records = json_list_for_edit(*document, character ? "characters" : "props", true);
    if (!records)
        return -1;
    records->push_back(character ? new_external_character(name, path) : new_external_prop(name, path));
    // The new record is last, so with three records before, the size is now 4 and the notice says
    // position 3, count 1.
    ws.notify_records_inserted(kind, static_cast<int>(records->size()) - 1, 1);
    ws.commit(kind);
    return (character ? ws.indexes().character_name_to_index : ws.indexes().prop_name_to_index).value(name, -1);
}

int add_external_scene(ViewHost& host, const Json& source)
{
    Workspace& ws = host.workspace();
    // Held by value: the pointer keeps this document alive across the modal box below and lets
    // is_open tell whether it is still the open one.
    const std::shared_ptr<Json> scenes_document = ws.data(KIND_SCENE);
    if (!scenes_document)
        return -1;
    const QString path = _normalize_path(json_str(source, "path"));
    const QString name = external_resource_name(_clean_name(json_str(source, "name")), path, native_path_style());
    if (name.isEmpty()) {
        host.prompts().warning(host.host_widget(), QStringLiteral("提示"), QStringLiteral("无法确定外部场景名称"));
        return -1;
    }
    // A null list skips the loop and leaves `existing` at -1; with duplicate names the first one
    // wins.
    const Json* scenes = document_records(scenes_document.get(), KIND_SCENE);
    int existing = -1;
    for (int i = 0; scenes && i < static_cast<int>(scenes->size()); ++i) {
        if (scene_record_name((*scenes)[static_cast<size_t>(i)]) == name) {
            existing = i;
            break;
        }
    }
    if (existing >= 0) {
        // Without a picture there is nothing to put in place of its whole view.
        if (!path.isEmpty() &&
            host.prompts().confirm(host.host_widget(), QStringLiteral("场景已存在"),
                                   QStringLiteral("场景 '%1' 已存在，是否用当前图片更新其全景图？").arg(name))) {
            // The answer came from a modal box: look the record up again.
            Json* scene = ws.is_open(KIND_SCENE, scenes_document) ? ws.record(KIND_SCENE, existing) : nullptr;
            // The box may have outlived the document or the record, in which case nothing is
            // written and the position is still returned.
            if (scene && scene->is_object()) {
                (*scene)["whole_view_img_file_path"] = ss(path);
                ws.commit(KIND_SCENE, existing, existing);
            }
        }
        // A refusal also ends here: the caller gets the scene that exists, by the index or else by
        // the scan.
        return ws.indexes().scene_name_to_index.value(name, existing);
    }
    Json* list = json_list_for_edit(*scenes_document, "scenes", true);
    if (!list)
        return -1;
    list->push_back(new_external_scene(name, path));
    ws.notify_records_inserted(KIND_SCENE, static_cast<int>(list->size()) - 1, 1);
    ws.commit(KIND_SCENE);
    return ws.indexes().scene_name_to_index.value(name, -1);
}

}  // namespace cq
