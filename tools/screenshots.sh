#!/usr/bin/env bash
# Draws the README's pictures, the PNGs and fade.gif, from the program itself.
#
#   bash tools/screenshots.sh          # into build-tools/pictures/, leaving the tree as it was
#   bash tools/screenshots.sh --docs   # over docs/*.png and docs/fade.gif, for a commit
#
# Needs, beside what `bash build.sh test` installs (GoogleTest and libvterm: the tool drives the
# program through the end-to-end tests' terminal), Debian's ansilove and imagemagick.
#
# Builds the program and the screenshots tool (cmake -DVYR_TOOLS=ON, in build-tools/). The tool
# draws the menu, two blank forms, a filled-in form and a closing message into the program's
# cell buffer, and runs the program on a pseudo-terminal for the two intro cards, the save
# question and the change from the menu to a form, one picture for each change the terminal
# showed, with the time it stood. ansilove renders each with its code page 437 font: the stills
# 9 pixels a cell as the VGA text mode shows them (720x400), into <name>.png; the pictures of
# the change 8 pixels a cell (640x400), each with the colours of its moment of the fade.
# ImageMagick puts those together at their real pacing, looping, into fade.gif. Re-run it with
# --docs whenever a picture, a text or a layout changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tools"

case "${1:-}" in
  "") out="$build/pictures" ;;
  --docs) out="$root/docs" ;;
  *) echo "usage: bash tools/screenshots.sh [--docs]" >&2; exit 2 ;;
esac

need=()
command -v ansilove >/dev/null || need+=(ansilove)
command -v convert >/dev/null || need+=(imagemagick)
[ -e /usr/include/vterm.h ] || need+=(libvterm-dev)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if ((${#need[@]})); then
  echo "screenshots.sh: needs ${need[*]}. Install them as root with:" >&2
  echo "  apt-get install -y --no-install-recommends ${need[*]}" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DVYR_TOOLS=ON -DVYR_TESTS=OFF >/dev/null
cmake --build "$build" --target screenshots -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The closing screen comes from a real save, so the tool runs where its file may be written.
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$build/screenshots" "$scratch" "$build/vyrapp")

for cells in "$scratch"/*.bin; do
  name=$(basename "$cells" .bin)
  ansilove -q -b 9 -c 80 -o "$out/$name.png" "$cells"
  echo "$out/$name.png"
done

frames=()
while read -r name delay; do
  ansilove -q -o "$scratch/fade/${name%.xb}.png" "$scratch/fade/$name"
  frames+=(-delay "$delay" "$scratch/fade/${name%.xb}.png")
done <"$scratch/fade/frames.txt"
convert -loop 0 "${frames[@]}" -layers Optimize "$out/fade.gif"
size=$(stat -c %s "$out/fade.gif")
echo "$out/fade.gif: $((${#frames[@]} / 3)) pictures, $size bytes"
if ((size >= 1000000)); then
  echo "screenshots.sh: fade.gif is 1 MB or more; the README wants it smaller" >&2
  exit 1
fi
