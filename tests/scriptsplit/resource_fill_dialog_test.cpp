// The resource organisation dialog against the stand-in gateway: a scripted
// proposal checked and shown as a tick tree, applied with some entries
// unticked, the files and the report it leaves; the paths it opens with;
// and the ways a run or an apply ends in a message.
#include "scriptsplit/widgets/resource_fill_dialog.h"

#include "data/generation_settings.h"
#include "resource_tool_dialog_support.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "support/qstring_print.h"
#include "ui/project_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::read_json_file;
using cq::test::tree_lines;
using cq::test::tree_node;
using cq::test::u;

namespace {

// The J delimiter is needed: the name 张三 (少年) puts a bracket right before a quote, which would end
// a plain raw string. The entries mix valid ones with a name that differs from a stored one only
// in its brackets, a blank prompt, a removal of someone the storyboard uses, and updates that
// change nothing.
const char* const PROPOSAL = R"J({
  "add": {"characters": [{"name": "赵六", "image_prompt": "赵六形象"}, {"name": "张三 (少年)", "image_prompt": "重复"},
                         {"name": "孙七", "image_prompt": " "}],
          "scenes": [{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "旧"},
                                                             {"shot_id": "S1-C", "shot_type": "特写", "prompt": "新机位"}]},
                     {"scene_name": "街道", "camera_setups": [{"shot_id": "A", "prompt": "街口"},
                                                             {"shot_id": "B", "prompt": "街尾"}]}],
          "props": [{"prop_name": "木箱", "prompt": "木箱"}]},
  "remove": {"characters": ["王五", "李四"], "scenes": ["书房"]},
  "update": {"characters": [{"name": "李四", "image_prompt": "新李四", "background": ""}],
             "props": [{"prop_name": "灯笼", "prompt": " 红灯笼 "}],
             "scenes": [{"scene_name": "客厅", "color_palette": "冷蓝",
                         "camera_setups": [{"shot_id": "S1-A", "prompt": "新全景"}, {"shot_id": "S1-B", "prompt": "客厅近景"}]}]}})J";

class FillDialog : public cq::test::ResourceToolDialogTest {
protected:
    // The dialogs have no parent, so the fixture deletes them, and does so before the base class
    // takes down what they were working with. A test may delete a dialog itself: its QPointer is
    // then null, and deleting null does nothing.
    void TearDown() override
    {
        for (const QPointer<cq::ResourceFillToolDialog>& d : opened)
            delete d.data();
        ResourceToolDialogTest::TearDown();
    }

    // Each dialog shares the test's prompts object, so the messages of several dialogs in one test
    // collect in the same list.
    cq::ResourceFillToolDialog* open(const Json& with_prefill)
    {
        auto* d = new cq::ResourceFillToolDialog(with_prefill, nullptr, prompts);
        opened.push_back(d);
        return d;
    }

    // Starts an analysis and waits for its end.
    void analyse(cq::ResourceFillToolDialog* d)
    {
        // The run button serves as the sign of a run: disabled once started, enabled again at its
        // end, whether the run succeeded or failed. A failed ASSERT here leaves only this helper,
        // not the test that called it.
        d->start_analysis();
        ASSERT_FALSE(d->run_btn->isEnabled());
        ASSERT_TRUE(cq::test::wait_until([d] { return d->run_btn->isEnabled(); }));
    }

    std::vector<QPointer<cq::ResourceFillToolDialog>> opened;
};

// Gives the values of one key in file order, so a comparison checks order as well as content. A
// record without the key shows up as an empty string instead of being skipped.
std::vector<std::string> names(const Json& list, const char* key)
{
    std::vector<std::string> out;
    for (const Json& r : list)
        out.push_back(r.value(key, std::string()));
    return out;
}

}  // namespace

