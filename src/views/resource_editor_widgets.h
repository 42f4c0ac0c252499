// The small widgets the character and prop pages are built from, two of
// which (the reference image grid and the resizable text box) other panels
// share:
//  - resource_editor::ClickableImageLabel: a 140 x 140 thumbnail that
//    previews on click, drags its file out and offers copy / modify / history;
//  - ImageSelectorWidget: one image-path field (thumbnail, path, 选择 / 清除 /
//    删除 and the buttons its owner adds);
//  - StringListEdit: a list of texts with 添加 / 删除;
//  - ResourceListItemWidget and ResourceListWidget: the page's cards and the
//    list that reorders them by drag and offers the context menu;
//  - ReferenceImagesWidget: a grid of named reference images.
// None of them holds a document: edits reach the owner through signals or
// callbacks, and the owner writes them into the record it shows. Picker
// answers arrive later; they act on the widget's state at that moment and
// are dropped once the widget is gone. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/accessibility.h"
#include "ui/resizable_text_edit.h"
#include "views/editing_views.h"
#include "views/media_preview.h"
#include "views/picture_choices.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QMenu;
class QPushButton;
class QTextEdit;
class QHBoxLayout;

namespace cq {

class UserPrompts;

namespace resource_editor {

// A record's picture: a click previews it; its context menu opens from the
// keyboard too (Tab reaches the label), and a screen reader is offered the
// menu's entries as actions.
class ClickableImageLabel : public QLabel, public ContextMenuSource {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = FileDragGesture::DRAG_THRESHOLD;
    static constexpr int SIDE = 140;

    explicit ClickableImageLabel(const QString& image_path = QString(), QWidget* parent = nullptr);

    QString image_path;
    std::function<void(const QString& image_path)> modify_callback;
    std::function<void(const QString& image_path)> history_callback;

    void set_image_path(const QString& path);
    // As set_image_path, but a picture the preview cache does not hold yet
    // is decoded on a thread and shown when ready ("正在加载…" meanwhile),
    // if the label still shows that path then.
    void set_image_path_later(const QString& path);
    void load_image();
    void set_generating(bool on);
    // A smaller thumbnail (the reference grid's cells): its side and the
    // font size of its missing-file text. Its picture is decoded anew at
    // that size as set_image_path_later does.
    void set_thumbnail_size(int side, int missing_font_px);
    // "文件缺失" is shown instead of a picture.
    bool shows_missing() const { return missing_; }
    // The context menu (the caller owns it).
    QMenu* create_context_menu() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString border_style() const;
    // The picture, or the empty slot or missing-file text when it is null.
    void show_image(const QPixmap& image);
    FileDragGesture drag_;
    bool missing_ = true;
    int missing_font_px_ = 12;
    // Counts the decodes asked for: only the newest one's answer is shown.
    int decodes_asked_ = 0;
};

}  // namespace resource_editor

class ImageSelectorWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageSelectorWidget(QWidget* parent = nullptr, ImageSelectCallback select_callback = {});

    QString default_dir;
    QString default_name;
    ImageSelectCallback select_callback;
    std::function<void(const QString& image_path)> modify_callback;
    std::function<void(const QString& image_path)> history_callback;
    // Boxes and file dialogs; the real ones when null.
    UserPrompts* prompts = nullptr;

    resource_editor::ClickableImageLabel* image_label = nullptr;
    QLabel* path_label = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* delete_button = nullptr;

    QPushButton* add_generate_button(const QString& label, std::function<void()> callback);
    QPushButton* add_final_prompt_button(const QString& label = QStringLiteral("最终提示词"));
    QPushButton* add_history_button(const QString& label, std::function<void()> callback);

    // Emits image_changed on every call, also when the path is the same.
    // The picture is decoded at the thumbnail's size on a decoding thread
    // ("正在加载…" meanwhile) unless the preview cache holds it; a choice of
    // 选择图片 still being decoded is dropped.
    void set_path(const QString& path, const QString& name = QString());
    QString get_path() const;
    void set_default_dir(const QString& folder);
    void set_generating(bool on);

