/*
 * Has a language model rewrite chosen characters, scenes, camera set-ups and props, and writes the
 * accepted results over the matching entries of the resource files. The files fill the selection
 * tree, its ticks become the selection handed to a worker, and the worker's report fills the
 * result tree, whose ticks decide what is written. Tree rows carry JSON data that later steps read
 * back, so the code that builds rows and the code that collects them must agree on its keys. While
 * ticking_ is set the handlers for ticks and resource paths do nothing, which lets the code change
 * the trees and fields itself.
 */
#include "scriptsplit/widgets/resource_reanalyze_dialog.h"

#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/json_text.h"
#include "data/knowledge_base.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "gateway/llm_task.h"
#include "scriptsplit/resource_patch.h"
#include "scriptsplit/resource_reanalysis.h"
#include "scriptsplit/resource_tool_workers.h"
#include "scriptsplit/storyboard_excel.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "scriptsplit/widgets/tool_dialog_support.h"
#include "ui/accessibility.h"
#include "ui/dialog_placement.h"
#include "ui/model_pickers.h"
#include "ui/project_dialogs.h"
#include "ui/ui_theme.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

using resource_patch::_norm_res_name;

const QString NOTICE = QStringLiteral("提示");
// The rule sets that knowledge_ready() must find before a run may start.
const QStringList RULE_KINDS{QStringLiteral("prompt_rules_character_scene_prop"), QStringLiteral("prompt_rules_image"),
                             QStringLiteral("prompt_rules_video")};

using result_tree::add_node;
using result_tree::issues_text;
using result_tree::NAME;
using result_tree::NOTE;
using result_tree::STATUS;

// A missing key gives an empty string, so callers can build labels and lookup keys without testing
// for it first.
QString text_of(const Json& item, const char* key)
{
    const Json* value = json_find(item, key);
    return value ? value_str(*value) : QString();
}

QString trimmed(const Json& item, const char* key)
{
    return trim_unicode(text_of(item, key));
}

// Gives the wording for the status column. A status not listed here is shown as it came, so a new
// one stays visible instead of turning into an empty cell.
QString status_text(const QString& status)
{
    if (status == QLatin1String("update"))
        return QStringLiteral("更新");
    if (status == QLatin1String("invalid"))
        return QStringLiteral("未通过");
    if (status == QLatin1String("missing"))
        return QStringLiteral("未找到");
    if (status == QLatin1String("unasked"))
        return QStringLiteral("未选择");
    return status;
}

// Trimming removes the gap an absent part leaves: with shot_id 3 and no shot_type the label is "机位
// 3" without a trailing space.
QString setup_label(const Json& setup)
{
    return trim_unicode(QStringLiteral("机位 %1 %2").arg(text_of(setup, "shot_id"), text_of(setup, "shot_type")));
}

// Indexes records by normalized name, so that a returned entry finds its stored one despite
// differences the normalizing removes. Entries that are not objects or have no name are left out,
// and of several with the same key the last one stays.
Json records_by_key(const Json& records, const char* name_key)
{
    Json out = Json::object();
    for (const Json& record : records) {
        const QString key = _norm_res_name(text_of(record, name_key));
        if (record.is_object() && !key.isEmpty())
            out[ss(key)] = record;
    }
    return out;
}

QString pretty(const Json& value)
{
    return qs(dump_file_form(value, 2));
}

}  // namespace

// Builds the widgets first, since the prefilled paths go straight into the rows, then fills the
// paths and loads the selection tree once.
ResourceReanalyzeToolDialog::ResourceReanalyzeToolDialog(const Json& prefill, QWidget* parent,
                                                         std::shared_ptr<UserPrompts> prompts)
    : ResourceReanalyzeDialog(parent), prompts_(prompts_or_widgets(std::move(prompts)))
{
    // Qt needs a registered type name to pass a Json through a queued signal, and the worker hands
    // its result over as Json.
    qRegisterMetaType<Json>("cq::Json");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("重新分析资料（重写已有条目的描述与提示词）"));
    build_ui();
    fit_to_screen(this, QSize(1100, 900), QSize(1200, 950));

    script_row->set_path(json_str(prefill, "script"));
    storyboard_edit->setText(normalize_path(json_str(prefill, "storyboard")));
    // Each of the three paths below would reload the tree through its textChanged handler. With
    // the flag set they do not, and the single load after them sees all three paths.
    ticking_ = true;
    scene_row->set_path(json_str(prefill, "scene"));
    character_row->set_path(json_str(prefill, "character"));
    prop_row->set_path(json_str(prefill, "prop"));
    ticking_ = false;
    load_selection_tree();
}

