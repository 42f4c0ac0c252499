#include "views/resource_editor_widgets.h"
#include "generation/widgets/resource_prompt_dialog.h"

#include "support/decoding_hold.h"
#include "support/fake_prompts.h"
#include "support/null_assistants.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/accessibility.h"
#include "ui/image_preview.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

using cq::Json;
using cq::test::FakePrompts;
using cq::test::menu_action;
using cq::test::u;

// Writes a real 8 x 6 picture that decodes, and returns its path. The file goes when dir is
// destroyed, so dir has to stay in scope as long as the path is used.
QString make_png(const QTemporaryDir& dir, const QString& name)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

// Collects texts in the order findChildren walks the object tree, not by screen position. A button
// created later under the same parent comes later in the list.
QStringList button_texts(const QWidget& widget)
{
    QStringList texts;
    for (const QPushButton* button : widget.findChildren<QPushButton*>())
        texts.append(button->text());
    return texts;
}

// The list of open previews belongs to the process, not to a label. A case that counts previews
// calls this first, so that leftovers don't add to its count, and again at the end.
void close_previews()
{
    for (auto* preview : cq::open_image_previews())
        delete preview;
}

// --- thumbnail ------------------------------------------------------------------------

TEST(ResourceThumbnail, ShowsPictureOrMissingText)
{
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("a.png"));
    cq::test::write_text(dir.filePath(QStringLiteral("bad.png")), QStringLiteral("not a picture"));
    // A slot never set is empty, not missing a file.
    const struct {
        // An empty path counts as missing but shows no text, while a path whose file is absent or
        // can't be decoded shows the missing text. The two checks therefore need separate expected
        // values.
        QString path;
        bool missing;
        const char* text;
    } cases[] = {{png, false, ""},
                 {QString(), true, ""},
                 {dir.filePath(QStringLiteral("gone.png")), true, "文件缺失"},
                 {dir.filePath(QStringLiteral("bad.png")), true, "文件缺失"}};
    for (const auto& c : cases) {
        cq::resource_editor::ClickableImageLabel label(c.path);
        EXPECT_EQ(label.shows_missing(), c.missing) << c.path.toStdString();
        EXPECT_EQ(label.text(), u(c.text)) << c.path.toStdString();
        // The red style goes with the text, not with shows_missing(): the empty slot is missing
        // yet must not turn red.
        EXPECT_EQ(label.styleSheet().contains(QStringLiteral("#f44336")), label.text() == u("文件缺失"));
        EXPECT_EQ(label.size(), QSize(140, 140));
        EXPECT_FALSE(label.acceptDrops());
    }
}

// A thumbnail resized while its picture is still being decoded takes it from
// the decoding threads at its new size; nothing is decoded on the GUI thread.
TEST(ResourceThumbnail, AResizeWhileTheDecodeIsOutDecodesAgainOnTheThreads)
{
    QTemporaryDir dir;
    const QString path = cq::test::save_picture(dir.filePath(QStringLiteral("costume.jpg")), QSize(1600, 1200));
    // Holds decoding back, so that the resize below surely comes before the first picture is
    // ready. Without it a fast decode could finish first and the case would prove nothing.
    cq::test::DecodingHold hold;
    cq::resource_editor::ClickableImageLabel thumb;
    thumb.set_image_path_later(path);
    thumb.set_thumbnail_size(80, 10);
    // With the decode still held, the resize must leave the label without a picture and with its
    // loading text; a pixmap here would mean the resize decoded on the calling thread.
    EXPECT_TRUE(thumb.pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(thumb.text(), u("正在加载…"));
    hold.release();
    // The finished picture reaches the label through the event loop, so the wait has to process
    // events rather than block.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thumb.pixmap(Qt::ReturnByValue).isNull(); }));
    // The source is 4:3, so a width of 80 gives 80 * 1200 / 1600 = 60 in height. A picture kept
    // from the size before the resize would not be 80 wide.
    EXPECT_EQ(thumb.pixmap(Qt::ReturnByValue).size(), QSize(80, 60));
    EXPECT_FALSE(thumb.shows_missing());
}

TEST(ResourceThumbnail, ClickPreviewsButDragThresholdAndRightButtonDoNot)
{
    close_previews();
    QWidget parent;
    cq::resource_editor::ClickableImageLabel label(QString(), &parent);
    // A missing file still opens the preview, which reports it itself.
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(20, 20));
    // The pointer moves 9 pixels, one short of Qt's default drag distance of 10, so the release
    // still counts as a click and opens a preview.
    QTest::mouseMove(&label, QPoint(29, 20));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(29, 20));
    EXPECT_EQ(cq::open_image_previews().size(), 1);

    // The count has to stay at the one preview opened above; a right click adds none.
    QTest::mousePress(&label, Qt::RightButton, {}, QPoint(20, 20));
    QTest::mouseRelease(&label, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(cq::open_image_previews().size(), 1);
    close_previews();
}

