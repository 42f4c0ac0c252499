/*
 * Drives the resource editor page through its widgets and public calls, then compares the JSON
 * document, the form, the list cards and the signals with what should follow. Each test builds a
 * Page, which gives one shared document to both the fake host's workspace and the editor, so an
 * edit made in the form can be read straight from the JSON. The workspace has to hold the same
 * document the editor has loaded, or edits are dropped. Prompts are answered from the host's
 * scripted answers, and picture picks are stored so that a test can answer them later. The cases
 * run from form fields and list operations through history, clipboard and references to picture
 * status and generation requests.
 */
#include "views/resource_editor_widget.h"

#include "generation/generation_tasks.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/breathing_border.h"
#include "workspace/documents.h"
#include "workspace/resource_fields.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

using cq::Json;
using cq::resource_editor::ResourceEditorWidget;
using cq::test::u;

// A page over a document the fake host's workspace holds, as the window
// builds it.
struct Page {
    cq::test::FakeViewHost host;
    std::shared_ptr<Json> document;
    ResourceEditorWidget* editor = nullptr;
    QPointer<ResourceEditorWidget> alive;  // null once a window it was put in has deleted it
    // One entry per picker request, in the order asked. Nothing answers by itself: a test calls an
    // entry when it wants the answer to arrive, even after the selection has changed.
    std::vector<std::function<void(const QString&)>> picks;

    // Builds the page for one kind, characters or props; the kind decides the JSON key, the name
    // field and the field table together. The document goes into the workspace before load_data,
    // because the editor accepts edits only while the workspace still holds the document it shows.
    explicit Page(Json records, bool characters = true)
    {
        const QString kind = characters ? cq::KIND_CHARACTER : cq::KIND_PROP;
        document = std::make_shared<Json>(Json{{characters ? "characters" : "props", std::move(records)}});
        host.space.set_document(kind, cq::OpenDocument{QStringLiteral("/p/%1.json").arg(kind), document, false});
        editor = new ResourceEditorWidget(
            host, characters ? QStringLiteral("name") : QStringLiteral("prop_name"),
            characters ? cq::character_fields() : cq::prop_fields(),
            [this](const QString&, const QString&, std::function<void(const QString&)> answer) {
                picks.push_back(std::move(answer));
            },
            kind);
        alive = editor;
        editor->load_data(document);
    }
    // The editor goes before the host it asks: a leftover one, its timer
    // still running, would ask a host long gone in a later test.
    ~Page() { delete alive.data(); }
    // A copy would share the editor pointer and delete it twice, and the picker lambda holds the
    // address of this Page.
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    // The document is built with a single key, "characters" or "props", so its first value is the
    // record list for either kind. The reference points into the live document and shows later
    // edits.
    const Json& records() const { return document->begin().value(); }
    // Reads `name` and falls back to `prop_name`, so it serves both kinds of page.
    QStringList names() const
    {
        QStringList out;
        for (const Json& r : records())
            out.append(cq::json_str(r, "name", cq::json_str(r, "prop_name")));
        return out;
    }
    // Gives null when the field is not a plain line edit, which the form test uses to check the
    // widget type.
    QLineEdit* line(const char* key) const
    {
        return qobject_cast<QLineEdit*>(editor->detail_panel->field_widget(QString::fromLatin1(key)));
    }
    QStringList refs_texts() const
    {
        QStringList out;
        for (int i = 0; i < editor->refs_list->count(); ++i)
            out.append(editor->refs_list->item(i)->text());
        return out;
    }
};

// Records with nothing but a name, so a test can compare whole records and notice a key that was
// added or left behind.
Json named(std::initializer_list<const char*> names)
{
    Json list = Json::array();
    for (const char* n : names)
        list.push_back(Json{{"name", n}});
    return list;
}

