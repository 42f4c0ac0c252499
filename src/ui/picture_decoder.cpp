#include "ui/picture_decoder.h"

#include "data/crash_guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <utility>

namespace cq {
namespace {

QThreadPool& decoding_pool()
{
    // Lives as long as the process; its post routine ends the decodes before
    // what they use goes.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(DECODING_THREADS);
        qAddPostRoutine([] {
            decoding_pool().clear();
            decoding_pool().waitForDone();
        });
        return p;
    }();
    return *pool;
}

}  // namespace

void decode_later(QObject* receiver, std::function<QImage()> decode, std::function<void(const QImage&)> ready)
{
    const QPointer<QObject> guard(receiver);
    decoding_pool().start([guard, decode = std::move(decode), ready = std::move(ready)] {
        QImage image;
        try {
            image = decode();
        } catch (const std::exception&) {
            image = QImage();  // taken for a file that does not decode
        } catch (...) {
            image = QImage();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [guard, image = std::move(image), ready] {
                if (guard)
                    guarded_call(QStringLiteral("显示图片"), [&] { ready(image); });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace cq
