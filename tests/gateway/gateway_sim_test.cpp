// The stand-in gateway's own answers to the chat calls the program makes
// when no test scripted one: the prompt optimiser gets a rewritten prompt in
// the form it reads, the dialogue translator a line in the language it asked
// for; scripted replies still come first, and any other call gets the
// default reply.
#include "assistants/auto_pipeline_prompts.h"
#include "assistants/dialogue_translator.h"
#include "assistants/prompt_optimizer.h"
#include "gateway/llm_api.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace dt = dialogue_translator;

const QString DEFAULT_REPLY = QString::fromUtf8(sim::GatewaySim::DEFAULT_CHAT_REPLY);
const QString MODEL = QStringLiteral("qwen/qwen3.8-max");

class SimChat : public SimTest {
protected:
    QString chat(const QString& system, const QString& user)
    {
        llm_api::ChatOptions o;
        o.base_url = base();
        return llm_api::chat_completion(QStringLiteral("mintway"), QString::fromLatin1(KEY), MODEL, system, user, o);
    }
    QString optimise(const QString& target_type, const QString& source, const QString& previous = QString())
    {
        return chat(llm_api::build_optimize_system_prompt(QStringLiteral("mintway"), target_type, u("首帧"), {}),
                    prompt_optimizer::build_optimize_user_message(source, previous, QString()));
    }
    QString translate(const QString& code)
    {
        return chat(dt::build_translate_system_prompt(dt::get_language_instruction(code), u("李四"), u("犹豫")),
                    dt::build_translate_user_prompt(u("等一下，让我想想。")));
    }
};

TEST_F(SimChat, TheOptimiserGetsItsPromptRewritten)
{
    const QString source = u("雨夜的客栈门口，@image1 中的少女撑伞");
    const QString first = optimise(u("image"), source);
    EXPECT_TRUE(first.startsWith(source + u("，"))) << first.toStdString();
    EXPECT_GT(first.size(), source.size() + 4);

    // Optimised again: the previous result grows by another refinement.
    const QString second = optimise(u("image"), source, first);
    EXPECT_TRUE(second.startsWith(first.chopped(1))) << second.toStdString();
    EXPECT_NE(second, first);

    // A video prompt gets a refinement of its own kind.
    const QString video = optimise(u("video"), u("少女转身离开"));
    EXPECT_TRUE(video.startsWith(u("少女转身离开，"))) << video.toStdString();
    EXPECT_NE(video, optimise(u("image"), u("少女转身离开")));

    // The automatic loop asks for JSON and reads a prompt and its changes.
    const auto [prompt, changes] = image_auto_pipeline::parse_optimized_prompt(
        chat(llm_api::build_optimize_system_prompt(QStringLiteral("mintway"), u("image"), u("首帧"), {}),
             image_auto_pipeline::build_optimize_user_prompt(source, QString(), QString())));
    EXPECT_TRUE(prompt.startsWith(source + u("，"))) << prompt.toStdString();
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(SimChat, TheTranslatorGetsALineInTheLanguageItAskedFor)
{
    QSet<QString> lines;
    for (const dt::TranslateLanguage& language : dt::TRANSLATE_LANGUAGES()) {
        const QString line = translate(language.code);
        EXPECT_FALSE(line.isEmpty()) << language.code.toStdString();
        EXPECT_NE(line, DEFAULT_REPLY) << language.code.toStdString();
        lines.insert(line);
    }
    // One line per language (American and British English differ too).
    EXPECT_EQ(lines.size(), static_cast<int>(dt::TRANSLATE_LANGUAGES().size()));

    const QString english = translate(u("en-US"));
    EXPECT_TRUE(std::all_of(english.begin(), english.end(), [](QChar c) { return c.unicode() < 0x80; }))
        << english.toStdString();
    // A language the table does not know is answered in English.
    EXPECT_EQ(translate(u("sw")), english);
}

TEST_F(SimChat, ScriptedRepliesComeFirstAndOtherCallsGetTheDefault)
{
    sim.enqueue_chat_reply("脚本的优化结果");
    EXPECT_EQ(optimise(u("image"), u("晨雾")), u("脚本的优化结果"));
    sim.enqueue_chat_reply(MODEL.toStdString(), "script translation");
    EXPECT_EQ(translate(u("ja")), u("script translation"));
    EXPECT_EQ(chat(u("你是一名助手。"), u("你好")), DEFAULT_REPLY);
}

}  // namespace
}  // namespace cq::test
