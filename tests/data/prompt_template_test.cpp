/*
 * Checks the template language and the handling of its file. Text is first split into named
 * sections, then a section's lines are rendered against a JSON context with variables, conditions,
 * loops and a running picture counter. The table tests do this purely in memory. The fixture tests
 * go through get_template_lines, which also finds, loads and caches the file, so each starts from
 * a reset state with its own working and program folders.
 */
#include "data/prompt_template.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/logging.h"
#include "support/log_capture.h"
#include "support/test_utils.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace pt = cq::prompt_template;

namespace {

using Lines = std::vector<std::string>;

using cq::test::utf8;

// Turns an absent result into a marker line, so a failed comparison shows the difference between
// no template and a template that rendered to no lines.
Lines utf8(const std::optional<QStringList>& l)
{
    return l ? utf8(*l) : Lines{"<nothing>"};
}

// Puts the body under a section named T, so every case passes through the section parser as well
// as the renderer. Both arguments are UTF-8 text.
Lines render(const char* section_body, const char* context_json)
{
    const pt::Sections s = pt::parse_sections(QStringLiteral("[T]\n") + QString::fromUtf8(section_body));
    return utf8(pt::render_lines(s.value(QStringLiteral("T")), cq::Json::parse(context_json)));
}

Lines lines(std::initializer_list<const char*> l)
{
    return Lines(l.begin(), l.end());
}

TEST(PromptTemplate, RenderTable)
{
    // Lines that come out empty are dropped, but a line with any fixed text stays: "天气{weather}"
    // without a value still gives "天气". Indentation and trailing blanks of kept lines survive.
    const struct {
        const char* name;
        // An @else belongs to the innermost open @if, and a block left open runs to the end. Loops
        // and conditions are matched separately: in "loop and if directives count apart" the loop
        // closes at @endfor although the @if inside is still open, so its body is an unclosed @if
        // that yields "a", and the @endif left over after the loop is plain text.
        const char* body;
        // A condition is false for a missing name, blank text, zero, false and an empty list; -2
        // and a filled map are true. In a loop over maps the item's keys hide outer names. Its
        // role_name falls back to name, and ref_name takes img_name before name, so the entry with
        // only "李四" gives "李四" for both.
        const char* context;
        // Each {next_index} that is rendered takes the next number, even twice on one line:
        // "{next_index}{next_index}" followed by another line gives "12" and "3". Branches not
        // taken use up none, so the count after them continues unbroken.
        Lines expected;
    } cases[] = {
        {"text and variables", "场景：{scene_name}\n  缩进保留 {n} ", R"({"scene_name":"客栈","n":7})",
         lines({"场景：客栈", "  缩进保留 7 "})},
        {"missing, null and empty variables", "{season}\n{季节}\n天气{weather}\n{nothing}",
         R"({"season":"","nothing":null})", lines({"天气"})},
        {"names in any script", "@for 角色 in 角色表\n{角色}{名字}\n@endfor", R"({"角色表":["甲"],"名字":"乙"})",
         lines({"甲乙"})},
        {"list joined", "{env_lines}", R"({"env_lines":["白天","晴天"]})", lines({"白天, 晴天"})},
        {"braces that are no name", "{ x }{a-b}{}{{scene_name}}", R"({"scene_name":"客栈"})",
         lines({"{ x }{a-b}{}{客栈}"})},
        {"inserted text not scanned again", "{a}", R"({"a":"{b}","b":"x"})", lines({"{b}"})},
        {"comments and blank lines", "# 标题\n  # 缩进注释\n\n   \n正文", "{}", lines({"正文"})},
        {"if true without else", "@if a\n有a\n@endif\n后", R"({"a":"x"})", lines({"有a", "后"})},
        {"if false without else", "@if a\n有a\n@endif\n后", R"({"a":"  "})", lines({"后"})},
        {"if with else, true", "@if a\n是\n@else\n否\n@endif", R"({"a":[1]})", lines({"是"})},
        {"if with else, false", "@if a\n是\n@else\n否\n@endif", R"({"a":[]})", lines({"否"})},
        {"conditions",
         "@if z\nz\n@endif\n@if n\nn\n@endif\n@if t\nt\n@endif\n@if m\nm\n@endif\n@if u\nu\n@endif\n@if f\nf\n@endif",
         R"({"z":0,"n":-2,"t":true,"m":{"k":1},"f":false,"x":null})", lines({"n", "t", "m"})},
        {"nested conditions",
         "@if a\n  @if b\n  ab\n  @else\n  a非b\n  @endif\n@else\n  @if b\n  非a有b\n  @endif\n@endif",
         R"({"a":"1","b":""})", lines({"  a非b"})},
        {"nested else belongs to the inner block", "@if a\n@if b\nb\n@else\n非b\n@endif\n尾\n@endif", R"({"b":"1"})",
         Lines()},
        {"second else dropped", "@if a\n1\n@else\n2\n@else\n3\n@endif", "{}", lines({"2", "3"})},
        {"unclosed if runs to the end", "@if a\n1\n2", R"({"a":1})", lines({"1", "2"})},
        {"unclosed if, false", "前\n@if a\n1\n2", "{}", lines({"前"})},
        {"stray closing lines are text", "@endif\n@else\n@endfor", "{}", lines({"@endif", "@else", "@endfor"})},
        {"@if without condition is text", "@if\n@if   ", "{}", lines({"@if", "@if   "})},
        {"loop over maps", "@for r in roles\n@image{next_index}: {role_name}（第{loop_index}个，{ref_name}）\n@endfor",
         R"({"roles":[{"name":"张三","img_name":"张三定妆"},{"name":"李四"}]})",
         lines({"@image1: 张三（第1个，张三定妆）", "@image2: 李四（第2个，李四）"})},
        {"loop over texts binds the item only", "@for x in xs\n{loop_index}{x}[{ref_name}]\n@endfor",
         R"({"xs":["甲","乙"]})", lines({"1甲[]", "2乙[]"})},
        {"map keys hide outer names", "@for r in rs\n{r}{loop_index}{role_name}\n@endfor",
         R"({"rs":[{"r":"R","loop_index":9,"role_name":"名"}]})", lines({"R9名"})},
        {"nested loops see the outer loop",
         "@for a in as\n@for b in a.list\n@endfor\n@for b in bs\n{a}{b}\n@endfor\n@endfor",
         R"({"as":["x","y"],"bs":[1,2]})", lines({"x1", "x2", "y1", "y2"})},
        {"inner loop keeps the outer ref_name", "@for a in as\n@for b in bs\n{ref_name}/{name}\n@endfor\n@endfor",
         R"({"as":[{"name":"外"}],"bs":[{"name":"内"}]})", lines({"外/内"})},
        {"conditions inside a loop", "@for r in rs\n@if ok\n{name}好\n@else\n{name}坏\n@endif\n@endfor",
         R"({"rs":[{"name":"A","ok":true},{"name":"B"}]})", lines({"A好", "B坏"})},
        {"malformed loop header and undefined list",
         "@for x of xs\n坏\n@endfor\n@for x in none\n无\n@endfor\n@for x in s\n串\n@endfor\n后",
         R"({"xs":[1],"s":"abc"})", lines({"后"})},
        {"text after the list name is ignored", "@for x in xs 其余\n{x}\n@endfor", R"({"xs":[1]})", lines({"1"})},
        {"unclosed loop runs to the end", "@for x in xs\n{x}", R"({"xs":["a","b"]})", lines({"a", "b"})},
        {"loop and if directives count apart", "@for x in xs\n@if c\n{x}\n@endfor\n@endif", R"({"xs":["a"],"c":1})",
         lines({"a", "@endif"})},
        {"counter starts at 1", "{next_index}{next_index}\n{next_index}", "{}", lines({"12", "3"})},
        {"counter from the context", "@image{next_index}", R"({"next_index":2})", lines({"@image2"})},
        {"counter from text, zero means 1", "{next_index}", R"({"next_index":"5"})", lines({"5"})},
        {"zero counter start", "{next_index}", R"({"next_index":0})", lines({"1"})},
        {"branch not taken consumes no number", "@if no\n{next_index}\n@endif\n{next_index}", R"({"next_index":3})",
         lines({"3"})},
        {"a line of empty variables vanishes without counting twice", "{season}{weather}\n{next_index}", "{}",
         lines({"1"})},
    };
    // The case name is printed on failure, since the rendered lines alone would not tell which row
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ(render(c.body, c.context), c.expected) << c.name;
}

TEST(PromptTemplate, ExampleWithPictureCounter)
{
    // The counter starts at 2 from the context, gives 2 and 3 to the two roles and is not reset
    // when the loop ends, so the closing line gets 4.
    const Lines out =
        render("@for r in role_list\n@image{next_index}: {role_name}\n@endfor\n下一个 {next_index}",
               R"({"next_index":2,"role_list":[{"role_name":"张三","img_path":"a.jpg"},{"role_name":"李四"}]})");
    EXPECT_EQ(out, lines({"@image2: 张三", "@image3: 李四", "下一个 4"}));
}

TEST(PromptTemplate, BadCounterStartIsAnError)
{
    // Text is accepted as a start only if it is a number, as "5" in the table above; other text
    // and lists raise an error.
    EXPECT_THROW(render("{next_index}", R"({"next_index":"abc"})"), cq::ValueError);
    EXPECT_THROW(render("{next_index}", R"({"next_index":[1]})"), cq::ValueError);
}

TEST(PromptTemplate, Sections)
{
    // A header is a line holding nothing but a bracketed upper-case name, with blanks around it
    // allowed. "[lower]" and "[B] 多余" therefore stay as text of section A. The input also mixes
    // line endings and starts with a byte order mark, neither of which may show up in names or
    // lines.
    const pt::Sections s =
        pt::parse_sections(QString::fromUtf8("\xEF\xBB\xBF[A]\r\n头前\r\n"
                                             "[lower]\r\n"
                                             "[B] 多余\r\n"
                                             "  [C]  \n"
                                             "c1\n"
                                             "# 注释\n"
                                             "[C]\n"
                                             "c2\n"
                                             "[EMPTY]\n"
                                             "# only comments\n"));
    EXPECT_EQ(s.size(), 3);
    EXPECT_EQ(utf8(s.value(QStringLiteral("A"))), lines({"头前", "[lower]", "[B] 多余"}));
    EXPECT_EQ(utf8(s.value(QStringLiteral("C"))), lines({"c2"}));    // the later one wins
    // The comment line is gone already; the one empty line is what follows the final newline.
    EXPECT_EQ(utf8(s.value(QStringLiteral("EMPTY"))), lines({""}));  // blank lines stay until rendering

    // Text before the first header belongs to no section and is dropped.
    EXPECT_TRUE(pt::parse_sections(QStringLiteral("before\nany\nheader")).isEmpty());
}

// The file on disk: location, caching, log lines, absent versus empty.
class PromptTemplateFile : public ::testing::Test {
protected:
    // The chosen path and the cached sections outlive a single test, so they are cleared before
    // the working folder changes. The log capture comes last and records only what the test itself
    // causes.
    void SetUp() override
    {
        pt::reset_for_tests();
        old_cwd_ = QDir::currentPath();
        QDir().mkpath(cwd_.path());
        QDir::setCurrent(cwd_.path());
        log_.emplace(cq::get_logger("prompt_template"), "%l - %v");
    }
    void TearDown() override
    {
        // The capture ends first, then the old working folder returns while cwd_ still exists,
        // because members are destroyed only after TearDown. The final reset keeps the temporary
        // paths from reaching later tests.
        log_.reset();
        QDir::setCurrent(old_cwd_);
        pt::reset_for_tests();
    }
    QString log() const { return log_->text(); }

