#include "gateway/mintway_api.h"

#include "data/generation_settings.h"
#include "support/sim_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using cq::HttpPart;
using cq::Json;
using cq::sim::Reply;
using namespace cq::mintway_api;
using namespace std::chrono_literals;

namespace {

class Gateway : public cq::test::SimTest {};

// --- wire format ---------------------------------------------------------------------

TEST_F(Gateway, BodyForms)
{
    const Json fields = {{"prompt", "一只猫 & 狗"}, {"n", 2}, {"hd", true}, {"skip", nullptr}, {"refs", {"a", "b"}}};
    sim.on("POST", "/echo", [](const auto&) { return Reply::json({{"ok", true}}); });

    // No body at all.
    _request("POST", "/echo", "t", args());
    auto seen = last_request();
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.has_header("Content-Type"));

    // JSON.
    auto a = args();
    a.json_body = fields;
    _request("POST", "/echo", "t", a);
    seen = last_request();
    EXPECT_EQ(seen.content_type, "application/json");
    EXPECT_EQ(seen.json, fields);

    // URL-encoded form: map order, null left out, one field per list element.
    a.form = true;
    _request("POST", "/echo", "t", a);
    seen = last_request();
    EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.form,
              (cq::sim::Pairs{{"prompt", "一只猫 & 狗"}, {"n", "2"}, {"hd", "True"}, {"refs", "a"}, {"refs", "b"}}));

    // Multipart: the fields as text parts without a file name, then the files.
    a.files = {HttpPart::file("image", "ref.png", "PNGDATA", "image/png"), HttpPart::text("note", "附注")};
    _request("POST", "/echo", "t", a);
    seen = last_request();
    ASSERT_EQ(seen.parts.size(), 7u);
    const std::vector<std::string> names = {"prompt", "n", "hd", "refs", "refs", "image", "note"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(seen.parts[i].name, names[i]);
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 6u})
        EXPECT_FALSE(seen.parts[i].filename.has_value()) << i;
    EXPECT_EQ(seen.parts[0].content, "一只猫 & 狗");
    EXPECT_EQ(seen.parts[5].filename, "ref.png");
    EXPECT_EQ(seen.parts[5].content_type, "image/png");
    EXPECT_EQ(seen.parts[5].content, "PNGDATA");

    // Files with form off: the files alone, the body is not sent.
    a.form = false;
    _request("POST", "/echo", "t", a);
    seen = last_request();
    ASSERT_EQ(seen.parts.size(), 2u);
    EXPECT_EQ(seen.parts[0].name, "image");
}

