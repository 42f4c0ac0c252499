// The keys of a document's records go with the records through every change
// of their list the workspace hears of, and come back with an undo state.
#include "workspace/record_keys.h"

#include "data/json_values.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "workspace/documents.h"
#include "workspace/storyboard_ops.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cq::test {
namespace {

// Blank records, so nothing but the key can tell them apart; the tag each
// carries in `mark` is only read by the test.
Json blank_shot(const char* mark)
{
    return Json{{"storyboard", ""}, {"mark", mark}};
}

// The mark of the record each key of `before` now names ("" once it is gone).
std::map<RecordKey, std::string> marks_by_key(const Workspace& ws, const QString& kind)
{
    std::map<RecordKey, std::string> out;
    const std::shared_ptr<const RecordKeys> keys = ws.record_keys(kind);
    const Json* list = ws.records(kind);
    for (int i = 0; keys && list && i < keys->size(); ++i)
        out[keys->at(i)] = (*list)[static_cast<size_t>(i)].value("mark", "");
    return out;
}

class RecordKeysTest : public ::testing::Test {
protected:
    TempDir dir;
    Workspace ws;

    void open(const QString& kind, const Json& list)
    {
        const QString file = dir.file(kind + QStringLiteral(".json"));
        write_json_file(file, Json{{ss(document_list_key(kind)), list}});
        ws.load_document(kind, file);
    }
};

// Whatever the change, a key that is still there names the record it named
// before, and the new records get keys of their own.
TEST_F(RecordKeysTest, AKeyStaysWithItsRecordThroughEveryChangeOfTheList)
{
    const struct {
        const char* what;
        std::function<void(Workspace&)> change;
        std::vector<std::string> marks_after;  // "+" for a new record
    } cases[] = {
        {"insert after the first", [](Workspace& w) { w.insert_shot(0, blank_shot("+")); }, {"a", "+", "b", "c"}},
        {"remove the first", [](Workspace& w) { w.remove_shot(0); }, {"b", "c"}},
        {"move the last up", [](Workspace& w) { w.move_shot(2, -1); }, {"a", "c", "b"}},
        {"drag reorder",
         [](Workspace& w) {
             w.reorder_shots({2, 0, 1});
         },
         {"c", "a", "b"}},
        {"a view's own rearrangement",
         [](Workspace& w) {
             Json& shots = *w.records(KIND_STORYBOARD);
             std::swap(shots[0], shots[2]);
             w.note_rearranged(KIND_STORYBOARD, source_after_swap(3, 0, 2));
         },
         {"c", "b", "a"}},
    };
    for (const auto& c : cases) {
        open(KIND_STORYBOARD, Json::array({blank_shot("a"), blank_shot("b"), blank_shot("c")}));
        const std::map<RecordKey, std::string> before = marks_by_key(ws, KIND_STORYBOARD);
        c.change(ws);
        const std::shared_ptr<const RecordKeys> keys = ws.record_keys(KIND_STORYBOARD);
        ASSERT_TRUE(keys && keys->fits(ws.records(KIND_STORYBOARD))) << c.what;
        std::vector<std::string> marks;
        for (int i = 0; i < keys->size(); ++i) {
            const auto was = before.find(keys->at(i));
            const std::string now = (*ws.records(KIND_STORYBOARD))[static_cast<size_t>(i)].value("mark", "");
            if (was == before.end()) {
                marks.push_back("+");
                continue;
            }
            EXPECT_EQ(was->second, now) << c.what;
            marks.push_back(now);
        }
        EXPECT_EQ(marks, c.marks_after) << c.what;
    }
}

// An undo gives the records back the keys they had; a tool walking over the
// records and the same file read again leave each its key (each record is
// the one it most resembles); another file's records get new ones.
TEST_F(RecordKeysTest, AnUndoGivesTheKeysBackAndAReadGivesNewOnes)
{
    open(KIND_STORYBOARD, Json::array({blank_shot("a"), blank_shot("b")}));
    ws.reset_histories(true);
    const std::map<RecordKey, std::string> first = marks_by_key(ws, KIND_STORYBOARD);
    ws.insert_shot(0, blank_shot("+"));
    ws.commit_shot_operation();
    ws.finish_writes();
    const RecordKey inserted = ws.record_keys(KIND_STORYBOARD)->at(1);

    ASSERT_TRUE(ws.step_history(KIND_STORYBOARD, true));
    EXPECT_EQ(marks_by_key(ws, KIND_STORYBOARD), first);
    EXPECT_EQ(ws.record_keys(KIND_STORYBOARD)->position_of(inserted), -1);
    ASSERT_TRUE(ws.step_history(KIND_STORYBOARD, false));
    EXPECT_EQ(ws.record_keys(KIND_STORYBOARD)->position_of(inserted), 1);

    // A tool that walked over the records in place left each where it stood.
    ws.notify_records_rewritten(KIND_STORYBOARD, *ws.records(KIND_STORYBOARD));
    EXPECT_EQ(ws.record_keys(KIND_STORYBOARD)->position_of(inserted), 1);
    ws.load_document(KIND_STORYBOARD, ws.path(KIND_STORYBOARD));
    EXPECT_EQ(ws.record_keys(KIND_STORYBOARD)->position_of(inserted), 1);
    const QString other = dir.file(u("另一个分镜.json"));
    write_json_file(other, Json::array({blank_shot("a"), blank_shot("b")}));
    ws.load_document(KIND_STORYBOARD, other);
    for (const auto& [key, mark] : first)
        EXPECT_EQ(ws.record_keys(KIND_STORYBOARD)->position_of(key), -1) << mark;
    EXPECT_EQ(ws.record_keys(KIND_STORYBOARD)->position_of(inserted), -1);
}

// Scenes keep keys for their camera set-ups too: a set-up removed, added or
// moved within its scene, and a scene moved with its set-ups.
TEST_F(RecordKeysTest, SetUpsKeepTheirKeysWithinTheirScene)
{
    const auto setup = [](const char* mark) { return Json{{"shot_id", "S1-A"}, {"mark", mark}}; };
    open(KIND_SCENE,
         Json::array({Json{{"scene_name", "客栈"}, {"camera_setups", Json::array({setup("x"), setup("y")})}},
                      Json{{"scene_name", "客栈"}, {"camera_setups", Json::array()}}}));
    const RecordKey y = ws.record_keys(KIND_SCENE)->setup_at(0, 1);
    const RecordKey inn = ws.record_keys(KIND_SCENE)->at(0);
    const RecordKey other = ws.record_keys(KIND_SCENE)->at(1);
    ASSERT_NE(y, 0u);

    Json& setups = (*ws.records(KIND_SCENE))[0]["camera_setups"];
    setups.erase(setups.begin());
    ws.note_setups_rearranged(0, source_after_remove(2, 0));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->setup_position_of(y), std::make_pair(0, 0));

