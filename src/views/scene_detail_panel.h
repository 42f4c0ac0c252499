// The scene page's right-hand editor: the form of one scene (names, style,
// whole-view prompt, whole view and five special views, reference images,
// the shots that use it) or of one camera set-up (id, framing, position,
// prompt, image, reference images, the shots that use its image).
//
// The panel keeps the document and the positions it was bound to and looks
// the record up for every edit; once the document is no longer the open one
// (a reload, an undo) or the record is gone, an edit is dropped. Every edit
// is a scene commit of the workspace, which announces it (the tree follows).
//
// Generation, prompt, history, modification and picture choice actions are
// handed to hooks set by their owner; an unset hook says the feature is not
// available yet. The previews decode what the preview cache lacks on a
// decoding thread.
#pragma once

#include "views/editing_views.h"

#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QGridLayout;

namespace cq {

class ClickableImageLabel;
class ReferenceImagesWidget;
class ViewHost;

class SceneDetailPanel : public SceneDetailView {
    Q_OBJECT
public:
    explicit SceneDetailPanel(ViewHost& host, QWidget* parent = nullptr);

    void update_scene(std::shared_ptr<Json> scene_document, int scene_index) override;
    void update_camera(std::shared_ptr<Json> scene_document, int scene_index, int camera_index) override;
    void clear() override;
    void set_camera_refs(const ReferenceUses& refs) override;

    // Show a path (or a scene's five special views) in the previews; they
    // store nothing.
    void update_whole_view_image(const QString& path);
    void update_multi_view_images(const Json& scene);
    void update_camera_image(const QString& path);

    // The bound records while the bound document is the open one, else nullptr.
    Json* get_scene();
    Json* get_camera();

    // Hides the toolkit's blockSignals: blocks the change signals of the
    // twelve editors only; the panel's own signals are never blocked.
    void blockSignals(bool block);

    // The image choices go to `choose_picture` for the record bound now;
    // a deletion tells `picture_deleted` first.
    void on_whole_view_img_click();
    void on_whole_view_img_delete();
    void on_select_multi_view_image(const QString& view);
    void on_delete_multi_view_image(const QString& view);
    void on_camera_img_click();
    void on_camera_img_delete();
    // The preview of the picture under `key` of a scene (or set-up), or
    // nullptr for a key no preview shows.
    ClickableImageLabel* preview_of(const std::string& key, bool camera) const;
    // Shows in that preview what the bound record holds under `key`.
    void show_record_picture(const std::string& key, bool camera);
    QMenu* create_path_label_menu(QLabel* label);
    void _refresh_generating_borders();

    // Which previews carry the generating border: "whole_view", "camera"
    // or a special view's type.
    bool is_generating(const QString& preview) const;

    // Hooks of the generation, prompt and history actions.
    std::function<void()> generate_whole_view;
    std::function<void()> show_whole_view_prompt;
    std::function<void()> show_whole_view_history;
    std::function<void(const QString& view)> generate_multi_view;
    std::function<void(const QString& view)> show_multi_view_prompt;
    std::function<void()> generate_camera_image;
    std::function<void()> show_camera_prompt;
    std::function<void()> batch_generate_camera_images;
    std::function<void()> show_camera_history;
    // The previews' "修改成图" and "历史修改图": the target ("scene_whole_view",
    // "scene_multi_view" or "camera_image"), the view type for a special
    // view, and the image.
    std::function<void(const QString& target, const QString& view, const QString& image_path)> modify_image;
    std::function<void(const QString& target, const QString& view, const QString& image_path)> image_history;
    // Choosing the bound scene's (or set-up's) picture under `key` through
    // the project image picker (`context` is the picker's); and a picture of
    // the bound record deleted, so that a choice still on its way for it
    // does not come back.
    std::function<void(const QString& context, const std::string& key, bool camera)> choose_picture;
    std::function<void(const std::string& key, bool camera)> picture_deleted;

