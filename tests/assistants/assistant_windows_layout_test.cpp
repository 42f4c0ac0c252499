// The optimiser, the translator and the journal viewer as they open on a
// 1366 x 768 screen under the program's own look: every label and button
// reads whole and nothing scrolls sideways; they and the annotation editor
// and its history open within that screen under a panel.
#include "assistants/image_meta.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "assistants/widgets/image_history_dialog.h"
#include "chat_dialog_fixture.h"
#include "support/layout_check.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cq::test {
namespace {

class AssistantWindowsLayout : public ChatDialogTest {};

TEST_F(AssistantWindowsLayout, EveryTextIsReadableOnASmallScreen)
{
    AppThemeScope theme;
    const QString reference = picture(QStringLiteral("参考图_很长很长很长很长很长很长很长很长的文件名.png"));
    const auto request = [&](const char* type) {
        OptimizeRequest r;
        r.prompt = QStringLiteral("雨夜长街，主角撑伞缓缓回头");
        r.ref_images = QStringList{reference, dir.file(QStringLiteral("不存在.png"))};
        r.target_type = QString::fromLatin1(type);
        r.target_desc = QStringLiteral("生成视频");
        return r;
    };
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> windows = {
        {"optimiser for a picture", [&] { return new PromptOptimizeDialog(request("image"), services); }},
        {"optimiser for a video", [&] { return new PromptOptimizeDialog(request("video"), services); }},
        {"translator",
         [&] {
             return new DialogueTranslateDialog(QStringLiteral("你来了。"), QStringLiteral("林晚秋"), QString(),
                                                QStringLiteral("对白"), QStringLiteral("You came."), services);
         }},
        {"journal viewer", [&] { return new PromptOptimizeLogDialog(nullptr, prompts); }},
    };
    for (const auto& [name, make] : windows) {
        std::unique_ptr<QDialog> window(make());
        show_on_small_screen(window.get());
        const QStringList faults = clipped_texts(window.get()) + sideways_scrolling(window.get());
        EXPECT_TRUE(faults.isEmpty()) << name << ": " << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// On a 1366 x 768 screen under a 60 px panel each window opens within what
// is left, title bar included, with its bottom buttons on the screen (the
// optimiser's "使用优化后的提示词", the editor's "提交修改"); what does not fit
// scrolls.
TEST_F(AssistantWindowsLayout, EveryWindowOpensWithinALaptopScreenUnderAPanel)
{
    LaptopScreenScope screen;
    AppThemeScope theme;
    const QString shot = picture(QStringLiteral("shot_1.png"));
    const auto no_models = [] { return std::vector<ModelOption>(); };
    OptimizeRequest optimize;
    optimize.prompt = QStringLiteral("雨夜长街，主角撑伞缓缓回头");
    optimize.ref_images = QStringList{shot};
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> windows = {
        {"optimiser", [&] { return new PromptOptimizeDialog(optimize, services); }},
        {"translator",
         [&] {
             return new DialogueTranslateDialog(QStringLiteral("你来了。"), QStringLiteral("林晚秋"), QString(),
                                                QStringLiteral("对白"), QStringLiteral("You came."), services);
         }},
        {"journal viewer", [&] { return new PromptOptimizeLogDialog(nullptr, prompts); }},
        {"annotation editor",
         [&] {
             ImageEditRequest request;
             request.image_path = shot;
             request.settings = load_settings();
             ImageEditDialog::Options options;
             options.prompts = prompts;
             options.fetch_models = no_models;
             return new ImageEditDialog(request, nullptr, options);
         }},
        {"modification history",
         [&] {
             ImageHistoryDialog::Options options;
             options.prompts = prompts;
             options.fetch_models = no_models;
             return new ImageHistoryDialog(image_history::get_history_root(dir.path()), QStringLiteral("首帧图"), shot,
                                           QStringLiteral("apply"), nullptr, options);
         }},
    };
    for (const auto& [name, make] : windows) {
        std::unique_ptr<QDialog> window(make());
        window->show();
        const QStringList faults = off_screen_parts(window.get()) + clipped_texts(window.get());
        EXPECT_TRUE(faults.isEmpty()) << name << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace cq::test
