/*
 * Resolves the program's folders and supplies the time and sleep calls, each of which a test can
 * redirect. The override and the clock hooks are shared by the whole process and guarded by one
 * mutex.
 */
#include "data/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <thread>

namespace cq {
namespace {

// The seams are reached from threads that may outlive main(), so their state
// is never destroyed.
std::mutex& state_mutex()
{
    static auto* m = new std::mutex();
    return *m;
}

QString& override_dir()
{
    static auto* dir = new QString();
    return *dir;
}

ClockHooks& hooks()
{
    static auto* h = new ClockHooks();
    return *h;
}

}  // namespace

QString program_dir()
{
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        if (!override_dir().isEmpty())
            return override_dir();
    }
    // Qt knows the executable's folder only once an application object exists; before that the
    // working directory stands in.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

void set_program_dir_override(const QString& dir)
{
    std::lock_guard<std::mutex> lock(state_mutex());
    override_dir() = dir;
}

QString logs_dir()
{
    const QString dir = QDir(program_dir()).filePath(QStringLiteral("logs"));
    // The result is ignored, so the path comes back even if the folder could not be made.
    QDir().mkpath(dir);
    return dir;
}

QString output_folder_beside(const QString& data_file, const QString& name)
{
    // "/a/b/shots.json" with "videos" gives "/a/b/videos". The folder is not created here.
    const QString base = data_file.isEmpty() ? QDir::home().filePath(QStringLiteral("Documents/Framemoor"))
                                             : QFileInfo(data_file).absolutePath();
    return QDir(base).filePath(name);
}

Clock::time_point now()
{
    std::function<Clock::time_point()> f;
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        // Copied under the lock and called after its release, so a hook may use these functions
        // itself without deadlock.
        f = hooks().now;
    }
    return f ? f() : Clock::now();
}

void sleep_for(std::chrono::milliseconds d)
{
    std::function<void(std::chrono::milliseconds)> f;
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        f = hooks().sleep;
    }
    if (f)
        f(d);
    else
        std::this_thread::sleep_for(d);
}

void set_clock_hooks(ClockHooks h)
{
    std::lock_guard<std::mutex> lock(state_mutex());
    hooks() = std::move(h);
}

}  // namespace cq