TEST(ResourceThumbnail, ContextMenuEntriesFollowPathAndCallbacks)
{
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("a.png"));
    cq::resource_editor::ClickableImageLabel label(png);
    QStringList modified;
    {
        // The caller owns the menu, and its entries are enabled according to the path and
        // callbacks at the moment it is built. No callback is set yet, so only the path can be
        // copied although the picture exists.
        std::unique_ptr<QMenu> menu(label.create_context_menu());
        EXPECT_TRUE(menu_action(menu.get(), u("复制路径"))->isEnabled());
        EXPECT_FALSE(menu_action(menu.get(), u("修改成图"))->isEnabled());
        EXPECT_FALSE(menu_action(menu.get(), u("历史修改图"))->isEnabled());
    }
    // Both callbacks append to the same list, and the prefix tells them apart. A mix-up of the two
    // entries would show in the order or the prefix.
    label.modify_callback = [&](const QString& p) { modified.append(p); };
    label.history_callback = [&](const QString& p) { modified.append(QStringLiteral("history ") + p); };
    {
        std::unique_ptr<QMenu> menu(label.create_context_menu());
        menu_action(menu.get(), u("修改成图"))->trigger();
        menu_action(menu.get(), u("历史修改图"))->trigger();
    }
    EXPECT_EQ(modified, (QStringList{png, QStringLiteral("history ") + png}));

    // The callbacks stay set here, so it is the absent file that disables the modify entry. The
    // path itself can still be copied.
    label.set_image_path(dir.filePath(QStringLiteral("gone.png")));
    std::unique_ptr<QMenu> menu(label.create_context_menu());
    EXPECT_TRUE(menu_action(menu.get(), u("复制路径"))->isEnabled());
    EXPECT_FALSE(menu_action(menu.get(), u("修改成图"))->isEnabled());
    // Without a path there is nothing to copy either, so the last entry checked goes off too.
    label.set_image_path(QString());
    std::unique_ptr<QMenu> empty_menu(label.create_context_menu());
    EXPECT_FALSE(menu_action(empty_menu.get(), u("复制路径"))->isEnabled());
}

// A screen reader reaches the entries of a record's picture menu as its
// actions; Shift+F10 opens the menu from the keyboard.
TEST(ResourceThumbnail, AScreenReaderAndTheKeyboardReachTheMenu)
{
    cq::install_accessibility_fixes();
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("a.png"));
    cq::resource_editor::ClickableImageLabel label(png);
    QStringList asked;
    label.modify_callback = [&](const QString& p) { asked.append(p); };
    label.history_callback = [&](const QString& p) { asked.append(QStringLiteral("history ") + p); };
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    EXPECT_TRUE(face->actionInterface()->actionNames().contains(u("修改成图")));
    // The actions are run by the text of their menu entries, in reverse of the order the callbacks
    // were set, to show that each name reaches its own callback.
    face->actionInterface()->doAction(u("历史修改图"));
    face->actionInterface()->doAction(u("修改成图"));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("history ") + png, png}));
    EXPECT_EQ(label.focusPolicy(), Qt::TabFocus);

    // The menu runs its own loop; it is read and closed from inside it.
    QStringList entries;
    // This has to be queued before the key press, because keyClick does not return until the
    // menu's loop ends. If menu->close() were left out, the case would hang there.
    QTimer::singleShot(0, [&] {
        // If no menu is open, entries stays empty and the checks below fail instead of a null
        // pointer being used.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                entries << action->text();
            menu->close();
        }
    });
    QTest::keyClick(&label, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(entries.contains(u("修改成图")));
    EXPECT_TRUE(entries.contains(u("历史修改图")));
}

// --- image field ------------------------------------------------------------------------

