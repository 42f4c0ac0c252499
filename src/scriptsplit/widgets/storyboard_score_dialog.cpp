/*
 * Has several models score a finished split, then lets the user take it, repair its files or ask
 * for another split. The score dialog turns its visible rows into tasks, runs them in one worker,
 * adds a card as each result arrives and unlocks the closing choices when the run ends. `worker_`
 * marks the run that counts, and signals from another are ignored. The resplit dialog starts from
 * the joined feedback and the current models; once it is accepted, its choices are copied into the
 * score dialog, which sets `action` and accepts in turn.
 */
#include "scriptsplit/widgets/storyboard_score_dialog.h"

#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "gateway/llm_api.h"
#include "gateway/llm_task.h"
#include "scriptsplit/reference_relinking.h"
#include "scriptsplit/script_split_worker.h"
#include "scriptsplit/storyboard_excel.h"
#include "ui/dialog_manager.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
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
const QString GAP = QStringLiteral("\u3000");
const char* const STRENGTH_COLOR = "#2e7d32";
const char* const PROBLEM_COLOR = "#c62828";
// Milliseconds between opening and the automatic start, and of "已复制 ✓".
constexpr int AUTO_START_DELAY = 100;
constexpr int COPIED_NOTICE = 1500;

// Folds the provider first, so the label reads the same as those collect_tasks() builds from its
// folded pairs.
QString label_of(const QString& provider, const QString& model)
{
    return model_label(fold_provider(provider), model);
}

QLabel* grey_note(const QString& text, QWidget* parent)
{
    QLabel* label = plain_label(text, parent);
    label->setStyleSheet(QStringLiteral("color: #909399; font-size: 10px;"));
    return label;
}

// Puts the head on the first line and each item on its own line after a dot. With no items only
// the head is left, which is how add_card() shows the error of a failed model.
QLabel* coloured_lines(const QString& head, const Json& items, const char* color, QWidget* parent)
{
    QStringList lines{head};
    for (const Json& item : items)
        lines << QStringLiteral("· ") + value_str(item);
    QLabel* label = plain_label(lines.join(QLatin1Char('\n')), parent);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: normal;").arg(QLatin1String(color)));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* styled_button(const QString& text, const char* kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    style_button(button, QString::fromLatin1(kind));
    return button;
}

