/*
 * Collects a screenplay, a split model, scoring models, resource files and output paths, has a
 * worker split the screenplay into a storyboard, then passes the result on for scoring.
 * start_split() checks the inputs and starts the worker; its answer goes through on_split_result()
 * and on_split_done() to the score dialog, whose verdict reaches on_score_decision() and either
 * ends the job or starts another split with feedback. worker_ names the run the dialog still
 * listens to, and answers from another run are dropped. Closing during a split asks the user
 * first, and an answer that arrives meanwhile is held back.
 */
#include "scriptsplit/widgets/script_split_dialog.h"

#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/knowledge_base.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "gateway/llm_task.h"
#include "scriptsplit/script_split_worker.h"
#include "scriptsplit/split_prompts.h"
#include "scriptsplit/widgets/storyboard_score_dialog.h"
#include "ui/dialog_manager.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/project_dialogs.h"
#include "ui/ui_theme.h"
#include "workspace/documents.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace cq {
namespace {

using storyboard_scorer::fold_provider;
using storyboard_scorer::ModelChoice;
using storyboard_scorer::SCORING_COUNT;

const QString NOTICE = QStringLiteral("提示");

QLabel* hint_label(const QString& text, QWidget* parent)
{
    QLabel* label = plain_label(text, parent);
    label->setStyleSheet(QStringLiteral("color: #606266; font-weight: normal;"));
    return label;
}

// The function of a button: any exception becomes a box instead of
// reaching the event loop.
template <class F>
auto guarded_action(QWidget* owner, UserPrompts& prompts, const QString& what, F work)
{
    // `owner` and `prompts` are held by address and must outlive the returned function; `what` and
    // `work` are copied, because a connected button runs it long after this call has ended.
    return [owner, &prompts, what, work] {
        try {
            work();
        } catch (const std::exception& e) {
            // Both texts go into one arg() call, so a "%2" inside the first is not taken for a
            // placeholder.
            prompts.error(owner, QStringLiteral("错误"), QStringLiteral("%1失败: %2").arg(what, error_text(e)));
        }
    };
}

// True for a storyboard file with nothing of the user's in it: it reads as
// a storyboard and every member is empty (no shot, so no link either), as
// the one 创建项目 writes before the first split. Only a small file is
// read: one that holds shots is asked about without being parsed here.
bool holds_nothing(const QString& storyboard)
{
    constexpr qint64 MOST_READ = 64 * 1024;
    // Exactly 65536 bytes is still read; one byte more counts as holding something, so the user is
    // asked.
    if (QFileInfo(storyboard).size() > MOST_READ)
        return false;
    try {
        const LoadedDocument loaded = read_document(KIND_STORYBOARD, storyboard);
        const Json& document = *loaded.document;
        // One truthy member is enough to make this false; a document without members gives true.
        return std::none_of(document.begin(), document.end(), [](const Json& member) { return json_truthy(member); });
    } catch (const std::exception&) {
        return false;  // a file that cannot be read may still be someone's
    }
}

}  // namespace

// settings_ must be loaded before build() runs, which hands it to the score rows and picks the
// default models from it.
ScriptSplitToolDialog::ScriptSplitToolDialog(const Json& prefill, QWidget* parent, ToolContext context)
    : ScriptSplitDialog(parent), context_(std::move(context)), settings_(load_settings())
{
    build(prefill);
}

// Cuts the worker's connections while this class's members still exist; QObject would drop them
// only in its own destructor, after the members are gone.
ScriptSplitToolDialog::~ScriptSplitToolDialog()
{
    release_worker();
}

