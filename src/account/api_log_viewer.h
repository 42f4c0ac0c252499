// The call journal viewer "API 调用日志": the calls of the open project and
// the calls that belong to no project, newest first, filtered by API name,
// with the full parameters and request body of the selected call. Reads the
// journal on opening and on "刷新" only, on a thread of its own (the journal
// only grows): the dialog answers meanwhile and says "正在读取日志…". A
// long-used journal holds a hundred thousand calls: the table is a model the
// view asks for the rows it paints, and a filter keeps positions, not rows.
// GUI thread only.
#pragma once

#include "data/json_values.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTableView;
class QTextEdit;

namespace cq {

// What one read of the journal brings: the entries (newest first), the API
// name each is filed under, and the filter's items.
struct ApiLogRead {
    std::vector<Json> entries;
    std::vector<QString> names;
    QStringList filter_items;
};

// The rows of the viewer's table: 调用时间, API, 状态, 访问地址, 消息 of the
// entries a filter kept, each cell's text made when the view asks for it.
class ApiLogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ApiLogTableModel(QObject* parent = nullptr);

    // Shows the entries of `read` at `rows` (positions in read->entries).
    void show_rows(std::shared_ptr<const ApiLogRead> read, std::vector<int> rows);
    // The entry at a row, nullptr outside the rows.
    const Json* entry(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const ApiLogRead> read_;
    std::vector<int> rows_;
};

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
    QTableView* table() const { return table_; }
    QTextEdit* detail() const { return detail_; }
    QSplitter* splitter() const { return splitter_; }
    QPushButton* refresh_button() const { return refresh_button_; }

private:
    void take_read(std::shared_ptr<const ApiLogRead> read);
    void refill_filter();
    void refill_table();
    void show_selected();

    QString project_path_;
    QString default_api_name_;
    QStringList project_files_;
    std::shared_ptr<const ApiLogRead> read_;
    int load_id_ = 0;
    bool loading_ = false;

    QComboBox* api_filter_ = nullptr;
    QLabel* project_label_ = nullptr;
    QTableView* table_ = nullptr;
    ApiLogTableModel* model_ = nullptr;
    QTextEdit* detail_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace cq
