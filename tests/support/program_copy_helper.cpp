// A copy of the program as far as its program folder is concerned: it takes
// the folder's lock as the program's start-up does and, holding it, runs the
// task worker until a line (or the end) arrives on its standard input. Tests
// start several of these to see what two copies in one folder do.
// Usage: cq_program_copy <program folder>
// Prints "held" or "refused"; exits 0 after running, 3 when refused.
#include "data/app_paths.h"
#include "data/credential_store.h"
#include "data/generation_settings.h"
#include "data/program_lock.h"
#include "generation/task_worker.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    cq::set_program_dir_override(folder);
    cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>());

    const cq::ProgramFolderLock lock(folder);
    if (lock.outcome() != cq::ProgramFolderLock::Outcome::Held) {
        std::printf("refused\n");
        std::fflush(stdout);
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);

    cq::GenerationTaskWorker worker;
    worker.start();
    QFile in;
    if (in.open(stdin, QIODevice::ReadOnly))
        in.readLine();
    worker.stop();
    worker.wait();
    return 0;
}
