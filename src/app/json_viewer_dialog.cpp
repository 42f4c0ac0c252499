/*
 * Shows one JSON value as editable text beside a tree, keeps the two in step and saves what the
 * text says. Typing restarts a timer whose remap parses the text and rebuilds the tree if the
 * value differs. A tree edit goes the other way: accept_tree_edit prepares a splice of the text
 * and on_tree_value_changed applies it. node_map_ ties nodes to character spans in the text, so it
 * has to follow every change of the text before spans are used. shown_ is the value the tree
 * stands for, which lets a remap leave the tree alone when only the layout changed.
 */
#include "app/json_viewer_dialog.h"

#include "app/json_tree_widget.h"
#include "data/crash_guard.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "ui/dialog_placement.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace cq {
namespace {

const char* const DIALOG_STYLE = R"(
QDialog { background-color: #1e1e1e; }
QLabel { color: #d4d4d4; }
QPlainTextEdit, QLineEdit { border: 1px solid #3c3c3c; background-color: #1e1e1e; color: #d4d4d4;
                            selection-background-color: #264f78; }
QHeaderView::section { background-color: #2d2d2d; color: #d4d4d4; border: 1px solid #3c3c3c; padding: 4px; }
)";
// %1 takes the colour, filled in by set_status at each change.
const QString STATUS_STYLE = QStringLiteral("color: %1; padding-left: 10px;");
const QString FOOTER_STYLE = QStringLiteral("color: #a0a0a0; font-size: 11px;");
const QString RED = QStringLiteral("#f44336");

// The footer's time of the file's last change ("-" when not known).
QString updated_text(const QString& time)
{
    return QStringLiteral("最后更新: %1").arg(time.isEmpty() ? QStringLiteral("-") : time);
}

QPushButton* dark_button(const QString& text, const QString& margins, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: #3c3c3c; color: #d4d4d4; padding: %1; "
                                         "border-radius: 4px; }")
                              .arg(margins));
    return button;
}

// Names a row by its path, so it can be found again after a rebuild has replaced all rows and
// nodes. The separator U+001F keeps the paths "a", "bc" and "ab", "c" apart, which plain joining
// would not. A null item gives an empty key.
QString path_key(const QTreeWidgetItem* item)
{
    const JsonNode* node = JsonTreeWidget::item_node(item);
    return node ? node->key_path().join(QChar(0x1f)) : QString();
}

// The value a node stands for inside `root`, found by the node's path.
Json* value_of(Json& root, const JsonNode* node)
{
    // Collects the steps from the node up to, but without, the root, then follows them backwards.
    // For the member "name" of element 2 of "items" the chain is name, 2, items, and the walk
    // reads items, 2, name.
    std::vector<const JsonNode*> chain;
    for (const JsonNode* n = node; n && n->parent; n = n->parent)
        chain.push_back(n);
    Json* value = &root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const JsonNode* step = *it;
        if (step->index) {
            // A step that does not fit the shape of `root` ends in null, so callers must test the
            // result.
            if (!value->is_array() || *step->index >= static_cast<int>(value->size()))
                return nullptr;
            value = &(*value)[static_cast<size_t>(*step->index)];
        } else {
            if (!value->is_object())
                return nullptr;
            // find() is used because operator[] on a missing key would add a member to `root`.
            const auto found = value->find(step->key.toStdString());
            if (found == value->end())
                return nullptr;
            value = &found.value();
        }
    }
    return value;
}

}  // namespace

