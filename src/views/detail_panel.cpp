/*
 * Builds and runs the form that shows and edits one shot of the open storyboard. The binding is a
 * shared document plus an index: update_data sets both and fills the boxes with their signals
 * blocked, and later typing goes through write_field into the record and on to a workspace commit.
 * Workspace signals for inserted, removed and moved records keep the index on the same shot, and a
 * replaced document unbinds the form. Buttons and drops pass a named action to a callback, or
 * report it as unavailable when none is set. Previews may arrive late, so a result is checked
 * against the path its label shows by then.
 */
#include "views/detail_panel.h"
#include "views/external_resources.h"

#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/generation_assistants.h"
#include "host/view_host.h"
#include "ui/accessibility.h"
#include "ui/child_visibility.h"
#include "ui/flow_layout.h"
#include "ui/resizable_text_edit.h"
#include "ui/text_fill.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/dialogue_editor.h"
#include "views/media_preview.h"
#include "views/reference_cards.h"
#include "views/resource_editor_widgets.h"
#include "workspace/documents.h"
#include "workspace/video_frames.h"
#include "workspace/workspace.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace cq {

// --- the collapsible section ---------------------------------------------------------

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* parent, bool collapsed)
    : QWidget(parent), is_collapsed(collapsed)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout();
    header->setSpacing(4);
    toggle_btn = new QToolButton(this);
    toggle_btn->setFixedSize(18, 18);
    toggle_btn->setCursor(Qt::PointingHandCursor);
    // The button shows nothing but an arrow, so the section's title goes into the name a screen
    // reader speaks.
    toggle_btn->setAccessibleName(QStringLiteral("展开或收起：%1").arg(title));
    toggle_btn->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; } "
                       "QToolButton:hover { background: #D9ECFF; border-radius: 4px; }"));
    title_label = new QLabel(title, this);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; color: #303133;"));
    title_label->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal; presses on the title reach toggle() through eventFilter
    // below.
    title_label->installEventFilter(this);
    header->addWidget(toggle_btn);
    header->addWidget(title_label);
    header->addStretch(1);
    layout->addLayout(header);
    auto* rule = new QFrame(this);
    rule->setFixedHeight(2);
    rule->setStyleSheet(QStringLiteral("background-color: #2196F3; border: none;"));
    layout->addWidget(rule);
    content = new QWidget(this);
    content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(content);
    // The starting state is applied directly, because toggle() would flip it first.
    content->setVisible(!is_collapsed);
    toggle_btn->setArrowType(is_collapsed ? Qt::RightArrow : Qt::DownArrow);
    connect(toggle_btn, &QToolButton::clicked, this, [this] { toggle(); });
}

// Hides the content widget and leaves the header and the rule in place. The fields inside stay
// alive while hidden, so a collapsed section is still filled when another shot is bound.
void CollapsibleSection::toggle()
{
    is_collapsed = !is_collapsed;
    content->setVisible(!is_collapsed);
    toggle_btn->setArrowType(is_collapsed ? Qt::RightArrow : Qt::DownArrow);
}

// The layout reparents the widget to `content`, so it hides with the section whatever parent it
// was made with; the action buttons, for one, are created under inner_.
void CollapsibleSection::add_widget(QWidget* widget)
{
    content_layout->addWidget(widget);
}

// Widgets already placed in `layout` are reparented to `content` as well, so rows can be put
// together first and added at the end.
void CollapsibleSection::add_layout(QLayout* layout)
{
    content_layout->addLayout(layout);
}

// A press on the title does what the arrow does and is consumed here; other events of the label
// take their normal way.
bool CollapsibleSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_label && event->type() == QEvent::MouseButtonPress) {
        toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// The tail-frame source list: one row per shot of the shown storyboard,
// "{n}. {id}", with the shot's position as item data. The texts are made
// when a row is shown, so binding a shot costs nothing per shot.
class ShotSourceModel : public QAbstractListModel {
public:
    // `shots` is called each time a text is wanted and its result is not kept, so the model holds
    // no pointer into a document that may be edited or replaced.
    ShotSourceModel(std::function<const Json*()> shots, QObject* parent)
        : QAbstractListModel(parent), shots_(std::move(shots))
    {}
    // A flat list: a valid parent has no children. The count is the one given to the last
    // refresh(), not the present length of the shot list.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        const int row = index.row();
        if (role == Qt::UserRole)
            return row;
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        const Json* shots = shots_();
        // The list may have shrunk since the last refresh(), so a row past its end reads as empty
        // instead of indexing outside the array.
        if (!shots || row >= static_cast<int>(shots->size()))
            return QString();
        const Json& shot = (*shots)[static_cast<size_t>(row)];
        const Json* id = shot.is_object() ? json_find(shot, "storyboard") : nullptr;
        // The fallback is used when the key is absent or the shot is no object: row 2 then reads
        // "3. Shot_3". An id that is present but blank stays blank.
        const QString name = id ? trim_unicode(value_str(*id)) : QStringLiteral("Shot_%1").arg(row + 1);
        return QStringLiteral("%1. %2").arg(row + 1).arg(name);
    }
    // The shown storyboard has `rows` shots now, any of which may read
    // differently (another document, an edit, a renumbering).
    void refresh(int rows)
    {
        // A change of count needs a full reset, which does not keep the combo box's chosen row;
        // fill_tail_sources picks one again afterwards. With the same count, dataChanged renews
        // the texts and leaves the choice alone.
        if (rows != rows_) {
            beginResetModel();
            rows_ = rows;
            endResetModel();
        } else if (rows > 0) {
            emit dataChanged(index(0), index(rows - 1), {Qt::DisplayRole, Qt::EditRole});
        }
    }

private:
    std::function<const Json*()> shots_;
    int rows_ = 0;
};

// Written in front of the path by show_picture and update_video_preview, and stripped again by
// create_path_label_menu, which takes a label without it as showing no path.
const QString PATH_PREFIX = QStringLiteral("路径: ");

// Record key and visible label. The order decides the place in the grid, three to a row, and the
// key is both what fill_fields reads and what an edit writes. Keys must stay within Latin-1, as
// they are converted to and from it.
const std::pair<const char*, const char*> ENV_FIELDS[] = {
    {"in_out", "室内外"}, {"Period_style", "时代"}, {"season", "季节"},
    {"weather", "天气"},  {"time_period", "时段"},  {"scene_name", "场景名称"},
};

// The feature named when an action is not there yet.
QString action_label(const QString& action)
{
    // The keys are the action names the buttons and picture labels of this panel send. A new
    // action needs an entry here, or its bare name is shown to the user by the fallback below.
    static const QMap<QString, QString> labels{
        {QStringLiteral("select_scene_image"), QStringLiteral("选择场景图片")},
        {QStringLiteral("select_first_frame"), QStringLiteral("选择首帧图片")},
        {QStringLiteral("delete_first_frame"), QStringLiteral("删除首帧图片")},
        {QStringLiteral("generate_first_frame"), QStringLiteral("生成首帧图片")},
        {QStringLiteral("show_first_frame_prompt"), QStringLiteral("显示最终提示词")},
        {QStringLiteral("extract_tail_frame"), QStringLiteral("提取参考图")},
        {QStringLiteral("use_tail_frame"), QStringLiteral("使用选中帧作为首帧图")},
        {QStringLiteral("clear_tail_frame"), QStringLiteral("清除参考图")},
        {QStringLiteral("play_video"), QStringLiteral("播放视频")},
        {QStringLiteral("select_video"), QStringLiteral("选择视频片段")},
        {QStringLiteral("delete_video"), QStringLiteral("删除视频")},
        {QStringLiteral("generate_video"), QStringLiteral("生成视频")},
        {QStringLiteral("show_video_prompt"), QStringLiteral("显示最终提示词")},
        {QStringLiteral("show_video_api_log"), QStringLiteral("显示接口调用日志")},
        {QStringLiteral("drop_scene_image"), QStringLiteral("拖入场景图片")},
        {QStringLiteral("drop_first_frame"), QStringLiteral("拖入首帧图片")},
        {QStringLiteral("drop_video"), QStringLiteral("拖入视频")},
        {QStringLiteral("modify_image"), QStringLiteral("修改图片")},
        {QStringLiteral("image_history"), QStringLiteral("历史图片")},
    };
    return labels.value(action, action);
}

