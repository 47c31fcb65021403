#!/usr/bin/env python3
"""Writes quorix.ico, the program's icon (resource 101): a light "Q" ring on
a dark rounded square, 16 and 32 pixels, 32-bit with alpha. Run once when
the picture changes; the .ico is kept in the repository."""
import math
import os
import struct

BACKGROUND = (0x1B, 0x11, 0x0D)  # BGR of the page colour #0D111B
FOREGROUND = (0xFF, 0xC8, 0x4F)  # BGR of the accent #4FC8FF


def coverage(size, x, y, inside):
    # 4 x 4 samples per pixel for smooth edges.
    hits = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            hits += inside(u, v)
    return hits / 16


def in_square(u, v):
    r = 0.2
    dx = max(r - u, 0, u - (1 - r))
    dy = max(r - v, 0, v - (1 - r))
    return dx * dx + dy * dy <= r * r


def in_q(u, v):
    d = math.hypot(u - 0.5, v - 0.47)
    ring = 0.19 <= d <= 0.31
    tail = abs((u - 0.5) - (v - 0.47)) < 0.07 and 0.12 < u - 0.5 < 0.33
    return ring or tail


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            a = coverage(size, x, y, in_square)
            q = coverage(size, x, y, lambda u, v: in_square(u, v) and in_q(u, v))
            colour = [round(b * (1 - q / a) + f * (q / a)) if a else 0 for b, f in zip(BACKGROUND, FOREGROUND)]
            row += bytes(colour) + bytes([round(a * 255)])
        rows.append(row)
    mask_row = bytes(((size + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * size


def main():
    sizes = [16, 32]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quorix.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
