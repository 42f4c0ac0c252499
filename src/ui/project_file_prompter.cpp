#include "ui/project_file_prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace cq {

bool WidgetProjectFilePrompter::ask_yes_no(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString WidgetProjectFilePrompter::choose_save_path(const QString& title, const QString& proposed_path,
                                                    const QString& filter)
{
    return QFileDialog::getSaveFileName(parent_, title, proposed_path, filter);
}

void WidgetProjectFilePrompter::warn(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace cq
