// The split dialog with the score and resplit dialogs it opens, against the
// stand-in gateway: the screenplay's episode and output paths, the start
// checks, a whole split scored by five models (one failing), a resplit that
// carries the edited feedback, accepting, cancelling the scoring, and a
// relink whose spreadsheet had to take another name.
#include "scriptsplit/widgets/script_split_dialog.h"

#include "data/dialog_threads.h"
#include "data/excel_converter.h"
#include "data/json_metatype.h"
#include "data/path_utils.h"
#include "scriptsplit/storyboard_excel.h"
#include "scriptsplit/widgets/storyboard_score_dialog.h"
#include "split_fixture.h"
#include "support/account_test_support.h"
#include "support/fake_prompts.h"
#include "support/layout_check.h"
#include "ui/dialog_manager.h"
#include "ui/model_pickers.h"
#include "ui/project_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

using cq::Json;
using cq::ResplitDialog;
using cq::ScriptSplitToolDialog;
using cq::StoryboardScoreDialog;
using cq::test::u;

namespace {

const char* const SPLITTER = "acme/splitter";
const char* const JUDGES[] = {"bravo/judge", "charlie/judge", "delta/judge", "echo/judge", "foxtrot/judge"};

class SplitDialogTest : public cq::test::SplitTest {
protected:
    void SetUp() override
    {
        SplitTest::SetUp();
        Json settings = cq::load_settings();
        Json ids = Json::array({SPLITTER});
        Json scorers = Json::array();
        for (const char* judge : JUDGES) {
            ids.push_back(judge);
            scorers.push_back(Json{{"provider", "mintway"}, {"model", judge}});
        }
        settings["mintway_models_llm"] = ids;
        settings["storyboard_design_model"] = SPLITTER;
        settings["design_score_models_5"] = scorers;
        cq::save_settings(settings);
    }
    void TearDown() override
    {
        delete dialog.data();
        // Deleting one dialog may delete others (its children) too.
        std::vector<QPointer<QWidget>> left;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                left.emplace_back(w);
        for (const QPointer<QWidget>& w : left)
            delete w.data();
        cq::wait_for_dialog_threads();
        SplitTest::TearDown();
    }

    cq::ToolContext context()
    {
        cq::ToolContext c;
        c.prompts = prompts;
        c.reports = &reports;
        c.open_storyboard = [this] { return open_storyboard; };
        c.open_file = [this](const QString& path, QString* error) {
            if (!open_fails.isEmpty()) {
                *error = open_fails;
                return false;
            }
            opened << path;
            return true;
        };
        return c;
    }
    ScriptSplitToolDialog* open_dialog(const QString& script)
    {
        dialog = new ScriptSplitToolDialog(Json{{"script", cq::ss(script)}}, nullptr, context());
        return dialog;
    }
    static StoryboardScoreDialog* score_dialog()
    {
        return cq::default_manager().current_dialog<StoryboardScoreDialog>();
    }

    // The replies of one split (a valid table of `rows`) and of the five judges.
    void script_split(int rows, const std::vector<std::string>& judge_replies)
    {
        sim.enqueue_chat_reply(SPLITTER, cq::test::valid_split_table(1, rows).dump());
        sim.enqueue_chat_reply(SPLITTER, cq::test::resource_reply().dump());
        for (size_t i = 0; i < judge_replies.size(); ++i)
            sim.enqueue_chat_reply(JUDGES[i], judge_replies[i]);
    }
    static std::string score(int value, const char* problem = "1-1 景别不合规")
    {
        return Json{{"score", value}, {"strengths", {"钩子到位"}}, {"problems", {problem}}}.dump();
    }
    // Waits until the open score dialog has the results of `scorers`.
    static bool scored(size_t scorers)
    {
        return cq::test::wait_until(
            [scorers] {
                return score_dialog() && !score_dialog()->scoring() && score_dialog()->results().size() == scorers;
            },
            30000);
    }

