#include "ui/resizable_text_edit.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

// The window's own store (store A), where the views keep their box heights.
const char* const STORE_ORGANIZATION = "Quillframe";
const char* const STORE_APPLICATION = "MainWindow";

}  // namespace

ResizableTextEdit::ResizableTextEdit(QWidget* parent, const QString& key, int default_height, int min_h)
    : QWidget(parent), settings_key(key), min_height(min_h)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    text_edit = new QTextEdit(this);
    text_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(text_edit, 1);
    handle = new QLabel(this);
    handle->setFixedHeight(6);
    handle->setCursor(Qt::SizeVerCursor);
    handle->setStyleSheet(QStringLiteral("background-color: #bbb; border-radius: 3px;"));
    handle->setToolTip(QStringLiteral("拖拽调整高度"));
    handle->installEventFilter(this);
    layout->addWidget(handle);

    int height = default_height;
    if (!settings_key.isEmpty()) {
        bool ok = false;
        const QSettings store(QString::fromLatin1(STORE_ORGANIZATION), QString::fromLatin1(STORE_APPLICATION));
        const int stored = store.value(settings_key).toInt(&ok);
        if (ok)
            height = stored;
    }
    setFixedHeight(std::max(min_height, height));
}

bool ResizableTextEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != handle)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        dragging_ = true;
        drag_start_y_ = static_cast<QMouseEvent*>(event)->globalPos().y();
        drag_start_height_ = height();
        return true;
    case QEvent::MouseMove:
        if (!dragging_)
            break;
        setFixedHeight(std::max(
            min_height, drag_start_height_ + static_cast<QMouseEvent*>(event)->globalPos().y() - drag_start_y_));
        return true;
    case QEvent::MouseButtonRelease:
        if (!dragging_)
            break;
        dragging_ = false;
        if (!settings_key.isEmpty()) {
            QSettings store(QString::fromLatin1(STORE_ORGANIZATION), QString::fromLatin1(STORE_APPLICATION));
            store.setValue(settings_key, height());
        }
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace cq
