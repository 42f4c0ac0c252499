/*
 * Shows a form that sends one prompt, its generation context and the ticked reference pictures to
 * an LLM, and lets the user rework the answer. The constructor builds the groups, fills them from
 * the request and a copy of the settings, then connects the buttons. start_optimize reads the
 * fields, locks its button and starts a worker through call_; on_answer unlocks the button and
 * puts the text in the result box, which the next run takes in again. Accepting the dialog makes
 * optimize_prompt_with_dialog hand the trimmed result to the caller. Closing detaches a running
 * call, and alive_ turns false on destruction.
 */
#include "assistants/widgets/prompt_optimizer_dialog.h"

#include "assistants/chat_call_worker.h"
#include "assistants/prompt_optimizer.h"
#include "assistants/widgets/prompt_optimize_log_dialog.h"
#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "gateway/llm_api.h"
#include "gateway/llm_task.h"
#include "gateway/model_price_cache.h"
#include "gateway/openrouter_models.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

namespace po = prompt_optimizer;
namespace ac = assistant_chat;

// Both captions are plain UTF-8 bytes, so they go through QString::fromUtf8 where they are set.
// The second one replaces the first after the first answer, even a failed one.
const char* const START_TEXT = "开始优化";
const char* const AGAIN_TEXT = "重新优化";
const QSize THUMB_SIZE(56, 36);

QGroupBox* new_group(const QString& title, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    return group;
}

// A caption above its field, one cell of the context grid.
QWidget* context_cell(const QString& caption, QWidget* field, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(ac::small_label(caption, 10, QStringLiteral("#606266"), cell));
    field->setParent(cell);
    layout->addWidget(field);
    return cell;
}

// Selects the entry showing `text`, else the first.
void select_text_or_first(QComboBox& combo, const QString& text)
{
    // findText gives -1 when no entry matches exactly. A context with no aspect, or one the list
    // does not have, therefore ends on index 0, 竖屏 for the aspect box.
    const int found = combo.findText(text);
    combo.setCurrentIndex(found >= 0 ? found : 0);
}

// The thumbnail of a reference row: a click opens the large preview.
class PictureThumb : public QLabel {
public:
    // Everything is decided once, here: a path that is not a file shows 不存在, a file that cannot be
    // decoded shows 无效, and otherwise the scaled picture is shown. The file is not watched, so a
    // later change on disk does not alter the row.
    PictureThumb(const QString& path, QWidget* parent) : QLabel(parent), path_(path)
    {
        setFixedSize(THUMB_SIZE);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        setToolTip(QStringLiteral("点击查看大图"));
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QLabel { border: 1px solid #dcdfe6; background: #fafafa; }"));
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            setText(QStringLiteral("不存在"));
            setStyleSheet(styleSheet() + QStringLiteral(" QLabel { color: #f44336; font-size: 10px; }"));
            return;
        }
        QImageReader reader(path);
        // Turns photos upright by their stored orientation. The reader's size below is that of the
        // stored picture, before this turn.
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // Decoding straight to thumbnail size spares memory on large pictures: 1000x500 is read as
        // 56x28. If the format does not tell its size beforehand, the picture is read in full and
        // only shrunk below.
        if (full.isValid())
            reader.setScaledSize(full.scaled(THUMB_SIZE, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull()) {
            setText(QStringLiteral("无效"));
            return;
        }
        // The second scaling is needed for turned photos. A stored 4000x3000 picture is read as
        // 48x36, becomes 36x48 when turned by 90 degrees, and has to shrink to 27x36 to fit the
        // label.
        setPixmap(QPixmap::fromImage(image.scaled(THUMB_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // An exception must not escape from a Qt event handler, so the preview runs inside
        // guarded_call. Its parent is the top-level window rather than this small label.
        if (event->button() == Qt::LeftButton && !path_.isEmpty())
            guarded_call(QStringLiteral("查看大图"), [&] { show_image_preview(window(), path_); });
        QLabel::mousePressEvent(event);
    }

private:
    // Stays set when the thumbnail could not be made, so a click still asks for the preview; only
    // an empty path turns the click off.
    QString path_;
};

}  // namespace

// Any target type but "video" is taken as "image", so the rest of the class has just two cases to
// tell apart. The order in the body matters: the build functions create the widgets that
// add_picture_row and fill_llm_models write to.
PromptOptimizeDialog::PromptOptimizeDialog(const OptimizeRequest& request, AssistantServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)),
      target_type_(request.target_type == QLatin1String("video") ? QStringLiteral("video") : QStringLiteral("image")),
      target_desc_(request.target_desc), settings_(load_settings())
{
    // prompts() dereferences this pointer without a check, so it is settled before anything can
    // ask the user a question.
    services_.prompts = prompts_or_widgets(services_.prompts);
    setWindowTitle(QStringLiteral("大模型提示词优化"));
    setMinimumSize(780, 760);
    const int font_px = get_prompt_font_size();
    // A context that is not an object counts as empty, and the fields then start with their
    // defaults.
    const Json context = request.gen_context.is_object() ? request.gen_context : Json::object();

    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);

    // The upper part scrolls; only the result part grows with the window.
    auto* scroll = new QScrollArea(splitter);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* upper = new QWidget(scroll);
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 4, 0);
    upper_layout->addWidget(ac::plain_label(QStringLiteral("原始提示词:"), upper));
    source_edit = new QPlainTextEdit(upper);
    source_edit->setPlainText(request.prompt);
    source_edit->setMinimumHeight(70);
    source_edit->setMaximumHeight(120);
    source_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #f5f5f5; font-size: %1px; }").arg(font_px));
    upper_layout->addWidget(source_edit);
    upper_layout->addWidget(build_model_group());
    upper_layout->addWidget(build_context_group(context));
    upper_layout->addWidget(build_picture_group());
    upper_layout->addStretch();
    scroll->setWidget(upper);

