// The character page or the prop page: the field-driven resource editor,
// which keeps its own 50-step undo history of the page's document. The page
// follows the workspace (a replaced or reshaped document reloads the editor,
// a renamed file is the editor's new file, a generation result goes into
// every state of the editor's history holding its record, a change made
// elsewhere joins that history, the reference maps redraw its marks) and hands the
// editor's picture requests to the generation flows.
//
// The editor is built when the page is first needed (shown, or reached
// through `editor()` or a command), not with the window, and then loads the
// workspace's document as it is. Its history starts there: changes made
// before it existed are part of its first state.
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
    // `kind`: KIND_CHARACTER or KIND_PROP. `run_batch` starts the page's
    // batch. The editor goes into `frame`, which the window has placed, once
    // it is built.
    ResourcePage(ViewHost& host, EditingViewFactory& views, GenerationService& generation, const QString& kind,
                 std::function<void()> run_batch, QWidget* frame, QObject* parent = nullptr);

    const QString& kind() const { return kind_; }
    // The page's frame, empty until the page is built.
    QWidget* widget() const { return page_; }
    // Builds the page first when it is not built yet.
    ResourceEditorView* editor() const;
    bool is_built() const { return editor_ != nullptr; }
    void ensure_built();
    // The row shown; -1 when none is (nor any before the page is built).
    int current_row() const;
    // The page's document is open, so a record can be added to it.
    bool has_document() const;
    // Shows the record at `index`; nothing outside the list.
    void select_row(int index);
    Json& remembered_selection() { return remembered_; }
    void restore_selection();
    // The editor's line saying that the page's file was not loaded and why;
    // a page not built yet shows it once it is, unless its document is
    // reloaded before.
    void show_not_loaded(const QString& text);

    // The editor's own history (the Edit menu's 撤销 and 重做 on this page).
    bool can_undo() const;
    bool can_redo() const;
    void undo();
    void redo();

signals:
    // The editor's history took or lost a state.
    void history_changed();
    // Another row became current (or none).
    void current_row_changed();

private:
    void build();
    void follow_workspace();
    // The workspace's "referenced" marks onto the built editor.
    void apply_references();
    void reload();

    ViewHost& host_;
    Workspace& workspace_;
    EditingViewFactory& views_;
    GenerationService& generation_;
    QString kind_;
    std::function<void()> run_batch_;
    Json remembered_ = 0;
    // The document was replaced or reshaped before the editor was built.
    bool reload_pending_ = false;
    // The not-loaded line for an editor not built yet.
    QString not_loaded_;
    QWidget* page_ = nullptr;
    ResourceEditorView* editor_ = nullptr;
    // True while the page commits its own edit, whose announcement it has drawn.
    bool committing_ = false;
};

}  // namespace cq
