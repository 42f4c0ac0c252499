/*
 * Holds the fixed wording of the storyboard table and the code that reads, repairs and checks its
 * rows. The column list, the vocabularies and the mapping tables are each built on first use and
 * kept for the life of the process. A row is read through _cell, and reference cells are then cut
 * into parts by _split_ref_parts. normalize_rows_vocab is meant to run before
 * validate_storyboard_rows: it rewrites known near-synonyms in place, so the validator reports
 * just the words it could not repair. The validator makes one pass over the rows, then looks at
 * the first two and last two for the hooks, and hands back texts instead of throwing.
 */
#include "scriptsplit/storyboard_table.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace cq::storyboard_table {
namespace {

// Cells are found by exact key, so each of these must stay equal to its entry in V8_COLUMNS,
// character for character. A header changed in one place alone would make its cell read as empty
// here.
const QString H_EPISODE = QStringLiteral("集数");
const QString H_SHOT_ID = QStringLiteral("分镜号");
const QString H_SOURCE = QStringLiteral("对应剧本原文");
const QString H_SEASON = QStringLiteral("季节");
const QString H_TIME = QStringLiteral("时段");
const QString H_WEATHER = QStringLiteral("天气");
const QString H_INOUT = QStringLiteral("内外");
const QString H_SHOT_TYPE = QStringLiteral("首帧画面景别");
const QString H_SCENE = QStringLiteral("引用场景参考图");
const QString H_IMG_ROLES = QStringLiteral("图片引用人物参考图");
const QString H_VIDEO_ROLES = QStringLiteral("视频引用人物参考图");
const QString H_IMG_PROPS = QStringLiteral("图片引用物品参考图");
const QString H_VIDEO_PROPS = QStringLiteral("视频引用物品参考图");
const QString H_IMG_PROMPT = QStringLiteral("首帧图片提示词");
const QString H_VIDEO_PROMPT = QStringLiteral("视频提示词");
const QString H_DIALOGUE = QStringLiteral("台词");
const QString H_EMOTION = QStringLiteral("情绪功能");

// The vocabulary columns in the order the validator reports them, with the
// word each message uses for the column.
struct VocabCheck {
    QString column;
    QString label;
    // A reference, not a copy: it must be bound to a list that outlives the check. The VALID_
    // functions return lists that are never deleted, which meets this; a temporary list would
    // dangle.
    const QStringList& words;
};

// The shot type is checked here although _VOCAB_VALID has no entry for it, and the same goes for
// 内外. Those two columns are validated but not repaired.
const std::vector<VocabCheck>& vocab_checks()
{
    static const auto* checks = new std::vector<VocabCheck>{
        {H_SEASON, QStringLiteral("季节"), VALID_SEASONS()},
        {H_TIME, QStringLiteral("时段"), VALID_TIME_PERIODS()},
        {H_WEATHER, QStringLiteral("天气"), VALID_WEATHERS()},
        {H_INOUT, QStringLiteral("内外"), VALID_INOUT()},
        {H_SHOT_TYPE, QStringLiteral("景别"), VALID_SHOT_TYPES()},
    };
    return *checks;
}

// "(" and ")" stay ASCII even around an empty id, as the repair prompt finds
// the ids to fix by that pattern.
QString row_tag(int n, const QString& sb)
{
    // Both values go in through one arg call, so a percent sign in an id from the model is not
    // taken for a placeholder. For n = 3 and id 1-3 the result is 第3行(1-3).
    return QStringLiteral("第%1行(%2)").arg(QString::number(n), sb);
}

// The form without an id, for findings where the id may itself be unusable: a row that is no
// object, missing columns, a bad episode or a bad shot id. The number counts from 1.
QString row_at(int n)
{
    return QStringLiteral("第%1行").arg(n);
}

}  // namespace

