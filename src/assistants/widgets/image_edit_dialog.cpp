/*
 * Lets the user draw marks on a picture, write a prompt and choose model options, then hands them
 * to a submit handler. The tool bar drives the canvas, the form feeds get_options, and on_submit
 * stores the options in result_options_ before it calls the handler. export_annotation writes the
 * marked picture; exporting() stays true until the submission has answered, and the form is held
 * disabled meanwhile. A history picture can replace the base picture and refill the form, but not
 * during an export. open_image_editor connects the dialog to its caller and turns an exception
 * from the submission into a warning.
 */
#include "assistants/widgets/image_edit_dialog.h"

#include "assistants/widgets/annotation_canvas.h"
#include "assistants/widgets/image_history_dialog.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "generation/generation_dialog_rules.h"
#include "generation/widgets/option_rows.h"
#include "ui/accessibility.h"
#include "ui/image_preview.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <chrono>
#include <iterator>
#include <utility>

namespace cq {
namespace {

namespace iga = image_generation_api;
namespace rules = generation_dialogs;

// One tool button. The row's position in TOOLS becomes the button's id, and on_tool_changed uses
// that id as an index, so rows may be reordered freely as long as both use the same table.
struct ToolSpec {
    const char* tool;
    const char* tip;
    const char* symbol;
    const char* plain;  // shown where no installed font draws the symbol
};
const ToolSpec TOOLS[] = {
    {"move", "移动/平移", "✋", "✥"},
    {"point", "占位点", "🔴", "●"},
    {"line", "画线（拖拽绘制直线）", "╱", "╱"},
    {"rect", "画框（拖拽绘制矩形框）", "▭", "▭"},
    {"circle", "画圈（拖拽绘制圆圈）", "◯", "◯"},
    {"arrow", "镜头方向", "➡", "➡"},
    {"camera", "摄像机位置", "📷", "◉"},
    {"text", "文字", "T", "T"},
};

// The tool's symbol, or its plain stand-in when the button's font (with
// the fonts it falls back on) has no glyph for it: an empty box says nothing.
QString tool_symbol(const ToolSpec& t, const QFont& font)
{
    // The check runs on whole code points, not on QChars: 🔴 takes two QChars in UTF-16 but is one
    // entry in code_points. One missing glyph is enough to choose the plain symbol.
    const QString symbol = QString::fromUtf8(t.symbol);
    const QVector<uint> code_points = symbol.toUcs4();
    const QFontMetrics metrics(font);
    for (uint c : code_points) {
        if (!metrics.inFontUcs4(c))
            return QString::fromUtf8(t.plain);
    }
    return symbol;
}

// One colour button. name is what the canvas receives, text is the caption and tooltip, and style
// is put inside the button's own style rule. The row's position is the button's id, as with the
// tools.
struct ColorSpec {
    const char* name;
    const char* text;
    const char* style;
};
const ColorSpec COLOR_BUTTONS[] = {
    {"red", "红", "background-color: #f44336; color: white;"},
    {"yellow", "黄", "background-color: #FFC107; color: black;"},
    {"blue", "蓝", "background-color: #2196F3; color: white;"},
    {"green", "绿", "background-color: #4CAF50; color: white;"},
    {"gray", "灰", "background-color: #9E9E9E; color: white;"},
};

const char* const TOOL_CHECKED_STYLE = "QPushButton:checked { background-color: #BBDEFB; border: 2px solid #1976D2; }";
const char* const DANGER_STYLE = "background-color: #f44336; color: white;";

// Local time to the second, written as eight digits, an underscore and six digits. Two calls
// within one second give the same stamp, which get_annotation_save_path has to allow for.
QString local_stamp()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// Selects the item whose text is `text`; false when there is none.
bool select_text(QComboBox* combo, const QString& text)
{
    // findText compares the whole text and its case by default. When nothing matches, the combo
    // keeps its present choice.
    const int at = combo->findText(text);
    if (at < 0)
        return false;
    combo->setCurrentIndex(at);
    return true;
}

}  // namespace

ImageEditDialog::ImageEditDialog(const ImageEditRequest& request, QWidget* parent, Options options)
    : QDialog(parent), request_(request), options_(std::move(options)), image_path_(request.image_path)
{
    options_.prompts = prompts_or_widgets(options_.prompts);
    // Settings that are not a JSON object are ignored and settings_ keeps its initial value. This
    // comes before build_form, which reads the prompt font size from settings_.
    if (request_.settings.is_object())
        settings_ = request_.settings;
    setWindowTitle(request_.title.isEmpty() ? QStringLiteral("修改成图") : request_.title);
    setMinimumSize(900, 700);
    resize(1200, 720);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    // The tool bar is built before the canvas to stand above it in the layout. Its slots use
    // canvas, so nothing in build_tool_bar may fire them before the next line has run.
    build_tool_bar(layout);
    canvas = new ImageAnnotationEditor(image_path_, this);
    layout->addWidget(canvas, 1);
    build_form(layout, request_.default_prompt);

    auto* buttons = new QHBoxLayout();
    export_label = new QLabel(QStringLiteral("正在导出标注图…"), this);
    export_bar = new QProgressBar(this);
    export_bar->setRange(0, 0);  // no steps to count: a busy bar
    export_bar->setTextVisible(false);
    export_bar->setMaximumWidth(160);
    export_bar->setAccessibleName(QStringLiteral("正在导出标注图"));
    export_label->hide();
    export_bar->hide();
    buttons->addWidget(export_label);
    buttons->addWidget(export_bar);
    buttons->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    submit_btn = new QPushButton(QStringLiteral("提交修改"), this);
    style_button(submit_btn, QStringLiteral("success"));
    buttons->addWidget(cancel_btn);
    buttons->addWidget(submit_btn);
    layout->addLayout(buttons);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_btn, &QPushButton::clicked, this, [this] { on_submit(); });

