// Undo and redo of the open storyboard and scene documents: exact restores
// across the shot-list operations, the bounded histories, their journal
// files, and the clearing at every load.
#include "document_window_fixture.h"

#include "ui/resizable_text_edit.h"
#include "views/detail_panel.h"

#include <QAction>
#include <QDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::sample_shots;

// Tests here compare the live document with the file beside it, because an undo must bring back
// both.
class UndoRedoTest : public DocumentWindowTest {
protected:
    // Holds the document by value, so later edits in place cannot change a recorded state. The raw
    // bytes also catch a restored file that parses the same but is formatted differently.
    struct State {
        Json document;
        QByteArray file;
    };
    // The document and its file once the write a shot operation started has landed.
    State state(cq::MainWindow& w) const
    {
        // Without this the file could still hold the bytes from before the operation.
        w.workspace().finish_pending_write();
        return {*w.workspace().data(cq::KIND_STORYBOARD),
                cq::test::read_bytes(w.workspace().path(cq::KIND_STORYBOARD))};
    }
    // Encodes the two actions as two characters: "U-" means undo is possible and redo is not, "--"
    // means neither is.
    static QString enabled(const cq::MainWindow& w)
    {
        return QStringLiteral("%1%2").arg(w.undo_action()->isEnabled() ? "U" : "-",
                                          w.redo_action()->isEnabled() ? "R" : "-");
    }
    static void select(cq::MainWindow& w, int row)
    {
        // Setting a row that is already current emits no change signal, so the handler is also
        // called directly to make sure it runs.
        w.storyboard_page().list()->setCurrentRow(row);
        w.storyboard_page().on_storyboard_selected(row);
    }
};

TEST_F(UndoRedoTest, AddPasteDeleteAndMoveAreUndoneAndRedoneExactly)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(3)));
    // Entry 0 is the document as loaded. The four operations append one entry apiece, so states[i]
    // is the document after i operations.
    std::vector<State> states = {state(*w)};
    EXPECT_EQ(enabled(*w), QStringLiteral("--"));

    select(*w, 0);
    w->storyboard_page().add_storyboard();
    states.push_back(state(*w));
    select(*w, 2);
    // Copying gets no entry in states. If it recorded an undo step, the four undos below would no
    // longer line up with the states.
    w->storyboard_page().copy_storyboard();
    select(*w, 0);
    w->storyboard_page().paste_storyboard();
    states.push_back(state(*w));
    select(*w, 1);
    // The answer has to be queued before the delete asks for confirmation.
    prompts().answers = {true};
    w->storyboard_page().delete_storyboard();
    states.push_back(state(*w));
    select(*w, 0);
    w->storyboard_page().move_storyboard_down();
    states.push_back(state(*w));
    // Neighbouring states must differ, or an undo that did nothing could pass the comparisons
    // below.
    for (size_t i = 1; i < states.size(); ++i)
        EXPECT_NE(states[i].document, states[i - 1].document) << i;
    EXPECT_EQ(enabled(*w), QStringLiteral("U-"));

    // The document stands at states[4], so the first undo must land on states[3] and the fourth on
    // states[0]. The file is read with no wait in between: undo must have written it by the time
    // it returns.
    for (int k = 3; k >= 0; --k) {
        w->undo();
        EXPECT_EQ(*w->workspace().data(cq::KIND_STORYBOARD), states[k].document) << k;
        EXPECT_EQ(cq::test::read_bytes(w->workspace().path(cq::KIND_STORYBOARD)), states[k].file) << k;
        EXPECT_EQ(w->storyboard_page().list()->count(), static_cast<int>(states[k].document["shots"].size()));
        EXPECT_EQ(w->storyboard_page().panel()->current_index, 0);  // the first shot of the restored document
        // Compares pointers, not contents: the panel must edit the workspace's live document, or
        // later edits would go to a stale one.
        EXPECT_EQ(w->storyboard_page().panel()->storyboard(), w->workspace().data(cq::KIND_STORYBOARD));
    }
    EXPECT_EQ(enabled(*w), QStringLiteral("-R"));
    // One undo more than there are steps must leave the loaded document as it is.
    w->undo();
    EXPECT_EQ(*w->workspace().data(cq::KIND_STORYBOARD), states[0].document);

    for (int k = 1; k <= 4; ++k) {
        w->redo();
        EXPECT_EQ(*w->workspace().data(cq::KIND_STORYBOARD), states[k].document) << k;
        EXPECT_EQ(cq::test::read_bytes(w->workspace().path(cq::KIND_STORYBOARD)), states[k].file) << k;
    }
    EXPECT_EQ(enabled(*w), QStringLiteral("U-"));

    // An edit right after an undo reaches the restored document and is saved.
    w->undo();
    (*w->storyboard_page().panel()->storyboard())["shots"][0]["img_prompt"] = "撤销后再改";
    // The edit went in through the panel's pointer while the commit saves the workspace's
    // document, so the text reaches the file only if both are the same object.
    w->workspace().commit(cq::KIND_STORYBOARD);
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_STORYBOARD))[0]["img_prompt"], "撤销后再改");
}

