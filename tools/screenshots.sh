#!/usr/bin/env bash
# Regenerates the README's screen pictures, docs/*.png, from the program itself.
#
#   bash tools/screenshots.sh
#
# Builds the screenshots tool (cmake -DVYR_TOOLS=ON, in build-tools/), which draws the menu, two
# blank forms, a filled-in form and a closing message into the program's cell buffer and writes
# each as a character/attribute file, 80 columns. ansilove (Debian's `ansilove`) renders each
# file with its code page 437 font, 9 pixels a cell as the VGA text mode shows them (720x400),
# into docs/<name>.png. Re-run it whenever a picture, a text or a layout changes; the same
# program gives the same pictures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v ansilove >/dev/null; then
  echo "screenshots.sh: needs ansilove to render the pictures. Install it with:" >&2
  echo "  sudo apt-get install ansilove" >&2
  exit 1
fi

build="$root/build-tools"
cmake -S "$root" -B "$build" -DVYR_TOOLS=ON -DVYR_TESTS=OFF >/dev/null
cmake --build "$build" --target screenshots -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The closing screen comes from a real save, so the tool runs where its file may be written.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$build/screenshots" "$scratch")

for cells in "$scratch"/*.bin; do
  name=$(basename "$cells" .bin)
  ansilove -q -b 9 -c 80 -o "$root/docs/$name.png" "$cells"
  echo "docs/$name.png"
done
