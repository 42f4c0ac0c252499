// "合并资源文件": the automatic merge of a chosen file, the hand merge, the
// picture choice and the append of what is left, the kinds it reports as
// changed, and the whole path through the main window, which saves the
// merged character file.
#include "scriptsplit/widgets/resource_merge_dialog.h"

#include "app/document_window_fixture.h"
#include "scriptsplit/widgets/script_tools.h"
#include "support/fake_prompts.h"
#include "support/layout_check.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/dialog_manager.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

// Row texts from top to bottom, so that one comparison covers content, order and number of
// entries.
QStringList list_texts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Makes the row both current and selected, as a click would. The row has to exist, because item()
// gives null outside the list.
void select(QListWidget* list, int row)
{
    list->setCurrentRow(row);
    list->item(row)->setSelected(true);
}

// The tests hold the same shared JSON objects as the dialog, so a merge can be checked in memory
// without reading a file back.
class MergeDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture = dir.file(u("张三.png"));
        // A real, readable picture, small because the tests look only at its path.
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(picture);
        // Each record sets up one case: 张三 has an empty field to fill and a background to keep, 李四
        // already has a picture, and 赵六 holds screenplay_appearances as a text where the outside
        // file has a list.
        characters = std::make_shared<Json>(
            Json{{"characters",
                  Json::array({Json{{"name", "张三"}, {"image_prompt", ""}, {"background", "学生"}},
                               Json{{"name", "李四"}, {"image_prompt", "李四提示词"}, {"img_file_path", ss(picture)}},
                               Json{{"name", "赵六"}, {"screenplay_appearances", "序章"}}})}});
        props = std::make_shared<Json>(Json{{"props", Json::array({Json{{"prop_name", "灯笼"}}})}});
        scenes = std::make_shared<Json>(Json{{"scenes", Json::array({Json{{"scene_name", "客厅"}}})}});
        external = dir.file(u("外部人物.json"));
        // 张三 occurs twice, so one record can match and the other is left over. 赵六(老年) differs from
        // 赵六 and needs a merge by hand. Its closing bracket before the quote is why the raw string
        // has the J delimiter.
        write_json_file(external, Json::parse(R"J({"characters": [
            {"name": "张三", "image_prompt": "外部提示词", "background": "外部"},
            {"name": "王五", "image_prompt": "王五提示词"},
            {"name": "赵六(老年)", "screenplay_appearances": ["第2集"], "voice_label_ch": "v6"},
            {"name": "张三", "image_prompt": "第二个张三"}]})J"));
    }
    // The dialog has no parent, so it is deleted here. The QPointer is null if no dialog was
    // opened, and then nothing happens.
    void TearDown() override { delete dialog.data(); }

    // Call it once per test: a second call would replace the pointer, and TearDown would no longer
    // delete the first dialog. The order of the inputs is the order of the kind box, and the
    // scenes come without a path on purpose, to cover data held in memory.
    ResourceMergeToolDialog* open(const QString& kind = u("character"), MergeImageCallback callback = {})
    {
        std::vector<MergeKindInput> inputs = {{u("character"), characters, dir.file(u("人物资源.json"))},
                                              {u("prop"), props, dir.file(u("物品资源.json"))},
                                              {u("scene"), scenes, QString()}};
        dialog = new ResourceMergeToolDialog(inputs, kind, nullptr, std::move(callback), prompts);
        return dialog;
    }

    // Needs open() first, since it uses the dialog. The path is queued before the call because the
    // file prompt is answered from that queue.
    void choose_external()
    {
        prompts->files = {external};
        dialog->choose_external_file();
    }

    // Refers into the live array, so writes and removals show at once, and an index means another
    // record after an erase.
    Json& character(int i) { return (*characters)["characters"][i]; }

    TempDir dir;
    QString picture, external;
    std::shared_ptr<Json> characters, props, scenes;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    QPointer<ResourceMergeToolDialog> dialog;
};

