#include "app/storyboard_page.h"

#include "app/missing_report_dialog.h"
#include "app/page_layout.h"
#include "app/screenplay_panel.h"
#include "data/crash_guard.h"
#include "data/data_records.h"
#include "generation/generation_tasks.h"
#include "generation/job_anchors.h"
#include "generation/task_write_back.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"
#include "views/shot_actions.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"
#include "workspace/script_matching.h"
#include "workspace/storyboard_ops.h"
#include "workspace/workspace.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace cq {
namespace {

const char* const STATS_ROW_STYLE = R"(
#StoryboardStatsRow { background: #f0f0f0; border: none; border-top: 1px solid #ddd; }
#StoryboardStatsRow QLabel { font-size: 11px; color: #333; padding: 2px 4px; }
#MissingReportButton {
    font-size: 11px;
    padding: 3px 8px;
    background: #2196F3;
    color: white;
    border: none;
    border-radius: 3px;
}
#MissingReportButton:hover { background: #1976D2; }
)";

}  // namespace

StoryboardPage::StoryboardPage(ViewHost& host, EditingViewFactory& views, std::function<void(const QString&)> run_batch,
                               int prompt_font_size, QWidget* frame, QObject* parent)
    : QObject(parent), host_(host), workspace_(host.workspace()), views_(views), run_batch_(std::move(run_batch)),
      prompt_font_size_(prompt_font_size), page_(frame)
{
    build();
    follow_workspace();
    // The tool bar starts in the state of the empty list.
    update_button_states();
}

