#include "scriptsplit/widgets/resource_tool_widgets.h"

#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/knowledge_base.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "gateway/llm_task.h"
#include "scriptsplit/resource_tool_workers.h"
#include "scriptsplit/storyboard_excel.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/project_dialogs.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"

#include <QColor>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

const char* const GROUP_STYLE =
    "QGroupBox { font-weight: bold; margin-top: 18px; padding-top: 12px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0 6px; }";

const int LOCKED_ROLE = Qt::UserRole + 1;

bool is_locked(const QTreeWidgetItem* item)
{
    return item->data(0, LOCKED_ROLE).toBool();
}

// Sets `state` on every enabled node below `item`, locked ones passed through.
void set_below(QTreeWidgetItem* item, Qt::CheckState state)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (is_enabled_node(child))
            child->setCheckState(0, state);
        if (is_enabled_node(child) || is_locked(child))
            set_below(child, state);
    }
}

bool has_enabled_child(const QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i) {
        if (is_enabled_node(item->child(i)))
            return true;
    }
    return false;
}

bool has_enabled_below(const QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i) {
        if (is_enabled_node(item->child(i)) || has_enabled_below(item->child(i)))
            return true;
    }
    return false;
}

// Children before their parents, so a group over groups sees them locked.
void lock_below(QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        lock_below(child);
        if (is_enabled_node(child) && node_data(child).is_null() && !has_enabled_below(child))
            make_locked_parent(child);
    }
}

// Parents after their children.
void derive_below(QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        derive_below(item->child(i));
    if (item->childCount() > 0)
        item->setCheckState(0, derived_state(item));
}

}  // namespace

QGroupBox* make_tool_group(const QString& title, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QString::fromLatin1(GROUP_STYLE));
    return group;
}

ToolLogView::ToolLogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
}

void ToolLogView::append_line(const QString& line)
{
    appendPlainText(line);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QScrollArea* scrolling_inputs(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

void keep_rows_in_view(QTreeWidget* tree, int rows)
{
    tree->ensurePolished();
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.widget = tree;
    option.font = tree->font();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
    option.text = QStringLiteral("名称 gj");
    const int row = tree->itemDelegate()->sizeHint(option, QModelIndex()).height();
    const int header = tree->isHeaderHidden() ? 0 : tree->header()->sizeHint().height();
    tree->setMinimumHeight(std::max(tree->minimumHeight(), header + rows * row + 2 * tree->frameWidth()));
}

void keep_lines_in_view(QPlainTextEdit* edit, int lines)
{
    edit->ensurePolished();
    edit->setMinimumHeight(lines * edit->fontMetrics().lineSpacing() + 2 * edit->frameWidth() +
                           2 * qRound(edit->document()->documentMargin()));
}

void make_tickable(QTreeWidgetItem* item, Qt::CheckState state, bool enabled)
{
    Qt::ItemFlags flags = item->flags() | Qt::ItemIsUserCheckable;
    flags &= ~Qt::ItemIsAutoTristate;
    flags &= ~Qt::ItemIsUserTristate;
    if (enabled)
        flags |= Qt::ItemIsEnabled;
    else
        flags &= ~Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(0, enabled ? state : Qt::Unchecked);
}

void make_locked_parent(QTreeWidgetItem* item)
{
    item->setFlags((item->flags() | Qt::ItemIsEnabled) & ~Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, LOCKED_ROLE, true);
    for (int c = 0; c < item->columnCount(); ++c)
        item->setForeground(c, QColor(QStringLiteral("#9e9e9e")));
}

bool is_enabled_node(const QTreeWidgetItem* item)
{
    return item->flags().testFlag(Qt::ItemIsEnabled) && !is_locked(item);
}

Qt::CheckState derived_state(const QTreeWidgetItem* item)
{
    int enabled = 0;
    int ticked = 0;
    int partly = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        // A locked parent counts through the children it lets the user tick.
        if (!is_enabled_node(child) && !(is_locked(child) && has_enabled_child(child)))
            continue;
        ++enabled;
        if (child->checkState(0) == Qt::Checked)
            ++ticked;
        else if (child->checkState(0) == Qt::PartiallyChecked)
            ++partly;
    }
    if (enabled == 0)
        return item->checkState(0);
    if (ticked == enabled)
        return Qt::Checked;
    if (ticked == 0 && partly == 0)
        return Qt::Unchecked;
    return Qt::PartiallyChecked;
}

void apply_tick(QTreeWidgetItem* item)
{
    const Qt::CheckState state = item->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    item->setCheckState(0, state);
    set_below(item, state);
    derive_below(item);
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        parent->setCheckState(0, derived_state(parent));
}

void tick_all(QTreeWidget* tree, bool ticked)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        set_below(tree->topLevelItem(i), ticked ? Qt::Checked : Qt::Unchecked);
    derive_all(tree);
}

