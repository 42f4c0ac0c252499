/*
 * Drives the batch generation dialog through its widgets, table model and getters, with model
 * lists, prompts and settings injected through an Options struct. A test builds rows with item(),
 * opens a dialog on them, works the combos, buttons or table, and compares the selected ids, the
 * prompt map or the options JSON that the dialog reports. Ticks and row selection are separate
 * states: ticks decide what get_selected_ids() returns, while the selection decides what the
 * prompt editor holds. options() reads the settings at the moment it is called, so a value that a
 * dialog must start from has to be stored before that call.
 */
#include "batch/widgets/batch_generate_dialog.h"

#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "generation/dialog_fixture.h"
#include "generation/widgets/video_generation_dialog.h"
#include "support/qstring_print.h"
#include "ui/accessibility.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

// The tick starts equal to enabled whatever the status text says, so a row labelled "已生成" begins
// ticked here. Of the id just the index is set, so two rows given the same index also get the same
// id.
BatchItem item(int index, const char* name, const char* label, const char* status, const char* color = "",
               bool enabled = true, std::optional<QString> prompt = std::nullopt)
{
    BatchItem i;
    i.id.index = index;
    i.name = u(name);
    i.field_label = u(label);
    i.status_text = u(status);
    i.color_tag = u(color);
    i.enabled = enabled;
    i.checked = enabled;
    i.prompt = std::move(prompt);
    return i;
}

// Keeps the order of the ids, so the comparisons check the order the dialog returns as well as the
// set. The sub and field parts are dropped.
std::vector<int> ids_of(const std::vector<BatchItemId>& ids)
{
    std::vector<int> out;
    for (const BatchItemId& id : ids)
        out.push_back(id.index);
    return out;
}

// The prompts object handed to the dialog is the one a test reads back through prompts->shown,
// which is how a warning is checked without a real message box.
class BatchDialogTest : public DialogTest {
protected:
    // Settings are loaded again on each call, so a second call after a save sees the new values,
    // while an Options object made earlier keeps its old copy.
    BatchGenerateDialog::Options options(const QString& type = u("image")) const
    {
        BatchGenerateDialog::Options o;
        o.gen_type = type;
        o.settings = load_settings();
        o.prompts = prompts;
        // The three models differ in the rows they bring up: nano-banana-2-lite has a resolution
        // but no mode, grok-image has no resolution, and gpt-image-2 has both. Tests look them up
        // by id, the second string of each pair.
        o.cached_models = [] {
            return std::vector<ModelOption>{{u("Nano Banana 2 Lite"), u("nano-banana-2-lite")},
                                            {u("Grok Image"), u("grok-image")},
                                            {u("GPT Image 2"), u("gpt-image-2")}};
        };
        // An empty result, so no model beyond the cached three can come from here.
        o.fetch_models = [] { return std::vector<ModelOption>(); };
        return o;
    }

    // Both arguments are taken by value and moved on, so a test that passes its own Options
    // variable can change it afterwards and open a second dialog without touching the first.
    std::unique_ptr<BatchGenerateDialog> open(std::vector<BatchItem> items, BatchGenerateDialog::Options o)
    {
        return std::make_unique<BatchGenerateDialog>(u("批量生成首帧图片"), std::move(items), std::move(o));
    }

