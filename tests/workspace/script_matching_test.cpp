// The screenplay rules without a window: loading, chapters, the scene-chapter
// map, normalisation, the longest common block and the passage search.
#include "workspace/script_matching.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using cq::Json;
using cq::ScriptChapter;
using cq::ScriptRange;
using cq::ScriptRanges;

// Line ends are normalised here as loading does, so that offsets into this text agree with the
// content a loaded script has. The Markdown loading test compares the two directly.
QString screenplay()
{
    return cq::normalize_line_ends(cq::test::read_text(cq::test::fixture(QStringLiteral("app/雨夜.md"))));
}

// The range of the first occurrence of `part` in `text`.
ScriptRange range_of(const QString& text, const QString& part)
{
    // `indexOf` takes the first occurrence, so a passage that appears twice in the text can only
    // be expected at its earlier place.
    const int at = text.indexOf(part);
    // This check doesn't stop the test. When `part` is missing the function still returns a range
    // starting at -1, so a later mismatch on that range follows from this failure and isn't a
    // second problem.
    EXPECT_GE(at, 0) << part.toStdString();
    // Ranges are half-open: `end` is one past the last character. Both ends count QString units,
    // not bytes, so a Chinese character such as 客 counts as one.
    return {at, at + static_cast<int>(part.size())};
}

// Makes a failure readable by printing each range with the text it covers, since bare offsets into
// the screenplay say little.
std::string shown(const ScriptRanges& ranges, const QString& text)
{
    std::string out;
    for (const ScriptRange& r : ranges)
        out += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ") " +
               text.mid(r.start, r.length()).toStdString() + "\n";
    return out;
}

// --- loading --------------------------------------------------------------------------------

TEST(ScriptLoading, LineEndsBecomeLineFeeds)
{
    // A carriage return with its line feed becomes one line feed, and a lone carriage return also
    // becomes one. The closing `\r\r` therefore gives two line feeds and the blank line is kept.
    EXPECT_EQ(cq::normalize_line_ends(QStringLiteral("a\r\nb\rc\n\r\nd\r\r")), QStringLiteral("a\nb\nc\n\nd\n\n"));
}

TEST(ScriptLoading, WhatThePanelsShowForEachProjectState)
{
    cq::test::TempDir dir;
    const QString project_file = dir.file(QStringLiteral("项目/示例.aiproj"));
    cq::test::write_text(dir.file(QStringLiteral("项目/剧本.txt")), QStringLiteral("第一行\r\n第二行\r第三行"));
    // The byte 0xff never occurs in valid UTF-8, so this file exists but can't be decoded. That
    // separates a failed read from a missing file. The explicit length keeps the array at exactly
    // four bytes.
    cq::test::write_bytes(dir.file(QStringLiteral("项目/坏.txt")), QByteArray("\xe4\xb8\xad\xff", 4));
    const auto project = [](const char* script) { return Json{{"files", {{"script", script}}}}; };

    const cq::ScriptLoad none = cq::load_project_script(nullptr, QString(), 16);
    EXPECT_EQ(none.shown, QStringLiteral("未打开项目"));
    EXPECT_TRUE(none.content.isEmpty());

    // Four ways to have no script: no `script` key, an empty value, only blanks, and no `files`
    // object at all. They must all lead to the same hint, and none may be taken for a missing
    // file.
    for (const Json& unset : {Json{{"files", Json::object()}}, project(""), project("  "), Json::object()}) {
        const cq::ScriptLoad load = cq::load_project_script(&unset, project_file, 16);
        EXPECT_EQ(load.shown, QStringLiteral("项目未设置剧本文件。\n可在「项目」→「项目信息」中设置剧本文件。"));
        EXPECT_FALSE(load.rich);
    }

    const Json missing = project("不存在.md");
    // The message names the full path after resolving, not the name as the project stores it, so
    // it also shows which folder was searched.
    EXPECT_EQ(cq::load_project_script(&missing, project_file, 16).shown,
              QStringLiteral("剧本文件不存在:\n%1").arg(dir.file(QStringLiteral("项目/不存在.md"))));

    // Relative to the project file's folder; line ends normalised; plain text.
    const Json text = project("剧本.txt");
    const cq::ScriptLoad plain = cq::load_project_script(&text, project_file, 16);
    EXPECT_EQ(plain.content, QStringLiteral("第一行\n第二行\n第三行"));
    EXPECT_EQ(plain.shown, plain.content);
    EXPECT_FALSE(plain.rich);

    // An absolute script path must work with an empty project file path, because there is then no
    // folder to resolve against.
    const Json absolute = Json{{"files", {{"script", dir.file(QStringLiteral("项目/剧本.txt")).toStdString()}}}};
    EXPECT_EQ(cq::load_project_script(&absolute, QString(), 16).content, plain.content);

    // A byte-order mark is not part of the text: the first line's heading still counts.
    cq::test::write_bytes(dir.file(QStringLiteral("项目/带标记.txt")),
                          QByteArray("\xef\xbb\xbf") + QStringLiteral("### 1-1 · 城门\n正文").toUtf8());
    const Json marked = project("带标记.txt");
    const cq::ScriptLoad with_mark = cq::load_project_script(&marked, project_file, 16);
    EXPECT_EQ(with_mark.content, QStringLiteral("### 1-1 · 城门\n正文"));
    // Headings count only at the start of a line. A mark left in front of the first `###` would
    // lose this chapter, and the result would be 0.
    EXPECT_EQ(cq::parse_script_chapters(with_mark.content).size(), 1u);

    const Json broken = project("坏.txt");
    const cq::ScriptLoad bad = cq::load_project_script(&broken, project_file, 16);
    EXPECT_TRUE(bad.shown.startsWith(QStringLiteral("读取剧本文件失败: "))) << bad.shown.toStdString();
    // Being longer than the prefix means that some reason follows it. The wording of the reason is
    // left open on purpose, so only its presence is checked.
    EXPECT_GT(bad.shown.size(), QStringLiteral("读取剧本文件失败: ").size());
    EXPECT_TRUE(bad.content.isEmpty());
}

