#include "app/resource_page.h"

#include "data/crash_guard.h"
#include "generation/widgets/generation_service.h"
#include "host/view_host.h"
#include "views/editing_views.h"
#include "workspace/documents.h"
#include "workspace/resource_fields.h"
#include "workspace/workspace.h"

#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace cq {

ResourcePage::ResourcePage(ViewHost& host, EditingViewFactory& views, GenerationService& generation,
                           const QString& kind, std::function<void()> run_batch, QWidget* frame, QObject* parent)
    : QObject(parent), host_(host), workspace_(host.workspace()), views_(views), generation_(generation), kind_(kind),
      run_batch_(std::move(run_batch)), page_(frame)
{
    follow_workspace();
}

ResourceEditorView* ResourcePage::editor() const
{
    const_cast<ResourcePage*>(this)->ensure_built();
    return editor_;
}

void ResourcePage::ensure_built()
{
    if (editor_)
        return;
    // Loading the editor now makes a row current; that is no choice of the
    // user's, and the row remembered stays.
    const Json remembered = remembered_;
    build();
    // What the editor would show had it been built with the window.
    editor_->set_json_path(workspace_.path(kind_));
    apply_references();
    if (reload_pending_) {
        reload_pending_ = false;
        reload();
    }
    if (!not_loaded_.isEmpty())
        editor_->show_not_loaded(std::exchange(not_loaded_, QString()));
    remembered_ = remembered;
}

void ResourcePage::show_not_loaded(const QString& text)
{
    if (editor_)
        editor_->show_not_loaded(text);
    else
        not_loaded_ = text;
}

void ResourcePage::build()
{
    const bool is_character = kind_ == KIND_CHARACTER;
    auto* layout = new QVBoxLayout(page_);
    layout->setContentsMargins(0, 0, 0, 0);

    const QString picker_context = is_character ? QStringLiteral("character_image") : QStringLiteral("prop_image");
    ImageSelectCallback pick = [this, picker_context](const QString& current_path, const QString& default_name,
                                                      std::function<void(const QString&)> on_selected) {
        host_.select_project_image(picker_context, current_path, default_name,
                                   [on_selected = std::move(on_selected)](const QString& path, const Json&) {
                                       if (on_selected)
                                           on_selected(path);
                                   });
    };
    editor_ = views_.create_resource_editor(host_, is_character ? QStringLiteral("name") : QStringLiteral("prop_name"),
                                            is_character ? character_fields() : prop_fields(), std::move(pick), kind_);
    layout->addWidget(editor_);

    const QString label = is_character ? QStringLiteral("人物") : QStringLiteral("物品");
    const auto where = [label](const char* what) {
        return QStringLiteral("%1编辑: %2").arg(label, QString::fromUtf8(what));
    };

    // The editor's own edit: it has announced and drawn it and taken it into
    // its history; the workspace writes it and rebuilds the references.
    connect(editor_, &ResourceEditorView::data_changed, this, guarded(where("数据变更"), [this] {
                committing_ = true;
                workspace_.commit(kind_);
                committing_ = false;
                emit history_changed();
            }));
    connect(editor_->list_widget, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            remembered_ = row;
        emit current_row_changed();
    });
    editor_->jump_to_shot_callback = [this, w = where("跳转分镜")](int shot_index) {
        guarded_call(w, [&] { host_.jump_to(KIND_STORYBOARD, shot_index); });
    };
    editor_->on_generate_image_request = [this, w = where("生成图片")](int row, const QString& generate_type,
                                                                       const Json& item, const QString& current_path,
                                                                       const QString& key) {
        guarded_call(
            w, [&] { generation_.generate_resource_image(host_, kind_, row, generate_type, item, current_path, key); });
    };
    connect(editor_, &ResourceEditorView::final_prompt_requested, this,
            [this, w = where("最终提示词")](const QString& key) {
                guarded_call(w, [&] { generation_.show_final_prompt(host_, kind_, key); });
            });
    connect(editor_, &ResourceEditorView::gen_history_requested, this,
            [this, w = where("生成历史")](const QString& key) {
                guarded_call(w, [&] { generation_.show_generation_history(host_, kind_, key); });
            });
    connect(editor_, &ResourceEditorView::batch_generate_requested, this,
            guarded(where("批量生成"), [run_batch = run_batch_] {
                if (run_batch)
                    run_batch();
            }));
    editor_->modify_image_callback = [this, w = where("修改图片")](const QString& image_path, const QString& key,
                                                                   int row, const QString& type) {
        guarded_call(w, [&] { generation_.modify_image(host_, type, image_path, key, row); });
    };
    editor_->history_image_callback = [this, w = where("修改历史")](const QString& image_path, const QString& key,
                                                                    int row, const QString& type) {
        guarded_call(w, [&] { generation_.show_modified_image_history(host_, type, image_path, key, row); });
    };
}

