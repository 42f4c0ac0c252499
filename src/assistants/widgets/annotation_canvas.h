// ImageAnnotationEditor: the canvas of "修改成图". It shows one picture,
// zoomable (wheel, about the cursor) and pannable (middle button, or any
// button with the "move" tool), and lets the user put marks on it: dots,
// lines, rectangles, circles, arrows, camera icons and text labels (text
// labels can be dragged and, on a double click, edited). Every committed
// change is one undoable state (50 at most, annotation::History). The export
// draws the marks on the picture at its own pixel size.
// The picture is held at the size of the largest screen at most
// (annotation::display_size), read scaled, and the marks stay in the
// picture's own pixels; the export alone reads the picture at its own size,
// in a worker thread (start_export), once, and draws the marks on it in place.
// A picture larger than a 4K frame is read in a worker thread, while the
// canvas says so and takes no marks. The picture is scaled for the screen
// once per zoom level and kept; panning only moves it (a picture too large
// to keep whole at the zoom is kept as the visible part and a margin around
// it). GUI thread only.
#pragma once

#include "assistants/annotation.h"

#include <QDateTime>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace cq {

class ImageAnnotationEditor : public QWidget {
    Q_OBJECT
public:
    explicit ImageAnnotationEditor(const QString& image_path, QWidget* parent = nullptr);
    ~ImageAnnotationEditor() override;

    // Shows another picture: the marks and both stacks are emptied, one
    // state is taken and the picture is fitted. False, changing nothing,
    // when it does not decode. It is read at once, whatever its size.
    bool load_image(const QString& path);
    QString image_path() const { return image_path_; }
    bool has_picture() const { return !display_.isNull(); }
    // The picture's own size, in whose pixels the marks are.
    QSize picture_size() const { return has_picture() ? picture_size_ : QSize(); }
    // The size it is held at for the screen.
    QSize display_size() const { return display_.size(); }
    // While the picture given at construction is being read.
    bool reading() const { return reading_; }
    // What the canvas shows instead of a picture: "正在读取图片…" while
    // reading, "无法加载图片" without one; "" with a picture.
    QString status_text() const;

    // Settings of new marks; marks already drawn keep their own.
    void set_tool(const QString& tool) { tool_ = tool; }
    void set_color(const QString& name) { color_ = name; }
    void set_point_radius(int r) { defaults_.point_radius = r; }
    void set_line_width(double w);  // at least 1, whole pixels
    void set_font_size(int s) { defaults_.font_size = s; }
    void set_camera_size(int s) { defaults_.camera_size = s; }
    QString tool() const { return tool_; }
    QString color() const { return color_; }
    const annotation::MarkDefaults& mark_defaults() const { return defaults_; }
    static QColor get_color(const QString& name) { return annotation::annotation_color(name); }

    void save_snapshot();
    void undo();
    void redo();
    void clear_annotations();

    QPoint screen_to_image(QPoint point) const { return annotation::screen_to_image(point, view_); }
    QPoint image_to_screen(QPoint point) const { return annotation::image_to_screen(point, view_); }
    double scale() const { return view_.scale; }
    QPoint offset() const { return view_.offset; }
    void fit_to_window();

    // Replaces the text of the label at `index` as one undoable step.
    void edit_text_annotation(size_t index, const QString& new_text);
    // Writes the picture with its marks (format by extension) through a
    // temporary file, so `save_path` holds a whole copy or what it held
    // before: at the picture's own size, read again from its file when it is
    // held smaller, or, without `draw_on_original`, as the widget shows it.
    // False without a picture, when the file no longer holds the picture
    // shown (changed since, or unreadable) or when the copy was not written.
    bool export_annotated_image(const QString& save_path, bool draw_on_original = true);
    // The same at the picture's own size, in a worker thread, with the marks
    // as they are now: `done` runs afterwards on the GUI thread with whether
    // `save_path` holds the whole copy. An export abandoned (abandon_export,
    // or the canvas going first) ends as soon as it can, `done` never runs
    // and nothing is left at `save_path`. False, starting nothing, without a
    // picture or while another export runs.
    bool start_export(const QString& save_path, std::function<void(bool written)> done);
    void abandon_export();
    bool exporting() const { return export_ != nullptr; }

    const annotation::Marks& annotations() const { return annotations_; }
    const annotation::History& history() const { return history_; }
    // The arrow or shape being dragged out, not yet committed.
    const std::optional<annotation::AnnotationItem>& current_arrow() const { return current_arrow_; }
    const std::optional<annotation::AnnotationItem>& current_shape() const { return current_shape_; }
    bool dragging() const { return dragging_; }
    // How often the picture was scaled for the screen.
    int base_redraws() const { return base_redraws_; }

    // Asks for a label's new text on a double click (a modal input box
    // "编辑标注文字" by default); nothing when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& current)> ask_text;

signals:
    void annotation_changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The picture as read for the screen, with what its file was then.
    struct Picture {
        QImage display;
        QSize size;  // its own size
        qint64 file_bytes = -1;
        QDateTime file_time;
    };
    // Reads it scaled while decoding when it is larger than `bound`. Any thread.
    static Picture read_for_display(const QString& path, QSize bound);
    // What an export needs, taken from the canvas when it starts.
    struct ExportSource {
        QString path;
        QImage held;  // the picture as held for the screen (shared, not copied)
        QSize size;   // its own size
        qint64 file_bytes = -1;
        QDateTime file_time;
        annotation::Marks marks;
        annotation::MarkDefaults defaults;
    };
    struct ExportJob;
    ExportSource export_source() const;
    // Draws the marks on the picture at its own size and writes it; gives up
    // without leaving anything at `save_path` once `stop` is set. Any thread.
    static bool write_marked_copy(ExportSource source, const QString& save_path, const std::atomic_bool& stop);

    void add_mark(const QString& type, Json values);
    void commit_drag(std::optional<annotation::AnnotationItem>& item);
    void draw_picture(QPainter& painter, const QRect& target);
    void read_in_background(const QString& path, QSize bound);
    void take_picture(Picture picture);
    static QImage read_own_size(const ExportSource& source);

    QString image_path_;
    QImage display_;
    QSize picture_size_;
    qint64 file_bytes_ = -1;
    QDateTime file_time_;
    bool reading_ = false;
    int read_id_ = 0;
    std::shared_ptr<ExportJob> export_;
    annotation::View view_;
    QString tool_ = QStringLiteral("point");
    QString color_ = QStringLiteral("red");
    annotation::MarkDefaults defaults_;
    annotation::Marks annotations_;
    annotation::History history_;
    std::optional<annotation::AnnotationItem> current_arrow_;
    std::optional<annotation::AnnotationItem> current_shape_;
    std::optional<size_t> moving_item_;
    QPoint moving_offset_;
    bool dragging_ = false;
    QPoint last_mouse_pos_;

    // The picture as last scaled for the screen: the part `cache_source_`
    // (pixels of `display_`) at `cache_scale_`.
    QPixmap cache_;
    QRect cache_source_;
    double cache_scale_ = 0;
    int base_redraws_ = 0;
};

}  // namespace cq