    setups.push_back(setup("z"));
    ws.note_setups_rearranged(0, source_after_insert(1, 1));
    EXPECT_NE(ws.record_keys(KIND_SCENE)->setup_at(0, 1), 0u);
    EXPECT_NE(ws.record_keys(KIND_SCENE)->setup_at(0, 1), y);

    Json& scenes = *ws.records(KIND_SCENE);
    std::swap(scenes[0], scenes[1]);
    ws.note_rearranged(KIND_SCENE, source_after_swap(2, 0, 1));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->setup_position_of(y), std::make_pair(1, 0));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->place_of(inn, y), std::make_pair(1, 0));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->place_of(inn), std::make_pair(1, -1));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->place_of(other, y), std::make_pair(-1, -1));  // not its set-up

    // A change the workspace was not told of: the keys no longer fit and are
    // made anew at the next commit.
    (*ws.records(KIND_SCENE))[1]["camera_setups"] = Json::array();
    ws.commit(KIND_SCENE);
    EXPECT_TRUE(ws.record_keys(KIND_SCENE)->fits(ws.records(KIND_SCENE)));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->setup_position_of(y), std::make_pair(-1, -1));
}

// A list rewritten as a whole (a tool's reply, a spreadsheet, the user's own
// text) keeps the key of each record it continues (see record_pairing.h),
// and only those.
TEST_F(RecordKeysTest, ARewriteKeepsTheKeysOfTheRecordsItContinues)
{
    const auto shot = [](const char* id, const char* mark, const char* passage) {
        return Json{{"storyboard", id}, {"mark", mark}, {"org_story_part", passage}};
    };
    const struct {
        const char* what;
        Json after;
        std::vector<std::string> marks_after;  // the old record each continues, "+" for none
    } cases[] = {
        {"a field added to every shot",
         Json::array({shot("1-01", "a", "甲"), shot("1-02", "b", "乙"), shot("1-03", "c", "丙")}),
         {"a", "b", "c"}},
        {"two shots swapped and renumbered",
         Json::array({shot("1-01", "b", "乙"), shot("1-02", "a", "甲"), shot("1-03", "c", "丙")}),
         {"b", "a", "c"}},
        {"a shot dropped, one added, renumbered",
         Json::array({shot("1-01", "a", "甲"), shot("1-02", "c", "丙"), shot("1-03", "d", "丁")}),
         {"a", "c", "+"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(KIND_STORYBOARD, Json::array({shot("1-01", "a", "甲"), shot("1-02", "b", "乙"), shot("1-03", "c", "丙")}));
        const std::map<RecordKey, std::string> before = marks_by_key(ws, KIND_STORYBOARD);
        const Json old_list = *ws.records(KIND_STORYBOARD);
        *ws.records(KIND_STORYBOARD) = c.after;
        ws.notify_records_rewritten(KIND_STORYBOARD, old_list);
        const std::shared_ptr<const RecordKeys> keys = ws.record_keys(KIND_STORYBOARD);
        ASSERT_TRUE(keys);
        std::vector<std::string> marks;
        for (int i = 0; i < keys->size(); ++i) {
            const auto was = before.find(keys->at(i));
            marks.push_back(was == before.end() ? "+" : was->second);
        }
        EXPECT_EQ(marks, c.marks_after);
    }
}

// Scenes are continued by name and their set-ups by what they show; a tool
// that only adds keeps every key the list had.
TEST_F(RecordKeysTest, ScenesAndSetUpsAreContinuedByNameAndKeptByATool)
{
    const auto setup = [](const char* id) {
        const std::map<std::string, const char*> shows{{"S1-A", "柜台全景"},
                                                       {"S1-B", "楼梯仰拍"},
                                                       {"S1-C", "后门特写"},
                                                       {"S2-A", "渡船远景"},
                                                       {"S2-B", "岸边芦苇近景"}};
        return Json{{"shot_id", id}, {"prompt", shows.at(id)}};
    };
    const Json scenes =
        Json::array({Json{{"scene_name", "客栈"}, {"camera_setups", Json::array({setup("S1-A"), setup("S1-B")})}},
                     Json{{"scene_name", "渡口"}, {"camera_setups", Json::array({setup("S2-A")})}}});
    open(KIND_SCENE, scenes);
    const RecordKey inn = ws.record_keys(KIND_SCENE)->at(0);
    const RecordKey b = ws.record_keys(KIND_SCENE)->setup_at(0, 1);
    const RecordKey ferry_a = ws.record_keys(KIND_SCENE)->setup_at(1, 0);

    Json rewritten =
        Json::array({Json{{"scene_name", "渡口"}, {"camera_setups", Json::array({setup("S2-A")})}},
                     Json{{"scene_name", "客栈"}, {"camera_setups", Json::array({setup("S1-B"), setup("S1-C")})}}});
    *ws.records(KIND_SCENE) = rewritten;
    ws.notify_records_rewritten(KIND_SCENE, scenes);
    EXPECT_EQ(ws.place_of(KIND_SCENE, inn, b), std::make_pair(1, 0));
    EXPECT_EQ(ws.record_keys(KIND_SCENE)->setup_position_of(ferry_a), std::make_pair(0, 0));
    const RecordKey c = ws.record_keys(KIND_SCENE)->setup_at(1, 1);

    // A tool adds a set-up to a scene and a scene after them, in place.
    const Json walked = *ws.records(KIND_SCENE);
    (*ws.records(KIND_SCENE))[0]["camera_setups"].push_back(setup("S2-B"));
    ws.records(KIND_SCENE)->push_back(Json{{"scene_name", "新场景"}});
    ws.notify_records_rewritten(KIND_SCENE, walked);
    const std::shared_ptr<const RecordKeys> keys = ws.record_keys(KIND_SCENE);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->place_of(inn, b), std::make_pair(1, 0));
    EXPECT_EQ(keys->setup_position_of(c), std::make_pair(1, 1));
    EXPECT_EQ(keys->setup_position_of(ferry_a), std::make_pair(0, 0));
    EXPECT_NE(keys->setup_at(0, 1), 0u);
    EXPECT_NE(keys->at(2), 0u);
}

// A shot cut and pasted takes its key back, once; a copy is a record of its own.
TEST_F(RecordKeysTest, APastedCutShotTakesItsKeyBack)
{
    open(KIND_STORYBOARD, Json::array({blank_shot("a"), blank_shot("b"), blank_shot("c")}));
    const RecordKey b = ws.record_keys(KIND_STORYBOARD)->at(1);
    const Json cut = (*ws.records(KIND_STORYBOARD))[1];
    ws.remove_shot(1);
    ws.insert_shot(1, cut, b);
    EXPECT_EQ(ws.place_of(KIND_STORYBOARD, b), std::make_pair(2, -1));
    ws.insert_shot(2, cut, b);  // the key is the list's already
    EXPECT_EQ(ws.place_of(KIND_STORYBOARD, b), std::make_pair(2, -1));
    EXPECT_NE(ws.record_keys(KIND_STORYBOARD)->at(3), b);
}

// What follows the records hears of new keys when they come from outside the
// views' edits; an undo or redo that brings back keys from before such a
// change makes it find its jobs again, and no other undo does.
TEST_F(RecordKeysTest, AnUndoAcrossKeysMadeAnewFindsTheJobsAgain)
{
    struct Follower : RecordFollower {
        int replaced = 0;
        void records_replaced(const QString&, const QString&, const Json&, const RecordKeys&, bool) override
        {
            ++replaced;
        }
        std::function<void()> on_written(const QString&, const QString&, const Json&, const RecordKeys&) override
        {
            return {};
        }
    } follower;
    open(KIND_STORYBOARD, Json::array({blank_shot("a"), blank_shot("b")}));
    ws.reset_histories(true);
    ws.set_record_follower(&follower);
    const int told = follower.replaced;

    ws.insert_shot(0, blank_shot("+"));
    ws.commit_shot_operation();
    ASSERT_TRUE(ws.step_history(KIND_STORYBOARD, true));
    ASSERT_TRUE(ws.step_history(KIND_STORYBOARD, false));
    EXPECT_EQ(follower.replaced, told);

    // A list changed without a word to the workspace: new keys at its commit.
    ws.records(KIND_STORYBOARD)->push_back(blank_shot("unsaid"));
    ws.commit(KIND_STORYBOARD);
    EXPECT_EQ(follower.replaced, told + 1);
    ASSERT_TRUE(ws.step_history(KIND_STORYBOARD, true));
    EXPECT_EQ(follower.replaced, told + 2);
    ASSERT_TRUE(ws.step_history(KIND_STORYBOARD, false));
    EXPECT_EQ(follower.replaced, told + 3);
    ws.finish_writes();
    ws.set_record_follower(nullptr);
}

// A record whose list no longer fits its keys cannot be told: gone, for
// every look by key.
TEST_F(RecordKeysTest, ARecordIsGoneWhileItsListDoesNotFitItsKeys)
{
    open(KIND_STORYBOARD, Json::array({blank_shot("a"), blank_shot("b")}));
    const RecordKey b = ws.record_keys(KIND_STORYBOARD)->at(1);
    EXPECT_EQ(ws.place_of(KIND_STORYBOARD, b), std::make_pair(1, -1));
    ws.records(KIND_STORYBOARD)->push_back(blank_shot("c"));
    EXPECT_EQ(ws.place_of(KIND_STORYBOARD, b), std::make_pair(-1, -1));
}

}  // namespace
}  // namespace cq::test
