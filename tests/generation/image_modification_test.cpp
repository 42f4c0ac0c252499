/*
 * Drives picture modification from request to result against a fake window and a project folder on
 * disk. A request opens an editor or a history, the accepted answer becomes a queued job with a
 * sidecar JSON beside its save path, and worker passes write the finished picture into the record
 * it was asked for. With the fakes, a test first calls the flow and then fires the callback the
 * fake assistants stored, so the request has to come before the answer. The last fixture puts real
 * dialogs in place of the fakes and clicks through them. Routing and the sidecar store are checked
 * without a window.
 */
#include "generation/widgets/image_modification.h"
#include "assistants/image_meta.h"
#include "assistants/widgets/annotation_canvas.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "assistants/widgets/image_history_dialog.h"
#include "assistants/widgets/program_assistants.h"
#include "generation/task_worker.h"
#include "generation/widgets/resource_image_flows.h"

#include "picture_flow_fixture.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDirIterator>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace cq::test {
namespace {

namespace im = image_modification;
namespace rif = resource_image_flows;

// The context of the last on_modify_image the fake window received.
Json logged_context(const FakeViewHost& host, const char* call)
{
    // Walked from the newest call back, so a test that triggers the same call several times gets
    // the latest context. The JSON is taken from the first brace to the end of the logged line;
    // with no matching call the result is a null value.
    for (auto it = host.calls.crbegin(); it != host.calls.crend(); ++it) {
        if (it->startsWith(QLatin1String(call)))
            return parse_json_text(it->mid(it->indexOf(QLatin1Char('{'))).toStdString());
    }
    return Json();
}

// Sub-folders are walked too, because sidecars lie in a folder per kind of picture below the
// history root. QDirIterator promises no sorted order, so callers should look at the number of
// files and not at their positions.
QStringList files_in(const QString& folder, const QString& pattern)
{
    QStringList found;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// _regenerate_from_history's answer, once its claim has come back.
bool regenerated(ViewHost& host, const Json& options, const Json& meta, const Json& context,
                 const im::OpenedRecord& opened = {})
{
    // The answer comes through a callback, which answer_of turns into a return value. A test that
    // has to look at the state between the call and its answer must call _regenerate_from_history
    // itself.
    return answer_of(
        [&](SubmissionAnswer answer) { im::_regenerate_from_history(host, options, meta, context, opened, answer); });
}

// Adds a character document to the picture fixture. The three paths are members so that tests can
// compare against them, and they stay empty until open_characters() has run.
class ImageModification : public PictureFlowTest {
protected:
    // A character whose multi-angle sheet is about to be modified.
    void open_characters()
    {
        costume = picture(QStringLiteral("人物定妆图/林月_定妆图.jpg"));
        sheet = picture(QStringLiteral("人物多视角参考图/林月_多视角参考图.jpg"));
        // Two characters, the second with an empty sheet: a result written at the wrong index
        // would show up there. Calling this again opens the document anew, which one test uses to
        // replace it under an open history.
        character_file = open_document(
            KIND_CHARACTER, QStringLiteral("人物.json"),
            Json::array({Json{{"name", "林月"}, {"costume_image_file_path", ss(costume)}, {"img_file_path", ss(sheet)}},
                         Json{{"name", "周沉"}, {"img_file_path", ""}}}));
    }

    QString costume, sheet, character_file;
};

// Follows one modification all the way: the panel's request is logged by the fake window, its
// context is handed to on_modify_image, the accepted editor queues a job and the worker writes the
// result into the character file.
TEST_F(ImageModification, ACharacterSheetModificationIsQueuedAndItsResultLandsInThatCharactersField)
{
    open_characters();
    // Set before the request so that the job can be checked for carrying the project's path.
    host.set_project_context(QStringLiteral("/p/项目.aiproj"));
    // The fake window only records the request, so the next step has to read the context from its
    // log and pass it on by hand.
    rif::modify_image(host, KIND_CHARACTER, sheet, QStringLiteral("img_file_path"), 0);
    const Json context = logged_context(host, "on_modify_image");
    const QString save_dir = QDir(dir.path()).filePath(QStringLiteral("历史记录/成图修改/人物多视角参考图"));
    EXPECT_EQ(context["target"], "character_image");
    EXPECT_EQ(context["resource_index"], 0);
    EXPECT_EQ(context["resource_field"], "img_file_path");
    EXPECT_EQ(context["default_aspect_ratio"], "16:9");
    EXPECT_EQ(context["history_subdir"], "人物多视角参考图");
    // Compared after cleanPath, so that a doubled separator or a dot segment in the path does not
    // count as a difference.
    EXPECT_EQ(QDir::cleanPath(qs(context["save_dir"].get<std::string>())), save_dir);

    im::on_modify_image(host, sheet, context);
    ASSERT_EQ(assistants->edit_requests.size(), 1u);
    const ImageEditRequest& request = assistants->edit_requests.front();
    EXPECT_EQ(request.title, QStringLiteral("修改成图"));
    EXPECT_EQ(request.default_aspect_ratio, QStringLiteral("16:9"));
    EXPECT_EQ(request.history_subdir, QStringLiteral("人物多视角参考图"));
    // The request carries the history root and the sub-folder separately; joined, they give the
    // save_dir checked above.
    EXPECT_EQ(QDir::cleanPath(request.history_base_dir),
              QDir(dir.path()).filePath(QStringLiteral("历史记录/成图修改")));

    // The user loaded an earlier modification into the editor and marked it.
    const QString earlier = picture(QStringLiteral("历史记录/成图修改/人物多视角参考图/林月_v1.jpg"));
    FakeImageEditor editor;
    // The base picture differs from the sheet the request was made for. That is what makes
    // original_path and root_original_path differ in the sidecar below, and why the result's name
    // starts with the earlier version's name.
    editor.base = earlier;
    editor.options = Json{{"model", "nano-banana-2"}, {"aspect_ratio", "16:9"}, {"prompt", "把披风改成红色"},
                          {"resolution", "2K"},       {"mode", "fast"},         {"num_result", 1}};
    assistants->edit_accepted(editor);

    EXPECT_TRUE(prompt_lines().isEmpty());  // queued quietly
    EXPECT_EQ(host.calls.last(), QStringLiteral("show_status 成图修改任务已加入离线生成队列，完成后会自动回填。"));
    // One wake for one queued job, so the worker learns of it without being asked.
    EXPECT_EQ(worker.wakes, 1);
    const Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const Json& params = tasks[0]["params"];
    const QString save_path = qs(params["save_path"].get<std::string>());
    // Has to stop the test when it fails, because front() on an empty list is undefined.
    ASSERT_EQ(editor.exported.size(), 1);
    // The order counts: the base picture first, the marked copy after it.
    EXPECT_EQ(params["file_urls"], json_text_array({earlier, editor.exported.front()}));
    // The context said character_image; the job uses the shorter name, while the sidecar further
    // down keeps the longer one.
    EXPECT_EQ(params["target"], "character");
    EXPECT_EQ(params["resource_index"], 0);
    EXPECT_EQ(params["resource_field"], "img_file_path");
    EXPECT_EQ(params["json_path"], ss(character_file));
    EXPECT_EQ(params["project_path"], "/p/项目.aiproj");
    EXPECT_EQ(params["resolution"], "2K");
    EXPECT_EQ(params["mode"], "fast");
    EXPECT_EQ(params["num_result"], 1);
    EXPECT_EQ(params["notify_on_complete"], true);
    // The save path and the document path stand at the task's top level as well as in its params,
    // and both places must agree.
    EXPECT_EQ(tasks[0]["save_path"], params["save_path"]);
    EXPECT_EQ(tasks[0]["json_path"], params["json_path"]);
    EXPECT_EQ(QFileInfo(save_path).absolutePath(), save_dir);
    // The name is built from the base picture's stem, the model, the ratio and the resolution:
    // nano-banana-2 becomes nano_banana_2 and 16:9 becomes 16x9, as neither is kept as written.
    // What follows the last underscore varies with the time and is not compared.
    EXPECT_TRUE(QFileInfo(save_path).fileName().startsWith(QStringLiteral("林月_v1_nano_banana_2_16x9_2K_")));

    // The sidecar names the base picture, the picture the history is kept
    // for, and the marked copy.
    const Json meta = read_json(image_history::meta_path_for(save_path));
    EXPECT_EQ(meta["original_path"], ss(earlier));
    EXPECT_EQ(meta["root_original_path"], ss(sheet));
    EXPECT_EQ(meta["annotated_path"], ss(editor.exported.front()));
    EXPECT_EQ(meta["target"], "character_image");
    EXPECT_EQ(meta["resource_index"], 0);
    EXPECT_EQ(meta["resource_field"], "img_file_path");
    EXPECT_EQ(meta["subdir"], "人物多视角参考图");
    EXPECT_EQ(meta["resolution"], "2K");
    // The job carries the mode but the sidecar of an editor's submission leaves it out. The
    // sidecar of a regeneration does record it, as the history test further down expects.
    EXPECT_FALSE(meta.contains("mode"));

    GenerationTaskWorker w;
    // Two passes bring the job to completed, and the single submission counted below shows that
    // the second pass does not send it again.
    w.run_pass();
    w.run_pass();
    EXPECT_EQ(task(qs(tasks[0]["task_id"].get<std::string>()))["status"], "completed");
    EXPECT_EQ(image_submissions(), 1u);
    const Json on_disk = read_json(character_file);
    // Just one field of one record may change: the same character's costume and the other
    // character's empty sheet must come through the write as they were.
    EXPECT_EQ(on_disk["characters"][0]["img_file_path"], ss(save_path));
    EXPECT_EQ(on_disk["characters"][0]["costume_image_file_path"], ss(costume));
    EXPECT_EQ(on_disk["characters"][1]["img_file_path"], "");
    EXPECT_FALSE(QImage(save_path).isNull());
}

// Covers two stops at different depths: a bad path ends before an editor is opened, a failed
// export ends after the user has accepted. Neither may leave a job, a sidecar or a wake behind.
TEST_F(ImageModification, NothingIsQueuedWhenThePictureIsMissingOrTheMarkedCopyCannotBeWritten)
{
    open_characters();
    // An empty path and a path to a file that does not exist get the same warning.
    for (const QString& path : {QString(), QDir(dir.path()).filePath(QStringLiteral("不存在.jpg"))}) {
        im::on_modify_image(host, path, Json{{"target", "character_image"}});
        EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 提示 | 图片文件不存在或路径无效"));
    }
    EXPECT_TRUE(assistants->edit_requests.empty());

    rif::modify_image(host, KIND_CHARACTER, costume, QStringLiteral("costume_image_file_path"), 0);
    im::on_modify_image(host, costume, logged_context(host, "on_modify_image"));
    FakeImageEditor editor;
    editor.base = costume;
    // The export fails after the editor was accepted, so the flow is past its path check and has
    // to stop on the export's own result.
    editor.export_ok = false;
    editor.options = Json{{"prompt", "换发型"}};
    assistants->edit_accepted(editor);
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 错误 | 标注图导出失败"));
    EXPECT_TRUE(all_tasks().empty());
    // The sidecar describes a job's result. With no job there will be no result, so nothing may be
    // written for it.
    EXPECT_TRUE(files_in(dir.path(), QStringLiteral("*.meta.json")).isEmpty());
    EXPECT_EQ(worker.wakes, 0);
}

// The missing resolution is treated in three ways: the job has no such key, the file name skips
// that part, and the sidecar keeps the key with a null value.
TEST_F(ImageModification, AModelWithoutResolutionGivesANameWithoutItAndANullResolutionInTheSidecar)
{
    const QString frame = picture(QStringLiteral("首帧图片/1-03.jpg"));
    open_document(KIND_STORYBOARD, QStringLiteral("分镜.json"),
                  Json::array({Json{{"storyboard", "1-01"}}, Json{{"storyboard", "1-02"}},
                               Json{{"storyboard", "1-03"}, {"final_img_prompt", "雨夜"}}}));
    host.shot_index = 0;  // another shot is shown: the context's shot counts
    im::on_modify_image(host, frame,
                        Json{{"target", "storyboard_image"},
                             {"shot_index", 2},
                             {"storyboard_field", "tail_frame_ref_path"},
                             {"history_subdir", "尾帧图"}});
    ASSERT_EQ(assistants->edit_requests.size(), 1u);
    // The prompt offered to the user is the final_img_prompt of shot 2, the one the context names.
    // The shown shot 0 has no such text, so a mix-up would give something else.
    EXPECT_EQ(assistants->edit_requests[0].default_prompt, QStringLiteral("雨夜"));
    FakeImageEditor editor;
    editor.base = frame;
    editor.options = Json{{"prompt", "加一盏灯"}, {"model", "seedream-4"}, {"aspect_ratio", "9:16"}};
    assistants->edit_accepted(editor);

    const Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const Json& params = tasks[0]["params"];
    EXPECT_EQ(params["shot_index"], 2);
    EXPECT_EQ(params["storyboard_field"], "tail_frame_ref_path");
    // Absent here but null in the sidecar: readers of the two must not expect the same form.
    EXPECT_FALSE(params.contains("resolution"));
    const QString save_path = qs(params["save_path"].get<std::string>());
    // The closing 2 is the first digit of the timestamp's year, which follows the ratio directly
    // when there is no resolution between them.
    EXPECT_TRUE(save_path.contains(QStringLiteral("/历史记录/成图修改/尾帧图/1-03_seedream_4_9x16_2")));
    EXPECT_TRUE(read_json(image_history::meta_path_for(save_path))["resolution"].is_null());
}

// One record field, one job: a second 提交修改 for a record that has a
// pending or processing image job is refused in the words of the record's own
// generation before anything is exported or written.
TEST_F(ImageModification, ASecondSubmissionForARecordWithAJobIsRefusedBeforeItsCopyIsExported)
{
    open_characters();
    const QString frame = picture(QStringLiteral("首帧图片/1-02.jpg"));
    const QString storyboard = open_document(KIND_STORYBOARD, QStringLiteral("分镜.json"),
                                             Json::array({Json{{"storyboard", "1-01"}, {"org_story_part", "雨夜"}},
                                                          Json{{"storyboard", "1-02"}, {"org_story_part", "街口"}}}));
    const QString scenes = open_document(
        KIND_SCENE, QStringLiteral("场景.json"),
        Json::array({Json{{"scene_name", "渡口"}, {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}}})}}}));
    // One row for each kind of record field that can hold a job: a label for failure messages, the
    // context that names the field, and the whole prompt line the second submission must show.
    struct Case {
        const char* what;
        Json context;
        const char* refusal;
    };
    // The wording depends on the field and not just on the record: shot 1 has one text for its
    // first frame and another for its tail frame.
    const std::vector<Case> cases = {
        {"a shot's first frame", Json{{"target", "storyboard_image"}, {"shot_index", 1}, {"json_path", ss(storyboard)}},
         "information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。"},
        {"a shot's tail frame",
         Json{{"target", "storyboard_image"},
              {"shot_index", 1},
              {"storyboard_field", "tail_frame_ref_path"},
              {"json_path", ss(storyboard)}},
         "information 提示 | 当前分镜已有生成中的图片任务，请勿重复提交。"},
        {"a scene's whole view", Json{{"target", "scene_whole_view"}, {"scene_index", 0}, {"json_path", ss(scenes)}},
         "information 提示 | 已有生成中的场景全景图任务，跳过"},
        {"a scene's special view",
         Json{{"target", "scene_multi_view"}, {"scene_index", 0}, {"view_type", "top_down"}, {"json_path", ss(scenes)}},
         "information 提示 | 已有生成中的正上方垂直俯视图任务，跳过"},
        {"a set-up",
         Json{{"target", "camera_image"}, {"scene_index", 0}, {"camera_index", 0}, {"json_path", ss(scenes)}},
         "information 提示 | 已有生成中的机位图任务，跳过"},
        {"a character's sheet",
         Json{{"target", "character_image"},
              {"resource_index", 0},
              {"resource_field", "img_file_path"},
              {"json_path", ss(character_file)}},
         "information 提示 | 当前人物已有生成中的生成多视角参考图任务，请勿重复提交。"},
    };
    for (const Case& c : cases) {
        // The same picture is used in every row, so it is the context, and not the picture, that
        // decides which record is claimed.
        im::on_modify_image(host, frame, c.context);
        FakeImageEditor first;
        first.base = frame;
        first.options = Json{{"prompt", "加一盏灯"}};
        assistants->edit_accepted(first);
        // A single true means the editor was told that its submission went through. The comparison
        // also fails when the answer came twice or not at all.
        ASSERT_EQ(first.answers, std::vector<bool>{true}) << c.what;
        // Cleared so that the prompts compared below can come from the second submission alone.
        host.fake_prompts.shown.clear();

        // A copy of the first editor with its results emptied: both submissions carry the same
        // picture and options, and the job already queued is all that sets them apart.
        FakeImageEditor second = first;
        second.exported.clear();
        second.answers.clear();
        // The same stored callback is fired again, as if 提交修改 were pressed twice for one request;
        // no new request is made in between.
        assistants->edit_accepted(second);
        EXPECT_EQ(prompt_lines(), QStringList{u(c.refusal)}) << c.what;
        EXPECT_TRUE(second.exported.isEmpty()) << c.what;
        EXPECT_TRUE(second.answers.empty()) << c.what;  // no export was started
        const Json tasks = all_tasks();
        ASSERT_EQ(tasks.size(), 1u) << c.what;
        // Done with: the next case starts on free records.
        ASSERT_TRUE(gt::remove_task(qs(tasks[0]["task_id"].get<std::string>())).first);
    }
    // One sidecar per accepted submission: removing a job leaves its sidecar on disk, and the
    // refused second submissions have added none.
    EXPECT_EQ(files_in(dir.path(), QStringLiteral("*.meta.json")).size(), cases.size());
    EXPECT_EQ(worker.wakes, static_cast<int>(cases.size()));
}

