// The pairing of rewritten lists measured on thousands of generated edits
// of known truth (support/pairing_truth.h): storyboards, characters, props,
// scenes and set-ups, each edited in a named shape, the hard ones among them
// (another framing of a kept shot beside it, a shot re-framed, an LLM's
// synonyms, a person renamed everywhere, a polish of one field or all).
//  - A record paired with one it does not continue would carry a picture
//    made for another: there must be none.
//  - A record left unpaired though it continues one is paid again: at most
//    1% of them where records were only moved, renumbered, renamed or
//    reworded lightly (a synonym a shot included), 5% where most words were
//    reworded, a prompt polished or a framing changed beside them.
// The figures of every shape are printed; a failure tells the edit, the
// call that makes it again and the texts of the records concerned.
#include "support/pairing_truth.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace cq::test {
namespace {

using namespace cq::pairing_truth;

constexpr std::uint32_t SEEDS[] = {20240611, 1, 2, 3};
constexpr int EDITS = 5000;  // of each seed
constexpr size_t SHOWN = 8;  // failing shapes whose first failure is told in full

// The first failure of each shape that fails, for the first SHOWN of them:
// one shape's failures are often all alike.
class FirstFailures {
public:
    void add(const std::string& shape, const std::vector<std::string>& failures)
    {
        if (failures.empty() || shapes_.size() >= SHOWN || !shapes_.insert(shape).second)
            return;
        text_ += "\n" + failures.front() + "\n";
    }
    const std::string& text() const { return text_; }

private:
    std::set<std::string> shapes_;
    std::string text_;
};

TEST(RecordPairingTruth, EditsOfKnownTruthPairOnlyWhatTheyContinue)
{
    Tally tally;
    FirstFailures wrong;
    FirstFailures unpaired;  // in shapes that bound how many may stay unpaired
    for (const std::uint32_t seed : SEEDS) {
        for (const Planned& planned : plan(seed, EDITS, Sizes::Test)) {
            const Edit edit = make_edit(planned);
            const Verdict verdict = judge(edit, pair_edit(edit));
            tally.add(edit, verdict.figures);
            wrong.add(edit.shape, verdict.wrong);
            if (planned.shape->unpaired_limit() >= 0.0)
                unpaired.add(edit.shape, verdict.unpaired);
        }
    }
    std::cout << tally.table(false);

    EXPECT_EQ(tally.total().wrong, 0) << "records paired with one they do not continue (the table above has them "
                                         "by shape); the first of each shape:"
                                      << wrong.text();
    std::string over;
    for (const Shape& shape : shapes()) {
        const double limit = shape.unpaired_limit();
        const Figures& f = tally.of_shape(shape.name);
        if (limit >= 0.0 && f.unpaired_share() > limit)
            over += " " + shape.name;
    }
    EXPECT_TRUE(over.empty()) << "shapes leaving more records unpaired than they may (the table above has their "
                                 "share):"
                              << over << "\nthe first of each shape:" << unpaired.text();
}

// Edits that once paired a record with another: a thin character given a
// deleted one's name, a new shot of other people doing what a deleted one
// did in its place, a new framing of a kept shot, a copy pasted far away
// beside twins reworded apart, an establishing shot replaced.
TEST(RecordPairingTruth, EditsOncePairedWronglyPairOnlyWhatTheyContinue)
{
    struct Once {
        Kind kind;
        const char* shape;
        std::uint32_t seed;
        int length;
    };
    const Once edits[] = {
        {Kind::Characters, "thin-takes-deleted-name", 3849959085u, 15},
        {Kind::Characters, "thin-takes-deleted-name+swap", 552608909u, 35},
        {Kind::Characters, "thin-takes-deleted-name", 908185706u, 31},
        {Kind::Shots, "delete+insert+light-reword", 855970981u, 37},
        {Kind::Shots, "new-framing+synonyms+renumber", 2331835433u, 7},
        {Kind::Shots, "light-reword+paste-copy+renumber", 3385565626u, 10},
        {Kind::SetUps, "light-reword+paste-copy+renumber", 2208698890u, 6},
        {Kind::Shots, "replace+swap", 601376485u, 38},
        {Kind::SetUps, "copy-reframe", 187405682u, 1},
    };
    for (const Once& once : edits) {
        const Edit edit = make_edit(once.kind, shape_named(once.shape), once.seed, once.length);
        const Verdict verdict = judge(edit, pair_edit(edit));
        EXPECT_EQ(verdict.figures.wrong, 0) << (verdict.wrong.empty() ? edit.made_by : verdict.wrong.front());
    }
}

// Long storyboards, a small vocabulary rewritten throughout, and one of a
// single place and four people: every shot is found wherever it moved,
// and none is taken for another.
TEST(RecordPairingTruth, LongAndUniformStoryboardsPairWhatTheyContinue)
{
    const Edit edits[] = {
        make_long_edit(LongEdit::Reversed, 2000, 40, 7),
        make_long_edit(LongEdit::LastToFront, 2000, 40, 7, LongReword::Synonym),
        make_long_edit(LongEdit::InsertedAtTop, 2000, 40, 7, LongReword::Most),
        make_uniform_edit(2000, 10, 7),
    };
    for (const Edit& edit : edits) {
        const Verdict verdict = judge(edit, pair_edit(edit));
        EXPECT_EQ(verdict.figures.wrong, 0) << (verdict.wrong.empty() ? edit.made_by : verdict.wrong.front());
        // A list this long of so few words repeats its shots: reworded with
        // synonyms, or most words, some of them are no longer told apart.
        const double limit = edit.shape.rfind("reword-most", 0) == 0 ? 0.1
                             : edit.shape.rfind("synonyms", 0) == 0  ? 0.05
                                                                     : 0.01;
        EXPECT_LE(verdict.figures.unpaired_share(), limit)
            << edit.made_by << "\n"
            << (verdict.unpaired.empty() ? "" : verdict.unpaired.front());
    }
}

// The yardstick's own rules, on lists small enough to read: a pair is right
// when the new record continues the old one or a twin of it, and only once;
// a copy pasted beside its original may continue it in its place.
TEST(RecordPairingTruth, TheJudgeHoldsAnswersAgainstTheTruth)
{
    const auto shot = [](const char* number, const char* prompt) {
        return Json{{"storyboard", number}, {"img_prompt", prompt}, {"img_file_path", std::string(number) + ".png"}};
    };
    const char* const A = "中景，渡口，张三翻身上马";
    const char* const B = "近景，柴房，李四低头擦刀";
    Edit moved;
    moved.kind = Kind::Shots;
    moved.shape = "swap";
    // A and its twin (alike but for number and file), then B.
    moved.before = Json::array({shot("1-01", A), shot("1-02", A), shot("1-03", B)});
    // B moved to the top, A, a part of a split of A's twin, a new shot.
    moved.after = Json::array(
        {shot("1-01", B), shot("1-02", A), shot("1-03", "中景，渡口"), shot("1-04", "特写，书房，老者抚琴低吟")});
    moved.truth = {{{2}, true}, {{0}, true}, {{1}, false}, {{}, false}};
    Edit pasted;
    pasted.kind = Kind::Shots;
    pasted.shape = "paste-copy";
    pasted.before = Json::array({shot("1-01", A), shot("1-02", B)});
    // A, a copy of it pasted below it, B.
    pasted.after = Json::array({shot("1-01", A), shot("1-02", A), shot("1-03", B)});
    pasted.truth = {{{0}, true}, {{0}, false}, {{1}, true}};
    struct Case {
        const char* what;
        const Edit& edit;
        std::vector<int> source;
        long long wrong;
        long long unpaired;
    };
    const Case cases[] = {
        {"the truth itself", moved, {2, 0, 1, -1}, 0, 0},
        {"a twin of the source is as good as the source", moved, {2, 1, 0, -1}, 0, 0},
        {"records that continue one left unpaired", moved, {-1, -1, -1, -1}, 0, 2},
        {"paired by place", moved, {0, 1, 2, -1}, 2, 0},
        {"a new record paired", moved, {2, 0, -1, 1}, 1, 0},
        {"one old record given to two new ones", moved, {2, 0, 0, -1}, 1, 0},
        {"an old record past the end of the list", moved, {2, 0, -1, 3}, 1, 0},
        {"the original paired, its copy not", pasted, {0, -1, 1}, 0, 0},
        {"the copy paired in its original's place", pasted, {-1, 0, 1}, 0, 0},
        {"the original and its copy both paired", pasted, {0, 0, 1}, 1, 0},
        {"neither paired", pasted, {-1, -1, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict verdict = judge(c.edit, c.source);
        EXPECT_EQ(verdict.figures.wrong, c.wrong);
        EXPECT_EQ(verdict.figures.unpaired, c.unpaired);
        EXPECT_EQ(static_cast<long long>(verdict.wrong.size()), c.wrong);
        EXPECT_EQ(static_cast<long long>(verdict.unpaired.size()), c.unpaired);
    }
    // An answer of the wrong length is wrong throughout.
    EXPECT_EQ(judge(moved, {2, 0}).figures.wrong, 4);
    // A failure says what went wrong and shows the records' texts.
    const Verdict by_place = judge(moved, {0, 1, 2, -1});
    ASSERT_FALSE(by_place.wrong.empty());
    const std::string& failure = by_place.wrong[0];
    EXPECT_NE(failure.find("new[0] was paired with old[0], but it continues old[2]"), std::string::npos) << failure;
    EXPECT_NE(failure.find(A), std::string::npos) << failure;
    EXPECT_NE(failure.find(B), std::string::npos) << failure;
    EXPECT_NE(failure.find("alike in everything to old[1]"), std::string::npos) << failure;
}

// Every generated edit can be made again from the call its failures name,
// and the truth, answered as a pairing would answer it, is judged right.
TEST(RecordPairingTruth, GeneratedEditsAreRepeatableAndTheirTruthConsistent)
{
    for (const Planned& planned : plan(SEEDS[0], 300, Sizes::Test)) {
        const Edit edit = make_edit(planned);
        SCOPED_TRACE(edit.made_by);
        const Edit again = make_edit(planned.kind, shape_named(edit.shape), edit.seed, edit.length);
        EXPECT_EQ(again.before, edit.before);
        EXPECT_EQ(again.after, edit.after);
        ASSERT_EQ(edit.truth.size(), edit.after.size());
        std::vector<int> answer;
        std::set<int> taken;
        for (const Truth& t : edit.truth) {
            int source = -1;
            for (const int o : t.sources) {
                if (taken.insert(o).second) {
                    source = o;
                    break;
                }
            }
            answer.push_back(source);
        }
        const Verdict verdict = judge(edit, answer);
        EXPECT_EQ(verdict.figures.wrong, 0) << (verdict.wrong.empty() ? "" : verdict.wrong[0]);
        EXPECT_EQ(verdict.figures.unpaired, 0) << (verdict.unpaired.empty() ? "" : verdict.unpaired[0]);
    }
}

}  // namespace
}  // namespace cq::test
