// A storyboard rewritten as a whole while jobs are out, through the window:
// synthetic projects of 2,000 and 8,000 shots, 2,000 of them holding a job
// (a submission whose outcome is unknown), every image and video prompt
// reworded and one shot inserted in the middle, renumbered.
//  - LlmRewriteApply: 大模型修改分镜's 应用修改 (the rewrite dialog's result
//    accepted), which pairs the new shots with the old ones, carries their
//    media and keys (the jobs follow), commits and rebinds the views;
//  - ViewerSave: 查看当前JSON's 保存 of the same text, which merges it into
//    the document as it is now and does the same (the viewer's tree has
//    followed the edited text before the click).
// Counters: median_ms and max_ms, the GUI thread's part: from the accept (or
// the click) until the events it posted have run; the file is written on
// its own thread meanwhile. Each run starts from the project as written.
#include "app/json_viewer_dialog.h"
#include "app/main_window.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "generation/generation_tasks.h"
#include "scriptsplit/widgets/script_tools.h"
#include "scriptsplit/widgets/storyboard_llm_edit_dialog.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/project_window.h"
#include "support/synthetic_project.h"
#include "ui/dialog_manager.h"
#include "workspace/documents.h"
#include "workspace/record_pairing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cq::Json;
using cq::bench::ProjectWindow;
namespace gt = cq::generation_tasks;

constexpr int JOBS = 2000;

// The rewrite dialog with its answer already in: the LLM is not asked.
class ReadyRewriteDialog : public cq::StoryboardLLMEditDialog {
public:
    explicit ReadyRewriteDialog(QWidget* parent) : StoryboardLLMEditDialog(parent) {}
    Json result_shots() const override { return result; }
    Json result = Json::array();
};

class ReadyScriptTools : public cq::ScriptToolsService {
public:
    cq::ScriptSplitDialog* create_script_split_dialog(const Json&, QWidget*) override { return nullptr; }
    cq::ResourceFillDialog* create_resource_fill_dialog(const Json&, QWidget*) override { return nullptr; }
    cq::ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json&, QWidget*) override { return nullptr; }
    cq::ResourceMergeDialog* create_resource_merge_dialog(std::vector<cq::MergeKindInput>, const QString&, QWidget*,
                                                          cq::MergeImageCallback) override
    {
        return nullptr;
    }
    cq::StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json&, const QString&,
                                                                   QWidget* parent) override
    {
        auto* dialog = new ReadyRewriteDialog(parent);
        last = dialog;
        return dialog;
    }
    QPointer<ReadyRewriteDialog> last;
};

ReadyScriptTools* g_tools = nullptr;
std::unique_ptr<ProjectWindow> g_window;

ProjectWindow& fixture()
{
    if (!g_window)
        g_window = std::make_unique<ProjectWindow>([](cq::MainWindowServices& services) {
            auto tools = std::make_unique<ReadyScriptTools>();
            g_tools = tools.get();
            services.script_tools = std::move(tools);
        });
    return *g_window;
}

// The shots as an LLM gives them back: every prompt reworded, a shot
// inserted in the middle, renumbered.
Json reworded(const Json& shots)
{
    Json out = Json::array();
    for (size_t i = 0; i < shots.size(); ++i) {
        if (i == shots.size() / 2)
            out.push_back(
                Json{{"storyboard", ""}, {"img_prompt", "黑场，字幕浮现：三年后"}, {"video_prompt", "字幕淡入"}});
        Json shot = shots[i];
        for (const char* key : {"img_prompt", "video_prompt"}) {
            if (shot.contains(key) && shot[key].is_string())
                shot[key] = "画面细腻，" + shot[key].get<std::string>() + "，电影质感";
        }
        out.push_back(std::move(shot));
    }
    for (size_t i = 0; i < out.size(); ++i)
        out[i]["storyboard"] = "R-" + std::to_string(i + 1);
    return out;
}

// Opens the project as written, with a job out for JOBS shots spread over it.
Json open_with_jobs(ProjectWindow& w, int shots, const QString& original)
{
    const cq::bench::SyntheticProject& project = w.project(shots);
    w.close();
    {
        QFile file(project.storyboard);
        if (!file.open(QIODevice::WriteOnly) || file.write(original.toUtf8()) < 0)
            throw std::runtime_error("the storyboard could not be written back");
    }
    const Json list = cq::JsonHandler::read_json(project.storyboard);
    Json tasks = Json::array();
    const int step = std::max(1, shots / JOBS);
    for (int i = 0; i < shots && static_cast<int>(tasks.size()) < JOBS; i += step) {
        Json task = gt::create_task(QStringLiteral("image"),
                                    Json{{"shot_index", i},
                                         {"json_path", cq::ss(project.storyboard)},
                                         {"target", "storyboard_image"},
                                         {gt::TARGET_IDENTITY_KEY, gt::shot_identity(list[static_cast<size_t>(i)])}});
        // Held as a submission whose outcome is unknown: it holds its shot,
        // and the task worker leaves it alone while the runs are timed.
        task["status"] = cq::ss(gt::STATUS_UNCONFIRMED);
        task["uuid"] = "bench-" + std::to_string(i);
        tasks.push_back(std::move(task));
    }
    cq::JsonHandler::save_json(gt::task_file_path(), tasks, 2);
    w.open(project.project_file, shots);
    return list;
}

