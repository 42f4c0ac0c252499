#include "gateway/http_client.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace cq {
namespace {

std::atomic<long long> timeout_cap_ms{0};  // 0: no cap

// Once per process, before any request: the system proxy, and Qt's network
// types registered by one thread. A network manager's constructor registers
// them (QList<QSslError> among them); two threads constructing their first
// managers at once, as the model and price fetches do at start-up, race in
// that registration and Qt warns of a duplicate type.
void prepare_network_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        QNetworkAccessManager registers_types;
    });
}

// The body of one request, read once from start to end. Qt's HTTP layer
// sends a request again by itself when the server closes the connection
// without answering (it rewinds the body and writes the same request, same
// X-Request-ID, once more), so a paid submission could be made twice with
// one call in the journal. A body that refuses to rewind turns that resend
// into a failure of this call; only the caller's own retry rules send again.
class OneShotBody : public QIODevice {
public:
    void add_bytes(const QByteArray& bytes)
    {
        if (!bytes.isEmpty())
            segments_.push_back({bytes, QString()});
        total_ += bytes.size();
    }
    // Throws HttpError when the file cannot be read.
    void add_file(const QString& path)
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            throw HttpError(QStringLiteral("无法读取文件：%1").arg(path), false);
        segments_.push_back({QByteArray(), path});
        total_ += probe.size();
    }
    qint64 total() const { return total_; }
    // Bytes the network layer has taken so far: it reads the body only once
    // the connection stands and the request's headers are written.
    qint64 taken() const { return read_; }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override { return (total_ - read_) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return read_ >= total_ && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        qint64 done = 0;
        while (done < max && index_ < segments_.size()) {
            Segment& seg = segments_[index_];
            qint64 n = 0;
            if (seg.file_path.isEmpty()) {
                n = std::min<qint64>(max - done, seg.bytes.size() - offset_);
                std::memcpy(data + done, seg.bytes.constData() + offset_, static_cast<size_t>(n));
            } else {
                if (!file_.isOpen()) {
                    file_.setFileName(seg.file_path);
                    if (!file_.open(QIODevice::ReadOnly))
                        return -1;
                }
                n = file_.read(data + done, max - done);
                if (n < 0)
                    return -1;
            }
            done += n;
            offset_ += n;
            const bool segment_done = seg.file_path.isEmpty() ? offset_ >= seg.bytes.size() : (n == 0 || file_.atEnd());
            if (segment_done) {
                file_.close();
                ++index_;
                offset_ = 0;
            }
        }
        read_ += done;
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Segment {
        QByteArray bytes;
        QString file_path;  // streamed from disk when set
    };
    std::vector<Segment> segments_;
    size_t index_ = 0;
    qint64 offset_ = 0;
    qint64 read_ = 0;
    qint64 total_ = 0;
    QFile file_;
};

// A name or file name inside a Content-Disposition line: UTF-8, with the
// characters that would end the quoted text percent-encoded.
QByteArray disposition_quote(const QString& s)
{
    QByteArray out;
    for (const char c : s.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// A multipart/form-data body; returns its Content-Type. Built afresh for
// every hop.
QByteArray add_multipart(OneShotBody& body, const std::vector<HttpPart>& parts)
{
    const QByteArray boundary = "cinequill-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    for (const HttpPart& p : parts) {
        QByteArray head =
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + disposition_quote(p.name) + "\"";
        if (p.file_name)
            head += "; filename=\"" + disposition_quote(*p.file_name) + "\"";
        head += "\r\n";
        if (!p.content_type.isEmpty())
            head += "Content-Type: " + p.content_type.toUtf8() + "\r\n";
        head += "\r\n";
        body.add_bytes(head);
        if (!p.file_path.isEmpty())
            body.add_file(p.file_path);
        else
            body.add_bytes(p.content);
        body.add_bytes("\r\n");
    }
    body.add_bytes("--" + boundary + "--\r\n");
    return "multipart/form-data; boundary=" + boundary;
}

bool is_timeout(QNetworkReply::NetworkError e)
{
    // The transfer timeout ends a reply as "cancelled", and so does an abort
    // switch; a reply the switch ended carries its mark and is told apart
    // before this is asked.
    return e == QNetworkReply::TimeoutError || e == QNetworkReply::OperationCanceledError ||
           e == QNetworkReply::ProxyTimeoutError;
}

// Errors that end a request before anything of it was written: the
// connection (or the proxy's, or the TLS handshake) never stood.
bool fails_before_sending(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return true;
    default:
        return false;
    }
}

