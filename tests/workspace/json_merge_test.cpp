// A text saved from the JSON viewer goes into the document as it is now:
// the user's changes since the opening, and everything that landed in the
// document meanwhile, record by record.
#include "workspace/json_merge.h"

#include "data/json_text.h"
#include "support/qstring_print.h"
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cq::test {
namespace {

// A record with three text fields; tests derive variants from it with the two helpers below.
Json shot(const std::string& id, const std::string& passage, const std::string& prompt)
{
    return Json{{"storyboard", id}, {"org_story_part", passage}, {"img_prompt", prompt}};
}

// The record comes in by value, so the shared constants stay untouched and calls can be nested to
// make several changes at once.
Json with(Json record, const std::string& key, Json value)
{
    record[key] = std::move(value);
    return record;
}

// Erasing a key that is absent does nothing in nlohmann::json, so a misspelled key would quietly
// leave the record as it was.
Json without(Json record, const std::string& key)
{
    record.erase(key);
    return record;
}

const Json A = shot("1-01", "他推门进来", "雨夜");
// This record has what the others lack: a whole number, an object within an object and a list.
// Most conflicts are staged on it, and it sits at index 1 of the base, so their paths begin with
// root[1].
const Json B = Json{{"storyboard", "1-02"},
                    {"org_story_part", "她抬起头"},
                    {"img_prompt", "街道"},
                    {"duration", 2},
                    {"meta", Json{{"a", 1}, {"b", Json{{"c", 1}}}}},
                    {"tags", Json::array({"雨", "夜"})}};
const Json C = shot("1-03", "灯灭了", "客厅");
const Json X = shot("1-04", "门外有人", "门口");  // new in the document since the opening
const Json NEW = shot("1-05", "窗外闪电", "窗");  // new in the text

// Reduces the conflicts to their paths and keeps their order, so a comparison also catches a
// missing, extra or reordered one.
std::vector<std::string> places(const std::vector<MergeConflict>& conflicts)
{
    std::vector<std::string> out;
    for (const MergeConflict& c : conflicts)
        out.push_back(c.where.toStdString());
    return out;
}

TEST(JsonMergeTest, TheTextsChangesGoIntoTheDocumentAsItIsNow)
{
    // The state when the viewer was opened. A difference from it on one side is a change by that
    // side, and a conflict needs both sides to differ from it in different ways.
    const Json base = Json::array({A, B, C});
    struct Case {
        const char* name;
        // The text as the user saved it, already parsed.
        Json mine;
        // The document now: the base position of each record (-1: X), then what landed on them.
        std::vector<int> theirs_source;
        // Runs after the records are in their new order, so its indexes are positions in the
        // document as it is now, not in the base.
        std::function<void(Json&)> landed;
        Json expected;  // where both changed a value: the text's
        // Empty by default, so a row that names no conflict also checks that none is reported.
        std::vector<std::string> conflicts = {};
        // Null by default, which means that the result is the same whichever side is preferred.
        Json expected_theirs = Json();  // where both changed a value: the document's, when it differs
    };
    const auto nothing = [](Json&) {};
    // Stands for an image path that arrives in the document while the viewer is open; no text row
    // touches this field, so it must survive every merge of its record.
    const auto picture_on = [](size_t at, const char* path) {
        return [at, path](Json& list) { list[at]["img_file_path"] = path; };
    };
    const std::vector<Case> cases =
        {
            {"nothing changed", base, {0, 1, 2}, nothing, base},
            {"changed in the text only",
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {0, 1, 2},
             nothing,
             Json::array({A, with(B, "img_prompt", "晴天"), C})},
            {"changed in the document only",
             base,
             {0, 1, 2},
             picture_on(1, "/p/b.jpg"),
             Json::array({A, with(B, "img_file_path", "/p/b.jpg"), C})},
            {"the same change on both sides",
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {0, 1, 2},
             [](Json& list) { list[1]["img_prompt"] = "晴天"; },
             Json::array({A, with(B, "img_prompt", "晴天"), C})},
            {"one value changed differently on both sides",
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {0, 1, 2},
             [](Json& list) {
                 // The text sets the same field to another value, so this one needs the preferred
                 // side to decide.
                 list[1]["img_prompt"] = "阴天";
                 // An unrelated change on another record. It must appear in both results, because
                 // the preference settles the conflicting value and not the whole list.
                 list[2]["img_file_path"] = "/p/c.jpg";
             },
             Json::array({A, with(B, "img_prompt", "晴天"), with(C, "img_file_path", "/p/c.jpg")}),
             {"root[1].img_prompt"},
             Json::array({A, with(B, "img_prompt", "阴天"), with(C, "img_file_path", "/p/c.jpg")})},
            {"a field added in the text while a picture landed",
             Json::array({A, with(B, "note", "雨后"), C}),
             {0, 1, 2},
             picture_on(1, "/p/b.jpg"),
             Json::array({A, with(with(B, "note", "雨后"), "img_file_path", "/p/b.jpg"), C})},
            {"a field removed in the text",
             Json::array({A, without(B, "duration"), C}),
             {0, 1, 2},
             picture_on(1, "/p/b.jpg"),
             Json::array({A, with(without(B, "duration"), "img_file_path", "/p/b.jpg"), C})},
            {"a field removed in the text and changed in the document",
             Json::array({A, without(B, "duration"), C}),
             {0, 1, 2},
             [](Json& list) { list[1]["duration"] = 5; },
             Json::array({A, without(B, "duration"), C}),
             {"root[1].duration"},
             Json::array({A, with(without(B, "duration"), "duration", 5), C})},
            {"a whole number made fractional is a change",
             Json::array({A, with(B, "duration", 2.0), C}),
             {0, 1, 2},
             picture_on(1, "/p/b.jpg"),
             Json::array({A, with(with(B, "duration", 2.0), "img_file_path", "/p/b.jpg"), C})},
            {"nested objects merge member by member",
             Json::array({A, with(B, "meta", Json{{"a", 1}, {"b", Json{{"c", 2}}}}), C}),
             {0, 1, 2},
             [](Json& list) { list[1]["meta"]["a"] = 5; },
             Json::array({A, with(B, "meta", Json{{"a", 5}, {"b", Json{{"c", 2}}}}), C})},
            {"a nested value changed differently",
             Json::array({A, with(B, "meta", Json{{"a", 1}, {"b", Json{{"c", 2}}}}), C}),
             {0, 1, 2},
             [](Json& list) { list[1]["meta"]["b"]["c"] = 3; },
             Json::array({A, with(B, "meta", Json{{"a", 1}, {"b", Json{{"c", 2}}}}), C}),
             {"root[1].meta.b.c"},
             Json::array({A, with(B, "meta", Json{{"a", 1}, {"b", Json{{"c", 3}}}}), C})},
            {"a list inside a record is one value",
             Json::array({A, with(B, "tags", Json::array({"雨", "夜", "街"})), C}),
             {0, 1, 2},
             [](Json& list) { list[1]["tags"] = Json::array({"晴"}); },
             Json::array({A, with(B, "tags", Json::array({"雨", "夜", "街"})), C}),
             {"root[1].tags"},
             Json::array({A, with(B, "tags", Json::array({"晴"})), C})},
            {"a record moved by the user while a picture landed on it",
             Json::array({B, A, C}),
             {0, 1, 2},
             picture_on(0, "/p/a.jpg"),
             Json::array({B, with(A, "img_file_path", "/p/a.jpg"), C})},
            {"records moved in the document while the user changed one",
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {2, 0, 1},
             picture_on(2, "/p/b.jpg"),
             Json::array({C, A, with(with(B, "img_prompt", "晴天"), "img_file_path", "/p/b.jpg")})},
            {"a record deleted by the user while a picture landed in it",
             Json::array({A, C}),
             {0, 1, 2},
             [](Json& list) {
                 // The text left this record alone, so the change passes through without a
                 // conflict.
                 list[0]["img_file_path"] = "/p/a.jpg";
                 // The text deleted this record, so its change here makes the deletion a conflict
                 // on the whole record: the text's side drops it, and the document's side brings
                 // it back with the new picture.
                 list[1]["img_file_path"] = "/p/b.jpg";
             },
             Json::array({with(A, "img_file_path", "/p/a.jpg"), C}),
             {"root[1]"},
             Json::array({with(A, "img_file_path", "/p/a.jpg"), with(B, "img_file_path", "/p/b.jpg"), C})},
            {"a record deleted by the user, untouched in the document",
             Json::array({A, C}),
             {0, 1, 2},
             picture_on(0, "/p/a.jpg"),
             Json::array({with(A, "img_file_path", "/p/a.jpg"), C})},
            {"a record added by the user",
             Json::array({A, NEW, B, C}),
             {0, 1, 2},
             picture_on(1, "/p/b.jpg"),
             Json::array({A, NEW, with(B, "img_file_path", "/p/b.jpg"), C})},
            {"a record added in the document",
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {0, -1, 1, 2},
             nothing,
             Json::array({A, X, with(B, "img_prompt", "晴天"), C})},
            {"records added on both sides at one place",
             Json::array({A, NEW, B, C}),
             {0, -1, 1, 2},
             nothing,
             Json::array({A, X, NEW, B, C})},
            {"a record removed from the document, untouched in the text",
             Json::array({with(A, "img_prompt", "晴天"), B, C}),
             {0, 2},
             nothing,
             Json::array({with(A, "img_prompt", "晴天"), C})},
            {"a record removed from the document, changed in the text",
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {0, 2},
             nothing,
             Json::array({A, with(B, "img_prompt", "晴天"), C}),
             {"root[1]"},
             Json::array({A, C})},
        };
    for (const Case& c : cases) {
        // Both sides start from one set of keys, and this is what lets a moved record be
        // recognised as the same one. The flag is false for plain shots; the scenes test below
        // passes true for records that hold camera set-ups.
        const ViewedDocument opened{base, RecordKeys::fresh(&base, false)};
        // Builds the document's present list from base positions. For {0, -1, 1, 2} it becomes the
        // first record, the new one, then the second and third.
        Json now = Json::array();
        for (const int s : c.theirs_source)
            now.push_back(s < 0 ? X : base[static_cast<size_t>(s)]);
        c.landed(now);
        // The keys follow the same source list as the records. Given any other order, a key would
        // point to the wrong record and the changes would be merged into it.
        const ViewedDocument theirs{now, opened.keys->rearranged(c.theirs_source, &now)};
        // The preference may change the values but not the list of conflicts, so both runs are
        // compared with the same places.
        for (const MergeSide prefer : {MergeSide::Mine, MergeSide::Theirs}) {
            const MergeOutcome outcome = merge_viewed_text(KIND_STORYBOARD, true, opened, c.mine, theirs, prefer);
            // The separate result applies when the document is preferred and the row supplies one.
            const Json& expected =
                prefer == MergeSide::Theirs && !c.expected_theirs.is_null() ? c.expected_theirs : c.expected;
            // The texts are compared because nlohmann::json treats 2 and 2.0 as equal, which would
            // hide a lost change in the row that makes a whole number fractional.
            EXPECT_EQ(dump_line_form(outcome.merged), dump_line_form(expected)) << c.name;
            EXPECT_EQ(places(outcome.conflicts), c.conflicts) << c.name;
        }
        // The keys tell the document's records apart; without them they pair as a rewrite pairs them.
        if (c.theirs_source == std::vector<int>{0, 1, 2}) {
            // Null keys on both sides, with the text preferred, must lead to the same result as
            // the keyed merge.
            const MergeOutcome unkeyed =
                merge_viewed_text(KIND_STORYBOARD, true, {base, nullptr}, c.mine, {now, nullptr}, MergeSide::Mine);
            EXPECT_EQ(dump_line_form(unkeyed.merged), dump_line_form(c.expected)) << c.name << " (no keys)";
        }
    }
}

// The conflict names each side's value; a value one side removed is none.
TEST(JsonMergeTest, AConflictCarriesBothValues)
{
    // The smallest case with a conflict: the text removes a field that the document changes from 2
    // to 5.
    const Json base = Json::array({A, B});
    const ViewedDocument opened{base, RecordKeys::fresh(&base, false)};
    const Json now = Json::array({A, with(B, "duration", 5)});
    const MergeOutcome outcome =
        merge_viewed_text(KIND_STORYBOARD, true, opened, Json::array({A, without(B, "duration")}),
                          {now, opened.keys->rearranged({0, 1}, &now)}, MergeSide::Mine);
    // Fatal, because the lines below index the first conflict.
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    // An empty optional stands for a removed value, which keeps it apart from a value that is JSON
    // null.
    EXPECT_FALSE(outcome.conflicts[0].mine.has_value());
    ASSERT_TRUE(outcome.conflicts[0].theirs.has_value());
    EXPECT_EQ(*outcome.conflicts[0].theirs, 5);
}

// A document held in an object: the members around the list merge as
// values; a scene's camera set-ups merge inside it as records, found by
// their keys, in the order of the side that rearranged them, a new one
// after the set-up it followed.
TEST(JsonMergeTest, ScenesAndTheirSetUpsMergeRecordByRecord)
{
    // A set-up is known by what it shows; its id follows its place.
    const auto setup = [](const char* id) {
        // Each id is tied to one prompt. The at call throws for an id outside this table, so a
        // typing error fails the test at once.
        const std::map<std::string, const char*> shows{
            {"A1", "沙发全景"}, {"A2", "茶几特写"}, {"A3", "窗边近景"}, {"B1", "街口远景"}};
        return Json{{"shot_id", id}, {"prompt", shows.at(id)}};
    };
    const Json hall = Json{{"scene_name", "客厅"}, {"camera_setups", Json::array({setup("A1"), setup("A2")})}};
    const Json street = Json{{"scene_name", "街道"}, {"camera_setups", Json::array({setup("B1")})}};
    // The list sits under "scenes" in an object here, with "project" beside it, so the merge is
    // called with the list form off.
    const Json base = Json{{"project", ""}, {"scenes", Json::array({hall, street})}};
    // The keys are made for the list inside the object, not for the object, and the true flag
    // extends them to the set-ups of each scene.
    const ViewedDocument opened{base, RecordKeys::fresh(&base["scenes"], true)};

    // The document: the set-ups of the hall swapped, a picture on A1 and on the street.
    Json now = base;
    Json& hall_now = now["scenes"][0];
    // A2 now comes first and carries the picture; A1 follows as it was.
    hall_now["camera_setups"] = Json::array({with(setup("A2"), "img_file_path", "/p/a2.jpg"), setup("A1")});
    now["scenes"][1]["img_file_path"] = "/p/街道.jpg";
    // A member that neither the base nor the text has; it has to be kept as an addition by the
    // document.
    now["era"] = "民国";
    // For scene 0, position 0 now holds the set-up that was at 1, and position 1 the one that was
    // at 0. This has to match the swap made above, or the note would end up on the wrong set-up.
    std::shared_ptr<const RecordKeys> keys = opened.keys->setups_rearranged(0, {1, 0});

    // The text: a note on A1, a new set-up A3, the project named.
    Json mine = base;
    mine["project"] = "雨夜";
    // The text keeps the old order and puts the new set-up after A2, which decides its place in
    // the result.
    mine["scenes"][0]["camera_setups"] = Json::array({with(setup("A1"), "note", "近景"), setup("A2"), setup("A3")});

    const MergeOutcome outcome = merge_viewed_text(KIND_SCENE, false, opened, mine, {now, keys}, MergeSide::Mine);
    // The document rearranged the set-ups and the text did not, so the order starts as A2, A1. The
    // new A3 goes behind A2, its neighbour in the text, which gives A2, A3, A1. The picture and
    // the note each stay with their own set-up.
    const Json expected = Json{
        {"project", "雨夜"},
        {"scenes", Json::array({Json{{"scene_name", "客厅"},
                                     {"camera_setups", Json::array({with(setup("A2"), "img_file_path", "/p/a2.jpg"),
                                                                    setup("A3"), with(setup("A1"), "note", "近景")})}},
                                with(street, "img_file_path", "/p/街道.jpg")})},
        {"era", "民国"}};
    EXPECT_EQ(dump_line_form(outcome.merged), dump_line_form(expected));
    // Both sides changed the first scene, but no single value twice, so nothing has to be decided.
    EXPECT_TRUE(outcome.conflicts.empty());
}

}  // namespace
}  // namespace cq::test