// Follows one proposal all the way: the tree it produces, four changed ticks, the signal, the
// three files, the summary and the report. The later expectations depend on exactly these ticks.
TEST_F(FillDialog, ShowsTheCheckedProposalAndAppliesWhatStaysTicked)
{
    sim.enqueue_chat_reply(PROPOSAL);
    auto* d = open(prefill());
    QSignalSpy filled(d, &cq::ResourceFillDialog::resources_filled);
    analyse(d);
    ASSERT_TRUE(prompts->shown.empty()) << prompts->lines().join(u("\n")).toStdString();
    // The ten are four additions (赵六, 客厅, 街道, 木箱), four removals (王五, 书房, 铜镜, set-up S1-B) and two
    // updates (李四, 客厅). Set-ups below a scene are not counted on their own.
    EXPECT_EQ(d->status_label->text(), u("✓ 分析完成：10 项待确认"));
    EXPECT_TRUE(d->apply_btn->isEnabled());

    // Refused entries (duplicate 张三, blank 孙七, referenced 李四, unchanged
    // 灯笼) are not listed; removals wait for the user's tick.
    EXPECT_EQ(tree_lines(d->tree), (QStringList{
                                       u("新增 |  |  | x"),
                                       u("  人物（1） |  |  | x"),
                                       u("    赵六 | 新增 |  | x"),
                                       u("  场景（2） |  |  | x"),
                                       u("    客厅 | 已存在 | 场景已存在，仅可补充新机位 | x"),
                                       u("      机位 S1-C 特写 | 新增 |  | x"),
                                       u("    街道 | 新增 | 含 2 个机位 | x"),
                                       u("      机位 A | 新增 |  | x"),
                                       u("      机位 B | 新增 |  | x"),
                                       u("  物品（1） |  |  | x"),
                                       u("    木箱 | 新增 |  | x"),
                                       u("删除 |  |  |  "),
                                       u("  人物（1） |  |  |  "),
                                       u("    王五 | 可删除 |  |  "),
                                       u("  场景（1） |  |  |  "),
                                       u("    书房 | 可删除 | AI建议删除 |  "),
                                       u("  物品（1） |  |  |  "),
                                       u("    铜镜 | 可删除 | 未被剧本/分镜引用 |  "),
                                       u("  机位（1） |  |  |  "),
                                       u("    客厅 - 机位 S1-B | 可删除 | 未被任何分镜引用 |  "),
                                       u("更新 |  |  | x"),
                                       u("  人物（1） |  |  | x"),
                                       u("    李四 | 可更新 |  | x"),
                                       u("  场景（1） |  |  | x"),
                                       u("    客厅 | 可更新 |  | x"),
                                       u("      机位 S1-A | 可更新 |  | x"),
                                       u("      机位 S1-B | 无变化 | 机位提示词无变化 |  (off)"),
                                   }));
    // The log speaks of three removals where the tree offers four: 王五, 书房 and 铜镜 are counted here,
    // the set-up S1-B of 客厅 is not. The sum is therefore 9, against 10 in the status line.
    EXPECT_EQ(d->log_view->toPlainText().split(u("\n")).last(),
              u("检查完成：可新增 4 项、可删除 3 项、可更新 2 项（在预览中勾选后确认应用）"));

    // The user unticks set-up B of 街道 and 木箱, and ticks 铜镜 and one set-up removal.
    tree_node(d->tree, {u("新增"), u("场景"), u("街道"), u("机位 B")})->setCheckState(0, Qt::Unchecked);
    tree_node(d->tree, {u("新增"), u("物品"), u("木箱")})->setCheckState(0, Qt::Unchecked);
    tree_node(d->tree, {u("删除"), u("物品"), u("铜镜")})->setCheckState(0, Qt::Checked);
    tree_node(d->tree, {u("删除"), u("机位"), u("客厅 - 机位 S1-B")})->setCheckState(0, Qt::Checked);
    // Set-up A is still ticked and B is not, so the scene above them turns to the partial state
    // without being touched itself.
    EXPECT_EQ(tree_node(d->tree, {u("新增"), u("场景"), u("街道")})->checkState(0), Qt::PartiallyChecked);
    // Two of the four removals are ticked now, 铜镜 and S1-B, while 王五 and 书房 stay as offered.
    EXPECT_EQ(tree_node(d->tree, {u("删除")})->checkState(0), Qt::PartiallyChecked);

    d->apply_selected();
    // One apply gives one signal, whose single argument is the payload with the paths and the
    // counts.
    ASSERT_EQ(filled.size(), 1);
    const Json payload = filled.at(0).at(0).value<Json>();
    EXPECT_EQ(payload["scene_path"], cq::ss(scene));
    EXPECT_EQ(payload["character_path"], cq::ss(character));
    EXPECT_EQ(payload["prop_path"], cq::ss(prop));
    // 客厅 stands under the additions but exists already, so scenes_added is 1, for 街道. The two
    // added set-ups are S1-C of 客厅 and A of 街道; B was unticked. props_added is 0 because 木箱 was
    // unticked.
    EXPECT_EQ(payload["counts"], Json::parse(R"({"characters_added": 1, "characters_removed": 0,
        "characters_updated": 1, "scenes_added": 1, "scenes_removed": 0, "scenes_updated": 1,
        "camera_setups_added": 2, "camera_setups_removed": 1, "camera_setups_updated": 1,
        "props_added": 0, "props_removed": 1, "props_updated": 0})"));
    // A successful apply uses the proposal up, so it cannot be applied a second time. After a
    // failed apply the button stays enabled instead.
    EXPECT_FALSE(d->apply_btn->isEnabled());
    EXPECT_EQ(d->status_label->text(), u("✓ 已应用梳理结果"));

    const Json characters = read_json_file(character);
    // 赵六 goes to the end and the stored order is kept. 王五 is still there because its removal was
    // never ticked.
    EXPECT_EQ(names(characters, "name"), (std::vector<std::string>{"张三（少年）", "李四", "王五", "赵六"}));
    // The proposal also carried an empty background for 李四, equal to the stored one, so
    // image_prompt is the one field that changes and the one the report shows.
    EXPECT_EQ(characters[1]["image_prompt"], "新李四");
    EXPECT_EQ(names(read_json_file(prop)["props"], "prop_name"), (std::vector<std::string>{"灯笼"}));
    const Json scenes = read_json_file(scene)["scenes"];
    // 书房 stays, its removal being unticked, and 街道 is appended after the stored scenes.
    EXPECT_EQ(names(scenes, "scene_name"), (std::vector<std::string>{"客厅", "书房", "码头", "街道"}));
    EXPECT_EQ(scenes[0]["color_palette"], "冷蓝");
    // S1-B was removed and S1-C added in the same apply. Later lookups by index rely on this
    // order: S1-A at 0, S1-C at 1.
    EXPECT_EQ(names(scenes[0]["camera_setups"], "shot_id"), (std::vector<std::string>{"S1-A", "S1-C"}));
    EXPECT_EQ(scenes[0]["camera_setups"][0]["prompt"], "新全景");
    // The proposal gave S1-C no applicable_to. The stored value names 1-1, the one storyboard row
    // that refers to 客厅.
    EXPECT_EQ(scenes[0]["camera_setups"][1]["applicable_to"], Json::parse(R"(["1-1"])"));
    // The new scene is stored with the set-ups left ticked, not with all that were proposed.
    EXPECT_EQ(names(scenes[3]["camera_setups"], "shot_id"), (std::vector<std::string>{"A"}));

    // The summary, then where the report went.
    ASSERT_EQ(prompts->shown.size(), 1u);
    const QString report_path = d->last_report_path();
    // The name list of the added scenes includes 客厅 because it gained a set-up, so two names stand
    // under a count of 1.
    EXPECT_EQ(prompts->lines().at(0), u("information 完成 | 资源梳理已应用：\n"
                                        "新增 人物 1、场景 1、机位 2、物品 0\n"
                                        "  新增人物：赵六\n"
                                        "  新增场景：客厅、街道\n"
                                        "删除 人物 0、场景 0、机位 1、物品 1\n"
                                        "  删除物品：铜镜\n"
                                        "  删除机位：客厅-S1-B\n"
                                        "更新 人物 1、场景 1、机位 1、物品 0\n"
                                        "  更新人物：李四\n"
                                        "  更新场景：客厅\n\n"
                                        "详细报告已保存到：\n") +
                                          report_path);
    EXPECT_EQ(QFileInfo(report_path).dir().path(), QDir(dir.path()).filePath(u("logs")));
    EXPECT_TRUE(QFileInfo(report_path).fileName().startsWith(u("resource_fill_report_")));
    // The report is compared in parts and not as a whole because its heading holds the time of
    // creation. The part for 物品 has nothing between it and the next heading, since 木箱 was
    // unticked.
    const QString report = cq::test::read_text(report_path);
    for (const char* part :
         {"# 自动梳理资源文件报告\n生成时间：", "## 新增\n### 人物\n- 赵六\n### 物品\n### 场景\n- 客厅\n- 街道\n",
          "### 机位\n- 客厅 - 机位 S1-B\n", "#### 李四\n- image_prompt\n  - 更新前：李四\n  - 更新后：新李四\n",
          "#### 客厅\n- color_palette\n  - 更新前：暖黄\n  - 更新后：冷蓝\n"
          "- 机位 S1-A - prompt\n  - 更新前：客厅全景\n  - 更新后：新全景\n"})
        EXPECT_TRUE(report.contains(u(part))) << part << "\n" << report.toStdString();
}