    auto* lower = new QWidget(splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    auto* result_header = new QHBoxLayout();
    result_header->addWidget(ac::plain_label(QStringLiteral("优化后提示词（可编辑）:"), lower));
    result_header->addStretch();
    status_label = ac::small_label(QString(), 10, QStringLiteral("#666"), lower);
    result_header->addWidget(status_label);
    lower_layout->addLayout(result_header);
    result_edit = new QPlainTextEdit(lower);
    result_edit->setPlaceholderText(QStringLiteral("点击下方「开始优化」按钮，优化结果将显示在这里"));
    result_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; font-size: %1px; }").arg(font_px));
    lower_layout->addWidget(result_edit);

    splitter->addWidget(scroll);
    splitter->addWidget(lower);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({560, 200});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout();
    log_btn = new QPushButton(QStringLiteral("查看日志"), this);
    log_btn->setToolTip(QStringLiteral("查看历次优化调用的提交内容与返回结果"));
    optimize_btn = new QPushButton(QString::fromUtf8(START_TEXT), this);
    style_button(optimize_btn, QStringLiteral("warning"));
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    use_btn = new QPushButton(QStringLiteral("使用优化后的提示词"), this);
    style_button(use_btn, QStringLiteral("success"));
    // Stays off until on_answer brings a first good result; text typed into the result box by hand
    // does not switch it on.
    use_btn->setEnabled(false);
    buttons->addWidget(log_btn);
    buttons->addStretch();
    buttons->addWidget(optimize_btn);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(use_btn);
    layout->addLayout(buttons);

    // Needs picture_rows_layout_ from build_picture_group. The request's pictures are listed as
    // they come, repeats included; only add_pictures looks for duplicates.
    for (const QString& path : request.ref_images)
        add_picture_row(path);
    // Comes after all groups are built, because it ends in update_picture_state, which writes to
    // the picture group and its hint.
    fill_llm_models();
    ac::take_key_when_read(this, settings_, key_hint_label);

    // Connected after the first fill, which has already set the picture state itself, so filling
    // the box does not trigger it for each change of index.
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { update_picture_state(); });
    // The picture state is also renewed through this callback, since a refresh may leave the
    // selected index as it was, and currentIndexChanged then stays silent.
    ac::connect_model_refresh(this, picker_, settings_, alive_, {}, [this] { update_picture_state(); });
    connect(add_picture_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("添加图片"), [&] { add_pictures(); }); });
    connect(remove_picture_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("删除选中"), [&] { remove_ticked_pictures(); }); });
    connect(log_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("查看日志"), [&] { show_log(); }); });
    connect(optimize_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("开始优化"), [&] { start_optimize(); }); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(use_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("使用优化后的提示词"), [&] { use_result(); }); });
}

PromptOptimizeDialog::~PromptOptimizeDialog()
{
    *alive_ = false;
    // done() detaches too, but a dialog destroyed along with its parent never passes through
    // done(), and the answer would then reach a dead object.
    call_.detach(this);
}

