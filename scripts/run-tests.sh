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
# Sanitizer builds: a finding fails its test. Leak checking stays off: Qt,
# fontconfig and the process-lifetime objects of the program are never freed
# on purpose.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# TEST_LABELS: a CTest label expression choosing the test folders to run.
labels=()
if [[ -n ${TEST_LABELS:-} ]]; then labels=(-L "$TEST_LABELS"); fi

exec dbus-run-session -- bash -c '
  printf "cinequill-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  build_dir=$1 jobs=$2; shift 2
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
' _ "$build_dir" "$jobs" "${labels[@]}" 2> >(grep -v "Failed to set fd limit" >&2)
