// Which record of a list rewritten as a whole (by a tool, a spreadsheet, an
// LLM or the user's own text) continues which record of the list it
// replaced: the way a diff aligns lines, by who each record is, wherever it
// moved. A shot is who its passage (`org_story_part`) says, else what it
// shows (its prompts and scene); its 分镜号 is only a position, renumbered
// with every insert, so it never decides alone. A character, prop or scene is
// its name; a camera set-up its id within its scene.
//  1. Records whose identity is there once on each side pair, then records
//     that show the same thing once on each side;
//  2. between the pairs that keep their order, the rest of each stretch
//     pairs alike records in their order, then by the closest content where
//     that is clear (a reworded prompt stays close to its old text), then
//     place by place where the stretch kept its length and its numbers and
//     nothing in it moved.
// Two records whose identities are both known and differ never pair; a
// record nothing pairs is new (or gone), and what followed it is named
// rather than handed to a neighbour.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cq {

struct RecordIdentity {
    QString who;     // passage, name or set-up id; "" when the record has none
    QString shown;   // what the record shows, compared whole and for closeness; "" for nothing
    QString number;  // its number in the list (a shot's id), which a renumbering changes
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
