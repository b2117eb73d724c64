#!/usr/bin/env bash
# Plays the whole session in one terminal of the farm, on a virtual X display of its own (the
# browser terminal needs none), and records what run.sh's checks read: screenshots, titles, the
# program's typescript and exit status, the probe's answers, the saved application file.
#
#   play.sh TERMINAL DIR VYRAPP
#
# A terminal that cannot be played here leaves DIR/broken with the reason. Every wait is
# bounded, and everything started here is ended by its id on the way out.
set -euo pipefail
term=$1
mkdir -p "$2/save"
dir=$(cd "$2" && pwd)
vyrapp=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
cols=91
rows=30
name=realterm-$term
tmux_socket=realterm-$$
screen_session=realterm-$$
ssh_user=vyrfarm # the account the ssh session logs in to
answers=32       # the VGA form's fields, each answered "v1", "v2", ... as the reference file has

. "$here/wait.sh"
. "$here/terminals.sh"

echo "$term" >"$dir/terminal"

# The program and its script, if still running: signal $1.
end_program() {
  local f pid
  for f in program script; do
    pid=$(cat "$dir/$f.pid" 2>/dev/null) || continue
    kill "-$1" "$pid" 2>/dev/null || true
  done
}

started=()
ssh_scratch= # the ssh session's scratch folder, and DIR while it is used
ssh_home=
cleanup() {
  local pid
  end_program TERM
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  if [ "$term" = screen ] || [ "$term" = screentmux ]; then
    SCREENDIR=$dir/screen-sockets screen -S "$screen_session" -X quit >/dev/null 2>&1 || true
  fi
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  end_program KILL
  for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  if [ -n "$ssh_scratch" ]; then
    cp -a "$dir/." "$ssh_home/" || true
    rm -rf "$ssh_scratch"
  fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

broken() {
  echo "$1" >"$dir/broken"
  exit 0
}

# The virtual display, on a number the server picks itself.
start_display() {
  local i
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  started+=($!)
  for ((i = 0; i < 100; i++)); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  [ -s "$dir/display" ] || broken "Xvfb did not start"
  DISPLAY=:$(head -1 "$dir/display")
  export DISPLAY
}

# An sshd of its own on 127.0.0.1 (its own host key, settings and port), a test account that
# logs in with a key of its own, and a client whose settings send nothing of the environment
# but TERM, as ssh's defaults do. Leaves the command that logs in in ssh_command, and in
# session what the account runs.
start_sshd() {
  local s port i
  [ "$(id -u)" -eq 0 ] || broken "an sshd of its own and a test account need root"
  id "$ssh_user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$ssh_user" || broken "no test account"
  # No password, yet not locked: it logs in with its key alone.
  usermod -p '*' "$ssh_user" || broken "the test account cannot be unlocked"
  # The account may not enter this clone's folders (in /root, say, or a home of mode 700): what
  # it reads and writes sits in a scratch folder it can reach, a copy of the session's scripts
  # and of the program beside the session's own folder, which cleanup merges back into DIR.
  ssh_scratch=$(mktemp -d /tmp/vyr-farm-ssh-XXXXXX) || broken "no scratch folder"
  chmod 755 "$ssh_scratch"
  cp "$here/session.sh" "$here/wait.sh" "$here/probe.py" "$vyrapp" "$ssh_scratch/" ||
    broken "the session cannot be copied for the test account"
  ssh_home=$dir
  dir=$ssh_scratch/session
  s=$dir/ssh
  mkdir -p "$dir/save" "$s"
  install -d -m 755 /run/sshd # sshd's own empty folder, which its service makes at every boot
  if ! ssh-keygen -q -t ed25519 -N '' -f "$s/host_key" ||
    ! ssh-keygen -q -t ed25519 -N '' -f "$s/key"; then
    broken "ssh-keygen failed"
  fi
  cp "$s/key.pub" "$s/authorized_keys"
  # A port free now, as the system picks one.
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
  cat >"$s/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $s/host_key
PidFile none
AuthorizedKeysFile $s/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $ssh_user
EOF
  printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$s/host_key.pub")" >"$s/known_hosts"
  cat >"$s/config" <<EOF
Host farm
  HostName 127.0.0.1
  Port $port
  User $ssh_user
  IdentityFile $s/key
  IdentitiesOnly yes
  UserKnownHostsFile $s/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  RequestTTY force
EOF
  /usr/sbin/sshd -D -e -f "$s/sshd_config" 2>"$s/sshd.log" &
  started+=($!)
  for ((i = 0; i < 50; i++)); do
    ssh -F "$s/config" -o RequestTTY=no farm true 2>/dev/null && break
    sleep 0.1
  done
  ((i < 50)) || broken "sshd did not let the test account in (see ssh/sshd.log)"
  # The test account writes the session's files and saves the application.
  chmod 0777 "$dir" "$dir/save" || broken "the session's folder cannot be shared"
  ssh_command=(ssh -F "$s/config" farm)
  session=(bash "$ssh_scratch/session.sh" "$dir" "$ssh_scratch/$(basename "$vyrapp")" "${options[@]}")
}

# The browser terminal's driver, once its page has connected (at most 60 s).
start_xtermjs() {
  local driver=$here/xtermjs
  [ -d "$driver/node_modules/@xterm/xterm" ] || broken "xterm.js not installed (npm ci in $driver)"
  node "$driver/driver.js" "$dir" "$cols" "$rows" "${session[@]}" >"$dir/driver.log" 2>&1 &
  started+=($!)
  terminal=$!
  wait_for "$dir/driver.port" 60 || broken "the browser terminal did not start (see driver.log)"
  driver_url=http://127.0.0.1:$(cat "$dir/driver.port")
}

# One request to the browser terminal's driver; a failed one is a picture or key missed, which
# the checks then show.
ask_driver() { curl -sf --max-time 10 "$driver_url/$1" "${@:2}" || true; }

# The window of the terminal: the only one on its own display, waiting at most 10 s.
find_window() {
  local i w
  for ((i = 0; i < 50; i++)); do
    w=$(xdotool search --onlyvisible --pid "$terminal" 2>/dev/null | head -1) || true
    [ -n "$w" ] || w=$(xdotool search --onlyvisible --name '.' 2>/dev/null | head -1) || true
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}

shot() {
  if [ "$term" = xtermjs ]; then
    ask_driver "shot" -G --data-urlencode "name=$1.png" >/dev/null
  else
    xwd -silent -id "$win" -out "$dir/$1.xwd" 2>/dev/null || true
  fi
}

picture() { [ "$term" = xtermjs ] && echo "$dir/$1.png" || echo "$dir/$1.xwd"; }

# A screenshot once the window has stopped changing (a terminal may draw behind the program),
# waiting at most 10 s.
settle() {
  local i now previous
  now=$(picture "$1")
  previous=$(picture "$1.previous")
  shot "$1"
  for ((i = 0; i < 25; i++)); do
    sleep 0.4
    mv "$now" "$previous" 2>/dev/null || true
    shot "$1"
    cmp -s "$now" "$previous" && break
  done
  rm -f "$previous"
}

press() {
  local key
  for key; do
    if [ "$term" = xtermjs ]; then
      ask_driver key -G --data-urlencode "name=$key" >/dev/null
    else
      xdotool key "$key" || true
    fi
  done
}

typed() {
  if [ "$term" = xtermjs ]; then
    ask_driver type -G --data-urlencode "text=$1" >/dev/null
  else
    xdotool type --delay 10 "$1" || true
  fi
}

running() { [ ! -e "$dir/exit" ]; }

# The title as the user sees it: the window's, and inside a multiplexer its window's as well.
title() {
  local t
  if [ "$term" = xtermjs ]; then
    t=$(ask_driver title)
  else
    # The UTF-8 name where the terminal gives one (what a window manager shows: konsole's
    # WM_NAME lags behind it), else WM_NAME.
    t=$(xprop -id "$win" _NET_WM_NAME WM_NAME 2>/dev/null |
      sed -n 's/^[A-Z_]*NAME([^)]*) = "\(.*\)"$/\1/p' | head -1) || true
  fi
  case $term in
    tmux | screentmux) t="$t|$(tmux -L "$tmux_socket" display-message -p '#{pane_title}' 2>/dev/null || true)" ;;
    screen)
      t="$t|$(SCREENDIR=$dir/screen-sockets screen -S "$screen_session" -p 0 -Q title 2>/dev/null ||
        true)"
      ;;
  esac
  printf '%s\n' "$t"
}

