/*
 * Turns a stored attempt record, a JSON object, into the strings that cards, tooltips and report
 * pages show. Small readers pull out fields, scorer entries and note lists; the formatters collect
 * lines in a QStringList and join them with "\n" for plain text or "<br>" for rich text. Raw text
 * goes through html_text before it is set inside markup, and finished markup is not escaped again.
 * For the prompt page two prompts are split into code points, diff_opcodes works out the edit
 * ranges and diff_texts_html colours them.
 */
#include "assistants/attempt_report.h"

#include "assistants/auto_pipeline_prompts.h"
#include "data/common_run.h"

#include <algorithm>
#include <deque>
#include <tuple>

namespace cq::image_auto_pipeline {
namespace {

const QString IDEO_SPACE = QStringLiteral("\u3000");

// A missing key gives an empty text, so a line built from it has a gap where the value would
// stand.
QString text_of(const Json& record, const char* key)
{
    const Json* v = json_find(record, key);
    return v ? value_str(*v) : QString();
}

// One reader for strengths, problems and prompt changes, so the tooltip and both reports list the
// same notes under the same limit.
QStringList notes(const Json& entry, const char* key)
{
    return note_list(json_find(entry, key), 1000);
}

QString label_of(const Json& entry)
{
    const QString label = json_str(entry, "label");
    return label.isEmpty() ? json_str(entry, "model") : label;
}

// `html` goes in as markup, so raw text must pass through html_text first. The two-argument arg()
// fills both places in one pass, so a "%1" inside the text is not taken for a placeholder.
QString span(const QString& colour, const QString& html)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, html);
}

// The optimiser's changes in their blue box, headed by `heading`.
QString changes_box(const Json& record, const QString& heading)
{
    const QStringList changes = change_notes(record);
    QString body;
    // Without notes the box still appears, with a grey line in place of the list.
    if (changes.isEmpty()) {
        body = span(QStringLiteral("#999"), QStringLiteral("（本次优化未输出改动说明）"));
    } else {
        QStringList lines;
        for (const QString& c : changes)
            lines << span(QStringLiteral("#1565c0"), QStringLiteral("• ") + html_text(c));
        body = lines.join(QStringLiteral("<br>"));
    }
    // `body` is finished markup and goes in as it is, while `heading` arrives raw and is escaped
    // here.
    return QStringLiteral("<div style=\"background:#e3f2fd;padding:6px;border-radius:4px\"><b>%1</b><br>%2</div>")
        .arg(html_text(heading), body);
}

// Code points are compared rather than QChars, because a character outside the BMP, such as an
// emoji, takes two QChars and a diff over those could cut the pair in half.
std::vector<uint> code_points(const QString& text)
{
    const QVector<uint> v = text.toUcs4();
    return {v.begin(), v.end()};
}

QString from_code_points(const std::vector<uint>& v, int from, int to)
{
    // The range is half-open, [from, to). An empty one returns before a pointer is formed, which
    // also covers an empty vector.
    if (to <= from)
        return QString();
    return QString::fromUcs4(v.data() + from, to - from);
}

}  // namespace

QString html_text(const QString& text)
{
    // Escaping comes first, else the "<br>" tags added below would be escaped too and show as
    // text.
    QString out = text.toHtmlEscaped();
    // The pair goes before the single characters, so that a "\r\n" gives one break and not two.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    out.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    return out;
}

QString score_colour(const Json& score_entry)
{
    // Tested before the score is read, so a failed entry is grey even when it carries a number.
    if (!json_bool(score_entry, "ok"))
        return QStringLiteral("#999");
    const double score = json_double(score_entry, "score");
    // The limits are tested from the top down on a double: 80 is green, 79.5 falls through to
    // orange and 59.9 to red.
    if (score >= 80)
        return QStringLiteral("#2e7d32");
    if (score >= 60)
        return QStringLiteral("#e65100");
    return QStringLiteral("#c62828");
}

