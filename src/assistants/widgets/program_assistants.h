// The program's image and prompt assistants behind the generation dialogs'
// interface: each request opens the assistant's own window (see the headers
// beside this one). Installed once at start-up with set_generation_assistants.
#pragma once

#include "assistants/widgets/assistant_chat_support.h"
#include "generation/widgets/generation_assistants.h"

#include <memory>

namespace cq {

// `prompts`: the boxes the windows show (the real ones when null).
// `open_gateway_config`: how the LLM assistants offer the gateway settings
// when no key is there (the question's Yes does nothing without it).
std::shared_ptr<GenerationAssistants> make_program_assistants(std::shared_ptr<UserPrompts> prompts = {},
                                                              GatewayConfigOpener open_gateway_config = {});

}  // namespace cq
