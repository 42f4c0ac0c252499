/*
 * Runs the chat client against a simulated gateway and compares three outputs of each call: the
 * HTTP request that arrived, the text returned or thrown, and the journal entries written along
 * the way. The fixture below swaps in a clock that moves only when the client waits, so retry
 * delays cost no real time and durations come out as exact numbers. Transport timeouts and the
 * gateway's delayed replies still run in real time. The suites after the fixture's tests need no
 * gateway: they call the provider, error text, picture and prompt helpers directly.
 */
#include "gateway/llm_api.h"

#include "build_config.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using cq::Json;
using cq::sim::Reply;
using namespace cq::llm_api;
using namespace std::chrono_literals;

namespace {

// A picture file of the given size and format.
QString write_picture(const QString& path, int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(30, 90, 160));
    p.fillRect(QRect(0, 0, width / 2, height / 2), QColor(240, 200, 40));
    // Painting has to end before the save, because the painter holds the image until then.
    p.end();
    // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// A file whose name says TIFF: skipped by its extension whatever it holds.
QString write_tiff_name(const cq::test::TempDir& dir, const QString& name)
{
    cq::test::write_bytes(dir.file(name), "II*\0");
    return dir.file(name);
}

// Checks the label and the content separately: the prefix must match the expected mime, and the
// bytes themselves must be a JPEG. A null image comes back when they do not decode, which then
// fails the caller's size check.
QImage decode_data_url(const std::string& url, const std::string& mime)
{
    const std::string prefix = "data:" + mime + ";base64,";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test; a failure prints just the first 40 characters, not the whole picture.
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size())));
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The reader finds the format by looking at the bytes, and it is asked before read() consumes
    // them.
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    return reader.read();
}

Json chat_reply(const std::string& content)
{
    // Builds {"choices": [{"message": {"role": "assistant", "content": ...}}]}. The array is
    // spelled out because nested braces alone could be taken for an object.
    return Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
}

