// The places in the task list of the jobs whose records the window moved,
// on their way into the task file. Each write of a data file moves the jobs
// anchored in it (job_follower.h) to where their records now stand; that
// move is queued here, with the data file's lock held by whoever wrote the
// file, and written into the task file afterwards by a thread of its own, so
// no writer of a data file (the window's thread least of all) waits for the
// task file's lock, which the task worker holds for a whole rewrite of
// thousands of jobs. Until it is written, whoever places a result by a job's
// stored positions under the data file's lock (the write-back, 修复 JSON 路径)
// reads them through current_params, which holds the queued move: what they
// read belongs to the file as it stands, as before. Thread-safe.
#pragma once

#include "data/json_values.h"

#include <QHash>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace cq::target_moves {

// Each job's params take the values given (positions, target identity), a
// later move of a job over an earlier one. Called with the lock of the data
// file the positions index; the listeners hear of it.
void queue(std::vector<std::pair<QString, Json>> params_updates);

// `task`'s params with the values of its queued move, if any, over the ones
// the task list holds.
Json current_params(const Json& task);
// The values of the moves not written yet, by task id.
QHash<QString, Json> queued();

// Writes every move queued so far into the task file (one write, waiting for
// its lock); a move is dropped once the file holds it. (false, text) when the
// file could not be written: the moves stay queued. Any thread.
std::pair<bool, QString> write_queued();

// `listener` hears each queue(), on the queuing thread; `owner` names it for
// remove_listener. A listener removed is never called afterwards.
void add_listener(const void* owner, std::function<void()> listener);
void remove_listener(const void* owner);

}  // namespace cq::target_moves
