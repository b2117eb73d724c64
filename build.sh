#!/usr/bin/env bash
# Builds the VYR Application Generator and starts it (`run`) or builds and runs every test
# (`test`). Installs what is missing through apt-get when it may, or prints the command to run.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'TEXT'
usage: bash build.sh [run | test | --help]

  run     build the program alone and start it (needs g++, cmake and make)
  test    build the program and its tests and run every test (adds GoogleTest, libvterm and
          the Debian packaging tools); no root needed to run them
  --help  show this and exit

Missing packages are installed with apt-get when run as root or with sudo; otherwise the
command to run as root is printed. Settings: VYR_BUILD_DIR (the build folder, default build),
VYR_CMAKE_ARGS (more CMake arguments), VYR_EXTRA_PACKAGES (more packages), VYR_JOBS (parallel
jobs, default the number of processors).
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
packages=(g++ cmake make)
if [ "$mode" = test ]; then
  # dpkg-dev: dpkg-shlibdeps, which the package test needs for the package's dependencies.
  packages+=(libgtest-dev libvterm-dev dpkg-dev)
fi
# VYR_EXTRA_PACKAGES: more packages a particular build needs (the fuzz build: clang).
read -r -a extra <<<"${VYR_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

missing=()
if command -v dpkg-query >/dev/null; then
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi
if ((${#missing[@]})); then
  install=(apt-get install -y -qq --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}")
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo)
  else
    echo "build.sh: missing packages: ${missing[*]}. Run this as root, then try again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  log=$(mktemp)
  if ! { "${as_root[@]}" apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "build.sh: installing ${missing[*]} failed" >&2
    exit 1
  fi
  rm -f "$log"
fi

case "$mode" in
  run)
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_TESTS=OFF ${VYR_CMAKE_ARGS:-} >/dev/null
    cmake --build "$build" --target vyrapp -j "$jobs"
    exec "$build/vyrapp"
    ;;
  test)
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_TESTS=ON ${VYR_CMAKE_ARGS:-} >/dev/null
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    ;;
esac
