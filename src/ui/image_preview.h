// The window icon every window sets, and the large image preview: a
// modeless, zoomable window of its own per call (`show_image_preview`), kept
// in a registry until it is destroyed, its picture decoded off the GUI
// thread. Wheel zoom about the cursor, drag, fit, and "open file location";
// failures are shown inside the window.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace cq {

// Sets app_icon.ico of the program folder as the window's icon when it
// exists; otherwise the window keeps its default icon, silently.
void apply_window_icon(QWidget* window);

class ImagePreviewDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the window, sizes it to 80 % of the screen and has the picture
    // decoded off the GUI thread, shown when it is ready.
    ImagePreviewDialog(QWidget* parent, const QString& image_path);

    QString image_path() const { return image_path_; }
    double scale_factor() const { return scale_factor_; }
    QPoint offset() const { return offset_; }
    bool dragging() const { return dragging_; }
    bool has_picture() const { return !picture_.isNull(); }
    // While the picture is decoded on a decoding thread ("正在加载…" shown).
    bool loading() const { return loading_; }
    QSize picture_size() const { return picture_.size(); }

    QWidget* view_area() const { return view_area_; }
    QLabel* picture_label() const { return picture_label_; }
    QPushButton* fit_button() const { return fit_button_; }
    QPushButton* open_location_button() const { return open_location_button_; }

    // Fits the picture to 90 % of the view's limiting side, centred.
    void reset_view();
    // Draws the picture at the current zoom and offset.
    void update_display();
    // Shows a message in place of the picture.
    void show_error(const QString& message);
    void on_open_location();
    // A screen position in the view area's coordinates.
    QPoint get_view_pos(const QPoint& global_pos) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load_image();
    bool in_view(const QPoint& view_pos) const;

    QString image_path_;
    double scale_factor_ = 1.0;
    QPoint offset_;
    bool dragging_ = false;
    QPoint drag_start_;
    QImage picture_;
    QSize shown_size_;      // the picture's size as last displayed
    QPixmap whole_scaled_;  // the whole picture at shown_size_, when not enlarged
    bool fitted_on_show_ = false;
    bool loading_ = false;

    QWidget* view_area_ = nullptr;
    QLabel* picture_label_ = nullptr;
    QPushButton* fit_button_ = nullptr;
    QPushButton* open_location_button_ = nullptr;
};

// Opens another preview window for the path (even when one already shows
// it), owned by `parent`, deleted on close, and returns it.
ImagePreviewDialog* show_image_preview(QWidget* parent, const QString& image_path);

// The preview windows that exist now, oldest first.
QList<ImagePreviewDialog*> open_image_previews();

}  // namespace cq
