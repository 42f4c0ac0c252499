// The knowledge base as the window offers it: the dialog launcher and the
// one-time move of rule files that older versions named in settings store A.
#include "app/main_window.h"

#include "data/knowledge_base.h"
#include "ui/knowledge_config_dialog.h"

#include <QSettings>
#include <QStatusBar>

namespace cq {
namespace {

const QString MIGRATED_FLAG = QStringLiteral("knowledge_base/migrated_legacy_rules");

}  // namespace

void MainWindow::open_knowledge_config()
{
    open_knowledge_config_dialog(this);
}

void MainWindow::migrate_legacy_rules_once()
{
    if (settings_->value(MIGRATED_FLAG, false).toBool())
        return;
    try {
        const QStringList moved = migrate_legacy_rules();
        if (!moved.isEmpty()) {
            statusBar()->showMessage(
                QStringLiteral("已自动迁移旧版规则文件到知识库：") + moved.join(QStringLiteral(", ")), 5000);
        }
    } catch (...) {
        // A failed move is not retried and not reported.
    }
    settings_->setValue(MIGRATED_FLAG, true);
}

}  // namespace cq
