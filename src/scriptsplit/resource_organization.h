// Writing what the user ticked of a resource organisation, and saying what
// was done.
//  - `apply_resource_organization`: adds new characters, props, scenes and
//    camera set-ups, removes resources and set-ups, and rewrites the
//    REWRITE_FIELDS of existing records (never with a blank value). All
//    matching goes through the name key `_norm_res_name`. The three files
//    are locked together for the whole apply (`FileLocks`), all three are
//    read before any is written, and a file that exists but cannot be read
//    (or holds neither container form) stops the apply before anything is
//    written. Each file keeps its container form and other top-level keys;
//    a missing file starts from its empty template;
//  - the summary shown when the apply is done and the Markdown report kept
//    in logs/ of the program folder.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/resource_completion.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>

namespace cq::resource_organization {

// The twelve counts, all 0, keys in their fixed order.
Json empty_counts();

// (counts, [one summary line]). `patch` holds add, remove (with
// camera_setups: [{scene_name, shot_id}]) and update; missing sections or
// lists count as empty. Throws Error naming the file that cannot be read,
// or the write error (files written before it keep their changes).
std::pair<Json, QStringList> apply_resource_organization(const QString& scene_path, const QString& character_path,
                                                         const QString& prop_path, const Json& patch,
                                                         const resource_completion::RefMap& ref_map);

// The lines shown after an apply, joined by line feeds: the counts and the
// names of the ticked items.
QString organization_summary(const Json& counts, const Json& ticked);

// What the report is about.
struct ReportInput {
    QString script_path;
    QString storyboard_text;  // the storyboard field as shown
    QString scene_path;
    QString character_path;
    QString prop_path;
    Json counts;
    Json ticked;  // the applied patch
    Json check;   // the check report, for the stored values of rewrites
};

// The Markdown text of the report.
QString organization_report_text(const ReportInput& input, std::chrono::system_clock::time_point at);

// Writes "resource_fill_report_{%Y%m%d_%H%M%S}.md" to logs/ of the program
// folder ("_1", "_2" … before ".md" when that name is taken) and returns its
// path. Throws OsError.
QString write_organization_report(const ReportInput& input, std::chrono::system_clock::time_point at);

}  // namespace cq::resource_organization
