/*
 * Builds the pieces from which records and their pictures are shown and edited: a thumbnail, a
 * field for one image path, a list of texts, a record card with its draggable list, and a grid of
 * reference images. A chosen path goes from a picker or a drop into the widget, which hands it to
 * its thumbnail for decoding and tells its owner by a signal or a callback. Decoding and picking
 * can answer late, so the widgets keep counters and weak pointers and drop answers that no longer
 * fit what they show. The card list changes no order itself: it only reports the wished move.
 */
#include "views/resource_editor_widgets.h"

#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/breathing_border.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/storyboard_list_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace cq {
namespace {

// The normal thumbnail frame, used by the constructor and by border_style. Both must give the same
// text, or restyle_label would see a difference and apply the sheet again.
const char* const THUMB_BORDER = "border: 1px solid #ddd;";

// The caption doubles as the accessible name. Without `small` no size is passed to style_button,
// which is not the same as passing one by name.
QPushButton* styled_button(const QString& text, const QString& kind, QWidget* parent, bool small = false)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    style_button(button, kind, small ? std::optional<QString>(QStringLiteral("sm")) : std::nullopt);
    return button;
}

// A label that shows one picture after another is restyled only when its
// style changes: each new style sheet is applied to it anew.
void restyle_label(QLabel* label, const QString& style)
{
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}

}  // namespace

namespace resource_editor {

// --- thumbnail ---------------------------------------------------------------------------

ClickableImageLabel::ClickableImageLabel(const QString& path, QWidget* parent) : QLabel(parent), image_path(path)
{
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QString::fromLatin1(THUMB_BORDER));
    // The size is fixed before load_image runs at the end of the constructor, because the picture
    // is loaded for the label's current size().
    setFixedSize(SIDE, SIDE);
    // Reached by Tab, not by a click: a click opens the preview as before.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("图片"));
    renew_accessible_interface(this);
    load_image();
}

// Loads the picture before it returns, unlike set_image_path_later. It leaves the ask counter
// alone; an answer still due for another path is dropped by the path comparison in that method.
void ClickableImageLabel::set_image_path(const QString& path)
{
    image_path = path;
    load_image();
}

void ClickableImageLabel::set_image_path_later(const QString& path)
{
    image_path = path;
    // The path alone can't tell an old answer from a new one. With asks for A, B and A again,
    // numbered 1, 2 and 3, the first answer still matches the path A, but 1 is not 3, so only the
    // third is drawn.
    const int asked = ++decodes_asked_;
    // Only the newest ask's answer is shown; a resize asks anew at the new
    // size (set_thumbnail_size), so that answer fits the size shown.
    const bool later = show_preview_later(this, path, size(), false, [this, path, asked](const QPixmap& pixmap) {
        if (image_path == path && asked == decodes_asked_)
            show_image(pixmap);
    });
    // When the picture is put off, the label leaves the missing state and takes the normal frame
    // until show_image settles it. Otherwise the look of the former path's missing file would stay
    // around the new one. On false the state is left as it is.
    if (later) {
        missing_ = false;
        restyle_label(this, border_style());
    }
}

QString ClickableImageLabel::border_style() const
{
    return QString::fromLatin1(THUMB_BORDER);
}

void ClickableImageLabel::load_image()
{
    show_image(load_preview_pixmap(image_path, size()));
}

// Settles picture, text, frame, accessible description and `missing_` together, for both the
// direct and the late route. A null image stands for two cases, told apart by the path: a blank
// one is an empty slot, a filled one is a file that could not be shown.
void ClickableImageLabel::show_image(const QPixmap& image)
{
    if (!image.isNull()) {
        missing_ = false;
        // A QLabel holds either a text or a picture, and setting one drops the other. The text is
        // therefore emptied first; done after setPixmap it could take the new picture away again.
        setText(QString());
        setPixmap(image);
        restyle_label(this, border_style());
        setAccessibleDescription(image_path);
        return;
    }
    missing_ = true;
    setPixmap(QPixmap());
    // A slot that was never set is simply empty (the path line beside it
    // says 暂无图片); only a path whose file is gone is a fault.
    if (image_path.trimmed().isEmpty()) {
        setText(QString());
        restyle_label(this, QStringLiteral("border: 1px dashed #ddd;"));
        setAccessibleDescription(QStringLiteral("暂无图片"));
        return;
    }
    setText(QStringLiteral("文件缺失"));
    restyle_label(this,
                  QStringLiteral("border: 1px solid #ddd; color: #f44336; font-size: %1px;").arg(missing_font_px_));
    setAccessibleDescription(QStringLiteral("文件缺失"));
}

void ClickableImageLabel::set_thumbnail_size(int side, int missing_font_px)
{
    // Both the font size and the side must be in place before the new ask: show_image writes the
    // font size into the missing-file style, and the ask passes size() on as the size to decode
    // for.
    missing_font_px_ = missing_font_px;
    setFixedSize(side, side);
    // An empty slot is answered at once, with the empty slot's look.
    set_image_path_later(image_path);
}

