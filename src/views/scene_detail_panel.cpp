/*
 * Shows one scene or one of its camera set-ups in a form and writes edits straight back into the
 * open scene document. update_scene and update_camera bind a document and positions through the
 * base class, then fill the boxes, previews, reference grids and shot list with the boxes' signals
 * blocked. From then on a handler finds its record again by position, changes the Json in place
 * and commits the scene; the workspace's change signal then redraws the pictures. Generating,
 * choosing and modifying images goes out through hooks, and an unset hook shows a "not available"
 * notice. A one-second timer marks the previews whose images are still being generated.
 */
#include "views/scene_detail_panel.h"

#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "data/reference_tracker.h"
#include "generation/generation_tasks.h"
#include "host/view_host.h"
#include "ui/accessibility.h"
#include "ui/flow_layout.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/media_preview.h"
#include "views/resource_editor_widgets.h"
#include "workspace/documents.h"
#include "workspace/scene_ops.h"
#include "workspace/workspace.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

const char* const EDIT_STYLE = "QLineEdit { border: 1px solid #ddd; border-radius: 4px; padding: 5px; }";

// Ties a special view's id to its column heading. The id is more than a label: it yields the
// record key of the view's picture through multi_view_img_key and is compared with the view_type
// of generation jobs, so changing one here cuts the view off from pictures already stored and from
// jobs already queued.
struct ViewColumn {
    const char* view;
    const char* title;
};
// The special views in column order.
const ViewColumn VIEW_COLUMNS[] = {{"se_45_overlook", "东南角45°俯视"},
                                   {"nw_45_overlook", "西北角45°俯视"},
                                   {"top_down", "正上方俯视"},
                                   {"edge_quad", "四边缘四宫格"},
                                   {"center_quad", "中心四宫格"}};

// Created without a parent; the layout the button is added to hands it to the form's widget. An
// empty tooltip leaves the button without one.
QPushButton* make_button(const QString& text, const QString& kind, bool small = false,
                         const QString& tooltip = QString())
{
    auto* b = new QPushButton(text);
    style_button(b, kind, small ? std::optional<QString>(QStringLiteral("sm")) : std::nullopt);
    if (!tooltip.isEmpty())
        b->setToolTip(tooltip);
    return b;
}

QLineEdit* make_line_edit()
{
    auto* edit = new QLineEdit;
    edit->setStyleSheet(QString::fromLatin1(EDIT_STYLE));
    return edit;
}

// The font size is read once, when the box is built, so a later change of the prompt font size
// does not reach an existing box through this function.
QPlainTextEdit* make_prompt_box()
{
    auto* box = new QPlainTextEdit;
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #ddd; border-radius: 4px; padding: 5px; "
                                      "font-size: %1px; }")
                           .arg(get_prompt_font_size()));
    box->setMinimumHeight(90);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // As in the shot panel's prompt boxes: Tab and Shift+Tab move on instead
    // of typing a tab into the scene file; a pasted tab goes in as it is.
    box->setTabChangesFocus(true);
    return box;
}

// The fixed size does two jobs: it keeps the form steady while pictures come and go, and
// show_preview reads it back as the size to scale and decode to, which works even before the label
// was first laid out.
ClickableImageLabel* make_preview(int width, int height)
{
    auto* label = new ClickableImageLabel;
    label->setFixedSize(width, height);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("border: 1px solid #ddd;"));
    return label;
}

// Shows `path` in a preview of its fixed size: the picture scaled to fit,
// "文件缺失" (said to a screen reader too) for a path without a file,
// "暂无图片" for no path. A picture the preview cache lacks is decoded at
// that size on a decoding thread ("正在加载…" meanwhile): a chosen picture
// may be 12000 x 12000.
void show_preview(ClickableImageLabel* label, QLabel* path_label, QPushButton* delete_btn, const QString& path)
{
    // Taken by value because the picture may arrive later, and both the decode and the placeholder
    // have to use the same box.
    const QSize box = label->size();
    // Set before the picture is asked for: the answer compares its own path with this one, so
    // clicking from scene A to scene B while A's picture decodes leaves B's preview alone.
    label->image_path = path;
    const bool missing = show_missing_file(label, path, box);
    if (path.isEmpty()) {
        label->setPixmap(QPixmap());
        label->setText(QStringLiteral("暂无图片"));
        path_label->clear();
    } else {
        // The menu built by create_path_label_menu cuts the path back out of this text, so the
        // wording in front of the path has to stay the same in both places.
        path_label->setText(QStringLiteral("路径: %1").arg(path));
        if (!missing)
            show_preview_later(label, path, box, false, [label, path, box](const QPixmap& pixmap) {
                if (label->image_path != path)
                    return;  // another picture is on show since
                label->setText(QString());
                // A file that exists but cannot be decoded gives a null pixmap and gets the same
                // placeholder picture as a missing file, so the preview does not stay on its
                // loading text.
                label->setPixmap(pixmap.isNull() ? create_missing_file_pixmap(box.width(), box.height()) : pixmap);
            });
    }
    // Goes by the path, not by the file: a record whose picture file has vanished can still have
    // its path deleted.
    if (delete_btn)
        delete_btn->setEnabled(!path.isEmpty());
}

// Words for how a shot refers to the record. "camera" is translated only in the set-up's list; in
// the scene's list it falls through to the last line and is shown as it is, as is a type not
// listed here.
QString kind_text(const QString& list_type, bool camera)
{
    if (list_type == QLatin1String("img"))
        return QStringLiteral("图片");
    if (list_type == QLatin1String("video"))
        return QStringLiteral("视频");
    if (list_type == QLatin1String("scene"))
        return QStringLiteral("场景");
    if (list_type == QLatin1String("camera") && camera)
        return QStringLiteral("机位");
    return list_type;
}

QString camera_title(const Json& setup)
{
    return QStringLiteral("镜头：") + camera_setup_label(setup);
}

// Text for the comma-separated box, the counterpart of parse_applicable_to. A missing key gives an
// empty text, a single value its own text, and a list its entries joined: entries reading a and b
// show as "a, b".
QString applicable_text(const Json& setup)
{
    const Json* v = json_find(setup, "applicable_to");
    if (!v)
        return QString();
    if (!v->is_array())
        return value_str(*v);
    QStringList items;
    for (const Json& item : *v)
        items << value_str(item);
    return items.join(QStringLiteral(", "));
}

}  // namespace

// --- the panel ----------------------------------------------------------------------------------------

