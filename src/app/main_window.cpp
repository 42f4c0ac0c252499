#include "app/main_window.h"

#include "app/menu_table.h"
#include "app/missing_report_dialog.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "assistants/widgets/image_history_dialog.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/json_values.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/llm_api.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/image_modification.h"
#include "ui/asks_before_closing.h"
#include "ui/dialog_manager.h"
#include "ui/dialog_placement.h"
#include "ui/image_preview.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

const char* const SETTINGS_ORGANIZATION = "Quillframe";
const char* const SETTINGS_APPLICATION = "MainWindow";

const QStringList MODEL_CATEGORIES = {QStringLiteral("image"), QStringLiteral("llm"), QStringLiteral("video"),
                                      QStringLiteral("speech")};

// A neighbour the caller left out is the placeholder.
void complete_services(MainWindowServices& services)
{
    if (!services.load_settings)
        services.load_settings = [] { return Json::object(); };
    if (!services.convert_storyboard_spreadsheet)
        services.convert_storyboard_spreadsheet = make_spreadsheet_converter();
    if (!services.views)
        services.views = make_program_views();
    if (!services.generation)
        services.generation = make_placeholder_generation();
    if (!services.batch)
        services.batch = make_placeholder_batch();
    if (!services.account)
        services.account = make_placeholder_account();
    if (!services.models)
        services.models = make_placeholder_models();
    if (!services.prompts)
        services.prompts = widget_prompts();
    if (!services.script_tools)
        services.script_tools = make_placeholder_script_tools();
}

// The record a history of modified pictures was opened from (context as
// ViewHost::select_history_image takes it), as the history asks about it:
// found again by its key wherever it went, its members (a set-up's for a
// camera picture) that name a picture. A deleted picture is let go of as an
// edit of the record, through the workspace (undone, written and announced
// as any edit), so no record keeps a path to a file that is gone.
ImageHistoryDialog::RecordUse history_record_use(ViewHost& host, const Json& context)
{
    namespace im = image_modification;
    im::RouteValues values;
    values.shot_index = json_int(context, "shot_index", -1);
    values.scene_index = json_int(context, "scene_index", -1);
    values.camera_index = json_int(context, "camera_index", -1);
    values.resource_index = json_int(context, "resource_index", -1);
    QString json_path = json_str(context, "json_path");
    if (json_path.isEmpty())
        json_path = host.workspace().path(KIND_STORYBOARD);
    const im::OpenedRecord opened = im::OpenedRecord::capture(host, json_str(context, "target"), values, json_path);
    if (!opened.known())
        return {};
    ViewHost* h = &host;
    // The record as it stands now and its row; nothing once it is gone.
    const auto find = [h, opened, values]() -> std::pair<Json*, int> {
        const std::optional<im::RouteValues> now = opened.now(*h, values);
        if (!now)
            return {nullptr, -1};
        const long long at = opened.kind == KIND_STORYBOARD ? now->shot_index
                             : opened.kind == KIND_SCENE    ? now->scene_index
                                                            : now->resource_index;
        const int row = static_cast<int>(at);
        Json* record = h->workspace().record(opened.kind, row);
        if (!record || !record->is_object())
            return {nullptr, -1};
        if (opened.setup) {
            const auto setups = record->find("camera_setups");
            if (setups == record->end() || !setups->is_array() || now->camera_index < 0 ||
                now->camera_index >= static_cast<long long>(setups->size()))
                return {nullptr, -1};
            record = &(*setups)[static_cast<size_t>(now->camera_index)];
            if (!record->is_object())
                return {nullptr, -1};
        }
        return {record, row};
    };
    const auto names = [](const Json& value, const QString& path) {
        return value.is_string() && same_file_key(qs(value.get<std::string>())) == same_file_key(path);
    };
    ImageHistoryDialog::RecordUse use;
    use.uses = [find, names](const QString& path) {
        const Json* record = find().first;
        return record &&
               std::any_of(record->begin(), record->end(), [&](const Json& value) { return names(value, path); });
    };
    use.deleted = [h, opened, find, names](const QString& path) {
        const auto [record, row] = find();
        if (!record)
            return;
        bool changed = false;
        for (Json& value : *record) {
            if (names(value, path)) {
                value = "";
                changed = true;
            }
        }
        if (changed)
            h->workspace().commit(opened.kind, row, row);
    };
    return use;
}