void StoryboardPage::build()
{
    const TwoPanePage layout = make_two_pane_page(page_);
    splitter_ = layout.outer;
    detail_script_splitter_ = layout.inner;

    // Left: shot list, its tool bar and the statistics row.
    QWidget* list_panel = layout.list_panel;
    model_ = new ShotListModel(workspace_, {}, this);
    list_ = views_.create_storyboard_list(host_, *model_);
    list_->setAccessibleName(QStringLiteral("分镜列表"));
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    list_panel->layout()->addWidget(list_);
    // The panel shows the list's current shot however the row became current
    // (a click, the keys, a program's choice), so every button acts on the
    // shot the list highlights. A click on a new row has made it current
    // already; the click itself binds only a row the panel does not show.
    connect(list_, &StoryboardListView::itemClicked, this, [this](int row) {
        guarded_call(QStringLiteral("分镜列表点击"), [&] {
            if (!shows_row(row))
                on_storyboard_selected(row);
        });
    });
    connect(list_, &StoryboardListView::itemSelectionChanged, this,
            guarded(QStringLiteral("分镜列表选择"), [this] { update_button_states(); }));
    connect(list_, &StoryboardListView::currentRowChanged, this, [this](int row) {
        // An emptied list reports row -1 and leaves the memory and the panel
        // to the operation that emptied it.
        if (row < 0)
            return;
        remembered_ = row;
        if (selecting_)
            return;  // the page binds the row it chose itself
        guarded_call(QStringLiteral("分镜列表选择"), [&] {
            if (!shows_row(row))
                on_storyboard_selected(row);
        });
    });
    connect(list_, &StoryboardListView::shot_command, this, [this](const QString& command) {
        guarded_call(QStringLiteral("分镜列表菜单"), [&] {
            if (command == QLatin1String("add"))
                add_storyboard();
            else if (command == QLatin1String("copy"))
                copy_storyboard();
            else if (command == QLatin1String("cut"))
                cut_storyboard();
            else if (command == QLatin1String("paste"))
                paste_storyboard();
            else if (command == QLatin1String("delete"))
                delete_storyboard();
        });
        emit edit_state_changed();  // a copy fills the clipboard
    });

    auto* batch_menu = new QMenu(list_panel);
    const auto add_batch = [&](const QString& text, const QString& kind) {
        connect(batch_menu->addAction(text), &QAction::triggered, this,
                guarded(QStringLiteral("菜单“%1”").arg(text), [this, kind] {
                    if (run_batch_)
                        run_batch_(kind);
                }));
    };
    add_batch(QStringLiteral("批量生成首帧图"), QStringLiteral("first_frames"));
    add_batch(QStringLiteral("批量生成分镜视频"), QStringLiteral("videos"));
    add_batch(QStringLiteral("批量生成台词音频"), QStringLiteral("audio"));

    const auto button = [this](const QString& text, const QString& kind, const QString& key,
                               void (StoryboardPage::*run)()) {
        ToolbarButtonSpec desc;
        desc.text = text;
        desc.kind = kind;
        desc.key = key;
        if (run) {
            const QString where = QStringLiteral("按钮“%1”").arg(text);
            desc.callback = [this, run, where] { guarded_call(where, [&] { (this->*run)(); }); };
        }
        return desc;
    };
    std::vector<ToolbarButtonSpec> buttons = {
        button(QStringLiteral("新增"), QStringLiteral("success"), QStringLiteral("add"),
               &StoryboardPage::add_storyboard),
        button(QStringLiteral("删除"), QStringLiteral("danger"), QStringLiteral("delete"),
               &StoryboardPage::delete_storyboard),
        button(QStringLiteral("上移"), QStringLiteral("primary"), QStringLiteral("up"),
               &StoryboardPage::move_storyboard_up),
        button(QStringLiteral("下移"), QStringLiteral("primary"), QStringLiteral("down"),
               &StoryboardPage::move_storyboard_down),
        button(QStringLiteral("批量生成"), QStringLiteral("warning"), QStringLiteral("batch"), nullptr),
    };
    buttons.back().menu = batch_menu;
    // Five buttons and a menu arrow don't fit the 260-320 px list panel in one
    // row: the batch button gets a row of its own instead of being cut off.
    buttons.back().new_row = true;
    auto [toolbar, toolbar_buttons] = create_bottom_toolbar(buttons, list_panel);
    toolbar_buttons_ = toolbar_buttons;
    list_panel->layout()->addWidget(toolbar);

    auto* stats_row = new QFrame(list_panel);
    stats_row->setObjectName(QStringLiteral("StoryboardStatsRow"));
    stats_row->setStyleSheet(QString::fromLatin1(STATS_ROW_STYLE));
    auto* stats_layout = new QHBoxLayout(stats_row);
    stats_layout->setContentsMargins(6, 4, 6, 4);
    stats_layout->setSpacing(8);
    missing_img_label_ = new QLabel(QStringLiteral("缺首帧图: 0"), stats_row);
    missing_video_label_ = new QLabel(QStringLiteral("缺视频: 0"), stats_row);
    stats_layout->addWidget(missing_img_label_);
    stats_layout->addWidget(missing_video_label_);
    stats_layout->addStretch();
    auto* report_button = new QPushButton(QStringLiteral("缺失报告"), stats_row);
    report_button->setObjectName(QStringLiteral("MissingReportButton"));
    report_button->setToolTip(QStringLiteral("查看缺失的首帧图片和视频片段报告"));
    report_button->setCursor(Qt::PointingHandCursor);
    stats_layout->addWidget(report_button);
    connect(report_button, &QPushButton::clicked, this,
            guarded(QStringLiteral("按钮“缺失报告”"), [this] { show_missing_report(); }));
    list_panel->layout()->addWidget(stats_row);

    // Right: shot detail and screenplay.
    panel_ = views_.create_detail_panel(host_, detail_script_splitter_);
    install_shot_actions(host_, panel_);
    screenplay_ = new ScreenplayPanel(true, prompt_font_size_, detail_script_splitter_);
    screenplay_->set_shown_shot_provider([this] { return current_index_; });
    add_detail_and_script(layout, panel_, screenplay_);
}