UserPrompts& PromptOptimizeDialog::prompts() const
{
    return *services_.prompts;
}

QWidget* PromptOptimizeDialog::build_model_group()
{
    QGroupBox* group = new_group(QStringLiteral("优化模型设置"), this);
    auto* layout = new QVBoxLayout(group);
    // The picker makes the widgets, and the public pointers are only shortcuts to the same
    // objects. provider_combo has to be laid out although it is hidden, so that it has a place in
    // the group.
    picker_ = ac::make_llm_model_picker(group);
    provider_combo = picker_.provider_combo;
    model_combo = picker_.model_combo;
    refresh_models_btn = picker_.refresh_btn;
    key_hint_label = picker_.key_hint_label;
    layout->addWidget(provider_combo);
    auto* row = new QHBoxLayout();
    row->addWidget(ac::plain_label(QStringLiteral("模型选择:"), group));
    row->addWidget(model_combo, 1);
    row->addWidget(refresh_models_btn);
    layout->addLayout(row);
    layout->addWidget(key_hint_label);
    return group;
}

// Builds the fields that collect_context reads back. The three video fields exist only when the
// target is a video and stay null otherwise, so code that touches them must test target_type_
// first. Rows are numbered as they are added: must_have_edit stands in row 2 for a video and in
// row 1 for an image.
QWidget* PromptOptimizeDialog::build_context_group(const Json& context)
{
    const bool video = target_type_ == QLatin1String("video");
    const auto given = [&context](const char* key) { return json_str(context, key); };
    QGroupBox* group = new_group(QStringLiteral("生成上下文（一并告知大模型，可修改）"), this);
    auto* grid = new QGridLayout(group);
    for (int column = 0; column < 3; ++column)
        grid->setColumnStretch(column, 1);

    target_type_label = ac::plain_label(video ? QStringLiteral("视频") : QStringLiteral("图片"), group);
    gen_model_combo = new QComboBox(group);
    for (const ModelOption& m : po::_get_connected_gen_models(target_type_))
        gen_model_combo->addItem(m.label, m.value);
    // A model the caller names is kept even when it is not among the connected ones: it is
    // appended and then found. With three connected models and an unknown fourth, the new entry
    // gets index 3 and is selected.
    const QString gen_model = trim_unicode(given("gen_model"));
    if (!gen_model.isEmpty() && gen_model_combo->findData(gen_model) < 0)
        gen_model_combo->addItem(model_price_cache::format_model_label(gen_model, gen_model), gen_model);
    const int chosen = gen_model.isEmpty() ? 0 : gen_model_combo->findData(gen_model);
    // With no model given the first entry is taken; with no entries at all the index is -1,
    // meaning no selection.
    gen_model_combo->setCurrentIndex(gen_model_combo->count() > 0 ? std::max(chosen, 0) : -1);
    usage_combo = new QComboBox(group);
    usage_combo->setEditable(true);
    usage_combo->addItems(po::USAGE_PRESETS());
    const QString usage = given("usage");
    // The box is editable, so a usage outside the presets is shown as it is. An empty one falls
    // back to this default.
    usage_combo->setCurrentText(usage.isEmpty() ? QStringLiteral("AI漫剧") : usage);
    // The fixed text stands as high as the combo boxes beside it, so the captions line up.
    target_type_label->setMinimumHeight(usage_combo->sizeHint().height());
    grid->addWidget(context_cell(QStringLiteral("生成类型"), target_type_label, group), 0, 0, Qt::AlignTop);
    grid->addWidget(context_cell(QStringLiteral("生成模型+版本"), gen_model_combo, group), 0, 1, Qt::AlignTop);
    grid->addWidget(context_cell(QStringLiteral("用途"), usage_combo, group), 0, 2, Qt::AlignTop);

    int row = 1;
    if (video) {
        duration_edit = new QLineEdit(given("duration"), group);
        duration_edit->setPlaceholderText(QStringLiteral("如 10秒"));
        aspect_combo = new QComboBox(group);
        aspect_combo->addItems({QStringLiteral("竖屏"), QStringLiteral("横屏"), QStringLiteral("方形")});
        select_text_or_first(*aspect_combo, given("aspect"));
        gen_mode_combo = new QComboBox(group);
        gen_mode_combo->addItems({QStringLiteral("文生视频"), QStringLiteral("图生视频")});
        select_text_or_first(*gen_mode_combo, given("gen_mode"));
        grid->addWidget(context_cell(QStringLiteral("时长"), duration_edit, group), row, 0);
        grid->addWidget(context_cell(QStringLiteral("画幅"), aspect_combo, group), row, 1);
        grid->addWidget(context_cell(QStringLiteral("生成方式"), gen_mode_combo, group), row, 2);
        ++row;
    }
    must_have_edit = new QLineEdit(given("must_have"), group);
    must_have_edit->setPlaceholderText(QStringLiteral("选填，多个用逗号分隔，如：主角红围巾，片尾logo"));
    // row goes up only after the cell is placed, and the cell spans all three columns.
    grid->addWidget(context_cell(QStringLiteral("必须出现的元素"), must_have_edit, group), row++, 0, 1, 3);
    forbidden_edit = new QLineEdit(given("forbidden"), group);
    forbidden_edit->setPlaceholderText(QStringLiteral("选填，多个用逗号分隔，如：血腥，现代建筑"));
    grid->addWidget(context_cell(QStringLiteral("绝对不要的元素"), forbidden_edit, group), row++, 0, 1, 3);
    // The opener's own `improve` is not shown: each dialog starts with what
    // the user notices now.
    improve_edit = new QPlainTextEdit(group);
    improve_edit->setFixedHeight(52);
    improve_edit->setPlaceholderText(
        QStringLiteral("选填：上一版提示词生成的%1中需要改进的地方，如：人物手部畸形、背景过曝、运镜太快")
            .arg(video ? QStringLiteral("视频") : QStringLiteral("图片")));
    grid->addWidget(context_cell(QStringLiteral("要改进的地方（上一版生成结果）"), improve_edit, group), row, 0, 1, 3);
    return group;
}

