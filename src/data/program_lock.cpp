#include "data/program_lock.h"

#include <QDir>

namespace cq {

ProgramFolderLock::ProgramFolderLock(const QString& folder)
    : lock_(std::make_unique<QLockFile>(QDir(folder).filePath(PROGRAM_LOCK_FILE_NAME)))
{
    // Never stale by age: a copy may run for days. Only a lock whose process
    // has gone is stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        outcome_ = Outcome::Held;
        return;
    }
    outcome_ = lock_->error() == QLockFile::LockFailedError ? Outcome::HeldElsewhere : Outcome::Unavailable;
}

ProgramFolderLock::~ProgramFolderLock() = default;

QString already_running_text(const QString& folder)
{
    return QStringLiteral(
               "Cinequill 已经在运行（程序文件夹：%1）。\n\n"
               "同一个程序文件夹同时只能运行一个 Cinequill，否则同一个生成任务可能被提交两次。"
               "请切换到已经打开的 Cinequill 窗口。")
        .arg(QDir::toNativeSeparators(folder));
}

}  // namespace cq
