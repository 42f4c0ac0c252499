/*
 * Takes the video calls through submission, status query and download against a simulated gateway,
 * checking both what is sent and what is written to the API log. A submission is first checked and
 * normalised, then sent url-encoded, or as multipart once a local file is part of it. Its reply
 * becomes a SubmitReply, which also says whether a failed job may have been taken after all. The
 * returned id leads to the status query, and the finished reply yields the address to download.
 */
#include "gateway/video_generation_api.h"

#include "media_fixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::ModelOption;
using cq::sim::Reply;
using cq::test::qstr;
using namespace cq::video_generation_api;
using namespace std::chrono_literals;

namespace {

class VideoApi : public cq::test::MediaTest {
protected:
    // The marker keeps a field that was not sent apart from one sent empty.
    static std::string field(const cq::sim::Request& req, const std::string& name)
    {
        return req.form_field(name).value_or("<absent>");
    }

    // Looks through both encodings, since a submission uses one or the other depending on its
    // references. For a file part the file name stands in for the bytes, which keeps the order of
    // references easy to compare.
    static std::vector<std::string> all(const cq::sim::Request& req, const std::string& name)
    {
        std::vector<std::string> out;
        for (const auto& [k, v] : req.form)
            if (k == name)
                out.push_back(v);
        for (const auto& p : req.parts)
            if (p.name == name)
                out.push_back(p.filename.value_or(p.content));
        return out;
    }
};

const char* const SUBMIT = "/v1/cap/video/v2/video_generation";

// (ok, the job's id or the failure).
std::pair<bool, QString> outcome(const cq::SubmitReply& r)
{
    return {r.ok, r.ok ? r.id : r.message};
}
const char* const QUERY = "/v1/cap/video/v2/query/video_generation/";

TEST_F(VideoApi, ModelsFromTheCache)
{
    // Cached ids are trimmed, and blanks and repeats are dropped. An id known to the built-in
    // table gets its proper label; another one is shown as its id.
    cq::model_cache::set_models("video", {"kling-3", " MiniMax-H3 ", "", "kling-3"});
    EXPECT_EQ(get_video_models(), (std::vector<ModelOption>{{"kling-3", "kling-3"}, {"MiniMax H3", "MiniMax-H3"}}));
    const auto row = get_video_model_config("kling-3");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["label"], "kling-3");
    // A cached model without a table row of its own is described with the same resolutions as
    // MiniMax-H3.
    EXPECT_EQ((*row)["resolutions"], (*get_video_model_config("MiniMax-H3"))["resolutions"]);
    // Offered and described, but refused at submission.
    EXPECT_EQ(outcome(submit_video_generation("雨夜", QString("kling-3"))),
              std::make_pair(false, QString("不支持的视频模型: kling-3（当前仅支持 MiniMax-H3, MiniMax-H3-Max）")));
    // The model is checked before anything is sent.
    EXPECT_TRUE(sim.requests().empty());
}

TEST(VideoModels, TableAndChoices)
{
    const auto options = get_video_models();  // the model cache is empty
    // With nothing cached, the built-in table supplies the choices.
    EXPECT_EQ(options, (std::vector<ModelOption>{{"MiniMax H3", "MiniMax-H3"}, {"MiniMax H3 Max", "MiniMax-H3-Max"}}));
    const auto row = get_video_model_config("MiniMax-H3-Max");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["durations"].front(), 5);
    EXPECT_EQ((*row)["durations"].back(), 15);
    EXPECT_EQ((*row)["max_ref_images"], 9);
    EXPECT_FALSE(row->contains("modes"));
    EXPECT_FALSE(get_video_model_config("minimax-h3"));  // exact ids only
    // An id outside the table has a row only while the cache lists it, as in the test above.
    EXPECT_FALSE(get_video_model_config("kling-3"));
}

