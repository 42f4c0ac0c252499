// The four pages of the main window's content stack: storyboard, scenes,
// characters and props, with their splitters, the shot list's tool bar and
// statistics row, the two screenplay panels and the resource editors, wired
// to the window's operations.
#include "app/main_window.h"
#include "app/screenplay_panel.h"
#include "data/crash_guard.h"
#include "ui/dialog_manager.h"
#include "ui/ui_theme.h"
#include "views/scene_actions.h"
#include "views/scene_detail_panel.h"
#include "views/scene_tree_widget.h"
#include "views/shot_actions.h"
#include "views/shot_list_model.h"
#include "workspace/resource_fields.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace cq {
namespace {

constexpr int LIST_PANEL_MIN_WIDTH = 260;
constexpr int LIST_PANEL_MAX_WIDTH = 320;
const QList<int> OUTER_SPLITTER_SIZES = {260, 1140};
const QList<int> INNER_SPLITTER_SIZES = {680, 480};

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

QSplitter* make_splitter()
{
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(8);
    splitter->setChildrenCollapsible(false);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #2196F3; }"));
    return splitter;
}

QWidget* make_list_panel()
{
    auto* panel = new QWidget();
    panel->setMinimumWidth(LIST_PANEL_MIN_WIDTH);
    panel->setMaximumWidth(LIST_PANEL_MAX_WIDTH);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

// A page without margins: the list panel on the left, then the detail panel
// and the screenplay panel in an inner splitter. Returns the page.
QWidget* two_pane_page(QSplitter* outer, QWidget* list_panel, QWidget* detail, QWidget* script, QSplitter* inner)
{
    outer->addWidget(list_panel);
    inner->addWidget(detail);
    inner->addWidget(script);
    inner->setSizes(INNER_SPLITTER_SIZES);
    outer->addWidget(inner);
    outer->setSizes(OUTER_SPLITTER_SIZES);

    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outer);
    return page;
}

}  // namespace

void MainWindow::create_main_content()
{
    stacked_widget_ = new QStackedWidget();
    stacked_widget_->setAccessibleName(QStringLiteral("页面"));
    stacked_widget_->addWidget(build_storyboard_page());
    stacked_widget_->addWidget(build_scene_page());
    stacked_widget_->addWidget(build_resource_page(QStringLiteral("character")));
    stacked_widget_->addWidget(build_resource_page(QStringLiteral("prop")));
    centralWidget()->layout()->addWidget(stacked_widget_);
    stacked_widget_->setCurrentIndex(0);
}

QWidget* MainWindow::build_storyboard_page()
{
    // Left: shot list, its tool bar and the statistics row.
    QWidget* list_panel = make_list_panel();
    shot_model_ = new ShotListModel(workspace_, {}, this);
    storyboard_list_ = services_.views->create_storyboard_list(*this, *shot_model_);
    storyboard_list_->setAccessibleName(QStringLiteral("分镜列表"));
    storyboard_list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    list_panel->layout()->addWidget(storyboard_list_);
    connect(storyboard_list_, &StoryboardListView::itemClicked, this,
            [this](int row) { guarded_call(QStringLiteral("分镜列表点击"), [&] { on_storyboard_selected(row); }); });
    connect(storyboard_list_, &StoryboardListView::itemSelectionChanged, this,
            guarded(QStringLiteral("分镜列表选择"), [this] { _update_storyboard_button_states(); }));

    auto* batch_menu = new QMenu(list_panel);
    const auto add_batch = [&](const QString& text, void (MainWindow::*run)()) {
        connect(batch_menu->addAction(text), &QAction::triggered, this,
                guarded(QStringLiteral("菜单“%1”").arg(text), [this, run] { (this->*run)(); }));
    };
    add_batch(QStringLiteral("批量生成首帧图"), &MainWindow::batch_generate_first_frames);
    add_batch(QStringLiteral("批量生成分镜视频"), &MainWindow::batch_generate_videos);
    add_batch(QStringLiteral("批量生成台词音频"), &MainWindow::batch_generate_audio);

    const auto button = [this](const QString& text, const QString& kind, const QString& key,
                               void (MainWindow::*run)()) {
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
        button(QStringLiteral("新增"), QStringLiteral("success"), QStringLiteral("add"), &MainWindow::add_storyboard),
        button(QStringLiteral("删除"), QStringLiteral("danger"), QStringLiteral("delete"),
               &MainWindow::delete_storyboard),
        button(QStringLiteral("上移"), QStringLiteral("primary"), QStringLiteral("up"),
               &MainWindow::move_storyboard_up),
        button(QStringLiteral("下移"), QStringLiteral("primary"), QStringLiteral("down"),
               &MainWindow::move_storyboard_down),
        button(QStringLiteral("批量生成"), QStringLiteral("warning"), QStringLiteral("batch"), nullptr),
    };
    buttons.back().menu = batch_menu;
    // Five buttons and a menu arrow don't fit the 260-320 px list panel in one
    // row: the batch button gets a row of its own instead of being cut off.
    buttons.back().new_row = true;
    auto [toolbar, toolbar_buttons] = create_bottom_toolbar(buttons, list_panel);
    storyboard_toolbar_ = toolbar;
    storyboard_toolbar_btns_ = toolbar_buttons;
    list_panel->layout()->addWidget(storyboard_toolbar_);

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
    right_panel_ = services_.views->create_detail_panel(*this);
    connect_speech_hooks();
    install_shot_actions(*this, right_panel_);
    screenplay_panel_ = new ScreenplayPanel(true, prompt_font_size());
    screenplay_panel_->set_shown_shot_provider([this] { return current_index_; });
    storyboard_splitter_ = make_splitter();
    detail_script_splitter_ = make_splitter();
    return two_pane_page(storyboard_splitter_, list_panel, right_panel_, screenplay_panel_, detail_script_splitter_);
}