    // The first fill happens before the signal is connected, so choosing the default does not
    // count as the user's choice. The option rows are therefore set up by the direct call to
    // on_model_changed.
    refill_image_models(*model_combo, iga::get_cached_image_models(), default_model(), false);
    on_model_changed(model_combo->currentIndex());
    // A change of index marks the model as chosen, whoever makes it; a model taken over from a
    // history picture counts too. apply_model_list then keeps that model instead of going back to
    // the default.
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        user_chose_model_ = true;
        on_model_changed(index);
    });
    // The cached list makes the dialog usable at once; the fetched list goes through
    // apply_model_list when it arrives.
    fetch_image_models(this, options_.fetch_models,
                       [this](const std::vector<ModelOption>& models) { apply_model_list(models); });
}

// Checks the starting buttons and sets the starting sizes first, and connects the signals last,
// because canvas is still null here. The starting values are thus not sent to the canvas: a new
// start value below reaches it only after the user changes that control, so it should agree with
// what the canvas starts with.
void ImageEditDialog::build_tool_bar(QVBoxLayout* layout)
{
    // Two rows, so the whole bar fits a 1366-pixel screen.
    auto* tools_row = new QHBoxLayout();
    tools_row->addWidget(new QLabel(QStringLiteral("工具:"), this));
    tool_group = new QButtonGroup(this);
    tool_group->setExclusive(true);
    int id = 0;
    for (const ToolSpec& t : TOOLS) {
        auto* b = new QPushButton(this);
        b->setText(tool_symbol(t, b->font()));
        b->setCheckable(true);
        b->setToolTip(QString::fromUtf8(t.tip));
        // A screen reader reads the name, not the symbol.
        b->setAccessibleName(QString::fromUtf8(t.tip));
        b->setMinimumSize(36, 32);
        b->setStyleSheet(QString::fromLatin1(TOOL_CHECKED_STYLE));
        b->setChecked(QLatin1String(t.tool) == QLatin1String("point"));
        tool_group->addButton(b, id++);
        tools_row->addWidget(b);
    }
    tools_row->addSpacing(20);
    tools_row->addWidget(new QLabel(QStringLiteral("颜色:"), this));
    color_group = new QButtonGroup(this);
    color_group->setExclusive(true);
    id = 0;
    for (const ColorSpec& c : COLOR_BUTTONS) {
        auto* b = new QPushButton(QString::fromUtf8(c.text), this);
        b->setCheckable(true);
        b->setToolTip(QString::fromUtf8(c.text));
        b->setMinimumSize(32, 32);
        // The chosen colour carries a frame, so it can be told at a glance.
        b->setStyleSheet(QStringLiteral("QPushButton { %1 } QPushButton:checked { border: 3px solid #333333; }")
                             .arg(QString::fromUtf8(c.style)));
        // The ids start again from 0 for the colours, so the first row, red, is the one checked at
        // the start.
        b->setChecked(id == 0);
        color_group->addButton(b, id++);
        tools_row->addWidget(b);
    }
    tools_row->addStretch();
    layout->addLayout(tools_row);

    auto* sizes_row = new QHBoxLayout();
    // Makes one captioned number box, appends it to the row and returns it. name_by_label ties the
    // caption to the box. An empty tip leaves the box without a tooltip.
    const auto add_spin = [&](const QString& label, int low, int high, int start, const QString& tip) {
        auto* spin = new QSpinBox(this);
        spin->setRange(low, high);
        spin->setValue(start);
        if (!tip.isEmpty())
            spin->setToolTip(tip);
        auto* caption = new QLabel(label, this);
        name_by_label(caption, spin);
        sizes_row->addWidget(caption);
        sizes_row->addWidget(spin);
        return spin;
    };
    point_spin = add_spin(QStringLiteral("点大小:"), 3, 30, 8, QStringLiteral("调整占位点圆点大小"));
    line_spin = add_spin(QStringLiteral("线宽:"), 1, 20, 4, QStringLiteral("调整画线/画框/画圈的线宽"));
    font_spin = add_spin(QStringLiteral("字号:"), 8, 72, 16, QString());
    camera_spin = add_spin(QStringLiteral("相机大小:"), 12, 80, 24, QString());
    sizes_row->addStretch();

    history_btn = new QPushButton(QStringLiteral("历史修改图"), this);
    style_button(history_btn, QStringLiteral("gray"));
    history_btn->setToolTip(QStringLiteral("查看并调取该图的历史修改版本"));
    undo_btn = new QPushButton(QStringLiteral("撤销 (Ctrl+Z)"), this);
    redo_btn = new QPushButton(QStringLiteral("重做 (Ctrl+Y)"), this);
    clear_btn = new QPushButton(QStringLiteral("清空标注"), this);
    clear_btn->setStyleSheet(QString::fromLatin1(DANGER_STYLE));
    fit_btn = new QPushButton(QStringLiteral("适配窗口"), this);
    undo_btn->setShortcut(QKeySequence::Undo);
    redo_btn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Y));
    for (QPushButton* b : {history_btn, undo_btn, redo_btn, clear_btn, fit_btn})
        sizes_row->addWidget(b);
    layout->addLayout(sizes_row);

    // The canvas follows the button that became checked, however it did: a
    // click, or a screen reader's toggle, which checks it without a click.
    connect(tool_group, &QButtonGroup::idToggled, this, [this](int i, bool checked) {
        if (checked)
            on_tool_changed(i);
    });
    connect(color_group, &QButtonGroup::idToggled, this, [this](int i, bool checked) {
        if (checked)
            on_color_changed(i);
    });
    connect(point_spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { canvas->set_point_radius(v); });
    connect(line_spin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) { canvas->set_line_width(v); });
    connect(font_spin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) { canvas->set_font_size(v); });
    connect(camera_spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { canvas->set_camera_size(v); });
    connect(history_btn, &QPushButton::clicked, this, [this] { on_history(); });
    connect(undo_btn, &QPushButton::clicked, this, [this] { on_undo(); });
    connect(redo_btn, &QPushButton::clicked, this, [this] { on_redo(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { on_clear(); });
    connect(fit_btn, &QPushButton::clicked, this, [this] { on_fit(); });
}

// Creates the prompt box and the option rows. The combo members are copies of pointers held by
// rows_, so rows_ has to exist before they are assigned, and row_shown, get_options and
// on_model_changed all go through it.
void ImageEditDialog::build_form(QVBoxLayout* layout, const QString& default_prompt)
{
    layout->addWidget(new QLabel(QStringLiteral("改图提示词（可编辑，生成时以此为准）:"), this));
    prompt_edit = new QPlainTextEdit(this);
    prompt_edit->setPlainText(default_prompt);
    prompt_edit->setMinimumHeight(80);
    prompt_edit->setMaximumHeight(120);
    prompt_edit->setStyleSheet(QStringLiteral("font-size: %1px;").arg(rules::prompt_font_px(settings_)));
    layout->addWidget(prompt_edit);

    // The choices side by side: stacked, the form would take the canvas's
    // height on a small screen.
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
    auto* more = new QFormLayout();
    more->setSpacing(8);
    rows_->add_option_rows(more);
    // The two forms share the width 3 to 2, so of 1000 free pixels the model and ratio side gets
    // about 600 and the other options about 400.
    auto* row = new QHBoxLayout();
    row->addLayout(form, 3);
    row->addSpacing(20);
    row->addLayout(more, 2);
    layout->addLayout(row);
}

// Defined in this source file because unique_ptr needs the complete ImageOptionRows type to delete
// it.
ImageEditDialog::~ImageEditDialog() = default;

bool ImageEditDialog::row_shown(QWidget* field) const
{
    return rows_->row_shown(field);
}

QString ImageEditDialog::selected_model() const
{
    return combo_model_id(*model_combo);
}

QString ImageEditDialog::default_model() const
{
    return request_.default_model.isEmpty() ? iga::MODEL_BANANA2 : request_.default_model;
}

// Takes over a fetched model list. An empty list changes nothing, so a fetch without results
// leaves the cached models in place. Until a model has been chosen the default is selected again,
// since the new list may contain it where the cached one did not; after that the refill is made
// around the current model.
void ImageEditDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    if (models.empty())
        return;
    const QString before = selected_model();
    if (!user_chose_model_)
        refill_image_models(*model_combo, models, default_model(), false);
    else
        refill_image_models(*model_combo, models, before, true);
    // The rows are shown again only when the model differs, so options already set for the same
    // model are left alone.
    if (selected_model() != before)
        on_model_changed(model_combo->currentIndex());
}

