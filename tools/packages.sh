# shellcheck shell=bash
# Finding and installing Debian packages, for the build and test scripts (sourced, never run):
#
#   . tools/packages.sh
#   missing_packages PACKAGE...            prints those not installed, one a line, each once
#   install_packages [--no-start] WHO PACKAGE...
#
# install_packages installs the missing ones through apt-get, quietly and without recommended
# packages, by one rule: as root directly; otherwise through sudo where it is installed and may be
# used (sudo -n works, or a terminal is there to ask for the password); failing both, it prints
# the one command to run as root and returns 1. It returns 1 as well when apt-get fails (its
# output shown). WHO names the script in what it prints. --no-start keeps the packages' services
# from starting (Debian's installers ask policy-rc.d, here answering no) for a test that starts
# its own. Without dpkg-query (not Debian) nothing counts as missing.

missing_packages() {
  local package
  local -A seen=()
  command -v dpkg-query >/dev/null || return 0
  for package; do
    [ -z "${seen[$package]:-}" ] || continue
    seen[$package]=1
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$package"
  done
}

install_packages() {
  local no_start='' who missing as_root=() log status=0 policy=/usr/sbin/policy-rc.d added=''
  if [ "$1" = --no-start ]; then
    no_start=yes
    shift
  fi
  who=$1
  shift
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
      as_root=(sudo)
    else
      echo "$who: missing packages: ${missing[*]}. Run this as root, then try again:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "$who: installing ${missing[*]}"
  # A password, if sudo wants one, is asked for here, before the quiet part.
  if ((${#as_root[@]})); then sudo -v || return 1; fi
  if [ -n "$no_start" ] && [ ! -e "$policy" ]; then
    "${as_root[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' >$policy && chmod 755 $policy" &&
      added=yes
  fi
  log=$(mktemp)
  { "${as_root[@]}" timeout 900 apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive timeout 1800 apt-get install -y -qq \
      --no-install-recommends -o DPkg::Lock::Timeout=900 -o Dpkg::Use-Pty=0 "${missing[@]}"; } \
    >"$log" 2>&1 || status=$?
  if [ -n "$added" ]; then "${as_root[@]}" rm -f "$policy"; fi
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "$who: installing ${missing[*]} failed" >&2
  fi
  rm -f "$log"
  return "$status"
}
