#!/usr/bin/env bash
# Formats every C++ file under version control with the project's .clang-format,
# or, with --check, lists the files that differ and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp')
if [[ ${1:-} == --check ]]; then
  bad=()
  for f in "${files[@]}"; do
    if ! "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1; then
      bad+=("$f")
    fi
  done
  if ((${#bad[@]})); then
    printf 'format-check: %d file(s) differ from .clang-format (run make format):\n' "${#bad[@]}"
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  echo "format-check: ${#files[@]} files formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$clang_format" -i
fi