// Errors of reaching the peer at all, as opposed to protocol or content errors.
bool is_connection_failure(QNetworkReply::NetworkError e)
{
    const int code = static_cast<int>(e);
    if (e == QNetworkReply::TooManyRedirectsError || e == QNetworkReply::InsecureRedirectError)
        return false;
    return (code >= 1 && code <= 99) || (code >= 101 && code <= 199);
}

struct Hop {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    QByteArray content_type;
    std::optional<std::vector<HttpPart>> multipart;
    qint64 max_body_bytes = MAX_REPLY_BYTES;
    QIODevice* body_sink = nullptr;
    HttpAbortSwitch* abort_switch = nullptr;
};

const char* const ABORTED_TEXT = "请求已取消（程序正在关闭）";

// The reply itself says it was aborted by its switch: the switch may have
// been reset by the time the queued abort ends the reply, and the reply
// would then pass for one that timed out.
const char* const ABORTED_MARK = "cq_aborted_by_switch";

void abort_marked(QNetworkReply* reply)
{
    reply->setProperty(ABORTED_MARK, true);
    reply->abort();
}

// Keeps a reply known to its abort switch while it may be aborted; it is
// unknown again before the reply goes away.
class AbortRegistration {
public:
    AbortRegistration(HttpAbortSwitch* abort_switch, QNetworkReply* reply) : switch_(abort_switch), reply_(reply)
    {
        if (switch_ && !switch_->enter(reply_)) {
            switch_ = nullptr;
            abort_marked(reply_);  // thrown before the call went out
        }
    }
    ~AbortRegistration()
    {
        if (switch_)
            switch_->leave(reply_);
    }
    AbortRegistration(const AbortRegistration&) = delete;
    AbortRegistration& operator=(const AbortRegistration&) = delete;

private:
    HttpAbortSwitch* switch_;
    QNetworkReply* reply_;
};

// Qt would inflate a compressed body itself, all of each network read at
// once and without any bound: half a megabyte of gzip can become gigabytes
// in memory before the first byte reaches us. So the request names the
// encodings, which leaves the body to us, and it is inflated here in small
// steps, counted against the bound as it grows.
constexpr int CHUNK = 64 * 1024;

class BodyReader {
public:
    BodyReader(qint64 limit, QIODevice* sink) : limit_(limit), sink_(sink) {}
    ~BodyReader()
    {
        if (inflating_)
            inflateEnd(&stream_);
    }
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Called once the headers are in: where the body goes and how it is encoded.
    void start(const QNetworkReply& reply)
    {
        if (started_)
            return;
        started_ = true;
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!(sink_ && status >= 200 && status < 300)) {
            sink_ = nullptr;
            limit_ = std::min(limit_, MAX_REPLY_BYTES);
        }
        const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
            // 32 + window bits: a gzip or zlib header, whichever comes.
            if (inflateInit2(&stream_, MAX_WBITS + 32) != Z_OK)
                fail(Failure::Undecodable);
            else
                inflating_ = true;
        } else {
            const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > limit_)
                fail(Failure::TooLarge);  // no need to receive what would be refused
        }
    }

    // Takes what has arrived; false once the body is refused.
    bool take(QNetworkReply& reply)
    {
        start(reply);
        while (failure_ == Failure::None && reply.bytesAvailable() > 0) {
            const qint64 n = reply.read(in_.data(), in_.size());
            if (n <= 0)
                break;
            if (inflating_)
                inflate_chunk(in_.constData(), n);
            else
                emit_bytes(in_.constData(), n);
        }
        return failure_ == Failure::None;
    }

    // A compressed body must reach its end; a cut one is no body.
    void finish()
    {
        if (inflating_ && compressed_ > 0 && !ended_)
            fail(Failure::Undecodable);
    }

    enum class Failure { None, TooLarge, Undecodable, SinkRefused };
    Failure failure() const { return failure_; }
    qint64 limit() const { return limit_; }
    qint64 size() const { return taken_; }
    QByteArray take_body() { return std::move(body_); }

