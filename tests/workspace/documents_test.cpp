/*
 * Writes small JSON files into a temporary folder and checks how they are loaded, changed and
 * saved again through the document functions. A loaded document is an object whose list sits under
 * a key for its kind, and the flag returned beside it records whether the file was a bare array.
 * That flag has to travel back to the write, or the file changes its form on disk. Further tests
 * look up records in memory, build the window title and the modification time label, and choose a
 * start folder for a file dialog.
 */
#include "workspace/documents.h"

#include "data/errors.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using cq::Json;
using cq::test::TempDir;

// GoogleTest builds a new fixture for each test, so the files of one test are not visible to the
// next.
class DocumentFilesTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        // Table rows of one kind reuse the same name, so the write has to replace what an earlier
        // row left there.
        const QString path = dir_.file(name);
        cq::test::write_bytes(path, bytes);
        return path;
    }
    Json read_back(const QString& path) { return cq::test::read_json_file(path); }
    TempDir dir_;
};

TEST_F(DocumentFilesTest, ReadsBothFormsAndWritesEachBackInItsForm)
{
    // Each text is the file's content, and list_form tells whether its top level is an array. The
    // rows cover an empty list and members around the list, which have to survive the round trip.
    const struct {
        const char* kind;
        const char* list_key;
        const char* text;
        bool list_form;
    } cases[] = {
        {"storyboard", "shots", R"([{"storyboard": "1-01"}])", true},
        {"storyboard", "shots",
         R"({"global_rules": "写实", "shots": [{"storyboard": "1-01"}], "era": "唐", "project": "雨夜"})", false},
        {"scene", "scenes", R"([{"scene_name": "客厅"}])", true},
        {"scene", "scenes", R"({"project": "", "scenes": [{"scene_name": "客厅"}]})", false},
        {"character", "characters", R"([{"name": "林晚秋"}])", true},
        {"prop", "props", R"({"global_rules": "", "props": []})", false},
    };
    for (const auto& c : cases) {
        const QString kind = QString::fromLatin1(c.kind);
        const QString path = write(kind + QStringLiteral(".json"), c.text);
        const cq::LoadedDocument loaded = cq::read_document(kind, path);
        // A fatal check, because the lines below dereference the document.
        ASSERT_TRUE(loaded.document) << c.text;
        EXPECT_TRUE(loaded.document->is_object()) << c.text;
        EXPECT_TRUE(loaded.document->contains(c.list_key)) << c.text;
        // The document in memory is an object in both forms, so this flag is all that is left of
        // the file's own form.
        EXPECT_EQ(loaded.is_list_format, c.list_form) << c.text;

        (*loaded.document)[c.list_key].push_back(Json{{"added", true}});
        cq::write_document(kind, path, *loaded.document, loaded.is_list_format);
        // The expected file is the original text with the same record appended: to the top-level
        // array in list form, under the list key otherwise. Comparing whole values also shows that
        // the surrounding members were kept.
        Json expected = Json::parse(c.text);
        (c.list_form ? expected : expected[c.list_key]).push_back(Json{{"added", true}});
        EXPECT_EQ(read_back(path), expected) << c.text;
    }
}

TEST_F(DocumentFilesTest, AListFormDocumentWithoutItsListIsWrittenAsAnEmptyArray)
{
    // With list form asked for and no "shots" key present, the file still has to be a valid array.
    Json doc = Json::object();
    const QString path = dir_.file(QStringLiteral("分镜.json"));
    cq::write_document(QStringLiteral("storyboard"), path, doc, true);
    EXPECT_EQ(cq::test::read_text(path), QStringLiteral("[]"));
    doc["shots"] = Json::array({Json{{"storyboard", "1"}}});
    // Addresses are compared, not values: the function must hand back a reference into the
    // document, to the list in list form and to the whole object otherwise.
    EXPECT_EQ(&cq::document_file_value(doc, true, QStringLiteral("storyboard")), &doc["shots"]);
    EXPECT_EQ(&cq::document_file_value(doc, false, QStringLiteral("storyboard")), &doc);
}

TEST_F(DocumentFilesTest, StoryboardsGetTheirOlderKeysRenamed)
{
    const QString path = write(QStringLiteral("旧.json"),
                               R"([{"Storyboard": "1-01", "role_list": [{"name": "林晚秋", "img_path": "a.jpg"}]}])");
    const Json doc = *cq::read_document(QStringLiteral("storyboard"), path).document;
    // The dump pins the whole result: the old keys are gone, not copied, and the renaming reaches
    // the entries inside the role list, where name becomes role_name.
    EXPECT_EQ(doc.dump(),
              R"({"shots":[{"img_role_list":[{"img_path":"a.jpg","role_name":"林晚秋"}],"storyboard":"1-01"}]})");

    // Only storyboards: a scene file is taken as it is.
    const QString scene = write(QStringLiteral("场景.json"), R"([{"Storyboard": "x"}])");
    EXPECT_TRUE((*cq::read_document(QStringLiteral("scene"), scene).document)["scenes"][0].contains("Storyboard"));
}

