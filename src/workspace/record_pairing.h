// Which record of a list rewritten as a whole (by a tool, a spreadsheet, an
// LLM, the user's own text or another program) continues which record of the
// list it replaced. A record is the one it most resembles, never where it
// sits: a shot's 分镜号 follows its place, so it says nothing.
//  - One measure of likeness, read from everything that says what a record
//    is: a shot's passage, prompts, lines, scene, people and setting; a
//    resource's name and descriptive fields; a set-up's descriptive fields
//    and prompt (its id is made from its place). Texts are read without
//    their punctuation and compared by the code-point pairs they share, each
//    weighed by how rare it is in the two lists, each field by how much it
//    tells (an equal text that many records say, 「固定镜头」, tells little; a
//    passage or name several records of a list share tells nothing of which
//    one). A word of a closed set (a shot size, a camera angle, 反打) is read
//    as one value, the longest match first (大特写 before 特写), and a value
//    that differs speaks against a pair; so do people who share no one. A
//    name changed consistently across a storyboard (in its role lists,
//    lines, passages and prompts) is read as the name it replaced.
//  - Records alike in everything form a class (twins, blank shots, a pasted
//    copy) that pairs as one record of as many members. Classes are paired
//    one to one for the greatest total likeness: a swap, a rotation or a
//    moved block is a pairing like an insert, and a neighbour that stays a
//    neighbour adds a little, never more.
//  - A pair stands only where it is sure both ways: no other new record is
//    about as alike to the old one, and no other old record about as alike
//    to the new one, unless what tells the two apart (a shot size, a name, a
//    clause) speaks for the pair. A record alike in everything to one record
//    of the other list, each the only one saying it, always pairs. Below a
//    floor a pair stands only where each record is the other's closest by
//    far (a polish past half its words). What cannot be told is left
//    unpaired, never guessed: a wrong pair puts a picture on a record it was
//    not made for.
//  - Candidates come from an index of the code-point pairs each record
//    holds, read rarest first until what is left unread could not make a
//    record half as alike as the closest one found, from both lists: a
//    record's closest records are weighed wherever they moved, and a long
//    list costs near-linear time.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq {

struct RecordIdentity {
    // What a record says about itself, one field at a time; fields of the
    // same name are compared across the two lists.
    struct Field {
        // How a field is read: as text, by the code-point pairs it shares;
        // as one value of a closed set (a shot size), the same or not; as
        // names, one per line, by the names it shares.
        enum class Form { Text, Value, Names };
        QString name;
        QString text;         // trimmed; "" for an empty field
        double weight = 1.0;  // how much the field weighs among the others
        // Value and Names: how much of a pair's likeness a different value,
        // or names sharing no one, take away. Text: how many times what it
        // would say for a pair it says against it where one record says it
        // and the other not (0: as the pairing holds by default, twice).
        double against = 0.0;
        Form form = Form::Text;
        // Whether it is part of what the record shows as a whole (a shot's
        // place, a set-up's position), with the values and names: all of
        // that together is compared as one more value.
        bool shown = false;
    };
    QString who;  // passage or name; "" when the record has none
    double who_weight = 2.0;
    // A name is the same, holds the other (灯笼, 红灯笼) or is another name:
    // names sharing a character or two are two names (顾长风, 陆长风).
    bool who_is_name = false;
    std::vector<Field> fields;  // everything else that says what it is
    // Each field closed-set words were read from, as written (punctuation
    // aside): two records saying the same words in another order
    // (「渡口，特写」, 「特写，渡口」) read alike, and only this tells them apart.
    QString word_order;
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
