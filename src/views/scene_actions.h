// What the scene page's generation buttons do: a scene's whole view, its five
// special views and a camera set-up's image through the image generation
// dialog and a background submission; the final prompt (and reference list)
// a later generation will use; picking a picture from the automatic mode's
// attempts; choosing the whole view, a special view's or a set-up's picture
// from a file; and the previews' modification and modification-history
// requests.
//
// Every action notes the record it was started for (document, positions and
// who the record is) and looks it up again when its answer comes: a reload,
// an undo or a deletion in between drops the answer instead of writing it
// into another record. Results of submitted jobs reach the records later
// through the task worker and the window, not through here.
//
// Generation dialogs, final prompt dialogs are one-per-class windows of the
// given dialog manager (the program-wide one, shared with the shot panel).
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/generation_assistants.h"
#include "generation/widgets/image_generation_dialog.h"
#include "views/picture_choices.h"
#include "workspace/record_keys.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cq {

class SceneDetailPanel;
class SingletonDialogManager;
class ViewHost;

// A scene (camera_index < 0) or set-up as an action noted it.
struct SceneRecordRef {
    std::shared_ptr<Json> document;
    int scene_index = -1;
    int camera_index = -1;
    Json identity = Json::object();  // the record's identifying names then
    // The keys of the scene and set-up then (record_keys.h): a late answer
    // finds the record by them wherever it went since; 0 when not known.
    RecordKey key = 0;
    RecordKey setup_key = 0;
};

class SceneActions : public QObject {
    Q_OBJECT
public:
    SceneActions(ViewHost& host, SceneDetailPanel& panel, SingletonDialogManager& dialogs, QObject* parent = nullptr);

    // Sets the panel's generation, prompt, history and modification hooks
    // (not the batch: the window runs that).
    void connect_panel();

    void on_generate_whole_view();
    void on_view_whole_view_prompt();
    void on_whole_view_gen_history();
    void on_generate_scene_multi_view(const QString& view);
    void on_view_multi_view_prompt(const QString& view);
    void on_generate_camera_image();
    void on_view_camera_prompt();
    void on_camera_gen_history();
    // The previews' "修改成图" and "历史修改图"; `target` is
    // "scene_whole_view", "scene_multi_view" or "camera_image".
    void on_modify_image(const QString& target, const QString& view, const QString& image_path);
    void on_history_image(const QString& target, const QString& view, const QString& image_path);

    // The reference lists used when the record keeps none of its own.
    static Json _get_whole_view_default_refs(const Json& scene);
    static Json _get_camera_default_refs(const Json& scene, const Json& camera);
    // Copies a picked attempt's picture to "{folder}/{prefix}_{time}.jpg";
    // nothing when the source is gone or the copy failed (said in a box).
    std::optional<QString> _copy_history_image(const Json& record, const QString& folder, const QString& name_prefix);

    // The panel's picture choices (选择全景图片, a special view's, a
    // set-up's): the project image picker for the bound record's picture
    // under `key`. The chosen file is decoded off the GUI thread first (a
    // 12000 x 12000 picture takes seconds) and taken by that record wherever
    // it stands when the answer comes; the newest choice for one picture
    // wins, and deleting the picture meanwhile drops the choice.
    void choose_picture(const QString& context, const std::string& key, bool camera);
    void forget_picture(const std::string& key, bool camera);

    // The reference with the positions its record has now (found by its keys;
    // -1 once it is gone); unchanged when its keys are not known.
    SceneRecordRef placed(const SceneRecordRef& ref) const;
    // The record noted in `ref` if it is still there, else nullptr.
    Json* lookup(const SceneRecordRef& ref) const;
    // Commits the scene of `ref` where it stands now.
    void commit_record(const SceneRecordRef& ref);

    // Seams for tests: the assistants (the program's when null) and a last
    // touch to every generation dialog's options (offline model lists).
    std::shared_ptr<GenerationAssistants> assistants;
    std::function<void(GenerateFirstFrameDialog::Options&)> adjust_dialog_options;

private:
    // The bound scene (and set-up) and the open scene file, or a warning
    // and nothing.
    std::optional<SceneRecordRef> bound_scene();
    std::optional<SceneRecordRef> bound_camera();
    bool _check_scene_file();
    QString scene_file() const;
    SceneRecordRef make_ref(int scene_index, int camera_index) const;

    void open_generation_dialog(const QString& prompt, GenerateFirstFrameDialog::Options options,
                                std::function<void(const Json& options)> on_accept);
    std::shared_ptr<GenerationAssistants> the_assistants() const;
    std::shared_ptr<UserPrompts> shared_prompts() const;

    void submit_whole_view(const SceneRecordRef& ref, const Json& options, const Json& settings);
    void submit_multi_view(const SceneRecordRef& ref, const QString& view, const Json& opened_refs, const Json& options,
                           const Json& settings);
    void submit_camera(const SceneRecordRef& ref, const Json& options, const Json& settings);
    // The three submission-finished handlers.
    void _on_whole_view_submitted(const SceneRecordRef& ref, bool ok, const QString& message);
    void _on_multi_view_submitted(const SceneRecordRef& ref, const QString& title, bool ok, const QString& message);
    void _on_camera_submitted(const SceneRecordRef& ref, bool ok, const QString& message);
    // A submission's answer: on success the scene commit and "提交成功" with
    // `submitted_text`; a skip as information; else "提交失败" with `failed_text`.
    void report_submission(const SceneRecordRef& ref, bool ok, const QString& message, const QString& submitted_text,
                           const QString& failed_text);

    void show_final_prompt(const QString& title, const QString& prompt, const Json& refs,
                           std::function<std::optional<std::pair<QString, Json>>()> refresh, const SceneRecordRef& ref,
                           const char* prompt_key, const char* refs_key);
    bool _save_final_prompt(const SceneRecordRef& ref, const std::string& prompt_key, const std::string& refs_key,
                            const QString& prompt, const Json& refs);

    void _show_scene_gen_history(const QString& title, const QString& folder, const QString& history_key,
                                 std::function<void(const Json& record)> on_apply);
    // Writes `path` under `key` of the noted record, commits and announces
    // it; false (and nothing written) when the record is gone.
    bool store_image(const SceneRecordRef& ref, const std::string& key, const QString& path);

    // One picture (`key`) of a noted scene or set-up.
    struct ScenePicture {
        SceneRecordRef ref;
        std::string key;
    };
    void take_picture_later(const SceneRecordRef& ref, const std::string& key, const QString& path);
    void on_picture_decoded(const ScenePicture& picture, const QString& path, bool decoded);
    // Whether the panel shows the record of `ref` where it stands now.
    bool on_show(const SceneRecordRef& ref) const;
    bool same_picture(const ScenePicture& a, const ScenePicture& b) const;

    ViewHost& host_;
    SceneDetailPanel& panel_;
    SingletonDialogManager& dialogs_;
    // The pictures chosen whose decode has not answered yet.
    PictureChoices<ScenePicture> picture_choices_;
};

}  // namespace cq
