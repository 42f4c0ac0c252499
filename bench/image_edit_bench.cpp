// "修改成图" opened on a 12000 x 12000 JPEG (a scan or a stitched panorama
// a user picks), each iteration in a fresh child process so that its memory
// figures are its own: an empty window is shown and painted first, then the
// dialog opens on the picture.
// Figures:
//  - median_ms / max_ms: from the dialog's construction until the picture is
//    painted on its canvas (target 1 s);
//  - shown_median_ms: until the dialog's first paint, from when it answers
//    the user;
//  - open_above_MB: the peak resident memory while opening, less the empty
//    window's resident memory (target 400 MB);
//  - export_median_ms / export_above_MB: one mark placed, then "提交修改"
//    clicked until the marked copy is written at the picture's own size (what
//    it sends), the wall time of the export in its worker thread, and the
//    peak by then less the empty window (no target: it is read at full size,
//    once);
//  - export_hold_max_ms: the longest the GUI thread was busy with one event
//    meanwhile (the click included), i.e. how long the window could not
//    answer during the export.
// ChooseLargeFirstFrame: the same picture chosen as a shot's first frame in
// the window, as a user does it: "选择首帧图片", then "选择外部文件..." in the
// picker (its file dialog answers the picture), until the shot panel shows
// it. Each iteration starts with an empty preview cache.
//  - hold_max_ms: the longest the GUI thread was busy with one event from
//    the first click until then (the picker's check and the panel's preview
//    decode the picture on threads);
//  - median_ms / max_ms: the wall time until the panel shows the picture.
// ChooseLargeSceneImage: the same for a scene's whole view on the scene page:
// the scene clicked in the tree, "选择全景图片", then "选择外部文件..." in the
// picker, until the scene panel's preview shows it; the same two figures.
// ChooseLargeCharacterPicture: the same for a character's costume picture on
// the 人物 page ("选择" beside 定妆图); the same two figures.
// ShowLargeCharacterPicture: the 人物 page with two characters whose costume
// pictures are the same 12000 x 12000 JPEG: the first row selected (from the
// second, with an empty preview cache) until its costume picture shows; the
// same two figures.
// ExtractTailFrames: "提取参考图" of a shot whose previous shot has a 60 s
// clip (1280 x 720, 30 fps): 120 frames written, until the selector shows
// every thumbnail; the same two figures (the frames and the cache removed
// before each iteration).
// ShotCallLog: "显示接口调用日志" of a shot with a call journal of 100,000
// entries (about 40 MB), until its log window opens; the same two figures.
#include "app/main_window.h"
#include "app/project_image_selector_dialog.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "assistants/widgets/annotation_canvas.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "data/app_paths.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "support/bench_app.h"
#include "support/call_journal.h"
#include "support/figures.h"
#include "support/first_paint.h"
#include "support/gui_timing.h"
#include "support/project_window.h"
#include "ui/dialog_manager.h"
#include "views/detail_panel.h"
#include "views/media_preview.h"
#include "views/resource_editor_widget.h"
#include "views/scene_detail_panel.h"
#include "views/tail_frame_dialog.h"
#include "workspace/documents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

namespace {

using cq::bench::time_gui_action;

const char* const CHILD_FLAG = "--open-child";
const char* const FIGURES = "CQ_IMAGE_EDIT_FIGURES";
constexpr int SIDE = 12000;

// The picture, with detail everywhere, written once per run.
QString large_picture()
{
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        QImage image(SIDE, SIDE, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, SIDE, SIDE);
        g.setColorAt(0, QColor(30, 60, 160));
        g.setColorAt(1, QColor(220, 120, 40));
        p.fillRect(image.rect(), g);
        p.setPen(QPen(Qt::white, 3));
        for (int x = 0; x < SIDE; x += 40)
            p.drawLine(x, 0, SIDE - x, SIDE);
        p.end();
        path = dir.filePath(QStringLiteral("scan_12000.jpg"));
        image.save(path, "JPG", 92);
    }
    return path;
}

// Forgets the peak resident memory so far (Linux), so VmHWM is that of
// what follows; false where the system does not allow it.
bool reset_peak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