TEST_F(VideoApi, Normalisation)
{
    // The first group is what a caller passes, the second what the gateway receives, where each
    // field is text. The duration is Json because it may come as a number or as text.
    struct Case {
        const char* name;
        std::optional<QString> model;
        QString ratio;
        QString resolution;
        Json duration;
        std::string sent_model, sent_ratio, sent_resolution, sent_duration;
    };
    // A ratio that is not offered becomes 9:16, and 720p is raised to 768P. Durations are held
    // between 5 and 15, so 20 becomes 15 and 3 becomes 5. A fractional number is cut, 6.9 to 6,
    // but text has to be a whole number: "7" is taken, while "6.5" and "abc" give 5.
    const Case cases[] = {
        {"model casing and blanks", QString(" minimax-h3-max "), "16:9", "2K", 5, "MiniMax-H3-Max", "16:9", "2K", "5"},
        {"ratio not offered", QString("MiniMax-H3"), "2:3", "480P", 10, "MiniMax-H3", "9:16", "480P", "10"},
        {"resolution in small letters", QString("MiniMax-H3"), "21:9", "720p", 15, "MiniMax-H3", "21:9", "768P", "15"},
        {"768p", QString("MiniMax-H3"), "9:16", "768p", 5, "MiniMax-H3", "9:16", "768P", "5"},
        {"too long", QString("MiniMax-H3"), "9:16", "768P", 20, "MiniMax-H3", "9:16", "768P", "15"},
        {"too short", QString("MiniMax-H3"), "9:16", "768P", 3, "MiniMax-H3", "9:16", "768P", "5"},
        {"fraction cut", QString("MiniMax-H3"), "9:16", "768P", 6.9, "MiniMax-H3", "9:16", "768P", "6"},
        {"whole number text", QString("MiniMax-H3"), "9:16", "768P", "7", "MiniMax-H3", "9:16", "768P", "7"},
        {"no number", QString("MiniMax-H3"), "9:16", "768P", "abc", "MiniMax-H3", "9:16", "768P", "5"},
        {"fraction text", QString("MiniMax-H3"), "9:16", "768P", "6.5", "MiniMax-H3", "9:16", "768P", "5"},
        {"absent model: the setting", std::nullopt, "1:1", "768P", 8, "MiniMax-H3-Max", "1:1", "768P", "8"},
    };
    // The setting names the Max model so that the last case, which passes no model, can have got
    // it only from here. Absent differs from empty: an empty model text is refused.
    cq::save_settings(Json{{"video_generation_model", "MiniMax-H3-Max"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blanks around the prompt are there to show that it is trimmed before it is sent.
        const auto r = submit_video_generation("  雨夜街头 ", c.model, c.ratio, c.resolution, c.duration);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        const auto seen = last_request();
        EXPECT_EQ(field(seen, "model"), c.sent_model);
        EXPECT_EQ(field(seen, "prompt"), "雨夜街头");
        EXPECT_EQ(field(seen, "ratio"), c.sent_ratio);
        EXPECT_EQ(field(seen, "resolution"), c.sent_resolution);
        EXPECT_EQ(field(seen, "duration"), c.sent_duration);
    }
}

TEST_F(VideoApi, UrlEncodedWithoutLocalFiles)
{
    // The missing file and the blank entry are left out without an error. With no local file
    // remaining, the request stays url-encoded. The scheme is recognised in any case, and the
    // address is sent as written.
    const auto r = submit_video_generation("雨夜", QString("MiniMax-H3"), "9:16", "768P", 5,
                                           {"https://cdn.example.com/a.jpg", dir.file("missing.png"), " "},
                                           {"HTTPS://cdn.example.com/v.mp4"}, {});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.id.startsWith("video-"));
    const auto seen = last_request();
    EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
    std::vector<std::string> names;
    for (const auto& [k, v] : seen.form)
        names.push_back(k);
    // The comparison includes the order of the fields. No "audio" field appears because no audio
    // reference was given.
    EXPECT_EQ(names, (std::vector<std::string>{"model", "prompt", "ratio", "resolution", "duration", "content", "image",
                                               "video"}));
    // The prompt travels twice: as a plain field and inside this JSON list.
    EXPECT_EQ(Json::parse(field(seen, "content")),
              (Json::array({Json{{"type", "text"}, {"text", "雨夜"}, {"role", ""}}})));
    EXPECT_EQ(field(seen, "image"), "https://cdn.example.com/a.jpg");
    EXPECT_EQ(field(seen, "video"), "HTTPS://cdn.example.com/v.mp4");

    const auto entries = entries_of("视频生成");
    // Each submission writes two entries, the request and then its result.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["params"]["url_refs"], (Json{"https://cdn.example.com/a.jpg"}));
    // The log keeps both forms: the number among the parameters and the text as it went into the
    // request body.
    EXPECT_EQ(entries[0]["params"]["duration"], 5);
    EXPECT_EQ(entries[0]["request_body"]["duration"], "5");
    EXPECT_EQ(entries[1]["params"], (Json{{"task_id", cq::ss(r.id)}}));
}

TEST_F(VideoApi, MultipartWithLocalFiles)
{
    // Large and palette-based on purpose, so that the picture has to be both scaled and converted
    // before it can go out as a JPEG.
    const QString palette = picture("frame 1.png", 3000, 1000, QImage::Format_Indexed8);
    const QString clip = dir.file("ref.MOV");
    // The bytes are those of an MP4 while the name ends in .MOV. The content type expected below
    // follows the name, in any case, and not the bytes.
    cq::test::write_bytes(clip, QByteArray::fromStdString(cq::sim::GatewaySim::mp4()));
    const QString voice = dir.file("line.mp3");
    cq::test::write_bytes(voice, QByteArray::fromStdString(cq::sim::GatewaySim::mp3()));

    // The same recording is given three times and sent twice: two audio files are the limit, and
    // repeats are not merged.
    const auto r = submit_video_generation("雨夜", QString("MiniMax-H3"), "9:16", "768P", 5,
                                           {"https://cdn.example.com/a.jpg", palette}, {clip}, {voice, voice, voice});
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const auto seen = last_request();
    EXPECT_NE(seen.content_type.find("multipart/form-data"), std::string::npos);
    std::vector<std::string> layout;
    for (const auto& p : seen.parts)
        layout.push_back(p.name + "=" + p.filename.value_or(p.name == "content" ? "…" : p.content));
    // References of one kind share a field name, with addresses ahead of files. Pictures are
    // renamed to "ref_" plus the old name and .jpg, while clips and recordings keep their names.
    EXPECT_EQ(layout,
              (std::vector<std::string>{"model=MiniMax-H3", "prompt=雨夜", "ratio=9:16", "resolution=768P",
                                        "duration=5", "content=…", "image=https://cdn.example.com/a.jpg",
                                        "image=ref_frame 1.jpg", "video=ref.MOV", "audio=line.mp3", "audio=line.mp3"}));
    EXPECT_EQ(seen.parts[7].content_type, "image/jpeg");
    // The longer side is brought down to 1536 and the other follows in proportion: 1000 * 1536 /
    // 3000 = 512.
    EXPECT_EQ(decode(seen.parts[7].content).size(), QSize(1536, 512));
    EXPECT_EQ(seen.parts[8].content_type, "video/quicktime");
    // Clips are sent byte for byte, unlike pictures, which are encoded again.
    EXPECT_EQ(seen.parts[8].content, cq::sim::GatewaySim::mp4());
    EXPECT_EQ(seen.parts[9].content_type, "audio/mpeg");
    EXPECT_EQ(entries_of("视频生成")[0]["params"]["local_files"],
              (Json{"ref_frame 1.jpg", "ref.MOV", "line.mp3", "line.mp3"}));
}

TEST_F(VideoApi, ReferenceLimits)
{
    // Twelve against a limit of nine: the first nine are kept in order, p0 to p8.
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << picture(QString("p%1.png").arg(i), 20, 20);
    ASSERT_TRUE(submit_video_generation("雨夜", QString("MiniMax-H3"), "9:16", "768P", 5, twelve).ok);
    auto images = all(last_request(), "image");
    EXPECT_EQ(images.size(), 9u);
    EXPECT_EQ(images.front(), "ref_p0.jpg");
    EXPECT_EQ(images.back(), "ref_p8.jpg");

    // Six addresses and five files make eleven. The files are counted first, which leaves 9 - 5 =
    // 4 places for addresses, so u4 and u5 drop out although they stand before the files in the
    // list.
    QStringList mixed;
    for (int i = 0; i < 6; ++i)
        mixed << QString("https://cdn.example.com/u%1.jpg").arg(i);
    mixed << twelve.mid(0, 5);
    ASSERT_TRUE(submit_video_generation("雨夜", QString("MiniMax-H3"), "9:16", "768P", 5, mixed).ok);
    images = all(last_request(), "image");
    EXPECT_EQ(images, (std::vector<std::string>{"https://cdn.example.com/u0.jpg", "https://cdn.example.com/u1.jpg",
                                                "https://cdn.example.com/u2.jpg", "https://cdn.example.com/u3.jpg",
                                                "ref_p0.jpg", "ref_p1.jpg", "ref_p2.jpg", "ref_p3.jpg", "ref_p4.jpg"}));
}

TEST_F(VideoApi, RefusalsAndReplies)
{
    const QString frame = picture("first.png", 20, 20);
    // The name says picture but the content is text, so the file exists and cannot be decoded. A
    // missing file is skipped, whereas this one stops the whole submission.
    const QString notes = dir.file("notes.png");
    cq::test::write_text(notes, "这不是图片");
    struct Refusal {
        const char* name;
        QString prompt;
        std::optional<QString> model;
        QStringList refs;
        QString message;
    };
    const Refusal refusals[] = {
        {"blank prompt", " ", QString("MiniMax-H3"), {}, "提示词为空，无法生成视频"},
        {"unknown model",
         "雨夜",
         QString("kling-3"),
         {},
         "不支持的视频模型: kling-3（当前仅支持 MiniMax-H3, MiniMax-H3-Max）"},
        {"empty model text", "雨夜", QString(""), {}, "不支持的视频模型: （当前仅支持 MiniMax-H3, MiniMax-H3-Max）"},
        // The prompt numbers it as @image2: left out, @image2 would name the wrong file.
        {"a reference that is no picture", "雨夜", QString("MiniMax-H3"), QStringList{frame, notes},
         "参考图不是可识别的图片，任务未提交: " + notes},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        const cq::SubmitReply r = submit_video_generation(c.prompt, c.model, "9:16", "768P", 5, c.refs);
        EXPECT_EQ(outcome(r), std::make_pair(false, c.message));
        // Nothing was sent, so no job can exist and the refusal is final.
        EXPECT_FALSE(r.unconfirmed);
    }
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(journal().empty());

    // An answer without a job, or none at all, may still mean a job taken:
    // the failure is marked unconfirmed; an error reply is a refusal.
    struct Answer {
        const char* name;
        Reply reply;
        std::pair<bool, QString> result;
        bool unconfirmed;
    };
    // The id may arrive under several keys and as a number: 12345 becomes "12345". An empty or
    // null id counts as none. The 503 is a definite refusal, but an answer of the wrong shape or a
    // closed connection leaves open whether the job was taken.
    const Answer answers[] = {
        {"conversion id only", Reply::json({{"conversion_uuid", 12345}}), {true, "12345"}, false},
        {"no id", Reply::json(Json::object()), {false, "API 未返回任务 ID"}, true},
        {"empty ids", Reply::json({{"task_id", ""}, {"uuid", nullptr}}), {false, "API 未返回任务 ID"}, true},
        {"gateway error",
         Reply::json({{"detail", "busy"}}, 503),
         {false, "Mintway-能力(video/v2/video_generation) 失败：HTTP 503: busy"},
         false},
        {"not a map", Reply::json(Json::array()), {false, "视频生成请求异常: 返回内容不是 JSON 对象: []"}, true},
        {"closed unanswered",
         Reply::closed(),
         {false,
          "Mintway-能力(video/v2/video_generation) 连接失败（请确认 Mintway 服务已启动）：服务器未作答复即关闭了连接"
          "（请求未重新发送）"},
         true},
    };
    for (const Answer& c : answers) {
        SCOPED_TRACE(c.name);
        // Empties the log for each case, so the two entries counted below belong to this
        // submission alone.
        cq::test::write_bytes(cq::api_log_path(), QByteArray());
        sim.enqueue("POST", SUBMIT, c.reply);
        const cq::SubmitReply r = submit_video_generation("雨夜", QString("MiniMax-H3"));
        EXPECT_EQ(outcome(r), c.result);
        EXPECT_EQ(r.unconfirmed, c.unconfirmed);
        const auto entries = entries_of("视频生成");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1]["status"], c.result.first ? "成功" : "失败");
        if (!c.result.first) {
            // The log and the caller get the same failure text.
            EXPECT_EQ(qstr(entries[1]["message"]), c.result.second);
        }
    }
}

