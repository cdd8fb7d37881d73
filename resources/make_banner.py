#!/usr/bin/env python3
"""Draws the main window's banner (resources/BITMAP/IDB_BANNER.bmp): a sown
field in perspective under an evening sky, 240 x 135 pixels, 24-bit BMP, each
pixel the mean of 3 x 3 samples. The
window stretches it over its client area while the panels are hidden."""
import math
import os
import struct

W, H = 240, 135
HORIZON = 57
S = 3


def colour(x, y):
    if y < HORIZON:
        t = y / HORIZON
        r, g, b = 40 + 180 * t, 70 + 120 * t, 130 + 60 * t
        d = math.hypot(x - 177, y - 45)
        if d < 13:
            return (255, 226, 150)
        if d < 30:
            k = (30 - d) / 17
            r, g, b = r + (255 - r) * k * 0.6, g + (210 - g) * k * 0.6, b + (150 - b) * k * 0.6
        return (r, g, b)
    t = (y - HORIZON) / (H - HORIZON)
    # furrows converge on a point of the horizon
    u = (x - 120) / max(t, 0.02)
    stripe = 0.5 + 0.5 * math.cos(u * 0.3)
    base = (70 + 40 * t, 52 + 30 * t, 30 + 16 * t)
    green = (60 + 30 * t, 110 + 60 * t, 40 + 20 * t)
    k = stripe ** 3 * min(1.0, t * 2.2)
    return tuple(b + (gr - b) * k for b, gr in zip(base, green))


def main():
    row = (W * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(H)):
        line = bytearray()
        for x in range(W):
            acc = [0.0, 0.0, 0.0]
            for i in range(S):
                for j in range(S):
                    c = colour(x + (i + 0.5) / S, y + (j + 0.5) / S)
                    acc = [a + v for a, v in zip(acc, c)]
            r, g, b = (max(0, min(255, int(v / (S * S)))) for v in acc)
            line += bytes((b, g, r))
        pixels += line + bytes(row - len(line))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'BITMAP', 'IDB_BANNER.bmp')
    with open(out, 'wb') as f:
        f.write(header + info + pixels)


if __name__ == '__main__':
    main()
