/*
 * Shows the characters or props a shot refers to as a grid of small cards, and writes edits back.
 * The entries are not kept here: the owner's `list` hook hands out the JSON array, and a card
 * knows only its position in it, looking the entry up when it needs it. Adding, clearing and
 * removing change the array, refill the cards and then call the `commit` hook; typing a name skips
 * the refill. Cards are reused from one shot to the next, and `rebind` raises a counter by which
 * late answers from pickers, dialogs and decodes are recognised and dropped.
 */
#include "views/reference_cards.h"

#include "data/crash_guard.h"
#include "data/path_utils.h"
#include "data/reference_tracker.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/media_preview.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

namespace cq {

// There is one object per kind, and update_display tells the kinds apart by its address, so a grid
// has to be given this object and not a copy. The "{name}" in the question is filled in by
// on_source_clicked, and "character" is what jump_to_source compares a source's type with.
const ReferenceKind& ReferenceKind::role()
{
    static const ReferenceKind kind{"role_name",
                                    QStringLiteral("引用人物"),
                                    QStringLiteral("人物:"),
                                    QStringLiteral("点击跳转到人物资源"),
                                    QStringLiteral("点击添加到人物资源"),
                                    QStringLiteral("将人物 '{name}' 添加到人物资源文件吗？"),
                                    QStringLiteral("character"),
                                    QStringLiteral("选择人物图片"),
                                    QStringLiteral("人物")};
    return kind;
}

// The values go in by position, so they must keep the order used for the role above.
const ReferenceKind& ReferenceKind::prop()
{
    static const ReferenceKind kind{"prop_name",
                                    QStringLiteral("引用物品"),
                                    QStringLiteral("物品:"),
                                    QStringLiteral("点击跳转到物品资源"),
                                    QStringLiteral("点击添加到物品资源"),
                                    QStringLiteral("将物品 '{name}' 添加到物品资源文件吗？"),
                                    QStringLiteral("prop"),
                                    QStringLiteral("选择物品图片"),
                                    QStringLiteral("物品")};
    return kind;
}

// Looks under the kind's own key first, then under "name". A null counts as absent: {"role_name":
// null, "name": "A"} gives "A". An empty string does not, so a name the user has cleared stays
// empty. An entry that is not an object is shown as its plain value.
QString reference_display_name(const Json& entry, const ReferenceKind& kind)
{
    if (!entry.is_object())
        return entry.is_null() ? QString() : value_str(entry);
    if (const Json* v = json_find(entry, kind.name_key); v && !v->is_null())
        return value_str(*v);
    return json_str(entry, "name");
}

namespace {

// The thumbnail's normal look. show_thumbnail appends the error colours to it, and load_image
// compares against it to see whether they are still on.
const QString THUMB_STYLE = QStringLiteral("border: 1px solid #E4E7ED; border-radius: 3px; background-color: #FAFBFC;");
// The size a card's thumbnail is decoded and cached at.
const QSize THUMB_BOX(80, 80);

}  // namespace

// --- the card ---------------------------------------------------------------------

ReferenceItemWidget::ReferenceItemWidget(int position, const Json& entry, ReferenceListWidget* list_widget,
                                         QWidget* parent, Json source_info)
    : QWidget(parent), position_(position), list_widget_(list_widget)
{
    setObjectName(QStringLiteral("refCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedSize(106, 178);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(3);
    layout->setAlignment(Qt::AlignCenter);

    image_label = new ClickableImageLabel(QString(), this);
    image_label->setFixedSize(80, 80);
    image_label->setAlignment(Qt::AlignCenter);
    image_label->setStyleSheet(THUMB_STYLE);
    image_label->setAcceptDrops(false);
    layout->addWidget(image_label, 0, Qt::AlignCenter);

    name_edit = new QLineEdit(this);
    name_edit->setFixedSize(92, 20);
    name_edit->setAlignment(Qt::AlignCenter);
    name_edit->setStyleSheet(
        QStringLiteral("font-size: 10px; border: 1px solid #E4E7ED; border-radius: 3px; "
                       "padding: 1px 2px; background-color: #FFFFFF;"));
    layout->addWidget(name_edit, 0, Qt::AlignCenter);

    source_label = new QLabel(this);
    source_label->setFixedSize(92, 28);
    source_label->setWordWrap(true);
    source_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    source_label->setCursor(Qt::PointingHandCursor);
    // Names come from the user's data; as plain text, any markup in them is shown literally.
    source_label->setTextFormat(Qt::PlainText);
    // A QLabel has no clicked signal, so its mouse presses are caught in eventFilter.
    source_label->installEventFilter(this);
    layout->addWidget(source_label, 0, Qt::AlignCenter);

    delete_button = new QPushButton(QStringLiteral("删除"), this);
    style_button(delete_button, QStringLiteral("danger"), QStringLiteral("sm"));
    delete_button->setFixedWidth(92);
    layout->addWidget(delete_button, 0, Qt::AlignCenter);

    show_entry(position, entry, std::move(source_info));

    // textEdited fires for typing only. With textChanged, filling the card with another entry
    // would count as an edit and be saved.
    connect(name_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        guarded_call(QStringLiteral("修改引用名称"), [&] { on_name_changed(text); });
    });
    connect(delete_button, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("删除引用"), [this] { delete_self(); }); });
}

