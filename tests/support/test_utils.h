// Small helpers shared by the tests: temporary folders, whole-file reads and
// writes (JSON files in the file form), the fixture folder, a program folder
// of a test's own, and texts from UTF-8 literals.
#pragma once

#include "data/json_values.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QWidget;

namespace cq::test {

QString fixture(const QString& relative);

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const;

private:
    QTemporaryDir dir_;
};

void write_bytes(const QString& path, const QByteArray& bytes);
QByteArray read_bytes(const QString& path);
inline void write_text(const QString& path, const QString& text)
{
    write_bytes(path, text.toUtf8());
}
inline QString read_text(const QString& path)
{
    return QString::fromUtf8(read_bytes(path));
}
// A picture of one colour written at `path` in the format its suffix names;
// returns the path. Throws std::runtime_error when it cannot be written.
QString save_picture(const QString& path, QSize size, Qt::GlobalColor colour = Qt::gray);
// The file form of the program's JSON writer, and a strict read back.
void write_json_file(const QString& path, const Json& value);
Json read_json_file(const QString& path);

inline QString u(const char* text)
{
    return QString::fromUtf8(text);
}
// Texts as UTF-8 strings, so a failed comparison prints them readably.
std::vector<std::string> utf8(const QStringList& texts);
// The keys of a JSON object in their order.
std::vector<std::string> keys_of(const Json& object);

// JSON text nested `depth` levels deep, objects and arrays in turn
// ({"a": [{"a": [ … null … ]}]}), for tests of hostile input.
std::string nested_json(int depth);

// The most memory the process has held so far (VmHWM), in bytes; -1 where
// the system does not say or the build is address-sanitized. For loose
// bounds only.
long long peak_memory_bytes();

// The action of a menu (or any widget) with exactly this text, or nullptr.
QAction* menu_action(const QWidget* menu, const QString& text);

// Turns the event loop until the changes of the task file handed off the
// GUI thread (generation/task_writes.h) have ended and their answers have
// been delivered; false after `timeout_ms`.
bool wait_for_task_writes(int timeout_ms = 5000);

// Another thread holding the task file's lock, as the task worker's rewrite
// does, from construction until release() (or five seconds at most, so a
// wait for it on the test's thread fails the test instead of hanging it).
class TaskFileHeld {
public:
    TaskFileHeld();
    ~TaskFileHeld();
    TaskFileHeld(const TaskFileHeld&) = delete;
    TaskFileHeld& operator=(const TaskFileHeld&) = delete;
    void release();
    bool released() const { return released_; }

private:
    std::promise<void> release_;
    bool release_given_ = false;
    std::atomic_bool released_{false};
    std::thread thread_;
};

// The program folder the test run uses (a temporary folder set at start).
QString test_program_dir();

// Points the program folder at `path` while it lives, then back at the test
// run's folder.
class ProgramDirOverride {
public:
    explicit ProgramDirOverride(const QString& path);
    ~ProgramDirOverride();
    ProgramDirOverride(const ProgramDirOverride&) = delete;
    ProgramDirOverride& operator=(const ProgramDirOverride&) = delete;
};

}  // namespace cq::test
