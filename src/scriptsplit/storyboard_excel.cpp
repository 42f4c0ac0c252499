/*
 * Writes storyboard rows to an Excel sheet and reads rows back from a workbook or from a
 * storyboard JSON. Rows are objects keyed by the Chinese column headers, and that shape is shared
 * by the writer and both readers. Writing builds the workbook in a temporary folder and then
 * replaces the target, and a separate helper retries any save function under numbered names when a
 * file is in use. Reading JSON first turns each shot into a row, with the helpers at the end
 * composing the reference and dialogue cells in the text form the split prompt asks for.
 */
#include "scriptsplit/storyboard_excel.h"

#include "data/data_records.h"
#include "data/json_handler.h"
#include "data/xlsx_reader.h"
#include "scriptsplit/storyboard_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>

namespace cq::storyboard_excel {
namespace {

using storyboard_table::_cell;
using storyboard_table::V8_COLUMNS;

const QString SHEET_TITLE = QStringLiteral("分镜表");
const QString NARRATION = QStringLiteral("旁白");

// A text on one line: a line break inside a dialogue text would split the
// line in the cell's grammar.
QString one_line(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    // A run of breaks becomes one space, so a Windows line end does not leave two. Trimming comes
    // last and removes the space left by a break at either end.
    return trim_unicode(QString(text).replace(breaks, QStringLiteral(" ")));
}

QString trimmed_str(const Json& record, const char* key)
{
    return trim_unicode(json_str(record, key));
}

// Closes the workbook on every path; libxlsxwriter frees it only there.
class WorkbookWriter {
public:
    explicit WorkbookWriter(const QString& path)
    {
        const QByteArray file = path.toUtf8();
        workbook_ = workbook_new(file.constData());
        if (!workbook_)
            throw OsError(QStringLiteral("无法创建分镜表 Excel: %1").arg(path));
    }
    // Reached with an open workbook when building it threw. The close result is dropped here,
    // since a destructor should not throw during unwinding.
    ~WorkbookWriter()
    {
        if (workbook_)
            workbook_close(workbook_);
    }
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    lxw_workbook* get() const { return workbook_; }

    void close()
    {
        const lxw_error error = workbook_close(workbook_);
        // The library has freed the workbook by now even if closing failed, so the pointer is
        // cleared before the throw. Otherwise the destructor would close it a second time.
        workbook_ = nullptr;
        if (error != LXW_NO_ERROR)
            throw OsError(QStringLiteral("写入分镜表 Excel 失败: %1").arg(QString::fromUtf8(lxw_strerror(error))));
    }

private:
    lxw_workbook* workbook_ = nullptr;
};

void write_cell(lxw_worksheet* sheet, int row, int column, const QString& text, lxw_format* format)
{
    const QByteArray bytes = text.toUtf8();
    // The library refuses a string above Excel's limit of 32767 characters per cell. The error is
    // raised with its place, so an overlong text stops the export instead of vanishing from the
    // sheet.
    const lxw_error error = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                                   bytes.constData(), format);
    if (error != LXW_NO_ERROR) {
        // The library counts rows from 0 and Excel from 1, so index 5 is reported as 第6行, the
        // number the user sees in the sheet.
        const QString where = QStringLiteral("第%1行「%2」").arg(row + 1).arg(V8_COLUMNS().value(column));
        throw OsError(
            QStringLiteral("写入分镜表 Excel 失败（%1）: %2").arg(where, QString::fromUtf8(lxw_strerror(error))));
    }
}

void build_workbook(const Json& rows, const QString& path)
{
    WorkbookWriter workbook(path);
    const QByteArray title = SHEET_TITLE.toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), title.constData());

    lxw_format* header = workbook_add_format(workbook.get());
    format_set_bold(header);
    format_set_font_color(header, 0xFFFFFF);
    format_set_font_size(header, 11);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x305496);
    format_set_text_wrap(header);
    // Horizontal and vertical alignment are separate settings, so the second call does not undo
    // the first.
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);

    lxw_format* body = workbook_add_format(workbook.get());
    format_set_text_wrap(body);
    format_set_align(body, LXW_ALIGN_VERTICAL_TOP);

    const QStringList& columns = V8_COLUMNS();
    for (int c = 0; c < columns.size(); ++c) {
        write_cell(sheet, 0, c, columns[c], header);
        // The width is looked up by header text, and a column missing from the width table gets
        // the default.
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                             V8_COLUMN_WIDTHS().value(columns[c], DEFAULT_COLUMN_WIDTH), nullptr);
    }
    if (rows.is_array()) {
        // Row 0 holds the headers, so the first record goes to row 1.
        int r = 1;
        for (const Json& row : rows) {
            for (int c = 0; c < columns.size(); ++c)
                write_cell(sheet, r, c, _cell(row, columns[c]), body);
            ++r;
        }
    }
    worksheet_freeze_panes(sheet, 1, 0);
    // Closing is what writes the file, so it is done explicitly here, where a failure can still
    // throw.
    workbook.close();
}

