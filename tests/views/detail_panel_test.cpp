#include "views/detail_panel.h"

#include "generation/generation_tasks.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/breathing_border.h"
#include "ui/resizable_text_edit.h"
#include "views/dialogue_editor.h"
#include "views/media_preview.h"
#include "views/reference_cards.h"
#include "views/resource_editor_widgets.h"
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <functional>
#include <memory>

namespace {

using cq::Json;
using cq::test::u;

// A workspace with an open storyboard and a panel over it.
struct PanelFixture {
    cq::test::FakeViewHost host;
    cq::test::TempDir dir;
    std::shared_ptr<Json> storyboard;
    std::unique_ptr<cq::DetailPanel> panel;

    explicit PanelFixture(const char* shots)
    {
        storyboard = std::make_shared<Json>(Json{{"shots", Json::parse(shots)}});
        host.space.set_document(cq::KIND_STORYBOARD,
                                cq::OpenDocument{dir.file(QStringLiteral("分镜.json")), storyboard, false});
        panel = std::make_unique<cq::DetailPanel>(host);
    }
    Json& shot(int i) { return (*storyboard)["shots"][static_cast<size_t>(i)]; }
    int commits() const { return host.calls.count(QStringLiteral("commit storyboard")); }
};

// One shot with one dialogue line, shown in an active window, to type in.
struct TypingPanel : PanelFixture {
    TypingPanel() : PanelFixture(R"([{"storyboard": "1", "ve_speech_list": [{"speaker": "甲"}]}])")
    {
        panel->resize(560, 700);
        panel->show();
        panel->activateWindow();
    }
    // The window active and the shot shown.
    bool ready()
    {
        if (!QTest::qWaitForWindowActive(panel.get()))
            return false;
        panel->update_data(storyboard, 0);
        return true;
    }
    // A box, and what typing in it reaches in the shot.
    struct Box {
        QWidget* box;
        std::function<Json()> stored;
    };
};

const char* const FIVE_SHOTS = R"([
    {"storyboard": "1", "org_story_part": "原文一", "img_prompt": "提示一", "in_out": "室内", "season": 3,
     "scene_name": "客栈", "video_prompt": "视频一", "speech": "旁白", "speech_en": null,
     "img_file_path": "/nowhere/first.png", "ve_speech_list": [{"speaker": "甲", "ch_speech": "你好"}],
     "img_role_list": [{"role_name": "张三", "img_path": ""}]},
    {"storyboard": "2"}, {"storyboard": "3"}, {"storyboard": " 4 "}, {"img_prompt": "第五"}])";

}  // namespace

