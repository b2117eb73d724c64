#!/usr/bin/env python3
"""Decides every check of the Linux console boots that boot.py recorded, prints the table and
writes it to OUT/table.md. Known failures are listed apart.

    analyse.py OUT BOOT...

Exits 0 when every check passes (known failures failing as known), 1 when any other check
fails or a known failure passes (take it out of the table), 2 when a boot could not be made.
"""
import base64
import os
import sys

import pictures

# The menu's bar and the margin are found as the real-terminal checks find them: the same cells,
# the same rules.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cellgrid  # noqa: E402
from cellgrid import BLACK, COLUMNS, ROWS, CellGrid, fmt  # noqa: E402

BAR_LENGTH, BAR_COLUMN, BAR_ROW = 26, 27, 11  # the menu's highlight bar, 1-based
# The studio card's white cells, shown before any fade: first column, first row, last column,
# last row of the 80x25 screen, 0-based (the logo's sign on rows 12-14, "Presents..." on row 20).
CARD_BOX = (29, 11, 48, 19)
CURSOR = (3, 6)  # where init.sh parks the cursor in its reference picture, 0-based
USER = "1000"  # whom init.sh runs the program as
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "forms", "golden",
                      "vga_full.app")

# The VGA's green, colour 2 (6-bit 42): in text mode QEMU shows the DAC's 6 bits as
# (v << 2) | (v & 1) * 3, so 168; on a truecolor framebuffer the console's 8 bits, 0xaa.
GREEN = {"text": (0, 168, 0), "framebuffer": (0, 170, 0)}

# Checks that fail today for a reason known and being worked on: (boot, check) and why.
# Empty an entry once the fix lands; a known failure that passes fails the run, to say so.
KNOWN_FAILURES = {}

# What each boot must be: the console driver bound to tty1 and the framebuffer's depth, as the
# guest read them from sysfs (probe detect), and the console's size.
CONSOLES = {
    "text": (("vtcon0: (S) VGA+, bind 1",), (80, 25)),
    "framebuffer": (("frame buffer device, bind 1", "fb0 bits_per_pixel: 24"), (128, 48)),
}

CHECKS = [
    ("console", "console as meant"),
    ("bar", "bar is VGA green"),
    ("fade", "fades through darker"),
    ("margin", "margin black"),
    ("centred", "screen centred"),
    ("file", "VGA.APP byte-exact"),
    ("esc", "Esc ends with 0"),
    ("colours", "colour map back"),
    ("picture", "picture after as before"),
]


class Broken(Exception):
    """The boot did not get as far as the program: nothing can be checked."""


