// One running copy per program folder. The folder holds the task file that
// the task worker carries forward; two copies started from it would each run
// a worker over that file and both pay for the same pending job. The lock is
// a QLockFile in the folder, held for the life of the process; a lock left
// by a copy that has ended (a crash, a kill) is taken over.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace cq {

inline const QString PROGRAM_LOCK_FILE_NAME = QStringLiteral("cinequill.lock");

class ProgramFolderLock {
public:
    enum class Outcome {
        Held,           // this process is the one copy of the folder
        HeldElsewhere,  // another running copy holds it
        Unavailable,    // no lock file can be made there (a read-only folder)
    };

    // Tries once, at once.
    explicit ProgramFolderLock(const QString& folder);
    ~ProgramFolderLock();
    ProgramFolderLock(const ProgramFolderLock&) = delete;
    ProgramFolderLock& operator=(const ProgramFolderLock&) = delete;

    Outcome outcome() const { return outcome_; }

private:
    std::unique_ptr<QLockFile> lock_;
    Outcome outcome_ = Outcome::Unavailable;
};

// What a second copy tells the user before it ends.
QString already_running_text(const QString& folder);

}  // namespace cq
