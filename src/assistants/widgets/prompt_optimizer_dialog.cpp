#include "assistants/widgets/prompt_optimizer_dialog.h"

namespace cq::assistant_windows {

void optimize_prompt_with_dialog(QWidget* parent, const OptimizeRequest&, GenerationAssistants::OptimizeResult,
                                 UserPrompts& prompts)
{
    prompts.information(parent, QStringLiteral("提示"), QStringLiteral("提示词优化功能尚未提供"));
}

}  // namespace cq::assistant_windows
