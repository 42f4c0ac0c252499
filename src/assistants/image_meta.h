// The history of modified pictures on disk: every modification of a finished
// picture keeps its files in a folder tree beside the data file that holds
// the picture's record, "{folder of the data file}/历史记录/成图修改/{sub-folder}",
// and each result picture has an `ImageMeta` sidecar ("{name}.meta.json")
// saying what produced it, so that it can be put back or made again later.
// The sidecar is written when the job is queued, before its picture exists.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq::image_history {

inline const QString HISTORY_ROOT = QStringLiteral("历史记录");
inline const QString HISTORY_DIR = QStringLiteral("成图修改");
inline const QString META_EXT = QStringLiteral(".meta.json");

// "{base_dir}/历史记录/成图修改"; a `base_dir` that already ends in those two
// folders is the root itself. Empty for an empty argument.
QString get_history_root(const QString& base_dir);
// The root joined with `subdir`, or empty when the root is.
QString get_history_subdir(const QString& base_dir, const QString& subdir);
// The sidecar of a picture: its path without the extension, plus ".meta.json".
QString meta_path_for(const QString& image_path);
// Writes `meta` as the sidecar of the picture at `save_path` (UTF-8, indent 2,
// non-ASCII kept). Errors are only logged: without a sidecar the history
// falls back to the picture's file name.
void save_image_meta(const QString& save_path, const Json& meta);

}  // namespace cq::image_history
