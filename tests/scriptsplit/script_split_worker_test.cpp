// The split run against the stand-in gateway: a table that passes at once,
// tables that need repairs (one repair reply unreadable), the failures, the
// files written and reported, the resource files created and completed,
// picture paths an LLM made up, and a cancelled run.
#include "scriptsplit/script_split_worker.h"

#include "data/excel_converter.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "gateway/llm_api.h"
#include "gateway/script_splitter.h"
#include "split_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using cq::Json;
using cq::ScriptSplitWorker;
using cq::test::u;

namespace {

// Fixture for the tests of a whole run. A test queues the gateway's answers with reply() in the
// order the run will ask for them: the split, then the repairs, then the resource step. It then
// calls run() and checks the returned Outcome, the files on disk and chat_bodies(), where index 0
// is the split call.
class SplitWorker : public cq::test::SplitTest {
protected:
    void SetUp() override
    {
        SplitTest::SetUp();
        script = write_script();
        // The three empty paths ask for the default files beside the screenplay, so the script has
        // to be written first.
        const cq::ResourcePaths made =
            cq::ensure_resource_files(script, QString(), QString(), QString(), [](const QString&) {});
        // The order is fixed: index 0 is scenes, 1 characters, 2 props. options() and the tests
        // pick files by these indexes.
        resources = QStringList{made.scene, made.character, made.prop};
    }

    Json options(const QString& feedback = QString()) const
    {
        // Points at the files made in SetUp. The fixture does not create the out folder, so the
        // run itself has to make it before it can write there.
        return Json{{"script_path", cq::ss(script)},
                    {"episode", 1},
                    {"provider", "mintway"},
                    {"model", "split/model"},
                    {"api_key", KEY},
                    {"base_url", cq::ss(base())},
                    {"use_proxy", false},
                    {"scene_path", cq::ss(resources[0])},
                    {"character_path", cq::ss(resources[1])},
                    {"prop_path", cq::ss(resources[2])},
                    {"excel_path", cq::ss(dir.file(u("out/第1集_分镜表.xlsx")))},
                    {"json_path", cq::ss(dir.file(u("out/第1集_分镜.json")))},
                    {"feedback", cq::ss(feedback)}};
    }

    // What a run left behind. ok is false both after a failure and when no result came, so emitted
    // tells the two apart.
    struct Outcome {
        bool emitted = false;
        bool ok = false;
        Json payload;
        QStringList log;
        QStringList written;
    };

    // One run in its own thread, as the dialog starts it.
    Outcome run(const Json& opts)
    {
        ScriptSplitWorker worker(opts);
        Outcome out;
        // Connected without a context object, so the lambda runs in the thread that emits the
        // signal. out therefore must not be read before wait() has returned.
        QObject::connect(&worker, &ScriptSplitWorker::progress, [&out](const QString& line) { out.log << line; });
        QObject::connect(&worker, &ScriptSplitWorker::files_written,
                         [&out](const QStringList& paths) { out.written << paths; });
        QSignalSpy done(&worker, &ScriptSplitWorker::split_done);
        worker.start();
        // An ASSERT macro returns void and would not compile in a function that returns an
        // Outcome, so this has to be an EXPECT.
        EXPECT_TRUE(worker.wait(60000));
        QCoreApplication::processEvents();  // the queued lines and results
        // Without this check first() would be called on an empty list after a run that gave no
        // result. In that case the defaults of Outcome stand.
        if (!done.isEmpty()) {
            out.emitted = true;
            out.ok = done.first().at(0).toBool();
            out.payload = done.first().at(1).value<Json>();
        }
        return out;
    }

    // Serialises the value, so a row or table arrives as JSON text in the message.
    void reply(const Json& value) { sim.enqueue_chat_reply(value.dump()); }
    // Sends the text unchanged, for answers that are not JSON. Callers pass a real std::string,
    // because a bare literal converts equally well to Json and the call would be ambiguous.
    void reply(const std::string& text) { sim.enqueue_chat_reply(text); }

    // A valid row with just the shot size changed to a word the check refuses. One bad row thus
    // counts as exactly one problem, and its shot number still matches the row that repairs it.
    static Json bad_row(int seq)
    {
        Json row = cq::test::valid_split_row(1, seq);
        row["首帧画面景别"] = "超大景";
        return row;
    }

