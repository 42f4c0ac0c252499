/*
 * Checks JSON file reading, saving and per-path locking against real files in temporary folders.
 * Most tests put exact bytes on disk, call a reader or saver, then compare the resulting bytes,
 * the parsed value or the exception type. The storyboard calls add a conversion on top: reading
 * gives an object with a "shots" list, and saving picks the outer container from the file already
 * on disk. The locking tests share one recursive mutex per file, which a caller must hold from the
 * read to the save for a change to survive other threads.
 */
#include "data/json_handler.h"
#include "data/errors.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <QDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

using cq::Json;
using cq::JsonHandler;
using cq::test::TempDir;

namespace {

TEST(JsonHandler, RoundTripsAreByteExact)
{
    TempDir tmp;
    for (const char* name : {"storyboard_bare.json", "storyboard_object.json"}) {
        SCOPED_TRACE(name);
        const QByteArray original = cq::test::read_bytes(cq::test::fixture(QStringLiteral("data/") + name));
        const QString path = tmp.file(QString::fromLatin1(name));
        cq::test::write_bytes(path, original);
        JsonHandler::save_json(path, JsonHandler::read_json(path));
        EXPECT_EQ(cq::test::read_bytes(path), original);
        // The file must still exist when it is saved here, since its present container decides
        // whether a list or an object is written. Saving to a new path would turn a bare list into
        // an object and break the comparison.
        JsonHandler::save_storyboard(path, JsonHandler::read_storyboard(path));
        EXPECT_EQ(cq::test::read_bytes(path), original);
    }
}

TEST(JsonHandler, EncodingChain)
{
    TempDir tmp;
    const QString text = QStringLiteral("{\"name\": \"张三\", \"line\": \"夜深了\"}");

    const QString gbk = tmp.file("gbk.json");
    // In GBK these names are not valid UTF-8: 张 becomes D5 C5, and C5 cannot follow D5 there. The
    // reader therefore has to move on to another encoding to get the text back.
    cq::test::write_bytes(gbk, QTextCodec::codecForName("GBK")->fromUnicode(text));
    EXPECT_EQ(JsonHandler::read_json(gbk)["name"], "张三");

    const QString utf16 = tmp.file("utf16.json");
    // FF FE marks little-endian UTF-16, so the loop appends the low byte of each unit first: 夜 is
    // U+591C and goes out as 1C 59.
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    cq::test::write_bytes(utf16, bytes);
    EXPECT_EQ(JsonHandler::read_json(utf16)["line"], "夜深了");

    const QString junk = tmp.file("junk.json");
    // FF can start neither a UTF-8 nor a GBK character, and one byte is half a UTF-16 unit, so
    // each of these decoders must refuse it.
    cq::test::write_bytes(junk, QByteArray("\xFF", 1));
    try {
        JsonHandler::read_json(junk);
        FAIL() << "no decoder should accept a lone 0xFF";
    } catch (const cq::ValueError& e) {
        const QString msg = e.text();
        EXPECT_TRUE(msg.startsWith(QStringLiteral("无法解码文件: %1, 错误: ").arg(junk))) << msg.toStdString();
        EXPECT_TRUE(msg.contains(QStringLiteral("utf-16"))) << msg.toStdString();
    }
}

TEST(JsonHandler, SyntaxErrorDoesNotFallBack)
{
    TempDir tmp;
    const QString path = tmp.file("bad.json");
    // These bytes are good UTF-8 and only the missing value is wrong. The parser's error must come
    // out directly, not a decoding error from trying further encodings.
    cq::test::write_text(path, QStringLiteral("{\"名\": }"));
    EXPECT_THROW(JsonHandler::read_json(path), cq::JsonDecodeError);
    // A UTF-8 byte order mark is refused as a syntax error by both readers, even though the []
    // after it is valid JSON.
    cq::test::write_bytes(path, QByteArray("\xEF\xBB\xBF[]"));
    EXPECT_THROW(JsonHandler::read_json(path), cq::JsonDecodeError);
    EXPECT_THROW(cq::read_json_utf8(path), cq::JsonDecodeError);
}

TEST(JsonHandler, DeepNestingIsRefusedAndTheFileLeftAlone)
{
    TempDir tmp;
    const QString path = tmp.file("deep.json");
    const QByteArray deep = QByteArray::fromStdString(cq::test::nested_json(100000));
    cq::test::write_bytes(path, deep);
    // The lambdas hold path by reference, which works because they are called only inside this
    // test.
    const std::pair<const char*, std::function<Json()>> readers[] = {
        {"read_json", [&] { return JsonHandler::read_json(path); }},
        {"read_json_utf8", [&] { return cq::read_json_utf8(path); }},
        {"read_storyboard", [&] { return JsonHandler::read_storyboard(path); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        EXPECT_THROW(read(), cq::JsonDecodeError);
        EXPECT_EQ(cq::test::read_bytes(path), deep);
    }
}

// A file that is not UTF-8 is told as such, whatever else is wrong with it
// and wherever the broken byte sits; a UTF-8 file with a syntax error gets
// the parser's own message.
TEST(JsonHandler, StrictReadTellsBrokenUtf8BeforeSyntax)
{
    TempDir tmp;
    // C3 opens a two-byte character and E4 B8 the first two bytes of a three-byte one; the bracket
    // or brace that follows cannot continue either. The third case also lacks its colon, so it
    // shows which of two faults is told first.
    const struct {
        const char* name;
        QByteArray bytes;
        bool utf8_fault;
    } cases[] = {
        {"broken byte inside a text", QByteArray("{\"a\": \"x\xFF\"}"), true},
        {"broken byte between tokens", QByteArray("[1, \xC3]"), true},
        {"broken byte and a syntax error", QByteArray("{\"a\" \xE4\xB8}"), true},
        {"syntax error alone", QByteArray("{\"名\": }"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.file("strict.json");
        cq::test::write_bytes(path, c.bytes);
        try {
            cq::read_json_utf8(path);
            // ADD_FAILURE records the failure and carries on, so the remaining cases still run;
            // FAIL would leave the test here.
            ADD_FAILURE() << "accepted";
        } catch (const cq::JsonDecodeError& e) {
            EXPECT_FALSE(c.utf8_fault) << e.text().toStdString();
        } catch (const cq::ValueError& e) {
            // Only a ValueError that the JsonDecodeError handler above did not take gets here,
            // which is how a decoding fault is told apart from a syntax fault.
            EXPECT_TRUE(c.utf8_fault) << e.text().toStdString();
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("'utf-8' codec can't decode byte")))
                << e.text().toStdString();
        }
    }
}

// A long list, its file form made a range of items per core, is saved as
// that file form to the byte and reads back as itself.
TEST(JsonHandler, ALongListIsSavedAsItsFileForm)
{
    TempDir tmp;
    Json list = Json::array();
    for (int i = 0; i < 700; ++i)
        list.push_back(Json{{"storyboard", std::to_string(i)}, {"台词", Json::array({"你好", i})}, {"x", 0.5}});
    for (const int indent : {2, 4}) {
        const QString path = tmp.file(QStringLiteral("long%1.json").arg(indent));
        JsonHandler::save_json(path, list, indent);
        EXPECT_EQ(cq::test::read_bytes(path).toStdString(), cq::dump_file_form(list, indent));
        EXPECT_EQ(cq::read_json_utf8(path), list);
        // Saving goes through a ".tmp" file beside the target, and none may be left after success.
        EXPECT_FALSE(QFile::exists(path + ".tmp"));
    }
}

TEST(JsonHandler, MissingFile)
{
    try {
        JsonHandler::read_json(QStringLiteral("/nonexistent/x.json"));
        FAIL();
    } catch (const cq::FileNotFoundError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("文件不存在: /nonexistent/x.json"));
    }
}

TEST(JsonHandler, SaveCreatesFolderAndKeepsOrder)
{
    TempDir tmp;
    const QString path = tmp.file("a/b/c.json");
    Json v = Json::object();
    v["镜头"] = "客厅";
    v["a"] = 1.0;
    JsonHandler::save_json(path, v);
    // The expected text fixes several rules at once: keys stay in insertion order (sorting would
    // put "a" first), the default indent is 2, 1.0 keeps its fraction, Chinese text is not escaped
    // and no newline ends the file.
    EXPECT_EQ(cq::test::read_text(path), QStringLiteral("{\n  \"镜头\": \"客厅\",\n  \"a\": 1.0\n}"));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
}

TEST(JsonHandler, StoryboardContainers)
{
    TempDir tmp;
    const QString bare = tmp.file("bare.json");
    cq::test::write_text(bare, QStringLiteral("[]"));
    EXPECT_EQ(cq::dump_line_form(JsonHandler::read_storyboard(bare)), R"({"shots": []})");

    const Json value = Json::parse(R"({"shots": [{"storyboard": "1-1"}], "era": "唐"})");
    // The file on disk holds a bare list, so only the contents of "shots" are written and "era" is
    // dropped.
    JsonHandler::save_storyboard(bare, value);
    EXPECT_EQ(cq::test::read_text(bare), QStringLiteral("[\n  {\n    \"storyboard\": \"1-1\"\n  }\n]"));

    const QString obj = tmp.file("obj.json");
    cq::test::write_text(obj, QStringLiteral("{\"shots\": []}"));
    // Here the file on disk is an object, so the whole value is written and "era" survives.
    JsonHandler::save_storyboard(obj, value);
    EXPECT_EQ(JsonHandler::read_json(obj)["era"], "唐");

    const QString fresh = tmp.file("fresh.json");
    // With no file to copy the container from, the object form is used.
    JsonHandler::save_storyboard(fresh, value);
    EXPECT_TRUE(JsonHandler::read_json(fresh).is_object());
}

TEST(JsonHandler, OnePathOneLock)
{
    TempDir tmp;
    const QString a = tmp.file("Data/x.json");
    // Spells the same path with a doubled slash, "." and ".." steps and different letter case. The
    // addresses compared below must match, so the lock is looked up by a normalised, case-folded
    // path.
    const QString b = tmp.path() + QStringLiteral("//data/./sub/../X.json");
    EXPECT_EQ(&JsonHandler::file_lock(a), &JsonHandler::file_lock(b));
    EXPECT_NE(&JsonHandler::file_lock(a), &JsonHandler::file_lock(tmp.file("y.json")));
}

TEST(JsonHandler, ConcurrentReadChangeWriteLosesNothing)
{
    TempDir tmp;
    const QString path = tmp.file("counter.json");
    JsonHandler::save_json(path, Json::parse(R"({"n": 0})"));
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The lock has to span both the read and the save. Locking each alone would let
                // two threads read 5 and both write 6, losing one step; held throughout, 8 threads
                // of 40 rounds end at 320.
                std::lock_guard<std::recursive_mutex> guard(JsonHandler::file_lock(path));
                Json data = JsonHandler::read_json(path);
                data["n"] = data["n"].get<int>() + 1;
                JsonHandler::save_json(path, data);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(JsonHandler::read_json(path)["n"], kThreads * kRounds);
}

TEST(JsonHandler, SeveralFilesAreLockedInOneOrder)
{
    TempDir tmp;
    const QString a = tmp.file("a.json");
    const QString b = tmp.file("b.json");
    {
        // The same file named twice is locked once; all are held until the end.
        const cq::FileLocks locks({b, a, tmp.path() + QStringLiteral("/./b.json")});
        // The probe needs its own thread, because a recursive mutex would grant try_lock again to
        // the thread that already owns it.
        std::thread other([&] {
            EXPECT_FALSE(JsonHandler::file_lock(a).try_lock());
            EXPECT_FALSE(JsonHandler::file_lock(b).try_lock());
        });
        other.join();
    }
    std::thread after([&] {
        // ASSERT_TRUE returns from the lambda on failure, so unlock is never called on a mutex
        // this thread does not hold.
        ASSERT_TRUE(JsonHandler::file_lock(a).try_lock());
        JsonHandler::file_lock(a).unlock();
    });
    after.join();

    // Callers naming the files in opposite orders never wait on each other.
    int together = 0;
    std::vector<std::thread> threads;
    for (const QStringList& order : {QStringList{a, b}, QStringList{b, a}}) {
        // The list order is captured by value, since the lists being looped over are gone once the
        // loop ends while the threads may still be running.
        threads.emplace_back([&together, order] {
            for (int i = 0; i < 2000; ++i) {
                const cq::FileLocks locks(order);
                // A plain int is enough because both locks are held here. Two threads of 2000
                // rounds must give exactly 4000, so a smaller total would mean the locks did not
                // exclude each other.
                ++together;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(together, 4000);
}

TEST(JsonHandler, FailedWriteLeavesOldFileIntact)
{
    TempDir tmp;
    const QString path = tmp.file("keep.json");
    cq::test::write_text(path, QStringLiteral("[1]"));
    ASSERT_TRUE(QDir().mkpath(path + ".tmp"));  // the temporary file cannot be created
    // The new contents go to the temporary file first, so a failure there is thrown as OsError
    // before the target is touched and [1] stays readable.
    EXPECT_THROW(JsonHandler::save_json(path, Json::array({2})), cq::OsError);
    EXPECT_EQ(cq::test::read_text(path), QStringLiteral("[1]"));
}

}  // namespace
