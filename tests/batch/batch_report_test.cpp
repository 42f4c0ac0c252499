/*
 * Checks how the results of batch runs become report entries, are saved as JSON, found again and
 * summed up in one line. An entry's status comes from the worker's outcome or else from the
 * message. Saving writes the entries, the caller's counts and a snapshot of the settings into a
 * report folder below the output folder; scanning reads such folders back, newest first. The file
 * tests share a fixture with a fixed clock and a folder per test, while the others work on plain
 * values.
 */
#include "batch/batch_report.h"

#include "data/app_paths.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "support/log_capture.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

TEST(SubmitItemsSummary, OneEntryPerResultWithItsStatus)
{
    struct Case {
        bool ok;
        const char* message;
        const char* status;
        const char* stored_message;
    };
    // With ok set the entry is a success and its message is dropped. Otherwise the words decide:
    // 缺少, 已有 or 跳过 make it skipped, so 缺少定妆图 counts as skipped, while the 未找到 message and an empty
    // one count as failed.
    const Case cases[] = {
        {true, "已提交", "success", ""},
        {false, "已有生成中的机位图任务，跳过", "skipped", "已有生成中的机位图任务，跳过"},
        {false, "分镜 1-2 缺少首帧图片，跳过", "skipped", "分镜 1-2 缺少首帧图片，跳过"},
        {false, "缺少定妆图", "skipped", "缺少定妆图"},
        {false, "已有任务", "skipped", "已有任务"},
        {false, "未找到场景全景图，无法生成机位图", "failed", "未找到场景全景图，无法生成机位图"},
        {false, "", "failed", ""},
    };
    std::vector<BatchItemResult> results;
    for (const Case& c : cases)
        results.push_back({u("同名"), c.ok, u(c.message)});

    const std::vector<BatchReportItem> items = _build_submit_items_summary(results);
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].message);
        const Json j = items[i].to_json();
        // The index is the place in the input. Fields a plain submission has no value for are
        // still written, the picture and the score as null and the history fields as empty text,
        // so readers find the same keys in each entry.
        EXPECT_EQ(j, (Json{{"index", i},
                           {"name", "同名"},
                           {"status", cases[i].status},
                           {"history_key", ""},
                           {"history_file", ""},
                           {"history_dir", ""},
                           {"final_image_path", nullptr},
                           {"avg_score", nullptr},
                           {"attempts_count", 0},
                           {"message", cases[i].stored_message}}));
        EXPECT_EQ(keys_of(j), keys_of(items[0].to_json()));
    }
    EXPECT_TRUE(_build_submit_items_summary({}).empty());
}

// Runs each test at one fixed time. out is only a path here: a test may leave the folder for the
// save function to make, or put a file in its place.
class BatchReportWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClockHooks hooks;
        hooks.now = [] { return Clock::time_point(std::chrono::seconds(1772625600)); };
        set_clock_hooks(hooks);
        out = QDir(dir.path()).filePath(QStringLiteral("场景机位图"));
    }
    // The clock hooks are global; left in place, the fixed time would reach tests outside this
    // fixture.
    void TearDown() override { set_clock_hooks({}); }

    static QString stamp(const char* fmt)
    {
        return format_time(Clock::time_point(std::chrono::seconds(1772625600)), fmt);
    }

    TempDir dir;
    QString out;
};

