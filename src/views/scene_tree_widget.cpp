/*
 * Shows the scene document as a two-level tree: scenes are top-level rows, their camera set-ups
 * are child rows, and a row's position equals its index in the JSON arrays. Loading builds the
 * rows from the held document; afterwards the workspace's records_changed signal refills them in
 * place. Moves and colour tags edit the records directly, but just while the workspace still has
 * this same document open, and then commit. Adding and deleting are left to whoever listens to the
 * emitted requests. Dots come from image paths and running tasks, and the reference marks from the
 * use tables held by the base view.
 */
#include "views/scene_tree_widget.h"

#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/path_utils.h"
#include "data/reference_tracker.h"
#include "generation/generation_tasks.h"
#include "host/view_host.h"
#include "ui/ui_theme.h"
#include "views/storyboard_list_widget.h"
#include "workspace/documents.h"
#include "workspace/scene_ops.h"
#include "workspace/workspace.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

const QString SCENE_ROW = QStringLiteral("scene");
const QString CAMERA_ROW = QStringLiteral("camera");

// A 12 x 12 dot of one colour; four colours in all, drawn once each.
QIcon status_dot(const QString& color)
{
    // The cache lives as long as the program and holds pixmaps, so this function belongs on the
    // GUI thread.
    static QMap<QString, QIcon> icons;
    const auto it = icons.constFind(color);
    if (it != icons.constEnd())
        return *it;
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(color));
    painter.setBrush(QColor(color));
    // The circle spans 1 to 11, and its one-pixel outline adds half a pixel on either side, so the
    // smoothed edge still fits within the 12 pixels.
    painter.drawEllipse(1, 1, 10, 10);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return *icons.insert(color, QIcon(pixmap));
}

// The scene's cleaned name, or "场景{n}" when it has no `scene_name` (an
// empty name stays empty).
QString scene_row_text(const Json& scene, int scene_index)
{
    const Json* name = json_find(scene, "scene_name");
    return name ? _clean_name(value_str(*name)) : QStringLiteral("场景%1").arg(scene_index + 1);
}

// A set-up's label; an absent id is the one a new set-up at that place
// would get.
QString camera_row_text(const Json& setup, int scene_index, int setup_index)
{
    if (json_find(setup, "shot_id"))
        return camera_setup_label(setup);
    // The label is made from a temporary object, so showing a computed id doesn't write it into
    // the record.
    Json shown = Json::object();
    shown["shot_id"] = ss(camera_setup_id(scene_index, setup_index));
    for (const char* key : {"camera_position", "camera_direction"}) {
        if (const Json* v = json_find(setup, key))
            shown[key] = *v;
    }
    return camera_setup_label(shown);
}

// The order of the tests sets the priority: a running task wins even when an older picture exists,
// and an empty path is Unset rather than Missing.
SceneTreeWidget::ImageState image_state(const QString& path, bool generating)
{
    if (generating)
        return SceneTreeWidget::ImageState::Generating;
    if (path.isEmpty())
        return SceneTreeWidget::ImageState::Unset;
    // A folder is not a picture: the dot agrees with what generation accepts.
    return is_file_path_valid(path) ? SceneTreeWidget::ImageState::Present : SceneTreeWidget::ImageState::Missing;
}

// Paints column 2's colour tag as a pill, the look of the shot cards' tag.
class ColorPillDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // An invalid index carries no text or icon, so the base class draws just the row's
        // background and its selected or hover look, and the pill goes on top.
        QStyledItemDelegate::paint(painter, option, QModelIndex());
        const ColorTagLook* look = color_tag_look(index.data(SceneTreeWidget::ColorTagRole).toString());
        if (!look)
            return;
        QFont font = option.font;
        font.setPixelSize(10);
        const QFontMetrics metrics(font);
        // The padding is 6 px at each side and 2 px above and below: a text 20 px wide gives a
        // pill 32 px wide.
        const QSize size(metrics.horizontalAdvance(look->pill) + 12, metrics.height() + 4);
        QRect box(QPoint(0, 0), size);
        box.moveCenter(option.rect.center());
        // The view uses the same painter for other cells, so the pen, font and render hint must be
        // restored afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(box), 8, 8);
        painter->fillPath(shape, QColor(look->color));
        painter->setPen(Qt::white);
        painter->setFont(font);
        painter->drawText(box, Qt::AlignCenter, look->pill);
        painter->restore();
    }
};