    std::shared_ptr<cq::test::FakePrompts> prompts = std::make_shared<cq::test::FakePrompts>();
    cq::ToolFileReports reports;
    QStringList opened;
    QString open_fails;       // when set, opening a file fails with this reason
    QString open_storyboard;  // the storyboard the window has open ("" for none)
    QPointer<ScriptSplitToolDialog> dialog;
};

TEST_F(SplitDialogTest, TheScreenplaySetsTheEpisodeAndTheOutputsBesideIt)
{
    ScriptSplitToolDialog* d = open_dialog(write_script(u("短剧.md"), u("# 短剧\n\n第 12 集\n内容")));
    EXPECT_EQ(d->episode_spin->value(), 12);
    EXPECT_EQ(d->script_info_label->text(), u("15 字"));
    d->excel_edit->setText(u("/elsewhere/x.xlsx"));
    d->script_row->set_path(write_script(u("另一集.txt"), u("第3集")));
    EXPECT_EQ(d->episode_spin->value(), 3);
    EXPECT_EQ(d->excel_edit->text(), cq::normalize_path(dir.file(u("另一集_分镜表.xlsx"))));
    EXPECT_EQ(d->json_edit->text(), cq::normalize_path(dir.file(u("另一集_分镜.json"))));
    // The default split model and the saved scorers are preselected.
    EXPECT_EQ(d->llm->model(), u(SPLITTER));
    for (size_t i = 0; i < d->score_rows.size(); ++i)
        EXPECT_EQ(d->score_rows[i]->model(), u(JUDGES[i]));
}

TEST_F(SplitDialogTest, TheStartChecksRefuseBeforeAnythingRuns)
{
    struct Case {
        const char* what;
        std::function<void(ScriptSplitToolDialog&)> change;
        const char* warning;
    };
    const Case cases[] = {
        {"no screenplay", [](ScriptSplitToolDialog& d) { d.script_row->set_path(QString()); },
         "warning 提示 | 请选择有效的剧本文件"},
        {"a scorer equal to the split model",
         [](ScriptSplitToolDialog& d) { d.score_rows[2]->set_model(u("mintway"), u(SPLITTER)); },
         "warning 提示 | 打分模型 3 与拆分模型相同，请更换"},
        {"two equal scorers", [](ScriptSplitToolDialog& d) { d.score_rows[4]->set_model(u("mintway"), u(JUDGES[0])); },
         "warning 提示 | 打分模型 5 与其它打分模型重复，请更换"},
        {"no output path", [](ScriptSplitToolDialog& d) { d.json_edit->clear(); },
         "warning 提示 | 请填写分镜表 Excel 与分镜 JSON 的输出路径"},
    };
    const QString script = write_script();
    for (const Case& c : cases) {
        prompts->shown.clear();
        ScriptSplitToolDialog* d = open_dialog(script);
        c.change(*d);
        d->start_btn->click();
        EXPECT_EQ(prompts->lines(), QStringList{u(c.warning)}) << c.what;
        EXPECT_FALSE(d->running()) << c.what;
        delete d;
    }
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
}

// A new installation: the saved scorers repeat a model, name the split model
// and one the gateway does not list, and the gateway lists fewer models than
// there are rows. The rows start distinct, fewer of them, and the split starts
// on the first press.
TEST_F(SplitDialogTest, DefaultScorersAreDistinctAndFewerWhenTheListIsShort)
{
    Json settings = cq::load_settings();
    settings["mintway_models_llm"] = Json::array({SPLITTER, JUDGES[0], JUDGES[1], JUDGES[2]});
    settings["design_score_models_5"] = Json::array();
    for (const char* model : {JUDGES[1], "unlisted/judge", JUDGES[1], SPLITTER})
        settings["design_score_models_5"].push_back(Json{{"provider", "mintway"}, {"model", model}});
    cq::save_settings(settings);

    ScriptSplitToolDialog* d = open_dialog(write_script());
    QStringList shown;
    for (cq::ScoreModelRow* row : d->score_rows) {
        if (!row->isHidden())
            shown << row->model();
    }
    EXPECT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.front(), u(JUDGES[1]));
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 3);
    EXPECT_FALSE(shown.contains(u(SPLITTER)));
    EXPECT_FALSE(shown.contains(u("unlisted/judge")));
    // The hints count the scorers there are.
    QStringList hints;
    for (const QLabel* label : d->findChildren<QLabel*>())
        hints << label->text();
    EXPECT_TRUE(hints.filter(u("拆分 1 个 + 打分 3 个；")).size() == 1) << hints.join('\n').toStdString();
    EXPECT_TRUE(hints.filter(u("推理最强的前 3 个）")).size() == 1);

    script_split(1, {score(80), score(80), score(80)});
    d->start_btn->click();
    EXPECT_TRUE(prompts->lines().isEmpty()) << prompts->lines().join('\n').toStdString();
    EXPECT_TRUE(d->running());
    ASSERT_TRUE(scored(3));
}

// Opened and started while the credential store has not answered the read
// of the key (a locked keyring at start-up): nothing is refused, the start
// waits ("正在读取密钥…"), the scorer rows take the gateway once the key is
// in and the split starts then, with the key.
TEST_F(SplitDialogTest, AKeyStillBeingReadIsWaitedForNotTakenAsMissing)
{
    cq::test::LateKeyStore late(QString::fromLatin1(KEY));
    ScriptSplitToolDialog* d = open_dialog(write_script());
    script_split(1, {score(80), score(80), score(80), score(80), score(80)});
    d->start_btn->click();
    EXPECT_EQ(d->status_label->text(), u("正在读取密钥…"));
    EXPECT_FALSE(d->start_btn->isEnabled());
    QTest::qWait(50);
    EXPECT_TRUE(prompts->lines().isEmpty()) << prompts->lines().join('\n').toStdString();
    EXPECT_FALSE(d->running());

    late.answer();
    ASSERT_TRUE(cq::test::wait_until([&] { return d->running(); }));
    EXPECT_TRUE(prompts->lines().isEmpty()) << prompts->lines().join('\n').toStdString();
    for (size_t i = 0; i < d->score_rows.size(); ++i)
        EXPECT_EQ(d->score_rows[i]->model(), u(JUDGES[i]));
    ASSERT_TRUE(scored(5));
    for (const auto& request : sim.requests_to("POST", "/v1/chat/completions"))
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
}

