// The field configuration of the character and prop pages: which record
// keys the resource editor shows, with what label and editor type, and which
// image fields carry a generate button (its type is what the editor hands to
// the window's generation request).
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace cq {

struct ResourceGenerateSpec {
    QString type;   // "costume", "multi_angle", "prop", "three_view"
    QString label;  // the button's text
};

struct ResourceFieldSpec {
    QString key;    // the record key edited
    QString label;  // shown before the field
    QString type;   // "line", "text", "image", "reference_images", "string_list"
    std::optional<ResourceGenerateSpec> generate;
};

// Characters (name key `name`), in display order.
const std::vector<ResourceFieldSpec>& character_fields();
// Props (name key `prop_name`), in display order.
const std::vector<ResourceFieldSpec>& prop_fields();

}  // namespace cq
