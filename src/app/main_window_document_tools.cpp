// The workspace checking tools: the project info dialog, the JSON viewer of the
// current document and the file-path check.
//
// Each of them captures what was open when it started (the project, or one
// document object) and acts only while that object is still the open one:
// after a project switch, a close, a reload or an undo (which replaces the
// document object) it refuses with a message instead of writing into
// whatever is open now.
#include "app/json_viewer_dialog.h"
#include "app/main_window.h"
#include "app/path_check_dialogs.h"
#include "app/project_info_dialog.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "data/errors.h"
#include "ui/dialog_manager.h"
#include "views/editing_views.h"
#include "workspace/documents.h"
#include "workspace/json_merge.h"
#include "workspace/json_tree_model.h"
#include "workspace/path_check.h"

#include <QFileInfo>
#include <QListWidget>
#include <QPointer>
#include <QStatusBar>

namespace cq {
namespace {

const QString NOTICE = QStringLiteral("提示");
const QString NO_DOCUMENT = QStringLiteral("当前没有打开的 JSON 文件。");

QString viewer_title(const QString& view, const QString& path)
{
    const QString name = path.isEmpty() ? QStringLiteral("未保存") : QFileInfo(path).fileName();
    if (view == KIND_STORYBOARD)
        return QStringLiteral("查看分镜 JSON - %1").arg(name);
    if (view == KIND_SCENE)
        return QStringLiteral("查看场景 JSON - %1").arg(name);
    if (view == KIND_CHARACTER)
        return QStringLiteral("查看人物 JSON - %1").arg(name);
    return QStringLiteral("查看物品 JSON - %1").arg(name);
}

}  // namespace

// --- project info --------------------------------------------------------------------------------

void MainWindow::open_project_info()
{
    if (project_path().isEmpty() || !current_project()) {
        services_.prompts->information(this, NOTICE, QStringLiteral("当前没有打开的项目"));
        return;
    }
    const std::shared_ptr<Json> project = current_project();
    const std::shared_ptr<Json> scene = scene_data();
    const std::shared_ptr<Json> prop = prop_data();
    const QString path = project_path();
    dialog_manager_->open_dialog<ProjectInfoDialog>(
        [this, project, scene, prop, path]() -> QObject* {
            auto* dialog = new ProjectInfoDialog(project, scene, prop, this, path, services_.prompts.get());
            dialog->save_guard = [this, dialog] { return project_info_refusal(*dialog); };
            return dialog;
        },
        [this](ProjectInfoDialog* dialog) {
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("项目信息"), [this, dialog] { on_project_info_accepted(dialog); }));
        });
}

QString MainWindow::project_info_refusal(const ProjectInfoDialog& dialog) const
{
    if (dialog.get_project() != current_project() || dialog.project_path() != project_path())
        return QStringLiteral("打开此对话框后项目已切换或关闭，未保存任何修改。\n请重新打开「项目信息」。");
    if (dialog.scene_document() != scene_data() || dialog.prop_document() != prop_data())
        return QStringLiteral("打开此对话框后场景或物品资源已重新载入，未保存任何修改。\n请重新打开「项目信息」。");
    return QString();
}

void MainWindow::on_project_info_accepted(ProjectInfoDialog* dialog)
{
    const QString refusal = project_info_refusal(*dialog);
    if (!refusal.isEmpty()) {
        services_.prompts->warning(this, NOTICE, refusal);
        return;
    }
    const QStringList changed = dialog->get_changed_files();
    workspace_.set_project(project_path(), dialog->get_project());
    // The era and rules the documents mirror are the project's, which no undo
    // takes back: they go into every state of the scene history, and the prop
    // page's own history starts again at the new rules, so no undo leaves a
    // document apart from the project file.
    const QStringList documents = dialog->changed_documents();
    if (documents.contains(KIND_SCENE))
        workspace_.carry_into_history(KIND_SCENE, {QStringLiteral("era"), QStringLiteral("global_rules")});
    if (documents.contains(KIND_PROP)) {
        // Only the rules around the records changed: every record stays itself.
        const Json* props = workspace_.records(KIND_PROP);
        workspace_.notify_records_rewritten(KIND_PROP, props ? *props : Json::array());
    }
    // The documents go to the paths they were read from; the project file
    // takes the new paths. Nothing is reloaded over edits that were not written.
    if (!workspace_.write_documents()) {
        statusBar()->showMessage(QStringLiteral("项目信息已修改，但保存失败，未重新载入文件"));
        return;
    }
    if (!changed.isEmpty())
        reload_project_files(changed);
    update_window_title();
    statusBar()->showMessage(QStringLiteral("已更新项目信息: %1").arg(json_str(*current_project(), "project_name")));
}

