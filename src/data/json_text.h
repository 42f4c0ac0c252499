// The one JSON writer of the program, in its two text forms.
//  - file form: pretty, `indent` spaces per level, ": " after keys, one member
//    per line, [] and {} for empty containers, no final newline;
//  - line form: one line, ", " between items and ": " after keys (journals,
//    undo snapshots).
// Both keep key order, write non-ASCII text as is and keep whole and
// fractional numbers apart (1.0 stays "1.0").
#pragma once

#include "data/json_values.h"

#include <optional>
#include <string>

namespace cq {

std::string dump_file_form(const Json& v, int indent = 2);
std::string dump_line_form(const Json& v);

// The file form of a value from its line form, without going back to the
// value: reformat_line_form(dump_line_form(v), n) == dump_file_form(v, n).
// `depth` is the nesting level the text sits at inside a larger file form
// (its lines are indented one level deeper). The text must be the writer's
// own line form; anything else comes out re-spaced but not checked.
std::string reformat_line_form(const std::string& line, int indent, int depth = 0);
void append_reformatted_line_form(std::string& out, const char* line, size_t size, int indent, int depth = 0);

// The deepest nesting of arrays and objects a parsed text may have. Copying,
// comparing and writing a value recurse once per level, so a text from
// outside (a file, a gateway or LLM reply) nested 100,000 levels deep would
// overflow the stack long after it was read; it is refused while it is read.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses UTF-8 JSON text. Throws JsonDecodeError with a Chinese text that
// names the line and column (in characters) and what is wrong there
// ("JSON 格式错误：第 3 行第 5 列，…"), also for nesting deeper than
// MAX_JSON_DEPTH; a leading byte-order mark is rejected rather than skipped.
Json parse_json_text(const std::string& utf8);

// The one complete JSON value at the start of the text; whatever follows it
// is left alone. Nothing when the text does not start with a value or nests
// deeper than MAX_JSON_DEPTH.
std::optional<Json> parse_json_prefix(const std::string& utf8);

}  // namespace cq