    // 选择图片: the chosen file is decoded once, at the thumbnail's size on a
    // decoding thread, which also tells whether it is a picture; the field
    // takes it when that answer comes (the newest choice wins).
    void select_image();
    // Whether a chosen picture is still being decoded.
    bool choosing() const { return choices_.pending(0); }
    void clear_image();
    void delete_image();

signals:
    void image_changed(const QString& path);
    void final_prompt_clicked();

private:
    QPushButton* add_button(const QString& label, const QString& kind);
    void take_chosen(const QString& path, bool decoded);
    QHBoxLayout* buttons_ = nullptr;
    // The field has one picture: every choice is the same target.
    PictureChoices<int> choices_{this, [](int, int) { return true; }};
};

class StringListEdit : public QWidget {
    Q_OBJECT
public:
    explicit StringListEdit(QWidget* parent = nullptr);

    QListWidget* list = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* delete_button = nullptr;
    // Asks for a new entry; nothing when cancelled. An input dialog unless
    // replaced (tests answer here).
    std::function<std::optional<QString>(QWidget* parent)> ask_value;

    // Emits nothing; a value that is not a list gives an empty list.
    void set_values(const Json& values);
    QStringList get_values() const;

    void add_value();
    void delete_value();

signals:
    void changed();
};

class ResourceListItemWidget : public QWidget {
    Q_OBJECT
public:
    ResourceListItemWidget(int index, const QString& name, const QString& color_tag, bool referenced,
                           const QStringList& status_colors, QWidget* parent = nullptr);

    QListWidgetItem* list_item = nullptr;
    QListWidget* list_widget = nullptr;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void set_selected(bool on);
    bool is_selected() const { return selected_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool selected_ = false;
};

class ResourceListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ResourceListWidget(QWidget* parent = nullptr);

    // The context menu for a point of the viewport (the caller owns it); the
    // row under it, if any, becomes current.
    QMenu* create_context_menu(const QPoint& viewport_pos);
    // A drop of `text` at a viewport point, `from_self` when the drag
    // started in this list: emits item_moved when it names another row.
    bool handle_drop(bool from_self, const QString& text, const QPoint& viewport_pos);

signals:
    void context_action_requested(const QString& name);
    void item_moved(int from_row, int to_row);
    void color_tag_requested(const QString& value);

protected:
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class ReferenceImagesWidget : public QWidget {
    Q_OBJECT
public:
    static const QString& IMAGE_FILTER();
    static const QStringList& SUPPORTED_EXT();

    // The grid holds its own copy of the entries; after every change it
    // calls `on_changed`, and the owner writes `images()` into its record.
    explicit ReferenceImagesWidget(Json images_list = Json::array(), const QString& title = QStringLiteral("参考图"),
                                   QWidget* parent = nullptr, std::function<void()> on_changed = {},
                                   ImageSelectCallback select_image_callback = {});

    std::function<void()> on_changed;
    ImageSelectCallback select_image_callback;
    UserPrompts* prompts = nullptr;

    const Json& images() const { return images_; }
    // Takes another list (anything but a list gives an empty one) and
    // rebuilds the grid. Calls nothing.
    void set_images(Json images_list);
    // set_images for another binding (another record, or the same one shown
    // again): a picker still open for the one before answers into nothing.
    void rebind(Json images_list);
    void update_display();

    void add_image();
    void change_image(int index);
    void on_name_changed(int index, const QString& text);
    void delete_image(int index);
    // Appends the dropped picture files; true when one was added.
    bool add_dropped_files(const QStringList& paths);
    void notify_changed();

    // The entry's path and name as the grid reads them.
    static QString entry_path(const Json& entry);
    static QString entry_name(const Json& entry);
    QString start_dir() const;

    // The grid's cells, in entry order (for the owner's tests and layout).
    QWidget* cell(int index) const;
    int cell_count() const;
    QLabel* hint_label = nullptr;
    QPushButton* add_button = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void pick(const QString& start, const QString& title, std::function<void(const QString&)> apply);
    static Json as_map(const Json& entry);
    QWidget* make_cell(int index);
    Json images_;
    int binding_ = 0;
    QGridLayout* grid_ = nullptr;
    QWidget* grid_host_ = nullptr;
    std::vector<QWidget*> cells_;
};

}  // namespace cq
