#include "gateway/http_client.h"

#include "support/sim_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using cq::http_send;
using cq::HttpConnectionError;
using cq::HttpError;
using cq::HttpPart;
using cq::HttpRequest;
using cq::HttpTimeoutError;
using cq::sim::Reply;
using namespace std::chrono_literals;

namespace {

class HttpClient : public cq::test::SimTest {
protected:
    HttpRequest request(const QString& path, const QByteArray& method = "GET") const
    {
        HttpRequest r;
        r.method = method;
        r.url = QUrl(base() + path);
        r.timeout = 5s;
        return r;
    }
};

TEST_F(HttpClient, QueryKeepsOrderRepeatsNamesAndEncodes)
{
    HttpRequest r = request(QStringLiteral("/echo"));
    // The repeated name has another between its two values: a map keyed by name would lose one
    // value or the order.
    r.query = {{"category", "image"}, {"q", "a b&c=d+e"}, {"category", "视频"}};
    sim.enqueue("GET", "/echo", Reply::json({{"ok", true}}));
    const auto reply = http_send(r);
    EXPECT_EQ(reply.status, 200);
    const auto seen = last_request();
    // Form rules: a space becomes +, so a real + has to go out as %2B to stay distinct.
    EXPECT_EQ(seen.raw_query, "category=image&q=a+b%26c%3Dd%2Be&category=%E8%A7%86%E9%A2%91");
    EXPECT_EQ(seen.query_values("category"), (std::vector<std::string>{"image", "视频"}));
    EXPECT_EQ(seen.query_value("q"), "a b&c=d+e");
}

TEST_F(HttpClient, MultipartPartsKeepOrderNamesAndTypes)
{
    cq::test::TempDir files;
    const QString path = files.file("参考图.jpg");
    // The length is given because the data holds a zero byte, at which a plain C string would end:
    // 4 bytes and then jpeg make 8.
    cq::test::write_bytes(path, QByteArray("\xFF\xD8\xFF\x00jpeg", 8));

    HttpRequest r = request(QStringLiteral("/upload"), "POST");
    HttpPart from_disk;
    from_disk.name = QStringLiteral("image");
    from_disk.file_name = QStringLiteral("参考图.jpg");
    from_disk.file_path = path;
    from_disk.content_type = QStringLiteral("image/jpeg");
    r.multipart = std::vector<HttpPart>{HttpPart::text("prompt", QStringLiteral("一只猫")), from_disk,
                                        HttpPart::text("prompt", QStringLiteral("second")),
                                        HttpPart::file("raw", "a\"b.bin", QByteArray("\x00\x01", 2))};
    http_send(r);

    const auto seen = last_request();
    ASSERT_EQ(seen.parts.size(), 4u);
    EXPECT_EQ(seen.parts[0].name, "prompt");
    EXPECT_FALSE(seen.parts[0].filename.has_value());
    EXPECT_EQ(seen.parts[0].content, "一只猫");
    EXPECT_EQ(seen.parts[1].name, "image");
    EXPECT_EQ(seen.parts[1].filename, "参考图.jpg");
    EXPECT_EQ(seen.parts[1].content_type, "image/jpeg");
    EXPECT_EQ(seen.parts[1].content, std::string("\xFF\xD8\xFF\x00jpeg", 8));
    EXPECT_EQ(seen.parts[2].content, "second");
    // A raw quote would end the quoted file name in the part's header, so it is written as %22.
    // The Chinese name above arrives as it is.
    EXPECT_EQ(seen.parts[3].filename, "a%22b.bin");
    EXPECT_EQ(seen.parts[3].content_type, "");
    EXPECT_EQ(seen.parts[3].content, std::string("\x00\x01", 2));
    EXPECT_EQ(seen.content_type.rfind("multipart/form-data; boundary=", 0), 0u) << seen.content_type;
}

TEST_F(HttpClient, FailureKinds)
{
    // Both delays are ten times the 300 ms limit used below. /stall shows that the limit also
    // covers a body that stops coming after the reply has begun.
    sim.on("GET", "/slow-headers", [](const auto&) { return Reply::json({{"ok", true}}).delayed(3s); });
    sim.on("GET", "/stall", [](const auto&) { return Reply::text(std::string(4000, 'x')).stalled(3s); });
    sim.on("GET", "/closed", [](const auto&) { return Reply::closed(); });
    sim.on("GET", "/broken", [](const auto&) { return Reply::text(std::string(4000, 'x')).broken(); });

    // Turns the exception into a word. The narrower types are caught first, because they are
    // HttpErrors too and the last handler would take them.
    auto kind = [&](const QString& url) -> std::string {
        HttpRequest r;
        r.url = QUrl(url);
        r.timeout = 300ms;
        try {
            http_send(r);
            return "ok";
        } catch (const HttpTimeoutError&) {
            return "timeout";
        } catch (const HttpConnectionError&) {
            return "connection";
        } catch (const HttpError&) {
            return "other";
        }
    };
    EXPECT_EQ(kind(base() + "/slow-headers"), "timeout");
    EXPECT_EQ(kind(base() + "/stall"), "timeout");
    EXPECT_EQ(kind(base() + "/closed"), "connection");
    EXPECT_EQ(kind(QStringLiteral("http://127.0.0.1:%1/").arg(closed_port())), "connection");
    // A reply that breaks off midway is neither a time-out nor a connection failure here: the
    // server had begun to answer.
    EXPECT_EQ(kind(base() + "/broken"), "other");
    EXPECT_EQ(kind(QStringLiteral("127.0.0.1/no-scheme")), "other");
    EXPECT_EQ(kind(QStringLiteral("file:///etc/hostname")), "other");
}

TEST_F(HttpClient, ARequestGoesOutOnceWhenTheServerHangsUpWithoutAnswering)
{
    // Qt's own network layer would write the same request again on a new
    // connection; a paid submission would then be made twice.
    const QString path = dir.file(QStringLiteral("ref.jpg"));
    cq::test::write_bytes(path, "jpeg");
    // The content is left empty and the path set instead; the file's bytes have to be there for
    // the second send as well.
    HttpPart from_disk = HttpPart::file("image", "ref.jpg", QByteArray());
    from_disk.file_path = path;
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray body;
        std::optional<std::vector<HttpPart>> multipart;
    };
    const Case cases[] = {
        {"form POST", "POST", "prompt=%E7%8C%AB", std::nullopt},
        {"multipart POST", "POST", {}, std::vector<HttpPart>{HttpPart::text("prompt", "猫"), from_disk}},
        {"GET", "GET", {}, std::nullopt},
        {"DELETE", "DELETE", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case with no recorded requests, which the counts below rely on. The queued
        // reply is taken before the standing one, so the first send meets the closed connection
        // and the second gets the ok.
        sim.reset();
        sim.enqueue(c.method.toStdString(), "/job", Reply::closed());  // reads the request, then hangs up
        sim.on(c.method.toStdString(), "/job", [](const auto&) { return Reply::json({{"ok", true}}); });
        HttpRequest r = request(QStringLiteral("/job"), c.method);
        if (!c.body.isEmpty()) {
            r.body = c.body;
            r.content_type = "application/x-www-form-urlencoded";
        }
        r.multipart = c.multipart;
        EXPECT_THROW(http_send(r), HttpConnectionError);
        ASSERT_EQ(sim.requests().size(), 1u);
        // The caller's own retry sends it whole.
        EXPECT_EQ(http_send(r).status, 200);
        ASSERT_EQ(sim.requests().size(), 2u);
        EXPECT_EQ(last_request().body, c.body.toStdString());
        EXPECT_EQ(last_request().parts.size(), c.multipart ? 2u : 0u);
    }
}

// Whether a failed request may have reached the server decides whether a
// paid job may be sent again without asking: only a request that certainly
// never left may.
TEST_F(HttpClient, FailuresSayWhetherTheRequestMayHaveArrived)
{
    sim.on("POST", "/slow", [](const auto&) { return Reply::json({{"ok", true}}).delayed(3s); });
    sim.on("GET", "/slow", [](const auto&) { return Reply::json({{"ok", true}}).delayed(3s); });
    sim.on("POST", "/closed", [](const auto&) { return Reply::closed(); });
    sim.on("POST", "/broken", [](const auto&) { return Reply::text(std::string(4000, 'x')).broken(); });
    const QString refused = QStringLiteral("http://127.0.0.1:%1/job").arg(closed_port());
    const struct {
        const char* name;
        QString url;
        QByteArray method;
        // The expected request_may_have_arrived(). False is kept for requests that certainly did
        // not leave, so a time-out counts as arrived even for a GET without a body.
        bool arrived;
    } cases[] = {
        {"a time-out after the body was sent", base() + "/slow", "POST", true},
        {"a time-out of a request without a body", base() + "/slow", "GET", true},
        {"a connection closed after the body was read", base() + "/closed", "POST", true},
        {"a reply broken off", base() + "/broken", "POST", true},
        {"a refused connection", refused, "POST", false},
        {"a refused connection, no body", refused, "GET", false},
        {"no address", QStringLiteral("127.0.0.1/no-scheme"), "POST", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r;
        r.method = c.method;
        r.url = QUrl(c.url);
        r.timeout = 300ms;
        if (c.method == "POST") {
            r.body = "prompt=%E7%8C%AB";
            r.content_type = "application/x-www-form-urlencoded";
        }
        try {
            http_send(r);
            ADD_FAILURE() << "no failure";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.request_may_have_arrived(), c.arrived) << e.text().toStdString();
        }
    }
}

TEST_F(HttpClient, ATestMayCutEveryTimeOut)
{
    sim.on("GET", "/slow", [](const auto&) { return Reply::json({{"ok", true}}).delayed(3s); });
    HttpRequest r = request(QStringLiteral("/slow"));
    r.timeout = 60s;
    cq::set_timeout_cap_for_tests(200ms);  // the stand-in answers after 3 s, the request would wait 60
    EXPECT_THROW(http_send(r), HttpTimeoutError);
    // The cap holds for later requests too, so it has to be lifted. EXPECT_THROW lets the test run
    // on after a failure, so this line is reached either way.
    cq::set_timeout_cap_for_tests(std::nullopt);
}

TEST_F(HttpClient, ErrorStatusesAreRepliesNotFailures)
{
    for (int status : {400, 401, 402, 404, 405, 422, 500, 503}) {
        sim.enqueue("GET", "/status", Reply::text("nope", status));
        const auto reply = http_send(request(QStringLiteral("/status")));
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, "nope");
    }
}