// Wraps the action in guarded_call under the button's own text. An empty `run` leaves the callback
// unset, as for the batch button, which opens a menu instead.
ToolbarButtonSpec tree_button(const QString& key, const QString& text, const QString& kind, std::function<void()> run,
                              bool new_row = false)
{
    ToolbarButtonSpec desc;
    desc.key = key;
    desc.text = text;
    desc.kind = kind;
    desc.new_row = new_row;
    if (run)
        desc.callback = [text, run = std::move(run)] { guarded_call(text, run); };
    return desc;
}

}  // namespace

SceneTreeWidget::SceneTreeWidget(ViewHost& host, QWidget* parent)
    : SceneTreeView(parent ? parent : host.host_widget()), host_(host)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    tree->setColumnCount(3);
    tree->setHeaderHidden(true);
    // The name column takes what the page leaves, so the marks and pills
    // stay in view in the narrow list panel; "已引用" in the theme's font
    // needs more than 55 px.
    tree->setColumnWidth(0, 200);
    tree->setColumnWidth(1, 72);
    tree->setColumnWidth(2, 44);
    // With the last section stretching, column 2 would ignore its fixed 44 px and take space from
    // the names.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    // The view doesn't take ownership of a delegate, so the tree is made its parent and deletes
    // it.
    tree->setItemDelegateForColumn(2, new ColorPillDelegate(tree));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setStyleSheet(
        QStringLiteral("QTreeWidget { border: none; background: #f5f5f5; outline: none; }"
                       "QTreeWidget::item { padding: 4px; border-bottom: 1px solid #e0e0e0; }"
                       "QTreeWidget::item:selected { background: #BBDEFB; color: black; }"
                       "QTreeWidget::item:hover { background: #E3F2FD; }"));
    layout->addWidget(tree);

    batch_menu = new QMenu(this);
    batch_menu->addAction(QStringLiteral("批量生成场景图"), this,
                          [this] { run_batch(batch_generate_scene_whole_views, QStringLiteral("批量生成场景图")); });
    batch_menu->addAction(QStringLiteral("批量生成机位图"), this,
                          [this] { run_batch(batch_generate_camera_images, QStringLiteral("批量生成机位图")); });

    ToolbarButtonSpec batch =
        tree_button(QStringLiteral("batch"), QStringLiteral("批量生成"), QStringLiteral("warning"), {});
    batch.menu = batch_menu;
    // The keys given here are the ones update_buttons() looks up in bottom_btns; a key changed in
    // one place alone leaves that button's enabled state unmanaged.
    std::tie(bottom_toolbar, bottom_btns) =
        create_bottom_toolbar({tree_button(QStringLiteral("add_scene"), QStringLiteral("新增场景"),
                                           QStringLiteral("success"), [this] { emit add_scene_requested(); }),
                               tree_button(QStringLiteral("add_camera"), QStringLiteral("新增镜头"),
                                           QStringLiteral("success"), [this] { add_camera_here(); }),
                               tree_button(QStringLiteral("delete"), QStringLiteral("删除"), QStringLiteral("danger"),
                                           [this] { delete_current(); }),
                               // Three rows: six buttons in one row don't fit the list panel's width.
                               tree_button(
                                   QStringLiteral("up"), QStringLiteral("上移"), QStringLiteral("primary"),
                                   [this] { move_current(-1); }, true),
                               tree_button(QStringLiteral("down"), QStringLiteral("下移"), QStringLiteral("primary"),
                                           [this] { move_current(1); }),
                               batch,
                               tree_button(
                                   QStringLiteral("expand_all"), QStringLiteral("全部展开"), QStringLiteral("primary"),
                                   [this] { tree->expandAll(); }, true),
                               tree_button(QStringLiteral("collapse_all"), QStringLiteral("全部收缩"),
                                           QStringLiteral("primary"), [this] { tree->collapseAll(); })},
                              this);
    layout->addWidget(bottom_toolbar);

    connect(tree, &QTreeWidget::currentItemChanged, this,
            guarded(QStringLiteral("场景树按钮"), [this] { update_buttons(); }));
    // popup() returns at once, so the menu can't be deleted here. WA_DeleteOnClose frees it;
    // without that, every right click would leave another menu behind until this widget goes.
    connect(tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        guarded_call(QStringLiteral("场景树菜单"), [&] {
            QMenu* menu = create_context_menu(position);
            if (!menu)
                return;
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(tree->viewport()->mapToGlobal(position));
        });
    });
    // A generation result or a panel edit changed scenes in place.
    connect(&host_.workspace(), &Workspace::records_changed, this, [this](const QString& kind, int first, int last) {
        if (kind == KIND_SCENE)
            guarded_call(QStringLiteral("场景树刷新"), [&] { refresh_scene_rows(first, last); });
    });
    // No row has been selected yet, so the starting state of the buttons has to be set by hand.
    update_buttons();
}

