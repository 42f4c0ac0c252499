// The stand-in's built-in routes and the little account state behind them.
#pragma once

#include "gateway_sim.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace cq::sim::detail {

struct StoredFile {
    std::string file_id;
    std::string filename;
    std::string purpose;
    std::string content;
};

struct State {
    std::mutex mutex;
    int transaction_count = 137;
    int next_file = 1;
    unsigned long long next_job = 1;          // ids of image, video and speech jobs
    std::map<std::string, StoredFile> files;  // bounded by MAX_FILES
    std::deque<std::string> chat_replies;     // scripted chat answers, first out first
    // Scripted chat answers of one model, used before the shared queue, so
    // models called in parallel each get their own.
    std::map<std::string, std::deque<std::string>> model_chat_replies;
    // The automatic image loop's script: scores by a model's scoring call
    // (empty: off), and the calls each model has had.
    std::vector<int> auto_scores;
    std::map<std::string, int> optimise_calls;
    std::map<std::string, int> score_calls;
    // How long the script's answers take (the demo shows the loop at work).
    std::chrono::milliseconds auto_delay{0};
    // Image jobs that stay running until released.
    bool hold_image_jobs = false;
    // How long an image, video or speech submission waits before its answer.
    std::chrono::milliseconds submit_delay{0};
    std::set<std::string> held_jobs;
    // Status queries of image and video jobs still to answer 503, as a
    // gateway whose upstream is down for a while.
    int failing_status_queries = 0;
    static constexpr size_t MAX_FILES = 100;
};

struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
};

bool route_matches(const std::string& method, const std::string& pattern, const Request& req);
std::vector<Route> builtin_routes(const std::shared_ptr<State>& state);
// The answer of a route nobody serves.
Reply unrouted(const Request& req);

// URL helpers shared by the server and the routes.
std::string percent_decode(const std::string& s, bool plus_is_space);
Pairs parse_urlencoded(const std::string& s);

}  // namespace cq::sim::detail
