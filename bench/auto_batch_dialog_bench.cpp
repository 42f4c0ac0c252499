// The live window of an automatic full batch over a long run: 100 items of
// six attempts each (three scorers, pictures of the size the gateway draws),
// fed as the worker reports them, the window painted after every item.
// Figures:
//  - median_ms / max_ms: one item's reports (start, six cards, result) with
//    the repaint that follows (target 50 ms: the window keeps up with a
//    worker that reports far more slowly);
//  - extra_widgets: widgets the window holds at the end beyond those it had
//    before the first item (target 0: headers and cards are painted rows);
//  - card_rows / records_kept: the cards (and their records) still in the
//    stream at the end — finished items fold into their header lines;
//  - rss_growth_MB: the process's resident memory at the end less before
//    the first item.
#include "batch/widgets/auto_batch_progress_dialog.h"
#include "support/attempt_records.h"
#include "support/bench_app.h"
#include "support/figures.h"

#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using cq::Json;

constexpr int ITEMS = 100;
constexpr int ATTEMPTS = 6;

Json attempt(int item, int n)
{
    Json scores = Json::array();
    for (int s = 0; s < 3; ++s)
        scores.push_back(cq::bench::judge_score(s, 55 + (item * 7 + n * 5 + s * 11) % 45));
    return Json{{"attempt", n},
                {"time", "2026-03-01 10:00:00"},
                {"source_prompt", "雨夜客栈门口，主角撑伞，@image1 为客栈，@image2 为主角"},
                {"prompt", "雨夜客栈门口，主角撑伞站在灯笼下，画面清晰，光影层次分明，电影感构图"},
                {"prompt_changes", {"补充光影与画质描述"}},
                {"gen_model_label", "Nano Banana 2"},
                {"gen_mode", ""},
                {"image_path", cq::ss(cq::bench::attempt_picture(item * ATTEMPTS + n))},
                {"scores", scores},
                {"avg_score", 72.5},
                {"success", false},
                {"detail", "方式1未达成；方式2未达成；判定规则：满足之一即成功 → 未成功"}};
}

long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void LongRun(benchmark::State& state)
{
    std::vector<double> ms;
    int extra = 0;
    int cards = 0;
    int records = 0;
    double growth = 0;
    for (auto _ : state) {
        std::vector<QString> names;
        for (int i = 0; i < ITEMS; ++i)
            names.push_back(QStringLiteral("1-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        cq::AutoFullBatchProgressDialog::Options options;
        options.history = [](int) { return Json::array(); };
        cq::AutoFullBatchProgressDialog dialog(QStringLiteral("批量生成首帧图片（全自动）"), names, nullptr, options);
        dialog.resize(900, 640);
        dialog.show();
        QCoreApplication::processEvents();
        dialog.repaint();
        const int widgets = dialog.findChildren<QWidget*>().size();
        const long before = resident_kb();
        for (int i = 0; i < ITEMS; ++i) {
            QElapsedTimer timer;
            timer.start();
            dialog.add_item_started(i);
            Json attempts = Json::array();
            for (int n = 1; n <= ATTEMPTS; ++n) {
                attempts.push_back(attempt(i, n));
                dialog.set_step_progress(i, ITEMS, 2, 5, QStringLiteral("生成中"));
                dialog.add_attempt(i, attempts.back());
            }
            dialog.add_item_result(i, attempts, false, QStringLiteral("已达最大尝试次数（6 次）仍不满足成功条件"));
            QCoreApplication::processEvents();
            dialog.repaint();
            ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        extra = dialog.findChildren<QWidget*>().size() - widgets;
        cards = dialog.stream_model->card_rows();
        records = 0;
        for (int i = 0; i < ITEMS; ++i)
            records += static_cast<int>(dialog.stream_model->records(i).size());
        growth = static_cast<double>(resident_kb() - before) / 1024.0;
    }
    cq::bench::report_ms(state, ms);
    state.counters["extra_widgets"] = extra;
    state.counters["card_rows"] = cards;
    state.counters["records_kept"] = records;
    state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(LongRun)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return cq::bench::run_benchmarks(argc, argv, [] { cq::bench::drop_attempt_pictures(); });
}
