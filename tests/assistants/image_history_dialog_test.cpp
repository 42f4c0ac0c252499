// The history dialog: the listing and its label, the detail of an entry,
// the parameter pane following the model, regeneration through the
// opener's callback, delete, preview and the action button of each mode.
#include "assistants/widgets/image_history_dialog.h"

#include "assistants/image_meta.h"
#include "generation/dialog_fixture.h"
#include "support/layout_check.h"
#include "ui/accessibility.h"
#include "ui/image_preview.h"
#include "ui/model_pickers.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <memory>
#include <stdexcept>

namespace cq::test {
namespace {

namespace ih = image_history;

// Tests share one flow: entry() writes pictures and sidecars to disk, open() builds the dialog
// over them, select() picks a row, and the assertions read the widgets and the lines recorded by
// prompts. Entries have to exist before open(). A test that changes the folder behind an open
// dialog calls refresh_list() to have it read again.
class HistoryDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        root = ih::get_history_root(dir.path());
        // The sub-folder carries the same name that open() passes to the dialog; with a different
        // name the dialog would look elsewhere and list nothing.
        folder = QDir(root).filePath(QStringLiteral("首帧图"));
        QDir().mkpath(folder);
        original = picture(QStringLiteral("shot_1.jpg"));
    }

    void TearDown() override
    {
        // Previews a test left open are deleted here, because other tests expect
        // open_image_previews() to hold exactly one or none.
        for (ImagePreviewDialog* preview : open_image_previews())
            delete preview;
        DialogTest::TearDown();
    }

    // A result picture in the sub-folder with its sidecar (none when `meta`
    // is null).
    QString entry(const QString& name, const Json& meta)
    {
        const QString path = QDir(folder).filePath(name);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        image.save(path);
        // A default-constructed Json is null and writes no sidecar. An older sidecar at that path
        // is left as it is, which the last part of ASidecarNamingFilesElsewhereReachesNone relies
        // on.
        if (!meta.is_null())
            ih::save_image_meta(path, meta);
        return path;
    }

    std::unique_ptr<ImageHistoryDialog> open(const QString& mode = QStringLiteral("apply"))
    {
        ImageHistoryDialog::Options options;
        options.prompts = prompts;
        // The fetch returns no models, so the models these tests pick are ones the dialog offers
        // by itself.
        options.fetch_models = [] { return std::vector<ModelOption>(); };
        // The dialog gets no parent, which leaves the unique_ptr as its sole owner.
        return std::make_unique<ImageHistoryDialog>(root, QStringLiteral("首帧图"), original, mode, nullptr, options);
    }

    // The row has to exist: item() returns null for one out of range, and the result is
    // dereferenced unchecked.
    static void select(ImageHistoryDialog& d, int row) { d.grid->item(row)->setSelected(true); }

    // What a detail text holds, as it is copied.
    static QString plain(const QTextEdit* text) { return text->toPlainText(); }

    // The ASSERT macros need a function returning void, and a failure leaves only this helper. The
    // calling test goes on with the model unchanged.
    static void choose(ImageHistoryDialog& d, const char* model)
    {
        // Looks the model up by the id stored as item data, so the label shown for it may differ.
        const int at = d.model_combo->findData(QString::fromUtf8(model));
        ASSERT_GE(at, 0) << model;
        d.model_combo->setCurrentIndex(at);
    }

    QString root, folder, original;
};

TEST_F(HistoryDialogTest, WithNoEditsItSaysSoAndEveryActionAsksForASelection)
{
    auto d = open();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("历史修改图"));
    EXPECT_EQ(d->info_label->text(), QStringLiteral("共 0 张历史修改图（原图：shot_1.jpg）"));
    EXPECT_EQ(d->action_btn->text(), QStringLiteral("应用为当前成图"));
    // With nothing selected the parameter pane and its buttons are disabled, while preview, delete
    // and the action button stay clickable and answer with a message instead.
    for (QWidget* w : std::initializer_list<QWidget*>{d->prompt_edit, d->model_combo, d->aspect_combo,
                                                      d->resolution_combo, d->mode_combo, d->count_spin,
                                                      d->no_mask_check, d->view_annotated_btn, d->regenerate_btn})
        EXPECT_FALSE(w->isEnabled());
    for (QPushButton* b : {d->preview_btn, d->delete_btn, d->action_btn})
        QTest::mouseClick(b, Qt::LeftButton);
    const QString ask = QStringLiteral("information 提示 | 请先选择一张历史图");
    EXPECT_EQ(prompts->lines(), (QStringList{ask, ask, ask}));
    // Zero is what a dialog holds before it is finished, so the action button has not closed it.
    EXPECT_EQ(d->result(), 0);
}

