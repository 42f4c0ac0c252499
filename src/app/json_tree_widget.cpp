/*
 * Colours JSON text line by line and shows a JSON value as a two-column tree whose leaves can be
 * edited in place. load_json builds the node tree and gives every node a row that stores the
 * node's address, so rows and nodes must be replaced together. An edit runs from start_edit to
 * finish_edit, which turns the typed text back into a value and hands it to set_leaf_value; cut
 * and paste join at that last step. There the guard is asked first, then the node, its row and the
 * listeners are updated in that order. editor_, edit_item_ and edit_node_ describe the one open
 * edit and are set and cleared together.
 */
#include "app/json_tree_widget.h"

#include "data/crash_guard.h"
#include "ui/user_prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <utility>
#include <vector>

namespace cq {
namespace {

// The :!active selector gives a selected row the same colours while the tree is not active, where
// the platform style could otherwise draw it differently.
const char* const TREE_STYLE = R"(
QTreeWidget { border: 1px solid #3c3c3c; background-color: #1e1e1e; color: #d4d4d4;
              font-family: Consolas, "Microsoft YaHei"; font-size: 12px; }
QTreeWidget::item:selected, QTreeWidget::item:selected:!active { background-color: #264f78; color: #d4d4d4; }
)";
const QString EDITOR_STYLE =
    QStringLiteral("border: 1px solid #4CAF50; background-color: white; color: black; padding: 1px;");

QColor value_colour(const Json& v)
{
    if (v.is_object() || v.is_array())
        return JsonSyntaxHighlighter::COLOR_PUNCT;
    if (v.is_string())
        return JsonSyntaxHighlighter::COLOR_STRING;
    if (v.is_number())
        return JsonSyntaxHighlighter::COLOR_NUMBER;
    return JsonSyntaxHighlighter::COLOR_BOOL_NULL;
}

QTextCharFormat coloured(const QColor& colour)
{
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

// The ranges are half-open: with (2, 7) stored, positions 2 to 6 are inside and 7 is not.
bool inside(const std::vector<std::pair<int, int>>& ranges, int position)
{
    for (const auto& [start, end] : ranges) {
        if (start <= position && position < end)
            return true;
    }
    return false;
}

}  // namespace

// --- highlighter ------------------------------------------------------------------------

JsonSyntaxHighlighter::JsonSyntaxHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

// Works in layers, because a later setFormat replaces an earlier one: plain text first, then
// strings, then numbers, words and punctuation outside the strings. No state passes from one block
// to the next, which suits JSON, where a string cannot contain a raw line break.
void JsonSyntaxHighlighter::highlightBlock(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?"));
    static const QRegularExpression word(QStringLiteral("\\b(?:true|false|null)\\b"));
    static const QRegularExpression punct(QStringLiteral("[{}\\[\\]:,]"));

    setFormat(0, text.size(), coloured(COLOR_TEXT));
    // Strings, then the strings that name a member.
    std::vector<std::pair<int, int>> strings;
    int i = text.indexOf(QLatin1Char('"'));
    while (i >= 0) {
        int j = i + 1;
        // A backslash skips the character after it, so an escaped quote does not end the string.
        // In "a\"b" the scan goes 1, 2, 4, 5 and stores the range (0, 6).
        while (j < text.size() && text[j] != QLatin1Char('"'))
            j += text[j] == QLatin1Char('\\') ? 2 : 1;
        // A backslash at the very end of the line takes j one past the size, hence >= and not ==.
        // An unclosed string gets no range, so numbers and words in it are coloured like any
        // others.
        if (j >= text.size())
            break;  // no closing quote on this line
        strings.emplace_back(i, j + 1);
        i = text.indexOf(QLatin1Char('"'), j + 1);
    }
    for (const auto& [start, end] : strings) {
        int k = end;
        while (k < text.size() && text[k].isSpace())
            ++k;
        // A string names a member when the next character that is not a space is a colon. For "a"
        // : "b" the ranges are (0, 3) and (6, 9); k moves from 3 to 4 and finds the colon, so only
        // the first gets the key colour.
        const bool key = k < text.size() && text[k] == QLatin1Char(':');
        setFormat(start, end - start, coloured(key ? COLOR_KEY : COLOR_STRING));
    }
    const std::pair<const QRegularExpression*, QColor> rules[] = {
        {&number, COLOR_NUMBER}, {&word, COLOR_BOOL_NULL}, {&punct, COLOR_PUNCT}};
    for (const auto& [pattern, colour] : rules) {
        auto matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            // Testing the start of the match is enough: none of the patterns matches a quote, so a
            // match cannot cross the edge of a string.
            if (!inside(strings, m.capturedStart()))
                setFormat(m.capturedStart(), m.capturedLength(), coloured(colour));
        }
    }
}

// --- tree --------------------------------------------------------------------------------------

JsonTreeWidget::JsonTreeWidget(QWidget* parent, UserPrompts* prompts)
    : QTreeWidget(parent), prompts_(&prompts_or_widgets(prompts))
{
    // The signals' values can be queued and recorded.
    qRegisterMetaType<cq::Json>("cq::Json");
    qRegisterMetaType<cq::JsonNode*>("cq::JsonNode*");
    setAccessibleName(QStringLiteral("JSON 树"));
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("键"), QStringLiteral("值")});
    setColumnWidth(0, 220);
    setColumnWidth(1, 260);
    setStyleSheet(QString::fromLatin1(TREE_STYLE));
    setContextMenuPolicy(Qt::CustomContextMenu);

    // The column is ignored, so a double click on the key opens the value's editor too. The rows
    // are not flagged as editable, so Qt's own item editor stays out of the way.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        guarded_call(QStringLiteral("JSON 树: 编辑"), [this, item] { start_edit(item); });
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = selectedItems();
        if (!selected.isEmpty())
            emit node_selected(item_node(selected.first()));
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        guarded_call(QStringLiteral("JSON 树: 右键菜单"), [this, pos] {
            QTreeWidgetItem* item = itemAt(pos);
            // A click below the last row gives a null item, for which item_node returns null, and
            // no menu opens.
            if (!item_node(item))
                return;
            std::unique_ptr<QMenu> menu(build_context_menu(item));
            // exec() runs its own event loop until the menu closes, so other events are handled in
            // the meantime; the hold covers exactly that time.
            const DeletionHold hold(this);
            menu->exec(viewport()->mapToGlobal(pos));
        });
    });
}

