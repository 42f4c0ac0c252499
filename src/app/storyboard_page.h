// The storyboard page: the shot list with its tool bar and missing-media
// counters, the shot detail panel and the screenplay beside it. The page owns
// its widgets and follows the workspace: a replaced storyboard rebinds the
// panel, the counters follow every change (a row's edit recounts that row,
// a change of the list's shape recounts the list), a generation result in
// the shot shown shows at once. Its commands are the shot operations (insert,
// copy, cut, paste, delete, move), each one workspace operation and one
// commit, and the selection of the shot shown with its screenplay passage.
#pragma once

#include "data/json_values.h"
#include "workspace/missing_media.h"
#include "workspace/record_keys.h"

#include <QMap>
#include <QObject>
#include <QPersistentModelIndex>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QWidget;

namespace cq {

class EditingViewFactory;
class ScreenplayPanel;
class ShotDetailView;
class ShotListModel;
class StoryboardListView;
class ViewHost;
class Workspace;

class StoryboardPage : public QObject {
    Q_OBJECT
public:
    // Builds the page's widgets inside `frame`, which the window has placed
    // (page_layout.h); `run_batch` starts a batch of its menu
    // ("first_frames", "videos", "audio").
    StoryboardPage(ViewHost& host, EditingViewFactory& views, std::function<void(const QString&)> run_batch,
                   int prompt_font_size, QWidget* frame, QObject* parent = nullptr);

    QWidget* widget() const { return page_; }
    StoryboardListView* list() const { return list_; }
    ShotListModel* model() const { return model_; }
    ShotDetailView* panel() const { return panel_; }
    ScreenplayPanel* screenplay() const { return screenplay_; }
    QSplitter* splitter() const { return splitter_; }
    QSplitter* detail_script_splitter() const { return detail_script_splitter_; }
    const QMap<QString, QPushButton*>& toolbar_buttons() const { return toolbar_buttons_; }
    QLabel* missing_img_label() const { return missing_img_label_; }
    QLabel* missing_video_label() const { return missing_video_label_; }

    // The shot shown in the detail panel, -1 when none.
    int current_index() const { return current_index_; }
    // The list's current row inside the storyboard, or -1.
    int get_current_storyboard_index() const;
    // A storyboard is open that shots can be added to.
    bool has_storyboard() const;
    const std::optional<Json>& storyboard_clipboard() const { return clipboard_; }
    // The row remembered for when the page is shown again.
    Json& remembered_selection() { return remembered_; }

    // --- commands ------------------------------------------------------------------
    void add_storyboard();
    void copy_storyboard();
    void cut_storyboard();
    void paste_storyboard();
    void delete_storyboard();
    void move_storyboard_up();
    void move_storyboard_down();
    // Shows the shot at `shot_index` in the panel and its passage in the
    // screenplay. The panel follows the list's current row by itself.
    void on_storyboard_selected(int shot_index);
    // Makes the row current and shows it; nothing outside the list.
    void select_storyboard_row(int row);
    // The remembered row, or the first one when it is gone.
    void restore_selection();
    void show_missing_report();
    // Redraws the card of a task's shot (its generating mark).
    void refresh_task_row(const Json& task);
    // The passage of the shot shown, found again (a new screenplay).
    void refresh_script_highlight();

signals:
    // What the Edit menu can do on this page may have changed: the open
    // storyboard, the current row or the clipboard.
    void edit_state_changed();

private:
    void build();
    void follow_workspace();
    void document_replaced();
    void update_stats();
    void update_button_states();
    // Runs a shot operation (which answers the row to show, negative when
    // it did nothing to a list that still has rows) and commits it: the
    // storyboard's file is written while the counters, the list and the
    // panel catch up, the panel bound once; the command ends once it is on
    // disk. A failed save has been shown and the change stays in memory.
    void run_shot_operation(const std::function<int()>& operation);
    void move_current_shot(int step);
    // The clipboard takes something else: a shot cut before is no longer moving.
    void end_cut();
    void update_script_highlight(int shot_index);
    // The panel is bound to the shot now at `row` of the open storyboard.
    bool shows_row(int row) const;
    Json* shots();

    ViewHost& host_;
    Workspace& workspace_;
    EditingViewFactory& views_;
    std::function<void(const QString&)> run_batch_;
    int prompt_font_size_;
    int current_index_ = -1;
    // The row of the shot shown: it follows the shot as rows are inserted or
    // moved, and is gone with it.
    QPersistentModelIndex shown_row_;
    bool selecting_ = false;  // while the page makes a row current itself, or moves it by an operation
    std::optional<Json> clipboard_;
    // A cut is a move until the clipboard takes something else: the key the
    // shot on the clipboard had when it was cut (0: a copy), its file, and
    // the jobs made for it, which wait for its paste into that file.
    RecordKey cut_key_ = 0;
    QString cut_file_;
    std::vector<QString> cut_jobs_;
    Json remembered_ = 0;
    MissingMediaTally tally_;
    bool stats_stale_ = false;  // the list changed shape since the last count

    QWidget* page_ = nullptr;
    ShotListModel* model_ = nullptr;
    StoryboardListView* list_ = nullptr;
    QMap<QString, QPushButton*> toolbar_buttons_;
    QLabel* missing_img_label_ = nullptr;
    QLabel* missing_video_label_ = nullptr;
    ShotDetailView* panel_ = nullptr;
    ScreenplayPanel* screenplay_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QSplitter* detail_script_splitter_ = nullptr;
};

}  // namespace cq
