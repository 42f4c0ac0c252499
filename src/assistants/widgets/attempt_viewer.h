// The windows that show automatic attempts:
//  - AttemptDetailDialog: one attempt's picture beside two tabs, the
//    scorers' full verdicts ("评分与评语") and the prompt diff ("提示词差异":
//    source → optimised, previous attempt → this one). One at a time:
//    asking for another attempt's details shows that attempt in it;
//  - AttemptsViewerDialog: every attempt of one picture as cards, newest
//    first, with "选为结果" when the caller can take a pick (the pick is
//    handed over and the viewer closes).
// Pictures open in the program's own preview. Rich texts carry outside text
// escaped. `show_attempts` is the entry of the program's assistants
// (program_assistants.h). GUI thread only.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/generation_assistants.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTabWidget;
class QTextBrowser;

namespace cq {

class AttemptCardList;

class AttemptDetailDialog : public QDialog {
    Q_OBJECT
public:
    AttemptDetailDialog(const Json& record, QWidget* parent = nullptr,
                        const std::optional<Json>& prev_record = std::nullopt);

    const Json& record() const { return record_; }
    // Shows another attempt.
    void set_record(const Json& record, const std::optional<Json>& prev_record = std::nullopt);
    void open_picture();

    QLabel* picture_label = nullptr;
    QLabel* path_label = nullptr;
    QPushButton* open_btn = nullptr;
    QTabWidget* tabs = nullptr;
    QTextBrowser* reasons_view = nullptr;
    QTextBrowser* diff_view = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Json record_;
};

// The one detail dialog (default dialog manager), showing `record`.
AttemptDetailDialog* show_attempt_details(QWidget* parent, const Json& record,
                                          const std::optional<Json>& prev_record = std::nullopt);

class AttemptsViewerDialog : public QDialog {
    Q_OBJECT
public:
    // `records` in any order: they are sorted by time (oldest first) and
    // shown newest first. `prompts`: the boxes of "重新获取" (the real ones
    // when null). `history_dir`: the folder of the history file the records
    // were read from, where "重新获取" writes (none without it).
    AttemptsViewerDialog(const QString& title, const Json& records, QWidget* parent = nullptr,
                         GenerationAssistants::AttemptPick on_pick = {}, std::shared_ptr<UserPrompts> prompts = {},
                         const QString& history_dir = QString());

    // The records in time order, oldest first, as they stand now.
    const Json& records() const { return records_; }
    void show_details(const Json& record);
    void pick(const Json& record);

    QLabel* head_label = nullptr;
    AttemptCardList* cards = nullptr;
    QPushButton* close_btn = nullptr;

private:
    Json records_;
    GenerationAssistants::AttemptPick on_pick_;
};

namespace assistant_windows {

void show_attempts(QWidget* parent, const QString& title, const Json& records, const QString& history_dir,
                   GenerationAssistants::AttemptPick on_pick, UserPrompts& prompts);

}  // namespace assistant_windows

}  // namespace cq
