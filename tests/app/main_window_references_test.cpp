// The window's side of references: the maps handed to the views, the
// resolvers over the open documents, the resource pages' commit, the four
// jumps, outside pictures becoming resources, and "重新关联所有引用" on a
// small project.
#include "document_window_fixture.h"
#include "views/external_resources.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTreeWidget>

#include <functional>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::u;

// The four sample documents interlock: shot 1-01 names 客厅 and 张三, while shot 1-02 names 木剑 and
// reaches 码头 through the path of set-up S2-A alone. 李四 and S2-B are used by no shot, so the tests
// also have unreferenced records. Changing a name or path here shifts expectations in several
// tests.
class ReferencesTest : public DocumentWindowTest {
protected:
    // Opens the given documents (null: not opened), the storyboard last.
    std::unique_ptr<cq::MainWindow> window_with(const Json& shots, const Json& scenes, const Json& characters,
                                                const Json& props)
    {
        auto w = make_window();
        const struct {
            const char* kind;
            const Json& value;
            const char* file;
        } docs[] = {
            {"scene", scenes, "场景.json"}, {"character", characters, "人物.json"}, {"prop", props, "物品.json"}};
        // A null value skips the document, which is how a test gets a window lacking it. An empty
        // array is not null and is still opened, as a document without records.
        for (const auto& d : docs) {
            if (!d.value.is_null())
                w->workspace().load_document(QString::fromLatin1(d.kind), write_json(u(d.file), d.value));
        }
        // The storyboard goes through the window's own load_file, the resources straight into the
        // workspace.
        if (!shots.is_null())
            w->load_file(write_json(QStringLiteral("分镜.json"), shots));
        // Drops whatever opening the documents logged, so that prompt_lines() in a test starts
        // from the test's own actions.
        log().clear();
        return w;
    }

    // A bare array on disk. In memory the tests reach the same shots under the key "shots", so a
    // path into the loaded document differs from a path into read_json() of its file. The
    // characters work the same way; scenes and props carry their key in the file too.
    static Json shots()
    {
        return Json::parse(R"([
            {"storyboard": "1-01", "scene_name": "客厅", "img_role_list": [{"role_name": "张三"}]},
            {"storyboard": "1-02", "scene_image_path": "/p/S2-A.jpg", "img_prop_list": [{"prop_name": "木剑"}]}
        ])");
    }
    // The two scenes differ on purpose: 客厅 has a whole view and no set-ups, 码头 has two set-ups and
    // no whole view, so a picture for 码头 has to come from a set-up.
    static Json scenes()
    {
        return Json::parse(R"({"scenes": [
            {"scene_name": "客厅", "whole_view_img_file_path": "/p/客厅.jpg", "camera_setups": []},
            {"scene_name": "码头", "camera_setups": [{"shot_id": "S2-A", "img_file_path": "/p/S2-A.jpg"},
                                                   {"shot_id": "S2-B", "img_file_path": "/p/S2-B.jpg"}]}
        ]})");
    }
    static Json characters()
    {
        return Json::parse(R"([{"name": "张三", "img_file_path": "/p/张三.jpg"}, {"name": "李四"}])");
    }
    static Json props() { return Json::parse(R"({"props": [{"prop_name": "木剑"}]})"); }

    // The reference mark is the text of the tree's second column, for scene rows and set-up rows
    // alike.
    static QString mark(QTreeWidgetItem* row) { return row->text(1); }
};

TEST_F(ReferencesTest, TheMapsReachTheViews)
{
    auto w = window_with(shots(), scenes(), characters(), props());
    EXPECT_EQ(w->workspace().references().characters.value(u("张三")).size(), 1u);
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->refs().value(u("张三")).at(0).shot_id, u("1-01"));
    // shot_index counts from zero: 木剑 is in the second shot, hence 1.
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->refs().value(u("木剑")).at(0).shot_index, 1);
    // Set-ups have no name in a shot, so their map is keyed by image path.
    EXPECT_EQ(w->scene_page().panel()->camera_refs().value(u("/p/S2-A.jpg")).size(), 1u);

    QTreeWidget* tree = w->scene_page().tree()->tree;
    EXPECT_EQ(mark(tree->topLevelItem(0)), u("已引用"));
    EXPECT_EQ(mark(tree->topLevelItem(1)), u("未引用"));  // only its set-up image is used
    EXPECT_EQ(mark(tree->topLevelItem(1)->child(0)), u("已引用"));
    EXPECT_EQ(mark(tree->topLevelItem(1)->child(1)), u("未引用"));

    // A renamed scene collects the shots that name it.
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][1]["scene_name"] = "客厅2";
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["scene_name"] = "客厅2";
    // The two edits above went straight into the documents, past the maps. One commit of the
    // scenes must bring in the storyboard's change as well: the mark of 码头, now 客厅2, depends on
    // both.
    w->workspace().commit(cq::KIND_SCENE, 1, 1);
    EXPECT_EQ(mark(tree->topLevelItem(1)), u("已引用"));
    EXPECT_EQ(w->workspace().resolve_scene_source(u("客厅2"))["index"], 1);
}