// The index is ignored and the model is read from the combo, which lets the constructor and
// apply_model_list call this directly. Non-empty defaults in the request replace the rule's own
// ratio and resolution.
void ImageEditDialog::on_model_changed(int)
{
    // The editor shows the bare ratios and only what the row lists.
    rules::ImageOptionRules row_rules;
    if (!request_.default_aspect_ratio.isEmpty())
        row_rules.aspect_ratio = request_.default_aspect_ratio;
    if (!request_.default_resolution.isEmpty())
        row_rules.resolution = request_.default_resolution;
    row_rules.ratio_labels = false;
    row_rules.fallback_lists = false;
    rows_->show_model(rules::image_model_row(selected_model()), settings_, row_rules);
}

// Collects the form as it stands now. The prompt goes in untrimmed; the test for an empty one is
// made in on_submit.
Json ImageEditDialog::get_options() const
{
    Json options = Json::object();
    options["model"] = ss(selected_model());
    options["aspect_ratio"] = ss(rows_->aspect_ratio());
    options["prompt"] = ss(prompt_edit->toPlainText());
    rows_->add_options(options);
    return options;
}

// Creates the folder and returns an unused file name in it. For photo.png the result is
// photo_modified_ with the stamp and .png; if that exists, _2 is added before the extension, then
// _3, and so on. The stem comes from image_path_, so after a history picture is loaded it is that
// picture's name.
QString ImageEditDialog::get_annotation_save_path(const QString& base_dir)
{
    QDir().mkpath(base_dir);
    const QDir dir(QDir::fromNativeSeparators(base_dir));
    const QString stem = safe_file_name_part(QFileInfo(image_path_).completeBaseName(), QStringLiteral("image"));
    const QString base = stem + QStringLiteral("_modified_") + local_stamp();
    // A second export within the same second must not replace the first:
    // another job may already be reading it.
    QString path = dir.filePath(base + QStringLiteral(".png"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1_%2.png").arg(base).arg(n));
    return QDir::toNativeSeparators(path);
}

// Starts writing the marked picture and returns false when an export is already under way or the
// canvas does not start one. done later receives whether the file was written and an answer
// function, which must be called to release the form: true also closes the dialog, false leaves it
// open for another try.
bool ImageEditDialog::export_annotation(const QString& save_path,
                                        std::function<void(bool written, SubmissionAnswer answer)> done)
{
    if (exporting())
        return false;
    // The export can finish after the dialog is gone, so each callback goes through this QPointer
    // and tests it first.
    QPointer<ImageEditDialog> self(this);
    const bool started = canvas->start_export(save_path, [self, done = std::move(done)](bool written) {
        if (!self)
            return;
        // The submission answers once, at once or when its claim has come
        // back; the editor shows it exports until then.
        auto answered = std::make_shared<bool>(false);
        // The canvas has finished by now, so this flag takes over in keeping exporting() true. It
        // is set before done runs, because done may answer at once.
        self->answer_out_ = true;
        const SubmissionAnswer answer = [self, answered](bool complete) {
            // The shared flag makes a second answer do nothing. That matters in the catch below,
            // where done may have answered before it threw.
            if (*answered || !self)
                return;
            *answered = true;
            // The state is cleared before accept, so that done does not meet an export still
            // marked as running.
            self->answer_out_ = false;
            self->show_exporting(false);
            // The answer may have shown a box, and the user closed the dialog
            // behind it.
            if (complete && self->isVisible())
                self->accept();
        };
        try {
            if (done)
                done(written, answer);
            else
                answer(false);
        } catch (const std::exception& e) {
            // The answer after the box tests self again, since the dialog may have been deleted
            // while the box was open.
            self->options_.prompts->warning(self, QStringLiteral("错误"), error_text(e));
            answer(false);
        }
    });
    if (started)
        show_exporting(true);
    return started;
}

// An export has two phases: the canvas writes the file, then the submission answers. Submitting,
// loading a history picture and closing all test both phases through this one method.
bool ImageEditDialog::exporting() const
{
    return canvas->exporting() || answer_out_;
}

// Disables the form for the length of an export and puts back what it disabled. Switching off
// twice is harmless, because held_ is empty after the first time; this happens when an answer
// arrives after the dialog was cancelled.
void ImageEditDialog::show_exporting(bool on)
{
    if (on) {
        held_.clear();
        // Direct children are enough, since disabling a widget also disables what is inside it.
        // Child windows and the cancel button stay usable. A widget that is already disabled is
        // not recorded, so it is not enabled by mistake at the end.
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w->isWindow() || w == cancel_btn || w == export_label || w == export_bar || !w->isEnabled())
                continue;
            w->setEnabled(false);
            held_ << w;
        }
    } else {
        // held_ keeps QPointers because a widget may be deleted during the export.
        for (const QPointer<QWidget>& w : held_) {
            if (w)
                w->setEnabled(true);
        }
        held_.clear();
    }
    export_label->setVisible(on);
    export_bar->setVisible(on);
}

