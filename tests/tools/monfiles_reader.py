#!/usr/bin/env python3
"""Reads and checks the monitor's prescription files (".srm") and map-image files
(".gbm"): a chain of 512-byte headers, each followed by its tiles. A prescription
grid (signature B8 43, or B9 45) may start the file; map images (BA 46) follow it,
or start a file of their own.

Usage
-----
  monfiles_reader.py FILE [--no-cells] [--image-size WxH]
  monfiles_reader.py --self-test

  --no-cells        leave out the "cell" and "pixels" lines (large files)
  --image-size WxH  the size of the raster a prescription grid was made from: the
                    cells right of column W-1 or below row H-1 must then hold the
                    codes 255 255 255 255
Exit status: 0 the file is sound; 1 the file breaks a rule (every fault is written to
stderr as "error: OFFSET: text", and the dump still goes to stdout as far as the file
could be read); 2 bad arguments or an unreadable file.

Output (stdout), one item a line, fields separated by one blank, numbers in decimal
unless said otherwise:

  file SIZE PATH
  header K OFFSET KIND S0 S1        header K (0-based) at byte OFFSET; KIND "grid" or
                                    "image"; S0 S1 the signature bytes as two hex digits
  grid X0 Y0 CELL TILESIZE ACROSS DOWN X1 Y1 W8 H8
  image X0 Y0 PIXEL TILESIZE ACROSS DOWN X1 Y1 W32 H32
                                    the header fields as stored (coordinates in 1/36000
                                    degree with the +180 / +90 offsets)
  edges WEST NORTH EAST SOUTH       the same edges in degrees, "%.6f"
  doses B1 B2 B3 B4 S1 S2 S3 S4     grid only: base and step bytes of products 1 to 4
  link NEXT BACK                    offsets 48 and 52 (BACK 4294967295 = none / offset 0)
  tile T ROW COL OFFSET             tile T in file order, its tile row (0 = north) and
                                    tile column (0 = west), its byte offset
  cell COL ROW P1 P2 P3 P4          grid: every cell, row by row from the north-west
                                    corner (ROW 0 = north, COL 0 = west), with the four
                                    product codes
  pixels ROW HEX                    image: every pixel row from the north (ROW 0), W32
                                    palette indexes as two hex digits each, west first
  chain N                           the number of headers
  end

What is checked: the file size is a multiple of 512 and at least 512; every header
has a known signature (a grid only at offset 0) and its reserved bytes are 0; the
tile size, tile counts, east and south edges agree with the cell or pixel size and
the cell or pixel counts; W8/H8 are non-zero multiples of 8, W32/H32 multiples of 32;
the edges lie within -180..180 and -90..90 degrees; the tiles are all in the file;
every grid cell ends with the bytes 0 0 1 1; each next offset is a multiple of 512
that starts exactly where the header's own tiles end, the last header has next offset
0 and its tiles end the file; the back link of the first two headers is 0xFFFFFFFF and
of every later one the offset of the header before it.
"""

import struct
import sys

GRID_SIGS = ((0xB8, 0x43), (0xB9, 0x45))
IMAGE_SIG = (0xBA, 0x46)
NONE = 0xFFFFFFFF
LON_MAX = 360 * 36000
LAT_MAX = 180 * 36000


def u24(b, o):
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16)


def u16(b, o):
    return b[o] | (b[o + 1] << 8)


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