TEST_F(MergeDialog, ChoosingAFileMergesSameNamedRecordsAndListsTheRest)
{
    // Opens on the props to show that the kind asked for is selected, while all three kinds are
    // offered with their counts.
    auto* d = open(u("prop"));
    EXPECT_EQ(d->kind_combo->itemText(0), u("人物（3 项）"));
    EXPECT_EQ(d->kind_combo->itemText(1), u("物品（1 项）"));
    EXPECT_EQ(d->kind_combo->itemText(2), u("场景（1 项）"));
    EXPECT_EQ(d->current_kind(), u("prop"));
    // The scenes have no file, so the label says that the data is in memory instead of showing a
    // path.
    d->kind_combo->setCurrentIndex(2);
    EXPECT_EQ(d->current_file_label->text(), u("（内存数据，无文件）"));
    d->kind_combo->setCurrentIndex(0);
    EXPECT_EQ(d->current_file_label->text(), dir.file(u("人物资源.json")));
    EXPECT_EQ(d->external_file_label->text(), u("（未选择）"));

    choose_external();
    EXPECT_EQ(prompts->shown[0].line(),
              u("open 选择外部人物资源文件 | %1 | JSON 文件 (*.json)").arg(QDir(dir.path()).absolutePath()));
    // One match, 张三, with one field filled. Of three current records 3 - 1 = 2 are left, and of
    // four outside ones 4 - 1 = 3, the second 张三 among them.
    const QString summary = u("自动合并完成：同名匹配 1 项，字段变更 1 处；当前 2 项未匹配，外部 3 项未匹配。");
    EXPECT_EQ(d->summary_label->text(), summary);
    EXPECT_EQ(prompts->lines().last(),
              u("information 自动合并结果 | ") + summary + u("\n\n· '张三' 补齐字段 image_prompt"));
    // The empty prompt is filled from outside, while the background keeps 学生 although the outside
    // file says 外部.
    EXPECT_EQ(character(0)["image_prompt"], "外部提示词");
    EXPECT_EQ(character(0)["background"], "学生");
    // The mark [有图] follows the picture path in the record: 李四 has one, 赵六 does not.
    EXPECT_EQ(list_texts(d->current_list), (QStringList{u("李四 [有图]"), u("赵六")}));
    // A current record takes part in one automatic match, so the second 张三 stays in the list for
    // the user to decide on.
    EXPECT_EQ(list_texts(d->external_list), (QStringList{u("王五"), u("赵六(老年)"), u("张三")}));
    EXPECT_EQ(d->changed_kinds(), QStringList{u("character")});
}

TEST_F(MergeDialog, AHandMergeFillsWhatIsMissingAndKeepsWhatIsHeld)
{
    auto* d = open();
    choose_external();
    prompts->shown.clear();
    // The automatic merge leaves nothing selected, so a merge by hand is refused until both sides
    // have a choice.
    d->merge_selected();
    EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 请先在左右两侧各选中一个条目")});

    prompts->shown.clear();
    select(d->current_list, 1);   // 赵六
    select(d->external_list, 1);  // 赵六(老年)
    // Queued before the merge, which asks for confirmation before it changes anything.
    prompts->answers = {true};
    d->merge_selected();
    EXPECT_EQ(prompts->lines(),
              (QStringList{u("confirm 确认合并 | 把外部条目 '赵六(老年)' 的缺失字段合并到\n当前条目 '赵六' 吗？"
                             "（当前已有内容不会被覆盖）"),
                           u("information 合并完成 | · '赵六' 字段 screenplay_appearances 追加 1 项\n"
                             "· '赵六' 补齐字段 voice_label_ch")}));
    // The outside name 赵六(老年) does not replace the current one: a merge fills gaps, and the name
    // is already there.
    EXPECT_EQ(character(2)["name"], "赵六");
    // The text held there stays, as the list's first element.
    EXPECT_EQ(character(2)["screenplay_appearances"], Json::array({"序章", "第2集"}));
    // Both partners of the merge leave their lists, so the rows below them move up. The selections
    // that follow count on this.
    EXPECT_EQ(list_texts(d->current_list), QStringList{u("李四 [有图]")});
    EXPECT_EQ(list_texts(d->external_list), (QStringList{u("王五"), u("张三")}));

    // A merge that fills nothing still counts as a change.
    prompts->shown.clear();
    // Pairs 李四 with the second 张三, now in row 1. That record brings only a name and an
    // image_prompt, and 李四 has both, so there is nothing to fill.
    select(d->current_list, 0);
    select(d->external_list, 1);
    prompts->answers = {true};
    d->merge_selected();
    EXPECT_EQ(prompts->lines().last(), u("information 合并完成 | 没有可补齐的字段"));
    // The picture 李四 had before the merge is still in place.
    EXPECT_EQ(character(1)["img_file_path"], ss(picture));
}