QString avg_score_text(const Json& record)
{
    // An average stored as something other than a number, a string for example, also reads as "0".
    const Json* avg = json_find(record, "avg_score");
    return avg && avg->is_number() ? value_text(*avg) : QStringLiteral("0");
}

QString attempt_head_text(const Json& record)
{
    return QStringLiteral("第 %1 次%2%3%2均分 %4%2%5")
        .arg(text_of(record, "attempt"), IDEO_SPACE, text_of(record, "time"), avg_score_text(record),
             json_bool(record, "success") ? QStringLiteral("✓ 成功") : QStringLiteral("✗ 未成功"));
}

std::vector<Json> score_entries(const Json& record)
{
    std::vector<Json> out;
    // Entries that are not objects are dropped here, so the formatters can look up keys without
    // checking the type. The result holds copies, which do not depend on the record's lifetime.
    for (const Json& entry : json_array(record, "scores"))
        if (entry.is_object())
            out.push_back(entry);
    return out;
}

QString chip_name(const Json& score_entry)
{
    const QString model = json_str(score_entry, "model");
    // Without a slash lastIndexOf gives -1, and -1 + 1 = 0 keeps the whole id. In "a/b/c" the last
    // slash is at 3, so mid(4) leaves "c".
    return model.mid(model.lastIndexOf(QLatin1Char('/')) + 1);
}

QString chip_text(const Json& score_entry)
{
    if (json_bool(score_entry, "ok"))
        return chip_name(score_entry) + QLatin1Char(' ') + text_of(score_entry, "score");
    return chip_name(score_entry) + QStringLiteral(" 失败");
}

QString chip_tooltip(const Json& score_entry)
{
    if (!json_bool(score_entry, "ok")) {
        // Trimmed before the test, so an error made of blanks counts as none.
        const QString error = json_str(score_entry, "error").trimmed();
        if (error.isEmpty())
            return QString();
        return QStringLiteral("评分失败原因：\n%1：%2").arg(label_of(score_entry), cp_slice(error, 0, 120));
    }
    QStringList lines{
        QStringLiteral("%1%2%3 分").arg(label_of(score_entry), IDEO_SPACE, text_of(score_entry, "score"))};
    for (const QString& s : notes(score_entry, "strengths"))
        lines << QStringLiteral("优点：") + s;
    for (const QString& p : notes(score_entry, "problems"))
        lines << QStringLiteral("问题：") + p;
    // The head line was put in at the start, so a size of 1 means that neither loop found a
    // comment.
    if (lines.size() == 1)
        lines << QStringLiteral("（无评语）");
    return lines.join(QLatin1Char('\n'));
}

QStringList change_notes(const Json& record)
{
    return notes(record, "prompt_changes");
}

QStringList live_score_lines_html(const Json& record)
{
    QStringList lines;
    for (const Json& entry : score_entries(record)) {
        const QString label = html_text(json_str(entry, "label"));
        if (!json_bool(entry, "ok")) {
            lines << span(QStringLiteral("#999"),
                          QStringLiteral("%1：调用失败 %2").arg(label, html_text(json_str(entry, "error"))));
            continue;
        }
        QString line =
            QStringLiteral("<b>%1</b> %2")
                .arg(label, span(score_colour(entry), html_text(text_of(entry, "score") + QStringLiteral(" 分"))));
        // The comments are joined as plain text and escaped once as a whole; "；" keeps them on the
        // scorer's own line.
        QStringList comments;
        for (const QString& s : notes(entry, "strengths"))
            comments << QStringLiteral("优点：") + s;
        for (const QString& p : notes(entry, "problems"))
            comments << QStringLiteral("问题：") + p;
        if (!comments.isEmpty())
            line += IDEO_SPACE + span(QStringLiteral("#555"), html_text(comments.join(QStringLiteral("；"))));
        lines << line;
    }
    if (lines.isEmpty())
        lines << QStringLiteral("（无评分）");
    return lines;
}