// --- records ------------------------------------------------------------------------------

Json* SceneTreeWidget::open_scenes()
{
    // Gives write access, and just while the workspace still has this very document open. After
    // another file is opened, a late click gets null and can't change the old records.
    if (!document_ || !host_.workspace().is_open(KIND_SCENE, document_))
        return nullptr;
    return document_records(document_.get(), KIND_SCENE);
}

std::shared_ptr<const RecordKeys> SceneTreeWidget::open_keys() const
{
    // Follows the same rule as open_scenes(): keys of another open document would not belong to
    // the rows shown here.
    if (!document_ || !host_.workspace().is_open(KIND_SCENE, document_))
        return nullptr;
    return host_.workspace().record_keys(KIND_SCENE);
}

const Json* SceneTreeWidget::loaded_scenes() const
{
    // Read access has no open check, unlike open_scenes(), so rows can still be filled from the
    // document held here.
    return document_records(document_.get(), KIND_SCENE);
}

// Returns a pointer into the document's own array, or null when nothing is loaded or the index is
// out of range. Use it at once and don't keep it across an edit that moves or removes records.
const Json* SceneTreeWidget::scene_record(int scene_index) const
{
    const Json* scenes = loaded_scenes();
    if (!scenes || scene_index < 0 || scene_index >= static_cast<int>(scenes->size()))
        return nullptr;
    return &(*scenes)[static_cast<size_t>(scene_index)];
}

// Checks the scene first and then the set-up, so a stale pair of indexes gives null rather than a
// read past the end.
const Json* SceneTreeWidget::camera_record(int scene_index, int camera_index) const
{
    const Json* scene = scene_record(scene_index);
    if (!scene)
        return nullptr;
    const Json& setups = json_array(*scene, "camera_setups");
    if (camera_index < 0 || camera_index >= static_cast<int>(setups.size()))
        return nullptr;
    return &setups[static_cast<size_t>(camera_index)];
}

// --- loading and rows ---------------------------------------------------------------------

void SceneTreeWidget::load_data(std::shared_ptr<Json> scene_document)
{
    // The new document must be in place before any row is filled, because the fill methods read
    // their records through document_ and not from an argument.
    document_ = std::move(scene_document);
    tree->clear();
    const Json* scenes = loaded_scenes();
    if (scenes) {
        for (int s = 0; s < static_cast<int>(scenes->size()); ++s) {
            // Creating the item with the tree as parent appends it, which makes its position equal
            // to `s`. Later lookups by index rely on that.
            auto* row = new QTreeWidgetItem(tree);
            fill_scene_row(row, s);
            row->setExpanded(true);
        }
        if (tree->topLevelItemCount() > 0 && !tree->currentItem()) {
            tree->setCurrentItem(tree->topLevelItem(0));
            tree->scrollToItem(tree->topLevelItem(0));
        }
    }
    update_buttons();
}

// Brings a scene row and its children in line with the record. It reuses the items, so a refill
// keeps the selection and expansion of rows that remain.
void SceneTreeWidget::fill_scene_row(QTreeWidgetItem* row, int scene_index)
{
    const Json* scene = scene_record(scene_index);
    if (!scene)
        return;
    // A camera index of -1 marks a row that stands for the scene itself.
    set_item_data(row, {SCENE_ROW, scene_index, -1});
    // The text must be set before the pill and the mark: set_pill() copies it into the tooltip,
    // and set_scene_mark() looks the scene up by it.
    row->setText(0, scene_row_text(*scene, scene_index));
    set_dot(row, scene_image_state(scene_index));
    set_pill(row, *scene);
    set_scene_mark(row);
    const Json& setups = json_array(*scene, "camera_setups");
    const int count = static_cast<int>(setups.size());
    // Child rows are matched by count, then rewritten by position. With 4 rows and 2 set-ups, the
    // last two rows go; with 2 rows and 4 set-ups, two are appended. takeChild() hands over
    // ownership, so the row must be deleted here.
    while (row->childCount() > count)
        delete row->takeChild(row->childCount() - 1);
    while (row->childCount() < count)
        new QTreeWidgetItem(row);
    for (int c = 0; c < count; ++c)
        fill_camera_row(row->child(c), scene_index, c);
}