void derive_all(QTreeWidget* tree)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        derive_below(tree->topLevelItem(i));
}

void lock_groups_over_nothing(QTreeWidget* tree)
{
    lock_below(tree->invisibleRootItem());
}

Json node_data(const QTreeWidgetItem* item)
{
    const QVariant value = item->data(0, Qt::UserRole);
    return value.canConvert<Json>() ? value.value<Json>() : Json();
}

void set_node_data(QTreeWidgetItem* item, const Json& data)
{
    item->setData(0, Qt::UserRole, QVariant::fromValue(data));
}

// --- the shared inputs ------------------------------------------------------------------------

void ResourceToolInputs::add_source_rows(QWidget* group, QFormLayout* form, UserPrompts* prompts)
{
    script_row = new ScriptFileRow(group, prompts);
    form->addRow(QStringLiteral("剧本:"), script_row);
    auto* storyboard_line = new QHBoxLayout();
    storyboard_edit = new QLineEdit(group);
    storyboard_edit->setPlaceholderText(QStringLiteral("请选择分镜表（Excel 或 JSON）"));
    storyboard_btn = new QPushButton(QStringLiteral("选择"), group);
    style_button(storyboard_btn, QStringLiteral("primary"));
    storyboard_line->addWidget(storyboard_edit, 1);
    storyboard_line->addWidget(storyboard_btn);
    form->addRow(QStringLiteral("分镜表:"), storyboard_line);
}

QGroupBox* ResourceToolInputs::make_model_group(QWidget* parent)
{
    auto* group = make_tool_group(QStringLiteral("2. 大语言模型（在「账户 → 网关配置」中配置 API Key）"), parent);
    auto* group_layout = new QVBoxLayout(group);
    llm_selector = new LLMSelector(group);
    group_layout->addWidget(llm_selector);
    return group;
}

void ResourceToolInputs::add_resource_rows(QWidget* group, QFormLayout* form, UserPrompts* prompts)
{
    scene_row = new FileSelectorRow(QStringLiteral("scene"), QStringLiteral("场景资料JSON"), group, prompts);
    character_row = new FileSelectorRow(QStringLiteral("character"), QStringLiteral("人物资料JSON"), group, prompts);
    prop_row = new FileSelectorRow(QStringLiteral("prop"), QStringLiteral("物品资料JSON"), group, prompts);
    form->addRow(QStringLiteral("场景资料:"), scene_row);
    form->addRow(QStringLiteral("人物资料:"), character_row);
    form->addRow(QStringLiteral("物品资料:"), prop_row);
}

void ResourceToolInputs::browse_storyboard(QWidget* dialog, UserPrompts& prompts)
{
    const QString chosen =
        prompts.open_file_name(dialog, QStringLiteral("选择分镜表"), storyboard_edit->text(),
                               QStringLiteral("分镜表 (*.json *.xlsx);;JSON 文件 (*.json);;Excel 文件 (*.xlsx)"));
    if (!chosen.isEmpty())
        storyboard_edit->setText(normalize_path(chosen));
}

std::optional<ResourceToolInputs::SourcePaths> ResourceToolInputs::check_files(QWidget* dialog, UserPrompts& prompts,
                                                                               const QString& missing_hint) const
{
    const QString notice = QStringLiteral("提示");
    SourcePaths sources{script_row->get_path(), normalize_path(trim_unicode(storyboard_edit->text()))};
    if (!is_file_path_valid(sources.script)) {
        prompts.warning(dialog, notice, QStringLiteral("请选择有效的剧本文件"));
        return std::nullopt;
    }
    if (!is_file_path_valid(sources.storyboard)) {
        prompts.warning(dialog, notice, QStringLiteral("请选择有效的分镜表文件（JSON 或 Excel）"));
        return std::nullopt;
    }
    try {
        storyboard_excel::load_storyboard_rows(sources.storyboard);
    } catch (const std::exception& e) {
        prompts.warning(dialog, QStringLiteral("分镜表读取失败"), error_text(e));
        return std::nullopt;
    }
    const std::pair<FileSelectorRow*, QString> rows[] = {{scene_row, QStringLiteral("场景资料JSON")},
                                                         {character_row, QStringLiteral("人物资料JSON")},
                                                         {prop_row, QStringLiteral("物品资料JSON")}};
    for (const auto& [row, label] : rows) {
        const QString path = row->get_path();
        if (!is_file_path_valid(path)) {
            prompts.warning(dialog, notice, QStringLiteral("请选择%1").arg(label) + missing_hint);
            return std::nullopt;
        }
        const auto [valid, message] = validate_json_file(row->file_type(), path);
        if (!valid) {
            prompts.warning(dialog, QStringLiteral("资料文件格式错误"), message);
            return std::nullopt;
        }
    }
    return sources;
}

