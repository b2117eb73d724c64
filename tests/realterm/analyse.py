#!/usr/bin/env python3
"""Reads what play.sh recorded for each terminal (screenshots, typescript, exit status, titles,
the saved file, the probe's answers) and decides every check. Prints the table, writes it and
the answers as Markdown, exits 1 when a check fails that is not a known failure.

    REALTERM_KNOWN="term check, ..." analyse.py OUT TABLE ANSWERS TERMINAL...

OUT/TERMINAL/ holds one terminal's files; TABLE and ANSWERS are the Markdown files to write ("-"
for none); REALTERM_KNOWN lists the known failures, as run.sh keeps them.
"""
import glob
import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cellgrid import (BLACK, COLUMNS, ROWS, CellGrid, find_bar, fmt, is_green,  # noqa: E402
                      margin_result)

VGA_GREEN = (0, 170, 0)  # colour 2 of the VGA text-mode table, the menu's highlight bar
NEAREST_256_GREEN = (0, 175, 0)  # colour 34, the 256-colour table's nearest to the VGA's green
TITLE = "VYR Application Generator"
SHELL_TITLE = "realterm shell"  # what session.sh names the terminal before the program runs
BAR_LENGTH = 26  # the menu entries fill the frame's inner columns 27-52 of row 11
BAR_COLUMN, BAR_ROW = 27, 11

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "forms", "golden",
                      "vga_full.app")  # the VGA form, every field answered, saved on a pty

# Multiplexers: what they show is what their outer terminal can.
MULTIPLEXERS = ("tmux", "screen", "screentmux", "dvtm")

TERMINAL_NAMES = {
    "xterm": "xterm",
    "urxvt": "rxvt-unicode",
    "st": "st (stterm)",
    "tmux": "tmux in xterm",
    "kitty": "kitty",
    "alacritty": "alacritty",
    "mlterm": "mlterm",
    "vte": "xfce4-terminal (VTE)",
    "konsole": "konsole",
    "pterm": "pterm (PuTTY)",
    "zutty": "zutty",
    "screen": "GNU screen in xterm",
    "xtermjs": "xterm.js in Chromium",
    "ssh": "xterm over ssh",
    "xterm8": "xterm, not UTF-8",
    "screentmux": "GNU screen in tmux in xterm",
    "dvtm": "dvtm in xterm",
    "qterminal": "qterminal",
    "mosh": "xterm over mosh",
}

# Answers that identify a terminal known to keep a stack of window titles (CSI 22 t, CSI 23 t):
# the probe's group and a pattern of its answer.
# The console's own dialect table answers what the program should choose: vyrdialect, built
# beside the program (run.sh passes its path).
DIALECT_TOOL = os.environ.get("REALTERM_DIALECT_TOOL", "vyrdialect")


