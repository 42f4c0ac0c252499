/*
 * Pins down how editing a shot list rewrites its ids, one operation per test: renumber, insert,
 * remove and move. Each test builds a JSON array of shots, changes it in place and compares the
 * resulting ids or the dumped text. Insert and remove renumber the list as well, so their expected
 * ids follow from the rules in the first table. Move differs: ids stay with their rows while the
 * other fields trade places.
 */
#include "workspace/storyboard_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cq::Json;

// A null entry makes a shot with no "storyboard" key at all, while an empty string makes one whose
// id is present but blank. The tables need both forms.
Json shots_with_ids(const std::vector<Json>& ids)
{
    Json shots = Json::array();
    for (const Json& id : ids)
        shots.push_back(id.is_null() ? Json{{"scene_name", "无编号"}} : Json{{"storyboard", id}});
    return shots;
}

// The default covers only a missing key. A number left as an id makes value() throw a type error,
// so the case with id 5 passes only if renumbering turns it into text.
std::vector<std::string> ids_of(const Json& shots)
{
    std::vector<std::string> ids;
    for (const Json& shot : shots)
        ids.push_back(shot.is_object() ? shot.value("storyboard", std::string("<none>")) : std::string("<not a shot>"));
    return ids;
}

TEST(RenumberStoryboards, FollowsTheFirstNumberedIdAndTheSmallestNumber)
{
    // Prefix and zero padding come from the first id that ends in digits, the start from the
    // smallest number in the list. For "2-07", "1-03" that is prefix "2-", width 2 and start 3,
    // hence "2-03", "2-04". Width is a minimum, so "1-9" is followed by "1-10". With no such id,
    // counting starts at a plain 1.
    const struct {
        const char* what;
        std::vector<Json> before;
        std::vector<std::string> after;
    } cases[] = {
        {"one appended after 2-07", {"2-05", "2-06", "2-07", ""}, {"2-05", "2-06", "2-07", "2-08"}},
        {"longer numbers are not cut", {"1-9", "1-10"}, {"1-9", "1-10"}},
        {"no digits", {"A", "B", "C"}, {"1", "2", "3"}},
        {"inserted after A01", {"A01", "", "A02", "A03"}, {"A01", "A02", "A03", "A04"}},
        {"start at the smallest number, prefix of the first", {"2-07", "1-03"}, {"2-03", "2-04"}},
        {"first id without digits is skipped", {"开场", "S-5", "S-9"}, {"S-5", "S-6", "S-7"}},
        {"padding of the first numbered id", {"E-001", "E-2"}, {"E-001", "E-002"}},
        {"a number as id", {5, "后续"}, {"5", "6"}},
        {"a shot without id", {nullptr, "3"}, {"3", "4"}},
        {"digits inside only", {"1a", "2b"}, {"1", "2"}},
        // Digits of any script are digits; the ids come back in ASCII digits.
        {"full-width digits keep their prefix", {"1-０３", "1-０４", ""}, {"1-03", "1-04", "1-05"}},
        {"full-width digits only", {"０９", "１０"}, {"09", "10"}},
        {"another script's digits", {"场-०७", "x"}, {"场-07", "场-08"}},
        {"digits outside the basic plane", {"A\U0001D7CE\U0001D7D1"}, {"A03"}},
    };
    for (const auto& c : cases) {
        Json shots = shots_with_ids(c.before);
        cq::renumber_storyboards(shots);
        EXPECT_EQ(ids_of(shots), c.after) << c.what;
    }
}

TEST(RenumberStoryboards, LeavesOtherFieldsAndNonRecordsAlone)
{
    // The bare string in the middle stays as it is but still uses up a number, so the shot after
    // it becomes 1-3 and not 1-2.
    Json shots = Json::parse(R"([{"storyboard": "1-1", "img_prompt": "雨夜"}, "坏数据", {"storyboard": "x"}])");
    cq::renumber_storyboards(shots);
    // Comparing the dump also checks that the keys keep their order.
    EXPECT_EQ(shots.dump(), R"([{"storyboard":"1-1","img_prompt":"雨夜"},"坏数据",{"storyboard":"1-3"}])");

    Json empty = Json::array();
    cq::renumber_storyboards(empty);
    EXPECT_TRUE(empty.empty());
    // An object in place of a list must come back unchanged, even though it has an id key of its
    // own.
    Json not_a_list = Json{{"storyboard", "1"}};
    cq::renumber_storyboards(not_a_list);
    EXPECT_EQ(not_a_list.dump(), R"({"storyboard":"1"})");
}