// The order matters: widgets first, then the button and script connections, then the default
// models, and the prefilled paths last.
void ScriptSplitToolDialog::build(const Json& prefill)
{
    setWindowTitle(QStringLiteral("剧本拆分分镜"));
    apply_tool_group_style(this);
    UserPrompts* asks = &prompts();
    auto* layout = new QVBoxLayout(this);

    auto* scroll = new QScrollArea(this);
    scroll_area_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* groups = new QVBoxLayout(content);
    groups->setContentsMargins(0, 0, 6, 0);

    auto* script_group = new QGroupBox(QStringLiteral("1. 剧本文件"), content);
    auto* script_layout = new QHBoxLayout(script_group);
    script_row = new ScriptFileRow(script_group, asks);
    episode_spin = new QSpinBox(script_group);
    // The same bounds as the clamp in on_script_changed(), which sets this box from the
    // screenplay's text.
    episode_spin->setRange(1, 999);
    episode_spin->setValue(1);
    script_info_label = new QLabel(QStringLiteral("未选择剧本"), script_group);
    // Plain text, because the label also shows error messages, and QLabel would otherwise render
    // anything that looks like markup.
    script_info_label->setTextFormat(Qt::PlainText);
    script_layout->addWidget(new QLabel(QStringLiteral("剧本:"), script_group));
    script_layout->addWidget(script_row, 1);
    script_layout->addWidget(new QLabel(QStringLiteral("集数:"), script_group));
    script_layout->addWidget(episode_spin);
    script_layout->addWidget(script_info_label);
    groups->addWidget(script_group);

    auto* model_group = new QGroupBox(QStringLiteral("2. 大语言模型"), content);
    auto* model_layout = new QVBoxLayout(model_group);
    models_hint_ = hint_label(QString(), model_group);
    model_layout->addWidget(models_hint_);
    llm = new LLMSelector(model_group, true);
    model_layout->addWidget(llm);
    scorers_hint_ = hint_label(QString(), model_group);
    model_layout->addWidget(scorers_hint_);
    for (int i = 0; i < SCORING_COUNT; ++i) {
        auto* row = new ScoreModelRow(i, settings_, model_group);
        // A change in one row refreshes every row and both hints, not just the row that changed.
        connect(row->model_combo, &QComboBox::currentTextChanged, this, [this] { refresh_scorer_statuses(); });
        model_layout->addWidget(row);
        score_rows.push_back(row);
    }
    groups->addWidget(model_group);

    auto* resource_group = new QGroupBox(QStringLiteral("3. 资料文件"), content);
    auto* resource_layout = new QVBoxLayout(resource_group);
    resource_layout->addWidget(
        hint_label(QStringLiteral("可留空：自动在剧本目录下创建「资料文件」目录与空 JSON"), resource_group));
    auto* resource_form = new QFormLayout();
    scene_row = new FileSelectorRow(QStringLiteral("scene"), QStringLiteral("场景资料JSON"), resource_group, asks);
    character_row =
        new FileSelectorRow(QStringLiteral("character"), QStringLiteral("人物资料JSON"), resource_group, asks);
    prop_row = new FileSelectorRow(QStringLiteral("prop"), QStringLiteral("物品资料JSON"), resource_group, asks);
    resource_form->addRow(QStringLiteral("场景资料:"), scene_row);
    resource_form->addRow(QStringLiteral("人物资料:"), character_row);
    resource_form->addRow(QStringLiteral("物品资料:"), prop_row);
    resource_layout->addLayout(resource_form);
    groups->addWidget(resource_group);

    auto* output_group = new QGroupBox(QStringLiteral("4. 输出文件"), content);
    auto* output_form = new QFormLayout(output_group);
    // Creates the edit and its button through the two pointers, so the member fields are set only
    // once this has been called; the connections further down rely on that. The returned layout
    // has no parent until addRow() takes it.
    const auto output_row = [output_group](QLineEdit** edit, QPushButton** button) {
        auto* row = new QHBoxLayout();
        *edit = new QLineEdit(output_group);
        *button = new QPushButton(QStringLiteral("…"), output_group);
        (*button)->setFixedWidth(30);
        row->addWidget(*edit, 1);
        row->addWidget(*button);
        return row;
    };
    output_form->addRow(QStringLiteral("分镜表 Excel:"), output_row(&excel_edit, &excel_browse_btn));
    output_form->addRow(QStringLiteral("分镜 JSON:"), output_row(&json_edit, &json_browse_btn));
    groups->addWidget(output_group);
    groups->addStretch(1);
    scroll->setWidget(content);
    // Stretch 3 here against 2 for the log shares spare height three to two between the inputs and
    // the log; the start row between them takes none.
    layout->addWidget(scroll, 3);

    auto* start_row = new QHBoxLayout();
    start_btn = new QPushButton(QStringLiteral("开始拆分"), this);
    style_button(start_btn, QStringLiteral("success"));
    start_btn->setMinimumHeight(34);
    status_label = new QLabel(QStringLiteral("就绪"), this);
    status_label->setTextFormat(Qt::PlainText);
    start_row->addWidget(start_btn);
    start_row->addWidget(status_label, 1);
    layout->addLayout(start_row);

    log_view = new QPlainTextEdit(this);
    log_view->setReadOnly(true);
    log_view->setPlaceholderText(QStringLiteral("运行日志将显示在这里…"));
    layout->addWidget(log_view, 2);

    connect(excel_browse_btn, &QPushButton::clicked, this,
            guarded_action(this, prompts(), QStringLiteral("选择输出文件"), [this] {
                browse_output(excel_edit, QStringLiteral("分镜表 Excel 保存位置"),
                              QStringLiteral("Excel 文件 (*.xlsx)"));
            }));
    connect(json_browse_btn, &QPushButton::clicked, this,
            guarded_action(this, prompts(), QStringLiteral("选择输出文件"), [this] {
                browse_output(json_edit, QStringLiteral("分镜 JSON 保存位置"), QStringLiteral("JSON 文件 (*.json)"));
            }));
    connect(start_btn, &QPushButton::clicked, this,
            guarded_action(this, prompts(), QStringLiteral("开始拆分"), [this] { start_split(); }));
    connect(script_row->path_edit, &QLineEdit::textChanged, this,
            guarded_action(this, prompts(), QStringLiteral("读取剧本"), [this] { on_script_changed(); }));

    // The default model is selected before the combo box is connected to on_split_model_changed(),
    // so this does not trigger that handler; the scorers are preset by the direct call that
    // follows.
    if (const auto split = storyboard_scorer::default_split_model(settings_))
        select_model_item(*llm->model_combo, split->second, llm->provider(), settings_);
    reset_scorers();
    connect(llm->model_combo, &QComboBox::currentTextChanged, this, [this] { on_split_model_changed(); });

    // Set after the connections, so that a prefilled script path runs on_script_changed() and
    // fills in the episode and the output paths just as a typed one does.
    script_row->set_path(json_str(prefill, "script"));
    scene_row->set_path(json_str(prefill, "scene"));
    character_row->set_path(json_str(prefill, "character"));
    prop_row->set_path(json_str(prefill, "prop"));

    fit_to_screen(this, QSize(860, 940), QSize(860, 940));
    // Opened while the credential store had not answered yet: the scorer
    // rows offer the gateway once its key is in.
    if (gateway_key_being_read())
        when_gateway_key_read(this, [this] { take_key(); });
}

