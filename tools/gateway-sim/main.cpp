// gateway-sim: runs the stand-in gateway until interrupted.
//   gateway-sim [--port N] [--port-file PATH] [--auto-scores LIST] [--auto-delay MS]
//               [--submit-delay MS] [--hold-image-jobs] [--fail-status-queries N]
// Port 0 (the default) picks a free port; --port-file receives the chosen
// port once the server listens, so a script can wait for it. --auto-scores
// sets the scores the automatic image loop's scorers give at their first,
// second … call (comma-separated, default "62,91": the first attempt fails
// the default rule, the next passes); "none" leaves those calls unscripted.
// --auto-delay is how long each of those answers takes (default 800 ms, so
// the workbench shows the loop's steps and cards as they come; 0: at once).
// --submit-delay: how long every image, video and speech submission waits
// for its answer (a slow gateway). --hold-image-jobs: image jobs never finish.
// --fail-status-queries: the first N status queries of image and video jobs
// answer 503, as a gateway whose upstream is down for a while.
#include "gateway_sim.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

int main(int argc, char** argv)
{
    int port = 0;
    std::string port_file;
    std::vector<int> auto_scores = {62, 91};
    int auto_delay_ms = 800;
    int submit_delay_ms = 0;
    bool hold_image_jobs = false;
    int failing_status_queries = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
            port_file = argv[++i];
        } else if (std::strcmp(argv[i], "--auto-scores") == 0 && i + 1 < argc) {
            auto_scores.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                if (item != "none" && !item.empty())
                    auto_scores.push_back(std::atoi(item.c_str()));
        } else if (std::strcmp(argv[i], "--auto-delay") == 0 && i + 1 < argc) {
            auto_delay_ms = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--submit-delay") == 0 && i + 1 < argc) {
            submit_delay_ms = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--hold-image-jobs") == 0) {
            hold_image_jobs = true;
        } else if (std::strcmp(argv[i], "--fail-status-queries") == 0 && i + 1 < argc) {
            failing_status_queries = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: gateway-sim [--port N] [--port-file PATH] [--auto-scores LIST] [--auto-delay MS]"
                         " [--submit-delay MS] [--hold-image-jobs] [--fail-status-queries N]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);  // image plugins for the drawn JPEG

#ifndef _WIN32
    // The server threads inherit a mask without SIGINT/SIGTERM; this thread
    // waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
#endif

    cq::sim::GatewaySim sim;
    sim.script_auto_pipeline(auto_scores);
    sim.set_auto_pipeline_delay(std::chrono::milliseconds(auto_delay_ms));
    sim.set_submit_delay(std::chrono::milliseconds(submit_delay_ms));
    sim.hold_image_jobs(hold_image_jobs);
    sim.fail_status_queries(failing_status_queries);
    try {
        port = sim.start(port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        std::ofstream(tmp) << port << '\n';
        std::rename(tmp.c_str(), port_file.c_str());
    }
    std::printf("gateway-sim listening on %s\n", sim.base_url().c_str());
    std::fflush(stdout);

#ifndef _WIN32
    int sig = 0;
    sigwait(&stop_signals, &sig);
    sim.stop();
#else
    sim.wait();
#endif
    return 0;
}