JsonViewerDialog::JsonViewerDialog(QWidget* parent, const QString& title, Json json_data, const QString& file_path,
                                   const QString& file_mtime, SaveCallback save_callback, int current_index,
                                   UserPrompts* prompts)
    : QDialog(parent), json_data_(std::make_shared<const Json>(std::move(json_data))), file_path_(file_path),
      save_callback_(std::move(save_callback)), current_index_(current_index), prompts_(&prompts_or_widgets(prompts))
{
    apply_window_icon(this);
    setWindowTitle(title);
    resize(1400, 900);
    centre_on_screen(this, parent);
    setStyleSheet(QString::fromLatin1(DIALOG_STYLE));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* tools = new QHBoxLayout();
    save_btn = new QPushButton(QStringLiteral("保存"), this);
    style_button(save_btn, QStringLiteral("success"));
    format_btn = dark_button(QStringLiteral("格式化"), QStringLiteral("6px 16px"), this);
    status_label = new QLabel(this);
    status_label->setStyleSheet(STATUS_STYLE.arg(QStringLiteral("#a0a0a0")));
    tools->addWidget(save_btn);
    tools->addWidget(format_btn);
    tools->addWidget(status_label);
    tools->addStretch();
    layout->addLayout(tools);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(new QLabel(QStringLiteral("JSON 文本（可直接编辑，右键可位置同步）"), left));
    text_edit = new QPlainTextEdit(left);
    text_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Consolas"));
    mono.setPointSize(11);
    mono.setStyleHint(QFont::Monospace);
    text_edit->setFont(mono);
    text_edit->setContextMenuPolicy(Qt::CustomContextMenu);
    // The document becomes the highlighter's parent and deletes it; the highlighter recolours the
    // lines as they change.
    highlighter_ = new JsonSyntaxHighlighter(text_edit->document());
    left_layout->addWidget(text_edit);
    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(new QLabel(QStringLiteral("JSON 树状结构（双击值可编辑，右键可位置同步）"), right));
    tree = new JsonTreeWidget(right, prompts_);
    right_layout->addWidget(tree);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setSizes({800, 560});
    layout->addWidget(splitter, 1);

    auto* footer = new QHBoxLayout();
    path_label = new QLabel(
        QStringLiteral("文件路径: %1").arg(file_path_.isEmpty() ? QStringLiteral("未保存") : file_path_), this);
    path_label->setTextFormat(Qt::PlainText);  // a file name may hold '<'
    path_label->setStyleSheet(FOOTER_STYLE);
    path_label->setWordWrap(true);
    mtime_label = new QLabel(updated_text(file_mtime), this);
    mtime_label->setStyleSheet(FOOTER_STYLE);
    close_btn = dark_button(QStringLiteral("关闭"), QStringLiteral("6px 20px"), this);
    footer->addWidget(path_label, 1);
    footer->addWidget(mtime_label);
    footer->addWidget(close_btn);
    layout->addLayout(footer);

    _map_timer = new QTimer(this);
    // Each start() begins the 600 ms again, so a burst of typing leads to one remap after the last
    // change, not one per key.
    _map_timer->setSingleShot(true);
    _map_timer->setInterval(600);

    connect(save_btn, &QPushButton::clicked, this, guarded(QStringLiteral("JSON 查看: 保存"), [this] { _save(); }));
    connect(format_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("JSON 查看: 格式化"), [this] { _format(); }));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    connect(text_edit, &QPlainTextEdit::textChanged, this,
            guarded(QStringLiteral("JSON 查看: 文本修改"), [this] { on_text_changed(); }));
    connect(_map_timer, &QTimer::timeout, this,
            guarded(QStringLiteral("JSON 查看: 重新定位"), [this] { build_node_map(); }));
    connect(text_edit, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        guarded_call(QStringLiteral("JSON 查看: 右键菜单"), [this, pos] {
            // The position comes from the mouse and not from the text cursor, so a right click
            // leaves the selection intact for copy and cut.
            std::unique_ptr<QMenu> menu(build_text_context_menu(text_edit->cursorForPosition(pos).position()));
            const DeletionHold hold(this);
            menu->exec(text_edit->viewport()->mapToGlobal(pos));
        });
    });
    connect(tree, &JsonTreeWidget::sync_requested, this, [this](JsonNode* node) {
        guarded_call(QStringLiteral("JSON 查看: 位置同步"), [this, node] { sync_tree_to_text(node); });
    });
    connect(tree, &JsonTreeWidget::node_value_changed, this, [this](JsonNode* node, const Json& value, const QString&) {
        guarded_call(QStringLiteral("JSON 查看: 树修改"), [this, node, &value] { on_tree_value_changed(node, value); });
    });
    tree->edit_guard = [this](JsonNode* node, const Json& value) { return accept_tree_edit(node, value); };

    // Loading comes last: it fills both panes and may select a row, which needs the widgets, slots
    // and guard above.
    load_data();
}

JsonViewerDialog::~JsonViewerDialog()
{
    // The tree is a child widget and is destroyed by the base class after this dialog's own
    // members. Without its guard, it can no longer call accept_tree_edit on a dialog that is half
    // gone.
    tree->edit_guard = nullptr;
}