TEST(ScriptLoading, MarkdownIsRenderedWithoutRawHtmlOrPictures)
{
    cq::test::TempDir dir;
    // The extension is in capitals, so this also checks that Markdown is recognised whatever the
    // case of the extension.
    const QString copy = dir.file(QStringLiteral("雨夜.MD"));
    // Copied as bytes, so that the loader meets the fixture's own line ends and encoding and not
    // text that a helper has already converted.
    cq::test::write_bytes(copy, cq::test::read_bytes(cq::test::fixture(QStringLiteral("app/雨夜.md"))));
    const Json project{{"files", {{"script", copy.toStdString()}}}};
    const cq::ScriptLoad load = cq::load_project_script(&project, QString(), 18);

    EXPECT_TRUE(load.rich);
    // `content` remains the Markdown source even though `shown` is HTML. Chapters and passage
    // ranges are worked out on the source, so the two must not be mixed up.
    EXPECT_EQ(load.content, screenplay());
    EXPECT_TRUE(load.shown.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    // The 18 comes from the size passed to the loader. The plain-text cases pass 16 and get their
    // text back without any styling.
    EXPECT_TRUE(load.shown.contains(QStringLiteral("font-size: 18px; line-height: 1.6; color: #333;")));
    EXPECT_TRUE(load.shown.contains(QStringLiteral("<h3>1-1 · 客厅</h3>")));
    EXPECT_FALSE(load.shown.contains(QStringLiteral("<div")));
    EXPECT_FALSE(load.shown.contains(QStringLiteral("原始 HTML")));
    // The picture is its description only: nothing names a file or an address to load.
    EXPECT_FALSE(load.shown.contains(QStringLiteral("<img")));
    EXPECT_FALSE(load.shown.contains(QStringLiteral("example.com")));
    EXPECT_TRUE(load.shown.contains(QStringLiteral("窗外的雨")));
}

TEST(ScriptLoading, PicturesInsideLinksAndDescriptionsLeaveOnlyText)
{
    // Two nestings that a simple replacement would miss: a picture as the text of a link, and a
    // picture inside another picture's description. The `<b>` adds inline raw HTML, whose tag must
    // go as well.
    const auto html = cq::markdown_to_html(
        QStringLiteral("[![封面](cover.png)](http://example.com) ![外 ![内](in.png) 图](out.png) <b>粗</b>"));
    // This has to stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(html);
    EXPECT_FALSE(html->contains(QStringLiteral("<img")));
    EXPECT_FALSE(html->contains(QStringLiteral(".png")));
    EXPECT_FALSE(html->contains(QStringLiteral("<b>")));
    EXPECT_TRUE(html->contains(QStringLiteral("封面")));
    // The inner description is joined into the outer one in place: "外 ", then "内", then " 图" gives
    // "外 内 图".
    EXPECT_TRUE(html->contains(QStringLiteral("外 内 图")));
}

// --- chapters -------------------------------------------------------------------------------

TEST(ScriptChapters, HeadingsOfTheBundledScreenplay)
{
    const QString text = screenplay();
    const std::vector<ScriptChapter> chapters = cq::parse_script_chapters(text);
    struct Expected {
        const char* id;
        const char* title;
        const char* first_line;  // the heading line as written
    };
    const Expected expected[] = {
        {"1-1", "客厅", "### 1-1 · 客厅"},
        {"1-2", "街道", "### 1-2 · 街道"},
        {"1-10", "街道口", "### 1-10 · 街道口"},
        {"２-３", "老宅书房", "###２-３ ·  老宅书房   "},  // full-width digits, no blank after ###
        {"3-1", "", "### 3-1 ·"},
    };
    // Stops the test on a different count, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(chapters.size(), std::size(expected));
    for (size_t i = 0; i < chapters.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(chapters[i].id, QString::fromUtf8(expected[i].id));
        EXPECT_EQ(chapters[i].title, QString::fromUtf8(expected[i].title));
        // The added line feed makes the whole heading line match, including the blanks at the end
        // of the 老宅书房 heading, so the chapter's content must start with the heading exactly as
        // written.
        const int start = text.indexOf(QString::fromUtf8(expected[i].first_line) + QLatin1Char('\n'));
        // A chapter ends where the next heading starts, and the last one runs to the end of the
        // text. The chapters thus adjoin, with no character lost or shared between them.
        const int end =
            i + 1 < chapters.size() ? text.indexOf(QString::fromUtf8(expected[i + 1].first_line)) : text.size();
        EXPECT_EQ(chapters[i].content, text.mid(start, end - start));
    }
    EXPECT_TRUE(chapters.back().content.endsWith(QStringLiteral("(http://example.com/rain.jpg)\n")));
}

TEST(ScriptChapters, WhatCountsAsAHeading)
{
    struct Case {
        const char* text;
        const char* id;  // nullptr: no chapter
        const char* title;
    };
    // The accepted rows show that blanks, tabs included, are optional around the parts and trimmed
    // from the ends of the title, while a tab inside the title stays: "标题\t尾\t" gives "标题\t尾". The
    // rejected rows fix the rest: exactly three `#` at the very start of the line, two numbers,
    // the middle dot itself, and no line break after the `#` signs.
    const Case cases[] = {
        {"### 12-345 · 标题", "12-345", "标题"},
        {"###1-2·紧凑", "1-2", "紧凑"},
        {"### \u0661-\u0662 · 其他数字", "\u0661-\u0662", "其他数字"},  // any decimal digits
        {"###\t1-2\t·\t标题\t尾\t", "1-2", "标题\t尾"},
        {"### 1-2 · 标题\u3000", "1-2", "标题"},
        {"### 1-2 ·", "1-2", ""},
        {" ### 1-2 · 前有空格", nullptr, nullptr},
        {"## 1-2 · 二级", nullptr, nullptr},
        {"#### 1-2 · 四级", nullptr, nullptr},
        {"### 1 · 只有一段", nullptr, nullptr},
        {"### 1-2 标题", nullptr, nullptr},
        {"### 1-2 . 英文点", nullptr, nullptr},
        {"### 1-2 • 圆点", nullptr, nullptr},
        {"###\n1-2 · 换行", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto chapters = cq::parse_script_chapters(QString::fromUtf8(c.text));
        if (!c.id) {
            EXPECT_TRUE(chapters.empty());
            continue;
        }
        // One chapter must exist before its fields are read, so this check ends the test on
        // failure.
        ASSERT_EQ(chapters.size(), 1u);
        EXPECT_EQ(chapters[0].id, QString::fromUtf8(c.id));
        EXPECT_EQ(chapters[0].title, QString::fromUtf8(c.title));
    }
}

TEST(ScriptChapters, OverlapAndPositionRules)
{
    // These values fit shared ideographs divided by the count in the shorter name. 街道 and 街道口
    // share 2, and the shorter has 2, so the result is 1.0. A name contained in a longer one is a
    // full match in either argument order.
    EXPECT_DOUBLE_EQ(cq::chinese_overlap(QStringLiteral("街道"), QStringLiteral("街道口")), 1.0);
    EXPECT_DOUBLE_EQ(cq::chinese_overlap(QStringLiteral("老宅书房"), QStringLiteral("书房")), 1.0);
    // The letter A isn't an ideograph and doesn't count. 客 is the one shared character out of two
    // on each side, which gives 0.5.
    EXPECT_DOUBLE_EQ(cq::chinese_overlap(QStringLiteral("客厅A"), QStringLiteral("客房")), 0.5);
    EXPECT_DOUBLE_EQ(cq::chinese_overlap(QStringLiteral("Room"), QStringLiteral("客厅")), 0.0);
    // With no ideographs on one side there is nothing to divide by; the result has to be 0 and not
    // an undefined number.
    EXPECT_DOUBLE_EQ(cq::chinese_overlap(QStringLiteral("客厅"), QString()), 0.0);

    const QString content = QStringLiteral("### 1-1 · 客厅\n林晚秋坐在沙发上。Door");
    // A position passes when it occurs literally or when enough of its ideographs occur anywhere
    // in the chapter, in any order. In 窗沙 only 沙 is found, and 1 of 2 still passes.
    EXPECT_TRUE(cq::camera_position_in_chapter(QStringLiteral("沙发上"), content));
    EXPECT_TRUE(cq::camera_position_in_chapter(QStringLiteral("Door"), content));     // substring
    EXPECT_TRUE(cq::camera_position_in_chapter(QStringLiteral("沙发旁"), content));   // 2 of 3
    EXPECT_TRUE(cq::camera_position_in_chapter(QStringLiteral("窗沙"), content));     // 1 of 2
    EXPECT_FALSE(cq::camera_position_in_chapter(QStringLiteral("窗边桌"), content));  // 0 of 3
    // A Latin position has no ideographs to fall back on, so it passes only as a literal
    // substring, as "Door" does above.
    EXPECT_FALSE(cq::camera_position_in_chapter(QStringLiteral("Window"), content));
    EXPECT_FALSE(cq::camera_position_in_chapter(QStringLiteral("沙发"), QStringLiteral("no ideographs")));
}

// A null `position` leaves the key out, while "" stores an empty one. The map test needs both
// forms, since neither may count as a camera position.
Json setup(std::vector<std::string> applicable_to, const char* position)
{
    Json s = {{"applicable_to", applicable_to}};
    if (position)
        s["camera_position"] = position;
    return s;
}

TEST(ScriptChapters, SceneToChapterMap)
{
    struct Case {
        const char* why;
        Json scene;
        const char* chapter;  // nullptr: none
    };
    // Each id in `applicable_to` is a vote. Chapters are tried by votes, and equal votes in string
    // order, which puts "1-10" before "1-2". The first chapter whose title shares ideographs with
    // the scene name and whose text fits at least half of the camera positions wins. With 十字路口,
    // 1-10 is tried first and fails on the position, so 1-2 is taken.
    const Case cases[] = {
        {"votes, name and positions agree",
         {{"scene_name", "客厅"}, {"camera_setups", {setup({"1-1"}, "沙发旁"), setup({"1-1", ""}, "门口")}}},
         "1-1"},
        {"equal votes: 1-10 before 1-2",
         {{"scene_name", "街道"}, {"camera_setups", {setup({"1-2", "1-10"}, "街道")}}},
         "1-10"},
        {"the first voted chapter fails its positions",
         {{"scene_name", "街道"}, {"camera_setups", {setup({"1-2", "1-10"}, "十字路口")}}},
         "1-2"},
        {"most votes first",
         {{"scene_name", "街道"}, {"camera_setups", {setup({"1-2", "1-2", "1-10"}, "街道")}}},
         "1-2"},
        {"full-width id",
         {{"scene_name", "老宅书房"}, {"camera_setups", {setup({"２-３"}, "书桌前"), setup({}, " \u200b")}}},
         "２-３"},
        {"half of the positions is enough",
         {{"scene_name", "客厅"}, {"camera_setups", {setup({"1-1"}, "门口"), setup({"1-1"}, "阳台")}}},
         "1-1"},
        {"less than half of the positions",
         {{"scene_name", "客厅"},
          {"camera_setups", {setup({"1-1"}, "门口"), setup({"1-1"}, "阳台"), setup({"1-1"}, "厨房")}}},
         nullptr},
        {"no shared ideograph, whatever the votes",
         {{"scene_name", "花园"}, {"camera_setups", {setup({"1-1", "1-1"}, "沙发")}}},
         nullptr},
        {"an empty title shares nothing",
         {{"scene_name", "过场"}, {"camera_setups", {setup({"3-1"}, "过场")}}},
         nullptr},
        {"no camera positions",
         {{"scene_name", "客厅"}, {"camera_setups", {setup({"1-1"}, nullptr), setup({"1-1"}, "")}}},
         nullptr},
        {"no camera set-ups", {{"scene_name", "客厅"}}, nullptr},
        {"no votes", {{"scene_name", "客厅"}, {"camera_setups", {setup({}, "沙发")}}}, nullptr},
        {"voted ids without a chapter are passed over",
         {{"scene_name", "客厅"}, {"camera_setups", {setup({"9-9", "9-9", "1-1"}, "沙发")}}},
         "1-1"},
        {"ids compare as written", {{"scene_name", "老宅书房"}, {"camera_setups", {setup({"2-3"}, "书桌")}}}, nullptr},
    };
    Json document = {{"scenes", Json::array()}};
    for (const Case& c : cases)
        document["scenes"].push_back(c.scene);
    // An entry that isn't an object must neither stop the build nor get a chapter. It comes last
    // so that the indices of the cases stay the same as their scene indices.
    document["scenes"].push_back("not a scene");

    const auto map = cq::build_scene_chapter_map(&document, screenplay());
    const auto chapters = cq::parse_script_chapters(screenplay());
    for (size_t s = 0; s < std::size(cases); ++s) {
        SCOPED_TRACE(cases[s].why);
        // The map's key is the scene's position in the `scenes` array. A scene without a chapter
        // has no entry at all, not an empty one.
        const auto found = map.find(static_cast<int>(s));
        if (!cases[s].chapter) {
            EXPECT_EQ(found, map.end());
            continue;
        }
        ASSERT_NE(found, map.end());
        EXPECT_EQ(found->second.id, QString::fromUtf8(cases[s].chapter));
        // The single-scene function must give the same chapter as the map, so that callers of
        // either see one answer.
        EXPECT_EQ(cq::match_scene_to_chapter(cases[s].scene, chapters), found->second);
    }
    // Seven of the cases name a chapter. The count also proves that the string entry at the end
    // added nothing.
    EXPECT_EQ(map.size(), 7u);
}

TEST(ScriptChapters, NoMapWithoutScenesTextOrChapters)
{
    // This document is valid by itself, as the last check shows with one entry. Each empty result
    // before it therefore comes only from the one input that was taken away.
    const Json scenes = {{"scenes", {{{"scene_name", "客厅"}, {"camera_setups", {setup({"1-1"}, "沙发")}}}}}};
    EXPECT_TRUE(cq::build_scene_chapter_map(nullptr, screenplay()).empty());
    EXPECT_TRUE(cq::build_scene_chapter_map(&scenes, QString()).empty());
    EXPECT_TRUE(cq::build_scene_chapter_map(&scenes, QStringLiteral("# 没有章节\n沙发")).empty());
    EXPECT_EQ(cq::build_scene_chapter_map(&scenes, screenplay()).size(), 1u);
}

// --- normalisation and the longest common block ---------------------------------------------------

TEST(ScriptNormalisation, TableOfCharacters)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Three kinds of treatment: characters that vanish, such as blanks, Markdown signs and
    // quotation marks; full-width punctuation that becomes its ASCII form; and characters that
    // stay, among them the ideographic space, the dash and full-width letters.
    const Case cases[] = {
        {"*#_`~[]\\ \t\n\r\"'", ""},         {"\u2026\u0394\u25B3\u25B2\u25BC\u25BD", ""}, {"「」“”‘’『』", ""},
        {"，、。：；？！（）", ",,.:;?!()"}, {"\u3000—Ａａ,.", "\u3000—Ａａ,."},           {"甲 乙\n「丙」", "甲乙丙"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cq::normalize_for_match(QString::fromUtf8(c.in)).text, QString::fromUtf8(c.out)) << c.in;

    const cq::NormalizedText n = cq::normalize_for_match(QStringLiteral("「甲，\n乙」丙"));
    EXPECT_EQ(n.text, QStringLiteral("甲,乙丙"));
    // `index_map` holds the source position of each kept character. The dropped ones stood at 0, 3
    // and 5, which leaves 1, 2, 4 and 6.
    EXPECT_EQ(n.index_map, (std::vector<int>{1, 2, 4, 6}));
    // The end is the source position of the last character plus one, here 4 + 1. Taking the
    // position of the next kept character, 6, would pull the closing 」 into the range.
    EXPECT_EQ(n.source_range(1, 2), (ScriptRange{2, 5}));  // ",乙" came from "，\n乙"
}

TEST(LongestCommonBlock, TableOfCases)
{
    struct Case {
        const char* a;
        const char* b;
        int at_a, at_b, size;
    };
    // The tie rule matters because callers highlight the result. In "xyab" and "abxy" both "xy"
    // and "ab" have length 2; "xy" wins because it starts at 0 in `a`, although "ab" comes first
    // in `b`.
    const Case cases[] = {
        {"abcde", "xbcdy", 1, 1, 3}, {"xyab", "abxy", 0, 2, 2},  // equally long: earliest in a
        {"ab", "abab", 0, 0, 2},                                 // then earliest in b
        {"abXab", "ab", 0, 0, 2},    {"aaaa", "aa", 0, 0, 2},   {"abc", "xyz", 0, 0, 0},
        {"", "abc", 0, 0, 0},        {"abc", "", 0, 0, 0},      {"林晚秋推门而入", "她推门而出", 3, 1, 3},
    };
    for (const Case& c : cases) {
        const cq::CommonBlock block = cq::longest_common_block(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ(block.size, c.size) << c.a << " / " << c.b;
        // Positions are compared only for a real block; with size 0 they carry no meaning and
        // aren't fixed by this test.
        if (c.size > 0) {
            EXPECT_EQ(block.a, c.at_a) << c.a << " / " << c.b;
            EXPECT_EQ(block.b, c.at_b) << c.a << " / " << c.b;
        }
    }
}

// The definition, checked block by block.
cq::CommonBlock naive_block(const QString& a, const QString& b)
{
    cq::CommonBlock best;
    for (int i = 0; i < a.size(); ++i) {
        for (int j = 0; j < b.size(); ++j) {
            int k = 0;
            while (i + k < a.size() && j + k < b.size() && a[i + k] == b[j + k])
                ++k;
            // The strict comparison keeps the first of equally long blocks. As `i` is the outer
            // loop, that is the earliest in `a` and then the earliest in `b`, the same tie rule as
            // in the table above. Using `>=` would pick the last one.
            if (k > best.size)
                best = {i, j, k};
        }
    }
    return best;
}

TEST(LongestCommonBlock, AgreesWithTheDefinitionOnRandomTexts)
{
    // A fixed seed repeats the same texts on every run with the same standard library, so that a
    // failure can be reproduced.
    std::mt19937 rng(7);
    // Five characters are few enough to make repeats and equally long blocks common, which is
    // where the tie rule can go wrong.
    const QString alphabet = QStringLiteral("ab,甲乙");
    const auto random_text = [&](int max_length) {
        QString s;
        // Both bounds are included, so empty texts turn up as well.
        const int n = std::uniform_int_distribution<int>(0, max_length)(rng);
        for (int i = 0; i < n; ++i)
            s.append(alphabet[std::uniform_int_distribution<int>(0, alphabet.size() - 1)(rng)]);
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        const QString a = random_text(40);
        const QString b = random_text(12);
        const cq::CommonBlock fast = cq::longest_common_block(a, b);
        const cq::CommonBlock slow = naive_block(a, b);
        // Stops at the first difference and prints both texts, which can then be copied into the
        // table of cases.
        ASSERT_EQ(fast.size, slow.size) << a.toStdString() << " / " << b.toStdString();
        if (slow.size > 0) {
            ASSERT_EQ(fast.a, slow.a) << a.toStdString() << " / " << b.toStdString();
            ASSERT_EQ(fast.b, slow.b) << a.toStdString() << " / " << b.toStdString();
        }
    }
}

// --- the passage search -------------------------------------------------------------------------------

TEST(PassageSearch, FindsTheSourceOfEachKindOfExcerpt)
{
    const QString text = screenplay();
    struct Case {
        const char* why;
        const char* excerpt;
        std::vector<const char*> expected;  // passages of `text`, first occurrences
    };
    // The rows go from an exact hit to ever looser ones. Ranges refer to the original text, so the
    // second row's range includes the quotation marks and line break that matching ignores. The
    // sentence row comes back longest first: two passages of 8 characters, then 路灯在雨中闪烁 with 7,
    // though it belongs to the excerpt's second sentence. The keyword row gives one range from the
    // first word found to the last.
    const Case cases[] = {
        {"exact", "林晚秋坐在沙发上，窗外雨声不断。", {{"林晚秋坐在沙发上，窗外雨声不断。"}}},
        {"punctuation width, blanks, line breaks and quotation marks",
         "林晚秋坐在沙发上, 窗外雨声\n不断。「你终于回来了。」她轻声说。",
         {{"林晚秋坐在沙发上，窗外雨声不断。\n“你终于回来了。”她轻声说。"}}},
        {"rewritten around a quoted line", "林晚秋独自坐着。“你终于回来了。”她问。", {{"你终于回来了。"}}},
        {"partly rewritten: the longest block", "顾北辰站在门口，手里紧紧握着一把雨伞", {{"顾北辰站在门口，手里"}}},
        {"a rewritten quoted line: its longest block", "她说：“你终于回来了呀。”", {{"你终于回来了"}}},
        {"sentences found one by one",
         "夜里林晚秋坐在沙发上发呆。街道上路灯在雨中闪烁不停。出租车停在街道口不动。",
         {{"林晚秋坐在沙发上"}, {"出租车停在街道口"}, {"路灯在雨中闪烁"}}},
        {"keywords close together", "怀表 书架 台灯", {{"怀表，抽屉半开。\n林晚秋推门而入，目光落在书架旁的台灯"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ScriptRanges found = cq::find_script_match(QString::fromUtf8(c.excerpt), text);
        ScriptRanges expected;
        for (const char* part : c.expected)
            expected.push_back(range_of(text, QString::fromUtf8(part)));
        // The order of the ranges is compared too, not only their content.
        EXPECT_EQ(found, expected) << shown(found, text);
    }
}

TEST(PassageSearch, ReportsNothingWhenThereIsNothing)
{
    const QString text = screenplay();
    // The first three excerpts are empty or normalise to nothing. An empty search text would
    // otherwise occur at every position. The last two do hold text, but it isn't in the
    // screenplay, so the looser stages must not settle for chance characters.
    for (const char* excerpt : {"", "  \n", "「」…", "宇宙飞船降落在月球背面。", "一只猫。两只狗。三条鱼。四匹马。"}) {
        const ScriptRanges found = cq::find_script_match(QString::fromUtf8(excerpt), text);
        EXPECT_TRUE(found.empty()) << excerpt << "\n" << shown(found, text);
    }
    EXPECT_TRUE(cq::find_script_match(QStringLiteral("客厅"), QString()).empty());
    // This text isn't empty, but nothing is left of it after normalisation.
    EXPECT_TRUE(cq::find_script_match(QStringLiteral("客厅"), QStringLiteral("\n \n")).empty());
}

TEST(PassageSearch, OverlappingOccurrencesAndOrder)
{
    // Every occurrence in text order: two headings and two lines name the street.
    const QString text = screenplay();
    ScriptRanges streets;
    // Moving on by 1 and not by the length of the word also finds occurrences that overlap.
    for (int at = text.indexOf(QStringLiteral("街道")); at >= 0; at = text.indexOf(QStringLiteral("街道"), at + 1))
        streets.push_back({at, at + 2});
    // Guards the fixture: if the screenplay gains or loses a mention of 街道, the failure shows here
    // and not in the search.
    ASSERT_EQ(streets.size(), 4u);
    EXPECT_EQ(cq::find_script_match(QStringLiteral("街道"), text), streets);

    // Overlapping occurrences stay two ranges. The merging of nearby ranges tested below belongs
    // to the sentence stage.
    EXPECT_EQ(cq::find_script_match(QStringLiteral("哈哈"), QStringLiteral("哈哈哈")), (ScriptRanges{{0, 2}, {1, 3}}));
    // Dialogue passages are reported passage by passage.
    const QString dialogue = QStringLiteral("乙：“走吧。”甲：“好的。”乙：“走吧。”");
    // The order follows the quotes in the excerpt: 好的。 comes first with its range at 10, then both
    // places of 走吧。 at 3 and 17. The result isn't sorted by position, and the quotation marks stay
    // outside the ranges.
    EXPECT_EQ(cq::find_script_match(QStringLiteral("她说“好的。”他答“走吧。”然后离开"), dialogue),
              (ScriptRanges{{10, 13}, {3, 6}, {17, 20}}));
}

TEST(PassageSearch, SentenceStageNeedsTwoFifthsOfTheSentences)
{
    // One sentence of four is in the text (1 < 1.6): the sentence stage
    // fails and the keyword stage, with too few keywords found, finds nothing.
    const QString text = QStringLiteral("很久以前山上有座庙。");
    const QString one_of_four = QStringLiteral("很久以前山上有座庙。一只猫跳过。两只狗叫着。三条鱼游走。");
    EXPECT_TRUE(cq::find_script_match(one_of_four, text).empty());
    // Two of four (2 >= 1.6): both are found; they merge when at most 10 apart.
    const QString two = QStringLiteral("很久以前山上有座庙，庙里有个老和尚。");
    const QString two_of_four = QStringLiteral("很久以前山上有座庙。一只猫跳过。庙里有个老和尚。三条鱼游走。");
    // The two sentences adjoin at the comma, so they merge into one range over the whole text of
    // 18 characters.
    EXPECT_EQ(cq::find_script_match(two_of_four, two), (ScriptRanges{{0, 18}}));
}

TEST(PassageSearch, MergedSentenceRangesLongestFirst)
{
    const QString text =
        QStringLiteral("甲乙丙丁戊己。") + QString(20, QLatin1Char('x')) + QStringLiteral("子丑寅卯。");
    // Two of the three sentences are found, above the 1.2 needed. The 20 filler characters keep
    // their ranges apart, and the longer one (7 against 5) comes first although the excerpt names
    // it last.
    const ScriptRanges found = cq::find_script_match(QStringLiteral("子丑寅卯。另外的话。甲乙丙丁戊己。"), text);
    EXPECT_EQ(found, (ScriptRanges{{0, 7}, {27, 32}})) << shown(found, text);
}

TEST(PassageSearch, SentenceRangesMergeUpToTenCharactersApart)
{
    const QString excerpt = QStringLiteral("甲乙丙丁戊。子丑寅卯。");
    // One step on either side of the limit. With a gap of 10 the result is the single range 0 to
    // 21; with 11 it is 0 to 6 and 17 to 22.
    for (int gap : {9, 10, 11}) {
        const QString text =
            QStringLiteral("甲乙丙丁戊。") + QString(gap, QLatin1Char('x')) + QStringLiteral("子丑寅卯。");
        const int second = 6 + gap;
        const ScriptRanges expected =
            gap <= 10 ? ScriptRanges{{0, second + 5}} : ScriptRanges{{0, 6}, {second, second + 5}};
        EXPECT_EQ(cq::find_script_match(excerpt, text), expected) << gap;
    }
}

TEST(PassageSearch, ChapterAndSceneRanges)
{
    const QString text = screenplay();
    // Entry 4, used further down, is chapter 3-1 with an empty title. It yields nothing even for a
    // position that does occur in the text, so a position is never searched for without its title.
    const auto chapters = cq::parse_script_chapters(text);
    const ScriptChapter& street = chapters[1];  // 1-2 · 街道

    // The scene: every occurrence of its title.
    EXPECT_EQ(cq::chapter_ranges(street, nullptr, text), cq::find_script_match(QStringLiteral("街道"), text));
    // A set-up: its position after the first occurrence of the title.
    const Json crossing = {{"camera_position", " 十字路口 "}};
    // The stored position has a blank on each side, which must not prevent the match or widen the
    // range.
    EXPECT_EQ(cq::chapter_ranges(street, &crossing, text), (ScriptRanges{range_of(text, QStringLiteral("十字路口"))}));
    // A position found nowhere, or no position: the title's ranges.
    const Json nowhere = {{"camera_position", "宇宙飞船"}};
    const Json blank = {{"camera_position", ""}};
    EXPECT_EQ(cq::chapter_ranges(street, &nowhere, text), cq::chapter_ranges(street, nullptr, text));
    EXPECT_EQ(cq::chapter_ranges(street, &blank, text), cq::chapter_ranges(street, nullptr, text));
    // A title found nowhere: nothing.
    EXPECT_TRUE(cq::chapter_ranges(chapters[4], &crossing, text).empty());

    const Json shots = Json::array({{{"org_story_part", "顾北辰撑着伞走过十字路口。"}},
                                    {{"org_story_part", "  "}},
                                    {{"org_story_part", "林晚秋坐在沙发上，窗外雨声不断。"}}});
    // The list repeats shot 0 under a second field, includes a shot with a blank passage, and ends
    // with index 7 where only three shots exist. The repeat must not double the passage, and the
    // other two must add nothing.
    const cq::ShotReferences uses = {{0, "1", "scene", "scene_name"},
                                     {1, "2", "scene", "scene_name"},
                                     {2, "3", "scene", "scene_name"},
                                     {0, "1", "scene", "scene_image_path"},
                                     {7, "8", "scene", "scene_name"}};
    // The ranges don't follow shot order: the passage of shot 2, with 16 characters, comes before
    // the 13 characters of shot 0.
    EXPECT_EQ(cq::shot_passage_ranges(shots, uses, text),
              (ScriptRanges{range_of(text, QStringLiteral("林晚秋坐在沙发上，窗外雨声不断。")),
                            range_of(text, QStringLiteral("顾北辰撑着伞走过十字路口。"))}));
}

}  // namespace
