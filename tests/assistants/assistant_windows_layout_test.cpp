// The optimiser, the translator and the journal viewer as they open on a
// 1366 x 768 screen under the program's own look: every label and button
// reads whole and nothing scrolls sideways.
#include "chat_dialog_fixture.h"
#include "support/layout_check.h"

#include <functional>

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

}  // namespace
}  // namespace cq::test
