#include "assistants/widgets/dialogue_translator_dialog.h"

namespace cq::assistant_windows {

void translate_dialogue_with_dialog(QWidget* parent, const QString&, const QString&, const QString&, const QString&,
                                    const QString&, GenerationAssistants::TranslateResult, UserPrompts& prompts)
{
    prompts.information(parent, QStringLiteral("提示"), QStringLiteral("对话翻译功能尚未提供"));
}

}  // namespace cq::assistant_windows