JsonTreeWidget::~JsonTreeWidget()
{
    // The editor is a child of the viewport and is destroyed later by the base classes, after this
    // class's members. Taking the filter off here keeps the editor's last events from being sent
    // to this object.
    if (editor_)
        editor_->removeEventFilter(this);
}

JsonNode* JsonTreeWidget::item_node(const QTreeWidgetItem* item)
{
    // The row holds the node's address as a plain integer in column 0 and owns nothing, so the
    // result is valid only as long as root_ holds the same tree. A row without that data reads as
    // 0, which is null.
    return item ? reinterpret_cast<JsonNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* JsonTreeWidget::item_of(const JsonNode* node) const
{
    if (!node)
        return nullptr;
    // Walks the rows one by one, so the cost grows with the size of the tree. The iterator wants a
    // non-const widget, but nothing is changed through it.
    for (QTreeWidgetItemIterator it(const_cast<JsonTreeWidget*>(this)); *it; ++it) {
        if (item_node(*it) == node)
            return *it;
    }
    return nullptr;
}

// Adds the node's own row, then its children in order, so rows mirror the node tree. Passing the
// parent to the constructor attaches the row and hands over its ownership; the recursion goes as
// deep as the JSON is nested.
QTreeWidgetItem* JsonTreeWidget::add_rows(QTreeWidgetItem* parent_item, JsonNode* node)
{
    auto* item = parent_item ? new QTreeWidgetItem(parent_item) : new QTreeWidgetItem(this);
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    update_item_display(item, node);
    for (auto& child : node->children)
        add_rows(item, child.get());
    return item;
}

JsonNode* JsonTreeWidget::load_json(std::shared_ptr<const Json> value, const QString& path)
{
    // Settles an open edit while its row and node still exist; a refused one is dropped and
    // loading goes on. The rows are then cleared before root_ is replaced, since they hold
    // addresses of the old nodes.
    finish_edit();
    clear();
    width_cache_.clear();
    root_ = build_json_node_tree(std::move(value), path);
    QTreeWidgetItem* root_item = add_rows(nullptr, root_.get());
    root_item->setExpanded(true);
    const QFontMetrics metrics(font());
    // Walks all nodes below the root with an explicit stack and keeps the widest value per key
    // name, wherever the key occurs. Two leaves called "name" with texts 30 and 90 wide give 50
    // and 110, and 110 stays in the cache.
    std::vector<const JsonNode*> pending;
    for (const auto& child : root_->children)
        pending.push_back(child.get());
    while (!pending.empty()) {
        const JsonNode* node = pending.back();
        pending.pop_back();
        if (node->is_container()) {
            for (const auto& child : node->children)
                pending.push_back(child.get());
            continue;
        }
        const QString text = node->value().is_null() ? QString() : node_cell_text(node->value());
        const int width = metrics.horizontalAdvance(text) + 20;
        int& cached = width_cache_[node->key];
        cached = std::max(cached, width);
    }
    return root_.get();
}

void JsonTreeWidget::update_item_display(QTreeWidgetItem* item, const JsonNode* node)
{
    if (!item || !node)
        return;
    item->setText(0, node->display_key());
    item->setForeground(0, JsonSyntaxHighlighter::COLOR_KEY);
    item->setText(1, node_cell_text(node->value()));
    item->setForeground(1, value_colour(node->value()));
}

void JsonTreeWidget::select_by_node(const JsonNode* node)
{
    finish_edit();
    if (QTreeWidgetItem* item = item_of(node)) {
        setCurrentItem(item);
        scrollToItem(item, QAbstractItemView::PositionAtCenter);
    }
}

int JsonTreeWidget::editing_width(const JsonNode* node) const
{
    // A key that is not in the cache counts as 0 and gets 200; a cached 110 also gives 200, a
    // cached 350 gives 350.
    return std::max(width_cache_.value(node->key, 0), 200);
}

// --- inline editing ------------------------------------------------------------------------------

void JsonTreeWidget::start_edit(QTreeWidgetItem* item)
{
    JsonNode* node = item_node(item);
    if (!node || node->is_container() || node->value().is_null())
        return;
    // The previous edit is committed before the fields below move to the new row. Even if it is
    // refused, the new editor opens.
    finish_edit();

    const QString text = node_value_text(node->value());
    const bool multi_line = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    const QRect row = visualItemRect(item);
    int width = std::max(columnWidth(1) - 4, editing_width(node));
    int height = row.height();
    const QFontMetrics metrics(font());
    if (multi_line) {
        auto* edit = new QPlainTextEdit(viewport());
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setPlainText(text);
        editor_ = edit;
        // The pair \r\n stands first in the pattern so that it counts as one break and not two.
        const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // At least three lines are allowed for: with a line spacing of 15, two lines give 3 * 15 +
        // 8 = 53 and five give 83.
        height = std::max(height, std::max(static_cast<int>(lines.size()), 3) * metrics.lineSpacing() + 8);
        // The longest line plus 40 is capped at 800, so a text 300 wide asks for 340 and one 1000
        // wide for 800, where it wraps. A wider column or cached width still wins.
        width = std::max(width, std::min(widest + 40, 800));
    } else {
        auto* edit = new QLineEdit(text, viewport());
        edit->selectAll();
        editor_ = edit;
    }
    editor_->setFont(font());
    editor_->setStyleSheet(EDITOR_STYLE);
    editor_->setGeometry(row.left() + columnWidth(0) + 2, row.top(), width, height);
    edit_item_ = item;
    edit_node_ = node;
    editor_->show();
    editor_->setFocus();
    // The filter goes on last, when edit_item_ and edit_node_ are set, because the first FocusOut
    // leads to finish_edit, which reads both.
    editor_->installEventFilter(this);
    emit editing_started();
}

QString JsonTreeWidget::editor_text() const
{
    if (auto* edit = qobject_cast<QPlainTextEdit*>(editor_))
        return edit->toPlainText();
    if (auto* edit = qobject_cast<QLineEdit*>(editor_))
        return edit->text();
    return QString();
}

bool JsonTreeWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (editor_ && watched == editor_) {
        if (event->type() == QEvent::FocusOut) {
            guarded_call(QStringLiteral("JSON 树: 提交编辑"), [this] { finish_edit(); });
            // Returning false lets the editor handle its own loss of focus as well.
            return false;
        }
        if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(editor_)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers() == Qt::ControlModifier) {
                // Return alone remains a line break in the multi-line editor, so Ctrl+Return
                // commits there; returning true keeps the key from reaching the editor.
                guarded_call(QStringLiteral("JSON 树: 提交编辑"), [this] { finish_edit(); });
                return true;
            }
        }
    }
    return QTreeWidget::eventFilter(watched, event);
}

