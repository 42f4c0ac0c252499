// The annotation editor of a finished picture ("修改成图").
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::assistant_windows {

void open_image_editor(QWidget* parent, const ImageEditRequest& request,
                       GenerationAssistants::ImageEditAccepted on_accepted, UserPrompts& prompts);

}  // namespace cq::assistant_windows
