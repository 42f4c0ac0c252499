// The recent projects: at most five project file paths, newest first, in
// settings store B (QSettings "Quilframe"/"Quilframe", key
// `recent_projects`). That store is spelled differently from the window's
// own store A ("Quillframe"/"MainWindow") and holds nothing else; the two are
// kept apart on purpose.
#pragma once

#include <QString>
#include <QStringList>

namespace cq {

inline constexpr const char* RECENT_PROJECTS_KEY = "recent_projects";
inline constexpr int MAX_RECENT_PROJECTS = 5;

// The stored list, newest first, without entries that are empty or name no
// existing file, cut to MAX_RECENT_PROJECTS. A single stored text counts as
// a one-item list.
QStringList get_recent_projects();

// Puts the normalised path first (an empty path does nothing), removing an
// equal entry, and stores the list cut to MAX_RECENT_PROJECTS. Entries whose
// files are gone drop out on the way.
void add_recent_project(const QString& project_path);

}  // namespace cq
