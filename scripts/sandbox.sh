# Sourced by the scripts that run the workbench beside the local stand-in
# gateway on a throw-away per-user folder (demo.sh, a11y-walk.sh), so that
# nothing of the user's own settings, keyring or projects is touched, and
# from a throw-away program folder, so that no job outlives the run.
#
# sandbox_start <build-dir> <key>: makes $scratch (removed at exit, the
# stand-in stopped first), points the per-user folders, the home and the
# runtime folder into it, starts the stand-in on a free port ($port) and
# writes settings naming it with a clear-text key: an older installation's
# form, which the first load moves into the credential store (the private
# keyring of sandbox_session), so the key prompt is skipped.
#
# sandbox_program <build-dir>: places the workbench (with its video module)
# in $scratch/program and names it in $program. The program folder is the
# executable's folder and holds the task file, logs/ and the knowledge base,
# so a run of the build folder's own copy would leave its jobs behind there.
#
# sandbox_open_sample <root>: copies the sample project into $scratch, so
# the run's edits stay out of the tree, and has the window reopen it as the
# last project.
#
# sandbox_session <command> [args...]: runs the command in a private D-Bus
# session with its own unlocked keyring, so the key never reaches the user's
# real credential store; its status is the command's.
sandbox_cleanup() {
  if [[ -n "${sim_pid:-}" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}

sandbox_start() {
  local build_dir=$1 key=$2
  scratch=$(mktemp -d)
  sim_pid=
  trap sandbox_cleanup EXIT
  export XDG_DATA_HOME="$scratch/data"
  export XDG_CONFIG_HOME="$scratch/config"
  export HOME="$scratch/home"
  export XDG_RUNTIME_DIR="$scratch/run"
  mkdir -p "$XDG_DATA_HOME/Cinequill" "$XDG_CONFIG_HOME/Quillframe" "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  # It writes the port once it listens.
  "$build_dir/bin/gateway-sim" --port 0 --port-file "$scratch/gateway.port" >"$scratch/gateway-sim.log" 2>&1 &
  sim_pid=$!
  local _
  for _ in $(seq 1 200); do
    [[ -s "$scratch/gateway.port" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$scratch/gateway-sim.log" >&2; exit 1; }
    sleep 0.05
  done
  [[ -s "$scratch/gateway.port" ]] || { echo "gateway-sim did not start" >&2; exit 1; }
  port=$(cat "$scratch/gateway.port")

  cat >"$XDG_DATA_HOME/Cinequill/generation_settings.json" <<JSON
{
  "mintway_base_url": "http://127.0.0.1:$port/v1",
  "mintway_api_key": "$key"
}
JSON
}

sandbox_program() {
  local bin=$1/bin name
  mkdir -p "$scratch/program"
  # A hard link when the scratch folder shares the build's file system;
  # otherwise a copy. A symbolic link would not do: the program finds its
  # folder through the resolved executable.
  for name in cinequill cinequill_video.so; do
    [[ -e "$bin/$name" ]] || continue
    ln "$bin/$name" "$scratch/program/$name" 2>/dev/null || cp "$bin/$name" "$scratch/program/$name"
  done
  program="$scratch/program/cinequill"
}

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

sandbox_open_sample() {
  cp -r "$1/examples/sample" "$scratch/project"
  printf '[General]\nlast_project=%s\n' "$(ini_value "$scratch/project/示例项目.aiproj")" \
    >"$XDG_CONFIG_HOME/Quillframe/MainWindow.conf"
}

sandbox_session() {
  dbus-run-session -- bash -c '
    printf "cinequill-sandbox" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    "$@"
  ' _ "$@" 2> >(grep -v "Failed to set fd limit" >&2)
}