// An empty QString among the parts becomes a blank line when they are joined. The sections come in
// the same order as in format_attempt_reasons_html, so a change to one report has to be made in
// the other to keep them alike.
QString format_attempt_reasons(const Json& record)
{
    QStringList parts;
    parts << QStringLiteral("第 %1 次尝试").arg(text_of(record, "attempt"))
          << QStringLiteral("均分：%1").arg(avg_score_text(record));
    parts << QStringLiteral("判定：%1").arg(json_str(record, "detail"));
    const QString model = json_str(record, "gen_model_label");
    // The quality mode is shown as a suffix of the model, so without a model label it is left out
    // as well.
    if (!model.isEmpty()) {
        const QString mode = json_str(record, "gen_mode");
        // `+` binds tighter than `<<`, so the name and its optional suffix enter the list as one
        // line.
        parts << QStringLiteral("生成模型：%1").arg(model) +
                     (mode.isEmpty() ? QString() : QStringLiteral("（%1 质量）").arg(mode));
    }
    parts << QString() << QStringLiteral("【本次优化改动（系统优化后改进的地方）】");
    const QStringList changes = change_notes(record);
    if (changes.isEmpty())
        parts << QStringLiteral("（本次优化未输出改动说明）");
    for (const QString& c : changes)
        parts << QStringLiteral("- ") + c;
    parts << QString() << QStringLiteral("【使用的提示词】") << json_str(record, "prompt");
    parts << QString() << QStringLiteral("【各模型评分理由】");
    for (const Json& entry : score_entries(record)) {
        const QString label = json_str(entry, "label");
        // A failed scorer takes one line with its error; its notes are skipped.
        if (!json_bool(entry, "ok")) {
            parts << QStringLiteral("—— %1：调用失败 %2").arg(label, json_str(entry, "error"));
            continue;
        }
        parts << QStringLiteral("—— %1%2%3 分").arg(label, IDEO_SPACE, text_of(entry, "score"));
        for (const QString& s : notes(entry, "strengths"))
            parts << QStringLiteral("  优点：") + s;
        for (const QString& p : notes(entry, "problems"))
            parts << QStringLiteral("  问题：") + p;
    }
    return parts.join(QLatin1Char('\n'));
}

QString format_attempt_reasons_html(const Json& record)
{
    QStringList parts;
    // The inner texts are filled in first and then escaped, so a "<" in a record's value shows as
    // written.
    parts << QStringLiteral("<b>%1</b>%2%3")
                 .arg(html_text(QStringLiteral("第 %1 次尝试").arg(text_of(record, "attempt"))), IDEO_SPACE,
                      html_text(QStringLiteral("均分：%1").arg(avg_score_text(record))));
    parts << html_text(QStringLiteral("判定：%1").arg(json_str(record, "detail")));
    const QString model = json_str(record, "gen_model_label");
    if (!model.isEmpty()) {
        const QString mode = json_str(record, "gen_mode");
        parts << html_text(QStringLiteral("生成模型：%1").arg(model) +
                           (mode.isEmpty() ? QString() : QStringLiteral("（%1 质量）").arg(mode)));
    }
    parts << QString() << changes_box(record, QStringLiteral("【本次优化改动（系统优化后改进的地方）】"));
    parts << QString()
          << QStringLiteral("<b>%1</b><br>%2")
                 .arg(html_text(QStringLiteral("【使用的提示词】")), html_text(json_str(record, "prompt")));
    parts << QString() << QStringLiteral("<b>%1</b>").arg(html_text(QStringLiteral("【各模型评分理由】")));
    // The scorers get a list of their own, so that the rule is drawn between them, not after the
    // last, and nothing is added when there are none.
    QStringList blocks;
    for (const Json& entry : score_entries(record)) {
        const QString label = html_text(json_str(entry, "label"));
        if (!json_bool(entry, "ok")) {
            blocks << QStringLiteral("<b>%1</b>：%2")
                          .arg(label, span(QStringLiteral("#c62828"),
                                           html_text(QStringLiteral("调用失败 ") + json_str(entry, "error"))));
            continue;
        }
        QStringList lines{QStringLiteral("<b>%1%2%3</b>")
                              .arg(label, IDEO_SPACE, html_text(text_of(entry, "score") + QStringLiteral(" 分")))};
        for (const QString& s : notes(entry, "strengths"))
            lines << span(QStringLiteral("#2e7d32"), html_text(QStringLiteral("优点：") + s));
        for (const QString& p : notes(entry, "problems"))
            lines << span(QStringLiteral("#c62828"), html_text(QStringLiteral("问题：") + p));
        blocks << lines.join(QStringLiteral("<br>"));
    }
    if (!blocks.isEmpty())
        parts << blocks.join(QStringLiteral("<hr style=\"border:none;border-top:1px solid #bbb;\">"));
    return parts.join(QStringLiteral("<br>"));
}

