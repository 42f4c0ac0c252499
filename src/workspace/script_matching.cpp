/*
 * Loads the project's screenplay, splits it into chapters, ties scenes to those chapters and finds
 * passages in the text. Chapters are parsed from the raw text that load_project_script returns in
 * `content`, while the range functions answer offsets into the text their caller passes, so a
 * range must be used on that same text. A search runs on the form made by normalize_for_match,
 * whose index map leads a hit back to the original offsets; PassageSearch tries its stages in turn
 * until one answers. A failed load becomes a message to show, a failed search an empty result.
 */
#include "workspace/script_matching.h"

#include "data/path_utils.h"
#include "data/text_codec.h"
#include "workspace/documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace cq {
namespace {

// --- loading -------------------------------------------------------------------------

const char* const PAGE_STYLE =
    "body { font-family: \"Microsoft YaHei\", sans-serif; font-size: %1px; line-height: 1.6; color: #333; }\n"
    "h1, h2, h3, h4 { color: #2196F3; margin-top: 12px; margin-bottom: 6px; }\n"
    "p { margin: 6px 0; }\n"
    "blockquote { border-left: 3px solid #ddd; margin: 6px 0; padding-left: 10px; color: #666; }\n"
    "ul, ol { margin: 6px 0; padding-left: 24px; }\n"
    "strong { color: #000; }\n";

// Lets a unique_ptr own the cmark tree, so markdown_to_html frees it on every return path.
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// Each picture is replaced by its description, innermost first (a
// description may hold a picture of its own).
void replace_images_by_their_text(cmark_node* document)
{
    // The pictures are collected first and changed afterwards, because moving or freeing nodes
    // during the walk would pull the tree from under the iterator. An outer picture is entered
    // before one inside it, so going through the list backwards meets the inner one first.
    std::vector<cmark_node*> images;
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_IMAGE)
            images.push_back(node);
    }
    cmark_iter_free(iter);
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        cmark_node* image = *it;
        // Inserting a child before the picture also unlinks it from the picture, so the next call
        // yields the following child and their order is kept. A refused insert must end the loop,
        // or the same child would come back forever; children still left are freed with the
        // picture.
        while (cmark_node* child = cmark_node_first_child(image)) {
            if (!cmark_node_insert_before(image, child))
                break;
        }
        cmark_node_free(image);
    }
}

// Throws std::runtime_error when the file cannot be opened or is not strict UTF-8;
// load_project_script turns that into the message it shows.
QString read_script_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const DecodeResult decoded = decode_utf8_strict(file.readAll());
    if (!decoded.text)
        throw std::runtime_error(decoded.error.toStdString());
    QString text = *decoded.text;
    // Windows editors often save UTF-8 with a byte-order mark; left in, it would
    // stop a heading on the first line from counting as a chapter.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // From here on a line ends in LF alone. The heading pattern of parse_script_chapters excludes
    // just "\n" from a title, so a text with lone CRs would otherwise read as one long line.
    return normalize_line_ends(text);
}

// --- chapters -----------------------------------------------------------------------------

