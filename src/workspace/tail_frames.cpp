/*
 * Samples a video backwards from its last frame and saves each sampled frame as a JPEG named by
 * its time. extract_tail_frames checks the folder, the file and the reader's frame count and rate,
 * then turns the interval into a frame step with tail_frame_step. Failure is reported through the
 * log and a shorter or empty list, not by an error value.
 */
#include "workspace/tail_frames.h"

#include "data/json_values.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "workspace/video_frames.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <exception>

namespace cq {
namespace {

// Tries an optimized, progressive encoding first, then Qt's plain save; false means that both
// failed.
bool write_jpeg(const QImage& image, const QString& path)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(95);
    writer.setOptimizedWrite(true);
    writer.setProgressiveScanWrite(true);
    if (writer.write(image))
        return true;
    get_logger("tail_frames")
        ->warn("写入参考帧失败，改用备用编码: {} ({})", path.toStdString(), writer.errorString().toStdString());
    // The plain encoder takes what the tuned one refuses.
    return image.save(path, "JPEG", 95);
}

}  // namespace

QString tail_frame_name_prefix(const QString& shot_id, int shot_position, const QString& video_path)
{
    // Positions count from 0, so position 2 without a usable id gives "Shot_3".
    const QString shot = safe_file_name_part(trim_unicode(shot_id), QStringLiteral("Shot_%1").arg(shot_position + 1));
    const QString video = safe_file_name_part(QFileInfo(video_path).completeBaseName(), QStringLiteral("video"));
    return shot + QLatin1Char('_') + video + QLatin1Char('_');
}

int tail_frame_step(double fps, double interval_seconds)
{
    // 25 fps at 0.5 s is 12.5 frames, which rounds to 12. The minimum of 1 keeps the extraction
    // loop moving when the interval is tiny.
    return std::max(1, static_cast<int>(round_half_even(fps * interval_seconds)));
}

QStringList extract_tail_frames(const QString& video_path, const QString& output_dir, double interval_seconds,
                                const QString& name_prefix, const std::function<void(int done, int total)>& progress,
                                const std::atomic_bool* cancel)
{
    QStringList written;
    if (!QDir().mkpath(output_dir))
        return written;
    if (!QFileInfo(video_path).isFile())
        return written;
    const QDir folder(output_dir);
    const QString root = QDir::cleanPath(folder.absolutePath());
    try {
        VideoReader capture(video_path);
        if (!capture.is_open())
            return written;
        const long long count = capture.frame_count();
        const double fps = capture.fps();
        // Written as a negation so that a NaN rate is rejected too.
        if (count <= 0 || !(fps > 0))
            return written;
        const int step = tail_frame_step(fps, interval_seconds);
        // 100 frames with step 12 give 99 / 12 + 1 = 9, for the indexes 99, 87 and so on down to
        // 3.
        const auto total = static_cast<int>((count - 1) / step + 1);
        // One frame: read, named by its time, written as JPEG.
        const auto extract = [&](long long index) {
            const QImage frame = capture.read(index);
            if (frame.isNull())
                return;
            // Frame 99 at 25 fps lies at 3960 ms, giving "ref_frame_00003960ms.jpg" after the
            // prefix.
            const auto ms = static_cast<long long>(round_half_even(static_cast<double>(index) / fps * 1000.0));
            const QString name =
                QStringLiteral("%1ref_frame_%2ms.jpg").arg(name_prefix).arg(ms, 8, 10, QLatin1Char('0'));
            const QString path = QDir::cleanPath(folder.absoluteFilePath(name));
            // The prefix comes from record names: it never leads out of the folder.
            if (QFileInfo(path).absolutePath() != root)
                return;
            if (write_jpeg(frame, path))
                written.append(normalize_path(path));
        };
        int done = 0;
        // The index is signed, so stepping below 0 ends the loop.
        for (long long index = count - 1; index >= 0; index -= step) {
            if (cancel && cancel->load())
                break;
            extract(index);
            // Skipped frames are reported as done too, so `done` can exceed the number of files
            // written.
            if (progress)
                progress(++done, total);
        }
    } catch (const std::exception& e) {
        // Frames written before the exception stay in the returned list.
        get_logger("tail_frames")->warn("提取参考帧失败: {}", e.what());
    }
    return written;
}

}  // namespace cq