TEST_F(MergeDialog, AppendingAddsTheWholeRecordEvenUnderANameAlreadyThere)
{
    auto* d = open();
    choose_external();
    prompts->shown.clear();
    // Appending needs a choice on the outside list alone, as the warning says, unlike a merge,
    // which needs both sides.
    d->append_selected();
    EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 请先在右侧选中一个外部条目")});

    select(d->external_list, 2);  // the second 张三
    // A no at the confirmation leaves the array at three records.
    prompts->answers = {false};
    d->append_selected();
    EXPECT_EQ(prompts->lines().last(), u("confirm 确认追加 | 把外部条目 '张三' 完整追加到当前人物文件吗？"));
    EXPECT_EQ((*characters)["characters"].size(), 3u);
    // The refusal kept the selection, so the second try goes on without choosing the row again.
    prompts->answers = {true};
    d->append_selected();
    ASSERT_EQ((*characters)["characters"].size(), 4u);
    // The record arrives whole and unchanged at the end. It is not merged into the 张三 at index 0,
    // so the name now occurs twice.
    EXPECT_EQ(character(3), Json::parse(R"({"name": "张三", "image_prompt": "第二个张三"})"));
    EXPECT_EQ(d->summary_label->text(), u("已追加外部条目 '张三' 到当前文件。"));
    EXPECT_EQ(list_texts(d->external_list), (QStringList{u("王五"), u("赵六(老年)")}));
    // The counts of the kind box are those at opening.
    EXPECT_EQ(d->kind_combo->itemText(0), u("人物（3 项）"));
}

// The picture is chosen by a callback that may answer much later. The record is fixed when the
// button is pressed, not when the answer comes.
TEST_F(MergeDialog, APictureGoesIntoTheRecordChosenWhenTheButtonWasPressed)
{
    QStringList asked;
    std::function<void(const QString&)> answer;
    // The callback stores the answer function instead of calling it, which lets the test act
    // between the question and the answer.
    auto* d = open(u("scene"), [&](const QString& kind, const QString& current, const QString& name,
                                   std::function<void(const QString&)> on_selected) {
        asked << kind << current << name;
        answer = std::move(on_selected);
    });
    d->pick_image();
    EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 请先在左侧选中一个当前条目")});

    const QString outside = dir.file(u("外部场景.json"));
    // A bare array is accepted as well as the object form. 码头 matches no current scene, so 客厅
    // stays on the left and can be selected.
    write_json_file(outside, Json::parse(R"([{"scene_name": "码头"}])"));
    prompts->files = {outside};
    d->choose_external_file();
    ASSERT_EQ(list_texts(d->current_list), QStringList{u("客厅")});
    select(d->current_list, 0);
    d->pick_image();
    // The picture passed along is empty because 客厅 has none yet.
    EXPECT_EQ(asked, (QStringList{u("scene"), QString(), u("客厅")}));

    // The user looks at another kind meanwhile; the picture still goes to the scene.
    d->kind_combo->setCurrentIndex(0);
    prompts->shown.clear();
    answer(QString());  // nothing chosen: nothing changes
    EXPECT_TRUE(prompts->shown.empty());
    answer(picture);
    // Scenes keep their picture in whole_view_img_file_path, while characters use img_file_path,
    // so the field has to follow the kind of the record and not the kind on display.
    EXPECT_EQ((*scenes)["scenes"][0]["whole_view_img_file_path"], ss(picture));
    EXPECT_EQ(prompts->lines(),
              QStringList{u("information 完成 | 已为 '客厅' 设置图片字段 whole_view_img_file_path:\n") + picture});
    // Only the scene counts as changed, although the box shows the characters when the picture
    // arrives.
    EXPECT_EQ(d->changed_kinds(), QStringList{u("scene")});
    d->kind_combo->setCurrentIndex(2);
    EXPECT_TRUE(list_texts(d->current_list).isEmpty());  // a kind change clears the lists
}