// Without a key, the dialog says why wherever it speaks of the key: while
// the key is read, the model rows say so and a start waits; after a store
// that did not answer, the rows and the refusal say that (a key may well be
// stored); with none stored, "未配置".
TEST_F(SplitDialogTest, WithoutAKeyEveryPlaceSaysWhy)
{
    using cq::KeyAbsence;
    const QString silent =
        u("warning 提示 | 系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n"
          "如果已保存过密钥，请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。");
    const struct {
        const char* what;
        KeyAbsence how;
        QString rows;
        QStringList boxes;
    } cases[] = {
        {"being read", KeyAbsence::Reading, u("正在读取密钥…"), {}},
        {"store silent", KeyAbsence::StoreSilent, u("✗ 系统凭据库没有应答"), {silent}},
        {"none stored",
         KeyAbsence::Missing,
         u("✗ 未配置 API Key"),
         {u("warning 提示 | 未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")}},
    };
    const QString script = write_script();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->shown.clear();
        cq::test::AbsentKey absent(c.how);
        ScriptSplitToolDialog* d = open_dialog(script);
        EXPECT_EQ(d->llm->api_status_label->text(), c.rows);
        int shown = 0;
        for (const cq::ScoreModelRow* row : d->score_rows) {
            if (row->isHidden())
                continue;
            ++shown;
            EXPECT_EQ(row->status_label->text(), c.rows);
        }
        EXPECT_GT(shown, 0);
        d->start_btn->click();
        EXPECT_EQ(prompts->lines(), c.boxes);
        EXPECT_EQ(d->status_label->text(), c.how == KeyAbsence::Reading ? u("正在读取密钥…") : u("就绪"));
        EXPECT_FALSE(d->running());
        delete d;
    }
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
}

// A refused row is brought into view and marked until it is changed.
TEST_F(SplitDialogTest, ARefusedScorerIsMarkedAndShown)
{
    ScriptSplitToolDialog* d = open_dialog(write_script());
    d->resize(860, 420);  // the scorer rows are below the fold
    d->show();
    QApplication::processEvents();
    cq::ScoreModelRow* last = d->score_rows.back();
    last->set_model(u("mintway"), u(JUDGES[0]));
    d->start_btn->click();
    EXPECT_EQ(prompts->lines(), QStringList{u("warning 提示 | 打分模型 5 与其它打分模型重复，请更换")});
    EXPECT_TRUE(last->model_combo->property("refused").toBool());
    EXPECT_FALSE(last->model_combo->styleSheet().isEmpty());
    EXPECT_FALSE(last->visibleRegion().isEmpty());
    last->set_model(u("mintway"), u(JUDGES[4]));
    EXPECT_FALSE(last->model_combo->property("refused").toBool());
    EXPECT_TRUE(last->model_combo->styleSheet().isEmpty());
}

TEST_F(SplitDialogTest, ASplitIsScoredResplitWithTheFeedbackAndAccepted)
{
    ScriptSplitToolDialog* d = open_dialog(write_script());
    QSignalSpy finished(d, &cq::ScriptSplitDialog::split_finished);
    QStringList reported;
    QObject::connect(&reports, &cq::ToolFileReports::files_written,
                     [&reported](const QStringList& paths) { reported << paths; });

    script_split(2, {score(80), score(91, "1-2 台词过长"), "无法评分", score(85), score(90)});
    d->start_btn->click();
    EXPECT_FALSE(d->start_btn->isEnabled());
    ASSERT_TRUE(scored(5)) << d->log_view->toPlainText().toStdString();

    // The run's files were reported and the spreadsheet opened.
    const QString excel = cq::normalize_path(dir.file(u("第1集_分镜表.xlsx")));
    const QString json = cq::normalize_path(dir.file(u("第1集_分镜.json")));
    EXPECT_EQ(reported.mid(3), (QStringList{excel, json}));
    EXPECT_EQ(opened, QStringList{excel});
    EXPECT_EQ(d->status_label->text(), u("✓ 拆分完成：2 个分镜，进入打分检查…"));

    StoryboardScoreDialog* scoring = score_dialog();
    EXPECT_EQ(scoring->parent(), d);
    EXPECT_EQ(scoring->cards.size(), 5u);
    EXPECT_EQ(scoring->average_label->text(), u("平均分：86.5 / 100（4 个模型），1 个失败"));
    EXPECT_TRUE(scoring->accept_btn->isEnabled());
    EXPECT_TRUE(scoring->resplit_btn->isEnabled());
    const auto failed = std::find_if(scoring->cards.begin(), scoring->cards.end(), [](QGroupBox* card) {
        return card->title() == u("Mintway / delta/judge　——　打分失败");
    });
    ASSERT_NE(failed, scoring->cards.end());
    EXPECT_EQ((*failed)->findChild<QLabel*>()->text(), u("输出中未找到 JSON 内容"));
    EXPECT_EQ((*failed)->findChild<QLabel*>()->textFormat(), Qt::PlainText);

    // Resplit with another scorer; the edited feedback goes to the split model.
    scoring->resplit_btn->click();
    ResplitDialog* resplit = cq::default_manager().current_dialog<ResplitDialog>();
    ASSERT_TRUE(resplit);
    const QString feedback = resplit->feedback_edit->toPlainText();
    EXPECT_TRUE(
        feedback.contains(u("【Mintway / charlie/judge　91 分】\n优点（请保持）：\n- 钩子到位\n问题（必须修正）：\n- "
                            "1-2 台词过长")))
        << feedback.toStdString();
    EXPECT_TRUE(feedback.endsWith(ResplitDialog::SURGICAL_NOTE()));
    resplit->feedback_edit->setPlainText(u("只改 1-2 的台词"));
    resplit->model_rows[4]->set_model(u("mintway"), u("golf/judge"));
    script_split(3, {score(95), score(95), score(95), score(95)});
    sim.enqueue_chat_reply("golf/judge", score(95));
    prompts->answers = {true};  // the first run's files are replaced
    resplit->confirm_btn->click();
    EXPECT_EQ(prompts->shown.back().title, u("覆盖已有文件"));

    EXPECT_TRUE(d->log_view->toPlainText().contains(u("—— 按打分反馈重新拆分（优点保持、问题修正）——")));
    EXPECT_EQ(d->score_rows[4]->model(), u("golf/judge"));
    const QPointer<StoryboardScoreDialog> first(scoring);
    ASSERT_TRUE(cq::test::wait_until([&] { return first.isNull() && score_dialog(); }, 30000));
    ASSERT_TRUE(scored(5));
    const auto splits = sim.requests_to("POST", "/v1/chat/completions");
    const auto second_split = std::find_if(splits.begin(), splits.end(), [](const auto& r) {
        return r.json["model"] == SPLITTER && user_message(r.json).contains(u("只改 1-2 的台词"));
    });
    EXPECT_NE(second_split, splits.end());
    EXPECT_EQ(score_dialog()->average_label->text(), u("平均分：95.0 / 100（5 个模型）"));
    EXPECT_EQ(finished.size(), 0);

    score_dialog()->accept_btn->click();
    ASSERT_EQ(finished.size(), 1);
    const Json result = finished.first().at(0).value<Json>();
    EXPECT_EQ(result["shot_count"], 3);
    EXPECT_EQ(cq::json_str(result, "json_path"), json);
    EXPECT_EQ(d->status_label->text(), u("✓ 完成：3 个分镜"));
    EXPECT_TRUE(prompts->lines().last().startsWith(u("information 拆分完成 | 共 3 个分镜。\n\n")));
}

