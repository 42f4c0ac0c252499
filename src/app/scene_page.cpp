/*
 * Runs the scene page of the main window: scene tree, detail panel and screenplay, created
 * together on first need. Workspace signals are followed from construction on; while no widgets
 * exist they only set stale flags, which ensure_built() later spends. A selected tree row passes
 * through on_scene_tree_selected() to the panel and then to the screenplay highlight, which uses
 * the scene's chapter or, failing that, the shots that refer to it. Commands change the
 * workspace's JSON first, report the change and commit, and look up tree rows only after the tree
 * was rebuilt, because a rebuild replaces the row items.
 */
#include "app/scene_page.h"

#include "app/page_layout.h"
#include "app/screenplay_panel.h"
#include "data/crash_guard.h"
#include "data/reference_tracker.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"
#include "views/scene_actions.h"
#include "views/scene_detail_panel.h"
#include "views/scene_tree_widget.h"
#include "workspace/documents.h"
#include "workspace/scene_ops.h"
#include "workspace/storyboard_ops.h"
#include "workspace/workspace.h"

#include <QSplitter>
#include <QTreeWidget>

namespace cq {
namespace {

// The scene's stored name, or "场景{n}" when it has no `scene_name`.
QString stored_scene_name(const Json& scene, int scene_index)
{
    // Only a missing key brings the fallback, whose number is one-based: scene_index 0 gives
    // "场景1".
    const Json* name = json_find(scene, "scene_name");
    return name ? value_str(*name) : QStringLiteral("场景%1").arg(scene_index + 1);
}

bool has_scenes(const Workspace& ws)
{
    // A missing scene list and an empty one count the same here.
    const Json* scenes = ws.records(KIND_SCENE);
    return scenes && !scenes->empty();
}

void make_current(QTreeWidget* tree, QTreeWidgetItem* item)
{
    // This emits currentItemChanged when the row differs, so remember_selection() runs inside the
    // call for rows chosen by code too.
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
}

}  // namespace

ScenePage::ScenePage(ViewHost& host, EditingViewFactory& views, std::function<void(const QString& batch)> run_batch,
                     int prompt_font_size, QWidget* frame, QObject* parent)
    : QObject(parent), host_(host), workspace_(host.workspace()), views_(views), run_batch_(std::move(run_batch)),
      prompt_font_size_(prompt_font_size), page_(frame)
{
    // Connected before any widget exists, so that changes arriving while the page is unbuilt are
    // recorded as stale flags and not lost.
    follow_workspace();
}

SceneTreeView* ScenePage::tree() const
{
    // Const for the caller only: the first call creates the widgets and emits built(), so it can
    // run the slots connected to that signal.
    const_cast<ScenePage*>(this)->ensure_built();
    return tree_;
}

SceneDetailView* ScenePage::panel() const
{
    const_cast<ScenePage*>(this)->ensure_built();
    return panel_;
}

ScreenplayPanel* ScenePage::screenplay() const
{
    const_cast<ScenePage*>(this)->ensure_built();
    return screenplay_;
}

QSplitter* ScenePage::splitter() const
{
    const_cast<ScenePage*>(this)->ensure_built();
    return splitter_;
}

void ScenePage::ensure_built()
{
    if (built_)
        return;
    // Set before build(), not after: loading the tree below can select a row, and its handler
    // on_scene_tree_selected() calls ensure_built() again. With the flag still false that would
    // build a second set of widgets.
    built_ = true;
    // Loading the tree now makes a row current; that is no choice of the
    // user's, and the row remembered stays.
    const Json remembered = remembered_;
    build();
    // What the page would show had it been built with the window.
    if (pending_screenplay_) {
        // The text goes in before the tree is loaded. A row selected by the load highlights its
        // passage, and set_content() ends by clearing matches, so the other order would lose the
        // highlight.
        screenplay_->set_content(pending_screenplay_->first, pending_screenplay_->second);
        pending_screenplay_.reset();
    }
    // Done on every build, because the references_changed handler ignores the signal while the
    // page is unbuilt.
    apply_references();
    if (tree_stale_) {
        tree_stale_ = false;
        reload_tree();
    }
    // Put back before built() is emitted, so that a slot which calls restore_selection() finds the
    // user's row and not the one the load selected.
    remembered_ = remembered;
    emit built();
}

void ScenePage::build()
{
    const TwoPanePage layout = make_two_pane_page(page_);
    splitter_ = layout.outer;
    QWidget* tree_panel = layout.list_panel;
    tree_ = views_.create_scene_tree(host_);
    tree_->on_item_selected = [this](const SceneTreeItemData& item) {
        guarded_call(QStringLiteral("场景树选择"), [&] { on_scene_tree_selected(item); });
    };
    tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tree_panel->layout()->addWidget(tree_);
    connect(tree_, &SceneTreeView::add_scene_requested, this,
            guarded(QStringLiteral("新增场景"), [this] { add_scene(); }));
    connect(tree_, &SceneTreeView::add_camera_requested, this,
            [this](int scene) { guarded_call(QStringLiteral("新增镜头"), [&] { add_camera(scene); }); });
    connect(tree_, &SceneTreeView::delete_scene_requested, this,
            [this](int scene) { guarded_call(QStringLiteral("删除场景"), [&] { delete_scene(scene); }); });
    connect(tree_, &SceneTreeView::delete_camera_requested, this, [this](int scene, int camera) {
        guarded_call(QStringLiteral("删除镜头"), [&] { delete_camera(scene, camera); });
    });
    // Fires for rows made current by code as well, so a tree load overwrites remembered_;
    // ensure_built() saves and restores it for this reason.
    connect(tree_->tree, &QTreeWidget::currentItemChanged, this,
            guarded(QStringLiteral("场景树选择记忆"), [this] { remember_selection(); }));

    panel_ = views_.create_scene_detail_panel(host_, layout.inner);
    // The batch function is captured by copy, and an empty one is tested for because calling an
    // empty std::function throws.
    const auto camera_batch = guarded(QStringLiteral("批量生成机位图"), [run_batch = run_batch_] {
        if (run_batch)
            run_batch(QStringLiteral("camera_images"));
    });
    // The generation dialogs are shared with the shot panel: one at a time.
    if (auto* scene_panel = dynamic_cast<SceneDetailPanel*>(panel_)) {
        (new SceneActions(host_, *scene_panel, default_manager(), scene_panel))->connect_panel();
        scene_panel->batch_generate_camera_images = camera_batch;
    }
    // The factory returns the view by its base type; the batch callbacks exist on the concrete
    // widget, so another kind of view is simply left without them.
    if (auto* tree = dynamic_cast<SceneTreeWidget*>(tree_)) {
        tree->batch_generate_camera_images = camera_batch;
        tree->batch_generate_scene_whole_views =
            guarded(QStringLiteral("批量生成场景全景图"), [run_batch = run_batch_] {
                if (run_batch)
                    run_batch(QStringLiteral("whole_views"));
            });
    }
    // Built without match controls: this page has no previous and next buttons, and the panel's
    // match counter stays absent.
    screenplay_ = new ScreenplayPanel(false, prompt_font_size_, layout.inner);
    add_detail_and_script(layout, panel_, screenplay_);
}

void ScenePage::follow_workspace()
{
    // The chapter map goes by scene position and name: any change of the
    // scene list (a move, a rename, an insert or removal) makes it stale.
    const auto reshaped = [this](const QString& kind) {
        if (kind != KIND_SCENE)
            return;
        // Marked before the check for widgets, since scene_chapter_map() can be asked for while
        // the page is unbuilt.
        chapters_stale_ = true;
        if (!is_built()) {
            // However many changes arrive before the build, they leave one flag and cost one load
            // in ensure_built().
            tree_stale_ = true;
            return;
        }
        guarded_call(QStringLiteral("场景页刷新"), [this] { reload_tree(); });
    };
    connect(&workspace_, &Workspace::document_replaced, this, reshaped);
    connect(&workspace_, &Workspace::records_inserted, this, reshaped);
    connect(&workspace_, &Workspace::records_removed, this, reshaped);
    // Moves and field edits make the chapter map stale but do not reload the tree from here, so
    // typing in a scene form does not rebuild the rows.
    connect(&workspace_, &Workspace::records_moved, this, [this](const QString& kind) {
        if (kind == KIND_SCENE)
            chapters_stale_ = true;
    });
    connect(&workspace_, &Workspace::records_changed, this, [this](const QString& kind) {
        if (kind == KIND_SCENE)
            chapters_stale_ = true;
    });
    // The "referenced" marks follow the workspace's maps.
    connect(&workspace_, &Workspace::references_changed, this, guarded(QStringLiteral("引用标记"), [this] {
        if (is_built())
            apply_references();
    }));
}

void ScenePage::apply_references()
{
    const ReferenceMap& map = workspace_.references();
    tree_->set_scene_refs(map.scenes);
    tree_->set_camera_refs(map.cameras);
    panel_->set_camera_refs(map.cameras);
}

void ScenePage::reload_tree()
{
    tree_->load_data(workspace_.data(KIND_SCENE));
    // With no scene left no row can be selected to replace the panel's content, so it is emptied
    // here.
    if (!has_scenes(workspace_))
        panel_->clear();
}

// --- the screenplay ------------------------------------------------------------------------

void ScenePage::set_screenplay(const QString& shown, bool rich)
{
    // While unbuilt only the latest text is kept; a second call replaces the first.
    if (is_built())
        screenplay_->set_content(shown, rich);
    else
        pending_screenplay_ = std::make_pair(shown, rich);
}

void ScenePage::set_script_content(const QString& content)
{
    script_content_ = content;
    // The chapter map is computed from the scene list and this text together, so new text makes it
    // stale just as a changed list does.
    chapters_stale_ = true;
}

const std::map<int, ScriptChapter>& ScenePage::scene_chapter_map() const
{
    // The map is a cache filled on demand inside a const method. Callers get a reference to the
    // member, whose entries are replaced by the next rebuild, so iterators into it should not be
    // kept across workspace changes.
    if (chapters_stale_) {
        chapters_ = build_scene_chapter_map(workspace_.data(KIND_SCENE).get(), script_content_);
        chapters_stale_ = false;
    }
    return chapters_;
}

void ScenePage::update_script_highlight(int scene_index, int camera_index)
{
    ScreenplayPanel* panel = screenplay();
    // Cleared before any check, so that each early return below leaves no passage of the previous
    // row highlighted.
    panel->clear_matches();
    const Json* scene = workspace_.record(KIND_SCENE, scene_index);
    if (!scene)
        return;
    const Json* camera = nullptr;
    // Only -1 stands for the scene itself. Any other value must be a position in the list: with 3
    // set-ups, 0 to 2 pass, while 3 and -2 end here with nothing highlighted.
    if (camera_index != -1) {
        const Json& setups = json_array(*scene, "camera_setups");
        if (camera_index < 0 || camera_index >= static_cast<int>(setups.size()))
            return;
        camera = &setups[static_cast<size_t>(camera_index)];
    }
    const std::map<int, ScriptChapter>& chapters = scene_chapter_map();
    const auto chapter = chapters.find(scene_index);
    if (chapter != chapters.end()) {
        // Ranges are computed on the panel's own plain text, not on script_content_, because
        // show_matches() uses them as positions in the displayed document.
        panel->show_matches(chapter_ranges(chapter->second, camera, panel->plain_text()));
        return;
    }

    // Without a chapter: the passages of the shots that use the scene or set-up.
    const Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots || shots->empty())
        return;
    ShotReferences uses;
    if (!camera) {
        // The reference maps have different keys: scenes go by cleaned name, set-ups by normalized
        // image path. The lookup must apply the same cleaning or it finds nothing.
        uses = workspace_.references().scenes.value(_clean_name(json_str(*scene, "scene_name")));
    } else {
        const QString image = _normalize_path(json_str(*camera, "img_file_path"));
        // A set-up without an image path is not looked up, and `uses` stays empty.
        if (!image.isEmpty())
            uses = workspace_.references().cameras.value(image);
    }
    panel->show_matches(shot_passage_ranges(*shots, uses, panel->plain_text()));
}

