// Test entry: one QApplication (offscreen unless a display is chosen) and a
// private program folder, so logs and task files never touch the build tree.
#include "data/app_paths.h"
#include "data/credential_store.h"
#include "data/generation_settings.h"
#include "support/test_utils.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cq::test {
namespace {
QString g_program_dir;
}
QString test_program_dir()
{
    return g_program_dir;
}
}  // namespace cq::test

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QTemporaryDir program_dir(QDir::tempPath() + QStringLiteral("/cq-program-XXXXXX"));
    cq::test::g_program_dir = program_dir.path();
    cq::set_program_dir_override(program_dir.path());
    // Settings stores (QSettings) of every test run live in the temporary
    // folder too, never in the user's own configuration.
    const QString settings_dir = program_dir.path() + QStringLiteral("/qsettings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir);
    // The per-user settings file and the gateway key stay private to the run
    // too: tests that want the real credential store install it themselves.
    qputenv("XDG_DATA_HOME", (program_dir.path() + QStringLiteral("/userdata")).toUtf8());
    cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>());
    return RUN_ALL_TESTS();
}
