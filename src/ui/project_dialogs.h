// The dialogs with which a project is created or opened, and the two path
// rows that other dialogs reuse:
//  - FileSelectorRow picks ("选择", validated) or creates ("新建", the
//    empty template) one of the four data files;
//  - ScriptFileRow picks or creates the screenplay;
//  - CreateProjectDialog: step 1 the name and the screenplay, step 2 one of
//    three ways to obtain the data files; the window does the project work
//    after `accepted`;
//  - OpenProjectDialog picks an existing .aiproj file.
// Their boxes and file dialogs go through UserPrompts, so tests
// answer them; without one the plain Qt dialogs are used. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace cq {

// A read-only path with "选择" (primary) and "新建" (success) beside it.
// `prompts` must outlive the row; null means the plain Qt dialogs.
class PathRow : public QWidget {
    Q_OBJECT
public:
    QLineEdit* path_edit = nullptr;
    QPushButton* select_btn = nullptr;
    QPushButton* create_btn = nullptr;

    // The trimmed text, normalised.
    QString get_path() const;
    // Shows the normalised path (joined to the base folder when relative and
    // one is set); nothing for an empty one.
    void set_path(const QString& path);
    // With a base folder, the file dialogs start in the folder of the row's
    // path (the base folder while the row is empty) and propose new files
    // in the base folder. Without one they start where the toolkit chooses.
    void set_base_folder(const QString& folder) { base_folder_ = folder; }

    virtual void _on_select() = 0;
    virtual void _on_create() = 0;

protected:
    PathRow(const QString& placeholder, UserPrompts* prompts, QWidget* parent);
    UserPrompts& prompts() const { return *prompts_; }
    QString dialog_start() const;
    QString proposed_file(const QString& name) const;

private:
    UserPrompts* prompts_;
    QString base_folder_;
};

// One data file of `FILE_TYPES`; `label` only fills the placeholder
// ("请选择{label}").
class FileSelectorRow : public PathRow {
    Q_OBJECT
public:
    FileSelectorRow(const QString& file_type, const QString& label, QWidget* parent = nullptr,
                    UserPrompts* prompts = nullptr);
    const QString& file_type() const { return file_type_; }

    // Opens a file and takes it when it validates; else warns "格式错误".
    void _on_select() override;
    // Asks for a new file name: a new file gets the type's empty template,
    // an existing one is taken when it validates.
    void _on_create() override;

private:
    bool take_if_valid(const QString& path);
    QString file_type_;
    QString type_label_;
};

// The screenplay (.txt or .md); a chosen file is taken unchecked.
class ScriptFileRow : public PathRow {
    Q_OBJECT
public:
    explicit ScriptFileRow(QWidget* parent = nullptr, UserPrompts* prompts = nullptr);

    void _on_select() override;
    // Creates an empty file at the chosen name unless one exists there.
    void _on_create() override;
};

class CreateProjectDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString MODE_SCRIPT_SPLIT = QStringLiteral("script_split");
    static inline const QString MODE_EXCEL_IMPORT = QStringLiteral("excel_import");
    static inline const QString MODE_MANUAL = QStringLiteral("manual");

    explicit CreateProjectDialog(QWidget* parent = nullptr, UserPrompts* prompts = nullptr);

    // {project_name: the trimmed name, files: {script: the screenplay path}}
    Json get_project() const;
    QString get_mode() const;
    QString get_excel_path() const;  // normalised
    // {type key: normalised path} of the four data file rows.
    QMap<QString, QString> get_manual_files() const;
    int current_step() const { return step_; }  // 1 or 2

    QLabel* step_label = nullptr;
    QLineEdit* name_edit = nullptr;
    ScriptFileRow* script_row = nullptr;
    QButtonGroup* mode_group = nullptr;  // ids 0, 1, 2 in mode order
    QStackedWidget* mode_stack = nullptr;
    QLineEdit* excel_edit = nullptr;
    QPushButton* excel_browse_btn = nullptr;
    QMap<QString, FileSelectorRow*> manual_rows;  // by type key
    QPushButton* prev_btn = nullptr;
    QPushButton* next_btn = nullptr;
    QPushButton* create_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    void _go_next();
    void _go_prev();
    void _browse_excel();
    // Checks everything again and accepts, or warns at the first failure.
    void _on_create_project();

private:
    QWidget* build_step1();
    QWidget* build_step2();
    void show_step(int step);
    bool check_step1();
    bool check_step2();
    UserPrompts& prompts() const { return *prompts_; }

    UserPrompts* prompts_;
    QWidget* step1_ = nullptr;
    QWidget* step2_ = nullptr;
    int step_ = 1;
};

class OpenProjectDialog : public QDialog {
    Q_OBJECT
public:
    OpenProjectDialog(QWidget* parent = nullptr, const QString& start_dir = QString(), UserPrompts* prompts = nullptr);

    QString get_path() const;  // trimmed and normalised

    QLineEdit* path_edit = nullptr;
    QPushButton* browse_btn = nullptr;
    QPushButton* ok_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    void _browse();
    // Accepts an existing path; warns and stays open otherwise.
    void _on_ok();

private:
    UserPrompts& prompts() const { return *prompts_; }
    UserPrompts* prompts_;
    QString start_dir_;
};

}  // namespace cq
