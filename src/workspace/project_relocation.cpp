#include "workspace/project_relocation.h"

#include "data/text_codec.h"

#include <QHash>
#include <QSet>

#include <utility>

namespace cq::project_relocation {
namespace {

QChar separator(const PathRule& rule)
{
    return rule.style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

QString normal(const QString& path, const PathRule& rule)
{
    return normalize_path(path, rule.style);
}

// The text under which two paths compare.
QString key(const QString& normal_path, const PathRule& rule)
{
    return rule.name_case == FileNameCase::Insensitive ? normal_path.toLower() : normal_path;
}

// The root part of a normalised absolute path ("/", "C:\", "\\server\share\"),
// or "" when the path is not absolute by the rule.
QString root_of(const QString& p, const PathRule& rule)
{
    if (rule.style == PathStyle::Posix)
        return p.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    if (p.size() >= 3 && p[0].isLetter() && p[1] == QLatin1Char(':') && p[2] == QLatin1Char('\\'))
        return p.left(3);
    if (p.startsWith(QStringLiteral("\\\\"))) {
        const int share = p.indexOf(QLatin1Char('\\'), 2);
        const int end = share < 0 ? -1 : p.indexOf(QLatin1Char('\\'), share + 1);
        return end < 0 ? QString() : p.left(end + 1);
    }
    return QString();
}

// `path` relative to `folder` when it lies under it (both normalised), else "".
QString inside(const QString& path, const QString& folder, const PathRule& rule)
{
    if (folder.isEmpty() || path.size() <= folder.size() + 1)
        return QString();
    const QString prefix = folder.endsWith(separator(rule)) ? folder : folder + separator(rule);
    if (!key(path, rule).startsWith(key(prefix, rule)))
        return QString();
    return path.mid(prefix.size());
}

// The folders above a normalised absolute path, nearest first, without its
// root.
QStringList folders_above(const QString& path, const PathRule& rule)
{
    QStringList out;
    const int root = static_cast<int>(root_of(path, rule).size());
    for (int end = path.lastIndexOf(separator(rule)); end >= root; end = path.lastIndexOf(separator(rule), end - 1))
        out << path.left(end);
    return out;
}

QString joined(const QString& folder, const QString& relative, const PathRule& rule)
{
    return normal(folder + separator(rule) + relative, rule);
}

// The code point of the UTF-8 sequence at text[i] and its length, or a
// length of 0 for a broken sequence.
std::pair<uint, size_t> code_point_at(const std::string& text, size_t i)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (p[i] < 0x80)
        return {p[i], 1};
    const size_t length = utf8_sequence_length(p, i, text.size());
    if (length == 0)
        return {0, 0};
    uint c = p[i] & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k)
        c = (c << 6) | (p[i + k] & 0x3F);
    return {c, length};
}

// A quick look before a text is normalised: prompts, passages and names, by
// far most of the texts of a storyboard, never start like an absolute path
// ("/", "\\" or a drive letter and ":" after any blanks). It reads the text
// as stored, so they are never turned into QStrings.
bool may_be_absolute(const std::string& text)
{
    size_t i = 0;
    uint c = 0;
    for (;;) {
        if (i >= text.size())
            return false;
        const auto [code, length] = code_point_at(text, i);
        // A broken sequence reads as U+FFFD, and beyond U+FFFF a QString
        // holds a surrogate first: neither a blank, a slash nor a letter.
        if (length == 0 || code > 0xFFFF)
            return false;
        i += length;
        c = code;
        if (!QChar::isSpace(c))
            break;
    }
    if (c == '/' || c == '\\')
        return true;
    if (!QChar::isLetter(c) || i >= text.size())
        return false;
    const auto [next, length] = code_point_at(text, i);
    return length != 0 && next == ':';
}

template <class Visit>
void for_each_text(Json& value, Visit visit)
{
    if (value.is_string()) {
        visit(value);
    } else if (value.is_array() || value.is_object()) {
        for (Json& child : value)
            for_each_text(child, visit);
    }
}

// find_old_folder of paths and a project folder already normalised by the rule.
QString old_folder_of(const QStringList& paths, const QString& here, const FileExists& exists, const PathRule& rule)
{
    if (root_of(here, rule).isEmpty())
        return QString();
    const QString here_key = key(here, rule);
    // A folder at or above the project's own cannot be where it came from.
    QSet<QString> excluded{here_key};
    for (const QString& above : folders_above(here, rule))
        excluded.insert(key(above, rule));

    QHash<QString, int> votes;   // folder key -> paths it explains
    QHash<QString, QString> as;  // folder key -> the folder as written
    QSet<QString> seen;
    int sampled = 0;
    for (const QString& path : paths) {
        if (root_of(path, rule).isEmpty() || !inside(path, here, rule).isEmpty())
            continue;
        if (seen.contains(key(path, rule)))
            continue;
        seen.insert(key(path, rule));
        if (++sampled > MAX_SAMPLED_PATHS)
            break;
        for (const QString& folder : folders_above(path, rule)) {
            const QString folder_key = key(folder, rule);
            if (excluded.contains(folder_key))
                continue;
            if (exists(joined(here, inside(path, folder, rule), rule))) {
                ++votes[folder_key];
                as.insert(folder_key, folder);
            }
        }
    }
    QString best;
    int best_votes = 0;
    for (auto it = votes.constBegin(); it != votes.constEnd(); ++it) {
        const QString& folder = as[it.key()];
        const bool better = it.value() > best_votes ||
                            (it.value() == best_votes &&
                             (folder.size() < best.size() || (folder.size() == best.size() && folder < best)));
        if (better) {
            best = folder;
            best_votes = it.value();
        }
    }
    return best;
}

// relocated_path with both folders already normalised by the rule.
QString relocated_from(const QString& path, const QString& old_folder, const QString& new_folder,
                       const FileExists& exists, const PathRule& rule)
{
    if (old_folder.isEmpty() || new_folder.isEmpty())
        return QString();
    const QString relative = inside(normal(path, rule), old_folder, rule);
    if (relative.isEmpty())
        return QString();
    const QString moved = joined(new_folder, relative, rule);
    return exists(moved) ? moved : QString();
}

}  // namespace

