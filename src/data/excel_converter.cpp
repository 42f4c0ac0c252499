/*
 * Turns the first sheet of a storyboard workbook into JSON shot records. convert_excel_to_json
 * reads the rows, matches the header row against HEADER_MAP to learn which column feeds which
 * field, and hands each later row to shot_from_row. That function fetches cells by field name and
 * sends the dialogue, reference and scene cells through their own parsers. Reference and scene
 * cells share one rule chain, reference_item, which asks _find_valid_path whether a text names a
 * usable file, so the same cell can give a different result once its picture exists. Text that
 * cannot be placed is collected along the way and reported in the result's message.
 */
#include "data/excel_converter.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "data/xlsx_reader.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace cq::excel_converter {
namespace {

using xlsx::Row;

const QString FULL_COLON = QStringLiteral("：");
const QString HALF_COLON = QStringLiteral(":");
const QString OPEN_PAREN = QStringLiteral("（");
const QString CLOSE_PAREN = QStringLiteral("）");
// Serves both as the prefix parse_dialogue looks for and as the speaker value it writes, so a
// change here alters the input format and the output together.
const QString NARRATION = QStringLiteral("旁白");

QString trimmed(const QString& text)
{
    return trim_unicode(text);
}

// Header text as it is compared: trimmed, then without spaces, tabs and line feeds.
QString header_key(const QString& text)
{
    QString key = trimmed(text);
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).remove(QLatin1Char('\n'));
    return key;
}

// The field a header names, or "".
QString header_field(const QString& header)
{
    const QString key = header_key(header);
    if (key.isEmpty())
        return QString();
    // Both sides go through header_key, so "镜 头号" becomes "镜头号" and finds storyboard. Rows are
    // tried in table order: a text listed under two fields would go to the earlier one.
    for (const HeaderField& row : HEADER_MAP()) {
        for (const QString& synonym : row.synonyms) {
            if (header_key(synonym) == key)
                return row.field;
        }
    }
    return QString();
}

bool is_table_only_header(const QString& header)
{
    const QString key = header_key(header);
    return std::any_of(TABLE_ONLY_HEADERS().cbegin(), TABLE_ONLY_HEADERS().cend(),
                       [&key](const QString& h) { return header_key(h) == key; });
}

// A column of -1, which shot_from_row passes for a field the sheet lacks, reads as empty text, so
// a missing optional column and an empty cell look the same to the parsers.
QString cell_text(const Row& row, int column)
{
    return column >= 0 ? row[static_cast<size_t>(column)].text : QString();
}