// Binding fills every field and changes or commits nothing; the tail-frame
// source is the previous shot.
TEST(DetailPanel, BindingFillsEveryFieldAndCommitsNothing)
{
    PanelFixture f(FIVE_SHOTS);
    EXPECT_EQ(f.panel->title_label->text(), u("请选择一个分镜"));
    const Json before = *f.storyboard;
    f.panel->update_data(f.storyboard, 0);
    cq::DetailPanel& p = *f.panel;
    EXPECT_EQ(*f.storyboard, before);
    EXPECT_EQ(p.title_label->text(), u("分镜：1"));
    EXPECT_EQ(p.org_story_edit->text_edit->toPlainText(), u("原文一"));
    EXPECT_EQ(p.img_prompt_edit->text_edit->toPlainText(), u("提示一"));
    EXPECT_EQ(p.video_prompt_edit->text_edit->toPlainText(), u("视频一"));
    EXPECT_EQ(p.env_fields.value("in_out")->text(), u("室内"));
    EXPECT_EQ(p.env_fields.value("season")->text(), QStringLiteral("3"));
    EXPECT_EQ(p.env_fields.value("weather")->text(), QString());
    EXPECT_EQ(p.speech_edit->toPlainText(), u("旁白"));
    EXPECT_EQ(p.speech_en_edit->toPlainText(), QString());
    ASSERT_NE(p.img_role_widget, nullptr);
    EXPECT_EQ(p.img_role_widget->cards().size(), 1);
    ASSERT_NE(p.dialogue_list_widget, nullptr);
    EXPECT_EQ(p.dialogue_list_widget->items().size(), 1);
    // The first frame's file is not there: nothing to replace, and the
    // preview says so; 删除 takes the path away.
    EXPECT_EQ(p.choose_image_btn->text(), u("选择首帧图片"));
    EXPECT_TRUE(p.delete_image_btn->isEnabled());
    EXPECT_EQ(p.image_preview->accessibleDescription(), u("文件缺失"));
    EXPECT_EQ(p.image_path_label->text(), u("路径: /nowhere/first.png"));
    EXPECT_EQ(p.choose_video_btn->text(), u("选择视频片段"));
    EXPECT_FALSE(p.delete_video_btn->isEnabled());
    EXPECT_EQ(p.tail_path_label->text(), u("未选择"));
    EXPECT_FALSE(p.clear_tail_btn->isEnabled());
    EXPECT_EQ(p.tail_source_combo->currentIndex(), 0);
    EXPECT_EQ(p.tail_source_combo->itemText(3), u("4. 4"));
    EXPECT_EQ(p.tail_source_combo->itemText(4), u("5. Shot_5"));
    EXPECT_EQ(f.commits(), 0);
    // Showing a shot changes nothing in it: lists are created by the first edit.
    for (const char* key : {"img_prop_list", "video_role_list", "video_prop_list", "other_reference_images"})
        EXPECT_FALSE(f.shot(0).contains(key)) << key;

    f.panel->update_data(f.storyboard, 4);
    EXPECT_EQ(p.title_label->text(), u("分镜：分镜5"));
    EXPECT_EQ(p.tail_source_combo->currentIndex(), 3);
    EXPECT_EQ(p.org_story_edit->text_edit->toPlainText(), QString());
    EXPECT_TRUE(p.dialogue_list_widget->items().isEmpty());
    EXPECT_EQ(f.commits(), 0);
    EXPECT_TRUE(f.host.calls.filter(QStringLiteral("show_not_available")).isEmpty());

    // The source entries read the shots as they are now; nothing bound, no entries.
    f.shot(3)["storyboard"] = "改名";
    f.panel->update_data(f.storyboard, 4);
    EXPECT_EQ(p.tail_source_combo->itemText(3), u("4. 改名"));
    EXPECT_EQ(p.tail_source_combo->currentData().toInt(), 3);
    f.panel->update_data(nullptr, -1);
    EXPECT_EQ(p.tail_source_combo->count(), 0);
}

// One keystroke is one commit, into the shot on show and nowhere else; the
// shot's row is announced so its card follows.
TEST(DetailPanel, AnEditCommitsOnceIntoTheRightShot)
{
    PanelFixture f(FIVE_SHOTS);
    f.panel->update_data(f.storyboard, 2);
    QSignalSpy changed(&f.host.space, &cq::Workspace::records_changed);
    const struct {
        std::function<void()> type;
        const char* key;
        const char* value;
    } cases[] = {
        {[&] { QTest::keyClicks(f.panel->img_prompt_edit->text_edit, QStringLiteral("a")); }, "img_prompt", "a"},
        {[&] { QTest::keyClicks(f.panel->env_fields.value("weather"), QStringLiteral("b")); }, "weather", "b"},
        {[&] { QTest::keyClicks(f.panel->speech_en_edit, QStringLiteral("c")); }, "speech_en", "c"},
        {[&] { QTest::keyClicks(f.panel->org_story_edit->text_edit, QStringLiteral("d")); }, "org_story_part", "d"},
    };
    int expected = 0;
    for (const auto& c : cases) {
        c.type();
        EXPECT_EQ(f.commits(), ++expected) << c.key;
        EXPECT_EQ(f.shot(2)[c.key], c.value) << c.key;
        EXPECT_FALSE(f.shot(1).contains(c.key)) << c.key;
        EXPECT_FALSE(f.shot(3).contains(c.key)) << c.key;
    }
    ASSERT_EQ(changed.size(), 4);
    EXPECT_EQ(changed.last().at(1).toInt(), 2);

    // A dialogue line added through the panel lands in this shot too.
    QTest::mouseClick(f.panel->dialogue_list_widget->add_button, Qt::LeftButton);
    EXPECT_EQ(f.shot(2)["ve_speech_list"].size(), 1u);
    EXPECT_EQ(f.commits(), 5);
}

