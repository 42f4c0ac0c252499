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
    Json s = {{"storyboard", id}, {"mark", mark}, {"img_prompt", prompt}};
    if (*passage)
        s["org_story_part"] = passage;
    return s;
}

// The mark of the old record each new one continues, "+" for none.
std::vector<std::string> continued(const QString& kind, const Json& before, const Json& after)
{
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
const char* const PN = "店小二端上一壶热酒，退了下去。";
// Their prompts, and each one reworded as an LLM rewrites a prompt.
const char* const IA = "雪夜，客栈门口，张三推门而入，风雪灌入，中景";
const char* const IB = "昏暗角落，李四低头擦拭旧刀，烛光摇曳，近景";
const char* const IC = "柜台后，掌柜探出头满脸堆笑，暖色灯光，中景";
const char* const ID = "张三与李四相对而坐，沉默对视，双人中景";
const char* const IN = "店小二端上热酒后退下，桌面特写";
const char* const IB2 = "昏暗的角落里，李四低着头擦拭一柄旧刀，烛光轻轻摇曳，近景";
const char* const IC2 = "柜台后面，掌柜探出头来满脸堆笑，暖黄色灯光，中景";

Json with_passages()
{
    return Json::array(
        {shot("A", "1-01", PA, IA), shot("B", "1-02", PB, IB), shot("C", "1-03", PC, IC), shot("D", "1-04", PD, ID)});
}

Json without_passages()
{
    return Json::array(
        {shot("A", "1-01", "", IA), shot("B", "1-02", "", IB), shot("C", "1-03", "", IC), shot("D", "1-04", "", ID)});
}

// A storyboard rewritten, and the mark of the old shot each new one continues.
struct ShotCase {
    const char* what;
    Json before;
    Json after;
    std::vector<std::string> continues;
};

template <size_t N>
void expect_continued(const ShotCase (&cases)[N])
{
    for (const ShotCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(continued(KIND_STORYBOARD, c.before, c.after), c.continues);
    }
}

TEST(RecordPairing, ShotsPairByWhoTheyAreWhateverTheirNumbers)
{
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
        {"B's prompt reworded, no passages",
         without_passages(),
         Json::array({shot("A", "1-01", "", IA), shot("B", "1-02", "", IB2), shot("C", "1-03", "", IC),
                      shot("D", "1-04", "", ID)}),
         {"A", "B", "C", "D"}},
        {"every prompt rewritten past recognition, order and numbers kept",
         without_passages(),
         Json::array({shot("A", "1-01", "", "黎明"), shot("B", "1-02", "", "正午"), shot("C", "1-03", "", "黄昏"),
                      shot("D", "1-04", "", "深夜")}),
         {"A", "B", "C", "D"}},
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
    expect_continued(cases);
}

// Likeness is read from all a record says, its passage among the rest: a
// passage with a typo fixed is the same shot, short prompts alike but for a
// word are told by that word, and a long list pairs as a short one does.
TEST(RecordPairing, ARecordIsTheOneItMostResembles)
{
    const auto alley = [](const char* mark, const char* id, const char* tail) {
        return shot(mark, id, "", (std::string("雨夜巷口，镜头") + tail).c_str());
    };
    const Json four_alike = Json::array(
        {alley("1", "1-01", "1"), alley("2", "1-02", "2"), alley("3", "1-03", "3"), alley("4", "1-04", "4")});
    const char* const PB_TYPO = "李四坐在角落裡，低头擦拭一柄旧刀。";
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
    };
    expect_continued(cases);

    // Long lists, every prompt reworded and a shot inserted: each shot is
    // still found, however long the list.
    for (const int count : {200, 2000}) {
        SCOPED_TRACE(count);
        const Json before = long_storyboard(count, false);
        const Json after = long_storyboard(count, true, count / 2);
        std::vector<std::string> expected;
        for (const Json& s : after)
            expected.push_back(s.value("mark", "?"));
        EXPECT_EQ(continued(KIND_STORYBOARD, before, after), expected);
    }
}

