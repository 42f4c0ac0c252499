// A list rewritten as a whole is paired with the list it replaced by who
// each record is, never by where it stands or by the number that follows
// its place.
#include "workspace/record_pairing.h"

#include "data/json_values.h"
#include "support/long_storyboard.h"
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cq::test {
namespace {

// A shot: its id, its passage ("" for none) and its picture prompt; `mark`
// is read by the test alone.
Json shot(const char* mark, const char* id, const char* passage, const char* prompt)
{
    // The passage key is left out, not stored empty, when there is none, so such a shot has no
    // `org_story_part` at all. An empty id or prompt is still stored, as "".
    Json s = {{"storyboard", id}, {"mark", mark}, {"img_prompt", prompt}};
    if (*passage)
        s["org_story_part"] = passage;
    return s;
}

// The mark of the old record each new one continues, "+" for none.
std::vector<std::string> continued(const QString& kind, const Json& before, const Json& after)
{
    // `source` holds, for each new record in its order, the index of the old record it continues,
    // or a negative number. The mark is then read from `before`, not from `after`, so a wrong pair
    // shows up as the wrong letter: {0, -1, 1} over A, B gives "A", "+", "B".
    const std::vector<int> source = rewritten_source(kind, before, after);
    std::vector<std::string> marks;
    for (const int from : source)
        marks.push_back(from < 0 ? "+" : before[static_cast<size_t>(from)].value("mark", "?"));
    return marks;
}

// Four shots of one story, told by their passages.
const char* const PA = "张三推开客栈的门，寒风卷着雪灌进来。";
const char* const PB = "李四坐在角落里，低头擦拭一柄旧刀。";
const char* const PC = "掌柜的从柜台后探出头，满脸堆笑。";
const char* const PD = "张三在李四对面坐下，两人对视良久。";
// The passage of the shot the cases insert. The two base lists do not hold it, so a shot that has
// it finds no old shot to continue there.
const char* const PN = "店小二端上一壶热酒，退了下去。";
// Their prompts, and each one reworded as an LLM rewrites a prompt.
const char* const IA = "雪夜，客栈门口，张三推门而入，风雪灌入，中景";
const char* const IB = "昏暗角落，李四低头擦拭旧刀，烛光摇曳，近景";
const char* const IC = "柜台后，掌柜探出头满脸堆笑，暖色灯光，中景";
const char* const ID = "张三与李四相对而坐，沉默对视，双人中景";
// The prompt of the inserted shot, the partner of PN; it stands alone where the cases go without
// passages.
const char* const IN = "店小二端上热酒后退下，桌面特写";
// IB2 and IC2 keep the person, the action and the framing at the end of IB and IC and change only
// the words around them. They must stay nearer to their own old prompt than to the other one, or
// the cases that swap B and C would prove nothing.
const char* const IB2 = "昏暗的角落里，李四低着头擦拭一柄旧刀，烛光轻轻摇曳，近景";
const char* const IC2 = "柜台后面，掌柜探出头来满脸堆笑，暖黄色灯光，中景";

// Passage and prompt both point to the same shot here. The ids count up with the list, so a shot
// put in or taken out shifts the id of each one after it once the list is renumbered.
Json with_passages()
{
    return Json::array(
        {shot("A", "1-01", PA, IA), shot("B", "1-02", PB, IB), shot("C", "1-03", PC, IC), shot("D", "1-04", PD, ID)});
}

// The same four shots with no `org_story_part` key, which leaves the prompt as the only text that
// can tell them apart.
Json without_passages()
{
    return Json::array(
        {shot("A", "1-01", "", IA), shot("B", "1-02", "", IB), shot("C", "1-03", "", IC), shot("D", "1-04", "", ID)});
}

// A storyboard rewritten, and the mark of the old shot each new one continues.
struct ShotCase {
    // Shown as the trace of a failure, so it should tell this case from the others of its table.
    const char* what;
    Json before;
    Json after;
    // One entry for each shot of `after`, in the order of `after`. A dropped old shot shows only
    // by its absence: with B gone from A, B, C, D this is {"A", "C", "D"}.
    std::vector<std::string> continues;
};

// The array is taken by reference so that N is deduced from the table; a case can be added without
// keeping a count anywhere.
template <size_t N>
void expect_continued(const ShotCase (&cases)[N])
{
    for (const ShotCase& c : cases) {
        // All cases go through the same EXPECT line, so only this trace tells which one failed.
        // EXPECT lets the cases after a failed one still run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(continued(KIND_STORYBOARD, c.before, c.after), c.continues);
    }
}

// Ids are there to mislead. With N put in after A, N gets 1-02, which was B's id, and B moves to
// 1-03; pairing by id would hand B's identity to N, while the expected answer is A, +, B, C, D.
TEST(RecordPairing, ShotsPairByWhoTheyAreWhateverTheirNumbers)
{
    // Where B is pasted a second time, both copies match the old B in passage, prompt and id. The
    // one that comes first in the list continues it and the later one is new, whether it stands
    // right below or at the end.
    const ShotCase cases[] = {
        {"a shot inserted after A, renumbered",
         with_passages(),
         Json::array({shot("A", "1-01", PA, IA), shot("N", "1-02", PN, IN), shot("B", "1-03", PB, IB),
                      shot("C", "1-04", PC, IC), shot("D", "1-05", PD, ID)}),
         {"A", "+", "B", "C", "D"}},
        {"B dropped, renumbered",
         with_passages(),
         Json::array({shot("A", "1-01", PA, IA), shot("C", "1-02", PC, IC), shot("D", "1-03", PD, ID)}),
         {"A", "C", "D"}},
        {"B and C swapped, renumbered",
         with_passages(),
         Json::array({shot("A", "1-01", PA, IA), shot("C", "1-02", PC, IC), shot("B", "1-03", PB, IB),
                      shot("D", "1-04", PD, ID)}),
         {"A", "C", "B", "D"}},
        {"two shots sharing one id, swapped",
         Json::array({shot("A", "1-01", PA, IA), shot("B", "1-02", PB, IB), shot("C", "1-02", PC, IC),
                      shot("D", "1-03", PD, ID)}),
         Json::array({shot("A", "1-01", PA, IA), shot("C", "1-02", PC, IC), shot("B", "1-02", PB, IB),
                      shot("D", "1-03", PD, ID)}),
         {"A", "C", "B", "D"}},
        {"every id edited",
         with_passages(),
         Json::array({shot("A", "2-01", PA, IA), shot("B", "2-02", PB, IB), shot("C", "2-03", PC, IC),
                      shot("D", "2-04", PD, ID)}),
         {"A", "B", "C", "D"}},
        {"a copy of B pasted below it without renumbering",
         with_passages(),
         Json::array({shot("A", "1-01", PA, IA), shot("B", "1-02", PB, IB), shot("B2", "1-02", PB, IB),
                      shot("C", "1-03", PC, IC), shot("D", "1-04", PD, ID)}),
         {"A", "B", "+", "C", "D"}},
        {"a copy of B pasted far from it",
         with_passages(),
         Json::array({shot("A", "1-01", PA, IA), shot("B", "1-02", PB, IB), shot("C", "1-03", PC, IC),
                      shot("D", "1-04", PD, ID), shot("B2", "1-02", PB, IB)}),
         {"A", "B", "C", "D", "+"}},
        {"B's prompt reworded, no passages",
         without_passages(),
         Json::array({shot("A", "1-01", "", IA), shot("B", "1-02", "", IB2), shot("C", "1-03", "", IC),
                      shot("D", "1-04", "", ID)}),
         {"A", "B", "C", "D"}},
        {"every prompt rewritten past recognition, order and numbers kept: nothing pairs by place alone",
         without_passages(),
         Json::array({shot("A", "1-01", "", "黎明"), shot("B", "1-02", "", "正午"), shot("C", "1-03", "", "黄昏"),
                      shot("D", "1-04", "", "深夜")}),
         {"+", "+", "+", "+"}},
        {"a shot inserted before a reworded B, renumbered",
         without_passages(),
         Json::array({shot("A", "1-01", "", IA), shot("N", "1-02", "", IN), shot("B", "1-03", "", IB2),
                      shot("C", "1-04", "", IC), shot("D", "1-05", "", ID)}),
         {"A", "+", "B", "C", "D"}},
        {"B and C swapped and both reworded, renumbered",
         without_passages(),
         Json::array({shot("A", "1-01", "", IA), shot("C", "1-02", "", IC2), shot("B", "1-03", "", IB2),
                      shot("D", "1-04", "", ID)}),
         {"A", "C", "B", "D"}},
        {"B and C swapped, B reworded, C rewritten past recognition: C is named, never B's",
         without_passages(),
         Json::array({shot("A", "1-01", "", IA), shot("C", "1-02", "", "黄昏"), shot("B", "1-03", "", IB2),
                      shot("D", "1-04", "", ID)}),
         {"A", "+", "B", "D"}},
        {"a passage given to a shot that had none",
         without_passages(),
         Json::array({shot("A", "1-01", "", IA), shot("B", "1-02", PB, IB), shot("C", "1-03", "", IC),
                      shot("D", "1-04", "", ID)}),
         {"A", "B", "C", "D"}},
        {"two shots of one passage, one reworded, swapped",
         Json::array({shot("A", "1-01", PA, IA), shot("B", "1-02", PA, IB)}),
         Json::array(
             {shot("B", "1-01", PA, IB), shot("A", "1-02", PA, "雪夜，客栈门口，张三推门而入，风雪灌入，近景")}),
         {"B", "A"}},
        {"of two shots sharing a passage, one dropped and the other rewritten: the passage alone tells nothing",
         Json::array({shot("A", "1-01", PA, IA), shot("B", "1-02", PA, IB)}),
         Json::array({shot("X", "1-01", PA, "黄昏，渡口，孤舟横在岸边，远景")}),
         {"+"}},
        {"two shots of different passages, however alike their prompts",
         Json::array({shot("A", "1-01", PA, IA)}),
         Json::array({shot("X", "1-01", PB, IA)}),
         {"+"}},
        {"blank shots pair in their order, one appended",
         Json::array({shot("a", "1-01", "", ""), shot("b", "1-02", "", "")}),
         Json::array({shot("a", "1-01", "", ""), shot("b", "1-02", "", ""), shot("n", "1-03", "", "")}),
         {"a", "b", "+"}},
    };
    // The last cases of the table set the limits of a passage. Two old shots share PA, so PA on a
    // rewritten shot does not say which of them it was, and the answer is "+". PA against PB keeps
    // two shots apart even though both have the prompt IA and the id 1-01.
    expect_continued(cases);
}

// Likeness is read from all a record says, its passage among the rest: a
// passage with a typo fixed is the same shot, short prompts alike but for a
// word are told by that word, and a long list pairs as a short one does.
TEST(RecordPairing, ARecordIsTheOneItMostResembles)
{
    // These shots have the same opening and no passage, so the tail is the only text that differs
    // between them.
    const auto alley = [](const char* mark, const char* id, const char* tail) {
        // The joined string is a temporary that lives until the end of this return statement, long
        // enough for `shot` to copy its text into the Json.
        return shot(mark, id, "", (std::string("雨夜巷口，镜头") + tail).c_str());
    };
    // Used as the old list of two cases. In the first, a new shot with the tail 9 takes the top
    // place and the id 1-01, so old shot 1 now stands second as 1-02 with its tail grown to
    // "1，细雨". Both place and id then point one shot off, and only the digit is right.
    const Json four_alike = Json::array(
        {alley("1", "1-01", "1"), alley("2", "1-02", "2"), alley("3", "1-03", "3"), alley("4", "1-04", "4")});
    // Differs from PB in one character, 裡 for 里. A test for equal passages would call the two
    // different, so the pair has to come from likeness.
    const char* const PB_TYPO = "李四坐在角落裡，低头擦拭一柄旧刀。";
    // In the reverse shot case B1 and B2 share PB, B1 is dropped, and the reworded B2 gets 1-02,
    // the id B1 had. Passage and id alone would accept B1; the prompt has to decide for B2.
    const ShotCase cases[] = {
        {"one character of B's passage changed, nothing else",
         with_passages(),
         Json::array({shot("A", "1-01", PA, IA), shot("B", "1-02", PB_TYPO, IB), shot("C", "1-03", PC, IC),
                      shot("D", "1-04", PD, ID)}),
         {"A", "B", "C", "D"}},
        {"every passage re-punctuated, a shot inserted, renumbered",
         with_passages(),
         Json::array({shot("A", "1-01", "张三推开客栈的门，寒风卷着雪灌进来", IA), shot("N", "1-02", PN, IN),
                      shot("B", "1-03", "李四坐在角落里、低头擦拭一柄旧刀", IB),
                      shot("C", "1-04", "掌柜的从柜台后探出头、满脸堆笑", IC),
                      shot("D", "1-05", "张三在李四对面坐下，两人对视良久！", ID)}),
         {"A", "+", "B", "C", "D"}},
        {"short alike prompts reworded, one inserted at the top, renumbered",
         four_alike,
         Json::array({alley("N", "1-01", "9"), alley("1", "1-02", "1，细雨"), alley("2", "1-03", "2，细雨"),
                      alley("3", "1-04", "3，细雨"), alley("4", "1-05", "4，细雨")}),
         {"+", "1", "2", "3", "4"}},
        {"short alike prompts, two swapped and reworded, numbers left in list order",
         four_alike,
         Json::array({alley("1", "1-01", "1"), alley("3", "1-02", "3，细雨绵绵，路灯昏黄"),
                      alley("2", "1-03", "2，细雨绵绵，路灯昏黄"), alley("4", "1-04", "4")}),
         {"1", "3", "2", "4"}},
        {"a shot and its reverse shot share a passage: the one dropped is not the one reworded",
         Json::array({shot("A", "1-01", PA, IA), shot("B1", "1-02", PB, "李四正面近景，低头擦刀，烛光摇曳"),
                      shot("B2", "1-03", PB, "反打镜头，李四身后的客栈门口，风雪灌入"), shot("C", "1-04", PC, IC)}),
         Json::array({shot("A", "1-01", PA, IA), shot("B2", "1-02", PB, "反打镜头：李四身后的客栈大门口，风雪不断灌入"),
                      shot("C", "1-03", PC, IC)}),
         {"A", "B2", "C"}},
        {"two shots saying the same words in another order swapped, one given a stop",
         Json::array({shot("A", "1-01", "", "特写，渡口，李四倚窗远望，烛光摇曳"), shot("B", "1-02", "", IB),
                      shot("C", "1-03", "", "渡口，特写，李四倚窗远望，烛光摇曳")}),
         Json::array({shot("C", "1-01", "", "渡口，特写，李四倚窗远望，烛光摇曳。"), shot("B", "1-02", "", IB),
                      shot("A", "1-03", "", "特写，渡口，李四倚窗远望，烛光摇曳")}),
         {"C", "B", "A"}},
        {"the same two swapped and both reworded: which is which cannot be told",
         Json::array({shot("A", "1-01", "", "特写，渡口，李四倚窗远望，烛光摇曳"), shot("B", "1-02", "", IB),
                      shot("C", "1-03", "", "渡口，特写，李四倚窗远望，烛光摇曳")}),
         Json::array({shot("C", "1-01", "", "渡口，特写，李四默默倚窗远望，烛光摇曳"), shot("B", "1-02", "", IB),
                      shot("A", "1-03", "", "特写，渡口，李四倚窗远望，烛光轻轻摇曳")}),
         {"+", "B", "+"}},
    };
    // The last two cases differ by how much is left to go on. Shots A and C use the same phrases
    // with the first two exchanged. When one gains only a full stop and the other is unchanged,
    // both are found; when words are added to both, neither is paired, and only B between them
    // keeps its old shot.
    expect_continued(cases);

    // Long lists, every prompt reworded and a shot inserted: each shot is
    // still found, however long the list.
    for (const int count : {200, 2000}) {
        // Tells the two list lengths apart in a failure message.
        SCOPED_TRACE(count);
        const Json before = long_storyboard(count, false);
        const Json after = long_storyboard(count, true, count / 2);
        // The marks of the new list are themselves the answer: `continued` gives the marks of old
        // shots and "+" for none, so a reworded shot must match under its own mark and the
        // inserted one under "+".
        std::vector<std::string> expected;
        for (const Json& s : after)
            expected.push_back(s.value("mark", "?"));
        EXPECT_EQ(continued(KIND_STORYBOARD, before, after), expected);
    }
}

// A list of shots in a new order, renumbered: `order` names the shots by
// their marks ("+" with `extra`: a new shot of that prompt), each prompt
// with `appended` after it.
Json arranged(const Json& shots, const std::vector<std::string>& order, const char* extra = "",
              const char* appended = "")
{
    // Copies the shots in the wanted order and then writes the ids over from the new places, so an
    // id in the result says nothing about where a shot came from.
    Json out = Json::array();
    for (const std::string& mark : order) {
        // Without `extra`, a "+" falls through to the search below and is looked up as a mark like
        // the others. A new shot made here does not get `appended`.
        if (mark == "+" && *extra) {
            out.push_back(shot("+", "", "", extra));
            continue;
        }
        // The search does not stop at the first hit: a mark that two shots share brings in both,
        // and a mark that none has brings in nothing. Marks should therefore be distinct in a list
        // passed here.
        for (const Json& s : shots) {
            if (s.value("mark", "") == mark) {
                Json copy = s;
                for (const char* key : {"img_prompt", "video_prompt"}) {
                    // The key is checked first because many shots have no `video_prompt`, and the
                    // reordered copy must not gain a field the old shot lacked.
                    if (copy.contains(key) && *appended)
                        copy[key] = copy[key].get<std::string>() + appended;
                }
                out.push_back(std::move(copy));
            }
        }
    }
    // Ids are written without a leading zero, "1-1" up to "1-14" for fourteen shots. Lists written
    // out by hand use "1-01", so against those no id matches as text.
    for (size_t i = 0; i < out.size(); ++i)
        out[i]["storyboard"] = "1-" + std::to_string(i + 1);
    return out;
}

// Given back to `arranged` as the order, this leaves a list as it stands and only numbers it.
std::vector<std::string> marks_of(const Json& shots)
{
    std::vector<std::string> marks;
    for (const Json& s : shots)
        marks.push_back(s.value("mark", "?"));
    return marks;
}

// Fourteen short shots of one scene, as a storyboard words them: framings of
// a few actions, and two that differ in their framing alone.
Json fourteen_short()
{
    // The two that differ in framing alone are the seventh and eighth. The loop below runs to 14,
    // so the table and that bound have to change together.
    static const char* const prompts[] = {"全景，客栈大堂灯火通明", "中景，张三推门而入",   "近景，张三抖落肩上的雪",
                                          "中景，掌柜迎上前来",     "特写，掌柜满脸堆笑",   "全景，大堂里坐满食客",
                                          "远景，王五低头沉思",     "近景，王五低头沉思",   "中景，李四举杯痛饮",
                                          "特写，酒杯重重落在桌上", "中景，张三在角落坐下", "近景，店小二端上热酒",
                                          "全景，门外风雪更紧",     "特写，烛火摇曳"};
    Json shots = Json::array();
    for (int i = 0; i < 14; ++i)
        shots.push_back(shot(std::to_string(i + 1).c_str(), "", "", prompts[i]));
    // The shots were made with empty ids; this keeps their order and fills in 1-1 to 1-14.
    return arranged(shots, marks_of(shots));
}

// A pair is made only where it is sure: records swapped, rotated or moved
// pair as records inserted do; what only its place or a text every record
// says would pair is new; what cannot be told apart is left unpaired.
TEST(RecordPairing, APairIsMadeOnlyWhereItIsSure)
{
    const Json short14 = fourteen_short();
    // Shots 1 and 2 share a passage, and their prompts differ in one character of the framing.
    // Once swapped, that character is all that says which is which.
    const Json two_framings = Json::array({shot("1", "1-01", PA, "全景，张三和李四坐在桌边"),
                                           shot("2", "1-02", PA, "远景，张三和李四坐在桌边"), shot("3", "1-03", PB, IB),
                                           shot("4", "1-04", PC, IC), shot("5", "1-05", PD, ID)});
    const char* const LONG_A = "雪夜客栈二楼回廊，张三手提灯笼缓步走过，窗纸上映出摇曳人影，远处传来更鼓声，中景";
    const char* const LONG_B = "雪夜客栈二楼回廊，李四手提灯笼缓步走过，窗纸上映出摇曳人影，远处传来更鼓声，中景";
    const char* const LONG_C = "雪夜客栈二楼回廊，王五手提灯笼缓步走过，窗纸上映出摇曳人影，远处传来更鼓声，中景";
    // The three prompts are the same but for the person's name. Hardly anything in such a long
    // text differs, so a plain score of likeness would come out high for the wrong pairs too.
    const Json long_twins =
        Json::array({shot("A", "1-01", "", LONG_A), shot("B", "1-02", "", LONG_B), shot("C", "1-03", "", LONG_C)});
    // Serves both as the order given to `arranged` and as the expected answer. Index 10 holds "11"
    // at first; after the erase the same index holds "12", so the swap must come second. The
    // result is 1 to 10, then 13, 12, 14.
    std::vector<std::string> deleted_and_swapped = marks_of(short14);
    deleted_and_swapped.erase(deleted_and_swapped.begin() + 10);  // 11 goes
    std::swap(deleted_and_swapped[10], deleted_and_swapped[11]);  // 12 and 13 change places
    // T1 and T2 have the same prompt. With D gone T1 stands in D's place and T2 in T1's, so
    // pairing by place would give T2 the old T1 and leave the old T2 unused.
    const Json twins_below =
        Json::array({shot("A", "1-01", "", IA), shot("D", "1-02", "", "特写，酒杯重重落在桌上"),
                     shot("T1", "1-03", "", IB), shot("T2", "1-04", "", IB), shot("C", "1-05", "", IC)});
    // Takes the shot by value, so the role list goes on a copy that is then returned.
    const auto with_roles = [](Json s, const char* who) {
        s["img_role_list"] = Json::array({Json{{"role_name", who}, {"img_path", ""}}});
        return s;
    };
    const Json with_people =
        Json::array({with_roles(shot("A", "1-01", "掌柜一言不发地转身走了，远处传来更鼓声。",
                                     "中景，客栈大堂，掌柜转身离去，月色清冷"),
                                "掌柜"),
                     with_roles(shot("B", "1-02", PB, IB), "李四"), with_roles(shot("C", "1-03", PC, IC), "掌柜"),
                     with_roles(shot("D", "1-04", PD, ID), "张三")});
    // Only the first shot is exchanged. The new one keeps the id 1-01, the place, the hall and
    // long stretches of both the passage and the prompt; the person, the framing and the light
    // differ. The expected "+" says that so much shared wording is still not enough.
    Json people_replaced = with_people;
    people_replaced[0] = with_roles(shot("+", "1-01", "忽然，捕快一言不发地转身走了，远处传来更鼓声。",
                                         "近景，客栈大堂，捕快缓缓转身离去，烛光摇曳"),
                                    "捕快");
    // The cases that append a phrase add the same words to each prompt. That makes all shots more
    // alike without telling any two apart, so the swapped ones must still be found by the few
    // words that were theirs before.
    const ShotCase cases[] = {
        {"two framings of one passage swapped, numbers in list order",
         two_framings,
         arranged(two_framings, {"2", "1", "3", "4", "5"}),
         {"2", "1", "3", "4", "5"}},
        {"a phrase appended to every prompt, two framings swapped",
         short14,
         arranged(short14, {"1", "2", "3", "4", "5", "6", "8", "7", "9", "10", "11", "12", "13", "14"}, "",
                  "，路灯昏黄"),
         {"1", "2", "3", "4", "5", "6", "8", "7", "9", "10", "11", "12", "13", "14"}},
        {"two long prompts differing in one name, swapped",
         long_twins,
         arranged(long_twins, {"B", "A", "C"}),
         {"B", "A", "C"}},
        {"three long prompts differing in one name, rotated",
         long_twins,
         arranged(long_twins, {"C", "A", "B"}),
         {"C", "A", "B"}},
        {"one deleted, the two after it swapped, a phrase appended to every prompt", short14,
         arranged(short14, deleted_and_swapped, "", "，路灯昏黄"), deleted_and_swapped},
        {"a shot deleted just above two twins: the twins are the twins",
         twins_below,
         arranged(twins_below, {"A", "T1", "T2", "C"}),
         {"A", "T1", "T2", "C"}},
        {"a shot deleted and one of other people doing the same in the same place put in: it is new",
         with_people,
         people_replaced,
         {"+", "B", "C", "D"}},
        {"every prompt rewritten past recognition and one inserted at the top: nothing pairs",
         without_passages(),
         Json::array({shot("+", "1-01", "", IN), shot("A", "1-02", "", "黎明"), shot("B", "1-03", "", "正午"),
                      shot("C", "1-04", "", "黄昏"), shot("D", "1-05", "", "深夜")}),
         {"+", "+", "+", "+", "+"}},
    };
    expect_continued(cases);
}

// A text that every record says is no evidence: twenty shots whose video
// prompts are all 「固定镜头」, one replaced by another shot of its place and
// an unrelated shot put at the top; scenes of one era and style; ten
// thousand identical shots under a new one.
TEST(RecordPairing, WhatEveryRecordSaysTellsNothing)
{
    static const char* const doings[] = {"推门而入", "低头擦刀", "倚窗远望", "举杯痛饮", "拔刀相向",
                                         "转身离去", "侧耳倾听", "抚琴低吟", "掀帘而出", "俯身拾起书信"};
    static const char* const people[] = {"张三", "李四"};
    Json twenty = Json::array();
    // The remainder picks the person and the half picks the action, so the twenty prompts are all
    // different: 7 gives people[1] with doings[3], and 6 the same action by people[0].
    for (int i = 0; i < 20; ++i) {
        const std::string prompt = std::string("客栈大堂，") + people[i % 2] + doings[i / 2];
        Json s = shot(std::to_string(i).c_str(), "", "", prompt.c_str());
        s["video_prompt"] = "固定镜头";
        twenty.push_back(std::move(s));
    }
    // Built side by side with `expected`, one entry for each shot pushed, to 21 in all. The two
    // must grow together or the comparison slips by one.
    Json replaced = Json::array();
    Json top = shot("U", "", "", "城楼上更夫敲响梆子，夜色深沉");
    top["video_prompt"] = "固定镜头";
    replaced.push_back(top);
    std::vector<std::string> expected{"+"};
    for (const Json& s : twenty) {
        if (s["mark"] == "7") {
            // Stands where shot 7 stood and shares with it the hall and the video prompt, which
            // the other old shots have as well. Nothing that was shot 7's own is left, so it
            // counts as new.
            Json other = shot("H2", "", "", "客栈大堂，掌柜拨弄算盘");
            other["video_prompt"] = "固定镜头";
            replaced.push_back(other);
            expected.push_back("+");
            continue;
        }
        replaced.push_back(s);
        expected.push_back(s["mark"]);
    }
    EXPECT_EQ(continued(KIND_STORYBOARD, twenty, replaced), expected);

    // Era and style are fixed here, so they are equal for any two scenes it makes.
    const auto scene = [](const char* mark, const char* name, const char* palette, const char* view) {
        return Json{{"scene_name", name},
                    {"mark", mark},
                    {"era", "明朝"},
                    {"design_style", "写实"},
                    {"color_palette", palette},
                    {"whole_view_prompt", view}};
    };
    // The teahouse takes the second place of the inn and shares its era, style and palette, but
    // has another name and no view. The old inn must be left without a successor, not handed to
    // it.
    EXPECT_EQ(
        continued(KIND_SCENE,
                  Json::array({scene("g", "城门", "冷蓝", "夜晚的古城门与城墙"),
                               scene("k", "客栈大堂", "暖黄", "热闹的客栈大堂，食客满座")}),
                  Json::array({scene("g", "城门", "冷蓝", "夜晚的古城门与城墙"), scene("t", "茶馆", "暖黄", "")})),
        (std::vector<std::string>{"g", "+"}));

    Json identical = Json::array();
    for (int i = 0; i < 10000; ++i)
        identical.push_back(shot("=", "", "", "固定机位，空镜"));
    // The new shot at the top moves each identical one down by one place, so equal places no
    // longer mean equal records.
    Json under_new = identical;
    under_new.insert(under_new.begin(), shot("+", "", "", "城楼上更夫敲响梆子，夜色深沉"));
    // Read as indices because the marks are all "=" and could not show which of the identical
    // shots was taken.
    const std::vector<int> source = rewritten_source(KIND_STORYBOARD, identical, under_new);
    // The sizes must agree before `front()` and the loop below read the list, hence ASSERT.
    ASSERT_EQ(source.size(), under_new.size());
    EXPECT_EQ(source.front(), -1);
    // Identical shots pair in their order: new 1 continues old 0, and new 10000 continues old
    // 9999. ASSERT stops at the first slip, where EXPECT could print thousands.
    for (size_t i = 1; i < source.size(); ++i)
        ASSERT_EQ(source[i], static_cast<int>(i) - 1) << i;
}

// A long list written with few words, every prompt lightly reworded: each
// shot finds its own old text wherever it moved, and a heavy polish of a
// short list with one inserted keeps every shot.
TEST(RecordPairing, MovedRecordsAreFoundWhereverTheyMoved)
{
    // Both lists have the same 2000 shots and nothing inserted; the checks below move the reworded
    // ones about and compare with this one.
    const Json before = long_storyboard(2000, false);
    const Json reworded = long_storyboard(2000, true);
    // Takes the list by value because it renumbers it. The ids then follow the new places: in the
    // reversed list the old last shot becomes 1-1.
    const auto check = [&](const char* what, Json after) {
        SCOPED_TRACE(what);
        for (size_t i = 0; i < after.size(); ++i)
            after[i]["storyboard"] = "1-" + std::to_string(i + 1);
        const std::vector<int> source = rewritten_source(KIND_STORYBOARD, before, after);
        // Two kinds of failure are counted apart: `wrong` for a shot tied to another shot's old
        // record, `unpaired` for an old shot not found again. A new shot that gets tied to an old
        // one falls under `wrong`, since the marks differ. Counting gives one message for each
        // kind instead of one for each shot.
        int wrong = 0;
        int unpaired = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            const std::string mark = after[i].value("mark", "?");
            if (source[i] < 0)
                unpaired += mark != "+";
            else
                wrong += before[static_cast<size_t>(source[i])].value("mark", "?") != mark;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(unpaired, 0);
    };
    Json reversed = Json::array();
    // The index is unsigned, so it is compared before it is lowered: the body sees 1999 down to 0,
    // and the loop ends without using the value after that.
    for (size_t i = reworded.size(); i-- > 0;)
        reversed.push_back(reworded[i]);
    check("reversed", reversed);
    Json last_first = Json::array();
    // Old shots 1960 to 1999 come first here, then the loop below adds 0 to 1959. Old shot 1960
    // thus lands at place 0 and old shot 0 at place 40, so shots move both ways, by different
    // distances.
    for (size_t i = reworded.size() - 40; i < reworded.size(); ++i)
        last_first.push_back(reworded[i]);
    for (size_t i = 0; i + 40 < reworded.size(); ++i)
        last_first.push_back(reworded[i]);
    check("the last 40 moved to the front", last_first);
    Json inserted = reworded;
    // Each new shot goes in front of the one before it, so they end up with 39 at the top and 0
    // right above the first old shot.
    for (int i = 0; i < 40; ++i)
        inserted.insert(inserted.begin(), shot("+", "", "", ("黑场，字幕浮现：第" + std::to_string(i) + "年").c_str()));
    check("40 inserted at the top", inserted);

    // Each prompt polished past half its words, its people, places and
    // framing kept, and a new shot at the top.
    static const char* const polished[][2] = {
        {"客栈大堂里灯火通明，食客满座，全景", "灯火映亮了整个客栈大堂，四下坐满了客人，全景镜头"},
        {"张三推开门，风雪涌入，中景", "门被张三一把推开，外头的风雪随之卷进屋里，中景"},
        {"掌柜从柜台后探出头，满脸堆笑，近景", "柜台后面的掌柜把脑袋探了出来，脸上堆着笑，近景"},
        {"李四独坐角落擦拭旧刀，特写", "角落里李四一个人坐着，慢慢擦着那把旧刀，特写"},
        {"店小二端着热酒穿过大堂，中景", "热酒被店小二端在手里，他快步穿过大堂，中景"},
        {"王五倚在窗边远望雪夜，远景", "雪夜里王五靠着窗框，目光投向远处，远景"},
    };
    Json before_polish = Json::array();
    Json after_polish = Json::array({shot("+", "", "", "城楼上更夫敲响梆子，夜色深沉")});
    std::vector<std::string> expected{"+"};
    // The index is the mark of both wordings, which ties each old prompt to its polished form. The
    // new list already has one shot at its head, so each polished shot stands one place lower than
    // its old one.
    for (size_t i = 0; i < std::size(polished); ++i) {
        const std::string mark = std::to_string(i);
        before_polish.push_back(shot(mark.c_str(), "", "", polished[i][0]));
        after_polish.push_back(shot(mark.c_str(), "", "", polished[i][1]));
        expected.push_back(mark);
    }
    // Both lists pass through `arranged` only to be numbered. The new shot keeps its place because
    // `extra` is empty here, so its "+" is looked up as a mark and found. It gets 1-1, the id the
    // first old shot had.
    EXPECT_EQ(continued(KIND_STORYBOARD, arranged(before_polish, marks_of(before_polish)),
                        arranged(after_polish, marks_of(after_polish))),
              expected);
}

// A resource renamed, its description kept, is the same resource; a scene
// renamed is known by its set-ups; set-ups are known by what they show, not
// by the ids their places give them.
TEST(RecordPairing, RenamedResourcesAndRenumberedSetUpsAreFound)
{
    // Personality and the empty costume path are the same for both people, so they cannot help to
    // tell them apart.
    const auto person = [](const char* mark, const char* name, const char* look, const char* past) {
        return Json{{"name", name},       {"mark", mark},          {"image_prompt", look},
                    {"background", past}, {"personality", "沉稳"}, {"costume_image_file_path", ""}};
    };
    // Only one character of the first name changes; look and background stay as they were and
    // carry the pair.
    EXPECT_EQ(continued(KIND_CHARACTER,
                        Json::array({person("x", "林月", "二十岁女子，青衣长发", "江南绣娘"),
                                     person("y", "周星", "三十岁男子，短发布衣", "镖局镖师")}),
                        Json::array({person("x", "林玥", "二十岁女子，青衣长发", "江南绣娘"),
                                     person("y", "周星", "三十岁男子，短发布衣", "镖局镖师")})),
              (std::vector<std::string>{"x", "y"}));

    const auto prop = [](const char* mark, const char* name, const char* design) {
        return Json{{"prop_name", name}, {"mark", mark}, {"usage", "照明"}, {"design", design}, {"color", "红"}};
    };
    // The renamed lantern also changes places with the lamp. Usage and color are equal for both
    // props, which leaves the design to link the lantern to its old record.
    EXPECT_EQ(continued(KIND_PROP, Json::array({prop("p", "灯笼", "竹骨纸面，上书福字"), prop("q", "油灯", "铜座")}),
                        Json::array({prop("q", "油灯", "铜座"), prop("p", "红灯笼", "竹骨纸面，上书福字")})),
              (std::vector<std::string>{"q", "p"}));

    const auto setup = [](const char* mark, const char* id, const char* type, const char* prompt) {
        return Json{{"shot_id", id}, {"mark", mark}, {"shot_type", type}, {"prompt", prompt}, {"img_file_path", ""}};
    };
    const Json setups =
        Json::array({setup("a", "S2-A", "远景", "城门全貌，月光"), setup("b", "S2-B", "近景", "门环特写"),
                     setup("c", "S2-C", "中景", "守卫倚墙打盹")});
    // The new set-up at the front takes S2-A and pushes the others on by one letter. S2-B, the
    // gate ring before, now names the wide view, so each id that both lists have points to the
    // wrong set-up.
    const Json renumbered =
        Json::array({setup("n", "S2-A", "俯拍", "城楼俯瞰长街"), setup("a", "S2-B", "远景", "城门全貌，月光"),
                     setup("b", "S2-C", "近景", "门环特写"), setup("c", "S2-D", "中景", "守卫倚墙打盹")});
    // Set-up lists are passed with `setup_identity` in place of a kind. The answer reads: the
    // first is new, and the next three continue old 0, 1 and 2.
    const std::vector<int> source = rewritten_source(setups, renumbered, setup_identity);
    EXPECT_EQ(source, (std::vector<int>{-1, 0, 1, 2}));

    const auto scene = [&](const char* mark, const char* name) {
        return Json{{"scene_name", name}, {"mark", mark}, {"era", "明朝"}, {"camera_setups", setups}};
    };
    // Name aside, the two scenes are equal, set-ups included, and those set-ups also carry the
    // same ids.
    EXPECT_EQ(continued(KIND_SCENE, Json::array({scene("s", "城门")}), Json::array({scene("s", "北城门")})),
              (std::vector<std::string>{"s"}));
}

TEST(RecordPairing, ResourcesPairByTheirNameAndSetUpsByWhatTheyShow)
{
    const auto person = [](const char* mark, const char* name, const char* look) {
        return Json{{"name", name}, {"mark", mark}, {"character_description", look}};
    };
    // A changed look does not break a pair whose name holds: y gains a hat and moves to the front,
    // yet continues the old y. The third person shares neither name nor look with the old two and
    // is new.
    EXPECT_EQ(continued(KIND_CHARACTER, Json::array({person("x", "林月", "长发"), person("y", "周星", "短发")}),
                        Json::array({person("y", "周星", "短发，戴帽"), person("x", "林月", "长发"),
                                     person("n", "新人", "光头")})),
              (std::vector<std::string>{"y", "x", "+"}));
    // A thin character renamed to the name of a deleted one: its name says
    // one, the rest the other, so it is not sure.
    EXPECT_EQ(continued(KIND_CHARACTER,
                        Json::array({person("x", "王小六", "瘦小少年"),
                                     person("y", "赵大", "四十岁壮汉，满脸络腮胡，身穿皮袄，腰挎朴刀")}),
                        Json::array({person("z", "赵大", "瘦小少年")})),
              (std::vector<std::string>{"+"}));
    // Two characters of one name are told apart by the rest of what they are.
    EXPECT_EQ(continued(KIND_CHARACTER,
                        Json::array({person("a", "路人", "挑夫，背着担子"), person("b", "路人", "书生，手持折扇")}),
                        Json::array({person("b", "路人", "书生，手持折扇"), person("a", "路人", "挑夫，背着担子")})),
              (std::vector<std::string>{"b", "a"}));

    // All set-ups made here have the same image path, and both below use the id A2, so the angle
    // is the only field that differs.
    const auto setup = [](const char* mark, const char* id, const char* angle) {
        return Json{{"shot_id", id}, {"mark", mark}, {"angle", angle}, {"img_file_path", "机位/x.jpg"}};
    };
    const Json setups = Json::array({setup("p", "A2", "俯拍全景"), setup("q", "A2", "仰拍特写")});
    const std::vector<int> source = rewritten_source(
        setups, Json::array({setup("q", "A2", "仰拍特写"), setup("p", "A2", "俯拍全景")}), setup_identity);
    // New 0 continues old 1 and new 1 continues old 0. An answer of {0, 1} would mean the shared
    // id or the place had decided.
    EXPECT_EQ(source, (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace cq::test
