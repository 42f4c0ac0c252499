// What the automatic image pipeline says to its LLMs and how it reads them:
//  - the optimiser's user message (first form for a fresh attempt, second
//    form carrying the previous prompt and the scorers' feedback) and the
//    reading of its reply into a prompt and change notes;
//  - the scorers' request (the same for every scorer of an attempt: the
//    references in @image order, the drawn picture last) and the reading of
//    one reply into a `ScoreResult`;
//  - the feedback that carries the verdicts into the next optimisation.
// The texts are Chinese and go out as they stand. Pure functions.
#pragma once

#include "data/json_values.h"
#include "gateway/llm_task.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace cq::image_auto_pipeline {

// Change notes and scorer remarks kept per reply.
inline constexpr int MAX_NOTES = 10;

// The optimiser's user message. Without feedback the first form, else the
// second form built on the previous optimised prompt.
QString build_optimize_user_prompt(const QString& source_prompt, const QString& feedback, const QString& last_prompt);

// (prompt, change notes): the reply's JSON `prompt` when it is a non-empty
// text, else the whole trimmed reply with no notes.
std::pair<QString, QStringList> parse_optimized_prompt(const QString& output);

struct ScoringRequest {
    QString system_prompt;
    QString user_prompt;
    QStringList image_paths;  // references 1 .. N, then the drawn picture
};
// `ref_images`: RefImageEntry maps ({name, path}); entries without a path are
// left out of the text and the pictures.
ScoringRequest build_image_scoring_prompts(const QString& prompt, const Json& ref_images, const QString& result_image);

// The verdict {label, provider, model, ok: true, score, strengths, problems}
// of one scorer's reply. Throws ValueError with the failure text.
Json read_score_reply(const QString& reply, const LlmTask& task);

// One block per successful verdict, in order; "" when none succeeded.
QString build_retry_feedback(const Json& score_results);

// The texts of a JSON list (a lone text counts as a list of one), trimmed,
// empty ones dropped, at most `limit`.
QStringList note_list(const Json* value, int limit = MAX_NOTES);

}  // namespace cq::image_auto_pipeline
