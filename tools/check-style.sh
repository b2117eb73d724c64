#!/usr/bin/env bash
# Style checks for CI: every C++ file as clang-format writes it, and clang-tidy (.clang-tidy:
# bugs, the analyzer, recursion, performance, names, cognitive complexity at most 25) clean over
# src/, tests/, bench/, tools/ and fuzz/, each file on its own, in parallel; every finding is
# printed once.
#
#   tools/check-style.sh [BUILD_DIR]
#
# BUILD_DIR (default build) is configured here with the benchmark and the tools, so that their
# compile commands are in its compile_commands.json; the fuzz targets, which need clang++, get a
# folder of their own inside it (BUILD_DIR/lint-fuzz), configured and never built. Missing
# packages are installed when run as root, else the command to run is printed. VYR_JOBS: how
# many files at once (default the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${VYR_JOBS:-$(nproc 2>/dev/null || echo 2)}

# What listing the files, configuring the lint folders and linting need.
. tools/packages.sh
install_packages check-style.sh git clang-format clang-tidy clang cmake g++ make libgtest-dev \
  libvterm-dev libncurses-dev || exit 1

mapfile -t files < <(git ls-files '*.cpp' '*.h')
((${#files[@]})) || { echo "check-style.sh: git lists no C++ file here" >&2; exit 1; }
echo "== clang-format: ${#files[@]} files"
clang-format --dry-run --Werror "${files[@]}"

echo "== configuring $build (benchmark and tools) and $build/lint-fuzz (clang++) for their compile commands"
cmake -S . -B "$build" -DVYR_BENCH=ON -DVYR_TOOLS=ON >/dev/null
cmake -S . -B "$build/lint-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DVYR_TESTS=OFF -DVYR_FUZZ=ON \
  >/dev/null

# "DIR FILE" a line: the compile commands each file is linted with.
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'tools/*.cpp')
mapfile -t fuzzSources < <(git ls-files 'fuzz/*.cpp')
echo "== clang-tidy: $((${#sources[@]} + ${#fuzzSources[@]})) files, $jobs at once"
log="$build/tidy.log"
{
  printf '%s\n' "${sources[@]/#/$build }"
  printf '%s\n' "${fuzzSources[@]/#/$build/lint-fuzz }"
} | xargs -P "$jobs" -L 1 sh -c 'clang-tidy -p "$0" --quiet "$1" 2>&1 || true' >"$log"

# A header's finding comes once for each file that includes it: each is printed once, with the
# lines clang-tidy shows under it.
findings=$(awk '
  /^([^ ].*:[0-9]+:[0-9]+: )?(warning|error):/ { keep = !seen[$0]++; if (keep) count++ }
  /^[0-9]+ (warning|error)s? (generated|treated)|^Suppressed|^Use -header-filter|^Error while/ { keep = 0; next }
  keep { print }
  END { exit count == 0 }' "$log") || {
  echo "style: clean"
  exit 0
}
printf '%s\n' "$findings"
count=$(grep -cE '^([^ ].*:[0-9]+:[0-9]+: )?(warning|error):' <<<"$findings")
echo "clang-tidy: $count findings (above; all of them in $log)" >&2
exit 1
