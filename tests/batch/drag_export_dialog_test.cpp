// "一键拖拽导出": which files each shot offers, the ticks and kinds, the counts
// and texts that follow them, the drag threshold, and the mime data the drag
// carries: every chosen file as a local-file URL, in table order.
#include "batch/widgets/drag_export_dialog.h"

#include "support/layout_check.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/accessibility.h"

#include <QAccessible>
#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace cq::test {
namespace {

// Builds a five-shot storyboard over real files in a temporary folder, opens the drag dialog on it
// and checks labels, table cells and dragged URLs against it. Mouse events are sent straight to
// the dialog's drag area, and a replaced drag starter puts the mime data into `drags` instead of
// starting a system drag. A test therefore calls open() first, changes ticks or boxes, presses and
// moves, then reads the result with dragged_files(). A storyboard change meant for the dialog is
// made before open().
class DragExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 不存在.mp3 and 没有.mp4, named by shots 1 and 5 below, are left out of this list, so those
        // paths point at nothing. The content does not matter to these tests, so each file holds
        // one letter.
        for (const char* name :
             {"01.mp4", "02.mp4", "03.mp4", "01_ch.mp3", "02_ch.mp3", "03_ch.mp3", "03_en.mp3", "04_ch.mp3"})
            write_text(file(name), u("x"));
        // The shots differ in where their audio path sits: in `speech_audio_path`, in an entry of
        // `ve_speech_list`, or in both. Shot 1 has one real and one absent audio file and so
        // offers 1, shot 4 names the same file in both places and offers it twice, and shot 5
        // offers nothing.
        storyboard = std::make_shared<Json>(
            Json{{"shots",
                  Json::array({
                      Json{{"storyboard", "1-01"},
                           {"ch_video_file_path", ss(file("01.mp4"))},
                           {"speech_audio_path", ss(file("01_ch.mp3"))},
                           {"ve_speech_list", Json::array({Json{{"ch_speech_audio_path", ss(file("不存在.mp3"))}}})}},
                      Json{{"storyboard", "1-02"},
                           {"ch_video_file_path", ss(file("02.mp4"))},
                           {"ve_speech_list", Json::array({Json{{"ch_speech_audio_path", ss(file("02_ch.mp3"))}}})}},
                      Json{{"storyboard", "1-03"},
                           {"ch_video_file_path", ss(file("03.mp4"))},
                           {"speech_audio_path", ss(file("03_ch.mp3"))},
                           {"speech_en_audio_path", ss(file("03_en.mp3"))}},
                      Json{{"storyboard", " "},
                           {"speech_audio_path", ss(file("04_ch.mp3"))},
                           {"ve_speech_list", Json::array({Json{{"ch_speech_audio_path", ss(file("04_ch.mp3"))}}})}},
                      Json{{"storyboard", "1-05"}, {"ch_video_file_path", ss(file("没有.mp4"))}},
                  })}});
    }
    // Deleting null does nothing, so a test that opened no dialog ends here as well. A test that
    // deletes its dialog early has to open another before it ends, or this would delete the same
    // object twice.
    void TearDown() override { delete dialog; }

    QString file(const char* name) const { return QDir(dir.path()).filePath(u(name)); }

    DragExportToolDialog* open()
    {
        dialog = dynamic_cast<DragExportToolDialog*>(make_drag_export_dialog(storyboard, nullptr));
        // Each started drag hands over its mime data, which `drags` then owns. It stays readable
        // after the gesture is over, and the size of `drags` is the number of drags started.
        dialog->drag_area->set_drag_starter([this](QMimeData* mime) { drags.emplace_back(mime); });
        return dialog;
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        // In Qt a move has no button that caused it, so `button` is NoButton there, while
        // `buttons` still tells which ones are held down.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, dialog->drag_area->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog->drag_area, &event);
    }
    void press_and_move(QPoint to)
    {
        mouse(QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
        // `to` is an offset from the press at (20, 20), so {6, 4} ends at (26, 24).
        mouse(QEvent::MouseMove, QPoint(20, 20) + to, Qt::LeftButton);
    }
    QStringList dragged_files(size_t i) const
    {
        QStringList files;
        for (const QUrl& url : drags.at(i)->urls()) {
            EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
            files << url.toLocalFile();
        }
        return files;
    }

    TempDir dir;
    std::shared_ptr<Json> storyboard;
    DragExportToolDialog* dialog = nullptr;
    std::vector<std::unique_ptr<QMimeData>> drags;
};

