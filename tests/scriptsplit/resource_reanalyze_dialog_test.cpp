// The reanalysis dialog against the stand-in gateway: what is chosen, the
// checked reply as a tree, and what a confirmation writes (never a blank
// value over a stored one, never a set-up its check flagged).
#include "scriptsplit/widgets/resource_reanalyze_dialog.h"

#include "resource_tool_dialog_support.h"
#include "support/qstring_print.h"
#include "ui/project_dialogs.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::read_json_file;
using cq::test::tree_lines;
using cq::test::tree_node;
using cq::test::u;

namespace {

// Holds one dialog per test. The helpers work on the dialog last opened, so open() has to come
// before tick() and analyse().
class ReanalyzeDialog : public cq::test::ResourceToolDialogTest {
protected:
    void TearDown() override
    {
        // The dialog goes first, because it was built with the prompts and file paths of the base
        // fixture. In a test that opened none the pointer is null and the delete does nothing.
        delete dialog.data();
        ResourceToolDialogTest::TearDown();
    }

    // The fixture keeps ownership and the returned pointer is only for access. A second call in
    // one test would lose track of the first dialog.
    cq::ResourceReanalyzeToolDialog* open()
    {
        dialog = new cq::ResourceReanalyzeToolDialog(prefill(), nullptr, prompts);
        return dialog;
    }

    void tick(const QStringList& path)
    {
        QTreeWidgetItem* node = tree_node(dialog->selection_tree, path);
        // A fatal failure leaves only this helper, not the test that called it, but it does
        // prevent the null dereference on the next line.
        ASSERT_NE(node, nullptr) << path.join(u("/")).toStdString();
        node->setCheckState(0, Qt::Checked);
    }

    // Runs one analysis to its end, using the run button as the sign: disabled while it works,
    // enabled again afterwards. The gateway's reply has to be queued before the call.
    void analyse()
    {
        dialog->start_analyze();
        // A button still enabled here means the dialog refused to start, and the printed prompts
        // give its reason.
        ASSERT_FALSE(dialog->run_btn->isEnabled()) << prompts->lines().join(u("\n")).toStdString();
        ASSERT_TRUE(cq::test::wait_until([this] { return dialog->run_btn->isEnabled(); }));
    }

    // Becomes null by itself if the dialog is destroyed earlier, so TearDown cannot delete it
    // twice.
    QPointer<cq::ResourceReanalyzeToolDialog> dialog;
};

}  // namespace