TEST_F(Gateway, HeaderRules)
{
    get_me(opts());
    auto seen = last_request();
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + KEY);
    const std::string id = seen.header("X-Request-ID");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(cq::test::qstr(id)).hasMatch()) << id;
    get_me(opts());
    EXPECT_NE(last_request().header("X-Request-ID"), id);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(cq::mintway_api::new_request_id()).hasMatch());

    // A caller that records the id before sending (a paid job) gives its own.
    auto own = opts();
    own.request_id = QStringLiteral("0123456789abcdef0123456789abcdef");
    get_me(own);
    EXPECT_EQ(last_request().header("X-Request-ID"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(journal().back()["request_id"], "0123456789abcdef0123456789abcdef");

    // An empty key sends no Authorization at all.
    auto keyless = opts();
    keyless.api_key = QString();
    get_me(keyless);
    EXPECT_FALSE(last_request().has_header("Authorization"));
    EXPECT_TRUE(last_request().has_header("X-Request-ID"));

    // register and login never send the key.
    register_user("neo", "pw", "尼奥", opts());
    seen = last_request();
    EXPECT_FALSE(seen.has_header("Authorization"));
    EXPECT_EQ(seen.json, (Json{{"username", "neo"}, {"password", "pw"}, {"nickname", "尼奥"}}));
    login("neo", "pw", opts());
    EXPECT_FALSE(last_request().has_header("Authorization"));
    register_user("neo", "pw", "", opts());
    EXPECT_FALSE(last_request().json.contains("nickname"));
}

TEST_F(Gateway, BaseUrlForms)
{
    for (const QString& suffix : {QString("/v1/"), QString("/v1"), QString(""), QString("/"), QString("/v1//")}) {
        SCOPED_TRACE(suffix.toStdString());
        auto o = opts();
        o.base_url = base() + suffix;
        get_balance(o);
        EXPECT_EQ(last_request().path, "/api/credits/balance");
        EXPECT_EQ(journal().back()["url"], sim.base_url() + "/api/credits/balance");
    }
    auto o = opts();
    o.base_url = base() + "/v1/v1";
    EXPECT_THROW(get_balance(o), MintwayError);  // /v1/api/... is no route
    EXPECT_EQ(last_request().path, "/v1/api/credits/balance");

    EXPECT_EQ(_config(QString("https://gw.example.com/v1/"), QString("k")),
              std::make_pair(QString("https://gw.example.com"), QString("k")));
}

TEST_F(Gateway, ConfigFromTheSettings)
{
    cq::save_settings(Json{{"mintway_base_url", cq::ss(base() + "/v1/")}});
    cq::set_gateway_key("mw-settings-0123456789");
    const std::string bearer = "Bearer mw-settings-0123456789";

    get_me();
    EXPECT_EQ(last_request().header("Authorization"), bearer);
    EXPECT_EQ(last_request().path, "/api/auth/me");

    // A base URL without a key still takes the key from the settings.
    CallOptions o;
    o.base_url = base();
    get_me(o);
    EXPECT_EQ(last_request().header("Authorization"), bearer);

    // A key given as empty text sends none, whatever the settings hold.
    o.api_key = QString();
    get_me(o);
    EXPECT_FALSE(last_request().has_header("Authorization"));

    // A changed key applies from the next call on.
    cq::set_gateway_key("mw-changed-0123456789");
    get_me();
    EXPECT_EQ(last_request().header("Authorization"), "Bearer mw-changed-0123456789");
    EXPECT_FALSE(journal_lines().join().contains("0123456789"));

    // An empty stored address falls back to the built-in one.
    cq::save_settings(Json{{"mintway_base_url", ""}});
    EXPECT_EQ(_config().first, QString::fromUtf8(DEFAULT_BASE_URL));

    cq::clear_gateway_key();
    cq::save_settings(Json{{"mintway_base_url", std::string(DEFAULT_BASE_URL) + "/v1"}});
}

TEST_F(Gateway, QueryParamsAndTheirJournalCopy)
{
    auto a = args();
    a.params =
        Json::array({Json::array({"category", "image"}), Json::array({"category", "video"}), Json::array({"page", 2})});
    _request("GET", "/v1/models", "t", a);
    EXPECT_EQ(last_request().raw_query, "category=image&category=video&page=2");
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["params"], (Json{{"category", "video"}, {"page", 2}}));

    a.params = Json{{"category", {"image", "llm"}}, {"skip", nullptr}};
    a.json_body = Json{{"model", "m"}, {"api_key", "mw-0123456789abcdef"}};
    sim.enqueue("GET", "/v1/models", Reply::json({{"ok", true}}));
    _request("GET", "/v1/models", "t", a);
    EXPECT_EQ(last_request().raw_query, "category=image&category=llm");
    const Json opening = journal()[2];
    EXPECT_EQ(opening["params"], (Json{{"category", {"image", "llm"}},
                                       {"skip", nullptr},
                                       {"请求体", {{"model", "m"}, {"api_key", "***cdef"}}}}));
}

// --- errors ----------------------------------------------------------------------------