// Fills a new card and refills a used one, so everything that depends on the entry has to be set
// here, empty values included, or the last entry would show through.
void ReferenceItemWidget::show_entry(int position, const Json& entry, Json source_info)
{
    position_ = position;
    source_info_ = std::move(source_info);
    const QString path = entry.is_object() ? json_str(entry, "img_path") : QString();
    // Set before load_image, whose answer is compared with it and may come at once.
    image_label->image_path = path;
    // setText, unlike the user's typing, writes nothing.
    name_edit->setText(reference_display_name(entry, kind()));
    // A name too long for the field then shows its beginning.
    name_edit->setCursorPosition(0);
    // An entry that is not a map (a hand-edited file) is shown, not edited.
    name_edit->setReadOnly(!entry.is_object());
    load_image(path);
    update_source_label();
}

// A card without a list falls back to the role texts, so callers need no null check.
const ReferenceKind& ReferenceItemWidget::kind() const
{
    return list_widget_ ? list_widget_->kind() : ReferenceKind::role();
}

void ReferenceItemWidget::load_image(const QString& path)
{
    // Showing a shot does not wait for its thumbnails: each is decoded on a
    // thread and shown if the card still shows that picture.
    const QPointer<ReferenceItemWidget> self(this);
    // The card may have moved on when the answer comes: if a.png was asked for and the card now
    // shows b.png, the paths differ and the pixmap is dropped. The QPointer covers a card deleted
    // meanwhile.
    const bool later = show_preview_later(image_label, path, THUMB_BOX, false, [self, path](const QPixmap& decoded) {
        if (self && self->image_label->image_path == path)
            self->show_thumbnail(decoded);
    });
    // While the decode is still out, a reused card must not show its loading text in the red of an
    // earlier missing file.
    if (later && image_label->styleSheet() != THUMB_STYLE)
        image_label->setStyleSheet(THUMB_STYLE);
}

void ReferenceItemWidget::show_thumbnail(const QPixmap& pixmap)
{
    // A card shows one entry after another: the style is set only when it changes.
    const QString style =
        pixmap.isNull() ? THUMB_STYLE + QStringLiteral(" color: #f44336; font-size: 10px;") : THUMB_STYLE;
    if (image_label->styleSheet() != style)
        image_label->setStyleSheet(style);
    // Any null pixmap gets the missing-file text, whatever made the decode fail.
    if (pixmap.isNull()) {
        image_label->setPixmap(QPixmap());
        image_label->setText(QStringLiteral("文件缺失"));
        return;
    }
    image_label->setPixmap(pixmap);
}

