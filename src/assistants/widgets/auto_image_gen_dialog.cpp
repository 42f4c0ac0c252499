/*
 * Runs a generate-and-score loop in a worker thread and lets the user choose one of its pictures
 * as the result. Start checks the inputs into a RunPlan, adds the scorers' reasons from the last
 * judged attempt, and hands both to the worker. The worker's signals come back with a run number
 * and become progress text, cards and a closing banner. A pick, made by hand or after a successful
 * run, is stored as plain strings that get_result returns once the dialog is accepted. Closing or
 * destroying the window cancels the worker without waiting for it.
 */
#include "assistants/widgets/auto_image_gen_dialog.h"

#include "assistants/attempt_report.h"
#include "assistants/auto_history.h"
#include "assistants/auto_pipeline_prompts.h"
#include "assistants/image_auto_pipeline.h"
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/attempt_viewer.h"
#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "gateway/llm_task.h"
#include "generation/generation_dialog_rules.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/generation_settings_dialog.h"
#include "generation/widgets/option_rows.h"
#include "generation/widgets/ref_image_list_editor.h"
#include "ui/dialog_manager.h"
#include "ui/dialog_placement.h"
#include "ui/image_preview.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

namespace iap = image_auto_pipeline;
namespace iga = image_generation_api;
namespace rules = generation_dialogs;

// The title is drawn in the box's margin, so the 18 px top margin is the room it needs; with less,
// the title would run into the frame or the widget above.
const char* const GROUP_STYLE =
    "QGroupBox { font-weight: bold; margin-top: 18px; padding-top: 12px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " padding: 0 6px; }";

// A list that a wheel turned over it while it has no focus leaves alone: the
// wheel scrolls the pane it sits in instead of changing the model.
class PaneComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (hasFocus())
            QComboBox::wheelEvent(event);
        else
            event->ignore();
    }
};

// Keeps the least height of the history list and the banner above it
// together at `least` px: the list has it all while the banner is hidden,
// and gives up what the banner takes while it shows.
class HistoryRoom : public QObject {
public:
    // Being a child of the banner, the object is deleted with it and needs no owner. The first
    // share() is called directly, because a banner that is already hidden sends no event to start
    // from.
    HistoryRoom(QLabel* banner, QWidget* list, int least) : QObject(banner), banner_(banner), list_(list), least_(least)
    {
        banner->installEventFilter(this);
        share();
    }

protected:
    // Recomputes on events that can change whether the banner shows or how high it is, and returns
    // false so that the banner still handles them itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == banner_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                   event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange))
            share();
        return false;
    }

private:
    // With least_ at 200, a banner of 34 px and a spacing of 6, the list's minimum is 160 while
    // the banner shows and 200 while it is hidden. A banner taller than least_ gives 0, not a
    // negative height. isHidden() reads the banner's own state; isVisible() would also be false
    // while just the window is not shown yet.
    void share()
    {
        // As its layout counts the banner at least.
        const int taken = banner_->isHidden()
                              ? 0
                              : banner_->minimumSizeHint().height() + banner_->parentWidget()->layout()->spacing();
        const int height = std::max(0, least_ - taken);
        if (list_->minimumHeight() != height)
            list_->setMinimumHeight(height);
    }

    QLabel* banner_;
    QWidget* list_;
    int least_;
};

// The focus policy belongs to the wheel rule of PaneComboBox. A combo box takes focus from the
// wheel by default, which would make hasFocus() true in the very event that is to be passed on;
// StrongFocus accepts Tab and click but not the wheel.
QComboBox* pane_combo(QWidget* parent)
{
    auto* combo = new PaneComboBox(parent);
    combo->setFocusPolicy(Qt::StrongFocus);
    return combo;
}

QGroupBox* group(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    box->setStyleSheet(QString::fromLatin1(GROUP_STYLE));
    return box;
}

QLabel* note_label(const QString& style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// "✓ 就绪" or "✗ {reason}", coloured, as rich text; a key still being read
// is no fault and says so.
QString readiness_mark(const std::optional<QString>& reason)
{
    // No reason means ready. The waiting state is recognised by comparing with the exact text of
    // key_reading_text(), which task_problem returns unchanged; adding words to it there would
    // turn the grey note into a red fault. Reasons are escaped because the labels show rich text.
    if (!reason)
        return QStringLiteral("<span style=\"color:#2e7d32\">✓ 就绪</span>");
    if (*reason == key_reading_text())
        return QStringLiteral("<span style=\"color:#909399\">%1</span>").arg(iap::html_text(*reason));
    return QStringLiteral("<span style=\"color:#c62828\">%1</span>")
        .arg(iap::html_text(QStringLiteral("✗ ") + *reason));
}

// Why `task` cannot run now, a missing key told as what it is: still being
// read, or held by a store that did not answer.
std::optional<QString> task_problem(const Json& settings, const LlmTask& task, bool need_image = false)
{
    // The reason from check_task_ready stands unless a model is set and its key is empty. Just in
    // that case is the key's state asked, so a task without a model keeps its own message even
    // while the key is being read. A key that is really missing falls through to the original
    // reason.
    const std::optional<QString> reason = iap::check_task_ready(settings, task, need_image);
    if (!reason || task.model.isEmpty() || !task.api_key.isEmpty())
        return reason;
    switch (key_absence()) {
    case KeyAbsence::Reading:
        return key_reading_text();
    case KeyAbsence::StoreSilent:
        return QStringLiteral("系统凭据库没有应答");
    case KeyAbsence::Missing:
        break;
    }
    return reason;
}

QString model_label_of(const QString& id)
{
    // A model without a configured label is shown by its id, so the text is not blank for a model
    // unknown to the configuration.
    const QString label = json_str(iga::get_image_model_config(id), "label");
    return label.isEmpty() ? id : label;
}

bool has_scores(const Json& record)
{
    return !json_array(record, "scores").empty();
}

// A reference the caller keeps alive as a shared pointer that owns nothing.
std::shared_ptr<UserPrompts> unowned(UserPrompts& prompts)
{
    // The result tests as non-null although it owns nothing, so it counts as given prompts
    // wherever a null pointer would mean the default ones.
    return std::shared_ptr<UserPrompts>(std::shared_ptr<UserPrompts>(), &prompts);
}

}  // namespace