bool is_ideograph(QChar c)
{
    // Looks at a single UTF-16 unit, so an ideograph outside the basic plane, stored as two
    // surrogates, does not count.
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

// Repeated characters count once, so the shares computed from these sets do not grow when a name
// repeats a word.
QSet<QChar> ideographs(const QString& text)
{
    QSet<QChar> set;
    for (QChar c : text) {
        if (is_ideograph(c))
            set.insert(c);
    }
    return set;
}

// For the trace only: 0.798 would print as 0.80, yet the comparisons use the unrounded value and
// still reject it.
QString ratio_text(double value)
{
    return QString::number(value, 'f', 2);
}

void trace_map(const QString& line)
{
    log_debug_line(QStringLiteral("[scene-chapter-map] ") + line);
}

void trace_match(const QString& line)
{
    log_debug_line(QStringLiteral("  [match] ") + line);
}

// --- the passage search ----------------------------------------------------------------------

// Every start of `needle` in `haystack`, overlapping ones included.
std::vector<int> occurrences(const QString& haystack, const QString& needle)
{
    std::vector<int> found;
    if (needle.isEmpty())
        return found;
    // Moving on by one unit, not by the needle's length, keeps overlapping hits: "哈哈" is found in
    // "哈哈哈" at 0 and at 1.
    for (int at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        found.push_back(at);
    return found;
}

// The runs between an opening and the next closing quotation mark on one line.
QStringList quoted_passages(const QString& text)
{
    // Any opening mark pairs with the nearest closing mark of any kind. For 「a『b』c」 the passage is
    // "a『b", and the rest is not captured because no opening mark follows.
    static const QRegularExpression QUOTED(QStringLiteral("[「“『]([^\\r\\n]*?)[」”』]"));
    QStringList passages;
    for (auto it = QUOTED.globalMatch(text); it.hasNext();)
        passages.append(it.next().captured(1));
    return passages;
}

// Cut after each "。", "！", "？" or "；"; a rest without an end mark is the last sentence.
QStringList sentences_of(const QString& text)
{
    QStringList sentences;
    int from = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QChar(0x3002) || c == QChar(0xFF01) || c == QChar(0xFF1F) || c == QChar(0xFF1B)) {
            sentences.append(text.mid(from, i + 1 - from));
            from = i + 1;
        }
    }
    if (from < text.size())
        sentences.append(text.mid(from));
    return sentences;
}

// The maximal runs of two or more ideographs.
QStringList keywords_of(const QString& text)
{
    QStringList keywords;
    int run = -1;
    // The loop goes one step past the last character, where `inside` is false, so that a run
    // reaching the end of the text is closed and kept.
    for (int i = 0; i <= text.size(); ++i) {
        const bool inside = i < text.size() && is_ideograph(text[i]);
        if (inside && run < 0)
            run = i;
        if (!inside && run >= 0) {
            if (i - run >= 2)
                keywords.append(text.mid(run, i - run));
            run = -1;
        }
    }
    return keywords;
}

// One search of one excerpt. The stages share a signature so that run() can call them from a list;
// those that ignore the normalised excerpt start from the raw one, because normalising drops the
// quotation marks and folds the sentence marks they cut at.
class PassageSearch {
public:
    PassageSearch(const QString& org_part, const NormalizedText& text) : org_(org_part), text_(text) {}

    ScriptRanges run()
    {
        // An excerpt made of dropped marks alone, such as "***", is not empty itself but
        // normalises to nothing, so both forms are tested.
        const QString shot = normalize_for_match(org_).text;
        if (org_.isEmpty() || text_.text.isEmpty() || shot.isEmpty())
            return {};
        // The order is the ranking: a later stage runs only when all earlier ones found nothing,
        // and results of different stages are never mixed. Moving a stage changes which passage
        // wins.
        for (auto stage : {&PassageSearch::exact, &PassageSearch::dialogue, &PassageSearch::longest_block,
                           &PassageSearch::dialogue_block, &PassageSearch::sentences, &PassageSearch::keywords}) {
            ScriptRanges found = (this->*stage)(shot);
            if (!found.empty())
                return found;
        }
        return {};
    }

private:
    ScriptRange source(int start, int length) const { return text_.source_range(start, length); }

    void add_occurrences(const QString& normalized_part, ScriptRanges& into) const
    {
        for (int at : occurrences(text_.text, normalized_part))
            into.push_back(source(at, normalized_part.size()));
    }

    ScriptRanges exact(const QString& shot) const
    {
        ScriptRanges found;
        add_occurrences(shot, found);
        return found;
    }

    // Collects the occurrences of all quoted lines, in the order of the quotes in the excerpt and
    // not of their place in the screenplay. A short line that is spoken often therefore gives many
    // ranges.
    ScriptRanges dialogue(const QString&) const
    {
        ScriptRanges found;
        for (const QString& passage : quoted_passages(org_)) {
            const QString normalized = normalize_for_match(passage).text;
            if (!normalized.isEmpty())
                add_occurrences(normalized, found);
        }
        return found;
    }

