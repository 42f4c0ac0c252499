// Picture helpers the gateway clients share: 8-bit RGB with any alpha
// channel dropped (not blended), a Lanczos shrink through OpenCV, and JPEG
// encoding through QImageWriter (quality, optimised, optionally progressive).
#pragma once

#include <QByteArray>
#include <QImage>

namespace cq::image_codec {

// The picture as RGB888; an alpha channel is dropped, not blended.
QImage to_rgb(const QImage& image);

// An RGB888 picture whose longer side exceeds `max_side`, scaled with a
// Lanczos filter by max_side / longer side, each side cut down to whole
// pixels (at least one); a picture that fits comes back as it is.
QImage shrink_to_fit(const QImage& rgb, int max_side);

// An RGB888 picture scaled to exactly width x height with a Lanczos filter.
QImage resize_lanczos(const QImage& rgb, int width, int height);

// JPEG bytes of the picture, optimised. Throws cq::Error when encoding fails.
QByteArray encode_jpeg(const QImage& image, int quality, bool progressive = false);

}  // namespace cq::image_codec