    // Row numbers are those of the model as filtered at that moment, not positions in the item
    // list. Selecting a row does not tick it.
    static void select_rows(BatchGenerateDialog& d, std::initializer_list<int> rows)
    {
        // The Select flag adds to what is already selected, so without this a second call would
        // widen the earlier selection instead of replacing it.
        d.table->selectionModel()->clearSelection();
        for (int r : rows)
            d.table->selectionModel()->select(d.model->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// A column with a single distinct value gets no filter and the pointer stays null; the colour
// button is likewise null when no row has a tag. Code that uses these members has to check them
// first.
TEST_F(BatchDialogTest, FiltersAppearForTwoValuesAndTheInfoLineFollowsThem)
{
    {
        SCOPED_TRACE("one type, one status");
        auto d = open({item(0, "1-1", "首帧图", "可生成"), item(1, "1-2", "首帧图", "可生成")}, options());
        EXPECT_EQ(d->type_filter, nullptr);
        EXPECT_EQ(d->status_filter, nullptr);
        EXPECT_EQ(d->color_btn, nullptr);
        EXPECT_EQ(d->info_label->text(), u("共 2 项，默认选中满足生成条件的未生成项"));
    }
    // Two types, three statuses and one tagged row are enough to bring up both filters and the
    // colour button. The disabled row in the middle is used for the flag check at the end.
    auto d = open({item(0, "张三", "定妆图", "可生成", "red"), item(0, "张三", "多视角参考图", "缺少定妆图", "", false),
                   item(1, "李四", "定妆图", "已生成")},
                  options());
    ASSERT_NE(d->type_filter, nullptr);
    ASSERT_NE(d->status_filter, nullptr);
    // Entry 0 is "全部" and the values follow in order of first appearance. That fixes the indices
    // used below: type 1 is "定妆图" and status 3 is "已生成".
    EXPECT_EQ(combo_texts(*d->type_filter), (QStringList{u("全部"), u("定妆图"), u("多视角参考图")}));
    EXPECT_EQ(combo_texts(*d->status_filter), (QStringList{u("全部"), u("可生成"), u("缺少定妆图"), u("已生成")}));
    ASSERT_NE(d->color_btn, nullptr);
    EXPECT_EQ(d->color_menu->title(), u("按颜色标签选择"));
    // The menu offers all five colours although red is the one tag in use here, so an action's
    // position does not depend on the rows.
    QStringList actions;
    for (QAction* a : d->color_menu->actions())
        actions << a->text();
    EXPECT_EQ(actions, (QStringList{u("红色标签"), u("黄色标签"), u("绿色标签"), u("蓝色标签"), u("灰色标签")}));

    // Items 0 and 2 have this type, hence 2 of 3 in the info line.
    d->type_filter->setCurrentIndex(1);
    EXPECT_EQ(d->model->rowCount(), 2);
    EXPECT_EQ(d->info_label->text(), u("共 3 项，筛选后 2 项"));
    // The two filters combine: of the two rows left by the type, just the third item has this
    // status. It is then found at model row 0, because model indices count the filtered rows.
    d->status_filter->setCurrentIndex(3);
    EXPECT_EQ(d->model->rowCount(), 1);
    EXPECT_EQ(d->model->data(d->model->index(0, 1)).toString(), u("李四"));
    // With both filters back on "全部" the info line returns to its first wording, and rows 0 to 2
    // below are again items 0 to 2.
    d->type_filter->setCurrentIndex(0);
    d->status_filter->setCurrentIndex(0);
    EXPECT_EQ(d->info_label->text(), u("共 3 项，默认选中满足生成条件的未生成项"));

    // The look of the rows: the status colour, the colour tag on the name.
    EXPECT_EQ(d->model->data(d->model->index(0, 3), Qt::ForegroundRole).value<QColor>(), QColor(u("#2196F3")));
    EXPECT_EQ(d->model->data(d->model->index(1, 3), Qt::ForegroundRole).value<QColor>(), QColor(u("#f44336")));
    EXPECT_EQ(d->model->data(d->model->index(2, 3), Qt::ForegroundRole).value<QColor>(), QColor(u("#4CAF50")));
    // A tag colours the background of the name cell, while a status colours the text of its own
    // cell, so the same red in both places does not clash.
    EXPECT_EQ(d->model->data(d->model->index(0, 1), Qt::BackgroundRole).value<QColor>(), QColor(u("#f44336")));
    EXPECT_EQ(d->model->data(d->model->index(0, 1), Qt::ToolTipRole).toString(), u("颜色标签：红"));
    // Without this flag a view offers no tick box for the disabled row.
    EXPECT_FALSE(d->model->flags(d->model->index(1, 0)) & Qt::ItemIsUserCheckable);
}

TEST_F(BatchDialogTest, TickOperationsTouchOnlyShownEnabledRows)
{
    auto d = open({item(0, "a", "首帧图", "可生成", "red"), item(1, "b", "首帧图", "已生成", "red"),
                   item(2, "c", "首帧图", "可生成", "blue"), item(3, "d", "首帧图", "缺少首帧图", "red", false)},
                  options());
    // b is included in spite of its status because item() ticks each enabled row; d is disabled
    // and so starts unticked.
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1, 2}));