// A body is bounded after decompression, and what lies beyond the bound is
// never received: a declared length past it is refused at the headers, a
// compressed body as soon as its inflated part passes it.
TEST_F(HttpClient, BodiesAreBoundedAfterDecompression)
{
    constexpr qint64 MB = 1024 * 1024;
    const std::string json = R"({"data": [{"id": "模型"}], "ok": true})";
    const struct {
        const char* name;
        Reply reply;
        qint64 limit;
        const char* outcome;  // "ok", "too large", "undecodable"
        qint64 size;          // of the body received when ok
    } cases[] = {
        {"a body within the bound", Reply::filled(3 * MB, 'a', "application/json"), cq::MAX_REPLY_BYTES, "ok", 3 * MB},
        {"a gzip body is decoded", Reply::text(json, 200, "application/json").gzipped(), cq::MAX_REPLY_BYTES, "ok",
         static_cast<qint64>(json.size())},
        {"300 MB declared", Reply::filled(300 * MB, 'x', "application/json"), cq::MAX_REPLY_BYTES, "too large", 0},
        {"half a megabyte of gzip inflating to 512 MB", Reply::filled(512 * MB, '0', "application/json").gzipped(),
         cq::MAX_REPLY_BYTES, "too large", 0},
        {"a bound of the caller's own", Reply::filled(2 * MB, 'b', "application/octet-stream").gzipped(), MB,
         "too large", 0},
        {"a body that says gzip but is not",
         Reply::bytes("plain text", "application/octet-stream").with_header("Content-Encoding", "gzip"),
         cq::MAX_REPLY_BYTES, "undecodable", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.enqueue("GET", "/body", c.reply);
        HttpRequest r = request(QStringLiteral("/body"));
        r.max_body_bytes = c.limit;
        r.timeout = 60s;  // the stand-in deflates half a gigabyte before it answers: slow on a busy machine
        // The peak of a process does not fall again, so the difference measures how far this case
        // raised it.
        const long long peak_before = cq::test::peak_memory_bytes();
        std::string outcome = "ok";
        try {
            const auto reply = http_send(r);
            EXPECT_EQ(reply.body.size(), c.size);
            EXPECT_EQ(reply.body_size, c.size);
            if (c.size == static_cast<qint64>(json.size())) {
                EXPECT_EQ(reply.body.toStdString(), json);
            }
        } catch (const cq::HttpBodyTooLargeError& e) {
            outcome = "too large";
            // The message names the bound of this request: 2 MB are refused under a limit of 1 MB
            // although the default would take them.
            EXPECT_EQ(e.text(), QStringLiteral("回复内容超过 %1 的上限，已停止接收").arg(cq::byte_size_text(c.limit)));
        } catch (const HttpError& e) {
            outcome = "undecodable";
            EXPECT_EQ(e.text(), QStringLiteral("回复内容无法解压"));
        }
        EXPECT_EQ(outcome, c.outcome);
        // Loosely: nothing near the refused size was ever held.
        if (peak_before > 0) {
            // 200 MB lies under both refused sizes of 300 and 512 MB, so holding either body whole
            // would be noticed.
            EXPECT_LT(cq::test::peak_memory_bytes() - peak_before, 200 * MB);
        }
    }
    EXPECT_EQ(cq::byte_size_text(cq::MAX_REPLY_BYTES), QStringLiteral("32 MB"));
    EXPECT_EQ(cq::byte_size_text(4LL * 1024 * MB), QStringLiteral("4 GB"));
}

// A download's device gets the body of the final 2xx reply only; a
// redirect's or an error's body stays in memory.
TEST_F(HttpClient, ASinkTakesOnlyTheBodyOfASuccess)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, Reply>> replies;  // path, reply
        int status;
        QByteArray in_sink;
        QByteArray in_memory;
    } cases[] = {
        {"success", {{"/file", Reply::bytes("MEDIA", "video/mp4")}}, 200, "MEDIA", ""},
        {"an error", {{"/file", Reply::text("nope", 404)}}, 404, "", "nope"},
        {"after a redirect",
         {{"/file", Reply::redirect("/moved").with_header("X-Note", "x")},
          {"/moved", Reply::bytes("MOVED", "video/mp4")}},
         200,
         "MOVED",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, reply] : c.replies)
            sim.enqueue("GET", path, reply);
        QBuffer sink;
        // The device has to be open before the request is sent and must live until http_send
        // returns, since the request only holds a pointer to it.
        sink.open(QIODevice::WriteOnly);
        HttpRequest r = request(QStringLiteral("/file"));
        r.body_sink = &sink;
        const auto reply = http_send(r);
        EXPECT_EQ(reply.status, c.status);
        // In each case just one of the two is filled: a 200 puts MEDIA or MOVED into the sink, the
        // 404 leaves nope in reply.body and the sink empty.
        EXPECT_EQ(sink.data(), c.in_sink);
        EXPECT_EQ(reply.body, c.in_memory);
    }
}

