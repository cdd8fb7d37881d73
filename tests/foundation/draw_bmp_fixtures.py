#!/usr/bin/env python3
"""Writes the bitmap files of the drawing tests into the folder given."""
import os
import struct
import sys


def bmp(width, height, bpp, rows, palette=None, size_image=None, file_size=None):
    """rows: top to bottom; each a list of (b, g, r[, a]) tuples or palette
    indexes. Stored bottom-up, rows padded to 4 bytes."""
    stride = (width * bpp + 31) // 32 * 4
    pixels = b""
    for row in reversed(rows):
        data = b""
        for p in row:
            data += bytes([p]) if bpp == 8 else bytes(p)
        pixels += data + b"\0" * (stride - len(data))
    table = b"".join(bytes([b, g, r, 0]) for (b, g, r) in (palette or []))
    off = 14 + 40 + len(table)
    image = len(pixels) if size_image is None else size_image
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, image, 2835, 2835,
                       len(palette or []), 0)
    total = off + len(pixels)
    header = struct.pack("<2sIHHI", b"BM", total if file_size is None else file_size, 0, 0, off)
    return header + info + table + pixels


def main(out):
    os.makedirs(out, exist_ok=True)
    files = {}
    # 100 x 50: blue = x, green = y, red = 7.
    files["rgb24_100x50.bmp"] = bmp(100, 50, 24, [[(x, y, 7) for x in range(100)] for y in range(50)])
    # 7 x 3 with no image size: repaired on load.
    files["rgb24_sizeimage0.bmp"] = bmp(7, 3, 24, [[(10 * x, 20 * y, 99) for x in range(7)] for y in range(3)],
                                        size_image=0)
    px = [[(0x10, 0x20, 0x30), (0x40, 0x50, 0x60), (0x70, 0x80, 0x90)],
          [(0xA0, 0xB0, 0xC0), (0xD0, 0xE0, 0xF0), (0x01, 0x02, 0x03)]]
    files["argb32_alpha0.bmp"] = bmp(3, 2, 32, [[p + (0,) for p in row] for row in px])
    files["argb32_alpha_high.bmp"] = bmp(3, 2, 32, [[p + (16 + 40 * i,) for i, p in enumerate(row)] for row in px])
    files["argb32_alpha_mixed.bmp"] = bmp(3, 2, 32, [[p + (0 if i == 1 else 200,) for i, p in enumerate(row)]
                                                     for row in px])
    # 8 bits, 32 colours: entry 5 is white; the image uses entries 1, 5 and 30.
    palette = [(8 * i, 4 * i, 2 * i) for i in range(32)]
    palette[5] = (255, 255, 255)
    rows8 = [[1, 5, 30, 5], [30, 1, 5, 1]]
    files["pal8_white.bmp"] = bmp(4, 2, 8, rows8, palette=palette)
    no_white = list(palette)
    no_white[5] = (1, 2, 3)
    files["pal8_nowhite.bmp"] = bmp(4, 2, 8, rows8, palette=no_white)
    # 24 bits: white (transparent), black (inverting) and two colours.
    white, black, c1, c2 = (255, 255, 255), (0, 0, 0), (0x30, 0x20, 0x10), (0x01, 0x80, 0xFE)
    files["rgb24_icon.bmp"] = bmp(4, 2, 24, [[white, c1, black, c2], [c2, white, c1, black]])
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
