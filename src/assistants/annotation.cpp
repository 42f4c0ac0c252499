/*
 * Keeps the picture and the screen in step for annotation marks: records are read leniently,
 * mapped through a scale and an offset, turned into shapes and painted. On screen and in the
 * export, marks go through the same draw_mark; only an optional view decides whether positions and
 * sizes are scaled. Marks are painted in list order, so the last one lies on top, and text picking
 * searches from the end to agree with that. The undo history holds whole copies of the mark list
 * and shares no state with the drawing code.
 */
#include "assistants/annotation.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace cq::annotation {
namespace {

int trunc_int(double v)
{
    // For example 3.7 gives 3 and -3.7 gives -3, so values between -1 and 1 all become 0. The
    // value must fit an int.
    return static_cast<int>(v);  // toward zero
}

// The rectangle of two opposite corners, whatever their order.
QRect corners_rect(QPoint a, QPoint b)
{
    // Width and height are plain differences: (10, 40) and (4, 20) give x 4, y 20, width 6, height
    // 20. A pen outline of this rectangle runs through both corners.
    return QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

}  // namespace

// Values that are not a JSON object are replaced by an empty one, so the key lookups in value()
// and text() simply find nothing and fall back.
AnnotationItem::AnnotationItem(QString kind, Json values, QString colour)
    : type(std::move(kind)), data(values.is_object() ? std::move(values) : Json::object()),
      color(colour.isEmpty() ? QStringLiteral("red") : std::move(colour))
{}

bool AnnotationItem::operator==(const AnnotationItem& other) const
{
    // With equal sizes, finding each key of this mark in the other one is enough; no second pass
    // the other way is needed.
    if (type != other.type || color != other.color || data.size() != other.data.size())
        return false;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const auto found = other.data.find(it.key());
        if (found == other.data.end() || *found != it.value())
            return false;
    }
    return true;
}

// A key that is missing or holds something other than a number, such as a string, gives the
// fallback instead of throwing.
int AnnotationItem::value(const char* key, int fallback) const
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number())
        return fallback;
    // Read as a double so that whole and fractional numbers are both accepted; 12.9 becomes 12.
    return trunc_int(it->get<double>());
}

