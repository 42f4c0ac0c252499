// Which shots use which scenes, camera set-ups, characters and props, and the
// one name normalisation through which every name comparison goes.
//  - _clean_name: trims a name and removes the invisible blanks that creep
//    into names copied from documents and chat replies;
//  - scan_storyboard_references: one pass over the shots giving, per
//    resource, the shots that use it (the views' "referenced" marks);
//  - reference_item_name: the name a shot's role or prop reference gives,
//    read the same way by every reader.
#pragma once

#include "data/json_values.h"
#include "data/path_utils.h"

#include <QHash>
#include <QString>

#include <vector>

namespace cq {

// Trims Unicode blanks at both ends, removes every U+3000, U+00A0, U+FEFF,
// U+200B, U+200C and U+200D, and trims again. Ordinary inner spaces stay.
QString _clean_name(const QString& name);

// "" for an empty or blank path, else the trimmed path normalised for the
// style. Letter case is kept: the scan compares paths exactly.
QString _normalize_path(const QString& path, PathStyle style);
QString _normalize_path(const QString& path);

// One use of a resource by a shot.
struct ShotReference {
    int shot_index = 0;  // position in the storyboard, from 0
    QString shot_id;     // the trimmed `storyboard`, or "分镜{shot_index + 1}"
    QString list_type;   // "img", "video", "scene" or "camera"
    QString field;       // the shot key the use was found in
    bool operator==(const ShotReference& other) const;
};
using ShotReferences = std::vector<ShotReference>;
// Resource key -> its uses in shot order. A key is present only with a use.
using ReferenceUses = QHash<QString, ShotReferences>;

struct ReferenceMap {
    ReferenceUses scenes;      // by cleaned scene name
    ReferenceUses cameras;     // by normalised set-up image path
    ReferenceUses characters;  // by cleaned character name
    ReferenceUses props;       // by cleaned prop name
};

// `storyboard` is an object holding `shots` or a bare array of shots;
// `scene_document` an object holding `scenes`. Either may be null. Entries of
// the wrong kind are skipped; never throws on content.
ReferenceMap scan_storyboard_references(const Json* storyboard, const Json* scene_document, PathStyle style);
ReferenceMap scan_storyboard_references(const Json* storyboard, const Json* scene_document = nullptr);

// After an edit of shots first..last (positions unchanged): their uses are
// found again, the other shots' uses stay. The same map as a whole new scan
// gives, at the cost of the edited shots (the scene document is read for its
// set-up and whole-view pictures).
void rescan_shot_references(ReferenceMap& map, const Json* storyboard, const Json* scene_document, int first, int last,
                            PathStyle style);

// After shots were inserted, removed or moved (and renumbered): every use
// follows its shot to `new_position[old position]` (-1: the shot is gone)
// and takes that shot's id as it is now; the shots at the new positions in
// `scan` (the inserted ones) are scanned. The same map as a whole new scan
// gives when the shots that moved changed nothing but their ids, at the cost
// of the uses and the ids instead of every shot's lists.
void follow_shot_references(ReferenceMap& map, const Json* storyboard, const Json* scene_document,
                            const std::vector<int>& new_position, const std::vector<int>& scan, PathStyle style);

// The cleaned name of a role or prop reference: a string item is the name
// itself; an object gives `name_key` ("role_name" or "prop_name") when it
// holds that key (null counts as absent), else its `name`. Anything else
// has no name.
QString reference_item_name(const Json& item, const char* name_key);

}  // namespace cq