// Asks a worker that still exists to stop, and does not wait for it here.
ResourceReanalyzeToolDialog::~ResourceReanalyzeToolDialog()
{
    if (worker_)
        worker_->cancel();
}

// Creates the numbered groups first, then nests them in splitters: sources, model and files on the
// left, the selection beside them, and the run, results and log below. The signals are connected
// last, so setting up the widgets triggers none of these handlers.
void ResourceReanalyzeToolDialog::build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* inputs = make_tool_group(QStringLiteral("1. 分析对象（从中提取条目的描述信息）"));
    add_source_rows(inputs, new QFormLayout(inputs), prompts_.get());
    QGroupBox* model_group = make_model_group(nullptr);

    auto* files = make_tool_group(
        QStringLiteral("3. 资料文件（重新分析结果将【覆盖】这些文件中对应条目的描述与提示词，图片路径不动）"));
    auto* files_form = new QFormLayout(files);
    add_resource_rows(files, files_form, prompts_.get());

    auto* selection = make_tool_group(QStringLiteral("4. 选择要重新分析的条目（场景可整选，也可只选个别机位）"));
    auto* selection_layout = new QVBoxLayout(selection);
    selection_tree = new QTreeWidget(selection);
    // Called for both trees, as both use ticks for choosing: this one for what to analyze, the
    // other for what to write.
    make_ticks_accessible(selection_tree);  // a screen reader ticks entries as a click does
    selection_tree->setAccessibleName(QStringLiteral("要重新分析的条目"));
    selection_tree->setColumnCount(1);
    selection_tree->setHeaderLabels({QStringLiteral("名称")});
    selection_tree->setColumnWidth(NAME, 360);
    selection_tree->setMinimumHeight(160);
    keep_rows_in_view(selection_tree, 6);
    selection_layout->addWidget(selection_tree, 1);
    auto* selection_buttons = new QHBoxLayout();
    select_all_btn = new QPushButton(QStringLiteral("全选"), selection);
    select_none_btn = new QPushButton(QStringLiteral("全不选"), selection);
    refresh_btn = new QPushButton(QStringLiteral("刷新列表"), selection);
    style_button(select_all_btn, QStringLiteral("primary"));
    style_button(select_none_btn, QStringLiteral("primary"));
    style_button(refresh_btn, QStringLiteral("warning"));
    selection_buttons->addWidget(select_all_btn);
    selection_buttons->addWidget(select_none_btn);
    selection_buttons->addStretch(1);
    selection_buttons->addWidget(refresh_btn);
    selection_layout->addLayout(selection_buttons);

    auto* run = make_tool_group(QStringLiteral("5. 运行"));
    auto* run_layout = new QHBoxLayout(run);
    run_btn = new QPushButton(QStringLiteral("开始重新分析"), run);
    style_button(run_btn, QStringLiteral("success"));
    run_btn->setMinimumHeight(32);
    status_label = new QLabel(QStringLiteral("就绪"), run);
    status_label->setWordWrap(true);
    run_layout->addWidget(run_btn);
    run_layout->addWidget(status_label, 1);

    auto* results =
        make_tool_group(QStringLiteral("6. 重新分析结果（勾选后点击「确认更新」覆盖写回；点击条目查看新旧对比）"));
    auto* results_layout = new QVBoxLayout(results);
    auto* result_split = new QSplitter(Qt::Vertical, results);
    result_tree = new QTreeWidget(result_split);
    make_ticks_accessible(result_tree);  // a greyed row reads as disabled
    result_tree->setAccessibleName(QStringLiteral("重新分析结果"));
    result_tree->setColumnCount(3);
    result_tree->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("状态"), QStringLiteral("说明")});
    result_tree->setColumnWidth(NAME, 360);
    result_tree->setColumnWidth(STATUS, 80);
    result_tree->setColumnWidth(NOTE, 520);
    detail_view = new QPlainTextEdit(result_split);
    detail_view->setReadOnly(true);
    detail_view->setPlaceholderText(QStringLiteral("点击上方条目查看：现有内容 vs 重新分析后内容"));
    // The room goes to the inputs and the selection above first, before
    // and after a run: the results take what is left, and the
    // old-versus-new view may shrink to two lines.
    keep_lines_in_view(detail_view, 2);
    result_split->setSizes({300, 60});
    results_layout->addWidget(result_split, 1);
    auto* result_buttons = new QHBoxLayout();
    result_all_btn = new QPushButton(QStringLiteral("全选"), results);
    result_none_btn = new QPushButton(QStringLiteral("全不选"), results);
    confirm_btn = new QPushButton(QStringLiteral("确认更新到资料文件"), results);
    style_button(result_all_btn, QStringLiteral("primary"));
    style_button(result_none_btn, QStringLiteral("primary"));
    style_button(confirm_btn, QStringLiteral("success"));
    // Stays disabled until fill_result_tree() has found at least one entry that may be written.
    confirm_btn->setEnabled(false);
    result_buttons->addWidget(result_all_btn);
    result_buttons->addWidget(result_none_btn);
    result_buttons->addStretch(1);
    result_buttons->addWidget(confirm_btn);
    results_layout->addLayout(result_buttons);

    log_view = new ToolLogView();
    keep_lines_in_view(log_view, 1);
    log_view->setMaximumHeight(200);

    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(inputs);
    left->addWidget(model_group);
    left->addWidget(files);
    left->setSizes({120, 120, 220});
    auto* upper = new QSplitter(Qt::Horizontal);
    // The inputs scroll on their own, so that on a low screen the selection
    // beside them keeps its rows and buttons in view.
    upper->addWidget(scrolling_inputs(left));
    upper->addWidget(selection);
    upper->setSizes({700, 460});
    auto* lower = new QSplitter(Qt::Vertical);
    lower->addWidget(run);
    lower->addWidget(results);
    lower->addWidget(log_view);
    // The results take most of what the inputs leave, the log the least.
    lower->setSizes({50, 400, 40});
    auto* outer = new QSplitter(Qt::Vertical, this);
    // The inputs and the selection scroll on a low screen, so that the
    // path fields keep their whole glyphs.
    QScrollArea* upper_area = scrolling_inputs(upper);
    outer->addWidget(upper_area);
    outer->addWidget(lower);
    outer->setSizes({520, 360});
    // Without this a pane could be dragged down to nothing, and the user might not find it again.
    for (QSplitter* split : {left, upper, lower, outer, result_split})
        split->setChildrenCollapsible(false);
    layout->addWidget(outer, 1);
    // The pane of inputs and selection opens whole and stays so when the
    // results come in; on a screen too low for it the selection keeps its
    // rows and buttons whole and the inputs beside it end where no line of
    // text is cut.
    keep_inputs_whole(upper_area, [left, selection](int room) {
        // The taller of the two minimum heights is what the pane needs. With 500 for the inputs
        // and 350 for the selection, a room of 600 gives 500; a room of 420 is too small, so a
        // height between inputs and selection is worked out from 350 and 420.
        const int whole = std::max(left->minimumSizeHint().height(), selection->minimumSizeHint().height());
        return whole <= room ? whole : height_cutting_no_text(left, selection->minimumSizeHint().height(), room);
    });

    connect(storyboard_btn, &QPushButton::clicked, this, [this] { browse_storyboard(this, *prompts_); });
    // A changed resource path means other entries to choose from, so the tree follows each edit of
    // the text. The script and storyboard paths are left out because the tree is not built from
    // them.
    for (FileSelectorRow* row : {scene_row, character_row, prop_row}) {
        connect(row->path_edit, &QLineEdit::textChanged, this, [this] {
            if (!ticking_)
                load_selection_tree();
        });
    }
    connect(refresh_btn, &QPushButton::clicked, this, [this] { load_selection_tree(); });
    // Sets all ticks of one tree in one go. The flag keeps the itemChanged handler below from
    // running for each row that tick_all changes.
    const auto tick_tree = [this](QTreeWidget* tree, bool ticked) {
        ticking_ = true;
        tick_all(tree, ticked);
        ticking_ = false;
    };
    connect(select_all_btn, &QPushButton::clicked, this, [this, tick_tree] { tick_tree(selection_tree, true); });
    connect(select_none_btn, &QPushButton::clicked, this, [this, tick_tree] { tick_tree(selection_tree, false); });
    connect(result_all_btn, &QPushButton::clicked, this, [this, tick_tree] { tick_tree(result_tree, true); });
    connect(result_none_btn, &QPushButton::clicked, this, [this, tick_tree] { tick_tree(result_tree, false); });
    for (QTreeWidget* tree : {selection_tree, result_tree}) {
        // Passes a user's tick on through apply_tick(). The rows changed by that send itemChanged
        // again, and the flag stops the handler from calling itself through them. Changes in the
        // status and note columns are not ticks and are ignored.
        connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
            if (ticking_ || column != NAME)
                return;
            ticking_ = true;
            apply_tick(item);
            ticking_ = false;
        });
    }
    // Follows the keyboard as well as the mouse. The current item can be null, for example when
    // the tree is cleared, and show_detail() accepts that.
    connect(result_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { show_detail(current); });
    connect(run_btn, &QPushButton::clicked, this, [this] { start_analyze(); });
    connect(confirm_btn, &QPushButton::clicked, this, [this] { apply_selection(); });
}

