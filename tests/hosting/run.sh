#!/usr/bin/env bash
# The program hosted over ssh as the README sets it up, on this machine: a test account with no
# password whose login shell is the package's spool shell, a spool folder it cannot list, and a
# real sshd on 127.0.0.1 with a port, host key and settings of its own, the example settings for
# that account included. Then the hosting tests drive ssh sessions against it.
#   bash tests/hosting/run.sh HOSTING_TESTS VYRAPP SOURCE_DIR
# Exits 77 (skipped) with the reason where it cannot run: not root, or no OpenSSH.
# Everything it starts is ended and the account removed on the way out, however it ends.
#   bash tests/hosting/run.sh --install
# installs OpenSSH's server and client where they are missing (build.sh test runs it as root;
# the test needs root anyway), keeping the server's own service from starting: the test runs an
# sshd of its own.
set -euo pipefail

if [ "${1:-}" = --install ]; then
  [ "$(id -u)" -eq 0 ] || {
    echo "run.sh: the hosting test needs root, so OpenSSH is not installed for it" >&2
    exit 0
  }
  . "$(dirname "$0")/../../tools/packages.sh"
  install_packages --no-start hosting/run.sh openssh-server openssh-client
  exit
fi

tests=$1
program=$2
source=$3

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "starting sshd and adding a test account need root"
sshd=/usr/sbin/sshd  # sshd runs only from its absolute path
[ -x "$sshd" ] || skip "no $sshd: openssh-server is not installed"
ssh=$(command -v ssh) || skip "no ssh: openssh-client is not installed"
for tool in ssh-keygen useradd userdel passwd; do
  command -v "$tool" >/dev/null || skip "no $tool"
done

# /run/lock is a run-time folder: a machine just booted has it only once its boot has made it.
[ -d /run/lock ] || install -d -m 1777 /run/lock
# One run at a time on this machine (a build and a sanitizer build, say), since they share the
# account.
exec 9>/run/lock/vyrapp-hosting-test.lock
flock -w 600 9 || {
  echo "another hosting test held the machine for 10 minutes" >&2
  exit 1
}

# The account is this test's own, marked by its comment, and reused when a run before was cut
# short before removing it.
user=vyrhosttest
mark="vyrapp hosting test"
scratch=$(mktemp -d /tmp/vyr-hosting-XXXXXX)
sshd_pid=
account=

# The live processes whose parent is $1 or whose user id is $2, read from /proc: of this system
# alone, as a chroot's (tools/fresh-system.sh's, say) may have an account of the same id.
processes() {
  local dir stat state parent
  for dir in /proc/[0-9]*; do
    [ "$dir/root" -ef / ] || continue
    stat=$(cat "$dir/stat" 2>/dev/null) || continue
    read -r state parent _ <<<"${stat##*) }"
    [ "$state" = Z ] && continue
    if [ "$parent" = "$1" ] || [ "$(stat -c %u "$dir" 2>/dev/null)" = "$2" ]; then
      echo "${dir#/proc/}"
    fi
  done
}

# Ends sshd's sessions and the account's processes (by their ids), then sshd, then removes the
# account and the scratch folder. Every wait is bounded.
stop() {
  local uid=-1 pids=() pid alive
  [ -n "$account" ] && uid=$(id -u "$user")
  mapfile -t pids < <(processes "${sshd_pid:--1}" "$uid")
  [ -n "$sshd_pid" ] && pids+=("$sshd_pid")
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "$sshd_pid" ]; then wait "$sshd_pid" 2>/dev/null || true; fi
  if [ -n "$account" ]; then userdel "$user" >/dev/null 2>&1 || echo "could not remove $user" >&2; fi
  if [ -n "${sshd2_pid:-}" ]; then kill "$sshd2_pid" 2>/dev/null || true; fi
  if [ -n "${packaged:-}" ]; then dpkg --purge vyrapp-host vyrapp >/dev/null 2>&1 || true; fi
  if [ -n "${small:-}" ] && mountpoint -q "$small"; then umount "$small" || true; fi
  rm -rf "$scratch"
}
trap stop EXIT

