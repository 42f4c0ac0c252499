// Shared set-up of the tests that run the automatic image pipeline against
// the stand-in gateway: the stand-in named in the settings, its optimiser
// echoing the prompt and every scorer giving 62 at its first call and 91
// after (a fresh run fails its first attempt and passes its second), and
// waits that pass at once. At the end the dialogs left open are closed and
// their threads waited for before the settings and the key go.
#pragma once

#include "data/app_paths.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "support/sim_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QWidget>

namespace cq::test {

class AutoPipelineSimTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings(QStringLiteral("/v1"));
        sim.script_auto_pipeline({62, 91});
        ClockHooks hooks;
        hooks.sleep = [](std::chrono::milliseconds) {};  // polling and retry waits pass at once
        set_clock_hooks(hooks);
    }

    void TearDown() override
    {
        close_dialogs();
        set_clock_hooks({});
        clear_gateway_key();
        QFile::remove(get_config_path());
        SimTest::TearDown();
    }

    // Closes every dialog still open, waits for the dialog and background
    // threads and deletes what was left for deletion.
    static void close_dialogs()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        wait_for_dialog_threads();
        wait_for_background_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace cq::test