// Builds the empty list; the rows come later through add_picture_row. The hint text is left blank
// here because it depends on the selected model and is written by update_picture_state.
QWidget* PromptOptimizeDialog::build_picture_group()
{
    picture_group = new_group(QStringLiteral("参考图片（随提示词一起发送给大模型）"), this);
    auto* layout = new QVBoxLayout(picture_group);
    auto* header = new QHBoxLayout();
    picture_hint_label = ac::small_label(QString(), 10, QStringLiteral("#666"), picture_group);
    header->addWidget(picture_hint_label, 1);
    add_picture_btn = new QPushButton(QStringLiteral("添加图片"), picture_group);
    style_button(add_picture_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    remove_picture_btn = new QPushButton(QStringLiteral("删除选中"), picture_group);
    style_button(remove_picture_btn, QStringLiteral("danger"), QStringLiteral("sm"));
    header->addWidget(add_picture_btn);
    header->addWidget(remove_picture_btn);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(picture_group);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(110);
    auto* rows = new QWidget(scroll);
    picture_rows_layout_ = new QVBoxLayout(rows);
    picture_rows_layout_->setContentsMargins(2, 2, 2, 2);
    picture_rows_layout_->setSpacing(2);
    // This stretch keeps the rows at the top and must stay the last item, as add_picture_row
    // counts on it.
    picture_rows_layout_->addStretch();
    scroll->setWidget(rows);
    layout->addWidget(scroll);
    return picture_group;
}

// Adds a ticked row to the layout and to picture_rows_ together, so both keep the same order and
// ticked_pictures follows what the user sees.
void PromptOptimizeDialog::add_picture_row(const QString& path)
{
    QWidget* container = picture_rows_layout_->parentWidget();
    auto* row = new QWidget(container);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* check = new QCheckBox(row);
    check->setChecked(true);
    layout->addWidget(check);
    layout->addWidget(new PictureThumb(path, row));
    QLabel* text = ac::small_label(path, 10, QStringLiteral("#606266"), row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    // Before the closing stretch.
    picture_rows_layout_->insertWidget(picture_rows_layout_->count() - 1, row);
    picture_rows_.push_back({check, path, row});
}

void PromptOptimizeDialog::fill_llm_models()
{
    // A saved choice wins whenever the key exists; the provider's default model is used only when
    // it is missing.
    const Json* saved = json_find(settings_, "llm_model_mintway");
    const QString remembered = saved ? value_str(*saved) : llm_api::get_provider_config(ac::PROVIDER).default_model;
    ac::fill_llm_models(*model_combo, settings_, remembered);
    key_hint_label->setText(ac::key_hint(settings_));
    update_picture_state();
}

// Run after the user was offered to set up the key. It replaces the whole settings copy and
// refills the model box, which also renews the key hint and the picture state.
void PromptOptimizeDialog::reload_settings()
{
    settings_ = load_settings();
    fill_llm_models();
}

// Worked out anew at each call from the current selection, so start_optimize does not depend on
// the picture group's enabled state being up to date.
bool PromptOptimizeDialog::model_takes_pictures() const
{
    return openrouter_models::model_supports_image(ac::PROVIDER, ac::chosen_llm_model(*model_combo), settings_);
}

void PromptOptimizeDialog::update_picture_state()
{
    const bool takes = model_takes_pictures();
    picture_hint_label->setText(takes ? QStringLiteral("该模型支持图片输入，默认已勾选原提示词引用的全部图片")
                                      : QStringLiteral("该模型不支持图片输入，参考图将不会发送"));
    // Disabling the group leaves the ticks alone, so they are still there when the user goes back
    // to a model that takes pictures.
    picture_group->setEnabled(takes);
}

QString PromptOptimizeDialog::get_optimized_prompt() const
{
    return trim_unicode(result_edit->toPlainText());
}

Json PromptOptimizeDialog::collect_context() const
{
    Json context = Json::object();
    context["gen_model"] = ss(combo_model_id(*gen_model_combo));
    context["usage"] = ss(trim_unicode(usage_combo->currentText()));
    context["must_have"] = ss(trim_unicode(must_have_edit->text()));
    context["forbidden"] = ss(trim_unicode(forbidden_edit->text()));
    context["improve"] = ss(trim_unicode(improve_edit->toPlainText()));
    // The same test as in build_context_group; for an image these three pointers are null.
    if (target_type_ == QLatin1String("video")) {
        context["duration"] = ss(trim_unicode(duration_edit->text()));
        context["aspect"] = ss(aspect_combo->currentText());
        context["gen_mode"] = ss(gen_mode_combo->currentText());
    }
    return context;
}

QStringList PromptOptimizeDialog::ticked_pictures() const
{
    QStringList paths;
    for (const PictureRow& row : picture_rows_) {
        if (row.check->isChecked())
            paths << row.path;
    }
    return paths;
}

void PromptOptimizeDialog::add_pictures()
{
    const QStringList chosen =
        prompts().open_file_names(this, QStringLiteral("选择参考图片"), QString(),
                                  QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.webp *.bmp *.gif);;所有文件 (*)"));
    for (const QString& path : chosen) {
        // Compares the path text only: the same file reached by two spellings of its path is
        // listed twice. A cancelled file dialog should give no paths, and then nothing changes.
        const bool listed = std::any_of(picture_rows_.begin(), picture_rows_.end(),
                                        [&path](const PictureRow& row) { return row.path == path; });
        if (!listed)
            add_picture_row(path);
    }
}

// Sorts the rows into those to delete and those to keep, then swaps the list. With A, B and C
// listed and only B ticked, A and C remain in their order. If nothing is ticked, the list stays
// untouched and the user is told.
void PromptOptimizeDialog::remove_ticked_pictures()
{
    std::vector<PictureRow> kept;
    bool removed = false;
    for (const PictureRow& row : picture_rows_) {
        if (row.check->isChecked()) {
            // The widget is deleted only when control is back in the event loop, so it is hidden
            // at once. Its check box dies with it, which is why the entry must also leave
            // picture_rows_: ticked_pictures would otherwise read a dangling pointer.
            row.row->deleteLater();
            row.row->hide();
            removed = true;
        } else {
            kept.push_back(row);
        }
    }
    if (!removed) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("请先勾选要删除的参考图"));
        return;
    }
    picture_rows_ = std::move(kept);
}