    QString script;
    QStringList resources;
};

TEST_F(SplitWorker, ATableThatPassesAtOnceIsWrittenWithItsResources)
{
    reply(cq::test::valid_split_table(1, 3));
    reply(cq::test::resource_reply());

    const Outcome out = run(options());
    ASSERT_TRUE(out.ok) << out.payload.dump();
    ASSERT_EQ(chat_bodies().size(), 2u);  // the split and the resource call, no repair

    // The log goes from the split straight to the passed check.
    const int split_line = out.log.indexOf(QRegularExpression(u("^拆分完成，用时 \\d+ 秒，开始校验…$")));
    // Asserted because indexOf gives -1 when nothing matches, and -1 + 1 would make the next check
    // read the first log line.
    ASSERT_GE(split_line, 0) << out.log.join('\n').toStdString();
    EXPECT_EQ(out.log.value(split_line + 1), u("校验通过：共 3 个分镜"));
    EXPECT_TRUE(out.log.contains(u("资料补全完成：新增人物 2、场景 1、机位 1、物品 1")));

    const Json& p = out.payload;
    EXPECT_EQ(cq::test::keys_of(p),
              (std::vector<std::string>{"script_path", "excel_path", "json_path", "scene_path", "character_path",
                                        "prop_path", "shot_count", "ref_warnings", "rows"}));
    EXPECT_EQ(p["shot_count"], 3);
    EXPECT_EQ(p["ref_warnings"], Json::array());  // every name is in the completed files now
    const QString excel = cq::json_str(p, "excel_path");
    const QString json = cq::json_str(p, "json_path");
    EXPECT_EQ(excel, cq::normalize_path(dir.file(u("out/第1集_分镜表.xlsx"))));
    EXPECT_TRUE(QFileInfo(excel).isFile());
    const Json shots = cq::read_json_utf8(json);
    ASSERT_TRUE(shots.is_array());  // a bare array
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[2]["storyboard"], "1-3");

    const Json characters = cq::read_json_utf8(resources[1]);
    EXPECT_EQ(characters["characters"][1]["name"], "李四");
    // The reply's camera setup holds no such field. The run fills it in from the table, where all
    // three shots name this scene.
    EXPECT_EQ(cq::read_json_utf8(resources[0])["scenes"][0]["camera_setups"][0]["applicable_to"],
              Json::array({"1-1", "1-2", "1-3"}));

    // Every file written was reported as it was written.
    EXPECT_EQ(out.written, (QStringList{resources[0], resources[1], resources[2], excel, json}));
    // The calls carry the run's model and key.
    for (const auto& request : sim.requests_to("POST", "/v1/chat/completions")) {
        EXPECT_EQ(request.json["model"], "split/model");
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
    }
}

// A new installation: the installation's own rule files and the sample
// screenplay, and nothing scripted: the stand-in answers the split, the
// resource step and a scorer as a gateway would, and the run passes at once.
TEST_F(SplitWorker, TheInstallationsRulesAndTheStandInsAnswersSplitTheSampleScreenplay)
{
    // SetUp wrote a short rule text for every kind. Each is removed first, so that what the split
    // reads comes from the installation.
    for (const cq::KnowledgeType& type : cq::KNOWLEDGE_TYPES()) {
        QFile::remove(cq::get_knowledge_path(type.kind));
        ASSERT_TRUE(cq::install_default_knowledge(type.kind));
    }
    // QFile::copy does not overwrite and returns false when the target exists, so SetUp's
    // screenplay has to go first. The path stays the same, which keeps options() valid.
    QFile::remove(script);
    ASSERT_TRUE(QFile::copy(cq::test::fixture(u("../../examples/sample/剧本.md")), script));

    const Outcome out = run(options());
    ASSERT_TRUE(out.ok) << out.payload.dump() << out.log.join('\n').toStdString();
    ASSERT_EQ(chat_bodies().size(), 2u);  // no repair pass
    EXPECT_GE(out.payload["shot_count"].get<int>(), 2);
    // This sentence stands in the installed rules, so finding it shows that they reach the system
    // message of the split.
    EXPECT_TRUE(system_message(chat_bodies()[0]).contains(u("本文件是安装包自带的默认规则")));
    const Json scenes = cq::read_json_utf8(resources[0])["scenes"];
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes[0]["scene_name"], "城门");

    // A scorer that nobody scripted scores fairly.
    sim.clear_requests();
    // Calls the gateway directly, without the worker. With no reply queued, the gateway picks its
    // answer itself.
    cq::llm_api::ChatOptions o;
    o.base_url = base();
    const QString reply = cq::llm_api::chat_completion(
        u("mintway"), QString::fromLatin1(KEY), u("judge"),
        u("你是一位严苛的短剧分镜评审专家。请根据【评分标准】对【待评分分镜表】进行打分。"), u("分镜表"), o);
    EXPECT_EQ(cq::extract_json(reply)["score"], 86);
}

