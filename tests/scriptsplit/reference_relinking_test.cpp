// Relinking reference pictures into a storyboard table: the image maps, the
// scene picture of a shot, the rewritten cells and their statistics, the
// files written (a JSON storyboard, a held spreadsheet), and keeping out of
// the cells the picture paths the resource files do not hold.
#include "scriptsplit/reference_relinking.h"

#include "data/errors.h"
#include "data/excel_converter.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "scriptsplit/storyboard_excel.h"
#include "split_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::u;
using namespace cq::reference_relinking;

namespace {

// Builds one table row of text cells. It starts from an explicit object, so that an empty list of
// cells still gives {} and not null.
Json row_with(std::initializer_list<std::pair<const char*, const char*>> cells)
{
    Json row = Json::object();
    for (const auto& [key, value] : cells)
        row[key] = value;
    return row;
}

// Builds maps with characters only; a test adds props and scenes itself. The names go through the
// same normalisation as real lookups, since a raw name with parentheses or blanks might not be
// found.
ResourceImageMaps maps_of(std::initializer_list<std::pair<const char*, const char*>> characters)
{
    ResourceImageMaps maps;
    for (const auto& [name, path] : characters)
        maps.characters.insert(_norm_res_name(u(name)), u(path));
    return maps;
}

}  // namespace

// Builds the maps from files of different shapes: bare lists for characters and scenes, and an
// object with a props list.
TEST(ResourceImageMaps, NamesWithoutBlanksOrParenthesesAndTheFirstPictureField)
{
    cq::test::TempDir dir;
    // The first two names differ only in a blank and in the width of the parentheses, so they
    // share one key and the first picture wins. The third has a path of one blank, which counts as
    // no picture.
    cq::test::write_json_file(dir.file("c.json"),
                              Json::array({Json{{"name", "李四(少年)"}, {"costume_image_file_path", "/a/costume.png"}},
                                           Json{{"name", "李 四（少年）"}, {"img_file_path", "/a/second.png"}},
                                           Json{{"name", "无图"}, {"img_file_path", " "}}}));
    // The first picture field is present but empty, so the search goes on to the three-view
    // picture.
    cq::test::write_json_file(dir.file("p.json"),
                              Json{{"props", Json::array({Json{{"prop_name", "灯笼"},
                                                               {"img_file_path", ""},
                                                               {"three_view_img_file_path", "/a/lantern3.png"}}})}});
    // S1-A has no picture and must drop out, and the blanks around S1-B must be trimmed. 空地 has no
    // pictures at all and still has to appear in the map.
    cq::test::write_json_file(
        dir.file("s.json"),
        Json{{"scenes", Json::array({Json{{"scene_name", "客厅"},
                                          {"whole_view_img_file_path", "/a/whole.png"},
                                          {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}},
                                                                         Json{{"shot_id", " S1-B "},
                                                                              {"applicable_to", {"5-3"}},
                                                                              {"img_file_path", "/a/b.png"}}})}},
                                     Json{{"scene_name", "空地"}}})}});

    const ResourceImageMaps maps =
        build_resource_image_maps(dir.file("s.json"), dir.file("c.json"), dir.file("p.json"));
    ASSERT_EQ(maps.characters.size(), 1);  // the first of one name counts; no picture, no entry
    // The lookup uses yet another spelling, with the blank in front of the full-width parentheses,
    // and still meets the same key.
    EXPECT_EQ(maps.characters.value(_norm_res_name(u("李四 （少年）"))), cq::normalize_path(u("/a/costume.png")));
    EXPECT_EQ(maps.props.value(u("灯笼")), cq::normalize_path(u("/a/lantern3.png")));
    ASSERT_EQ(maps.scenes.size(), 2);  // every named scene, pictures or not
    const SceneImages& room = maps.scenes[u("客厅")];
    ASSERT_EQ(room.cameras.size(), 1u);  // only set-ups with a picture
    EXPECT_EQ(room.cameras[0].shot_id, u("S1-B"));
    EXPECT_TRUE(maps.scenes[u("空地")].whole.isEmpty());

    // An empty path or an unreadable file adds nothing.
    cq::test::write_text(dir.file("broken.json"), u("{"));
    // The malformed file must not raise an error here: like the two empty paths, it just leaves
    // its map empty.
    const ResourceImageMaps none = build_resource_image_maps(QString(), dir.file("broken.json"), QString());
    EXPECT_TRUE(none.characters.isEmpty() && none.props.isEmpty() && none.scenes.isEmpty());
}

