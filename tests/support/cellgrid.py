"""The program's screen read off a picture of cells, the same way for a real terminal's
screenshot and for the Linux console's: a cell's background, the menu's highlight bar, the black
margin around the 80x25 screen, a colour as the checks print it.

A grid is a CellGrid: columns, rows and cell(column, row), the pixels (x, y) of a cell, 0-based.
A picture answers at(x, y) with an (r, g, b) tuple.
"""

COLUMNS, ROWS = 80, 25  # the program's screen
BLACK = (0, 0, 0)


class CellGrid:
    """What every grid of cells reads off a picture, given its cell(column, row)."""

    def background(self, picture, column, row):
        """The cell's commonest colour: its background wherever a glyph leaves most of it bare."""
        counts = {}
        for x, y in self.cell(column, row):
            p = picture.at(x, y)
            counts[p] = counts.get(p, 0) + 1
        return max(counts, key=counts.get)


def fmt(colour):
    return "({},{},{})".format(*colour)


def is_green(p):
    return p[1] >= 60 and p[0] * 2 <= p[1] and p[2] * 2 <= p[1]


def find_bar(picture, grid):
    """The longest run of cells of one green in one row: (column, row, length, colour),
    0-based. (A frame's line of another green beside the bar is not part of it.)"""
    best = None
    for row in range(grid.rows):
        run = []
        for column in range(grid.columns + 1):
            p = grid.background(picture, column, row) if column < grid.columns else BLACK
            if is_green(p) and (not run or p == run[0]):
                run.append(p)
                continue
            if run and (best is None or len(run) > best[2]):
                best = (column - len(run), row, len(run), run[0])
            run = [p] if is_green(p) else []
    return best


def margin_result(picture, grid, centred):
    """Every cell outside the 80x25 screen whose top-left cell is at centred must be black."""
    ox, oy = centred
    wrong = 0
    sample = None
    for row in range(grid.rows):
        for column in range(grid.columns):
            if ox <= column < ox + COLUMNS and oy <= row < oy + ROWS:
                continue
            colours = {picture.at(x, y) for x, y in grid.cell(column, row)}
            if colours != {BLACK}:
                wrong += 1
                sample = sample or (column, row, max(colours))
    cells = grid.columns * grid.rows - COLUMNS * ROWS
    if not wrong:
        return True, f"all {cells} cells black"
    return False, f"{wrong} of {cells} cells not black, e.g. column {sample[0] + 1} row " \
                  f"{sample[1] + 1} {fmt(sample[2])}"
