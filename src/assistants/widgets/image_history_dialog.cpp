/*
 * Shows the modified pictures a scan finds under a base folder, with the details of the selected
 * one, and lets the user preview it, delete it, submit it again with changed parameters, or accept
 * it for the opener. The selection drives the dialog: refresh_list fills the grid from the scan,
 * and on_selection_changed loads the path and metadata that the detail text, the parameter panel
 * and the actions read. In the panel the model comes first, because choosing it rebuilds the
 * option boxes that the saved values are then put into. Resubmission hands its options, metadata
 * and an answer callback to a callback set by the opener. The function at the end opens the dialog
 * through the shared window manager and passes an accepted picture on.
 */
#include "assistants/widgets/image_history_dialog.h"

#include "assistants/image_meta.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "generation/generation_dialog_rules.h"
#include "generation/widgets/option_rows.h"
#include "ui/image_preview.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace cq {
namespace {

namespace iga = image_generation_api;
namespace ih = image_history;
namespace rules = generation_dialogs;

const char* const GROUP_STYLE =
    "QGroupBox { font-weight: bold; margin-top: 18px; padding-top: 12px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0 6px; }";
const char* const FRAME_STYLE = "border: 1px solid #ddd; background-color: #f5f5f5;";
const char* const REGENERATE_STYLE =
    "QPushButton { background-color: #FF5722; color: white; padding: 7px 15px; font-weight: bold; }"
    "QPushButton:disabled { background-color: #FFCCBC; }";
// Shown as the only entry of the quality box, with empty data, when the model takes no resolution.
const char* const NOT_SUPPORTED = "（该模型不支持）";
// Longest prompt, as cp_len counts it, that the detail text shows whole. The parameter panel holds
// the full text.
constexpr int PROMPT_CUT = 160;
// Two text lines under a 160-pixel thumbnail.
const QSize ITEM_SIZE(176, 212);
// Beside the name of the picture the record uses now.
const char* const IN_USE = "（当前使用）";

// Read-only text as tall as its lines. Paths have no spaces to wrap at: a
// line without a break point breaks anywhere, so a narrow pane shows the
// whole path and the text copied from it is the path itself.
QTextEdit* wrapping_text(QWidget* parent, const QString& style)
{
    // The document's own size decides the height: a narrower pane wraps into more lines, the
    // layout reports a new size, and the widget grows to match. Scroll bars are off, so the height
    // must follow or lines would be hidden.
    auto* view = new QTextEdit(parent);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Ignored across, so a long path cannot widen the pane. Fixed down, since the height is set by
    // `fit` below.
    view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    view->document()->setDocumentMargin(0);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; %1 }").arg(style));
    // Rounds up so that a fraction of a pixel does not clip the last line: a document 33.2 high
    // without a frame gives a height of 34.
    const auto fit = [view](const QSizeF& size) {
        view->setFixedHeight(static_cast<int>(std::ceil(size.height())) + 2 * view->frameWidth());
    };
    QObject::connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, view, fit);
    // The signal reports only later changes, so the starting size is applied by hand.
    fit(view->document()->size());
    return view;
}