// The inputs of one run, taken together by collect_run after they passed its checks. They are
// values apart from the widgets, so editing the prompt or choosing another model during a run does
// not alter the plan.
struct AutoImageGenDialog::RunPlan {
    QString prompt;
    Json refs;
    LlmTask optimizer;
    std::vector<LlmTask> scorers;
    Json options;
};

AutoImageGenDialog::AutoImageGenDialog(const AutoGenRequest& request, QWidget* parent, Options options)
    : QDialog(parent), options_(std::move(options)), history_key_(request.history_key),
      requested_model_(request.gen_model), task_target_(request.task_target)
{
    // Must come before the widgets are built: the reference editor and the card list receive this
    // pointer, and the warnings below dereference it without a check.
    options_.prompts = prompts_or_widgets(options_.prompts);
    if (!request.aspect_ratio.isEmpty())
        default_ratio_ = request.aspect_ratio;
    if (request.resolution && !request.resolution->isEmpty())
        default_resolution_ = request.resolution;
    settings_ = load_settings();
    cfg_ = iap::get_auto_settings(settings_);

    apply_window_icon(this);
    setWindowTitle(QStringLiteral("图片生成全自动模式"));
    // The whole window fits a small screen (1366 x 768) too; the upper pane
    // scrolls.
    setMinimumSize(900, 600);
    QSize wanted(940, 880);
    // All the height the screen the window opens on has for it.
    const QRect area = available_screen_area(parent ? parent : this);
    // With 700 px of usable height, 940 x 880 becomes 940 x 700. With 560 px, expandedTo brings
    // the height back to the minimum of 600, so the minimum wins over the screen. A null area
    // leaves the wanted size as it is.
    if (!area.isNull())
        wanted = wanted.boundedTo(area.size().shrunkBy(FRAME_ALLOWANCE));
    resize(wanted.expandedTo(minimumSize()));

    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter, 1);

    // --- the upper pane: prompt, models, scorers, rule ---------------------------------
    auto* scroll = new QScrollArea(splitter);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the pane; otherwise it would keep its own size and not
    // use a widened window.
    scroll->setWidgetResizable(true);
    auto* upper = new QWidget(scroll);
    auto* upper_layout = new QVBoxLayout(upper);
    scroll->setWidget(upper);

    auto* prompt_group = group(QStringLiteral("1. 原始提示词与参考图（参考图即提示词中的 @image1、@image2 …）"), upper);
    auto* prompt_layout = new QVBoxLayout(prompt_group);
    prompt_edit = new QPlainTextEdit(prompt_group);
    prompt_edit->setPlainText(request.prompt);
    prompt_edit->setMinimumHeight(70);
    prompt_edit->setMaximumHeight(120);
    prompt_edit->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid #ddd; font-size: %1px; }").arg(get_prompt_font_size()));
    prompt_layout->addWidget(prompt_edit);
    ref_editor = new RefImageListEditor(request.ref_images, prompt_group,
                                        QStringLiteral("引用图片（可重新选择，可添加其它图）:"), options_.prompts);
    prompt_layout->addWidget(ref_editor);
    upper_layout->addWidget(prompt_group);

    auto* model_group = group(QStringLiteral("2. 模型配置（优化模型与评分模型在「生成通用设置」中配置）"), upper);
    auto* form = new QFormLayout(model_group);
    optimizer_label = new QLabel(model_group);
    optimizer_label->setTextFormat(Qt::RichText);
    model_combo = pane_combo(model_group);
    backup_combo = pane_combo(model_group);
    fit_model_labels(*model_combo);
    fit_model_labels(*backup_combo);
    // pane_combo is passed as the factory, so the option rows' lists leave the wheel to the
    // scrolling pane just as the two model lists do. The four members set below are shortcuts to
    // widgets that rows_ works with; they are not separate ones.
    rows_ = std::make_unique<ImageOptionRows>(model_group, pane_combo);
    aspect_combo = rows_->aspect_combo;
    resolution_combo = rows_->resolution_combo;
    mode_combo = rows_->mode_combo;
    num_result_combo = rows_->num_result_combo;
    auto* folder_row = new QHBoxLayout();
    output_edit = new QLineEdit(model_group);
    // A request without a folder gets one below the program's directory. The field stays editable,
    // and its text at the moment of use is what counts for history, opening and running.
    output_edit->setText(request.output_dir.isEmpty() ? QDir(program_dir()).filePath(QStringLiteral("自动生成图片"))
                                                      : request.output_dir);
    browse_btn = new QPushButton(QStringLiteral("浏览…"), model_group);
    style_button(browse_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    folder_row->addWidget(output_edit, 1);
    folder_row->addWidget(browse_btn);
    form->addRow(QStringLiteral("优化模型:"), optimizer_label);
    form->addRow(QStringLiteral("生成图片模型:"), model_combo);
    form->addRow(QStringLiteral("备用生图模型:"), backup_combo);
    rows_->add_ratio_row(form);
    rows_->add_option_rows(form);
    form->addRow(QStringLiteral("输出目录:"), folder_row);
    upper_layout->addWidget(model_group);

    scorer_group = group(QString(), upper);
    auto* scorer_layout = new QVBoxLayout(scorer_group);
    scorers_label = new QLabel(scorer_group);
    scorers_label->setTextFormat(Qt::RichText);
    scorers_label->setWordWrap(true);
    scorers_label->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; }"));
    scorer_layout->addWidget(scorers_label);
    upper_layout->addWidget(scorer_group);

    auto* rule_row = new QHBoxLayout();
    auto* rule_head = new QLabel(QStringLiteral("成功条件："), upper);
    rule_label = note_label(QStringLiteral("QLabel { font-size: 10px; color: #606266; }"), upper);
    rule_label->setTextFormat(Qt::PlainText);
    settings_btn = new QPushButton(QStringLiteral("修改配置…"), upper);
    style_button(settings_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    settings_btn->setToolTip(QStringLiteral("打开「生成通用设置」修改优化模型、评分模型、成功条件与最多尝试次数"));
    rule_row->addWidget(rule_head);
    rule_row->addWidget(rule_label, 1);
    rule_row->addWidget(settings_btn);
    upper_layout->addLayout(rule_row);
    upper_layout->addStretch();

    // --- the lower pane: run, progress, cards ------------------------------------------
    auto* lower = new QWidget(splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    auto* run_row = new QHBoxLayout();
    start_btn = new QPushButton(QStringLiteral("开始全自动生成"), lower);
    style_button(start_btn, QStringLiteral("success"));
    QFont bold = start_btn->font();
    bold.setBold(true);
    start_btn->setFont(bold);
    stop_btn = new QPushButton(QStringLiteral("停止"), lower);
    style_button(stop_btn, QStringLiteral("danger"));
    stop_btn->setEnabled(false);
    progress_label = note_label(QStringLiteral("QLabel { font-size: 11px; color: #606266; }"), lower);
    progress_label->setTextFormat(Qt::PlainText);
    progress_label->setText(QStringLiteral("就绪"));
    run_row->addWidget(start_btn);
    run_row->addWidget(stop_btn);
    run_row->addWidget(progress_label, 1);
    lower_layout->addLayout(run_row);
    progress_bar = new QProgressBar(lower);
    // The 5 stands until the worker's first step_progress brings the real number of steps; start()
    // puts it back for the next run.
    progress_bar->setRange(0, 5);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("%v / %m"));
    lower_layout->addWidget(progress_bar);
    banner = new QLabel(lower);
    banner->setTextFormat(Qt::PlainText);
    banner->setWordWrap(true);
    banner->hide();
    lower_layout->addWidget(banner);
    auto* history_row = new QHBoxLayout();
    auto* history_head =
        new QLabel(QStringLiteral("历史记录（每次生成的图片、评分与理由均保留，可选定某张作为结果）:"), lower);
    history_btn = new QPushButton(QStringLiteral("选用历史图片…"), lower);
    style_button(history_btn, QStringLiteral("slate"), QStringLiteral("sm"));
    history_btn->setToolTip(QStringLiteral("浏览当前图片的全部历史生成记录，任选一张作为结果"));
    history_row->addWidget(history_head, 1);
    history_row->addWidget(history_btn);
    lower_layout->addLayout(history_row);
    // The card list is created with picking allowed, and its pick and details signals are
    // connected further down to the same pick() and show_details() that the rest of the dialog
    // uses.
    cards = new AttemptCardList(AttemptCardDelegate::Style::Card, true, options_.prompts, lower);
    // One card of the history stays in view; the rest of the height goes to
    // the set-up above it first. The banner a run ends with takes its
    // height from the history, not from the set-up.
    new HistoryRoom(banner, cards, cards->card_delegate()->least_card_height() + 2 * cards->frameWidth());
    lower_layout->addWidget(cards, 1);
    splitter->addWidget(scroll);
    splitter->addWidget(lower);
    splitter->setSizes({430, 450});
    keep_inputs_whole(scroll);

    auto* bottom = new QHBoxLayout();
    open_dir_btn = new QPushButton(QStringLiteral("打开输出目录"), this);
    style_button(open_dir_btn, QStringLiteral("primary"));
    use_btn = new QPushButton(QStringLiteral("使用选定图片作为结果并关闭"), this);
    style_button(use_btn, QStringLiteral("success"));
    // Stays disabled until pick() has stored a picture; start() disables it again because a new
    // run drops the earlier pick.
    use_btn->setEnabled(false);
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(open_dir_btn);
    bottom->addStretch();
    bottom->addWidget(use_btn);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);

    connect(start_btn, &QPushButton::clicked, this, guarded(QStringLiteral("全自动生成"), [this] { start(); }));
    connect(stop_btn, &QPushButton::clicked, this, guarded(QStringLiteral("停止"), [this] { stop(); }));
    connect(history_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("选用历史图片"), [this] { choose_from_history(); }));
    connect(use_btn, &QPushButton::clicked, this, guarded(QStringLiteral("使用选定图片"), [this] { use_selected(); }));
    connect(open_dir_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("打开输出目录"), [this] { open_output_dir(); }));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(settings_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("修改配置"), [this] { open_settings(); }));
    connect(browse_btn, &QPushButton::clicked, this, guarded(QStringLiteral("选择输出目录"), [this] {
                const QString start_at = output_edit->text().trimmed();
                // The chooser runs an event loop of its own, in which other events of this window
                // are handled. The hold lives to the end of the handler, so it covers the wait and
                // the use of output_edit after it.
                const DeletionHold hold(this);
                const QString chosen = options_.choose_folder ? options_.choose_folder(start_at)
                                                              : QFileDialog::getExistingDirectory(
                                                                    this, QStringLiteral("选择输出目录"), start_at);
                // A cancelled chooser returns an empty string, which leaves the folder as it was.
                // Choosing a folder does not reload the cards; they still show the history loaded
                // at opening.
                if (!chosen.isEmpty())
                    output_edit->setText(QDir::toNativeSeparators(chosen));
            }));
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            guarded(QStringLiteral("生成图片模型"), [this] {
                // Refilling the list blocks its signals, so a refill does not set this flag. Once
                // it is set, fill_model_combos stops preferring the caller's model and keeps the
                // one in the box.
                user_chose_model_ = true;
                update_option_rows();
            }));
    connect(backup_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            guarded(QStringLiteral("备用生图模型"), [this] { on_backup_changed(); }));
    connect(cards, &AttemptCardList::pick_requested, this,
            [this](const Json& record) { guarded_call(QStringLiteral("选为结果"), [&] { pick(record); }); });
    connect(cards, &AttemptCardList::details_requested, this,
            [this](const Json& record) { guarded_call(QStringLiteral("查看详情"), [&] { show_details(record); }); });
    // Keeps the run's own copies equal to what the card and the history files now hold, matched by
    // the picture path from before the fetch.
    connect(cards, &AttemptCardList::record_refetched, this, [this](const Json& old_record, const Json& record) {
        for (Json& r : run_records_)
            if (json_str(r, "image_path") == json_str(old_record, "image_path"))
                r = record;
    });

    // The cached list fills the boxes at once, so the window is usable before the gateway answers.
    // The fill blocks the change signals, which is why the option rows have to be brought up by
    // hand right after it.
    fill_model_combos(iga::get_cached_image_models());
    update_option_rows();
    update_readiness();
    // Opened while the key is read: the models' marks follow once it is in.
    if (gateway_key_being_read())
        when_gateway_key_read(this, [this] { refresh_settings(); });
    // Needs the output folder, the history key and the card list in place. It also sets the start
    // button's text, depending on whether earlier attempts were found.
    load_history_cards();
    // The list arrives later through apply_model_list, which must therefore cope with a user who
    // has already chosen a model.
    fetch_image_models(
        this, options_.fetch_models, [this](const std::vector<ModelOption>& models) { apply_model_list(models); },
        [](const std::function<void()>& work) { guarded_call(QStringLiteral("刷新模型列表"), work); });
}

