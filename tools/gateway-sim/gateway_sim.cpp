#include "gateway_sim.h"

#include "sim_routes.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace cq::sim {
namespace {

// The size check comes first because std::equal walks b by the length of a. The casts matter:
// std::tolower is undefined for negative char values.
bool iequals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Set by a handler that wants its connection dropped without an answer; the
// stream then refuses to write and the socket is closed.
thread_local bool t_drop_connection = false;

// Limits one wait for the socket, in milliseconds; a transfer made of many waits can take longer.
constexpr int IO_TIMEOUT_MS = 5000;

void close_socket(socket_t s)
{
#ifdef _WIN32
    ::shutdown(s, SD_BOTH);
    ::closesocket(s);
#else
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
#endif
}

// Returns false on both a timeout and a poll error. A hangup or socket error counts as ready, and
// the recv or send that follows then reports it.
bool wait_socket(socket_t s, bool for_write)
{
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = s;
    p.events = for_write ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&p, 1, IO_TIMEOUT_MS) > 0;
#else
    pollfd p{};
    p.fd = s;
    p.events = for_write ? POLLOUT : POLLIN;
    int r;
    // A signal can interrupt poll before anything happened, so that case retries, with the full
    // timeout again.
    do {
        r = ::poll(&p, 1, IO_TIMEOUT_MS);
    } while (r < 0 && errno == EINTR);
    return r > 0;
#endif
}

// An address of another family leaves port as it was and sets ip to an empty string, since buf
// starts zeroed.
void address_text(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        port = ntohs(a->sin6_port);
    }
    ip = buf;
}

// The socket stream of one connection. Our own, so that a scripted reply can
// drop the connection before the first byte of its answer.
class SocketStream : public httplib::Stream {
public:
    explicit SocketStream(socket_t s) : sock_(s) {}
    using httplib::Stream::write;

    // Buffered bytes are checked first: the peer may have nothing more to send while the rest of
    // its request already sits in buf_.
    bool is_readable() const override { return pos_ < buf_.size() || wait_socket(sock_, false); }
    // With the drop flag set this is false, so write returns -1 and not even the status line goes
    // out.
    bool is_writable() const override { return !t_drop_connection && wait_socket(sock_, true); }