void ImageEditDialog::done(int result)
{
    // Leaving without acceptance gives the export up and restores the form. An answer that still
    // comes later finds the dialog hidden and does not accept it.
    if (result != QDialog::Accepted && exporting()) {
        canvas->abandon_export();
        answer_out_ = false;
        show_exporting(false);
    }
    QDialog::done(result);
}

void ImageEditDialog::on_tool_changed(int id)
{
    // A button group reports -1 for a button without an id, so both ends of the range are tested
    // before the table is read.
    if (id >= 0 && id < static_cast<int>(std::size(TOOLS)))
        canvas->set_tool(QString::fromLatin1(TOOLS[id].tool));
}

void ImageEditDialog::on_color_changed(int id)
{
    if (id >= 0 && id < static_cast<int>(std::size(COLOR_BUTTONS)))
        canvas->set_color(QString::fromLatin1(COLOR_BUTTONS[id].name));
}

void ImageEditDialog::on_undo()
{
    canvas->undo();
}

void ImageEditDialog::on_redo()
{
    canvas->redo();
}

void ImageEditDialog::on_clear()
{
    if (options_.prompts->ask_yes_no(this, QStringLiteral("确认"), QStringLiteral("确定清空所有标注？")))
        canvas->clear_annotations();
}

void ImageEditDialog::on_fit()
{
    canvas->fit_to_window();
}

