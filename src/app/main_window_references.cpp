// References between shots and resources: the lookup tables over the open
// character, prop and scene documents, the three resolvers the views use,
// the reference maps behind the views' "referenced" marks, the commit of
// the resource pages, the four jumps between views, the three ways an
// outside picture becomes a resource, and "重新关联所有引用".
#include "app/main_window.h"
#include "workspace/documents.h"
#include "workspace/external_references.h"

#include <QListWidget>
#include <QStatusBar>

namespace cq {

// --- indexes and resolvers --------------------------------------------------------------

void MainWindow::_build_resource_indexes()
{
    workspace_.rebuild_references();
}

void MainWindow::_clear_resource_indexes()
{
    workspace_.clear_references();
}

Json MainWindow::resolve_role_source(const Json& role_data) const
{
    return cq::resolve_role_source(workspace_.indexes(), role_data);
}

Json MainWindow::resolve_prop_source(const Json& prop_ref) const
{
    return cq::resolve_prop_source(workspace_.indexes(), prop_ref);
}

Json MainWindow::resolve_scene_source(const QString& scene_name, const QString& scene_image_path) const
{
    return cq::resolve_scene_source(workspace_.indexes(), scene_name, scene_image_path);
}

// --- reference maps and the resource pages' commit --------------------------------------

void MainWindow::_refresh_reference_maps()
{
    workspace_.rebuild_references();
}

// The views' "referenced" marks follow the workspace's maps.
void MainWindow::on_references_changed()
{
    const ReferenceMap& map = workspace_.references();
    if (scene_tree_) {
        scene_tree_->set_scene_refs(map.scenes);
        scene_tree_->set_camera_refs(map.cameras);
    }
    if (scene_detail_panel_)
        scene_detail_panel_->set_camera_refs(map.cameras);
    if (character_editor_)
        character_editor_->set_refs(map.characters);
    if (prop_editor_)
        prop_editor_->set_refs(map.props);
}

void MainWindow::on_resource_data_changed()
{
    save_file();
    workspace_.rebuild_references();
    // The page took a snapshot of the edit: 撤销 now has a step to offer.
    update_undo_redo_state();
}

// --- jumps ------------------------------------------------------------------------------------

void MainWindow::jump_to_shot(int shot_index)
{
    if (shot_index < 0 || shot_index >= storyboard_list_->count())
        return;
    switch_view(KIND_STORYBOARD);
    select_storyboard_row(shot_index);
}

void MainWindow::jump_to_character(int index)
{
    if (index < 0 || index >= character_editor_->list_widget->count())
        return;
    switch_view(KIND_CHARACTER);
    character_editor_->list_widget->setCurrentRow(index);
}

void MainWindow::jump_to_prop(int index)
{
    if (index < 0 || index >= prop_editor_->list_widget->count())
        return;
    switch_view(KIND_PROP);
    prop_editor_->list_widget->setCurrentRow(index);
}

void MainWindow::jump_to_scene(const QString& scene_name)
{
    if (!scene_data())
        return;
    switch_view(KIND_SCENE);
    scene_tree_->select_scene_by_name(scene_name);
}

// --- outside pictures becoming resources ------------------------------------------------------

int MainWindow::add_external_resource(const QString& kind, const Json& reference)
{
    const bool character = kind == KIND_CHARACTER;
    const std::shared_ptr<Json>& document = workspace_.data(kind);
    if (!document)
        return -1;
    const QString path = _normalize_path(json_str(reference, "img_path"));
    const QString name = external_resource_name(reference_item_name(reference, character ? "role_name" : "prop_name"),
                                                path, native_path_style());
    const QString label = character ? QStringLiteral("人物") : QStringLiteral("物品");
    if (name.isEmpty()) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("无法确定外部%1名称").arg(label));
        return -1;
    }
    const auto& names =
        character ? workspace_.indexes().character_name_to_index : workspace_.indexes().prop_name_to_index;
    if (names.contains(name)) {
        services_.prompts->information(this, QStringLiteral("提示"),
                                       QStringLiteral("%1 '%2' 已存在于资源文件中").arg(label, name));
        return names.value(name);
    }
    Json* records = json_list_for_edit(*document, character ? "characters" : "props", true);
    if (!records)
        return -1;
    records->push_back(character ? new_external_character(name, path) : new_external_prop(name, path));
    _build_resource_indexes();
    refresh_document_view(kind);
    save_file();
    return names.value(name, -1);
}