[[noreturn]] void child_fails(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::fflush(stderr);
    std::_Exit(1);
}

int run_child(const QString& picture, const QString& scratch)
{
    cq::set_program_dir_override(scratch);
    QWidget empty;
    empty.resize(1200, 720);
    empty.show();
    if (!QTest::qWaitForWindowExposed(&empty))
        child_fails("the empty window was never shown");
    cq::bench::process_events_for(300);
    const long empty_kb = cq::bench::status_kb("VmRSS:");
    const bool peak_reset = reset_peak();

    cq::ImageEditRequest request;
    request.image_path = picture;
    request.default_prompt = QStringLiteral("把窗外改成黄昏");
    cq::ImageEditDialog::Options options;
    options.fetch_models = [] { return std::vector<cq::ModelOption>(); };

    QElapsedTimer timer;
    timer.start();
    cq::ImageEditDialog dialog(request, nullptr, options);
    double shown_ms = -1;
    cq::bench::FirstPaintWatcher watcher([&] { shown_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6; });
    dialog.installEventFilter(&watcher);
    dialog.show();
    if (!cq::bench::process_events_until(
            [&] { return shown_ms >= 0 && dialog.canvas->has_picture() && dialog.canvas->base_redraws() > 0; }, 600000))
        child_fails("the picture was never painted");
    const double open_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const long open_peak_kb = cq::bench::status_kb(peak_reset ? "VmHWM:" : "VmRSS:");

    QTest::mouseClick(dialog.canvas, Qt::LeftButton, Qt::NoModifier,
                      dialog.canvas->image_to_screen(QPoint(SIDE / 3, SIDE / 2)));
    // What the opener does at "提交修改": the export, then the answer.
    const QString marked = QDir(scratch).filePath(QStringLiteral("marked.png"));
    bool answered = false;
    bool written = false;
    dialog.set_submit_handler([&](cq::ImageEditor& editor) {
        const bool started = editor.export_annotation(marked, [&](bool ok, cq::SubmissionAnswer answer) {
            written = ok;
            answered = true;
            answer(ok);
        });
        if (!started)
            child_fails("the export did not start");
    });
    cq::bench::bench_app().start_busy_count();
    timer.restart();
    QTest::mouseClick(dialog.submit_btn, Qt::LeftButton);
    if (!cq::bench::process_events_until([&] { return answered; }, 900000))
        child_fails("the export never answered");
    const double export_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    cq::bench::bench_app().stop_busy_count();
    const double hold_ms = cq::bench::bench_app().longest_ms();
    const long export_peak_kb = cq::bench::status_kb(peak_reset ? "VmHWM:" : "VmRSS:");
    if (!written || QImage(marked).size() != QSize(SIDE, SIDE))
        child_fails("the marked copy was not written");

    std::printf("\n%s %.1f %.1f %ld %.1f %ld %.1f\n", FIGURES, open_ms, shown_ms, open_peak_kb - empty_kb, export_ms,
                export_peak_kb - empty_kb, hold_ms);
    std::fflush(stdout);
    std::_Exit(0);
}

