// Bringing the records of an outside character, prop or scene file into the
// open document of the same kind without overwriting anything. Records are
// matched by their cleaned name (_clean_name: spaces inside, brackets and
// letter case all count); a matched record only gains what it lacks:
//  - an empty field (absent, null, blank text, [] or {}) takes the outside
//    value; 0 and false are values and stay;
//  - `other_reference_images` and `screenplay_appearances` gain the outside
//    elements they do not hold yet (maps compared by filepath, path or name);
//    a current value that is not a list is kept as the first element;
//  - a scene gains the camera set-ups it does not have (by cleaned shot_id)
//    and fills the empty fields of those it has.
// Everything works in memory on the caller's documents and never touches a
// file. Each change is described by one ready-to-show text, in order.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cq::resource_merge {

// One row of RESOURCE_KINDS.
struct ResourceKind {
    QString kind;  // "character", "prop" or "scene"
    QString label;
    const char* list_key;
    std::vector<const char*> name_keys;     // in order
    std::vector<const char*> image_fields;  // in order; the first receives a chosen picture
};

// character, prop, scene, in that order.
const std::vector<ResourceKind>& RESOURCE_KINDS();
// The row of `kind`, or nullptr.
const ResourceKind* resource_kind(const QString& kind);

// The fields merged element by element.
const std::vector<const char*>& LIST_MERGE_FIELDS();

// The first of the kind's name keys whose cleaned text is not empty; "".
QString get_item_name(const Json& item, const ResourceKind& cfg);

// null, a blank text, an empty list or map.
bool _is_empty_value(const Json& value);

// Appends to `cur_list` deep copies of the outside elements whose key it
// does not hold yet; the number appended (0 when either is no list).
int _merge_list_field(Json& cur_list, const Json& ext_list);

// Merges `ext_item` into `cur_item` (in place) and returns the change texts.
QStringList merge_item_fields(Json& cur_item, const Json& ext_item, const QString& kind);

// The document's own record list (a bare array, or the list under the
// kind's list_key), or nullptr when it has none.
Json* extract_items(Json& data, const ResourceKind& cfg);
// A copy of the records, empty when the document has none.
Json extract_items_copy(const Json& data, const ResourceKind& cfg);
// The record list to append to, created under the kind's list_key when the
// document is an object without one (or no object at all).
Json& ensure_items(Json& data, const ResourceKind& cfg);

struct AutoMergeResult {
    QStringList changes;
    std::vector<int> unmatched_current;   // positions in the current list
    std::vector<int> unmatched_external;  // positions in the outside list
};

// Merges every outside record into the current records of the same name
// (the first outside record of a name wins; the others stay unmatched).
AutoMergeResult auto_merge(Json& current_items, const Json& external_items, const ResourceKind& cfg);

}  // namespace cq::resource_merge
