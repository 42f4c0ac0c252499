// The real boxes behind UserPrompts: their icon, buttons, preselected button
// and plain text, and the answer each click gives.
#include "ui/user_prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct BoxSeen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton preselected = QMessageBox::NoButton;
    Qt::TextFormat format = Qt::AutoText;
    QString title;
    QString text;
};

// Runs `ask` and clicks `click` in the box it opens; returns what the box was.
BoxSeen answer_box(const std::function<void()>& ask, QMessageBox::StandardButton click)
{
    BoxSeen seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.preselected = box->standardButton(box->defaultButton());
        seen.format = box->textFormat();
        seen.title = box->windowTitle();
        seen.text = box->text();
        box->button(click)->click();
    });
    ask();
    return seen;
}

TEST(UserPrompts, NoticesAreOkBoxesOfPlainText)
{
    cq::UserPrompts& prompts = *cq::widget_prompts();
    const QString text = QStringLiteral("<b>HTTP 500</b>");
    const struct {
        std::function<void()> ask;
        QMessageBox::Icon icon;
    } cases[] = {
        {[&] { prompts.information(nullptr, QStringLiteral("提示"), text); }, QMessageBox::Information},
        {[&] { prompts.warning(nullptr, QStringLiteral("提示"), text); }, QMessageBox::Warning},
        {[&] { prompts.error(nullptr, QStringLiteral("提示"), text); }, QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        const BoxSeen seen = answer_box(c.ask, QMessageBox::Ok);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.title, QStringLiteral("提示"));
        EXPECT_EQ(seen.text, text);
    }
}

TEST(UserPrompts, QuestionsPreselectTheirButtonAndAnswerYesOnlyForYes)
{
    cq::UserPrompts& prompts = *cq::widget_prompts();
    using Ask = bool (cq::UserPrompts::*)(QWidget*, const QString&, const QString&);
    const struct {
        Ask ask;
        QMessageBox::StandardButton preselected;
    } cases[] = {
        {&cq::UserPrompts::confirm, QMessageBox::Yes},
        {&cq::UserPrompts::ask_yes_no, QMessageBox::No},
    };
    for (const auto& c : cases) {
        for (const QMessageBox::StandardButton click : {QMessageBox::Yes, QMessageBox::No}) {
            bool answer = false;
            const BoxSeen seen = answer_box(
                [&] { answer = (prompts.*c.ask)(nullptr, QStringLiteral("问题"), QStringLiteral("<i>a</i>")); }, click);
            EXPECT_EQ(seen.icon, QMessageBox::Question);
            EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(seen.preselected, c.preselected);
            EXPECT_EQ(seen.format, Qt::PlainText);
            EXPECT_EQ(answer, click == QMessageBox::Yes);
        }
    }
}

}  // namespace
