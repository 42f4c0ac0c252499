#include "generation/widgets/image_generation_dialog.h"

#include "assistants/auto_pipeline_rules.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "gateway/model_price_cache.h"
#include "generation/generation_dialog_rules.h"
#include "generation/model_list_fetch.h"
#include "generation/widgets/prompt_header.h"
#include "generation/widgets/ref_image_list_editor.h"
#include "ui/image_preview.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace cq {
namespace {

namespace iga = image_generation_api;
namespace rules = generation_dialogs;

// %1: the number of scorers the settings configure.
const char* const AUTO_TIP = "全自动模式：自动优化提示词 → 生成 → %1个大模型评分，不达标自动带反馈重试，可挑选最佳结果";

QString prompt_style(const Json& settings)
{
    const Json* size = json_find(settings, "prompt_font_size");
    const std::optional<long long> n = size ? parse_int_strict(value_str(*size)) : std::nullopt;
    const long long px = n ? *n : get_prompt_font_size();
    return QStringLiteral("background-color: #fff; border: 1px solid #ddd; font-size: %1px;").arg(px);
}

// Replaces a combo's items (text, value) and selects `choice`; no signals.
void refill(QComboBox* combo, const QStringList& values, const QStringList& texts, int choice)
{
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (int i = 0; i < values.size(); ++i)
        combo->addItem(texts.value(i, values[i]), values[i]);
    if (choice >= 0)
        combo->setCurrentIndex(choice);
}

// Selects the item whose text is `text`, else the first.
int text_choice(const QStringList& texts, const QString& text)
{
    const int at = texts.indexOf(text);
    return at >= 0 ? at : (texts.isEmpty() ? -1 : 0);
}

QString current_value(const QComboBox* combo)
{
    const QString data = combo->currentData().toString();
    return data.isEmpty() ? combo->currentText() : data;
}

}  // namespace

GenerateFirstFrameDialog::GenerateFirstFrameDialog(const QString& prompt_text)
    : GenerateFirstFrameDialog(prompt_text, Options())
{}