// A split whose outputs exist asks before anything is written, naming the
// storyboard the window has open: on 否 nothing is written, created or sent;
// on 是 the run replaces the file only after the answer.
TEST_F(SplitDialogTest, ASplitAsksBeforeReplacingFilesThatExist)
{
    ScriptSplitToolDialog* d = open_dialog(write_script());
    const QString json = d->json_edit->text();
    cq::test::write_json_file(json, Json::array({Json{{"storyboard", "1-01"}, {"img_file_path", "/p/首帧.jpg"}}}));
    const QByteArray kept = cq::test::read_bytes(json);
    open_storyboard = json;
    script_split(2, {score(80), score(80), score(80), score(80), score(80)});

    prompts->answers = {false};
    d->start_btn->click();
    EXPECT_FALSE(d->running());
    ASSERT_EQ(prompts->shown.size(), 1u);
    const QString question = prompts->shown[0].text;
    EXPECT_EQ(prompts->shown[0].kind + prompts->shown[0].title, u("ask覆盖已有文件"));
    EXPECT_TRUE(question.contains(json)) << question.toStdString();
    EXPECT_TRUE(question.contains(u("第1集_分镜.json 是当前打开的分镜"))) << question.toStdString();
    EXPECT_FALSE(question.contains(d->excel_edit->text()));  // not there yet
    EXPECT_EQ(cq::test::read_bytes(json), kept);
    EXPECT_FALSE(QFileInfo::exists(d->excel_edit->text()));
    EXPECT_FALSE(QFileInfo::exists(dir.file(u("资料文件"))));
    EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
    EXPECT_TRUE(d->log_view->toPlainText().contains(u("已取消：输出文件已存在，未写入任何文件")));

    QByteArray at_question;
    prompts->shown.clear();
    prompts->answers = {true};
    prompts->on_show = [&](const cq::test::FakePrompts::Shown&) { at_question = cq::test::read_bytes(json); };
    d->start_btn->click();
    prompts->on_show = nullptr;
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(at_question, kept);
    ASSERT_TRUE(scored(5)) << d->log_view->toPlainText().toStdString();
    EXPECT_NE(cq::test::read_bytes(json), kept);
}