// The panel follows the shot when shots are inserted or moved above it, and
// drops edits once its shot is removed or the document replaced.
TEST(DetailPanel, SurvivesTheShotListChangingUnderIt)
{
    PanelFixture f(FIVE_SHOTS);
    f.panel->update_data(f.storyboard, 2);
    f.host.space.insert_shot(0, Json{{"storyboard", "new"}});  // lands at row 1
    EXPECT_EQ(f.panel->current_index, 3);
    QTest::keyClicks(f.panel->img_prompt_edit->text_edit, QStringLiteral("x"));
    EXPECT_EQ(f.shot(3)["img_prompt"], "x");
    EXPECT_FALSE(f.shot(2).contains("img_prompt"));

    f.host.space.move_shot(3, -1);
    EXPECT_EQ(f.panel->current_index, 2);
    EXPECT_EQ(f.shot(2)["img_prompt"], "x");

    f.host.space.remove_shot(2);
    EXPECT_EQ(f.panel->current_index, -1);
    EXPECT_EQ(f.panel->title_label->text(), u("请选择一个分镜"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.panel->img_prompt_edit->isEnabled());
    const int commits = f.commits();
    const Json before = *f.storyboard;
    f.panel->on_env_field_changed(QStringLiteral("weather"), QStringLiteral("晴"));
    if (f.panel->img_role_widget)
        f.panel->img_role_widget->clear_roles();
    EXPECT_EQ(*f.storyboard, before);
    EXPECT_EQ(f.commits(), commits);

    // A replaced document: the old position must not address the new one.
    f.panel->update_data(f.storyboard, 1);
    auto fresh = std::make_shared<Json>(Json{{"shots", Json::parse(R"([{"storyboard": "1"}, {"storyboard": "2"}])")}});
    f.host.space.set_document_data(cq::KIND_STORYBOARD, fresh);
    f.panel->on_env_field_changed(QStringLiteral("weather"), QStringLiteral("雨"));
    if (f.panel->dialogue_list_widget)
        f.panel->dialogue_list_widget->add_dialogue();
    EXPECT_EQ(*fresh, Json({{"shots", Json::parse(R"([{"storyboard": "1"}, {"storyboard": "2"}])")}}));
    EXPECT_FALSE(f.shot(1).contains("weather"));
    EXPECT_EQ(f.commits(), commits);

    // The window shows the next shot at once after a cut: the form stays usable.
    f.panel->update_data(fresh, 0);
    f.host.space.remove_shot(0);
    f.panel->update_data(fresh, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.panel->img_prompt_edit->isEnabled());
}

// Unbound, the panel shows nothing of the shot it showed: every box,
// picture, list and the scene's 来源 link are empty, and emptying them
// writes nothing. Binding again fills them again.
TEST(DetailPanel, UnboundItShowsNoShot)
{
    PanelFixture f(R"([{"storyboard": "1", "org_story_part": "原文", "img_prompt": "提示", "scene_name": "客栈",
                        "video_prompt": "视频", "speech": "旁白", "speech_en": "narration",
                        "scene_image_path": "/nowhere/scene.png", "img_file_path": "/nowhere/first.png",
                        "tail_frame_ref_path": "/nowhere/tail.png", "ch_video_file_path": "/nowhere/clip.mp4",
                        "speech_audio_path": "/nowhere/speech.mp3",
                        "img_role_list": [{"role_name": "张三", "img_path": ""}],
                        "ve_speech_list": [{"speaker": "甲", "ch_speech": "你好"}]}])");
    cq::DetailPanel& p = *f.panel;
    p.update_data(f.storyboard, 0);
    ASSERT_EQ(p.scene_source_label->text(), u("来源: 外部引用"));
    const Json before = *f.storyboard;

    p.update_data(nullptr, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.title_label->text(), u("请选择一个分镜"));
    for (QTextEdit* box : {p.org_story_edit->text_edit, p.img_prompt_edit->text_edit, p.video_prompt_edit->text_edit})
        EXPECT_EQ(box->toPlainText(), QString()) << box->objectName().toStdString();
    for (QPlainTextEdit* box : {p.speech_edit, p.speech_en_edit})
        EXPECT_EQ(box->toPlainText(), QString());
    for (auto it = p.env_fields.cbegin(); it != p.env_fields.cend(); ++it)
        EXPECT_EQ(it.value()->text(), QString()) << it.key().toStdString();
    for (QLabel* label : {p.scene_source_label, p.scene_path_label, p.image_path_label, p.video_path_label})
        EXPECT_EQ(label->text(), QString()) << label->objectName().toStdString();
    EXPECT_EQ(p.tail_path_label->text(), u("未选择"));
    EXPECT_EQ(p.image_preview->image_path, QString());
    EXPECT_EQ(p.video_preview->video_path, QString());
    EXPECT_EQ(p.img_role_widget->cards().size(), 0);
    EXPECT_TRUE(p.dialogue_list_widget->items().isEmpty());
    EXPECT_FALSE(p.img_prompt_edit->isEnabled());
    EXPECT_EQ(*f.storyboard, before);
    EXPECT_EQ(f.commits(), 0);

    p.update_data(f.storyboard, 0);
    EXPECT_EQ(p.img_prompt_edit->text_edit->toPlainText(), u("提示"));
    EXPECT_EQ(p.img_role_widget->cards().size(), 1);
    EXPECT_EQ(p.scene_source_label->text(), u("来源: 外部引用"));
}

