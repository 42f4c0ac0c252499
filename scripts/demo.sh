#!/usr/bin/env bash
# Starts the workbench on the bundled sample project with a throw-away
# per-user folder and a throw-away program folder (its job queue and logs),
# so the demo never touches the user's own settings and leaves no jobs in
# the build folder. The local stand-in gateway runs beside it, and the
# throw-away settings point the workbench at it.
set -euo pipefail
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "make demo: no display (DISPLAY or WAYLAND_DISPLAY is unset); start it from a desktop session or under xvfb-run" >&2
  exit 1
fi
[[ ${1:-} == --check-display ]] && exit 0
build_dir=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/scripts/sandbox.sh"
sandbox_start "$build_dir" "demo-key-for-the-local-stand-in"
sandbox_program "$build_dir"
echo "Stand-in gateway: http://127.0.0.1:$port"

# The sample project, reopened as the last project, in a private D-Bus
# session whose keyring takes the demo's key.
sandbox_open_sample "$root"
sandbox_session "$program"