// A field's text: absent or null shows empty, other non-texts their text form.
QString field_text(const Json& shot, const char* key)
{
    const Json* v = json_find(shot, key);
    return v ? value_str(*v) : QString();
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 13px; color: #333; border-bottom: 1px solid #ddd;"));
    return label;
}

// Shows a picture file in a label of w x h: scaled to fit, the missing-file
// placeholder (said to a screen reader too) when it is gone, or `empty_text`
// without a path. With `later`, a picture the preview cache does not hold
// yet is decoded on a thread and shown when it is ready (if the label still
// shows that path). True when the path names a file that is gone.
bool show_picture(ClickableImageLabel* label, QLabel* path_label, const QString& path, int w, int h,
                  const QString& empty_text, bool later = false)
{
    const QSize box(w, h);
    const bool missing = show_missing_file(label, path, box);
    if (path.isEmpty()) {
        label->setPixmap(QPixmap());
        label->setText(empty_text);
        label->image_path.clear();
        // The path line repeats the placeholder only when it is 未选择, the text the tail frame uses;
        // with 暂无图片 the line is left blank.
        path_label->setText(empty_text == QStringLiteral("未选择") ? empty_text : QString());
        return false;
    }
    path_label->setText(PATH_PREFIX + path);
    // Set before anything is loaded, since `show` below compares against it. It is also set for a
    // file that is gone, so the label goes on naming the path the record holds.
    label->image_path = path;
    if (missing)
        return true;
    // If picture A is still being decoded when the label turns to B, A's result finds another path
    // in image_path and is dropped. A file that exists but gives no pixmap gets the placeholder,
    // yet the function still returns false, because that file is not gone.
    const auto show = [label, path, w, h](const QPixmap& pixmap) {
        if (label->image_path == path)
            label->setPixmap(pixmap.isNull() ? create_missing_file_pixmap(w, h) : pixmap);
    };
    if (later)
        show_preview_later(label, path, box, false, show);
    else
        show(load_preview_pixmap(path, box));
    return false;
}

}  // namespace

// --- the panel -----------------------------------------------------------------------

DetailPanel::DetailPanel(ViewHost& host, QWidget* parent) : ShotDetailView(parent), host_(host)
{
    auto* frame = new QVBoxLayout(this);
    frame->setSpacing(0);
    frame->setContentsMargins(0, 0, 0, 0);
    title_label = new QLabel(QStringLiteral("请选择一个分镜"), this);
    title_label->setTextFormat(Qt::PlainText);
    title_label->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 16px; color: #1976D2; "
                       "background-color: #E3F2FD; border-bottom: 2px solid #90CAF9; "
                       "padding: 6px;"));
    frame->addWidget(title_label);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The editable parts live inside inner_ and the title stays outside it, so disabling inner_
    // greys out the whole form while the title can still ask the user to choose a shot.
    inner_ = new QWidget(scroll);
    inner_->setStyleSheet(
        QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { border: 1px solid #ddd; "
                       "border-radius: 4px; }"));
    auto* inner = new QVBoxLayout(inner_);
    inner->setSpacing(10);
    inner->setContentsMargins(10, 10, 10, 10);
    scroll->setWidget(inner_);
    frame->addWidget(scroll, 1);

    // The order matters beyond the layout: the video section also styles and connects the prompt
    // boxes made by the story and image sections, so those two must be built before it.
    build_story_section(inner);
    build_image_section(inner);
    build_video_section(inner);
    build_speech_section(inner);
    inner->addStretch(1);

    // The workspace reports changes to several kinds of document over the same signals; those of
    // other kinds must not move or drop this panel's shot.
    Workspace& space = host_.workspace();
    const auto storyboard_only = [](const QString& kind) { return kind == KIND_STORYBOARD; };
    // A replaced document makes the held pointer and index refer to the old one, so the binding is
    // dropped rather than adjusted.
    connect(&space, &Workspace::document_replaced, this, [this, storyboard_only](const QString& kind) {
        if (storyboard_only(kind))
            unbind();
    });
    connect(&space, &Workspace::records_inserted, this,
            [this, storyboard_only](const QString& kind, int first, int count) {
                if (storyboard_only(kind))
                    follow_inserted(first, count);
            });
    connect(&space, &Workspace::records_removed, this,
            [this, storyboard_only](const QString& kind, int first, int count) {
                if (storyboard_only(kind))
                    follow_removed(first, count);
            });
    connect(&space, &Workspace::records_moved, this, [this, storyboard_only](const QString& kind, int from, int to) {
        if (storyboard_only(kind))
            follow_moved(from, to);
    });

    // The state of running tasks is polled once a second, whether or not a shot is bound; with
    // none bound a tick just clears both borders. Started last, when the previews it touches
    // exist.
    generating_timer = new QTimer(this);
    generating_timer->setInterval(1000);
    connect(generating_timer, &QTimer::timeout, this,
            guarded(QStringLiteral("生成状态边框"), [this] { _refresh_generating_borders(); }));
    generating_timer->start();
}

// Makes the small line under a preview. The text is set later by the update methods; `with_menu`
// adds the right-click menu, which reads the path back from the label's text when it opens.
QLabel* DetailPanel::make_path_label(bool with_menu)
{
    auto* label = new QLabel(inner_);
    // A path is shown letter for letter; left to guess, the label could take one with angle
    // brackets for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 10px; color: #666;"));
    if (with_menu) {
        label->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(label, &QLabel::customContextMenuRequested, this, [this, label](const QPoint& pos) {
            guarded_call(QStringLiteral("路径菜单"),
                         [&] { show_path_label_context_menu(label, label->mapToGlobal(pos)); });
        });
    }
    return label;
}

// The visible text is also the name given to guarded() for the click. The action name is captured
// by value, and the callback is looked up when the button is pressed, so shot_action may be set
// after the panel is built.
QPushButton* DetailPanel::action_button(const QString& text, const QString& kind, const QString& action)
{
    auto* button = new QPushButton(text, inner_);
    style_button(button, kind);
    connect(button, &QPushButton::clicked, this, guarded(text, [this, action] { run_shot_action(action); }));
    return button;
}

// The one way out for shot actions from buttons, drops and picture menus. The panel changes
// nothing itself here; `argument` carries the picture or video path where the action has one.
void DetailPanel::run_shot_action(const QString& action, const QString& argument)
{
    if (shot_action)
        shot_action(action, argument);
    else
        host_.show_not_available(action_label(action));
}

// Handles the audio rows of the two narrations. A set callback takes each action, open_location
// included; without one, only that action is carried out here and the others are reported as
// unavailable.
void DetailPanel::run_narration_action(const QString& action, const QString& language)
{
    if (narration_action) {
        narration_action(action, language);
        return;
    }
    if (action == QLatin1String("open_location")) {
        // Revealing a recorded file needs nothing but the path.
        const Json* shot = current_shot();
        // `language` is the code given to the audio rows when they were built: "en" picks the
        // second narration's file, anything else the first one's. With no shot bound or no path
        // recorded, nothing is opened.
        const QString path =
            shot ? json_str(*shot, language == QLatin1String("en") ? "speech_en_audio_path" : "speech_audio_path")
                 : QString();
        if (!path.isEmpty())
            open_file_location(path);
        return;
    }
    host_.show_not_available(action == QLatin1String("generate") ? QStringLiteral("语音生成")
                                                                 : QStringLiteral("旁白音频"));
}

// This section starts collapsed, unlike the other three. Its box is styled and connected in
// build_video_section together with the two prompt boxes.
void DetailPanel::build_story_section(QVBoxLayout* inner)
{
    story_section = new CollapsibleSection(QStringLiteral("对应剧本原文"), inner_, true);
    auto* story_label = new QLabel(QStringLiteral("对应剧本原文:"), story_section);
    story_section->add_widget(story_label);
    org_story_edit = new ResizableTextEdit(story_section, QStringLiteral("storyboard_org_story_height"), 80, 60);
    name_by_label(story_label, org_story_edit->text_edit);
    org_story_edit->text_edit->setMinimumHeight(60);
    story_section->add_widget(org_story_edit);
    inner->addWidget(story_section);
}

