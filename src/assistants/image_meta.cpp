/*
 * Lists, describes and deletes the edited pictures kept in a history folder below a base
 * directory. Each picture may have a JSON sidecar beside it that tells what it was made from;
 * where that is missing or unusable, the scan recovers what it can from the file name. A scan
 * first gathers the pictures together with their sidecars, then follows those sidecars back from
 * the wanted picture to its sources, and only then filters, completes and sorts the entries.
 * Listing and deleting both pass the same check that a file really lies inside the history folder.
 * Nothing is cached here: every scan reads the disk again.
 */
#include "assistants/image_meta.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace cq::image_history {
namespace {

// A sidecar is a few hundred bytes; anything far larger is not one.
constexpr qint64 MAX_META_BYTES = 4 * 1024 * 1024;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("image_history", "image_history.log");
}

// Drops only the last suffix: "cat.v2.png" gives "cat.v2". A name such as ".png" gives an empty
// stem, so callers that build a prefix from the result have to test for that.
QString file_stem_of(const QString& filename)
{
    const QFileInfo info(filename);
    return info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
}

// The text after the last "_"-separated piece matched by `pattern` at the
// end of `text`: the piece goes to `piece`, the rest stays in `text`.
bool take_right(QString& text, const QRegularExpression& pattern, QString* piece)
{
    // The pattern must have two groups, the head first and the piece second. Without a match
    // neither argument is touched, so a caller may try another pattern on the same text.
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    *piece = m.captured(2);
    text = m.captured(1);
    return true;
}

// The known image model whose file-name form ("-" as "_") ends `rest` after
// a "_", longest first; empty when none does.
QString known_model_suffix(const QString& rest, QString* stem)
{
    QString best;
    int best_len = 0;
    for (const ModelOption& m : image_generation_api::get_cached_image_models()) {
        const QString form = QString(m.value).replace(QLatin1Char('-'), QLatin1Char('_'));
        // Skipping forms that are no longer than the best so far makes the longest one win
        // whatever the order of the list, so a model whose name is the tail of another's cannot
        // cut the longer name short.
        if (form.isEmpty() || form.size() <= best_len)
            continue;
        // The extra 1 is for the underscore, and the strict comparison leaves at least one
        // character for the stem. With "cat_a_b" and the model "a-b" (form "a_b", 3 characters)
        // the stem becomes the first 7 - 3 - 1 = 3 characters, "cat".
        if (rest.size() > form.size() + 1 && rest.endsWith(QLatin1Char('_') + form)) {
            best = m.value;
            best_len = form.size();
        }
    }
    if (!best.isEmpty())
        *stem = rest.left(rest.size() - best_len - 1);
    return best;
}

// The model id behind a file-name piece: a known id whose file form it is,
// else the piece as written.
QString model_from_piece(const QString& piece)
{
    for (const ModelOption& m : image_generation_api::get_cached_image_models()) {
        if (QString(m.value).replace(QLatin1Char('-'), QLatin1Char('_')) == piece)
            return m.value;
    }
    return piece;
}

// A path with its links and ".." resolved, as compared on this system;
// empty when it does not exist.
QString resolved_key(const QString& path)
{
    const QString real = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QString() : same_file_key(real);
}

bool is_below_or_at(const QString& key, const QString& folder_key)
{
    if (key.isEmpty() || folder_key.isEmpty() || !key.startsWith(folder_key))
        return false;
    if (key.size() == folder_key.size())
        return true;
    // A shared prefix is not enough: "/a/hist2" starts with "/a/hist" but is a sibling of it. The
    // next character must be a separator, unless the folder key already ends with one, as the root
    // of a drive does.
    const QChar next = key[folder_key.size()];
    return next == QLatin1Char('/') || next == QLatin1Char('\\') || folder_key.endsWith(QLatin1Char('/')) ||
           folder_key.endsWith(QLatin1Char('\\'));
}