// There are three states: found in the resources (blue, a click jumps there), not found but with a
// path (orange, a click offers to add it), and neither (blank). "found" wins when a path is there
// too. The blank state clears text and tooltip because the card may have shown a linked entry
// before.
void ReferenceItemWidget::update_source_label()
{
    const Json& s = source_info_;
    const bool found = s.is_object() && json_bool(s, "found");
    const QString outside_path = s.is_object() ? json_str(s, "path") : QString();
    if (found) {
        source_label->setText(kind().found_prefix + json_str(s, "name"));
        source_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #2196F3; text-decoration: underline;"));
        source_label->setToolTip(kind().found_tooltip);
    } else if (s.is_object() && !outside_path.isEmpty()) {
        source_label->setText(QStringLiteral("外部引用"));
        source_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #FF9800; text-decoration: underline;"));
        source_label->setToolTip(kind().outside_tooltip);
    } else {
        source_label->setText(QString());
        source_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #999;"));
        source_label->setToolTip(QString());
    }
}

bool ReferenceItemWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == source_label && event->type() == QEvent::MouseButtonPress) {
        // Only the left button acts, but a press of any button on the label is consumed and goes
        // no further.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            guarded_call(QStringLiteral("引用来源"), [this] { on_source_clicked(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ReferenceItemWidget::paintEvent(QPaintEvent*)
{
    // Qt does not draw a style sheet's background and border for a plain QWidget subclass by
    // itself; this primitive does.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// A found source is jumped to straight away; an outside one is added only after the user agrees.
// With neither, the click does nothing.
void ReferenceItemWidget::on_source_clicked()
{
    if (!list_widget_ || !source_info_.is_object())
        return;
    if (json_bool(source_info_, "found")) {
        list_widget_->jump_to_source(source_info_);
        return;
    }
    if (json_str(source_info_, "path").isEmpty())
        return;
    QString text = kind().confirm_text;
    text.replace(QStringLiteral("{name}"), json_str(source_info_, "name"));
    UserPrompts& prompts = prompts_or_widgets(list_widget_->hooks().prompts);
    // The box lets events in: the grid may show another shot by the answer.
    const int binding = list_widget_->binding();
    // position_ counts into the list the grid shows now. After a rebind the same number would name
    // an entry of another shot, so the answer counts only if the binding is still the one the
    // question was asked under.
    if (prompts.confirm(this, QStringLiteral("添加外部引用"), text) && list_widget_ &&
        list_widget_->binding() == binding)
        list_widget_->add_external_to_resource(position_);
}

// Runs on each keystroke and writes straight into the owner's array.
void ReferenceItemWidget::on_name_changed(const QString& text)
{
    if (!list_widget_)
        return;
    // Looked up afresh each time: a pointer kept from earlier would dangle once the array grows or
    // is replaced.
    Json* e = list_widget_->entry(position_);
    if (!e || !e->is_object())
        return;
    (*e)[kind().name_key] = ss(text);
    // The name is left under one key only: {"name": "A"} edited to "B" becomes {"role_name": "B"}
    // in a role grid.
    e->erase("name");
    // Saves without update_display, which would refill this card and throw the cursor back to the
    // start of the field while the user types.
    list_widget_->save_data();
}

// The card is not destroyed by this: the grid refills its cards and hides the surplus one, so the
// button whose click is being handled stays alive.
void ReferenceItemWidget::delete_self()
{
    if (list_widget_)
        list_widget_->remove_reference(this);
}

// --- the grid ---------------------------------------------------------------------

ReferenceListWidget::ReferenceListWidget(const ReferenceKind& kind, QString list_type, ReferenceGridHooks hooks,
                                         QWidget* parent)
    : QWidget(parent), kind_(kind), list_type_(std::move(list_type)), hooks_(std::move(hooks))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout();
    title_label = new QLabel(kind_.title, this);
    header->addWidget(title_label);
    header->addStretch(1);
    add_button = new QPushButton(QStringLiteral("+"), this);
    // A shot shows a grid of each kind for its first frame and another for
    // its video: the name says which one the button adds to.
    add_button->setAccessibleName(
        QStringLiteral("添加%1%2")
            .arg(list_type_ == QLatin1String("video") ? QStringLiteral("视频") : QStringLiteral("首帧"), kind_.noun));
    style_button(add_button, QStringLiteral("success"), QStringLiteral("sm"));
    clear_button = new QPushButton(QStringLiteral("清空"), this);
    style_button(clear_button, QStringLiteral("warning"), QStringLiteral("sm"));
    header->addWidget(add_button);
    header->addWidget(clear_button);
    layout->addLayout(header);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    grid = new QGridLayout();
    grid->setSpacing(6);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addLayout(grid);
    // The stretch takes the spare width, which keeps a short row of cards at the left.
    row->addStretch(1);
    layout->addLayout(row);

    connect(add_button, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("添加引用"), [this] { add_reference(); }); });
    connect(clear_button, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("清空引用"), [this] { clear_references(); }); });
    update_display();
}

