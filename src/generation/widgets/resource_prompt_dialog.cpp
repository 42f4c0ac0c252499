/*
 * Shows a picture's final prompt in an editable box and lets the user change, rebuild, optimise
 * and accept it. The dialog stores nothing itself: 保存 merely accepts, and the opener is left to
 * read get_prompt() and keep the text. Refreshing depends on refresh_callback, which is set after
 * construction; optimising goes through the shared generation assistant, which answers through a
 * callback.
 */
#include "generation/widgets/resource_prompt_dialog.h"

#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/ui_theme.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace cq {
namespace {

QPushButton* styled_button(const QString& text, const QString& kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    style_button(button, kind, std::nullopt);
    return button;
}

}  // namespace

namespace resource_editor {

FinalPromptDialog::FinalPromptDialog(const QString& prompt, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("最终提示词"));
    setMinimumSize(560, 400);
    auto* column = new QVBoxLayout(this);
    text_edit = new QTextEdit(this);
    // Pasted text loses its formatting here, in keeping with get_prompt, which returns plain text.
    text_edit->setAcceptRichText(false);
    text_edit->setPlainText(prompt);
    text_edit->setAccessibleName(QStringLiteral("最终提示词"));
    text_edit->setStyleSheet(
        QStringLiteral("border: 1px solid #ddd; border-radius: 4px; padding: 8px; font-size: %1px;")
            .arg(get_prompt_font_size()));
    column->addWidget(text_edit, 1);
    auto* row = new QHBoxLayout();
    row->addStretch();
    optimize_button = styled_button(QStringLiteral("优化提示词"), QStringLiteral("warning"), this);
    optimize_button->setToolTip(QStringLiteral("调用大语言模型优化当前提示词"));
    refresh_button = styled_button(QStringLiteral("刷新"), QStringLiteral("primary"), this);
    save_button = styled_button(QStringLiteral("保存"), QStringLiteral("success"), this);
    cancel_button = new QPushButton(QStringLiteral("取消"), this);
    cancel_button->setAccessibleName(QStringLiteral("取消"));
    cancel_button->setStyleSheet(QStringLiteral("padding: 5px 20px;"));
    for (QPushButton* button : {optimize_button, refresh_button, save_button, cancel_button}) {
        // QDialog would otherwise make one of the buttons its default, to be pressed by Enter.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    column->addLayout(row);
    connect(optimize_button, &QPushButton::clicked, this,
            guarded(QStringLiteral("优化提示词"), [this] { optimize(); }));
    connect(refresh_button, &QPushButton::clicked, this, guarded(QStringLiteral("刷新"), [this] { refresh(); }));
    connect(save_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

QString FinalPromptDialog::get_prompt() const
{
    return text_edit->toPlainText();
}

// Without a callback the button does nothing. An empty string does replace the text, unlike no
// value, and edits not yet saved are lost with it.
void FinalPromptDialog::refresh()
{
    if (!refresh_callback)
        return;
    if (const std::optional<QString> text = refresh_callback())
        text_edit->setPlainText(*text);
}

void FinalPromptDialog::optimize()
{
    OptimizeRequest request;
    request.prompt = get_prompt();
    request.target_type = QStringLiteral("image");
    request.target_desc = windowTitle();
    // The answer may arrive after the dialog is gone, so the callback holds a QPointer and checks
    // it first; no answer or an empty one leaves the text as it is.
    QPointer<FinalPromptDialog> self(this);
    generation_assistants()->optimize_prompt_with_dialog(this, request, [self](const std::optional<QString>& text) {
        if (self && text && !text->isEmpty())
            self->text_edit->setPlainText(*text);
    });
}

}  // namespace resource_editor

}  // namespace cq
