// What the media buttons, drops, preview menus and narration slots of the
// shot detail panel do: choose, drop and delete the scene image, the first
// frame and the video; show the final prompts; queue a first frame; submit a
// video in a worker thread; play it; the shot's call log; the modification
// and history requests of the three pictures; tail frames pulled from
// another shot's video; and choosing, clearing and playing narration audio.
//
// An action that answers later (a picker, the decode of a chosen picture, a
// generation dialog, the tail frame selector, the modification history, the
// video submission) follows the shot it was started for through inserts,
// removals and moves of the shot list: its result goes into that shot, its
// previews are refreshed only while that shot is on show, and it is dropped
// once that shot is gone or its document replaced. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"
#include "generation/generation_tasks.h"
#include "views/picture_choices.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq {

class DetailPanel;
class GenerationAssistants;
class ShotDetailView;
class ViewHost;
class Workspace;

// A shot of the open storyboard, followed through the workspace's inserts,
// removals and moves until it is removed or its document replaced.
class ShotAnchor : public QObject {
    Q_OBJECT
public:
    ShotAnchor(Workspace& workspace, std::shared_ptr<Json> document, int position);

    // The shot, or nullptr once it is gone.
    Json* shot();
    int position() const { return position_; }
    const std::shared_ptr<Json>& document() const { return document_; }

private:
    QPointer<Workspace> workspace_;
    std::shared_ptr<Json> document_;
    int position_ = -1;
};

class ShotActions : public QObject {
    Q_OBJECT
public:
    // Lives as long as the panel (its child). install() sets the panel's hooks.
    ShotActions(ViewHost& host, DetailPanel& panel);

    // Sets the panel's action hooks and the three pictures' modify and
    // history requests; narration actions this class does not handle go to
    // the hook the panel had before. The translate button is taken over too, so
    // that a translation reaches the shot it was asked for.
    void install();

    void run(const QString& action, const QString& argument);
    void run_narration(const QString& action, const QString& language);

    void on_scene_image_click();
    void on_scene_image_dropped(const QString& file_path);
    void on_img_choose_click();
    void on_img_preview_dropped(const QString& file_path);
    void on_img_delete_click();
    void on_img_generate_click();
    void on_img_show_prompt_click();
    void on_play_video_click();
    void on_video_choose_click();
    void on_video_preview_dropped(const QString& file_path);
    void on_video_delete_click();
    void on_video_generate_click();
    void on_video_show_prompt_click();
    void on_video_show_log_click();
    // `field`: img_file_path, scene_image_path or tail_frame_ref_path.
    void on_modify_image(const QString& field, const QString& image_path);
    void on_history_image(const QString& field, const QString& image_path);
    void on_extract_tail_frame_click();
    void on_clear_tail_frame_click();
    void on_use_tail_frame_as_first_frame();
    void on_translate_narration();
    void _apply_translated_narration(const std::shared_ptr<ShotAnchor>& anchor, const std::optional<QString>& text);
    void on_select_narration_audio(const QString& language);
    void on_delete_narration_audio(const QString& language);
    void on_play_narration_audio(const QString& language);
    void _set_narration_audio_path(const QString& language, const QString& path);

    // "首帧图片" beside the storyboard file (created), or in Documents/Framemoor
    // without one.
    QString _get_first_frame_save_dir() const;
    // The modification folder of a picture's history sub-folder.
    QString modification_dir(const QString& history_subdir) const;

