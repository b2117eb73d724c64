#!/usr/bin/env bash
# Plays the program in a farm of real terminals and checks what a user would see: xterm,
# rxvt-unicode, st, tmux in xterm, kitty, alacritty, mlterm, xfce4-terminal (VTE), konsole, pterm,
# zutty, qterminal, GNU screen in xterm, GNU screen in tmux, dvtm, xterm.js in headless Chromium,
# xterm over ssh, xterm over mosh, and xterm in a locale that is not UTF-8. Each plays the whole session on a virtual X display of its own (play.sh),
# several side by side; the screenshots, typescripts, saved files and the terminals' answers are
# then checked (analyse.py).
#
#   bash tests/realterm/run.sh [path/to/vyrapp]
#
# Without a path it builds the program into build-realterm/. Everything goes under
# build-realterm/: out/ (REALTERM_OUT overrides) holds each terminal's files, terminals.md the
# table and answers.md what each terminal answered. REALTERM_UPDATE_DOC=1 copies the table to
# docs/terminals.md and the answers to docs/answers.md. REALTERM_TERMINALS picks terminals,
# REALTERM_JOBS how many play at once (4). Installs what it needs (apt, as build.sh does; npm).
# Exits 1 when a check fails that is not a known failure below, 2 when it cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-realterm
out=${REALTERM_OUT:-$build/out}
all="xtermjs ssh mosh kitty alacritty zutty konsole vte mlterm qterminal pterm screen tmux"
all+=" screentmux dvtm xterm xterm8 urxvt st"
read -r -a terminals <<<"${REALTERM_TERMINALS:-$all}"
jobs=${REALTERM_JOBS:-4}

# Checks known to fail, as "terminal check" (analyse.py's names), each with its reason: reported
# apart, they do not fail the run.
known_failures=(
  # mlterm, now and then: one fade picture caught mid-repaint, a light bar across one row. Each
  # fade frame goes out whole, in one write, colours only: mlterm's own repaint, which
  # mlterm-flash.sh shows with a stand-in that sends nothing but such frames.
  "mlterm flash"
)

. "$here/terminals.sh"

# What it needs, all from Debian, and xterm.js with its browser driver from npm.
packages=(xvfb xdotool x11-apps x11-utils imagemagick bsdutils python3 xfonts-base
  fonts-dejavu-core curl)
for term in "${terminals[@]}"; do
  read -r -a more <<<"${kTerminalPackages[$term]:-}"
  packages+=("${more[@]}")
done
[[ " ${terminals[*]} " == *" xtermjs "* ]] && ! command -v npm >/dev/null && packages+=(nodejs npm)
. "$root/tools/packages.sh"
install_packages realterm/run.sh "${packages[@]}" || exit 2
# Every terminal plays in C.UTF-8 (xterm8 sets its own), whatever locale this was started in: a
# fresh machine may have none.
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE
if [[ " ${terminals[*]} " == *" xtermjs "* ]]; then
  lock=$here/xtermjs/package-lock.json
  installed=$here/xtermjs/node_modules/.package-lock.json
  if [ ! -e "$installed" ] || [ "$lock" -nt "$installed" ]; then
    if ! (cd "$here/xtermjs" &&
      timeout 600 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null); then
      echo "run.sh: skipped: npm ci failed in $here/xtermjs" >&2
      exit 2
    fi
  fi
fi

if [ $# -ge 1 ]; then
  vyrapp=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S "$root" -B "$build" -DVYR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$build" --target vyrapp -j 6 >/dev/null || exit 2
  vyrapp=$build/vyrapp
fi
[ -x "$vyrapp" ] || { echo "run.sh: no program at $vyrapp" >&2; exit 2; }
# What the program should choose in each terminal comes from the console's own dialect table:
# vyrdialect, beside the program (built with -DVYR_TOOLS=ON), or built here.
dialect_tool=$(dirname "$vyrapp")/vyrdialect
if [ ! -x "$dialect_tool" ]; then
  cmake -S "$root" -B "$build" -DVYR_TESTS=OFF -DVYR_TOOLS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null && cmake --build "$build" --target vyrdialect -j 6 >/dev/null || exit 2
  dialect_tool=$build/vyrdialect
fi
export REALTERM_DIALECT_TOOL=$dialect_tool

rm -rf "$out"
mkdir -p "$out"

# Every terminal's player, ended by its id on every way out (each ends what it started).
players=()
cleanup() {
  local pid
  for pid in "${players[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo "run.sh: stopped" >&2; exit 2' INT TERM HUP

# Which versions were played.
for term in "${terminals[@]}"; do
  for p in ${kTerminalPackages[$term]:-}; do
    printf '%s %s\n' "$p" "$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null)"
  done
done | sort -u >"$out/versions"
if [[ " ${terminals[*]} " == *" xtermjs "* ]]; then
  xtermjs=$here/xtermjs/node_modules/@xterm/xterm/package.json
  printf '@xterm/xterm %s\n' "$(node -p "require('$xtermjs').version")" >>"$out/versions"
fi

# Side by side, at most $jobs at once, each bounded to 4 minutes.
started=$(date +%s)
for term in "${terminals[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "== $term" >&2
  timeout -k 10 240 bash "$here/play.sh" "$term" "$out/$term" "$vyrapp" >"$out/$term.log" 2>&1 &
  players+=($!)
done
wait || true
echo "run.sh: played ${#terminals[@]} terminals in $(($(date +%s) - started)) s" >&2

status=0
REALTERM_KNOWN="${known_failures[*]/%/,}" python3 "$here/analyse.py" "$out" "$build/terminals.md" \
  "$build/answers.md" "${terminals[@]}" || status=$?
if [ "${REALTERM_UPDATE_DOC:-0}" = 1 ]; then
  cp "$build/terminals.md" "$root/docs/terminals.md"
  cp "$build/answers.md" "$root/docs/answers.md"
fi
exit "$status"
