// The program's one HTTP call: blocking, usable from any thread (the GUI
// thread included — it turns a local event loop that leaves user input
// alone), over Qt Network with the system proxy settings.
//  - the timeout bounds the connection and every wait for reply data, not
//    the whole exchange;
//  - redirects are followed here: the Authorization header never goes on to
//    another scheme, host or port, and https never falls back to http;
//  - only http and https addresses are fetched;
//  - each call sends its request once (each redirect hop once): a server
//    that closes the connection without answering is a connection failure,
//    never a silent second request;
//  - a reply body is taken as it arrives, decompressed here (gzip, deflate)
//    and bounded: past `max_body_bytes` the call ends. A download gives a
//    device that receives the body of its 2xx reply instead of memory.
// Failures come as four error kinds: a timeout, a connection failure (before
// any reply arrived), a call ended by its abort switch, and everything else
// (a malformed or refused address, too many redirects, a reply broken off in
// the middle, a body over its bound). Each also says whether the
// request may have reached the server: a paid job whose request went out may
// have been taken even though no answer came back, and must not be sent again
// on the caller's own account.
#pragma once

#include "data/errors.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace cq {

// The largest JSON or text reply body taken, after decompression.
inline constexpr qint64 MAX_REPLY_BYTES = 32LL * 1024 * 1024;

class HttpAbortSwitch;

using HttpPairs = std::vector<std::pair<QString, QString>>;
using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body. A part without a file name is a
// plain text field; a file part carries its name and, when given, its type.
struct HttpPart {
    QString name;
    std::optional<QString> file_name;
    QByteArray content;    // the bytes, unless file_path is set
    QString file_path;     // streamed from disk when set
    QString content_type;  // empty: no Content-Type line in the part

    static HttpPart text(const QString& name, const QString& value);
    static HttpPart file(const QString& name, const QString& file_name, const QByteArray& content,
                         const QString& content_type = QString());
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpPairs query;  // appended in order; a name may repeat
    HttpHeaders headers;
    QByteArray body;  // sent with `content_type` when not empty
    QByteArray content_type;
    std::optional<std::vector<HttpPart>> multipart;  // a multipart body instead
    std::chrono::milliseconds timeout{60000};
    bool bypass_proxy = false;  // send directly, whatever the system proxy
    int max_redirects = 30;
    // The most body bytes taken after decompression; a longer body ends the
    // call with HttpBodyTooLargeError.
    qint64 max_body_bytes = MAX_REPLY_BYTES;
    // When set (not owned), the body of a 2xx reply is written here as it
    // arrives, and HttpResponse::body stays empty. Other replies (redirects,
    // errors) keep their body in memory, bounded by MAX_REPLY_BYTES. A write
    // the device refuses ends the call with cq::OsError.
    QIODevice* body_sink = nullptr;
    // When set (not owned), throwing the switch from any thread ends the
    // call at once with HttpAbortedError; see HttpAbortSwitch.
    HttpAbortSwitch* abort_switch = nullptr;
};

struct HttpResponse {
    int status = 0;
    QUrl url;  // of the final reply, after redirects
    HttpHeaders headers;
    QByteArray body;
    qint64 body_size = 0;  // bytes of the body, also when they went to the request's sink

    // The first header of that name, compared without letter case; "" when absent.
    QByteArray header(const QByteArray& name) const;
};

// Any failure of the transport. Plain HttpError: a malformed or refused
// address, too many redirects, a reply broken off, a body file unreadable.
// `request_may_have_arrived`: false only when the request certainly did not
// reach the server (a refused connection, an unknown host, a TLS or proxy
// failure before the request was written, a bad address, an unreadable body
// file); a time-out or a connection closed after the request was written, and
// a reply that came but could not be read, may have left the server with it.
class HttpError : public Error {
public:
    explicit HttpError(const QString& text, bool request_may_have_arrived = true)
        : Error(text), request_may_have_arrived_(request_may_have_arrived)
    {}
    bool request_may_have_arrived() const { return request_may_have_arrived_; }

private:
    bool request_may_have_arrived_;
};
// No reply data within the timeout (connecting included).
class HttpTimeoutError : public HttpError {
public:
    using HttpError::HttpError;
};
// No reply at all: refused, reset, unknown host, TLS or proxy failure.
class HttpConnectionError : public HttpError {
public:
    using HttpError::HttpError;
};
// The body grew past the request's bound; the rest was not received.
class HttpBodyTooLargeError : public HttpError {
public:
    using HttpError::HttpError;
};

// The call was ended by its abort switch.
class HttpAbortedError : public HttpError {
public:
    using HttpError::HttpError;
};

// Ends a group of calls together, from any thread: the program's LLM chats
// when the window closes, so that no answer still on its way keeps the
// program waiting. Thrown, it ends every call in flight that carries it (each
// throws HttpAbortedError in its own thread) and turns away every new one
// until `reset`. Thread-safe; the switch must outlive the calls.
class HttpAbortSwitch {
public:
    void abort_all();
    void reset();
    bool aborted() const { return aborted_.load(); }

    // The call's side (http_client.cpp): false, and nothing registered,
    // while the switch is thrown.
    bool enter(QObject* reply);
    void leave(QObject* reply);

private:
    std::mutex mutex_;
    std::vector<QObject*> replies_;
    std::atomic_bool aborted_{false};
};

// "32 MB", "4 GB": a byte bound as the failure texts name it.
QString byte_size_text(qint64 bytes);

// Sends the request and returns the final reply, whatever its status.
HttpResponse http_send(const HttpRequest& request);

// For tests: every request waits at most `cap` for data, whatever it asks,
// so that a time-out of a minute can be met in a test; nothing: as asked.
void set_timeout_cap_for_tests(std::optional<std::chrono::milliseconds> cap);

// Pairs as application/x-www-form-urlencoded text (blank as "+").
QByteArray form_urlencode(const HttpPairs& pairs);

// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool is_loopback_host(const QString& host);

// True for absolute http and https addresses with a host.
bool is_http_url(const QUrl& url);

// Redirect rules: the reason a redirect is refused ("" when it is followed),
// and whether the Authorization header may go on to the new address (same
// scheme, host and port only).
QString redirect_refusal(const QUrl& from, const QUrl& to);
bool keeps_credentials(const QUrl& from, const QUrl& to);

}  // namespace cq