TEST(PickSceneImage, TheServingSetUpThenTheFirstThenTheWholeView)
{
    SceneImages scene;
    scene.whole = u("/w.png");
    // The fields are the set-up's own id, the shots it serves and its picture. The one that
    // matches stands second, so a hit cannot be mistaken for the fallback to the first.
    scene.cameras = {{u("S1-A"), {u("1-1")}, u("/a.png")}, {u("S1-B"), {u("5-3")}, u("/b.png")}};
    EXPECT_EQ(pick_scene_image(scene, u("5-3")), u("/b.png"));
    EXPECT_EQ(pick_scene_image(scene, u("S1-B")), u("/b.png"));  // the set-up's own id
    // No set-up serves 9-9, so the first one with a picture is used; an empty shot number ends the
    // same way.
    EXPECT_EQ(pick_scene_image(scene, u("9-9")), u("/a.png"));
    EXPECT_EQ(pick_scene_image(scene, QString()), u("/a.png"));
    scene.cameras.clear();
    // The whole view is used only when there are no set-ups left to choose from.
    EXPECT_EQ(pick_scene_image(scene, u("5-3")), u("/w.png"));
}

// A cell is split into its names and each is looked up, but the cell is rewritten only if at least
// one picture really changes. Linked counts the names with a picture, whether or not the cell
// changes.
TEST(RelinkRows, RewritesOnlyThePartsThatFoundAnotherPicture)
{
    struct Case {
        const char* what;
        const char* cell;
        const char* expected;
        int linked, no_image, cells_changed;
    };
    // In the first case 张三 has no picture and 李四 gets one, giving 1 linked, 1 without and 1
    // changed cell, with the parts joined again by "；" and a line break. The second path differs
    // from the map's only in slashes and letter case, so it counts as linked and the cell keeps
    // its spelling.
    const Case cases[] = {
        {"one of two has a picture", "张三；李四", "张三；\n李四:/img/li.png", 1, 1, 1},
        {"the same picture in another spelling", "李四:\\IMG\\li.png", "李四:\\IMG\\li.png", 1, 0, 0},
        {"a stale picture", "李四：/old.png", "李四:/img/li.png", 1, 0, 1},
        {"blanks and parentheses", "李 四（少年）", "李 四（少年）:/img/young.png", 1, 0, 1},
        {"nobody known", "王五；\n赵六", "王五；\n赵六", 0, 2, 0},
    };
    // Two entries that differ only in the parentheses: the part inside them belongs to the name,
    // so 李四（少年） must not receive the picture of 李四.
    const ResourceImageMaps maps = maps_of({{"李四", "/img/li.png"}, {"李四(少年)", "/img/young.png"}});
    for (const Case& c : cases) {
        // A fresh row for each case, because the function edits the rows in place.
        Json rows = Json::array({row_with({{"分镜号", "1-1"}, {"图片引用人物参考图", c.cell}})});
        const RelinkStats stats = reassociate_refs_in_rows(rows, maps);
        EXPECT_EQ(rows[0]["图片引用人物参考图"], c.expected) << c.what;
        EXPECT_EQ(stats.linked, c.linked) << c.what;
        EXPECT_EQ(stats.no_image, c.no_image) << c.what;
        EXPECT_EQ(stats.cells_changed, c.cells_changed) << c.what;
        // Holds because each table has one row with one reference cell; the next test has several
        // cells in a row.
        EXPECT_EQ(stats.rows_changed, c.cells_changed) << c.what;
    }
}

TEST(RelinkRows, ScenesByShotAndEveryReferenceColumn)
{
    ResourceImageMaps maps = maps_of({{"张三", "/img/zhang.png"}});
    maps.props.insert(u("灯笼"), u("/img/lantern.png"));
    SceneImages room;
    // S1-A lists no shots. It serves only as the first set-up, which is what shot 5-4 falls back
    // to, while 5-3 is served by S1-B.
    room.cameras = {{u("S1-A"), {}, u("/img/a.png")}, {u("S1-B"), {u("5-3")}, u("/img/b.png")}};
    maps.scenes.insert(u("客厅"), room);
    Json rows = Json::array({row_with({{"分镜号", "5-3"},
                                       {"引用场景参考图", "客厅"},
                                       {"视频引用人物参考图", "张三"},
                                       {"视频引用物品参考图", "灯笼"}}),
                             row_with({{"分镜号", "5-4"}, {"引用场景参考图", "客厅"}}), "not a row"});
    // The bare string at the end of the array is passed over; it neither stops the run nor counts
    // as a row.
    const RelinkStats stats = reassociate_refs_in_rows(rows, maps);
    EXPECT_EQ(rows[0]["引用场景参考图"], "客厅:/img/b.png");
    EXPECT_EQ(rows[0]["视频引用人物参考图"], "张三:/img/zhang.png");
    EXPECT_EQ(rows[0]["视频引用物品参考图"], "灯笼:/img/lantern.png");
    EXPECT_EQ(rows[1]["引用场景参考图"], "客厅:/img/a.png");
    // Three cells change in the first row and one in the second, so 4 cells but only 2 rows.
    EXPECT_EQ(stats.cells_changed, 4);
    EXPECT_EQ(stats.rows_changed, 2);
}

