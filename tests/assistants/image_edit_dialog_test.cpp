// The modification dialog: its rows follow the model, the options it hands
// over, the prompt check, the marked copy's name and export, the history it
// opens and loading an earlier modification into it.
#include "assistants/widgets/image_edit_dialog.h"

#include "assistants/image_meta.h"
#include "assistants/widgets/annotation_canvas.h"
#include "assistants/widgets/image_history_dialog.h"
#include "data/app_paths.h"
#include "data/dialog_threads.h"
#include "generation/dialog_fixture.h"
#include "support/layout_check.h"
#include "ui/accessibility.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace cq::test {
namespace {

// Drives a real ImageEditDialog through its own widgets and checks what reaches the canvas, the
// options and the files on disk. Tests build the dialog with open(), which fills the gaps in a
// request and hands over the fixture's prompts, so message boxes end up as recorded lines and take
// their answers from a list set beforehand. The clock hooks and an opened history dialog live
// outside the edit dialog, so TearDown puts both back. Widgets and groups are addressed directly,
// with tools and colours picked by their button ids.
class EditDialogTest : public DialogTest {
protected:
    // The history dialog belongs to a manager, not to the test, so it is closed here. Its deferred
    // deletion must be flushed by hand, since no event loop runs between tests, and that happens
    // before the base fixture goes down.
    void TearDown() override
    {
        close_dialog<ImageHistoryDialog>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Empty hooks drop a time frozen by freeze_clock, which would otherwise carry over into
        // the next test.
        set_clock_hooks({});
        DialogTest::TearDown();
    }

    // The request is taken by value, so filling in defaults leaves the caller's copy alone and a
    // test can alter it and open again. The dialog has no parent: the returned pointer is its only
    // owner.
    std::unique_ptr<ImageEditDialog> open(ImageEditRequest request = {})
    {
        if (request.image_path.isEmpty())
            request.image_path = picture(QStringLiteral("shot_1.jpg"));
        // Settings are read at the time of opening, so anything a test saves beforehand counts.
        if (request.settings.empty())
            request.settings = load_settings();
        ImageEditDialog::Options options;
        options.prompts = prompts;
        // The fetch yields no models, so the tests work with those the dialog lists without it.
        options.fetch_models = [] { return std::vector<ModelOption>(); };
        return std::make_unique<ImageEditDialog>(request, nullptr, options);
    }

    // Looks the model up by item data, not by its visible text. A failed ASSERT leaves only this
    // helper: the test goes on with the model chosen before.
    static void choose(ImageEditDialog& d, const char* model)
    {
        const int at = d.model_combo->findData(QString::fromUtf8(model));
        ASSERT_GE(at, 0) << model;
        d.model_combo->setCurrentIndex(at);
    }

    // Takes local time, the same in which file names are stamped, so the expected names hold in
    // whatever time zone the test runs. The hook copies the time point, as it is called long after
    // this function has returned.
    static void freeze_clock(const QDateTime& local)
    {
        ClockHooks hooks;
        const auto at = Clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
        hooks.now = [at] { return at; };
        set_clock_hooks(hooks);
    }
};

TEST_F(EditDialogTest, TheRowsAndTheOptionsFollowTheModel)
{
    auto d = open();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("修改成图"));
    EXPECT_EQ(d->selected_model(), QStringLiteral("nano-banana-2-lite"));
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("9:16"));  // the settings' default
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("2K"));

    choose(*d, "grok-image");
    // row_shown is asked instead of isVisible because the dialog is never shown in this test, and
    // a child of an unshown window is not visible either way.
    for (QWidget* row : {static_cast<QWidget*>(d->resolution_combo), static_cast<QWidget*>(d->mode_combo),
                         static_cast<QWidget*>(d->num_result_combo)})
        EXPECT_FALSE(d->row_shown(row));
    d->prompt_edit->setPlainText(QStringLiteral("  加一盏灯"));
    // The whole object is compared, so a key left over from a hidden row would fail here. The
    // prompt keeps its two leading spaces.
    EXPECT_EQ(d->get_options(), (Json{{"model", "grok-image"}, {"aspect_ratio", "9:16"}, {"prompt", "  加一盏灯"}}));

    choose(*d, "gpt-image-2");
    EXPECT_TRUE(d->row_shown(d->mode_combo));
    EXPECT_EQ(combo_texts(*d->mode_combo), (QStringList{"low", "medium", "high"}));
    EXPECT_EQ(d->mode_combo->currentText(), QStringLiteral("low"));
    const Json options = d->get_options();
    EXPECT_EQ(options["resolution"], "2K");
    EXPECT_EQ(options["mode"], "low");
    EXPECT_FALSE(options.contains("num_result"));
}