void ScenePage::refresh_script_highlight()
{
    // An unbuilt page shows no row yet.
    if (!is_built())
        return;
    if (const auto current = tree_->_current_item_data())
        update_script_highlight(current->scene_index,
                                current->type == QLatin1String("camera") ? current->camera_index : -1);
}

// --- selection --------------------------------------------------------------------------------

void ScenePage::on_scene_tree_selected(const SceneTreeItemData& item)
{
    // Direct callers may arrive before the page is shown; panel_ is used below without a null
    // check.
    ensure_built();
    const std::shared_ptr<Json>& document = workspace_.data(KIND_SCENE);
    Json* scene = document_record(document.get(), KIND_SCENE, item.scene_index);
    if (!scene || document->empty())
        return;
    if (item.type == QLatin1String("scene")) {
        panel_->update_scene(document, item.scene_index);
        update_script_highlight(item.scene_index, -1);
    } else if (item.type == QLatin1String("camera")) {
        const Json& setups = json_array(*scene, "camera_setups");
        // The item describes a tree row, which may lag behind the document, so its position is
        // checked against the current list.
        if (item.camera_index < 0 || item.camera_index >= static_cast<int>(setups.size()))
            return;
        panel_->update_camera(document, item.scene_index, item.camera_index);
        update_script_highlight(item.scene_index, item.camera_index);
    }
}