# What runs inside the terminal: session.sh, told how to prepare the terminal first.
options=()
[ -n "${kDarkByDefault[$term]:-}" ] && options+=(light)
case $term in
  screen | screentmux) options+=(home indexed) ;;
  dvtm) options+=(indexed) ;;
esac
session=(bash "$here/session.sh" "$dir" "$vyrapp" "${options[@]}")

case $term in
  xtermjs) start_xtermjs ;;
  ssh)
    start_display
    start_sshd
    # The remote shell joins the words again: each is quoted for it.
    start_terminal "$term" "${ssh_command[@]}" "$(printf '%q ' "${session[@]}")" \
      2>"$dir/terminal.log"
    ;;
  mosh)
    # mosh over its own UDP link to the same sshd, which starts mosh-server for the account.
    start_display
    start_sshd
    start_terminal "$term" mosh --ssh="ssh -F $dir/ssh/config" farm -- "${session[@]}" \
      2>"$dir/terminal.log"
    ;;
  *)
    start_display
    unset COLORTERM TMUX STY KONSOLE_VERSION WINDOWID VTE_VERSION TERM_PROGRAM
    start_terminal "$term" "${session[@]}" 2>"$dir/terminal.log" || broken "no such terminal here"
    ;;
esac
if [ "$term" != xtermjs ]; then
  terminal=$!
  started+=("$terminal")
