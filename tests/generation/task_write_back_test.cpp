/*
 * Checks where the path of a generated picture or video ends up in a storyboard, scene, character
 * or prop list, and when the write is refused. Most tests build a JSON document in a temporary
 * directory, turn routing keys into a task, pass it to write_task_result and compare the reread
 * document with an expected one; others call locate_target directly on lists in memory. The cases
 * go from plain positions, through identities that find a record after it moved, to files
 * rewritten by another program. Refusals are checked as closely as successes: the error text must
 * match or the file's bytes must stay the same.
 */
#include "generation/task_write_back.h"
#include "data/json_text.h"
#include "generation/generation_tasks.h"
#include "support/test_utils.h"
#include "workspace/documents.h"
#include "workspace/own_writes.h"
#include "workspace/storyboard_ops.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace cq::test {
namespace {

namespace gt = generation_tasks;
namespace wb = task_write_back;

// Googletest builds a new fixture for each test, so files written by one test are not there for
// the next. Within a test, writing the same name again replaces the file.
class WriteBack : public ::testing::Test {
protected:
    QString write(const QString& name, const Json& value) const
    {
        const QString path = dir_.file(name);
        write_json_file(path, value);
        return path;
    }
    static Json read(const QString& path) { return read_json_file(path); }

    // Takes params by value because it adds json_path to them: the caller's table row stays as it
    // was and can be const.
    static Json task(const char* type, const QString& json_path, Json params)
    {
        params["json_path"] = ss(json_path);
        return gt::create_task(QString::fromLatin1(type), params);
    }

    TempDir dir_;
};

// The two scenes have different numbers of set-ups, two and one, so a mix-up of scene and camera
// index shows. The range errors below depend on these sizes: camera 2 is the first index past the
// end of scene 0.
Json scenes_doc()
{
    return Json{
        {"scenes",
         Json::array({Json{{"scene_name", "客栈"},
                           {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}}, Json{{"shot_id", "S1-B"}}})}},
                      Json{{"scene_name", "码头"}, {"camera_setups", Json::array({Json{{"shot_id", "S2-A"}}})}}})}};
}