TEST_F(DragExport, ThreeShotsVideosAndAudioLeaveAsSixLocalFileUrls)
{
    auto* d = open();
    EXPECT_EQ(d->windowTitle(), u("一键拖拽导出（视频 / 台词音频）"));
    EXPECT_TRUE(d->video_box->isChecked() && d->ch_audio_box->isChecked() && !d->en_audio_box->isChecked());
    // Shots 1 to 3 have a video and start ticked. Each gives one video and one Chinese audio file,
    // 3 × 2 = 6; the English file of shot 3 stays out while its box is clear.
    EXPECT_EQ(d->stats_label->text(), u("已选 3/5 个分镜，共 6 个可拖文件"));
    EXPECT_EQ(d->hint_label->text(), u("按住此处拖出 6 个文件"));

    // 6 + 4 = 10 pixels across and down together, just enough to start the drag.
    press_and_move({6, 4});
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0]->urls().size(), 6);
    EXPECT_EQ(dragged_files(0), (QStringList{file("01.mp4"), file("01_ch.mp3"), file("02.mp4"), file("02_ch.mp3"),
                                             file("03.mp4"), file("03_ch.mp3")}));
}

TEST_F(DragExport, TheTableShowsWhatEachShotOffers)
{
    auto* d = open();
    DragExportModel* m = d->model();
    ASSERT_EQ(m->rowCount(), 5);
    const auto text = [m](int row, int column) { return m->data(m->index(row, column)).toString(); };
    EXPECT_EQ(m->headerData(DragExportModel::COUNT, Qt::Horizontal).toString(), u("可拖文件数"));
    EXPECT_EQ((QStringList{text(0, 1), text(0, 2), text(0, 3), text(0, 4), text(0, 5)}),
              (QStringList{u("1-01"), u("✔"), u("1 个"), u("—"), u("2")}));
    EXPECT_EQ(m->data(m->index(0, DragExportModel::VIDEO), Qt::ToolTipRole).toString(), file("01.mp4"));
    EXPECT_EQ(m->data(m->index(3, DragExportModel::CH_AUDIO), Qt::ToolTipRole).toString(),
              file("04_ch.mp3") + u("\n") + file("04_ch.mp3"));
    EXPECT_EQ(text(2, DragExportModel::EN_AUDIO), u("1 个"));
    // A shot without an id is named by its position; audio alone starts unticked.
    EXPECT_EQ(text(3, DragExportModel::SHOT), u("分镜4"));
    EXPECT_EQ(m->data(m->index(3, DragExportModel::CHECK), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // A video path whose file is gone counts for nothing.
    EXPECT_EQ(text(4, DragExportModel::VIDEO), u("—"));
    EXPECT_EQ(text(4, DragExportModel::COUNT), u("0"));
    EXPECT_EQ(m->data(m->index(4, DragExportModel::COUNT), Qt::ForegroundRole).value<QColor>(), QColor("#bbb"));

    // Ticking the audio-only shot drags its audio; a file under two lines goes twice.
    EXPECT_TRUE(m->setData(m->index(3, DragExportModel::CHECK), Qt::Checked, Qt::CheckStateRole));
    // The repeated path is kept, so the total goes from 6 to 8 rather than 7.
    EXPECT_EQ(m->row_files(3), (QStringList{file("04_ch.mp3"), file("04_ch.mp3")}));
    EXPECT_EQ(d->stats_label->text(), u("已选 4/5 个分镜，共 8 个可拖文件"));
    d->en_audio_box->setChecked(true);
    EXPECT_EQ(text(2, DragExportModel::COUNT), u("3"));
    // Shots 1 to 4 are ticked at this point, so inverting leaves shot 5 alone.
    d->invert_btn->click();
    EXPECT_EQ(m->ticked_count(), 1);
    d->select_none_btn->click();
    EXPECT_EQ(m->ticked_count(), 0);
    d->select_all_btn->click();
    EXPECT_EQ(m->ticked_count(), 5);
}

// A screen reader ticks a shot with the toggle action of its box, as a
// click does, and the counts follow.
TEST_F(DragExport, AScreenReaderTicksShotsWithTheBoxesToggle)
{
    install_accessibility_fixes();
    auto* d = open();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(d->table);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->tableInterface(), nullptr);
    // Row 3 is the audio-only shot, which starts unticked, so the first toggle has to tick it and
    // raise the count from 6 files to 8.
    QAccessibleInterface* box = face->tableInterface()->cellAt(3, DragExportModel::CHECK);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->actionInterface(), nullptr);
    EXPECT_FALSE(box->state().checked);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(d->model()->data(d->model()->index(3, DragExportModel::CHECK), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(box->state().checked);
    EXPECT_EQ(d->stats_label->text(), u("已选 4/5 个分镜，共 8 个可拖文件"));
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(d->stats_label->text(), u("已选 3/5 个分镜，共 6 个可拖文件"));
}

TEST_F(DragExport, NothingToDragStartsNoDragAndTheThresholdIsTenPixels)
{
    auto* d = open();
    d->video_box->setChecked(false);
    // With both kinds off the three shots are still ticked but offer no file, so even a move of 30
    // pixels starts nothing.
    d->ch_audio_box->setChecked(false);
    EXPECT_EQ(d->hint_label->text(), u("暂无可拖文件（请勾选分镜或调整拖拽内容）"));
    press_and_move({30, 0});
    EXPECT_TRUE(drags.empty());

    d->video_box->setChecked(true);
    press_and_move({5, 4});  // 9 pixels
    EXPECT_TRUE(drags.empty());
    // Still the same press: (20, 30) lies 0 + 10 from (20, 20), where the move before it reached 5
    // + 4 = 9.
    mouse(QEvent::MouseMove, {20, 30}, Qt::LeftButton);  // 10 from the press
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(dragged_files(0), (QStringList{file("01.mp4"), file("02.mp4"), file("03.mp4")}));

    // A release forgets the press: moving with the button held again starts nothing.
    mouse(QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {21, 21}, Qt::NoButton);
    mouse(QEvent::MouseMove, {60, 60}, Qt::LeftButton);
    EXPECT_EQ(drags.size(), 1u);
}

TEST_F(DragExport, ColourTagsOfferASelectionByColour)
{
    auto* d = open();
    EXPECT_EQ(d->color_btn, nullptr);
    // The button depends on the tags found when the dialog is made, so the first dialog goes
    // before the tags are written and a second one is opened. open() stores the new pointer, which
    // TearDown deletes.
    delete dialog;
    (*storyboard)["shots"][3]["color_tag"] = "red";
    (*storyboard)["shots"][4]["color_tag"] = "purple";
    d = open();
    ASSERT_TRUE(d->color_btn);
    QMenu* menu = d->color_btn->menu();
    EXPECT_EQ(menu->title(), u("按颜色标签选择"));
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->text();
    // Five fixed colours are offered whatever the storyboard uses; the tag "purple" adds no entry
    // and, below, gives its cell no background.
    EXPECT_EQ(entries, (QStringList{u("红色标签"), u("黄色标签"), u("绿色标签"), u("蓝色标签"), u("灰色标签")}));
    DragExportModel* m = d->model();
    EXPECT_EQ(m->data(m->index(3, DragExportModel::SHOT), Qt::ToolTipRole).toString(), u("颜色标签：红"));
    EXPECT_EQ(m->data(m->index(3, DragExportModel::SHOT), Qt::BackgroundRole).value<QColor>(), QColor("#f44336"));
    EXPECT_FALSE(m->data(m->index(4, DragExportModel::SHOT), Qt::BackgroundRole).isValid());

    menu->actions()[0]->trigger();
    EXPECT_TRUE(m->is_ticked(3));
    // Shots 1 to 3 were ticked from the start and the red shot 4 joins them: 3 + 1 = 4.
    EXPECT_EQ(m->ticked_count(), 4);  // the others keep their ticks
}

TEST_F(DragExport, EveryTextIsReadableOnASmallScreen)
{
    AppThemeScope theme;
    (*storyboard)["shots"][0]["color_tag"] = "blue";
    // The tag is set before opening, so that the colour button is among the texts measured.
    auto* d = open();
    show_on_small_screen(d);
    const QStringList faults = clipped_texts(d);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u("\n")).toStdString();
}

}  // namespace
}  // namespace cq::test