TEST_F(BatchReportWrite, WritesOneReportWithTheRunAndItsSettings)
{
    const Json settings = {
        {"image_generation_model", "nano-banana-2"},
        {"auto_optimize_model", "qwen/qwen3.8-max"},
        {"auto_score_count", 3},
        {"auto_score_models_3", Json::array({Json{{"provider", "mintway"}, {"model", "a/one"}}, "not an entry",
                                             Json{{"provider", "mintway"}}, Json{{"model", "b/two"}}})},
        {"auto_score_models_5", Json::array({Json{{"model", "c/five"}}})}};
    std::vector<BatchReportItem> items =
        _build_submit_items_summary({{u("机位A"), true, u("已提交")}, {u("机位A"), false, u("网关繁忙")}});
    BatchReportItem automatic;
    automatic.index = 2;
    automatic.name = u("自动");
    automatic.status = u("success");
    automatic.history_key = u("客栈_机位A");
    automatic.history_file = u("auto_history_客栈_机位A.json");
    automatic.final_image_path = u("/图/a.jpg");
    automatic.avg_score = 86.5;
    automatic.attempts_count = 2;
    items.push_back(automatic);

    const std::optional<QString> path =
        _save_batch_report(u("scene_camera"), u("批量生成机位图"), out, settings, items, 2, 5, 1);
    ASSERT_TRUE(path);
    // The six hex digits tell apart reports saved in the same second, so the test can fix their
    // form but not their value.
    const QRegularExpression name(QStringLiteral("^batch_report_%1_[0-9a-f]{6}\\.json$").arg(stamp("%Y%m%d_%H%M%S")));
    EXPECT_TRUE(name.match(QFileInfo(*path).fileName()).hasMatch()) << path->toStdString();
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QFileInfo(QDir(out).filePath(REPORT_DIR_NAME)).absoluteFilePath());

    const Json report = read_json_file(*path);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"version", "batch_type", "title", "created_at", "output_dir",
                                                         "settings_snapshot", "summary", "items"}));
    EXPECT_EQ(report["version"], 1);
    EXPECT_EQ(report["batch_type"], "scene_camera");
    EXPECT_EQ(report["title"], "批量生成机位图");
    EXPECT_EQ(report["created_at"], ss(stamp("%Y-%m-%d %H:%M:%S")));
    EXPECT_EQ(report["output_dir"], ss(out));
    // The plain string in the score list is dropped, while the entry with a provider but no model
    // stays as an empty name: four entries give three. The backup model is missing from the
    // settings and is written as empty text.
    EXPECT_EQ(report["settings_snapshot"], (Json{{"image_model", "nano-banana-2"},
                                                 {"backup_image_model", ""},
                                                 {"optimize_model", "qwen/qwen3.8-max"},
                                                 {"score_models", Json::array({"a/one", "", "b/two"})}}));
    // The failures follow from the counts passed in, not from the entries: total 5, success 2 and
    // skipped 1 leave 5 - 2 - 1 = 2, although only one of the three entries failed.
    EXPECT_EQ(report["summary"], (Json{{"total", 5}, {"success", 2}, {"failed", 2}, {"skipped", 1}}));
    ASSERT_EQ(report["items"].size(), 3u);
    EXPECT_EQ(report["items"][1]["status"], "failed");
    EXPECT_EQ(report["items"][2], automatic.to_json());
    // Non-ASCII text is written as it is.
    EXPECT_TRUE(read_bytes(*path).contains("批量生成机位图"));
}

TEST_F(BatchReportWrite, TheScoreModelsFollowTheScheme)
{
    const Json lists = {{"auto_score_models_3", Json::array({Json{{"model", "three"}}})},
                        {"auto_score_models_5", Json::array({Json{{"model", "five"}}, Json{{"model", "five-b"}}})}};
    struct Case {
        Json count;
        Json expected;
    };
    // The count may also be stored as text: "5" picks the same list as 5.
    const Case cases[] = {
        {3, Json::array({"three"})}, {5, Json::array({"five", "five-b"})}, {"5", Json::array({"five", "five-b"})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count.dump());
        Json settings = lists;
        settings["auto_score_count"] = c.count;
        const auto path = _save_batch_report(u("video"), u("t"), out, settings, {}, 0, 0);
        ASSERT_TRUE(path);
        EXPECT_EQ(read_json_file(*path)["settings_snapshot"]["score_models"], c.expected);
    }
    const auto missing = _save_batch_report(u("video"), u("t"), out, Json{{"auto_score_count", 5}}, {}, 0, 0);
    ASSERT_TRUE(missing);
    EXPECT_EQ(read_json_file(*missing)["settings_snapshot"]["score_models"], Json::array());
}

