/*
 * Checks the storyboard workbook in both directions: writing table rows to xlsx, and loading rows
 * from a workbook or a storyboard JSON. Content is read back through the workbook reader, while
 * formats, frozen pane and column widths are taken straight from the XML inside the archive. The
 * saving tests simulate occupied targets with folders or with writers that refuse. The last test
 * ties the parts together: JSON shots become rows, rows become a workbook, and the import must
 * return equal shots.
 */
#include "scriptsplit/storyboard_excel.h"

#include "data/excel_converter.h"
#include "data/path_utils.h"
#include "data/xlsx_reader.h"
#include "data/zip_archive.h"
#include "scriptsplit/storyboard_table.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "support/xlsx_test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using cq::Json;
using cq::test::u;
using cq::test::utf8;
using namespace cq::storyboard_excel;
using cq::storyboard_table::_cell;
using cq::storyboard_table::V8_COLUMNS;

namespace {

// The look of one cell format as styles.xml spells it.
struct CellStyle {
    // The defaults describe a format that states nothing, so an empty string means the attribute
    // was absent.
    bool bold = false;
    QString font_size;
    QString font_color;
    QString fill_pattern;
    QString fill_color;
    QString horizontal;
    QString vertical;
    bool wrap = false;
};

// Reads the XML in one pass. Fonts and fills are collected first, and each format in cellXfs then
// looks up its own by index. This needs both lists to precede cellXfs, as the styles schema orders
// them; otherwise at() throws. The result is indexed like the style number of a cell.
std::vector<CellStyle> read_cell_styles(const QByteArray& xml)
{
    struct Font {
        bool bold = false;
        QString size, color;
    };
    struct Fill {
        QString pattern, color;
    };
    std::vector<Font> fonts;
    std::vector<Fill> fills;
    std::vector<CellStyle> styles;
    // Remembers which list is being read, because element names repeat between lists. cellStyleXfs
    // also contains xf elements, and counting those would shift every format index. The value
    // changes only at the four names checked below, so border colors, read while it still says
    // "fills", match no branch.
    QString section;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        // Everything needed sits in start tags and their attributes, so text and end tags are
        // passed over.
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString();
        // Reads from the element the reader stands on at the time of the call. A missing attribute
        // gives an empty string.
        const auto attr = [&reader](const char* key) {
            return reader.attributes().value(QLatin1String(key)).toString();
        };
        if (name == "fonts" || name == "fills" || name == "cellXfs" || name == "cellStyleXfs")
            section = name;
        else if (section == "fonts" && name == "font")
            fonts.emplace_back();
        else if (section == "fonts" && name == "b")
            fonts.back().bold = true;
        else if (section == "fonts" && name == "sz")
            fonts.back().size = attr("val");
        else if (section == "fonts" && name == "color")
            fonts.back().color = attr("rgb");
        else if (section == "fills" && name == "patternFill")
            fills.push_back({attr("patternType"), QString()});
        else if (section == "fills" && name == "fgColor")
            fills.back().color = attr("rgb");
        else if (section == "cellXfs" && name == "xf") {
            // A missing fontId or fillId converts to 0 and selects the first entry, while an index
            // beyond the list throws.
            const Font& font = fonts.at(attr("fontId").toUInt());
            const Fill& fill = fills.at(attr("fillId").toUInt());
            // Alignment is a child element of xf and has not been read yet, so its fields start
            // empty and are filled by the next branch.
            styles.push_back({font.bold, font.size, font.color, fill.pattern, fill.color, {}, {}, false});
        } else if (section == "cellXfs" && name == "alignment") {
            // The last format added is the xf that encloses this alignment.
            styles.back().horizontal = attr("horizontal");
            styles.back().vertical = attr("vertical");
            styles.back().wrap = attr("wrapText") == "1";
        }
    }
    // Malformed XML also ends the loop, as atEnd() is true after an error. Without this check a
    // truncated file would pass as a short style list.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return styles;
}

// What the sheet XML says of cells' formats, the frozen pane and the widths.
struct SheetLayout {
    // An entry exists only for a cell present in the XML, so a lookup with at() also proves that
    // the cell was written.
    std::map<QString, unsigned> cell_style;  // "A1" -> format index
    QString pane_top_left;
    QString pane_state;
    std::map<int, double> widths;  // column from 1
};