bool JsonTreeWidget::finish_edit()
{
    // A nested call, made while a commit is under way, also returns true at once and leaves the
    // work to the outer one.
    if (!editor_ || committing_)
        return true;
    committing_ = true;
    // Focus moves while boxes open and the editor goes: nothing may commit twice.
    editor_->removeEventFilter(this);
    // The text, row and node are copied out here because close_editor clears the fields. The
    // node's present value tells typed_value_from_text which type to keep.
    const QString text = editor_text();
    QTreeWidgetItem* item = edit_item_;
    JsonNode* node = edit_node_;
    const TypedEdit typed = typed_value_from_text(node->value(), text);
    if (!typed.value) {
        // The editor is gone and the flag reset before the box opens, since the box takes the
        // focus and runs an event loop. The typed text is dropped and the leaf keeps its value.
        close_editor();
        committing_ = false;
        prompts_->warning(this, QStringLiteral("类型错误"), typed.warning);
        return false;
    }
    // editor_ stays set while the guard and the listeners run, so editor() still reports an edit
    // in progress. The JSON viewer's remap relies on that to leave this row and node in place.
    const bool taken = set_leaf_value(item, node, *typed.value);
    close_editor();
    committing_ = false;
    return taken;
}

void JsonTreeWidget::close_editor()
{
    if (!editor_)
        return;
    // The filter must go before hide(), which moves the focus and would otherwise send a FocusOut
    // back to finish_edit.
    editor_->removeEventFilter(this);
    editor_->hide();
    // The call may come from the editor's own event, so deletion waits for the event loop.
    editor_->deleteLater();
    // The fields are cleared before the signal, so a listener finds no editor open.
    editor_ = nullptr;
    edit_item_ = nullptr;
    edit_node_ = nullptr;
    emit editing_finished();
}