// A scene's own fields travel with a full tick. Once one of its set-ups is unticked, the patch
// keeps the scene's name and the ticked set-ups and drops fields such as color_palette.
TEST_F(FillDialog, AnUpdatedSceneTickedOnlyInPartKeepsItsOwnFields)
{
    sim.enqueue_chat_reply(R"({"update": {"scenes": [{"scene_name": "客厅", "color_palette": "冷蓝",
        "camera_setups": [{"shot_id": "S1-A", "prompt": "新全景"}, {"shot_id": "S1-B", "prompt": "新近景"}]}]}})");
    auto* d = open(prefill());
    analyse(d);
    QTreeWidgetItem* node = tree_node(d->tree, {u("更新"), u("场景"), u("客厅")});
    ASSERT_NE(node, nullptr);
    // The scene's children follow the order of the proposal, so child 1 is S1-B.
    node->child(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(node->checkState(0), Qt::PartiallyChecked);

    // Checks the patch before it is applied: color_palette and S1-B are both gone, and scene_name
    // remains to say which scene the set-up belongs to.
    const Json patch = d->collect_checked();
    EXPECT_EQ(patch["update"]["scenes"], Json::parse(R"([{"scene_name": "客厅",
        "camera_setups": [{"shot_id": "S1-A", "prompt": "新全景"}]}])"));
    d->apply_selected();
    const Json stored = read_json_file(scene)["scenes"][0];
    // The stored colour survives although the proposal asked for 冷蓝, and of the two set-ups only
    // S1-A has its new text.
    EXPECT_EQ(stored["color_palette"], "暖黄");
    EXPECT_EQ(stored["camera_setups"][0]["prompt"], "新全景");
    EXPECT_EQ(stored["camera_setups"][1]["prompt"], "客厅近景");
    // Nothing of the untouched removals went: they were never ticked.
    EXPECT_EQ(names(read_json_file(character), "name"), (std::vector<std::string>{"张三（少年）", "李四", "王五"}));
}