TEST_F(Gateway, ErrorTable)
{
    const std::string long_body = "<html>" + std::string(400, 'e') + "</html>";
    const QString cut = QString::fromStdString(long_body).left(300);
    struct Case {
        const char* name;
        std::function<void()> script;  // sets up the stand-in (or nothing)
        bool closed_port;
        double timeout;
        QString error;
        QString closing_message;
        bool has_duration;
        bool arrived = false;  // the request may have reached the gateway: an answer that never came
    };
    const QString api = QStringLiteral("Mintway-积分余额");
    const std::vector<Case> cases = {
        {"402 whatever its body",
         [&] {
             sim.enqueue("GET", "/api/credits/balance", Reply::json({{"detail", "Payment"}}, 402));
         },
         false, 5, api + " 失败：HTTP 402: Mintway 积分不足（请充值后重试）",
         "HTTP 402: Mintway 积分不足（请充值后重试）", true},
        {"404 plain detail",
         [&] {
             sim.enqueue("GET", "/api/credits/balance", Reply::json({{"detail", "Not Found"}}, 404));
         },
         false, 5, api + " 失败：HTTP 404: Not Found", "HTTP 404: Not Found", true},
        {"404 capability",
         [&] {
             sim.enqueue("GET", "/api/credits/balance",
                         Reply::json({{"detail", "Capability not available: image"}}, 404));
         },
         false, 5, api + " 失败：HTTP 404: Mintway 该能力暂不可用（请联系管理员确认该能力/模型路由已配置）",
         "HTTP 404: Mintway 该能力暂不可用（请联系管理员确认该能力/模型路由已配置）", true},
        {"422 list detail",
         [&] {
             sim.enqueue(
                 "GET", "/api/credits/balance",
                 Reply::json({{"detail", {{{"loc", {"body", "x"}}, {"msg", "field required"}}, {{"msg", "值无效"}}}}},
                             422));
         },
         false, 5, api + " 失败：HTTP 422: field required; 值无效", "HTTP 422: field required; 值无效", true},
        {"500 not JSON", [&] { sim.enqueue("GET", "/api/credits/balance", Reply::text(long_body, 500, "text/html")); },
         false, 5, api + " 失败：HTTP 500: " + cut, "HTTP 500: " + cut, true},
        {"closed port", [] {}, true, 5, QString(), QString(), false},
        {"connection closed without an answer", [&] { sim.enqueue("GET", "/api/credits/balance", Reply::closed()); },
         false, 5, api + " 连接失败（请确认 Mintway 服务已启动）：服务器未作答复即关闭了连接（请求未重新发送）",
         "连接失败: 服务器未作答复即关闭了连接（请求未重新发送）", false, true},
        {"timeout",
         [&] {
             sim.enqueue("GET", "/api/credits/balance", Reply::json({{"ok", true}}).delayed(2s));
         },
         false, 0.3, api + " 请求超时", "请求超时", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cq::test::write_bytes(cq::api_log_path(), QByteArray());
        c.script();
        auto o = opts(c.timeout);
        if (c.closed_port)
            o.base_url = QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
        QString error;
        try {
            get_balance(o);
            ADD_FAILURE() << "no error";
        } catch (const MintwayError& e) {
            error = e.text();
            EXPECT_EQ(e.request_may_have_arrived(), c.arrived);
            EXPECT_EQ(cq::mintway_api::request_may_have_arrived(e), c.arrived);
        }
        const auto entries = journal();
        ASSERT_EQ(entries.size(), 2u);
        const Json& closing = entries[1];
        EXPECT_EQ(closing["status"], "失败");
        EXPECT_EQ(closing["request_id"], entries[0]["request_id"]);
        EXPECT_EQ(closing.contains("duration_ms"), c.has_duration);
        if (c.closed_port) {
            const QString prefix = api + " 连接失败（请确认 Mintway 服务已启动）：";
            EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
            EXPECT_GT(error.size(), prefix.size());
            EXPECT_EQ(cq::test::qstr(closing["message"]), "连接失败: " + error.mid(prefix.size()));
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(cq::test::qstr(closing["message"]), c.closing_message);
        }
    }
}

TEST(FormatError, DetailShapes)
{
    struct Case {
        int status;
        std::string body;
        QString text;
    };
    const Case cases[] = {
        {400, R"({"detail": "bad prompt"})", "HTTP 400: bad prompt"},
        {400, R"({"error": "x", "code": 7})", "HTTP 400: {\"error\": \"x\", \"code\": 7}"},
        {400, R"({"detail": {"reason": "内容违规"}})", "HTTP 400: {\"reason\": \"内容违规\"}"},
        {422, R"({"detail": [{"type": "missing"}, {"msg": 5}]})", "HTTP 422: {\"type\": \"missing\"}; 5"},
        {422, R"({"detail": [{"msg": "a"}, "b"]})", "HTTP 422: {\"detail\": [{\"msg\": \"a\"}, \"b\"]}"},
        {400, R"(["a", "b"])", "HTTP 400: [\"a\", \"b\"]"},
        {502, "", "HTTP 502: "},
        {404, "Capability not available", "HTTP 404: Mintway 该能力暂不可用（请联系管理员确认该能力/模型路由已配置）"},
        {404, R"({"detail": "capability not available"})", "HTTP 404: capability not available"},
        {402, "", "HTTP 402: Mintway 积分不足（请充值后重试）"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_format_error(c.status, QByteArray::fromStdString(c.body)), c.text) << c.body;
    // Characters, not bytes.
    const QString chinese = QString(400, QChar(0x4E2D));
    EXPECT_EQ(_format_error(500, chinese.toUtf8()), "HTTP 500: " + chinese.left(300));
}

TEST_F(Gateway, OtherTransportFailuresStayTheirOwnError)
{
    sim.on("GET", "/api/auth/me", [](const auto&) { return Reply::json({{"pad", std::string(4000, 'x')}}).broken(); });
    auto o = opts();
    for (const QString& base_url : {base(), QStringLiteral("127.0.0.1:1")}) {
        SCOPED_TRACE(base_url.toStdString());
        cq::test::write_bytes(cq::api_log_path(), QByteArray());
        o.base_url = base_url;
        try {
            get_me(o);
            ADD_FAILURE() << "no error";
        } catch (const MintwayError& e) {
            ADD_FAILURE() << "a MintwayError: " << e.what();
        } catch (const cq::HttpError&) {
        }
        const auto entries = journal();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["status"], "请求中");
    }
}

TEST_F(Gateway, PlainHttpOnlyForThisMachine)
{
    auto o = opts();
    o.base_url = QStringLiteral("http://gateway.example.com/v1");
    try {
        get_me(o);
        ADD_FAILURE() << "no error";
    } catch (const MintwayError& e) {
        EXPECT_TRUE(e.text().startsWith("Mintway-当前用户 失败：网关地址 http://gateway.example.com 使用不加密的 http"))
            << e.what();
    }
    EXPECT_TRUE(journal().empty());

    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {{"https://api.mintway.ai", true},   {"https://api.mintway.ai/v1", true},
                          {"http://127.0.0.1:8000/v1", true}, {"http://localhost:8000", true},
                          {"http://[::1]:8000", true},        {"http://api.mintway.ai/v1", false},
                          {"http://192.168.1.5:8000", false}, {"api.mintway.ai", false},
                          {"ftp://api.mintway.ai", false},    {"", false}};
    for (const Case& c : cases) {
        const auto [ok, message] = check_base_url(c.url);
        EXPECT_EQ(ok, c.ok) << c.url;
        EXPECT_EQ(message.isEmpty(), c.ok) << c.url;
    }
}

// --- success replies and the journal ----------------------------------------------------

TEST_F(Gateway, SuccessRepliesAndTheirSummaries)
{
    sim.enqueue("GET", "/a", Reply::text("plain words"));
    EXPECT_EQ(_request("GET", "/a", "t", args()), (Json{{"raw", "plain words"}}));
    EXPECT_EQ(journal().back()["params"], Json::object());

    sim.enqueue("GET", "/a", Reply::text("", 200, ""));
    EXPECT_EQ(_request("GET", "/a", "t", args()), (Json{{"raw", ""}}));

    sim.enqueue("GET", "/a", Reply::json(Json::array({1, 2, 3})));
    EXPECT_EQ(_request("GET", "/a", "t", args()), Json::array({1, 2, 3}));
    EXPECT_EQ(journal().back()["params"], (Json{{"条数", 3}}));

    sim.enqueue("GET", "/a",
                Reply::json({{"id", 9}, {"x", 1}, {"access_token", "abcdefghijklmnopqrstuvwxyz"}, {"balance", 5}}));
    _request("GET", "/a", "t", args());
    EXPECT_EQ(journal().back()["params"], (Json{{"balance", 5}, {"access_token", "***wxyz"}, {"id", 9}}));

    sim.enqueue("GET", "/a", Reply::bytes(cq::sim::GatewaySim::mp3(), "audio/mpeg"));
    const RawReply raw = _request_raw("GET", "/a", "t", args());
    EXPECT_EQ(raw.body.toStdString(), cq::sim::GatewaySim::mp3());
    EXPECT_EQ(raw.content_type, "audio/mpeg");
    EXPECT_EQ(journal().back()["params"], (Json{{"字节数", raw.body.size()}}));
    EXPECT_EQ(journal().back()["status"], "成功");
    EXPECT_TRUE(journal().back()["duration_ms"].is_number_integer());
}

// A reply nested 100,000 levels deep is no JSON value to the client: a
// success gives its text, an error its first 300 characters, and nothing
// that copies or writes the reply can run out of stack. A reply past the
// size bound is a transport failure of its own.
TEST_F(Gateway, HostileRepliesNeverBecomeValues)
{
    const std::string deep = cq::test::nested_json(100000);
    sim.enqueue("GET", "/a", Reply::text(deep, 200, "application/json"));
    EXPECT_EQ(_request("GET", "/a", "t", args()), (Json{{"raw", deep}}));

    sim.enqueue("GET", "/a", Reply::text(deep, 500, "application/json"));
    try {
        _request("GET", "/a", "t", args());
        ADD_FAILURE() << "no error";
    } catch (const MintwayError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("t 失败：HTTP 500: ") + QString::fromStdString(deep.substr(0, 300)));
    }
    EXPECT_EQ(journal().back()["status"], "失败");

    sim.enqueue("GET", "/a", Reply::filled(40 * 1024 * 1024, ' ', "application/json").gzipped());
    const size_t lines_before = journal().size();
    EXPECT_THROW(_request("GET", "/a", "t", args()), cq::HttpBodyTooLargeError);
    ASSERT_EQ(journal().size(), lines_before + 1);  // the opening entry only
    EXPECT_EQ(journal().back()["status"], "请求中");
}