// A picture of the listing before the filter.
struct Found {
    QFileInfo info;
    QString folder;
    Json meta;  // the sidecar's map, empty without one
};

// The pictures whose edits make up the history of `picture`: itself and
// those it was made from, as the sidecars of the found pictures tell (a
// sidecar's path only names a picture here: nothing is read from it).
// Keys for comparison and the paths as written (for the name stems).
void lineage(const QString& picture, const std::vector<Found>& found, QSet<QString>* keys, QStringList* paths)
{
    // Holds pointers into `found`, which therefore must not change while this runs.
    QHash<QString, const Json*> sidecars;
    for (const Found& f : found)
        if (!f.meta.empty())
            sidecars.insert(same_file_key(f.info.absoluteFilePath()), &f.meta);
    QStringList todo{picture};
    keys->insert(same_file_key(picture));
    paths->append(picture);
    // Walks breadth first. If C's sidecar names B and B's names A, starting from C collects C, B
    // and A. The key set keeps sidecars that name each other from looping forever, and MAX_LINEAGE
    // bounds the length of the walk.
    while (!todo.isEmpty() && paths->size() < MAX_LINEAGE) {
        const auto it = sidecars.constFind(same_file_key(todo.takeFirst()));
        if (it == sidecars.constEnd())
            continue;
        for (const char* field : {"original_path", "root_original_path"}) {
            const QString from = json_str(**it, field);
            const QString key = same_file_key(from);
            if (key.isEmpty() || keys->contains(key) || paths->size() >= MAX_LINEAGE)
                continue;
            keys->insert(key);
            paths->append(from);
            todo.append(from);
        }
    }
}

// Recorded paths decide whenever the sidecar has one; the name is compared only when both are
// empty. Since the keys include the sources of the chosen picture, other pictures made from those
// sources match too.
bool in_lineage(const Found& f, const QSet<QString>& keys, const QStringList& paths)
{
    const QString recorded = json_str(f.meta, "original_path");
    const QString root_recorded = json_str(f.meta, "root_original_path");
    if (!recorded.isEmpty() || !root_recorded.isEmpty())
        return keys.contains(same_file_key(recorded)) || keys.contains(same_file_key(root_recorded));
    const QString name = f.info.fileName();
    for (const QString& path : paths) {
        const QString stem = file_stem_of(path_file_name(path, native_path_style()));
        // The underscore belongs to the prefix: the stem "cat" accepts "cat_x.png" but not
        // "catalog.png".
        if (!stem.isEmpty() && name.startsWith(stem + QLatin1Char('_')))
            return true;
    }
    return false;
}

}  // namespace

// Lower case and with the dot; a suffix has to be brought to that form before it is looked up
// here.
const QStringList& IMAGE_EXTS()
{
    static const QStringList exts{QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                  QStringLiteral(".bmp"), QStringLiteral(".webp"), QStringLiteral(".gif")};
    return exts;
}

QString get_history_root(const QString& base_dir)
{
    if (base_dir.isEmpty())
        return QString();
    // Cleaning removes a trailing slash, without which the file name tested below would be empty.
    // A path that already ends in the history folder is returned as it is, so passing a root back
    // in does not nest a second one.
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(base_dir));
    const QFileInfo info(path);
    if (info.fileName() == HISTORY_DIR && QFileInfo(info.path()).fileName() == HISTORY_ROOT)
        return QDir::toNativeSeparators(path);
    return QDir::toNativeSeparators(QDir(path).filePath(HISTORY_ROOT + QLatin1Char('/') + HISTORY_DIR));
}

// Only computes the path, no folder is created. An empty base gives an empty result.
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
    // Cuts the suffix and its dot from the whole path, keeping the folder. A name that is nothing
    // but a suffix stays whole, since cutting it would leave only the folder.
    if (!suffix.isEmpty() && !info.completeBaseName().isEmpty())
        stem.chop(suffix.size() + 1);
    return stem + META_EXT;
}

