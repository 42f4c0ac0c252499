#include "ui/resizable_text_edit.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace cq {
namespace {

// The window's own store (store A), where the views keep their box heights.
const char* const STORE_ORGANIZATION = "Quillframe";
const char* const STORE_APPLICATION = "MainWindow";

// A Chinese glyph (from the Chinese font, which may be a fallback with a
// taller line than the box's own font), a full-width comma and Latin
// descenders: the tallest line a prompt has.
const char* const TALLEST_LINE = "电，gjy";

// The box's text edit; tells the box once the text edit has taken in a new
// font or style (document font, frame and padding), so the box can keep
// one whole line in view.
class BoxTextEdit : public QTextEdit {
public:
    explicit BoxTextEdit(ResizableTextEdit* box) : QTextEdit(box), box_(box) {}

    QMargins around_viewport() const { return viewportMargins(); }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QTextEdit::event(event);
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            box_->keep_one_line();
            break;
        default:
            break;
        }
        return handled;
    }

private:
    ResizableTextEdit* box_;
};

}  // namespace

ResizableTextEdit::ResizableTextEdit(QWidget* parent, const QString& key, int default_height, int min_h)
    : QWidget(parent), settings_key(key), min_height(min_h)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    text_edit = new BoxTextEdit(this);
    text_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A prompt has no use for a typed tab, and a box one line high would
    // otherwise trap the keyboard: Tab and Shift+Tab move on, as from a line
    // edit. Pasted text, tabs and line breaks alike, goes in as it is.
    text_edit->setTabChangesFocus(true);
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

int ResizableTextEdit::one_line_height() const
{
    QTextDocument probe;
    probe.setDocumentMargin(text_edit->document()->documentMargin());
    probe.setDefaultFont(text_edit->font());
    probe.setPlainText(QString::fromUtf8(TALLEST_LINE));
    const int line = qCeil(probe.size().height());
    // The frame's widths, the style sheet's padding included, and what the
    // text edit keeps free around its viewport.
    const int frame = text_edit->height() - text_edit->contentsRect().height();
    const QMargins around = static_cast<const BoxTextEdit*>(text_edit)->around_viewport();
    return line + frame + around.top() + around.bottom() + (handle ? handle->height() : 0);
}

int ResizableTextEdit::least_height() const
{
    return std::max(min_height, one_line_height());
}

void ResizableTextEdit::keep_one_line()
{
    if (!handle)
        return;  // still being built
    const int least = least_height();
    if (height() < least)
        setFixedHeight(least);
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
            least_height(), drag_start_height_ + static_cast<QMouseEvent*>(event)->globalPos().y() - drag_start_y_));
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
