// The stand-in's media: a JPEG drawn on request and two short clips kept in
// the library's resources.
#include "gateway_sim.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <map>
#include <mutex>

static void init_sim_media()
{
    Q_INIT_RESOURCE(gateway_sim_media);
}

namespace cq::sim {
namespace {

std::string resource_bytes(const char* name)
{
    static std::once_flag once;
    std::call_once(once, init_sim_media);
    QFile f(QString::fromLatin1(":/gateway_sim/%1").arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

std::string GatewaySim::jpeg(int width, int height)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::string> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& cached = cache[{width, height}];
    if (!cached.empty())
        return cached;
    // A diagonal colour ramp with a pale square: plain to look at, and every
    // decoder agrees on its size.
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb(40 + 180 * x / width, 70 + 120 * y / height, 160));
    for (int y = height / 3; y < 2 * height / 3; ++y)
        for (int x = width / 3; x < width / 3 + height / 3; ++x)
            img.setPixel(x, y, qRgb(240, 236, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(85);
    writer.write(img);
    cached.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return cached;
}

std::string GatewaySim::mp4()
{
    return resource_bytes("clip.mp4");
}

std::string GatewaySim::mp3()
{
    return resource_bytes("tone.mp3");
}

}  // namespace cq::sim
