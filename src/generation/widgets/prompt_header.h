// What the generation dialogs show around their final prompt in the same
// way: the row above it and the hand-over to the prompt optimiser.
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/user_prompts.h"

#include <QString>
#include <QStringList>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace cq {

struct PromptHeader {
    QPushButton* optimize_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
};

// The row above a final prompt, added to `layout`: `label`, then
// "优化提示词" and "刷新" (tool tip `refresh_tip`) at the right. `between`
// adds a dialog's own buttons between the two.
PromptHeader add_prompt_header(QWidget* dialog, QBoxLayout* layout, const QString& label, const QString& refresh_tip,
                               const std::function<void(QHBoxLayout*)>& between = {});

// Opens the optimiser for `request`; a non-empty answer goes to `apply`
// while `dialog` is still open, and a failure to open becomes a warning.
void optimize_prompt(QWidget* dialog, GenerationAssistants& assistants, UserPrompts& prompts,
                     const OptimizeRequest& request, std::function<void(const QString& text)> apply);

// The picture paths of reference rows, each a path or a {path, name} map.
QStringList ref_row_paths(const Json& rows);

}  // namespace cq
