// The pairing of rewritten lists (workspace/record_pairing.h) measured on
// generated edits of known truth (tests/support/pairing_truth.h). Times are
// the CPU time of the calling thread spent in the pairing alone, not in the
// making of the lists or in judging the answer.
//  - PairingTruth: 100,000 edits of every shape and kind, lists of the
//    lengths projects hold, from each of five fixed seeds. The figures of
//    each shape are printed as a table for each seed and for all of them
//    (edits, records, wrong, left unpaired though continuing, their share,
//    the pairing's time per edit), then every wrong pair in words; the
//    counters are the totals of all seeds: wrong, unpaired, unpaired_share
//    (%) and us_per_edit.
//  - LongStoryboard: long storyboards of the small vocabulary (prompts
//    alone), every prompt reworded and renumbered, paired by the current
//    pairing and by the pairing before it (support/earlier_pairing.h), on
//    the same lists: 40 new shots inserted at the top of 2,000, 8,000 and
//    20,000 shots reworded lightly, with a synonym a shot or in most words;
//    and 2,000 lightly reworded shots reversed or with their last 40 moved
//    to the front. Arguments: the edit (0 reversed, 1 last to the front,
//    2 new at the top), the shots and the rewording (0 light, 1 synonym,
//    2 most). Each time is the least of three runs.
//    Counters: min_ms, wrong and unpaired of the current pairing,
//    earlier_min_ms, earlier_wrong and earlier_unpaired of the earlier
//    one; the rows are printed side by side as one table at the end.
#include "support/earlier_pairing.h"
#include "support/pairing_truth.h"
#include "workspace/documents.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace pt = cq::pairing_truth;

// The first is the seed the figures were first taken with; the others were
// picked once and stay, so runs compare.
constexpr std::uint32_t SEEDS[] = {20240611, 7919, 271828, 31415926, 1000003};
constexpr int EDITS = 100000;  // of each seed
constexpr int LONG_COUNT = 40;
constexpr int RUNS = 3;  // of each pairing on a long storyboard; the least time counts

// The CPU time of the calling thread, in milliseconds: the pairing runs on
// it alone, and other work on a shared machine does not count.
double thread_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
}