JsonNode* JsonViewerDialog::root_node() const
{
    return tree->root_node();
}

QString JsonViewerDialog::text() const
{
    // The raw text keeps no-break spaces that toPlainText() would turn into
    // blanks; its block and line separators stand for line feeds.
    QString raw = text_edit->document()->toRawText();
    // Each replacement swaps one character for one, so an offset in this string is also a cursor
    // position in the document. The spans of node_map_ and the splices depend on that.
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw;
}

void JsonViewerDialog::set_status(const QString& text, const QString& colour)
{
    status_label->setText(text);
    status_label->setStyleSheet(STATUS_STYLE.arg(colour));
}

// --- loading and mapping ----------------------------------------------------------------------

void JsonViewerDialog::load_data()
{
    // A null value leaves the text empty and the tree without a root, so root_node() then returns
    // null.
    if (json_data_->is_null())
        return;
    // setPlainText emits textChanged at once; the flag keeps on_text_changed from taking the load
    // for an edit by the user.
    loading_ = true;
    try {
        text_edit->setPlainText(viewer_json_text(*json_data_));
    } catch (const std::exception& e) {
        text_edit->setPlainText(QStringLiteral("JSON 序列化失败：%1").arg(error_text(e)));
    }
    loading_ = false;
    tree->load_json(json_data_, QStringLiteral("root"));
    shown_ = *json_data_;
    // The map is built from what the editor now holds, and before positioning, which reads the
    // spans.
    node_map_.build(tree->root_node(), text());
    position_on_current_index();
}

void JsonViewerDialog::position_on_current_index()
{
    JsonNode* root = tree->root_node();
    // An index outside the array, or a root that is no array, leaves both panes where they are:
    // with three elements, 0 to 2 are used and 3 is ignored.
    if (current_index_ < 0 || !root || !root->value().is_array() ||
        current_index_ >= static_cast<int>(root->children.size()))
        return;
    JsonNode* element = root->children[static_cast<size_t>(current_index_)].get();
    // An element without a span in the text is still selected in the tree; only the text side is
    // skipped.
    if (element->start_char >= 0 && element->end_char > element->start_char) {
        _scroll_text_to_center(element->start_char, element->end_char);
        highlight_range(element->start_char, element->end_char);
    }
    tree->select_by_node(element);
}

void JsonViewerDialog::build_node_map()
{
    // An inline edit in progress keeps its tree: the remap waits for it.
    if (tree->editor()) {
        // The timer fires once per start, so it has to be started again for the remap to happen at
        // all.
        _map_timer->start();
        return;
    }
    const QString current = text();
    try {
        Json parsed = parse_viewer_text(current);
        // The values are compared, not the texts, so new spaces or line breaks keep the rows,
        // their expansion and the node pointers. shown_ takes its copy before `parsed` is moved
        // away.
        if (parsed != shown_) {
            shown_ = parsed;
            rebuild_tree(std::make_shared<const Json>(std::move(parsed)));
        }
    } catch (const std::exception&) {
        // Text that does not parse keeps the tree; members are still mapped
        // only where the text names them.
    }
    // Runs even when the value is unchanged, because a single added space shifts the spans behind
    // it.
    node_map_.build(tree->root_node(), current);
}

// Replaces the tree but keeps its look: expanded rows, current row and scroll position are noted
// by path, then restored on the new rows. A path that no longer exists is simply forgotten.
void JsonViewerDialog::rebuild_tree(std::shared_ptr<const Json> value)
{
    QSet<QString> expanded;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->isExpanded())
            expanded.insert(path_key(*it));
    }
    const QString current = path_key(tree->currentItem());
    const int scroll = tree->verticalScrollBar()->value();
    // The map and the pending edit refer to nodes that load_json is about to destroy, so they are
    // dropped first.
    node_map_.clear();
    pending_node_ = nullptr;
    pending_splice_.reset();
    tree->load_json(std::move(value), QStringLiteral("root"));
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QString key = path_key(*it);
        if (expanded.contains(key))
            (*it)->setExpanded(true);
        if (!current.isEmpty() && key == current)
            tree->setCurrentItem(*it);
    }
    // Comes last, because expanding rows changes the scroll range and setCurrentItem may scroll by
    // itself.
    tree->verticalScrollBar()->setValue(scroll);
}

