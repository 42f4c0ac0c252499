// The batch reports of a project as windows:
//  - BatchReportListDialog ("批量生成报告"): the reports found in some output
//    folders, newest first, one two-line entry each (time, title, counts);
//    a double-click or "查看详情" opens one;
//  - BatchReportDetailDialog ("批量生成报告 - {title}"): one row per entry of
//    a report (a table over a model, painted by delegates, so a report of
//    thousands of entries opens at once): its position, name (the reason as
//    tooltip), a status badge, the reason of an entry that did not succeed,
//    attempts and score, a thumbnail of its final
//    picture (a click opens the large preview), and "查看历史" (the entry's
//    attempt history, looked up in the entry's own folder) and "查看大图".
// Both are modeless one-per-class windows of the program-wide dialog
// manager; a second request raises the open one as it is. Report texts are
// shown as plain text. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace cq {

// The text and colour of a report status ("success" → "成功" …).
QString _status_text(const QString& status);
QString _status_color(const QString& status);

class BatchReportListDialog : public QDialog {
    Q_OBJECT
public:
    BatchReportListDialog(QStringList output_dirs, QWidget* parent = nullptr,
                          std::shared_ptr<UserPrompts> prompts = {});

    // Scans the folders again and lists what it finds.
    void reload();
    // Opens the detail of the selected entry, else of the current one
    // (nothing without either).
    void open_current();
    void open_entry(const QString& path);

    const QStringList& output_dirs() const { return output_dirs_; }

    QLabel* head_label = nullptr;
    QListWidget* list = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* detail_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    QStringList output_dirs_;
    std::shared_ptr<UserPrompts> prompts_;
    std::vector<std::pair<QString, Json>> scanned_;
};

// The entries of one report, for its table.
class BatchReportItemsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        IndexColumn,
        NameColumn,
        StatusColumn,
        ReasonColumn,
        ScoreColumn,
        ThumbColumn,
        ActionColumn,
        ColumnCount
    };
    // The badge colour (StatusColumn) and the final picture's path when it
    // exists (ThumbColumn), besides the usual roles.
    static constexpr int ColorRole = Qt::UserRole + 1;
    static constexpr int PathRole = Qt::UserRole + 2;
    // The buttons an entry offers (ActionColumn): bit 1 history, bit 2 picture.
    static constexpr int ActionsRole = Qt::UserRole + 3;

    BatchReportItemsModel(Json report, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const Json& item(int row) const;
    // The "尝试/分数" text of an entry.
    static QString score_text(const Json& item);
    // The folder that holds the entry's attempt history: its own, else the
    // report's output folder.
    QString history_dir(int row) const;
    bool has_history(int row) const;
    // The final picture when its file exists, else "".
    QString picture(int row) const;
    // The picture shrunk to 80 x 60 (decoded once, on first paint).
    QPixmap thumbnail(int row) const;

private:
    Json report_;
    const Json* items_ = nullptr;
    mutable std::vector<std::optional<QString>> pictures_;
    mutable std::vector<std::optional<QPixmap>> thumbs_;
};

class BatchReportDetailDialog : public QDialog {
    Q_OBJECT
public:
    BatchReportDetailDialog(const QString& report_path, const Json& report_data, QWidget* parent = nullptr,
                            std::shared_ptr<UserPrompts> prompts = {});

    const QString& report_path() const { return report_path_; }
    void show_history(int row);
    void show_picture(int row);

    QLabel* head_label = nullptr;
    QTableView* table = nullptr;
    BatchReportItemsModel* model = nullptr;
    QPushButton* close_btn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString report_path_;
    std::shared_ptr<UserPrompts> prompts_;
};

// Shows the list over `output_dirs` (or raises the open one).
BatchReportListDialog* open_batch_report_list(const QStringList& output_dirs, QWidget* parent,
                                              std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