void ScenePage::remember_selection()
{
    const auto current = tree_->_current_item_data();
    // No current row, as after the tree is emptied, is remembered as null.
    if (!current) {
        remembered_ = nullptr;
        return;
    }
    // Positions are stored, not names or item pointers, so the memory outlives a rebuild of the
    // tree. The third scene's row gives type "scene", scene_index 2, camera_index -1.
    remembered_ = {{"type", current->type.toStdString()},
                   {"scene_index", current->scene_index},
                   {"camera_index", current->type == QLatin1String("camera") ? current->camera_index : -1}};
}

void ScenePage::restore_selection()
{
    ensure_built();
    const Json* scenes = workspace_.records(KIND_SCENE);
    QTreeWidget* tree = tree_->tree;
    if (!scenes || scenes->empty() || tree->topLevelItemCount() == 0)
        return;
    const Json memory = remembered_;
    const QString type = json_str(memory, "type");
    const int scene_index = static_cast<int>(json_int(memory, "scene_index", -1));
    const int camera_index = static_cast<int>(json_int(memory, "camera_index", -1));
    // The position must exist both in the document and among the tree's rows, as the two can
    // differ for a moment.
    const bool scene_exists =
        scene_index >= 0 && scene_index < static_cast<int>(scenes->size()) && scene_index < tree->topLevelItemCount();
    if (scene_exists && type == QLatin1String("scene")) {
        make_current(tree, tree->topLevelItem(scene_index));
        return;
    }
    if (scene_exists && type == QLatin1String("camera")) {
        QTreeWidgetItem* scene_row = tree->topLevelItem(scene_index);
        scene_row->setExpanded(true);
        const Json& setups = json_array((*scenes)[static_cast<size_t>(scene_index)], "camera_setups");
        if (camera_index >= 0 && camera_index < static_cast<int>(setups.size()) &&
            camera_index < scene_row->childCount()) {
            make_current(tree, scene_row->child(camera_index));
            return;
        }
    }
    // Reached when nothing is remembered or the remembered row is gone. A remembered set-up 4 in a
    // scene that now has 3 set-ups also ends here, at the first scene's row and not at its own
    // scene.
    make_current(tree, tree->topLevelItem(0));
}

