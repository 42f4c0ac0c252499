// The prompt optimiser ("大模型提示词优化"): an LLM rewrites one image or
// video prompt, told the generation context and shown the ticked reference
// pictures; the user may optimise again on top of the result as often as
// wanted and hands the text back to the dialog that asked. Each call runs in
// a worker thread of its own; the dialog stays live meanwhile, and a call
// still out when the dialog closes is left to end on its own, its answer
// dropped. Every finished call leaves one line in the optimiser's journal.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "assistants/widgets/assistant_chat_support.h"
#include "generation/widgets/generation_assistants.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace cq {

class PromptOptimizeDialog : public QDialog {
    Q_OBJECT
public:
    PromptOptimizeDialog(const OptimizeRequest& request, AssistantServices services, QWidget* parent = nullptr);
    ~PromptOptimizeDialog() override;

    // The result box's text, trimmed.
    QString get_optimized_prompt() const;
    // The generation context as the fields hold it now.
    Json collect_context() const;
    // The ticked pictures in row order (whatever the model takes).
    QStringList ticked_pictures() const;
    // Whether the selected LLM takes pictures, by the settings copy.
    bool model_takes_pictures() const;
    // True while a call is out.
    bool calling() const { return call_.busy(); }

    void start_optimize();
    void use_result();
    void add_pictures();
    void remove_ticked_pictures();
    void show_log();

    void done(int result) override;

    QPlainTextEdit* source_edit = nullptr;
    QComboBox* provider_combo = nullptr;  // hidden; the one entry "Mintway"
    QComboBox* model_combo = nullptr;
    QPushButton* refresh_models_btn = nullptr;
    QLabel* key_hint_label = nullptr;
    QLabel* target_type_label = nullptr;
    QComboBox* gen_model_combo = nullptr;
    QComboBox* usage_combo = nullptr;
    QLineEdit* duration_edit = nullptr;   // video only
    QComboBox* aspect_combo = nullptr;    // video only
    QComboBox* gen_mode_combo = nullptr;  // video only
    QLineEdit* must_have_edit = nullptr;
    QLineEdit* forbidden_edit = nullptr;
    QPlainTextEdit* improve_edit = nullptr;
    QGroupBox* picture_group = nullptr;
    QLabel* picture_hint_label = nullptr;
    QPushButton* add_picture_btn = nullptr;
    QPushButton* remove_picture_btn = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* result_edit = nullptr;
    QPushButton* log_btn = nullptr;
    QPushButton* optimize_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* use_btn = nullptr;

    struct PictureRow {
        QCheckBox* check = nullptr;
        QString path;
        QWidget* row = nullptr;
    };
    const std::vector<PictureRow>& picture_rows() const { return picture_rows_; }

private:
    QWidget* build_model_group();
    QWidget* build_context_group(const Json& context);
    QWidget* build_picture_group();
    void add_picture_row(const QString& path);
    void fill_llm_models();
    void reload_settings();
    void update_picture_state();
    void on_answer(bool ok, const QString& text);

    AssistantServices services_;
    UserPrompts& prompts() const;
    QString target_type_;
    QString target_desc_;
    Json settings_;
    QVBoxLayout* picture_rows_layout_ = nullptr;
    std::vector<PictureRow> picture_rows_;
    assistant_chat::LlmModelPicker picker_;
    assistant_chat::AssistantCall call_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace assistant_windows {

// Opens the optimiser through the shared dialog manager, or raises the open
// one unchanged (its own prompt, pictures and caller stay).
void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest& request,
                                 GenerationAssistants::OptimizeResult on_result, const AssistantServices& services);

}  // namespace assistant_windows
}  // namespace cq
