// The open documents on a large project (a synthetic 2,000-shot storyboard
// with scenes, characters and props):
//  - OpenProjectAndShowShotList: reading the project file and the four data
//    files into the window, filling the shot list, the scene tree and the
//    resource pages, and the shot list's first paint;
//  - CommitOneEdit: one edit committed the way every view commits (a
//    storyboard snapshot with its journal file, then every open document and
//    the project file written); the counter median_ms is the figure;
//  - MemoryWithFullHistory: resident memory of a fresh process holding the
//    open project with fifty undo states, after fifty edits of single
//    fields ("fields") or fifty inserts at the top, which renumber every
//    shot so no record text can be shared ("renumbering").
#include "app/main_window.h"
#include "data/app_paths.h"
#include "data/project_manager.h"
#include "support/synthetic_project.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using cq::Json;

const char* const MEMORY_CHILD_FLAG = "--memory-child";
constexpr int SHOTS = 2000;

cq::MainWindowServices offline_services()
{
    cq::MainWindowServices services = cq::default_main_window_services();
    services.account = cq::make_placeholder_account();
    services.models = cq::make_placeholder_models();
    return services;
}

struct Fixture {
    QTemporaryDir root;
    cq::bench::SyntheticProject project;
    std::unique_ptr<cq::MainWindow> window;

    Fixture()
    {
        cq::set_program_dir_override(root.path());
        cq::bench::SyntheticProjectSize desc;
        desc.shots = SHOTS;
        project = cq::bench::write_synthetic_project(root.filePath(QStringLiteral("project")), desc);
        window = std::make_unique<cq::MainWindow>(offline_services());
        QCoreApplication::processEvents();
    }

    // What opening a project does with the documents.
    void open_project()
    {
        cq::MainWindow& w = *window;
        Json project_file = cq::load_project(project.project_file);
        w._clear_undo_histories();
        const QStringList kinds = {"storyboard", "scene", "character", "prop"};
        for (const QString& kind : kinds)
            w.load_document(kind, QString::fromStdString(project_file["files"][kind.toStdString()].get<std::string>()));
        w.project_path = project.project_file;
        w.current_project = std::make_shared<Json>(std::move(project_file));
        w.switch_view(QStringLiteral("storyboard"));
        w.update_window_title();
        w.update_file_mtime_label();
    }

    void close_documents()
    {
        for (const char* kind : {"storyboard", "scene", "character", "prop"})
            window->clear_document(QString::fromLatin1(kind));
        window->_clear_undo_histories();
        window->project_path.clear();
        window->current_project.reset();
        QCoreApplication::processEvents();
    }
};

// Made on first use and destroyed in main, before the application object:
// a window must not outlive it.
std::unique_ptr<Fixture> g_fixture;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Sets `painted` after the watched widget's next paint.
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(bool& painted) : painted_(painted) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted_ = true;
        return false;
    }

private:
    bool& painted_;
};

void BM_OpenProjectAndShowShotList(benchmark::State& state)
{
    Fixture& f = fixture();
    QWidget* list_viewport = f.window->storyboard_list->viewport();
    for (auto _ : state) {
        f.close_documents();
        bool painted = false;
        PaintWatcher watcher(painted);
        list_viewport->installEventFilter(&watcher);
        QElapsedTimer timer;
        timer.start();
        f.open_project();
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        list_viewport->removeEventFilter(&watcher);
        if (f.window->storyboard_list->count() != SHOTS) {
            state.SkipWithError("the shot list does not show every shot");
            return;
        }
    }
}
BENCHMARK(BM_OpenProjectAndShowShotList)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CommitOneEdit(benchmark::State& state)
{
    Fixture& f = fixture();
    f.close_documents();
    f.open_project();
    cq::MainWindow& w = *f.window;
    std::vector<double> times;
    int edit = 0;
    for (auto _ : state) {
        Json& shot = (*w.storyboard_data)["shots"][static_cast<size_t>((edit * 37) % SHOTS)];
        shot["img_prompt"] = shot["img_prompt"].get<std::string>() + "，补充" + std::to_string(edit++);
        QElapsedTimer timer;
        timer.start();
        const bool saved = w.save_current_data();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (!saved) {
            state.SkipWithError("the commit did not save");
            return;
        }
        times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2] * 1000.0;
    state.counters["max_ms"] = times.back() * 1000.0;
    state.counters["storyboard_MB"] = static_cast<double>(QFile(w.current_file).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CommitOneEdit)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- memory, measured in a fresh child process ---------------------------------------------

long status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int run_memory_child(bool renumbering)
{
    Fixture& f = fixture();
    f.open_project();
    cq::MainWindow& w = *f.window;
    for (int i = 0; i < w.max_history; ++i) {
        if (renumbering) {
            w.storyboard_list->setCurrentRow(-1);
            w.storyboard_list->setCurrentRow(0);
            w.add_storyboard();
        } else {
            Json& shot = (*w.storyboard_data)["shots"][static_cast<size_t>((i * 37) % SHOTS)];
            shot["img_prompt"] = shot["img_prompt"].get<std::string>() + "，补充" + std::to_string(i);
            w.save_current_data();
        }
        QCoreApplication::processEvents();
    }
    std::printf("%ld %ld %d %zu\n", status_kb("VmRSS:"), status_kb("VmHWM:"), w.history.size(), w.history.held_bytes());
    std::fflush(stdout);
    std::_Exit(0);
}

void BM_MemoryWithFullHistory(benchmark::State& state)
{
    const bool renumbering = state.range(0) != 0;
    state.SetLabel(renumbering ? "renumbering" : "fields");
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(MEMORY_CHILD_FLAG), renumbering ? QStringLiteral("1") : QStringLiteral("0")});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 4 || figures[0].toLong() <= 0) {
            state.SkipWithError("no memory figures (needs /proc)");
            return;
        }
        state.counters["rss_MB"] = figures[0].toDouble() / 1024.0;
        state.counters["peak_MB"] = figures[1].toDouble() / 1024.0;
        state.counters["undo_states"] = figures[2].toDouble();
        state.counters["snapshot_text_MB"] = figures[3].toDouble() / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_MemoryWithFullHistory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Per-user files stay private to the run.
    QTemporaryDir user_root;
    qputenv("XDG_DATA_HOME", (user_root.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (user_root.path() + QStringLiteral("/config")).toUtf8());
    const bool memory_child = argc >= 3 && std::strcmp(argv[1], MEMORY_CHILD_FLAG) == 0;
    int qt_argc = memory_child ? 1 : argc;
    QApplication app(qt_argc, argv);
    if (memory_child)
        return run_memory_child(std::strcmp(argv[2], "1") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
