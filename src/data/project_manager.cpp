/*
 * Keeps a project's data paths in two forms, resolved against the project file's folder in memory
 * and relative to that folder on disk, and checks, creates and completes the data files
 * themselves. Loading reads the JSON and resolves it in place; saving resolves the caller's
 * object, derives a separate relative copy from it and writes that when the bytes differ from the
 * file. The loops over data files run through one static table, so its order is also the order in
 * which the user is asked about missing or damaged files. Paths are normalised on entry, which
 * lets later steps compare them as text and split them at "/".
 */
#include "data/project_manager.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/path_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace cq {

// Built on the first call and kept until the program ends, so the pointers that file_type hands
// out into it stay valid.
const std::vector<FileTypeInfo>& FILE_TYPES()
{
    static const std::vector<FileTypeInfo> types = {
        {"storyboard", QStringLiteral("分镜JSON"), QStringLiteral("分镜.json"), "shots"},
        {"scene", QStringLiteral("场景资源JSON"), QStringLiteral("场景资源.json"), "scenes"},
        {"character", QStringLiteral("人物资源JSON"), QStringLiteral("人物资源.json"), "characters"},
        {"prop", QStringLiteral("物品资源JSON"), QStringLiteral("物品资源.json"), "props"},
    };
    return types;
}

// Compares the key exactly, letter case included. An unknown key gives nullptr, which callers must
// test; the pointer belongs to the static table.
const FileTypeInfo* file_type(const QString& key)
{
    for (const auto& t : FILE_TYPES()) {
        if (key == QLatin1String(t.key))
            return &t;
    }
    return nullptr;
}

// The empty answer for an unknown type makes validate_json_file skip its container test and end at
// the "unknown type" message.
QString required_key(const QString& type_key)
{
    const FileTypeInfo* t = file_type(type_key);
    return t ? QString::fromLatin1(t->container_key) : QString();
}

// Changes `project` itself and returns the same reference. With the project file
// "/work/a/film.aiproj", the entry "data/x.json" becomes "/work/a/data/x.json", while an absolute
// entry is merely normalised, so a second call changes nothing more. Keys under "files" that are
// not in FILE_TYPES are left alone.
Json& resolve_project_paths(Json& project, const QString& project_file_path)
{
    if (!project.is_object())
        return project;
    const QString proj = normalize_path(project_file_path);
    const QString base = proj.isEmpty() ? QString() : path_dirname(proj);
    auto files_it = project.find("files");
    if (files_it == project.end() || !files_it->is_object())
        return project;
    Json& files = *files_it;
    for (const auto& t : FILE_TYPES()) {
        auto it = files.find(t.key);
        // Entries that are not strings, and empty ones below, are passed over unchanged: joining
        // an empty path to the folder would turn "no file chosen" into the folder itself.
        if (it == files.end() || !it->is_string())
            continue;
        QString p = QString::fromStdString(it->get<std::string>());
        if (p.isEmpty())
            continue;
        p = normalize_path(p);
        // The base is empty when there is no project path or it is a bare file name; relative
        // entries then stay relative.
        if (QDir::isRelativePath(p) && !base.isEmpty())
            p = normalize_path(QDir(base).filePath(p));
        *it = p.toStdString();
    }
    return project;
}

// Errors from reading pass through to the caller. A missing "files" becomes an empty object, but a
// "files" of another type is kept as it was read and nothing in it is resolved.
Json load_project(const QString& project_file_path)
{
    const QString path = normalize_path(project_file_path);
    Json data = read_json_utf8(path);
    if (!data.is_object())
        throw ValueError(QStringLiteral("项目文件格式错误: 根节点应为对象"));
    if (!data.contains("files"))
        data["files"] = Json::object();
    resolve_project_paths(data, path);
    return data;
}