fi
if [ "$term" = qterminal ]; then
  # Sized in pixels to hold about 91x30 cells, before the session inside starts.
  win=$(find_window) || broken "no window"
  xdotool windowsize "$win" 740 520 2>/dev/null || true
  sleep 1
  touch "$dir/sized"
fi

wait_for "$dir/before.ready" 30 || broken "did not start"
if [ "$term" != xtermjs ]; then
  win=$(find_window) || broken "no window"
  xdotool mousemove 5 5 windowfocus --sync "$win" 2>/dev/null || true
fi
settle before
# The shell's title as the window shows it (konsole shows a new title a moment late), at most 5 s.
for ((i = 0; i < 25; i++)); do
  title >"$dir/title-before"
  grep -q "realterm shell" "$dir/title-before" && break
  sleep 0.2
done

# The studio card, no key pressed.
touch "$dir/go"
sleep 9
shot card
[ -e "$dir/exit" ] && echo "card" >"$dir/ended-by-itself"

# Any key: the title card fades in. Keys go only to a running program, never to the shell.
running && press space
sleep 2
settle title
[ -e "$dir/exit" ] && [ ! -e "$dir/ended-by-itself" ] && echo "title" >"$dir/ended-by-itself"

# Any key: the title card fades out and the menu fades in, sampled as it goes (in the browser
# by its driver, which takes them faster than one request a picture).
running && press space
if [ "$term" = xtermjs ]; then
  ask_driver burst -G --data-urlencode name=fade --data-urlencode ms=4000 >/dev/null
else
  t=$(date +%s%3N)
  i=0
  while (($(date +%s%3N) - t < 4000 && i < 150)); do
    shot "$(printf 'fade-%03d' "$i")"
    i=$((i + 1))
    sleep 0.03
  done
fi
settle menu
title >"$dir/title-run"
[ -e "$dir/exit" ] && [ ! -e "$dir/ended-by-itself" ] && echo "menu" >"$dir/ended-by-itself"

# The VGA form, third in the menu: every field answered, saved, the closing message, the menu.
if running; then
  press Down
  sleep 0.3
  press Down
  sleep 0.3
  press Return
  sleep 3
  for ((k = 1; k <= answers; k++)); do
    typed "v$k"
    press Return
  done
  sleep 1
  running && press y
  wait_for "$dir/save/VGA.APP" 5 || true
  sleep 1
  shot closing
  running && press space
  sleep 3
  settle menu-again
fi

# Esc ends the program.
running && press Escape
wait_for "$dir/exit" 10 || true
# The window as the program left it, before the shell draws anything.
if wait_for "$dir/exited.ready" 5; then
  sleep 0.5
  shot exited
fi
touch "$dir/exited.shot"
if wait_for "$dir/after.ready" 5; then
  # Five pictures 0.3 s apart: a cursor left blinking shows in one of them at least.
  sleep 0.5
  for i in 0 1 2 3 4; do
    shot "after-$i"
    sleep 0.3
  done
  title >"$dir/title-after"
fi
touch "$dir/done"
if [ "$term" = xtermjs ]; then
  ask_driver quit >/dev/null
else
  for ((i = 0; i < 50; i++)); do
    kill -0 "$terminal" 2>/dev/null || break
    sleep 0.1
  done
fi

# The browser's pictures in the X server's own form, as the checks read every terminal's; and
# pictures to look at beside them.
for f in "$dir"/*.png; do
  [ ! -e "$f" ] || convert "$f" "${f%.png}.xwd" 2>/dev/null || true
done
for f in "$dir"/{before,card,title,menu,closing,exited,after-0}.xwd; do
  [ ! -e "$f" ] || [ -e "${f%.xwd}.png" ] || convert "$f" "${f%.xwd}.png" 2>/dev/null || true
done
exit 0