// Collects the three layout facts in one pass, without depending on the order of the elements. The
// format indexes are only meaningful together with the list from read_cell_styles.
SheetLayout read_sheet_layout(const QByteArray& xml)
{
    SheetLayout layout;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The lambda returns views into these attributes, so they are held in a local for as long
        // as values are being converted.
        const QXmlStreamAttributes attrs = reader.attributes();
        const auto value = [&attrs](const char* key) { return attrs.value(QLatin1String(key)); };
        if (reader.name() == QLatin1String("c")) {
            // A cell without a style attribute converts to 0, the first format.
            layout.cell_style[value("r").toString()] = value("s").toUInt();
        } else if (reader.name() == QLatin1String("pane")) {
            layout.pane_top_left = value("topLeftCell").toString();
            layout.pane_state = value("state").toString();
        } else if (reader.name() == QLatin1String("col")) {
            // One col element can cover a range of columns with the same width. It is spread out
            // here, so min 3 and max 5 fill the entries 3, 4 and 5.
            for (int c = value("min").toInt(); c <= value("max").toInt(); ++c)
                layout.widths[c] = value("width").toDouble();
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return layout;
}

// Rows from the reader can be shorter than the sheet is wide, so missing cells are filled with
// empty strings, and cells past the width are left out. A row of one cell at width 3 gives its
// text and two empty strings.
QStringList row_texts(const cq::xlsx::Row& row, int width)
{
    QStringList texts;
    for (int c = 0; c < width; ++c)
        texts << (static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)].text : QString());
    return texts;
}

// A complete table row whose cells are "{header}{n}".
Json numbered_row(int n)
{
    // Including the header in each value makes a swapped column visible, and the number does the
    // same for swapped rows.
    Json row = Json::object();
    for (const QString& header : V8_COLUMNS())
        row[header.toStdString()] = (header + QString::number(n)).toStdString();
    return row;
}

// Gives each test its own folder. path() only builds a name and creates nothing, so tests can also
// use it for missing files.
class StoryboardExcel : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir_.file(u(name)); }
    // A picture that exists, by the path the import gives it.
    QString picture(const char* name) const
    {
        // The file must be on disk before the path is handed out. The returned form is normalized,
        // because the round trip compares it with what the import produces.
        const QString p = path(name);
        cq::test::write_bytes(p, "jpeg");
        return cq::normalize_path(p);
    }
    cq::test::TempDir dir_;
};

}  // namespace

// Covers the conversions on writing: trimming, numbers to text, absent cells to empty ones, and a
// line break kept inside the dialogue cell.
TEST_F(StoryboardExcel, WorkbookReadsBackCellByCell)
{
    Json rows = Json::array({numbered_row(1), numbered_row(2)});
    rows[0]["集数"] = "  5 ";  // written trimmed
    rows[0]["时长"] = 3;       // numbers as text
    rows[1].erase("运镜");     // absent: an empty cell
    rows[1]["台词"] = "张三（对白|怒）：'站住'|'Stop'\n李四（对白|惊）：'啊'|'Ah'";
    rows[1]["额外列"] = "not written";

    // Neither out nor sub exists yet, so the writer has to create the folders on the way.
    const QString target = path("out/sub/分镜.xlsx");
    EXPECT_EQ(write_storyboard_excel(rows, target), target);

    const cq::xlsx::Workbook workbook(target);
    EXPECT_EQ(workbook.sheet_names(), QStringList{u("分镜表")});
    const std::vector<cq::xlsx::Row> sheet = workbook.read_sheet(0);
    ASSERT_EQ(sheet.size(), 3u);
    // Asks for 26 cells although the table has 25 columns. The empty last one shows that the extra
    // key did not become a column of its own.
    EXPECT_EQ(row_texts(sheet[0], 26), V8_COLUMNS() + QStringList{QString()});
    for (size_t r = 1; r < 3; ++r) {
        QStringList expected;
        // The expected text comes from the table's own cell function, so the sheet must agree with
        // how the rest of the program reads a row.
        for (const QString& header : V8_COLUMNS())
            expected << _cell(rows[r - 1], header);
        EXPECT_EQ(row_texts(sheet[r], 26), expected + QStringList{QString()}) << r;
    }
    // Literal values, checked independently of _cell: "  5 " became "5" and the number 3 became
    // "3".
    EXPECT_EQ(row_texts(sheet[1], 5).mid(0, 5),
              (QStringList{u("5"), u("分镜号1"), u("对应剧本原文1"), u("对应剧本章节号1"), u("3")}));
}