TEST_F(Gateway, ReplyRequestIdOnlyOnTheClosingLine)
{
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"username", "demo"}}).with_header("X-Request-ID", "gw-req-1"));
    get_me(opts());
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"detail", "no"}}, 400).with_header("X-Request-ID", "gw-req-2"));
    EXPECT_THROW(get_me(opts()), MintwayError);

    const auto entries = journal();
    ASSERT_EQ(entries.size(), 4u);
    for (int i : {0, 2}) {
        const std::string sent = entries[static_cast<size_t>(i)]["request_id"];
        EXPECT_EQ(sent.size(), 32u);
        EXPECT_EQ(entries[static_cast<size_t>(i)]["status"], "请求中");
        EXPECT_FALSE(entries[static_cast<size_t>(i)].contains("duration_ms"));
    }
    EXPECT_EQ(entries[1]["request_id"], "gw-req-1");
    EXPECT_EQ(entries[3]["request_id"], "gw-req-2");
    EXPECT_EQ(entries[0]["api_name"], entries[1]["api_name"]);
    EXPECT_EQ(entries[0]["url"], entries[1]["url"]);
}

TEST_F(Gateway, UnwritableJournalChangesNoResult)
{
    cq::test::write_bytes(dir.file("logs"), "not a folder");
    EXPECT_EQ(get_me(opts())["username"], "demo");
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"detail", "x"}}, 402));
    try {
        get_me(opts());
        ADD_FAILURE() << "no error";
    } catch (const MintwayError& e) {
        EXPECT_EQ(e.text(), "Mintway-当前用户 失败：HTTP 402: Mintway 积分不足（请充值后重试）");
    }
}