chmod 755 "$scratch"
spool=$scratch/spool
# The program and the login shell where the account may run them, pointing at this spool.
install -m 755 "$program" "$scratch/vyrapp"
sed -e "s|/usr/bin/vyrapp|$scratch/vyrapp|" -e "s|/var/spool/vyrapp|$spool|" \
  -e "s|/etc/vyrapp/host.conf|$scratch/host.conf|" \
  "$source/docs/examples/spool-shell" >"$scratch/spool-shell"
chmod 755 "$scratch/spool-shell"
grep -q "$scratch/host.conf" "$scratch/spool-shell" || {
  echo "the spool shell no longer reads the host's settings where this test looks" >&2
  exit 1
}
# The host's settings as the package has them, but for this spool and a log socket the tests
# listen on; each test may write its own.
sed -e "s|^VYRAPP_SPOOL=.*|VYRAPP_SPOOL=$spool|" "$source/docs/examples/host.conf" >"$scratch/host.conf"
echo "VYRAPP_LOG_SOCKET=$scratch/log.sock" >>"$scratch/host.conf"
# A spool on a file system of its own, small enough to fill.
small=$scratch/small
mkdir "$small"
mount -t tmpfs -o size=1m,mode=755 vyrhosting "$small"

if getent passwd "$user" >/dev/null; then
  [ "$(getent passwd "$user" | cut -d: -f5)" = "$mark" ] || {
    echo "a user $user exists that is not this test's" >&2
    exit 1
  }
  usermod --shell "$scratch/spool-shell" --home "$scratch" "$user"
else
  useradd --system --user-group --no-create-home --home-dir "$scratch" \
    --shell "$scratch/spool-shell" --comment "$mark" "$user"
fi
account=yes
passwd --quiet --delete "$user" >/dev/null

# As the README has it: root's, the readers' group (here root's own) may read, applicants may
# only add.
install -d -o root -g root -m 2773 "$spool"
install -d -o root -g root -m 2773 "$small/spool"

# The account leads to no shell by any way in: su, like a login, runs the program, which without
# a terminal only says that it needs one.
said=$(su "$user" -c id </dev/null 2>&1) && {
  echo "su $user -c id succeeded: $said" >&2
  exit 1
}
[ "$said" = "vyrapp: needs a terminal on standard input and output" ] || {
  echo "su $user -c id said: $said" >&2
  exit 1
}

ssh-keygen -q -t ed25519 -N '' -C '' -f "$scratch/host_key"
mkdir "$scratch/sshd_config.d"
sed -e "s|^Match User apply$|Match User $user|" \
  -e "s|^\( *ForceCommand\) /usr/libexec/vyrapp/spool-shell$|\1 $scratch/spool-shell|" \
  "$source/docs/examples/sshd-vyrapp.conf" >"$scratch/sshd_config.d/vyrapp.conf"
grep -q "^Match User $user$" "$scratch/sshd_config.d/vyrapp.conf" &&
  grep -q "ForceCommand $scratch/spool-shell$" "$scratch/sshd_config.d/vyrapp.conf" || {
  echo "the example settings no longer have the lines this test adapts" >&2
  exit 1
}
# Debian's own sshd_config as the package installs it, its drop-in folder this test's own; then
# this test's listener and keys, and no one else gets in, and by no password.
stock=/usr/share/openssh/sshd_config
[ -r "$stock" ] || stock=/etc/ssh/sshd_config
grep -q '^Include /etc/ssh/sshd_config.d/\*.conf$' "$stock" || {
  echo "$stock does not include its drop-in folder as Debian's does" >&2
  exit 1
}
sed -e "s|^Include /etc/ssh/sshd_config.d/\*.conf$|Include $scratch/sshd_config.d/*.conf|" \
  "$stock" >"$scratch/sshd_config"
cat >>"$scratch/sshd_config" <<EOF
ListenAddress 127.0.0.1
HostKey $scratch/host_key
PidFile $scratch/sshd.pid
PasswordAuthentication no
AllowUsers $user
EOF

