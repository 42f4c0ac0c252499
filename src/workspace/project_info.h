// The rules of the project info dialog, free of widgets: the five file
// rows, the absolute form a row shows, the values the form starts with
// (rules and era fall back to the scene and prop documents), the kinds
// whose file changed, and the write of the edited values into the project
// and the two documents.
#pragma once

#include "data/json_values.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace cq {

struct ProjectFileLabel {
    QString key;    // the key under the project's `files`
    QString label;  // "分镜JSON" …
};
// storyboard, scene, character, prop, script.
const std::vector<ProjectFileLabel>& FILE_LABELS();

// The folder of the project file; the home folder without one.
QString project_base_folder(const QString& project_path);
// Trimmed and normalised; a relative path joined to `base_folder`. Empty stays empty.
QString absolute_project_file(const QString& path, const QString& base_folder);

struct ProjectInfoFields {
    QString project_name;
    QString global_rules;
    QString era;
    QString narration_voice_ch;
    QString narration_voice_en;
};
// The project's values; empty rules are taken from the prop document, else
// the scene document, and an empty era from the scene document.
ProjectInfoFields initial_project_info(const Json& project, const Json* scene_document, const Json* prop_document);

// The file kinds (FILE_LABELS order) whose row, normalised, differs as text
// from the path stored when the dialog opened (absent counts as empty).
QStringList changed_project_files(const Json& files_at_opening, const QMap<QString, QString>& rows);

// Writes the fields into the project (name, era and voices trimmed, rules as
// typed), the era and rules into the scene document and the rules into the
// prop document (each when it is an object), and the rows into `files`.
// Answers the kinds of the documents whose content changed (KIND_SCENE, KIND_PROP).
QStringList apply_project_info(Json& project, Json* scene_document, Json* prop_document,
                               const ProjectInfoFields& fields, const QMap<QString, QString>& rows);

}  // namespace cq
