/*
 * Reads and rewrites the stored list of recently used paths. Adding starts from the filtered
 * reading and writes the whole list back, so each add also prunes the store.
 */
#include "data/recent_projects.h"

#include "data/path_utils.h"

#include <QSettings>
#include <QVariant>

namespace cq {
namespace {

QSettings recent_store()
{
    // QSettings cannot be copied; the object is built directly in the caller's variable, so return
    // it unnamed.
    return QSettings(QStringLiteral("Quilframe"), QStringLiteral("Quilframe"));
}

QStringList stored_list(const QVariant& value)
{
    // An INI store gives a one-item list back as plain text.
    if (value.type() == QVariant::String) {
        const QString single = value.toString();
        return single.isEmpty() ? QStringList() : QStringList{single};
    }
    return value.toStringList();
}

}  // namespace

QStringList get_recent_projects()
{
    QStringList recent;
    for (const QString& path : stored_list(recent_store().value(QLatin1String(RECENT_PROJECTS_KEY)))) {
        if (is_file_path_valid(path))
            recent.append(path);
        // Counted after the filter, so a rejected path takes none of the places.
        if (recent.size() == MAX_RECENT_PROJECTS)
            break;
    }
    return recent;
}

void add_recent_project(const QString& project_path)
{
    const QString path = normalize_path(project_path);
    if (path.isEmpty())
        return;
    QStringList recent = get_recent_projects();
    // Matches equal text only, which is why the path is normalised first.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > MAX_RECENT_PROJECTS)
        recent.removeLast();
    QSettings store = recent_store();
    store.setValue(QLatin1String(RECENT_PROJECTS_KEY), recent);
    store.sync();
}

}  // namespace cq
