// Where the program keeps its own files, and the clock. Both are seams for
// tests: the program folder can be overridden, and time can be frozen or
// stepped so that waits and time stamps are deterministic.
#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace cq {

// The folder of the executable (or the override). Holds the task file,
// knowledge_base/, logs/, app_icon.ico and version.json.
QString program_dir();
void set_program_dir_override(const QString& dir);  // empty clears it

// The folder of program-owned log files (created on demand; may fail).
QString logs_dir();

// The folder `name` beside a data file, where generated files go; under
// "Documents/Framemoor" in the home folder while there is no file yet.
QString output_folder_beside(const QString& data_file, const QString& name);

using Clock = std::chrono::system_clock;

// Now, through the seam.
Clock::time_point now();
// Sleep, through the seam (a test clock advances instead of waiting).
void sleep_for(std::chrono::milliseconds d);

struct ClockHooks {
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// Installs test hooks; an empty hook restores the real clock.
void set_clock_hooks(ClockHooks hooks);

}  // namespace cq
