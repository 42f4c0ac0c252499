// JsonViewerDialog shows one document twice, as editable JSON text on the
// left and as an editable tree on the right, kept in step:
//  - every tree node is mapped onto its character span of the text
//    (json_tree_model.h); "位置同步" jumps between the sides, and opening on
//    a record of a list highlights it on both;
//  - a value edited in the tree is spliced into the text in place, only
//    where the text still names that member and holds that value; an edit
//    that cannot be placed is refused and the tree keeps its value;
//  - 600 ms after the last change of the text the spans are mapped again,
//    and when the text parses the tree is rebuilt from it (expanded rows
//    and the current row kept), so added or removed members never shift
//    the pairing;
//  - 格式化 and 保存 parse the text (numbers beyond a double are refused);
//    保存 first commits a tree edit still open (Enter in a cell reaches the
//    default button before the cell's own commit), hands the value to the
//    save callback, which throws to refuse, and reports 保存成功 only when
//    the file then holds the value the callback took (the text merged with
//    what landed in the document meanwhile), which the text then shows,
//    and "最后更新" the file's time from then on;
//  - closing with changes not saved asks 保存 / 不保存 / 取消; the program's
//    end asks it before anything closes (AsksBeforeClosing).
// Modeless, deleted on close. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/asks_before_closing.h"
#include "workspace/json_tree_model.h"

#include <QDialog>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace cq {

class JsonSyntaxHighlighter;
class JsonTreeWidget;
class UserPrompts;

class JsonViewerDialog : public QDialog, public AsksBeforeClosing {
    Q_OBJECT
public:
    // Takes the parsed value, and may replace it with what the document took
    // for it; throws (a cq::Error with the reason) to refuse, SaveCancelled
    // when the user cancelled the save.
    using SaveCallback = std::function<void(Json&)>;
    struct SaveCancelled : std::exception {
        const char* what() const noexcept override { return "save cancelled"; }
    };

    // `prompts` must outlive the dialog; null means the plain Qt boxes.
    explicit JsonViewerDialog(QWidget* parent = nullptr, const QString& title = QStringLiteral("查看 JSON"),
                              Json json_data = Json(), const QString& file_path = QString(),
                              const QString& file_mtime = QString(), SaveCallback save_callback = {},
                              int current_index = -1, UserPrompts* prompts = nullptr);
    ~JsonViewerDialog() override;

    // The value shown at opening; the saved value when there is no callback.
    const Json& json_data() const { return *json_data_; }
    const QString& file_path() const { return file_path_; }
    int current_index() const { return current_index_; }

    QPlainTextEdit* text_edit = nullptr;
    JsonTreeWidget* tree = nullptr;
    QLabel* status_label = nullptr;
    QLabel* path_label = nullptr;
    QLabel* mtime_label = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* format_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QTimer* _map_timer = nullptr;

    JsonNode* root_node() const;
    const JsonTextMap& node_map() const { return node_map_; }
    // The editor's text as the spans count it (no-break spaces kept).
    QString text() const;

    void load_data();
    // The remap: the tree rebuilt from the text when it parses, then the spans.
    void build_node_map();
    JsonNode* _find_node_by_char(int pos) const { return node_map_.find_node_by_char(pos); }
    void _scroll_text_to_center(int start, int end);
    void highlight_range(int start, int end);
    // The current highlight, or (-1, -1).
    std::pair<int, int> highlighted_range() const;

    void sync_tree_to_text(JsonNode* node);
    void sync_text_to_tree(JsonNode* node);
    // The text's context menu at a character position; the caller owns it.
    QMenu* build_text_context_menu(int char_pos);

    void _format();
    // True when the value was taken (and, with a file, the file holds it).
    bool _save();
    // Changes not saved since opening or the last save.
    bool has_unsaved_changes() const { return unsaved_; }

    void reject() override;

    bool agree_to_close() override { return may_close(); }
    void close_called_off() override { closing_ = false; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks about unsaved changes; true when the dialog may close.
    bool may_close();
    void on_text_changed();
    void on_tree_value_changed(JsonNode* node, const Json& new_value);
    bool accept_tree_edit(JsonNode* node, const Json& new_value);
    void position_on_current_index();
    void set_status(const QString& text, const QString& colour);
    // The text parsed, or nothing after an error box under `failure_title`.
    std::optional<Json> parse_or_report(const QString& failure_title);
    void rebuild_tree(std::shared_ptr<const Json> value);
    // The text and the tree show `value`, what the document took for the text.
    void show_taken(const Json& value);

    std::shared_ptr<const Json> json_data_;
    QString file_path_;
    SaveCallback save_callback_;
    int current_index_;
    UserPrompts* prompts_;
    JsonSyntaxHighlighter* highlighter_ = nullptr;
    JsonTextMap node_map_;
    // What the tree shows: the value it was built from with the tree's edits.
    // A remap whose text parses to this value keeps the tree as it is.
    Json shown_;
    bool loading_ = false;
    bool unsaved_ = false;
    bool closing_ = false;  // the question was answered: the close goes through
    // The splice the tree's guard accepted, applied when the node takes its value.
    const JsonNode* pending_node_ = nullptr;
    std::optional<JsonTextMap::Splice> pending_splice_;
};

}  // namespace cq
