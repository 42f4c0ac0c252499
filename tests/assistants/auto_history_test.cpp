/*
 * Checks the attempt history kept as JSON array files in an output folder, one file for each key.
 * Records go in through append_history and come back through load_history, which drops those
 * without a picture on disk unless a job is still pending for them. Further tests cover reads
 * across keys and whole folders, replacement of a record once its picture is fetched, and ordering
 * by time. They work on real files in a temporary folder, so a record's picture has to be created
 * before the record can be expected back.
 */
#include "assistants/auto_history.h"

#include "data/json_text.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>
#include <thread>

using cq::Json;
using cq::test::read_bytes;
using cq::test::TempDir;
using cq::test::u;
using cq::test::write_bytes;
using namespace cq::image_auto_pipeline;

namespace {

// Gives each test an empty folder of its own, which holds both the pictures and the history files.
class AutoHistory : public ::testing::Test {
protected:
    // A picture file in the folder and its record.
    Json record(const QString& picture, const char* time = "2026-01-01 10:00:00")
    {
        // The picture is written only if it is absent, so several records can share one file, as
        // the duplicate and legacy cases need.
        const QString path = dir.file(picture);
        if (!QFileInfo::exists(path))
            write_bytes(path, "jpeg");
        return Json{{"attempt", 1}, {"time", time}, {"image_path", cq::ss(path)}, {"avg_score", 80.0}};
    }

    // Reduces records to bare file names, in order, so an expectation need not spell out the
    // temporary folder.
    std::vector<std::string> pictures(const Json& records) const
    {
        std::vector<std::string> out;
        for (const Json& r : records)
            out.push_back(cq::ss(QFileInfo(cq::qs(r.value("image_path", ""))).fileName()));
        return out;
    }

    QStringList folder() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