// Can be reached twice for one key, from the wait set up in build() and from the one in
// start_split(). Once settings_ holds a key it does nothing, which keeps a second call from
// resetting scorers the user has picked since.
void ScriptSplitToolDialog::take_key()
{
    if (!json_str(settings_, "mintway_api_key").isEmpty())
        return;
    settings_ = current_gateway(std::move(settings_));
    for (ScoreModelRow* row : score_rows)
        row->offer_providers();
    // Runs after the rows have offered their providers again, so that the presets are chosen from
    // the new settings and meet up-to-date rows.
    reset_scorers();
}

// The bar is moved by hand because appendPlainText() follows new text only when the view was
// already at the bottom; here a new line comes into view even after the user has scrolled up.
void ScriptSplitToolDialog::append_log(const QString& line)
{
    log_view->appendPlainText(line);
    QScrollBar* bar = log_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Runs on each change of the path's text, so half-typed paths come through here too. A path that
// is no file, or a file that cannot be read, changes only the info label; the episode and output
// paths keep their values. A readable file replaces both output paths, including ones typed by
// hand.
void ScriptSplitToolDialog::on_script_changed()
{
    const QString path = script_row->get_path();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        script_info_label->setText(QStringLiteral("未选择剧本"));
        return;
    }
    QString text;
    try {
        text = read_screenplay(path);
    } catch (const std::exception& e) {
        script_info_label->setText(QStringLiteral("读取失败: %1").arg(error_text(e)));
        return;
    }
    script_info_label->setText(QStringLiteral("%1 字").arg(cp_len(text)));
    // Takes the first episode mark written in ASCII digits: "第 12 集" gives 12, while "第十二集" does
    // not match. Static, so the pattern is built once.
    static const QRegularExpression episode(QStringLiteral("第\\s*([0-9]+)\\s*集"));
    const QRegularExpressionMatch found = episode.match(text);
    // Without a match the episode stays as it was. The clamp turns 0 into 1 and 1200 into 999; a
    // number too long for toLongLong() is read as 0 and so becomes 1.
    if (found.hasMatch())
        episode_spin->setValue(static_cast<int>(std::clamp(found.captured(1).toLongLong(), 1LL, 999LL)));
    const QFileInfo info(path);
    // Only the last suffix is dropped: "show.01.txt" gives "show.01_分镜表.xlsx" and
    // "show.01_分镜.json", both beside the screenplay.
    excel_edit->setText(normalize_path(info.dir().filePath(info.completeBaseName() + QStringLiteral("_分镜表.xlsx"))));
    json_edit->setText(normalize_path(info.dir().filePath(info.completeBaseName() + QStringLiteral("_分镜.json"))));
}

