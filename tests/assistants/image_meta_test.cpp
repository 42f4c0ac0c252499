// The history store on disk: which files a listing shows, for which
// original and in which order, what a file name tells without its sidecar,
// and deleting an entry.
#include "assistants/image_meta.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace ih = image_history;

// Gives each test its own temporary directory, with the history root derived from it, so entries
// written by one test cannot show up in another's listing. Tests build entries with `picture()`,
// add sidecars through the store's own functions, and reduce a listing to file names with
// `names()` to compare content and order at once.
class HistoryStore : public ::testing::Test {
protected:
    // A small picture at `relative` below the history root, modified
    // `age` seconds ago.
    QString picture(const QString& relative, int age = 0)
    {
        const QString path = QDir(root()).filePath(relative);
        // Saving an image does not create missing folders, so the sub-folder has to exist first.
        // It is also the part of `relative` by which a listing can later be narrowed.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A real picture is encoded here, in the format the suffix names, so that entries also
        // pass where a file has to decode.
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::gray);
        EXPECT_TRUE(image.save(path));
        QFile file(path);
        // The modification time can be set only through an open file. ReadWrite keeps the picture
        // just saved, whereas opening for writing alone would truncate it.
        file.open(QIODevice::ReadWrite);
        // A larger age means an older file: 60 puts the time a minute back, so that entry sorts
        // behind one with age 5. Explicit ages keep the newest-first checks independent of how
        // fast the files were written.
        file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime);
        return path;
    }
    QString root() const { return ih::get_history_root(dir.path()); }

    // Keeps the order of the listing, so comparing the result with a list checks the sorting as
    // well as the selection.
    static QStringList names(const Json& items)
    {
        QStringList out;
        for (const Json& item : items)
            out << json_str(item, "filename");
        return out;
    }

    TempDir dir;
};

TEST_F(HistoryStore, OnlyFinishedResultsAreListedNewestFirstWithTheirSidecars)
{
    // The first three pictures have no sidecar and are left out by name: a `_modified_` part with
    // a time, the same with a counter behind it, and the ending `_annotated`. They get age 0, so
    // if one slipped through it would stand at the front of the listing.
    picture(QStringLiteral("首帧图/x_modified_20250302_140305.png"));
    picture(QStringLiteral("首帧图/x_modified_20250302_140305_2.png"));
    picture(QStringLiteral("首帧图/x_annotated.png"));
    const QString done = picture(QStringLiteral("首帧图/x_nano_banana_2_lite_9x16_2K_20250302_140310.jpg"), 60);
    ih::save_image_meta(done, Json{{"original_path", "/p/x.jpg"}, {"prompt", "雨夜"}, {"subdir", "首帧图"}});
    // Queued: its sidecar exists, its picture does not yet.
    ih::save_image_meta(QDir(root()).filePath(QStringLiteral("首帧图/x_grok_image_1x1_20250302_150000.jpg")),
                        Json{{"prompt", "排队中"}});
    // This entry has no sidecar, so its fields have to come from its name. At 5 seconds old it
    // precedes `done`, which is 60 seconds old.
    const QString newer = picture(QStringLiteral("机位图/S1-A_grok_image_1x1_20250303_090000.png"), 5);
    // Three more things the listing must pass over: a file that is no picture, a folder whose name
    // ends like a picture, and a picture one folder deeper than the sub-folders that are scanned.
    write_text(QDir(root()).filePath(QStringLiteral("机位图/notes.txt")), QStringLiteral("x"));
    QDir().mkpath(QDir(root()).filePath(QStringLiteral("机位图/deeper.png")));
    picture(QStringLiteral("机位图/sub/deep_1x1_20250303_090000.png"));

    const Json all = ih::scan_modified_images(dir.path());
    EXPECT_EQ(names(all), (QStringList{QFileInfo(newer).fileName(), QFileInfo(done).fileName()}));
    const Json& entry = all[1];
    EXPECT_EQ(entry["prompt"], "雨夜");
    EXPECT_EQ(entry["subdir"], "首帧图");
    EXPECT_EQ(qs(entry["file_path"].get<std::string>()), QDir::toNativeSeparators(done));
    // The sidecar saved above holds no `mtime`, so the value is the file's own modification time
    // in seconds with a fraction. Qt gives milliseconds, hence the division and the small
    // tolerance.
    EXPECT_NEAR(entry["mtime"].get<double>(), QFileInfo(done).lastModified().toMSecsSinceEpoch() / 1000.0, 0.01);
    // Without a sidecar: the parsed name, no original.
    EXPECT_EQ(all[0]["original_path"], "");
    // The name carries `grok_image` with an underscore; the parsed model is given in its
    // hyphenated form.
    EXPECT_EQ(all[0]["model"], "grok-image");
    EXPECT_EQ(all[0]["subdir"], "机位图");

    // Here the history root itself is passed, while the call above passed the folder it is derived
    // from. Both lead to the same store, and the sub-folder argument drops the newer entry from
    // the other folder.
    EXPECT_EQ(names(ih::scan_modified_images(root(), QStringLiteral("首帧图"))),
              QStringList{QFileInfo(done).fileName()});
    // An unknown sub-folder, a base folder that does not exist and an empty path all give an empty
    // listing instead of a failure.
    EXPECT_TRUE(ih::scan_modified_images(root(), QStringLiteral("没有")).empty());
    EXPECT_TRUE(ih::scan_modified_images(dir.file(QStringLiteral("nowhere"))).empty());
    EXPECT_TRUE(ih::scan_modified_images(QString()).empty());
}

