// The JSON viewer on its own: opening on a record, tree edits spliced into
// the text (also after the text was edited), the refusals of edits it cannot
// place, the remap, the text's context menu, format and save.
#include "app/json_viewer_dialog.h"

#include "app/json_tree_widget.h"
#include "data/errors.h"
#include "fake_window_services.h"
#include "support/test_utils.h"
#include "workspace/documents.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using cq::Json;
using cq::JsonNode;
using cq::JsonTreeWidget;
using cq::JsonViewerDialog;
using cq::test::menu_action;

// Opens the viewer dialog on small JSON values and checks how its text and its tree stay in step.
// An edit in the tree is written into the text at the place its node maps to; an edit in the text
// starts a timer whose work, build_node_map, brings the nodes up to date, and tests call it
// directly instead of waiting. Until that remap a tree edit may be refused. Saving parses the text
// and hands the value to the test's callback, which records it, writes a file or throws. Prompts
// go to a fake that logs them and gives preset answers.
Json shot(const std::string& id, const std::string& prompt, int duration, double ratio, bool locked)
{
    return Json{
        {"storyboard", id}, {"img_prompt", prompt}, {"duration", duration}, {"ratio", ratio}, {"locked", locked}};
}

Json three_shots()
{
    return Json::array(
        {shot("1-01", "雨夜", 3, 1.5, false), shot("1-02", "街道", 4, 0.5, false), shot("1-03", "客厅", 5, 2.0, true)});
}

class JsonViewerDialogTest : public ::testing::Test {
protected:
    // An index of -1 means no current record, and with an empty callback a save updates the
    // dialog's own data. The dialog is given a pointer to prompts_, so it must not outlive the
    // fixture.
    std::unique_ptr<JsonViewerDialog> open(const Json& data, int index = -1, JsonViewerDialog::SaveCallback save = {})
    {
        return std::make_unique<JsonViewerDialog>(nullptr, QStringLiteral("查看 JSON"), data,
                                                  QStringLiteral("/p/分镜.json"), QStringLiteral("2026-03-04 10:00:00"),
                                                  std::move(save), index, &prompts_);
    }
    // The node at a key path below the root ("[1]", "img_prompt").
    static JsonNode* node(JsonViewerDialog& d, const QStringList& path)
    {
        // Goes down one level per key and gives null as soon as a key has no match. List elements
        // are keyed by position, so {"[1]", "img_prompt"} is the prompt of the second record.
        JsonNode* n = d.root_node();
        for (const QString& key : path) {
            JsonNode* next = nullptr;
            for (auto& c : n->children) {
                if (c->display_key() == key)
                    next = c.get();
            }
            if (!next)
                return nullptr;
            n = next;
        }
        return n;
    }
    // Edits a leaf through the tree's inline editor.
    static void tree_edit(JsonViewerDialog& d, const QStringList& path, const QString& text)
    {
        JsonNode* n = node(d, path);
        ASSERT_NE(n, nullptr) << path.join('/').toStdString();
        d.tree->start_edit(d.tree->item_of(n));
        // Works for values with a one-line editor only; a text with line breaks opens another
        // editor type and fails this cast.
        auto* line = qobject_cast<QLineEdit*>(d.tree->editor());
        ASSERT_NE(line, nullptr);
        line->setText(text);
        d.tree->finish_edit();
    }
    static void type_text(JsonViewerDialog& d, const QString& from, const QString& to)
    {
        // Replaces the first match only, so `from` has to be specific enough. Inserting over a
        // selection changes just that stretch, as typing does, whereas setPlainText would replace
        // the whole document.
        const int at = d.text().indexOf(from);
        ASSERT_GE(at, 0) << from.toStdString();
        QTextCursor cursor(d.text_edit->document());
        cursor.setPosition(at);
        cursor.setPosition(at + from.size(), QTextCursor::KeepAnchor);
        cursor.insertText(to);
    }
    static QString highlighted(JsonViewerDialog& d)
    {
        // The range is half open, so its length is end - start; a start of -1 means nothing is
        // highlighted.
        const auto [start, end] = d.highlighted_range();
        return start < 0 ? QString() : d.text().mid(start, end - start);
    }
    QStringList prompt_lines() const { return *log_; }

    cq::test::CallLog log_ = std::make_shared<QStringList>();
    cq::test::FakePrompts prompts_{log_};
};

