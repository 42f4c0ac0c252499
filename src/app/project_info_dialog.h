// ProjectInfoDialog edits the open project: its name, the project-wide
// rules, the era, the two narration voices and the five file paths, each
// chosen ("选择") or created ("新建") through the shared path rows. It edits
// the objects the window hands it in place and writes nothing itself but
// the empty files "新建" creates; the window saves after `accepted`.
//
// The dialog belongs to the project it was opened for. Before Save changes
// anything it asks `save_guard`; a refusal (the project was switched or
// closed meanwhile) is shown and nothing is touched. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "workspace/project_info.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cq {

class PathRow;
class UserPrompts;

class ProjectInfoDialog : public QDialog {
    Q_OBJECT
public:
    // `prompts` must outlive the dialog; null means the plain Qt boxes.
    ProjectInfoDialog(std::shared_ptr<Json> project, std::shared_ptr<Json> scene_data, std::shared_ptr<Json> prop_data,
                      QWidget* parent = nullptr, const QString& project_path = QString(),
                      UserPrompts* prompts = nullptr);

    // The edited project map: the object passed in.
    const std::shared_ptr<Json>& get_project() const { return project_; }
    const std::shared_ptr<Json>& scene_document() const { return scene_data_; }
    const std::shared_ptr<Json>& prop_document() const { return prop_data_; }
    const QString& project_path() const { return project_path_; }
    // The kinds whose row differs from the path stored at opening.
    QStringList get_changed_files() const;
    // The kinds of the documents whose content Save changed (the scene
    // document's era and rules, the prop document's rules).
    const QStringList& changed_documents() const { return changed_documents_; }

    // Asked before Save writes anything: empty lets it go on, a text refuses
    // (shown under "提示").
    std::function<QString()> save_guard;

    QLineEdit* name_edit = nullptr;
    QPlainTextEdit* rules_edit = nullptr;
    QLineEdit* era_edit = nullptr;
    QLineEdit* voice_ch_edit = nullptr;
    QLineEdit* voice_en_edit = nullptr;
    QMap<QString, PathRow*> file_rows;  // by FILE_LABELS key
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    // Checks the name and the guard, writes the values and accepts.
    void _on_save();

private:
    QMap<QString, QString> row_paths() const;

    std::shared_ptr<Json> project_;
    std::shared_ptr<Json> scene_data_;
    std::shared_ptr<Json> prop_data_;
    QString project_path_;
    QString base_folder_;
    Json files_at_opening_;
    QStringList changed_documents_;
    UserPrompts* prompts_;
};

}  // namespace cq
