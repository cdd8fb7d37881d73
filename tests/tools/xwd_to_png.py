#!/usr/bin/env python3
"""Converts a true-colour X window dump (xwd, 24 or 32 bits per pixel, ZPixmap)
to PNG and reports how much of it shows the given colours.

  xwd_to_png.py IN.xwd OUT.png [--count RRGGBB ...]

With --count, prints "RRGGBB N" for each colour (pixels of exactly that colour).
Exit status: 0 done, 1 unreadable dump, 2 bad arguments.
"""
import struct
import sys
import zlib


def read_xwd(data):
    if len(data) < 100:
        raise ValueError("short header")
    f = struct.unpack(">25I", data[:100])
    header_size, version, fmt, depth, width, height = f[0:6]
    byte_order, bits_per_pixel, bytes_per_line = f[7], f[11], f[12]
    red_mask, green_mask, blue_mask = f[14], f[15], f[16]
    ncolors = f[19]
    if version != 7 or fmt != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("not a true-colour ZPixmap dump")
    if width <= 0 or height <= 0 or width > 20000 or height > 20000:
        raise ValueError("bad size")
    offset = header_size + ncolors * 12
    if offset + bytes_per_line * height > len(data):
        raise ValueError("short image")

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    step = bits_per_pixel // 8
    endian = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        base = offset + y * bytes_per_line
        row = bytearray()
        for x in range(width):
            p = int.from_bytes(data[base + x * step: base + x * step + step], endian)
            row += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, payload):
        c = struct.pack(">I", len(payload)) + kind + payload
        return c + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    colours = []
    if len(argv) > 3:
        if argv[3] != "--count":
            return 2
        colours = [bytes.fromhex(c) for c in argv[4:]]
    try:
        with open(argv[1], "rb") as f:
            width, height, rows = read_xwd(f.read())
    except (OSError, ValueError) as e:
        print("xwd_to_png: %s" % e, file=sys.stderr)
        return 1
    write_png(argv[2], width, height, rows)
    for c in colours:
        n = sum(sum(1 for i in range(0, len(r), 3) if r[i:i + 3] == c) for r in rows)
        print("%s %d" % (c.hex().upper(), n))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