// False before the first run, when there is no worker yet, and again once the thread has ended.
bool ResourceReanalyzeToolDialog::running() const
{
    return worker_ && worker_->isRunning();
}

void ResourceReanalyzeToolDialog::log(const QString& line)
{
    log_view->append_line(line);
}

// Reads the three files again and rebuilds the tree with every row unticked, so a reload discards
// the choices made so far. Each row keeps its kind and its name or shot_id as data, which
// gather_selection() reads instead of the shown text.
void ResourceReanalyzeToolDialog::load_selection_tree()
{
    // Clearing the tree and adding rows with check boxes can send itemChanged, which must not be
    // taken for a user's tick.
    ticking_ = true;
    selection_tree->clear();
    // Adds the heading row of one group, with the number of records read. It carries no data of
    // its own; gather_selection() goes straight to its children.
    const auto top = [this](const QString& label, int n) {
        auto* node = new QTreeWidgetItem(selection_tree, {QStringLiteral("%1（%2）").arg(label).arg(n)});
        make_tickable(node, Qt::Unchecked);
        node->setExpanded(true);
        return node;
    };
    const Json characters = resource_patch::read_resource_records(character_row->get_path(), "characters");
    const Json scenes = resource_patch::read_resource_records(scene_row->get_path(), "scenes");
    const Json props = resource_patch::read_resource_records(prop_row->get_path(), "props");

    QTreeWidgetItem* people = top(QStringLiteral("人物"), static_cast<int>(characters.size()));
    for (const Json& record : characters) {
        const QString name = text_of(record, "name");
        add_node(people, name, QString(), QString(), false, true, Json{{"kind", "character"}, {"name", ss(name)}});
    }
    QTreeWidgetItem* places = top(QStringLiteral("场景"), static_cast<int>(scenes.size()));
    for (const Json& record : scenes) {
        const QString name = text_of(record, "scene_name");
        QTreeWidgetItem* scene =
            add_node(places, name, QString(), QString(), false, true, Json{{"kind", "scene"}, {"name", ss(name)}});
        // Set-ups hang below their scene and store just their shot_id. The scene's name is taken
        // from the parent row when the selection is gathered.
        for (const Json& setup : json_array(record, "camera_setups")) {
            add_node(scene, setup_label(setup), QString(), QString(), false, true,
                     Json{{"kind", "setup"}, {"shot_id", ss(text_of(setup, "shot_id"))}});
        }
    }
    QTreeWidgetItem* things = top(QStringLiteral("物品"), static_cast<int>(props.size()));
    for (const Json& record : props) {
        const QString name = text_of(record, "prop_name");
        add_node(things, name, QString(), QString(), false, true, Json{{"kind", "prop"}, {"name", ss(name)}});
    }
    ticking_ = false;
}