// The pairing's answer, and the milliseconds it took.
double pair_timed(const std::function<std::vector<int>()>& pairing, std::vector<int>& source)
{
    const double start = thread_ms();
    source = pairing();
    return thread_ms() - start;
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
        pt::Tally all;
        std::vector<std::string> wrong;
        for (const std::uint32_t seed : SEEDS) {
            pt::Tally tally;
            for (const pt::Planned& planned : pt::plan(seed, EDITS, pt::Sizes::Realistic)) {
                const pt::Edit edit = pt::make_edit(planned);
                std::vector<int> source;
                const double ms = pair_timed([&edit] { return pt::pair_edit(edit); }, source);
                pt::Verdict verdict = pt::judge(edit, source);
                verdict.figures.pairing_ms = ms;
                tally.add(edit, verdict.figures);
                all.add(edit, verdict.figures);
                wrong.insert(wrong.end(), verdict.wrong.begin(), verdict.wrong.end());
            }
            std::printf("\nseed %u: %d edits\n%s", seed, EDITS, tally.table(true).c_str());
            std::fflush(stdout);
        }
        std::printf("\nall %zu seeds: %lld edits\n%s", std::size(SEEDS), all.total().edits, all.table(true).c_str());
        std::printf("\nwrong pairs: %zu\n", wrong.size());
        for (const std::string& w : wrong)
            std::printf("  %s\n", w.c_str());
        std::printf("\n");
        std::fflush(stdout);
        state.SetIterationTime(all.total().pairing_ms / 1000.0);
        set_counters(state, all.total());
        state.counters["us_per_edit"] = 1000.0 * all.total().pairing_ms / static_cast<double>(all.total().edits);
    }
}
BENCHMARK(PairingTruth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One row of the side-by-side table.
struct Side {
    double ms = 0.0;
    pt::Figures figures;
};
struct LongRow {
    pt::LongEdit edit;
    int shots;
    pt::LongReword reword;
    long long continuing;
    Side current;
    Side earlier;
};
std::vector<LongRow>& long_rows()
{
    static std::vector<LongRow> rows;
    return rows;
}

// The least time of the runs of one pairing, and its answer judged.
Side measure(const pt::Edit& edit, const std::function<std::vector<int>()>& pairing)
{
    Side side;
    side.ms = std::numeric_limits<double>::max();
    std::vector<int> source;
    for (int run = 0; run < RUNS; ++run)
        side.ms = std::min(side.ms, pair_timed(pairing, source));
    side.figures = pt::judge(edit, source).figures;
    return side;
}

void LongStoryboard(benchmark::State& state)
{
    const auto which = static_cast<pt::LongEdit>(state.range(0));
    const int shots = static_cast<int>(state.range(1));
    const auto reword = static_cast<pt::LongReword>(state.range(2));
    const pt::Edit edit = pt::make_long_edit(which, shots, LONG_COUNT, SEEDS[0], reword);
    for (auto _ : state) {
        const Side current = measure(edit, [&edit] { return pt::pair_edit(edit); });
        const Side earlier = measure(edit, [&edit] {
            return cq::earlier_pairing::rewritten_source(cq::KIND_STORYBOARD, edit.before, edit.after);
        });
        state.SetIterationTime(current.ms / 1000.0);
        set_counters(state, current.figures);
        state.counters["min_ms"] = current.ms;
        state.counters["earlier_min_ms"] = earlier.ms;
        state.counters["earlier_wrong"] = static_cast<double>(earlier.figures.wrong);
        state.counters["earlier_unpaired"] = static_cast<double>(earlier.figures.unpaired);
        long_rows().push_back({which, shots, reword, current.figures.continuing, current, earlier});
    }
}
BENCHMARK(LongStoryboard)
    ->Apply([](benchmark::internal::Benchmark* b) {
        const int light = static_cast<int>(pt::LongReword::Light);
        b->Args({static_cast<int>(pt::LongEdit::Reversed), 2000, light});
        b->Args({static_cast<int>(pt::LongEdit::LastToFront), 2000, light});
        for (const int shots : {2000, 8000, 20000}) {
            for (const pt::LongReword reword : {pt::LongReword::Light, pt::LongReword::Synonym, pt::LongReword::Most})
                b->Args({static_cast<int>(pt::LongEdit::InsertedAtTop), shots, static_cast<int>(reword)});
        }
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void print_long_rows()
{
    if (long_rows().empty())
        return;
    static const char* const edits[] = {"reversed", "last 40 to the front", "40 new at the top"};
    static const char* const rewordings[] = {"light", "synonym", "most"};
    std::printf(
        "\nlong storyboards: the current pairing beside the earlier one on the same lists\n"
        "(ms: the least CPU time of %d runs; unpaired: continuing shots left unpaired)\n",
        RUNS);
    std::printf("%-20s %6s %-8s %10s | %-25s | %s\n", "", "", "", "", "current", "earlier");
    std::printf("%-20s %6s %-8s %10s | %9s %6s %8s | %9s %6s %8s\n", "edit", "shots", "reword", "continuing", "ms",
                "wrong", "unpaired", "ms", "wrong", "unpaired");
    for (const LongRow& r : long_rows()) {
        std::printf("%-20s %6d %-8s %10lld | %9.1f %6lld %8lld | %9.1f %6lld %8lld\n", edits[static_cast<int>(r.edit)],
                    r.shots, rewordings[static_cast<int>(r.reword)], r.continuing, r.current.ms,
                    r.current.figures.wrong, r.current.figures.unpaired, r.earlier.ms, r.earlier.figures.wrong,
                    r.earlier.figures.unpaired);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_long_rows();
    benchmark::Shutdown();
    return 0;
}
