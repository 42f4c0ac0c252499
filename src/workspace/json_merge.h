// A document's text saved from the JSON viewer, taken as a three-way merge.
// The viewer is modeless: while its text is open, results land in the
// document (a finished job's picture written into its record), the views
// edit it, records come and go. A saved text changes only what the user
// changed in it: the difference between the text as it was opened (base)
// and as it is saved (mine) goes into the document as it is now (theirs).
//  - objects merge member by member, recursively; any other value (a list
//    that is not a record list, a text, a number) changed on one side only
//    takes that side, the same change on both sides is taken once, and two
//    different changes are a conflict: settled for the side the caller
//    prefers and listed, so that it can ask the user;
//  - a record list merges record by record, each record paired across the
//    sides by who it is: the text's records with the rule of a list
//    rewritten as a whole (rewritten_source in record_pairing.h), the document's by the
//    keys they had at the opening and have now. The text's order, its
//    deletions and its new records are taken; a record new in the document
//    since the opening stays, after the record it followed there; one gone
//    from the document since is gone unless the text changed it, and one the
//    text deleted is gone unless the document changed it (a result landed
//    in it): each of those a conflict;
//  - a scene's camera set-ups merge the same way, inside their scene.
// Whole and fractional numbers are different values. No widgets.
#pragma once

#include "data/json_values.h"
#include "workspace/record_keys.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace cq {

class Workspace;

// A document as the viewer shows it: the record list of a file that holds a
// bare list, else the whole document (null without a document); and the
// keys of its records (null when they are not known).
struct ViewedDocument {
    Json shown;
    std::shared_ptr<const RecordKeys> keys;
};
ViewedDocument viewed_document(const Workspace& workspace, const QString& kind);

enum class MergeSide { Mine, Theirs };

// A value the text and the document both changed, each differently: where
// it stands in the text ("root[1].img_prompt") and the value of each side
// (nothing: it was removed there).
struct MergeConflict {
    QString where;
    std::optional<Json> mine;
    std::optional<Json> theirs;
};

struct MergeOutcome {
    Json merged;
    // Each settled for the side preferred.
    std::vector<MergeConflict> conflicts;
    // For each record of the merged record list, the position in the
    // document (theirs) of the record it continues, or -1 for a record only
    // the text has: the pairing the document's keys follow. Nothing when the
    // lists did not merge record by record.
    std::optional<std::vector<int>> records_source;
};

// The text `mine` of the document of `kind` (a bare list when `list_form`),
// saved over `base`, what it was opened on, into `theirs`, the document now.
MergeOutcome merge_viewed_text(const QString& kind, bool list_form, const ViewedDocument& base, const Json& mine,
                               const ViewedDocument& theirs, MergeSide prefer);

}  // namespace cq