    // Hands out at most what is buffered and refills only when the buffer is used up, so short
    // reads are normal. If recv delivers 100 bytes, three reads of 40 return 40, 40 and 20. The
    // result is 0 when the peer has closed and negative on an error or timeout.
    ssize_t read(char* ptr, size_t size) override
    {
        if (pos_ >= buf_.size()) {
            if (!wait_socket(sock_, false))
                return -1;
            buf_.resize(8192);
            const auto n = ::recv(sock_, buf_.data(), static_cast<int>(buf_.size()), 0);
            if (n <= 0) {
                // buf_ was just grown to 8192 bytes for recv. Left that way after a failure,
                // is_readable would take its contents for unread data.
                buf_.clear();
                pos_ = 0;
                return n;
            }
            buf_.resize(static_cast<size_t>(n));
            pos_ = 0;
        }
        const size_t n = std::min(size, buf_.size() - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
#ifdef _WIN32
        return ::send(sock_, ptr, static_cast<int>(size), 0);
#else
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE,
        // which would end the process by default. The call may send fewer bytes than asked, and
        // the caller learns the count from the result.
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
#endif
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            address_text(addr, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            address_text(addr, ip, port);
    }

    socket_t socket() const override
    {
        return sock_;
    }

private:
    // Borrowed: the stream does not close it; process_and_close_socket does.
    socket_t sock_;
    std::vector<char> buf_;
    // Index of the next unread byte in buf_; when it reaches the size, the buffer is used up.
    size_t pos_ = 0;
};

// One request per connection ("Connection: close"), on our own stream.
class Server : public httplib::Server {
private:
    // The handler runs inside process_request on this same thread, which is how its thread-local
    // drop flag reaches the stream. The flag is cleared before and after because a pool thread
    // goes on to serve other connections. Passing true asks httplib to close the connection after
    // this one response.
    bool process_and_close_socket(socket_t sock) override
    {
        t_drop_connection = false;
        bool closed = false;
        bool ok = false;
        {
            // The inner block ends the stream's life before its socket is closed.
            SocketStream stream(sock);
            ok = process_request(stream, true, closed, nullptr);
        }
        t_drop_connection = false;
        close_socket(sock);
        return ok;
    }
};

// httplib adds these entries to the request headers itself. capture leaves them out, so a recorded
// request shows what the client sent.
const char* const INTERNAL_HEADERS[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

}  // namespace

// --- Request ---------------------------------------------------------------------

std::string Request::header(const std::string& name) const
{
    // The first match in stored order wins. A missing header and an empty one both give an empty
    // string; has_header tells them apart.
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

bool Request::has_header(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Keeps repeated parameters in the order they were sent. Unlike header names, query names are
// compared with case.
std::vector<std::string> Request::query_values(const std::string& name) const
{
    std::vector<std::string> out;
    for (const auto& [k, v] : query)
        if (k == name)
            out.push_back(v);
    return out;
}

// Gives the first value of a repeated name. An empty value comes back as an empty string, a
// missing name as nullopt.
std::optional<std::string> Request::query_value(const std::string& name) const
{
    for (const auto& [k, v] : query)
        if (k == name)
            return v;
    return std::nullopt;
}

std::optional<std::string> Request::form_field(const std::string& name) const
{
    for (const auto& [k, v] : form)
        if (k == name)
            return v;
    // Falls back to multipart parts when no urlencoded field matches. Parts with a filename are
    // skipped, since they are file uploads rather than text fields.
    for (const Part& p : parts)
        if (p.name == name && !p.filename)
            return p.content;
    return std::nullopt;
}

// --- Reply -------------------------------------------------------------------------

Reply Reply::json(const Json& body, int status)
{
    Reply r;
    r.status = status;
    // Invalid UTF-8 is replaced in the output; with the default handler dump would throw. The -1
    // gives compact output on one line.
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

Reply Reply::text(const std::string& body, int status, const std::string& content_type)
{
    Reply r;
    r.status = status;
    r.content_type = content_type;
    r.body = body;
    return r;
}

Reply Reply::bytes(const std::string& body, const std::string& content_type)
{
    return text(body, 200, content_type);
}

Reply Reply::redirect(const std::string& location, int status)
{
    Reply r;
    r.status = status;
    // An empty content type makes serve assign the body directly, so the redirect goes out without
    // a Content-Type set here.
    r.content_type.clear();
    r.headers.emplace_back("Location", location);
    return r;
}

// Status and body are irrelevant here, because serve drops the connection before using them.
Reply Reply::closed()
{
    Reply r;
    r.fault = Fault::CloseBeforeReply;
    return r;
}

// Stores just the size and the byte. The body itself is produced in pieces while it is sent, or
// while gzip_body compresses it.
Reply Reply::filled(unsigned long long size, char fill_byte, const std::string& content_type)
{
    Reply r;
    r.content_type = content_type;
    r.fill_size = size;
    r.fill = fill_byte;
    return r;
}

// Only marks the reply; serve compresses the body when it answers. Returning the reply lets these
// modifiers be chained.
Reply& Reply::gzipped()
{
    gzip = true;
    return *this;
}

Reply& Reply::with_header(const std::string& name, const std::string& value)
{
    headers.emplace_back(name, value);
    return *this;
}

// The value is kept as given and is cut to MAX_WAIT when pause waits for it.
Reply& Reply::delayed(std::chrono::milliseconds d)
{
    delay = d;
    return *this;
}

// Sends half the body, waits, then sends the rest. It shares the fault field with broken(), so the
// later of the two calls decides.
Reply& Reply::stalled(std::chrono::milliseconds d)
{
    fault = Fault::StallMidBody;
    stall = d;
    return *this;
}

// The response announces the full body length but ends after the first half, so the client sees a
// truncated transfer.
Reply& Reply::broken()
{
    fault = Fault::BreakMidBody;
    return *this;
}

namespace {

// The body of a reply, gzip-compressed; a filled body is compressed as it is
// made, so its inflated size may be far beyond memory.
std::string gzip_body(const Reply& reply)
{
    z_stream z{};
    // Runs of one byte compress a thousandfold and fast with run-length matching.
    const int strategy = reply.fill_size > 0 ? Z_RLE : Z_DEFAULT_STRATEGY;
    // Adding 16 to MAX_WBITS selects the gzip wrapper instead of the zlib one, matching the
    // Content-Encoding that serve sets.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, strategy) != Z_OK)
        throw std::runtime_error("gateway-sim: deflateInit2 failed");
    std::string out;
    char buffer[64 * 1024];
    // Feeds one input block and drains the compressor. A completely filled output buffer means
    // more may be waiting, so deflate runs again until it leaves room.
    const auto pump = [&](const char* data, size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    if (reply.fill_size > 0) {
        // One block of 1 MiB is reused for the whole fill. A size of 2.5 MiB goes through as 1, 1
        // and 0.5 MiB.
        const std::string chunk(1024 * 1024, reply.fill);
        for (unsigned long long left = reply.fill_size; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(left, chunk.size()));
            pump(chunk.data(), n, Z_NO_FLUSH);
            left -= n;
        }
        // The blocks so far were passed without a flush, so this empty call writes out what
        // deflate still holds and the gzip trailer. Without it the result would be a truncated
        // stream.
        pump(nullptr, 0, Z_FINISH);
    } else {
        pump(reply.body.data(), reply.body.size(), Z_FINISH);
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

// --- the server --------------------------------------------------------------------

struct GatewaySim::Impl {
    // A canned reply for matching requests. remaining counts the uses left, and answer removes the
    // entry when it reaches zero.
    struct Script {
        std::string method;
        std::string pattern;
        Reply reply;
        int remaining;
    };

    // Null while the sim is not running; start fills it and stop resets it.
    std::unique_ptr<Server> server;
    std::thread thread;
    int port = 0;

    // Guards scripts, custom, records and the stop flags. The built-in routes' state has its own
    // mutex.
    mutable std::mutex mutex;
    // Signalled by stop, to end the waits in pause and wait.
    std::condition_variable wake;
    bool stopping = false;
    bool stopped = true;

    // Oldest first, and limited to MAX_RECORDS.
    std::deque<Request> records;
    std::vector<Script> scripts;
    std::vector<detail::Route> custom;
    // Must stay declared before builtin: members are initialised in declaration order and
    // builtin_routes receives this pointer.
    std::shared_ptr<detail::State> state = std::make_shared<detail::State>();
    std::vector<detail::Route> builtin = detail::builtin_routes(state);

    // Waits up to `d` (cut to MAX_WAIT); returns early when the sim stops.
    bool pause(std::chrono::milliseconds d)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // True means the full time passed, false that the sim is stopping. The predicate also
        // covers spurious wakeups and a stop that came before the wait began.
        return !wake.wait_for(lock, std::min(d, MAX_WAIT), [this] { return stopping; });
    }

    void record(const Request& req)
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(req);
        while (records.size() > MAX_RECORDS)
            records.pop_front();
    }

    // Looks for the newest matching script, then the newest matching custom handler, then the
    // first matching built-in route, and otherwise returns the unrouted reply.
    Reply answer(const Request& req)
    {
        // Copied under the lock but called after its release, so a handler may itself call enqueue
        // or requests without deadlocking. Handlers can therefore run on several workers at once.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Walks from the newest entry back. If A is enqueued for two uses and then B for one
            // on the same route, the replies come as B, A, A.
            for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
                if (!detail::route_matches(it->method, it->pattern, req))
                    continue;
                Reply r = it->reply;
                // base() of a reverse iterator points one element further on, so the iterator is
                // advanced first to erase the matched script itself. The erase invalidates it,
                // which is fine because the function returns next.
                if (--it->remaining <= 0)
                    scripts.erase(std::next(it).base());
                return r;
            }
            for (auto it = custom.rbegin(); it != custom.rend() && !handler; ++it)
                if (detail::route_matches(it->method, it->pattern, req))
                    handler = it->handler;
        }
        if (!handler)
            for (const auto& r : builtin)
                if (detail::route_matches(r.method, r.pattern, req)) {
                    handler = r.handler;
                    break;
                }
        if (!handler)
            return detail::unrouted(req);
        // An exception in a handler reaches the client as a 500 with its message in the detail
        // field.
        try {
            return handler(req);
        } catch (const std::exception& e) {
            return Reply::json(Json{{"detail", std::string("stand-in handler failed: ") + e.what()}}, 500);
        }
    }

    // Copies an httplib request into the sim's own form. A null reader means the body, if any, has
    // to come from the request object.
    static Request capture(const httplib::Request& in, const httplib::ContentReader* reader)
    {
        Request req;
        req.method = in.method;
        const auto q = in.target.find('?');
        // Split from the raw target, so the recorded path and raw_query keep their
        // percent-encoding. "/a?x=1" gives "/a" and "x=1"; without a question mark the whole
        // target is the path.
        req.path = in.target.substr(0, q);
        if (q != std::string::npos)
            req.raw_query = in.target.substr(q + 1);
        req.query = detail::parse_urlencoded(req.raw_query);
        for (const auto& [k, v] : in.headers) {
            const bool internal = std::any_of(std::begin(INTERNAL_HEADERS), std::end(INTERNAL_HEADERS),
                                              [&](const char* h) { return k == h; });
            if (!internal)
                req.headers.emplace_back(k, v);
        }
        req.content_type = req.header("Content-Type");
        // A request without a length or chunking has no body (httplib would
        // otherwise wait for the connection to close).
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            reader = nullptr;
        // httplib calls the first callback at the start of a part and the second with pieces of
        // its content, so the pieces belong to the part added last.
        if (reader && in.is_multipart_form_data()) {
            (*reader)(
                [&](const httplib::MultipartFormData& f) {
                    Part p;
                    p.name = f.name;
                    // An absent filename arrives as an empty string. Leaving the optional unset
                    // lets form_field treat the part as a text field.
                    if (!f.filename.empty())
                        p.filename = f.filename;
                    p.content_type = f.content_type;
                    req.parts.push_back(std::move(p));
                    return true;
                },
                [&](const char* data, size_t n) {
                    if (!req.parts.empty())
                        req.parts.back().content.append(data, n);
                    return true;
                });
        } else if (reader) {
            (*reader)([&](const char* data, size_t n) {
                req.body.append(data, n);
                return true;
            });
        } else {
            req.body = in.body;
        }
        // Parameters are cut off before comparing: "application/json; charset=utf-8" becomes
        // "application/json".
        const std::string ct = req.content_type.substr(0, req.content_type.find(';'));
        // The false argument turns exceptions off, so malformed JSON gives a discarded value,
        // which becomes null below. The raw text stays in body either way.
        if (iequals(ct, "application/json") && !req.body.empty())
            req.json = Json::parse(req.body, nullptr, false);
        if (req.json.is_discarded())
            req.json = nullptr;
        if (iequals(ct, "application/x-www-form-urlencoded"))
            req.form = detail::parse_urlencoded(req.body);
        return req;
    }

    // Produces the response for one request. The request is recorded before the reply is chosen or
    // delayed, so a test can already see it while the client is still waiting.
    void serve(const httplib::Request& in, httplib::Response& res, const httplib::ContentReader* reader)
    {
        const Request req = capture(in, reader);
        record(req);
        Reply reply = answer(req);

        // A false result from pause means the sim is stopping. The connection is then dropped so
        // that the worker finishes quickly and stop can join.
        if (reply.delay.count() > 0 && !pause(reply.delay)) {
            t_drop_connection = true;
            return;
        }
        if (reply.fault == Reply::Fault::CloseBeforeReply) {
            t_drop_connection = true;
            return;
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers)
            res.set_header(k, v);
        if (reply.gzip) {
            // Compression turns a filled body into an ordinary one. fill_size is then zeroed, or
            // the next branch would stream the raw fill bytes under a gzip header.
            reply.body = gzip_body(reply);
            reply.fill_size = 0;
            res.set_header("Content-Encoding", "gzip");
        }
        if (reply.fill_size > 0 && reply.fault == Reply::Fault::None) {
            // Made as it goes, so a body of any size costs one buffer.
            const auto size = static_cast<size_t>(reply.fill_size);
            auto chunk = std::make_shared<std::string>(std::min<size_t>(size, 64 * 1024), reply.fill);
            // httplib calls the provider with a growing offset until the size is reached, after
            // serve has returned, hence the shared pointer. 100000 bytes go out as 65536 and then
            // 34464.
            res.set_content_provider(size, reply.content_type,
                                     [size, chunk](size_t offset, size_t, httplib::DataSink& sink) {
                                         return sink.write(chunk->data(), std::min(chunk->size(), size - offset));
                                     });
            return;
        }
        if (reply.gzip && reply.fault == Reply::Fault::None) {
            // A provider of known length is never compressed a second time by httplib.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(body->size(), reply.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         return sink.write(body->data() + offset, body->size() - offset);
                                     });
            return;
        }
        if (reply.fault == Reply::Fault::None) {
            // set_content would add a Content-Type header, so a reply without a type assigns the
            // body directly.
            if (reply.content_type.empty())
                res.body = reply.body;
            else
                res.set_content(reply.body, reply.content_type);
            return;
        }
        auto body = std::make_shared<std::string>(std::move(reply.body));
        // Only replies with a mid-body fault get this far. The division rounds down: 5 bytes split
        // into 2 and 3, and a 1-byte body has a half of 0, so its fault comes before any body
        // byte.
        const size_t half = body->size() / 2;
        const Reply::Fault fault = reply.fault;
        const auto stall = reply.stall;
        // The first call, at offset 0, sends the first half. The next, at offset half, breaks off
        // or stalls before sending the rest. Returning false makes httplib abandon the response,
        // which also happens when the sim stops during a stall.
        res.set_content_provider(body->size(), reply.content_type,
                                 [this, body, half, fault, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < half)
                                         return sink.write(body->data(), half);
                                     if (fault == Reply::Fault::BreakMidBody || !pause(stall))
                                         return false;
                                     return sink.write(body->data() + offset, body->size() - offset);
                                 });
    }
};

GatewaySim::GatewaySim() : d_(std::make_unique<Impl>()) {}

// Joins the listener thread before Impl is destroyed, because that thread and the handlers still
// use it.
GatewaySim::~GatewaySim()
{
    stop();
}

// Restarts the sim if it is already running. Port 0 takes any free port, and the result is the
// port actually bound. Throws if binding fails, with the previous server already stopped.
int GatewaySim::start(int port)
{
    stop();
    // Kept local until the bind succeeds, so a failed start leaves the sim without a server.
    auto server = std::make_unique<Server>();
    // httplib takes ownership of the pool. With eight workers, a delayed or stalled reply holds up
    // its own worker while others keep answering.
    server->new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Limits request bodies to 64 MiB.
    server->set_payload_max_length(64u * 1024u * 1024u);
    // Passes no reader, so for GET and OPTIONS capture takes the body from the request object.
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { d_->serve(req, res, nullptr); };
    auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        d_->serve(req, res, &reader);
    };
    server->Get(".*", plain);
    server->Post(".*", reading);
    server->Put(".*", reading);
    server->Patch(".*", reading);
    server->Delete(".*", reading);
    server->Options(".*", plain);