// Opens the picture's history in select mode and loads the chosen version into this editor. A
// missing or unset folder is reported as having no history yet.
void ImageEditDialog::on_history()
{
    const QString root = request_.history_base_dir;
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        options_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("暂无历史修改图目录"));
        return;
    }
    const QString subdir = request_.history_subdir;
    const QString original = image_path_;
    ImageHistoryDialog::Options history_options;
    history_options.prompts = options_.prompts;
    history_options.fetch_models = options_.fetch_models;
    QPointer<ImageEditDialog> self(this);
    // The first function captures by reference and runs within this call; the second keeps the
    // editor as a QPointer, because its connection lives on while the history window is open.
    open_dialog<ImageHistoryDialog>(
        [&]() -> QObject* {
            return new ImageHistoryDialog(root, subdir, original, QStringLiteral("select"), this, history_options);
        },
        [self](ImageHistoryDialog* history) {
            // Made again from here as from the picture's own history.
            if (self) {
                history->regenerate_callback = self->request_.regenerate;
                history->set_record_use(self->record_use_);
            }
            QPointer<ImageHistoryDialog> h(history);
            // The editor is the context object, so Qt drops the connection when the editor is
            // deleted. Errors are caught here because an exception must not pass through Qt's
            // signal delivery.
            QObject::connect(history, &QDialog::accepted, self, [self, h] {
                if (!self || !h)
                    return;
                try {
                    self->load_history_image(h->get_selected_path(), h->get_selected_meta());
                } catch (const std::exception& e) {
                    self->options_.prompts->warning(self, QStringLiteral("提示"), error_text(e));
                }
            });
        });
}

