// AutoImageGenDialog ("图片生成全自动模式"): the automatic image loop for one
// picture, opened from an image generation dialog with its prompt,
// references, model, ratio, quality, output folder and history key.
//  - shows whether the optimiser and the scorers of the generation settings
//    can be called, and the success rule; lets the user choose the image
//    model, a backup model (remembered in the settings) and the options;
//  - Start runs ImageAutoGenWorker in a thread of the dialog-thread registry;
//    each judged attempt becomes a card at the top and is appended to the
//    history of the output folder as it stood at Start; a later Start carries
//    the newest verdicts into the optimiser ("继续全自动生成");
//  - Stop, and closing the window in any way, ask the worker to end and stop
//    listening at once: the window never waits for a call under way, and
//    the worker releases itself when its run returns;
//  - the history of this picture (every earlier run) is shown as cards and
//    can be browsed in the viewer; any kept picture can be picked, and a
//    successful run picks its picture itself;
//  - "使用选定图片作为结果并关闭" accepts: the caller reads get_result().
// `open_auto_gen_dialog` is the entry of the program's assistants
// (program_assistants.h). GUI thread only.
#pragma once

#include "assistants/auto_pipeline_rules.h"
#include "data/json_values.h"
#include "gateway/media_common.h"
#include "generation/widgets/generation_assistants.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace cq {

class AttemptCardList;
class ImageOptionRows;
class RefImageListEditor;
namespace image_auto_pipeline {
class ImageAutoGenWorker;
}

class AutoImageGenDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
        // The gateway's image models, asked in a worker thread after opening
        // (get_first_frame_models when empty); the cached list shows first.
        std::function<std::vector<ModelOption>()> fetch_models;
        // The folder chooser of "浏览…" (a folder dialog when empty); "" when
        // cancelled.
        std::function<QString(const QString& start)> choose_folder;
    };

    explicit AutoImageGenDialog(const AutoGenRequest& request, QWidget* parent = nullptr, Options options = {});
    ~AutoImageGenDialog() override;

    // {image_path, prompt} of the picked attempt; nothing when none is picked.
    std::optional<Json> get_result() const;

    void start();
    void stop();
    bool is_running() const;
    // A card's "选为结果", the viewer's pick and a successful run's own pick.
    void pick(const Json& record);
    void show_details(const Json& record);
    // "选用历史图片…".
    void choose_from_history();
    void use_selected();
    void open_output_dir();
    void open_settings();
    // Reloads the settings and the rule and redraws what shows them.
    void refresh_settings();
    // Takes the gateway's model list, keeping the models chosen.
    void apply_model_list(const std::vector<ModelOption>& models);

    // The folder the running (or last) run writes to, fixed at its Start.
    QString run_folder() const { return run_folder_; }
    const std::vector<Json>& run_records() const { return run_records_; }
    const Json& last_record() const { return last_record_; }
    // The run's options as Start would send them.
    Json collect_gen_options() const;
    QString selected_model() const;
    bool row_shown(QWidget* field) const;

    QPlainTextEdit* prompt_edit = nullptr;
    RefImageListEditor* ref_editor = nullptr;
    QLabel* optimizer_label = nullptr;
    QComboBox* model_combo = nullptr;
    QComboBox* backup_combo = nullptr;
    QComboBox* aspect_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QComboBox* num_result_combo = nullptr;
    QLineEdit* output_edit = nullptr;
    QPushButton* browse_btn = nullptr;
    QGroupBox* scorer_group = nullptr;
    QLabel* scorers_label = nullptr;
    QLabel* rule_label = nullptr;
    QPushButton* settings_btn = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* banner = nullptr;
    QPushButton* history_btn = nullptr;
    AttemptCardList* cards = nullptr;
    QPushButton* open_dir_btn = nullptr;
    QPushButton* use_btn = nullptr;
    QPushButton* close_btn = nullptr;

protected:
    void done(int result) override;

private:
    struct RunPlan;
    std::optional<RunPlan> collect_run();
    void fill_model_combos(const std::vector<ModelOption>& models);
    void update_option_rows();
    void on_backup_changed();
    void update_readiness();
    void load_history_cards();
    void show_banner(bool success, const QString& text);
    void set_last_record(const Json& record);
    void set_start_text();
    // Cancels a running worker and stops listening to it.
    void let_worker_go();

    void on_attempt(int run, const Json& record);
    void on_finished(int run, bool success, const QString& conclusion, const Json& attempts);
    void on_thread_ended(int run);

    Options options_;
    Json settings_;
    image_auto_pipeline::AutoConfig cfg_;
    QString history_key_;
    std::optional<QString> default_ratio_;
    std::optional<QString> default_resolution_;
    QString requested_model_;
    std::function<AutoGenTarget()> task_target_;  // the record the run's jobs are for (AutoGenRequest::task_target)
    bool user_chose_model_ = false;
    std::unique_ptr<ImageOptionRows> rows_;  // ratio, quality, mode and count

    QPointer<image_auto_pipeline::ImageAutoGenWorker> worker_;
    int run_id_ = 0;
    bool listening_ = false;
    QString run_folder_;
    std::vector<Json> run_records_;
    Json last_record_;  // the newest judged attempt known
    bool continued_ = false;
    QString selected_image_;
    QString selected_prompt_;
    QString selected_attempt_;
};

namespace assistant_windows {

void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest& request, GenerationAssistants::AutoResult on_accepted,
                          UserPrompts& prompts);

}  // namespace assistant_windows

}  // namespace cq