// The validator demands each of these keys in each row and names the missing ones in this order.
// Adding a header here therefore makes rows without it a finding.
const QStringList& V8_COLUMNS()
{
    // Allocated once and not deleted, so references handed out stay valid even while other static
    // objects are destroyed at exit. C++ guarantees that the first call builds it once, also with
    // several threads.
    static const auto* columns = new QStringList{
        QStringLiteral("集数"),
        QStringLiteral("分镜号"),
        QStringLiteral("对应剧本原文"),
        QStringLiteral("对应剧本章节号"),
        QStringLiteral("时长"),
        QStringLiteral("首帧画面景别"),
        QStringLiteral("运镜"),
        QStringLiteral("时代风格"),
        QStringLiteral("季节"),
        QStringLiteral("时段"),
        QStringLiteral("天气"),
        QStringLiteral("引用场景描述"),
        QStringLiteral("引用场景参考图"),
        QStringLiteral("内外"),
        QStringLiteral("图片引用人物参考图"),
        QStringLiteral("视频引用人物参考图"),
        QStringLiteral("图片引用物品参考图"),
        QStringLiteral("视频引用物品参考图"),
        QStringLiteral("首帧图片提示词"),
        QStringLiteral("视频提示词"),
        QStringLiteral("客观音效"),
        QStringLiteral("主观音效"),
        QStringLiteral("超现实音效"),
        QStringLiteral("台词"),
        QStringLiteral("情绪功能"),
    };
    return *columns;
}

const QStringList& VALID_SEASONS()
{
    static const auto* words =
        new QStringList{QStringLiteral("春天"), QStringLiteral("夏天"), QStringLiteral("秋天"), QStringLiteral("冬天")};
    return *words;
}

const QStringList& VALID_TIME_PERIODS()
{
    static const auto* words =
        new QStringList{QStringLiteral("清晨"), QStringLiteral("白天"), QStringLiteral("黄昏"), QStringLiteral("夜间")};
    return *words;
}

const QStringList& VALID_WEATHERS()
{
    static const auto* words =
        new QStringList{QStringLiteral("晴天"), QStringLiteral("阴天"), QStringLiteral("下雨"), QStringLiteral("下雪")};
    return *words;
}

const QStringList& VALID_INOUT()
{
    static const auto* words = new QStringList{QStringLiteral("室内"), QStringLiteral("室外"), QStringLiteral("车内")};
    return *words;
}

// Some words contain others, such as 全景 in 大全景 and 近景 in 中近景. That does no harm, as in_vocabulary
// answers just yes or no and does not say which word matched.
const QStringList& VALID_SHOT_TYPES()
{
    static const auto* words = new QStringList{
        QStringLiteral("大全景"), QStringLiteral("全景"),   QStringLiteral("中景"),
        QStringLiteral("近景"),   QStringLiteral("特写"),   QStringLiteral("极特写"),
        QStringLiteral("远景"),   QStringLiteral("中近景"), QStringLiteral("中全景"),
    };
    return *words;
}

// Drives the repair loop. Each column listed here should also have an entry in _VOCAB_NORMALIZE;
// without one the loop passes over it.
const std::vector<std::pair<QString, QStringList>>& _VOCAB_VALID()
{
    static const auto* table = new std::vector<std::pair<QString, QStringList>>{
        {H_SEASON, VALID_SEASONS()},
        {H_TIME, VALID_TIME_PERIODS()},
        {H_WEATHER, VALID_WEATHERS()},
    };
    return *table;
}

