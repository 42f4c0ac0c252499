// A multi-line text box with a drag handle under it; the height the user
// drags it to is remembered per box in the window's settings store
// ("Quillframe" / "MainWindow") under the owner's key. The box keeps a fixed
// height (no upper limit), never less than `min_height` nor than one whole
// line of its text as the box's font, padding and frame show it (that least
// height follows a changed font or style sheet); owners style `text_edit`
// and listen to it. Tab and Shift+Tab move the focus out of the box instead
// of typing a tab. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTextEdit;

namespace cq {

class ResizableTextEdit : public QWidget {
    Q_OBJECT
public:
    explicit ResizableTextEdit(QWidget* parent = nullptr, const QString& settings_key = QString(),
                               int default_height = 80, int min_height = 27);

    QTextEdit* text_edit = nullptr;
    QLabel* handle = nullptr;
    QString settings_key;
    int min_height;

    // The height (handle included) at which the box shows one line of its
    // text whole: the line as the document lays it out, with the glyphs a
    // Chinese text takes from a fallback font, the document's margin, and
    // the frame and padding the style gives the box.
    int one_line_height() const;
    // max(min_height, one_line_height()).
    int least_height() const;
    // Grows the box to least_height() when it is lower.
    void keep_one_line();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dragging_ = false;
    int drag_start_y_ = 0;
    int drag_start_height_ = 0;
};

}  // namespace cq