AutoImageGenDialog::~AutoImageGenDialog()
{
    // Destroyed with its parent, without a close: the worker still goes.
    let_worker_go();
}

// --- models and options ---------------------------------------------------------------------

QString AutoImageGenDialog::selected_model() const
{
    return combo_model_id(*model_combo);
}

bool AutoImageGenDialog::row_shown(QWidget* field) const
{
    return rows_->row_shown(field);
}

// Refills both lists without losing the choices. For the main model the order is: the caller's
// model while the user has chosen none, then the one shown before, then the saved default, then
// the first entry. A call on empty boxes, as at opening, has no earlier choice and so reaches the
// later steps.
void AutoImageGenDialog::fill_model_combos(const std::vector<ModelOption>& models)
{
    // Both choices are read before the refill replaces the entries. An empty box means the first
    // fill, where the backup comes from the settings instead.
    const QString main_before = model_combo->count() ? selected_model() : QString();
    const QString backup_before =
        backup_combo->count() ? backup_combo->currentData().toString() : json_str(settings_, "auto_backup_image_model");
    // Without the blockers, each index change during the refill would count as the user's choice
    // of a model and could run the backup check and its storing.
    const QSignalBlocker main_blocker(model_combo);
    const QSignalBlocker backup_blocker(backup_combo);
    refill_main_and_backup(*model_combo, *backup_combo, models);
    // The caller's model while the user has not chosen another (it may be
    // listed only once the gateway's list arrives).
    const int requested = user_chose_model_ ? -1 : model_combo->findData(requested_model_);
    if (requested >= 0) {
        model_combo->setCurrentIndex(requested);
    } else if (!main_before.isEmpty()) {
        keep_model_item(*model_combo, main_before);
    } else {
        // findData gives -1 for a saved model that is not listed; the first entry then stands in,
        // and -1 remains just for an empty list.
        const int fallback = model_combo->findData(json_str(settings_, "image_generation_model", iga::MODEL_BANANA2));
        model_combo->setCurrentIndex(fallback >= 0 ? fallback : (model_combo->count() ? 0 : -1));
    }
    // An empty or unlisted backup goes to index 0. The setting itself is not touched here, so a
    // model missing from the cached list is not erased from the settings by this fill.
    const int backup_at = backup_combo->findData(backup_before);
    backup_combo->setCurrentIndex(backup_before.isEmpty() || backup_at < 0 ? 0 : backup_at);
}

void AutoImageGenDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    // An empty answer leaves the present entries in place, so a fetch that brought nothing does
    // not clear the boxes.
    if (models.empty())
        return;
    // The refill is silent, so a changed model must be followed up here. An unchanged one skips
    // the update and leaves the ratio, resolution and mode as the user set them.
    const QString before = selected_model();
    fill_model_combos(models);
    if (selected_model() != before)
        update_option_rows();
}

void AutoImageGenDialog::update_option_rows()
{
    // The request's ratio and resolution are passed as defaults on each call, so they still apply
    // after a switch to another model.
    rules::ImageOptionRules row_rules;
    row_rules.aspect_ratio = default_ratio_;
    row_rules.resolution = default_resolution_;
    row_rules.ratio_labels = false;
    rows_->show_model(rules::image_model_row(selected_model()), settings_, row_rules);
}

void AutoImageGenDialog::on_backup_changed()
{
    if (!accept_backup_choice(this, *options_.prompts, *backup_combo, selected_model()))
        return;  // the return to no backup clears the setting
    const QString backup = backup_combo->currentData().toString();
    // Choosing the value already in the settings ends here and writes nothing.
    if (backup == json_str(settings_, "auto_backup_image_model"))
        return;
    // The choice holds for this window even when it cannot be stored.
    settings_["auto_backup_image_model"] = ss(backup);
    store_backup_model(backup);
}