    int bound = port;
    if (port == 0)
        bound = server->bind_to_any_port("127.0.0.1");
    else if (!server->bind_to_port("127.0.0.1", port))
        bound = -1;
    if (bound <= 0)
        throw std::runtime_error("gateway-sim: cannot listen on 127.0.0.1:" + std::to_string(port));
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        // A previous stop leaves this set, and pause would then fail at once and drop the delayed
        // replies. It is cleared before the listener starts.
        d_->stopping = false;
        d_->stopped = false;
    }
    d_->port = bound;
    d_->server = std::move(server);
    // The thread keeps this raw pointer, which stays valid because stop joins the thread before it
    // destroys the server.
    Server* s = d_->server.get();
    d_->thread = std::thread([s] { s->listen_after_bind(); });
    // stop() only reaches a server that is already listening.
    for (int i = 0; i < 5000 && !s->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

// May be called repeatedly or before any start. The order matters: waiting replies are woken, the
// server is told to stop, its thread is joined, and only then is the server destroyed.
void GatewaySim::stop()
{
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        // Set under the lock, so a waiter that has just tested its predicate cannot miss the
        // notification.
        d_->stopping = true;
    }
    d_->wake.notify_all();
    if (d_->server)
        d_->server->stop();
    if (d_->thread.joinable())
        d_->thread.join();
    d_->server.reset();
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->stopped = true;
    }
    d_->wake.notify_all();
}