// The claim follows the record, not its place: a shot moved down by an
// insert above it is still the one with the job, and the shot now at its
// old place is free. A record taken while a copy was exported refuses that
// copy's job, and the copy and its sidecar go; so does a regeneration from
// the history.
TEST_F(ImageModification, TheClaimIsTheRecordsWhereverItMovedAndALateRefusalLeavesNothing)
{
    const QString frame = picture(QStringLiteral("首帧图片/1-01.jpg"));
    const QString storyboard = open_document(KIND_STORYBOARD, QStringLiteral("分镜.json"),
                                             Json::array({Json{{"storyboard", "1-01"}, {"org_story_part", "雨夜"}}}));
    // The index is looked up in the list as it stands at the call, so 1 after the insert below
    // means the shot that 0 meant before. The editor is taken by reference because its export may
    // be finished, and its answers read, after the helper has returned.
    const auto submit = [&](int shot, FakeImageEditor& editor) {
        im::on_modify_image(host, frame,
                            Json{{"target", "storyboard_image"}, {"shot_index", shot}, {"json_path", ss(storyboard)}});
        editor.base = frame;
        editor.options = Json{{"prompt", "加一盏灯"}};
        assistants->edit_accepted(editor);
    };
    FakeImageEditor early;
    FakeImageEditor late;
    // Held exports keep both submissions between the first look at the record and the claim. This
    // is the gap in which another job can take the record.
    early.hold_exports = late.hold_exports = true;
    submit(0, early);
    submit(0, late);  // the record is still free: its copy is exported too
    ASSERT_EQ(early.held.size(), 1u);
    ASSERT_EQ(late.held.size(), 1u);
    // The order of finishing decides who gets the record. The early one claims it; the late one
    // passed the check before its export, but fails when it comes to claim.
    early.finish_export(0);
    late.finish_export(0);
    EXPECT_EQ(early.answers, std::vector<bool>{true});
    EXPECT_EQ(late.answers, std::vector<bool>{false});  // the editor stays open
    EXPECT_EQ(prompt_lines(), QStringList{u("information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。")});
    ASSERT_EQ(all_tasks().size(), 1u);
    // The winner's copy must stay because its job sends that file. The loser's copy belongs to no
    // job and is removed.
    EXPECT_TRUE(QFileInfo::exists(early.exported.front()));
    EXPECT_FALSE(QFileInfo::exists(late.exported.front()));
    const QStringList sidecars = files_in(dir.path(), QStringLiteral("*.meta.json"));
    ASSERT_EQ(sidecars.size(), 1);

    const Json entry{{"original_path", ss(frame)},
                     {"file_path", ss(frame)},
                     {"no_mask", true},
                     {"target", "storyboard_image"},
                     {"shot_index", 0}};
    EXPECT_FALSE(regenerated(host, Json{{"prompt", "改成清晨"}}, entry, Json{{"json_path", ss(storyboard)}}));
    EXPECT_EQ(files_in(dir.path(), QStringLiteral("*.meta.json")), sidecars);

    // A shot inserted above: the shot with the job is the second now.
    Json& shots = (*host.space.data(KIND_STORYBOARD))["shots"];
    // The insert is made in the open document's data, while the queued job still carries the
    // position 0. Both shots bear the number 1-01, so it is the story text that tells them apart.
    shots.insert(shots.begin(), Json{{"storyboard", "1-01"}, {"org_story_part", "清晨"}});
    host.fake_prompts.shown.clear();
    FakeImageEditor moved;
    // A check by position would get both of these wrong: it would let shot 1 through, although it
    // has the job, and refuse the new shot 0, which is free.
    submit(1, moved);
    EXPECT_EQ(prompt_lines(), QStringList{u("information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。")});
    EXPECT_TRUE(moved.exported.isEmpty());
    FakeImageEditor inserted;
    submit(0, inserted);
    EXPECT_EQ(inserted.answers, std::vector<bool>{true});
    EXPECT_EQ(all_tasks().size(), 2u);
}