// The storyboard of the project of `shots` shots as it was written, before any run changed it.
QString original_storyboard(ProjectWindow& w, int shots)
{
    static std::map<int, QString> originals;
    const auto known = originals.find(shots);
    if (known != originals.end())
        return known->second;
    QFile file(w.project(shots).storyboard);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the storyboard could not be read");
    return originals[shots] = QString::fromUtf8(file.readAll());
}

double run_events_timed(const std::function<void()>& act)
{
    QElapsedTimer timer;
    timer.start();
    act();
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Runs `road` once per iteration on the project of the benchmark's size as
// written, with its jobs out: `road` prepares untimed and returns what it
// times (milliseconds); each run must leave the rewritten list in the document.
void run_road(benchmark::State& state, const std::function<double(ProjectWindow&, const Json& list)>& road)
{
    const int shots = static_cast<int>(state.range(0));
    ProjectWindow& w = fixture();
    std::vector<double> times;
    try {
        const QString original = original_storyboard(w, shots);
        for (auto _ : state) {
            const Json list = open_with_jobs(w, shots, original);
            const double ms = road(w, list);
            times.push_back(ms);
            state.SetIterationTime(ms / 1000.0);
            w.window().workspace().finish_writes();
            QCoreApplication::processEvents();
            if (w.window().workspace().records(cq::KIND_STORYBOARD)->size() != static_cast<size_t>(shots) + 1)
                throw std::runtime_error("the rewrite did not reach the document: " +
                                         w.boxes().join(QStringLiteral("; ")).toStdString());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    cq::bench::report_ms(state, times);
}

void BM_LlmRewriteApply(benchmark::State& state)
{
    run_road(state, [](ProjectWindow& w, const Json& list) {
        w.window().open_storyboard_llm_dialog();
        QCoreApplication::processEvents();
        if (!g_tools || !g_tools->last)
            throw std::runtime_error("the rewrite dialog did not open");
        g_tools->last->result = reworded(list);
        const double ms = run_events_timed([] { g_tools->last->accept(); });
        delete g_tools->last;  // the next run opens a dialog of its own
        return ms;
    });
}
BENCHMARK(BM_LlmRewriteApply)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlmRewriteApply)->Arg(8000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ViewerSave(benchmark::State& state)
{
    run_road(state, [](ProjectWindow& w, const Json& list) {
        w.window().view_current_json();
        QCoreApplication::processEvents();
        auto* viewer = w.window().dialog_manager().current_dialog<cq::JsonViewerDialog>();
        if (!viewer)
            throw std::runtime_error("the viewer did not open");
        // The whole text typed anew (untimed), as an edit of every prompt would leave it.
        viewer->text_edit->setPlainText(cq::qs(cq::dump_file_form(reworded(list), 2)));
        // The tree follows an edit once typing pauses: that is the edit's
        // cost, not the save's, and it runs before the click as it would
        // for a user who types, looks and then saves.
        if (!cq::bench::process_events_until([viewer] { return !viewer->_map_timer->isActive(); }, 120000))
            throw std::runtime_error("the viewer's tree did not follow the edited text");
        const double ms = run_events_timed([viewer] { viewer->save_btn->click(); });
        w.window().workspace().finish_writes();
        delete viewer;  // closed without its question: the next run opens a viewer of its own
        return ms;
    });
}
BENCHMARK(BM_ViewerSave)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerSave)->Arg(8000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pairing alone, as every rewrite road runs it first: the shots of the
// synthetic storyboard with the same edit.
void BM_PairingAlone(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    cq::bench::SyntheticProjectSize size;
    size.shots = shots;
    const Json before = cq::bench::synthetic_shots(size, QStringLiteral("/p"));
    const Json after = reworded(before);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<int> source = cq::rewritten_source(cq::KIND_STORYBOARD, before, after);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(source.data());
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        int kept = 0;
        for (size_t i = 0; i < source.size(); ++i)
            kept += source[i] >= 0 && before[static_cast<size_t>(source[i])]["storyboard"] ==
                                          before[i > source.size() / 2 ? i - 1 : i]["storyboard"];
        state.counters["kept"] = kept;
    }
    cq::bench::report_ms(state, times);
}
BENCHMARK(BM_PairingAlone)->Arg(2000)->Arg(8000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return cq::bench::run_benchmarks(argc, argv, [] { g_window.reset(); });
}
