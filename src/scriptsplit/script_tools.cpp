/*
 * Hands out the script-tool dialogs behind one service interface, made by two factory functions.
 * The placeholder service answers with null, and the working service derives from it and overrides
 * just the fill and reanalyze requests. Split, merge and storyboard edit requests therefore give
 * null from either service, so a caller has to test the pointer before it uses a dialog.
 */
#include "scriptsplit/script_tools.h"

#include "scriptsplit/resource_fill_dialog.h"
#include "scriptsplit/resource_reanalyze_dialog.h"

namespace cq {
namespace {

class PlaceholderScriptTools : public ScriptToolsService {
public:
    ScriptSplitDialog* create_script_split_dialog(const Json&, QWidget*) override { return nullptr; }
    ResourceFillDialog* create_resource_fill_dialog(const Json&, QWidget*) override { return nullptr; }
    ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json&, QWidget*) override { return nullptr; }
    ResourceMergeDialog* create_resource_merge_dialog(std::vector<MergeKindInput>, const QString&, QWidget*,
                                                      MergeImageCallback) override
    {
        return nullptr;
    }
    StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json&, const QString&, QWidget*) override
    {
        return nullptr;
    }
};

// Methods not overridden here fall through to the null answers of the base class.
class ScriptTools : public PlaceholderScriptTools {
public:
    explicit ScriptTools(std::shared_ptr<UserPrompts> prompts) : prompts_(std::move(prompts)) {}
    ResourceFillDialog* create_resource_fill_dialog(const Json& prefill, QWidget* parent) override
    {
        // Both dialog kinds receive the same prompts object, which the service keeps alive through
        // its shared pointer.
        return new ResourceFillToolDialog(prefill, parent, prompts_);
    }
    ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json& prefill, QWidget* parent) override
    {
        return new ResourceReanalyzeToolDialog(prefill, parent, prompts_);
    }

private:
    std::shared_ptr<UserPrompts> prompts_;
};

}  // namespace

std::unique_ptr<ScriptToolsService> make_placeholder_script_tools()
{
    return std::make_unique<PlaceholderScriptTools>();
}

std::unique_ptr<ScriptToolsService> make_script_tools(std::shared_ptr<UserPrompts> prompts)
{
    return std::make_unique<ScriptTools>(std::move(prompts));
}

}  // namespace cq