// --- JSON viewer -------------------------------------------------------------------------------------

void MainWindow::view_current_json()
{
    const QString view = current_view_name();
    if (!workspace_.data(view)) {
        services_.prompts->information(this, NOTICE, NO_DOCUMENT);
        return;
    }
    // What the viewer shows is kept apart: results land in the document while it is open.
    auto opened = std::make_shared<ViewedDocument>(viewed_document(workspace_, view));
    int index = -1;
    if (view == KIND_STORYBOARD)
        index = storyboard_page_->current_index();
    else if (view == KIND_SCENE)
        index = scene_page_->panel()->current_scene_index;
    else if (view == KIND_CHARACTER || view == KIND_PROP)
        index = resource_page(view).current_row();
    const QString path = workspace_.path(view);
    const QString title = viewer_title(view, path);
    const QString mtime = file_mtime(path);
    const OpenedFor opened_for = OpenedFor::capture(workspace_, {view});
    dialog_manager_->open_dialog<JsonViewerDialog>([&]() -> QObject* {
        auto viewer = std::make_shared<QPointer<QWidget>>();
        auto save = [this, view, opened_for, path, viewer, opened](Json& value) {
            save_viewed_json(view, opened_for, path, *viewer, *opened, value);
        };
        auto* dialog = new JsonViewerDialog(this, title, opened->shown, path, mtime, std::move(save), index,
                                            services_.prompts.get());
        *viewer = dialog;
        return dialog;
    });
}

namespace {

void require_viewed_document(const Workspace& workspace, const QString& view, const OpenedFor& opened_for,
                             const QString& path)
{
    if (!opened_for.still_open(workspace) || workspace.path(view) != path)
        throw Error(
            QStringLiteral("打开查看器时的文档已关闭或已被替换（切换项目、重新打开或撤销之后），未写入任何内容。"
                           "请重新打开「查看当前JSON」。"));
}

QString merge_question(const std::vector<MergeConflict>& conflicts)
{
    constexpr size_t SHOWN = 5;
    const auto shown = [](const std::optional<Json>& value) {
        if (!value)
            return QStringLiteral("（无）");
        const QString text = viewer_value_text(*value);
        return text.size() > 80 ? text.left(80) + QStringLiteral("…") : text;
    };
    QStringList places;
    for (size_t i = 0; i < conflicts.size() && i < SHOWN; ++i)
        places.append(QStringLiteral("%1\n  文本中：%2\n  文档中：%3")
                          .arg(conflicts[i].where, shown(conflicts[i].mine), shown(conflicts[i].theirs)));
    if (conflicts.size() > SHOWN)
        places.append(QStringLiteral("……"));
    return QStringLiteral(
               "打开查看器之后，文档中有 %1 处内容也被改动了（生成结果写入或在其他地方编辑），"
               "与文本中的修改不同：\n\n%2\n\n其余的修改都会保存。这些位置保留哪一方的值？")
        .arg(static_cast<int>(conflicts.size()))
        .arg(places.join(QStringLiteral("\n\n")));
}

}  // namespace