// Replaces the base picture and then takes over what its record holds. Values that are missing,
// null or not in the lists leave the form's current choice in place, so a partial record still
// loads.
void ImageEditDialog::load_history_image(const QString& path, const Json& meta)
{
    // The copy under way is of the base picture as it was submitted.
    if (exporting() || path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // The canvas loads first, and image_path_ and the title change only after it succeeds. A
    // failed load therefore leaves the editor on its previous picture.
    if (!canvas->load_image(path)) {
        options_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("无法加载选中的历史图"));
        return;
    }
    image_path_ = path;
    setWindowTitle(QStringLiteral("修改成图 - ") + QFileInfo(path).fileName());
    if (!meta.is_object() || meta.empty())
        return;
    const QString prompt = json_str(meta, "prompt");
    if (!prompt.isEmpty())
        prompt_edit->setPlainText(prompt);
    // The model is applied before the ratio and the other options, because changing it sets up the
    // rows again. In the other order the restored values could be replaced, or searched for in the
    // previous model's lists.
    const QString model = json_str(meta, "model");
    if (!model.isEmpty()) {
        const int at = model_combo->findData(model);
        if (at >= 0)
            model_combo->setCurrentIndex(at);  // the rows follow it
    }
    const QString ratio = json_str(meta, "aspect_ratio");
    if (!ratio.isEmpty()) {
        const int at = aspect_combo->findData(ratio);
        if (at >= 0)
            aspect_combo->setCurrentIndex(at);
    }
    // Ratios are matched by item data, but these three options by item text, so value_str first
    // turns the stored value into text. A row hidden for the current model is skipped.
    const Json* resolution = json_find(meta, "resolution");
    if (resolution && !resolution->is_null() && row_shown(resolution_combo))
        select_text(resolution_combo, value_str(*resolution));
    const Json* mode = json_find(meta, "mode");
    if (mode && !mode->is_null() && row_shown(mode_combo))
        select_text(mode_combo, value_str(*mode));
    const Json* count = json_find(meta, "num_result");
    if (count && !count->is_null() && row_shown(num_result_combo))
        select_text(num_result_combo, value_str(*count));
}

