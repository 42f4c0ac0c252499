/*
 * Checks the journal of API calls by logging entries and reading them back as lines of JSON from a
 * temporary program folder. Covered are the exact line format, the masking of secrets, the project
 * each entry is stamped with, a folder that cannot be written and appends from several threads.
 * Clock, project context and remembered secrets are process-wide, so tests that change them have
 * to put them back.
 */
#include "gateway/api_call_logger.h"

#include "data/app_paths.h"
#include "data/json_text.h"
#include "data/secret_mask.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using cq::Json;

namespace {

class Journal : public ::testing::Test {
protected:
    // Runs after a failed test too, so a fixed clock or a project set here cannot leak into the
    // next one.
    void TearDown() override
    {
        cq::clear_project_context();
        cq::set_clock_hooks({});
    }

    QList<QByteArray> lines() const { return cq::test::journal_lines(); }

    // Needs at least one line in the journal, since last() on an empty list is not allowed.
    Json last() const { return cq::parse_json_text(lines().last().toStdString()); }

    cq::test::TempDir dir;
    // Declared after dir because it is built from its path. Members are destroyed in reverse
    // order, so the override ends while dir still exists.
    cq::test::ProgramDirOverride program_dir{dir.path()};
};

TEST_F(Journal, LineFormAndKeyOrder)
{
    const auto t = cq::Clock::now();
    // Freezes the clock at t, so both entries carry the same timestamp and whole lines can be
    // compared.
    cq::set_clock_hooks({[t] { return t; }, {}});
    const QString stamp = cq::format_time(t, "%Y-%m-%d %H:%M:%S");

    // The full line is compared as text, which pins key order, spacing and unescaped Chinese
    // characters. Duration and body come last and appear just when given.
    cq::log_api_call("Mintway-积分余额", "http://127.0.0.1:8000/api/credits/balance", Json{{"page", 1}}, "成功", "", 12,
                     Json{{"名字", "值"}}, QString("D:/项目/a.aiproj"), QString("abc"));
    // Shows the defaults: empty params, the status for a running request, and empty message,
    // project and request id.
    cq::log_api_call("图片生成", "mintway-cap/image/generate_image");

    const auto all = lines();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(QString::fromUtf8(all[0]),
              QStringLiteral("{\"timestamp\": \"%1\", \"api_name\": \"Mintway-积分余额\", "
                             "\"url\": \"http://127.0.0.1:8000/api/credits/balance\", \"params\": {\"page\": 1}, "
                             "\"status\": \"成功\", \"message\": \"\", \"project_path\": \"D:/项目/a.aiproj\", "
                             "\"request_id\": \"abc\", \"duration_ms\": 12, \"request_body\": {\"名字\": \"值\"}}")
                  .arg(stamp));
    // Without a duration and a body: exactly the eight keys.
    EXPECT_EQ(QString::fromUtf8(all[1]),
              QStringLiteral("{\"timestamp\": \"%1\", \"api_name\": \"图片生成\", "
                             "\"url\": \"mintway-cap/image/generate_image\", \"params\": {}, \"status\": \"请求中\", "
                             "\"message\": \"\", \"project_path\": \"\", \"request_id\": \"\"}")
                  .arg(stamp));
}

TEST_F(Journal, Masking)
{
    struct Case {
        const char* name;
        Json in;
        Json out;
    };
    // Text of 16 characters keeps its last four after "***", while 10 characters vanish whole; the
    // lengths between are not pinned here. A key counts as secret if it contains a telling
    // fragment in any case, so even "keyword" is masked. That property passes down to everything
    // nested below, numbers excepted, and under a password not even four characters remain.
    const Case cases[] = {
        {"eight characters are masked whole", {{"api_key", "01234567"}}, {{"api_key", "***"}}},
        {"short key-like text is masked whole", {{"api_key", "0123456789"}}, {{"api_key", "***"}}},
        {"sixteen characters show only their last four", {{"token", "abcdefghijklmnop"}}, {{"token", "***mnop"}}},
        {"sixty-four characters too", {{"secret", std::string(60, 'k') + "WXYZ"}}, {{"secret", "***WXYZ"}}},
        {"a password is never shown in part", {{"password", "a-very-long-password-indeed"}}, {{"password", "***"}}},
        {"case and fragments",
         {{"Authorization", "Bearer mw-0123456789abcdef"}, {"keyword", "猫"}},
         {{"Authorization", "***cdef"}, {"keyword", "***"}}},
        {"code points, not bytes", {{"secret", "一二三四五六七八九十一二三四五六"}}, {{"secret", "***三四五六"}}},
        {"numbers are not masked", {{"token_count", 1234567}}, {{"token_count", 1234567}}},
        {"list elements under a key-like key",
         {{"tokens", {"short", "abcdefghijklmnopqrst", 5}}},
         {{"tokens", {"***", "***qrst", 5}}}},
        {"nested maps are walked",
         {{"请求体", {{"prompt", "一只猫"}, {"api_key", "0123456789abcdefXYZ"}, {"n", 1}}}},
         {{"请求体", {{"prompt", "一只猫"}, {"api_key", "***fXYZ"}, {"n", 1}}}}},
        {"everything below a key-like key",
         {{"credentials", {{"user", "bob"}, {"list", {{{"x", "abcdefghijklmnopqrst"}}}}}}},
         {{"credentials", {{"user", "***"}, {"list", {{{"x", "***qrst"}}}}}}}},
        {"below a password, whole", {{"password", {"abcdefghijklmnopqrst"}}}, {{"password", {"***"}}}},
        {"plain keys stay",
         {{"prompt", "abcdefghijklmnopqrst"}, {"list", {"x"}}},
         {{"prompt", "abcdefghijklmnopqrst"}, {"list", {"x"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Masking must build a new value: the caller's parameters hold the real secrets and may
        // not be altered by logging.
        const Json before = c.in;
        EXPECT_EQ(cq::_mask_params(c.in), c.out);
        EXPECT_EQ(c.in, before);
    }

    cq::log_api_call("x", "u", Json{{"api_key", "mw-0123456789abcdef"}}, "成功", "", std::nullopt,
                     Json{{"password", "hunter2"}});
    const Json entry = last();
    EXPECT_EQ(entry["params"]["api_key"], "***cdef");
    EXPECT_EQ(entry["request_body"]["password"], "***");
    // Searching the raw line also catches a leak in a field that the checks above do not look at.
    EXPECT_FALSE(lines().last().contains("0123456789"));
}

// What no key-like field announces: a signed download address and a gateway
// error that echoes the key in use.
TEST_F(Journal, SignedAddressesAndTheKeyItselfAreMaskedEverywhere)
{
    const QString key = QStringLiteral("mw-live-0123456789abcdef");
    // Once remembered, the key is masked wherever its text turns up, here in the middle of an
    // error message.
    cq::remember_secret(key);
    const QString signed_url =
        QStringLiteral("https://oss.example.com/v/1.mp4?X-Amz-Expires=600&X-Amz-Signature=feedfacefeedface1234");
    cq::log_api_call("视频下载", signed_url,
                     Json{{"save_path", "/p/1.mp4"}, {"url_refs", Json::array({cq::ss(signed_url)})}}, "失败",
                     QStringLiteral("HTTP 401: invalid key %1").arg(key));
    // The entry is already written, so forgetting the key now does not affect the checks. Doing it
    // before the call would leave the message unmasked.
    cq::forget_secrets();

    const Json entry = last();
    // Just the signature value is cut to its last four characters; the path and the expiry stay
    // readable. The copy inside "url_refs" gets the same treatment although that key is not secret
    // by name.
    const std::string masked_url = "https://oss.example.com/v/1.mp4?X-Amz-Expires=600&X-Amz-Signature=***1234";
    EXPECT_EQ(entry["url"], masked_url);
    EXPECT_EQ(entry["params"]["url_refs"][0], masked_url);
    EXPECT_EQ(entry["message"], "HTTP 401: invalid key ***cdef");
    EXPECT_FALSE(lines().last().contains("feedface"));
    EXPECT_FALSE(lines().last().contains("0123456789"));
}

TEST_F(Journal, ProjectStamps)
{
    // Logs one entry from a new thread and returns its project. The join comes before last(), so
    // the entry read is the one this thread wrote.
    auto stamp_from_worker = [this](bool own) {
        std::thread worker([own] {
            if (own)
                cq::set_project_context("worker.aiproj");
            cq::log_api_call("w", "u");
            if (own)
                cq::clear_project_context();
        });
        worker.join();
        return last()["project_path"].get<std::string>();
    };

    EXPECT_EQ(stamp_from_worker(false), "");
    // Set on the main thread, this becomes the fallback for threads that have no project of their
    // own; a thread's own project takes precedence.
    cq::set_project_context("main.aiproj");
    EXPECT_EQ(stamp_from_worker(false), "main.aiproj");
    EXPECT_EQ(stamp_from_worker(true), "worker.aiproj");

    // A worker's own stamp does not become the fallback of others.
    EXPECT_EQ(stamp_from_worker(false), "main.aiproj");

    // An explicit empty project stays empty.
    cq::log_api_call("x", "u", std::nullopt, "成功", "", std::nullopt, std::nullopt, QString());
    // "main.aiproj" is still set at this point, so a null string that is passed explicitly must
    // not be mistaken for an omitted argument.
    EXPECT_EQ(last()["project_path"], "");

    cq::clear_project_context();
    EXPECT_EQ(stamp_from_worker(false), "");
    EXPECT_FALSE(cq::get_project_context().has_value());
}

TEST_F(Journal, UnwritableFolderLosesTheEntryQuietly)
{
    // A file where the folder should be: nothing can be created there.
    cq::test::write_bytes(dir.file("logs"), "not a folder");
    // A journal that cannot be written must not make the logged call fail, so the error is
    // swallowed and the entry dropped.
    EXPECT_NO_THROW(cq::log_api_call("x", "u", Json{{"a", 1}}, "成功"));
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(Journal, ConcurrentAppendsNeverInterleave)
{
    // Long lines give a torn write a real chance to show; very short ones might slip through in
    // one piece.
    const std::string big(4000, 'x');
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop variable changes while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&big, t] {
            for (int i = 0; i < 50; ++i)
                cq::log_api_call(QString::number(t), "u", Json{{"blob", big}});
        });
    for (auto& t : threads)
        t.join();
    const auto all = lines();
    // Four threads with 50 entries each make 200 lines. The count alone would not reveal mixed
    // content, so each line must parse as well.
    ASSERT_EQ(all.size(), 200);
    for (const QByteArray& line : all)
        EXPECT_NO_THROW(cq::parse_json_text(line.toStdString()));
}

}  // namespace