// Blocks until a stop begins, not until it has finished. After a stop it returns at once, until
// the next start clears the flag.
void GatewaySim::wait()
{
    std::unique_lock<std::mutex> lock(d_->mutex);
    d_->wake.wait(lock, [this] { return d_->stopping; });
}

int GatewaySim::port() const
{
    // Zero before the first start; after a stop it still holds the last bound port.
    return d_->port;
}

std::string GatewaySim::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(d_->port);
}

void GatewaySim::enqueue(const std::string& method, const std::string& pattern, Reply reply, int times)
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    // A count below 1 is raised to 1, so an enqueued reply can be used at least once.
    d_->scripts.push_back({method, pattern, std::move(reply), std::max(times, 1)});
}

// A later handler takes precedence over earlier ones for the same route. It stays until reset,
// since it has no use count.
void GatewaySim::on(const std::string& method, const std::string& pattern, Handler handler)
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->custom.push_back({method, pattern, std::move(handler)});
}

// Takes the two mutexes one after the other, not nested, so a request served meanwhile may see the
// scripts cleared but the old state. The server keeps running, and transaction_count and the
// pipeline call logs are left as they are.
void GatewaySim::reset()
{
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->scripts.clear();
        d_->custom.clear();
        d_->records.clear();
    }
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->chat_replies.clear();
    d_->state->model_chat_replies.clear();
    d_->state->auto_scores.clear();
    d_->state->auto_delay = std::chrono::milliseconds(0);
    d_->state->submit_delay = std::chrono::milliseconds(0);
    d_->state->hold_image_jobs = false;
    d_->state->held_jobs.clear();
    d_->state->failing_status_queries = 0;
}