// A shot without role lists gets one at binding; a picked character lands
// in it and is committed once.
TEST(DetailPanel, AddedRoleCardsReachTheShot)
{
    PanelFixture f(R"([{"storyboard": "1"}])");
    f.panel->update_data(f.storyboard, 0);
    QTest::mouseClick(f.panel->img_role_widget->add_button, Qt::LeftButton);
    ASSERT_TRUE(f.host.last_pick);
    f.host.last_pick(QStringLiteral("/p/人物/张三.png"), Json{{"found", true}, {"name", "张三"}, {"index", 0}});
    EXPECT_EQ(f.shot(0)["img_role_list"], Json::parse(R"([{"role_name": "张三", "img_path": "/p/人物/张三.png"}])"));
    EXPECT_EQ(f.commits(), 1);
    EXPECT_EQ(f.panel->img_role_widget->cards().size(), 1);

    // The picker answering after the next binding touches nothing.
    QTest::mouseClick(f.panel->video_prop_widget->add_button, Qt::LeftButton);
    f.panel->update_data(f.storyboard, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    f.host.last_pick(QStringLiteral("/p/物品/剑.png"), Json{{"found", true}, {"name", "剑"}});
    EXPECT_FALSE(f.shot(0).contains("video_prop_list"));
    EXPECT_EQ(f.commits(), 1);
}

// Both 其它参考图 grids edit the shot's one `other_reference_images`: showing
// creates nothing, each edit commits once and reaches the other grid, and
// an edit once the shot is gone is dropped.
TEST(DetailPanel, OtherReferenceGridsShareTheShotsList)
{
    PanelFixture f(R"([{"storyboard": "1"}, {"storyboard": "2", "other_reference_images": ["/p/a.png"]}])");
    f.panel->update_data(f.storyboard, 0);
    EXPECT_FALSE(f.shot(0).contains("other_reference_images"));
    EXPECT_EQ(f.panel->img_other_refs_widget->cell_count(), 0);

    f.panel->update_data(f.storyboard, 1);
    cq::ReferenceImagesWidget* img = f.panel->img_other_refs_widget;
    cq::ReferenceImagesWidget* video = f.panel->video_other_refs_widget;
    EXPECT_EQ(video->cell_count(), 1);
    QTest::mouseClick(img->add_button, Qt::LeftButton);
    ASSERT_TRUE(f.host.last_pick);
    f.host.last_pick(QStringLiteral("/p/b.png"), Json());
    EXPECT_EQ(f.shot(1)["other_reference_images"],
              Json::parse(R"(["/p/a.png", {"img_name": "b", "filepath": "/p/b.png"}])"));
    EXPECT_FALSE(f.shot(0).contains("other_reference_images"));
    EXPECT_EQ(f.commits(), 1);
    EXPECT_EQ(img->cell_count(), 2);
    EXPECT_EQ(video->cell_count(), 2);

    video->delete_image(0);
    EXPECT_EQ(f.shot(1)["other_reference_images"], Json::parse(R"([{"img_name": "b", "filepath": "/p/b.png"}])"));
    EXPECT_EQ(f.commits(), 2);
    EXPECT_EQ(img->cell_count(), 1);

    // A picker answer or a rename after the shot was removed.
    QTest::mouseClick(video->add_button, Qt::LeftButton);
    f.host.space.remove_shot(1);
    const Json before = *f.storyboard;
    f.host.last_pick(QStringLiteral("/p/c.png"), Json());
    img->on_name_changed(0, u("门"));
    EXPECT_EQ(*f.storyboard, before);
    EXPECT_EQ(f.commits(), 2);
}

// The editors stay from one shot to the next: each shows the next shot's
// values, writes nothing while filled, and edits the shot on show.
TEST(DetailPanel, ShowingAnotherShotRefillsTheKeptEditorsAndWritesNothing)
{
    PanelFixture f(R"([
        {"storyboard": "1", "ve_speech_list": [{"speaker": "甲", "emotion": "sad", "ch_speech": "一"}, {"speaker": "乙"}],
         "img_role_list": [{"role_name": "张三", "img_path": "/nowhere/z.png"}, {"role_name": "李四"}]},
        {"storyboard": "2", "ve_speech_list": [{"speaker": "丙", "ch_speech": "二", "en_speech": "two"}],
         "img_role_list": [{"role_name": "王五", "img_path": "/nowhere/w.png"}]}])");
    f.panel->update_data(f.storyboard, 0);
    f.panel->update_data(f.storyboard, 1);
    const Json before = *f.storyboard;
    ASSERT_EQ(f.panel->dialogue_list_widget->items().size(), 1);
    cq::DialogueItemWidget* line = f.panel->dialogue_list_widget->items()[0];
    EXPECT_EQ(line->speaker_edit->text(), u("丙"));
    EXPECT_EQ(line->emotion_combo->currentData().toString(), QStringLiteral("fluent"));
    EXPECT_EQ(line->ch_edit->toPlainText(), u("二"));
    EXPECT_EQ(line->en_edit->toPlainText(), QStringLiteral("two"));
    ASSERT_EQ(f.panel->img_role_widget->cards().size(), 1);
    EXPECT_EQ(f.panel->img_role_widget->cards()[0]->name_edit->text(), u("王五"));
    EXPECT_EQ(f.panel->img_role_widget->cards()[0]->image_label->image_path, QStringLiteral("/nowhere/w.png"));
    EXPECT_EQ(*f.storyboard, before);
    EXPECT_EQ(f.commits(), 0);

    line->ch_edit->setPlainText(u("改"));
    EXPECT_EQ(f.shot(1)["ve_speech_list"][0]["ch_speech"], "改");
    EXPECT_EQ(f.shot(0)["ve_speech_list"][0]["ch_speech"], "一");
    EXPECT_EQ(f.commits(), 1);
}

