// The translator's languages, its two messages and its painted flags.
#include "assistants/dialogue_translator.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QColor>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace dt = dialogue_translator;

TEST(TranslateLanguages, FourteenRowsLookedUpByCode)
{
    const auto& table = dt::TRANSLATE_LANGUAGES();
    ASSERT_EQ(table.size(), 14u);
    // The order of the rows matters, since language_row() returns an index into it and the first
    // row is also the default.
    EXPECT_EQ(table.front().code, u("en-US"));
    EXPECT_EQ(table.back().code, u("ar"));
    EXPECT_EQ(dt::DEFAULT_TARGET_LANG, u("en-US"));
    // A row has two names: the display name for the user and the instruction name that goes into
    // the prompt.
    EXPECT_EQ(dt::get_language_display(u("id")), u("印尼（印尼语）"));
    EXPECT_EQ(dt::get_language_instruction(u("id")), u("印度尼西亚语"));
    EXPECT_EQ(dt::get_language_instruction(u("en-GB")), u("英式英语（英国英语）"));
    // A code outside the table stands for itself, and a combo shows the first row.
    EXPECT_EQ(dt::get_language_display(u("pl")), u("pl"));
    EXPECT_EQ(dt::get_language_instruction(u("pl")), u("pl"));
    // Row 0 is also that of en-US, so the result alone does not tell an unknown code from the
    // first one.
    EXPECT_EQ(dt::language_row(u("pl")), 0);
    EXPECT_EQ(dt::language_row(u("ja")), 2);
}

TEST(TranslatePrompts, TheBackgroundBlockListsOnlyWhatIsKnown)
{
    const QString head = u("你是一名专业的影视配音台词翻译专家。请把中文台词翻译成日语，用于 AI 漫剧的同期配音。\n");
    const QString rules = u(
        "翻译要求：\n"
        "1. 朗读时长一致（最重要）：译文用目标语言自然朗读的时长，必须与中文原文的朗读时长基本一致。中文参考语速约每秒 "
        "4-5 "
        "个汉字；请先估算原文的朗读秒数，再控制译文长短，使其自然朗读时长落在相同区间内：偏长则压缩措辞，偏短则自然扩"
        "充，不得明显超时或过短；\n"
        "2. 口语化可朗读：译文是配音台词，必须符合目标语言地区的日常口语习惯，自然流畅、可直接朗读，避免书面语与生硬直"
        "译；\n"
        "3. 忠于原意与情绪：保留原文的含义、称呼与情绪色彩；人名、专有名词按目标语言习惯处理；\n"
        "4. 只输出译文正文：不要解释、不要引号、不要音标或拼音、不要 markdown 标记、不要输出原文。");
    EXPECT_EQ(dt::build_translate_system_prompt(u("日语")), head + rules);
    // A line of the block appears only when its value is given; with none of them, as above, the
    // heading goes too.
    EXPECT_EQ(dt::build_translate_system_prompt(u("日语"), QString(), QString(), u("旁白")),
              head + u("台词背景：\n- 台词类型：旁白\n") + rules);
    EXPECT_EQ(dt::build_translate_system_prompt(u("日语"), u("林晚秋"), u("fluent"), u("对白")),
              head + u("台词背景：\n- 说话人：林晚秋\n- 语气：fluent\n- 台词类型：对白\n") + rules);
    // The text goes in as it is, with the leading blank kept; any trimming has to happen before
    // this call.
    EXPECT_EQ(dt::build_translate_user_prompt(u(" 你来了。")),
              u("请翻译以下中文台词（译文朗读时长需与原文一致）：\n 你来了。"));
}

TEST(TranslateFlags, EachFlagIsPaintedFramedOnItsCanvas)
{
    // name() gives #rrggbb without alpha, so opacity needs the separate check at the end.
    const auto colour = [](const QImage& image, int x, int y) { return QColor(image.pixel(x, y)).name(); };
    const QImage ja = dt::draw_flag(u("ja"));
    ASSERT_EQ(ja.size(), QSize(28, 18));
    EXPECT_EQ(colour(ja, 14, 9), u("#bc002d"));
    EXPECT_EQ(colour(ja, 4, 4), u("#ffffff"));
    const QImage de = dt::draw_flag(u("de"));
    // Three bands of 18 / 3 = 6 rows: y = 3, 9 and 15 lie in the middle of them.
    EXPECT_EQ(colour(de, 14, 3), u("#000000"));
    EXPECT_EQ(colour(de, 14, 9), u("#dd0000"));
    EXPECT_EQ(colour(de, 14, 15), u("#ffce00"));
    const QImage fr = dt::draw_flag(u("fr"));
    EXPECT_EQ(colour(fr, 4, 9), u("#0055a4"));
    EXPECT_EQ(colour(fr, 23, 9), u("#ef4135"));
    const QImage pt = dt::draw_flag(u("pt"));
    EXPECT_EQ(colour(pt, 5, 9), u("#046a38"));
    EXPECT_EQ(colour(pt, 20, 9), u("#da291c"));
    const QImage vi = dt::draw_flag(u("vi"));
    EXPECT_EQ(colour(vi, 14, 9), u("#ffde00"));  // the star's centre
    EXPECT_EQ(colour(vi, 3, 3), u("#da251d"));
    const QImage us = dt::draw_flag(u("en-US"));
    EXPECT_EQ(colour(us, 20, 3), u("#b22234"));  // the third stripe, right of the canton
    EXPECT_EQ(colour(us, 2, 2), u("#3c3b6e"));   // the canton between its stars
    const QImage other = dt::draw_flag(u("pl"));
    // A code without a flag of its own gets a grey one.
    EXPECT_EQ(colour(other, 14, 9), u("#cccccc"));
    // The frame: black at alpha 60 over the flag, on every edge; the canvas stays opaque there.
    for (const QImage& flag : {ja, other}) {
        // Pairs an edge pixel with its neighbour further in. On white the frame gives 255 × 195 /
        // 255 = 195 and on the grey #cccccc 204 × 195 / 255 = 156, darker in both cases.
        const std::vector<std::pair<QPoint, QPoint>> edges = {
            {{0, 0}, {1, 1}}, {{14, 0}, {14, 1}}, {{27, 9}, {26, 9}}, {{14, 17}, {14, 16}}, {{0, 9}, {1, 9}}};
        for (const auto& [edge, inside] : edges) {
            const QColor framed = QColor::fromRgba(flag.pixel(edge));
            EXPECT_EQ(framed.alpha(), 255);
            EXPECT_LT(framed.lightness(), QColor::fromRgba(flag.pixel(inside)).lightness())
                << edge.x() << "," << edge.y();
        }
    }
}

}  // namespace
}  // namespace cq::test