TEST_F(JsonViewerDialogTest, OpensOnTheCurrentRecordOfAList)
{
    auto d = open(three_shots(), 2);
    EXPECT_EQ(cq::parse_viewer_text(d->text()), three_shots());
    JsonNode* third = node(*d, {"[2]"});
    EXPECT_EQ(cq::parse_viewer_text(highlighted(*d)), three_shots()[2]);
    EXPECT_EQ(d->text_edit->textCursor().selectionStart(), third->start_char);
    EXPECT_EQ(JsonTreeWidget::item_node(d->tree->currentItem()), third);
    EXPECT_TRUE(d->status_label->text().isEmpty());
    EXPECT_FALSE(d->_map_timer->isActive());
    EXPECT_EQ(d->path_label->text(), QStringLiteral("文件路径: /p/分镜.json"));
    EXPECT_EQ(d->mtime_label->text(), QStringLiteral("最后更新: 2026-03-04 10:00:00"));

    // The same records held in an object: shown whole, nothing selected.
    auto whole = open(Json{{"shots", three_shots()}}, 2);
    EXPECT_EQ(whole->highlighted_range(), std::make_pair(-1, -1));
    EXPECT_EQ(whole->tree->currentItem(), nullptr);
}

TEST_F(JsonViewerDialogTest, AFileNameHoldingMarkupIsShownAsPlainText)
{
    const QString path = QStringLiteral("/p/<b>粗</b>.json");
    JsonViewerDialog d(nullptr, QStringLiteral("查看 JSON"), three_shots(), path, QString(), {}, -1, &prompts_);
    EXPECT_EQ(d.path_label->text(), QStringLiteral("文件路径: ") + path);
    // A QLabel left on automatic detection would take the <b> in the path for rich text and hide
    // the tags.
    EXPECT_EQ(d.path_label->textFormat(), Qt::PlainText);
}

TEST_F(JsonViewerDialogTest, ATreeEditIsSplicedInPlaceAndSyncFindsLaterRecordsAtOnce)
{
    auto d = open(three_shots());
    tree_edit(*d, {"[0]", "img_prompt"}, QStringLiteral("雨夜，霓虹灯在积水里摇晃"));
    Json expected = three_shots();
    expected[0]["img_prompt"] = "雨夜，霓虹灯在积水里摇晃";
    EXPECT_EQ(cq::parse_viewer_text(d->text()), expected);
    EXPECT_EQ(highlighted(*d), QStringLiteral("\"img_prompt\": \"雨夜，霓虹灯在积水里摇晃\""));
    EXPECT_EQ(d->status_label->text(), QStringLiteral("右侧树已修改"));
    EXPECT_TRUE(d->_map_timer->isActive());

    // Before any remap, 位置同步 on a later record highlights exactly that record.
    d->sync_tree_to_text(node(*d, {"[2]"}));
    // The new prompt has 12 characters instead of 2, so the later records lie 10 further on; their
    // offsets must already allow for that here, as the timer is still running.
    EXPECT_EQ(cq::parse_viewer_text(highlighted(*d)), three_shots()[2]);
}