SceneDetailPanel::SceneDetailPanel(ViewHost& host, QWidget* parent)
    : SceneDetailView(parent ? parent : host.host_widget()), host_(host)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    title_label = new QLabel(QStringLiteral("请选择一个场景或镜头"));
    title_label->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 16px; color: #1976D2; background: "
                       "#E3F2FD; border-bottom: 2px solid #90CAF9; padding: 10px;"));
    outer->addWidget(title_label);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(10, 10, 10, 10);
    content_layout->setSpacing(10);
    scene_form = new QWidget;
    camera_form = new QWidget;
    build_scene_form();
    build_camera_form();
    // Has to come after both build functions, since editors() returns the member pointers they
    // fill in. The filter is what ends an undo step when a box loses the focus.
    for (QWidget* editor : editors())
        editor->installEventFilter(this);
    content_layout->addWidget(scene_form);
    content_layout->addWidget(camera_form);
    content_layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // A reload or an undo replaces the document: positions taken from the
    // old one must never address a record of the new one.
    connect(&host_.workspace(), &Workspace::document_replaced, this, [this](const QString& kind) {
        // Clears only if the bound document itself is no longer open. A replacement that leaves it
        // open, or one of another kind of document, passes by without touching the forms.
        if (kind == KIND_SCENE && scene_document() && !host_.workspace().is_open(KIND_SCENE, scene_document()))
            guarded_call(QStringLiteral("场景面板"), [this] { clear(); });
    });
    // A generation result written into the bound scene shows at once.
    connect(&host_.workspace(), &Workspace::records_changed, this, [this](const QString& kind, int first, int last) {
        // The range is inclusive: with scene 3 bound, a change of 2 to 4 redraws and a change of 4
        // to 6 does not. An unbound panel holds -1 and falls below a range starting at 0. typing_
        // is set while a keystroke commits, so typing does not reload the pictures.
        if (kind != KIND_SCENE || typing_ || current_scene_index < first || current_scene_index > last)
            return;
        guarded_call(QStringLiteral("场景面板"), [this] {
            if (Json* scene = get_scene()) {
                // Only the pictures of the form on show are redrawn; the text boxes are left as
                // they are. The delete handlers depend on this too: they write an empty path and
                // commit, without touching the preview themselves.
                if (current_camera_index < 0) {
                    update_whole_view_image(json_str(*scene, "whole_view_img_file_path"));
                    update_multi_view_images(*scene);
                } else if (Json* setup = get_camera()) {
                    update_camera_image(json_str(*setup, "img_file_path"));
                }
            }
        });
    });

    // Jobs start and finish outside this panel, so their state is polled. A border can therefore
    // lag up to about a second behind the job list.
    border_timer = new QTimer(this);
    border_timer->setInterval(1000);
    connect(border_timer, &QTimer::timeout, this,
            guarded(QStringLiteral("生成中边框"), [this] { _refresh_generating_borders(); }));
    border_timer->start();

    // Both forms stay hidden until update_scene or update_camera shows one of them and hides the
    // other.
    scene_form->hide();
    camera_form->hide();
}

