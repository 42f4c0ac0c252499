// The screenplay panel's work on the synthetic project's screenplay (2,000
// shots, about 200,000 characters under "### 1-1 · 场景名" chapters), as one
// selection of a shot does it: normalising the shown text and searching the
// shot's passage (about 200 characters).
//  - MatchExactPassage: the passage is in the text, punctuation aside;
//  - MatchRewrittenPassage: part of it was rewritten (the tolerant stages);
//  - MatchAbsentPassage: nothing matches, so every stage runs (the worst case).
#include "support/synthetic_project.h"
#include "workspace/script_matching.h"

#include <QDir>

#include <benchmark/benchmark.h>

namespace {

using cq::Json;

struct Screenplay {
    QString text;
    Json shots;

    Screenplay()
    {
        cq::bench::SyntheticProjectSize desc;
        desc.shots = 2000;
        text = cq::bench::synthetic_screenplay(desc);
        shots = cq::bench::synthetic_shots(desc, QDir::temp().filePath(QStringLiteral("cinequill-screenplay-bench")));
    }
    // The passage of the first shot from `shot` on that quotes no dialogue:
    // the lines recur across the story, and a quoted one would be found by
    // the dialogue stage before the tolerant stages are reached.
    QString plain_passage(size_t shot) const
    {
        for (; shot < shots.size(); ++shot) {
            const QString passage = cq::json_str(shots[shot], "org_story_part");
            if (!passage.contains(QChar(0x201C)))
                return passage;
        }
        return QString();
    }
};

const Screenplay& screenplay()
{
    static const Screenplay s;
    return s;
}

void run_match(benchmark::State& state, const QString& excerpt)
{
    const QString& text = screenplay().text;
    size_t found = 0;
    for (auto _ : state) {
        const cq::ScriptRanges ranges = cq::find_script_match(excerpt, text);
        found = ranges.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["ranges"] = static_cast<double>(found);
    state.counters["screenplay_chars"] = static_cast<double>(text.size());
}

void MatchExactPassage(benchmark::State& state)
{
    QString excerpt = screenplay().plain_passage(1500);
    excerpt.replace(QStringLiteral("，"), QStringLiteral(", "));
    run_match(state, excerpt);
}
BENCHMARK(MatchExactPassage)->Unit(benchmark::kMillisecond);

void MatchRewrittenPassage(benchmark::State& state)
{
    QString excerpt = screenplay().plain_passage(1500);
    excerpt.replace(QStringLiteral("窗外"), QStringLiteral("屋子外面，"));
    run_match(state, excerpt);
}
BENCHMARK(MatchRewrittenPassage)->Unit(benchmark::kMillisecond);

void MatchAbsentPassage(benchmark::State& state)
{
    run_match(state, QStringLiteral("宇宙飞船缓缓降落在月球背面的环形山里。宇航员打开舱门，小心地走了出来。"
                                    "远处的地球像一颗蓝色的宝石；“我们到了。”他轻声说。"));
}
BENCHMARK(MatchAbsentPassage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
