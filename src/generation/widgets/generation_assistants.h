// What the generation dialogs ask of the image and prompt assistants: the
// prompt optimiser, the automatic image dialog, the dialogue translator, the
// viewer of automatic attempts, the annotation editor and the history of
// modified pictures.
// Each opens a modeless window of its own and answers later, on the GUI
// thread, through the callbacks given here. Until the assistants exist the program's instance is
// a placeholder that says the feature is not there yet; tests install one of
// their own. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"
#include "workspace/record_keys.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace cq {

// One request for the prompt optimiser.
struct OptimizeRequest {
    QString prompt;
    QStringList ref_images;             // picture paths, in @image order (missing ones included)
    QString target_type;                // "image" or "video"
    QString target_desc;                // shown as the target
    Json gen_context = Json::object();  // gen_model; for video also duration, aspect, gen_mode
};

// The record an automatic run's pictures are for, as it stands when the run
// starts.
struct AutoGenTarget {
    // As a generation task addresses it: its positions, field, identity and
    // data file.
    Json params = Json::object();
    // A copy of the records those positions point into, with their keys, by
    // which another run's job is told to be the record's
    // (ActiveTaskFilter::records and keys).
    KeyedRecords records;
    // Set when the record is gone: why no run starts.
    QString gone;
};

// One hand-over to the automatic image mode.
struct AutoGenRequest {
    QString prompt;
    Json ref_images = Json::array();  // {path, name} maps in @image order
    QString gen_model;
    QString aspect_ratio;
    std::optional<QString> resolution;  // only for models that take one
    QString output_dir;
    QString history_key;
    // The record the picture is for, looked up as each run starts: the
    // record may have moved, or gone, since the dialog opened. Empty when the
    // picture serves no record. Each job of the run goes into the task list
    // as a job of that record.
    std::function<AutoGenTarget()> task_target;
};

// How a submission of the annotation editor or of the history of modified
// pictures ends, told once, at once or later (its claim waits for the task
// file on a thread of its own): true when its job was queued.
using SubmissionAnswer = std::function<void(bool queued)>;
// The history's "使用当前参数重新生成": the dialog's options and the chosen
// picture's `ImageMeta` with `file_path` (the picture) and `no_mask`.
using HistoryRegenerate = std::function<void(const Json& options, const Json& meta, SubmissionAnswer answer)>;

// One request for the annotation editor ("修改成图").
struct ImageEditRequest {
    QString image_path;  // the picture to mark
    QString default_prompt;
    Json settings = Json::object();  // the generation settings, read afresh
    QString title = QStringLiteral("修改成图");
    QString default_model;         // empty: the editor's default model
    QString default_aspect_ratio;  // empty: the settings', else the model's
    QString default_resolution;    // empty: the model's default
    // The history root and sub-folder, so that the editor's own history
    // button can load an earlier modification as its base picture.
    QString history_base_dir;
    QString history_subdir;
    // What 使用当前参数重新生成 does in that history: the same as in the
    // history opened from the picture's menu.
    HistoryRegenerate regenerate;
};

// The annotation editor at "提交修改", as its caller reads it.
class ImageEditor {
public:
    virtual ~ImageEditor() = default;
    // {model, aspect_ratio, prompt, plus resolution, mode, num_result when
    // the model takes them}.
    virtual Json get_options() const = 0;
    // The current base picture: the one the editor was opened with, or the
    // earlier modification the user loaded into it (the marks are on it).
    virtual QString image_path() const = 0;
    // "{base name}_modified_{timestamp}.png" in `folder` (created).
    virtual QString get_annotation_save_path(const QString& folder) = 0;
    // Draws the marks onto the base picture at its full size and writes it
    // to `path` in a worker thread, the editor showing that it exports and
    // taking no other submission meanwhile. `done` then runs on the GUI
    // thread with whether `path` holds the whole copy; the submission it
    // starts says through `answer` whether it is complete: true closes the
    // editor as accepted, false returns it to the user, who meanwhile sees
    // it still exporting. An editor closed first abandons the export: `done`
    // never runs and nothing is left at `path`. False, starting nothing,
    // when there is no picture to export.
    virtual bool export_annotation(const QString& path,
                                   std::function<void(bool written, SubmissionAnswer answer)> done) = 0;
};