// The panel shows the next shot's rows in one go: where the user had
// scrolled to and where the keyboard focus is stay as they were.
TEST(DetailPanel, ShowingAnotherShotKeepsTheScrollPlaceAndTheFocus)
{
    PanelFixture f(R"([
        {"storyboard": "1", "ve_speech_list": [{"speaker": "甲"}, {"speaker": "乙"}],
         "img_role_list": [{"role_name": "张三"}]},
        {"storyboard": "2", "ve_speech_list": [{"speaker": "丙"}],
         "img_role_list": [{"role_name": "李四"}, {"role_name": "王五"}, {"role_name": "赵六"}]}])");
    cq::DetailPanel& p = *f.panel;
    p.resize(560, 420);
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    p.update_data(f.storyboard, 0);
    QCoreApplication::processEvents();
    auto* scroll = p.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(300);
    const int at = scroll->verticalScrollBar()->value();
    ASSERT_GT(at, 0);

    p.update_data(f.storyboard, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
    const auto shown = [&p](const auto& widgets) {
        int n = 0;
        for (const QWidget* w : widgets)
            n += w->isVisibleTo(&p) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(shown(p.findChildren<cq::DialogueItemWidget*>()), 1);
    EXPECT_EQ(shown(p.img_role_widget->findChildren<cq::RoleItemWidget*>()), 3);

    p.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
    QWidget* typing = p.img_prompt_edit->text_edit;
    typing->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), typing);
    p.update_data(f.storyboard, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), typing);
    EXPECT_EQ(shown(p.findChildren<cq::DialogueItemWidget*>()), 2);
    EXPECT_EQ(shown(p.img_role_widget->findChildren<cq::RoleItemWidget*>()), 1);
}

