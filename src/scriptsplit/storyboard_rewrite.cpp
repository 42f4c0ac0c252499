/*
 * Builds the two prompts for an LLM rewrite of a shot list, checks the reply, and puts the old
 * shots' media values back into the rewritten shots. The worker's `analyse` loads the rules,
 * builds both prompts, makes the call and parses the reply; its result still holds whatever paths
 * the LLM wrote. Restoring is a separate step, which needs the old shots and their pairing. It
 * walks the tree through `restore_object` and `restore_list`, which call each other.
 */
#include "scriptsplit/storyboard_rewrite.h"

#include "data/errors.h"
#include "data/json_text.h"
#include "gateway/script_splitter.h"
#include "workspace/spreadsheet_sync.h"

#include <QHash>

namespace cq::storyboard_rewrite {
namespace {

// `kind` is the lookup key into the rule texts, `heading` the UTF-8 line printed above that text.
struct RuleBlock {
    const char* kind;
    const char* heading;
};

// Array order is prompt order. Each kind must also stand in `REQUIRED_KNOWLEDGE`, since that list
// decides which rules the worker loads; one missing there leaves a heading with nothing under it.
const RuleBlock RULE_BLOCKS[] = {
    {"split_rules", "========== 【拆分规则（修改时必须遵守）】 =========="},
    {"hook_rules", "========== 【钩子技巧（修改时适当改编运用）】 =========="},
    {"prompt_rules_character_scene_prop", "========== 【人物/场景/物品提示词撰写技巧】 =========="},
    {"prompt_rules_image", "========== 【首帧图片提示词撰写技巧】 =========="},
    {"prompt_rules_video", "========== 【视频提示词撰写技巧】 =========="},
};

bool is_media_key(const std::string& key)
{
    // The list is named here because its key does not end in "path" or "paths".
    return is_path_key(key) || key == "other_reference_images";
}

// What a path-valued key holds once its value is dropped.
Json cleared(const Json& value)
{
    // Keeps the JSON kind, so a reader expecting a list still finds one; null and numbers become
    // "".
    if (value.is_array())
        return Json::array();
    if (value.is_object())
        return Json::object();
    return "";
}

// The name an element of a reference list goes by; "" when it has none.
QString element_name(const Json& element)
{
    // Key order decides: an element with both `role_name` and `name` goes by its `role_name`, and
    // a blank value falls through to the next key.
    for (const char* key : {"role_name", "prop_name", "name", "img_name", "scene_name"}) {
        const QString name = trim_unicode(json_str(element, key));
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

// The separator keeps speaker "A" with text "BC" apart from "AB" with "C". It also means the key
// is never empty, even for a line with neither.
QString line_key(const Json& line)
{
    return trim_unicode(json_str(line, "speaker")) + QChar(0x1f) + trim_unicode(json_str(line, "ch_speech"));
}

// Declared ahead because `restore_list` calls it and it calls `restore_list`.
void restore_object(Json& node, const Json* old);

// Null for a missing list, an index past its end, or an element that is not an object.
const Json* object_at(const Json* list, size_t i)
{
    return list && i < list->size() && (*list)[i].is_object() ? &(*list)[i] : nullptr;
}

// Elements of a list take their paths from the old element they stand for:
// dialogue lines by speaker and Chinese text, else position; named entries
// (roles, props) by name only, so a reference the LLM swapped never gets
// another one's picture; anything else by position.
void restore_list(Json& list, const Json* old_list, const std::string& key)
{
    if (old_list && !old_list->is_array())
        old_list = nullptr;
    const bool dialogue = key == "ve_speech_list";
    QHash<QString, const Json*> by_key;
    if (old_list) {
        for (const Json& element : *old_list) {
            if (!element.is_object())
                continue;
            const QString k = dialogue ? line_key(element) : element_name(element);
            // The first of several equal keys wins, so repeated dialogue lines all take the media
            // of the first old one. The stored pointers lead into `old_list`, which must stay
            // unchanged meanwhile.
            if (!k.isEmpty() && !by_key.contains(k))
                by_key.insert(k, &element);
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        Json& element = list[i];
        if (element.is_array()) {
            // Nested lists pair by position. The empty key keeps their elements from being treated
            // as dialogue.
            restore_list(element, old_list && i < old_list->size() ? &(*old_list)[i] : nullptr, std::string());
            continue;
        }
        if (!element.is_object())
            continue;
        const Json* old = nullptr;
        if (dialogue) {
            old = by_key.value(line_key(element), nullptr);
            // An edited line no longer matches by key. With old lines A:"hi", B:"yo" and new ones
            // A:"hey", B:"yo", the first falls back to index 0 and the second matches by key.
            if (!old)
                old = object_at(old_list, i);
        } else {
            const QString name = element_name(element);
            old = name.isEmpty() ? object_at(old_list, i) : by_key.value(name, nullptr);
        }
        // Called even when `old` is null, because that is what clears the paths in an element
        // without a counterpart.
        restore_object(element, old);
    }
}

void restore_object(Json& node, const Json* old)
{
    if (old && !old->is_object())
        old = nullptr;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string& key = it.key();
        const Json* before = old ? json_find(*old, key.c_str()) : nullptr;
        // The media test comes before the descent, so a media value that is a list or object is
        // replaced whole, not merged. Only values change in this loop; keys are added after it,
        // when no iterator is in use.
        if (is_media_key(key))
            *it = before ? *before : cleared(*it);
        else if (it->is_object())
            restore_object(*it, before);
        else if (it->is_array())
            restore_list(*it, before, key);
    }
    // Media the LLM left out stay with the shot.
    if (!old)
        return;
    for (const auto& [key, value] : old->items()) {
        // Keys present in `node` were settled by the loop above, even if cleared there. Empty old
        // values are not worth adding back.
        if (is_media_key(key) && !node.contains(key) && json_truthy(value))
            node[key] = value;
    }
}

}  // namespace

const QStringList& REQUIRED_KNOWLEDGE()
{
    static const QStringList kinds{QStringLiteral("split_rules"), QStringLiteral("hook_rules"),
                                   QStringLiteral("prompt_rules_character_scene_prop"),
                                   QStringLiteral("prompt_rules_image"), QStringLiteral("prompt_rules_video")};
    return kinds;
}

QString build_system_prompt(const QHash<QString, QString>& rule_texts)
{
    QStringList blocks;
    blocks << QStringLiteral(
        "你是专业的分镜脚本编辑助手。用户会给你一份分镜表 JSON（数组，每个元素是一个分镜），"
        "以及对分镜的问题、意见或建议。请根据用户的意见修改分镜，并输出完整的修改后分镜表 JSON。");
    for (const RuleBlock& block : RULE_BLOCKS)
        blocks << QString::fromUtf8(block.heading) + QLatin1Char('\n') +
                      rule_texts.value(QString::fromLatin1(block.kind));
    blocks << QStringLiteral(
        "========== 【输出契约（最高优先级）】 ==========\n"
        "1. 输出必须是合法的 JSON 数组，每个元素保持原有的字段名与结构（除非用户明确要求增删字段）。\n"
        "2. 保持每个分镜的 storyboard（分镜号）不变，除非用户要求调整顺序或增删分镜。\n"
        "3. 引用人物/物品/场景时使用原有的资源名称，不要臆造新名称，除非用户明确要求。\n"
        "4. 修改后的分镜仍须遵守上述拆分规则与提示词撰写技巧。\n"
        "5. 直接输出 JSON 本身，不要输出任何解释、说明或 Markdown 代码块标记。");
    return blocks.join(QStringLiteral("\n\n"));
}

QString build_user_prompt(const Json& shots, const QString& feedback)
{
    // The parts are joined with +, not `arg`, so a "%1" inside a shot or the feedback stays as
    // typed.
    return QStringLiteral("【当前分镜表 JSON】\n") + qs(dump_file_form(shots, 2)) +
           QStringLiteral("\n\n【用户的问题/意见/建议】\n") + feedback +
           QStringLiteral("\n\n请输出修改后的完整分镜表 JSON 数组：");
}

// Errors from `extract_json` pass through. An empty array is refused too, so a reply cannot
// silently wipe out the shot list.
Json parse_rewrite_reply(const QString& reply)
{
    Json value = extract_json(reply);
    if (!value.is_array() || value.empty())
        throw Error(QStringLiteral("大模型输出不是有效的分镜 JSON 数组"));
    for (size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_object())
            throw Error(QStringLiteral("第 %1 个分镜不是 JSON 对象").arg(i + 1));
    }
    return value;
}

bool is_path_key(const std::string& key)
{
    // "ImgPath" and "video_paths" match, "path_list" does not.
    const QString k = qs(key).toLower();
    return k.endsWith(QLatin1String("path")) || k.endsWith(QLatin1String("paths"));
}

Json& restore_media_paths(const Json& old_shots, Json& new_shots, const std::vector<int>& source)
{
    // Edits `new_shots` in place. The callback may get a null `old`; `restore_object` then clears
    // the shot's media.
    pair_with_old_shots(old_shots, new_shots, source, [](Json& shot, const Json* old) { restore_object(shot, old); });
    return new_shots;
}

// --- the worker ----------------------------------------------------------------------------------

StoryboardLLMWorker::StoryboardLLMWorker(const Json& options, QObject* parent) : ResourceToolWorker(options, parent) {}

Json StoryboardLLMWorker::analyse()
{
    const QString system_prompt = build_system_prompt(load_rules(REQUIRED_KNOWLEDGE()));
    const QString user_prompt = build_user_prompt(json_array(options_, "shots"), json_str(options_, "feedback"));
    emit progress(QStringLiteral("调用 %1/%2 修改分镜（约1-3分钟）…")
                      .arg(json_str(options_, "provider"), json_str(options_, "model")));
    return parse_rewrite_reply(call_llm(system_prompt, user_prompt));
}

}  // namespace cq::storyboard_rewrite
