// The geometry of the image preview as pure functions: the fit, where the
// picture sits for a zoom and offset, a wheel step about the cursor, and the
// part of a zoomed picture that is visible (so only that part is scaled).
// No widgets: tested without a window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <optional>

namespace cq {

inline constexpr double PREVIEW_MIN_SCALE = 0.1;
inline constexpr double PREVIEW_MAX_SCALE = 10.0;
inline constexpr double PREVIEW_FIT_FILL = 0.9;  // the fit fills 90 % of the limiting side
inline constexpr double PREVIEW_ZOOM_IN = 1.1;
inline constexpr double PREVIEW_ZOOM_OUT = 0.9;

// min(W / w, H / h) x 0.9; 1.0 for an empty picture.
double preview_fit_scale(QSize view, QSize picture);

// The picture's size at `scale`: each side truncated, aspect ratio kept the
// way the toolkit's smooth scaling keeps it.
QSize preview_scaled_size(QSize picture, double scale);

// Top-left corner of a picture of size `shown` in a view of size `view`:
// centre of the view, minus centre of the picture, plus `offset` (integer
// centres of the toolkit's rectangles).
QPoint preview_top_left(QSize view, QSize shown, QPoint offset);

// 1.1 for a positive vertical wheel delta, else 0.9.
double preview_wheel_factor(int angle_delta_y);

struct PreviewZoom {
    double scale;
    QPoint offset;
};

// One wheel step by `factor` with the pointer at `cursor` (view
// coordinates). The picture point under the pointer stays under it to
// within a pixel. A step that would leave 0.1..10.0 (ends allowed) further
// is ignored (nullopt); a step back toward the range from a fit outside it
// is taken.
std::optional<PreviewZoom> preview_zoom_about(QSize view, QSize picture, double scale, QPoint offset, QPoint cursor,
                                              double factor);

// What to draw of a picture shown at `shown` size with its top-left corner
// at `top_left` in a view of size `view`.
struct PreviewTile {
    QRect target;   // in view coordinates; empty when nothing is visible
    QRectF source;  // the part of the picture (its own pixels) it covers, whole pixels, padded by one
};
PreviewTile preview_visible_tile(QSize view, QSize picture, QSize shown, QPoint top_left);

}  // namespace cq