std::optional<LlmTask> ResourceToolInputs::llm_target(QWidget* dialog, UserPrompts& prompts) const
{
    // The gateway as saved now; the key comes from the credential store,
    // never from an older provider's setting.
    LlmTask target = current_llm_task(QStringLiteral("mintway"), llm_selector->model());
    if (target.api_key.isEmpty()) {
        // These tools do not wait for a key being read: they say so.
        prompts.warning(dialog, QStringLiteral("提示"),
                        no_key_refusal(QStringLiteral("未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")));
        return std::nullopt;
    }
    return target;
}

Json ResourceToolInputs::worker_options(const SourcePaths& sources, const LlmTask& target) const
{
    return Json{{"script_path", ss(sources.script)},
                {"storyboard_path", ss(sources.storyboard)},
                {"provider", ss(target.provider)},
                {"model", ss(target.model)},
                {"api_key", ss(target.api_key)},
                {"base_url", ss(target.base_url)},
                {"use_proxy", target.use_proxy},
                {"scene_path", ss(scene_row->get_path())},
                {"character_path", ss(character_row->get_path())},
                {"prop_path", ss(prop_row->get_path())}};
}

bool knowledge_ready(const QStringList& kinds, QWidget* dialog, QLabel* status, ToolLogView* log_view)
{
    const auto [ready, missing] = ensure_knowledge(kinds, dialog);
    if (ready)
        return true;
    status->setText(QStringLiteral("✗ 知识库未配置"));
    log_view->append_line(QStringLiteral("—— 知识库未配置 ——"));
    for (const QString& line : missing)
        log_view->append_line(line);
    return false;
}

void report_analysis_failure(const Json& result, QWidget* dialog, UserPrompts& prompts, QLabel* status,
                             ToolLogView* log_view, const QString& title)
{
    QString error = trim_unicode(json_str(result, "error"));
    if (error.isEmpty())
        error = QStringLiteral("未知错误");
    status->setText(QStringLiteral("✗ ") + title);
    log_view->append_line(QStringLiteral("—— 失败 ——"));
    log_view->append_line(error);
    prompts.error(dialog, title, error);
}

bool may_close_while_running(bool running, QWidget* dialog, UserPrompts& prompts, const QString& work)
{
    return !running ||
           prompts.ask_yes_no(dialog, QStringLiteral("确认关闭"),
                              work + QStringLiteral("正在进行中，关闭窗口不会停止后台任务。\n确定要关闭吗？"));
}

void start_analysis_worker(QObject* dialog, ResourceToolWorker* worker, const std::function<void(const QString&)>& log,
                           const std::function<const ResourceToolWorker*()>& current,
                           const std::function<void(bool ok, const Json& result)>& on_done, const QString& fault_head)
{
    QObject::connect(
        worker, &ResourceToolWorker::progress, dialog, [log](const QString& line) { log(line); }, Qt::QueuedConnection);
    QObject::connect(
        worker, &ResourceToolWorker::analysis_done, dialog,
        [worker, log, current, on_done, fault_head](bool ok, const Json& result) {
            if (worker != current())
                return;  // an earlier run's late answer
            try {
                on_done(ok, result);
            } catch (const std::exception& e) {
                log(fault_head + error_text(e));
            }
        },
        Qt::QueuedConnection);
    start_dialog_thread(worker, [worker] { worker->cancel(); });
}

namespace result_tree {

QTreeWidgetItem* add_node(QTreeWidgetItem* parent, const QString& name, const QString& status, const QString& note,
                          bool ticked, bool enabled, const Json& data)
{
    auto* node = new QTreeWidgetItem(parent, {name, status, note});
    make_tickable(node, ticked ? Qt::Checked : Qt::Unchecked, enabled);
    if (!data.is_null())
        set_node_data(node, data);
    node->setToolTip(NAME, name);
    node->setToolTip(NOTE, note);
    return node;
}

QString issues_text(const Json& entry)
{
    QStringList issues;
    for (const Json& issue : json_array(entry, "issues"))
        issues << value_str(issue);
    return issues.join(QStringLiteral("；"));
}

}  // namespace result_tree

}  // namespace cq
