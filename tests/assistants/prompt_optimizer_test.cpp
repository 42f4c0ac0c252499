// The optimiser's journal (append, read back newest first, damaged files,
// clearing), the viewer's texts, the address it records and the user
// message of each round.
#include "assistants/prompt_optimizer.h"

#include "data/app_paths.h"
#include "data/json_text.h"
#include "gateway/llm_api.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace po = prompt_optimizer;

class OptimizeJournal : public ::testing::Test {
protected:
    static QString journal() { return QDir(program_dir()).filePath(QStringLiteral("logs/prompt_optimize_log.jsonl")); }

    static Json entry(int n, bool success = true)
    {
        po::LogCall call;
        call.model = QStringLiteral("m/%1").arg(n);
        call.target_type = QStringLiteral("image");
        call.system_prompt = QStringLiteral("系统");
        call.user_prompt = QStringLiteral("用户 %1").arg(n);
        Json e = po::new_log_entry(call, std::chrono::system_clock::now());
        po::finish_log_entry(e, 1.25, success, success ? QStringLiteral("结果") : QStringLiteral("出错"));
        return e;
    }

    static QStringList models(const Json& entries)
    {
        QStringList out;
        for (const Json& e : entries)
            out << json_str(e, "model");
        return out;
    }

    TempDir dir;
    ProgramDirOverride program{dir.path()};
};

TEST_F(OptimizeJournal, AnEntryKeepsItsKeysInOrderOnOneLine)
{
    po::LogCall call;
    call.model = QStringLiteral("qwen/qwen3.8-max");
    call.base_url = QStringLiteral("https://user:secret@gw.example/v1?key=abc#frag");
    call.target_type = QStringLiteral("video");
    call.target_desc = QStringLiteral("生成视频");
    call.gen_context = Json{{"gen_model", "MiniMax-H3"}, {"usage", ""}};
    call.system_prompt = QStringLiteral("系统\n第二行");
    call.user_prompt = QStringLiteral("请优化以下提示词：\n雨夜");
    call.image_paths = QStringList{QStringLiteral("/a.png"), QStringLiteral("/b.png")};
    Json ok = po::new_log_entry(call, std::chrono::system_clock::now());
    po::finish_log_entry(ok, 2.04, true, QStringLiteral("新的提示词"));
    Json failed = po::new_log_entry(call, std::chrono::system_clock::now());
    po::finish_log_entry(failed, 3, false, QStringLiteral("HTTP 500（服务器错误）：x"));

    po::write_optimize_log(ok);
    po::write_optimize_log(failed);

    EXPECT_EQ(keys_of(ok),
              (std::vector<std::string>{"time", "provider", "provider_name", "model", "base_url", "target_type",
                                        "target_desc", "gen_context", "system_prompt", "user_prompt", "image_paths",
                                        "elapsed_sec", "success", "result"}));
    EXPECT_EQ(keys_of(failed).back(), "error");
    EXPECT_EQ(ok["provider"], "mintway");
    EXPECT_EQ(ok["provider_name"], "Mintway");
    EXPECT_EQ(ok["base_url"], "https://gw.example/v1");
    EXPECT_EQ(ok["elapsed_sec"].get<double>(), 2.0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(json_str(ok, "time"))
                    .hasMatch());

    const QByteArray bytes = read_bytes(journal());
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines, each ended by a line feed
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(lines[0].toStdString(), dump_line_form(ok));
    EXPECT_TRUE(lines[0].contains("新的提示词"));  // written unescaped
    EXPECT_FALSE(bytes.contains("secret"));
    EXPECT_EQ(po::read_optimize_logs(), Json::array({failed, ok}));
}