TEST_F(HistoryDialogTest, AnEntryShowsWhatMadeItAndFillsTheParameters)
{
    // The marked copy lies in the same folder as the results, yet the listing below counts one
    // picture: a name with "_modified_" is not listed as a result.
    const QString marked = entry(QStringLiteral("shot_1_modified_20250302_140305.png"), Json());
    // Longer than the 160 characters the detail shows, so the cut and the uncut prompt can both be
    // checked.
    const QString prompt = QString(200, QChar(0x96E8));  // 200 × "雨"
    // The name says 1x1 while the sidecar says 16:9. The parameters checked below show 16:9, so a
    // recorded value wins over the one in the file name.
    const QString path =
        entry(QStringLiteral("shot_1_gpt_image_2_1x1_4K_20250302_140310.jpg"), Json{{"original_path", ss(original)},
                                                                                    {"annotated_path", ss(marked)},
                                                                                    {"prompt", ss(prompt)},
                                                                                    {"model", "gpt-image-2"},
                                                                                    {"aspect_ratio", "16:9"},
                                                                                    {"resolution", "4K"},
                                                                                    {"mode", "high"},
                                                                                    {"num_result", 3},
                                                                                    {"subdir", "首帧图"}});
    auto d = open();
    EXPECT_EQ(d->info_label->text(), QStringLiteral("共 1 张历史修改图（原图：shot_1.jpg）"));
    ASSERT_EQ(d->grid->count(), 1);
    const QStringList item_lines = d->grid->item(0)->text().split(QLatin1Char('\n'));
    ASSERT_EQ(item_lines.size(), 2);
    EXPECT_TRUE(item_lines[0].startsWith(QStringLiteral("shot_1_")));  // cut in the middle to fit
    EXPECT_TRUE(item_lines[0].endsWith(QStringLiteral(".jpg")));
    EXPECT_EQ(item_lines[1], QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The item keeps its full path as data, since its text is shortened and cannot serve to find
    // the file.
    EXPECT_EQ(d->grid->item(0)->data(Qt::UserRole).toString(), QDir::toNativeSeparators(path));
    EXPECT_FALSE(d->grid->item(0)->icon().isNull());

    select(*d, 0);
    const QStringList lines = plain(d->info_text).split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("路径：") + QDir::toNativeSeparators(path));
    EXPECT_EQ(lines[1], QStringLiteral("目录：首帧图"));
    EXPECT_EQ(lines[2], QStringLiteral("原图：") + original);
    // The detail shows the first 160 of the 200 characters and then points to the prompt pane,
    // which holds the whole text.
    EXPECT_EQ(lines[3],
              QStringLiteral("提示词：") + prompt.left(160) + QStringLiteral("……（完整内容见右侧提示词面板）"));
    EXPECT_EQ(lines.mid(4, 3), (QStringList{"模型：gpt-image-2", "比例：16:9", "质量：4K"}));
    EXPECT_TRUE(lines[7].startsWith(QStringLiteral("修改时间：")));
    EXPECT_EQ(plain(d->annotated_text), QStringLiteral("标注图：") + marked);
    EXPECT_FALSE(d->annotated_label->pixmap(Qt::ReturnByValue).isNull());

    EXPECT_EQ(d->prompt_edit->toPlainText(), prompt);
    EXPECT_EQ(combo_values(*d->mode_combo), (QStringList{"low", "medium", "high"}));
    EXPECT_EQ(d->mode_combo->currentText(), QStringLiteral("high"));
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("16:9"));
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("4K"));
    EXPECT_TRUE(d->regenerate_btn->isEnabled());
    // The comparison is exact, so an extra key fails it too: num_result is 3 in the sidecar but is
    // not part of these options.
    EXPECT_EQ(d->get_regenerate_options(), (Json{{"prompt", ss(prompt)},
                                                 {"model", "gpt-image-2"},
                                                 {"aspect_ratio", "16:9"},
                                                 {"resolution", "4K"},
                                                 {"mode", "high"}}));

    // Changing the model rebuilds what depends on it. This one has neither resolution nor mode, so
    // both combos are disabled and both keys drop out of the options, and the placeholder text is
    // never sent as a value.
    choose(*d, "grok-image");
    EXPECT_FALSE(d->resolution_combo->isEnabled());
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("（该模型不支持）"));
    EXPECT_FALSE(d->mode_combo->isEnabled());
    EXPECT_FALSE(d->count_spin->isEnabled());
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("16:9"));  // kept: grok lists it
    EXPECT_EQ(d->get_regenerate_options(),
              (Json{{"prompt", ss(prompt)}, {"model", "grok-image"}, {"aspect_ratio", "16:9"}}));
}