class Reader:
    def __init__(self, data, out, cells=True, image_size=None):
        self.d = data
        self.out = out
        self.cells = cells
        self.image_size = image_size
        self.errors = []

    def err(self, off, text):
        self.errors.append("error: %d: %s" % (off, text))

    def emit(self, *items):
        self.out.append(" ".join(str(i) for i in items))

    def zero(self, h, lo, hi, off):
        if any(h[lo:hi]):
            self.err(off + lo, "bytes %d to %d of the header are not 0" % (lo, hi - 1))

    def run(self, path):
        d = self.d
        size = len(d)
        self.emit("file", size, path)
        if size < 512:
            self.err(0, "file shorter than one header")
        elif size % 512:
            self.err(size, "file size %d is not a multiple of 512" % size)
        off = 0
        prev = None
        k = 0
        while off + 512 <= size and k < size // 512 + 1:
            h = d[off:off + 512]
            sig = (h[0], h[1])
            if sig in GRID_SIGS:
                kind = "grid"
                if off != 0:
                    self.err(off, "a prescription grid header only starts a file")
            elif sig == IMAGE_SIG:
                kind = "image"
            else:
                kind = "unknown"
            self.emit("header", k, off, kind, "%02X" % h[0], "%02X" % h[1])
            if kind == "unknown":
                self.err(off, "unknown signature %02X %02X" % sig)
                break
            end = self.grid(h, off) if kind == "grid" else self.image(h, off)
            nxt, back = u32(h, 48), u32(h, 52)
            want_back = NONE if prev in (None, 0) else prev
            if back != want_back:
                self.err(off + 52, "back link %d, expected %d" % (back, want_back))
            k += 1
            if nxt == 0:
                if end is not None and end != size:
                    self.err(end, "%d bytes after the last header's tiles"
                             % (size - end) if end < size else
                             "the last header's tiles run past the end of the file")
                break
            if nxt % 512 or nxt <= off or nxt >= size:
                self.err(off + 48, "next offset %d is off the chain (file size %d)"
                         % (nxt, size))
                break
            if end is not None and nxt != end:
                self.err(off + 48, "next offset %d, but the tiles end at %d"
                         % (nxt, end))
            prev = off
            off = nxt
        self.emit("chain", k)
        self.emit("end")
        return not self.errors

    def common(self, h, off, unit_name, unit_mult):
        """Fields shared by both headers; returns (x0, y0, unit, across, down, w, hh)."""
        x0, y0 = u24(h, 2), u24(h, 5)
        unit = h[8]
        tsize = u16(h, 9)
        across, down = u16(h, 11), u16(h, 13)
        x1, y1 = u24(h, 15), u24(h, 18)
        w, hh = u16(h, 21), u16(h, 23)
        if unit == 0:
            self.err(off + 8, "%s size 0" % unit_name)
        if tsize != (unit * unit_mult) & 0xFFFF:
            self.err(off + 9, "tile size %d, expected %d" % (tsize, (unit * unit_mult)
                                                             & 0xFFFF))
        if w % unit_mult or hh % unit_mult:
            self.err(off + 21, "size %d x %d is not a multiple of %d" % (w, hh, unit_mult))
        if across != w // unit_mult or down != hh // unit_mult:
            self.err(off + 11, "%d x %d tiles for %d x %d" % (across, down, w, hh))
        ex1, ey1 = x0 + unit * w, y0 - unit * hh
        if x0 > LON_MAX or ex1 > LON_MAX:
            self.err(off + 2, "east or west edge beyond 180 degrees")
        if y0 > LAT_MAX or ey1 < 0:
            self.err(off + 5, "north or south edge beyond 90 degrees")
        if x1 != ex1 & 0xFFFFFF:
            self.err(off + 15, "east edge %d, expected %d" % (x1, ex1))
        if y1 != ey1 & 0xFFFFFF:
            self.err(off + 18, "south edge %d, expected %d" % (y1, ey1))
        return x0, y0, unit, tsize, across, down, x1, y1, w, hh

    def edges(self, x0, y0, x1, y1):
        self.emit("edges", "%.6f" % (x0 / 36000.0 - 180), "%.6f" % (y0 / 36000.0 - 90),
                  "%.6f" % (x1 / 36000.0 - 180), "%.6f" % (y1 / 36000.0 - 90))

    def grid(self, h, off):
        f = self.common(h, off, "cell", 8)
        x0, y0, cell, tsize, across, down, x1, y1, w8, h8 = f
        self.emit("grid", *f)
        self.edges(x0, y0, x1, y1)
        self.emit("doses", *h[32:40])
        self.emit("link", u32(h, 48), u32(h, 52))
        if w8 == 0 or h8 == 0:
            self.err(off + 21, "a grid of no cells")
        self.zero(h, 25, 32, off)
        self.zero(h, 40, 48, off)
        self.zero(h, 56, 512, off)
        ntiles = across * down
        start = off + 512
        end = start + ntiles * 512
        if end > len(self.d):
            self.err(start, "%d tiles of 512 bytes do not fit in the file" % ntiles)
            return None
        codes = bytearray(4 * w8 * h8)
        tail = b"\x00\x00\x01\x01"
        for t in range(ntiles):
            tr, tc = divmod(t, across)
            toff = start + t * 512
            self.emit("tile", t, tr, tc, toff)
            tile = self.d[toff:toff + 512]
            for i in range(8):
                for j in range(8):
                    co = (i * 8 + j) * 8
                    if tile[co + 4:co + 8] != tail:
                        self.err(toff + co + 4, "cell does not end with 0 0 1 1")
                    k = 4 * ((tr * 8 + i) * w8 + tc * 8 + j)
                    codes[k:k + 4] = tile[co:co + 4]
        if self.image_size:
            iw, ih = self.image_size
            for r in range(h8):
                for c in range(w8):
                    k = 4 * (r * w8 + c)
                    if (c >= iw or r >= ih) and codes[k:k + 4] != b"\xff\xff\xff\xff":
                        self.err(off, "margin cell %d %d holds %s"
                                 % (c, r, list(codes[k:k + 4])))
            if (iw + 7) & ~7 != w8 or (ih + 7) & ~7 != h8:
                self.err(off + 21, "W8 x H8 = %d x %d for an image of %d x %d"
                         % (w8, h8, iw, ih))
        if self.cells:
            for r in range(h8):
                for c in range(w8):
                    k = 4 * (r * w8 + c)
                    self.emit("cell", c, r, *codes[k:k + 4])
        return end

    def image(self, h, off):
        f = self.common(h, off, "pixel", 32)
        x0, y0, px, tsize, across, down, x1, y1, w32, h32 = f
        self.emit("image", *f)
        self.edges(x0, y0, x1, y1)
        self.emit("link", u32(h, 48), u32(h, 52))
        self.zero(h, 25, 48, off)
        self.zero(h, 56, 512, off)
        ntiles = across * down
        start = off + 512
        end = start + ntiles * 1024
        if end > len(self.d):
            self.err(start, "%d tiles of 1024 bytes do not fit in the file" % ntiles)
            return None
        rows = [bytearray(w32) for _ in range(h32)]
        for t in range(ntiles):
            tr, tc = divmod(t, across)
            toff = start + t * 1024
            self.emit("tile", t, tr, tc, toff)
            for i in range(32):
                rows[tr * 32 + i][tc * 32:tc * 32 + 32] = \
                    self.d[toff + i * 32:toff + i * 32 + 32]
        if self.cells:
            for r in range(h32):
                self.emit("pixels", r, rows[r].hex().upper())
        return end