bool JsonTreeWidget::set_leaf_value(QTreeWidgetItem* item, JsonNode* node, Json value)
{
    // The guard sees the node with its old value still in place. After a refusal neither the node
    // nor the row has changed and no signal goes out.
    if (edit_guard && !edit_guard(node, value))
        return false;
    node->set_value(value);
    update_item_display(item, node);
    emit node_value_changed(node, value, QString());
    return true;
}

// --- context menu ----------------------------------------------------------------------------------

QMenu* JsonTreeWidget::build_context_menu(QTreeWidgetItem* item)
{
    setCurrentItem(item);
    JsonNode* node = item_node(item);
    auto* menu = new QMenu(this);
    const bool text_leaf = node && node->value().is_string();
    QAction* copy = menu->addAction(QStringLiteral("复制"));
    connect(copy, &QAction::triggered, this,
            guarded(QStringLiteral("JSON 树: 复制"), [this, node] { copy_value(node); }));
    QAction* cut = menu->addAction(QStringLiteral("剪切"));
    // Cut and paste put a string into the leaf, so they are offered for string leaves only; any
    // other leaf would change its type.
    cut->setEnabled(text_leaf);
    connect(cut, &QAction::triggered, this,
            guarded(QStringLiteral("JSON 树: 剪切"), [this, item] { cut_value(item); }));
    QAction* paste = menu->addAction(QStringLiteral("粘贴"));
    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    paste->setEnabled(text_leaf && clipboard && clipboard->hasText());
    connect(paste, &QAction::triggered, this,
            guarded(QStringLiteral("JSON 树: 粘贴"), [this, item] { paste_value(item); }));
    menu->addSeparator();
    QAction* sync = menu->addAction(QStringLiteral("位置同步"));
    connect(sync, &QAction::triggered, this, [this, node] { emit sync_requested(node); });
    return menu;
}

void JsonTreeWidget::copy_value(const JsonNode* node)
{
    if (node)
        QApplication::clipboard()->setText(node_copy_text(node->value()));
}

void JsonTreeWidget::cut_value(QTreeWidgetItem* item)
{
    JsonNode* node = item_node(item);
    if (!node || !node->value().is_string())
        return;
    // The copy is taken before the leaf is emptied. If the guard then refuses, the text stays in
    // the leaf and is on the clipboard as well.
    copy_value(node);
    set_leaf_value(item, node, Json(""));
}

void JsonTreeWidget::paste_value(QTreeWidgetItem* item)
{
    JsonNode* node = item_node(item);
    if (!node || !node->value().is_string())
        return;
    // No typed conversion is needed, as the leaf is known to hold a string; toStdString() gives
    // the text as UTF-8.
    set_leaf_value(item, node, Json(QApplication::clipboard()->text().toStdString()));
}

}  // namespace cq