void save_image_meta(const QString& save_path, const Json& meta)
{
    const QString path = meta_path_for(save_path);
    // A failed write is logged and not reported to the caller; the picture then counts as one
    // without a sidecar.
    try {
        const std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
        JsonHandler::save_json(path, meta, 2);
    } catch (const std::exception& e) {
        logger()->warn("写入修改记录失败 {}: {}", path, error_text(e));
    }
}

// A missing, oversized, unreadable or non-object file gives an empty object, which the callers
// take as "no sidecar".
Json read_image_meta(const QString& meta_path)
{
    const QFileInfo info(meta_path);
    if (!info.isFile() || info.size() > MAX_META_BYTES)
        return Json::object();
    try {
        Json meta = read_json_utf8(meta_path);
        return meta.is_object() ? meta : Json::object();
    } catch (const std::exception& e) {
        logger()->warn("读取修改记录失败 {}: {}", meta_path, error_text(e));
        return Json::object();
    }
}

// Takes the pieces off from the right: timestamp, optional resolution, ratio, then the model. With
// the timestamp gone, "cat_m1_16x9_2K" yields "2K", then "16x9", and leaves "cat_m1". A name
// without a timestamp or a ratio gets only `original_name`, the whole stem, and none of the other
// keys.
Json parse_meta_from_filename(const QString& filename, const QString& original_stem)
{
    static const QRegularExpression timestamp(QStringLiteral("^(.*)_(\\d{8}_\\d{6})$"));
    static const QRegularExpression resolution(QStringLiteral("^(.*)_(\\d+[KkPp])$"));
    static const QRegularExpression ratio(QStringLiteral("^(.*)_(\\d+(?:\\.\\d+)?x\\d+(?:\\.\\d+)?)$"));
    const QString stem = file_stem_of(QFileInfo(filename).fileName());
    Json parsed = Json::object();
    QString rest = stem;
    QString time;
    QString res;
    QString aspect;
    if (!take_right(rest, timestamp, &time)) {
        parsed["original_name"] = ss(stem);
        return parsed;
    }
    const QString before_res = rest;
    if (!take_right(rest, resolution, &res))
        res.clear();
    if (!take_right(rest, ratio, &aspect)) {
        // "…_2K" may have been the ratio's place: without a ratio the
        // name is not one of ours.
        rest = before_res;
        res.clear();
        if (!take_right(rest, ratio, &aspect)) {
            parsed["original_name"] = ss(stem);
            return parsed;
        }
    }

    QString original = rest;
    QString model;
    // A known original stem settles where the model begins, even for a model not in the list.
    // Otherwise only a known model can be split off; failing that, the model stays empty and all
    // of the rest is the original name.
    if (!original_stem.isEmpty() && rest.size() > original_stem.size() + 1 &&
        rest.startsWith(original_stem + QLatin1Char('_'))) {
        original = original_stem;
        model = model_from_piece(rest.mid(original_stem.size() + 1));
    } else {
        QString head;
        model = known_model_suffix(rest, &head);
        if (!model.isEmpty())
            original = head;
    }
    parsed["original_name"] = ss(original);
    parsed["model"] = ss(model);
    parsed["aspect_ratio"] = ss(QString(aspect).replace(QLatin1Char('x'), QLatin1Char(':')));
    parsed["resolution"] = ss(res);
    parsed["timestamp"] = ss(time);
    return parsed;
}

// Tests the end of the stem only, so "cat_annotated" matches and "annotated_cat" does not. The
// scan leaves such pictures out.
bool is_annotation_stem(const QString& stem)
{
    static const QRegularExpression modified(QStringLiteral("_modified_\\d{8}_\\d{6}(?:_\\d+)?$"));
    return stem.endsWith(QLatin1String("_annotated")) || modified.match(stem).hasMatch();
}

bool is_in_history(const QString& base_dir, const QString& path)
{
    const QString root = resolved_key(get_history_root(base_dir));
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo info(path);
    // Both the folder holding the entry and the file it resolves to must lie below the root, so a
    // link in the history that points elsewhere is refused, and so is a link elsewhere that points
    // in.
    return info.isFile() && is_below_or_at(resolved_key(info.absolutePath()), root) &&
           is_below_or_at(resolved_key(info.absoluteFilePath()), root);
}

