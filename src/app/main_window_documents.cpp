// The open documents: loading a storyboard or scene file on its own, the
// start-up restore, writing every document back in the form it was read,
// save-as, the two commit paths the views call after each change, the
// mirror of generation results, the window title and the modification-time
// label.
#include "app/main_window.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "generation/generation_tasks.h"
#include "workspace/documents.h"

#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>

namespace cq {
namespace {

const QString JSON_FILTER = QStringLiteral("JSON文件 (*.json)");
constexpr int FILE_INDENT = 2;  // write_document's form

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

ResourceEditorView* MainWindow::resource_editor(const QString& view_name) const
{
    if (view_name == KIND_CHARACTER)
        return character_editor_;
    if (view_name == KIND_PROP)
        return prop_editor_;
    return nullptr;
}

// --- loading ----------------------------------------------------------------------------

void MainWindow::refresh_document_view(const QString& kind)
{
    if (kind == KIND_STORYBOARD) {
        load_storyboard_list();
    } else if (kind == KIND_SCENE) {
        scene_tree_->load_data(scene_data());
        if (!has_records(scene_data().get(), KIND_SCENE))
            scene_detail_panel_->clear();
    } else if (ResourceEditorView* editor = resource_editor(kind)) {
        editor->set_json_path(workspace_.path(kind));
        editor->load_data(workspace_.data(kind));
    }
}

void MainWindow::adopt_document(const QString& kind, const QString& file_path, LoadedDocument loaded)
{
    workspace_.set_document(kind, OpenDocument{file_path, std::move(loaded.document), loaded.is_list_format},
                            loaded.stamp);
    workspace_.set_file_text(kind, std::move(loaded.file_text));
    refresh_document_view(kind);
}

void MainWindow::load_document(const QString& kind, const QString& file_path)
{
    workspace_.document(kind);  // an unknown kind throws before anything is read
    adopt_document(kind, file_path, read_document(kind, file_path));
}

void MainWindow::clear_document(const QString& kind)
{
    workspace_.clear_document(kind);
    refresh_document_view(kind);
}

void MainWindow::load_file(const QString& file_path)
{
    try {
        load_document(KIND_STORYBOARD, file_path);
        settings_->setValue(LAST_FILE_KEY, file_path);
        _clear_undo_histories();
        save_to_history();
        switch_view(KIND_STORYBOARD);
        update_window_title();
        status_bar()->showMessage(QStringLiteral("已打开分镜文件: %1").arg(file_path));
        update_file_mtime_label();
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"),
                                 QStringLiteral("打开分镜文件失败: %1").arg(error_text(e)));
    }
}

void MainWindow::load_scene_file(const QString& file_path)
{
    try {
        load_document(KIND_SCENE, file_path);
        _clear_undo_histories();
        settings_->setValue(QStringLiteral("last_scene_file"), file_path);
        save_scene_to_history();
        if (!has_records(scene_data().get(), KIND_SCENE)) {
            services_.prompts->warning(this, QStringLiteral("警告"),
                                       QStringLiteral("该JSON文件中未找到场景数据（缺少 'scenes' 字段或为空列表）。"));
            return;
        }
        switch_view(KIND_SCENE);
        update_window_title();
        status_bar()->showMessage(QStringLiteral("已打开场景文件: %1").arg(file_path));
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

// --- saving -------------------------------------------------------------------------------

MainWindow::WriteOutcome MainWindow::write_all_documents(const Snapshot* storyboard_snapshot, WriteTiming timing)
{
    WriteOutcome outcome;
    // A write still in flight lands (and its stamp is taken in) before the
    // files are checked again.
    finish_storyboard_write(&outcome);
    if (!outcome.ok)
        return outcome;
    try {
        for (const QString& kind : DOCUMENT_KINDS()) {
            if (workspace_.path(kind).isEmpty() || !workspace_.data(kind))
                continue;
            if (timing == WriteTiming::Overlapped && storyboard_snapshot && kind == KIND_STORYBOARD &&
                !storyboard_snapshot->records().empty() &&
                !changed_on_disk(workspace_.document_stamp(kind), workspace_.path(kind))) {
                // The copy shares the snapshot's record texts, which nothing changes.
                const bool list_only = workspace_.is_list_format(kind);
                storyboard_writer_.start(
                    workspace_.path(kind),
                    [snapshot = *storyboard_snapshot, list_only] {
                        return *snapshot.file_text(FILE_INDENT, list_only);
                    },
                    workspace_.file_text(kind), workspace_.document_stamp(kind));
                ++outcome.written;
                continue;
            }
            // The snapshot's text is taken before anything can run: a check
            // that asks the user lets events in, and those may change the
            // document, so then the document itself is written.
            std::optional<std::string> text;
            if (storyboard_snapshot && kind == KIND_STORYBOARD &&
                !changed_on_disk(workspace_.document_stamp(kind), workspace_.path(kind)))
                text = storyboard_snapshot->file_text(FILE_INDENT, workspace_.is_list_format(kind));
            const BeforeSave check = _check_file_before_save(kind);
            if (check == BeforeSave::Cancelled) {
                outcome.ok = false;
                status_bar()->showMessage(QStringLiteral("已取消保存"));
                return outcome;
            }
            if (check == BeforeSave::Reloaded)
                continue;
            const OpenDocument& open = workspace_.document(kind);
            if (!text)
                text = document_file_text(kind, *open.data, open.is_list_format);
            // A file that already holds these bytes is left as it is.
            if (!workspace_.file_holds(kind, *text)) {
                write_document_text(open.path, *text);
                workspace_.set_document_stamp(kind, file_stamp(open.path));
                workspace_.set_file_text(kind, std::make_shared<const std::string>(std::move(*text)));
            }
            ++outcome.written;
        }
        if (!project_path().isEmpty() && current_project())
            save_project(project_path(), *current_project());
    } catch (const std::exception& e) {
        // What was written stays written; the rest waits for the next save.
        outcome.ok = false;
        services_.prompts->error(this, QStringLiteral("错误"), QStringLiteral("保存文件失败: %1").arg(error_text(e)));
        return outcome;
    }
    // An overlapped write says so itself when it is collected.
    if (storyboard_writer_.busy())
        return outcome;
    if (outcome.written > 0) {
        status_bar()->showMessage(QStringLiteral("已保存"));
        update_file_mtime_label();
    }
    return outcome;
}

void MainWindow::finish_storyboard_write(WriteOutcome* outcome)
{
    const bool announce = outcome == nullptr;
    const std::optional<DocumentWriter::Result> result = storyboard_writer_.finish();
    if (!result)
        return;
    if (!result->error.isEmpty()) {
        if (outcome)
            outcome->ok = false;
        services_.prompts->error(this, QStringLiteral("错误"), QStringLiteral("保存文件失败: %1").arg(result->error));
        return;
    }
    // Nothing can have moved the document in between; a different path is left alone all the same.
    if (workspace_.path(KIND_STORYBOARD) == result->path && result->written) {
        workspace_.set_document_stamp(KIND_STORYBOARD, result->stamp);
        workspace_.set_file_text(KIND_STORYBOARD, result->text);
    }
    if (announce) {
        status_bar()->showMessage(QStringLiteral("已保存"));
        update_file_mtime_label();
    }
}

MainWindow::BeforeSave MainWindow::_check_file_before_save(const QString& kind)
{
    const QString path = workspace_.path(kind);
    if (!changed_on_disk(workspace_.document_stamp(kind), path))
        return BeforeSave::Write;
    const int choice =
        services_.prompts->choose(this, QStringLiteral("文件已被修改"),
                                  QStringLiteral("以下文件在本程序读取后被其他程序修改过：\n%1\n\n"
                                                 "重新加载：读取磁盘上的文件，放弃当前对该文件未保存的内容\n"
                                                 "覆盖：用当前内容覆盖磁盘上的文件\n"
                                                 "取消：暂不保存")
                                      .arg(path),
                                  {QStringLiteral("重新加载"), QStringLiteral("覆盖"), QStringLiteral("取消")});
    if (choice == 0)
        return _reread_open_documents({kind}) ? BeforeSave::Reloaded : BeforeSave::Cancelled;
    return choice == 1 ? BeforeSave::Write : BeforeSave::Cancelled;
}

bool MainWindow::_reread_open_documents(const QStringList& kinds)
{
    try {
        for (const QString& kind : kinds)
            load_document(kind, QString(workspace_.path(kind)));
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"),
                                 QStringLiteral("重新加载文件失败: %1").arg(error_text(e)));
        return false;
    }
    if (kinds.contains(KIND_STORYBOARD) || kinds.contains(KIND_SCENE)) {
        _clear_undo_histories();
        _record_loaded_snapshots();
    }
    _build_resource_indexes();
    _refresh_reference_maps();
    update_file_mtime_label();
    return true;
}

bool MainWindow::save_file()
{
    const WriteOutcome outcome = write_all_documents();
    if (!outcome.ok)
        return false;
    if (outcome.written > 0)
        return true;
    return save_file_as();
}

bool MainWindow::save_file_as()
{
    raise();
    activateWindow();
    const QString view = _current_view_name();
    const QString chosen =
        services_.prompts->save_file_name(this, QStringLiteral("另存为"), workspace_.path(view), JSON_FILTER);
    if (chosen.isEmpty())
        return false;
    workspace_.set_document_path(view, normalize_path(chosen));
    // The file dialog asked before a file of that name is replaced.
    workspace_.set_document_stamp(view, file_stamp(workspace_.path(view)));
    if (ResourceEditorView* editor = resource_editor(view))
        editor->set_json_path(workspace_.path(view));
    update_window_title();
    // Writing nothing ends here: a save-as never leads to a second dialog.
    const WriteOutcome outcome = write_all_documents();
    return outcome.ok && outcome.written > 0;
}

bool MainWindow::save_current_data()
{
    return save_current_data(WriteTiming::Now);
}

bool MainWindow::save_current_data(WriteTiming timing)
{
    save_to_history();
    // The snapshot just taken is the storyboard as it is: its text is the
    // file's. Otherwise as save_file.
    const WriteOutcome outcome = write_all_documents(history().current(), timing);
    if (!outcome.ok)
        return false;
    return outcome.written > 0 || save_file_as();
}

bool MainWindow::save_scene_data()
{
    save_scene_to_history();
    if (scene_file().isEmpty() || !scene_data())
        return true;
    try {
        const BeforeSave check = _check_file_before_save(KIND_SCENE);
        if (check != BeforeSave::Write) {
            if (check == BeforeSave::Cancelled)
                status_bar()->showMessage(QStringLiteral("已取消保存"));
            return check == BeforeSave::Reloaded;
        }
        write_document(KIND_SCENE, scene_file(), *scene_data(), workspace_.is_list_format(KIND_SCENE));
        workspace_.set_document_stamp(KIND_SCENE, file_stamp(scene_file()));
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("错误"),
                                 QStringLiteral("保存场景文件失败: %1").arg(error_text(e)));
        return false;
    }
    update_file_mtime_label();
    return true;
}

// --- generation results --------------------------------------------------------------------

bool MainWindow::apply_generation_result(const GenerationResultTarget& target, const QString& save_path)
{
    const QString key = generation_tasks::task_path_key(target.json_path);
    if (key.isEmpty() || target.field.isEmpty())
        return false;
    QString kind;
    for (const QString& k : DOCUMENT_KINDS()) {
        if (workspace_.data(k) && generation_tasks::task_path_key(workspace_.path(k)) == key) {
            kind = k;
            break;
        }
    }
    if (kind.isEmpty())
        return false;
    // The record, or the camera set-up inside it, that receives the path.
    const auto receiver = [&target, kind](Json& record) -> Json* {
        if (kind != KIND_SCENE || target.camera_index < 0)
            return &record;
        Json* setups = json_list_for_edit(record, "camera_setups");
        return setups && target.camera_index < static_cast<int>(setups->size())
                   ? &(*setups)[static_cast<size_t>(target.camera_index)]
                   : nullptr;
    };
    Json* record = workspace_.record(kind, target.index);
    Json* field_owner = record ? receiver(*record) : nullptr;
    if (!field_owner || !field_owner->is_object())
        return false;
    const std::string field = target.field.toStdString();
    const std::string value = save_path.toStdString();
    (*field_owner)[field] = value;

    // A paid result is not an edit: it goes into every state of the undo
    // history that holds its record, so no undo or redo takes it away and
    // no edit after an undo loses it. The history is only followed when its
    // current state has the document's shape.
    if (kind == KIND_STORYBOARD || kind == KIND_SCENE) {
        SnapshotHistory& h = workspace_.history(kind);
        const Snapshot* now = h.current();
        if (now && static_cast<int>(now->records().size()) == workspace_.record_count(kind)) {
            h.patch_record(target.index, [&](Json& rec) {
                Json* owner = receiver(rec);
                if (!owner || !owner->is_object())
                    return false;
                (*owner)[field] = value;
                return true;
            });
        }
    }
    workspace_.notify_records_changed(kind, target.index, target.index);

    if (kind == KIND_STORYBOARD) {
        update_storyboard_stats();
        if (right_panel_->current_index == target.index && right_panel_->storyboard() == storyboard_data())
            right_panel_->update_data(storyboard_data(), target.index);
    } else if (kind != KIND_SCENE) {
        if (ResourceEditorView* editor = resource_editor(kind))
            editor->note_external_change();
    }
    adopt_worker_write(kind);
    save_file();
    return true;
}

void MainWindow::adopt_worker_write(const QString& kind)
{
    // The task worker wrote the result into the file before the window heard
    // of it. When the file now holds exactly the open document, that write
    // was ours and not another program's: the save that follows must not ask
    // whether to overwrite it. Anything else on disk still asks.
    const OpenDocument& open = workspace_.document(kind);
    if (!open.data || !changed_on_disk(workspace_.document_stamp(kind), open.path))
        return;
    try {
        const FileStamp stamp = file_stamp(open.path);
        if (read_json_utf8(open.path) == document_file_value(*open.data, open.is_list_format, kind))
            workspace_.set_document_stamp(kind, stamp);
    } catch (const std::exception&) {
        // Unreadable now: the save's own check asks the user.
    }
}

// --- title and modification time -------------------------------------------------------------

void MainWindow::update_window_title()
{
    const QString project_name = current_project() ? json_str(*current_project(), "project_name") : QString();
    setWindowTitle(window_title_text(project_name, workspace_.path(_current_view_name())));
}

void MainWindow::update_file_mtime_label()
{
    file_mtime_label_->setText(file_mtime_text(workspace_.path(_current_view_name())));
}

}  // namespace cq
