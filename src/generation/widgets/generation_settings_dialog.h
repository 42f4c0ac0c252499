// GenerationSettingsDialog (「设置 → 生成通用设置」): what every generation
// shares — the common and negative prompts, the default aspect ratio, the
// prompt font size, the model of each function, the success rule of the
// automatic image mode with its scorers, and the storyboard design model
// with its scorers. It reads the settings once when built and, on "保存",
// hands exactly its own keys to the merging settings save, so keys it does
// not edit (and the gateway key in the credential store) are left as they
// are on disk. Modeless, one at a time; a save ends with accept. GUI thread
// only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace cq {

class LLMSelector;
class ScoreModelRow;

class GenerationSettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        // Opens the knowledge-base configuration; only the main window gives
        // one, elsewhere the button does nothing.
        std::function<void()> open_knowledge_config;
        std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
    };

    explicit GenerationSettingsDialog(QWidget* parent = nullptr, Options options = {});

    // The keys "保存" writes, read from the controls.
    Json collect_settings() const;
    // "保存": writes collect_settings() through the merging save and accepts;
    // a failed write is shown and the dialog stays open.
    void save_and_close();

    // 通用设置
    QPlainTextEdit* common_prompt_edit = nullptr;
    QPlainTextEdit* negative_prompt_edit = nullptr;
    QComboBox* aspect_ratio_combo = nullptr;
    QSpinBox* prompt_font_size_spin = nullptr;
    // 图片全自动生成
    QComboBox* score_count_combo = nullptr;
    std::array<ScoreModelRow*, 5> score_rows{};
    std::array<QLabel*, 5> score_row_labels{};
    LLMSelector* optimize_selector = nullptr;
    QSpinBox* min_models_spin = nullptr;
    QSpinBox* min_score_spin = nullptr;
    QSpinBox* avg_score_spin = nullptr;
    QComboBox* success_mode_combo = nullptr;
    QSpinBox* max_attempts_spin = nullptr;
    // 功能模型统一配置
    LLMSelector* translate_selector = nullptr;
    QComboBox* image_model_combo = nullptr;
    QComboBox* video_model_combo = nullptr;
    QComboBox* speech_ch_combo = nullptr;
    QComboBox* speech_en_combo = nullptr;
    std::array<QLabel*, 4> model_status_labels{};  // image, video, Chinese, second language
    // 知识库配置
    QLabel* knowledge_tip_label = nullptr;
    QPushButton* knowledge_btn = nullptr;
    // 分镜设计模型
    LLMSelector* design_selector = nullptr;
    std::array<ScoreModelRow*, 5> design_rows{};

    QPushButton* cancel_btn = nullptr;
    QPushButton* save_btn = nullptr;

private:
    QWidget* build_common_group();
    QWidget* build_auto_group();
    QWidget* build_function_group();
    QWidget* build_knowledge_group();
    QWidget* build_design_group();
    void on_scheme_changed();
    void apply_scheme_visibility();
    // Sets the scorer rows to the stored lists.
    void preset_scorers();
    // A key read since the dialog opened: the rows offer its provider.
    void take_key();

    Options options_;
    // The settings as read at opening; the scorer rows read it too.
    Json settings_;
};

}  // namespace cq