void SceneTreeWidget::fill_camera_row(QTreeWidgetItem* row, int scene_index, int camera_index)
{
    const Json* setup = camera_record(scene_index, camera_index);
    if (!setup)
        return;
    set_item_data(row, {CAMERA_ROW, scene_index, camera_index});
    // As with scenes, the text comes before set_pill(), which builds the tooltip from it.
    row->setText(0, camera_row_text(*setup, scene_index, camera_index));
    set_dot(row, camera_image_state(scene_index, camera_index));
    set_pill(row, *setup);
    set_camera_mark(row, *setup);
}

void SceneTreeWidget::set_dot(QTreeWidgetItem* row, ImageState state)
{
    row->setIcon(0, status_dot(image_state_color(state)));
}

void SceneTreeWidget::set_pill(QTreeWidgetItem* row, const Json& record)
{
    const ColorTagLook* look = color_tag_look(color_tag(record));
    const QString tip = look ? QStringLiteral("颜色标签：%1").arg(look->pill) : QString();
    // Stores the tag value that the delegate reads back when painting. A tag without a look is
    // stored as an empty string, and column 2 then has no tooltip either.
    row->setData(2, ColorTagRole, look ? look->value : QString());
    // A long label is cut in its column; the tooltip has it whole.
    const QString label = row->text(0);
    row->setToolTip(0, plain_tooltip(tip.isEmpty() ? label : label + QLatin1Char('\n') + tip));
    row->setToolTip(2, tip);
}

void SceneTreeWidget::set_scene_mark(QTreeWidgetItem* row)
{
    // The lookup key is the cleaned row text, not the record, so a scene without a name is looked
    // up by its numbered label. A name missing from the table yields an empty entry and counts as
    // unreferenced.
    const bool referenced = !scene_refs().value(_clean_name(row->text(0))).empty();
    row->setText(1, referenced ? QStringLiteral("已引用") : QStringLiteral("未引用"));
    row->setForeground(1, QColor(referenced ? QStringLiteral("#4CAF50") : QStringLiteral("#f44336")));
    row->setTextAlignment(1, Qt::AlignCenter);
}

void SceneTreeWidget::set_camera_mark(QTreeWidgetItem* row, const Json& setup)
{
    // Set-ups are matched by normalized image path, so two that share a picture share the mark.
    // Without a picture a set-up can't be referenced, and the empty path must not reach the
    // lookup.
    const QString path = _normalize_path(json_str(setup, "img_file_path"));
    const bool referenced = !path.isEmpty() && !camera_refs().value(path).empty();
    row->setText(1, referenced ? QStringLiteral("已引用") : QStringLiteral("未引用"));
    row->setForeground(1, QColor(referenced ? QStringLiteral("#4CAF50") : QStringLiteral("#f44336")));
    row->setTextAlignment(1, Qt::AlignCenter);
}

// Refills existing rows but adds or removes no scene row; a changed number of scenes needs
// load_data(). Camera rows do follow their count, through fill_scene_row().
void SceneTreeWidget::refresh_scene_rows(int first, int last)
{
    if (!document_ || !host_.workspace().is_open(KIND_SCENE, document_))
        return;
    // The range is clamped to the rows that exist: with 3 rows, a report of -1 to 99 refills rows
    // 0 to 2.
    last = std::min(last, tree->topLevelItemCount() - 1);
    for (int s = std::max(first, 0); s <= last; ++s)
        fill_scene_row(tree->topLevelItem(s), s);
    // A refill can change the number of set-ups, and with it whether the current camera can move
    // down, without any change of selection.
    update_buttons();
}

void SceneTreeWidget::set_scene_refs(const ReferenceUses& refs)
{
    // The base class takes the new table first, because set_scene_mark() reads it back through
    // scene_refs().
    SceneTreeView::set_scene_refs(refs);
    for (int s = 0; s < tree->topLevelItemCount(); ++s)
        set_scene_mark(tree->topLevelItem(s));
}