// A resource renamed, its description kept, is the same resource; a scene
// renamed is known by its set-ups; set-ups are known by what they show, not
// by the ids their places give them.
TEST(RecordPairing, RenamedResourcesAndRenumberedSetUpsAreFound)
{
    const auto person = [](const char* mark, const char* name, const char* look, const char* past) {
        return Json{{"name", name},       {"mark", mark},          {"image_prompt", look},
                    {"background", past}, {"personality", "沉稳"}, {"costume_image_file_path", ""}};
    };
    EXPECT_EQ(continued(KIND_CHARACTER,
                        Json::array({person("x", "林月", "二十岁女子，青衣长发", "江南绣娘"),
                                     person("y", "周星", "三十岁男子，短发布衣", "镖局镖师")}),
                        Json::array({person("x", "林玥", "二十岁女子，青衣长发", "江南绣娘"),
                                     person("y", "周星", "三十岁男子，短发布衣", "镖局镖师")})),
              (std::vector<std::string>{"x", "y"}));

    const auto prop = [](const char* mark, const char* name, const char* design) {
        return Json{{"prop_name", name}, {"mark", mark}, {"usage", "照明"}, {"design", design}, {"color", "红"}};
    };
    EXPECT_EQ(continued(KIND_PROP, Json::array({prop("p", "灯笼", "竹骨纸面，上书福字"), prop("q", "油灯", "铜座")}),
                        Json::array({prop("q", "油灯", "铜座"), prop("p", "红灯笼", "竹骨纸面，上书福字")})),
              (std::vector<std::string>{"q", "p"}));

    const auto setup = [](const char* mark, const char* id, const char* type, const char* prompt) {
        return Json{{"shot_id", id}, {"mark", mark}, {"shot_type", type}, {"prompt", prompt}, {"img_file_path", ""}};
    };
    const Json setups =
        Json::array({setup("a", "S2-A", "远景", "城门全貌，月光"), setup("b", "S2-B", "近景", "门环特写"),
                     setup("c", "S2-C", "中景", "守卫倚墙打盹")});
    const Json renumbered =
        Json::array({setup("n", "S2-A", "俯拍", "城楼俯瞰长街"), setup("a", "S2-B", "远景", "城门全貌，月光"),
                     setup("b", "S2-C", "近景", "门环特写"), setup("c", "S2-D", "中景", "守卫倚墙打盹")});
    const std::vector<int> source = rewritten_source(setups, renumbered, setup_identity);
    EXPECT_EQ(source, (std::vector<int>{-1, 0, 1, 2}));

    const auto scene = [&](const char* mark, const char* name) {
        return Json{{"scene_name", name}, {"mark", mark}, {"era", "明朝"}, {"camera_setups", setups}};
    };
    EXPECT_EQ(continued(KIND_SCENE, Json::array({scene("s", "城门")}), Json::array({scene("s", "北城门")})),
              (std::vector<std::string>{"s"}));
}

TEST(RecordPairing, ResourcesPairByTheirNameAndSetUpsByTheirIdThenContent)
{
    const auto person = [](const char* mark, const char* name, const char* look) {
        return Json{{"name", name}, {"mark", mark}, {"character_description", look}};
    };
    EXPECT_EQ(continued(KIND_CHARACTER, Json::array({person("x", "林月", "长发"), person("y", "周星", "短发")}),
                        Json::array({person("y", "周星", "短发，戴帽"), person("x", "林月", "长发"),
                                     person("n", "新人", "光头")})),
              (std::vector<std::string>{"y", "x", "+"}));
    // Two characters of one name are told apart by the rest of what they are.
    EXPECT_EQ(continued(KIND_CHARACTER,
                        Json::array({person("a", "路人", "挑夫，背着担子"), person("b", "路人", "书生，手持折扇")}),
                        Json::array({person("b", "路人", "书生，手持折扇"), person("a", "路人", "挑夫，背着担子")})),
              (std::vector<std::string>{"b", "a"}));

    const auto setup = [](const char* mark, const char* id, const char* angle) {
        return Json{{"shot_id", id}, {"mark", mark}, {"angle", angle}, {"img_file_path", "机位/x.jpg"}};
    };
    const Json setups = Json::array({setup("p", "A2", "俯拍全景"), setup("q", "A2", "仰拍特写")});
    const std::vector<int> source = rewritten_source(
        setups, Json::array({setup("q", "A2", "仰拍特写"), setup("p", "A2", "俯拍全景")}), setup_identity);
    EXPECT_EQ(source, (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace cq::test
