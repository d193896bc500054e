#!/usr/bin/env python3
"""Draws vantor-logo.png: the brand mark in white on an accent rounded square.

Usage: make_logo.py [out.png] (128 x 128, 4 x 4 samples per pixel)."""
import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4
ACCENT = (0x29, 0x7B, 0xC8)
RADIUS = 28


def inside_square(x, y):
    r = RADIUS
    cx = min(max(x, r), SIZE - r)
    cy = min(max(y, r), SIZE - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_mark(x, y):
    # The mark's design space (x 19.5..113.5, y 14.5..105.5) fitted into the square's
    # middle with a margin of a fifth.
    box = SIZE * 0.6
    scale = min(box / 94, box / 91)
    ux = (x - SIZE / 2) / scale + 66.5
    uy = (y - SIZE / 2) / scale + 60
    d_ring = math.hypot(ux - 65, uy - 60)
    d_notch = math.hypot(ux - 105.5, uy - 31)
    ring = 33.67 <= d_ring <= 45.5 and d_notch > 12.3
    return ring or d_notch <= 8


def main(out):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            sq = mk = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if inside_square(x, y):
                        sq += 1
                        if inside_mark(x, y):
                            mk += 1
            n = SAMPLES * SAMPLES
            alpha = sq / n
            if sq == 0:
                row += bytes(4)
                continue
            w = mk / sq
            rgb = [round(c * (1 - w) + 255 * w) for c in ACCENT]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vantor-logo.png")
