// The prompt optimiser's rules and the call journal it shares with the
// dialogue translator.
//  - the journal `logs/prompt_optimize_log.jsonl`: one line per finished LLM
//    call (the messages, pictures, reply or error, time taken), appended by
//    `write_optimize_log`, read back newest first by `read_optimize_logs`,
//    deleted whole by `clear_optimize_log`; the viewer's row and detail
//    texts;
//  - what the optimiser sends: the usage presets, the generation models
//    offered as context and the user message of a first or later round.
// The journal is written and read in the GUI thread only (the result
// handlers and the viewer), so appends never interleave. The rest is pure.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace cq::prompt_optimizer {

inline constexpr int DEFAULT_LOG_LIMIT = 200;

// --- the journal ----------------------------------------------------------------------

// The journal's path; the `logs` folder is created when missing.
QString _get_log_file();

// The address an entry records: the stored gateway base, else the provider's
// default, without the user name, password, query or fragment an address
// may carry (a key put there must not land in a plain-text journal).
QString journal_base_url(const QString& stored_base_url);

// What a call is about, known before it is sent.
struct LogCall {
    QString model;
    QString base_url;     // as stored in the settings ("" for the default)
    QString target_type;  // "image", "video" or "translate"
    QString target_desc;
    Json gen_context = Json::object();
    QString system_prompt;
    QString user_prompt;
    QStringList image_paths;
};

// An `OptimizeLogEntry` without its outcome, stamped `started` (local time).
Json new_log_entry(const LogCall& call, std::chrono::system_clock::time_point started);
// Adds `elapsed_sec` (one decimal), `success` and `result` or `error`.
void finish_log_entry(Json& entry, double elapsed_seconds, bool success, const QString& text);

// Appends one entry as one line. Never throws: a failure loses that entry only.
void write_optimize_log(const Json& record);

// At most `limit` entries, newest first. A missing file, or one that cannot
// be read or holds a byte that is not UTF-8, gives none; blank lines and
// lines that are no JSON object are skipped.
Json read_optimize_logs(int limit = DEFAULT_LOG_LIMIT);

// Deletes the journal; (true, "") also when it was already gone, else
// (false, the reason).
std::pair<bool, QString> clear_optimize_log();

// The viewer's texts of one entry: the type label ("视频", "台词翻译" or
// "图片"), the list row and the detail text.
QString log_type_label(const Json& entry);
QString log_row_text(const Json& entry);
QString log_detail_text(const Json& entry);

// --- the optimiser ------------------------------------------------------------------------

// The usage choices, in order.
const QStringList& USAGE_PRESETS();

// The generation models offered as context, labels priced: for "video" the
// video models and the two Velloran choices; otherwise `image_models`
// (the cached image models when not given — the dialog never waits for the
// gateway's list).
std::vector<ModelOption> _get_connected_gen_models(
    const QString& target_type, const std::optional<std::vector<ModelOption>>& image_models = std::nullopt);

// The user message of a call: a first round when `previous_result` and
// `improve` are both empty (after trimming), else the source, the previous
// result and the improvement blocks with the matching instruction.
QString build_optimize_user_message(const QString& source_prompt, const QString& previous_result,
                                    const QString& improve);

}  // namespace cq::prompt_optimizer