// An option whose row is hidden for the chosen model goes out as null; its box may still hold text
// from another model, which must not reach the request. num_result is fixed at 1 and not read from
// its box, so each request asks for a single picture.
Json AutoImageGenDialog::collect_gen_options() const
{
    const QString model = selected_model();
    Json options{{"model", ss(model)},
                 {"model_label", ss(model_label_of(model))},
                 {"aspect_ratio", ss(rows_->aspect_ratio())},
                 {"resolution", row_shown(resolution_combo) ? Json(ss(resolution_combo->currentText())) : Json()},
                 {"mode", row_shown(mode_combo) ? Json(ss(mode_combo->currentText())) : Json()},
                 {"num_result", 1}};
    // A backup equal to the main model is left out: with "a" in both boxes neither backup key is
    // set, since falling back to the same model would gain nothing.
    const QString backup = backup_combo->currentData().toString();
    if (!backup.isEmpty() && backup != model) {
        options["backup_model"] = ss(backup);
        options["backup_model_label"] = ss(model_label_of(backup));
    }
    return options;
}

// --- settings and readiness -------------------------------------------------------------------

void AutoImageGenDialog::update_readiness()
{
    // Works from settings_ and cfg_ in memory, so whoever changes them has to call this again for
    // the marks to follow.
    const LlmTask optimizer = iap::get_auto_optimize_task(settings_);
    optimizer_label->setText(QStringLiteral("%1%2%3").arg(iap::html_text(optimizer.label), QStringLiteral("\u3000"),
                                                          readiness_mark(task_problem(settings_, optimizer))));
    const std::vector<LlmTask> scorers = iap::get_auto_score_tasks(settings_, cfg_);
    QStringList lines;
    // The last three texts go in with one arg() call, which replaces them in a single pass.
    // Chained calls would also replace a "%3" that happens to stand in a model's label. The final
    // true asks for image input, because a scorer has to look at the pictures.
    for (size_t i = 0; i < scorers.size(); ++i)
        lines << QStringLiteral("%1. %2%3%4")
                     .arg(i + 1)
                     .arg(iap::html_text(scorers[i].label), QStringLiteral("\u3000"),
                          readiness_mark(task_problem(settings_, scorers[i], true)));
    scorers_label->setText(lines.isEmpty() ? iap::html_text(QStringLiteral("未配置评分模型，请到「生成通用设置」配置"))
                                           : lines.join(QStringLiteral("<br>")));
    // The title gives the number the chosen scheme needs, the lines the scorers actually
    // configured. With 3 needed and 2 set up, the title says 3 above two lines, and collect_run
    // refuses to start.
    scorer_group->setTitle(
        QStringLiteral("3. 评分模型（%1 个，比照提示词与参考图打分，满分 100）").arg(cfg_.score_count));
    rule_label->setText(iap::success_rule_text(cfg_));
}

// cfg_ is derived from settings_, so both are reloaded together; renewing just one would let the
// rule text and the model tasks disagree. The model boxes are not refilled and keep their choice.
void AutoImageGenDialog::refresh_settings()
{
    settings_ = load_settings();
    cfg_ = iap::get_auto_settings(settings_);
    update_readiness();
}

void AutoImageGenDialog::open_settings()
{
    try {
        QPointer<AutoImageGenDialog> self(this);
        open_dialog<GenerationSettingsDialog>([this]() -> QObject* { return new GenerationSettingsDialog(this); },
                                              [self](GenerationSettingsDialog* dialog) {
                                                  // The settings dialog is the context object, so the
                                                  // connection ends with it. This window may be gone
                                                  // by the time the settings are accepted, hence the
                                                  // QPointer, which turns null on deletion.
                                                  connect(dialog, &QDialog::accepted, dialog, [self] {
                                                      if (self)
                                                          guarded_call(QStringLiteral("刷新设置"),
                                                                       [&] { self->refresh_settings(); });
                                                  });
                                              });
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("打开设置失败"), error_text(e));
    }
}

// --- history and picking ----------------------------------------------------------------------

void AutoImageGenDialog::load_history_cards()
{
    const QString folder = output_edit->text().trimmed();
    const Json records = iap::sorted_by_time(iap::load_history_with_legacy(folder, history_key_));
    std::vector<Json> newest_first(records.rbegin(), records.rend());
    if (!newest_first.empty())
        continued_ = true;
    // Looks for the newest attempt with scores, not simply the newest. If attempt 4 ended unjudged
    // and attempt 3 was scored, last_record_ becomes 3, and its reasons and prompt go into the
    // next start. The break is needed, or an older judged attempt would overwrite it.
    for (const Json& r : newest_first) {
        if (has_scores(r)) {
            last_record_ = r;
            break;
        }
    }
    // The vector is moved away here, so the loop over it has to come first. The folder goes along
    // because a card's renewed fetch writes into the history it was read from.
    cards->records_model()->set_records(std::move(newest_first), folder);
    set_start_text();
}

void AutoImageGenDialog::set_last_record(const Json& record)
{
    // The newest verdicts carry into a later Start; an attempt that ended
    // before its judgement has none.
    if (has_scores(record))
        last_record_ = record;
}

void AutoImageGenDialog::set_start_text()
{
    start_btn->setText(continued_ ? QStringLiteral("继续全自动生成（带入上次评分理由）")
                                  : QStringLiteral("开始全自动生成"));
}

