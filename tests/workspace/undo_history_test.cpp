#include "workspace/undo_history.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using cq::Json;
using cq::Snapshot;
using cq::SnapshotHistory;

Json storyboard(int shots, const std::string& mark = "原始")
{
    Json doc = Json::object();
    doc["global_rules"] = "写实";
    doc["shots"] = Json::array();
    for (int i = 0; i < shots; ++i)
        doc["shots"].push_back(Json{{"storyboard", "1-" + std::to_string(i + 1)}, {"img_prompt", mark}});
    doc["era"] = "民国";
    return doc;
}

TEST(Snapshot, TextIsTheOneLineFormOfTheWholeDocument)
{
    const struct {
        const char* what;
        Json doc;
    } cases[] = {
        {"records between other keys", storyboard(3)},
        {"empty list", Json::parse(R"({"shots": [], "era": "唐"})")},
        {"no list", Json::parse(R"({"project": "雨夜", "n": 1.0})")},
        {"list key holds no array", Json::parse(R"({"shots": {"a": 1}})")},
        {"list key first, escaped text", Json::parse(R"({"shots": [{"q": "他说\"走\"\n"}, 2], "k\"ey": null})")},
        {"empty object", Json::object()},
        {"array document", Json::parse(R"([{"storyboard": "1"}])")},
    };
    for (const auto& c : cases) {
        const Snapshot s = Snapshot::take(&c.doc, "shots");
        EXPECT_EQ(s.text(), cq::dump_line_form(c.doc)) << c.what;
        EXPECT_EQ(s.text_size(), s.text().size()) << c.what;
        const auto restored = s.restore();
        ASSERT_TRUE(restored) << c.what;
        EXPECT_EQ(*restored, c.doc) << c.what;
        // The file a save writes, made from the snapshot: the whole object,
        // or the list alone for a file that held a bare array.
        for (const int indent : {2, 4}) {
            EXPECT_EQ(s.file_text(indent, false), cq::dump_file_form(c.doc, indent)) << c.what;
            const auto list = s.file_text(indent, true);
            if (s.records().empty())
                EXPECT_FALSE(list) << c.what;
            else
                EXPECT_EQ(list, cq::dump_file_form(c.doc["shots"], indent)) << c.what;
        }
    }
    EXPECT_EQ(
        Snapshot::take(&cases[0].doc, "shots").text(),
        R"({"global_rules": "写实", "shots": [{"storyboard": "1-1", "img_prompt": "原始"}, )"
        R"({"storyboard": "1-2", "img_prompt": "原始"}, {"storyboard": "1-3", "img_prompt": "原始"}], "era": "民国"})");

    const Snapshot none = Snapshot::take(nullptr, "shots");
    EXPECT_EQ(none.text(), "null");
    EXPECT_EQ(none.restore(), nullptr);
    EXPECT_FALSE(none.file_text(2, false));
}

TEST(Snapshot, UnchangedRecordsAreSharedAndRestoresShareNothing)
{
    Json doc = storyboard(100);
    const Snapshot first = Snapshot::take(&doc, "shots");
    doc["shots"][40]["img_prompt"] = "改过";
    const Snapshot second = Snapshot::take(&doc, "shots", &first);
    ASSERT_EQ(second.records().size(), 100u);
    int shared = 0;
    for (size_t i = 0; i < 100; ++i)
        shared += first.records()[i] == second.records()[i] ? 1 : 0;
    EXPECT_EQ(shared, 99);
    EXPECT_NE(first.records()[40], second.records()[40]);
    EXPECT_EQ(second.text(), cq::dump_line_form(doc));

    const auto a = second.restore();
    const auto b = second.restore();
    (*a)["shots"][0]["img_prompt"] = "只改这一份";
    EXPECT_EQ((*b)["shots"][0]["img_prompt"], "原始");
    EXPECT_EQ(doc["shots"][0]["img_prompt"], "原始");
}

