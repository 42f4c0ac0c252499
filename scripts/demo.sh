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

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_DATA_HOME/Cinequill" "$XDG_CONFIG_HOME/Quillframe"

# The stand-in gateway on a free port; it writes the port once it listens.
"$build_dir/bin/gateway-sim" --port 0 --port-file "$scratch/gateway.port" >"$scratch/gateway-sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$scratch/gateway.port" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$scratch/gateway-sim.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$scratch/gateway.port" ]] || { echo "gateway-sim did not start" >&2; exit 1; }
port=$(cat "$scratch/gateway.port")
echo "Stand-in gateway: http://127.0.0.1:$port"

# A clear-text key in the settings file is what an older installation left:
# the first load moves it into the credential store (the private keyring
# started below) and removes it from the file, so the demo skips the key prompt.
cat > "$XDG_DATA_HOME/Cinequill/generation_settings.json" <<JSON
{
  "mintway_base_url": "http://127.0.0.1:$port/v1",
  "mintway_api_key": "demo-key-for-the-local-stand-in"
}
JSON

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
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
  printf "cinequill-demo" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$0"
' "$build_dir/bin/cinequill" 2> >(grep -v "Failed to set fd limit" >&2)