TEST_F(JsonViewerDialogTest, TreeEditsOfEveryTypeLandInTheRightMemberAfterTextEdits)
{
    auto d = open(three_shots());
    // A new record at the front and a new member at the front of "1-02".
    type_text(*d, QStringLiteral("[\n  {"), QStringLiteral("[\n  {\"storyboard\": \"0-01\"},\n  {"));
    type_text(*d, QStringLiteral("\"storyboard\": \"1-02\""),
              QStringLiteral("\"note\": \"新\",\n    \"storyboard\": \"1-02\""));
    EXPECT_TRUE(d->_map_timer->isActive());
    d->build_node_map();  // what the timer does after 600 ms

    // "1-02" is now the third record, its members one further down.
    ASSERT_EQ(node(*d, {"[2]", "storyboard"})->value(), Json("1-02"));
    tree_edit(*d, {"[2]", "img_prompt"}, QStringLiteral("长街"));
    tree_edit(*d, {"[2]", "duration"}, QStringLiteral("12"));
    // The typed 3 has to reach the text as 3.0, and yes as true, since each edit keeps the type of
    // the old value.
    tree_edit(*d, {"[2]", "ratio"}, QStringLiteral("3"));
    tree_edit(*d, {"[2]", "locked"}, QStringLiteral("yes"));
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();

    Json expected = three_shots();
    expected.insert(expected.begin(), Json{{"storyboard", "0-01"}});
    expected[2] = Json{{"note", "新"},   {"storyboard", "1-02"}, {"img_prompt", "长街"},
                       {"duration", 12}, {"ratio", 3.0},         {"locked", true}};
    const Json now = cq::parse_viewer_text(d->text());
    EXPECT_EQ(now, expected);
    // Equality does not tell 3 from 3.0 in this JSON library, so the number types are checked on
    // their own.
    EXPECT_TRUE(now[2]["ratio"].is_number_float());
    EXPECT_TRUE(now[2]["duration"].is_number_integer());
    EXPECT_TRUE(d->text().contains(QStringLiteral("\"ratio\": 3.0")));

    // The remap after the splices keeps the tree as it is.
    const JsonNode* before = node(*d, {"[2]", "img_prompt"});
    d->build_node_map();
    // The address is compared, not just the value: the remap has to keep the existing node instead
    // of building a new one.
    EXPECT_EQ(node(*d, {"[2]", "img_prompt"}), before);
    EXPECT_EQ(node(*d, {"[2]", "img_prompt"})->value(), Json("长街"));
}

TEST_F(JsonViewerDialogTest, AnEditItCannotPlaceIsRefusedAndTheTreeKeepsItsValue)
{
    auto d = open(three_shots());
    // Typing a member in front of "1-01" and editing the tree before the remap.
    type_text(*d, QStringLiteral("\"storyboard\": \"1-01\""),
              QStringLiteral("\"note\": 1,\n    \"storyboard\": \"1-01\""));
    // Here the name still leads to the right member, but the text now reads 45 while the node
    // holds 4, so this edit is refused for its changed value.
    type_text(*d, QStringLiteral("\"duration\": 4"), QStringLiteral("\"duration\": 45"));
    const QString typed = d->text();
    tree_edit(*d, {"[0]", "img_prompt"}, QStringLiteral("改"));
    tree_edit(*d, {"[1]", "duration"}, QStringLiteral("7"));
    ASSERT_EQ(prompt_lines().size(), 2);
    // Paired by order, "img_prompt" would sit on "storyboard": its name maps it nowhere.
    EXPECT_TRUE(
        prompt_lines()[0].startsWith(QStringLiteral("prompt.warning 无法修改 | 该值在左侧文本中没有对应的位置")))
        << prompt_lines()[0].toStdString();
    EXPECT_TRUE(prompt_lines()[1].startsWith(QStringLiteral("prompt.warning 无法修改 | 左侧文本中该位置的值已被修改")))
        << prompt_lines()[1].toStdString();
    // A refusal leaves both sides untouched: the text is exactly as typed and the nodes keep 雨夜
    // and 4.
    EXPECT_EQ(d->text(), typed);
    EXPECT_EQ(node(*d, {"[0]", "img_prompt"})->value(), Json("雨夜"));
    EXPECT_EQ(node(*d, {"[1]", "duration"})->value(), Json(4));

    // Once the text is mapped again the same edits land.
    d->build_node_map();
    tree_edit(*d, {"[0]", "img_prompt"}, QStringLiteral("改"));
    // The remap has taken 45 into the node, so node and text agree again and the value can be
    // replaced.
    tree_edit(*d, {"[1]", "duration"}, QStringLiteral("7"));
    const Json now = cq::parse_viewer_text(d->text());
    EXPECT_EQ(now[0]["img_prompt"], "改");
    EXPECT_EQ(now[0]["note"], 1);
    EXPECT_EQ(now[1]["duration"], 7);
}