// --- adding and deleting ------------------------------------------------------------------------

QTreeWidgetItem* ScenePage::tree_row(int scene_index, int camera_index) const
{
    // tree_row(2) is the third scene's row and tree_row(2, 0) its first set-up. Qt returns null
    // for a position past the end, so callers must expect null.
    QTreeWidgetItem* scene_row = scene_index >= 0 ? tree_->tree->topLevelItem(scene_index) : nullptr;
    if (!scene_row || camera_index < 0)
        return scene_row;
    return scene_row->child(camera_index);
}

Json* ScenePage::target_scene(int scene_index)
{
    if (!has_scenes(workspace_))
        return nullptr;
    // The result points into the workspace's own list. Inserting or removing scenes can invalidate
    // it, so it must not be kept across a modal prompt.
    Json* scene = workspace_.record(KIND_SCENE, scene_index);
    if (!scene)
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("目标场景不存在"));
    return scene;
}

void ScenePage::make_row_current(QTreeWidgetItem* row)
{
    if (row)
        make_current(tree_->tree, row);
}

void ScenePage::add_scene()
{
    ensure_built();
    const std::shared_ptr<Json>& document = workspace_.data(KIND_SCENE);
    if (!document || document->empty())
        return;
    const int position = append_scene(*document);
    // A negative position means nothing was appended, so no change is reported or committed.
    if (position < 0)
        return;
    // The notification comes before the row lookup: the records_inserted handler reloads the tree,
    // and the new row does not exist until then.
    workspace_.notify_records_inserted(KIND_SCENE, position, 1);
    workspace_.commit(KIND_SCENE);
    make_row_current(tree_row(position));
    host_.show_status(QStringLiteral("已新增场景 %1").arg(position + 1));
}

