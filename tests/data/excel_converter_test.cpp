/*
 * Runs the storyboard import on small workbooks written into a temporary folder and compares the
 * shots, header map and message that come back. blank_shot gives the complete shape of a shot with
 * its texts empty, and tests patch the fields they expect to differ. The later tests skip the
 * workbook and call the cell parsers directly with tables of input and expected result, so a
 * failure there points at the parsing of one cell. A refused workbook is expected as a result with
 * success false and a message, not as an exception.
 */
#include "data/excel_converter.h"

#include "data/json_text.h"
#include "data/zip_archive.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "support/xlsx_test_files.h"

#include <gtest/gtest.h>

using cq::Json;
using namespace cq::excel_converter;

namespace {

// Gives UTF-8, the form in which Json holds its text and in which a failure message can be
// streamed.
std::string text_of(const QString& s)
{
    return s.toStdString();
}

// googletest builds a new fixture object for each test, so each has its own dir_, and names such
// as a.png or notes.txt are used by several tests.
class ExcelConverterTest : public ::testing::Test {
protected:
    // The first inner list is the sheet's first row, where the import looks for its headers. The
    // path is returned so that a call can stand directly inside a conversion or a table of cases.
    QString sheet(const QString& name, const std::vector<std::vector<QString>>& rows)
    {
        const QString path = dir_.file(name);
        cq::test::write_text_workbook(path, rows);
        return path;
    }
    // A picture that exists, by its normalised path.
    QString picture(const QString& name)
    {
        const QString path = dir_.file(name);
        // Four bytes of text, no image: what the tests ask of a picture is that the path exists
        // and has a picture's extension, not that it can be decoded.
        cq::test::write_bytes(path, "jpeg");
        return path;
    }

    cq::test::TempDir dir_;
};

// A shot of a blank row: every text empty, three empty sounds, empty lists.
Json blank_shot()
{
    // The order of the keys is part of the expectation, because one test compares dumped text;
    // assigning to a key that is already here keeps its place. The three sounds are fixed slots,
    // so they are present even with nothing in them.
    return Json::parse(R"({"storyboard": "", "org_story_part": "", "img_prompt": "", "video_prompt": "",
        "img_role_list": [], "video_role_list": [], "img_prop_list": [], "video_prop_list": [],
        "sound_list": [{"sound_desc": ""}, {"sound_desc": ""}, {"sound_desc": ""}],
        "ve_speech_list": [], "speaker": "", "speech": "", "speech_en": "",
        "scene_name": "", "in_out": "", "scene_image_path": "", "shot_type": "", "camera_moves": "",
        "Period_style": "", "season": "", "weather": "", "time_period": ""})");
}