// Acts only when the text matches an entry of the list. The scorers are then preset afresh for the
// new split model, which replaces what the user had chosen in those rows.
void ScriptSplitToolDialog::on_split_model_changed()
{
    // A half-typed search is no choice yet.
    if (llm->model_combo->findText(llm->model_combo->currentText()) < 0)
        return;
    reset_scorers();
}

// The presets depend on the split model, since a scorer may not be the model that did the split.
// The statuses are refreshed last because the hints count the rows that are left showing.
void ScriptSplitToolDialog::reset_scorers()
{
    const std::vector<ModelChoice> defaults =
        storyboard_scorer::default_scoring_models(llm->provider(), llm->model(), settings_);
    preset_score_rows(score_rows, defaults, {fold_provider(llm->provider()), llm->model()});
    refresh_scorer_statuses();
}

void ScriptSplitToolDialog::refresh_scorer_statuses()
{
    int shown = 0;
    for (ScoreModelRow* row : score_rows) {
        row->refresh_status(llm->provider(), llm->model());
        // isHidden() rather than !isVisible(): while build() runs the dialog is not on screen yet,
        // so no row is visible, but only rows that were explicitly hidden report isHidden().
        if (!row->isHidden())
            ++shown;
    }
    // The hints count the scorers there are (fewer with a short model list).
    models_hint_->setText(QStringLiteral("拆分 1 个 + 打分 %1 个；可选模型均为有 API Key 的语言大模型（在「账户 → "
                                         "网关配置」中配置 Key）")
                              .arg(shown));
    scorers_hint_->setText(QStringLiteral("打分大模型（拆分完成后交叉打分，不能与拆分模型相同；默认取其余模型中"
                                          "推理最强的前 %1 个）:")
                               .arg(shown));
}

void ScriptSplitToolDialog::browse_output(QLineEdit* edit, const QString& title, const QString& filter)
{
    const QString chosen = prompts().save_file_name(this, title, edit->text().trimmed(), filter);
    // An empty answer means the user cancelled, and the path already entered stays.
    if (!chosen.isEmpty())
        edit->setText(normalize_path(chosen));
}