TEST_F(BatchReportWrite, EmptyRunsSameSecondRunsAndNoFolder)
{
    // Without an output folder there is no place for a report: the function gives nothing back and
    // leaves no report folder in the test's own folder either.
    EXPECT_FALSE(_save_batch_report(u("video"), u("t"), QString(), Json::object(), {}, 0, 0));
    EXPECT_FALSE(QDir(dir.path()).exists(REPORT_DIR_NAME));

    // A run with no entries still leaves its report; two in the same second
    // are two files.
    const auto first = _save_batch_report(u("audio"), u("批量生成台词音频"), out, Json::object(), {}, 0, 0);
    const auto second = _save_batch_report(u("audio"), u("批量生成台词音频"), out, Json::object(), {}, 0, 0);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_json_file(*first)["items"], Json::array());
    EXPECT_EQ(read_json_file(*first)["summary"], (Json{{"total", 0}, {"success", 0}, {"failed", 0}, {"skipped", 0}}));
    EXPECT_EQ(QDir(QDir(out).filePath(REPORT_DIR_NAME)).entryList(QDir::Files).size(), 2);

    // Counts that disagree never give a negative failure count.
    const auto odd = _save_batch_report(u("audio"), u("t"), out, Json::object(), {}, 2, 2, 1);
    ASSERT_TRUE(odd);
    // 2 - 2 - 1 would be -1; the failure count stops at 0, and the other three are written as
    // passed.
    EXPECT_EQ(read_json_file(*odd)["summary"], (Json{{"total", 2}, {"success", 2}, {"failed", 0}, {"skipped", 1}}));
}

TEST_F(BatchReportWrite, AFailureIsLoggedAndGivesNothing)
{
    // The output folder is a file, so the report folder cannot be made.
    write_text(out, u("不是文件夹"));
    LogCapture log(get_logger("main_window"));
    // The counts are in order, total 1 and success 1, so the blocked folder is the one cause of
    // failure. The caller gets an empty optional instead of an exception.
    EXPECT_FALSE(_save_batch_report(u("video"), u("t"), out, Json::object(), {}, 1, 1));
    EXPECT_TRUE(log.text().contains(u("[_save_batch_report] 保存批量报告失败: "))) << log.text().toStdString();
    EXPECT_EQ(read_text(out), u("不是文件夹"));
}

TEST_F(BatchReportWrite, WithoutSettingsTheCurrentOnesAreRead)
{
    // Clears what an earlier test may have saved, so the model name read back can only be the one
    // saved next.
    QFile::remove(get_config_path());
    save_settings(Json{{"image_generation_model", "current-model"}});
    const auto path = _save_batch_report(u("prop"), u("批量生成物品图片"), out, std::nullopt, {}, 0, 0);
    // Removed before the ASSERT, because a failed ASSERT leaves the test at once and the settings
    // file would stay for later tests.
    QFile::remove(get_config_path());
    ASSERT_TRUE(path);
    EXPECT_EQ(read_json_file(*path)["settings_snapshot"]["image_model"], "current-model");
}

}  // namespace
}  // namespace cq::test