void OpenLargePicture(benchmark::State& state)
{
    const QString picture = large_picture();
    std::vector<double> open_ms;
    std::vector<double> shown_ms;
    std::vector<double> export_ms;
    double open_above = 0;
    double export_above = 0;
    double export_hold = 0;
    for (auto _ : state) {
        QTemporaryDir scratch;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(CHILD_FLAG), picture, scratch.path()});
        if (!child.waitForFinished(900000) || child.exitCode() != 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        QList<QByteArray> figures;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith(FIGURES))
                figures = line.trimmed().split(' ');
        }
        if (figures.size() != 7) {
            state.SkipWithError("no figures from the child process");
            return;
        }
        open_ms.push_back(figures[1].toDouble());
        state.SetIterationTime(open_ms.back() / 1000.0);
        shown_ms.push_back(figures[2].toDouble());
        open_above = std::max(open_above, figures[3].toDouble() / 1024.0);
        export_ms.push_back(figures[4].toDouble());
        export_above = std::max(export_above, figures[5].toDouble() / 1024.0);
        export_hold = std::max(export_hold, figures[6].toDouble());
    }
    cq::bench::report_ms(state, open_ms);
    cq::bench::report_ms(state, shown_ms, "shown_");
    cq::bench::report_ms(state, export_ms, "export_");
    state.counters["open_above_MB"] = open_above;
    state.counters["export_above_MB"] = export_above;
    state.counters["export_hold_max_ms"] = export_hold;
}
BENCHMARK(OpenLargePicture)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A picture choice, the same for every panel: the picture deleted and the
// cache emptied (untimed), then `choose` clicked, "选择外部文件..." in the
// picker, until `shown` says the panel shows the chosen file.
bool time_picture_choices(benchmark::State& state, cq::bench::ProjectWindow& window, const QString& picture,
                          QPushButton* remove, QPushButton* choose, const std::function<bool(const QString&)>& shown)
{
    const QString chosen = cq::normalize_path(picture);
    return time_gui_action(
        state,
        [&] {
            if (remove->isEnabled())
                QTest::mouseClick(remove, Qt::LeftButton);
            QPixmapCache::clear();
            cq::bench::process_events_for(50);
            window.answer_file_dialogs({picture});
        },
        [&] {
            QTest::mouseClick(choose, Qt::LeftButton);
            auto* picker = window.window().dialog_manager().current_dialog<cq::ProjectImageSelectorDialog>();
            if (!picker) {
                state.SkipWithError("the picker did not open");
                return false;
            }
            QTest::mouseClick(picker->external_button(), Qt::LeftButton);
            return true;
        },
        [&] { return shown(chosen); }, "the panel never showed the chosen picture");
}

// Whether the preview shows the picture at `path`.
template <class Label>
bool shows_picture(const Label* preview, const QString& path)
{
    return preview->image_path == path && !preview->pixmap(Qt::ReturnByValue).isNull();
}

