/*
 * Asks the workspace to compare an open document with its file before a send, and turns the
 * outcome into a refusal text. An empty text means go; the boolean variant shows any other text in
 * a box.
 */
#include "host/file_catch_up.h"

#include "host/view_host.h"
#include "ui/user_prompts.h"
#include "workspace/workspace.h"

#include <QFileInfo>

namespace cq {

QString unsent_from_changed_file(ViewHost& host, const QString& kind, bool by_keys)
{
    Workspace& ws = host.workspace();
    const QString name = QFileInfo(ws.path(kind)).fileName();
    switch (ws.catch_up_with_file(kind)) {
    case Workspace::CatchUp::Current:
        return QString();
    case Workspace::CatchUp::ReadAgain:
        if (by_keys)
            return QString();
        return QStringLiteral("文件「%1」已被其他程序修改，已重新读取，本次未提交。\n请核对修改后的内容，再重新提交。")
            .arg(name);
    case Workspace::CatchUp::Behind:
        // `by_keys` makes no difference here: a document still behind its file is refused either
        // way.
        break;
    }
    return QStringLiteral("文件「%1」已被其他程序修改，打开的内容与文件不一致，本次未提交。").arg(name);
}

bool may_send_from(ViewHost& host, const QString& kind, QWidget* parent, bool by_keys)
{
    const QString reason = unsent_from_changed_file(host, kind, by_keys);
    if (reason.isEmpty())
        return true;
    host.prompts().information(parent ? parent : host.host_widget(), QStringLiteral("提示"), reason);
    return false;
}

}  // namespace cq