void ClickableImageLabel::set_generating(bool on)
{
    set_generating_border(this, on);
}

void ClickableImageLabel::paintEvent(QPaintEvent* event)
{
    // The base class paints picture and style frame first, so that the generating border and the
    // focus mark lie on top of them.
    QLabel::paintEvent(event);
    draw_breathing_border(this);
    draw_keyboard_focus(this);
}

void ClickableImageLabel::keyPressEvent(QKeyEvent* event)
{
    if (opens_context_menu(event))
        open_context_menu_from_keyboard(this);
    else
        QLabel::keyPressEvent(event);
}

void ClickableImageLabel::mousePressEvent(QMouseEvent* event)
{
    drag_.press(event);
}

void ClickableImageLabel::mouseMoveEvent(QMouseEvent* event)
{
    // A missing file gives the drag an empty picture, so that nothing stale is taken along, while
    // the path itself is still handed over.
    drag_.move(this, event, image_path, missing_ ? QPixmap() : pixmap(Qt::ReturnByValue));
}

void ClickableImageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The preview waits for the release because a press may still turn into a drag; it opens only
    // when drag_ answers the release with true.
    if (drag_.release(event))
        guarded_call(QStringLiteral("图片预览"), [this] { show_image_preview(parentWidget(), image_path); });
}

// Built anew for each opening, so the enabled entries fit the path at that moment. The caller
// shows the menu and disposes of it; the label as parent is only the fallback owner.
QMenu* ClickableImageLabel::create_context_menu()
{
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("图片菜单"));
    QAction* copy = menu->addAction(QStringLiteral("复制路径"));
    // Copying needs just a path and so works for a file that is gone. The two entries below need a
    // valid file and a callback as well.
    copy->setEnabled(!image_path.isEmpty());
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(image_path); });
    const bool exists = is_file_path_valid(image_path);
    QAction* modify = menu->addAction(QStringLiteral("修改成图"));
    modify->setEnabled(exists && static_cast<bool>(modify_callback));
    connect(modify, &QAction::triggered, this, guarded(QStringLiteral("修改成图"), [this] {
                // Tested again when the entry is chosen, since the callback is a replaceable
                // member and may have been emptied after the menu was built.
                if (modify_callback)
                    modify_callback(image_path);
            }));
    QAction* history = menu->addAction(QStringLiteral("历史修改图"));
    history->setEnabled(exists && static_cast<bool>(history_callback));
    connect(history, &QAction::triggered, this, guarded(QStringLiteral("历史修改图"), [this] {
                if (history_callback)
                    history_callback(image_path);
            }));
    return menu;
}

void ClickableImageLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = create_context_menu();
    menu->exec(event->globalPos());
    menu->deleteLater();
}

}  // namespace resource_editor

// --- image field -----------------------------------------------------------------------------

ImageSelectorWidget::ImageSelectorWidget(QWidget* parent, ImageSelectCallback callback)
    : QWidget(parent), select_callback(std::move(callback))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    image_label = new resource_editor::ClickableImageLabel(QString(), this);
    row->addWidget(image_label);

    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    path_label = new QLabel(QStringLiteral("暂无图片"), this);
    path_label->setWordWrap(true);
    path_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #666;"));
    // Plain text keeps a path with characters such as < or & readable as it is, where QLabel's
    // automatic format could take it for markup.
    path_label->setTextFormat(Qt::PlainText);
    path_label->setAccessibleName(QStringLiteral("图片路径"));
    column->addWidget(path_label);
    buttons_ = new QHBoxLayout();
    buttons_->setSpacing(6);
    column->addLayout(buttons_);
    row->addLayout(column, 1);

    select_button = add_button(QStringLiteral("选择"), QStringLiteral("primary"));
    clear_button = add_button(QStringLiteral("清除"), QStringLiteral("warning"));
    delete_button = add_button(QStringLiteral("删除"), QStringLiteral("danger"));
    // The stretch comes after the three standard buttons and keeps them to the left. add_button
    // looks for it as the last layout item, so nothing may be appended behind it.
    buttons_->addStretch();
    connect(select_button, &QPushButton::clicked, this,
            guarded(QStringLiteral("选择图片"), [this] { select_image(); }));
    connect(clear_button, &QPushButton::clicked, this, guarded(QStringLiteral("清除图片"), [this] { clear_image(); }));
    connect(delete_button, &QPushButton::clicked, this,
            guarded(QStringLiteral("删除图片"), [this] { delete_image(); }));
}

// Keeps buttons in the order they were added. The first three go to positions 0, 1 and 2; with the
// stretch the count is 4 and item 3 is the spacer, so the next button is inserted at 3 and the
// stretch moves to 4.
QPushButton* ImageSelectorWidget::add_button(const QString& label, const QString& kind)
{
    auto* button = styled_button(label, kind, this);
    // In front of the stretch, once it is there.
    const int at = buttons_->count() > 0 && buttons_->itemAt(buttons_->count() - 1)->spacerItem()
                       ? buttons_->count() - 1
                       : buttons_->count();
    buttons_->insertWidget(at, button);
    return button;
}