// Covers the whole way in one go: headers to keys, one cell of dialogue split over several fields,
// references to pictures, then the stored file and its reading back.
TEST_F(ExcelConverterTest, ConvertsTheStoryboardTableIntoShotsInKeyOrder)
{
    const QString a_png = picture(QStringLiteral("a.png"));
    // The spaces inside 分镜 号 and 台 词 must not keep the headers from being recognised, while
    // header_map still reports them as the sheet spells them.
    const QString path =
        sheet(QStringLiteral("分镜.xlsx"), {{"分镜 号", "台 词", "图片引用人物参考图", "引用场景参考图"},
                                            {"1-1", "旁白：夜深了|Night falls\n张三（对白|愤怒）: '站住' | 'Stop'",
                                             QStringLiteral("张三:%1，李四").arg(a_png), "客厅"}});

    const ConversionResult result = convert_excel_to_json(path);
    ASSERT_TRUE(result.success) << text_of(result.message);
    // A message of this one line also shows that no column and no line of dialogue was left out,
    // since either would add lines to it, as extra.xlsx does below.
    EXPECT_EQ(result.message, QStringLiteral("成功转换 1 个分镜"));
    EXPECT_EQ(result.header_map, (QMap<QString, QString>{{"storyboard", "分镜 号"},
                                                         {"dialogue", "台 词"},
                                                         {"img_role_list", "图片引用人物参考图"},
                                                         {"scene_reference", "引用场景参考图"}}));
    // Starting from the blank shot also checks that fields without a column in this sheet stay
    // empty and are not missing.
    Json expected = blank_shot();
    expected["storyboard"] = "1-1";
    // 李四 has no picture behind the name, so the entry stays with an empty img_path instead of
    // being dropped.
    expected["img_role_list"] = Json::array(
        {Json{{"role_name", "张三"}, {"img_path", text_of(a_png)}}, Json{{"role_name", "李四"}, {"img_path", ""}}});
    // The one dialogue cell feeds two places: the line of 张三 becomes an entry of this list, while
    // the 旁白 line goes to speaker, speech and speech_en below.
    expected["ve_speech_list"] = Json::array({Json{
        {"speaker", "张三"}, {"ch_speech", "站住"}, {"en_speech", "Stop"}, {"type", "对白"}, {"emotion", "愤怒"}}});
    expected["speaker"] = "旁白";
    expected["speech"] = "夜深了";
    expected["speech_en"] = "Night falls";
    expected["scene_name"] = "客厅";
    // An assertion, because the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(result.shots.size(), 1u);
    EXPECT_EQ(result.shots[0].dump(), expected.dump());  // the keys in their order too

    // Stored as a bare array, four spaces per level, text unescaped.
    const QString out = dir_.file(QStringLiteral("out/分镜.json"));
    save_json(out, result.shots);
    const QString written = cq::test::read_text(out);
    EXPECT_TRUE(written.startsWith(
        QStringLiteral("[\n    {\n        \"storyboard\": \"1-1\",\n        \"org_story_part\": \"\",")))
        << text_of(written);
    // One list deeper: the items of img_role_list stand at twelve spaces and their keys at
    // sixteen.
    EXPECT_TRUE(written.contains(QStringLiteral("            {\n                \"role_name\": \"张三\",")));
    // Reading the file back must give equal shots, so saving loses or converts nothing.
    EXPECT_EQ(cq::parse_json_text(written.toStdString()), result.shots);
}