// Compares the whole document after each write, so a path put in the right field plus a stray
// change elsewhere still fails.
TEST_F(WriteBack, EachRouteWritesItsField)
{
    struct Row {
        const char* name;
        const char* type;
        Json params;
        const char* file;   // "shots", "scenes", "characters", "props"
        // Strings are object keys and numbers are array indexes. For the camera set-up row the
        // steps are "scenes", 0, "camera_setups", 1, "img_file_path".
        Json pointer_path;  // where the path must land
    };
    // The rows without identity rely on the indexes alone. The video row names no target, so its
    // type is enough to choose the field. The scene picture row has the same target as the first
    // frame, and only storyboard_field sends it to another field. The whole view row carries
    // camera_index -1, which must not stop the scene itself from being found.
    const std::vector<Row> rows = {
        {"first frame",
         "image",
         {{"shot_index", 1}, {"target", "storyboard_image"}},
         "shots",
         Json::array({"shots", 1, "img_file_path"})},
        {"shot video", "video", {{"shot_index", 0}}, "shots", Json::array({"shots", 0, "ch_video_file_path"})},
        {"edit of the scene picture",
         "image",
         {{"shot_index", 1}, {"target", "storyboard_image"}, {"storyboard_field", "scene_image_path"}},
         "shots",
         Json::array({"shots", 1, "scene_image_path"})},
        {"whole view",
         "image",
         {{"scene_index", 1}, {"camera_index", -1}, {"target", "scene_whole_view"}},
         "scenes",
         Json::array({"scenes", 1, "whole_view_img_file_path"})},
        {"special view",
         "image",
         {{"scene_index", 0}, {"target", "scene_multi_view"}, {"view_type", "top_down"}},
         "scenes",
         Json::array({"scenes", 0, "multi_view_top_down_img_file_path"})},
        {"camera set-up",
         "image",
         {{"scene_index", 0}, {"camera_index", 1}, {"target", "camera_image"}},
         "scenes",
         Json::array({"scenes", 0, "camera_setups", 1, "img_file_path"})},
        {"character costume",
         "image",
         {{"resource_index", 0}, {"resource_field", "costume_image_file_path"}, {"target", "character"}},
         "characters",
         Json::array({"characters", 0, "costume_image_file_path"})},
        {"prop three-view",
         "image",
         {{"resource_index", 0}, {"resource_field", "three_view_img_file_path"}, {"target", "prop"}},
         "props",
         Json::array({"props", 0, "three_view_img_file_path"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json doc;
        const std::string kind = row.file;
        // The one-record document carries both name and prop_name, so it serves characters and
        // props alike. Its extra "project" key must survive the write.
        if (kind == "shots")
            doc = Json{{"shots", Json::array({Json{{"storyboard", "1"}}, Json{{"storyboard", "2"}}})}};
        else if (kind == "scenes")
            doc = scenes_doc();
        else
            doc = Json{{kind, Json::array({Json{{"name", "林晚秋"}, {"prop_name", "剑"}}})}, {"project", "x"}};
        const QString path = write(QStringLiteral("data.json"), doc);
        const wb::WriteBackResult r =
            wb::write_task_result(task(row.type, path, row.params), QStringLiteral("/p/out.jpg"));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // The expected document is the input plus one field. Non-const operator[] creates a
        // missing key as null, so the last step makes the field if the record lacks it, and the
        // assignment after the loop fills it.
        Json expected = doc;
        Json* at = &expected;
        for (const Json& step : row.pointer_path)
            at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<size_t>()];
        *at = "/p/out.jpg";
        // Compares parsed values, not bytes, so the file's indentation does not matter here.
        EXPECT_EQ(read(path), expected);
    }
}

// The shot list may be the top level of the file instead of sitting under "shots". The write must
// keep that shape and not wrap the list in an object. The task also has no target, and the path
// still goes to img_file_path.
TEST_F(WriteBack, ABareListStaysABareList)
{
    const QString path = write(QStringLiteral("分镜.json"), Json::array({Json{{"storyboard", "1"}}}));
    ASSERT_TRUE(wb::write_task_result(task("image", path, {{"shot_index", 0}}), QStringLiteral("/p/a.jpg")).ok);
    EXPECT_EQ(read(path), Json::array({Json{{"storyboard", "1"}, {"img_file_path", "/p/a.jpg"}}}));
}

// With no identity in the task, the index is all there is to go by, so it must be in range. Each
// refusal must give its exact message and leave the disk as it was.
TEST_F(WriteBack, PositionalErrorsWithoutIdentity)
{
    const QString shots = write(QStringLiteral("分镜.json"), Json::array({Json::object(), Json::object()}));
    const QString scenes = write(QStringLiteral("场景.json"), scenes_doc());
    struct Row {
        QString path;
        Json params;
        QString error;
    };
    // Index 2 in a list of two is the first one out of range. A view type that is not known is
    // refused with its own message instead of becoming a field name. The camera_image row has no
    // scene_index, so no route can be formed and the error speaks of missing keys, not of a range.
    const std::vector<Row> rows = {
        {shots, {{"shot_index", 2}}, QStringLiteral("分镜索引 2 超出范围（共 2 条）")},
        {scenes,
         {{"scene_index", 5}, {"target", "scene_whole_view"}},
         QStringLiteral("场景索引 5 超出范围（共 2 个场景）")},
        {scenes,
         {{"scene_index", 0}, {"camera_index", 2}, {"target", "camera_image"}},
         QStringLiteral("机位索引 2 超出范围（场景 0 共 2 个机位）")},
        {scenes,
         {{"scene_index", 0}, {"target", "scene_multi_view"}, {"view_type", "../../evil"}},
         QStringLiteral("未知的特殊视角类型: ../../evil")},
        {scenes, {{"target", "camera_image"}}, QStringLiteral("未找到可更新的 JSON 字段（缺少有效索引或 target）")},
        {dir_.file(QStringLiteral("没有.json")),
         {{"shot_index", 0}},
         QStringLiteral("JSON 文件不存在或路径为空: ") + dir_.file(QStringLiteral("没有.json"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error.toStdString());
        // Taken before the call, because a missing file must not be created by the failed write
        // either.
        const bool exists = QFileInfo::exists(row.path);
        const QByteArray before = exists ? read_bytes(row.path) : QByteArray();
        const wb::WriteBackResult r =
            wb::write_task_result(task("image", row.path, row.params), QStringLiteral("/p/x.jpg"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, row.error);
        EXPECT_EQ(QFileInfo::exists(row.path), exists);
        if (exists) {
            EXPECT_EQ(read_bytes(row.path), before);
        }
    }
    // A four-view quarter writes nothing and succeeds.
    const QByteArray before = read_bytes(scenes);
    EXPECT_TRUE(wb::write_task_result(task("image", scenes, {{"scene_index", 0}, {"target", "scene_multi_view_child"}}),
                                      QStringLiteral("/p/q.jpg"))
                    .ok);
    // Success therefore does not imply that a path was stored: this target is accepted and the
    // file stays byte for byte the same.
    EXPECT_EQ(read_bytes(scenes), before);
}

// Calls locate_target without a task or a file, so only the search itself is tested. The lists are
// handed over bare, without the document around them.
TEST_F(WriteBack, IdentityFindsTheRecordOrRefuses)
{
    // The first passage occurs once and the second twice, which gives one record that can be found
    // by passage and one pair that cannot be told apart.
    const Json shots = Json::array({Json{{"storyboard", "1-01"}, {"org_story_part", "甲"}},
                                    Json{{"storyboard", "1-02"}, {"org_story_part", "乙"}},
                                    Json{{"storyboard", "1-03"}, {"org_story_part", "乙"}}});
    const Json scenes = scenes_doc()["scenes"];
    const Json characters = Json::array({Json{{"name", "林晚秋"}}, Json{{"name", "沈墨"}}});
    struct Row {
        const char* name;
        wb::ResultRoute route;
        // Points at a list declared above, which outlives the rows.
        const Json* records;
        Json identity;
        int index;  // -1: refused
        // Compared only for camera routes; the other rows leave it at -1.
        int camera;
        QString error;
    };
    const auto route = [](wb::RouteKind kind, int index, int camera = -1, const char* target = "") {
        wb::ResultRoute r;
        r.kind = kind;
        r.index = index;
        r.camera_index = camera;
        r.target = QString::fromLatin1(target);
        return r;
    };
    // The passage outranks both id and position. In the moved row, index 1 and id 1-02 both point
    // at the second shot, but the passage belongs to the first, so the answer is 0. When the
    // passage is gone, id 1-01 is still in the list and the search refuses all the same. With only
    // an id, index 9 is ignored and 1-03 gives 2. A set-up needs its scene name too: S2-A still
    // exists, yet the renamed scene makes it a refusal.
    const std::vector<Row> rows = {
        {"shot still in place",
         route(wb::RouteKind::Shot, 0),
         &shots,
         {{"storyboard", "1-01"}, {"org_story_part", "甲"}},
         0,
         -1,
         {}},
        {"shot moved: found by its passage",
         route(wb::RouteKind::Shot, 1),
         &shots,
         {{"storyboard", "1-02"}, {"org_story_part", "甲"}},
         0,
         -1,
         {}},
        {"two shots with the passage",
         route(wb::RouteKind::Shot, 0),
         &shots,
         {{"storyboard", "1-01"}, {"org_story_part", "乙"}},
         -1,
         -1,
         QStringLiteral("有 2 个分镜与任务对应的「1-01」相同，无法确定写入位置，结果未写入")},
        {"passage gone",
         route(wb::RouteKind::Shot, 0),
         &shots,
         {{"storyboard", "1-01"}, {"org_story_part", "丁"}},
         -1,
         -1,
         QStringLiteral("找不到任务对应的分镜「1-01」（可能已被删除或改动），结果未写入")},
        {"only an id: the id is looked up", route(wb::RouteKind::Shot, 9), &shots, {{"storyboard", "1-03"}}, 2, -1, {}},
        {"no identity: position beyond the list", route(wb::RouteKind::Shot, 3), &shots, Json::object(), -1, -1,
         QStringLiteral("分镜索引 3 超出范围（共 3 条）")},
        {"scene moved", route(wb::RouteKind::SceneWholeView, 0), &scenes, {{"scene_name", "码头"}}, 1, -1, {}},
        {"camera moved to another place in its scene",
         route(wb::RouteKind::Camera, 0, 0),
         &scenes,
         {{"scene_name", "客栈"}, {"shot_id", "S1-B"}},
         0,
         1,
         {}},
        {"camera of a renamed scene",
         route(wb::RouteKind::Camera, 1, 0),
         &scenes,
         {{"scene_name", "江边"}, {"shot_id", "S2-A"}},
         -1,
         -1,
         QStringLiteral("找不到任务对应的机位「江边 / S2-A」（可能已被删除或改动），结果未写入")},
        {"character moved",
         route(wb::RouteKind::Resource, 0, -1, "character"),
         &characters,
         {{"name", "沈墨"}},
         1,
         -1,
         {}},
        {"character gone",
         route(wb::RouteKind::Resource, 0, -1, "character"),
         &characters,
         {{"name", "周"}},
         -1,
         -1,
         QStringLiteral("找不到任务对应的人物「周」（可能已被删除或改动），结果未写入")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const wb::Located at = wb::locate_target(row.route, *row.records, row.identity);
        // A refusal has to leave position empty and say why in error; a guess at the nearest
        // record would overwrite another record's picture.
        if (row.index < 0) {
            EXPECT_FALSE(at.position);
            EXPECT_EQ(at.error, row.error);
            continue;
        }
        ASSERT_TRUE(at.position) << at.error.toStdString();
        EXPECT_EQ(at.position->index, row.index);
        if (row.route.kind == wb::RouteKind::Camera) {
            EXPECT_EQ(at.position->camera_index, row.camera);
        }
    }
}

// A shot without a passage is known by its id, which the shot inserted above
// it inherits, and by the fingerprint of its text, which it keeps.
TEST_F(WriteBack, PassagelessShotIsToldFromTheShotThatTookItsId)
{
    // Makes a shot with no org_story_part, the condition under which these identities carry a
    // fingerprint.
    const auto shot = [](const char* id, const char* prompt) {
        return Json{{"storyboard", id}, {"img_prompt", prompt}, {"scene_name", "客栈"}, {"img_file_path", ""}};
    };
    // Taken from the shot as it was when the task was made, at id 1-02. The two assertions below
    // guard the table: with a passage present or the fingerprint absent, the rows would test a
    // different way of searching.
    const Json identity = gt::shot_identity(shot("1-02", "乙回头"));
    ASSERT_TRUE(identity.contains(gt::SHOT_FINGERPRINT_KEY)) << identity.dump();
    ASSERT_FALSE(identity.contains("org_story_part"));

    const QString not_found = QStringLiteral("找不到任务对应的分镜「1-02」（可能已被删除或改动），结果未写入");
    // After the insertion, id 1-02 belongs to another shot, and the fingerprint leads to index 2.
    // If the prompt was edited as well, no fingerprint matches and the id alone is not accepted.
    // Two shots with the same text are told apart only while one of them still has the old id and
    // place, as at index 1. Once the copies stand at 2 and 3 and neither is 1-02, the search
    // refuses.
    const struct {
        const char* name;
        Json shots;
        int index;  // -1: refused
        QString error;
    } rows[] = {
        {"still in place", Json::array({shot("1-01", "甲推门"), shot("1-02", "乙回头")}), 1, {}},
        {"a new shot inserted above: the target moved on",
         Json::array({shot("1-01", ""), shot("1-02", "甲推门"), shot("1-03", "乙回头")}),
         2,
         {}},
        {"inserted above, and the target's prompt edited meanwhile",
         Json::array({shot("1-01", ""), shot("1-02", "甲推门"), shot("1-03", "乙转身")}), -1, not_found},
        {"the target copied above itself",
         Json::array({shot("1-01", "甲推门"), shot("1-02", "乙回头"), shot("1-03", "乙回头")}),
         1,
         {}},
        {"a copy of the target, then a new shot above everything",
         Json::array({shot("1-01", ""), shot("1-02", "甲推门"), shot("1-03", "乙回头"), shot("1-04", "乙回头")}), -1,
         QStringLiteral("有 2 个分镜与任务对应的「1-02」相同，无法确定写入位置，结果未写入")},
    };
    // One route serves all the rows: index 1 is where the shot stood when its identity was taken,
    // whatever the list looks like now.
    wb::ResultRoute route;
    route.kind = wb::RouteKind::Shot;
    route.index = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const wb::Located at = wb::locate_target(route, row.shots, identity);
        if (row.index < 0) {
            EXPECT_FALSE(at.position);
            EXPECT_EQ(at.error, row.error);
            continue;
        }
        ASSERT_TRUE(at.position) << at.error.toStdString();
        EXPECT_EQ(at.position->index, row.index);
    }

    // A shot with no text at all has nothing to fingerprint: its id is all it has.
    EXPECT_EQ(gt::shot_identity(Json{{"storyboard", "1-02"}, {"img_prompt", " "}, {"scene_name", ""}}),
              (Json{{"storyboard", "1-02"}}));
    // Text inside the prompt counts down to the punctuation, so an added full stop gives another
    // fingerprint.
    EXPECT_NE(gt::shot_fingerprint(shot("1-02", "乙回头")), gt::shot_fingerprint(shot("1-02", "乙回头 。")));
    // The id does not enter the fingerprint, since renumbering changes it. Blanks around the
    // prompt do not count either, including the full-width space U+3000.
    EXPECT_EQ(gt::shot_fingerprint(shot("1-02", "乙回头")), gt::shot_fingerprint(shot("9-09", " 乙回头\u3000")));
}

// A file another program rewrote since the window last read or wrote it: the
// task's record is found in the text the window knew and paired into the
// file as a reread pairs them; where nothing surely continues it, nothing
// is written and the task is told apart from one whose record is plainly
// not there. A file changed only by the program's own writes is not paired.
TEST_F(WriteBack, ARecordIsPairedIntoAFileAnotherProgramRewrote)
{
    const auto shot = [](const char* prompt) { return Json{{"storyboard", ""}, {"img_prompt", prompt}}; };
    // The prompts are long and clearly different, so that a lightly edited one still resembles its
    // old self more than its neighbours.
    Json shots = Json::array({shot("雪夜，客栈门口，张三推门而入，中景"), shot("柜台后，掌柜探出头满脸堆笑，近景"),
                              shot("角落里，李四低头擦拭一柄旧刀，特写"), shot("店小二端着热酒穿过大堂，全景"),
                              shot("窗边，王五倚窗远望雪夜，远景"), shot("楼梯口，老板娘提着灯笼缓步下楼，中景")});
    // The ids start empty and are filled in here, before the list becomes the known text and
    // before identities are taken from it.
    renumber_storyboards(shots);
    const auto camera = [](const char* id, const char* angle, const char* prompt) {
        return Json{{"shot_id", id}, {"angle", angle}, {"camera_prompt", prompt}};
    };
    // Angle and prompt differ between the two set-ups, because a row below rewrites both ids and
    // leaves nothing else to tell them apart.
    const Json scenes =
        Json::array({Json{{"scene_name", "客栈"},
                          {"camera_setups", Json::array({camera("S1-A", "俯拍", "从二楼回廊俯看整个大堂，食客满座"),
                                                         camera("S1-B", "平视", "柜台前平视掌柜与账本，灯火摇曳")})}}});

    struct Row {
        const char* what;
        const char* list_key;
        // The list as the window last saw it. The file first holds this, and the task's identity
        // is computed from it.
        Json known;
        Json params;                         // the task's routing keys (identity from `known`)
        std::function<void(Json&)> outside;  // what the other program does to the list
        bool own_write = false;              // the program itself wrote the change
        Json pointer;                        // where the path lands; null: nowhere
        bool unplaced = false;
    };
    // Neither old key leads to the target afterwards: the added phrase changes its fingerprint,
    // and renumbering after the swap gives its old id to the shot now at index 2. Only pairing old
    // text with new finds it at index 3.
    const auto appended_swapped = [](Json& list) {
        for (Json& record : list)
            record["img_prompt"] = record.value("img_prompt", "") + "，路灯昏黄";
        std::swap(list[2], list[3]);
        renumber_storyboards(list);
    };
    const std::vector<Row> rows = {
        {"a phrase appended to every prompt, the target swapped with the next shot",
         "shots",
         shots,
         {{"shot_index", 2}, {"target", "storyboard_image"}},
         appended_swapped,
         false,
         Json::array({"shots", 3, "img_file_path"}),
         false},
        {"a new shot put first, every shot renumbered",
         "shots",
         shots,
         {{"shot_index", 4}, {"target", "storyboard_image"}},
         [](Json& list) {
             // The new record has no id until the renumbering below, which must come after the
             // insertion. The target moves from 4 to 5, and the full stop added to each prompt
             // rules out an exact fingerprint match.
             list.insert(list.begin(), Json{{"img_prompt", "城楼上更夫敲响梆子，夜色深沉"}});
             for (Json& record : list)
                 record["img_prompt"] = record.value("img_prompt", "") + "。";
             renumber_storyboards(list);
         },
         false,
         Json::array({"shots", 5, "img_file_path"}),
         false},
        {"the target rewritten past recognition",
         "shots",
         shots,
         {{"shot_index", 2}, {"target", "storyboard_image"}},
         [](Json& list) { list[2]["img_prompt"] = "正午，码头边渔船靠岸，渔民卸下满舱的鱼"; },
         false,
         nullptr,
         true},
        {"the target's prompt changed by the program's own write",
         "shots",
         shots,
         {{"shot_index", 2}, {"target", "storyboard_image"}},
         [](Json& list) { list[2]["img_prompt"] = "角落里，李四低头擦拭一柄旧刀，近景"; },
         true,
         nullptr,
         false},
        {"every set-up id rewritten, the two set-ups swapped",
         "scenes",
         scenes,
         {{"scene_index", 0}, {"camera_index", 0}, {"target", "camera_image"}},
         [](Json& list) {
             // The new array is built from copies before it is assigned, so the swap does not read
             // overwritten elements. The old S1-A ends at index 1 with id 1B, so the letters
             // suggest the wrong set-up and the path must follow the angle and prompt.
             Json& setups = list[0]["camera_setups"];
             setups = Json::array({setups[1], setups[0]});
             setups[0]["shot_id"] = "1A";
             setups[1]["shot_id"] = "1B";
         },
         false,
         Json::array({"scenes", 0, "camera_setups", 1, "img_file_path"}),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own file, so text noted for one path cannot affect another row. The
        // order matters: the known list is written, then noted with the stamp the file has at that
        // moment, and only afterwards changed.
        const QString path =
            write(QStringLiteral("%1.json").arg(QString::fromUtf8(row.what)), Json{{row.list_key, row.known}});
        // As the window read the file.
        own_writes::note_known_text(path, file_stamp(path),
                                    std::make_shared<const std::string>(read_bytes(path).toStdString()));
        Json params = row.params;
        // Looked up in the known list, not the changed one, because a task keeps the identity its
        // record had when the task was created.
        const Json& record = row.known[static_cast<size_t>(
            json_int(params, std::string(row.list_key) == "shots" ? "shot_index" : "scene_index", 0))];
        params[gt::TARGET_IDENTITY_KEY] =
            std::string(row.list_key) == "shots"
                ? gt::shot_identity(record)
                : gt::camera_identity(
                      record, record["camera_setups"][static_cast<size_t>(json_int(params, "camera_index", 0))]);
        Json changed = Json{{row.list_key, row.known}};
        row.outside(changed[row.list_key]);
        // The two writers stand for the two sources of change. write_document_text is the
        // program's own write, after which a small prompt edit is a plain refusal; write_json_file
        // plays the other program, whose changes are to be paired.
        if (row.own_write)
            write_document_text(path, dump_file_form(changed));
        else
            write_json_file(path, changed);
        const QByteArray before = read_bytes(path);

        const wb::WriteBackResult r = wb::write_task_result(task("image", path, params), QStringLiteral("/p/out.jpg"));
        // Checked before the branch, so a successful write must also leave unplaced false. Of the
        // two refusals, only the rewritten target sets it.
        EXPECT_EQ(r.unplaced, row.unplaced);
        if (row.pointer.is_null()) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(read_bytes(path), before);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // Starts from the changed list, not the known one: the other program's edits must survive,
        // with the path as the single addition.
        Json expected = changed;
        Json* at = &expected;
        for (const Json& step : row.pointer)
            at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<size_t>()];
        *at = "/p/out.jpg";
        EXPECT_EQ(read(path), expected);
    }
}

}  // namespace
}  // namespace cq::test