// The callback moves into the click handler and lives as long as the connection. An empty one is
// allowed: the button is then shown but does nothing.
QPushButton* ImageSelectorWidget::add_generate_button(const QString& label, std::function<void()> callback)
{
    QPushButton* button = add_button(label, QStringLiteral("success"));
    connect(button, &QPushButton::clicked, this, guarded(label, [callback = std::move(callback)] {
                if (callback)
                    callback();
            }));
    return button;
}

QPushButton* ImageSelectorWidget::add_final_prompt_button(const QString& label)
{
    QPushButton* button = add_button(label, QStringLiteral("gray"));
    connect(button, &QPushButton::clicked, this, &ImageSelectorWidget::final_prompt_clicked);
    return button;
}

QPushButton* ImageSelectorWidget::add_history_button(const QString& label, std::function<void()> callback)
{
    QPushButton* button = add_button(label, QStringLiteral("slate"));
    button->setToolTip(QStringLiteral("查看该图片的全自动生成历史，可选用其中一张作为当前图片"));
    connect(button, &QPushButton::clicked, this, guarded(label, [callback = std::move(callback)] {
                if (callback)
                    callback();
            }));
    return button;
}

// Every change of the path passes through here, from the owner, a picker or the clear buttons.
// image_changed is emitted each time, even for the same path, so an owner that is only filling the
// field has to ignore it itself.
void ImageSelectorWidget::set_path(const QString& path, const QString& name)
{
    const QString normalized = normalize_path(path);
    default_name = name;
    choices_.forget(0);  // the field shows another picture (or record) now
    image_label->set_image_path_later(normalized);
    // The label gets copies of both callbacks at each new path. A callback assigned to the field
    // later reaches the label's menu only with the next set_path.
    image_label->modify_callback = modify_callback;
    image_label->history_callback = history_callback;
    path_label->setText(normalized.isEmpty() ? QStringLiteral("暂无图片") : normalized);
    emit image_changed(normalized);
}

// The label holds the field's only copy of the path. It is already the new one while the new
// picture is still being decoded.
QString ImageSelectorWidget::get_path() const
{
    return image_label->image_path;
}

void ImageSelectorWidget::set_default_dir(const QString& folder)
{
    // A folder that doesn't exist is stored as empty, which lets select_image fall back to the
    // folder of the current picture.
    default_dir = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void ImageSelectorWidget::set_generating(bool on)
{
    image_label->set_generating(on);
}

void ImageSelectorWidget::select_image()
{
    // With a picker callback the choice is left wholly to it, and its path goes straight to
    // set_path without the trial decoding of the file dialog route. An empty answer means nothing
    // was chosen and keeps the picture.
    if (select_callback) {
        QPointer<ImageSelectorWidget> self(this);
        select_callback(get_path(), default_name, [self](const QString& chosen) {
            // The field may be gone, or show another record by now; the
            // answer goes to what it shows when it arrives.
            if (!self || chosen.isEmpty())
                return;
            self->set_path(chosen, self->default_name);
        });
        return;
    }
    QString start = default_dir;
    // The set default folder wins; the current picture's folder is used only without one. If both
    // are missing, the dialog gets an empty start.
    if (start.isEmpty() && !get_path().isEmpty())
        start = QFileInfo(get_path()).absolutePath();
    UserPrompts& ask = prompts_or_widgets(prompts);
    const QString chosen =
        ask.open_file_name(this, QStringLiteral("选择图片"), start,
                           QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp *.webp);;所有文件 (*.*)"));
    if (chosen.isEmpty())
        return;
    const QString normalized = normalize_path(chosen);
    // The decoding answer can outlive the field, so it is tied to a weak pointer. The path is
    // recorded only in take_chosen, after decoding, so a broken file never replaces the recorded
    // one.
    QPointer<ImageSelectorWidget> self(this);
    choices_.choose(0, normalized, image_label->size(), image_label, [self](int, const QString& path, bool decoded) {
        if (self)
            self->take_chosen(path, decoded);
    });
}

void ImageSelectorWidget::take_chosen(const QString& path, bool decoded)
{
    // On failure the recorded path stays and no image_changed goes out, so the owner sees no edit.
    // The label is asked for its own path again because the trial used the same label.
    if (!decoded) {
        image_label->set_image_path_later(image_label->image_path);  // the picture shown before
        prompts_or_widgets(prompts).warning(this, QStringLiteral("图片无效"),
                                            QStringLiteral("无法加载所选图片，请重新选择。"));
        return;
    }
    set_path(path, default_name);
}

// Empties the path without a question, where delete_image asks first. Both change only the
// recorded path and leave the image file on disk alone.
void ImageSelectorWidget::clear_image()
{
    set_path(QString());
}

void ImageSelectorWidget::delete_image()
{
    // With no path there is nothing to confirm, so neither the question nor image_changed appears.
    if (get_path().isEmpty())
        return;
    if (prompts_or_widgets(prompts).ask_yes_no(this, QStringLiteral("确认删除"),
                                               QStringLiteral("确定要清空已记录的图片路径吗？")))
        set_path(QString());
}

// --- list of texts ------------------------------------------------------------------------------

StringListEdit::StringListEdit(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    list = new QListWidget(this);
    list->setMaximumHeight(120);
    list->setAccessibleName(QStringLiteral("列表"));
    column->addWidget(list);
    auto* row = new QHBoxLayout();
    add_button = styled_button(QStringLiteral("添加"), QStringLiteral("success"), this, true);
    delete_button = styled_button(QStringLiteral("删除"), QStringLiteral("danger"), this, true);
    row->addWidget(add_button);
    row->addWidget(delete_button);
    row->addStretch();
    column->addLayout(row);
    // Kept as a replaceable function so that the question can be answered without a dialog. No
    // value means cancelled; an empty text means confirmed but blank, and add_value adds nothing
    // in either case.
    ask_value = [](QWidget* parent_widget) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent_widget, QStringLiteral("添加"), QStringLiteral("请输入值:"),
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };
    connect(add_button, &QPushButton::clicked, this, guarded(QStringLiteral("添加"), [this] { add_value(); }));
    connect(delete_button, &QPushButton::clicked, this, guarded(QStringLiteral("删除"), [this] { delete_value(); }));
}