GenerateFirstFrameDialog::GenerateFirstFrameDialog(const QString& prompt_text, Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options))
{
    options_.prompts = prompts_or_widgets(options_.prompts);
    if (!options_.assistants)
        options_.assistants = generation_assistants();
    if (!options_.settings.is_object())
        options_.settings = Json::object();
    apply_window_icon(this);
    setWindowTitle(options_.title);
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    const PromptHeader header =
        add_prompt_header(this, layout, QStringLiteral("最终提示词（可编辑，点击生成时以此为准）:"),
                          QStringLiteral("按规则重新拼接最终提示词"));
    optimize_btn = header.optimize_btn;
    refresh_btn = header.refresh_btn;

    prompt_edit = new QPlainTextEdit(this);
    prompt_edit->setPlainText(prompt_text);
    prompt_edit->setStyleSheet(prompt_style(options_.settings));
    layout->addWidget(prompt_edit, 1);

    if (options_.ref_images) {
        ref_editor = new RefImageListEditor(*options_.ref_images, this,
                                            QStringLiteral("引用图片（可重新选择，可添加其它图）:"), options_.prompts);
        layout->addWidget(ref_editor);
    }

    form_ = new QFormLayout();
    form_->setSpacing(8);
    model_combo = new QComboBox(this);
    model_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    model_combo->setMinimumContentsLength(24);
    aspect_combo = new QComboBox(this);
    resolution_combo = new QComboBox(this);
    mode_combo = new QComboBox(this);
    num_result_combo = new QComboBox(this);
    form_->addRow(QStringLiteral("生成模型:"), model_combo);
    form_->addRow(QStringLiteral("长宽比:"), aspect_combo);
    form_->addRow(QStringLiteral("输出质量:"), resolution_combo);
    form_->addRow(QStringLiteral("生成模式:"), mode_combo);
    form_->addRow(QStringLiteral("生成数量:"), num_result_combo);
    layout->addLayout(form_);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    bottom->addWidget(cancel_btn);
    if (options_.allow_auto) {
        auto_btn = new QPushButton(QStringLiteral("全自动生成"), this);
        style_button(auto_btn, QStringLiteral("warning"));
        const Json& settings = options_.settings.empty() ? load_settings() : options_.settings;
        auto_btn->setToolTip(
            QString::fromUtf8(AUTO_TIP).arg(image_auto_pipeline::get_auto_settings(settings).score_count));
        bottom->addWidget(auto_btn);
        connect(auto_btn, &QPushButton::clicked, this, [this] { start_auto(); });
    }
    generate_btn = new QPushButton(QStringLiteral("生成"), this);
    style_button(generate_btn, QStringLiteral("success"));
    generate_btn->setDefault(true);
    bottom->addWidget(generate_btn);
    layout->addLayout(bottom);

    connect(refresh_btn, &QPushButton::clicked, this, [this] { refresh(); });
    connect(optimize_btn, &QPushButton::clicked, this, [this] { optimize(); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(generate_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        user_chose_model_ = true;
        update_rows();
    });

    fill_models(iga::get_cached_image_models());
    update_rows();
    start_model_fetch();
}

QString GenerateFirstFrameDialog::selected_model() const
{
    return combo_model_id(*model_combo);
}

bool GenerateFirstFrameDialog::row_shown(QWidget* field) const
{
    return !field->isHidden();
}

void GenerateFirstFrameDialog::set_row_shown(QWidget* field, bool shown)
{
    field->setVisible(shown);
    if (QWidget* label = form_->labelForField(field))
        label->setVisible(shown);
}

void GenerateFirstFrameDialog::fill_models(const std::vector<ModelOption>& models)
{
    const QString wanted = json_str(options_.settings, "image_generation_model", iga::MODEL_BANANA2);
    const QSignalBlocker blocker(model_combo);
    model_combo->clear();
    for (const ModelOption& m : models)
        model_combo->addItem(model_price_cache::format_model_label(m.label, m.value, QStringLiteral("image")), m.value);
    const int found = model_combo->findData(wanted);
    model_combo->setCurrentIndex(found >= 0 ? found : (model_combo->count() > 0 ? 0 : -1));
}

void GenerateFirstFrameDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    if (models.empty())
        return;
    const QString before = selected_model();
    if (!user_chose_model_) {
        fill_models(models);
    } else {
        const QSignalBlocker blocker(model_combo);
        model_combo->clear();
        for (const ModelOption& m : models)
            model_combo->addItem(model_price_cache::format_model_label(m.label, m.value, QStringLiteral("image")),
                                 m.value);
        int found = model_combo->findData(before);
        if (found < 0) {
            // The gateway no longer lists it, but the user picked it: it stays.
            model_combo->addItem(model_price_cache::format_model_label(before, before, QStringLiteral("image")),
                                 before);
            found = model_combo->count() - 1;
        }
        model_combo->setCurrentIndex(found);
    }
    if (selected_model() != before)
        update_rows();
}

void GenerateFirstFrameDialog::start_model_fetch()
{
    std::function<std::vector<ModelOption>()> fetch = options_.fetch_models;
    if (!fetch)
        fetch = [] { return iga::get_first_frame_models(); };
    auto* worker = new ModelListFetch(std::move(fetch));
    connect(
        worker, &ModelListFetch::models_fetched, this,
        [this](const Json& models) {
            try {
                apply_model_list(model_options_from_json(models));
            } catch (const std::exception&) {
                // The list on show stays.
            }
        },
        Qt::QueuedConnection);
    start_dialog_thread(worker);
}