// Returns a copy, so the caller can go through it while workers keep recording.
std::vector<Request> GatewaySim::requests() const
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    return {d_->records.begin(), d_->records.end()};
}

std::vector<Request> GatewaySim::requests_to(const std::string& method, const std::string& path) const
{
    std::vector<Request> out;
    // Works on the snapshot from requests(), so moving entries out leaves the stored records
    // intact. The path must match exactly, without the query, and "*" accepts any method.
    for (auto& r : requests())
        if ((method == "*" || r.method == method) && r.path == path)
            out.push_back(std::move(r));
    return out;
}

void GatewaySim::clear_requests()
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->records.clear();
}

void GatewaySim::set_transaction_count(int count)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->transaction_count = std::max(count, 0);
}

void GatewaySim::enqueue_chat_reply(const std::string& text)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->chat_replies.push_back(text);
}

// Queues the text under this model only, apart from the general queue that the other overload
// fills.
void GatewaySim::enqueue_chat_reply(const std::string& model, const std::string& text)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->model_chat_replies[model].push_back(text);
}

// Also clears the logged optimise and score calls, so they count from this script onwards.
void GatewaySim::script_auto_pipeline(const std::vector<int>& scores)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->auto_scores = scores;
    d_->state->optimise_calls.clear();
    d_->state->score_calls.clear();
}

void GatewaySim::set_auto_pipeline_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    // Caps the delay at MAX_WAIT, the same limit pause uses.
    d_->state->auto_delay = std::min(delay, MAX_WAIT);
}

void GatewaySim::set_submit_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->submit_delay = std::min(delay, MAX_WAIT);
}

// Changes only the flag. Jobs already in held_jobs stay there until release_image_jobs or reset
// clears them.
void GatewaySim::hold_image_jobs(bool hold)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->hold_image_jobs = hold;
}

std::vector<std::string> GatewaySim::held_image_jobs() const
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    return {d_->state->held_jobs.begin(), d_->state->held_jobs.end()};
}

// Empties the held set but leaves the hold flag as it is.
void GatewaySim::release_image_jobs()
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    d_->state->held_jobs.clear();
}

void GatewaySim::fail_status_queries(int count)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    // Negative counts become 0, which asks for no failures.
    d_->state->failing_status_queries = std::max(count, 0);
}

}  // namespace cq::sim