// Only a storyboard holding something of the user's is asked about: the
// empty one 创建项目 writes for the first split (open in the window) is
// replaced at once, as is a bare empty list; a shot (even without links), a
// link beside the shots or a file that does not read as a storyboard asks.
TEST_F(SplitDialogTest, OnlyAStoryboardHoldingSomethingIsAskedAbout)
{
    const struct {
        const char* name;
        const char* content;
        bool asked;
    } cases[] = {
        {"made by 创建项目", R"({"shots": []})", false},
        {"a bare empty list", "[]", false},
        {"a shot without links", R"({"shots": [{"storyboard": "1-01"}]})", true},
        {"a link beside no shots", R"({"shots": [], "cover": "/p/封面.jpg"})", true},
        {"not a storyboard", R"({"shots": [)", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delete dialog.data();
        ScriptSplitToolDialog* d = open_dialog(write_script());
        const QString json = dir.file(QStringLiteral("分镜%1.json").arg(++n));
        d->json_edit->setText(json);
        d->excel_edit->setText(dir.file(QStringLiteral("分镜表%1.xlsx").arg(n)));
        cq::test::write_text(json, QString::fromUtf8(c.content));
        const QByteArray kept = cq::test::read_bytes(json);
        open_storyboard = json;
        prompts->shown.clear();
        prompts->answers = {false};
        if (!c.asked)
            script_split(2, {score(80), score(80), score(80), score(80), score(80)});

        d->start_btn->click();
        if (c.asked) {
            ASSERT_EQ(prompts->shown.size(), 1u);
            EXPECT_EQ(prompts->shown[0].kind + prompts->shown[0].title, u("ask覆盖已有文件"));
            EXPECT_TRUE(prompts->shown[0].text.contains(json)) << prompts->shown[0].text.toStdString();
            EXPECT_FALSE(d->running());
            EXPECT_EQ(cq::test::read_bytes(json), kept);
            continue;
        }
        EXPECT_TRUE(prompts->shown.empty()) << prompts->lines().join('\n').toStdString();
        EXPECT_TRUE(d->running());
        ASSERT_TRUE(scored(5)) << d->log_view->toPlainText().toStdString();
        EXPECT_EQ(cq::test::read_json_file(json).size(), 2u);  // the split's shots, a bare list
    }
}

// The closing box says what became of the spreadsheet: opened, or why not.
TEST_F(SplitDialogTest, TheClosingBoxSaysWhetherTheSpreadsheetWasOpened)
{
    open_fails = u("系统没有可打开该文件的程序");
    ScriptSplitToolDialog* d = open_dialog(write_script());
    script_split(1, {score(80), score(80), score(80), score(80), score(80)});
    d->start_btn->click();
    ASSERT_TRUE(scored(5));
    score_dialog()->accept_btn->click();
    const QString excel = cq::normalize_path(dir.file(u("第1集_分镜表.xlsx")));
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(prompts->shown.back().title, u("拆分完成"));
    EXPECT_TRUE(prompts->shown.back().text.contains(
        u("分镜表 Excel（自动打开失败：系统没有可打开该文件的程序；请手动打开）:\n") + excel))
        << prompts->shown.back().text.toStdString();
    EXPECT_FALSE(prompts->shown.back().text.contains(u("已自动打开")));
}

TEST_F(SplitDialogTest, ClosingTheScoreDialogKeepsTheFilesWithoutAResult)
{
    ScriptSplitToolDialog* d = open_dialog(write_script());
    QSignalSpy finished(d, &cq::ScriptSplitDialog::split_finished);
    script_split(1, {score(80), score(80), score(80), score(80), score(80)});
    d->start_btn->click();
    ASSERT_TRUE(scored(5));
    score_dialog()->cancel_btn->click();
    EXPECT_EQ(d->status_label->text(), u("拆分结果已生成（未确认打分结果）"));
    EXPECT_TRUE(
        d->log_view->toPlainText().endsWith(u("打分检查已取消。拆分结果文件已生成，可直接使用：\nExcel: %1\nJSON: %2")
                                                .arg(cq::normalize_path(dir.file(u("第1集_分镜表.xlsx"))),
                                                     cq::normalize_path(dir.file(u("第1集_分镜.json"))))));
    EXPECT_EQ(finished.size(), 0);
}

// A result that arrives while "确认关闭" is open waits for the answer: "是"
// drops it (no scoring call, no score dialog, no result), "否" handles it.
TEST_F(SplitDialogTest, AResultArrivingUnderTheCloseQuestionWaitsForTheAnswer)
{
    const QString script = write_script();
    const auto scoring_calls = [this] {
        const auto calls = sim.requests_to("POST", "/v1/chat/completions");
        return std::count_if(calls.begin(), calls.end(), [](const auto& r) { return r.json["model"] != SPLITTER; });
    };
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "yes" : "no");
        sim.clear_requests();
        prompts->shown.clear();
        // Without the outputs of the round before, nothing is asked before the run.
        for (const char* output : {"第1集_分镜表.xlsx", "第1集_分镜.json"})
            QFile::remove(dir.file(u(output)));
        const QPointer<ScriptSplitToolDialog> d(open_dialog(script));
        QSignalSpy finished(d.data(), &cq::ScriptSplitDialog::split_finished);
        script_split(1, {score(80), score(80), score(80), score(80), score(80)});
        d->show();
        d->start_btn->click();
        ASSERT_TRUE(d->running());

        prompts->answers = {close};
        bool delivered = false;
        prompts->on_show = [&](const cq::test::FakePrompts::Shown& shown) {
            if (shown.title != u("确认关闭"))
                return;
            // The run ends while the box is open, and its result is delivered.
            delivered = cq::test::wait_until([] { return cq::running_dialog_threads() == 0; }, 30000);
            QCoreApplication::processEvents();
            EXPECT_FALSE(score_dialog());
            EXPECT_EQ(scoring_calls(), 0);
        };
        d->reject();
        prompts->on_show = nullptr;
        ASSERT_TRUE(delivered);

        if (close) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(d.isNull() || !d->isVisible());
            EXPECT_FALSE(score_dialog());
            EXPECT_EQ(scoring_calls(), 0);
            EXPECT_EQ(finished.size(), 0);
            EXPECT_EQ(prompts->lines(), QStringList{u("ask 确认关闭 | 拆分正在进行中，关闭窗口不会停止后台任务。\n"
                                                      "确定要关闭吗？")});
        } else {
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(d->running());
            EXPECT_EQ(d->status_label->text(), u("✓ 拆分完成：1 个分镜，进入打分检查…"));
            ASSERT_TRUE(scored(5));
            EXPECT_EQ(scoring_calls(), 5);
            score_dialog()->cancel_btn->click();
        }
        delete d.data();
        cq::wait_for_dialog_threads();
    }
}