// Turns seconds since the epoch, fractions included, into local time; 1.5 becomes 1500 ms. Zero or
// less counts as no time and gives an empty string.
QString time_text(double seconds)
{
    if (seconds <= 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The picture shrunk to fit `edge` x `edge` while it is decoded (cheap for
// large JPEGs); null when it does not decode.
QImage thumbnail(const QString& path, int edge)
{
    QImageReader reader(path);
    // The format is taken from the file's content, so a picture whose extension does not match its
    // data still decodes.
    reader.setDecideFormatFromContent(true);
    // A size the reader cannot tell in advance is invalid. The picture is then decoded at full
    // size and shrunk further down.
    const QSize size = reader.size();
    // Only larger pictures are scaled, and the proportions are kept: 4000 x 3000 with an edge of
    // 160 is decoded as 160 x 120. A 100 x 80 picture stays as it is.
    if (size.isValid() && (size.width() > edge || size.height() > edge))
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // Catches what the reader did not shrink, such as a picture whose size was unknown before
    // decoding.
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Shows a picture scaled into a label, or `failure` when it does not decode.
void show_picture(QLabel* label, const QString& path, const QString& failure)
{
    // Scales to the size the label has at this moment, so the caller has to run it again after the
    // layout changes (see show_pictures). The file is read anew on each call.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        label->setPixmap(QPixmap());
        label->setText(failure);
        return;
    }
    // Holds each side between 1 and 4096 pixels, so a label without a size yet does not ask for an
    // empty picture.
    const QSize room = label->size().boundedTo(QSize(4096, 4096)).expandedTo(QSize(1, 1));
    label->setText(QString());
    label->setPixmap(QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// The width comes from a fixed number of characters instead of the longest entry, so a long model
// name does not stretch the form.
QComboBox* make_combo(QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
    return combo;
}

// Selects by the entry's data, not by its text. A value the box does not offer leaves the current
// choice alone.
void select_value(QComboBox* combo, const QString& value)
{
    const int at = combo->findData(value);
    if (at >= 0)
        combo->setCurrentIndex(at);
}

}  // namespace

// Every mode but "apply" is stored as "select", so the later tests need to compare with "apply"
// only. The panes are built before the signals are connected, because they create the combo boxes
// and two of the buttons connected here.
ImageHistoryDialog::ImageHistoryDialog(const QString& base_dir, const QString& subdir, const QString& original_path,
                                       const QString& mode, QWidget* parent, Options options)
    : QDialog(parent), base_dir_(base_dir), subdir_(subdir), original_path_(original_path),
      mode_(mode == QLatin1String("apply") ? mode : QStringLiteral("select")), options_(std::move(options))
{
    // The rest of the dialog calls the prompts without a null test, so a missing set is replaced
    // first.
    options_.prompts = prompts_or_widgets(options_.prompts);
    setWindowTitle(QStringLiteral("历史修改图"));
    setMinimumSize(960, 720);
    apply_window_icon(this);
    setStyleSheet(QString::fromLatin1(GROUP_STYLE));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* top = new QHBoxLayout();
    info_label = new QLabel(QStringLiteral("正在加载历史修改图..."), this);
    // Its text takes no part in the window's width; show_info cuts it to the room there is.
    info_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(info_label, 1);
    open_dir_btn = new QPushButton(QStringLiteral("打开目录"), this);
    style_button(open_dir_btn, QStringLiteral("primary"));
    top->addWidget(open_dir_btn);
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    grid = new QListWidget(splitter);
    grid->setViewMode(QListView::IconMode);
    grid->setIconSize(QSize(ih::THUMB_SIZE, ih::THUMB_SIZE));
    grid->setSpacing(8);
    grid->setResizeMode(QListView::Adjust);
    grid->setMovement(QListView::Static);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setWordWrap(true);
    splitter->addWidget(grid);
    splitter->addWidget(build_detail_pane());
    splitter->addWidget(build_parameter_pane());
    splitter->setSizes({380, 320, 300});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    preview_btn = new QPushButton(QStringLiteral("预览大图"), this);
    style_button(preview_btn, QStringLiteral("primary"));
    delete_btn = new QPushButton(QStringLiteral("删除"), this);
    style_button(delete_btn, QStringLiteral("danger"));
    action_btn = new QPushButton(
        mode_ == QLatin1String("apply") ? QStringLiteral("应用为当前成图") : QStringLiteral("载入编辑器"), this);
    style_button(action_btn, QStringLiteral("success"));
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    for (QPushButton* b : {preview_btn, delete_btn, action_btn, cancel_btn})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(open_dir_btn, &QPushButton::clicked, this, [this] { on_open_dir(); });
    connect(grid, &QListWidget::itemSelectionChanged, this, [this] { on_selection_changed(); });
    connect(grid, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { on_item_double_clicked(item); });
    connect(preview_btn, &QPushButton::clicked, this, [this] { on_preview(); });
    connect(delete_btn, &QPushButton::clicked, this, [this] { on_delete(); });
    connect(action_btn, &QPushButton::clicked, this, [this] {
        if (mode_ == QLatin1String("apply"))
            on_apply();
        else
            on_select();
    });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(view_annotated_btn, &QPushButton::clicked, this, [this] { on_view_annotated(); });
    connect(regenerate_btn, &QPushButton::clicked, this, [this] { on_regenerate(); });

    // Filled before the signal is connected, so this first choice does not run on_model_changed.
    // The option boxes get their entries when a picture is selected or the model changes later.
    fill_models(iga::get_cached_image_models());
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { on_model_changed(); });
    set_parameters_enabled(false);
    refresh_list();

    // The default captures nothing of the dialog, so the fetch itself does not depend on the
    // dialog's lifetime.
    std::function<std::vector<ModelOption>()> fetch = options_.fetch_models;
    if (!fetch)
        fetch = [] { return iga::get_image_models(); };
    fetch_image_models(this, std::move(fetch),
                       [this](const std::vector<ModelOption>& models) { apply_model_list(models); });
}

// Stacks the picture, its text, the marked copy and that copy's path in one scrolling column.
// Horizontal scrolling is off because the texts wrap to the width of the pane.
QWidget* ImageHistoryDialog::build_detail_pane()
{
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    auto* column = new QVBoxLayout(inner);
    column->setAlignment(Qt::AlignTop);
    column->setSpacing(8);
    column->setContentsMargins(8, 8, 8, 8);

    picture_label = new QLabel(QStringLiteral("请选择一张历史图"), inner);
    picture_label->setAlignment(Qt::AlignCenter);
    picture_label->setStyleSheet(QString::fromLatin1(FRAME_STYLE));
    picture_label->setMinimumSize(240, 180);
    // The label ignores its pixmap's size. Otherwise each scaled picture would become the label's
    // new size hint, and show_pictures would feed its own result back into the layout. The minimum
    // size keeps the frame visible.
    picture_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(picture_label, 1);

    info_text = wrapping_text(inner, QStringLiteral("font-size: 12px; color: #333;"));
    info_text->setPlainText(QStringLiteral("请选择一张历史图"));
    column->addWidget(info_text);

    auto* title = new QLabel(QStringLiteral("中间过程（标注图）："), inner);
    title->setStyleSheet(QStringLiteral("font-weight: bold; margin-top: 6px;"));
    column->addWidget(title);

    annotated_label = new QLabel(inner);
    annotated_label->setAlignment(Qt::AlignCenter);
    annotated_label->setStyleSheet(QString::fromLatin1(FRAME_STYLE));
    annotated_label->setMinimumHeight(140);
    annotated_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(annotated_label, 1);

    annotated_text = wrapping_text(inner, QStringLiteral("font-size: 11px; color: #666;"));
    column->addWidget(annotated_text);

    scroll->setWidget(inner);
    return scroll;
}

// Builds the form that fill_panel presets and get_regenerate_options reads back. The labels wrap
// above long fields, so the pane can be made narrow.
QWidget* ImageHistoryDialog::build_parameter_pane()
{
    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("重新生成参数（可修改后重新提交）"), pane);
    auto* form = new QFormLayout(group);
    form->setSpacing(8);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);

    prompt_edit = new QPlainTextEdit(group);
    prompt_edit->setPlaceholderText(QStringLiteral("载入历史图后会显示当时使用的提示词，可修改后重新生成"));
    prompt_edit->setMinimumHeight(140);
    int font_px = 16;
    // A font size that cannot be read must not keep the dialog from opening; 16 pixels is used
    // instead.
    try {
        font_px = get_prompt_font_size();
    } catch (const std::exception&) {
        font_px = 16;
    }
    prompt_edit->setStyleSheet(
        QStringLiteral("border: 1px solid #ddd; border-radius: 4px; padding: 5px; font-size: %1px;").arg(font_px));
    model_combo = make_combo(group);
    aspect_combo = make_combo(group);
    resolution_combo = make_combo(group);
    mode_combo = make_combo(group);
    count_spin = new QSpinBox(group);
    // The same limits of 1 to 8 are applied to a model's default count in on_model_changed and to
    // a saved count in fill_panel.
    count_spin->setRange(1, 8);
    count_spin->setValue(1);
    // Its state travels in the metadata as "no_mask", not among the options (see on_regenerate).
    no_mask_check = new QCheckBox(QStringLiteral("不使用中间标注（仅用原图 + 提示词重新生成）"), group);
    no_mask_check->setToolTip(QStringLiteral("勾选后将不传入当时的标注图，仅用当前历史图对应的原图作为底图"));
    form->addRow(QStringLiteral("修改提示词："), prompt_edit);
    form->addRow(QStringLiteral("模型："), model_combo);
    form->addRow(QStringLiteral("比例："), aspect_combo);
    form->addRow(QStringLiteral("质量："), resolution_combo);
    form->addRow(QStringLiteral("模式："), mode_combo);
    form->addRow(QStringLiteral("生成张数："), count_spin);
    form->addRow(no_mask_check);
    column->addWidget(group);
    column->addStretch();

    view_annotated_btn = new QPushButton(QStringLiteral("查看当时标注图"), pane);
    style_button(view_annotated_btn, QStringLiteral("slate"));
    regenerate_btn = new QPushButton(QStringLiteral("使用当前参数重新生成"), pane);
    regenerate_btn->setStyleSheet(QString::fromLatin1(REGENERATE_STYLE));
    column->addWidget(view_annotated_btn);
    column->addWidget(regenerate_btn);
    return pane;
}

// --- models ---------------------------------------------------------------------------------------

const Json& ImageHistoryDialog::config_of(const QString& model)
{
    // Each model's config is asked for once and then served from the cache. An answer that is not
    // an object is kept as an empty one, so readers can look up keys without testing the type, and
    // such a model counts as supporting none of the extras.
    auto it = model_configs_.find(model);
    if (it == model_configs_.end()) {
        Json config = iga::get_image_model_config(model);
        it = model_configs_.emplace(model, config.is_object() ? config : Json::object()).first;
    }
    return it->second;
}

// Refills the box and loads the config of each listed model. The loading matters to
// get_regenerate_options, which is const and can only look into the cache.
void ImageHistoryDialog::fill_models(const std::vector<ModelOption>& models, const QString& keep)
{
    refill_image_models(*model_combo, models, keep, !keep.isEmpty());
    for (const ModelOption& m : models)
        config_of(m.value);
}

void ImageHistoryDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    // An empty list changes nothing, so the models already shown stay usable. Otherwise the model
    // chosen now is passed along as the one to keep.
    if (!models.empty())
        fill_models(models, combo_model_id(*model_combo));
}

