// "大模型修改分镜" without its window: the prompts that ask an LLM to rewrite a
// whole shot list under the knowledge-base rules, the check of its reply, the
// worker thread of one run, and what keeps the rewrite to text.
//  - build_system_prompt / build_user_prompt: the two messages; the whole
//    shot list goes in;
//  - parse_rewrite_reply: the one JSON value of the reply must be a
//    non-empty array of objects; anything else throws with the text shown;
//  - restore_media_paths: a rewrite edits text only. Every path-valued key of
//    a rewritten shot (a key ending in "path", at any depth, and the list
//    `other_reference_images`) takes the value of the shot it continues
//    (rewritten_source: the one it most resembles), or is cleared when that
//    shot has none or none is continued,
//    so a path the LLM made up never reaches the storyboard;
//  - StoryboardLLMWorker: one chat call on a copy of the shots, run as a
//    resource tool worker (its failure texts, cancellation and time-out);
//    it touches no document and no widget.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/resource_tool_workers.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace cq::storyboard_rewrite {

// The five knowledge-base kinds a run needs, in order.
const QStringList& REQUIRED_KNOWLEDGE();

// The system message from {kind: file text}; a missing kind gives "".
QString build_system_prompt(const QHash<QString, QString>& rule_texts);

// The user message: the shot list (indent 2) and the request.
QString build_user_prompt(const Json& shots, const QString& feedback);

// The rewritten shots of a reply. Throws Error: the extraction's texts,
// "大模型输出不是有效的分镜 JSON 数组", "第 {n} 个分镜不是 JSON 对象".
Json parse_rewrite_reply(const QString& reply);

// Whether a key holds a file path ("…path", "…paths", any letter case).
bool is_path_key(const std::string& key);

// Sets every path-valued key of `new_shots` from the shot of `old_shots` it
// continues by `source` (see above) and returns `new_shots`.
Json& restore_media_paths(const Json& old_shots, Json& new_shots, const std::vector<int>& source);

// One rewrite. Options (copied): provider, model, api_key, base_url,
// use_proxy, shots, feedback; the REQUIRED_KNOWLEDGE rules are read in the
// worker. Ends with `analysis_done` (true, the shots) or (false, {"error":
// text}), unless cancelled first; an LLM call already out is not cut short.
class StoryboardLLMWorker : public ResourceToolWorker {
    Q_OBJECT
public:
    explicit StoryboardLLMWorker(const Json& options, QObject* parent = nullptr);

protected:
    Json analyse() override;
};

}  // namespace cq::storyboard_rewrite
