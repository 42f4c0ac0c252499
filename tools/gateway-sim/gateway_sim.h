// A local stand-in for the Mintway gateway, for tests and the offline demo.
//
// It listens on 127.0.0.1 only, answers the account, model, price, file and
// chat routes with fixed, deterministic data (the automatic image loop's
// optimiser and scorers by script when asked), answers image, video and
// speech jobs (every job is finished when first asked about, or held running
// until released; its result served from /media/), and records every request
// it gets
// (method, raw path and query, headers, JSON body, form fields, multipart
// parts) so tests can check the wire format. Each route can be scripted: a
// queue of one-shot replies is used first, then the route's standing handler.
// A reply can be delayed, stall or break off in the middle of its body, close
// the connection before answering, or redirect; its body can be made while it
// is sent (any size, never held whole) and sent gzip-compressed.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cq::sim {

using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body, in the order it was sent.
struct Part {
    std::string name;
    std::optional<std::string> filename;  // absent for a plain text field
    std::string content_type;             // "" when the part carried none
    std::string content;
};

// One request as it arrived.
struct Request {
    std::string method;
    std::string path;       // as on the wire: percent-encodings are kept
    std::string raw_query;  // as on the wire, without "?"; "" when none
    Pairs query;            // decoded, in order; a name may repeat
    Pairs headers;
    std::string content_type;
    std::string body;  // bytes of a body that is not multipart
    Json json;         // the body parsed as JSON, null when it is none
    Pairs form;        // url-encoded fields, in order
    std::vector<Part> parts;

    // Header lookups ignore the letter case of the name; "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    std::vector<std::string> query_values(const std::string& name) const;
    std::optional<std::string> query_value(const std::string& name) const;
    // The first field of that name in a url-encoded form or, in a multipart
    // body, the first text part (one without a file name).
    std::optional<std::string> form_field(const std::string& name) const;
};

// One scripted answer.
struct Reply {
    enum class Fault {
        None,
        CloseBeforeReply,  // the connection is closed without a byte of reply
        StallMidBody,      // half the body, a pause of `stall`, then the rest
        BreakMidBody,      // half the body, then the connection is closed
    };

    int status = 200;
    std::string content_type = "application/json";
    Pairs headers;  // extra headers: X-Request-ID, X-Switched-Model, Location …
    std::string body;
    std::chrono::milliseconds delay{0};  // before the headers
    Fault fault = Fault::None;
    std::chrono::milliseconds stall{0};
    // When above 0, the body is this many copies of `fill`, made while it is
    // sent; `body` is not used.
    unsigned long long fill_size = 0;
    char fill = ' ';
    // The body goes out gzip-compressed with "Content-Encoding: gzip".
    bool gzip = false;

    static Reply json(const Json& body, int status = 200);
    static Reply text(const std::string& body, int status = 200,
                      const std::string& content_type = "text/plain; charset=utf-8");
    static Reply bytes(const std::string& body, const std::string& content_type);
    static Reply redirect(const std::string& location, int status = 302);
    static Reply closed();
    // `size` bytes of `fill` (a body far larger than memory may be).
    static Reply filled(unsigned long long size, char fill, const std::string& content_type);

    Reply& with_header(const std::string& name, const std::string& value);
    Reply& delayed(std::chrono::milliseconds d);
    Reply& stalled(std::chrono::milliseconds d);
    Reply& broken();
    Reply& gzipped();
};

using Handler = std::function<Reply(const Request&)>;

class GatewaySim {
public:
    GatewaySim();
    ~GatewaySim();
    GatewaySim(const GatewaySim&) = delete;
    GatewaySim& operator=(const GatewaySim&) = delete;

    // Listens on 127.0.0.1:`port` (0 picks a free port) in background
    // threads and returns the port. Throws std::runtime_error.
    int start(int port = 0);
    // Ends waits and stalls at once, then stops listening. Safe to repeat.
    void stop();
    // Blocks until stop() is called from elsewhere.
    void wait();

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:{port}"

    // Routes are matched on the method ("*" for any) and the raw path: an
    // exact path, or a prefix when the pattern ends in "*". The newest
    // matching script wins.
    void enqueue(const std::string& method, const std::string& pattern, Reply reply, int times = 1);
    void on(const std::string& method, const std::string& pattern, Handler handler);
    // Drops scripts, handlers, records, queued chat replies, the automatic
    // loop's script and held jobs; the built-in routes stay.
    void reset();

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();

    // How many credit transactions the built-in transaction route holds.
    void set_transaction_count(int count);

    // The text of the next answer of the chat route (/v1/chat/completions),
    // one per call in the order queued. Without one the route answers a
    // call it knows by its prompts with a reply of that kind (the screenplay
    // split and its resource step, the split's scorers, the prompt optimiser,
    // the dialogue translator), and any other call with DEFAULT_CHAT_REPLY.
    void enqueue_chat_reply(const std::string& text);
    // The same for the calls naming `model` only; such a call takes its own
    // queue first, so scorers asking in parallel each get their own answer.
    void enqueue_chat_reply(const std::string& model, const std::string& text);
    static constexpr const char* DEFAULT_CHAT_REPLY = "好的，这是模拟网关的回复。";

    // Answers for the automatic image loop when nothing is queued for the
    // call: the optimiser's request (it asks for {"prompt", "changes"}) gets
    // the source prompt back with a numbered note, and a scorer's request (it
    // asks to score the drawn picture) gets, at that model's n-th scoring
    // call, the n-th of `scores` (the last one repeating), with a remark
    // and, below 85, a problem. An empty list turns the script off (the
    // default); the counts start again at every call.
    void script_auto_pipeline(const std::vector<int>& scores);
    // How long each of the script's answers takes (0, the default: at once).
    void set_auto_pipeline_delay(std::chrono::milliseconds delay);

    // How long every image, video and speech submission waits before it is
    // answered (0, the default: at once), as a slow gateway does.
    void set_submit_delay(std::chrono::milliseconds delay);

    // While held, every image job submitted stays running (history status 1,
    // capability status "processing") whatever is asked about it, until
    // release_image_jobs() lets the held jobs finish at their next query.
    void hold_image_jobs(bool hold);
    std::vector<std::string> held_image_jobs() const;
    void release_image_jobs();

    // The next `count` status queries of image and video jobs (history,
    // capability task and video status) answer 503 "upstream busy", whatever
    // job they ask about; the later ones are answered as usual. 0 ends it.
    void fail_status_queries(int count);

    // The sim's media, also served under /media/: a JPEG it draws, a short
    // MP4 and a short MP3.
    static std::string jpeg(int width = 320, int height = 180);
    static std::string mp4();
    static std::string mp3();

    // Longest delay or stall a script may ask for; longer ones are cut.
    static constexpr std::chrono::milliseconds MAX_WAIT{30000};
    // Records kept; older ones are dropped.
    static constexpr size_t MAX_RECORDS = 10000;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace cq::sim