private:
    void fail(Failure f)
    {
        if (failure_ == Failure::None)
            failure_ = f;
    }

    void inflate_chunk(const char* data, qint64 n)
    {
        compressed_ += n;
        if (ended_)
            return;  // bytes after the end of the compressed stream are ignored, as browsers do
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(n);
        while (failure_ == Failure::None) {
            stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
            stream_.avail_out = static_cast<uInt>(out_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                fail(Failure::Undecodable);
                return;
            }
            emit_bytes(out_.constData(), out_.size() - static_cast<qint64>(stream_.avail_out));
            if (status == Z_STREAM_END) {
                ended_ = true;
                return;
            }
            if (stream_.avail_in == 0 && stream_.avail_out != 0)
                return;
            if (status == Z_BUF_ERROR && stream_.avail_out != 0)
                return;
        }
    }

    void emit_bytes(const char* data, qint64 n)
    {
        if (n <= 0)
            return;
        if (taken_ + n > limit_) {
            fail(Failure::TooLarge);
            return;
        }
        taken_ += n;
        if (!sink_) {
            body_.append(data, static_cast<int>(n));
        } else if (sink_->write(data, n) != n) {
            fail(Failure::SinkRefused);
        }
    }

    qint64 limit_;
    QIODevice* sink_;
    bool started_ = false;
    bool inflating_ = false;
    bool ended_ = false;
    z_stream stream_{};
    QByteArray in_{CHUNK, Qt::Uninitialized};
    QByteArray out_{CHUNK, Qt::Uninitialized};
    qint64 compressed_ = 0;
    qint64 taken_ = 0;
    QByteArray body_;
    Failure failure_ = Failure::None;
};

