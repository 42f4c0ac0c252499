// The video module (see video_frames.h): OpenCV's video reader behind a
// table of plain functions, built as a library of its own that the program
// loads when it first reads a frame. Nothing here throws past its function.
#include "workspace/video_frames.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <exception>
#include <mutex>
#include <string>

namespace {

// The picture as 8-bit RGB, whatever the decoder handed out.
QImage rgb_image(const cv::Mat& frame)
{
    cv::Mat rgb;
    if (frame.channels() == 1)
        cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, rgb, cv::COLOR_BGRA2RGB);
    else
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888).copy();
}

// Opening a file makes OpenCV load and probe its video back ends, and that
// loading is not safe from two threads at once (previews are decoded on a
// pool): one open at a time. FFmpeg reads every file the program makes; the
// other back ends are asked only when it cannot.
std::mutex& open_mutex()
{
    static std::mutex* mutex = new std::mutex;  // never destroyed: pool threads may still open at exit
    return *mutex;
}

void* open_video(const char* utf8_path)
{
    try {
        const std::lock_guard<std::mutex> lock(open_mutex());
        for (const int backend : {static_cast<int>(cv::CAP_FFMPEG), static_cast<int>(cv::CAP_ANY)}) {
            auto* capture = new cv::VideoCapture(std::string(utf8_path), backend);
            if (capture->isOpened())
                return capture;
            delete capture;
        }
    } catch (const std::exception&) {
        // An unreadable file is no video.
    }
    return nullptr;
}

void close_video(void* handle)
{
    try {
        delete static_cast<cv::VideoCapture*>(handle);
    } catch (const std::exception&) {
        // Nothing left to do with it.
    }
}

long long frame_count(void* handle)
{
    try {
        return static_cast<long long>(static_cast<cv::VideoCapture*>(handle)->get(cv::CAP_PROP_FRAME_COUNT));
    } catch (const std::exception&) {
        return 0;
    }
}

double fps(void* handle)
{
    try {
        return static_cast<cv::VideoCapture*>(handle)->get(cv::CAP_PROP_FPS);
    } catch (const std::exception&) {
        return 0.0;
    }
}

bool read_frame(void* handle, long long index, QImage* out)
{
    try {
        auto* capture = static_cast<cv::VideoCapture*>(handle);
        if (index >= 0 && !capture->set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index)))
            return false;
        cv::Mat frame;
        if (!capture->read(frame) || frame.empty())
            return false;
        *out = rgb_image(frame);
        return !out->isNull();
    } catch (const std::exception&) {
        return false;
    }
}

const CqVideoModule MODULE = {CQ_VIDEO_MODULE_VERSION, open_video, close_video, frame_count, fps, read_frame};

}  // namespace

extern "C" Q_DECL_EXPORT const CqVideoModule* cq_video_module()
{
    return &MODULE;
}
