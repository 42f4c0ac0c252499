/*
 * Exercises the image generation client end to end: which models it offers, how a submission goes
 * over the wire, how a job is followed and how the finished picture is saved. Fixture tests queue
 * replies on `sim`, call the client, then compare the returned value with the recorded requests,
 * the journal entries and the waits collected in `sleeps`. A reply must be queued before the call
 * that consumes it, and requests, journal or waits are emptied between steps wherever a later
 * check counts them. The plain tests only look at tables and at the reading of reply maps, so they
 * queue nothing.
 */
#include "gateway/image_generation_api.h"

#include "media_fixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::ModelOption;
using cq::sim::Reply;
using cq::test::qstr;
using namespace cq::image_generation_api;
using namespace std::chrono_literals;

namespace {

class ImageApi : public cq::test::MediaTest {};

// Used both to queue replies for the submission route and to check the path the client really
// sent. The journal writes the same route as "mintway-cap/image/generate_image".
const char* const GENERATE = "/v1/cap/image/generate_image";

// Drops the labels so a test can compare ids and their order in one expression.
std::vector<QString> values_of(const std::vector<ModelOption>& options)
{
    std::vector<QString> out;
    for (const auto& o : options)
        out.push_back(o.value);
    return out;
}

// --- models and capability rows ----------------------------------------------------------

TEST(ImageModelConfig, RowsAndDefaults)
{
    const Json grok = get_image_model_config("grok-image");
    EXPECT_EQ(grok["label"], "Grok Image");
    // A capability the model lacks has its flag set to false and its list left out altogether, so
    // check the flag before reading the list.
    EXPECT_FALSE(grok["supports_resolution"].get<bool>());
    EXPECT_FALSE(grok.contains("resolutions"));
    EXPECT_FALSE(grok.contains("modes"));

    const Json gpt = get_image_model_config("gpt-image-2");
    // The parentheses are required: the preprocessor splits macro arguments at commas inside
    // braces, and would otherwise see more than two here.
    EXPECT_EQ(gpt["modes"], (Json{"low", "medium", "high"}));
    EXPECT_EQ(gpt["default_mode"], "low");
    EXPECT_EQ(gpt["aspect_ratios"].size(), 8u);

    const Json lite = get_image_model_config(MODEL_BANANA2);
    EXPECT_EQ(MODEL_BANANA2, "nano-banana-2-lite");
    EXPECT_EQ(lite["default_aspect_ratio"], "9:16");
    EXPECT_EQ(lite["default_resolution"], "2K");

    // Outside the table: the default row labelled with the id, a free copy.
    Json other = get_image_model_config("flux-9");
    EXPECT_EQ(other["label"], "flux-9");
    EXPECT_EQ(other["aspect_ratios"], (Json{"1:1", "3:2", "2:3", "3:4", "4:3", "9:16", "16:9", "21:9"}));
    EXPECT_EQ(other["resolutions"], (Json{"1K", "2K", "4K"}));
    EXPECT_FALSE(other["supports_mode"].get<bool>());
    other["label"] = "changed";
    EXPECT_EQ(get_image_model_config("flux-9")["label"], "flux-9");

    // No row offers a result count, which agrees with the count of 3 that WireFormatWithReferences
    // passes and expects not to be sent. The key is streamed so a failure names the model.
    for (auto it = KNOWN_IMAGE_MODELS().begin(); it != KNOWN_IMAGE_MODELS().end(); ++it)
        EXPECT_FALSE(it.value()["supports_num_result"].get<bool>()) << it.key();
    EXPECT_EQ(get_available_aspect_ratios().size(), 8);
}

TEST_F(ImageApi, LiveModelList)
{
    // The order matters: built-in models missing from a gateway or cache list are appended in this
    // sequence.
    const std::vector<QString> built_in = {"nano-banana-2-lite", "nano-banana-2", "nano-banana-pro", "gpt-image-2",
                                           "grok-image"};
    // Two of the eight entries survive. The id " flux-9 " is trimmed and its category may be plain
    // text; the second "flux-9" is a duplicate; "gemini-vision" goes because it also lists "llm";
    // the non-map, the blank id, "qwen" and the entry without a category are skipped. With
    // "grok-image" that makes 2, plus the 4 built-in models not yet listed, hence 6.
    sim.enqueue("GET", "/v1/models",
                Reply::json({{"data",
                              {{{"id", " flux-9 "}, {"category", "image"}},
                               {{"id", "flux-9"}, {"category", {"image"}}},
                               "not a map",
                               {{"id", "gemini-vision"}, {"category", {"image", "llm"}}},
                               {{"id", "grok-image"}, {"category", {"image"}}},
                               {{"id", ""}, {"category", {"image"}}},
                               {{"id", "qwen"}, {"category", {"llm"}}},
                               {{"id", "no-category"}}}}}));
    const auto options = get_first_frame_models();
    ASSERT_EQ(options.size(), 6u);
    // The gateway's image models in its order, then the missing built-in ones.
    EXPECT_EQ(options[0], (ModelOption{"flux-9", "flux-9"}));
    // An id with a row in the table shows that row's label, while "flux-9" above has none and
    // shows its id.
    EXPECT_EQ(options[1], (ModelOption{"Grok Image", "grok-image"}));
    EXPECT_EQ(values_of(options), (std::vector<QString>{"flux-9", "grok-image", "nano-banana-2-lite", "nano-banana-2",
                                                        "nano-banana-pro", "gpt-image-2"}));
    // The list is requested without parameters, so the choice by category is made from the reply.
    EXPECT_EQ(last_request().query, (cq::sim::Pairs{}));

    // A map without `data` is no error: nothing from the gateway, no cache.
    sim.enqueue("GET", "/v1/models", Reply::json({{"object", "list"}}));
    EXPECT_EQ(values_of(get_image_models()), built_in);

    // Unreachable gateway and an empty cache: the built-in models alone.
    cq::save_settings(Json{{"mintway_base_url", "http://127.0.0.1:" + std::to_string(closed_port())}});
    const auto fallback = get_available_models();
    // The earlier successful listing contained "flux-9", yet it is absent here: fetching the list
    // does not fill the cache by itself.
    EXPECT_EQ(values_of(fallback), built_in);
    EXPECT_EQ(fallback[3].label, "GPT Image 2");

    // Unreachable gateway: the cached image ids, then the built-in ones they lack.
    cq::model_cache::set_models("image", {" seedream-5 ", "", "nano-banana-pro", "seedream-5"});
    const auto cached = get_image_models();
    // Cached ids get the same treatment as live ones: trimmed, blanks and repeats dropped, order
    // kept. Two remain of the four stored, and the four built-in ones they lack follow.
    EXPECT_EQ(values_of(cached), (std::vector<QString>{"seedream-5", "nano-banana-pro", "nano-banana-2-lite",
                                                       "nano-banana-2", "gpt-image-2", "grok-image"}));
    EXPECT_EQ(cached[1].label, "Nano Banana Pro");

    // A reply that is not JSON at all counts as a failure too.
    cq::save_settings(Json{{"mintway_base_url", cq::ss(base())}});
    // The status is 200, so only the body can reveal the failure. The address must point at the
    // sim again first, or this would merely repeat the unreachable case.
    sim.enqueue("GET", "/v1/models", Reply::text("<html>维护中</html>", 200, "text/html"));
    EXPECT_EQ(values_of(get_image_models()), values_of(cached));

    // A gateway that answers is not mixed with the cache.
    EXPECT_EQ(values_of(get_image_models()), built_in);  // the stand-in lists exactly these
}

// --- submission ------------------------------------------------------------------------------

TEST_F(ImageApi, RefusedBeforeAnythingIsSent)
{
    // Five local files and one URL: the limit of 5 counts both kinds together.
    QStringList six;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        six << picture(name, 32, 32);
    six << QStringLiteral("https://cdn.example.com/f.png");
    // The prompt numbers every existing reference: one that is not a picture
    // refuses the job rather than shift the numbers of the others.
    const QString notes = dir.file("notes.png");
    // The name ends in .png but the content is text, so the check has to look at the content and
    // not at the suffix.
    cq::test::write_text(notes, "这不是图片");
    struct Case {
        const char* name;
        QString prompt;
        QString model;
        QString ratio;
        QStringList refs;
        QString message;
    };
    // Each case breaks one rule and keeps the other arguments acceptable, so the message shows
    // which check refused it. The blank prompt contains U+3000, the full-width space, which must
    // be trimmed like an ordinary one. The refused picture is named by its full path.
    const Case cases[] = {
        {"blank prompt", "  \u3000 ", "nano-banana-2", "9:16", {}, "提示词为空"},
        {"ratio the model lacks", "猫", "nano-banana-2", "21:9", {}, "不支持的长宽比: 21:9"},
        {"six references", "猫", "nano-banana-2", "9:16", six,
         "参考图数量超限：当前 6 张，API 最多支持 5 张。请减少参考图数量后重试。"},
        {"a reference that is no picture", "猫", "nano-banana-2", "9:16", QStringList{six[0], notes, six[1]},
         "参考图不是可识别的图片，任务未提交: " + notes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = generate_image(c.prompt, c.model, c.ratio, std::nullopt, c.refs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    // Checked once after the loop, so it covers all four cases: a refused job produces neither a
    // request nor a journal entry.
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(journal().empty());

    // A missing file does not count: five usable references are accepted.
    six[4] = dir.file("missing.png");
    EXPECT_TRUE(generate_image("猫", "nano-banana-2", "9:16", std::nullopt, six).ok);
    // Three text fields (prompt, model, aspect ratio; no resolution was given) plus four pictures
    // and one URL.
    EXPECT_EQ(last_request().parts.size(), 3u + 5u);
    // 21:9 is fine for a model without a row of its own.
    EXPECT_TRUE(generate_image("猫", "flux-9", "21:9").ok);
}

TEST_F(ImageApi, WireFormatWithReferences)
{
    // Larger than the upload limit and with an alpha channel, so both the shrinking and the
    // flattening are exercised.
    const QString big = picture("a.png", 4000, 2000, QImage::Format_ARGB32);
    // Two dots in the name: the part before the last suffix must survive as "b.v2".
    const QString small = picture("b.v2.jpg", 300, 200);
    auto log = cq::test::client_log("mintway_image_api");

    // The arguments are deliberately untidy: a prompt with outer spaces, URLs mixed in between
    // files, an upper-case scheme, a blank reference, and a mode and a result count that this
    // model does not take.
    const auto r =
        generate_image("  一只猫 ", "nano-banana-2", "16:9", QString("4K"),
                       QStringList{"HTTPS://cdn.example.com/x.png", big, " ", small, "http://cdn.example.com/y.png"},
                       QString("high"), 3);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(r.reply.value("conversion_uuid", "").empty());

    const auto seen = last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, GENERATE);
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_NE(seen.content_type.find("multipart/form-data"), std::string::npos);
    // Fields, the local pictures in their order, then the URLs as text parts;
    // no mode for this model, no result count.
    std::vector<std::pair<std::string, std::string>> layout;
    // A file part is represented by its file name, a text part by its content. A URL sent as a
    // file would therefore show up as a mismatch.
    for (const auto& p : seen.parts)
        layout.emplace_back(p.name, p.filename.value_or(p.content));
    EXPECT_EQ(layout, (std::vector<std::pair<std::string, std::string>>{{"prompt", "一只猫"},
                                                                        {"model", "nano-banana-2"},
                                                                        {"aspect_ratio", "16:9"},
                                                                        {"resolution", "4K"},
                                                                        {"image", "ref_a.jpg"},
                                                                        {"image", "ref_b.v2.jpg"},
                                                                        {"image", "HTTPS://cdn.example.com/x.png"},
                                                                        {"image", "http://cdn.example.com/y.png"}}));
    EXPECT_EQ(seen.parts[4].content_type, "image/jpeg");
    const QImage shrunk = decode(seen.parts[4].content);
    // The longer side is brought down to 1536 and the ratio kept: 4000 x 2000 times 0.384 gives
    // 1536 x 768. The 300 x 200 picture below is already small enough and keeps its size.
    EXPECT_EQ(shrunk.size(), QSize(1536, 768));
    EXPECT_FALSE(shrunk.hasAlphaChannel());
    EXPECT_EQ(decode(seen.parts[5].content).size(), QSize(300, 200));

    const auto entries = entries_of("图片生成");
    // One submission writes two entries, the first when the request starts and the second with its
    // outcome.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["url"], "mintway-cap/image/generate_image");
    EXPECT_EQ(entries[0]["status"], "请求中");
    // One slot for each reference in the order sent, with null where it is a URL. The blank
    // reference takes no slot, so there are four and not five.
    EXPECT_EQ(entries[0]["params"]["local_files"], (Json{"ref_a.jpg", "ref_b.v2.jpg", nullptr, nullptr}));
    EXPECT_EQ(entries[0]["params"]["url_refs"],
              (Json{"HTTPS://cdn.example.com/x.png", "http://cdn.example.com/y.png"}));
    EXPECT_EQ(entries[0]["params"]["resolution"], "4K");
    EXPECT_EQ(entries[0]["request_body"]["prompt"], "一只猫");
    EXPECT_EQ(entries[1]["status"], "成功");
    EXPECT_EQ(entries[1]["params"]["uuid"], r.reply["uuid"]);
    EXPECT_TRUE(log.text().contains("[图片生成] Mintway cap/image/generate_image"));
}

TEST_F(ImageApi, WireFormatWithoutReferences)
{
    struct Case {
        const char* model;
        cq::sim::Pairs form;
    };
    const Case cases[] = {
        {"grok-image", {{"prompt", "猫"}, {"model", "grok-image"}, {"aspect_ratio", "1:1"}}},
        {"gpt-image-2",
         {{"prompt", "猫"},
          {"model", "gpt-image-2"},
          {"aspect_ratio", "1:1"},
          {"resolution", "2K"},
          {"mode", "medium"}}},
    };
    // Both models get identical arguments, so any difference in the form comes from the model's
    // row: "grok-image" loses resolution and mode, "gpt-image-2" keeps both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(generate_image("猫", c.model, "1:1", QString("2K"), QStringList{}, QString("medium")).ok);
        const auto seen = last_request();
        // With no references there is nothing to upload, and the request is an ordinary
        // URL-encoded form instead of multipart.
        EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
        EXPECT_EQ(seen.form, c.form);
    }
}

TEST_F(ImageApi, ReplyFailures)
{
    struct Case {
        const char* name;
        Reply reply;
        QString message;
        bool unconfirmed;  // the gateway may hold the job all the same
    };
    // `unconfirmed` separates a clear refusal from an unknown outcome. A text completion or a 402
    // says that no picture job was taken; an unusable body or a dropped connection leaves that
    // open, so a caller that simply submits again could create a second job. The 402 also shows
    // the message about credits replacing the gateway's own detail.
    const Case cases[] = {
        {"text completion", Reply::json({{"object", "chat.completion"}, {"choices", Json::array()}}),
         "模型 nano-banana-2 返回的是文本补全结果，不支持图片生成", false},
        {"gateway error", Reply::json({{"detail", "no credits"}}, 402),
         "Mintway-能力(image/generate_image) 失败：HTTP 402: Mintway 积分不足（请充值后重试）", false},
        {"not a map", Reply::json(Json::array({1, 2})), "生图请求异常: 返回内容不是 JSON 对象: [1, 2]", true},
        {"closed unanswered", Reply::closed(),
         "Mintway-能力(image/generate_image) 连接失败（请确认 Mintway 服务已启动）：服务器未作答复即关闭了连接"
         "（请求未重新发送）",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the journal lets the count of two below refer to this case alone.
        cq::test::write_bytes(cq::api_log_path(), QByteArray());
        sim.enqueue("POST", GENERATE, c.reply);
        const auto r = generate_image("猫", "nano-banana-2", "9:16");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.unconfirmed, c.unconfirmed);
        const auto entries = entries_of("图片生成");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1]["status"], "失败");
        EXPECT_EQ(qstr(entries[1]["message"]), c.message);
    }
}