// A screen reader finds every thumbnail as an item of the list, named by the
// whole file name (the shown one is cut to fit) and its time, and picks
// one as a click does.
TEST_F(HistoryDialogTest, AScreenReaderReadsAndPicksTheThumbnailsByName)
{
    // Installed before the dialog exists, because Qt keeps the accessible interface it first
    // creates for a widget and would not replace it later.
    install_accessibility_fixes();
    const QString older = entry(QStringLiteral("shot_1_gpt_image_2_1x1_4K_20250302_140310.jpg"), Json());
    const QString newer = entry(QStringLiteral("shot_1_b.jpg"), Json());
    QFile f(older);
    // setFileTime() works only on an open file, and ReadWrite opens it without truncating the
    // picture.
    f.open(QIODevice::ReadWrite);
    // Both pictures are written moments apart and could share a timestamp. Moving one back 100
    // seconds fixes the order: the listing is newest first, so shot_1_b.jpg is row 0.
    f.setFileTime(QDateTime::currentDateTime().addSecs(-100), QFileDevice::FileModificationTime);
    f.close();
    auto d = open();
    d->show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(d->grid);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->tableInterface(), nullptr);
    ASSERT_EQ(list->tableInterface()->rowCount(), 2);
    const QString names[] = {QStringLiteral("shot_1_b.jpg"),
                             QStringLiteral("shot_1_gpt_image_2_1x1_4K_20250302_140310.jpg")};
    const QString paths[] = {newer, older};
    for (int row = 0; row < 2; ++row) {
        QAccessibleInterface* item = list->tableInterface()->cellAt(row, 0);
        ASSERT_NE(item, nullptr) << row;
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        const QString time = QFileInfo(paths[row]).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The accessible name is the whole file name, a space and the time, on one line, unlike
        // the shortened two-line text on screen.
        EXPECT_EQ(item->text(QAccessible::Name), names[row] + QLatin1Char(' ') + time);
    }
    // Row 1 is the older picture. Toggling it through the accessibility interface has to reach the
    // dialog's own selection, not just the state of the item.
    list->tableInterface()->cellAt(1, 0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(d->get_selected_path(), QDir::toNativeSeparators(older));
}

