// What the start-up benchmark and its bare-window yardstick share, so both
// count the same way: this process's figures read from /proc (Linux), the
// line a child prints them in at its first paint, and the watcher of that
// paint. Header only: the yardstick links Qt alone.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace cq::bench {

inline const char* const FIGURES_MARK = "CQ_STARTUP_FIGURES";

// A "Vm…:" figure of /proc/self/status in kB (`field` with its colon), or -1.
inline long status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The distinct shared libraries mapped into this process.
inline int mapped_libraries()
{
    QSet<QByteArray> libraries;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const int slash = line.indexOf('/');
            if (slash >= 0 && line.contains(".so"))
                libraries.insert(line.mid(slash));
        }
    }
    return static_cast<int>(libraries.size());
}

// Prints "CQ_STARTUP_FIGURES {resident kB} {libraries}" and ends the process
// at once.
[[noreturn]] inline void report_figures_and_exit()
{
    std::printf("\n%s %ld %d\n", FIGURES_MARK, status_kb("VmRSS:"), mapped_libraries());
    std::fflush(stdout);
    std::_Exit(0);
}

// Calls `on_painted` once, right after the watched window's first paint.
class FirstPaintWatcher : public QObject {
public:
    explicit FirstPaintWatcher(std::function<void()> on_painted) : on_painted_(std::move(on_painted)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, on_painted_);  // after the whole frame is drawn
        }
        return false;
    }

private:
    std::function<void()> on_painted_;
    bool seen_ = false;
};

}  // namespace cq::bench