// --- routes --------------------------------------------------------------------------------

TEST_F(Gateway, CapabilityPathsAreTrimmed)
{
    sim.on("POST", "/v1/cap/image/generate_image", [](const auto&) { return Reply::json({{"task_id", "t1"}}); });
    RouteArgs a;
    a.json_body = Json{{"prompt", "p"}};
    a.form = true;
    EXPECT_EQ(gateway_cap(" /image/ ", "  //generate_image", a, opts())["task_id"], "t1");
    EXPECT_EQ(gateway_cap("image", "generate_image", a, opts())["task_id"], "t1");
    const auto entries = journal();
    EXPECT_EQ(entries[0]["api_name"], "Mintway-能力(image/generate_image)");
    EXPECT_EQ(entries[2]["api_name"], entries[0]["api_name"]);
    EXPECT_EQ(sim.requests_to("POST", "/v1/cap/image/generate_image").size(), 2u);

    sim.clear_requests();
    for (const auto& [cap, path] : {std::pair{"image", "   "}, std::pair{" / ", "x"}}) {
        try {
            gateway_cap(cap, path, a, opts());
            ADD_FAILURE() << "no error";
        } catch (const MintwayError& e) {
            EXPECT_EQ(e.text(), "cap 和 path 不能为空");
        }
    }
    EXPECT_THROW(gateway_ext("", "x", a, opts()), MintwayError);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(journal().size(), 4u);

    sim.enqueue("POST", "/v1/ext/fal/run", Reply::json({{"ok", true}}));
    gateway_ext("/fal/", "/run", RouteArgs{}, opts());
    EXPECT_EQ(last_request().path, "/v1/ext/fal/run");
    EXPECT_EQ(journal().back()["api_name"], "Mintway-透传(fal/run)");
}

