// The questions ensure_project_files asks, put to the user through the
// user prompts on a parent window (the plain Qt dialogs unless
// other prompts are given; they must outlive this object).
#pragma once

#include "data/project_manager.h"

class QWidget;

namespace cq {

class UserPrompts;

class WidgetProjectFilePrompter : public ProjectFilePrompter {
public:
    explicit WidgetProjectFilePrompter(QWidget* parent, UserPrompts* prompts = nullptr);
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString choose_save_path(const QString& title, const QString& proposed_path, const QString& filter) override;
    void warn(const QString& title, const QString& text) override;
    void inform(const QString& title, const QString& text) override;

private:
    QWidget* parent_;
    UserPrompts* prompts_;
};

}  // namespace cq