TEST_F(UndoRedoTest, ANewEditAfterUndoDropsTheRedoTail)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(2)));
    // The load records one snapshot and the loop three more, giving four entries: loaded, 一, 二, 三.
    for (const char* text : {"一", "二", "三"}) {
        (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = text;
        w->workspace().commit(cq::KIND_STORYBOARD);
    }
    w->undo();
    w->undo();
    // Two undos from 三 stop at 一, which has an entry on either side.
    EXPECT_EQ(enabled(*w), QStringLiteral("UR"));
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] = "新的";
    w->workspace().commit(cq::KIND_STORYBOARD);
    EXPECT_EQ(enabled(*w), QStringLiteral("U-"));
    // The commit drops 二 and 三 and appends the new text, leaving loaded, 一, 新的.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 3);

    // Back at the file as loaded, on disk too.
    w->undo();
    w->undo();
    EXPECT_EQ(enabled(*w), QStringLiteral("-R"));
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_STORYBOARD)), sample_shots(2));
}

TEST_F(UndoRedoTest, AfterSixtyCommitsUndoStepsBackFortyNineTimes)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(2)));
    for (int i = 0; i < 60; ++i) {
        (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "第" + std::to_string(i) + "次";
        w->workspace().commit(cq::KIND_STORYBOARD);
    }
    // The load and 60 commits make 61 snapshots against a limit of 50. The oldest eleven go: the
    // loaded document and 第0次 to 第9次.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 50);
    int steps = 0;
    // The limit of 100 ends the loop if the undo action never becomes disabled.
    while (w->undo_action()->isEnabled() && steps < 100) {
        w->undo();
        ++steps;
    }
    // Fifty entries allow 49 steps, from 第59次 back to 第10次. The loaded document can no longer be
    // reached.
    EXPECT_EQ(steps, 49);
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"], "第10次");
}

TEST_F(UndoRedoTest, HistoriesAreClearedWhenADocumentIsLoaded)
{
    const QString scene =
        write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array({Json{{"scene_name", "客厅"}}})}});
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(2)));
    w->load_scene_file(scene);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 0);  // loading the scene file empties both
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), 1);
    // Puts entries in both histories, so that the next load has something to clear in each.
    w->workspace().commit(cq::KIND_SCENE);
    w->workspace().commit(cq::KIND_STORYBOARD);
    w->workspace().commit(cq::KIND_STORYBOARD);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 2);

    w->load_file(write_json(QStringLiteral("另一个分镜.json"), sample_shots(4)));
    // The one entry is the newly loaded document. It is the base that a first edit is undone to,
    // and offers no step by itself.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).index(), 0);
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), 0);
    EXPECT_EQ(enabled(*w), QStringLiteral("--"));

    // Closing empties both the same way.
    w->workspace().commit(cq::KIND_STORYBOARD);
    w->workspace().commit(cq::KIND_SCENE);
    w->workspace().reset_histories(false);
    // Unlike a load, this reset leaves no base entry for the storyboard.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 0);
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), 0);
    EXPECT_EQ(enabled(*w), QStringLiteral("--"));
}

