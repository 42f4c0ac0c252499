/*
 * Runs the resource analysis of a screenplay and its storyboard, shows the proposed changes as a
 * tree of ticks, and writes the ticked ones into the scene, character and prop files.
 * start_analysis hands a worker the chosen options; its result is kept in result_ and turned into
 * nodes by fill_tree, each actionable node carrying the data of its change. apply_selected gathers
 * these back into a patch through collect_checked, applies it, writes a report and emits
 * resources_filled. ticking_ is set while code changes the tree, so that its own changes are not
 * taken for clicks. Double-clicking an update opens a before/after view.
 */
#include "scriptsplit/widgets/resource_fill_dialog.h"

#include "data/app_paths.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/knowledge_base.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "gateway/llm_task.h"
#include "scriptsplit/resource_organization.h"
#include "scriptsplit/resource_patch.h"
#include "scriptsplit/resource_tool_workers.h"
#include "scriptsplit/storyboard_excel.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "scriptsplit/widgets/tool_dialog_support.h"
#include "ui/accessibility.h"
#include "ui/dialog_manager.h"
#include "ui/dialog_placement.h"
#include "ui/model_pickers.h"
#include "ui/project_dialogs.h"
#include "ui/ui_theme.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

using resource_patch::FieldChange;

const QString NOTICE = QStringLiteral("提示");
const QString UNNAMED = QStringLiteral("(未命名)");
// A run does not start until knowledge_ready accepts these kinds, so a kind added here becomes a
// precondition of the analysis.
const QStringList RULE_KINDS{QStringLiteral("resource_extract_rules"),
                             QStringLiteral("prompt_rules_character_scene_prop"), QStringLiteral("prompt_rules_image"),
                             QStringLiteral("prompt_rules_video")};

using result_tree::add_node;
using result_tree::issues_text;
using result_tree::NAME;
using result_tree::NOTE;
using result_tree::STATUS;

// An absent key gives empty text. Callers replace an empty name or id with a placeholder
// themselves.
QString json_text(const Json& item, const char* key)
{
    const Json* value = json_find(item, key);
    return value ? value_str(*value) : QString();
}

// Returns string literals, so the pointer stays valid for any caller. Whatever is neither
// characters nor props falls through to the scene key, so a new kind needs its own branch.
const char* name_key(const QString& kind)
{
    if (kind == QLatin1String("characters"))
        return "name";
    if (kind == QLatin1String("props"))
        return "prop_name";
    return "scene_name";
}

QString entry_name(const Json& item, const QString& kind)
{
    // An entry may be a bare string instead of an object; the string is then the name itself. The
    // removal list depends on this branch, as it passes its items on unconverted.
    if (item.is_string())
        return trim_unicode(qs(item.get<std::string>()));
    const QString name = trim_unicode(json_text(item, name_key(kind)));
    return name.isEmpty() ? UNNAMED : name;
}

// With id 3 and type 中景 the label is 机位 3 中景. When both are missing, the trim takes the leftover
// blanks off and plain 机位 remains.
QString setup_label(const Json& setup)
{
    const QString text =
        trim_unicode(QStringLiteral("机位 %1 %2").arg(json_text(setup, "shot_id"), json_text(setup, "shot_type")));
    return text.isEmpty() ? QStringLiteral("机位") : text;
}

QString status_of(const Json& entry)
{
    return json_str(entry, "status");
}

// The payload stored on a tree node, and the contract between fill_tree and its two readers:
// collect_checked uses op, kind and entry, and show_update_diff needs old as well. The values are
// copied in, so a node does not depend on the report staying alive.
Json node_json(const char* op, const QString& kind, const Json& entry, const Json* old = nullptr)
{
    Json data{{"op", op}, {"kind", ss(kind)}, {"entry", entry}};
    if (old)
        data["old"] = *old;
    return data;
}

// A group under a top node, labelled with the number of its applicable nodes.
struct Group {
    // Belongs to the tree, not to this struct. It may be deleted when the group is closed, so it
    // must not be used after that.
    QTreeWidgetItem* node;
    QString label;
    int applicable = 0;
};

