// The call journal viewer "API 调用日志": the calls of the open project and
// the calls that belong to no project, newest first, filtered by API name,
// with the full parameters and request body of the selected call. Reads the
// journal on opening and on "刷新" only, on a thread of its own (the journal
// only grows): the dialog answers meanwhile and says "正在读取日志…".
// GUI thread only.
#pragma once

#include "data/json_values.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTextEdit;

namespace cq {

class ApiLogViewerDialog : public QDialog {
    Q_OBJECT
public:
    // Empty `project_path` and `project_files`: every entry is shown.
    explicit ApiLogViewerDialog(QWidget* parent = nullptr, const QString& project_path = QString(),
                                const QString& default_api_name = QString(), const QStringList& project_files = {});

    // Starts reading the journal again; the filter and the table are refilled
    // when it is in (the newest read wins).
    void load_logs();
    // Whether a read is under way.
    bool loading() const { return loading_; }

    QComboBox* api_filter() const { return api_filter_; }
    QLabel* project_label() const { return project_label_; }
    QTableWidget* table() const { return table_; }
    QTextEdit* detail() const { return detail_; }
    QSplitter* splitter() const { return splitter_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    // The entries that belong to the project, newest first.
    const std::vector<Json>& entries() const { return entries_; }
    // The entries the table shows, in row order.
    const std::vector<Json>& shown_entries() const { return shown_; }

private:
    void refill_filter();
    void refill_table();
    void show_selected();

    QString project_path_;
    QString default_api_name_;
    QStringList project_files_;
    std::vector<Json> entries_;
    std::vector<Json> shown_;
    int load_id_ = 0;
    bool loading_ = false;

    QComboBox* api_filter_ = nullptr;
    QLabel* project_label_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTextEdit* detail_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace cq
