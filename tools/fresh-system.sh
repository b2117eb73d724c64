#!/usr/bin/env bash
# The whole of CI (.ci/run) in a fresh Debian 12 system, as on a machine just booted: a minimal
# bookworm made with debootstrap (--variant=minbase) in a scratch folder, /proc, /sys and /dev
# mounted, an empty tmpfs on /run, and a copy of this clone in /root (mode 700), committed work and
# what is not yet committed alike (untracked files included, ignored ones not). Nothing of this
# machine goes in but how it reaches the registries: its apt sources and apt settings, its
# certificate bundle, its npm settings and any proxies in the environment. Needs root.
#
#   bash tools/fresh-system.sh [--base DIR] [--keep] [--log FILE] [--run COMMAND]
#
# --base DIR: a fresh system kept in DIR, made there the first time and copied for each run (a run
# never changes it), which saves debootstrap's time on the next run. --keep: leave the scratch
# folder (and the system, with its build folders) for a look afterwards. --log FILE: where the log
# goes as well as here (default /var/tmp/vyr-fresh-DATE.log). Everything runs in mount and process
# namespaces of its own, so its mounts and processes end with it. --run COMMAND: another command in
# the clone in place of `bash .ci/run` (`bash build.sh test`, say). Inside, VYR_FRESH_SYSTEM=1
# tells .ci/run not to start another. Exits with the command's status, or 2 when it cannot run here
# (not root), as .ci/run's real-terminal runs do.
set -euo pipefail
# A command that fails ends the script; this says where, as set -e alone would not.
trap '[[ $- != *e* ]] || echo "fresh-system.sh: stopped by a failing command at line $LINENO" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/packages.sh"
base=
keep=
log=/var/tmp/vyr-fresh-$(date +%Y%m%d-%H%M%S).log
command="bash .ci/run"
while (($#)); do
  case $1 in
    --base) base=${2:?--base needs a folder}; shift 2 ;;
    --keep) keep=yes; shift ;;
    --log) log=${2:?--log needs a file}; shift 2 ;;
    --run) command=${2:?--run needs a command}; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fresh-system.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || {
  echo "fresh-system.sh: needs root (debootstrap, chroot and mounts): run it as root or through sudo" >&2
  exit 2
}
install_packages fresh-system.sh debootstrap || exit 1
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || {
  echo "fresh-system.sh: $root is not a git clone" >&2
  exit 1
}

# The Debian mirror this machine's apt uses (the first URI of its sources), for debootstrap. A
# kind of sources file the machine lacks makes cat fail, which must not end the script here.
mirror() {
  { cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    awk '/^URIs:/ { print $2; exit }'
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; exit } }'
}
url=$(mirror | sed -n 1p)
[ -n "$url" ] || {
  echo "fresh-system.sh: no Debian mirror in this machine's apt sources (/etc/apt)" >&2
  exit 1
}

work=$(mktemp -d /var/tmp/vyr-fresh-XXXXXX)
system=$work/system
# Nothing may be mounted under the system when it is removed: its mounts live in a namespace that
# has ended by then, and the check makes sure of it.
finish() {
  if [ -z "$keep" ]; then
    if grep -qF " $system" /proc/self/mountinfo; then
      echo "fresh-system.sh: something is still mounted under $system; left in place" >&2
    else
      rm -rf --one-file-system "$work"
    fi
  else
    echo "fresh-system.sh: left in $work"
  fi
}
trap finish EXIT

started=$(date +%s)
if [ -n "$base" ] && [ -e "$base/.made" ]; then
  echo "== the fresh system: a copy of $base"
  mkdir "$system"
  cp -a "$base/." "$system/"
  rm -f "$system/.made"
else
  echo "== the fresh system: debootstrap --variant=minbase bookworm from $url"
  debootstrap --variant=minbase bookworm "$system" "$url" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log" >&2
    cp "$work/debootstrap.log" "$log"
    echo "fresh-system.sh: debootstrap failed (all of it in $log)" >&2
    exit 1
  }
  if [ -n "$base" ]; then
    rm -rf "$base"
    mkdir -p "$base"
    cp -a "$system/." "$base/"
    touch "$base/.made"
  fi