QVariantList to_variant_list(const QList<int>& sizes)
{
    QVariantList list;
    for (int size : sizes)
        list.append(size);
    return list;
}

// The stored sizes as whole numbers; nothing when the list is empty or holds
// a value that is not one.
std::optional<QList<int>> stored_sizes(const QVariant& value)
{
    const QVariantList list = value.toList();
    if (list.isEmpty())
        return std::nullopt;
    QList<int> sizes;
    for (const QVariant& v : list) {
        bool ok = false;
        const int size = v.toInt(&ok);
        if (!ok)
            return std::nullopt;
        sizes.append(size);
    }
    return sizes;
}

// The splitters whose sizes survive a restart, with their keys; nullptr for
// a page not built yet (its stored sizes stay as they are).
std::vector<std::pair<QString, QSplitter*>> saved_splitters(const MainWindow& w)
{
    return {{QStringLiteral("splitter_sizes"), w.storyboard_page().splitter()},
            {QStringLiteral("detail_script_splitter_sizes"), w.storyboard_page().detail_script_splitter()},
            {MainWindow::SCENE_SPLITTER_KEY, w.scene_page().built_splitter()}};
}

}  // namespace

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services))
{
    complete_services(services_);

    apply_window_icon(this);
    setWindowTitle(QStringLiteral("Cinequill"));
    set_geometry_within_screen(this, QRect(100, 100, 1400, 900));

    settings_ =
        new QSettings(QString::fromLatin1(SETTINGS_ORGANIZATION), QString::fromLatin1(SETTINGS_APPLICATION), this);
    dialog_manager_ = new SingletonDialogManager(this);
    workspace_.set_commit_dialogs(this);
    follow_workspace();

    init_ui();

    // One neighbour failing at start-up must not keep the window from opening.
    guarded_call(QStringLiteral("启动: 知识库迁移"), [this] { migrate_legacy_rules_once(); });
    guarded_call(QStringLiteral("启动: 恢复上次的工作"), [this] { load_last_file(); });
    guarded_call(QStringLiteral("启动: 生成任务后台"), [this] { start_task_worker(); });
    guarded_call(QStringLiteral("启动: 模型缓存"), [this] { services_.models->init_from_settings(); });
    // The key comes from the credential store, which may take its time: the
    // window opens meanwhile and checks the key once it is in.
    const auto check_key = [this] {
        guarded_call(QStringLiteral("启动: 网关密钥"), [this] {
            // A read the program's end waited for: no key prompt for a window
            // that is gone, no fetch for a program that is leaving.
            if (closing_) {
                get_logger("main_window")->info("[exit] 程序正在退出，读取密钥后不再检查密钥、不再获取模型列表");
                return;
            }
            if (!ensure_mintway_api_key())
                return;
            services_.models->refresh_models(MODEL_CATEGORIES);
            services_.models->refresh_prices_async();
        });
    };
    if (services_.when_settings_read)
        guarded_call(QStringLiteral("启动: 读取设置"), [&] { services_.when_settings_read(this, check_key); });
    else
        check_key();

    showMaximized();
}

MainWindow::~MainWindow()
{
    // A window destroyed without being closed still must not leave its worker running.
    guarded_call(QStringLiteral("窗口销毁: 停止生成任务后台"), [this] {
        if (generation_worker_)
            generation_worker_->stop();
    });
    workspace_.set_commit_dialogs(nullptr);
    // Nor an edit unwritten (a failure is only logged now).
    guarded_call(QStringLiteral("窗口销毁: 完成文件写入"), [this] { workspace_.finish_writes(); });
}

void MainWindow::start_task_worker()
{
    generation_worker_ = services_.generation->create_task_worker(*this);
    if (!generation_worker_)
        return;
    TaskWorkerControl::Handlers handlers;
    handlers.progress = [this](const QString& id, const QString& status, const QString& message) {
        guarded_call(QStringLiteral("生成任务进度"), [&] { on_generation_progress(id, status, message); });
    };
    handlers.completed = [this](const QString& id, const QString& path) {
        guarded_call(QStringLiteral("生成任务完成"), [&] { on_generation_completed(id, path); });
    };
    handlers.error = [this](const QString& id, const QString& message) {
        guarded_call(QStringLiteral("生成任务失败"), [&] { on_generation_error(id, message); });
    };
    generation_worker_->connect_signals(this, std::move(handlers));
    generation_worker_->start();
}