TEST_F(ReferencesTest, ResolversAnswerFromTheOpenDocuments)
{
    auto w = window_with(shots(), scenes(), characters(), props());
    // The picture path alone is enough: the name 张三 and index 0 come back from the character
    // document.
    EXPECT_EQ(w->workspace().resolve_role_source(Json{{"img_path", "/p/张三.jpg"}}),
              Json::parse(R"({"found": true, "type": "character", "name": "张三", "index": 0})"));
    // With an empty name the scene is found by picture, and a set-up's picture leads to the scene
    // that holds it: S2-B.jpg gives 码头.
    EXPECT_EQ(w->workspace().resolve_scene_source(QString(), u("/p/S2-B.jpg"))["name"], "码头");
    EXPECT_EQ(w->workspace().resolve_prop_source(Json{{"name", "木剑"}})["index"], 0);

    // The documents stay open, yet 张三 is no longer found afterwards: the resolvers depend on the
    // lookup data cleared here. A failed answer carries the name asked for and an empty path, with
    // no index.
    w->workspace().clear_references();
    EXPECT_EQ(w->workspace().resolve_role_source(Json{{"role_name", "张三"}}),
              Json::parse(R"({"found": false, "type": "character", "name": "张三", "path": ""})"));
}

TEST_F(ReferencesTest, AResourcePageEditIsSavedAndReindexed)
{
    auto w = window_with(shots(), scenes(), characters(), props());
    (*w->workspace().data(cq::KIND_CHARACTER))["characters"][1]["name"] = "王五";
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_role_list"].push_back(Json{{"role_name", "王五"}});
    // Taken before the signal, since the storyboard's history length is compared with it at the
    // end.
    const int snapshots = w->workspace().history(cq::KIND_STORYBOARD).size();
    // Stands for an edit made on the page. The handler has to save the character file and rebuild
    // the maps, and the storyboard is changed above so that the rebuilt map has a shot to find for
    // 王五.
    emit w->resource_page(cq::KIND_CHARACTER).editor()->data_changed();
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_CHARACTER))[1]["name"], "王五");
    EXPECT_EQ(w->workspace().resolve_role_source(Json{{"role_name", "王五"}})["index"], 1);
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->refs().value(u("王五")).size(), 1u);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), snapshots);  // the pages keep their own undo
}

TEST_F(ReferencesTest, JumpsShowTheRecordInItsView)
{
    auto w = window_with(shots(), scenes(), characters(), props());
    // With two shots the valid indexes are 0 and 1, so -1 and 2 are the nearest values outside on
    // either side.
    for (int bad : {-1, 2}) {
        w->jump_to(cq::KIND_STORYBOARD, bad);
        EXPECT_EQ(w->current_view_name(), u("storyboard")) << bad;
        EXPECT_EQ(w->storyboard_page().panel()->current_index, 0) << bad;
    }
    // Leaves the storyboard first, so that the next jump has to change the view as well as select
    // the shot.
    w->switch_view(QStringLiteral("prop"));
    w->jump_to(cq::KIND_STORYBOARD, 1);
    EXPECT_EQ(w->current_view_name(), u("storyboard"));
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 1);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 1);

    w->jump_to(cq::KIND_CHARACTER, 1);
    EXPECT_EQ(w->current_view_name(), u("character"));
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->currentRow(), 1);
    // The sample has a single prop, so 5 is out of range, and the refused jump must not even
    // switch the view: 人物 stays in front until the valid jump below.
    w->jump_to(cq::KIND_PROP, 5);
    EXPECT_EQ(w->current_view_name(), u("character"));
    w->jump_to(cq::KIND_PROP, 0);
    EXPECT_EQ(w->current_view_name(), u("prop"));

    // The blanks around the name are ignored in the lookup.
    w->jump_to_scene(u(" 码头 "));
    EXPECT_EQ(w->current_view_name(), u("scene"));
    EXPECT_EQ(w->scene_page().tree()->tree->currentItem(), w->scene_page().tree()->tree->topLevelItem(1));
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, 1);
    // Asking again for the scene already current still shows it.
    w->scene_page().panel()->clear();
    // The tree's current item is 码头 already, and Qt sends no current-changed signal when the same
    // item is set again. A jump relying on that signal alone would leave the cleared panel empty.
    w->jump_to_scene(u("码头"));
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, 1);

    // With no document open both kinds of jump do nothing, and the window keeps its starting view.
    auto empty = make_window();
    empty->jump_to(cq::KIND_CHARACTER, 0);
    empty->jump_to_scene(u("码头"));
    EXPECT_EQ(empty->current_view_name(), u("storyboard"));
}