// The import knows every column of the tool's own workbook: the table-only
// ones are read past without a word, only columns a person added are named.
TEST_F(StoryboardExcel, TheImportKnowsEveryColumnOfTheWrittenWorkbook)
{
    const QString target = path("own.xlsx");
    Json rows = Json::array({numbered_row(1), numbered_row(2)});
    // The generated text "台词1" has no speaker or quoted speech, so it is replaced by a line in the
    // dialogue format that the import parses.
    for (Json& row : rows)
        row["台词"] = "张三（对白|怒）：'站住'|'Stop'";
    write_storyboard_excel(rows, target);
    const cq::excel_converter::ConversionResult own = cq::excel_converter::convert_excel_to_json(target);
    ASSERT_TRUE(own.success) << own.message.toStdString();
    EXPECT_EQ(own.message, u("成功转换 2 个分镜"));
    EXPECT_TRUE(own.ignored_headers.isEmpty()) << utf8(own.ignored_headers).size();
    // The columns the import maps and those it knowingly skips must add up to all table columns. A
    // column added to the table therefore has to be entered on one of the two sides.
    EXPECT_EQ(own.header_map.size() + cq::excel_converter::TABLE_ONLY_HEADERS().size(), V8_COLUMNS().size());
}

TEST_F(StoryboardExcel, StylesFrozenHeaderAndWidthsAreInTheWrittenXml)
{
    const QString target = path("styled.xlsx");
    write_storyboard_excel(Json::array({numbered_row(1)}), target);
    // The archive is opened directly because the checks concern formats and layout, not the cell
    // texts.
    const cq::ZipArchive archive(target);
    const std::vector<CellStyle> styles = read_cell_styles(archive.read(u("xl/styles.xml")).value());
    const SheetLayout layout = read_sheet_layout(archive.read(u("xl/worksheets/sheet1.xml")).value());

    // Goes from the cell name to its format number and from there to the format. Both lookups
    // throw when something is missing, instead of returning an empty style.
    const auto style_of = [&](const QString& cell) { return styles.at(layout.cell_style.at(cell)); };
    const QString last = u("Y");  // the 25th column
    // The first, one inner and the last column stand for the whole row.
    for (const QString& column : {u("A"), u("M"), last}) {
        const CellStyle head = style_of(column + u("1"));
        EXPECT_TRUE(head.bold) << column.toStdString();
        EXPECT_EQ(head.font_size, u("11"));
        // Colors are written as eight hex digits with the opacity first, so this is opaque white.
        EXPECT_EQ(head.font_color, u("FFFFFFFF"));
        EXPECT_EQ(head.fill_pattern, u("solid"));
        EXPECT_EQ(head.fill_color, u("FF305496"));
        EXPECT_EQ(head.horizontal, u("center"));
        EXPECT_EQ(head.vertical, u("center"));
        EXPECT_TRUE(head.wrap);

        const CellStyle body = style_of(column + u("2"));
        EXPECT_FALSE(body.bold) << column.toStdString();
        // Only a solid fill is excluded, which leaves open whether an unfilled cell names its
        // pattern or omits it.
        EXPECT_NE(body.fill_pattern, u("solid"));
        EXPECT_EQ(body.horizontal, QString());
        EXPECT_EQ(body.vertical, u("top"));
        EXPECT_TRUE(body.wrap);
    }
    // Column Z is the 26th, one past the table, and must not even exist as an empty formatted
    // cell.
    EXPECT_EQ(layout.cell_style.count(u("Z1")), 0u);

    // A lower pane starting at A2 means that row 1 alone stays in view while scrolling.
    EXPECT_EQ(layout.pane_top_left, u("A2"));
    EXPECT_EQ(layout.pane_state, u("frozen"));

    // Excel stores a width with the padding of its font added (6 -> 6.71…).
    ASSERT_EQ(layout.widths.size(), 25u);
    // The sheet counts columns from one and the header list from zero, hence c + 1. Rounding down
    // removes the padding, so a stored 6.71 compares as 6.
    for (int c = 0; c < 25; ++c) {
        // The default of -1 makes a header without an entry in the width table fail at the next
        // line.
        const double asked = V8_COLUMN_WIDTHS().value(V8_COLUMNS()[c], -1);
        ASSERT_GT(asked, 0) << c;
        EXPECT_EQ(std::floor(layout.widths.at(c + 1)), asked) << V8_COLUMNS()[c].toStdString();
    }
    // The loop only compares the file with the width table, so a wrong table would pass it. These
    // three values pin the table itself.
    EXPECT_EQ(V8_COLUMN_WIDTHS().value(u("集数")), 6);
    EXPECT_EQ(V8_COLUMN_WIDTHS().value(u("引用场景参考图")), 24);
    EXPECT_EQ(V8_COLUMN_WIDTHS().value(u("首帧图片提示词")), 40);
}

