#!/usr/bin/env bash
# Plays the program in real terminals on a virtual X display and checks what a user would see:
# xterm, rxvt-unicode, st, and tmux inside xterm, each window 91x30 cells (larger than the
# program's 80x25 screen). Keys are pressed with xdotool; screenshots (xwd) are read by pixel.
#
#   bash tests/realterm/run.sh [path/to/vyrapp]
#
# Without a path it builds the program into build-realterm/. Results, screenshots and the
# programs' typescripts go to build-realterm/out/ (REALTERM_OUT overrides); the table is printed
# and written to docs/terminals.md (REALTERM_DOC overrides, "-" writes none). REALTERM_TERMINALS
# picks terminals ("xterm urxvt st tmux"). Exits 1 when any check fails, 2 when it cannot run.
# Every wait is bounded and every X client and the X server it started are ended on the way out.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${REALTERM_OUT:-$root/build-realterm/out}
doc=${REALTERM_DOC:-$root/docs/terminals.md}
read -r -a terminals <<<"${REALTERM_TERMINALS:-xterm urxvt st tmux}"
cols=91
rows=30

# What it needs, all from Debian.
packages=(xvfb xterm rxvt-unicode stterm tmux xdotool x11-apps x11-utils imagemagick
  bsdutils python3 xfonts-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
      >/dev/null || exit 2
  else
    echo "run.sh: missing packages. Run this, then try again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 2
  fi
fi

if [ $# -ge 1 ]; then
  vyrapp=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S "$root" -B "$root/build-realterm" -DVYR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null && cmake --build "$root/build-realterm" --target vyrapp -j 6 >/dev/null || exit 2
  vyrapp=$root/build-realterm/vyrapp
fi
[ -x "$vyrapp" ] || { echo "run.sh: no program at $vyrapp" >&2; exit 2; }

rm -rf "$out"
mkdir -p "$out"

# The program and its script in each terminal folder given, if still running: signal $1.
end_program() {
  local signal=$1 d f pid
  shift
  for d in "$@"; do
    for f in program script; do
      pid=$(cat "$d/$f.pid" 2>/dev/null) || continue
      kill "-$signal" "$pid" 2>/dev/null
    done
  done
}

# Everything started here, ended by its id on every way out.
started=()
tmux_socket=realterm-$$
cleanup() {
  local pid
  end_program TERM "$out"/*
  tmux -L "$tmux_socket" kill-server 2>/dev/null
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 1
  end_program KILL "$out"/*
  for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null; done
  [ -n "${watchdog:-}" ] && kill "$watchdog" 2>/dev/null
}
trap cleanup EXIT
trap 'echo "run.sh: stopped" >&2; exit 2' INT TERM HUP

# The whole run is bounded, whatever hangs. The watchdog ends its own sleep when it is ended,
# so that nothing is left holding this script's output open.
main=$$
watch() {
  local nap
  sleep 420 >/dev/null 2>&1 &
  nap=$!
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  wait "$nap" && { echo "run.sh: out of time" >&2; kill -TERM "$main"; }
}
watch </dev/null &
watchdog=$!

# The virtual display, on a number the server picks itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
started+=($!)
for ((i = 0; i < 100; i++)); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
[ -s "$out/display" ] || { echo "run.sh: Xvfb did not start" >&2; exit 2; }
DISPLAY=:$(head -1 "$out/display")
export DISPLAY
unset COLORTERM TMUX STY KONSOLE_VERSION WINDOWID

. "$here/wait.sh"

now_ms() { date +%s%3N; }

running() { [ ! -e "$dir/exit" ]; }

# The window of a terminal by its process, waiting at most 10 s.
find_window() {
  local i w
  for ((i = 0; i < 50; i++)); do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}

shot() { xwd -silent -id "$win" -out "$dir/$1.xwd" 2>/dev/null; }

# A screenshot once the window has stopped changing (a terminal may draw behind the program),
# waiting at most 10 s.
settle() {
  local i
  shot "$1"
  for ((i = 0; i < 25; i++)); do
    sleep 0.4
    mv "$dir/$1.xwd" "$dir/$1.previous.xwd"
    shot "$1"
    cmp -s "$dir/$1.xwd" "$dir/$1.previous.xwd" && break
  done
  rm -f "$dir/$1.previous.xwd"
}

# The title as the user sees it: the window's, and inside tmux the pane's as well.
title() {
  local t
  t=$(xprop -id "$win" WM_NAME 2>/dev/null | sed -n 's/^WM_NAME([^)]*) = "\(.*\)"$/\1/p')
  if [ "$1" = tmux ]; then
    t="$t|$(tmux -L "$tmux_socket" display-message -p '#{pane_title}' 2>/dev/null)"
  fi
  printf '%s\n' "$t"
}

# One terminal: the reference picture, the program's run with its keys and screenshots, the
# reference picture again; then the checks.
play() {
  local term=$1 session="$here/session.sh" t pid i
  dir=$out/$term
  mkdir -p "$dir"
  local name=realterm-$term
  local run=(bash "$session" "$dir" "$vyrapp")
  case $term in
    xterm) xterm -geometry ${cols}x$rows -T "$name" -e "${run[@]}" 2>"$dir/terminal.log" & ;;
    urxvt) urxvt +sb -geometry ${cols}x$rows -T "$name" -e "${run[@]}" 2>"$dir/terminal.log" & ;;
    # st's default background is black: a light one of its own first (see session.sh).
    st) stterm -g ${cols}x$rows -T "$name" -e "${run[@]}" light 2>"$dir/terminal.log" & ;;
    tmux)
      printf 'set -g status off\n' >"$dir/tmux.conf"
      xterm -tn xterm-256color -geometry ${cols}x$rows -T "$name" -e \
        tmux -L "$tmux_socket" -f "$dir/tmux.conf" new-session "$(printf '%q ' "${run[@]}")" \
        2>"$dir/terminal.log" &
      ;;
    *)
      echo "no such terminal here" >"$dir/broken"
      return
      ;;
  esac
  pid=$!
  started+=("$pid")
  echo "$term" >"$dir/terminal"

  if ! wait_for "$dir/before.ready" 20 || ! win=$(find_window "$pid"); then
    echo "did not start" >"$dir/broken"
    kill "$pid" 2>/dev/null
    return
  fi
  xdotool mousemove 5 5 windowfocus --sync "$win" 2>/dev/null
  settle before
  title "$term" >"$dir/title-before"

  # The studio card, no key pressed.
  touch "$dir/go"
  sleep 9
  shot card
  [ -e "$dir/exit" ] && echo "card" >"$dir/ended-by-itself"

  # Any key: the title card fades in. Keys go only to a running program, never to the shell.
  running && xdotool key space
  sleep 2
  settle title
  [ -e "$dir/exit" ] && [ ! -e "$dir/ended-by-itself" ] && echo "title" >"$dir/ended-by-itself"

  # Any key: the title card fades out and the menu fades in, sampled as it goes.
  running && xdotool key space
  t=$(now_ms)
  i=0
  while (($(now_ms) - t < 4000 && i < 150)); do
    shot "$(printf 'fade-%03d' "$i")"
    i=$((i + 1))
    sleep 0.03
  done
  settle menu
  title "$term" >"$dir/title-run"
  [ -e "$dir/exit" ] && [ ! -e "$dir/ended-by-itself" ] && echo "menu" >"$dir/ended-by-itself"

  # Esc ends the program.
  running && xdotool key Escape
  wait_for "$dir/exit" 10
  if wait_for "$dir/after.ready" 5; then
    # Five pictures 0.3 s apart: a cursor left blinking shows in one of them at least.
    sleep 0.5
    for i in 0 1 2 3 4; do
      shot "after-$i"
      sleep 0.3
    done
    title "$term" >"$dir/title-after"
  fi
  touch "$dir/done"
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  end_program TERM "$dir"
  tmux -L "$tmux_socket" kill-server 2>/dev/null
}

# Which versions were played.
for p in xterm rxvt-unicode stterm tmux; do
  printf '%s %s\n' "$p" "$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null)"
done >"$out/versions"

for term in "${terminals[@]}"; do
  echo "== $term" >&2
  play "$term"
done

# Pictures to look at, beside the screenshots.
for f in "$out"/*/{before,card,title,menu,after-0}.xwd; do
  [ -e "$f" ] && convert "$f" "${f%.xwd}.png" 2>/dev/null
done

python3 "$here/analyse.py" "$out" "$doc" "${terminals[@]}"
