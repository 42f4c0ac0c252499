#include "data/project_manager.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/path_utils.h"

#include <QDir>
#include <QFileInfo>

namespace cq {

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

const FileTypeInfo* file_type(const QString& key)
{
    for (const auto& t : FILE_TYPES()) {
        if (key == QLatin1String(t.key))
            return &t;
    }
    return nullptr;
}

QString required_key(const QString& type_key)
{
    const FileTypeInfo* t = file_type(type_key);
    return t ? QString::fromLatin1(t->container_key) : QString();
}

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
        if (it == files.end() || !it->is_string())
            continue;
        QString p = QString::fromStdString(it->get<std::string>());
        if (p.isEmpty())
            continue;
        p = normalize_path(p);
        if (QDir::isRelativePath(p) && !base.isEmpty())
            p = normalize_path(QDir(base).filePath(p));
        *it = p.toStdString();
    }
    return project;
}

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

void save_project(const QString& project_file_path, Json& project)
{
    const QString path = normalize_path(project_file_path);
    resolve_project_paths(project, path);
    JsonHandler::save_json(path, project);
}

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

QString create_empty_json(const QString& type_key, const QString& path)
{
    const QString p = normalize_path(path);
    JsonHandler::save_json(p, empty_template(type_key));  // creates missing folders
    return p;
}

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
        data = read_json_utf8(p);
    } catch (const std::exception& e) {
        return {false, QStringLiteral("JSON 解析失败: %1").arg(error_text(e))};
    }
    if (data.is_array())
        return {true, QString()};
    const QString key = required_key(type_key);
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

bool ensure_project_files(Json& project, const QString& project_file_path, ProjectFilePrompter& prompter)
{
    Json files = Json::object();
    if (project.is_object() && project.contains("files") && project["files"].is_object())
        files = project["files"];
    const QString proj = normalize_path(project_file_path);
    const QString start_dir = proj.isEmpty() ? QDir::homePath() : path_dirname(proj);

    for (const auto& t : FILE_TYPES()) {
        QString path = normalize_path(json_str(files, t.key));
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            const auto [ok, message] = validate_json_file(QString::fromLatin1(t.key), path);
            if (ok)
                continue;
            const bool retry = prompter.ask_yes_no(
                QStringLiteral("文件格式错误"),
                QStringLiteral("%1 格式不正确:\n%2\n\n是否重新选择或新建该文件？").arg(t.label, message));
            if (!retry)
                return false;
            path.clear();
        }
        if (!path.isEmpty())
            continue;  // a path to a file that is gone stays as it is
        const QString proposed = QDir(start_dir.isEmpty() ? QStringLiteral(".") : start_dir).filePath(t.default_name);
        const QString chosen_raw = prompter.choose_save_path(QStringLiteral("补全 %1").arg(t.label), proposed,
                                                             QStringLiteral("JSON文件 (*.json)"));
        if (chosen_raw.isEmpty())
            return false;
        const QString chosen = normalize_path(chosen_raw);
        if (!QFileInfo::exists(chosen)) {
            create_empty_json(QString::fromLatin1(t.key), chosen);
        } else {
            const auto [ok, message] = validate_json_file(QString::fromLatin1(t.key), chosen);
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
