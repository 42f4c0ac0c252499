/*
 * Checks the code that reads the API call journal back: parsing its lines, finding a request,
 * laying out one entry for display, and filtering by project and by API name. Tests that need a
 * journal write raw bytes to the path that cq::api_log_path() gives and then call the reader; the
 * others pass Json values straight to the functions. The fixture first points the program folder
 * at a temporary directory, so a test begins without a journal.
 */
#include "gateway/api_log_reader.h"

#include "data/app_paths.h"
#include "data/json_text.h"
#include "gateway/api_call_logger.h"
#include "support/test_utils.h"

#include <QDir>

#include <gtest/gtest.h>

using cq::Json;

namespace {

using cq::test::u;

QByteArray line(const Json& entry)
{
    return QByteArray::fromStdString(cq::dump_line_form(entry)) + '\n';
}

class ApiLogReader : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(dir.path() + "/logs"); }

    void write_journal(const QByteArray& bytes) { cq::test::write_bytes(cq::api_log_path(), bytes); }

    static std::vector<QString> ids(const std::vector<Json>& entries)
    {
        std::vector<QString> out;
        for (const Json& e : entries)
            out.push_back(cq::json_str(e, "id"));
        return out;
    }

    // Must stay above program_dir: members are initialised in declaration order, and program_dir
    // is built from dir.path().
    cq::test::TempDir dir;
    cq::test::ProgramDirOverride program_dir{dir.path()};
};

TEST_F(ApiLogReader, SkipsWhatIsNoEntry)
{
    EXPECT_TRUE(cq::read_api_log(cq::api_log_path()).empty());  // no file yet
    QByteArray bytes;
    bytes += line({{"id", "1"}});
    bytes += "\n   \n";
    bytes += "[1, 2]\n";
    bytes += "\"text\"\n";
    bytes += "{\"id\": \"bad\" \xff}\n";  // not UTF-8
    bytes += "not json\n";
    bytes += line({{"id", "2"}, {"message", "中文"}});
    // No newline and no closing brace: the last line can be half written, and the entries before
    // it must still be returned.
    bytes += "{\"id\": \"3\", \"api_na";  // cut off while being written
    write_journal(bytes);
    EXPECT_EQ(ids(cq::read_api_log(cq::api_log_path())), (std::vector<QString>{"1", "2"}));
}

TEST_F(ApiLogReader, FindsTheLastEntryOfARequest)
{
    write_journal(line({{"id", "open"}, {"request_id", "r1"}, {"status", "请求中"}}) +
                  line({{"id", "other"}, {"request_id", "r2"}}) +
                  line({{"id", "close"}, {"request_id", "r1"}, {"status", "成功"}, {"duration_ms", 12}}));
    // Both open and close carry r1; the later one in the file wins, so the caller sees the outcome
    // and not the pending state.
    const auto found = cq::_find_api_log_by_request_id("r1");
    ASSERT_TRUE(found);
    EXPECT_EQ(cq::json_str(*found, "id"), u("close"));
    // An empty id, an unknown id and a journal that is gone all give an empty result rather than
    // an error.
    EXPECT_FALSE(cq::_find_api_log_by_request_id(""));
    EXPECT_FALSE(cq::_find_api_log_by_request_id("r9"));
    QFile::remove(cq::api_log_path());
    EXPECT_FALSE(cq::_find_api_log_by_request_id("r1"));
}

TEST_F(ApiLogReader, DetailKeys)
{
    const Json full = {{"timestamp", "2026-01-01 08:00:00"},
                       {"api_name", "Mintway-积分余额"},
                       {"url", "https://x/api"},
                       {"params", {{"page", 1}}},
                       {"status", "成功"},
                       {"message", "ok"},
                       {"duration_ms", 35},
                       {"request_body", {{"prompt", "猫"}}},
                       {"project_path", "/p/a.aiproj"},
                       {"request_id", "r1"}};
    const Json detail = cq::api_log_detail(full);
    EXPECT_EQ(cq::test::keys_of(detail), (std::vector<std::string>{"调用时间", "API", "状态", "访问地址", "传入参数",
                                                                   "完整请求体", "消息", "耗时(ms)"}));
    EXPECT_EQ(detail["耗时(ms)"], 35);
    EXPECT_EQ(detail["完整请求体"], Json({{"prompt", "猫"}}));

    const Json bare = cq::api_log_detail({{"api_name", "x"}});
    EXPECT_FALSE(bare.contains("耗时(ms)"));
    EXPECT_EQ(bare["传入参数"], Json::object());
    EXPECT_EQ(bare["完整请求体"], Json::object());

    // Indented by 2, Chinese as is.
    const QString text = cq::api_log_detail_text(full);
    EXPECT_TRUE(text.startsWith(u("{\n  \"调用时间\": \"2026-01-01 08:00:00\",\n  \"API\": \"Mintway-积分余额\"")))
        << text.toStdString();
}