TEST_F(HistoryDialogTest, AnEntryWithoutItsMarkedCopyOrSidecarSaysWhatIsMissing)
{
    // This path is recorded in the sidecar but no file is written there, so the entry names a
    // marked copy that does not exist.
    const QString marked = QDir(folder).filePath(QStringLiteral("shot_1_modified_20250302_140305.png"));
    entry(QStringLiteral("shot_1_grok_image_1x1_20250302_140310.jpg"),
          Json{{"original_path", ss(original)}, {"annotated_path", ss(marked)}, {"model", "grok-image"}});
    auto d = open();
    select(*d, 0);
    EXPECT_EQ(d->annotated_label->text(), QStringLiteral("该历史图未保存中间标注"));
    // The recorded path is still shown although the file is gone; only the picture area says that
    // there is none.
    EXPECT_EQ(plain(d->annotated_text), QStringLiteral("标注图：") + marked);
    EXPECT_FALSE(d->resolution_combo->isEnabled());
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("（该模型不支持）"));
    // The button stays enabled for such an entry and explains itself when clicked.
    QTest::mouseClick(d->view_annotated_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("information 提示 | 该历史图未保存中间标注图"));

    // Without a sidecar: the file name stands in, with nothing marked.
    QFile::remove(
        ih::meta_path_for(QDir(folder).filePath(QStringLiteral("shot_1_grok_image_1x1_20250302_140310.jpg"))));
    // The sidecar was removed behind the dialog's back, so the folder has to be read again. That
    // also clears the selection, hence the second select().
    d->refresh_list();
    select(*d, 0);
    // Read out of the file name: after the original's stem "shot_1", "grok_image" becomes
    // grok-image and "1x1" becomes 1:1.
    EXPECT_EQ(d->get_selected_meta()["model"], "grok-image");
    EXPECT_EQ(d->get_selected_meta()["aspect_ratio"], "1:1");
    EXPECT_EQ(plain(d->annotated_text), QStringLiteral("标注图：未保存"));
}

TEST_F(HistoryDialogTest, RegeneratingChecksItsInputsAndHandsTheEntryToTheOpener)
{
    // The sidecar leaves out the resolution although the name contains 2K. The check further down
    // expects 1K, so with a sidecar present the name does not fill in that gap.
    const QString path =
        entry(QStringLiteral("shot_1_nano_banana_2_9x16_2K_20250302_140310.jpg"), Json{{"original_path", ss(original)},
                                                                                       {"prompt", "换成黄昏"},
                                                                                       {"model", "nano-banana-2"},
                                                                                       {"aspect_ratio", "9:16"},
                                                                                       {"target", "storyboard_image"},
                                                                                       {"shot_index", 2}});
    auto d = open();
    select(*d, 0);
    // Without a callback there is nobody to hand the job to; the dialog says so and leaves the
    // entry selected for the clicks that follow.
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("information 提示 | 当前未设置重新生成回调"));

    std::vector<std::pair<Json, Json>> calls;
    bool answer = false;
    bool hold = false;  // the answer comes later, when the test gives it
    SubmissionAnswer held;
    // Records each request, then answers at once with `answer` or keeps the answer function for
    // the test to call. The captures are references, so the test can change both flags between
    // clicks.
    d->regenerate_callback = [&](const Json& options, const Json& meta, SubmissionAnswer answered) {
        calls.emplace_back(options, meta);
        if (hold)
            held = answered;
        else
            answered(answer);
    };
    // A prompt of blanks counts as empty, and the check comes before the callback, so no call is
    // recorded.
    d->prompt_edit->setPlainText(QStringLiteral("   "));
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("warning 提示 | 提示词不能为空"));
    EXPECT_TRUE(calls.empty());

    d->prompt_edit->setPlainText(QStringLiteral("  换成清晨 "));
    d->no_mask_check->setChecked(true);
    // Counts the messages before the click. An opener that refuses has already told the user why,
    // so the number must stay the same.
    const int shown = static_cast<int>(prompts->shown.size());
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);  // refused by the opener: nothing more is said
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(static_cast<int>(prompts->shown.size()), shown);
    // The prompt is handed over trimmed, without the spaces typed around it.
    EXPECT_EQ(calls[0].first["prompt"], "换成清晨");
    EXPECT_EQ(calls[0].first["resolution"], "1K");  // nothing recorded: the first listed
    // The sidecar has no file_path; the dialog adds the path of the listed picture to the metadata
    // it hands over.
    EXPECT_EQ(calls[0].second["file_path"], ss(QDir::toNativeSeparators(path)));
    // The check box travels with the metadata, not with the options, next to fields such as
    // shot_index that the dialog passes through for the opener.
    EXPECT_EQ(calls[0].second["no_mask"], true);
    EXPECT_EQ(calls[0].second["shot_index"], 2);

    // The claim answers later: the button waits for it, then the queued
    // notice comes.
    hold = true;
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);
    ASSERT_TRUE(held);
    EXPECT_FALSE(d->regenerate_btn->isEnabled());
    // A second click while the answer is pending must not submit the job twice: the count stays at
    // two, one refused call and this one.
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(static_cast<int>(prompts->shown.size()), shown);
    // Answering yes shows the notice and lists the folder again. That drops the selection, so the
    // row has to be selected once more before the button can be used.
    held(true);
    EXPECT_TRUE(prompts->lines().last().startsWith(
        QStringLiteral("information 已加入队列 | 使用历史参数的重新生成任务已加入离线队列，完成后会自动回填。\n")));
    EXPECT_EQ(d->grid->count(), 1);  // listed again; the new result comes once its job is done

    select(*d, 0);
    EXPECT_TRUE(d->regenerate_btn->isEnabled());
    // An exception from the callback is caught by the dialog and its text is shown. The dialog has
    // to stay usable afterwards, which the last check covers.
    d->regenerate_callback = [](const Json&, const Json&, SubmissionAnswer) {
        throw std::runtime_error("任务文件无法写入");
    };
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("error 重新生成失败 | 任务提交时发生错误：\n任务文件无法写入"));
    EXPECT_TRUE(d->isEnabled());
}

