// The annotation canvas of "修改成图" on a 4K picture (3840 x 2160) in a
// 1280 x 720 view:
//  - OpenPicture: reading the picture into a new canvas and its first paint
//    at the fitted zoom;
//  - PanStep/0: one step of a pan with the move tool (the mouse move and the
//    repaint it causes) at the fitted zoom, where the picture is kept scaled
//    whole; PanStep/1 the same at about twice the picture's size, where only
//    the view and a margin around it are kept (a long drag crosses the
//    margin once, which shows as max_ms). A step should fit a 60 Hz frame.
// The figures (counters median_ms, max_ms) are wall-clock times on the GUI
// thread.
#include "assistants/widgets/annotation_canvas.h"
#include "support/bench_app.h"
#include "support/figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const QSize VIEW(1280, 720);

// A 4K JPEG with detail everywhere, written once per run.
QString picture_4k()
{
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        QImage image(3840, 2160, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 3840, 2160);
        g.setColorAt(0, QColor(30, 60, 160));
        g.setColorAt(1, QColor(220, 120, 40));
        p.fillRect(image.rect(), g);
        p.setPen(QPen(Qt::white, 3));
        for (int x = 0; x < 3840; x += 48)
            p.drawLine(x, 0, 3840 - x, 2160);
        p.end();
        path = dir.filePath(QStringLiteral("frame_4k.jpg"));
        image.save(path, "JPG", 92);
    }
    return path;
}

std::unique_ptr<cq::ImageAnnotationEditor> open_canvas()
{
    auto canvas = std::make_unique<cq::ImageAnnotationEditor>(picture_4k());
    canvas->resize(VIEW);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return canvas;
    canvas->repaint();
    return canvas;
}

void OpenPicture(benchmark::State& state)
{
    const QString path = picture_4k();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto canvas = open_canvas();
        const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        canvas.reset();
        QApplication::processEvents();
    }
    cq::bench::report_ms(state, ms);
}
BENCHMARK(OpenPicture)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void PanStep(benchmark::State& state)
{
    auto canvas = open_canvas();
    if (!canvas->has_picture() || canvas->base_redraws() == 0) {
        state.SkipWithError("the picture did not load or was never painted");
        return;
    }
    const QPoint centre(VIEW.width() / 2, VIEW.height() / 2);
    if (state.range(0) == 1) {
        for (int i = 0; i < 20; ++i) {
            QWheelEvent wheel(QPointF(centre), QPointF(canvas->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas.get(), &wheel);
        }
        canvas->repaint();
    }
    canvas->set_tool(QStringLiteral("move"));
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QPoint at = centre;
    std::vector<double> ms;
    for (auto _ : state) {
        at += QPoint(-6, -3);  // a steady drag toward the top left
        QElapsedTimer timer;
        timer.start();
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(canvas->mapToGlobal(at)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &move);
        canvas->repaint();
        const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
    }
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, at);
    state.counters["scale"] = canvas->scale();
    state.counters["rescales"] = canvas->base_redraws();
    cq::bench::report_ms(state, ms);
}
BENCHMARK(PanStep)->Arg(0)->Arg(1)->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return cq::bench::run_benchmarks(argc, argv);
}
