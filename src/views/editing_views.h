// What the main window builds and wires of the editing views: the shot
// list, the shot detail panel, the scene tree, the scene detail panel and the
// resource editors of the character and prop pages. The views subclass these
// bases; the window relies only on what is declared here and builds them
// through an EditingViewFactory, so a view can be replaced (or faked in a
// test) without touching the window.
//
// Views reach records through their document: they keep the document and a
// position and look the record up when they act. When the window replaces a
// document (a load, an undo) it binds the views to the new one.
#pragma once

#include "data/json_values.h"
#include "data/reference_tracker.h"
#include "workspace/record_keys.h"
#include "workspace/resource_fields.h"

#include <QListView>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace cq {

class ShotListModel;
class ViewHost;

// The shot list: a view over the ShotListModel of the open storyboard, one
// row per shot in list order (the model's ShotIndexRole is the row's item
// data {index}). Its signals carry rows: `itemClicked` when the user clicks a
// row (a row dragged to a new place is reported as clicked too),
// `currentRowChanged` whenever the current row moves (a click, the keys, a
// program's choice), `itemSelectionChanged` as the selection moves, and
// `shot_command` for the context menu's 新增, 复制, 剪切, 粘贴 and 删除
// ("add", "copy", "cut", "paste", "delete"), which the page carries out.
// The page shows the current row's shot, so the shot the panel acts on is
// the one highlighted. While rows are being removed the current row is
// reported once, where it settles, never by a row number about to change.
class StoryboardListView : public QListView {
    Q_OBJECT
public:
    // Views the model; the model outlives the view.
    StoryboardListView(ShotListModel& model, QWidget* parent = nullptr);

    ShotListModel& shot_model() const { return model_; }
    int count() const;
    // The current row, or -1.
    int currentRow() const;
    // Makes `row` current and selected (-1 clears); nothing outside the list.
    void setCurrentRow(int row);

signals:
    void itemClicked(int row);
    void currentRowChanged(int row);
    void itemSelectionChanged();
    void shot_command(const QString& command);

protected:
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QVector<int>& roles = QVector<int>()) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void showEvent(QShowEvent* event) override;

private:
    ShotListModel& model_;
    QPersistentModelIndex scroll_when_shown_;
    bool removing_rows_ = false;
    bool current_moved_while_removing_ = false;
};

// The shot detail panel; `current_index` is the position of the shot shown.
class ShotDetailView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int current_index = -1;
    // True while the panel commits an edit of its own: what it shows is the
    // record already, so its page does not bind it again.
    bool committing = false;

    // Binds the panel to the shot at `position` of `storyboard`, whose edits
    // then write into that record; a null storyboard unbinds it (edits do
    // nothing). Subclasses fill their fields and call this base.
    virtual void update_data(std::shared_ptr<Json> storyboard, int position);
    const std::shared_ptr<Json>& storyboard() const { return storyboard_; }

private:
    std::shared_ptr<Json> storyboard_;
};

// A row of the scene tree: a scene, or a camera set-up of a scene.
struct SceneTreeItemData {
    QString type;  // "scene" or "camera"
    int scene_index = -1;
    int camera_index = -1;  // set-up rows only
};

// The scene tree: scenes and their camera set-ups. `tree` holds one
// top-level row per scene in document order (its text the cleaned scene
// name) and, below it, one row per set-up in order. Its moves and colour
// tags change the scene document and commit through the workspace; its add
// and delete are requests its page carries out.
class SceneTreeView : public QWidget {
    Q_OBJECT
public:
    // Builds `tree` as a child and reports every change of its current row
    // through `on_item_selected`; subclasses lay it out and report nothing
    // themselves.
    explicit SceneTreeView(QWidget* parent = nullptr);
    QTreeWidget* tree = nullptr;

    // Set by the window: receives the data of each row made current.
    std::function<void(const SceneTreeItemData&)> on_item_selected;

    // Keeps the document and rebuilds the rows; when rows exist and none is
    // current, makes the first scene current. A null document or one without
    // scenes leaves the tree empty. Nothing is saved.
    virtual void load_data(std::shared_ptr<Json> scene_document) = 0;

    // The uses of each scene (by cleaned name) and of each set-up image (by
    // normalised path). The base stores them; subclasses redraw their
    // "referenced" marks and call the base.
    virtual void set_scene_refs(const ReferenceUses& refs);
    virtual void set_camera_refs(const ReferenceUses& refs);
    const ReferenceUses& scene_refs() const { return scene_refs_; }
    const ReferenceUses& camera_refs() const { return camera_refs_; }

    // Selects the first scene row whose text equals the trimmed name, scrolls
    // to it and reports it (also when it was current already). Nothing for an
    // empty name or when no row matches.
    void select_scene_by_name(const QString& name);

    // The data of the current row, or nothing when no row is current.
    std::optional<SceneTreeItemData> _current_item_data() const;

    static std::optional<SceneTreeItemData> item_data(const QTreeWidgetItem* item);
    static void set_item_data(QTreeWidgetItem* item, const SceneTreeItemData& data);

signals:
    void add_scene_requested();
    void add_camera_requested(int scene_index);
    void delete_scene_requested(int scene_index);
    void delete_camera_requested(int scene_index, int camera_index);

private:
    void report(const QTreeWidgetItem* item);
    ReferenceUses scene_refs_;
    ReferenceUses camera_refs_;
};