int MainWindow::add_external_role_to_resource(const Json& role_data)
{
    return add_external_resource(KIND_CHARACTER, role_data);
}

int MainWindow::add_external_prop_to_resource(const Json& prop_info)
{
    return add_external_resource(KIND_PROP, prop_info);
}

int MainWindow::add_external_scene_to_resource(const Json& source_info)
{
    if (!scene_data())
        return -1;
    const QString path = _normalize_path(json_str(source_info, "path"));
    const QString name = external_resource_name(_clean_name(json_str(source_info, "name")), path, native_path_style());
    if (name.isEmpty()) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("无法确定外部场景名称"));
        return -1;
    }
    const Json* scenes = document_records(scene_data().get(), KIND_SCENE);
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
            services_.prompts->confirm(this, QStringLiteral("场景已存在"),
                                       QStringLiteral("场景 '%1' 已存在，是否用当前图片更新其全景图？").arg(name))) {
            // The answer came from a modal box: look the record up again.
            if (Json* scene = document_record(scene_data().get(), KIND_SCENE, existing); scene && scene->is_object()) {
                (*scene)["whole_view_img_file_path"] = ss(path);
                _build_resource_indexes();
                refresh_document_view(KIND_SCENE);
                save_file();
            }
        }
        return workspace_.indexes().scene_name_to_index.value(name, existing);
    }
    Json* list = json_list_for_edit(*scene_data(), "scenes", true);
    if (!list)
        return -1;
    list->push_back(new_external_scene(name, path));
    _build_resource_indexes();
    refresh_document_view(KIND_SCENE);
    save_file();
    return workspace_.indexes().scene_name_to_index.value(name, -1);
}

void MainWindow::reassociate_all_references()
{
    if (!storyboard_data()) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("请先打开分镜 JSON 文件"));
        return;
    }
    // A kind takes part only with a document that has a file to go back to.
    const auto taking_part = [this](const QString& kind) -> Json* {
        const OpenDocument& open = workspace_.document(kind);
        return open.data && !open.path.isEmpty() ? open.data.get() : nullptr;
    };
    Json* scenes = taking_part(KIND_SCENE);
    Json* characters = taking_part(KIND_CHARACTER);
    Json* props = taking_part(KIND_PROP);
    if (!scenes && !characters && !props) {
        services_.prompts->warning(this, QStringLiteral("提示"),
                                   QStringLiteral("当前没有打开任何资源文件（场景/人物/物品）"));
        return;
    }
    _build_resource_indexes();
    Json* shots = current_shots();
    if (!shots || shots->empty()) {
        services_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("当前没有分镜"));
        return;
    }

    // The walk adds the resources it creates to its own copy of the indexes.
    ResourceIndexes indexes = workspace_.indexes();
    const ReassociationOutcome outcome = reassociate_references(*shots, scenes, characters, props, indexes);
    const QString missing = missing_scene_report_text(outcome.missing_scene_shots);
    if (outcome.lines.isEmpty()) {
        services_.prompts->information(this, QStringLiteral("重新关联完成"),
                                       missing.isEmpty() ? QStringLiteral("所有引用关联关系均已正确，无需调整")
                                                         : QStringLiteral("没有可自动调整的关联。\n\n") + missing);
        return;
    }
    _build_resource_indexes();
    if (outcome.scenes_changed)
        refresh_document_view(KIND_SCENE);
    if (outcome.characters_changed)
        refresh_document_view(KIND_CHARACTER);
    if (outcome.props_changed)
        refresh_document_view(KIND_PROP);
    const bool saved = save_file();
    _refresh_reference_maps();
    for (const int index : outcome.changed_shots)
        workspace_.notify_records_changed(KIND_STORYBOARD, index, index);
    if (outcome.changed_shots.count(current_index_) && right_panel_->storyboard() == storyboard_data())
        right_panel_->update_data(storyboard_data(), current_index_);
    // A failed save has shown its error; the changes wait in memory for the next save.
    if (saved) {
        QString report = reassociation_report_text(outcome.lines);
        if (!missing.isEmpty())
            report += QStringLiteral("\n\n") + missing;
        services_.prompts->information(this, QStringLiteral("重新关联完成"), report);
    }
}

}  // namespace cq
