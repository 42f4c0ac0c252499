// The attempt cards of the automatic image mode, from nothing to the first
// painted window:
//  - RunCards: the cards of one long run, 20 attempts of 5 scorers each;
//  - HistoryViewer: the viewer of a picture's history of 300 attempts (the
//    pictures on disk, a handful of them shared, as JPEGs of the size the
//    gateway draws).
// The figures are the time from building the window to its first complete
// paint (counter median_ms, target 300 ms), and the widgets the card list
// holds beyond those of a list of one card (counter extra_widgets, target 0:
// cards are painted, never built).
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/attempt_viewer.h"
#include "support/attempt_records.h"
#include "support/bench_app.h"
#include "support/figures.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using cq::Json;

Json attempt(int n, int scorers)
{
    Json scores = Json::array();
    for (int s = 0; s < scorers; ++s) {
        if (s == 3) {
            scores.push_back({{"label", "Mintway / vendor/judge-4"},
                              {"model", "vendor/judge-4"},
                              {"ok", false},
                              {"error", "请求超时：请检查 Mintway 网关地址是否可达"}});
            continue;
        }
        scores.push_back(cq::bench::judge_score(s, 55 + (n * 7 + s * 11) % 45));
    }
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-%02d %02d:%02d:00", 1 + n / 600, (n / 60) % 10 + 10, n % 60);
    return Json{{"attempt", n % 20 + 1},
                {"time", time},
                {"source_prompt", "雨夜客栈门口，主角撑伞，@image1 为客栈，@image2 为主角"},
                {"prompt", "雨夜客栈门口，主角撑伞站在灯笼下，画面清晰，光影层次分明，电影感构图"},
                {"prompt_changes", {"补充光影与画质描述", "明确人物站位与景别"}},
                {"gen_model_label", "Nano Banana 2"},
                {"gen_mode", ""},
                {"image_path", cq::ss(cq::bench::attempt_picture(n))},
                {"scores", scores},
                {"avg_score", 72.5},
                {"success", n % 20 == 19},
                {"detail",
                 "方式1未达成（1/4 个模型 ≥85 分，要求 ≥2 个）；方式2未达成（平均分 72.5，要求 >80）；"
                 "判定规则：满足之一即成功 → 未成功"}};
}

int list_widgets(const cq::AttemptCardList& list)
{
    return list.findChildren<QWidget*>().size();
}

// Builds the window, shows it and paints it whole; returns the milliseconds.
template <class Build>
double time_first_paint(Build build, std::unique_ptr<QWidget>& window)
{
    QElapsedTimer timer;
    timer.start();
    window = build();
    window->show();
    QCoreApplication::processEvents();
    window->repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

int baseline_widgets()
{
    cq::AttemptCardList one(cq::AttemptCardDelegate::Style::Card, true);
    one.resize(860, 500);
    one.records_model()->set_records({attempt(0, 5)});
    one.show();
    QCoreApplication::processEvents();
    return list_widgets(one);
}

void RunCards(benchmark::State& state)
{
    std::vector<Json> records;
    for (int n = 0; n < 20; ++n)
        records.push_back(attempt(n, 5));
    const int base = baseline_widgets();
    std::vector<double> ms;
    int extra = 0;
    for (auto _ : state) {
        std::unique_ptr<QWidget> window;
        cq::AttemptCardList* list = nullptr;
        const double took = time_first_paint(
            [&] {
                auto owned = std::make_unique<cq::AttemptCardList>(cq::AttemptCardDelegate::Style::Card, true);
                list = owned.get();
                list->resize(900, 450);
                list->records_model()->set_records(records);
                return std::unique_ptr<QWidget>(owned.release());
            },
            window);
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        list->scrollToBottom();
        QCoreApplication::processEvents();
        extra = list_widgets(*list) - base;
    }
    cq::bench::report_ms(state, ms);
    state.counters["extra_widgets"] = extra;
}
BENCHMARK(RunCards)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void HistoryViewer(benchmark::State& state)
{
    Json records = Json::array();
    for (int n = 0; n < 300; ++n)
        records.push_back(attempt(n, 3));
    const int base = baseline_widgets();
    std::vector<double> ms;
    int extra = 0;
    for (auto _ : state) {
        std::unique_ptr<QWidget> window;
        cq::AttemptsViewerDialog* viewer = nullptr;
        const double took = time_first_paint(
            [&] {
                auto owned = std::make_unique<cq::AttemptsViewerDialog>(QStringLiteral("分镜_1-01"), records, nullptr,
                                                                        [](const Json&) {});
                viewer = owned.get();
                return std::unique_ptr<QWidget>(owned.release());
            },
            window);
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        viewer->cards->scrollToBottom();
        QCoreApplication::processEvents();
        extra = list_widgets(*viewer->cards) - base;
    }
    cq::bench::report_ms(state, ms);
    state.counters["extra_widgets"] = extra;
}
BENCHMARK(HistoryViewer)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return cq::bench::run_benchmarks(argc, argv, [] { cq::bench::drop_attempt_pictures(); });
}
