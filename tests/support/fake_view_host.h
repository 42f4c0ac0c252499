// A window stand-in for view tests: a real Workspace and prompts that answer
// from scripts; every other host call lands in `calls` as "name arg arg …"
// and does nothing else, so a test sees exactly what a view asked of the
// window.
#pragma once

#include "host/view_host.h"
#include "support/fake_prompts.h"
#include "ui/dialog_manager.h"
#include "workspace/workspace.h"

#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace cq::test {

class FakeViewHost : public ViewHost {
public:
    QStringList calls;
    Workspace space;
    FakePrompts fake_prompts;
    QWidget parent_widget;
    SingletonDialogManager dialogs;
    std::optional<Json> clipboard;
    QString view_name = QStringLiteral("storyboard");
    int shot_index = -1;
    int resource_row = -1;                // what current_resource_row answers
    TaskWorkerControl* worker = nullptr;  // what generation_worker answers
    // What resolve_scene_source answers (not found when unset).
    std::optional<Json> scene_source_answer;
    // The answer function of the last picker opened, for a test to answer.
    ImagePickCallback last_pick;

    QWidget* host_widget() override { return &parent_widget; }
    UserPrompts& prompts() override { return fake_prompts; }
    SingletonDialogManager& dialog_manager() override { return dialogs; }
    void show_status(const QString& text, int) override { log("show_status", text); }
    void show_not_available(const QString& feature) override { log("show_not_available", feature); }
    void open_knowledge_config() override { log("open_knowledge_config"); }

    Workspace& workspace() override { return space; }
    QString current_view_name() const override { return view_name; }
    int current_shot_index() const override { return shot_index; }
    int current_resource_row(const QString&) const override { return resource_row; }
    std::optional<Json>& dialogue_clipboard() override { return clipboard; }

    bool save_current_data() override { return log("save_current_data"), true; }
    bool save_scene_data() override { return log("save_scene_data"), true; }
    bool save_file() override { return log("save_file"), true; }
    void on_resource_data_changed() override { log("on_resource_data_changed"); }
    bool apply_generation_result(const GenerationResultTarget& target, const QString& save_path) override
    {
        log("apply_generation_result", target.json_path, target.index, target.field, save_path);
        return true;
    }

    void add_storyboard() override { log("add_storyboard"); }
    void copy_storyboard() override { log("copy_storyboard"); }
    void cut_storyboard() override { log("cut_storyboard"); }
    void paste_storyboard() override { log("paste_storyboard"); }
    void delete_storyboard() override { log("delete_storyboard"); }
    void move_storyboard_up() override { log("move_storyboard_up"); }
    void move_storyboard_down() override { log("move_storyboard_down"); }
    void on_storyboard_selected(int shot) override { log("on_storyboard_selected", shot); }
    void add_scene() override { log("add_scene"); }
    void add_camera(int scene) override { log("add_camera", scene); }
    void delete_scene(int scene) override { log("delete_scene", scene); }
    void delete_camera(int scene, int camera) override { log("delete_camera", scene, camera); }
    void update_scene_tree_item(int scene, const QString& text) override { log("update_scene_tree_item", scene, text); }
    void update_scene_tree_camera_item(int scene, int camera) override
    {
        log("update_scene_tree_camera_item", scene, camera);
    }
    void update_storyboard_stats() override { log("update_storyboard_stats"); }

    Json resolve_role_source(const Json&) const override { return Json{{"found", false}}; }
    Json resolve_prop_source(const Json&) const override { return Json{{"found", false}}; }
    Json resolve_scene_source(const QString&, const QString&) const override
    {
        return scene_source_answer ? *scene_source_answer : Json{{"found", false}};
    }
    void jump_to_shot(int shot) override { log("jump_to_shot", shot); }
    void jump_to_character(int index) override { log("jump_to_character", index); }
    void jump_to_prop(int index) override { log("jump_to_prop", index); }
    void jump_to_scene(const QString& name) override { log("jump_to_scene", name); }
    int add_external_role_to_resource(const Json&) override { return log("add_external_role_to_resource"), -1; }
    int add_external_prop_to_resource(const Json&) override { return log("add_external_prop_to_resource"), -1; }
    int add_external_scene_to_resource(const Json&) override { return log("add_external_scene_to_resource"), -1; }

    void select_project_image(const QString& context, const QString&, const QString&, ImagePickCallback) override
    {
        log("select_project_image", context);
    }
    void select_storyboard_role_image(const QString&, ImagePickCallback on_selected) override
    {
        log("select_storyboard_role_image");
        last_pick = std::move(on_selected);
    }
    void select_storyboard_prop_image(const QString&, ImagePickCallback on_selected) override
    {
        log("select_storyboard_prop_image");
        last_pick = std::move(on_selected);
    }
    void select_reference_image(const QString&, const QString&, ImagePickCallback on_selected) override
    {
        log("select_reference_image");
        last_pick = std::move(on_selected);
    }

    TaskWorkerControl* generation_worker() override { return worker; }
    bool is_task_for_current_project(const Json&) const override { return false; }
    QString project_context;  // what current_project_context answers
    QString current_project_context() const override { return project_context; }
    // The `on_selected` of the last history request, for a test to answer.
    std::function<void(const QString&)> last_history_pick;
    void on_modify_image(const QString& image_path, const Json& context) override
    {
        log("on_modify_image", image_path, QString::fromStdString(context.dump()));
    }
    void select_history_image(const QString& image_path, const Json& context,
                              std::function<void(const QString&)> on_selected) override
    {
        log("select_history_image", image_path, QString::fromStdString(context.dump()));
        last_history_pick = std::move(on_selected);
    }
    void show_audio_api_log_viewer(const QString& language) override { log("show_audio_api_log_viewer", language); }

private:
    template <typename... Args>
    void log(const char* name, const Args&... args)
    {
        QStringList parts{QString::fromLatin1(name)};
        (parts.append(QVariant::fromValue(args).toString()), ...);
        calls.append(parts.join(QLatin1Char(' ')));
    }
};

}  // namespace cq::test
