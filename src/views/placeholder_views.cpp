// The editing views: the real shot list, and stand-ins of the others until
// they are built: a scene tree with its marks, tool bar and
// menu, resource pages that list names, and panels that show nothing yet.
#include "app/crash_guard.h"
#include "data/data_records.h"
#include "data/reference_tracker.h"
#include "ui/ui_theme.h"
#include "views/detail_panel.h"
#include "views/editing_views.h"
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

// A set-up's label; an absent id is the one a new set-up at that place
// would get.
QString camera_row_text(const Json& setup, int scene_index, int setup_index)
{
    // A set-up with its own id is labelled from its record as it stands; only one without an id
    // takes the detour below.
    if (json_find(setup, "shot_id"))
        return camera_setup_label(setup);
    // The label comes from a throwaway object, so showing a set-up never writes a made-up id into
    // the document.
    Json shown = Json::object();
    shown["shot_id"] = ss(camera_setup_id(scene_index, setup_index));
    // Only keys that are present are copied, so a missing position or direction stays missing for
    // the label instead of turning into a null value.
    for (const char* key : {"camera_position", "camera_direction"}) {
        if (const Json* v = json_find(setup, key))
            shown[key] = *v;
    }
    return camera_setup_label(shown);
}

// Wraps `run` so that a click goes through guarded_call under the button's own text. The lambda
// holds copies of both, so it does not depend on the arguments living on.
ToolbarButtonSpec tree_button(const QString& text, const QString& kind, std::function<void()> run)
{
    ToolbarButtonSpec desc;
    desc.text = text;
    desc.kind = kind;
    desc.callback = [text, run = std::move(run)] { guarded_call(text, run); };
    return desc;
}

// The mark lives in column 1. Column 0 must keep the bare name, because redraw_marks reads it back
// to look the scene up.
void set_reference_mark(QTreeWidgetItem* row, bool referenced)
{
    row->setText(1, referenced ? QStringLiteral("已引用") : QStringLiteral("未引用"));
    row->setForeground(1, QColor(referenced ? QStringLiteral("#4CAF50") : QStringLiteral("#f44336")));
}

// Rows of scenes and set-ups with their "referenced" marks, a small tool bar
// and a context menu that call the window's scene operations.
class PlaceholderSceneTree : public SceneTreeView {
public:
    // Lays out the tree above its tool bar and wires both to the host. The host is kept by
    // reference, so it has to outlive this view.
    explicit PlaceholderSceneTree(ViewHost& host) : SceneTreeView(host.host_widget()), host_(host)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tree->setColumnCount(2);
        tree->setHeaderHidden(true);
        // Qt emits customContextMenuRequested, which is connected below, only under this policy.
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        layout->addWidget(tree);
        auto [toolbar, buttons] = create_bottom_toolbar(
            {tree_button(QStringLiteral("新增场景"), QStringLiteral("success"), [this] { host_.add_scene(); }),
             tree_button(QStringLiteral("新增镜头"), QStringLiteral("success"), [this] { add_camera_here(); }),
             tree_button(QStringLiteral("删除"), QStringLiteral("danger"), [this] { delete_current(); })},
            this);
        layout->addWidget(toolbar);
        connect(tree, &QTreeWidget::customContextMenuRequested, this,
                [this](const QPoint& pos) { guarded_call(QStringLiteral("场景树菜单"), [&] { show_menu(pos); }); });
    }
    // Takes a share of the document and rebuilds the rows from it. Without a scene list the tree
    // is left empty. Rows hold indices into the document, not pointers, so they are right only
    // until scenes or set-ups are added, removed or moved, after which this must run again.
    void load_data(std::shared_ptr<Json> scene_document) override
    {
        document_ = std::move(scene_document);
        tree->clear();
        const Json* scenes = document_records(document_.get(), QStringLiteral("scene"));
        if (!scenes)
            return;
        for (int s = 0; s < static_cast<int>(scenes->size()); ++s) {
            const Json& scene = (*scenes)[static_cast<size_t>(s)];
            // The cleaned label is both what the user sees and the key of the reference lookup.
            auto* scene_row = new QTreeWidgetItem(tree, {_clean_name(scene_label(scene, s))});
            // A row carries its type, scene index and set-up index, with -1 for a scene. The
            // second set-up of the first scene is {"camera", 0, 1}.
            set_item_data(scene_row, {QStringLiteral("scene"), s, -1});
            const Json& setups = json_array(scene, "camera_setups");
            for (int c = 0; c < static_cast<int>(setups.size()); ++c) {
                auto* setup_row =
                    new QTreeWidgetItem(scene_row, {camera_row_text(setups[static_cast<size_t>(c)], s, c)});
                set_item_data(setup_row, {QStringLiteral("camera"), s, c});
            }
            scene_row->setExpanded(true);
        }
        // The rows are new and have no marks yet; the uses set earlier are applied to them here.
        redraw_marks();
        // Selecting comes last, so whoever listens for the current row finds a filled and marked
        // tree.
        if (tree->topLevelItemCount() > 0 && !tree->currentItem()) {
            tree->setCurrentItem(tree->topLevelItem(0));
            tree->scrollToItem(tree->topLevelItem(0));
        }
    }
    void set_scene_refs(const ReferenceUses& refs) override
    {
        // The base class has to take the new uses first, since redraw_marks reads them back
        // through scene_refs().
        SceneTreeView::set_scene_refs(refs);
        redraw_marks();
    }
    void set_camera_refs(const ReferenceUses& refs) override
    {
        SceneTreeView::set_camera_refs(refs);
        redraw_marks();
    }