TEST_F(Gateway, CapabilityQueryFallsBackToPost)
{
    const std::string route = "/v1/cap/video/v2/query/video_generation/t9";
    struct Case {
        const char* name;
        Reply get_reply;
        bool falls_back;
    };
    const Case cases[] = {
        {"405", Reply::json({{"detail", "Method Not Allowed"}}, 405), true},
        {"404", Reply::json({{"detail", "Not Found"}}, 404), true},
        {"404 capability", Reply::json({{"detail", "Capability not available"}}, 404), true},
        {"400", Reply::json({{"detail", "bad"}}, 400), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        cq::test::write_bytes(cq::api_log_path(), QByteArray());
        sim.enqueue("GET", route, c.get_reply);
        sim.enqueue("POST", route, Reply::json({{"status", 2}}));
        if (c.falls_back) {
            EXPECT_EQ(
                gateway_cap_query("video", "v2/query/video_generation/t9", "MiniMax-H3", std::nullopt, false, opts()),
                (Json{{"status", 2}}));
            const auto seen = sim.requests();
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].method, "GET");
            EXPECT_EQ(seen[0].raw_query, "model=MiniMax-H3");
            EXPECT_EQ(seen[1].method, "POST");
            EXPECT_EQ(seen[1].raw_query, "");
            EXPECT_EQ(seen[1].json, (Json{{"model", "MiniMax-H3"}}));
            const auto entries = journal();
            ASSERT_EQ(entries.size(), 4u);
            EXPECT_EQ(entries[1]["status"], "失败");
            EXPECT_EQ(entries[3]["status"], "成功");
        } else {
            EXPECT_THROW(
                gateway_cap_query("video", "v2/query/video_generation/t9", "MiniMax-H3", std::nullopt, false, opts()),
                MintwayError);
            EXPECT_EQ(sim.requests().size(), 1u);
        }
        sim.reset();
    }

    // The POST carries the given fields (as a form when asked), else an empty map.
    sim.on("POST", "/v1/cap/image/history/u1", [](const auto&) { return Reply::json({{"status", 1}}); });
    sim.enqueue("GET", "/v1/cap/image/history/u1", Reply::json({{"detail", "x"}}, 405));
    gateway_cap_query("image", "history/u1", "m", Json{{"prompt", "p"}, {"model", "m"}}, true, opts());
    EXPECT_EQ(last_request().form, (cq::sim::Pairs{{"prompt", "p"}, {"model", "m"}}));
    sim.enqueue("GET", "/v1/cap/image/history/u1", Reply::json({{"detail", "x"}}, 405));
    gateway_cap_query("image", "history/u1", "", std::nullopt, false, opts());
    EXPECT_EQ(last_request().json, Json::object());
}