def read_file(path, cells=True, image_size=None):
    """(sound, output lines, error lines) of one file."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    r = Reader(data, out, cells, image_size)
    ok = r.run(path)
    return ok, out, r.errors


# ---------------------------------------------------------------------------
# Self-test: a small independent writer of both files, from the same layouts.

def _grid_file(codes, width, height, x, y, cell, base=(0, 0, 0, 0), step=(0, 0, 0, 0)):
    """codes(c, r) -> 4 product codes for the image cell at column c, row r."""
    w8, h8 = (width + 7) & ~7, (height + 7) & ~7
    x0 = x + 6480000 - cell // 2
    y0 = y + 3240000 + cell // 2
    h = bytearray(512)
    h[0:2] = b"\xb8\x43"
    h[2:5] = struct.pack("<I", x0)[0:3]
    h[5:8] = struct.pack("<I", y0)[0:3]
    h[8] = cell & 0xFF
    h[9:11] = struct.pack("<H", (cell * 8) & 0xFFFF)
    h[11:15] = struct.pack("<HH", w8 // 8, h8 // 8)
    h[15:18] = struct.pack("<I", x0 + cell * w8)[0:3]
    h[18:21] = struct.pack("<I", y0 - cell * h8)[0:3]
    h[21:25] = struct.pack("<HH", w8, h8)
    h[32:36] = bytes(b & 0xFF for b in base)
    h[36:40] = bytes(s & 0xFF for s in step)
    h[52:56] = struct.pack("<I", NONE)
    out = bytearray(h)
    for tr in range(h8 // 8):
        for tc in range(w8 // 8):
            for i in range(8):
                for j in range(8):
                    c, r = tc * 8 + j, tr * 8 + i
                    v = codes(c, r) if c < width and r < height else (255,) * 4
                    out += bytes(v) + b"\x00\x00\x01\x01"
    return out


def _append_image(data, pixel, width, height, x, y, px):
    """Append an 8-bit image (pixel(c, r) -> index) to a chain, as the writer does."""
    data = bytearray(data)
    back = NONE
    if data:
        off = 0
        while True:
            nxt, bk = u32(data, off + 48), u32(data, off + 52)
            if nxt == 0 and (bk == NONE or bk < off):
                data[off + 48:off + 52] = struct.pack("<I", len(data))
                back = off if off else NONE
                break
            off = nxt
    w32, h32 = width & 0xFFFFE0, height & 0xFFFFE0
    x0, y0 = x + 6480000, y + 3240000
    h = bytearray(512)
    h[0:2] = b"\xba\x46"
    h[2:5] = struct.pack("<I", x0)[0:3]
    h[5:8] = struct.pack("<I", y0)[0:3]
    h[8] = px & 0xFF
    h[9:11] = struct.pack("<H", (px * 32) & 0xFFFF)
    h[11:15] = struct.pack("<HH", w32 // 32, h32 // 32)
    h[15:18] = struct.pack("<I", x0 + px * w32)[0:3]
    h[18:21] = struct.pack("<I", y0 - px * h32)[0:3]
    h[21:25] = struct.pack("<HH", w32, h32)
    h[52:56] = struct.pack("<I", back)
    data += h
    for tr in range(h32 // 32):
        for tc in range(w32 // 32):
            for i in range(32):
                data += bytes(pixel(tc * 32 + j, tr * 32 + i) for j in range(32))
    return data


def self_test():
    import os
    import tempfile
    fails = []

    def check(cond, what):
        if not cond:
            fails.append(what)

    def run(data, **kw):
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(data)
        try:
            return read_file(f.name, **kw)
        finally:
            os.unlink(f.name)

    codes = lambda c, r: (c, r, c + r, 7)
    g = _grid_file(codes, 13, 5, -2160000, -1260000, 20, (1, 2, 3, 4), (5, 6, 7, 8))
    check(len(g) == 1536, "13 x 5 grid is 1536 bytes")
    check(u24(g, 2) == 4319990 and u24(g, 5) == 1980010, "X0 and Y0 example")
    ok, out, errs = run(g, image_size=(13, 5))
    check(ok, "grid sound: %r" % errs)
    check("edges -60.000278 -34.999722 -59.991389 -35.004167" in out, "edges: %r" % out[3])
    check("cell 12 4 12 4 16 7" in out and "cell 13 4 255 255 255 255" in out
          and "cell 0 7 255 255 255 255" in out, "cells and margin")
    check(out.count("tile 1 0 1 1024") == 1, "tile order")
    g100 = _grid_file(codes, 8, 8, 0, 0, 100)
    check(g100[8] == 100 and u16(g100, 9) == 800, "cell size 100")
    # map images: a 100 x 70 image into an empty file, then chained after the grid
    pix = lambda c, r: (c * 7 + r) & 0xFF
    im = _append_image(b"", pix, 100, 70, -2160000, -1260000, 1)
    check(len(im) == 6656 and u32(im, 52) == NONE and u32(im, 48) == 0, "100 x 70")
    ok, out, errs = run(im)
    check(ok, "image sound: %r" % errs)
    check(("pixels 63 " + bytes(pix(c, 63) for c in range(96)).hex().upper()) in out,
          "pixel row 63")
    chained = _append_image(g, pix, 64, 32, -2160000, -1260000, 1)
    check(u32(chained, 48) == 1536 and u32(chained, 1536 + 52) == NONE, "chain 1")
    third = _append_image(chained, pix, 40, 40, -2160000, -1260000, 2)
    check(u32(chained, 1536 + 48) == 0 and u32(third, 1536 + 48) == len(chained)
          and u32(third, len(chained) + 52) == 1536, "chain 2")
    ok, out, errs = run(third)
    check(ok and "chain 3" in out, "three headers: %r" % errs)
    tiny = _append_image(b"", pix, 31, 100, 0, 0, 1)
    ok, out, errs = run(tiny)
    check(ok and len(tiny) == 512, "an image of no tiles: %r" % errs)
    # faults the reader must catch
    bad = []
    b = bytearray(third)
    b[1536 + 48:1536 + 52] = struct.pack("<I", 300)
    bad.append(("next offset off the grid", b))
    b = bytearray(g)
    b[48:52] = struct.pack("<I", 4096)
    bad.append(("next offset beyond the end", b))
    bad.append(("700 bytes", bytes(g[:700])))
    b = bytearray(third)
    b[len(chained) + 52:len(chained) + 56] = struct.pack("<I", NONE)
    bad.append(("back link", b))
    b = bytearray(g)
    b[512 + 8 * 5 + 6] = 0
    bad.append(("cell tail", b))
    b = bytearray(g)
    b[1024 + 8 * 5] = 0   # tile 1, column 13 of row 0
    bad.append(("margin cell", b))
    b = bytearray(g)
    b[0:2] = b"\xbb\x47"
    bad.append(("signature", b))
    b = bytearray(g)
    b[30] = 1
    bad.append(("reserved byte", b))
    b = bytearray(g)
    b[15] ^= 1
    bad.append(("east edge", b))
    b = bytearray(g)
    b[11] = 3
    bad.append(("tile count", b))
    bad.append(("trailing bytes", bytes(g) + bytes(512)))
    b = bytearray(im)
    b[0:2] = b"\xb8\x43"
    b2 = _append_image(b"", pix, 32, 32, 0, 0, 1)
    bad.append(("grid after an image", bytes(b2[:48]) + struct.pack("<I", len(b2)) +
                bytes(b2[52:]) + bytes(g)))
    for what, data in bad:
        ok, out, errs = run(data, image_size=(13, 5))
        check(not ok and errs, "fault not caught: " + what)
    for f in fails:
        print("FAIL", f)
    print("self-test: %s" % ("ok" if not fails else "%d failures" % len(fails)))
    return 0 if not fails else 1


def main(argv):
    args = argv[1:]
    if args == ["--self-test"]:
        return self_test()
    cells = True
    image_size = None
    path = None
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--no-cells":
            cells = False
        elif a == "--image-size" and i + 1 < len(args):
            try:
                w, h = args[i + 1].lower().split("x")
                image_size = (int(w), int(h))
            except ValueError:
                sys.stderr.write(__doc__)
                return 2
            i += 1
        elif path is None and not a.startswith("--"):
            path = a
        else:
            sys.stderr.write(__doc__)
            return 2
        i += 1
    if path is None:
        sys.stderr.write(__doc__)
        return 2
    try:
        ok, out, errs = read_file(path, cells, image_size)
    except OSError as e:
        sys.stderr.write("cannot read %s: %s\n" % (path, e))
        return 2
    sys.stdout.write("\n".join(out) + "\n")
    for e in errs:
        sys.stderr.write(e + "\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