// Stops at the first problem, shows it and returns false. It writes no output and creates no
// resource file, so start_split() can still turn back afterwards. `scorers` is meaningful only
// when this returns true.
bool ScriptSplitToolDialog::check_start(std::vector<ModelChoice>* scorers)
{
    const QString script = script_row->get_path();
    if (script.isEmpty() || !QFileInfo(script).isFile()) {
        prompts().warning(this, NOTICE, QStringLiteral("请选择有效的剧本文件"));
        return false;
    }
    // Relies on start_split() having waited for a key that was still being read; an empty key here
    // is refused.
    if (llm->api_key().isEmpty()) {
        prompts().warning(this, NOTICE,
                          no_key_refusal(QStringLiteral("未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")));
        return false;
    }
    const ModelChoice split{fold_provider(llm->provider()), llm->model()};
    scorers->clear();
    ScoreModelRow* refused = nullptr;
    const QString problem =
        score_rows_problem(score_rows, split, QStringLiteral("打分模型 %1 未选择模型"), scorers, &refused);
    if (!problem.isEmpty()) {
        mark_refused_row(refused, scroll_area_);
        prompts().warning(this, NOTICE, problem);
        return false;
    }
    if (excel_edit->text().trimmed().isEmpty() || json_edit->text().trimmed().isEmpty()) {
        prompts().warning(this, NOTICE, QStringLiteral("请填写分镜表 Excel 与分镜 JSON 的输出路径"));
        return false;
    }
    // An empty path passes, because start_split() later has ensure_resource_files() supply that
    // file; only chosen files are validated.
    for (const FileSelectorRow* row : {scene_row, character_row, prop_row}) {
        const QString path = row->get_path();
        if (path.isEmpty())
            continue;
        const auto [ok, message] = validate_json_file(row->file_type(), path);
        if (!ok) {
            prompts().warning(this, QStringLiteral("资料文件格式错误"), message);
            return false;
        }
    }
    if (!ensure_knowledge(split_prompts::SPLIT_RULE_KINDS(), this).first) {
        status_label->setText(QStringLiteral("✗ 知识库未配置"));
        return false;
    }
    return true;
}

// True without a question when neither output would overwrite anything: a path that does not
// exist, or a storyboard JSON that holds_nothing() accepts, is left out. An existing spreadsheet
// is listed whatever it contains. If one of the listed files is the storyboard now open, the
// question adds a warning about its links and edits.
bool ScriptSplitToolDialog::may_replace_outputs()
{
    QStringList existing;
    QString open;
    for (const QLineEdit* edit : {excel_edit, json_edit}) {
        const QString path = normalize_path(edit->text());
        // The existence test comes first so that holds_nothing() only sees files that are there; a
        // missing file has size 0 and would pass its size limit.
        if (!QFileInfo::exists(path) || (edit == json_edit && holds_nothing(path)))
            continue;
        existing << path;
        if (context_.is_open_storyboard(path))
            open = path;
    }
    if (existing.isEmpty())
        return true;
    QString text = QStringLiteral("以下输出文件已存在，拆分完成后会被新的拆分结果覆盖：\n%1").arg(existing.join('\n'));
    if (!open.isEmpty())
        text += QStringLiteral(
                    "\n\n其中 %1 是当前打开的分镜：覆盖后，分镜里已有的首帧图、视频、音频等链接与修改都将被新的"
                    "拆分结果替换。")
                    .arg(QFileInfo(open).fileName());
    text += QStringLiteral("\n\n是否覆盖？选「否」不会写入任何文件，可先在「4. 输出文件」中换一个保存位置。");
    return prompts().ask_yes_no(this, QStringLiteral("覆盖已有文件"), text);
}