TEST_F(Gateway, AllTransactionsPageByPage)
{
    struct Case {
        int count;
        int max_pages;
        size_t records;
        size_t pages_asked;
    };
    const Case cases[] = {{0, 100, 0, 1}, {100, 100, 100, 2}, {250, 100, 250, 3}, {250, 2, 200, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        sim.clear_requests();
        sim.set_transaction_count(c.count);
        const Json all = list_all_transactions("", c.max_pages, opts());
        EXPECT_EQ(all.size(), c.records);
        const auto seen = sim.requests();
        EXPECT_EQ(seen.size(), c.pages_asked);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].raw_query, "page=" + std::to_string(i + 1) + "&page_size=100");
        }
        if (c.records) {
            EXPECT_EQ(all[0]["id"], c.count);  // newest first, as the gateway orders them
        }
    }

    // A stop asked for before a page ends the paging with the pages fetched so far.
    sim.set_transaction_count(250);
    sim.clear_requests();
    int pages_started = 0;
    const Json partial = list_all_transactions("", 100, opts(), [&] { return ++pages_started > 1; });
    EXPECT_EQ(partial.size(), 100u);
    EXPECT_EQ(sim.requests().size(), 1u);

    // The type goes last.
    list_transactions("consume", 1, 20, opts());
    EXPECT_EQ(last_request().raw_query, "page=1&page_size=20&type=consume");

    // An error on a later page reaches the caller.
    sim.on("GET", "/api/credits/transactions", [](const cq::sim::Request& r) {
        if (r.query_value("page") == "2")
            return Reply::json({{"detail", "boom"}}, 500);
        Json page = Json::array();
        for (int i = 0; i < 100; ++i)
            page.push_back({{"id", i}});
        return Reply::json(page);
    });
    sim.clear_requests();
    EXPECT_THROW(list_all_transactions("", 100, opts()), MintwayError);
    EXPECT_EQ(sim.requests().size(), 2u);
}

TEST_F(Gateway, RouteShapes)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* method;
        const char* path;
        const char* query;
        const char* api_name;
    };
    const auto o = opts();
    const std::vector<Case> cases = {
        {"healthz", [&] { healthz(o); }, "GET", "/healthz", "", "Mintway-健康检查"},
        {"v1 models, two categories",
         [&] {
             v1_models({"image", "video"}, o);
         },
         "GET", "/v1/models", "category=image&category=video", "Mintway-v1模型列表(image,video)"},
        {"v1 models, none", [&] { v1_models({}, o); }, "GET", "/v1/models", "", "Mintway-v1模型列表"},
        {"models", [&] { list_models("llm", o); }, "GET", "/api/models", "category=llm", "Mintway-模型列表(llm)"},
        {"prices", [&] { list_model_prices("", o); }, "GET", "/api/models/prices", "", "Mintway-模型价格"},
        {"categories", [&] { list_categories(o); }, "GET", "/api/models/categories", "", "Mintway-模型分类"},
        {"api keys", [&] { list_api_keys(o); }, "GET", "/api/auth/api-keys", "", "Mintway-密钥列表"},
        {"create key", [&] { create_api_key("demo", o); }, "POST", "/api/auth/api-keys", "", "Mintway-创建密钥"},
        {"revoke key", [&] { revoke_api_key("a/b c", o); }, "DELETE", "/api/auth/api-keys/a%2Fb%20c", "",
         "Mintway-吊销密钥"},
        {"call logs", [&] { list_call_logs("image", 2, 5, o); }, "GET", "/api/calls",
         "page=2&page_size=5&category=image", "Mintway-调用记录"},
        {"files", [&] { list_files(1, 20, o); }, "GET", "/api/files", "page=1&page_size=20", "Mintway-文件列表"},
        {"task query", [&] { query_cap_task("  t?1  ", o); }, "GET", "/v1/cap/tasks/t%3F1", "",
         "Mintway-能力任务查询(t?1)"},
        {"gateway request",
         [&] {
             gateway_request("GET", "/v1/models", std::nullopt, Json{{"x", 1}}, o);
         },
         "GET", "/v1/models", "x=1", "Mintway-网关(models)"},
        {"chat",
         [&] {
             chat_completions("m", Json::array(), Json{{"temperature", 0.5}}, o);
         },
         "POST", "/v1/chat/completions", "", "Mintway-LLM对话"},
        {"admin users", [&] { admin_list_users("bob", 1, 20, o); }, "GET", "/api/admin/users",
         "page=1&page_size=20&keyword=bob", "Mintway管理-用户列表"},
        {"admin transactions, user 0", [&] { admin_list_transactions(0, "", 1, 20, o); }, "GET",
         "/api/admin/transactions", "page=1&page_size=20&user_id=0", "Mintway管理-全部流水"},
        {"admin grant", [&] { admin_grant_credits("7", 100, "", o); }, "POST", "/api/admin/users/7/grant", "",
         "Mintway管理-发放积分"},
        {"admin patch provider",
         [&] {
             admin_patch_provider("p 1", Json{{"enabled", false}}, o);
         },
         "PATCH", "/api/admin/providers/p%201", "", "Mintway管理-修改提供商"},
        {"admin add model", [&] { admin_add_provider_model("3", "m/x", "显示名", o); }, "POST",
         "/api/admin/providers/3/models", "model_id=m%2Fx&display_name=%E6%98%BE%E7%A4%BA%E5%90%8D",
         "Mintway管理-手动加模型"},
        {"admin sync", [&] { admin_sync_provider_models("3", o); }, "POST", "/api/admin/providers/3/sync-models", "",
         "Mintway管理-同步模型"},
    };
    sim.on("*", "/api/admin/*", [](const auto&) { return Reply::json({{"ok", true}}); });
    sim.on("*", "/v1/cap/tasks/*", [](const auto&) { return Reply::json({{"status", 1}}); });
    sim.on("POST", "/v1/chat/completions", [](const auto&) { return Reply::json({{"choices", Json::array()}}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        const auto seen = last_request();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.path, c.path);
        EXPECT_EQ(seen.raw_query, c.query);
        EXPECT_EQ(journal().back()["api_name"], c.api_name);
    }
    EXPECT_EQ(last_request().body, "");
    admin_grant_credits("7", 100, "", o);
    EXPECT_EQ(last_request().json, (Json{{"amount", 100}, {"remark", ""}}));
    chat_completions("m", Json::array({{{"role", "user"}, {"content", "hi"}}}), Json{{"temperature", 0.5}}, o);
    EXPECT_EQ(last_request().json,
              (Json{{"model", "m"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"temperature", 0.5}}));
}