TEST_F(DocumentFilesTest, UnusableFilesAreRefused)
{
    // Valid JSON is not enough, since the top level must be an array or an object. The last row
    // holds a complete object after its byte-order mark and is refused all the same.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a text at the top", R"("只是文字")"},
        {"a number at the top", "42"},
        {"not JSON", "{\"shots\": ["},
        {"GBK bytes", QByteArray::fromHex("7b2273223a22c4e3bac3227d")},
        {"byte-order mark", QByteArray::fromHex("efbbbf") + "{}"},
    };
    for (const auto& c : cases) {
        const QString path = write(QStringLiteral("坏.json"), c.bytes);
        EXPECT_THROW(cq::read_document(QStringLiteral("scene"), path), cq::ValueError) << c.what;
    }
    // A file that does not exist raises its own error type, so a caller can tell it from one with
    // bad content.
    EXPECT_THROW(cq::read_document(QStringLiteral("scene"), dir_.file(QStringLiteral("无.json"))),
                 cq::FileNotFoundError);
}

TEST(DocumentRecords, FindsTheListAndOneRecord)
{
    // "shots" holds a number and "props" is absent, so one document covers both ways in which a
    // list can be missing.
    Json doc = Json::parse(R"({"scenes": [{"scene_name": "a"}, {"scene_name": "b"}], "shots": 3})");
    ASSERT_NE(cq::document_records(&doc, QStringLiteral("scene")), nullptr);
    EXPECT_EQ((*cq::document_record(&doc, QStringLiteral("scene"), 1))["scene_name"], "b");
    // The list has two records, so index 2 is the first one past the end; it and -1 give null
    // instead of throwing.
    EXPECT_EQ(cq::document_record(&doc, QStringLiteral("scene"), 2), nullptr);
    EXPECT_EQ(cq::document_record(&doc, QStringLiteral("scene"), -1), nullptr);
    EXPECT_EQ(cq::document_records(&doc, QStringLiteral("storyboard")), nullptr);  // not an array
    EXPECT_EQ(cq::document_records(&doc, QStringLiteral("prop")), nullptr);
    // The cast picks the pointer type, which a bare nullptr would leave open.
    EXPECT_EQ(cq::document_records(static_cast<Json*>(nullptr), QStringLiteral("scene")), nullptr);
}

TEST(WindowTitle, ProductProjectAndDocumentName)
{
    // Empty parts vanish together with their separator. The first path has backslashes and the
    // last has slashes, and both must be cut to the file name on whatever platform runs the test.
    const struct {
        const char* project;
        const char* path;
        const char* title;
    } cases[] = {
        {"测试", "D:\\p\\scenes.json", "Cinequill - 测试 - scenes.json"},
        {"测试", "", "Cinequill - 测试"},
        {"", "", "Cinequill"},
        {"", "/home/u/项目/分镜.json", "Cinequill - 分镜.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::window_title_text(QString::fromUtf8(c.project), QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.title));
}

TEST_F(DocumentFilesTest, ModificationTimeLabel)
{
    const QString path = write(QStringLiteral("分镜.json"), "[]");
    // A QDateTime built from a date and a time alone is local time, and the label shows that same
    // clock time.
    const QDateTime when(QDate(2026, 5, 6), QTime(7, 8, 9));
    QFile file(path);
    // QFile sets a file time only while the file is open.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(cq::file_mtime_text(path), QStringLiteral("修改时间: 2026-05-06 07:08:09"));
    // A missing file and an empty path give an empty label, not an error.
    EXPECT_EQ(cq::file_mtime_text(dir_.file(QStringLiteral("无.json"))), QString());
    EXPECT_EQ(cq::file_mtime_text(QString()), QString());
}

TEST_F(DocumentFilesTest, SafeStartFolder)
{
    EXPECT_EQ(cq::safe_default_dir(QString()), QString());
    EXPECT_EQ(cq::safe_default_dir(dir_.file(QStringLiteral("无.json"))), QString());
    // This path is 231 characters long and names nothing that exists; the answer is empty, as for
    // the missing file above.
    EXPECT_EQ(cq::safe_default_dir(QStringLiteral("/") + QString(230, QLatin1Char('a'))), QString());

    // Creates a folder with the given number of small files and returns its path, to probe the
    // entry limit from both sides.
    const auto folder_with = [&](const QString& name, int entries) {
        QDir(dir_.path()).mkpath(name);
        const QString folder = dir_.file(name);
        for (int i = 0; i < entries; ++i)
            cq::test::write_bytes(QDir(folder).filePath(QStringLiteral("%1.jpg").arg(i)), "x");
        return folder;
    };
    // A folder of 100 entries is still offered. One more entry, and the home folder is returned in
    // its place.
    const QString hundred = folder_with(QStringLiteral("一百"), 100);
    EXPECT_EQ(cq::safe_default_dir(QDir(hundred).filePath(QStringLiteral("0.jpg"))), hundred);
    const QString crowded = folder_with(QStringLiteral("一百零一"), 101);
    EXPECT_EQ(cq::safe_default_dir(QDir(crowded).filePath(QStringLiteral("0.jpg"))), QDir::homePath());
}

}  // namespace
