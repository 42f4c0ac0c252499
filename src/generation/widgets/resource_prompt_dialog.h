// The final prompt of a character or prop picture: the text, refreshed from
// the record, optimised and saved by the resource picture flows.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QPushButton;
class QTextEdit;

namespace cq {

namespace resource_editor {

class FinalPromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit FinalPromptDialog(const QString& prompt, QWidget* parent = nullptr);

    QTextEdit* text_edit = nullptr;
    QPushButton* optimize_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
    // Rebuilds the prompt; nothing keeps the box as it is.
    std::function<std::optional<QString>()> refresh_callback;

    QString get_prompt() const;
    void refresh();
    void optimize();
};

}  // namespace resource_editor

}  // namespace cq
