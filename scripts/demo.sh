#!/usr/bin/env bash
# Starts the workbench on the bundled sample project with a throw-away
# per-user folder, so the demo never touches the user's own settings. The
# local stand-in gateway runs beside it, and the throw-away settings point
# the workbench at it.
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
echo "Stand-in gateway: http://127.0.0.1:$port"

# A value for the window's settings store (a Qt INI file). Qt 5 reads the
# bytes of such a file as Latin-1, so other characters must be written as its
# "\x{code point}" escapes (a hex digit right after one is escaped too);
# quoting keeps "," and ";" literal.
ini_value() {
  local LC_ALL=C.UTF-8
  local text=$1 out= ch code escaped=0 i
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    printf -v code '%d' "'$ch"
    if ((code > 126)) || { ((escaped)) && [[ $ch == [0-9a-fA-F] ]]; }; then
      printf -v ch '\\x%x' "$code"
      escaped=1
    else
      [[ $ch == '\' || $ch == '"' ]] && ch="\\$ch"
      escaped=0
    fi
    out+=$ch
  done
  printf '"%s"' "$out"
}

# The sample project is copied so the demo's edits stay out of the tree; the
# window reopens it as the last project.
cp -r "$root/examples/sample" "$scratch/project"
printf '[General]\nlast_project=%s\n' "$(ini_value "$scratch/project/示例项目.aiproj")" \
  >"$XDG_CONFIG_HOME/Quillframe/MainWindow.conf"

# A private D-Bus session with its own unlocked keyring, so the demo's key
# never reaches the user's real credential store.
dbus-run-session -- bash -c '
  printf "cinequill-demo" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$0"
' "$build_dir/bin/cinequill" 2> >(grep -v "Failed to set fd limit" >&2)