// Each test gets a new fixture object, so the time offset and the recorded waits start empty. The
// clock hooks and the abort state belong to the process instead, which is why TearDown puts both
// back.
class Chat : public cq::test::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // Retry waits and durations follow a test clock: a wait moves it on.
        cq::set_clock_hooks({[this] { return start_ + offset_; },
                             [this](std::chrono::milliseconds d) {
                                 // Recording the wait lets a test check the back-off, and adding
                                 // it to the offset makes the journal's duration include it: waits
                                 // of 1000 ms and 2000 ms give duration_ms 3000.
                                 waits_.push_back(d);
                                 offset_ += d;
                             }});
    }

    void TearDown() override
    {
        // An abort holds until it is resumed, so a test that stops halfway would otherwise have
        // the chats of later tests turned away.
        resume_chat_calls();
        // The hooks capture this fixture and must be gone before it is destroyed, or a later clock
        // call would run on a dead object.
        cq::set_clock_hooks({});
        SimTest::TearDown();
    }

    QString chat(ChatOptions o = {}, const QString& key = QString::fromLatin1(KEY))
    {
        // Tests that set their own address keep it; the others talk to the simulated gateway.
        if (o.base_url.isEmpty())
            o.base_url = base();
        return chat_completion("mintway", key, "qwen/qwen3.8-max", "系统提示", "用户提示", o);
    }

    // The thrown text of a failing chat call ("" when it did not fail).
    QString failure(ChatOptions o = {}, const QString& key = QString::fromLatin1(KEY))
    {
        // Only LlmError is turned into text. An exception of another type passes through and fails
        // the test, so the client must report its failures as LlmError.
        try {
            chat(std::move(o), key);
        } catch (const LlmError& e) {
            return e.text();
        }
        return QString();
    }

    std::vector<Json> chat_requests_bodies() const
    {
        std::vector<Json> out;
        for (const auto& r : sim.requests_to("POST", "/v1/chat/completions"))
            out.push_back(r.json);
        return out;
    }

    std::string chat_url() const { return sim.base_url() + "/v1/chat/completions"; }

    // Taken once per test. Without a wait the time does not move at all, which is why calls that
    // succeed at the first attempt can be expected to last exactly 0 ms.
    const cq::Clock::time_point start_ = cq::Clock::now();
    std::chrono::milliseconds offset_{0};
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(Chat, RequestCarriesPromptsAndPicturesAndIsJournaledWithoutThem)
{
    cq::test::TempDir files;
    const QString big = write_picture(files.file("big.png"), 4000, 3000, "PNG");
    const QString upper = write_picture(files.file("SMALL.JPG"), 64, 48, "JPEG");
    const QString tiff = write_tiff_name(files, "skip.tiff");
    const QString broken = files.file("broken.png");
    cq::test::write_bytes(broken, "not a picture");
    // A folder with a picture's extension passes a check of the name alone, so this entry needs
    // the check that the path is a file.
    QDir(files.path()).mkdir("folder.png");

    // The blanks around the reply are expected to be trimmed, leaving 5 characters, the length the
    // journal reports below.
    sim.enqueue_chat_reply("  你好，世界 \n");
    ChatOptions o;
    o.base_url = base() + "/";
    // Of these seven entries three are sent, in the given order: the big PNG, the small JPEG and
    // the undecodable file. The empty path, the missing file, the TIFF name and the folder drop
    // out without an error.
    o.image_paths =
        QStringList{big, QString(), files.file("missing.png"), tiff, files.file("folder.png"), upper, broken};
    EXPECT_EQ(chat(o), "你好，世界");

    const auto seen = last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(seen.content_type, "application/json");
    EXPECT_FALSE(seen.has_header("X-Request-ID"));

    const Json& body = seen.json;
    ASSERT_TRUE(body.is_object());
    // Comparing lists checks the order of the keys as well as their names, and an extra field in
    // the request would fail too.
    EXPECT_EQ(cq::test::keys_of(body), (std::vector<std::string>{"model", "messages", "temperature"}));
    EXPECT_EQ(body["model"], "qwen/qwen3.8-max");
    EXPECT_EQ(body["temperature"], 0.7);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], Json({{"role", "system"}, {"content", "系统提示"}}));
    EXPECT_EQ(body["messages"][1]["role"], "user");
    const Json& content = body["messages"][1]["content"];
    // One text part first, then the three pictures that were kept.
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0], Json({{"type", "text"}, {"text", "用户提示"}}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(content[i]["type"], "image_url");

    const QImage sent = decode_data_url(content[1]["image_url"]["url"], "image/jpeg");
    // The longer side is brought down to 1920: 4000 x 3000 times 0.48 gives 1920 x 1440. The 64 x
    // 48 picture below is not enlarged.
    EXPECT_EQ(sent.size(), QSize(1920, 1440));
    EXPECT_EQ(decode_data_url(content[2]["image_url"]["url"], "image/jpeg").size(), QSize(64, 48));
    // A file that does not decode goes as it is, typed by its name.
    EXPECT_EQ(content[3]["image_url"]["url"],
              "data:image/png;base64," + QByteArray("not a picture").toBase64().toStdString());

    const auto entries = journal();
    // One entry is written when the call starts and one when it ends.
    ASSERT_EQ(entries.size(), 2u);
    // The journal must hold the request as sent, with each picture's data replaced by a short
    // note. The prompts stay in it; only the picture data and the key are kept out.
    Json safe = body;
    for (int i = 1; i <= 3; ++i)
        safe["messages"][1]["content"][i] = Json{{"type", "image_url"}, {"image_url", {{"url", "[base64图片已省略]"}}}};
    for (const Json& e : entries) {
        EXPECT_EQ(e["api_name"], "Mintway对话");
        EXPECT_EQ(e["url"], chat_url());
        EXPECT_EQ(e["request_id"], "");
        EXPECT_EQ(e["request_body"], safe);
    }
    EXPECT_EQ(entries[0]["status"], "请求中");
    EXPECT_EQ(entries[0]["params"], Json({{"model", "qwen/qwen3.8-max"}, {"图片数", 3}}));
    EXPECT_FALSE(entries[0].contains("duration_ms"));
    EXPECT_EQ(entries[1]["status"], "成功");
    EXPECT_EQ(entries[1]["params"], Json({{"model", "qwen/qwen3.8-max"}, {"返回长度", 5}}));
    EXPECT_EQ(entries[1]["duration_ms"], 0);
    // The raw lines are searched rather than single fields, so the key would be found wherever it
    // was written.
    EXPECT_FALSE(journal_lines().join().contains(KEY));
}