// Turns the ticks into the selection for the worker. Characters and props become lists of names;
// each scene becomes an object with its name and shot_ids, where null stands for the whole scene
// and an array for single set-ups.
Json ResourceReanalyzeToolDialog::gather_selection() const
{
    Json selection{{"characters", Json::array()}, {"props", Json::array()}, {"scenes", Json::array()}};
    for (int t = 0; t < selection_tree->topLevelItemCount(); ++t) {
        const QTreeWidgetItem* top = selection_tree->topLevelItem(t);
        for (int i = 0; i < top->childCount(); ++i) {
            const QTreeWidgetItem* node = top->child(i);
            const Json info = node_data(node);
            const QString kind = json_str(info, "kind");
            if (kind == QLatin1String("character") || kind == QLatin1String("prop")) {
                // The name comes from the row's data exactly as it was read from the file, so the
                // visible label can change without affecting the request.
                if (node->checkState(NAME) == Qt::Checked)
                    selection[kind == QLatin1String("character") ? "characters" : "props"].push_back(info.at("name"));
                continue;
            }
            // A fully ticked scene is asked for as a whole and its children are not looked at. A
            // partly ticked one does not equal Checked, so it goes on to the loop over its
            // set-ups.
            if (node->checkState(NAME) == Qt::Checked) {
                selection["scenes"].push_back(Json{{"scene_name", info.at("name")}, {"shot_ids", nullptr}});
                continue;
            }
            // With set-ups 1, 2 and 3 and ticks on 1 and 3, shot_ids becomes ["1", "3"]. A scene
            // without any ticked set-up adds nothing, as an empty array would be a request for no
            // work.
            Json ids = Json::array();
            for (int s = 0; s < node->childCount(); ++s) {
                if (node->child(s)->checkState(NAME) == Qt::Checked)
                    ids.push_back(node_data(node->child(s)).at("shot_id"));
            }
            if (!ids.empty())
                selection["scenes"].push_back(Json{{"scene_name", info.at("name")}, {"shot_ids", std::move(ids)}});
        }
    }
    return selection;
}

