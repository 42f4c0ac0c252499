// The screenplay panel's work on a long screenplay (200,000 characters made
// of the synthetic project's story passages under chapter headings), as one
// selection of a shot does it: normalising the shown text and searching the
// shot's passage.
//  - MatchExactPassage: the passage is in the text, punctuation aside;
//  - MatchRewrittenPassage: part of it was rewritten (the tolerant stages);
//  - MatchAbsentPassage: nothing matches, so every stage runs (the worst case).
#include "app/script_matching.h"
#include "support/synthetic_project.h"

#include <QDir>

#include <benchmark/benchmark.h>

namespace {

using cq::Json;

constexpr int SCREENPLAY_LENGTH = 200000;

struct Screenplay {
    QString text;
    Json shots;

    Screenplay()
    {
        cq::bench::SyntheticProjectSize desc;
        desc.shots = 5000;
        const QString folder = QDir::temp().filePath(QStringLiteral("cinequill-screenplay-bench"));
        shots = cq::bench::synthetic_shots(desc, folder);
        const Json scenes = cq::bench::synthetic_scene_document(desc, folder)["scenes"];
        for (size_t i = 0; i < shots.size() && text.size() < SCREENPLAY_LENGTH; ++i) {
            if (i % 20 == 0)
                text += QStringLiteral("\n### %1-%2 · %3\n")
                            .arg(i / 200 + 1)
                            .arg(i / 20 % 10 + 1)
                            .arg(cq::json_str(scenes[i / 20 % scenes.size()], "scene_name"));
            text += cq::json_str(shots[i], "org_story_part") + QLatin1Char('\n');
        }
        text.truncate(SCREENPLAY_LENGTH);
    }
    QString passage(size_t shot) const { return cq::json_str(shots[shot], "org_story_part"); }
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
}

void MatchExactPassage(benchmark::State& state)
{
    QString excerpt = screenplay().passage(1500);
    excerpt.replace(QStringLiteral("，"), QStringLiteral(", "));
    run_match(state, excerpt);
}
BENCHMARK(MatchExactPassage)->Unit(benchmark::kMillisecond);

void MatchRewrittenPassage(benchmark::State& state)
{
    QString excerpt = screenplay().passage(1500);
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