// In the panel's one-line boxes Tab and Shift+Tab move the focus on, as in
// a line edit, so typing never puts a tab into the storyboard; a tab that
// comes with pasted text stays, as a pasted line break does.
TEST(DetailPanel, TabMovesTheFocusOutOfTheLowBoxesAndTypesNoTab)
{
    TypingPanel f;
    cq::DetailPanel& p = *f.panel;
    ASSERT_TRUE(f.ready());
    ASSERT_NE(p.dialogue_list_widget, nullptr);
    ASSERT_EQ(p.dialogue_list_widget->items().size(), 1);
    cq::DialogueItemWidget* line = p.dialogue_list_widget->items()[0];
    const TypingPanel::Box cases[] = {
        {p.img_prompt_edit->text_edit, [&] { return f.shot(0)["img_prompt"]; }},
        {p.video_prompt_edit->text_edit, [&] { return f.shot(0)["video_prompt"]; }},
        {p.speech_edit, [&] { return f.shot(0)["speech"]; }},
        {p.speech_en_edit, [&] { return f.shot(0)["speech_en"]; }},
        {line->ch_edit, [&] { return f.shot(0)["ve_speech_list"][0]["ch_speech"]; }},
        {line->en_edit, [&] { return f.shot(0)["ve_speech_list"][0]["en_speech"]; }},
    };
    for (const auto& c : cases) {
        const QString name = c.box->accessibleName();
        c.box->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.box) << name.toStdString();
        QTest::keyClicks(c.box, QStringLiteral("all"));
        QTest::keyClick(c.box, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), c.box) << name.toStdString();
        c.box->setFocus();
        QTest::keyClick(c.box, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_NE(QApplication::focusWidget(), c.box) << name.toStdString();
        EXPECT_EQ(c.stored(), "all") << name.toStdString();
    }

    QApplication::clipboard()->setText(u("\t及人物\n灯笼"));
    QTextEdit* prompt = p.img_prompt_edit->text_edit;
    prompt->moveCursor(QTextCursor::End);
    prompt->paste();
    EXPECT_EQ(f.shot(0)["img_prompt"], "all\t及人物\n灯笼");
}

// A result taken into the shot being typed in shows the shot again: the box
// typed in keeps its caret, so the typing goes on where it was, while the
// other boxes show what changed meanwhile.
TEST(DetailPanel, ShowingTheShotAgainLeavesTheBoxTypedInAsItIs)
{
    TypingPanel f;
    cq::DetailPanel& p = *f.panel;
    ASSERT_TRUE(f.ready());
    cq::DialogueItemWidget* line = p.dialogue_list_widget->items()[0];
    const TypingPanel::Box cases[] = {
        {p.img_prompt_edit->text_edit, [&] { return f.shot(0)["img_prompt"]; }},
        {p.video_prompt_edit->text_edit, [&] { return f.shot(0)["video_prompt"]; }},
        {p.speech_edit, [&] { return f.shot(0)["speech"]; }},
        {p.env_fields.first(), [&] { return f.shot(0)[p.env_fields.firstKey().toStdString()]; }},
        {line->ch_edit, [&] { return f.shot(0)["ve_speech_list"][0]["ch_speech"]; }},
        {line->speaker_edit, [&] { return f.shot(0)["ve_speech_list"][0]["speaker"]; }},
    };
    for (const auto& c : cases) {
        const QString name = c.box->accessibleName();
        c.box->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.box) << name.toStdString();
        QTest::keyClick(c.box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(c.box, QStringLiteral("ab"));
        QTest::keyClick(c.box, Qt::Key_Left);
        f.shot(0)["img_file_path"] = "/results/1.jpg";
        p.update_data(f.storyboard, 0);
        QTest::keyClicks(c.box, QStringLiteral("X"));
        EXPECT_EQ(c.stored(), "aXb") << name.toStdString();
    }

    // A box nobody types in shows what changed elsewhere.
    p.img_prompt_edit->text_edit->setFocus();
    f.shot(0)["video_prompt"] = "改过的视频提示词";
    p.update_data(f.storyboard, 0);
    EXPECT_EQ(p.video_prompt_edit->text_edit->toPlainText(), u("改过的视频提示词"));
}

