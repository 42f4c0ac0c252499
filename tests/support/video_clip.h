// A short video written for tests: Motion-JPEG in AVI, which OpenCV writes
// and reads on its own, so no codec of the machine is needed. Frame i is a
// flat grey of level (i * 7) % 256, so a decoded frame tells which one it is.
#pragma once

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace cq::test {

inline int clip_frame_level(int frame)
{
    return (frame * 7) % 256;
}

// True when the clip was written with `frames` frames at `fps`.
inline bool write_test_clip(const QString& path, int frames, double fps, int width = 64, int height = 36)
{
    cv::VideoWriter writer(path.toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           cv::Size(width, height));
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frames; ++i) {
        const int level = clip_frame_level(i);
        writer.write(cv::Mat(height, width, CV_8UC3, cv::Scalar(level, level, level)));
    }
    writer.release();
    return true;
}

}  // namespace cq::test