TEST(ImageSelectorWidget, SetPathNormalisesShowsAndAlwaysSignals)
{
    cq::ImageSelectorWidget selector;
    QSignalSpy changed(&selector, &cq::ImageSelectorWidget::image_changed);
    EXPECT_EQ(selector.path_label->text(), u("暂无图片"));
    EXPECT_TRUE(selector.image_label->shows_missing());

    // Outer spaces are trimmed and the path is cleaned, so "/tmp/x/../y/a.png" becomes
    // "/tmp/y/a.png". The next call sets that same path and still signals, so a listener can't
    // take image_changed as proof that the path differs.
    selector.set_path(QStringLiteral("  /tmp/x/../y/a.png "), QStringLiteral("甲"));
    selector.set_path(QStringLiteral("/tmp/y/a.png"));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("/tmp/y/a.png"));
    EXPECT_EQ(changed[1][0].toString(), QStringLiteral("/tmp/y/a.png"));
    EXPECT_EQ(selector.get_path(), QStringLiteral("/tmp/y/a.png"));
    EXPECT_EQ(selector.path_label->text(), QStringLiteral("/tmp/y/a.png"));
    EXPECT_TRUE(selector.default_name.isEmpty());  // a call without a name empties it
}

TEST(ImageSelectorWidget, ButtonsKeepTheirOrderAndSignal)
{
    cq::ImageSelectorWidget selector;
    int generated = 0;
    int histories = 0;
    // The callback runs on the button's click, while the final prompt button reports through a
    // signal instead. The returned button isn't kept here; it is found by position below.
    selector.add_generate_button(u("生成定妆图"), [&] { ++generated; });
    QPushButton* final_prompt = selector.add_final_prompt_button();
    QPushButton* history = selector.add_history_button(u("生成历史"), [&] { ++histories; });
    // The three built-in buttons come first, then the added ones in the order of the add calls.
    EXPECT_EQ(button_texts(selector),
              (QStringList{u("选择"), u("清除"), u("删除"), u("生成定妆图"), u("最终提示词"), u("生成历史")}));
    QSignalSpy final_spy(&selector, &cq::ImageSelectorWidget::final_prompt_clicked);
    final_prompt->click();
    history->click();
    // Index 3 is the first button after the three built-in ones, which is the generate button.
    selector.findChildren<QPushButton*>()[3]->click();
    EXPECT_EQ(final_spy.count(), 1);
    EXPECT_EQ(histories, 1);
    EXPECT_EQ(generated, 1);
}

TEST(ImageSelectorWidget, ClearAndDeleteOnlyEmptyThePath)
{
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("a.png"));
    FakePrompts prompts;
    cq::ImageSelectorWidget selector;
    // The selector keeps a plain pointer, so prompts is declared before it and is destroyed after
    // it.
    selector.prompts = &prompts;
    QSignalSpy changed(&selector, &cq::ImageSelectorWidget::image_changed);

    selector.delete_button->click();  // nothing set: no question, no change
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(changed.count(), 0);

    selector.set_path(png);
    // A refused question must leave the path as it was; the accepted one further down empties it.
    prompts.answers = {false};
    selector.delete_button->click();
    EXPECT_EQ(selector.get_path(), png);
    prompts.answers = {true};
    selector.delete_button->click();
    EXPECT_TRUE(selector.get_path().isEmpty());
    // Two questions for three clicks on delete: the first click found no path and asked nothing.
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].line(), u("ask 确认删除 | 确定要清空已记录的图片路径吗？"));

    selector.set_path(png);
    selector.clear_button->click();
    EXPECT_TRUE(selector.get_path().isEmpty());
    EXPECT_EQ(prompts.shown.size(), 2u);  // 清除 never asks
    EXPECT_TRUE(QFile::exists(png));      // neither touches the file
}

TEST(ImageSelectorWidget, PickerAnswerAppliedOnceAndEmptyIgnored)
{
    std::vector<std::function<void(const QString&)>> answers;
    QStringList asked;
    // The picker gets the current path, the default name and a callback for the answer. Storing
    // the callbacks lets the case answer late, more than once, or after the field is gone.
    auto selector = std::make_unique<cq::ImageSelectorWidget>(
        nullptr, [&](const QString& current, const QString& name, std::function<void(const QString&)> answer) {
            asked.append(current + QLatin1Char('|') + name);
            answers.push_back(std::move(answer));
        });
    selector->set_path(QStringLiteral("/a/b.png"), QStringLiteral("甲"));
    QSignalSpy changed(selector.get(), &cq::ImageSelectorWidget::image_changed);
    selector->select_button->click();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(asked, QStringList{u("/a/b.png|甲")});

    // An empty answer stands for a cancelled choice. It signals nothing and doesn't use the
    // callback up, as the next line delivers a path through the same one.
    answers[0](QString());
    EXPECT_EQ(changed.count(), 0);
    answers[0](QStringLiteral("/c/./d.png"));  // not decoded: a missing file is taken
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(selector->get_path(), QStringLiteral("/c/d.png"));
    // A picked file keeps the default name, unlike set_path() called without a name, which empties
    // it.
    EXPECT_EQ(selector->default_name, u("甲"));

    selector->select_button->click();
    // The field is destroyed while its second request is still open, so the callback must notice
    // that before it touches any member.
    selector.reset();
    answers[1](QStringLiteral("/e.png"));  // the field is gone: dropped
}

