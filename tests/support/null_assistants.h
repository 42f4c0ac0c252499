// Assistants that do nothing: a test overrides the requests it watches and
// inherits silence for the rest, so a new assistant touches one file here.
#pragma once

#include "generation/widgets/generation_assistants.h"

namespace cq::test {

class NullAssistants : public GenerationAssistants {
public:
    void optimize_prompt_with_dialog(QWidget*, const OptimizeRequest&, OptimizeResult) override {}
    void open_auto_gen_dialog(QWidget*, const AutoGenRequest&, AutoResult) override {}
    void translate_dialogue_with_dialog(QWidget*, const QString&, const QString&, const QString&, const QString&,
                                        const QString&, TranslateResult) override
    {}
    void show_attempts(QWidget*, const QString&, const Json&, const QString&, AttemptPick) override {}
    void open_image_editor(QWidget*, const ImageEditRequest&, ImageEditAccepted) override {}
    void open_image_history(QWidget*, const ImageHistoryRequest&, HistoryRegenerate, HistoryAccepted) override {}
};

}  // namespace cq::test
