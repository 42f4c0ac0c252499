#include "workspace/workspace.h"

#include "data/app_paths.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "support/qstring_print.h"
#include "support/renames_blocked.h"
#include "support/test_utils.h"
#include "workspace/documents.h"
#include "workspace/own_writes.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

using cq::Json;
using cq::KIND_STORYBOARD;
using cq::OpenDocument;
using cq::Workspace;

Json storyboard(int shots)
{
    Json list = Json::array();
    for (int i = 0; i < shots; ++i)
        list.push_back(Json{{"storyboard", "1-0" + std::to_string(i + 1)}, {"img_prompt", "p" + std::to_string(i)}});
    return Json{{"shots", list}};
}

// The workspace's record signals as "name kind args", in order.
struct SignalLog {
    QStringList lines;
    explicit SignalLog(Workspace& space)
    {
        QObject::connect(&space, &Workspace::document_replaced, [this](const QString& k) { lines << "replaced " + k; });
        QObject::connect(&space, &Workspace::records_inserted, [this](const QString& k, int first, int count) {
            lines << QStringLiteral("inserted %1 %2 %3").arg(k).arg(first).arg(count);
        });
        QObject::connect(&space, &Workspace::records_removed, [this](const QString& k, int first, int count) {
            lines << QStringLiteral("removed %1 %2 %3").arg(k).arg(first).arg(count);
        });
        QObject::connect(&space, &Workspace::records_moved, [this](const QString& k, int from, int to) {
            lines << QStringLiteral("moved %1 %2 %3").arg(k).arg(from).arg(to);
        });
        QObject::connect(&space, &Workspace::records_changed, [this](const QString& k, int first, int last) {
            lines << QStringLiteral("changed %1 %2 %3").arg(k).arg(first).arg(last);
        });
        QObject::connect(&space, &Workspace::records_renumbered, [this](const QString& k, int first, int last) {
            lines << QStringLiteral("renumbered %1 %2 %3").arg(k).arg(first).arg(last);
        });
    }
};

QStringList ids(const Workspace& space)
{
    QStringList out;
    for (const Json& shot : *space.records(KIND_STORYBOARD))
        out.append(QString::fromStdString(shot["storyboard"].get<std::string>()));
    return out;
}

QStringList prompts(const Workspace& space)
{
    QStringList out;
    for (const Json& shot : *space.records(KIND_STORYBOARD))
        out.append(QString::fromStdString(shot["img_prompt"].get<std::string>()));
    return out;
}

}  // namespace

// Each shot operation changes the list, renumbers, and says which rows it
// touched: never a replaced document, only the rows whose id changed.
TEST(WorkspaceShots, EachOperationAnnouncesTheRowsItTouched)
{
    const struct {
        const char* what;
        std::function<void(Workspace&)> run;
        QStringList prompts;
        QStringList signals_seen;
    } cases[] = {
        {"insert after the second",
         [](Workspace& w) {
             w.insert_shot(1, Json{{"img_prompt", "new"}});
         },
         {"p0", "p1", "new", "p2", "p3"},
         {"inserted storyboard 2 1", "renumbered storyboard 3 4"}},
        {"insert at the end",
         [](Workspace& w) {
             w.insert_shot(3, Json{{"img_prompt", "new"}});
         },
         {"p0", "p1", "p2", "p3", "new"},
         {"inserted storyboard 4 1"}},
        {"remove the second",
         [](Workspace& w) { w.remove_shot(1); },
         {"p0", "p2", "p3"},
         {"removed storyboard 1 1", "renumbered storyboard 1 2"}},
        {"remove the last", [](Workspace& w) { w.remove_shot(3); }, {"p0", "p1", "p2"}, {"removed storyboard 3 1"}},
        {"move the third up",
         [](Workspace& w) { w.move_shot(2, -1); },
         {"p0", "p2", "p1", "p3"},
         {"moved storyboard 2 1", "renumbered storyboard 1 2"}},
        {"reorder",
         [](Workspace& w) {
             EXPECT_TRUE(w.reorder_shots({3, 0, 1, 2}));
         },
         {"p3", "p0", "p1", "p2"},
         {"moved storyboard 3 0", "renumbered storyboard 0 3"}},
        {"a reorder that is no permutation changes nothing",
         [](Workspace& w) {
             EXPECT_FALSE(w.reorder_shots({0, 0, 1, 2}));
         },
         {"p0", "p1", "p2", "p3"},
         {}},
        {"a removal outside the list changes nothing",
         [](Workspace& w) { EXPECT_EQ(w.remove_shot(9), -1); },
         {"p0", "p1", "p2", "p3"},
         {}},
        {"a move past the end changes nothing",
         [](Workspace& w) { EXPECT_EQ(w.move_shot(3, 1), -1); },
         {"p0", "p1", "p2", "p3"},
         {}},
    };
    for (const auto& c : cases) {
        Workspace space;
        space.set_document(KIND_STORYBOARD, OpenDocument{"/p/分镜.json", std::make_shared<Json>(storyboard(4)), false});
        const SignalLog seen(space);
        c.run(space);
        EXPECT_EQ(prompts(space), c.prompts) << c.what;
        EXPECT_EQ(seen.lines, c.signals_seen) << c.what;
        QStringList expected_ids;
        for (int i = 0; i < c.prompts.size(); ++i)
            expected_ids.append(QStringLiteral("1-0%1").arg(i + 1));
        EXPECT_EQ(ids(space), expected_ids) << c.what;
    }
}