// Returns the operations in text order, covering both sequences without gaps. For "abcd" against
// "abXd" the runs "ab" and "d" match, which gives 'e' for [0, 2), 'r' for [2, 3) and 'e' for [3,
// 4) on both sides.
std::vector<DiffOp> diff_opcodes(const std::vector<uint>& a, const std::vector<uint>& b)
{
    const int la = static_cast<int>(a.size());
    const int lb = static_cast<int>(b.size());

    // The matching blocks, found by splitting around the longest match.
    std::vector<CommonBlock> blocks;
    // Holds pairs of half-open ranges still to be matched, at first the two whole sequences. A
    // queue instead of recursion keeps the call stack flat for long prompts.
    std::deque<std::tuple<int, int, int, int>> todo{{0, la, 0, lb}};
    while (!todo.empty()) {
        const auto [alo, ahi, blo, bhi] = todo.front();
        todo.pop_front();
        const CommonBlock m = longest_common_run(a.data(), alo, ahi, b.data(), blo, bhi);
        // Ranges with nothing in common leave no block; the gap turns into a change operation
        // further down.
        if (m.size == 0)
            continue;
        blocks.push_back(m);
        // A side is queued when both sequences have something left there, since an empty range
        // cannot match. Both sides leave out the run just found, so the ranges shrink and the loop
        // ends.
        if (alo < m.a && blo < m.b)
            todo.emplace_back(alo, m.a, blo, m.b);
        if (m.a + m.size < ahi && m.b + m.size < bhi)
            todo.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
    }
    // Blocks were found in queue order, but the walk below needs them in text order.
    std::sort(blocks.begin(), blocks.end(),
              [](const CommonBlock& x, const CommonBlock& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); });
    std::vector<CommonBlock> merged;
    for (const CommonBlock& m : blocks) {
        // Blocks that touch in both sequences become one, else an unchanged stretch would come out
        // as two 'e' operations in a row.
        if (!merged.empty() && merged.back().a + merged.back().size == m.a &&
            merged.back().b + merged.back().size == m.b)
            merged.back().size += m.size;
        else
            merged.push_back(m);
    }
    // An empty block at both ends makes the walk below emit what follows the last match; its size
    // of 0 adds no 'e'.
    merged.push_back({la, lb, 0});

    std::vector<DiffOp> ops;
    int i = 0;
    int j = 0;
    for (const CommonBlock& m : merged) {
        // i and j stand at the end of the previous block. A gap in both sequences is a
        // replacement, a gap in the old one a deletion, in the new one an insertion; 0 means no
        // gap, as when both texts begin alike.
        const char tag = (i < m.a && j < m.b) ? 'r' : (i < m.a) ? 'd' : (j < m.b) ? 'i' : 0;
        if (tag)
            ops.push_back({tag, i, m.a, j, m.b});
        i = m.a + m.size;
        j = m.b + m.size;
        if (m.size)
            ops.push_back({'e', m.a, i, m.b, j});
    }
    return ops;
}

