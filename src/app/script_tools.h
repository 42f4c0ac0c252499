// What the main window uses of the script tools: so far the LLM storyboard
// rewrite. The window opens the rewrite dialog through its dialog manager
// and applies the rewritten shots when the dialog is accepted; the dialog
// itself comes with the script tools, and until then the placeholder service
// offers none.
#pragma once

#include "data/json_values.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace cq {

// The LLM storyboard rewrite: modeless, deleted on close. It works on its own
// copy of the shots, changes no file, and emits `accepted` once the user has
// confirmed a successful rewrite.
class StoryboardLLMEditDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // The rewritten shots of the last successful run; empty before one.
    virtual Json result_shots() const = 0;
};

class ScriptToolsService {
public:
    virtual ~ScriptToolsService() = default;
    // A new rewrite dialog for `shots` of the storyboard at `storyboard_path`
    // (shown by the dialog only), or nullptr when the tool is not available.
    virtual StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json& shots,
                                                                       const QString& storyboard_path,
                                                                       QWidget* parent) = 0;
};

// Offers no tool: the window then says the feature is not there yet.
std::unique_ptr<ScriptToolsService> make_placeholder_script_tools();

}  // namespace cq