// With no callback given, the choice goes through the file prompt, and the path lands in the
// record by the time pick_image() returns.
TEST_F(MergeDialog, WithoutACallbackAPictureIsChosenByFileDialog)
{
    auto* d = open();
    choose_external();
    select(d->current_list, 1);  // 赵六
    prompts->shown.clear();
    prompts->files = {picture};
    d->pick_image();
    EXPECT_EQ(prompts->shown[0].line(), u("open 选择图片 |  | 图片文件 (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    EXPECT_EQ(character(2)["img_file_path"], ss(picture));
    // The record stays listed, now with its picture.
    EXPECT_EQ(list_texts(d->current_list), (QStringList{u("李四 [有图]"), u("赵六 [有图]")}));
}

// Three refusals in a row: a file that cannot be parsed, a file without records of the kind shown,
// and a current record that has since been removed. The data must come out of each unchanged.
TEST_F(MergeDialog, UnreadableOrEmptyFilesAndRecordsGoneMeanwhileChangeNothing)
{
    auto* d = open();
    const QString broken = dir.file(u("坏.json"));
    write_text(broken, u("{不是 JSON"));
    prompts->files = {broken};
    d->choose_external_file();
    // Two entries: the file prompt itself and then the error box, hence index 1 below.
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].title, u("读取失败"));
    EXPECT_TRUE(prompts->shown[1].text.startsWith(u("无法读取外部资源文件:\n")));

    const QString empty = dir.file(u("空.json"));
    // Valid JSON, but with props only, while the dialog is showing the characters.
    write_json_file(empty, Json{{"props", Json::array({Json{{"prop_name", "x"}}})}});
    prompts->files = {empty};
    d->choose_external_file();
    EXPECT_EQ(prompts->lines().last(), u("warning 提示 | 外部文件中没有找到人物条目（characters）"));
    // A file is shown as chosen only after it has been read and found useful, so neither failed
    // try leaves its path here.
    EXPECT_EQ(d->external_file_label->text(), u("（未选择）"));
    EXPECT_TRUE(d->changed_kinds().isEmpty());

    // The window deleted 李四 while the dialog was open: nothing goes to 赵六 instead.
    choose_external();
    (*characters)["characters"].erase(1);
    // Copied after the erase, so the comparison at the end covers the merge alone. The array is
    // now 张三, 赵六, and the index that 李四 had belongs to 赵六.
    const Json before = *characters;
    // The list is not refreshed by the outside change and still offers 李四 in its first row.
    select(d->current_list, 0);  // 李四
    select(d->external_list, 0);
    d->merge_selected();
    EXPECT_TRUE(prompts->lines().last().contains(u("当前条目 '李四' 已不在当前文件中")));
    EXPECT_EQ(*characters, before);
}

// Merges go into the shared data at once, so Escape cannot take them back. reject() therefore ends
// the dialog as accepted, and a caller does not mistake it for a cancel.
TEST_F(MergeDialog, EveryWayOfClosingFinishes)
{
    auto* d = open();
    QSignalSpy accepted(d, &QDialog::accepted);
    d->show();
    d->reject();  // Escape
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

// The merge through the main window: the open character file gains the
// outside records' missing fields and is saved.
class MergeWindow : public DocumentWindowTest {};

TEST_F(MergeWindow, AnOutsideCharacterFileIsMergedIntoTheOpenOneAndSaved)
{
    FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    MainWindowServices services = fakes_.make(setup);
    // Puts the real tools among the otherwise fake services, with the same prompts object. This
    // has to happen before the services are moved into the window.
    services.script_tools = make_script_tools(services.prompts);
    auto w = std::make_unique<MainWindow>(std::move(services));
    const QString project = write_project(u("合并"), 1);
    ASSERT_TRUE(w->load_project(project));
    const QString outside = write_json(u("外部人物.json"), Json::parse(R"([
        {"name": "林晚秋", "image_prompt": "外部提示词", "voice_label_ch": "v1"},
        {"name": "沈墨", "image_prompt": "新人物"}])"));

    w->open_resource_merge_dialog();
    // The manager knows the dialog by its base type; the cast reaches the concrete class, whose
    // methods and widgets the test drives.
    auto* d = dynamic_cast<ResourceMergeToolDialog*>(w->dialog_manager().current_dialog<ResourceMergeDialog>());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->current_kind(), u("character"));
    prompts().files = {outside};
    d->choose_external_file();
    // 林晚秋 matched by name and was merged, so 沈墨 is the first row left on the outside list.
    select(d->external_list, 0);  // 沈墨
    prompts().answers = {true};
    d->append_selected();
    // The file is read after the finish button, since it is the window that saves the merged data
    // once the dialog is done.
    d->finish_btn->click();

    // The comparison covers the whole file: a bare array with the merged 林晚秋 first and the
    // appended 沈墨 after it.
    const Json saved = read_json(dir_.file(u("合并/人物资源.json")));
    EXPECT_EQ(saved, Json::parse(R"([{"name": "林晚秋", "image_prompt": "外部提示词", "voice_label_ch": "v1"},
                                     {"name": "沈墨", "image_prompt": "新人物"}])"));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("资源合并完成，已保存"));
}

TEST_F(MergeDialog, EveryTextIsReadableOnASmallScreen)
{
    // Created before the dialog, so that the dialog is built and measured under the application's
    // theme, and kept until the check is over.
    AppThemeScope theme;
    auto* d = open();
    // Fills the lists, the summary and the file label first, so the check covers real texts and
    // not an empty dialog.
    choose_external();
    show_on_small_screen(d);
    const QStringList faults = clipped_texts(d);
    // A failure prints each clipped text on a line of its own.
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u("\n")).toStdString();
}

}  // namespace
}  // namespace cq::test