QString AnnotationItem::text() const
{
    const auto it = data.find("text");
    return it != data.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

QColor annotation_color(const QString& name)
{
    if (name == QLatin1String("yellow"))
        return QColor(255, 193, 7);
    if (name == QLatin1String("blue"))
        return QColor(33, 150, 243);
    if (name == QLatin1String("green"))
        return QColor(76, 175, 80);
    if (name == QLatin1String("gray"))
        return QColor(158, 158, 158);
    // Reached for "red" as well as for unknown names, so a mark always has a visible colour.
    return QColor(244, 67, 54);
}

// --- the view ---------------------------------------------------------------------------------

QPoint screen_to_image(QPoint screen, const View& view)
{
    // Undoes image_to_screen up to truncation: with scale 0.5 and offset 10, screen x 25 becomes
    // picture x 30. The scale must not be zero.
    return QPoint(trunc_int((screen.x() - view.offset.x()) / view.scale),
                  trunc_int((screen.y() - view.offset.y()) / view.scale));
}

QPoint image_to_screen(QPoint image, const View& view)
{
    return QPoint(trunc_int(image.x() * view.scale + view.offset.x()),
                  trunc_int(image.y() * view.scale + view.offset.y()));
}

std::optional<View> fit_view(QSize widget, QSize picture)
{
    // An empty picture would divide by zero below, and an empty widget would give a scale of zero
    // that screen_to_image cannot divide by.
    if (widget.width() <= 0 || widget.height() <= 0 || picture.width() <= 0 || picture.height() <= 0)
        return std::nullopt;
    View v;
    // An 800×600 widget and a 1600×900 picture give min(0.5, 0.667) × 0.95 = 0.475. The picture
    // then covers 760×427.5, so the offset is (20, 86). MIN_SCALE and MAX_SCALE are not applied
    // here.
    v.scale = std::min(static_cast<double>(widget.width()) / picture.width(),
                       static_cast<double>(widget.height()) / picture.height()) *
              0.95;
    v.offset = QPoint(trunc_int((widget.width() - picture.width() * v.scale) / 2),
                      trunc_int((widget.height() - picture.height() * v.scale) / 2));
    return v;
}

View zoom_view(const View& view, QPoint cursor, int delta_y)
{
    const double factor = delta_y > 0 ? 1.1 : 0.9;
    // Must use the old view: this is the picture point that the new offset has to bring back under
    // the cursor.
    const QPoint p = screen_to_image(cursor, view);
    View v;
    v.scale = std::clamp(view.scale * factor, MIN_SCALE, MAX_SCALE);
    // Solves image_to_screen for the offset. From scale 1 and offset (0, 0), a step in at cursor
    // (100, 50) gives scale 1.1 and offset (-10, -5). The clamped scale is used, so the offset
    // also fits at the limits.
    v.offset = QPoint(trunc_int(cursor.x() - p.x() * v.scale), trunc_int(cursor.y() - p.y() * v.scale));
    return v;
}

QRect picture_rect(QSize picture, const View& view)
{
    return QRect(view.offset, QSize(trunc_int(picture.width() * view.scale), trunc_int(picture.height() * view.scale)));
}

bool long_enough(QPoint a, QPoint b)
{
    // Widened so that the squares of long drags do not overflow an int. A drag of (2, 0) gives 4
    // and is too short; (2, 1) gives 5 and counts.
    const long long dx = b.x() - a.x();
    const long long dy = b.y() - a.y();
    return dx * dx + dy * dy > 4;
}

QSize display_size(QSize picture, QSize bound)
{
    if (picture.width() <= 0 || picture.height() <= 0 || bound.width() <= 0 || bound.height() <= 0)
        return picture;
    const double fit = std::min(static_cast<double>(bound.width()) / picture.width(),
                                static_cast<double>(bound.height()) / picture.height());
    // For an 8000×6000 picture and a 2560×1440 bound, fit is 0.24, and 1.92 eighths round up to 2,
    // giving 2000×1500. Rounding up keeps the result from being smaller than the fitted size; the
    // minimum of 1 keeps tiny ratios from giving nothing.
    const int eighths = std::max(1, static_cast<int>(std::ceil(fit * 8.0)));
    if (eighths >= 8)
        return picture;
    const auto side = [eighths](int full) {
        // Each side rounds up on its own, so 4001 at two eighths becomes 1001, and no side drops
        // to zero.
        return std::max(1, static_cast<int>(std::ceil(static_cast<double>(full) * eighths / 8.0)));
    };
    return QSize(side(picture.width()), side(picture.height()));
}

// --- shapes -----------------------------------------------------------------------------------

QPolygon arrow_head(QPoint start, QPoint end, int length)
{
    // A drag from (0, 0) to (100, 0) with length 12 has θ = 0 and gives the corners (110, -5) and
    // (110, 5). When both points coincide, atan2(0, 0) is 0 and the head is drawn as for a drag to
    // the right.
    const double theta = std::atan2(end.y() - start.y(), end.x() - start.x());
    constexpr double pi = 3.14159265358979323846;
    const double spread = 0.85 * pi;
    const auto corner = [&](double angle) {
        return QPoint(trunc_int(end.x() - length * std::cos(angle)), trunc_int(end.y() - length * std::sin(angle)));
    };
    QPolygon head;
    head << end << corner(theta + spread) << corner(theta - spread);
    return head;
}

CameraIcon camera_icon(QPoint c, int size)
{
    CameraIcon icon;
    // Each part has its own floor, so the icon keeps a shape at tiny sizes. Size 24 gives half
    // sides 19 and 12, a lens radius of 6, a 9×4 viewfinder and cross arms of 16.
    const int hw = std::max(3, trunc_int(0.8 * size));
    const int hh = std::max(3, trunc_int(0.5 * size));
    icon.body = QRect(c.x() - hw, c.y() - hh, 2 * hw, 2 * hh);
    icon.corner = 0.15 * size;
    icon.lens_center = c;
    icon.lens_radius = std::max(2, trunc_int(0.25 * size));
    const int vw = std::max(3, trunc_int(0.4 * size));
    const int vh = std::max(2, trunc_int(0.2 * size));
    // The bottom of the viewfinder meets the top of the body; vw / 2 is integer division, so an
    // odd width sits up to half a pixel off centre.
    icon.viewfinder = QRect(c.x() - vw / 2, c.y() - hh - vh, vw, vh);
    const int ll = std::max(4, trunc_int(0.7 * size));
    icon.horizontal = QLine(c.x() - ll, c.y(), c.x() + ll, c.y());
    icon.vertical = QLine(c.x(), c.y() - ll, c.x(), c.y() + ll);
    return icon;
}

QFont annotation_font(int size)
{
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Source Han Sans SC")});
    // Qt refuses pixel sizes of zero or less, so a mark with such a font_size is measured and
    // drawn at 1.
    font.setPixelSize(std::max(1, size));
    return font;
}

QRect text_box(const AnnotationItem& item, const MarkDefaults& defaults)
{
    const QFontMetrics metrics(annotation_font(item.value("font_size", defaults.font_size)));
    const int w = metrics.horizontalAdvance(item.text());
    const int h = metrics.height();
    const int x = item.value("x");
    const int y = item.value("y");
    // The stored y is the text's baseline, the same point draw_mark hands to drawText, so the box
    // extends upwards from it.
    return QRect(x, y - h, w, h);
}

std::optional<size_t> text_at(const Marks& marks, QPoint p, const MarkDefaults& defaults)
{
    // The test comes before the decrement, so the unsigned index visits n-1 down to 0 without
    // wrapping, and an empty list skips the loop.
    for (size_t i = marks.size(); i-- > 0;) {
        if (marks[i].type == TYPE_TEXT && text_box(marks[i], defaults).contains(p))
            return i;
    }
    return std::nullopt;
}

// --- drawing ----------------------------------------------------------------------------------

void draw_mark(QPainter& painter, const AnnotationItem& item, const MarkDefaults& defaults,
               const std::optional<View>& view)
{
    const QColor color = annotation_color(item.color);
    const bool screen = view.has_value();
    const double s = screen ? view->scale : 1.0;
    const auto at = [&](const char* x, const char* y) {
        const QPoint p(item.value(x), item.value(y));
        return screen ? image_to_screen(p, *view) : p;
    };
    // A size on screen: the whole part of size × scale, at least `minimum`.
    const auto sized = [&](int size, int minimum) { return screen ? std::max(minimum, trunc_int(size * s)) : size; };

    // Paired with restore() at the end, so the pen, brush and font of one mark do not leak into
    // the next or into the caller's painting. A mark of unknown type draws nothing.
    painter.save();
    if (item.type == TYPE_POINT) {
        const int r = sized(item.value("radius", defaults.point_radius), 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at("x", "y"), r, r);
    } else if (item.type == TYPE_ARROW) {
        const QPen pen(color, sized(item.value("width", defaults.arrow_width), 1));
        const QPoint a = at("x1", "y1");
        const QPoint b = at("x2", "y2");
        painter.setPen(pen);
        painter.drawLine(a, b);
        painter.setBrush(color);
        // The head length is 12 picture pixels whatever the line width; on screen at scale 0.5 it
        // would be 6 and is raised to 8.
        painter.drawPolygon(arrow_head(a, b, screen ? std::max(8, trunc_int(12 * s)) : 12));
    } else if (item.type == TYPE_LINE || item.type == TYPE_RECT || item.type == TYPE_CIRCLE) {
        painter.setPen(QPen(color, sized(item.value("width", defaults.line_width), 1)));
        // Clears any brush the caller left set, which would otherwise fill the rectangle or circle
        // and hide the picture.
        painter.setBrush(Qt::NoBrush);
        const QPoint a = at("x1", "y1");
        const QPoint b = at("x2", "y2");
        if (item.type == TYPE_LINE)
            painter.drawLine(a, b);
        else if (item.type == TYPE_RECT)
            painter.drawRect(corners_rect(a, b));
        else
            painter.drawEllipse(corners_rect(a, b));
    } else if (item.type == TYPE_CAMERA) {
        // The icon is built from the already scaled centre and size, so its floors apply to screen
        // pixels in the view and to picture pixels in the export.
        const CameraIcon icon = camera_icon(at("x", "y"), sized(item.value("size", defaults.camera_size), 4));
        painter.setPen(QPen(color, screen ? std::max(1, trunc_int(2 * s)) : 2));
        QColor faint = color;
        faint.setAlpha(40);
        // Alpha 40 of 255 lets the picture show through the body. The body goes first so that the
        // solid lens and the cross lie over it.
        painter.setBrush(faint);
        painter.drawRoundedRect(icon.body, icon.corner, icon.corner);
        painter.setBrush(color);
        painter.drawEllipse(icon.lens_center, icon.lens_radius, icon.lens_radius);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(icon.viewfinder);
        painter.drawLine(icon.horizontal);
        painter.drawLine(icon.vertical);
    } else if (item.type == TYPE_TEXT) {
        const QFont font = annotation_font(sized(item.value("font_size", defaults.font_size), 8));
        const int pad = screen ? std::max(2, trunc_int(3 * s)) : 3;
        const QFontMetrics metrics(font);
        const QString text = item.text();
        const int w = metrics.horizontalAdvance(text);
        const int h = metrics.height();
        const QPoint anchor = at("x", "y");
        // Filled before the text, which would otherwise be covered. The area is the line box above
        // the baseline, widened by the padding on all sides.
        painter.fillRect(QRect(anchor.x() - pad, anchor.y() - h - pad, w + 2 * pad, h + 2 * pad), QColor(0, 0, 0, 180));
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(anchor, text);
    }
    painter.restore();
}

QImage render_annotated(QImage picture, const Marks& marks, const MarkDefaults& defaults)
{
    // The same pixels as the picture drawn over a transparent one.
    QImage out = std::move(picture);
    // Done before the painter opens, because conversion may replace the pixel buffer.
    out.convertTo(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const AnnotationItem& item : marks)
        draw_mark(painter, item, defaults);
    // The painter must let go of the image before it is returned; its destructor would run only
    // after the return value was made.
    painter.end();
    return out;
}

// --- history ----------------------------------------------------------------------------------

bool History::save(const Marks& marks)
{
    // Repeated saves of an unchanged list therefore add no empty undo step and leave the redo
    // stack alone.
    if (!undo_.empty() && undo_.back() == marks)
        return false;
    undo_.push_back(marks);
    if (undo_.size() > MAX_STATES)
        undo_.erase(undo_.begin());
    redo_.clear();
    return true;
}

std::optional<Marks> History::undo()
{
    // The last entry is the current state and must stay, so undo needs at least two.
    if (undo_.size() <= 1)
        return std::nullopt;
    // From [A, B, C], C moves to the redo stack and B is returned as the state to show.
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    return undo_.back();
}

std::optional<Marks> History::redo()
{
    if (redo_.empty())
        return std::nullopt;
    // Pushed directly, since save() would clear the remaining redo steps. The cap still holds:
    // undo and redo only move states between the stacks, whose total save() keeps within
    // MAX_STATES.
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return undo_.back();
}

void History::reset(const Marks& marks)
{
    undo_.clear();
    redo_.clear();
    // With the undo stack empty, save() cannot take the list for a duplicate, so one state is
    // always present afterwards.
    save(marks);
}

}  // namespace cq::annotation