TEST_F(ReferencesTest, AnOutsideCharacterOrPropJoinsItsDocumentOnce)
{
    auto w = window_with(shots(), scenes(), characters(), props());
    // The file's base name is "李四 " with a trailing blank. It must be trimmed before the lookup,
    // or a second 李四 would be appended instead of index 1 being returned.
    const Json by_file = {{"img_path", "/外部/李四 .png"}};
    // Named after the file: 李四 exists already.
    EXPECT_EQ(cq::add_external_resource(*w, cq::KIND_CHARACTER, by_file), 1);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.information 提示 | 人物 '李四' 已存在于资源文件中")}));

    log().clear();
    const Json new_one = {{"img_path", "/外部/钱七.png"}};
    // The first call appends the record at index 2 without a prompt; the second finds it by name
    // and returns the same index with a notice. The single prompt line expected below covers both
    // calls.
    EXPECT_EQ(cq::add_external_resource(*w, cq::KIND_CHARACTER, new_one), 2);
    EXPECT_EQ(cq::add_external_resource(*w, cq::KIND_CHARACTER, new_one), 2);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.information 提示 | 人物 '钱七' 已存在于资源文件中")}));
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_CHARACTER))[2]["img_file_path"], "/外部/钱七.png");
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->count(), 3);

    // A given name is used without any picture, and the ideographic space U+3000 in front is
    // trimmed like an ordinary blank. The stored record still gets all three fields, the missing
    // ones as empty strings.
    EXPECT_EQ(cq::add_external_resource(*w, cq::KIND_PROP, Json{{"prop_name", "\u3000灯笼"}, {"img_path", ""}}), 1);
    // Reads the name from the card in the list, which shows that the view was refreshed and not
    // just the document.
    const auto* card = w->resource_page(cq::KIND_PROP)
                           .editor()
                           ->list_widget->itemWidget(w->resource_page(cq::KIND_PROP).editor()->list_widget->item(1));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("name_label"))->text(), u("灯笼"));
    EXPECT_EQ((*w->workspace().data(cq::KIND_PROP))["props"][1],
              Json::parse(R"({"prop_name": "灯笼", "img_file_path": "", "description": ""})"));

    log().clear();
    // With neither a name nor a picture path there is nothing to name the prop after, so the
    // result is -1 with a warning.
    EXPECT_EQ(cq::add_external_resource(*w, cq::KIND_PROP, Json{{"prop_name", ""}}), -1);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.warning 提示 | 无法确定外部物品名称")}));

    // window_with() also clears the log, which removes the warning checked just above. Without an
    // open resource document both calls return -1 silently.
    auto bare = window_with(shots(), nullptr, nullptr, nullptr);
    EXPECT_EQ(cq::add_external_resource(*bare, cq::KIND_CHARACTER, new_one), -1);
    EXPECT_EQ(cq::add_external_scene(*bare, Json{{"name", "x"}}), -1);
    EXPECT_TRUE(prompt_lines().isEmpty());
}