// Builds the first-frame section from top to bottom: prompt, surroundings, scene image, first
// frame, tail frame and reference grids. It creates the widgets in their empty state; values come
// with fill_fields.
void DetailPanel::build_image_section(QVBoxLayout* inner)
{
    image_section = new CollapsibleSection(QStringLiteral("首帧图片区域"), inner_);
    auto* img_prompt_label = new QLabel(QStringLiteral("图片提示词:"), image_section);
    image_section->add_widget(img_prompt_label);
    img_prompt_edit = new ResizableTextEdit(image_section, QStringLiteral("storyboard_img_prompt_height"), 27, 27);
    name_by_label(img_prompt_label, img_prompt_edit->text_edit);
    image_section->add_widget(img_prompt_edit);

    auto* env = new QGridLayout();
    env->setSpacing(5);
    int i = 0;
    for (const auto& [key, label] : ENV_FIELDS) {
        const QString k = QString::fromLatin1(key);
        auto* env_label = new QLabel(QString::fromUtf8(label) + QLatin1Char(':'), image_section);
        // Each field takes two columns, label then edit. The fifth field, i = 4, lands in row 1
        // with its label in column 2 and its edit in column 3.
        env->addWidget(env_label, i / 3, 2 * (i % 3));
        auto* edit = new QLineEdit(image_section);
        name_by_label(env_label, edit);
        env->addWidget(edit, i / 3, 2 * (i % 3) + 1);
        env_fields.insert(k, edit);
        // Leaving the field closes the undo step its keystrokes were merged into; see eventFilter.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this, k](const QString& text) {
            guarded_call(QStringLiteral("修改环境字段"), [&] { on_env_field_changed(k, text); });
        });
        ++i;
    }
    image_section->add_layout(env);

    // The scene image.
    image_section->add_widget(new QLabel(QStringLiteral("引用场景图片:"), image_section));
    scene_image_label = new ClickableImageLabel(QString(), image_section);
    // picture_box also sets the size update_scene_image decodes to, so the label and its picture
    // stay the same size.
    scene_image_label->setFixedSize(picture_box(true));
    scene_image_label->setAlignment(Qt::AlignCenter);
    scene_image_label->setStyleSheet(QStringLiteral("border: 1px solid #ddd;"));
    scene_image_label->dialog_manager = &host_.dialog_manager();
    // The label's callbacks only pass the path on as an action; the shot's record is not touched
    // here.
    scene_image_label->drop_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("drop_scene_image"), path);
    };
    scene_image_label->modify_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("modify_image"), path);
    };
    scene_image_label->history_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("image_history"), path);
    };
    image_section->add_widget(scene_image_label);
    scene_path_label = make_path_label(true);
    image_section->add_widget(scene_path_label);
    scene_source_label = new QLabel(image_section);
    // Shows a scene name taken from the documents, so it must not be read as markup.
    scene_source_label->setTextFormat(Qt::PlainText);
    scene_source_label->setWordWrap(true);
    scene_source_label->setCursor(Qt::PointingHandCursor);
    scene_source_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #999;"));
    // The filter gives this label its click and is also used by the edit boxes; eventFilter tells
    // them apart by comparing with this pointer.
    scene_source_label->installEventFilter(this);
    image_section->add_widget(scene_source_label);
    select_scene_btn =
        action_button(QStringLiteral("选择图片"), QStringLiteral("primary"), QStringLiteral("select_scene_image"));
    auto* scene_row = new QHBoxLayout();
    scene_row->addWidget(select_scene_btn);
    scene_row->addStretch(1);
    image_section->add_layout(scene_row);

    // The first frame.
    image_section->add_widget(new QLabel(QStringLiteral("首帧图片预览:"), image_section));
    image_preview = new ClickableImageLabel(QString(), image_section);
    image_preview->setFixedSize(picture_box(false));
    image_preview->setAlignment(Qt::AlignCenter);
    image_preview->dialog_manager = &host_.dialog_manager();
    image_preview->drop_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("drop_first_frame"), path);
    };
    image_preview->modify_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("modify_image"), path);
    };
    image_preview->history_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("image_history"), path);
    };
    image_section->add_widget(image_preview);
    // Rows of buttons wrap rather than widen the panel past what a 1366 px
    // window leaves it.
    auto* image_row = new FlowLayout();
    choose_image_btn =
        action_button(QStringLiteral("选择首帧图片"), QStringLiteral("primary"), QStringLiteral("select_first_frame"));
    delete_image_btn =
        action_button(QStringLiteral("删除首帧图片"), QStringLiteral("danger"), QStringLiteral("delete_first_frame"));
    generate_image_btn = action_button(QStringLiteral("生成首帧图片"), QStringLiteral("success"),
                                       QStringLiteral("generate_first_frame"));
    image_prompt_btn = action_button(QStringLiteral("显示最终提示词"), QStringLiteral("gray"),
                                     QStringLiteral("show_first_frame_prompt"));
    for (QPushButton* b : {choose_image_btn, delete_image_btn, generate_image_btn, image_prompt_btn})
        image_row->addWidget(b);
    image_section->add_layout(image_row);
    image_path_label = make_path_label(true);
    image_section->add_widget(image_path_label);

    // The tail frame of the previous shot.
    auto* tail_title = new QLabel(QStringLiteral("上一镜参考图提取（首帧图生成）"), image_section);
    tail_title->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    image_section->add_widget(tail_title);
    auto* tail_row = new FlowLayout();
    auto* tail_source_label = new QLabel(QStringLiteral("来源分镜:"), image_section);
    tail_row->addWidget(tail_source_label);
    tail_source_combo = new QComboBox(image_section);
    name_by_label(tail_source_label, tail_source_combo);
    // The lambda asks the panel for its present storyboard at each call, so binding another
    // document needs only a refresh of the row count. The combo box is the model's parent and
    // deletes it.
    tail_source_combo->setModel(new ShotSourceModel(
        [this] { return document_records(static_cast<const Json*>(storyboard().get()), KIND_STORYBOARD); },
        tail_source_combo));
    // Sized by a length, not by measuring every shot's entry after each
    // change of the list.
    tail_source_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tail_source_combo->setMinimumContentsLength(12);
    tail_source_combo->setMinimumWidth(160);
    // The rows are one line each: the popup's list lays them out from one
    // row's size instead of asking every shot for its text (at each change
    // of style, the first one while the window is shown included).
    if (auto* rows = qobject_cast<QListView*>(tail_source_combo->view()))
        rows->setUniformItemSizes(true);
    tail_row->addWidget(tail_source_combo);
    extract_tail_btn =
        action_button(QStringLiteral("提取参考图"), QStringLiteral("primary"), QStringLiteral("extract_tail_frame"));
    use_tail_btn = action_button(QStringLiteral("使用选中帧作为首帧图"), QStringLiteral("success"),
                                 QStringLiteral("use_tail_frame"));
    clear_tail_btn =
        action_button(QStringLiteral("清除"), QStringLiteral("warning"), QStringLiteral("clear_tail_frame"));
    for (QPushButton* b : {extract_tail_btn, use_tail_btn, clear_tail_btn})
        tail_row->addWidget(b);
    image_section->add_layout(tail_row);
    tail_preview = new ClickableImageLabel(QString(), image_section);
    // The same 160 x 90 is written out in update_tail_frame_preview; change both together.
    tail_preview->setFixedSize(160, 90);
    tail_preview->setAlignment(Qt::AlignCenter);
    // This preview gets no drop callback, unlike the scene image and the first frame: its picture
    // comes from the tail frame actions below the list of source shots.
    tail_preview->dialog_manager = &host_.dialog_manager();
    tail_preview->modify_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("modify_image"), path);
    };
    tail_preview->history_callback = [this](const QString& path) {
        run_shot_action(QStringLiteral("image_history"), path);
    };
    image_section->add_widget(tail_preview);
    tail_path_label = make_path_label(false);
    image_section->add_widget(tail_path_label);

    // The grids get a plain host widget of their own: the role and prop grids are created at the
    // first bind, and bind_reference_grids takes their parent from this layout.
    auto* grids = new QWidget(image_section);
    img_grids_layout_ = new QVBoxLayout(grids);
    img_grids_layout_->setContentsMargins(0, 0, 0, 0);
    img_other_refs_widget = make_other_refs_view(QStringLiteral("其它参考图（首帧图生成）"));
    img_grids_layout_->addWidget(img_other_refs_widget);
    image_section->add_widget(grids);
    inner->addWidget(image_section);

    // Puts placeholders, button texts and enabled states in order before any shot is bound. It
    // comes last because these methods touch the previews, path lines and buttons created above.
    update_scene_image(QString());
    update_image_preview(QString());
    update_tail_frame_preview(QString());
}