// Rebuilds the boxes from the chosen model's config. Ratio and quality keep their value when the
// new model offers it too: with "16:9" chosen, a model offering "1:1" and "16:9" leaves "16:9",
// while one offering "1:1" alone moves to that. Mode and count go back to the model's defaults, so
// saved values must be set after this call, as fill_panel does.
void ImageHistoryDialog::on_model_changed()
{
    const QString model = combo_model_id(*model_combo);
    // Without a model the empty config leaves no ratios and turns quality, mode and count off.
    const Json config = model.isEmpty() ? Json::object() : config_of(model);

    const QString ratio = aspect_combo->currentData().toString();
    {
        const QSignalBlocker blocker(aspect_combo);
        aspect_combo->clear();
        for (const QString& r : rules::config_texts(config, "aspect_ratios"))
            aspect_combo->addItem(r, r);
        const int at = aspect_combo->findData(ratio);
        // The first entry stands in for a ratio no longer offered; -1 means that the config lists
        // none, and on_regenerate then refuses to submit.
        aspect_combo->setCurrentIndex(at >= 0 ? at : (aspect_combo->count() > 0 ? 0 : -1));
    }

    const QString resolution = resolution_combo->currentData().toString();
    {
        const QSignalBlocker blocker(resolution_combo);
        resolution_combo->clear();
        if (json_bool(config, "supports_resolution")) {
            for (const QString& r : rules::config_texts(config, "resolutions"))
                resolution_combo->addItem(r, r);
            const int at = resolution_combo->findData(resolution);
            resolution_combo->setCurrentIndex(at >= 0 ? at : (resolution_combo->count() > 0 ? 0 : -1));
            resolution_combo->setEnabled(true);
        } else {
            // The empty data tells get_regenerate_options that there is no quality to send. It
            // also means that the earlier quality is not remembered when the user moves on to a
            // model that has one.
            resolution_combo->addItem(QString::fromUtf8(NOT_SUPPORTED), QString());
            resolution_combo->setEnabled(false);
        }
    }

    {
        const QSignalBlocker blocker(mode_combo);
        mode_combo->clear();
        if (json_bool(config, "supports_mode")) {
            for (const QString& m : rules::config_texts(config, "modes"))
                mode_combo->addItem(m, m);
            // The first mode is current once the entries are added, so it stays chosen when the
            // config's default is missing or not in the list.
            select_value(mode_combo, json_str(config, "default_mode"));
            mode_combo->setEnabled(true);
        } else {
            mode_combo->setEnabled(false);
        }
    }

    const bool counts = json_bool(config, "supports_num_result");
    count_spin->setEnabled(counts);
    const long long def = json_int(config, "default_num_result", 0);
    // A missing, zero or negative default gives 1, and a default of 20 is cut to 8.
    count_spin->setValue(def > 0 ? static_cast<int>(std::min(8LL, def)) : 1);
}

