// The X display as a user meets it, for the figures taken on the user's
// path: the paints that reach the screen (the DAMAGE extension: the moment a
// window's pixels change on the display, after the program has drawn and
// sent them) and real pointer input (the XTEST extension: a click the X
// server delivers as it delivers a mouse's). The two extension libraries
// are opened at run time, so the benchmarks build without their development
// files; without an X display (the offscreen platform) or either
// extension, available() is false and those figures are skipped.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace cq::bench {

class XDisplay {
public:
    using Clock = std::chrono::steady_clock;

    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool available() const { return display_ != nullptr; }
    // Why not, when it is not.
    const QString& why_not() const { return why_not_; }

    // Every top-level window created from now on is watched (the windows
    // of a program started after this call).
    void watch_new_windows();
    // Watches one window (of this process: QWidget::winId()).
    void watch_window(unsigned long window);

    // The paints seen since `since`: the first, and the last one before the
    // display stayed quiet for `quiet_ms` (the settled paint), both in
    // milliseconds after `since`; -1 when none came within `timeout_ms`.
    // `pump` runs between looks at the display (this process's events, for
    // a window of its own); the wait for paints never sleeps longer than
    // a millisecond at a time.
    struct Paints {
        double first_ms = -1;
        double settled_ms = -1;
    };
    Paints wait_for_paints(Clock::time_point since, int quiet_ms, int timeout_ms, const std::function<void()>& pump);
    // Forgets the paints seen so far.
    void forget_paints();

    // Real pointer input, as the X server delivers a mouse's: the pointer
    // moves to (x, y) of the screen; a left click where it is (the button
    // down and up), returning the moment the press was sent.
    void move_pointer(int x, int y);
    Clock::time_point click();

private:
    void read_events();

    struct Api;
    std::unique_ptr<Api> api_;
    void* display_ = nullptr;
    int damage_event_ = 0;
    QString why_not_;
    Clock::time_point first_paint_{};
    Clock::time_point last_paint_{};
    bool painted_ = false;
};

}  // namespace cq::bench
