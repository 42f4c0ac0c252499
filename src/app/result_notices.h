// The notice that reports finished and failed generation tasks. Results
// arrive from the task worker at any moment, often several at once, while the
// user goes on working: one notice collects every result of a burst (the
// finished and the failed ones, in arrival order) until the user closes it.
// It never blocks (no modality, no nested event loop inside a result
// handler) and never takes the focus from the window, so a click meant for
// the window is not spent on activating a box that just appeared; it sits in
// the window's bottom-right corner, off the buttons the user works with.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace cq {

class ResultNotices {
public:
    enum class Kind { Finished, Failed };

    // The notice collects at most this many results; later ones are only counted.
    static constexpr int MAX_SHOWN = 20;

    // Adds `text` to the open notice, opening one when none is open. Its
    // title is "生成完成" while it holds finished jobs only, "生成失败" while
    // it holds failures only, and counts both when it holds both.
    void post(QWidget* parent, Kind kind, const QString& text);
    // The open notice, or nullptr.
    QMessageBox* box() const { return box_.data(); }

private:
    QPointer<QMessageBox> box_;
    QString shown_;
    int finished_ = 0;
    int failed_ = 0;
};

}  // namespace cq
