#!/usr/bin/env bash
# The host under a crowd: 200 ssh sessions started at once against a real sshd with the
# example settings (tests/hosting/run.sh sets it up as root), from one client address and from
# 40, without a cap on sessions and with the package's; it prints the logins that reached the
# program, those the cap turned away, those lost, and the memory a session takes on the host.
#   bash bench/hosting.sh [BUILD_DIR]     (as root, after bash build.sh test)
# VYR_HOSTING_CROWD sets another number of sessions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# Each session is a client on a terminal of its own: descriptors for all of them.
ulimit -n 8192
VYR_HOSTING_CROWD=${VYR_HOSTING_CROWD:-200} VYR_HOSTING_FILTER=Hosting.Crowd \
  bash tests/hosting/run.sh "$build/tests/hosting/hosting_tests" "$build/vyrapp" "$PWD"