class Picture:
    """A screenshot in X window dump (xwd) form: 24- or 32-bit TrueColor, as Xvfb gives."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields = struct.unpack(">25I", data[:100])
        header_size, _version, pixmap_format = fields[0], fields[1], fields[2]
        self.width, self.height = fields[4], fields[5]
        byte_order, bits_per_pixel, self.stride = fields[7], fields[11], fields[12]
        masks = fields[14:17]
        colours = fields[19]
        if pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError(f"{path}: not a TrueColor ZPixmap")
        self.bytes_per_pixel = bits_per_pixel // 8
        self.little = byte_order == 0
        self.shifts = [(m & -m).bit_length() - 1 for m in masks]
        self.masks = masks
        self.pixels = data[header_size + colours * 12:]

    def at(self, x, y):
        i = y * self.stride + x * self.bytes_per_pixel
        raw = self.pixels[i:i + self.bytes_per_pixel]
        value = int.from_bytes(raw, "little" if self.little else "big")
        return tuple((value & m) >> s for m, s in zip(self.masks, self.shifts))


class Grid(CellGrid):
    """Where the cells are: found from the red cell at row 2 column 2 and the blue one at the
    last row but one, last column but one, that session.sh draws."""

    def __init__(self, picture, columns, rows):
        def red(p):
            return p[0] > 120 and p[1] < 70 and p[2] < 70

        def blue(p):
            return p[2] > 120 and p[0] < 70 and p[1] < 70

        top = first(picture, red, range(picture.height), range(picture.width))
        bottom = first(picture, blue, reversed(range(picture.height)),
                       reversed(range(picture.width)))
        if top is None or bottom is None:
            raise ValueError("the reference cells were not found")
        x, y = top
        w = h = 0
        while red(picture.at(x + w, y)):
            w += 1
        while red(picture.at(x, y + h)):
            h += 1
        # From the red cell's top left (column 2, row 2) to the blue cell's bottom right (the
        # last column and row but one): the cell's size, which a browser may draw fractional.
        self.cell_width = (bottom[0] + 1 - x) / (columns - 2)
        self.cell_height = (bottom[1] + 1 - y) / (rows - 2)
        self.x0, self.y0 = x - self.cell_width, y - self.cell_height  # row 1, column 1
        self.columns, self.rows = columns, rows
        # The red cell must be as large as the grid says, or the grid is wrong.
        if abs(w - self.cell_width) > 1.5 or abs(h - self.cell_height) > 1.5:
            raise ValueError(f"the grid does not fit: red cell {w}x{h}, grid "
                             f"{self.cell_width:.1f}x{self.cell_height:.1f}")

    def cell(self, column, row):
        """The pixels of a cell, 0-based column and row, as (x, y) pairs."""
        left = round(self.x0 + column * self.cell_width)
        right = round(self.x0 + (column + 1) * self.cell_width)
        top = round(self.y0 + row * self.cell_height)
        bottom = round(self.y0 + (row + 1) * self.cell_height)
        return [(x, y) for y in range(top, bottom) for x in range(left, right)]


def first(picture, test, ys, xs):
    xs = list(xs)
    for y in ys:
        for x in xs:
            if test(picture.at(x, y)):
                return x, y
    return None


def colour_mode(typescript):
    """The colour mode the program chose, from what it wrote once its screen was entered (before
    that it asks, and sets one colour and back to see whether the terminal takes it)."""
    entered = typescript.find(b"\x1b[?1049h")
    typescript = typescript[entered:] if entered >= 0 else typescript
    if re.search(rb"\x1b\]4;\d+;(rgb:|#)", typescript):
        return "palette registers (OSC 4)"
    if re.search(rb"[\[;][34]8;2;", typescript):
        return "24-bit (38;2)"
    if re.search(rb"[\[;][34]8;5;", typescript):
        return "256 colours (38;5)"
    return "none seen"


def read(path, default=None):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return default


def is_bright(p):
    return min(p) >= 170


def card_shown(picture, grid, origin):
    """The studio card: its name on row 13 and "Presents..." on row 20 in white, nothing bright
    on rows 1-10 (where the menu has its logo) or row 16 (the menu's frame)."""
    ox, oy = origin

    def bright(columns, row):
        return any(is_bright(picture.at(x, y))
                   for c in columns for x, y in grid.cell(ox + c, oy + row - 1))

    return (bright(range(30, 50), 13) and bright(range(29, 40), 20)
            and not any(bright(range(0, COLUMNS), r) for r in list(range(1, 11)) + [16]))


def check_terminal(out, term):
    """One terminal's row: the colour mode and a (passed, text) result per check."""
    d = os.path.join(out, term)
    results = {}
    if read(os.path.join(d, "broken")):
        why = read(os.path.join(d, "broken"))
        return "-", {name: (False, f"not played: {why}") for name, _ in CHECKS}
    try:
        typescript = open(os.path.join(d, "typescript"), "rb").read()
    except OSError:
        typescript = b""
    mode = colour_mode(typescript)
    expected = expected_dialect(probe_answers(out, term))["colours"]
    if expected != mode:
        mode += f"; by its answers: {expected}"
    rows, columns = map(int, read(os.path.join(d, "size"), "0 0").split())
    before = Picture(os.path.join(d, "before.xwd"))
    grid = Grid(before, columns, rows)
    centred = ((columns - COLUMNS) // 2, (rows - ROWS) // 2)
    ended = read(os.path.join(d, "ended-by-itself"))
    exit_code = read(os.path.join(d, "exit"))
    seconds = int(read(os.path.join(d, "run-ms"), "0")) / 1000
    during = {"card": "studio card", "title": "title card", "menu": "menu"}
    ended_text = (f"not reached: the program ended by itself ({during.get(ended, ended)}, "
                  f"status {exit_code})" if ended else "")

    # The studio card still waits, with no key pressed, 9 s after the start.
    card = Picture(os.path.join(d, "card.xwd"))
    if ended == "card":
        results["waits"] = (False, f"ended by itself after {seconds:.1f} s, status {exit_code}")
    elif any(card_shown(card, grid, o) for o in (centred, (0, 0))):
        results["waits"] = (True, "studio card still shown at 9 s")
    else:
        results["waits"] = (False, "running at 9 s, but the studio card is not what is shown")

    # The menu: its highlight bar, where the screen is, the margin.
    menu = Picture(os.path.join(d, "menu.xwd"))
    # A multiplexer shows what its outer terminal can: the green sent in 24 bits before the
    # program, as it came out.
    # GNU screen has no 24 bits: there the 256-colour table's nearest.
    target = grid.background(before, 4, 1) if term in MULTIPLEXERS else VGA_GREEN
    if not is_green(target):
        target = NEAREST_256_GREEN
    bar = None if ended else find_bar(menu, grid)
    if ended:
        for name in ("bar", "fade", "margin", "centred"):
            results[name] = (False, ended_text)
    elif bar is None or bar[2] != BAR_LENGTH:
        text = "no highlight bar found" if bar is None else f"green run of {bar[2]} cells"
        for name in ("bar", "fade", "margin", "centred"):
            results[name] = (False, text)
    else:
        column, row, _, colour = bar
        results["bar"] = (colour == target, f"{fmt(colour)}" + (
            "" if colour == target else f", not {fmt(target)}"))
        origin = (column - (BAR_COLUMN - 1), row - (BAR_ROW - 1))
        results["centred"] = (origin == centred, "top-left cell at column {}, row {}{}".format(
            origin[0] + 1, origin[1] + 1,
            "" if origin == centred else f", not {centred[0] + 1}, {centred[1] + 1}"))
        results["fade"] = fade_result(d, grid, column, row, colour)
        results["margin"] = margin_result(menu, grid, centred)
    results["blanks"] = (False, ended_text) if ended == "card" else blanks_result(card, grid,
                                                                                  centred)
    results["flash"] = (False, ended_text) if ended else flash_result(d, grid, menu)

    # Esc in the menu ends the program with 0.
    if ended:
        results["esc"] = (False, ended_text)
    elif exit_code is None:
        results["esc"] = (False, "still running 10 s after Esc")
    else:
        results["esc"] = (exit_code == "0", f"status {exit_code}")

    results["saved"] = saved_result(d)

    # Afterwards: the terminal's own colours, cursor and title.
    afters = sorted(glob.glob(os.path.join(d, "after-*.xwd")))
    if not afters:
        for name in ("palette", "cursor"):
            results[name] = (False, "no picture after the program")
    else:
        after = Picture(afters[0])
        changed = [k for k in range(16)
                   if pixels(before, grid, reference_cells(k)) != pixels(after, grid,
                                                                        reference_cells(k))]
        results["palette"] = (not changed, "all 16 as before" if not changed else
                              "changed: " + ", ".join(map(str, changed)))
        cursor = [(3, 6)]
        shown = pixels(before, grid, cursor)
        differ = sum(pixels(Picture(p), grid, cursor) != shown for p in afters)
        results["cursor"] = (not differ, ("as before" if not differ else
                              f"shape or colour differs in {differ} of {len(afters)} pictures")
                             + cursor_text(typescript))
    results["left-clean"], results["own-colours"] = exited_results(d, before, grid)
    titles = {k: read(os.path.join(d, f"title-{k}"), "") for k in ("before", "run", "after")}
    running = titles["run"].split("|")[-1]
    before_title, after_title = titles["before"], titles["after"]
    results["title-shown"] = title_shown_result(d, typescript, running,
                                                before_title.split("|")[-1])
    results["title-back"] = (after_title == before_title and SHELL_TITLE in before_title,
                             title_text(after_title) + (
                                 "" if after_title == before_title
                                 else ", was " + title_text(before_title)))
    return mode, results


def unspelled(text):
    """The bytes the probe recorded, its names for control bytes turned back into them."""
    names = {"ESC": b"\x1b", "BEL": b"\x07", "ST8": b"\x9c", "DCS8": b"\x90", "OSC8": b"\x9d",
             "CSI8": b"\x9b"}
    out = bytearray()
    for part in re.split(r"(ESC|BEL|ST8|DCS8|OSC8|CSI8|\\x[0-9a-f]{2})", text):
        if part in names:
            out += names[part]
        elif re.fullmatch(r"\\x[0-9a-f]{2}", part):
            out.append(int(part[2:], 16))
        else:
            out += part.encode()
    return bytes(out)


def expected_dialect(probe):
    """What the program should choose in a terminal that gave these answers, from the
    console's own dialect table (vyrdialect, built beside the program): whether it sets the
    window's title, and its colour mode."""
    answers = probe["answers"] if probe else {}
    environment = probe["environment"] if probe else {}
    command = [DIALECT_TOOL, "--term", environment.get("TERM", ""),
               "--colorterm", environment.get("COLORTERM", "")]
    if "TMUX" in environment:
        command.append("--tmux")
    if "STY" in environment:
        command.append("--screen")
    if answers.get("colour 2", {}).get("answer"):
        command.append("--colours-take" if takes_colour_change(answers) else "--colours-stay")
    cells = glyph_cells(answers, "a 2-byte glyph at 1,1")
    if cells is not None:
        command.append("--one-cell" if cells == 1 else "--two-cells")
    said = b"".join(unspelled(answers.get(group, {}).get("answer", ""))
                    for group in ("secondary attributes", "version", "cursor shape",
                                  "cursor colour"))
    command.append(os.fsdecode(said))
    facts = dict(line.split(" ", 1) for line in
                 subprocess.run(command, check=True, capture_output=True,
                                text=True).stdout.splitlines())
    colours = {"24-bit": "24-bit (38;2)", "256": "256 colours (38;5)",
               "palette": "palette registers (OSC 4)"}.get(facts["colours"], facts["colours"])
    return {"title": facts["title"] == "1", "colours": colours}


def chosen_dialect(typescript):
    """What the program chose, from what it wrote."""
    return {"title": bool(re.search(rb"\x1b\][02];" + TITLE.encode(), typescript)),
            "title stack": b"\x1b[22;0t" in typescript or b"\x1b[22;2t" in typescript}


def title_shown_result(d, typescript, running, before):
    """The title while the menu shows: the program's where it should set it, else the shell's,
    left alone."""
    expected = expected_dialect(probe_answers(*os.path.split(d)))["title"]
    chosen = chosen_dialect(typescript)
    shown = f'"{running}"'
    if chosen["title"] != expected:
        return False, (f"set, where the answers name no title stack ({shown})" if chosen["title"]
                       else f"left alone, where the answers name a title stack ({shown})")
    if not expected:
        return running == before, f"left alone: no title stack known ({shown})"
    pushed = "" if chosen["title stack"] else ", the one before not pushed"
    # A terminal may put its own name beside the title ("Terminal - ...").
    return TITLE in running and chosen["title stack"], shown + pushed


def saved_result(d):
    """The application saved in the session: byte for byte the one saved on a pty."""
    try:
        with open(os.path.join(d, "save", "VGA.APP"), "rb") as f:
            saved = f.read()
    except OSError:
        return False, "no VGA.APP saved"
    with open(GOLDEN, "rb") as f:
        golden = f.read()
    if saved == golden:
        return True, f"VGA.APP, {len(saved)} bytes, as saved on a pty"
    at = next((i for i, (a, b) in enumerate(zip(saved, golden)) if a != b),
              min(len(saved), len(golden)))
    return False, f"VGA.APP differs from the one saved on a pty at byte {at} ({len(saved)} bytes)"


def cursor_text(typescript):
    """What the program did to the terminal's cursor, from what it wrote on the way out."""
    leave = typescript.rfind(b"\x1b[?1049l")
    tail = typescript[max(0, leave - 400):leave] if leave >= 0 else b""
    parts = []
    shape = re.findall(rb"\x1b\[(\d*) q", tail)
    if b"\x1b[3 q" not in typescript:
        parts.append("shape left alone")
    elif shape and shape[-1] not in (b"", b"0"):
        parts.append(f"shape set back as reported ({shape[-1].decode()})")
    elif shape:
        parts.append("shape set back to the default")
    if b"\x1b]12;rgb:" not in typescript:
        parts.append("colour left alone")
    elif re.search(rb"\x1b\]12;rgb:[0-9a-f/]+\x1b\\\x1b\]112", tail):
        parts.append("colour set back as reported")
    else:
        parts.append("colour not set back")
    return "; " + ", ".join(parts) if parts else ""


def title_text(title):
    """A title as recorded: the window's, or inside tmux the window's and the pane's."""
    window, bar, pane = title.partition("|")
    return f'window "{window}", pane "{pane}"' if bar else f'"{window}"'



def reference_cells(k):
    """The cells of colour k in session.sh's picture: two as background on row 4, two as text
    on row 5, from column 3 (0-based column, row)."""
    return [(2 + 2 * k + i, r) for r in (3, 4) for i in (0, 1)]


def pixels(picture, grid, cells):
    return [picture.at(x, y) for c, r in cells for x, y in grid.cell(c, r)]


def fade_result(d, grid, column, row, full):
    """The bar's first cell through the screenshots taken while the menu faded in: some of them
    must show it darker than at full strength, and none brighter."""
    shades = []
    for path in sorted(glob.glob(os.path.join(d, "fade-*.xwd"))):
        p = grid.background(Picture(path), column, row)
        if p not in shades:
            shades.append(p)
    darker = [p for p in shades if p != full and p != BLACK
              and all(a <= b for a, b in zip(p, full))]
    # A shade with some light where the full colour has none is another hue (a grey).
    other = [p for p in shades if p != BLACK and any(a > 0 == b for a, b in zip(p, full))]
    text = f"{len(darker)} darker shades in {len(glob.glob(os.path.join(d, 'fade-*.xwd')))} shots"
    if darker:
        text += ", e.g. " + " ".join(fmt(p) for p in darker[:3])
    if other:
        text += ", through another hue: " + " ".join(fmt(p) for p in other[:3])
    return bool(darker) and not other, text


def blanks_result(card, grid, centred):
    """The studio card's empty rows (1-10 of the screen, where the menu has its logo): every
    pixel black, as the display's erased cells are, whatever the terminal's own background."""
    ox, oy = centred
    wrong = [(c, r) for r in range(oy, oy + 10) for c in range(ox, ox + COLUMNS)
             if {card.at(x, y) for x, y in grid.cell(c, r)} != {BLACK}]
    if not wrong:
        return True, f"all {10 * COLUMNS} cells of rows 1-10 black"
    c, r = wrong[0]
    return False, (f"{len(wrong)} of {10 * COLUMNS} cells of rows 1-10 not black, e.g. column "
                   f"{c - ox + 1} row {r - oy + 1} {fmt(grid.background(card, c, r))}")


def samples(grid, column, row):
    """Four pixels of a cell, away from its edges (where an underline cursor is drawn)."""
    left, top = grid.x0 + column * grid.cell_width, grid.y0 + row * grid.cell_height
    return [(round(left + fx * grid.cell_width), round(top + fy * grid.cell_height))
            for fx in (0.3, 0.7) for fy in (0.3, 0.6)]


FLASH_LIGHTER = 40  # how much lighter than both cards a sampled pixel is to count
FLASH_CELLS = 8  # a flash is this many cells at least (a cursor is one)


def flash_result(d, grid, menu):
    """A fade goes from the title card to the menu through darker shades of the one or the
    other: no screenshot taken meanwhile shows a cell lighter than both (a light bar across a
    row, as a repaint half done after a colour change would show)."""
    title_path = os.path.join(d, "title.xwd")
    if not os.path.exists(title_path):
        return False, "no picture of the title card"
    title = Picture(title_path)
    cells = [(c, r) for r in range(grid.rows) for c in range(grid.columns)]
    points = {cell: samples(grid, *cell) for cell in cells}
    ceiling = {cell: [tuple(max(a, b) for a, b in zip(title.at(x, y), menu.at(x, y)))
                      for x, y in points[cell]] for cell in cells}
    paths = sorted(glob.glob(os.path.join(d, "fade-*.xwd")))
    flashes = []
    for path in paths:
        shot = Picture(path)
        lighter = [cell for cell in cells
                   if any(any(p > q + FLASH_LIGHTER for p, q in zip(shot.at(x, y), top))
                          for (x, y), top in zip(points[cell], ceiling[cell]))]
        if len(lighter) >= FLASH_CELLS:
            rows = sorted({r for _, r in lighter})
            flashes.append(f"{os.path.basename(path)[:-4]}: {len(lighter)} cells in rows "
                           + ",".join(str(r + 1) for r in rows[:6]))
    if not flashes:
        return True, f"none of {len(paths)} shots lighter than both cards"
    return False, f"{len(flashes)} of {len(paths)} shots lighter than both cards: " + \
        "; ".join(flashes[:3])


def exited_results(d, before, grid):
    """The window just after the program, before the shell draws again: every cell as it was
    before the program (a terminal with an alternate screen shows the shell's again), or a blank
    in the terminal's own background (one without shows an empty window). At most one other
    cell, where the cursor stands. Gives "nothing left after" and "own colours after"."""
    path = os.path.join(d, "exited.xwd")
    if not os.path.exists(path):
        return (False, "no picture after the program"), (False, "no picture after the program")
    exited = Picture(path)
    own = grid.background(before, 0, 0)  # row 1, column 1: blank in the reference picture
    marked, black = [], []
    for row in range(grid.rows):
        for column in range(grid.columns):
            cell = grid.cell(column, row)
            now = [exited.at(x, y) for x, y in cell]
            if now == [before.at(x, y) for x, y in cell] or set(now) == {own}:
                continue
            (black if set(now) == {BLACK} else marked).append((column, row))
    # One cell other than both may be the cursor, a block or a bar wherever it stands.
    where = ", ".join(f"column {c + 1} row {r + 1}" for c, r in marked[:3])
    clean = (len(marked) <= 1, "as before, or empty in its own colours" if not marked else
             (f"1 cell other (the cursor): {where}" if len(marked) == 1 else
              f"{len(marked)} cells show something, e.g. {where}"))
    if own == BLACK:
        colours = (True, "its own background is black: not told apart")
    else:
        colours = (len(black) <= 1, f"its own background {fmt(own)}" if len(black) <= 1
                   else f"{len(black)} cells left black, its own background {fmt(own)}")
    return clean, colours


CHECKS = [
    ("waits", "card waits 9 s"),
    ("bar", "bar is VGA green"),
    ("fade", "fades through darker"),
    ("flash", "no flash in the fade"),
    ("margin", "margin black"),
    ("blanks", "blanks black"),
    ("centred", "screen centred"),
    ("saved", "file saved"),
    ("esc", "Esc ends with 0"),
    ("palette", "palette back"),
    ("cursor", "cursor back"),
    ("left-clean", "nothing left after"),
    ("own-colours", "own colours after"),
    ("title-shown", "title shown"),
    ("title-back", "title back"),
]


def known_failures():
    """The (terminal, check) pairs run.sh lists as known to fail."""
    pairs = set()
    for item in os.environ.get("REALTERM_KNOWN", "").split(","):
        words = item.split()
        if len(words) == 2:
            pairs.add(tuple(words))
    return pairs


def main():
    out, doc, answers_path, terms = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    known = known_failures()
    rows = []
    failures, expected, fixed = [], [], []
    for term in terms:
        try:
            mode, results = check_terminal(out, term)
        except (OSError, ValueError) as e:
            mode, results = "-", {name: (False, f"not checked: {e}") for name, _ in CHECKS}
        for key, _ in CHECKS:
            ok = results[key][0]
            if not ok:
                (expected if (term, key) in known else failures).append((term, key))
            elif (term, key) in known:
                fixed.append((term, key))
        rows.append((term, TERMINAL_NAMES.get(term, term), mode, results))

    # The printed table: one line a terminal and check.
    for _, name, mode, results in rows:
        print(f"{name}  [{mode}]")
        for key, label in CHECKS:
            ok, text = results[key]
            print(f"  {'pass' if ok else 'FAIL'}  {label:22} {text}")

    def listed(pairs):
        return ", ".join(f"{TERMINAL_NAMES.get(t, t)}: {k}" for t, k in pairs) or "none"

    print(f"\nfailed: {listed(failures)}")
    print(f"known failures, failed as known: {listed(expected)}")
    print(f"known failures that now pass (take them off the list): {listed(fixed)}")

    if doc != "-":
        versions = {}
        for line in (read(os.path.join(out, "versions"), "") or "").splitlines():
            name, _, version = line.partition(" ")
            versions[name] = version
        write_doc(doc, out, rows, versions, known)
    if answers_path != "-":
        with open(answers_path, "w") as f:
            f.write(answers_doc(out, terms))
    sys.exit(1 if failures else 0)


def write_doc(doc, out, rows, versions, known):
    """The table, one row a terminal and one column a check, then what each check looks at."""
    lines = [
        "# The program in real terminals",
        "",
        "Written by `bash tests/realterm/run.sh` (under build-realterm/, copied here with",
        "`REALTERM_UPDATE_DOC=1`): the program on a virtual X display (Xvfb) in each terminal, in",
        "a window of 91×30 cells, keys pressed with xdotool (in the browser, through the page),",
        "screenshots read pixel by pixel. The colour mode is the one the program chose, seen in",
        "what it wrote, and where it differs, the mode the terminal's answers call for (a palette",
        "change taken and reported back, no multiplexer). \"known FAIL\" is a check listed in",
        "run.sh as known to fail, with its reason there.",
        "Played: " + ", ".join(f"{k} {v}" for k, v in versions.items() if v) + ".",
        "",
        "| terminal | colour mode | " + " | ".join(label for _, label in CHECKS) + " |",
        "|---" * (len(CHECKS) + 2) + "|",
    ]
    for term, name, mode, results in rows:
        cells = []
        for key, _ in CHECKS:
            ok, text = results[key]
            verdict = "pass" if ok else ("known FAIL" if (term, key) in known else "**FAIL**")
            cells.append(verdict + ": " + text.replace("|", " \\| "))
        lines.append(f"| {name} | {mode} | " + " | ".join(cells) + " |")
    lines += ["", HOW]
    with open(doc, "w") as f:
        f.write("\n".join(lines))
        # The answers, one level down.
        f.write("\n" + answers_doc(out, [term for term, _, _, _ in rows]).replace("# ", "## ", 1))


# The probe's answers, one column each: the group's name in probe.py and the column's heading.
ANSWER_COLUMNS = [
    ("primary attributes", "DA1 `CSI c`"),
    ("secondary attributes", "DA2 `CSI > c`"),
    ("version", "XTVERSION `CSI > q`"),
    ("colour 2", "colour 2 `OSC 4;2;?`"),
    ("colour 2 after a change", "asked again after `OSC 4;2;rgb:ff/00/ff`"),
    ("cursor colour", "cursor colour `OSC 12;?`"),
    ("cursor shape", "cursor shape DECRQSS `DCS $ q SP q ST`"),
    ("title", "title report `CSI 21 t`"),
    ("one glyph at 1,1", "U+2500 at 1,1, then `CSI 6 n`"),
    ("a 2-byte glyph at 1,1", "U+00E9 at 1,1, then `CSI 6 n`"),
]


def probe_answers(out, term):
    """What the probe recorded in one terminal, or None."""
    try:
        with open(os.path.join(out, term, "answers.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def takes_colour_change(answers):
    """Whether colour 2 came back as the probe's colour after it was set."""
    return bool(re.search(r"rgb:ffff?/0000?/ffff?", answers["colour 2 after a change"]["answer"]))


def glyph_cells(answers, group):
    """How many cells a glyph took, from the cursor's column reported after it."""
    match = re.search(r"\[1;(\d+)R", answers.get(group, {}).get("answer", ""))
    return int(match.group(1)) - 1 if match else None


def code(text):
    """A Markdown code span that survives a table: pipes escaped, nothing shown as empty."""
    return "`" + text.replace("|", "\\|") + "`" if text else "none"


def answers_doc(out, terms):
    """The answers table: one row a terminal, the raw answers and what they say."""
    lines = [
        "# What each terminal answers",
        "",
        "Written by `bash tests/realterm/run.sh` from `tests/realterm/probe.py`, run inside each",
        "terminal before the program. Each group of queries is followed by DA1 (`CSI c`), whose",
        "answer ends the group's wait (1 s at most); \"none\" is no answer before DA1's.",
        "ESC, BEL and ST8 (0x9c) are the control bytes as they came.",
        "",
        "| terminal | " + " | ".join(h for _, h in ANSWER_COLUMNS)
        + " | takes a colour change | U+2500 cells | U+00E9 cells | environment |",
        "|---" * (len(ANSWER_COLUMNS) + 5) + "|",
    ]
    for term in terms:
        probe = probe_answers(out, term)
        name = TERMINAL_NAMES.get(term, term)
        if probe is None:
            lines.append(f"| {name} | " + " | ".join("-" for _ in range(len(ANSWER_COLUMNS) + 4))
                         + " |")
            continue
        answers = probe["answers"]
        cells = [code(answers[k]["answer"]) + ("" if answers[k]["sentinel"] else " (no DA1)")
                 if k in answers else "-" for k, _ in ANSWER_COLUMNS]
        env = ", ".join(f"{k}={v}" for k, v in probe["environment"].items()
                        if k not in ("WINDOWID", "ALACRITTY_LOG", "TMUX", "STY",
                                     "KITTY_WINDOW_ID", "ALACRITTY_WINDOW_ID", "SSH_TTY",
                                     "SSH_CONNECTION", "KONSOLE_DBUS_SESSION"))
        present = [k for k in ("TMUX", "STY", "SSH_CONNECTION") if k in probe["environment"]]
        if present:
            env += ", " + ", ".join(f"{k} set" for k in present)
        cells += ["yes" if takes_colour_change(answers) else "no",
                  str(glyph_cells(answers, "one glyph at 1,1")),
                  str(glyph_cells(answers, "a 2-byte glyph at 1,1")), code(env)]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


HOW = """## What each check looks at

- **card waits 9 s**: 9 s after the start, with no key pressed, the program is still running and
  shows the studio card (its name on row 13 and "Presents..." on row 20 in white).
- **bar is VGA green**: the menu's highlight bar, the one run of 26 green cells, has the VGA's
  green (0,170,0) at full strength. Inside tmux, the nearest the outer terminal has: the colour
  that the same green sent in 24 bits by the shell before the program comes out as (tmux 3.3
  passes 24-bit colour on to an xterm exactly, so (0,170,0) here); inside GNU screen and dvtm,
  which have no 24 bits, the 256-colour table's nearest, (0,175,0).
- **fades through darker**: screenshots taken as fast as they come while the title card fades
  out and the menu fades in; the bar's first cell shows some shade between black and its full
  colour, and none of another hue (a grey where the bar's green has no red or blue).
- **no flash in the fade**: no screenshot of the fade shows 8 cells or more lighter than both
  the title card and the menu at full strength (by more than 40 in a channel, at four points of
  each cell away from its edges, where an underline cursor is drawn): a fade goes through darker
  shades of the one or the other, never through a light bar across a row, as a repaint caught
  half done after a colour change shows. mlterm shows one now and then (in about 1 shot in 50,
  known to fail): `tests/realterm/mlterm-flash.sh` shows the same bar with a stand-in that
  draws a still picture and then sends nothing but colour changes, each step one write, as the
  program's fade frames go out (3 of 300 shots when it was written).
- **margin black**: every cell outside the 80×25 screen (where the screen would sit centred) is
  black in every pixel. The terminals' own padding around the cells is not counted. The
  terminals whose own background is black (st, kitty, alacritty, konsole, pterm, zutty,
  xterm.js) start here with a light one (OSC 11), as the others have by default, so that the
  terminal's default background cannot pass for black; qterminal, which ignores OSC 11, is
  given its light colour scheme (BlackOnWhite) in its settings.
- **blanks black**: rows 1-10 of the studio card, which it leaves empty, are black in every
  pixel: what the program erases or leaves blank is the display's black, whatever the
  terminal's own background, also in a terminal that erases in its own colours.
- **screen centred**: the screen's top-left cell, found from the bar, is at column
  ⌊(W−80)/2⌋+1 and row ⌊(H−25)/2⌋+1 of the W×H window: column 6, row 3 in 91×30.
- **file saved**: after the menu, the VGA form is chosen (Down, Down, Enter), its 32 fields
  answered "v1" to "v32", saved with Y; the VGA.APP saved must be byte for byte the one the
  unit tests keep as saved on a pty (`tests/forms/golden/vga_full.app`).
- **Esc ends with 0**: Esc in the menu, back from the form, ends the program within 10 s with
  exit status 0.
- **palette back**, **cursor back**: before the program and after it the same shell draws the
  16 colours as backgrounds and as text and parks the terminal's cursor; the two screenshots must
  agree in every pixel of those cells (the cursor's in each of five pictures 0.3 s apart, so
  that a cursor left blinking shows). The program changes the cursor only where it can put the
  terminal's own back: the shape the terminal reported (DECRQSS), else the default shape
  (DECSCUSR 0) except in rxvt-unicode, and the colour only where the terminal reported it
  (OSC 12); after "as before" the table says what it did, read from what it wrote.
- **nothing left after**, **own colours after**: a screenshot just after the program ends,
  before the shell draws again. Every cell is as before the program (a terminal with an
  alternate screen shows the shell's screen again), or blank in the terminal's own background
  (one without shows an empty window); one other cell at most, the cursor. "nothing left
  after" fails on cells that show anything else (a query the terminal printed as text, such as
  `$q q`, or the program's screen left behind); "own colours after" on blank cells left black.
  Where the terminal's own background is black the two cannot be told apart, and the second
  says so.
- **title shown**, **title back**: the window's title while the menu is shown, and after the
  program, against the title the shell had set before (OSC 2). Inside tmux the pane's title
  (tmux leaves the outer window's title alone unless `set-titles` is on), and the outer
  window's must not change either. Whether the program should set the title at all is read from
  the terminal's answers (its version, XTVERSION, or its secondary device attributes name a
  terminal known to keep a stack of titles, outside GNU screen); whether it did, from what it
  wrote (OSC 2 with its title, the one before pushed with CSI 22;0 t). Where it should not,
  "title shown" passes when the window keeps the shell's title ("left alone").

Every terminal first runs `tests/realterm/probe.py`, which asks what the terminal is and
records the raw answers (build-realterm/answers.md, copied to docs/answers.md with the table).

tmux runs with its status line off (the pane is the whole window) inside an xterm whose TERM is
`xterm-256color`, as a user of tmux would set it; GNU screen with its own defaults (no
alternate screen) in the same xterm, the program started with screen's cursor at the top left,
as after `clear`. xterm.js 6 runs in headless Chromium, the page fed by a pty relay over a
WebSocket on 127.0.0.1, keys typed through the page. Over ssh, xterm runs `ssh` to a test
account on an sshd of its own on 127.0.0.1, which passes on nothing of the environment but
TERM. Over mosh, the same xterm runs `mosh` to the same account through that sshd, which starts
mosh-server; mosh then keeps its own screen state over its UDP link on 127.0.0.1 and has no
alternate screen. GNU screen in tmux is screen started in a tmux pane (its status line off),
with tmux's environment (TMUX) inherited and TERM set to `screen` by its settings, started at
the top left like the other screen. dvtm runs in an xterm, alone in its window: its terminfo
has no back-colour erase, and it answers no device attributes. qterminal prints DCS strings as
text; its window is sized in pixels to about 91×30 cells, its menu, tab bar and scroll bar
hidden by settings of its own.

`tests/realterm/standin.sh` stands in for the program to show what the checks tell apart: with
`REALTERM_STANDIN=spoil` it leaves another colour 1, a blinking red underline cursor and another
title behind, and "palette back", "cursor back" and "title back" fail in every terminal; by
default it puts them back with the colour reset, DECSCUSR 0, OSC 112 and CSI 23;0 t. Found so
when this script was written, in the first four terminals:

| | xterm | rxvt-unicode | st | tmux in xterm |
|---|---|---|---|---|
| cursor shape back with DECSCUSR 0 | no: it blinks, where its own was steady | no: it blinks, where its own was steady | yes | yes |
| cursor colour back with OSC 112 | yes | no: not known | no: not known | yes |
| title back with CSI 23;0 t | yes | no: not known | no: not known | yes (the pane's) |
| answers the cursor's colour (OSC 12 ?) | yes | no | yes | no |
| answers the cursor's shape (DECRQSS) | yes: a steady block, 2 | no | no | no |
"""


if __name__ == "__main__":
    main()