TEST_F(OptimizeJournal, TheRecordedAddressCarriesNoCredentials)
{
    const QString fallback = llm_api::get_provider_config(QStringLiteral("mintway")).base_url;
    const std::vector<std::pair<const char*, QString>> cases = {
        {"", fallback},
        {"  ", fallback},
        {"https://gw.example/v1", QStringLiteral("https://gw.example/v1")},
        {"http://127.0.0.1:8080/", QStringLiteral("http://127.0.0.1:8080/")},
        {"https://me:pw@gw.example:8443/v1", QStringLiteral("https://gw.example:8443/v1")},
        {"https://a@b@gw.example", QStringLiteral("https://gw.example")},
        {"https://gw.example/v1?api_key=sk-1#x", QStringLiteral("https://gw.example/v1")},
        {"https://gw.example/p@th", QStringLiteral("https://gw.example/p@th")},
        {"me:pw@gw.example/v1", QStringLiteral("gw.example/v1")},
    };
    for (const auto& [stored, recorded] : cases)
        EXPECT_EQ(po::journal_base_url(QString::fromUtf8(stored)), recorded) << stored;
}

TEST_F(OptimizeJournal, ReadingKeepsTheNewestTwoHundredAndSkipsDamagedLines)
{
    for (int i = 0; i < 250; ++i)
        po::write_optimize_log(entry(i));
    const Json newest = po::read_optimize_logs();
    ASSERT_EQ(newest.size(), 200u);
    EXPECT_EQ(json_str(newest[0], "model"), QStringLiteral("m/249"));
    EXPECT_EQ(json_str(newest[199], "model"), QStringLiteral("m/50"));
    EXPECT_EQ(read_bytes(journal()).count('\n'), 250);  // the file keeps them all
    EXPECT_EQ(models(po::read_optimize_logs(2)), (QStringList{QStringLiteral("m/249"), QStringLiteral("m/248")}));

    // Blank lines, foreign text, a non-object and a line cut off by a crash.
    QFile f(journal());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\n   \nnot json\n[1, 2]\n");
    f.write(QByteArray::fromStdString(dump_line_form(entry(250))) + "\n");
    f.write("{\"time\": \"2026-01-01 00:00:00\", \"model\": \"cut");
    f.close();
    const Json after = po::read_optimize_logs(3);
    EXPECT_EQ(models(after), (QStringList{QStringLiteral("m/250"), QStringLiteral("m/249"), QStringLiteral("m/248")}));
}

TEST_F(OptimizeJournal, AMissingJournalReadsAsEmptyAndALineThatIsNotUtf8AsDamaged)
{
    EXPECT_EQ(po::read_optimize_logs(), Json::array());
    EXPECT_TRUE(QDir(program_dir()).exists(QStringLiteral("logs")));  // looked up, so created

    // One bad byte costs its own line only, not the entries around it.
    po::write_optimize_log(entry(1));
    QFile f(journal());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\xff\n");
    f.close();
    po::write_optimize_log(entry(2));
    EXPECT_EQ(models(po::read_optimize_logs()), (QStringList{QStringLiteral("m/2"), QStringLiteral("m/1")}));
}

