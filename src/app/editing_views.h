// What the main window builds and wires of the editing views: the shot
// list, the shot detail panel, the scene tree, the scene detail panel and the
// resource editors of the character and prop pages. The views subclass these
// bases; the window relies only on what is declared here and builds them
// through an EditingViewFactory, so a view can be replaced (or faked in a
// test) without touching the window.
#pragma once

#include "app/resource_fields.h"
#include "data/json_values.h"

#include <QListWidget>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace cq {

class MainWindow;

// The shot list: one row per shot of the open storyboard.
class StoryboardListView : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;
    MainWindow* main_window = nullptr;  // set by the window right after building it
};

// The shot detail panel; `current_index` is the position of the shot shown.
class ShotDetailView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int current_index = -1;
};

// The scene tree: scenes and their camera set-ups.
class SceneTreeView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// The scene and camera set-up detail panel.
class SceneDetailView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int current_scene_index = -1;
};

// Asks the window for an image: the field's current path, a default name,
// and the continuation that takes the chosen path (an empty one is ignored).
using ImageSelectCallback = std::function<void(const QString& current_path, const QString& default_name,
                                               std::function<void(const QString& chosen_path)> on_selected)>;

// The field-driven editor (list and detail) of the character or prop page.
class ResourceEditorView : public QWidget {
    Q_OBJECT
public:
    ResourceEditorView(QString name_key, std::vector<ResourceFieldSpec> fields, ImageSelectCallback image_select_callback,
                       QString resource_type, QWidget* parent = nullptr);

    const QString& name_key() const { return name_key_; }
    const std::vector<ResourceFieldSpec>& fields() const { return fields_; }
    const QString& resource_type() const { return resource_type_; }  // "character" or "prop"
    const ImageSelectCallback& image_select_callback() const { return image_select_callback_; }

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
    QString name_key_;
    std::vector<ResourceFieldSpec> fields_;
    ImageSelectCallback image_select_callback_;
    QString resource_type_;
};

// Builds the views of the four pages. Panels are built with the window as
// their parent; the window lays them out.
class EditingViewFactory {
public:
    virtual ~EditingViewFactory() = default;
    virtual StoryboardListView* create_storyboard_list(MainWindow& window) = 0;
    virtual ShotDetailView* create_detail_panel(MainWindow& window) = 0;
    virtual SceneTreeView* create_scene_tree(MainWindow& window) = 0;
    virtual SceneDetailView* create_scene_detail_panel(MainWindow& window) = 0;
    virtual ResourceEditorView* create_resource_editor(MainWindow& window, const QString& name_key,
                                                       const std::vector<ResourceFieldSpec>& fields,
                                                       ImageSelectCallback image_select_callback,
                                                       const QString& resource_type) = 0;
};

}  // namespace cq