// Gives each test a folder of its own with one real picture and a character file that knows only
// 李四. Any other name in the tables is therefore without a picture unless a test adds more files.
class RelinkFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The picture must be written first, as its path goes into the character file.
        picture = cq::test::write_picture(dir.file(u("图/李四.png")));
        cq::test::write_json_file(
            dir.file(u("人物.json")),
            Json{{"characters", Json::array({Json{{"name", "李四"}, {"img_file_path", cq::ss(picture)}}})}});
    }
    Json shots_table(int rows) const { return cq::test::valid_split_table(1, rows); }

    cq::test::TempDir dir;
    QString picture;
};

TEST_F(RelinkFiles, AJsonStoryboardGetsASpreadsheetBesideItAndIsRewrittenFromIt)
{
    // A storyboard JSON as the split writes it: converted from a workbook.
    const QString sheet = dir.file(u("第1集.xlsx"));
    cq::storyboard_excel::write_storyboard_excel(shots_table(2), sheet);
    const QString json = dir.file(u("第1集.json"));
    const cq::excel_converter::ConversionResult converted = cq::excel_converter::convert_excel_to_json(sheet);
    ASSERT_TRUE(converted.success) << converted.message.toStdString();
    cq::excel_converter::save_json(json, converted.shots);
    // Only the JSON is left, so the spreadsheet found later must have been made by the relinking.
    QFile::remove(sheet);

    QStringList log;
    QStringList written;
    // The empty arguments mean that no separate JSON target, no scenes and no props are given. The
    // results then go beside the source under its base name.
    const RelinkOutcome out = reassociate_storyboard_files(
        json, QString(), QString(), dir.file(u("人物.json")), QString(), [&log](const QString& l) { log << l; },
        &written);
    EXPECT_EQ(out.stats.linked, 2);
    EXPECT_EQ(out.stats.cells_changed, 2);
    EXPECT_EQ(out.excel_path, cq::normalize_path(sheet));
    EXPECT_EQ(out.json_path, cq::normalize_path(dir.file(u("第1集.json"))));
    // The spreadsheet comes first, because the JSON is then made from it.
    EXPECT_EQ(written, (QStringList{out.excel_path, out.json_path}));
    // Reads the saved spreadsheet back, so the check covers what was written and not only what was
    // counted.
    const Json rows = cq::storyboard_excel::load_storyboard_rows(out.excel_path);
    EXPECT_EQ(rows[0]["图片引用人物参考图"], cq::ss(u("张三；\n李四:") + cq::normalize_path(picture)));
    EXPECT_EQ(log.first(), u("扫描资源文件：人物带图 1、物品带图 0、场景 0；分镜 2 行"));
    // Each of the two rows has one changed cell, the one naming 李四. The 8 are references to names
    // for which no picture is known.
    EXPECT_EQ(log.last(), u("关联完成：2 处引用已关联图片（更新 2 个单元格、2 行），8 处引用项资源尚无图片"));
}

TEST_F(RelinkFiles, AHeldSpreadsheetIsWrittenUnderTheNextNameAndTheJsonFollowsIt)
{
    const QString sheet = dir.file(u("分镜表.xlsx"));
    cq::storyboard_excel::write_storyboard_excel(shots_table(1), sheet);
    QStringList written;
    const RelinkOutcome out = reassociate_storyboard_files(
        sheet, dir.file(u("分镜.json")), QString(), dir.file(u("人物.json")), QString(),
        [&sheet](const QString&) {
            // Held by an office program from the first look on.
            QFile::remove(sheet);
            QDir().mkpath(sheet);
        },
        &written);
    // The number is added to the base name, in front of the extension.
    EXPECT_EQ(out.excel_path, cq::normalize_path(dir.file(u("分镜表_1.xlsx"))));
    EXPECT_EQ(written, (QStringList{out.excel_path, out.json_path}));
    const Json shots = cq::read_json_utf8(out.json_path);
    ASSERT_EQ(shots.size(), 1u);
    // 李四 stands second in the cell, after 张三, so the entry at index 1 carries the picture. Finding
    // it there shows that the JSON was made from the relinked rows.
    EXPECT_EQ(shots[0]["img_role_list"][1],
              (Json{{"role_name", "李四"}, {"img_path", cq::ss(cq::normalize_path(picture))}}));
}

