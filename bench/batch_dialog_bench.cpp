// The batch selection dialog over the 2,000 shots of the synthetic project:
//  - OpenDialog/0: first frames, from the shots held as the storyboard's
//    undo snapshot (as the window holds them) to the dialog's first complete
//    paint (the entries, the table, the model rows), in a warm process (the
//    first open after the program starts is user_path_bench's);
//  - OpenDialog/1: the same for videos, whose entries look for each shot's
//    first frame on disk;
//  - TickAll: "全选" and "全不选" in turn on the open dialog, each until the
//    table has repainted.
// Counter median_ms; targets 300 ms to open, 50 ms for a tick of every row.
#include "batch/batch_items.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "data/generation_settings.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/synthetic_project.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using cq::Json;

constexpr int SHOTS = 2000;

// The storyboard as the window holds it once opened: the document and its
// first undo snapshot.
struct Storyboard {
    QTemporaryDir folder;
    Json document;
    cq::Snapshot snapshot;
    Storyboard()
        : document({{"shots", cq::bench::synthetic_shots({SHOTS}, folder.path())}}),
          snapshot(cq::Snapshot::take(&document, "shots", nullptr, "storyboard"))
    {}
};

const Storyboard& storyboard()
{
    static const Storyboard s;
    return s;
}

cq::BatchGenerateDialog::Options offline_options(bool video, const Json& settings)
{
    cq::BatchGenerateDialog::Options o;
    o.gen_type = video ? QStringLiteral("video") : QStringLiteral("image");
    o.settings = settings;
    o.cached_models = [] {
        return std::vector<cq::ModelOption>{
            {QStringLiteral("Nano Banana 2 Lite"), QStringLiteral("nano-banana-2-lite")},
            {QStringLiteral("Nano Banana Pro"), QStringLiteral("nano-banana-pro")}};
    };
    o.fetch_models = [] { return std::vector<cq::ModelOption>(); };
    return o;
}

// What the window does when the batch is asked for, up to the painted dialog.
std::unique_ptr<cq::BatchGenerateDialog> open_dialog(bool video, const Json& settings)
{
    const Storyboard& held = storyboard();
    auto at_start = std::make_shared<const cq::BatchRecords>(held.snapshot);
    std::vector<cq::BatchItem> items = cq::build_batch_items(video ? cq::BatchKind::Videos : cq::BatchKind::FirstFrames,
                                                             held.document["shots"], at_start, settings);
    auto dialog = std::make_unique<cq::BatchGenerateDialog>(QStringLiteral("批量生成首帧图片"), std::move(items),
                                                            offline_options(video, settings));
    dialog->show();
    QCoreApplication::processEvents();
    dialog->repaint();
    return dialog;
}

void OpenDialog(benchmark::State& state)
{
    const bool video = state.range(0) == 1;
    const Json settings = cq::load_settings();
    storyboard();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<cq::BatchGenerateDialog> dialog = open_dialog(video, settings);
        const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        dialog.reset();
        QCoreApplication::processEvents();
    }
    cq::bench::report_ms(state, ms);
}
BENCHMARK(OpenDialog)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void TickAll(benchmark::State& state)
{
    std::unique_ptr<cq::BatchGenerateDialog> dialog = open_dialog(false, cq::load_settings());
    std::vector<double> ms;
    bool all = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        (all ? dialog->select_all_btn : dialog->select_none_btn)->click();
        QCoreApplication::processEvents();
        dialog->table->viewport()->repaint();
        const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        all = !all;
    }
    cq::bench::report_ms(state, ms);
}
BENCHMARK(TickAll)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return cq::bench::run_benchmarks(argc, argv);
}