    // The longest common block of the screenplay and `part` when it is at
    // least `minimum` long.
    std::optional<ScriptRange> block_of(const QString& part, double minimum) const
    {
        // The screenplay must be the first argument: `block.a` is the offset in that one, which
        // source() needs, and among equally long blocks the earliest in the screenplay wins.
        const CommonBlock block = longest_common_block(text_.text, part);
        // A block of size 0 has no last character for source_range to look up, so it is refused
        // whatever the minimum is.
        if (block.size == 0 || block.size < minimum)
            return std::nullopt;
        return source(block.a, block.size);
    }

    ScriptRanges longest_block(const QString& shot) const
    {
        // Half the excerpt, but at least 8 units: an excerpt of 30 needs a block of 15, one of 17
        // needs 9 since 8.5 is the bound, and one of 10 still needs 8.
        if (auto range = block_of(shot, std::max(shot.size() / 2.0, 8.0)))
            return {*range};
        return {};
    }

    ScriptRanges dialogue_block(const QString&) const
    {
        for (const QString& passage : quoted_passages(org_)) {
            const QString normalized = normalize_for_match(passage).text;
            if (normalized.isEmpty())
                continue;
            // The first quoted line with a long enough block decides, so this stage gives one
            // range at most. A line of 20 units needs 10, a line of 8 needs 6.
            if (auto range = block_of(normalized, std::max(normalized.size() / 2.0, 6.0)))
                return {*range};
        }
        return {};
    }

    ScriptRanges sentences(const QString&) const
    {
        int kept = 0;
        ScriptRanges found;
        for (const QString& sentence : sentences_of(org_)) {
            if (cp_len(trim_unicode(sentence)) < 4)
                continue;
            // Counted before the normalised length is tested, so a sentence that shrinks below 3
            // units cannot be found but still raises the number of finds required below.
            ++kept;
            const QString normalized = normalize_for_match(sentence).text;
            if (normalized.size() < 3)
                continue;
            // A sentence contributes one range at most: its first whole occurrence or, failing
            // that, its longest common block. A sentence of 30 normalised units needs a block of
            // 9, one of 10 needs 4.
            const int at = text_.text.indexOf(normalized);
            if (at >= 0)
                found.push_back(source(at, normalized.size()));
            else if (auto range = block_of(normalized, std::max(0.3 * normalized.size(), 4.0)))
                found.push_back(*range);
        }
        // At least 0.4 of the counted sentences must be found, and never fewer than one: 2 of 5
        // are enough, while 6 need 3 because the bound is 2.4.
        if (found.empty() || found.size() < std::max(0.4 * kept, 1.0))
            return {};
        // Merging looks back at the last merged range alone, so the ranges have to be in order of
        // start first.
        std::sort(found.begin(), found.end(), [](const ScriptRange& x, const ScriptRange& y) {
            return x.start != y.start ? x.start < y.start : x.end < y.end;
        });
        ScriptRanges merged;
        for (const ScriptRange& range : found) {
            // Ranges with a gap of up to 10 units of the original text become one: 0 to 20 and 28
            // to 40 give 0 to 40. The larger end is kept because a later range may lie inside the
            // earlier one.
            if (!merged.empty() && range.start <= merged.back().end + 10)
                merged.back().end = std::max(merged.back().end, range.end);
            else
                merged.push_back(range);
        }
        // Longest first, so the front is the best supported passage; the stable sort leaves
        // equally long ranges in text order.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const ScriptRange& x, const ScriptRange& y) { return x.length() > y.length(); });
        return merged;
    }

    ScriptRanges keywords(const QString&) const
    {
        std::vector<std::pair<int, int>> hits;  // normalised start, end
        for (const QString& keyword : keywords_of(org_)) {
            // The keywords need no normalising, since normalize_for_match leaves ideographs as
            // they are.
            for (int at : occurrences(text_.text, keyword))
                hits.emplace_back(at, at + keyword.size());
        }
        // A single hit says too little about the place. Two hits may come from the same keyword
        // occurring twice.
        if (hits.size() < 2)
            return {};
        std::sort(hits.begin(), hits.end());
        const int span = hits.back().second - hits.front().first;
        long long keyword_length = 0;
        for (const auto& [start, end] : hits)
            keyword_length += end - start;
        // The hits must be dense enough for their span to count as one passage: four hits of 2
        // units over 30 give 0.27 and pass, over 40 they give exactly 0.2 and fail.
        if (span <= 0 || static_cast<double>(keyword_length) / span <= 0.2)
            return {};
        return {source(hits.front().first, span)};
    }