// Stores path, prompt and attempt number as copies, so the pick does not depend on a card staying
// in the list. A record without a picture is ignored and leaves an earlier pick as it was. A
// picture not yet among the cards is added on top before it is marked; otherwise no card would
// show the selection.
void AutoImageGenDialog::pick(const Json& record)
{
    const QString image = json_str(record, "image_path");
    if (image.isEmpty())
        return;
    selected_image_ = image;
    selected_prompt_ = json_str(record, "prompt");
    selected_attempt_ = value_str(record.value("attempt", Json()));
    AttemptListModel* model = cards->records_model();
    if (model->find_image(image) < 0)
        model->insert_top(record);
    model->set_selected_image(image);
    use_btn->setEnabled(true);
    use_btn->setText(QStringLiteral("使用选定图片作为结果并关闭（第 %1 次）").arg(selected_attempt_));
}

void AutoImageGenDialog::show_details(const Json& record)
{
    // Cards stand newest first; oldest first before the sort keeps attempts
    // judged within one second in their order.
    const std::vector<Json>& on_cards = cards->records_model()->records();
    Json shown = Json::array();
    for (auto it = on_cards.rbegin(); it != on_cards.rend(); ++it)
        shown.push_back(*it);
    show_attempt_details(this, record, iap::prev_record_for(iap::sorted_by_time(shown), record));
}

void AutoImageGenDialog::choose_from_history()
{
    // Reads the folder field as it stands now. With a history key the records are those of this
    // picture; without one, the folder's whole history is offered.
    const QString folder = output_edit->text().trimmed();
    const Json records =
        history_key_.isEmpty() ? iap::load_history(folder) : iap::load_history_with_legacy(folder, history_key_);
    if (records.empty()) {
        options_.prompts->information(this, QStringLiteral("暂无历史图片"),
                                      QStringLiteral("当前图片没有可用的历史生成图片（图片文件已被删除或尚未生成）。"));
        return;
    }
    // The viewer keeps the callback, so it carries a QPointer instead of a bare this. A pick comes
    // back through pick() like one made on the cards here, and the viewer then closes itself.
    QPointer<AutoImageGenDialog> self(this);
    const QString title = QStringLiteral("历史图片（%1 张）").arg(records.size());
    open_dialog<AttemptsViewerDialog>([&]() -> QObject* {
        return new AttemptsViewerDialog(
            title, records, this,
            [self](const Json& record) {
                if (self)
                    self->pick(record);
            },
            options_.prompts, folder);
    });
}

// No pick gives nullopt, which open_auto_gen_dialog passes on as a null Json.
std::optional<Json> AutoImageGenDialog::get_result() const
{
    if (selected_image_.isEmpty())
        return std::nullopt;
    return Json{{"image_path", ss(selected_image_)}, {"prompt", ss(selected_prompt_)}};
}

void AutoImageGenDialog::use_selected()
{
    // accept() runs through done(), so the worker is let go before the accepted signal tells the
    // caller to fetch the result.
    if (!selected_image_.isEmpty())
        accept();
}

void AutoImageGenDialog::open_output_dir()
{
    const QString folder = output_edit->text().trimmed();
    if (folder.isEmpty())
        return;
    // Creates the folder first, since before the first run it may not exist and there would be
    // nothing to open.
    QDir().mkpath(folder);
    QString error;
    options_.prompts->open_folder(folder, &error);  // a failure is not worth a box
}

// --- the run ----------------------------------------------------------------------------------

std::optional<AutoImageGenDialog::RunPlan> AutoImageGenDialog::collect_run()
{
    // Checks the inputs in order and stops at the first kind of problem with one box, so nothing
    // returned means the user has already been told. Prompt and references come first, then the
    // gateway key, then the models. None of the steps changes the window's state, so a refused
    // start leaves the earlier pick and the cards alone.
    RunPlan plan;
    plan.prompt = prompt_edit->toPlainText().trimmed();
    if (plan.prompt.isEmpty()) {
        options_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("请输入原始提示词"));
        return std::nullopt;
    }
    plan.refs = ref_editor->get_refs();
    QStringList paths;
    // Entries without a path count neither against the limit nor as missing files, though they
    // remain in plan.refs.
    for (const Json& entry : plan.refs)
        if (!json_str(entry, "path").isEmpty())
            paths << json_str(entry, "path");
    // The limit itself is allowed; one more is refused.
    if (paths.size() > iga::MAX_REFERENCE_FILES) {
        options_.prompts->warning(this, QStringLiteral("提示"),
                                  QStringLiteral("参考图 %1 张，超过 API 上限 %2 张，请减少后重试")
                                      .arg(paths.size())
                                      .arg(iga::MAX_REFERENCE_FILES));
        return std::nullopt;
    }
    QStringList missing;
    // Gathers the missing files first so that one box names them together.
    for (const QString& p : paths)
        if (!is_file_path_valid(p))
            missing << p;
    if (!missing.isEmpty()) {
        options_.prompts->warning(this, QStringLiteral("提示"),
                                  QStringLiteral("以下参考图文件不存在：\n") + missing.join(QLatin1Char('\n')));
        return std::nullopt;
    }
    // The gateway as saved now: 网关配置 may have changed since the dialog opened.
    const Json settings = current_gateway(settings_);
    // Every model goes through the gateway: without its key because a store
    // did not answer, that is said once, not per model as "未配置".
    if (const QString refusal = unread_key_refusal(json_str(settings, "mintway_api_key")); !refusal.isEmpty()) {
        options_.prompts->warning(this, QStringLiteral("提示"), refusal);
        return std::nullopt;
    }
    plan.optimizer = iap::get_auto_optimize_task(settings);
    if (const auto reason = iap::check_task_ready(settings, plan.optimizer)) {
        options_.prompts->warning(
            this, QStringLiteral("优化模型未就绪"),
            QStringLiteral("优化模型（%1）：%2\n请到「设置 → 生成通用设置」中配置").arg(plan.optimizer.label, *reason));
        return std::nullopt;
    }
    plan.scorers = iap::get_auto_score_tasks(settings, cfg_);
    // Checked before the readiness of each scorer: with 2 of 3 configured, testing those two could
    // find no fault although the scheme is incomplete. The cast keeps the comparison signed.
    if (static_cast<int>(plan.scorers.size()) < cfg_.score_count) {
        options_.prompts->warning(
            this, QStringLiteral("评分模型未配齐"),
            QStringLiteral("当前为 %1 模型方案，但只配置了 %2 个评分模型，请到「设置 → 生成通用设置」中配置")
                .arg(cfg_.score_count)
                .arg(plan.scorers.size()));
        return std::nullopt;
    }
    // Problems are collected over the scorers and shown in one box, numbered from 1 like the lines
    // in the window.
    QStringList not_ready;
    for (size_t i = 0; i < plan.scorers.size(); ++i)
        if (const auto reason = iap::check_task_ready(settings, plan.scorers[i], true))
            not_ready << QStringLiteral("第 %1 个评分模型（%2）：%3").arg(i + 1).arg(plan.scorers[i].label, *reason);
    if (!not_ready.isEmpty()) {
        not_ready << QStringLiteral("请到「设置 → 生成通用设置」中配置");
        options_.prompts->warning(this, QStringLiteral("评分模型未就绪"), not_ready.join(QLatin1Char('\n')));
        return std::nullopt;
    }
    plan.options = collect_gen_options();
    return plan;
}