// No case may hand back a partial result. no_id.xlsx has a 台词 column, which the import knows, yet
// header_map must come back empty because the conversion as a whole failed.
TEST_F(ExcelConverterTest, FailuresAreResultsWithTheirMessage)
{
    const QString no_sheets = dir_.file(QStringLiteral("no_sheets.xlsx"));
    // The archive holds nothing but a workbook part with an empty sheet list, so the missing
    // worksheets must be reported before the absence of other parts gets in the way.
    cq::test::write_archive(
        no_sheets,
        {{"xl/workbook.xml",
          R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)"}});
    const QString empty = dir_.file(QStringLiteral("empty.xlsx"));
    // A sheet that exists but has no cells gets the same message as one with a header and no rows.
    cq::test::write_workbook(empty, {{QStringLiteral("Sheet1"), {}}});
    const QString missing = dir_.file(QStringLiteral("没有.xlsx"));

    // The sheet() calls write their files while this table is being built, so the workbooks exist
    // before the loop starts. Path and expected message stand side by side, as the missing file's
    // message repeats its path.
    const std::pair<QString, QString> cases[] = {
        {missing, QStringLiteral("文件不存在: ") + missing},
        {cq::test::fixture(QStringLiteral("data/storyboard_legacy.xls")),
         QStringLiteral("无法打开 Excel 文件: 不是有效的 .xlsx 文件（不是 ZIP 压缩包）")},
        {no_sheets, QStringLiteral("Excel 文件没有工作表")},
        {empty, QStringLiteral("Excel 表格至少需要包含表头和一行数据")},
        {sheet(QStringLiteral("header_only.xlsx"), {{"分镜号", "台词"}}),
         QStringLiteral("Excel 表格至少需要包含表头和一行数据")},
        {sheet(QStringLiteral("no_id.xlsx"), {{"序号", "台词"}, {"1", "张三：走"}}),
         QStringLiteral("缺少必要字段: storyboard")},
        // Header matching keeps the letter case.
        {sheet(QStringLiteral("capitals.xlsx"), {{"STORYBOARD"}, {"1-1"}}), QStringLiteral("缺少必要字段: storyboard")},
        // The header must be the sheet's first row.
        {sheet(QStringLiteral("second_row.xlsx"), {{}, {"分镜号"}, {"1-1"}}),
         QStringLiteral("缺少必要字段: storyboard")},
    };
    for (const auto& [path, message] : cases) {
        // Nothing here catches, so an exception instead of a result would end the test at this
        // case.
        const ConversionResult result = convert_excel_to_json(path);
        EXPECT_FALSE(result.success) << text_of(path);
        EXPECT_EQ(result.message, message) << text_of(path);
        EXPECT_TRUE(result.shots.empty());
        EXPECT_TRUE(result.header_map.isEmpty());
    }
}

// Workbooks built to hurt: the first value far down or far to the right, an
// entry that inflates a thousandfold, an archive that claims too much, a
// stray value far below the table. Each is refused with the bound it passed,
// quickly and without holding what the file claims.
TEST_F(ExcelConverterTest, HostileWorkbooksAreRefusedWithTheBoundTheyPass)
{
    using cq::test::ArchivePart;
    using cq::test::worksheet_xml;
    // The text sits in the cell itself (inlineStr), which spares the archive a shared strings
    // part. It is spliced in unescaped, so callers must not pass text with < or &.
    const auto inline_cell = [](const QByteArray& ref, const QByteArray& text) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    const QByteArray header = "<row r=\"1\">" + inline_cell("A1", "分镜号") + "</row>";
    // Keeps the row's number and the cell's reference in step: row(5, "A", "1-2") gives row 5 with
    // the cell A5.
    const auto row = [&](int number, const QByteArray& column, const QByteArray& text) {
        const QByteArray n = QByteArray::number(number);
        return "<row r=\"" + n + "\">" + inline_cell(column + n, text) + "</row>";
    };
    // The header has row 1, so these run from 2 to 100001. The expected message names XFD2, the
    // first cell beyond the column bound.
    QByteArray far_right;  // a value in column XFD on each of 100,000 rows
    for (int r = 2; r <= 100001; ++r)
        far_right += row(r, "XFD", "x");
    // Taken from the constant, so the expected message follows when the bound is changed.
    const QString ratio_limit = QString::number(cq::ZipArchive::MAX_COMPRESSION_RATIO);

    // Each case passes one bound and stays clear of those tested before it. In the last one rows 2
    // and 1500 have content, so rows 3 to 1499 are blank: 1497 of them, above 1000, while row 1500
    // itself is well below the 10000 rows allowed. The claimed 150 MB has only 1 MB of real data
    // behind it.
    const struct {
        const char* name;
        ArchivePart sheet;
        QString message;
    } cases[] = {
        {"one value in the last row",
         {{}, worksheet_xml(header + row(1048576, "A", "1-1")), true},
         QStringLiteral("无法打开 Excel 文件: 工作表超过 10000 行的上限（第 1048576 行有内容）")},
        {"a value in column XFD of 100,000 rows",
         {{}, worksheet_xml(header + far_right), true},
         QStringLiteral("无法打开 Excel 文件: 工作表超过 256 列的上限（单元格 XFD2 有内容）")},
        {"an entry inflating to 400 MB",
         {{}, {}, true, 400u * 1024 * 1024, ' '},
         QStringLiteral("无法打开 Excel 文件: xl/worksheets/sheet1.xml 的压缩比超过 %1 倍的上限，不像正常的表格文件")
             .arg(ratio_limit)},
        {"an entry claiming 150 MB",
         {{}, QByteArray(1024 * 1024, 'x'), false, 0, ' ', 150LL * 1024 * 1024},
         QStringLiteral("无法打开 Excel 文件: 解压后的内容超过 100 MB 的上限")},
        {"a stray value far below the table",
         {{}, worksheet_xml(header + row(2, "A", "1-1") + row(1500, "A", "备注")), true},
         QStringLiteral("工作表中有 1497 个空行，超过 1000 行的上限；请删除多余的空行或表格下方零散的内容后重试")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.file(QStringLiteral("hostile.xlsx"));
        cq::test::write_single_sheet_archive(path, c.sheet);
        // Taken after the archive is written, so that memory used in building it does not count.
        // The peak of a process never falls, so the difference is what the conversion added to it.
        const long long peak_before = cq::test::peak_memory_bytes();
        const ConversionResult result = convert_excel_to_json(path);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.shots.empty());
        // Without a usable peak figure the memory check is skipped; the refusal itself is still
        // checked.
        if (peak_before > 0) {
            // The bound of 128 MB lies below both the 400 MB one entry would inflate to and the
            // 150 MB another claims, so holding either in full would fail here.
            EXPECT_LT(cq::test::peak_memory_bytes() - peak_before, 128LL * 1024 * 1024);
        }
    }

    // Blank rows within the bound stay empty shots, one each.
    const QString few = dir_.file(QStringLiteral("few.xlsx"));
    // Content stands in rows 2, 5 and 6 only. IV is column 9 * 26 + 22 = 256, the last one within
    // the column bound, so that row must be read and not refused.
    cq::test::write_single_sheet_archive(
        few, {{}, worksheet_xml(header + row(2, "A", "1-1") + row(5, "A", "1-2") + row(6, "IV", "最右"))});
    const ConversionResult result = convert_excel_to_json(few);
    ASSERT_TRUE(result.success) << text_of(result.message);
    // Rows 2 to 6 give five shots, and a shot's index is its row less 2: rows 3 and 4 become shots
    // 1 and 2, and row 5 becomes shot 3.
    ASSERT_EQ(result.shots.size(), 5u);
    EXPECT_EQ(result.shots[1], blank_shot());
    EXPECT_EQ(result.shots[2], blank_shot());
    EXPECT_EQ(result.shots[3]["storyboard"], "1-2");
    EXPECT_EQ(result.shots[4], blank_shot());  // its only value stands in no column the import knows
}

// The workbook a spreadsheet application saved: the first sheet only, a
// blank row inside the table becomes an empty shot, the formatted rows after
// it do not.
TEST_F(ExcelConverterTest, ReadsTheFirstSheetOfASpreadsheetApplicationsWorkbook)
{
    // Reads a stored fixture instead of a workbook built here, so that formatted but empty rows
    // come in as an application writes them.
    const ConversionResult result =
        convert_excel_to_json(cq::test::fixture(QStringLiteral("data/storyboard_calc.xlsx")));
    ASSERT_TRUE(result.success) << text_of(result.message);
    // The workbook's other columns are named as left out.
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("成功转换 4 个分镜\n未识别的列 5 个（未导入）: ")))
        << text_of(result.message);
    // The message is only compared up to its list of names; this count checks how many there are.
    EXPECT_EQ(result.ignored_headers.size(), 5);
    EXPECT_EQ(result.header_map, (QMap<QString, QString>{{"storyboard", "分镜号"}, {"dialogue", "台词"}}));
    ASSERT_EQ(result.shots.size(), 4u);
    QStringList ids;
    for (const Json& shot : result.shots)
        ids << QString::fromStdString(shot["storyboard"].get<std::string>());
    // The empty id in third place is the blank row. Dropping it would move 1-3 up and shift the
    // order of shots against the rows of the table.
    EXPECT_EQ(ids, QStringList({"1-1", "1-2", "", "1-3"}));
    EXPECT_EQ(result.shots[0]["speech"], "夜深了");
    // A line without parentheses has empty type and emotion, and one without a bar has an empty
    // en_speech; the keys are there all the same.
    EXPECT_EQ(result.shots[0]["ve_speech_list"],
              Json::parse(R"([{"speaker": "张三", "ch_speech": "站住", "en_speech": "", "type": "", "emotion": ""}])"));
    EXPECT_EQ(result.shots[2], blank_shot());
}