TEST_F(UndoRedoTest, TheFirstEditAfterOpeningAProjectCanBeUndone)
{
    const QString project = write_project(QStringLiteral("雨夜"), 3);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    // These are copies. The pointer from data() leads to the live document, which the edits below
    // change.
    const Json shots = *w->workspace().data(cq::KIND_STORYBOARD);
    const Json scenes = *w->workspace().data(cq::KIND_SCENE);
    EXPECT_EQ(enabled(*w), QStringLiteral("--"));

    select(*w, 1);
    prompts().answers = {true};
    w->storyboard_page().delete_storyboard();
    ASSERT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"].size(), 2u);
    w->undo();
    EXPECT_EQ(*w->workspace().data(cq::KIND_STORYBOARD), shots);
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_STORYBOARD)), shots["shots"]);  // the file held a bare list

    // Undo acts on the history of the view being shown, so the scene view must be open before the
    // scene edit is undone.
    w->switch_view(QStringLiteral("scene"));
    w->scene_page().add_scene();
    ASSERT_NE(*w->workspace().data(cq::KIND_SCENE), scenes);
    w->undo();
    EXPECT_EQ(*w->workspace().data(cq::KIND_SCENE), scenes);
}

TEST_F(UndoRedoTest, SnapshotFilesJournalEachCommitBesideTheDocument)
{
    auto w = make_window();
    // Snapshot file names come from the clock, so it is frozen before the load takes the first
    // snapshot.
    freeze_clock(1);
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(2)));
    freeze_clock(2);
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "第一次";
    w->workspace().commit(cq::KIND_STORYBOARD);
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "第二次";
    // Both commits fall in the same frozen second and share one file name, so three snapshots
    // leave two files, the second holding the later text.
    w->workspace().commit(cq::KIND_STORYBOARD);
    w->workspace().journal().wait();  // the files are written on the journal's thread

    const QDir folder(dir_.file(QStringLiteral("历史记录")));
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              QStringList({"history_20260304_090001.json", "history_20260304_090002.json"}));
    const std::string loaded =
        cq::test::read_bytes(folder.filePath(QStringLiteral("history_20260304_090001.json"))).toStdString();
    EXPECT_EQ(loaded, cq::dump_line_form(Json{{"shots", sample_shots(2)}}));  // an object, though the file is a list
    const Json later = read_json(folder.filePath(QStringLiteral("history_20260304_090002.json")));
    EXPECT_EQ(later["shots"][0]["img_prompt"], "第二次");

    // A storyboard without a file keeps its snapshots in memory only.
    w->workspace().set_document_path(cq::KIND_STORYBOARD, QString());
    // A new second would give a new file name, so a snapshot written by mistake would raise the
    // file count instead of replacing an existing file.
    freeze_clock(3);
    w->workspace().record_snapshot(cq::KIND_STORYBOARD);
    w->workspace().journal().wait();
    // The loaded document, two commits and the snapshot just recorded make four.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 4);
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 2);
}