// Prompt, model and ratio are always present, possibly empty, and on_regenerate checks them.
// Quality, mode and count are added only when the model's config supports them, so a value left in
// a disabled box is not sent.
Json ImageHistoryDialog::get_regenerate_options() const
{
    Json options = Json::object();
    options["prompt"] = ss(trim_unicode(prompt_edit->toPlainText()));
    const QString model = combo_model_id(*model_combo);
    options["model"] = ss(model);
    options["aspect_ratio"] = ss(aspect_combo->currentData().toString());
    // Reads the cache without filling it. A model that has no cached config yields the three basic
    // options alone.
    const auto it = model_configs_.find(model);
    const Json config = it != model_configs_.end() ? it->second : Json::object();
    const QString resolution = resolution_combo->currentData().toString();
    if (json_bool(config, "supports_resolution") && !resolution.isEmpty())
        options["resolution"] = ss(resolution);
    if (json_bool(config, "supports_mode"))
        options["mode"] = ss(mode_combo->currentData().toString());
    if (json_bool(config, "supports_num_result"))
        options["num_result"] = count_spin->value();
    return options;
}

// --- listing and selection -------------------------------------------------------------------------

void ImageHistoryDialog::refresh_list()
{
    {
        // Clearing would otherwise report a changed selection while items_ still holds the
        // previous scan.
        const QSignalBlocker blocker(grid);
        grid->clear();
    }
    // An empty folder or original path is passed as no value at all, not as an empty string.
    items_ = ih::scan_modified_images(base_dir_, subdir_.isEmpty() ? std::nullopt : std::optional<QString>(subdir_),
                                      original_path_.isEmpty() ? std::nullopt : std::optional<QString>(original_path_));
    QString info = QStringLiteral("共 %1 张历史修改图").arg(items_.size());
    if (!original_path_.isEmpty())
        info += QStringLiteral("（原图：%1）").arg(QFileInfo(original_path_).fileName());
    info_text_ = info;
    show_info();

    {
        // Adds one row per scanned entry, in the same order. set_record_use relies on row i of the
        // grid being items_[i], so no entry may be skipped here, not even one whose thumbnail
        // fails.
        const QSignalBlocker blocker(grid);
        for (const Json& entry : items_) {
            const QString path = json_str(entry, "file_path");
            const QImage thumb = thumbnail(path, ih::THUMB_SIZE);
            auto* item = new QListWidgetItem(grid);
            if (!thumb.isNull())
                item->setIcon(QIcon(QPixmap::fromImage(thumb)));
            // on_selection_changed finds the picture through this path; the visible text may be
            // cut and cannot serve for that.
            item->setData(Qt::UserRole, path);
            label_item(item, entry);
            item->setTextAlignment(Qt::AlignCenter);
        }
    }
    // Called by hand because the signals were blocked. The new grid has no selection, so this
    // empties the details and turns the parameters off.
    on_selection_changed();
}