TEST_F(HistoryDialogTest, DeletingAsksThenListsTheRestWithNothingSelected)
{
    const QString older = entry(QStringLiteral("shot_1_a.jpg"), Json());
    // This one gets a sidecar, so that the test can check that it is deleted along with its
    // picture.
    const QString newer = entry(QStringLiteral("shot_1_b.jpg"), Json{{"original_path", ss(original)}});
    QFile f(older);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addSecs(-100), QFileDevice::FileModificationTime);
    f.close();
    auto d = open();
    ASSERT_EQ(d->grid->count(), 2);
    select(*d, 0);
    EXPECT_EQ(d->get_selected_path(), QDir::toNativeSeparators(newer));
    // Answers are used up in order: the first click is declined and leaves the file, the second is
    // confirmed and removes it.
    prompts->answers = {false, true};
    QTest::mouseClick(d->delete_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(),
              QStringLiteral("ask 确认删除 | 确定要删除以下历史修改图吗？\n") + QDir::toNativeSeparators(newer));
    EXPECT_TRUE(QFileInfo::exists(newer));
    QTest::mouseClick(d->delete_btn, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(newer));
    EXPECT_FALSE(QFileInfo::exists(ih::meta_path_for(newer)));
    EXPECT_EQ(d->grid->count(), 1);
    // The remaining picture is not selected in place of the deleted one, so a further click on
    // delete cannot take it by mistake.
    EXPECT_TRUE(d->get_selected_path().isEmpty());
    EXPECT_FALSE(d->regenerate_btn->isEnabled());
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("information 已删除 | 历史修改图已删除"));
}

