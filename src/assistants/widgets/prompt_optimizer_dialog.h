// The prompt optimiser dialog.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::assistant_windows {

void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest& request,
                                 GenerationAssistants::OptimizeResult on_result, UserPrompts& prompts);

}  // namespace cq::assistant_windows
