/*
 * Keeps the program's one assistants object in a slot that the getter and the setter both reach
 * through installed(). The slot starts empty and gets a placeholder at the first request that
 * finds it so; installing another object earlier means no placeholder is built. The placeholder
 * answers each request with a message box and drops its callbacks.
 */
#include "generation/widgets/generation_assistants.h"

#include <utility>

namespace cq {
namespace {

class PlaceholderAssistants : public GenerationAssistants {
public:
    // A null `prompts` is resolved once here, so the methods below use prompts_ without checking
    // it.
    explicit PlaceholderAssistants(std::shared_ptr<UserPrompts> prompts)
        : prompts_(prompts_or_widgets(std::move(prompts)))
    {}

    void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest&, OptimizeResult) override
    {
        prompts_->information(parent, QStringLiteral("提示"), QStringLiteral("提示词优化功能尚未提供"));
    }

    void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest&, AutoResult) override
    {
        prompts_->information(parent, QStringLiteral("提示"), QStringLiteral("全自动生成功能尚未提供"));
    }

    void translate_dialogue_with_dialog(QWidget* parent, const QString&, const QString&, const QString&, const QString&,
                                        const QString&, TranslateResult) override
    {
        prompts_->information(parent, QStringLiteral("提示"), QStringLiteral("对话翻译功能尚未提供"));
    }

    void show_attempts(QWidget* parent, const QString&, const Json&, const QString&, AttemptPick) override
    {
        prompts_->information(parent, QStringLiteral("提示"), QStringLiteral("生成历史查看功能尚未提供"));
    }

    void open_image_editor(QWidget* parent, const ImageEditRequest&, ImageEditAccepted) override
    {
        prompts_->information(parent, QStringLiteral("提示"), QStringLiteral("修改成图功能尚未提供"));
    }

    void open_image_history(QWidget* parent, const ImageHistoryRequest&, HistoryRegenerate, HistoryAccepted) override
    {
        prompts_->information(parent, QStringLiteral("提示"), QStringLiteral("修改历史功能尚未提供"));
    }

private:
    std::shared_ptr<UserPrompts> prompts_;
};

// Handed out by reference, so that filling or replacing it changes what the next caller gets.
std::shared_ptr<GenerationAssistants>& installed()
{
    // Never destroyed: dialogs may still ask while the program goes down.
    static auto* slot = new std::shared_ptr<GenerationAssistants>();
    return *slot;
}

}  // namespace

std::shared_ptr<GenerationAssistants> make_placeholder_assistants(std::shared_ptr<UserPrompts> prompts)
{
    return std::make_shared<PlaceholderAssistants>(std::move(prompts));
}

std::shared_ptr<GenerationAssistants> generation_assistants()
{
    std::shared_ptr<GenerationAssistants>& slot = installed();
    // Empty at the first request and again after a null was installed: the placeholder comes back
    // here, not in the setter.
    if (!slot)
        slot = make_placeholder_assistants();
    // The caller's copy keeps this object alive even if another is installed meanwhile.
    return slot;
}

void set_generation_assistants(std::shared_ptr<GenerationAssistants> assistants)
{
    installed() = std::move(assistants);
}

}  // namespace cq
