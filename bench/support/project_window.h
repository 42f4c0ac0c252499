// The main window as the document benchmarks drive it: built with its real
// views and documents but offline neighbours (no gateway key, no model
// fetches), and with prompts that answer "no" (a file dialog: cancelled,
// unless told otherwise) and record every box, so that a benchmark never
// waits on a modal box and can tell that none was shown.
// Everything goes through the window's public operations and the widgets a
// user sees; nothing reads the window's fields.
#pragma once

#include "support/synthetic_project.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTextEdit;

namespace cq {
class MainWindow;
struct MainWindowServices;
class StoryboardListView;
class ShotDetailView;
}  // namespace cq

namespace cq::bench {

class RecordingPrompts;

class ProjectWindow {
public:
    // `adjust`: changes the window's services before it is built (a
    // stand-in dialog of a tool, say).
    explicit ProjectWindow(const std::function<void(MainWindowServices&)>& adjust = {});
    ~ProjectWindow();
    ProjectWindow(const ProjectWindow&) = delete;
    ProjectWindow& operator=(const ProjectWindow&) = delete;

    MainWindow& window() { return *window_; }

    // The synthetic project of `shots` shots (other sizes as default),
    // written into a folder of this object on first use; `with_media`: its
    // pictures and videos are on disk too.
    const SyntheticProject& project(int shots, bool with_media = false);

    // Opens the project through MainWindow::load_project and waits until the
    // shot list has painted; the milliseconds from the call to the end of
    // that paint. Throws std::runtime_error when the open fails, a box was
    // shown or the list does not show `expected_shots` rows.
    double open(const QString& project_file, int expected_shots);
    // MainWindow::close_project (when a project is open), then the events it left.
    void close();
    // The next file dialogs answer `paths`, one each, then are cancelled again.
    void answer_file_dialogs(const QStringList& paths);
    // What the questions answer from now on (否 until told).
    void answer_yes(bool yes);
    // Every box shown so far ("kind title | text").
    QStringList boxes() const;

    StoryboardListView& shot_list() const;
    ShotDetailView& shot_panel() const;
    // The screenplay beside the shot detail panel.
    QTextEdit& screenplay_panel() const;

    // How long the selection of one shot kept the GUI thread busy, from the
    // click to the paint of the screenplay panel scrolled to its passage
    // (the panel waits 50 ms before it scrolls; that wait is not work).
    struct Selection {
        double busy_ms = 0;
        double wall_ms = 0;        // the same span on the clock
        bool highlighted = false;  // the panel marks a passage
    };
    // Scrolls the list to the row (untimed, without letting it repaint) and
    // clicks it as a user does. Throws std::runtime_error when the panel
    // does not scroll within a few seconds.
    Selection click_shot(int row);

private:
    QTemporaryDir root_;
    std::shared_ptr<RecordingPrompts> prompts_;
    std::unique_ptr<MainWindow> window_;
    std::map<std::pair<int, bool>, SyntheticProject> projects_;
    bool open_ = false;
};

}  // namespace cq::bench
