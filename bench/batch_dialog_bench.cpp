// The batch selection dialog over the 2,000 shots of the synthetic project:
//  - OpenDialog/0: first frames, from the copy of the shot list to the
//    dialog's first complete paint (the entries, the table, the model rows);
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

const Json& shots()
{
    static const QTemporaryDir folder;
    static const Json list = cq::bench::synthetic_shots({SHOTS}, folder.path());
    return list;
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
    auto records = std::make_shared<const Json>(shots());
    std::vector<cq::BatchItem> items =
        cq::build_batch_items(video ? cq::BatchKind::Videos : cq::BatchKind::FirstFrames, records, settings);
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
    shots();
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
