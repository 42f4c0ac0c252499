// The viewer's tree: rows by type, typed inline editing, the context menu's
// copy, cut and paste, the guard that refuses edits, and the colouring of
// the JSON text.
#include "app/json_tree_widget.h"

#include "fake_window_services.h"
#include "support/test_utils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using cq::Json;
using cq::JsonNode;
using cq::JsonTreeWidget;
using cq::test::menu_action;

// Drives a JsonTreeWidget built from one small object with a value of each JSON type, and checks
// what its rows, editors, menu and signals do. The fixture loads the tree before each test; tests
// then find a row by key, edit it through start_edit and finish_edit, and read the outcome from
// the row's text, from the node behind the row, or from signal spies. Warnings go to a fake prompt
// object whose calls land in a shared log. A separate test checks the colours the highlighter lays
// over a line of JSON text.
class JsonTreeWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree has no parent, so the unique_ptr alone owns it. It is given a pointer to
        // prompts_, which is declared earlier and so destroyed later.
        tree_ = std::make_unique<JsonTreeWidget>(nullptr, &prompts_);
        tree_->resize(600, 400);
        // A pair with a string first becomes an object member, while {1, 2} stays an array, which
        // gives eight members under the root.
        data_ = std::make_shared<const Json>(Json{{"n", 3},
                                                  {"f", 2.5},
                                                  {"b", false},
                                                  {"s", "第一行\n第二行"},
                                                  {"t", "短文本"},
                                                  {"z", nullptr},
                                                  {"o", {{"k", "v"}}},
                                                  {"l", {1, 2}}});
        tree_->load_json(data_);
    }
    // Searches the root's direct children only and gives null for an unknown key; nested rows have
    // to be reached through child().
    QTreeWidgetItem* row(const char* key) const
    {
        QTreeWidgetItem* root = tree_->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == QLatin1String(key))
                return root->child(i);
        }
        return nullptr;
    }
    // Serves values that open a one-line editor; for "s", whose text has a line break, the cast
    // gives null and the helper fails. A failed ASSERT leaves this helper but not the calling
    // test.
    void edit(const char* key, const QString& text)
    {
        tree_->start_edit(row(key));
        ASSERT_NE(tree_->editor(), nullptr) << key;
        auto* line = qobject_cast<QLineEdit*>(tree_->editor());
        ASSERT_NE(line, nullptr);
        line->setText(text);
        tree_->finish_edit();
    }
    QStringList prompts() const { return *log_; }

    // Must stay above prompts_: members are initialised in declaration order, and prompts_ is
    // built from this list.
    cq::test::CallLog log_ = std::make_shared<QStringList>();
    cq::test::FakePrompts prompts_{log_};
    std::unique_ptr<JsonTreeWidget> tree_;
    std::shared_ptr<const Json> data_;
};

TEST_F(JsonTreeWidgetTest, RowsShowEachValueByTypeUnderAnExpandedRoot)
{
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("root"));
    EXPECT_EQ(root->text(1), QStringLiteral("{ 8 项 }"));
    EXPECT_TRUE(root->isExpanded());
    EXPECT_FALSE(row("o")->isExpanded());
    EXPECT_EQ(row("f")->text(1), QStringLiteral("2.5"));
    EXPECT_EQ(row("b")->text(1), QStringLiteral("False"));
    EXPECT_EQ(row("z")->text(1), QStringLiteral("null"));
    EXPECT_EQ(row("l")->text(1), QStringLiteral("[ 2 项 ]"));
    EXPECT_EQ(row("l")->child(1)->text(0), QStringLiteral("[1]"));
    EXPECT_EQ(row("o")->foreground(1).color(), cq::JsonSyntaxHighlighter::COLOR_PUNCT);
    EXPECT_EQ(row("t")->foreground(1).color(), cq::JsonSyntaxHighlighter::COLOR_STRING);
    EXPECT_EQ(row("t")->foreground(0).color(), cq::JsonSyntaxHighlighter::COLOR_KEY);
    EXPECT_EQ(JsonTreeWidget::item_node(row("n"))->value(), Json(3));
    EXPECT_GE(tree_->editing_width(JsonTreeWidget::item_node(row("n"))), 200);
}

