// What is open: creating a project in its three ways, opening one, switching
// through the recent projects, the partial reload after a tool changed the
// project's files, closing, and the call journal's project context.
//
// A project load reads everything before it changes anything, so a file that
// cannot be read leaves the window as it was. `last_project` and the recent
// list are written only by a load that succeeded.
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/errors.h"
#include "data/excel_converter.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "data/recent_projects.h"
#include "gateway/api_call_logger.h"
#include "ui/dialog_manager.h"
#include "ui/project_dialogs.h"
#include "ui/project_file_prompter.h"
#include "workspace/documents.h"
#include "workspace/project_relocation.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>

#include <map>
#include <optional>
#include <vector>

namespace cq {
namespace {

// The data files of a project made from a screenplay: the storyboard beside
// it, the three resource files in 资料文件 beside it.
QMap<QString, QString> derived_data_paths(const QString& script_path)
{
    const QDir folder(path_dirname(normalize_path(script_path)));
    const QString stem = QFileInfo(script_path).completeBaseName();
    return {{KIND_STORYBOARD, normalize_path(folder.filePath(stem + QStringLiteral("_分镜.json")))},
            {KIND_SCENE, normalize_path(folder.filePath(QStringLiteral("资料文件/场景资源.json")))},
            {KIND_CHARACTER, normalize_path(folder.filePath(QStringLiteral("资料文件/人物资源.json")))},
            {KIND_PROP, normalize_path(folder.filePath(QStringLiteral("资料文件/物品资源.json")))}};
}

// The files and folders a creation made that were not there before: a
// creation that ends without a project takes them away again.
class CreatedFiles {
public:
    // Call before `path` is written. A file that exists already is kept as
    // it was, so that a cancelled creation can put it back.
    void note(const QString& path)
    {
        if (QFileInfo::exists(path)) {
            if (!replaced_.contains(path))
                replaced_.insert(path, read_file_bytes(path));
            return;
        }
        files_.append(path);
        const QString folder = path_dirname(path);
        if (!folder.isEmpty() && !QFileInfo::exists(folder) && !folders_.contains(folder))
            folders_.append(folder);
    }
    // Undoes what the creation wrote: new files and folders go, replaced
    // files get their old contents back. A failure to restore is logged and
    // the rest is still undone.
    void remove_all() const
    {
        for (auto it = replaced_.constBegin(); it != replaced_.constEnd(); ++it) {
            try {
                write_file_atomic(it.key(), it.value());
            } catch (const std::exception& e) {
                get_logger("main_window")->error("[create_project] 恢复文件失败 {}: {}", it.key(), error_text(e));
            }
        }
        for (const QString& file : files_)
            QFile::remove(file);
        for (const QString& folder : folders_)
            QDir().rmdir(folder);  // only when nothing else was put there
    }

private:
    QStringList files_;
    QStringList folders_;
    QMap<QString, QByteArray> replaced_;
};

void create_missing_data_files(const QMap<QString, QString>& paths, const QStringList& kinds, CreatedFiles& created)
{
    for (const QString& kind : kinds) {
        const QString path = paths.value(kind);
        if (!QFileInfo::exists(path)) {
            created.note(path);
            create_empty_json(kind, path);
        }
    }
}

// A data file that was read, waiting to be put into its slots.
struct PendingDocument {
    QString kind;
    QString path;
    std::optional<LoadedDocument> loaded;  // nothing: the file is not there
};

// Documents read ahead of the checks that precede opening, by kind and path.
using ReadAhead = std::map<std::pair<QString, QString>, LoadedDocument>;

QString project_data_path(const Json& project, const QString& kind)
{
    const Json* files = json_find(project, "files");
    return files ? normalize_path(json_str(*files, kind.toUtf8().constData())) : QString();
}

// Reads the listed kinds from the project's `files`; throws on the first
// file that cannot be read. A document in `ahead` for the same path is taken
// from there instead of being read again; a kind in `left_out` (a damaged
// file the user chose not to replace) is not read.
std::vector<PendingDocument> read_project_documents(const Json& project, const QStringList& kinds,
                                                    ReadAhead* ahead = nullptr,
                                                    const QMap<QString, QString>& left_out = {})
{
    std::vector<PendingDocument> read;
    for (const QString& kind : kinds) {
        PendingDocument pending{kind, project_data_path(project, kind), {}};
        const auto early = ahead ? ahead->find({kind, pending.path}) : ReadAhead::iterator();
        const bool readable = !left_out.contains(kind);  // a kind left out stays empty
        if (readable && ahead && early != ahead->end())
            pending.loaded = std::move(early->second);
        else if (readable && !pending.path.isEmpty() && QFileInfo::exists(pending.path))
            pending.loaded = read_document(kind, pending.path);
        read.push_back(std::move(pending));
    }
    return read;
}

// The project's data files as they stand, each read once: what reads well
// and holds its kind's list passes the opening's check from what was read
// (anything else gets the check's own answer, reading the file itself).
ReadAhead read_project_documents_ahead(const Json& project)
{
    ReadAhead ahead;
    for (const QString& kind : DOCUMENT_KINDS()) {
        const QString path = project_data_path(project, kind);
        if (path.isEmpty() || !path.toLower().endsWith(QLatin1String(".json")) || !QFileInfo::exists(path))
            continue;
        try {
            LoadedDocument loaded = read_document(kind, path);
            if (loaded.is_list_format || document_records(loaded.document.get(), kind))
                ahead.emplace(std::make_pair(kind, path), std::move(loaded));
        } catch (const std::exception&) {
            // The check reads it again and says what is wrong.
        }
    }
    return ahead;
}

}  // namespace

// --- creating ----------------------------------------------------------------------------

void MainWindow::create_new_project()
{
    dialog_manager_->open_dialog<CreateProjectDialog>(
        [this]() -> QObject* { return new CreateProjectDialog(this, services_.prompts.get()); },
        [this](CreateProjectDialog* dialog) {
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("创建项目"), [this, dialog] { on_create_project_accepted(dialog); }));
        });
}

