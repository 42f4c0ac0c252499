#include "views/dialogue_editor.h"

#include "data/path_utils.h"
#include "support/fake_view_host.h"
#include "support/null_assistants.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

using cq::Json;
using cq::test::u;

// The translator's side: keeps the last request and its callback.
class RecordingTranslator : public cq::test::NullAssistants {
public:
    QStringList request;
    TranslateResult result;
    void translate_dialogue_with_dialog(QWidget*, const QString& chinese, const QString& speaker,
                                        const QString& emotion, const QString& type, const QString& current,
                                        TranslateResult on_result) override
    {
        request = QStringList{chinese, speaker, emotion, type, current};
        result = std::move(on_result);
    }
};

// A shot's dialogue array and the hooks a panel would give.
struct ListFixture {
    cq::test::FakeViewHost host;
    std::optional<Json> clipboard;
    Json shot = Json::object();
    bool gone = false;
    std::shared_ptr<RecordingTranslator> translator = std::make_shared<RecordingTranslator>();

    explicit ListFixture(const char* lines) { shot["ve_speech_list"] = Json::parse(lines); }
    cq::DialogueHooks hooks()
    {
        cq::DialogueHooks h;
        h.list = [this](bool) -> Json* { return gone ? nullptr : &shot["ve_speech_list"]; };
        h.host = &host;
        h.commit = [this] { host.space.commit(cq::KIND_STORYBOARD); };
        h.clipboard = &clipboard;
        h.assistants = translator;
        h.audio_default_dir = [] { return QStringLiteral("/audio"); };
        return h;
    }
    int commits() const { return host.calls.count(QStringLiteral("commit storyboard")); }
    const Json& lines() const { return shot["ve_speech_list"]; }
};

}  // namespace

// Filling the editor writes nothing: an empty emotion shows 流畅 and a word
// outside the table shows the first item, both kept until the user picks;
// stored texts show exactly as stored; one keystroke is one commit.
TEST(DialogueEditor, FillsFieldsWithoutWritingAndCommitsEachChange)
{
    ListFixture f(R"([{"speaker": "甲", "emotion": "", "ch_speech": "<b>a & b</b>\n第二行", "keep": 1},
                      {"speaker": "乙", "emotion": "愤怒", "type": "独白"}])");
    const Json before = f.lines();
    cq::DialogueListWidget list(f.hooks());
    ASSERT_EQ(list.items().size(), 2);
    EXPECT_EQ(list.items()[0]->emotion_combo->currentText(), u("流畅（MiniMax）"));
    EXPECT_EQ(list.items()[1]->emotion_combo->currentText(), u("开心（MiniMax）"));
    // Whatever the font, the combo may grow to show its longest label whole.
    const QComboBox& combo = *list.items()[0]->emotion_combo;
    EXPECT_GE(combo.maximumWidth(), combo.fontMetrics().horizontalAdvance(u("流畅（MiniMax）")) + 20);
    EXPECT_EQ(list.items()[0]->ch_edit->toPlainText(), u("<b>a & b</b>\n第二行"));
    EXPECT_EQ(f.lines(), before);
    EXPECT_EQ(f.commits(), 0);

    QTest::keyClicks(list.items()[0]->speaker_edit, QStringLiteral("X"));
    EXPECT_EQ(f.commits(), 1);
    EXPECT_EQ(f.lines()[0]["speaker"], "甲X");
    EXPECT_EQ(f.lines()[0]["ch_speech"], before[0]["ch_speech"]);
    list.items()[1]->emotion_combo->setCurrentIndex(6);
    EXPECT_EQ(f.lines()[1]["emotion"], "calm");
    EXPECT_EQ(f.commits(), 2);

    // Once the shot is gone nothing is written.
    f.gone = true;
    QTest::keyClicks(list.items()[0]->type_edit, QStringLiteral("Y"));
    EXPECT_EQ(f.commits(), 2);
    EXPECT_FALSE(f.lines()[0].contains("type"));
}

