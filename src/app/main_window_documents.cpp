// The open documents as the window's commands reach them: loading a
// storyboard or scene file on its own, the start-up restore, 保存 and 另存为,
// the questions and messages of the workspace's commits, the window title and
// the modification-time label.
#include "app/main_window.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "generation/generation_tasks.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"

#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>

namespace cq {
namespace {

const QString JSON_FILTER = QStringLiteral("JSON文件 (*.json)");

bool names_file_with_suffix(const QString& path, const QString& suffix)
{
    return !path.isEmpty() && QFileInfo(path).isFile() && path.endsWith(suffix, Qt::CaseInsensitive);
}

bool has_records(const Json* document, const QString& kind)
{
    const Json* records = document_records(document, kind);
    return records && !records->empty();
}

}  // namespace

// --- loading ----------------------------------------------------------------------------

void MainWindow::load_file(const QString& file_path)
{
    try {
        workspace_.load_document(KIND_STORYBOARD, file_path);
        settings_->setValue(LAST_FILE_KEY, file_path);
        workspace_.reset_histories(false);
        workspace_.record_snapshot(KIND_STORYBOARD);
        switch_view(KIND_STORYBOARD);
        update_window_title();
        statusBar()->showMessage(QStringLiteral("已打开分镜文件: %1").arg(file_path));
        update_file_mtime_label();
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"),
                                 QStringLiteral("打开分镜文件失败: %1").arg(error_text(e)));
    }
}

void MainWindow::load_scene_file(const QString& file_path)
{
    try {
        workspace_.load_document(KIND_SCENE, file_path);
        workspace_.reset_histories(false);
        settings_->setValue(QStringLiteral("last_scene_file"), file_path);
        workspace_.record_snapshot(KIND_SCENE);
        if (!has_records(workspace_.data(KIND_SCENE).get(), KIND_SCENE)) {
            services_.prompts->warning(this, QStringLiteral("警告"),
                                       QStringLiteral("该JSON文件中未找到场景数据（缺少 'scenes' 字段或为空列表）。"));
            return;
        }
        switch_view(KIND_SCENE);
        update_window_title();
        statusBar()->showMessage(QStringLiteral("已打开场景文件: %1").arg(file_path));
        update_file_mtime_label();
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"),
                                 QStringLiteral("打开场景文件失败: %1").arg(error_text(e)));
    }
}

void MainWindow::choose_and_load(const QString& last_file_key, const QString& title, const QString& debug_dir_label,
                                 const QString& debug_choice_label, void (MainWindow::*load)(const QString&))
{
    const QString default_dir = get_safe_default_dir(last_file_key);
    log_debug_line(debug_dir_label + default_dir);
    raise();
    activateWindow();
    QString file_path;
    try {
        file_path = services_.prompts->open_file_name(this, title, default_dir, JSON_FILTER);
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"), QStringLiteral("文件对话框出错: %1").arg(error_text(e)));
        return;
    }
    log_debug_line(debug_choice_label + file_path);
    if (!file_path.isEmpty())
        (this->*load)(file_path);
}

void MainWindow::open_file()
{
    choose_and_load(LAST_FILE_KEY, QStringLiteral("打开JSON文件"), QStringLiteral("打开分镜JSON对话框，默认目录: "),
                    QStringLiteral("选择的分镜文件: "), &MainWindow::load_file);
}

void MainWindow::open_scene_file()
{
    choose_and_load(QStringLiteral("last_scene_file"), QStringLiteral("打开场景JSON文件"),
                    QStringLiteral("打开场景JSON对话框，默认目录: "), QStringLiteral("选择的场景文件: "),
                    &MainWindow::load_scene_file);
}

void MainWindow::load_last_file()
{
    const QString last_project = settings_->value(LAST_PROJECT_KEY).toString();
    if (names_file_with_suffix(last_project, PROJECT_FILE_SUFFIX)) {
        load_project(last_project);
        return;
    }
    const QString last_file = settings_->value(LAST_FILE_KEY).toString();
    if (names_file_with_suffix(last_file, QStringLiteral(".json")))
        load_file(last_file);
}

QString MainWindow::get_safe_default_dir(const QString& last_file_key)
{
    return safe_default_dir(settings_->value(last_file_key).toString());
}

// --- saving ---------------------------------------------------------------------------------------

// The user's own save says "已保存", whatever an operation said before it,
// and asks again about a change of another program kept at an earlier save.
bool MainWindow::save_file()
{
    commit_unsaid_ = said_after_commit_ = false;
    workspace_.ask_again_about_declined_changes();
    return workspace_.save_all(current_view_name());
}

bool MainWindow::save_file_as()
{
    commit_unsaid_ = said_after_commit_ = false;
    workspace_.ask_again_about_declined_changes();
    return workspace_.save_as(current_view_name());
}