// One request for the history of a picture's modifications.
struct ImageHistoryRequest {
    QString base_dir;  // the history root (or the folder of the data file)
    QString subdir;
    // The picture whose modifications are listed: entries whose sidecar
    // names it as `root_original_path`, else as `original_path`, or without
    // a sidecar, files named "{its base name}_…".
    QString original_path;
    QString mode = QStringLiteral("apply");  // "apply" or "select"
};

class GenerationAssistants {
public:
    // The optimised text, or nothing when it came back empty.
    using OptimizeResult = std::function<void(const std::optional<QString>& text)>;
    // The automatic dialog's result when it was accepted: {image_path,
    // prompt}, or null when no picture was picked.
    using AutoResult = std::function<void(const Json& result)>;

    virtual ~GenerationAssistants() = default;
    // Opens the optimiser (or raises the open one, whose own caller is then
    // kept). `on_result` runs only when the user takes a result.
    virtual void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest& request,
                                             OptimizeResult on_result) = 0;
    // Opens the automatic image dialog (or raises the open one).
    // `on_accepted` runs only when a newly opened dialog is accepted.
    virtual void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest& request, AutoResult on_accepted) = 0;
    // The trimmed translation, or nothing when it came back empty.
    using TranslateResult = std::function<void(const std::optional<QString>& text)>;
    // Opens the dialogue translator (or raises the open one, which keeps
    // its own text and caller). `on_result` runs only when the user writes
    // the translation back.
    virtual void translate_dialogue_with_dialog(QWidget* parent, const QString& chinese_text, const QString& speaker,
                                                const QString& emotion, const QString& dialogue_type,
                                                const QString& current_text, TranslateResult on_result) = 0;
    // The chosen attempt record (an `AutoAttempt`).
    using AttemptPick = std::function<void(const Json& record)>;
    // Opens the viewer of a picture's automatic attempts (`records`, oldest
    // first, read from a history file in `history_dir`) titled "生成过程 -
    // {title}" (or raises the open one). With `on_pick`, each card offers
    // "选为结果", which calls it and closes the viewer.
    virtual void show_attempts(QWidget* parent, const QString& title, const Json& records, const QString& history_dir,
                               AttemptPick on_pick) = 0;
    // Runs at the annotation editor's "提交修改" once a prompt is given,
    // while the editor is open: it has the marked copy exported
    // (ImageEditor::export_annotation), whose answer closes the editor. When
    // it starts no export the editor stays open as it was.
    using ImageEditAccepted = std::function<void(ImageEditor& editor)>;
    // Opens the annotation editor (or raises the open one, whose own request
    // is then kept). `on_accepted` belongs to a newly opened editor.
    virtual void open_image_editor(QWidget* parent, const ImageEditRequest& request, ImageEditAccepted on_accepted) = 0;
    // The picture the user applied (or loaded) and its `ImageMeta`.
    using HistoryAccepted = std::function<void(const QString& path, const Json& meta)>;
    // Opens the history of modified pictures (or raises the open one, whose
    // own request is then kept). The callbacks belong to a newly opened dialog.
    virtual void open_image_history(QWidget* parent, const ImageHistoryRequest& request, HistoryRegenerate regenerate,
                                    HistoryAccepted on_accepted) = 0;
};

// The placeholder: each request is answered with "提示" / "…尚未提供" through
// `prompts` (the real message boxes when null) and no callback runs.
std::shared_ptr<GenerationAssistants> make_placeholder_assistants(std::shared_ptr<UserPrompts> prompts = {});

// The program's assistants (the placeholder until others are installed).
std::shared_ptr<GenerationAssistants> generation_assistants();
// Installs `assistants`; null puts the placeholder back.
void set_generation_assistants(std::shared_ptr<GenerationAssistants> assistants);

}  // namespace cq