// Another shot's lines reuse the editors: a shorter list hides the rest,
// which show nothing of their old lines when a longer list shows them
// again, and a late translation for a hidden editor writes nothing.
TEST(DialogueEditor, AnotherShotsLinesReuseTheEditors)
{
    ListFixture f(
        R"([{"speaker": "甲", "ch_speech": "一"}, {"speaker": "乙", "ch_speech": "二", "en_speech": "two"}])");
    cq::DialogueListWidget list(f.hooks());
    const QList<cq::DialogueItemWidget*> built = list.items();
    ASSERT_EQ(built.size(), 2);
    QTest::mouseClick(built[1]->translate_button, Qt::LeftButton);

    f.shot["ve_speech_list"] = Json::parse(R"([{"speaker": "丙"}])");
    list.rebind(f.hooks());
    EXPECT_EQ(list.items(), QList<cq::DialogueItemWidget*>{built[0]});
    EXPECT_TRUE(built[1]->isHidden());
    f.translator->result(QStringLiteral("Late"));
    EXPECT_EQ(f.lines(), Json::parse(R"([{"speaker": "丙"}])"));

    f.shot["ve_speech_list"] = Json::parse(R"([{"speaker": "丁"}, {"ch_speech": "三"}])");
    list.rebind(f.hooks());
    EXPECT_EQ(list.items(), built);
    EXPECT_FALSE(built[1]->isHidden());
    EXPECT_EQ(built[1]->speaker_edit->text(), QString());
    EXPECT_EQ(built[1]->ch_edit->toPlainText(), u("三"));
    EXPECT_EQ(built[1]->en_edit->toPlainText(), QString());
    EXPECT_EQ(f.commits(), 0);

    // The second line is deleted through its editor, the first stays.
    built[1]->on_delete();
    EXPECT_EQ(f.lines(), Json::parse(R"([{"speaker": "丁"}])"));
    EXPECT_EQ(list.items().size(), 1);
}

// Spare editors are built hidden while the event loop turns, one at a time;
// a shot with more lines then takes them instead of building its own, shows
// its own lines in them, and a shot with fewer lines hides them again.
TEST(DialogueEditor, SpareEditorsWaitHiddenForALongerDialogue)
{
    ListFixture f(R"([{"speaker": "甲", "ch_speech": "一"}])");
    cq::DialogueListWidget list(f.hooks());
    list.show();
    list.keep_spare_editors(3);
    list.keep_spare_editors(2);  // never fewer than asked for before
    EXPECT_EQ(list.findChildren<cq::DialogueItemWidget*>().size(), 1);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    const QList<cq::DialogueItemWidget*> all = list.findChildren<cq::DialogueItemWidget*>();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(list.items().size(), 1);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](QWidget* w) { return w->isHidden(); }), 2);

    f.shot["ve_speech_list"] =
        Json::parse(R"([{"speaker": "乙", "ch_speech": "二"}, {"speaker": "丙"}, {"ch_speech": "三"}])");
    list.rebind(f.hooks());
    const QList<cq::DialogueItemWidget*> shown = list.items();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(list.findChildren<cq::DialogueItemWidget*>().size(), 3);
    for (cq::DialogueItemWidget* editor : shown)
        EXPECT_FALSE(editor->isHidden());
    EXPECT_EQ(shown[0]->speaker_edit->text(), u("乙"));
    EXPECT_EQ(shown[1]->speaker_edit->text(), u("丙"));
    EXPECT_EQ(shown[1]->ch_edit->toPlainText(), QString());
    EXPECT_EQ(shown[2]->ch_edit->toPlainText(), u("三"));
    QTest::keyClicks(shown[2]->speaker_edit, QStringLiteral("X"));
    EXPECT_EQ(f.lines()[2]["speaker"], "X");

    f.shot["ve_speech_list"] = Json::array();
    list.rebind(f.hooks());
    EXPECT_TRUE(list.items().isEmpty());
    for (cq::DialogueItemWidget* editor : shown)
        EXPECT_TRUE(editor->isHidden());
    EXPECT_EQ(f.commits(), 1);
}