// Builds one change as a block with the old text above the new. The heading is escaped here and
// the two values inside the helper, because they come from resource files and model replies and
// would otherwise be read as markup.
QString section_html(const QString& heading, const QString& before, const QString& after)
{
    const auto cell = [](const QString& label, const QString& value, const char* color, const char* background) {
        // Escaping comes before the line breaks are replaced; the other way round the inserted br
        // tags would be escaped and shown as text. All four values go in through one arg call, so
        // a percent sign in a value is not taken for a placeholder.
        return QStringLiteral(
                   "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\" style=\"margin-bottom:6px;\">"
                   "<tr><td style=\"background-color:%3; color:%2; font-size:16px;\"><b>%1</b>%4</td></tr>"
                   "</table>")
            .arg(label, QLatin1String(color), QLatin1String(background),
                 value.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    };
    return QStringLiteral(
               "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"10\" style=\"margin-bottom:16px;\">"
               "<tr><td style=\"background-color:#f5f7fa;\">"
               "<p style=\"font-weight:bold; color:#1a1a1a; font-size:17px; margin-bottom:8px;\">%1</p>"
               "%2%3</td></tr></table>")
        .arg(heading.toHtmlEscaped(), cell(QStringLiteral("更新前："), before, "#0d47a1", "#e3f2fd"),
             cell(QStringLiteral("更新后："), after, "#1b5e20", "#e8f5e9"));
}

}  // namespace

// --- the dialog ------------------------------------------------------------------------------

ResourceFillToolDialog::ResourceFillToolDialog(const Json& prefill, QWidget* parent,
                                               std::shared_ptr<UserPrompts> prompts)
    : ResourceFillDialog(parent), prompts_(prompts_or_widgets(std::move(prompts)))
{
    // Queued signals between threads need their argument types registered under the name used in
    // the signal, so this has to happen before a worker can deliver a Json.
    qRegisterMetaType<Json>("cq::Json");
    // An accepted close destroys the dialog, so a pointer to it kept elsewhere is invalid after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("自动梳理资源文件（重新分析剧本+分镜，增删改资料）"));
    build_ui();
    fit_to_screen(this, QSize(960, 860), QSize(960, 860));
    // Must follow build_ui, as it writes into the path rows, the restored label and the model
    // picker created there.
    apply_opening_paths(prefill);
}

ResourceFillToolDialog::~ResourceFillToolDialog()
{
    // A run still going ends on its own; its result has nobody to go to.
    if (worker_)
        worker_->cancel();
}

// Creates the widgets from top to bottom and connects them at the end. The storyboard button is
// not created here directly, so the source rows have to be added before its connection is made.
void ResourceFillToolDialog::build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    // Groups 1 to 3 show whole where the screen has the room, the results
    // taking what is left; on a lower screen they scroll, the path fields
    // keeping their whole glyphs.
    auto* sources = new QWidget(this);
    auto* sources_layout = new QVBoxLayout(sources);
    sources_layout->setContentsMargins(0, 0, 0, 0);
    auto* inputs = make_tool_group(QStringLiteral("1. 分析对象"), sources);
    add_source_rows(inputs, new QFormLayout(inputs), prompts_.get());
    sources_layout->addWidget(inputs);
    sources_layout->addWidget(make_model_group(sources));

    auto* files = make_tool_group(QStringLiteral("3. 资料文件（分析结果将应用到这三个文件）"), sources);
    auto* files_form = new QFormLayout(files);
    add_resource_rows(files, files_form, prompts_.get());
    restored_label = new QLabel(files);
    restored_label->setWordWrap(true);
    restored_label->setStyleSheet(QStringLiteral("color: #e65100; font-size: 11px;"));
    // Stays hidden unless apply_opening_paths falls back to the paths of an earlier session.
    restored_label->setVisible(false);
    files_form->addRow(restored_label);
    sources_layout->addWidget(files);
    QScrollArea* inputs_area = scrolling_inputs(sources, this);
    layout->addWidget(inputs_area);

    auto* run_line = new QHBoxLayout();
    run_btn = new QPushButton(QStringLiteral("开始分析"), this);
    style_button(run_btn, QStringLiteral("success"));
    run_btn->setMinimumHeight(32);
    status_label = new QLabel(QStringLiteral("就绪"), this);
    status_label->setStyleSheet(QStringLiteral("color: #555; font-size: 11px;"));
    run_line->addWidget(run_btn);
    run_line->addWidget(status_label, 1);
    layout->addLayout(run_line);

    auto* results =
        make_tool_group(QStringLiteral("4. 梳理结果（勾选后点击「确认应用」；不可操作项已自动禁用）"), this);
    auto* results_layout = new QVBoxLayout(results);
    tree = new QTreeWidget(results);
    make_ticks_accessible(tree);  // a greyed row reads as disabled
    tree->setColumnCount(3);
    tree->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("状态"), QStringLiteral("说明")});
    tree->setColumnWidth(NAME, 360);
    tree->setColumnWidth(STATUS, 90);
    // On a low screen the inputs above come first; the results take what
    // is left, three rows at least.
    keep_rows_in_view(tree, 3);
    results_layout->addWidget(tree, 1);
    auto* tree_buttons = new QHBoxLayout();
    select_all_btn = new QPushButton(QStringLiteral("全选"), results);
    select_none_btn = new QPushButton(QStringLiteral("全不选"), results);
    apply_btn = new QPushButton(QStringLiteral("确认应用"), results);
    style_button(select_all_btn, QStringLiteral("primary"));
    style_button(select_none_btn, QStringLiteral("primary"));
    style_button(apply_btn, QStringLiteral("success"));
    // Nothing can be applied until fill_tree has found at least one applicable change.
    apply_btn->setEnabled(false);
    tree_buttons->addWidget(select_all_btn);
    tree_buttons->addWidget(select_none_btn);
    tree_buttons->addStretch(1);
    tree_buttons->addWidget(apply_btn);
    results_layout->addLayout(tree_buttons);
    layout->addWidget(results, 1);

    log_view = new ToolLogView(this);
    log_view->setMaximumHeight(110);
    log_view->setStyleSheet(QStringLiteral("font-size: 11px;"));
    keep_lines_in_view(log_view, 1);
    layout->addWidget(log_view);
    keep_inputs_whole(inputs_area);

    connect(storyboard_btn, &QPushButton::clicked, this, [this] { browse_storyboard(this, *prompts_); });
    connect(run_btn, &QPushButton::clicked, this, [this] { start_analysis(); });
    connect(apply_btn, &QPushButton::clicked, this, [this] { apply_selected(); });
    connect(select_all_btn, &QPushButton::clicked, this, [this] {
        // Ticking all items fires itemChanged for each of them. The flag makes on_item_changed
        // ignore these, which would otherwise pass each tick on through the tree again.
        ticking_ = true;
        tick_all(tree, true);
        ticking_ = false;
    });
    connect(select_none_btn, &QPushButton::clicked, this, [this] {
        ticking_ = true;
        tick_all(tree, false);
        ticking_ = false;
    });
    // Qt sends this signal for any change of an item, its text included, and not just for ticks.
    // The handler therefore filters by column and by ticking_.
    connect(tree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { on_item_changed(item, column); });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // Qt does not support exceptions leaving a slot, so a failure to read the node or build
        // the view ends as a log line.
        try {
            show_update_diff(item);
        } catch (const std::exception& e) {
            log(QStringLiteral("打开更新详情失败：%1").arg(error_text(e)));
        }
    });
}

