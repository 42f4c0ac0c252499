// The project tools as the window opens them and takes their results back:
// screenplay splitting, resource organisation and reanalysis, the resource
// merge, the drag export and the task manager. The tools run in modeless
// dialogs of their own and write their files themselves; the window
// prefills them from the open project and, when one reports, takes the
// written files into the project and reloads what they changed.
//
// A tool may stay open while the user opens, switches or closes projects. A
// result is taken only into the project the tool was opened for; one that
// arrives while another project (or none) is open is refused with a message,
// and its files stay on disk.
#include "app/main_window.h"
#include "data/crash_guard.h"
#include "data/errors.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "ui/dialog_manager.h"

#include <QDir>
#include <QSet>
#include <QStatusBar>

namespace cq {
namespace {

const QString NOTICE = QStringLiteral("提示");
// Both resource tools are prefilled with these keys. The same strings name the entries in the
// prefill object, so a key changed here also changes what the tools receive.
const QStringList RESOURCE_TOOL_FILES = {QStringLiteral("script"), KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER,
                                         KIND_PROP};

// An empty path means that the tool was opened with no project; the refusal messages then show a
// placeholder where the path would stand.
QString project_shown(const QString& project)
{
    return project.isEmpty() ? QStringLiteral("（未打开项目）") : project;
}

// Reads one figure from the payload's "counts" object. A figure the tool did not report is shown
// as 0, so a status line can still be put together.
long long count_of(const Json& payload, const char* key)
{
    return json_int(json_object(payload, "counts"), key, 0);
}

}  // namespace

// --- opening ---------------------------------------------------------------------------------

void MainWindow::open_tool_dialog(std::type_index cls, const QString& feature, const std::function<QDialog*()>& make,
                                  const std::function<void(QDialog*)>& on_created)
{
    // An open tool is only raised: it keeps the input it was opened with.
    QDialog* created = nullptr;
    // The factory runs only when no dialog of this class is current. It runs here, ahead of the
    // dialog manager, so that a tool which cannot be made is reported under its feature name and
    // nothing is handed to the manager.
    if (!dialog_manager_->current_dialog(cls)) {
        created = make();
        if (!created) {
            show_not_available(feature);
            return;
        }
    }
    // If a dialog of the class was already open, created is still null here. The lambda has a
    // dialog to give in exactly the case where there was none, which is why the null check above
    // has to come first.
    dialog_manager_->open_dialog(
        cls, [created]() -> QObject* { return created; }, on_created);
}

// Opens a tool whose result comes back through a signal. D is deduced from the member pointers,
// which ties the factory, the signal and the handler to the same dialog class; typeid(D) is also
// the key that finds an open dialog of that class.
template <class D>
void MainWindow::open_result_tool(const QString& feature, D* (ScriptToolsService::*make)(const Json&, QWidget*),
                                  const Json& prefill, void (D::*result)(const Json&),
                                  void (MainWindow::*handle)(const Json&, const OpenedFor&))
{
    // Taken at opening time and copied into the connection below. The handler can then compare the
    // project of that moment with the one open when the result arrives, which may be much later.
    const OpenedFor opened_for = OpenedFor::capture(workspace_);
    // The factory lambda may capture by reference because it runs before open_tool_dialog returns.
    // The second lambda feeds a connection that outlives this call, so it copies what it needs.
    open_tool_dialog(
        typeid(D), feature, [&]() -> QDialog* { return ((*services_.script_tools).*make)(prefill, this); },
        [this, feature, result, handle, opened_for](QDialog* created) {
            // The cast holds because the dialog came from the factory for D. With the window as
            // context object, Qt drops the connection when the window goes. Exceptions must not
            // leave a slot, so the handler runs inside guarded_call.
            connect(static_cast<D*>(created), result, this, [this, feature, handle, opened_for](const Json& payload) {
                guarded_call(feature, [&] { (this->*handle)(payload, opened_for); });
            });
        });
}

// Builds the input of a tool: one entry for each requested key, holding the resolved path as text.
// With no project open the object is empty, and the tool starts without input.
Json MainWindow::tool_prefill(const QStringList& keys) const
{
    Json prefill = Json::object();
    if (!current_project())
        return prefill;
    // Works on a copy, since the paths are resolved in place. Resolving the open project itself
    // would change its stored entries, and the next save would write them out in that form.
    Json project = *current_project();
    resolve_project_paths(project, project_path());
    const Json& files = json_object(project, "files");
    for (const QString& key : keys) {
        // The screenplay is stored as chosen: a tool gets it resolved like the data files.
        const QString path = key == QLatin1String("script") ? resolve_script_path(project, project_path())
                                                            : json_str(files, key.toUtf8().constData());
        prefill[key.toStdString()] = path.toStdString();
    }
    return prefill;
}

// --- screenplay splitting ---------------------------------------------------------------------

void MainWindow::open_script_split_dialog()
{
    // This runs at each opening of the tool. Without the unique connection a second opening would
    // connect again, and one write would reload the files twice. Qt can detect the duplicate only
    // for member function slots, so a lambda would not do here.
    connect(&services_.script_tools->file_reports(), &ToolFileReports::files_written, this,
            &MainWindow::on_tool_files_written, Qt::UniqueConnection);
    // A split asks before it writes over the storyboard open here.
    services_.script_tools->set_open_storyboard([this] { return workspace_.path(KIND_STORYBOARD); });
    // The storyboard is not among the prefilled keys because it is what the split produces; its
    // path comes back in the payload as "json_path".
    open_result_tool(QStringLiteral("剧本拆分分镜"), &ScriptToolsService::create_script_split_dialog,
                     tool_prefill({QStringLiteral("script"), KIND_SCENE, KIND_CHARACTER, KIND_PROP}),
                     &ScriptSplitDialog::split_finished, &MainWindow::on_script_split_finished);
}

// Takes the split into the open project by replacing its file entries, or offers to make a new
// project when none is open. The project check stands before any question or write, so a refused
// result changes nothing in the window.
void MainWindow::on_script_split_finished(const Json& payload, const OpenedFor& opened_for)
{
    if (!opened_for.same_project(workspace_)) {
        prompts().warning(
            this, NOTICE,
            QStringLiteral("剧本拆分工具是为以下项目打开的：\n%1\n\n当前打开的不是这个项目，拆分结果未加入项目。"
                           "拆分生成的文件仍保存在磁盘上。")
                .arg(project_shown(opened_for.project())));
        return;
    }
    // All paths from the payload go through the same normalisation, so both branches below store
    // them in one form.
    const auto path_of = [&payload](const char* key) { return normalize_path(json_str(payload, key)); };
    const QString storyboard = path_of("json_path");
    // Translates the payload's names into the project's: "json_path" becomes "storyboard",
    // "scene_path" becomes "scene", and so on. Built once, ahead of the branches, because both use
    // it.
    Json files = Json::object();
    files["storyboard"] = ss(storyboard);
    files["scene"] = ss(path_of("scene_path"));
    files["character"] = ss(path_of("character_path"));
    files["prop"] = ss(path_of("prop_path"));
    files["script"] = ss(path_of("script_path"));

    if (current_project()) {
        if (!prompts().confirm(
                this, QStringLiteral("加入项目"),
                QStringLiteral("是否将拆分结果（剧本 / 分镜 JSON / 场景 / 人物 / 物品资料）写入当前项目？\n"
                               "当前项目的对应文件路径将被更新。")))
            return;
        // A reference into the open project, not a copy: the entries set below change the project
        // in memory, and save_project then writes that same object.
        Json& project_files = (*current_project())["files"];
        // A project may lack "files" or hold something else there. It has to be an object before
        // entries can be set by name.
        if (!project_files.is_object())
            project_files = Json::object();
        // Only these five entries are replaced; other entries under "files" stay as they are.
        for (const char* key : {"script", "storyboard", "scene", "character", "prop"})
            project_files[key] = files[key];
        try {
            // The project file is written before the reload, so the documents are reloaded only
            // once the file on disk names them. A failed save ends here and leaves the view as it
            // was.
            save_project(project_path(), *current_project());
        } catch (const std::exception& e) {
            prompts().error(this, QStringLiteral("错误"), QStringLiteral("保存项目文件失败: %1").arg(error_text(e)));
            return;
        }
        // If the reload does not go through, the view is not switched and no success is announced.
        if (!reload_project_files({KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER, KIND_PROP, QStringLiteral("script")}))
            return;
        switch_view(KIND_STORYBOARD);
        update_window_title();
        statusBar()->showMessage(QStringLiteral("剧本拆分结果已加入当前项目"));
        return;
    }

    if (!prompts().confirm(this, QStringLiteral("加入项目"),
                           QStringLiteral("当前没有打开的项目。\n是否用拆分结果新建项目？")))
        return;
    Json project = Json::object();
    // The new project is named after the storyboard file: a storyboard "ep01.json" suggests
    // "ep01", which the file chooser below is also given.
    project["project_name"] = ss(file_stem(storyboard));
    project["files"] = std::move(files);
    // The folder last used for projects comes first; if there is none, the chooser starts beside
    // the storyboard just written.
    QString start = get_safe_default_dir(LAST_PROJECT_KEY);
    if (start.isEmpty())
        start = path_dirname(storyboard);
    const QString project_file = choose_project_file(start, json_str(project, "project_name"));
    if (project_file.isEmpty())
        return;  // the tool's files stay on disk
    try {
        // The new project is written to disk first and then opened through load_project, so it
        // reaches the window from its file and not from the object built here.
        save_project(project_file, project);
    } catch (const std::exception& e) {
        prompts().error(this, QStringLiteral("错误"), QStringLiteral("保存项目文件失败: %1").arg(error_text(e)));
        return;
    }
    load_project(project_file);
}

// Handles files while a tool is still working or after it reported. It matches by path alone and
// needs no OpenedFor: a written file that is not open here is ignored, whichever project the tool
// was opened for.
void MainWindow::on_tool_files_written(const QStringList& paths)
{
    guarded_call(QStringLiteral("重新加载工具写入的文件"), [&] {
        // A set, so a path reported twice counts once. Both sides of the comparison are
        // normalised; otherwise two spellings of one file would not match and the window would
        // keep showing old content.
        QSet<QString> written;
        for (const QString& path : paths)
            written.insert(normalize_path(path));
        QStringList kinds;
        // A kind with no open document has an empty path and is skipped. If the tool wrote a scene
        // and a prop file but only that scene file is open, kinds holds the scene alone.
        for (const QString& kind : DOCUMENT_KINDS()) {
            const QString open_path = workspace_.path(kind);
            if (!open_path.isEmpty() && written.contains(normalize_path(open_path)))
                kinds.append(kind);
        }
        // What the tool wrote is a step of its own in the histories, which an
        // undo takes back.
        if (kinds.isEmpty() || !workspace_.reread_documents(kinds, true))
            return;
        const QMap<QString, QString> shown = {{KIND_STORYBOARD, QStringLiteral("分镜")},
                                              {KIND_SCENE, QStringLiteral("场景资料")},
                                              {KIND_CHARACTER, QStringLiteral("人物资料")},
                                              {KIND_PROP, QStringLiteral("物品资料")}};
        QStringList names;
        // A kind without a label in the map is shown by its own name.
        for (const QString& kind : kinds)
            names << shown.value(kind, kind);
        statusBar()->showMessage(QStringLiteral("工具写入的文件已重新加载：%1").arg(names.join(QStringLiteral("、"))));
    });
}

// --- resource organisation and reanalysis ----------------------------------------------------

bool MainWindow::apply_resource_result(const Json& payload, const OpenedFor& opened_for, const QString& tool)
{
    // Both must be empty for the silent return. If a project is open now, or was when the tool
    // opened, the user gets the warning below instead.
    if (project_path().isEmpty() && opened_for.project().isEmpty())
        return false;  // no project then or now: there is nothing to take it into
    QStringList kinds;
    if (current_project() && opened_for.same_project(workspace_)) {
        // Resolved on a copy so that the comparison below leaves the project's stored paths alone.
        Json project = *current_project();
        resolve_project_paths(project, project_path());
        const Json& files = json_object(project, "files");
        // The payload key is the kind plus "_path", as "scene" gives "scene_path". A kind counts
        // only if the tool wrote the very file the project names now; if the entry has been
        // pointed elsewhere since, that kind is left out while the others can still be taken.
        for (const char* kind : {"scene", "character", "prop"}) {
            const QString path = normalize_path(json_str(files, kind));
            const QString written = normalize_path(json_str(payload, (std::string(kind) + "_path").c_str()));
            if (!path.isEmpty() && path == written)
                kinds.append(QString::fromLatin1(kind));
        }
    }
    // Reached both when another project is open and when the right project no longer names any of
    // the written files; the user sees the same message for both.
    if (kinds.isEmpty()) {
        prompts().warning(this, NOTICE,
                          QStringLiteral("%1的结果不属于当前打开的项目，未应用。\n工具打开时的项目：%2\n"
                                         "工具写入的文件仍保存在磁盘上。")
                              .arg(tool, project_shown(opened_for.project())));
        return false;
    }
    // The callers show their counts only when this returns true, so a failed reload is not
    // announced as applied.
    return reload_project_files(kinds);
}

void MainWindow::open_resource_fill_dialog()
{
    open_result_tool(QStringLiteral("自动梳理资源文件"), &ScriptToolsService::create_resource_fill_dialog,
                     tool_prefill(RESOURCE_TOOL_FILES), &ResourceFillDialog::resources_filled,
                     &MainWindow::on_resources_filled);
}

void MainWindow::on_resources_filled(const Json& payload, const OpenedFor& opened_for)
{
    if (!apply_resource_result(payload, opened_for, QStringLiteral("资源梳理")))
        return;
    const auto n = [&payload](const char* key) { return QString::number(count_of(payload, key)); };
    // The first call fills %1 to %9 together and leaves %10 and %11 for the second. The arguments
    // must keep the order of the text: added, removed, updated, each starting with characters.
    // Camera setups have no removed figure, so that group has three values and the others four.
    statusBar()->showMessage(
        QStringLiteral("资源梳理已应用：新增 人物%1 场景%2 机位%3 物品%4；删除 人物%5 场景%6 物品%7；"
                       "更新 人物%8 场景%9 机位%10 物品%11")
            .arg(n("characters_added"), n("scenes_added"), n("camera_setups_added"), n("props_added"),
                 n("characters_removed"), n("scenes_removed"), n("props_removed"), n("characters_updated"),
                 n("scenes_updated"))
            .arg(n("camera_setups_updated"), n("props_updated")));
}

void MainWindow::open_resource_reanalyze_dialog()
{
    open_result_tool(QStringLiteral("重新分析资料"), &ScriptToolsService::create_resource_reanalyze_dialog,
                     tool_prefill(RESOURCE_TOOL_FILES), &ResourceReanalyzeDialog::resources_updated,
                     &MainWindow::on_resources_updated);
}

void MainWindow::on_resources_updated(const Json& payload, const OpenedFor& opened_for)
{
    if (!apply_resource_result(payload, opened_for, QStringLiteral("资料重新分析")))
        return;
    // This tool reports one figure for each type of record, under keys without the "_added" or
    // "_updated" endings that the filling tool uses.
    const auto n = [&payload](const char* key) { return QString::number(count_of(payload, key)); };
    statusBar()->showMessage(QStringLiteral("资料已重新分析：人物 %1、场景 %2、机位 %3、物品 %4")
                                 .arg(n("characters"), n("scenes"), n("camera_setups"), n("props")));
}

// --- resource merge ----------------------------------------------------------------------------

void MainWindow::open_resource_merge_dialog()
{
    std::vector<MergeKindInput> inputs;
    QStringList kinds;
    // The order matters: the first kind that qualifies becomes the preselected one. A document
    // needs both data and a path, because the merge works on the data in memory and is saved back
    // to the file afterwards.
    for (const QString& kind : {KIND_CHARACTER, KIND_PROP, KIND_SCENE}) {
        const OpenDocument& open = workspace_.document(kind);
        if (open.data && !open.path.isEmpty()) {
            inputs.push_back({kind, open.data, open.path});
            kinds.append(kind);
        }
    }
    if (inputs.empty()) {
        prompts().warning(this, NOTICE, QStringLiteral("当前没有打开任何资源文件（人物/物品/场景）"));
        return;
    }
    const QString view = current_view_name();
    QString preselected = inputs.front().kind;
    // The page shown wins if its kind can be merged. With props and scenes open, props are
    // preselected at first, but on the scene page the choice changes to scenes; on the storyboard
    // page it stays with props.
    for (const MergeKindInput& input : inputs) {
        if (input.kind == view)
            preselected = view;
    }
    // Also captures the documents of these kinds, so that on acceptance the window can tell
    // whether the tool's edits still belong to what is open.
    const OpenedFor opened_for = OpenedFor::capture(workspace_, kinds);
    // The tool edits the documents while it is open: the lists as they were,
    // so that each record keeps its key whatever the merge added or rewrote.
    auto before = std::make_shared<std::map<QString, Json>>();
    // Copies the records themselves. The shared pointer only lets the connection below hold these
    // copies without duplicating them again.
    for (const QString& kind : kinds)
        (*before)[kind] = *workspace_.records(kind);
    MergeImageCallback select_image = [this](const QString& kind, const QString& current_path,
                                             const QString& default_name,
                                             std::function<void(const QString&)> on_selected) {
        guarded_call(QStringLiteral("合并资源选择图片"),
                     [&] { merge_select_image(kind, current_path, default_name, std::move(on_selected)); });
    };
    open_tool_dialog(
        typeid(ResourceMergeDialog), QStringLiteral("合并资源文件"),
        [&]() -> QDialog* {
            return services_.script_tools->create_resource_merge_dialog(inputs, preselected, this, select_image);
        },
        [this, opened_for, before](QDialog* created) {
            auto* dialog = static_cast<ResourceMergeDialog*>(created);
            // Only an accepted dialog leads to the handler. The dialog is the sender of the
            // signal, so the plain pointer is valid while the slot runs.
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("合并资源文件"), [this, dialog, opened_for, before] {
                        on_resource_merge_accepted(dialog, opened_for, *before);
                    }));
        });
}

