// The picker of an extracted tail frame: the frames as thumbnails, four a
// row, newest first; the first starts selected. The thumbnails are decoded
// at their size on the decoding threads ("正在加载…" meanwhile). A press on a thumbnail
// selects it and opens its large preview. Modeless; the caller reads
// get_selected_path() when it is accepted. GUI thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;

namespace cq {

class TailFrameSelectorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 4;

    explicit TailFrameSelectorDialog(const QStringList& frame_paths, QWidget* parent = nullptr);

    QString get_selected_path() const { return selected_path; }
    void on_frame_clicked(const QString& path, QLabel* label);
    void _highlight_frame(const QString& path, QLabel* label);

    QStringList frame_paths;
    QString selected_path;
    QList<QLabel*> frame_labels;
    QPushButton* ok_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace cq