// True when the file name of `path` ends in an extension of MEDIA_EXTENSIONS.
bool has_media_extension(const QString& path)
{
    // The folder part is cut off first, so that a dot in a folder name is not taken for the
    // extension: in "D:\a.png\pic" the name is "pic", which has no dot. With no separator the
    // position is -1 and the whole text is the name.
    const int separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(separator + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && MEDIA_EXTENSIONS().contains(name.mid(dot + 1).toLower());
}

// The text without its leading and trailing ASCII quotation marks.
QString strip_quotes(QString text)
{
    const auto is_quote = [](QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"'); };
    // The marks need not pair up: each end loses its whole run, and a text made only of quotation
    // marks ends up empty.
    while (!text.isEmpty() && is_quote(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && is_quote(text.back()))
        text.chop(1);
    return text;
}

// The earliest of two separators at or after `from`, or -1.
int first_of(const QString& text, const QString& a, const QString& b, int from = 0)
{
    const int i = text.indexOf(a, from);
    const int j = text.indexOf(b, from);
    if (i < 0)
        return j;
    return j < 0 ? i : std::min(i, j);
}

// One part of a reference cell as (name, picture path); nothing for an
// empty word. The rules are tried in order; see the header.
std::optional<std::pair<QString, QString>> reference_item(const QString& part)
{
    if (_is_empty_value(part))
        return std::nullopt;
    // The whole part is tried before any split, because a drive path such as "D:\a.png" holds a
    // colon of its own that the next rule would take for the one after a name.
    if (const auto path = _find_valid_path(part))
        return std::make_pair(QString(), *path);
    // Only the first colon of each width is tried. When what follows it is no usable file the loop
    // goes on to the other width instead of giving up.
    for (const QString& colon : {FULL_COLON, HALF_COLON}) {
        const int at = part.indexOf(colon);
        if (at < 0)
            continue;
        if (const auto path = _find_valid_path(trimmed(part.mid(at + 1))))
            return std::make_pair(trimmed(part.left(at)), *path);
    }
    // Finds a path that no colon introduces, as in "张三 D:\a.png", or one whose separator the colon
    // rule misjudged.
    for (const auto& [before, from] : _extract_path_candidates(part)) {
        if (const auto path = _find_valid_path(from)) {
            QString name = before;
            // The text before the path may still end in separators: for "张三::D:\a.png" it is
            // "张三::", and the name becomes "张三".
            while (!name.isEmpty() && (name.back() == QLatin1Char(':') || name.back() == FULL_COLON.front()))
                name.chop(1);
            return std::make_pair(trimmed(name), *path);
        }
    }
    // A picture that is not there (yet) is kept by its name after a colon;
    // any other text after a colon is no picture and stays part of the name.
    int at = part.indexOf(FULL_COLON);
    if (at < 0)
        at = part.indexOf(HALF_COLON);
    // With no such file on disk, "张三：new.png" gives the name "张三" and the path "new.png", while
    // "张三：主角" falls through and stays whole as a name with an empty path.
    if (at >= 0) {
        const QString path = trimmed(part.mid(at + 1));
        if (has_media_extension(path))
            return std::make_pair(trimmed(part.left(at)), path);
    }
    return std::make_pair(part, QString());
}

// The Chinese and second-language texts of a line's content. The table's
// own form, "'{Chinese}'|'{second language}'", is read exactly: a "|" or a
// quotation mark inside a text stays part of it. Any other content splits at
// its first "|" and loses the quotation marks around each half.
std::pair<QString, QString> dialogue_texts(const QString& content)
{
    // The first group is lazy and stops at the first quote-bar-quote seam; the second is greedy
    // and, as the pattern must match the whole content, runs to the final quotation mark. So
    // "'a|b'|'it's'" gives "a|b" and "it's".
    static const QRegularExpression quoted(
        QRegularExpression::anchoredPattern(QStringLiteral("'(.*?)'\\s*\\|\\s*'(.*)'")),
        QRegularExpression::UseUnicodePropertiesOption);
    if (const QRegularExpressionMatch m = quoted.match(content); m.hasMatch())
        return {trimmed(m.captured(1)), trimmed(m.captured(2))};
    // Without a bar the whole content is the Chinese text and the second is empty. Halves are
    // trimmed before strip_quotes, which only sees marks at the very ends.
    const int bar = content.indexOf(QLatin1Char('|'));
    return {strip_quotes(bar >= 0 ? trimmed(content.left(bar)) : content),
            strip_quotes(bar >= 0 ? trimmed(content.mid(bar + 1)) : QString())};
}

// Type and emotion stay empty when the prefix has no parentheses, and emotion alone stays empty
// when they hold a single word.
struct DialogueParts {
    QString speaker;
    QString type;
    QString emotion;
};

// Speaker, type and emotion of a line's prefix ("张三（对白|愤怒）").
DialogueParts speaker_parts(const QString& prefix)
{
    const int open = prefix.indexOf(OPEN_PAREN);
    const int close = prefix.indexOf(CLOSE_PAREN);
    // This also covers a missing "）", whose position is -1, and a pair in reverse order. The
    // prefix is then kept whole as the speaker.
    if (open < 0 || close <= open)
        return {prefix, QString(), QString()};
    DialogueParts parts{trimmed(prefix.left(open)), QString(), QString()};
    const QString inner = trimmed(prefix.mid(open + 1, close - open - 1));
    // The bar is looked for before any comma, so commas can be part of an emotion: "对白|又惊，又怒"
    // gives the emotion "又惊，又怒".
    if (const int bar = inner.indexOf(QLatin1Char('|')); bar >= 0) {
        parts.type = trimmed(inner.left(bar));
        parts.emotion = trimmed(inner.mid(bar + 1));
        return parts;
    }
    int comma = inner.indexOf(QStringLiteral("，"));
    if (comma < 0)
        comma = inner.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        parts.type = trimmed(inner.left(comma));
        // In the comma form the word 语气 is dropped from the emotion, so "对白，愤怒语气" and "对白|愤怒" give
        // the same parts.
        parts.emotion = trimmed(inner.mid(comma + 1).remove(QStringLiteral("语气")));
        return parts;
    }
    parts.type = inner;
    return parts;
}

// Where a dialogue line's speaker part ends. When the line opens with a
// speaker's parentheses (before any colon), the first colon of either width
// after their "）" ends it, so a colon inside the quoted text never does;
// otherwise the first full-width colon, else the first ASCII one.
int speaker_colon(const QString& line)
{
    const int open = line.indexOf(OPEN_PAREN);
    const int colon = first_of(line, FULL_COLON, HALF_COLON);
    // In "张三（旁：低声）：'好'" the parentheses open at 2 and the first colon is at 4, inside them;
    // searching again after the "）" at 7 finds the right one at 8. Parentheses that come after a
    // colon belong to the spoken text and are left alone.
    if (open >= 0 && (colon < 0 || open < colon)) {
        const int close = line.indexOf(CLOSE_PAREN, open + 1);
        if (close >= 0) {
            const int after = first_of(line, FULL_COLON, HALF_COLON, close + 1);
            if (after >= 0)
                return after;
        }
    }
    // Also reached when the parentheses are never closed or no colon follows them. Here a
    // full-width colon wins even over an earlier ASCII one.
    const int full = line.indexOf(FULL_COLON);
    return full >= 0 ? full : line.indexOf(HALF_COLON);
}

}  // namespace

// The list is allocated once and never deleted, so the returned reference stays valid until the
// process ends. The other tables below are held the same way.
const QStringList& TABLE_ONLY_HEADERS()
{
    static const auto* headers =
        new QStringList{QStringLiteral("集数"), QStringLiteral("对应剧本章节号"), QStringLiteral("时长"),
                        QStringLiteral("引用场景描述"), QStringLiteral("情绪功能")};
    return *headers;
}

// Synonyms match as whole texts, not as prefixes, so "引用场景描述" is not taken for "引用场景". The field
// names are the strings shot_from_row looks up; a field renamed in one place only would silently
// read as empty.
const std::vector<HeaderField>& HEADER_MAP()
{
    static const auto* table = new std::vector<HeaderField>{
        {"storyboard", {"镜头号", "分镜号", "Storyboard", "storyboard", "镜号", "编号"}},
        {"img_prompt", {"首帧图片提示词", "图片提示词", "img_prompt", "首帧提示词"}},
        {"video_prompt", {"视频提示词", "video_prompt"}},
        {"img_role_list", {"图片引用人物参考图", "图片人物参考图", "图片引用人物", "img_role_list"}},
        {"video_role_list", {"视频引用人物参考图", "视频人物参考图", "视频引用人物", "video_role_list"}},
        {"img_prop_list", {"引用物品", "图片引用物品", "img_prop_list", "物品", "图片引用物品参考图"}},
        {"video_prop_list", {"视频引用物品", "video_prop_list", "视频引用物品参考图"}},
        {"objective_sound", {"客观音效", "客观"}},
        {"subjective_sound", {"主观音效", "主观"}},
        {"surreal_sound", {"超现实音效", "超现实"}},
        {"dialogue", {"台词", "对话", "对白", "dialogue"}},
        {"scene_reference", {"引用场景", "场景参考", "引用场景参考图", "scene_reference"}},
        {"in_out", {"内外", "in_out", "InOut", "室内室外"}},
        {"shot_type", {"首帧画面景别", "景别", "shot_type"}},
        {"camera_moves", {"运镜", "camera_moves", "镜头运动", "运动镜头"}},
        {"Period_style", {"时代风格", "时代", "Period_style", "风格"}},
        {"season", {"季节", "season"}},
        {"weather", {"天气", "weather"}},
        {"time_period", {"时段", "time_period", "时间"}},
        {"org_story_part", {"对应剧本原文", "剧本原文", "原文", "org_story_part", "story_part"}},
    };
    return *table;
}

// Only these stop an import when their column is missing; other fields just come out empty.
const QStringList& REQUIRED_FIELDS()
{
    static const auto* fields = new QStringList{QStringLiteral("storyboard")};
    return *fields;
}

// The pattern media_end in _find_valid_path repeats these extensions. One added here alone is
// accepted at the end of a path but not found when a remark follows it.
const QStringList& MEDIA_EXTENSIONS()
{
    static const auto* extensions =
        new QStringList{"jpg", "jpeg", "png", "bmp", "gif", "webp", "mp4", "mov", "avi", "mkv"};
    return *extensions;
}

bool _is_empty_value(const QString& text)
{
    // Words are compared with their case, so "Null" or "none" counts as real content.
    static const QSet<QString> empty_words = {"", "无", "-", "空", "NULL", "null", "None"};
    return empty_words.contains(trimmed(text));
}

// --- paths ---------------------------------------------------------------------------------

std::optional<QString> _find_valid_path(const QString& text)
{
    QString cleaned = trimmed(text);
    // One matching pair is removed. The size test keeps a lone quotation mark from counting as
    // both ends of a pair.
    if (cleaned.size() >= 2 && cleaned.front() == cleaned.back() &&
        (cleaned.front() == QLatin1Char('"') || cleaned.front() == QLatin1Char('\'')))
        cleaned = trimmed(cleaned.mid(1, cleaned.size() - 2));

    // Order matters, since the first candidate that passes wins: the whole text, then the text cut
    // after its extension, then its separate pieces.
    QStringList candidates = {cleaned, normalize_path(cleaned),
                              QString(cleaned).replace(QLatin1Char('\\'), QLatin1Char('/'))};
    // The extension must be followed by the end or by something other than a word character, slash
    // or dot. "a.png（正面）" is cut to "a.png", while "a.png.bak" is not cut. Chinese characters
    // count as word characters here, so "a.png正面" is not cut either.
    static const QRegularExpression media_end(
        QStringLiteral(R"(\.(?:jpg|jpeg|png|bmp|gif|webp|mp4|mov|avi|mkv)(?=[^\w\\/.]|$))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (const auto m = media_end.match(cleaned); m.hasMatch()) {
        const QString cut = cleaned.left(m.capturedEnd());
        candidates << cut << normalize_path(cut);
    }
    // Two spaces separate pieces but a single one does not, so a path with ordinary spaces in it
    // stays in one piece.
    for (const QString& separator :
         {QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("  "), QStringLiteral("\t")}) {
        if (!cleaned.contains(separator))
            continue;
        for (const QString& segment : cleaned.split(separator)) {
            const QString piece = trimmed(segment);
            if (!piece.isEmpty())
                candidates << piece << normalize_path(piece);
        }
    }

    QSet<QString> tried;
    for (const QString& candidate : candidates) {
        const QString path = normalize_path(candidate);
        if (path.isEmpty() || tried.contains(path))
            continue;
        tried.insert(path);
        // The extension is tested first, so is_file_path_valid is asked only about media names,
        // and `tried` keeps it from being asked twice about the same normalised path.
        if (has_media_extension(path) && is_file_path_valid(path))
            return path;
    }
    return std::nullopt;
}

std::vector<std::pair<QString, QString>> _extract_path_candidates(const QString& text)
{
    static const QRegularExpression drive(QStringLiteral(R"([A-Za-z]:[\\/])"));
    static const QRegularExpression network(QStringLiteral(R"(\\\\(?=[\p{L}\p{N}]))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    std::vector<std::pair<QString, QString>> out;
    // Every match is offered, since only the caller tests whether the file is there. Each path
    // runs to the end of the text, and _find_valid_path deals with any remark behind it.
    for (const QRegularExpression* pattern : {&drive, &network}) {
        auto it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const int at = it.next().capturedStart();
            out.emplace_back(trimmed(text.left(at)), trimmed(text.mid(at)));
        }
    }
    return out;
}

// --- cell grammars --------------------------------------------------------------------------------

Json parse_reference_cell(const QString& cell, const char* name_key)
{
    Json items = Json::array();
    if (_is_empty_value(cell))
        return items;
    // A run of separators counts as one. "张三：D:\a.png；李四" gives two items, the second with an
    // empty img_path. Commas split even inside a file name, which parse_scene_reference avoids by
    // taking its cell as one reference.
    static const QRegularExpression separators(QStringLiteral("[,，\\n\\r;；]+"));
    for (const QString& raw : cell.split(separators)) {
        const QString part = trimmed(raw);
        if (part.isEmpty())
            continue;
        if (const auto item = reference_item(part))
            items.push_back(Json{{name_key, ss(item->first)}, {"img_path", ss(item->second)}});
    }
    return items;
}

std::pair<QString, QString> parse_scene_reference(const QString& cell)
{
    if (_is_empty_value(cell))
        return {};
    return reference_item(trimmed(cell)).value_or(std::pair<QString, QString>());
}

DialogueCell parse_dialogue(const QString& cell)
{
    DialogueCell out;
    if (_is_empty_value(cell))
        return out;
    QStringList narration_ch;
    QStringList narration_en;
    static const QRegularExpression line_breaks(QStringLiteral("[\\n\\r]"));
    for (const QString& raw : cell.split(line_breaks)) {
        QString line = trimmed(raw);
        // Closing semicolons have to go before the texts are read: the quoted form in
        // dialogue_texts matches only when the line ends in its quotation mark.
        while (line.endsWith(QLatin1Char(';')) || line.endsWith(QStringLiteral("；")))
            line = trimmed(line.chopped(1));
        if (line.isEmpty())
            continue;
        const int colon = speaker_colon(line);
        // The line is kept rather than dropped so that the conversion can report it.
        if (colon < 0) {
            out.unparsed << line;
            continue;
        }
        const QString prefix = trimmed(line.left(colon));
        const QString content = trimmed(line.mid(colon + 1));

        const auto [ch, en] = dialogue_texts(content);

        // A prefix test, so "旁白（低声）" is narration too, and what its parentheses hold is not kept.
        // Narration goes into the joined texts below and not into ve_speech_list.
        if (prefix.startsWith(NARRATION)) {
            if (!ch.isEmpty())
                narration_ch << ch;
            if (!en.isEmpty())
                narration_en << en;
            continue;
        }
        const DialogueParts parts = speaker_parts(prefix);
        out.ve_speech_list.push_back(Json{{"speaker", ss(parts.speaker)},
                                          {"ch_speech", ss(ch)},
                                          {"en_speech", ss(en)},
                                          {"type", ss(parts.type)},
                                          {"emotion", ss(parts.emotion)}});
    }
    out.speaker = narration_ch.isEmpty() ? QString() : NARRATION;
    // Lines join in cell order with a space: "旁白：天亮了" and "旁白：雨停了" give "天亮了 雨停了".
    out.speech = narration_ch.join(QLatin1Char(' '));
    out.speech_en = narration_en.join(QLatin1Char(' '));
    return out;
}

// --- conversion -----------------------------------------------------------------------------------

namespace {

ConversionResult failure(const QString& message)
{
    ConversionResult result;
    result.message = message;
    return result;
}

// Writes the same keys for each row whatever its cells hold, so a blank row still gives a full
// record with empty texts and lists. Unparsed dialogue lines are appended to the caller's list
// behind the shot's id, as in "12: 你好".
Json shot_from_row(const Row& row, const QMap<QString, int>& columns, QStringList& unparsed_dialogue)
{
    const auto text = [&](const char* field) { return cell_text(row, columns.value(QString::fromLatin1(field), -1)); };
    const DialogueCell dialogue = parse_dialogue(text("dialogue"));
    for (const QString& line : dialogue.unparsed)
        unparsed_dialogue << QStringLiteral("%1: %2").arg(trimmed(text("storyboard")), line);
    const auto [scene_name, scene_image] = parse_scene_reference(text("scene_reference"));
    Json sounds = Json::array();
    // The entries carry no kind of their own, so their order is what tells objective, subjective
    // and surreal sound apart. An empty cell still gets its entry, or the later ones would shift.
    for (const char* field : {"objective_sound", "subjective_sound", "surreal_sound"})
        sounds.push_back(Json{{"sound_desc", ss(text(field))}});

    Json shot = Json::object();
    shot["storyboard"] = ss(text("storyboard"));
    shot["org_story_part"] = ss(text("org_story_part"));
    shot["img_prompt"] = ss(text("img_prompt"));
    shot["video_prompt"] = ss(text("video_prompt"));
    shot["img_role_list"] = parse_reference_cell(text("img_role_list"), "role_name");
    shot["video_role_list"] = parse_reference_cell(text("video_role_list"), "role_name");
    shot["img_prop_list"] = parse_reference_cell(text("img_prop_list"), "prop_name");
    shot["video_prop_list"] = parse_reference_cell(text("video_prop_list"), "prop_name");
    shot["sound_list"] = std::move(sounds);
    shot["ve_speech_list"] = dialogue.ve_speech_list;
    shot["speaker"] = ss(dialogue.speaker);
    shot["speech"] = ss(dialogue.speech);
    shot["speech_en"] = ss(dialogue.speech_en);
    shot["scene_name"] = ss(scene_name);
    shot["in_out"] = ss(text("in_out"));
    shot["scene_image_path"] = ss(scene_image);
    shot["shot_type"] = ss(text("shot_type"));
    shot["camera_moves"] = ss(text("camera_moves"));
    shot["Period_style"] = ss(text("Period_style"));
    shot["season"] = ss(text("season"));
    shot["weather"] = ss(text("weather"));
    shot["time_period"] = ss(text("time_period"));
    return shot;
}

}  // namespace

ConversionResult convert_excel_to_json(const QString& excel_path)
{
    if (excel_path.isEmpty() || !QFileInfo::exists(excel_path))
        return failure(QStringLiteral("文件不存在: %1").arg(excel_path));

    // Declared outside the try block because the rows outlive the workbook. Exceptions from
    // opening or reading it become a failure result here.
    std::vector<Row> rows;
    try {
        const xlsx::Workbook workbook(excel_path);
        if (workbook.sheet_names().isEmpty())
            return failure(QStringLiteral("Excel 文件没有工作表"));
        rows = workbook.read_sheet(0);
    } catch (const std::exception& e) {
        return failure(QStringLiteral("无法打开 Excel 文件: %1").arg(error_text(e)));
    }
    // The header row alone is not enough. The code below also relies on this check when it takes
    // the first row and starts from the second.
    if (rows.size() < 2)
        return failure(QStringLiteral("Excel 表格至少需要包含表头和一行数据"));

    QMap<QString, int> columns;
    QMap<QString, QString> headers;
    QStringList ignored_headers;
    const Row& header_row = rows.front();
    for (int column = 0; column < static_cast<int>(header_row.size()); ++column) {
        const QString header = header_row[static_cast<size_t>(column)].text;
        const QString field = header_field(header);
        if (field.isEmpty()) {
            if (!trimmed(header).isEmpty() && !is_table_only_header(header))
                ignored_headers << trimmed(header);
            continue;
        }
        // Both maps are overwritten together, so header_map names the column the values really
        // came from.
        columns[field] = column;  // the right-hand one of two columns wins
        headers[field] = trimmed(header);
    }
    QStringList missing;
    for (const QString& field : REQUIRED_FIELDS()) {
        if (!columns.contains(field))
            missing << field;
    }
    if (!missing.isEmpty())
        return failure(QStringLiteral("缺少必要字段: %1").arg(missing.join(QStringLiteral(", "))));
    // Counted before any row is converted, leaving out the header row. Exactly 1000 blank rows
    // still pass; 1001 are refused.
    const auto blank = std::count_if(rows.begin() + 1, rows.end(), [](const Row& row) { return row.empty(); });
    if (blank > MAX_BLANK_ROWS)
        return failure(
            QStringLiteral("工作表中有 %1 个空行，超过 %2 行的上限；请删除多余的空行或表格下方零散的内容后重试")
                .arg(blank)
                .arg(MAX_BLANK_ROWS));

    ConversionResult result;
    // Blank rows are converted too, so the shots keep the sheet's order and number one less than
    // its rows.
    for (size_t r = 1; r < rows.size(); ++r)
        result.shots.push_back(shot_from_row(rows[r], columns, result.unparsed_dialogue));
    result.success = true;
    result.message = QStringLiteral("成功转换 %1 个分镜").arg(result.shots.size());
    // What was left out is said, never dropped without a word.
    if (!ignored_headers.isEmpty())
        result.message += QStringLiteral("\n未识别的列 %1 个（未导入）: %2")
                              .arg(ignored_headers.size())
                              .arg(ignored_headers.join(QStringLiteral("、")));
    if (!result.unparsed_dialogue.isEmpty()) {
        constexpr int shown = 10;
        // Only the message is shortened: with 12 lines it states 12, lists 10 and ends in "...",
        // while the result keeps them all.
        QString listed = result.unparsed_dialogue.mid(0, shown).join(QStringLiteral("\n  "));
        if (result.unparsed_dialogue.size() > shown)
            listed += QStringLiteral("\n  ...");
        result.message += QStringLiteral("\n无法解析的台词 %1 行（缺少“说话人:”，未导入）:\n  %2")
                              .arg(result.unparsed_dialogue.size())
                              .arg(listed);
    }
    // Moved only now because the message above still reads ignored_headers.
    result.header_map = std::move(headers);
    result.ignored_headers = std::move(ignored_headers);
    return result;
}

void save_json(const QString& file_path, const Json& shots)
{
    JsonHandler::save_json(file_path, shots, 4);
}

}  // namespace cq::excel_converter
