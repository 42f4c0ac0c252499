// The user's side of every box and file dialog in tests: records what was
// asked and answers from scripts instead of showing anything.
#pragma once

#include "ui/user_prompts.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cq::test {

class FakePrompts : public UserPrompts {
public:
    // `log`, when given, gets every prompt as "prompt.{line}" too.
    explicit FakePrompts(std::shared_ptr<QStringList> call_log = {}) : log(std::move(call_log)) {}

    struct Shown {
        QString kind;  // "information", "warning", "error", "confirm", "ask", "choose", "open" or "save"
        QString title;
        QString text;    // boxes only
        QString start;   // file dialogs only
        QString filter;  // file dialogs only

        // "{kind} {title} | {text}"; file dialogs "{kind} {title} | {start} | {filter}".
        QString line() const
        {
            const QString body = is_file_dialog() ? start + QStringLiteral(" | ") + filter : text;
            return QStringLiteral("%1 %2 | %3").arg(kind, title, body);
        }
        bool is_file_dialog() const { return kind == QLatin1String("open") || kind == QLatin1String("save"); }
    };

    std::vector<Shown> shown;
    // Answers of confirm and ask_yes_no in turn; `default_answer` once used up.
    std::deque<bool> answers;
    bool default_answer = false;
    // Answers of choose in turn (the button's index, -1 for a closed box);
    // -1 once used up.
    std::deque<int> choices;
    // Answers of the file dialogs in turn; "" (cancelled) once used up.
    std::deque<QString> files;
    // Answers of the multi-file dialogs in turn; once used up they take one
    // answer of `files` (nothing when that is "").
    std::deque<QStringList> file_lists;
    // open_folder records the folder and fails with this reason when set.
    QString opened_folder;
    std::optional<QString> folder_failure;
    std::shared_ptr<QStringList> log;
    // Runs inside every message box, as a modal box would.
    std::function<void(const Shown&)> on_show;
    // Runs inside every file dialog before it answers, as the user's wait
    // in it would (what the dialog's own event loop lets happen meanwhile).
    std::function<void(const Shown&)> in_file_dialog;

    QStringList lines() const
    {
        QStringList all;
        for (const Shown& s : shown)
            all.append(s.line());
        return all;
    }

    void information(QWidget*, const QString& title, const QString& text) override { box("information", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { box("warning", title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { box("error", title, text); }
    bool confirm(QWidget*, const QString& title, const QString& text) override
    {
        box("confirm", title, text);
        return answer();
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override
    {
        box("ask", title, text);
        return answer();
    }
    // Recorded as "choose {title} | {text} [{button}/{button}…]".
    int choose(QWidget*, const QString& title, const QString& text, const QStringList& buttons) override
    {
        box("choose", title, text + QStringLiteral(" [") + buttons.join(QLatin1Char('/')) + QLatin1Char(']'));
        if (choices.empty())
            return -1;
        const int c = choices.front();
        choices.pop_front();
        return c;
    }
    QString open_file_name(QWidget*, const QString& title, const QString& start, const QString& filter) override
    {
        record({QStringLiteral("open"), title, QString(), start, filter});
        wait_in_file_dialog();
        return file();
    }
    QString save_file_name(QWidget*, const QString& title, const QString& start, const QString& filter) override
    {
        record({QStringLiteral("save"), title, QString(), start, filter});
        wait_in_file_dialog();
        return file();
    }
    QStringList open_file_names(QWidget*, const QString& title, const QString& start, const QString& filter) override
    {
        record({QStringLiteral("open"), title, QString(), start, filter});
        wait_in_file_dialog();
        if (!file_lists.empty()) {
            QStringList chosen = file_lists.front();
            file_lists.pop_front();
            return chosen;
        }
        const QString one = file();
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    bool open_folder(const QString& folder, QString* error) override
    {
        opened_folder = folder;
        if (!folder_failure)
            return true;
        if (error)
            *error = *folder_failure;
        return false;
    }

private:
    void box(const char* kind, const QString& title, const QString& text)
    {
        record({QString::fromLatin1(kind), title, text, QString(), QString()});
        if (on_show) {
            const Shown just_shown = shown.back();  // the hook may ask again
            on_show(just_shown);
        }
    }
    void wait_in_file_dialog()
    {
        if (in_file_dialog) {
            const Shown just_shown = shown.back();
            in_file_dialog(just_shown);
        }
    }
    void record(Shown s)
    {
        if (log)
            log->append(QStringLiteral("prompt.") + s.line());
        shown.push_back(std::move(s));
    }
    bool answer()
    {
        if (answers.empty())
            return default_answer;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    QString file()
    {
        if (files.empty())
            return QString();
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

}  // namespace cq::test