    // Both members refer to the caller's objects, which must outlive the search; find_script_match
    // meets this by using a temporary within one expression.
    const QString& org_;
    const NormalizedText& text_;
};

}  // namespace

// --- loading -------------------------------------------------------------------------

QString normalize_line_ends(const QString& text)
{
    QString out = text;
    // CR LF goes first. With the lone CR replaced first, each Windows line end would turn into two
    // LFs and add an empty line.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

std::optional<QString> markdown_to_html(const QString& markdown)
{
    const QByteArray bytes = markdown.toUtf8();
    std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(bytes.constData(), static_cast<size_t>(bytes.size()), CMARK_OPT_DEFAULT));
    if (!document)
        return std::nullopt;
    // Has to happen before rendering, as the renderer would write an img element for each picture
    // still in the tree.
    replace_images_by_their_text(document.get());
    char* html = cmark_render_html(document.get(), CMARK_OPT_SAFE);
    if (!html)
        return std::nullopt;
    const QString text = QString::fromUtf8(html);
    // cmark hands over a buffer from malloc that the caller frees; the QString above already holds
    // its own copy.
    std::free(html);
    return text;
}

QString script_html_page(const QString& body_html, int font_size_px)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n") +
           QString::fromLatin1(PAGE_STYLE).arg(font_size_px) + QStringLiteral("</style></head><body>\n") + body_html +
           QStringLiteral("</body></html>");
}

QString resolve_script_path(const Json& project, const QString& project_path)
{
    const QString chosen = trim_unicode(json_str(json_object(project, "files"), "script"));
    const QString path = chosen.isEmpty() ? QString() : normalize_path(chosen);
    if (path.isEmpty() || !QDir::isRelativePath(path))
        return path;
    const QString folder = path_dirname(normalize_path(project_path));
    // A project path without a folder part resolves the script against the working directory of
    // the process.
    return normalize_path(QDir(folder.isEmpty() ? QStringLiteral(".") : folder).filePath(path));
}

ScriptLoad load_project_script(const Json* project, const QString& project_path, int font_size_px)
{
    ScriptLoad load;
    if (!project) {
        load.shown = QStringLiteral("未打开项目");
        return load;
    }
    const QString path = resolve_script_path(*project, project_path);
    if (path.isEmpty()) {
        load.shown = QStringLiteral("项目未设置剧本文件。\n可在「项目」→「项目信息」中设置剧本文件。");
        return load;
    }
    if (!QFileInfo::exists(path)) {
        load.shown = QStringLiteral("剧本文件不存在:\n%1").arg(path);
        return load;
    }
    QString content;
    try {
        content = read_script_text(path);
    } catch (const std::exception& e) {
        load.shown = QStringLiteral("读取剧本文件失败: %1").arg(QString::fromUtf8(e.what()));
        return load;
    }
    // Set for Markdown and plain files alike, before `shown` is chosen. In each message case above
    // it stays empty, which build_scene_chapter_map takes as having no screenplay.
    load.content = content;
    if (path.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive)) {
        // When the conversion fails, control falls through to the raw text with `rich` still
        // false, so the Markdown source is shown as plain text.
        if (const std::optional<QString> html = markdown_to_html(content)) {
            load.shown = script_html_page(*html, font_size_px);
            load.rich = true;
            return load;
        }
    }
    load.shown = content;
    return load;
}

// --- chapters ---------------------------------------------------------------------------

bool ScriptChapter::operator==(const ScriptChapter& other) const
{
    return id == other.id && title == other.title && content == other.content;
}