QWidget* MainWindow::build_scene_page()
{
    QWidget* tree_panel = make_list_panel();
    scene_tree_ = services_.views->create_scene_tree(*this);
    scene_tree_->on_item_selected = [this](const SceneTreeItemData& item) { on_scene_tree_selected(item); };
    scene_tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tree_panel->layout()->addWidget(scene_tree_);

    scene_detail_panel_ = services_.views->create_scene_detail_panel(*this);
    // The generation dialogs are shared with the shot panel: one at a time.
    if (auto* panel = dynamic_cast<SceneDetailPanel*>(scene_detail_panel_)) {
        (new SceneActions(*this, *panel, default_manager(), panel))->connect_panel();
        panel->batch_generate_camera_images =
            guarded(QStringLiteral("批量生成机位图"), [this] { batch_generate_camera_images(); });
    }
    if (auto* tree = dynamic_cast<SceneTreeWidget*>(scene_tree_))
        tree->batch_generate_camera_images =
            guarded(QStringLiteral("批量生成机位图"), [this] { batch_generate_camera_images(); });
    scene_screenplay_panel_ = new ScreenplayPanel(false, prompt_font_size());
    scene_splitter_ = make_splitter();
    return two_pane_page(scene_splitter_, tree_panel, scene_detail_panel_, scene_screenplay_panel_, make_splitter());
}

ImageSelectCallback MainWindow::image_pick_callback(const QString& context)
{
    return [this, context](const QString& current_path, const QString& default_name,
                           std::function<void(const QString&)> on_selected) {
        select_project_image(context, current_path, default_name,
                             [on_selected = std::move(on_selected)](const QString& path, const Json&) {
                                 if (on_selected)
                                     on_selected(path);
                             });
    };
}

QWidget* MainWindow::build_resource_page(const QString& resource_type)
{
    const bool is_character = resource_type == QLatin1String("character");
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    ResourceEditorView* editor = services_.views->create_resource_editor(
        *this, is_character ? QStringLiteral("name") : QStringLiteral("prop_name"),
        is_character ? character_fields() : prop_fields(),
        image_pick_callback(is_character ? QStringLiteral("character_image") : QStringLiteral("prop_image")),
        resource_type);
    (is_character ? character_editor_ : prop_editor_) = editor;
    layout->addWidget(editor);

    const QString label = is_character ? QStringLiteral("人物") : QStringLiteral("物品");
    const auto where = [label](const char* what) {
        return QStringLiteral("%1编辑: %2").arg(label, QString::fromUtf8(what));
    };

    connect(editor, &ResourceEditorView::data_changed, this,
            guarded(where("数据变更"), [this] { on_resource_data_changed(); }));
    editor->jump_to_shot_callback = [this, w = where("跳转分镜")](int shot_index) {
        guarded_call(w, [&] { jump_to_shot(shot_index); });
    };

    const auto generate =
        is_character ? &MainWindow::on_character_generate_image_request : &MainWindow::on_prop_generate_image_request;
    editor->on_generate_image_request = [this, generate, w = where("生成图片")](
                                            int row, const QString& generate_type, const Json& item,
                                            const QString& current_path, const QString& key) {
        guarded_call(w, [&] { (this->*generate)(row, generate_type, item, current_path, key); });
    };

    const auto final_prompt =
        is_character ? &MainWindow::on_character_final_prompt_requested : &MainWindow::on_prop_final_prompt_requested;
    connect(editor, &ResourceEditorView::final_prompt_requested, this,
            [this, final_prompt, w = where("最终提示词")](const QString& key) {
                guarded_call(w, [&] { (this->*final_prompt)(key); });
            });
    const auto gen_history = is_character ? &MainWindow::on_character_gen_history : &MainWindow::on_prop_gen_history;
    connect(editor, &ResourceEditorView::gen_history_requested, this,
            [this, gen_history, w = where("生成历史")](const QString& key) {
                guarded_call(w, [&] { (this->*gen_history)(key); });
            });
    const auto batch =
        is_character ? &MainWindow::batch_generate_character_images : &MainWindow::batch_generate_prop_images;
    connect(editor, &ResourceEditorView::batch_generate_requested, this,
            guarded(where("批量生成"), [this, batch] { (this->*batch)(); }));

    const auto modify = is_character ? &MainWindow::on_character_modify_image : &MainWindow::on_prop_modify_image;
    editor->modify_image_callback = [this, modify, w = where("修改图片")](const QString& image_path, const QString& key,
                                                                          int row, const QString& type) {
        guarded_call(w, [&] { (this->*modify)(image_path, key, row, type); });
    };
    const auto history_image =
        is_character ? &MainWindow::on_character_history_image : &MainWindow::on_prop_history_image;
    editor->history_image_callback = [this, history_image, w = where("修改历史")](
                                         const QString& image_path, const QString& key, int row, const QString& type) {
        guarded_call(w, [&] { (this->*history_image)(image_path, key, row, type); });
    };
    return page;
}

}  // namespace cq