// Shots renumbered by an insert above them differ from the state before only
// in their ids: with the id key named, each shares the rest of its text.
TEST(Snapshot, RenumberedRecordsShareAllButTheirIds)
{
    Json doc = storyboard(60);
    for (size_t i = 0; i < 60; ++i)
        doc["shots"][i]["img_prompt"] = "镜头" + std::to_string(i);
    doc["shots"][7]["storyboard"] = 12;   // an id that is no text
    doc["shots"][8].erase("storyboard");  // and a shot without one
    const Snapshot first = Snapshot::take(&doc, "shots", nullptr, "storyboard");
    EXPECT_EQ(first.text(), cq::dump_line_form(doc));

    Json& shots = doc["shots"];
    shots.insert(shots.begin(), Json{{"storyboard", "新"}, {"img_prompt", "插入"}});
    for (size_t i = 0; i < shots.size(); ++i) {
        if (i != 8 && i != 9)
            shots[i]["storyboard"] = "1-" + std::to_string(i + 1);
    }
    const Snapshot second = Snapshot::take(&doc, "shots", &first, "storyboard");
    EXPECT_EQ(second.text(), cq::dump_line_form(doc));
    EXPECT_EQ(second.text_size(), second.text().size());
    EXPECT_EQ(*second.restore(), doc);
    for (const int indent : {2, 4}) {
        EXPECT_EQ(second.file_text(indent, false), cq::dump_file_form(doc, indent));
        EXPECT_EQ(second.file_text(indent, true), cq::dump_file_form(doc["shots"], indent));
    }
    // Every shot of the first state lends its body to the second, one place down.
    for (size_t i = 0; i < first.records().size(); ++i)
        EXPECT_EQ(first.records()[i].body(), second.records()[i + 1].body()) << i;

    // Fifty inserts at the top hold about one text beside the ids, not fifty texts.
    SnapshotHistory shared("shots", 50, "storyboard");
    SnapshotHistory whole("shots", 50);
    Json grown = storyboard(200);
    for (size_t i = 0; i < 200; ++i)
        grown["shots"][i]["img_prompt"] = std::string(300, 'a') + std::to_string(i);
    for (int n = 0; n < 50; ++n) {
        Json& list = grown["shots"];
        list.insert(list.begin(), Json{{"storyboard", ""}, {"img_prompt", "第" + std::to_string(n) + "个"}});
        for (size_t i = 0; i < list.size(); ++i)
            list[i]["storyboard"] = "1-" + std::to_string(i + 1);
        shared.push(&grown);
        whole.push(&grown);
    }
    EXPECT_EQ(shared.current()->text(), cq::dump_line_form(grown));
    EXPECT_LT(shared.held_bytes(), shared.current()->text_size() * 3);
    EXPECT_LT(shared.held_bytes() * 10, whole.held_bytes());
}

// A field edit takes only its record's text again; the result is the
// snapshot a whole take gives, and a step that goes on replaces the current state.
TEST(SnapshotHistory, RowsTakenAgainAndAmendedStepsGiveTheWholeSnapshot)
{
    Json doc = storyboard(40);
    SnapshotHistory h("shots", 50, "storyboard");
    h.push(&doc);
    doc["shots"][5]["img_prompt"] = "改一";
    h.push(&doc, std::make_pair(5, 5));
    EXPECT_EQ(h.size(), 2);
    EXPECT_EQ(h.current()->text(), cq::dump_line_form(doc));
    EXPECT_EQ(h.at(0).records()[4], h.at(1).records()[4]);

    doc["shots"][5]["img_prompt"] = "改一二";
    h.amend(&doc, std::make_pair(5, 5));
    doc["era"] = "唐";  // outside the list: always taken again
    doc["shots"][5]["img_prompt"] = "改一二三";
    h.amend(&doc, std::make_pair(5, 5));
    EXPECT_EQ(h.size(), 2);
    EXPECT_EQ(h.index(), 1);
    EXPECT_EQ(h.current()->text(), Snapshot::take(&doc, "shots", nullptr, "storyboard").text());
    ASSERT_TRUE(h.undo());
    EXPECT_EQ((*h.current()->restore())["shots"][5]["img_prompt"], "原始");

    // The list's length changed: the rows named cannot say what did.
    doc["shots"].push_back(Json{{"storyboard", "1-41"}, {"img_prompt", "新"}});
    h.push(&doc, std::make_pair(0, 0));
    EXPECT_EQ(h.current()->text(), cq::dump_line_form(doc));
    SnapshotHistory empty("shots", 50);
    empty.amend(&doc);
    EXPECT_EQ(empty.size(), 1);
}