TEST_F(HistoryStore, TheHistoryOfOneOriginalGoesBySidecarElseByTheNamesStem)
{
    // No file is created at this path. Matching an entry to its original therefore works on the
    // paths in the sidecars and on names, without the original being there.
    const QString original = dir.file(QStringLiteral("首帧图片/shot_1.jpg"));
    const QString loaded = picture(QStringLiteral("首帧图/shot_1_v1.jpg"), 50);
    // The leading space is deliberate: the entry is still expected in the history of `original`,
    // so the stored path has to be trimmed before it is compared.
    ih::save_image_meta(loaded, Json{{"original_path", ss(QStringLiteral(" ") + original)}});
    const QString by_root = picture(QStringLiteral("首帧图/shot_1_v1_grok_image_1x1_20250302_140310.jpg"), 40);
    // Its direct original is the earlier modification, its root the first picture. It is expected
    // in the history of `original` although `original_path` names another file.
    ih::save_image_meta(by_root, Json{{"original_path", ss(loaded)}, {"root_original_path", ss(original)}});
    const QString other = picture(QStringLiteral("首帧图/shot_1_other.jpg"), 30);
    // The name would match the stem `shot_1`, but the sidecar names a file of the same name in
    // another folder. The sidecar wins, so this entry stays out.
    ih::save_image_meta(other, Json{{"original_path", "/elsewhere/shot_1.jpg"}});
    // Without sidecars the name decides, and the stem must end at an underscore: `shot_1_old`
    // belongs to `shot_1`, while in `shot_10_old` the stem is followed by a 0, so it does not.
    picture(QStringLiteral("首帧图/shot_1_old.png"), 20);
    picture(QStringLiteral("首帧图/shot_10_old.png"), 10);
    // A sidecar holding an array counts as missing.
    const QString array_meta = picture(QStringLiteral("首帧图/shot_1_arr.png"), 5);
    write_text(ih::meta_path_for(array_meta), QStringLiteral("[1, 2]"));
    // This sidecar is cut off in the middle of its JSON and counts as missing. The name does not
    // begin with the stem either, so nothing ties the picture to `original`.
    const QString broken_meta = picture(QStringLiteral("首帧图/nomatch_9x16_20250302_140310.png"), 1);
    write_text(ih::meta_path_for(broken_meta), QStringLiteral("{\"original_path\": "));

    const Json items = ih::scan_modified_images(dir.path(), QStringLiteral("首帧图"), original);
    // The ages are 5, 20, 40 and 50 seconds, which fixes this order. The first two entries come in
    // by their names, the last two by their sidecars.
    EXPECT_EQ(names(items), (QStringList{QStringLiteral("shot_1_arr.png"), QStringLiteral("shot_1_old.png"),
                                         QFileInfo(by_root).fileName(), QStringLiteral("shot_1_v1.jpg")}));
    EXPECT_EQ(items[0]["original_name"], "shot_1_arr");
    // A modification's history holds the edits made from it and those of
    // the picture it was made from, itself among them.
    EXPECT_EQ(names(ih::scan_modified_images(dir.path(), QStringLiteral("首帧图"), loaded)), names(items));
    // An array, broken JSON and an absent file all read as an empty object, so a caller can look
    // up fields without first checking what kind of value it got.
    EXPECT_EQ(ih::read_image_meta(ih::meta_path_for(array_meta)), Json::object());
    EXPECT_EQ(ih::read_image_meta(ih::meta_path_for(broken_meta)), Json::object());
    EXPECT_EQ(ih::read_image_meta(dir.file(QStringLiteral("none.meta.json"))), Json::object());
}