TEST(ImageSelectorWidget, OwnDialogRefusesUndecodableFile)
{
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("a.png"));
    const QString bad = dir.filePath(QStringLiteral("bad.png"));
    cq::test::write_text(bad, QStringLiteral("text"));
    FakePrompts prompts;
    cq::ImageSelectorWidget selector;
    selector.prompts = &prompts;
    selector.set_default_dir(dir.path());
    // One entry for each click on select, in order: a file that can't be decoded, a cancelled
    // dialog, then a good picture.
    prompts.files = {bad, QString(), png};
    selector.select_button->click();
    // The chosen file is tested by decoding it, which ends after click() has returned. Checking
    // the path earlier would find it empty for the wrong reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector.choosing(); }));
    EXPECT_TRUE(selector.get_path().isEmpty());
    EXPECT_TRUE(selector.image_label->text().isEmpty());  // not left "正在加载…"
    selector.select_button->click();                      // cancelled
    selector.select_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector.choosing(); }));
    EXPECT_EQ(selector.get_path(), png);
    // Three file dialogs and one warning. The warning comes second, right after the dialog that
    // returned the bad file.
    ASSERT_EQ(prompts.shown.size(), 4u);
    EXPECT_EQ(prompts.shown[0].title, u("选择图片"));
    EXPECT_EQ(prompts.shown[0].start, dir.path());
    EXPECT_EQ(prompts.shown[1].line(), u("warning 图片无效 | 无法加载所选图片，请重新选择。"));

    // A folder that doesn't exist empties the default; the earlier folder isn't kept.
    selector.set_default_dir(dir.filePath(QStringLiteral("missing")));
    EXPECT_TRUE(selector.default_dir.isEmpty());
}

// A picture shown or chosen is decoded at the thumbnail's size on a decoding
// thread, "正在加载…" meanwhile: a 12000 x 12000 costume picture would hold
// the window for seconds. A chosen file is decoded once, and the newest
// choice wins: an older one still being decoded, or one the field moved on
// from (another record shown), is dropped.
TEST(ImageSelectorWidget, PicturesAreDecodedLaterAndTheNewestChoiceWins)
{
    QTemporaryDir dir;
    const auto large = [&](const QString& name) {
        return cq::test::save_picture(dir.filePath(name), QSize(1600, 1200));
    };
    const QString shown = large(QStringLiteral("shown.jpg"));
    const QString first = large(QStringLiteral("first.jpg"));
    const QString second = large(QStringLiteral("second.jpg"));
    const QString dropped = large(QStringLiteral("dropped.jpg"));
    FakePrompts prompts;
    cq::ImageSelectorWidget selector;
    selector.prompts = &prompts;

    selector.set_path(shown);
    EXPECT_EQ(selector.get_path(), shown);
    EXPECT_EQ(selector.image_label->text(), u("正在加载…"));
    EXPECT_TRUE(selector.image_label->pixmap(Qt::ReturnByValue).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector.image_label->pixmap(Qt::ReturnByValue).isNull(); }));
    // 1600 x 1200 fitted to a width of 140 gives 140 * 1200 / 1600 = 105 in height, so the aspect
    // ratio is kept.
    EXPECT_EQ(selector.image_label->pixmap(Qt::ReturnByValue).size(), QSize(140, 105));

    // The spy starts after the first set_path(), so its count covers just the choices and calls
    // that follow.
    QSignalSpy changed(&selector, &cq::ImageSelectorWidget::image_changed);
    prompts.files = {first, second};
    selector.select_button->click();
    // The second choice is made before the first has been taken over, since no events are
    // processed between the two clicks.
    selector.select_button->click();
    EXPECT_TRUE(selector.choosing());
    EXPECT_EQ(selector.get_path(), shown);  // taken once it decodes
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector.choosing(); }));
    EXPECT_EQ(selector.get_path(), second);
    // Two choices give one signal: the older one must be dropped without passing through the path
    // on its way.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), second);

    prompts.files = {dropped};
    selector.select_button->click();
    // Setting a path ends the pending choice at once, even though its decode may still be running.
    selector.set_path(shown);  // the field shows another record now
    EXPECT_FALSE(selector.choosing());
    // There is no condition to wait for when nothing should happen, so a fixed pause gives the
    // dropped picture time to arrive and do harm.
    QTest::qWait(300);
    EXPECT_EQ(selector.get_path(), shown);
    // One signal from the second choice and one from set_path(); the dropped file must not add a
    // third.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(selector.image_label->pixmap(Qt::ReturnByValue).isNull());
}