class Boot(CellGrid):
    def __init__(self, out, name):
        self.name, self.dir = name, os.path.join(out, name)
        self.lines = {}
        try:
            with open(os.path.join(self.dir, "report")) as f:
                for line in f.read().splitlines():
                    key, _, value = line.partition(" ")
                    self.lines.setdefault(key, value)
        except OSError:
            pass
        if "started" not in self.lines:
            why = read(os.path.join(self.dir, "broken")) or "no report"
            raise Broken(f"the program never started: {why}")
        self.rows, self.columns = map(int, self.lines["size"].split())
        first = self.picture("before-0")
        self.cell_width = first.width // self.columns
        self.cell_height = first.height // self.rows
        self.origin = ((self.columns - COLUMNS) // 2, (self.rows - ROWS) // 2)

    def picture(self, name):
        return pictures.read_png(os.path.join(self.dir, name + ".png"))

    def has(self, name):
        return os.path.exists(os.path.join(self.dir, name + ".png"))

    def cell(self, column, row):
        x0, y0 = column * self.cell_width, row * self.cell_height
        return [(x, y) for y in range(y0, y0 + self.cell_height)
                for x in range(x0, x0 + self.cell_width)]


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def fade_result(boot, column, row, full):
    """The bar's first cell in the pictures taken while the menu faded in: some must show it
    darker than at full strength, none brighter."""
    names = sorted(n[:-4] for n in os.listdir(boot.dir) if n.startswith("fade-"))
    shades = []
    for name in names:
        p = boot.background(boot.picture(name), column, row)
        if p not in shades:
            shades.append(p)
    darker = [p for p in shades if p not in (full, BLACK) and all(a <= b for a, b in zip(p, full))]
    brighter = [p for p in shades if any(a > b for a, b in zip(p, full))]
    text = f"{len(darker)} darker shades in {len(names)} pictures"
    if darker:
        text += ", e.g. " + " ".join(fmt(p) for p in darker[:3])
    if brighter:
        text += ", brighter: " + " ".join(fmt(p) for p in brighter[:3])
    return bool(darker) and not brighter, text


def margin_result(boot, picture):
    if boot.columns * boot.rows == COLUMNS * ROWS:
        return True, "none: the screen fills the console"
    return cellgrid.margin_result(picture, boot, boot.origin)


def expected(boot):
    return f", not column {boot.origin[0] + 1}, row {boot.origin[1] + 1} of {boot.columns}x{boot.rows}"


def card_result(boot):
    """Where the studio card's white cells are, against where the centred screen has them."""
    if not boot.has("card"):
        return False, "no picture of the studio card"
    card = boot.picture("card")
    cells = {(x // boot.cell_width, y // boot.cell_height)
             for y in range(card.height) for x in range(card.width) if min(card.at(x, y)) >= 240}
    if not cells:
        return False, "the studio card is not shown"
    left, top = min(c for c, _ in cells), min(r for _, r in cells)
    box = (left, top, max(c for c, _ in cells), max(r for _, r in cells))
    origin = (left - CARD_BOX[0], top - CARD_BOX[1])
    if box != tuple(v + origin[i % 2] for i, v in enumerate(CARD_BOX)):
        return False, f"the studio card's white cells span {box}, not the card's {CARD_BOX}"
    text = "top-left cell at column {}, row {} of {}x{}".format(origin[0] + 1, origin[1] + 1,
                                                               boot.columns, boot.rows)
    return origin == boot.origin, text + ("" if origin == boot.origin else expected(boot))


def screen_checks(boot, results):
    """The studio card's place; the menu's bar, its colour and place, the fade into it, the
    margin around the screen."""
    results["centred"] = card_result(boot)
    if not boot.has("menu"):
        for name in ("bar", "fade", "margin"):
            results[name] = (False, "no picture of the menu")
        return
    menu = boot.picture("menu")
    results["margin"] = margin_result(boot, menu)
    bar = cellgrid.find_bar(menu, boot)
    if bar is None or bar[2] != BAR_LENGTH:
        text = "no highlight bar found" if bar is None else f"a green run of {bar[2]} cells"
        for name in ("bar", "fade"):
            results[name] = (False, text)
        return
    column, row, _, colour = bar
    target = GREEN[boot.name]
    results["bar"] = (colour == target,
                      fmt(colour) + ("" if colour == target else f", not {fmt(target)}"))
    origin = (column - (BAR_COLUMN - 1), row - (BAR_ROW - 1))
    if origin != boot.origin:
        results["centred"] = (False, "the menu's top-left cell at column {}, row {}".format(
            origin[0] + 1, origin[1] + 1) + expected(boot))
    results["fade"] = fade_result(boot, column, row, colour)


def file_result(boot):
    files = {}
    with open(os.path.join(boot.dir, "report")) as f:
        for line in f.read().splitlines():
            if line.startswith("file "):
                _, name, data = (line + " ").split(" ", 2)
                files[name] = base64.b64decode(data.strip())
    with open(GOLDEN, "rb") as f:
        golden = f.read()
    if set(files) != {"VGA.APP"}:
        return False, "files saved: " + (", ".join(sorted(files)) or "none")
    if files["VGA.APP"] != golden:
        same = next((i for i, (a, b) in enumerate(zip(files["VGA.APP"], golden)) if a != b),
                    min(len(golden), len(files["VGA.APP"])))
        return False, f"{len(files['VGA.APP'])} bytes, differs from byte {same}"
    owner = boot.lines.get("owner")
    if owner != USER:
        return False, f"saved by user {owner}, not by user {USER}"
    return True, f"{len(golden)} bytes, as saved on a pseudo-terminal; saved by user {owner}"


def picture_result(boot):
    """The reference picture after the program against before, pixel by pixel; the cursor's
    cell may show the cursor or not (it blinks), but nothing the cursor never looked like."""
    if not boot.has("after-0"):
        return False, "no picture after the program"
    before = [boot.picture(f"before-{i}") for i in range(3)]
    after = [boot.picture(f"after-{i}") for i in range(3) if boot.has(f"after-{i}")]
    cursor = set(boot.cell(*CURSOR))
    differ = [(x, y) for y in range(before[0].height) for x in range(before[0].width)
              if (x, y) not in cursor and before[0].at(x, y) != after[0].at(x, y)]
    shown = {tuple(p.at(x, y) for x, y in sorted(cursor)) for p in before}
    shown.add(tuple(BLACK for _ in cursor))
    strange = sum(tuple(p.at(x, y) for x, y in sorted(cursor)) not in shown for p in after)
    if differ:
        x, y = differ[0]
        return False, (f"{len(differ)} pixels differ, e.g. cell {x // boot.cell_width + 1}, "
                       f"{y // boot.cell_height + 1}")
    if strange:
        return False, f"the cursor looks different in {strange} of {len(after)} pictures"
    return True, "every pixel as before, the cursor too"


def console_result(boot):
    said = boot.lines.get("console", "")
    facts, size = CONSOLES[boot.name]
    ok = all(f in said for f in facts) and (boot.columns, boot.rows) == size
    return ok, f"{boot.columns}x{boot.rows}; " + "; ".join(
        f for f in said.split(";") if f.startswith(("vtcon", "fb0")) and "bind 0" not in f)


def check(boot):
    results = {"console": console_result(boot)}
    screen_checks(boot, results)
    results["file"] = file_result(boot)
    status = boot.lines.get("exit")
    results["esc"] = ((status == "0", f"status {status}") if status is not None
                      else (False, "still running 30 s after Esc"))
    before, after = boot.lines.get("cmap-before"), boot.lines.get("cmap-after")
    results["colours"] = (
        (before == after and len(before or "") == 96, "all 16 as before (GIO_CMAP)")
        if before == after else (False, f"GIO_CMAP {before} before, {after} after"))
    results["picture"] = picture_result(boot)
    return results


def main():
    out, names = sys.argv[1], sys.argv[2:]
    table, unexpected, broken = [], [], []
    for name in names:
        try:
            boot = Boot(out, name)
            results = check(boot)
            geometry = f"{boot.columns}x{boot.rows}"
        except (Broken, OSError, ValueError, KeyError) as e:
            broken.append(f"{name}: {e}")
            continue
        seconds = (boot.lines.get("boot-seconds"), boot.lines.get("run-seconds"),
                   boot.lines.get("seconds"))
        table.append((name, geometry, results, seconds))
    lines = [f"# The program on the Linux console (QEMU, {read(os.path.join(out, 'accel'))})", ""]
    known = []
    for name, geometry, results, (booted, ran, whole) in table:
        lines.append(f"{name} boot  [{geometry}; booted in {booted} s, the program ran {ran} s, "
                     f"{whole} s in all]")
        for key, label in CHECKS:
            ok, text = results[key]
            why = KNOWN_FAILURES.get((name, key))
            if why is not None:
                known.append(f"  {'FAIL' if not ok else 'PASS'}  {name}: {label:24} {text} "
                             f"(known: {why})")
                if ok:
                    unexpected.append(f"{name}: {label} passes: take it out of KNOWN_FAILURES")
                continue
            lines.append(f"  {'pass' if ok else 'FAIL'}  {label:24} {text}")
            if not ok:
                unexpected.append(f"{name}: {label}: {text}")
    if known:
        lines += ["", "Known failures:"] + known
    if broken:
        lines += ["", "Could not run:"] + [f"  {b}" for b in broken]
    text = "\n".join(lines) + "\n"
    print(text, end="")
    with open(os.path.join(out, "table.md"), "w") as f:
        f.write(text)
    if broken:
        sys.exit(2)
    if unexpected:
        print("\n".join(["", "Failed:"] + [f"  {u}" for u in unexpected]))
        sys.exit(1)
    sys.exit(0)


if __name__ == "__main__":
    main()