// Fills the rows either wholly from the prefill or wholly from the saved settings, without mixing
// the two.
void ResourceFillToolDialog::apply_opening_paths(const Json& prefill)
{
    const Json settings = load_settings();
    struct Slot {
        const char* prefill_key;
        const char* settings_key;
        std::function<void(const QString&)> show;
    };
    const std::vector<Slot> path_slots{
        {"script", "resource_fill_script", [this](const QString& p) { script_row->set_path(p); }},
        {"storyboard", "resource_fill_storyboard",
         [this](const QString& p) { storyboard_edit->setText(normalize_path(p)); }},
        {"scene", "resource_fill_scene", [this](const QString& p) { scene_row->set_path(p); }},
        {"character", "resource_fill_character", [this](const QString& p) { character_row->set_path(p); }},
        {"prop", "resource_fill_prop", [this](const QString& p) { prop_row->set_path(p); }},
    };
    bool has_prefill = false;
    // Needs a pass of its own: whether any path was given must be known before the first row is
    // filled. A prefill with just a script therefore leaves the other four rows empty instead of
    // showing files remembered from elsewhere.
    for (const Slot& slot : path_slots)
        has_prefill = has_prefill || !trim_unicode(json_str(prefill, slot.prefill_key)).isEmpty();
    // The files the dialog was opened for always win: paths of an earlier
    // session may belong to another project.
    bool restored = false;
    for (const Slot& slot : path_slots) {
        if (has_prefill) {
            slot.show(json_str(prefill, slot.prefill_key));
            continue;
        }
        const QString remembered = trim_unicode(json_str(settings, slot.settings_key));
        // A remembered file may have been moved or deleted since, so each path is tested by
        // itself. One that fails leaves its row empty and does not stop the others.
        if (!remembered.isEmpty() && is_file_path_valid(remembered)) {
            slot.show(remembered);
            restored = true;
        }
    }
    if (restored) {
        restored_label->setText(
            QStringLiteral("当前未打开项目，已恢复上次使用的文件路径；分析结果将应用到上面显示的三个文件。"));
        restored_label->setVisible(true);
    }
    // The model is restored with or without a prefill, since it does not belong to a project. The
    // saved provider is not read here.
    const QString model = trim_unicode(json_str(settings, "resource_fill_model"));
    if (!model.isEmpty())
        select_model_item(*llm_selector->model_combo, model, QStringLiteral("mintway"), settings);
}

bool ResourceFillToolDialog::running() const
{
    // The pointer alone is not enough, as a worker may still be set after its thread has ended.
    return worker_ && worker_->isRunning();
}

void ResourceFillToolDialog::log(const QString& line)
{
    log_view->append_line(line);
}