// Looks at how a header picks its field, whatever the column's position, and at what becomes of
// numbers and surrounding spaces in the cells.
TEST_F(ExcelConverterTest, ReadsColumnsByTheirHeaders)
{
    const QString path = dir_.file(QStringLiteral("columns.xlsx"));
    // Written cell by cell because two cells must hold real numbers, which a workbook of texts
    // made by sheet() would not have.
    cq::test::write_workbook(path, {{QStringLiteral("Sheet1"), [](lxw_workbook*, lxw_worksheet* ws) {
                                         const char* headers[] = {"台词",       "Storyboard", "首帧提示词", "客观",
                                                                  "超现实音效", "台词",       "in_out"};
                                         // The count has to match the headers array above when a
                                         // column is added.
                                         for (int c = 0; c < 7; ++c)
                                             worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c],
                                                                    nullptr);
                                         // The header 台词 stands at columns 0 and 5; the speakers 左
                                         // and 右 show which of the two was read.
                                         worksheet_write_string(ws, 1, 0, "左：不读", nullptr);
                                         worksheet_write_number(ws, 1, 1, 12, nullptr);
                                         worksheet_write_string(ws, 1, 2, "  城门 ", nullptr);
                                         worksheet_write_string(ws, 1, 3, "雨声", nullptr);
                                         worksheet_write_string(ws, 1, 4, "心跳", nullptr);
                                         worksheet_write_string(ws, 1, 5, "右：好", nullptr);
                                         worksheet_write_number(ws, 1, 6, 2.5, nullptr);
                                     }}});
    const ConversionResult result = convert_excel_to_json(path);
    ASSERT_TRUE(result.success) << text_of(result.message);
    const Json& shot = result.shots[0];
    EXPECT_EQ(shot["storyboard"], "12");       // a whole number as text
    EXPECT_EQ(shot["img_prompt"], "  城门 ");  // plain text as it is
    EXPECT_EQ(shot["in_out"], "2.5");
    // The header decides the slot: 客观 fills the first and 超现实音效 the third. The middle one stays
    // empty, and the list does not close up.
    EXPECT_EQ(shot["sound_list"],
              Json::parse(R"([{"sound_desc": "雨声"}, {"sound_desc": ""}, {"sound_desc": "心跳"}])"));
    EXPECT_EQ(shot["ve_speech_list"][0]["speaker"], "右");  // the right-hand of two 台词 columns
    EXPECT_EQ(result.header_map.value("dialogue"), QStringLiteral("台词"));
    // Storyboard is accepted while STORYBOARD is refused in capitals.xlsx, so matching goes by
    // particular spellings and does not ignore case.
    EXPECT_EQ(result.header_map.value("storyboard"), QStringLiteral("Storyboard"));
}

