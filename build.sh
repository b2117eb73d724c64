#!/usr/bin/env bash
# Builds the VYR Application Generator and starts it (`run`) or runs every test (`test`).
# Installs what is missing through apt-get when it may, or says the line to run.
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-run}
build=${VYR_BUILD_DIR:-build}
# VYR_EXTRA_PACKAGES: more packages a particular build needs (the fuzz build: clang).
packages=(g++ cmake make libgtest-dev libvterm-dev ${VYR_EXTRA_PACKAGES:-})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing packages. Run this, then try again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VYR_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
  run) exec "$build/vyrapp" ;;
  test) ctest --test-dir "$build" --output-on-failure -j "$jobs" ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