// The history the editor opens from its own button makes a picture again as
// the picture's own history does, for the shot the editor was opened for.
TEST_F(ImageModification, TheEditorsOwnHistoryMakesAPictureAgain)
{
    const QString frame = picture(QStringLiteral("首帧图片/1-02.jpg"));
    const QString storyboard = open_document(KIND_STORYBOARD, QStringLiteral("分镜.json"),
                                             Json::array({Json{{"storyboard", "1-01"}, {"org_story_part", "清晨"}},
                                                          Json{{"storyboard", "1-02"}, {"org_story_part", "雨夜"}}}));
    im::on_modify_image(host, frame,
                        Json{{"target", "storyboard_image"}, {"shot_index", 1}, {"json_path", ss(storyboard)}});
    ASSERT_EQ(assistants->edit_requests.size(), 1u);
    // Taken as a copy, so that what is called below does not depend on the list the fake keeps.
    const ImageEditRequest request = assistants->edit_requests.front();
    ASSERT_TRUE(request.regenerate);
    // The entry names no target and no shot. The job's storyboard_image and shot 1 below can
    // therefore only come from the context the editor was opened with.
    const Json meta{{"original_path", ss(frame)}, {"file_path", ss(frame)}, {"no_mask", true}};
    EXPECT_TRUE(RegenerateCall{request.regenerate}(Json{{"prompt", "改成清晨"}}, meta));
    const Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["params"]["target"], "storyboard_image");
    EXPECT_EQ(tasks[0]["params"]["shot_index"], 1);
    EXPECT_EQ(tasks[0]["params"]["prompt"], "改成清晨");
}

