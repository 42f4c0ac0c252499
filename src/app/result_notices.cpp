#include "app/result_notices.h"

#include <algorithm>

namespace cq {

void ResultNotices::post(QWidget* parent, Kind kind, const QString& text)
{
    // A notice the user closed lives on until its deletion comes round; a
    // result added to it then would go with it, unseen.
    if (box_ && !box_->isVisible())
        box_ = nullptr;
    if (!box_) {
        shown_.clear();
        finished_ = 0;
        failed_ = 0;
        auto* box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("generation_result_notice"));
        box->setTextFormat(Qt::PlainText);  // paths and gateway texts are shown as they are
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setWindowModality(Qt::NonModal);
        box_ = box;
    }
    (kind == Kind::Failed ? failed_ : finished_) += 1;
    const int count = finished_ + failed_;
    if (count <= MAX_SHOWN)
        shown_ += (shown_.isEmpty() ? QString() : QStringLiteral("\n\n")) + text;
    QString all = shown_;
    if (count > MAX_SHOWN)
        all += QStringLiteral("\n\n……另有 %1 条").arg(count - MAX_SHOWN);

    QString title;
    if (failed_ == 0)
        title = QStringLiteral("生成完成");
    else if (finished_ == 0)
        title = QStringLiteral("生成失败");
    else
        title = QStringLiteral("生成完成 %1 个，失败 %2 个").arg(finished_).arg(failed_);
    box_->setWindowTitle(title);
    box_->setIcon(failed_ > 0 ? QMessageBox::Warning : QMessageBox::Information);
    box_->setText(all);
    // In the window's bottom-right corner, above the status bar: where it
    // covers no button the user is about to press.
    box_->adjustSize();
    if (QWidget* window = parent ? parent->window() : nullptr) {
        const QRect area = window->geometry();
        constexpr int MARGIN = 16;
        constexpr int STATUS_BAR = 32;
        box_->move(std::max(area.left(), area.right() - box_->frameGeometry().width() - MARGIN),
                   std::max(area.top(), area.bottom() - box_->frameGeometry().height() - MARGIN - STATUS_BAR));
    }
    if (!box_->isVisible())
        box_->show();
}

}  // namespace cq