// The journal is read from its end a chunk at a time; damaged lines (a crash
// in the middle of an append, before or after the fix that starts the next
// append on a line of its own) are skipped wherever they are, and every line
// holding anything is counted.
TEST_F(OptimizeJournal, ReadingFromTheEndSkipsDamagedLinesWhereverTheyAre)
{
    const auto line = [](int n) { return QByteArray("{\"model\": \"m/") + QByteArray::number(n) + "\"}\n"; };
    QByteArray many;
    for (int i = 0; i < 250; ++i)
        many += line(i);
    const QByteArray long_prompt = "{\"model\": \"m/long\", \"user_prompt\": \"" + QByteArray(5000, 'x') + "\"}\n";
    const QByteArray cut_chinese =
        QByteArray("{\"model\": \"m/cut\", \"result\": \"") + QString(u("雨")).toUtf8().left(2);
    struct Case {
        const char* name;
        QByteArray bytes;
        int limit;
        QStringList newest;
        qint64 lines;
    };
    const std::vector<Case> cases = {
        {"a cut line at the end", line(1) + line(2) + "{\"model\": \"m/3", 200, {"m/2", "m/1"}, 3},
        {"a cut line in the middle", line(1) + "{\"model\": \"m/2\n" + line(3), 200, {"m/3", "m/1"}, 3},
        {"a cut in a character, in the middle and at the end",
         line(1) + cut_chinese + "\n" + line(2) + cut_chinese,
         200,
         {"m/2", "m/1"},
         4},
        {"an old cut line with the next entry glued on",
         line(1) + "{\"model\": \"m/2" + line(3) + line(4),
         200,
         {"m/4", "m/1"},
         3},
        {"blank lines and line ends of another system",
         "\n  \n" + line(1) + "\r\n\n" + line(2).replace("\n", "\r\n"),
         200,
         {"m/2", "m/1"},
         2},
        {"a line longer than the chunks", line(1) + long_prompt + line(2), 200, {"m/2", "m/long", "m/1"}, 3},
        {"a line past the longest kept",
         line(1) + "{\"model\": \"" + QByteArray(9000, 'y') + "\"}\n" + line(2),
         200,
         {"m/2", "m/1"},
         3},
        {"more than the limit: the newest kept, the older counted", many, 200, {}, 250},
        {"no limit: counted only", line(1) + line(2), 0, {}, 2},
        {"an empty file", QByteArray(), 200, {}, 0},
    };
    for (const Case& c : cases) {
        write_bytes(journal(), c.bytes);
        for (const qint64 chunk : {qint64(7), qint64(1000), po::JournalReadLimits().chunk}) {
            const po::JournalRead read = po::read_journal_file(journal(), c.limit, nullptr, {chunk, 8000});
            const std::string where = std::string(c.name) + ", chunks of " + std::to_string(chunk);
            EXPECT_TRUE(read.exists) << where;
            EXPECT_EQ(read.error, QString()) << where;
            EXPECT_EQ(read.size, c.bytes.size()) << where;
            EXPECT_EQ(read.lines, c.lines) << where;
            if (c.bytes == many) {
                ASSERT_EQ(read.entries.size(), 200u) << where;
                EXPECT_EQ(json_str(read.entries[0], "model"), QStringLiteral("m/249")) << where;
                EXPECT_EQ(json_str(read.entries[199], "model"), QStringLiteral("m/50")) << where;
            } else {
                EXPECT_EQ(models(read.entries), c.newest) << where;
            }
        }
    }

    // A stop asked for ends the read with nothing.
    std::atomic<bool> stop{true};
    const po::JournalRead stopped = po::read_journal_file(journal(), 200, &stop);
    EXPECT_TRUE(stopped.entries.empty());
    // What cannot be opened says why.
    const po::JournalRead folder = po::read_journal_file(dir.path(), 200);
    EXPECT_TRUE(folder.exists);
    EXPECT_FALSE(folder.error.isEmpty());
    EXPECT_TRUE(folder.entries.empty());
}

TEST_F(OptimizeJournal, AnAppendAfterACutLineStartsALineOfItsOwn)
{
    for (const QByteArray& cut :
         {QByteArray("{\"model\": \"m/cut"), QString(u("{\"result\": \"雨")).toUtf8().chopped(1)}) {
        po::write_optimize_log(entry(1));
        QFile f(journal());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(cut);
        f.close();
        po::write_optimize_log(entry(2));
        po::write_optimize_log(entry(3));
        EXPECT_EQ(models(po::read_optimize_logs()),
                  (QStringList{QStringLiteral("m/3"), QStringLiteral("m/2"), QStringLiteral("m/1")}));
        const QByteArray bytes = read_bytes(journal());
        EXPECT_TRUE(bytes.contains(cut + "\n{")) << cut.toStdString();
        EXPECT_TRUE(bytes.endsWith("}\n"));
        EXPECT_EQ(bytes.count('\n'), 4);  // a line each, the cut one ended once
        ASSERT_TRUE(QFile::remove(journal()));
    }
}

TEST_F(OptimizeJournal, ClearingDeletesTheFileAndAMissingFileIsNoFailure)
{
    po::write_optimize_log(entry(1));
    EXPECT_EQ(po::clear_optimize_log(), std::make_pair(true, QString()));
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(po::clear_optimize_log(), std::make_pair(true, QString()));
}