// Brings the window in line with edits the tool has already made in memory. The order is fixed:
// announce the rewritten records, record them as a history step, save, then rebuild the
// references.
void MainWindow::on_resource_merge_accepted(ResourceMergeDialog* dialog, const OpenedFor& opened_for,
                                            const std::map<QString, Json>& before)
{
    const QStringList changed = dialog->changed_kinds();
    if (changed.isEmpty())
        return;
    // The tool edited the documents it was given; once one of them is no
    // longer open its changes live in a document nobody saves.
    if (!opened_for.still_open(workspace_, changed)) {
        prompts().warning(
            this, NOTICE,
            QStringLiteral("合并工具修改的资源文件已不是当前打开的文件（项目已切换、关闭或文件已重新加载），"
                           "合并结果未保存。"));
        return;
    }
    // Passes the old list along with each changed kind. A kind without a saved list is announced
    // against an empty one.
    for (const QString& kind : changed) {
        const auto was = before.find(kind);
        workspace_.notify_records_rewritten(kind, was == before.end() ? Json::array() : was->second);
    }
    // The merge is a step of its own in the scene history (the character and
    // prop pages start their histories again at it).
    for (const QString& kind : changed)
        workspace_.record_tool_result(kind);
    // The references are rebuilt even if saving failed, since the records in memory have changed
    // either way. Only the message depends on the save.
    const bool saved = workspace_.save_all();
    workspace_.rebuild_references();
    if (saved)
        statusBar()->showMessage(QStringLiteral("资源合并完成，已保存"));
}