Json rows_from_workbook(const QString& path)
{
    const xlsx::Workbook workbook(path);
    if (workbook.sheet_names().isEmpty())
        throw ValueError(QStringLiteral("分镜表 Excel 为空"));
    // Just the first sheet is read, and its first row supplies the keys for the rows below it.
    const std::vector<xlsx::Row> sheet = workbook.read_sheet(0);
    if (sheet.empty())
        throw ValueError(QStringLiteral("分镜表 Excel 为空"));

    QStringList headers;
    const xlsx::Row& header_row = sheet.front();
    for (size_t c = 0; c < header_row.size(); ++c)
        headers << trim_unicode(header_row[c].text);

    Json rows = Json::array();
    for (size_t r = 1; r < sheet.size(); ++r) {
        const xlsx::Row& cells = sheet[r];
        Json row = Json::object();
        bool any = false;
        for (int c = 0; c < headers.size(); ++c) {
            if (headers[c].isEmpty())
                continue;
            // A sheet row may hold fewer cells than the header row. The missing ones read as empty
            // text, so each row gets the same keys.
            const QString text =
                static_cast<size_t>(c) < cells.size() ? trim_unicode(cells[static_cast<size_t>(c)].text) : QString();
            row[headers[c].toStdString()] = ss(text);  // of two equal headers the later column wins
        }
        // The string reference is valid because the loop above stores nothing but text. Rows whose
        // named columns are all empty are dropped, so blank lines in the sheet do not become
        // shots.
        for (const auto& item : row.items())
            any = any || !item.value().get_ref<const std::string&>().empty();
        if (any)
            rows.push_back(std::move(row));
    }
    if (rows.empty())
        throw ValueError(QStringLiteral("分镜表 Excel 没有数据行"));
    return rows;
}