void SceneTreeWidget::set_camera_refs(const ReferenceUses& refs)
{
    SceneTreeView::set_camera_refs(refs);
    for (int s = 0; s < tree->topLevelItemCount(); ++s) {
        QTreeWidgetItem* scene_row = tree->topLevelItem(s);
        for (int c = 0; c < scene_row->childCount(); ++c) {
            // The mark depends on the record's image path, so a row without a matching record
            // keeps its old mark.
            if (const Json* setup = camera_record(s, c))
                set_camera_mark(scene_row->child(c), *setup);
        }
    }
}

// --- dots -----------------------------------------------------------------------------------

SceneTreeWidget::ImageState SceneTreeWidget::scene_image_state(int scene_index) const
{
    const Json* scene = scene_record(scene_index);
    if (!scene)
        return ImageState::Unset;
    const QString scene_file = host_.workspace().path(KIND_SCENE);
    bool generating = false;
    // The task query needs the scene file's path. Without one the row counts as not generating,
    // and its dot depends on the image path alone.
    if (!scene_file.isEmpty()) {
        generation_tasks::ActiveTaskFilter filter;
        filter.scene_index = scene_index;
        // With -1 the query is for the scene's own picture; camera_image_state() passes a real
        // index for a set-up's picture.
        filter.camera_index = -1;
        filter.task_type = QStringLiteral("image");
        filter.json_path = scene_file;
        filter.records = document_;
        filter.keys = open_keys();
        generating = generation_tasks::is_generating(filter);
    }
    return image_state(json_str(*scene, "whole_view_img_file_path"), generating);
}

SceneTreeWidget::ImageState SceneTreeWidget::camera_image_state(int scene_index, int camera_index) const
{
    const Json* setup = camera_record(scene_index, camera_index);
    if (!setup)
        return ImageState::Unset;
    const QString scene_file = host_.workspace().path(KIND_SCENE);
    bool generating = false;
    if (!scene_file.isEmpty()) {
        generation_tasks::ActiveTaskFilter filter;
        filter.scene_index = scene_index;
        filter.camera_index = camera_index;
        filter.task_type = QStringLiteral("image");
        filter.json_path = scene_file;
        filter.records = document_;
        filter.keys = open_keys();
        generating = generation_tasks::is_generating(filter);
    }
    return image_state(json_str(*setup, "img_file_path"), generating);
}

QString SceneTreeWidget::image_state_color(ImageState state)
{
    // There is no default case, so a compiler can warn about a state added later. Missing leaves
    // the switch and takes the red below.
    switch (state) {
    case ImageState::Generating:
        return QStringLiteral("#2196F3");
    case ImageState::Unset:
        return QStringLiteral("#9E9E9E");
    case ImageState::Present:
        return QStringLiteral("#4CAF50");
    case ImageState::Missing:
        break;
    }
    return QStringLiteral("#f44336");
}

// Renews the dot and pill but not the name or reference mark, which need fill_scene_row() or new
// reference tables. An index without a row or record is ignored.
void SceneTreeWidget::update_scene_icon(int scene_index)
{
    QTreeWidgetItem* row = scene_index >= 0 ? tree->topLevelItem(scene_index) : nullptr;
    const Json* scene = scene_record(scene_index);
    if (!row || !scene)
        return;
    set_dot(row, scene_image_state(scene_index));
    set_pill(row, *scene);
}

void SceneTreeWidget::update_camera_icon(int scene_index, int camera_index)
{
    QTreeWidgetItem* scene_row = scene_index >= 0 ? tree->topLevelItem(scene_index) : nullptr;
    QTreeWidgetItem* row = scene_row && camera_index >= 0 ? scene_row->child(camera_index) : nullptr;
    const Json* setup = camera_record(scene_index, camera_index);
    if (!row || !setup)
        return;
    set_dot(row, camera_image_state(scene_index, camera_index));
    set_pill(row, *setup);
    // The mark is renewed with the dot because it is keyed by the image path, which a new picture
    // may have changed.
    set_camera_mark(row, *setup);
}

// Checks the picture files again for the whole tree, which catches files that appeared or vanished
// on disk without any record being changed.
void SceneTreeWidget::refresh_image_status_icons()
{
    for (int s = 0; s < tree->topLevelItemCount(); ++s) {
        update_scene_icon(s);
        for (int c = 0; c < tree->topLevelItem(s)->childCount(); ++c)
            update_camera_icon(s, c);
    }
}