// The inner lookup is by the whole trimmed cell, not by a contained word. 多云 becomes 阴天, but 多云转晴
// has no entry and stays as written for the validator to report.
const QHash<QString, QHash<QString, QString>>& _VOCAB_NORMALIZE()
{
    static const auto* table = [] {
        auto* t = new QHash<QString, QHash<QString, QString>>();
        // The bracket access creates the column's inner table on its first word, so the calls
        // below can come in any order. A word added twice for one column would keep the later
        // canonical form.
        const auto add = [t](const QString& column, const QStringList& written, const QString& canonical) {
            for (const QString& w : written)
                (*t)[column].insert(w, canonical);
        };
        add(H_SEASON, {QStringLiteral("春季")}, QStringLiteral("春天"));
        add(H_SEASON, {QStringLiteral("夏季")}, QStringLiteral("夏天"));
        add(H_SEASON, {QStringLiteral("秋季")}, QStringLiteral("秋天"));
        add(H_SEASON, {QStringLiteral("冬季")}, QStringLiteral("冬天"));
        add(H_TIME, {QStringLiteral("早晨")}, QStringLiteral("清晨"));
        add(H_TIME, {QStringLiteral("上午"), QStringLiteral("中午"), QStringLiteral("正午"), QStringLiteral("下午")},
            QStringLiteral("白天"));
        add(H_TIME, {QStringLiteral("傍晚")}, QStringLiteral("黄昏"));
        add(H_TIME, {QStringLiteral("夜晚"), QStringLiteral("晚上"), QStringLiteral("深夜")}, QStringLiteral("夜间"));
        // 晴 needs an entry of its own because the vocabulary test asks whether the cell contains
        // 晴天, and the shorter word does not.
        add(H_WEATHER, {QStringLiteral("晴")}, QStringLiteral("晴天"));
        add(H_WEATHER, {QStringLiteral("阴"), QStringLiteral("多云")}, QStringLiteral("阴天"));
        add(H_WEATHER,
            {QStringLiteral("雨"), QStringLiteral("雨天"), QStringLiteral("大雨"), QStringLiteral("小雨"),
             QStringLiteral("暴雨")},
            QStringLiteral("下雨"));
        add(H_WEATHER, {QStringLiteral("雪"), QStringLiteral("雪天"), QStringLiteral("大雪"), QStringLiteral("小雪")},
            QStringLiteral("下雪"));
        return t;
    }();
    return *table;
}

// A list of pairs rather than a hash, since a hash would lose the order. Columns such as 集数, 时长
// and 台词 have no pair here, so code that converts with this table must fill them another way.
const std::vector<std::pair<std::string, QString>>& _JSON_TO_V8()
{
    static const auto* table = new std::vector<std::pair<std::string, QString>>{
        {"storyboard", QStringLiteral("分镜号")},         {"org_story_part", QStringLiteral("对应剧本原文")},
        {"shot_type", QStringLiteral("首帧画面景别")},    {"camera_moves", QStringLiteral("运镜")},
        {"Period_style", QStringLiteral("时代风格")},     {"season", QStringLiteral("季节")},
        {"time_period", QStringLiteral("时段")},          {"weather", QStringLiteral("天气")},
        {"scene_name", QStringLiteral("引用场景参考图")}, {"in_out", QStringLiteral("内外")},
        {"img_prompt", QStringLiteral("首帧图片提示词")}, {"video_prompt", QStringLiteral("视频提示词")},
    };
    return *table;
}

QString _cell(const Json& row, const QString& header)
{
    if (!row.is_object())
        return QString();
    // Uses find because the bracket operator on a const object requires the key to exist. A
    // missing column thus gives empty text, the same as a blank cell; the validator tells the two
    // apart with contains.
    const auto it = row.find(header.toStdString());
    if (it == row.end())
        return QString();
    return trim_unicode(value_str(*it));
}

// For 张三：D:\a.png；李四 the split at the semicolon gives two parts: name 张三 with path D:\a.png, and
// the bare name 李四 with an empty path. Order and duplicates are kept.
std::vector<RefPart> _split_ref_parts(const QString& cell_text)
{
    static const QRegularExpression separators(QStringLiteral("[;；\\r\\n]+"));
    // The colon before a drive path ("张三:D:\…") separates; a later one is the drive's.
    static const QRegularExpression colon_before_path(QStringLiteral(":(?=[A-Za-z][/\\\\])"));
    std::vector<RefPart> parts;
    for (const QString& raw : cell_text.split(separators)) {
        // A run of separators counts as one, but a separator at the start or end of the cell still
        // yields an empty piece, which is skipped here.
        const QString text = trim_unicode(raw);
        if (text.isEmpty())
            continue;
        // A full-width colon is looked for first. It cannot be part of a drive prefix, so in
        // 张三：D:\a.png the cut falls at index 2 and the colon after D stays in the path.
        int end = text.indexOf(QStringLiteral("："));
        if (end < 0) {
            const QRegularExpressionMatch m = colon_before_path.match(text);
            end = m.hasMatch() ? m.capturedStart() : text.indexOf(QLatin1Char(':'));
        }
        RefPart part;
        part.name = trim_unicode(end >= 0 ? text.left(end) : text);
        part.path = end >= 0 ? trim_unicode(text.mid(end + 1)) : QString();
        part.text = text;
        // A part that begins with its colon has a path but no name, so nothing could be looked up
        // for it. Such a part is dropped here, which is why callers may rely on a non-empty name.
        if (!part.name.isEmpty())
            parts.push_back(std::move(part));
    }
    return parts;
}