// Two rows are written first, so leftovers of the old file would show as extra rows after the
// second write.
TEST_F(StoryboardExcel, ZeroRowsGiveTheHeaderOnlyAndAnExistingFileIsReplaced)
{
    const QString target = path("out.xlsx");
    write_storyboard_excel(Json::array({numbered_row(1), numbered_row(2)}), target);
    write_storyboard_excel(Json::array(), target);
    // No temporary file may remain next to the target once the write has succeeded.
    EXPECT_FALSE(QFileInfo::exists(target + u(".tmp")));
    const std::vector<cq::xlsx::Row> sheet = cq::xlsx::Workbook(target).read_sheet(0);
    ASSERT_EQ(sheet.size(), 1u);
    EXPECT_EQ(row_texts(sheet[0], 25), V8_COLUMNS());
    // A workbook with only its header is valid to write but refused on loading, because it holds
    // no shots.
    EXPECT_THROW(load_storyboard_rows(target), cq::ValueError);
}

// A missing file is not locked, since it can still be created. The check on an existing file must
// leave its content alone.
TEST_F(StoryboardExcel, LockedMeansPresentButNotOpenForAppending)
{
    const QString file = path("a.xlsx");
    cq::test::write_text(file, u("x"));
    EXPECT_FALSE(_file_locked(path("missing.xlsx")));
    EXPECT_FALSE(_file_locked(file));
    EXPECT_EQ(cq::test::read_text(file), u("x"));  // checking writes nothing
    // A folder in the file's place cannot be opened either; it stands for a
    // file another program holds open.
    QDir().mkpath(path("held.xlsx"));
    EXPECT_TRUE(_file_locked(path("held.xlsx")));
}

// The writer is passed in as a function of the path, so the same renaming serves any kind of
// output. The caller must use the returned path, as it can differ from the one asked for.
TEST_F(StoryboardExcel, AutoRenameMovesPastLockedTargets)
{
    const QString target = path("out.xlsx");
    QDir().mkpath(target);  // held by "another program"
    QStringList log;
    const QString written =
        save_with_auto_rename([](const QString& p) { write_storyboard_excel(Json::array(), p); }, target,
                              [&log](const QString& line) { log << line; }, u("分镜表 Excel"));
    EXPECT_EQ(written, path("out_1.xlsx"));
    EXPECT_TRUE(QFileInfo(written).isFile());
    // The message begins with the given label and shows file names only, not folders.
    EXPECT_EQ(utf8(log), std::vector<std::string>{"分镜表 Excel被占用，已自动改名: out.xlsx → out_1.xlsx"});

    // The first result is a real file, so it has to be removed before a folder can take its name.
    QDir().remove(written);
    QDir().mkpath(written);  // out.xlsx and out_1.xlsx both held
    log.clear();
    // Without a label the message speaks of 输出文件. Two names were occupied, yet there is one line,
    // leading from the requested name directly to the one used.
    EXPECT_EQ(save_with_auto_rename([](const QString& p) { write_storyboard_excel(Json::array(), p); }, target,
                                    [&log](const QString& line) { log << line; }),
              path("out_2.xlsx"));
    EXPECT_EQ(utf8(log), std::vector<std::string>{"输出文件被占用，已自动改名: out.xlsx → out_2.xlsx"});
}