std::vector<ScriptChapter> parse_script_chapters(const QString& script_content)
{
    // \d and \s by Unicode properties: full-width digits are digits.
    static const QRegularExpression HEADING(
        QStringLiteral("^###[^\\S\\n]*(\\d+-\\d+)[^\\S\\n]*\u00B7[^\\S\\n]*([^\\n]*)$"),
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
    struct Heading {
        int start;
        QString id;
        QString title;
    };
    std::vector<Heading> headings;
    for (auto it = HEADING.globalMatch(script_content); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        headings.push_back({m.capturedStart(), m.captured(1), trim_unicode(m.captured(2))});
    }
    std::vector<ScriptChapter> chapters;
    for (size_t i = 0; i < headings.size(); ++i) {
        // A chapter runs up to the next heading's start, so chapters neither overlap nor leave
        // gaps. Text before the first heading belongs to none.
        const int end = i + 1 < headings.size() ? headings[i + 1].start : script_content.size();
        chapters.push_back(
            {headings[i].id, headings[i].title, script_content.mid(headings[i].start, end - headings[i].start)});
    }
    return chapters;
}

double chinese_overlap(const QString& a, const QString& b)
{
    const QSet<QChar> left = ideographs(a);
    const QSet<QChar> right = ideographs(b);
    if (left.isEmpty() || right.isEmpty())
        return 0.0;
    // intersect() changes the set it is called on, hence the copy of the const `left`.
    const int common = QSet<QChar>(left).intersect(right).size();
    // Dividing by the smaller set lets a short name match a longer title in full: "客厅" against
    // "客厅夜景" gives 2 / 2 = 1.0.
    return static_cast<double>(common) / std::min(left.size(), right.size());
}

bool camera_position_in_chapter(const QString& position, const QString& content)
{
    // An empty position would count as present here, because every string contains the empty one;
    // match_scene_to_chapter leaves empty positions out beforehand.
    if (content.contains(position))
        return true;
    const QSet<QChar> wanted = ideographs(position);
    // A position without ideographs, such as "A1", can be found as a substring only.
    if (wanted.isEmpty())
        return false;
    const QSet<QChar> present = ideographs(content);
    if (present.isEmpty())
        return false;
    int found = 0;
    for (QChar c : wanted) {
        if (present.contains(c))
            ++found;
    }
    // "沙发左侧" has four distinct ideographs, so two of them anywhere in the chapter are enough, in
    // any order and not necessarily together.
    return static_cast<double>(found) / wanted.size() >= 0.5;
}

std::optional<ScriptChapter> match_scene_to_chapter(const Json& scene, const std::vector<ScriptChapter>& chapters)
{
    const QString name = json_str(scene, "scene_name");
    const Json& setups = json_array(scene, "camera_setups");
    if (setups.empty()) {
        trace_match(QStringLiteral("场景「%1」没有机位，跳过").arg(name));
        return std::nullopt;
    }
    QMap<QString, int> votes;  // by id text
    QStringList positions;
    for (const Json& setup : setups) {
        for (const Json& entry : json_array(setup, "applicable_to")) {
            const QString id = value_str(entry);
            // Each entry is one vote, so a chapter gains weight with every set-up that names it,
            // and also when one set-up lists it twice.
            if (!id.isEmpty())
                ++votes[id];
        }
        const QString position = _clean_name(json_str(setup, "camera_position"));
        // A list and not a set: a position used by two set-ups weighs double in the ratio below.
        if (!position.isEmpty())
            positions.append(position);
    }
    if (votes.isEmpty()) {
        trace_match(QStringLiteral("场景「%1」的机位没有适用分镜号，跳过").arg(name));
        return std::nullopt;
    }
    // Most votes first; the map's order (id text) breaks ties, so 1-10 comes before 1-2.
    std::vector<std::pair<QString, int>> order;
    for (auto it = votes.constBegin(); it != votes.constEnd(); ++it)
        order.emplace_back(it.key(), it.value());
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.second > y.second; });

    // Votes only set the order of trial. The first chapter that passes both the name and the
    // position test is returned, even when a chapter with more votes was rejected before it.
    for (const auto& [id, count] : order) {
        // Ids are compared as text, and the first chapter wins when two carry the same id. The
        // "&id = id" capture is there because a structured binding cannot be captured directly
        // before C++20.
        const auto chapter =
            std::find_if(chapters.begin(), chapters.end(), [&id = id](const ScriptChapter& c) { return c.id == id; });
        if (chapter == chapters.end()) {
            trace_match(QStringLiteral("章节 %1（%2 票）不存在").arg(id).arg(count));
            continue;
        }
        const double overlap = chinese_overlap(name, chapter->title);
        // A share of exactly 0.8 passes: 4 common ideographs of 5 are enough, 3 of 4 are not.
        if (overlap < 0.8) {
            trace_match(QStringLiteral("章节 %1「%2」与场景「%3」名称重合度 %4 < 0.8")
                            .arg(id, chapter->title, name, ratio_text(overlap)));
            continue;
        }
        // Also keeps the division by positions.size() below from dividing by zero.
        if (positions.isEmpty()) {
            trace_match(QStringLiteral("场景「%1」的机位都没有机位位置，无法核对章节 %2").arg(name, id));
            continue;
        }
        int found = 0;
        for (const QString& position : positions) {
            if (camera_position_in_chapter(position, chapter->content))
                ++found;
        }
        const double ratio = static_cast<double>(found) / positions.size();
        trace_match(QStringLiteral("章节 %1「%2」名称重合度 %3，机位位置命中 %4/%5")
                        .arg(id, chapter->title, ratio_text(overlap))
                        .arg(found)
                        .arg(positions.size()));
        // Two set-ups need one position found, three need two.
        if (ratio >= 0.5)
            return *chapter;
    }
    return std::nullopt;
}