Json row_from_shot(const Json& source)
{
    // Alias normalization changes the shot in place, so it works on a copy and the caller's record
    // stays as it was.
    Json shot = source;
    normalize_shot_aliases(shot);

    Json row = Json::object();
    // Filling every column first gives a complete row even when the shot lacks some keys. The
    // later steps overwrite these defaults, so this has to stay first.
    for (const QString& header : V8_COLUMNS())
        row[header.toStdString()] = "";
    for (const auto& [key, header] : storyboard_table::_JSON_TO_V8())
        row[header.toStdString()] = ss(trim_unicode(json_str(shot, key.c_str())));

    // The scene cell names the scene's picture too, as the import reads it back.
    const QString scene = trimmed_str(shot, "scene_name");
    const QString scene_image = trimmed_str(shot, "scene_image_path");
    // With both values the cell reads as name, colon, path. If either is missing, the cell keeps
    // what the mapping above put there.
    if (!scene.isEmpty() && !scene_image.isEmpty())
        row["引用场景参考图"] = ss(scene + QLatin1Char(':') + scene_image);

    row["图片引用人物参考图"] = ss(_refs_to_cell(json_array(shot, "img_role_list"), "role_name"));
    row["视频引用人物参考图"] = ss(_refs_to_cell(json_array(shot, "video_role_list"), "role_name"));
    row["图片引用物品参考图"] = ss(_refs_to_cell(json_array(shot, "img_prop_list"), "prop_name"));
    row["视频引用物品参考图"] = ss(_refs_to_cell(json_array(shot, "video_prop_list"), "prop_name"));
    row["台词"] = ss(_shot_dialogue_cell(shot));

    const Json& sounds = json_array(shot, "sound_list");
    const char* sound_columns[] = {"客观音效", "主观音效", "超现实音效"};
    // Sounds are assigned by position: the first to 客观音效, the second to 主观音效, the third to 超现实音效.
    // Further sounds are ignored, and with fewer the remaining columns keep their values.
    for (size_t i = 0; i < 3 && i < sounds.size(); ++i)
        row[sound_columns[i]] = ss(trimmed_str(sounds[i], "sound_desc"));

    static const QRegularExpression leading_episode(QStringLiteral("^(\\d+)-"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = leading_episode.match(_cell(row, QStringLiteral("分镜号")));
    // The episode follows from the shot id, so 5-12 sets 集数 to 5. An id without leading digits and
    // a hyphen leaves the column as it was.
    if (m.hasMatch())
        row["集数"] = ss(m.captured(1));
    return row;
}

Json rows_from_json(const QString& path)
{
    const QString not_a_list = QStringLiteral("分镜 JSON 为空或不是数组");
    Json data;
    try {
        data = read_json_utf8(path);
    } catch (const std::exception&) {
        // Read and parse failures are reported with the same text as a wrong shape, so the caller
        // handles one error for an unusable file.
        throw ValueError(not_a_list);
    }
    if (data.is_object())
        data = data.contains("shots") ? Json(data["shots"]) : Json();
    if (!data.is_array() || data.empty())
        throw ValueError(not_a_list);

    Json rows = Json::array();
    for (const Json& shot : data) {
        if (shot.is_object())
            rows.push_back(row_from_shot(shot));
    }
    if (rows.empty())
        throw ValueError(QStringLiteral("分镜 JSON 中没有有效分镜"));
    return rows;
}

}  // namespace

const QHash<QString, double>& V8_COLUMN_WIDTHS()
{
    // The keys must match the column headers character for character, because the writer looks
    // widths up by that text.
    static const auto* widths = new QHash<QString, double>{
        {QStringLiteral("集数"), 6},
        {QStringLiteral("分镜号"), 8},
        {QStringLiteral("对应剧本原文"), 40},
        {QStringLiteral("对应剧本章节号"), 10},
        {QStringLiteral("时长"), 7},
        {QStringLiteral("首帧画面景别"), 9},
        {QStringLiteral("运镜"), 10},
        {QStringLiteral("时代风格"), 9},
        {QStringLiteral("季节"), 7},
        {QStringLiteral("时段"), 7},
        {QStringLiteral("天气"), 7},
        {QStringLiteral("引用场景描述"), 30},
        {QStringLiteral("引用场景参考图"), 24},
        {QStringLiteral("内外"), 7},
        {QStringLiteral("图片引用人物参考图"), 18},
        {QStringLiteral("视频引用人物参考图"), 18},
        {QStringLiteral("图片引用物品参考图"), 18},
        {QStringLiteral("视频引用物品参考图"), 18},
        {QStringLiteral("首帧图片提示词"), 40},
        {QStringLiteral("视频提示词"), 40},
        {QStringLiteral("客观音效"), 16},
        {QStringLiteral("主观音效"), 16},
        {QStringLiteral("超现实音效"), 16},
        {QStringLiteral("台词"), 30},
        {QStringLiteral("情绪功能"), 12},
    };
    return *widths;
}

QString write_storyboard_excel(const Json& rows, const QString& excel_path)
{
    const QString folder = QFileInfo(excel_path).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));

    // The writer cannot write in place safely, so the workbook is built aside
    // and then replaces the target in one step.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw OsError(QStringLiteral("无法创建临时文件夹: %1").arg(scratch.errorString()));
    const QString built = scratch.filePath(QStringLiteral("storyboard.xlsx"));
    // The workbook is closed before this returns, so the bytes read next are the complete file.
    // The temporary folder is removed when the function ends, including after an error.
    build_workbook(rows, built);
    write_file_atomic(excel_path, read_file_bytes(built));
    return excel_path;
}

bool _file_locked(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    QFile file(path);
    // Opening for append tests write access without changing the content. A file that refuses it
    // for another reason, such as being read-only, counts as locked too.
    if (!file.open(QIODevice::Append))
        return true;
    file.close();
    return false;
}