// Each row gives a target and the positions known, and expects three things: whether a result
// could be written back, the target name for the job, and the keys the job would carry. Refused
// rows with a known target still return their keys, so the missing value can be seen in them.
TEST(ModificationRoute, EachTargetNeedsAllTheKeysItsResultIsWrittenBy)
{
    struct Case {
        const char* target;
        im::RouteValues values;
        bool ok;
        const char* task_target;
        Json keys;
    };
    // Values not set here keep their defaults, which appear in the rows below as -1 for an index
    // and as empty text for a view or a resource field. A shot's field defaults to img_file_path.
    im::RouteValues shot;
    shot.shot_index = 4;
    im::RouteValues no_shot;
    im::RouteValues scene;
    scene.scene_index = 1;
    // Copied from the plain scene, so each variant differs from it by one value and a changed
    // result can be put down to that value.
    im::RouteValues special = scene;
    special.view_type = QStringLiteral("top_down");
    // A view is given but it is not a known one: the route must check the value and not merely
    // that there is one.
    im::RouteValues odd_view = scene;
    odd_view.view_type = QStringLiteral("side");
    im::RouteValues camera = scene;
    camera.camera_index = 2;
    im::RouteValues resource;
    resource.resource_index = 3;
    resource.resource_field = QStringLiteral("three_view_img_file_path");
    im::RouteValues no_field;
    no_field.resource_index = 3;
    // Example: camera_image with scene 1 and camera 2 is accepted, while the same target with
    // scene 1 alone is refused and shows camera_index -1. The name prop_image is shortened to
    // prop, character passes as it is, and an unknown or empty target yields no keys.
    const std::vector<Case> cases = {
        {"storyboard_image", shot, true, "storyboard_image",
         Json{{"shot_index", 4}, {"storyboard_field", "img_file_path"}}},
        {"storyboard_image", no_shot, false, "storyboard_image",
         Json{{"shot_index", -1}, {"storyboard_field", "img_file_path"}}},
        {"scene_whole_view", scene, true, "scene_whole_view", Json{{"scene_index", 1}}},
        {"scene_multi_view", special, true, "scene_multi_view", Json{{"scene_index", 1}, {"view_type", "top_down"}}},
        {"scene_multi_view", odd_view, false, "scene_multi_view", Json{{"scene_index", 1}, {"view_type", "side"}}},
        {"scene_multi_view", scene, false, "scene_multi_view", Json{{"scene_index", 1}, {"view_type", ""}}},
        {"camera_image", camera, true, "camera_image", Json{{"scene_index", 1}, {"camera_index", 2}}},
        {"camera_image", scene, false, "camera_image", Json{{"scene_index", 1}, {"camera_index", -1}}},
        {"prop_image", resource, true, "prop",
         Json{{"resource_index", 3}, {"resource_field", "three_view_img_file_path"}}},
        {"character", no_field, false, "character", Json{{"resource_index", 3}, {"resource_field", ""}}},
        {"", shot, false, "", Json::object()},
        {"poster", shot, false, "poster", Json::object()},
    };
    for (const Case& c : cases) {
        const im::TaskRoute r = im::route_modification(QString::fromUtf8(c.target), c.values);
        EXPECT_EQ(r.ok, c.ok) << c.target;
        EXPECT_EQ(r.target, QString::fromUtf8(c.task_target)) << c.target;
        EXPECT_EQ(r.keys, c.keys) << c.target;
    }
}

// Supplies a scene document and one history entry that points into it: scene 1, camera 2, which is
// the third set-up of the second scene. The two path members are filled by camera_entry(), so a
// test must call that before it reads them.
class ModificationHistory : public ImageModification {
protected:
    // A scene file with two scenes, the second with three set-ups.
    QString open_scenes()
    {
        // The first scene has no set-ups, so an index taken from the wrong scene finds nothing in
        // place of a look-alike.
        return open_document(
            KIND_SCENE, QStringLiteral("场景.json"),
            Json::array({Json{{"scene_name", "客栈"}},
                         Json{{"scene_name", "渡口"},
                              {"camera_setups", Json::array({Json{{"shot_id", "S2-A"}}, Json{{"shot_id", "S2-B"}},
                                                             Json{{"shot_id", "S2-C"}}})}}}));
    }

    // A history entry of the camera set-up S2-C: its picture, its marked
    // copy and the original it was made from.
    Json camera_entry()
    {
        // The paths are the same at each call, so a test may call this again to get an entry that
        // compares equal to an earlier one.
        original = picture(QStringLiteral("机位图/S2-C.jpg"));
        annotated = picture(QStringLiteral("历史记录/成图修改/机位图/S2-C_modified_20250302_140305.png"));
        const QString result =
            picture(QStringLiteral("历史记录/成图修改/机位图/S2-C_nano_banana_2_1x1_20250302_140310.jpg"));
        // The entry has no resolution, mode or number of results. Where a regenerated job carries
        // them, they come from the options chosen in the history.
        return Json{{"original_path", ss(original)},
                    {"annotated_path", ss(annotated)},
                    {"prompt", "换成黄昏"},
                    {"model", "nano-banana-2"},
                    {"aspect_ratio", "1:1"},
                    {"target", "camera_image"},
                    {"scene_index", 1},
                    {"camera_index", 2},
                    {"subdir", "机位图"},
                    {"file_path", ss(result)},
                    {"no_mask", false}};
    }

    // What the scene panel asks with for the set-up S2-C: the record the
    // history is opened from.
    Json camera_context(const QString& scene_file) const
    {
        return Json{{"target", "camera_image"},
                    {"scene_index", 1},
                    {"camera_index", 2},
                    {"json_path", ss(scene_file)},
                    {"history_subdir", "机位图"}};
    }
    // Captures the record the positions point at now. A test that calls the regeneration directly
    // has to pass this itself, whereas a history opened through select_history_image gets its
    // record from the context.
    im::OpenedRecord camera_opened(const QString& scene_file)
    {
        im::RouteValues at;
        at.scene_index = 1;
        at.camera_index = 2;
        return im::OpenedRecord::capture(host, QStringLiteral("camera_image"), at, scene_file);
    }

    QString original, annotated;
};

