/*
 * Works out the scale, size, position and visible part of a previewed picture from plain numbers,
 * holding no state. A caller takes a starting scale from the fit, turns it into a shown size and a
 * top-left corner, and feeds both to the tile step; a wheel step returns a new scale and offset to
 * pass back in. Sizes are truncated and centres are whole pixels, so the results agree only when
 * the same helpers are used throughout.
 */
#include "ui/zoom_math.h"

#include <algorithm>
#include <cmath>

namespace cq {

double preview_fit_scale(QSize view, QSize picture)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return 1.0;
    const double sx = static_cast<double>(view.width()) / picture.width();
    const double sy = static_cast<double>(view.height()) / picture.height();
    // An 800 x 600 view and a 1600 x 900 picture give ratios 0.5 and 0.667, so the scale is 0.5 x
    // 0.9 = 0.45.
    return std::min(sx, sy) * PREVIEW_FIT_FILL;
}

QSize preview_scaled_size(QSize picture, double scale)
{
    const QSize target(static_cast<int>(picture.width() * scale), static_cast<int>(picture.height() * scale));
    // A tiny picture can truncate to nothing: 5 x 3 at 0.1 gives 0 x 0.
    if (picture.isEmpty() || target.isEmpty())
        return QSize(std::max(target.width(), 0), std::max(target.height(), 0));
    return picture.scaled(target, Qt::KeepAspectRatio);
}

QPoint preview_top_left(QSize view, QSize shown, QPoint offset)
{
    return QRect(QPoint(0, 0), view).center() - QRect(QPoint(0, 0), shown).center() + offset;
}

double preview_wheel_factor(int angle_delta_y)
{
    return angle_delta_y > 0 ? PREVIEW_ZOOM_IN : PREVIEW_ZOOM_OUT;
}

std::optional<PreviewZoom> preview_zoom_about(QSize view, QSize picture, double scale, QPoint offset, QPoint cursor,
                                              double factor)
{
    if (scale <= 0.0 || picture.isEmpty())
        return std::nullopt;
    const double next = scale * factor;
    // Refuse only steps that move away from the allowed range, so a fit that
    // lies outside it (a huge or a tiny picture) can still be zoomed back.
    if ((next > PREVIEW_MAX_SCALE && factor > 1.0) || (next < PREVIEW_MIN_SCALE && factor < 1.0))
        return std::nullopt;

    const QSize shown = preview_scaled_size(picture, scale);
    const QSize next_shown = preview_scaled_size(picture, next);
    const QPoint top_left = preview_top_left(view, shown, offset);
    // The pointer relative to the picture scales with the size actually shown.
    const auto ratio = [&](int now, int then) {
        // A side truncated to 0 gives no usable ratio, so the plain scale ratio stands in.
        return now > 0 && then > 0 ? static_cast<double>(then) / now : next / scale;
    };
    const double rx = (cursor.x() - top_left.x()) * ratio(shown.width(), next_shown.width());
    const double ry = (cursor.y() - top_left.y()) * ratio(shown.height(), next_shown.height());
    const QPoint base = preview_top_left(view, next_shown, QPoint(0, 0));
    // The corner is base plus offset, so this offset puts the same picture point back under the
    // cursor.
    const QPoint next_offset(static_cast<int>(std::lround(cursor.x() - rx - base.x())),
                             static_cast<int>(std::lround(cursor.y() - ry - base.y())));
    return PreviewZoom{next, next_offset};
}

PreviewTile preview_visible_tile(QSize view, QSize picture, QSize shown, QPoint top_left)
{
    PreviewTile tile;
    tile.target = QRect(top_left, shown).intersected(QRect(QPoint(0, 0), view));
    if (tile.target.isEmpty() || picture.isEmpty() || shown.isEmpty()) {
        tile.target = QRect();
        return tile;
    }
    const double kx = static_cast<double>(picture.width()) / shown.width();
    const double ky = static_cast<double>(picture.height()) / shown.height();
    // With 1000 pixels shown as 2000, a target edge 301 in gives floor(150.5) - 1 = 149; the
    // clamps below keep the padding inside the picture.
    const double x0 = std::floor((tile.target.left() - top_left.x()) * kx) - 1;
    const double y0 = std::floor((tile.target.top() - top_left.y()) * ky) - 1;
    const double x1 = std::ceil((tile.target.left() + tile.target.width() - top_left.x()) * kx) + 1;
    const double y1 = std::ceil((tile.target.top() + tile.target.height() - top_left.y()) * ky) + 1;
    const double cx0 = std::max(0.0, x0);
    const double cy0 = std::max(0.0, y0);
    const double cx1 = std::min<double>(picture.width(), x1);
    const double cy1 = std::min<double>(picture.height(), y1);
    tile.source = QRectF(cx0, cy0, cx1 - cx0, cy1 - cy0);
    return tile;
}

}  // namespace cq