TEST_F(Chat, WithoutPicturesTheUserContentIsStillAList)
{
    EXPECT_EQ(chat(), QString::fromUtf8(cq::sim::GatewaySim::DEFAULT_CHAT_REPLY));
    EXPECT_EQ(last_request().json["messages"][1]["content"], Json::parse(R"([{"type": "text", "text": "用户提示"}])"));
    EXPECT_EQ(journal()[0]["params"]["图片数"], 0);
}

TEST_F(Chat, BaseUrlForms)
{
    // An address with or without the version part, a closing slash or blanks around it must lead
    // to the same request path, with /v1 neither missing nor doubled.
    for (const QString& b : {base(), base() + "/", base() + "/v1", base() + "/v1/", "  " + base() + "/v1/  "}) {
        ChatOptions o;
        o.base_url = b;
        chat(o);
        EXPECT_EQ(last_request().path, "/v1/chat/completions") << b.toStdString();
        EXPECT_EQ(journal().back()["url"], chat_url()) << b.toStdString();
    }
    const ProviderConfig& row = get_provider_config("mintway");
    EXPECT_EQ(_chat_base_url(row, ""), QString::fromUtf8(cq::DEFAULT_BASE_URL) + "/v1");
    EXPECT_EQ(_chat_base_url(row, "   "), QString::fromUtf8(cq::DEFAULT_BASE_URL) + "/v1");
}

TEST_F(Chat, RefusedBeforeAnythingIsSent)
{
    // No key: the text says where the key is entered.
    EXPECT_EQ(failure({}, QString()), "未配置 Mintway 的 API Key，请在「账户 → 网关配置」中填写");
    // The key never goes in clear text to another machine.
    ChatOptions o;
    // Plain http is refused here because the host is remote; the connection test below uses plain
    // http to this machine and gets as far as connecting.
    o.base_url = "http://gateway.example.com/v1";
    EXPECT_TRUE(failure(o).contains("http"));
    // The refusal comes before the opening journal entry as well, so neither a request nor a line
    // is left behind.
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(journal_lines().isEmpty());
}

TEST_F(Chat, TransientFailuresAreRetriedWithGrowingWaits)
{
    sim.enqueue("POST", "/v1/chat/completions", Reply::json({{"detail", "busy"}}, 503), 2);
    sim.enqueue_chat_reply("第三次成功");
    EXPECT_EQ(chat(), "第三次成功");
    EXPECT_EQ(sim.requests_to("POST", "/v1/chat/completions").size(), 3u);
    // Three attempts have two waits between them, the second twice as long as the first.
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));

    const auto entries = journal();
    // The opening entry, one for each of the two failed attempts, and the success. Only the last
    // has a duration, and it covers the whole call with its waits.
    ASSERT_EQ(entries.size(), 4u);
    const std::string err = R"(HTTP 503（服务暂不可用，请稍后重试）：{"detail": "busy"})";
    EXPECT_EQ(entries[0]["status"], "请求中");
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(entries[n]["status"], "失败");
        EXPECT_EQ(entries[n]["message"], err + "，第" + std::to_string(n) + "次重试…");
        EXPECT_EQ(entries[n]["params"], Json({{"model", "qwen/qwen3.8-max"}}));
        EXPECT_FALSE(entries[n].contains("duration_ms"));
        EXPECT_TRUE(entries[n].contains("request_body"));
    }
    EXPECT_EQ(entries[3]["status"], "成功");
    EXPECT_EQ(entries[3]["duration_ms"], 3000);
}

