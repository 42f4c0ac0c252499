// Reanalysis: rewriting the descriptions and prompts of resources that
// already exist (chosen characters, props, whole scenes or single camera
// set-ups); nothing is added or removed, and only REWRITE_FIELDS are ever
// written.
//  - `gather_item_context`: the screenplay lines and storyboard rows that
//    mention an item, cut to a size an LLM prompt can carry;
//  - `build_reanalyze_prompts`: the one (system, user) prompt pair;
//  - `check_reanalysis_results`: the reply against the resource files as
//    they are, before anything is written; `mark_unasked`: what the reply
//    brought beyond the user's choice;
//  - `update_resources`: writes the confirmed updates. A blank value never
//    replaces a stored one, each file is read, changed and written under
//    its own lock through an atomic replace, and a file without a record
//    list is never touched.
// Names match through `_norm_res_name`; set-ups by their shot id.
//
// Shapes (JSON maps): a context {characters, props, scenes: [{record,
// script_excerpt, shot_excerpt, note}]}; a reply / confirmed updates
// {characters: [{name, …}], props: [{prop_name, …}], scenes: [{scene_name,
// …, camera_setups: [{shot_id, …}]}]}; a report {characters, props, scenes:
// [{item, status "update" | "invalid" | "missing" | "unasked", issues}]},
// scene entries with `setups` of the same form. A selection (the user's
// choice) {characters: [name], props: [name], scenes: [{scene_name,
// shot_ids: null (the whole scene) | [id]}]}.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/split_prompts.h"

#include <QString>

#include <utility>

namespace cq::resource_reanalysis {

struct ItemContext {
    QString script_excerpt;
    QString shot_excerpt;
};

ItemContext gather_item_context(const QString& name, const QString& script_text, const Json& rows,
                                int max_script = 2500, int max_shots = 12);

split_prompts::Prompts build_reanalyze_prompts(const Json& items_context, const split_prompts::RuleTexts& rule_texts);

Json check_reanalysis_results(const Json& updates, const QString& scene_path, const QString& character_path,
                              const QString& prop_path);

// The report's characters, props and scenes whose names the selection does
// not hold become "unasked": a reply may bring more than it was asked for,
// and only what the user chose may be written. Their set-ups keep their
// statuses (none of them was chosen).
void mark_unasked(Json& report, const Json& selection);

// (counts {characters, props, scenes, camera_setups}, [the summary line]).
// A write error propagates after the files written before it.
std::pair<Json, QStringList> update_resources(const QString& scene_path, const QString& character_path,
                                              const QString& prop_path, const Json& updates);

}  // namespace cq::resource_reanalysis