TEST(SnapshotHistory, PushDropsTheRedoTailAndUndoRedoStepThrough)
{
    SnapshotHistory h("shots", 50);
    EXPECT_EQ(h.index(), -1);
    EXPECT_FALSE(h.can_undo());
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(h.undo(), nullptr);

    for (const char* mark : {"a", "b", "c", "d"}) {
        const Json doc = storyboard(2, mark);
        h.push(&doc);
    }
    EXPECT_EQ(h.size(), 4);
    EXPECT_EQ(h.index(), 3);
    EXPECT_TRUE(h.can_undo());
    EXPECT_FALSE(h.can_redo());

    ASSERT_NE(h.undo(), nullptr);
    const Snapshot* s = h.undo();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((*s->restore())["shots"][0]["img_prompt"], "b");
    EXPECT_TRUE(h.can_redo());
    EXPECT_EQ((*h.redo()->restore())["shots"][0]["img_prompt"], "c");
    h.undo();

    const Json e = storyboard(2, "e");
    h.push(&e);
    EXPECT_EQ(h.size(), 3);
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(h.redo(), nullptr);
    EXPECT_EQ((*h.current()->restore())["shots"][0]["img_prompt"], "e");

    h.clear();
    EXPECT_EQ(h.size(), 0);
    EXPECT_EQ(h.index(), -1);
    EXPECT_EQ(h.current(), nullptr);
}

// A history of shot lists, each state given as the shots' names with an
// optional "*" for an edited prompt; the shots carry their position as id,
// so an insertion renumbers the shots after it as the program does.
SnapshotHistory history_of(const std::vector<std::vector<std::string>>& states, const std::string& id_key = {})
{
    SnapshotHistory h("shots", 50, id_key);
    for (const auto& state : states) {
        Json doc = Json::object();
        doc["shots"] = Json::array();
        for (size_t i = 0; i < state.size(); ++i) {
            std::string name = state[i];
            const bool edited = !name.empty() && name.back() == '*';
            if (edited)
                name.pop_back();
            doc["shots"].push_back(
                Json{{"storyboard", "1-" + std::to_string(i + 1)}, {"name", name}, {"img_prompt", edited ? "改" : ""}});
        }
        h.push(&doc);
    }
    return h;
}

// The name of the shot holding the patched path in each state ("" for none).
std::vector<std::string> patched_names(const SnapshotHistory& h)
{
    std::vector<std::string> out;
    for (int k = 0; k < h.size(); ++k) {
        std::string name;
        const std::shared_ptr<Json> doc = h.at(k).restore();
        for (const Json& shot : (*doc)["shots"])
            if (shot.contains("img_file_path"))
                name += shot["name"].get<std::string>();
        out.push_back(name);
    }
    return out;
}

TEST(SnapshotHistory, APatchFollowsItsRecordThroughEveryState)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> states;
        int undo_steps;  // the current state is this many steps back
        int index;       // the record's position in the current state
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"edits of the record and of others", {{"A", "B"}, {"A", "B*"}, {"A*", "B*"}}, 0, 1, {"B", "B", "B"}},
        {"insertions and removals before it, a redo tail after",
         {{"A", "B", "C"}, {"X", "A", "B", "C"}, {"X", "A", "B*", "C"}, {"X", "B*", "C"}, {"X", "B*", "C*"}},
         1,
         1,
         {"B", "B", "B", "B", "B"}},
        {"not in the states from before its insertion",
         {{"A", "B"}, {"A", "X", "B"}, {"A*", "X", "B"}},
         0,
         1,
         {"", "X", "X"}},
        {"a reorder ends the trail", {{"A", "B", "C"}, {"C", "A", "B"}, {"C", "A*", "B"}}, 0, 1, {"", "A", "A"}},
        {"a removed record's successor is not taken for it", {{"A", "B", "C"}, {"A", "C"}}, 0, 1, {"C", "C"}},
    };
    // With the ids held apart from the rest of a record's text, too.
    for (const std::string id_key : {"", "storyboard"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + (" / id key " + id_key));
            SnapshotHistory h = history_of(c.states, id_key);
            for (int i = 0; i < c.undo_steps; ++i)
                h.undo();
            h.patch_record(c.index, [](Json& shot) {
                shot["img_file_path"] = "/p/1.png";
                return true;
            });
            EXPECT_EQ(patched_names(h), c.expected);
            EXPECT_EQ(h.index(), static_cast<int>(c.states.size()) - 1 - c.undo_steps);
        }
    }
}

