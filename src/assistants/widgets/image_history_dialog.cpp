#include "assistants/widgets/image_history_dialog.h"

namespace cq::assistant_windows {

void open_image_history(QWidget* parent, const ImageHistoryRequest&, GenerationAssistants::HistoryRegenerate,
                        GenerationAssistants::HistoryAccepted, UserPrompts& prompts)
{
    prompts.information(parent, QStringLiteral("提示"), QStringLiteral("修改历史功能尚未提供"));
}

}  // namespace cq::assistant_windows
