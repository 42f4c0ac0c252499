// The dialogue translator ("翻译台词（大语言模型）"): an LLM turns one Chinese
// dialogue line or narration into one of fourteen languages for dubbing,
// read aloud in about the same time as the Chinese; the user may edit the
// reply or translate again, and writes the text back into the field that
// asked. Each call runs in a worker thread of its own; a call still out when
// the dialog closes is left to end on its own, its answer dropped. Every
// finished call leaves one line in the optimiser's journal.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "assistants/widgets/assistant_chat_support.h"
#include "generation/widgets/generation_assistants.h"

#include <QDialog>
#include <QIcon>

#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace cq {

// The painted flag of a language code, made once per code (GUI thread).
QIcon get_flag_icon(const QString& code);

class DialogueTranslateDialog : public QDialog {
    Q_OBJECT
public:
    DialogueTranslateDialog(const QString& chinese_text, const QString& speaker, const QString& emotion,
                            const QString& dialogue_type, const QString& current_text, AssistantServices services,
                            QWidget* parent = nullptr);
    ~DialogueTranslateDialog() override;

    // The result box's text, trimmed.
    QString get_translated_text() const;
    bool calling() const { return call_.busy(); }

    void start_translate();
    void write_back();
    void show_log();

    void done(int result) override;

    QPlainTextEdit* source_edit = nullptr;
    QComboBox* provider_combo = nullptr;  // hidden; the one entry "Mintway"
    QComboBox* model_combo = nullptr;
    QPushButton* refresh_models_btn = nullptr;
    QComboBox* language_combo = nullptr;
    QLabel* key_hint_label = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* result_edit = nullptr;
    QPushButton* log_btn = nullptr;
    QPushButton* translate_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* write_back_btn = nullptr;

private:
    void fill_llm_models();
    void reload_settings();
    void on_answer(bool ok, const QString& text);
    UserPrompts& prompts() const;

    AssistantServices services_;
    QString chinese_text_;
    QString speaker_;
    QString emotion_;
    QString dialogue_type_;
    Json settings_;
    assistant_chat::LlmModelPicker picker_;
    assistant_chat::AssistantCall call_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace assistant_windows {

// Opens the translator through the shared dialog manager, or raises the
// open one unchanged (its own texts and caller stay).
void translate_dialogue_with_dialog(QWidget* parent, const QString& chinese_text, const QString& speaker,
                                    const QString& emotion, const QString& dialogue_type, const QString& current_text,
                                    GenerationAssistants::TranslateResult on_result, const AssistantServices& services);

}  // namespace assistant_windows
}  // namespace cq
