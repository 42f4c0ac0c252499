// The report behind "缺失报告": every shot's missing first frame or video
// with its stored path, in a table whose rows can be selected and copied as
// tab-separated text. A snapshot: its rows do not follow later changes.
#pragma once

#include "workspace/missing_media.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace cq {

class MissingReportDialog : public QDialog {
    Q_OBJECT
public:
    MissingReportDialog(QWidget* parent, std::vector<MissingItem> missing_items);

    QLabel* summary_label() const { return summary_label_; }
    QTableWidget* table() const { return table_; }
    QPushButton* select_all_button() const { return select_all_button_; }
    QPushButton* copy_button() const { return copy_button_; }
    QPushButton* close_button() const { return close_button_; }

    // Puts the selected rows, in row order, on the clipboard: the three cells
    // joined by tabs, the rows by line feeds. Without a selection the
    // clipboard keeps its content.
    void copy_selection();

private:
    QLabel* summary_label_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* select_all_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

}  // namespace cq
