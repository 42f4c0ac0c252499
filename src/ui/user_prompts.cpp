#include "ui/user_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <vector>

namespace cq {
namespace {

int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preselected)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(preselected);
    return box.exec();
}

void notice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    show_box(parent, icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool question(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButton preselected)
{
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, preselected) ==
           QMessageBox::Yes;
}

class WidgetPrompts : public UserPrompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        notice(parent, QMessageBox::Information, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        notice(parent, QMessageBox::Warning, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override
    {
        notice(parent, QMessageBox::Critical, title, text);
    }
    bool confirm(QWidget* parent, const QString& title, const QString& text) override
    {
        return question(parent, title, text, QMessageBox::Yes);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override
    {
        return question(parent, title, text, QMessageBox::No);
    }
    int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        std::vector<QAbstractButton*> added;
        for (const QString& label : buttons)
            added.push_back(box.addButton(label, QMessageBox::ActionRole));
        if (!added.empty())
            box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        box.exec();
        for (size_t i = 0; i < added.size(); ++i) {
            if (box.clickedButton() == added[i])
                return static_cast<int>(i);
        }
        return -1;
    }
    QString open_file_name(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    }
    QString save_file_name(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    }
    QStringList open_file_names(QWidget* parent, const QString& title, const QString& start,
                                const QString& filter) override
    {
        return QFileDialog::getOpenFileNames(parent, title, start, filter);
    }
    bool open_folder(const QString& folder, QString* error) override
    {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            return true;
        if (error)
            *error = folder;
        return false;
    }
};

}  // namespace

QStringList UserPrompts::open_file_names(QWidget* parent, const QString& title, const QString& start,
                                         const QString& filter)
{
    const QString one = open_file_name(parent, title, start, filter);
    return one.isEmpty() ? QStringList() : QStringList{one};
}

std::shared_ptr<UserPrompts> widget_prompts()
{
    static const std::shared_ptr<UserPrompts> prompts = std::make_shared<WidgetPrompts>();
    return prompts;
}

UserPrompts& prompts_or_widgets(UserPrompts* prompts)
{
    return prompts ? *prompts : *widget_prompts();
}

std::shared_ptr<UserPrompts> prompts_or_widgets(std::shared_ptr<UserPrompts> prompts)
{
    return prompts ? std::move(prompts) : widget_prompts();
}

}  // namespace cq