// The same entry is asked for twice and only the context differs: without a target it is refused,
// with one it is queued. The options chosen then go into the job, with the prompt trimmed.
TEST_F(ModificationHistory, RegeneratingAnEntryRequeuesItWithItsRecordedTargetAndTheChosenOptions)
{
    const QString scene_file = open_scenes();
    const Json entry = camera_entry();
    // Asked without naming a record, the history has nowhere sure to send a
    // picture made again: the sidecar's positions are of the day it was made.
    im::select_history_image(host, original, Json{{"json_path", ss(scene_file)}, {"history_subdir", "机位图"}}, {});
    ASSERT_TRUE(assistants->regenerate);
    EXPECT_FALSE(assistants->regenerate(Json{{"prompt", "换成黄昏"}}, entry));
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 提示 | 无法确定回填目标"));
    EXPECT_TRUE(all_tasks().empty());

    // The scene panel names the set-up it opens the history from.
    assistants->history_requests.clear();
    im::select_history_image(host, original, camera_context(scene_file), {});
    ASSERT_EQ(assistants->history_requests.size(), 1u);
    EXPECT_EQ(assistants->history_requests[0].mode, QStringLiteral("apply"));
    EXPECT_EQ(assistants->history_requests[0].original_path, original);
    ASSERT_TRUE(assistants->regenerate);

    // The blanks around the prompt are there on purpose: the job below must carry it without them.
    const Json options = {{"prompt", "  换成黄昏  "}, {"model", "nano-banana-2"}, {"aspect_ratio", "1:1"},
                          {"resolution", "4K"},       {"mode", "quality"},        {"num_result", 2}};
    EXPECT_TRUE(assistants->regenerate(options, entry));
    Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const Json& params = tasks[0]["params"];
    EXPECT_EQ(params["target"], "camera_image");
    EXPECT_EQ(params["scene_index"], 1);
    EXPECT_EQ(params["camera_index"], 2);
    EXPECT_EQ(params["prompt"], "换成黄昏");
    EXPECT_EQ(params["resolution"], "4K");
    EXPECT_EQ(params["mode"], "quality");
    EXPECT_EQ(params["num_result"], 2);
    // The source is the original and the marked copy made from it, not the picture the history
    // shows. Making a picture again thus repeats the edit and does not edit its result.
    EXPECT_EQ(params["file_urls"], json_text_array({original, annotated}));
    EXPECT_EQ(params["json_path"], ss(scene_file));
    // The job says what the record is as well as where it stands: scene 1 is 渡口 and its camera 2
    // is S2-C. The names still fit when the positions no longer do.
    EXPECT_EQ(params[gt::TARGET_IDENTITY_KEY], (Json{{"scene_name", "渡口"}, {"shot_id", "S2-C"}}));
    EXPECT_EQ(worker.wakes, 1);
    const QString save_path = qs(params["save_path"].get<std::string>());
    // The name starts from the original's stem, so it stays S2-C plus the new options and does not
    // grow with each round.
    EXPECT_TRUE(QFileInfo(save_path).fileName().startsWith(QStringLiteral("S2-C_nano_banana_2_1x1_4K_")));
    const Json meta = read_json(image_history::meta_path_for(save_path));
    // Two links are kept: regenerate_from points at the history picture that was chosen,
    // root_original_path at the picture the whole history belongs to.
    EXPECT_EQ(meta["regenerate_from"], entry["file_path"]);
    EXPECT_EQ(meta["root_original_path"], ss(original));
    EXPECT_EQ(meta["mode"], "quality");
    EXPECT_EQ(meta["num_result"], 2);
    EXPECT_EQ(meta["subdir"], "机位图");

    // Without marks only the source picture is sent (once the first job
    // has been sent and the set-up is free again).
    ASSERT_TRUE(
        gt::update_task(qs(tasks[0]["task_id"].get<std::string>()), Json{{"status", ss(gt::STATUS_SUBMITTED)}}).ok());
    // The marked copy still exists and is still named in the entry, so it is the no_mask flag
    // alone that keeps it out of the job.
    Json plain = entry;
    plain["no_mask"] = true;
    EXPECT_TRUE(assistants->regenerate(options, plain));
    tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1]["params"]["file_urls"], json_text_array({original}));
}

TEST_F(ModificationHistory, AnEntryWhoseResultCouldNotBeWrittenBackIsRefusedBeforeAnythingIsSent)
{
    const QString scene_file = open_scenes();
    open_document(KIND_STORYBOARD, QStringLiteral("分镜.json"),
                  Json::array({Json{{"storyboard", "1-01"}}, Json{{"storyboard", "1-02"}}}));
    host.shot_index = 1;  // a shot is shown, but nothing names it
    const Json entry = camera_entry();
    // The changes are laid over a copy of the full camera entry, key by key. A null is stored as a
    // value and does not remove the key, so in the last row scene_index is present but empty.
    struct Case {
        const char* why;
        Json meta_changes;
        Json context;
    };
    const std::vector<Case> cases = {
        {"a shot entry with a negative shot", Json{{"target", "storyboard_image"}, {"shot_index", -1}},
         Json{{"history_subdir", "首帧图"}}},
        {"no target anywhere", Json{{"target", ""}}, Json{{"json_path", ss(scene_file)}}},
        {"a special view without its view", Json{{"target", "scene_multi_view"}, {"camera_index", -1}},
         Json{{"json_path", ss(scene_file)}, {"history_subdir", "场景正上方垂直俯视图"}}},
        {"a set-up without its scene", Json{{"scene_index", nullptr}}, Json{{"json_path", ss(scene_file)}}},
    };
    for (const Case& c : cases) {
        Json meta = entry;
        for (auto it = c.meta_changes.begin(); it != c.meta_changes.end(); ++it)
            meta[it.key()] = it.value();
        // Cleared for each row, because the comparison below is with the whole list and expects
        // exactly one warning.
        host.fake_prompts.shown.clear();
        EXPECT_FALSE(regenerated(host, Json{{"prompt", "换成黄昏"}}, meta, c.context)) << c.why;
        EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("warning 提示 | 无法确定回填目标")}) << c.why;
    }
    EXPECT_TRUE(all_tasks().empty());
    EXPECT_EQ(worker.wakes, 0);
    // A worker pass after the refusals shows from the sending side too that nothing was left in
    // the queue.
    GenerationTaskWorker w;
    w.run_pass();
    EXPECT_EQ(image_submissions(), 0u);
}

// Each stop has its own prompt: no picture to start from, a missing marked copy the user does not
// want to skip, and a blank prompt. Just one call gets through, so the number of jobs stays at one
// to the end.
TEST_F(ModificationHistory, MissingPicturesAndAnEmptyPromptEndTheRegenerationWithTheirOwnAnswers)
{
    const QString scene_file = open_scenes();
    const Json context = camera_context(scene_file);
    const im::OpenedRecord opened = camera_opened(scene_file);
    const Json options = Json{{"prompt", "换成黄昏"}};

    // Both paths have to be gone. If only the original were missing, the history picture itself
    // would serve as the source, as a later test shows.
    Json no_pictures = camera_entry();
    no_pictures["original_path"] = ss(QDir(dir.path()).filePath(QStringLiteral("gone.jpg")));
    no_pictures["file_path"] = ss(QDir(dir.path()).filePath(QStringLiteral("gone_too.jpg")));
    EXPECT_FALSE(regenerated(host, options, no_pictures, context, opened));
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 提示 | 原图文件不存在，无法基于此历史图重新生成"));

    // The entry must be made before the file is removed, as camera_entry() is what sets annotated.
    // Its no_mask is false, and so the missing copy matters and the user is asked.
    Json no_marks = camera_entry();
    QFile::remove(annotated);
    // Used up in order: the first question gets No and ends the call, the second gets Yes and
    // queues the job without the marks.
    host.fake_prompts.answers = {false, true};
    EXPECT_FALSE(regenerated(host, options, no_marks, context, opened));
    EXPECT_EQ(prompt_lines().last(),
              QStringLiteral("ask 标注图缺失 | 该历史图对应的中间标注图不存在，是否跳过标注，仅以原图 + "
                             "提示词重新生成？"));
    EXPECT_TRUE(all_tasks().empty());
    EXPECT_TRUE(regenerated(host, options, no_marks, context, opened));  // Yes: without marks
    ASSERT_EQ(all_tasks().size(), 1u);
    EXPECT_EQ(all_tasks()[0]["params"]["file_urls"], json_text_array({original}));

    // The set-up already has a job at this point, yet the blank prompt is what the user hears
    // about: the text is checked before the record is claimed.
    EXPECT_FALSE(regenerated(host, Json{{"prompt", "   "}}, camera_entry(), context, opened));
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 提示 | 提示词不能为空"));
    EXPECT_EQ(all_tasks().size(), 1u);
}

