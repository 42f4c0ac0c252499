#include "assistants/widgets/auto_image_gen_dialog.h"

namespace cq::assistant_windows {

void open_auto_gen_dialog(QWidget* parent, const AutoGenRequest&, GenerationAssistants::AutoResult,
                          UserPrompts& prompts)
{
    prompts.information(parent, QStringLiteral("提示"), QStringLiteral("全自动生成功能尚未提供"));
}

}  // namespace cq::assistant_windows