TEST_F(JsonViewerDialogTest, TheTextMenuOffersSyncToTheValueUnderTheMouse)
{
    auto d = open(three_shots());
    const QString text = d->text();
    // The offset of the quote plus 2 lies inside the name. A click on a name leads to the record
    // that holds it, here [0]; a click on a value leads to the member itself.
    std::unique_ptr<QMenu> on_name(d->build_text_context_menu(text.indexOf(QStringLiteral("\"duration\"")) + 2));
    ASSERT_NE(menu_action(on_name.get(), QStringLiteral("位置同步")), nullptr);
    EXPECT_FALSE(menu_action(on_name.get(), QStringLiteral("复制"))->isEnabled());
    menu_action(on_name.get(), QStringLiteral("位置同步"))->trigger();
    EXPECT_EQ(JsonTreeWidget::item_node(d->tree->currentItem()), node(*d, {"[0]"}));
    EXPECT_EQ(cq::parse_viewer_text(highlighted(*d)), three_shots()[0]);

    std::unique_ptr<QMenu> on_value(d->build_text_context_menu(text.indexOf(QStringLiteral("街道"))));
    menu_action(on_value.get(), QStringLiteral("位置同步"))->trigger();
    EXPECT_EQ(JsonTreeWidget::item_node(d->tree->currentItem()), node(*d, {"[1]", "img_prompt"}));
    EXPECT_EQ(highlighted(*d), QStringLiteral("\"img_prompt\": \"街道\""));
}

TEST_F(JsonViewerDialogTest, FormatAndSaveParseTheTextAndReportWhatWentWrong)
{
    // The callback captures saved and refuse by reference, so both are declared before the dialog
    // that holds it.
    std::vector<Json> saved;
    bool refuse = false;
    auto d = open(Json{{"name", "林\u00a0晚秋"}, {"n", 1}}, -1, [&](const Json& value) {
        // Throwing is how the callback reports a refusal; the dialog turns the message into a
        // prompt.
        if (refuse)
            throw cq::Error(QStringLiteral("文档已关闭"));
        saved.push_back(value);
    });
    type_text(*d, QStringLiteral(",\n  \"n\""), QStringLiteral("\n  \"n\""));
    d->_format();
    d->_save();
    // Once the prefix, and the place is where the comma is missing: the
    // start of the next key.
    const QString reason =
        QStringLiteral("JSON 格式错误：第 3 行第 3 列，此处的字符串不符合 JSON 语法，应为逗号「,」或「}」");
    EXPECT_EQ(prompt_lines(),
              QStringList({"prompt.error 格式化失败 | " + reason, "prompt.error 保存失败 | " + reason}));
    EXPECT_TRUE(saved.empty());

    log_->clear();
    // 1e999 is correct JSON syntax but beyond a double, whose maximum is about 1.8e308, so it gets
    // a message of its own.
    d->text_edit->setPlainText(QStringLiteral("{\"name\": \"林\u00a0晚秋\", \"n\": 1e999}"));
    d->_save();
    EXPECT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(
        prompt_lines()[0].startsWith(QStringLiteral("prompt.error 保存失败 | JSON 格式错误：数值超出可表示的范围")))
        << prompt_lines()[0].toStdString();
    EXPECT_TRUE(saved.empty());

    log_->clear();
    d->text_edit->setPlainText(QStringLiteral("{\"name\": \"林\u00a0晚秋\", \"n\": 2.0}"));
    d->_format();
    // Formatting indents by two spaces and keeps 2.0 a float rather than shortening it to 2.
    EXPECT_EQ(d->text(), QStringLiteral("{\n  \"name\": \"林\u00a0晚秋\",\n  \"n\": 2.0\n}"));
    EXPECT_EQ(d->status_label->text(), QStringLiteral("已格式化"));
    d->_save();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (Json{{"name", "林\u00a0晚秋"}, {"n", 2.0}}));  // the no-break space survives
    EXPECT_EQ(d->status_label->text(), QStringLiteral("保存成功"));

    refuse = true;
    // The text parses this time and the failure comes from the callback, so the message starts
    // with 保存时出错 and not with a syntax position.
    d->_save();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.error 保存失败 | 保存时出错：文档已关闭"}));
    EXPECT_EQ(d->status_label->text(), QStringLiteral("保存成功"));  // the last success, not a new one
}

TEST_F(JsonViewerDialogTest, WithoutACallbackTheSavedValueBecomesTheShownData)
{
    auto d = open(Json{{"a", 1}});
    d->text_edit->setPlainText(QStringLiteral("{\"a\": 2}"));
    d->_save();
    EXPECT_EQ(d->json_data(), (Json{{"a", 2}}));
}

