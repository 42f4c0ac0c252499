// What the split asks an LLM, and what it does with a repair reply.
//  - rule texts: the knowledge-base files under the names the split uses
//    (`load_rule_texts`), and the older access by rule name (`RULE_KINDS`);
//  - `build_resource_summary`: the existing scenes, characters and props in a
//    few lines each, for the split and resource prompts;
//  - the prompt pairs (system, user) of the split, of a repair and of the
//    resource completion;
//  - the repair merge: a reply replaces the rows it names, in place. A reply
//    row whose id the table lacks (or that has none) is never taken, since
//    taking it would mean replacing the table by a part of it; it is
//    reported instead, for the next repair. Only a reply at least as long as
//    the table replaces it whole, and a reply that is no list (or holds no
//    JSON) leaves the held table as it was.
#pragma once

#include "data/json_values.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace cq::split_prompts {

// kind -> rule text; an absent kind reads as "".
using RuleTexts = QHash<QString, QString>;

// The six knowledge kinds a split reads, in prompt order.
const QStringList& SPLIT_RULE_KINDS();

// The rule files of earlier versions: name, label and the knowledge kind
// each maps onto.
struct RuleKind {
    QString name;
    QString label;
    QString knowledge_kind;
};
const std::vector<RuleKind>& RULE_KINDS();

// (texts, missing): the six kinds plus "prompt_rules" (the character, scene
// and prop text again); unusable kinds hold "". `missing` holds the knowledge
// base's problem texts.
std::pair<RuleTexts, QStringList> load_rule_texts();

// The older access by rule name: the knowledge-base path ("" for another
// name); a copy over the kind's file (errors propagate); the defaults back.
QString get_rule_path(const QString& kind);
void set_rule_path(const QString& kind, const QString& path);
void reset_rule_paths();

// The summary of the three resource files; unreadable or empty files add
// nothing. Cut to `max_chars` characters with a note when longer.
QString build_resource_summary(const QString& scene_path, const QString& character_path, const QString& prop_path,
                               int max_chars = 16000);

struct Prompts {
    QString system;
    QString user;
};

Prompts build_split_prompts(const QString& script_text, long long episode, const QString& resource_summary,
                            const RuleTexts& rule_texts, const QString& feedback = QString());

Prompts build_repair_prompts(const QString& system_prompt, const QString& prev_output, const QStringList& errors);

Prompts build_resource_prompts(const QString& script_text, const Json& rows, const QString& existing_summary,
                               const RuleTexts& rule_texts);

struct RepairMerge {
    Json rows;             // the table after the reply
    QStringList problems;  // what of the reply was not taken, for the next repair
};

// The table after a parsed repair reply. Without a held table (anything but
// a list) the reply becomes the table.
RepairMerge merge_repaired_rows(const Json& rows, const Json& parsed);

// The same from the reply's text: its JSON value, near-synonyms repaired,
// then merged. A reply without JSON keeps the held table and reports the
// extractor's message.
RepairMerge merge_repair_reply(const Json& rows, const QString& reply);

}  // namespace cq::split_prompts
