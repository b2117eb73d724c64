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
  rm -rf "$scratch"
}
trap stop EXIT

chmod 755 "$scratch"
spool=$scratch/spool
# The program and the login shell where the account may run them, pointing at this spool.
install -m 755 "$program" "$scratch/vyrapp"
sed -e "s|/usr/bin/vyrapp|$scratch/vyrapp|" -e "s|/var/spool/vyrapp|$spool|" \
  "$source/docs/examples/spool-shell" >"$scratch/spool-shell"
chmod 755 "$scratch/spool-shell"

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
sed -e "s|^Match User apply$|Match User $user|" \
  -e "s|^\( *ForceCommand\) vyrapp --spool /var/spool/vyrapp$|\1 $scratch/vyrapp --spool $spool|" \
  "$source/docs/examples/sshd-vyrapp.conf" >"$scratch/vyrapp.conf"
grep -q "^Match User $user$" "$scratch/vyrapp.conf" &&
  grep -q "ForceCommand $scratch/vyrapp --spool $spool$" "$scratch/vyrapp.conf" || {
  echo "the example settings no longer have the lines this test adapts" >&2
  exit 1
}
# Debian's own settings where they matter here, but no one else gets in, and by no password.
cat >"$scratch/sshd_config" <<EOF
ListenAddress 127.0.0.1
HostKey $scratch/host_key
PidFile $scratch/sshd.pid
UsePAM yes
KbdInteractiveAuthentication no
PasswordAuthentication no
AllowUsers $user
Subsystem sftp /usr/lib/openssh/sftp-server
Include $scratch/vyrapp.conf
EOF

# sshd's own empty folder, which its service makes at every boot: sshd (even -T) stops without it.
install -d -m 755 /run/sshd
# What the account gets, as sshd itself reads the settings.
effective=$("$sshd" -T -f "$scratch/sshd_config" -C "user=$user,host=localhost,addr=127.0.0.1")
for setting in "disableforwarding yes" "allowtcpforwarding no" "allowagentforwarding no" \
  "allowstreamlocalforwarding no" "x11forwarding no" "permittunnel no" "permituserrc no" \
  "permitopen none" "permitlisten none" "maxsessions 1" "permitemptypasswords yes" \
  "forcecommand $scratch/vyrapp --spool $spool"; do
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
  VYR_HOSTING_SSHD_PID=$sshd_pid "$tests" || status=$?
if [ "$status" -ne 0 ]; then
  echo "== sshd's log" >&2
  cat "$scratch/sshd.log" >&2
fi
exit "$status"