// Label for a picture's path. It is plain text so that characters such as < in a path are shown
// and not read as markup, and it wraps because paths easily outgrow the form.
QLabel* SceneDetailPanel::make_path_label()
{
    auto* label = new QLabel;
    label->setStyleSheet(QStringLiteral("font-size: 10px; color: #666;"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(label, &QLabel::customContextMenuRequested, this, [this, label](const QPoint& at) {
        guarded_call(QStringLiteral("路径菜单"), [&] {
            QMenu* menu = create_path_label_menu(label);
            // popup returns at once and the menu is a child of the panel, so without this
            // attribute each right click would leave another menu alive until the panel goes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(label->mapToGlobal(at));
        });
    });
    return label;
}

// The label's own text is the source of the path: "路径: a/b.png" loses its four leading characters
// and gives "a/b.png". A label with other text, such as the empty one of a record without a
// picture, gets the entry greyed out.
QMenu* SceneDetailPanel::create_path_label_menu(QLabel* label)
{
    auto* menu = new QMenu(this);
    const QString text = label->text();
    const QString prefix = QStringLiteral("路径: ");
    QAction* open = menu->addAction(QStringLiteral("打开文件所在位置"));
    if (text.startsWith(prefix)) {
        const QString path = text.mid(prefix.size()).trimmed();
        // The path is captured by value, so the entry opens the place it was offered for even if
        // the panel has moved on to another record while the menu was open.
        connect(open, &QAction::triggered, this,
                guarded(QStringLiteral("打开文件所在位置"), [path] { open_file_location(path); }));
    } else {
        open->setEnabled(false);
    }
    return menu;
}

// Common end of the generation, prompt, history and batch buttons. An empty std::function stands
// for a feature nobody has connected; calling it would throw, so the user gets a notice naming the
// feature instead.
void SceneDetailPanel::hook_or_not_available(const std::function<void()>& hook, const QString& feature)
{
    if (hook)
        hook();
    else
        host_.show_not_available(feature);
}

// Widgets are stacked in the order they are added here, and the references part is appended last.
// The text handlers write to whatever scene is bound when they run, so they are connected once and
// not again for each record.
void SceneDetailPanel::build_scene_form()
{
    scene_layout_ = new QVBoxLayout(scene_form);
    scene_layout_->setContentsMargins(0, 0, 0, 0);
    scene_layout_->setSpacing(8);
    // Each field is read by its label, as in the shot panel.
    const auto line = [this](const QString& label, QLineEdit*& edit) {
        auto* heading = new QLabel(label);
        scene_layout_->addWidget(heading);
        // edit is a reference to the member pointer, so this assignment is what fills in
        // scene_name_edit and the others. The connects further down rely on it having happened.
        edit = make_line_edit();
        name_by_label(heading, edit);
        scene_layout_->addWidget(edit);
    };
    line(QStringLiteral("场景名称:"), scene_name_edit);
    line(QStringLiteral("时代描述:"), era_edit);
    line(QStringLiteral("设计风格:"), design_style_edit);
    line(QStringLiteral("色调:"), color_palette_edit);
    auto* prompt_heading = new QLabel(QStringLiteral("全景提示词:"));
    scene_layout_->addWidget(prompt_heading);
    whole_view_prompt_edit = make_prompt_box();
    name_by_label(prompt_heading, whole_view_prompt_edit);
    scene_layout_->addWidget(whole_view_prompt_edit);

    connect(scene_name_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded_call(QStringLiteral("场景名称"), [&] { on_scene_name_changed(text); });
    });
    // The key serves three times: as the Json field written, as the name under which the
    // keystrokes merge into one undo step, and as the label given to the guard. The lambda keeps
    // the bare pointer, which is fine for string literals but would dangle for a key built at run
    // time.
    const auto field = [this](QLineEdit* edit, const char* key) {
        connect(edit, &QLineEdit::textChanged, this, [this, key](const QString& text) {
            guarded_call(QString::fromLatin1(key),
                         [&] { edit_scene(QString::fromLatin1(key), [&](Json& s) { s[key] = ss(text); }); });
        });
    };
    field(era_edit, "era");
    field(design_style_edit, "design_style");
    field(color_palette_edit, "color_palette");
    // QPlainTextEdit's textChanged carries no text, unlike that of QLineEdit, so the whole prompt
    // is fetched from the box on each change.
    connect(whole_view_prompt_edit, &QPlainTextEdit::textChanged, this, guarded(QStringLiteral("全景提示词"), [this] {
                const QString text = whole_view_prompt_edit->toPlainText();
                edit_scene(QStringLiteral("whole_view_prompt"), [&](Json& s) { s["whole_view_prompt"] = ss(text); });
            }));

    scene_layout_->addWidget(new QLabel(QStringLiteral("全景图片预览:")));
    whole_view_preview = make_preview(320, 180);
    whole_view_preview->dialog_manager = &host_.dialog_manager();
    scene_layout_->addWidget(whole_view_preview);
    whole_view_path_label = make_path_label();
    scene_layout_->addWidget(whole_view_path_label);
    // Rows of buttons and previews wrap rather than widen the panel past
    // what a 1366 px window leaves it.
    auto* buttons = new FlowLayout;
    QPushButton* choose = make_button(QStringLiteral("选择全景图片"), QStringLiteral("primary"));
    whole_view_delete_btn = make_button(QStringLiteral("删除全景图片"), QStringLiteral("danger"));
    QPushButton* generate = make_button(QStringLiteral("生成全景图"), QStringLiteral("success"));
    QPushButton* prompt = make_button(QStringLiteral("查看提示词"), QStringLiteral("slate"), false,
                                      QStringLiteral("查看、编辑、保存、刷新全景图生成的最终提示词和引用图片"));
    QPushButton* history = make_button(QStringLiteral("生成历史"), QStringLiteral("slate"), false,
                                       QStringLiteral("查看该场景全景图的全自动生成历史，可选用其中一张作为全景图"));
    for (QPushButton* b : {choose, whole_view_delete_btn, generate, prompt, history})
        buttons->addWidget(b);
    scene_layout_->addLayout(buttons);
    connect(choose, &QPushButton::clicked, this,
            guarded(QStringLiteral("选择全景图片"), [this] { on_whole_view_img_click(); }));
    connect(whole_view_delete_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("删除全景图片"), [this] { on_whole_view_img_delete(); }));
    // The hook is read when the button is clicked, not when it is connected. Hooks may therefore
    // be set, replaced or cleared after the panel was built.
    connect(generate, &QPushButton::clicked, this, guarded(QStringLiteral("生成全景图"), [this] {
                hook_or_not_available(generate_whole_view, QStringLiteral("生成全景图"));
            }));
    connect(prompt, &QPushButton::clicked, this, guarded(QStringLiteral("查看提示词"), [this] {
                hook_or_not_available(show_whole_view_prompt, QStringLiteral("查看全景图提示词"));
            }));
    connect(history, &QPushButton::clicked, this, guarded(QStringLiteral("生成历史"), [this] {
                hook_or_not_available(show_whole_view_history, QStringLiteral("全景图生成历史"));
            }));

    // The five special views side by side.
    auto* views_row = new FlowLayout(nullptr, 8);
    // Takes entry i of VIEW_COLUMNS for special_views[i], so the table must hold at least as many
    // rows as there are special views. Its order is the order of the columns on screen.
    for (size_t i = 0; i < special_views.size(); ++i) {
        SpecialView& sv = special_views[i];
        sv.view = QString::fromLatin1(VIEW_COLUMNS[i].view);
        auto* column_box = new QWidget;
        auto* column = new QVBoxLayout(column_box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        // The headings hold Chinese text and need fromUtf8; the ids above are plain ASCII, for
        // which fromLatin1 does.
        column->addWidget(new QLabel(QString::fromUtf8(VIEW_COLUMNS[i].title)));
        sv.preview = make_preview(160, 120);
        sv.preview->dialog_manager = &host_.dialog_manager();
        column->addWidget(sv.preview);
        sv.path_label = make_path_label();
        // A column keeps the width of its preview and buttons: a long path
        // wraps inside it instead of pushing the next view out of line.
        sv.path_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(sv.path_label);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        QPushButton* pick = make_button(QStringLiteral("选择"), QStringLiteral("primary"), true);
        sv.delete_btn = make_button(QStringLiteral("删除"), QStringLiteral("danger"), true);
        // No record is bound yet; show_preview switches the button on once the view has a path.
        sv.delete_btn->setEnabled(false);
        QPushButton* gen = make_button(QStringLiteral("生成"), QStringLiteral("success"), true);
        QPushButton* view_prompt =
            make_button(QStringLiteral("提示词"), QStringLiteral("slate"), true,
                        QStringLiteral("查看、编辑、保存、刷新该视角图生成的最终提示词和引用图片"));
        for (QPushButton* b : {pick, sv.delete_btn, gen, view_prompt})
            row->addWidget(b);
        column->addLayout(row);
        views_row->addWidget(column_box);
        // A copy for the lambdas below, which outlive this pass of the loop; each button stays
        // tied to its own view.
        const QString view = sv.view;
        connect(pick, &QPushButton::clicked, this,
                guarded(QStringLiteral("选择视角图"), [this, view] { on_select_multi_view_image(view); }));
        connect(sv.delete_btn, &QPushButton::clicked, this,
                guarded(QStringLiteral("删除视角图"), [this, view] { on_delete_multi_view_image(view); }));
        connect(gen, &QPushButton::clicked, this, guarded(QStringLiteral("生成视角图"), [this, view] {
                    // The hook takes a view while hook_or_not_available expects a call without
                    // arguments, hence the wrapping lambda. An unset hook has to be passed on as
                    // an empty function: a lambda around it would count as set, and calling it
                    // would throw instead of showing the notice.
                    hook_or_not_available(generate_multi_view
                                              ? std::function<void()>([this, view] { generate_multi_view(view); })
                                              : std::function<void()>(),
                                          QStringLiteral("生成视角图"));
                }));
        connect(view_prompt, &QPushButton::clicked, this, guarded(QStringLiteral("视角图提示词"), [this, view] {
                    hook_or_not_available(show_multi_view_prompt
                                              ? std::function<void()>([this, view] { show_multi_view_prompt(view); })
                                              : std::function<void()>(),
                                          QStringLiteral("查看视角图提示词"));
                }));
    }
    scene_layout_->addLayout(views_row);

    // The target names sent with the menus are the ones _refresh_generating_borders looks for in
    // the jobs. The whole view needs no view id, so it passes an empty one.
    wire_preview_menu(whole_view_preview, QStringLiteral("scene_whole_view"), QString());
    for (SpecialView& sv : special_views)
        wire_preview_menu(sv.preview, QStringLiteral("scene_multi_view"), sv.view);

    build_references_part(false);
}

// Mirror of build_scene_form for a set-up, with one difference in the text boxes: five of them
// share a single handler that writes them as a group.
void SceneDetailPanel::build_camera_form()
{
    camera_layout_ = new QVBoxLayout(camera_form);
    camera_layout_->setContentsMargins(0, 0, 0, 0);
    camera_layout_->setSpacing(8);
    const auto line = [this](const QString& label, QLineEdit*& edit) {
        auto* heading = new QLabel(label);
        camera_layout_->addWidget(heading);
        edit = make_line_edit();
        name_by_label(heading, edit);
        camera_layout_->addWidget(edit);
    };
    line(QStringLiteral("镜头ID:"), shot_id_edit);
    line(QStringLiteral("景别:"), shot_type_edit);
    line(QStringLiteral("拍摄角度:"), camera_angle_edit);
    line(QStringLiteral("镜头位置:"), camera_position_edit);
    line(QStringLiteral("镜头朝向:"), camera_direction_edit);
    line(QStringLiteral("适配列表 (逗号分隔):"), applicable_to_edit);
    auto* prompt_heading = new QLabel(QStringLiteral("提示词:"));
    camera_layout_->addWidget(prompt_heading);
    camera_prompt_edit = make_prompt_box();
    name_by_label(prompt_heading, camera_prompt_edit);
    camera_layout_->addWidget(camera_prompt_edit);

    const std::pair<QLineEdit*, const char*> camera_fields[] = {{shot_id_edit, "shot_id"},
                                                                {shot_type_edit, "shot_type"},
                                                                {camera_angle_edit, "camera_angle"},
                                                                {camera_position_edit, "camera_position"},
                                                                {camera_direction_edit, "camera_direction"}};
    for (const auto& [edit, key] : camera_fields) {
        // The copy key = key is needed because a structured binding cannot be captured directly
        // before C++20. The key only names the undo step here; the handler reads the texts from
        // the boxes.
        connect(edit, &QLineEdit::textChanged, this,
                guarded(QStringLiteral("镜头字段"), [this, key = key] { on_camera_field_changed(key); }));
    }
    connect(applicable_to_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded_call(QStringLiteral("适配列表"), [&] { on_applicable_to_changed(text); });
    });
    connect(camera_prompt_edit, &QPlainTextEdit::textChanged, this, guarded(QStringLiteral("镜头提示词"), [this] {
                const QString text = camera_prompt_edit->toPlainText();
                edit_camera(QStringLiteral("prompt"), [&](Json& c) { c["prompt"] = ss(text); });
            }));

    camera_layout_->addWidget(new QLabel(QStringLiteral("镜头图片预览:")));
    camera_preview = make_preview(320, 180);
    camera_preview->dialog_manager = &host_.dialog_manager();
    camera_layout_->addWidget(camera_preview);
    camera_path_label = make_path_label();
    camera_layout_->addWidget(camera_path_label);
    auto* row1 = new QHBoxLayout;
    QPushButton* choose = make_button(QStringLiteral("选择镜头图片"), QStringLiteral("primary"));
    camera_delete_btn = make_button(QStringLiteral("删除镜头图片"), QStringLiteral("danger"));
    row1->addWidget(choose);
    row1->addWidget(camera_delete_btn);
    row1->addStretch(1);
    camera_layout_->addLayout(row1);
    auto* row2 = new FlowLayout;
    QPushButton* generate = make_button(QStringLiteral("生成机位图"), QStringLiteral("success"));
    QPushButton* prompt = make_button(QStringLiteral("查看提示词"), QStringLiteral("slate"), false,
                                      QStringLiteral("查看、编辑、保存、刷新机位图生成的最终提示词和引用图片"));
    QPushButton* batch = make_button(QStringLiteral("批量生成机位图"), QStringLiteral("primary"));
    QPushButton* history = make_button(QStringLiteral("生成历史"), QStringLiteral("slate"), false,
                                       QStringLiteral("查看该机位图的全自动生成历史，可选用其中一张作为机位图"));
    for (QPushButton* b : {generate, prompt, batch, history})
        row2->addWidget(b);
    camera_layout_->addLayout(row2);
    connect(choose, &QPushButton::clicked, this,
            guarded(QStringLiteral("选择镜头图片"), [this] { on_camera_img_click(); }));
    connect(camera_delete_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("删除镜头图片"), [this] { on_camera_img_delete(); }));
    connect(generate, &QPushButton::clicked, this, guarded(QStringLiteral("生成机位图"), [this] {
                hook_or_not_available(generate_camera_image, QStringLiteral("生成机位图"));
            }));
    connect(prompt, &QPushButton::clicked, this, guarded(QStringLiteral("查看提示词"), [this] {
                hook_or_not_available(show_camera_prompt, QStringLiteral("查看机位图提示词"));
            }));
    connect(batch, &QPushButton::clicked, this, guarded(QStringLiteral("批量生成机位图"), [this] {
                hook_or_not_available(batch_generate_camera_images, QStringLiteral("批量生成机位图"));
            }));
    connect(history, &QPushButton::clicked, this, guarded(QStringLiteral("生成历史"), [this] {
                hook_or_not_available(show_camera_history, QStringLiteral("机位图生成历史"));
            }));
    wire_preview_menu(camera_preview, QStringLiteral("camera_image"), QString());
    build_references_part(true);
}

