// The headline figures a benchmark reports as counters, which
// scripts/run-bench.sh collects into its summary table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace cq::bench {

// Sets the counters median_ms and max_ms from per-iteration milliseconds.
inline void report_ms(benchmark::State& state, std::vector<double> ms, const char* prefix = "")
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const std::string p(prefix);
    state.counters[p + "median_ms"] = ms[ms.size() / 2];
    state.counters[p + "max_ms"] = ms.back();
}

}  // namespace cq::bench
