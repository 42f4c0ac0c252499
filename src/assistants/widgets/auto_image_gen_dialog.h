// The automatic image dialog: optimise, generate, score and retry from a generation dialog's prompt, references and model, with live attempt cards.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::assistant_windows {

void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest& request, GenerationAssistants::AutoResult on_accepted,
                          UserPrompts& prompts);

}  // namespace cq::assistant_windows
