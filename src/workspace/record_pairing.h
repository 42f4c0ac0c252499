// Which record of a list rewritten as a whole (by a tool, a spreadsheet, an
// LLM, the user's own text or another program) continues which record of the
// list it replaced. A record is the one it most resembles, never where it
// sits: a shot's 分镜号 follows its place, so it says nothing.
//  - Likeness is read from everything that says what a record is: a shot's
//    passage, prompts, dialogue, scene, characters and setting; a
//    resource's name and descriptive fields; a set-up's descriptive fields
//    and prompt (its id is made from its place). Texts are read without
//    their punctuation and compared by the code-point pairs they share, each
//    weighed by how rare it is in the two lists; each field by how much it
//    tells: an equal text as much as few records say it and its field's
//    texts differ (「固定镜头」 said by every shot, a shot size: little; a
//    passage or name several records of a list share: nothing of which
//    one), texts that differ as much as their words are rare. A field one
//    record fills and the other does not counts half against them.
//  - Records alike in everything form a class (twins, blank shots, a pasted
//    copy) that pairs as one record of as many members. Classes are paired
//    one to one for the greatest total likeness: a swap, a rotation or a
//    moved block is a pairing like an insert, and a neighbour that stays a
//    neighbour adds a little, never more.
//  - A pair stands only where it is sure: every pairing without it loses a
//    margin of total likeness, unless it would give a record a near-twin
//    though the record says what tells the two apart (a shot size); no
//    record about as close is left untold; its passage or name does not
//    point one way while the rest points another (a thin character given a
//    deleted one's name); its weightiest field is alike too, unless its
//    passage or name is equal. What cannot be told is left unpaired, never
//    guessed: a wrong pair puts a picture on a record it was not made for.
//  - Below a floor (higher in a short list, whose rarity says little)
//    nothing pairs, but where two records are each other's closest by far
//    and nothing they say points apart (a prompt polished past half its
//    words); nothing pairs by its place.
//  - Candidates come from an index of the tokens each record holds, read
//    rarest first within a budget, and of the texts few records say, from
//    the new list and for the old records none found: a record's own old
//    text is reached wherever it moved, and a long list costs near-linear time.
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