void ScenePage::add_camera(int scene_index)
{
    ensure_built();
    Json* scene = target_scene(scene_index);
    if (!scene)
        return;
    const int position = append_camera_setup(*scene, scene_index);
    if (position < 0)
        return;
    // The new set-up is last, so its position equals the old count: adding to 3 set-ups gives
    // position 3, hence 3 for both arguments.
    workspace_.note_setups_rearranged(scene_index, source_after_insert(position, position));
    const QString shot_id = json_str((*scene)["camera_setups"][static_cast<size_t>(position)], "shot_id");
    // The set-ups hang below their scene's row: the tree is built again.
    workspace_.commit(KIND_SCENE);
    reload_tree();
    // Looked up after the reload, which replaced the items; any row pointer taken earlier would
    // dangle.
    if (QTreeWidgetItem* scene_row = tree_row(scene_index))
        scene_row->setExpanded(true);
    make_row_current(tree_row(scene_index, position));
    host_.show_status(QStringLiteral("已新增镜头 %1").arg(shot_id));
}

void ScenePage::delete_scene(int scene_index)
{
    ensure_built();
    const Json* scene = target_scene(scene_index);
    if (!scene)
        return;
    // Copied out now, because the prompt and the removal can both invalidate `scene`, and the name
    // is still needed for the closing status message.
    const QString name = stored_scene_name(*scene, scene_index);
    const int setups = static_cast<int>(json_array(*scene, "camera_setups").size());
    if (!host_.prompts().ask_yes_no(
            host_.host_widget(), QStringLiteral("确认删除"),
            QStringLiteral("确定要删除该场景吗？\n\n场景名称: %1\n包含镜头数: %2").arg(name, QString::number(setups))))
        return;
    // The answer came from a modal box: look the list up again.
    Json* scenes = workspace_.records(KIND_SCENE);
    // No value means nothing was removed, and the command ends without a commit. Otherwise the
    // value is the position to select next, negative when no scene is left.
    const std::optional<int> next = scenes ? remove_list_element(*scenes, scene_index) : std::nullopt;
    if (!next)
        return;
    // As in add_scene(), this reloads the tree, so the row for `next` is looked up among the new
    // items.
    workspace_.notify_records_removed(KIND_SCENE, scene_index, 1);
    workspace_.commit(KIND_SCENE);
    if (*next >= 0)
        make_row_current(tree_row(*next));
    else
        panel_->clear();
    host_.show_status(QStringLiteral("已删除场景 %1").arg(name));
}

void ScenePage::delete_camera(int scene_index, int camera_index)
{
    ensure_built();
    const Json* scene = target_scene(scene_index);
    if (!scene)
        return;
    const Json& setups = json_array(*scene, "camera_setups");
    if (camera_index < 0 || camera_index >= static_cast<int>(setups.size())) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("目标镜头不存在"));
        return;
    }
    const Json& setup = setups[static_cast<size_t>(camera_index)];
    QString label = camera_setup_label(setup);
    // The label falls back to the stored shot_id and then to a fixed text. Being a copy, it stays
    // usable after the set-up is gone.
    if (label.isEmpty())
        label = json_find(setup, "shot_id") ? json_str(setup, "shot_id") : QStringLiteral("未知镜头");
    if (!host_.prompts().ask_yes_no(host_.host_widget(), QStringLiteral("确认删除"),
                                    QStringLiteral("确定要删除该镜头吗？\n\n镜头: %1").arg(label)))
        return;
    // The modal box ran an event loop, so `scene`, `setups` and `setup` may be stale and
    // everything is looked up again. If the scene has vanished, `list` is null, `next` has no
    // value and the command ends quietly.
    Json* now = workspace_.record(KIND_SCENE, scene_index);
    Json* list = now ? json_list_for_edit(*now, "camera_setups") : nullptr;
    // Taken before the removal shrinks the list, as source_after_remove() is given the old count:
    // deleting position 1 of 4 passes 4 and 1.
    const int before = list ? static_cast<int>(list->size()) : 0;
    const std::optional<int> next = list ? remove_list_element(*list, camera_index) : std::nullopt;
    if (!next)
        return;
    workspace_.note_setups_rearranged(scene_index, source_after_remove(before, camera_index));
    workspace_.commit(KIND_SCENE);
    // Removing a set-up sends no scene insert or removal signal from here, so the tree is rebuilt
    // by hand before rows are looked up.
    reload_tree();
    QTreeWidgetItem* scene_row = tree_row(scene_index);
    if (scene_row && *next >= 0)
        scene_row->setExpanded(true);
    // When the last set-up was deleted the selection moves to the scene's own row; a null row is
    // ignored by make_row_current().
    make_row_current(*next >= 0 ? tree_row(scene_index, *next) : scene_row);
    host_.show_status(QStringLiteral("已删除镜头 %1").arg(label));
}

}  // namespace cq
