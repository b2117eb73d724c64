#!/usr/bin/env bash
# Builds the VYR Application Generator and starts it (`run`) or builds and runs every test
# (`test`). Installs what is missing through apt-get when it may, or prints the command to run.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'TEXT'
usage: bash build.sh [run | test | --help]

  run     build the program alone and start it (needs g++, cmake and make)
  test    build the program and its tests and run every test (adds GoogleTest, libvterm,
          the Debian packaging tools, file, groff and lintian, and as root OpenSSH's server
          and client for the hosting test, their service kept from starting); no root needed
          to run them
  --help  show this and exit

Run it as yourself. Missing packages are installed with apt-get: as root directly, otherwise
through sudo where sudo is installed and may be used (it asks for your password on a
terminal); failing both, the command to run as root is printed. The build folder stays yours:
run through sudo, the script hands it back to you on the way out, and a folder that holds
another user's files is refused with the command that mends it.

Settings: VYR_BUILD_DIR (the build folder, default build), VYR_CMAKE_ARGS (more CMake
arguments), VYR_EXTRA_PACKAGES (more packages), VYR_JOBS (build jobs and tests that keep a
processor busy, default the number of processors), VYR_TEST_JOBS (tests at once, default four
a processor and at least 16: the end-to-end tests mostly wait on the program's real-time fades).
TEXT
}

mode=${1:-run}
case "$mode" in
  run | test) ;;
  -h | --help | help) usage; exit 0 ;;
  *) echo "build.sh: unknown command: $mode" >&2; usage >&2; exit 2 ;;
esac
if (($# > 1)); then
  echo "build.sh: one command only, not: ${*:2}" >&2
  usage >&2
  exit 2
fi

build=${VYR_BUILD_DIR:-build}
jobs=${VYR_JOBS:-$(nproc 2>/dev/null || echo 2)}
testJobs=${VYR_TEST_JOBS:-$((jobs * 4 > 16 ? jobs * 4 : 16))}
packages=(g++ cmake make)
if [ "$mode" = test ]; then
  # dpkg-dev: dpkg-shlibdeps, without which the package would declare no dependencies; file:
  # CPack's test for programs to strip; groff-base and lintian: the manual's and the package's
  # checks.
  packages+=(libgtest-dev libvterm-dev dpkg-dev file groff-base lintian)
fi
# VYR_EXTRA_PACKAGES: more packages a particular build needs (the fuzz build: clang).
read -r -a extra <<<"${VYR_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

# A build folder left by root (a run through sudo that was killed, say) would stop this user's
# build at the first file it cannot write.
if [ "$(id -u)" -ne 0 ] && [ -d "$build" ]; then
  foreign=$(find "$build" ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  if [ -n "$foreign" ]; then
    echo "build.sh: $build holds files of another user (for one, $foreign)." >&2
    echo "  Make it yours again, as root: chown -R $(id -un): $(cd "$build" && pwd)   (or remove it)" >&2
    exit 1
  fi
fi
# Run through sudo: the folder goes back to the user who asked, however the run ends.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]; then
  trap 'if [ -d "$build" ]; then chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$build"; fi' EXIT
fi

. tools/packages.sh
install_packages build.sh "${packages[@]}" || exit 1
# The hosting test's OpenSSH server and client, their service kept from starting: as root alone,
# since the test runs only as root (it says so when skipped).
if [ "$mode" = test ] && [ "$(id -u)" -eq 0 ]; then bash tests/hosting/run.sh --install || exit 1; fi

# Prints each skipped test with the reason it gave, from CTest's JUnit report: GoogleTest's
# "file:line: Skipped" message, or a script's "SKIPPED: ..." line.
skip_summary() {
  awk '
    function text(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "'"'"'", s); gsub(/&amp;/, "\\&", s); return s
    }
    /<testcase / {
      skipped = ($0 ~ /status="notrun"/); inReason = 0; reason = ""
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    }
    skipped && /\[  SKIPPED \]/ { inReason = 0 }
    skipped && inReason { reason = reason (reason == "" ? "" : " ") $0 }
    skipped && /: Skipped$/ { inReason = 1 }
    skipped && /SKIPPED: / { line = $0; sub(/.*SKIPPED: /, "", line); reason = line }
    skipped && /<\/testcase>/ {
      if (reason == "") reason = "(it gave no reason)"
      list = list sprintf("  %s\n      %s\n", text(name), text(reason)); count++
    }
    END {
      if (count == 0) { print "No test was skipped."; exit }
      printf "%d test%s skipped, and why:\n%s", count, (count == 1 ? "" : "s"), list
    }' "$1"
}

case "$mode" in
  run)
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_TESTS=OFF ${VYR_CMAKE_ARGS:-} >/dev/null
    cmake --build "$build" --target vyrapp -j "$jobs"
    exec "$build/vyrapp"
    ;;
  test)
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_TESTS=ON ${VYR_CMAKE_ARGS:-} >/dev/null
    cmake --build "$build" -j "$jobs"
    # The tests that keep a processor busy take one of $jobs cores each; the end-to-end tests,
    # which mostly wait, take none, so up to $testJobs run at once.
    resources="$(cd "$build" && pwd)/cores.json"
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
      "$jobs" >"$resources"
    report="$(cd "$build" && pwd)/tests.xml"
    status=0
    ctest --test-dir "$build" --output-on-failure -j "$testJobs" --resource-spec-file "$resources" \
      --output-junit "$report" || status=$?
    if [ -s "$report" ]; then
      echo
      skip_summary "$report"
    fi
    exit "$status"
    ;;
esac