TEST_F(EditDialogTest, TheCallersPreferencesComeFirstAndARatioAModelLacksFallsToItsFirst)
{
    // The saved ratio reaches the dialog through the settings alone, as the first request names no
    // ratio. gpt-image-2 offers 21:9 and takes it; nano-banana-2 does not, and the combo drops to
    // its first entry.
    save_settings(Json{{"default_aspect_ratio", "21:9"}});
    ImageEditRequest request;
    request.default_model = QStringLiteral("gpt-image-2");
    request.default_resolution = QStringLiteral("4K");
    request.settings = load_settings();
    auto d = open(request);
    EXPECT_EQ(d->selected_model(), QStringLiteral("gpt-image-2"));
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("21:9"));
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("4K"));
    choose(*d, "nano-banana-2");
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("1:1"));  // no 21:9: the first listed

    // An unknown model selects row 0 instead of leaving the combo empty. The settings in the
    // request still say 21:9, so seeing 16:9 shows that the caller's own ratio outranks them.
    request.default_model = QStringLiteral("no-such-model");
    request.default_aspect_ratio = QStringLiteral("16:9");
    auto other = open(request);
    EXPECT_EQ(other->model_combo->currentIndex(), 0);
    EXPECT_EQ(other->aspect_combo->currentText(), QStringLiteral("16:9"));
}

TEST_F(EditDialogTest, AnEmptyPromptIsRefusedAndATypedOneIsKeptAsTyped)
{
    auto d = open();
    // A space, a line break and an ideographic space: the check must count full-width blanks as
    // empty too.
    d->prompt_edit->setPlainText(QStringLiteral(" \n\u3000 "));
    QTest::mouseClick(d->submit_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines(), QStringList{QStringLiteral("warning 提示 | 请输入改图提示词")});
    EXPECT_FALSE(d->result_options());
    EXPECT_EQ(d->result(), 0);

    // The signal is watched because it tells an accepted dialog from one that is merely untouched:
    // result() is 0 both before a decision and after a rejection.
    bool accepted = false;
    QObject::connect(d.get(), &QDialog::accepted, [&] { accepted = true; });
    d->prompt_edit->setPlainText(QStringLiteral("  把披风改成红色"));
    QTest::mouseClick(d->submit_btn, Qt::LeftButton);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(d->result_options());
    EXPECT_EQ((*d->result_options())["prompt"], "  把披风改成红色");
}