TEST_F(StoryboardExcel, AutoRenameCandidatesRefusalsAndErrors)
{
    QStringList tried;
    // Makes a writer that accepts a single path and refuses the others with PermissionError, the
    // error that triggers the next name. Each attempt is recorded by file name. accept is captured
    // by value, so the writer does not depend on the lifetime of the argument.
    const auto refuse_until = [&tried](const QString& accept) {
        return [&tried, accept](const QString& p) {
            tried << QFileInfo(p).fileName();
            if (p != accept)
                throw cq::PermissionError(u("denied"));
        };
    };
    // The number goes before the last extension only, so the attempts are data.v2.json,
    // data.v2_1.json and data.v2_2.json.
    const QString target = path("data.v2.json");
    EXPECT_EQ(save_with_auto_rename(refuse_until(path("data.v2_2.json")), target, [](const QString&) {}),
              path("data.v2_2.json"));
    EXPECT_EQ(tried, (QStringList{u("data.v2.json"), u("data.v2_1.json"), u("data.v2_2.json")}));

    tried.clear();
    // Without an extension the number is simply appended to the name.
    const QString bare = path("noext");
    EXPECT_EQ(save_with_auto_rename(refuse_until(path("noext_1")), bare, [](const QString&) {}), path("noext_1"));

    tried.clear();
    try {
        // An empty path matches no attempt, so all are refused. The limit of 3 counts numbered
        // names only; the target itself comes on top, which makes four attempts.
        save_with_auto_rename(
            refuse_until(QString()), target, [](const QString&) {}, u("分镜 JSON"), 3);
        ADD_FAILURE() << "no error";
    } catch (const cq::PermissionError& e) {
        // The message names the full path that was requested, not the last numbered attempt.
        EXPECT_EQ(e.text(), u("分镜 JSON连续 3 个序号均无法写入，请关闭占用该文件的程序后重试: ") + target);
    }
    EXPECT_EQ(tried.size(), 4);  // the target and three numbered names

    tried.clear();
    // Only a refused permission leads to another name. A full disk would fail under any name, so
    // the error is passed on after one attempt.
    EXPECT_THROW(save_with_auto_rename(
                     [&tried](const QString& p) {
                         tried << p;
                         throw cq::OsError(u("disk full"));
                     },
                     target, [](const QString&) {}),
                 cq::OsError);
    EXPECT_EQ(tried.size(), 1);  // any other error ends it at once
}

TEST_F(StoryboardExcel, WorkbookRowsByHeader)
{
    // The upper-case extension must still be recognized as a workbook.
    const QString file = path("edited.XLSX");
    // Headers are trimmed. The column without a header is dropped, and with it "lost". Of the two
    // 台词 columns the later one wins, giving 右. The third line has text only under the missing
    // header and counts as blank, like the empty fourth. The short last line is filled up with
    // empty strings, so two rows remain.
    cq::test::write_text_workbook(file, {
                                            {" 分镜号 ", "", "台词", "备注", "台词"},
                                            {"5-1", "lost", "左", " 补充 ", "右"},
                                            {"", "only under no header"},
                                            {},
                                            {"5-2"},
                                        });
    EXPECT_EQ(load_storyboard_rows(file), Json::parse(R"([
        {"分镜号": "5-1", "台词": "右", "备注": "补充"},
        {"分镜号": "5-2", "台词": "", "备注": ""}])"));
}

