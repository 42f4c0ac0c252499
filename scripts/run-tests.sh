#!/usr/bin/env bash
# Runs every test with CTest inside a private D-Bus session that has an
# unlocked Secret Service, so credential-store tests use a real keyring and
# nothing of the user's own session is touched.
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
jobs=${JOBS:-$(nproc)}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

exec dbus-run-session -- bash -c '
  printf "cinequill-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --test-dir "$0" --output-on-failure --no-tests=error -j "$1"
' "$build_dir" "$jobs" 2> >(grep -v "Failed to set fd limit" >&2)