TEST(SnapshotHistory, APatchKeepsSharedRecordsSharedAndMayDecline)
{
    SnapshotHistory h = history_of({{"A", "B"}, {"A*", "B"}, {"A", "B"}});
    const size_t before = h.held_bytes();
    EXPECT_EQ(h.patch_record(1,
                             [](Json& shot) {
                                 shot["img_file_path"] = "/p/1.png";
                                 return true;
                             }),
              3);
    EXPECT_EQ(h.at(0).records()[1], h.at(2).records()[1]);
    EXPECT_LT(h.held_bytes(), before + 2 * std::string(", \"img_file_path\": \"/p/1.png\"").size());

    // A state where the edit does not apply stays as it was.
    EXPECT_EQ(h.patch_record(0, [](Json&) { return false; }), 0);
    EXPECT_EQ(h.patch_record(1, [](Json&) { return true; }), 0);  // nothing to change
    EXPECT_EQ(h.patch_record(5, [](Json&) { return true; }), 0);
    SnapshotHistory empty("shots", 50);
    EXPECT_EQ(empty.patch_record(0, [](Json&) { return true; }), 0);
}

// What a document holds beside its records reaches every state: one without
// records (all its text before the list) and those cut at their list, with
// a member before the list, one after it and one new to the state. Each
// patched state is what a snapshot of its document takes (so its file form
// is the file's), its records stay shared, and a state the edit declines
// stays as it was.
TEST(SnapshotHistory, MembersBesideTheRecordsReachEveryState)
{
    std::vector<Json> states = {storyboard(0), storyboard(2), storyboard(2)};
    states[2]["shots"][0]["img_prompt"] = "改";
    SnapshotHistory h("shots", 50);
    for (const Json& state : states)
        h.push(&state);
    h.undo();
    const cq::RecordText shared = h.at(1).records()[1];
    const auto edit = [](Json& frame) {
        if (frame.value("era", "") == "唐代")
            return false;
        frame["global_rules"] = "工笔";
        frame["era"] = "唐代";
        frame["project"] = "长安";
        return true;
    };

    EXPECT_EQ(h.patch_around_records(edit), 3);
    for (int i = 0; i < h.size(); ++i) {
        SCOPED_TRACE(i);
        Json expected = states[static_cast<size_t>(i)];
        edit(expected);
        EXPECT_EQ(*h.at(i).restore(), expected);
        EXPECT_EQ(h.at(i).text(), Snapshot::take(&expected, "shots").text());
    }
    EXPECT_EQ(h.at(1).records()[1], shared);
    EXPECT_EQ(h.index(), 1);
    EXPECT_EQ(h.patch_around_records(edit), 0);
}

TEST(SnapshotHistory, KeepsAtMostItsMaximumAndSharesUnchangedRecords)
{
    SnapshotHistory h("shots", 50);
    Json doc = storyboard(200);
    for (int i = 0; i < 60; ++i) {
        doc["shots"][i % 200]["img_prompt"] = "第" + std::to_string(i) + "次";
        h.push(&doc);
    }
    EXPECT_EQ(h.size(), 50);
    int steps = 0;
    while (h.undo())
        ++steps;
    EXPECT_EQ(steps, 49);
    EXPECT_EQ((*h.current()->restore())["shots"][10]["img_prompt"], "第10次");
    EXPECT_EQ((*h.current()->restore())["shots"][11]["img_prompt"], "原始");

    // Fifty snapshots of one document differing in one record each hold
    // little more than one snapshot's text.
    const size_t one = h.at(0).text_size();
    EXPECT_LT(h.held_bytes(), one * 2);
}

class SnapshotFileTest : public ::testing::Test {
protected:
    void TearDown() override { cq::set_clock_hooks({}); }
    void freeze(int hour, int minute, int second)
    {
        const QDateTime t(QDate(2026, 3, 4), QTime(hour, minute, second));
        const auto point = cq::Clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
        cq::set_clock_hooks({[point] { return point; }, {}});
    }
    cq::test::TempDir dir_;
};

