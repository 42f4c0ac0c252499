// 生成台词音频 of the shot shown, from the window against the stand-in
// gateway: the path lands on the line it was made for wherever its shot went;
// a request whose answer never came holds its line on this road and on the
// audio batch, and is sent again only on the user's word.
#include "app/application.h"
#include "app/main_window.h"
#include "batch/widgets/audio_batch.h"
#include "batch/widgets/batch_service.h"
#include "data/dialog_threads.h"
#include "data/logging.h"
#include "gateway/http_client.h"
#include "generation/held_speech.h"
#include "generation/paid_submissions.h"
#include "ui/user_prompts.h"

#include "fake_window_services.h"
#include "generation/worker_fixture.h"
#include "support/account_test_support.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace cq::test {
namespace {

const std::string CH_ROUTE = "/v1/cap/speech/v1/t2a_v2";

// Shots 1-01 … 1-0n, each with 林晚秋's line "你来了。" and a prompt of its own.
Json speaking_shots(int n)
{
    Json shots = Json::array();
    for (int i = 1; i <= n; ++i)
        shots.push_back(
            Json{{"storyboard", "1-0" + std::to_string(i)},
                 {"img_prompt", "提示词" + std::to_string(i)},
                 {"ve_speech_list", Json::array({Json{{"speaker", "林晚秋"}, {"ch_speech", "你来了。"}}})}});
    return shots;
}

class SpeechWindowTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).clear();
    }
    void TearDown() override
    {
        if (w) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return !w->speech_running(); }, 10000));
            cancel_audio_batches();
            wait_for_background_threads();
            w.reset();
        }
        set_timeout_cap_for_tests(std::nullopt);
        WorkerTest::TearDown();
    }

    // A project whose storyboard holds `shots` and whose 林晚秋 has a voice,
    // open in a window; with `real_boxes`, the window shows the program's own
    // boxes instead of the fake ones; with `stored_key` the window reads the
    // settings and the key as the program does (its key check waits for the
    // read), else it is handed a key.
    void open(const Json& shots, bool real_boxes = false, bool stored_key = false)
    {
        storyboard = write_json(QStringLiteral("分镜.json"), shots);
        write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "林晚秋"}, {"voice_label_ch", "lin"}}}));
        write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array()}});
        const QString project = write_json(QStringLiteral("剧.aiproj"), Json{{"project_name", "剧"},
                                                                             {"narration_voice_ch", "narrator"},
                                                                             {"files",
                                                                              {{"storyboard", "分镜.json"},
                                                                               {"scene", "场景资源.json"},
                                                                               {"character", "人物资源.json"},
                                                                               {"prop", "物品资源.json"},
                                                                               {"script", "剧本.md"}}}});
        FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        MainWindowServices services = fakes.make(setup);
        if (real_boxes)
            services.prompts = widget_prompts();
        if (real_batches)
            services.batch = make_batch_service();
        if (stored_key) {
            services.load_settings = [] { return load_settings(); };
            services.when_settings_read = [](QObject* context, std::function<void()> ready) {
                load_settings_later(context, [ready = std::move(ready)](const Json&) { ready(); });
            };
        }
        w = std::make_unique<MainWindow>(std::move(services));
        ASSERT_TRUE(w->load_project(project)) << prompt_lines().join(u("\n")).toStdString();
    }

    // 生成台词音频 for the first line of the shot at `row`, until its answer is handled.
    void speak(int row)
    {
        w->storyboard_page().select_storyboard_row(row);
        w->generate_dialogue_audio(0, QStringLiteral("ch"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !w->speech_running(); }, 20000));
    }

    const Json& shots() const { return *w->workspace().records(KIND_STORYBOARD); }
    QString line_audio(int row) const { return json_str(shots()[row]["ve_speech_list"][0], "ch_speech_audio_path"); }
    QStringList prompt_lines() const { return fakes.prompts->lines(); }
    size_t speech_requests() const { return sim.requests_to("POST", CH_ROUTE).size(); }

    // The stand-in answers every line with a sound; `during` runs in the
    // window while the first request is out.
    void answer_with_sound(std::function<void()> during = {})
    {
        const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
        sim.on("POST", CH_ROUTE, [this, sound, during](const sim::Request&) {
            if (during && requests_seen++ == 0)
                QMetaObject::invokeMethod(w.get(), during, Qt::BlockingQueuedConnection);
            return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}});
        });
    }

    // The stand-in answers every line with a sound after `delay`.
    void answer_with_sound_after(std::chrono::milliseconds delay)
    {
        const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
        sim.on("POST", CH_ROUTE, [sound, delay](const sim::Request&) {
            return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}}).delayed(delay);
        });
    }

    // Closes every box that opens while it lives and keeps their titles.
    struct BoxesClosed {
        QStringList titles;
        QTimer watch;
        BoxesClosed()
        {
            QObject::connect(&watch, &QTimer::timeout, [this] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    titles << box->windowTitle();
                    box->close();
                }
            });
            watch.start(50);
        }
    };

    FakeServices fakes;
    bool real_batches = false;  // the window's close stops the batches it runs, as the program's does
    std::unique_ptr<MainWindow> w;
    QString storyboard;
    std::atomic_int requests_seen{0};
};

