// The history of modified pictures on disk: every modification of a finished
// picture keeps its files in a folder tree beside the data file that holds
// the picture's record, "{folder of the data file}/历史记录/成图修改/{sub-folder}",
// and each result picture has an `ImageMeta` sidecar ("{name}.meta.json")
// saying what produced it, so that it can be put back or made again later.
// The sidecar is written when the job is queued, before its picture exists:
// an entry is listed only once its picture is there. A sidecar comes with
// the project and may be edited or copied from elsewhere: its paths only
// tell which picture an entry was made from, they never lead to a file that
// is opened, applied or deleted. An entry is the picture found on disk.
// Used from the GUI thread; every file error is swallowed (an empty map, a
// skipped folder, false).
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cq::image_history {

inline const QString HISTORY_ROOT = QStringLiteral("历史记录");
inline const QString HISTORY_DIR = QStringLiteral("成图修改");
inline const QString META_EXT = QStringLiteral(".meta.json");
// Edge of the history's thumbnails, in pixels.
inline constexpr int THUMB_SIZE = 160;

// The extensions listed (lower case, with the dot).
const QStringList& IMAGE_EXTS();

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
// The sidecar's object; an empty object when it is missing, unreadable or
// holds anything but an object.
Json read_image_meta(const QString& meta_path);

// What a result's file name tells without its sidecar. The name is
// "{original stem}_{model}_{ratio}[_{resolution}]_{yyyyMMdd_HHmmss}" with
// "-" of the model as "_" and ":" of the ratio as "x"; it is read from the
// right by pattern (time stamp, then an optional resolution such as "2K",
// then the ratio). Both the stem and the model may hold "_", so the model
// is told apart only by `original_stem` (when the name starts with it) or
// by the end of the remaining text matching a known image model (then the
// model's own id is given); otherwise `model` is empty and `original_name`
// holds the rest. A name without a time stamp and ratio gives only
// {original_name: the whole stem}.
Json parse_meta_from_filename(const QString& filename, const QString& original_stem = QString());

// Marked copies beside the results ("{stem}_annotated",
// "{stem}_modified_{yyyyMMdd_HHmmss}" with an optional "_{n}"), which are
// never listed as results.
bool is_annotation_stem(const QString& stem);

// Whether `path` is a file of the history of `base_dir` (see
// get_history_root): it and its folder lie in the root or a folder below it
// once normalised with links and ".." resolved.
bool is_in_history(const QString& base_dir, const QString& path);

// The entries of the history, newest first (by modification time; equal
// times keep the listing order): the sidecar's map, or the parsed file name
// with an empty `original_path`, with `file_path`, `filename` and `subdir`
// those of the picture on disk and `mtime` (seconds) where the map lacks it.
// A picture that lies outside the root once its links are resolved is left
// out. `subdir`: only that folder of the root, else every direct
// sub-folder. `original_path`: only the history of that picture — the
// entries made from it or from any picture it was itself made from, followed
// back through the sidecars of the entries listed (`original_path` and
// `root_original_path`, compared normalised; a loop or a chain longer than
// MAX_LINEAGE pictures ends there); an entry without a sidecar counts when
// its name starts with the stem of one of those pictures and "_".
inline constexpr int MAX_LINEAGE = 64;
Json scan_modified_images(const QString& base_dir, const std::optional<QString>& subdir = std::nullopt,
                          const std::optional<QString>& original_path = std::nullopt);

// Removes the picture and its sidecar (its marked copy stays); false when
// the picture is not a file of the history of `base_dir` (is_in_history) or
// a removal failed.
bool delete_modified_image(const QString& base_dir, const QString& file_path);

// Whether the file reads as a picture by its content. Files a sidecar names
// are sent to the gateway only when this holds.
bool decodes_as_picture(const QString& path);

}  // namespace cq::image_history
