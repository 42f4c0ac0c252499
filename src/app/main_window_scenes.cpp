// The scene page: showing the scene or set-up of the tree's current row,
// keeping row texts in step with edits, and adding and deleting scenes and
// camera set-ups. Each add or delete is one scene commit (one scene undo
// step, the scene file alone) followed by a rebuild of the tree and the
// selection of the row it worked on.
#include "app/main_window.h"
#include "workspace/documents.h"
#include "workspace/scene_ops.h"
#include "workspace/storyboard_ops.h"

#include <QStatusBar>
#include <QTreeWidget>

namespace cq {
namespace {

// The scene's stored name, or "场景{n}" when it has no `scene_name`.
QString stored_scene_name(const Json& scene, int scene_index)
{
    const Json* name = json_find(scene, "scene_name");
    // The number counts from one, so scene_index 2 without a stored name reads 场景3.
    return name ? value_str(*name) : QStringLiteral("场景%1").arg(scene_index + 1);
}

}  // namespace

// Turns positions in the scene document into a tree row: top-level rows stand for scenes, their
// children for camera set-ups, in list order. A negative camera_index asks for the scene's own
// row. Qt returns null for a position past the end, so callers must expect null. A row found here
// should not be kept across load_data; look it up again after the tree is rebuilt.
QTreeWidgetItem* MainWindow::scene_tree_row(int scene_index, int camera_index) const
{
    QTreeWidgetItem* scene_row = scene_index >= 0 ? scene_tree_->tree->topLevelItem(scene_index) : nullptr;
    if (!scene_row || camera_index < 0)
        return scene_row;
    return scene_row->child(camera_index);
}

// Gives add_camera, delete_scene and delete_camera the record they work on. It returns null
// without a message when no scenes are loaded, and null after a warning when the index matches no
// scene, so callers just return. The pointer leads into the live document and must not be relied
// on once the list may have changed.
Json* MainWindow::target_scene(int scene_index)
{
    if (!scene_data() || scene_data()->empty())
        return nullptr;
    Json* scene = document_record(scene_data().get(), KIND_SCENE, scene_index);
    if (!scene)
        services_.prompts->warning(this, QStringLiteral("警告"), QStringLiteral("目标场景不存在"));
    return scene;
}

void MainWindow::make_scene_row_current(QTreeWidgetItem* row)
{
    // A null row is accepted, so the result of scene_tree_row can be passed in unchecked.
    if (!row)
        return;
    scene_tree_->tree->setCurrentItem(row);
    scene_tree_->tree->scrollToItem(row);
}

void MainWindow::on_scene_tree_selected(const SceneTreeItemData& item)
{
    Json* scene = document_record(scene_data().get(), KIND_SCENE, item.scene_index);
    if (!scene || scene_data()->empty())
        return;
    if (item.type == QLatin1String("scene")) {
        scene_detail_panel_->update_scene(scene_data(), item.scene_index);
        // Here -1 stands for the scene as a whole, with no set-up chosen.
        _update_scene_script_highlight(item.scene_index, -1);
    } else if (item.type == QLatin1String("camera")) {
        const Json& setups = json_array(*scene, "camera_setups");
        // A row whose set-up is no longer in the list leaves the detail panel as it was.
        if (item.camera_index < 0 || item.camera_index >= static_cast<int>(setups.size()))
            return;
        scene_detail_panel_->update_camera(scene_data(), item.scene_index, item.camera_index);
        _update_scene_script_highlight(item.scene_index, item.camera_index);
    }
}

void MainWindow::update_scene_tree_item(int scene_index, const QString& text)
{
    if (QTreeWidgetItem* row = scene_tree_row(scene_index))
        row->setText(0, text);
    // A renamed scene gathers the shots that name it now.
    _refresh_reference_maps();
}

void MainWindow::update_scene_tree_camera_item(int scene_index, int camera_index)
{
    QTreeWidgetItem* row = scene_tree_row(scene_index, camera_index);
    if (!row)
        return;
    const Json* scene = document_record(scene_data().get(), KIND_SCENE, scene_index);
    const Json* setups = scene ? json_find(*scene, "camera_setups") : nullptr;
    // A missing list, a value that is not an array and an index past its end all end in an empty
    // row text.
    const bool present = setups && setups->is_array() && camera_index < static_cast<int>(setups->size());
    // A record gone from the document counts as one with empty fields.
    row->setText(0, present ? camera_setup_label((*setups)[static_cast<size_t>(camera_index)]) : QString());
}

void MainWindow::add_scene()
{
    if (!scene_data() || scene_data()->empty())
        return;
    // A negative position means nothing was appended, so the method ends before anything is saved
    // or rebuilt.
    const int position = append_scene(*scene_data());
    if (position < 0)
        return;
    save_scene_data();
    scene_tree_->load_data(scene_data());
    // The row exists only once load_data has read the longer list, so the lookup has to follow it.
    // The message counts from one: position 4 is shown as 5.
    make_scene_row_current(scene_tree_row(position));
    status_bar()->showMessage(QStringLiteral("已新增场景 %1").arg(position + 1));
}

void MainWindow::add_camera(int scene_index)
{
    Json* scene = target_scene(scene_index);
    if (!scene)
        return;
    const int position = append_camera_setup(*scene, scene_index);
    if (position < 0)
        return;
    // The id is copied out while the scene pointer is fresh; the status message needs it after the
    // save and the rebuild.
    const QString shot_id = json_str((*scene)["camera_setups"][static_cast<size_t>(position)], "shot_id");
    save_scene_data();
    scene_tree_->load_data(scene_data());
    if (QTreeWidgetItem* scene_row = scene_tree_row(scene_index))
        scene_row->setExpanded(true);
    make_scene_row_current(scene_tree_row(scene_index, position));
    status_bar()->showMessage(QStringLiteral("已新增镜头 %1").arg(shot_id));
}

void MainWindow::delete_scene(int scene_index)
{
    const Json* scene = target_scene(scene_index);
    if (!scene)
        return;
    // Name and count are taken before the question is shown. The name is a copy, so the closing
    // message can still use it when the record is gone.
    const QString name = stored_scene_name(*scene, scene_index);
    const int setups = static_cast<int>(json_array(*scene, "camera_setups").size());
    if (!services_.prompts->ask_yes_no(
            this, QStringLiteral("确认删除"),
            QStringLiteral("确定要删除该场景吗？\n\n场景名称: %1\n包含镜头数: %2").arg(name, QString::number(setups))))
        return;
    // The answer came from a modal box: look the list up again.
    Json* scenes = document_records(scene_data().get(), KIND_SCENE);
    // No value means nothing was removed. Otherwise the value is the row to select next, negative
    // when no scene is left, in which case the detail panel is cleared.
    const std::optional<int> next = scenes ? remove_list_element(*scenes, scene_index) : std::nullopt;
    if (!next)
        return;
    save_scene_data();
    // The chapter map is keyed by position: the scenes after this one moved up.
    _build_scene_chapter_map();
    scene_tree_->load_data(scene_data());
    if (*next >= 0)
        make_scene_row_current(scene_tree_row(*next));
    else
        scene_detail_panel_->clear();
    status_bar()->showMessage(QStringLiteral("已删除场景 %1").arg(name));
}

void MainWindow::delete_camera(int scene_index, int camera_index)
{
    const Json* scene = target_scene(scene_index);
    if (!scene)
        return;
    const Json& setups = json_array(*scene, "camera_setups");
    if (camera_index < 0 || camera_index >= static_cast<int>(setups.size())) {
        services_.prompts->warning(this, QStringLiteral("警告"), QStringLiteral("目标镜头不存在"));
        return;
    }
    const Json& setup = setups[static_cast<size_t>(camera_index)];
    // The text falls back in steps: the set-up's label, then its shot_id if that key is present,
    // then 未知镜头.
    QString label = camera_setup_label(setup);
    if (label.isEmpty())
        label = json_find(setup, "shot_id") ? json_str(setup, "shot_id") : QStringLiteral("未知镜头");
    if (!services_.prompts->ask_yes_no(this, QStringLiteral("确认删除"),
                                       QStringLiteral("确定要删除该镜头吗？\n\n镜头: %1").arg(label)))
        return;
    // The scene and its list are fetched anew after the modal question; the earlier references are
    // not used past this point, only the copied label.
    Json* now = document_record(scene_data().get(), KIND_SCENE, scene_index);
    Json* list = now ? json_list_for_edit(*now, "camera_setups") : nullptr;
    const std::optional<int> next = list ? remove_list_element(*list, camera_index) : std::nullopt;
    if (!next)
        return;
    save_scene_data();
    scene_tree_->load_data(scene_data());
    QTreeWidgetItem* scene_row = scene_tree_row(scene_index);
    if (scene_row && *next >= 0)
        scene_row->setExpanded(true);
    // After the last set-up is deleted the selection moves up to the scene's own row, which was
    // not expanded because it has no children to show.
    make_scene_row_current(*next >= 0 ? scene_tree_row(scene_index, *next) : scene_row);
    status_bar()->showMessage(QStringLiteral("已删除镜头 %1").arg(label));
}

}  // namespace cq