// The grids stay from one shot to the next; a picker still open for the
// shot shown before answers into nothing.
TEST(DetailPanel, APickerAnswerForTheShotShownBeforeIsDropped)
{
    PanelFixture f(R"([{"storyboard": "1"}, {"storyboard": "2"}])");
    f.panel->update_data(f.storyboard, 0);
    cq::RoleListWidget* roles = f.panel->img_role_widget;
    QTest::mouseClick(roles->add_button, Qt::LeftButton);
    const cq::ViewHost::ImagePickCallback role_pick = f.host.last_pick;
    QTest::mouseClick(f.panel->video_other_refs_widget->add_button, Qt::LeftButton);
    const cq::ViewHost::ImagePickCallback other_pick = f.host.last_pick;
    ASSERT_TRUE(role_pick && other_pick);

    f.panel->update_data(f.storyboard, 1);
    EXPECT_EQ(f.panel->img_role_widget, roles);
    const Json before = *f.storyboard;
    role_pick(QStringLiteral("/p/张三.png"), Json{{"found", true}, {"name", "张三"}});
    other_pick(QStringLiteral("/p/c.png"), Json());
    EXPECT_EQ(*f.storyboard, before);
    EXPECT_EQ(f.commits(), 0);

    QTest::mouseClick(roles->add_button, Qt::LeftButton);
    f.host.last_pick(QStringLiteral("/p/张三.png"), Json{{"found", true}, {"name", "张三"}});
    EXPECT_EQ(f.shot(1)["img_role_list"], Json::parse(R"([{"role_name": "张三", "img_path": "/p/张三.png"}])"));
    EXPECT_FALSE(f.shot(0).contains("img_role_list"));
    EXPECT_EQ(roles->cards().size(), 1);
}

// The scene source: a found scene jumps, an outside picture is offered to
// the scene resources, nothing shows without either.
TEST(DetailPanel, SceneSourceLabelJumpsOrAdds)
{
    PanelFixture f(R"([{"scene_name": "客栈"}, {"scene_name": "外部", "scene_image_path": "/p/外部.png"},
                       {"scene_name": "未知"}])");
    auto scenes = std::make_shared<Json>(Json{{"scenes", Json::parse(R"([{"scene_name": "客栈"}])")}});
    f.host.space.set_document(cq::KIND_SCENE, cq::OpenDocument{f.dir.file(QStringLiteral("场景.json")), scenes, false});
    f.host.space.rebuild_references();
    f.panel->update_data(f.storyboard, 0);
    EXPECT_EQ(f.panel->scene_source_label->text(), u("来源: 场景:客栈"));
    EXPECT_EQ(f.panel->scene_image_label->text(), u("暂无图片"));
    QTest::mousePress(f.panel->scene_source_label, Qt::LeftButton);
    EXPECT_TRUE(f.host.calls.contains(u("jump_to_scene 客栈")));

    f.panel->update_data(f.storyboard, 1);
    EXPECT_EQ(f.panel->scene_source_label->text(), u("来源: 外部引用"));
    EXPECT_EQ(f.panel->scene_path_label->text(), u("路径: /p/外部.png"));
    f.host.fake_prompts.answers = {false, true};
    QTest::mousePress(f.panel->scene_source_label, Qt::LeftButton);
    EXPECT_EQ((*scenes)["scenes"].size(), 1u);
    QTest::mousePress(f.panel->scene_source_label, Qt::LeftButton);
    EXPECT_EQ(f.host.fake_prompts.lines().last(), u("confirm 添加外部引用 | 将场景 '外部' 添加到场景资源文件吗？"));
    ASSERT_EQ((*scenes)["scenes"].size(), 2u);
    EXPECT_EQ((*scenes)["scenes"][1]["scene_name"], "外部");
    EXPECT_TRUE(f.host.calls.contains(QStringLiteral("commit scene")));

    f.panel->update_data(f.storyboard, 2);
    EXPECT_EQ(f.panel->scene_source_label->text(), QString());
}