TEST(HistoryFileNames, TheTimeResolutionAndRatioAreReadFromTheRightAndTheModelOnlyWhenItCanBeTold)
{
    // `expected` is compared as a whole object, so a surplus key fails a case just as a missing
    // one does.
    struct Case {
        const char* name;
        const char* stem;  // the original's stem when known
        Json expected;
    };
    // The first name is taken apart from the right: the time `20250302_140305`, then `2K`, then
    // `9x16` as `9:16`. What remains is `shot_1_nano_banana_2_lite`, whose known model ends the
    // name at `shot_1`. An absent resolution gives an empty string. The last three names lack a
    // ratio with a time behind it, so the whole stem becomes `original_name` and no other key is
    // set; `shot_2K_20250302_140305` shows that a resolution and a time alone are not enough.
    const std::vector<Case> cases = {
        {"shot_1_nano_banana_2_lite_9x16_2K_20250302_140305.jpg", "",
         Json{{"original_name", "shot_1"},
              {"model", "nano-banana-2-lite"},
              {"aspect_ratio", "9:16"},
              {"resolution", "2K"},
              {"timestamp", "20250302_140305"}}},
        {"S2-C_grok_image_1x1_20250302_140310.png", "",
         Json{{"original_name", "S2-C"},
              {"model", "grok-image"},
              {"aspect_ratio", "1:1"},
              {"resolution", ""},
              {"timestamp", "20250302_140310"}}},
        // A model no list knows: told apart only by the original's stem.
        {"林月_v1_seedream_4_16x9_4K_20250302_140305.jpg", "林月_v1",
         Json{{"original_name", "林月_v1"},
              {"model", "seedream_4"},
              {"aspect_ratio", "16:9"},
              {"resolution", "4K"},
              {"timestamp", "20250302_140305"}}},
        {"林月_v1_seedream_4_16x9_4K_20250302_140305.jpg", "",
         Json{{"original_name", "林月_v1_seedream_4"},
              {"model", ""},
              {"aspect_ratio", "16:9"},
              {"resolution", "4K"},
              {"timestamp", "20250302_140305"}}},
        {"a_b_c_d_e_f.jpg", "", Json{{"original_name", "a_b_c_d_e_f"}}},
        {"abc.png", "", Json{{"original_name", "abc"}}},
        {"shot_2K_20250302_140305.jpg", "", Json{{"original_name", "shot_2K_20250302_140305"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ih::parse_meta_from_filename(u(c.name), u(c.stem)), c.expected) << c.name;
}

TEST_F(HistoryStore, DeletingRemovesThePictureAndItsSidecarButLeavesTheMarkedCopy)
{
    const QString marked = picture(QStringLiteral("其他/a_modified_20250302_140305.png"));
    const QString with_meta = picture(QStringLiteral("其他/a_grok_image_1x1_20250302_140310.jpg"));
    // The sidecar points to the marked picture, which is itself a file of the history. Deleting
    // the entry must not follow that path.
    ih::save_image_meta(with_meta, Json{{"annotated_path", ss(marked)}});
    const QString bare = picture(QStringLiteral("其他/a_old.jpg"));
    EXPECT_TRUE(ih::delete_modified_image(dir.path(), with_meta));
    EXPECT_FALSE(QFileInfo::exists(with_meta));
    EXPECT_FALSE(QFileInfo::exists(ih::meta_path_for(with_meta)));
    EXPECT_TRUE(QFileInfo::exists(marked));
    // An entry without a sidecar is deleted successfully too. The second attempt on the next line
    // returns false because the file is gone by then.
    EXPECT_TRUE(ih::delete_modified_image(root(), bare));
    EXPECT_FALSE(ih::delete_modified_image(dir.path(), bare));
    EXPECT_FALSE(ih::delete_modified_image(dir.path(), QString()));
    EXPECT_FALSE(ih::delete_modified_image(dir.path(), root()));  // a folder

    // A picture outside the history is never deleted, nor its sidecar.
    const QString outside = dir.file(QStringLiteral("首帧图片/shot_1.jpg"));
    QDir().mkpath(QFileInfo(outside).absolutePath());
    write_text(outside, QStringLiteral("picture"));
    write_text(ih::meta_path_for(outside), QStringLiteral("{}"));
    EXPECT_FALSE(ih::delete_modified_image(dir.path(), outside));
    // The path starts with the root, so comparing prefixes would accept it. The first `..` only
    // undoes `其他`; the next two climb two levels above the root.
    EXPECT_FALSE(ih::delete_modified_image(dir.path(), root() + QStringLiteral("/其他/../../../首帧图片/shot_1.jpg")));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(ih::meta_path_for(outside)));
}

// What counts as a file of the history: compared once links and ".." are
// resolved, so neither a link nor a climbing path reaches a file elsewhere.
TEST_F(HistoryStore, OnlyFilesInsideTheRootBelongToTheHistory)
{
    const QString inside = picture(QStringLiteral("首帧图/a.jpg"));
    const QString at_root = picture(QStringLiteral("b.jpg"));
    const QString outside = dir.file(QStringLiteral("c.jpg"));
    write_text(outside, QStringLiteral("x"));
    QDir().mkpath(dir.file(QStringLiteral("elsewhere")));
    write_text(dir.file(QStringLiteral("elsewhere/d.jpg")), QStringLiteral("x"));
    // Four links cover the directions that matter: a file link leading out, one staying inside, a
    // whole folder leading out, and a link outside that leads in. They are asserted because the
    // table below would prove nothing without them.
    const QString link_out = QDir(root()).filePath(QStringLiteral("首帧图/link_out.jpg"));
    ASSERT_TRUE(QFile::link(outside, link_out));
    const QString link_in = QDir(root()).filePath(QStringLiteral("首帧图/link_in.jpg"));
    ASSERT_TRUE(QFile::link(inside, link_in));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere")), QDir(root()).filePath(QStringLiteral("linked"))));
    const QString outside_link = dir.file(QStringLiteral("to_inside.jpg"));
    ASSERT_TRUE(QFile::link(inside, outside_link));

    // A link outside the root to a picture inside it does not count, so a resolved target within
    // the root is not enough: the path itself must lie there as well. The root, an empty path and
    // a file that does not exist are refused too.
    const struct {
        const char* what;
        QString path;
        bool in;
    } cases[] = {
        {"a picture in a sub-folder", inside, true},
        {"a picture in the root itself", at_root, true},
        {"the same with a needless ..", QDir(root()).filePath(QStringLiteral("首帧图/../首帧图/a.jpg")), true},
        {"a link to a picture of the history", link_in, true},
        {"a picture beside the root", outside, false},
        {"a path climbing out", QDir(root()).filePath(QStringLiteral("首帧图/../../../c.jpg")), false},
        {"a link to a picture elsewhere", link_out, false},
        {"a picture in a linked folder", QDir(root()).filePath(QStringLiteral("linked/d.jpg")), false},
        {"a link elsewhere to a picture of the history", outside_link, false},
        {"a file that is not there", QDir(root()).filePath(QStringLiteral("首帧图/none.jpg")), false},
        {"the root itself", root(), false},
        {"nothing", QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ih::is_in_history(dir.path(), c.path), c.in) << c.what;

    // The listing leaves out what lies elsewhere.
    QStringList listed = names(ih::scan_modified_images(dir.path(), QStringLiteral("首帧图")));
    // Both pictures carry practically the same modification time, which leaves their order open.
    // Sorting the names keeps the check to what is listed.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("link_in.jpg")}));
    EXPECT_TRUE(ih::scan_modified_images(dir.path(), QStringLiteral("linked")).empty());
}

// A sidecar may have been edited or come from elsewhere: its paths never
// make an entry stand for another file.
TEST_F(HistoryStore, AnEntryIsThePictureBesideItsSidecar)
{
    const QString outside = dir.file(QStringLiteral("私人/photo.jpg"));
    QDir().mkpath(QFileInfo(outside).absolutePath());
    write_text(outside, QStringLiteral("x"));
    const QString entry = picture(QStringLiteral("首帧图/shot_1_grok_image_1x1_20250302_140310.jpg"));
    // The sidecar names another file, another file name and a climbing sub-folder. These three
    // fields are expected to be replaced by what the picture's place on disk gives, while the rest
    // is kept.
    ih::save_image_meta(entry, Json{{"file_path", ss(outside)},
                                    {"filename", "photo.jpg"},
                                    {"subdir", "../../私人"},
                                    {"prompt", "雨夜"},
                                    {"model", "grok-image"},
                                    {"mtime", 12.5}});
    const Json items = ih::scan_modified_images(dir.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(qs(items[0]["file_path"].get<std::string>()), QDir::toNativeSeparators(entry));
    EXPECT_EQ(items[0]["filename"], "shot_1_grok_image_1x1_20250302_140310.jpg");
    EXPECT_EQ(items[0]["subdir"], "首帧图");
    // The other fields are the sidecar's.
    EXPECT_EQ(items[0]["prompt"], "雨夜");
    EXPECT_EQ(items[0]["model"], "grok-image");
    // A stored `mtime` takes precedence over the file's own time, which is used when the sidecar
    // has none. 12.5 is exact in binary, so plain equality works.
    EXPECT_EQ(items[0]["mtime"], 12.5);
}

// The history of a picture follows its sidecars back: the edits of every
// picture it came from, newest first, whatever loops or long chains the
// sidecars hold.
TEST_F(HistoryStore, AModificationsHistoryHoldsThatOfThePicturesItCameFrom)
{
    const QString frame = dir.file(QStringLiteral("首帧图片/shot_1.jpg"));
    const QString first = picture(QStringLiteral("首帧图/first.jpg"), 40);
    ih::save_image_meta(first, Json{{"original_path", ss(frame)}, {"root_original_path", ss(frame)}});
    const QString sibling = picture(QStringLiteral("首帧图/sibling.jpg"), 30);
    ih::save_image_meta(sibling, Json{{"original_path", ss(frame)}, {"root_original_path", ss(frame)}});
    // Marks drawn on the first result, asked from the frame's history.
    const QString second = picture(QStringLiteral("首帧图/second.jpg"), 20);
    // It is listed for `frame` through its root and for `first` through its direct original. The
    // chain from `second` back to `first` and `frame` is what brings in `sibling`.
    ih::save_image_meta(second, Json{{"original_path", ss(first)}, {"root_original_path", ss(frame)}});
    const QString unrelated = picture(QStringLiteral("首帧图/unrelated.jpg"), 10);
    ih::save_image_meta(unrelated, Json{{"original_path", ss(dir.file(QStringLiteral("other.jpg")))}});
    // Two sidecars naming each other.
    const QString loop_a = picture(QStringLiteral("首帧图/loop_a.jpg"), 5);
    const QString loop_b = picture(QStringLiteral("首帧图/loop_b.jpg"), 4);
    ih::save_image_meta(loop_a, Json{{"original_path", ss(loop_b)}});
    ih::save_image_meta(loop_b, Json{{"original_path", ss(loop_a)}});

    const auto history = [&](const QString& of) {
        return names(ih::scan_modified_images(dir.path(), QStringLiteral("首帧图"), of));
    };
    const QStringList whole{"second.jpg", "sibling.jpg", "first.jpg"};
    EXPECT_EQ(history(frame), whole);
    EXPECT_EQ(history(first), whole);
    EXPECT_EQ(history(second), whole);
    // Asking for an edit starts from the picture it was made from as well, so the edit finds
    // itself even when nothing else shares its original.
    EXPECT_EQ(history(unrelated), QStringList{"unrelated.jpg"});
    // The walk from `loop_a` goes to `loop_b` and back to a picture already met, where it has to
    // stop. Each is an edit of the other, so both appear, the one 4 seconds old before the one 5
    // seconds old.
    EXPECT_EQ(history(loop_a), (QStringList{"loop_b.jpg", "loop_a.jpg"}));

    // A chain longer than the limit ends there.
    QString previous = frame;
    QStringList chain;
    for (int n = 0; n < ih::MAX_LINEAGE + 5; ++n) {
        // The age falls as `n` grows, so later links are newer. Prepending the names builds
        // `chain` in the newest-first order of a listing.
        const QString link = picture(QStringLiteral("长链/%1.jpg").arg(n), 1000 - n);
        ih::save_image_meta(link, Json{{"original_path", ss(previous)}});
        previous = link;
        chain.prepend(QFileInfo(link).fileName());
    }
    // The picture and the MAX_LINEAGE - 1 it came from: each lists the edit
    // made from it.
    const QStringList listed = names(ih::scan_modified_images(dir.path(), QStringLiteral("长链"), previous));
    // The last link has no edits of its own, which is why one name fewer than the limit comes out.
    // With a limit of 10, ten pictures are visited and the nine edits made from the older nine are
    // listed, beginning with the last link itself.
    EXPECT_EQ(listed, chain.mid(0, ih::MAX_LINEAGE - 1));
}

TEST_F(HistoryStore, OnlyFilesThatDecodeCountAsPictures)
{
    const QString good = picture(QStringLiteral("其他/good.jpg"));
    const QString fake = dir.file(QStringLiteral("fake.png"));
    write_text(fake, QStringLiteral("secret text, not a picture"));
    // A real picture under a text suffix, against text under a picture suffix: the content
    // decides, not the name.
    QFile::copy(good, dir.file(QStringLiteral("named_wrong.txt")));
    EXPECT_TRUE(ih::decodes_as_picture(good));
    EXPECT_TRUE(ih::decodes_as_picture(dir.file(QStringLiteral("named_wrong.txt"))));
    EXPECT_FALSE(ih::decodes_as_picture(fake));
    EXPECT_FALSE(ih::decodes_as_picture(dir.path()));
    EXPECT_FALSE(ih::decodes_as_picture(QString()));
}

}  // namespace
}  // namespace cq::test