// --- text and highlight ------------------------------------------------------------------------

void JsonViewerDialog::_scroll_text_to_center(int start, int end)
{
    QTextCursor cursor(text_edit->document());
    // The cursor first goes to the middle of the range so that centerCursor centres that point:
    // for 100 to 300 it is 200. Only then is the range selected, which leaves the cursor at its
    // end.
    cursor.setPosition((start + end) / 2);
    text_edit->setTextCursor(cursor);
    text_edit->centerCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    text_edit->setTextCursor(cursor);
}

void JsonViewerDialog::highlight_range(int start, int end)
{
    // An extra selection is drawn over the text and is no part of the document, so it neither
    // counts as an edit nor enters the undo history. The black foreground is needed since the
    // usual text colours are made for a dark background.
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(QColor(200, 230, 255));
    selection.format.setForeground(Qt::black);
    selection.cursor = QTextCursor(text_edit->document());
    selection.cursor.setPosition(start);
    selection.cursor.setPosition(end, QTextCursor::KeepAnchor);
    text_edit->setExtraSelections({selection});
}

std::pair<int, int> JsonViewerDialog::highlighted_range() const
{
    const QList<QTextEdit::ExtraSelection> selections = text_edit->extraSelections();
    if (selections.isEmpty())
        return {-1, -1};
    // The selection's cursor moves along with edits to the document, so this is the range as it
    // stands now, not the one once passed to highlight_range. Without a highlight it is (-1, -1).
    return {selections.first().cursor.selectionStart(), selections.first().cursor.selectionEnd()};
}

void JsonViewerDialog::on_text_changed()
{
    // Changes made by code arrive here as well. Loading and show_taken set the flag to be left
    // out, while formatting and tree edits are meant to count as unsaved.
    if (loading_)
        return;
    unsaved_ = true;
    set_status(QStringLiteral("内容已修改，请点击保存"), RED);
    _map_timer->start();
}

// --- synchronising --------------------------------------------------------------------------------

void JsonViewerDialog::sync_tree_to_text(JsonNode* node)
{
    // Committing an edit can change the length of the text and so move spans; they are read only
    // afterwards.
    tree->finish_edit();
    if (node && node->start_char >= 0 && node->end_char > node->start_char) {
        _scroll_text_to_center(node->start_char, node->end_char);
        highlight_range(node->start_char, node->end_char);
    }
}

void JsonViewerDialog::sync_text_to_tree(JsonNode* node)
{
    tree->finish_edit();
    tree->select_by_node(node);
    // The text is highlighted but not scrolled, as the request came from a click at that very
    // place.
    if (node && node->start_char >= 0 && node->end_char > node->start_char)
        highlight_range(node->start_char, node->end_char);
}

QMenu* JsonViewerDialog::build_text_context_menu(int char_pos)
{
    auto* menu = new QMenu(this);
    const bool selection = text_edit->textCursor().hasSelection();
    QAction* copy = menu->addAction(QStringLiteral("复制"));
    // Copy and cut act on the text cursor's selection; only the position sync below uses char_pos.
    copy->setEnabled(selection);
    connect(copy, &QAction::triggered, text_edit, &QPlainTextEdit::copy);
    QAction* cut = menu->addAction(QStringLiteral("剪切"));
    cut->setEnabled(selection);
    connect(cut, &QAction::triggered, text_edit, &QPlainTextEdit::cut);
    QAction* paste = menu->addAction(QStringLiteral("粘贴"));
    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    paste->setEnabled(clipboard && clipboard->hasText());
    connect(paste, &QAction::triggered, text_edit, &QPlainTextEdit::paste);
    menu->addSeparator();
    // Without a node for the clicked character the menu has no sync entry.
    if (JsonNode* node = _find_node_by_char(char_pos)) {
        QAction* sync = menu->addAction(QStringLiteral("位置同步"));
        connect(sync, &QAction::triggered, this,
                guarded(QStringLiteral("JSON 查看: 位置同步"), [this, node] { sync_text_to_tree(node); }));
    }
    return menu;
}

// --- tree edits -----------------------------------------------------------------------------------

