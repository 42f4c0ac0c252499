// The prompt optimiser's rules and the call journal it shares with the
// dialogue translator.
//  - the journal `logs/prompt_optimize_log.jsonl`: one line per finished LLM
//    call (the messages, pictures, reply or error, time taken), appended by
//    `write_optimize_log`, read back newest first from its end by
//    `read_journal_file` / `read_optimize_logs`, deleted whole by
//    `clear_optimize_log`; the viewer's row and detail texts;
//  - what the optimiser sends: the usage presets, the generation models
//    offered as context and the user message of a first or later round.
// The journal is written in the GUI thread only (the result handlers), so
// appends never interleave. The viewer reads it in a worker thread, up to
// the size it had when the read began: an append under way shows at most as
// a cut last line, which is skipped. The rest is pure.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QString>
#include <QStringList>

#include <atomic>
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

// Appends one entry as one line. A file whose last line was cut short (a
// crash in the middle of an append) gets its line ended first, so the new
// entry stands on a line of its own. Never throws: a failure loses that
// entry only.
void write_optimize_log(const Json& record);

// What one read of the journal found.
struct JournalRead {
    Json entries = Json::array();  // at most the limit asked for, newest first
    // The lines that hold anything: entries, damaged lines and foreign text.
    qint64 lines = 0;
    qint64 size = 0;      // the bytes read: the file's size when the read began
    bool exists = false;  // there was a file (or something else) at the path
    QString error;        // why it could not be read; "" when it could
};

// How much of the file a read holds at a time: it goes back from the end
// `chunk` bytes at a time, and a line longer than `max_line` is skipped as
// damaged without being held.
struct JournalReadLimits {
    qint64 chunk = 256 * 1024;
    qint64 max_line = 16LL * 1024 * 1024;
};

// Reads the journal at `path` from its end: the newest `limit` entries, then
// only the count of the older lines. A line that is not one JSON object in
// UTF-8 (blank, cut short by a crash, foreign text) is skipped and the other
// lines are read all the same. A file that cannot be opened or read gives
// no entries and the reason. Any thread; once `*stop` turns true the read
// ends early with no entries.
JournalRead read_journal_file(const QString& path, int limit = DEFAULT_LOG_LIMIT,
                              const std::atomic<bool>* stop = nullptr, const JournalReadLimits& limits = {});

// The newest `limit` entries of the journal, newest first (none when it is
// missing or cannot be read).
Json read_optimize_logs(int limit = DEFAULT_LOG_LIMIT);

// Deletes the journal; (true, "") also when it was already gone, else
// (false, the reason).
std::pair<bool, QString> clear_optimize_log();

// Deletes the journal only while it is as `shown` found it: a file that
// could not be read, or that has grown since (entries the user has not
// seen), is kept and the reason given. (true, "") also when it is gone.
std::pair<bool, QString> clear_optimize_log_as_read(const JournalRead& shown);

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
