// The storyboard spreadsheet: the styled workbook a split reaches the user
// in, and reading a storyboard back into table rows.
//  - `write_storyboard_excel`: one sheet "分镜表", the 25 headers in a bold
//    white row on dark blue, frozen; wrapped, top-aligned data cells; fixed
//    column widths. The workbook is built in a temporary folder and then
//    replaces the target atomically, so a failed write never leaves half a
//    workbook behind;
//  - `save_with_auto_rename`: writes any output file, moving on to
//    "{base}_1{ext}" … "{base}_50{ext}" while the target is held by another
//    program (a spreadsheet open in an office program);
//  - `load_storyboard_rows`: rows from a workbook's first sheet (values as
//    saved) or from a storyboard JSON file (shots turned into cells).
// A shot's dialogue cell carries its narration as a "旁白" line first, and
// every line uses the full-width colon of the table's grammar, so that a
// storyboard written out and imported again gives back the same shots.
#pragma once

#include "data/errors.h"
#include "data/json_values.h"

#include <QHash>
#include <QString>

#include <functional>

namespace cq::storyboard_excel {

// Column widths in spreadsheet units by header; other headers get 14.
const QHash<QString, double>& V8_COLUMN_WIDTHS();
inline constexpr double DEFAULT_COLUMN_WIDTH = 14;

// Writes the workbook of these rows (keys outside the 25 headers are not
// written), creating missing folders and replacing an existing file; returns
// `excel_path`. Throws PermissionError when the target may not be replaced,
// OsError for other failures of the file system or the spreadsheet writer.
QString write_storyboard_excel(const Json& rows, const QString& excel_path);

// True when the file exists and cannot be opened for appending.
bool _file_locked(const QString& path);

using SaveFunc = std::function<void(const QString& path)>;
using LogFunc = std::function<void(const QString& line)>;

// Calls `save_func` on the target, else on the numbered names, skipping a
// locked candidate or one `save_func` refuses with PermissionError (other
// errors propagate). Returns the path written; says in `log` (standard
// output when empty) when it is not the target. Throws PermissionError when
// every candidate fails.
QString save_with_auto_rename(const SaveFunc& save_func, const QString& path, const LogFunc& log = {},
                              const QString& label = QStringLiteral("输出文件"), int max_tries = 50);

// A non-empty list of table rows read from a workbook (".xlsx"/".xls") or a
// storyboard JSON file. Throws ValueError with a Chinese text for an empty or
// unusable input; the reader's own errors (xlsx::XlsxError) pass unchanged.
Json load_storyboard_rows(const QString& path);

// A reference cell from a shot's reference list: "{name}:{path}" or the bare
// name per item, joined by "；" and a line feed.
QString _refs_to_cell(const Json& refs, const char* name_key);
// The dialogue lines of `ve_speech_list`, one per item with a speaker.
QString _speeches_to_dialogue(const Json& speeches);
// The shot's narration (`speech`, `speech_en`) as one "旁白" line, or "".
QString _narration_to_dialogue(const Json& shot);
// The whole dialogue cell of a shot: its narration line, then its dialogue.
QString _shot_dialogue_cell(const Json& shot);

}  // namespace cq::storyboard_excel
