/*
 * Builds one fixed-size label per frame path in a scrolling grid and turns presses on the labels
 * into a selection. Labels and paths share one index, which is how eventFilter finds the path of a
 * pressed cell. From there on_frame_clicked stores the path, restyles the cells and opens the
 * large preview. The buttons only end the dialog, so selected_path stays readable afterwards.
 */
#include "views/tail_frame_dialog.h"

#include "data/crash_guard.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"
#include "views/media_preview.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

const QString NORMAL_BORDER = QStringLiteral("border: 2px solid #ddd;");
const QString SELECTED_BORDER = QStringLiteral("border: 2px solid #4CAF50;");
// The cell is 240 by 135 and both border styles take 2 pixels a side, which leaves 240 - 4 = 236
// by 135 - 4 = 131. Change the three together.
const QSize THUMBNAIL_BOX(236, 131);  // inside the cell's border

}  // namespace

TailFrameSelectorDialog::TailFrameSelectorDialog(const QStringList& paths, QWidget* parent)
    : QDialog(parent), frame_paths(paths), selected_path(paths.isEmpty() ? QString() : paths.first())
{
    setWindowTitle(QStringLiteral("选择参考图"));
    setMinimumSize(960, 520);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("点击下方缩略图选择参考帧（已按时间倒序排列，默认选中最后一帧）："), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    // The initial window width counts on this gap: 4 cells of 240, 3 gaps of 12 and 80 spare make
    // 1076.
    grid->setSpacing(12);
    grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (int i = 0; i < frame_paths.size(); ++i) {
        auto* cell = new QLabel(content);
        cell->setFixedSize(240, 135);
        cell->setAlignment(Qt::AlignCenter);
        cell->setCursor(Qt::PointingHandCursor);
        cell->setStyleSheet(i == 0 ? SELECTED_BORDER : NORMAL_BORDER);
        // Each frame is decoded at the thumbnail's size, on a decoding
        // thread: a hundred full frames would hold the window for seconds.
        show_preview_later(cell, frame_paths.at(i), THUMBNAIL_BOX, false, [cell](const QPixmap& thumbnail) {
            // Setting a text on a QLabel drops its pixmap, so this has to come before setPixmap.
            cell->setText(QString());
            // A small clip's frames fill the cell as before.
            const bool small = !thumbnail.isNull() && thumbnail.width() < THUMBNAIL_BOX.width() &&
                               thumbnail.height() < THUMBNAIL_BOX.height();
            // A 118 by 60 thumbnail, for example, doubles to 236 by 120.
            cell->setPixmap(small ? thumbnail.scaled(THUMBNAIL_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  : thumbnail);
        });
        cell->installEventFilter(this);
        grid->addWidget(cell, i / COLUMNS, i % COLUMNS);
        // Appended in path order, so frame_labels.at(i) shows frame_paths.at(i); eventFilter
        // relies on that.
        frame_labels.append(cell);
    }
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok_btn = new QPushButton(QStringLiteral("确定"), this);
    style_button(ok_btn, QStringLiteral("success"));
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    style_button(cancel_btn, QStringLiteral("danger"));
    buttons->addWidget(ok_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);
    // Four cells a row fit without a horizontal scroll bar.
    resize(std::max(minimumWidth(), COLUMNS * 240 + (COLUMNS - 1) * 12 + 80), 560);
    connect(ok_btn, &QPushButton::clicked, this, &QDialog::accept);
    // Cancelling leaves selected_path set, so the caller has to check the dialog's result before
    // using it.
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

void TailFrameSelectorDialog::on_frame_clicked(const QString& path, QLabel* label)
{
    _highlight_frame(path, label);
    show_image_preview(this, path);
}

void TailFrameSelectorDialog::_highlight_frame(const QString& path, QLabel* label)
{
    selected_path = path;
    for (QLabel* cell : std::as_const(frame_labels))
        cell->setStyleSheet(cell == label ? SELECTED_BORDER : NORMAL_BORDER);
}

// The cast is only used to compare addresses, so an object that is not a cell gives -1 and falls
// through. A press of any mouse button counts, and returning true keeps it from the label.
bool TailFrameSelectorDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const int i = frame_labels.indexOf(static_cast<QLabel*>(watched));
        if (i >= 0) {
            guarded_call(QStringLiteral("选择参考帧"),
                         [&] { on_frame_clicked(frame_paths.at(i), frame_labels.at(i)); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace cq
