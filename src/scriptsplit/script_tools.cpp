#include "scriptsplit/script_tools.h"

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

}  // namespace

std::unique_ptr<ScriptToolsService> make_placeholder_script_tools()
{
    return std::make_unique<PlaceholderScriptTools>();
}

}  // namespace cq