namespace cq::test {
namespace {

// What the worker decided wins over the words of the message; results
// nobody classified fall back to the words.
TEST(SubmitItemsSummary, TheWorkersOutcomeDecides)
{
    // Result b contains 已有, which the words alone would make skipped, but its outcome Failed
    // decides. Result e has no outcome, so 缺少 and 跳过 in its text make it skipped.
    const std::vector<BatchItemResult> results = {
        {u("a"), false, u("当前分镜缺少有效的首帧图片，无法生成视频"), BatchOutcome::Skipped},
        {u("b"), false, u("已有的任务冲突"), BatchOutcome::Failed},
        {u("c"), false, u("提交未得到网关的完整答复"), BatchOutcome::Unconfirmed},
        {u("d"), true, u("已提交"), BatchOutcome::Submitted},
        {u("e"), false, u("分镜 e 缺少首帧图片，跳过")},
    };
    const std::vector<BatchReportItem> items = _build_submit_items_summary(results);
    QStringList statuses;
    for (const BatchReportItem& i : items)
        statuses << i.status;
    EXPECT_EQ(statuses, (QStringList{u("skipped"), u("failed"), u("unconfirmed"), u("success"), u("skipped")}));
    EXPECT_EQ(items[2].message, u("提交未得到网关的完整答复"));
    EXPECT_TRUE(items[3].message.isEmpty());
}

// The end-of-run boxes name the most common reason of the failed entries;
// skipped and unconfirmed entries have sentences of their own.
TEST(FailureReasonLine, NamesTheMostCommonReasonOfTheFailures)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> entries;  // status, message
        const char* line;
    };
    // Only failed entries count. In the most common case 超时 stands three times but once on a
    // skipped entry, so the line says 2 of 4. Failures without a reason add to the total but name
    // nothing: one blank and two 超时 give 3 failures with a reason shared by 2. Messages are
    // compared by their first non-blank line, trimmed, so 提交失败 with more text below equals the
    // bare 提交失败.
    const Case cases[] = {
        {"no failure", {{"success", ""}, {"skipped", "已有任务"}, {"unconfirmed", "未作答复"}}, ""},
        {"one reason",
         {{"failed", "未找到可用音色"}, {"failed", "未找到可用音色"}, {"failed", "未找到可用音色"}},
         "3 项失败：未找到可用音色"},
        {"the most common",
         {{"failed", "HTTP 500"}, {"failed", "超时"}, {"skipped", "超时"}, {"failed", "超时"}, {"failed", "HTTP 402"}},
         "4 项失败，最常见的原因（2 项）：超时"},
        {"the first of a tie",
         {{"failed", "HTTP 500"}, {"failed", "超时"}, {"failed", "超时"}, {"failed", "HTTP 500"}},
         "4 项失败，最常见的原因（2 项）：HTTP 500"},
        {"no reason repeats", {{"failed", "HTTP 500"}, {"failed", "超时"}}, "2 项失败，原因各不相同，其一：HTTP 500"},
        {"first line only, blanks skipped",
         {{"failed", "\n  提交失败  \n堆栈……"}, {"failed", "提交失败"}},
         "2 项失败：提交失败"},
        {"no reason given", {{"failed", ""}, {"failed", "  "}}, "2 项失败"},
        {"some without a reason",
         {{"failed", ""}, {"failed", "超时"}, {"failed", "超时"}},
         "3 项失败，最常见的原因（2 项）：超时"},
    };
    for (const Case& c : cases) {
        std::vector<BatchReportItem> items;
        for (const auto& [status, message] : c.entries) {
            BatchReportItem item;
            item.status = u(status);
            item.message = u(message);
            items.push_back(item);
        }
        EXPECT_EQ(failure_reason_line(items), u(c.line)) << c.what;
    }
    // A long reason is cut.
    BatchReportItem item;
    item.status = u("failed");
    item.message = QString(200, QLatin1Char('x'));
    const QString line = failure_reason_line({item});
    EXPECT_TRUE(line.startsWith(u("1 项失败：xxx")));
    EXPECT_TRUE(line.endsWith(u("…")));
    EXPECT_LT(line.size(), 100);
}