TEST_F(ApiLogReader, ProjectFilter)
{
    const Json none = {{"id", "none"}};
    const Json empty = {{"id", "empty"}, {"project_path", ""}};
    const Json mine = {{"id", "mine"}, {"project_path", "/Work/Film/Film.aiproj"}};
    // The path resolves to /work/film/storyboard.json once ./ and data/.. are removed, which is
    // the second path given to the filter below.
    const Json my_file = {{"id", "file"}, {"project_path", "/work/film/./data/../storyboard.json"}};
    const Json other = {{"id", "other"}, {"project_path", "/work/other/other.aiproj"}};

    // Entries without a project path pass although a project is open. The blank string among the
    // extra paths does not match everything: other is still refused.
    const cq::ProjectLogFilter open("/work/film/film.aiproj", {"", "/work/film/storyboard.json"});
    EXPECT_TRUE(open.accepts(none));
    EXPECT_TRUE(open.accepts(empty));
    EXPECT_TRUE(open.accepts(mine));  // letter case does not matter
    EXPECT_TRUE(open.accepts(my_file));
    EXPECT_FALSE(open.accepts(other));

    // With no project open and only blank extra paths there is nothing to compare with, so the
    // filter lets all five through.
    const cq::ProjectLogFilter closed(QString(), {"", ""});
    for (const Json& e : {none, empty, mine, my_file, other})
        EXPECT_TRUE(closed.accepts(e)) << e.dump();
}

TEST_F(ApiLogReader, NewestFirstWithFileOrderForEqualStamps)
{
    write_journal(line({{"id", "a-open"}, {"timestamp", "2026-01-01 08:00:00"}}) +
                  line({{"id", "a-close"}, {"timestamp", "2026-01-01 08:00:00"}}) + line({{"id", "no-stamp"}}) +
                  line({{"id", "later"}, {"timestamp", "2026-01-01 09:00:00"}}) +
                  line({{"id", "foreign"}, {"timestamp", "2026-01-02 09:00:00"}, {"project_path", "/x/y.aiproj"}}));
    // foreign has the newest stamp but belongs to another project, so it is dropped. The two equal
    // stamps keep their file order, and the entry without a stamp goes last although it precedes
    // later in the file.
    const auto entries = cq::load_project_log(cq::api_log_path(), cq::ProjectLogFilter("/p/p.aiproj", {}));
    EXPECT_EQ(ids(entries), (std::vector<QString>{"later", "a-open", "a-close", "no-stamp"}));
}

TEST_F(ApiLogReader, ApiFilterItemsAndChoice)
{
    const std::vector<Json> entries = {
        {{"api_name", "Mintway-模型价格"}}, {{"api_name", "MiniMax TTS"}}, {{"id", "x"}},
        {{"api_name", "ElevenLabs TTS"}},   {{"api_name", "MiniMax TTS"}}, {{"api_name", ""}}};
    const QStringList items = cq::api_filter_items(entries);
    // Six entries give five items: the repeated name appears once, and the missing name and the
    // empty one share the item for unknown. The item for all comes first.
    EXPECT_EQ(items, (QStringList{u("全部"), "ElevenLabs TTS", "MiniMax TTS", u("Mintway-模型价格"), u("未知")}));

    // The first name wins if it is in the list, then the second, then the item for all.
    EXPECT_EQ(cq::choose_api_filter(items, "MiniMax TTS", "ElevenLabs TTS"), u("MiniMax TTS"));
    EXPECT_EQ(cq::choose_api_filter(items, "Gone", "ElevenLabs TTS"), u("ElevenLabs TTS"));
    EXPECT_EQ(cq::choose_api_filter(items, "", "Absent TTS"), u("全部"));
    EXPECT_EQ(cq::choose_api_filter(items, "", ""), u("全部"));

    const std::vector<QString> names = cq::api_names_of(entries);
    EXPECT_EQ(cq::filter_by_api(names, u("全部")).size(), 6u);
    EXPECT_EQ(cq::filter_by_api(names, "").size(), 6u);
    EXPECT_EQ(cq::filter_by_api(names, "MiniMax TTS").size(), 2u);
    EXPECT_EQ(cq::filter_by_api(names, u("未知")).size(), 2u);
    EXPECT_EQ(cq::filter_by_api(names, "minimax tts").size(), 0u);  // exact names only
}

}  // namespace