TEST_F(VideoApi, StatusQuery)
{
    auto r = query_video_status("video-1", QString("MiniMax-H3"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.reply["status"], 2);
    // The model goes into the query string, not into the path.
    EXPECT_EQ(last_request().raw_query, "model=MiniMax-H3");
    EXPECT_EQ(extract_video_url(r.reply), base() + "/media/clip.mp4");
    const auto entries = entries_of("视频状态查询");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["url"], "mintway-cap/video/v2/query/video_generation/video-1");
    // The result entry records the job's status but not the whole reply.
    EXPECT_EQ(entries[1]["params"], (Json{{"task_id", "video-1"}, {"status", 2}}));

    // 404 on both forms: the worker's "unavailable" text, without any HTTP code.
    sim.clear_requests();
    const std::string route = std::string(QUERY) + "video-2";
    // The query is tried as GET first and, after a 404, once more as POST with an empty object.
    // Both have to be queued as 404 to reach the "unavailable" text.
    sim.enqueue("GET", route, Reply::json({{"detail", "Not Found"}}, 404));
    sim.enqueue("POST", route, Reply::json({{"detail", "Not Found"}}, 404));
    r = query_video_status("video-2");
    EXPECT_EQ(r.message, "Mintway 视频状态查询接口暂不可用，请稍后通过任务管理器手动刷新");
    const auto seen = sim.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].json, Json::object());

    // A 500 for an id holding "404" keeps the gateway's text.
    sim.enqueue("GET", std::string(QUERY) + "t404x", Reply::json({{"detail", "boom"}}, 500));
    EXPECT_EQ(query_video_status("t404x", QString("MiniMax-H3")).message,
              "Mintway-能力(video/v2/query/video_generation/t404x) 失败：HTTP 500: boom");

    sim.enqueue("GET", std::string(QUERY) + "v3", Reply::json(Json::array({1})));
    EXPECT_EQ(query_video_status("v3").message, "查询任务失败: 返回内容不是 JSON 对象: [1]");
    // The logged text opens differently from the one returned to the caller; the detail after it
    // is the same.
    EXPECT_EQ(entries_of("视频状态查询").back()["message"], "查询异常: 返回内容不是 JSON 对象: [1]");

    // An id is one path segment.
    query_video_status("a/b c");
    // The slash and the blank are percent-encoded. A plain slash would split the id and address a
    // different route.
    EXPECT_EQ(last_request().path, std::string(QUERY) + "a%2Fb%20c");
    // An empty id is refused with its own message, since the route would otherwise end without a
    // job.
    EXPECT_EQ(query_video_status("").message, "缺少任务 ID");
}

