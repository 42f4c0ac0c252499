// The automatic mode end to end from a shot: 生成首帧图片 → 全自动生成 →
// the picked picture in the shot's img_file_path, against the stand-in gateway.
#include "assistants/auto_history.h"
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/attempt_viewer.h"
#include "assistants/widgets/auto_image_gen_dialog.h"
#include "assistants/widgets/program_assistants.h"
#include "data/dialog_threads.h"
#include "generation/dialog_fixture.h"
#include "generation/widgets/image_generation_dialog.h"
#include "support/auto_pipeline_fixture.h"
#include "support/fake_view_host.h"
#include "views/detail_panel.h"
#include "views/shot_actions.h"
#include "workspace/documents.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;
using Button = AttemptCardDelegate::Button;

// Drives the shot flow through real widgets: a storyboard of one shot sits in the fake host, the
// detail panel shows it, and ShotActions connects the panel's button to the generation dialogs.
// The storyboard is held by shared pointer, so the fixture, the open document and the panel look
// at the same Json, and a test sees through shot() what the dialogs wrote.
class AutoGenShotFlow : public AutoPipelineSimTest {
protected:
    void SetUp() override
    {
        AutoPipelineSimTest::SetUp();
        host = std::make_unique<FakeViewHost>();
        prompts = std::make_shared<FakePrompts>();
        storyboard = std::make_shared<Json>(
            Json{{"shots", Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "雨夜客栈门口，主角撑伞"}}})}});
        storyboard_path = dir.file(QStringLiteral("分镜.json"));
        host->space.set_document(KIND_STORYBOARD, OpenDocument{storyboard_path, storyboard, false});
        // The panel is parented to the host's widget and the actions hold references to both, so
        // the host has to exist first and outlive their use.
        panel = new DetailPanel(*host, &host->parent_widget);
        actions = new ShotActions(*host, *panel);
        actions->assistants = make_program_assistants(prompts);
        // An empty model list stands in for the fetch, so opening the shot's dialog asks nobody
        // for models.
        actions->fetch_image_models = [] { return std::vector<ModelOption>{}; };
        actions->install();
        panel->update_data(storyboard, 0);
    }

    void TearDown() override
    {
        // Dialogs go before the host: they were opened from its panel, and their callbacks write
        // to its document.
        close_dialogs();
        host.reset();
        AutoPipelineSimTest::TearDown();
    }

    // Looks the shot up afresh on each call, so a check after an apply reads the document as it is
    // then.
    Json& shot() { return (*storyboard)["shots"][0]; }

    // 生成首帧图片 → 全自动生成: the automatic dialog opened from the shot's dialog.
    AutoImageGenDialog* open_auto()
    {
        // The two dialogs are found in different managers: the shot's own in the host's, the
        // automatic one in the default manager. The result is null if a step on the way did not
        // open, so callers assert on it before use.
        panel->generate_image_btn->click();
        auto* generate = host->dialogs.current_dialog<GenerateFirstFrameDialog>();
        if (!generate || !generate->auto_btn)
            return nullptr;
        generate->auto_btn->click();
        return default_manager().current_dialog<AutoImageGenDialog>();
    }

    std::unique_ptr<FakeViewHost> host;
    std::shared_ptr<FakePrompts> prompts;
    std::shared_ptr<Json> storyboard;
    QString storyboard_path;
    DetailPanel* panel = nullptr;
    ShotActions* actions = nullptr;
};

// Applies a result twice to the same shot, first the attempt the run itself picked, then an older
// one chosen from the history. This proves that a finished run leaves enough on disk to go back
// to.
TEST_F(AutoGenShotFlow, TheRunsPictureAndLaterAnEarlierAttemptLandInTheShot)
{
    AutoImageGenDialog* d = open_auto();
    ASSERT_NE(d, nullptr);
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("首帧图片"));
    EXPECT_EQ(QDir::cleanPath(d->output_edit->text()), QDir::cleanPath(folder));
    d->start_btn->click();
    ASSERT_TRUE(turn_events_until([d] { return !d->is_running() && d->start_btn->isEnabled(); }, 60000));
    ASSERT_EQ(d->cards->records_model()->rowCount(), 2);
    // Newest on top: row 0 is the second attempt, the one that passed, and row 1 the failed first.
    const Json passed = d->cards->records_model()->record(0);
    ASSERT_EQ(passed["success"], true);

    d->use_btn->click();
    // Closed dialogs are deleted later, by a posted event. Delivering it here makes the lookup
    // below return null and lets the second open_auto() build a fresh dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString first = json_str(shot(), "img_file_path");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(folder).absoluteFilePath());
    // The shot's picture is compared with the attempt's by content and checked only for its
    // folder, so the two paths may differ.
    EXPECT_EQ(read_bytes(first), read_bytes(json_str(passed, "image_path")));
    EXPECT_EQ(json_str(shot(), "final_img_prompt"), json_str(passed, "prompt"));
    EXPECT_EQ(host->dialogs.current_dialog<GenerateFirstFrameDialog>(), nullptr);
    // The history key joins 分镜_ with the shot's storyboard number, here "1-01".
    const Json kept = iap::load_history(folder, QStringLiteral("分镜_1-01"));
    ASSERT_EQ(kept.size(), 2u);

    // Again from the shot: the history lists both attempts; the first one is
    // applied.
    d = open_auto();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cards->records_model()->rowCount(), 2);
    d->history_btn->click();
    auto* viewer = default_manager().current_dialog<AttemptsViewerDialog>();
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->cards->records_model()->rowCount(), 2);
    const Json earlier = viewer->cards->records_model()->record(1);
    EXPECT_EQ(earlier["attempt"], 1);
    // The viewer's pick reaches the dialog behind it: its button now names attempt 1.
    viewer->cards->trigger(1, Button::Pick);
    EXPECT_EQ(d->use_btn->text(), QStringLiteral("使用选定图片作为结果并关闭（第 1 次）"));
    d->use_btn->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString second = json_str(shot(), "img_file_path");
    // Applying again must give the shot another path, not the first one with new content.
    EXPECT_NE(second, first);
    EXPECT_EQ(read_bytes(second), read_bytes(json_str(earlier, "image_path")));
    EXPECT_EQ(json_str(shot(), "final_img_prompt"), json_str(earlier, "prompt"));
}

}  // namespace
}  // namespace cq::test