Json scan_modified_images(const QString& base_dir, const std::optional<QString>& subdir,
                          const std::optional<QString>& original_path)
{
    Json items = Json::array();
    const QString root = get_history_root(base_dir);
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return items;
    const QDir root_dir(QDir::fromNativeSeparators(root));

    QStringList folders;
    if (subdir) {
        folders << *subdir;
    } else {
        // Without a given folder only the direct subfolders are searched: pictures lying in the
        // root itself or deeper down are not listed.
        folders = root_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    }
    const bool filtered = original_path && !original_path->isEmpty();
    const QString stem = filtered ? file_stem_of(path_file_name(*original_path, native_path_style())) : QString();

    std::vector<Found> found;
    for (const QString& folder : folders) {
        const QDir dir(root_dir.filePath(folder));
        if (!dir.exists())
            continue;
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& info : files) {
            const QString name = info.fileName();
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            // Position 0 is refused too, so a name like ".png" does not count as a picture.
            if (dot <= 0 || !IMAGE_EXTS().contains(name.mid(dot).toLower()) || !info.isFile())
                continue;
            if (is_annotation_stem(name.left(dot)) || !is_in_history(base_dir, info.filePath()))
                continue;
            // Sidecars are read before any filtering because the lineage needs those of all the
            // pictures found. When one folder is given, sources can be traced only through the
            // sidecars in that folder.
            found.push_back({info, folder, read_image_meta(meta_path_for(info.filePath()))});
        }
    }

    QSet<QString> keys;
    QStringList paths;
    if (filtered)
        lineage(*original_path, found, &keys, &paths);

    struct Entry {
        Json item;
        double mtime;
    };
    std::vector<Entry> entries;
    for (Found& f : found) {
        if (filtered && !in_lineage(f, keys, paths))
            continue;
        // The filter above reads this map, so it has to run before the move empties it.
        Json meta = std::move(f.meta);
        const QString name = f.info.fileName();
        if (meta.empty()) {
            meta = parse_meta_from_filename(name, stem);
            meta["original_path"] = "";
        }
        const QDateTime modified = f.info.lastModified();
        const double mtime = modified.isValid() ? static_cast<double>(modified.toMSecsSinceEpoch()) / 1000.0 : 0;
        // Where the picture is, whatever its sidecar says.
        meta["file_path"] = ss(QDir::toNativeSeparators(f.info.filePath()));
        meta["filename"] = ss(name);
        meta["subdir"] = ss(f.folder);
        // A recorded time is kept for display, while the sorting below uses the file's own time.
        // That is in seconds with a fraction, and 0 when unknown, which puts the entry last.
        if (!meta.contains("mtime"))
            meta["mtime"] = mtime;
        entries.push_back({std::move(meta), mtime});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
    for (Entry& e : entries)
        items.push_back(std::move(e.item));
    return items;
}

// The picture goes first and its sidecar after it. False can thus also mean that the picture is
// gone and only the sidecar stayed; the scan does not list a sidecar on its own.
bool delete_modified_image(const QString& base_dir, const QString& file_path)
{
    if (!is_in_history(base_dir, file_path))
        return false;
    if (!QFile::remove(file_path))
        return false;
    const QString meta = meta_path_for(file_path);
    if (QFileInfo::exists(meta) && !QFile::remove(meta)) {
        logger()->warn("删除修改记录失败 {}", meta);
        return false;
    }
    return true;
}

bool decodes_as_picture(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QImageReader reader(path);
    // The content decides the format, so a picture with the wrong suffix still passes. The whole
    // picture is decoded, not just its header, which costs time and memory for large files.
    reader.setDecideFormatFromContent(true);
    return !reader.read().isNull();
}

}  // namespace cq::image_history