TEST_F(EditDialogTest, TheMarkedCopyIsNamedAfterThePictureAndTheTimeAndNeverReplacesAnother)
{
    // With the clock fixed, both names asked for below fall in the same second, which is what
    // forces the numbered suffix.
    freeze_clock(QDateTime(QDate(2025, 3, 2), QTime(14, 3, 5)));
    auto d = open();
    const QString folder = dir.file(QStringLiteral("历史记录/成图修改/首帧图"));
    const QString first = d->get_annotation_save_path(folder);
    EXPECT_EQ(QDir::fromNativeSeparators(first), folder + QStringLiteral("/shot_1_modified_20250302_140305.png"));
    // Asking for the path also creates the folder, so the export can write there at once.
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // Two marks, then the export at the picture's own size.
    d->show();
    // The layout has to settle first: image_to_screen maps through the canvas's current size, and
    // a click computed earlier could miss the spot.
    QApplication::processEvents();
    QTest::mouseClick(d->canvas, Qt::LeftButton, Qt::NoModifier, d->canvas->image_to_screen(QPoint(20, 20)));
    d->tool_group->button(6)->click();  // the camera
    EXPECT_EQ(d->canvas->tool(), QStringLiteral("camera"));
    d->color_group->button(3)->click();
    EXPECT_EQ(d->canvas->color(), QStringLiteral("green"));
    QTest::mouseClick(d->canvas, Qt::LeftButton, Qt::NoModifier, d->canvas->image_to_screen(QPoint(60, 40)));
    ASSERT_EQ(d->canvas->annotations().size(), 2u);
    // Writing the file is what makes the first name taken; the next request for a path then gets
    // _2. The size is that of the 80 by 60 picture, not of the canvas on screen.
    ASSERT_TRUE(d->canvas->export_annotated_image(first));
    EXPECT_EQ(QImage(first).size(), QSize(80, 60));

    const QString second = d->get_annotation_save_path(folder);
    EXPECT_EQ(QDir::fromNativeSeparators(second), folder + QStringLiteral("/shot_1_modified_20250302_140305_2.png"));
    // The suffix must not hide the file from the history's naming rule, so the stem with _2 still
    // counts as a marked copy.
    EXPECT_TRUE(image_history::is_annotation_stem(QFileInfo(second).completeBaseName()));
}