// The window's own widgets follow the workspace: the status line says what a
// commit did, the Edit menu what the histories offer, the title and the time
// label what file is shown.
void MainWindow::follow_workspace()
{
    // A shot operation's file is written in the background: its "已保存"
    // comes after the operation has said what it did ("已剪切分镜"), and the
    // operation's own word stays.
    connect(&workspace_, &Workspace::committed, this, [this] {
        commit_unsaid_ = true;
        said_after_commit_ = false;
    });
    connect(&workspace_, &Workspace::saved, this, [this] {
        const bool keep = said_after_commit_;
        commit_unsaid_ = said_after_commit_ = false;
        if (!keep)
            statusBar()->showMessage(QStringLiteral("已保存"));
    });
    connect(&workspace_, &Workspace::save_cancelled, this, [this] {
        commit_unsaid_ = said_after_commit_ = false;
        statusBar()->showMessage(QStringLiteral("已取消保存"));
    });
    connect(&workspace_, &Workspace::history_changed, this,
            guarded(QStringLiteral("撤销状态"), [this] { update_undo_redo_state(); }));
    connect(&workspace_, &Workspace::file_state_changed, this,
            guarded(QStringLiteral("文件时间"), [this] { update_file_mtime_label(); }));
    connect(&workspace_, &Workspace::document_path_changed, this,
            guarded(QStringLiteral("窗口标题"), [this] { update_window_title(); }));
    // The call journal names the project of what is open.
    connect(&workspace_, &Workspace::project_changed, this,
            guarded(QStringLiteral("日志项目"), [this] { update_api_log_context(); }));
    connect(&workspace_, &Workspace::document_replaced, this,
            guarded(QStringLiteral("日志项目"), [this] { update_api_log_context(); }));
}

void MainWindow::init_ui()
{
    auto* central = new QWidget(this);
    new QVBoxLayout(central);
    setCentralWidget(central);
    create_menu_bar();
    create_view_tabs();
    create_main_content();
    create_status_bar();
}

void MainWindow::create_status_bar()
{
    file_mtime_label_ = new QLabel(this);
    file_mtime_label_->setStyleSheet(QStringLiteral("color: #666; padding-right: 10px;"));
    // As tall from the start as once it names a file: a status bar that grew
    // when the first file is opened would shrink the pages, and the shot list
    // would measure all its cards again.
    file_mtime_label_->setText(QStringLiteral("修改时间"));
    file_mtime_label_->setMinimumHeight(file_mtime_label_->sizeHint().height());
    file_mtime_label_->clear();
    statusBar()->addPermanentWidget(file_mtime_label_);
    statusBar()->showMessage(QStringLiteral("就绪"));

    // What an operation says ("项目已关闭", "已删除镜头 S2-B") is read before
    // the next progress line of a running job takes its place: it keeps the
    // bar for its own time, or for as long as a progress line lasts.
    message_hold_ = new QTimer(this);
    message_hold_->setSingleShot(true);
    message_hold_->setInterval(QUEUED_STATUS_MS);
    connect(message_hold_, &QTimer::timeout, this, [this] { show_held_progress_line(); });
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (posting_progress_)
            return;
        if (text.isEmpty()) {
            message_hold_->stop();
            show_held_progress_line();
            return;
        }
        held_progress_line_.clear();
        message_hold_->start();
    });
}

void MainWindow::show_progress_line(const QString& line)
{
    if (message_hold_ && message_hold_->isActive()) {
        held_progress_line_ = line;
        return;
    }
    posting_progress_ = true;
    statusBar()->showMessage(line, QUEUED_STATUS_MS);
    posting_progress_ = false;
}

void MainWindow::show_held_progress_line()
{
    if (held_progress_line_.isEmpty())
        return;
    show_progress_line(std::exchange(held_progress_line_, QString()));
}