// --- buttons --------------------------------------------------------------------------------

void SceneTreeWidget::update_buttons()
{
    // The limits come from the workspace's open records and not from the number of rows.
    const int scenes = host_.workspace().record_count(KIND_SCENE);
    const auto current = _current_item_data();
    int setups = 0;
    if (current) {
        if (const Json* scene = host_.workspace().record(KIND_SCENE, current->scene_index))
            setups = static_cast<int>(json_array(*scene, "camera_setups").size());
    }
    const bool is_scene = current && current->type == SCENE_ROW;
    const bool is_camera = current && current->type == CAMERA_ROW;
    const auto enable = [this](const char* key, bool on) {
        if (QPushButton* b = bottom_btns.value(QString::fromLatin1(key)))
            b->setEnabled(on);
    };
    // Without an open scene file there is nothing to add a scene to.
    enable("add_scene", open_scenes() != nullptr);
    enable("add_camera", scenes > 0);
    enable("delete", current.has_value());
    // Moves stay within one list, so the ends switch off a direction. With 3 scenes, the one at
    // index 2 can go up but not down; a set-up at index 0 can't move up into the scene before it.
    enable("up", (is_scene && current->scene_index > 0) || (is_camera && current->camera_index > 0));
    enable("down",
           (is_scene && current->scene_index < scenes - 1) || (is_camera && current->camera_index < setups - 1));
    enable("expand_all", scenes > 0);
    enable("collapse_all", scenes > 0);
    enable("batch", scenes > 0);
}

void SceneTreeWidget::run_batch(const std::function<void()>& hook, const QString& feature)
{
    // Calling an empty std::function would throw, so a hook that isn't set leads to the host's
    // notice instead.
    guarded_call(feature, [&] {
        if (hook)
            hook();
        else
            host_.show_not_available(feature);
    });
}

void SceneTreeWidget::add_camera_here()
{
    const auto current = _current_item_data();
    const int scenes = host_.workspace().record_count(KIND_SCENE);
    // A selected camera row also carries its scene's index, so the new camera goes to that scene.
    // With nothing selected the last scene is taken, for example index 2 of 3; with no scenes
    // nothing is emitted.
    if (current)
        emit add_camera_requested(current->scene_index);
    else if (scenes > 0)
        emit add_camera_requested(scenes - 1);
}

// Just sends the request for the current row; no record or row is removed here.
void SceneTreeWidget::delete_current()
{
    const auto current = _current_item_data();
    if (!current)
        return;
    if (current->type == CAMERA_ROW)
        emit delete_camera_requested(current->scene_index, current->camera_index);
    else
        emit delete_scene_requested(current->scene_index);
}

// --- moves and colour tags ----------------------------------------------------------------------

void SceneTreeWidget::move_current(int step)
{
    // Moves the current record one place up (-1) or down (1) within its own list. The tree items
    // stay where they are: the records change places, and the rows are rewritten by position when
    // records_changed arrives.
    const auto current = _current_item_data();
    Json* scenes = open_scenes();
    if (!current || !scenes || (step != 1 && step != -1))
        return;
    const int count = static_cast<int>(scenes->size());
    const int s = current->scene_index;
    if (current->type == SCENE_ROW) {
        const int target = s + step;
        if (s < 0 || s >= count || target < 0 || target >= count)
            return;
        QTreeWidgetItem* from_row = tree->topLevelItem(s);
        QTreeWidgetItem* to_row = tree->topLevelItem(target);
        if (!from_row || !to_row)
            return;
        std::swap((*scenes)[static_cast<size_t>(s)], (*scenes)[static_cast<size_t>(target)]);
        // The workspace learns of the new order before commit() reports the rows as changed.
        host_.workspace().note_rearranged(KIND_SCENE, source_after_swap(count, s, target));
        // Each scene keeps its own expansion as it changes place.
        const bool from_open = from_row->isExpanded();
        // Both states are read before either is set; otherwise the second row would get back its
        // own value.
        const bool to_open = to_row->isExpanded();
        from_row->setExpanded(to_open);
        to_row->setExpanded(from_open);
        // The range must run upwards and cover both rows: moving scene 2 up gives target 1, and
        // rows 1 to 2 are reported.
        host_.workspace().commit(KIND_SCENE, std::min(s, target), std::max(s, target));
        // The item at the target position now stands for the moved scene, so selecting it lets
        // repeated clicks carry the same scene further.
        tree->setCurrentItem(to_row);
        tree->scrollToItem(to_row);
        return;
    }
    if (s < 0 || s >= count)
        return;
    Json* setups = json_list_for_edit((*scenes)[static_cast<size_t>(s)], "camera_setups");
    const int c = current->camera_index;
    const int target = c + step;
    if (!setups || c < 0 || c >= static_cast<int>(setups->size()) || target < 0 ||
        target >= static_cast<int>(setups->size()))
        return;
    std::swap((*setups)[static_cast<size_t>(c)], (*setups)[static_cast<size_t>(target)]);
    host_.workspace().note_setups_rearranged(s, source_after_swap(static_cast<int>(setups->size()), c, target));
    // Both set-ups belong to one scene, so a single scene row is reported.
    host_.workspace().commit(KIND_SCENE, s, s);
    // The row is looked up after the commit, since a refill can delete surplus child rows and
    // leave an earlier pointer dangling.
    QTreeWidgetItem* scene_row = tree->topLevelItem(s);
    if (QTreeWidgetItem* row = scene_row ? scene_row->child(target) : nullptr) {
        scene_row->setExpanded(true);
        tree->setCurrentItem(row);
        tree->scrollToItem(row);
    }
}

