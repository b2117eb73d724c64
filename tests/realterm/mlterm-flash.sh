#!/usr/bin/env bash
# Shows that mlterm's light bar in a fade is its own: a script of a few lines stands in for the
# program in mlterm on a virtual X display, draws a still picture (grey blocks, grey text, the
# PC's cursor) and then fades colours 1-15 up and down with palette changes alone, each step one
# write of OSC 4 inside a synchronized update, as the program's fade frames go out. Screenshots
# taken meanwhile count the ones with light where nothing was ever drawn in it.
#
#   bash tests/realterm/mlterm-flash.sh [SHOTS]
#
# Prints how many of SHOTS (300) showed such a bar, and which window rows; exits 0 either way
# (2 when it cannot run). Needs what run.sh installs for mlterm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shots=${1:-300}
dir=$(mktemp -d)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
for tool in Xvfb mlterm xwd xdotool python3; do
  command -v "$tool" >/dev/null || { echo "mlterm-flash.sh: no $tool" >&2; exit 2; }
done

cat >"$dir/fade.sh" <<'EOF'
#!/usr/bin/env bash
# Rows 3-10, columns 10-49: blocks in colour 7; rows 12-26 from column 6: text in colour 7.
printf '\033[?1049h\033[48;5;16m\033[2J'
for r in 3 4 5 6 7 8 9 10; do printf '\033[%d;10H\033[47m%40s\033[48;5;16m' "$r" ''; done
for r in $(seq 12 26); do printf '\033[%d;6H\033[37mGrey text on black, as the menu has it.' "$r"; done
printf '\033[?25h\033[3 q\033[20;40H'
touch "$1/ready"
step() {
  local out='\033[?2026h' k
  for k in $(seq 1 15); do out+="\\033]4;$k;rgb:$(printf '%02x/%02x/%02x' "$2" "$2" "$2")\\033\\\\"; done
  printf "$out"'\033[?2026l'
}
while :; do
  for ((v = 0; v <= 170; v += 4)); do step "$1" "$v"; sleep 0.016; done
  for ((v = 170; v >= 0; v -= 4)); do step "$1" "$v"; sleep 0.016; done
done
EOF

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
started+=($!)
# shellcheck source=tests/realterm/wait.sh
. "$here/wait.sh"
wait_for "$dir/display" 10 || { echo "mlterm-flash.sh: Xvfb did not start" >&2; exit 2; }
sleep 0.5
DISPLAY=:$(head -1 "$dir/display")
export DISPLAY
mlterm -g 91x30 -e bash "$dir/fade.sh" "$dir" 2>/dev/null &
started+=($!)
wait_for "$dir/ready" 10 || { echo "mlterm-flash.sh: mlterm did not start" >&2; exit 2; }
sleep 0.3
win=$(xdotool search --onlyvisible --pid "${started[1]}" | head -1)
for ((i = 0; i < shots; i++)); do
  xwd -silent -id "$win" -out "$dir/$(printf 'shot-%04d' "$i").xwd"
  sleep 0.03
done

python3 - "$here" "$dir" <<'EOF'
import glob, os, sys
sys.path.insert(0, sys.argv[1])
from analyse import Picture
paths = sorted(glob.glob(os.path.join(sys.argv[2], "shot-*.xwd")))
first = Picture(paths[0])
# mlterm's scroll bar is on the left: the cells start after it. Its inner border, two pixels
# all round in a colour of the palette, is left out.
left = next(x for x in range(first.width) if first.at(x, first.height // 2) == (0, 0, 0))
cell_w, cell_h = (first.width - left) / 91, first.height / 30
border = 4
drawn = lambda c, r: (2 <= r <= 9 and 9 <= c <= 48) or (11 <= r <= 25 and c <= 46)
flashes = []
for path in paths:
    shot = Picture(path)
    rows = {int(y / cell_h) + 1 for y in range(border, shot.height - border, 3)
            for x in range(left + border, shot.width - border, 3)
            if not drawn(int((x - left) / cell_w), int(y / cell_h)) and min(shot.at(x, y)) > 60}
    if rows:
        flashes.append(sorted(rows))
print(f"{len(flashes)} of {len(paths)} shots show light where nothing was drawn in it"
      + (": rows " + "; ".join(",".join(map(str, r)) for r in flashes[:5]) if flashes else ""))
EOF