TEST_F(SplitWorker, RepairsUntilTheTablePasses)
{
    // Two bad rows; the first repair mends one, the second the other.
    reply(Json::array({bad_row(1), cq::test::valid_split_row(1, 2), bad_row(3)}));
    // The reply holds a single row and must not replace the table. Row 1-1 is swapped in by its
    // shot number while 1-2 and 1-3 stay, so the problems go from 2 to 1 and, after the next
    // reply, to 0.
    reply(Json::array({cq::test::valid_split_row(1, 1)}));
    reply(Json::array({cq::test::valid_split_row(1, 3)}));
    reply(cq::test::resource_reply());

    const Outcome out = run(options(u("【甲　80 分】\n问题（必须修正）：\n- 1-2 台词过长")));
    ASSERT_TRUE(out.ok) << out.payload.dump();
    EXPECT_EQ(out.payload["rows"], cq::test::valid_split_table(1, 3));
    EXPECT_TRUE(out.log.contains(u("已带入上轮打分反馈（优点保持、问题修正）")));
    EXPECT_TRUE(out.log.contains(u("发现 2 处问题，自动请求大模型修复（第 1 轮）…")));
    EXPECT_TRUE(out.log.contains(u("发现 1 处问题，自动请求大模型修复（第 2 轮）…")));
    EXPECT_EQ(out.log.count(u("修复输出已返回，重新校验…")), 2);

    const std::vector<Json> bodies = chat_bodies();
    // One split, two repairs and one resource call.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_TRUE(user_message(bodies[0]).contains(u("1-2 台词过长")));  // the feedback reached the split
    // A repair keeps the split's system prompt and shows the table held so far.
    EXPECT_EQ(system_message(bodies[1]), system_message(bodies[0]));
    // Body 2 is the second repair. It asks for 1-3 alone, since 1-1 was mended in the round
    // before, yet the table it shows still includes 1-1.
    EXPECT_TRUE(user_message(bodies[2]).contains(u("【需要修正的分镜号】\n1-3")));
    EXPECT_TRUE(user_message(bodies[2]).contains(u(R"("分镜号": "1-1")")));
}

TEST_F(SplitWorker, AnUnreadableRepairReplyKeepsTheTable)
{
    // The queue is split, unreadable repair, good repair, resource step. The failed reply uses up
    // a round but must not cost the run the table it already holds.
    reply(Json::array({cq::test::valid_split_row(1, 1), bad_row(2)}));
    reply(std::string("抱歉，这次无法输出表格。"));
    reply(Json::array({cq::test::valid_split_row(1, 2)}));
    reply(cq::test::resource_reply());

    const Outcome out = run(options());
    ASSERT_TRUE(out.ok) << out.payload.dump();
    EXPECT_EQ(out.payload["rows"], cq::test::valid_split_table(1, 2));
    // The second repair named the extractor's complaint and still showed the held table.
    const QString second_repair = user_message(chat_bodies()[2]);
    EXPECT_TRUE(second_repair.contains(u("输出中未找到 JSON 内容"))) << second_repair.toStdString();
    EXPECT_TRUE(second_repair.contains(u(R"("分镜号": "1-1")")));
    // The unreadable answer itself is not sent back to the model, just the complaint about it.
    EXPECT_FALSE(second_repair.contains(u("抱歉")));
}