// The checks come before anything is cleared, so a missing file, model or rule text leaves the
// earlier result and its ticks in place. Once they pass, the old result is dropped before the new
// run begins.
void ResourceFillToolDialog::start_analysis()
{
    if (running())
        return;
    const auto sources = check_files(this, *prompts_, QStringLiteral("（或用「新建」创建空文件）"));
    if (!sources)
        return;
    const auto target = llm_target(this, *prompts_);
    // Without a target the second test is not run, so the user gets at most one of the two
    // complaints.
    if (!target || !knowledge_ready(RULE_KINDS, this, status_label, log_view))
        return;

    const Json options = worker_options(*sources, *target);
    // Dropped together with the tree. If this run fails, result_ stays null and apply_selected
    // refuses, so changes from an earlier analysis cannot be applied by mistake.
    result_ = Json();
    ticking_ = true;
    tree->clear();
    ticking_ = false;
    apply_btn->setEnabled(false);
    run_btn->setEnabled(false);
    status_label->setText(QStringLiteral("正在分析，请稍候（大模型调用中）…"));
    log(QStringLiteral("—— 开始自动梳理资源 ——"));

    // Created without a parent, so destroying the dialog does not by itself delete a thread that
    // is still running; Qt aborts the program in that case. The member is set before the call
    // below because the lambda passed there reads it.
    worker_ = new ResourceFillWorker(options);
    start_analysis_worker(
        this, worker_, [this](const QString& line) { log(line); }, [this] { return worker_.data(); },
        [this](bool ok, const Json& result) { on_worker_done(ok, result); });
}

// The run button comes back for both outcomes, so a failed run can be repeated. On failure the
// tree stays empty and the apply button disabled, as start_analysis left them.
void ResourceFillToolDialog::on_worker_done(bool ok, const Json& result)
{
    run_btn->setEnabled(true);
    if (!ok) {
        report_analysis_failure(result, this, *prompts_, status_label, log_view);
        return;
    }
    result_ = result;
    fill_tree();
}