// Builds the video section and then finishes the three long text boxes of the panel, so it has to
// run after the story and image sections.
void DetailPanel::build_video_section(QVBoxLayout* inner)
{
    video_section = new CollapsibleSection(QStringLiteral("视频片段区域"), inner_);
    auto* video_prompt_label = new QLabel(QStringLiteral("视频提示词:"), video_section);
    video_section->add_widget(video_prompt_label);
    video_prompt_edit = new ResizableTextEdit(video_section, QStringLiteral("storyboard_video_prompt_height"), 27, 27);
    name_by_label(video_prompt_label, video_prompt_edit->text_edit);
    video_section->add_widget(video_prompt_edit);
    video_section->add_widget(new QLabel(QStringLiteral("视频预览:"), video_section));
    video_preview = new ClickableImageLabel(QString(), video_section);
    // update_video_preview decodes frames and draws its placeholders at this same size, written
    // out there again.
    video_preview->setFixedSize(320, 180);
    video_preview->setAlignment(Qt::AlignCenter);
    video_preview->dialog_manager = &host_.dialog_manager();
    video_preview->drop_callback =
        video_drop_filter([this](const QString& path) { run_shot_action(QStringLiteral("drop_video"), path); });
    video_section->add_widget(video_preview);
    auto* row = new FlowLayout();
    play_video_btn = action_button(QStringLiteral("▶ 播放"), QStringLiteral("success"), QStringLiteral("play_video"));
    choose_video_btn =
        action_button(QStringLiteral("选择视频片段"), QStringLiteral("primary"), QStringLiteral("select_video"));
    delete_video_btn =
        action_button(QStringLiteral("删除视频"), QStringLiteral("danger"), QStringLiteral("delete_video"));
    generate_video_btn =
        action_button(QStringLiteral("生成视频"), QStringLiteral("success"), QStringLiteral("generate_video"));
    video_prompt_btn =
        action_button(QStringLiteral("显示最终提示词"), QStringLiteral("gray"), QStringLiteral("show_video_prompt"));
    video_log_btn =
        action_button(QStringLiteral("显示接口调用日志"), QStringLiteral("gray"), QStringLiteral("show_video_api_log"));
    for (QPushButton* b :
         {play_video_btn, choose_video_btn, delete_video_btn, generate_video_btn, video_prompt_btn, video_log_btn})
        row->addWidget(b);
    video_section->add_layout(row);
    video_path_label = make_path_label(true);
    video_section->add_widget(video_path_label);

    auto* grids = new QWidget(video_section);
    video_grids_layout_ = new QVBoxLayout(grids);
    video_grids_layout_->setContentsMargins(0, 0, 0, 0);
    video_other_refs_widget = make_other_refs_view(QStringLiteral("其它参考图（视频生成）"));
    video_grids_layout_->addWidget(video_other_refs_widget);
    video_section->add_widget(grids);
    inner->addWidget(video_section);
    update_video_preview(QString());

    const int prompt_px = get_prompt_font_size();
    for (ResizableTextEdit* box : {org_story_edit, img_prompt_edit, video_prompt_edit}) {
        // The record stores plain text, so formatting pasted into a box would be shown now and
        // lost at the next bind.
        box->text_edit->setAcceptRichText(false);
        box->text_edit->document()->setDocumentMargin(1);
        box->text_edit->setStyleSheet(QStringLiteral("font-size: %1px;").arg(prompt_px));
        // A 27 px box (handle included) cannot show one line of a 16 px font;
        // the box grows to one whole line once its style is in.
        box->keep_one_line();
    }
    // The filter sits on the inner text edit, not on the resizable box around it, because the
    // inner one takes the focus and so gets the FocusOut that ends an undo step.
    for (ResizableTextEdit* box : {org_story_edit, img_prompt_edit, video_prompt_edit})
        box->text_edit->installEventFilter(this);
    // QTextEdit's textChanged carries no text, so these handlers read the box themselves, while
    // the line edits above are given the new text by their signal.
    connect(org_story_edit->text_edit, &QTextEdit::textChanged, this,
            guarded(QStringLiteral("修改剧本原文"), [this] { on_org_story_part_changed(); }));
    connect(img_prompt_edit->text_edit, &QTextEdit::textChanged, this,
            guarded(QStringLiteral("修改图片提示词"), [this] { on_img_prompt_changed(); }));
    connect(video_prompt_edit->text_edit, &QTextEdit::textChanged, this,
            guarded(QStringLiteral("修改视频提示词"), [this] { on_video_prompt_changed(); }));
}

// Lays out the two narrations side by side, one column each: heading, text, audio heading, audio
// controls. The dialogue list goes below them.
void DetailPanel::build_speech_section(QVBoxLayout* inner)
{
    speech_section = new CollapsibleSection(QStringLiteral("台词区域"), inner_);
    auto* grid = new QGridLayout();
    grid->setSpacing(6);
    QLabel* speech_heading = heading(QStringLiteral("中文旁白"), speech_section);
    grid->addWidget(speech_heading, 0, 0);
    auto* en_head = new QHBoxLayout();
    QLabel* speech_en_heading = heading(QStringLiteral("外语旁白"), speech_section);
    en_head->addWidget(speech_en_heading);
    // Made by hand instead of with action_button: it takes the small style and calls the panel's
    // own on_translate_speech, not a named shot action.
    translate_speech_btn = new QPushButton(QStringLiteral("翻译旁白"), speech_section);
    style_button(translate_speech_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    translate_speech_btn->setToolTip(QStringLiteral("调用大语言模型，把中文旁白翻译成外语旁白（朗读时长与中文一致）"));
    en_head->addWidget(translate_speech_btn);
    en_head->addStretch(1);
    grid->addLayout(en_head, 0, 1);
    speech_edit = new QPlainTextEdit(speech_section);
    speech_edit->setPlaceholderText(QStringLiteral("中文旁白"));
    speech_edit->setMaximumHeight(50);
    speech_en_edit = new QPlainTextEdit(speech_section);
    speech_en_edit->setPlaceholderText(QStringLiteral("外语旁白"));
    speech_en_edit->setMaximumHeight(50);
    for (QPlainTextEdit* box : {speech_edit, speech_en_edit})
        box->setTabChangesFocus(true);  // low boxes: Tab moves on, as from the prompt boxes
    name_by_label(speech_heading, speech_edit);
    name_by_label(speech_en_heading, speech_en_edit);
    grid->addWidget(speech_edit, 1, 0);
    grid->addWidget(speech_en_edit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("中文旁白音频:"), speech_section), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("外语旁白音频:"), speech_section), 2, 1);
    // The codes "ch" and "en" come back through `language` in the connections below and decide
    // which path run_narration_action reads.
    speech_audio = new SpeechAudioControlWidget(QStringLiteral("ch"), speech_section);
    speech_en_audio = new SpeechAudioControlWidget(QStringLiteral("en"), speech_section);
    grid->addWidget(speech_audio, 3, 0);
    grid->addWidget(speech_en_audio, 3, 1);
    speech_section->add_layout(grid);
    // An empty host for now; bind_dialogue_list creates the list widget in it when the form is
    // first filled.
    auto* dialogue_host = new QWidget(speech_section);
    dialogue_layout_ = new QVBoxLayout(dialogue_host);
    dialogue_layout_->setContentsMargins(0, 0, 0, 0);
    speech_section->add_widget(dialogue_host);
    inner->addWidget(speech_section);

    speech_edit->installEventFilter(this);
    speech_en_edit->installEventFilter(this);
    connect(speech_edit, &QPlainTextEdit::textChanged, this,
            guarded(QStringLiteral("修改中文旁白"), [this] { on_speech_changed(); }));
    connect(speech_en_edit, &QPlainTextEdit::textChanged, this,
            guarded(QStringLiteral("修改外语旁白"), [this] { on_speech_en_changed(); }));
    connect(translate_speech_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("翻译旁白"), [this] { on_translate_speech(); }));
    for (SpeechAudioControlWidget* slot : {speech_audio, speech_en_audio}) {
        const QString lang = slot->language;
        // One table of parameterless signals and action names serves both rows, five connections
        // each. The names are the ones run_narration_action compares with, so a change must be
        // made in both places.
        const std::pair<void (SpeechAudioControlWidget::*)(), const char*> actions[] = {
            {&SpeechAudioControlWidget::generate_requested, "generate"},
            {&SpeechAudioControlWidget::select_requested, "select"},
            {&SpeechAudioControlWidget::delete_requested, "delete"},
            {&SpeechAudioControlWidget::play_requested, "play"},
            {&SpeechAudioControlWidget::open_location_requested, "open_location"},
        };
        for (const auto& [signal, name] : actions) {
            const QString action = QString::fromLatin1(name);
            connect(slot, signal, this,
                    guarded(QStringLiteral("旁白音频"), [this, action, lang] { run_narration_action(action, lang); }));
        }
        // The log goes straight to the host, past narration_action, so it works without that
        // callback.
        connect(slot, &SpeechAudioControlWidget::log_requested, this,
                guarded(QStringLiteral("音频日志"), [this, lang] { host_.show_audio_api_log_viewer(lang); }));
    }
}