// --- list of texts ---------------------------------------------------------------------------

TEST(StringListEdit, AddTrimsSkipsBlankAndDeleteNeedsCurrent)
{
    cq::StringListEdit edit;
    QSignalSpy changed(&edit, &cq::StringListEdit::changed);
    // Entries that aren't strings are turned into text, so the number 3 reads back as "3".
    edit.set_values(Json::array({"第一场", 3}));
    EXPECT_EQ(edit.get_values(), (QStringList{u("第一场"), QStringLiteral("3")}));
    // A null value empties the list like an empty array would. Filling from data doesn't emit
    // changed, so loading a record isn't mistaken for an edit by the user.
    edit.set_values(Json());
    EXPECT_TRUE(edit.get_values().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    // The three answers are a cancelled question, a blank one made of a full-width and a normal
    // space, and a padded name. Only the last is added, trimmed, which gives one signal for three
    // clicks.
    std::deque<std::optional<QString>> typed{std::nullopt, u("　 "), u("  第二场 ")};
    edit.ask_value = [&](QWidget*) {
        auto t = typed.front();
        // Each question uses up one answer. The loop must not click more often than there are
        // entries, because front() on an empty deque is undefined.
        typed.pop_front();
        return t;
    };
    for (int i = 0; i < 3; ++i)
        edit.add_button->click();
    EXPECT_EQ(edit.get_values(), QStringList{u("第二场")});
    EXPECT_EQ(changed.count(), 1);

    // Without a current row, delete has no target and must neither remove the entry nor signal.
    edit.list->setCurrentRow(-1);
    edit.delete_button->click();
    EXPECT_EQ(changed.count(), 1);
    edit.list->setCurrentRow(0);
    edit.delete_button->click();
    EXPECT_TRUE(edit.get_values().isEmpty());
    EXPECT_EQ(changed.count(), 2);
}

// --- cards and list -----------------------------------------------------------------------------

TEST(ResourceListItemWidget, ShowsNumberTagMarkAndDots)
{
    // The index counts from zero and the card shows it from one, so 2 appears as "3.".
    cq::ResourceListItemWidget card(2, u("李雷"), QStringLiteral("red"), true, {"#4CAF50", "#f44336"});
    QStringList texts;
    for (const QLabel* label : card.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("3.")));
    EXPECT_TRUE(texts.contains(u("[已引用]")));
    EXPECT_TRUE(texts.contains(u("李雷")));
    // Dots are found by object name and carry their colour in a property. Their order has to
    // follow the list of colours passed in.
    QStringList dots;
    for (const QLabel* dot : card.findChildren<QLabel*>(QStringLiteral("status_dot")))
        dots.append(dot->property("status_color").toString());
    EXPECT_EQ(dots, (QStringList{"#4CAF50", "#f44336"}));
    EXPECT_EQ(card.sizeHint(), QSize(240, 86));

    cq::ResourceListItemWidget plain(0, u("无"), QStringLiteral("purple"), false, {});
    EXPECT_TRUE(plain.findChildren<QLabel*>(QStringLiteral("status_dot")).isEmpty());
    // No pill for an unknown tag: number, mark, name.
    EXPECT_EQ(plain.findChildren<QLabel*>().size(), 3);
}