void MainWindow::save_viewed_json(const QString& view, const OpenedFor& opened_for, const QString& path,
                                  QWidget* viewer, ViewedDocument& opened, Json& value)
{
    require_viewed_document(workspace_, view, opened_for, path);
    const bool list_form = workspace_.is_list_format(view);
    if (list_form && !value.is_array())
        throw ValueError(QStringLiteral("该文件以列表形式保存，内容的最外层必须是 JSON 数组 [ ]。"));
    if (!list_form && !value.is_object())
        throw ValueError(QStringLiteral("该文件以对象形式保存，内容的最外层必须是 JSON 对象 { }。"));
    // The text changes only what the user changed in it: what landed in the
    // document since the viewer opened stays.
    MergeOutcome merge =
        merge_viewed_text(view, list_form, opened, value, viewed_document(workspace_, view), MergeSide::Mine);
    if (!merge.conflicts.empty()) {
        const int choice = services_.prompts->choose(
            viewer ? viewer : this, QStringLiteral("修改冲突"), merge_question(merge.conflicts),
            {QStringLiteral("保留文本中的值"), QStringLiteral("保留文档中的值"), QStringLiteral("取消保存")});
        if (choice != 0 && choice != 1)
            throw JsonViewerDialog::SaveCancelled();
        // While the question was up, more may have landed, or the document gone.
        require_viewed_document(workspace_, view, opened_for, path);
        merge = merge_viewed_text(view, list_form, opened, value, viewed_document(workspace_, view),
                                  choice == 0 ? MergeSide::Mine : MergeSide::Theirs);
    }
    // The open document takes the new content in place (the viewer may save
    // again); every view of the kind binds to it afresh.
    const std::shared_ptr<Json> document = workspace_.data(view);
    // The records the text replaces: the ones it continues keep their jobs.
    const Json* records = workspace_.records(view);
    const Json before = records ? *records : Json::array();
    if (list_form)
        (*document)[document_list_key(view).toStdString()] = merge.merged;
    else
        *document = merge.merged;
    // The records the merge paired with the document's keep their keys.
    if (merge.records_source)
        workspace_.notify_records_rewritten(view, before, *merge.records_source);
    else
        workspace_.notify_records_rewritten(view, before);
    value = std::move(merge.merged);

    if (!workspace_.commit(view))
        throw OsError(QStringLiteral("文档已更新，但未能写入文件（见上一条错误提示）。"));
    // The viewer now shows what the document took: its next save starts from
    // there. (After a failed write it still shows the user's text, which
    // goes on from what it was opened on.)
    opened = viewed_document(workspace_, view);
}

// --- path check ----------------------------------------------------------------------------------------

void MainWindow::check_file_paths()
{
    const QString view = current_view_name();
    const std::shared_ptr<Json>& document = workspace_.data(view);
    if (!document || document->empty()) {
        services_.prompts->information(this, NOTICE, NO_DOCUMENT);
        return;
    }
    const OpenedFor opened_for = OpenedFor::capture(workspace_, {view});
    dialog_manager_->open_dialog<PathFormatDialog>(
        [this]() -> QObject* { return new PathFormatDialog(this, default_path_format()); },
        [this, view, opened_for](PathFormatDialog* dialog) {
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("检查文件路径"),
                            [this, dialog, view, opened_for] { on_path_format_accepted(dialog, view, opened_for); }));
        });
}

void MainWindow::on_path_format_accepted(PathFormatDialog* dialog, const QString& view, const OpenedFor& opened_for)
{
    if (!opened_for.still_open(workspace_)) {
        services_.prompts->warning(
            this, NOTICE,
            QStringLiteral("开始检查时的文档已关闭或已被替换（切换项目、重新打开或撤销之后），未作任何修改。\n"
                           "请重新执行「检查文件路径」。"));
        return;
    }
    Json& document = *workspace_.data(view);
    const QString target = dialog->selected_format;
    // The records as they were, so that each keeps its key whatever the check rewrote.
    const Json* records = workspace_.records(view);
    const Json before = records ? *records : Json::array();
    const PathCheckOutcome outcome = check_document_paths(document, target);
    if (outcome.results.empty()) {
        services_.prompts->information(this, QStringLiteral("检查结果"), QStringLiteral("未在 JSON 中发现文件路径。"));
        return;
    }
    if (outcome.changed) {
        // A failed save has said so itself; the views and the report follow all the same.
        workspace_.notify_records_rewritten(view, before);
        workspace_.commit(view);
    }
    dialog_manager_->show_singleton<PathCheckResultDialog>(this, outcome.results, target);
    statusBar()->showMessage(QStringLiteral("路径检查完成：修正 %1 条，缺失 %2 条")
                                 .arg(fixed_count(outcome.results))
                                 .arg(missing_count(outcome.results)));
}

}  // namespace cq
