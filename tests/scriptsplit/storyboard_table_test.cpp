/*
 * Exercises the storyboard table functions from single cells up to whole tables: reading cell
 * text, splitting reference names, repairing near-synonyms, parsing dialogue lines and validating
 * rows. The validation tests mostly build a passing table with valid_table(), change some of its
 * cells and compare the complete list of messages, so an extra, lost or reordered message fails as
 * well. The expected messages count rows from 1, while the code that changes a table indexes from
 * 0. Name checks against known characters, props and scenes stay off until a test passes the
 * matching set.
 */
#include "scriptsplit/storyboard_table.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

#include <functional>

using cq::Json;
using cq::test::u;
using cq::test::utf8;
using namespace cq::storyboard_table;

namespace {

// A row of episode 5 that passes every rule.
Json valid_row(int seq)
{
    Json row = Json::object();
    // Filling the row with empty cells first means a column without a value below still counts as
    // present; only erasing a key makes it a missing column.
    for (const QString& header : V8_COLUMNS())
        row[header.toStdString()] = "";
    row["集数"] = "5";
    row["分镜号"] = "5-" + std::to_string(seq);
    row["对应剧本原文"] = "Δ 李四推门而入";
    row["对应剧本章节号"] = "5-1";
    row["首帧画面景别"] = "中景";
    row["季节"] = "春天";
    row["时段"] = "夜间";
    row["天气"] = "下雨";
    row["内外"] = "室内";
    // The drive colon in these paths must not be taken for the one that ends the name: the cell
    // yields 客厅, not 客厅:D.
    row["引用场景参考图"] = "客厅:D:\\图\\客厅.png";
    row["图片引用人物参考图"] = "张三；\n李四:D:\\图\\李四.png";
    row["视频引用人物参考图"] = "张三";
    row["图片引用物品参考图"] = "灯笼";
    row["视频引用物品参考图"] = "";
    row["首帧图片提示词"] = "客厅内，所有物体及人物必须符合现实世界的大小比例";
    row["视频提示词"] = "视频从首帧图片开始，镜头缓推";
    row["台词"] = "张三（对白|愤怒）：'站住'|'Stop'";
    // This one value satisfies both the opening and the closing hook check, so a table of any
    // length passes until a test replaces it in the rows concerned.
    row["情绪功能"] = "开头钩子";
    return row;
}

// Shot numbers run from 5-1 upwards without a gap, because validation compares each number with
// the next one it expects.
Json valid_table(int rows = 3)
{
    Json table = Json::array();
    for (int i = 1; i <= rows; ++i)
        table.push_back(valid_row(i));
    return table;
}

// Fixes the episode at 5, matching valid_row(), and turns the messages into standard strings. A
// name set left at nullopt skips its check, which differs from passing an empty set: that one
// knows no name and rejects the reference.
std::vector<std::string> validate(const Json& rows, const std::optional<NameSet>& chars = std::nullopt,
                                  const std::optional<NameSet>& props = std::nullopt,
                                  const std::optional<NameSet>& scenes = std::nullopt)
{
    return utf8(validate_storyboard_rows(rows, 5, chars, props, scenes));
}

}  // namespace

TEST(StoryboardTable, ColumnsAndVocabulariesInTableOrder)
{
    // Stops the test on a wrong size, since front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(V8_COLUMNS().size(), 25);
    EXPECT_EQ(V8_COLUMNS().front(), u("集数"));
    EXPECT_EQ(V8_COLUMNS().indexOf(u("引用场景参考图")), 12);
    EXPECT_EQ(V8_COLUMNS().back(), u("情绪功能"));
    EXPECT_EQ(VALID_SHOT_TYPES().join(u("、")), u("大全景、全景、中景、近景、特写、极特写、远景、中近景、中全景"));
    // Every plain shot key names a real column.
    for (const auto& [key, header] : _JSON_TO_V8())
        EXPECT_TRUE(V8_COLUMNS().contains(header)) << key;
}