// The picture the record uses now is marked in its entry (on a line of its
// own below the name and the time), for a screen reader and in its detail.
// The opener hears only of that picture's deletion; a failure to let go of
// it is said, and the listing still follows the disk.
TEST_F(HistoryDialogTest, ThePictureInUseIsMarkedAndItsDeletionToldToTheOpener)
{
    const QString other = entry(QStringLiteral("shot_1_a.jpg"), Json{{"original_path", ss(original)}});
    const QString used =
        entry(QStringLiteral("shot_1_gpt_image_2_1x1_4K_20250302_140310.jpg"), Json{{"original_path", ss(original)}});
    QFile f(other);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addSecs(-100), QFileDevice::FileModificationTime);
    f.close();
    auto d = open();
    QStringList told;
    // The first function says whether a path is the picture in use, the second is told when that
    // picture has been deleted. Both are set after the listing was made, so setting them has to
    // mark the items already shown.
    d->set_record_use({[&](const QString& path) { return path == QDir::toNativeSeparators(used); },
                       [&](const QString& path) {
                           told << path;
                           // The opener fails on purpose, to show that the file and its row still
                           // go and that the failure is reported.
                           throw std::runtime_error("分镜文件无法写入");
                       }});
    ASSERT_EQ(d->grid->count(), 2);
    const QStringList lines = d->grid->item(0)->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("shot_1_")));
    EXPECT_EQ(lines[2], QStringLiteral("（当前使用）"));
    // The third line needs room, so the marked item asks for more height than the plain one.
    EXPECT_GT(d->grid->item(0)->sizeHint().height(), d->grid->item(1)->sizeHint().height());
    // The accessible text has the uncut name, then the mark, then the time, whereas on screen the
    // mark comes last.
    EXPECT_TRUE(d->grid->item(0)
                    ->data(Qt::AccessibleTextRole)
                    .toString()
                    .startsWith(QStringLiteral("shot_1_gpt_image_2_1x1_4K_20250302_140310.jpg（当前使用） ")));
    EXPECT_FALSE(d->grid->item(1)->text().contains(QStringLiteral("当前使用")));
    d->grid->setCurrentRow(0);
    EXPECT_TRUE(plain(d->info_text)
                    .split(QLatin1Char('\n'))
                    .contains(QStringLiteral("状态：（当前使用）记录正在使用这张图片")));
    // Moving to the other row rebuilds the detail, so the status line of the previous entry must
    // not linger.
    d->grid->setCurrentRow(1);
    EXPECT_FALSE(plain(d->info_text).contains(QStringLiteral("当前使用")));

    // One yes for each of the two deletions below.
    prompts->answers = {true, true};
    QTest::mouseClick(d->delete_btn, Qt::LeftButton);
    EXPECT_TRUE(told.isEmpty());
    d->grid->setCurrentRow(0);
    // Cleared so that the lines below belong to this deletion alone: first the question, skipped
    // by mid(1), then the error, then the notice that it is deleted.
    prompts->shown.clear();
    QTest::mouseClick(d->delete_btn, Qt::LeftButton);
    EXPECT_EQ(told, QStringList{QDir::toNativeSeparators(used)});
    EXPECT_FALSE(QFileInfo::exists(used));
    EXPECT_EQ(prompts->lines().mid(1),
              (QStringList{QStringLiteral("error 错误 | 清除记录中的图片失败: 分镜文件无法写入"),
                           QStringLiteral("information 已删除 | 历史修改图已删除")}));
    EXPECT_EQ(d->grid->count(), 0);
}

TEST_F(HistoryDialogTest, TheActionButtonPreviewAndFolderDoWhatTheySay)
{
    const QString path = entry(QStringLiteral("shot_1_x.jpg"), Json{{"original_path", ss(original)}, {"prompt", "p"}});
    auto d = open(QStringLiteral("select"));
    EXPECT_EQ(d->action_btn->text(), QStringLiteral("载入编辑器"));
    select(*d, 0);
    QTest::mouseClick(d->preview_btn, Qt::LeftButton);
    ASSERT_EQ(open_image_previews().size(), 1);
    EXPECT_EQ(open_image_previews().front()->image_path(), QDir::toNativeSeparators(path));

    QTest::mouseClick(d->open_dir_btn, Qt::LeftButton);
    // Both sides are cleaned, because the two paths may differ in separators alone.
    EXPECT_EQ(QDir::cleanPath(prompts->opened_folder), QDir::cleanPath(folder));

    bool accepted = false;
    QObject::connect(d.get(), &QDialog::accepted, [&] { accepted = true; });
    // A double click does the same as the action button: it accepts the dialog.
    d->on_item_double_clicked(d->grid->item(0));
    EXPECT_TRUE(accepted);
    // The selection and its metadata can still be read after the dialog was accepted, which is how
    // an opener gets the choice.
    EXPECT_EQ(d->get_selected_path(), QDir::toNativeSeparators(path));
    EXPECT_EQ(d->get_selected_meta()["prompt"], "p");

    ImageHistoryDialog::Options options;
    options.prompts = prompts;
    options.fetch_models = [] { return std::vector<ModelOption>(); };
    // The history root was never created and there is no original, so the label leaves out the
    // part in brackets and opening the folder reports that it is missing.
    ImageHistoryDialog nowhere(dir.file(QStringLiteral("无")), QStringLiteral("首帧图"), QString(),
                               QStringLiteral("apply"), nullptr, options);
    EXPECT_EQ(nowhere.info_label->text(), QStringLiteral("共 0 张历史修改图"));
    QTest::mouseClick(nowhere.open_dir_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("information 提示 | 历史目录不存在"));
}