TEST(ResourceListWidget, ContextMenuEmitsActionsAndColourTags)
{
    cq::ResourceListWidget list;
    // A fixed size gives the rows and the empty space below them known places, so the points used
    // below hit what they are meant to.
    list.resize(300, 400);
    list.addItem(QStringLiteral("a"));
    list.addItem(QStringLiteral("b"));
    QSignalSpy actions(&list, &cq::ResourceListWidget::context_action_requested);
    QSignalSpy colors(&list, &cq::ResourceListWidget::color_tag_requested);

    // y = 390 lies below both rows. With no row under the pointer, delete is off and the colour
    // menu is left out, while adding still works.
    std::unique_ptr<QMenu> below(list.create_context_menu(QPoint(5, 390)));
    EXPECT_FALSE(menu_action(below.get(), u("删除"))->isEnabled());
    EXPECT_EQ(menu_action(below.get(), u("颜色标签")), nullptr);
    menu_action(below.get(), u("新增"))->trigger();

    const QPoint second = list.visualItemRect(list.item(1)).center();
    std::unique_ptr<QMenu> on_row(list.create_context_menu(second));
    // Building the menu on a row also makes that row current, so the actions apply to the row
    // under the pointer and not to an earlier selection.
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_TRUE(menu_action(on_row.get(), u("删除"))->isEnabled());
    for (const char* text : {"复制", "粘贴", "删除"})
        menu_action(on_row.get(), u(text))->trigger();
    QAction* tags = menu_action(on_row.get(), u("颜色标签"));
    ASSERT_NE(tags, nullptr);
    ASSERT_NE(tags->menu(), nullptr);
    menu_action(tags->menu(), u("绿色"))->trigger();
    menu_action(tags->menu(), u("删除标签"))->trigger();

    QStringList emitted;
    for (const auto& a : actions)
        emitted.append(a[0].toString());
    // "add" comes from the menu over empty space and the rest from the row's menu; both report
    // through the same signal of the list, in the order triggered.
    EXPECT_EQ(emitted, (QStringList{"add", "copy", "paste", "delete"}));
    ASSERT_EQ(colors.count(), 2);
    EXPECT_EQ(colors[0][0].toString(), QStringLiteral("green"));
    // Removing a tag goes through the same signal as setting one, with "clear" in place of a
    // colour.
    EXPECT_EQ(colors[1][0].toString(), QStringLiteral("clear"));
}

TEST(ResourceListWidget, DropMovesOnlyOwnRowsOntoAnotherRow)
{
    cq::ResourceListWidget list;
    list.resize(300, 400);
    for (const char* name : {"a", "b", "c", "d"})
        list.addItem(QString::fromLatin1(name));
    const QPoint third = list.visualItemRect(list.item(2)).center();
    const QPoint first = list.visualItemRect(list.item(0)).center();
    // The text is the number of the dragged row. Row 0 onto row 2 and row 3 onto row 0 are moves.
    // Refused are a drag from elsewhere, text that is no number, row 2 onto itself, a drop below
    // the rows, and row 9 when the rows run from 0 to 3.
    const struct {
        bool from_self;
        QString text;
        QPoint at;
        bool moved;
    } cases[] = {
        {true, QStringLiteral("0"), third, true},   {true, QStringLiteral("3"), first, true},
        {false, QStringLiteral("0"), third, false}, {true, QStringLiteral("x"), third, false},
        {true, QStringLiteral("2"), third, false},  {true, QStringLiteral("0"), QPoint(5, 395), false},
        {true, QStringLiteral("9"), third, false},
    };
    QSignalSpy moved(&list, &cq::ResourceListWidget::item_moved);
    for (const auto& c : cases)
        EXPECT_EQ(list.handle_drop(c.from_self, c.text, c.at), c.moved) << c.text.toStdString();
    // Refused drops must not signal, so seven drops leave two signals, each with the source row
    // first and the target row second.
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved[0], (QList<QVariant>{0, 2}));
    EXPECT_EQ(moved[1], (QList<QVariant>{3, 0}));
}

// --- final prompt ------------------------------------------------------------------------------------

class ScriptedAssistants : public cq::test::NullAssistants {
public:
    std::vector<cq::OptimizeRequest> requests;
    // Set this before the click that asks for it. An unset value is passed on as it is.
    std::optional<QString> reply;
    void optimize_prompt_with_dialog(QWidget*, const cq::OptimizeRequest& request, OptimizeResult on_result) override
    {
        requests.push_back(request);
        // Answers before returning, so the dialog's text can be checked right after click()
        // without waiting for events.
        on_result(reply);
    }
};