TEST_F(SplitWorker, FailuresEndTheRunWithTheirText)
{
    // starts_with holds the beginning of the error, since more text may follow it. calls is the
    // number of chat requests the run may make before it gives up.
    struct Case {
        const char* what;
        std::vector<std::string> replies;
        const char* starts_with;
        size_t calls;
    };
    const std::string bad_table = Json::array({bad_row(1)}).dump();
    // Four calls are the split and three repairs, after which the resource step is not reached.
    // The last case makes two: its table passes at once, and a bad resource reply ends the run
    // without a repair.
    const Case cases[] = {
        {"still bad after three repairs",
         {bad_table, bad_table, bad_table, bad_table},
         "分镜表校验未通过（共 1 处，已自动修复 3 轮）：\n第1行(1-1) 景别用词不规范",
         4},
        {"never any JSON", {"无", "无", "无", "无"}, "分镜表解析失败（修复后仍失败）：\n输出中未找到 JSON 内容", 4},
        {"a resource reply that is no object",
         {cq::test::valid_split_table(1, 2).dump(), "[1, 2]"},
         "资料补全输出不是 JSON 对象",
         2},
    };
    for (const Case& c : cases) {
        // Clears the requests and replies of the case before, so that the call count below belongs
        // to this case alone.
        sim.reset();
        for (const std::string& r : c.replies)
            reply(r);
        const Outcome out = run(options());
        EXPECT_TRUE(out.emitted) << c.what;
        EXPECT_FALSE(out.ok) << c.what;
        EXPECT_TRUE(cq::json_str(out.payload, "error").startsWith(u(c.starts_with)))
            << c.what << ": " << out.payload.dump();
        EXPECT_EQ(chat_bodies().size(), c.calls) << c.what;
        // This holds for the last case too, where the table had passed: a failed resource step
        // leaves no shot file behind.
        EXPECT_FALSE(QFileInfo::exists(dir.file(u("out/第1集_分镜.json")))) << c.what;
    }
}