    // A tick hidden by a filter survives "全不选" and still counts.
    ASSERT_NE(d->status_filter, nullptr);
    d->status_filter->setCurrentIndex(2);  // 已生成
    d->status_filter->setCurrentIndex(1);  // 可生成: a, c
    d->select_none_btn->click();
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{1}));
    // The filter is lifted so that the next operations reach all the enabled rows again.
    d->status_filter->setCurrentIndex(0);

    // A disabled row is never ticked, whatever the operation.
    d->select_all_btn->click();
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1, 2}));
    // Inverting three ticks gives none, and inverting again gives the same three. Row 3 stays out
    // both times, though a plain flip of all rows would have ticked it.
    d->invert_btn->click();
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{}));
    d->invert_btn->click();
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1, 2}));
    // The model itself refuses the change and reports false, so the rule holds for callers that
    // bypass the buttons.
    EXPECT_FALSE(d->model->setData(d->model->index(3, 0), Qt::Checked, Qt::CheckStateRole));

    // A colour after "全不选" ticks exactly the enabled shown rows of it.
    d->select_none_btn->click();
    // Rows 0, 1 and 3 are red, but row 3 is disabled, which leaves 0 and 1.
    d->color_menu->actions().at(0)->trigger();  // red
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1}));
    d->color_menu->actions().at(3)->trigger();  // blue: the red ones stay
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1, 2}));

    // A tick of the table itself.
    EXPECT_TRUE(d->model->setData(d->model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{1, 2}));
}

// A screen reader ticks a row with the toggle action of its box, as a click
// does; a row that cannot be generated stays unticked, and the selection
// the prompt box follows stays as it was.
TEST_F(BatchDialogTest, AScreenReaderTicksRowsWithTheBoxesToggle)
{
    // Qt caches an accessible interface per object once it has been queried, so this goes before
    // the first query on the table.
    install_accessibility_fixes();
    auto d = open({item(0, "a", "首帧图", "可生成"), item(1, "b", "首帧图", "可生成"),
                   item(2, "c", "首帧图", "缺少首帧图", "", false)},
                  options());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(d->table);
    ASSERT_NE(face, nullptr);
    QAccessibleTableInterface* table = face->tableInterface();
    ASSERT_NE(table, nullptr);
    // The cell is fetched anew on each call, so no interface is kept across a change. A failed
    // ASSERT inside this lambda leaves just the lambda, and the test goes on.
    const auto toggle = [&](int row) {
        QAccessibleInterface* box = table->cellAt(row, BatchItemTableModel::TickColumn);
        ASSERT_NE(box, nullptr) << row;
        ASSERT_NE(box->actionInterface(), nullptr) << row;
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1}));
    toggle(0);
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{1}));
    // The state is read from a freshly fetched cell, to show that what a screen reader hears
    // follows the model and not just the id list.
    EXPECT_FALSE(table->cellAt(0, BatchItemTableModel::TickColumn)->state().checked);
    toggle(0);
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1}));
    EXPECT_TRUE(table->cellAt(0, BatchItemTableModel::TickColumn)->state().checked);
    EXPECT_TRUE(d->table->selectionModel()->selectedRows().isEmpty());
    // The disabled row still has an action interface, so the action can be called; it simply has
    // no effect on the ticks.
    toggle(2);
    EXPECT_EQ(ids_of(d->get_selected_ids()), (std::vector<int>{0, 1}));
    EXPECT_EQ(table->cellAt(0, BatchItemTableModel::NameColumn)->text(QAccessible::Name), u("a"));
}

