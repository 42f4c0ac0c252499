// The viewer of a picture's automatic attempts, with picking.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::assistant_windows {

void show_attempts(QWidget* parent, const QString& title, const Json& records,
                   GenerationAssistants::AttemptPick on_pick, UserPrompts& prompts);

}  // namespace cq::assistant_windows