UserPrompts& ReferenceListWidget::prompts() const
{
    return prompts_or_widgets(hooks_.prompts);
}

// The pointer leads into the owner's array and holds only until that array changes. It is null for
// a missing list, a value that is not an array or a position out of range, so callers have to
// check it.
Json* ReferenceListWidget::entry(int position) const
{
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    if (!list || !list->is_array() || position < 0 || position >= static_cast<int>(list->size()))
        return nullptr;
    return &(*list)[static_cast<size_t>(position)];
}

// Matches the cards to the entries. Going from 5 entries to 3 hides cards 3 and 4 and refills the
// first three; going back to 5 refills those two and shows them again.
void ReferenceListWidget::update_display()
{
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    const int count = list && list->is_array() ? static_cast<int>(list->size()) : 0;
    // The cards take the entries in order (building one costs more than
    // filling it); those beyond the entries are hidden, kept for the next
    // list with more.
    for (int i = count; i < shown_; ++i)
        cards_[i]->hide();
    for (int i = 0; i < count; ++i) {
        const Json& e = (*list)[static_cast<size_t>(i)];
        // Starts as an empty object, so without a resolver the card's source line stays blank.
        Json source = Json::object();
        if (hooks_.source_resolver && e.is_object())
            source = hooks_.source_resolver(e);
        // cards_ only grows here and is never reordered, so a card's index is also its entry's
        // position and its grid cell.
        if (i < cards_.size()) {
            cards_[i]->show_entry(i, e, std::move(source));
            if (i >= shown_)
                cards_[i]->show();
            continue;
        }
        ReferenceItemWidget* card =
            &kind_ == &ReferenceKind::prop()
                ? static_cast<ReferenceItemWidget*>(new PropItemWidget(i, e, this, this, source))
                : new RoleItemWidget(i, e, this, this, source);
        // Cells fill row by row: the card at index COLUMNS is the first of the second row.
        grid->addWidget(card, i / COLUMNS, i % COLUMNS, Qt::AlignLeft | Qt::AlignTop);
        cards_.append(card);
    }
    // Updated only after both loops, which need the previous count to know which cards were
    // visible.
    shown_ = count;
    adjustSize();
}

// Points the grid at another list, usually another shot's. Raising binding_ makes answers asked
// for under the old hooks fail their check, so they cannot land in the new list.
void ReferenceListWidget::rebind(ReferenceGridHooks hooks)
{
    hooks_ = std::move(hooks);
    ++binding_;
    update_display();
}

void ReferenceListWidget::jump_to_source(const Json& source_info)
{
    // A source of the other kind is ignored, as its index would count into a different resource
    // list.
    if (!hooks_.jump_callback || json_str(source_info, "type") != kind_.source_type)
        return;
    hooks_.jump_callback(static_cast<int>(json_int(source_info, "index", -1)));
}

// The entry itself stays as it is here; the owner's callback does the adding.
void ReferenceListWidget::add_external_to_resource(int position)
{
    const Json* e = entry(position);
    if (!e)
        return;
    // Passed as a copy, because the callback may change the array that `e` points into.
    if (hooks_.add_external_callback)
        hooks_.add_external_callback(Json(*e));
    // Resolves the sources again, so a card whose picture is now among the resources can turn from
    // outside to found.
    update_display();
}

// The first entry whose picture path is valid decides the folder. Otherwise the owner's default is
// used, or an empty string when there is none.
QString ReferenceListWidget::get_default_dir() const
{
    if (const Json* list = hooks_.list ? hooks_.list(false) : nullptr; list && list->is_array()) {
        for (const Json& e : *list) {
            const QString path = e.is_object() ? json_str(e, "img_path") : QString();
            if (is_file_path_valid(path))
                return QFileInfo(path).absolutePath();
        }
    }
    return hooks_.owner_default_dir ? hooks_.owner_default_dir() : QString();
}