private:
    // Marks the rows already in the tree without rebuilding them, so selection and expansion stay.
    // Rows are matched to the document by position, and a row with no counterpart there counts as
    // having no picture.
    void redraw_marks()
    {
        const Json* scenes = document_records(document_.get(), QStringLiteral("scene"));
        for (int s = 0; s < tree->topLevelItemCount(); ++s) {
            QTreeWidgetItem* scene_row = tree->topLevelItem(s);
            // Scenes are looked up by name, so two scenes whose cleaned names are equal get the
            // same mark.
            set_reference_mark(scene_row, !scene_refs().value(_clean_name(scene_row->text(0))).empty());
            // Stands in for the set-ups of a row whose scene is not in the document; its children
            // then get an empty path.
            static const Json no_setups = Json::array();
            const Json& setups = scenes && s < static_cast<int>(scenes->size())
                                     ? json_array((*scenes)[static_cast<size_t>(s)], "camera_setups")
                                     : no_setups;
            for (int c = 0; c < scene_row->childCount(); ++c) {
                const QString path = c < static_cast<int>(setups.size())
                                         ? _normalize_path(json_str(setups[static_cast<size_t>(c)], "img_file_path"))
                                         : QString();
                // A set-up is looked up by its normalized picture path. One without a picture is
                // unreferenced at once, even if the uses held an empty key.
                set_reference_mark(scene_row->child(c), !path.isEmpty() && !camera_refs().value(path).empty());
            }
        }
    }
    // Adds to the scene of the current row; a set-up row carries its scene's index too. With no
    // current row the last scene is taken: 3 scenes give index 2, and an empty tree gives -1.
    void add_camera_here()
    {
        const auto current = _current_item_data();
        host_.add_camera(current ? current->scene_index : tree->topLevelItemCount() - 1);
    }
    // The row's type decides which host operation runs. With no current row nothing happens.
    void delete_current()
    {
        const auto current = _current_item_data();
        if (!current)
            return;
        if (current->type == QLatin1String("camera"))
            host_.delete_camera(current->scene_index, current->camera_index);
        else
            host_.delete_scene(current->scene_index);
    }
    // Builds the menu for the row under the pointer, which need not be the current one. Off the
    // rows only adding a scene is offered.
    void show_menu(const QPoint& pos)
    {
        QMenu menu(this);
        menu.addAction(QStringLiteral("新增场景"), this,
                       [this] { guarded_call(QStringLiteral("新增场景"), [this] { host_.add_scene(); }); });
        if (const auto clicked = item_data(tree->itemAt(pos))) {
            // The actions capture this copy and not the tree item, so an operation that reloads
            // the tree while it runs does not pull the indices from under them.
            const SceneTreeItemData row = *clicked;
            menu.addAction(QStringLiteral("新增镜头"), this, [this, row] {
                guarded_call(QStringLiteral("新增镜头"), [&] { host_.add_camera(row.scene_index); });
            });
            const bool camera = row.type == QLatin1String("camera");
            menu.addAction(camera ? QStringLiteral("删除镜头") : QStringLiteral("删除场景"), this, [this, row, camera] {
                guarded_call(QStringLiteral("删除"), [&] {
                    camera ? host_.delete_camera(row.scene_index, row.camera_index)
                           : host_.delete_scene(row.scene_index);
                });
            });
        }
        // exec blocks until the menu closes, so the menu can live on the stack. The position is
        // relative to the viewport, not to the tree's frame.
        menu.exec(tree->viewport()->mapToGlobal(pos));
    }

    ViewHost& host_;
    // Shared with whoever loaded it, so changes made there are seen by the next redraw_marks.
    std::shared_ptr<Json> document_;
};