TEST_F(ReferencesTest, AnOutsideSceneAsksBeforeReplacingAWholeView)
{
    auto w = window_with(shots(), scenes(), characters(), props());
    // The answers are used in order: the first call is refused, the second accepted.
    prompts().answers = {false, true};
    // The empty name makes the file name decide: 客厅.jpg matches the existing scene 客厅.
    const Json info = {{"name", ""}, {"path", "/外部/客厅.jpg"}};
    // The index of the existing scene is returned even when the replacement is refused, so the
    // result does not tell whether the picture changed.
    EXPECT_EQ(cq::add_external_scene(*w, info), 0);
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["whole_view_img_file_path"], "/p/客厅.jpg");
    EXPECT_EQ(cq::add_external_scene(*w, info), 0);
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["whole_view_img_file_path"], "/外部/客厅.jpg");
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_SCENE))["scenes"][0]["whole_view_img_file_path"],
              "/外部/客厅.jpg");
    EXPECT_EQ(prompt_lines().size(), 2);
    EXPECT_EQ(prompt_lines()[0], u("prompt.confirm 场景已存在 | 场景 '客厅' 已存在，是否用当前图片更新其全景图？"));

    // Without a picture nothing could replace the whole view: no question.
    log().clear();
    EXPECT_EQ(cq::add_external_scene(*w, Json{{"name", "码头"}, {"path", ""}}), 1);
    EXPECT_TRUE(prompt_lines().isEmpty());

    // An unknown name is appended as scene 2 without a question, and its picture can be resolved
    // at once.
    EXPECT_EQ(cq::add_external_scene(*w, Json{{"name", "仓库"}, {"path", "/外部/a.jpg"}}), 2);
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 3);
    EXPECT_EQ(w->workspace().resolve_scene_source(QString(), u("/外部/a.jpg"))["name"], "仓库");

    EXPECT_EQ(cq::add_external_scene(*w, Json::object()), -1);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.warning 提示 | 无法确定外部场景名称")}));
}

TEST_F(ReferencesTest, RelinkingFixesTheProjectAndReportsEachChange)
{
    // Each shot brings its own cases. Shot 1 has a scene without a picture and an outdated role
    // path; shot 2 has a scene known by picture only, an unnamed outside role and a prop whose
    // resource has no picture. Shot 3 repeats the file name 路人.png from another folder, which is a
    // different picture and so needs a name of its own, 路人_1.
    const Json storyboard = Json::parse(R"([
        {"storyboard": "1-01", "scene_name": "码头", "img_role_list": [{"role_name": "张三", "img_path": "/旧/张三.jpg"}]},
        {"storyboard": "1-02", "scene_image_path": "/p/客厅.jpg",
         "img_role_list": [{"img_path": "/外部/路人.png"}], "video_prop_list": [{"name": "木剑", "img_path": "/外部/剑.png"}]},
        {"storyboard": "1-03", "img_role_list": [{"img_path": "/外部2/路人.png"}]}
    ])");
    auto w = window_with(storyboard, scenes(), characters(), props());
    w->jump_to(cq::KIND_STORYBOARD, 0);
    w->reassociate_all_references();
    // The lines are grouped by kind, scenes, then characters, then props, and follow shot order
    // inside a group. That is why shot 1 appears again after shot 2.
    const QStringList expected = {
        u("分镜 1: 场景 '码头' 的图片更新为资源已生成图片"), u("分镜 2: 根据图片路径补全场景名称为 '客厅'"),
        u("分镜 1: 人物 '张三' 的图片更新为资源已生成图片"), u("分镜 2: 新建人物 '路人' 并关联图片"),
        u("分镜 3: 新建人物 '路人_1' 并关联图片"),           u("分镜 2: 为物品 '木剑' 补齐图片"),
    };
    EXPECT_EQ(prompt_lines(),
              QStringList({u("prompt.information 重新关联完成 | ") + expected.join(QLatin1Char('\n'))}));

    // Written to disk, shown in the views, and the maps follow.
    const Json shots_on_disk = read_json(w->workspace().path(cq::KIND_STORYBOARD));
    // 码头 has no whole view, so the picture of its first set-up is taken.
    EXPECT_EQ(shots_on_disk[0]["scene_image_path"], "/p/S2-A.jpg");
    EXPECT_EQ(shots_on_disk[0]["img_role_list"][0]["img_path"], "/p/张三.jpg");
    EXPECT_EQ(shots_on_disk[1]["scene_name"], "客厅");
    EXPECT_EQ(shots_on_disk[2]["img_role_list"][0]["role_name"], "路人_1");
    // The two characters of the sample plus 路人 and 路人_1.
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_CHARACTER)).size(), 4u);
    // Here the picture travels the other way: 木剑 had none, so the resource takes the one from the
    // shot.
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_PROP))["props"][0]["img_file_path"], "/外部/剑.png");
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->count(), 4);
    EXPECT_EQ(w->workspace().references().characters.value(u("路人")).size(), 1u);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 0);

    // Nothing left: said so, and no file is written.
    log().clear();
    // Both the time and the bytes are kept, because rewriting identical content would leave the
    // bytes equal.
    const auto stamp = QFileInfo(w->workspace().path(cq::KIND_STORYBOARD)).lastModified();
    const QByteArray before = cq::test::read_bytes(w->workspace().path(cq::KIND_STORYBOARD));
    w->reassociate_all_references();
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.information 重新关联完成 | 所有引用关联关系均已正确，无需调整")}));
    EXPECT_EQ(cq::test::read_bytes(w->workspace().path(cq::KIND_STORYBOARD)), before);
    EXPECT_EQ(QFileInfo(w->workspace().path(cq::KIND_STORYBOARD)).lastModified(), stamp);
}