// Three rules in turn: a path handed in wins over the remembered one, an empty prefill falls back
// to the remembered paths, and closing stores the paths shown.
TEST_F(FillDialog, OpensWithTheProjectsFilesNotTheRememberedOnes)
{
    // An earlier session worked on other files that still exist.
    const QString other_scene = dir.file(u("旧场景.json"));
    cq::test::write_json_file(other_scene, cq::test::sample_scenes());
    // The settings are loaded, changed and saved as a whole, so the other keys keep their values.
    Json settings = cq::load_settings();
    settings["resource_fill_scene"] = cq::ss(other_scene);
    settings["resource_fill_script"] = cq::ss(script);
    cq::save_settings(settings);

    auto* with_project = open(prefill());
    EXPECT_EQ(with_project->scene_row->get_path(), cq::normalize_path(scene));
    // The dialog is never shown here, so isVisible() would be false in either case. isVisibleTo()
    // asks whether the label would show once its dialog does, which tells the two cases apart.
    EXPECT_FALSE(with_project->restored_label->isVisibleTo(with_project));

    auto* without_project = open(Json::object());
    // With no project the row takes the scene file from the settings, and the label tells the user
    // that the paths come from last time.
    EXPECT_EQ(without_project->scene_row->get_path(), cq::normalize_path(other_scene));
    EXPECT_EQ(without_project->script_row->get_path(), cq::normalize_path(script));
    EXPECT_TRUE(without_project->restored_label->isVisibleTo(without_project));
    EXPECT_TRUE(without_project->restored_label->text().contains(u("上次使用")));

    // Closing remembers what the rows show.
    with_project->close();
    // The setting held 旧场景.json until now; closing the first dialog replaces it with the project's
    // scene file.
    EXPECT_EQ(cq::json_str(cq::load_settings(), "resource_fill_scene"), cq::normalize_path(scene));
}