TEST_F(SplitWorker, AnEmptyScreenplayOrMissingRulesStopBeforeAnyCall)
{
    Json opts = options();
    // A file of nothing but blanks, a tab and a line break counts as empty.
    opts["script_path"] = cq::ss(write_script(u("空.txt"), u(" \n\t")));
    EXPECT_EQ(run(opts).payload, (Json{{"error", "剧本文件为空"}}));

    // One missing rule file out of the set is enough to stop the run.
    QFile::remove(cq::get_knowledge_path(u("hook_rules")));
    const QString error = cq::json_str(run(options()).payload, "error");
    EXPECT_TRUE(error.startsWith(u("知识库文件未就绪：\n"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(u("\n\n请前往「设置 → 知识库配置」完成配置。"))) << error.toStdString();
    // Covers both runs above, as the request list is not cleared between them.
    EXPECT_TRUE(chat_bodies().empty());
}

TEST_F(SplitWorker, PicturePathsAreKeptOnlyWhenTheResourceFilesHoldThem)
{
    // Both pictures exist on disk, but just the first is entered in the character file. Being
    // listed there decides whether a path is kept, not whether the file exists.
    const QString known = cq::test::write_picture(dir.file(u("图/张三.png")));
    const QString unknown = cq::test::write_picture(dir.file(u("私人/照片.png")));
    cq::test::write_json_file(
        resources[1], Json{{"characters", Json::array({Json{{"name", "张三"}, {"img_file_path", cq::ss(known)}}})}});
    Json row = cq::test::valid_split_row(1, 1);
    row["图片引用人物参考图"] = cq::ss(u("张三:%1；\n李四:%2").arg(known, unknown));
    // The path has a colon of its own after the drive letter, so the name has to end at the first
    // colon.
    row["引用场景参考图"] = "客厅:D:\\不存在\\客厅.png";
    reply(Json::array({row}));
    reply(cq::test::resource_reply());

    const Outcome out = run(options());
    ASSERT_TRUE(out.ok) << out.payload.dump();
    EXPECT_EQ(out.payload["rows"][0]["图片引用人物参考图"], cq::ss(u("张三:%1；\n李四").arg(known)));
    EXPECT_EQ(out.payload["rows"][0]["引用场景参考图"], "客厅");
    // The two are the path given for 李四 and the one for 客厅.
    EXPECT_TRUE(out.log.contains(u("引用中有 2 处图片路径不是资料文件里已有的图片，已去掉路径、只保留名称")));

    const Json shot = cq::read_json_utf8(cq::json_str(out.payload, "json_path"))[0];
    // A reference that lost its path keeps its entry, with an empty img_path.
    EXPECT_EQ(shot["img_role_list"], Json::array({Json{{"role_name", "张三"}, {"img_path", cq::ss(known)}},
                                                  Json{{"role_name", "李四"}, {"img_path", ""}}}));
}

TEST_F(SplitWorker, ReferenceWarningsAndALockedSpreadsheetDoNotStopTheRun)
{
    Json row = cq::test::valid_split_row(1, 1);
    row["视频引用人物参考图"] = "王五";  // the resource reply does not add him
    reply(Json::array({row}));
    reply(cq::test::resource_reply());
    // A folder with the spreadsheet's name cannot be opened as a file for writing, which gives the
    // same failure on any platform.
    QDir().mkpath(dir.file(u("out/第1集_分镜表.xlsx")));  // held by an office program

    const Outcome out = run(options());
    ASSERT_TRUE(out.ok) << out.payload.dump();
    // Names are checked after the resource step has added 张三, 李四, 客厅 and 灯笼, so 王五 is the one name
    // left over.
    EXPECT_EQ(out.payload["ref_warnings"],
              Json::array({"第1行(1-1) 视频引用人物参考图 引用的人物「王五」不在资料文件中"}));
    EXPECT_TRUE(out.log.contains(u("引用核对 1 条提示（不影响导出）：")));
    EXPECT_TRUE(out.log.contains(u("  第1行(1-1) 视频引用人物参考图 引用的人物「王五」不在资料文件中")));
    const QString excel = cq::json_str(out.payload, "excel_path");
    EXPECT_EQ(excel, cq::normalize_path(dir.file(u("out/第1集_分镜表_1.xlsx"))));
    EXPECT_EQ(cq::read_json_utf8(cq::json_str(out.payload, "json_path")).size(), 1u);  // converted from that file
}

TEST_F(SplitWorker, ACancelledRunCallsNothingAndSaysNothing)
{
    ScriptSplitWorker worker(options());
    QSignalSpy done(&worker, &ScriptSplitWorker::split_done);
    // Cancelling before start() avoids a race with the thread and requires that starting does not
    // clear the request.
    worker.cancel();
    worker.start();
    ASSERT_TRUE(worker.wait(30000));
    // Delivers anything still queued, so that an empty spy really means no result was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(done.isEmpty());
    EXPECT_TRUE(chat_bodies().empty());
}

TEST(EnsureResourceFiles, CreatesOnlyTheMissingDefaultsBesideTheScreenplay)
{
    cq::test::TempDir dir;
    const QString script = dir.file(u("剧本.txt"));
    cq::test::write_text(script, u("x"));
    const QString existing = dir.file(u("资料文件/人物资料/人物资源.json"));
    cq::test::write_json_file(existing, Json::array({Json{{"name", "张三"}}}));
    const QString given = dir.file(u("自选/场景.json"));

    QStringList log;
    // One call covers three cases: the scene path is given, the character file already exists at
    // its default place, and the prop file has to be created.
    const cq::ResourcePaths paths =
        cq::ensure_resource_files(script, given, QString(), QString(), [&log](const QString& l) { log << l; });
    EXPECT_EQ(paths.scene, given);  // given paths are not checked or created
    EXPECT_FALSE(QFileInfo::exists(given));
    EXPECT_EQ(paths.character, cq::normalize_path(existing));
    // The existing bare array is left as it was, not rewritten into the object form that a new
    // file gets.
    EXPECT_EQ(cq::read_json_utf8(existing), Json::array({Json{{"name", "张三"}}}));
    const QString prop = cq::normalize_path(dir.file(u("资料文件/物品资料/物品资源.json")));
    EXPECT_EQ(paths.prop, prop);
    EXPECT_EQ(cq::read_json_utf8(prop)["props"], Json::array());
    // A single line, since neither the given path nor the existing file is reported.
    EXPECT_EQ(log, QStringList{u("已自动创建: ") + prop});
}

TEST(LoadResourceNames, ReadsEitherContainerFormAndSkipsUnreadableFiles)
{
    cq::test::TempDir dir;
    // A bare array, where the next file wraps its list in an object. The spaces around 张三 are
    // trimmed and the empty name is dropped, which leaves one character.
    cq::test::write_json_file(dir.file("c.json"), Json::array({Json{{"name", " 张三 "}}, Json{{"name", ""}}}));
    cq::test::write_json_file(dir.file("p.json"), Json{{"props", Json::array({Json{{"prop_name", "灯笼"}}})}});
    cq::test::write_text(dir.file("s.json"), u("{broken"));
    const cq::ResourceNames names = cq::_load_resource_names(Json{{"character_path", cq::ss(dir.file("c.json"))},
                                                                  {"prop_path", cq::ss(dir.file("p.json"))},
                                                                  {"scene_path", cq::ss(dir.file("s.json"))}});
    EXPECT_EQ(names.characters, (cq::storyboard_table::NameSet{u("张三")}));
    EXPECT_EQ(names.props, (cq::storyboard_table::NameSet{u("灯笼")}));
    // The broken file gives an empty set and does not keep the other two from loading.
    EXPECT_TRUE(names.scenes.isEmpty());
}

}  // namespace
