// The screenplay beside the storyboard, free of widgets: reading it for the
// panels, its chapters, which scene belongs to which chapter, and where in
// the shown text a shot's passage is.
//  - load_project_script: the project's screenplay as the panels show it
//    (Markdown rendered to a page, other files as text) or the message that
//    says why there is none;
//  - parse_script_chapters / match_scene_to_chapter / build_scene_chapter_map:
//    chapters are "### 2-3 · 客厅" headings; a scene is tied to the chapter its
//    set-ups vote for when the names and camera positions agree;
//  - normalize_for_match / longest_common_block / find_script_match: the
//    tolerant search of a passage (an excerpt rarely matches the screenplay
//    character for character), answering ranges of the text searched;
//  - chapter_ranges / shot_passage_ranges: the ranges shown for a scene or a
//    camera set-up.
// Offsets and lengths count UTF-16 units, as QTextDocument positions do.
#pragma once

#include "data/common_run.h"
#include "data/json_values.h"
#include "data/reference_tracker.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace cq {

// --- loading -------------------------------------------------------------------------

// CR LF and lone CR become LF.
QString normalize_line_ends(const QString& text);

// CommonMark without extensions as an HTML fragment. Raw HTML is left out
// and pictures become their description, so the panel never loads a file or
// an address named by the screenplay. Nothing when the converter fails.
std::optional<QString> markdown_to_html(const QString& markdown);

// The rendered fragment inside the page the panels show (UTF-8, the
// screenplay style sheet with the body at `font_size_px`).
QString script_html_page(const QString& body_html, int font_size_px);

// The project's `files`.`script`, normalised, and resolved against the
// folder of `project_path` when relative (it is stored as the user chose
// it); "" when the project names none.
QString resolve_script_path(const Json& project, const QString& project_path);

struct ScriptLoad {
    QString content;    // the raw text read; "" when nothing was read
    QString shown;      // what both panels show
    bool rich = false;  // `shown` is an HTML page
};

// The screenplay of `project` (null: no project open), whose `files`.`script`
// is resolved against the folder of `project_path` when relative. Never
// throws: a missing path or file, or bytes that are not UTF-8, give the
// message to show.
ScriptLoad load_project_script(const Json* project, const QString& project_path, int font_size_px);

// --- chapters ---------------------------------------------------------------------------

struct ScriptChapter {
    QString id;       // "2-3" as written (full-width digits too)
    QString title;    // after the "·", trimmed; may be empty
    QString content;  // from the heading line to the next heading or the end
    bool operator==(const ScriptChapter& other) const;
};

// The chapters of the raw screenplay in text order.
std::vector<ScriptChapter> parse_script_chapters(const QString& script_content);

// The share of distinct CJK ideographs (U+4E00 to U+9FFF) the two texts have
// in common, over the smaller set; 0 when either has none.
double chinese_overlap(const QString& a, const QString& b);

// Whether a cleaned camera position occurs in a chapter: as a substring, or
// with at least half of its distinct ideographs present.
bool camera_position_in_chapter(const QString& position, const QString& content);

// The chapter the scene's set-ups vote for (their `applicable_to`, most
// votes first, ties by id text) whose title shares at least 0.8 of the
// ideographs of the scene's name and which holds at least half of the
// set-ups' camera positions. Writes its trace to standard output.
std::optional<ScriptChapter> match_scene_to_chapter(const Json& scene, const std::vector<ScriptChapter>& chapters);

// Scene position -> chapter for every scene of `scene_document` (an object
// holding `scenes`) that finds one; empty without scenes, text or chapters.
std::map<int, ScriptChapter> build_scene_chapter_map(const Json* scene_document, const QString& script_content);

// --- the passage search --------------------------------------------------------------------

struct ScriptRange {
    int start = 0;
    int end = 0;  // exclusive
    int length() const { return end - start; }
    bool operator==(const ScriptRange& other) const { return start == other.start && end == other.end; }
};
using ScriptRanges = std::vector<ScriptRange>;

// The text without the marks that differ between an excerpt and its source
// (markup, blanks, line breaks, quotation marks …), full-width punctuation
// folded to ASCII, and for each kept character its position in the input.
struct NormalizedText {
    QString text;
    std::vector<int> index_map;
    // The input range that the normalised range [start, start + length) came from.
    ScriptRange source_range(int start, int length) const;
};
NormalizedText normalize_for_match(const QString& text);

// The longest run of UTF-16 units that occurs in both texts; among equally
// long runs the one starting earliest in `a`, then earliest in `b`. Memory
// linear in the length of `b`. Size 0 when there is none.
CommonBlock longest_common_block(const QString& a, const QString& b);

// Where `org_part` (a shot's excerpt, a title, a camera position) is in
// `text`: exact occurrences, then quoted dialogue, the longest common block,
// blocks of the dialogue, sentences, and keywords, the first stage that
// finds something deciding. Ranges are offsets into `text`; empty when
// nothing is found.
ScriptRanges find_script_match(const QString& org_part, const QString& text);
// The same with `text` already normalised (`normalized` must be its form).
ScriptRanges find_script_match(const QString& org_part, const QString& text, const NormalizedText& normalized);

// Longest first, then by start.
void sort_longest_first(ScriptRanges& ranges);

// The ranges shown for a mapped scene (`camera` null) or one of its set-ups:
// every occurrence of the chapter's title, or, for a set-up whose cleaned
// `camera_position` is found after the first of them, that one range.
ScriptRanges chapter_ranges(const ScriptChapter& chapter, const Json* camera, const QString& text);

// The passages of the shots `uses` names (`shots` the storyboard's list), by
// their trimmed `org_story_part`, sorted by start, then end.
ScriptRanges shot_passage_ranges(const Json& shots, const ShotReferences& uses, const QString& text);

}  // namespace cq