TEST_F(ImageApi, SubmitOnlyForm)
{
    // The call below names no model, so the one saved in the settings must be used.
    cq::save_settings(Json{{"image_generation_model", "gpt-image-2"}});
    auto r = submit_image_generation("猫", std::nullopt, "1:1");
    ASSERT_TRUE(r.first) << r.second.toStdString();
    // The second member has two meanings: the job id on success, the error text on failure.
    EXPECT_TRUE(r.second.startsWith("img-"));
    EXPECT_EQ(last_request().form[1], (std::pair<std::string, std::string>{"model", "gpt-image-2"}));

    // The gateway accepts the request and even returns a finished picture, but this form can only
    // hand back a job id, so a reply without one counts as a failure.
    sim.enqueue("POST", GENERATE, Reply::json({{"image_url", "https://cdn.example.com/done.jpg"}}));
    r = submit_image_generation("猫", QString("nano-banana-2"));
    EXPECT_EQ(r, std::make_pair(false, QString("API 未返回任务 UUID")));
}

// --- following a job ----------------------------------------------------------------------

TEST_F(ImageApi, HistoryQueryFallsBackToPostOn405Only)
{
    const std::string route = "/v1/cap/image/history/u-1";
    // The original submission fields. Only the POST form of the query carries them; the GET sends
    // just the model, in its query string.
    const Json fields{{"prompt", "猫"}, {"model", "nano-banana-2"}, {"aspect_ratio", "9:16"}};

    auto r = query_history("u-1", QString("nano-banana-2"), fields);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.reply["status"], 2);
    EXPECT_EQ(last_request().method, "GET");
    EXPECT_EQ(last_request().raw_query, "model=nano-banana-2");

    sim.clear_requests();
    // 405 means the route exists but not for GET, which is the one status that leads to a second
    // request with POST.
    sim.enqueue("GET", route, Reply::json({{"detail", "Method Not Allowed"}}, 405));
    sim.enqueue("POST", route, Reply::json({{"status", 1}, {"status_percentage", 40}}));
    r = query_history("u-1", QString("nano-banana-2"), fields);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.reply["status"], 1);  // a running job is a successful query
    auto seen = sim.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    // The fields arrive as a JSON body and unchanged, unlike the submission itself, which is sent
    // as a form.
    EXPECT_EQ(seen[1].json, fields);

    sim.clear_requests();
    cq::test::write_bytes(cq::api_log_path(), QByteArray());
    sim.enqueue("GET", route, Reply::json({{"detail", "bad id"}}, 400));
    r = query_history("u-1", QString("nano-banana-2"), fields);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "查询任务失败: Mintway-能力(image/history/u-1) 失败：HTTP 400: bad id");
    // A 400 is final: a second request here would mean the fallback had widened beyond 405.
    EXPECT_EQ(sim.requests().size(), 1u);
    const auto entries = entries_of("图片历史查询");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["url"], "mintway-cap/image/history/u-1");
    EXPECT_EQ(entries[1]["status"], "失败");
}