// Turns the report into three top nodes, each with a group per kind and one node per change below
// it. collect_checked walks these same levels, so a change in the depth has to be made in both.
void ResourceFillToolDialog::fill_tree()
{
    // Held until the tree is complete, because each text or tick set below would otherwise run the
    // tick handling on a half-built tree.
    ticking_ = true;
    tree->clear();
    const Json& report = json_object(result_, "report");
    int applicable = 0;
    const auto make_group = [](QTreeWidgetItem* top, const QString& label) {
        auto* node = new QTreeWidgetItem(top, {label});
        make_tickable(node, Qt::Unchecked);
        return Group{node, label};
    };
    // Writes the count into the label, adds it to the total and removes a group without nodes.
    // Deleting the item also takes it out of its parent, and the group must not be used
    // afterwards, so this is the last step for each one.
    const auto close_group = [&applicable](Group& group) {
        group.node->setText(NAME, QStringLiteral("%1（%2）").arg(group.label).arg(group.applicable));
        applicable += group.applicable;
        if (group.node->childCount() == 0)
            delete group.node;
    };
    // The three top nodes stay even when their groups are all removed, which shows that a kind of
    // change was considered and gave nothing.
    const auto top = [this](const QString& label) {
        auto* node = new QTreeWidgetItem(tree, {label});
        make_tickable(node, Qt::Unchecked);
        return node;
    };
    const std::pair<QString, QString> kinds[] = {{QStringLiteral("characters"), QStringLiteral("人物")},
                                                 {QStringLiteral("scenes"), QStringLiteral("场景")},
                                                 {QStringLiteral("props"), QStringLiteral("物品")}};

    QTreeWidgetItem* adds = top(QStringLiteral("新增"));
    for (const auto& [kind, label] : kinds) {
        Group group = make_group(adds, label);
        for (const Json& e : json_array(json_object(report, "add"), ss(kind).c_str())) {
            const Json& item = json_object(e, "item");
            const QString status = status_of(e);
            // People and props have no nested entries, so just the new ones become nodes. An entry
            // with another status is left out without a note.
            if (kind != QLatin1String("scenes")) {
                if (status == QLatin1String("new")) {
                    add_node(group.node, entry_name(item, kind), QStringLiteral("新增"), QString(), true, true,
                             node_json("add", kind, item));
                    ++group.applicable;
                }
                continue;
            }
            const Json& setups = json_array(e, "setups");
            int new_setups = 0;
            // Counted ahead of the scene node because the count decides whether a known scene is
            // shown at all.
            for (const Json& s : setups)
                new_setups += status_of(s) == QLatin1String("new") ? 1 : 0;
            QTreeWidgetItem* scene = nullptr;
            if (status == QLatin1String("new")) {
                // The note counts the set-ups listed, refused ones included: with two new and one
                // refused it says 3, and three child nodes follow.
                scene = add_node(group.node, entry_name(item, kind), QStringLiteral("新增"),
                                 QStringLiteral("含 %1 个机位").arg(setups.size()), true, true,
                                 node_json("add", kind, item));
            } else if (status == QLatin1String("existing") && new_setups > 0) {
                // The scene is in the file already but has new set-ups to add. The node keeps the
                // add operation, as the set-ups travel inside their scene's entry. Refused set-ups
                // are not listed in this case.
                scene =
                    add_node(group.node, entry_name(item, kind), QStringLiteral("已存在"),
                             QStringLiteral("场景已存在，仅可补充新机位"), true, true, node_json("add", kind, item));
            } else {
                continue;
            }
            // A scene counts once, however many set-ups hang below it. The total shown to the user
            // is thus a number of entries, not of tickable rows.
            ++group.applicable;
            for (const Json& s : setups) {
                const Json& setup = json_object(s, "item");
                if (status_of(s) == QLatin1String("new"))
                    add_node(scene, setup_label(setup), QStringLiteral("新增"), QString(), true, true,
                             node_json("add", QStringLiteral("setup"), setup));
                else if (status == QLatin1String("new"))
                    // A set-up its check refused is shown, never written.
                    add_node(scene, setup_label(setup), QStringLiteral("未通过"), issues_text(s), false, false);
            }
        }
        close_group(group);
    }

    QTreeWidgetItem* removals = top(QStringLiteral("删除"));
    for (const auto& [kind, label] : kinds) {
        Group group = make_group(removals, label);
        for (const Json& e : json_array(json_object(report, "remove"), ss(kind).c_str())) {
            if (status_of(e) != QLatin1String("removable"))
                continue;
            // Taken as it is rather than through json_object, because the item may be a bare name,
            // which entry_name accepts. The bracket operator on a const value needs the key to
            // exist, so each removable entry must have one.
            const Json& item = e["item"];
            // Unticked at first: the file may serve episodes this storyboard does not show.
            add_node(group.node, entry_name(item, kind), QStringLiteral("可删除"), json_str(e, "reason"), false, true,
                     node_json("remove", kind, item));
            ++group.applicable;
        }
        close_group(group);
    }
    {
        // Single set-ups to remove get a group of their own instead of hanging below a scene. The
        // stored entry is the whole item, and the label shows its scene name and id so that equal
        // ids in different scenes can be told apart.
        Group group = make_group(removals, QStringLiteral("机位"));
        for (const Json& e : json_array(json_object(report, "remove"), "camera_setups")) {
            if (status_of(e) != QLatin1String("removable"))
                continue;
            const Json& item = json_object(e, "item");
            QString scene = json_text(item, "scene_name");
            QString id = json_text(item, "shot_id");
            add_node(group.node,
                     QStringLiteral("%1 - 机位 %2")
                         .arg(scene.isEmpty() ? QStringLiteral("(未命名场景)") : scene,
                              id.isEmpty() ? QStringLiteral("(无编号)") : id),
                     QStringLiteral("可删除"), json_str(e, "reason"), false, true,
                     node_json("remove", QStringLiteral("camera_setups"), item));
            ++group.applicable;
        }
        close_group(group);
    }

    QTreeWidgetItem* updates = top(QStringLiteral("更新"));
    for (const auto& [kind, label] : kinds) {
        Group group = make_group(updates, label);
        for (const Json& e : json_array(json_object(report, "update"), ss(kind).c_str())) {
            if (status_of(e) != QLatin1String("updatable"))
                continue;
            const Json& item = json_object(e, "item");
            const Json& old = json_object(e, "old_item");
            // The old item goes along so that a double-click can show the difference. Passing its
            // address is enough, as node_json copies the value during the call.
            QTreeWidgetItem* node = add_node(group.node, entry_name(item, kind), QStringLiteral("可更新"), QString(),
                                             true, true, node_json("update", kind, item, &old));
            ++group.applicable;
            if (kind != QLatin1String("scenes"))
                continue;
            for (const Json& s : json_array(e, "setups")) {
                const Json& setup = json_object(s, "item");
                const QString setup_status = status_of(s);
                if (setup_status == QLatin1String("updatable")) {
                    // May be null when the report carries no stored set-up. The node can still be
                    // ticked then, but show_update_diff finds no old value and opens nothing.
                    const Json* stored = json_find(s, "old_item");
                    add_node(node, setup_label(setup), QStringLiteral("可更新"), QString(), true, true,
                             node_json("update", QStringLiteral("setup"), setup, stored));
                } else {
                    // Set-ups that cannot be updated are still listed, with the reason in the
                    // status column. Any status other than the two tested here reads as 无变化.
                    const QString shown = setup_status == QLatin1String("not_found") ? QStringLiteral("未找到")
                                          : setup_status == QLatin1String("invalid") ? QStringLiteral("未通过")
                                                                                     : QStringLiteral("无变化");
                    // Added without data and not applicable, so it cannot be ticked and
                    // collect_checked passes over it.
                    add_node(node, setup_label(setup), shown, issues_text(s), false, false);
                }
            }
        }
        close_group(group);
    }

    tree->expandAll();
    // Runs once all nodes are there and while ticking_ is still set, so any change it makes to the
    // items does not reach on_item_changed.
    derive_all(tree);
    ticking_ = false;

    // The total covers additions, removals and updates alike, although removals start unticked. A
    // count of 5 therefore does not mean that five changes are ticked.
    if (applicable > 0) {
        status_label->setText(QStringLiteral("✓ 分析完成：%1 项待确认").arg(applicable));
        apply_btn->setEnabled(true);
    } else {
        status_label->setText(QStringLiteral("✓ 分析完成：无需调整"));
        apply_btn->setEnabled(false);
    }
}

