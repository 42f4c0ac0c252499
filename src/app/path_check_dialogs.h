// The two windows of the file-path check: PathFormatDialog asks for the
// separator style to convert to, PathCheckResultDialog reports every path
// found with its location, old and new form, whether it was fixed and
// whether its file exists. Both are modeless single instances of the main
// window's dialog manager; the check itself is in path_check.h.
#pragma once

#include "workspace/path_check.h"

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace cq {

class PathFormatDialog : public QDialog {
    Q_OBJECT
public:
    // An empty format means the running system's default.
    explicit PathFormatDialog(QWidget* parent = nullptr, const QString& default_format = QString());

    // The format last checked ("windows" or "linux").
    QString selected_format;

    QCheckBox* windows_check = nullptr;
    QCheckBox* linux_check = nullptr;
    QLabel* hint_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* start_btn = nullptr;
};

class PathCheckResultDialog : public QDialog {
    Q_OBJECT
public:
    PathCheckResultDialog(QWidget* parent, const std::vector<PathCheckResult>& results, const QString& target_format);

    QLabel* summary_label = nullptr;
    QTableWidget* table = nullptr;
    QPushButton* close_btn = nullptr;
};

// "共检查 {n} 条路径，格式修正 {fixed} 条，文件缺失 {missing} 条。"
QString path_check_summary(const std::vector<PathCheckResult>& results);

}  // namespace cq