// The scene and camera set-up detail panel. It is bound to a scene, or to a
// set-up of a scene, of the scene document; its edits write into that record
// and commit through the workspace.
class SceneDetailView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int current_scene_index = -1;
    int current_camera_index = -1;  // -1 while a scene itself is shown

    // Shows the scene at `scene_index`. Subclasses fill their form and call
    // the base.
    virtual void update_scene(std::shared_ptr<Json> scene_document, int scene_index);
    // Shows the set-up at `camera_index` of that scene.
    virtual void update_camera(std::shared_ptr<Json> scene_document, int scene_index, int camera_index);
    // Forgets the scene and set-up shown; subclasses also hide their forms.
    virtual void clear();
    // The uses of each set-up image (by normalised path); the base stores
    // them, subclasses redraw the shown set-up's list of shots.
    virtual void set_camera_refs(const ReferenceUses& refs);

    const std::shared_ptr<Json>& scene_document() const { return scene_document_; }
    const ReferenceUses& camera_refs() const { return camera_refs_; }

private:
    std::shared_ptr<Json> scene_document_;
    ReferenceUses camera_refs_;
};

// Asks the window for an image: the field's current path, a default name,
// and the continuation that takes the chosen path (an empty one is ignored).
using ImageSelectCallback = std::function<void(const QString& current_path, const QString& default_name,
                                               std::function<void(const QString& chosen_path)> on_selected)>;

// The field-driven editor (list and detail) of the character or prop page.
// It keeps its own undo history of the page's document.
class ResourceEditorView : public QWidget {
    Q_OBJECT
public:
    // Builds `list_widget` as a child; subclasses lay it out.
    ResourceEditorView(QString name_key, std::vector<ResourceFieldSpec> fields,
                       ImageSelectCallback image_select_callback, QString resource_type, QWidget* parent = nullptr);

    const QString& name_key() const { return name_key_; }
    const std::vector<ResourceFieldSpec>& fields() const { return fields_; }
    const QString& resource_type() const { return resource_type_; }  // "character" or "prop"
    const ImageSelectCallback& image_select_callback() const { return image_select_callback_; }

    // One row per item of the page's list, in list order; making a row
    // current shows that item.
    QListWidget* list_widget = nullptr;

    // Names the page's document file (used to match generation tasks).
    virtual void set_json_path(const QString& path) = 0;
    // Takes the document's item list ("characters" or "props") as the page's
    // data, edited in place; a null document gives an empty page. Selects the
    // first row and restarts the editor's own history with this state.
    virtual void load_data(std::shared_ptr<Json> document) = 0;
    // The editor's own history.
    virtual bool can_undo() const = 0;
    virtual bool can_redo() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // The page's document changed outside the editor (an edit made
    // elsewhere, a generation result carried in first): the editor takes the
    // new state into its history as a step of its own, so an undo never drops
    // it, and redraws the cards and previews. A state equal to the current
    // one adds no step.
    virtual void note_external_change() = 0;
    // A generation result landed in the record `key` (record_keys.h): `field`
    // holds `value` now. It is no step: it goes into every state of the
    // history that holds the record, so no undo or redo takes it away.
    virtual void carry_result(RecordKey key, const QString& field, const QString& value) = 0;
    // True while the editor announces a change of its own to the workspace.
    virtual bool announcing_own_change() const { return false; }
    // The Edit menu's 新增, 删除, 复制 and 粘贴 on this page (it has no 剪切).
    virtual void add_item() = 0;
    virtual void delete_item() = 0;
    virtual void copy_item() = 0;
    virtual void paste_item() = 0;
    // A line above the page saying that its file was not loaded and why
    // (a damaged file left as it was); empty hides it. Every load_data
    // hides it again.
    virtual void show_not_loaded(const QString& text) = 0;
    // The uses of each item by cleaned name; the base stores them,
    // subclasses redraw their marks and the current item's list of shots.
    virtual void set_refs(const ReferenceUses& refs);
    const ReferenceUses& refs() const { return refs_; }

    // Empty until the window sets them.
    std::function<void(int shot_index)> jump_to_shot_callback;
    std::function<void(int row, const QString& generate_type, const Json& item, const QString& current_path,
                       const QString& key)>
        on_generate_image_request;
    std::function<void(const QString& image_path, const QString& key, int row, const QString& resource_type)>
        modify_image_callback;
    std::function<void(const QString& image_path, const QString& key, int row, const QString& resource_type)>
        history_image_callback;

signals:
    void data_changed();
    void final_prompt_requested(const QString& key);
    void gen_history_requested(const QString& key);
    void batch_generate_requested();

private:
    ReferenceUses refs_;
    QString name_key_;
    std::vector<ResourceFieldSpec> fields_;
    ImageSelectCallback image_select_callback_;
    QString resource_type_;
};

// Builds the views of the four pages; the window lays them out. The detail
// panels are built inside `parent`, the widget that lays them out: a panel
// built elsewhere and moved in would have all its style sheets applied again.
class EditingViewFactory {
public:
    virtual ~EditingViewFactory() = default;
    virtual StoryboardListView* create_storyboard_list(ViewHost& host, ShotListModel& model) = 0;
    virtual ShotDetailView* create_detail_panel(ViewHost& host, QWidget* parent) = 0;
    virtual SceneTreeView* create_scene_tree(ViewHost& host) = 0;
    virtual SceneDetailView* create_scene_detail_panel(ViewHost& host, QWidget* parent) = 0;
    virtual ResourceEditorView* create_resource_editor(ViewHost& host, const QString& name_key,
                                                       const std::vector<ResourceFieldSpec>& fields,
                                                       ImageSelectCallback image_select_callback,
                                                       const QString& resource_type) = 0;
};

// The program's views (tests build their own factories or use these).
std::unique_ptr<EditingViewFactory> make_program_views();

}  // namespace cq