TEST_F(SplitDialogTest, AFailedRunSaysSoAndMayStartAgain)
{
    ScriptSplitToolDialog* d = open_dialog(write_script());
    for (int i = 0; i < 4; ++i)
        sim.enqueue_chat_reply(SPLITTER, "没有表格");
    d->start_btn->click();
    ASSERT_TRUE(cq::test::wait_until([&] { return !d->running(); }, 30000));
    EXPECT_TRUE(d->start_btn->isEnabled());
    EXPECT_EQ(d->status_label->text(), u("✗ 拆分失败"));
    EXPECT_TRUE(prompts->lines().last().startsWith(u("error 拆分失败 | 分镜表解析失败（修复后仍失败）：")));
    EXPECT_FALSE(score_dialog());
}

// --- the score dialog on its own ----------------------------------------------------------------

class ScoreDialogTest : public SplitDialogTest {
protected:
    // The input of a score dialog over a two-row split table, not scoring yet.
    cq::ScoreDialogInput split_input()
    {
        cq::ScoreDialogInput input;
        input.rows = cq::test::valid_split_table(1, 2);
        input.script_path = write_script();
        input.split_provider = u("mintway");
        input.split_model = u(SPLITTER);
        input.auto_start = false;
        return input;
    }
    StoryboardScoreDialog* open_score(std::vector<cq::storyboard_scorer::ModelChoice> preset, bool auto_start = false)
    {
        cq::ScoreDialogInput input = split_input();
        input.auto_start = auto_start;
        input.preset_models = std::move(preset);
        return cq::default_manager().open_dialog<StoryboardScoreDialog>(
            [&]() -> QObject* { return new StoryboardScoreDialog(std::move(input), nullptr, context()); });
    }
    static cq::storyboard_scorer::ModelChoice mw(const char* model) { return {u("mintway"), u(model)}; }
    // 人物.json with 李四 and his picture on disk: the file and the picture.
    std::pair<QString, QString> write_character_with_picture()
    {
        const QString picture = cq::test::write_picture(dir.file(u("图/李四.png")));
        const QString characters = dir.file(u("人物.json"));
        cq::test::write_json_file(
            characters,
            Json{{"characters", Json::array({Json{{"name", "李四"}, {"img_file_path", cq::ss(picture)}}})}});
        return {characters, picture};
    }
    // The split's storyboard JSON `json`, relinked against `characters`.
    cq::ScoreDialogInput relink_input(const QString& json, const QString& characters)
    {
        cq::ScoreDialogInput input = split_input();
        input.json_path = json;
        input.character_path = characters;
        return input;
    }
};

TEST_F(ScoreDialogTest, TheSplitModelAmongTheScorersRefusesTheRunAndDuplicatesAreSkipped)
{
    StoryboardScoreDialog* d = open_score({mw(JUDGES[0]), mw(SPLITTER), mw(JUDGES[2]), mw(JUDGES[3]), mw(JUDGES[3])});
    EXPECT_EQ(d->model_rows[1]->status_label->text(), u("✗ 与拆分模型相同"));
    d->start_btn->click();
    EXPECT_EQ(prompts->lines(),
              QStringList{u("warning 打分模型冲突 | 打分模型不能包含拆分模型，请更换：\nMintway / acme/splitter")});

    d->model_rows[1]->set_model(u("mintway"), u(JUDGES[1]));
    for (int i = 0; i < 4; ++i)
        sim.enqueue_chat_reply(JUDGES[i], "{}");
    d->start_btn->click();
    EXPECT_EQ(d->status_label->text(), u("跳过 1 个：Mintway / echo/judge（重复）"));
    ASSERT_TRUE(scored(4));
    EXPECT_EQ(d->results().size(), 4u);
}

// Escape during a run asks like the close button; No keeps the run.
TEST_F(ScoreDialogTest, EscapeDuringScoringAsksBeforeClosing)
{
    StoryboardScoreDialog* d = open_score({mw(JUDGES[0]), mw(JUDGES[1])});
    const QPointer<StoryboardScoreDialog> guard(d);
    sim.enqueue("POST", "/v1/chat/completions",
                cq::sim::Reply::json(Json::parse(score(80))).delayed(std::chrono::seconds(2)), 2);
    d->show();
    d->start_btn->click();
    ASSERT_TRUE(d->scoring());

    prompts->answers = {false};
    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("ask"));
    EXPECT_EQ(prompts->shown[0].title, u("确认关闭"));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->scoring());

    prompts->answers = {true};
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_EQ(prompts->shown.size(), 2u);
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST_F(ScoreDialogTest, AllScorersFailingStillLetsTheSplitBeUsed)
{
    // Two picks made in the split dialog: two rows, none left standing on a repeat.
    StoryboardScoreDialog* d = open_score({mw(JUDGES[0]), mw(JUDGES[1])}, true);
    EXPECT_FALSE(d->model_rows[1]->isHidden());
    EXPECT_TRUE(d->model_rows[2]->isHidden());
    sim.on("POST", "/v1/chat/completions", [](const cq::sim::Request&) {
        return cq::sim::Reply::json(Json{{"error", "bad key"}}, 401);
    });
    ASSERT_TRUE(scored(2));  // started on its own
    EXPECT_EQ(d->average_label->text(), u("全部模型打分失败，可调整打分模型后重试"));
    EXPECT_EQ(d->status_label->text(), u("打分失败"));
    EXPECT_TRUE(d->accept_btn->isEnabled());
    EXPECT_FALSE(d->resplit_btn->isEnabled());
    EXPECT_TRUE(d->copy_btn->isEnabled());
}

