// The journal of outgoing AI calls: one JSON object a line in
// logs/api_calls.jsonl of the program folder. Key-like values are masked
// before they are written, and so are the gateway key wherever its text
// appears and the secret query values of signed addresses
// (data/secret_mask.h). Every entry is stamped with the project the
// call was made for. Appends are serialised by one process-wide lock, and
// journaling never fails a call: any error loses that entry quietly.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <optional>

namespace cq {

// Entry statuses.
inline const QString API_STATUS_PENDING = QStringLiteral("请求中");
inline const QString API_STATUS_OK = QStringLiteral("成功");
inline const QString API_STATUS_FAILED = QStringLiteral("失败");

// Builds and appends one entry. `params` and `request_body` are masked;
// `duration_ms` and `request_body` are written only when given. Without
// `project_path` the calling thread's stamp (or the process-wide one) is used.
void log_api_call(const QString& api_name, const QString& url, const std::optional<Json>& params = std::nullopt,
                  const QString& status = API_STATUS_PENDING, const QString& message = QString(),
                  std::optional<long long> duration_ms = std::nullopt,
                  const std::optional<Json>& request_body = std::nullopt,
                  const std::optional<QString>& project_path = std::nullopt,
                  const std::optional<QString>& request_id = std::nullopt);

// The calling thread's project stamp; on the GUI thread also the
// process-wide stamp that threads without their own fall back to.
void set_project_context(const QString& project_path);
void clear_project_context();
// This thread's stamp, else the process-wide one; nothing when both are empty.
std::optional<QString> get_project_context();

// The masked copy of a value: every text at or below a key-like key (one
// holding "key", "token", "secret", "password", "auth", "credential" or
// "apikey", in any case), list elements and nested maps included. Texts under
// 16 characters, and everything under a password key, become "***"; longer
// ones show "***" and their last four characters, never more.
Json _mask_params(const Json& value);

// The journal file (logs/api_calls.jsonl in the program folder).
QString api_log_path();

}  // namespace cq