TEST_F(Chat, FinalFailuresCarryTheHint)
{
    struct Case {
        int status;
        int attempts;
        const char* thrown;
    };
    // A 502 is worth another try and gets three attempts, while 401 and 429 end the call at once.
    // So does 201: being in the 2xx range does not make it a success.
    const Case cases[] = {
        {401, 1, R"(HTTP 401（API Key 无效或已过期，请检查或重新生成）：{"detail": "Invalid API key"})"},
        {429, 1, R"(HTTP 429（请求频率超限或额度不足，请稍后重试或检查账户配额）：{"detail": "Invalid API key"})"},
        {201, 1, R"(HTTP 201（请求失败）：{"detail": "Invalid API key"})"},
        {502, 3, R"(HTTP 502（网关错误，服务暂时不可用）：{"detail": "Invalid API key"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Cases with a single attempt leave two of their three queued replies behind, which would
        // answer the next case if they were not cleared.
        sim.reset();
        waits_.clear();
        offset_ = {};
        // The journal is a file that grows across cases, so it is removed to let the entry count
        // start from zero.
        QFile::remove(cq::api_log_path());
        // Three replies are queued even where one attempt is expected, so that an unwanted retry
        // would meet the same failure and show up in the request count.
        sim.enqueue("POST", "/v1/chat/completions", Reply::json({{"detail", "Invalid API key"}}, c.status), 3);
        EXPECT_EQ(failure(), QString::fromUtf8(c.thrown));
        EXPECT_EQ(sim.requests().size(), static_cast<size_t>(c.attempts));
        const auto entries = journal();
        // For 502 that is four: the opening entry, two that announce a retry, and the final
        // failure.
        ASSERT_EQ(entries.size(), static_cast<size_t>(c.attempts) + 1);
        EXPECT_EQ(entries.back()["status"], "失败");
        EXPECT_EQ(entries.back()["message"], c.thrown);
        EXPECT_EQ(entries.back()["duration_ms"], c.attempts == 3 ? 3000 : 0);
    }
}

// A chat that timed out after it was sent may have been taken (and charged):
// it is not sent again. A connection that was never made is retried.
TEST_F(Chat, TimeoutsAndConnectionFailures)
{
    // The reply takes 3 s of real time against a limit of 0.3 s, so the request has arrived when
    // the client gives up.
    sim.enqueue("POST", "/v1/chat/completions", Reply::json(chat_reply("迟到")).delayed(3s), 3);
    ChatOptions o;
    o.timeout = 0.3;
    EXPECT_EQ(failure(o), "请求超时：请检查 Mintway 网关地址是否可达，必要时在设置中调整「使用系统代理」");
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(sim.requests().size(), 1u);
    auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"], "请求超时");
    EXPECT_FALSE(entries[1].contains("duration_ms"));

    QFile::remove(cq::api_log_path());
    waits_.clear();
    // Nothing listens on this port, so the connection is refused before a request can be sent,
    // which is what makes a retry harmless.
    o.base_url = QString("http://127.0.0.1:%1").arg(closed_port());
    const QString text = failure(o);
    EXPECT_TRUE(text.startsWith("网络连接失败：")) << text.toStdString();
    EXPECT_EQ(waits_.size(), 2u);
    entries = journal();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(cq::qs(entries[1]["message"]).startsWith("网络连接失败，第1次重试…: "));
    // The thrown text has a full-width colon after the heading and the journal a plain colon with
    // a space. The heading and its colon are 7 characters, so mid(7) leaves just the detail.
    EXPECT_EQ(entries[3]["message"], "网络连接失败: " + text.mid(7).toStdString());
}

// Closing the window ends the chats in flight at once, in their own
// threads, and turns new ones away until calls are allowed again; nothing is
// sent again.
TEST_F(Chat, AbortEndsCallsInFlightAndTurnsNewOnesAway)
{
    // With a reply 20 s away, ending in under 5 s can only come from the abort.
    sim.enqueue("POST", "/v1/chat/completions", Reply::json(chat_reply("迟到")).delayed(20s), 3);
    QString text;
    std::chrono::steady_clock::duration took{};
    // The call blocks its own thread while this one waits and aborts. The thread writes text and
    // took, and they are read only after join(), so they need no lock.
    std::thread caller([&] {
        const auto started = std::chrono::steady_clock::now();
        text = failure();
        took = std::chrono::steady_clock::now() - started;
    });
    // Aborting before the request has arrived would test the refusal of new calls instead of the
    // end of one in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.requests().size() == 1; }, 10000));
    abort_chat_calls();
    caller.join();
    EXPECT_EQ(text, "请求已取消（程序正在关闭）");
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(waits_.empty());

    EXPECT_EQ(failure(), "请求已取消（程序正在关闭）");  // nothing goes out while it holds
    EXPECT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(journal().back()["message"], "请求已取消（程序正在关闭）");

    resume_chat_calls();
    // Drops the late replies still queued, so the next chat gets the new one.
    sim.reset();
    sim.enqueue_chat_reply("又可以了");
    EXPECT_EQ(chat(), "又可以了");
}

TEST_F(Chat, OtherSendFailuresAreNotRetried)
{
    // The connection breaks off during the reply, so the gateway has already taken the request. As
    // with a timeout, sending it again could run the chat twice.
    sim.enqueue("POST", "/v1/chat/completions", Reply::json(chat_reply(std::string(4000, 'x'))).broken(), 3);
    const QString text = failure();
    EXPECT_TRUE(text.startsWith("请求发送失败：")) << text.toStdString();
    EXPECT_EQ(sim.requests().size(), 1u);
    EXPECT_TRUE(waits_.empty());
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"], "请求发送失败: " + text.mid(7).toStdString());
    EXPECT_FALSE(entries[1].contains("duration_ms"));
}

TEST_F(Chat, RepliesWithoutText)
{
    // All three arrive with status 200 but hold no text: a body that is not JSON, an empty list of
    // choices, and a null content. The body is quoted in the error.
    const std::pair<Reply, const char*> cases[] = {
        {Reply::text("服务维护中", 200), "解析响应失败：服务维护中"},
        {Reply::json({{"choices", Json::array()}}), R"(解析响应失败：{"choices":[]})"},
        {Reply::json(Json::parse(R"({"choices": [{"message": {"content": null}}]})")),
         R"(解析响应失败：{"choices":[{"message":{"content":null}}]})"},
    };
    for (const auto& [reply, thrown] : cases) {
        QFile::remove(cq::api_log_path());
        sim.enqueue("POST", "/v1/chat/completions", reply);
        EXPECT_EQ(failure(), QString::fromUtf8(thrown));
        const Json last = journal().back();
        // Here the heading is cut from a std::string, so its length counts in UTF-8 bytes (21) and
        // not in characters (7).
        EXPECT_EQ(last["message"], "解析响应失败: " + std::string(thrown).substr(std::string("解析响应失败：").size()));
        // A complete reply did arrive, so the entry has a duration, unlike those of timeouts and
        // broken connections.
        EXPECT_TRUE(last.contains("duration_ms"));
    }
    // The body is cut: 200 characters in the journal, 500 in the message.
    const std::string long_body(700, 'a');
    sim.enqueue("POST", "/v1/chat/completions", Reply::text(long_body, 200));
    EXPECT_EQ(failure(), "解析响应失败：" + QString(500, 'a'));
    EXPECT_EQ(journal().back()["message"], "解析响应失败: " + std::string(200, 'a'));
}

TEST_F(Chat, EmptyTextAndTheModelActuallyUsed)
{
    sim.enqueue("POST", "/v1/chat/completions",
                Reply::json(chat_reply(" \n ")).with_header("x-switched-model", "qwen/qwen3.8-plus"));
    // A reply of nothing but blanks is a success with length 0, in contrast to the null content
    // above, which is an error.
    EXPECT_EQ(chat(), "");
    EXPECT_EQ(journal().back()["status"], "成功");
    EXPECT_EQ(journal().back()["params"],
              Json({{"model", "qwen/qwen3.8-max"}, {"返回长度", 0}, {"实际模型", "qwen/qwen3.8-plus"}}));
}

TEST_F(Chat, ProxyChoicePerRequest)
{
    // A proxy that only counts who connects to it. (Addresses of this machine
    // never go through a proxy, so the gateway is a remote name here.)
    chat();  // the system proxy settings are in place after the first call
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
    // Has to come after the first chat, because that call puts the system settings in place and
    // would replace this proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));
    ChatOptions o;
    o.base_url = "https://gateway.invalid";
    // The proxy accepts connections but never answers, so each attempt lasts until the limit.
    o.timeout = 0.5;
    EXPECT_FALSE(failure(o).isEmpty());
    // The connection may have come in during the call or may still be waiting to be picked up, so
    // both are checked.
    EXPECT_TRUE(proxy.hasPendingConnections() || proxy.waitForNewConnection(1000));
    // Emptied so that a connection seen later can only come from the call without a proxy.
    while (QTcpSocket* s = proxy.nextPendingConnection())
        delete s;

    o.use_proxy = false;
    // Names under .invalid are reserved and do not resolve, so a direct attempt fails at the
    // lookup and is reported as a connection failure.
    EXPECT_TRUE(failure(o).startsWith("网络连接失败："));
    EXPECT_FALSE(proxy.waitForNewConnection(200));
    // Takes the counting proxy out again; the setting is process-wide and would reach the tests
    // that follow.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // The proxy is on unless the setting is zero, as text or as a number. A missing value or an
    // unexpected word leaves it on.
    EXPECT_TRUE(llm_use_proxy(Json::object()));
    EXPECT_TRUE(llm_use_proxy(Json{{"llm_use_proxy", "1"}}));
    EXPECT_TRUE(llm_use_proxy(Json{{"llm_use_proxy", "否"}}));
    EXPECT_FALSE(llm_use_proxy(Json{{"llm_use_proxy", "0"}}));
    EXPECT_FALSE(llm_use_proxy(Json{{"llm_use_proxy", 0}}));
}

TEST(ChatRules, Providers)
{
    // Blanks, case, other providers' names and an empty name all end at the same provider, so
    // settings saved with another name keep working.
    for (const char* p : {"mintway", " MintWay ", "openrouter", "", "deepseek"})
        EXPECT_EQ(_normalize_provider(p), "mintway") << p;
    const ProviderConfig& row = get_provider_config("openrouter");
    EXPECT_EQ(row.name, "Mintway");
    EXPECT_EQ(row.default_model, "qwen/qwen3.8-max");
    EXPECT_EQ(row.settings_key, "mintway_api_key");
    EXPECT_TRUE(row.base_url.endsWith("/v1"));
    EXPECT_TRUE(provider_supports_image("anything"));
    EXPECT_EQ(missing_key_tooltip(), "请到「账户 → 网关配置」填写 API Key");
}

TEST(ChatRules, HttpErrorTexts)
{
    const std::string html =
        "<html><head><title>502 Bad Gateway</title></head>\n<body>\n  <h1>Bad   Gateway</h1>"
        "<p>" +
        std::string(400, 'x') + "</p></body></html>";
    // HTML loses its tags, has its white space collapsed and is cut at 300 characters: the title
    // and heading with their spaces take 28, leaving 272 of the x. Other bodies are cut at 400, so
    // the long JSON keeps its first 7 characters and 393 of the y.
    const std::pair<std::pair<int, std::string>, QString> cases[] = {
        {{400, R"({"error": {"message": "模型不支持图片", "code": 400}})"},
         R"(HTTP 400（请求参数有误）：{"error": {"message": "模型不支持图片", "code": 400}})"},
        {{402, R"({"detail": "insufficient"})"}, R"(HTTP 402（积分不足，请充值后重试）：{"detail": "insufficient"})"},
        {{403, "forbidden"}, "HTTP 403（API Key 无权限访问该模型）：forbidden"},
        {{404, ""}, "HTTP 404（模型不存在或接口地址错误，请检查模型名称）："},
        {{500, "oops"}, "HTTP 500（服务端错误，请稍后重试）：oops"},
        {{504, "slow"}, "HTTP 504（网关超时，请稍后重试）：slow"},
        {{418, "teapot"}, "HTTP 418（请求失败）：teapot"},
        {{502, html}, "HTTP 502（网关错误，服务暂时不可用）：502 Bad Gateway Bad Gateway " + QString(300 - 28, 'x')},
        {{500, std::string(900, 'z')}, "HTTP 500（服务端错误，请稍后重试）：" + QString(400, 'z')},
        {{400, "{\"a\": \"" + std::string(500, 'y') + "\"}"},
         "HTTP 400（请求参数有误）：{\"a\": \"" + QString(400 - 7, 'y')},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(_format_http_error(in.first, QByteArray::fromStdString(in.second)), expected) << in.first;
}

TEST(ChatRules, PictureFilterAndEncoding)
{
    cq::test::TempDir files;
    const QString png = write_picture(files.file("a.png"), 40, 30, "PNG");
    const QString upper = write_picture(files.file("B.JPEG"), 40, 30, "JPEG");
    const QString tiff = write_tiff_name(files, "c.tiff");
    QDir(files.path()).mkdir("d.png");
    // The order is kept and so are duplicates: the same PNG given twice is returned twice.
    EXPECT_EQ(_filter_valid_images({"", png, files.file("none.png"), tiff, upper, files.file("d.png"), png}),
              QStringList({png, upper, png}));
    // The encoder refuses these by itself with an empty result, so it does not rely on the filter
    // having run first.
    EXPECT_FALSE(_encode_image_base64(tiff));
    EXPECT_FALSE(_encode_image_base64(files.file("none.png")));

    // A thin picture keeps a row; a small one keeps its size.
    const QString thin = write_picture(files.file("thin.bmp"), 5000, 2, "BMP");
    const auto decode = [](const EncodedImage& e) {
        return QImage::fromData(QByteArray::fromBase64(e.base64), "JPEG");
    };
    // Scaling 5000 down to 1920 leaves 0.768 of a row, which must become 1, since a picture of
    // height 0 could not be encoded.
    EXPECT_EQ(decode(*_encode_image_base64(thin)).size(), QSize(1920, 1));
    EXPECT_EQ(decode(*_encode_image_base64(png)).size(), QSize(40, 30));
    EXPECT_EQ(decode(*_encode_image_base64(png, 20)).size(), QSize(20, 15));

    // Transparency is dropped, not blended: a fully transparent red stays red.
    QImage clear(16, 16, QImage::Format_ARGB32);
    clear.fill(qRgba(255, 0, 0, 0));
    const QString alpha = files.file("alpha.png");
    ASSERT_TRUE(clear.save(alpha, "PNG"));
    const QImage back = decode(*_encode_image_base64(alpha));
    // JPEG is lossy, so the colour is checked by bounds. Blending over white would raise the
    // green, and blending over black would lower the red.
    EXPECT_GT(qRed(back.pixel(8, 8)), 200);
    EXPECT_LT(qGreen(back.pixel(8, 8)), 60);

    // Over the size limit the quality goes down to 35 at most, and the last result is kept.
    QImage noise(600, 600, QImage::Format_RGB32);
    // A set seed gives the same noise on every run. Noise hardly compresses, so the small limit
    // below cannot be met at any quality tried.
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Shifting by 8 leaves 24 bits, one byte per colour, and drops the lowest bits, which
            // are the least random in a generator of this kind.
            noise.setPixel(x, y, seed >> 8);
        }
    const QString noisy = files.file("noise.png");
    ASSERT_TRUE(noise.save(noisy, "PNG"));
    // Both calls start at quality 85 and differ only in the size limit, so a smaller result shows
    // that the limit lowered the quality.
    const auto at_limit = _encode_image_base64(noisy, 1920, 85, 1);
    const auto roomy = _encode_image_base64(noisy, 1920, 85, 100000);
    ASSERT_TRUE(at_limit && roomy);
    EXPECT_LT(at_limit->base64.size(), roomy->base64.size());
    // The result is still over the limit: the encoder returns its last attempt rather than
    // nothing.
    EXPECT_GT(QByteArray::fromBase64(at_limit->base64).size(), 1024);
    // Encodes the same pixels directly at quality 35 and compares byte for byte. This works
    // because PNG keeps the pixels exactly and 600 is below 1920, so nothing is scaled; the pixel
    // format and the optimized setting must match the encoder's too.
    QBuffer q35;
    q35.open(QIODevice::WriteOnly);
    QImageWriter writer(&q35, "jpeg");
    writer.setQuality(35);
    writer.setOptimizedWrite(true);
    ASSERT_TRUE(writer.write(noise.convertToFormat(QImage::Format_RGB888)));
    EXPECT_EQ(QByteArray::fromBase64(at_limit->base64), q35.data());
}

TEST(OptimizePrompt, PictureVariantWithoutTargetOrContext)
{
    const QString text = build_optimize_system_prompt("mintway", "image");
    const QStringList lines = text.split('\n');
    // The layout is checked by position: the task, an empty line where the target would be named,
    // the heading, five rules at 3 to 7, two empty lines, the model note, another empty line and
    // the output rule.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "你是一名专业的 AI 图片生成提示词优化师。请优化用户给出的图片生成提示词。");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "优化要求：");
    EXPECT_EQ(lines[7], "5. 保持原提示词的语言（中文保持中文，英文保持英文）；");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "大模型特性参考：Mintway 网关聚合多家模型，提示词应层次清晰、语义明确，避免平台特有语法。");
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "输出要求：只输出优化后的提示词正文，不要输出任何解释、标题、前后缀或 markdown 标记。");
    EXPECT_FALSE(text.endsWith('\n'));

    // A video-only key, or a blank value, is no context.
    EXPECT_EQ(
        build_optimize_system_prompt("x", "image", "", Json{{"duration", "5s"}, {"must_have", "   "}, {"other", "y"}}),
        text);
}