namespace {

// `path` relative to `folder` when it lies inside it ("" otherwise).
QString inside_folder(const QString& path, const QString& folder)
{
    // A path that is still relative has no known place, so it counts as not inside.
    if (folder.isEmpty() || path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    const QString relative = QDir::cleanPath(QDir(folder).relativeFilePath(path));
    // For the folder "/work/a", "/work/a/d/x.json" gives "d/x.json" and is accepted,
    // "/work/b/x.json" gives "../b/x.json" and is refused, and the folder itself gives "." and is
    // refused. An absolute result means no relative way exists, as between two Windows drives.
    // Testing for "../" with its slash keeps a file whose name merely begins with two dots
    // acceptable.
    if (relative.isEmpty() || relative == QLatin1String(".") || QDir::isAbsolutePath(relative) ||
        relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")))
        return QString();
    return relative;
}

}  // namespace

// Works on a copy, so the caller's project keeps its resolved paths. Entries outside the project
// folder are stored resolved, and so is each entry when there is no base folder.
Json project_file_form(const Json& project, const QString& project_file_path)
{
    Json stored = project;
    const QString proj = normalize_path(project_file_path);
    // Resolving comes first because inside_folder refuses relative paths; afterwards entries given
    // as relative or absolute reach the same stored form.
    resolve_project_paths(stored, proj);
    const QString base = proj.isEmpty() ? QString() : path_dirname(proj);
    // The contains test must stand before the indexing, which would otherwise insert a null
    // "files" into the copy.
    if (!stored.is_object() || !stored.contains("files") || !stored["files"].is_object())
        return stored;
    Json* files = &stored["files"];
    for (const auto& t : FILE_TYPES()) {
        auto it = files->find(t.key);
        if (it == files->end() || !it->is_string())
            continue;
        const QString relative = inside_folder(QString::fromStdString(it->get<std::string>()), base);
        if (!relative.isEmpty())
            *it = relative.toStdString();
    }
    return stored;
}

// The caller's `project` comes back with resolved paths; the relative form exists just in the text
// written here.
void save_project(const QString& project_file_path, Json& project)
{
    const QString path = normalize_path(project_file_path);
    resolve_project_paths(project, path);
    const std::string text = dump_file_form(project_file_form(project, path), 2);
    {
        // Every commit saves the project, which rarely changes: a file that
        // already holds these bytes costs a read, not a flush to disk.
        std::lock_guard<std::recursive_mutex> guard(JsonHandler::file_lock(path));
        // The size is compared first, so a file of another length is not read. fromRawData wraps
        // `text` without copying, which works because `text` outlives the comparison. A file that
        // is missing or cannot be opened falls through to the write.
        QFile current(path);
        if (current.open(QIODevice::ReadOnly) && current.size() == static_cast<qint64>(text.size()) &&
            current.readAll() == QByteArray::fromRawData(text.data(), static_cast<int>(text.size())))
            return;
    }
    JsonHandler::save_json_text(path, text);
}

// Reports candidates without changing the project; the caller decides whether to use them. It
// looks at the disk, so the answer depends on which files exist at the moment of the call.
QMap<QString, QString> data_files_beside_project(const Json& project, const QString& project_file_path)
{
    QMap<QString, QString> found;
    const QString proj = normalize_path(project_file_path);
    const QString base = proj.isEmpty() ? QString() : path_dirname(proj);
    const Json* files = project.is_object() ? json_find(project, "files") : nullptr;
    if (base.isEmpty() || !files || !files->is_object())
        return found;
    for (const auto& t : FILE_TYPES()) {
        const QString path = normalize_path(json_str(*files, t.key));
        // Skips kinds without a path, relative ones that cannot be placed, and those already
        // inside the project folder, which need no replacement.
        if (path.isEmpty() || QDir::isRelativePath(path) || !inside_folder(path, base).isEmpty())
            continue;
        // The file's own name and folders, longest first: a copied project keeps
        // its layout ("资料文件/场景资源.json") beside the project file.
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // "D:/old/data/x.json" splits into four parts, so `take` starts at min(3, 3) = 3 and tries
        // "old/data/x.json", "data/x.json" and "x.json" under the base. The "- 1" keeps the first
        // component, here the drive, out of the candidates.
        for (int take = std::min<int>(3, static_cast<int>(parts.size()) - 1); take >= 1; --take) {
            const QString candidate =
                normalize_path(QDir(base).filePath(parts.mid(parts.size() - take).join(QLatin1Char('/'))));
            // The first hit is the longest matching tail and ends the search for this kind, so a
            // shorter match cannot replace it.
            if (QFileInfo(candidate).isFile()) {
                found.insert(QString::fromLatin1(t.key), candidate);
                break;
            }
        }
    }
    return found;
}

// Each known type gets its container list, the shape validate_json_file accepts, so a newly
// created file passes the check. An unknown type gives an empty object.
Json empty_template(const QString& type_key)
{
    Json t = Json::object();
    if (type_key == QLatin1String("storyboard")) {
        t["shots"] = Json::array();
    } else if (type_key == QLatin1String("scene")) {
        t["project"] = "";
        t["era"] = "";
        t["global_rules"] = "";
        t["scenes"] = Json::array();
    } else if (type_key == QLatin1String("character")) {
        t["characters"] = Json::array();
    } else if (type_key == QLatin1String("prop")) {
        t["project"] = "";
        t["global_rules"] = "";
        t["props"] = Json::array();
    }
    return t;
}

// Does not look whether a file is already there; ensure_project_files makes sure of that before it
// calls. The answer is the normalised path.
QString create_empty_json(const QString& type_key, const QString& path)
{
    const QString p = normalize_path(path);
    JsonHandler::save_json(p, empty_template(type_key));  // creates missing folders
    return p;
}

// The tests on the path come before the file is read, so the first thing wrong is the one
// reported. Only the outer shape is checked, not the entries of the list.
std::pair<bool, QString> validate_json_file(const QString& type_key, const QString& path)
{
    const QString p = normalize_path(path);
    if (p.isEmpty())
        return {false, QStringLiteral("未选择文件")};
    if (!QFileInfo::exists(p))
        return {false, QStringLiteral("文件不存在: %1").arg(p)};
    if (!p.toLower().endsWith(QLatin1String(".json")))
        return {false, QStringLiteral("请选择 JSON 文件")};
    Json data;
    try {
        // The last handler takes other standard exceptions, so a failure to read the file also
        // becomes a message instead of leaving this function.
        data = read_json_utf8(p);
    } catch (const JsonDecodeError& e) {
        return {false, QStringLiteral("JSON 解析失败: %1").arg(e.text())};
    } catch (const ValueError& e) {
        return {false, QStringLiteral("JSON 解析失败: 文件不是有效的 UTF-8 文本（%1）").arg(e.text())};
    } catch (const std::exception& e) {
        return {false, QStringLiteral("JSON 解析失败: %1").arg(error_text(e))};
    }
    // A bare list is accepted before the type is looked at, so it passes even for an unknown type.
    if (data.is_array())
        return {true, QString()};
    const QString key = required_key(type_key);
    // For "scene", {"scenes": []} passes, while {"scenes": {}} and {"shots": []} fall through to
    // the messages below.
    if (data.is_object() && !key.isEmpty()) {
        auto it = data.find(key.toStdString());
        if (it != data.end() && it->is_array())
            return {true, QString()};
    }
    if (type_key == QLatin1String("storyboard"))
        return {false, QStringLiteral("分镜 JSON 应为列表或包含 'shots' 列表的字典")};
    if (type_key == QLatin1String("scene"))
        return {false, QStringLiteral("场景资源 JSON 应为列表或包含 'scenes' 列表的字典")};
    if (type_key == QLatin1String("character"))
        return {false, QStringLiteral("人物资源 JSON 应为列表或包含 'characters' 列表的字典")};
    if (type_key == QLatin1String("prop"))
        return {false, QStringLiteral("物品资源 JSON 应为列表或包含 'props' 列表的字典")};
    return {false, QStringLiteral("未知类型")};
}

QString move_damaged_file_aside(const QString& path)
{
    // Goes through milliseconds since the epoch to turn the clock's time into a QDateTime, which
    // formats it as local time.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    const QString base =
        path + QStringLiteral(".bad-") + QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString aside = base;
    // The stamp is exact to the second, so a second rename within that second finds the name taken
    // and tries "-2", then "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + QStringLiteral("-%1").arg(n);
    // QFile::rename refuses to replace an existing file, so a name taken since the loop's test
    // ends in the exception, not in a lost file.
    if (!QFile::rename(path, aside))
        throw OsError(QStringLiteral("无法将损坏的文件改名保存:\n%1").arg(path));
    return aside;
}

// Works on a copy of "files" that is put back at the very end, so a false return or an exception
// leaves `project` unchanged. `left_out` may already hold entries by then, and data files created
// or renamed on the way are not undone.
bool ensure_project_files(Json& project, const QString& project_file_path, ProjectFilePrompter& prompter,
                          const JsonFileCheck& check, QMap<QString, QString>* left_out)
{
    const auto validate = [&check](const QString& type_key, const QString& path) {
        return check ? check(type_key, path) : validate_json_file(type_key, path);
    };
    // Starting from an empty object makes a project without usable "files" ask for each kind in
    // turn.
    Json files = Json::object();
    if (project.is_object() && project.contains("files") && project["files"].is_object())
        files = project["files"];
    const QString proj = normalize_path(project_file_path);
    const QString start_dir = proj.isEmpty() ? QDir::homePath() : path_dirname(proj);

    for (const auto& t : FILE_TYPES()) {
        QString path = normalize_path(json_str(files, t.key));
        QString damaged;
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            const auto [ok, message] = validate(QString::fromLatin1(t.key), path);
            if (ok)
                continue;
            const QString consequence =
                left_out ? QStringLiteral("选择「否」则不加载该文件（文件保持原样），项目的其它文件照常打开。\n")
                         : QString();
            const bool retry =
                prompter.ask_yes_no(QStringLiteral("文件格式错误"),
                                    QStringLiteral("%1 格式不正确:\n%2\n%3\n\n%4是否重新选择或新建该文件？")
                                        .arg(t.label, QDir::toNativeSeparators(path), message, consequence));
            if (!retry) {
                if (!left_out)
                    return false;
                left_out->insert(QString::fromLatin1(t.key), message);
                continue;
            }
            // Remembers the bad file and clears the path, which sends this kind on to the file
            // choice below.
            damaged = path;
            path.clear();
        }
        if (!path.isEmpty())
            continue;  // a path to a file that is gone stays as it is
        // The folder is empty when the project path is a bare file name; "." then stands for the
        // current folder.
        const QString proposed = QDir(start_dir.isEmpty() ? QStringLiteral(".") : start_dir).filePath(t.default_name);
        const QString chosen_raw = prompter.choose_save_path(QStringLiteral("补全 %1").arg(t.label), proposed,
                                                             QStringLiteral("JSON文件 (*.json)"));
        // Cancelling the dialog aborts even when `left_out` is given; leaving a kind out is
        // offered just in the question about a damaged file.
        if (chosen_raw.isEmpty())
            return false;
        const QString chosen = normalize_path(chosen_raw);
        // Both sides are normalised, so this compares text. A different spelling of the same file
        // reaches the branches below, where an existing file is checked and not overwritten. The
        // rename must come before the creation, and if it throws, nothing new is written.
        if (!damaged.isEmpty() && chosen == damaged) {
            // A new file where the damaged one was: the damaged one is kept aside, never written over.
            const QString aside = move_damaged_file_aside(damaged);
            create_empty_json(QString::fromLatin1(t.key), chosen);
            prompter.inform(
                QStringLiteral("已保留损坏的文件"),
                QStringLiteral("格式不正确的原文件已改名保存为:\n%1\n\n已在原位置新建空的%2。").arg(aside, t.label));
        } else if (!QFileInfo::exists(chosen)) {
            create_empty_json(QString::fromLatin1(t.key), chosen);
        } else {
            // The user picked a file that exists: it is taken as it is when valid, and otherwise
            // ends the completion.
            const auto [ok, message] = validate(QString::fromLatin1(t.key), chosen);
            if (!ok) {
                prompter.warn(QStringLiteral("格式错误"), message);
                return false;
            }
        }
        files[t.key] = chosen.toStdString();
    }
    project["files"] = files;
    return true;
}

}  // namespace cq