// 生成台词音频 pressed while the credential store has not answered the read of
// the key (a locked keyring at start-up): the window says it reads the key,
// refuses nothing and sends nothing; once the key is in, the line is spoken
// with it, for its shot wherever it went meanwhile.
TEST_F(SpeechWindowTest, AKeyStillBeingReadIsWaitedForNotTakenAsMissing)
{
    LateKeyStore late(QStringLiteral("sk-late"));
    open(speaking_shots(3), false, true);
    answer_with_sound();
    w->storyboard_page().select_storyboard_row(1);
    w->generate_dialogue_audio(0, QStringLiteral("ch"));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("正在读取密钥…"));
    EXPECT_FALSE(w->speech_running());
    w->storyboard_page().select_storyboard_row(0);
    w->storyboard_page().add_storyboard();  // a shot above 1-02
    QTest::qWait(100);
    EXPECT_EQ(speech_requests(), 0u);
    EXPECT_TRUE(prompt_lines().filter(u("配置缺失")).isEmpty());

    late.answer();
    ASSERT_TRUE(QTest::qWaitFor([this] { return speech_requests() == 1u && !w->speech_running(); }, 20000));
    EXPECT_EQ(sim.requests_to("POST", CH_ROUTE)[0].header("Authorization"), "Bearer sk-late");
    EXPECT_FALSE(line_audio(2).isEmpty());  // 1-02, below the new shot
    EXPECT_TRUE(line_audio(3).isEmpty());
}