TEST_F(HttpClient, RedirectsKeepTheKeyOnlyOnTheSameOrigin)
{
    // Its port differs, which alone makes it another origin; start(0) lets the system pick a free
    // one.
    cq::sim::GatewaySim other;
    other.start(0);
    sim.enqueue("GET", "/here", Reply::redirect("/there"));
    sim.enqueue("GET", "/away", Reply::redirect(other.base_url() + "/landing"));

    HttpRequest r = request(QStringLiteral("/here"));
    r.headers = {{"Authorization", "Bearer secret"}, {"X-Request-ID", "abc"}};
    auto reply = http_send(r);
    EXPECT_EQ(reply.status, 404);  // /there is not routed
    EXPECT_EQ(reply.url.path(), "/there");
    EXPECT_EQ(last_request().header("Authorization"), "Bearer secret");

    r.url = QUrl(base() + "/away");
    reply = http_send(r);
    const auto landed = other.requests();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].path, "/landing");
    // The key is dropped for the other origin, but the rest of the headers is not cleared with it:
    // X-Request-ID goes along.
    EXPECT_FALSE(landed[0].has_header("Authorization"));
    EXPECT_EQ(landed[0].header("X-Request-ID"), "abc");
}

TEST_F(HttpClient, RedirectMethodRules)
{
    struct Case {
        int status;
        const char* method;
        const char* expected_method;
        bool body_kept;
    };
    // 301 and 302 turn a POST into a GET, but 302 leaves a PATCH alone; 303 turns both the POST
    // and the DELETE into a GET, and 307 and 308 change nothing. The body is dropped exactly when
    // the method changes.
    const Case cases[] = {
        {301, "POST", "GET", false},   {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {307, "POST", "POST", true},   {308, "POST", "POST", true}, {302, "PATCH", "PATCH", true},
        {303, "DELETE", "GET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        sim.clear_requests();
        sim.enqueue(c.method, "/from", Reply::redirect("/to", c.status));
        sim.enqueue("*", "/to", Reply::json({{"ok", true}}));
        HttpRequest r = request(QStringLiteral("/from"), c.method);
        r.body = R"({"a": 1})";
        r.content_type = "application/json";
        EXPECT_EQ(http_send(r).status, 200);
        const auto seen = last_request();
        EXPECT_EQ(seen.method, c.expected_method);
        EXPECT_EQ(seen.body, c.body_kept ? R"({"a": 1})" : "");
    }
}

TEST_F(HttpClient, TooManyRedirectsIsItsOwnError)
{
    sim.on("GET", "/loop", [](const auto&) { return Reply::redirect("/loop"); });
    HttpRequest r = request(QStringLiteral("/loop"));
    r.max_redirects = 3;
    // EXPECT_THROW accepts subclasses of HttpError as well, so the inner handlers rule out the two
    // kinds that would tell the caller something else went wrong.
    EXPECT_THROW(
        {
            try {
                http_send(r);
            } catch (const HttpTimeoutError&) {
                FAIL() << "not a timeout";
            } catch (const HttpConnectionError&) {
                FAIL() << "not a connection failure";
            }
        },
        HttpError);
    // The first request and three followed redirects make four; the fourth redirect is the one
    // refused.
    EXPECT_EQ(sim.requests().size(), 4u);
}

TEST(HttpRedirectRules, RefusalsAndKeyForwarding)
{
    struct Case {
        const char* from;
        const char* to;
        bool refused;
        bool keeps_key;
    };
    // Same origin means same scheme, host and port: letter case does not count and 443 is the
    // https default, so the second case keeps the key. A step up from http to https is followed
    // without the key; a step down, or to another kind of address, is refused.
    const Case cases[] = {
        {"https://gw.example.com/a", "https://gw.example.com/b", false, true},
        {"https://gw.example.com/a", "https://GW.example.com:443/b", false, true},
        {"https://gw.example.com/a", "https://cdn.example.com/b", false, false},
        {"https://gw.example.com/a", "https://gw.example.com:8443/b", false, false},
        {"https://gw.example.com/a", "http://gw.example.com/b", true, false},
        {"http://127.0.0.1:8000/a", "https://127.0.0.1:8000/b", false, false},
        {"http://127.0.0.1:8000/a", "http://127.0.0.1:8001/b", false, false},
        {"https://gw.example.com/a", "file:///etc/passwd", true, false},
        {"https://gw.example.com/a", "ftp://gw.example.com/b", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(!cq::redirect_refusal(QUrl(c.from), QUrl(c.to)).isEmpty(), c.refused);
        EXPECT_EQ(cq::keeps_credentials(QUrl(c.from), QUrl(c.to)), c.keeps_key);
    }
}

TEST(HttpHosts, Loopback)
{
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(cq::is_loopback_host(host)) << host;
    // A name that merely begins with localhost is not loopback, and neither is an address just
    // past the 127 block.
    for (const char* host : {"", "example.com", "10.0.0.1", "localhost.example.com", "128.0.0.1"})
        EXPECT_FALSE(cq::is_loopback_host(host)) << host;
}

TEST_F(HttpClient, WorksFromAThreadWithoutAnEventLoop)
{
    int status = 0;
    // A plain std::thread has no Qt event loop running, so http_send has to run what it needs
    // itself.
    std::thread worker([&] {
        try {
            status = http_send(request(QStringLiteral("/healthz"))).status;
        } catch (...) {
            // An exception leaving the thread function would end the whole process, so it is
            // turned into a status the test can report.
            status = -1;
        }
    });
    // join comes before status is read, as the worker writes it without a lock.
    worker.join();
    EXPECT_EQ(status, 200);
}

TEST_F(HttpClient, GuiThreadKeepsServingEventsWhileWaiting)
{
    ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    sim.enqueue("GET", "/slow", Reply::json({{"ok", true}}).delayed(300ms));
    bool fired = false;
    // The timer needs the event loop of this thread, and nothing but http_send runs in the 300 ms
    // before the check, so it can fire only if the call serves events while it waits.
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_EQ(http_send(request(QStringLiteral("/slow"))).status, 200);
    EXPECT_TRUE(fired);
}

// The switch thrown and let go again before the call's thread took the
// abort: the call still ends as aborted, not as a time-out.
TEST_F(HttpClient, AnAbortTakenAfterTheSwitchWasResetIsStillAnAbort)
{
    // The request has 5 s and the answer comes after 3, so without the abort the call would
    // succeed and throw nothing.
    sim.enqueue("GET", "/slow", Reply::json({{"ok", true}}).delayed(3s));
    cq::HttpAbortSwitch abort_switch;
    HttpRequest r = request(QStringLiteral("/slow"));
    r.abort_switch = &abort_switch;
    // One event of the calling thread does both, so the abort posted to the
    // reply arrives after the reset.
    QTimer::singleShot(50, [&] {
        abort_switch.abort_all();
        abort_switch.reset();
    });
    EXPECT_THROW(http_send(r), cq::HttpAbortedError);
}

TEST_F(HttpClient, ProxyBypassPerRequest)
{
    // The stand-in acts as the proxy every request must take; a bypassing
    // request goes straight for the (unresolvable) host instead. The first
    // call turns the system proxy settings on; the stand-in's proxy replaces
    // them after that.
    http_send(request(QStringLiteral("/healthz")));
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", sim.port()));
    HttpRequest r;
    r.url = QUrl("http://gateway.invalid/healthz");
    r.timeout = 5s;
    EXPECT_EQ(http_send(r).status, 404);
    EXPECT_EQ(last_request().path, "http://gateway.invalid/healthz");
    sim.clear_requests();
    r.bypass_proxy = true;
    // Names under .invalid are reserved and do not resolve, so going straight there fails, and the
    // empty request list confirms that the proxy was left out.
    EXPECT_THROW(http_send(r), HttpConnectionError);
    EXPECT_TRUE(sim.requests().empty());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

TEST(HttpForm, UrlEncoding)
{
    // Names are encoded like values. Inside a value &, = and + are escaped so that they do not
    // read as separators or a space, and an empty value still keeps its =.
    EXPECT_EQ(cq::form_urlencode({{"a", "1"}, {"a", "x y"}, {"名", "值&=+"}, {"e", ""}}),
              "a=1&a=x+y&%E5%90%8D=%E5%80%BC%26%3D%2B&e=");
}

}  // namespace