void MainWindow::on_create_project_accepted(CreateProjectDialog* dialog)
{
    Json project = dialog->get_project();
    const QString mode = dialog->get_mode();
    const QString script = json_str(project["files"], "script");
    const QStringList resource_kinds = {KIND_SCENE, KIND_CHARACTER, KIND_PROP};
    QString project_file;
    CreatedFiles created;
    try {
        // Reading the spreadsheet writes nothing; a failure stops before any question.
        SpreadsheetConversion converted;
        if (mode == CreateProjectDialog::MODE_EXCEL_IMPORT) {
            converted = services_.convert_storyboard_spreadsheet(dialog->get_excel_path());
            if (!converted.ok) {
                services_.prompts->error(this, QStringLiteral("导入失败"), converted.message);
                return;
            }
        }
        // Where the project goes is asked before anything is written, so a
        // cancel leaves the screenplay's folder as it was. The question
        // starts beside the screenplay, where the data files go too.
        QString start;
        if (const QFileInfo screenplay(script); !script.isEmpty() && screenplay.absoluteDir().exists())
            start = screenplay.absolutePath();
        if (start.isEmpty())
            start = get_safe_default_dir(LAST_PROJECT_KEY);
        if (start.isEmpty())
            start = QDir::homePath();
        project_file = choose_project_file(start, json_str(project, "project_name"));
        if (project_file.isEmpty()) {
            statusBar()->showMessage(QStringLiteral("已取消创建项目"));
            return;
        }

        QMap<QString, QString> paths;
        if (mode == CreateProjectDialog::MODE_SCRIPT_SPLIT) {
            paths = derived_data_paths(script);
            create_missing_data_files(paths, DOCUMENT_KINDS(), created);
        } else if (mode == CreateProjectDialog::MODE_EXCEL_IMPORT) {
            paths = derived_data_paths(script);
            const QString storyboard = paths.value(KIND_STORYBOARD);
            // A storyboard the user already has is replaced only when the user says so.
            if (QFileInfo::exists(storyboard) &&
                !services_.prompts->ask_yes_no(
                    this, QStringLiteral("文件已存在"),
                    QStringLiteral("分镜文件已存在:\n%1\n\n是否用导入的分镜替换它？").arg(storyboard))) {
                statusBar()->showMessage(QStringLiteral("已取消创建项目"));
                return;
            }
            created.note(storyboard);
            excel_converter::save_json(storyboard, converted.shots);
            create_missing_data_files(paths, resource_kinds, created);
        } else {
            paths = dialog->get_manual_files();
        }
        Json files = Json::object();
        for (const QString& kind : DOCUMENT_KINDS())
            files[kind.toStdString()] = paths.value(kind).toStdString();
        files["script"] = script.toStdString();
        project["files"] = std::move(files);
        save_project(project_file, project);
    } catch (const std::exception& e) {
        created.remove_all();
        services_.prompts->error(this, QStringLiteral("错误"), QStringLiteral("创建项目失败: %1").arg(error_text(e)));
        return;
    }
    if (load_project(project_file) && mode == CreateProjectDialog::MODE_SCRIPT_SPLIT)
        open_script_split_dialog();
}