// Goes through the checks from cheap to costly and returns at the first that fails. The old
// results are cleared only after all have passed, so a refused start leaves them on screen and
// usable.
void ResourceReanalyzeToolDialog::start_analyze()
{
    if (running())
        return;
    const auto sources = check_files(this, *prompts_);
    if (!sources)
        return;
    const Json selection = gather_selection();
    // A scene counts once however many of its set-ups are chosen: two characters and one scene
    // with three ticked set-ups make 3.
    const size_t chosen = selection["characters"].size() + selection["props"].size() + selection["scenes"].size();
    if (chosen == 0) {
        prompts_->warning(this, NOTICE, QStringLiteral("请在第 4 区勾选要重新分析的条目"));
        return;
    }
    // The rule sets are looked at only if a model target was found, as the second test is skipped
    // when the first one already stops the run.
    const auto target = llm_target(this, *prompts_);
    if (!target || !knowledge_ready(RULE_KINDS, this, status_label, log_view))
        return;

    Json options = worker_options(*sources, *target);
    options["selection"] = selection;
    // A null result_ makes apply_selection() return at once, so the results of the previous run
    // cannot be written while the new one is going on or after it has failed.
    result_ = Json();
    ticking_ = true;
    result_tree->clear();
    ticking_ = false;
    detail_view->clear();
    confirm_btn->setEnabled(false);
    // Enabled again in on_worker_done(). The test of running() at the top also covers a call that
    // does not come from the button.
    run_btn->setEnabled(false);
    status_label->setText(QStringLiteral("正在重新分析 %1 个条目（大模型调用中）…").arg(chosen));
    log(QStringLiteral("—— 开始重新分析 ——"));

    // The callbacks pass log lines and the final result back to this dialog. The one that returns
    // worker_ reads it when it is called, so it gives the worker held at that moment and not
    // necessarily this one.
    worker_ = new ResourceReanalyzeWorker(options);
    start_analysis_worker(
        this, worker_, [this](const QString& line) { log(line); }, [this] { return worker_.data(); },
        [this](bool ok, const Json& result) { on_worker_done(ok, result); });
}

// Takes the outcome of a run. The run button comes back on success and on failure alike, so a
// failed run can be repeated; after a failure result_ stays null and the result tree stays empty.
void ResourceReanalyzeToolDialog::on_worker_done(bool ok, const Json& result)
{
    run_btn->setEnabled(true);
    if (!ok) {
        report_analysis_failure(result, this, *prompts_, status_label, log_view);
        return;
    }
    result_ = result;
    fill_result_tree();
}