void ImageHistoryDialog::label_item(QListWidgetItem* item, const Json& entry)
{
    const QString path = json_str(entry, "file_path");
    // The name on one line (cut in the middle when long), the time on the
    // next, and the mark of the picture in use on a line of its own.
    const bool used = in_use(path);
    const QString mark = used ? QString::fromUtf8(IN_USE) : QString();
    const QFontMetrics metrics = grid->fontMetrics();
    // Leaves 8 pixels of the item's width free: 176 - 8 = 168 for the name.
    const QString name = metrics.elidedText(json_str(entry, "filename"), Qt::ElideMiddle, ITEM_SIZE.width() - 8);
    const QString time = time_text(json_double(entry, "mtime"));
    item->setText(name + QLatin1Char('\n') + time + (used ? QLatin1Char('\n') + mark : QString()));
    // The mark needs a third text line, so only the picture in use gets a taller cell. Setting
    // both cases lets a repeated call shrink the cell again.
    item->setSizeHint(used ? ITEM_SIZE + QSize(0, metrics.lineSpacing()) : ITEM_SIZE);
    // A screen reader reads the whole name.
    item->setData(Qt::AccessibleTextRole, json_str(entry, "filename") + mark + QLatin1Char(' ') + time);
    item->setToolTip(plain_tooltip(used ? path + QLatin1Char('\n') + mark : path));
}

// Turning on leaves out quality, mode and count, since on_model_changed decides those by model.
// Turning off covers them as well.
void ImageHistoryDialog::set_parameters_enabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{prompt_edit, model_combo, aspect_combo, no_mask_check,
                                                      view_annotated_btn, regenerate_btn})
        w->setEnabled(enabled);
    // Selecting another picture while a submission waits for its answer must not bring the button
    // back.
    if (regenerating_)
        regenerate_btn->setEnabled(false);
    if (!enabled) {
        resolution_combo->setEnabled(false);
        mode_combo->setEnabled(false);
        count_spin->setEnabled(false);
    }
}

// Sets selected_path_ and selected_meta_ together and before anything is shown, since show_detail,
// fill_panel and the actions all read them. Without a selection both are emptied, which is what
// require_selection tests.
void ImageHistoryDialog::on_selection_changed()
{
    const QList<QListWidgetItem*> chosen = grid->selectedItems();
    if (chosen.isEmpty()) {
        picture_label->setPixmap(QPixmap());
        picture_label->setText(QStringLiteral("请选择一张历史图"));
        info_text->clear();
        annotated_label->setPixmap(QPixmap());
        annotated_label->setText(QString());
        annotated_text->clear();
        selected_path_.clear();
        selected_meta_ = Json::object();
        set_parameters_enabled(false);
        return;
    }
    selected_path_ = chosen.front()->data(Qt::UserRole).toString();
    Json meta = ih::read_image_meta(ih::meta_path_for(selected_path_));
    // A picture without a readable sidecar still gets what its file name tells. The original's
    // base name is given as a help where it is known; for "cat.v2.png" that is "cat.v2".
    if (meta.empty()) {
        meta = ih::parse_meta_from_filename(
            QFileInfo(selected_path_).fileName(),
            original_path_.isEmpty() ? QString() : QFileInfo(original_path_).completeBaseName());
    }
    // The entry is the picture listed, whatever its sidecar names.
    meta["file_path"] = ss(selected_path_);
    selected_meta_ = meta;
    show_detail();
    fill_panel();
    // The resolution, mode and count follow the model (fill_panel).
    set_parameters_enabled(true);
}

// The recorded path of the marked copy, or an empty string when none is recorded or is_in_history
// does not accept it. Callers treat empty as "no marked copy", so display, preview and
// resubmission follow one rule.
QString ImageHistoryDialog::marked_copy() const
{
    const QString annotated = json_str(selected_meta_, "annotated_path");
    return ih::is_in_history(base_dir_, annotated) ? annotated : QString();
}