// Three failures at different stages: before any request, on reading the reply, and during the
// apply. The blocks share one prompts object and one gateway, so their order matters.
TEST_F(FillDialog, RunsAndAppliesThatFailEndInAMessage)
{
    {
        SCOPED_TRACE("no screenplay");
        Json p = prefill();
        p["script"] = cq::ss(dir.file(u("无.md")));
        auto* d = open(p);
        d->start_analysis();
        EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 请选择有效的剧本文件")});
        EXPECT_TRUE(d->run_btn->isEnabled());
        // The missing file is noticed before anything is sent. This check has to come before the
        // later blocks, which do send requests.
        EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
    }
    // lines() is compared as a whole below, so the messages of the block before have to go first.
    prompts->shown.clear();
    {
        SCOPED_TRACE("reply is not an object");
        // An array is valid JSON, so the run gets past parsing and fails because the top level is
        // not an object.
        sim.enqueue_chat_reply("[1, 2]");
        auto* d = open(prefill());
        analyse(d);
        EXPECT_EQ(prompts->lines(), QStringList{u("error 分析失败 | 大模型输出不是 JSON 对象")});
        EXPECT_EQ(d->status_label->text(), u("✗ 分析失败"));
        // A failed run leaves an empty tree and a disabled apply button, so there is nothing that
        // could be applied.
        EXPECT_EQ(d->tree->topLevelItemCount(), 0);
        EXPECT_FALSE(d->apply_btn->isEnabled());
    }
    prompts->shown.clear();
    {
        SCOPED_TRACE("a resource file broken before the apply");
        sim.enqueue_chat_reply(PROPOSAL);
        auto* d = open(prefill());
        analyse(d);
        // The bytes are taken after the analysis and before the apply, so any write to the
        // character file by the apply would show.
        const QByteArray characters_before = cq::test::read_bytes(character);
        // The prop file is broken only after the analysis has read it. The run therefore succeeds,
        // and the apply is the step that meets the bad file.
        cq::test::write_text(prop, u("{ broken"));
        d->apply_selected();
        ASSERT_EQ(prompts->shown.size(), 1u);
        EXPECT_EQ(prompts->shown[0].title, u("应用失败"));
        EXPECT_TRUE(prompts->shown[0].text.contains(prop)) << prompts->shown[0].text.toStdString();
        // The ticked proposal adds 赵六 and rewrites 李四, yet the character file keeps its bytes: one
        // unreadable resource file stops the apply before the others are written.
        EXPECT_EQ(cq::test::read_bytes(character), characters_before);
        EXPECT_EQ(cq::test::read_text(prop), u("{ broken"));
        EXPECT_TRUE(d->apply_btn->isEnabled());  // the user may mend the file and retry
        EXPECT_GT(d->tree->topLevelItemCount(), 0);
    }
}

