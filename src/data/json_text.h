// The one JSON writer of the program, in its two text forms.
//  - file form: pretty, `indent` spaces per level, ": " after keys, one member
//    per line, [] and {} for empty containers, no final newline;
//  - line form: one line, ", " between items and ": " after keys (journals,
//    undo snapshots).
// Both keep key order, write non-ASCII text as is and keep whole and
// fractional numbers apart (1.0 stays "1.0").
#pragma once

#include "data/json_values.h"

#include <string>

namespace cq {

std::string dump_file_form(const Json& v, int indent = 2);
std::string dump_line_form(const Json& v);

// Parses UTF-8 JSON text. Throws JsonDecodeError with a readable text; a
// leading byte-order mark is rejected rather than skipped.
Json parse_json_text(const std::string& utf8);

}  // namespace cq
