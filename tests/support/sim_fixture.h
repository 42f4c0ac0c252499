// Shared set-up of the tests that talk to the stand-in gateway: one on a free
// port, a program folder of the test's own (so the journal starts empty),
// helpers to read the journal back and to name the stand-in in the settings.
#pragma once

#include "data/app_paths.h"
#include "data/generation_settings.h"
#include "data/json_text.h"
#include "gateway/api_call_logger.h"
#include "gateway/mintway_api.h"
#include "gateway_sim.h"
#include "support/test_utils.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <vector>

namespace cq::test {

inline QString qstr(const std::string& s)
{
    return QString::fromStdString(s);
}

// The journal's lines as written.
inline QList<QByteArray> journal_lines()
{
    QFile f(api_log_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { sim.start(0); }
    void TearDown() override { sim.stop(); }

    QString base() const { return qstr(sim.base_url()); }

    // A fresh settings file naming the stand-in (its address and `path`),
    // and the test key in the credential store.
    void name_sim_in_settings(const QString& path = QString())
    {
        QFile::remove(get_config_path());
        save_settings(Json{{"mintway_base_url", ss(base() + path)}});
        set_gateway_key(QString::fromLatin1(KEY));
    }

    // Saves the address of `other` (another stand-in) as the gateway's, as
    // 网关配置 does while a window is open; the key stays.
    static void move_saved_gateway(const sim::GatewaySim& other, const QString& path = QString())
    {
        save_settings(Json{{"mintway_base_url", ss(qstr(other.base_url()) + path)}});
    }

    // Explicit base URL and key: the settings are not read.
    mintway_api::CallOptions opts(double timeout = 5) const
    {
        mintway_api::CallOptions o;
        o.base_url = base();
        o.api_key = QString::fromLatin1(KEY);
        o.timeout = timeout;
        return o;
    }

    mintway_api::RequestArgs args(double timeout = 5) const
    {
        mintway_api::RequestArgs a;
        a.base_url = base();
        a.api_key = QString::fromLatin1(KEY);
        a.timeout = timeout;
        return a;
    }

    QList<QByteArray> journal_lines() const { return cq::test::journal_lines(); }

    std::vector<Json> journal() const
    {
        std::vector<Json> out;
        for (const QByteArray& line : journal_lines())
            out.push_back(parse_json_text(line.toStdString()));
        return out;
    }

    sim::Request last_request() const
    {
        const auto all = sim.requests();
        if (all.empty())
            throw std::runtime_error("the stand-in received nothing");
        return all.back();
    }

    // A port on 127.0.0.1 that nothing listens on.
    static int closed_port()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    static constexpr const char* KEY = "mw-test-0123456789abcdef";

    TempDir dir;
    ProgramDirOverride program_dir{dir.path()};
    sim::GatewaySim sim;
};

}  // namespace cq::test