// Opens the project and shows shot `row` in the shot panel; nullptr when it
// could not (the reason given to `state`).
cq::DetailPanel* shot_on_show(benchmark::State& state, cq::bench::ProjectWindow& window, const QString& project_file,
                              int shots, int row)
{
    cq::DetailPanel* panel = nullptr;
    try {
        window.open(project_file, shots);
        window.click_shot(row);
        panel = dynamic_cast<cq::DetailPanel*>(&window.shot_panel());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
    if (!panel || !panel->current_shot()) {
        state.SkipWithError("no shot on show");
        return nullptr;
    }
    return panel;
}

void ChooseLargeFirstFrame(benchmark::State& state)
{
    constexpr int SHOTS = 50;
    const QString picture = large_picture();
    cq::bench::ProjectWindow window;
    cq::DetailPanel* panel = shot_on_show(state, window, window.project(SHOTS).project_file, SHOTS, SHOTS / 2);
    if (!panel)
        return;
    time_picture_choices(state, window, picture, panel->delete_image_btn, panel->choose_image_btn,
                         [panel](const QString& path) { return shows_picture(panel->image_preview, path); });
}
BENCHMARK(ChooseLargeFirstFrame)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ChooseLargeSceneImage(benchmark::State& state)
{
    constexpr int SHOTS = 50;
    const QString picture = large_picture();
    cq::bench::ProjectWindow window;
    cq::SceneDetailPanel* panel = nullptr;
    QPushButton* choose = nullptr;
    try {
        window.open(window.project(SHOTS).project_file, SHOTS);
        window.window().switch_view(QStringLiteral("scene"));
        cq::bench::process_events_for(50);
        QTreeWidget* tree = window.window().scene_page().tree()->tree;
        QTreeWidgetItem* row = tree ? tree->topLevelItem(0) : nullptr;
        if (!row) {
            state.SkipWithError("the scene tree is empty");
            return;
        }
        tree->scrollToItem(row);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(row).center());
        cq::bench::process_events_for(50);
        panel = dynamic_cast<cq::SceneDetailPanel*>(window.window().scene_page().panel());
        for (QPushButton* button : panel ? panel->findChildren<QPushButton*>() : QList<QPushButton*>()) {
            if (button->text() == QStringLiteral("选择全景图片"))
                choose = button;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!panel || !panel->get_scene() || panel->current_camera_index >= 0 || !choose) {
        state.SkipWithError("no scene on show");
        return;
    }
    time_picture_choices(state, window, picture, panel->whole_view_delete_btn, choose,
                         [panel](const QString& path) { return shows_picture(panel->whole_view_preview, path); });
}
BENCHMARK(ChooseLargeSceneImage)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The 人物 page's editor, once the page is on show.
cq::resource_editor::ResourceEditorWidget* character_page(cq::bench::ProjectWindow& window)
{
    window.window().switch_view(QStringLiteral("character"));
    cq::bench::process_events_for(50);
    return dynamic_cast<cq::resource_editor::ResourceEditorWidget*>(
        window.window().resource_page(cq::KIND_CHARACTER).editor());
}

const QString COSTUME = QStringLiteral("costume_image_file_path");

void ChooseLargeCharacterPicture(benchmark::State& state)
{
    constexpr int SHOTS = 50;
    const QString picture = large_picture();
    cq::bench::ProjectWindow window;
    cq::resource_editor::ResourceEditorWidget* editor = nullptr;
    try {
        window.open(window.project(SHOTS).project_file, SHOTS);
        editor = character_page(window);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!editor || editor->list_widget->count() == 0) {
        state.SkipWithError("no character on show");
        return;
    }
    editor->list_widget->setCurrentRow(0);
    cq::bench::process_events_for(50);
    cq::ImageSelectorWidget* field = editor->detail_panel->image_selector(COSTUME);
    time_picture_choices(state, window, picture, field->clear_button, field->select_button,
                         [field](const QString& path) { return shows_picture(field->image_label, path); });
}
BENCHMARK(ChooseLargeCharacterPicture)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ShowLargeCharacterPicture(benchmark::State& state)
{
    constexpr int SHOTS = 50;
    const QString picture = large_picture();
    cq::bench::ProjectWindow window;
    cq::resource_editor::ResourceEditorWidget* editor = nullptr;
    QString first;
    try {
        const cq::bench::SyntheticProject& project = window.project(SHOTS);
        const cq::Json characters = cq::JsonHandler::read_json(project.character);
        for (size_t i = 0; i < 2 && i < characters.size(); ++i) {
            const QString costume = cq::normalize_path(cq::json_str(characters[i], "costume_image_file_path"));
            // A copy each: the two rows are two files to decode.
            QFile::remove(costume);
            QDir().mkpath(QFileInfo(costume).absolutePath());
            if (!QFile::copy(picture, costume)) {
                state.SkipWithError("the costume picture could not be placed");
                return;
            }
            if (i == 0)
                first = costume;
        }
        window.open(project.project_file, SHOTS);
        editor = character_page(window);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!editor || editor->list_widget->count() < 2 || first.isEmpty()) {
        state.SkipWithError("no characters on show");
        return;
    }
    const auto* label = editor->detail_panel->image_selector(COSTUME)->image_label;
    time_gui_action(
        state,
        [&] {
            editor->list_widget->setCurrentRow(1);
            cq::bench::process_events_until([&] { return !label->pixmap(Qt::ReturnByValue).isNull(); }, 600000);
            QPixmapCache::clear();
            cq::bench::process_events_for(50);
        },
        [&] {
            // A click on the row, as a user selects it.
            QListWidget* list = editor->list_widget;
            QListWidgetItem* row = list->item(0);
            list->scrollToItem(row);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(row).center());
            return true;
        },
        [&] { return shows_picture(label, first); }, "the page never showed the costume picture");
}
BENCHMARK(ShowLargeCharacterPicture)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A minute of video with a different picture in every frame, at `path`
// (Motion-JPEG in AVI, which OpenCV writes on its own under an .avi name).
bool write_minute_clip(const QString& path)
{
    constexpr int WIDTH = 1280;
    constexpr int HEIGHT = 720;
    constexpr double FPS = 30;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString written = path + QStringLiteral(".avi");
    cv::VideoWriter writer(written.toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           FPS, cv::Size(WIDTH, HEIGHT));
    if (!writer.isOpened())
        return false;
    cv::Mat frame(HEIGHT, WIDTH, CV_8UC3);
    for (int i = 0; i < 60 * static_cast<int>(FPS); ++i) {
        frame.setTo(cv::Scalar((i * 7) % 256, (i * 3) % 256, 120));
        cv::rectangle(frame, cv::Rect((i * 11) % (WIDTH - 200), HEIGHT / 3, 200, 200), cv::Scalar(255, 255, 255), -1);
        writer.write(frame);
    }
    writer.release();
    QFile::remove(path);
    return QFile::rename(written, path);
}

