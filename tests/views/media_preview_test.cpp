/*
 * Exercises the clickable preview label, the viewers for prompts, logs, video and audio, and the
 * helpers for placeholders, play times, drop filtering and picture loading. Tests that depend on a
 * file being there create it in a temporary directory, because menu entries and drag paths change
 * when it is gone. Open image previews are listed for the whole program, so a test that clicks a
 * label deletes what it opened, or later counts would be wrong. The viewers get a local dialog
 * manager, which replaces an open viewer on a second request. No event loop runs between steps, so
 * deferred deletions happen only where a test sends them.
 */
#include "views/media_preview.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/accessibility.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

using cq::ClickableImageLabel;
using cq::test::u;

// The one byte written makes the file exist but is no valid picture or sound, so use this only
// where existence matters. The file is closed when f goes out of scope, before the caller gets to
// use the path.
QString touch(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
}

TEST(MediaPreview, PlaceholderTextSizeAndFill)
{
    // The sizes agree with a twelfth of the shorter side and a minimum of 10: 320x180 gives 180 /
    // 12 = 15, while 160x90 would give 7.5 and is raised to 10.
    const std::vector<std::tuple<int, int, int>> cases{{320, 180, 15}, {160, 120, 10}, {160, 90, 10}, {600, 600, 50}};
    for (const auto& [w, h, size] : cases)
        EXPECT_EQ(cq::missing_file_font_size(w, h), size) << w << "x" << h;
    const QImage shown = cq::create_missing_file_pixmap(160, 90, u("视频文件缺失")).toImage();
    EXPECT_EQ(shown.size(), QSize(160, 90));
    // Reads a pixel next to the corner, where the grey fill is expected rather than the text.
    EXPECT_EQ(QColor(shown.pixel(1, 1)), QColor(240, 240, 240));
}