// Reached from the button, from the key wait's callback and from a resplit decision; each time all
// checks run again from the start.
void ScriptSplitToolDialog::start_split()
{
    // A second start would replace worker_, and the first run's answer would then be dropped.
    if (running())
        return;
    // A key still being read is waited for, not taken as missing.
    if (!key_known_or_wait(start_btn, status_label, [this] {
            take_key();
            start_split();
        }))
        return;
    std::vector<ModelChoice> scorers;
    if (!check_start(&scorers))
        return;
    // Nothing is written (nor a resource file created) before the user agrees.
    if (!may_replace_outputs()) {
        append_log(QStringLiteral("已取消：输出文件已存在，未写入任何文件"));
        return;
    }
    // Kept for open_score_dialog(), so that scoring uses the models checked at the start even if
    // the rows are changed while the split runs.
    scorers_ = scorers;
    append_log(QStringLiteral("—— 开始拆分 ——"));
    const QString script = script_row->get_path();
    ResourcePaths resources;
    try {
        resources = ensure_resource_files(script, scene_row->get_path(), character_row->get_path(),
                                          prop_row->get_path(), [this](const QString& line) { append_log(line); });
    } catch (const std::exception& e) {
        prompts().error(this, QStringLiteral("创建资料文件失败"), error_text(e));
        return;
    }
    // Written back because the options below read the rows, and so that a later resplit finds
    // these files already chosen.
    scene_row->set_path(resources.scene);
    character_row->set_path(resources.character);
    prop_row->set_path(resources.prop);

    // The gateway as saved now: 网关配置 may have changed since the dialog opened.
    const LlmTask target = llm->task();
    Json options = Json::object();
    options["script_path"] = ss(script);
    options["episode"] = episode_spin->value();
    options["provider"] = ss(target.provider);
    options["model"] = ss(target.model);
    options["api_key"] = ss(target.api_key);
    options["base_url"] = ss(target.base_url);
    options["use_proxy"] = target.use_proxy;
    options["scene_path"] = ss(scene_row->get_path());
    options["character_path"] = ss(character_row->get_path());
    options["prop_path"] = ss(prop_row->get_path());
    options["excel_path"] = ss(normalize_path(excel_edit->text()));
    options["json_path"] = ss(normalize_path(json_edit->text()));
    // Empty unless a resplit set it. open_score_dialog() clears it, so after a resplit that was
    // refused or failed, the next start sends the same feedback again.
    options["feedback"] = ss(pending_feedback_);

    // Stays disabled until on_split_done() handles the answer, whether the split succeeded or
    // failed.
    start_btn->setEnabled(false);
    status_label->setText(QStringLiteral("正在拆分，请稍候（大模型调用中，可在日志查看进度）…"));
    auto* worker = new ScriptSplitWorker(std::move(options));
    worker_ = worker;
    // A guarded pointer, because the functions below can run after the worker is deleted;
    // comparing it with worker_ drops lines and answers of a run the dialog has let go.
    const QPointer<ScriptSplitWorker> source(worker);
    connect(worker, &ScriptSplitWorker::progress, this, [this, source](const QString& line) {
        if (source == worker_)
            append_log(line);
    });
    connect(worker, &ScriptSplitWorker::split_done, this, [this, source](bool ok, const Json& payload) {
        if (source == worker_)
            on_split_result(ok, payload);
    });
    // Written files are reported even after this dialog has gone.
    if (context_.reports)
        connect(worker, &ScriptSplitWorker::files_written, context_.reports.data(), &ToolFileReports::report);
    start_dialog_thread(worker, [source] {
        if (source)
            source->cancel();
    });
}

// Takes the worker's answer, or one that may_close() hands back once the user has chosen to stay.
void ScriptSplitToolDialog::on_split_result(bool ok, const Json& payload)
{
    // Handling it under the close question would start the paid scoring
    // calls for a window the user may be closing.
    if (asking_close_) {
        held_result_ = HeldResult{ok, payload};
        return;
    }
    // Cleared before the answer is handled, so that whatever follows, such as an error box or the
    // score dialog, no longer finds this run in progress.
    worker_ = nullptr;
    // Capturing by reference is fine here because the guarded function is called at once, within
    // this statement.
    guarded_action(this, prompts(), QStringLiteral("处理拆分结果"), [&] { on_split_done(ok, payload); })();
}