TEST_F(ExcelConverterTest, WhatIsLeftOutIsListedInTheMessage)
{
    // The counterpart without anything left out: the message must not grow empty sections.
    const ConversionResult plain =
        convert_excel_to_json(sheet(QStringLiteral("plain.xlsx"), {{"分镜号", "台词"}, {"1-1", "张三：好"}}));
    EXPECT_EQ(plain.message, QStringLiteral("成功转换 1 个分镜"));

    // The column with an empty header is not reported, nor is 情绪 功能, although it holds a value.
    // The spaces around 导演意见 are gone in the report.
    const ConversionResult result = convert_excel_to_json(
        sheet(QStringLiteral("extra.xlsx"), {{"分镜号", "备注", "台词", "", " 导演意见 ", "情绪 功能"},
                                             {"1-1", "x", "没有冒号\n张三：好", "", "y", "钩"},
                                             {"1-2", "", "旁白：夜", "", "", ""}}));
    ASSERT_TRUE(result.success) << text_of(result.message);
    EXPECT_EQ(result.shots[0]["ve_speech_list"].size(), 1u);  // the readable line is kept
    EXPECT_EQ(result.ignored_headers, QStringList({"备注", "导演意见"}));
    // The entry starts with the shot's storyboard id, so that the user can find the row in the
    // sheet.
    EXPECT_EQ(result.unparsed_dialogue, QStringList({"1-1: 没有冒号"}));
    // Three parts in a fixed order: the count, the unknown columns joined by 、, then the unread
    // lines, each on its own line and indented by two spaces.
    EXPECT_EQ(result.message, QStringLiteral("成功转换 2 个分镜\n未识别的列 2 个（未导入）: 备注、导演意见\n"
                                             "无法解析的台词 1 行（缺少“说话人:”，未导入）:\n  1-1: 没有冒号"));
}

