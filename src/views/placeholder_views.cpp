// The editing views: the real shot list, scene tree and scene panel, and
// stand-ins of the others until they are built: resource pages that list
// names, and a shot panel that shows nothing yet.
#include "app/crash_guard.h"
#include "data/data_records.h"
#include "data/reference_tracker.h"
#include "ui/ui_theme.h"
#include "views/editing_views.h"
#include "views/scene_detail_panel.h"
#include "views/scene_tree_widget.h"
#include "views/shot_list_model.h"
#include "views/storyboard_list_widget.h"
#include "views/view_host.h"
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

class PlaceholderDetailPanel : public ShotDetailView {
public:
    using ShotDetailView::ShotDetailView;
};

class PlaceholderResourceEditor : public ResourceEditorView {
public:
    PlaceholderResourceEditor(ViewHost& host, const QString& name_key, const std::vector<ResourceFieldSpec>& fields,
                              ImageSelectCallback image_select_callback, const QString& resource_type)
        : ResourceEditorView(name_key, fields, std::move(image_select_callback), resource_type, host.host_widget()),
          host_(host)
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
    void add_item() override { host_.show_not_available(label(QStringLiteral("新增"))); }
    void delete_item() override { host_.show_not_available(label(QStringLiteral("删除"))); }

private:
    QString label(const QString& verb) const
    {
        return verb + (resource_type() == QLatin1String("character") ? QStringLiteral("人物") : QStringLiteral("物品"));
    }
    ViewHost& host_;
    QString json_path_;
    std::shared_ptr<Json> document_;
};

class PlaceholderViews : public EditingViewFactory {
public:
    StoryboardListView* create_storyboard_list(ViewHost& host, ShotListModel& model) override
    {
        return new StoryboardListWidget(host, model);
    }
    ShotDetailView* create_detail_panel(ViewHost& host) override
    {
        return new PlaceholderDetailPanel(host.host_widget());
    }
    SceneTreeView* create_scene_tree(ViewHost& host) override { return new SceneTreeWidget(host); }
    SceneDetailView* create_scene_detail_panel(ViewHost& host) override { return new SceneDetailPanel(host); }
    ResourceEditorView* create_resource_editor(ViewHost& host, const QString& name_key,
                                               const std::vector<ResourceFieldSpec>& fields,
                                               ImageSelectCallback image_select_callback,
                                               const QString& resource_type) override
    {
        return new PlaceholderResourceEditor(host, name_key, fields, std::move(image_select_callback), resource_type);
    }
};

}  // namespace

std::unique_ptr<EditingViewFactory> make_placeholder_views()
{
    return std::make_unique<PlaceholderViews>();
}

}  // namespace cq