// The relinking is a step of its own in the scene history and in the
// storyboard's: an undo takes it back, a redo brings it back, and an undo of
// an edit made before it never takes it away for good.
TEST_F(ReferencesTest, RelinkingIsAStepOfItsOwnInEachHistoryItChanged)
{
    // Chosen so that both documents change: 渡口 is not among the scenes but has a picture, so a
    // scene is created for it, and 巷口 exists, so shot 1-02 receives its whole view.
    const Json storyboard = Json::parse(R"([
        {"storyboard": "1-01", "scene_name": "渡口", "scene_image_path": "/外部/渡口.jpg"},
        {"storyboard": "1-02", "scene_name": "巷口"}
    ])");
    const Json scenes =
        Json::parse(R"({"scenes": [{"scene_name": "巷口", "whole_view_img_file_path": "/p/巷口.jpg"}]})");
    auto w = window_with(storyboard, scenes, nullptr, nullptr);
    cq::Workspace& space = w->workspace();
    space.reset_histories(true);  // as a project opens: each document as read is its history's first state
    // The user's edits before the tool: the era of 巷口 and a prompt of 1-02.
    (*space.data(cq::KIND_SCENE))["scenes"][0]["era"] = "唐代";
    space.commit(cq::KIND_SCENE, 0, 0);
    (*space.data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] = "雨夜";
    space.commit(cq::KIND_STORYBOARD, 1, 1);
    w->reassociate_all_references();
    ASSERT_EQ((*space.data(cq::KIND_SCENE))["scenes"].size(), 2u);

    // What each history holds at each step, in the document and in its file.
    const auto scene_state = [&] {
        // Joins the state in memory and the state on disk with a slash: "唐代 2/唐代 2" is the era and
        // the number of scenes in both. An undo that changed the document without saving it would
        // make the halves differ.
        QStringList state;
        for (const Json& doc : {*space.data(cq::KIND_SCENE), read_json(space.path(cq::KIND_SCENE))})
            state << QStringLiteral("%1 %2").arg(cq::json_str(doc["scenes"][0], "era")).arg(doc["scenes"].size());
        return state.join(QLatin1Char('/'));
    };
    const auto shot_state = [&] {
        QStringList state;
        // The same pairing for shot 1-02, showing its prompt and scene picture. The file is the
        // bare array, hence no "shots" key on the second element.
        for (const Json& shots :
             {(*space.data(cq::KIND_STORYBOARD))["shots"], read_json(space.path(cq::KIND_STORYBOARD))})
            state << cq::json_str(shots[1], "img_prompt") + QLatin1Char(' ') +
                         cq::json_str(shots[1], "scene_image_path");
        return state.join(QLatin1Char('/'));
    };
    const struct {
        const char* view;
        std::function<QString()> state;
        QString before, edited, tool;
    } histories[] = {
        {"scene", scene_state, u(" 1/ 1"), u("唐代 1/唐代 1"), u("唐代 2/唐代 2")},
        {"storyboard", shot_state, u(" / "), u("雨夜 /雨夜 "), u("雨夜 /p/巷口.jpg/雨夜 /p/巷口.jpg")},
    };
    for (const auto& h : histories) {
        // Undo and redo act on the history of the view in front, so the view selects which of the
        // two is walked.
        w->switch_view(QString::fromLatin1(h.view));
        EXPECT_EQ(h.state(), h.tool) << h.view;
        w->undo();  // the tool's step
        EXPECT_EQ(h.state(), h.edited) << h.view;
        w->redo();
        EXPECT_EQ(h.state(), h.tool) << h.view;
        w->undo();
        // From here the walk is tool, edited, before, then forward again. The redo has to stop at
        // the edited state, and a further redo must still bring back the tool's step although an
        // older edit was undone in between.
        w->undo();  // the edit before the tool
        EXPECT_EQ(h.state(), h.before) << h.view;
        w->redo();
        EXPECT_EQ(h.state(), h.edited) << h.view;
        w->redo();
        EXPECT_EQ(h.state(), h.tool) << h.view;
    }
}

