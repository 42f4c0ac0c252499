// The reference list editor and the final prompt dialog.
#include "generation/widgets/ref_image_list_editor.h"

#include "dialog_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace cq::test {
namespace {

// Reads the text on the name labels, not get_refs(), because the "@imageN " prefix exists only on
// screen: a stored name such as "c.png" stays bare while its label reads "@image3 c.png".
QStringList name_labels(const RefImageListEditor& editor)
{
    QStringList names;
    for (int i = 0; i < editor.row_count(); ++i)
        names << editor.row(i).name->text();
    return names;
}

class RefEditorTest : public DialogTest {
protected:
    // The "removable" key is left out unless asked for, since the tests compare whole rows from
    // get_refs() with these objects and a "removable": false entry would make them unequal.
    Json row(const QString& name, const QString& path, bool removable = false) const
    {
        Json r{{"name", ss(name)}, {"path", ss(path)}};
        if (removable)
            r["removable"] = true;
        return r;
    }
};

// Numbers count the rows that go with the job, not list positions. A path counts once, at its
// first row, and an empty or missing one is skipped without using up a number: the paths a, a,
// missing, b give 1, none, none, 2.
TEST_F(RefEditorTest, OnlyRowsWhosePictureIsSentAreNumbered)
{
    const QString a = picture(u("全景.png"));
    const QString b = picture(u("人物.jpg"));
    // A .png name around plain text: the file exists but cannot be decoded, which separates "is
    // sent" from "can be shown".
    const QString not_a_picture = picture(u("笔记.png"), "plain text");
    const QString missing = dir.file(u("不存在.png"));
    struct Case {
        const char* what;
        Json rows;
        QStringList names;
    };
    const std::vector<Case> cases = {
        {"an empty path between two pictures",
         Json::array({row(u("场景全景图"), a), row(u("空位"), ""), row(u("人物"), b)}),
         {u("@image1 场景全景图"), u("空位"), u("@image2 人物")}},
        {"a repeated path and a missing file",
         Json::array({row(u("甲"), a), row(u("又是甲"), a), row(u("丢失"), missing), row(u("乙"), b)}),
         {u("@image1 甲"), u("又是甲"), u("丢失"), u("@image2 乙")}},
        // A file that does not load still goes with the job.
        {"a file that is no picture",
         Json::array({row(u("笔记"), not_a_picture), row(u("乙"), b)}),
         {u("@image1 笔记"), u("@image2 乙")}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as the expectation below sits on one line shared by
        // the whole table.
        SCOPED_TRACE(c.what);
        RefImageListEditor editor(c.rows, nullptr, QString(), prompts);
        EXPECT_EQ(name_labels(editor), c.names);
    }

    // The thumbnail follows other rules than the number. The undecodable file in row 0 is numbered
    // in the table above, yet shows the same "no picture" text as the row with an empty path.
    RefImageListEditor editor(Json::array({row(u("笔记"), not_a_picture), row(u("空位"), ""), row(u("甲"), a)}),
                              nullptr, QString(), prompts);
    EXPECT_EQ(editor.row(0).thumb->text(), u("无图"));
    EXPECT_EQ(editor.row(1).thumb->text(), u("无图"));
    EXPECT_EQ(editor.row(1).path->text(), u("（未选择文件，可点击右侧“重选”选择图片）"));
    // Both sides shrink by the same factor, 64/80 = 48/60 = 0.8, so this picture fills the box
    // exactly. A source of other proportions would need its own expected size.
    const QPixmap thumb = editor.row(2).thumb->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(thumb.size(), QSize(64, 48));  // 80 x 60 scaled into 64 x 48
    EXPECT_EQ(editor.row(2).path->text(), a);
}

// Numbers are worked out again from the whole list after each change, so a row can gain a number
// it did not have when it was added.
TEST_F(RefEditorTest, RemovingAndAddingRowsRenumbersTheRest)
{
    const QString a = picture(QStringLiteral("a.png"));
    const QString b = picture(QStringLiteral("b.png"));
    const QString c = picture(QStringLiteral("c.png"));
    RefImageListEditor editor(Json::array({row(u("甲"), a, true), row(u("乙"), b)}), nullptr, QString(), prompts);
    // Default rows cannot be removed.
    ASSERT_NE(editor.row(0).remove, nullptr);
    EXPECT_EQ(editor.row(1).remove, nullptr);

    // Adding a picture already in the list gives a row without a number.
    prompts->files = {a, c};
    // Each click takes the next path from prompts->files, first a and then c. Both are used up
    // here, which the third click at the end of the test relies on.
    QTest::mouseClick(editor.add_btn, Qt::LeftButton);
    QTest::mouseClick(editor.add_btn, Qt::LeftButton);
    EXPECT_EQ(name_labels(editor), QStringList({u("@image1 甲"), u("@image2 乙"), u("a.png"), u("@image3 c.png")}));
    // A row added by hand is named after its file and marked removable; that flag is what gives it
    // a remove button, unlike the default row for b.
    EXPECT_EQ(editor.get_refs()[3], Json({{"name", "c.png"}, {"path", ss(c)}, {"removable", true}}));
    EXPECT_NE(editor.row(3).remove, nullptr);
    EXPECT_EQ(prompts->shown.back().title, u("选择引用图片"));
    EXPECT_EQ(prompts->shown.back().filter, u("图片文件 (*.png *.jpg *.jpeg *.webp *.bmp);;所有文件 (*)"));

    // Removing the first row: its repeat further down now carries the number.
    QTest::mouseClick(editor.row(0).remove, Qt::LeftButton);
    // With the first row gone, the paths are b, a, c. The second row for a is now the first of its
    // path, so it becomes 2 and c stays 3.
    EXPECT_EQ(name_labels(editor), QStringList({u("@image1 乙"), u("@image2 a.png"), u("@image3 c.png")}));

    // A cancelled file dialog adds nothing; a row index that is gone is ignored.
    QTest::mouseClick(editor.add_btn, Qt::LeftButton);
    // Three rows are left, so 7 lies past the end and -1 before the start; both bounds have to be
    // checked before a row is touched.
    editor.remove_row(7);
    editor.reselect_row(-1);
    EXPECT_EQ(editor.row_count(), 3);
}

// The editor works on its own copy of the list. Neither a change made in the editor nor one made
// to a list it handed out may reach the other side.
TEST_F(RefEditorTest, ReselectingKeepsTheRowsNameAndCopiesNeverAlias)
{
    const QString old_view = picture(QStringLiteral("old.png"));
    const QString new_view = picture(QStringLiteral("new.png"));
    const Json given = Json::array({row(u("场景全景图"), old_view)});
    RefImageListEditor editor(given, nullptr, QString(), prompts);

    prompts->files = {new_view};
    QTest::mouseClick(editor.row(0).reselect, Qt::LeftButton);
    // Only the path is replaced. The name says what the picture is for, so it must not turn into
    // the new file's name, as it would for an added row.
    EXPECT_EQ(editor.get_refs(), Json::array({row(u("场景全景图"), new_view)}));
    EXPECT_EQ(given[0]["path"], ss(old_view));  // the caller's list is not touched

    Json out = editor.get_refs();
    out[0]["name"] = "changed";
    // The change above was made to the returned list; asking again still gives the old name, so
    // callers must go through set_refs() to alter rows.
    EXPECT_EQ(editor.get_refs()[0]["name"], ss(u("场景全景图")));

    // A null value is accepted as "no rows", and get_refs() then answers with an empty array
    // rather than null, so callers can iterate over it without a check.
    editor.set_refs(Json());
    EXPECT_EQ(editor.row_count(), 0);
    EXPECT_EQ(editor.get_refs(), Json::array());
}

class FinalPromptTest : public RefEditorTest {
protected:
    // Points the dialog at the fixture's recording prompts and assistants, so that no real box
    // opens. The callbacks stay unset; a test that needs one adds it to the returned copy.
    FinalPromptDialog::Options options()
    {
        FinalPromptDialog::Options o;
        o.prompts = prompts;
        o.assistants = assistants;
        return o;
    }
};

// The answer has two levels. No answer at all leaves the dialog alone; within an answer, absent
// rows mean "keep the rows", whereas absent text empties the text and a null list empties the
// rows.
TEST_F(FinalPromptTest, RefreshRebuildsTextAndRowsOrTheTextAlone)
{
    const QString a = picture(QStringLiteral("a.png"));
    std::optional<FinalPromptDialog::Refreshed> next;
    FinalPromptDialog::Options o = options();
    // Captured by reference, so each step below changes what the next click receives while the
    // same dialog stays open.
    o.refresh_callback = [&next] { return next; };
    FinalPromptDialog dialog(u("旧提示词"), Json::array({row(u("甲"), a)}), nullptr, o);

    next = FinalPromptDialog::Refreshed{u("只换文字"), std::nullopt};
    QTest::mouseClick(dialog.refresh_btn, Qt::LeftButton);
    EXPECT_EQ(dialog.prompt_edit->toPlainText(), u("只换文字"));
    EXPECT_EQ(dialog.ref_editor->row_count(), 1);

    next = std::nullopt;  // nothing to rebuild from
    QTest::mouseClick(dialog.refresh_btn, Qt::LeftButton);
    EXPECT_EQ(dialog.prompt_edit->toPlainText(), u("只换文字"));

    next = FinalPromptDialog::Refreshed{std::nullopt, Json()};  // a pair of nulls empties both
    QTest::mouseClick(dialog.refresh_btn, Qt::LeftButton);
    EXPECT_EQ(dialog.prompt_edit->toPlainText(), QString());
    EXPECT_EQ(dialog.ref_editor->row_count(), 0);
}

// The callback's return value decides what follows: false leaves the dialog open without a message
// of its own, true brings the confirmation and closes the dialog as accepted.
TEST_F(FinalPromptTest, SaveHandsOverTextAndRowsThenConfirms)
{
    const QString a = picture(QStringLiteral("a.png"));
    QString saved_text;
    Json saved_refs;
    bool accept_save = true;
    FinalPromptDialog::Options o = options();
    o.save_callback = [&](const QString& text, const Json& refs) {
        saved_text = text;
        saved_refs = refs;
        return accept_save;
    };
    o.title = u("场景全景图 - 最终提示词");
    FinalPromptDialog dialog(u("提示词"), Json::array({row(u("甲"), a)}), nullptr, o);
    EXPECT_EQ(dialog.windowTitle(), u("场景全景图 - 最终提示词"));
    EXPECT_TRUE(dialog.save_btn->isEnabled());

    // A save that failed (the caller told the user) keeps the dialog open.
    accept_save = false;
    dialog.prompt_edit->setPlainText(u("改过的提示词"));
    QTest::mouseClick(dialog.save_btn, Qt::LeftButton);
    // Rejected is also the result of a dialog that was never closed, so this shows that accept()
    // was not reached. The edited text survives and is what the second click saves.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(prompts->shown.empty());

    accept_save = true;
    QTest::mouseClick(dialog.save_btn, Qt::LeftButton);
    EXPECT_EQ(saved_text, u("改过的提示词"));
    EXPECT_EQ(saved_refs, Json::array({row(u("甲"), a)}));
    EXPECT_EQ(prompts->lines(),
              QStringList({u("information 已保存 | 最终提示词与引用图片已保存，后续生成将使用保存的内容。")}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A click on a disabled button does nothing, so save() is called directly to check that the method
// itself also refuses to confirm or accept.
TEST_F(FinalPromptTest, WithoutASaveCallbackNothingClaimsToBeSaved)
{
    FinalPromptDialog dialog(u("提示词"), Json::array(), nullptr, options());
    EXPECT_FALSE(dialog.save_btn->isEnabled());
    dialog.save();
    EXPECT_TRUE(prompts->shown.empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// The request carries one path per row, with an empty string for the row without a file, so
// positions in ref_images match the rows. The dialog's title doubles as the description of the
// target.
TEST_F(FinalPromptTest, OptimiserGetsEveryRowsPathAndItsTextReplacesThePrompt)
{
    const QString a = picture(QStringLiteral("a.png"));
    FinalPromptDialog::Options o = options();
    o.title = u("机位图 S1-A");
    FinalPromptDialog dialog(u("原提示词"), Json::array({row(u("甲"), a), row(u("空"), "")}), nullptr, o);
    QTest::mouseClick(dialog.optimize_btn, Qt::LeftButton);
    ASSERT_EQ(assistants->optimize_requests.size(), 1u);
    const OptimizeRequest& r = assistants->optimize_requests[0];
    EXPECT_EQ(r.prompt, u("原提示词"));
    EXPECT_EQ(r.ref_images, QStringList({a, QString()}));
    EXPECT_EQ(r.target_type, u("image"));
    EXPECT_EQ(r.target_desc, u("机位图 S1-A"));

    // The answer arrives through a stored callback after the click has returned, and the test
    // plays it by hand. An empty answer must not wipe the user's prompt.
    assistants->optimize_result(QString());  // an empty result changes nothing
    EXPECT_EQ(dialog.prompt_edit->toPlainText(), u("原提示词"));
    assistants->optimize_result(u("优化后的提示词"));
    EXPECT_EQ(dialog.prompt_edit->toPlainText(), u("优化后的提示词"));
    EXPECT_EQ(dialog.ref_editor->row_count(), 2);  // the rows stay as they were
}

TEST_F(FinalPromptTest, TheAssistantsPlaceholderSaysTheFeatureIsNotThereYet)
{
    FinalPromptDialog::Options o = options();
    // Replaces the recording assistants from options(), so the click runs the placeholder, which
    // only reports through prompts and never answers with a text.
    o.assistants = make_placeholder_assistants(prompts);
    FinalPromptDialog dialog(u("提示词"), Json::array(), nullptr, o);
    QTest::mouseClick(dialog.optimize_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines(), QStringList({u("information 提示 | 提示词优化功能尚未提供")}));
    EXPECT_EQ(dialog.prompt_edit->toPlainText(), u("提示词"));
}

}  // namespace
}  // namespace cq::test