// A sheet without any row and one without data rows get different messages. Cells of blanks do not
// count as data.
TEST_F(StoryboardExcel, WorkbookErrors)
{
    const QString empty = path("empty.xlsx");
    cq::test::write_text_workbook(empty, {});
    const QString blank_rows = path("blank.xlsx");
    cq::test::write_text_workbook(blank_rows, {{"分镜号", "台词"}, {"", ""}, {"", " "}});
    const QString header_only = path("header.xlsx");
    write_storyboard_excel(Json::array(), header_only);
    const std::pair<QString, const char*> cases[] = {
        {empty, "分镜表 Excel 为空"},
        {blank_rows, "分镜表 Excel 没有数据行"},
        {header_only, "分镜表 Excel 没有数据行"},
    };
    for (const auto& [file, message] : cases) {
        try {
            load_storyboard_rows(file);
            ADD_FAILURE() << message;
        } catch (const cq::ValueError& e) {
            EXPECT_EQ(e.text(), u(message));
        }
    }
    // The content is no zip archive, so opening it fails in the workbook reader, and its XlsxError
    // reaches the caller.
    const QString not_a_workbook = path("old.xls");
    cq::test::write_text(not_a_workbook, u("not a zip"));
    EXPECT_THROW(load_storyboard_rows(not_a_workbook), cq::xlsx::XlsxError);
}

TEST_F(StoryboardExcel, StoryboardJsonShotsBecomeRows)
{
    const QString file = path("storyboard.json");
    // The shot mixes the odd values a loader meets: an id with blanks, a null season, a number for
    // the camera move, a nameless role that still has a path, and a speech whose speaker is blank.
    // The first two sounds go to the objective and subjective columns by position. A string in the
    // list of shots is skipped.
    cq::test::write_json_file(file, Json::parse(R"({"shots": [
        {"storyboard": " 12-3 ", "org_story_part": "Δ 夜", "season": null, "scene_name": "客厅",
         "scene_image_path": "D:\\s.png", "camera_moves": 5,
         "img_role_list": [{"role_name": "张三", "img_path": ""}, {"role_name": " 李四 ", "img_path": "D:\\a.png"},
                           {"role_name": "", "img_path": "D:\\nobody.png"}],
         "video_prop_list": [{"prop_name": "灯笼"}],
         "sound_list": [{"sound_desc": " 雨声 "}, {"sound_desc": "心跳"}],
         "speaker": "旁白", "speech": "夜深了", "speech_en": "Night falls",
         "ve_speech_list": [{"speaker": "张三", "ch_speech": "站住", "en_speech": "Stop", "type": "对白",
                             "emotion": "愤怒", "ch_speech_audio_path": "x.mp3"},
                            {"speaker": " ", "ch_speech": "无人"}]},
        "not a shot",
        {"storyboard": "A-3", "role_list": [{"name": "王五"}]}
    ]})"));
    const Json rows = load_storyboard_rows(file);
    ASSERT_EQ(rows.size(), 2u);

    // All columns start out empty and only the expected ones are filled. The comparison of the
    // whole row then also shows that null and absent keys become empty strings and that no other
    // column is added.
    Json first = Json::object();
    for (const QString& header : V8_COLUMNS())
        first[header.toStdString()] = "";
    // The episode is not stored in the shot; it is the part of the id before the dash, so "12-3"
    // gives "12".
    first["集数"] = "12";
    first["分镜号"] = "12-3";
    first["对应剧本原文"] = "Δ 夜";
    first["运镜"] = "5";
    first["引用场景参考图"] = "客厅:D:\\s.png";
    // A role without a picture is written as its bare name, one with a picture as name:path. The
    // entry without a name is dropped together with its path.
    first["图片引用人物参考图"] = "张三；\n李四:D:\\a.png";
    first["视频引用物品参考图"] = "灯笼";
    first["客观音效"] = "雨声";
    first["主观音效"] = "心跳";
    // The narration has its own keys in the shot, apart from the speech list, and comes first in
    // the cell.
    first["台词"] = "旁白（旁白|）：'夜深了'|'Night falls'\n张三（对白|愤怒）：'站住'|'Stop'";
    EXPECT_EQ(rows[0], first);
    // "A-3" does not start with a number, so the episode stays empty while the id is kept.
    EXPECT_EQ(rows[1]["集数"], "");
    EXPECT_EQ(rows[1]["分镜号"], "A-3");
    EXPECT_EQ(rows[1]["图片引用人物参考图"], "王五");  // an older key read as today's

    // A bare array is accepted as well as an object with a shots key.
    const QString bare = path("bare.json");
    cq::test::write_json_file(bare, Json::parse(R"([{"storyboard": "1-1"}])"));
    EXPECT_EQ(load_storyboard_rows(bare)[0]["集数"], "1");
}