// A save succeeds when the file holds the value, and "最后更新" then shows
// the file's new time instead of the time at opening; a failed save keeps it.
TEST_F(JsonViewerDialogTest, EnterInATreeCellSavesTheEditedValueAndSuccessMeansTheFileHoldsIt)
{
    cq::test::TempDir dir;
    const QString path = dir.file(QStringLiteral("分镜.json"));
    cq::test::write_json_file(path, three_shots());
    {
        // The inner block closes the file before the dialog reads its time. The time is set back
        // to 2020 so that the later save is sure to show a different one.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), QFileDevice::FileModificationTime));
    }
    bool write = true;
    auto d = std::make_unique<JsonViewerDialog>(
        nullptr, QStringLiteral("查看 JSON"), three_shots(), path, cq::file_mtime(path),
        [&](const Json& value) {
            if (write)
                cq::test::write_json_file(path, value);
        },
        -1, &prompts_);
    EXPECT_EQ(d->mtime_label->text(), QStringLiteral("最后更新: 2020-01-02 03:04:05"));
    // QDialog passes Return to its default button only while that button is visible, so the dialog
    // has to be shown.
    d->show();
    JsonNode* n = node(*d, {"[1]", "img_prompt"});
    ASSERT_NE(n, nullptr);
    d->tree->start_edit(d->tree->item_of(n));
    auto* line = qobject_cast<QLineEdit*>(d->tree->editor());
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("码头"));
    QTest::keyClick(line, Qt::Key_Return);  // reaches the default button, 保存
    // The key press must commit the editor's text before the save runs, or the file would still
    // hold 街道.
    EXPECT_EQ(cq::test::read_json_file(path)[1]["img_prompt"], "码头");
    EXPECT_EQ(d->status_label->text(), QStringLiteral("保存成功"));
    EXPECT_FALSE(d->has_unsaved_changes());
    EXPECT_TRUE(prompt_lines().isEmpty());
    const QString saved_at = QStringLiteral("最后更新: ") + cq::file_mtime(path);
    EXPECT_EQ(d->mtime_label->text(), saved_at);
    EXPECT_FALSE(saved_at.contains(QStringLiteral("2020")));

    // A save the file does not reflect is a failure, whatever the callback said.
    write = false;
    tree_edit(*d, {"[0]", "img_prompt"}, QStringLiteral("城门"));
    // The file still holds the earlier prompt of the first record, so it does not match the value
    // being saved and _save returns false.
    EXPECT_FALSE(d->_save());
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.error 保存失败 | 保存时出错：文件中的内容与要保存的内容不一致，"
                                           "修改未写入文件。"}));
    EXPECT_NE(d->status_label->text(), QStringLiteral("保存成功"));
    EXPECT_TRUE(d->has_unsaved_changes());
    EXPECT_EQ(d->mtime_label->text(), saved_at);
}

TEST_F(JsonViewerDialogTest, ClosingWithUnsavedChangesAsksWhetherToSave)
{
    const QString question =
        QStringLiteral("prompt.choose 未保存的修改 | JSON 内容已修改但尚未保存，是否保存？ [保存/不保存/取消]");
    // choice is the index of the button in the question: 0 saves, 1 discards, 2 cancels, and -1
    // stands for a box closed without an answer, which acts as a cancel.
    struct Case {
        const char* name;
        int choice;
        bool closed;
        size_t saves;
    };
    for (const Case& c : {Case{"cancel", 2, false, 0}, Case{"box closed", -1, false, 0}, Case{"discard", 1, true, 0},
                          Case{"save", 0, true, 1}}) {
        // reject() and close() are separate ways out of a dialog, and both must ask.
        for (const bool by_escape : {false, true}) {
            std::vector<Json> saved;
            auto d = open(Json{{"a", 1}}, -1, [&](const Json& value) { saved.push_back(value); });
            d->show();
            log_->clear();
            // The close succeeds and hides the dialog, which is why it is shown again before the
            // edit.
            d->close();  // nothing changed: no question
            EXPECT_TRUE(prompt_lines().isEmpty()) << c.name;
            d->show();
            type_text(*d, QStringLiteral("1"), QStringLiteral("2"));
            prompts_.choices = {c.choice};
            if (by_escape)
                d->reject();
            else
                d->close();
            EXPECT_EQ(prompt_lines(), QStringList{question}) << c.name;
            EXPECT_EQ(d->isVisible(), !c.closed) << c.name << by_escape;
            EXPECT_EQ(saved.size(), c.saves) << c.name;
        }
    }
}

}  // namespace
