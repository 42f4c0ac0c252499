// Holds every decoding thread (ui/picture_decoder.h) until released or
// destroyed: a decode asked for meanwhile waits in the queue, so a test can
// act while a chosen picture is still being decoded, without racing it.
#pragma once

#include "ui/picture_decoder.h"

#include <QSemaphore>

#include <memory>

namespace cq::test {

class DecodingHold {
public:
    DecodingHold()
    {
        for (int i = 0; i < DECODING_THREADS; ++i)
            decode_later(
                nullptr,
                [gate = gate_] {
                    gate->acquire();
                    return QImage();
                },
                [](const QImage&) {});
    }
    ~DecodingHold() { release(); }
    DecodingHold(const DecodingHold&) = delete;
    DecodingHold& operator=(const DecodingHold&) = delete;

    void release()
    {
        if (!released_)
            gate_->release(DECODING_THREADS);
        released_ = true;
    }

private:
    std::shared_ptr<QSemaphore> gate_ = std::make_shared<QSemaphore>(0);
    bool released_ = false;
};

}  // namespace cq::test