    cq::test::TempDir cwd_;
    cq::test::TempDir program_;
    // Must be declared after program_, whose path its initialiser reads; it is also destroyed
    // before that folder.
    cq::test::ProgramDirOverride program_dir_{program_.path()};
    QString old_cwd_;
    // Optional so that the capture can begin in SetUp and end in TearDown rather than live as long
    // as the fixture.
    std::optional<cq::test::LogCapture> log_;
};

TEST_F(PromptTemplateFile, NoFileGivesNothingAndLogsOnce)
{
    EXPECT_FALSE(pt::get_template_lines(QStringLiteral("FINAL_IMG_PROMPT")).has_value());
    EXPECT_FALSE(pt::get_template_lines(QStringLiteral("VIDEO_PROMPT")).has_value());
    // Two lookups but one line: the missing file is remembered instead of being reported each
    // time.
    EXPECT_EQ(log().count(QStringLiteral("模板文件不存在")), 1) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("info - [prompt_template] 模板文件不存在: ")));
    EXPECT_TRUE(log().contains(QStringLiteral("，使用硬编码提示词")));
}

TEST_F(PromptTemplateFile, ProgramFolderFileAndEmptySection)
{
    cq::test::write_text(program_.file(pt::TEMPLATE_FILE_NAME),
                         QStringLiteral("[CHARACTER_MULTI_ANGLE]\n{other_refs}\n[PROP_IMAGE]\n物品：{usage}\n"));
    // The section's only line is a variable holding an empty list, so it renders to nothing and is
    // dropped.
    const auto empty =
        pt::get_template_lines(QStringLiteral("CHARACTER_MULTI_ANGLE"), cq::Json{{"other_refs", cq::Json::array()}});
    ASSERT_TRUE(empty.has_value());  // present and empty: the builder sends an empty prompt
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("PROP_IMAGE"), cq::Json{{"usage", "砍柴"}})),
              lines({"物品：砍柴"}));
    // The file exists but lacks this section, which gives no value, unlike the empty section
    // above.
    EXPECT_FALSE(pt::get_template_lines(QStringLiteral("PROP_THREE_VIEW")).has_value());
    EXPECT_TRUE(log().contains(QStringLiteral("[prompt_template] 已加载 2 个模板区块 from ") +
                               program_.file(pt::TEMPLATE_FILE_NAME)));
}