// Trimming serves the blank test alone; the path itself is looked up as given. isFile() is false
// for a folder as well as for a missing path.
bool is_file(const QString& path)
{
    return !trim_unicode(path).isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

// --- the score dialog ---------------------------------------------------------------------------

StoryboardScoreDialog::StoryboardScoreDialog(ScoreDialogInput input, QWidget* parent, ToolContext context)
    : QDialog(parent), input_(std::move(input)), context_(std::move(context)), settings_(load_settings())
{
    // Anything but an array becomes an empty one, so the shot count in the header is 0 and
    // start_scoring() refuses for want of rows.
    if (!input_.rows.is_array())
        input_.rows = Json::array();
    // An unreadable screenplay does not keep the dialog from opening. The reason is kept and shown
    // when scoring is started, while the other tools here remain usable.
    try {
        script_text_ = read_screenplay(input_.script_path);
    } catch (const std::exception& e) {
        script_error_ = error_text(e);
    }
    // Read once per dialog, so a rule file put in place later counts from the next score dialog
    // on. Missing rules are reported by start_scoring(), not here.
    std::tie(rule_texts_, missing_rules_) = split_prompts::load_rule_texts();
    build();
    if (input_.auto_start) {
        // The delay lets the constructor return and the opener show the window before
        // start_scoring() can put up a box. With `this` as context the timer dies with the dialog,
        // and the catch keeps an exception from escaping into Qt's event loop.
        QTimer::singleShot(AUTO_START_DELAY, this, [this] {
            try {
                start_scoring();
            } catch (const std::exception& e) {
                get_logger("script_split")->error("[StoryboardScoreDialog] 自动开始打分失败: {}", e.what());
            }
        });
    }
}

StoryboardScoreDialog::~StoryboardScoreDialog()
{
    release_worker();
}

void StoryboardScoreDialog::build()
{
    setWindowTitle(QStringLiteral("拆分结果打分检查"));
    apply_tool_group_style(this);
    auto* layout = new QVBoxLayout(this);

    header_label = grey_note(QString(), this);
    layout->addWidget(header_label);
    update_header();

    // Titled once the rows shown are known.
    auto* models_group = new QGroupBox(this);
    auto* models_layout = new QVBoxLayout(models_group);
    // All SCORING_COUNT rows are created up front and the presets below settle how many are shown.
    // Later code has to skip the hidden ones through isHidden(), since `model_rows` holds them
    // too.
    for (int i = 0; i < SCORING_COUNT; ++i) {
        auto* row = new ScoreModelRow(i, settings_, models_group);
        connect(row->provider_combo, &QComboBox::currentTextChanged, this, [this] { refresh_statuses(); });
        connect(row->model_combo, &QComboBox::currentTextChanged, this, [this] { refresh_statuses(); });
        models_layout->addWidget(row);
        model_rows.push_back(row);
    }
    // The split dialog's picks as they were; else distinct defaults.
    const int shown = !input_.preset_models.empty()
                          ? show_score_rows(model_rows, input_.preset_models)
                          : preset_score_rows(model_rows,
                                              storyboard_scorer::default_scoring_models(input_.split_provider,
                                                                                        input_.split_model, settings_),
                                              {fold_provider(input_.split_provider), input_.split_model});
    models_group->setTitle(
        QStringLiteral("打分模型（%1 个，不含拆分模型；默认取推理最强候选，可修改后重新打分）").arg(shown));
    auto* start_row = new QHBoxLayout();
    start_btn = styled_button(QStringLiteral("开始打分"), "primary", models_group);
    status_label = plain_label(QStringLiteral("就绪"), models_group);
    start_row->addWidget(start_btn);
    start_row->addWidget(status_label, 1);
    models_layout->addLayout(start_row);
    layout->addWidget(models_group);
    // The combo signals fire only when a text really changes, so a row whose preset equals its
    // initial text would otherwise have no status yet.
    refresh_statuses();

    auto* results_group =
        new QGroupBox(QStringLiteral("打分结果（满分 100 分；打分理由 = 优点 + 问题/扣分原因）"), this);
    auto* results_layout = new QVBoxLayout(results_group);
    auto* average_row = new QHBoxLayout();
    average_label = plain_label(QString(), results_group);
    average_label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold;"));
    copy_btn = styled_button(QStringLiteral("复制内容"), "gray", results_group);
    copy_btn->setToolTip(QStringLiteral("把全部打分模型的分数、优点与问题复制到剪贴板"));
    copy_btn->setEnabled(false);
    average_row->addWidget(average_label, 1);
    average_row->addWidget(copy_btn);
    results_layout->addLayout(average_row);
    auto* scroll = new QScrollArea(results_group);
    scroll->setWidgetResizable(true);
    auto* cards_host = new QWidget(scroll);
    cards_layout_ = new QVBoxLayout(cards_host);
    cards_layout_->addStretch(1);
    scroll->setWidget(cards_host);
    results_layout->addWidget(scroll, 1);
    layout->addWidget(results_group, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(
        grey_note(QStringLiteral("「重新拆分」将自动汇总全部模型的扣分理由生成改进意见（可编辑），并可更换拆分"
                                 "模型与打分模型。"),
                  this),
        1);
    fill_btn = styled_button(QStringLiteral("补全资源文件"), "primary", this);
    fill_btn->setToolTip(
        QStringLiteral("分析剧本和分镜，提取遗漏的场景/人物/物品资源补充到对应资料文件；已有条目保留不重复"));
    relink_btn = styled_button(QStringLiteral("关联引用图片"), "primary", this);
    relink_btn->setToolTip(
        QStringLiteral("重新扫描资源文件和分镜，把资源中已生成的图片关联到分镜引用（名称:路径）；资源"
                       "尚无图片的引用保持原样"));
    accept_btn = styled_button(QStringLiteral("使用拆分结果"), "success", this);
    // Both closing choices wait for on_scoring_done(), so the split cannot be accepted from here
    // before one scoring run has ended.
    accept_btn->setEnabled(false);
    resplit_btn = styled_button(QStringLiteral("重新拆分"), "warning", this);
    resplit_btn->setEnabled(false);
    cancel_btn = styled_button(QStringLiteral("取消"), "danger", this);
    for (QPushButton* button : {fill_btn, relink_btn, accept_btn, resplit_btn, cancel_btn})
        bottom->addWidget(button);
    layout->addLayout(bottom);

    // Wraps a member function so that whatever it throws ends in an error box instead of leaving
    // the slot. `what` is the button's name as UTF-8 text: a failing copy reads "复制内容失败: "
    // followed by the error.
    const auto guard = [this](const char* what, void (StoryboardScoreDialog::*work)()) {
        return [this, what, work] {
            try {
                (this->*work)();
            } catch (const std::exception& e) {
                prompts().error(this, QStringLiteral("错误"),
                                QStringLiteral("%1失败: %2").arg(QString::fromUtf8(what), error_text(e)));
            }
        };
    };
    connect(start_btn, &QPushButton::clicked, this, guard("开始打分", &StoryboardScoreDialog::start_scoring));
    connect(copy_btn, &QPushButton::clicked, this, guard("复制内容", &StoryboardScoreDialog::copy_results));
    connect(fill_btn, &QPushButton::clicked, this, guard("补全资源文件", &StoryboardScoreDialog::complete_resources));
    connect(relink_btn, &QPushButton::clicked, this, guard("关联引用图片", &StoryboardScoreDialog::relink_references));
    connect(resplit_btn, &QPushButton::clicked, this, guard("重新拆分", &StoryboardScoreDialog::request_resplit));
    // `action` is set first because accept() emits `accepted` before it returns, and a listener
    // may read it right then.
    connect(accept_btn, &QPushButton::clicked, this, [this] {
        action = QStringLiteral("accept");
        accept();
    });
    // This is the overridden reject(), which asks first when scoring is under way.
    connect(cancel_btn, &QPushButton::clicked, this, &StoryboardScoreDialog::reject);

    fit_to_screen(this, QSize(860, 720), QSize(860, 720));
}

// Called again after relinking, which can change both paths and the row count. The two paths are
// filled in last and by a single arg() call, so a "%1" occurring inside a path is not mistaken for
// a marker.
void StoryboardScoreDialog::update_header()
{
    header_label->setText(QStringLiteral("拆分模型：%1%2拆分结果：%3 个分镜\nExcel: %4\nJSON: %5")
                              .arg(label_of(input_.split_provider, input_.split_model), GAP + GAP)
                              .arg(input_.rows.size())
                              .arg(input_.excel_path, input_.json_path));
}

// Refreshes all rows even when only one changed, and passes the split pair along with its provider
// folded as in collect_tasks().
void StoryboardScoreDialog::refresh_statuses()
{
    for (ScoreModelRow* row : model_rows)
        row->refresh_status(fold_provider(input_.split_provider), input_.split_model);
}

// Sorts the visible rows into tasks to run, rows skipped with a reason, and conflicts with the
// split model. For example, with split model m1 and rows m1, m2, m2 of the same provider and a key
// present, m1 is a conflict, the first m2 becomes a task and the second is skipped as a duplicate.
// Both lists are only appended to, so the caller passes them in empty.
std::vector<LlmTask> StoryboardScoreDialog::collect_tasks(QStringList* skipped, QStringList* conflicts) const
{
    const ModelChoice split{fold_provider(input_.split_provider), input_.split_model};
    std::set<ModelChoice> seen;
    std::vector<LlmTask> tasks;
    for (ScoreModelRow* row : model_rows) {
        if (row->isHidden())
            continue;
        const QString model = row->model();
        if (model.isEmpty()) {
            skipped->append(QStringLiteral("第 %1 行未填写模型").arg(row->number_label->text()));
            continue;
        }
        const ModelChoice pair{fold_provider(row->provider()), model};
        const QString label = model_label(pair.first, pair.second);
        if (pair == split) {
            conflicts->append(label);
        } else if (seen.count(pair)) {
            skipped->append(label + QStringLiteral("（重复）"));
        } else {
            // Recorded before the key is looked at, so a second row with the same model and no key
            // is reported as a duplicate rather than as another missing key.
            seen.insert(pair);
            // With the gateway as saved now, not as the dialog found it.
            LlmTask task = row->task();
            if (task.api_key.isEmpty())
                skipped->append(label + QStringLiteral("（未配置 API Key）"));
            else
                tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

// Runs every check before touching any state, so a refused start leaves the earlier cards, results
// and average in place. When the key is still being read, the wait calls this method again later
// and all checks are made anew against what the dialog holds by then.
void StoryboardScoreDialog::start_scoring()
{
    if (scoring())
        return;
    if (input_.rows.empty()) {
        prompts().warning(this, NOTICE, QStringLiteral("没有可打分的分镜数据"));
        return;
    }
    // A screenplay of nothing but whitespace counts as empty. `script_error_` tells it apart from
    // one that could not be read.
    if (trim_unicode(script_text_).isEmpty()) {
        const QString reason = script_error_.isEmpty() ? QStringLiteral("剧本文件为空") : script_error_;
        prompts().warning(this, NOTICE, QStringLiteral("剧本读取失败，无法打分：\n") + reason);
        return;
    }
    if (!missing_rules_.isEmpty()) {
        prompts().warning(this, QStringLiteral("规则文件未就绪"), missing_rules_.join(QLatin1Char('\n')));
        return;
    }
    // A key still being read is waited for, not taken as missing; one the
    // store did not answer for is said once, not per model as "未配置".
    if (!key_known_or_wait(start_btn, status_label, [this] { start_scoring(); }))
        return;
    if (const QString refusal = unread_key_refusal(json_str(current_gateway(Json::object()), "mintway_api_key"));
        !refusal.isEmpty()) {
        prompts().warning(this, NOTICE, refusal);
        return;
    }
    QStringList skipped;
    QStringList conflicts;
    const std::vector<LlmTask> tasks = collect_tasks(&skipped, &conflicts);
    // One conflict stops the whole run, whereas skipped rows do not as long as one task is left.
    // With five rows of which two lack a key, three models score and the status names the two left
    // out.
    if (!conflicts.isEmpty()) {
        prompts().warning(this, QStringLiteral("打分模型冲突"),
                          QStringLiteral("打分模型不能包含拆分模型，请更换：\n") + conflicts.join(QLatin1Char('\n')));
        return;
    }
    if (tasks.empty()) {
        prompts().warning(this, QStringLiteral("没有可用的打分模型"),
                          QStringLiteral("所有打分模型均不可用：\n") + skipped.join(QLatin1Char('\n')));
        return;
    }
    status_label->setText(skipped.isEmpty() ? QStringLiteral("正在打分（%1 个模型并行）…").arg(tasks.size())
                                            : QStringLiteral("跳过 %1 个：").arg(skipped.size()) +
                                                  skipped.join(QStringLiteral("；")));
    // From here on the run is certain to start. Cards and `results_` are emptied together because
    // model_done fills both in step, and the average is worked out from `results_` alone.
    clear_cards();
    results_ = Json::array();
    average_label->clear();
    // Only on_scoring_done() unlocks these again, so the user cannot accept, copy or resplit on a
    // half-finished set of scores.
    for (QPushButton* button : {accept_btn, resplit_btn, start_btn, copy_btn})
        button->setEnabled(false);

    auto* worker = new storyboard_scorer::StoryboardScoreWorker(tasks, script_text_, input_.rows, rule_texts_);
    worker_ = worker;
    // Each handler compares the worker it was connected for with `worker_`. A signal from a run
    // that has been released therefore no longer changes the status, the cards or the results.
    const QPointer<storyboard_scorer::StoryboardScoreWorker> source(worker);
    connect(worker, &storyboard_scorer::StoryboardScoreWorker::progress, this, [this, source](const QString& line) {
        if (source == worker_)
            status_label->setText(line);
    });
    connect(worker, &storyboard_scorer::StoryboardScoreWorker::model_done, this, [this, source](const Json& result) {
        if (source != worker_)
            return;
        // Kept in order of arrival, which is also the order of the cards and of the copied text,
        // not that of the model rows.
        results_.push_back(result);
        add_card(result);
    });
    connect(worker, &storyboard_scorer::StoryboardScoreWorker::scoring_done, this, [this, source](const Json& all) {
        if (source != worker_)
            return;
        // Cleared before the results are shown, so an exception there cannot leave the dialog
        // believing that the finished run is still going.
        worker_ = nullptr;
        try {
            on_scoring_done(all);
        } catch (const std::exception& e) {
            get_logger("script_split")->error("[StoryboardScoreDialog] 显示打分结果失败: {}", e.what());
        }
    });
    // The stop callback holds the worker through the QPointer and does not capture the dialog, so
    // it can still be called after either has been destroyed.
    start_dialog_thread(worker, [source] {
        if (source)
            source->cancel();
    });
}

// Shows one model's result. A successful one gets its score in the title and a block each for
// strengths and problems, left out when empty; a failed one gets its error text, or "未知错误" when it
// has none.
void StoryboardScoreDialog::add_card(const Json& result)
{
    const QString label = json_str(result, "label");
    auto* card = new QGroupBox(cards_layout_->parentWidget());
    auto* layout = new QVBoxLayout(card);
    if (json_bool(result, "ok")) {
        // The first call fills %1 and both places of %2, the second fills in the score. A score of
        // 87 gives the label, a wide space, a dash, another wide space and "87 / 100 分".
        card->setTitle(QStringLiteral("%1%2——%2%3 / 100 分").arg(label, GAP).arg(json_int(result, "score")));
        const Json& strengths = json_array(result, "strengths");
        const Json& problems = json_array(result, "problems");
        if (!strengths.empty())
            layout->addWidget(
                coloured_lines(QStringLiteral("打分理由 · 优点（请保持）："), strengths, STRENGTH_COLOR, card));
        if (!problems.empty())
            layout->addWidget(
                coloured_lines(QStringLiteral("打分理由 · 问题（扣分原因，「重新拆分」时自动带入大模型修正）："),
                               problems, PROBLEM_COLOR, card));
    } else {
        card->setTitle(QStringLiteral("%1%2——%2打分失败").arg(label, GAP));
        QString error = json_str(result, "error");
        if (error.isEmpty())
            error = QStringLiteral("未知错误");
        layout->addWidget(coloured_lines(error, Json::array(), PROBLEM_COLOR, card));
    }
    // Before the stretch that keeps the cards at the top.
    cards_layout_->insertWidget(cards_layout_->count() - 1, card);
    cards.push_back(card);
}

// Deleting a widget also takes it out of its layout, so only the stretch remains. add_card()
// relies on that: with the stretch alone count() is 1, and the next card goes in at index 0.
void StoryboardScoreDialog::clear_cards()
{
    for (QGroupBox* card : cards)
        delete card;
    cards.clear();
}

// Averages the successful models only and mentions the failures beside the figure. Scores of 80
// and 91 with one failure give 171 / 2, shown as "平均分：85.5 / 100（2 个模型），1 个失败". With no success
// there is no division, and the user is told to try other models.
void StoryboardScoreDialog::on_scoring_done(const Json& all)
{
    Q_UNUSED(all);  // the cards already hold every result, in arrival order
    start_btn->setEnabled(true);
    std::vector<long long> scores;
    int failures = 0;
    for (const Json& r : results_) {
        if (json_bool(r, "ok"))
            scores.push_back(json_int(r, "score"));
        else
            ++failures;
    }
    if (!scores.empty()) {
        double sum = 0;
        for (long long s : scores)
            sum += static_cast<double>(s);
        QString text = QStringLiteral("平均分：%1 / 100（%2 个模型）")
                           .arg(QString::number(sum / static_cast<double>(scores.size()), 'f', 1))
                           .arg(scores.size());
        if (failures > 0)
            text += QStringLiteral("，%1 个失败").arg(failures);
        average_label->setText(text);
        status_label->setText(QStringLiteral("打分完成，请选择「使用拆分结果」或「重新拆分」"));
    } else {
        average_label->setText(QStringLiteral("全部模型打分失败，可调整打分模型后重试"));
        status_label->setText(QStringLiteral("打分失败"));
    }
    // The split can be taken even when every model failed, since its files do not depend on the
    // scores. A resplit needs at least one success, because its feedback is built from successful
    // results; copying needs just one result of either kind.
    accept_btn->setEnabled(true);
    resplit_btn->setEnabled(!scores.empty());
    copy_btn->setEnabled(!results_.empty());
}

// Writes the results as plain text: the split model, the average line as it stands on screen, then
// one block per model after a blank line. Failed models are included with their error.
void StoryboardScoreDialog::copy_results()
{
    QStringList lines{QStringLiteral("拆分结果打分检查（满分 100 分）"),
                      QStringLiteral("拆分模型：") + label_of(input_.split_provider, input_.split_model)};
    if (!average_label->text().isEmpty())
        lines << average_label->text();
    for (const Json& r : results_) {
        lines << QString();
        const QString label = json_str(r, "label");
        if (!json_bool(r, "ok")) {
            QString error = json_str(r, "error");
            if (error.isEmpty())
                error = QStringLiteral("未知错误");
            lines << QStringLiteral("【%1%2打分失败】").arg(label, GAP) << QStringLiteral("错误：") + error;
            continue;
        }
        lines << QStringLiteral("【%1%2%3 / 100 分】").arg(label, GAP).arg(json_int(r, "score"));
        // Adds the head only when there are items under it, so a model that named no problems
        // leaves no bare heading behind.
        const auto section = [&lines](const QString& head, const Json& items) {
            if (items.empty())
                return;
            lines << head;
            for (const Json& item : items)
                lines << QStringLiteral("· ") + value_str(item);
        };
        section(QStringLiteral("优点（请保持）："), json_array(r, "strengths"));
        section(QStringLiteral("问题（扣分原因）："), json_array(r, "problems"));
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    copy_btn->setText(QStringLiteral("已复制 ✓"));
    // The button is the timer's context and the only capture, so the callback is dropped if the
    // dialog, and the button with it, is gone before the time is up.
    QTimer::singleShot(COPIED_NOTICE, copy_btn, [button = copy_btn] { button->setText(QStringLiteral("复制内容")); });
}

// Opens the resource organisation on this split's files. The spreadsheet is preferred as the
// storyboard and the JSON stands in when there is none; blank resource paths are left out of the
// prefill instead of being passed as empty strings.
void StoryboardScoreDialog::complete_resources()
{
    Json prefill = Json::object();
    prefill["script"] = ss(input_.script_path);
    prefill["storyboard"] = ss(input_.excel_path.isEmpty() ? input_.json_path : input_.excel_path);
    const std::pair<const char*, QString> resources[] = {
        {"scene", input_.scene_path}, {"character", input_.character_path}, {"prop", input_.prop_path}};
    for (const auto& [key, path] : resources) {
        if (!trim_unicode(path).isEmpty())
            prefill[key] = ss(path);
    }
    // The dialog is made before open_dialog() is called, so a tool that answers nullptr can be
    // reported to the user instead of being handed to the manager. When one is open already, none
    // is made and the prefill goes unused.
    SingletonDialogManager& manager = default_manager();
    QDialog* created = nullptr;
    if (!manager.current_dialog(typeid(ResourceFillDialog))) {
        created = context_.tools ? context_.tools->create_resource_fill_dialog(prefill, this) : nullptr;
        if (!created) {
            prompts().information(this, NOTICE, QStringLiteral("资源梳理工具尚未提供"));
            return;
        }
    }
    // Captured by value, because the connection belongs to the organisation dialog and should not
    // reach back into this one for its context.
    const ToolContext context = context_;
    manager.open_dialog(
        typeid(ResourceFillDialog), [created]() -> QObject* { return created; },
        [context](QDialog* dialog) {
            // The organisation writes the resource files on the user's
            // confirmation; whoever has them open hears of it.
            connect(static_cast<ResourceFillDialog*>(dialog), &ResourceFillDialog::resources_filled, dialog,
                    [context](const Json& payload) {
                        QStringList paths;
                        for (const char* key : {"scene_path", "character_path", "prop_path"}) {
                            const QString path = json_str(payload, key);
                            if (!trim_unicode(path).isEmpty())
                                paths << path;
                        }
                        context.report(paths);
                    });
        });
}

// Links the resources' pictures into the storyboard files on disk, then brings this dialog's rows
// and paths in line with what was written. The checks and the question about an open storyboard
// all come before the first write.
void StoryboardScoreDialog::relink_references()
{
    const QString storyboard = input_.excel_path.isEmpty() ? input_.json_path : input_.excel_path;
    if (!is_file(storyboard)) {
        prompts().warning(this, NOTICE, QStringLiteral("找不到分镜表文件（Excel/JSON）"));
        return;
    }
    const QStringList resources = {input_.scene_path, input_.character_path, input_.prop_path};
    // One existing resource file is enough; the relinking is refused only when all three are blank
    // or missing.
    if (std::none_of(resources.begin(), resources.end(), is_file)) {
        prompts().warning(this, NOTICE, QStringLiteral("找不到资源文件（场景/人物/物品 JSON）"));
        return;
    }
    // The storyboard JSON is made again from the table: one the window has
    // open (and may have given pictures since) is replaced only on a yes.
    if (context_.is_open_storyboard(input_.json_path) &&
        !prompts().ask_yes_no(
            this, QStringLiteral("覆盖当前打开的分镜"),
            QStringLiteral("分镜 JSON 是当前打开的分镜：\n%1\n\n关联引用图片会按分镜表重新生成它，其中的首帧图、"
                           "视频、音频等链接与修改都将被替换。\n\n是否继续？选「否」不会写入任何文件。")
                .arg(input_.json_path)))
        return;
    QStringList log;
    // Filled by the call below as it writes, so after an exception it still names the files that
    // were already changed.
    QStringList written;
    reference_relinking::RelinkOutcome outcome;
    // Override cursors are stacked, so this one has to be taken off exactly once on either way
    // out, and before a box opens, or the wait cursor would stay over it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        outcome = reference_relinking::reassociate_storyboard_files(
            storyboard, input_.json_path, input_.scene_path, input_.character_path, input_.prop_path,
            [&log](const QString& line) { log << line; }, &written);
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        // A spreadsheet written before the failure is reported all the same.
        context_.report(written);
        prompts().warning(this, QStringLiteral("关联引用图片失败"), error_text(e));
        return;
    }
    QApplication::restoreOverrideCursor();
    const reference_relinking::RelinkStats& stats = outcome.stats;
    // Without a changed cell the rows, the paths and the header stay as they are.
    if (stats.cells_changed == 0) {
        prompts().information(this, QStringLiteral("关联引用图片"),
                              QStringLiteral("没有需要更新的引用：资源图片与引用已一致，或引用项资源均无图片。"));
        return;
    }
    // Reported before the table is read again, so a failure in that reading cannot hold back the
    // news that the files changed.
    context_.report(written);
    try {
        // Later scoring runs use these rows and so see the linked pictures. If the reading fails,
        // the previous rows stay and only a log line is written.
        input_.rows = storyboard_excel::load_storyboard_rows(outcome.excel_path);
    } catch (const std::exception& e) {
        get_logger("script_split")->warn("[StoryboardScoreDialog] 关联后重新读取分镜表失败: {}", e.what());
    }
    // The split is now these files, whatever name they had to take.
    input_.excel_path = outcome.excel_path;
    input_.json_path = outcome.json_path;
    update_header();
    prompts().information(
        this, QStringLiteral("关联引用图片完成"),
        QStringLiteral("%1 处引用已关联图片（更新 %2 个单元格、%3 行）；\n%4 处引用项资源尚无图片，保持原样。\n\n"
                       "分镜表 Excel:\n%5\n\n分镜 JSON:\n%6")
            .arg(stats.linked)
            .arg(stats.cells_changed)
            .arg(stats.rows_changed)
            .arg(stats.no_image)
            .arg(outcome.excel_path, outcome.json_path));
}

// Gathers what the next split should improve from the successful results alone, then opens the
// resplit dialog with the scoring models currently shown. Nothing of this dialog changes until
// that one is accepted.
void StoryboardScoreDialog::request_resplit()
{
    Json ok = Json::array();
    for (const Json& r : results_) {
        if (json_bool(r, "ok"))
            ok.push_back(r);
    }
    if (ok.empty()) {
        prompts().warning(this, NOTICE, QStringLiteral("没有可用的打分结果"));
        return;
    }
    const QString feedback = storyboard_scorer::summarize_feedback(ok);
    std::vector<ModelChoice> pairs;
    for (ScoreModelRow* row : model_rows) {
        if (!row->isHidden())
            pairs.emplace_back(row->provider(), row->model());
    }
    // The factory below captures these locals by reference, so it may only be called while
    // open_dialog() is running.
    const QString provider = input_.split_provider;
    const QString model = input_.split_model;
    const ToolContext context = context_;
    default_manager().open_dialog<ResplitDialog>(
        [&]() -> QObject* { return new ResplitDialog(feedback, this, pairs, provider, model, context); },
        [this](ResplitDialog* dialog) {
            connect(dialog, &QDialog::accepted, this, [this, dialog] { on_resplit_confirmed(dialog); });
        });
}

// Everything is copied out of the resplit dialog before accept(), because the opener reads these
// fields once this dialog is accepted. accept() does not pass through may_close(), so no question
// is asked.
void StoryboardScoreDialog::on_resplit_confirmed(ResplitDialog* dialog)
{
    action = QStringLiteral("resplit");
    resplit_feedback = dialog->feedback();
    resplit_provider = dialog->llm->provider();
    resplit_model = dialog->llm->model();
    resplit_scoring_models = dialog->scoring_models();
    accept();
}

// Stops listening to the run without waiting for its thread. The pointer is cleared last, as
// cancel() and disconnect() need it; a second call finds it null and does nothing, so the closing
// paths and the destructor can all call this.
void StoryboardScoreDialog::release_worker()
{
    if (!worker_)
        return;
    worker_->cancel();
    disconnect(worker_, nullptr, this, nullptr);
    worker_ = nullptr;
}

// Asks only while scoring is under way. It changes nothing itself, so each caller releases the
// worker after a yes.
bool StoryboardScoreDialog::may_close()
{
    return !scoring() ||
           prompts().ask_yes_no(this, QStringLiteral("确认关闭"),
                                QStringLiteral("打分正在进行中，关闭窗口不会停止后台任务。\n确定要关闭吗？"));
}

// Escape and 取消 come here: they ask like the close button.
void StoryboardScoreDialog::reject()
{
    if (!may_close())
        return;
    discard();
}

// Closes without a question. QDialog::reject() is named explicitly because a plain reject() would
// come back to the override above, which asks.
void StoryboardScoreDialog::discard()
{
    release_worker();
    QDialog::reject();
}

void StoryboardScoreDialog::closeEvent(QCloseEvent* event)
{
    if (!may_close()) {
        event->ignore();
        return;
    }
    // Released before the base handler runs, because that handler calls the overridden reject() on
    // a visible dialog. With no run left, may_close() answers at once and the user is not asked a
    // second time.
    release_worker();
    QDialog::closeEvent(event);
}

// --- the resplit dialog --------------------------------------------------------------------------

const QString& ResplitDialog::SURGICAL_NOTE()
{
    // Appended to the feedback so that the next split changes only the shots and columns the
    // problems name. As a local static it is built on first use and independent of the order in
    // which globals are set up.
    static const QString note = QStringLiteral(
        "【修改方式（必须严格遵守）】\n"
        "- 采用外科手术式修改：只修正上述问题/扣分原因明确涉及的分镜与列；\n"
        "- 未提及的分镜与内容保持原样，一律不要变动；\n"
        "- 不要整体重新生成整张分镜表。");
    return note;
}

ResplitDialog::ResplitDialog(const QString& feedback_text, QWidget* parent,
                             std::vector<ModelChoice> preset_scoring_models, const QString& split_provider,
                             const QString& split_model, ToolContext context)
    : QDialog(parent), context_(std::move(context)), settings_(load_settings())
{
    Q_UNUSED(split_provider);  // the selector offers the gateway's models only
    setWindowTitle(QStringLiteral("重新拆分确认"));
    apply_tool_group_style(this);
    auto* layout = new QVBoxLayout(this);

    auto* feedback_group = new QGroupBox(
        QStringLiteral("1. 改进意见（已自动汇总全部打分模型的扣分理由与优点，可编辑；重拆时带入大模型）"), this);
    auto* feedback_layout = new QVBoxLayout(feedback_group);
    feedback_edit = new QPlainTextEdit(feedback_group);
    feedback_edit->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: normal;"));
    const QString trimmed = trim_unicode(feedback_text);
    // The note follows the feedback after a blank line, or stands alone when there is none. The
    // box therefore never opens empty, and confirm() meets an empty text only if the user cleared
    // it.
    feedback_edit->setPlainText(trimmed.isEmpty() ? SURGICAL_NOTE()
                                                  : trimmed + QStringLiteral("\n\n") + SURGICAL_NOTE());
    feedback_layout->addWidget(feedback_edit);
    layout->addWidget(feedback_group, 1);

    auto* model_group = new QGroupBox(QStringLiteral("2. 重新选择拆分大语言模型（可保持原模型，也可更换）"), this);
    auto* model_layout = new QVBoxLayout(model_group);
    llm = new LLMSelector(model_group);
    // Done before the scorer rows are filled, since their defaults are worked out from the model
    // the selector then holds. An empty `split_model` leaves the selector's own choice.
    if (!split_model.isEmpty())
        select_model_item(*llm->model_combo, split_model, llm->provider(), settings_);
    model_layout->addWidget(llm);
    layout->addWidget(model_group);

    auto* scorers_group = new QGroupBox(
        QStringLiteral("3. 重新选择打分模型（%1 个，重拆后交叉打分用；不能与拆分模型相同）").arg(SCORING_COUNT), this);
    auto* scorers_layout = new QVBoxLayout(scorers_group);
    for (int i = 0; i < SCORING_COUNT; ++i) {
        auto* row = new ScoreModelRow(i, settings_, scorers_group);
        connect(row->model_combo, &QComboBox::currentTextChanged, this, [this] { refresh_statuses(); });
        scorers_layout->addWidget(row);
        model_rows.push_back(row);
    }
    const int shown =
        !preset_scoring_models.empty()
            ? show_score_rows(model_rows, preset_scoring_models)
            : preset_score_rows(model_rows,
                                storyboard_scorer::default_scoring_models(llm->provider(), llm->model(), settings_),
                                {fold_provider(llm->provider()), llm->model()});
    scorers_group->setTitle(
        QStringLiteral("3. 重新选择打分模型（%1 个，重拆后交叉打分用；不能与拆分模型相同）").arg(shown));
    layout->addWidget(scorers_group);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    confirm_btn = styled_button(QStringLiteral("确定重新拆分"), "success", this);
    confirm_btn->setMinimumHeight(32);
    cancel_btn = styled_button(QStringLiteral("取消"), "danger", this);
    buttons->addWidget(confirm_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);

    // Connected after the preset, so choosing the initial model does not trigger it; the explicit
    // refresh further down sets the first statuses.
    connect(llm->model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { refresh_statuses(); });
    connect(confirm_btn, &QPushButton::clicked, this, [this] {
        try {
            confirm();
        } catch (const std::exception& e) {
            context_.ask().error(this, QStringLiteral("错误"), error_text(e));
        }
    });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    refresh_statuses();
    fit_to_screen(this, QSize(820, 860), QSize(820, 860));
}

// Trimmed, so confirm() treats a text of spaces and line breaks as empty.
QString ResplitDialog::feedback() const
{
    return trim_unicode(feedback_edit->toPlainText());
}

// Returns the visible rows in order with the provider as the row gives it. The score dialog reads
// this after acceptance, when confirm() has already checked the rows.
std::vector<ModelChoice> ResplitDialog::scoring_models() const
{
    std::vector<ModelChoice> pairs;
    for (ScoreModelRow* row : model_rows) {
        if (!row->isHidden())
            pairs.emplace_back(row->provider(), row->model());
    }
    return pairs;
}

void ResplitDialog::refresh_statuses()
{
    for (ScoreModelRow* row : model_rows)
        row->refresh_status(llm->provider(), llm->model());
}

// Checks the feedback, then the key, then the scoring rows, and stops at the first problem. A
// refusal leaves the dialog open with its choices kept, so accept() is reached only when all three
// pass.
void ResplitDialog::confirm()
{
    UserPrompts& ask = context_.ask();
    if (feedback().isEmpty()) {
        ask.warning(this, NOTICE, QStringLiteral("改进意见为空；如需无反馈重拆，请直接在主窗口重新点击「开始拆分」"));
        return;
    }
    if (llm->api_key().isEmpty()) {
        ask.warning(this, NOTICE,
                    no_key_refusal(QStringLiteral("未配置 %1 的 API Key，请到「账户 → 网关配置」填写")
                                       .arg(llm_api::get_provider_config(llm->provider()).name)));
        return;
    }
    const ModelChoice split{fold_provider(llm->provider()), llm->model()};
    // Set by the check to the row at fault, which is marked before the box opens so the user can
    // see which one is meant.
    ScoreModelRow* refused = nullptr;
    const QString problem =
        score_rows_problem(model_rows, split, QStringLiteral("打分模型 %1 未选择模型版本"), nullptr, &refused);
    if (!problem.isEmpty()) {
        mark_refused_row(refused);
        ask.warning(this, NOTICE, problem);
        return;
    }
    accept();
}

}  // namespace cq
