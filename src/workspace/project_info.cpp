/*
 * Holds the data side of a project info form: its starting values, the comparison of its file rows
 * and the write of the edited values. initial_project_info reads the rules and era with fallbacks,
 * and apply_project_info later writes them to the project and to the documents they may have come
 * from, which keeps these in agreement. changed_project_files needs the `files` as they were at
 * opening, so the caller must hold a copy from before apply_project_info overwrites them. Both
 * walk FILE_LABELS for the keys.
 */
#include "workspace/project_info.h"

#include "data/path_utils.h"
#include "workspace/documents.h"

#include <QDir>

namespace cq {
namespace {

// A null document or one that is not an object reads as empty text, which lets the fallbacks in
// initial_project_info move on to the next source.
QString text_of(const Json* document, const char* key)
{
    return document && document->is_object() ? json_str(*document, key) : QString();
}

}  // namespace

const std::vector<ProjectFileLabel>& FILE_LABELS()
{
    static const std::vector<ProjectFileLabel> labels = {
        {QStringLiteral("storyboard"), QStringLiteral("分镜JSON")},
        {QStringLiteral("scene"), QStringLiteral("场景资源JSON")},
        {QStringLiteral("character"), QStringLiteral("人物资源JSON")},
        {QStringLiteral("prop"), QStringLiteral("物品资源JSON")},
        {QStringLiteral("script"), QStringLiteral("剧本文件")},
    };
    return labels;
}

QString project_base_folder(const QString& project_path)
{
    const QString path = normalize_path(project_path);
    return path.isEmpty() ? QDir::homePath() : path_dirname(path);
}

QString absolute_project_file(const QString& path, const QString& base_folder)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QString normalised = normalize_path(trimmed);
    // QDir::filePath joins with a forward slash, so the joined path is normalised again to have
    // the same form as the other results. With no base folder a relative path stays relative.
    if (QDir::isRelativePath(normalised) && !base_folder.isEmpty())
        return normalize_path(QDir(base_folder).filePath(normalised));
    return normalised;
}

ProjectInfoFields initial_project_info(const Json& project, const Json* scene_document, const Json* prop_document)
{
    ProjectInfoFields fields;
    fields.project_name = json_str(project, "project_name");
    fields.global_rules = json_str(project, "global_rules");
    if (fields.global_rules.isEmpty())
        fields.global_rules = text_of(prop_document, "global_rules");
    if (fields.global_rules.isEmpty())
        fields.global_rules = text_of(scene_document, "global_rules");
    fields.era = json_str(project, "era");
    if (fields.era.isEmpty())
        fields.era = text_of(scene_document, "era");
    fields.narration_voice_ch = json_str(project, "narration_voice_ch");
    fields.narration_voice_en = json_str(project, "narration_voice_en");
    return fields;
}

QStringList changed_project_files(const Json& files_at_opening, const QMap<QString, QString>& rows)
{
    QStringList changed;
    for (const ProjectFileLabel& entry : FILE_LABELS()) {
        // The stored text is compared as it stands, so it has to be in normalised form already;
        // otherwise an untouched row counts as changed.
        const QString stored = json_str(files_at_opening, entry.key.toUtf8().constData());
        if (normalize_path(rows.value(entry.key)) != stored)
            changed.append(entry.key);
    }
    return changed;
}

QStringList apply_project_info(Json& project, Json* scene_document, Json* prop_document,
                               const ProjectInfoFields& fields, const QMap<QString, QString>& rows)
{
    const std::string era = fields.era.trimmed().toStdString();
    const std::string rules = fields.global_rules.toStdString();
    project["project_name"] = fields.project_name.trimmed().toStdString();
    project["global_rules"] = rules;
    project["era"] = era;
    project["narration_voice_ch"] = fields.narration_voice_ch.trimmed().toStdString();
    project["narration_voice_en"] = fields.narration_voice_en.trimmed().toStdString();
    // What a document holds under `key` (null when nothing).
    const auto held = [](const Json& document, const char* key) {
        const Json* value = json_find(document, key);
        return value ? *value : Json();
    };
    QStringList changed;
    if (scene_document && scene_document->is_object()) {
        // The old values must be read before the two writes below. A missing key is held as null,
        // which differs from empty text, so adding an empty era to a document that had none still
        // reports the scene kind.
        const Json before = Json::array({held(*scene_document, "era"), held(*scene_document, "global_rules")});
        (*scene_document)["era"] = era;
        (*scene_document)["global_rules"] = rules;
        if (before != Json::array({era, rules}))
            changed << KIND_SCENE;
    }
    if (prop_document && prop_document->is_object()) {
        const Json before = held(*prop_document, "global_rules");
        (*prop_document)["global_rules"] = rules;
        if (before != Json(rules))
            changed << KIND_PROP;
    }
    // A missing or malformed `files` is replaced by an empty object. In an existing one, keys
    // outside FILE_LABELS survive, while a label with no entry in `rows` is written as empty text.
    if (!project.contains("files") || !project["files"].is_object())
        project["files"] = Json::object();
    Json& files = project["files"];
    for (const ProjectFileLabel& entry : FILE_LABELS())
        files[entry.key.toStdString()] = rows.value(entry.key).toStdString();
    return changed;
}

}  // namespace cq