// 生成台词音频 without a key says why: while the key is read, the status bar
// says so and nothing is refused; after a store that did not answer, the
// refusal says that (a key may well be stored); with none stored, that the
// key is missing. Nothing is sent.
TEST_F(SpeechWindowTest, ALineWithoutAKeySaysWhy)
{
    const struct {
        const char* what;
        KeyAbsence how;
        QStringList boxes;
    } cases[] = {
        {"being read", KeyAbsence::Reading, {}},
        {"store silent",
         KeyAbsence::StoreSilent,
         {u("warning 配置缺失 | 系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API "
            "密钥。\n如果已保存过密钥，"
            "请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。")}},
        {"none stored", KeyAbsence::Missing, {u("warning 配置缺失 | 缺少 Mintway API 密钥")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AbsentKey absent(c.how);
        open(speaking_shots(1), false, true);
        fakes.prompts->shown.clear();
        w->storyboard_page().select_storyboard_row(0);
        w->generate_dialogue_audio(0, QStringLiteral("ch"));
        EXPECT_EQ(prompt_lines(), c.boxes);
        if (c.how == KeyAbsence::Reading) {
            EXPECT_EQ(w->statusBar()->currentMessage(), u("正在读取密钥…"));
        }
        EXPECT_FALSE(w->speech_running());
        w.reset();  // before the key read ends
    }
    EXPECT_EQ(speech_requests(), 0u);
}

// 生成台词音频 on 1-03; before the answer comes a shot is inserted below 1-01
// (1-03 becomes 1-04), or 1-03 is deleted. The line gets its path wherever
// its shot went, and a neighbour that says the same words gets nothing.
TEST_F(SpeechWindowTest, ThePathFollowsItsShotWhereverItMoved)
{
    const struct {
        const char* what;
        bool neighbour_says_the_same;
        bool delete_it;
        int lands_at;  // -1: nowhere
    } cases[] = {
        {"a neighbour that says other words", false, false, 3},
        {"a neighbour that says the same words", true, false, 3},
        {"the shot deleted", true, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json list = speaking_shots(3);
        if (!c.neighbour_says_the_same)
            list[1]["ve_speech_list"][0]["ch_speech"] = "别走。";
        open(list);
        requests_seen = 0;
        fakes.prompts->shown.clear();
        answer_with_sound([this, c] {
            Workspace& ws = w->workspace();
            if (c.delete_it)
                ws.remove_shot(2);
            else
                ws.insert_shot(0, Json{{"storyboard", ""}, {"img_prompt", "新镜头"}});
            ws.commit_shot_operation();
        });
        speak(2);
        const QString made = QFileInfo(storyboard).absolutePath() + u("/台词音频/ch_03_林晚秋_你来了。.mp3");
        EXPECT_TRUE(QFileInfo::exists(made));
        for (int row = 0; row < static_cast<int>(shots().size()); ++row) {
            const QString audio = json_array(shots()[row], "ve_speech_list").empty() ? QString() : line_audio(row);
            EXPECT_EQ(audio, row == c.lands_at ? made : QString()) << row;
        }
        w->workspace().finish_writes();
        EXPECT_EQ(read_json(storyboard), shots());
        ASSERT_FALSE(prompt_lines().isEmpty());
        if (c.lands_at >= 0) {
            EXPECT_EQ(prompt_lines().last(), u("information 生成成功 | 中文台词音频已保存：\n") + made);
            // A landed result, not an edit: 撤销 of the insert keeps it on its line.
            ASSERT_TRUE(w->workspace().step_history(KIND_STORYBOARD, true));
            EXPECT_EQ(line_audio(2), made);
        } else
            EXPECT_EQ(prompt_lines().last(),
                      u("warning 音频未写入 | 中文台词音频已生成，但对应的分镜或台词已删除或改动（或分镜已关闭），"
                        "路径未写入 JSON。\n音频文件已保存：\n") +
                          made);
        w.reset();
    }
}

// A synthesis whose answer comes after the client's time-out: told as
// 提交未确认, not as a failure; the exit waits for it while it is out; the
// line is sent again neither by this road nor by the batch without the
// user's yes.
TEST_F(SpeechWindowTest, ALineWhoseAnswerNeverCameIsHeldOnBothRoads)
{
    open(speaking_shots(3));
    set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    std::atomic_int in_flight{0};
    const std::string sound = QByteArray::fromStdString(sim::GatewaySim::mp3()).toHex().toStdString();
    sim.on("POST", CH_ROUTE, [&, sound](const sim::Request&) {
        in_flight = paid_submissions::in_flight();
        return sim::Reply::json({{"data", {{"audio", sound}}}, {"base_resp", {{"status_code", 0}}}})
            .delayed(std::chrono::milliseconds(1500));
    });
    speak(2);
    EXPECT_EQ(in_flight.load(), 2);  // the request, and its landing in the window
    ASSERT_EQ(speech_requests(), 1u);
    ASSERT_FALSE(prompt_lines().isEmpty());
    EXPECT_TRUE(prompt_lines().last().startsWith(u("warning 提交未确认 | "))) << prompt_lines().last().toStdString();
    EXPECT_EQ(line_audio(2), QString());

    // The next click asks first; "No" sends nothing.
    set_timeout_cap_for_tests(std::nullopt);
    answer_with_sound();
    fakes.prompts->shown.clear();
    fakes.prompts->answers = {false};
    speak(2);
    EXPECT_EQ(prompt_lines(), QStringList{u("ask 提交未确认 | 该台词上次提交结果未知，可能已扣费，仍要重新生成吗？")});
    EXPECT_EQ(speech_requests(), 1u);

    // The batch asks about it too; "No" skips it and sends the other two lines.
    fakes.prompts->shown.clear();
    fakes.prompts->answers = {false};
    run_audio_batch(*w, {u("ch")});
    ASSERT_TRUE(QTest::qWaitFor([] { return !audio_batch_running(); }, 20000));
    QTest::qWait(50);
    ASSERT_EQ(prompt_lines().size(), 2);
    EXPECT_TRUE(prompt_lines()[0].startsWith(u("ask 结果未确认 | 以下 1 条台词"))) << prompt_lines()[0].toStdString();
    EXPECT_EQ(prompt_lines()[1], u("information 批量生成完成 | 成功：2\n跳过：1\n失败：0\n已保存到 JSON。"));
    EXPECT_EQ(speech_requests(), 3u);
    EXPECT_EQ(line_audio(2), QString());

    // "Yes" on the single road sends it, and it is made.
    fakes.prompts->shown.clear();
    fakes.prompts->answers = {true};
    speak(2);
    EXPECT_EQ(speech_requests(), 4u);
    EXPECT_FALSE(line_audio(2).isEmpty());
    EXPECT_TRUE(prompt_lines().last().startsWith(u("information 生成成功 | "))) << prompt_lines().last().toStdString();
}

// A held-lines file that cannot be read stops nothing: it is kept beside
// under another name, the window names it once, and the line is spoken.
TEST_F(SpeechWindowTest, AnUnreadableHeldLinesFileIsSetAsideAndTheLineSpoken)
{
    open(speaking_shots(1));
    answer_with_sound();
    write_bytes(held_speech::held_file_path(), "[{");
    speak(0);
    ASSERT_EQ(prompt_lines().size(), 2) << prompt_lines().join(u("\n")).toStdString();
    EXPECT_TRUE(prompt_lines()[0].startsWith(u("information 台词提交记录已重置 | 台词提交记录文件无法读取（")))
        << prompt_lines()[0].toStdString();
    EXPECT_TRUE(prompt_lines()[0].contains(held_speech::held_file_path() + u(".bad-")));
    EXPECT_TRUE(prompt_lines()[1].startsWith(u("information 生成成功 | "))) << prompt_lines()[1].toStdString();
    EXPECT_EQ(speech_requests(), 1u);
    EXPECT_FALSE(line_audio(0).isEmpty());
}

// 项目 → 退出 while a line is being spoken: the program waits for the
// answer, the path lands in the line and in its file, and the end goes on by
// itself. The window is gone: a box opened then (the result's 「生成成功」)
// would hold the process until someone answered it; one that opens is noted
// and closed here.
TEST_F(SpeechWindowTest, QuittingWhileALineIsSpokenEndsByItselfWithThePathWritten)
{
    open(speaking_shots(1), true);
    answer_with_sound_after(std::chrono::milliseconds(1500));
    w->storyboard_page().select_storyboard_row(0);
    w->generate_dialogue_audio(0, QStringLiteral("ch"));
    ASSERT_TRUE(w->speech_running());

    const BoxesClosed boxes;
    w->close();
    ASSERT_FALSE(w->isVisible());
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(leave_application(*w, 0, [](int) { ADD_FAILURE() << "ended at once"; }), 0);
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(u(", ")).toStdString();
    EXPECT_EQ(paid_submissions::in_flight(), 0);
    EXPECT_EQ(speech_requests(), 1u);
    const QString made = line_audio(0);
    EXPECT_FALSE(made.isEmpty());
    EXPECT_GT(QFileInfo(made).size(), 0);
    EXPECT_EQ(json_str(read_json(storyboard)[0]["ve_speech_list"][0], "ch_speech_audio_path"), made);
}

// 项目 → 退出 while a line is spoken, after another program rewrote the
// storyboard (an editor, a sync client). Nobody is there to answer
// 「文件已被修改」: the file is read again and the path lands in it, the other
// program's change kept, also when the other program changes the file once
// more while the path lands, and the next start finds the path. A file that
// cannot be read then keeps the line held instead: the next start asks,
// naming the file made, before the line is paid for again.
TEST_F(SpeechWindowTest, QuittingAfterTheFileChangedOutsideKeepsTheChangeAndThePath)
{
    const struct {
        const char* what;
        std::function<void(Json&)> change;
        int indent;
        bool unreadable;     // the other program left half a file
        bool changed_again;  // and changes it once more after the window read it again
    } cases[] = {
        {"the same records in another layout", [](Json&) {}, 4, false, false},
        {"one field added", [](Json& shots) { shots[1]["备注"] = "外部加的"; }, 2, false, false},
        {"one field added, another while the path lands", [](Json& shots) { shots[1]["备注"] = "外部加的"; }, 2, false,
         true},
        {"half a file", [](Json&) {}, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(held_speech::held_file_path());
        sim.clear_requests();
        open(speaking_shots(3), true);
        answer_with_sound_after(std::chrono::milliseconds(1500));
        w->storyboard_page().select_storyboard_row(0);
        w->generate_dialogue_audio(0, QStringLiteral("ch"));
        ASSERT_TRUE(w->speech_running());
        Json outside = speaking_shots(3);
        c.change(outside);
        QByteArray bytes = QByteArray::fromStdString(outside.dump(c.indent));
        if (c.unreadable)
            bytes.truncate(bytes.size() / 2);
        write_bytes(storyboard, bytes);

        // The second change comes between the window's reading of the file
        // and the write of the path into what it read.
        bool read_again = false;
        bool changed_again = false;
        if (c.changed_again) {
            QObject::connect(&w->workspace(), &Workspace::document_replaced, w.get(), [&] { read_again = true; });
            QObject::connect(&w->workspace(), &Workspace::committed, w.get(), [&] {
                if (!std::exchange(read_again, false) || std::exchange(changed_again, true))
                    return;
                Json now = read_json(storyboard);
                now[2]["又改"] = "再次";
                write_bytes(storyboard, QByteArray::fromStdString(now.dump(2)));
            });
            outside[2]["又改"] = "再次";
        }

        BoxesClosed boxes;
        LogCapture window_log(get_logger("main_window"));
        LogCapture audio_log(get_logger("audio_api", "api_calls.log"));
        w->close();
        EXPECT_EQ(leave_application(*w, 0, [](int) { ADD_FAILURE() << "ended at once"; }), 0);
        boxes.watch.stop();
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(u(", ")).toStdString();
        EXPECT_EQ(changed_again, c.changed_again);
        EXPECT_EQ(speech_requests(), 1u);
        const QString made = QFileInfo(storyboard).absolutePath() + u("/台词音频/ch_01_林晚秋_你来了。.mp3");
        EXPECT_GT(QFileInfo(made).size(), 0);
        const Json held = read_json(held_speech::held_file_path());
        if (c.unreadable) {
            EXPECT_EQ(read_bytes(storyboard), bytes);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0]["status"], "unwritten");
            EXPECT_EQ(json_str(held[0], "save_path"), made);
            EXPECT_TRUE(audio_log.text().contains(u("音频已生成但路径未写入分镜"))) << audio_log.text().toStdString();
        } else {
            outside[0]["ve_speech_list"][0]["ch_speech_audio_path"] = made.toStdString();
            EXPECT_EQ(read_json(storyboard), outside);
            EXPECT_EQ(held, Json::array());
            EXPECT_TRUE(window_log.text().contains(u("文件已被其他程序修改，重新读取后再写入刚完成的结果")))
                << window_log.text().toStdString();
        }
        EXPECT_TRUE(window_log.text().contains(u("未显示提示「生成成功」"))) << window_log.text().toStdString();
        w.reset();

        // The next start, the other program done with the file.
        if (c.unreadable)
            write_bytes(storyboard, QByteArray::fromStdString(outside.dump(2)));
        open(read_json(storyboard));
        answer_with_sound();
        if (!c.unreadable) {
            EXPECT_EQ(line_audio(0), made);
        } else {
            speak(0);  // the fake prompts answer "No"
            EXPECT_EQ(prompt_lines(),
                      QStringList{u("ask 提交未确认 | 该台词上次生成的音频已保存，但程序退出时路径未能写入"
                                    "分镜：\n") +
                                  made + u("\n\n重新生成会再次扣费，仍要重新生成吗？")});
            EXPECT_EQ(line_audio(0), QString());
        }
        EXPECT_EQ(speech_requests(), 1u);
        w.reset();
    }
}

// 1-01's 图片提示词 typed after another program changed the storyboard, the
// question 「文件已被修改」 answered 取消 (the edit kept, not written), while a
// line of 1-01 is spoken; then 项目 → 退出. The exit asks about the edit
// first, while the user is there: 保存 writes it (over the other program's
// change once 「文件已被修改」 is answered 覆盖), 不保存 gives it up and keeps
// the file. Either way the line's path lands in the file as it is when the
// answer comes, whether another program changed it once more before or not,
// and the line is not held. 取消 keeps the window as it was: nothing is
// stopped, the edit stays, and the answer lands in the window.
TEST_F(SpeechWindowTest, QuittingWithAnEditNotWrittenAsksFirst)
{
    const struct {
        const char* what;
        int answer;          // 保存 / 不保存 / 取消
        bool changed_again;  // another program changes the file again before the answer lands
    } cases[] = {
        {"保存, the file changed again before the answer", 0, true},
        {"保存, the answer first", 0, false},
        {"不保存, the file changed again before the answer", 1, true},
        {"不保存, the answer first", 1, false},
        {"取消", 2, false},
    };
    // Prompts that tell the shots apart: the line is the same in all three.
    Json shots_said = speaking_shots(3);
    shots_said[0]["img_prompt"] = "雨夜的街头，林晚秋撑着伞走来";
    shots_said[1]["img_prompt"] = "咖啡馆的窗边，两人对坐无言";
    shots_said[2]["img_prompt"] = "天台上，风吹乱了她的头发";
    const std::string typed = "雨夜的街头，林晚秋撑着伞走来，路灯昏黄";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(held_speech::held_file_path());
        sim.clear_requests();
        open(shots_said);
        answer_with_sound_after(std::chrono::milliseconds(1500));
        w->storyboard_page().select_storyboard_row(0);
        w->generate_dialogue_audio(0, QStringLiteral("ch"));
        ASSERT_TRUE(w->speech_running());
        Json outside = shots_said;
        outside[2]["备注"] = "外部加的";
        write_bytes(storyboard, QByteArray::fromStdString(outside.dump(2)));
        fakes.prompts->shown.clear();
        fakes.prompts->choices = {2};  // 「文件已被修改」: 取消
        (*w->workspace().record(KIND_STORYBOARD, 0))["img_prompt"] = typed;
        w->workspace().commit(KIND_STORYBOARD, 0, 0, QStringLiteral("img_prompt"));
        ASSERT_EQ(prompt_lines().size(), 1);
        ASSERT_TRUE(prompt_lines()[0].startsWith(u("choose 文件已被修改 | "))) << prompt_lines()[0].toStdString();

        fakes.prompts->shown.clear();
        fakes.prompts->choices = {c.answer, 1};  // then 「文件已被修改」 once more: 覆盖
        fakes.log->clear();
        EXPECT_EQ(w->close(), c.answer != 2);
        ASSERT_FALSE(prompt_lines().isEmpty());
        EXPECT_EQ(prompt_lines()[0], u("choose 未保存的修改 | 以下文件中的修改尚未保存：\n") + storyboard +
                                         u("\n\n保存：写入这些修改后退出（文件已被其他程序修改时会再次询问）\n"
                                           "不保存：放弃这些修改，保留磁盘上的文件，然后退出\n取消：不退出"
                                           " [保存/不保存/取消]"));
        EXPECT_EQ(prompt_lines().size(), c.answer == 0 ? 2 : 1) << prompt_lines().join(u("\n")).toStdString();
        const QString made = QFileInfo(storyboard).absolutePath() + u("/台词音频/ch_01_林晚秋_你来了。.mp3");
        if (c.answer == 2) {
            EXPECT_TRUE(fakes.log->filter(u("worker.stop")).isEmpty()) << fakes.log->join(u("\n")).toStdString();
            EXPECT_TRUE(fakes.log->filter(u("cancel_running_batches")).isEmpty());
            ASSERT_TRUE(QTest::qWaitFor([this] { return !w->speech_running(); }, 20000));
            EXPECT_EQ(shots()[0]["img_prompt"], typed);
            EXPECT_EQ(line_audio(0), made);
            w.reset();
            continue;
        }
        if (c.changed_again) {
            Json now = read_json(storyboard);
            now[1]["备注"] = "又改的";
            write_bytes(storyboard, QByteArray::fromStdString(now.dump(2)));
        }
        EXPECT_EQ(leave_application(*w, 0, [](int) { ADD_FAILURE() << "ended at once"; }), 0);
        EXPECT_EQ(speech_requests(), 1u);
        const Json file = read_json(storyboard);
        EXPECT_EQ(json_str(file[0]["ve_speech_list"][0], "ch_speech_audio_path"), made);
        EXPECT_EQ(file[0]["img_prompt"], c.answer == 0 ? Json(typed) : shots_said[0]["img_prompt"]);
        EXPECT_EQ(file[2].contains("备注"), c.answer == 1);  // 覆盖 went over the first change
        EXPECT_EQ(file[1].contains("备注"), c.changed_again);
        EXPECT_EQ(read_json(held_speech::held_file_path()), Json::array());
        w.reset();
    }
}

// 项目 → 退出 while 批量生成台词音频 has a line out: the run stops after it and
// shows nothing, and the line lands as a single line's does on the way out:
// written into the file as it is then (another program's change kept), or,
// where the file cannot take it, held, so the next run asks before paying
// for it again.
TEST_F(SpeechWindowTest, QuittingDuringAnAudioBatchWritesOrHoldsTheLineUnderWay)
{
    const struct {
        const char* what;
        bool changed;     // another program added a field meanwhile
        bool unreadable;  // and left half a file
    } cases[] = {
        {"the file as it was", false, false},
        {"changed by another program", true, false},
        {"half a file", true, true},
    };
    real_batches = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(held_speech::held_file_path());
        sim.clear_requests();
        open(speaking_shots(3));
        answer_with_sound_after(std::chrono::milliseconds(1500));
        run_audio_batch(*w, {u("ch")});
        ASSERT_TRUE(QTest::qWaitFor([this] { return speech_requests() == 1u; }, 10000));
        Json outside = speaking_shots(3);
        QByteArray bytes = QByteArray::fromStdString(outside.dump(2));
        if (c.changed) {
            outside[1]["备注"] = "外部加的";
            bytes = QByteArray::fromStdString(outside.dump(2));
            if (c.unreadable)
                bytes.truncate(bytes.size() / 2);
            write_bytes(storyboard, bytes);
        }

        fakes.prompts->shown.clear();
        w->close();
        EXPECT_EQ(leave_application(*w, 0, [](int) { ADD_FAILURE() << "ended at once"; }), 0);
        EXPECT_EQ(paid_submissions::in_flight(), 0);
        EXPECT_EQ(speech_requests(), 1u);
        EXPECT_TRUE(prompt_lines().filter(u("批量生成完成")).isEmpty()) << prompt_lines().join(u("\n")).toStdString();
        const QString made = QFileInfo(storyboard).absolutePath() + u("/台词音频/ch_01_林晚秋_你来了。.mp3");
        EXPECT_GT(QFileInfo(made).size(), 0);
        const Json held = read_json(held_speech::held_file_path());
        if (c.unreadable) {
            EXPECT_EQ(read_bytes(storyboard), bytes);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0]["status"], "unwritten");
            EXPECT_EQ(json_str(held[0], "save_path"), made);
        } else {
            outside[0]["ve_speech_list"][0]["ch_speech_audio_path"] = made.toStdString();
            EXPECT_EQ(read_json(storyboard), outside);
            EXPECT_EQ(held, Json::array());
        }
        w.reset();

        // The next start, the other program done with the file: a run asks
        // about the held line (the fake prompts answer "No") and makes the others.
        if (c.unreadable)
            write_bytes(storyboard, QByteArray::fromStdString(outside.dump(2)));
        open(read_json(storyboard));
        answer_with_sound();
        fakes.prompts->shown.clear();
        run_audio_batch(*w, {u("ch")});
        ASSERT_TRUE(QTest::qWaitFor([] { return !audio_batch_running(); }, 20000));
        QTest::qWait(50);
        EXPECT_EQ(speech_requests(), 3u);
        EXPECT_EQ(prompt_lines().filter(u("ask 结果未确认")).size(), c.unreadable ? 1 : 0)
            << prompt_lines().join(u("\n")).toStdString();
        EXPECT_EQ(line_audio(0), c.unreadable ? QString() : made);
        w.reset();
    }
}

