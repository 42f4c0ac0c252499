#include "app/result_notices.h"

namespace cq {

void ResultNotices::post(QWidget* parent, Kind kind, const QString& text)
{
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
    if (!box_->isVisible())
        box_->show();
}

}  // namespace cq
