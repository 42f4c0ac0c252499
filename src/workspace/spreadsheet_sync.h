// Bringing a storyboard spreadsheet (or an LLM rewrite) back into the open
// storyboard without losing what the program made for it.
//  - preserve_generated_media: rewritten shots take over the generated
//    pictures, videos and audio of the shots they continue, paired as every
//    rewrite pairs them (rewritten_source in record_pairing.h: the one each
//    most resembles, never by its 分镜号 or place, so a sorted sheet or an
//    insert renumbering the shots hands nothing to a neighbour); dialogue
//    lines by speaker and Chinese text, else by position. Values the new
//    shots have always win;
//  - carried_results / carried_results_text: how many shots holding
//    results a rewritten shot continues, so that their results went with
//    them, and how many none continues (the pairing could not tell which
//    one does), which the user is told of: their files stay;
//  - fill_missing_fields: the open shots receive the spreadsheet's values for
//    keys they lack, matched by shot id; nothing they have is overwritten;
//  - field_import_report: the summary shown after a field import.
#pragma once

#include "data/json_values.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq {

// Shot keys carried over to rewritten shots, and the keys of a dialogue line.
const QStringList& CARRIED_SHOT_KEYS();
const QStringList& CARRIED_DIALOGUE_KEYS();

// Calls `carry(shot, old)` for each map of `new_shots`, with the shot of
// `old_shots` it continues by `source` (rewritten_source of the two lists),
// or nullptr.
void pair_with_old_shots(const Json& old_shots, Json& new_shots, const std::vector<int>& source,
                         const std::function<void(Json& shot, const Json* old)>& carry);

// Fills `new_shots` in place from `old_shots` (both lists; entries that are
// no maps are left alone), paired by `source`, and returns it.
Json& preserve_generated_media(const Json& old_shots, Json& new_shots, const std::vector<int>& source);

// Of the shots of `old_shots` holding a generated picture, video or audio,
// how many a shot of the rewritten list continues by `source` and how many
// none does.
struct CarriedResults {
    int kept = 0;
    int left = 0;
};
CarriedResults carried_results(const Json& old_shots, const std::vector<int>& source);
// What the user is told of them, "" where no shot held any.
QString carried_results_text(const CarriedResults& carried);

struct FieldImport {
    int updated_shots = 0;
    int filled_fields = 0;
    QStringList keys;  // the keys filled, each once, in code-point order
};

// Gives each shot of `shots` the values of the converted shot with the same
// trimmed id for keys whose value is empty there (absent, null, blank text,
// [] or {}); converted values that are empty words are skipped.
FieldImport fill_missing_fields(Json& shots, const Json& converted_shots);

// "已更新 {n} 个分镜，补充 {m} 个字段\n\n导入字段映射：\n" and one line
// "  {header}  →  {key}" per key; a key no single column gave shows itself.
QString field_import_report(const FieldImport& import, const QMap<QString, QString>& header_map);

}  // namespace cq
