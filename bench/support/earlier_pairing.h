// The pairing of rewritten lists as it stood before candidates were told
// apart both ways, kept to measure the current one against. The current one
// is workspace/record_pairing.h; its account of itself then:
//
// Which record of a list rewritten as a whole (by a tool, a spreadsheet, an
// LLM, the user's own text or another program) continues which record of the
// list it replaced. A record is the one it most resembles, never where it
// sits: a shot's 分镜号 follows its place, so it only breaks ties.
//  - Likeness is read from everything that says what a record is: a shot's
//    passage, prompts, dialogue, scene and characters; a resource's name and
//    descriptive fields; a set-up's descriptive fields and prompt (its id is
//    made from its place, so it says nothing). Texts are compared by the
//    code-point pairs they share, each pair weighed by how rare it is in the
//    two lists, so what tells records apart counts and what every record
//    says does not; a text kept whole inside a longer rewording stays close.
//    An equal passage or name is strong evidence when it is there once on
//    each side, none at all when several records on a side share it, and
//    never a veto: a typo fixed in a passage leaves the shot the same shot.
//  - Pairs where each record is the other's clearly closest come first,
//    wherever they moved; between those that keep their order the rest is
//    aligned in order for the greatest total likeness, the way a weighted
//    diff aligns lines. A pairing that another is about as good as, or that
//    one of its records' clearly closer likeness contradicts, is not made:
//    the record stays unpaired and what followed it is named. Below a floor
//    nothing pairs, except place by place where a stretch kept its length
//    and its numbers and nothing else is alike.
//  - Candidates come from an index of the rare code-point pairs, so a long
//    list costs near-linear time.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq::earlier_pairing {

struct RecordIdentity {
    // What a record says about itself, one field at a time; fields of the
    // same name are compared across the two lists, each weighed as given.
    struct Field {
        QString name;
        QString text;  // trimmed; "" for an empty field
        double weight = 1.0;
    };
    QString who;  // passage or name; "" when the record has none
    double who_weight = 2.0;
    std::vector<Field> fields;  // everything else that says what it is
    QString number;             // its number in the list (a shot's id), which a renumbering changes
};

using IdentityOf = std::function<RecordIdentity(const Json&)>;

// `source[i]` is the position in `before` of the record `after[i]`
// continues, or -1 for a record new to the list (see RecordKeys::rearranged).
std::vector<int> rewritten_source(const Json& before, const Json& after, const IdentityOf& identity_of);
// The same with the identity of the records of a document kind
// (KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER, KIND_PROP).
std::vector<int> rewritten_source(const QString& kind, const Json& before, const Json& after);

RecordIdentity record_identity(const QString& kind, const Json& record);
RecordIdentity setup_identity(const Json& setup);

// What a shot shows, field by field and trimmed: its image prompt, its video
// prompt and its scene's name. Fields a generation never writes, so a shot's
// own result does not change them.
QStringList shot_shown_fields(const Json& shot);

}  // namespace cq::earlier_pairing
