// The texts the attempt cards and viewers show of an `AutoAttempt` record:
//  - the card head, the score colours and the scorer chips with their
//    reasons;
//  - the verdict report (scores, comments, the optimiser's changes and the
//    prompt) as plain text and as rich text;
//  - the character diff of two prompts and the prompt-diff page (source →
//    optimised, previous attempt → this one);
//  - the attempt before a record in a time-ordered list.
// Every outside text (prompts, LLM comments, gateway errors, paths) goes into
// rich text escaped. Pure functions.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cq::image_auto_pipeline {

// The text escaped for rich text, its line breaks as "<br>".
QString html_text(const QString& text);

// #2e7d32 from 80, #e65100 from 60, #c62828 below; #999 for a failed scorer.
QString score_colour(const Json& score_entry);
// The record's `avg_score` as text ("0" when absent).
QString avg_score_text(const Json& record);
// "第 {attempt} 次　{time}　均分 {avg}　✓ 成功" (or "✗ 未成功").
QString attempt_head_text(const Json& record);
// The scorer entries that are maps, in order.
std::vector<Json> score_entries(const Json& record);
// The model id's last path segment.
QString chip_name(const Json& score_entry);
// A chip's text: "{name} {score}", or "{name} 失败".
QString chip_text(const Json& score_entry);
// What a chip's tooltip says (plain text; "" for a failed scorer without an
// error): the scorer's score and comments, or "评分失败原因：" and
// "{label}：{first 120 characters of the error}".
QString chip_tooltip(const Json& score_entry);
// The trimmed non-empty `prompt_changes`.
QStringList change_notes(const Json& record);
// The rich-text lines of a live card, one per scorer, or "（无评分）".
QStringList live_score_lines_html(const Json& record);

QString format_attempt_reasons(const Json& record);
QString format_attempt_reasons_html(const Json& record);

// A character diff: deleted runs struck through in red, inserted runs on
// green; "（空）" in grey when both are empty.
QString diff_texts_html(const QString& old_text, const QString& new_text);

// One edit operation of a diff over code points: 'e'qual, 'd'elete,
// 'i'nsert or 'r'eplace, with the ranges [a1, a2) of the old and [b1, b2) of
// the new sequence.
struct DiffOp {
    char tag;
    int a1, a2, b1, b2;
};
std::vector<DiffOp> diff_opcodes(const std::vector<uint>& a, const std::vector<uint>& b);

// The entry before `record` in the time-ordered `records`: found as the very
// same object, else as the first entry with the same non-empty picture.
std::optional<Json> prev_record_for(const Json& records, const Json& record);

QString format_prompt_diff_html(const Json& record, const std::optional<Json>& prev_record = std::nullopt);

}  // namespace cq::image_auto_pipeline