// Repeated names stay in the list, so the validator reports an unknown name once for each time it
// is written.
QStringList _split_ref_names(const QString& cell_text)
{
    QStringList names;
    for (const RefPart& part : _split_ref_parts(cell_text))
        names << part.name;
    return names;
}

// Containment lets a cell carry extra words: 夏天的午后 passes for 夏天. Empty text gives false, so
// callers test for a blank cell first if blank is allowed.
bool in_vocabulary(const QString& text, const QStringList& words)
{
    for (const QString& w : words) {
        if (text.contains(w))
            return true;
    }
    return false;
}

// Changes the caller's rows and returns the same reference, so the call can be chained. Running it
// twice changes nothing more, because a repaired cell already holds a valid word.
Json& normalize_rows_vocab(Json& rows)
{
    if (!rows.is_array())
        return rows;
    for (Json& row : rows) {
        if (!row.is_object())
            continue;
        for (const auto& [column, words] : _VOCAB_VALID()) {
            const QString text = _cell(row, column);
            // A cell that already contains a valid word is left whole, so 晴天转多云 keeps its extra
            // detail instead of being cut down to one word.
            if (text.isEmpty() || in_vocabulary(text, words))
                continue;
            const auto table = _VOCAB_NORMALIZE().constFind(column);
            if (table == _VOCAB_NORMALIZE().constEnd())
                continue;
            const auto canonical = table->constFind(text);
            // Written just on a match, and the key exists by then because the cell read as
            // non-empty. The whole value is replaced, so blanks around the old word go too: 中午
            // with spaces becomes plain 白天.
            if (canonical != table->constEnd())
                row[column.toStdString()] = ss(*canonical);
        }
    }
    return rows;
}