std::map<int, ScriptChapter> build_scene_chapter_map(const Json* scene_document, const QString& script_content)
{
    std::map<int, ScriptChapter> map;
    const Json* scenes = scene_document ? json_find(*scene_document, "scenes") : nullptr;
    if (!scenes || !scenes->is_array() || script_content.isEmpty()) {
        trace_map(QStringLiteral("没有场景资料或剧本内容，跳过"));
        return map;
    }
    const std::vector<ScriptChapter> chapters = parse_script_chapters(script_content);
    trace_map(QStringLiteral("剧本中解析到 %1 个章节").arg(chapters.size()));
    if (chapters.empty())
        return map;
    // The key is the scene's position in `scenes`. Scenes without a chapter get no entry, so a
    // lookup must expect a miss, and several scenes may share one chapter, each with its own copy.
    for (size_t s = 0; s < scenes->size(); ++s) {
        const Json& scene = (*scenes)[s];
        const QString name = json_str(scene, "scene_name");
        if (std::optional<ScriptChapter> chapter = match_scene_to_chapter(scene, chapters)) {
            // The trace has to come before the emplace, which moves the chapter's strings away.
            trace_map(QStringLiteral("场景 %1「%2」→ 章节 %3「%4」").arg(s).arg(name, chapter->id, chapter->title));
            map.emplace(static_cast<int>(s), std::move(*chapter));
        } else {
            trace_map(QStringLiteral("场景 %1「%2」未匹配到章节").arg(s).arg(name));
        }
    }
    trace_map(QStringLiteral("共 %1 个场景匹配到章节").arg(map.size()));
    return map;
}

// --- the passage search --------------------------------------------------------------------

ScriptRange NormalizedText::source_range(int start, int length) const
{
    // Needs a length of at least 1 and a range inside the normalised text. "a*b c" normalises to
    // "abc" with the map 0, 2, 4, so start 1 and length 2 give 2 to 5. The end is the last kept
    // character plus one, which leaves out dropped marks that follow and works at the end of the
    // text.
    return {index_map[static_cast<size_t>(start)], index_map[static_cast<size_t>(start + length - 1)] + 1};
}

