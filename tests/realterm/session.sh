#!/usr/bin/env bash
# Runs inside one real terminal for play.sh: asks the terminal what it is (probe.py), shows a
# reference picture of the terminal's own colours and cursor, runs the program under `script`
# (which keeps everything it wrote) in DIR/save, then shows the same picture again, so that the
# two screenshots can be compared pixel by pixel.
#
#   session.sh DIR VYRAPP [light] [home] [indexed]
#
# DIR is where play.sh waits for files: answers.json, size, before.ready, go, exit (and run-ms),
# exited.ready (answered by exited.shot), after.ready, done.
# "light" first gives the terminal a light background of its own (for terminals whose default
# background is black, where a black margin could not be told from the default); "home" starts
# the program with the cursor at the top left, as after `clear`; "indexed" draws the reference
# in the 16 colours alone, for a terminal without 24-bit colour.
set -euo pipefail
dir=$(cd "$1" && pwd)
vyrapp=$2
shift 2
light=
home=
# The two cells that give the grid: pure red and blue in 24 bits, which no terminal's own colours
# change; in colours 1 and 4 ("indexed") where the terminal has no 24 bits.
red='48;2;255;0;0'
blue='48;2;0;0;255'
for option; do
  case $option in
    light) light=1 ;;
    home) home=1 ;;
    indexed) red=41 blue=44 ;;
  esac
done

. "$(dirname "$0")/wait.sh"

# The reference picture: a red cell at row 2 column 2 and a blue one at the last row but one and
# the last column but one (they give the cell grid), the VGA's green sent in 24 bits at row 2
# columns 5-6 (what the terminal makes of it), the sixteen colours as backgrounds on row 4
# and as text on row 5, the cursor parked at row 7 column 4.
draw_reference() {
  local rows cols k
  read -r rows cols < <(stty size)
  printf '\033[0m\033[H\033[2J'
  printf '\033[2;2H\033[%sm \033[0m' "$red"
  printf '\033[2;5H\033[48;2;0;170;0m  \033[0m'
  printf '\033[%d;%dH\033[%sm \033[0m' $((rows - 1)) $((cols - 1)) "$blue"
  printf '\033[4;3H'
  for k in 0 1 2 3 4 5 6 7; do printf '\033[4%dm  ' "$k"; done
  for k in 0 1 2 3 4 5 6 7; do printf '\033[10%dm  ' "$k"; done
  printf '\033[0m\033[5;3H'
  for k in 0 1 2 3 4 5 6 7; do printf '\033[3%dm##' "$k"; done
  for k in 0 1 2 3 4 5 6 7; do printf '\033[9%dm##' "$k"; done
  printf '\033[0m\033[7;4H'
}

# Python would otherwise set LC_CTYPE itself in a C locale, and report it as the terminal's.
PYTHONCOERCECLOCALE=0 python3 "$(dirname "$0")/probe.py" "$dir/answers.json" 2>"$dir/probe.log" ||
  echo "the probe failed" >>"$dir/probe.log"

# The terminal's own title, as a user's shell would have set it.
printf '\033]2;realterm shell\007'
if [ -n "$light" ]; then
  printf '\033]11;#f0f0f0\007\033]10;#000000\007'
fi
stty size >"$dir/size"
draw_reference
touch "$dir/before.ready"
wait_for "$dir/go" 60 || exit 1

[ -n "$home" ] && printf '\033[H\033[2J'
cd "$dir/save" || exit 1
start=$(date +%s%3N)
# Both ids are kept so that run.sh can end them should this terminal go first: script, left
# without its terminal, would wait for the program for ever.
script -q -e -c "echo \$\$ >$(printf %q "$dir/program.pid"); exec $(printf %q "$vyrapp")" \
  "$dir/typescript" </dev/tty >/dev/tty 2>"$dir/stderr" &
echo $! >"$dir/script.pid"
status=0
wait $! || status=$?
echo "$status" >"$dir/exit.part"
echo $(($(date +%s%3N) - start)) >"$dir/run-ms"
mv "$dir/exit.part" "$dir/exit"

# A key meant for the program that comes too late must not show in the picture.
stty -echo
# The window as the program left it, before anything is drawn again.
touch "$dir/exited.ready"
wait_for "$dir/exited.shot" 30 || true

draw_reference
touch "$dir/after.ready"
wait_for "$dir/done" 60 || true