// Copy keeps the whole line (audio paths and unknown keys); pasting twice
// gives two independent copies; an empty clipboard pastes nothing.
TEST(DialogueEditor, CopyPasteRoundTripsWholeLines)
{
    ListFixture source(R"([{"speaker": "甲", "emotion": "sad", "ch_speech": "你好", "en_speech": "Hi",
                            "ch_speech_audio_path": "/a/1.mp3", "en_speech_audio_path": "/a/1en.mp3", "x": [1]}])");
    cq::DialogueListWidget from(source.hooks());
    ListFixture target("[]");
    cq::DialogueListWidget to(target.hooks());

    QTest::mouseClick(to.paste_button, Qt::LeftButton);
    EXPECT_EQ(target.lines(), Json::array());
    EXPECT_TRUE(target.host.calls.isEmpty());

    QTest::mouseClick(from.items()[0]->copy_button, Qt::LeftButton);
    EXPECT_EQ(source.host.calls, QStringList{u("show_status 已复制对话")});
    target.clipboard = source.clipboard;
    QTest::mouseClick(to.paste_button, Qt::LeftButton);
    QTest::mouseClick(to.paste_button, Qt::LeftButton);
    ASSERT_EQ(target.lines().size(), 2u);
    EXPECT_EQ(target.lines()[0], source.lines()[0]);
    EXPECT_EQ(target.lines()[1], source.lines()[0]);
    EXPECT_EQ(target.host.calls.count(u("show_status 已粘贴对话")), 2);
    EXPECT_EQ(target.commits(), 2);
    QTest::keyClicks(to.items()[0]->speaker_edit, QStringLiteral("1"));
    EXPECT_EQ(target.lines()[1]["speaker"], "甲");

    // Cut fills the clipboard and removes the line.
    (*source.clipboard)["speaker"] = "旧";
    QTest::mouseClick(from.items()[0]->cut_button, Qt::LeftButton);
    EXPECT_EQ(source.lines(), Json::array());
    EXPECT_EQ((*source.clipboard)["speaker"], "甲");
    EXPECT_EQ(source.commits(), 1);
}

// Add appends the four-key line; delete removes exactly that line; clear
// empties the list with one commit.
TEST(DialogueEditor, AddDeleteAndClearEditTheArray)
{
    ListFixture f(R"([{"speaker": "a"}, {"speaker": "b"}, {"speaker": "c"}])");
    cq::DialogueListWidget list(f.hooks());
    QTest::mouseClick(list.add_button, Qt::LeftButton);
    EXPECT_EQ(f.lines()[3], Json::parse(R"({"speaker": "", "emotion": "fluent", "ch_speech": "", "en_speech": ""})"));
    QTest::mouseClick(list.items()[1]->delete_button, Qt::LeftButton);
    EXPECT_EQ(f.lines().size(), 3u);
    EXPECT_EQ(f.lines()[1]["speaker"], "c");
    EXPECT_EQ(list.items().size(), 3);
    QTest::mouseClick(list.clear_button, Qt::LeftButton);
    EXPECT_EQ(f.lines(), Json::array());
    EXPECT_EQ(f.commits(), 3);
    EXPECT_TRUE(f.host.fake_prompts.shown.empty());
}

// The slot's three states.
TEST(DialogueEditor, AudioSlotShowsItsState)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("a.mp3"));
    cq::test::write_text(existing, QStringLiteral("x"));
    const struct {
        QString path;
        const char* status;
        const char* generate;
        bool play, has_path;
    } cases[] = {{QString(), "未生成", "生成音频", false, false},
                 {existing, "已生成", "重新生成", true, true},
                 {dir.filePath(QStringLiteral("gone.mp3")), "文件缺失", "重新生成", false, true}};
    cq::SpeechAudioControlWidget slot(QStringLiteral("en"));
    for (const auto& c : cases) {
        slot.set_path(c.path);
        EXPECT_EQ(slot.status_label->text(), u(c.status)) << c.path.toStdString();
        EXPECT_EQ(slot.generate_button->text(), u(c.generate)) << c.path.toStdString();
        EXPECT_EQ(slot.play_button->isEnabled(), c.play) << c.path.toStdString();
        for (QPushButton* b : {slot.delete_button, slot.location_button, slot.copy_button})
            EXPECT_EQ(b->isEnabled(), c.has_path) << c.path.toStdString();
        EXPECT_EQ(slot.path_label->isVisibleTo(&slot), c.has_path) << c.path.toStdString();
        EXPECT_TRUE(slot.select_button->isEnabled());
    }
    EXPECT_TRUE(slot.status_label->styleSheet().contains(QStringLiteral("#f44336")));
}