TEST(StoryboardTable, CellsAreTrimmedTextAndAbsentValuesEmpty)
{
    // The integer 5 and the decimal 5.0 give different text, and true becomes a capitalised
    // "True"; a null and an absent key both read as empty.
    const Json row = Json::parse(R"({"a": "  x \n", "b": null, "c": 5, "d": 5.0, "e": true})");
    const std::pair<const char*, const char*> cases[] = {
        {"a", "x"}, {"b", ""}, {"c", "5"}, {"d", "5.0"}, {"e", "True"}, {"missing", ""},
    };
    for (const auto& [header, text] : cases)
        EXPECT_EQ(_cell(row, u(header)), u(text)) << header;
    // A row that is an array has no named cells, so the lookup gives empty text instead of
    // failing.
    EXPECT_EQ(_cell(Json::array({"x"}), u("a")), QString());
}

TEST(StoryboardTable, ReferenceNamesEndAtTheSeparatingColon)
{
    // Names are separated by a semicolon of either width or by a line break, and the path after
    // the separating colon is discarded. In "x:y:c/d.png" the second colon stands before "c/",
    // giving x:y; in "x:y:D:\\d.png" no colon is followed by a letter and a slash, so the first
    // one ends the name.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"李四：E:/img/b.png", {"李四"}},
        {"张三:D:\\图\\a.png", {"张三"}},
        {"x:y:c/d.png", {"x:y"}},  // the colon before a letter and a slash wins
        {"x:y:D:\\d.png", {"x"}},  // no such colon: the first one
        {"张三:主角", {"张三"}},
        {"张三；\n李四:D:\\a.png;;王五\r\n", {"张三", "李四", "王五"}},
        {" ：D:\\a.png；灯笼", {"灯笼"}},  // an empty name is dropped
        {"", {}},
    };
    for (const auto& [cell, names] : cases)
        EXPECT_EQ(utf8(_split_ref_names(u(cell))), names) << cell;
}

TEST(StoryboardTable, NearSynonymsAreRepairedInThreeColumnsOnly)
{
    // Repair compares the whole trimmed cell: " 春季 " becomes 春天, but 春天傍晚 stays as it is although
    // it contains 傍晚. The 内外 column and the entry that is no object come through unchanged.
    Json rows = Json::parse(R"([
        {"季节": " 春季 ", "时段": "傍晚", "天气": "多云", "内外": "里面"},
        {"季节": "初春", "时段": "春天傍晚", "天气": "晴转多云"},
        "not a row",
        {"季节": "春天傍晚", "时段": "深夜", "天气": "暴雨"}
    ])");
    const Json expected = Json::parse(R"([
        {"季节": "春天", "时段": "黄昏", "天气": "阴天", "内外": "里面"},
        {"季节": "初春", "时段": "春天傍晚", "天气": "晴转多云"},
        "not a row",
        {"季节": "春天傍晚", "时段": "夜间", "天气": "下雨"}
    ])");
    // Comparing addresses shows that the repair works in place and returns the caller's own table,
    // not a copy.
    EXPECT_EQ(&normalize_rows_vocab(rows), &rows);
    EXPECT_EQ(rows, expected);

    Json not_a_list = Json::parse(R"({"季节": "春季"})");
    EXPECT_EQ(normalize_rows_vocab(not_a_list), Json::parse(R"({"季节": "春季"})"));
}

TEST(StoryboardTable, AValidTablePasses)
{
    EXPECT_EQ(validate(valid_table()), std::vector<std::string>{});
    // A single row is at once among the first two and the last two, so its hook serves both
    // checks.
    EXPECT_EQ(validate(valid_table(1)), std::vector<std::string>{});
}

TEST(StoryboardTable, EmptyOrNoListIsOneError)
{
    for (const Json& rows : {Json::array(), Json::object(), Json(), Json("text")})
        EXPECT_EQ(validate(rows), std::vector<std::string>{"分镜表为空或不是 JSON 数组"}) << rows.dump();
}