QString find_old_folder(const QStringList& paths, const QString& project_folder, const FileExists& exists,
                        const PathRule& rule)
{
    QStringList normal_paths;
    normal_paths.reserve(paths.size());
    for (const QString& path : paths)
        normal_paths << normal(path, rule);
    return old_folder_of(normal_paths, normal(project_folder, rule), exists, rule);
}

QString relocated_path(const QString& path, const QString& old_folder, const QString& new_folder,
                       const FileExists& exists, const PathRule& rule)
{
    return relocated_from(path, normal(old_folder, rule), normal(new_folder, rule), exists, rule);
}

void collect_absolute_paths(const Json& value, QStringList& out, const PathRule& rule)
{
    if (value.is_string()) {
        if (!may_be_absolute(value.get_ref<const std::string&>()))
            return;
        const QString text = qs(value.get_ref<const std::string&>());
        if (text.contains(QLatin1Char('\n')))
            return;
        QString path = normal(text, rule);
        if (!root_of(path, rule).isEmpty())
            out << std::move(path);
    } else if (value.is_array() || value.is_object()) {
        for (const Json& child : value)
            collect_absolute_paths(child, out, rule);
    }
}

int relocate_paths(Json& value, const QString& old_folder, const QString& new_folder, const FileExists& exists,
                   const PathRule& rule)
{
    const QString from = normal(old_folder, rule);
    const QString to = normal(new_folder, rule);
    int changed = 0;
    for_each_text(value, [&](Json& text) {
        if (!may_be_absolute(text.get_ref<const std::string&>()))
            return;
        const QString was = qs(text.get_ref<const std::string&>());
        const QString moved = relocated_from(was, from, to, exists, rule);
        if (!moved.isEmpty()) {
            text = ss(moved);
            ++changed;
        }
    });
    return changed;
}

Outcome relocate_project(Json& project, const QString& project_file, const std::vector<Document>& documents,
                         const FileExists& exists, const PathRule& rule)
{
    Outcome outcome;
    const QString project_path = normal(project_file, rule);
    const QString root = root_of(project_path, rule);
    const int cut = project_path.lastIndexOf(separator(rule));
    if (root.isEmpty() || cut < root.size())
        return outcome;  // not absolute, or a project file in a root folder
    const QString here = project_path.left(cut);

    // Only the project's own documents take part.
    std::vector<const Document*> own;
    for (const Document& d : documents) {
        if (d.data && !inside(normal(d.path, rule), here, rule).isEmpty())
            own.push_back(&d);
    }
    Json* script = nullptr;
    if (project.is_object() && project.contains("files") && project["files"].is_object()) {
        Json& files = project["files"];
        if (files.contains("script") && files["script"].is_string())
            script = &files["script"];
    }

    QStringList paths;
    if (script)
        collect_absolute_paths(*script, paths, rule);
    for (const Document* d : own)
        collect_absolute_paths(*d->data, paths, rule);
    outcome.old_folder = old_folder_of(paths, here, exists, rule);
    if (outcome.old_folder.isEmpty())
        return outcome;

    if (script && relocate_paths(*script, outcome.old_folder, here, exists, rule) > 0) {
        outcome.script_changed = true;
        ++outcome.changed;
    }
    for (const Document* d : own) {
        const int n = relocate_paths(*d->data, outcome.old_folder, here, exists, rule);
        if (n > 0) {
            outcome.changed += n;
            outcome.changed_kinds << d->kind;
        }
    }
    return outcome;
}

}  // namespace cq::project_relocation