bool MainWindow::ask_about_unwritten_edits()
{
    // A write still on the writer's thread is in first: only what its file
    // does not hold then is asked about.
    workspace_.finish_pending_write();
    QStringList kinds;
    QStringList files;
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (!workspace_.data(kind) || workspace_.is_written(kind))
            continue;
        kinds.append(kind);
        if (!workspace_.path(kind).isEmpty())
            files.append(workspace_.path(kind));
    }
    if (kinds.isEmpty())
        return true;
    const int choice = services_.prompts->choose(
        this, QStringLiteral("未保存的修改"),
        QStringLiteral("以下文件中的修改尚未保存：\n%1\n\n"
                       "保存：写入这些修改后退出（文件已被其他程序修改时会再次询问）\n"
                       "不保存：放弃这些修改，保留磁盘上的文件，然后退出\n"
                       "取消：不退出")
            .arg(files.isEmpty() ? QStringLiteral("（尚未保存为文件的文档）") : files.join(QLatin1Char('\n'))),
        {QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")});
    if (choice == 0) {
        // As 项目 → 保存: another program's change declined earlier is asked about again.
        workspace_.ask_again_about_declined_changes();
        if (!workspace_.write_documents())
            return false;
        for (const QString& kind : kinds) {
            if (workspace_.path(kind).isEmpty() && workspace_.data(kind) && !workspace_.save_as(kind))
                return false;
        }
        // A write that failed or a question answered 取消 keeps the window: it has said why.
        return std::all_of(kinds.begin(), kinds.end(), [this](const QString& kind) {
            return !workspace_.data(kind) || workspace_.is_written(kind);
        });
    }
    if (choice != 1)
        return false;
    // The files as they are stand: the documents take them again, so what
    // lands while the program ends goes into the file and never carries
    // the edits given up with it. Results that landed and were not written
    // are no edit: they land again in what was read, and are written.
    workspace_.ask_again_about_declined_changes();
    QStringList reread;
    for (const QString& kind : kinds) {
        if (!workspace_.path(kind).isEmpty())
            reread.append(kind);
    }
    if (!reread.isEmpty() && workspace_.reread_documents(reread) &&
        !std::all_of(reread.begin(), reread.end(), [this](const QString& kind) { return workspace_.is_written(kind); }))
        workspace_.write_documents();
    return true;
}

// --- what a commit asks and tells ----------------------------------------------------------------

CommitDialogs::ChangedFile MainWindow::file_changed_elsewhere(const QString& path)
{
    if (boxes_held_back()) {
        // On the way out nobody answers, and a cancel would leave a result
        // landing now out of the file for good. Reading the file again keeps
        // the other program's change, and the result lands in it (see
        // Workspace::apply_generation_result). It reads over no edit of the
        // user's: the close asked about every edit not written before the
        // window went (ask_about_unwritten_edits), and they were written or
        // given up then.
        get_logger("main_window")
            ->info("[exit] 程序正在退出，文件已被其他程序修改，重新读取后再写入刚完成的结果: {}", path);
        return ChangedFile::Reload;
    }
    const int choice =
        services_.prompts->choose(this, QStringLiteral("文件已被修改"),
                                  QStringLiteral("以下文件在本程序读取后被其他程序修改过：\n%1\n\n"
                                                 "重新加载：读取磁盘上的文件，放弃当前对该文件未保存的内容\n"
                                                 "覆盖：用当前内容覆盖磁盘上的文件\n"
                                                 "取消：暂不保存")
                                      .arg(path),
                                  {QStringLiteral("重新加载"), QStringLiteral("覆盖"), QStringLiteral("取消")});
    if (choice == 0)
        return ChangedFile::Reload;
    return choice == 1 ? ChangedFile::Overwrite : ChangedFile::Cancel;
}

void MainWindow::show_error(const QString& text)
{
    commit_unsaid_ = said_after_commit_ = false;  // that write will not say "已保存"
    services_.prompts->error(this, QStringLiteral("错误"), text);
}

QString MainWindow::choose_save_path(const QString&, const QString& current_path)
{
    raise();
    activateWindow();
    return services_.prompts->save_file_name(this, QStringLiteral("另存为"), current_path, JSON_FILTER);
}

// --- title and modification time -------------------------------------------------------------

void MainWindow::update_window_title()
{
    const std::shared_ptr<Json>& project = workspace_.project();
    const QString project_name = project ? json_str(*project, "project_name") : QString();
    setWindowTitle(window_title_text(project_name, workspace_.path(current_view_name())));
}

void MainWindow::update_file_mtime_label()
{
    file_mtime_label_->setText(file_mtime_text(workspace_.path(current_view_name())));
}

}  // namespace cq