TEST_F(UndoRedoTest, SceneViewUndoRebuildsTheTree)
{
    auto w = make_window();
    w->load_scene_file(write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array()}}));
    (*w->workspace().data(cq::KIND_SCENE))["scenes"].push_back(Json{{"scene_name", "客厅"}});
    w->workspace().commit(cq::KIND_SCENE);
    (*w->workspace().data(cq::KIND_SCENE))["scenes"].push_back(Json{{"scene_name", "码头"}});
    // The history now holds three entries, with zero, one and two scenes.
    w->workspace().commit(cq::KIND_SCENE);
    w->switch_view(QStringLiteral("scene"));
    EXPECT_EQ(enabled(*w), QStringLiteral("U-"));

    w->undo();
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"].size(), 1u);
    // This must hold before the next check: in an empty tree both sides of that comparison would
    // be null and it would pass.
    ASSERT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 1);
    EXPECT_EQ(w->scene_page().tree()->tree->currentItem(), w->scene_page().tree()->tree->topLevelItem(0));
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_SCENE))["scenes"].size(), 1u);

    // Set by hand so that the -1 expected below has to come from the undo.
    w->scene_page().panel()->current_scene_index = 0;
    w->undo();  // back to no scenes: the detail panel shows nothing
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 0);
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, -1);
    EXPECT_EQ(enabled(*w), QStringLiteral("-R"));

    // The storyboard view has its own history.
    w->switch_view(QStringLiteral("storyboard"));
    // The scene history still has redo steps here, so switching views must refresh the actions as
    // well.
    EXPECT_EQ(enabled(*w), QStringLiteral("--"));
}

TEST_F(UndoRedoTest, UndoInAResourceViewStillSaves)
{
    const QString character = write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "林晚秋"}}}));
    auto w = make_window();
    w->workspace().load_document(QStringLiteral("character"), character);
    w->switch_view(QStringLiteral("character"));
    EXPECT_EQ(enabled(*w), QStringLiteral("--"));  // the editor has nothing to undo
    (*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["name"] = "林晚秋（成年）";
    // Nothing commits the new name, so it can reach the file only through the save that undo makes
    // in this view.
    w->undo();
    EXPECT_EQ(read_json(character)[0]["name"], "林晚秋（成年）");
}

}  // namespace

namespace {

// A sentence typed into a prompt box is one undo step: Ctrl+Z once, with the
// box left, takes the whole sentence away, from the document and the file.
TEST_F(UndoRedoTest, ASentenceTypedIntoAPromptBoxIsUndoneByOneCtrlZ)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(3)));
    w->show();
    w->activateWindow();
    // Keyboard focus and the Ctrl+Z shortcut depend on the window being active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    select(*w, 1);
    const State before = state(*w);
    // Counted before typing, so the later check measures just what the typing adds.
    const int steps = w->workspace().history(cq::KIND_STORYBOARD).size();

    auto* panel = dynamic_cast<cq::DetailPanel*>(w->storyboard_page().panel());
    ASSERT_NE(panel, nullptr);
    QTextEdit* box = panel->img_prompt_edit->text_edit;
    box->setFocus();
    // The expected text is the old prompt followed by the sentence, so typing has to start at the
    // end.
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, QStringLiteral("a quiet street at dawn"));
    // The box still has focus here, so the sentence must be recorded and saved without leaving it.
    w->workspace().finish_pending_write();
    const Json typed = *w->workspace().data(cq::KIND_STORYBOARD);
    EXPECT_EQ(cq::json_str(typed["shots"][1], "img_prompt"),
              cq::json_str(before.document["shots"][1], "img_prompt") + QStringLiteral("a quiet street at dawn"));
    EXPECT_EQ(cq::test::read_json_file(w->workspace().path(cq::KIND_STORYBOARD)), typed["shots"]);
    // The 22 key presses must add a single entry.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), steps + 1);

    // A text edit handles Ctrl+Z with its own undo, so focus moves to the list to let the key
    // reach the window's action.
    w->storyboard_page().list()->setFocus();
    QTest::keyClick(w->storyboard_page().list(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(*w->workspace().data(cq::KIND_STORYBOARD), before.document);
    EXPECT_EQ(cq::test::read_bytes(w->workspace().path(cq::KIND_STORYBOARD)), before.file);
    // The panel shows the restored document's shot.
    const int shown = panel->current_index;
    // A shown index of -1 would turn into a huge value in the cast below.
    ASSERT_GE(shown, 0);
    EXPECT_EQ(panel->img_prompt_edit->text_edit->toPlainText(),
              cq::json_str(before.document["shots"][static_cast<size_t>(shown)], "img_prompt"));
}

}  // namespace