// A sidecar may have been edited or come with a downloaded project: whatever
// files it names, the dialog shows, previews, deletes and hands back only
// pictures of the history, and one checked when the user acts.
TEST_F(HistoryDialogTest, ASidecarNamingFilesElsewhereReachesNone)
{
    const QString outside = dir.file(QStringLiteral("私人/photo.jpg"));
    const QString outside_marked = dir.file(QStringLiteral("私人/marked.png"));
    QDir().mkpath(QFileInfo(outside).absolutePath());
    for (const QString& p : {outside, outside_marked}) {
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(p));
    }
    // Kept to compare the content later, since a file that still exists could have been
    // overwritten.
    const QByteArray outside_bytes = read_bytes(outside);
    const QString path =
        entry(QStringLiteral("shot_1_grok_image_1x1_20250302_140310.jpg"), Json{{"original_path", ss(original)},
                                                                                {"file_path", ss(outside)},
                                                                                {"annotated_path", ss(outside_marked)},
                                                                                {"prompt", "雨夜"},
                                                                                {"model", "grok-image"},
                                                                                {"aspect_ratio", "1:1"},
                                                                                {"target", "storyboard_image"},
                                                                                {"shot_index", 0}});
    const QString listed = QDir::toNativeSeparators(path);
    auto d = open();
    ASSERT_EQ(d->grid->count(), 1);
    select(*d, 0);
    EXPECT_EQ(d->get_selected_path(), listed);
    EXPECT_EQ(d->get_selected_meta()["file_path"], ss(listed));
    EXPECT_EQ(d->prompt_edit->toPlainText(), QStringLiteral("雨夜"));  // the rest of the sidecar is read
    EXPECT_EQ(d->annotated_label->text(), QStringLiteral("该历史图未保存中间标注"));
    // The file named in annotated_path does exist, but outside the history, so it is treated as
    // not saved and no preview opens.
    QTest::mouseClick(d->view_annotated_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("information 提示 | 该历史图未保存中间标注图"));
    EXPECT_TRUE(open_image_previews().isEmpty());

    Json handed;
    d->regenerate_callback = [&](const Json&, const Json& meta, SubmissionAnswer answered) {
        handed = meta;
        answered(false);
    };
    QTest::mouseClick(d->regenerate_btn, Qt::LeftButton);
    EXPECT_EQ(handed["file_path"], ss(listed));
    // The outside path is blanked before the metadata leaves the dialog, so the opener never
    // receives it.
    EXPECT_EQ(handed["annotated_path"], "");

    QTest::mouseClick(d->preview_btn, Qt::LeftButton);
    ASSERT_EQ(open_image_previews().size(), 1);
    EXPECT_EQ(open_image_previews().front()->image_path(), listed);
    // Closed here so that the later check for no open previews is about the refused actions alone.
    delete open_image_previews().front();

    // Swapped for a link to the picture elsewhere after it was listed:
    // every action is refused.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(outside, path));
    bool accepted = false;
    QObject::connect(d.get(), &QDialog::accepted, [&] { accepted = true; });
    // A single yes is queued. If a refused deletion asked first, it would use this up and the
    // count checked below would be 0.
    prompts->answers = {true};
    const struct {
        QPushButton* button;
        const char* action;
    } refused[] = {{d->preview_btn, "预览"}, {d->action_btn, "应用"}, {d->delete_btn, "删除"}};
    for (const auto& r : refused) {
        QTest::mouseClick(r.button, Qt::LeftButton);
        EXPECT_EQ(prompts->lines().last(), QStringLiteral("warning 提示 | 该图片不在历史修改图目录中，不能%1：\n%2")
                                               .arg(QString::fromUtf8(r.action), listed));
    }
    d->on_item_double_clicked(d->grid->item(0));
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(open_image_previews().isEmpty());
    EXPECT_EQ(prompts->answers.size(), 1u);  // the deletion was never asked
    EXPECT_EQ(read_bytes(outside), outside_bytes);
    EXPECT_TRUE(QFileInfo::exists(outside_marked));

    // The picture itself back in place: deleting it leaves the files named
    // by its sidecar alone, and applying hands back the picture listed.
    ASSERT_TRUE(QFile::remove(path));
    // The null Json writes no sidecar, and the one from the start of the test is still on disk, so
    // the restored picture again comes with metadata naming the outside files.
    entry(QStringLiteral("shot_1_grok_image_1x1_20250302_140310.jpg"), Json());
    QTest::mouseClick(d->action_btn, Qt::LeftButton);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(d->get_selected_path(), listed);
    // Uses up the one queued yes. The picture of the history goes, while both files named by its
    // sidecar stay.
    QTest::mouseClick(d->delete_btn, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(read_bytes(outside), outside_bytes);
    EXPECT_TRUE(QFileInfo::exists(outside_marked));
}