// Previews: a picture is scaled in, a missing one shows the placeholder;
// the path menu is disabled without a path.
TEST(DetailPanel, PreviewsAndThePathMenu)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("frame.png"));
    QImage(64, 36, QImage::Format_RGB32).save(picture);
    PanelFixture f("[{}]");
    f.panel->update_data(f.storyboard, 0);
    std::unique_ptr<QMenu> empty_menu(f.panel->create_path_label_menu(f.panel->image_path_label));
    ASSERT_EQ(empty_menu->actions().size(), 1);
    EXPECT_EQ(empty_menu->actions()[0]->text(), u("打开文件所在位置"));
    EXPECT_FALSE(empty_menu->actions()[0]->isEnabled());

    f.panel->update_image_preview(picture);
    EXPECT_EQ(f.panel->image_preview->pixmap(Qt::ReturnByValue).size(), QSize(320, 180));
    std::unique_ptr<QMenu> menu(f.panel->create_path_label_menu(f.panel->image_path_label));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());

    f.panel->update_video_preview(dir.filePath(QStringLiteral("gone.mp4")));
    EXPECT_EQ(f.panel->choose_video_btn->text(), u("更换视频片段"));
    EXPECT_TRUE(f.panel->delete_video_btn->isEnabled());
    EXPECT_EQ(f.panel->video_preview->video_path, dir.filePath(QStringLiteral("gone.mp4")));
    f.panel->update_video_preview(picture.chopped(3) + QStringLiteral("mp4"));  // no such file either
    f.panel->update_tail_frame_preview(picture);
    EXPECT_TRUE(f.panel->clear_tail_btn->isEnabled());
    EXPECT_EQ(f.panel->tail_path_label->text(), u("路径: ") + picture);
    EXPECT_EQ(f.commits(), 0);
}

// The shot's media buttons and the narration slots wait for their actions:
// until the window sets them the user is told they are not there yet.
TEST(DetailPanel, UnsetActionsSayTheyAreNotThereYet)
{
    PanelFixture f("[{}]");
    f.panel->update_data(f.storyboard, 0);
    QTest::mouseClick(f.panel->generate_image_btn, Qt::LeftButton);
    QTest::mouseClick(f.panel->speech_audio->generate_button, Qt::LeftButton);
    QTest::mouseClick(f.panel->speech_en_audio->log_button, Qt::LeftButton);
    EXPECT_EQ(f.host.calls.filter(QStringLiteral("show_")),
              QStringList({u("show_not_available 生成首帧图片"), u("show_not_available 语音生成"),
                           QStringLiteral("show_audio_api_log_viewer en")}));

    QStringList asked;
    f.panel->shot_action = [&](const QString& action, const QString& argument) { asked << action + argument; };
    QTest::mouseClick(f.panel->generate_video_btn, Qt::LeftButton);
    QTest::mouseClick(f.panel->clear_tail_btn, Qt::LeftButton);  // disabled without a tail frame
    EXPECT_EQ(asked, QStringList{QStringLiteral("generate_video")});
    EXPECT_EQ(f.commits(), 0);
}

// An image task of the shot on show (a scene-image edit included) lights the
// first-frame preview only; a task of another shot lights nothing.
TEST(DetailPanel, GeneratingBordersFollowTheShotsTasks)
{
    PanelFixture f("[{}, {}]");
    f.panel->update_data(f.storyboard, 1);
    f.panel->_refresh_generating_borders();
    EXPECT_FALSE(cq::generating_border_on(f.panel->image_preview));
    const QString file = f.host.space.path(cq::KIND_STORYBOARD);
    ASSERT_TRUE(cq::generation_tasks::add_task(
                    cq::generation_tasks::create_task(
                        QStringLiteral("image"),
                        Json{{"shot_index", 1}, {"json_path", cq::ss(file)}, {"field", "scene_image_path"}}))
                    .first);
    ASSERT_TRUE(cq::generation_tasks::add_task(
                    cq::generation_tasks::create_task(QStringLiteral("video"),
                                                      Json{{"shot_index", 0}, {"json_path", cq::ss(file)}}))
                    .first);
    f.panel->_refresh_generating_borders();
    EXPECT_TRUE(cq::generating_border_on(f.panel->image_preview));
    EXPECT_FALSE(cq::generating_border_on(f.panel->video_preview));
    EXPECT_FALSE(cq::generating_border_on(f.panel->scene_image_label));

    f.panel->update_data(nullptr, -1);
    f.panel->_refresh_generating_borders();
    EXPECT_FALSE(cq::generating_border_on(f.panel->image_preview));
}
