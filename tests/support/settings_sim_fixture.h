// Gateway tests whose code reads the gateway address and key from the
// settings: the settings file starts empty and points at the stand-in.
#pragma once

#include "data/generation_settings.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QFile>

namespace cq::test {

class SettingsSimTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings(QStringLiteral("/v1"));
    }

    void TearDown() override
    {
        clear_gateway_key();
        QFile::remove(get_config_path());
        SimTest::TearDown();
    }
};

}  // namespace cq::test
