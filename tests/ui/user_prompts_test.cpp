// The real boxes behind UserPrompts: their icon, buttons, preselected button
// and plain text, and the answer each click gives.
#include "ui/user_prompts.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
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

// On the program's way out, its window gone, nothing opens: a box would keep
// the process until someone answered it. Questions answer No; afterwards the
// boxes open again.
TEST(UserPrompts, WhileTheProgramLeavesNoBoxOpensAndQuestionsAnswerNo)
{
    cq::UserPrompts& prompts = *cq::widget_prompts();
    QStringList opened;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&opened] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            opened << box->windowTitle();
            box->close();
        }
    });
    watch.start(20);
    {
        const cq::NoBoxesWhileLeaving leaving;
        const cq::NoBoxesWhileLeaving nested;
        prompts.information(nullptr, QStringLiteral("生成成功"), QStringLiteral("已保存"));
        prompts.warning(nullptr, QStringLiteral("提示"), QString());
        prompts.error(nullptr, QStringLiteral("提示"), QString());
        EXPECT_FALSE(prompts.confirm(nullptr, QStringLiteral("问题"), QString()));
        EXPECT_FALSE(prompts.ask_yes_no(nullptr, QStringLiteral("问题"), QString()));
        EXPECT_EQ(prompts.choose(nullptr, QStringLiteral("选择"), QString(), {QStringLiteral("甲")}), -1);
        EXPECT_EQ(prompts.open_file_name(nullptr, QStringLiteral("打开"), QString(), QString()), QString());
        EXPECT_EQ(prompts.save_file_name(nullptr, QStringLiteral("保存"), QString(), QString()), QString());
        EXPECT_TRUE(prompts.open_file_names(nullptr, QStringLiteral("打开"), QString(), QString()).isEmpty());
    }
    watch.stop();
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QStringLiteral(", ")).toStdString();
    const BoxSeen seen = answer_box(
        [&] { prompts.information(nullptr, QStringLiteral("提示"), QStringLiteral("又能显示")); }, QMessageBox::Ok);
    EXPECT_EQ(seen.text, QStringLiteral("又能显示"));
}

// A screen reader presses a button through its accessible action, which no
// modal box keeps from the window behind it.
void press(QAbstractButton* button)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

void answer_the_box_on_top()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->defaultButton()->click();
}

// A tool dialog as the dialog manager keeps one: deleted on close, with a
// 关闭 button.
struct ToolDialog {
    QPointer<QDialog> dialog = new QDialog;
    QPushButton* close = new QPushButton(QStringLiteral("关闭"), dialog);

    explicit ToolDialog(bool rejects = false)
    {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (rejects)
            QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
        else
            QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
        dialog->show();
    }
    ~ToolDialog() { delete dialog; }
    ToolDialog(const ToolDialog&) = delete;
    ToolDialog& operator=(const ToolDialog&) = delete;
};

void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The dialog that opened a box is closed or let go while the box is up: it
// goes once the box has been answered, never inside the box's loop (that
// took the box, its child, and the code waiting for the answer with it).
TEST(UserPrompts, ADialogClosedWhileItsBoxIsUpGoesOnlyAfterTheAnswer)
{
    cq::UserPrompts& prompts = *cq::widget_prompts();
    const struct {
        const char* what;
        bool rejects;
        std::function<void(ToolDialog&)> let_go;
        bool hides;
    } cases[] = {
        {"关闭 closes it", false, [](ToolDialog& t) { press(t.close); }, true},
        {"关闭 rejects it", true, [](ToolDialog& t) { press(t.close); }, true},
        {"its owner lets it go", false, [](ToolDialog& t) { t.dialog->deleteLater(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolDialog tool(c.rejects);
        bool kept_while_asking = false;
        QTimer::singleShot(0, [&] {
            c.let_go(tool);
            // The press takes effect a moment later, as a click's does.
            if (c.hides) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !tool.dialog || !tool.dialog->isVisible(); }, 1000));
            }
            QCoreApplication::processEvents();
            kept_while_asking = !tool.dialog.isNull();
            answer_the_box_on_top();
        });
        prompts.information(tool.dialog, QStringLiteral("修复完成"), QStringLiteral("已修复 0 个 JSON 路径"));
        EXPECT_TRUE(kept_while_asking);
        ASSERT_FALSE(tool.dialog.isNull()) << "the code after the box still has its dialog";
        flush_deletes();
        EXPECT_TRUE(tool.dialog.isNull());
    }

    // A box opened from another box's loop: the dialog waits for both.
    ToolDialog tool;
    bool kept_after_the_inner_box = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            press(tool.close);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !tool.dialog || !tool.dialog->isVisible(); }, 1000));
            answer_the_box_on_top();
        });
        prompts.confirm(tool.dialog, QStringLiteral("第二个"), QStringLiteral("二"));
        QCoreApplication::processEvents();
        kept_after_the_inner_box = !tool.dialog.isNull();
        answer_the_box_on_top();
    });
    prompts.information(tool.dialog, QStringLiteral("第一个"), QStringLiteral("一"));
    EXPECT_TRUE(kept_after_the_inner_box);
    ASSERT_FALSE(tool.dialog.isNull());
    flush_deletes();
    EXPECT_TRUE(tool.dialog.isNull());
}

}  // namespace