// 生成台词音频 pressed while the credential store has not answered the read of
// the key, then 项目 → 退出: the read ends while the program waits on its
// way out, which would not wait for a request sent then. The press is
// dropped, and the log says so; the key is not checked (no key prompt for a
// window that is gone) and no model list is fetched.
TEST_F(SpeechWindowTest, APressWaitingForTheKeyIsDroppedOnQuit)
{
    LateKeyStore late(QStringLiteral("sk-late"));
    open(speaking_shots(1), false, true);
    answer_with_sound();
    w->storyboard_page().select_storyboard_row(0);
    w->generate_dialogue_audio(0, QStringLiteral("ch"));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("正在读取密钥…"));
    LogCapture audio_log(get_logger("audio_api", "api_calls.log"));
    w->close();
    QTimer::singleShot(100, [&late] { late.answer(); });
    EXPECT_EQ(leave_application(*w, 0, [](int) { ADD_FAILURE() << "ended at once"; }), 0);
    EXPECT_TRUE(gateway_key_known());
    EXPECT_FALSE(w->speech_running());
    // A request sent then would be answered after the exit's wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !w->speech_running(); }, 20000));
    EXPECT_EQ(speech_requests(), 0u);
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join(u("\n")).toStdString();
    EXPECT_TRUE(audio_log.text().contains(u("等待密钥期间按下的「生成台词音频」已取消，未发送")))
        << audio_log.text().toStdString();
    EXPECT_TRUE(fakes.log->filter(u("refresh_models")).isEmpty()) << fakes.log->join(u("\n")).toStdString();
    EXPECT_TRUE(fakes.log->filter(u("prompt_for_api_key")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(held_speech::held_file_path()));
}

// The other way round: a line the batch left unknown is asked about on the single road.
TEST_F(SpeechWindowTest, ALineTheBatchLeftUnknownIsAskedAboutOnTheSingleRoad)
{
    open(speaking_shots(1));
    sim.enqueue("POST", CH_ROUTE, sim::Reply::closed());
    run_audio_batch(*w, {u("ch")});
    ASSERT_TRUE(QTest::qWaitFor([] { return !audio_batch_running(); }, 20000));
    QTest::qWait(50);
    ASSERT_EQ(speech_requests(), 1u);

    fakes.prompts->shown.clear();
    speak(0);  // the fake prompts answer "No"
    EXPECT_EQ(prompt_lines(), QStringList{u("ask 提交未确认 | 该台词上次提交结果未知，可能已扣费，仍要重新生成吗？")});
    EXPECT_EQ(speech_requests(), 1u);
    EXPECT_EQ(line_audio(0), QString());
}

}  // namespace
}  // namespace cq::test
