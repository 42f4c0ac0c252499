// The jumps between pages and "重新关联所有引用", one walk over the
// storyboard that links its references to the resource documents.
#include "app/main_window.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"
#include "workspace/documents.h"
#include "workspace/external_references.h"

#include <QListWidget>

namespace cq {

void MainWindow::jump_to(const QString& kind, int index)
{
    if (kind == KIND_STORYBOARD) {
        if (index < 0 || index >= storyboard_page_->list()->count())
            return;
        switch_view(KIND_STORYBOARD);
        storyboard_page_->select_storyboard_row(index);
    } else if (kind == KIND_CHARACTER || kind == KIND_PROP) {
        ResourcePage& page = resource_page(kind);
        if (index < 0 || index >= page.editor()->list_widget->count())
            return;
        switch_view(kind);
        page.select_row(index);
    }
}

void MainWindow::jump_to_scene(const QString& scene_name)
{
    if (!workspace_.data(KIND_SCENE))
        return;
    switch_view(KIND_SCENE);
    scene_page_->tree()->select_scene_by_name(scene_name);
}

void MainWindow::reassociate_all_references()
{
    if (!workspace_.data(KIND_STORYBOARD)) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("请先打开分镜 JSON 文件"));
        return;
    }
    // A kind takes part only with a document that has a file to go back to.
    const auto taking_part = [this](const QString& kind) -> Json* {
        const OpenDocument& open = workspace_.document(kind);
        return open.data && !open.path.isEmpty() ? open.data.get() : nullptr;
    };
    Json* scenes = taking_part(KIND_SCENE);
    Json* characters = taking_part(KIND_CHARACTER);
    Json* props = taking_part(KIND_PROP);
    if (!scenes && !characters && !props) {
        services_.prompts->warning(this, QStringLiteral("提示"),
                                   QStringLiteral("当前没有打开任何资源文件（场景/人物/物品）"));
        return;
    }
    workspace_.rebuild_references();
    Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots || shots->empty()) {
        services_.prompts->information(this, QStringLiteral("提示"), QStringLiteral("当前没有分镜"));
        return;
    }

    // The resource lists as they were, so that each record keeps its key
    // whatever the walk added or rewrote.
    std::map<QString, Json> before;
    for (const QString& kind : {KIND_SCENE, KIND_CHARACTER, KIND_PROP}) {
        if (const Json* records = workspace_.records(kind))
            before[kind] = *records;
    }
    // The walk adds the resources it creates to its own copy of the indexes.
    ResourceIndexes indexes = workspace_.indexes();
    const ReassociationOutcome outcome = reassociate_references(*shots, scenes, characters, props, indexes);
    const QString missing = missing_scene_report_text(outcome.missing_scene_shots);
    if (outcome.lines.isEmpty()) {
        services_.prompts->information(this, QStringLiteral("重新关联完成"),
                                       missing.isEmpty() ? QStringLiteral("所有引用关联关系均已正确，无需调整")
                                                         : QStringLiteral("没有可自动调整的关联。\n\n") + missing);
        return;
    }
    // The resource documents that gained or changed records are read anew by
    // their pages; the shots that were rewritten are announced.
    for (const auto& [changed, kind] :
         {std::pair{outcome.scenes_changed, KIND_SCENE}, std::pair{outcome.characters_changed, KIND_CHARACTER},
          std::pair{outcome.props_changed, KIND_PROP}}) {
        if (changed)
            workspace_.notify_records_rewritten(kind, before[kind]);
    }
    for (const int index : outcome.changed_shots)
        workspace_.notify_records_changed(KIND_STORYBOARD, index, index);
    // The walk's result is a step of its own in each history it touched, so
    // no undo of an earlier edit takes it away.
    if (outcome.scenes_changed)
        workspace_.record_tool_result(KIND_SCENE);
    if (!outcome.changed_shots.empty())
        workspace_.record_tool_result(KIND_STORYBOARD);
    const bool saved = workspace_.save_all();
    workspace_.rebuild_references();
    // A failed save has shown its error; the changes wait in memory for the next save.
    if (saved) {
        QString report = reassociation_report_text(outcome.lines);
        if (!missing.isEmpty())
            report += QStringLiteral("\n\n") + missing;
        services_.prompts->information(this, QStringLiteral("重新关联完成"), report);
    }
}

}  // namespace cq