void ScriptSplitToolDialog::on_split_done(bool ok, const Json& payload)
{
    start_btn->setEnabled(true);
    if (!ok) {
        QString error = json_str(payload, "error");
        if (error.isEmpty())
            error = QStringLiteral("未知错误");
        status_label->setText(QStringLiteral("✗ 拆分失败"));
        append_log(QStringLiteral("—— 失败 ——\n") + error);
        prompts().error(this, QStringLiteral("拆分失败"), error);
        return;
    }
    status_label->setText(QStringLiteral("✓ 拆分完成：%1 个分镜，进入打分检查…").arg(json_int(payload, "shot_count")));
    append_log(QStringLiteral("—— 拆分完成，开始多模型打分检查 ——"));
    QString error;
    // A spreadsheet that fails to open does not fail the split. The outcome is stored because
    // on_score_decision() reports it in its closing box, after scoring has ended.
    excel_opened_ = context_.open_with_desktop(json_str(payload, "excel_path"), &error);
    excel_open_error_ = excel_opened_ ? QString() : error;
    if (excel_opened_)
        append_log(
            QStringLiteral("已自动打开分镜表 Excel；修改后请在主界面「项目 → 导入 → 从 Excel 同步分镜」同步回系统"));
    else
        append_log(QStringLiteral("自动打开分镜表 Excel 失败: %1").arg(error));
    open_score_dialog(payload);
}

void ScriptSplitToolDialog::open_score_dialog(const Json& result)
{
    // The feedback has served its run; a split started by hand after this begins without any.
    pending_feedback_.clear();
    ScoreDialogInput input;
    input.rows = json_array(result, "rows");
    input.script_path = json_str(result, "script_path");
    input.split_provider = llm->provider();
    input.split_model = llm->model();
    input.excel_path = json_str(result, "excel_path");
    input.json_path = json_str(result, "json_path");
    input.preset_models = scorers_;
    input.scene_path = json_str(result, "scene_path");
    input.character_path = json_str(result, "character_path");
    input.prop_path = json_str(result, "prop_path");
    const ToolContext context = context_;
    // The factory moves `input` into the dialog, so it is good for one call only.
    default_manager().open_dialog<StoryboardScoreDialog>(
        [&]() -> QObject* { return new StoryboardScoreDialog(std::move(input), this, context); },
        [this, result](StoryboardScoreDialog* dialog) {
            // Accepting and rejecting share one handler, which tells them apart by the dialog's
            // `action`. `result` is copied because the decision comes after this method has
            // returned.
            const auto decide = [this, dialog, result] {
                guarded_action(this, prompts(), QStringLiteral("处理打分结果"),
                               [&] { on_score_decision(dialog, result); })();
            };
            connect(dialog, &QDialog::accepted, this, decide);
            connect(dialog, &QDialog::rejected, this, decide);
        });
}