// Gives a preview's menu its two image actions. Target and view are fixed per preview, while the
// picture's path comes from the label at the time of the call. Both hooks are tested only then, so
// the panel can be built before they are set.
void SceneDetailPanel::wire_preview_menu(ClickableImageLabel* label, const QString& target, const QString& view)
{
    label->modify_callback = [this, target, view](const QString& path) {
        if (modify_image)
            modify_image(target, view, path);
        else
            host_.show_not_available(QStringLiteral("修改成图"));
    };
    label->history_callback = [this, target, view](const QString& path) {
        if (image_history)
            image_history(target, view, path);
        else
            host_.show_not_available(QStringLiteral("历史修改图"));
    };
}

// Appends the two reference grids and the list of referencing shots to one of the forms. Passing
// no old grid makes replace_grid add an empty one that writes nowhere; the first binding swaps it
// for a grid that saves.
void SceneDetailPanel::build_references_part(bool camera)
{
    QVBoxLayout* form = camera ? camera_layout_ : scene_layout_;
    (camera ? camera_images_grid : scene_images_grid) = replace_grid(
        nullptr, form, camera ? QStringLiteral("镜头参考图") : QStringLiteral("场景参考图"), camera, "images");
    (camera ? camera_other_grid : scene_other_grid) =
        replace_grid(nullptr, form, QStringLiteral("其它参考图"), camera, "other_reference_images");

    // References to the member pointers, so the rest of the function can serve both forms and
    // still fill in the right members.
    QWidget*& refs_group = camera ? camera_refs_group_ : scene_refs_group_;
    QListWidget*& refs_list = camera ? camera_refs_list : scene_refs_list;
    refs_group = new QWidget;
    auto* group = new QVBoxLayout(refs_group);
    group->setContentsMargins(0, 0, 0, 0);
    auto* refs_title =
        new QLabel(camera ? QStringLiteral("引用本机位的分镜列表：") : QStringLiteral("引用本场景的分镜列表："));
    refs_title->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    group->addWidget(refs_title);
    refs_list = new QListWidget;
    name_by_label(refs_title, refs_list);
    refs_list->setMaximumHeight(160);
    group->addWidget(refs_list);
    form->addWidget(refs_group);
    connect(refs_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        guarded_call(QStringLiteral("跳转分镜"), [&] {
            // The row saying that no shot refers to the record carries no index. Without this
            // test, clicking it would convert an invalid value to 0 and jump to the first shot.
            if (item->data(Qt::UserRole).isValid())
                host_.jump_to(KIND_STORYBOARD, item->data(Qt::UserRole).toInt());
        });
    });
}

