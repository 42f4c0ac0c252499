// The organisation and reanalysis workers against the stand-in gateway: what
// they send, what they hand back, and every way a run ends in a message.
#include "scriptsplit/resource_tool_workers.h"

#include "data/knowledge_base.h"
#include "resource_files_fixture.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::u;

namespace {

// Each of these rule files is written before a test, so that a run gets past the check for missing
// knowledge files; one failure case removes a single file again.
const QStringList ALL_RULES{u("resource_extract_rules"), u("prompt_rules_character_scene_prop"),
                            u("prompt_rules_image"), u("prompt_rules_video")};

// Runs the real workers on their own thread against the simulated gateway. A test queues a reply,
// builds a worker from options() and passes it to run().
class ToolWorker : public cq::test::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        scene = dir.file(u("场景资源.json"));
        character = dir.file(u("人物资源.json"));
        prop = dir.file(u("物品资源.json"));
        script = dir.file(u("剧本.md"));
        storyboard = dir.file(u("分镜.json"));
        write_files();
    }

    // Kept apart from SetUp because the failure cases damage these files and need them restored
    // each time. The storyboard names 张三, 李四, 灯笼, 客厅 and 码头 but not 王五, 铜镜 or 书房, which is what
    // makes those three removable.
    void write_files()
    {
        cq::test::write_json_file(scene, cq::test::sample_scenes());
        cq::test::write_json_file(character, cq::test::sample_characters());
        cq::test::write_json_file(prop, cq::test::sample_props());
        cq::test::write_text(script, cq::test::sample_script());
        cq::test::write_json_file(storyboard, Json::parse(R"([
            {"storyboard": "1-1", "scene_name": "客厅", "img_role_list": [{"role_name": "张三（少年）"}],
             "img_prop_list": [{"prop_name": "灯笼"}], "org_story_part": "张三提着灯笼走进客厅"},
            {"storyboard": "1-2", "scene_name": "码头", "video_role_list": [{"role_name": "李四"}]}])"));
        for (const QString& kind : ALL_RULES)
            cq::test::write_text(cq::get_knowledge_path(kind), kind + u(" 的规则"));
    }

    // Holds no selection; tests that reanalyse add one to their copy.
    Json options() const
    {
        return Json{{"script_path", cq::ss(script)},
                    {"storyboard_path", cq::ss(storyboard)},
                    {"provider", "mintway"},
                    {"model", "qwen/qwen3.8-max"},
                    {"api_key", KEY},
                    {"base_url", cq::ss(base())},
                    {"use_proxy", false},
                    {"scene_path", cq::ss(scene)},
                    {"character_path", cq::ss(character)},
                    {"prop_path", cq::ss(prop)}};
    }

    // A false ok alone could mean a failure or a run that sent no result at all, and reported
    // tells the two apart.
    struct Run {
        QStringList progress;
        bool ok = false;
        Json result;
        bool reported = false;
    };

    static Run run(cq::ResourceToolWorker& worker)
    {
        // Both spies are attached before the start so that no early signal is lost. QSignalSpy
        // connects directly and records in the emitting thread, so blocking in wait() without an
        // event loop loses nothing, and after wait() the lists can be read without a race.
        QSignalSpy progress(&worker, &cq::ResourceToolWorker::progress);
        QSignalSpy done(&worker, &cq::ResourceToolWorker::analysis_done);
        worker.start();
        worker.wait();
        Run r;
        for (const QList<QVariant>& args : progress)
            r.progress << args.at(0).toString();
        if (!done.isEmpty()) {
            r.reported = true;
            r.ok = done.at(0).at(0).toBool();
            r.result = done.at(0).at(1).value<Json>();
        }
        // None is allowed as well as one, since a cancelled run sends no result.
        EXPECT_LE(done.size(), 1);
        return r;
    }

    QString scene, character, prop, script, storyboard;
};

}  // namespace

TEST_F(ToolWorker, OrganisationChecksTheReply)
{
    // The JSON sits in a code fence after a line of prose, so the worker has to extract it before
    // parsing.
    sim.enqueue_chat_reply(R"(好的：
```json
{"add": {"characters": [{"name": "赵六", "image_prompt": "赵六"}]},
 "remove": {"characters": ["李四"]},
 "update": {"props": [{"prop_name": "灯笼", "prompt": "新灯笼"}]}}
```)");
    cq::ResourceFillWorker worker(options());
    const Run r = run(worker);
    ASSERT_TRUE(r.ok) << r.result.dump();
    // Progress is compared by position, which also fixes the order of the steps. The entry with
    // the elapsed time varies, so only its beginning is checked.
    EXPECT_EQ(r.progress.mid(0, 3), (QStringList{u("读取剧本…"), u("读取分镜表: ") + storyboard, u("分镜共 2 行")}));
    EXPECT_EQ(r.progress.at(3), u("调用 mintway/qwen/qwen3.8-max 自动梳理资源（约1-3分钟）…"));
    EXPECT_TRUE(r.progress.at(4).startsWith(u("分析完成，用时 "))) << r.progress.at(4).toStdString();
    // New 赵六; removable: the swept 王五 and 铜镜 and 书房 (李四 is referenced); updatable 灯笼.
    EXPECT_EQ(r.progress.at(5), u("检查完成：可新增 1 项、可删除 3 项、可更新 1 项（在预览中勾选后确认应用）"));
    EXPECT_EQ(r.result["patch"]["add"]["characters"][0]["name"], "赵六");
    EXPECT_EQ(r.result["report"]["remove"]["characters"][0]["status"], "referenced");
    EXPECT_EQ(r.result["rows"].size(), 2u);

    const cq::sim::Request request = last_request();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(request.json["model"], "qwen/qwen3.8-max");
    // Dumping gives searchable text whether the content is a plain string or a list of parts, and
    // by default it leaves the Chinese characters unescaped.
    const std::string system = request.json["messages"][0]["content"].dump();
    EXPECT_NE(system.find("resource_extract_rules 的规则"), std::string::npos);
}