# sshd's own empty folder, which its service makes at every boot: sshd (even -T) stops without it.
install -d -m 755 /run/sshd
# What the account gets, as sshd itself reads the settings.
effective=$("$sshd" -T -f "$scratch/sshd_config" -C "user=$user,host=localhost,addr=127.0.0.1")
for setting in "disableforwarding yes" "allowtcpforwarding no" "allowagentforwarding no" \
  "allowstreamlocalforwarding no" "x11forwarding no" "permittunnel no" "permituserrc no" \
  "permitopen none" "permitlisten none" "maxsessions 1" "permitemptypasswords yes" \
  "forcecommand $scratch/spool-shell" "clientaliveinterval 10" "clientalivecountmax 3" \
  "unusedconnectiontimeout 30" "logingracetime 30" "persourcemaxstartups 5" \
  "maxstartups 60:30:250"; do
  grep -qx "$setting" <<<"$effective" || {
    echo "sshd does not take '$setting' for $user" >&2
    exit 1
  }
done

# A port of its own: the first of a few random ones that sshd can listen on.
port=
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 30000))
  "$sshd" -D -e -f "$scratch/sshd_config" -p "$candidate" 2>"$scratch/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 100); do
    grep -q "Server listening on 127.0.0.1 port $candidate" "$scratch/sshd.log" && port=$candidate
    [ -n "$port" ] || ! kill -0 "$sshd_pid" 2>/dev/null && break
    sleep 0.05
  done
  [ -n "$port" ] && break
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
done
[ -n "$port" ] || {
  cat "$scratch/sshd.log" >&2
  echo "sshd did not start" >&2
  exit 1
}
echo "sshd on 127.0.0.1 port $port for $user"
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$scratch/host_key.pub")" >"$scratch/known_hosts"

status=0
VYR_HOSTING_SSH=$ssh VYR_HOSTING_PORT=$port VYR_HOSTING_USER=$user \
  VYR_HOSTING_KNOWN_HOSTS=$scratch/known_hosts VYR_HOSTING_SPOOL=$spool \
  VYR_HOSTING_SSHD_PID=$sshd_pid VYR_HOSTING_SETTINGS=$scratch/host.conf \
  VYR_HOSTING_LOG=$scratch/log.sock VYR_HOSTING_SMALL_SPOOL=$small/spool \
  VYR_HOSTING_PROGRAM=$scratch/vyrapp "$tests" ${VYR_HOSTING_FILTER:+"--gtest_filter=$VYR_HOSTING_FILTER"} ||
  status=$?
if [ "$status" -ne 0 ]; then
  echo "== sshd's log" >&2
  cat "$scratch/sshd.log" >&2
  exit "$status"
fi

# The host's package on this machine as a newcomer operator installs it: the account, the spool
# and sshd's settings from the package alone, an applicant applying through an sshd that reads
# Debian's own /etc/ssh/sshd_config, then removal and purge leaving nothing behind. Only where
# none of it is here already (it would be this machine's own), and the packages can be made.
package_skip() {
  echo "the host package is not tried: $*"
  exit "$status"
}
[ -n "${VYR_HOSTING_FILTER:-}" ] && package_skip "only $VYR_HOSTING_FILTER was asked for"
for package in vyrapp vyrapp-host; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
    package_skip "$package is installed on this machine"
done
getent passwd apply >/dev/null && package_skip "this machine has an account apply"
getent group vyr >/dev/null && package_skip "this machine has a group vyr"
[ -e /var/spool/vyrapp ] && package_skip "this machine has /var/spool/vyrapp"
[ -e /etc/ssh/sshd_config.d/vyrapp.conf ] && package_skip "this machine has sshd settings for it"
cpack=$(command -v cpack) || package_skip "no cpack"
[ -r /etc/ssh/ssh_host_ed25519_key.pub ] || package_skip "this machine's sshd has no host key"
build=$(dirname "$program")
(cd "$build" && "$cpack" -G DEB -B "$scratch/debs" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log" >&2
  package_skip "cpack could not make the packages"
}
packaged=yes
DEBIAN_FRONTEND=noninteractive dpkg -i "$scratch"/debs/vyrapp_*.deb \
  "$scratch"/debs/vyrapp-host_*.deb >"$scratch/dpkg.log" 2>&1 || {
  cat "$scratch/dpkg.log" >&2
  echo "the packages did not install" >&2
  exit 1
}
fail() {
  echo "host package: $*" >&2
  exit 1
}
[ "$(getent passwd apply | cut -d: -f7)" = /usr/libexec/vyrapp/spool-shell ] ||
  fail "no account apply with the spool shell"