TEST(VideoUrl, Extraction)
{
    struct Case {
        Json result;
        std::optional<QString> url;
    };
    // The plain fields are tried first, with "file_url" ahead of "url", and an empty text passes
    // on to the next. Then come the lists, "generated_video" before "generated_image", and an
    // empty list passes on as well. A reply that is not an object, or a list element that is not a
    // record, gives no address.
    const Case cases[] = {
        {Json::array({{{"video_url", "https://a"}}}), std::nullopt},
        {{{"video_url", ""}, {"file_url", "https://b"}, {"url", "https://c"}}, QString("https://b")},
        {{{"url", "https://c"}}, QString("https://c")},
        {{{"video_url", ""}, {"generated_video", {{{"file_download_url", "https://d"}}}}}, QString("https://d")},
        {{{"generated_video", Json::array()}, {"generated_image", {{{"image_url", "https://e"}}}}},
         QString("https://e")},
        {{{"generated_video", Json::array()}}, std::nullopt},
        {{{"generated_video", {{"https://f"}}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump());
        EXPECT_EQ(extract_video_url(c.result), c.url);
    }
}

TEST_F(VideoApi, Download)
{
    // The test does not create the subfolder, so the download has to.
    const QString target = dir.file("视频片段/1-1.mp4");
    auto r = download_video(base() + "/media/clip.mp4", target);
    EXPECT_EQ(r, std::make_pair(true, target));
    EXPECT_EQ(cq::test::read_bytes(target).toStdString(), cq::sim::GatewaySim::mp4());
    EXPECT_EQ(entries_of("视频下载").back()["params"]["file_size"], cq::sim::GatewaySim::mp4().size());

    // A JSON message where the video should be: three failed attempts, the
    // earlier file left as it was.
    sim.enqueue("GET", "/clips/x", Reply::json({{"error", "expired"}}), 3);
    cq::test::write_bytes(cq::api_log_path(), QByteArray());
    r = download_video(base() + "/clips/x", target);
    EXPECT_EQ(r, std::make_pair(false, QString("下载视频失败: 返回内容不是视频 (Content-Type: application/json)")));
    // The fixture records the pauses: one second after the first failure and two after the second.
    // The third is the last, so no pause follows it.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s}));
    EXPECT_EQ(cq::test::read_bytes(target).toStdString(), cq::sim::GatewaySim::mp4());
    const auto entries = entries_of("视频下载");
    // One entry for the start and one for each failed attempt, so the last index, 3, belongs to
    // the third attempt.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3]["message"], "第 3 次下载失败: 返回内容不是视频 (Content-Type: application/json)");

    sim.enqueue("GET", "/clips/y", Reply::json({{"detail", "no"}}, 403));
    r = download_video(base() + "/clips/y", dir.file("y.mp4"), 5, 0);
    // Just the status code is reported; the detail in the reply's body is left out.
    EXPECT_EQ(r, std::make_pair(false, QString("下载视频失败: HTTP 403")));
    EXPECT_EQ(sim.requests_to("GET", "/clips/y").size(), 1u);
}

}  // namespace