// Runs one cell at a time through parse_dialogue and compares all four results for each, so a line
// that lands in the wrong place shows up twice.
TEST(DialogueCells, LinesSpeakersAndLanguages)
{
    struct Case {
        const char* cell;
        // Compared as a whole list, so each entry has to name all five keys, the empty ones too.
        const char* lines;  // the DialogueLine list as JSON
        const char* speaker;
        const char* speech;
        const char* speech_en;
    };
    // In 张三: 他说：走 the full-width colon wins, which makes 张三: 他说 the speaker. （对白，愤怒语气） is divided
    // at the comma as at a bar, and the ending 语气 is dropped. In 甲：一；乙：二； the inner semicolon
    // stays within the speech and only the last one goes. The gathered narration is joined by one
    // space, and a line with English alone adds nothing to the Chinese text, not even a space.
    const Case cases[] = {
        // the splitting tool's own form, and the same with a full-width colon
        {"张三（对白|愤怒）: '站住' | 'Stop'",
         R"([{"speaker":"张三","ch_speech":"站住","en_speech":"Stop","type":"对白","emotion":"愤怒"}])", "", "", ""},
        {"张三（对白|愤怒）：'站住' | 'Stop'",
         R"([{"speaker":"张三","ch_speech":"站住","en_speech":"Stop","type":"对白","emotion":"愤怒"}])", "", "", ""},
        // a colon inside the quoted text does not end the speaker part
        {"张三（对白|愤怒）: '他说：走' | 'He said: go'",
         R"([{"speaker":"张三","ch_speech":"他说：走","en_speech":"He said: go","type":"对白","emotion":"愤怒"}])", "",
         "", ""},
        // quoted texts are taken as they are: a bar and quotation marks inside stay
        {"张三（对白|愤怒）：'他说\"走|快走\"'|'He said: \'Go\''",
         R"([{"speaker":"张三","ch_speech":"他说\"走|快走\"","en_speech":"He said: 'Go'","type":"对白","emotion":"愤怒"}])",
         "", "", ""},
        {"旁白（旁白|）：'夜|深'|''", "[]", "旁白", "夜|深", ""},
        // without the speaker's parentheses the full-width colon comes first
        {"张三: 他说：走", R"([{"speaker":"张三: 他说","ch_speech":"走","en_speech":"","type":"","emotion":""}])", "",
         "", ""},
        {"张三：我（笑）好", R"([{"speaker":"张三","ch_speech":"我（笑）好","en_speech":"","type":"","emotion":""}])",
         "", "", ""},
        {"张三（对白，愤怒语气）：走",
         R"([{"speaker":"张三","ch_speech":"走","en_speech":"","type":"对白","emotion":"愤怒"}])", "", "", ""},
        {"李四（内心）：\"想\"", R"([{"speaker":"李四","ch_speech":"想","en_speech":"","type":"内心","emotion":""}])",
         "", "", ""},
        // lines end at line breaks only; a trailing semicolon goes
        {"甲：一；乙：二；\r\n丙：三;",
         R"([{"speaker":"甲","ch_speech":"一；乙：二","en_speech":"","type":"","emotion":""},{"speaker":"丙","ch_speech":"三","en_speech":"","type":"","emotion":""}])",
         "", "", ""},
        // narration gathers; a line without a colon is skipped
        {"旁白：夜深了|Night falls\n没有冒号\n旁白（画外）：雨停了\n旁白：|Rain stops", "[]", "旁白", "夜深了 雨停了",
         "Night falls Rain stops"},
        {" 无 ", "[]", "", "", ""},
    };
    for (const Case& c : cases) {
        const DialogueCell parsed = parse_dialogue(QString::fromUtf8(c.cell));
        EXPECT_EQ(parsed.ve_speech_list, Json::parse(c.lines)) << c.cell;
        EXPECT_EQ(parsed.speaker, QString::fromUtf8(c.speaker)) << c.cell;
        EXPECT_EQ(parsed.speech, QString::fromUtf8(c.speech)) << c.cell;
        EXPECT_EQ(parsed.speech_en, QString::fromUtf8(c.speech_en)) << c.cell;
    }
    // The unread line is reported without its outer spaces and trailing semicolon. The shot id is
    // missing here because the parser sees the cell alone.
    EXPECT_EQ(parse_dialogue(QStringLiteral("旁白：夜\n 没有冒号 ；\n张三：好")).unparsed, QStringList({"没有冒号"}));
}

