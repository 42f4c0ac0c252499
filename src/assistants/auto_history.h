// The attempt histories of the automatic image pipeline: one JSON file per
// picture being produced, beside the attempt pictures, holding every
// `AutoAttempt` record so that any kept picture can be chosen later.
//  - the file is "auto_history.json" without a key, else
//    "auto_history_{safe key}.json"; its content is a bare array, oldest
//    record first;
//  - a record is usable while its `image_path` names an existing file, or
//    while it holds a paid job whose picture has not been fetched yet
//    (`pending_job`, see attempt_refetch.h); every append prunes the others;
//  - keys of older batches lacked the type prefix ("分镜_", "人物_", "物品_");
//    load_history_with_legacy adds their records;
//  - appends are read-modify-writes under the file's process-wide lock with an
//    atomic replace, so the dialog and the batch may append to one file. A
//    file that exists but cannot be read is moved aside first, never replaced
//    by the new records alone.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq::image_auto_pipeline {

// The key of an attempt record that holds a job the gateway took (or may have
// taken) whose picture did not arrive: {kind, model, …} (attempt_refetch.h).
inline constexpr const char* PENDING_JOB_KEY = "pending_job";
// Whether the record holds such a job.
bool has_pending_job(const Json& record);
// Whether a reader may list the record: its picture exists, or it holds a
// pending job.
bool is_usable_record(const Json& record);

// The key with \ / : * ? " < > | and every blank turned into "_", then
// stripped of leading and trailing "_".
QString safe_history_key(const QString& history_key);
QString history_path(const QString& output_dir, const QString& history_key = QString());

// The usable records of the key's file, in file order; empty for a missing or
// unreadable file.
Json load_history(const QString& output_dir, const QString& history_key = QString());
// Appends the records to the usable ones and rewrites the file; returns the
// whole list (also when the write failed, which is only logged).
Json append_history(const QString& output_dir, const Json& new_records, const QString& history_key = QString());
// The key's records, then those of its legacy key whose picture is not listed yet.
Json load_history_with_legacy(const QString& output_dir, const QString& history_key = QString());
// The usable records of every history file of the folder, each picture once
// (the file whose name sorts first wins), newest `time` first.
Json load_all_histories(const QString& output_dir);

// Replaces, in every history file of `history_dir` (the folder the record was
// read from, never one its picture path names), the records with
// `old_record`'s picture by `new_record` (each file under its lock, written
// atomically). True when a file held the record and was written.
bool replace_history_record(const QString& history_dir, const Json& old_record, const Json& new_record);

// The records in time order, oldest first (equal times keep their order).
Json sorted_by_time(const Json& records);

}  // namespace cq::image_auto_pipeline