// --- binding ------------------------------------------------------------------------------------------

Json* SceneDetailPanel::record_at(const std::shared_ptr<Json>& document, int scene_index, int camera_index)
{
    // Finds a scene, or with camera_index 0 or higher one of its set-ups, and gives nullptr for a
    // document no longer open, a position out of range or an entry that is not an object. The
    // pointer leads into the document itself, so fetch it anew after anything that may reload or
    // restructure the document instead of keeping it.
    if (!document || !host_.workspace().is_open(KIND_SCENE, document))
        return nullptr;
    Json* record = document_record(document.get(), KIND_SCENE, scene_index);
    if (record && record->is_object() && camera_index >= 0) {
        // Asked for without the create flag, so looking up a set-up does not add a camera_setups
        // list to a scene that has none.
        Json* setups = json_list_for_edit(*record, "camera_setups");
        record = setups && camera_index < static_cast<int>(setups->size())
                     ? &(*setups)[static_cast<size_t>(camera_index)]
                     : nullptr;
    }
    return record && record->is_object() ? record : nullptr;
}

// Gives the scene also while one of its set-ups is bound. Code that must act on a scene only when
// the scene itself is shown tests current_camera_index as well.
Json* SceneDetailPanel::get_scene()
{
    return record_at(scene_document(), current_scene_index, -1);
}

Json* SceneDetailPanel::get_camera()
{
    // The test is needed because record_at takes a negative camera index as a request for the
    // scene: without it, set-up fields would be written into the scene.
    return current_camera_index < 0 ? nullptr : record_at(scene_document(), current_scene_index, current_camera_index);
}

// The text boxes of both forms, used for the event filter, for blocking signals and for emptying
// the forms. A new box has to be added here and the array size raised, or filling it would count
// as typing and clear() would leave its text behind.
std::array<QWidget*, 12> SceneDetailPanel::editors() const
{
    return {scene_name_edit,    era_edit,          design_style_edit, color_palette_edit,   whole_view_prompt_edit,
            shot_id_edit,       shot_type_edit,    camera_angle_edit, camera_position_edit, camera_direction_edit,
            applicable_to_edit, camera_prompt_edit};
}

// Hides QObject's function of the same name and silences the text boxes, not the panel's own
// signals. It keeps no count: the first call with false unblocks them, so calls must not be
// nested.
void SceneDetailPanel::blockSignals(bool block)
{
    for (QWidget* editor : editors())
        editor->blockSignals(block);
}

// Watches the boxes without consuming the event; passing it on to the base class lets the box
// handle its loss of focus as usual.
bool SceneDetailPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Typing into one box is one undo step until the box is left.
    if (event->type() == QEvent::FocusOut)
        guarded_call(QStringLiteral("结束输入"), [this] { host_.workspace().close_undo_step(); });
    return SceneDetailView::eventFilter(watched, event);
}

ReferenceImagesWidget* SceneDetailPanel::replace_grid(ReferenceImagesWidget* old, QVBoxLayout* form,
                                                      const QString& title, bool camera, const char* key)
{
    // The grid edits a copy; each edit looks the record up again and
    // writes the whole list, so a grid left over from a document that was
    // reloaded or a record that was removed changes nothing. Only an edit
    // creates the list: showing a record leaves it as it is.
    const std::shared_ptr<Json> document = scene_document();
    // The positions are noted by value for the edit handler below. By the time the grid reports an
    // edit the panel may show something else, and the edit still belongs to the record the grid
    // was made for.
    const int scene_index = current_scene_index;
    const int camera_index = camera ? current_camera_index : -1;
    Json images = Json::array();
    // Without an old grid the panel is still being built and there is no record to read, so the
    // grid starts empty. A value under the key that is not a list is likewise shown as an empty
    // grid.
    if (const Json* record = old ? record_at(document, scene_index, camera_index) : nullptr) {
        const Json* list = json_find(*record, key);
        if (list && list->is_array())
            images = *list;
    }
    auto* grid = new ReferenceImagesWidget(std::move(images), title);
    grid->prompts = &host_.prompts();
    // Lets the grid choose a picture through the host's project picker. Of the picker's two
    // answers the grid needs the path; the second is ignored.
    grid->select_image_callback = [this](const QString& current, const QString& name,
                                         std::function<void(const QString&)> on_selected) {
        host_.select_project_image(
            QStringLiteral("reference"), current, name,
            [on_selected = std::move(on_selected)](const QString& path, const Json&) { on_selected(path); });
    };
    if (old) {
        // Writes the grid's complete list over the record's. The true passed below lets
        // json_list_for_edit create a list the record does not have yet; if no list comes back,
        // nothing is written or committed.
        grid->on_changed = [this, grid, document, scene_index, camera_index, key] {
            Json* record = record_at(document, scene_index, camera_index);
            Json* list = record ? json_list_for_edit(*record, key, true) : nullptr;
            if (!list)
                return;
            *list = grid->images();
            // Commits the noted scene, not the one bound now. For a set-up's grid this is the
            // scene that holds the set-up, since changes are announced per scene.
            commit_scene(scene_index);
        };
        form->replaceWidget(old, grid);
        // Once replaced, the old grid is out of the layout but still a child widget, so it would
        // stay visible at its old place. deleteLater postpones its end to the event loop, in case
        // one of its own handlers is still running.
        old->hide();
        old->deleteLater();
    } else {
        form->addWidget(grid);
    }
    return grid;
}