// Handles a tick made by the user. apply_tick may change further items, and each change would call
// this method again, so the flag is raised around it.
void ResourceFillToolDialog::on_item_changed(QTreeWidgetItem* item, int column)
{
    if (ticking_ || column != NAME)
        return;
    ticking_ = true;
    apply_tick(item);
    ticking_ = false;
}

// Rebuilds the patch from the ticks alone, reading the data stored on each node and not result_.
// It changes nothing and may throw when a node's data lacks a key, which apply_selected catches.
Json ResourceFillToolDialog::collect_checked() const
{
    // Each list is present from the start, even when it stays empty, so the test for an empty
    // selection and the code that applies the patch meet the same shape every time.
    Json patch{{"add", Json{{"characters", Json::array()}, {"scenes", Json::array()}, {"props", Json::array()}}},
               {"remove", Json{{"characters", Json::array()},
                               {"scenes", Json::array()},
                               {"props", Json::array()},
                               {"camera_setups", Json::array()}}},
               {"update", Json{{"characters", Json::array()}, {"scenes", Json::array()}, {"props", Json::array()}}}};
    for (int t = 0; t < tree->topLevelItemCount(); ++t) {
        const QTreeWidgetItem* top = tree->topLevelItem(t);
        for (int g = 0; g < top->childCount(); ++g) {
            const QTreeWidgetItem* group = top->child(g);
            for (int n = 0; n < group->childCount(); ++n) {
                const QTreeWidgetItem* node = group->child(n);
                const Json info = node_data(node);
                // A partly ticked node gets through here on purpose: for a scene it means that
                // some of its set-ups were chosen. A node without data or one that is disabled is
                // skipped.
                if (info.is_null() || !is_enabled_node(node) || node->checkState(NAME) == Qt::Unchecked)
                    continue;
                const std::string op = json_str(info, "op").toStdString();
                const std::string kind = json_str(info, "kind").toStdString();
                const bool whole = node->checkState(NAME) == Qt::Checked;
                // These entries are taken whole or not at all. A removal counts as such even for a
                // scene, since there are no set-ups to choose from below it.
                if (kind != "scenes" || op == "remove") {
                    if (whole)
                        patch[op][kind].push_back(info.at("entry"));
                    continue;
                }
                Json ticked_setups = Json::array();
                for (int s = 0; s < node->childCount(); ++s) {
                    const QTreeWidgetItem* child = node->child(s);
                    if (is_enabled_node(child) && child->checkState(NAME) == Qt::Checked)
                        ticked_setups.push_back(node_data(child).at("entry"));
                }
                // An added scene keeps its full entry even when just some set-ups are ticked, as
                // the file may need the scene's own fields to hold them.
                Json scene = info.at("entry");
                // With a partly ticked update the scene's own fields must stay as they are, so the
                // entry is cut down to its name. If set-up A is ticked and B is not, the patch
                // holds the scene name and a list with A alone.
                if (op == "update" && !whole)
                    scene = Json{{"scene_name", info.at("entry").value("scene_name", Json(""))}};
                // Replaces the list that came with the entry. Without this, unticked and refused
                // set-ups would be written along with the scene.
                scene["camera_setups"] = std::move(ticked_setups);
                patch[op]["scenes"].push_back(std::move(scene));
            }
        }
    }
    return patch;
}

