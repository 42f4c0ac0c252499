// The history of a picture's modifications.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::assistant_windows {

void open_image_history(QWidget* parent, const ImageHistoryRequest& request,
                        GenerationAssistants::HistoryRegenerate regenerate,
                        GenerationAssistants::HistoryAccepted on_accepted, UserPrompts& prompts);

}  // namespace cq::assistant_windows
