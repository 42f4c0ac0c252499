// The views ask the task list once per card, tree row and panel refresh,
// several times a second. These measure that question against a list of a
// realistic size (a long project keeps every finished job), once with the
// list unchanged since the last read and once right after a write.
#include "data/app_paths.h"
#include "data/json_handler.h"
#include "generation/generation_tasks.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace gt = cq::generation_tasks;

namespace {

class TaskFile {
public:
    explicit TaskFile(int records)
    {
        cq::set_program_dir_override(dir_.path());
        cq::Json list = cq::Json::array();
        for (int i = 0; i < records; ++i) {
            cq::Json t = gt::create_task(QStringLiteral("image"),
                                         {{"shot_index", i},
                                          {"json_path", "/projects/a/storyboard.json"},
                                          {"prompt", "场景参考图：@image1 是场景的参考图；天气：晴天；"}});
            t["status"] = i % 10 == 0 ? "pending" : "completed";
            list.push_back(t);
        }
        cq::JsonHandler::save_json(gt::task_file_path(), list);
    }
    ~TaskFile() { cq::set_program_dir_override(QString()); }

private:
    QTemporaryDir dir_;
};

void BM_HasActiveTaskUnchangedList(benchmark::State& state)
{
    TaskFile file(static_cast<int>(state.range(0)));
    const QString storyboard = QStringLiteral("/projects/a/storyboard.json");
    long long shot = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            gt::has_active_task({shot++ % 100, {}, {}, {}, {}, QStringLiteral("image"), storyboard}));
    }
}
BENCHMARK(BM_HasActiveTaskUnchangedList)->Arg(200)->Arg(1000);

void BM_UpdateThenAsk(benchmark::State& state)
{
    TaskFile file(static_cast<int>(state.range(0)));
    const QString id = QString::fromStdString(gt::get_all_tasks().back()["task_id"].get<std::string>());
    int n = 0;
    for (auto _ : state) {
        gt::update_task(id, {{"progress_percentage", ++n % 100}});
        benchmark::DoNotOptimize(gt::get_active_tasks_for_shot(n % 100));
    }
}
BENCHMARK(BM_UpdateThenAsk)->Arg(200)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