// Works in two phases. Until the files are written, an error stops the method and leaves the
// button enabled for another try. After that the changes are on disk, so later errors are logged,
// the report's also noted in the closing message, and the method runs on to that message.
void ResourceFillToolDialog::apply_selected()
{
    if (result_.is_null()) {
        log(QStringLiteral("应用失败：没有可用的分析结果"));
        prompts_->warning(this, NOTICE, QStringLiteral("请先完成分析"));
        return;
    }
    // An exception may carry a blank text, so a fixed wording stands in and the user does not face
    // an empty message.
    const auto error_or_unknown = [](const std::exception& e) {
        const QString text = trim_unicode(error_text(e));
        return text.isEmpty() ? QStringLiteral("未知错误") : text;
    };
    Json ticked;
    try {
        ticked = collect_checked();
    } catch (const std::exception& e) {
        log(QStringLiteral("收集勾选项失败：%1").arg(error_or_unknown(e)));
        prompts_->error(this, QStringLiteral("应用失败"),
                        QStringLiteral("收集勾选项失败：%1").arg(error_or_unknown(e)));
        return;
    }
    // Looks at each list of the three sections. Stopping here keeps an empty selection from
    // touching the files or producing a report.
    bool any = false;
    for (const auto& section : ticked.items()) {
        for (const auto& list : section.value().items())
            any = any || !list.value().empty();
    }
    if (!any) {
        prompts_->information(this, NOTICE, QStringLiteral("没有勾选任何可操作项"));
        return;
    }

    // Read at the moment of applying, not when the analysis began. If a path was changed in
    // between, the newly shown file is the one written, and the same three values go to the report
    // and the signal.
    const QString scene = scene_row->get_path();
    const QString character = character_row->get_path();
    const QString prop = prop_row->get_path();
    log(QStringLiteral("正在应用梳理结果…"));
    log(QStringLiteral("写入文件：场景资料 %1；人物资料 %2；物品资料 %3").arg(scene, character, prop));
    Json counts;
    try {
        // Built from the storyboard rows the worker returned with its result, so the references
        // match the rows that were analysed even if the spreadsheet has changed since.
        const auto ref_map = resource_completion::build_ref_map(json_array(result_, "rows"));
        auto [applied_counts, messages] =
            resource_organization::apply_resource_organization(scene, character, prop, ticked, ref_map);
        counts = std::move(applied_counts);
        for (const QString& line : messages)
            log(line);
    } catch (const std::exception& e) {
        log(QStringLiteral("应用失败：%1").arg(error_or_unknown(e)));
        get_logger("script_tools")->error("[apply_selected] 应用梳理结果失败: {}", error_text(e));
        prompts_->error(this, QStringLiteral("应用失败"),
                        QStringLiteral("%1\n\n请查看日志了解详情。").arg(error_or_unknown(e)));
        return;
    }
    // Prevents the same patch from being applied twice. The button is enabled again by fill_tree,
    // after another analysis.
    apply_btn->setEnabled(false);
    status_label->setText(QStringLiteral("✓ 已应用梳理结果"));

    QString summary;
    QString report_line;
    // Cleared first, so that a report that fails below does not leave the path of an earlier one
    // in place.
    last_report_path_.clear();
    try {
        summary = resource_organization::organization_summary(counts, ticked);
        const resource_organization::ReportInput input{script_row->get_path(),
                                                       trim_unicode(storyboard_edit->text()),
                                                       scene,
                                                       character,
                                                       prop,
                                                       counts,
                                                       ticked,
                                                       json_object(result_, "report")};
        // A try of its own, so that a report that cannot be saved does not cost the summary made
        // just before. The closing message then shows the counts together with the saving error.
        try {
            last_report_path_ = resource_organization::write_organization_report(input, now());
            report_line = last_report_path_;
        } catch (const std::exception& e) {
            log(QStringLiteral("生成报告失败：%1").arg(error_or_unknown(e)));
            report_line = QStringLiteral("保存失败：%1").arg(error_or_unknown(e));
        }
    } catch (const std::exception& e) {
        // Reached when the summary or the report's input could not be built. The text says that
        // the changes were applied, because they were, and report_line stays empty, so the message
        // names no report.
        log(QStringLiteral("生成报告失败：%1").arg(error_or_unknown(e)));
        summary = QStringLiteral("资源梳理已应用（报告生成失败）");
    }

    // Directly connected slots run inside emit, so an exception from a listener would surface
    // here. Catching it keeps the closing message, which tells the user that the files were
    // changed.
    try {
        emit resources_filled(Json{
            {"scene_path", ss(scene)}, {"character_path", ss(character)}, {"prop_path", ss(prop)}, {"counts", counts}});
    } catch (const std::exception& e) {
        log(QStringLiteral("发送刷新信号失败：%1").arg(error_or_unknown(e)));
    }

    QString message = summary;
    if (!report_line.isEmpty())
        message += QStringLiteral("\n\n详细报告已保存到：\n") + report_line;
    prompts_->information(this, QStringLiteral("完成"), message);
}