void ImageHistoryDialog::show_pictures()
{
    // A resize can come with nothing selected; the placeholder texts then stay.
    if (selected_path_.isEmpty())
        return;
    show_picture(picture_label, selected_path_, QStringLiteral("无法加载图片"));
    const QString annotated = marked_copy();
    if (!annotated.isEmpty()) {
        show_picture(annotated_label, annotated, QStringLiteral("标注图无法加载"));
    } else {
        annotated_label->setPixmap(QPixmap());
        annotated_label->setText(QStringLiteral("该历史图未保存中间标注"));
    }
}

// Writes the pictures and texts of selected_meta_. Besides a new selection, set_record_use calls
// it, so that the line about the picture being in use follows the record.
void ImageHistoryDialog::show_detail()
{
    show_pictures();
    const Json& m = selected_meta_;
    QStringList lines;
    lines << QStringLiteral("路径：") + selected_path_;
    if (in_use(selected_path_))
        lines << QStringLiteral("状态：") + QString::fromUtf8(IN_USE) + QStringLiteral("记录正在使用这张图片");
    // The folder the picture was found in; a sidecar's own only for a
    // picture no longer listed.
    QString folder = json_str(m, "subdir");
    for (const Json& entry : items_) {
        if (json_str(entry, "file_path") == selected_path_)
            folder = json_str(entry, "subdir");
    }
    lines << QStringLiteral("目录：") + folder;
    // A missing, null or empty value adds no line, so sparse metadata gives a shorter text instead
    // of empty labels.
    const auto add = [&](const char* key, const QString& label) {
        const Json* v = json_find(m, key);
        const QString text = v && !v->is_null() ? value_str(*v) : QString();
        if (!text.isEmpty())
            lines << label + text;
    };
    add("original_path", QStringLiteral("原图："));
    const QString prompt = json_str(m, "prompt");
    if (!prompt.isEmpty()) {
        // A prompt of 160 is shown whole; one of 161 is cut to its first 160, followed by the
        // pointer to the panel.
        lines << QStringLiteral("提示词：") +
                     (cp_len(prompt) > PROMPT_CUT
                          ? cp_slice(prompt, 0, PROMPT_CUT) + QStringLiteral("……（完整内容见右侧提示词面板）")
                          : prompt);
    }
    add("model", QStringLiteral("模型："));
    add("aspect_ratio", QStringLiteral("比例："));
    add("resolution", QStringLiteral("质量："));
    // The time is read from the file itself, and the line is left out when the file no longer
    // exists.
    const QFileInfo info(selected_path_);
    if (info.exists())
        lines << QStringLiteral("修改时间：") + info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    info_text->setPlainText(lines.join(QLatin1Char('\n')));

    const QString annotated = json_str(m, "annotated_path");
    annotated_text->setPlainText(QStringLiteral("标注图：") +
                                 (annotated.isEmpty() ? QStringLiteral("未保存") : annotated));
    // The texts changed the pane's layout: the pictures follow its new sizes.
    QTimer::singleShot(0, this, [this] { show_pictures(); });
}

// The order matters: the model is chosen first, on_model_changed rebuilds the boxes for it, and
// only then are the saved values selected. Done earlier, they would be lost to the rebuild or
// would not yet be offered. A value that is not saved, or that the model does not offer, leaves
// what the rebuild chose.
void ImageHistoryDialog::fill_panel()
{
    const Json& m = selected_meta_;
    prompt_edit->setPlainText(json_str(m, "prompt"));
    const QString ratio = json_str(m, "aspect_ratio");
    const Json* res = json_find(m, "resolution");
    const QString resolution = res && !res->is_null() ? value_str(*res) : QString();
    const QString mode = json_str(m, "mode");
    // Points into selected_meta_, which must not be changed before the count is used below.
    const Json* count = json_find(m, "num_result");
    {
        // Blocked so that the rebuild runs exactly once, through the call below, even when the
        // index does not change and no signal would come.
        const QSignalBlocker blocker(model_combo);
        const int at = model_combo->findData(json_str(m, "model"));
        // A saved model that is no longer listed is replaced by the first one.
        model_combo->setCurrentIndex(at >= 0 ? at : (model_combo->count() > 0 ? 0 : -1));
    }
    on_model_changed();
    if (!ratio.isEmpty())
        select_value(aspect_combo, ratio);
    if (!resolution.isEmpty())
        select_value(resolution_combo, resolution);
    if (!mode.isEmpty())
        select_value(mode_combo, mode);
    if (count && !count->is_null()) {
        // A saved 12 becomes 8 and a saved 0 becomes 1. Text that is not a whole number leaves the
        // model's default.
        if (const std::optional<long long> n = parse_int_strict(value_str(*count)))
            count_spin->setValue(static_cast<int>(std::clamp(*n, 1LL, 8LL)));
    }
}

// Both the cut of the info line and the scaling of the pictures depend on the current size, so
// they are redone here.
void ImageHistoryDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    show_info();
    show_pictures();
}

