#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico: a closed brown stock box with a
green circular arrow over its corner (the stock brought up to date), at 16, 24, 32, 48 and
256 pixels. Plain Python, no image library: shapes are tested point by point on a 4 x 4 grid
inside each pixel, which smooths their edges.

    app/win32/icon/make-icon.py app/win32/icon/atualiza-produto.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
GRID = 4


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


# The drawing on a unit square, (0, 0) top left; each shape a colour and a test, drawn in order.
BOX_OUTLINE = (92, 56, 24)
SHAPES = [
    # The box: its top (lighter), its front and its side, each edged in dark brown.
    ((120, 74, 34), lambda x, y: inside_polygon(x, y, [(0.06, 0.30), (0.40, 0.14), (0.80, 0.26),
                                                       (0.80, 0.86), (0.46, 0.98), (0.06, 0.80)])),
    ((222, 170, 104), lambda x, y: inside_polygon(x, y, [(0.10, 0.31), (0.40, 0.18), (0.74, 0.28),
                                                         (0.45, 0.40)])),
    ((196, 140, 78), lambda x, y: inside_polygon(x, y, [(0.10, 0.35), (0.44, 0.44), (0.44, 0.93),
                                                        (0.10, 0.78)])),
    ((170, 116, 60), lambda x, y: inside_polygon(x, y, [(0.48, 0.44), (0.76, 0.32), (0.76, 0.83),
                                                        (0.48, 0.93)])),
    # The tape across the top.
    ((240, 214, 160), lambda x, y: inside_polygon(x, y, [(0.22, 0.25), (0.28, 0.23), (0.60, 0.34),
                                                         (0.54, 0.36)])),
]


def arrow(x, y):
    """A green ring, three quarters round, ending in an arrow head: the update."""
    cx, cy, outer, inner = 0.70, 0.68, 0.29, 0.17
    d = math.hypot(x - cx, y - cy)
    angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
    ring = inner <= d <= outer and not (15 <= angle <= 95)
    head = inside_polygon(x, y, [(cx + 0.02, cy - outer - 0.10), (cx + 0.20, cy - (outer + inner) / 2),
                                 (cx + 0.02, cy - inner + 0.10)])
    return ring or head


def arrow_edge(x, y):
    return any(arrow(x + dx, y + dy) for dx, dy in ((0.03, 0), (-0.03, 0), (0, 0.03), (0, -0.03)))


SHAPES += [((255, 255, 255), arrow_edge), ((46, 150, 62), arrow)]


def draw(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(GRID):
                for sx in range(GRID):
                    x = (px + (sx + 0.5) / GRID) / size
                    y = (py + (sy + 0.5) / GRID) / size
                    colour = None
                    for c, test in SHAPES:
                        if test(x, y):
                            colour = c
                    if colour is not None:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = GRID * GRID
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit bottom-up bitmap with its AND mask, as .ico entries before Vista need them."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    stride = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def main():
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png(rows) if size >= 256 else dib(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)
    if len(sys.argv) > 2:  # a preview of the largest size
        with open(sys.argv[2], "wb") as f:
            f.write(images[-1][1])


if __name__ == "__main__":
    main()
