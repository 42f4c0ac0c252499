// The marks of the annotation editor and everything about them that needs
// no window: the mark record (`AnnotationItem`), the colour table, the view
// arithmetic (picture <-> screen, fit, wheel zoom), the shapes each mark is
// drawn with, drawing a mark on any painter (at the picture's own size for
// the export, or scaled on screen), the export itself and the 50-state
// snapshot history. The canvas widget (assistants/widgets/annotation_canvas.h)
// only holds the state and turns mouse events into these calls.
// Coordinates are whole picture pixels (origin top left, y down).
// GUI thread only (fonts and painting).
#pragma once

#include "data/json_values.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLine>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace cq::annotation {

inline const QString TYPE_POINT = QStringLiteral("point");
inline const QString TYPE_ARROW = QStringLiteral("arrow");
inline const QString TYPE_LINE = QStringLiteral("line");
inline const QString TYPE_RECT = QStringLiteral("rect");
inline const QString TYPE_CIRCLE = QStringLiteral("circle");
inline const QString TYPE_CAMERA = QStringLiteral("camera");
inline const QString TYPE_TEXT = QStringLiteral("text");

// The label a new text mark gets.
inline const QString DEFAULT_TEXT = QStringLiteral("标注文字");

// One mark. `data` holds whole-pixel coordinates and the mark's sizes:
//   point  x, y, radius          arrow/line/rect/circle  x1, y1, x2, y2, width
//   camera x, y, size            text  x, y, text, font_size
struct AnnotationItem {
    QString type;
    Json data = Json::object();
    QString color = QStringLiteral("red");

    AnnotationItem() = default;
    // An empty colour becomes "red".
    AnnotationItem(QString kind, Json values, QString colour = QString());

    // Same kind, same colour and the same keys with equal values (in any order).
    bool operator==(const AnnotationItem& other) const;
    bool operator!=(const AnnotationItem& other) const { return !(*this == other); }
    // A mark of its own: nothing of it is shared with this one.
    AnnotationItem copy() const { return *this; }

    int value(const char* key, int fallback = 0) const;
    QString text() const;
};

using Marks = std::vector<AnnotationItem>;

// "red", "yellow", "blue", "green", "gray"; any other name is red.
QColor annotation_color(const QString& name);

// The sizes a mark takes when its own key is missing: the canvas's
// current settings.
struct MarkDefaults {
    int point_radius = 8;
    int line_width = 4;
    int arrow_width = 4;
    int font_size = 16;
    int camera_size = 24;
};

// --- the view ---------------------------------------------------------------------------------

// Screen pixels per picture pixel, and the screen position of the picture's
// top-left corner.
struct View {
    double scale = 1.0;
    QPoint offset;
};
inline constexpr double MIN_SCALE = 0.1;
inline constexpr double MAX_SCALE = 10.0;

// Truncated toward zero, as every mapping here is.
QPoint screen_to_image(QPoint screen, const View& view);
QPoint image_to_screen(QPoint image, const View& view);
// The picture at 95 % of the limiting side, centred; nothing when a size is
// not positive.
std::optional<View> fit_view(QSize widget, QSize picture);
// One wheel step (1.1 for a positive delta, else 0.9, clamped to 0.1..10)
// keeping the picture point under `cursor` in place.
View zoom_view(const View& view, QPoint cursor, int delta_y);
// The picture's rectangle on screen: at the offset, each side the whole
// part of its size times the scale.
QRect picture_rect(QSize picture, const View& view);
// Whether a drag from `a` to `b` (picture pixels) makes a mark: dx² + dy² > 4.
bool long_enough(QPoint a, QPoint b);
// The size a picture is held at for the screen: fitted inside `bound` (the
// largest screen), rounded up to a whole eighth of the picture, which a
// JPEG decodes at directly; the picture's own size when it fits already.
// The marks stay in the picture's own pixels whatever this size.
QSize display_size(QSize picture, QSize bound);

// --- shapes -----------------------------------------------------------------------------------

// The arrow head: the end point E and E − L·(cos(θ ± 0.85π), sin(θ ± 0.85π)),
// θ the direction from start to end, each coordinate truncated. The two
// other corners lie L beyond the end, 27° either side of the drag direction.
QPolygon arrow_head(QPoint start, QPoint end, int length);

// The camera icon of centre `c` and size `s`.
struct CameraIcon {
    QRect body;  // rounded by `corner`
    double corner = 0;
    QPoint lens_center;
    int lens_radius = 0;
    QRect viewfinder;  // centred on the body's top edge
    QLine horizontal, vertical;
};
CameraIcon camera_icon(QPoint c, int size);

// The labels' font ("Microsoft YaHei", else a CJK sans face) at `size`
// picture pixels: one point of the mark's `font_size` is one pixel of the
// picture, so the export, the screen and the hit test measure alike.
QFont annotation_font(int size);
// A text mark's box for picking: (x, y − h, w, h), w the text's advance and
// h the line height at its size, in picture pixels.
QRect text_box(const AnnotationItem& item, const MarkDefaults& defaults);
// The topmost text mark whose box holds `p`, or nothing.
std::optional<size_t> text_at(const Marks& marks, QPoint p, const MarkDefaults& defaults);

// --- drawing ----------------------------------------------------------------------------------

// Draws one mark. Without a view, in picture pixels with the mark's own
// sizes (the export); with one, mapped to the screen with the on-screen
// minimum sizes.
void draw_mark(QPainter& painter, const AnnotationItem& item, const MarkDefaults& defaults,
               const std::optional<View>& view = std::nullopt);
// The picture at its own size with every mark drawn on it. A picture handed
// over (moved) is drawn on in place where its format allows, so a large one
// is not held twice.
QImage render_annotated(QImage picture, const Marks& marks, const MarkDefaults& defaults);

// --- history ----------------------------------------------------------------------------------

// Snapshots of the whole mark list. The top of the undo stack is always the
// current state, so at most MAX_STATES − 1 steps can be undone.
class History {
public:
    static constexpr size_t MAX_STATES = 50;

    History() { save(Marks()); }

    // Adds `marks` unless it equals the top; an added state empties the redo
    // stack and drops the oldest beyond the cap. True when one was added.
    bool save(const Marks& marks);
    // The state to show after the step, or nothing when there is none.
    std::optional<Marks> undo();
    std::optional<Marks> redo();
    // Forgets everything and starts again from `marks`.
    void reset(const Marks& marks = Marks());

    const std::vector<Marks>& undo_stack() const { return undo_; }
    const std::vector<Marks>& redo_stack() const { return redo_; }

private:
    std::vector<Marks> undo_;
    std::vector<Marks> redo_;
};

}  // namespace cq::annotation