// Fills the list without emitting `changed`, so showing a record doesn't count as an edit.
// Anything but an array, such as null or a single text, leaves the list empty.
void StringListEdit::set_values(const Json& values)
{
    list->clear();
    if (!values.is_array())
        return;
    for (const Json& value : values)
        list->addItem(value_text(value));
}

QStringList StringListEdit::get_values() const
{
    QStringList values;
    for (int i = 0; i < list->count(); ++i)
        values.append(list->item(i)->text());
    return values;
}

void StringListEdit::add_value()
{
    if (!ask_value)
        return;
    const std::optional<QString> text = ask_value(this);
    if (!text)
        return;
    // Outer white space is dropped before the test, so "  red " is added as "red" and a text of
    // blanks is not added. Duplicates are accepted.
    const QString trimmed = trim_unicode(*text);
    if (trimmed.isEmpty())
        return;
    list->addItem(trimmed);
    emit changed();
}

void StringListEdit::delete_value()
{
    const int row = list->currentRow();
    if (row < 0 || !list->currentItem())
        return;
    // takeItem removes the row and hands the item over to the caller, so it has to be deleted
    // here.
    delete list->takeItem(row);
    emit changed();
}

// --- cards -------------------------------------------------------------------------------------

ResourceListItemWidget::ResourceListItemWidget(int index, const QString& name, const QString& color_tag,
                                               bool referenced, const QStringList& status_colors, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    // `index` counts from 0 and the card from 1, so the record at index 0 shows "1.".
    auto* number = new QLabel(QStringLiteral("%1.").arg(index + 1), this);
    number->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt; color: #2196F3;"));
    header->addWidget(number);
    // A tag for which color_tag_look gives null leaves the card without a pill; the header keeps
    // its other parts.
    if (const ColorTagLook* look = color_tag_look(color_tag)) {
        auto* pill = new QLabel(look->pill, this);
        pill->setStyleSheet(
            QStringLiteral("color: white; background-color: %1; border-radius: 8px; padding: 2px 8px; font-size: 9pt;")
                .arg(look->color));
        header->addWidget(pill);
    }
    header->addStretch();
    const QString mark = referenced ? QStringLiteral("[已引用]") : QStringLiteral("[未引用]");
    auto* referenced_label = new QLabel(mark, this);
    referenced_label->setStyleSheet(QStringLiteral("font-size: 9pt; color: #757575;"));
    header->addWidget(referenced_label);
    column->addLayout(header);

    auto* name_row = new QHBoxLayout();
    name_row->setSpacing(8);
    if (!status_colors.isEmpty()) {
        auto* dots = new QHBoxLayout();
        dots->setSpacing(4);
        for (const QString& color : status_colors) {
            auto* dot = new QLabel(this);
            dot->setFixedSize(12, 12);
            dot->setStyleSheet(QStringLiteral("border-radius: 6px; background-color: %1;").arg(color));
            // The object name and the property let a dot and its colour be found from outside
            // without reading the style sheet. The dots stand in the order of `status_colors`.
            dot->setObjectName(QStringLiteral("status_dot"));
            dot->setProperty("status_color", color);
            dots->addWidget(dot);
        }
        name_row->addLayout(dots);
    }
    auto* name_label = new QLabel(name, this);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setWordWrap(true);
    name_label->setStyleSheet(QStringLiteral("font-size: 10pt; color: #333;"));
    name_label->setObjectName(QStringLiteral("name_label"));
    name_row->addWidget(name_label, 1);
    name_row->addStretch();
    column->addLayout(name_row);

    // Labels must not catch the mouse, so that a press anywhere on the card reaches its own
    // mousePressEvent. The loop runs after all children are built; one added later would need the
    // attribute too.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("%1. %2 %3").arg(index + 1).arg(name, mark));
    setObjectName(QStringLiteral("resource_card"));
    // A plain QWidget subclass paints a style sheet background only with this attribute, and
    // set_selected relies on such a background.
    setAttribute(Qt::WA_StyledBackground, true);
}