void MainWindow::show_status(const QString& text, int timeout_ms)
{
    statusBar()->showMessage(text, timeout_ms);
    if (commit_unsaid_)
        said_after_commit_ = true;
}

void MainWindow::show_not_available(const QString& feature)
{
    statusBar()->showMessage(QStringLiteral("%1：该功能尚未提供").arg(feature), QUEUED_STATUS_MS);
}

QAction* MainWindow::view_action(const QString& view_name) const
{
    return view_actions_.value(view_name);
}

bool MainWindow::ensure_mintway_api_key()
{
    const Json settings_map = services_.load_settings();
    if (!trim_unicode(json_str(settings_map, "mintway_api_key")).isEmpty())
        return true;
    const auto [accepted, key] = services_.account->prompt_for_api_key(this);
    return accepted && !trim_unicode(key).isEmpty();
}

QString MainWindow::current_view_name() const
{
    return view_name_for_page(stacked_widget_ ? stacked_widget_->currentIndex() : 0);
}

int MainWindow::current_shot_index() const
{
    return storyboard_page_ ? storyboard_page_->current_index() : -1;
}

int MainWindow::current_resource_row(const QString& kind) const
{
    if (kind != KIND_CHARACTER && kind != KIND_PROP)
        return -1;
    return resource_page(kind).current_row();
}

// --- close and show ------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A close asked for again while the close's own questions are up is
    // that same close: their answer decides it.
    if (asking_to_close_) {
        event->ignore();
        return;
    }
    // A close that comes while an operation waits in a loop of its own (a
    // question it asked, just answered) is carried out once the operation
    // has returned: never dropped, never in its middle.
    if (QThread::currentThread()->loopLevel() > 1) {
        event->ignore();
        close_when_settled();
        return;
    }
    bool may_close = true;
    {
        const QScopedValueRollback<bool> asking(asking_to_close_, true);
        guarded_call(QStringLiteral("关闭: 询问未保存的修改"), [&] { may_close = ask_before_closing(); });
    }
    if (!may_close) {
        event->ignore();
        return;
    }
    closing_ = true;
    guarded_call(QStringLiteral("关闭: 保存分隔条"), [this] {
        for (const auto& [key, splitter] : saved_splitters(*this)) {
            if (splitter)
                settings_->setValue(key, to_variant_list(splitter->sizes()));
        }
        settings_->sync();
    });
    // LLM answers still on their way would keep the window waiting for
    // minutes; they are ended now and dropped. A paid submission is not an
    // LLM call: the program still waits for its answer on the way out.
    guarded_call(QStringLiteral("关闭: 取消大模型请求"), [] { llm_api::abort_chat_calls(); });
    guarded_call(QStringLiteral("关闭: 停止生成任务后台"), [this] {
        if (generation_worker_)
            generation_worker_->stop();
    });
    guarded_call(QStringLiteral("关闭: 取消批量生成"), [this] { services_.batch->cancel_running_batches(); });
    guarded_call(QStringLiteral("关闭: 关闭对话框"), [this] {
        // Each dialog cancels and waits for its own worker when it closes.
        for (QDialog* dialog : findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->close();
        }
    });
    // Account dialogs and model-list refreshes do not wait for their threads
    // when they close; the program does, once, on its way out.
    guarded_call(QStringLiteral("关闭: 等待后台查询结束"), [] { wait_for_dialog_threads(); });
    // Every call that was out has ended; a window opened later may call again.
    llm_api::resume_chat_calls();
    // The last edits reach their files while the window can still say why
    // one could not.
    guarded_call(QStringLiteral("关闭: 完成文件写入"), [this] { workspace_.finish_writes(); });
    QMainWindow::closeEvent(event);
}

bool MainWindow::ask_before_closing()
{
    // Nothing closes before every question has its answer: a 取消 in the
    // last one would otherwise leave the dialogs asked first closed, or a
    // viewer alone on the screen.
    QList<QPointer<QDialog>> dialogs;
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible() && dynamic_cast<AsksBeforeClosing*>(dialog))
            dialogs.append(dialog);
    }
    QList<QPointer<QDialog>> agreed;
    const auto call_off = [&agreed] {
        for (const QPointer<QDialog>& dialog : agreed) {
            if (dialog)
                dynamic_cast<AsksBeforeClosing*>(dialog.data())->close_called_off();
        }
        return false;
    };
    for (const QPointer<QDialog>& dialog : dialogs) {
        // One the user closed while an earlier question was up asks nothing.
        if (!dialog || !dialog->isVisible())
            continue;
        if (!dynamic_cast<AsksBeforeClosing*>(dialog.data())->agree_to_close())
            return call_off();
        agreed.append(dialog);
    }
    // The dialogs first: a viewer's 保存 writes into the documents.
    return ask_about_unwritten_edits() || call_off();
}