void ImageHistoryDialog::show_info()
{
    // A long file name would widen the window: it is cut in the middle and
    // shown whole in the tooltip.
    const int room = std::max(200, width() - open_dir_btn->sizeHint().width() - 60);
    // Cut from the stored full text each time, so a widened window shows more of it again.
    info_label->setText(info_label->fontMetrics().elidedText(info_text_, Qt::ElideMiddle, room));
    info_label->setToolTip(plain_tooltip(info_text_));
}

// --- actions ---------------------------------------------------------------------------------------

bool ImageHistoryDialog::require_selection()
{
    if (!selected_path_.isEmpty())
        return true;
    options_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("请先选择一张历史图"));
    return false;
}

// Combines the test for a selection with the test of its place, telling the user which of them
// failed. `action` is the verb put into the warning.
bool ImageHistoryDialog::require_history_file(const QString& action)
{
    if (!require_selection())
        return false;
    // Checked when the user acts: the file may have been replaced since it
    // was listed.
    if (ih::is_in_history(base_dir_, selected_path_))
        return true;
    options_.prompts->warning(this, QStringLiteral("提示"),
                              QStringLiteral("该图片不在历史修改图目录中，不能%1：\n%2").arg(action, selected_path_));
    return false;
}

void ImageHistoryDialog::on_item_double_clicked(QListWidgetItem* item)
{
    if (!item)
        return;
    // The selection has to move to the clicked picture first: its signal runs on_selection_changed
    // at once, and the action below reads the path set there.
    grid->setCurrentItem(item);
    item->setSelected(true);
    if (mode_ == QLatin1String("apply"))
        on_apply();
    else
        on_select();
}

void ImageHistoryDialog::on_preview()
{
    if (require_history_file(QStringLiteral("预览")))
        show_image_preview(this, selected_path_);
}

void ImageHistoryDialog::on_view_annotated()
{
    // Tests the selection only, because the file shown is the marked copy and marked_copy checks
    // its place itself.
    if (!require_selection())
        return;
    const QString annotated = marked_copy();
    if (annotated.isEmpty()) {
        options_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("该历史图未保存中间标注图"));
        return;
    }
    show_image_preview(this, annotated);
}

// Deletes the file first, then has the record let go of it, then lists again. The record is thus
// not cleared when the deletion fails, and the new listing is labelled by the record's new state.
void ImageHistoryDialog::on_delete()
{
    if (!require_history_file(QStringLiteral("删除")))
        return;
    // Question, deletion and record all work on this one path, and refresh_list empties
    // selected_path_ further down.
    const QString path = selected_path_;
    const bool used = in_use(path);
    QString question = QStringLiteral("确定要删除以下历史修改图吗？\n") + path;
    // The picture in use gets an extra warning in front of the usual question, as its record will
    // be left without a picture.
    if (used)
        question = QStringLiteral("这张图片是记录当前使用的图片%1，删除后该记录将没有图片。\n")
                       .arg(QString::fromUtf8(IN_USE)) +
                   question;
    if (!options_.prompts->ask_yes_no(this, QStringLiteral("确认删除"), question))
        return;
    if (!ih::delete_modified_image(base_dir_, path)) {
        options_.prompts->warning(this, QStringLiteral("删除失败"), QStringLiteral("无法删除该文件，请检查权限"));
        return;
    }
    // The record never keeps a path to a file that is gone.
    QString cleared;
    if (used && record_use_.deleted) {
        // The file is already gone here, so a failure is reported and the rest goes on: the list
        // is still refreshed, and the closing message then does not claim that the record was
        // cleared.
        try {
            record_use_.deleted(path);
            cleared = QStringLiteral("，该记录现在没有图片");
        } catch (const std::exception& e) {
            options_.prompts->error(this, QStringLiteral("错误"),
                                    QStringLiteral("清除记录中的图片失败: %1").arg(error_text(e)));
        }
    }
    refresh_list();
    options_.prompts->information(this, QStringLiteral("已删除"), QStringLiteral("历史修改图已删除") + cleared);
}

// Meant to be called on a finished dialog: the rows are labelled again in place, which keeps the
// selection and saves a new scan and new thumbnails.
void ImageHistoryDialog::set_record_use(RecordUse use)
{
    record_use_ = std::move(use);
    // The listing stays; only its marks follow the record.
    for (int i = 0; i < grid->count() && i < static_cast<int>(items_.size()); ++i)
        label_item(grid->item(i), items_[static_cast<size_t>(i)]);
    // The detail text names the picture's use too, so it is rewritten for the new record.
    if (!selected_path_.isEmpty())
        show_detail();
}

// Without a `uses` function no picture is marked and deletion asks only the plain question.
bool ImageHistoryDialog::in_use(const QString& path) const
{
    return record_use_.uses && !path.isEmpty() && record_use_.uses(path);
}

