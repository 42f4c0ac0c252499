/*
 * Normalises paths as text, derives names and comparison keys from them, and opens a file's folder
 * on the desktop. Most text functions take a style or rule as a parameter, with short overloads
 * that pass the platform's own, so Windows rules can be applied on any system. Normalising works
 * on the string alone and resolves no links; the disk is consulted only for validity checks and
 * for showing a location. For the latter, file_location_command chooses the command and
 * open_file_location runs it.
 */
#include "data/path_utils.h"

#include "data/app_paths.h"
#include "data/json_values.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace cq {

PathStyle native_path_style()
{
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

// The case rule is fixed per platform; the volume that holds a file isn't asked.
PathRule native_path_rule()
{
#if defined(_WIN32)
    return {PathStyle::Windows, FileNameCase::Insensitive};
#elif defined(__APPLE__)
    return {PathStyle::Posix, FileNameCase::Insensitive};
#else
    return {PathStyle::Posix, FileNameCase::Sensitive};
#endif
}

DesktopKind native_desktop()
{
#if defined(_WIN32)
    return DesktopKind::Windows;
#elif defined(__APPLE__)
    return DesktopKind::MacOS;
#else
    return DesktopKind::Other;
#endif
}

#ifndef _WIN32
std::string to_native_path(const QString& p)
{
    // Uses Qt's own file name encoding, so that std::filesystem and stat are given the same name
    // that Qt's file classes use.
    return QFile::encodeName(p).toStdString();
}
#endif

namespace {

// Drive or UNC prefix of a Windows path whose separators are already "\".
QString split_drive(const QString& p, QString* rest)
{
    const QChar sep = QLatin1Char('\\');
    if (p.size() >= 2) {
        // Exactly two leading separators start a UNC path. "\\server\share\a" splits into
        // "\\server\share" and "\a"; with three or more, nothing is split off.
        if (p.startsWith(QStringLiteral("\\\\")) && (p.size() < 3 || p[2] != sep)) {
            const int index = p.indexOf(sep, 2);
            // A server without a share, or with an empty one as tested below, is no complete
            // prefix, so the whole path goes to rest.
            if (index == -1) {
                *rest = p;
                return QString();
            }
            int index2 = p.indexOf(sep, index + 1);
            if (index2 == index + 1) {
                *rest = p;
                return QString();
            }
            if (index2 == -1)
                index2 = p.size();
            *rest = p.mid(index2);
            return p.left(index2);
        }
        // Only the two characters are split off: "C:\a" leaves "\a", and "C:a", relative to the
        // drive's current folder, leaves "a". The caller needs that difference.
        if (p[1] == QLatin1Char(':')) {
            *rest = p.mid(2);
            return p.left(2);
        }
    }
    *rest = p;
    return QString();
}

QString normalize_windows(QString path)
{
    const QChar sep = QLatin1Char('\\');
    path.replace(QLatin1Char('/'), sep);
    // Device paths are taken literally.
    if (path.startsWith(QStringLiteral("\\\\.\\")) || path.startsWith(QStringLiteral("\\\\?\\")))
        return path;
    QString rest;
    QString prefix = split_drive(path, &rest);
    // Leading separators collapse into one that joins the prefix, which from then on marks the
    // path as rooted.
    if (rest.startsWith(sep)) {
        prefix += sep;
        int k = 0;
        while (k < rest.size() && rest[k] == sep)
            ++k;
        rest = rest.mid(k);
    }
    QStringList comps = rest.split(sep);
    int i = 0;
    // Parts are removed in place, and i stays put after a removal because the next part has moved
    // into its position. "C:/a/./b/../c" ends as "C:\a\c".
    while (i < comps.size()) {
        if (comps[i].isEmpty() || comps[i] == QLatin1String(".")) {
            comps.removeAt(i);
        } else if (comps[i] == QLatin1String("..")) {
            // A ".." cancels the part before it unless that is itself a kept "..". Both go, and i
            // steps back by one to reach the part that followed them.
            if (i > 0 && comps[i - 1] != QLatin1String("..")) {
                comps.removeAt(i);
                comps.removeAt(i - 1);
                --i;
            } else if (i == 0 && prefix.endsWith(sep)) {
                // Nothing lies above a root, so "C:\..\x" becomes "C:\x". In "..\x" or "C:..\x"
                // the ".." has a meaning and is kept.
                comps.removeAt(i);
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    // A path that cancels itself out, such as "a\..", means the current folder. With a prefix, the
    // prefix alone is enough.
    if (prefix.isEmpty() && comps.isEmpty())
        comps.append(QStringLiteral("."));
    return prefix + comps.join(sep);
}

// True when `path` is its own normal form: at most one "/" in front, and
// no empty, "." or ".." part (so none at the end either). Most stored paths
// are, and they are returned as they are, without splitting and joining.
bool is_normal_posix(const QString& path)
{
    const int n = path.size();
    int part = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    // A lone "/" has no part to check and is left to the slow route, which returns "/" as well.
    if (part == n)
        return false;
    // Runs to n inclusive, so the end closes the last part like a separator. For "a/" that last
    // part has length 0, and the path is rejected.
    for (int i = part; i <= n; ++i) {
        if (i < n && path[i] != QLatin1Char('/'))
            continue;
        const int length = i - part;
        // The length test must come first: with an empty part at the end, path[part] would lie
        // outside the string. A name like ".git" passes, since only "." and ".." are refused.
        if (length == 0 ||
            (path[part] == QLatin1Char('.') && (length == 1 || (length == 2 && path[part + 1] == QLatin1Char('.')))))
            return false;
        part = i + 1;
    }
    return true;
}

QString normalize_posix(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral(".");
    if (is_normal_posix(path))
        return path;
    int initial = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    // POSIX gives exactly two leading slashes a meaning of their own, so "//a" stays as it is
    // while "///a" becomes "/a".
    if (initial && path.startsWith(QStringLiteral("//")) && !path.startsWith(QStringLiteral("///")))
        initial = 2;
    QStringList out;
    for (const QString& comp : path.split(QLatin1Char('/'))) {
        if (comp.isEmpty() || comp == QLatin1String("."))
            continue;
        // A ".." is kept only where nothing can be cancelled: at the start of a relative path or
        // after another kept "..". So "../a/../../b" gives "../../b", while in "/../a" it is
        // dropped and "/a" remains.
        if (comp != QLatin1String("..") || (!initial && out.isEmpty()) ||
            (!out.isEmpty() && out.last() == QLatin1String(".."))) {
            out.append(comp);
        } else if (!out.isEmpty()) {
            out.removeLast();
        }
    }
    QString result = out.join(QLatin1Char('/'));
    if (initial)
        result = QString(initial, QLatin1Char('/')) + result;
    return result.isEmpty() ? QStringLiteral(".") : result;
}

}  // namespace

QString path_dirname(const QString& p)
{
    const bool windows = native_path_style() == PathStyle::Windows;
    auto is_sep = [windows](QChar c) { return c == QLatin1Char('/') || (windows && c == QLatin1Char('\\')); };
    int i = p.size() - 1;
    while (i >= 0 && !is_sep(p[i]))
        --i;
    QString head = p.left(i + 1);
    int end = head.size();
    // Trailing separators are cut, but a head made of separators alone is returned whole: "/a/b"
    // gives "/a", "/a" gives "/", and a bare "a" gives an empty string.
    while (end > 0 && is_sep(head[end - 1]))
        --end;
    return end == 0 ? head : head.left(end);
}

QString normalize_path(const QString& path, PathStyle style)
{
    if (path.isEmpty())
        return path;
    // An empty path stays empty, but one made only of blanks is trimmed to nothing here and comes
    // out as ".".
    const QString trimmed = trim_unicode(path);
    return style == PathStyle::Windows ? normalize_windows(trimmed) : normalize_posix(trimmed);
}

QString normalize_path(const QString& path)
{
    return normalize_path(path, native_path_style());
}

QString normalize_path_keep_blanks(const QString& path, PathStyle style)
{
    if (path.isEmpty())
        return path;
    // Leading and trailing blanks can be part of a real file name, so "a " and "a" remain two
    // different paths here.
    return style == PathStyle::Windows ? normalize_windows(path) : normalize_posix(path);
}

QString normalize_path_keep_blanks(const QString& path)
{
    return normalize_path_keep_blanks(path, native_path_style());
}

QString same_file_key(const QString& path, const PathRule& rule)
{
    if (path.isEmpty())
        return QString();
    // Compares by text only, so the files need not exist, and a link and its target get different
    // keys. With the Windows rule "C:/A/./b.MP4" becomes "c:\a\b.mp4".
    const QString normal = normalize_path(path, rule.style);
    return rule.name_case == FileNameCase::Insensitive ? normal.toLower() : normal;
}

QString path_file_name(const QString& path, PathStyle style)
{
    const int slash = style == PathStyle::Windows
                          ? std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')))
                          : path.lastIndexOf(QLatin1Char('/'));
    // With no separator found slash is -1, so mid(0) returns the whole text. A path ending in a
    // separator gives an empty name.
    return path.mid(slash + 1);
}

QString file_stem(const QString& path, PathStyle style)
{
    // Normalising first removes a trailing separator, so "/a/b.x/" still yields the name "b.x".
    const QString name = path_file_name(normalize_path(path, style), style);
    int first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The leading dots belong to the name: ".bashrc" is returned whole, "a.tar.gz" gives "a.tar",
    // and "..a.b" gives "..a".
    return dot > first ? name.left(dot) : name;
}

QString file_stem(const QString& path)
{
    return file_stem(path, native_path_style());
}

bool is_file_path_valid(const QString& path)
{
    return valid_file_info(path).has_value();
}

std::optional<QFileInfo> valid_file_info(const QString& path)
{
    // System calls end a name at its first zero character, so such a path could refer to a
    // different, shorter one.
    if (path.isEmpty() || path.contains(QChar(0)))
        return std::nullopt;
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    // Handing back the QFileInfo lets the caller go on with the object already queried, without
    // building a second one.
    return info;
}

QString get_app_icon_path()
{
    return QDir(program_dir()).filePath(QStringLiteral("app_icon.ico"));
}

std::optional<FileLocationCommand> file_location_command(const QString& path, DesktopKind desktop)
{
    if (path.isEmpty())
        return std::nullopt;
    // A path of blanks becomes "." here. It is no regular file and has no folder part, so it ends
    // in nullopt below.
    const QString p = normalize_path(trim_unicode(path));
    if (p.isEmpty())
        return std::nullopt;
    const QString folder = path_dirname(p);
    const bool has_folder = !folder.isEmpty();
    // When the file is gone, its folder is opened instead, provided that still exists.
    if (!is_file_path_valid(p)) {
        if (!has_folder || !QFileInfo(folder).isDir())
            return std::nullopt;
        switch (desktop) {
        case DesktopKind::Windows:
            // An empty program name tells open_file_location to open the folder through
            // QDesktopServices.
            return FileLocationCommand{QString(), {}, folder};
        case DesktopKind::MacOS:
            return FileLocationCommand{QStringLiteral("open"), {folder}, QString()};
        case DesktopKind::Other:
            return FileLocationCommand{QStringLiteral("xdg-open"), {folder}, QString()};
        }
        return std::nullopt;
    }
    switch (desktop) {
    case DesktopKind::Windows:
        return FileLocationCommand{QStringLiteral("explorer"), {QStringLiteral("/select,"), p}, QString()};
    case DesktopKind::MacOS:
        return FileLocationCommand{QStringLiteral("open"), {QStringLiteral("-R"), p}, QString()};
    case DesktopKind::Other:
        // xdg-open has no way to select a file, so only the folder is opened; a bare name offers
        // no folder to pass.
        if (!has_folder)
            return std::nullopt;
        return FileLocationCommand{QStringLiteral("xdg-open"), {folder}, QString()};
    }
    return std::nullopt;
}

void open_file_location(const QString& path)
{
    const auto cmd = file_location_command(path, native_desktop());
    if (!cmd)
        return;
    bool ok = false;
    QString why;
    if (cmd->program.isEmpty()) {
        ok = QDesktopServices::openUrl(QUrl::fromLocalFile(cmd->folder));
        why = QStringLiteral("无法打开文件夹 %1").arg(cmd->folder);
    } else {
        QProcess proc;
        proc.setProgram(cmd->program);
        proc.setArguments(cmd->arguments);
        // Detached, so the file manager outlives proc and isn't waited for. The result only tells
        // whether it started.
        ok = proc.startDetached();
        why = proc.errorString();
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", QStringLiteral("打开文件所在位置失败: %1").arg(why).toUtf8().constData());
}

QString replace_forbidden_name_chars(QString text)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    // The text is taken by value, so only this copy changes. Each forbidden character gives one
    // "_", which keeps the length: "a:b?" becomes "a_b_".
    for (QChar& c : text) {
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    }
    return text;
}

QString safe_file_name_part(const QString& text, const QString& fallback)
{
    // Separators are replaced before the checks, so "../x" becomes ".._x" and can't lead to
    // another folder. The fallback is returned as given, so callers must pass a usable name.
    const QString part = trim_unicode(replace_forbidden_name_chars(text));
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return fallback;
    return part;
}

QString task_path_key(const QString& path)
{
    if (path.isEmpty())
        return QString();
    // Lowercased on every platform, unlike same_file_key, which asks the rule. Blanks are kept, so
    // names that differ only in a trailing blank have separate keys.
    return normalize_path_keep_blanks(path).toLower();
}

}  // namespace cq