// The reference maps follow the shots through inserts, removals and moves
// (renumbered ids included) to the same maps a whole new scan gives.
TEST(WorkspaceShots, TheReferenceMapsFollowEveryShotOperation)
{
    const Json scenes = {
        {"scenes", Json::array({Json{{"scene_name", "客厅"},
                                     {"whole_view_img_file_path", "/p/客厅.jpg"},
                                     {"camera_setups", Json::array({Json{{"img_file_path", "/p/机位1.jpg"}}})}}})}};
    const auto shot = [](int n) {
        Json s = {{"storyboard", "1-0" + std::to_string(n)}, {"img_prompt", "p" + std::to_string(n)}};
        if (n % 2 == 0)
            s["scene_name"] = n % 4 == 0 ? "客厅" : "街道";
        if (n % 3 == 0)
            s["img_role_list"] = Json::array({Json{{"role_name", "林晚秋"}}, "顾北辰", Json{{"role_name", "林晚秋"}}});
        if (n % 3 == 1)
            s["scene_image_path"] = n % 2 ? "/p/机位1.jpg" : "/p/客厅.jpg";
        if (n % 5 == 0)
            s["prop_list"] = Json::array({"怀表"});
        return s;
    };
    const struct {
        const char* what;
        std::function<void(Workspace&)> run;
    } steps[] = {
        {"insert a plain shot",
         [](Workspace& w) {
             w.insert_shot(2, Json{{"img_prompt", "new"}});
         }},
        {"insert a shot with uses", [&](Workspace& w) { w.insert_shot(0, shot(3)); }},
        {"insert at the end", [&](Workspace& w) { w.insert_shot(-1, shot(6)); }},
        {"remove the first", [](Workspace& w) { w.remove_shot(0); }},
        {"remove in the middle", [](Workspace& w) { w.remove_shot(4); }},
        {"remove the last", [](Workspace& w) { w.remove_shot(w.record_count(KIND_STORYBOARD) - 1); }},
        {"move down", [](Workspace& w) { w.move_shot(1, 1); }},
        {"move up", [](Workspace& w) { w.move_shot(5, -1); }},
        {"reorder",
         [](Workspace& w) {
             EXPECT_TRUE(w.reorder_shots({3, 0, 1, 2, 4, 5, 6, 7, 8, 9}));
         }},
    };
    Workspace space;
    Json shots = Json::array();
    for (int n = 1; n <= 9; ++n)
        shots.push_back(shot(n));
    shots.push_back("not a shot");
    space.set_document(KIND_STORYBOARD,
                       OpenDocument{"/p/分镜.json", std::make_shared<Json>(Json{{"shots", shots}}), false});
    space.set_document(cq::KIND_SCENE, OpenDocument{"/p/场景.json", std::make_shared<Json>(scenes), false});
    space.rebuild_references();
    for (const auto& step : steps) {
        step.run(space);
        const cq::ReferenceMap scanned =
            cq::scan_storyboard_references(space.data(KIND_STORYBOARD).get(), space.data(cq::KIND_SCENE).get());
        EXPECT_EQ(space.references().scenes, scanned.scenes) << step.what;
        EXPECT_EQ(space.references().cameras, scanned.cameras) << step.what;
        EXPECT_EQ(space.references().characters, scanned.characters) << step.what;
        EXPECT_EQ(space.references().props, scanned.props) << step.what;
    }
    EXPECT_FALSE(space.references().characters.isEmpty());
}

TEST(WorkspaceShots, NothingHappensWithoutAStoryboard)
{
    Workspace space;
    const SignalLog seen(space);
    EXPECT_EQ(space.insert_shot(0, Json::object()), -1);
    EXPECT_EQ(space.remove_shot(0), -1);
    EXPECT_EQ(space.move_shot(0, 1), -1);
    EXPECT_FALSE(space.reorder_shots({}));
    EXPECT_TRUE(seen.lines.isEmpty());
}

// A tool's result is taken only while what it was opened on is still open.
TEST(WorkspaceOpenedFor, AResultIsTakenOnlyWhileItsDocumentsAreOpen)
{
    const struct {
        const char* what;
        std::function<void(Workspace&)> change;
        bool still_open;
    } cases[] = {
        {"nothing changed", [](Workspace&) {}, true},
        {"an edit in place", [](Workspace& w) { w.insert_shot(0, Json::object()); }, true},
        {"an undo replaced the document",
         [](Workspace& w) { w.set_document_data(KIND_STORYBOARD, std::make_shared<Json>(storyboard(1))); }, false},
        {"another project", [](Workspace& w) { w.set_project("/q/other.aiproj", std::make_shared<Json>()); }, false},
        {"the project was closed", [](Workspace& w) { w.clear_project(); }, false},
    };
    for (const auto& c : cases) {
        Workspace space;
        space.set_project("/p/剧.aiproj", std::make_shared<Json>(Json::object()));
        space.set_document(KIND_STORYBOARD, OpenDocument{"/p/分镜.json", std::make_shared<Json>(storyboard(2)), false});
        const cq::OpenedFor opened = cq::OpenedFor::capture(space, {KIND_STORYBOARD});
        c.change(space);
        EXPECT_EQ(opened.still_open(space), c.still_open) << c.what;
    }
}

