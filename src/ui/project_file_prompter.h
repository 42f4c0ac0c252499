// The dialogs ensure_project_files asks through, on a parent window.
#pragma once

#include "data/project_manager.h"

class QWidget;

namespace cq {

class WidgetProjectFilePrompter : public ProjectFilePrompter {
public:
    explicit WidgetProjectFilePrompter(QWidget* parent) : parent_(parent) {}
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString choose_save_path(const QString& title, const QString& proposed_path, const QString& filter) override;
    void warn(const QString& title, const QString& text) override;

private:
    QWidget* parent_;
};

}  // namespace cq