HttpResponse send_once(QNetworkAccessManager& nam, const Hop& hop, std::chrono::milliseconds timeout)
{
    QNetworkRequest req(hop.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(static_cast<int>(std::clamp<long long>(timeout.count(), 1, 24LL * 3600 * 1000)));
    for (const auto& [name, value] : hop.headers)
        req.setRawHeader(name, value);

    auto upload = std::make_unique<OneShotBody>();
    const OneShotBody* body_out = upload.get();  // owned by the reply from here on
    if (hop.multipart) {
        req.setRawHeader("Content-Type", add_multipart(*upload, *hop.multipart));
    } else if (!hop.body.isEmpty() || !hop.content_type.isEmpty()) {
        req.setRawHeader("Content-Type", hop.content_type);
        upload->add_bytes(hop.body);
    }
    upload->open(QIODevice::ReadOnly);
    req.setHeader(QNetworkRequest::ContentLengthHeader, upload->total());
    req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply* reply = nam.sendCustomRequest(req, hop.method, upload.get());
    upload.release()->setParent(reply);
    std::unique_ptr<QNetworkReply> owner(reply);
    const AbortRegistration registration(hop.abort_switch, reply);
    reply->setReadBufferSize(4 * CHUNK);  // Qt keeps no more than this unread

    BodyReader body(hop.max_body_bytes, hop.body_sink);
    const auto take = [&] {
        if (!body.take(*reply))
            reply->abort();
    };
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { body.start(*reply); });
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (body.failure() == BodyReader::Failure::None) {
        body.take(*reply);  // an error status keeps its body too
        if (reply->error() == QNetworkReply::NoError)
            body.finish();
    }
    switch (body.failure()) {
    case BodyReader::Failure::None:
        break;
    case BodyReader::Failure::TooLarge:
        throw HttpBodyTooLargeError(
            QStringLiteral("回复内容超过 %1 的上限，已停止接收").arg(byte_size_text(body.limit())));
    case BodyReader::Failure::Undecodable:
        throw HttpError(QStringLiteral("回复内容无法解压"));
    case BodyReader::Failure::SinkRefused:
        throw OsError(QStringLiteral("无法写入下载的文件：%1").arg(hop.body_sink->errorString()));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QNetworkReply::NetworkError error = reply->error();
    // Qt rewinds the body as soon as a 307 or 308 arrives, to be ready to
    // follow it; the one-shot body refuses, but the reply is still the answer
    // (redirects are followed below, as a new request).
    if (error == QNetworkReply::ContentReSendError && status.isValid())
        error = QNetworkReply::NoError;
    if (error == QNetworkReply::OperationCanceledError && reply->property(ABORTED_MARK).toBool())
        throw HttpAbortedError(QString::fromUtf8(ABORTED_TEXT));
    if (error != QNetworkReply::NoError) {
        const QString text = reply->errorString();
        // Whether the server may hold the request: a body that left (the
        // network layer takes it only after the headers went out), a request
        // Qt wanted to write again, any reply at all; a request without a body
        // unless the connection certainly never stood.
        const bool arrived = status.isValid() || body_out->taken() > 0 || error == QNetworkReply::ContentReSendError ||
                             (body_out->total() == 0 && !fails_before_sending(error));
        // The connection was closed without an answer and Qt's wish to send
        // the request once more was refused (OneShotBody).
        if (error == QNetworkReply::ContentReSendError && !status.isValid())
            throw HttpConnectionError(QStringLiteral("服务器未作答复即关闭了连接（请求未重新发送）"), true);
        if (is_timeout(error))
            throw HttpTimeoutError(QStringLiteral("等待回复超时（%1 毫秒）：%2").arg(timeout.count()).arg(text),
                                   arrived);
        if (is_connection_failure(error)) {
            if (!status.isValid())
                throw HttpConnectionError(text, arrived);
            throw HttpError(QStringLiteral("回复在传输中途中断：%1").arg(text));
        }
        // Qt reports an error status as an error too; the reply is still the answer.
        if (!status.isValid() || status.toInt() < 400)
            throw HttpError(text, arrived);
    }

    HttpResponse out;
    out.status = status.toInt();
    out.url = hop.url;
    for (const auto& pair : reply->rawHeaderPairs())
        out.headers.emplace_back(pair.first, pair.second);
    out.body_size = body.size();
    out.body = body.take_body();
    return out;
}

void drop_header(HttpHeaders& headers, const QByteArray& name)
{
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; }),
                  headers.end());
}

}  // namespace

HttpPart HttpPart::text(const QString& name, const QString& value)
{
    HttpPart p;
    p.name = name;
    p.content = value.toUtf8();
    return p;
}

HttpPart HttpPart::file(const QString& name, const QString& file_name, const QByteArray& content,
                        const QString& content_type)
{
    HttpPart p;
    p.name = name;
    p.file_name = file_name;
    p.content = content;
    p.content_type = content_type;
    return p;
}