void ExtractTailFrames(benchmark::State& state)
{
    constexpr int SHOTS = 50;
    cq::bench::ProjectWindow window;
    const cq::bench::SyntheticProject& project = window.project(SHOTS);
    const cq::Json shots = cq::JsonHandler::read_json(project.storyboard);
    int shot = -1;
    for (int i = 1; i < static_cast<int>(shots.size()) && shot < 0; ++i) {
        const QString video = cq::json_str(shots[static_cast<size_t>(i - 1)], "ch_video_file_path");
        if (!video.isEmpty() && write_minute_clip(cq::normalize_path(video)))
            shot = i;
    }
    if (shot < 0) {
        state.SkipWithError("no shot follows one with a video");
        return;
    }
    const QString frames_folder =
        QDir(QFileInfo(project.storyboard).absolutePath()).filePath(QStringLiteral("尾帧参考图"));
    cq::DetailPanel* panel = shot_on_show(state, window, project.project_file, SHOTS, shot);
    if (!panel)
        return;
    cq::SingletonDialogManager& dialogs = window.window().dialog_manager();
    const auto all_shown = [&] {
        auto* selector = dialogs.current_dialog<cq::TailFrameSelectorDialog>();
        if (!selector || selector->frame_labels.isEmpty())
            return false;
        return std::all_of(selector->frame_labels.begin(), selector->frame_labels.end(),
                           [](const QLabel* cell) { return !cell->pixmap(Qt::ReturnByValue).isNull(); });
    };
    int frames = 0;
    const bool timed = time_gui_action(
        state,
        [&] {
            dialogs.close_dialog<cq::TailFrameSelectorDialog>();
            QDir(frames_folder).removeRecursively();
            QPixmapCache::clear();
            cq::bench::process_events_for(50);
        },
        [&] {
            QTest::mouseClick(panel->extract_tail_btn, Qt::LeftButton);
            return true;
        },
        all_shown, "the selector never showed the frames");
    if (!timed)
        return;
    if (auto* selector = dialogs.current_dialog<cq::TailFrameSelectorDialog>())
        frames = static_cast<int>(selector->frame_paths.size());
    state.counters["frames"] = frames;
    dialogs.close_dialog<cq::TailFrameSelectorDialog>();
}
BENCHMARK(ExtractTailFrames)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ShotCallLog(benchmark::State& state)
{
    constexpr int SHOTS = 50;
    constexpr int ENTRIES = 100000;
    cq::bench::ProjectWindow window;
    cq::DetailPanel* panel = shot_on_show(state, window, window.project(SHOTS).project_file, SHOTS, SHOTS / 2);
    if (!panel)
        return;
    if (!cq::bench::write_call_journal(ENTRIES)) {
        state.SkipWithError("the call journal could not be written");
        return;
    }
    cq::SingletonDialogManager& dialogs = window.window().dialog_manager();
    time_gui_action(
        state,
        [&] {
            dialogs.close_dialog<cq::_ShotApiLogDialog>();
            cq::bench::process_events_for(50);
        },
        [&] {
            QTest::mouseClick(panel->video_log_btn, Qt::LeftButton);
            return true;
        },
        [&] { return dialogs.current_dialog<cq::_ShotApiLogDialog>() != nullptr; }, "the call log never opened");
    dialogs.close_dialog<cq::_ShotApiLogDialog>();
}
BENCHMARK(ShotCallLog)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], CHILD_FLAG) == 0) {
        const auto user_root = cq::bench::prepare_bench_process();
        int qt_argc = 1;
        cq::bench::BenchApplication app(qt_argc, argv);
        return run_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    return cq::bench::run_benchmarks(argc, argv);
}
