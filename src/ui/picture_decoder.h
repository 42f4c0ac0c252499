// Pictures decoded off the GUI thread. A picture a user chooses may be
// 12000 x 12000 pixels, which takes seconds to decode, and the window must
// keep answering meanwhile. One pool of DECODING_THREADS threads serves every
// window; the application waits for the decodes under way when it goes
// (those not begun are dropped), so none outlives what it uses.
#pragma once

#include <QImage>
#include <QObject>

#include <functional>

namespace cq {

inline constexpr int DECODING_THREADS = 2;

// Runs `decode` on a decoding thread and hands its picture to `ready` in the
// GUI thread if `receiver` still lives then; an exception from `decode`
// hands a null picture. `ready` always comes later than this call returns.
void decode_later(QObject* receiver, std::function<QImage()> decode, std::function<void(const QImage&)> ready);

}  // namespace cq