// For a resource the flow writes the field itself, and the first histories are opened with an
// empty callback to show it. For a shot the path is handed to the caller's callback.
TEST_F(ModificationHistory, AnAppliedPictureGoesIntoTheResourceFieldHereAndToTheCallerOtherwise)
{
    open_characters();
    const QString older = picture(QStringLiteral("历史记录/成图修改/人物定妆图/林月_旧.jpg"));
    rif::show_modified_image_history(host, KIND_CHARACTER, costume, QStringLiteral("costume_image_file_path"), 0);
    const Json context = logged_context(host, "select_history_image");
    EXPECT_EQ(context["target"], "character_image");
    EXPECT_EQ(context["history_subdir"], "人物定妆图");
    EXPECT_EQ(context["json_path"], ss(character_file));

    im::select_history_image(host, costume, context, {});
    ASSERT_TRUE(assistants->history_accepted);
    EXPECT_EQ(assistants->history_requests[0].subdir, QStringLiteral("人物定妆图"));
    // Cleared so that the commit found below can only come from applying the picture.
    host.calls.clear();
    assistants->history_accepted(older, Json::object());
    EXPECT_EQ(record(KIND_CHARACTER, 0)["costume_image_file_path"], ss(older));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("commit character")));

    // Once the file was opened again, the open dialog's answer is dropped.
    im::select_history_image(host, costume, context, {});
    // Kept as a copy to stand for a dialog that is still open while the document under it is
    // replaced.
    const auto apply_late = assistants->history_accepted;
    open_characters();
    apply_late(costume, Json::object());
    EXPECT_EQ(record(KIND_CHARACTER, 0)["costume_image_file_path"], ss(costume));

    QStringList chosen;
    im::select_history_image(host, costume, Json{{"target", "storyboard_image"}, {"shot_index", 0}},
                             [&](const QString& path) { chosen << path; });
    // Two answers are given, a path and an empty one. The caller must hear of the first alone, so
    // an empty choice cannot blank the shot's picture.
    assistants->history_accepted(older, Json::object());
    assistants->history_accepted(QString(), Json::object());
    EXPECT_EQ(chosen, QStringList{older});
}

// The fallback root depends on HOME, so the test points it at a folder of its own and does not
// touch the real one.
TEST_F(ModificationHistory, WithNothingOpenTheFoldersAreInDocumentsFramemoorOfTheHomeFolder)
{
    TempDir home;
    // Put back before the first check: a failing ASSERT leaves the test early, and the tests after
    // it would otherwise run with the wrong home folder.
    const QByteArray saved_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString picture_path = picture(QStringLiteral("外部.jpg"));
    // Neither this context nor the next names a document or a history_subdir, so the root falls
    // back to the home folder and the sub-folder to 其他, which must exist afterwards.
    im::on_modify_image(host, picture_path, Json{{"target", "storyboard_image"}, {"shot_index", 0}});
    im::select_history_image(host, picture_path, Json::object(), {});
    qputenv("HOME", saved_home);

    const QString root = QDir(home.path()).filePath(QStringLiteral("Documents/Framemoor/历史记录/成图修改"));
    ASSERT_EQ(assistants->edit_requests.size(), 1u);
    EXPECT_EQ(QDir::cleanPath(assistants->edit_requests[0].history_base_dir), root);
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/其他")).isDir());
    ASSERT_EQ(assistants->history_requests.size(), 1u);
    EXPECT_EQ(QDir::cleanPath(assistants->history_requests[0].base_dir), root);
    EXPECT_EQ(assistants->history_requests[0].subdir, QStringLiteral("其他"));
}

TEST(ImageHistoryStore, TheRootIsFoundOnceAndTheSidecarSitsBesideItsPicture)
{
    // The history part is added to a plain folder and left alone on a path that already ends in
    // it, so passing a root through again does not nest one in another. An empty folder stays
    // empty and does not turn into a relative path.
    EXPECT_EQ(QDir::fromNativeSeparators(image_history::get_history_root(QStringLiteral("/p"))),
              QStringLiteral("/p/历史记录/成图修改"));
    EXPECT_EQ(QDir::fromNativeSeparators(image_history::get_history_root(QStringLiteral("/p/历史记录/成图修改"))),
              QStringLiteral("/p/历史记录/成图修改"));
    EXPECT_TRUE(image_history::get_history_root(QString()).isEmpty());
    // Only the last suffix is replaced: a.b_2K.jpg gives a.b_2K.meta.json, and the dot inside the
    // name stays.
    EXPECT_EQ(image_history::meta_path_for(QStringLiteral("/p/a.b_2K.jpg")), QStringLiteral("/p/a.b_2K.meta.json"));

    TempDir d;
    const QString picture = QDir(d.path()).filePath(QStringLiteral("x.jpg"));
    image_history::save_image_meta(picture, Json{{"prompt", "雨夜"}, {"resolution", nullptr}});
    // The exact text is compared: two blanks of indent, Chinese characters written as they are,
    // null kept as a value, and no line break at the end.
    EXPECT_EQ(read_text(QDir(d.path()).filePath(QStringLiteral("x.meta.json"))),
              QStringLiteral("{\n  \"prompt\": \"雨夜\",\n  \"resolution\": null\n}"));
    // A folder that cannot hold the sidecar is only logged.
    image_history::save_image_meta(QStringLiteral("/proc/none/x.jpg"), Json::object());
}

