// The character page or the prop page: the field-driven resource editor,
// which keeps its own 50-step undo history of the page's document. The page
// follows the workspace (a replaced or reshaped document reloads the editor,
// a renamed file is the editor's new file, a change made elsewhere joins the
// editor's history, the reference maps redraw its marks) and hands the
// editor's picture requests to the generation flows.
#pragma once

#include "data/json_values.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace cq {

class EditingViewFactory;
class GenerationService;
class ResourceEditorView;
class ViewHost;
class Workspace;

class ResourcePage : public QObject {
    Q_OBJECT
public:
    // `kind`: KIND_CHARACTER or KIND_PROP. `run_batch` starts the page's batch.
    ResourcePage(ViewHost& host, EditingViewFactory& views, GenerationService& generation, const QString& kind,
                 std::function<void()> run_batch, QObject* parent = nullptr);

    const QString& kind() const { return kind_; }
    QWidget* widget() const { return page_; }
    ResourceEditorView* editor() const { return editor_; }
    int current_row() const;
    // Shows the record at `index`; nothing outside the list.
    void select_row(int index);
    Json& remembered_selection() { return remembered_; }
    void restore_selection();

    // The editor's own history (the Edit menu's 撤销 and 重做 on this page).
    bool can_undo() const;
    bool can_redo() const;
    void undo();
    void redo();

signals:
    // The editor's history took or lost a state.
    void history_changed();

private:
    QWidget* build(std::function<void()> run_batch);
    void follow_workspace();
    void reload();

    ViewHost& host_;
    Workspace& workspace_;
    EditingViewFactory& views_;
    GenerationService& generation_;
    QString kind_;
    Json remembered_ = 0;
    QWidget* page_ = nullptr;
    ResourceEditorView* editor_ = nullptr;
    // True while the page commits its own edit, whose announcement it has drawn.
    bool committing_ = false;
};

}  // namespace cq