void GenerateFirstFrameDialog::update_rows()
{
    const QString model = selected_model();
    if (model.isEmpty())
        config_ = Json::object();
    else
        config_ = options_.model_config ? options_.model_config(model) : iga::get_image_model_config(model);
    if (!config_.is_object())
        config_ = Json::object();

    // Aspect ratio: always shown.
    QStringList ratios = rules::config_texts(config_, "aspect_ratios");
    if (ratios.isEmpty())
        ratios = rules::DEFAULT_IMAGE_ASPECT_RATIOS();
    const Json& labels = json_object(config_, "aspect_ratio_labels");
    QStringList ratio_texts;
    for (const QString& r : ratios)
        ratio_texts << json_str(labels, ss(r).c_str(), r);
    const QString preferred =
        rules::preferred_image_aspect_ratio(options_.default_aspect_ratio, options_.settings, config_);
    refill(aspect_combo, ratios, ratio_texts, text_choice(ratios, preferred));

    // Resolution.
    if (json_bool(config_, "supports_resolution")) {
        QStringList resolutions = rules::config_texts(config_, "resolutions");
        if (!json_find(config_, "resolutions"))
            resolutions = QStringList{QStringLiteral("1K"), QStringLiteral("2K"), QStringLiteral("4K")};
        const QString wanted = options_.default_resolution && !options_.default_resolution->isEmpty()
                                   ? *options_.default_resolution
                                   : json_str(config_, "default_resolution", QStringLiteral("2K"));
        refill(resolution_combo, resolutions, resolutions, text_choice(resolutions, wanted));
        set_row_shown(resolution_combo, true);
    } else {
        set_row_shown(resolution_combo, false);
    }

    // Mode.
    if (json_bool(config_, "supports_mode")) {
        const QStringList modes = rules::config_texts(config_, "modes");
        refill(mode_combo, modes, modes, text_choice(modes, json_str(config_, "default_mode")));
        set_row_shown(mode_combo, true);
    } else {
        set_row_shown(mode_combo, false);
    }

    // Number of results.
    if (json_bool(config_, "supports_num_result")) {
        QStringList counts = rules::config_texts(config_, "num_results");
        if (!json_find(config_, "num_results"))
            counts = QStringList{QStringLiteral("1")};
        const Json* def = json_find(config_, "default_num_result");
        refill(num_result_combo, counts, counts, text_choice(counts, def ? value_str(*def) : QStringLiteral("1")));
        set_row_shown(num_result_combo, true);
    } else {
        set_row_shown(num_result_combo, false);
    }
}

Json GenerateFirstFrameDialog::get_options() const
{
    Json options = Json::object();
    options["model"] = ss(selected_model());
    options["aspect_ratio"] = ss(current_value(aspect_combo));
    options["prompt"] = ss(prompt_edit->toPlainText());
    if (json_bool(config_, "supports_resolution"))
        options["resolution"] = ss(resolution_combo->currentText());
    if (json_bool(config_, "supports_mode"))
        options["mode"] = ss(mode_combo->currentText());
    if (json_bool(config_, "supports_num_result")) {
        const std::optional<long long> n = parse_int_strict(num_result_combo->currentText());
        options["num_result"] = n ? *n : 1;
    }
    if (ref_editor)
        options["ref_images"] = ref_editor->get_refs();
    if (auto_result_image_)
        options["auto_result_image"] = ss(*auto_result_image_);
    return options;
}

void GenerateFirstFrameDialog::refresh()
{
    if (!options_.refresh_callback)
        return;
    try {
        const std::optional<QString> text = options_.refresh_callback();
        if (text)
            prompt_edit->setPlainText(*text);
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("刷新失败"), error_text(e));
    }
}

void GenerateFirstFrameDialog::optimize()
{
    OptimizeRequest request;
    request.prompt = prompt_edit->toPlainText();
    if (ref_editor)
        request.ref_images = ref_row_paths(ref_editor->get_refs());
    request.target_type = QStringLiteral("image");
    request.target_desc = windowTitle();
    request.gen_context = Json{{"gen_model", ss(selected_model())}};
    optimize_prompt(this, *options_.assistants, *options_.prompts, request,
                    [this](const QString& text) { prompt_edit->setPlainText(text); });
}

void GenerateFirstFrameDialog::start_auto()
{
    AutoGenRequest request;
    request.prompt = prompt_edit->toPlainText();
    request.ref_images = ref_editor ? ref_editor->get_refs() : rules::auto_refs_from_paths(options_.auto_ref_images);
    request.gen_model = selected_model();
    request.aspect_ratio = current_value(aspect_combo);
    if (json_bool(config_, "supports_resolution"))
        request.resolution = resolution_combo->currentText();
    request.output_dir = options_.auto_output_dir;
    request.history_key = options_.auto_history_key;
    QPointer<GenerateFirstFrameDialog> self(this);
    try {
        options_.assistants->open_auto_gen_dialog(this, request, [self](const Json& result) {
            if (self)
                self->on_auto_accepted(result);
        });
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("全自动生成失败"), error_text(e));
    }
}

void GenerateFirstFrameDialog::on_auto_accepted(const Json& result)
{
    const QString image = json_str(result, "image_path");
    if (image.isEmpty())
        return;  // no picture was picked: this job is still open
    auto_result_image_ = image;
    const QString prompt = json_str(result, "prompt");
    if (!prompt.isEmpty())
        prompt_edit->setPlainText(prompt);
    accept();
}

}  // namespace cq
