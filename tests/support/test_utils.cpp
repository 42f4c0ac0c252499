/*
 * Backs the tests with throwing file helpers, JSON text builders, a memory probe and tools for
 * work that runs on other threads. JSON files pass through the byte helpers, so a failed open or
 * write ends the test with the path in the message. The program folder override and the task file
 * lock are tied to object lifetimes, so leaving a scope undoes them. Waiting for task writes turns
 * the Qt event loop on the calling thread, because their results come back as queued calls.
 */
#include "support/test_utils.h"

#include "data/app_paths.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "generation/generation_tasks.h"
#include "generation/task_writes.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <stdexcept>

namespace cq::test {

QString fixture(const QString& relative)
{
    return QDir(QStringLiteral(CQ_FIXTURES_DIR)).filePath(relative);
}

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/cq-test-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TempDir::file(const QString& name) const
{
    return QDir(dir_.path()).filePath(name);
}

QString save_picture(const QString& path, QSize size, Qt::GlobalColor colour)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    if (!img.save(path))
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are made first, since opening a file for writing does not create
    // them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as a failure too, so no test goes on with a truncated file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void write_json_file(const QString& path, const Json& value)
{
    write_bytes(path, QByteArray::fromStdString(dump_file_form(value)));
}

Json read_json_file(const QString& path)
{
    return parse_json_text(read_bytes(path).toStdString());
}

std::vector<std::string> utf8(const QStringList& texts)
{
    std::vector<std::string> out;
    for (const QString& t : texts)
        out.push_back(t.toStdString());
    return out;
}

std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

std::string nested_json(int depth)
{
    std::string open;
    std::string close;
    open.reserve(static_cast<size_t>(depth) * 6);
    for (int level = 0; level < depth; ++level) {
        open += level % 2 == 0 ? "{\"a\": " : "[";
        close += level % 2 == 0 ? '}' : ']';
    }
    // Closers were gathered from the outside in, so they are reversed here: depth 3 gathers "}]}"
    // and gives {"a": [{"a": null}]}, and depth 0 gives plain null.
    return open + "null" + std::string(close.rbegin(), close.rend());
}

long long peak_memory_bytes()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine: the figure would
    // measure its bookkeeping, not the program.
    return -1;
#endif
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel states this figure in kB: "VmHWM:    2048 kB" is cut to "2048" and returned
        // as 2097152.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

QAction* menu_action(const QWidget* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

ProgramDirOverride::ProgramDirOverride(const QString& path)
{
    set_program_dir_override(path);
}

ProgramDirOverride::~ProgramDirOverride()
{
    // Goes back to the run's folder, not to whatever override was in force before, so nested
    // overrides do not restore the outer one.
    set_program_dir_override(test_program_dir());
}

TaskFileHeld::TaskFileHeld()
{
    std::promise<void> taken;
    thread_ = std::thread([this, &taken, release = release_.get_future()] {
        // The mutex is recursive, so only a different thread can make the test's own thread wait
        // for it.
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(generation_tasks::task_file_path()));
        taken.set_value();
        release.wait_for(std::chrono::seconds(5));
        // Set while the lock is still held, so whoever gets the lock next already sees true.
        released_ = true;
    });
    // Construction ends only once the other thread owns the lock.
    taken.get_future().wait();
}

TaskFileHeld::~TaskFileHeld()
{
    release();
}

void TaskFileHeld::release()
{
    // A promise throws when set twice; the flag lets the destructor follow an explicit release.
    if (!release_given_) {
        release_given_ = true;
        release_.set_value();
    }
    if (thread_.joinable())
        thread_.join();
}

bool wait_for_task_writes(int timeout_ms)
{
    // A change may still be on its way to its hand-over, as a queued call.
    QCoreApplication::sendPostedEvents();
    QElapsedTimer waited;
    waited.start();
    while (task_writes::under_way() > 0 || running_dialog_threads() > 0) {
        if (waited.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // The answers travel as queued calls behind the threads' ends.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return true;
}

}  // namespace cq::test