TEST_F(Gateway, PathIdsAreRefusedBeforeSending)
{
    struct Case {
        std::function<void()> call;
        QString error;
    };
    const auto o = opts();
    const std::vector<Case> cases = {
        {[&] { revoke_api_key("", o); }, "key_id 不能为空"},
        {[&] { revoke_api_key("..", o); }, "key_id 无效：.."},
        {[&] { delete_file(".", o); }, "file_id 无效：."},
        {[&] { admin_get_user("", o); }, "user_id 不能为空"},
        {[&] { admin_delete_provider("..", o); }, "provider_id 无效：.."},
        {[&] { query_cap_task("   ", o); }, "task_id 不能为空"},
        {[&] { query_cap_task(" .. ", o); }, "task_id 无效：.."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.error.toStdString();
        } catch (const MintwayError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
    }
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(journal().empty());
}

TEST_F(Gateway, FilesUpAndDown)
{
    cq::test::TempDir files;
    const QString local = files.file("台词.mp3");
    const QByteArray bytes = QByteArray::fromStdString(cq::sim::GatewaySim::mp3());
    cq::test::write_bytes(local, bytes);

    const Json record = upload_file(local, "speech", opts());
    auto seen = last_request();
    EXPECT_EQ(seen.raw_query, "purpose=speech");
    ASSERT_EQ(seen.parts.size(), 1u);
    EXPECT_EQ(seen.parts[0].name, "file");
    EXPECT_EQ(seen.parts[0].filename, "台词.mp3");
    EXPECT_EQ(seen.parts[0].content, bytes.toStdString());
    EXPECT_EQ(journal().back()["params"], (Json{{"file_id", record["file_id"]}}));

    const QString id = cq::test::qstr(record["file_id"]);
    EXPECT_EQ(download_file(id, opts()), bytes);
    const QString target = files.file("下载/新/a.mp3");
    EXPECT_EQ(download_file_to(id, target, opts()), target);
    EXPECT_EQ(cq::test::read_bytes(target), bytes);
    EXPECT_EQ(delete_file(id, opts()), (Json{{"ok", true}}));

    sim.clear_requests();
    for (const QString& missing : {files.file("none.mp3"), files.path()}) {
        try {
            upload_file(missing, "", opts());
            ADD_FAILURE() << "no error";
        } catch (const MintwayError& e) {
            EXPECT_EQ(e.text(), "文件不存在：" + missing);
        }
    }
    EXPECT_TRUE(sim.requests().empty());
}

}  // namespace
