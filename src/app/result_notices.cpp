#include "app/result_notices.h"

namespace cq {

void ResultNotices::post(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    Open& open = boxes_[title];
    if (!open.box) {
        open = Open();
        auto* box = new QMessageBox(icon, title, QString(), QMessageBox::Ok, parent);
        box->setTextFormat(Qt::PlainText);  // paths and gateway texts are shown as they are
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        open.box = box;
    }
    ++open.count;
    if (open.count <= MAX_SHOWN)
        open.shown += (open.shown.isEmpty() ? QString() : QStringLiteral("\n\n")) + text;
    QString all = open.shown;
    if (open.count > MAX_SHOWN)
        all += QStringLiteral("\n\n……另有 %1 条").arg(open.count - MAX_SHOWN);
    open.box->setText(all);
    open.box->show();
}

QMessageBox* ResultNotices::box(const QString& title) const
{
    const auto it = boxes_.find(title);
    return it == boxes_.end() ? nullptr : it->second.box.data();
}

}  // namespace cq
