// Values shared between threads that the GUI thread may be the last to let
// go of. Freeing a big one there (a job list of thousands, a call journal of
// a hundred thousand entries) holds the window tens of milliseconds, so the
// GUI thread hands it to a pool thread instead; any other thread frees it
// where it is.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace cq {

// Runs `free` on a pool thread when called on the GUI thread for a `big`
// value, else at once.
void free_off_gui_thread(bool big, std::function<void()> free);

// Shares `value`, freed as above; `big(value)` says whether freeing it is
// worth a pool thread (a small one is freed at once).
template <class T, class Big>
std::shared_ptr<const T> shared_freed_off_gui(T value, Big big)
{
    return std::shared_ptr<const T>(new T(std::move(value)),
                                    [big](const T* gone) { free_off_gui_thread(big(*gone), [gone] { delete gone; }); });
}

}  // namespace cq