    // The generation dialogs' assistants (the program's when null) and, for
    // tests, their model lists and capability rows (the gateway's when empty).
    std::shared_ptr<GenerationAssistants> assistants;
    std::function<std::vector<ModelOption>()> fetch_image_models;
    std::function<Json(const QString& model)> image_model_config;
    std::function<std::optional<Json>(const QString& model)> video_model_config;

signals:
    // A video submission's answer has been handled (shown and committed).
    void video_submission_handled(bool ok, const QString& message);

private:
    std::shared_ptr<ShotAnchor> anchor_bound();
    bool on_show(const std::shared_ptr<ShotAnchor>& anchor) const;
    void commit(const std::shared_ptr<ShotAnchor>& anchor);
    void apply_chosen_image(const std::shared_ptr<ShotAnchor>& anchor, bool scene, const QString& path);
    void drop_picture(bool scene, const QString& file_path);
    // A picture chosen or dropped for the scene image or the first frame is
    // decoded for its preview on a thread (a 12000 x 12000 picture takes
    // seconds), which tells whether it is a picture at all: the shot takes
    // `path` when the answer comes, else the user is warned with
    // `not_a_picture`. The answer is dropped when the shot is gone or another
    // picture was chosen for it (or its first frame deleted) meanwhile.
    void take_picture_later(const std::shared_ptr<ShotAnchor>& anchor, bool scene, const QString& path,
                            const QString& not_a_picture);
    // The scene image (or the first frame) of the shot an anchor follows.
    struct ShotPicture {
        std::shared_ptr<ShotAnchor> anchor;
        bool scene = false;
    };
    void on_picture_decoded(const ShotPicture& picture, const QString& path, bool decoded,
                            const QString& not_a_picture);
    void set_media(const std::shared_ptr<ShotAnchor>& anchor, const char* key, const QString& path);
    void _on_first_frame_generate_accepted(const std::shared_ptr<ShotAnchor>& anchor, const Json& options,
                                           const QString& built_prompt);
    // The claim's answer: refused (busy, not written) in a box, or queued.
    void _on_first_frame_queued(const std::shared_ptr<ShotAnchor>& anchor, const generation_tasks::AddIfIdle& added);
    void _on_video_generate_accepted(const std::shared_ptr<ShotAnchor>& anchor, const Json& options);
    void _on_video_submit_finished(const std::shared_ptr<ShotAnchor>& anchor, bool ok, const QString& message);
    void _on_tail_frame_selected(const std::shared_ptr<ShotAnchor>& anchor, const QString& path);
    // What the extraction's worker gives back: the frames written, or
    // nothing once the user cancelled.
    void _on_tail_frames_extracted(const std::shared_ptr<ShotAnchor>& anchor, const QStringList& frames,
                                   bool cancelled);
    QString storyboard_file() const;
    // Whether 显示接口调用日志 is reading the journal (one read at a time).
    bool log_reading_ = false;
    // The queued or running jobs of `type` of the shot at `position` of the
    // open storyboard, found as the write-back finds their shots.
    generation_tasks::ActiveTaskFilter shot_jobs(int position, const char* type) const;
    // Opens the project image picker for the bound shot's scene image or first frame.
    void choose_image(bool scene);
    // Removes a media key of the bound shot, clears its preview and commits.
    void delete_media(const char* key, void (DetailPanel::*update_preview)(const QString&));
    // Shows the bound shot's prompt as `prompt_of` finds it, or `empty_text`.
    void show_shot_prompt(const QString& title, const QString& empty_text,
                          const std::function<QString(Json&)>& prompt_of);

    ViewHost& host_;
    DetailPanel& panel_;
    std::function<void(const QString&, const QString&)> previous_narration_;
    // The pictures chosen whose decode has not answered yet.
    PictureChoices<ShotPicture> picture_choices_;
};

// The first-frame file of a shot: "{id}_{model}_{aspect}{_res}_{stamp}.jpg"
// in `folder`, every part from outside made safe for a file name; a name
// that a file or a running task already has gets "_2", "_3" …. Empty when
// the result would not lie inside `folder`.
QString first_frame_save_path(const QString& folder, const Json& shot, int position, const Json& options);

// The journal entries that belong to a shot's tasks: an entry matches when
// its `request_id`, or a text value of its `params` or `request_body`, is
// one of the tasks' ids (uuid, task_id, cap_task_id, submission request id)
// as a whole, or its `shot_id` there is the tasks' params.shot_id.
bool api_log_entry_matches(const Json& entry, const QStringList& ids, const QStringList& shot_ids);

// Gives the window's shot panel its actions (when it is the program's panel).
void install_shot_actions(ViewHost& host, ShotDetailView* panel);

}  // namespace cq
