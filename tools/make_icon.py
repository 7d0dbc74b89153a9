#!/usr/bin/env python3
"""Draws the program's pictures into the assets folder:
- ProductIcon.ico: a small candlestick chart on a dark rounded square, as a
  multi-size Windows icon (16, 32 and 48 px as 32-bit bitmaps, 256 px as PNG, as
  Windows expects);
- zuvadazo-arrow-down.png and zuvadazo-check.png: the combo-box arrow and the
  check mark of the Zuvadazo style sheet, which reads them from the working folder.

Usage: tools/make_icon.py [assets folder]   (default: assets/ beside this tool)
Standard library only.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)

GREEN = (38, 194, 129)
RED = (239, 83, 80)
ORANGE = (255, 115, 45)
BORDER = (64, 78, 102)

# Candles in unit coordinates (y grows downwards): centre x, wick top/bottom,
# body top/bottom, colour. A gentle up-trend with one red pull-back.
CANDLES = (
    (0.25, 0.50, 0.80, 0.58, 0.74, GREEN),
    (0.42, 0.42, 0.70, 0.48, 0.62, RED),
    (0.59, 0.30, 0.66, 0.38, 0.58, GREEN),
    (0.76, 0.16, 0.48, 0.22, 0.40, GREEN),
)
BODY_HALF = 0.058


def rounded_rect_contains(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def background(y):
    """Vertical gradient from slate blue at the top to near black at the bottom."""
    top, bottom = (40, 50, 68), (16, 20, 29)
    return tuple(round(a + (b - a) * y) for a, b in zip(top, bottom))


def shapes_for(size):
    """Rectangles (x0, y0, x1, y1, colour) drawn over the background, in order."""
    wick_half = max(0.014, 0.6 / size)
    rects = []
    for cx, wt, wb, bt, bb, colour in CANDLES:
        rects.append((cx - wick_half, wt, cx + wick_half, wb, colour))
        rects.append((cx - BODY_HALF, bt, cx + BODY_HALF, bb, colour))
    # A thin orange base line under the candles, the program's accent colour.
    rects.append((0.17, 0.84, 0.83, 0.84 + max(0.02, 1.0 / size), ORANGE))
    return rects


def sample(x, y, rects, border_px):
    """Colour and alpha at one point of the unit square."""
    if not rounded_rect_contains(x, y, 0.03, 0.19):
        return (0, 0, 0, 0)
    if not rounded_rect_contains(x, y, 0.03 + border_px, 0.19 - border_px):
        return BORDER + (255,)
    colour = background(y)
    for x0, y0, x1, y1, c in rects:
        if x0 <= x <= x1 and y0 <= y <= y1:
            colour = c
    return colour + (255,)


def render(size):
    """RGBA rows of the icon at `size` pixels."""
    rects = shapes_for(size)
    border_px = max(0.008, 1.0 / size)
    return supersample(size, size, lambda x, y: sample(x, y, rects, border_px))


def supersample(width, height, colour_at):
    """RGBA rows of a picture; colour_at(x, y) takes unit coordinates (0..1 across
    the width and the height) and gives an RGBA tuple. Antialiased by supersampling."""
    n = 4 if max(width, height) <= 64 else 3
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = colour_at((px + (sx + 0.5) / n) / width, (py + (sy + 0.5) / n) / height)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            rgb = [round(c / alpha) if alpha else 0 for c in acc[:3]]
            row.append(tuple(rgb) + (round(alpha / (n * n)),))
        rows.append(row)
    return rows


def png_bytes(rows):
    width, height = len(rows[0]), len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp_bytes(rows):
    """A 32-bit icon bitmap: header with doubled height, BGRA rows bottom-up, empty AND mask."""
    size = len(rows)
    mask_row = ((size + 31) // 32) * 4
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask = b"\x00" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def ico_bytes(images):
    """images: (size, encoded bytes) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return out + entries + blobs


# ---- style sheet pictures

ARROW_COLOUR = (199, 208, 222)
CHECK_COLOUR = (255, 255, 255)


def arrow_down(x, y):
    """A flat triangle pointing down, filling the picture's width."""
    inside = y >= 0.1 and abs(x - 0.5) <= 0.5 * (1.0 - (y - 0.1) / 0.8) and y <= 0.9
    return ARROW_COLOUR + (255,) if inside else (0, 0, 0, 0)


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return ((x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2) ** 0.5


def check_mark(x, y):
    """A bold tick, drawn white on a transparent ground."""
    points = ((0.16, 0.52), (0.41, 0.76), (0.85, 0.26))
    near = min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(2))
    return CHECK_COLOUR + (255,) if near <= 0.09 else (0, 0, 0, 0)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_bytes(rows) if size >= 256 else bmp_bytes(rows)))
    pictures = {
        "ProductIcon.ico": ico_bytes(images),
        "zuvadazo-arrow-down.png": png_bytes(supersample(9, 5, arrow_down)),
        "zuvadazo-check.png": png_bytes(supersample(11, 11, check_mark)),
    }
    for name, data in pictures.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