// Paths have no spaces: a narrow pane breaks them anywhere, and the text
// the user copies is the path itself.
TEST_F(HistoryDialogTest, ThePathsShownWrapAndCopyAsTheyAre)
{
    const QString name = QStringLiteral("shot_1_nano_banana_2_lite_9x16_2K_20250302_140310_with_a_long_tail.jpg");
    const QString path = entry(name, Json{{"original_path", ss(original)}, {"model", "nano-banana-2-lite"}});
    auto d = open();
    d->resize(960, 720);
    d->show();
    select(*d, 0);
    // Lets the pending layout run, so the sizes read afterwards are real ones.
    QApplication::processEvents();
    const QString first_line = QStringLiteral("路径：") + QDir::toNativeSeparators(path);
    EXPECT_EQ(d->info_text->toPlainText().split(QLatin1Char('\n')).first(), first_line);

    d->info_text->setFixedWidth(200);
    QApplication::processEvents();
    const QTextBlock block = d->info_text->document()->firstBlock();
    EXPECT_GT(block.layout()->lineCount(), 1);
    // The pane grows with the wrapped text, so its last lines are not hidden.
    EXPECT_GE(d->info_text->height(), static_cast<int>(d->info_text->document()->size().height()));

    d->info_text->selectAll();
    d->info_text->copy();
    // Invisible break characters put into the path to make it wrap would be copied along and fail
    // the comparison with the real path.
    EXPECT_EQ(QApplication::clipboard()->text(), d->info_text->toPlainText());
    EXPECT_EQ(QApplication::clipboard()->text().split(QLatin1Char('\n')).first(), first_line);
}

TEST_F(HistoryDialogTest, AModelListFromTheGatewayKeepsTheChoice)
{
    entry(QStringLiteral("shot_1_x.jpg"), Json{{"original_path", ss(original)}, {"model", "gpt-image-2"}});
    auto d = open();
    select(*d, 0);
    // The list arrives after the entry was selected and does not contain its model. The chosen
    // model has to survive, and the new one has to be offered beside it.
    d->apply_model_list({ModelOption{QStringLiteral("Seedream"), QStringLiteral("seedream-4")}});
    EXPECT_EQ(combo_model_id(*d->model_combo), QStringLiteral("gpt-image-2"));
    EXPECT_GE(d->model_combo->findData(QStringLiteral("seedream-4")), 0);
}

TEST_F(HistoryDialogTest, ItFitsASmallScreenWithEveryTextWhole)
{
    // Lives to the end of the test, so the dialog is built and measured with the application's
    // theme, whose fonts and spacing decide what fits.
    AppThemeScope theme;
    entry(QStringLiteral("shot_1_x.jpg"), Json{{"original_path", ss(original)}, {"model", "gpt-image-2"}});
    auto d = open();
    show_on_small_screen(d.get());
    // Selected before measuring, so that the detail and the filled parameters are measured, not an
    // empty pane.
    select(*d, 0);
    EXPECT_EQ(clipped_texts(d.get()), QStringList());
    EXPECT_EQ(sideways_scrolling(d.get()), QStringList());
}

}  // namespace
}  // namespace cq::test
