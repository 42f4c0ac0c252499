#include "assistants/image_meta.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"

#include <QDir>
#include <QFileInfo>

namespace cq::image_history {

QString get_history_root(const QString& base_dir)
{
    if (base_dir.isEmpty())
        return QString();
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(base_dir));
    const QFileInfo info(path);
    if (info.fileName() == HISTORY_DIR && QFileInfo(info.path()).fileName() == HISTORY_ROOT)
        return QDir::toNativeSeparators(path);
    return QDir::toNativeSeparators(QDir(path).filePath(HISTORY_ROOT + QLatin1Char('/') + HISTORY_DIR));
}

QString get_history_subdir(const QString& base_dir, const QString& subdir)
{
    const QString root = get_history_root(base_dir);
    if (root.isEmpty())
        return QString();
    return QDir::toNativeSeparators(QDir(QDir::fromNativeSeparators(root)).filePath(subdir));
}

QString meta_path_for(const QString& image_path)
{
    const QFileInfo info(image_path);
    const QString suffix = info.suffix();
    QString stem = image_path;
    if (!suffix.isEmpty() && !info.completeBaseName().isEmpty())
        stem.chop(suffix.size() + 1);
    return stem + META_EXT;
}

void save_image_meta(const QString& save_path, const Json& meta)
{
    const QString path = meta_path_for(save_path);
    try {
        const std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
        JsonHandler::save_json(path, meta, 2);
    } catch (const std::exception& e) {
        get_logger("image_history", "image_history.log")->warn("写入修改记录失败 {}: {}", path, error_text(e));
    }
}

}  // namespace cq::image_history