// Each case changes a valid three-row table and lists every message expected.
TEST(StoryboardTable, EachRuleAndItsMessage)
{
    using Change = std::function<void(Json&)>;
    // Builds a change of one cell. The header and value are captured as pointers, which stay valid
    // because the cases pass string literals.
    const auto set = [](int row, const char* header, const char* value) -> Change {
        return [=](Json& t) { t[static_cast<size_t>(row)][header] = value; };
    };
    // Ten characters four times plus five make 45, the longest Chinese text these cases accept;
    // one more character gives the 46 that is reported.
    const std::string cn45 = u("一二三四五六七八九十").repeated(4).append(u("一二三四五")).toStdString();
    const std::string cn46 = cn45 + "六";
    // The blank after the last word does not count as another word, so the message says 26.
    std::string en26;
    for (int i = 0; i < 26; ++i)
        en26 += "word ";

    struct Case {
        const char* what;
        Change change;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"a row that is no object; the sequence does not advance",
         [](Json& t) {
             // The inserted text takes position 2 and pushes the old second and third rows to
             // indices 2 and 3. Message positions count it, but the expected shot number after 5-1
             // is still 5-2.
             t.insert(t.begin() + 1, Json("text"));
             t[2]["分镜号"] = "5-2";
             t[3]["分镜号"] = "5-3";
         },
         {"第2行不是 JSON 对象"}},
        {"missing columns in table order; an empty value counts as present",
         [](Json& t) {
             // The two columns are erased in reverse order to show that the message follows the
             // table's order. The null cell is not reported, and the second row still supplies the
             // opening hook.
             t[0].erase("情绪功能");
             t[0].erase("时长");
             t[0]["运镜"] = nullptr;
         },
         {"第1行 缺少列: 时长、情绪功能"}},
        {"episode as a decimal number truncated", set(0, "集数", "5.9"), {}},
        {"episode 5.0", set(0, "集数", "5.0"), {}},
        {"another episode", set(1, "集数", "6"), {"第2行 集数应为 5，实际为 6"}},
        {"episode no number", set(1, "集数", "五"), {"第2行 集数不是数字: 五"}},
        {"empty shot id", set(2, "分镜号", ""), {"第3行 分镜号格式错误（应为 集数-序号）: (空)"}},
        {"malformed shot id; the sequence does not advance",
         [](Json& t) {
             // An unreadable id uses up no number, so the second row is still expected to be 5-1
             // and the third 5-2.
             t[0]["分镜号"] = "5_1";
             t[1]["分镜号"] = "5-1";
             t[2]["分镜号"] = "5-2";
         },
         {"第1行 分镜号格式错误（应为 集数-序号）: 5_1"}},
        {"shot id of another episode", set(0, "分镜号", "6-1"), {"第1行 分镜号 6-1 的集数应为 5"}},
        {"a missing shot flags every later row",
         [](Json& t) {
             // The expected number goes up by one per row and does not jump to the number found:
             // after 5-3 in place of 5-2, the third row is still expected to be 5-3.
             t[1]["分镜号"] = "5-3";
             t[2]["分镜号"] = "5-4";
         },
         {"第2行 分镜序号应为 5-2，实际为 5-3", "第3行 分镜序号应为 5-3，实际为 5-4"}},
        {"empty screenplay text", set(0, "对应剧本原文", " "), {"第1行 对应剧本原文为空"}},
        {"screenplay text without a picture description",
         set(0, "对应剧本原文", "李四推门"),
         {"第1行(5-1) 对应剧本原文缺少 Δ 开头的画面描述"}},
        {"the other triangle", set(0, "对应剧本原文", "△李四推门"), {}},
        {"vocabularies in order",
         [](Json& t) {
             // A cell passes as soon as it contains a listed word, so these values must contain
             // none: 初春 fails where 春天傍晚 passes through 春天.
             t[2]["季节"] = "初春";
             t[2]["时段"] = "午后";
             t[2]["天气"] = "晴转多云";
             t[2]["内外"] = "屋里";
             t[2]["首帧画面景别"] = "半身";
         },
         {"第3行(5-3) 季节用词不规范: 初春", "第3行(5-3) 时段用词不规范: 午后", "第3行(5-3) 天气用词不规范: 晴转多云",
          "第3行(5-3) 内外用词不规范: 屋里", "第3行(5-3) 景别用词不规范: 半身"}},
        {"a word inside a longer cell passes", set(0, "季节", "春天傍晚"), {}},
        {"empty image prompt", set(0, "首帧图片提示词", ""), {"第1行(5-1) 首帧图片提示词为空"}},
        {"image prompt without the proportions",
         set(0, "首帧图片提示词", "客厅内，现实世界"),
         {"第1行(5-1) 首帧图片提示词未写明「所有物体及人物必须符合现实世界的大小比例」"}},
        {"empty video prompt", set(0, "视频提示词", ""), {"第1行(5-1) 视频提示词为空"}},
        {"video prompt without the first frame",
         set(0, "视频提示词", "镜头缓推"),
         {"第1行(5-1) 视频提示词未明确从首帧图片开始"}},
        {"dialogue in the LLM's loose form passes",
         set(0, "台词", "旁白（旁白|平静）: 'x' | 'y';\r\n\n张三（对白|怒）：''|''；"),
         {}},
        {"malformed dialogue lines, cut to 40 characters",
         set(0, "台词",
             "张三：'站住'|'Stop'\n李四（对白|怒） ：'a'|'b'\n"
             "王五（对白|怒）：'abcdefghijklmnopqrstuvwxyz0123456789'|'Stop' x"),
         {"第1行(5-1) 台词格式错误（应为 说话人（类型|语气）：'中文'|'英文'）: 张三：'站住'|'Stop'",
          "第1行(5-1) 台词格式错误（应为 说话人（类型|语气）：'中文'|'英文'）: 李四（对白|怒） ：'a'|'b'",
          "第1行(5-1) 台词格式错误（应为 说话人（类型|语气）：'中文'|'英文'）: "
          "王五（对白|怒）：'abcdefghijklmnopqrstuvwxyz0123"}},
        {"45 Chinese characters pass", [&](Json& t) { t[0]["台词"] = "张三（对白|怒）：'" + cn45 + "'|'Stop'"; }, {}},
        {"46 Chinese characters and 26 words are both reported",
         [&](Json& t) { t[0]["台词"] = "张三（对白|怒）：'" + cn46 + "'|'" + en26 + "'"; },
         {"第1行(5-1) 中文台词约超10秒（46字）需拆分: 一二三四五六七八九十一二三四五六七八九十…",
          "第1行(5-1) 英文台词约超10秒（26词）需拆分"}},
        {"one hook among the first two rows is enough", set(0, "情绪功能", "龙头"), {}},
        {"no hook in the first two rows",
         [](Json& t) {
             // The third row keeps its hook, so only the opening check fails.
             t[0]["情绪功能"] = "龙头";
             t[1]["情绪功能"] = "猪肚";
         },
         {"前2个分镜的「情绪功能」未体现开头钩子"}},
        {"no hook in the last two rows",
         [](Json& t) {
             // The first row keeps its hook, so only the closing check fails.
             t[1]["情绪功能"] = "猪肚";
             t[2]["情绪功能"] = "蛇尾";
         },
         {"最后2个分镜的「情绪功能」未体现集末钩子"}},
        {"rows that are no objects add nothing to the hooks",
         [](Json& t) {
             t = Json::array({Json("x"), valid_row(1), valid_row(2)});
             t[1]["情绪功能"] = "龙头";
             t[2]["情绪功能"] = "";
         },
         {"第1行不是 JSON 对象", "前2个分镜的「情绪功能」未体现开头钩子", "最后2个分镜的「情绪功能」未体现集末钩子"}},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps one change from leaking into the next.
        Json table = valid_table();
        c.change(table);
        EXPECT_EQ(validate(table), c.errors) << c.what;
    }

    Json single = valid_table(1);
    // Without its hook the only row fails both checks, so both messages appear.
    single[0]["情绪功能"] = "蛇尾";
    EXPECT_EQ(validate(single), (std::vector<std::string>{"前2个分镜的「情绪功能」未体现开头钩子",
                                                          "最后2个分镜的「情绪功能」未体现集末钩子"}));
}