// An entry's paths and names come from a file on disk and can hold anything. Paths must prove to
// be pictures before they are sent, and names are flattened before they become part of a save
// path.
TEST_F(ModificationHistory, FilesASidecarNamesAreSentOnlyWhenTheyArePicturesAndNamesStayInTheirFolder)
{
    const QString scene_file = open_scenes();
    // The suffix says picture but the content is text, so a check by name or by existence alone
    // would let it through.
    const QString secret = QDir(dir.path()).filePath(QStringLiteral("notes.jpg"));
    write_text(secret, QStringLiteral("not a picture, and not to be sent"));
    Json entry = camera_entry();
    entry["original_path"] = ss(secret);
    entry["annotated_path"] = ss(secret);
    entry["subdir"] = "../../外面";
    // One answer for the one question expected, whether to go on without the marked copy.
    host.fake_prompts.answers = {true};
    EXPECT_TRUE(regenerated(host, Json{{"prompt", "换成黄昏"}, {"model", "../../x"}}, entry,
                            Json{{"json_path", ss(scene_file)}}, camera_opened(scene_file)));
    // The marked copy "does not exist" as a picture: asked, then left out;
    // the source falls back to the history picture itself.
    EXPECT_EQ(
        prompt_lines().first(),
        QStringLiteral("ask 标注图缺失 | 该历史图对应的中间标注图不存在，是否跳过标注，仅以原图 + 提示词重新生成？"));
    const Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const Json& params = tasks[0]["params"];
    EXPECT_EQ(params["file_urls"], Json::array({entry["file_path"]}));
    const QString save_path = qs(params["save_path"].get<std::string>());
    const QString root = QDir(dir.path()).filePath(QStringLiteral("历史记录/成图修改"));
    // The slashes become underscores while the dots stay: ../../外面 turns into .._.._外面, a single
    // folder directly below the history root.
    EXPECT_EQ(QFileInfo(save_path).absolutePath(), root + QStringLiteral("/.._.._外面"));
    // The history picture has become the source, so its whole stem, old timestamp included, starts
    // the new name. The model is flattened like the folder: ../../x gives .._.._x.
    EXPECT_TRUE(
        QFileInfo(save_path).fileName().startsWith(QStringLiteral("S2-C_nano_banana_2_1x1_20250302_140310_.._.._x_")))
        << save_path.toStdString();
}

// The task worker holds the task file's lock for a whole rewrite of its
// jobs: a claim waits for it on a thread of its own while the window goes
// on, and its answer comes once the claim has it.
TEST_F(ModificationHistory, TheClaimWaitsForTheTaskFileOffTheWindowsThread)
{
    const QString scene_file = open_scenes();
    // Holds the task file's lock from here until release(), in the place of a worker that is
    // rewriting its jobs.
    TaskFileHeld rewrite;
    // Optional, so that no answer yet can be told from an answer of false.
    std::optional<bool> answer;
    // Called directly and not through regenerated(), which is there to hand back an answer, and
    // none can come while this test holds the lock.
    im::_regenerate_from_history(host, Json{{"prompt", "换成黄昏"}, {"model", "grok-image"}, {"aspect_ratio", "1:1"}},
                                 camera_entry(), camera_context(scene_file), camera_opened(scene_file),
                                 [&answer](bool queued) { answer = queued; });
    // The call has returned although the lock is still held, so the wait is not on this thread.
    EXPECT_FALSE(rewrite.released());
    EXPECT_FALSE(answer.has_value());
    // The claim can go on from here. The wait after it is needed before the answer is read, since
    // the write finishes on another thread.
    rewrite.release();
    ASSERT_TRUE(wait_for_task_writes());
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(all_tasks().size(), 1u);
}

TEST_F(ModificationHistory, TwoModificationsWithinOneSecondGetTwoResults)
{
    const QString scene_file = open_scenes();
    // Time stands still and sleeping does nothing, so waiting for the next second cannot separate
    // the two results. The second name has to be made different in some other way.
    ClockHooks hooks;
    hooks.now = [] { return Clock::time_point(std::chrono::seconds(1740924185)); };
    hooks.sleep = [](std::chrono::milliseconds) {};
    set_clock_hooks(hooks);
    const Json context = camera_context(scene_file);
    const im::OpenedRecord opened = camera_opened(scene_file);
    const Json options = Json{{"prompt", "换成黄昏"}, {"model", "grok-image"}, {"aspect_ratio", "1:1"}};
    EXPECT_TRUE(regenerated(host, options, camera_entry(), context, opened));
    // Sent meanwhile: the set-up is free again, its result still to come.
    ASSERT_TRUE(
        gt::update_task(qs(all_tasks()[0]["task_id"].get<std::string>()), Json{{"status", ss(gt::STATUS_SUBMITTED)}})
            .ok());
    // The same options, entry and second as before: a name built from these alone would come out
    // the same and one result would overwrite the other.
    EXPECT_TRUE(regenerated(host, options, camera_entry(), context, opened));
    const Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    const QString first = qs(tasks[0]["params"]["save_path"].get<std::string>());
    const QString second = qs(tasks[1]["params"]["save_path"].get<std::string>());
    EXPECT_NE(first, second);
    const Json later = read_json(image_history::meta_path_for(second));
    // Whatever was changed to make the second name free must also be in its sidecar, so that the
    // timestamp and the file name agree.
    EXPECT_TRUE(
        second.endsWith(QStringLiteral("_") + qs(later["timestamp"].get<std::string>()) + QStringLiteral(".jpg")));
    EXPECT_EQ(read_json(image_history::meta_path_for(first))["regenerate_from"], camera_entry()["file_path"]);
}

// The program's own windows behind the flows, against the stand-in gateway.
class ModificationWindows : public ImageModification {
protected:
    // The base class sets up first, and the program's own assistants are installed after it, so
    // that they are the ones in force when a test starts.
    void SetUp() override
    {
        ImageModification::SetUp();
        // Built on an empty owner, so this pointer does not own the prompts and never deletes
        // them. The host has to outlive whatever holds it, which the order in TearDown sees to.
        const std::shared_ptr<UserPrompts> prompts(std::shared_ptr<UserPrompts>(), &host.fake_prompts);
        set_generation_assistants(make_program_assistants(prompts));
    }

    // The dialogs go before the base class takes the fixture down, since they were given prompts
    // that live in the host.
    void TearDown() override
    {
        assistant_windows::window_dialogs().close_dialog<ImageEditDialog>();
        assistant_windows::window_dialogs().close_dialog<ImageHistoryDialog>();
        // Closing leaves the deletion as a posted event, and no event loop runs here to deliver
        // it. It is sent by hand so that the dialogs are really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ImageModification::TearDown();
    }

    // A drag on the canvas from one picture point to another.
    static void drag(ImageAnnotationEditor* canvas, QPoint from, QPoint to)
    {
        // Points are given in the picture's own coordinates and converted, so the tests do not
        // depend on how large the canvas shows the picture.
        const QPoint a = canvas->image_to_screen(from);
        const QPoint b = canvas->image_to_screen(to);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
        // Built by hand because a move has no button of its own but must report the left one as
        // held; otherwise the canvas would see a hover and not a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(b), QPointF(canvas->mapToGlobal(b)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
    }
};