TEST_F(StoryboardExcel, StoryboardJsonErrors)
{
    // The first six contents offer no usable list of shots, including an object without that key
    // and text that does not parse. The last one is a list with entries, but none of them is an
    // object, so it gets its own message.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"shots": []})", "分镜 JSON 为空或不是数组"},
        {R"([])", "分镜 JSON 为空或不是数组"},
        {R"({"shots": {"a": 1}})", "分镜 JSON 为空或不是数组"},
        {R"({"scenes": [{}]})", "分镜 JSON 为空或不是数组"},
        {R"("text")", "分镜 JSON 为空或不是数组"},
        {R"({not json)", "分镜 JSON 为空或不是数组"},
        {R"([1, "x", null])", "分镜 JSON 中没有有效分镜"},
    };
    const QString file = path("s.json");
    for (const auto& [content, message] : cases) {
        cq::test::write_text(file, u(content));
        try {
            load_storyboard_rows(file);
            ADD_FAILURE() << content;
        } catch (const cq::ValueError& e) {
            EXPECT_EQ(e.text(), u(message)) << content;
        }
    }
    // A missing file is reported with the same message as an unusable one, not as a file error.
    try {
        load_storyboard_rows(path("missing.json"));
        ADD_FAILURE() << "missing";
    } catch (const cq::ValueError& e) {
        EXPECT_EQ(e.text(), u("分镜 JSON 为空或不是数组"));
    }
}

TEST(DialogueCells, OneLinePerSpeakerAndNarrationFirst)
{
    // Names and speeches are trimmed, and entries without a speaker are skipped. The line break
    // inside a speech becomes a space, because a break in the cell starts the next speaker's line.
    // An absent type and emotion leave the bare bar in （|）.
    EXPECT_EQ(_speeches_to_dialogue(Json::parse(R"([
        {"speaker": " 张三 ", "type": "对白", "emotion": "愤怒", "ch_speech": " 站住 ", "en_speech": "Stop"},
        {"speaker": "", "ch_speech": "x"},
        "not a line",
        {"speaker": "李四", "ch_speech": "第一行\n第二行"}])")),
              u("张三（对白|愤怒）：'站住'|'Stop'\n李四（|）：'第一行 第二行'|''"));
    EXPECT_EQ(_speeches_to_dialogue(Json::object()), QString());
    // English text alone is enough for a narration line, and the speaker defaults to 旁白.
    EXPECT_EQ(_narration_to_dialogue(Json::parse(R"({"speech": "", "speech_en": "Only"})")),
              u("旁白（旁白|）：''|'Only'"));
    // A speaker without any text gives nothing, and a speech of blanks counts as no text.
    EXPECT_EQ(_narration_to_dialogue(Json::parse(R"({"speaker": "旁白", "speech": " "})")), QString());
    // A shot without a speech list still gets its narration.
    EXPECT_EQ(_shot_dialogue_cell(Json::parse(R"({"speech": "夜"})")), u("旁白（旁白|）：'夜'|''"));

    // Every line written follows the table's own dialogue grammar.
    for (const QString& line : {_speeches_to_dialogue(Json::parse(R"([{"speaker": "张三"}])")),
                                _narration_to_dialogue(Json::parse(R"({"speech": "夜"})"))})
        EXPECT_TRUE(cq::storyboard_table::parse_dialogue_line(line)) << line.toStdString();
}

TEST(ReferenceCells, NameAndPathPerItem)
{
    // The caller names the key that holds the item name. In a list of props an entry with
    // role_name therefore has no name and is dropped, as is the number. Items are joined by a
    // semicolon and a line break.
    EXPECT_EQ(_refs_to_cell(Json::parse(R"([{"prop_name": "灯笼", "img_path": " D:\\a.png "}, {"prop_name": "镜"},
                                            {"role_name": "错键"}, 7])"),
                            "prop_name"),
              u("灯笼:D:\\a.png；\n镜"));
    EXPECT_EQ(_refs_to_cell(Json(), "role_name"), QString());
}

