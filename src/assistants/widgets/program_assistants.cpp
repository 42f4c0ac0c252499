/*
 * Routes the generation dialogs' requests to the assistants' own windows. A request comes in
 * through the abstract GenerationAssistants interface, and the matching free function in
 * assistant_windows receives the parent, the request data and the caller's result callback. One
 * object holds the message boxes and the gateway settings opener that the windows share. Nothing
 * is returned from a request, so its outcome reaches the caller through the callback alone.
 */
#include "assistants/widgets/program_assistants.h"

#include "assistants/widgets/attempt_viewer.h"
#include "assistants/widgets/auto_image_gen_dialog.h"
#include "assistants/widgets/dialogue_translator_dialog.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "assistants/widgets/image_history_dialog.h"
#include "assistants/widgets/prompt_optimizer_dialog.h"

#include <utility>

namespace cq {
namespace {

namespace aw = assistant_windows;

class ProgramAssistants : public GenerationAssistants {
public:
    // A null `prompts` is replaced here, so the methods below can dereference `prompts_` without a
    // check. An empty `open_gateway_config` is stored as it is.
    ProgramAssistants(std::shared_ptr<UserPrompts> prompts, GatewayConfigOpener open_gateway_config)
        : prompts_(prompts_or_widgets(std::move(prompts))), open_gateway_config_(std::move(open_gateway_config))
    {}

    void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest& request, OptimizeResult on_result) override
    {
        // This window gets the whole services bundle, since it may have to offer the gateway
        // settings as well as show boxes.
        aw::optimize_prompt_with_dialog(parent, request, std::move(on_result), chat_services());
    }

    void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest& request, AutoResult on_accepted) override
    {
        // Passes a plain reference, which adds no owner: the boxes must stay alive, through this
        // object or another holder, for as long as they are used.
        aw::open_auto_gen_dialog(parent, request, std::move(on_accepted), *prompts_);
    }

    void translate_dialogue_with_dialog(QWidget* parent, const QString& chinese_text, const QString& speaker,
                                        const QString& emotion, const QString& dialogue_type,
                                        const QString& current_text, TranslateResult on_result) override
    {
        aw::translate_dialogue_with_dialog(parent, chinese_text, speaker, emotion, dialogue_type, current_text,
                                           std::move(on_result), chat_services());
    }

    void show_attempts(QWidget* parent, const QString& title, const Json& records, const QString& history_dir,
                       AttemptPick on_pick) override
    {
        aw::show_attempts(parent, title, records, history_dir, std::move(on_pick), *prompts_);
    }

    void open_image_editor(QWidget* parent, const ImageEditRequest& request, ImageEditAccepted on_accepted) override
    {
        aw::open_image_editor(parent, request, std::move(on_accepted), *prompts_);
    }

    void open_image_history(QWidget* parent, const ImageHistoryRequest& request, HistoryRegenerate regenerate,
                            HistoryAccepted on_accepted) override
    {
        aw::open_image_history(parent, request, std::move(regenerate), std::move(on_accepted), *prompts_);
    }

private:
    // Built anew for each call from copies, so the bundle shares ownership of the boxes instead of
    // borrowing them.
    AssistantServices chat_services() const { return {prompts_, open_gateway_config_}; }

    std::shared_ptr<UserPrompts> prompts_;
    GatewayConfigOpener open_gateway_config_;
};

}  // namespace

// Callers get the interface only; the class itself stays private to this source file.
std::shared_ptr<GenerationAssistants> make_program_assistants(std::shared_ptr<UserPrompts> prompts,
                                                              GatewayConfigOpener open_gateway_config)
{
    return std::make_shared<ProgramAssistants>(std::move(prompts), std::move(open_gateway_config));
}

}  // namespace cq
