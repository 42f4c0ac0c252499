#include "assistants/widgets/image_edit_dialog.h"

namespace cq::assistant_windows {

void open_image_editor(QWidget* parent, const ImageEditRequest&, GenerationAssistants::ImageEditAccepted,
                       UserPrompts& prompts)
{
    prompts.information(parent, QStringLiteral("提示"), QStringLiteral("修改成图功能尚未提供"));
}

}  // namespace cq::assistant_windows
