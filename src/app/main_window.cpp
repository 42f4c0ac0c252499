#include "app/main_window.h"

#include "app/dialog_placement.h"
#include "app/menu_table.h"
#include "app/missing_report_dialog.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/json_values.h"
#include "data/logging.h"
#include "generation/generation_tasks.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"
#include "views/shot_list_model.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include <utility>

namespace cq {
namespace {

const char* const SETTINGS_ORGANIZATION = "Quillframe";
const char* const SETTINGS_APPLICATION = "MainWindow";

const QStringList MODEL_CATEGORIES = {QStringLiteral("image"), QStringLiteral("llm"), QStringLiteral("video"),
                                      QStringLiteral("speech")};

constexpr int TRANSIENT_MESSAGE_MS = 5000;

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

// The splitters whose sizes survive a restart, with their keys.
std::vector<std::pair<const char*, QSplitter*>> saved_splitters(const MainWindow& w)
{
    return {{"splitter_sizes", w.storyboard_splitter()},
            {"detail_script_splitter_sizes", w.detail_script_splitter()},
            {"scene_splitter_sizes", w.scene_splitter()}};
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
    connect(&workspace_, &Workspace::references_changed, this,
            guarded(QStringLiteral("引用标记"), [this] { on_references_changed(); }));
    // The chapter map goes by scene position and name: any change of the
    // scene list (a move, a rename, an insert or removal) makes it stale.
    const auto scenes_changed = [this](const QString& kind) {
        if (kind == KIND_SCENE)
            scene_chapter_map_stale_ = true;
    };
    connect(&workspace_, &Workspace::records_changed, this, scenes_changed);
    connect(&workspace_, &Workspace::records_moved, this, scenes_changed);
    connect(&workspace_, &Workspace::records_inserted, this, scenes_changed);
    connect(&workspace_, &Workspace::records_removed, this, scenes_changed);

    init_ui();

    // One neighbour failing at start-up must not keep the window from opening.
    guarded_call(QStringLiteral("启动: 知识库迁移"), [this] { _migrate_legacy_rules_once(); });
    guarded_call(QStringLiteral("启动: 选择记忆"), [this] { _connect_selection_signals(); });
    guarded_call(QStringLiteral("启动: 恢复上次的工作"), [this] { load_last_file(); });

    guarded_call(QStringLiteral("启动: 生成任务后台"), [this] {
        generation_worker_ = services_.generation->create_task_worker(*this);
        if (!generation_worker_)
            return;
        TaskWorkerControl::Handlers handlers;
        handlers.progress = [this](const QString& id, const QString& status, const QString& message) {
            guarded_call(QStringLiteral("生成任务进度"), [&] { _on_generation_progress(id, status, message); });
        };
        handlers.completed = [this](const QString& id, const QString& path) {
            guarded_call(QStringLiteral("生成任务完成"), [&] { _on_generation_completed(id, path); });
        };
        handlers.error = [this](const QString& id, const QString& message) {
            guarded_call(QStringLiteral("生成任务失败"), [&] { _on_generation_error(id, message); });
        };
        generation_worker_->connect_signals(this, std::move(handlers));
        generation_worker_->start();
    });

    guarded_call(QStringLiteral("启动: 模型缓存"), [this] { services_.models->init_from_settings(); });
    guarded_call(QStringLiteral("启动: 网关密钥"), [this] {
        if (!_ensure_mintway_api_key())
            return;
        services_.models->refresh_models(MODEL_CATEGORIES);
        services_.models->refresh_prices_async();
    });

    showMaximized();
}

MainWindow::~MainWindow()
{
    // A window destroyed without being closed still must not leave its worker running.
    guarded_call(QStringLiteral("窗口销毁: 停止生成任务后台"), [this] {
        if (generation_worker_)
            generation_worker_->stop();
    });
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
    status_bar()->addPermanentWidget(file_mtime_label_);
    status_bar()->showMessage(QStringLiteral("就绪"));
}

QStatusBar* MainWindow::status_bar() const
{
    return statusBar();
}

void MainWindow::show_status(const QString& text, int timeout_ms)
{
    statusBar()->showMessage(text, timeout_ms);
}

QAction* MainWindow::view_action(const QString& view_name) const
{
    return view_actions_.value(view_name);
}

bool MainWindow::is_task_for_current_project(const Json& task) const
{
    QString path = json_str(task, "json_path");
    if (path.isEmpty())
        path = json_str(json_object(task, "params"), "json_path");
    const QString key = generation_tasks::task_path_key(path);
    if (key.isEmpty())
        return false;
    for (const QString& kind : DOCUMENT_KINDS()) {
        const QString& open = workspace_.path(kind);
        if (!open.isEmpty() && generation_tasks::task_path_key(open) == key)
            return true;
    }
    return false;
}

bool MainWindow::_ensure_mintway_api_key()
{
    const Json settings_map = services_.load_settings();
    if (!trim_unicode(json_str(settings_map, "mintway_api_key")).isEmpty())
        return true;
    const auto [accepted, key] = services_.account->prompt_for_api_key(this);
    return accepted && !trim_unicode(key).isEmpty();
}

int MainWindow::prompt_font_size()
{
    return get_prompt_font_size();
}

void MainWindow::show_not_available(const QString& feature)
{
    status_bar()->showMessage(QStringLiteral("%1：该功能尚未提供").arg(feature), TRANSIENT_MESSAGE_MS);
}

QString MainWindow::_current_view_name() const
{
    return view_name_for_page(stacked_widget_ ? stacked_widget_->currentIndex() : 0);
}

// --- close and show ------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event)
{
    guarded_call(QStringLiteral("关闭: 保存分隔条"), [this] {
        for (const auto& [key, splitter] : saved_splitters(*this)) {
            if (splitter)
                settings_->setValue(QString::fromLatin1(key), to_variant_list(splitter->sizes()));
        }
        settings_->sync();
    });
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
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    for (const auto& [key, splitter] : saved_splitters(*this)) {
        if (!splitter)
            continue;
        if (const auto sizes = stored_sizes(settings_->value(QString::fromLatin1(key))))
            splitter->setSizes(*sizes);
    }
}

// --- project context -------------------------------------------------------------------

QString MainWindow::_current_project_context() const
{
    if (!project_path().isEmpty())
        return project_path();
    for (const QString* path : {&current_file(), &scene_file(), &character_file(), &prop_file()}) {
        if (!path->isEmpty())
            return *path;
    }
    return QString();
}

QStringList MainWindow::_current_project_files() const
{
    QStringList files;
    for (const QString* path : {&project_path(), &current_file(), &scene_file(), &character_file(), &prop_file()}) {
        if (!path->isEmpty())
            files.append(*path);
    }
    return files;
}

// --- missing-media statistics ------------------------------------------------------------

void MainWindow::update_storyboard_stats()
{
    const MissingCounts counts = count_missing_media(storyboard_data().get());
    missing_img_label_->setText(QStringLiteral("缺首帧图: %1").arg(counts.images));
    missing_video_label_->setText(QStringLiteral("缺视频: %1").arg(counts.videos));
}

std::vector<MissingItem> MainWindow::collect_missing_items() const
{
    return cq::collect_missing_items(storyboard_data().get());
}

void MainWindow::show_missing_report()
{
    dialog_manager_->show_singleton<MissingReportDialog>(static_cast<QWidget*>(this), collect_missing_items());
}

// --- generation jobs ---------------------------------------------------------------------------

void MainWindow::_on_generation_progress(const QString& task_id, const QString&, const QString& message)
{
    status_bar()->showMessage(QStringLiteral("生成任务 %1... %2").arg(task_id.left(8), message), TRANSIENT_MESSAGE_MS);
    services_.generation->refresh_task_views(*this, task_id);
    _refresh_storyboard_item_by_task(task_id);
}

void MainWindow::_on_generation_completed(const QString& task_id, const QString& save_path)
{
    status_bar()->showMessage(QStringLiteral("生成任务完成: %1").arg(save_path), TRANSIENT_MESSAGE_MS);
    const QString notice = services_.generation->apply_completed_task(*this, task_id, save_path);
    if (!notice.isEmpty())
        result_notices_.post(this, QMessageBox::Information, QStringLiteral("生成完成"), notice);
}

void MainWindow::_on_generation_error(const QString& task_id, const QString& error_message)
{
    status_bar()->showMessage(QStringLiteral("生成任务失败: %1").arg(error_message), TRANSIENT_MESSAGE_MS);
    services_.generation->refresh_task_views(*this, task_id);
    _refresh_storyboard_item_by_task(task_id);
    // Failures of every project are reported, not only of the open one.
    const std::optional<Json> task = generation_tasks::get_task(task_id);
    result_notices_.post(this, QMessageBox::Warning, QStringLiteral("生成失败"),
                         failure_notice_head(task ? &*task : nullptr, task_id) + QLatin1Char('\n') + error_message);
}

void MainWindow::_refresh_storyboard_item_by_task(const QString& task_id)
{
    if (!storyboard_data() || !storyboard_list_)
        return;
    const std::optional<Json> task = generation_tasks::get_task(task_id);
    if (!task || !is_task_for_current_project(*task))
        return;
    const Json& params = json_object(*task, "params");
    const Json* index = json_find(params, "shot_index");
    if (!index || !index->is_number_integer())
        return;
    const long long row = index->get<long long>();
    if (row >= 0 && row < workspace_.record_count(KIND_STORYBOARD))
        storyboard_list_->shot_model().refresh_row(static_cast<int>(row));
}

void MainWindow::on_character_generate_image_request(int row, const QString& generate_type, const Json& item,
                                                     const QString& current_path, const QString& key)
{
    services_.generation->generate_resource_image(*this, KIND_CHARACTER, row, generate_type, item, current_path, key);
}

void MainWindow::on_prop_generate_image_request(int row, const QString& generate_type, const Json& item,
                                                const QString& current_path, const QString& key)
{
    services_.generation->generate_resource_image(*this, KIND_PROP, row, generate_type, item, current_path, key);
}

void MainWindow::on_character_final_prompt_requested(const QString& key)
{
    services_.generation->show_final_prompt(*this, KIND_CHARACTER, key);
}

void MainWindow::on_prop_final_prompt_requested(const QString& key)
{
    services_.generation->show_final_prompt(*this, KIND_PROP, key);
}

void MainWindow::on_character_gen_history(const QString& key)
{
    services_.generation->show_generation_history(*this, KIND_CHARACTER, key);
}

void MainWindow::on_prop_gen_history(const QString& key)
{
    services_.generation->show_generation_history(*this, KIND_PROP, key);
}

int MainWindow::current_resource_row(const QString& kind) const
{
    ResourceEditorView* editor = resource_editor(kind);
    return editor && editor->list_widget ? editor->list_widget->currentRow() : -1;
}

void MainWindow::on_character_modify_image(const QString& image_path, const QString& key, int row,
                                           const QString& resource_type)
{
    services_.generation->modify_image(*this, resource_type, image_path, key, row);
}

void MainWindow::on_prop_modify_image(const QString& image_path, const QString& key, int row,
                                      const QString& resource_type)
{
    services_.generation->modify_image(*this, resource_type, image_path, key, row);
}

void MainWindow::on_character_history_image(const QString& image_path, const QString& key, int row,
                                            const QString& resource_type)
{
    services_.generation->show_modified_image_history(*this, resource_type, image_path, key, row);
}

void MainWindow::on_prop_history_image(const QString& image_path, const QString& key, int row,
                                       const QString& resource_type)
{
    services_.generation->show_modified_image_history(*this, resource_type, image_path, key, row);
}

void MainWindow::on_modify_image(const QString& image_path, const Json& context)
{
    services_.generation->on_modify_image(*this, image_path, context);
}

void MainWindow::select_history_image(const QString& image_path, const Json& context,
                                      std::function<void(const QString&)> on_selected)
{
    services_.generation->select_history_image(*this, image_path, context, std::move(on_selected));
}

// --- batch runs ----------------------------------------------------------------------------------

void MainWindow::run_batch(BatchKind kind)
{
    services_.batch->start_batch(*this, kind);
}

void MainWindow::batch_generate_first_frames()
{
    run_batch(BatchKind::FirstFrames);
}
void MainWindow::batch_generate_scene_whole_views()
{
    run_batch(BatchKind::SceneWholeViews);
}
void MainWindow::batch_generate_camera_images()
{
    run_batch(BatchKind::CameraImages);
}
void MainWindow::batch_generate_character_images()
{
    run_batch(BatchKind::CharacterImages);
}
void MainWindow::batch_generate_prop_images()
{
    run_batch(BatchKind::PropImages);
}
void MainWindow::batch_generate_videos()
{
    run_batch(BatchKind::Videos);
}
void MainWindow::batch_generate_audio()
{
    run_batch(BatchKind::Audio);
}

void MainWindow::_open_batch_report_list()
{
    services_.batch->open_batch_report_list(*this);
}

}  // namespace cq