// "清空日志" deletes only the journal the user was shown.
TEST_F(OptimizeJournal, ClearingAsReadKeepsAJournalThatGrewOrCouldNotBeRead)
{
    po::write_optimize_log(entry(1));
    const po::JournalRead shown = po::read_journal_file(journal());
    po::write_optimize_log(entry(2));
    const auto grown = po::clear_optimize_log_as_read(shown);
    EXPECT_FALSE(grown.first);
    EXPECT_TRUE(grown.second.contains(u("新的记录")));
    EXPECT_EQ(po::read_optimize_logs().size(), 2u);

    po::JournalRead unreadable = po::read_journal_file(journal());
    unreadable.error = QStringLiteral("Permission denied");
    const auto refused = po::clear_optimize_log_as_read(unreadable);
    EXPECT_FALSE(refused.first);
    EXPECT_TRUE(refused.second.contains(QStringLiteral("Permission denied")));
    EXPECT_TRUE(QFile::exists(journal()));

    EXPECT_EQ(po::clear_optimize_log_as_read(po::read_journal_file(journal())), std::make_pair(true, QString()));
    EXPECT_FALSE(QFile::exists(journal()));
    // Gone already, whatever was shown.
    EXPECT_EQ(po::clear_optimize_log_as_read(unreadable), std::make_pair(true, QString()));
    // Written after a read that found no file: kept.
    const po::JournalRead none = po::read_journal_file(journal());
    po::write_optimize_log(entry(3));
    EXPECT_FALSE(po::clear_optimize_log_as_read(none).first);
    EXPECT_TRUE(QFile::exists(journal()));
}

TEST_F(OptimizeJournal, AnUnwritableJournalLosesTheEntryQuietly)
{
    QDir().mkpath(journal());  // a folder where the file should be
    po::write_optimize_log(entry(1));
    EXPECT_EQ(po::read_optimize_logs(), Json::array());
}

TEST(OptimizeLogTexts, RowsAndDetailsShowEveryEntryKind)
{
    const Json image{{"time", "2026-03-04 10:00:00"},
                     {"provider", "mintway"},
                     {"provider_name", "Mintway"},
                     {"model", "qwen/qwen3.8-max"},
                     {"base_url", "https://gw.example/v1"},
                     {"target_type", "image"},
                     {"target_desc", "生成首帧图片"},
                     {"gen_context", {{"gen_model", "nano-banana-2-lite"}, {"usage", "AI漫剧"}, {"must_have", ""}}},
                     {"system_prompt", "S"},
                     {"user_prompt", "U"},
                     {"image_paths", {"/p/a.png", "/p/b.png"}},
                     {"elapsed_sec", 2.5},
                     {"success", true},
                     {"result", "<b>新</b>"}};
    EXPECT_EQ(po::log_row_text(image), u("2026-03-04 10:00:00 | Mintway qwen/qwen3.8-max | 图片 | 成功"));
    EXPECT_EQ(po::log_detail_text(image), u("时间: 2026-03-04 10:00:00\n"
                                            "大模型: Mintway（qwen/qwen3.8-max）\n"
                                            "接口地址: https://gw.example/v1\n"
                                            "类型: 图片    目标: 生成首帧图片    耗时: 2.5s\n"
                                            "\n"
                                            "【生成上下文】\n"
                                            "  gen_model: nano-banana-2-lite\n"
                                            "  usage: AI漫剧\n"
                                            "\n"
                                            "【参考图片】(2 张)\n"
                                            "/p/a.png\n"
                                            "/p/b.png\n"
                                            "\n"
                                            "【系统提示词】\n"
                                            "S\n"
                                            "\n"
                                            "【用户提示词】\n"
                                            "U\n"
                                            "\n"
                                            "【优化结果】\n"
                                            "<b>新</b>"));

    const Json translation{{"time", "t"},
                           {"target_type", "translate"},
                           {"gen_context", {{"说话人", "林晚秋"}, {"语气", ""}, {"类型", "对白"}}},
                           {"elapsed_sec", 1.0},
                           {"success", false},
                           {"error", "HTTP 500"}};
    EXPECT_EQ(po::log_row_text(translation), u("t |   | 台词翻译 | 失败"));
    const QString detail = po::log_detail_text(translation);
    EXPECT_TRUE(detail.contains(u("类型: 台词翻译    目标:     耗时: 1.0s\n")));
    EXPECT_TRUE(detail.contains(u("【台词上下文】\n  说话人: 林晚秋\n  类型: 对白\n")));
    EXPECT_FALSE(detail.contains(u("【参考图片】")));
    EXPECT_TRUE(detail.endsWith(u("\n\n【错误信息】\nHTTP 500")));

    // Missing time taken, an unknown type, a context with nothing in it.
    const Json bare{{"target_type", "poster"}, {"gen_context", {{"usage", ""}}}};
    EXPECT_EQ(po::log_type_label(bare), u("图片"));
    EXPECT_EQ(po::log_type_label(Json{{"target_type", "video"}}), u("视频"));
    EXPECT_EQ(po::log_row_text(bare), u(" |   | 图片 | 失败"));
    const QString bare_detail = po::log_detail_text(bare);
    EXPECT_TRUE(bare_detail.contains(u("耗时: ?s")));
    EXPECT_TRUE(bare_detail.contains(u("\n【生成上下文】（无）\n")));
    EXPECT_TRUE(bare_detail.contains(u("【参考图片】(0 张)")));
}