// "提交修改" hands the dialog to its handler, which has the copy exported:
// meanwhile the dialog says so, takes no edit and no second submission, and
// can still be closed; the export's answer closes it or gives it back as it
// was. Closed during an export, it abandons the copy, which never answers.
TEST_F(EditDialogTest, WhileTheCopyIsExportedTheDialogSaysSoAndItsAnswerClosesItOrGivesItBack)
{
    QImage large(4000, 3000, QImage::Format_RGB32);
    large.fill(Qt::white);
    ImageEditRequest request;
    request.image_path = dir.file(QStringLiteral("large.png"));
    ASSERT_TRUE(large.save(request.image_path));
    request.default_prompt = QStringLiteral("加一盏灯");
    // Opens the large picture and leaves one mark on it. Loading may take a while, so the click
    // waits until there is a picture to map onto. The wait uses EXPECT because ASSERT cannot be
    // used in a lambda that returns a value.
    const auto open_marked = [&] {
        auto d = open(request);
        d->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d->canvas->has_picture(); }, 20000));
        QTest::mouseClick(d->canvas, Qt::LeftButton, Qt::NoModifier, d->canvas->image_to_screen(QPoint(900, 900)));
        return d;
    };
    // The handler holds these by reference, so a test step can change the target or the way of
    // answering between submissions. They are declared ahead of the dialogs and so outlive them.
    int submissions = 0;
    std::vector<bool> answers;
    bool hold_answer = false;  // the submission answers when the test says
    SubmissionAnswer held_answer;
    QString out;
    // Two results are kept apart: the return value says that the export was started, while written
    // arrives later and says that the file is there. answer(false) gives the dialog back,
    // answer(true) closes it.
    const auto handler = [&](ImageEditor& editor) {
        ++submissions;
        EXPECT_TRUE(editor.export_annotation(out, [&](bool written, SubmissionAnswer answer) {
            answers.push_back(written);
            if (hold_answer)
                held_answer = answer;
            else
                answer(false);
        }));
    };

    auto d = open_marked();
    d->set_submit_handler(handler);
    out = dir.file(QStringLiteral("marked.png"));
    QTest::mouseClick(d->submit_btn, Qt::LeftButton);
    EXPECT_EQ(submissions, 1);
    EXPECT_TRUE(d->exporting());
    EXPECT_TRUE(d->export_label->isVisible());
    EXPECT_EQ(d->export_label->text(), QStringLiteral("正在导出标注图…"));
    EXPECT_TRUE(d->export_bar->isVisible());
    for (QWidget* held : {static_cast<QWidget*>(d->submit_btn), static_cast<QWidget*>(d->canvas),
                          static_cast<QWidget*>(d->prompt_edit), static_cast<QWidget*>(d->history_btn)})
        EXPECT_FALSE(held->isEnabled());
    EXPECT_TRUE(d->cancel_btn->isEnabled());
    // A disabled button swallows clicks, so the slot is called directly: the count staying at 1
    // shows that the submission itself refuses to run twice.
    d->on_submit();
    EXPECT_EQ(submissions, 1);

    // The wait runs the event loop, through which the export's answer comes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 30000));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(QImage(out).size(), QSize(4000, 3000));
    // Not done with: the dialog is the user's again.
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->exporting());
    EXPECT_FALSE(d->export_label->isVisible());
    EXPECT_TRUE(d->submit_btn->isEnabled());
    EXPECT_TRUE(d->canvas->isEnabled());
    EXPECT_EQ(d->canvas->annotations().size(), 1u);

    // The submission's claim answers after the copy is written: the editor
    // shows it exports until then, and closes once the job is queued.
    hold_answer = true;
    out = dir.file(QStringLiteral("marked_2.png"));
    QTest::mouseClick(d->submit_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 30000));
    // Calling an empty function would throw, so the test stops here if no answer was handed over.
    ASSERT_TRUE(held_answer);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->exporting());
    EXPECT_TRUE(d->export_label->isVisible());
    EXPECT_FALSE(d->submit_btn->isEnabled());
    // The answer takes effect within the call, so the closed state can be checked without running
    // the event loop.
    held_answer(true);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->exporting());

    auto closed = open_marked();
    closed->set_submit_handler(handler);
    out = dir.file(QStringLiteral("closed.png"));
    QTest::mouseClick(closed->submit_btn, Qt::LeftButton);
    ASSERT_TRUE(closed->exporting());
    QTest::mouseClick(closed->cancel_btn, Qt::LeftButton);
    EXPECT_EQ(closed->result(), QDialog::Rejected);
    EXPECT_FALSE(closed->exporting());
    // The order matters: destroy the dialog, let its threads finish, then deliver whatever they
    // queued. Only after that does a count still at 2 prove that the abandoned export stayed
    // silent.
    closed.reset();
    wait_for_dialog_threads();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(answers.size(), 2u);
    // Hidden files are listed as well, so a partly written copy under that name would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("closed*")}, QDir::Files | QDir::Hidden), QStringList());
}

// A screen reader chooses a tool or a colour with the button's toggle, which
// checks the button without a click; the canvas follows it as it follows a
// click, and the tool buttons are read by name, not by symbol.
TEST_F(EditDialogTest, AScreenReaderChoosesToolsAndColoursByName)
{
    install_accessibility_fixes();
    auto d = open();
    // Acts through the accessibility interface alone, with no mouse event or click() involved. The
    // ASSERTs leave just this lambda, and the expectations after the call then fail.
    const auto toggle = [](QAbstractButton* button) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        const QString action = QAccessibleActionInterface::toggleAction();
        ASSERT_TRUE(face->actionInterface()->actionNames().contains(action));
        face->actionInterface()->doAction(action);
    };
    // The dialog starts on tool 1, so each of the first four rows is a real change. The fifth
    // toggles the button already checked, which must neither uncheck it nor clear the canvas's
    // tool.
    const struct {
        int button;
        const char* name;
        const char* tool;
    } tools[] = {
        {6, "摄像机位置", "camera"},
        {0, "移动/平移", "move"},
        {7, "文字", "text"},
        {2, "画线（拖拽绘制直线）", "line"},
        {2, "画线（拖拽绘制直线）", "line"},  // the checked one stays checked
    };
    for (const auto& t : tools) {
        QAbstractButton* button = d->tool_group->button(t.button);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), u(t.name));
        toggle(button);
        EXPECT_EQ(d->canvas->tool(), QString::fromLatin1(t.tool)) << t.name;
        EXPECT_EQ(d->tool_group->checkedId(), t.button) << t.name;
    }
    toggle(d->color_group->button(3));
    EXPECT_EQ(d->canvas->color(), QStringLiteral("green"));
    EXPECT_EQ(d->color_group->checkedId(), 3);
}