// Adds nothing to the base class but its constructors, so what it shows and does is what the base
// does.
class PlaceholderSceneDetail : public SceneDetailView {
public:
    using SceneDetailView::SceneDetailView;
};

// Lists the names of one kind of resource, read only: adding and deleting just tell the user that
// they are not available.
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
        // The list stays between 260 and 320 pixels wide, and the stretch takes the rest of the
        // page.
        layout->addWidget(list_widget);
        layout->addStretch(1);
    }
    void set_json_path(const QString& path) override { json_path_ = path; }
    // Refills the list from the document and selects the first row. When there are no records of
    // this resource type the list stays empty.
    void load_data(std::shared_ptr<Json> document) override
    {
        document_ = std::move(document);
        list_widget->clear();
        const Json* items = document_records(document_.get(), resource_type());
        if (!items)
            return;
        // Any type other than "character" is labelled as a prop, as label() does too.
        const bool characters = resource_type() == QLatin1String("character");
        for (const Json& item : *items)
            list_widget->addItem(characters ? character_label(item) : prop_label(item));
        if (list_widget->count() > 0)
            list_widget->setCurrentRow(0);
    }
    // Nothing is edited on this page, so there is no history to step through and no outside change
    // to record.
    bool can_undo() const override { return false; }
    bool can_redo() const override { return false; }
    void undo() override {}
    void redo() override {}
    void note_external_change() override {}
    void add_item() override { host_.show_not_available(label(QStringLiteral("新增"))); }
    void delete_item() override { host_.show_not_available(label(QStringLiteral("删除"))); }

private:
    // Joins verb and noun for the message: "新增" gives "新增人物" on the character page and "新增物品" on
    // any other.
    QString label(const QString& verb) const
    {
        return verb + (resource_type() == QLatin1String("character") ? QStringLiteral("人物") : QStringLiteral("物品"));
    }
    ViewHost& host_;
    QString json_path_;
    std::shared_ptr<Json> document_;
};

// Mixes real and plain views: the shot list and the shot detail panel are the full widgets, the
// other three come from the classes above. Each call builds a new view and keeps no pointer to it.
class PlaceholderViews : public EditingViewFactory {
public:
    StoryboardListView* create_storyboard_list(ViewHost& host, ShotListModel& model) override
    {
        return new StoryboardListWidget(host, model);
    }
    ShotDetailView* create_detail_panel(ViewHost& host) override { return new DetailPanel(host, host.host_widget()); }
    SceneTreeView* create_scene_tree(ViewHost& host) override { return new PlaceholderSceneTree(host); }
    SceneDetailView* create_scene_detail_panel(ViewHost& host) override
    {
        return new PlaceholderSceneDetail(host.host_widget());
    }
    ResourceEditorView* create_resource_editor(ViewHost& host, const QString& name_key,
                                               const std::vector<ResourceFieldSpec>& fields,
                                               ImageSelectCallback image_select_callback,
                                               const QString& resource_type) override
    {
        return new PlaceholderResourceEditor(host, name_key, fields, std::move(image_select_callback), resource_type);
    }
};

}  // namespace

// The classes above are local to this file, so this is the way to get them; the caller owns the
// factory.
std::unique_ptr<EditingViewFactory> make_placeholder_views()
{
    return std::make_unique<PlaceholderViews>();
}

}  // namespace cq