QString save_with_auto_rename(const SaveFunc& save_func, const QString& path, const LogFunc& log, const QString& label,
                              int max_tries)
{
    const int separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot counts as the start of the extension just when it follows the last separator. So
    // out/a.xlsx is retried as out/a_1.xlsx, while out.v2/a becomes out.v2/a_1.
    const QString base = dot > separator ? path.left(dot) : path;
    const QString ext = dot > separator ? path.mid(dot) : QString();

    // Number 0 is the requested path itself, so a limit of 3 allows four attempts in all.
    for (int i = 0; i <= max_tries; ++i) {
        const QString candidate = i == 0 ? path : QStringLiteral("%1_%2%3").arg(base, QString::number(i), ext);
        if (_file_locked(candidate))
            continue;
        try {
            save_func(candidate);
        } catch (const PermissionError&) {
            // The file can become locked between the check and the save, so a permission error
            // also moves on to the next name. Other errors pass to the caller at once, since a new
            // name would not cure them.
            continue;
        }
        if (i > 0) {
            const QString line = QStringLiteral("%1被占用，已自动改名: %2 → %3")
                                     .arg(label, QFileInfo(path).fileName(), QFileInfo(candidate).fileName());
            if (log) {
                log(line);
            } else {
                std::fputs(line.toUtf8().append('\n').constData(), stdout);
                std::fflush(stdout);
            }
        }
        // This may differ from the requested path, so callers have to continue with the returned
        // one.
        return candidate;
    }
    throw PermissionError(QStringLiteral("%1连续 %2 个序号均无法写入，请关闭占用该文件的程序后重试: %3")
                              .arg(label, QString::number(max_tries), path));
}

Json load_storyboard_rows(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix alone selects the reader, and anything other than these two is read as JSON.
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        return rows_from_workbook(path);
    return rows_from_json(path);
}

QString _refs_to_cell(const Json& refs, const char* name_key)
{
    QStringList parts;
    if (refs.is_array()) {
        for (const Json& item : refs) {
            const QString name = trimmed_str(item, name_key);
            if (name.isEmpty())
                continue;
            const QString image = trimmed_str(item, "img_path");
            // A reference to A with a.png and one to B without a picture give A:a.png and B,
            // joined by a full-width semicolon and a line break, the separator the split prompt
            // prescribes.
            parts << (image.isEmpty() ? name : name + QLatin1Char(':') + image);
        }
    }
    return parts.join(QStringLiteral("；\n"));
}

QString _speeches_to_dialogue(const Json& speeches)
{
    QStringList lines;
    if (speeches.is_array()) {
        for (const Json& item : speeches) {
            const QString speaker = one_line(json_str(item, "speaker"));
            if (speaker.isEmpty())
                continue;
            // Each speech takes exactly one line, which is why its parts are flattened first. An
            // entry without a speaker is skipped, as the line format begins with that name.
            lines << QStringLiteral("%1（%2|%3）：'%4'|'%5'")
                         .arg(speaker, one_line(json_str(item, "type")), one_line(json_str(item, "emotion")),
                              one_line(json_str(item, "ch_speech")), one_line(json_str(item, "en_speech")));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString _narration_to_dialogue(const Json& shot)
{
    const QString chinese = one_line(json_str(shot, "speech"));
    const QString english = one_line(json_str(shot, "speech_en"));
    if (chinese.isEmpty() && english.isEmpty())
        return QString();
    // The first marker is used twice, for the speaker and the type, and the tone after the bar
    // stays empty. One language is enough, and the other then appears as empty quotes.
    return QStringLiteral("%1（%1|）：'%2'|'%3'").arg(NARRATION, chinese, english);
}

QString _shot_dialogue_cell(const Json& shot)
{
    QStringList lines;
    const QString narration = _narration_to_dialogue(shot);
    // Narration comes before the spoken lines, and an empty part is left out so the cell gets no
    // blank line.
    if (!narration.isEmpty())
        lines << narration;
    const QString dialogue = _speeches_to_dialogue(json_array(shot, "ve_speech_list"));
    if (!dialogue.isEmpty())
        lines << dialogue;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace cq::storyboard_excel
