// Writing and reading the storyboard of the synthetic 2,000-shot project (a
// bare array of shots in the file form, about 5 MB):
//  - SaveJsonVsRawWrite: JsonHandler::save_json, as every data file is
//    written (the text form, the file lock, a temporary file flushed to
//    disk and renamed over the file), against the same bytes, already in
//    memory, written to a temporary file, flushed to disk and renamed with
//    the plain C and file-system calls: what the disk alone costs;
//  - ReadJsonVsParse: JsonHandler::read_json of the file against
//    parse_json_text of the same bytes already in memory;
//  - FileTextFromSnapshot: the file form made from an undo snapshot's text
//    (Snapshot::file_text, as the storyboard commit writes it) against
//    dump_file_form of the shots, which gives the same bytes.
// Counters: median_ms (the program's step), base_median_ms (the step it is
// compared with) and ratio (the first over the second).
#include "data/json_handler.h"
#include "data/json_text.h"
#include "support/synthetic_project.h"
#include "workspace/undo_history.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int SHOTS = 2000;

struct Storyboard {
    QTemporaryDir dir;
    QString path;
    cq::Json shots;
    std::string text;  // the file form of `shots`

    Storyboard()
    {
        cq::bench::SyntheticProjectSize desc;
        desc.shots = SHOTS;
        path = dir.filePath(QStringLiteral("合成项目_分镜.json"));
        shots = cq::bench::synthetic_shots(desc, dir.path());
        text = cq::dump_file_form(shots);
        cq::JsonHandler::save_json(path, shots);
    }
};

const Storyboard& storyboard()
{
    static const Storyboard s;
    return s;
}

// fopen, fwrite, fflush, fsync, fclose, rename.
bool raw_write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    std::FILE* f = std::fopen(tmp.string().c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
#ifdef _WIN32
    ok = ok && _commit(_fileno(f)) == 0;
#else
    ok = ok && fsync(fileno(f)) == 0;
#endif
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return ok && !ec;
}

// Times the program's step and the step it is compared with in turn, once
// each per iteration (which goes first alternates), so that a change in the
// machine's load weighs on both alike. Reports both medians and their ratio.
template <class Step, class Base>
void compared(benchmark::State& state, Step step, Base base)
{
    std::vector<double> steps;
    std::vector<double> bases;
    const auto time = [](auto&& f, std::vector<double>& into) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = f();
        into.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        return ok;
    };
    bool step_first = true;
    for (auto _ : state) {
        const bool ok = step_first ? time(step, steps) && time(base, bases) : time(base, bases) && time(step, steps);
        if (!ok) {
            state.SkipWithError("a step failed");
            return;
        }
        state.SetIterationTime(steps.back() / 1000.0);
        step_first = !step_first;
    }
    std::sort(steps.begin(), steps.end());
    std::sort(bases.begin(), bases.end());
    const double step_ms = steps[steps.size() / 2];
    const double base_ms = bases[bases.size() / 2];
    state.counters["median_ms"] = step_ms;
    state.counters["base_median_ms"] = base_ms;
    state.counters["ratio"] = base_ms > 0 ? step_ms / base_ms : 0;
    state.counters["file_MB"] = static_cast<double>(storyboard().text.size()) / (1024.0 * 1024.0);
}

// JsonHandler::save_json against the raw write of the same bytes.
void SaveJsonVsRawWrite(benchmark::State& state)
{
    const Storyboard& s = storyboard();
    const std::filesystem::path path = s.path.toStdU16String();
    compared(
        state,
        [&] {
            cq::JsonHandler::save_json(s.path, s.shots);
            return true;
        },
        [&] { return raw_write(path, s.text); });
}
BENCHMARK(SaveJsonVsRawWrite)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// JsonHandler::read_json against parse_json_text of the bytes in memory.
void ReadJsonVsParse(benchmark::State& state)
{
    const Storyboard& s = storyboard();
    compared(
        state, [&] { return cq::JsonHandler::read_json(s.path).size() == SHOTS; },
        [&] { return cq::parse_json_text(s.text).size() == SHOTS; });
}
BENCHMARK(ReadJsonVsParse)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// The storyboard commit's file text, from the snapshot it has just taken,
// against serialising the document a second time.
void FileTextFromSnapshot(benchmark::State& state)
{
    const Storyboard& s = storyboard();
    const cq::Json document = {{"shots", s.shots}};
    const cq::Snapshot snapshot = cq::Snapshot::take(&document, "shots");
    if (snapshot.file_text(2, true) != s.text) {
        state.SkipWithError("the snapshot's file text is not the file form");
        return;
    }
    compared(
        state, [&] { return snapshot.file_text(2, true)->size() == s.text.size(); },
        [&] { return cq::dump_file_form(s.shots).size() == s.text.size(); });
}
BENCHMARK(FileTextFromSnapshot)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
