// Storyboard spreadsheets: the first sheet of an .xlsx workbook, one row per
// shot, turned into a list of shot records.
//  - columns are recognised by their header text (`HEADER_MAP`, spaces, tabs
//    and line feeds ignored, case kept);
//  - role, prop and scene cells name a resource and maybe its picture; a
//    picture is taken only when its file exists (or, after a colon, when its
//    name ends in a picture or media extension);
//  - a dialogue cell holds one line per text line: "{speaker}（{type}|{emotion}）：
//    '{Chinese}'|'{second language}'" (either colon, blanks allowed around the
//    bar), narration lines starting with 旁白; texts quoted that way are
//    taken exactly, so a "|" or a quotation mark inside them survives;
//  - a blank row between shots becomes an empty shot, but a sheet with more
//    than MAX_BLANK_ROWS blank rows (a stray value far below the table) is
//    refused rather than turned into thousands of empty shots; the reader's
//    own bounds (xlsx_reader.h) refuse larger sheets;
//  - `save_json` writes a converted storyboard the way it is stored: a bare
//    array, four spaces per level, under the file's lock.
// The converter never throws: every failure is a result with its message.
#pragma once

#include "data/json_values.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cq::excel_converter {

inline constexpr int MAX_BLANK_ROWS = 1000;

// One import field and its header texts, in the order they are tried.
struct HeaderField {
    QString field;
    QStringList synonyms;
};
const std::vector<HeaderField>& HEADER_MAP();
const QStringList& REQUIRED_FIELDS();
// The storyboard table's own columns that no shot field takes (集数,
// 对应剧本章节号, 时长, 引用场景描述, 情绪功能): known, not imported, and
// never reported as unrecognised.
const QStringList& TABLE_ONLY_HEADERS();
// Extensions (lower case, without the dot) of the pictures and media a
// reference cell may name.
const QStringList& MEDIA_EXTENSIONS();

// True when the text, trimmed, is "" or one of 无, -, 空, NULL, null, None.
bool _is_empty_value(const QString& text);

struct ConversionResult {
    bool success = false;
    Json shots = Json::array();  // the converted shots; empty on failure
    // "成功转换 {n} 个分镜", then a line for each kind of content left out
    // (columns not recognised, dialogue lines that name no speaker); or the
    // failure text.
    QString message;
    QMap<QString, QString> header_map;  // import field -> its header text (trimmed); empty on failure
    QStringList ignored_headers;        // non-empty headers naming no field, in column order
                                        // (the table's own columns not among them)
    QStringList unparsed_dialogue;      // "{shot id}: {line}" for each dialogue line left out
};

ConversionResult convert_excel_to_json(const QString& excel_path);

// The normalised path of an existing picture or media file named by the
// text (quotes, a remark after the extension and several lines tolerated),
// or nothing.
std::optional<QString> _find_valid_path(const QString& text);

// Where a Windows drive path ("D:\…") or network path ("\\server…") starts
// inside a text: (text before it, text from it), both trimmed; drive paths
// first, each kind left to right.
std::vector<std::pair<QString, QString>> _extract_path_candidates(const QString& text);

// A role or prop cell: items {name_key: name, img_path: path}.
Json parse_reference_cell(const QString& cell, const char* name_key);

// A scene reference cell: (scene name, scene image path).
std::pair<QString, QString> parse_scene_reference(const QString& cell);

struct DialogueCell {
    Json ve_speech_list = Json::array();  // DialogueLine records
    QString speaker;                      // "旁白" when there is narration
    QString speech;                       // the narration's Chinese parts
    QString speech_en;                    // its second-language parts
    QStringList unparsed;                 // lines with no "speaker:" to take them by
};
DialogueCell parse_dialogue(const QString& cell);

// Writes a converted storyboard: a bare array, indent 4, through the file's
// lock and an atomic replace. Throws OsError.
void save_json(const QString& file_path, const Json& shots);

}  // namespace cq::excel_converter
