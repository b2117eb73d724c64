"""Pictures of the guest's screen: QEMU's screendump (binary PPM) read, kept as PNG (a mostly
black console compresses to a few kilobytes, where the PPM of a 1024x768 framebuffer is 2.3 MB),
and read back by pixel."""
import struct
import zlib


class Picture:
    """Width, height and rows of RGB bytes."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def at(self, x, y):
        row = self.rows[y]
        return tuple(row[3 * x:3 * x + 3])

    def same(self, other):
        return (self.width, self.height, self.rows) == (other.width, other.height, other.rows)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    i = 0
    while len(fields) < 4:  # magic, width, height, maximum, each after white space
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[i + 1:]
    stride = 3 * width
    return Picture(width, height, [pixels[y * stride:(y + 1) * stride] for y in range(height)])


def _chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body
            + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def write_png(picture, path):
    raw = b"".join(b"\0" + row for row in picture.rows)  # filter 0 on every row
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0,
                                            0, 0)))
        f.write(_chunk(b"IDAT", zlib.compress(raw, 1)))
        f.write(_chunk(b"IEND", b""))


def read_png(path):
    """Reads the PNGs that write_png writes (8-bit RGB, every row filter 0)."""
    with open(path, "rb") as f:
        data = f.read()
    i = 8
    width = height = 0
    idat = b""
    while i < len(data):
        (length,) = struct.unpack(">I", data[i:i + 4])
        kind, body = data[i + 4:i + 8], data[i + 8:i + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        i += 12 + length
    raw = zlib.decompress(idat)
    stride = 3 * width + 1
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise ValueError(f"{path}: a filter this reader does not know")
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return Picture(width, height, rows)