QString MainWindow::choose_project_file(const QString& start_dir, const QString& project_name)
{
    const QString chosen = services_.prompts->save_file_name(
        this, QStringLiteral("保存项目文件"), QDir(start_dir).filePath(project_name + PROJECT_FILE_SUFFIX),
        QStringLiteral("项目文件 (*.aiproj)"));
    if (chosen.isEmpty())
        return QString();
    QString project_file = normalize_path(chosen);
    if (!project_file.endsWith(PROJECT_FILE_SUFFIX, Qt::CaseInsensitive))
        project_file += PROJECT_FILE_SUFFIX;
    return project_file;
}

// --- opening ------------------------------------------------------------------------------

void MainWindow::open_project()
{
    const QString start = get_safe_default_dir(LAST_PROJECT_KEY);
    dialog_manager_->open_dialog<OpenProjectDialog>(
        [this, start]() -> QObject* { return new OpenProjectDialog(this, start, services_.prompts.get()); },
        [this](OpenProjectDialog* dialog) {
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("打开项目"), [this, dialog] { on_open_project_accepted(dialog); }));
        });
}

void MainWindow::on_open_project_accepted(OpenProjectDialog* dialog)
{
    load_project(dialog->get_path());
}

bool MainWindow::load_project(const QString& path_to_open)
{
    const QString path = normalize_path(path_to_open);
    std::shared_ptr<Json> project;
    std::vector<PendingDocument> documents;
    QMap<QString, QString> damaged;  // kind → what is wrong with its file, left as it is
    int data_files_taken = 0;        // recorded data files gone, replaced by those beside
    project_relocation::Outcome moved;
    try {
        project = std::make_shared<Json>(cq::load_project(path));
        if (!choose_files_beside_project(*project, path, &data_files_taken))
            return false;
        ReadAhead ahead = read_project_documents_ahead(*project);
        WidgetProjectFilePrompter prompter(this, services_.prompts.get());
        const auto check = [&ahead](const QString& kind, const QString& file) -> std::pair<bool, QString> {
            if (ahead.count({kind, normalize_path(file)}) > 0)
                return {true, QString()};
            return validate_json_file(kind, file);
        };
        if (!ensure_project_files(*project, path, prompter, check, &damaged))
            return false;
        documents = read_project_documents(*project, DOCUMENT_KINDS(), &ahead, damaged);
        // Opened from another folder than the one its paths were written in
        // (moved or copied): the project takes its own files as it opens, so
        // the documents start from that state (no undo step brings the old
        // folder back); nothing is written at the old place.
        std::vector<project_relocation::Document> read;
        for (PendingDocument& document : documents) {
            if (document.loaded)
                read.push_back({document.kind, document.path, document.loaded->document.get()});
        }
        moved = project_relocation::relocate_project(*project, path, read);
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"), QStringLiteral("打开项目失败: %1").arg(error_text(e)));
        return false;
    }

    workspace_.reset_histories(false);
    // Nothing of the project open before stays in a kind this one lacks.
    for (PendingDocument& document : documents) {
        if (document.loaded)
            workspace_.adopt_document(document.kind, document.path, std::move(*document.loaded));
        else
            workspace_.clear_document(document.kind);
    }
    workspace_.set_project(path, project);
    workspace_.reset_histories(true);
    // The new paths are written back at once, the project file's included.
    const int paths_updated = moved.changed + data_files_taken;
    if (paths_updated > 0)
        workspace_.write_documents();
    settings_->setValue(LAST_PROJECT_KEY, path);
    add_recent_project(path);

    load_script_file();
    workspace_.rebuild_references();
    switch_view(KIND_STORYBOARD);
    update_window_title();
    QString opened = QStringLiteral("已打开项目: %1").arg(json_str(*project, "project_name"));
    for (auto it = damaged.constBegin(); it != damaged.constEnd(); ++it) {
        // The kind stays empty, and nothing is ever saved over its file.
        const FileTypeInfo* type = file_type(it.key());
        const QString line =
            QStringLiteral("%1 未加载（文件格式错误，已保持原样）：%2")
                .arg(type ? type->label : it.key(), QDir::toNativeSeparators(project_data_path(*project, it.key())));
        opened += QStringLiteral("；") + line;
        if (it.key() == KIND_CHARACTER || it.key() == KIND_PROP)
            resource_page(it.key()).show_not_loaded(line + QLatin1Char('\n') + it.value());
    }
    statusBar()->showMessage(opened);
    if (paths_updated > 0)
        services_.prompts->information(this, QStringLiteral("提示"),
                                       QStringLiteral("项目已移动，已更新 %1 个文件路径").arg(paths_updated));
    update_file_mtime_label();
    update_api_log_context();
    if (generation_worker_)
        generation_worker_->wake_up();
    rebuild_switch_project_menu();
    return true;
}