// Reads what the card of a row really shows, through the widget set on its list item. Empty labels
// are skipped, so an unset marker does not count as text.
QStringList card_texts(const ResourceEditorWidget& editor, int row)
{
    QStringList texts;
    QWidget* card = editor.list_widget->itemWidget(editor.list_widget->item(row));
    for (const QLabel* label : card->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// Keeps the order in which findChildren meets the buttons; the form test compares that order too,
// not just the set of labels.
QStringList buttons_of(const QWidget* widget)
{
    QStringList texts;
    for (const QPushButton* b : widget->findChildren<QPushButton*>())
        texts.append(b->text());
    return texts;
}

TEST(ResourceEditorWidget, FormFollowsTheFieldTable)
{
    Page characters(named({"甲"}));
    auto* panel = characters.editor->detail_panel;
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_NE(qobject_cast<cq::ResizableTextEdit*>(panel->field_widget(QStringLiteral("image_prompt"))), nullptr);
    EXPECT_NE(characters.line("voice_label_en"), nullptr);
    EXPECT_NE(qobject_cast<cq::ReferenceImagesWidget*>(panel->field_widget(QStringLiteral("other_reference_images"))),
              nullptr);
    EXPECT_EQ(buttons_of(panel->image_selector(QStringLiteral("costume_image_file_path"))),
              (QStringList{u("选择"), u("清除"), u("删除"), u("生成定妆图"), u("最终提示词"), u("生成历史")}));
    EXPECT_EQ(characters.line("name")->text(), u("甲"));

    Page props(Json::array({Json{{"prop_name", "木剑"}, {"screenplay_appearances", {"第一场"}}}}), false);
    auto* prop_panel = props.editor->detail_panel;
    auto* prompt = prop_panel->field_widget(QStringLiteral("prompt"));
    EXPECT_NE(qobject_cast<QTextEdit*>(prompt), nullptr);
    // The character page's image_prompt is wrapped in a ResizableTextEdit, while this field is a
    // bare QTextEdit. Code that reaches for the text box has to handle both, as box_of does in the
    // Tab test.
    EXPECT_EQ(qobject_cast<cq::ResizableTextEdit*>(prompt), nullptr);
    auto* appearances =
        qobject_cast<cq::StringListEdit*>(prop_panel->field_widget(QStringLiteral("screenplay_appearances")));
    ASSERT_NE(appearances, nullptr);
    EXPECT_EQ(appearances->get_values(), QStringList{u("第一场")});
    // mid(3) skips the select, clear and delete buttons, already compared on the character page,
    // and leaves the ones that depend on the picture field.
    EXPECT_EQ(buttons_of(prop_panel->image_selector(QStringLiteral("three_view_img_file_path"))).mid(3),
              (QStringList{u("生成三视图"), u("最终提示词"), u("生成历史")}));
}

TEST(ResourceEditorWidget, AnEditWritesTheFieldAndSignalsOnce)
{
    Page page(named({"甲", "乙"}));
    QSignalSpy changed(page.editor, &cq::ResourceEditorView::data_changed);
    QSignalSpy records_changed(&page.host.space, &cq::Workspace::records_changed);
    // Changing the row refills every field of the form. If that filling were taken for typing,
    // just looking at a record would write to it and add an undo step.
    page.editor->list_widget->setCurrentRow(1);
    EXPECT_EQ(changed.count(), 0);  // showing a record writes nothing

    // setText emits textChanged but not textEdited, so it stands in for typing only while the form
    // listens to the former.
    page.line("name")->setText(u("丙"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(page.records()[1]["name"], "丙");
    EXPECT_EQ(page.records()[0], (Json{{"name", "甲"}}));
    EXPECT_TRUE(card_texts(*page.editor, 1).contains(u("丙")));
    // Stops the test here if the count is wrong, as the next line indexes the first recorded
    // signal.
    ASSERT_EQ(records_changed.count(), 1);
    EXPECT_EQ(records_changed[0], (QList<QVariant>{cq::KIND_CHARACTER, 1, 1}));
    EXPECT_TRUE(page.editor->can_undo());

    // The field widget is only the wrapper; the text is typed into its inner text_edit.
    auto* prompt = qobject_cast<cq::ResizableTextEdit*>(page.editor->detail_panel->field_widget("background"));
    prompt->text_edit->setPlainText(u("旧事"));
    EXPECT_EQ(page.records()[1]["background"], "旧事");
    // The spy counts from the start of the test: one for the name and one for the background.
    EXPECT_EQ(changed.count(), 2);
}

// In the text fields of both pages Tab and Shift+Tab move the focus on, so
// typing never puts a tab into the file; a tab that comes with pasted text
// stays.
TEST(ResourceEditorWidget, TabMovesTheFocusOutOfTheTextFieldsAndTypesNoTab)
{
    Page characters(named({"甲"}));
    Page props(Json::array({Json{{"prop_name", "木剑"}}}), false);
    // Returns the QTextEdit to type into, unwrapping a ResizableTextEdit where the field is one,
    // or null if the field is neither.
    const auto box_of = [](const Page& page, const char* key) {
        QWidget* field = page.editor->detail_panel->field_widget(QString::fromLatin1(key));
        auto* resizable = qobject_cast<cq::ResizableTextEdit*>(field);
        return resizable ? resizable->text_edit : qobject_cast<QTextEdit*>(field);
    };
    const struct {
        const Page& page;
        const char* key;
    } cases[] = {{props, "prompt"}, {props, "img_finnal_prompt"}, {characters, "image_prompt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Focus can only be checked inside an active window, so each case puts its page into a
        // real one. Adding the editor to the layout makes this window its parent and therefore its
        // owner.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(c.page.editor);
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        c.page.editor->list_widget->setCurrentRow(0);
        QTextEdit* box = box_of(c.page, c.key);
        ASSERT_NE(box, nullptr);
        box->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), box);
        QTest::keyClicks(box, QStringLiteral("all"));
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), box);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_NE(QApplication::focusWidget(), box);
        // Both Tab and Shift+Tab have been pressed in the box by now, so "all" with nothing after
        // it shows that neither key typed a character.
        EXPECT_EQ(c.page.records()[0][c.key], "all");

        QApplication::clipboard()->setText(u("\t及木剑"));
        // Puts the pasted text after "all" wherever the focus changes left the cursor, so the
        // expected string is fixed.
        box->moveCursor(QTextCursor::End);
        box->paste();
        EXPECT_EQ(c.page.records()[0][c.key], "all\t及木剑");
        // removeWidget takes the editor out of the layout but leaves the window as its parent.
        // Without setParent(nullptr) the window would delete the editor at the end of this round,
        // and the props page is needed for two rounds. If an assertion returns early, the window
        // does delete it, and the page's QPointer turns null so it is not deleted again.
        layout->removeWidget(c.page.editor);
        c.page.editor->setParent(nullptr);
    }
}

TEST(ResourceEditorWidget, ListOperationsUndoAndRedoExactly)
{
    // Each case starts from 甲, 乙, 丙 with `row` selected. A drag gives the source row and the final
    // row: moving 0 to 2 takes 甲 out, leaving 乙, 丙, and puts it back at index 2. Adding appends at
    // the end even with row 0 selected, while pasting inserts right after the selected row.
    const struct {
        const char* what;
        int row;
        std::function<void(Page&)> run;
        QStringList after;
    } cases[] = {
        {"add", 0, [](Page& p) { p.editor->add_item(); }, {u("甲"), u("乙"), u("丙"), u("新人物")}},
        {"delete", 1, [](Page& p) { p.editor->delete_item(); }, {u("甲"), u("丙")}},
        {"up", 1, [](Page& p) { p.editor->move_item(-1); }, {u("乙"), u("甲"), u("丙")}},
        {"down", 1, [](Page& p) { p.editor->move_item(1); }, {u("甲"), u("丙"), u("乙")}},
        {"drag down", 0, [](Page& p) { p.editor->on_item_moved(0, 2); }, {u("乙"), u("丙"), u("甲")}},
        {"drag up", 2, [](Page& p) { p.editor->on_item_moved(2, 0); }, {u("丙"), u("甲"), u("乙")}},
        {"paste",
         0,
         [](Page& p) {
             p.editor->copy_item();
             p.editor->paste_item();
         },
         {u("甲"), u("甲_副本"), u("乙"), u("丙")}},
        {"colour", 0, [](Page& p) { p.editor->set_item_color(QStringLiteral("red")); }, {u("甲"), u("乙"), u("丙")}},
    };
    for (const auto& c : cases) {
        Page page(named({"甲", "乙", "丙"}));
        // Says yes to the delete question; without it the delete case would depend on the fake's
        // own default.
        page.host.fake_prompts.default_answer = true;
        // A deep copy, since the operation changes the shared document in place and a second
        // pointer would change with it.
        const Json before = *page.document;
        page.editor->list_widget->setCurrentRow(c.row);
        QSignalSpy changed(page.editor, &cq::ResourceEditorView::data_changed);
        c.run(page);
        EXPECT_EQ(page.names(), c.after) << c.what;
        EXPECT_EQ(changed.count(), 1) << c.what;
        const Json after = *page.document;
        // Needed for the colour case, whose names stay the same: only the whole document shows
        // that something changed.
        EXPECT_NE(after, before) << c.what;

        page.editor->undo();
        // Undo has to restore the contents of the document the workspace and this test already
        // hold; swapping in a new object would leave them with the old state.
        EXPECT_EQ(*page.document, before) << c.what;
        EXPECT_EQ(page.editor->list_widget->count(), 3) << c.what;
        // One operation is exactly one step, so a single undo is back at the loaded state with
        // nothing further to undo.
        EXPECT_FALSE(page.editor->can_undo()) << c.what;
        page.editor->redo();
        EXPECT_EQ(*page.document, after) << c.what;
        EXPECT_FALSE(page.editor->can_redo()) << c.what;
        EXPECT_EQ(changed.count(), 1) << c.what;  // stepping is not an edit
    }
}

// After a delete the selection stays on the same index, where the next record has moved up, and
// falls back to the new last row when the last was removed. Deleting row 1 of 甲, 乙, 丙 shows 丙;
// deleting row 2 shows 乙. A moved or added record stays selected at its new place.
TEST(ResourceEditorWidget, SelectionFollowsListOperations)
{
    const struct {
        const char* what;
        int count;
        int row;
        std::function<void(Page&)> run;
        int selected;
        QString shown;
    } cases[] = {
        {"delete middle", 3, 1, [](Page& p) { p.editor->delete_item(); }, 1, u("丙")},
        {"delete last", 3, 2, [](Page& p) { p.editor->delete_item(); }, 1, u("乙")},
        {"delete only", 1, 0, [](Page& p) { p.editor->delete_item(); }, -1, QString()},
        {"drag first onto third", 4, 0, [](Page& p) { p.editor->on_item_moved(0, 2); }, 2, u("甲")},
        {"drag fourth onto second", 4, 3, [](Page& p) { p.editor->on_item_moved(3, 1); }, 1, u("丁")},
        {"add", 2, 0, [](Page& p) { p.editor->add_item(); }, 2, u("新人物")},
    };
    for (const auto& c : cases) {
        Json records = named({"甲", "乙", "丙", "丁"});
        // Cuts the four names down to the first `count`, so count 3 leaves 甲, 乙, 丙.
        records.erase(records.begin() + c.count, records.end());
        Page page(records);
        page.host.fake_prompts.default_answer = true;
        page.editor->list_widget->setCurrentRow(c.row);
        c.run(page);
        EXPECT_EQ(page.editor->current_row(), c.selected) << c.what;
        EXPECT_EQ(page.line("name")->text(), c.shown) << c.what;
        // With no record left there is nothing to write into, so the form must be disabled as well
        // as empty.
        EXPECT_EQ(page.editor->detail_panel->isEnabled(), c.selected >= 0) << c.what;
        if (c.selected < 0) {
            EXPECT_EQ(page.refs_texts(), QStringList{u("未选择资源")});
        }
    }
}

TEST(ResourceEditorWidget, RefusedOrEmptyOperationsChangeNothing)
{
    Page page(named({"甲"}));
    QSignalSpy changed(page.editor, &cq::ResourceEditorView::data_changed);
    // One scripted answer for the one question expected here: the delete is refused.
    page.host.fake_prompts.answers = {false};
    page.editor->delete_item();
    page.editor->paste_item();
    // With a single record both directions lead off the list, so neither move may write or add a
    // step. The drags below cover a drop onto itself and a target past the end.
    page.editor->move_item(-1);
    page.editor->move_item(1);
    page.editor->on_item_moved(0, 0);
    page.editor->on_item_moved(0, 5);
    page.editor->set_item_color(QStringLiteral("clear"));  // no tag to clear
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(page.names(), QStringList{u("甲")});
    // The complete list of prompts: a refused move, drag or colour clear stays silent.
    EXPECT_EQ(page.host.fake_prompts.lines(), (QStringList{u("ask 确认删除 | 确定要删除当前项吗？"),
                                                           u("information 粘贴 | 剪贴板为空，请先复制一项。")}));
    // The loaded state counts as the first entry, so a history of 1 means no edits.
    EXPECT_EQ(page.editor->history_size(), 1);

    page.editor->copy_item();  // copying adds no step
    EXPECT_EQ(page.editor->history_size(), 1);
    EXPECT_EQ(page.host.fake_prompts.lines().last(),
              u("information 复制成功 | 已复制当前人物/物品，可在右键菜单中粘贴。"));
}

TEST(ResourceEditorWidget, ColourTagSetAgainAddsNoStepAndClearDeletesTheKey)
{
    Page page(named({"甲"}));
    page.editor->set_item_color(QStringLiteral("blue"));
    page.editor->set_item_color(QStringLiteral("blue"));
    // The loaded state plus the first blue; setting blue again changes nothing and is not
    // recorded.
    EXPECT_EQ(page.editor->history_size(), 2);
    EXPECT_EQ(page.records()[0]["color_tag"], "blue");
    EXPECT_TRUE(page.editor->list_widget->item(0)->toolTip().startsWith(u("颜色标签：")));
    page.editor->set_item_color(QStringLiteral("clear"));
    // The key is erased, not set to an empty string, so the record equals the one loaded.
    EXPECT_EQ(page.records()[0], (Json{{"name", "甲"}}));
    EXPECT_EQ(page.editor->history_size(), 3);
}

TEST(ResourceEditorWidget, HistoryKeepsFiftyStates)
{
    Page page(named({"甲"}));
    // The loaded name and 51 edits make 52 states. The limit of 50 drops the two oldest, 甲 and n0,
    // which leaves n1 to n50: 49 undo steps from n50 back to n1.
    for (int i = 0; i < 51; ++i)
        page.line("name")->setText(QStringLiteral("n%1").arg(i));
    int steps = 0;
    while (page.editor->can_undo()) {
        page.editor->undo();
        ++steps;
    }
    EXPECT_EQ(steps, 49);
    EXPECT_EQ(page.records()[0]["name"], "n1");
    page.line("name")->setText(QStringLiteral("new"));  // an edit after undo drops the redo states
    EXPECT_FALSE(page.editor->can_redo());
    // The history now holds n1 followed by "new", so one undo returns to n1 and not to a dropped
    // state.
    page.editor->undo();
    EXPECT_EQ(page.records()[0]["name"], "n1");
}

TEST(ResourceEditorWidget, ClipboardSurvivesAnotherDocument)
{
    Page page(named({"甲"}));
    page.editor->copy_item();
    auto other = std::make_shared<Json>(Json{{"characters", named({"乙"})}});
    // The workspace must switch to the new document before the editor loads it, otherwise the
    // pastes below would count as edits of a replaced document.
    page.host.space.set_document(cq::KIND_CHARACTER, cq::OpenDocument{QStringLiteral("/q/c.json"), other, false});
    page.editor->load_data(other);
    EXPECT_EQ(page.line("name")->text(), u("乙"));
    // Loading starts a new history; an undo across documents would write the old file's records
    // into the new one.
    EXPECT_FALSE(page.editor->can_undo());
    page.editor->paste_item();
    page.editor->paste_item();
    // The suffix is put on the copied record's own name at each paste, so a second paste gives
    // 甲_副本 again and not a doubled suffix. Equal names are allowed.
    EXPECT_EQ((*other)["characters"], named({"乙", "甲_副本", "甲_副本"}));
}

TEST(ResourceEditorWidget, EditsOfAReplacedDocumentAreDropped)
{
    Page page(named({"甲"}));
    const Json before = *page.document;
    auto other = std::make_shared<Json>(Json{{"characters", named({"乙"})}});
    // Only the workspace switches; the editor still shows the first document, as it does in the
    // moment before it is reloaded.
    page.host.space.set_document(cq::KIND_CHARACTER, cq::OpenDocument{QStringLiteral("/q/c.json"), other, false});
    QSignalSpy changed(page.editor, &cq::ResourceEditorView::data_changed);
    page.line("name")->setText(u("丙"));
    page.editor->add_item();
    // Neither the typed name nor the added record may reach either document, and no signal may
    // claim that one did.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(*page.document, before);
    EXPECT_EQ((*other)["characters"], named({"乙"}));
}

TEST(ResourceEditorWidget, PickerAnswerForAnotherRecordIsRefused)
{
    Page page(named({"甲", "乙"}));
    auto* selector = page.editor->detail_panel->image_selector(QStringLiteral("img_file_path"));
    // Two requests are opened while record 0 is selected, so both answers belong to it.
    selector->select_button->click();
    selector->select_button->click();
    ASSERT_EQ(page.picks.size(), 2u);
    page.picks[0](QStringLiteral("/img/a.png"));
    EXPECT_EQ(page.records()[0]["img_file_path"], "/img/a.png");

    // The second answer now arrives with another record on show. It must not land in row 1, and it
    // is not written to row 0 behind the user's back either: a prompt says the picture was not
    // written.
    page.editor->list_widget->setCurrentRow(1);
    page.picks[1](QStringLiteral("/img/b.png"));
    EXPECT_EQ(page.records()[0]["img_file_path"], "/img/a.png");
    EXPECT_FALSE(page.records()[1].contains("img_file_path"));
    ASSERT_EQ(page.host.fake_prompts.shown.size(), 1u);
    EXPECT_EQ(page.host.fake_prompts.shown[0].title, u("图片未写入"));
}

TEST(ResourceEditorWidget, ReferencingShotsListedAndJumped)
{
    Page page(named({"甲", "乙", ""}));
    std::vector<int> jumps;
    page.editor->jump_to_shot_callback = [&](int shot) { jumps.push_back(shot); };
    // Keyed by resource name. The number in each ShotReference is what the jump callback receives,
    // and the text beside it is what the list shows.
    cq::ReferenceUses refs;
    refs.insert(u("甲"), {cq::ShotReference{4, QStringLiteral("1-05"), QStringLiteral("img"), QStringLiteral("x")},
                          cq::ShotReference{6, QStringLiteral("1-07"), QStringLiteral("camera"), QStringLiteral("y")}});
    page.editor->set_refs(refs);
    // The "img" kind has a display name, while "camera" has none here and is shown as it stands.
    EXPECT_EQ(page.refs_texts(), (QStringList{u("1-05 (图片)"), u("1-07 (camera)")}));
    EXPECT_TRUE(card_texts(*page.editor, 0).contains(u("[已引用]")));
    EXPECT_TRUE(card_texts(*page.editor, 1).contains(u("[未引用]")));
    EXPECT_TRUE(card_texts(*page.editor, 2).contains(u("未命名")));
    // Emitting the signal directly avoids having to show the window and find the item's position.
    // The callback gets 6, the number stored in the reference, not the list row 1.
    emit page.editor->refs_list->itemClicked(page.editor->refs_list->item(1));
    EXPECT_EQ(jumps, std::vector<int>{6});

    page.editor->list_widget->setCurrentRow(1);
    EXPECT_EQ(page.refs_texts(), QStringList{u("未被任何分镜引用")});
    // The row saying that no shot uses the record is a list item too, and clicking it must not
    // jump.
    emit page.editor->refs_list->itemClicked(page.editor->refs_list->item(0));
    EXPECT_EQ(jumps.size(), 1u);
}

// The map comes back after every shot operation: a page of a shown window
// that is not on show keeps it and draws it when it is shown.
TEST(ResourceEditorWidget, APageNotOnShowDrawsTheReferencesWhenShown)
{
    // The stacked window takes the editor over and is destroyed before the page, so the page's
    // QPointer is null by the time ~Page runs. Its first, blank widget is the current one, which
    // keeps the editor hidden at first.
    Page page(named({"甲", "乙"}));
    QStackedWidget window;
    window.addWidget(new QWidget);
    window.addWidget(page.editor);
    window.show();
    cq::ReferenceUses refs;
    refs.insert(u("甲"), {cq::ShotReference{0, QStringLiteral("1-01"), QStringLiteral("img"), QStringLiteral("x")}});

    page.editor->set_refs(refs);
    // The new map is stored at once even though the list below still shows the old text, so refs()
    // is up to date on a hidden page.
    EXPECT_EQ(page.editor->refs().value(u("甲")).size(), 1u);
    EXPECT_EQ(page.refs_texts(), QStringList{u("未被任何分镜引用")}) << "drawn when shown";

    // Showing the page is the only trigger here; set_refs is not called again.
    window.setCurrentWidget(page.editor);
    EXPECT_EQ(page.refs_texts(), QStringList{u("1-01 (图片)")});
    EXPECT_TRUE(card_texts(*page.editor, 0).contains(u("[已引用]")));
    EXPECT_TRUE(card_texts(*page.editor, 1).contains(u("[未引用]")));

    // On show, a new map is drawn at once.
    page.editor->set_refs(cq::ReferenceUses());
    EXPECT_EQ(page.refs_texts(), QStringList{u("未被任何分镜引用")});
    EXPECT_TRUE(card_texts(*page.editor, 0).contains(u("[未引用]")));
}

TEST(ResourceEditorWidget, StatusDotsForMissingPresentAndGeneratingPictures)
{
    QTemporaryDir dir;
    cq::test::ProgramDirOverride program_dir(dir.path());
    const QString png = dir.filePath(QStringLiteral("a.png"));
    QImage(4, 4, QImage::Format_RGB32).save(png, "PNG");
    Page page(Json::array({Json{{"name", "甲"},
                                {"costume_image_file_path", cq::ss(png)},
                                {"img_file_path", cq::ss(dir.filePath(QStringLiteral("gone.png")))}},
                           Json{{"name", "乙"}}}));
    // Green means the picture file exists, red that it is missing, and blue that a task is
    // generating it.
    const QString green = QStringLiteral("#4CAF50");
    const QString red = QStringLiteral("#f44336");
    const QString blue = QStringLiteral("#2196F3");
    // The dots follow the order of the tooltip, the costume picture first: a.png exists, while
    // gone.png is recorded but not on disk.
    EXPECT_EQ(page.editor->status_colors(0), (QStringList{green, red}));
    // A field that was never set counts as missing, just like a path to a file that is gone.
    EXPECT_EQ(page.editor->status_colors(1), (QStringList{red, red}));
    EXPECT_EQ(page.editor->list_widget->item(0)->toolTip(), u("定妆图: 已存在\n多视角参考图: 缺失"));

    // The task below carries this same path along with row 0 and img_file_path, which together
    // point to one picture of one record.
    page.editor->set_json_path(QStringLiteral("/p/character.json"));
    const Json task = cq::generation_tasks::create_task(
        QStringLiteral("image"),
        Json{{"resource_index", 0}, {"resource_field", "img_file_path"}, {"json_path", "/p/character.json"}});
    ASSERT_TRUE(cq::generation_tasks::add_task(task).first);
    // Only the picture the task names turns blue; the costume picture of the same record stays
    // green.
    EXPECT_EQ(page.editor->status_colors(0), (QStringList{green, blue}));
    // Whoever queued it announces the record: the card shows it at once.
    page.host.space.notify_records_changed(cq::KIND_CHARACTER, 0, 0);
    EXPECT_EQ(page.editor->list_widget->item(0)->toolTip(), u("定妆图: 已存在\n多视角参考图: 生成中"));
    // Called by hand so the check does not have to wait for the editor's timer.
    page.editor->update_generating_borders();
    EXPECT_TRUE(cq::generating_border_on(page.editor->detail_panel->image_selector("img_file_path")->image_label));
    EXPECT_FALSE(
        cq::generating_border_on(page.editor->detail_panel->image_selector("costume_image_file_path")->image_label));
}

TEST(ResourceEditorWidget, FormRequestsCarryTheRowAndRecord)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("p.png"));
    QImage(4, 4, QImage::Format_RGB32).save(png, "PNG");
    // The tests below use the second record, so a request that always carried row 0 or the first
    // record would be noticed.
    Page page(Json::array({Json{{"prop_name", "木剑"}}, Json{{"prop_name", "铜镜"}, {"img_file_path", cq::ss(png)}}}),
              false);
    QStringList calls;
    page.editor->on_generate_image_request = [&](int row, const QString& type, const Json& item, const QString& path,
                                                 const QString& key) {
        calls.append(
            QStringLiteral("generate %1 %2 %3 %4 %5").arg(row).arg(type, cq::json_str(item, "prop_name"), path, key));
    };
    page.editor->modify_image_callback = [&](const QString& path, const QString& key, int row, const QString& type) {
        calls.append(QStringLiteral("modify %1 %2 %3 %4").arg(path, key).arg(row).arg(type));
    };
    QSignalSpy final_prompt(page.editor, &cq::ResourceEditorView::final_prompt_requested);
    QSignalSpy history(page.editor, &cq::ResourceEditorView::gen_history_requested);
    QSignalSpy batch(page.editor, &cq::ResourceEditorView::batch_generate_requested);

    page.editor->list_widget->setCurrentRow(1);
    auto* selector = page.editor->detail_panel->image_selector(QStringLiteral("img_file_path"));
    for (QPushButton* b : selector->findChildren<QPushButton*>())
        if (b->text() == u("生成参考图") || b->text() == u("最终提示词") || b->text() == u("生成历史"))
            b->click();
    // The menu is created for the caller, and the unique_ptr deletes it once its action has been
    // triggered directly, without popping it up.
    std::unique_ptr<QMenu> menu(selector->image_label->create_context_menu());
    cq::test::menu_action(menu.get(), u("修改成图"))->trigger();
    page.editor->toolbar_buttons.value(QStringLiteral("batch"))->click();
    // Clicked last, because the generate and modify requests above must still carry the path that
    // this button empties.
    selector->clear_button->click();

    // Both callbacks get the row, the field key and the picture path as they were when clicked,
    // and "prop" as the type because this is a props page.
    EXPECT_EQ(calls, (QStringList{u("generate 1 prop 铜镜 %1 img_file_path").arg(png),
                                  u("modify %1 img_file_path 1 prop").arg(png)}));
    EXPECT_EQ(final_prompt.count(), 1);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(batch.count(), 1);
    // 清除 empties the path through the form, without a question.
    EXPECT_EQ(page.records()[1]["img_file_path"], "");

    // Emptying a set path asks the window's prompts first.
    selector->set_path(png);
    // Refuses the question, so the path set just before has to survive the click on delete.
    page.host.fake_prompts.answers = {false};
    selector->delete_button->click();
    EXPECT_EQ(page.records()[1]["img_file_path"], cq::ss(png));
    // The only prompt of the whole test, which also shows that the earlier clear asked nothing.
    EXPECT_EQ(page.host.fake_prompts.lines(), QStringList{u("ask 确认删除 | 确定要清空已记录的图片路径吗？")});
}

}  // namespace