void StoryboardPage::follow_workspace()
{
    connect(&workspace_, &Workspace::document_replaced, this, [this](const QString& kind) {
        if (kind == KIND_STORYBOARD)
            guarded_call(QStringLiteral("分镜页刷新"), [this] { document_replaced(); });
    });
    // A change of the list's shape is counted whole once the operation's
    // own work is done (a shot operation counts at once, while its file is
    // being written); an edit recounts its rows only.
    const auto shape_changed = [this](const QString& kind) {
        if (kind != KIND_STORYBOARD || stats_stale_)
            return;
        stats_stale_ = true;
        QTimer::singleShot(0, this, [this] {
            if (stats_stale_)
                guarded_call(QStringLiteral("缺失统计"), [this] { update_stats(); });
        });
    };
    connect(&workspace_, &Workspace::records_inserted, this, shape_changed);
    connect(&workspace_, &Workspace::records_removed, this, shape_changed);
    connect(&workspace_, &Workspace::records_moved, this, shape_changed);
    connect(&workspace_, &Workspace::records_changed, this, [this](const QString& kind, int first, int last) {
        if (kind != KIND_STORYBOARD)
            return;
        guarded_call(QStringLiteral("缺失统计"), [&] {
            tally_.update_rows(workspace_.data(KIND_STORYBOARD).get(), first, last);
            missing_img_label_->setText(QStringLiteral("缺首帧图: %1").arg(tally_.counts().images));
            missing_video_label_->setText(QStringLiteral("缺视频: %1").arg(tally_.counts().videos));
            // A result or an edit made elsewhere shows in the panel at once;
            // the panel's own edits are on show already.
            if (current_index_ >= first && current_index_ <= last && !panel_->committing && panel_->storyboard() &&
                workspace_.is_open(KIND_STORYBOARD, panel_->storyboard()))
                panel_->update_data(workspace_.data(KIND_STORYBOARD), current_index_);
        });
    });
}

// What depends on the whole document is brought up to date; the list model
// follows the workspace by itself.
void StoryboardPage::document_replaced()
{
    model_->clear_comparison();
    update_stats();
    workspace_.rebuild_references();
    update_button_states();
    if (list_->count() > 0 && list_->currentRow() < 0)
        select_storyboard_row(0);
    if (list_->count() == 0) {
        // No edit may reach a shot of a replaced document.
        current_index_ = -1;
        panel_->update_data(nullptr, -1);
    } else if (panel_->storyboard() && !workspace_.is_open(KIND_STORYBOARD, panel_->storyboard())) {
        // An undo or a reload: the shot shown is the one at the same place.
        const int row = current_index_ >= 0 && current_index_ < list_->count() ? current_index_ : 0;
        select_storyboard_row(row);
    }
}

void StoryboardPage::update_stats()
{
    stats_stale_ = false;
    tally_.recount(workspace_.data(KIND_STORYBOARD).get());
    missing_img_label_->setText(QStringLiteral("缺首帧图: %1").arg(tally_.counts().images));
    missing_video_label_->setText(QStringLiteral("缺视频: %1").arg(tally_.counts().videos));
}

Json* StoryboardPage::shots()
{
    return workspace_.records(KIND_STORYBOARD);
}

int StoryboardPage::get_current_storyboard_index() const
{
    const int row = list_->currentRow();
    return row >= 0 && row < workspace_.record_count(KIND_STORYBOARD) ? row : -1;
}

bool StoryboardPage::has_storyboard() const
{
    return workspace_.records(KIND_STORYBOARD) != nullptr;
}

void StoryboardPage::on_storyboard_selected(int shot_index)
{
    if (shot_index < 0 || shot_index >= workspace_.record_count(KIND_STORYBOARD))
        return;
    current_index_ = shot_index;
    shown_row_ = model_->index(shot_index);
    panel_->update_data(workspace_.data(KIND_STORYBOARD), shot_index);
    update_script_highlight(shot_index);
}

