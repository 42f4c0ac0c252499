// Frames of a video file as pictures. OpenCV's video reader brings FFmpeg,
// GStreamer and a hundred libraries more into the process, which the
// program would load at every start for a feature used now and then: it
// lives in a module of its own ("cinequill_video" beside the executable),
// loaded the first time a frame is read. Safe on any thread; a video the
// module cannot open, or a module that cannot be loaded, reads as no frames.
#pragma once

#include <QImage>
#include <QString>

namespace cq {

class VideoReader {
public:
    explicit VideoReader(const QString& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool is_open() const { return handle_ != nullptr; }
    // 0 when unknown.
    long long frame_count() const;
    double fps() const;
    // The frame at `index` (the next one with -1) as 8-bit RGB, or a null image.
    QImage read(long long index = -1);

private:
    void* handle_ = nullptr;
};

// The first frame of a video as RGB, or a null image.
QImage first_video_frame(const QString& path);

// True when the video module is loaded or could be; otherwise `error` says why.
bool video_module_available(QString* error = nullptr);

// Loading the module holds the dynamic loader's lock for a long moment (a
// hundred libraries), and the GUI thread takes that lock to start a thread
// or load a plugin: a window being shown would stand still meanwhile. Held,
// a frame asked for on another thread waits there until the release (or a
// few seconds at most); one asked for on the GUI thread loads the module
// at once, and so does everything before the hold or after the release.
void hold_video_module();
void release_video_module();

}  // namespace cq

// What the module exports: one table of functions, looked up by its name.
extern "C" {
struct CqVideoModule {
    int version;  // CQ_VIDEO_MODULE_VERSION
    void* (*open)(const char* utf8_path);
    void (*close)(void* handle);
    long long (*frame_count)(void* handle);
    double (*fps)(void* handle);
    // Seeks to `index` first unless it is -1; false when no frame came.
    bool (*read)(void* handle, long long index, QImage* out);
};
}
#define CQ_VIDEO_MODULE_VERSION 1
#define CQ_VIDEO_MODULE_ENTRY "cq_video_module"