TEST(StoryboardTable, ReferenceChecksRunOnlyWithTheirNameSets)
{
    Json table = valid_table(2);
    table[1]["图片引用人物参考图"] = "张三；王五:D:\\a.png";
    table[1]["视频引用人物参考图"] = "王五";
    table[1]["视频引用物品参考图"] = "铜镜：D:\\b.png";
    table[1]["引用场景参考图"] = "书房";
    // The unknown names pass while no set is given, so the errors below can only come from the
    // sets.
    ASSERT_EQ(validate(table), std::vector<std::string>{});

    // Both characters named by the first row must be listed, or that row would add errors of its
    // own.
    const NameSet chars{u("张三"), u("李四")};
    const NameSet props{u("灯笼")};
    const NameSet scenes{u("客厅")};
    const std::vector<std::string> errors = validate(table, chars, props, scenes);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "第2行(5-2) 图片引用人物参考图 引用的人物「王五」不在资料文件中",
                          "第2行(5-2) 视频引用人物参考图 引用的人物「王五」不在资料文件中",
                          "第2行(5-2) 视频引用物品参考图 引用的物品「铜镜」不在资料文件中",
                          "第2行(5-2) 引用场景「书房」不在场景资料文件中",
                      }));
    for (const std::string& e : errors)
        EXPECT_NE(e.find("引用"), std::string::npos) << e;

    // Each set switches on only its own checks: two character columns, one prop and one scene add
    // up to the four messages above.
    EXPECT_EQ(validate(table, chars).size(), 2u);
    EXPECT_EQ(validate(table, std::nullopt, props).size(), 1u);
    EXPECT_EQ(validate(table, std::nullopt, std::nullopt, scenes).size(), 1u);
}