QString diff_texts_html(const QString& old_text, const QString& new_text)
{
    if (old_text.isEmpty() && new_text.isEmpty())
        return span(QStringLiteral("#999"), QStringLiteral("（空）"));
    const std::vector<uint> a = code_points(old_text);
    const std::vector<uint> b = code_points(new_text);
    const auto deleted = [&](int from, int to) {
        return QStringLiteral(
                   "<span style=\"color:#c62828;background:#ffebee;text-decoration:line-through;\">%1</span>")
            .arg(html_text(from_code_points(a, from, to)));
    };
    const auto inserted = [&](int from, int to) {
        return QStringLiteral("<span style=\"color:#1b5e20;background:#c8e6c9;\">%1</span>")
            .arg(html_text(from_code_points(b, from, to)));
    };
    QString out;
    for (const DiffOp& op : diff_opcodes(a, b)) {
        switch (op.tag) {
        case 'e':
            // The text is the same on either side of an 'e' range; it is taken from the new one.
            out += html_text(from_code_points(b, op.b1, op.b2));
            break;
        case 'd':
            out += deleted(op.a1, op.a2);
            break;
        case 'i':
            out += inserted(op.b1, op.b2);
            break;
        // 'r' lands here and shows the old run directly before the new one.
        default:
            out += deleted(op.a1, op.a2) + inserted(op.b1, op.b2);
            break;
        }
    }
    return out;
}

std::optional<Json> prev_record_for(const Json& records, const Json& record)
{
    if (!records.is_array())
        return std::nullopt;
    for (size_t i = 0; i < records.size(); ++i) {
        // Compares addresses, so it matches when `record` is a reference into `records`, and then
        // picks the right entry even if two share a picture. A copy falls through to the search by
        // picture.
        if (&records[i] == &record)
            return i == 0 ? std::nullopt : std::optional<Json>(records[i - 1]);
    }
    const QString image = json_str(record, "image_path");
    if (image.isEmpty())
        return std::nullopt;
    for (size_t i = 0; i < records.size(); ++i) {
        // The first match decides: at index 0 there is no predecessor, and later entries with the
        // same picture are not looked at.
        if (json_str(records[i], "image_path") == image)
            return i == 0 ? std::nullopt : std::optional<Json>(records[i - 1]);
    }
    return std::nullopt;
}

QString format_prompt_diff_html(const Json& record, const std::optional<Json>& prev_record)
{
    const QString legend = QStringLiteral("<span style=\"color:#888;font-size:10px\">%1</span>")
                               .arg(html_text(QStringLiteral("（红删除线=删去，绿底=新增/改动）")));
    // The leading "<br>" adds to the one from the final join and leaves a blank line above the
    // heading.
    const auto heading = [](const QString& text) { return QStringLiteral("<br><b>%1</b>").arg(html_text(text)); };
    const QString source = json_str(record, "source_prompt");
    const QString prompt = json_str(record, "prompt");
    QStringList parts;
    parts << changes_box(record, QStringLiteral("【本次优化改动说明】"));
    parts << heading(QStringLiteral("【原始提示词（未优化）】"))
          << (source.isEmpty() ? span(QStringLiteral("#999"), QStringLiteral("（历史记录未保存原始提示词）"))
                               : html_text(source));
    // Without a stored source the diff runs against an empty text, so the whole prompt shows as
    // inserted.
    parts << heading(QStringLiteral("【差异：原始提示词 → 本次优化后】")) << legend << diff_texts_html(source, prompt);
    if (prev_record) {
        const QString previous = json_str(*prev_record, "prompt");
        parts << heading(QStringLiteral("【上一版提示词（第 %1 次）】").arg(text_of(*prev_record, "attempt")))
              << html_text(previous);
        parts << heading(QStringLiteral("【差异：上一版 → 本次】")) << legend << diff_texts_html(previous, prompt);
    } else {
        parts << span(QStringLiteral("#999"), QStringLiteral("首次尝试，无上一版提示词可对比。"));
    }
    parts << heading(QStringLiteral("【本次使用的完整提示词】")) << html_text(prompt);
    return parts.join(QStringLiteral("<br>"));
}

}  // namespace cq::image_auto_pipeline