bool MainWindow::choose_files_beside_project(Json& project, const QString& project_file, int* taken)
{
    QMap<QString, QString> beside = data_files_beside_project(project, project_file);
    // A recorded file that no longer exists leaves no choice: the folder was
    // moved, and its files are the ones beside the project file.
    for (auto it = beside.begin(); it != beside.end();) {
        const QString recorded = json_str(project["files"], it.key().toUtf8().constData());
        if (QFileInfo::exists(recorded)) {
            ++it;
            continue;
        }
        project["files"][it.key().toStdString()] = it.value().toStdString();
        ++*taken;
        it = beside.erase(it);
    }
    if (beside.isEmpty())
        return true;
    QStringList rows;
    for (auto it = beside.constBegin(); it != beside.constEnd(); ++it) {
        const FileTypeInfo* type = file_type(it.key());
        rows << QStringLiteral("%1:\n  项目中记录: %2\n  项目文件旁: %3")
                    .arg(type ? type->label : it.key(), json_str(project["files"], it.key().toUtf8().constData()),
                         it.value());
    }
    const int choice = services_.prompts->choose(
        this, QStringLiteral("数据文件位置"),
        QStringLiteral("项目文件中记录的数据文件位于另一个文件夹，而项目文件旁有同名文件"
                       "（项目可能是从别处复制或移动来的）：\n\n%1\n\n"
                       "请选择本项目使用哪一处的文件。")
            .arg(rows.join(QStringLiteral("\n"))),
        {QStringLiteral("使用项目文件旁的文件"), QStringLiteral("使用记录中的文件"), QStringLiteral("取消")});
    if (choice == 0) {
        for (auto it = beside.constBegin(); it != beside.constEnd(); ++it)
            project["files"][it.key().toStdString()] = it.value().toStdString();
        return true;
    }
    return choice == 1;
}

// --- recent projects -------------------------------------------------------------------------