// Tags the scene itself when camera_index is negative, otherwise that set-up. An empty colour is
// what the menu's remove entry passes.
void SceneTreeWidget::set_color_tag(const QString& color, int scene_index, int camera_index)
{
    Json* scenes = open_scenes();
    if (!scenes || scene_index < 0 || scene_index >= static_cast<int>(scenes->size()))
        return;
    Json* target = &(*scenes)[static_cast<size_t>(scene_index)];
    if (camera_index >= 0) {
        Json* setups = json_list_for_edit(*target, "camera_setups");
        if (!setups || camera_index >= static_cast<int>(setups->size()))
            return;
        target = &(*setups)[static_cast<size_t>(camera_index)];
    }
    // The cq:: prefix is needed because the member of the same name hides the free function. A
    // false result ends here without a commit.
    if (!cq::set_color_tag(*target, color))
        return;
    host_.workspace().commit(KIND_SCENE, scene_index, scene_index);
}

// Returns null when no scene document is open. The menu is a child of this widget, and the caller
// shows it and arranges its deletion.
QMenu* SceneTreeWidget::create_context_menu(const QPoint& position)
{
    if (!open_scenes())
        return nullptr;
    QTreeWidgetItem* item = tree->itemAt(position);
    if (item)
        tree->setCurrentItem(item);
    const auto row = item_data(item);
    auto* menu = new QMenu(this);
    const auto add = [this](QMenu* to, const QString& text, std::function<void()> run) {
        to->addAction(text, this, [text, run = std::move(run)] { guarded_call(text, run); });
    };
    add(menu, QStringLiteral("新增场景"), [this] { emit add_scene_requested(); });
    if (!row)
        return menu;
    // The entries capture a copy of the row's indexes, not the item, because the tree item may be
    // deleted while the menu is open.
    const SceneTreeItemData clicked = *row;
    const bool camera = clicked.type == CAMERA_ROW;
    menu->addSeparator();
    add(menu, QStringLiteral("新增镜头"), [this, clicked] { emit add_camera_requested(clicked.scene_index); });
    add(menu, camera ? QStringLiteral("删除镜头") : QStringLiteral("删除场景"), [this, clicked, camera] {
        if (camera)
            emit delete_camera_requested(clicked.scene_index, clicked.camera_index);
        else
            emit delete_scene_requested(clicked.scene_index);
    });
    menu->addSeparator();
    QMenu* tags = menu->addMenu(QStringLiteral("颜色标签"));
    // Turns a scene row into the -1 that set_color_tag() expects, so both kinds of row share the
    // same colour entries.
    const int camera_index = camera ? clicked.camera_index : -1;
    for (const ColorTagLook& look : COLOR_MAP()) {
        const QString value = look.value;
        add(tags, look.menu,
            [this, value, clicked, camera_index] { set_color_tag(value, clicked.scene_index, camera_index); });
    }
    tags->addSeparator();
    add(tags, QStringLiteral("删除标签"),
        [this, clicked, camera_index] { set_color_tag(QString(), clicked.scene_index, camera_index); });
    return menu;
}

}  // namespace cq