// The same way as with the fakes, now through the real dialogs: mark, submit, run the worker, look
// at the history, make the picture again and take the first result back. Each stage uses the files
// of the one before, so the order cannot be changed.
TEST_F(ModificationWindows, AFirstFrameMarkedTwiceLandsInItsShotIsListedWithItsSidecarAndIsMadeAgain)
{
    const QString frame = picture(QStringLiteral("首帧图片/1-02.jpg"));
    const QString storyboard = open_document(
        KIND_STORYBOARD, QStringLiteral("分镜.json"),
        Json::array({Json{{"storyboard", "1-01"}},
                     Json{{"storyboard", "1-02"}, {"img_file_path", ss(frame)}, {"final_img_prompt", "雨夜街头"}}}));
    host.shot_index = 1;
    // What the shot panel asks for its first frame.
    const QString save_dir = QDir(dir.path()).filePath(QStringLiteral("历史记录/成图修改/首帧图"));
    im::on_modify_image(host, frame,
                        Json{{"target", "storyboard_image"},
                             {"shot_index", 1},
                             {"json_path", ss(storyboard)},
                             {"save_dir", ss(save_dir)},
                             {"history_subdir", "首帧图"}});
    auto* editor = assistant_windows::window_dialogs().current_dialog<ImageEditDialog>();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->prompt_edit->toPlainText(), QStringLiteral("雨夜街头"));
    // Lets the window finish its pending layout first, since the points clicked below are mapped
    // through the canvas's current size.
    QApplication::processEvents();

    QTest::mouseClick(editor->canvas, Qt::LeftButton, Qt::NoModifier, editor->canvas->image_to_screen(QPoint(10, 10)));
    editor->tool_group->button(5)->click();  // the camera's direction
    drag(editor->canvas, QPoint(20, 30), QPoint(50, 30));
    // One mark from the click and one from the drag.
    ASSERT_EQ(editor->canvas->annotations().size(), 2u);
    editor->prompt_edit->setPlainText(QStringLiteral("把路灯改成暖黄色"));
    QTest::mouseClick(editor->submit_btn, Qt::LeftButton);
    // The copy is exported in a worker thread; the job follows it, claimed
    // on a thread of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !all_tasks().empty(); }, 20000));
    // The job can be seen in the file before its answer has reached the window, so the status line
    // and the closing of the editor have to be waited for separately.
    ASSERT_TRUE(wait_for_task_writes());
    EXPECT_TRUE(prompt_lines().isEmpty());  // queued quietly
    EXPECT_EQ(host.calls.last(), QStringLiteral("show_status 成图修改任务已加入离线生成队列，完成后会自动回填。"));
    // An accepted editor closes itself but is deleted later; without this the look-up below could
    // still find it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(assistant_windows::window_dialogs().current_dialog<ImageEditDialog>());

    Json tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    // A copy and not a reference: tasks is read anew further down, which would leave a reference
    // into it dangling.
    const Json first = tasks[0]["params"];
    EXPECT_EQ(first["target"], "storyboard_image");
    EXPECT_EQ(first["shot_index"], 1);
    EXPECT_EQ(first["storyboard_field"], "img_file_path");
    ASSERT_EQ(first["file_urls"].size(), 2u);
    EXPECT_EQ(first["file_urls"][0], ss(frame));
    const QString marked = qs(first["file_urls"][1].get<std::string>());
    EXPECT_TRUE(QFileInfo(marked).fileName().startsWith(QStringLiteral("1-02_modified_")));
    const QImage marked_picture(marked);
    EXPECT_EQ(marked_picture.size(), QSize(60, 40));
    // The mark clicked at (10, 10) is found at the same point of the exported copy, so marks are
    // drawn in picture coordinates and not at screen size.
    EXPECT_EQ(marked_picture.pixelColor(10, 10), QColor(244, 67, 54));
    const QString result = qs(first["save_path"].get<std::string>());
    EXPECT_EQ(QFileInfo(result).absolutePath(), save_dir);

    GenerationTaskWorker w;
    w.run_pass();
    w.run_pass();
    EXPECT_EQ(task(qs(tasks[0]["task_id"].get<std::string>()))["status"], "completed");
    EXPECT_EQ(read_json(storyboard)["shots"][1]["img_file_path"], ss(result));
    EXPECT_FALSE(QImage(result).isNull());

    // The shot shows the result now: 历史修改图 of its picture lists the edit
    // that made it, whose parameters can be used again.
    im::select_history_image(host, result, Json{{"json_path", ss(storyboard)}, {"history_subdir", "首帧图"}}, {});
    auto* own = assistant_windows::window_dialogs().current_dialog<ImageHistoryDialog>();
    ASSERT_TRUE(own);
    ASSERT_EQ(own->items().size(), 1u);
    // The history lists paths with native separators while the job keeps its own form, so the
    // expected path is converted before comparing.
    EXPECT_EQ(qs(own->items()[0]["file_path"].get<std::string>()), QDir::toNativeSeparators(result));
    // Selecting an entry is what fills the prompt field and enables the button to make the picture
    // again.
    own->grid->item(0)->setSelected(true);
    EXPECT_EQ(own->prompt_edit->toPlainText(), QStringLiteral("把路灯改成暖黄色"));
    EXPECT_TRUE(own->regenerate_btn->isEnabled());
    // Closed and deleted before the next history is opened, because current_dialog looks a window
    // up by its type and the two are of the same type.
    assistant_windows::window_dialogs().close_dialog<ImageHistoryDialog>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // 历史修改图 of the shot's picture lists the result with its sidecar.
    QStringList applied;
    const Json shot_context = {{"target", "storyboard_image"},
                               {"shot_index", 1},
                               {"storyboard_field", "img_file_path"},
                               {"json_path", ss(storyboard)},
                               {"history_subdir", "首帧图"}};
    im::select_history_image(host, frame, shot_context, [&](const QString& path) { applied << path; });
    auto* history = assistant_windows::window_dialogs().current_dialog<ImageHistoryDialog>();
    ASSERT_TRUE(history);
    ASSERT_EQ(history->items().size(), 1u);
    const Json& listed = history->items()[0];
    EXPECT_EQ(qs(listed["file_path"].get<std::string>()), QDir::toNativeSeparators(result));
    EXPECT_EQ(listed["prompt"], "把路灯改成暖黄色");
    EXPECT_EQ(listed["annotated_path"], ss(marked));
    EXPECT_EQ(listed["original_path"], ss(frame));

    // Made again with another prompt: a new job for the same field.
    history->grid->item(0)->setSelected(true);
    // Typed after the entry was selected, because selecting puts the entry's own prompt into this
    // field.
    history->prompt_edit->setPlainText(QStringLiteral("改成清晨"));
    QTest::mouseClick(history->regenerate_btn, Qt::LeftButton);
    // Nothing is exported this time, as the marked copy already exists, so waiting for the task
    // file's write is enough.
    ASSERT_TRUE(wait_for_task_writes());
    ASSERT_FALSE(prompt_lines().isEmpty());
    // Unlike the editor's submission, which is queued quietly, making a picture again from the
    // history is announced.
    EXPECT_TRUE(
        prompt_lines().last().startsWith(QStringLiteral("information 已加入队列 | 使用历史参数的重新生成任务")));
    tasks = all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    const Json second = tasks[1]["params"];
    EXPECT_EQ(second["target"], "storyboard_image");
    EXPECT_EQ(second["shot_index"], 1);
    EXPECT_EQ(second["storyboard_field"], "img_file_path");
    EXPECT_EQ(second["prompt"], "改成清晨");
    // The same two files as in the first job: the new prompt is applied to the original frame and
    // its marks, not on top of the first result.
    EXPECT_EQ(second["file_urls"], json_text_array({frame, marked}));
    const QString again = qs(second["save_path"].get<std::string>());
    EXPECT_NE(again, result);
    EXPECT_EQ(read_json(image_history::meta_path_for(again))["regenerate_from"], ss(QDir::toNativeSeparators(result)));
    w.run_pass();
    w.run_pass();
    EXPECT_EQ(read_json(storyboard)["shots"][1]["img_file_path"], ss(again));

    // The first result taken back into the shot goes to the panel's binding.
    history->refresh_list();
    // The list was read before the second picture existed, so it has to be refreshed to show both.
    ASSERT_EQ(history->items().size(), 2u);
    // The newest entry comes first, so position 1 is the first result.
    history->grid->item(1)->setSelected(true);
    QTest::mouseClick(history->action_btn, Qt::LeftButton);
    EXPECT_EQ(applied, QStringList{QDir::toNativeSeparators(result)});
    // Two jobs, two submissions: taking an older picture back sends nothing.
    EXPECT_EQ(image_submissions(), 2u);
}

}  // namespace
}  // namespace cq::test