// Three outcomes: "resplit" starts another split, "accept" publishes the result, and anything
// else, including no action, leaves the files as the split wrote them. `result` is taken by value
// because accepting updates it.
void ScriptSplitToolDialog::on_score_decision(StoryboardScoreDialog* dialog, Json result)
{
    const QString action = dialog->action.value_or(QString());
    if (action == QLatin1String("resplit")) {
        // The split model is selected before the scorers are shown: changing it runs
        // on_split_model_changed(), whose presets would otherwise overwrite the scorers chosen in
        // the score dialog.
        if (dialog->resplit_model && !dialog->resplit_model->isEmpty())
            select_model_item(*llm->model_combo, *dialog->resplit_model, llm->provider(), settings_);
        if (dialog->resplit_scoring_models)
            show_score_rows(score_rows, *dialog->resplit_scoring_models);
        refresh_scorer_statuses();
        // Must be set before start_split(), which copies it into the worker's options. As the
        // first split's files now exist, that call normally asks again before replacing them.
        pending_feedback_ = dialog->resplit_feedback;
        append_log(QStringLiteral("—— 按打分反馈重新拆分（优点保持、问题修正）——"));
        start_split();
        return;
    }
    if (action == QLatin1String("accept")) {
        // A relink in the score dialog may have rewritten the table and
        // written it under other names: the result is what is on disk now.
        result["excel_path"] = ss(dialog->excel_path());
        result["json_path"] = ss(dialog->json_path());
        result["rows"] = dialog->rows();
        result["shot_count"] = dialog->rows().size();
        const long long shots = json_int(result, "shot_count");
        status_label->setText(QStringLiteral("✓ 完成：%1 个分镜").arg(shots));
        append_log(QStringLiteral("—— 全部完成 ——"));
        // Emitted ahead of the closing box, so receivers get the result without depending on the
        // user to dismiss it.
        emit split_finished(result);
        // Says whether the spreadsheet really was opened.
        const QString excel_note =
            excel_opened_ ? QStringLiteral("拆分完成时已自动打开，可直接修改")
                          : QStringLiteral("自动打开失败：%1；请手动打开")
                                .arg(excel_open_error_.isEmpty() ? QStringLiteral("未知原因") : excel_open_error_);
        // The count is filled in first, then the three texts in a single arg() call, so that a
        // percent sign followed by a digit in a file path is not replaced by a later value.
        prompts().information(
            this, QStringLiteral("拆分完成"),
            QStringLiteral("共 %1 个分镜。\n\n分镜表 Excel（%2）:\n%3\n\n分镜 JSON:\n%4\n\n"
                           "修改 Excel 后，请在主界面「项目 → 导入 → 从 Excel 同步分镜」同步回系统。\n"
                           "资料文件已补全（场景/人物/物品）。")
                .arg(shots)
                .arg(excel_note, json_str(result, "excel_path"), json_str(result, "json_path")));
        return;
    }
    // split_finished is not emitted on this path; the user is only told where the files are.
    status_label->setText(QStringLiteral("拆分结果已生成（未确认打分结果）"));
    append_log(QStringLiteral("打分检查已取消。拆分结果文件已生成，可直接使用：\nExcel: %1\nJSON: %2")
                   .arg(json_str(result, "excel_path"), json_str(result, "json_path")));
}

// Whether the dialog may go. Agreeing to close during a run also lets go of the worker, so a
// following call finds nothing running and does not ask again.
bool ScriptSplitToolDialog::may_close()
{
    if (!running())
        return true;
    if (asking_close_)  // a second close while the question is open
        return false;
    // The question keeps processing events while it is open, so the worker's answer or another
    // close request can arrive before it returns; this flag marks that time.
    asking_close_ = true;
    const bool close = prompts().ask_yes_no(
        this, QStringLiteral("确认关闭"), QStringLiteral("拆分正在进行中，关闭窗口不会停止后台任务。\n确定要关闭吗？"));
    // Lowered before a held answer is replayed, or on_split_result() would simply hold it again.
    // The exchange empties the slot, so one answer cannot be handled twice.
    asking_close_ = false;
    std::optional<HeldResult> held = std::exchange(held_result_, std::nullopt);
    if (close) {
        // The run's files stay written; its result reaches nobody.
        release_worker();
        return true;
    }
    // The user stays, so the answer that came in meanwhile is handled now; if the dialog closes,
    // it is discarded.
    if (held)
        on_split_result(held->ok, held->payload);
    return false;
}

// Only connections that end at this dialog are cut. files_written goes to context_.reports instead
// and therefore survives.
void ScriptSplitToolDialog::release_worker()
{
    if (!worker_)
        return;
    // The run goes on and writes its files (still reported); its result
    // reaches nobody.
    disconnect(worker_, nullptr, this, nullptr);
    worker_ = nullptr;
}

void ScriptSplitToolDialog::reject()
{
    if (!may_close())
        return;
    // The manager's current score dialog may belong to another window, so only one whose parent is
    // this dialog is discarded.
    if (StoryboardScoreDialog* score = default_manager().current_dialog<StoryboardScoreDialog>();
        score && score->parent() == this) {
        // Disconnected first, so that discarding it does not reach on_score_decision() and report
        // a cancelled scoring in a window that is closing.
        disconnect(score, nullptr, this, nullptr);
        score->discard();
    }
    QDialog::reject();
}

// QDialog::closeEvent() calls reject() on a visible dialog, so may_close() is asked a second time;
// by then the worker has been released and the user sees one question only. The score dialog is
// dealt with in reject().
void ScriptSplitToolDialog::closeEvent(QCloseEvent* event)
{
    if (!may_close()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace cq