TEST_F(BatchReportWrite, UnconfirmedEntriesAreCountedApart)
{
    const std::vector<BatchReportItem> items =
        _build_submit_items_summary({{u("a"), true, u("已提交"), BatchOutcome::Submitted},
                                     {u("b"), false, u("未作答复"), BatchOutcome::Unconfirmed},
                                     {u("c"), false, u("拒绝"), BatchOutcome::Failed}});
    const auto path = _save_batch_report(u("submit_first_frame"), u("t"), out, Json::object(), items, 1, 3, 0);
    ASSERT_TRUE(path);
    // The unconfirmed entry is taken out of the failures: 3 - 1 - 0 - 1 = 1. Its key is written
    // only when there is such an entry; the summaries in the tests above have four keys.
    EXPECT_EQ(read_json_file(*path)["summary"],
              (Json{{"total", 3}, {"success", 1}, {"failed", 1}, {"skipped", 0}, {"unconfirmed", 1}}));
}

TEST_F(BatchReportWrite, ScanningFindsTheReportsNewestFirst)
{
    const QString first = QDir(dir.path()).filePath(u("首帧图片"));
    const QString second = QDir(dir.path()).filePath(u("视频片段"));
    const auto put = [](const QString& folder, const char* name, const Json& value) {
        const QString path = QDir(QDir(folder).filePath(REPORT_DIR_NAME)).filePath(QString::fromLatin1(name));
        write_json_file(path, value);
        return path;
    };
    const QString older =
        put(first, "batch_report_a.json", Json{{"created_at", "2026-01-02 08:00:00"}, {"title", "旧"}});
    // 昨天 is no readable date; such a report is kept and sorted behind the dated ones.
    const QString undated = put(first, "batch_report_b.json", Json{{"created_at", "昨天"}, {"title", "无日期"}});
    const QString newer =
        put(second, "batch_report_c.json", Json{{"created_at", "2026-03-01T09:30:00"}, {"title", "新"}});
    const QString same =
        put(second, "batch_report_d.json", Json{{"created_at", "2026-01-02 08:00:00"}, {"title", "同时"}});
    put(first, "batch_report_e.json", Json::array());                                         // not an object
    write_text(QDir(first).filePath(REPORT_DIR_NAME + u("/batch_report_f.json")), u("{坏"));  // unreadable
    put(first, "other.json", Json{{"created_at", "2030-01-01 00:00:00"}});                    // not a report name

    // The first folder written a second way, an empty and a missing one.
    const QString again = QDir(dir.path()).filePath(u("视频片段/../首帧图片"));
    const std::vector<std::pair<QString, Json>> found =
        scan_batch_reports({first, QString(), second, again, QDir(dir.path()).filePath(u("没有"))});
    QStringList order;
    for (const auto& [path, report] : found)
        order << path;
    // The March report leads although its date uses T instead of a space. The two of January are
    // level and keep the order of the folders scanned, first before second. The repeated folder
    // adds nothing, and other.json, which its 2030 date would put on top, is absent.
    EXPECT_EQ(order, (QStringList{newer, older, same, undated}));
    EXPECT_EQ(found[0].second["title"], "新");
    EXPECT_TRUE(scan_batch_reports({}).empty());
}

TEST(BatchReportFolders, TheFoldersBesideTheOpenFiles)
{
    const QStringList folders =
        batch_report_folders(u("/p/分镜.json"), QString(), u("/p/物品.json"), u("/q/场景.json"));
    // Each open file gives the folders for its own kind, placed beside it and in a fixed order;
    // the empty second path gives none. The folders need not exist, since these paths are made up.
    EXPECT_EQ(folders, (QStringList{u("/p/首帧图片"), u("/p/视频片段"), u("/p/台词音频"), u("/p/物品参考图"),
                                    u("/p/物品三视图"), u("/q/场景全景图"), u("/q/场景机位图")}));
    // The path is resolved first, so /p/x/.. becomes /p and a folder has one spelling.
    EXPECT_EQ(batch_report_folders(QString(), QString(), QString(), u("/p/x/../b.json")),
              (QStringList{u("/p/场景全景图"), u("/p/场景机位图")}));
    EXPECT_TRUE(batch_report_folders(QString(), QString(), QString(), QString()).isEmpty());
}

}  // namespace
}  // namespace cq::test
