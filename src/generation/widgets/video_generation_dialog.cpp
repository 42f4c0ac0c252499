/*
 * Shows a modal-style form that gathers the prompt, model and options for one video, together with
 * a read-only row for picking reference files. The constructor fills in missing collaborators,
 * builds the widgets, fills the model list and then calls update_rows, which runs again at each
 * change of model and fits the option rows to that model's config. The prompt box is the single
 * source of the prompt: refresh and optimize write into it, while save, optimize and get_options
 * read it. Generating and cancelling only accept or reject the dialog, so the caller fetches the
 * result through get_options.
 */
#include "generation/widgets/video_generation_dialog.h"

#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "gateway/model_price_cache.h"
#include "gateway/video_generation_api.h"
#include "generation/generation_dialog_rules.h"
#include "generation/widgets/option_rows.h"
#include "generation/widgets/prompt_header.h"
#include "ui/image_preview.h"
#include "ui/model_pickers.h"
#include "ui/resizable_text_edit.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

namespace vga = video_generation_api;
namespace rules = generation_dialogs;

}  // namespace

// --- the reference file row ----------------------------------------------------------------------

RefFileSelectRow::RefFileSelectRow(const QString& file_filter, int max_count, QWidget* parent,
                                   std::shared_ptr<UserPrompts> prompts)
    : QWidget(parent), filter_(file_filter), max_count_(std::max(1, max_count)),
      prompts_(prompts_or_widgets(std::move(prompts)))
{
    // The limit was raised to at least 1 above, so a row built with 0 or a negative count still
    // takes one file.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    line_edit = new QLineEdit(this);
    line_edit->setReadOnly(true);
    line_edit->setPlaceholderText(QStringLiteral("未选择"));
    layout->addWidget(line_edit, 1);
    browse_btn = new QPushButton(QStringLiteral("浏览..."), this);
    style_button(browse_btn, QStringLiteral("primary"));
    layout->addWidget(browse_btn);
    clear_btn = new QPushButton(QStringLiteral("清除"), this);
    layout->addWidget(clear_btn);
    connect(browse_btn, &QPushButton::clicked, this, [this] { browse(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { clear(); });
}

// Lowering the limit keeps the first files and drops the rest: with five paths and n = 3, the
// first three stay. Raising it later does not bring the dropped ones back.
void RefFileSelectRow::set_max_count(int n)
{
    max_count_ = std::max(1, n);
    if (paths_.size() > max_count_) {
        paths_ = paths_.mid(0, max_count_);
        show_paths();
    }
}

void RefFileSelectRow::clear()
{
    paths_.clear();
    show_paths();
}

// A new choice replaces the whole selection instead of adding to it, and a cancelled file box
// leaves the earlier one as it was.
void RefFileSelectRow::browse()
{
    const QStringList chosen = prompts_->open_file_names(this, QStringLiteral("选择参考文件"), QString(), filter_);
    if (chosen.isEmpty())
        return;
    QStringList paths;
    for (const QString& p : chosen)
        paths << normalize_path(p);
    // Cut before the message, so paths_ never takes more than max_count_ entries. arg() fills both
    // %1 places with the same number.
    if (paths.size() > max_count_) {
        paths = paths.mid(0, max_count_);
        prompts_->information(this, QStringLiteral("提示"),
                              QStringLiteral("最多支持 %1 个文件，已自动截取前 %1 个").arg(max_count_));
    }
    paths_ = paths;
    show_paths();
}

// Has to follow every change of paths_, since the line edit holds only a copy. The field shows
// bare file names; the tooltip has the full paths, one per line, which tells apart files of the
// same name from different folders.
void RefFileSelectRow::show_paths()
{
    QStringList names;
    for (const QString& p : std::as_const(paths_))
        names << QFileInfo(p).fileName();
    line_edit->setText(names.join(QStringLiteral("; ")));
    line_edit->setToolTip(plain_tooltip(paths_.join(QLatin1Char('\n'))));
}

// --- the video dialog ------------------------------------------------------------------------------

GenerateVideoDialog::GenerateVideoDialog(const QString& prompt_text) : GenerateVideoDialog(prompt_text, Options()) {}

GenerateVideoDialog::GenerateVideoDialog(const QString& prompt_text, Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options))
{
    // Prompts and assistants are dereferenced without a check later on, so both get their defaults
    // before anything is built.
    options_.prompts = prompts_or_widgets(options_.prompts);
    if (!options_.assistants)
        options_.assistants = generation_assistants();
    if (!options_.settings.is_object())
        options_.settings = Json::object();
    apply_window_icon(this);
    setWindowTitle(options_.title);
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    // The callback creates save_btn inside the header's button row; it must have run before the
    // clicked signal is connected further down.
    const PromptHeader header =
        add_prompt_header(this, layout, QStringLiteral("最终提示词（可编辑，点击生成时以此为准）:"),
                          QStringLiteral("按规则重新拼接最终提示词"), [this](QHBoxLayout* row) {
                              save_btn = new QPushButton(QStringLiteral("保存"), this);
                              style_button(save_btn, QStringLiteral("success"));
                              save_btn->setToolTip(QStringLiteral("将当前提示词保存到分镜的视频最终提示词"));
                              // Without a save callback the button stays visible but disabled.
                              save_btn->setEnabled(static_cast<bool>(options_.save_callback));
                              row->addWidget(save_btn);
                          });
    optimize_btn = header.optimize_btn;
    refresh_btn = header.refresh_btn;

    prompt_box = new ResizableTextEdit(this, QStringLiteral("generate_video_prompt_height"), 120, 60);
    // Pasted text loses its formatting, in keeping with prompt_text(), which reads plain text.
    prompt_box->text_edit->setAcceptRichText(false);
    prompt_box->text_edit->setPlainText(prompt_text);
    prompt_box->text_edit->setStyleSheet(prompt_box_style(options_.settings));
    layout->addWidget(prompt_box);

    form_ = new QFormLayout();
    form_->setSpacing(8);
    model_combo = new_model_combo(this);
    rows_ = std::make_unique<VideoOptionRows>(this, options_.prompts);
    // These members are aliases of the widgets that rows_ set up, so rows_ has to exist first.
    resolution_combo = rows_->resolution_combo;
    aspect_combo = rows_->aspect_combo;
    mode_combo = rows_->mode_combo;
    mode_label = rows_->mode_label;
    ref_video_row = rows_->ref_video_row;
    ref_audio_row = rows_->ref_audio_row;
    duration_combo = new QComboBox(this);
    form_->addRow(QStringLiteral("视频模型:"), model_combo);
    rows_->add_quality_rows(form_, QStringLiteral("长宽比:"));
    form_->addRow(QStringLiteral("视频时长(秒):"), duration_combo);
    rows_->add_reference_rows(form_);
    layout->addLayout(form_);
    layout->addStretch();

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    bottom->addWidget(cancel_btn);
    generate_btn = new QPushButton(QStringLiteral("生成"), this);
    style_button(generate_btn, QStringLiteral("success"));
    generate_btn->setDefault(true);
    bottom->addWidget(generate_btn);
    layout->addLayout(bottom);

    // The label carries the price text while the model id travels as item data. Filling happens
    // before currentIndexChanged is connected, so update_rows runs once, by the explicit call at
    // the end, and not during the filling.
    for (const ModelOption& m : rules::offered_video_models())
        model_combo->addItem(model_price_cache::format_model_label(m.label, m.value, QStringLiteral("video")), m.value);
    if (model_combo->count() > 0)
        model_combo->setCurrentIndex(0);

    connect(refresh_btn, &QPushButton::clicked, this, [this] { refresh(); });
    connect(save_btn, &QPushButton::clicked, this, [this] { save(); });
    connect(optimize_btn, &QPushButton::clicked, this, [this] { optimize(); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(generate_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { update_rows(); });
    update_rows();
}

// Defined here, where option_rows.h is included, because destroying the unique_ptr needs the
// complete VideoOptionRows type.
GenerateVideoDialog::~GenerateVideoDialog() = default;

QString GenerateVideoDialog::selected_model() const
{
    return combo_model_id(*model_combo);
}

QString GenerateVideoDialog::prompt_text() const
{
    return prompt_box->text_edit->toPlainText();
}

bool GenerateVideoDialog::row_shown(QWidget* field) const
{
    // isHidden() reports only an explicit hide, so the answer is right even before the dialog
    // itself is on screen, when isVisible() would be false.
    return !field->isHidden();
}

void GenerateVideoDialog::update_rows()
{
    const QString model = selected_model();
    // A model_config function in the options replaces the built-in lookup entirely.
    const std::optional<Json> config =
        options_.model_config ? options_.model_config(model) : vga::get_video_model_config(model);
    // config is dereferenced after this return, so show_model must answer false when there is no
    // config.
    if (!rows_->show_model(config, true)) {
        set_form_row_shown(form_, duration_combo, false);
        return;
    }
    const QStringList durations = rules::config_texts(*config, "durations");
    if (!durations.isEmpty()) {
        // The current choice is read before the combo is refilled, so refill_choice can weigh it
        // against the model's default.
        const Json* def = json_find(*config, "default_duration");
        const QString preferred = def ? value_str(*def) : QString();
        refill_combo(duration_combo, durations, durations,
                     rules::refill_choice(durations, preferred, combo_value(duration_combo)));
    }
    // Hiding the row leaves the previous model's entries in the combo; readers must therefore
    // check whether durations apply.
    set_form_row_shown(form_, duration_combo, !durations.isEmpty());
}

Json GenerateVideoDialog::get_options() const
{
    // Asks the config rather than the combo, which may hold stale entries. A model without
    // durations, or no config at all, gives 6.
    const bool has_durations = !json_array(rows_->config().value_or(Json::object()), "durations").empty();
    Json options = Json::object();
    options["model"] = ss(selected_model());
    options["aspect_ratio"] = ss(rows_->aspect_ratio());
    options["duration"] = has_durations ? rules::video_duration_from_text(duration_combo->currentText()) : 6;
    options["audio"] = false;
    options["prompt"] = ss(prompt_text());
    rows_->add_options(options);
    return options;
}

void GenerateVideoDialog::refresh()
{
    if (!options_.refresh_callback)
        return;
    try {
        // No value leaves the prompt untouched, whereas an empty string clears it. Exceptions are
        // caught here because Qt does not support throwing out of a slot.
        const std::optional<QString> text = options_.refresh_callback();
        if (text)
            prompt_box->text_edit->setPlainText(*text);
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("刷新失败"), error_text(e));
    }
}

void GenerateVideoDialog::save()
{
    if (!options_.save_callback)
        return;
    try {
        // Hands over the text as edited; a failure is shown as a warning and the dialog stays open
        // with the prompt intact.
        options_.save_callback(prompt_text());
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("保存失败"), error_text(e));
    }
}

void GenerateVideoDialog::optimize()
{
    OptimizeRequest request;
    request.prompt = prompt_text();
    request.ref_images = options_.ref_images;
    request.target_type = QStringLiteral("video");
    request.target_desc = windowTitle();
    // A hidden duration row gives an empty duration, so that an earlier model's leftover value
    // does not reach the context.
    const QString duration = row_shown(duration_combo) ? duration_combo->currentText() : QString();
    request.gen_context = rules::video_optimize_context(selected_model(), duration, rows_->aspect_ratio(),
                                                        !options_.ref_images.isEmpty());
    optimize_prompt(this, *options_.assistants, *options_.prompts, request,
                    [this](const QString& text) { prompt_box->text_edit->setPlainText(text); });
}

}  // namespace cq