TEST_F(JsonTreeWidgetTest, InlineEditsKeepTheValueType)
{
    QSignalSpy changed(tree_.get(), &JsonTreeWidget::node_value_changed);
    QSignalSpy finished(tree_.get(), &JsonTreeWidget::editing_finished);

    edit("n", QStringLiteral("3.5"));
    // 3.5 does not fit an int, so the edit is dropped: the value stays 3 and no change is
    // signalled, yet editing_finished still fires and the editor closes.
    EXPECT_EQ(prompts(), QStringList({"prompt.warning 类型错误 | 无法将 '3.5' 转换为 int"}));
    EXPECT_EQ(JsonTreeWidget::item_node(row("n"))->value(), Json(3));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(tree_->editor(), nullptr);

    edit("f", QStringLiteral("7"));
    // 7 typed into a float is stored as 7.0, not as an integer; the type comes from the old value,
    // not from the text.
    const Json& f = JsonTreeWidget::item_node(row("f"))->value();
    EXPECT_TRUE(f.is_number_float());
    EXPECT_EQ(row("f")->text(1), QStringLiteral("7.0"));
    edit("b", QStringLiteral("YES"));
    EXPECT_EQ(row("b")->text(1), QStringLiteral("True"));
    edit("t", QStringLiteral("新文本"));
    // Three changes for f, b and t; the refused edit of n adds none. Index 2 is thus the edit of
    // t, and argument 1 carries the new value.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(1).value<Json>(), Json("新文本"));
    // The data the tree was built from is never written.
    EXPECT_EQ((*data_)["t"], "短文本");
}

