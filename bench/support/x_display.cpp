/*
 * Reports on a private X connection when watched windows are painted and sends pointer input
 * through the same connection. The constructor publishes `display_` only after both libraries,
 * their functions and both extensions are found; until then the other methods do nothing or return
 * defaults. Damage events queue up on the connection until read_events() turns them into the first
 * and last paint times that wait_for_paints() reports. A measurement needs its window watched
 * first, then forget_paints(), the input, and the wait.
 */
#include "support/x_display.h"

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>

namespace cq::bench {
namespace {

// The parts of Xdamage.h and XTest.h used here (their development files
// need not be installed).
using Damage = XID;
constexpr int DAMAGE_NOTIFY = 0;
// At this level the server sends an event for each damage, so the damage never has to be
// subtracted to keep events coming.
constexpr int DAMAGE_REPORT_RAW_RECTANGLES = 0;

// Xlib's default handler ends the process on a protocol error, such as creating a damage on a
// window already destroyed.
int ignore_errors(Display*, XErrorEvent*)
{
    // A window that went before its paints were watched: nothing to see.
    return 0;
}

}  // namespace

struct XDisplay::Api {
    void* damage_lib = nullptr;
    void* test_lib = nullptr;
    Bool (*damage_query_extension)(Display*, int*, int*) = nullptr;
    Status (*damage_query_version)(Display*, int*, int*) = nullptr;
    Damage (*damage_create)(Display*, Drawable, int) = nullptr;
    Bool (*test_query_extension)(Display*, int*, int*, int*, int*) = nullptr;
    int (*fake_motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fake_button)(Display*, unsigned int, Bool, unsigned long) = nullptr;

    ~Api()
    {
        if (damage_lib)
            dlclose(damage_lib);
        if (test_lib)
            dlclose(test_lib);
    }

    // The cast is unchecked: the field's declared type must match the library function's real
    // signature.
    template <class F>
    static bool take(void* lib, const char* name, F& into)
    {
        into = reinterpret_cast<F>(dlsym(lib, name));
        return into != nullptr;
    }
};

XDisplay::XDisplay() : api_(std::make_unique<Api>())
{
    Api& a = *api_;
    a.damage_lib = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
    a.test_lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!a.damage_lib || !a.test_lib) {
        why_not_ = QStringLiteral("libXdamage.so.1 or libXtst.so.6 is not installed");
        return;
    }
    if (!Api::take(a.damage_lib, "XDamageQueryExtension", a.damage_query_extension) ||
        !Api::take(a.damage_lib, "XDamageQueryVersion", a.damage_query_version) ||
        !Api::take(a.damage_lib, "XDamageCreate", a.damage_create) ||
        !Api::take(a.test_lib, "XTestQueryExtension", a.test_query_extension) ||
        !Api::take(a.test_lib, "XTestFakeMotionEvent", a.fake_motion) ||
        !Api::take(a.test_lib, "XTestFakeButtonEvent", a.fake_button)) {
        why_not_ = QStringLiteral("the X extension libraries lack a function");
        return;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        why_not_ = QStringLiteral("no X display");
        return;
    }
    int error_base = 0;
    int major = 1;
    int minor = 1;
    int test_event = 0;
    if (!a.damage_query_extension(d, &damage_event_, &error_base) || !a.damage_query_version(d, &major, &minor) ||
        !a.test_query_extension(d, &test_event, &error_base, &major, &minor)) {
        XCloseDisplay(d);
        why_not_ = QStringLiteral("the X display has no DAMAGE or XTEST extension");
        return;
    }
    // This replaces the handler for the whole process, not just for this connection.
    XSetErrorHandler(&ignore_errors);
    display_ = d;
}

// The body runs before `api_` is destroyed, so the connection closes while the extension
// libraries, which hook into its closing, are still loaded.
XDisplay::~XDisplay()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

void XDisplay::watch_new_windows()
{
    if (!display_)
        return;
    Display* d = static_cast<Display*>(display_);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // The round trip ensures the server has the selection before a program started next can create
    // its window.
    XSync(d, False);
}

void XDisplay::watch_window(unsigned long window)
{
    if (!display_)
        return;
    Display* d = static_cast<Display*>(display_);
    api_->damage_create(d, window, DAMAGE_REPORT_RAW_RECTANGLES);
    XSync(d, False);
}

void XDisplay::forget_paints()
{
    // Queued events are drained first; otherwise an older paint would be counted after the reset.
    read_events();
    painted_ = false;
}

void XDisplay::read_events()
{
    if (!display_)
        return;
    Display* d = static_cast<Display*>(display_);
    // XPending does not block, and XNextEvent is called only when an event is waiting.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == CreateNotify) {
            // A new top-level window of the program watched: its paints count.
            api_->damage_create(d, event.xcreatewindow.window, DAMAGE_REPORT_RAW_RECTANGLES);
            XFlush(d);
        } else if (event.type == damage_event_ + DAMAGE_NOTIFY) {
            // Paints are stamped when read, not when the server made them, so a slow `pump` delays
            // the figures.
            const Clock::time_point now = Clock::now();
            if (!painted_)
                first_paint_ = now;
            last_paint_ = now;
            painted_ = true;
        }
    }
}

// With `quiet_ms` 200 and paints read 12 and 40 ms after `since`, the loop ends at about 240 and
// returns 12 and 40. If the timeout comes first, paints seen so far are still returned.
XDisplay::Paints XDisplay::wait_for_paints(Clock::time_point since, int quiet_ms, int timeout_ms,
                                           const std::function<void()>& pump)
{
    Paints paints;
    if (!display_)
        return paints;
    Display* d = static_cast<Display*>(display_);
    const auto ms_after = [since](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - since).count();
    };
    // The limit runs from `since`, not from this call.
    const auto deadline = since + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        read_events();
        const Clock::time_point now = Clock::now();
        if (painted_ && now - last_paint_ >= std::chrono::milliseconds(quiet_ms))
            break;
        if (now > deadline)
            break;
        if (pump)
            pump();
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, 1);
    }
    if (painted_) {
        paints.first_ms = ms_after(first_paint_);
        paints.settled_ms = ms_after(last_paint_);
    }
    return paints;
}

void XDisplay::move_pointer(int x, int y)
{
    if (!display_)
        return;
    // Screen -1 means the one the pointer is on; the last 0 is no delay.
    api_->fake_motion(static_cast<Display*>(display_), -1, x, y, 0);
    XFlush(static_cast<Display*>(display_));
}

XDisplay::Clock::time_point XDisplay::click()
{
    if (!display_)
        return Clock::now();
    Display* d = static_cast<Display*>(display_);
    // Taken before the requests are sent, so their delivery counts in the measured time.
    const Clock::time_point pressed = Clock::now();
    api_->fake_button(d, 1, True, 0);
    api_->fake_button(d, 1, False, 0);
    XFlush(d);
    return pressed;
}

}  // namespace cq::bench