    TempDir dir;
};

TEST_F(AutoHistory, FileNames)
{
    struct Case {
        const char* key;
        const char* name;
    };
    // Separators, reserved characters and white space each become one underscore, and underscores
    // at the ends are trimmed. In "A/B: c" the slash gives one, the colon and the space give two,
    // hence A_B__c. "__" trims to nothing and shares the plain file name with the empty key.
    // Hyphens stay, and the wide space U+3000 counts as white space.
    const Case cases[] = {
        {"", "auto_history.json"},
        {"__", "auto_history.json"},
        {"人物_张三_定妆图", "auto_history_人物_张三_定妆图.json"},
        {"A/B: c", "auto_history_A_B__c.json"},
        {"_分镜_1-2_", "auto_history_分镜_1-2.json"},
        {"a\\b*c?d\"e<f>g|h\ti\u3000j", "auto_history_a_b_c_d_e_f_g_h_i_j.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(history_path("/out", u(c.key)), u("/out/") + u(c.name)) << c.key;
}

TEST_F(AutoHistory, AppendsPruneRecordsWhosePictureIsGone)
{
    // A key with no file yet reads as an empty array, not as null.
    EXPECT_EQ(load_history(dir.path(), "k"), Json::array());

    const Json first = record("a.jpg");
    const Json second = record("b.jpg");
    const Json written = append_history(dir.path(), Json{first, second}, "k");
    EXPECT_EQ(written, (Json{first, second}));
    const QString path = history_path(dir.path(), "k");
    // A bare array in the file form, nothing else.
    EXPECT_EQ(read_bytes(path).toStdString(), cq::dump_file_form(Json{first, second}));

    // The file still lists a.jpg after this. The read filters it out, and the next append writes
    // the filtered list back, so the record then leaves the file too.
    QFile::remove(dir.file("a.jpg"));
    EXPECT_EQ(pictures(load_history(dir.path(), "k")), (std::vector<std::string>{"b.jpg"}));
    const Json third = record("c.jpg");
    append_history(dir.path(), Json{third}, "k");
    EXPECT_EQ(cq::test::read_json_file(path), (Json{second, third}));

    // Entries that are no usable record are left out of reads too.
    cq::test::write_json_file(path, Json{"text", Json{{"image_path", ""}}, second, Json{{"time", "x"}}});
    EXPECT_EQ(load_history(dir.path(), "k"), (Json{second}));
}

// A history that cannot be read as an array must not cost the user its bytes: the append starts a
// new file, and the old content stays in the folder under another name.
TEST_F(AutoHistory, UnreadableFileIsMovedAsideNotReplaced)
{
    struct Case {
        const char* what;
        QByteArray content;
    };
    // The three ways to be unreadable: text that does not parse, valid JSON of the wrong type, and
    // bytes that are not valid UTF-8.
    const Case cases[] = {
        {"broken JSON", "[{\"image_path\": "},
        {"an object", "{\"image_path\": \"x\"}"},
        {"not UTF-8", "[\"\xff\xfe\"]"},
    };
    for (const Case& c : cases) {
        TempDir own;
        const QString path = history_path(own.path(), "分镜_1-1");
        write_bytes(path, c.content);
        EXPECT_EQ(load_history(own.path(), u("分镜_1-1")), Json::array()) << c.what;

        // The picture lies in the fixture's folder, not in this case's own, so the count of two
        // files below covers just the history and the copy set aside.
        const Json fresh = record("n.jpg");
        EXPECT_EQ(append_history(own.path(), Json{fresh}, u("分镜_1-1")), Json{fresh}) << c.what;
        EXPECT_EQ(cq::test::read_json_file(path), Json{fresh}) << c.what;

        // The old bytes survive beside it, under a name no history scan reads.
        const QStringList names = QDir(own.path()).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(names.size(), 2) << c.what;
        const QString aside = names[0] == QFileInfo(path).fileName() ? names[1] : names[0];
        EXPECT_TRUE(aside.startsWith(QFileInfo(path).fileName() + ".unreadable-")) << aside.toStdString();
        EXPECT_EQ(read_bytes(QDir(own.path()).filePath(aside)), c.content) << c.what;
        EXPECT_EQ(load_all_histories(own.path()), Json{fresh}) << c.what;
    }
}

TEST_F(AutoHistory, LegacyKeysAddTheirMissingRecords)
{
    const Json own_a = record("a.jpg");
    const Json own_dup = record("a.jpg");
    // Same picture as own_a at another time. It is left out of the result, so a legacy record
    // counts as already listed by its picture path and not by equality of the whole record.
    const Json legacy_a = record("a.jpg", "2025-01-01 09:00:00");
    const Json legacy_b = record("b.jpg");
    const Json legacy_gone{{"image_path", cq::ss(dir.file("gone.jpg"))}};
    append_history(dir.path(), Json{own_a, own_dup}, u("分镜_3-12"));
    // legacy_b is listed twice and comes back once, and the record without a picture is dropped.
    // Only the key's own duplicates survive the merge.
    cq::test::write_json_file(history_path(dir.path(), "3-12"), Json{legacy_a, legacy_b, legacy_gone, legacy_b});

    // The key's own records (duplicates kept), then the legacy ones not yet listed.
    EXPECT_EQ(load_history_with_legacy(dir.path(), u("分镜_3-12")), (Json{own_a, own_dup, legacy_b}));
    // Keys without a legacy prefix read no other file.
    cq::test::write_json_file(history_path(dir.path(), u("A")), Json{legacy_b});
    append_history(dir.path(), Json{own_a}, u("场景A"));
    EXPECT_EQ(load_history_with_legacy(dir.path(), u("场景A")), Json{own_a});
    EXPECT_EQ(load_history_with_legacy(dir.path(), u("人物_")), Json::array());
}

// The scan merges the files of a folder, keeps one record for each picture and returns them newest
// first, unlike load_history, which keeps the order of the file.
TEST_F(AutoHistory, WholeFolderScan)
{
    const Json old_a = record("a.jpg", "2026-01-01 08:00:00");
    const Json new_b = record("b.jpg", "2026-01-02 08:00:00");
    const Json mid_c = record("c.jpg", "2026-01-01 12:00:00");
    const Json same_c = record("c.jpg", "2027-01-01 00:00:00");
    cq::test::write_json_file(dir.file("auto_history.json"), Json{old_a, same_c});
    cq::test::write_json_file(dir.file("auto_history_x.json"), Json{mid_c, new_b});
    // d.jpg exists, so it is the file's name alone that keeps this record out of the scan.
    cq::test::write_json_file(dir.file("other.json"), Json{record("d.jpg")});
    write_bytes(dir.file("auto_history_bad.json"), "{");

    // "auto_history.json" sorts first, so its copy of c.jpg wins.
    EXPECT_EQ(load_all_histories(dir.path()), (Json{same_c, new_b, old_a}));
    EXPECT_EQ(load_all_histories(dir.file("missing")), Json::array());
}

// An append reads the file, adds and writes it back. Two threads doing so unguarded would
// overwrite each other's records.
TEST_F(AutoHistory, ConcurrentAppendsLoseNothing)
{
    constexpr int PER_THREAD = 25;
    // All pictures and records are made before the threads start, so the threads share nothing but
    // the history file.
    std::vector<Json> records[2];
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < PER_THREAD; ++i)
            records[t].push_back(record(QStringLiteral("t%1_%2.jpg").arg(t).arg(i)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (const Json& r : records[t])
                append_history(dir.path(), Json{r}, "shared");
        });
    for (auto& th : threads)
        th.join();
    const Json all = load_history(dir.path(), "shared");
    EXPECT_EQ(all.size(), 2u * PER_THREAD);
    std::set<std::string> unique;
    for (const Json& r : all)
        unique.insert(r["image_path"].get<std::string>());
    // The total of 50 shows that no record was lost, and 50 distinct paths show that none was
    // written twice in place of another.
    EXPECT_EQ(unique.size(), 2u * PER_THREAD);
    EXPECT_EQ(folder().filter(".tmp").size(), 0);
}

TEST_F(AutoHistory, RecordsOfJobsStillOutAreKeptWithoutTheirPicture)
{
    const Json judged = record("a.jpg");
    // b.jpg is deliberately not created: the pending job alone has to keep this record.
    Json pending{{"attempt", 2}, {"time", "2026-01-01 10:05:00"}, {"image_path", cq::ss(dir.file("b.jpg"))}};
    pending[PENDING_JOB_KEY] = Json{{"kind", "history"}, {"model", "m"}, {"conversion_uuid", "c1"}};
    Json no_kind = pending;
    no_kind["image_path"] = cq::ss(dir.file("c.jpg"));
    // A job entry without a kind does not count as pending, so this record is dropped like any
    // other without its picture.
    no_kind[PENDING_JOB_KEY] = Json::object();
    append_history(dir.path(), Json{judged, pending, no_kind}, "k");
    EXPECT_EQ(load_history(dir.path(), "k"), (Json{judged, pending}));
    EXPECT_EQ(load_all_histories(dir.path()), (Json{pending, judged}));

    // The fetched picture replaces the record in every file of the folder that lists it.
    cq::test::write_json_file(history_path(dir.path(), "other"), Json{pending});
    Json fetched = pending;
    fetched.erase(PENDING_JOB_KEY);
    // Without its job key the fetched record depends on its picture again, so the file has to
    // exist before the history is read.
    write_bytes(dir.file("b.jpg"), "jpeg");
    EXPECT_TRUE(replace_history_record(dir.path(), pending, fetched));
    EXPECT_EQ(load_history(dir.path(), "k"), (Json{judged, fetched}));
    EXPECT_EQ(load_history(dir.path(), "other"), Json{fetched});
    // False tells that no file in the folder lists the record; here d.jpg was never appended.
    EXPECT_FALSE(replace_history_record(dir.path(), record("d.jpg"), fetched));

    // Only the folder named is written, never the one the record's picture names.
    QDir().mkpath(dir.file("elsewhere"));
    Json stray = pending;
    stray["image_path"] = cq::ss(dir.file("elsewhere/e.jpg"));
    append_history(dir.file("elsewhere"), Json{stray}, "k");
    // The bytes are taken before the call, so even a rewrite with the same records in another form
    // would show.
    const QByteArray before = read_bytes(history_path(dir.file("elsewhere"), "k"));
    EXPECT_FALSE(replace_history_record(dir.path(), stray, fetched));
    EXPECT_EQ(read_bytes(history_path(dir.file("elsewhere"), "k")), before);
    EXPECT_FALSE(replace_history_record(QString(), stray, fetched));
}

TEST_F(AutoHistory, SortedByTimeKeepsTheOrderOfEqualTimes)
{
    const Json a{{"time", "2026-01-02 08:00:00"}, {"n", 1}};
    const Json b{{"time", "2026-01-01 08:00:00"}, {"n", 2}};
    const Json c{{"time", "2026-01-02 08:00:00"}, {"n", 3}};
    const Json d{{"n", 4}};
    // The record without a time sorts first, then b, then a before c as they stood in the input; n
    // tells those two apart. The text entry is dropped.
    EXPECT_EQ(sorted_by_time(Json{a, b, "text", c, d}), (Json{d, b, a, c}));
    EXPECT_EQ(sorted_by_time(Json()), Json::array());
}

}  // namespace
