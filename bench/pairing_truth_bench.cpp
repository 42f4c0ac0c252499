// The pairing of rewritten lists (workspace/record_pairing.h) measured on
// generated edits of known truth (tests/support/pairing_truth.h).
//  - PairingTruth: 100,000 edits of every shape and kind, lists of the
//    lengths projects hold. The figures of each shape are printed as a
//    table (edits, records, wrong, left unpaired though continuing, their
//    share, the pairing's time per edit); the counters are the totals:
//    wrong, unpaired, unpaired_share (%) and us_per_edit (the pairing
//    alone, not the making of the lists).
//  - LongStoryboard: 2,000 shots of the small vocabulary (prompts alone),
//    every prompt lightly reworded and renumbered, and besides reversed (0),
//    its last 40 shots moved to the front (1) or 40 new shots inserted at
//    the top (2). Counters: wrong, unpaired, and median_ms and max_ms of
//    the pairing.
#include "support/figures.h"
#include "support/pairing_truth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

namespace pt = cq::pairing_truth;

constexpr std::uint32_t SEED = 20240611;
constexpr int EDITS = 100000;
constexpr int LONG_SHOTS = 2000;
constexpr int LONG_MOVED = 40;

// The pairing's answer for the edit, and the milliseconds it took.
double pair_timed(const pt::Edit& edit, std::vector<int>& source)
{
    const auto start = std::chrono::steady_clock::now();
    source = pt::pair_edit(edit);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void set_counters(benchmark::State& state, const pt::Figures& f)
{
    state.counters["edits"] = static_cast<double>(f.edits);
    state.counters["records"] = static_cast<double>(f.records);
    state.counters["wrong"] = static_cast<double>(f.wrong);
    state.counters["unpaired"] = static_cast<double>(f.unpaired);
    state.counters["unpaired_share"] = 100.0 * f.unpaired_share();
}

void PairingTruth(benchmark::State& state)
{
    for (auto _ : state) {
        pt::Tally tally;
        for (const pt::Planned& planned : pt::plan(SEED, EDITS, pt::Sizes::Realistic)) {
            const pt::Edit edit = pt::make_edit(planned);
            std::vector<int> source;
            const double ms = pair_timed(edit, source);
            pt::Figures figures = pt::judge(edit, source).figures;
            figures.pairing_ms = ms;
            tally.add(edit, figures);
        }
        state.SetIterationTime(tally.total().pairing_ms / 1000.0);
        std::printf("\n%s\n", tally.table(true).c_str());
        set_counters(state, tally.total());
        state.counters["us_per_edit"] = 1000.0 * tally.total().pairing_ms / static_cast<double>(EDITS);
    }
}
BENCHMARK(PairingTruth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void LongStoryboard(benchmark::State& state)
{
    static std::map<int64_t, pt::Edit> edits;
    const auto which = static_cast<pt::LongEdit>(state.range(0));
    if (!edits.count(state.range(0)))
        edits[state.range(0)] = pt::make_long_edit(which, LONG_SHOTS, LONG_MOVED, SEED);
    const pt::Edit& edit = edits[state.range(0)];
    std::vector<double> times;
    pt::Figures figures;
    for (auto _ : state) {
        std::vector<int> source;
        const double ms = pair_timed(edit, source);
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        figures = pt::judge(edit, source).figures;
    }
    set_counters(state, figures);
    cq::bench::report_ms(state, times);
}
BENCHMARK(LongStoryboard)
    ->Arg(static_cast<int>(pt::LongEdit::Reversed))
    ->Arg(static_cast<int>(pt::LongEdit::LastToFront))
    ->Arg(static_cast<int>(pt::LongEdit::InsertedAtTop))
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