bool AutoImageGenDialog::is_running() const
{
    // Narrower than worker_ being set: between the end of the thread and on_thread_ended the
    // pointer is still there but nothing runs. start() tests the pointer, so it also refuses
    // during that gap.
    return worker_ && worker_->isRunning();
}

void AutoImageGenDialog::start()
{
    if (worker_)
        return;  // the last run's thread has not ended yet
    // A key still being read is waited for, not taken as missing.
    if (!key_known_or_wait(start_btn, progress_label, [this] { start(); }))
        return;
    std::optional<RunPlan> plan = collect_run();
    if (!plan)
        return;
    const QString folder = output_edit->text().trimmed();
    if (folder.isEmpty()) {
        options_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("请填写输出目录"));
        return;
    }
    // The record as it stands now, not where it stood when the dialog opened.
    std::optional<AutoGenTarget> target;
    if (task_target_) {
        target = task_target_();
        // A non-empty text in gone is the reason the target cannot take a result any more; it is
        // shown as it is and the start is given up.
        if (!target->gone.isEmpty()) {
            options_.prompts->warning(this, QStringLiteral("提示"), target->gone);
            return;
        }
    }
    // The refusals are behind this point; from here the window changes over to the new run. The
    // folder is remembered because the field can be edited during the run, while the cards of this
    // run must keep pointing to where the worker writes.
    run_folder_ = folder;
    run_records_.clear();
    selected_image_.clear();
    selected_prompt_.clear();
    cards->records_model()->set_selected_image(QString());
    use_btn->setEnabled(false);
    use_btn->setText(QStringLiteral("使用选定图片作为结果并关闭"));
    banner->hide();
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);

    QString feedback;
    QString initial_prompt;
    // The earlier prompt is carried over just when the scores yield feedback. With no scores, or
    // with scores that give an empty text, both strings stay empty and the run begins from the
    // user's prompt alone.
    if (has_scores(last_record_)) {
        feedback = iap::build_retry_feedback(json_array(last_record_, "scores"));
        if (!feedback.isEmpty())
            initial_prompt = json_str(last_record_, "prompt");
    }
    progress_label->setText(feedback.isEmpty() ? QStringLiteral("启动中…")
                                               : QStringLiteral("启动中（已带入上次评分理由继续优化）…"));
    progress_bar->setRange(0, 5);
    progress_bar->setValue(0);

    auto* worker = new iap::ImageAutoGenWorker(plan->prompt, plan->refs, plan->optimizer, plan->options, plan->scorers,
                                               folder, cfg_, nullptr, feedback, initial_prompt);
    iap::JobRecordBasis job_record;
    // Without a target, or with empty parameters, the basis stays as constructed. The filter is
    // built from the parameters and records just obtained, not from those at opening.
    if (target && target->params.is_object() && !target->params.empty()) {
        job_record.params = target->params;
        job_record.busy_if = generation_tasks::record_filter(target->params, QStringLiteral("image"), target->records);
    }
    worker->set_job_record(std::move(job_record));
    worker->keep_history(history_key_);
    // Each connection keeps its run's number by value. Signals from the worker's thread are
    // queued, so one may arrive after the state has moved on: one from run 1 that arrives when
    // run_id_ is 2 is dropped. listening_ covers the other case, the same run after it was stopped
    // or has finished.
    const int run = ++run_id_;
    worker_ = worker;
    listening_ = true;
    connect(worker, &iap::ImageAutoGenWorker::progress, this, [this, run](const QString& text) {
        if (run == run_id_ && listening_)
            progress_label->setText(text);
    });
    connect(worker, &iap::ImageAutoGenWorker::step_progress, this,
            [this, run](int step, int total_steps, const QString& text) {
                if (run != run_id_ || !listening_)
                    return;
                // A range of 0 to 0 would turn the bar into Qt's endless busy display, so a total
                // of 0 is raised to 1. The range is set before the value, or a step beyond the old
                // maximum would be refused.
                progress_bar->setRange(0, std::max(1, total_steps));
                progress_bar->setValue(step);
                progress_label->setText(text);
            });
    connect(worker, &iap::ImageAutoGenWorker::attempt_done, this, [this, run](const Json& record) {
        guarded_call(QStringLiteral("全自动生成"), [&] { on_attempt(run, record); });
    });
    connect(worker, &iap::ImageAutoGenWorker::pipeline_finished, this,
            [this, run](bool success, const QString& conclusion, const Json& attempts) {
                guarded_call(QStringLiteral("全自动生成"), [&] { on_finished(run, success, conclusion, attempts); });
            });
    // Connected apart from pipeline_finished, because reporting the outcome and ending the thread
    // are two moments; Start may come back only after the second.
    connect(worker, &QThread::finished, this, [this, run] { on_thread_ended(run); });
    // Not waited for when the dialog or the window closes: a stopped run ends
    // at its next check, a submission under way is waited for on the way out.
    QPointer<iap::ImageAutoGenWorker> guard(worker);
    start_background_thread(worker, [guard] {
        if (guard)
            guard->cancel();
    });
}

