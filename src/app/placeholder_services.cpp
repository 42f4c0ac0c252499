// Stand-ins for neighbours that are not built yet: plain views, a task
// worker that does nothing, and commands that say in the status bar that
// their feature is not there yet.
#include "app/main_window.h"
#include "app/window_services.h"
#include "data/logging.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

// --- views ---------------------------------------------------------------------------

class PlaceholderStoryboardList : public StoryboardListView {
public:
    using StoryboardListView::StoryboardListView;
};

class PlaceholderDetailPanel : public ShotDetailView {
public:
    using ShotDetailView::ShotDetailView;
};

class PlaceholderSceneTree : public SceneTreeView {
public:
    explicit PlaceholderSceneTree(QWidget* parent) : SceneTreeView(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* tree = new QTreeWidget(this);
        tree->setHeaderHidden(true);
        layout->addWidget(tree);
    }
};

class PlaceholderSceneDetail : public SceneDetailView {
public:
    using SceneDetailView::SceneDetailView;
};

class PlaceholderResourceEditor : public ResourceEditorView {
public:
    PlaceholderResourceEditor(const QString& name_key, const std::vector<ResourceFieldSpec>& fields,
                              ImageSelectCallback image_select_callback, const QString& resource_type, QWidget* parent)
        : ResourceEditorView(name_key, fields, std::move(image_select_callback), resource_type, parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* list = new QListWidget(this);
        list->setMinimumWidth(260);
        list->setMaximumWidth(320);
        layout->addWidget(list);
        layout->addStretch(1);
    }
};

class PlaceholderViews : public EditingViewFactory {
public:
    StoryboardListView* create_storyboard_list(MainWindow&) override { return new PlaceholderStoryboardList(); }
    ShotDetailView* create_detail_panel(MainWindow& window) override { return new PlaceholderDetailPanel(&window); }
    SceneTreeView* create_scene_tree(MainWindow& window) override { return new PlaceholderSceneTree(&window); }
    SceneDetailView* create_scene_detail_panel(MainWindow& window) override
    {
        return new PlaceholderSceneDetail(&window);
    }
    ResourceEditorView* create_resource_editor(MainWindow& window, const QString& name_key,
                                               const std::vector<ResourceFieldSpec>& fields,
                                               ImageSelectCallback image_select_callback,
                                               const QString& resource_type) override
    {
        return new PlaceholderResourceEditor(name_key, fields, std::move(image_select_callback), resource_type,
                                             &window);
    }
};

// --- generation ------------------------------------------------------------------------

class IdleTaskWorker : public TaskWorkerControl {
public:
    void connect_signals(QObject*, Handlers) override {}
    void start() override {}
    void wake_up() override {}
    void stop() override {}
};

class PlaceholderGeneration : public GenerationService {
public:
    std::unique_ptr<TaskWorkerControl> create_task_worker(MainWindow&) override
    {
        return std::make_unique<IdleTaskWorker>();
    }
    void apply_completed_task(MainWindow&, const QString&, const QString&) override {}
    void refresh_task_views(MainWindow&, const QString&) override {}
    void generate_resource_image(MainWindow& w, const QString&, int, const QString&, const Json&, const QString&,
                                 const QString&) override
    {
        w.show_not_available(QStringLiteral("生成图片"));
    }
    void show_final_prompt(MainWindow& w, const QString&, const QString&) override
    {
        w.show_not_available(QStringLiteral("最终提示词"));
    }
    void show_generation_history(MainWindow& w, const QString&, const QString&) override
    {
        w.show_not_available(QStringLiteral("生成历史"));
    }
    void modify_image(MainWindow& w, const QString&, const QString&, const QString&, int) override
    {
        w.show_not_available(QStringLiteral("修改图片"));
    }
    void show_modified_image_history(MainWindow& w, const QString&, const QString&, const QString&, int) override
    {
        w.show_not_available(QStringLiteral("修改历史"));
    }
    void open_generation_settings(MainWindow& w) override { w.show_not_available(QStringLiteral("生成通用设置")); }
};

// --- batch runs ---------------------------------------------------------------------------

QString batch_label(BatchKind kind)
{
    switch (kind) {
    case BatchKind::FirstFrames:
        return QStringLiteral("批量生成首帧图片");
    case BatchKind::SceneWholeViews:
        return QStringLiteral("批量生成场景全景图");
    case BatchKind::CameraImages:
        return QStringLiteral("批量生成机位图");
    case BatchKind::CharacterImages:
        return QStringLiteral("批量生成人物图片");
    case BatchKind::PropImages:
        return QStringLiteral("批量生成物品图片");
    case BatchKind::Videos:
        return QStringLiteral("批量生成分镜视频");
    case BatchKind::Audio:
        return QStringLiteral("批量生成台词音频");
    }
    return QString();
}

class PlaceholderBatch : public BatchService {
public:
    void start_batch(MainWindow& w, BatchKind kind) override { w.show_not_available(batch_label(kind)); }
    void open_batch_report_list(MainWindow& w) override { w.show_not_available(QStringLiteral("批量生成报告")); }
    void cancel_running_batches() override {}
};

// --- account -------------------------------------------------------------------------------

class PlaceholderAccount : public AccountService {
public:
    std::pair<bool, QString> prompt_for_api_key(QWidget*) override
    {
        get_logger("main_window")->info("[_ensure_mintway_api_key] 未设置网关密钥，密钥输入框尚未提供");
        return {false, QString()};
    }
    void show_api_log_viewer(MainWindow& w, const QString&, const QStringList&, const QString&) override
    {
        w.show_not_available(QStringLiteral("API 调用日志"));
    }
    void show_credits_dialog(MainWindow& w) override { w.show_not_available(QStringLiteral("查看积分")); }
    void show_billing_dialog(MainWindow& w) override { w.show_not_available(QStringLiteral("充值消费记录")); }
    void show_model_price_dialog(MainWindow& w) override { w.show_not_available(QStringLiteral("模型价格")); }
    void show_gateway_config_dialog(MainWindow& w) override { w.show_not_available(QStringLiteral("网关配置")); }
};

// --- model caches ----------------------------------------------------------------------------

class PlaceholderModels : public ModelCacheService {
public:
    void init_from_settings() override {}
    void refresh_models(const QStringList&) override {}
    void refresh_prices_async() override {}
};

}  // namespace

std::unique_ptr<EditingViewFactory> make_placeholder_views()
{
    return std::make_unique<PlaceholderViews>();
}

std::unique_ptr<GenerationService> make_placeholder_generation()
{
    return std::make_unique<PlaceholderGeneration>();
}

std::unique_ptr<BatchService> make_placeholder_batch()
{
    return std::make_unique<PlaceholderBatch>();
}

std::unique_ptr<AccountService> make_placeholder_account()
{
    return std::make_unique<PlaceholderAccount>();
}

std::unique_ptr<ModelCacheService> make_placeholder_models()
{
    return std::make_unique<PlaceholderModels>();
}

}  // namespace cq
