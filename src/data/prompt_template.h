// The optional prompt template file "prompts_template.txt": named sections in
// a small line language ({var}, {next_index}, @if/@else/@endif,
// @for x in list/@endfor, # comments) that replace the built-in wording of the
// prompt builders.
//  - get_template_lines: a section rendered with a context, or nothing when
//    there is no such section (the builder then uses its own text);
//  - load_templates / clear_cache: the once-per-process cache of sections.
// The file is looked for in the working directory, then in the program
// folder; the choice is made at the first request and kept.
#pragma once

#include "data/json_values.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace cq::prompt_template {

inline const QString TEMPLATE_FILE_NAME = QStringLiteral("prompts_template.txt");

// Section name -> its lines in file order (comments and headers dropped).
using Sections = QHash<QString, QStringList>;

// The rendered lines of a section, or nothing when the cache has no section
// of that name. A section that renders no line gives an empty list. The
// context is a JSON object (anything else counts as an empty one); its
// "next_index", when set, starts the picture counter. Throws ValueError when
// that value cannot be taken as a whole number.
std::optional<QStringList> get_template_lines(const QString& section_name, const Json& context = Json::object());

// The cached sections, read at the first call or when `force_reload` is set.
// A missing or unreadable file gives an empty cache (and one log line).
std::shared_ptr<const Sections> load_templates(bool force_reload = false);

// Forgets the sections (not the chosen file); the next request reads again.
void clear_cache();

// The template file in use: chosen at the first call and kept.
QString template_path();

// Cuts template text into sections.
Sections parse_sections(const QString& text);

// Renders section lines against a context, the counter starting as
// get_template_lines starts it. Throws ValueError like get_template_lines.
QStringList render_lines(const QStringList& lines, const Json& context);

// Tests only: forgets the chosen file as well as the sections.
void reset_for_tests();

}  // namespace cq::prompt_template