// Checks the input, then hands the options, a copy of the metadata and an answer function to
// regenerate_callback. regenerating_ stays set until the answer comes or the callback throws;
// set_parameters_enabled reads it too.
void ImageHistoryDialog::on_regenerate()
{
    if (regenerating_ || !require_selection())
        return;
    const Json options = get_regenerate_options();
    const auto refuse = [this](const QString& text) { options_.prompts->warning(this, QStringLiteral("提示"), text); };
    if (json_str(options, "prompt").isEmpty())
        return refuse(QStringLiteral("提示词不能为空"));
    if (json_str(options, "model").isEmpty())
        return refuse(QStringLiteral("请选择模型"));
    if (json_str(options, "aspect_ratio").isEmpty())
        return refuse(QStringLiteral("请选择比例"));
    if (!regenerate_callback) {
        options_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("当前未设置重新生成回调"));
        return;
    }
    // A copy, so the additions for this submission do not get into the metadata the dialog shows.
    Json meta = selected_meta_;
    meta["file_path"] = ss(selected_path_);
    // A marked copy is sent only from the history's own folders.
    if (json_find(meta, "annotated_path"))
        meta["annotated_path"] = ss(marked_copy());
    meta["no_mask"] = no_mask_check->isChecked();
    // One submission at a time: the button waits for the answer.
    regenerating_ = true;
    regenerate_btn->setEnabled(false);
    // The answer may come after the dialog is closed. The guarded pointer turns null then, and the
    // answer does nothing.
    QPointer<ImageHistoryDialog> self(this);
    const auto answer = [self](bool queued) {
        if (!self)
            return;
        self->regenerating_ = false;
        // The prompt box is enabled only while a picture is selected, so the button does not come
        // back without one.
        self->regenerate_btn->setEnabled(self->prompt_edit->isEnabled());
        // A submission that was not queued only frees the button; no message is shown from here.
        if (!queued)
            return;
        self->options_.prompts->information(
            self, QStringLiteral("已加入队列"),
            QStringLiteral("使用历史参数的重新生成任务已加入离线队列，完成后会自动回填。\n"
                           "你可以继续在本界面选择/删除其他历史图，或关闭对话框。"));
        self->refresh_list();
    };
    // An exception takes the place of the answer, so the waiting state is undone here as well;
    // otherwise the button would stay off.
    try {
        regenerate_callback(options, meta, answer);
    } catch (const std::exception& e) {
        regenerating_ = false;
        regenerate_btn->setEnabled(prompt_edit->isEnabled());
        options_.prompts->error(this, QStringLiteral("重新生成失败"),
                                QStringLiteral("任务提交时发生错误：\n") + error_text(e));
    }
}

// Accepting only closes the dialog; the opener reads the path and the metadata when `accepted` is
// emitted. on_select differs just in the verb of its warning.
void ImageHistoryDialog::on_apply()
{
    if (require_history_file(QStringLiteral("应用")))
        accept();
}

void ImageHistoryDialog::on_select()
{
    if (require_history_file(QStringLiteral("载入")))
        accept();
}

void ImageHistoryDialog::on_open_dir()
{
    // A dialog opened without a subfolder shows the root of the history.
    const QString folder =
        subdir_.isEmpty() ? ih::get_history_root(base_dir_) : ih::get_history_subdir(base_dir_, subdir_);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        options_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("历史目录不存在"));
        return;
    }
    QString error;
    if (!options_.prompts->open_folder(folder, &error))
        options_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("无法打开目录：%1").arg(error));
}

// --- the entry --------------------------------------------------------------------------------------

namespace assistant_windows {

void open_image_history(QWidget* parent, const ImageHistoryRequest& request, HistoryRegenerate regenerate,
                        GenerationAssistants::HistoryAccepted on_accepted, UserPrompts& prompts)
{
    // Shares the pointer without owning it: the control block is empty, so nothing is deleted when
    // the last copy goes. The caller's prompts must therefore outlive the dialog and its
    // connection.
    const std::shared_ptr<UserPrompts> shared(std::shared_ptr<UserPrompts>(), &prompts);
    ImageHistoryDialog::Options options;
    options.prompts = shared;
    window_dialogs().open_dialog<ImageHistoryDialog>(
        [&]() -> QObject* {
            return new ImageHistoryDialog(request.base_dir, request.subdir, request.original_path, request.mode, parent,
                                          options);
        },
        [regenerate = std::move(regenerate), on_accepted = std::move(on_accepted), shared](ImageHistoryDialog* dialog) {
            dialog->regenerate_callback = regenerate;
            QPointer<ImageHistoryDialog> d(dialog);
            // The dialog is also the connection's context, so the connection ends with it.
            QObject::connect(dialog, &QDialog::accepted, dialog, [d, on_accepted, shared] {
                if (!d || !on_accepted)
                    return;
                // An exception must not pass through Qt's signal delivery, so a failing handler is
                // reported to the user here.
                try {
                    on_accepted(d->get_selected_path(), d->get_selected_meta());
                } catch (const std::exception& e) {
                    shared->warning(d, QStringLiteral("错误"),
                                    QStringLiteral("应用历史图片失败: %1").arg(error_text(e)));
                }
            });
        });
}

}  // namespace assistant_windows
}  // namespace cq
