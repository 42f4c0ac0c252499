// The scene page's tree: one row per scene and, below it, one row per camera
// set-up, each with a dot for its generated image, a mark telling whether a
// shot uses it and its colour tag; a tool bar and a context menu to add,
// delete and reorder scenes and set-ups, set colour tags and start the scene
// batches.
//
// The tree keeps the scene document it was loaded with and looks records up
// by position when it acts; an edit made while another document is open (a
// reload, an undo) is dropped. Moves and colour tags are scene commits of the
// workspace, so the scene history can undo them. An edit of one scene,
// announced by the workspace, updates that scene's rows only: expansion and
// selection stay. Adding and deleting are requests the scene page carries out.
#pragma once

#include "views/editing_views.h"
#include "workspace/record_keys.h"

#include <QIcon>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QPushButton;

namespace cq {

class ViewHost;

class SceneTreeWidget : public SceneTreeView {
    Q_OBJECT
public:
    // Column 2's role holding the row's colour tag ("red" … or empty).
    static constexpr int ColorTagRole = Qt::UserRole + 1;

    enum class ImageState { Generating, Unset, Present, Missing };

    explicit SceneTreeWidget(ViewHost& host, QWidget* parent = nullptr);

    void load_data(std::shared_ptr<Json> scene_document) override;
    void set_scene_refs(const ReferenceUses& refs) override;
    void set_camera_refs(const ReferenceUses& refs) override;

    // Recomputes every row's dot.
    void refresh_image_status_icons();
    // One scene row's dot and pill; nothing without the row or the record.
    void update_scene_icon(int scene_index);
    // One set-up row's dot, pill and referenced mark.
    void update_camera_icon(int scene_index, int camera_index);

    // The current row one place up (-1) or down (+1) among its siblings.
    void move_current(int step);
    // Sets the colour tag of a scene (camera_index < 0) or of one of its
    // set-ups; an empty colour removes it.
    void set_color_tag(const QString& color, int scene_index, int camera_index = -1);
    // The context menu of the row at `position` (viewport coordinates),
    // which becomes current first; nullptr without a scene document. The
    // caller owns the menu.
    QMenu* create_context_menu(const QPoint& position);

    // The state a row's dot shows.
    ImageState scene_image_state(int scene_index) const;
    ImageState camera_image_state(int scene_index, int camera_index) const;
    static QString image_state_color(ImageState state);

    // The scene batches; while unset, their menu entries say they are not
    // available yet.
    std::function<void()> batch_generate_scene_whole_views;
    std::function<void()> batch_generate_camera_images;

    QWidget* bottom_toolbar = nullptr;
    QMap<QString, QPushButton*> bottom_btns;
    QMenu* batch_menu = nullptr;

private:
    // The loaded document's scene list while it is still the open one.
    Json* open_scenes();
    const Json* loaded_scenes() const;
    // The keys of the loaded document's records while it is the open one.
    std::shared_ptr<const RecordKeys> open_keys() const;
    const Json* scene_record(int scene_index) const;
    const Json* camera_record(int scene_index, int camera_index) const;

    void fill_scene_row(QTreeWidgetItem* row, int scene_index);
    void fill_camera_row(QTreeWidgetItem* row, int scene_index, int camera_index);
    void set_dot(QTreeWidgetItem* row, ImageState state);
    void set_pill(QTreeWidgetItem* row, const Json& record);
    void set_scene_mark(QTreeWidgetItem* row);
    void set_camera_mark(QTreeWidgetItem* row, const Json& setup);
    // Rows first..last follow their records (text, marks, set-up rows).
    void refresh_scene_rows(int first, int last);
    void update_buttons();
    void add_camera_here();
    void delete_current();
    void run_batch(const std::function<void()>& hook, const QString& feature);

    ViewHost& host_;
    std::shared_ptr<Json> document_;
};

}  // namespace cq