// Run this after the base class has taken the new positions, because replace_grid reads them for
// the new grids. The members are reassigned at once, as the grids they pointed to are on their way
// to deletion.
void SceneDetailPanel::replace_grids(bool camera)
{
    QVBoxLayout* form = camera ? camera_layout_ : scene_layout_;
    ReferenceImagesWidget*& images_grid = camera ? camera_images_grid : scene_images_grid;
    ReferenceImagesWidget*& other_grid = camera ? camera_other_grid : scene_other_grid;
    images_grid = replace_grid(images_grid, form, camera ? QStringLiteral("镜头参考图") : QStringLiteral("场景参考图"),
                               camera, "images");
    other_grid = replace_grid(other_grid, form, QStringLiteral("其它参考图"), camera, "other_reference_images");
}

// Takes the index as an argument because a reference grid commits the scene it was made for, which
// need not be the bound one. No field name is passed, unlike in announce_edit, and typing_ stays
// off, so the previews refresh.
void SceneDetailPanel::commit_scene(int scene_index)
{
    host_.workspace().commit(KIND_SCENE, scene_index, scene_index);
}

// The order matters: the base class takes the document and positions first, since get_scene reads
// them, and the signals are blocked before the first setText. Otherwise filling the boxes would
// look like typing and commit the scene merely for being shown.
void SceneDetailPanel::update_scene(std::shared_ptr<Json> scene_document, int scene_index)
{
    SceneDetailView::update_scene(std::move(scene_document), scene_index);
    blockSignals(true);
    Json* scene = get_scene();
    const Json empty = Json::object();
    // Binds to the record or to the empty object without copying either. With no record found, the
    // same lines below blank the form instead of leaving the previous scene's texts in it.
    const Json& shown = scene ? *scene : empty;
    title_label->setText(QStringLiteral("场景：%1").arg(json_str(shown, "scene_name")));
    camera_form->hide();
    scene_form->show();
    scene_name_edit->setText(json_str(shown, "scene_name"));
    era_edit->setText(json_str(shown, "era"));
    design_style_edit->setText(json_str(shown, "design_style"));
    color_palette_edit->setText(json_str(shown, "color_palette"));
    whole_view_prompt_edit->setPlainText(json_str(shown, "whole_view_prompt"));
    update_whole_view_image(json_str(shown, "whole_view_img_file_path"));
    update_multi_view_images(shown);
    replace_grids(false);
    // The references are looked up by the cleaned name, not by the name as it stands in the box.
    _refresh_scene_refs_list(_clean_name(json_str(shown, "scene_name")));
    blockSignals(false);
}

// Same order as update_scene: bind, block, fill, unblock. The scene index is set here too, because
// a set-up is found through its scene and committed with it.
void SceneDetailPanel::update_camera(std::shared_ptr<Json> scene_document, int scene_index, int camera_index)
{
    SceneDetailView::update_camera(std::move(scene_document), scene_index, camera_index);
    blockSignals(true);
    Json* setup = get_camera();
    const Json empty = Json::object();
    const Json& shown = setup ? *setup : empty;
    title_label->setText(camera_title(shown));
    scene_form->hide();
    camera_form->show();
    shot_id_edit->setText(json_str(shown, "shot_id"));
    shot_type_edit->setText(json_str(shown, "shot_type"));
    camera_angle_edit->setText(json_str(shown, "camera_angle"));
    camera_position_edit->setText(json_str(shown, "camera_position"));
    camera_direction_edit->setText(json_str(shown, "camera_direction"));
    applicable_to_edit->setText(applicable_text(shown));
    camera_prompt_edit->setPlainText(json_str(shown, "prompt"));
    update_camera_image(json_str(shown, "img_file_path"));
    replace_grids(true);
    // Shots are matched to a set-up by its picture's path, not by its shot id, so a set-up without
    // a picture shows as referenced by no shot.
    _refresh_camera_refs_list(json_str(shown, "img_file_path"));
    blockSignals(false);
}

void SceneDetailPanel::clear()
{
    // Comes first because the grids rebuilt below take their document and positions from the base
    // class.
    SceneDetailView::clear();
    title_label->setText(QStringLiteral("请选择一个场景或镜头"));
    scene_form->hide();
    camera_form->hide();
    // Nothing of the record shown last stays in the forms (a closed
    // project's scene among them).
    blockSignals(true);
    // The list mixes two widget classes whose clear() functions are unrelated, hence the two
    // casts. Signals are blocked meanwhile, so emptying a box is not taken for an edit.
    for (QWidget* editor : editors()) {
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->clear();
        else if (auto* box = qobject_cast<QPlainTextEdit*>(editor))
            box->clear();
    }
    update_whole_view_image(QString());
    // An empty object has no picture keys, so the five special views fall back to their "no
    // picture" state with their delete buttons off.
    update_multi_view_images(Json::object());
    update_camera_image(QString());
    replace_grids(false);
    replace_grids(true);
    scene_refs_list->clear();
    camera_refs_list->clear();
    blockSignals(false);
}

// New reference data can arrive while a set-up is on show. The base class stores it first, then
// the list is redrawn from it; with no set-up bound, the next update_camera picks it up.
void SceneDetailPanel::set_camera_refs(const ReferenceUses& refs)
{
    SceneDetailView::set_camera_refs(refs);
    if (Json* setup = get_camera())
        _refresh_camera_refs_list(json_str(*setup, "img_file_path"));
}

// --- field commits ------------------------------------------------------------------------------------

