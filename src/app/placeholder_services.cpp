// Stand-ins for neighbours that are not built yet: plain views (rows of
// text, empty forms), a task worker that does nothing, and commands that say
// in the status bar that their feature is not there yet.
#include "app/crash_guard.h"
#include "app/main_window.h"
#include "app/window_services.h"
#include "data/data_records.h"
#include "data/logging.h"
#include "data/reference_tracker.h"
#include "ui/ui_theme.h"
#include "workspace/documents.h"
#include "workspace/scene_ops.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

// --- views ---------------------------------------------------------------------------
// Plain stand-ins of the editing views: rows of text where the real views
// draw cards, and forms that show nothing yet.

constexpr int ROW_TEXT_LENGTH = 24;

// The start of a shot's story, prompt or video prompt, on one line.
QString shot_row_excerpt(const Json& shot)
{
    for (const char* key : {"org_story_part", "img_prompt", "video_prompt"}) {
        const QString text = trim_unicode(json_str(shot, key).simplified());
        if (!text.isEmpty())
            return cp_len(text) > ROW_TEXT_LENGTH ? cp_slice(text, 0, ROW_TEXT_LENGTH) + QStringLiteral("…") : text;
    }
    return QString();
}

QString shot_row_text(const Json& shot, int position)
{
    const QString excerpt = shot_row_excerpt(shot);
    const QString id = shot_label(shot, position);
    return excerpt.isEmpty() ? id : id + QStringLiteral("  ") + excerpt;
}

class PlaceholderStoryboardList : public StoryboardListView {
public:
    using StoryboardListView::StoryboardListView;
    void add_storyboard_item(const Json& shot, int position) override
    {
        auto* row = new QListWidgetItem(shot_row_text(shot, position));
        set_item_index(row, position);
        addItem(row);
    }
    void refresh_item(int row, const Json& shot) override
    {
        if (QListWidgetItem* it = item(row))
            it->setText(shot_row_text(shot, item_index(it)));
    }
};

class PlaceholderDetailPanel : public ShotDetailView {
public:
    using ShotDetailView::ShotDetailView;
};

// A set-up's label; an absent id is the one a new set-up at that place
// would get.
QString camera_row_text(const Json& setup, int scene_index, int setup_index)
{
    if (json_find(setup, "shot_id"))
        return camera_setup_label(setup);
    Json shown = Json::object();
    shown["shot_id"] = ss(camera_setup_id(scene_index, setup_index));
    for (const char* key : {"camera_position", "camera_direction"}) {
        if (const Json* v = json_find(setup, key))
            shown[key] = *v;
    }
    return camera_setup_label(shown);
}

ToolbarButtonSpec tree_button(const QString& text, const QString& kind, std::function<void()> run)
{
    ToolbarButtonSpec desc;
    desc.text = text;
    desc.kind = kind;
    desc.callback = [text, run = std::move(run)] { guarded_call(text, run); };
    return desc;
}

void set_reference_mark(QTreeWidgetItem* row, bool referenced)
{
    row->setText(1, referenced ? QStringLiteral("已引用") : QStringLiteral("未引用"));
    row->setForeground(1, QColor(referenced ? QStringLiteral("#4CAF50") : QStringLiteral("#f44336")));
}

// Rows of scenes and set-ups with their "referenced" marks, a small tool bar
// and a context menu that call the window's scene operations.
class PlaceholderSceneTree : public SceneTreeView {
public:
    explicit PlaceholderSceneTree(MainWindow& window) : SceneTreeView(&window), window_(window)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tree->setColumnCount(2);
        tree->setHeaderHidden(true);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        layout->addWidget(tree);
        auto [toolbar, buttons] = create_bottom_toolbar(
            {tree_button(QStringLiteral("新增场景"), QStringLiteral("success"), [this] { window_.add_scene(); }),
             tree_button(QStringLiteral("新增镜头"), QStringLiteral("success"), [this] { add_camera_here(); }),
             tree_button(QStringLiteral("删除"), QStringLiteral("danger"), [this] { delete_current(); })},
            this);
        layout->addWidget(toolbar);
        connect(tree, &QTreeWidget::customContextMenuRequested, this,
                [this](const QPoint& pos) { guarded_call(QStringLiteral("场景树菜单"), [&] { show_menu(pos); }); });
    }
    void load_data(std::shared_ptr<Json> scene_document) override
    {
        document_ = std::move(scene_document);
        tree->clear();
        const Json* scenes = document_records(document_.get(), QStringLiteral("scene"));
        if (!scenes)
            return;
        for (int s = 0; s < static_cast<int>(scenes->size()); ++s) {
            const Json& scene = (*scenes)[static_cast<size_t>(s)];
            auto* scene_row = new QTreeWidgetItem(tree, {_clean_name(scene_label(scene, s))});
            set_item_data(scene_row, {QStringLiteral("scene"), s, -1});
            const Json& setups = json_array(scene, "camera_setups");
            for (int c = 0; c < static_cast<int>(setups.size()); ++c) {
                auto* setup_row =
                    new QTreeWidgetItem(scene_row, {camera_row_text(setups[static_cast<size_t>(c)], s, c)});
                set_item_data(setup_row, {QStringLiteral("camera"), s, c});
            }
            scene_row->setExpanded(true);
        }
        redraw_marks();
        if (tree->topLevelItemCount() > 0 && !tree->currentItem()) {
            tree->setCurrentItem(tree->topLevelItem(0));
            tree->scrollToItem(tree->topLevelItem(0));
        }
    }
    void set_scene_refs(const ReferenceUses& refs) override
    {
        SceneTreeView::set_scene_refs(refs);
        redraw_marks();
    }
    void set_camera_refs(const ReferenceUses& refs) override
    {
        SceneTreeView::set_camera_refs(refs);
        redraw_marks();
    }