TEST(OptimizeUserMessage, EachRoundSaysWhatItBuildsOn)
{
    const QString s = QStringLiteral("雨夜，主角回头");
    EXPECT_EQ(po::build_optimize_user_message(s, QString(), QStringLiteral("  ")),
              u("请优化以下提示词：\n雨夜，主角回头"));
    EXPECT_EQ(po::build_optimize_user_message(s, QString(), QStringLiteral(" 手部畸形 ")),
              u("原始提示词：\n雨夜，主角回头\n\n上一版生成结果需要改进的地方：\n手部畸形\n\n"
                "请针对「需要改进的地方」优化上述提示词，输出新的完整提示词。"));
    EXPECT_EQ(po::build_optimize_user_message(s, QStringLiteral("上一轮\n"), QString()),
              u("原始提示词：\n雨夜，主角回头\n\n上一轮优化结果：\n上一轮\n\n"
                "请在上一轮结果基础上进一步优化，输出新的完整提示词。"));
    EXPECT_EQ(
        po::build_optimize_user_message(s, QStringLiteral("上一轮"), QStringLiteral("背景过曝")),
        u("原始提示词：\n雨夜，主角回头\n\n上一轮优化结果：\n上一轮\n\n上一版生成结果需要改进的地方：\n背景过曝\n\n"
          "请在上一轮结果基础上，重点针对「需要改进的地方」进一步优化，输出新的完整提示词。"));
}

TEST(OptimizeGenModels, VideoChoicesEndWithTheVelloranModes)
{
    const std::vector<ModelOption> video = po::_get_connected_gen_models(QStringLiteral("video"));
    ASSERT_GE(video.size(), 3u);
    EXPECT_EQ(video[video.size() - 2].value, u("Velloran r2v 720p"));
    EXPECT_TRUE(video[video.size() - 2].label.startsWith(u("Velloran r2v 720p")));
    EXPECT_EQ(video.back().value, u("Velloran edit 720p"));

    const std::vector<ModelOption> image =
        po::_get_connected_gen_models(QStringLiteral("image"), std::vector<ModelOption>{{u("甲"), u("img-a")}});
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].value, u("img-a"));
    EXPECT_TRUE(image[0].label.startsWith(u("甲")));
    EXPECT_FALSE(po::_get_connected_gen_models(QStringLiteral("image")).empty());
}

}  // namespace
}  // namespace cq::test
