// The project image picker: a modeless dialog listing every image of the
// open characters, props, scenes and camera set-ups (with a type filter, a
// search field and a preview), which also accepts a picture file from
// outside the project. Each acceptance hands (path, ReferenceSource) to
// `result_callback` once. The main window opens it through its own dialog
// manager, so at most one exists; see MainWindow::select_project_image.
#pragma once

#include "data/json_values.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace cq {

class MainWindow;

class ProjectImageSelectorDialog : public QDialog {
    Q_OBJECT
public:
    // `resource_type`: "all", "character", "prop" or "scene" ("camera" lists
    // scenes). A `default_dir` that is no existing folder is dropped.
    ProjectImageSelectorDialog(MainWindow* main_window, const QString& title = QStringLiteral("选择图片"),
                               const QString& resource_type = QStringLiteral("all"), QWidget* parent = nullptr,
                               const QString& default_dir = QString());

    // Receives the selection once per acceptance; none by default.
    std::function<void(const QString& path, const Json& source)> result_callback;

    std::pair<QString, Json> get_selection() const { return {selected_path, selected_source}; }

    QString resource_type() const { return resource_type_; }
    QString default_dir() const { return default_dir_; }

    // The widgets, for the window's tests.
    QPushButton* external_button() const { return external_button_; }
    QComboBox* type_combo() const { return type_combo_; }
    QLineEdit* search_edit() const { return search_edit_; }
    QTreeWidget* tree() const { return tree_; }
    QLabel* preview_label() const { return preview_label_; }
    QLabel* path_label() const { return path_label_; }
    QPushButton* confirm_button() const { return confirm_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    // The path the preview stands for ("" for none).
    QString preview_path() const { return preview_path_; }
    // The `ReferenceSource` of a row; null for headings and the set-up group.
    const Json* row_source(const QTreeWidgetItem* item) const;

    // The slots behind the controls.
    void _populate();
    void _filter_tree(const QString& text);
    void _on_type_changed();
    void _on_current_changed();
    void _on_item_double_clicked(QTreeWidgetItem* item);
    void _on_confirm();
    void _on_select_external();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows `path` in the preview; a picture is decoded on a thread, and
    // `then` hears whether it decoded once it is shown (not when another
    // path was shown meanwhile).
    void show_preview(const QString& path, std::function<void(bool decoded)> then = {});
    void preview_message(const QString& text, const char* colour);
    void accept_row(const QTreeWidgetItem* item);

    MainWindow* main_window_;
    QString resource_type_;
    QString default_dir_;
    QString selected_path;
    Json selected_source;
    std::vector<Json> row_sources_;  // indexed by the rows' item data
    QString preview_path_;
    quint64 preview_number_ = 0;  // which show_preview the preview is from
    // While a file dialog of the picker is open, and the answer of an
    // earlier outside file that came meanwhile (given if that dialog
    // chooses nothing).
    bool choosing_file_ = false;
    std::function<void()> held_answer_;

    QPushButton* external_button_ = nullptr;
    QComboBox* type_combo_ = nullptr;
    QLineEdit* search_edit_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* preview_label_ = nullptr;
    QLabel* path_label_ = nullptr;
    QPushButton* confirm_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace cq
