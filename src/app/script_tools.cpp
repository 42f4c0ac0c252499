/*
 * Supplies a script tools service that answers nullptr to every request for a rewrite dialog, so
 * callers must check the result first.
 */
#include "app/script_tools.h"

namespace cq {
namespace {

class PlaceholderScriptTools : public ScriptToolsService {
public:
    StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json&, const QString&, QWidget*) override
    {
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<ScriptToolsService> make_placeholder_script_tools()
{
    return std::make_unique<PlaceholderScriptTools>();
}

}  // namespace cq