// The hint is the same for each card and ignores the name's length, so a long wrapped name doesn't
// make its row taller.
QSize ResourceListItemWidget::sizeHint() const
{
    return QSize(240, 86);
}

QSize ResourceListItemWidget::minimumSizeHint() const
{
    return QSize(240, 86);
}

void ResourceListItemWidget::mousePressEvent(QMouseEvent* event)
{
    // The card covers its list item, so it makes that item current itself. The press is then
    // ignored, which passes it on to the parent, where the list can still begin a drag. A card not
    // tied to an item only passes it on.
    if (list_item && list_widget)
        list_widget->setCurrentItem(list_item);
    event->ignore();
}

void ResourceListItemWidget::set_selected(bool on)
{
    selected_ = on;
    // The application's style sheet outranks the palette: the card's own
    // sheet paints its background.
    setAutoFillBackground(on);
    // The selector names the card alone, so the labels on it don't take the blue background.
    // Deselecting clears the whole sheet, so no other style may be kept in it.
    setStyleSheet(on ? QStringLiteral("#resource_card { background-color: #BBDEFB; }") : QString());
}

// --- the page's list ---------------------------------------------------------------------------------

ResourceListWidget::ResourceListWidget(QWidget* parent) : QListWidget(parent)
{
    setSpacing(4);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // Qt's modes only switch dragging on. startDrag and dropEvent are overridden, and neither
    // moves a row: the owner does that in answer to item_moved.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setStyleSheet(
        QStringLiteral("QListWidget { border: none; background-color: #f5f5f5; outline: none; }"
                       "QListWidget::item { border-bottom: 1px solid #e0e0e0; padding: 6px; }"
                       "QListWidget::item:hover { background-color: #E3F2FD; }"
                       "QListWidget::item:alternate { background-color: #fafafa; }"
                       "QListWidget::item:selected { background-color: #2196F3; color: white; }"));
}

QMenu* ResourceListWidget::create_context_menu(const QPoint& viewport_pos)
{
    QListWidgetItem* under = itemAt(viewport_pos);
    // The item under the pointer becomes current before the menu opens, so the chosen action meets
    // the record that was clicked. On empty space the current item stays, deletion is disabled and
    // the colour menu is left out.
    if (under)
        setCurrentItem(under);
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("资源菜单"));
    const std::pair<const char*, const char*> entries[] = {
        {"复制", "copy"}, {"粘贴", "paste"}, {"新增", "add"}, {"删除", "delete"}};
    for (const auto& [text, name] : entries) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        // The signal carries this fixed English name and not the visible caption, so a caption can
        // change without touching the receivers.
        const QString value = QString::fromLatin1(name);
        if (value == QLatin1String("delete"))
            action->setEnabled(under != nullptr);
        connect(action, &QAction::triggered, this, [this, value] { emit context_action_requested(value); });
    }
    if (under) {
        menu->addSeparator();
        QMenu* colors = menu->addMenu(QStringLiteral("颜色标签"));
        for (const ColorTagLook& look : COLOR_MAP()) {
            const QString value = look.value;
            connect(colors->addAction(look.menu), &QAction::triggered, this,
                    [this, value] { emit color_tag_requested(value); });
        }
        colors->addSeparator();
        // Removing a tag uses the same signal as setting one, with the word "clear" in place of a
        // colour value; the receiver must treat it apart.
        connect(colors->addAction(QStringLiteral("删除标签")), &QAction::triggered, this,
                [this] { emit color_tag_requested(QStringLiteral("clear")); });
    }
    return menu;
}

void ResourceListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = create_context_menu(viewport()->mapFrom(this, event->pos()));
    menu->exec(event->globalPos());
    menu->deleteLater();
}

// Carries the dragged row as text for handle_drop to read back. The base version is not called,
// since QAbstractItemView removes the dragged rows itself after a move, and the list would then no
// longer match the records.
void ResourceListWidget::startDrag(Qt::DropActions)
{
    if (!currentItem())
        return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData();
    mime->setText(QString::number(currentRow()));
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
}

void ResourceListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags begun in this list are taken. The action is set to a move explicitly, whatever
    // the drag source or the pressed keys proposed.
    if (event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ResourceListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Takes plain values instead of the event and returns true only if a move was reported. In a list
// of five, the text "2" dropped on row 0 emits item_moved(2, 0); the rows themselves are not
// touched here.
bool ResourceListWidget::handle_drop(bool from_self, const QString& text, const QPoint& viewport_pos)
{
    // A text dragged in from elsewhere may also be a number and would otherwise pass for a row.
    if (!from_self)
        return false;
    const std::optional<long long> source = parse_int_strict(text.trimmed());
    // The range is tested on the long long value, so the later cast to int can't cut off a large
    // number and turn it into a valid row.
    if (!source || *source < 0 || *source >= count())
        return false;
    QListWidgetItem* target = itemAt(viewport_pos);
    // A drop between the cards or below the last one has no target and changes nothing; it is not
    // read as a move to the end.
    if (!target)
        return false;
    const int to = row(target);
    const int from = static_cast<int>(*source);
    if (to == from)
        return false;
    emit item_moved(from, to);
    return true;
}

void ResourceListWidget::dropEvent(QDropEvent* event)
{
    const bool from_self = event->source() == this;
    const QString text = event->mimeData() ? event->mimeData()->text() : QString();
    // Starts as false and changes only by handle_drop's answer, so a call that ends early leaves
    // the drop refused.
    bool moved = false;
    guarded_call(QStringLiteral("资源拖动排序"), [&] { moved = handle_drop(from_self, text, event->pos()); });
    if (moved) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// --- reference image grid ------------------------------------------------------------------------------

const QString& ReferenceImagesWidget::IMAGE_FILTER()
{
    static const QString filter = QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp *.gif *.webp);;所有文件 (*.*)");
    return filter;
}

// Each entry is lower case with its dot, because add_dropped_files compares it with the end of a
// lower-cased path. The dialog filter above names the same formats and has to be kept in step.
const QStringList& ReferenceImagesWidget::SUPPORTED_EXT()
{
    static const QStringList ext{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                 QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".webp")};
    return ext;
}

ReferenceImagesWidget::ReferenceImagesWidget(Json images_list, const QString& title, QWidget* parent,
                                             std::function<void()> changed, ImageSelectCallback select)
    : QWidget(parent), on_changed(std::move(changed)), select_image_callback(std::move(select))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QHBoxLayout();
    auto* title_label = new QLabel(title, this);
    header->addWidget(title_label);
    header->addStretch();
    add_button = styled_button(QStringLiteral("添加参考图"), QStringLiteral("success"), this);
    header->addWidget(add_button);
    column->addLayout(header);

    auto* grid_row = new QHBoxLayout();
    grid_row->setContentsMargins(0, 0, 0, 0);
    grid_host_ = new QWidget(this);
    grid_ = new QGridLayout(grid_host_);
    grid_->setSpacing(2);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid_row->addWidget(grid_host_);
    grid_row->addStretch();
    column->addLayout(grid_row);

    hint_label = new QLabel(QStringLiteral("暂无参考图，可点击“添加参考图”或拖拽图片到此处"), this);
    hint_label->setStyleSheet(QStringLiteral("color: #999; font-size: 12px; padding: 10px;"));
    hint_label->setWordWrap(true);
    column->addWidget(hint_label);
    setAcceptDrops(true);
    setAccessibleName(title);
    connect(add_button, &QPushButton::clicked, this, guarded(QStringLiteral("添加参考图"), [this] { add_image(); }));
    // Comes last because filling needs the grid and the hint label. It does not call on_changed,
    // so building the widget is no edit.
    set_images(std::move(images_list));
}

void ReferenceImagesWidget::set_images(Json images_list)
{
    // From here on images_ is always an array; the size tests, index access and erase in the other
    // methods rest on that. Input of another kind counts as an empty list.
    images_ = images_list.is_array() ? std::move(images_list) : Json::array();
    update_display();
}

void ReferenceImagesWidget::rebind(Json images_list)
{
    // Marks that the widget now shows another owner's list. A picker opened at binding 3 finds 4
    // after this call and its answer is dropped, while a plain set_images lets an open picker
    // still answer.
    ++binding_;
    set_images(std::move(images_list));
}

// An entry is either an object with a name and a path or just a path as text. Both are readable
// here; other kinds give an empty path and so an empty cell.
QString ReferenceImagesWidget::entry_path(const Json& entry)
{
    if (entry.is_object())
        return json_str(entry, "filepath");
    if (entry.is_string())
        return qs(entry.get<std::string>());
    return QString();
}

QString ReferenceImagesWidget::entry_name(const Json& entry)
{
    if (entry.is_object())
        return json_str(entry, "img_name");
    // A bare path is named after its file without the last suffix: "a/hero.v2.png" gives
    // "hero.v2".
    if (entry.is_string())
        return QFileInfo(qs(entry.get<std::string>())).completeBaseName();
    return QString();
}

