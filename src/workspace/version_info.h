// The program's version stamp. At every start the version in version.json
// (program folder) is compared with the executable's modification time: a
// new executable raises the patch number. The texts shown in the About box
// are kept here for the life of the process.
#pragma once

#include <QDateTime>
#include <QString>

namespace cq {

struct VersionStamp {
    QString version;    // "major.minor.patch" as handed out
    QDateTime release;  // the executable's modification time, local
};

// "2.5" -> "2.5.1", "3.4.5.6" -> "3.4.6"; a part that is not a whole number
// makes it "1.0.1".
QString bump_patch_version(const QString& version);

// Reads `version_file`, bumps the version when `program_file` changed by more
// than one second since the last start, writes the record back (extra keys
// kept) and returns the stamp. Never throws: an unreadable or malformed file
// gives the defaults, an unreadable program time gives the current time, and
// a failed write is ignored.
VersionStamp load_or_bump_version(const QString& version_file, const QString& program_file);

// The same for version.json in the program folder and the running executable.
VersionStamp _load_or_bump_version();

// The texts of the About box, set once at start-up.
void set_app_version(const VersionStamp& stamp);
QString APP_VERSION();
QString APP_RELEASE_DATE();  // "%Y-%m-%d %H:%M:%S"

}  // namespace cq
