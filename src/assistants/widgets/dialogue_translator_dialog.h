// The dialogue translator.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::assistant_windows {

void translate_dialogue_with_dialog(QWidget* parent, const QString& chinese_text, const QString& speaker,
                                    const QString& emotion, const QString& dialogue_type, const QString& current_text,
                                    GenerationAssistants::TranslateResult on_result, UserPrompts& prompts);

}  // namespace cq::assistant_windows