TEST(OptimizePrompt, VideoVariantWithFullContext)
{
    // The keys are deliberately not in output order: the prompt lists them in an order of its own,
    // beginning with the model and ending with the forbidden elements. The blanks around the
    // duration are trimmed.
    const Json context = {{"forbidden", "文字水印"}, {"must_have", "红色雨伞"}, {"usage", "短剧镜头"},
                          {"aspect", "9:16"},        {"duration", " 5秒 "},     {"gen_model", "MiniMax-H3"},
                          {"gen_mode", "图生视频"}};
    // Adjacent literals are joined by the compiler, so a break inside a rule adds no newline; only
    // a written \n does.
    const QString expected = QStringLiteral(
        "你是一名专业的 AI 视频生成提示词优化师。请优化用户给出的视频生成提示词。\n"
        "优化后的提示词将用于 MiniMax H3 视频生成模型。\n"
        "本次生成的上下文信息：\n"
        "- 生成模型+版本：MiniMax-H3\n"
        "- 视频时长：5秒\n"
        "- 画幅：9:16\n"
        "- 生成方式：图生视频\n"
        "- 用途：短剧镜头\n"
        "- 必须出现的元素：红色雨伞\n"
        "- 绝对不要出现的元素：文字水印\n"
        "优化要求：\n"
        "1. 保留原提示词的全部关键信息（角色、动作、场景、台词、镜头描述），不得遗漏或篡改事实内容；\n"
        "2. "
        "强化视频模型关注的要素：角色动作的起承转合、运动幅度与速度、镜头运动方式（推/拉/摇/移/"
        "跟）、画面节奏、主体一致性与物理合理性；\n"
        "3. 按时间顺序组织动作描述，使动作连贯、可执行；\n"
        "4. 若原提示词中包含 @imageN 或类似的图片引用占位说明，必须原样保留；\n"
        "5. 保持原提示词的语言（中文保持中文，英文保持英文）；\n"
        "6. 结合上述上下文优化：针对指定生成模型+版本的特性与偏好调整措辞和结构；视频需匹配时长节奏与画幅构图"
        "；确保优化结果明确包含「必须出现的元素」；确保优化结果不出现「绝对不要的元素」相关的任何描述；\n"
        "\n"
        "\n"
        "大模型特性参考：Mintway 网关聚合多家模型，提示词应层次清晰、语义明确，避免平台特有语法。\n"
        "\n"
        "输出要求：只输出优化后的提示词正文，不要输出任何解释、标题、前后缀或 markdown 标记。");
    EXPECT_EQ(build_optimize_system_prompt("mintway", "video", "MiniMax H3 视频生成模型", context), expected);

    // Picture variant: only the usage line, and rule 6 without optional clauses.
    const QStringList lines =
        build_optimize_system_prompt("mintway", "image", "", Json{{"usage", "首帧"}, {"duration", "5"}}).split('\n');
    // The duration is left out because it applies to video only, while the usage line alone is
    // enough to bring in the context heading and rule 6.
    EXPECT_EQ(lines.mid(1, 4), QStringList({"", "本次生成的上下文信息：", "- 用途：首帧", "优化要求："}));
    // The clauses on video rhythm, required elements and forbidden elements are absent, so the
    // rule ends after its first part.
    EXPECT_EQ(lines[10], "6. 结合上述上下文优化：针对指定生成模型+版本的特性与偏好调整措辞和结构；");
}

}  // namespace
