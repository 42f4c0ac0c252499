// The editing views the window builds: the shot list, the shot detail panel,
// the scene tree and scene panel, and the character and prop pages.
#include "host/view_host.h"
#include "views/detail_panel.h"
#include "views/editing_views.h"
#include "views/resource_editor_widget.h"
#include "views/scene_detail_panel.h"
#include "views/scene_tree_widget.h"
#include "views/storyboard_list_widget.h"

namespace cq {
namespace {

// Each call builds a new widget and hands it over without keeping a pointer. The two detail panels
// go under the parent the caller names, while the other views are given only the host.
class ProgramViews : public EditingViewFactory {
public:
    StoryboardListView* create_storyboard_list(ViewHost& host, ShotListModel& model) override
    {
        return new StoryboardListWidget(host, model);
    }
    ShotDetailView* create_detail_panel(ViewHost& host, QWidget* parent) override
    {
        return new DetailPanel(host, parent);
    }
    SceneTreeView* create_scene_tree(ViewHost& host) override { return new SceneTreeWidget(host); }
    SceneDetailView* create_scene_detail_panel(ViewHost& host, QWidget* parent) override
    {
        return new SceneDetailPanel(host, parent);
    }
    ResourceEditorView* create_resource_editor(ViewHost& host, const QString& name_key,
                                               const std::vector<ResourceFieldSpec>& fields,
                                               ImageSelectCallback image_select_callback,
                                               const QString& resource_type) override
    {
        // One widget class serves all resource types; the name key, the fields and the type make
        // the difference. The callback arrives by value, so it can be moved on.
        return new resource_editor::ResourceEditorWidget(host, name_key, fields, std::move(image_select_callback),
                                                         resource_type);
    }
};

}  // namespace

// The caller owns the factory. ProgramViews adds no state of its own, so one instance can build
// any number of views.
std::unique_ptr<EditingViewFactory> make_program_views()
{
    return std::make_unique<ProgramViews>();
}

}  // namespace cq