// Brings an entry into the object form before an edit, so a bare path is turned into an object
// only once it is changed. An object is returned whole, so further keys in it survive.
Json ReferenceImagesWidget::as_map(const Json& entry)
{
    if (entry.is_object())
        return entry;
    if (entry.is_string()) {
        const QString path = qs(entry.get<std::string>());
        return Json{{"img_name", ss(QFileInfo(path).completeBaseName())}, {"filepath", ss(path)}};
    }
    return Json{{"img_name", ""}, {"filepath", ""}};
}

// Suggests the first entry's folder for the next pick, or an empty text if there is no entry, no
// path or the folder is gone.
QString ReferenceImagesWidget::start_dir() const
{
    if (images_.empty())
        return QString();
    const QString path = entry_path(images_[0]);
    if (path.isEmpty())
        return QString();
    const QString folder = QFileInfo(path).absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

QWidget* ReferenceImagesWidget::cell(int index) const
{
    return index >= 0 && index < static_cast<int>(cells_.size()) ? cells_[static_cast<size_t>(index)] : nullptr;
}

int ReferenceImagesWidget::cell_count() const
{
    return static_cast<int>(cells_.size());
}

void ReferenceImagesWidget::update_display()
{
    // The cells on show take the entries in order (building one costs more
    // than filling it); the rest are built or let go.
    while (static_cast<int>(cells_.size()) > static_cast<int>(images_.size())) {
        // Cells go from the end, never from the middle, since each one's handlers keep the index
        // it was built with. Deleting entry 1 of 3 thus removes the last cell and refills cell 1
        // with the former entry 2.
        QWidget* old = cells_.back();
        cells_.pop_back();
        // Removed cells take no more input while they wait for deletion.
        old->hide();
        old->setEnabled(false);
        grid_->removeWidget(old);
        // The call may come from a click on a button inside this very cell, so the cell must live
        // until that handler has returned.
        old->deleteLater();
    }
    hint_label->setVisible(images_.empty());
    for (int i = 0; i < static_cast<int>(images_.size()); ++i) {
        const Json& entry = images_[static_cast<size_t>(i)];
        // A new cell is made only when i equals the number of cells, so its place in cells_
        // matches its index. With 3 cells and 5 entries, cells 0 to 2 are refilled and 3 and 4 are
        // built.
        QWidget* cell_widget = i < static_cast<int>(cells_.size()) ? cells_[static_cast<size_t>(i)] : make_cell(i);
        // Showing a shot does not wait for its thumbnails.
        cell_widget->findChild<resource_editor::ClickableImageLabel*>()->set_image_path_later(entry_path(entry));
        auto* name = cell_widget->findChild<QLineEdit*>();
        // Filling a cell is no rename.
        const QSignalBlocker quiet(name);
        name->setText(entry_name(entry));
    }
    grid_host_->adjustSize();
}

// Builds an empty cell; update_display finds its thumbnail and name box by type, so a cell must
// hold just one of each. The index is captured for good, and entries move between cells rather
// than cells between places.
QWidget* ReferenceImagesWidget::make_cell(int i)
{
    auto* cell_widget = new QWidget(grid_host_);
    auto* column = new QVBoxLayout(cell_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->setAlignment(Qt::AlignHCenter);
    auto* thumb = new resource_editor::ClickableImageLabel(QString(), cell_widget);
    thumb->set_thumbnail_size(80, 10);
    column->addWidget(thumb, 0, Qt::AlignHCenter);
    auto* name = new QLineEdit(cell_widget);
    name->setAlignment(Qt::AlignCenter);
    name->setFixedWidth(90);
    name->setStyleSheet(QStringLiteral("font-size: 10px; border: 1px solid #ddd; border-radius: 3px; padding: 2px;"));
    name->setAccessibleName(QStringLiteral("参考图名称"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    auto* change = styled_button(QStringLiteral("更换"), QStringLiteral("primary"), cell_widget, true);
    auto* remove = styled_button(QStringLiteral("删除"), QStringLiteral("danger"), cell_widget, true);
    buttons->addWidget(change);
    buttons->addWidget(remove);
    column->addLayout(buttons);
    // Frozen only after all parts are in the layout, so that the hint covers them; later names and
    // pictures can't change the grid.
    cell_widget->setFixedSize(cell_widget->sizeHint());
    // textChanged also fires when the text is set by code, which is why update_display blocks the
    // box's signals while filling it.
    connect(name, &QLineEdit::textChanged, this, [this, i](const QString& text) {
        guarded_call(QStringLiteral("参考图名称"), [&] { on_name_changed(i, text); });
    });
    connect(change, &QPushButton::clicked, this, guarded(QStringLiteral("更换参考图"), [this, i] { change_image(i); }));
    connect(remove, &QPushButton::clicked, this, guarded(QStringLiteral("删除参考图"), [this, i] { delete_image(i); }));
    // Four cells to a row: index 5 lands in row 1, column 1.
    grid_->addWidget(cell_widget, i / 4, i % 4, Qt::AlignLeft | Qt::AlignTop);
    cells_.push_back(cell_widget);
    return cell_widget;
}

void ReferenceImagesWidget::notify_changed()
{
    if (on_changed)
        on_changed();
}

void ReferenceImagesWidget::pick(const QString& start, const QString& title, std::function<void(const QString&)> apply)
{
    // Calls `apply` only for a choice that was really made. Through the callback route the answer
    // may be late, so it must find the widget alive and the binding unchanged. The pointer test
    // comes first because the functions passed as `apply` hold a plain `this`.
    if (select_image_callback) {
        QPointer<ReferenceImagesWidget> self(this);
        select_image_callback(start, QString(),
                              [self, binding = binding_, apply = std::move(apply)](const QString& chosen) {
                                  if (self && self->binding_ == binding && !chosen.isEmpty())
                                      apply(chosen);
                              });
        return;
    }
    const QString chosen = prompts_or_widgets(prompts).open_file_name(this, title, start, IMAGE_FILTER());
    if (!chosen.isEmpty())
        apply(chosen);
}

void ReferenceImagesWidget::add_image()
{
    pick(start_dir(), QStringLiteral("选择参考图"), [this](const QString& chosen) {
        // New entries are written in object form at the end. The display is brought up to date
        // before the owner is told, so on_changed finds list and cells in agreement.
        images_.push_back(Json{{"img_name", ss(QFileInfo(chosen).completeBaseName())}, {"filepath", ss(chosen)}});
        update_display();
        notify_changed();
    });
}

void ReferenceImagesWidget::change_image(int index)
{
    if (index < 0 || index >= static_cast<int>(images_.size()))
        return;
    const QString path = entry_path(images_[static_cast<size_t>(index)]);
    // The dialog starts beside the picture being replaced; an entry without a path borrows the
    // first entry's folder.
    const QString start = path.isEmpty() ? start_dir() : QFileInfo(path).absolutePath();
    pick(start, QStringLiteral("更换参考图"), [this, index](const QString& chosen) {
        // The list may have shrunk while the picker was open.
        if (index >= static_cast<int>(images_.size()))
            return;
        // Only the path is replaced, and a given name stays: "hero" keeps its name when a.png
        // becomes b.png. A blank name is filled from the new file.
        Json entry = as_map(images_[static_cast<size_t>(index)]);
        entry["filepath"] = ss(chosen);
        if (trim_unicode(json_str(entry, "img_name")).isEmpty())
            entry["img_name"] = ss(QFileInfo(chosen).completeBaseName());
        images_[static_cast<size_t>(index)] = std::move(entry);
        update_display();
        notify_changed();
    });
}

// Runs at every keystroke and stores the text untrimmed. It leaves the cells alone, since
// update_display would set the text again and throw the cursor to the end while the user types.
void ReferenceImagesWidget::on_name_changed(int index, const QString& text)
{
    if (index < 0 || index >= static_cast<int>(images_.size()))
        return;
    Json entry = as_map(images_[static_cast<size_t>(index)]);
    entry["img_name"] = ss(text);
    images_[static_cast<size_t>(index)] = std::move(entry);
    notify_changed();
}

void ReferenceImagesWidget::delete_image(int index)
{
    if (index < 0 || index >= static_cast<int>(images_.size()))
        return;
    images_.erase(images_.begin() + index);
    update_display();
    notify_changed();
}

// Adds what it can and skips the rest, so one unsuitable file doesn't refuse the whole drop.
// Display and owner are updated once for the batch, and not at all if nothing was added.
bool ReferenceImagesWidget::add_dropped_files(const QStringList& paths)
{
    bool added = false;
    for (const QString& path : paths) {
        // Lower-cased just for the comparison: "A.PNG" is accepted, and the stored path keeps its
        // spelling. The ending alone decides; the file is not opened.
        const QString lower = path.toLower();
        const bool supported = std::any_of(SUPPORTED_EXT().begin(), SUPPORTED_EXT().end(),
                                           [&](const QString& ext) { return lower.endsWith(ext); });
        if (path.isEmpty() || !supported)
            continue;
        images_.push_back(Json{{"img_name", ss(QFileInfo(path).completeBaseName())}, {"filepath", ss(path)}});
        added = true;
    }
    if (added) {
        update_display();
        notify_changed();
    }
    return added;
}

void ReferenceImagesWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // While hovering, any drag with URLs is welcomed; the endings are tested only at the drop,
    // which can still be refused.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ReferenceImagesWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ReferenceImagesWidget::dropEvent(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QStringList paths;
    // toLocalFile gives an empty text for a URL that is no local file, such as a web address, and
    // add_dropped_files skips empty paths.
    for (const QUrl& url : event->mimeData()->urls())
        paths.append(url.toLocalFile());
    bool added = false;
    guarded_call(QStringLiteral("拖入参考图"), [&] { added = add_dropped_files(paths); });
    if (added)
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace cq
