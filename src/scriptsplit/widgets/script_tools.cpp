/*
 * Hands out the script tools' dialogs through one service interface, in a working form and in a
 * placeholder form that answers nullptr to every request. In the working form the split dialog
 * gets a whole ToolContext, through which it can open further tools, report written files and ask
 * which storyboard is open; the other dialogs get only the shared prompts besides their arguments.
 * Both classes are local here, and callers obtain them through the two factory functions at the
 * end.
 */
#include "scriptsplit/widgets/script_tools.h"

#include "scriptsplit/widgets/resource_fill_dialog.h"
#include "scriptsplit/widgets/resource_merge_dialog.h"
#include "scriptsplit/widgets/resource_reanalyze_dialog.h"
#include "scriptsplit/widgets/script_split_dialog.h"
#include "scriptsplit/widgets/storyboard_llm_edit_dialog.h"
#include "ui/user_prompts.h"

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

class ScriptTools : public ScriptToolsService {
public:
    // An empty `prompts` is replaced by the widget prompts here, so the create methods pass
    // `prompts_` on without testing it.
    explicit ScriptTools(std::shared_ptr<UserPrompts> prompts)
        : prompts_(prompts ? std::move(prompts) : widget_prompts())
    {}
    ScriptSplitDialog* create_script_split_dialog(const Json& prefill, QWidget* parent) override
    {
        return new ScriptSplitToolDialog(prefill, parent, context());
    }
    ResourceFillDialog* create_resource_fill_dialog(const Json& prefill, QWidget* parent) override
    {
        return new ResourceFillToolDialog(prefill, parent, prompts_);
    }
    ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json& prefill, QWidget* parent) override
    {
        return new ResourceReanalyzeToolDialog(prefill, parent, prompts_);
    }
    ResourceMergeDialog* create_resource_merge_dialog(std::vector<MergeKindInput> kind_datas,
                                                      const QString& default_kind, QWidget* parent,
                                                      MergeImageCallback select_image) override
    {
        // The list and the callback arrive by value and are moved on. The documents inside stay
        // shared through their shared_ptr, so the tool's edits appear in the caller's documents
        // too.
        return new ResourceMergeToolDialog(std::move(kind_datas), default_kind, parent, std::move(select_image),
                                           prompts_);
    }
    StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json& shots, const QString& storyboard_path,
                                                               QWidget* parent) override
    {
        return new StoryboardLLMEditToolDialog(shots, storyboard_path, parent, prompts_);
    }

private:
    // Built anew for each split dialog, so it carries the open-storyboard callback set by then;
    // one set later reaches only dialogs made afterwards. `tools` and `reports` point into this
    // service, which therefore has to outlive the dialogs that hold the context.
    ToolContext context()
    {
        ToolContext c;
        c.tools = this;
        c.reports = &file_reports();
        c.prompts = prompts_;
        c.open_storyboard = open_storyboard();
        return c;
    }
    std::shared_ptr<UserPrompts> prompts_;
};

}  // namespace

std::unique_ptr<ScriptToolsService> make_script_tools(std::shared_ptr<UserPrompts> prompts)
{
    return std::make_unique<ScriptTools>(std::move(prompts));
}

std::unique_ptr<ScriptToolsService> make_placeholder_script_tools()
{
    return std::make_unique<PlaceholderScriptTools>();
}

}  // namespace cq