void MainWindow::rebuild_switch_project_menu()
{
    if (!switch_project_menu_)
        return;
    // The menu is rebuilt from inside one of its own actions: they go later, not now.
    for (QAction* action : switch_project_menu_->actions()) {
        switch_project_menu_->removeAction(action);
        action->deleteLater();
    }
    const QString open_now = normalize_path(workspace_.project_path());
    const QStringList recent = get_recent_projects();
    for (const QString& path : recent) {
        // A menu takes a single "&" as a shortcut marker; names and paths show as written.
        QString label = QStringLiteral("%1  (%2)").arg(QFileInfo(path).completeBaseName(), path);
        QAction* item = switch_project_menu_->addAction(label.replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setCheckable(true);
        item->setChecked(!open_now.isEmpty() && normalize_path(path) == open_now);
        connect(item, &QAction::triggered, this,
                guarded(QStringLiteral("切换项目"), [this, path] { switch_to_project(path); }));
    }
    if (!recent.isEmpty())
        switch_project_menu_->addSeparator();
    QAction* other = switch_project_menu_->addAction(QStringLiteral("打开其它项目..."));
    connect(other, &QAction::triggered, this, guarded(QStringLiteral("打开其它项目"), [this] { open_project(); }));
}

void MainWindow::switch_to_project(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("项目文件不存在:\n%1").arg(path));
        rebuild_switch_project_menu();
        return;
    }
    // A load that fails leaves the check marks as the click toggled them.
    if (!load_project(path))
        rebuild_switch_project_menu();
}

// --- partial reload and close ----------------------------------------------------------------

bool MainWindow::reload_project_files(const QStringList& changed_files)
{
    try {
        const std::shared_ptr<Json>& project = workspace_.project();
        if (project)
            resolve_project_paths(*project, workspace_.project_path());
        QStringList kinds;
        for (const QString& kind : DOCUMENT_KINDS()) {
            if (changed_files.contains(kind))
                kinds.append(kind);
        }
        std::vector<PendingDocument> documents = read_project_documents(project ? *project : Json::object(), kinds);

        QStringList reread;
        bool other_file = false;  // the storyboard or the scene document is now another file
        for (PendingDocument& document : documents) {
            if (!document.loaded)
                continue;  // a file that is gone keeps its document
            if ((document.kind == KIND_STORYBOARD || document.kind == KIND_SCENE) &&
                same_file_key(workspace_.path(document.kind)) != same_file_key(document.path))
                other_file = true;
            workspace_.adopt_document(document.kind, document.path, std::move(*document.loaded));
            reread.append(document.kind);
        }
        // A tool's change of an open file is a step of its own in its history;
        // another file starts the histories again, as any load does.
        if (other_file) {
            workspace_.reset_histories(true);
        } else {
            for (const QString& kind : reread)
                workspace_.record_tool_result(kind);
        }
        if (changed_files.contains(QStringLiteral("script")))
            load_script_file();
        if (changed_files.contains(KIND_SCENE) && !reread.contains(KIND_SCENE)) {
            const Json* scenes = workspace_.records(KIND_SCENE);
            workspace_.notify_records_rewritten(KIND_SCENE, scenes ? *scenes : Json::array());
        }
        workspace_.rebuild_references();
        if (changed_files.contains(KIND_STORYBOARD))
            storyboard_page_->select_storyboard_row(0);
        update_file_mtime_label();
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"),
                                 QStringLiteral("重新加载项目文件失败: %1").arg(error_text(e)));
        return false;
    }
    return true;
}

void MainWindow::close_project()
{
    // Every edit was committed when it was made; a save that fails or is
    // cancelled still closes. Edits kept from a file another program changed
    // are asked about once more: this is their last save.
    workspace_.ask_again_about_declined_changes();
    workspace_.save_all(current_view_name());
    workspace_.clear_project();
    workspace_.reset_histories(false);
    for (const QString& kind : DOCUMENT_KINDS())
        workspace_.clear_document(kind);
    workspace_.clear_references();
    load_script_file();  // with no project both panels say so
    update_window_title();
    update_file_mtime_label();
    statusBar()->showMessage(QStringLiteral("项目已关闭"));
    clear_project_context();
    rebuild_switch_project_menu();
}

void MainWindow::update_api_log_context()
{
    const QString context = workspace_.project_context();
    if (context.isEmpty())
        clear_project_context();
    else
        set_project_context(context);
}

}  // namespace cq