fi
made=$(($(date +%s) - started))

# How this machine reaches the registries: apt's sources (those in use), the settings files
# that say how to fetch (proxies, dates, authentication), the keyrings the sources name, the
# certificates (the bundle, and the local ones that a ca-certificates installed inside would
# build it from again), npm's settings.
echo "== copying in how this machine reaches the registries"
copy() { # copy PATH...: each to the same place in the system, where it exists (links followed)
  local path
  for path; do
    if [ -d "$path" ]; then
      mkdir -p "$system$path"
      cp -rL "$path/." "$system$path/"
    elif [ -e "$path" ]; then
      mkdir -p "$system$(dirname "$path")"
      cp -L "$path" "$system$path"
    fi
  done
}
rm -f "$system/etc/apt/sources.list" # debootstrap's, in place of this machine's
copy /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
  /etc/apt/auth.conf.d /etc/apt/keyrings /etc/apt/trusted.gpg.d /etc/resolv.conf \
  /etc/ssl/certs/ca-certificates.crt /usr/local/share/ca-certificates
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && grep -qiE '^[^#/]*(Acquire|proxy)' "$f" && copy "$f"
done
for keyring in $(grep -hoE '(Signed-By:|signed-by=) *[^] ]+' /etc/apt/sources.list \
  /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
  sed -E 's/^(Signed-By:|signed-by=) *//'); do
  [ -e "$system$keyring" ] || copy "$keyring"
done
npmrc=$system/root/.npmrc
[ -f "${HOME:-/root}/.npmrc" ] && cp "${HOME:-/root}/.npmrc" "$npmrc"
if command -v npm >/dev/null; then
  for key in registry cafile proxy https-proxy noproxy strict-ssl; do
    value=$(npm config get "$key" 2>/dev/null || true)
    case $value in "" | null | undefined) continue ;; esac
    echo "$key=$value" >>"$npmrc"
    [ "$key" = cafile ] && copy "$value"
  done
fi
passed=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -n "${!name:-}" ] && passed+=("$name=${!name}")
done

# The clone as a fresh one would be, with this tree's changes on top (staged, so that git
# ls-files knows the new files), in /root, which only root may enter.
echo "== the clone in /root/vyrapp (mode 700)"
clone=$system/root/vyrapp
git clone -q --no-hardlinks "$root" "$clone"
git -C "$clone" ls-files -z | (cd "$clone" && xargs -0 rm -f)
git -C "$root" ls-files -z -co --exclude-standard |
  (cd "$root" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' -) |
  tar -C "$root" --null -T - -cf - | tar -C "$clone" -xf -
git -C "$clone" add -A
chmod 700 "$system/root"

echo "== $command in the fresh system (log: $log)"
ci_started=$(date +%s)
set +e
unshare --mount --pid --fork --propagation private bash -c '
  set -e
  system=$1
  shift
  mount --bind "$system" "$system" # the root a mount point, as on a machine
  mount -t proc proc "$system/proc"
  mount --rbind /sys "$system/sys"
  mount --rbind /dev "$system/dev"
  mount -t tmpfs -o mode=755 tmpfs "$system/run"
  exec chroot "$system" env -i "$@" VYR_FRESH_SYSTEM=1 bash -c "cd /root/vyrapp && $0"
' "$command" "$system" "${passed[@]}" </dev/null 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
took=$(($(date +%s) - ci_started))
verdict=passed
[ "$status" -eq 0 ] || verdict="failed (status $status)"
whole=$(($(date +%s) - started))
minutes() { printf '%d min %d s' $(($1 / 60)) $(($1 % 60)); }
echo "fresh-system.sh: $command $verdict in the fresh system in $(minutes "$took") (the whole" \
  "check $(minutes "$whole"), the system made in $made s)" | tee -a "$log"
exit "$status"
