// Built without the X headers: the figures on the user's path are skipped.
#include "support/x_display.h"

namespace cq::bench {

struct XDisplay::Api {};

XDisplay::XDisplay() : why_not_(QStringLiteral("built without the X headers")) {}
XDisplay::~XDisplay() = default;
void XDisplay::watch_new_windows() {}
void XDisplay::watch_window(unsigned long) {}
void XDisplay::forget_paints() {}
void XDisplay::read_events() {}
XDisplay::Paints XDisplay::wait_for_paints(Clock::time_point, int, int, const std::function<void()>&)
{
    return {};
}
void XDisplay::move_pointer(int, int) {}
XDisplay::Clock::time_point XDisplay::click()
{
    return Clock::now();
}

}  // namespace cq::bench
