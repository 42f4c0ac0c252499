/*
 * Builds the Chinese messages for the image pipeline's optimiser and scorers and turns their
 * replies into plain values. An optimiser reply becomes a prompt with change notes, and a scorer
 * reply becomes a score record. The records of one attempt then pass through build_retry_feedback,
 * whose text can go back into build_optimize_user_prompt for the next round. Each request ends
 * with a sample JSON object whose keys are the ones the matching reader looks up, so the two have
 * to change together. The functions keep no state between calls.
 */
#include "assistants/auto_pipeline_prompts.h"

#include "data/errors.h"
#include "gateway/llm_scoring.h"
#include "gateway/script_splitter.h"

#include <algorithm>
#include <cmath>

namespace cq::image_auto_pipeline {
namespace {

// Shared by both requests, which put their own sample object on the line after it.
const QString OUTPUT_RULE = QStringLiteral("【输出格式】只输出一个 JSON 对象，不要输出任何其他文字：");

// The keys "prompt" and "changes" in the sample are the ones parse_optimized_prompt reads.
QString optimize_format_block()
{
    return QStringLiteral("\n\n") + OUTPUT_RULE + QStringLiteral("\n") +
           QStringLiteral(
               R"({"prompt": "优化后的完整提示词", "changes": ["本次优化在之前版本基础上做了哪些改进，逐条简要说明"]})");
}

}  // namespace

QStringList note_list(const Json* value, int limit)
{
    QStringList out;
    // A key that was not found (null pointer) and a JSON null both give an empty list.
    if (!value || value->is_null())
        return out;
    // A lone value is wrapped so that the loop handles one form only: "x" is read like ["x"].
    const Json items = value->is_array() ? *value : Json::array({*value});
    for (const Json& item : items) {
        // The limit counts kept notes, so blank entries do not use it up.
        if (out.size() >= limit)
            break;
        const QString text = trim_unicode(value_str(item));
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

QString build_optimize_user_prompt(const QString& source_prompt, const QString& feedback, const QString& last_prompt)
{
    // The feedback alone selects the form: without it `last_prompt` is ignored, even when it is
    // set.
    if (feedback.isEmpty())
        return QStringLiteral("请优化以下提示词：\n") + source_prompt + optimize_format_block();
    const QStringList lines = {
        QStringLiteral("原始提示词："),
        source_prompt,
        QString(),
        QStringLiteral("上一轮优化结果："),
        last_prompt,
        QString(),
        QStringLiteral("上一轮生成图片的评审意见（各评分大模型的打分理由）："),
        feedback,
        QString(),
        QStringLiteral("请在上一轮优化结果基础上，保持各评审指出的优点、针对性修正指出的问题，输出新的完整提示词。"),
    };
    return lines.join(QLatin1Char('\n')) + optimize_format_block();
}

std::pair<QString, QStringList> parse_optimized_prompt(const QString& output)
{
    const QString text = trim_unicode(output);
    try {
        // Text that yields no JSON ends in the catch below. An object with a missing or blank
        // "prompt" falls through to the same plain-text result, and its "changes" are then
        // dropped.
        const Json data = extract_json(text);
        if (data.is_object()) {
            const Json* prompt = json_find(data, "prompt");
            const QString found = prompt ? trim_unicode(value_str(*prompt)) : QString();
            if (!found.isEmpty())
                return {found, note_list(json_find(data, "changes"))};
        }
    } catch (const std::exception&) {
        // A plain-text answer: used as it stands.
    }
    return {text, {}};
}

ScoringRequest build_image_scoring_prompts(const QString& prompt, const Json& ref_images, const QString& result_image)
{
    QStringList names;
    QStringList paths;
    if (ref_images.is_array()) {
        for (const Json& entry : ref_images) {
            // An entry may be a bare path or a map. A bare path has no name and is shown under the
            // general one.
            const QString path = entry.is_string() ? qs(entry.get<std::string>()) : json_str(entry, "path");
            // Skipping before either list grows keeps `names` and `paths` parallel, and the
            // picture numbers run on without a gap: of three entries with the second lacking a
            // path, the third becomes picture 2.
            if (path.isEmpty())
                continue;
            const QString name = entry.is_object() ? json_str(entry, "name") : QString();
            names << (name.isEmpty() ? QStringLiteral("参考图") : name);
            paths << path;
        }
    }
    const int n = paths.size();
    QString refs;
    if (n > 0) {
        QStringList lines;
        // The name is inserted last, so a percent sign followed by a digit inside it is not taken
        // for a placeholder.
        for (int i = 0; i < n; ++i)
            lines << QStringLiteral("图%1（即提示词中的 @image%1）：%2").arg(i + 1).arg(names[i]);
        refs = QStringLiteral("图1~图%1 是生成时使用的参考图，与提示词中 @image 引用的对应关系如下：\n").arg(n) +
               lines.join(QLatin1Char('\n'));
    } else {
        refs = QStringLiteral("本次生成没有使用参考图。");
    }

    ScoringRequest req;
    req.system_prompt = QStringLiteral(
        "你是一名专业的 AI 图像生成质量评审专家，擅长逐条核对生成图片与提示词、参考图之间的契合度，评分严格、客观、"
        "有据。满分 100 分。");
    // The drawn picture has number n + 1 throughout the text: with two references it is picture 3
    // of 3. `refs` is appended after arg() has run, so names inside it are left alone.
    const QStringList lines = {
        QStringLiteral("我发给你 %1 张图片：").arg(n + 1) + refs,
        QStringLiteral("图%1（最后一张）：AI 按提示词生成的【待评分成图】，是本次唯一的评分对象。").arg(n + 1),
        QString(),
        QStringLiteral("【生成成图时使用的提示词】"),
        prompt,
        QString(),
        QStringLiteral("【评审任务】"),
        QStringLiteral("请仔细对比图%1（成图）与提示词及各参考图，逐项核对：").arg(n + 1),
        QStringLiteral("1. 提示词还原度：画面内容是否完整覆盖提示词描述的场景/人物/动作/构图/风格要求"),
        QStringLiteral("2. 参考图一致性：人物、场景、物品的外观是否与对应参考图（@image1~@image%1）一致").arg(n),
        QStringLiteral("3. 构图与画质：景别、构图、光影、清晰度是否达标"),
        QStringLiteral("4. 负面项：是否出现文字/水印/变形/穿模/多余元素等不应出现的内容"),
        QString(),
        QStringLiteral("然后给出总分（0-100 的整数）、优点（成图中必须保持的亮点）和问题（必须修正的缺陷）。"),
        QString(),
        OUTPUT_RULE + QStringLiteral("\n") +
            QStringLiteral(R"({"score": 85, "strengths": ["优点1", "优点2"], "problems": ["问题1", "问题2"]})"),
    };
    req.user_prompt = lines.join(QLatin1Char('\n'));
    req.image_paths = paths;
    // Has to stay last, because the text above tells the scorer that the final picture is the one
    // to judge.
    req.image_paths << result_image;
    return req;
}

Json read_score_reply(const QString& reply, const LlmTask& task)
{
    // Nothing is caught here, so a failure while reading the reply reaches the caller, unlike in
    // parse_optimized_prompt, which falls back to the plain text.
    const Json data = extract_json(reply);
    if (!data.is_object())
        throw ValueError(QStringLiteral("评分输出不是 JSON 对象"));
    return score_record(task, reply_score(data, QStringLiteral("评分无法转换为数字: %1")),
                        json_text_array(note_list(json_find(data, "strengths"))),
                        json_text_array(note_list(json_find(data, "problems"))));
}

QString build_retry_feedback(const Json& score_results)
{
    QStringList blocks;
    if (!score_results.is_array())
        return QString();
    for (const Json& r : score_results) {
        // Failed scorers and entries that are not objects, such as null, leave no block and no
        // blank gap.
        if (!r.is_object() || !json_bool(r, "ok"))
            continue;
        QStringList lines;
        // Both values go in with one arg() call, so a label that contains "%2" is not filled a
        // second time.
        lines << QStringLiteral("【%1\u3000%2 分】").arg(json_str(r, "label"), value_text(r.value("score", Json(0))));
        // A heading is written only when notes follow it, so a verdict without notes is just its
        // title line.
        const QStringList strengths = note_list(json_find(r, "strengths"));
        if (!strengths.isEmpty()) {
            lines << QStringLiteral("优点（要在新图中保持）：");
            for (const QString& s : strengths)
                lines << QStringLiteral("- ") + s;
        }
        const QStringList problems = note_list(json_find(r, "problems"));
        if (!problems.isEmpty()) {
            lines << QStringLiteral("问题（要在新图中修正）：");
            for (const QString& p : problems)
                lines << QStringLiteral("- ") + p;
        }
        blocks << lines.join(QLatin1Char('\n'));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace cq::image_auto_pipeline