void MainWindow::close_when_settled()
{
    if (close_deferred_)
        return;
    close_deferred_ = true;
    // Looked at again every few moments, not at every turn of the
    // operation's loop: it may be a box the user is reading.
    QTimer::singleShot(CLOSE_RETRY_MS, this, [this] {
        close_deferred_ = false;
        close();
    });
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    for (const auto& [key, splitter] : saved_splitters(*this))
        restore_splitter_sizes(key, splitter);
}

void MainWindow::restore_splitter_sizes(const QString& key, QSplitter* splitter)
{
    if (!splitter)
        return;
    if (const auto sizes = stored_sizes(settings_->value(key)))
        splitter->setSizes(*sizes);
}

// --- generation jobs ---------------------------------------------------------------------------

void MainWindow::on_generation_progress(const QString& task_id, const QString&, const QString& message)
{
    const std::optional<Json> task = generation_tasks::get_task(task_id);
    const QString subject = task_subject_text(task ? &*task : nullptr);
    show_progress_line(QStringLiteral("%1生成任务：%2").arg(subject, message));
    services_.generation->refresh_task_views(*this, task_id);
    if (task)
        storyboard_page_->refresh_task_row(*task);
}

void MainWindow::on_generation_completed(const QString& task_id, const QString& save_path)
{
    statusBar()->showMessage(QStringLiteral("生成任务完成: %1").arg(save_path), QUEUED_STATUS_MS);
    const QString notice = services_.generation->apply_completed_task(*this, task_id, save_path);
    if (!notice.isEmpty())
        result_notices_.post(this, ResultNotices::Kind::Finished, notice);
}

void MainWindow::on_generation_error(const QString& task_id, const QString& error_message)
{
    statusBar()->showMessage(QStringLiteral("生成任务失败: %1").arg(error_message), QUEUED_STATUS_MS);
    services_.generation->refresh_task_views(*this, task_id);
    // Failures of every project are reported, not only of the open one.
    const std::optional<Json> task = generation_tasks::get_task(task_id);
    if (task)
        storyboard_page_->refresh_task_row(*task);
    result_notices_.post(this, ResultNotices::Kind::Failed,
                         failure_notice_head(task ? &*task : nullptr) + QLatin1Char('\n') + error_message);
}

void MainWindow::on_modify_image(const QString& image_path, const Json& context)
{
    // The editor opens 历史修改图 itself: a new one tells it the record it is for.
    SingletonDialogManager& dialogs = assistant_windows::window_dialogs();
    const QPointer<ImageEditDialog> before = dialogs.current_dialog<ImageEditDialog>();
    services_.generation->on_modify_image(*this, image_path, context);
    ImageEditDialog* editor = dialogs.current_dialog<ImageEditDialog>();
    if (editor && editor != before)
        editor->set_record_use(history_record_use(*this, context));
}

void MainWindow::select_history_image(const QString& image_path, const Json& context,
                                      std::function<void(const QString&)> on_selected)
{
    // The history is one window at a time (the assistants' manager): one
    // already open is raised and keeps the record it was opened from.
    SingletonDialogManager& dialogs = assistant_windows::window_dialogs();
    const QPointer<ImageHistoryDialog> before = dialogs.current_dialog<ImageHistoryDialog>();
    services_.generation->select_history_image(*this, image_path, context, std::move(on_selected));
    ImageHistoryDialog* history = dialogs.current_dialog<ImageHistoryDialog>();
    if (history && history != before)
        history->set_record_use(history_record_use(*this, context));
}

// --- batch runs ----------------------------------------------------------------------------------

void MainWindow::run_batch(BatchKind kind)
{
    services_.batch->start_batch(*this, kind);
}

}  // namespace cq