bool StoryboardPage::shows_row(int row) const
{
    return shown_row_.isValid() && shown_row_.row() == row && current_index_ == row && panel_->current_index == row &&
           panel_->storyboard() && workspace_.is_open(KIND_STORYBOARD, panel_->storyboard());
}

void StoryboardPage::update_button_states()
{
    const int current = get_current_storyboard_index();
    const int rows = list_->count();
    const std::pair<const char*, bool> states[] = {
        {"add", has_storyboard()}, {"delete", current >= 0},
        {"up", current > 0},       {"down", current >= 0 && current < rows - 1},
        {"batch", rows > 0},
    };
    for (const auto& [key, enabled] : states) {
        if (QPushButton* b = toolbar_buttons_.value(QString::fromLatin1(key)))
            b->setEnabled(enabled);
    }
    emit edit_state_changed();
}

void StoryboardPage::select_storyboard_row(int row)
{
    if (row < 0 || row >= list_->count())
        return;
    {
        const QScopedValueRollback<bool> quiet(selecting_, true);
        list_->setCurrentRow(row);
    }
    // Bound again also when it shows the shot already: what the panel shows
    // of the other documents (a scene, the neighbours) may have changed.
    on_storyboard_selected(row);
}

void StoryboardPage::restore_selection()
{
    const int rows = list_->count();
    if (rows <= 0)
        return;
    const int row = remembered_.is_number_integer() ? remembered_.get<int>() : 0;
    select_storyboard_row(row >= 0 && row < rows ? row : 0);
}

// --- shot operations -------------------------------------------------------------------------

void StoryboardPage::run_shot_operation(const std::function<int()>& operation)
{
    int select_row = -1;
    {
        // The rows the operation inserts or removes move the list's current
        // row on the way; the panel is bound once, to the row it ends on.
        const QScopedValueRollback<bool> quiet(selecting_, true);
        select_row = operation();
    }
    if (select_row < 0 && list_->count() > 0)
        return;  // nothing was done
    workspace_.commit_shot_operation();
    update_stats();
    update_button_states();
    if (list_->count() == 0) {
        current_index_ = -1;
        panel_->update_data(nullptr, -1);
    } else {
        select_storyboard_row(select_row);
    }
}

void StoryboardPage::add_storyboard()
{
    if (!shots())
        return;
    run_shot_operation([this] { return workspace_.insert_shot(get_current_storyboard_index(), new_shot()); });
}

void StoryboardPage::copy_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    end_cut();
    clipboard_ = (*shots())[static_cast<size_t>(index)];
    host_.show_status(QStringLiteral("已复制分镜"));
}

void StoryboardPage::cut_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    end_cut();
    clipboard_ = (*shots())[static_cast<size_t>(index)];
    // A cut and its paste are one move: the shot keeps its key, and the jobs
    // made for it wait for it, a result that comes meanwhile included.
    const std::shared_ptr<const RecordKeys> keys = workspace_.record_keys(KIND_STORYBOARD);
    cut_key_ = keys ? keys->at(index) : 0;
    cut_file_ = workspace_.path(KIND_STORYBOARD);
    cut_jobs_ = job_anchors::hold_for_paste(task_path_key(cut_file_), cut_key_);
    run_shot_operation([this, index] { return workspace_.remove_shot(index); });
    host_.show_status(QStringLiteral("已剪切分镜"));
}