TEST_F(EditDialogTest, TheToolBarSetsTheCanvasAndClearingAsksFirst)
{
    auto d = open();
    // Four different values, so a box wired to another's field would show up.
    d->point_spin->setValue(12);
    d->line_spin->setValue(9);
    d->font_spin->setValue(30);
    d->camera_spin->setValue(40);
    EXPECT_EQ(d->canvas->mark_defaults().point_radius, 12);
    EXPECT_EQ(d->canvas->mark_defaults().line_width, 9);
    EXPECT_EQ(d->canvas->mark_defaults().font_size, 30);
    EXPECT_EQ(d->canvas->mark_defaults().camera_size, 40);
    EXPECT_EQ(d->tool_group->checkedId(), 1);
    EXPECT_EQ(d->color_group->checkedId(), 0);
    EXPECT_EQ(d->tool_group->button(5)->toolTip(), QStringLiteral("镜头方向"));

    d->show();
    QApplication::processEvents();
    QTest::mouseClick(d->canvas, Qt::LeftButton, Qt::NoModifier, d->canvas->image_to_screen(QPoint(20, 20)));
    // Answers are used up in order: the first clear is refused and the mark stays, the second is
    // confirmed.
    prompts->answers = {false, true};
    QTest::mouseClick(d->clear_btn, Qt::LeftButton);
    EXPECT_EQ(d->canvas->annotations().size(), 1u);
    QTest::mouseClick(d->clear_btn, Qt::LeftButton);
    EXPECT_TRUE(d->canvas->annotations().empty());
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("ask 确认 | 确定清空所有标注？"));
    // Clearing is a step in the undo history: one undo brings the mark back, one redo removes it
    // again.
    QTest::mouseClick(d->undo_btn, Qt::LeftButton);
    EXPECT_EQ(d->canvas->annotations().size(), 1u);
    QTest::mouseClick(d->redo_btn, Qt::LeftButton);
    EXPECT_TRUE(d->canvas->annotations().empty());
}

