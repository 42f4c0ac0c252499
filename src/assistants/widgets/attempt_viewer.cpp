#include "assistants/widgets/attempt_viewer.h"

namespace cq::assistant_windows {

void show_attempts(QWidget* parent, const QString&, const Json&, GenerationAssistants::AttemptPick,
                   UserPrompts& prompts)
{
    prompts.information(parent, QStringLiteral("提示"), QStringLiteral("生成历史查看功能尚未提供"));
}

}  // namespace cq::assistant_windows
