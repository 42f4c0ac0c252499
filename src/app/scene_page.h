// The scene page: the scene tree, the scene / camera set-up panel and the
// screenplay beside them. The page owns its widgets and follows the
// workspace: a replaced or reshaped scene document rebuilds the tree, the
// reference maps redraw its marks, and the chapter of each scene is found
// again when the scene list has changed since. Its commands add and delete
// scenes and camera set-ups, each one scene commit followed by the selection
// of the row it worked on.
//
// The widgets are built when the page is first needed (shown, or reached
// through an accessor or a command), not with the window: until then the
// page keeps what they would show (the screenplay, whether the tree must be
// loaded) and they take the workspace's state as it is then.
#pragma once

#include "data/json_values.h"
#include "workspace/script_matching.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>

class QSplitter;
class QTreeWidgetItem;
class QWidget;

namespace cq {

class EditingViewFactory;
class ScreenplayPanel;
class SceneDetailView;
class SceneTreeView;
struct SceneTreeItemData;
class ViewHost;
class Workspace;

class ScenePage : public QObject {
    Q_OBJECT
public:
    // `run_batch` starts a batch of the scene file: "whole_views" (the tree's
    // "批量生成场景图") or "camera_images" (the panel's and the tree's
    // "批量生成机位图"). The widgets go into `frame`, which the window has
    // placed (page_layout.h), once they are built.
    ScenePage(ViewHost& host, EditingViewFactory& views, std::function<void(const QString& batch)> run_batch,
              int prompt_font_size, QWidget* frame, QObject* parent = nullptr);

    // The page's frame, empty until the page is built.
    QWidget* widget() const { return page_; }
    // Each builds the page first when it is not built yet.
    SceneTreeView* tree() const;
    SceneDetailView* panel() const;
    ScreenplayPanel* screenplay() const;
    QSplitter* splitter() const;
    // The splitter, or nullptr while the page is not built.
    QSplitter* built_splitter() const { return splitter_; }
    bool is_built() const { return built_; }
    void ensure_built();

    // The screenplay to show (HTML for a rendered Markdown file, else plain
    // text), kept until the page is built.
    void set_screenplay(const QString& shown, bool rich);
    // The screenplay's raw text, for the chapters of the scenes.
    void set_script_content(const QString& content);
    // The chapter of each scene position (rebuilt here first when the scene
    // list changed since).
    const std::map<int, ScriptChapter>& scene_chapter_map() const;

    // The tree row remembered for when the page is shown again: {type,
    // scene_index, camera_index}, or null.
    Json& remembered_selection() { return remembered_; }
    void restore_selection();

    // --- commands ------------------------------------------------------------------
    // The tree's current row changed: shows that scene or set-up.
    void on_scene_tree_selected(const SceneTreeItemData& item);
    void add_scene();
    void add_camera(int scene_index);
    void delete_scene(int scene_index);
    void delete_camera(int scene_index, int camera_index);
    // The chapter of a scene, or the passage of its set-up (camera_index -1:
    // the scene), in the page's screenplay; nothing for a position outside
    // the list.
    void update_script_highlight(int scene_index, int camera_index);
    // The passage of the row shown, found again (a new screenplay).
    void refresh_script_highlight();

signals:
    // The widgets were built just now.
    void built();

private:
    void build();
    void follow_workspace();
    // The workspace's "referenced" marks onto the built tree and panel.
    void apply_references();
    void reload_tree();
    void remember_selection();
    // The scene an operation names; nullptr without a scene document, or
    // after the warning for a position outside the list.
    Json* target_scene(int scene_index);
    QTreeWidgetItem* tree_row(int scene_index, int camera_index = -1) const;
    void make_row_current(QTreeWidgetItem* row);
    ViewHost& host_;
    Workspace& workspace_;
    EditingViewFactory& views_;
    std::function<void(const QString& batch)> run_batch_;
    int prompt_font_size_;
    QString script_content_;
    // Rebuilt when asked for after a change of the scene list, not on every
    // keystroke of a scene form.
    mutable std::map<int, ScriptChapter> chapters_;
    mutable bool chapters_stale_ = true;
    Json remembered_ = nullptr;
    // What the page shows once it is built: the screenplay, and whether the
    // tree must be loaded from the workspace.
    std::optional<std::pair<QString, bool>> pending_screenplay_;
    bool tree_stale_ = false;
    bool built_ = false;

    QWidget* page_ = nullptr;
    SceneTreeView* tree_ = nullptr;
    SceneDetailView* panel_ = nullptr;
    ScreenplayPanel* screenplay_ = nullptr;
    QSplitter* splitter_ = nullptr;
};

}  // namespace cq