// The slots of a line: choose records the path, delete asks first (No keeps
// it), a missing file cannot be played, speech generation is not there yet.
TEST(DialogueEditor, AudioActionsRecordPaths)
{
    ListFixture f(R"([{"speaker": "甲", "ch_speech": "你好"}])");
    cq::DialogueListWidget list(f.hooks());
    cq::DialogueItemWidget* line = list.items()[0];
    f.host.fake_prompts.files = {QStringLiteral("/a/b/../line.mp3")};
    QTest::mouseClick(line->en_audio->select_button, Qt::LeftButton);
    EXPECT_EQ(f.host.fake_prompts.lines().last(),
              u("open 选择外语台词音频 | /audio | 音频文件 (*.mp3 *.wav *.m4a);;所有文件 (*.*)"));
    EXPECT_EQ(cq::qs(f.lines()[0]["en_speech_audio_path"].get<std::string>()), cq::normalize_path("/a/line.mp3"));
    EXPECT_EQ(line->en_audio->status_label->text(), u("文件缺失"));
    EXPECT_EQ(f.commits(), 1);

    line->on_audio_play(QStringLiteral("en"));
    EXPECT_EQ(f.host.fake_prompts.lines().last(), u("warning 提示 | 音频文件不存在或无效"));

    f.host.fake_prompts.answers = {false, true};
    line->on_audio_delete(QStringLiteral("en"));
    EXPECT_FALSE(f.lines()[0]["en_speech_audio_path"].get<std::string>().empty());
    line->on_audio_delete(QStringLiteral("en"));
    EXPECT_EQ(f.host.fake_prompts.lines().last(), u("ask 确认删除 | 确定要删除已记录的外语台词音频路径吗？"));
    EXPECT_EQ(f.lines()[0]["en_speech_audio_path"], "");
    EXPECT_EQ(line->en_audio->status_label->text(), u("未生成"));
    EXPECT_EQ(f.commits(), 2);

    QTest::mouseClick(line->ch_audio->generate_button, Qt::LeftButton);
    QTest::mouseClick(line->en_audio->log_button, Qt::LeftButton);
    EXPECT_TRUE(f.host.calls.contains(u("show_not_available 语音生成")));
    EXPECT_TRUE(f.host.calls.contains(QStringLiteral("show_audio_api_log_viewer en")));
}

// The translator gets the trimmed fields; its answer becomes the foreign
// text and is committed, but an answer once the list was shown again (the
// editor may show another line by then) is dropped.
TEST(DialogueEditor, TranslationFillsTheForeignText)
{
    ListFixture f(
        R"([{"speaker": " 甲 ", "emotion": "sad", "type": "对白", "ch_speech": "  ", "en_speech": " old "}])");
    cq::DialogueListWidget list(f.hooks());
    QTest::mouseClick(list.items()[0]->translate_button, Qt::LeftButton);
    EXPECT_EQ(f.host.fake_prompts.lines(), QStringList{u("information 提示 | 中文台词为空，无法翻译")});
    EXPECT_TRUE(f.translator->request.isEmpty());

    list.items()[0]->ch_edit->setPlainText(u(" 你好 "));
    QTest::mouseClick(list.items()[0]->translate_button, Qt::LeftButton);
    EXPECT_EQ(f.translator->request, QStringList({u("你好"), u("甲"), "sad", u("对白"), "old"}));
    f.translator->result(std::nullopt);
    EXPECT_EQ(f.lines()[0]["en_speech"], " old ");
    f.translator->result(QStringLiteral("Hello"));
    EXPECT_EQ(f.lines()[0]["en_speech"], "Hello");
    EXPECT_EQ(f.commits(), 2);

    QTest::mouseClick(list.items()[0]->translate_button, Qt::LeftButton);
    list.update_display();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    f.translator->result(QStringLiteral("Late"));
    EXPECT_EQ(f.lines()[0]["en_speech"], "Hello");

    // Until a translator exists the user is told so.
    ListFixture p(R"([{"ch_speech": "你好"}])");
    cq::DialogueHooks hooks = p.hooks();
    hooks.assistants = cq::make_placeholder_assistants(
        std::shared_ptr<cq::UserPrompts>(&p.host.fake_prompts, [](cq::UserPrompts*) {}));
    cq::DialogueListWidget placeholder(hooks);
    QTest::mouseClick(placeholder.items()[0]->translate_button, Qt::LeftButton);
    EXPECT_EQ(p.host.fake_prompts.lines(), QStringList{u("information 提示 | 对话翻译功能尚未提供")});
}