TEST(ShotListSteps, InsertLandsAfterTheCurrentShotOrAtTheEnd)
{
    // With three shots, -1, 3 and 99 name no row, so the new shot goes to the end, at position 3.
    const struct {
        int current;
        int expected;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {-1, 3}, {3, 3}, {99, 3}};
    for (const auto& c : cases) {
        Json shots = shots_with_ids({"A01", "A02", "A03"});
        const int position = cq::insert_shot(shots, c.current, Json{{"storyboard", ""}, {"mark", "new"}});
        EXPECT_EQ(position, c.expected) << c.current;
        // After renumbering, the ids read A01 to A04 wherever the shot landed, so only the mark
        // proves its position.
        EXPECT_EQ(shots[static_cast<size_t>(position)].value("mark", ""), "new");
        EXPECT_EQ(ids_of(shots), (std::vector<std::string>{"A01", "A02", "A03", "A04"}));
    }
    // An empty list offers no id to follow, so the blank one becomes "1".
    Json empty = Json::array();
    EXPECT_EQ(cq::insert_shot(empty, -1, Json{{"storyboard", ""}}), 0);
    EXPECT_EQ(ids_of(empty), (std::vector<std::string>{"1"}));
}

TEST(ShotListSteps, RemoveSaysWhichRowToSelectNext)
{
    // The row to select is the one that moved into the gap, or the new last row if the end was
    // removed. It is -1 when the list is now empty or the index named no shot, and in the latter
    // case the list stays whole.
    const struct {
        int count;
        int remove;
        int select;
        std::vector<std::string> ids;
    } cases[] = {
        {3, 1, 1, {"1-1", "1-2"}},
        {3, 2, 1, {"1-1", "1-2"}},
        {3, 0, 0, {"1-2", "1-3"}},  // numbering starts at the smallest id left
        {1, 0, -1, {}},
        {3, 3, -1, {"1-1", "1-2", "1-3"}},
        {3, -1, -1, {"1-1", "1-2", "1-3"}},
    };
    for (const auto& c : cases) {
        Json shots = Json::array();
        for (int i = 0; i < c.count; ++i)
            shots.push_back(Json{{"storyboard", "1-" + std::to_string(i + 1)}});
        EXPECT_EQ(cq::remove_shot(shots, c.remove), c.select) << c.count << "/" << c.remove;
        EXPECT_EQ(ids_of(shots), c.ids) << c.count << "/" << c.remove;
    }
}

TEST(ShotListSteps, MoveSwapsNeighboursAndTheirIds)
{
    Json shots = Json::parse(R"([{"storyboard": "1-01", "n": "a"}, {"storyboard": "1-02", "n": "b"},
                                 {"storyboard": "1-03", "n": "c"}])");
    // The result is the moved shot's new row. Shot "a" is now in row 1, which is why the next move
    // starts there and ends in row 2.
    EXPECT_EQ(cq::move_shot(shots, 1, -1), 0);
    EXPECT_EQ(shots.dump(),
              R"([{"storyboard":"1-01","n":"b"},{"storyboard":"1-02","n":"a"},{"storyboard":"1-03","n":"c"}])");
    EXPECT_EQ(cq::move_shot(shots, 1, 1), 2);
    EXPECT_EQ(shots[2]["n"], "a");

    // Moves past either end, or from a row that does not exist, return -1 and must leave the text
    // identical.
    const std::string before = shots.dump();
    EXPECT_EQ(cq::move_shot(shots, 0, -1), -1);
    EXPECT_EQ(cq::move_shot(shots, 2, 1), -1);
    EXPECT_EQ(cq::move_shot(shots, 5, -1), -1);
    EXPECT_EQ(shots.dump(), before);
}

}  // namespace