TEST_F(SnapshotFileTest, OneFilePerSecondBesideTheDocument)
{
    const QString document = dir_.file(QStringLiteral("分镜.json"));
    const Json first = storyboard(2, "先");
    const Json second = storyboard(2, "后");
    freeze(9, 5, 7);
    const QString path = cq::write_snapshot_file(document, QStringLiteral("history"), Snapshot::take(&first, "shots"));
#ifndef Q_OS_WIN
    // The file is replaced whole, never cut and written again: a reader that
    // had it open still reads the text it had (a process that ends during a
    // write leaves the file as it was). Windows refuses to replace an open file.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    cq::write_snapshot_file(document, QStringLiteral("history"), Snapshot::take(&second, "shots"));
    EXPECT_EQ(reader.readAll().toStdString(), cq::dump_line_form(first));
#else
    cq::write_snapshot_file(document, QStringLiteral("history"), Snapshot::take(&second, "shots"));
#endif
    freeze(9, 5, 8);
    cq::write_snapshot_file(document, QStringLiteral("scene_history"), Snapshot::take(&first, "scenes"));

    const QDir folder(dir_.file(QStringLiteral("历史记录")));
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              QStringList({"history_20260304_090507.json", "scene_history_20260304_090508.json"}));
    const QByteArray bytes = cq::test::read_bytes(folder.filePath(QStringLiteral("history_20260304_090507.json")));
    EXPECT_EQ(bytes.toStdString(), cq::dump_line_form(second));
    EXPECT_FALSE(bytes.endsWith('\n'));
}

TEST_F(SnapshotFileTest, AnUnwritableFolderIsReported)
{
    const QString blocker = dir_.file(QStringLiteral("不是文件夹"));
    cq::test::write_bytes(blocker, "x");
    const Json doc = storyboard(1);
    EXPECT_THROW(cq::write_snapshot_file(blocker + QStringLiteral("/分镜.json"), QStringLiteral("history"),
                                         Snapshot::take(&doc, "shots")),
                 cq::OsError);
}

// The background writer writes in the order asked (a later file of the same
// second wins), prunes what nothing keeps, and reports what fails.
TEST_F(SnapshotFileTest, TheJournalWriterWritesInOrderAndReportsFailures)
{
    const QString document = dir_.file(QStringLiteral("分镜.json"));
    const QDir folder(dir_.file(QStringLiteral("历史记录")));
    const Json first = storyboard(300, "先");
    const Json second = storyboard(2, "后");
    const Json third = storyboard(1, "三");
    QStringList failures;
    const auto note = [&failures](const QString& what) { failures << what; };
    {
        cq::JournalWriter writer;
        freeze(9, 5, 7);
        const QString a = writer.write(document, QStringLiteral("history"), Snapshot::take(&first, "shots"), {}, note);
        const QString b = writer.write(document, QStringLiteral("history"), Snapshot::take(&second, "shots"), {}, note);
        EXPECT_EQ(a, b);
        freeze(9, 5, 9);
        const QString c = writer.write(document, QStringLiteral("history"), Snapshot::take(&third, "shots"), {b}, note);
        writer.wait();
        EXPECT_EQ(cq::test::read_bytes(b).toStdString(), cq::dump_line_form(second));
        EXPECT_EQ(cq::test::read_bytes(c).toStdString(), cq::dump_line_form(third));

        const QString blocker = dir_.file(QStringLiteral("不是文件夹"));
        cq::test::write_bytes(blocker, "x");
        writer.write(blocker + QStringLiteral("/分镜.json"), QStringLiteral("history"), Snapshot::take(&third, "shots"),
                     {}, note);
        freeze(9, 6, 0);
        writer.write(document, QStringLiteral("history"), Snapshot::take(&first, "shots"), {}, note);
    }  // the writer waits for its files when it goes
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("history_20260304_090600.json"))));
}

