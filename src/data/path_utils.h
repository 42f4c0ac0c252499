// The one path normaliser and the small file helpers every module uses.
// normalize_path is a pure function of (path, style) so the Windows rules are
// exercised on every platform.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <optional>

namespace cq {

enum class PathStyle { Windows, Posix };
enum class DesktopKind { Windows, MacOS, Other };

PathStyle native_path_style();
DesktopKind native_desktop();

// How the file names of a platform compare.
enum class FileNameCase { Sensitive, Insensitive };

struct PathRule {
    PathStyle style = PathStyle::Posix;
    FileNameCase name_case = FileNameCase::Sensitive;
};
// Windows and macOS ignore letter case in file names; other systems do not.
PathRule native_path_rule();

// Trimmed of Unicode blanks and normalised lexically: separators unified and
// collapsed, "." removed, "x/.." folded, trailing separator dropped. Not made
// absolute; case unchanged. Empty stays empty; blanks only become ".".
QString normalize_path(const QString& path, PathStyle style);
QString normalize_path(const QString& path);

// The same without the trimming: blanks at either end stay part of the name.
QString normalize_path_keep_blanks(const QString& path, PathStyle style);
QString normalize_path_keep_blanks(const QString& path);

// Whether two paths name one file, as far as their text tells: normalised,
// and lower-cased only where the rule's file names ignore case. "" for an
// empty path.
QString same_file_key(const QString& path, const PathRule& rule = native_path_rule());

// The folder part of a path as written ("" for a bare file name, "/" for a
// file in the root); no file-system access.
QString path_dirname(const QString& path);

// The last component of a path as written ("" when it ends in a separator).
QString path_file_name(const QString& path, PathStyle style);

// The file name of a path without its last extension; a leading dot does not
// start an extension (".cover" stays ".cover"). The path is normalised first.
QString file_stem(const QString& path, PathStyle style);
QString file_stem(const QString& path);

// True for a non-empty path of an existing regular file; any error is false.
bool is_file_path_valid(const QString& path);
// The same look, keeping what it found of the file (size, time, full path)
// for a caller that needs it too; nothing when the path is not valid.
std::optional<QFileInfo> valid_file_info(const QString& path);

// "app_icon.ico" in the program folder.
QString get_app_icon_path();

// How the task list and the generation results compare data files: empty
// stays empty, otherwise normalised (blanks at either end kept) and
// lower-cased.
QString task_path_key(const QString& path);

// What an output file name may hold of a text: \ / : * ? " < > | become "_".
QString replace_forbidden_name_chars(QString text);
// A name part of an output file: the forbidden characters replaced, then
// trimmed; an empty result, "." or ".." gives `fallback`, so a part can
// never climb out of the folder it is placed in.
QString safe_file_name_part(const QString& text, const QString& fallback);

// What open_file_location starts: a program with its arguments, or a folder
// to open with the desktop's default action.
struct FileLocationCommand {
    QString program;  // empty: open `folder` with the desktop
    QStringList arguments;
    QString folder;
};
std::optional<FileLocationCommand> file_location_command(const QString& path, DesktopKind desktop);

// Reveals a file in the system's file manager (its folder when the file is
// gone). Started directly, never through a shell; failures go to the console.
void open_file_location(const QString& path);

// A path as the C++ standard library wants it on this platform.
#ifdef _WIN32
inline std::wstring to_native_path(const QString& p)
{
    return p.toStdWString();
}
#else
std::string to_native_path(const QString& p);
#endif

}  // namespace cq