// The text behind a colon counts as a picture only if it looks like the path of one; otherwise the
// colon belongs to the name. These cases fix where that border runs.
TEST_F(ExcelConverterTest, ReferenceCellsTellNamesFromPictures)
{
    const QString a = picture(QStringLiteral("a.png"));
    // Exists on disk but is no picture, the opposite of the missing .png below. The existing text
    // file is refused as a path and the missing picture is accepted, so the extension matters
    // here.
    const QString notes = dir_.file(QStringLiteral("notes.txt"));
    cq::test::write_text(notes, QStringLiteral("文本"));
    const QString missing = dir_.file(QStringLiteral("缺.png"));
    QString backslashed = a;
    // The same file written with backslashes; the result must come back with forward slashes,
    // equal to a.
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));

    // Commas and semicolons in either width and line breaks all part the entries, and an entry
    // that is just - disappears: 张三, -, 李四；王五 and 赵六 on the next line give four names.
    const std::pair<QString, std::vector<std::pair<QString, QString>>> cases[] = {
        {QStringLiteral("张三:%1，李四").arg(a), {{"张三", a}, {"李四", ""}}},
        {QStringLiteral("张三：%1").arg(missing), {{"张三", missing}}},  // not there yet: kept unverified
        {a, {{"", a}}},
        {QStringLiteral("\"%1\"").arg(a), {{"", a}}},
        {QStringLiteral("%1（主角）").arg(a), {{"", a}}},
        {QStringLiteral("张三:") + backslashed, {{"张三", a}}},
        // no picture after the colon: the whole part is a name
        {QStringLiteral("张三:主角"), {{"张三:主角", ""}}},
        {QStringLiteral("张三:%1").arg(notes), {{QStringLiteral("张三:%1").arg(notes), ""}}},
        {QStringLiteral("张三, -, 李四；王五\n赵六"), {{"张三", ""}, {"李四", ""}, {"王五", ""}, {"赵六", ""}}},
        {QStringLiteral("无"), {}},
    };
    for (const auto& [cell, items] : cases) {
        Json expected = Json::array();
        for (const auto& [name, path] : items)
            expected.push_back(Json{{"role_name", text_of(name)}, {"img_path", text_of(path)}});
        // The second argument is the key under which the name is stored, so one parser serves
        // roles and props alike.
        EXPECT_EQ(parse_reference_cell(cell, "role_name"), expected) << text_of(cell);
    }
    EXPECT_EQ(parse_reference_cell(QStringLiteral("灯笼"), "prop_name"),
              Json::parse(R"([{"prop_name": "灯笼", "img_path": ""}])"));

    // A scene cell gives a single name and path instead of a list. 客厅：夜 has no picture behind its
    // colon and so stays whole as the name.
    const std::pair<QString, std::pair<QString, QString>> scenes[] = {
        {QStringLiteral("客厅"), {"客厅", ""}},
        {QStringLiteral(" 客厅：%1 ").arg(a), {"客厅", a}},
        {a, {"", a}},
        {QStringLiteral("客厅：夜"), {"客厅：夜", ""}},
        {QStringLiteral("-"), {"", ""}},
    };
    for (const auto& [cell, expected] : scenes)
        EXPECT_EQ(parse_scene_reference(cell), expected) << text_of(cell);
}