TEST_F(RelinkFiles, NothingToDoWritesNothingAndNoPicturesAtAllIsRefused)
{
    const QString sheet = dir.file(u("分镜表.xlsx"));
    Json rows = shots_table(1);
    // The cell already holds the very path that the character file gives, so there is nothing to
    // change.
    rows[0]["图片引用人物参考图"] = cq::ss(u("李四:") + picture);
    rows[0]["视频引用人物参考图"] = "";
    cq::storyboard_excel::write_storyboard_excel(rows, sheet);
    // Taken after the test's own write; an equal time afterwards means that the spreadsheet was
    // not written again, not even with the same content.
    const QDateTime before = QFileInfo(sheet).lastModified();
    QStringList log;
    const RelinkOutcome out = reassociate_storyboard_files(sheet, QString(), QString(), dir.file(u("人物.json")),
                                                           QString(), [&log](const QString& l) { log << l; });
    // Empty paths in the outcome tell the caller that nothing was written.
    EXPECT_TRUE(out.excel_path.isEmpty() && out.json_path.isEmpty());
    EXPECT_EQ(log.last(), u("没有需要更新的引用（资源图片与引用已一致，或引用项均无图）"));
    EXPECT_EQ(QFileInfo(sheet).lastModified(), before);
    EXPECT_FALSE(QFileInfo::exists(dir.file(u("分镜表.json"))));

    cq::test::write_json_file(dir.file(u("空人物.json")), Json{{"characters", Json::array()}});
    // Only the expected error is caught here. A run without an error reaches ADD_FAILURE, and
    // another kind of exception escapes and fails the test.
    try {
        reassociate_storyboard_files(sheet, QString(), QString(), dir.file(u("空人物.json")), QString(),
                                     [](const QString&) {});
        ADD_FAILURE() << "relinked without any picture";
    } catch (const cq::ValueError& e) {
        EXPECT_EQ(cq::error_text(e), u("资源文件中尚没有任何已生成的图片，无需关联"));
    }
}

TEST_F(RelinkFiles, OnlyPathsTheResourceFilesHoldAndThatExistStayInTheCells)
{
    const QString unknown = cq::test::write_picture(dir.file(u("别处/照片.png")));
    // This file is never created; only its path is entered in the scene file below.
    const QString vanished = dir.file(u("图/旧.png"));
    cq::test::write_json_file(
        dir.file(u("场景.json")),
        Json::array({Json{{"scene_name", "客厅"}, {"whole_view_img_file_path", cq::ss(vanished)}}}));
    const QSet<QString> known = resource_image_paths(dir.file(u("场景.json")), dir.file(u("人物.json")), QString());
    // The vanished picture counts too, because the paths are collected from the files without a
    // look at the disk.
    ASSERT_EQ(known.size(), 2);

    // The cells that need a path start empty and are filled in afterwards, because row_with takes
    // only literals and the paths are known only at run time.
    Json rows =
        Json::array({row_with({{"图片引用人物参考图", ""}, {"引用场景参考图", ""}, {"视频引用人物参考图", "张三"}})});
    // The known picture stays; the others lose their path.
    rows[0]["图片引用人物参考图"] = cq::ss(u("李四:%1；\n王五:%2").arg(picture, unknown));
    rows[0]["引用场景参考图"] = cq::ss(u("客厅:") + vanished);
    // Two paths go: that of 王五, which no resource file holds, and that of 客厅, whose picture is
    // missing. A path stays only if it passes both tests, and the name in front of it stays either
    // way.
    EXPECT_EQ(keep_known_reference_paths(rows, known), 2);
    EXPECT_EQ(rows[0]["图片引用人物参考图"], cq::ss(u("李四:%1；\n王五").arg(picture)));
    EXPECT_EQ(rows[0]["引用场景参考图"], "客厅");  // held by the file, but no picture on disk
    EXPECT_EQ(rows[0]["视频引用人物参考图"], "张三");
}