// Gives the grids their starting list. They work on this copy, and what the user changes comes
// back through on_other_ref_changed. Without a shot or a list the result is an empty array.
Json DetailPanel::other_refs_of_shot()
{
    // A copy of the shot's list: showing a shot must not create the key.
    const Json* refs = shot_list("other_reference_images", false);
    return refs ? *refs : Json::array();
}

ReferenceImagesWidget* DetailPanel::make_other_refs_view(const QString& title)
{
    auto* grid = new ReferenceImagesWidget(other_refs_of_shot(), title, inner_);
    grid->prompts = &host_.prompts();
    grid->select_image_callback = [this](const QString& current, const QString& name,
                                         std::function<void(const QString&)> on_selected) {
        // The host hands back a path and a Json value; the grid's callback takes just the path, so
        // the second is dropped.
        host_.select_project_image(
            QStringLiteral("reference"), current, name,
            [on_selected = std::move(on_selected)](const QString& path, const Json&) { on_selected(path); });
    };
    // The grid passes itself along, because both grids share one handler that has to know which of
    // them was edited.
    grid->on_changed = [this, grid] { on_other_ref_changed(grid); };
    return grid;
}

// --- binding -------------------------------------------------------------------------

Json* DetailPanel::current_shot()
{
    // The gate that the panel's reads and writes of the bound shot go through. The shot is looked
    // up anew at each call, since an insertion or removal can move the array's elements and leave
    // an earlier pointer dangling; do not keep the result across a change to the list.
    const std::shared_ptr<Json>& document = storyboard();
    // The shared pointer keeps a replaced document alive, so its being non-null proves little.
    // Without the check against the workspace, an edit could land in a document that is no longer
    // open.
    if (!document || current_index < 0 || !host_.workspace().is_open(KIND_STORYBOARD, document))
        return nullptr;
    Json* shots = document_records(document.get(), KIND_STORYBOARD);
    if (!shots || !shots->is_array() || current_index >= static_cast<int>(shots->size()))
        return nullptr;
    Json& shot = (*shots)[static_cast<size_t>(current_index)];
    return shot.is_object() ? &shot : nullptr;
}

// Fetches a list inside the bound shot, null when no shot is bound. `create` is for edits, which
// may need a list the shot does not have yet; readers pass false and must expect null.
Json* DetailPanel::shot_list(const char* key, bool create)
{
    Json* shot = current_shot();
    return shot ? json_list_for_edit(*shot, key, create) : nullptr;
}

// Covers the boxes whose change signals write to the shot. A box added to the panel has to be
// added here too, or filling it would count as an edit. The block is not counted: one call with
// false ends it, however many calls with true came before.
void DetailPanel::block_editor_signals(bool block)
{
    for (ResizableTextEdit* box : {org_story_edit, img_prompt_edit, video_prompt_edit})
        box->text_edit->blockSignals(block);
    speech_edit->blockSignals(block);
    speech_en_edit->blockSignals(block);
    for (QLineEdit* edit : std::as_const(env_fields))
        edit->blockSignals(block);
}

// Lets go of the shot in two steps: the binding goes now, so current_shot() is null and edits have
// nowhere to go, while the costly emptying of the form waits for the event loop.
void DetailPanel::unbind()
{
    ShotDetailView::update_data(nullptr, -1);
    title_label->setText(QStringLiteral("请选择一个分镜"));
    // With no storyboard bound the source list is emptied at once, so it offers no shots of the
    // document that went.
    fill_tail_sources(-1);
    // Emptied and greyed out once the event loop turns, and only if nothing
    // was bound meanwhile: after a cut or delete the window shows the next
    // shot at once, and emptying the whole form and filling it again costs
    // more than the cut. Nothing of a shot that went (a closed project's
    // among them) stays on show.
    QTimer::singleShot(0, this, [this] {
        // Something was bound between the call and this turn of the loop: update_data has filled
        // the form with that shot, and clearing it would wipe what the user sees.
        if (storyboard())
            return;
        // A form that is already blank is not filled again, as when unbind() runs twice in a row.
        // An empty object with position -1 makes each field read as absent, which gives empty
        // boxes and placeholder pictures.
        if (shows_record_)
            fill_fields(Json::object(), -1);
        shows_record_ = false;
        inner_->setEnabled(false);
    });
}

// Binds shot `position` and shows it. `storyboard` has to be the document the workspace has open,
// since current_shot(), used below, returns null for any other. Note that the parameter hides the
// method of the same name.
void DetailPanel::update_data(std::shared_ptr<Json> storyboard, int position)
{
    const Json* shots = document_records(storyboard.get(), KIND_STORYBOARD);
    if (!shots || position < 0 || position >= static_cast<int>(shots->size()) ||
        !(*shots)[static_cast<size_t>(position)].is_object()) {
        // Nothing to show: edits must not reach a shot of another document.
        unbind();
        return;
    }
    // The binding is set before the form is filled, because the grids, the dialogue list and the
    // scene source read the shot through current_shot(). The parameter is moved from here and must
    // not be used after this line.
    ShotDetailView::update_data(std::move(storyboard), position);
    inner_->setEnabled(true);
    const Json& shot = *current_shot();
    const Json* id = json_find(shot, "storyboard");
    // A shot without an id is named by its place, counted from one: position 2 gives 分镜3.
    title_label->setText(QStringLiteral("分镜：") + (id ? value_str(*id) : QStringLiteral("分镜%1").arg(position + 1)));
    fill_fields(shot, position);
    // Set only after the fill, and read by the delayed part of unbind() to know whether there is
    // anything to clear.
    shows_record_ = true;
}