[ "$(passwd -S apply | cut -d' ' -f2)" = NP ] || fail "the account apply has a password"
[ "$(stat -c '%a %U %G' /var/spool/vyrapp)" = "2773 root vyr" ] || fail "the spool is not 2773 root:vyr"
# Read whole first: grep -q would close the pipe on sshd, which pipefail counts against it.
forced() { "$sshd" -T -f /etc/ssh/sshd_config -C user=apply,host=localhost,addr=127.0.0.1 |
  sed -n 's/^forcecommand //p'; }
[ "$(forced)" = /usr/libexec/vyrapp/spool-shell ] || fail "sshd does not take its settings"

# An sshd on Debian's own settings, on a port of its own, and an applicant through it.
port2=$((20000 + RANDOM % 30000))
"$sshd" -D -e -f /etc/ssh/sshd_config -p "$port2" -o ListenAddress=127.0.0.1 \
  -o PidFile="$scratch/sshd2.pid" 2>"$scratch/sshd2.log" &
sshd2_pid=$!
for _ in $(seq 100); do
  grep -q "Server listening on 127.0.0.1 port $port2" "$scratch/sshd2.log" && break
  sleep 0.05
done
echo "[127.0.0.1]:$port2 $(cut -d' ' -f1,2 /etc/ssh/ssh_host_ed25519_key.pub)" >"$scratch/known_hosts2"
VYR_HOSTING_SSH=$ssh VYR_HOSTING_PORT=$port2 VYR_HOSTING_USER=apply \
  VYR_HOSTING_KNOWN_HOSTS=$scratch/known_hosts2 VYR_HOSTING_SPOOL=/var/spool/vyrapp \
  VYR_HOSTING_SSHD_PID=$sshd2_pid VYR_HOSTING_SETTINGS=/etc/vyrapp/host.conf \
  VYR_HOSTING_LOG=$scratch/log.sock VYR_HOSTING_SMALL_SPOOL=$small/spool \
  VYR_HOSTING_PROGRAM=/usr/bin/vyrapp "$tests" \
  --gtest_filter=Hosting.ASavedApplicationArrivesInTheSpoolByteForByte || status=$?
kill "$sshd2_pid" 2>/dev/null || true
wait "$sshd2_pid" 2>/dev/null || true
sshd2_pid=
[ "$status" -eq 0 ] || {
  cat "$scratch/sshd2.log" >&2
  exit "$status"
}

dpkg -r vyrapp-host >"$scratch/dpkg.log" 2>&1 || fail "did not remove: $(cat "$scratch/dpkg.log")"
getent passwd apply >/dev/null && fail "the account apply is left after removal"
[ -e /etc/ssh/sshd_config.d/vyrapp.conf ] && fail "sshd's settings are left after removal"
[ "$(forced)" = none ] || fail "sshd still has settings for apply after removal"
[ -d /var/spool/vyrapp ] || fail "removal took the spool, which only a purge may"
dpkg --purge vyrapp-host >"$scratch/dpkg.log" 2>&1 || fail "did not purge: $(cat "$scratch/dpkg.log")"
for left in /var/spool/vyrapp /etc/vyrapp /etc/ssh/sshd_config.d/vyrapp.conf.removed; do
  [ -e "$left" ] && fail "$left is left after purging"
done
getent group vyr >/dev/null && fail "the group vyr is left after purging"
dpkg --purge vyrapp >/dev/null 2>&1 || fail "vyrapp did not purge"
packaged=
echo "the host package installed, took an application and went away again"
exit "$status"