// Each character is either dropped or replaced by exactly one, and `text` and `index_map` grow
// together, so they have the same length and the map rises steadily. A replacement by two
// characters would need two map entries.
NormalizedText normalize_for_match(const QString& text)
{
    NormalizedText out;
    out.text.reserve(text.size());
    out.index_map.reserve(static_cast<size_t>(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        switch (c) {
        case u'*':
        case u'#':
        case u'_':
        case u'`':
        case u'~':
        case u'[':
        case u']':
        case u'\\':
        case u' ':
        case u'\t':
        case u'\n':
        case u'\r':
        case u'"':
        case u'\'':
        case 0x2026:
        case 0x0394:
        case 0x25B3:
        case 0x25B2:
        case 0x25BC:
        case 0x25BD:
        case u'「':
        case u'」':
        case u'“':
        case u'”':
        case u'‘':
        case u'’':
        case u'『':
        case u'』':
            // Continues the for loop, not the switch, so a dropped mark adds neither a character
            // nor a map entry.
            continue;
        // Both commas fold to the same sign, so an excerpt that has one where the screenplay has
        // the other still matches. Characters not listed, full-width letters and digits among
        // them, pass unchanged.
        case u'，':
        case u'、':
            c = u',';
            break;
        case u'。':
            c = u'.';
            break;
        case u'：':
            c = u':';
            break;
        case u'；':
            c = u';';
            break;
        case u'？':
            c = u'?';
            break;
        case u'！':
            c = u'!';
            break;
        case u'（':
            c = u'(';
            break;
        case u'）':
            c = u')';
            break;
        default:
            break;
        }
        out.text.append(QChar(c));
        out.index_map.push_back(i);
    }
    return out;
}

CommonBlock longest_common_block(const QString& a, const QString& b)
{
    return longest_common_run(a.utf16(), 0, a.size(), b.utf16(), 0, b.size());
}

ScriptRanges find_script_match(const QString& org_part, const QString& text)
{
    // Normalises the whole text on each call; for many searches in one text, use the overload
    // below and normalise once, as shot_passage_ranges does.
    return find_script_match(org_part, text, normalize_for_match(text));
}

ScriptRanges find_script_match(const QString& org_part, const QString& text, const NormalizedText& normalized)
{
    // `text` serves only for this test. The search itself reads `normalized`, and its map decides
    // which text the ranges refer to.
    if (text.isEmpty())
        return {};
    return PassageSearch(org_part, normalized).run();
}

void sort_longest_first(ScriptRanges& ranges)
{
    // Two ranges compare as equal only when they are identical, so the result does not depend on
    // the order they came in.
    std::sort(ranges.begin(), ranges.end(), [](const ScriptRange& x, const ScriptRange& y) {
        if (x.length() != y.length())
            return x.length() > y.length();
        return x.start != y.start ? x.start < y.start : x.end < y.end;
    });
}

ScriptRanges chapter_ranges(const ScriptChapter& chapter, const Json* camera, const QString& text)
{
    // An empty title finds nothing, so a chapter without one has no ranges, even for a set-up with
    // a camera position.
    const ScriptRanges title = find_script_match(chapter.title, text);
    if (!camera || title.empty())
        return title;
    const QString position = _clean_name(json_str(*camera, "camera_position"));
    if (position.isEmpty())
        return title;
    const int from = title.front().start;
    // The search starts at the title's own start and its ranges count from there, so `from` is
    // added back: with the title at 100, a hit at 40 to 46 becomes 140 to 146.
    const ScriptRanges after = find_script_match(position, text.mid(from));
    if (after.empty())
        return title;
    return {{after.front().start + from, after.front().end + from}};
}

ScriptRanges shot_passage_ranges(const Json& shots, const ShotReferences& uses, const QString& text)
{
    ScriptRanges ranges;
    if (!shots.is_array())
        return ranges;
    const NormalizedText normalized = normalize_for_match(text);
    QSet<int> searched;
    for (const ShotReference& use : uses) {
        // Indexes outside the list are passed over, and a shot used several times is searched
        // once; otherwise its passage would appear in the result once per use.
        if (use.shot_index < 0 || use.shot_index >= static_cast<int>(shots.size()) || searched.contains(use.shot_index))
            continue;
        searched.insert(use.shot_index);
        const QString passage = trim_unicode(json_str(shots[static_cast<size_t>(use.shot_index)], "org_story_part"));
        if (passage.isEmpty())
            continue;
        const ScriptRanges found = find_script_match(passage, text, normalized);
        ranges.insert(ranges.end(), found.begin(), found.end());
    }
    // The ranges arrive in the order of `uses`, and within a shot possibly longest first, so they
    // are put in text order here. Ranges of different shots may overlap or coincide, as they are
    // not merged.
    std::sort(ranges.begin(), ranges.end(), [](const ScriptRange& x, const ScriptRange& y) {
        return x.start != y.start ? x.start < y.start : x.end < y.end;
    });
    return ranges;
}

}  // namespace cq