// Loads the whole form from `shot`: a real one from update_data, or an empty object from unbind.
// The grids and the dialogue list are not given `shot`; they read the binding, so it must already
// match.
void DetailPanel::fill_fields(const Json& shot, int position)
{
    // Filling the boxes writes nothing back; a failure on the way must not
    // leave them deaf to the user's typing.
    block_editor_signals(true);
    const auto unblock = qScopeGuard([this] { block_editor_signals(false); });
    // Declared after the guard and so destroyed before it: the batched visibility changes are
    // finished while the boxes are still blocked.
    const BatchedChildVisibility batch(inner_);
    fill_text(org_story_edit->text_edit, field_text(shot, "org_story_part"));
    fill_text(img_prompt_edit->text_edit, field_text(shot, "img_prompt"));
    // The map's keys are the record keys from ENV_FIELDS. The temporary byte array lives until the
    // end of the full statement, long enough for the lookup.
    for (auto it = env_fields.begin(); it != env_fields.end(); ++it)
        fill_text(it.value(), field_text(shot, it.key().toLatin1().constData()));
    {
        // Showing a shot does not wait for its pictures to be decoded; a
        // failure on the way leaves later previews as they were.
        const QScopedValueRollback<bool> later(previews_later_, true);
        update_scene_image(json_str(shot, "scene_image_path"));
        bind_reference_grids(false);
        update_image_preview(json_str(shot, "img_file_path"));
        // Needs the new binding too: the number of rows is read from the storyboard now bound, and
        // the row before this shot is chosen.
        fill_tail_sources(position);
        update_tail_frame_preview(json_str(shot, "tail_frame_ref_path"));
        fill_text(video_prompt_edit->text_edit, field_text(shot, "video_prompt"));
        bind_reference_grids(true);
        update_video_preview(json_str(shot, "ch_video_file_path"));
    }
    fill_text(speech_edit, field_text(shot, "speech"));
    fill_text(speech_en_edit, field_text(shot, "speech_en"));
    speech_audio->set_path(json_str(shot, "speech_audio_path"));
    speech_en_audio->set_path(json_str(shot, "speech_en_audio_path"));
    bind_dialogue_list();
}

// Connects the role, prop and other-reference grids of one section to the bound shot. The image
// and the video section differ just in the members, keys and titles chosen here, so one body
// serves both.
void DetailPanel::bind_reference_grids(bool video)
{
    QVBoxLayout* layout = video ? video_grids_layout_ : img_grids_layout_;
    // References to the member pointers, not copies, so that creating the widgets further down
    // sets the panel's own members.
    RoleListWidget*& roles = video ? video_role_widget : img_role_widget;
    PropListWidget*& props = video ? video_prop_widget : img_prop_widget;
    ReferenceImagesWidget*& refs = video ? video_other_refs_widget : img_other_refs_widget;
    const char* role_key = video ? "video_role_list" : "img_role_list";
    const char* prop_key = video ? "video_prop_list" : "img_prop_list";
    // The hooks capture `key` as a bare pointer and outlive this call, which works because the
    // keys are string literals. The list itself is looked up at each use, so a hook never holds on
    // to a list that has moved.
    const auto hooks = [this](const char* key) {
        ReferenceGridHooks h;
        h.list = [this, key](bool create) { return shot_list(key, create); };
        h.commit = [this] { commit_shot(); };
        // The picker starts in the folder of the scene image if that path is valid, else in that
        // of the first frame, else with no folder given.
        h.owner_default_dir = [this]() -> QString {
            const Json* shot = current_shot();
            for (const char* k : {"scene_image_path", "img_file_path"}) {
                const QString path = shot ? json_str(*shot, k) : QString();
                if (is_file_path_valid(path))
                    return QFileInfo(path).absolutePath();
            }
            return QString();
        };
        h.prompts = &host_.prompts();
        return h;
    };
    // Roles and props share the common hooks and differ in where a source is resolved, which
    // document a jump opens, and which kind of resource an external entry is added as.
    ReferenceGridHooks role_hooks = hooks(role_key);
    role_hooks.source_resolver = [this](const Json& e) { return host_.workspace().resolve_role_source(e); };
    role_hooks.jump_callback = [this](int index) { host_.jump_to(KIND_CHARACTER, index); };
    role_hooks.add_external_callback = [this](const Json& e) { add_external_resource(host_, KIND_CHARACTER, e); };
    role_hooks.select_image_callback = [this](const QString& dir, ViewHost::ImagePickCallback cb) {
        host_.select_project_image(QStringLiteral("storyboard_role"), dir, QString(), std::move(cb));
    };
    ReferenceGridHooks prop_hooks = hooks(prop_key);
    prop_hooks.source_resolver = [this](const Json& e) { return host_.workspace().resolve_prop_source(e); };
    prop_hooks.jump_callback = [this](int index) { host_.jump_to(KIND_PROP, index); };
    prop_hooks.add_external_callback = [this](const Json& e) { add_external_resource(host_, KIND_PROP, e); };
    prop_hooks.select_image_callback = [this](const QString& dir, ViewHost::ImagePickCallback cb) {
        host_.select_project_image(QStringLiteral("storyboard_prop"), dir, QString(), std::move(cb));
    };
    // The grids stay from one shot to the next: building them anew for each
    // shot costs more than a shot operation may take.
    if (roles) {
        // The grids of a section are created together, so a role grid that exists means the others
        // do as well, and all three take the new shot in place.
        roles->rebind(std::move(role_hooks));
        props->rebind(std::move(prop_hooks));
        refs->rebind(other_refs_of_shot());
        return;
    }
    QWidget* owner = layout->parentWidget();
    roles = new RoleListWidget(video ? QStringLiteral("video") : QStringLiteral("img"), role_hooks, owner);
    props = new PropListWidget(video ? QStringLiteral("video") : QStringLiteral("img"), prop_hooks, owner);
    refs = make_other_refs_view(video ? QStringLiteral("其它参考图（视频生成）") : QStringLiteral("其它参考图"));
    layout->addWidget(roles);
    layout->addWidget(props);
    layout->addWidget(refs);
}

// Points the dialogue list at the bound shot, creating the widget the first time and rebinding it
// after that. The hooks are made anew for each bind.
void DetailPanel::bind_dialogue_list()
{
    DialogueHooks hooks;
    hooks.list = [this](bool create) { return shot_list("ve_speech_list", create); };
    hooks.host = &host_;
    hooks.commit = [this] { commit_shot(); };
    // The clipboard is a member of the panel, so its content outlasts a change of shot.
    hooks.clipboard = &dialogue_clipboard_;
    // The hook is left unset when the panel has no generator at bind time. Inside, the callback
    // and the shot are tested again, as either may be gone by the time of the call, and
    // current_index is read then, so it follows a shot that has moved.
    if (generate_dialogue_audio) {
        hooks.generate_dialogue_audio = [this](int line, const QString& language) {
            if (generate_dialogue_audio && current_shot())
                generate_dialogue_audio(current_index, line, language);
        };
    }
    // The folder comes from the panel's callback when one is set, else it is the storyboard file's
    // own folder; a storyboard without a path gives an empty string.
    hooks.audio_default_dir = [this]() -> QString {
        if (audio_default_dir)
            return audio_default_dir();
        const QString file = host_.workspace().path(KIND_STORYBOARD);
        return file.isEmpty() ? QString() : path_dirname(file);
    };
    hooks.assistants = assistants;
    if (dialogue_list_widget) {
        dialogue_list_widget->rebind(std::move(hooks));
        prepare_dialogue_editors();
        return;
    }
    dialogue_list_widget = new DialogueListWidget(std::move(hooks), dialogue_layout_->parentWidget());
    dialogue_layout_->addWidget(dialogue_list_widget);
    prepare_dialogue_editors();
}

void DetailPanel::prepare_dialogue_editors()
{
    // Building a line's editor costs more than a click may take: those the
    // longest dialogue of the storyboard needs are built in the background
    // once it is shown, not under the click on the first shot that has it.
    constexpr size_t MOST_KEPT = 8;
    const Json* shots = document_records(storyboard().get(), KIND_STORYBOARD);
    // The address of the shot list marks the storyboard already handled, so going from shot to
    // shot does not scan the whole list each time. The pointer is compared and not followed later.
    if (!shots || shots == spare_editors_for_)
        return;
    spare_editors_for_ = shots;
    size_t longest = 0;
    for (const Json& shot : *shots) {
        const Json* lines = shot.is_object() ? json_find(shot, "ve_speech_list") : nullptr;
        // Dialogues of 3, 12 and 5 lines give 8, the cap. Shots that are no object, or whose
        // dialogue is no array, count for nothing.
        if (lines && lines->is_array())
            longest = std::max(longest, std::min(lines->size(), MOST_KEPT));
    }
    dialogue_list_widget->keep_spare_editors(static_cast<int>(longest));
}

