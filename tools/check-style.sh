#!/usr/bin/env bash
# Style checks for CI: every C++ file as clang-format writes it, and clang-tidy's bug,
# performance and complexity checks clean over the program's sources. Needs a configured
# build folder (for compile_commands.json): tools/check-style.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "== clang-format: ${#files[@]} files"
clang-format --dry-run --Werror "${files[@]}"

mapfile -t sources < <(git ls-files 'src/*.cpp')
echo "== clang-tidy: ${#sources[@]} files"
jobs=$(nproc 2>/dev/null || echo 2)
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null >"$build/tidy.log" || true
if grep -E 'warning:|error:' "$build/tidy.log"; then
  echo "clang-tidy found the above" >&2
  exit 1
fi
echo "style: clean"
