// Reading the JSON that LLM tools ask their models for.
// `extract_json` takes a chat reply and returns the first JSON value in it:
// a Markdown code fence is stripped and prose around the value ignored. It
// throws ValueError with a Chinese text that tells an empty reply, a reply
// without JSON, a cut-off reply and malformed JSON apart.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq {

Json extract_json(const QString& text);

}  // namespace cq