void AutoImageGenDialog::on_attempt(int run, const Json& record)
{
    if (run != run_id_ || !listening_)
        return;
    // The scored record becomes the basis for a later start, so a run stopped midway still passes
    // on its newest verdicts. The card goes to the top, and the list is scrolled there because the
    // user may be looking at older ones.
    run_records_.push_back(record);
    set_last_record(record);
    cards->records_model()->insert_top(record, run_folder_);
    cards->scrollToTop();
    // The worker has put it into the history of this run's folder already.
}

void AutoImageGenDialog::on_finished(int run, bool success, const QString& conclusion, const Json& attempts)
{
    if (run != run_id_ || !listening_)
        return;
    // Switched off first, so progress texts still in the queue cannot overwrite the closing
    // message. The start button stays disabled here, as the thread is still on its way out;
    // on_thread_ended enables it.
    listening_ = false;
    continued_ = true;
    set_start_text();
    stop_btn->setEnabled(false);
    progress_label->setText(success ? QStringLiteral("完成") : QStringLiteral("已终止"));
    progress_bar->setValue(progress_bar->maximum());
    show_banner(success, conclusion);
    if (success && attempts.is_array()) {
        // Goes from the newest attempt backwards and picks the first that succeeded and has a
        // picture. With attempts 1 failed, 2 succeeded and 3 without success, attempt 2 is picked.
        // An unsuccessful run picks nothing and leaves the choice to the user.
        for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
            if (json_bool(*it, "success") && !json_str(*it, "image_path").isEmpty()) {
                pick(*it);
                break;
            }
        }
    }
}

void AutoImageGenDialog::on_thread_ended(int run)
{
    // Compares the run number but not listening_: after stop() listening is already off, yet the
    // pointer must be cleared and the start button enabled, or no further run could begin.
    if (run != run_id_)
        return;
    worker_ = nullptr;
    listening_ = false;
    stop_btn->setEnabled(false);
    start_btn->setEnabled(true);
    if (has_scores(last_record_)) {
        continued_ = true;
        set_start_text();
    }
}

// Just asks the worker to end. worker_ stays set until the thread has finished, so a second run
// cannot overlap the first. With listening_ off, what the worker still reports adds no cards and
// does not replace the banner.
void AutoImageGenDialog::stop()
{
    if (!worker_)
        return;
    worker_->cancel();
    listening_ = false;
    stop_btn->setEnabled(false);
    show_banner(false, QStringLiteral("已手动终止。可在历史记录中挑选图片作为结果。"));
}

void AutoImageGenDialog::show_banner(bool success, const QString& text)
{
    banner->setText((success ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + text);
    // The style is set on each call, since a banner from the run before may have the other
    // colours. The style change and the showing are events HistoryRoom reacts to by lowering the
    // history list's minimum height.
    banner->setStyleSheet(
        success ? QStringLiteral("QLabel { background: #e8f5e9; color: #2e7d32; border: 1px solid #a5d6a7;"
                                 " font-size: 12px; font-weight: bold; padding: 8px; border-radius: 4px; }")
                : QStringLiteral("QLabel { background: #fff3e0; color: #c62828; border: 1px solid #ffcc80;"
                                 " font-size: 12px; font-weight: bold; padding: 8px; border-radius: 4px; }"));
    banner->show();
}

// May be called more than once: done() runs it on closing and the destructor again later, when the
// pointer is already null and nothing is left to do. It does not wait for the thread, so closing
// the window does not block on a request under way.
void AutoImageGenDialog::let_worker_go()
{
    listening_ = false;
    if (worker_) {
        worker_->cancel();
        // Nothing it says from now on reaches this window.
        disconnect(worker_.data(), nullptr, this, nullptr);
        worker_ = nullptr;
    }
}

// Accepting and rejecting both pass through here. The worker is cut off before the base class
// emits its signals, so handlers of accepted or finished meet a dialog that no run can change any
// more.
void AutoImageGenDialog::done(int result)
{
    let_worker_go();
    QDialog::done(result);
}

namespace assistant_windows {

void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest& request, GenerationAssistants::AutoResult on_accepted,
                          UserPrompts& prompts)
{
    open_dialog<AutoImageGenDialog>(
        [&]() -> QObject* {
            // The prompts are passed without ownership, so the caller's object has to live as long
            // as the dialog. The factory uses the request by reference and must run before this
            // function returns.
            AutoImageGenDialog::Options options;
            options.prompts = unowned(prompts);
            return new AutoImageGenDialog(request, parent, options);
        },
        [on_accepted = std::move(on_accepted)](AutoImageGenDialog* dialog) {
            QPointer<AutoImageGenDialog> d(dialog);
            // Connected before the user can accept, and with the dialog as context, so the
            // connection ends with it. The result is read while the accepted signal is being
            // handled, when the dialog still exists; an empty callback is skipped.
            QObject::connect(dialog, &QDialog::accepted, dialog, [d, on_accepted] {
                if (!d || !on_accepted)
                    return;
                const std::optional<Json> result = d->get_result();
                guarded_call(QStringLiteral("全自动生成结果"), [&] { on_accepted(result ? *result : Json()); });
            });
        });
}

}  // namespace assistant_windows

}  // namespace cq