void ResourcePage::follow_workspace()
{
    const auto reload_kind = [this](const QString& kind) {
        if (kind != kind_)
            return;
        if (!editor_) {
            reload_pending_ = true;
            not_loaded_.clear();  // load_data would hide it
            return;
        }
        guarded_call(QStringLiteral("资源页刷新"), [this] { reload(); });
    };
    connect(&workspace_, &Workspace::document_replaced, this, reload_kind);
    connect(&workspace_, &Workspace::records_inserted, this, reload_kind);
    connect(&workspace_, &Workspace::records_removed, this, reload_kind);
    connect(&workspace_, &Workspace::document_path_changed, this, [this](const QString& kind) {
        if (kind == kind_ && editor_)
            editor_->set_json_path(workspace_.path(kind_));
    });
    // A generation result is no step: it goes into every state of the
    // editor's history that holds its record, so no undo or redo takes it
    // away. Said before its records_changed, which then finds the history's
    // state equal to the document and adds nothing.
    connect(&workspace_, &Workspace::result_landed, this,
            [this](const QString& kind, RecordKey key, RecordKey setup, const QString& field, const QString& value) {
                if (kind != kind_ || !editor_ || setup != 0)
                    return;
                guarded_call(QStringLiteral("资源页结果"), [&] { editor_->carry_result(key, field, value); });
            });
    // A change made elsewhere (an edit through another window, as a final
    // prompt or a picture chosen from its history) joins the
    // editor's history as a step of its own, so an undo never drops it; a
    // change that is only a redraw adds no step.
    connect(&workspace_, &Workspace::records_changed, this, [this](const QString& kind) {
        if (kind != kind_ || !editor_ || committing_ || editor_->announcing_own_change())
            return;
        guarded_call(QStringLiteral("资源页刷新"), [this] {
            editor_->note_external_change();
            emit history_changed();
        });
    });
    connect(&workspace_, &Workspace::references_changed, this, guarded(QStringLiteral("引用标记"), [this] {
        if (editor_)
            apply_references();
    }));
}

void ResourcePage::apply_references()
{
    const ReferenceMap& map = workspace_.references();
    editor_->set_refs(kind_ == KIND_CHARACTER ? map.characters : map.props);
}

void ResourcePage::reload()
{
    editor_->set_json_path(workspace_.path(kind_));
    editor_->load_data(workspace_.data(kind_));
    emit history_changed();
}

int ResourcePage::current_row() const
{
    return editor_ && editor_->list_widget ? editor_->list_widget->currentRow() : -1;
}

bool ResourcePage::has_document() const
{
    const std::shared_ptr<Json>& document = workspace_.data(kind_);
    return document && document->is_object();
}

void ResourcePage::select_row(int index)
{
    ensure_built();
    if (index < 0 || index >= editor_->list_widget->count())
        return;
    editor_->list_widget->setCurrentRow(index);
}

void ResourcePage::restore_selection()
{
    ensure_built();
    const int rows = editor_->list_widget->count();
    if (rows <= 0)
        return;
    const int row = remembered_.is_number_integer() ? remembered_.get<int>() : 0;
    editor_->list_widget->setCurrentRow(row >= 0 && row < rows ? row : 0);
}

bool ResourcePage::can_undo() const
{
    return editor_ && editor_->can_undo();
}

bool ResourcePage::can_redo() const
{
    return editor_ && editor_->can_redo();
}

void ResourcePage::undo()
{
    ensure_built();
    // The editor puts its state into the document the workspace holds; the
    // save follows even when it had nothing to step to.
    editor_->undo();
    emit history_changed();
    workspace_.save_all();
}

void ResourcePage::redo()
{
    ensure_built();
    editor_->redo();
    emit history_changed();
    workspace_.save_all();
}

}  // namespace cq