namespace {

// A storyboard document with a file of its own in `dir`, its first state recorded.
void open_storyboard(Workspace& space, const cq::test::TempDir& dir, int shots)
{
    const QString file = dir.file(QStringLiteral("分镜.json"));
    space.set_document(KIND_STORYBOARD, OpenDocument{file, std::make_shared<Json>(storyboard(shots)), true});
    space.reset_histories(true);
}

// Types `text` into a field of a shot, as a text box commits at each keystroke.
void type_into(Workspace& space, int row, const char* field, const std::string& text)
{
    (*space.record(KIND_STORYBOARD, row))[field] = text;
    space.commit(KIND_STORYBOARD, row, row, QString::fromLatin1(field));
}

}  // namespace

// Keystrokes in one field of one shot are one undo step until the field is
// left, the typing pauses, or something else is edited; each is written.
TEST(WorkspaceCommits, EditsOfOneFieldMergeIntoOneUndoStep)
{
    cq::test::TempDir dir;
    auto clock = std::make_shared<cq::Clock::time_point>(cq::Clock::now());
    cq::set_clock_hooks({[clock] { return *clock; }, {}});
    Workspace space;
    open_storyboard(space, dir, 12);
    const cq::SnapshotHistory& h = space.history(KIND_STORYBOARD);
    ASSERT_EQ(h.size(), 1);
    const auto typed = [&](int row, const char* field, const std::string& text) {
        *clock += std::chrono::milliseconds(200);
        type_into(space, row, field, text);
    };

    const struct {
        const char* what;
        std::function<void()> before;  // what happens between the two bursts
        int row;
        const char* field;
        int steps;  // new undo steps for both bursts
    } cases[] = {
        {"the same field, typed on", [] {}, 3, "img_prompt", 1},
        {"the field was left", [&] { space.close_undo_step(); }, 3, "img_prompt", 2},
        {"a pause", [&] { *clock += Workspace::MERGE_PAUSE; }, 3, "img_prompt", 2},
        {"another field", [] {}, 3, "video_prompt", 2},
        {"another shot", [] {}, 4, "img_prompt", 2},
        {"an edit without a field between", [&] { space.commit(KIND_STORYBOARD, 0, 0); }, 3, "img_prompt", 3},
        {"an undo and a redo between",
         [&] {
             space.step_history(KIND_STORYBOARD, true);
             space.step_history(KIND_STORYBOARD, false);
         },
         3, "img_prompt", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        space.close_undo_step();
        const int before = h.size();
        for (const std::string text : {"一", "一二", "一二三"})
            typed(3, "img_prompt", text);
        c.before();
        for (const std::string text : {"四", "四五"})
            typed(c.row, c.field, text);
        EXPECT_EQ(h.size() - before, c.steps);
        EXPECT_EQ(h.index(), h.size() - 1);
        EXPECT_EQ(h.current()->text(), cq::dump_line_form(*space.data(KIND_STORYBOARD)));
    }

    // One undo takes the whole burst away; the file holds every keystroke.
    space.close_undo_step();
    typed(5, "img_prompt", "你");
    typed(5, "img_prompt", "你好");
    space.finish_pending_write();
    EXPECT_EQ(cq::test::read_json_file(space.path(KIND_STORYBOARD))[5]["img_prompt"], "你好");
    ASSERT_TRUE(space.step_history(KIND_STORYBOARD, true));
    EXPECT_EQ((*space.record(KIND_STORYBOARD, 5))["img_prompt"], "p5");
    space.finish_pending_write();
    EXPECT_EQ(cq::test::read_json_file(space.path(KIND_STORYBOARD))[5]["img_prompt"], "p5");
    cq::set_clock_hooks({});
}

// A step of typing's journal file holds its first keystroke until the step
// ends: whatever ends it (the way out, a change the history did not make)
// writes its last edits there.
TEST(WorkspaceCommits, AStepOfTypingKeepsItsLastEditsInItsJournalWhateverEndsIt)
{
    const struct {
        const char* what;
        std::function<void(Workspace&)> end;
    } cases[] = {
        {"the way out", [](Workspace& space) { space.finish_writes(); }},
        {"a generation result taken in",
         [](Workspace& space) {
             space.apply_generation_result(KIND_STORYBOARD, {space.path(KIND_STORYBOARD), 0, -1, "img_file_path"},
                                           QStringLiteral("/p/结果.jpg"));
         }},
        {"a shot inserted",
         [](Workspace& space) {
             space.insert_shot(0, Json{{"storyboard", ""}});
         }},
    };
    const auto second = cq::Clock::now();  // one journal file per second: the step's has one name
    cq::set_clock_hooks({[second] { return second; }, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cq::test::TempDir dir;
        Workspace space;
        open_storyboard(space, dir, 3);
        type_into(space, 1, "img_prompt", "你");
        type_into(space, 1, "img_prompt", "你好");
        c.end(space);
        space.journal().wait();
        const QString journal = cq::snapshot_file_path(space.path(KIND_STORYBOARD), QStringLiteral("history"), second);
        EXPECT_EQ(cq::test::read_json_file(journal)["shots"][1]["img_prompt"], "你好");
    }
    cq::set_clock_hooks({});
}

// Field edits take only their shot's text again: a change the history did
// not see (announced without a commit) is still in the next state.
TEST(WorkspaceCommits, AFieldEditAfterAnUnseenChangeTakesTheWholeDocument)
{
    cq::test::TempDir dir;
    Workspace space;
    open_storyboard(space, dir, 6);
    (*space.record(KIND_STORYBOARD, 1))["img_prompt"] = "外面改的";
    space.notify_records_changed(KIND_STORYBOARD, 1, 1);
    type_into(space, 4, "img_prompt", "打字");
    const cq::SnapshotHistory& h = space.history(KIND_STORYBOARD);
    EXPECT_EQ(h.current()->text(), cq::dump_line_form(*space.data(KIND_STORYBOARD)));
    space.finish_pending_write();
    const Json file = cq::test::read_json_file(space.path(KIND_STORYBOARD));
    EXPECT_EQ(file[1]["img_prompt"], "外面改的");
    EXPECT_EQ(file[4]["img_prompt"], "打字");
}

// Results that land one after another (a batch's lines) reach the file, the
// undo states holding their shots and no step of their own, whether the
// history holds the document (the text is made from it on the writer's
// thread) or a change it did not see (the document itself is written).
TEST(WorkspaceCommits, ResultsLandingInARowReachTheFileAndEveryState)
{
    const struct {
        const char* what;
        bool unseen_change;
    } cases[] = {{"the history holds the document", false}, {"a change the history did not see", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cq::test::TempDir dir;
        Workspace space;
        open_storyboard(space, dir, 4);
        type_into(space, 0, "img_prompt", "打字");
        if (c.unseen_change) {
            (*space.record(KIND_STORYBOARD, 3))["img_prompt"] = "外面改的";
            space.notify_records_changed(KIND_STORYBOARD, 3, 3);
        }
        const cq::SnapshotHistory& h = space.history(KIND_STORYBOARD);
        const int steps = h.size();
        const QString file = space.path(KIND_STORYBOARD);
        EXPECT_FALSE(space.land_generation_result(KIND_STORYBOARD,
                                                  {dir.file(QStringLiteral("别的.json")), 1, -1, "img_file_path"},
                                                  QStringLiteral("/p/别处.jpg")));
        for (const int row : {1, 2})
            EXPECT_TRUE(space.land_generation_result(KIND_STORYBOARD, {file, row, -1, "img_file_path"},
                                                     QStringLiteral("/p/%1.jpg").arg(row)));
        EXPECT_EQ(h.size(), steps);
        space.finish_pending_write();
        const Json written = cq::test::read_json_file(file);
        EXPECT_EQ(written[1]["img_file_path"], "/p/1.jpg");
        EXPECT_EQ(written[2]["img_file_path"], "/p/2.jpg");
        EXPECT_EQ(written[3]["img_prompt"], c.unseen_change ? "外面改的" : "p3");

        // The typing undone, the results stay, in the document and the file.
        ASSERT_TRUE(space.step_history(KIND_STORYBOARD, true));
        EXPECT_EQ((*space.record(KIND_STORYBOARD, 2))["img_file_path"], "/p/2.jpg");
        space.finish_pending_write();
        EXPECT_EQ(cq::test::read_json_file(file)[1]["img_file_path"], "/p/1.jpg");
    }
}

// A shot operation's undo state takes only the ids again: it is the
// document as it is, and the shots it moved share their text with the
// state before.
TEST(WorkspaceCommits, AShotOperationsStateSharesTheShotsItMoved)
{
    cq::test::TempDir dir;
    Workspace space;
    open_storyboard(space, dir, 30);
    const cq::SnapshotHistory& h = space.history(KIND_STORYBOARD);
    const struct {
        const char* what;
        std::function<void()> op;
        int new_texts;  // records whose text is new to the state
    } cases[] = {
        {"insert",
         [&] {
             space.insert_shot(4, Json{{"storyboard", ""}, {"img_prompt", "新"}});
         },
         1},
        {"remove", [&] { space.remove_shot(10); }, 0},
        {"move", [&] { space.move_shot(3, 1); }, 0},
        {"a shot without an id, renumbered",
         [&] {
             space.record(KIND_STORYBOARD, 0)->erase("storyboard");
             space.commit(KIND_STORYBOARD, 0, 0);
             space.insert_shot(-1, Json{{"img_prompt", "尾"}});
         },
         2},
        {"after a change the history did not see",
         [&] {
             (*space.record(KIND_STORYBOARD, 5))["img_prompt"] = "悄悄改";
             space.notify_records_changed(KIND_STORYBOARD, 5, 5);
             space.remove_shot(1);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.op();
        const cq::Snapshot before = *h.current();
        space.commit_shot_operation();
        space.finish_pending_write();
        EXPECT_EQ(h.current()->text(), cq::dump_line_form(*space.data(KIND_STORYBOARD)));
        EXPECT_EQ(cq::test::read_json_file(space.path(KIND_STORYBOARD)), (*space.data(KIND_STORYBOARD))["shots"]);
        int fresh = 0;
        for (const cq::RecordText& r : h.current()->records()) {
            bool shared = false;
            for (const cq::RecordText& b : before.records())
                shared = shared || b.body() == r.body();
            fresh += shared ? 0 : 1;
        }
        EXPECT_EQ(fresh, c.new_texts);
    }
}

// The scene document's typing merges the same way: one step per field of
// one scene (or set-up) until the field is left.
TEST(WorkspaceCommits, SceneEditsOfOneFieldMergeToo)
{
    cq::test::TempDir dir;
    Workspace space;
    Json scenes = Json::array({Json{{"scene_name", "客栈"}, {"era", ""}}, Json{{"scene_name", "码头"}, {"era", ""}}});
    space.set_document(cq::KIND_SCENE, OpenDocument{dir.file(QStringLiteral("场景.json")),
                                                    std::make_shared<Json>(Json{{"scenes", scenes}}), true});
    space.reset_histories(true);
    const cq::SnapshotHistory& h = space.history(cq::KIND_SCENE);
    const auto type = [&](int row, const char* field, const char* text) {
        (*space.record(cq::KIND_SCENE, row))[field] = text;
        space.commit(cq::KIND_SCENE, row, row, QString::fromLatin1(field));
    };
    type(0, "era", "唐");
    type(0, "era", "唐末");
    EXPECT_EQ(h.size(), 2);
    type(1, "era", "宋");
    EXPECT_EQ(h.size(), 3);
    space.close_undo_step();
    type(1, "era", "宋初");
    EXPECT_EQ(h.size(), 4);
    EXPECT_EQ(h.current()->text(), cq::dump_line_form(*space.data(cq::KIND_SCENE)));
    EXPECT_EQ(cq::test::read_json_file(space.path(cq::KIND_SCENE))[1]["era"], "宋初");
    ASSERT_TRUE(space.step_history(cq::KIND_SCENE, true));
    ASSERT_TRUE(space.step_history(cq::KIND_SCENE, true));
    EXPECT_EQ((*space.record(cq::KIND_SCENE, 0))["era"], "唐末");
    EXPECT_EQ((*space.record(cq::KIND_SCENE, 1))["era"], "");
}

namespace {

// Answers the question about another program's change as a test says,
// writing down each time it is put; `while_asking` runs as the box's own
// loop would let it, once.
class CountingCommitDialogs : public cq::CommitDialogs {
public:
    ChangedFile answer = ChangedFile::Cancel;
    std::function<void()> while_asking;
    int asked = 0;

    ChangedFile file_changed_elsewhere(const QString&) override
    {
        ++asked;
        if (const std::function<void()> run = std::exchange(while_asking, {}))
            run();
        return answer;
    }
    void show_error(const QString&) override {}
    QString choose_save_path(const QString&, const QString&) override
    {
        ++save_paths_asked;
        return QString();
    }
    int save_paths_asked = 0;
};

}  // namespace

// Another program's change of a file is asked about once: a save started
// while the question is up (a result, the writer's call, 保存 pressed again
// through the box's loop) leaves the file to that answer, a cancel keeps the
// change for the saves that follow until the user saves, and a new change
// asks again. The program's own write after it is no new change.
TEST(WorkspaceCommits, AnotherProgramsChangeIsAskedAboutOncePerChange)
{
    cq::test::TempDir dir;
    Workspace space;
    CountingCommitDialogs dialogs;
    space.set_commit_dialogs(&dialogs);
    open_storyboard(space, dir, 3);
    const QString file = space.path(KIND_STORYBOARD);
    ASSERT_TRUE(space.commit(KIND_STORYBOARD));
    int cancels = 0;
    QObject::connect(&space, &Workspace::save_cancelled, [&] { ++cancels; });
    std::string note;
    const auto change_outside = [&] {
        // A size of its own: the file is never the one seen before, even
        // within the file system's coarse modification times (the program's
        // own write below adds one byte, so each change adds two).
        note += "xx";
        Json outside = storyboard(3);
        outside["note"] = note;
        cq::test::write_json_file(file, outside);
    };
    const auto on_disk = [&](int row) {
        const Json list = cq::test::read_json_file(file);
        return list.is_array() ? list[static_cast<size_t>(row)]["img_prompt"].get<std::string>() : "(外部)";
    };

    // One save, two more started from the box's loop: one question.
    change_outside();
    dialogs.answer = cq::CommitDialogs::ChangedFile::Overwrite;
    bool saved_meanwhile = true;
    dialogs.while_asking = [&] {
        saved_meanwhile = space.save_all();
        type_into(space, 1, "img_prompt", "框开着时打的字");
    };
    type_into(space, 0, "img_prompt", "一");
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_FALSE(saved_meanwhile);
    EXPECT_EQ(cancels, 0);
    space.finish_pending_write();
    EXPECT_EQ(on_disk(0), "一");
    EXPECT_EQ(on_disk(1), "框开着时打的字") << "the answer writes what was typed while it was asked";

    // Cancelled: the change stays, and so does the answer.
    change_outside();
    dialogs.answer = cq::CommitDialogs::ChangedFile::Cancel;
    type_into(space, 0, "img_prompt", "二");
    EXPECT_EQ(dialogs.asked, 2);
    const std::pair<const char*, std::function<bool()>> later_saves[] = {
        {"the next keystroke", [&] { return space.commit(KIND_STORYBOARD, 0, 0, QStringLiteral("img_prompt")); }},
        {"a save of everything", [&] { return space.save_all(); }},
        {"after the program's own write",
         [&] {
             std::lock_guard<std::recursive_mutex> lock(cq::JsonHandler::file_lock(file));
             const cq::FileStamp before = cq::file_stamp(file);
             cq::test::write_bytes(file, cq::test::read_bytes(file) + "\n");
             cq::own_writes::note_write(file, before, cq::file_stamp(file));
             return space.save_all();
         }},
    };
    for (const auto& [what, save] : later_saves) {
        (*space.record(KIND_STORYBOARD, 0))["img_prompt"] = "二三";
        EXPECT_FALSE(save()) << what;
        EXPECT_EQ(dialogs.asked, 2) << what;
    }
    EXPECT_EQ(cancels, 4);
    EXPECT_EQ(on_disk(0), "(外部)");

    // The user's own save asks again; so does the other program's next change.
    space.ask_again_about_declined_changes();
    EXPECT_FALSE(space.save_all());
    EXPECT_EQ(dialogs.asked, 3);
    change_outside();
    dialogs.answer = cq::CommitDialogs::ChangedFile::Overwrite;
    type_into(space, 0, "img_prompt", "二三四");
    EXPECT_EQ(dialogs.asked, 4);
    space.finish_pending_write();
    EXPECT_EQ(on_disk(0), "二三四");
}

// A result that lands while another program has changed its file: 重新加载
// reads the file again and the result lands in it as read, on the record
// that continues its own, whether it is written at once (a single result)
// or on the writer's thread (a batch's), and however often the other
// program changes the file again while it lands; a record the other program
// removed receives nothing, and a file rewritten under every write is given
// up on. 取消 leaves the file to the other program and the result in the
// document only, 覆盖 writes over the change. is_written tells whether the
// file holds the result; no answer leads to a question where to save.
TEST(WorkspaceCommits, AResultLandingInAFileChangedElsewhereFollowsTheAnswer)
{
    using Answer = cq::CommitDialogs::ChangedFile;
    using Land = std::function<bool(Workspace&, const cq::GenerationResultTarget&, const QString&)>;
    const Land at_once = [](Workspace& space, const cq::GenerationResultTarget& target, const QString& path) {
        return space.apply_generation_result(KIND_STORYBOARD, target, path);
    };
    const Land in_a_row = [](Workspace& space, const cq::GenerationResultTarget& target, const QString& path) {
        return space.land_generation_result(KIND_STORYBOARD, target, path);
    };
    constexpr int EVERY_TIME = 1000;
    const struct {
        const char* what;
        Answer answer;
        Land land;
        bool shot_removed;  // the other program removed the shot the result is for
        int changed_again;  // times the other program changes the file again once it was read
        bool folder_refuses;
        bool landed;
        bool in_file;
        bool change_kept;
    } cases[] = {
        {"重新加载", Answer::Reload, at_once, false, 0, false, true, true, true},
        {"重新加载, a batch's result", Answer::Reload, in_a_row, false, 0, false, true, true, true},
        {"重新加载, the shot removed", Answer::Reload, at_once, true, 0, false, false, false, true},
        {"重新加载, changed again while it lands", Answer::Reload, at_once, false, 2, false, true, true, true},
        {"重新加载, a batch's result, changed again", Answer::Reload, in_a_row, false, 1, false, true, true, true},
        {"重新加载, rewritten under every write", Answer::Reload, at_once, false, EVERY_TIME, false, true, false, true},
        {"取消", Answer::Cancel, at_once, false, 0, false, true, false, true},
        {"覆盖", Answer::Overwrite, at_once, false, 0, false, true, true, false},
        // Last: a machine that cannot block renames skips it.
        {"重新加载, the folder refuses the write", Answer::Reload, at_once, false, 0, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#ifndef __linux__
        if (c.folder_refuses)
            continue;
#endif
        cq::test::TempDir dir;
        Workspace space;
        CountingCommitDialogs dialogs;
        dialogs.answer = c.answer;
        space.set_commit_dialogs(&dialogs);
        open_storyboard(space, dir, 3);
        const QString file = space.path(KIND_STORYBOARD);
        ASSERT_TRUE(space.commit(KIND_STORYBOARD));
        Json outside = storyboard(3)["shots"];
        outside[2]["备注"] = "外部加的";
        if (c.shot_removed)
            outside.erase(1);
        cq::test::write_json_file(file, outside);
        // Each later change comes once the file was read again, before the
        // result's next write: the file as it is then with one field more;
        // one that rewrites it every time writes its own content.
        int changes_left = c.changed_again;
        bool read_again = false;
        QObject::connect(&space, &Workspace::document_replaced, [&] { read_again = true; });
        QObject::connect(&space, &Workspace::committed, [&] {
            if (!std::exchange(read_again, false) || changes_left == 0)
                return;
            Json now = c.changed_again == EVERY_TIME ? outside : cq::test::read_json_file(file);
            now[0]["又改" + std::to_string(changes_left--)] = "x";
            cq::test::write_json_file(file, now);
        });

        const QString result = QStringLiteral("/p/首帧图片/乙.jpg");
        bool landed = false;
        {
#ifdef __linux__
            std::optional<cq::test::RenamesBlocked> blocked;
            if (c.folder_refuses) {
                blocked.emplace(dir.path());
                if (!blocked->ok())
                    GTEST_SKIP() << "renames cannot be blocked here";
            }
#endif
            landed = c.land(space, {file, 1, -1, "img_file_path"}, result);
            space.finish_pending_write();
        }
        EXPECT_EQ(landed, c.landed);
        if (c.changed_again < EVERY_TIME) {
            EXPECT_EQ(dialogs.asked, 1 + c.changed_again);
        }
        EXPECT_EQ(dialogs.save_paths_asked, 0);
        EXPECT_EQ(space.is_written(KIND_STORYBOARD), c.in_file || !c.landed);
        const Json on_disk = cq::test::read_json_file(file);
        const auto holds_result = [&](const Json& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const Json& shot) { return cq::json_str(shot, "img_file_path") == result; });
        };
        EXPECT_EQ(holds_result(on_disk), c.in_file);
        EXPECT_EQ(on_disk.back().contains("备注"), c.change_kept);
        if (c.changed_again > 0 && c.changed_again < EVERY_TIME) {
            EXPECT_EQ(on_disk[0].size(), 2u + static_cast<size_t>(c.changed_again)) << "every later change kept";
        }
        // The shot it was made for, in the document as it stands, and no other.
        EXPECT_EQ(holds_result(*space.records(KIND_STORYBOARD)), c.landed);
        if (c.landed) {
            EXPECT_EQ(cq::json_str(*space.record(KIND_STORYBOARD, 1), "img_file_path"), result);
        }
    }
}

// A result that landed while the user kept another program's change of its
// file (取消), so the file does not hold it yet, is no edit to give up: the
// next reading of the file (the user's 保存 answered 重新加载, or a reread)
// takes it again, on the record that continues its own, and writes it; the
// edit typed meanwhile is given up. A record the other program removed
// receives nothing.
TEST(WorkspaceCommits, AResultTheFileDoesNotHoldYetLandsAgainInEveryReadingOfIt)
{
    const struct {
        const char* what;
        bool by_save;  // the user's 保存 answered 重新加载, else a reread and a write
        bool shot_removed;
    } cases[] = {
        {"保存, 重新加载", true, false},
        {"read again, then written", false, false},
        {"保存, 重新加载, the shot removed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cq::test::TempDir dir;
        Workspace space;
        CountingCommitDialogs dialogs;
        space.set_commit_dialogs(&dialogs);
        open_storyboard(space, dir, 3);
        const QString file = space.path(KIND_STORYBOARD);
        ASSERT_TRUE(space.commit(KIND_STORYBOARD));
        Json outside = storyboard(3)["shots"];
        outside[2]["备注"] = "外部加的";
        if (c.shot_removed)
            outside.erase(1);
        cq::test::write_json_file(file, outside);
        dialogs.answer = cq::CommitDialogs::ChangedFile::Cancel;
        type_into(space, 0, "img_prompt", "打的字");
        const QString result = QStringLiteral("/p/首帧图片/乙.jpg");
        ASSERT_TRUE(space.apply_generation_result(KIND_STORYBOARD, {file, 1, -1, "img_file_path"}, result));
        ASSERT_EQ(dialogs.asked, 1);
        ASSERT_FALSE(space.is_written(KIND_STORYBOARD));

        dialogs.answer = cq::CommitDialogs::ChangedFile::Reload;
        if (c.by_save) {
            space.ask_again_about_declined_changes();
            EXPECT_TRUE(space.write_documents());
            EXPECT_EQ(dialogs.asked, 2);
        } else {
            ASSERT_TRUE(space.reread_documents({KIND_STORYBOARD}));
            EXPECT_EQ(cq::json_str(*space.record(KIND_STORYBOARD, 1), "img_file_path"), result);
            EXPECT_FALSE(space.is_written(KIND_STORYBOARD));
            EXPECT_TRUE(space.write_documents());
        }
        space.finish_pending_write();
        EXPECT_TRUE(space.is_written(KIND_STORYBOARD));
        const Json on_disk = cq::test::read_json_file(file);
        EXPECT_EQ(on_disk, *space.records(KIND_STORYBOARD));
        EXPECT_EQ(on_disk[0]["img_prompt"], "p0");
        EXPECT_TRUE(on_disk.back().contains("备注"));
        if (c.shot_removed) {
            for (const Json& shot : on_disk)
                EXPECT_FALSE(shot.contains("img_file_path")) << shot.dump();
        } else {
            EXPECT_EQ(cq::json_str(on_disk[1], "img_file_path"), result);
        }
    }
}

// Before a road sends from the storyboard, a file another program changed is
// read again: quietly while the window holds nothing unwritten (a step of
// the history, each record keeping its key wherever the change put it), and
// else as the user answers, asked even where they kept that change before;
// never asked when the road may not ask. Nothing changed, or only by the
// program's own writes: nothing is read.
TEST(WorkspaceCommits, ADocumentIsReadAgainBeforeASendWhereAnotherProgramChangedItsFile)
{
    using Answer = cq::CommitDialogs::ChangedFile;
    using CatchUp = Workspace::CatchUp;
    enum class Change { None, Own, Other };
    const struct {
        const char* what;
        Change change;
        bool unwritten;  // an edit typed after the change, kept from the file (取消)
        Answer answer;   // to the question the reading puts
        bool may_ask;
        CatchUp expected;
        int questions;  // put by the reading
        bool document_has_change;
        bool file_has_change;
    } cases[] = {
        {"nothing changed", Change::None, false, Answer::Cancel, true, CatchUp::Current, 0, false, false},
        {"the program's own write", Change::Own, false, Answer::Cancel, true, CatchUp::Current, 0, false, true},
        {"another program, nothing unwritten", Change::Other, false, Answer::Cancel, true, CatchUp::ReadAgain, 0, true,
         true},
        {"an unwritten edit, 重新加载", Change::Other, true, Answer::Reload, true, CatchUp::ReadAgain, 1, true, true},
        {"an unwritten edit, 覆盖", Change::Other, true, Answer::Overwrite, true, CatchUp::Current, 1, false, false},
        {"an unwritten edit, 取消", Change::Other, true, Answer::Cancel, true, CatchUp::Behind, 1, false, true},
        {"an unwritten edit, not to be asked", Change::Other, true, Answer::Reload, false, CatchUp::Behind, 0, false,
         true},
    };
    const Json shots = Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "雪夜，客栈门口，张三推门而入"}},
                                    Json{{"storyboard", "1-02"}, {"img_prompt", "柜台后，掌柜探出头满脸堆笑"}},
                                    Json{{"storyboard", "1-03"}, {"img_prompt", "角落里，李四低头擦拭旧刀"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cq::test::TempDir dir;
        Workspace space;
        CountingCommitDialogs dialogs;
        space.set_commit_dialogs(&dialogs);
        const QString file = dir.file(QStringLiteral("分镜.json"));
        space.set_document(KIND_STORYBOARD, OpenDocument{file, std::make_shared<Json>(Json{{"shots", shots}}), true});
        space.reset_histories(true);
        ASSERT_TRUE(space.commit(KIND_STORYBOARD));
        const cq::RecordKey first = space.record_keys(KIND_STORYBOARD)->at(0);

        // The other program puts the first shot last and adds a note to it.
        Json changed = shots;
        changed[0]["备注"] = "外部加的";
        std::rotate(changed.begin(), changed.begin() + 1, changed.end());
        if (c.change == Change::Own)
            cq::write_document_text(file, cq::dump_file_form(changed));
        else if (c.change == Change::Other)
            cq::test::write_json_file(file, changed);
        if (c.unwritten) {
            dialogs.answer = Answer::Cancel;
            type_into(space, 1, "img_prompt", "柜台后，掌柜拨弄算盘");
            ASSERT_FALSE(space.is_written(KIND_STORYBOARD));
        }
        const std::shared_ptr<Json> before = space.data(KIND_STORYBOARD);
        const int steps = space.history(KIND_STORYBOARD).size();
        const int asked = dialogs.asked;
        dialogs.answer = c.answer;

        EXPECT_EQ(space.catch_up_with_file(KIND_STORYBOARD, c.may_ask), c.expected);
        space.finish_pending_write();
        EXPECT_EQ(dialogs.asked - asked, c.questions);
        EXPECT_EQ(space.data(KIND_STORYBOARD) != before, c.expected == CatchUp::ReadAgain);
        const auto has_change = [](const Json& list) {
            return std::any_of(list.begin(), list.end(), [](const Json& shot) { return shot.contains("备注"); });
        };
        EXPECT_EQ(has_change(*space.records(KIND_STORYBOARD)), c.document_has_change);
        EXPECT_EQ(has_change(cq::test::read_json_file(file)), c.file_has_change);
        if (c.expected == CatchUp::ReadAgain) {
            // The first shot's key went with it to the end of the list.
            EXPECT_EQ(space.place_of(KIND_STORYBOARD, first).first, 2);
        }
        if (c.expected == CatchUp::ReadAgain && !c.unwritten) {
            EXPECT_EQ(space.history(KIND_STORYBOARD).size(), steps + 1);  // an undo takes it back
        }
    }
}
