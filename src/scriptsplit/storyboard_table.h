// The storyboard table: the 25-column form in which a screenplay split
// arrives from the LLM, is checked, is written to the storyboard spreadsheet
// and is read back.
//  - a row (`StoryboardRow`) is a JSON object keyed by the headers of
//    `V8_COLUMNS`; every reader takes a cell through `_cell` (text, trimmed,
//    empty when absent or null), since an LLM may send numbers or nulls;
//  - reference cells hold parts "名称:路径" or a bare name, separated by
//    semicolons and line breaks; `_split_ref_parts` splits them (the checks
//    here and the relinking of pictures read cells through it),
//    `_split_ref_names` gives just the names, and a Windows drive letter
//    after the separating colon does not cut a name;
//  - five columns take closed vocabularies; for three of them the common
//    near-synonyms are repaired before validation (`normalize_rows_vocab`);
//  - `validate_storyboard_rows` lists every finding as a ready-to-show text
//    and never throws. Reference findings (given name sets only) all contain
//    "引用", so a caller can tell them from the table's own faults.
#pragma once

#include "data/json_values.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cq::storyboard_table {

// The 25 column headers in table order.
const QStringList& V8_COLUMNS();

// The closed vocabularies, in the order the split prompt lists them.
const QStringList& VALID_SEASONS();
const QStringList& VALID_TIME_PERIODS();
const QStringList& VALID_WEATHERS();
const QStringList& VALID_INOUT();
const QStringList& VALID_SHOT_TYPES();

// The columns whose near-synonyms are repaired, each with its vocabulary.
const std::vector<std::pair<QString, QStringList>>& _VOCAB_VALID();
// Column -> (exact cell text -> canonical word).
const QHash<QString, QHash<QString, QString>>& _VOCAB_NORMALIZE();

// The plain part of the mapping between shot keys and columns, in table order.
const std::vector<std::pair<std::string, QString>>& _JSON_TO_V8();

// The cell under `header` as trimmed text; "" for an absent or null value or
// a row that is no object.
QString _cell(const Json& row, const QString& header);

// One part of a reference cell: the name, the path after the separating
// colon ("" for a bare name) and the part's text as found.
struct RefPart {
    QString name;
    QString path;
    QString text;
};
// The parts of a reference cell, in order (parts without a name dropped).
std::vector<RefPart> _split_ref_parts(const QString& cell_text);
// The resource names of a reference cell, in order (empty names dropped).
QStringList _split_ref_names(const QString& cell_text);

// True when the text has the contains-a-word form of the vocabulary.
bool in_vocabulary(const QString& text, const QStringList& words);

// Repairs near-synonyms of 季节, 时段 and 天气 in place; anything but a list
// is left alone, as are items that are not objects.
Json& normalize_rows_vocab(Json& rows);

// True for a dialogue line of the table's grammar
// "说话人（类型|语气）：'中文'|'英文'" (either colon), giving its two texts.
bool parse_dialogue_line(const QString& line, QString* chinese = nullptr, QString* english = nullptr);

using NameSet = QSet<QString>;

// Every finding of the table for the episode, in row order, then the two
// hook checks. Each reference check runs only when its name set is given.
QStringList validate_storyboard_rows(const Json& rows, long long episode,
                                     const std::optional<NameSet>& char_names = std::nullopt,
                                     const std::optional<NameSet>& prop_names = std::nullopt,
                                     const std::optional<NameSet>& scene_names = std::nullopt);

}  // namespace cq::storyboard_table