// For 张三（对白|平静）：'你好'|'It's late' the texts are 你好 and It's late. The first text ends at the first
// quote that is followed by a bar and another quote; the second runs to the last quote, so
// apostrophes inside it survive. Either output pointer may be null, and on a mismatch neither is
// written.
bool parse_dialogue_line(const QString& line, QString* chinese, QString* english)
{
    // Speaker, "（…）" directly followed by a colon of either width, then the
    // two quoted texts around a bar; blanks only after the colon, around the
    // bar and at the end.
    static const QRegularExpression grammar(
        QRegularExpression::anchoredPattern(QStringLiteral("(.+?)（(.+?)）[：:]\\s*'(.*?)'\\s*\\|\\s*'(.*)'\\s*")),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = grammar.match(line);
    if (!m.hasMatch())
        return false;
    if (chinese)
        *chinese = m.captured(3);
    if (english)
        *english = m.captured(4);
    return true;
}

// A row can add several findings, since a failed check does not end the row unless the row is no
// object. The name sets change what is checked: an absent set skips its check, while a given but
// empty set makes each referenced name a finding.
QStringList validate_storyboard_rows(const Json& rows, long long episode, const std::optional<NameSet>& char_names,
                                     const std::optional<NameSet>& prop_names,
                                     const std::optional<NameSet>& scene_names)
{
    // An empty table ends here with one finding, so the code below can rely on at least one row.
    if (!rows.is_array() || rows.empty())
        return {QStringLiteral("分镜表为空或不是 JSON 数组")};

    static const QRegularExpression shot_id(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+)-(\\d+)")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression line_breaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);

    // An unnamed scene would "contain" every name; it names nothing.
    QStringList known_scenes;
    if (scene_names) {
        for (const QString& s : *scene_names) {
            if (!s.isEmpty())
                known_scenes << s;
        }
    }

    const QString episode_text = QString::number(episode);
    QStringList errors;
    // The ordinal the next well-formed id should have. It is kept apart from n, which counts rows:
    // a row that is no object or has a malformed id moves n on but not this.
    long long expected = 1;
    int n = 0;
    for (const Json& row : rows) {
        ++n;
        const QString at = row_at(n);
        if (!row.is_object()) {
            errors << at + QStringLiteral("不是 JSON 对象");
            continue;
        }
        const QString sb = _cell(row, H_SHOT_ID);
        const QString tag = row_tag(n, sb);

        QStringList missing;
        for (const QString& header : V8_COLUMNS()) {
            // Tests for the key, not the value. A column present with null or blank text is not
            // missing; where a value is required, a later check reports it.
            if (!row.contains(header.toStdString()))
                missing << header;
        }
        if (!missing.isEmpty())
            errors << at + QStringLiteral(" 缺少列: ") + missing.join(QStringLiteral("、"));

        const QString ep = _cell(row, H_EPISODE);
        // Equal text passes without parsing. Otherwise the cell is read as a number, so 3.0 is
        // accepted for episode 3. A blank cell is no finding here, as the column check already
        // covers an absent one.
        if (!ep.isEmpty() && ep != episode_text) {
            const std::optional<double> value = parse_float_strict(ep);
            // The finite test is needed before the comparison below, as infinity and NaN are no
            // episode numbers and belong to this message rather than the mismatch one.
            if (!value || !std::isfinite(*value))
                errors << at + QStringLiteral(" 集数不是数字: ") + ep;
            else if (std::trunc(*value) != static_cast<double>(episode))
                errors << at + QStringLiteral(" 集数应为 %1，实际为 ").arg(episode) + ep;
        }

        const QRegularExpressionMatch id = shot_id.match(sb);
        if (!id.hasMatch()) {
            errors << at + QStringLiteral(" 分镜号格式错误（应为 集数-序号）: ") +
                          (sb.isEmpty() ? QStringLiteral("(空)") : sb);
        } else {
            if (parse_int_strict(id.captured(1)) != episode)
                errors << at + QStringLiteral(" 分镜号 ") + sb + QStringLiteral(" 的集数应为 %1").arg(episode);
            if (parse_int_strict(id.captured(2)) != expected)
                errors << at + QStringLiteral(" 分镜序号应为 %1-%2，实际为 ").arg(episode).arg(expected) + sb;
            // Advances even when the ordinal was wrong, so one slip gives one finding: with 1-1,
            // 1-5, 1-3 just the second row is reported.
            ++expected;
        }

        const QString source = _cell(row, H_SOURCE);
        // Accepts the Greek capital delta or the white triangle, two characters that look alike.
        // The test looks anywhere in the cell, not just at its start.
        if (source.isEmpty())
            errors << at + QStringLiteral(" 对应剧本原文为空");
        else if (!source.contains(QChar(0x0394)) && !source.contains(QChar(0x25B3)))
            errors << tag + QStringLiteral(" 对应剧本原文缺少 Δ 开头的画面描述");

        for (const VocabCheck& check : vocab_checks()) {
            const QString text = _cell(row, check.column);
            // Blank cells pass. For 季节, 时段 and 天气, what is reported here is what the near-synonym
            // table had no entry for, provided the repair ran first.
            if (!text.isEmpty() && !in_vocabulary(text, check.words))
                errors << tag + QStringLiteral(" %1用词不规范: ").arg(check.label) + text;
        }

        const QString img_prompt = _cell(row, H_IMG_PROMPT);
        // Looks for two fragments of the required sentence instead of the whole, so small changes
        // of wording pass as long as both fragments are there.
        if (img_prompt.isEmpty())
            errors << tag + QStringLiteral(" 首帧图片提示词为空");
        else if (!img_prompt.contains(QStringLiteral("现实世界")) || !img_prompt.contains(QStringLiteral("大小比例")))
            errors << tag + QStringLiteral(" 首帧图片提示词未写明「所有物体及人物必须符合现实世界的大小比例」");

        const QString video_prompt = _cell(row, H_VIDEO_PROMPT);
        if (video_prompt.isEmpty())
            errors << tag + QStringLiteral(" 视频提示词为空");
        else if (!video_prompt.contains(QStringLiteral("首帧")))
            errors << tag + QStringLiteral(" 视频提示词未明确从首帧图片开始");

        const QString dialogue = _cell(row, H_DIALOGUE);
        if (!dialogue.isEmpty()) {
            for (const QString& raw : dialogue.split(line_breaks)) {
                QString line = trim_unicode(raw);
                // The dialogue grammar must match to the end of the line, so trailing semicolons
                // used as line separators are taken off first. Several in a row go as well, and a
                // line made up of them becomes empty and is skipped.
                while (line.endsWith(QLatin1Char(';')) || line.endsWith(QStringLiteral("；")))
                    line.chop(1);
                if (line.isEmpty())
                    continue;
                QString chinese;
                QString english;
                if (!parse_dialogue_line(line, &chinese, &english)) {
                    errors << tag + QStringLiteral(" 台词格式错误（应为 说话人（类型|语气）：'中文'|'英文'）: ") +
                                  cp_slice(line, 0, 40);
                    continue;
                }
                // Measured on the Chinese text alone, without speaker or quotes. A length of 45
                // passes and 46 is reported.
                const int characters = cp_len(chinese);
                if (characters > 45)
                    errors << tag + QStringLiteral(" 中文台词约超10秒（%1字）需拆分: ").arg(characters) +
                                  cp_slice(chinese, 0, 20) + QStringLiteral("…");
                // Words are the pieces between blanks, so punctuation does not add to the count.
                // 25 words pass and 26 are reported; one line can break both this limit and the
                // Chinese one.
                const int words = static_cast<int>(english.split(blanks, Qt::SkipEmptyParts).size());
                if (words > 25)
                    errors << tag + QStringLiteral(" 英文台词约超10秒（%1词）需拆分").arg(words);
            }
        }

        if (char_names) {
            for (const QString& header : {H_IMG_ROLES, H_VIDEO_ROLES}) {
                for (const QString& name : _split_ref_names(_cell(row, header))) {
                    if (!char_names->contains(name))
                        errors << tag + QLatin1Char(' ') + header + QStringLiteral(" 引用的人物「") + name +
                                      QStringLiteral("」不在资料文件中");
                }
            }
        }
        if (prop_names) {
            for (const QString& header : {H_IMG_PROPS, H_VIDEO_PROPS}) {
                for (const QString& name : _split_ref_names(_cell(row, header))) {
                    if (!prop_names->contains(name))
                        errors << tag + QLatin1Char(' ') + header + QStringLiteral(" 引用的物品「") + name +
                                      QStringLiteral("」不在资料文件中");
                }
            }
        }
        if (scene_names) {
            for (const QString& name : _split_ref_names(_cell(row, H_SCENE))) {
                // Looser than the exact match used for people and props: either name may contain
                // the other, so 张家客厅 is accepted when the known scene is 客厅, and the other way
                // round.
                const bool known = std::any_of(known_scenes.cbegin(), known_scenes.cend(), [&name](const QString& s) {
                    return s == name || s.contains(name) || name.contains(s);
                });
                if (!known)
                    errors << tag + QStringLiteral(" 引用场景「") + name + QStringLiteral("」不在场景资料文件中");
            }
        }
    }

    // Joins the cells of the rows from the first index up to, but not including, the second. Rows
    // that are no objects add nothing, as _cell returns empty text for them. The search is for a
    // single character, so joining cells cannot create a false match.
    const auto emotions = [&rows](size_t from, size_t to) {
        QString joined;
        for (size_t i = from; i < to; ++i)
            joined += _cell(rows[i], H_EMOTION);
        return joined;
    };
    const size_t count = rows.size();
    if (!emotions(0, std::min<size_t>(2, count)).contains(QStringLiteral("钩")))
        errors << QStringLiteral("前2个分镜的「情绪功能」未体现开头钩子");
    // The guard matters because the count is unsigned: 1 - 2 would wrap to a huge index. With one
    // row both hook checks read that same row; with three rows the middle one serves both.
    if (!emotions(count >= 2 ? count - 2 : 0, count).contains(QStringLiteral("钩")))
        errors << QStringLiteral("最后2个分镜的「情绪功能」未体现集末钩子");
    return errors;
}

}  // namespace cq::storyboard_table