TEST_F(PromptTemplateFile, WorkingFolderFirstAndChoiceKept)
{
    cq::test::write_text(program_.file(pt::TEMPLATE_FILE_NAME), QStringLiteral("[S]\n程序目录\n"));
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"程序目录"}));

    // A file appearing in the working folder later changes neither the cache
    // nor, after a clear, the chosen file.
    cq::test::write_text(cwd_.file(pt::TEMPLATE_FILE_NAME), QStringLiteral("[S]\n工作目录\n"));
    // Served from the cache, so the file system is not consulted for a better candidate.
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"程序目录"}));
    pt::clear_cache();
    // clear_cache forgets the sections but not the chosen path, so the program folder's file is
    // read again.
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"程序目录"}));

    // Only the full reset drops the choice as well; the search then starts over and the working
    // folder wins.
    pt::reset_for_tests();
    EXPECT_EQ(pt::template_path(), QDir(cwd_.path()).absoluteFilePath(pt::TEMPLATE_FILE_NAME));
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"工作目录"}));
}

TEST_F(PromptTemplateFile, EditsShowOnlyAfterReload)
{
    const QString file = program_.file(pt::TEMPLATE_FILE_NAME);
    cq::test::write_text(file, QStringLiteral("[S]\n旧\n"));
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"旧"}));
    cq::test::write_text(file, QStringLiteral("[S]\n新\n"));
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"旧"}));
    // The argument true forces a fresh read. The result holds the raw section, so the empty piece
    // after the last newline is still there; the rendered lines below no longer have it.
    EXPECT_EQ(utf8(pt::load_templates(true)->value(QStringLiteral("S"))), lines({"新", ""}));
    EXPECT_EQ(utf8(pt::get_template_lines(QStringLiteral("S"))), lines({"新"}));
}

TEST_F(PromptTemplateFile, UndecodableFileCountsAsMissing)
{
    // The bytes ff and fe can never occur in UTF-8, so decoding fails. The caller gets no value,
    // just as for a missing file, but the log entry is a warning rather than info.
    cq::test::write_bytes(program_.file(pt::TEMPLATE_FILE_NAME), QByteArray("[S]\n\xff\xfe bad\n"));
    EXPECT_FALSE(pt::get_template_lines(QStringLiteral("S")).has_value());
    EXPECT_TRUE(log().contains(QStringLiteral("warning - [prompt_template] 读取模板文件失败: ")))
        << log().toStdString();
}

}  // namespace