void StoryboardPage::paste_storyboard()
{
    if (!clipboard_ || !shots())
        return;
    // The cut shot itself, pasted into its file while the list does not hold
    // it (the paste before was undone, or the file was opened again since);
    // else a copy of its own: the clipboard stays as it was for the next paste.
    const QString file = workspace_.path(KIND_STORYBOARD);
    const std::shared_ptr<const RecordKeys> keys = workspace_.record_keys(KIND_STORYBOARD);
    const bool the_cut =
        cut_key_ && keys && keys->position_of(cut_key_) < 0 && task_path_key(cut_file_) == task_path_key(file);
    run_shot_operation([this, the_cut, file] {
        const int row = workspace_.insert_shot(get_current_storyboard_index(), *clipboard_, the_cut ? cut_key_ : 0);
        if (the_cut && row >= 0) {
            // Its jobs follow it there, though the file was opened anew meanwhile.
            const std::shared_ptr<const RecordKeys> now = workspace_.record_keys(KIND_STORYBOARD);
            if (const RecordKey pasted = now ? now->at(row) : 0)
                job_anchors::paste_into(cut_jobs_, task_path_key(file), job_anchors::Target::Shot, pasted);
        }
        return row;
    });
    host_.show_status(QStringLiteral("已粘贴分镜"));
}

void StoryboardPage::end_cut()
{
    // A job of the cut shot that nobody pastes ends as a removed record's.
    job_anchors::release(cut_jobs_);
    cut_jobs_.clear();
    cut_key_ = 0;
    cut_file_.clear();
}

void StoryboardPage::delete_storyboard()
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    const QString name = shot_label((*shots())[static_cast<size_t>(index)], index);
    if (!host_.prompts().ask_yes_no(host_.host_widget(), QStringLiteral("确认删除"),
                                    QStringLiteral("确定要删除分镜 %1 吗？").arg(name)))
        return;
    // The answer came from a modal box: look the list up again.
    if (index >= workspace_.record_count(KIND_STORYBOARD))
        return;
    run_shot_operation([this, index] { return workspace_.remove_shot(index); });
}

void StoryboardPage::move_current_shot(int step)
{
    const int index = get_current_storyboard_index();
    if (index < 0)
        return;
    run_shot_operation([this, index, step] { return workspace_.move_shot(index, step); });
}

void StoryboardPage::move_storyboard_up()
{
    move_current_shot(-1);
}

void StoryboardPage::move_storyboard_down()
{
    move_current_shot(1);
}

// --- counters, report, task marks, screenplay --------------------------------------------------

void StoryboardPage::show_missing_report()
{
    host_.dialog_manager().show_singleton<MissingReportDialog>(
        host_.host_widget(), collect_missing_items(workspace_.data(KIND_STORYBOARD).get()));
}

void StoryboardPage::refresh_task_row(const Json& task)
{
    const Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots || !workspace_.is_task_for_current_project(task))
        return;
    const task_write_back::ResultRoute route = task_write_back::route_of(task);
    if (route.kind != task_write_back::RouteKind::Shot)
        return;
    const int rows = workspace_.record_count(KIND_STORYBOARD);
    const auto refresh = [&](long long row) {
        if (row >= 0 && row < rows)
            model_->refresh_row(static_cast<int>(row));
    };
    // The card that shows the job is its shot's, found as the result will
    // find it; the stored place is drawn again too, as it may have shown it.
    const task_write_back::Located at = task_write_back::locate_job(task, *workspace_.data(KIND_STORYBOARD),
                                                                    workspace_.record_keys(KIND_STORYBOARD).get());
    if (at.position && at.position->index != route.index)
        refresh(at.position->index);
    refresh(route.index);
}

void StoryboardPage::update_script_highlight(int shot_index)
{
    const Json* shot = workspace_.record(KIND_STORYBOARD, shot_index);
    const QString org_part = shot ? trim_unicode(json_str(*shot, "org_story_part")) : QString();
    if (org_part.isEmpty()) {
        screenplay_->clear_matches();
        return;
    }
    ScriptRanges ranges = find_script_match(org_part, screenplay_->plain_text(), screenplay_->normalized_text());
    sort_longest_first(ranges);
    screenplay_->show_matches(ranges, shot_index);
}

void StoryboardPage::refresh_script_highlight()
{
    if (current_index_ >= 0)
        update_script_highlight(current_index_);
}

}  // namespace cq