TEST_F(EditDialogTest, TheHistoryButtonOpensTheSelectHistoryAndLoadsAnEntryWithItsOptions)
{
    // With no history folder in the request, the button reports that instead of opening a list.
    ImageEditRequest request;
    request.image_path = picture(QStringLiteral("shot_1.jpg"));
    auto without = open(request);
    QTest::mouseClick(without->history_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->lines(), QStringList{QStringLiteral("information 提示 | 暂无历史修改图目录")});

    const QString root = image_history::get_history_root(dir.path());
    const QString folder = QDir(root).filePath(QStringLiteral("首帧图"));
    QDir().mkpath(folder);
    const QString earlier = QDir(folder).filePath(QStringLiteral("shot_1_grok_image_1x1_20250302_140310.jpg"));
    QImage(120, 90, QImage::Format_RGB32).save(earlier);
    // The sidecar disagrees with the file name on purpose: the name says 1x1, the record 16:9. The
    // combo showing 16:9 later proves that the record is what gets loaded.
    image_history::save_image_meta(earlier, Json{{"original_path", ss(request.image_path)},
                                                 {"prompt", "换成黄昏"},
                                                 {"model", "unlisted-model"},
                                                 {"aspect_ratio", "16:9"},
                                                 {"resolution", "4K"}});
    request.history_base_dir = root;
    request.history_subdir = QStringLiteral("首帧图");
    std::vector<std::pair<Json, Json>> regenerated;
    request.regenerate = [&regenerated](const Json& options, const Json& meta, SubmissionAnswer answer) {
        regenerated.emplace_back(options, meta);
        answer(true);
    };
    auto d = open(request);
    // The record the editor is for uses the earlier result: its history marks it.
    d->set_record_use({[earlier](const QString& path) { return path == QDir::toNativeSeparators(earlier); }, {}});
    QTest::mouseClick(d->history_btn, Qt::LeftButton);
    // The click returns with the history still open, and the dialog is then found through the
    // manager.
    auto* history = default_manager().current_dialog<ImageHistoryDialog>();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->mode(), QStringLiteral("select"));
    EXPECT_EQ(history->action_btn->text(), QStringLiteral("载入编辑器"));
    ASSERT_EQ(history->items().size(), 1u);
    EXPECT_TRUE(history->grid->item(0)->text().contains(QStringLiteral("（当前使用）")));
    history->grid->item(0)->setSelected(true);
    // 使用当前参数重新生成 makes the picture again, as from the picture's own history.
    const int boxes = static_cast<int>(prompts->lines().size());
    QTest::mouseClick(history->regenerate_btn, Qt::LeftButton);
    ASSERT_EQ(regenerated.size(), 1u);
    EXPECT_EQ(regenerated[0].first["prompt"], "换成黄昏");
    // The saved record has no file_path: it is added on the way to the callback, which thereby
    // learns which picture the options came from.
    EXPECT_EQ(regenerated[0].second["file_path"], ss(earlier));
    EXPECT_FALSE(prompts->lines().mid(boxes).join(u'\n').contains(QStringLiteral("当前未设置重新生成回调")));

    // The queued notice refreshes the list, so the entry is chosen again.
    history->grid->item(0)->setSelected(true);
    QTest::mouseClick(history->action_btn, Qt::LeftButton);
    EXPECT_EQ(d->image_path(), earlier);
    EXPECT_EQ(d->canvas->image_path(), earlier);
    EXPECT_EQ(d->canvas->picture_size(), QSize(120, 90));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("修改成图 - shot_1_grok_image_1x1_20250302_140310.jpg"));
    EXPECT_EQ(d->prompt_edit->toPlainText(), QStringLiteral("换成黄昏"));
    // The sidecar's model is not listed: the choice stays, the rest applies.
    EXPECT_EQ(d->selected_model(), QStringLiteral("nano-banana-2-lite"));
    EXPECT_EQ(d->aspect_combo->currentText(), QStringLiteral("16:9"));
    EXPECT_EQ(d->resolution_combo->currentText(), QStringLiteral("4K"));

    // A picture that does not decode keeps what is there.
    const QString broken = QDir(folder).filePath(QStringLiteral("broken.png"));
    // Plain text under a .png name: the file exists but cannot be decoded, so the refusal comes
    // from reading the picture, not from a missing path.
    write_text(broken, QStringLiteral("no picture"));
    d->load_history_image(broken, Json::object());
    EXPECT_EQ(prompts->lines().last(), QStringLiteral("warning 提示 | 无法加载选中的历史图"));
    EXPECT_EQ(d->image_path(), earlier);
    d->load_history_image(QDir(folder).filePath(QStringLiteral("gone.png")), Json::object());  // ignored
    EXPECT_EQ(d->image_path(), earlier);
}

TEST_F(EditDialogTest, ItFitsASmallScreenWithEveryTextWhole)
{
    // The theme must be in place before the dialog is built, as text widths depend on it, and it
    // is declared first so that it outlasts the dialog.
    AppThemeScope theme;
    auto d = open();
    show_on_small_screen(d.get());
    // Comparing with an empty list makes a failure print the texts that were cut off.
    EXPECT_EQ(clipped_texts(d.get()), QStringList());
    EXPECT_GE(d->width(), 900);
    EXPECT_GE(d->height(), 700);
}

}  // namespace
}  // namespace cq::test