TEST_F(ImageApi, HistoryPolling)
{
    const std::string route = "/v1/cap/image/history/u-2";
    // Running, a status given as the text "2" (still running here), then done.
    enqueue_in_order("GET", route,
                     {Reply::json({{"status", 1}}), Reply::json({{"status", "2"}}),
                      Reply::json({{"status", 2}, {"generate_result", "https://cdn.example.com/r.jpg"}})});
    auto r = poll_generation_result("u-2", QString("nano-banana-2"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(extract_image_url(r.reply), QString("https://cdn.example.com/r.jpg"));
    // Three queries need two waits: the first query goes out at once and nothing is waited for
    // after the last.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{3s, 3s}));
    EXPECT_EQ(entries_of("图片生成轮询").back()["status"], "成功");

    sim.enqueue("GET", route, Reply::json({{"status", 3}, {"status_desc", "内容违规"}}));
    r = poll_generation_result("u-2");
    EXPECT_EQ(r.message, "内容违规");

    // Drops the two waits recorded above, so the count below belongs to the run that times out.
    sleeps.clear();
    // A handler answers every request, however many come, where queued replies would run out
    // before the polling limit.
    sim.on("GET", route, [](const auto&) { return Reply::json({{"status", 1}}); });
    r = poll_generation_result("u-2");
    EXPECT_EQ(r.message, "生成超时，请稍后通过历史记录查看结果");
    // The limit is a number of rounds: 60 waits, which at 3 s each come to about three minutes.
    // The caller is told to look in the history later, while the journal notes that the round
    // limit was reached.
    EXPECT_EQ(sleeps.size(), 60u);
    EXPECT_EQ(entries_of("图片生成轮询").back()["message"], "达到最大轮询次数");

    EXPECT_EQ(poll_generation_result("").message, "缺少任务 UUID");
}

TEST_F(ImageApi, TaskPollingToAFinishedUrl)
{
    const std::string route = "/v1/cap/tasks/img-7";
    sim.enqueue("GET", route, Reply::json({{"status", "processing"}}));
    sim.enqueue("GET", route, Reply::json({{"status", "processing"}}));
    // Without a script the stand-in reports the task completed with its URL.
    auto r = poll_image_task("img-7");
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.reply["status"], 2);
    const auto url = extract_image_url(r.reply);
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->startsWith(base() + "/media/sample.jpg"));
    EXPECT_EQ(sleeps.size(), 2u);
    // Three queries, two still processing and one finished, with two journal entries each.
    EXPECT_EQ(entries_of("图片任务查询").size(), 6u);

    struct Case {
        Json reply;
        bool ok;
        QString message;
    };
    // On this route the text "2" does mean done, unlike in the history polling above. When a
    // failure carries both texts, `error` wins over `error_message`; with neither, a general
    // message is used.
    const Case cases[] = {
        {{{"status", "2"}}, true, ""},
        {{{"status", 3}, {"error_message", "超时"}}, false, "超时"},
        {{{"status", "failed"}, {"error", "违规"}, {"error_message", "x"}}, false, "违规"},
        {{{"status", "3"}}, false, "生成失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        sim.enqueue("GET", route, Reply::json(c.reply));
        r = poll_image_task("img-7");
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
    }

    // Just one 404 is queued. Had the poll tried again, it would have met the sim's default
    // completed task and succeeded, so the message proves that an HTTP error ends the polling.
    sim.enqueue("GET", route, Reply::json({{"detail", "gone"}}, 404));
    EXPECT_EQ(poll_image_task("img-7").message, "Mintway-能力任务查询(img-7) 失败：HTTP 404: gone");
    // An id made only of spaces counts as missing, just as an empty one does.
    EXPECT_EQ(poll_image_task(" ").message, "缺少任务 task_id");
    EXPECT_EQ(query_image_task("").message, "缺少任务 task_id");
}

TEST(CapTaskState, ReadsEveryFormOfTheStatus)
{
    // Numbers, whole floating-point values, digits as text and words are all read. A null or
    // absent status counts as Running, so a sparse reply makes a caller wait and does not end the
    // job as failed.
    const struct {
        Json reply;
        CapTaskState state;
    } cases[] = {
        {{{"status", 2}}, CapTaskState::Done},
        {{{"status", 2.0}}, CapTaskState::Done},
        {{{"status", "2"}}, CapTaskState::Done},
        {{{"status", "completed"}}, CapTaskState::Done},
        {{{"status", 3}}, CapTaskState::Failed},
        {{{"status", "3"}}, CapTaskState::Failed},
        {{{"status", "failed"}}, CapTaskState::Failed},
        {{{"status", 1}}, CapTaskState::Running},
        {{{"status", "processing"}}, CapTaskState::Running},
        {{{"status", nullptr}}, CapTaskState::Running},
        {Json::object(), CapTaskState::Running},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap_task_state(c.reply), c.state) << c.reply.dump();
}

TEST(ImageUrl, Extraction)
{
    struct Case {
        Json result;
        std::optional<QString> url;
    };
    // An empty text is passed over in favour of the next field, and `generate_result` comes before
    // `image_url`. Of `result_urls` the first is taken. Entries of `generated_image` must be maps,
    // so a bare text there gives no URL, and neither does a reply that is an array.
    const Case cases[] = {
        {Json::array({"https://a"}), std::nullopt},
        {{{"generate_result", ""}, {"image_url", "https://b"}}, QString("https://b")},
        {{{"generate_result", "https://a"}, {"image_url", "https://b"}}, QString("https://a")},
        {{{"result_urls", {"https://c", "https://d"}}}, QString("https://c")},
        {{{"result_urls", Json::array()}, {"generated_image", {{{"image_url", ""}, {"image_uri", "https://e"}}}}},
         QString("https://e")},
        {{{"generated_image", {"https://f"}}}, std::nullopt},
        {{{"status", 2}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump());
        EXPECT_EQ(extract_image_url(c.result), c.url);
    }
}

// --- download ----------------------------------------------------------------------------

TEST_F(ImageApi, DownloadWritesProgressiveJpeg)
{
    // A picture with transparency, served as PNG.
    QImage img(64, 48, QImage::Format_ARGB32);
    img.fill(QColor(10, 200, 30, 100));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    // The address has no suffix, so nothing in it hints at the picture's format.
    sim.enqueue("GET", "/pics/one", Reply::bytes(png.toStdString(), "image/png"));

    const QString target = dir.file("out/首帧.png");
    const auto r = download_image(base() + "/pics/one", target);
    ASSERT_TRUE(r.first) << r.second.toStdString();
    // The file is stored as JPEG and its suffix changed to match, so callers must go on with the
    // returned path and not the one they passed in.
    EXPECT_EQ(r.second, dir.file("out/首帧.jpg"));
    EXPECT_FALSE(QFileInfo::exists(target));
    const QByteArray written = cq::test::read_bytes(r.second);
    EXPECT_TRUE(cq::test::is_progressive_jpeg(written));
    const QImage back = QImage::fromData(written);
    EXPECT_EQ(back.size(), QSize(64, 48));
    EXPECT_FALSE(back.hasAlphaChannel());
    EXPECT_FALSE(last_request().has_header("Authorization"));  // a plain GET, no key
    EXPECT_FALSE(last_request().has_header("X-Request-ID"));

    const auto entries = entries_of("图片下载");
    ASSERT_EQ(entries.size(), 2u);
    // The journal holds the path that was asked for, ending in .png, but the size of the converted
    // file that was written, not of the PNG received.
    EXPECT_EQ(entries[0]["params"]["save_path"], cq::ss(target));
    EXPECT_EQ(entries[1]["params"]["file_size"], written.size());

    // The sim's own media, a ".JPEG" name kept as it is.
    const auto again = download_image(base() + "/media/sample.jpg?w=90&h=160", dir.file("b.JPEG"));
    // Any spelling of a JPEG suffix is left alone, while a name without a suffix gets ".jpg"
    // added, as the last check shows.
    EXPECT_EQ(again, std::make_pair(true, dir.file("b.JPEG")));
    EXPECT_EQ(QImage(again.second).size(), QSize(90, 160));
    EXPECT_EQ(download_image(base() + "/media/sample.jpg", dir.file("noext")).second, dir.file("noext.jpg"));
}

TEST_F(ImageApi, ThreeFailedAttempts)
{
    // The last argument queues the same reply three times, one for each attempt the client makes
    // by default.
    sim.enqueue("GET", "/pics/denied", Reply::json({{"detail", "forbidden"}}, 403), 3);
    auto log = cq::test::client_log("mintway_image_api");
    const auto r = download_image(base() + "/pics/denied", dir.file("x.jpg"));
    EXPECT_EQ(r, std::make_pair(false, QString("下载图片失败: HTTP 403")));
    EXPECT_EQ(sim.requests().size(), 3u);
    // The wait grows from 1 s to 2 s, and there is none after the third attempt because nothing
    // follows it.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s}));
    EXPECT_FALSE(QFileInfo::exists(dir.file("x.jpg")));

    const auto entries = entries_of("图片下载");
    // One entry for the start and one for each failed attempt; the loop relies on this, as entry n
    // belongs to attempt n.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]["status"], "请求中");
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(entries[n]["status"], "失败");
        EXPECT_EQ(qstr(entries[n]["message"]), QString("第 %1 次下载失败: HTTP 403").arg(n));
        EXPECT_EQ(entries[n]["url"], cq::ss(base() + "/pics/denied"));
    }
    EXPECT_TRUE(log.text().contains("[download_image] 第 3/3 次下载失败: HTTP 403"));
    EXPECT_TRUE(log.text().contains("[download_image] 下载失败: 下载图片失败: HTTP 403"));
}

TEST_F(ImageApi, DownloadReplyKinds)
{
    struct Case {
        const char* name;
        Reply reply;
        // The total number of attempts, not the extra ones: 2 gives two requests, and 0 still
        // gives one.
        int max_retries;
        double timeout;
        std::pair<bool, QString> result;
        size_t attempts;
    };
    const QString path = dir.file("k.jpg");
    // The content type decides what happens to a body that cannot be decoded: HTML is refused and
    // tried again, while one declared as image/webp is saved byte for byte and reported as a
    // success. The timeout case allows 0.3 s for a reply held back for 2 s.
    const Case cases[] = {
        {"an error page is no picture",
         Reply::text("<html>oops</html>", 200, "text/html"),
         2,
         5,
         {false, "下载图片失败: 返回内容不是图片 (Content-Type: text/html)"},
         2},
        {"an empty body", Reply::bytes("", "image/jpeg"), 0, 5, {false, "下载图片失败: 返回内容为空"}, 1},
        {"undecodable but said to be a picture", Reply::bytes("RIFF-not-really", "image/webp"), 3, 5, {true, path}, 1},
        {"timeout",
         Reply::bytes(cq::sim::GatewaySim::jpeg(), "image/jpeg").delayed(2s),
         1,
         0.3,
         {false, "下载图片超时"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        // Five copies are more than any case uses, so a surplus attempt would get the same reply
        // and show up in the count. The reset at the end of the loop discards what is left, which
        // the next case would otherwise receive.
        sim.enqueue("GET", "/pics/k", c.reply, 5);
        EXPECT_EQ(download_image(base() + "/pics/k", path, c.timeout, c.max_retries), c.result);
        EXPECT_EQ(sim.requests().size(), c.attempts);
        sim.reset();
    }
    // Read after the timeout case, which used the same path: a failed download leaves an earlier
    // file there untouched.
    EXPECT_EQ(cq::test::read_bytes(path), "RIFF-not-really");

    // Only web addresses are fetched.
    const auto r = download_image("file:///etc/passwd", dir.file("p.jpg"));
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.startsWith("下载图片失败: 仅支持 http/https 下载地址"));
    // An address with another scheme is refused without creating the target file.
    EXPECT_FALSE(QFileInfo::exists(dir.file("p.jpg")));
}

}  // namespace