// Builds the result tree from the report: entries that passed are ticked and may be written, the
// others are greyed with their reason. Characters and props share one helper, while scenes need
// their own handling because they can be rewritten whole or by single set-ups.
void ResourceReanalyzeToolDialog::fill_result_tree()
{
    // Holds the files as they are at this moment, keyed by normalized name, as the old side of the
    // comparison. show_detail() reads this copy, so the old text can still be viewed after the
    // update has overwritten the files.
    snapshot_ = Json{
        {"characters",
         records_by_key(resource_patch::read_resource_records(character_row->get_path(), "characters"), "name")},
        {"props", records_by_key(resource_patch::read_resource_records(prop_row->get_path(), "props"), "prop_name")},
        {"scenes",
         records_by_key(resource_patch::read_resource_records(scene_row->get_path(), "scenes"), "scene_name")}};
    const Json& report = json_object(result_, "report");
    // The selection comes from the result, not from the tree above, since the user may have
    // changed the ticks or reloaded the list during the run.
    const Json& selection = json_object(result_, "selection");

    ticking_ = true;
    result_tree->clear();
    detail_view->clear();
    int updatable = 0;
    const auto top = [this, &report](const QString& label, const char* kind) {
        auto* node = new QTreeWidgetItem(result_tree,
                                         {QStringLiteral("%1（%2）").arg(label).arg(json_array(report, kind).size())});
        make_tickable(node, Qt::Unchecked);
        return node;
    };
    // Adds a greyed row for each chosen name that the report does not contain. If A, B and C were
    // chosen and A and C came back, one row is added. It has no data, so the detail view stays
    // empty for it and collect_updates() passes over it.
    const auto not_returned = [](QTreeWidgetItem* parent, const Json& chosen, const Json& entries,
                                 const char* name_key) {
        QSet<QString> returned;
        for (const Json& e : entries)
            returned.insert(_norm_res_name(trimmed(json_object(e, "item"), name_key)));
        for (const Json& name : chosen) {
            if (!returned.contains(_norm_res_name(value_str(name))))
                add_node(parent, QStringLiteral("(选中但未返回结果)"), QStringLiteral("未返回"),
                         QStringLiteral("大模型未输出该条目，可重试"), false, false);
        }
    };
    // Both item and write hold the same record here; they differ only for scenes. The kind stored
    // in the row is the plural key, which collect_updates() and show_detail() use directly to
    // index their objects.
    const auto named_kind = [&](QTreeWidgetItem* parent, const char* kind, const char* name_key) {
        for (const Json& e : json_array(report, kind)) {
            const Json& item = json_object(e, "item");
            const QString name = trimmed(item, name_key);
            const bool ok = json_str(e, "status") == QLatin1String("update");
            add_node(parent, name.isEmpty() ? QStringLiteral("(未命名)") : name, status_text(json_str(e, "status")),
                     issues_text(e), ok, ok, Json{{"kind", kind}, {"item", item}, {"write", item}});
            updatable += ok ? 1 : 0;
        }
        not_returned(parent, json_array(selection, kind), json_array(report, kind), name_key);
    };

    QTreeWidgetItem* people = top(QStringLiteral("人物"), "characters");
    named_kind(people, "characters", "name");

    QTreeWidgetItem* places = top(QStringLiteral("场景"), "scenes");
    // Points into result_, which must not be changed while this map is in use. The names are
    // normalized here and at the lookup, so the spelling in the answer need not match that of the
    // choice exactly.
    QHash<QString, const Json*> chosen_scenes;
    for (const Json& chosen : json_array(selection, "scenes"))
        chosen_scenes.insert(_norm_res_name(json_str(chosen, "scene_name")), &chosen);
    for (const Json& e : json_array(report, "scenes")) {
        const Json& item = json_object(e, "item");
        const QString name = trimmed(item, "scene_name");
        const QString key = _norm_res_name(name);
        const QString status = json_str(e, "status");
        // A scene the model returned without being asked has no entry here. It is then neither
        // whole nor does it have chosen set-ups, so nothing in it can be ticked.
        const Json* chosen = chosen_scenes.value(key, nullptr);
        const Json* ids = chosen ? json_find(*chosen, "shot_ids") : nullptr;
        // Mirrors gather_selection(): a shot_ids of null, or none at all, means the whole scene
        // was chosen, and an array means single set-ups were.
        const bool whole = chosen && (!ids || !ids->is_array());
        // Both the chosen and the returned ids are compared as trimmed text, so stray spaces
        // around an id do not make a chosen set-up look unchosen.
        QSet<QString> chosen_ids;
        if (ids && ids->is_array()) {
            for (const Json& id : *ids)
                chosen_ids.insert(trim_unicode(value_str(id)));
        }
        const QString shown_name = name.isEmpty() ? QStringLiteral("(未命名)") : name;
        if (whole && status == QLatin1String("update")) {
            // The set-ups the check flagged are never written with their scene.
            Json write = item;
            // With set-up 1 passed and set-up 2 flagged, write carries 1 alone, while item stays
            // as returned so that the detail view can show all of it.
            Json passed = Json::array();
            for (const Json& s : json_array(e, "setups")) {
                if (json_str(s, "status") == QLatin1String("update"))
                    passed.push_back(json_object(s, "item"));
            }
            write["camera_setups"] = std::move(passed);
            QTreeWidgetItem* scene = add_node(places, shown_name, status_text(status), issues_text(e), true, true,
                                              Json{{"kind", "scenes"}, {"item", item}, {"write", std::move(write)}});
            // The scene counts as one update together with its set-ups, which have no tick of
            // their own here.
            ++updatable;
            for (const Json& s : json_array(e, "setups")) {
                // These rows only tell what happens to each set-up: it goes along with its scene
                // or is left out. They are greyed because the choice is made on the scene row.
                const bool passes = json_str(s, "status") == QLatin1String("update");
                const Json& setup = json_object(s, "item");
                add_node(scene, setup_label(setup),
                         passes ? QStringLiteral("随场景更新") : status_text(json_str(s, "status")),
                         passes ? issues_text(s) : issues_text(s) + QStringLiteral("（不会写入）"), false, false,
                         Json{{"kind", "setup"}, {"scene", ss(name)}, {"item", setup}});
            }
            continue;
        }
        // Here the scene itself is not written, so its row has no write data. Locking it makes
        // collect_updates() skip the row's own tick and look at the set-ups below it.
        QTreeWidgetItem* scene = add_node(places, shown_name, status_text(status), issues_text(e), false, true,
                                          Json{{"kind", "scenes"}, {"item", item}});
        make_locked_parent(scene);
        for (const Json& s : json_array(e, "setups")) {
            const Json& setup = json_object(s, "item");
            const QString setup_status = json_str(s, "status");
            const bool picked = chosen_ids.contains(trimmed(setup, "shot_id"));
            const Json info{{"kind", "setup"}, {"scene", ss(name)}, {"item", setup}};
            // Only a set-up that both passed and was asked for can be ticked. If just 1 was chosen
            // and 1 and 2 passed while 3 was flagged, 1 is ticked, 2 is shown as not chosen and 3
            // keeps its own status and issues.
            if (setup_status == QLatin1String("update") && picked) {
                add_node(scene, setup_label(setup), status_text(setup_status), issues_text(s), true, true, info);
                ++updatable;
            } else if (setup_status == QLatin1String("update")) {
                add_node(scene, setup_label(setup), QStringLiteral("未选择"), QStringLiteral("未在本次选择中重写"),
                         false, false, info);
            } else {
                add_node(scene, setup_label(setup), status_text(setup_status), issues_text(s), false, false, info);
            }
        }
    }
    {
        // Does for scenes what not_returned does for the other kinds. It is separate because a
        // chosen scene is an object with a scene_name, whereas characters and props are plain
        // names.
        QSet<QString> returned;
        for (const Json& e : json_array(report, "scenes"))
            returned.insert(_norm_res_name(trimmed(json_object(e, "item"), "scene_name")));
        for (const Json& chosen : json_array(selection, "scenes")) {
            if (!returned.contains(_norm_res_name(json_str(chosen, "scene_name"))))
                add_node(places, QStringLiteral("(选中但未返回结果)"), QStringLiteral("未返回"),
                         QStringLiteral("大模型未输出该条目，可重试"), false, false);
        }
    }

    QTreeWidgetItem* things = top(QStringLiteral("物品"), "props");
    named_kind(things, "props", "prop_name");

    // Comes after all rows are in place, as the state of a group depends on the rows below it. The
    // flag stays set until this is done, so these changes are not handled as ticks.
    result_tree->expandAll();
    lock_groups_over_nothing(result_tree);
    derive_all(result_tree);
    ticking_ = false;

    // Counts rows that can be ticked, not rows that are ticked. With none the confirm button stays
    // off, although the flagged entries can still be viewed.
    if (updatable > 0) {
        status_label->setText(QStringLiteral("✓ 分析完成：%1 项可更新").arg(updatable));
        confirm_btn->setEnabled(true);
    } else {
        status_label->setText(QStringLiteral("✓ 分析完成：没有可更新的条目（均未通过检查）"));
        confirm_btn->setEnabled(false);
    }
}

