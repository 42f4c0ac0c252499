// GenerateVideoDialog: the prompt and options of one shot's video job, with
// optional reference videos and audios (RefFileSelectRow). Its rows follow
// the chosen model's capability row; only models the video submission takes
// are offered. It submits nothing: callers read get_options() when it is
// accepted.
//
// VideoGenerationOptions, as get_options() returns it:
//   model, aspect_ratio, duration (integer seconds), audio (false), prompt,
//   resolution, mode ("" without modes)                        always
//   mode_image (= mode)                       the model names its mode row
//   ref_videos / ref_audios (paths)           the model takes them and some
//                                             were chosen
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cq {

class ResizableTextEdit;
class VideoOptionRows;

// A row of chosen reference files: a read-only line, "浏览..." and "清除".
class RefFileSelectRow : public QWidget {
    Q_OBJECT
public:
    explicit RefFileSelectRow(const QString& file_filter, int max_count = 1, QWidget* parent = nullptr,
                              std::shared_ptr<UserPrompts> prompts = {});

    // The cap becomes n, at least 1; the chosen list is cut to it silently.
    void set_max_count(int n);
    int max_count() const { return max_count_; }
    QStringList get_paths() const { return paths_; }
    void clear();
    void browse();

    QLineEdit* line_edit = nullptr;
    QPushButton* browse_btn = nullptr;
    QPushButton* clear_btn = nullptr;

private:
    void show_paths();

    QString filter_;
    int max_count_ = 1;
    QStringList paths_;
    std::shared_ptr<UserPrompts> prompts_;
};

class GenerateVideoDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        Json settings = Json::object();
        QString title = QStringLiteral("生成视频");
        std::function<std::optional<QString>()> refresh_callback;
        // Receives the edited prompt; the dialog stays open.
        std::function<void(const QString& prompt)> save_callback;
        QStringList ref_images;                            // the shot's pictures, for the optimiser only
        std::shared_ptr<UserPrompts> prompts;              // the real boxes when null
        std::shared_ptr<GenerationAssistants> assistants;  // the program's when null
        // A model's capability row, or nothing; get_video_model_config when empty.
        std::function<std::optional<Json>(const QString& model)> model_config;
    };

    explicit GenerateVideoDialog(const QString& prompt_text = QString());
    GenerateVideoDialog(const QString& prompt_text, Options options, QWidget* parent = nullptr);
    ~GenerateVideoDialog() override;

    Json get_options() const;
    QString selected_model() const;
    bool row_shown(QWidget* field) const;

    ResizableTextEdit* prompt_box = nullptr;
    QComboBox* model_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* aspect_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QLabel* mode_label = nullptr;
    QComboBox* duration_combo = nullptr;
    RefFileSelectRow* ref_video_row = nullptr;
    RefFileSelectRow* ref_audio_row = nullptr;
    QPushButton* optimize_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* generate_btn = nullptr;

    void refresh();
    void save();
    void optimize();

private:
    void update_rows();
    QString prompt_text() const;

    Options options_;
    QFormLayout* form_ = nullptr;
    std::unique_ptr<VideoOptionRows> rows_;  // quality, ratio, mode and reference files
};

}  // namespace cq