    // The widgets, for the window and the tests.
    QLabel* title_label = nullptr;
    QWidget* scene_form = nullptr;
    QWidget* camera_form = nullptr;
    QLineEdit* scene_name_edit = nullptr;
    QLineEdit* era_edit = nullptr;
    QLineEdit* design_style_edit = nullptr;
    QLineEdit* color_palette_edit = nullptr;
    QPlainTextEdit* whole_view_prompt_edit = nullptr;
    ClickableImageLabel* whole_view_preview = nullptr;
    QLabel* whole_view_path_label = nullptr;
    QPushButton* whole_view_delete_btn = nullptr;
    struct SpecialView {
        QString view;
        ClickableImageLabel* preview = nullptr;
        QLabel* path_label = nullptr;
        QPushButton* delete_btn = nullptr;
    };
    std::array<SpecialView, 5> special_views;
    ReferenceImagesWidget* scene_images_grid = nullptr;
    ReferenceImagesWidget* scene_other_grid = nullptr;
    QListWidget* scene_refs_list = nullptr;

    QLineEdit* shot_id_edit = nullptr;
    QLineEdit* shot_type_edit = nullptr;
    QLineEdit* camera_angle_edit = nullptr;
    QLineEdit* camera_position_edit = nullptr;
    QLineEdit* camera_direction_edit = nullptr;
    QLineEdit* applicable_to_edit = nullptr;
    QPlainTextEdit* camera_prompt_edit = nullptr;
    ClickableImageLabel* camera_preview = nullptr;
    QLabel* camera_path_label = nullptr;
    QPushButton* camera_delete_btn = nullptr;
    ReferenceImagesWidget* camera_images_grid = nullptr;
    ReferenceImagesWidget* camera_other_grid = nullptr;
    QListWidget* camera_refs_list = nullptr;
    QTimer* border_timer = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_scene_form();
    void build_camera_form();
    // The twelve editors of the scene and set-up forms.
    std::array<QWidget*, 12> editors() const;
    // Writes through `edit` into the bound scene (or set-up), announces it
    // and commits; nothing without a bound record.
    // `field` names what the edit changed, so the keystrokes of one field are one undo step.
    void edit_scene(const QString& field, const std::function<void(Json&)>& edit);
    void edit_camera(const QString& field, const std::function<void(Json&)>& edit);
    void announce_edit(const QString& field);
    void on_scene_name_changed(const QString& text);
    // `key`: the set-up field whose box changed; the step is named after it.
    void on_camera_field_changed(const char* key);
    void on_applicable_to_changed(const QString& text);
    // The scene (camera_index < 0) or set-up at these positions of `document`
    // while it is the open scene document, else nullptr.
    Json* record_at(const std::shared_ptr<Json>& document, int scene_index, int camera_index);
    // Announces the scene's row and commits.
    void commit_scene(int scene_index);
    // Puts fresh grids over the bound record's `images` and
    // `other_reference_images` in place of `images_grid` and `other_grid`.
    void replace_grids(bool camera);
    ReferenceImagesWidget* replace_grid(ReferenceImagesWidget* old, QVBoxLayout* form, const QString& title,
                                        bool camera, const char* key);
    // The two grids and the list of the shots using the record, at the end
    // of `form`.
    void build_references_part(bool camera);
    // The preview's "修改成图" and "历史修改图" entries.
    void wire_preview_menu(ClickableImageLabel* label, const QString& target, const QString& view);
    // Hands the choice of the bound record's picture under `key` to
    // `choose_picture`, or says it is not available.
    void pick_record_image(const QString& context, const std::string& key, bool camera);
    void picture_removed(const std::string& key, bool camera);
    void fill_refs_list(QListWidget* list, const ShotReferences* refs, bool camera);
    void _refresh_scene_refs_list(const QString& name);
    void _refresh_camera_refs_list(const QString& path);
    void hook_or_not_available(const std::function<void()>& hook, const QString& feature);
    void set_preview_generating(const QString& preview, ClickableImageLabel* label, bool on);
    QLabel* make_path_label();

    ViewHost& host_;
    QVBoxLayout* scene_layout_ = nullptr;
    QVBoxLayout* camera_layout_ = nullptr;
    QWidget* scene_refs_group_ = nullptr;
    QWidget* camera_refs_group_ = nullptr;
    QMap<QString, bool> generating_;
    bool typing_ = false;
};

}  // namespace cq