// Shows the stored and the rewritten form of the current row one after the other. Headings and
// rows for entries that did not come back have no item, and for them the view is cleared.
void ResourceReanalyzeToolDialog::show_detail(QTreeWidgetItem* item)
{
    const Json info = item ? node_data(item) : Json();
    const Json* update = json_find(info, "item");
    if (!update) {
        detail_view->clear();
        return;
    }
    const QString kind = json_str(info, "kind");
    Json stored;
    // A set-up is found in two steps: its scene by the normalized name stored in the row, then the
    // set-up by its trimmed shot_id. If the stored scene has that id twice, the later one is
    // shown.
    if (kind == QLatin1String("setup")) {
        const Json& scene =
            json_object(json_object(snapshot_, "scenes"), ss(_norm_res_name(json_str(info, "scene"))).c_str());
        for (const Json& setup : json_array(scene, "camera_setups")) {
            if (trimmed(setup, "shot_id") == trimmed(*update, "shot_id"))
                stored = setup;
        }
    } else {
        // Each kind keeps its name under a different key. Set-ups were handled above, so what is
        // neither a character nor a prop here is a scene.
        const char* key = kind == QLatin1String("characters") ? "name"
                          : kind == QLatin1String("props")    ? "prop_name"
                                                              : "scene_name";
        const Json* found =
            json_find(json_object(snapshot_, ss(kind).c_str()), ss(_norm_res_name(trimmed(*update, key))).c_str());
        // Without a stored record of that name stored stays null, and the old side reads "(无)".
        if (found)
            stored = *found;
    }
    detail_view->setPlainText(QStringLiteral("【现有内容】\n%1\n\n【重新分析后】\n%2")
                                  .arg(stored.is_null() ? QStringLiteral("(无)") : pretty(stored), pretty(*update)));
}