// The journal folder keeps what the histories reach, the newest file of each
// document and a trail bounded by count and size; nothing else in it is
// touched.
TEST_F(SnapshotFileTest, PruningKeepsReachableFilesAndABoundedTrail)
{
    const auto name = [](const char* prefix, int n) {
        return QStringLiteral("%1_20260304_0900%2.json").arg(QLatin1String(prefix)).arg(n, 2, 10, QLatin1Char('0'));
    };
    const struct {
        const char* case_name;
        int history_files;  // history_…_090001 … in time order
        int scene_files;
        int bytes_each;
        QList<int> keep;  // history files the live histories reach
        cq::JournalLimits limits;
        QList<int> history_left;
        QList<int> scene_left;
    } cases[] = {
        {"trail bounded by count", 30, 0, 100, {3, 5}, {5, 1 << 20}, {3, 5, 26, 27, 28, 29, 30}, {}},
        {"trail bounded by size", 10, 0, 1000, {1}, {100, 2500}, {1, 9, 10}, {}},
        {"the newest of each document stays even past every limit", 4, 3, 1000, {}, {0, 0}, {4}, {3}},
        {"reachable files stay past every limit", 6, 0, 1000, {1, 2}, {0, 0}, {1, 2, 6}, {}},
        {"the trail is newest first across both documents", 3, 3, 100, {}, {3, 1 << 20}, {3}, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        cq::test::TempDir dir;
        const QDir folder(dir.file(QStringLiteral("历史记录")));
        QDir().mkpath(folder.path());
        QStringList keep;
        for (int i = 1; i <= c.history_files; ++i) {
            // Scene files carry the odd seconds after the history files' even ones.
            const QString path = folder.filePath(name("history", i * 2));
            cq::test::write_bytes(path, QByteArray(c.bytes_each, 'h'));
            if (c.keep.contains(i))
                keep << path;
        }
        for (int i = 1; i <= c.scene_files; ++i)
            cq::test::write_bytes(folder.filePath(name("scene_history", i * 2 + 1)), QByteArray(c.bytes_each, 's'));
        cq::test::write_bytes(folder.filePath(QStringLiteral("笔记.txt")), "x");
        cq::test::write_bytes(folder.filePath(QStringLiteral("history_old.json")), "x");

        const cq::JournalPruneResult r = cq::prune_snapshot_journal(folder.path(), keep, c.limits);
        QStringList expected{QStringLiteral("history_old.json"), QStringLiteral("笔记.txt")};
        for (int i : c.history_left)
            expected << name("history", i * 2);
        for (int i : c.scene_left)
            expected << name("scene_history", i * 2 + 1);
        expected.sort();
        EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name), expected);
        EXPECT_EQ(r.removed, c.history_files + c.scene_files + 2 - expected.size());
        EXPECT_TRUE(r.failed.isEmpty());
    }

    const cq::JournalPruneResult none = cq::prune_snapshot_journal(dir_.file(QStringLiteral("没有")), {});
    EXPECT_EQ(none.removed, 0);
}

// Redo steps stay reachable until a new commit drops them.
TEST_F(SnapshotFileTest, PruningFollowsWhatTheHistoryCanStillReach)
{
    const QString document = dir_.file(QStringLiteral("分镜.json"));
    const QString folder = dir_.file(QStringLiteral("历史记录"));
    SnapshotHistory history("shots", 5);
    const cq::JournalLimits trail_of_two{2, 1 << 20};
    int second = 0;
    const auto commit = [&](int n) {
        const Json doc = storyboard(1, std::to_string(n));
        freeze(9, 0, ++second);
        history.push(&doc);
        history.note_journal_file(cq::write_snapshot_file(document, QStringLiteral("history"), *history.current()));
        cq::prune_snapshot_journal(folder, history.journal_files(), trail_of_two);
    };
    const auto left = [&] {
        QList<int> seconds;
        for (const QString& f : QDir(folder).entryList(QDir::Files, QDir::Name))
            seconds << f.mid(QStringLiteral("history_20260304_0900").size(), 2).toInt();
        return seconds;
    };
    for (int n = 1; n <= 12; ++n)
        commit(n);
    EXPECT_EQ(left(), QList<int>({6, 7, 8, 9, 10, 11, 12}));  // five reachable, a trail of two

    history.undo();
    history.undo();
    EXPECT_EQ(cq::prune_snapshot_journal(folder, history.journal_files(), trail_of_two).removed, 0);
    commit(13);  // drops the redo steps 11 and 12, which join the trail
    EXPECT_EQ(left(), QList<int>({8, 9, 10, 11, 12, 13}));
}

}  // namespace