TEST_F(BatchDialogTest, ThePromptOfOneSelectedRowIsEditedAndRefreshed)
{
    // Counts runs of the builder below. It is captured by reference, so it has to outlive the
    // dialog that holds the callback.
    int builds = 0;
    // The three rows cover the three cases: a has a stored prompt, b gets a builder, and c has
    // neither.
    std::vector<BatchItem> items = {item(0, "a", "首帧图", "可生成", "", true, u("已存的提示词")),
                                    item(1, "b", "首帧图", "可生成"), item(2, "c", "首帧图", "可生成")};
    items[1].build_prompt = [&builds] {
        ++builds;
        return u("规则拼接的提示词");
    };
    items[1].refresh_prompt = [] { return std::optional<QString>(u("刷新后的提示词")); };
    // An empty optional means there is no new prompt, which is different from a new prompt that is
    // an empty string.
    items[0].refresh_prompt = [] { return std::optional<QString>(); };
    auto d = open(std::move(items), options());
    ASSERT_NE(d->prompt_edit, nullptr);
    EXPECT_FALSE(d->prompt_edit->isEnabled());
    EXPECT_FALSE(d->refresh_prompt_btn->isEnabled());
    // Prompts nobody looked at are not built.
    EXPECT_EQ(builds, 0);
    // The one entry is a's stored prompt. get_prompts() leaves b out instead of running its
    // builder, otherwise the size would be 2.
    EXPECT_EQ(d->get_prompts().size(), 1u);

    // Selecting b is what runs its builder, once, and the result fills the editor.
    select_rows(*d, {1});
    EXPECT_TRUE(d->prompt_edit->isEnabled());
    EXPECT_EQ(d->prompt_edit->toPlainText(), u("规则拼接的提示词"));
    EXPECT_EQ(builds, 1);
    // An edit reaches the item at once, with no confirm step between the editor and items().
    d->prompt_edit->setPlainText(u("改过的提示词"));
    EXPECT_EQ(d->items()[1].prompt, u("改过的提示词"));
    // Refreshing overwrites the typed text in both the editor and the item, so the edit made just
    // before is lost.
    d->refresh_prompt_btn->click();
    EXPECT_EQ(d->prompt_edit->toPlainText(), u("刷新后的提示词"));
    EXPECT_EQ(d->items()[1].prompt, u("刷新后的提示词"));

    // A refresh that gives nothing changes nothing; a cleared prompt leaves
    // the map.
    select_rows(*d, {0});
    d->refresh_prompt_btn->click();
    EXPECT_EQ(d->prompt_edit->toPlainText(), u("已存的提示词"));
    // Before this the map held two entries, a and b. Clearing a's text removes its entry instead
    // of storing an empty string, so b's is the one left.
    d->prompt_edit->clear();
    const std::map<BatchItemId, QString> prompts_now = d->get_prompts();
    ASSERT_EQ(prompts_now.size(), 1u);
    EXPECT_EQ(prompts_now.begin()->second, u("刷新后的提示词"));
    // In the options the prompts are keyed by text, here "1" for the row with index 1.
    EXPECT_EQ(d->get_options()["prompts"], (Json{{"1", "刷新后的提示词"}}));

    // Two rows, or a row without a prompt: the editor is emptied and disabled.
    select_rows(*d, {0, 1});
    EXPECT_FALSE(d->prompt_edit->isEnabled());
    EXPECT_TRUE(d->prompt_edit->toPlainText().isEmpty());
    // c has no stored prompt and no builder, so selecting it gives nothing to edit and adds no
    // entry to the map.
    select_rows(*d, {2});
    EXPECT_FALSE(d->prompt_edit->isEnabled());
    EXPECT_FALSE(d->refresh_prompt_btn->isEnabled());
    EXPECT_EQ(d->get_prompts().size(), 1u);
}