TEST_F(ToolWorker, ReanalysisSendsTheChosenItems)
{
    sim.enqueue_chat_reply(R"({"characters": [{"name": "李四", "image_prompt": "新李四"}],
        "scenes": [{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-B", "prompt": "新近景"}]}]})");
    Json o = options();
    // 无名 is not in the character file and is skipped, which leaves 李四, 客厅 and 码头 as the 3 items
    // announced.
    o["selection"] = Json::parse(R"({"characters": ["李四", "无名"], "props": [],
        "scenes": [{"scene_name": "客厅", "shot_ids": ["S1-A", "S1-B"]}, {"scene_name": "码头", "shot_ids": null}]})");
    cq::ResourceReanalyzeWorker worker(o);
    const Run r = run(worker);
    ASSERT_TRUE(r.ok) << r.result.dump();
    EXPECT_TRUE(r.progress.contains(u("跳过：人物「无名」在资料文件中不存在")));
    EXPECT_TRUE(r.progress.contains(u("共 3 个条目待重新分析，调用 mintway/qwen/qwen3.8-max（约1-2分钟）…")));
    // Two and not three, because the reply has nothing for 码头.
    EXPECT_EQ(r.progress.last(), u("检查完成：2 个条目可更新（在预览中勾选后确认）"));
    // The selection comes back exactly as given, with the skipped 无名 still in it.
    EXPECT_EQ(r.result["selection"], o["selection"]);
    EXPECT_EQ(r.result["report"]["characters"][0]["status"], "update");

    const Json& scenes = r.result["items_context"]["scenes"];
    ASSERT_EQ(scenes.size(), 2u);
    // Naming both set-ups is still a choice of set-ups to the worker; only a null shot_ids, as for
    // 码头, asks for the scene's own fields too.
    EXPECT_EQ(scenes[0]["note"], "只重写机位 S1-A,S1-B 的 prompt 等描述字段；场景级字段与其余机位原样保留");
    EXPECT_EQ(scenes[1]["note"], "重写场景级 era/design_style/color_palette 及全部机位的 prompt 等描述字段");
    EXPECT_EQ(scenes[1]["record"]["camera_setups"][0]["shot_id"], "S3-A");
    // The user message as sent: one text, or the text parts of a list.
    const Json content = last_request().json["messages"][1]["content"];
    std::string user;
    if (content.is_string())
        user = content.get<std::string>();
    // The empty array stands in for a plain string, because looping over a JSON string would visit
    // the string itself, and value() throws on anything but an object.
    for (const Json& part : content.is_array() ? content : Json::array())
        user += part.value("text", std::string());
    EXPECT_NE(user.find("【待重新分析的人物】李四"), std::string::npos);
    EXPECT_NE(user.find("相关剧本摘录：\n李四在码头等船。"), std::string::npos);
}

TEST_F(ToolWorker, FailuresArriveAsMessages)
{
    const char* const one_character = R"({"characters": ["李四"]})";
    // Each case starts from a state that would work and spoils one thing in arrange. The message
    // is compared by its beginning, so details that follow it may vary.
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool reanalysis;
        const char* selection;
        const char* message;  // the start of the error text
    } cases[] = {
        {"blank screenplay", [this] { cq::test::write_text(script, u(" \n ")); }, false, one_character, "剧本文件为空"},
        {"missing rules", [] { QFile::remove(cq::get_knowledge_path(u("prompt_rules_video"))); }, true, one_character,
         "知识库文件未就绪：\n视频提示词技巧 文件不存在\n\n请前往「设置 → 知识库配置」完成配置。"},
        {"reply is a list", [this] { sim.enqueue_chat_reply("[1, 2]"); }, false, one_character,
         "大模型输出不是 JSON 对象"},
        {"reply without JSON", [this] { sim.enqueue_chat_reply("没有结果"); }, true, one_character,
         "输出中未找到 JSON 内容"},
        {"nothing chosen exists", [] {}, true, R"({"props": ["不存在"]})", "没有可重新分析的有效条目"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files and gateway are put back before arrange runs, so that a blanked screenplay, a
        // removed rule file or an unused reply does not carry over into the next case.
        write_files();
        sim.reset();
        c.arrange();
        Json o = options();
        o["selection"] = Json::parse(c.selection);
        // Held by the common base class, so both kinds of worker go through the same run(). Its
        // thread has finished by the time the pointer goes out of scope.
        std::unique_ptr<cq::ResourceToolWorker> worker;
        if (c.reanalysis)
            worker = std::make_unique<cq::ResourceReanalyzeWorker>(o);
        else
            worker = std::make_unique<cq::ResourceFillWorker>(o);
        const Run r = run(*worker);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(cq::qs(r.result.value("error", std::string())).startsWith(u(c.message))) << r.result.dump();
    }
}

TEST_F(ToolWorker, ACancelledRunReportsNothing)
{
    cq::ResourceFillWorker worker(options());
    // Cancelling before the start must still count once the thread runs: no result is signalled
    // and no request reaches the gateway.
    worker.cancel();
    const Run r = run(worker);
    EXPECT_FALSE(r.reported);
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
}