TEST_F(ReferencesTest, RelinkingReportsShotsWhoseSceneWasDeleted)
{
    // The third shot has no number of its own and pads the scene name with blanks. It must still
    // count as naming 码头, and is reported by its position as #3.
    const Json storyboard = Json::parse(R"([
        {"storyboard": "1-01", "scene_name": "客厅"},
        {"storyboard": "1-02", "scene_name": "码头"},
        {"scene_name": " 码头 "},
        {"storyboard": "1-04", "scene_name": "客厅", "img_role_list": [{"img_path": "/外部/路人.png"}]}
    ])");
    auto w = window_with(storyboard, scenes(), characters(), nullptr);
    prompts().answers = {true};
    // Removes 码头 while shots 2 and 3 keep its name. They carry no scene picture from which a scene
    // could be created, so relinking can do no more than report them.
    w->scene_page().delete_scene(1);  // 码头
    ASSERT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"].size(), 1u);
    const QString missing = u("2 个分镜引用的场景已不存在: 1-02、#3");

    // Reported beside the changes made…
    log().clear();
    w->reassociate_all_references();
    EXPECT_EQ(prompt_lines(),
              QStringList({u("prompt.information 重新关联完成 | 分镜 1: 场景 '客厅' 的图片更新为资源已生成图片\n"
                             "分镜 4: 场景 '客厅' 的图片更新为资源已生成图片\n"
                             "分镜 4: 新建人物 '路人' 并关联图片\n\n") +
                           missing}));
    // …and instead of "all correct" when nothing else is left.
    log().clear();
    // The first run has used up the possible changes, but the two dangling names remain, so the
    // message must not claim that all references are correct.
    w->reassociate_all_references();
    EXPECT_EQ(prompt_lines(),
              QStringList({u("prompt.information 重新关联完成 | 没有可自动调整的关联。\n\n") + missing}));
}

TEST_F(ReferencesTest, RelinkingWhoseSaveFailsIsNotReportedAsDone)
{
    auto w = window_with(Json::parse(R"([{"storyboard": "1-01", "img_role_list": [{"img_path": "/外部/路人.png"}]}])"),
                         nullptr, characters(), nullptr);
    // An ordinary file takes the place of the target's folder. No directory can be created under
    // it, so the save fails without depending on access rights.
    const QString blocker = dir_.file(QStringLiteral("挡路的文件"));
    cq::test::write_bytes(blocker, "x");
    w->workspace().set_document_path(QStringLiteral("storyboard"), blocker + QStringLiteral("/分镜.json"));
    log().clear();
    w->reassociate_all_references();
    // One prompt in total: the error replaces the completion report instead of preceding it.
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.error 错误 | 保存文件失败: ")))
        << prompt_lines()[0].toStdString();
    // The change stays in memory for the next save.
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_role_list"][0]["role_name"], "路人");
}

TEST_F(ReferencesTest, RelinkingNeedsAStoryboardAResourceFileAndShots)
{
    auto none = window_with(nullptr, nullptr, nullptr, nullptr);
    auto no_resources = window_with(shots(), nullptr, nullptr, nullptr);
    // An empty storyboard counts as open, and the characters satisfy the resource check, so this
    // window gets as far as the check for shots.
    auto no_shots = window_with(Json::array(), nullptr, characters(), nullptr);
    // The windows share one log, so it is cleared after the last is built and then collects the
    // three messages in call order.
    log().clear();
    none->reassociate_all_references();
    no_resources->reassociate_all_references();
    no_shots->reassociate_all_references();
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.warning 提示 | 请先打开分镜 JSON 文件"),
                                           u("prompt.warning 提示 | 当前没有打开任何资源文件（场景/人物/物品）"),
                                           u("prompt.information 提示 | 当前没有分镜")}));
}

}  // namespace