TEST_F(BatchDialogTest, TheImageRowsFollowTheModel)
{
    BatchGenerateDialog::Options o = options();
    o.default_aspect_ratio = u("16:9");
    o.default_resolution = u("4K");
    auto d = open({item(0, "a", "定妆图", "可生成")}, o);
    EXPECT_EQ(d->model_combo->currentData().toString(), u("nano-banana-2-lite"));
    EXPECT_EQ(d->aspect_combo->currentData().toString(), u("16:9"));
    EXPECT_EQ(d->resolution_combo->currentText(), u("4K"));
    // isVisible() is false for a widget whose window has not been shown, and no test here calls
    // show(), so the dialog is asked about the row instead.
    EXPECT_TRUE(d->row_shown(d->resolution_combo));
    EXPECT_FALSE(d->row_shown(d->mode_combo));
    // Without an automatic batch the box starts unticked; its wrapped text
    // ticks it as the box's own text would.
    EXPECT_FALSE(d->auto_check->isChecked());
    QTest::mouseClick(d->auto_label, Qt::LeftButton);
    EXPECT_TRUE(d->auto_check->isChecked());
    QTest::mouseClick(d->auto_label, Qt::LeftButton);
    EXPECT_FALSE(d->auto_check->isChecked());

    // Moved away from the default first; otherwise the ratio would read 16:9 after the model
    // change even if nothing had been reset.
    d->aspect_combo->setCurrentIndex(d->aspect_combo->findData(u("1:1")));
    d->model_combo->setCurrentIndex(d->model_combo->findData(u("grok-image")));
    // A new model resets the ratio to the dialog's default.
    EXPECT_EQ(d->aspect_combo->currentData().toString(), u("16:9"));
    EXPECT_FALSE(d->row_shown(d->resolution_combo));
    Json got = d->get_options();
    // For an image model without a resolution the key is absent, not empty, whereas an unused
    // backup model is present as an empty string.
    EXPECT_FALSE(got.contains("resolution"));
    EXPECT_EQ(got["model"], "grok-image");
    EXPECT_EQ(got["auto_full"], false);
    EXPECT_EQ(got["backup_model"], "");

    // The resolution row returns with this model and holds 4K again, although the model before it
    // had none.
    d->model_combo->setCurrentIndex(d->model_combo->findData(u("gpt-image-2")));
    EXPECT_TRUE(d->row_shown(d->mode_combo));
    got = d->get_options();
    EXPECT_EQ(got["mode"], "low");
    EXPECT_EQ(got["resolution"], "4K");

    // The same Options are reused with one change, which shows that the starting tick comes from
    // auto_available.
    o.auto_available = true;
    auto automatic = open({item(0, "a", "定妆图", "可生成")}, o);
    EXPECT_TRUE(automatic->auto_check->isChecked());
    EXPECT_EQ(automatic->get_options()["auto_full"], true);
}

TEST_F(BatchDialogTest, TheBackupModelStoresOnlyItsOwnKey)
{
    // Set before options() so that the loaded settings contain the key. The assertion below
    // confirms it, since the later check that the file lacks the key would prove nothing
    // otherwise.
    set_gateway_key(u("mw-secret-key-0123456789"));
    BatchGenerateDialog::Options o = options();
    // The dialog's copy holds more than the file: the key, and a value
    // changed in memory only.
    ASSERT_EQ(o.settings["mintway_api_key"], "mw-secret-key-0123456789");
    // Changes this copy and not the file. The dialog has to open on grok-image and still not write
    // that choice when it stores the backup.
    o.settings["image_generation_model"] = "grok-image";
    auto d = open({item(0, "a", "首帧图", "可生成")}, o);
    ASSERT_EQ(d->model_combo->currentData().toString(), u("grok-image"));

    // Choosing an entry writes the file straight away; the dialog does not have to be accepted.
    d->backup_combo->setCurrentIndex(d->backup_combo->findData(u("gpt-image-2")));
    EXPECT_EQ(d->get_options()["backup_model"], "gpt-image-2");
    Json file = read_json_utf8(get_config_path());
    EXPECT_EQ(file["auto_backup_image_model"], "gpt-image-2");
    EXPECT_FALSE(file.contains("mintway_api_key"));
    // value() with a null default also covers a file that has no such key, where the indexing used
    // above would add one to the parsed copy.
    EXPECT_NE(file.value("image_generation_model", Json()), "grok-image");
    // Searches the raw bytes, so the key would be found even if it were stored under another name.
    EXPECT_FALSE(read_bytes(get_config_path()).contains("mw-secret-key"));

    // The main model as backup is refused, and the empty choice is stored.
    d->backup_combo->setCurrentIndex(d->backup_combo->findData(u("grok-image")));
    EXPECT_EQ(prompts->shown.back().line(), u("warning 提示 | 备用生图模型不能与主模型相同，已清空"));
    EXPECT_EQ(d->backup_combo->currentIndex(), 0);
    EXPECT_EQ(d->backup_combo->currentText(), u("（不使用备用模型）"));
    EXPECT_EQ(read_json_utf8(get_config_path())["auto_backup_image_model"], "");
    EXPECT_EQ(d->get_options()["backup_model"], "");

    // The stored backup is chosen when the dialog opens again.
    save_settings(Json{{"auto_backup_image_model", "gpt-image-2"}});
    // options() is called again here because the earlier copy in o was loaded before the save.
    auto again = open({item(0, "a", "首帧图", "可生成")}, options());
    EXPECT_EQ(again->backup_combo->currentData().toString(), u("gpt-image-2"));
}

