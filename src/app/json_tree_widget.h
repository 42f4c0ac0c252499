// The key/value tree of the JSON viewer and the colouring of its text.
//  - JsonTreeWidget shows a JsonNode tree (json_tree_model.h): containers
//    as "{ n 项 }" / "[ n 项 ]", leaves editable in place with their type
//    kept (double click; a multi-line editor for texts with line breaks),
//    and a context menu to copy, cut, paste and ask for "位置同步".
//    `edit_guard` may refuse a change before any leaf takes it.
//  - JsonSyntaxHighlighter colours each line of JSON text: strings, member
//    names, numbers, true/false/null and punctuation.
// Both use one dark palette. GUI thread only.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "workspace/json_tree_model.h"

#include <QColor>
#include <QHash>
#include <QSyntaxHighlighter>
#include <QTreeWidget>

#include <functional>
#include <memory>

class QMenu;
class QTextCharFormat;

namespace cq {

class UserPrompts;

class JsonSyntaxHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    static inline const QColor COLOR_BACKGROUND{0x1e, 0x1e, 0x1e};
    static inline const QColor COLOR_TEXT{0xd4, 0xd4, 0xd4};
    static inline const QColor COLOR_KEY{0x9c, 0xdc, 0xfe};
    static inline const QColor COLOR_STRING{0xce, 0x91, 0x78};
    static inline const QColor COLOR_NUMBER{0xb5, 0xce, 0xa8};
    static inline const QColor COLOR_BOOL_NULL{0x56, 0x9c, 0xd6};
    static inline const QColor COLOR_PUNCT{0x80, 0x80, 0x80};

    explicit JsonSyntaxHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;
};

class JsonTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    // `prompts` must outlive the widget; null means the plain Qt boxes.
    explicit JsonTreeWidget(QWidget* parent = nullptr, UserPrompts* prompts = nullptr);
    ~JsonTreeWidget() override;

    // Replaces every row with the tree of `data` (root named `path`), the
    // root row expanded, and returns the root node (owned by the widget).
    JsonNode* load_json(std::shared_ptr<const Json> value, const QString& path = QStringLiteral("root"));
    JsonNode* root_node() const { return root_.get(); }
    // Commits an open editor, then makes the row of `node` current, centred.
    void select_by_node(const JsonNode* node);
    void update_item_display(QTreeWidgetItem* item, const JsonNode* node);
    // Commits the open inline editor; nothing when none is open. False when
    // the edit was refused (a wrong type, the guard) and the leaf kept its value.
    bool finish_edit();

    static JsonNode* item_node(const QTreeWidgetItem* item);
    QTreeWidgetItem* item_of(const JsonNode* node) const;

    // Called with a leaf and its new value before the leaf takes it; false
    // refuses the change (the guard tells the user why).
    std::function<bool(JsonNode* node, const Json& new_value)> edit_guard;

    // Opens the inline editor on a row (what a double click does).
    void start_edit(QTreeWidgetItem* item);
    QWidget* editor() const { return editor_; }
    // The editing width of a node: its key's cached width, at least 200.
    int editing_width(const JsonNode* node) const;
    // The context menu of a row (the row becomes current); the caller owns it.
    QMenu* build_context_menu(QTreeWidgetItem* item);

    void copy_value(const JsonNode* node);
    void cut_value(QTreeWidgetItem* item);
    void paste_value(QTreeWidgetItem* item);

signals:
    void node_selected(cq::JsonNode* node);
    void node_value_changed(cq::JsonNode* node, const cq::Json& new_value, const QString& value_text);
    void editing_started();
    void editing_finished();
    void sync_requested(cq::JsonNode* node);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* add_rows(QTreeWidgetItem* parent_item, JsonNode* node);
    // Applies a value to a leaf through the guard; true when taken.
    bool set_leaf_value(QTreeWidgetItem* item, JsonNode* node, Json value);
    void close_editor();
    QString editor_text() const;

    std::unique_ptr<JsonNode> root_;
    QHash<QString, int> width_cache_;
    QWidget* editor_ = nullptr;
    QTreeWidgetItem* edit_item_ = nullptr;
    JsonNode* edit_node_ = nullptr;
    bool committing_ = false;
    UserPrompts* prompts_;
};

}  // namespace cq

Q_DECLARE_METATYPE(cq::JsonNode*)
