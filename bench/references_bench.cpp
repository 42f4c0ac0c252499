// References on a large project (a synthetic storyboard with scenes,
// characters and props), the work the window repeats after every change
// that can move a reference and on every redraw of a shot card:
//  - ScanReferences: the reference scan over N shots (expected linear);
//  - BuildIndexes: the six lookup tables over the resource documents;
//  - ResolveReferences: resolving every role and prop reference of one
//    shot by name and by path (expected constant in N).
#include "data/reference_tracker.h"
#include "support/synthetic_project.h"
#include "workspace/resource_indexes.h"

#include <QDir>

#include <benchmark/benchmark.h>

namespace {

using cq::Json;

struct Project {
    Json storyboard;
    Json scenes;
    Json characters;
    Json props;

    explicit Project(int shots)
    {
        cq::bench::SyntheticProjectSize desc;
        desc.shots = shots;
        const QString folder = QDir::temp().filePath(QStringLiteral("cinequill-references-bench"));
        storyboard = Json{{"shots", cq::bench::synthetic_shots(desc, folder)}};
        scenes = cq::bench::synthetic_scene_document(desc, folder);
        characters = cq::bench::synthetic_characters(desc, folder);
        props = cq::bench::synthetic_prop_document(desc, folder);
    }
};

void ScanReferences(benchmark::State& state)
{
    const Project p(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cq::scan_storyboard_references(&p.storyboard, &p.scenes));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ScanReferences)->Arg(500)->Arg(2000)->Arg(8000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BuildIndexes(benchmark::State& state)
{
    const Project p(10);
    cq::ResourceIndexes indexes;
    for (auto _ : state) {
        cq::build_resource_indexes(indexes, &p.characters, &p.props["props"], &p.scenes["scenes"]);
        benchmark::DoNotOptimize(indexes.scene_path_to_name.size());
    }
}
BENCHMARK(BuildIndexes)->Unit(benchmark::kMicrosecond);

void ResolveReferences(benchmark::State& state)
{
    const Project p(static_cast<int>(state.range(0)));
    cq::ResourceIndexes indexes;
    cq::build_resource_indexes(indexes, &p.characters, &p.props["props"], &p.scenes["scenes"]);
    const Json& shot = p.storyboard["shots"][0];
    for (auto _ : state) {
        for (const Json& role : cq::json_array(shot, "img_role_list"))
            benchmark::DoNotOptimize(cq::resolve_role_source(indexes, role));
        for (const Json& prop : cq::json_array(shot, "img_prop_list"))
            benchmark::DoNotOptimize(cq::resolve_prop_source(indexes, prop));
        benchmark::DoNotOptimize(cq::resolve_scene_source(indexes, cq::json_str(shot, "scene_name"),
                                                          cq::json_str(shot, "scene_image_path")));
    }
}
BENCHMARK(ResolveReferences)->Arg(500)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