private:
    void redraw_marks()
    {
        const Json* scenes = document_records(document_.get(), QStringLiteral("scene"));
        for (int s = 0; s < tree->topLevelItemCount(); ++s) {
            QTreeWidgetItem* scene_row = tree->topLevelItem(s);
            set_reference_mark(scene_row, !scene_refs().value(_clean_name(scene_row->text(0))).empty());
            static const Json no_setups = Json::array();
            const Json& setups = scenes && s < static_cast<int>(scenes->size())
                                     ? json_array((*scenes)[static_cast<size_t>(s)], "camera_setups")
                                     : no_setups;
            for (int c = 0; c < scene_row->childCount(); ++c) {
                const QString path = c < static_cast<int>(setups.size())
                                         ? _normalize_path(json_str(setups[static_cast<size_t>(c)], "img_file_path"))
                                         : QString();
                set_reference_mark(scene_row->child(c), !path.isEmpty() && !camera_refs().value(path).empty());
            }
        }
    }
    void add_camera_here()
    {
        const auto current = _current_item_data();
        window_.add_camera(current ? current->scene_index : tree->topLevelItemCount() - 1);
    }
    void delete_current()
    {
        const auto current = _current_item_data();
        if (!current)
            return;
        if (current->type == QLatin1String("camera"))
            window_.delete_camera(current->scene_index, current->camera_index);
        else
            window_.delete_scene(current->scene_index);
    }
    void show_menu(const QPoint& pos)
    {
        QMenu menu(this);
        menu.addAction(QStringLiteral("新增场景"), this,
                       [this] { guarded_call(QStringLiteral("新增场景"), [this] { window_.add_scene(); }); });
        if (const auto clicked = item_data(tree->itemAt(pos))) {
            const SceneTreeItemData row = *clicked;
            menu.addAction(QStringLiteral("新增镜头"), this, [this, row] {
                guarded_call(QStringLiteral("新增镜头"), [&] { window_.add_camera(row.scene_index); });
            });
            const bool camera = row.type == QLatin1String("camera");
            menu.addAction(camera ? QStringLiteral("删除镜头") : QStringLiteral("删除场景"), this, [this, row, camera] {
                guarded_call(QStringLiteral("删除"), [&] {
                    camera ? window_.delete_camera(row.scene_index, row.camera_index)
                           : window_.delete_scene(row.scene_index);
                });
            });
        }
        menu.exec(tree->viewport()->mapToGlobal(pos));
    }

    MainWindow& window_;
    std::shared_ptr<Json> document_;
};

class PlaceholderSceneDetail : public SceneDetailView {
public:
    using SceneDetailView::SceneDetailView;
};

class PlaceholderResourceEditor : public ResourceEditorView {
public:
    PlaceholderResourceEditor(MainWindow& window, const QString& name_key, const std::vector<ResourceFieldSpec>& fields,
                              ImageSelectCallback image_select_callback, const QString& resource_type)
        : ResourceEditorView(name_key, fields, std::move(image_select_callback), resource_type, &window),
          window_(window)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        list_widget->setMinimumWidth(260);
        list_widget->setMaximumWidth(320);
        layout->addWidget(list_widget);
        layout->addStretch(1);
    }
    void set_json_path(const QString& path) override { json_path_ = path; }
    void load_data(std::shared_ptr<Json> document) override
    {
        document_ = std::move(document);
        list_widget->clear();
        const Json* items = document_records(document_.get(), resource_type());
        if (!items)
            return;
        const bool characters = resource_type() == QLatin1String("character");
        for (const Json& item : *items)
            list_widget->addItem(characters ? character_label(item) : prop_label(item));
        if (list_widget->count() > 0)
            list_widget->setCurrentRow(0);
    }
    bool can_undo() const override { return false; }
    bool can_redo() const override { return false; }
    void undo() override {}
    void redo() override {}
    void note_external_change() override {}
    void add_item() override { window_.show_not_available(label(QStringLiteral("新增"))); }
    void delete_item() override { window_.show_not_available(label(QStringLiteral("删除"))); }

private:
    QString label(const QString& verb) const
    {
        return verb + (resource_type() == QLatin1String("character") ? QStringLiteral("人物") : QStringLiteral("物品"));
    }
    MainWindow& window_;
    QString json_path_;
    std::shared_ptr<Json> document_;
};

class PlaceholderViews : public EditingViewFactory {
public:
    StoryboardListView* create_storyboard_list(MainWindow&) override { return new PlaceholderStoryboardList(); }
    ShotDetailView* create_detail_panel(MainWindow& window) override { return new PlaceholderDetailPanel(&window); }
    SceneTreeView* create_scene_tree(MainWindow& window) override { return new PlaceholderSceneTree(window); }
    SceneDetailView* create_scene_detail_panel(MainWindow& window) override
    {
        return new PlaceholderSceneDetail(&window);
    }
    ResourceEditorView* create_resource_editor(MainWindow& window, const QString& name_key,
                                               const std::vector<ResourceFieldSpec>& fields,
                                               ImageSelectCallback image_select_callback,
                                               const QString& resource_type) override
    {
        return new PlaceholderResourceEditor(window, name_key, fields, std::move(image_select_callback), resource_type);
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
    GenerationTaskManagerDialog* create_task_manager_dialog(MainWindow&) override { return nullptr; }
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
    DragExportDialog* create_drag_export_dialog(std::shared_ptr<Json>, QWidget*) override { return nullptr; }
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
