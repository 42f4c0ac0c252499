// Which record of a list rewritten as a whole (by a tool, a spreadsheet, an
// LLM, the user's own text or another program) continues which record of the
// list it replaced. A record is the one it most resembles, never where it
// sits: a shot's 分镜号 follows its place, so it says nothing.
//  - Likeness is read from everything that says what a record is: a shot's
//    passage, prompts, dialogue, scene and characters; a resource's name and
//    descriptive fields; a set-up's descriptive fields and prompt (its id is
//    made from its place). Texts are compared by the code-point pairs they
//    share, each pair weighed by how rare it is in the two lists, and each
//    field by how much it tells: an equal text as much as few records say
//    it (「固定镜头」 said by every shot tells nothing; a passage or name
//    several records of a list share tells nothing of which one), texts
//    that differ as much as their words are rare. A text kept whole inside
//    a longer rewording stays close; an equal passage or name held once on
//    each side is strong evidence, never a veto: a typo fixed in a passage
//    leaves the shot the same shot.
//  - Records alike in everything pair at once, in their order. The rest are
//    paired one to one for the greatest total likeness: a swap, a rotation
//    or a moved block is a pairing like an insert, and a neighbour that
//    stays a neighbour adds a little, never more. A pair stands only where
//    every pairing without it is worse by a margin, and its passage or name
//    does not point one way while the rest of what it says points clearly
//    another; what cannot be told is left unpaired, never guessed.
//  - Below a floor nothing pairs, but where two records are each other's
//    closest by far (a prompt polished past half its words); a record that
//    shares nothing with any old one is new, wherever it stands.
//  - Candidates come from an index of the tokens each record holds, read
//    rarest first within a budget, from both lists: a record's own old text
//    is reached wherever it moved, and a long list costs near-linear time.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq {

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

}  // namespace cq