TEST_F(ExcelConverterTest, PathCheckFindsThePictureInsideLongerText)
{
    // The space in the name is deliberate: cutting the text at spaces would break this path.
    const QString a = picture(QStringLiteral("a b.jpg"));
    const QString notes = dir_.file(QStringLiteral("notes.txt"));
    cq::test::write_text(notes, QStringLiteral("文本"));
    // The file or folder has to exist and be of the right kind: dir_.path() is there but is a
    // folder, and notes.txt is there but is no medium. An empty text gives no path either.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {a, a},
        {QStringLiteral("  '%1'  ").arg(a), a},
        {QStringLiteral("%1（主角参考）").arg(a), a},
        {QStringLiteral("说明文字\n%1").arg(a), a},
        {QStringLiteral("参考图  %1").arg(a), a},
        {QStringLiteral("%1_备份").arg(a), std::nullopt},  // an extension followed by "_" is no end
        {notes, std::nullopt},                             // not a picture or media file
        {dir_.path(), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [text, path] : cases)
        EXPECT_EQ(_find_valid_path(text), path) << text_of(text);
}

TEST(PathCandidates, DriveAndNetworkPathsInsideText)
{
    using Candidates = std::vector<std::pair<QString, QString>>;
    // Each pair is the text in front of a path and the path up to the end of the text. The second
    // input has two possible starts, so it gives two candidates: the whole text from A:/ on, and
    // the network path with A:/x taken as the name. In C++ spelling each backslash is doubled.
    const std::pair<QString, Candidates> cases[] = {
        {QStringLiteral("张三 D:\\图\\a.png"), {{"张三", "D:\\图\\a.png"}}},
        {QStringLiteral("A:/x \\\\srv\\share\\b.png"),
         {{"", "A:/x \\\\srv\\share\\b.png"}, {"A:/x", "\\\\srv\\share\\b.png"}}},
        {QStringLiteral("名字 \\\\\\_x"), {}},
        {QStringLiteral("没有路径"), {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(_extract_path_candidates(text), expected) << text_of(text);
}

TEST(EmptyWords, TrimmedEmptyWords)
{
    // The ideographic space U+3000 is trimmed like an ordinary one.
    for (const char* word : {"", "  ", "无", " - ", "空", "NULL", "null", "None", "\u3000无\u3000"})
        EXPECT_TRUE(_is_empty_value(QString::fromUtf8(word))) << word;
    // The whole word has to match, and its case counts: None is empty but none is not. A 0 is a
    // value.
    for (const char* word : {"none", "无人", "--", "0"})
        EXPECT_FALSE(_is_empty_value(QString::fromUtf8(word))) << word;
}

}  // namespace