void SceneDetailPanel::edit_scene(const QString& field, const std::function<void(Json&)>& edit)
{
    // Does nothing while a set-up is bound, even though its scene could be found: a late change
    // from a scene box must not alter a scene that is not on show.
    Json* scene = current_camera_index < 0 ? get_scene() : nullptr;
    if (!scene)
        return;
    edit(*scene);
    announce_edit(field);
}

// The step's name carries the set-up's position, so shot_id of set-up 2 becomes
// "camera_setups/2/shot_id". Typing the same field in set-up 3 then gets a different name and is
// not merged with it.
void SceneDetailPanel::edit_camera(const QString& field, const std::function<void(Json&)>& edit)
{
    Json* setup = get_camera();
    if (!setup)
        return;
    edit(*setup);
    // A set-up's field is named with its set-up: typing into another one is another step.
    announce_edit(QStringLiteral("camera_setups/%1/%2").arg(current_camera_index).arg(field));
}

void SceneDetailPanel::announce_edit(const QString& field)
{
    // What was typed is on show already: the previews need no reload. The
    // workspace merges the keystrokes of one field into one undo step.
    typing_ = true;
    // The change signal reaches this panel during the call, while typing_ is still set, and its
    // handler skips the redraw. A commit that reported its change later would find the flag
    // cleared and reload the pictures after each keystroke.
    host_.workspace().commit(KIND_SCENE, current_scene_index, current_scene_index, field);
    typing_ = false;
}

void SceneDetailPanel::on_scene_name_changed(const QString& text)
{
    Json* scene = current_camera_index < 0 ? get_scene() : nullptr;
    if (!scene)
        return;
    // The tree's row and the shots that name the scene follow the commit.
    edit_scene(QStringLiteral("scene_name"), [&](Json& s) { s["scene_name"] = ss(text); });
}

// Any of the five boxes ends up here. Typing into the shot type writes all five fields, yet the
// undo step is named after shot_type alone. A set-up that lacked one of the keys gains it, with an
// empty text, on the first such edit.
void SceneDetailPanel::on_camera_field_changed(const char* key)
{
    if (!get_camera())
        return;
    // The five are written together; the step is the one box's.
    edit_camera(QString::fromLatin1(key), [this](Json& c) {
        c["shot_id"] = ss(shot_id_edit->text());
        c["shot_type"] = ss(shot_type_edit->text());
        c["camera_angle"] = ss(camera_angle_edit->text());
        c["camera_position"] = ss(camera_position_edit->text());
        c["camera_direction"] = ss(camera_direction_edit->text());
    });
}

// The record gets the parsed form while the box keeps the text as typed. The commit does not
// rewrite the box, so a comma just entered is not swallowed before the next entry follows.
void SceneDetailPanel::on_applicable_to_changed(const QString& text)
{
    edit_camera(QStringLiteral("applicable_to"), [&](Json& c) { c["applicable_to"] = parse_applicable_to(text); });
}

// --- previews -----------------------------------------------------------------------------------------

void SceneDetailPanel::update_whole_view_image(const QString& path)
{
    show_preview(whole_view_preview, whole_view_path_label, whole_view_delete_btn, path);
}

void SceneDetailPanel::update_multi_view_images(const Json& scene)
{
    // The key of each picture is worked out from the view's id. The temporary string behind
    // c_str() lives until the whole call has ended, so json_str may read it.
    for (SpecialView& sv : special_views)
        show_preview(sv.preview, sv.path_label, sv.delete_btn,
                     json_str(scene, ss(multi_view_img_key(sv.view)).c_str()));
}

void SceneDetailPanel::update_camera_image(const QString& path)
{
    show_preview(camera_preview, camera_path_label, camera_delete_btn, path);
}

// --- choosing and deleting images -----------------------------------------------------------------------

ClickableImageLabel* SceneDetailPanel::preview_of(const std::string& key, bool camera) const
{
    // Gives the preview that shows the picture stored under a key, or nullptr for a key that
    // belongs to no preview of that record kind. A set-up has a single picture, hence the single
    // key.
    if (camera)
        return key == "img_file_path" ? camera_preview : nullptr;
    if (key == "whole_view_img_file_path")
        return whole_view_preview;
    for (const SpecialView& sv : special_views) {
        // There is no table from key back to view, so each view's key is built and compared.
        if (ss(multi_view_img_key(sv.view)) == key)
            return sv.preview;
    }
    return nullptr;
}

// Redraws a preview from what the record holds now, which also undoes anything shown in it
// meanwhile. For a special view's key the five views are redrawn together. Nothing happens when
// the matching kind of record is not bound.
void SceneDetailPanel::show_record_picture(const std::string& key, bool camera)
{
    if (camera) {
        if (const Json* setup = get_camera())
            update_camera_image(json_str(*setup, "img_file_path"));
        return;
    }
    const Json* scene = current_camera_index < 0 ? get_scene() : nullptr;
    if (!scene)
        return;
    if (key == "whole_view_img_file_path")
        update_whole_view_image(json_str(*scene, key.c_str()));
    else
        update_multi_view_images(*scene);
}

void SceneDetailPanel::pick_record_image(const QString& context, const std::string& key, bool camera)
{
    // The record is looked up just to refuse the request when nothing suitable is bound. The
    // pointer is not handed on: the hook gets the key and finds the record itself.
    Json* record = camera ? get_camera() : (current_camera_index < 0 ? get_scene() : nullptr);
    if (!record)
        return;
    if (choose_picture)
        choose_picture(context, key, camera);
    else
        host_.show_not_available(QStringLiteral("选择图片"));
}

// Tells a listener that a picture is being deleted. Unlike the button hooks, an unset one is
// passed over silently, since the deletion works without it.
void SceneDetailPanel::picture_removed(const std::string& key, bool camera)
{
    if (picture_deleted)
        picture_deleted(key, camera);
}

void SceneDetailPanel::on_whole_view_img_click()
{
    pick_record_image(QStringLiteral("scene_whole_view"), "whole_view_img_file_path", false);
}

void SceneDetailPanel::on_whole_view_img_delete()
{
    Json* scene = current_camera_index < 0 ? get_scene() : nullptr;
    if (!scene)
        return;
    // Announced before the path is emptied, so a listener can drop a choice for this picture that
    // is still being decoded; its late answer would otherwise put a picture back after the
    // deletion.
    picture_removed("whole_view_img_file_path", false);
    (*scene)["whole_view_img_file_path"] = "";
    // Only the path in the record is emptied here; the file stays on disk. The commit also brings
    // the preview up to date through the change signal.
    commit_scene(current_scene_index);
}

