/*
 * Loads the video module once per process and passes the reader's calls on to its table of
 * functions. Calls that need the table go through loaded_module, which first waits out a hold and
 * then loads under a once flag; a failed load is remembered and not tried again. A reader whose
 * open failed keeps a null handle and answers with zeros and null images.
 */
#include "workspace/video_frames.h"

#include "data/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cq {
namespace {

struct LoadedModule {
    const CqVideoModule* module = nullptr;
    QString error;
};

struct ModuleHold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

ModuleHold& module_hold()
{
    static ModuleHold hold;
    return hold;
}

void wait_while_held()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // The application's thread lifts the hold instead of waiting, as it may be the one meant to
    // release it; this wakes the threads waiting below too.
    if (!app || QThread::currentThread() == app->thread()) {
        release_video_module();
        return;
    }
    // Bounded: a window that never paints does not keep frames away for good.
    constexpr auto LONGEST = std::chrono::seconds(5);
    ModuleHold& hold = module_hold();
    std::unique_lock<std::mutex> lock(hold.mutex);
    hold.released.wait_for(lock, LONGEST, [&] { return !hold.held; });
}

const LoadedModule& loaded_module()
{
    // Waits before call_once: a thread waiting inside it would keep the GUI thread blocked on the
    // flag for the same time.
    wait_while_held();
    static LoadedModule loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        // Beside the executable; the library search path otherwise.
        QStringList candidates;
        if (QCoreApplication::instance())
            candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cinequill_video"));
        candidates << QStringLiteral("cinequill_video");
        for (const QString& name : candidates) {
            // Never unloaded: frames and handles may outlive any one caller.
            auto* library = new QLibrary(name);
            using Entry = const CqVideoModule* (*)();
            const auto entry = reinterpret_cast<Entry>(library->resolve(CQ_VIDEO_MODULE_ENTRY));
            const CqVideoModule* module = entry ? entry() : nullptr;
            // A table of another version may have another layout, so none of its functions is
            // called.
            if (module && module->version == CQ_VIDEO_MODULE_VERSION) {
                loaded.module = module;
                loaded.error.clear();
                return;
            }
            loaded.error = module ? QStringLiteral("视频模块版本不符: %1").arg(library->fileName())
                                  : QStringLiteral("无法加载视频模块: %1").arg(library->errorString());
            delete library;
        }
        get_logger("video_frames")->warn("{}", loaded.error.toStdString());
    });
    return loaded;
}

}  // namespace

VideoReader::VideoReader(const QString& path)
{
    if (const CqVideoModule* m = loaded_module().module)
        handle_ = m->open(path.toUtf8().constData());
}

VideoReader::~VideoReader()
{
    // A non-null handle came from the loaded table, so `module` is not null here; the calls below
    // rest on the same.
    if (handle_)
        loaded_module().module->close(handle_);
}

long long VideoReader::frame_count() const
{
    return handle_ ? loaded_module().module->frame_count(handle_) : 0;
}

double VideoReader::fps() const
{
    return handle_ ? loaded_module().module->fps(handle_) : 0.0;
}

QImage VideoReader::read(long long index)
{
    QImage image;
    if (!handle_ || !loaded_module().module->read(handle_, index, &image))
        return QImage();
    return image;
}

QImage first_video_frame(const QString& path)
{
    VideoReader reader(path);
    return reader.is_open() ? reader.read() : QImage();
}

void hold_video_module()
{
    ModuleHold& hold = module_hold();
    const std::lock_guard<std::mutex> lock(hold.mutex);
    hold.held = true;
}

void release_video_module()
{
    ModuleHold& hold = module_hold();
    {
        const std::lock_guard<std::mutex> lock(hold.mutex);
        if (!hold.held)
            return;
        // Cleared under the mutex, or a waiter between its test and its sleep would miss the
        // wake-up and sit out the timeout.
        hold.held = false;
    }
    hold.released.notify_all();
}

bool video_module_available(QString* error)
{
    // Asking loads the module if nothing has yet, and may wait out a hold.
    const LoadedModule& loaded = loaded_module();
    if (error)
        *error = loaded.error;
    return loaded.module != nullptr;
}

}  // namespace cq