bool JsonViewerDialog::accept_tree_edit(JsonNode* node, const Json& new_value)
{
    // This is the first half of a tree edit: it decides and prepares, while the text changes only
    // in on_tree_value_changed, after the leaf has taken the value. Clearing the pending pair
    // first means a refused edit leaves nothing behind to apply.
    pending_node_ = nullptr;
    pending_splice_.reset();
    const QString current = text();
    // Typing not yet remapped: place the spans on the text as it is now (the
    // tree itself is rebuilt when the timer fires).
    if (_map_timer->isActive())
        node_map_.build(tree->root_node(), current);
    const QString refusal = node_map_.splice_refusal(node, current);
    if (!refusal.isEmpty()) {
        prompts_->warning(
            this, QStringLiteral("无法修改"),
            QStringLiteral("%1，树中的修改未生效。\n请等待左侧文本重新定位后再试，或先保存文本。").arg(refusal));
        return false;
    }
    // The splice holds offsets into `current`, so the text must not change before it is applied;
    // set_leaf_value sends its signal right after the guard agrees.
    pending_splice_ = node_map_.prepare_splice(node, new_value, current);
    pending_node_ = node;
    // An edit for which no splice could be prepared is refused as well, otherwise the tree would
    // change and the text would not.
    return pending_splice_.has_value();
}

void JsonViewerDialog::on_tree_value_changed(JsonNode* node, const Json&)
{
    // Only the change that accept_tree_edit has just prepared is applied; without its splice there
    // is no known place in the text.
    if (node != pending_node_ || !pending_splice_)
        return;
    // Copied so that the pending pair can be cleared before the insertion below, which emits
    // textChanged.
    const JsonTextMap::Splice splice = *pending_splice_;
    pending_node_ = nullptr;
    pending_splice_.reset();
    QTextCursor cursor(text_edit->document());
    cursor.setPosition(splice.start);
    cursor.setPosition(splice.end, QTextCursor::KeepAnchor);
    // insertText replaces the selected span as one undo step. If five characters take the place of
    // three, the text behind moves by 2, so apply_splice has to run before the node's span is read
    // for the highlight.
    cursor.insertText(splice.replacement);
    node_map_.apply_splice(node, splice);
    // The insertion has started the timer. With shown_ brought up to date, the coming remap finds
    // equal values and does not rebuild the tree just edited.
    if (Json* shown = value_of(shown_, node))
        *shown = node->value();
    highlight_range(node->start_char, node->end_char);
    unsaved_ = true;
    // on_text_changed has already run for the insertion and set its own message; this one replaces
    // it.
    set_status(QStringLiteral("右侧树已修改"), RED);
}

// --- format and save ------------------------------------------------------------------------------

std::optional<Json> JsonViewerDialog::parse_or_report(const QString& failure_title)
{
    // Reads the editor's text afresh on every call. When nothing comes back the user has already
    // seen the error box, so callers just stop.
    try {
        return parse_viewer_text(text());
    } catch (const std::exception& e) {
        // The reader's texts about broken syntax already begin with the
        // prefix; the others (a number out of range, nesting too deep) get it here.
        const QString prefix = QStringLiteral("JSON 格式错误：");
        const QString reason = error_text(e);
        prompts_->error(this, failure_title, reason.startsWith(prefix) ? reason : prefix + reason);
        return std::nullopt;
    }
}