TEST_F(JsonTreeWidgetTest, NullsAndContainersOpenNoEditorAndLineBreaksOpenATallOne)
{
    for (const char* key : {"z", "o", "l"}) {
        tree_->start_edit(row(key));
        EXPECT_EQ(tree_->editor(), nullptr) << key;
    }
    tree_->start_edit(row("s"));
    auto* multi = qobject_cast<QPlainTextEdit*>(tree_->editor());
    ASSERT_NE(multi, nullptr);
    EXPECT_GE(multi->height(), 3 * QFontMetrics(tree_->font()).lineSpacing() + 8);
    // Return alone writes a line break; Ctrl+Return commits.
    multi->moveCursor(QTextCursor::End);
    QTest::keyClick(multi, Qt::Key_Return);
    EXPECT_EQ(tree_->editor(), multi);
    multi->insertPlainText(QStringLiteral("第三行"));
    QTest::keyClick(multi, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(tree_->editor(), nullptr);
    EXPECT_EQ(JsonTreeWidget::item_node(row("s"))->value(), Json("第一行\n第二行\n第三行"));

    // Leaving the editor commits too.
    tree_->start_edit(row("s"));
    auto* again = qobject_cast<QPlainTextEdit*>(tree_->editor());
    ASSERT_NE(again, nullptr);
    again->setPlainText(QStringLiteral("离开时提交"));
    // The event is sent directly, so the commit on losing focus is tested without a window that
    // really holds the focus.
    QFocusEvent focus_out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(again, &focus_out);
    EXPECT_EQ(tree_->editor(), nullptr);
    EXPECT_EQ(JsonTreeWidget::item_node(row("s"))->value(), Json("离开时提交"));
}

TEST_F(JsonTreeWidgetTest, CutAndPasteWorkOnTextsOnlyAndCopyKeepsLoadedContainers)
{
    // With text on the clipboard, the disabled paste below is due to the row's type and not to an
    // empty clipboard.
    QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
    for (const char* key : {"n", "f", "b", "z", "o", "l"}) {
        std::unique_ptr<QMenu> menu(tree_->build_context_menu(row(key)));
        EXPECT_TRUE(menu_action(menu.get(), QStringLiteral("复制"))->isEnabled()) << key;
        EXPECT_FALSE(menu_action(menu.get(), QStringLiteral("剪切"))->isEnabled()) << key;
        EXPECT_FALSE(menu_action(menu.get(), QStringLiteral("粘贴"))->isEnabled()) << key;
    }
    std::unique_ptr<QMenu> menu(tree_->build_context_menu(row("t")));
    EXPECT_TRUE(menu_action(menu.get(), QStringLiteral("粘贴"))->isEnabled());
    menu_action(menu.get(), QStringLiteral("粘贴"))->trigger();
    EXPECT_EQ(row("t")->text(1), QStringLiteral("剪贴板"));
    menu.reset(tree_->build_context_menu(row("t")));
    menu_action(menu.get(), QStringLiteral("剪切"))->trigger();
    EXPECT_EQ(row("t")->text(1), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("剪贴板"));

    // A container copies what it was built from, not later edits below it.
    QTreeWidgetItem* k = row("o")->child(0);
    tree_->start_edit(k);
    qobject_cast<QLineEdit*>(tree_->editor())->setText(QStringLiteral("改过"));
    tree_->finish_edit();
    tree_->copy_value(JsonTreeWidget::item_node(row("o")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("{\n  \"k\": \"v\"\n}"));

    QSignalSpy sync(tree_.get(), &JsonTreeWidget::sync_requested);
    menu.reset(tree_->build_context_menu(row("l")));
    menu_action(menu.get(), QStringLiteral("位置同步"))->trigger();
    ASSERT_EQ(sync.count(), 1);
    EXPECT_EQ(sync.at(0).at(0).value<JsonNode*>(), JsonTreeWidget::item_node(row("l")));
}

TEST_F(JsonTreeWidgetTest, ARefusingGuardLeavesTheValueAsItWas)
{
    QSignalSpy changed(tree_.get(), &JsonTreeWidget::node_value_changed);
    std::vector<Json> asked;
    // The guard sees the value after conversion, so 9 arrives as a number, and returning false
    // stops the edit. A paste asks it too.
    tree_->edit_guard = [&asked](JsonNode*, const Json& value) {
        asked.push_back(value);
        return false;
    };
    edit("n", QStringLiteral("9"));
    QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
    tree_->paste_value(row("t"));
    EXPECT_EQ(asked, (std::vector<Json>{Json(9), Json("剪贴板")}));
    EXPECT_EQ(row("n")->text(1), QStringLiteral("3"));
    EXPECT_EQ(row("t")->text(1), QStringLiteral("短文本"));
    EXPECT_EQ(changed.count(), 0);
}

// The colour the highlighter gave the character at `pos` of the first line.
QColor colour_at(QTextDocument& document, int pos)
{
    // Reads the ranges from the block's layout because a QSyntaxHighlighter puts its formats there
    // and leaves the document's own character formats alone.
    const QTextBlock block = document.firstBlock();
    QColor colour;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        // The end is exclusive: start 2 and length 4 cover positions 2 to 5. Where ranges overlap
        // the last one wins, and with no match the colour stays invalid.
        if (range.start <= pos && pos < range.start + range.length)
            colour = range.format.foreground().color();
    }
    return colour;
}

TEST(JsonSyntaxHighlighterTest, StringsKeysNumbersWordsAndPunctuationTakeTheirColours)
{
    using H = cq::JsonSyntaxHighlighter;
    QTextDocument document;
    const QString line = QStringLiteral("  \"id\": \"shot 42\", \"n\": -7.5e2, \"ok\": true, \"x\": null");
    document.setPlainText(line);
    H highlighter(&document);
    // Attaching a highlighter to a document only schedules a first pass through the event loop;
    // this call colours the text at once, before the checks read it.
    highlighter.rehighlight();
    EXPECT_EQ(colour_at(document, line.indexOf(QStringLiteral("\"id\""))), H::COLOR_KEY);
    EXPECT_EQ(colour_at(document, line.indexOf(QLatin1Char(':'))), H::COLOR_PUNCT);
    EXPECT_EQ(colour_at(document, line.indexOf(QStringLiteral("42"))), H::COLOR_STRING);  // a number inside a string
    EXPECT_EQ(colour_at(document, line.indexOf(QStringLiteral("-7.5e2"))), H::COLOR_NUMBER);
    EXPECT_EQ(colour_at(document, line.indexOf(QStringLiteral("true"))), H::COLOR_BOOL_NULL);
    EXPECT_EQ(colour_at(document, line.indexOf(QStringLiteral("null"))), H::COLOR_BOOL_NULL);
    EXPECT_EQ(colour_at(document, line.indexOf(QLatin1Char(','))), H::COLOR_PUNCT);
    EXPECT_EQ(colour_at(document, 0), H::COLOR_TEXT);
}

}  // namespace
