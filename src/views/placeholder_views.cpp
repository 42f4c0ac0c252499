// The editing views: the real shot list, scene tree and scene panel, and
// stand-ins of the others until they are built: resource pages that list
// names, and a shot panel that shows nothing yet.
#include "app/crash_guard.h"
#include "data/data_records.h"
#include "data/reference_tracker.h"
#include "ui/ui_theme.h"
#include "views/editing_views.h"
#include "views/resource_editor_widget.h"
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
        return new resource_editor::ResourceEditorWidget(host, name_key, fields, std::move(image_select_callback),
                                                         resource_type);
    }
};

}  // namespace

std::unique_ptr<EditingViewFactory> make_placeholder_views()
{
    return std::make_unique<PlaceholderViews>();
}

}  // namespace cq