void SceneDetailPanel::on_select_multi_view_image(const QString& view)
{
    // Checked here as well as in pick_record_image, because this button explains the refusal with
    // a message while the shared function just returns.
    Json* scene = current_camera_index < 0 ? get_scene() : nullptr;
    if (!scene) {
        host_.prompts().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择一个场景"));
        return;
    }
    pick_record_image(QStringLiteral("scene_multi_view"), ss(multi_view_img_key(view)), false);
}

void SceneDetailPanel::on_delete_multi_view_image(const QString& view)
{
    Json* scene = current_camera_index < 0 ? get_scene() : nullptr;
    if (!scene)
        return;
    // The same key must be used for the announcement and for the write; both derive it from the
    // view id.
    picture_removed(ss(multi_view_img_key(view)), false);
    (*scene)[ss(multi_view_img_key(view))] = "";
    commit_scene(current_scene_index);
}

void SceneDetailPanel::on_camera_img_click()
{
    pick_record_image(QStringLiteral("camera"), "img_file_path", true);
}

void SceneDetailPanel::on_camera_img_delete()
{
    Json* setup = get_camera();
    if (!setup)
        return;
    // The path goes from the set-up, but the commit names the scene, as set-ups have no index of
    // their own in the workspace.
    picture_removed("img_file_path", true);
    (*setup)["img_file_path"] = "";
    commit_scene(current_scene_index);
}

// --- referencing shots ------------------------------------------------------------------------------------

void SceneDetailPanel::fill_refs_list(QListWidget* list, const ShotReferences* refs, bool camera)
{
    list->clear();
    // No entry for the record and an entry with no shots mean the same to the user, so both give
    // the single red row, which has no shot index and cannot be jumped from.
    if (!refs || refs->empty()) {
        auto* item = new QListWidgetItem(QStringLiteral("未被任何分镜引用"), list);
        item->setForeground(QColor(QStringLiteral("#f44336")));
        return;
    }
    for (const ShotReference& ref : *refs) {
        // Both values go into one arg call, which fills the two places in a single pass. With
        // chained calls, a shot id that happened to contain "%2" would be filled in by the second
        // one. Naming the list as parent also appends the row.
        auto* item =
            new QListWidgetItem(QStringLiteral("%1 (%2)").arg(ref.shot_id, kind_text(ref.list_type, camera)), list);
        item->setForeground(QColor(QStringLiteral("#2E7D32")));
        item->setBackground(QColor(QStringLiteral("#FFF9C4")));
        // Read back by the list's click handler as the shot to jump to. It is a position at the
        // time of filling, so the list has to be filled again once shots have moved.
        item->setData(Qt::UserRole, ref.shot_index);
    }
}

void SceneDetailPanel::_refresh_scene_refs_list(const QString& name)
{
    const ReferenceUses& scenes = host_.workspace().references().scenes;
    const auto it = scenes.constFind(name);
    fill_refs_list(scene_refs_list, it == scenes.constEnd() ? nullptr : &*it, false);
}

void SceneDetailPanel::_refresh_camera_refs_list(const QString& path)
{
    const QString key = _normalize_path(path);
    // A set-up without a picture has an empty key. It skips the lookup, so it cannot pick up shots
    // that might be filed under an empty path.
    const auto it = key.isEmpty() ? camera_refs().constEnd() : camera_refs().constFind(key);
    fill_refs_list(camera_refs_list, it == camera_refs().constEnd() ? nullptr : &*it, true);
}

// --- generating borders -------------------------------------------------------------------------------------

bool SceneDetailPanel::is_generating(const QString& preview) const
{
    return generating_.value(preview, false);
}

void SceneDetailPanel::set_preview_generating(const QString& preview, ClickableImageLabel* label, bool on)
{
    // The timer asks for the seven previews every second; acting on a change alone leaves the
    // label untouched while its state stays the same.
    if (generating_.value(preview, false) == on)
        return;
    generating_.insert(preview, on);
    label->set_generating(on);
}

void SceneDetailPanel::_refresh_generating_borders()
{
    const QString scene_file = host_.workspace().path(KIND_SCENE);
    if (scene_file.isEmpty())
        return;
    Json tasks;
    // The job list is read once per tick and shared by the checks for all the previews, so they
    // judge the same state.
    try {
        tasks = generation_tasks::get_pending_tasks();
    } catch (const std::exception&) {
        return;  // an unreadable list changes nothing until the next tick
    }
    // A job is this scene's or set-up's when its target, found as the
    // write-back finds it, is the one shown, wherever its stored place
    // points since an insert, a delete or a move.
    generation_tasks::ActiveTaskFilter filter;
    // These settings hold for every check of this tick: image jobs of the open scene file for the
    // bound scene. The camera index is the one filter setting that differs between checks.
    filter.task_type = QStringLiteral("image");
    filter.json_path = scene_file;
    filter.set_records(host_.workspace().keyed(KIND_SCENE));
    filter.scene_index = current_scene_index;
    // Looks for a job with the wanted target, then the wanted view if one is given, then lets the
    // filter decide whether it belongs to the record. The scene's own pictures ask with camera
    // index -1. For top_down, a job for the same scene with view_type edge_quad is passed over.
    const auto matches = [&](const char* target, const QString& view_type, long long camera_index) {
        // The filter is shared by reference, so it is set on each call; a value left by an earlier
        // check cannot leak into the next.
        filter.camera_index = camera_index;
        for (const Json& task : tasks) {
            const Json& params = json_object(task, "params");
            if (json_str(params, "target") != QLatin1String(target))
                continue;
            if (!view_type.isEmpty() && json_str(params, "view_type") != view_type)
                continue;
            if (generation_tasks::task_passes(task, filter))
                return true;
        }
        return false;
    };
    // When no scene is bound, the checks are skipped and the borders switched off, so a job seen
    // for the previous record does not keep marking an emptied preview.
    const bool scene_bound = current_scene_index >= 0 && get_scene();
    set_preview_generating(QStringLiteral("whole_view"), whole_view_preview,
                           scene_bound && matches("scene_whole_view", QString(), -1));
    for (SpecialView& sv : special_views)
        set_preview_generating(sv.view, sv.preview, scene_bound && matches("scene_multi_view", sv.view, -1));
    // Tested before matching because -1 in the filter stands for the scene itself, not for a
    // missing set-up.
    const bool camera_bound = scene_bound && current_camera_index >= 0;
    set_preview_generating(QStringLiteral("camera"), camera_preview,
                           camera_bound && matches("camera_image", QString(), current_camera_index));
}

}  // namespace cq
