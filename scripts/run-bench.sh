#!/usr/bin/env bash
# Runs every benchmark built in the given build folder, then prints one table
# of the headline figures against the targets the project set for them
# (bench/summary.py). Exits non-zero when a benchmark did not run to its end.
#
# The window benchmarks use the real platform plugin: the display there is,
# else a virtual one (xvfb-run), else offscreen. The run has a private home
# and, when dbus-run-session and gnome-keyring-daemon are there, a private
# D-Bus session with an unlocked Secret Service, so the start-up benchmark
# reads its gateway key the way the program does on a desktop and nothing of
# the user's own session is touched.
set -uo pipefail
build_dir=$(cd "${1:-build-release}" && pwd)
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
source_dir=$(cd "$(dirname "$0")/.." && pwd)

case "${CQ_BENCH_STAGE:-display}" in
display)
  export CQ_BENCH_STAGE=session
  if [ -n "${QT_QPA_PLATFORM:-}" ]; then
    export CQ_BENCH_PLATFORM="$QT_QPA_PLATFORM"
  elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export CQ_BENCH_PLATFORM="display ${DISPLAY:-${WAYLAND_DISPLAY:-}}"
  elif command -v xvfb-run >/dev/null 2>&1; then
    export CQ_BENCH_PLATFORM="xcb on Xvfb"
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$script" "$build_dir"
  else
    export QT_QPA_PLATFORM=offscreen CQ_BENCH_PLATFORM="offscreen (no display, no Xvfb)"
  fi
  exec "$script" "$build_dir"
  ;;
session)
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # The display stays reachable from the private home and runtime folder.
  if [ -n "${DISPLAY:-}" ]; then
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
    export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY"
  fi
  export HOME="$scratch/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$scratch/run"
  export CQ_BENCH_RESULTS="$scratch/results"
  mkdir -p "$HOME" "$CQ_BENCH_RESULTS" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export CQ_BENCH_STAGE=run
  if command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1; then
    export CQ_BENCH_KEYRING=private
    dbus-run-session -- "$script" "$build_dir" 2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
  else
    "$script" "$build_dir"
  fi
  exit $?
  ;;
run)
  if [ "${CQ_BENCH_KEYRING:-}" = private ]; then
    printf "cinequill-bench" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
      unset CQ_BENCH_KEYRING
  fi
  # The program's trace lines (screenplay chapter matching) and information
  # lines of its log say nothing about speed; warnings and errors stay.
  noise='^(  \[match\] |\[scene-chapter-map\] |[0-9-]+ [0-9:]+ - INFO - )'
  failed=()
  shopt -s nullglob
  for b in "$build_dir"/bin/*_bench; do
    name=$(basename "$b")
    echo "== $name"
    stdbuf -oL "$b" --benchmark_min_time=0.2 \
      --benchmark_out="$CQ_BENCH_RESULTS/$name.json" --benchmark_out_format=json 2>&1 |
      grep --line-buffered -v -E "$noise"
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ] || grep -q '"error_occurred": true' "$CQ_BENCH_RESULTS/$name.json" 2>/dev/null; then
      failed+=("$name (exit $status)")
    fi
  done
  python3 "$source_dir/bench/summary.py" "$CQ_BENCH_RESULTS" "${CQ_BENCH_PLATFORM:-}"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "Benchmarks that did not run to their end: ${failed[*]}" >&2
    exit 1
  fi
  ;;
esac
