/*
 * Builds the dialog for one image job and keeps its option rows in step with the model combo.
 * Construction fills the combo from the cached models, shows the rows for the preselected one and
 * then starts the background fetch, whose answer comes in through apply_model_list. The chosen
 * values live in the widgets alone, and get_options reads them when asked; only the picture of the
 * automatic mode is kept in a member. Cancel rejects, while both the generate button and a picture
 * from the automatic mode end in accept.
 */
#include "generation/widgets/image_generation_dialog.h"

#include "assistants/auto_pipeline_rules.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "generation/generation_dialog_rules.h"
#include "generation/widgets/option_rows.h"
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
#include <QVBoxLayout>

#include <utility>

namespace cq {
namespace {

namespace iga = image_generation_api;
namespace rules = generation_dialogs;

// %1: the number of scorers the settings configure.
const char* const AUTO_TIP = "全自动模式：自动优化提示词 → 生成 → %1个大模型评分，不达标自动带反馈重试，可挑选最佳结果";

}  // namespace

// Options has default member initializers, which a default argument inside the enclosing class
// cannot use yet, so this overload supplies the empty Options instead.
GenerateFirstFrameDialog::GenerateFirstFrameDialog(const QString& prompt_text)
    : GenerateFirstFrameDialog(prompt_text, Options())
{}

GenerateFirstFrameDialog::GenerateFirstFrameDialog(const QString& prompt_text, Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options))
{
    // Null helpers are replaced before anything else runs, because the later methods dereference
    // prompts and assistants without a check.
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
    prompt_edit->setStyleSheet(prompt_box_style(options_.settings));
    layout->addWidget(prompt_edit, 1);

    // Without a list ref_editor stays null, and get_options, optimize and start_auto each test for
    // that.
    if (options_.ref_images) {
        ref_editor = new RefImageListEditor(*options_.ref_images, this,
                                            QStringLiteral("引用图片（可重新选择，可添加其它图）:"), options_.prompts);
        layout->addWidget(ref_editor);
    }

    auto* form = new QFormLayout();
    form->setSpacing(8);
    model_combo = new_model_combo(this);
    rows_ = std::make_unique<ImageOptionRows>(this);
    aspect_combo = rows_->aspect_combo;
    resolution_combo = rows_->resolution_combo;
    mode_combo = rows_->mode_combo;
    num_result_combo = rows_->num_result_combo;
    form->addRow(QStringLiteral("生成模型:"), model_combo);
    rows_->add_ratio_row(form);
    rows_->add_option_rows(form);
    layout->addLayout(form);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    bottom->addWidget(cancel_btn);
    if (options_.allow_auto) {
        auto_btn = new QPushButton(QStringLiteral("全自动生成"), this);
        style_button(auto_btn, QStringLiteral("warning"));
        // An empty settings object counts as none given, so the scorer count comes from the stored
        // settings. options_.settings itself stays empty, and fill_models then asks for
        // MODEL_BANANA2.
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
    // An index change that reaches this handler counts as the user's choice and ends preselection
    // from the settings. Code that refills the combo must therefore not let the signal through,
    // and calls update_rows itself.
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        user_chose_model_ = true;
        update_rows();
    });

    fill_models(iga::get_cached_image_models());
    update_rows();
    // Started last, since the answer needs the combo, rows_ and a first selection to compare with.
    fetch_image_models(this, options_.fetch_models,
                       [this](const std::vector<ModelOption>& models) { apply_model_list(models); });
}

// Defined here, where ImageOptionRows is complete; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
GenerateFirstFrameDialog::~GenerateFirstFrameDialog() = default;

QString GenerateFirstFrameDialog::selected_model() const
{
    return combo_model_id(*model_combo);
}

bool GenerateFirstFrameDialog::row_shown(QWidget* field) const
{
    return rows_->row_shown(field);
}

void GenerateFirstFrameDialog::fill_models(const std::vector<ModelOption>& models)
{
    refill_image_models(*model_combo, models, json_str(options_.settings, "image_generation_model", iga::MODEL_BANANA2),
                        false);
}

void GenerateFirstFrameDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    // An empty answer leaves the models on show in place instead of emptying the combo.
    if (models.empty())
        return;
    // Read before the refill, which replaces the entries this id comes from.
    const QString before = selected_model();
    if (!user_chose_model_)
        fill_models(models);
    else
        refill_image_models(*model_combo, models, before, true);
    // If the id goes from "a" to "b", the rows are redone for "b"; if it is still "a", they are
    // left alone together with what the user has set in them.
    if (selected_model() != before)
        update_rows();
}

// The caller's default ratio and resolution go along on every call, not just the first, so a later
// model switch is subject to them too.
void GenerateFirstFrameDialog::update_rows()
{
    rules::ImageOptionRules row_rules;
    row_rules.aspect_ratio = options_.default_aspect_ratio;
    row_rules.resolution = options_.default_resolution;
    rows_->show_model(rules::image_model_row(selected_model(), options_.model_config), options_.settings, row_rules);
}

Json GenerateFirstFrameDialog::get_options() const
{
    Json options = Json::object();
    options["model"] = ss(selected_model());
    options["aspect_ratio"] = ss(rows_->aspect_ratio());
    options["prompt"] = ss(prompt_edit->toPlainText());
    rows_->add_options(options);
    // This key and auto_result_image are left out, not set to null, when there is nothing to
    // report. An editor whose list is empty still writes ref_images.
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
        // No value keeps the user's edits, but an empty string is a value and clears the box.
        // Exceptions are caught here because Qt does not support them passing through its event
        // loop.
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
    // The window title doubles as the description of the wanted picture, so changing
    // options_.title also changes what the optimizer is told.
    request.target_desc = windowTitle();
    request.gen_context = Json{{"gen_model", ss(selected_model())}};
    optimize_prompt(this, *options_.assistants, *options_.prompts, request,
                    [this](const QString& text) { prompt_edit->setPlainText(text); });
}

void GenerateFirstFrameDialog::start_auto()
{
    AutoGenRequest request;
    request.prompt = prompt_edit->toPlainText();
    // An editor wins even when the user has emptied it; auto_ref_images counts only when there is
    // no editor.
    request.ref_images = ref_editor ? ref_editor->get_refs() : rules::auto_refs_from_paths(options_.auto_ref_images);
    request.gen_model = selected_model();
    request.aspect_ratio = rows_->aspect_ratio();
    // The combo exists for every model, so its text is taken only when the current model's row
    // supports resolutions; otherwise the request's resolution is left untouched.
    if (json_bool(rows_->config(), "supports_resolution"))
        request.resolution = resolution_combo->currentText();
    request.output_dir = options_.auto_output_dir;
    request.history_key = options_.auto_history_key;
    request.task_target = options_.auto_task_target;
    // The answer may come after this dialog has been destroyed; the QPointer is null by then and
    // the result is dropped.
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
    // Stored before accept(), because callers read get_options() once the dialog is accepted and
    // must find the picture there.
    auto_result_image_ = image;
    // A prompt that came back with the picture replaces the edited one, so get_options() returns
    // the two together. Without one the text in the box stays.
    const QString prompt = json_str(result, "prompt");
    if (!prompt.isEmpty())
        prompt_edit->setPlainText(prompt);
    accept();
}

}  // namespace cq