// Renews the list of source shots and chooses the one before `position`, the usual source of a
// tail frame. The count must be refreshed first, because the choice is tested against it.
void DetailPanel::fill_tail_sources(int position)
{
    const Json* shots = document_records(storyboard().get(), KIND_STORYBOARD);
    static_cast<ShotSourceModel*>(tail_source_combo->model())->refresh(shots ? static_cast<int>(shots->size()) : 0);
    if (!shots)
        return;
    // Position 3 chooses row 2; the first shot has none before it and chooses row 0, itself. An
    // empty storyboard has no row 0, which the test below catches.
    const int previous = std::max(0, position - 1);
    if (previous < tail_source_combo->count())
        tail_source_combo->setCurrentIndex(previous);
}

// --- following the shot list ------------------------------------------------------------

void DetailPanel::follow_inserted(int first, int count)
{
    // Shots put in at or before the one on show push it down: with shot 4 shown, two inserted at 4
    // make it 6. The base class's update_data only moves the binding, so the boxes are not
    // refilled and the user's cursor stays where it is.
    if (storyboard() && current_index >= 0 && first <= current_index)
        ShotDetailView::update_data(storyboard(), current_index + count);
}

// With shot 7 on show, removing three from 2 on leaves it at 4; had shot 3 been on show, it would
// lie inside 2..4 and the form would let go of it.
void DetailPanel::follow_removed(int first, int count)
{
    if (!storyboard() || current_index < first)
        return;
    if (current_index < first + count)
        unbind();  // the shot on show is gone
    else
        ShotDetailView::update_data(storyboard(), current_index - count);
}

void DetailPanel::follow_moved(int from, int to)
{
    if (!storyboard() || current_index < 0)
        return;
    // A move from 1 to 4 takes shot 1 to 4 and brings 2, 3 and 4 up by one; a move from 4 to 1
    // takes 1, 2 and 3 down by one. Shots outside the span keep their index and need no new
    // binding.
    int position = current_index;
    if (position == from)
        position = to;
    else if (from < position && position <= to)
        --position;
    else if (to <= position && position < from)
        ++position;
    if (position != current_index)
        ShotDetailView::update_data(storyboard(), position);
}

// --- media ---------------------------------------------------------------------------

QSize DetailPanel::picture_box(bool scene)
{
    // The labels' fixed sizes and the sizes the pictures are decoded to both come from here.
    return scene ? QSize(160, 90) : QSize(320, 180);
}

// Shows the scene image or the first frame again from the path now in the record. The decoding is
// put off, as when a shot is bound, and the rollback restores the former mode even if loading
// throws.
void DetailPanel::show_shot_picture(bool scene)
{
    Json* shot = current_shot();
    if (!shot)
        return;
    const QScopedValueRollback<bool> later(previews_later_, true);
    if (scene)
        update_scene_image(json_str(*shot, "scene_image_path"));
    else
        update_image_preview(json_str(*shot, "img_file_path"));
}

void DetailPanel::update_scene_image(const QString& path)
{
    const QSize box = picture_box(true);
    show_picture(scene_image_label, scene_path_label, path, box.width(), box.height(), QStringLiteral("暂无图片"),
                 previews_later_);
    // Must come after show_picture, because the source is worked out from the path that call has
    // just stored in the label.
    _update_scene_source_label();
}

void DetailPanel::update_image_preview(const QString& path)
{
    const QSize box = picture_box(false);
    // A path whose file is gone (an undo after 历史修改图 deleted the picture,
    // a file moved away) is no picture to replace; 删除 takes the path away.
    const bool missing = show_picture(image_preview, image_path_label, path, box.width(), box.height(),
                                      QStringLiteral("暂无图片"), previews_later_);
    choose_image_btn->setText(path.isEmpty() || missing ? QStringLiteral("选择首帧图片")
                                                        : QStringLiteral("更换首帧图片"));
    // Stays enabled for a file that is gone, as there is still a path in the record to take away;
    // the tooltip then says that nothing else is removed.
    delete_image_btn->setEnabled(!path.isEmpty());
    delete_image_btn->setToolTip(missing ? QStringLiteral("图片文件已不存在，删除只清除分镜中记录的路径") : QString());
}

// The clear button depends on the recorded path alone, so a tail frame whose file is gone can
// still be cleared.
void DetailPanel::update_tail_frame_preview(const QString& path)
{
    show_picture(tail_preview, tail_path_label, path, 160, 90, QStringLiteral("未选择"), previews_later_);
    clear_tail_btn->setEnabled(!path.isEmpty());
}

// Works like show_picture but on the label's video_path, and with texts of its own for no video, a
// missing file and a file that gives no frame.
void DetailPanel::update_video_preview(const QString& path)
{
    choose_video_btn->setText(path.isEmpty() ? QStringLiteral("选择视频片段") : QStringLiteral("更换视频片段"));
    delete_video_btn->setEnabled(!path.isEmpty());
    if (path.isEmpty()) {
        video_preview->setPixmap(QPixmap());
        video_preview->setText(QStringLiteral("暂无视频"));
        video_preview->video_path.clear();
        video_path_label->clear();
        return;
    }
    video_path_label->setText(PATH_PREFIX + path);
    // Recorded before the file is checked or loaded, because a late frame is accepted only while
    // this still equals its path.
    video_preview->video_path = path;
    if (!is_file_path_valid(path)) {
        video_preview->setPixmap(create_missing_file_pixmap(320, 180, QStringLiteral("视频文件缺失")));
        return;
    }
    const QSize box(320, 180);
    ClickableImageLabel* label = video_preview;
    // A null frame means the file is there but no picture could be made of it, so the placeholder
    // differs from the one for a missing file.
    const auto show = [label, path](const QPixmap& frame) {
        if (label->video_path == path)
            label->setPixmap(frame.isNull() ? create_missing_file_pixmap(320, 180, QStringLiteral("视频无预览"))
                                            : frame);
    };
    // The fourth argument, true, asks for a video frame; show_picture passes false for still
    // pictures.
    if (previews_later_) {
        show_preview_later(label, path, box, true, show);
        return;
    }
    QPixmap shown;
    try {
        // A file that cannot be read is logged and leaves `shown` null, so the user gets the
        // placeholder and the rest of the caller's work goes on.
        shown = load_video_preview_pixmap(path, box);
    } catch (const std::exception& e) {
        get_logger("detail_panel")->warn("Error loading video preview: {}", e.what());
    }
    show(shown);
}

// Finds where the scene image comes from and shows one of three states: a known scene, a picture
// from outside the scene resources, or nothing. The answer is kept in scene_source, which the
// click handler acts on.
void DetailPanel::_update_scene_source_label()
{
    const Json* shot = current_shot();
    // Cleared first, so that without a shot no source of the previous one is left for a click.
    scene_source = Json::object();
    if (!shot) {
        scene_source_label->clear();
        scene_source_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #999;"));
        scene_source_label->setToolTip(QString());
        return;
    }
    // The name is read from the record but the path from the label, so scene_image_label must
    // already show the shot's picture.
    scene_source = host_.workspace().resolve_scene_source(json_str(*shot, "scene_name"), scene_image_label->image_path);
    if (json_bool(scene_source, "found")) {
        scene_source_label->setText(QStringLiteral("来源: 场景:") + json_str(scene_source, "name"));
        scene_source_label->setStyleSheet(
            QStringLiteral("font-size: 10px; color: #2196F3; text-decoration: underline;"));
        scene_source_label->setToolTip(QStringLiteral("点击跳转到场景资源"));
    } else if (!json_str(scene_source, "path").isEmpty()) {
        scene_source_label->setText(QStringLiteral("来源: 外部引用"));
        scene_source_label->setStyleSheet(
            QStringLiteral("font-size: 10px; color: #FF9800; text-decoration: underline;"));
        scene_source_label->setToolTip(QStringLiteral("点击添加到场景资源"));
    } else {
        scene_source_label->clear();
        scene_source_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #999;"));
        scene_source_label->setToolTip(QString());
    }
}