// Turns the ticks of the result tree into the updates to write. An enabled row stands for a whole
// record; a locked scene row stands for whichever of its set-ups are ticked.
Json ResourceReanalyzeToolDialog::collect_updates() const
{
    Json updates{{"characters", Json::array()}, {"props", Json::array()}, {"scenes", Json::array()}};
    QSet<QString> whole_scenes;
    Json partial = Json::array();
    for (int t = 0; t < result_tree->topLevelItemCount(); ++t) {
        const QTreeWidgetItem* top = result_tree->topLevelItem(t);
        for (int i = 0; i < top->childCount(); ++i) {
            const QTreeWidgetItem* node = top->child(i);
            const Json info = node_data(node);
            const QString kind = json_str(info, "kind");
            // Rows for entries that did not come back carry no kind and have nothing to write.
            if (kind.isEmpty())
                continue;
            if (is_enabled_node(node)) {
                if (node->checkState(NAME) != Qt::Checked)
                    continue;
                // at() throws if the key is missing, so each row left enabled at this level must
                // be created with write data. fill_result_tree() keeps to this by locking the
                // scene rows that have none.
                updates[ss(kind)].push_back(info.at("write"));
                if (kind == QLatin1String("scenes"))
                    whole_scenes.insert(_norm_res_name(trimmed(info.at("item"), "scene_name")));
                continue;
            }
            if (kind != QLatin1String("scenes"))
                continue;
            // The set-up rows are tested for being enabled as well as ticked, so one that was
            // flagged or not chosen cannot get into the updates.
            Json setups = Json::array();
            for (int s = 0; s < node->childCount(); ++s) {
                const QTreeWidgetItem* child = node->child(s);
                if (is_enabled_node(child) && child->checkState(NAME) == Qt::Checked)
                    setups.push_back(node_data(child).at("item"));
            }
            // Carries nothing of the scene but its name and the ticked set-ups; the other
            // rewritten fields of the scene were not offered for writing.
            if (!setups.empty())
                partial.push_back(
                    Json{{"scene_name", info.at("item").value("scene_name", Json(""))}, {"camera_setups", setups}});
        }
    }
    // Has to wait until all rows are read, as the whole form of a scene may come after a partial
    // one. If the report holds a scene both ways and both are ticked, the whole one is kept and
    // the partial one dropped.
    for (Json& scene : partial) {
        if (!whole_scenes.contains(_norm_res_name(trimmed(scene, "scene_name"))))
            updates["scenes"].push_back(std::move(scene));
    }
    return updates;
}

// Writes the ticked results to the resource files after a confirmation, then tells the rest of the
// program. The ticks are collected before the question, so what is written is what was ticked when
// the button was pressed.
void ResourceReanalyzeToolDialog::apply_selection()
{
    if (result_.is_null())
        return;
    const Json updates = collect_updates();
    if (updates["characters"].empty() && updates["props"].empty() && updates["scenes"].empty()) {
        prompts_->information(this, NOTICE, QStringLiteral("没有勾选任何可更新项"));
        return;
    }
    if (!prompts_->confirm(this, QStringLiteral("确认更新"),
                           QStringLiteral("将用重新分析结果【覆盖】资料文件中对应条目的描述与提示词\n"
                                          "（图片路径等资产字段保持不变）。\n\n确定更新吗？")))
        return;
    // Read once and used for both the writing and the signal, so that listeners are told the same
    // paths that were passed to the update.
    const QString scene = scene_row->get_path();
    const QString character = character_row->get_path();
    const QString prop = prop_row->get_path();
    Json counts;
    try {
        auto [written, messages] = resource_reanalysis::update_resources(scene, character, prop, updates);
        counts = std::move(written);
        for (const QString& line : messages)
            log(line);
    } catch (const std::exception& e) {
        // Returns before the button is disabled and without the signal, so the results and ticks
        // stay and the user can try again once the cause is removed.
        prompts_->error(this, QStringLiteral("更新失败"), error_text(e));
        return;
    }
    // Keeps the same results from being written a second time; the button is enabled again by a
    // later run that yields something to update.
    confirm_btn->setEnabled(false);
    status_label->setText(QStringLiteral("✓ 已更新到资料文件"));
    // Sent before the final message, so listeners connected directly have already reacted when the
    // user sees it.
    emit resources_updated(Json{
        {"scene_path", ss(scene)}, {"character_path", ss(character)}, {"prop_path", ss(prop)}, {"counts", counts}});
    prompts_->information(this, QStringLiteral("完成"),
                          QStringLiteral("已覆盖更新：\n人物 %1、场景 %2、机位 %3、物品 %4")
                              .arg(json_int(counts, "characters"))
                              .arg(json_int(counts, "scenes"))
                              .arg(json_int(counts, "camera_setups"))
                              .arg(json_int(counts, "props")));
}

// While a run is going on, may_close_while_running() decides. A refusal ignores the event, so the
// dialog stays open and the run continues; otherwise closing deletes the dialog, and its
// destructor cancels the worker.
void ResourceReanalyzeToolDialog::closeEvent(QCloseEvent* event)
{
    if (!may_close_while_running(running(), this, *prompts_)) {
        event->ignore();
        return;
    }
    ResourceReanalyzeDialog::closeEvent(event);
}

}  // namespace cq