QString byte_size_text(qint64 bytes)
{
    constexpr qint64 MB = 1024 * 1024;
    if (bytes >= 1024 * MB && bytes % (1024 * MB) == 0)
        return QStringLiteral("%1 GB").arg(bytes / (1024 * MB));
    if (bytes >= MB && bytes % MB == 0)
        return QStringLiteral("%1 MB").arg(bytes / MB);
    return QStringLiteral("%1 字节").arg(bytes);
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

void set_timeout_cap_for_tests(std::optional<std::chrono::milliseconds> cap)
{
    timeout_cap_ms = cap ? std::max<long long>(1, cap->count()) : 0;
}

QByteArray form_urlencode(const HttpPairs& pairs)
{
    QByteArray out;
    for (const auto& [name, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += name.toUtf8().toPercentEncoding(" ").replace(' ', '+');
        out += '=';
        out += value.toUtf8().toPercentEncoding(" ").replace(' ', '+');
    }
    return out;
}

bool is_loopback_host(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool is_http_url(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString redirect_refusal(const QUrl& from, const QUrl& to)
{
    if (!is_http_url(to))
        return QStringLiteral("拒绝重定向到 %1").arg(to.toString());
    if (from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() != QLatin1String("https"))
        return QStringLiteral("拒绝从 https 重定向到不加密的地址：%1").arg(to.toString());
    return QString();
}

// The key is for the gateway it was given to.
bool keeps_credentials(const QUrl& from, const QUrl& to)
{
    const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return from.scheme().toLower() == to.scheme().toLower() &&
           from.host().compare(to.host(), Qt::CaseInsensitive) == 0 && port(from) == port(to);
}

void HttpAbortSwitch::abort_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    // Each reply lives in its caller's thread: the abort is posted there,
    // and dropped by Qt should the reply be gone first.
    for (QObject* reply : replies_) {
        QMetaObject::invokeMethod(
            reply, [reply] { abort_marked(static_cast<QNetworkReply*>(reply)); }, Qt::QueuedConnection);
    }
}

void HttpAbortSwitch::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = false;
}

bool HttpAbortSwitch::enter(QObject* reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (aborted_)
        return false;
    replies_.push_back(reply);
    return true;
}

void HttpAbortSwitch::leave(QObject* reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.erase(std::remove(replies_.begin(), replies_.end(), reply), replies_.end());
}

HttpResponse http_send(const HttpRequest& request)
{
    prepare_network_once();

    Hop hop{request.method.toUpper(), request.url,       request.headers,        request.body,
            request.content_type,     request.multipart, request.max_body_bytes, request.body_sink,
            request.abort_switch};
    const bool encoding_named = std::any_of(hop.headers.begin(), hop.headers.end(), [](const auto& h) {
        return h.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    });
    if (!encoding_named)
        hop.headers.emplace_back("Accept-Encoding", "gzip, deflate");  // what Qt would ask for, decoded by us
    if (!request.query.empty()) {
        QByteArray query = hop.url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty())
            query += '&';
        query += form_urlencode(request.query);
        hop.url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    if (!is_http_url(hop.url))
        throw HttpError(QStringLiteral("无效的请求地址：%1").arg(request.url.toString()), false);

    QNetworkAccessManager nam;
    if (request.bypass_proxy)
        nam.setProxy(QNetworkProxy::NoProxy);

    std::chrono::milliseconds timeout = request.timeout;
    if (const long long cap = timeout_cap_ms; cap > 0)
        timeout = std::min(timeout, std::chrono::milliseconds(cap));
    for (int redirects = 0;; ++redirects) {
        if (request.abort_switch && request.abort_switch->aborted())
            throw HttpAbortedError(QString::fromUtf8(ABORTED_TEXT));
        HttpResponse reply = send_once(nam, hop, timeout);
        const QByteArray location = reply.header("Location");
        const bool redirect = (reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                               reply.status == 307 || reply.status == 308) &&
                              !location.isEmpty();
        if (!redirect)
            return reply;
        if (redirects >= request.max_redirects)
            throw HttpError(
                QStringLiteral("重定向次数过多（超过 %1 次）：%2").arg(request.max_redirects).arg(hop.url.toString()));

        const QUrl next = hop.url.resolved(QUrl::fromEncoded(location));
        const QString refusal = redirect_refusal(hop.url, next);
        if (!refusal.isEmpty())
            throw HttpError(refusal);
        if (!keeps_credentials(hop.url, next))
            drop_header(hop.headers, "Authorization");
        // As browsers do: 303 always, and 301/302 after a POST, continue as GET without a body.
        if ((reply.status == 303 && hop.method != "HEAD") ||
            ((reply.status == 301 || reply.status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.clear();
            hop.content_type.clear();
            hop.multipart.reset();
        }
        hop.url = next;
    }
}

}  // namespace cq