void PromptOptimizeDialog::show_log()
{
    show_log_viewer(this, services_.prompts);
}

// Each check returns before anything is changed or sent: a call already out, an empty prompt, a
// key not read yet, no key. Only after all of them have passed is the model remembered and the
// button locked.
void PromptOptimizeDialog::start_optimize()
{
    // Also needed because the key wait below can enter this method again by itself, not only
    // through the button.
    if (calling())
        return;
    const QString source = trim_unicode(source_edit->toPlainText());
    if (source.isEmpty()) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("原始提示词为空，无法优化"));
        return;
    }
    // A key still being read is waited for, not offered to be configured.
    if (!key_known_or_wait(optimize_btn, status_label, [this] { start_optimize(); }))
        return;
    // The gateway as saved now: 网关配置 may have changed since the dialog opened.
    settings_ = current_gateway(std::move(settings_));
    // The callback only reloads the settings. Once a key is set up, the user has to press the
    // button again.
    if (!ac::key_or_offer(this, settings_, services_, alive_, [this] { reload_settings(); }))
        return;
    const QString model = ac::chosen_llm_model(*model_combo);
    ac::remember_choice(settings_, Json{{"llm_provider", ss(ac::PROVIDER)}, {"llm_model_mintway", ss(model)}});

    // The record for the journal and the worker's arguments share the same values, so what is
    // logged is what was sent.
    po::LogCall call;
    call.model = model;
    call.base_url = json_str(settings_, "mintway_base_url");
    call.target_type = target_type_;
    call.target_desc = target_desc_;
    call.gen_context = collect_context();
    call.system_prompt =
        llm_api::build_optimize_system_prompt(ac::PROVIDER, target_type_, target_desc_, call.gen_context);
    // The current result goes along with the source: it is empty on the first run, and later holds
    // the last answer with the user's edits, which the next answer can build on.
    call.user_prompt = po::build_optimize_user_message(source, result_edit->toPlainText(), improve_edit->toPlainText());
    // Ticks left over in a disabled group are ignored here; a model without picture input gets an
    // empty list.
    call.image_paths = model_takes_pictures() ? ticked_pictures() : QStringList();
    // From here the button stays locked until on_answer, the one place that unlocks it.
    optimize_btn->setEnabled(false);
    optimize_btn->setText(QStringLiteral("优化中..."));
    status_label->setText(
        QStringLiteral("正在调用 %1（%2）...").arg(llm_api::get_provider_config(ac::PROVIDER).name, model));

    auto* worker =
        new OptimizeWorker(ac::PROVIDER, json_str(settings_, "mintway_api_key"), model, call.system_prompt,
                           call.user_prompt, call.image_paths, call.base_url, llm_api::llm_use_proxy(settings_));
    call_.start(this, worker, call, QStringLiteral("优化结果"),
                [this](bool ok, const QString& text) { on_answer(ok, text); });
}

