/*
 * Turns decoded pictures into plain RGB888, scales them with OpenCV and encodes them as JPEG.
 * Between the steps a picture travels as an RGB888 QImage, which the two scaling functions take
 * for granted, so other formats must go through to_rgb first. No state is kept between calls.
 */
#include "gateway/image_codec.h"

#include "data/errors.h"

#include <QBuffer>
#include <QImageWriter>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace cq::image_codec {

QImage to_rgb(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB888);
    // ARGB32 is not premultiplied, so a half-transparent pixel gives its full colour below, not a
    // darkened one.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage rgb(argb.size(), QImage::Format_RGB888);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = rgb.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            out[3 * x] = static_cast<uchar>(qRed(in[x]));
            out[3 * x + 1] = static_cast<uchar>(qGreen(in[x]));
            out[3 * x + 2] = static_cast<uchar>(qBlue(in[x]));
        }
    }
    return rgb;
}

QImage shrink_to_fit(const QImage& rgb, int max_side)
{
    const int longer = std::max(rgb.width(), rgb.height());
    if (longer <= max_side)
        return rgb;
    // With max_side 1024, 4096x10 gives r = 0.25 and 1024x2, as 2.5 is cut down; 4096x3 would give
    // height 0 and is raised to 1.
    const double r = static_cast<double>(max_side) / longer;
    // A very thin picture keeps at least one pixel across.
    const int width = std::max(1, static_cast<int>(rgb.width() * r));
    const int height = std::max(1, static_cast<int>(rgb.height() * r));
    return resize_lanczos(rgb, width, height);
}

QImage resize_lanczos(const QImage& rgb, int width, int height)
{
    // The Mat borrows the QImage's pixels; the stride is passed because QImage pads its rows to
    // four bytes.
    const cv::Mat src(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                      static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
    // The inner QImage only points into dst, so copy() must take the pixels before dst is freed.
    return QImage(dst.data, dst.cols, dst.rows, static_cast<int>(dst.step), QImage::Format_RGB888).copy();
}

QByteArray encode_jpeg(const QImage& image, int quality, bool progressive)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        throw Error(writer.errorString());
    return data;
}

}  // namespace cq::image_codec
