/*
 * Ties the rows of the list and tree views to positions in the project data. Each position is kept
 * in the item itself, as a map under Qt::UserRole, and the setters here write the form that the
 * matching readers expect. A missing item or unreadable data gives -1 or an empty optional, so
 * callers test for that before indexing.
 */
#include "app/editing_views.h"

#include <QTreeWidget>
#include <QVariantMap>

#include <utility>

namespace cq {
namespace {

const QString INDEX_KEY = QStringLiteral("index");

// A whole number held by an item-data map, or nothing.
std::optional<int> map_int(const QVariantMap& map, const QString& key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    // The flag tells a stored 0, a valid first position, from a value that does not convert, which
    // toInt also returns as 0.
    bool ok = false;
    const int value = it->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

int StoryboardListView::item_index(const QListWidgetItem* item)
{
    if (!item)
        return -1;
    return map_int(item->data(Qt::UserRole).toMap(), INDEX_KEY).value_or(-1);
}

void StoryboardListView::set_item_index(QListWidgetItem* item, int position)
{
    // Replaces whatever the item held under this role. The position is a snapshot: after rows are
    // inserted, removed or moved it must be set again.
    item->setData(Qt::UserRole, QVariantMap{{INDEX_KEY, position}});
}

void ShotDetailView::update_data(std::shared_ptr<Json> storyboard, int position)
{
    // The view shares ownership of the storyboard instead of copying it; the position is stored
    // without a range check.
    storyboard_ = std::move(storyboard);
    current_index = position;
}

SceneTreeView::SceneTreeView(QWidget* parent) : QWidget(parent), tree(new QTreeWidget(this)) {}

std::optional<SceneTreeItemData> SceneTreeView::_current_item_data() const
{
    return item_data(tree->currentItem());
}

std::optional<SceneTreeItemData> SceneTreeView::item_data(const QTreeWidgetItem* item)
{
    if (!item)
        return std::nullopt;
    // Data that is not a map reads as an empty one, so its type is empty and the check below
    // rejects it.
    const QVariantMap map = item->data(0, Qt::UserRole).toMap();
    const QString type = map.value(QStringLiteral("type")).toString();
    const auto scene_index = map_int(map, QStringLiteral("scene_index"));
    if ((type != QLatin1String("scene") && type != QLatin1String("camera")) || !scene_index)
        return std::nullopt;
    SceneTreeItemData data;
    data.type = type;
    data.scene_index = *scene_index;
    // A camera item without a readable camera_index is still accepted, with -1, so check the index
    // as well as the type.
    data.camera_index = map_int(map, QStringLiteral("camera_index")).value_or(-1);
    return data;
}

void SceneTreeView::set_item_data(QTreeWidgetItem* item, const SceneTreeItemData& data)
{
    QVariantMap map{{QStringLiteral("type"), data.type}, {QStringLiteral("scene_index"), data.scene_index}};
    // Only a camera keeps its camera index: a scene written with scene_index 2 and camera_index 5
    // reads back as 2 and -1.
    if (data.type == QLatin1String("camera"))
        map.insert(QStringLiteral("camera_index"), data.camera_index);
    item->setData(0, Qt::UserRole, map);
}

void SceneDetailView::clear()
{
    current_scene_index = -1;
}

ResourceEditorView::ResourceEditorView(QString name_key, std::vector<ResourceFieldSpec> fields,
                                       ImageSelectCallback image_select_callback, QString resource_type,
                                       QWidget* parent)
    : QWidget(parent),
      list_widget(new QListWidget(this)),
      name_key_(std::move(name_key)),
      fields_(std::move(fields)),
      image_select_callback_(std::move(image_select_callback)),
      resource_type_(std::move(resource_type))
{
}

}  // namespace cq