TEST_F(ReanalyzeDialog, ConfirmedUpdatesKeepStoredValuesWhereTheReplyIsBlank)
{
    auto* d = open();
    EXPECT_EQ(tree_lines(d->selection_tree).mid(0, 4),
              (QStringList{u("人物（3） |  |  |  "), u("  张三（少年） |  |  |  "), u("  李四 |  |  |  "),
                           u("  王五 |  |  |  ")}));
    tick({u("人物"), u("张三（少年）")});
    tick({u("场景"), u("客厅")});
    tick({u("物品"), u("铜镜")});
    // A scene ticked as a whole is passed on with a null shot_ids instead of a list of its
    // set-ups.
    EXPECT_EQ(d->gather_selection(), Json::parse(R"({"characters": ["张三（少年）"], "props": ["铜镜"],
        "scenes": [{"scene_name": "客厅", "shot_ids": null}]})"));

    // Each part of the reply is a case of its own: a name in other brackets, blank fields beside
    // filled ones, an image path, a set-up with a blank prompt, an unknown set-up, and no answer
    // for the chosen 铜镜.
    sim.enqueue_chat_reply(R"J({"characters": [{"name": "张三 (少年)", "image_prompt": "新张三", "background": "",
                                               "personality": "坚毅", "img_file_path": "D:/evil.jpg"}],
        "scenes": [{"scene_name": "客厅", "era": " ", "design_style": "新中式", "camera_setups": [
            {"shot_id": "S1-A", "shot_type": "远景", "prompt": "新全景"},
            {"shot_id": "S1-B", "shot_type": "特写", "prompt": " "},
            {"shot_id": "S9", "prompt": "不存在"}]}]})J");
    analyse();
    ASSERT_TRUE(prompts->shown.empty()) << prompts->lines().join(u("\n")).toStdString();
    // The 2 items are 张三 and 客厅; set-ups that go along with their scene are not counted
    // separately.
    EXPECT_EQ(d->status_label->text(), u("✓ 分析完成：2 项可更新"));
    // Under a scene chosen whole, the set-ups cannot be ticked one by one. The unanswered prop
    // gets a line of its own, yet its group still counts 0 because the reply held no props.
    EXPECT_EQ(tree_lines(d->result_tree),
              (QStringList{u("人物（1） |  |  | x"), u("  张三 (少年) | 更新 |  | x"), u("场景（1） |  |  | x"),
                           u("  客厅 | 更新 |  | x"), u("    机位 S1-A 远景 | 随场景更新 |  |  (off)"),
                           u("    机位 S1-B 特写 | 未通过 | 机位提示词为空（不会写入） |  (off)"),
                           u("    机位 S9 | 未找到 | 机位 S9 在资料文件中不存在（不会写入） |  (off)"),
                           u("物品（0） |  |  |  (off)"),
                           u("  (选中但未返回结果) | 未返回 | 大模型未输出该条目，可重试 |  (off)")}));

    // tree_node compares beginnings, so neither the count after 人物 nor the brackets after 张三 need
    // to be spelled out.
    d->result_tree->setCurrentItem(tree_node(d->result_tree, {u("人物"), u("张三")}));
    const QString detail = d->detail_view->toPlainText();
    // The two halves keep their own spelling of the name, which shows that the stored record was
    // found by name key and not by equal text.
    EXPECT_TRUE(detail.startsWith(u("【现有内容】\n{\n  \"name\": \"张三（少年）\""))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(u("\n\n【重新分析后】\n{\n  \"name\": \"张三 (少年)\""))) << detail.toStdString();

    // The spy has to exist before the update is applied, or the signal would go unrecorded.
    QSignalSpy updated(d, &cq::ResourceReanalyzeDialog::resources_updated);
    prompts->answers = {true};
    d->apply_selection();
    ASSERT_EQ(updated.size(), 1);
    // Of the three set-ups in the reply only S1-A is counted: S1-B failed its check and S9 is not
    // in the file.
    EXPECT_EQ(updated.at(0).at(0).value<Json>(),
              (Json{{"scene_path", cq::ss(scene)},
                    {"character_path", cq::ss(character)},
                    {"prop_path", cq::ss(prop)},
                    {"counts", Json{{"characters", 1}, {"props", 0}, {"scenes", 1}, {"camera_setups", 1}}}}));
    EXPECT_EQ(prompts->lines(),
              (QStringList{u("confirm 确认更新 | 将用重新分析结果【覆盖】资料文件中对应条目的描述与提示词\n"
                             "（图片路径等资产字段保持不变）。\n\n确定更新吗？"),
                           u("information 完成 | 已覆盖更新：\n人物 1、场景 1、机位 1、物品 0")}));
    EXPECT_EQ(d->status_label->text(), u("✓ 已更新到资料文件"));
    // After the write the button is off, so the same result cannot be confirmed again with it.
    EXPECT_FALSE(d->confirm_btn->isEnabled());

    const Json zhang = read_json_file(character)[0];
    EXPECT_EQ(zhang["image_prompt"], "新张三");
    EXPECT_EQ(zhang["background"], "学生");  // the reply's blank never replaces it
    EXPECT_EQ(zhang["personality"], "坚毅");
    EXPECT_EQ(zhang["img_file_path"], "D:/z.jpg");
    const Json hall = read_json_file(scene)["scenes"][0];
    EXPECT_EQ(hall["era"], "民国");
    EXPECT_EQ(hall["design_style"], "新中式");
    EXPECT_EQ(hall["camera_setups"][0]["shot_type"], "远景");
    EXPECT_EQ(hall["camera_setups"][0]["prompt"], "新全景");
    // The flagged set-up is left whole, not only its blank prompt.
    EXPECT_EQ(hall["camera_setups"][1], cq::test::sample_scenes()["scenes"][0]["camera_setups"][1]);
    // 铜镜 was chosen but never returned, so the prop file still equals the sample.
    EXPECT_EQ(read_json_file(prop), cq::test::sample_props());
}

TEST_F(ReanalyzeDialog, ChosenSetupsAloneAreRewritten)
{
    auto* d = open();
    // All set-ups of a scene ticked select the whole scene.
    tick({u("场景"), u("客厅"), u("机位 S1-A")});
    tick({u("场景"), u("客厅"), u("机位 S1-B")});
    EXPECT_EQ(d->gather_selection()["scenes"], Json::parse(R"([{"scene_name": "客厅", "shot_ids": null}])"));
    // With one set-up unticked the scene is no longer chosen whole, and shot_ids changes from null
    // to the list of those left.
    tree_node(d->selection_tree, {u("场景"), u("客厅"), u("机位 S1-B")})->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(d->gather_selection()["scenes"], Json::parse(R"([{"scene_name": "客厅", "shot_ids": ["S1-A"]}])"));

    // Three things here were not asked for: the character 李四, the set-up S1-B, and the era of a
    // scene of which only a set-up was chosen.
    sim.enqueue_chat_reply(R"({"characters": [{"name": "李四", "image_prompt": "新李四"}],
        "scenes": [{"scene_name": "客厅", "era": "新纪元", "camera_setups": [
            {"shot_id": "S1-A", "prompt": "新A"}, {"shot_id": "S1-B", "prompt": "新B"}]}]})");
    analyse();
    // The scene shows a tick that the user cannot change, while S1-A below it can be ticked by
    // itself. This is the reverse of a scene chosen whole, where the scene has the tick and its
    // set-ups are locked.
    EXPECT_EQ(tree_lines(d->result_tree),
              (QStringList{u("人物（1） |  |  |  (off)"), u("  李四 | 未选择 | 未要求重新分析，不会写入 |  (off)"),
                           u("场景（1） |  |  | x"), u("  客厅 | 更新 |  | x(off)"), u("    机位 S1-A | 更新 |  | x"),
                           u("    机位 S1-B | 未选择 | 未在本次选择中重写 |  (off)"), u("物品（0） |  |  |  (off)")}));
    // The era is dropped along with S1-B: for a scene chosen by set-ups, only its name and the
    // ticked set-ups are passed on.
    EXPECT_EQ(d->collect_updates()["scenes"], Json::parse(R"([{"scene_name": "客厅",
        "camera_setups": [{"shot_id": "S1-A", "prompt": "新A"}]}])"));

    prompts->answers = {true};
    d->apply_selection();
    const Json hall = read_json_file(scene)["scenes"][0];
    EXPECT_EQ(hall["era"], "民国");
    EXPECT_EQ(hall["camera_setups"][0]["prompt"], "新A");
    EXPECT_EQ(hall["camera_setups"][1]["prompt"], "客厅近景");
    // A character the reply brought without being chosen is not written.
    EXPECT_EQ(read_json_file(character), cq::test::sample_characters());
}

