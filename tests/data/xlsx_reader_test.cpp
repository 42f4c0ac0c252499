#include "data/xlsx_reader.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "support/xlsx_test_files.h"

#include <gtest/gtest.h>

#include <optional>

using cq::xlsx::Cell;
using cq::xlsx::CellKind;
using cq::xlsx::Row;
using cq::xlsx::Workbook;
using cq::xlsx::XlsxError;

namespace {

// Rows as "text|text|…", an empty cell as "".
std::vector<std::string> row_texts(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const Row& row : rows) {
        QStringList cells;
        for (size_t column = 0; column < row.size(); ++column)
            cells << row[column].text;
        out.push_back(cells.join(QLatin1Char('|')).toStdString());
    }
    return out;
}

QByteArray xml(const char* body)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + body;
}

const char* const MAIN_NS = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

QByteArray worksheet(const char* rows)
{
    return xml((QByteArray("<worksheet ") + MAIN_NS + "><sheetData>" + rows + "</sheetData></worksheet>").constData());
}

// A workbook whose only sheet holds `rows`, in the usual part layout.
std::vector<std::pair<QString, QByteArray>> single_sheet_parts(const char* rows)
{
    return {
        {"_rels/.rels",
         xml(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)")},
        {"xl/workbook.xml",
         xml(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)")},
        {"xl/_rels/workbook.xml.rels",
         xml(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)")},
        {"xl/worksheets/sheet1.xml", worksheet(rows)},
    };
}

class XlsxReaderTest : public ::testing::Test {
protected:
    cq::test::TempDir dir_;
};

// Made by a spreadsheet application (LibreOffice Calc, from storyboard_calc.fods).
TEST_F(XlsxReaderTest, ReadsTheValuesASpreadsheetApplicationSaved)
{
    const Workbook workbook(cq::test::fixture(QStringLiteral("data/storyboard_calc.xlsx")));
    EXPECT_EQ(workbook.sheet_names(), QStringList({"分镜", "备注"}));

    const std::vector<Row> rows = workbook.read_sheet(0);
    // Rows 6 to 8 carry a fill colour and nothing else: they are not read.
    EXPECT_EQ(row_texts(rows), std::vector<std::string>({
                                   "分镜号|台词|数值|公式|日期|合并|其它",
                                   // the merged range F2:G3 holds its text in F2 only
                                   "1-1|旁白：夜深了\n张三：站住|12|24|2024-03-05 00:00:00|合并格",
                                   "1-2|普通加粗结尾|12.5|12.5秒|#DIV/0!",  // rich-text runs joined
                                   "",                                      // a blank row inside the range
                                   "1-3|True|-0.25",
                               }));
    EXPECT_EQ(rows[1][2].kind, CellKind::Number);
    EXPECT_EQ(rows[1][3].kind, CellKind::Number);  // a formula's cached result
    EXPECT_EQ(rows[1][4].kind, CellKind::Date);
    EXPECT_EQ(rows[2][3].kind, CellKind::Text);
    EXPECT_EQ(rows[2][4].kind, CellKind::Error);
    EXPECT_EQ(rows[4][1].kind, CellKind::Boolean);

    EXPECT_EQ(row_texts(workbook.read_sheet(1)), std::vector<std::string>({"分镜号|不应读取", "9-9|第二张表"}));
}

// Made by the project's own writer: shared strings, rich text, formulas with
// their results, a date, a merged range and formatted blank rows after the data.
TEST_F(XlsxReaderTest, ReadsTheValuesOfTheProjectsOwnWriter)
{
    const QString path = dir_.file(QStringLiteral("own.xlsx"));
    cq::test::write_workbook(path, {{QStringLiteral("镜头表"),
                                     [](lxw_workbook* wb, lxw_worksheet* ws) {
                                         lxw_format* bold = workbook_add_format(wb);
                                         format_set_bold(bold);
                                         lxw_format* when = workbook_add_format(wb);
                                         format_set_num_format(when, "yyyy-mm-dd hh:mm");
                                         lxw_format* fill = workbook_add_format(wb);
                                         format_set_bg_color(fill, LXW_COLOR_YELLOW);

                                         cq::test::write_text(ws, 0, 0, QStringLiteral("分镜号"));
                                         lxw_rich_string_tuple first = {bold, const_cast<char*>("加粗")};
                                         lxw_rich_string_tuple second = {nullptr, const_cast<char*>("普通")};
                                         lxw_rich_string_tuple* runs[] = {&first, &second, nullptr};
                                         worksheet_write_rich_string(ws, 0, 1, runs, nullptr);

                                         worksheet_write_number(ws, 1, 0, 12, nullptr);
                                         worksheet_write_number(ws, 1, 1, 12.5, nullptr);
                                         worksheet_write_formula_num(ws, 1, 2, "=A2*2", nullptr, 24);
                                         lxw_datetime datetime = {2024, 3, 5, 13, 30, 0};
                                         worksheet_write_datetime(ws, 1, 3, &datetime, when);
                                         worksheet_write_boolean(ws, 1, 4, 0, nullptr);
                                         worksheet_write_formula_str(ws, 1, 5, "=\"a\"&\"b\"", nullptr, "ab");

                                         worksheet_merge_range(ws, 2, 0, 2, 2, "合并", nullptr);
                                         for (lxw_row_t r = 3; r < 6; ++r) {
                                             worksheet_set_row(ws, r, 20, fill);
                                             worksheet_write_blank(ws, r, 0, fill);
                                         }
                                     }},
                                    {QStringLiteral("其它"), [](lxw_workbook*, lxw_worksheet* ws) {
                                         cq::test::write_text(ws, 0, 0, QStringLiteral("不读"));
                                     }}});

    const Workbook workbook(path);
    EXPECT_EQ(workbook.sheet_names(), QStringList({"镜头表", "其它"}));
    const std::vector<Row> rows = workbook.read_sheet(0);
    EXPECT_EQ(row_texts(rows),
              std::vector<std::string>({"分镜号|加粗普通", "12|12.5|24|2024-03-05 13:30:00|False|ab", "合并"}));
    EXPECT_EQ(rows[1][4].kind, CellKind::Boolean);
}

TEST_F(XlsxReaderTest, ReadsInlineStrings)
{
    const QString path = dir_.file(QStringLiteral("inline.xlsx"));
    cq::test::write_workbook(path,
                             {{QStringLiteral("Sheet1"),
                               [](lxw_workbook*, lxw_worksheet* ws) {
                                   cq::test::write_text(ws, 0, 0, QStringLiteral("内联"));
                                   cq::test::write_text(ws, 0, 2, QStringLiteral("第三格"));
                                   cq::test::write_text(ws, 1, 1, QStringLiteral("换\n行"));
                               }}},
                             /*constant_memory=*/true);
    EXPECT_EQ(row_texts(Workbook(path).read_sheet(0)), std::vector<std::string>({"内联||第三格", "|换\n行"}));
}

// A layout spelled out part by part: the sheets follow the workbook's order
// and relationships, not the file names; cells without a position follow
// the one before; escaped characters and phonetic guides in shared strings;
// a formula saved without its result is empty.
// A row keeps only its values, in column order whatever the order in the file;
// a repeated reference keeps the later value.
TEST_F(XlsxReaderTest, RowsHoldOnlyTheirValues)
{
    const QString path = dir_.file(QStringLiteral("sparse.xlsx"));
    cq::test::write_archive(path, single_sheet_parts(R"(<row r="1"><c r="IV1" t="inlineStr"><is><t>右</t></is></c>)"
                                                     R"(<c r="A1"><v>1</v></c><c r="C1"><v>3</v></c>)"
                                                     R"(<c r="C1"><v>4</v></c></row>)"));
    const std::vector<Row> rows = Workbook(path).read_sheet(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 256u);
    EXPECT_EQ(rows[0][0].text, QStringLiteral("1"));
    EXPECT_EQ(rows[0][1].kind, CellKind::Empty);
    EXPECT_EQ(rows[0][2].text, QStringLiteral("4"));
    EXPECT_EQ(rows[0][255].text, QStringLiteral("右"));
    EXPECT_EQ(rows[0][300].kind, CellKind::Empty);
}

TEST_F(XlsxReaderTest, FollowsTheWorkbooksOwnOrderAndRelationships)
{
    const QString path = dir_.file(QStringLiteral("layout.xlsx"));
    cq::test::write_archive(
        path,
        {{"_rels/.rels",
          xml(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/wb/book.xml"/></Relationships>)")},
         {"wb/book.xml",
          xml(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><sheets><sheet name="第一" sheetId="2" r:id="rIdB"/><sheet name="第二" sheetId="1" r:id="rIdA"/></sheets></workbook>)")},
         {"wb/_rels/book.xml.rels",
          xml(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="sheets/sheet1.xml"/><Relationship Id="rIdB" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="sheets/../sheets/sheet2.xml"/><Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/><Relationship Id="rIdT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)")},
         {"wb/strings.xml",
          xml(R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>第_x000D_一_x005F_x0041_</t></si><si><r><t>漢</t></r><r><rPr><b/></rPr><t xml:space="preserve">字 </t></r><rPh sb="0" eb="2"><t>かんじ</t></rPh></si></sst>)")},
         {"wb/styles.xml", xml(R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="170" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/></numFmts><cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="170"/><xf numFmtId="14"/></cellXfs></styleSheet>)")},
         {"wb/sheets/sheet1.xml",
          worksheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>不应读到</t></is></c></row>)")},
         {"wb/sheets/sheet2.xml",
          worksheet(
              R"(<row r="1"><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)"
              R"(<row><c r="C2"><v>1.5</v></c><c><v>1E-7</v></c></row>)"
              R"(<row r="3"><c r="A3" s="1"><v>1</v></c><c r="B3" s="0"><v>1</v></c><c r="C3" s="2"><v>0.25</v></c><c r="D3" t="d"><v>2024-03-05T08:00:00</v></c><c r="E3"><f>A3+1</f></c></row>)")}});

    const Workbook workbook(path);
    EXPECT_EQ(workbook.sheet_names(), QStringList({"第一", "第二"}));
    // 1904 dates count from 1904-01-01; a custom format with quoted text is a date.
    EXPECT_EQ(row_texts(workbook.read_sheet(0)),
              std::vector<std::string>(
                  {"第\r一_x0041_|漢字 ", "||1.5|1e-07", "1904-01-02 00:00:00|1|06:00:00|2024-03-05 08:00:00"}));
    EXPECT_EQ(row_texts(workbook.read_sheet(1)), std::vector<std::string>({"不应读到"}));
    EXPECT_THROW(workbook.read_sheet(2), XlsxError);
}

TEST_F(XlsxReaderTest, AWorkbookWithoutSheetsHasNoNames)
{
    const QString path = dir_.file(QStringLiteral("empty.xlsx"));
    auto parts = single_sheet_parts("");
    parts[1].second =
        xml(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)");
    cq::test::write_archive(path, parts);
    EXPECT_TRUE(Workbook(path).sheet_names().isEmpty());
}

TEST_F(XlsxReaderTest, FilesThatAreNoReadableWorkbookThrow)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* message_part;
    };
    const auto sheet_with = [](const char* rows) {
        return [rows](const QString& p) { cq::test::write_archive(p, single_sheet_parts(rows)); };
    };
    const Case cases[] = {
        {"legacy.xls",
         [](const QString& p) { QFile::copy(cq::test::fixture(QStringLiteral("data/storyboard_legacy.xls")), p); },
         "不是 ZIP 压缩包"},
        {"text.xlsx", [](const QString& p) { cq::test::write_text(p, QStringLiteral("分镜号,台词")); },
         "不是 ZIP 压缩包"},
        {"no_workbook.xlsx",
         [](const QString& p) {
             cq::test::write_archive(p, {{"docProps/app.xml", QByteArray("<x/>")}});
         },
         "缺少部件 xl/workbook.xml"},
        {"bad_xml.xlsx", sheet_with("<row r=\"1\"><c r=\"A1\"><v>1</v></row>"), "格式错误"},
        {"far_column.xlsx", sheet_with("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), "单元格位置无效"},
        {"bad_string.xlsx", sheet_with("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"), "共享字符串"},
        {"damaged.xlsx",
         [](const QString& p) {
             cq::test::write_archive(p, single_sheet_parts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
             cq::test::write_bytes(p, cq::test::read_bytes(p).replace("sheetData", "sheetDatb"));
         },
         "校验失败"},
        {"cut_short.xlsx",
         [](const QString& p) {
             const QByteArray whole =
                 cq::test::read_bytes(cq::test::fixture(QStringLiteral("data/storyboard_calc.xlsx")));
             cq::test::write_bytes(p, whole.left(whole.size() / 2));
         },
         "不是 ZIP 压缩包"},
    };
    for (const Case& c : cases) {
        const QString path = dir_.file(QString::fromLatin1(c.name));
        c.make(path);
        try {
            const Workbook workbook(path);
            workbook.read_sheet(0);
            ADD_FAILURE() << c.name << " was read";
        } catch (const XlsxError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.message_part))) << c.name << ": " << e.what();
        }
    }
}

TEST(XlsxValues, NumbersInTheirShortestText)
{
    const std::pair<double, const char*> cases[] = {
        {12, "12"},
        {12.5, "12.5"},
        {-0.25, "-0.25"},
        {0, "0"},
        {1e20, "1e+20"},
        {1e-7, "1e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789012.0, "123456789012"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(cq::xlsx::number_text(value), QString::fromLatin1(text)) << value;
}

TEST(XlsxValues, DateFormats)
{
    const std::tuple<int, const char*, bool> cases[] = {
        {14, "", true},
        {22, "", true},
        {31, "", true},  // an East Asian built-in date
        {0, "", false},
        {2, "", false},
        {164, "General", false},
        {165, R"(yyyy\-mm\-dd)", true},
        {166, R"("TRUE";"TRUE";"FALSE")", false},
        {167, "0.00", false},
        {168, "[h]:mm:ss", true},
        {169, "[Red]#,##0.00", false},
        {170, R"(0.0_);\(0.0\))", false},
        {171, R"(yyyy"年"m"月"d"日")", true},
    };
    for (const auto& [id, code, date] : cases)
        EXPECT_EQ(cq::xlsx::is_date_format(id, QString::fromUtf8(code)), date) << id << " " << code;
}

TEST(XlsxValues, DateSerials)
{
    const std::tuple<double, bool, std::optional<QString>> cases[] = {
        {45356, false, "2024-03-05 00:00:00"},
        {45356.5625, false, "2024-03-05 13:30:00"},
        {0.5, false, "12:00:00"},
        {0.99999999, false, "1900-01-01 00:00:00"},  // rounds up to the next day
        {1, false, "1900-01-01 00:00:00"},
        {59, false, "1900-02-28 00:00:00"},
        {60, false, "1900-02-29 00:00:00"},
        {61, false, "1900-03-01 00:00:00"},
        {1, true, "1904-01-02 00:00:00"},
        {-1, false, std::nullopt},
        {3e6, false, std::nullopt},
    };
    for (const auto& [serial, date1904, text] : cases)
        EXPECT_EQ(cq::xlsx::date_serial_text(serial, date1904), text) << serial;
}

}  // namespace