void JsonViewerDialog::_format()
{
    const std::optional<Json> value = parse_or_report(QStringLiteral("格式化失败"));
    if (!value)
        return;
    // Replacing the text through a cursor keeps the undo history, which setPlainText would clear,
    // so formatting can be undone in one step.
    QTextCursor cursor(text_edit->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(viewer_json_text(*value));
    // The insertion has run on_text_changed, so the text now counts as unsaved; only the message
    // is replaced here.
    set_status(QStringLiteral("已格式化"), QStringLiteral("#2196F3"));
}

bool JsonViewerDialog::_save()
{
    // An open inline edit must reach the text first, because the text is what gets saved. If it is
    // refused, the save stops instead of leaving that change out unnoticed.
    if (!tree->finish_edit()) {
        set_status(QStringLiteral("树中的修改未生效，未保存"), RED);
        return false;
    }
    std::optional<Json> value = parse_or_report(QStringLiteral("保存失败"));
    if (!value)
        return false;
    try {
        if (save_callback_) {
            // The value as parsed is kept for comparison, as the callback may alter *value. If it
            // did, the editor is given the altered value before the file is checked.
            const Json typed = *value;
            save_callback_(*value);
            if (*value != typed)
                show_taken(*value);
            // Success is what the file holds, not what the callback said.
            if (!file_path_.isEmpty() && QFileInfo::exists(file_path_) && read_json_utf8(file_path_) != *value)
                throw Error(QStringLiteral("文件中的内容与要保存的内容不一致，修改未写入文件。"));
        } else {
            // Without a callback, saving means only that the dialog keeps the value; no file is
            // written.
            json_data_ = std::make_shared<const Json>(std::move(*value));
        }
    } catch (const SaveCancelled&) {
        // A cancelled save gets a status line but no error box. As with a failed one, unsaved_
        // stays set, so closing will ask again.
        set_status(QStringLiteral("已取消保存"), RED);
        return false;
    } catch (const std::exception& e) {
        prompts_->error(this, QStringLiteral("保存失败"), QStringLiteral("保存时出错：%1").arg(error_text(e)));
        return false;
    }
    unsaved_ = false;
    set_status(QStringLiteral("保存成功"), QStringLiteral("#4CAF50"));
    // The file's own time: a save that found the file holding these bytes left it as it was.
    if (!file_path_.isEmpty())
        mtime_label->setText(updated_text(file_mtime(file_path_)));
    return true;
}

void JsonViewerDialog::show_taken(const Json& value)
{
    // The text the document took is the one the next save starts from.
    const int position = text_edit->textCursor().position();
    const int scroll = text_edit->verticalScrollBar()->value();
    // Putting the taken value into the editor is not a change by the user: the flag keeps unsaved_
    // and the timer untouched.
    loading_ = true;
    QTextCursor cursor(text_edit->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(viewer_json_text(value));
    loading_ = false;
    // The old highlight belonged to text that has just been replaced as a whole.
    text_edit->setExtraSelections({});
    // A remap still waiting is replaced by the one done right here, so tree and spans match the
    // new text at once.
    _map_timer->stop();
    build_node_map();
    // characterCount() includes the closing paragraph separator, so the last valid position is one
    // less. A text of 10 characters counts 11, and an old position of 25 becomes 10.
    cursor.setPosition(std::min(position, text_edit->document()->characterCount() - 1));
    text_edit->setTextCursor(cursor);
    // Set after the cursor, since setTextCursor may scroll to make the cursor visible.
    text_edit->verticalScrollBar()->setValue(scroll);
}

// --- closing --------------------------------------------------------------------------------------

bool JsonViewerDialog::may_close()
{
    // QDialog::closeEvent calls reject() on a visible dialog, so one close comes here twice; the
    // flag keeps the question from being asked again.
    if (closing_)
        return true;
    // Committed before unsaved_ is tested, as the commit may be what sets it. A refused edit is
    // dropped and does not stop the closing.
    tree->finish_edit();
    if (!unsaved_)
        return true;
    const int choice =
        prompts_->choose(this, QStringLiteral("未保存的修改"), QStringLiteral("JSON 内容已修改但尚未保存，是否保存？"),
                         {QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")});
    // The choices are numbered as listed: 0 saves, 1 discards, and anything else keeps the dialog
    // open. A save that fails or is cancelled keeps it open too, so the changes are not lost.
    if (choice == 0 && !_save())
        return false;
    if (choice != 0 && choice != 1)
        return false;
    closing_ = true;
    return true;
}

void JsonViewerDialog::closeEvent(QCloseEvent* event)
{
    // Starts as true: if may_close() ends in an exception that guarded_call catches, the dialog
    // can still be closed.
    bool allowed = true;
    guarded_call(QStringLiteral("JSON 查看: 关闭"), [&] { allowed = may_close(); });
    if (allowed)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

// Escape comes here without a close event, so the question about unsaved changes has to be asked
// on this path as well.
void JsonViewerDialog::reject()
{
    bool allowed = true;
    guarded_call(QStringLiteral("JSON 查看: 关闭"), [&] { allowed = may_close(); });
    if (allowed)
        QDialog::reject();
}

}  // namespace cq