// Button and status are set before the warning is shown, so they are already right behind it. A
// failure leaves the result box and use_btn alone, so an earlier good answer can still be edited
// and used.
void PromptOptimizeDialog::on_answer(bool ok, const QString& text)
{
    optimize_btn->setEnabled(true);
    optimize_btn->setText(QString::fromUtf8(AGAIN_TEXT));
    if (ok) {
        result_edit->setPlainText(text);
        use_btn->setEnabled(true);
        status_label->setText(QStringLiteral("优化完成，可继续编辑或再次优化"));
        return;
    }
    status_label->setText(QStringLiteral("优化失败"));
    prompts().warning(this, QStringLiteral("优化失败"), text);
}

void PromptOptimizeDialog::use_result()
{
    // Checked on the trimmed text, as the user can clear the box after a good answer while use_btn
    // stays on.
    if (get_optimized_prompt().isEmpty()) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("优化结果为空"));
        return;
    }
    accept();
}

void PromptOptimizeDialog::done(int result)
{
    // Closed by any means while a call is out: the call ends on its own and
    // its answer goes nowhere.
    call_.detach(this);
    QDialog::done(result);
}

namespace assistant_windows {

// on_result is called only when the dialog is accepted; after a cancel or a plain close the caller
// hears nothing.
void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest& request,
                                 GenerationAssistants::OptimizeResult on_result, const AssistantServices& services)
{
    open_dialog<PromptOptimizeDialog>(
        [&]() -> QObject* { return new PromptOptimizeDialog(request, services, parent); },
        [on_result = std::move(on_result)](PromptOptimizeDialog* dialog) {
            if (!on_result)
                return;
            QPointer<PromptOptimizeDialog> self(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [self, on_result] {
                if (!self)
                    return;
                // Taken into a local first, so the callback does not depend on the dialog staying
                // alive. An empty text is passed on as nullopt.
                const QString text = self->get_optimized_prompt();
                guarded_call(QStringLiteral("使用优化后的提示词"),
                             [&] { on_result(text.isEmpty() ? std::nullopt : std::optional<QString>(text)); });
            });
        });
}

}  // namespace assistant_windows
}  // namespace cq