TEST(StoryboardTable, SceneNamesMatchByContainmentButNeverByAnEmptyName)
{
    // Containment counts in both directions: 李家客厅 contains the known 客厅, and 厅 is contained in it.
    // Since an empty string is contained in any text, an empty known name has to be left out of
    // the comparison.
    const std::pair<const char*, bool> cases[] = {
        {"客厅", true}, {"李家客厅", true}, {"厅", true}, {"书房", false}, {"书房:D:\\a.png", false},
    };
    for (const auto& [reference, passes] : cases) {
        Json table = valid_table(1);
        table[0]["引用场景参考图"] = reference;
        // An unnamed scene in the file does not let every reference pass.
        const auto errors = validate(table, std::nullopt, std::nullopt, NameSet{u("客厅"), QString()});
        EXPECT_EQ(errors.empty(), passes) << reference;
    }
    Json table = valid_table(1);
    table[0]["引用场景参考图"] = "书房";
    // A set that is given but empty still runs the check, so the scene is reported as unknown.
    EXPECT_EQ(validate(table, std::nullopt, std::nullopt, NameSet{}),
              std::vector<std::string>{"第1行(5-1) 引用场景「书房」不在场景资料文件中"});
}

TEST(StoryboardTable, DialogueLineGrammar)
{
    // Quotes within the text and blanks at the end of the line are accepted, as are empty texts,
    // but both quoted parts must be there.
    const std::pair<const char*, bool> cases[] = {
        {"张三（对白|愤怒）：'站住'|'Stop'", true},
        {"张三（对白|愤怒）: 'It''s' | 'Don't go'  ", true},
        {"张三（x）：''|''", true},
        {"张三（）：'a'|'b'", false},          // nothing inside the parentheses
        {"（对白|怒）：'a'|'b'", false},       // no speaker
        {"张三(对白|怒)：'a'|'b'", false},     // ASCII parentheses
        {"张三（对白|怒） ：'a'|'b'", false},  // a blank before the colon
        {"张三（对白|怒）：'a'", false},       // no English text
        {"张三（对白|怒）：'a'|'b' !", false},
    };
    for (const auto& [line, ok] : cases)
        EXPECT_EQ(parse_dialogue_line(u(line)), ok) << line;

    QString chinese;
    QString english;
    // The two output pointers are optional, as the loop above omits them. A bar inside the quotes
    // belongs to the text; the split falls at the bar between the closing and the opening quote,
    // so 站|住 stays whole.
    ASSERT_TRUE(parse_dialogue_line(u("张三（对白|怒）：'站|住'|'Don't'"), &chinese, &english));
    EXPECT_EQ(chinese, u("站|住"));
    EXPECT_EQ(english, u("Don't"));
}
