/*
 * Drives a real main window for the benchmarks and measures how long its visible reactions take.
 * The window is built over a temporary program folder, with placeholder services and prompts that
 * note each call and answer at once, without opening a dialog. Opening a project and clicking a
 * shot follow one pattern: put a paint filter on the widget that should change, act, then run the
 * event loop until a paint has ended or a timeout becomes an exception. The noted boxes are shared
 * state, whose count before and after a load tells whether one appeared.
 */
#include "support/project_window.h"

#include "app/main_window.h"
#include "data/app_paths.h"
#include "support/bench_app.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"

#include <QDir>
#include <QEvent>
#include <QListWidgetItem>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <stdexcept>

namespace cq::bench {

class RecordingPrompts : public UserPrompts {
public:
    void information(QWidget*, const QString& title, const QString& text) override { note("information", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { note("warning", title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { note("error", title, text); }
    bool confirm(QWidget*, const QString& title, const QString& text) override
    {
        note("confirm", title, text);
        return false;
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override
    {
        note("ask", title, text);
        return yes;
    }
    int choose(QWidget*, const QString& title, const QString& text, const QStringList&) override
    {
        note("choose", title, text);
        return -1;
    }
    QString open_file_name(QWidget*, const QString& title, const QString& start, const QString&) override
    {
        note("open", title, start);
        // Answers are used up one by one: with two queued paths the first two dialogs get them and
        // the third is cancelled.
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QString save_file_name(QWidget*, const QString& title, const QString& start, const QString&) override
    {
        note("save", title, start);
        return QString();
    }
    bool open_folder(const QString& folder, QString* error) override
    {
        note("folder", folder, QString());
        if (error)
            *error = QStringLiteral("not in a benchmark");
        return false;
    }

    QStringList shown;
    QStringList files;  // what the next file dialogs answer, in order
    bool yes = false;   // what the questions answer

private:
    void note(const char* kind, const QString& title, const QString& text)
    {
        // The three-argument arg() fills all places in one pass, so a title that itself contains
        // "%3" is kept as it is.
        shown.append(QStringLiteral("%1 %2 | %3").arg(QLatin1String(kind), title, text));
    }
};

namespace {

// Calls `on_paint` when the watched widget receives a paint event.
class PaintFilter : public QObject {
public:
    // The filter runs before the widget handles the event, so on_paint_ is called while nothing of
    // this paint is drawn yet; callers that want its end defer their work with
    // after_current_event. The watched widget must outlive this object, whose destructor still
    // uses it.
    PaintFilter(QWidget* watched, std::function<void()> on_paint) : watched_(watched), on_paint_(std::move(on_paint))
    {
        watched_->installEventFilter(this);
    }
    ~PaintFilter() override { watched_->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            on_paint_();
        return false;
    }

private:
    QWidget* watched_;
    std::function<void()> on_paint_;
};

template <class T>
T& only_child(QObject& parent, const char* what)
{
    T* child = parent.findChild<T*>();
    if (!child)
        throw std::runtime_error(std::string("the window has no ") + what);
    return *child;
}

}  // namespace

ProjectWindow::ProjectWindow(const std::function<void(MainWindowServices&)>& adjust)
    : prompts_(std::make_shared<RecordingPrompts>())
{
    // Set before the services and the window exist, so that anything they resolve against the
    // program directory while being built lands under the temporary root.
    set_program_dir_override(root_.filePath(QStringLiteral("program")));
    MainWindowServices services = default_main_window_services();
    services.account = make_placeholder_account();
    services.models = make_placeholder_models();
    services.prompts = prompts_;
    if (adjust)
        adjust(services);
    window_ = std::make_unique<MainWindow>(std::move(services));
    process_events_for(50);
}

ProjectWindow::~ProjectWindow()
{
    // The window goes first, while the override still holds and the temporary folder exists; root_
    // is declared before the other members and so is removed after them.
    window_->close();
    window_.reset();
    set_program_dir_override(QString());
}

const SyntheticProject& ProjectWindow::project(int shots, bool with_media)
{
    // The media flag is part of the key, so project(200) and project(200, true) are two projects
    // in two folders, "project-200" and "project-200-media". References handed out stay valid when
    // more are added, because map nodes do not move.
    const auto key = std::make_pair(shots, with_media);
    auto found = projects_.find(key);
    if (found == projects_.end()) {
        SyntheticProjectSize desc;
        desc.shots = shots;
        const QString folder =
            root_.filePath(QStringLiteral("project-%1%2").arg(shots).arg(with_media ? QStringLiteral("-media") : ""));
        SyntheticProject written = write_synthetic_project(folder, desc);
        if (with_media)
            write_synthetic_media(written, folder);
        found = projects_.emplace(key, std::move(written)).first;
    }
    return found->second;
}

double ProjectWindow::open(const QString& project_file, int expected_shots)
{
    StoryboardListView& list = shot_list();
    const int boxes_before = prompts_->shown.size();
    QElapsedTimer timer;
    double painted_ms = -1;
    PaintFilter filter(list.viewport(), [&] {
        bench_app().after_current_event([&] {
            if (painted_ms < 0)
                painted_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        });
    });
    timer.start();
    const bool opened = window_->load_project(project_file);
    // Recorded before the checks that may throw, so that close() still closes a project that
    // loaded but showed a box. A failed load leaves an earlier true in place.
    open_ = open_ || opened;
    if (!opened || prompts_->shown.size() != boxes_before)
        throw std::runtime_error("the project did not open: " +
                                 prompts_->shown.join(QStringLiteral("; ")).toStdString());
    if (!process_events_until([&] { return painted_ms >= 0; }, 60000))
        throw std::runtime_error("the shot list never painted");
    if (list.count() != expected_shots)
        throw std::runtime_error("the shot list shows " + std::to_string(list.count()) + " shots, not " +
                                 std::to_string(expected_shots));
    open_ = true;
    return painted_ms;
}

void ProjectWindow::close()
{
    if (!open_)
        return;
    window_->close_project();
    open_ = false;
    QCoreApplication::processEvents();
}

QStringList ProjectWindow::boxes() const
{
    return prompts_->shown;
}

void ProjectWindow::answer_file_dialogs(const QStringList& paths)
{
    prompts_->files = paths;
}

void ProjectWindow::answer_yes(bool yes)
{
    prompts_->yes = yes;
}

StoryboardListView& ProjectWindow::shot_list() const
{
    return only_child<StoryboardListView>(*window_, "shot list");
}

ShotDetailView& ProjectWindow::shot_panel() const
{
    return only_child<ShotDetailView>(*window_, "shot detail panel");
}

QTextEdit& ProjectWindow::screenplay_panel() const
{
    // The storyboard page's panel is the one on screen; the scene page's is hidden.
    QTextEdit* panel = nullptr;
    for (QTextEdit* edit : window_->findChildren<QTextEdit*>()) {
        if (edit->isVisible() && (!panel || edit->document()->characterCount() > panel->document()->characterCount()))
            panel = edit;
    }
    if (!panel)
        throw std::runtime_error("the window shows no screenplay");
    return *panel;
}

ProjectWindow::Selection ProjectWindow::click_shot(int row)
{
    StoryboardListView& list = shot_list();
    QTextEdit& panel = screenplay_panel();
    const QModelIndex item = list.model()->index(row, 0);
    if (!item.isValid())
        throw std::runtime_error("no such row");
    // Done before the rectangle is read, because visualRect gives viewport coordinates that depend
    // on the scroll position.
    list.scrollTo(item, QAbstractItemView::PositionAtCenter);
    const QPoint at = list.visualRect(item).center();

    // The scroll sets the panel's cursor; the paint after it shows the passage.
    bool scrolled = false;
    bool shown = false;
    double wall_ms = 0;
    QElapsedTimer wall;
    const QMetaObject::Connection moved =
        QObject::connect(&panel, &QTextEdit::cursorPositionChanged, [&] { scrolled = true; });
    // Paints before the cursor has moved still show the old passage and are ignored. A click that
    // leaves the cursor where it is therefore ends in the timeout and the exception below.
    PaintFilter filter(panel.viewport(), [&] {
        if (!scrolled)
            return;
        bench_app().after_current_event([&] {
            if (shown)
                return;
            shown = true;
            wall_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
            // Stops here rather than after the wait, so that later events are not counted as work
            // of this selection; the stop after the wait serves the run in which no paint came.
            bench_app().stop_busy_count();
        });
    });
    bench_app().start_busy_count();
    wall.start();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    const bool done = process_events_until([&] { return shown; }, 5000);
    bench_app().stop_busy_count();
    // The lambda refers to the local `scrolled`, while the panel lives on; left connected, it
    // would write to a dead variable at the next cursor move.
    QObject::disconnect(moved);
    if (!done)
        throw std::runtime_error("the screenplay panel did not scroll to the passage");
    Selection selection;
    selection.busy_ms = bench_app().busy_ms();
    selection.wall_ms = wall_ms;
    selection.highlighted = !panel.extraSelections().isEmpty();
    return selection;
}

}  // namespace cq::bench