// Takes one of two ways: the owner's picker when it supplies one, else a plain file dialog
// followed by a trial decode. Either way the entry is added in append_entry.
void ReferenceListWidget::add_reference()
{
    const QString start = get_default_dir();
    if (hooks_.select_image_callback) {
        // The picker is modeless: it may answer after this grid was replaced
        // or shows the next shot, and then the answer is dropped.
        QPointer<ReferenceListWidget> self(this);
        // The binding is copied when the picker opens and compared when it answers.
        hooks_.select_image_callback(start, [self, binding = binding_](const QString& path, const Json& source) {
            if (self && self->binding_ == binding)
                guarded_call(QStringLiteral("添加引用"), [&] { self->on_image_picked(path, source); });
        });
        return;
    }
    const QString file = prompts().open_file_name(this, kind_.dialog_title, start,
                                                  QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp *.gif)"));
    if (file.isEmpty())
        return;
    if (!is_file_path_valid(file)) {
        prompts().warning(this, QStringLiteral("警告"), QStringLiteral("选择的图片文件无效"));
        return;
    }
    // Decoded off the GUI thread at the card's size (a chosen picture may be
    // 12000 x 12000), which proves it a picture and leaves its thumbnail
    // cached; it is added to the shot this grid still shows then.
    const QString path = normalize_path(file);
    QPointer<ReferenceListWidget> self(this);
    preview_later(this, path, THUMB_BOX, false, [self, binding = binding_, path](const QPixmap& thumbnail) {
        // This check comes before the null test, so a failed decode brings up no warning once the
        // grid has moved on.
        if (!self || self->binding_ != binding)
            return;
        if (thumbnail.isNull()) {
            self->prompts().warning(self, QStringLiteral("警告"), QStringLiteral("选择的文件不是有效的图片或无法加载"));
            return;
        }
        self->append_entry(file_stem(path), path);
    });
}

// Turns the picker's answer into an entry. The source's own name is preferred; without one the
// file's stem is used, cleaned only if the source was found.
void ReferenceListWidget::on_image_picked(const QString& path, const Json& source)
{
    if (path.isEmpty())
        return;
    const bool found = source.is_object() && json_bool(source, "found");
    QString name = source.is_object() ? json_str(source, "name") : QString();
    if (name.isEmpty())
        name = found ? _clean_name(file_stem(path)) : file_stem(path);
    Json e = Json::object();
    e[kind_.name_key] = ss(name);
    e["img_path"] = ss(path);
    // The owner gets a picture that is not yet a resource before the entry is appended, so the
    // redraw in append_entry resolves its source after the callback has run.
    if (!found && hooks_.add_external_callback)
        hooks_.add_external_callback(e);
    append_entry(name, path);
}

// This is the one place that calls the `list` hook with true; reading and removing pass false. If
// no array comes back the entry is dropped and nothing is saved.
void ReferenceListWidget::append_entry(const QString& name, const QString& path)
{
    Json* list = hooks_.list ? hooks_.list(true) : nullptr;
    if (!list || !list->is_array())
        return;
    Json e = Json::object();
    e[kind_.name_key] = ss(name);
    e["img_path"] = ss(path);
    list->push_back(std::move(e));
    update_display();
    save_data();
}

// Empties the array in place, so the owner's document keeps the same value object. The cards are
// only hidden, ready for the next entries.
void ReferenceListWidget::clear_references()
{
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    if (!list || !list->is_array())
        return;
    *list = Json::array();
    update_display();
    save_data();
}

// Removing card 1 of 3 moves entry 2 down to position 1; the refill then shows it on card 1 and
// hides card 2. A card that is not in the grid gives -1 and changes nothing.
void ReferenceListWidget::remove_reference(ReferenceItemWidget* widget)
{
    const int position = cards().indexOf(widget);
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    if (position < 0 || !list || !list->is_array() || position >= static_cast<int>(list->size()))
        return;
    list->erase(list->begin() + position);
    update_display();
    save_data();
}

// Without a commit hook the change simply stays in the owner's array.
void ReferenceListWidget::save_data()
{
    if (hooks_.commit)
        hooks_.commit();
}

}  // namespace cq