TEST_F(BatchDialogTest, TheVideoFormCarriesItsOptions)
{
    BatchGenerateDialog::Options o = options(u("video"));
    o.video_models = [] {
        return std::vector<ModelOption>{{u("MiniMax H3"), u("MiniMax-H3")}, {u("无配置"), u("odd-model")}};
    };
    // An empty optional stands for a model that is listed but has no configuration; the second
    // half of the test relies on it.
    o.video_model_config = [](const QString& model) -> std::optional<Json> {
        if (model == QLatin1String("odd-model"))
            return std::nullopt;
        return Json{{"aspect_ratios", {"9:16", "16:9"}},
                    {"default_aspect_ratio", "9:16"},
                    {"resolutions", {"480P", "768P"}},
                    {"default_resolution", "768P"},
                    {"durations", {5, 6, 10}},
                    {"default_duration", 6},
                    {"max_ref_videos", 2},
                    {"max_ref_audios", 2}};
    };
    auto d = open({item(0, "1-1", "视频", "可生成")}, o);
    // The video form has no prompt editor, and the pointer is null instead of pointing to a
    // disabled widget.
    EXPECT_EQ(d->prompt_edit, nullptr);
    // The bounds are the smallest and largest of the durations 5, 6 and 10.
    EXPECT_EQ(d->duration_spin->minimum(), 5);
    EXPECT_EQ(d->duration_spin->maximum(), 10);
    // The configuration names neither audio nor modes, so both rows are hidden, yet the options
    // below still carry them as false and an empty string.
    EXPECT_FALSE(d->row_shown(d->audio_check));
    EXPECT_FALSE(d->row_shown(d->mode_combo));
    EXPECT_TRUE(d->row_shown(d->ref_video_row));
    Json got = d->get_options();
    // Compares the whole object, so an unexpected extra key fails as well. Ratio, duration and
    // resolution are the defaults from the configuration.
    EXPECT_EQ(got, (Json{{"model", "MiniMax-H3"},
                         {"aspect_ratio", "9:16"},
                         {"duration", 6},
                         {"audio", false},
                         {"resolution", "768P"},
                         {"mode", ""}}));

    // A model without a row hides every parameter; the options keep the
    // last values.
    d->model_combo->setCurrentIndex(1);
    for (QWidget* w : {static_cast<QWidget*>(d->resolution_combo), static_cast<QWidget*>(d->aspect_combo),
                       static_cast<QWidget*>(d->duration_spin), static_cast<QWidget*>(d->ref_video_row),
                       static_cast<QWidget*>(d->ref_audio_row)})
        EXPECT_FALSE(d->row_shown(w));
    got = d->get_options();
    EXPECT_EQ(got["model"], "odd-model");
    // Taken from the previous model's row, which is now hidden, so a value in the options does not
    // mean that its row is in use.
    EXPECT_EQ(got["resolution"], "768P");
    EXPECT_FALSE(got.contains("mode_image"));

    // With an empty list there is no current model, and the options give null, not an empty
    // string.
    o.video_models = [] { return std::vector<ModelOption>(); };
    auto empty = open({item(0, "1-1", "视频", "可生成")}, o);
    EXPECT_TRUE(empty->get_options()["model"].is_null());
}

}  // namespace
}  // namespace cq::test
