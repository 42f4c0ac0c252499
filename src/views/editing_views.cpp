#include "views/editing_views.h"

#include "data/crash_guard.h"
#include "views/shot_list_model.h"

#include <QAbstractItemDelegate>
#include <QTreeWidget>
#include <QVariantMap>

#include <utility>

namespace cq {
namespace {

// A whole number held by an item-data map, or nothing.
std::optional<int> map_int(const QVariantMap& map, const QString& key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    bool ok = false;
    const int value = it->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

StoryboardListView::StoryboardListView(ShotListModel& model, QWidget* parent) : QListView(parent), model_(model)
{
    setModel(&model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit itemClicked(index.row());
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (removing_rows_) {
            current_moved_while_removing_ = true;
            return;
        }
        emit currentRowChanged(current.isValid() ? current.row() : -1);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, [this] {
        removing_rows_ = false;
        if (std::exchange(current_moved_while_removing_, false))
            emit currentRowChanged(currentRow());
    });
}

// When the current row goes, the view and its selection move the current row
// off it while the row is still counted: a row number said then names
// another shot once the row is gone. The row it settles on is said after.
// (The view hears of a removal before its selection model does.)
void StoryboardListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    removing_rows_ = true;
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

// A list view lays every row out again when any row's data changes: on a
// long storyboard that is thousands of card measures for one keystroke in a
// shot's prompt. When the changed cards keep their heights, painting them
// again is all the change needs.
void StoryboardListView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                     const QVector<int>& roles)
{
    // Past a few rows, measuring them costs what a layout does.
    constexpr int FEW_ROWS = 32;
    const int first = top_left.row();
    const int last = bottom_right.row();
    bool same_heights = top_left.isValid() && bottom_right.isValid() && first >= 0 && first <= last &&
                        last - first < FEW_ROWS && last < model_.rowCount();
    if (same_heights) {
        const QStyleOptionViewItem option = viewOptions();
        for (int row = first; row <= last && same_heights; ++row) {
            const QModelIndex index = model_.index(row);
            // A card's rectangle takes its height from the delegate as asked
            // now; the layout's own is where the next card (or the list) ends.
            const int top = rectForIndex(index).top();
            const int end =
                row + 1 < model_.rowCount() ? rectForIndex(model_.index(row + 1)).top() : contentsSize().height();
            same_heights = itemDelegate(index)->sizeHint(option, index).height() == end - top - spacing();
        }
    }
    if (same_heights)
        QAbstractItemView::dataChanged(top_left, bottom_right, roles);
    else
        QListView::dataChanged(top_left, bottom_right, roles);
}

int StoryboardListView::count() const
{
    return model_.rowCount();
}

int StoryboardListView::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void StoryboardListView::setCurrentRow(int row)
{
    if (row < 0) {
        selectionModel()->clear();
        return;
    }
    if (row >= count())
        return;
    const QModelIndex index = model_.index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // Scrolling lays out every card first: a hidden list (a project opened
    // before the window shows) would measure them all at a width it does
    // not have yet, and again once shown.
    if (!isVisible()) {
        scroll_when_shown_ = index;
        return;
    }
    scroll_when_shown_ = QPersistentModelIndex();
    scrollTo(index);
}

void StoryboardListView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    const QPersistentModelIndex row = std::exchange(scroll_when_shown_, QPersistentModelIndex());
    if (row.isValid())
        scrollTo(row);
}

void ShotDetailView::update_data(std::shared_ptr<Json> storyboard, int position)
{
    storyboard_ = std::move(storyboard);
    current_index = position;
}

SceneTreeView::SceneTreeView(QWidget* parent) : QWidget(parent), tree(new QTreeWidget(this))
{
    tree->setAccessibleName(QStringLiteral("场景列表"));
    connect(tree, &QTreeWidget::currentItemChanged, this,
            guarded(QStringLiteral("场景树选择"), [this] { report(tree->currentItem()); }));
}

void SceneTreeView::report(const QTreeWidgetItem* item)
{
    const auto row = item_data(item);
    if (row && on_item_selected)
        on_item_selected(*row);
}

void SceneTreeView::set_scene_refs(const ReferenceUses& refs)
{
    scene_refs_ = refs;
}

void SceneTreeView::set_camera_refs(const ReferenceUses& refs)
{
    camera_refs_ = refs;
}

void SceneTreeView::select_scene_by_name(const QString& name)
{
    const QString wanted = trim_unicode(name);
    if (wanted.isEmpty())
        return;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (row->text(0) != wanted)
            continue;
        const bool already = tree->currentItem() == row;
        tree->setCurrentItem(row);
        tree->scrollToItem(row);
        if (already)
            report(row);
        return;
    }
}

std::optional<SceneTreeItemData> SceneTreeView::_current_item_data() const
{
    return item_data(tree->currentItem());
}

std::optional<SceneTreeItemData> SceneTreeView::item_data(const QTreeWidgetItem* item)
{
    if (!item)
        return std::nullopt;
    const QVariantMap map = item->data(0, Qt::UserRole).toMap();
    const QString type = map.value(QStringLiteral("type")).toString();
    const auto scene_index = map_int(map, QStringLiteral("scene_index"));
    if ((type != QLatin1String("scene") && type != QLatin1String("camera")) || !scene_index)
        return std::nullopt;
    SceneTreeItemData data;
    data.type = type;
    data.scene_index = *scene_index;
    data.camera_index = map_int(map, QStringLiteral("camera_index")).value_or(-1);
    return data;
}

void SceneTreeView::set_item_data(QTreeWidgetItem* item, const SceneTreeItemData& data)
{
    QVariantMap map{{QStringLiteral("type"), data.type}, {QStringLiteral("scene_index"), data.scene_index}};
    if (data.type == QLatin1String("camera"))
        map.insert(QStringLiteral("camera_index"), data.camera_index);
    item->setData(0, Qt::UserRole, map);
}

void SceneDetailView::update_scene(std::shared_ptr<Json> scene_document, int scene_index)
{
    scene_document_ = std::move(scene_document);
    current_scene_index = scene_index;
    current_camera_index = -1;
}

void SceneDetailView::update_camera(std::shared_ptr<Json> scene_document, int scene_index, int camera_index)
{
    scene_document_ = std::move(scene_document);
    current_scene_index = scene_index;
    current_camera_index = camera_index;
}

void SceneDetailView::clear()
{
    scene_document_.reset();
    current_scene_index = -1;
    current_camera_index = -1;
}

void SceneDetailView::set_camera_refs(const ReferenceUses& refs)
{
    camera_refs_ = refs;
}

ResourceEditorView::ResourceEditorView(QString name_key, std::vector<ResourceFieldSpec> fields,
                                       ImageSelectCallback image_select_callback, QString resource_type,
                                       QWidget* parent)
    : QWidget(parent), list_widget(new QListWidget(this)), name_key_(std::move(name_key)), fields_(std::move(fields)),
      image_select_callback_(std::move(image_select_callback)), resource_type_(std::move(resource_type))
{}

void ResourceEditorView::set_refs(const ReferenceUses& refs)
{
    refs_ = refs;
}

}  // namespace cq