// Only the people chosen, and a reply that brings props and a scene as well:
// those are shown unticked as not asked for, 全选 leaves them so, and their
// files stay as they were. Their groups, over nothing that would be
// written, take no tick either: not from 全选, nor from the keyboard.
TEST_F(ReanalyzeDialog, WhatTheReplyBringsUnaskedIsShownButNeverWritten)
{
    auto* d = open();
    // Ticking the group selects all three characters. The reply brings only 李四, so two "not
    // returned" lines are expected further down.
    tick({u("人物")});
    sim.enqueue_chat_reply(R"({"characters": [{"name": "李四", "image_prompt": "新李四"}],
        "props": [{"prop_name": "灯笼", "prompt": "新灯笼"}, {"prop_name": "铜镜", "prompt": "新铜镜"}],
        "scenes": [{"scene_name": "书房", "era": "新纪元", "camera_setups": [{"shot_id": "S2-A", "prompt": "新书房"}]}]})");
    analyse();
    EXPECT_EQ(d->status_label->text(), u("✓ 分析完成：1 项可更新"));
    const QString unasked = u(" | 未选择 | 未要求重新分析，不会写入 |  (off)");
    const QString not_returned = u("  (选中但未返回结果) | 未返回 | 大模型未输出该条目，可重试 |  (off)");
    EXPECT_EQ(tree_lines(d->result_tree),
              (QStringList{u("人物（1） |  |  | x"), u("  李四 | 更新 |  | x"), not_returned, not_returned,
                           u("场景（1） |  |  |  (off)"), u("  书房") + unasked,
                           u("    机位 S2-A | 未选择 | 未在本次选择中重写 |  (off)"), u("物品（2） |  |  |  (off)"),
                           u("  灯笼") + unasked, u("  铜镜") + unasked}));

    d->result_all_btn->click();
    for (const QString& group : {u("场景（1）"), u("物品（2）")}) {
        QTreeWidgetItem* node = tree_node(d->result_tree, {group});
        ASSERT_NE(node, nullptr) << group.toStdString();
        d->result_tree->setCurrentItem(node);
        // The space key acts on the current item, which is why the node is made current first.
        QTest::keyClick(d->result_tree, Qt::Key_Space);
        EXPECT_EQ(node->checkState(0), Qt::Unchecked) << group.toStdString();
    }
    EXPECT_EQ(tree_node(d->result_tree, {u("人物（1）")})->checkState(0), Qt::Checked);
    // Groups without anything to write stay in the result as empty lists.
    EXPECT_EQ(d->collect_updates(), Json::parse(R"({"characters": [{"name": "李四", "image_prompt": "新李四"}],
        "props": [], "scenes": []})"));
    const QByteArray props_before = cq::test::read_bytes(prop);
    const QByteArray scenes_before = cq::test::read_bytes(scene);
    prompts->answers = {true};
    d->apply_selection();
    EXPECT_EQ(read_json_file(character)[1]["image_prompt"], "新李四");
    EXPECT_EQ(cq::test::read_bytes(prop), props_before);
    EXPECT_EQ(cq::test::read_bytes(scene), scenes_before);
}

TEST_F(ReanalyzeDialog, NothingStartsWithoutAChoice)
{
    auto* d = open();
    d->start_analyze();
    EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 请在第 4 区勾选要重新分析的条目")});
    EXPECT_TRUE(d->run_btn->isEnabled());
    d->apply_selection();  // no result yet: nothing happens
    // Still the one warning from start_analyze, so applying without a result opened no box.
    EXPECT_EQ(prompts->shown.size(), 1u);
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
}