// Checks the prompt, stores the options and passes the editor to the handler. Without a handler
// the dialog is accepted at once; with one it stays open, and the answer given through
// export_annotation decides whether it closes.
void ImageEditDialog::on_submit()
{
    if (exporting())
        return;
    if (trim_unicode(prompt_edit->toPlainText()).isEmpty()) {
        options_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("请输入改图提示词"));
        return;
    }
    // Stored before the handler or accept runs, so that whoever reads the result finds the options
    // as they were on submitting.
    result_options_ = get_options();
    if (!submit_handler_) {
        accept();
        return;
    }
    submit_handler_(*this);
}

// --- the entry --------------------------------------------------------------------------------

namespace assistant_windows {

// One manager serves the whole process and is made on first use.
SingletonDialogManager& window_dialogs()
{
    // Never destroyed: dialogs may still unregister while the program ends.
    static auto* manager = new SingletonDialogManager();
    return *manager;
}

// The shared_ptr is built from an empty owner and the address of prompts, so it points there
// without owning it and deletes nothing. It can then be copied into Options and the handler, but
// prompts must outlive both.
void open_image_editor(QWidget* parent, const ImageEditRequest& request,
                       GenerationAssistants::ImageEditAccepted on_accepted, UserPrompts& prompts)
{
    // The prompts belong to the program's assistants, which outlive their windows.
    const std::shared_ptr<UserPrompts> shared(std::shared_ptr<UserPrompts>(), &prompts);
    ImageEditDialog::Options options;
    options.prompts = shared;
    window_dialogs().open_dialog<ImageEditDialog>(
        [&]() -> QObject* { return new ImageEditDialog(request, parent, options); },
        [on_accepted = std::move(on_accepted), shared](ImageEditDialog* dialog) {
            QPointer<ImageEditDialog> d(dialog);
            // The handler is stored in the dialog itself, so it keeps a QPointer instead of an
            // owning reference. With no on_accepted, submitting does nothing and the dialog stays
            // open.
            dialog->set_submit_handler([d, on_accepted, shared](ImageEditor& editor) {
                if (!d || !on_accepted)
                    return;
                try {
                    // An exception becomes a warning naming the cause, and nothing here accepts
                    // the dialog, so the prompt and marks remain for another try.
                    on_accepted(editor);
                } catch (const std::exception& e) {
                    shared->warning(d, QStringLiteral("错误"),
                                    QStringLiteral("成图修改任务提交失败: %1").arg(error_text(e)));
                }
            });
        });
}

}  // namespace assistant_windows
}  // namespace cq
