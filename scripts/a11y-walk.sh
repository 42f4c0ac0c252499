#!/usr/bin/env bash
# Runs the workbench on the sample project with its accessibility bridge on,
# reads its whole accessibility tree over AT-SPI as a screen reader would and
# opens every menu command's window to read it too (scripts/a11y_walk.py).
# Meant for the AddressSanitizer build (`make a11y-walk`): a memory fault
# found on the way fails the run with the sanitizer's report. Everything runs
# with a throw-away per-user folder, a private session bus and, without a
# display, a virtual one.
#   scripts/a11y-walk.sh [build-dir] [-- walker options, e.g. --only 知识库配置 --verbose]
set -euo pipefail
build_dir=$(cd "${1:-build-asan}" && pwd)
shift || true
[[ ${1:-} == -- ]] && shift
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$build_dir" -- "$@"
fi
for tool in /usr/libexec/at-spi-bus-launcher xdotool; do
  command -v "$tool" >/dev/null || { echo "a11y-walk: $tool is missing (apt-get install at-spi2-core xdotool)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "a11y-walk: python3-pyatspi is missing" >&2; exit 1; }

source "$root/scripts/sandbox.sh"
sandbox_start "$build_dir" "a11y-walk-key-for-the-local-stand-in"
sandbox_program "$build_dir"
sandbox_open_sample "$root"

export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:log_path=$scratch/asan}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:log_path=$scratch/asan}

set +e
sandbox_session bash -c '
  "$1" >"$2/cinequill.log" 2>&1 &
  app_pid=$!
  # The accessibility bus starts once the window is up. Qt 5 registers with
  # the registry only when it sees that bus appear; a bus that is already
  # there when the program starts ends in a connection that never registers.
  timeout 300 xdotool search --sync --onlyvisible --pid "$app_pid" >/dev/null 2>&1 ||
    { echo "a11y-walk: the workbench showed no window" >&2; kill -KILL "$app_pid" 2>/dev/null; exit 2; }
  # The session bus starts the accessibility bus (at-spi-bus-launcher) on
  # this question, and that bus the registry (at-spi2-registryd) on the next.
  a11y_bus=
  for _ in $(seq 1 100); do
    a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null) && break
    sleep 0.1
  done
  for _ in $(seq 1 100); do
    dbus-send --bus="${a11y_bus// /}" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/accessible/root \
      org.freedesktop.DBus.Properties.Get string:org.a11y.atspi.Accessible string:ChildCount >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/bin/python3 "$3" --pid "$app_pid" "${@:4}"
  walk=$?
  if kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid"
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app_pid" 2>/dev/null
  fi
  wait "$app_pid"
  app_status=$?
  if ((walk == 0 && app_status != 0 && app_status != 143)); then
    echo "a11y-walk: the workbench exited with status $app_status" >&2
    walk=3
  fi
  exit $walk
' _ "$program" "$scratch" "$root/scripts/a11y_walk.py" "$@"
walk=$?
set -e

status=0
if compgen -G "$scratch/asan*" >/dev/null; then
  echo "a11y-walk: the sanitizer reported a fault:" >&2
  cat "$scratch"/asan* >&2
  status=1
fi
if ((walk != 0)); then
  echo "a11y-walk: the walk failed ($walk); the workbench's output:" >&2
  tail -n 50 "$scratch/cinequill.log" >&2
  status=1
fi
grep -E "QAccessible|Invalid index" "$scratch/cinequill.log" | sort | uniq -c >&2 || true
((status == 0)) && echo "a11y-walk: no fault found"
exit $status