// Leaves without a view for anything but an update with a stored old value; group nodes, additions
// and removals end here.
void ResourceFillToolDialog::show_update_diff(QTreeWidgetItem* item)
{
    const Json info = node_data(item);
    if (json_str(info, "op") != QLatin1String("update") || !json_find(info, "old"))
        return;
    const QString name = item->text(NAME);
    const QString kind = json_str(info, "kind");
    // Both references point into info, the local copy of the node's data, so they are valid just
    // until this method returns.
    const Json& old_item = info.at("old");
    const Json& new_item = info.at("entry");
    // One view at a time: a further double-click shows its item in the open one.
    if (auto* open = default_manager().current_dialog<UpdateDiffDialog>())
        open->set_content(name, kind, old_item, new_item);
    show_singleton<UpdateDiffDialog>(static_cast<QWidget*>(this), name, kind, old_item, new_item);
}

// Saves the keys that apply_opening_paths reads when the dialog is opened without a prefill. A
// failure is logged and not passed on, so settings that cannot be written do not keep the dialog
// from closing.
void ResourceFillToolDialog::remember_choices()
{
    try {
        save_settings(Json{{"resource_fill_script", ss(script_row->get_path())},
                           {"resource_fill_storyboard", ss(trim_unicode(storyboard_edit->text()))},
                           {"resource_fill_scene", ss(scene_row->get_path())},
                           {"resource_fill_character", ss(character_row->get_path())},
                           {"resource_fill_prop", ss(prop_row->get_path())},
                           {"resource_fill_model_provider", ss(llm_selector->provider())},
                           {"resource_fill_model", ss(llm_selector->model())}});
    } catch (const std::exception& e) {
        get_logger("script_tools")->warn("[ResourceFillDialog] 保存上次使用的路径失败: {}", error_text(e));
    }
}

// When the close is refused during a run, nothing is saved and the dialog stays. If it goes ahead,
// the paths are saved while the widgets still exist, and the destructor then cancels a worker that
// is still set.
void ResourceFillToolDialog::closeEvent(QCloseEvent* event)
{
    if (!may_close_while_running(running(), this, *prompts_)) {
        event->ignore();
        return;
    }
    remember_choices();
    ResourceFillDialog::closeEvent(event);
}

// --- the before/after view --------------------------------------------------------------------

UpdateDiffDialog::UpdateDiffDialog(QWidget* parent, const QString& name, const QString& kind, const Json& old_item,
                                   const Json& new_item)
    : QDialog(parent)
{
    fit_to_screen(this, QSize(820, 600), QSize(820, 600));
    auto* layout = new QVBoxLayout(this);
    view = new QTextBrowser(this);
    view->setReadOnly(true);
    // Keeps a link in the shown text from replacing the comparison with another page.
    view->setOpenLinks(false);
    layout->addWidget(view, 1);
    auto* buttons = new QHBoxLayout();
    auto* close_btn = new QPushButton(QStringLiteral("关闭"), this);
    style_button(close_btn, QStringLiteral("primary"));
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    // Comes last because it writes into the view. Opening and later refreshing go through the same
    // method, so both show the same thing.
    set_content(name, kind, old_item, new_item);
}

// Replaces both title and content, so an open view can be reused for another node without keeping
// anything of the previous one.
void UpdateDiffDialog::set_content(const QString& name, const QString& kind, const Json& old_item, const Json& new_item)
{
    setWindowTitle(QStringLiteral("更新详情 - %1").arg(name));
    view->setHtml(diff_html(kind, old_item, new_item));
}

QString UpdateDiffDialog::diff_html(const QString& kind, const Json& old_item, const Json& new_item)
{
    QString body;
    // The comparison itself is made by rewrite_changes, so fields it does not return are not
    // shown, even if they differ between the two items.
    for (const FieldChange& change : resource_patch::rewrite_changes(kind, old_item, new_item)) {
        // An empty set-up id marks a field of the entry itself. With an id the heading names both:
        // id 3 and field F give 【机位 3 - F】, so equal field names of several set-ups stay apart.
        const QString heading = change.setup_id.isEmpty()
                                    ? QStringLiteral("【%1】").arg(change.field)
                                    : QStringLiteral("【机位 %1 - %2】").arg(change.setup_id, change.field);
        // Old text made of blanks would look like a missing box, so a placeholder marks it as
        // empty. The trim serves the test alone; other text is shown with its blanks.
        const QString before = trim_unicode(change.before).isEmpty() ? QStringLiteral("(空)") : change.before;
        body += section_html(heading, before, change.after);
    }
    // An update can be listed without any change to show, and this line then explains the
    // otherwise empty window.
    if (body.isEmpty())
        body = QStringLiteral("<p style=\"font-size:16px; color:#666;\">没有检测到字段变化。</p>");
    return QStringLiteral(
               "<div style=\"font-family:'Microsoft YaHei', SimHei, sans-serif; font-size:16px; "
               "line-height:1.6; color:#222;\">%1</div>")
        .arg(body);
}

}  // namespace cq