TEST(MediaPreview, PlayTimesNeverFoldIntoHours)
{
    // Negative times count as zero and part seconds are cut off, not rounded: 59999 ms is 00:59.
    // Minutes may take three digits: 6000000 ms is 6000 s, so 100:00.
    const std::vector<std::pair<qint64, const char*>> cases{
        {0, "00:00"}, {-5, "00:00"}, {59999, "00:59"}, {3600000, "60:00"}, {6000000, "100:00"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(cq::format_play_time(ms), QString::fromLatin1(text)) << ms;
}

TEST(MediaPreview, OnlyVideoFilesPassTheVideoDropFilter)
{
    // The last extension decides, in any letter case: "/v/mp4" has no extension and "/v/f.mp4.txt"
    // ends in another one, so both are refused. The test creates none of these files, so the
    // answer rests on the name alone.
    const std::vector<std::pair<const char*, bool>> cases{
        {"/v/a.mp4", true},  {"/v/A.MOV", true}, {"/v/b.mkv", true}, {"/v/c.Avi", true},     {"/v/d.mp3", false},
        {"/v/e.png", false}, {"/v/mp4", false},  {"", false},        {"/v/f.mp4.txt", false}};
    for (const auto& [path, video] : cases) {
        EXPECT_EQ(cq::is_video_file_path(QString::fromLatin1(path)), video) << path;
        // Both lists are checked for each path, since the filter must call exactly one of its two
        // callbacks.
        QStringList accepted, refused;
        const auto filter =
            cq::video_drop_filter([&](const QString& p) { accepted << p; }, [&](const QString& p) { refused << p; });
        filter(QString::fromLatin1(path));
        EXPECT_EQ(accepted.size(), video ? 1 : 0) << path;
        EXPECT_EQ(refused.size(), video ? 0 : 1) << path;
    }
}

TEST(MediaPreview, DesktopOpeningPassesThePathAsOneArgument)
{
    // A shell would split this path at the spaces and act on the semicolon and the $( ). As a
    // single element of the argument list it reaches the program whole.
    const QString path = u("/影片/a b; rm -rf ~ $(x).mp4");
    const auto other = cq::desktop_open_command(path, cq::DesktopKind::Other);
    EXPECT_EQ(other.program, QStringLiteral("xdg-open"));
    EXPECT_EQ(other.arguments, QStringList{path});
    const auto mac = cq::desktop_open_command(path, cq::DesktopKind::MacOS);
    EXPECT_EQ(mac.program, QStringLiteral("open"));
    EXPECT_EQ(mac.arguments, QStringList{path});
    // An empty program means there is no command to start on Windows, so a caller has to test for
    // it before running anything.
    EXPECT_TRUE(cq::desktop_open_command(path, cq::DesktopKind::Windows).program.isEmpty());
}

// Sends a drop of `urls` to the label; answers whether it was accepted.
bool drop(ClickableImageLabel& label, const QList<QUrl>& urls)
{
    // Both events below keep a pointer to this object, so it has to live until the second one has
    // been handled.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &enter);
    // Qt offers a drop only to a widget that accepted the drag when it entered, so a refusal here
    // ends the drag as it would for a user.
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &dropped);
    return dropped.isAccepted();
}

TEST(ClickableImageLabel, DropsPassTheFirstPathOnlyAndNeedACallback)
{
    ClickableImageLabel label;
    // drop_callback is not set yet, so the drag is already refused on entering.
    EXPECT_FALSE(drop(label, {QUrl::fromLocalFile(QStringLiteral("/v/a.mp4"))}));
    QStringList received;
    label.drop_callback = [&](const QString& p) { received << p; };
    EXPECT_TRUE(drop(
        label, {QUrl::fromLocalFile(QStringLiteral("/v/x/../a.mp4")), QUrl::fromLocalFile(QStringLiteral("/v/b.mp4")),
                QUrl::fromLocalFile(QStringLiteral("/v/c.mp4"))}));
    // Only the first of the three paths arrives, with "x/.." folded away.
    EXPECT_EQ(received, QStringList{QStringLiteral("/v/a.mp4")});
    // A URL that is not a local file is accepted and does nothing.
    EXPECT_TRUE(drop(label, {QUrl(QStringLiteral("https://example.com/a.mp4"))}));
    EXPECT_EQ(received.size(), 1);
}

TEST(ClickableImageLabel, TheVideoWinsForDragCopyAndOpenTheImageForModify)
{
    QTemporaryDir dir;
    const QString image = touch(dir, QStringLiteral("a.png"));
    const QString video = touch(dir, QStringLiteral("a.mp4"));
    ClickableImageLabel label(image);
    EXPECT_EQ(label.draggable_path(), image);
    label.video_path = video;
    EXPECT_EQ(label.draggable_path(), video);
    EXPECT_EQ(label.target_path(), video);
    label.video_path = dir.filePath(QStringLiteral("gone.mp4"));
    // With the video gone, dragging falls back to the image, which does exist.
    EXPECT_EQ(label.draggable_path(), image);
    EXPECT_EQ(label.target_path(), label.video_path);  // no existence check for copy and reveal

    QStringList modified;
    label.modify_callback = [&](const QString& p) { modified << p; };
    std::unique_ptr<QMenu> menu(label.create_context_menu());
    EXPECT_TRUE(cq::test::menu_action(menu.get(), u("复制路径"))->isEnabled());
    EXPECT_TRUE(cq::test::menu_action(menu.get(), u("修改成图"))->isEnabled());
    EXPECT_FALSE(cq::test::menu_action(menu.get(), u("历史修改图"))->isEnabled());  // no callback
    cq::test::menu_action(menu.get(), u("修改成图"))->trigger();
    // The callback gets the image although video_path is still set.
    EXPECT_EQ(modified, QStringList{image});

    // With no paths at all even copying is disabled, whereas above a path to a missing video was
    // enough to enable it.
    ClickableImageLabel empty;
    std::unique_ptr<QMenu> none(empty.create_context_menu());
    for (const char* entry : {"复制路径", "打开文件所在位置", "修改成图", "历史修改图"})
        EXPECT_FALSE(cq::test::menu_action(none.get(), u(entry))->isEnabled()) << entry;
}

// A screen reader reaches 修改成图 and 历史修改图 as actions of the preview;
// the keyboard reaches the preview with Tab and opens its menu with the
// Menu key or Shift+F10. A click still opens no menu and takes no focus.
TEST(ClickableImageLabel, AScreenReaderAndTheKeyboardReachTheMenu)
{
    // Comes before the label's interface is first queried, because Qt caches the interface it
    // makes for a widget and hands out the same one later.
    cq::install_accessibility_fixes();
    QTemporaryDir dir;
    const QString image = touch(dir, QStringLiteral("a.png"));
    QWidget window;
    // Created before the label, so it precedes it in the tab order and one Tab from here lands on
    // the label.
    auto* before = new QLineEdit(&window);
    auto* label = new ClickableImageLabel(image, &window);
    label->setGeometry(0, 30, 100, 100);
    QStringList asked;
    label->modify_callback = [&](const QString& p) { asked << u("修改 ") + p; };
    label->history_callback = [&](const QString& p) { asked << u("历史 ") + p; };

    // Qt's cache owns the interface, so the test must not delete it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), u("预览图"));
    QAccessibleActionInterface* actions = face->actionInterface();
    ASSERT_NE(actions, nullptr);
    for (const char* entry : {"修改成图", "历史修改图", "复制路径", "打开文件所在位置"})
        EXPECT_TRUE(actions->actionNames().contains(u(entry))) << entry;
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(u("修改成图"));
    actions->doAction(u("历史修改图"));
    EXPECT_EQ(asked, (QStringList{u("修改 ") + image, u("历史 ") + image}));
    label->image_path = dir.filePath(QStringLiteral("gone.png"));  // a file that is gone offers neither
    // The same interface gives a new answer, so the names follow the label's present image_path.
    // Asking for an action no longer offered does nothing, and the count of calls stays at 2.
    EXPECT_FALSE(actions->actionNames().contains(u("修改成图")));
    actions->doAction(u("修改成图"));
    EXPECT_EQ(asked.size(), 2);
    // Put back because the menu entries checked below need an existing image.
    label->image_path = image;

    window.show();
    QApplication::setActiveWindow(&window);
    // Keyboard focus is only given in an active window, so the focus checks below would mean
    // nothing without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // Removes any preview the click opened, so that it cannot hold the focus during the keyboard
    // steps.
    for (auto* preview : cq::open_image_previews())
        delete preview;
    EXPECT_FALSE(label->hasFocus());
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(label->hasFocus());
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Menu, Qt::NoModifier},
                                                              {Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& [key, modifiers] : keys) {
        // The menu has to be shown without a nested event loop: keyClick must return while it is
        // still open, or the test would hang here.
        QTest::keyClick(label, key, modifiers);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << key;
        QAction* history = cq::test::menu_action(menu, u("历史修改图"));
        ASSERT_NE(history, nullptr);
        EXPECT_TRUE(history->isEnabled());
        menu->close();
        // Carries out deferred deletions now, so a menu that frees itself on closing is gone
        // before the next key opens another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(ClickableImageLabel, APressMovedUnderTenPixelsIsAClick)
{
    QTemporaryDir dir;
    // A real picture, unlike the single byte touch writes, because the click is meant to open it.
    QImage(4, 4, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("a.png")));
    QWidget parent;
    auto* label = new ClickableImageLabel(dir.filePath(QStringLiteral("a.png")), &parent);
    label->resize(100, 100);
    const int before = cq::open_image_previews().size();
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // Built by hand so that it carries the left button as held. From (20, 20) to (25, 24) is 5 + 4
    // = 9 pixels counted along the axes and about 6.4 in a straight line, under ten either way.
    QMouseEvent move(QEvent::MouseMove, QPointF(25, 24), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(25, 24));
    EXPECT_EQ(cq::open_image_previews().size(), before + 1);
    for (auto* preview : cq::open_image_previews())
        delete preview;

    // A right press never records a press, so nothing opens.
    QTest::mousePress(label, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    // A left release with no left press before it, so it must not count as a click.
    QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(cq::open_image_previews().size(), 0);
    // Missing files: a click does nothing.
    label->image_path = dir.filePath(QStringLiteral("gone.png"));
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(cq::open_image_previews().size(), 0);
}

TEST(MediaViewers, ASecondRequestReplacesTheOpenViewer)
{
    cq::SingletonDialogManager manager;
    auto* first = cq::open_prompt_viewer(u("最终提示词"), u("<b>一</b>"), nullptr, &manager);
    // The guard turns null when the dialog is destroyed, which the plain pointer cannot show.
    QPointer<QDialog> first_guard(first);
    EXPECT_EQ(first->text->toPlainText(), u("<b>一</b>"));  // plain text, never markup
    auto* second = cq::open_prompt_viewer(u("视频最终提示词"), u("二"), nullptr, &manager);
    // The first viewer is not freed until the deferred deletion below, so the second cannot have
    // been given the same address and the comparison is meaningful.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->windowTitle(), u("视频最终提示词"));
    EXPECT_EQ(second->text->toPlainText(), u("二"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first_guard.isNull());
    second->close();

    auto* log = cq::open_shot_api_log(u("分镜 1"), u("日志"), nullptr, &manager);
    // The window title is fixed; the shot name passed in does not replace it.
    EXPECT_EQ(log->windowTitle(), u("接口调用日志"));
    EXPECT_EQ(log->log->toPlainText(), u("日志"));
    log->close();
}

TEST(MediaViewers, VideoLauncherReportsAMissingFile)
{
    cq::SingletonDialogManager manager;
    // The viewer opens even for a missing file. The file is looked for only when play is pressed,
    // which is why the label changes after the click.
    auto* launcher = cq::open_video_player(nullptr, QStringLiteral("/nowhere/a.mp4"), &manager);
    EXPECT_EQ(launcher->info_label->text(), u("点击播放按钮在外部播放器中打开视频"));
    launcher->play_button->click();
    EXPECT_EQ(launcher->info_label->text(), u("视频文件不存在"));
    launcher->close();
}

TEST(MediaViewers, AudioPlayerStopsAndReleasesTheFileOnClose)
{
    QTemporaryDir dir;
    cq::SingletonDialogManager manager;
    auto* player = cq::open_audio_player(nullptr, touch(dir, QStringLiteral("a.mp3")), &manager);
    EXPECT_EQ(player->status_label->text(), u("就绪"));
    EXPECT_EQ(player->play_button->text(), u("▶ 播放"));
    player->stop_button->click();
    EXPECT_EQ(player->status_label->text(), u("已停止"));
    // Taken before closing and read afterwards. That works because the viewer's deletion is
    // deferred and this test does not send it; null media then shows that the player let go of the
    // file.
    QMediaPlayer* media = player->player;
    player->close();
    EXPECT_TRUE(media->media().isNull());
}

}  // namespace

// Pictures are decoded at the size shown, fitted both ways, and decoded once
// while the file stays as it was.
TEST(LoadPreviewPixmap, FitsTheBoxAndDecodesAFileOnce)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.png"));
    const QString small = dir.filePath(QStringLiteral("small.png"));
    QImage(2000, 1000, QImage::Format_RGB32).save(big);
    QImage(40, 40, QImage::Format_RGB32).save(small);
    cq::test::write_bytes(dir.filePath(QStringLiteral("fake.png")), "not a picture");

    // The smaller of the two scales wins: 2000x1000 in 320x180 allows 0.16 by width and 0.18 by
    // height, so 0.16 gives 320x160. Small pictures are enlarged, 40x40 to 80x80. Undecodable or
    // missing files, a directory and an empty box give a null pixmap.
    const struct {
        QString path;
        QSize box, expected;  // an empty size: nothing to show
    } cases[] = {
        {big, {80, 80}, {80, 40}},
        {big, {320, 180}, {320, 160}},
        {small, {80, 80}, {80, 80}},
        {dir.filePath(QStringLiteral("fake.png")), {80, 80}, {}},
        {dir.filePath(QStringLiteral("gone.png")), {80, 80}, {}},
        {dir.path(), {80, 80}, {}},
        {big, {0, 0}, {}},
    };
    for (const auto& c : cases) {
        const QPixmap shown = cq::load_preview_pixmap(c.path, c.box);
        // A null pixmap reports its size as 0x0, while the empty expected value is QSize(), which
        // is -1x-1, so null is mapped to QSize() before comparing.
        EXPECT_EQ(shown.isNull() ? QSize() : shown.size(), c.expected) << c.path.toStdString();
    }

    // Equal cache keys mean both pixmaps share the same data, so the second call did not decode
    // the file again.
    const qint64 first = cq::load_preview_pixmap(big, {80, 80}).cacheKey();
    EXPECT_EQ(cq::load_preview_pixmap(big, {80, 80}).cacheKey(), first);
    // A file written again (another size) is read again.
    QImage(1000, 1000, QImage::Format_RGB32).save(big);
    // The new picture is square, so a fresh read gives 80x80 where the old cached one would still
    // give 80x40.
    EXPECT_EQ(cq::load_preview_pixmap(big, {80, 80}).size(), QSize(80, 80));
}