TEST(ResourceFinalPromptDialog, RefreshAndOptimiseReplaceTheTextOnlyWithAnAnswer)
{
    cq::resource_editor::FinalPromptDialog dialog(u("旧提示词"));
    EXPECT_EQ(dialog.windowTitle(), u("最终提示词"));
    dialog.refresh_button->click();  // no callback
    EXPECT_EQ(dialog.get_prompt(), u("旧提示词"));
    // An unset result keeps the old text, while an empty string is a real result and replaces it.
    std::deque<std::optional<QString>> rebuilt{std::nullopt, QString()};
    dialog.refresh_callback = [&] {
        auto t = rebuilt.front();
        rebuilt.pop_front();
        return t;
    };
    dialog.refresh_button->click();
    EXPECT_EQ(dialog.get_prompt(), u("旧提示词"));
    dialog.refresh_button->click();
    EXPECT_EQ(dialog.get_prompt(), QString());

    auto assistants = std::make_shared<ScriptedAssistants>();
    // The registration holds for the whole process, so the end of the case sets it back to
    // nullptr; otherwise later code would get this scripted object.
    cq::set_generation_assistants(assistants);
    dialog.text_edit->setPlainText(u("草稿"));
    // Unlike a refresh, an optimised text that is empty counts as no answer, and the draft stays.
    assistants->reply = QString();
    dialog.optimize_button->click();
    EXPECT_EQ(dialog.get_prompt(), u("草稿"));
    assistants->reply = u("优化后");
    dialog.optimize_button->click();
    EXPECT_EQ(dialog.get_prompt(), u("优化后"));
    // Both clicks sent a request, including the one whose empty reply was ignored. The first
    // carries the text as it stood in the editor.
    ASSERT_EQ(assistants->requests.size(), 2u);
    EXPECT_EQ(assistants->requests[0].prompt, u("草稿"));
    EXPECT_EQ(assistants->requests[0].target_type, QStringLiteral("image"));
    EXPECT_EQ(assistants->requests[0].target_desc, u("最终提示词"));
    EXPECT_TRUE(assistants->requests[0].ref_images.isEmpty());
    cq::set_generation_assistants(nullptr);
}

// --- reference image grid -----------------------------------------------------------------------------

TEST(ReferenceImagesWidget, RenameTurnsAStringIntoAMapAndKeepsTheGrid)
{
    int changes = 0;
    // The list mixes a bare path with a number that is neither a path nor a map. Each entry still
    // gets a cell, so positions in the grid match positions in the list.
    cq::ReferenceImagesWidget grid(Json::array({"/p/甲.png", 7}), u("参考图"), nullptr, [&] { ++changes; });
    EXPECT_EQ(grid.cell_count(), 2);
    // isHidden() tells whether the hint was hidden explicitly. isVisible() would be false in any
    // case, as the grid is not shown on screen.
    EXPECT_TRUE(grid.hint_label->isHidden());
    QWidget* first_cell = grid.cell(0);
    // Setting the text goes through the line edit's own signal, as typing does. The bare string
    // becomes a map that keeps its path, with the name left empty as typed.
    first_cell->findChild<QLineEdit*>()->setText(QString());
    EXPECT_EQ(grid.images()[0], (Json{{"img_name", ""}, {"filepath", "/p/甲.png"}}));
    grid.on_name_changed(1, QStringLiteral("x"));
    // The number 7 holds no path, so its map gets an empty one.
    EXPECT_EQ(grid.images()[1], (Json{{"img_name", "x"}, {"filepath", ""}}));
    // A position past the end is ignored and reports no change, which is why the count stays at 2.
    grid.on_name_changed(5, QStringLiteral("ignored"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(grid.cell(0), first_cell);  // typing rebuilds nothing
}

// Another list (the next shot's) fills the cells there are without writing
// anything, lets the surplus go, and shows a picture not decoded yet once a
// thread has decoded it.
TEST(ReferenceImagesWidget, ARebindFillsTheCellsThereAreAndWritesNothing)
{
    int changes = 0;
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("甲.png"));
    cq::ReferenceImagesWidget grid(Json::array({"/p/a.png", "/p/b.png"}), u("参考图"), nullptr, [&] { ++changes; });
    QWidget* first = grid.cell(0);
    grid.rebind(Json::array({Json{{"img_name", "新"}, {"filepath", cq::ss(png)}}}));
    EXPECT_EQ(grid.cell_count(), 1);
    EXPECT_EQ(grid.cell(0), first);
    EXPECT_EQ(first->findChild<QLineEdit*>()->text(), u("新"));
    // The pointer stays valid across the next rebind because the cell is filled again rather than
    // rebuilt.
    auto* thumb = first->findChild<cq::resource_editor::ClickableImageLabel*>();
    EXPECT_EQ(thumb->text(), u("正在加载…"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !thumb->pixmap(Qt::ReturnByValue).isNull(); }, 5000));
    EXPECT_FALSE(thumb->shows_missing());
    EXPECT_EQ(thumb->text(), QString());

    grid.rebind(Json::array({"/p/gone.png"}));  // a missing file is said at once
    EXPECT_TRUE(thumb->shows_missing());
    EXPECT_EQ(thumb->text(), u("文件缺失"));
    EXPECT_EQ(changes, 0);
    // The bare string is still a bare string: showing a list must not convert its entries, as
    // renaming does.
    EXPECT_EQ(grid.images(), Json::array({"/p/gone.png"}));
}