// A gateway address saved (网关配置) while a dialog is open is where its
// next calls go: the split with the scoring it hands on, and a scoring
// started in the score dialog itself.
TEST_F(ScoreDialogTest, CallsGoToTheGatewaySavedWhileTheDialogWasOpen)
{
    cq::sim::GatewaySim moved;
    moved.start(0);
    const struct {
        const char* name;
        std::function<QPushButton*()> open;  // its start button
        size_t scorers;
        std::vector<std::string> models;  // of the calls the moved gateway gets
    } cases[] = {
        {"split",
         [&] { return open_dialog(write_script())->start_btn; },
         5,
         {SPLITTER, SPLITTER, JUDGES[0], JUDGES[1], JUDGES[2], JUDGES[3], JUDGES[4]}},
        {"score",
         [&] {
             return open_score({mw(JUDGES[0]), mw(JUDGES[1])})->start_btn;
         },
         2,
         {JUDGES[0], JUDGES[1]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        move_saved_gateway(sim);
        moved.clear_requests();
        QPushButton* start = c.open();
        move_saved_gateway(moved);
        start->click();
        ASSERT_TRUE(scored(c.scorers));

        EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
        std::multiset<std::string> asked;
        for (const auto& r : moved.requests_to("POST", "/v1/chat/completions")) {
            asked.insert(r.json["model"].get<std::string>());
            EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + KEY);
        }
        EXPECT_EQ(asked, std::multiset<std::string>(c.models.begin(), c.models.end()));
        delete score_dialog();
        delete dialog.data();
        cq::wait_for_dialog_threads();
    }
    moved.stop();
}

// Without a key the score dialog and the resplit's check say why: while the
// key is read the scoring waits for it ("正在读取密钥…") and then runs with
// it; after a store that did not answer both say that once (a key may well
// be stored), not per scorer as "未配置"; with none stored, "未配置".
TEST_F(ScoreDialogTest, WithoutAKeyTheScoringAndTheResplitSayWhy)
{
    using cq::KeyAbsence;
    const QString silent =
        u("warning 提示 | 系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n"
          "如果已保存过密钥，请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。");
    const struct {
        const char* what;
        KeyAbsence how;
        QStringList scoring;  // the boxes of 开始打分
        QString resplit;      // the box of the resplit's 确认
    } cases[] = {
        {"being read",
         KeyAbsence::Reading,
         {},
         u("warning 提示 | 正在读取密钥…\n系统凭据库尚未应答，读取完成后请重新开始。")},
        {"store silent", KeyAbsence::StoreSilent, {silent}, silent},
        {"none stored",
         KeyAbsence::Missing,
         {u("warning 没有可用的打分模型 | 所有打分模型均不可用：\nMintway / bravo/judge（未配置 API Key）\n"
            "Mintway / charlie/judge（未配置 API Key）")},
         u("warning 提示 | 未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->shown.clear();
        sim.clear_requests();
        cq::test::AbsentKey absent(c.how);
        ResplitDialog resplit(u("问题"), nullptr, {mw(JUDGES[0]), mw(JUDGES[1])}, u("mintway"), u(SPLITTER), context());
        resplit.confirm_btn->click();
        EXPECT_EQ(prompts->lines(), QStringList{c.resplit});

        prompts->shown.clear();
        StoryboardScoreDialog* d = open_score({mw(JUDGES[0]), mw(JUDGES[1])});
        d->start_btn->click();
        EXPECT_EQ(prompts->lines(), c.scoring);
        if (c.how == KeyAbsence::Reading) {
            EXPECT_EQ(d->status_label->text(), u("正在读取密钥…"));
            EXPECT_FALSE(d->start_btn->isEnabled());
            EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
            for (int i = 0; i < 2; ++i)
                sim.enqueue_chat_reply(JUDGES[i], score(80));
            absent.answer();
            ASSERT_TRUE(scored(2));
            for (const auto& r : sim.requests_to("POST", "/v1/chat/completions"))
                EXPECT_EQ(r.header("Authorization"), "Bearer mw-held-0123456789");
        } else {
            EXPECT_FALSE(d->scoring());
            EXPECT_TRUE(sim.requests_to("POST", "/v1/chat/completions").empty());
        }
        delete d;
        cq::wait_for_dialog_threads();
    }
}

TEST_F(ScoreDialogTest, TheResplitChecksNameTheScorerAtFault)
{
    ResplitDialog d(u("问题"), nullptr, {mw(JUDGES[0]), mw(JUDGES[1]), mw(JUDGES[2]), mw(JUDGES[3]), mw(JUDGES[4])},
                    u("mintway"), u(SPLITTER), context());
    QSignalSpy accepted(&d, &QDialog::accepted);
    d.model_rows[1]->set_model(u("mintway"), u(SPLITTER));
    d.confirm_btn->click();
    d.model_rows[1]->set_model(u("mintway"), u("golf/judge"));
    d.feedback_edit->setPlainText(u("  \n"));
    d.confirm_btn->click();
    EXPECT_EQ(prompts->lines(),
              (QStringList{u("warning 提示 | 打分模型 2 与拆分模型相同，请更换"),
                           u("warning 提示 | 改进意见为空；如需无反馈重拆，请直接在主窗口重新点击「开始拆分」")}));
    d.feedback_edit->setPlainText(u("改"));
    d.confirm_btn->click();
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(d.scoring_models()[1], mw("golf/judge"));
}

TEST_F(ScoreDialogTest, ARelinkThatTookAnotherNameIsWhatTheDialogNamesFromThenOn)
{
    const auto [characters, picture] = write_character_with_picture();
    // Only the storyboard JSON so far; its spreadsheet's name is held.
    const QString json = cq::normalize_path(dir.file(u("分镜.json")));
    const QString excel = dir.file(u("分镜表.xlsx"));
    cq::storyboard_excel::write_storyboard_excel(cq::test::valid_split_table(1, 2), excel);
    const cq::excel_converter::ConversionResult converted = cq::excel_converter::convert_excel_to_json(excel);
    cq::excel_converter::save_json(json, converted.shots);
    QFile::remove(excel);
    QDir().mkpath(dir.file(u("分镜.xlsx")));
    QStringList reported;
    QObject::connect(&reports, &cq::ToolFileReports::files_written,
                     [&reported](const QStringList& paths) { reported << paths; });
    StoryboardScoreDialog d(relink_input(json, characters), nullptr, context());

    d.relink_btn->click();
    const QString written = cq::normalize_path(dir.file(u("分镜_1.xlsx")));
    EXPECT_EQ(d.excel_path(), written);
    EXPECT_EQ(d.json_path(), json);
    EXPECT_EQ(reported, (QStringList{written, json}));
    EXPECT_TRUE(d.header_label->text().contains(u("Excel: ") + written));
    EXPECT_EQ(d.rows()[0]["图片引用人物参考图"], cq::ss(u("张三；\n李四:") + cq::normalize_path(picture)));
    EXPECT_TRUE(prompts->lines().last().startsWith(
        u("information 关联引用图片完成 | 2 处引用已关联图片（更新 2 个单元格、2 行）；")));
}

// 关联引用图片 makes the storyboard JSON again from the table: when that is the
// storyboard the window has open, it asks first and writes nothing on 否.
TEST_F(ScoreDialogTest, ARelinkOfTheOpenStoryboardAsksFirst)
{
    const QString characters = write_character_with_picture().first;
    // The storyboard made from the table, then given a first frame in the window.
    const QString json = cq::normalize_path(dir.file(u("分镜.json")));
    const QString table = dir.file(u("表/分镜表.xlsx"));
    QDir().mkpath(dir.file(u("表")));
    cq::storyboard_excel::write_storyboard_excel(cq::test::valid_split_table(1, 2), table);
    Json shots = cq::excel_converter::convert_excel_to_json(table).shots;
    shots[0]["img_file_path"] = "/p/首帧.jpg";
    cq::excel_converter::save_json(json, shots);
    const QByteArray kept = cq::test::read_bytes(json);
    open_storyboard = json;
    StoryboardScoreDialog d(relink_input(json, characters), nullptr, context());

    prompts->answers = {false};
    d.relink_btn->click();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind + prompts->shown[0].title, u("ask覆盖当前打开的分镜"));
    EXPECT_TRUE(prompts->shown[0].text.contains(json));
    EXPECT_EQ(cq::test::read_bytes(json), kept);
    EXPECT_FALSE(QFileInfo::exists(dir.file(u("分镜.xlsx"))));

    prompts->answers = {true};
    d.relink_btn->click();
    EXPECT_NE(cq::test::read_bytes(json), kept);
    EXPECT_TRUE(prompts->lines().last().startsWith(u("information 关联引用图片完成 | ")));
}

TEST_F(ScoreDialogTest, EveryTextIsReadableOnASmallScreen)
{
    cq::test::AppThemeScope theme;
    ScriptSplitToolDialog* split = open_dialog(u("第一场 城门"));
    StoryboardScoreDialog* score = open_score({});
    for (QDialog* shown : {static_cast<QDialog*>(split), static_cast<QDialog*>(score)}) {
        cq::test::show_on_small_screen(shown);
        const QStringList faults = cq::test::clipped_texts(shown);
        EXPECT_TRUE(faults.isEmpty()) << shown->windowTitle().toStdString() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// On a laptop screen under a panel both open at the size they ask for cut to
// the part of the screen windows may take (not to the whole screen), and
// within it.
TEST_F(ScoreDialogTest, BothSizeThemselvesToTheAvailableArea)
{
    cq::test::LaptopScreenScope screen;
    cq::test::AppThemeScope theme;
    ScriptSplitToolDialog* split = open_dialog(u("第一场 城门"));
    StoryboardScoreDialog* score = open_score({});
    const QSize room = cq::test::LAPTOP_AVAILABLE_AREA.size().shrunkBy(cq::FRAME_ALLOWANCE);
    const std::pair<QDialog*, QSize> cases[] = {{split, QSize(860, 940)}, {score, QSize(860, 720)}};
    for (const auto& [shown, wanted] : cases) {
        shown->show();
        EXPECT_EQ(shown->size(), wanted.boundedTo(room)) << shown->windowTitle().toStdString();
        const QStringList faults = cq::test::off_screen_parts(shown);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