// A known scene is jumped to by name. An outside one is added to the scene resources after the
// user agrees. With neither, the label is blank and the click does nothing.
void DetailPanel::on_scene_source_clicked()
{
    if (!current_shot() || !scene_source.is_object())
        return;
    const QString name = json_str(scene_source, "name");
    if (json_bool(scene_source, "found")) {
        host_.jump_to_scene(name);
        return;
    }
    if (json_str(scene_source, "path").isEmpty())
        return;
    if (host_.prompts().confirm(this, QStringLiteral("添加外部引用"),
                                QStringLiteral("将场景 '%1' 添加到场景资源文件吗？").arg(name))) {
        add_external_scene(host_, scene_source);
        // Resolved again, so that a scene just added can turn from an outside reference into a
        // link.
        _update_scene_source_label();
    }
}

bool DetailPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Typing into one box is one undo step until the box is left.
    if (event->type() == QEvent::FocusOut && watched != scene_source_label) {
        guarded_call(QStringLiteral("结束输入"), [this] { host_.workspace().close_undo_step(); });
        // False lets the box handle the loss of focus itself, such as hiding its cursor; the
        // filter only listens here.
        return false;
    }
    if (watched == scene_source_label && event->type() == QEvent::MouseButtonPress) {
        // Only the left button acts, but a press of any button on this label is consumed below.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            guarded_call(QStringLiteral("场景来源"), [this] { on_scene_source_clicked(); });
        return true;
    }
    return ShotDetailView::eventFilter(watched, event);
}

// Takes the path from the label's text. A label without the prefix gives an empty path and a
// greyed entry. The menu belongs to the panel, and the caller has to delete it after use.
QMenu* DetailPanel::create_path_label_menu(QLabel* label)
{
    QString path = label->text();
    path = path.startsWith(PATH_PREFIX) ? trim_unicode(path.mid(PATH_PREFIX.size())) : QString();
    auto* menu = new QMenu(this);
    QAction* open = menu->addAction(QStringLiteral("打开文件所在位置"));
    open->setEnabled(!path.isEmpty());
    // The path is captured by value, so the entry opens the file that was shown when the menu was
    // made, even if the label has changed since.
    connect(open, &QAction::triggered, this, [path] { open_file_location(path); });
    return menu;
}

void DetailPanel::show_path_label_context_menu(QLabel* label, const QPoint& global_pos)
{
    QMenu* menu = create_path_label_menu(label);
    // exec returns once the menu is closed. Without the deletion after it, each right click would
    // leave another menu behind as a child of the panel.
    menu->exec(global_pos);
    menu->deleteLater();
}

// Sets the borders that mark a picture or a video as being generated for the shot on show. Tasks
// are looked up by the storyboard's file, so without a path, or without a shot, both borders are
// cleared.
void DetailPanel::_refresh_generating_borders()
{
    const QString file = host_.workspace().path(KIND_STORYBOARD);
    if (!current_shot() || file.isEmpty()) {
        image_preview->set_generating(false);
        video_preview->set_generating(false);
        return;
    }
    QSet<QString> types;
    try {
        types =
            generation_tasks::get_active_tasks_for_shot(current_index, file, host_.workspace().data(KIND_STORYBOARD),
                                                        host_.workspace().record_keys(KIND_STORYBOARD));
    } catch (const std::exception&) {
        // The borders keep the state of the last good reading instead of flickering off for one
        // failed tick.
        return;  // the next tick reads again
    }
    image_preview->set_generating(types.contains(QStringLiteral("image")));
    video_preview->set_generating(types.contains(QStringLiteral("video")));
}

// --- edits ---------------------------------------------------------------------------

bool DetailPanel::commit_shot()
{
    // The grids and the dialogue list change the record in place through shot_list and then call
    // this. The changed range is a single shot, so its index is given as both first and last.
    // False means that nothing was bound or that the workspace wrote nothing.
    if (!current_shot())
        return false;
    committing = true;
    const bool written = host_.workspace().commit(KIND_STORYBOARD, current_index, current_index);
    committing = false;
    return written;
}

// Puts one box's whole text into the bound shot under `key` and commits it. The key is added if
// the shot lacks it, and a value that was not text becomes text from the first edit on.
void DetailPanel::write_field(const char* key, const QString& text)
{
    Json* shot = current_shot();
    if (!shot)
        return;  // nothing bound, or the shot is gone: the edit is dropped
    (*shot)[key] = ss(text);
    // Each keystroke commits; the workspace merges the keystrokes of one
    // field into one undo step.
    committing = true;
    host_.workspace().commit(KIND_STORYBOARD, current_index, current_index, QString::fromLatin1(key));
    committing = false;
}

// This handler and its fellows run on the user's typing and on text set by code outside
// fill_fields, which blocks their signals.
void DetailPanel::on_org_story_part_changed()
{
    write_field("org_story_part", org_story_edit->text_edit->toPlainText());
}

void DetailPanel::on_img_prompt_changed()
{
    write_field("img_prompt", img_prompt_edit->text_edit->toPlainText());
}

void DetailPanel::on_env_field_changed(const QString& key, const QString& text)
{
    // The temporary byte array lasts until write_field returns, which is as long as the key
    // pointer is needed there.
    write_field(key.toLatin1().constData(), text);
}

void DetailPanel::on_video_prompt_changed()
{
    write_field("video_prompt", video_prompt_edit->text_edit->toPlainText());
}

void DetailPanel::on_speech_changed()
{
    write_field("speech", speech_edit->toPlainText());
}

void DetailPanel::on_speech_en_changed()
{
    write_field("speech_en", speech_en_edit->toPlainText());
}

void DetailPanel::on_other_ref_changed(ReferenceImagesWidget* grid)
{
    // Only the panel's own grids write, and only into a shot on show.
    if (grid != img_other_refs_widget && grid != video_other_refs_widget)
        return;
    // Asks for the list to be created, since the first picture added to a shot may find none.
    Json* list = shot_list("other_reference_images", true);
    if (!list)
        return;
    *list = grid->images();
    // Both grids show the one array: the other one must not later write
    // back the list it showed before this edit.
    ReferenceImagesWidget* other = grid == img_other_refs_widget ? video_other_refs_widget : img_other_refs_widget;
    if (other)
        other->set_images(*list);
    // Committed after both grids agree, as one change to the shot.
    commit_shot();
}

// Opens the translation dialog for the first narration and puts the result into the second box.
// The source is the text in the box, trimmed; if nothing is left the user is told and no dialog
// opens.
void DetailPanel::on_translate_speech()
{
    if (!current_shot())
        return;
    const QString chinese = trim_unicode(speech_edit->toPlainText());
    if (chinese.isEmpty()) {
        host_.prompts().information(this, QStringLiteral("提示"), QStringLiteral("中文旁白为空，无法翻译"));
        return;
    }
    // The panel's own assistants come first, and the common ones serve when none were set.
    std::shared_ptr<GenerationAssistants> translator = assistants ? assistants : generation_assistants();
    // The document and index are noted now, to compare when the answer arrives. The index must
    // match exactly: if the shot went from 4 to 6 in the meantime, the translation is dropped as
    // well.
    const std::shared_ptr<Json> document = storyboard();
    const int position = current_index;
    // The panel may be destroyed before the callback runs; the guarded pointer is then null and
    // the result is ignored.
    QPointer<DetailPanel> self(this);
    try {
        // The text is set with signals on, so it reaches the record through on_speech_en_changed
        // like typed text. An absent or empty result leaves the box as it was.
        translator->translate_dialogue_with_dialog(
            this, chinese, QString(), QString(), QStringLiteral("旁白"), trim_unicode(speech_en_edit->toPlainText()),
            [self, document, position](const std::optional<QString>& text) {
                // Written only while that shot is still the one on show;
                // a translation for a shot that is gone is dropped.
                if (self && text && !text->isEmpty() && self->storyboard() == document &&
                    self->current_index == position && self->current_shot())
                    self->speech_en_edit->setPlainText(*text);
            });
    } catch (const std::exception& e) {
        // Catches what is thrown while the dialog is being opened or run: it is logged, and the
        // user sees the message.
        get_logger("detail_panel")->warn("translate narration: {}", e.what());
        host_.prompts().error(this, QStringLiteral("翻译失败"),
                              QStringLiteral("打开翻译对话框时出错：\n") + QString::fromUtf8(e.what()));
    }
}

}  // namespace cq