TEST(ReferenceImagesWidget, PickerAddsChangesAndDropsStaleAnswers)
{
    std::vector<std::function<void(const QString&)>> answers;
    QStringList starts;
    int changes = 0;
    QTemporaryDir dir;
    const QString png = make_png(dir, QStringLiteral("first.png"));
    cq::ReferenceImagesWidget grid(
        Json::array({Json{{"img_name", "  "}, {"filepath", cq::ss(png)}}}), u("参考图"), nullptr, [&] { ++changes; },
        [&](const QString& start, const QString&, std::function<void(const QString&)> answer) {
            starts.append(start);
            answers.push_back(std::move(answer));
        });
    grid.add_button->click();
    // An empty answer adds nothing, and the same callback can still deliver a file afterwards.
    answers[0](QString());
    EXPECT_EQ(changes, 0);
    answers[0](QStringLiteral("/q/乙.jpg"));
    // The name is taken from the file name without folder and suffix, so "/q/乙.jpg" gives "乙".
    EXPECT_EQ(grid.images()[1], (Json{{"img_name", "乙"}, {"filepath", "/q/乙.jpg"}}));
    EXPECT_EQ(grid.cell_count(), 2);

    grid.change_image(0);  // a blank name takes the new file's
    answers[1](QStringLiteral("/r/丙.png"));
    EXPECT_EQ(grid.images()[0], (Json{{"img_name", "丙"}, {"filepath", "/r/丙.png"}}));
    grid.change_image(1);  // a name is kept
    // This removes the first entry while the picker for position 1 is still open. One entry is
    // left, at position 0, and the late answer must not land on it.
    grid.delete_image(0);
    answers[2](QStringLiteral("/r/丁.png"));  // position 1 is gone now
    EXPECT_EQ(grid.images(), Json::array({Json{{"img_name", "乙"}, {"filepath", "/q/乙.jpg"}}}));
    // Where the picker starts: adding began in the folder of the one picture present, and changing
    // a picture begins in that picture's own folder, hence "/q" for the third.
    EXPECT_EQ(starts, (QStringList{dir.path(), dir.path(), QStringLiteral("/q")}));
    // One change each for the added picture, the replaced one and the deleted one; the empty and
    // the late answer count for nothing.
    EXPECT_EQ(changes, 3);
    // No entry has this position, so the picker isn't even asked and the number of stored answers
    // stays the same.
    grid.change_image(4);
    EXPECT_EQ(answers.size(), 3u);
}

TEST(ReferenceImagesWidget, DropsAddPicturesOnlyWithoutDeduplicating)
{
    int changes = 0;
    cq::ReferenceImagesWidget grid(Json(), u("参考图"), nullptr, [&] { ++changes; });
    EXPECT_FALSE(grid.hint_label->isHidden());
    // The result tells whether a picture was added; a drop without one returns false and reports
    // no change.
    EXPECT_FALSE(grid.add_dropped_files({QStringLiteral("/a/notes.txt")}));
    EXPECT_EQ(changes, 0);
    // A mixed drop takes the picture and skips the rest. The suffix is matched without regard to
    // case, and the file need not exist.
    EXPECT_TRUE(grid.add_dropped_files({QStringLiteral("/a/notes.txt"), QStringLiteral("/a/PIC.JPG")}));
    EXPECT_TRUE(grid.add_dropped_files({QStringLiteral("/a/PIC.JPG")}));
    EXPECT_EQ(changes, 2);
    // Dropping the same file twice gives two equal entries, since a picture may be listed more
    // than once.
    EXPECT_EQ(grid.images(), Json::array({Json{{"img_name", "PIC"}, {"filepath", "/a/PIC.JPG"}},
                                          Json{{"img_name", "PIC"}, {"filepath", "/a/PIC.JPG"}}}));
    EXPECT_EQ(grid.cell_count(), 2);
}

TEST(ReferenceImagesWidget, OwnDialogWhenNoPicker)
{
    FakePrompts prompts;
    cq::ReferenceImagesWidget grid;
    grid.prompts = &prompts;
    // The first dialog is cancelled and must leave the list empty; the second returns a file.
    prompts.files = {QString(), QStringLiteral("/x/y.webp")};
    grid.add_image();
    EXPECT_TRUE(grid.images().empty());
    grid.add_image();
    EXPECT_EQ(grid.images().size(), 1u);
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].title, u("选择参考图"));
    EXPECT_EQ(prompts.shown[0].filter, cq::ReferenceImagesWidget::IMAGE_FILTER());
}

}  // namespace