// The resource tools do not wait for a key being read: their refusal says
// why there is no key, never "未配置" while it is read or after a store that
// did not answer.
TEST_F(FillDialog, AStartWithoutAKeySaysWhy)
{
    using cq::KeyAbsence;
    // Each case pairs a reason for the missing key with the full text of the one box it must lead
    // to.
    const struct {
        const char* what;
        KeyAbsence how;
        QString box;
    } cases[] = {
        {"being read", KeyAbsence::Reading,
         u("warning 提示 | 正在读取密钥…\n系统凭据库尚未应答，读取完成后请重新开始。")},
        {"store silent", KeyAbsence::StoreSilent,
         u("warning 提示 | 系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n如果已保存过密钥，"
           "请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。")},
        {"none stored", KeyAbsence::Missing,
         u("warning 提示 | 未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->shown.clear();
        // Made anew in each pass and alive to the end of it, so it outlasts the dialog, which is
        // deleted in the last line of the loop.
        cq::test::AbsentKey absent(c.how);
        auto* d = open(prefill());
        d->start_analysis();
        EXPECT_EQ(prompts->lines(), QStringList{c.box});
        EXPECT_TRUE(d->run_btn->isEnabled());
        // Removes the dialog before the next case begins. Its entry in the list of opened dialogs
        // becomes null, so TearDown does not delete it twice.
        delete d;
    }
    // Checked once after the loop: none of the three refused starts reached the gateway.
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
}

TEST_F(FillDialog, ClosingDuringARunAsksFirst)
{
    // The delay of 1500 ms keeps the run going long enough for the close to fall in the middle of
    // it. An immediate reply could end the run first, and then no question would be due.
    sim.enqueue("POST", "/v1/chat/completions",
                cq::sim::Reply::json(Json::parse(R"({"choices": [{"message": {"content": "{}"}}]})"))
                    .delayed(std::chrono::milliseconds(1500)));
    auto* d = open(prefill());
    d->start_analysis();
    ASSERT_TRUE(d->worker() && d->worker()->isRunning());
    // The answer no is queued before close(), which asks at once. The refused close returns false
    // and the dialog stays.
    prompts->answers = {false};
    EXPECT_FALSE(d->close());
    EXPECT_EQ(prompts->lines(),
              QStringList{u("ask 确认关闭 | 分析正在进行中，关闭窗口不会停止后台任务。\n确定要关闭吗？")});
    // Lets the run finish before the test ends, so that TearDown does not delete the dialog while
    // its worker is still busy.
    ASSERT_TRUE(cq::test::wait_until([d] { return d->run_btn->isEnabled(); }));
}

TEST(UpdateDiffDialog, ShowsOnlyTheFieldsARewriteChanges)
{
    const Json old_item = Json::parse(R"({"name": "李四", "image_prompt": "旧 <b>", "background": "学生",
        "personality": ""})");
    // Blanks around a text do not count as a change: " 学生 " equals "学生" and " " equals "". With
    // the name unchanged too, image_prompt is the one field left.
    const QString html = cq::UpdateDiffDialog::diff_html(
        u("characters"), old_item,
        Json::parse(R"({"name": "李四", "image_prompt": "新 & <i>", "background": " 学生 ", "personality": " "})"));
    // Each listed field has its name in 【】, so counting the opening bracket counts the fields.
    EXPECT_EQ(html.count(u("【")), 1);
    EXPECT_TRUE(html.contains(u("【image_prompt】")));
    // Record text is escaped before it goes into the HTML; otherwise a <b> in a prompt would turn
    // into formatting instead of being shown.
    EXPECT_TRUE(html.contains(u("旧 &lt;b&gt;")));
    EXPECT_TRUE(html.contains(u("新 &amp; &lt;i&gt;")));
    EXPECT_TRUE(
        cq::UpdateDiffDialog::diff_html(u("characters"), old_item, old_item).contains(u("没有检测到字段变化。")));
}