// Translates the kind into the context name that select_project_image takes. A kind other than the
// three merged ones falls back to "reference".
void MainWindow::merge_select_image(const QString& kind, const QString& current_path, const QString& default_name,
                                    std::function<void(const QString&)> on_selected)
{
    QString context = QStringLiteral("reference");
    if (kind == KIND_CHARACTER)
        context = QStringLiteral("character_image");
    else if (kind == KIND_PROP)
        context = QStringLiteral("prop_image");
    else if (kind == KIND_SCENE)
        context = QStringLiteral("scene_whole_view");
    // The merge tool wants only the path, so the second argument is dropped. The callback is
    // checked because calling an empty std::function throws.
    select_project_image(context, current_path, default_name,
                         [on_selected = std::move(on_selected)](const QString& path, const Json&) {
                             if (on_selected)
                                 on_selected(path);
                         });
}

// --- launchers -------------------------------------------------------------------------------------

void MainWindow::open_drag_export_dialog()
{
    if (current_file().isEmpty() || !storyboard_data()) {
        prompts().warning(this, NOTICE, QStringLiteral("请先打开分镜 JSON 文件"));
        return;
    }
    // A storyboard file can be open and still hold no shots, so this is checked apart from the
    // missing file and has its own message.
    const Json* shots = document_records(storyboard_data().get(), KIND_STORYBOARD);
    if (!shots || shots->empty()) {
        prompts().warning(this, NOTICE, QStringLiteral("当前没有分镜数据"));
        return;
    }
    // A shared pointer to the open document, not a copy of its content; it keeps the data alive
    // while the dialog is made.
    const std::shared_ptr<Json> storyboard = storyboard_data();
    open_tool_dialog(typeid(DragExportDialog), QStringLiteral("一键拖拽导出"),
                     [&]() -> QDialog* { return services_.batch->create_drag_export_dialog(storyboard, this); });
}

void MainWindow::open_generation_task_manager()
{
    // Unlike the export, this needs no open file or project, so nothing is checked first.
    open_tool_dialog(typeid(GenerationTaskManagerDialog), QStringLiteral("生成任务管理"),
                     [&]() -> QDialog* { return services_.generation->create_task_manager_dialog(*this); });
}

}  // namespace cq