// A storyboard written out as a workbook and imported again gives back the
// same shots: dialogue, narration, references and the scene picture included.
TEST_F(StoryboardExcel, StoryboardSurvivesWorkbookAndImport)
{
    // The three pictures are created first so that the references point at existing files when the
    // workbook is imported.
    const QString face = picture("张三.png");
    const QString lamp = picture("灯笼.jpg");
    const QString hall = picture("客厅.png");
    Json shots = Json::array();
    // The final check compares complete shots, so empty lists and strings are spelled out too. The
    // first speech contains double quotes, single quotes and a bar, characters the dialogue cell
    // uses as separators. The empty middle sound checks that the third one keeps its position.
    shots.push_back(Json::parse(R"({"storyboard": "5-1", "org_story_part": "Δ 夜，雨。", "img_prompt": "客厅",
        "video_prompt": "视频从首帧图片开始", "img_role_list": [], "video_role_list": [], "img_prop_list": [],
        "video_prop_list": [], "sound_list": [{"sound_desc": "雨声"}, {"sound_desc": ""}, {"sound_desc": "耳鸣"}],
        "ve_speech_list": [
            {"speaker": "张三", "ch_speech": "他说：\"走|快走\"", "en_speech": "He said: 'Go'", "type": "对白", "emotion": "愤怒"},
            {"speaker": "李四", "ch_speech": "嗯", "en_speech": "", "type": "", "emotion": ""}],
        "speaker": "旁白", "speech": "夜深了", "speech_en": "Night falls", "scene_name": "客厅", "in_out": "室内",
        "scene_image_path": "", "shot_type": "中景", "camera_moves": "推", "Period_style": "民国", "season": "春天",
        "weather": "下雨", "time_period": "夜间"})"));
    // The paths lie in the temporary folder and are known only at run time, so they are set after
    // the fixed part has been parsed.
    shots[0]["img_role_list"] = Json::array(
        {Json{{"role_name", "张三"}, {"img_path", cq::ss(face)}}, Json{{"role_name", "李四"}, {"img_path", ""}}});
    // A role without a picture must come back with an empty path rather than lose the key.
    shots[0]["video_role_list"] = Json::array({Json{{"role_name", "李四"}, {"img_path", ""}}});
    shots[0]["img_prop_list"] = Json::array({Json{{"prop_name", "灯笼"}, {"img_path", cq::ss(lamp)}}});
    shots[0]["scene_image_path"] = cq::ss(hall);
    // This shot has nothing but its id. It must survive as a row, and its empty cells must come
    // back as empty strings, empty lists and three empty sounds.
    shots.push_back(Json::parse(R"({"storyboard": "5-2", "org_story_part": "", "img_prompt": "", "video_prompt": "",
        "img_role_list": [], "video_role_list": [], "img_prop_list": [], "video_prop_list": [],
        "sound_list": [{"sound_desc": ""}, {"sound_desc": ""}, {"sound_desc": ""}], "ve_speech_list": [],
        "speaker": "", "speech": "", "speech_en": "", "scene_name": "", "in_out": "", "scene_image_path": "",
        "shot_type": "", "camera_moves": "", "Period_style": "", "season": "", "weather": "", "time_period": ""})"));

    const QString storyboard = path("storyboard.json");
    cq::excel_converter::save_json(storyboard, shots);
    const QString workbook = path("storyboard.xlsx");
    // The only link between the two formats is the table row, so whatever a row cannot hold would
    // be missing after the import.
    write_storyboard_excel(load_storyboard_rows(storyboard), workbook);

    const cq::excel_converter::ConversionResult imported = cq::excel_converter::convert_excel_to_json(workbook);
    ASSERT_TRUE(imported.success) << imported.message.toStdString();
    // Whole shots are compared, so a key that the import adds, drops or fills differently fails
    // here, as does a change in their order.
    EXPECT_EQ(imported.shots, shots);
}
