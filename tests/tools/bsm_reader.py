#!/usr/bin/env python3
"""Strict reader of the project file (".bsm"): a stream of tagged records packed
either as a "Gz10" container or as a gzip file.

Usage
-----
  bsm_reader.py [--records-only | --full] [--no-size-rule] FILE
  bsm_reader.py --selftest

  --records-only  print the container, the header and the record list only (no
                  decoded seeding information, title, prescription or logs)
  --full          also every point of every log ("all"), every configuration, state
                  and identity record ("all") and every polygon vertex ("points")
  --no-size-rule  do not require the container kind that the size of the record
                  stream asks for (a "Gz10" container up to 1 MiB, gzip above)

Exit status: 0 the file is well formed (one JSON object on stdout); 1 the file is
malformed: one line "bsm_reader: error: ..." on stderr naming the record (tag and
offset in the record stream) and the byte offset of the fault, and nothing on
stdout; 2 bad arguments or an unreadable file.

Container
---------
"Gz10" container: "Gz10", uint32 length of the record stream, a zlib stream of it.
gzip file (RFC 1952, members read one after the other) of the record stream.
Checked: the kind is recognised; "Gz10" exactly in that letter case; the zlib or
gzip stream is complete and nothing follows it; the unpacked size equals the stored
length; the record stream is at most 0x100000 bytes in a "Gz10" container and more
than that in a gzip file (unless --no-size-rule).

Record stream
-------------
Tags are four characters (once six: "DCMI20") and a NUL; integers and floats 4
bytes, doubles 8, little-endian, unpadded; a text is its bytes and a NUL, decoded
as Windows-1252. In order: "DGMT" header with the colour-class records "DPCL";
"CSDI" seeding information; "DTTL" title ("DTXF" text, "DTF " format); "DTF "
scale bar; "DTF " legend; uint32 prescription polygon count (from file version
4.6.2 on); "SRM " prescription map ("PROJ", "LPLS" of "LPL " layers, each a "DPLS"
of "DPL " polygons with their "DPDP" point lists); uint32 record count; "DGR "
recorded data ("GBDC" settings with two "PROJ"; two "GBD " arrays, the logs and
the areas, each holding "GBD " logs: "DGPT" point set, "CF31" configurations,
"DMS3" states, "DCMI20" identities). The older layouts that the program still reads
are accepted (no version word, six or seven "DPCL", no polygon count, "DPD ",
"DGCF", "DCF3", "DGMS", "DGMI", 89/92/124-byte points).
Checked besides: every tag and its NUL; every count against the bytes left; every
text NUL-terminated; "CSDI" length equal to its content; the "PROJ" texts parse
(kind 1 to 8 with exactly its parameters: two for kinds 1 to 3, one for kind 4,
two integers for kinds 5 and 6 with a UTM zone 1 to 60, none for kinds 7 and 8);
part starts ascending within the point count;
the polygon count before "SRM " equals the polygons stored; nothing follows "DGR ".

JSON keys
---------
All numbers are JSON numbers (non-finite doubles become the strings "nan", "inf",
"-inf"); colours are the stored 32-bit values, unsigned in "DPCL", signed (-1 =
none) everywhere else; offsets count in the record stream from 0. With --full the
points, configs, states and infos of a log also carry "all" (every record decoded
as first/last are) and every polygon carries "points" ([[x, y], ...]).

  file, file_size
  container: kind ("Gz10"|"gzip"), file_size, plain_size,
             Gz10: stored_length, zlib_header (4 hex digits), zlib_level_class
                   (0 fastest .. 3 best, the FLEVEL bits)
             gzip: members, gzip_flags
  header:    offset, length, version_word (null when missing), version ("a.b.c"
             as stored, "3.0.0" when missing), version_taken (after the seven-class
             rule), line_style, map_type, white_background,
             colour_classes: list of {map_type, offset, count,
                   classes: [{colour, threshold, label}]},
             view: {centre_x, centre_y, width, height,
                    rect: [left, bottom, right, top] = centre -/+ half the size},
             title (the title text again, from "DTTL")
  records:   list in stream order of {tag, offset, length, depth} for every tagged
             record (depth 0 = the items of the stream) and of {field, offset,
             length: 4, depth: 0, value} for the two uint32 items
             ("polygon_count", "record_count")
  polygon_count, record_count, record_count_computed (points + configurations +
             states + identities of all logs and areas, + 1)
  seed_info: {offset, length_field, texts: {place, lot, seed_name, seed_variety,
             seed_brand, inoculant, planter, driver, fert1_type, fert1_brand,
             fert2_type, fert2_brand}, comment, comment_lines}
  title:     {offset, text, format}
  scale_bar, legend: format
      format = {visible, margin_x, margin_y, anchors: [left, top, right, bottom],
                background, frame_colour, frame_width,
                font: {charset, colour, pitch, size, name, style}}
  prescription: {offset, enabled, projection, product_count, layer_count,
             polygon_count, layers: [{offset, layer_number, file_name, name,
                 polygon_count, doses: [...],
                 polygons: [{offset, dose, vertices, parts, name, fill_colour,
                             line_colour, extra1: [x, y], extra2: [x, y],
                             spare: [a, b], bbox: [minx, miny, maxx, maxy] | null}]}],
             doses_per_product: [[dose, ...] per layer]}
      projection = {offset, text, kind, code, name, ellipsoid: {code, axis,
                    flattening, short_name, long_name}, false_easting,
                    false_northing, scale, fourth, params: [...]}
  projections: every "PROJ" record in stream order: a projection with role
             ("prescription", "source", "target") and owner (the tags of the
             records it lies in, e.g. "DGR /GBD /GBD /DGPT/GBDC")
  recorded:  {offset, settings, logs, areas}
      settings = {offset, seed_delay, seed_delay2, max_dop, min_speed, gm_time,
                  max_trk_p2p_time, compress_track, max_delta_v, max_delta_h,
                  max_delta_dir, gbd_path, trk_path, waypoint_path, source, target}
      logs / areas = {offset, enabled, name, count, items: [log]}
      log = {offset, enabled, file_name, record_count,
             points: {offset, version, implement_width, seed_kgha_used, seed_ref,
                      settings | null, count, record_size, first, last},
             configs: {offset, tag, record_size, count, lot_numbers, first, last},
             states: {offset, tag, record_size, count, first, last},
             infos: {offset, tag, record_size, count, first, last}}
      point (first/last, null when none) = {Kind, PointType, Y, X, Seconds, Day,
             Altitude, Speed, SatFix, SatView, FixMode, Dop1, Dop2, PDop, GpsExtra,
             Extra1, Extra2, Alarm, Extra3, Extra4, Extra5, Extra6, Seed, RPM,
             Fert1, Fert2, Extra7, PrescId, PrescSeed, PrescFert1, PrescFert2}
      config = {fine_mode, lot_number, seconds, day, rows, rows2, row_spacing,
                values: [the 35 int32; values[k] lies at offset 1 + 4k]}
             (older forms are converted to the 141-byte record first, as are
             older points to 132 bytes, states to 40 and identities to 60)
      state = {Seconds, Day, Lat, Lon, StateValue1 .. StateValue6}
      info = {Seconds, Day, MonitorKind, VersionMajor, VersionMinor, Revision,
              PackedDate, InfoDay, InfoMonth, InfoYear, InfoValue, InfoDigit1 ..
              InfoDigit4, version_text, model_text}
  warnings:  list of texts for what the program reads but ours should not write
             (version newer than 4.10.0, product count unlike the layer count,
             record count unlike the computed one, comment without final CR LF,
             zlib level class other than that of level 3, a bool byte neither 0
             nor 1, map type outside 0..7, line style outside 0..3, font pitch
             outside 0..2, font style bits above 0xF); a test of our writer can
             require it to be empty
  older_layouts: the older forms met (header version below 4.10.0, "DPD ",
             "DGPT" other than 3.1.0, "DCF3", "DGCF", "DGMS", "DGMI"); the program
             reads them but always writes the newest, so from our writer it is empty
"""

import codecs
import gzip
import json
import math
import os
import re
import struct
import sys
import zlib

PROGRAM_VERSION = 0x80040A00
SIZE_RULE = 0x100000
MAX_PLAIN = 0x7FFFFFFF


def make_version(a, b, c):
    return 0x80000000 | a << 16 | b << 8 | c


V300 = make_version(3, 0, 0)
V462 = make_version(4, 6, 2)
V490 = make_version(4, 9, 0)
V4100 = make_version(4, 10, 0)


def version_text(v):
    if v is None:
        return "3.0.0"
    return "%d.%d.%d" % ((v >> 16) & 0x7FFF, (v >> 8) & 0xFF, v & 0xFF)


def _cp1252_fallback(err):
    # The five bytes that Windows-1252 leaves undefined map to the same code points.
    bad = err.object[err.start:err.end]
    return ("".join(chr(b) for b in bad), err.end)


codecs.register_error("bsm_cp1252", _cp1252_fallback)


def cp1252(raw):
    return raw.decode("cp1252", errors="bsm_cp1252")


def jnum(x):
    if isinstance(x, float) and not math.isfinite(x):
        return "nan" if math.isnan(x) else ("inf" if x > 0 else "-inf")
    return x


class BsmError(Exception):
    pass


class Stream:
    """Reads the record stream; every fault names the innermost open record."""

    def __init__(self, data, full=False):
        self.d = data
        self.pos = 0
        self.records = []
        self.stack = []
        self.warnings = []
        self.projections = []
        self.older = []
        self.full = full

    def where(self):
        return "/".join(r["tag"] for r in self.stack)

    def flag(self, value, what):
        """A bool byte: the program takes any non-zero byte as true but writes 0 or 1."""
        if value > 1:
            self.warnings.append("%s byte %d at offset %d (%s) is neither 0 nor 1"
                                 % (what, value, self.pos - 1, self.where()))
        return value

    # ----- faults -----
    def fail(self, text, at=None):
        at = self.pos if at is None else at
        if self.stack:
            rec = self.stack[-1]
            where = 'record "%s" at offset %d' % (rec["tag"], rec["offset"])
            outer = [r for r in self.stack[:-1]]
            if outer:
                where += " (in " + ", ".join('"%s" at %d' % (r["tag"], r["offset"])
                                             for r in reversed(outer)) + ")"
        else:
            where = "record stream"
        raise BsmError("%s: byte offset %d: %s" % (where, at, text))

    def left(self):
        return len(self.d) - self.pos

    def need(self, n, what):
        if n < 0 or self.pos + n > len(self.d):
            self.fail("%s needs %d bytes, %d left (truncated)" % (what, n, self.left()))

    def unpack(self, fmt, what):
        n = struct.calcsize(fmt)
        self.need(n, what)
        v = struct.unpack_from(fmt, self.d, self.pos)
        self.pos += n
        return v

    def u8(self, what):
        return self.unpack("<B", what)[0]

    def u32(self, what):
        return self.unpack("<I", what)[0]

    def i32(self, what):
        return self.unpack("<i", what)[0]

    def f32(self, what):
        return self.unpack("<f", what)[0]

    def f64(self, what):
        return self.unpack("<d", what)[0]

    def raw(self, n, what):
        self.need(n, what)
        b = self.d[self.pos:self.pos + n]
        self.pos += n
        return b

    def text(self, what):
        end = self.d.find(b"\0", self.pos)
        if end < 0:
            self.fail("%s: text without a terminating NUL before the end" % what)
        b = self.d[self.pos:end]
        self.pos = end + 1
        return cp1252(b)

    def count(self, what, min_size):
        at = self.pos
        n = self.u32(what)
        if n * min_size > self.left():
            self.fail("%s %d needs at least %d bytes, %d left" % (what, n, n * min_size, self.left()), at)
        return n

    # ----- records -----
    def peek(self, tag):
        t = tag.encode("ascii")
        return self.d[self.pos:self.pos + len(t)] == t

    def begin(self, tag, alternatives=None):
        """Opens the record at the read position; tag may be one of alternatives."""
        tags = [tag] + list(alternatives or [])
        for t in tags:
            if self.peek(t):
                break
        else:
            got = self.d[self.pos:self.pos + 4]
            self.stack.append({"tag": tag, "offset": self.pos})
            if len(got) < 4:
                self.fail("truncated: tag %s expected, %d bytes left" %
                          (" or ".join('"%s"' % x for x in tags), len(got)))
            self.fail("bad tag %r, %s expected" % (cp1252(got), " or ".join('"%s"' % x for x in tags)))
        tb = t.encode("ascii")
        entry = {"tag": t, "offset": self.pos, "length": None, "depth": len(self.stack)}
        self.records.append(entry)
        self.stack.append(entry)
        if self.pos + len(tb) >= len(self.d):
            self.fail("truncated after the tag")
        if self.d[self.pos + len(tb)] != 0:
            self.fail("tag not followed by NUL", self.pos + len(tb))
        self.pos += len(tb) + 1
        return entry

    def end(self, entry):
        assert self.stack and self.stack[-1] is entry
        entry["length"] = self.pos - entry["offset"]
        self.stack.pop()

    def field(self, name, value_fn):
        at = self.pos
        v = value_fn()
        self.records.append({"field": name, "offset": at, "length": 4,
                             "depth": len(self.stack), "value": v})
        return v


# ---------------------------------------------------------------------------
# Record readers


def read_dpcl(s, map_type):
    e = s.begin("DPCL")
    n = s.count("class count", 13)
    classes = []
    for i in range(n):
        colour = s.u32("class %d colour" % i)
        thr = s.f64("class %d threshold" % i)
        label = s.text("class %d label" % i)
        classes.append({"colour": colour, "threshold": jnum(thr), "label": label})
    s.end(e)
    return {"map_type": map_type, "offset": e["offset"], "count": n, "classes": classes}


def try_dpcl(s):
    """True when one whole "DPCL" record can be read at the read position."""
    d, p = s.d, s.pos
    if d[p:p + 4] != b"DPCL" or p + 9 > len(d):
        return None
    n = struct.unpack_from("<I", d, p + 5)[0]
    p += 9
    for _ in range(n):
        if p + 12 > len(d):
            return None
        z = d.find(b"\0", p + 12)
        if z < 0:
            return None
        p = z + 1
    return p


def read_header(s):
    e = s.begin("DGMT")
    at = s.pos
    v = s.u32("version word")
    if v > V300:
        version_word = v
        line_style = s.i32("line style")
    else:
        version_word = None
        line_style = struct.unpack("<i", struct.pack("<I", v))[0]
    version = version_word if version_word is not None else V300
    map_type = s.i32("map type")
    white = s.flag(s.u8("white background"), "white background")
    taken = version
    if V462 <= version < V4100:
        p0, k = s.pos, 0
        p = p0
        while True:
            s.pos = p
            q = try_dpcl(s)
            if q is None:
                break
            k += 1
            p = q
        s.pos = p0
        if k == 7:
            taken = V490
    if taken < V490:
        types = [0, 1, 2, 3, 6, 7]
    elif taken < V4100:
        types = [0, 1, 2, 3, 4, 6, 7]
    else:
        types = list(range(8))
    classes = [read_dpcl(s, t) for t in types]
    view = {}
    for k in ("centre_x", "centre_y", "width", "height"):
        view[k] = jnum(s.f64("view " + k.replace("_", " ")))
    s.end(e)
    if version < PROGRAM_VERSION:
        s.older.append("header version %s (taken as %s)" % (version_text(version_word), version_text(taken)))
    if version > PROGRAM_VERSION:
        s.warnings.append("file version %s is newer than %s" % (version_text(version), version_text(PROGRAM_VERSION)))
    if map_type < 0 or map_type > 7:
        s.warnings.append("map type %d outside 0..7" % map_type)
    if line_style < 0 or line_style > 3:
        s.warnings.append("line style %d outside 0..3" % line_style)
    return {"offset": e["offset"], "length": e["length"], "version_word": version_word,
            "version": version_text(version_word), "version_taken": version_text(taken),
            "version_taken_word": taken,
            "line_style": line_style, "map_type": map_type, "white_background": white,
            "colour_classes": classes, "view": view}


SEED_KEYS = ("place", "lot", "seed_name", "seed_variety", "seed_brand", "inoculant",
             "planter", "driver", "fert1_type", "fert1_brand", "fert2_type", "fert2_brand")


def split_lines(t):
    out, cur, i = [], [], 0
    while i < len(t):
        c = t[i]
        if c == "\r" or c == "\n":
            out.append("".join(cur))
            cur = []
            if c == "\r" and i + 1 < len(t) and t[i + 1] == "\n":
                i += 1
        else:
            cur.append(c)
        i += 1
    if cur:
        out.append("".join(cur))
    return out


def read_csdi(s):
    e = s.begin("CSDI")
    lpos = s.pos
    L = s.u32("length")
    if L < 4 or lpos + L > len(s.d):
        s.fail("length %d runs past the end of the stream (%d bytes left after the field)" % (L, len(s.d) - lpos), lpos)
    texts = {}
    for k in SEED_KEYS:
        texts[k] = s.text(k.replace("_", " "))
    comment = s.text("comment")
    if s.pos - lpos != L:
        s.fail("length field says %d bytes, the texts take %d" % (L, s.pos - lpos), lpos)
    s.end(e)
    if comment and not comment.endswith("\r\n"):
        s.warnings.append("comment does not end in CR LF")
    return {"offset": e["offset"], "length_field": L, "texts": texts,
            "comment": comment, "comment_lines": split_lines(comment)}


def read_font(s):
    charset = s.u8("font charset")
    colour = s.i32("font colour")
    pitch = s.i32("font pitch")
    size = s.i32("font size")
    name = s.text("font name")
    style = s.u32("font style")
    if not 0 <= pitch <= 2:
        s.warnings.append("font pitch %d outside 0..2 (%s)" % (pitch, s.where()))
    if style & ~0xF:
        s.warnings.append("font style flags 0x%X beyond bold, italic, underline, strike-out (%s)" % (style, s.where()))
    return {"charset": charset, "colour": colour, "pitch": pitch, "size": size,
            "name": name, "style": style}


def read_dtf(s):
    e = s.begin("DTF ")
    visible = s.flag(s.u8("visible"), "visible")
    mx = s.i32("margin x")
    my = s.i32("margin y")
    anchors = list(s.unpack("<4i", "anchors"))
    bg = s.i32("background colour")
    fc = s.i32("frame colour")
    fw = s.i32("frame width")
    font = read_font(s)
    s.end(e)
    return {"offset": e["offset"], "visible": visible, "margin_x": mx, "margin_y": my,
            "anchors": anchors, "background": bg, "frame_colour": fc, "frame_width": fw,
            "font": font}


def read_title(s):
    e = s.begin("DTTL")
    x = s.begin("DTXF")
    text = s.text("title text")
    fmt = read_dtf(s)
    s.end(x)
    s.end(e)
    return {"offset": e["offset"], "text": text, "format": fmt}


PROJ_RE = re.compile(r'^(-?\d+),(-?\d+),"([^"]*)",\{([^}]*)\},([^,]+),([^,]+),([^,]+),([^,\[]+),\[([^\]]*)\]$')
ELL_RE = re.compile(r'^(-?\d+),([^,]+),([^,]+),"([^"]*)","([^"]*)"$')


def parse_float(t):
    t = t.strip()
    if not re.match(r'^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$', t):
        raise ValueError(t)
    return float(t)


def read_proj(s, role):
    owner = s.where()
    e = s.begin("PROJ")
    at = s.pos
    text = s.text("projection text")
    s.end(e)
    m = PROJ_RE.match(text)
    if not m:
        s.stack.append(e)
        s.fail("projection text does not parse: %r" % text, at)
    try:
        kind, code = int(m.group(1)), int(m.group(2))
        em = ELL_RE.match(m.group(4))
        if not em:
            raise ValueError("ellipsoid")
        ell = {"code": int(em.group(1)), "axis": parse_float(em.group(2)),
               "flattening": parse_float(em.group(3)), "short_name": em.group(4),
               "long_name": em.group(5)}
        nums = [parse_float(m.group(i)) for i in (5, 6, 7, 8)]
        ptxt = m.group(9)
        if kind in (1, 2, 3):
            params = [parse_float(x) for x in ptxt.split(",")] if ptxt else []
            if len(params) != 2:
                raise ValueError("origin")
        elif kind == 4:
            params = [parse_float(x) for x in ptxt.split(",")] if ptxt else []
            if len(params) != 1:
                raise ValueError("central meridian")
        elif kind in (5, 6):
            params = [int(x) for x in ptxt.split(",")]
            if len(params) != 2:
                raise ValueError("zone")
            if kind == 5 and not 1 <= params[0] <= 60:
                raise ValueError("UTM zone %d" % params[0])
        elif kind in (7, 8):
            if ptxt:
                raise ValueError("parameters for a geographic kind")
            params = []
        else:
            raise ValueError("kind %d has no projection" % kind)
    except ValueError as ex:
        s.stack.append(e)
        s.fail("projection text %r: bad %s" % (text, ex), at)
    r = {"offset": e["offset"], "text": text, "kind": kind, "code": code,
         "name": m.group(3), "ellipsoid": ell,
         "false_easting": nums[0], "false_northing": nums[1], "scale": nums[2],
         "fourth": nums[3], "params": params}
    s.projections.append(dict(r, role=role, owner=owner))
    return r


def read_points_list(s):
    """"DPDP" (or the older "DPD "): returns (count, parts, bbox)."""
    e = s.begin("DPDP", ["DPD "])
    n = s.count("point count", 16)
    raw = s.raw(16 * n, "points")
    bbox = None
    if n:
        xs = raw_doubles(raw, 0, n)
        ys = raw_doubles(raw, 1, n)
        fx = [v for v in xs if math.isfinite(v)]
        fy = [v for v in ys if math.isfinite(v)]
        if fx and fy:
            bbox = [min(fx), min(fy), max(fx), max(fy)]
    pts = None
    if s.full:
        pts = [[jnum(x), jnum(y)] for x, y in zip(raw_doubles(raw, 0, n), raw_doubles(raw, 1, n))]
    parts = None
    if e["tag"] != "DPDP":
        s.older.append('"%s" at offset %d' % (e["tag"], e["offset"]))
    if e["tag"] == "DPDP":
        at = s.pos
        m = s.count("part count", 4)
        parts = list(s.unpack("<%dI" % m, "part starts"))
        prev = -1
        for p in parts:
            if p < prev or p >= max(n, 1):
                s.fail("part starts %s not ascending within %d points" % (parts[:16], n), at)
            prev = p
    s.end(e)
    return n, parts, bbox, pts


def raw_doubles(raw, which, n):
    vals = struct.unpack("<%dd" % (2 * n), raw)
    return vals[which::2]


def read_dpl(s):
    e = s.begin("DPL ")
    value = s.i32("value")
    s.i32("reserved 1")
    s.i32("reserved 2")
    x2 = s.f64("extra point 2 x")
    y2 = s.f64("extra point 2 y")
    sp1 = s.f64("spare 1")
    sp2 = s.f64("spare 2")
    fill = s.i32("fill colour")
    line = s.i32("line colour")
    x1 = s.f64("extra point 1 x")
    y1 = s.f64("extra point 1 y")
    name = s.text("name")
    n, parts, bbox, pts = read_points_list(s)
    s.end(e)
    r = {"offset": e["offset"], "dose": value, "vertices": n, "parts": parts,
         "name": name, "fill_colour": fill, "line_colour": line,
         "extra1": [jnum(x1), jnum(y1)], "extra2": [jnum(x2), jnum(y2)],
         "spare": [jnum(sp1), jnum(sp2)], "bbox": bbox}
    if pts is not None:
        r["points"] = pts
    return r


def read_srm(s):
    e = s.begin("SRM ")
    enabled = s.flag(s.u8("enabled"), "enabled")
    proj = read_proj(s, "prescription")
    l = s.begin("LPLS")
    nl = s.count("layer count", 20)
    layers = []
    for i in range(nl):
        le = s.begin("LPL ")
        number = s.i32("layer number")
        fname = s.text("file name")
        lname = s.text("layer name")
        pe = s.begin("DPLS")
        npg = s.count("polygon count", 87)
        polys = [read_dpl(s) for _ in range(npg)]
        s.end(pe)
        s.end(le)
        layers.append({"offset": le["offset"], "layer_number": number, "file_name": fname,
                       "name": lname, "polygon_count": npg,
                       "doses": [p["dose"] for p in polys], "polygons": polys})
    s.end(l)
    pc = s.u32("product count")
    s.end(e)
    if pc != nl:
        s.warnings.append("prescription product count %d differs from its %d layers" % (pc, nl))
    return {"offset": e["offset"], "enabled": enabled, "projection": proj,
            "product_count": pc, "layer_count": nl,
            "polygon_count": sum(x["polygon_count"] for x in layers),
            "layers": layers, "doses_per_product": [x["doses"] for x in layers]}


def read_gbdc(s):
    e = s.begin("GBDC")
    r = {"offset": e["offset"]}
    r["seed_delay"] = s.i32("GFSeedDelay")
    r["seed_delay2"] = s.i32("SeedDelay2")
    r["max_dop"] = jnum(s.f32("MaxDOP"))
    r["min_speed"] = jnum(s.f32("MinSpeed"))
    r["gm_time"] = s.i32("GMTime")
    r["max_trk_p2p_time"] = s.i32("MaxTrkP2PTime")
    r["compress_track"] = s.flag(s.u8("ComprimirTrack"), "ComprimirTrack")
    r["max_delta_v"] = jnum(s.f64("MaxDeltaV"))
    r["max_delta_h"] = jnum(s.f64("MaxDeltaH"))
    r["max_delta_dir"] = jnum(s.f64("MaxDeltaDir"))
    r["gbd_path"] = s.text("GBDPath")
    r["trk_path"] = s.text("TrkPath")
    r["waypoint_path"] = s.text("WayPointPath")
    r["source"] = read_proj(s, "source")
    r["target"] = read_proj(s, "target")
    s.end(e)
    return r


POINT_FIELDS = (
    ("Kind", "i"), ("PointType", "i"), ("Y", "d"), ("X", "d"), ("Seconds", "I"),
    ("Day", "i"), ("Altitude", "f"), ("Speed", "f"), ("SatFix", "i"), ("SatView", "i"),
    ("FixMode", "i"), ("Dop1", "f"), ("Dop2", "f"), ("PDop", "f"), ("GpsExtra", "i"),
    ("Extra1", "i"), ("Extra2", "i"), ("Alarm", "I"), ("Extra3", "I"), ("Extra4", "I"),
    ("Extra5", "I"), ("Extra6", "I"), ("Seed", "I"), ("RPM", "I"), ("Fert1", "I"),
    ("Fert2", "I"), ("Extra7", "I"), ("PrescId", "I"), ("PrescSeed", "I"),
    ("PrescFert1", "I"), ("PrescFert2", "I"))
POINT_FMT = "<" + "".join(t for _, t in POINT_FIELDS)
assert struct.calcsize(POINT_FMT) == 132


def point_132(raw):
    """Converts a stored point record of 89, 92, 124 or 132 bytes to 132 bytes."""
    n = len(raw)
    if n == 132:
        return raw
    b = bytearray(132)
    if n == 89:
        b[0:4] = raw[0:4]
        b[8:84] = raw[4:80]
        struct.pack_into("<i", b, 4, 1 if raw[80] else 2)
        b[96:104] = raw[81:89]
    elif n == 92:
        b[0:84] = raw[0:84]
        b[96:104] = raw[84:92]
    elif n == 124:
        b[0:108] = raw[0:108]
        b[116:132] = raw[108:124]
    return bytes(b)


def decode_point(raw):
    vals = struct.unpack(POINT_FMT, point_132(raw))
    return {k: jnum(v) for (k, _), v in zip(POINT_FIELDS, vals)}


def read_dgpt(s):
    e = s.begin("DGPT")
    at = s.pos
    v = s.u32("version word")
    if v >= 0x80010000:
        version = v
        width = s.u32("ImplementWidth")
    else:
        version = make_version(1, 0, 0)
        width = v
    used = s.u32("SeedKgHaUsed")
    ref = s.u32("SeedRef")
    if version != make_version(3, 1, 0):
        s.older.append('"DGPT" at offset %d of version %s' % (e["offset"], version_text(version)))
    settings = read_gbdc(s) if version > V300 else None
    if version < make_version(2, 0, 0):
        size = 89
    elif version < V300:
        size = 92
    elif version < make_version(3, 1, 0):
        size = 124
    else:
        size = 132
    n = s.count("point count", size)
    first = decode_point(s.d[s.pos:s.pos + size]) if n else None
    last = decode_point(s.d[s.pos + (n - 1) * size:s.pos + n * size]) if n else None
    base = s.pos
    s.pos += n * size
    s.end(e)
    r = {"offset": e["offset"], "version": version_text(version),
         "implement_width": width, "seed_kgha_used": used, "seed_ref": ref,
         "settings": settings, "count": n, "record_size": size,
         "first": first, "last": last}
    if s.full:
        r["all"] = [decode_point(s.d[base + i * size:base + (i + 1) * size]) for i in range(n)]
    return r


def cfg_141(raw):
    n = len(raw)
    if n == 141:
        return raw
    b = bytearray(141)
    if n == 93:
        b[0] = raw[0]
        b[5:9] = raw[1:5]
        b[9:57] = raw[5:53]
        b[65:89] = raw[53:77]
        b[93:109] = raw[77:93]
    elif n == 133:
        b[0:61] = raw[0:61]
        b[65:137] = raw[61:133]
    return bytes(b)


def decode_cfg(raw):
    b = cfg_141(raw)
    vals = list(struct.unpack_from("<35i", b, 1))
    return {"fine_mode": b[0], "lot_number": vals[1], "seconds": vals[3], "day": vals[4],
            "rows": vals[5], "rows2": vals[6], "row_spacing": vals[9], "values": vals}


STATE_FIELDS = ("Seconds", "Day", "Lat", "Lon", "StateValue1", "StateValue2",
                "StateValue3", "StateValue4", "StateValue5", "StateValue6")


def decode_state(raw):
    if len(raw) == 32:
        w = struct.unpack("<8i", raw)
        vals = list(w[:6]) + [0, 0, w[6], w[7]]
    else:
        vals = struct.unpack("<10i", raw)
    return dict(zip(STATE_FIELDS, vals))


INFO_FIELDS = ("Seconds", "Day", "MonitorKind", "VersionMajor", "VersionMinor", "Revision",
               "PackedDate", "InfoDay", "InfoMonth", "InfoYear", "InfoValue",
               "InfoDigit1", "InfoDigit2", "InfoDigit3", "InfoDigit4")


def decode_info(raw):
    if len(raw) == 48:
        w = struct.unpack("<12i", raw)
        vals = list(w[:10]) + [0, w[10], w[11], 0, 0]
    else:
        vals = list(struct.unpack("<15i", raw))
    r = dict(zip(INFO_FIELDS, vals))
    major, rev = r["VersionMajor"], r["Revision"]
    r["version_text"] = "v%d.%d r%d" % (major & 0xF, r["VersionMinor"], rev & 0x3F)
    code = {0x00: "QA", 0x20: "QB-NAV", 0x40: "QC", 0x60: "QD", 0x80: "QE", 0xC0: "QF"}.get(major & 0xE0, "??")
    c1 = "M" if major & 0x10 else "H"
    c2 = "B" if rev & 0x40 else ("-" if rev & 0x80 else "D")
    r["model_text"] = "%s-%c%c QZ" % (code, c1, c2)
    return r


def read_table(s, forms, decode, with_lots=False):
    """forms: list of (tag, record size), the newest first."""
    tag0 = forms[0][0]
    e = s.begin(tag0, [t for t, _ in forms[1:]])
    size = dict(forms)[e["tag"]]
    if e["tag"] != tag0:
        s.older.append('"%s" at offset %d' % (e["tag"], e["offset"]))
    n = s.count("record count", size)
    base = s.pos
    s.pos += n * size
    s.end(e)
    r = {"offset": e["offset"], "tag": e["tag"], "record_size": size, "count": n,
         "first": decode(s.d[base:base + size]) if n else None,
         "last": decode(s.d[base + (n - 1) * size:base + n * size]) if n else None}
    if s.full:
        r["all"] = [decode(s.d[base + i * size:base + (i + 1) * size]) for i in range(n)]
    if with_lots:
        r["lot_numbers"] = [struct.unpack_from("<i", cfg_141(s.d[base + i * size:base + (i + 1) * size]), 5)[0]
                            for i in range(n)]
    return r


def read_gbd_log(s):
    e = s.begin("GBD ")
    enabled = s.flag(s.u8("enabled"), "enabled")
    fname = s.text("file name")
    points = read_dgpt(s)
    cfgs = read_table(s, [("CF31", 141), ("DCF3", 133), ("DGCF", 93)], decode_cfg, True)
    states = read_table(s, [("DMS3", 40), ("DGMS", 32)], decode_state)
    infos = read_table(s, [("DCMI20", 60), ("DGMI", 48)], decode_info)
    s.end(e)
    return {"offset": e["offset"], "enabled": enabled, "file_name": fname,
            "record_count": points["count"] + cfgs["count"] + states["count"] + infos["count"],
            "points": points, "configs": cfgs, "states": states, "infos": infos}


def read_gbd_array(s):
    e = s.begin("GBD ")
    enabled = s.flag(s.u8("enabled"), "enabled")
    name = s.text("name")
    n = s.count("log count", 40)
    items = [read_gbd_log(s) for _ in range(n)]
    s.end(e)
    return {"offset": e["offset"], "enabled": enabled, "name": name, "count": n, "items": items}


def read_dgr(s):
    e = s.begin("DGR ")
    settings = read_gbdc(s)
    logs = read_gbd_array(s)
    areas = read_gbd_array(s)
    s.end(e)
    return {"offset": e["offset"], "settings": settings, "logs": logs, "areas": areas}


def read_project(plain, records_only=False, full=False):
    s = Stream(plain, full)
    out = {}
    out["header"] = read_header(s)
    out["seed_info"] = read_csdi(s)
    out["title"] = read_title(s)
    out["scale_bar"] = read_dtf(s)
    out["legend"] = read_dtf(s)
    pc = None
    if out["header"]["version_taken_word"] > make_version(4, 6, 1):
        pc = s.field("polygon_count", lambda: s.u32("polygon count"))
        pc_at = s.pos - 4
    out["polygon_count"] = pc
    out["prescription"] = read_srm(s)
    if pc is not None and pc != out["prescription"]["polygon_count"]:
        s.fail("polygon count %d before \"SRM \", the map holds %d" % (pc, out["prescription"]["polygon_count"]), pc_at)
    rc = s.field("record_count", lambda: s.u32("record count"))
    out["record_count"] = rc
    out["recorded"] = read_dgr(s)
    if s.pos != len(s.d):
        s.fail("%d bytes follow the \"DGR \" record" % (len(s.d) - s.pos))
    rec = out["recorded"]
    comp = 1 + sum(l["record_count"] for l in rec["logs"]["items"] + rec["areas"]["items"])
    out["record_count_computed"] = comp
    if comp != rc:
        s.warnings.append("record count %d, the logs and areas hold %d + 1" % (rc, comp - 1))
    h = out["header"]
    del h["version_taken_word"]
    v = h["view"]
    try:
        v["rect"] = [jnum(v["centre_x"] - v["width"] / 2), jnum(v["centre_y"] - v["height"] / 2),
                     jnum(v["centre_x"] + v["width"] / 2), jnum(v["centre_y"] + v["height"] / 2)]
    except TypeError:
        v["rect"] = None
    h["title"] = out["title"]["text"]
    out["projections"] = s.projections
    out["records"] = s.records
    out["warnings"] = s.warnings
    out["older_layouts"] = s.older
    if records_only:
        for k in ("seed_info", "title", "scale_bar", "legend", "prescription", "recorded",
                  "projections"):
            del out[k]
    return out


# ---------------------------------------------------------------------------
# Container


def unpack_container(data, size_rule=True):
    """Returns (container dict, record stream bytes, warnings)."""
    warnings = []
    c = {"file_size": len(data)}
    if len(data) > 9 and data[0] == 0x1F and data[1] == 0x8B and data[2] == 8 and data[3] < 32:
        c["kind"] = "gzip"
        c["gzip_flags"] = data[3]
        out, pos, members = [], 0, 0
        total = 0
        view = memoryview(data)
        while pos < len(data):
            if data[pos:pos + 2] != b"\x1f\x8b":
                raise BsmError("gzip: byte offset %d: %d bytes after member %d are not a gzip member"
                               % (pos, len(data) - pos, members))
            d = zlib.decompressobj(31)
            try:
                chunk = d.decompress(view[pos:], MAX_PLAIN - total + 1)
            except zlib.error as ex:
                raise BsmError("gzip: member %d at byte offset %d: %s" % (members, pos, ex))
            total += len(chunk)
            if total > MAX_PLAIN or d.unconsumed_tail:
                raise BsmError("gzip: member %d unpacks to more than %d bytes" % (members, MAX_PLAIN))
            if not d.eof:
                raise BsmError("gzip: member %d at byte offset %d is truncated" % (members, pos))
            out.append(chunk)
            members += 1
            pos = len(data) - len(d.unused_data)
        plain = b"".join(out)
        c["members"] = members
        c["plain_size"] = len(plain)
        if size_rule and len(plain) <= SIZE_RULE:
            raise BsmError("container: byte offset 0: a record stream of %d bytes (at most 0x100000) must be a Gz10 container, not gzip" % len(plain))
        return c, plain, warnings
    if len(data) > 8 and data[:4].lower() == b"gz10":
        if data[:4] != b"Gz10":
            raise BsmError("container: byte offset 0: tag %r is not \"Gz10\" in that letter case" % data[:4].decode("latin-1"))
        c["kind"] = "Gz10"
        stored = struct.unpack_from("<I", data, 4)[0]
        c["stored_length"] = stored
        c["zlib_header"] = data[8:10].hex()
        if len(data) >= 10:
            c["zlib_level_class"] = data[9] >> 6
            if data[9] >> 6 != 1:
                warnings.append("zlib header %s: level class %d, level 3 gives 1" % (data[8:10].hex(), data[9] >> 6))
        d = zlib.decompressobj()
        cap = min(stored + 32768, MAX_PLAIN)
        try:
            plain = d.decompress(data[8:], cap + 1)
        except zlib.error as ex:
            raise BsmError("container: zlib stream at byte offset 8: %s" % ex)
        if len(plain) > cap or d.unconsumed_tail:
            raise BsmError("container: the zlib stream unpacks to more than the stored length %d + 32768" % stored)
        if not d.eof:
            raise BsmError("container: the zlib stream from byte offset 8 is truncated")
        if d.unused_data:
            raise BsmError("container: byte offset %d: %d bytes follow the zlib stream"
                           % (len(data) - len(d.unused_data), len(d.unused_data)))
        if len(plain) != stored:
            raise BsmError("container: byte offset 4: stored length %d, the zlib stream unpacks to %d" % (stored, len(plain)))
        c["plain_size"] = len(plain)
        if size_rule and len(plain) > SIZE_RULE:
            raise BsmError("container: byte offset 0: a record stream of %d bytes (above 0x100000) must be a gzip file, not Gz10" % len(plain))
        return c, plain, warnings
    raise BsmError("container: byte offset 0: neither a gzip file nor a \"Gz10\" container")


def read_file_bytes(data, records_only=False, size_rule=True, full=False):
    c, plain, w = unpack_container(data, size_rule)
    out = {"container": c}
    out.update(read_project(plain, records_only, full))
    out["warnings"] = w + out["warnings"]
    return out


# ---------------------------------------------------------------------------
# Self-test: a project stream built with struct from the layout


def b_tag(t):
    return t.encode("ascii") + b"\0"


def b_text(t):
    return t.encode("cp1252") + b"\0"


def b_proj(text):
    return b_tag("PROJ") + b_text(text)


GEO = '7,4,"WGS84.",{13,6378206.400000,3.390075304089e-03,"clrk66","Clarke 1866"},0.00000000000,0.00000000000,1.00000000000,1.00000000000,[]'
UTM = '5,4,"UTM Argentina.",{13,6378206.400000,3.390075304089e-03,"clrk66","Clarke 1866"},500000.00000000000,10000000.00000000000,0.99960000000,1.00000000000,[20,0]'


def b_dpcl(classes):
    b = b_tag("DPCL") + struct.pack("<I", len(classes))
    for col, thr, lab in classes:
        b += struct.pack("<Id", col, thr) + b_text(lab)
    return b


def b_font(name="Arial"):
    return struct.pack("<Biii", 1, 0xFFFFFF, 0, 8) + b_text(name) + struct.pack("<I", 5)


def b_dtf(visible=1):
    return (b_tag("DTF ") + struct.pack("<Bii4iiii", visible, 50, 40, 0, 0, 1, 1, -1, 0xFFFF, 0)
            + b_font())


def b_header(version=PROGRAM_VERSION, ntypes=8, map_type=2, line_style=3):
    b = b_tag("DGMT")
    if version is not None:
        b += struct.pack("<I", version)
    b += struct.pack("<iiB", line_style, map_type, 1)
    for t in range(ntypes):
        b += b_dpcl([(0xFF0000, 10.0 * t, "< %d" % t), (0x00FF00, 20.0, ""), (0x0000FF, 30.0, "> 3,5 p/m")])
    b += struct.pack("<4d", 1000.5, 2000.25, 300.0, 200.0)
    return b


def b_csdi(texts, comment):
    body = b"".join(b_text(t) for t in texts) + b_text(comment)
    return b_tag("CSDI") + struct.pack("<I", 4 + len(body)) + body


def b_dpl(dose, pts, parts):
    b = b_tag("DPL ") + struct.pack("<iii", dose, 0, 0) + struct.pack("<4d", 0, 0, 0, 0)
    b += struct.pack("<ii", 0x00C83200, 0x0064FF00) + struct.pack("<2d", 0, 0) + b_text("")
    b += b_tag("DPDP") + struct.pack("<I", len(pts))
    for x, y in pts:
        b += struct.pack("<dd", x, y)
    b += struct.pack("<I", len(parts)) + struct.pack("<%dI" % len(parts), *parts)
    return b


def b_srm(layers, product_count=None):
    b = b_tag("SRM ") + b"\x01" + b_proj(UTM) + b_tag("LPLS") + struct.pack("<I", len(layers))
    for i, polys in enumerate(layers):
        b += b_tag("LPL ") + struct.pack("<i", i + 1) + b_text("") + b_text("Producto %d" % (i + 1))
        b += b_tag("DPLS") + struct.pack("<I", len(polys))
        for p in polys:
            b += p
    b += struct.pack("<I", len(layers) if product_count is None else product_count)
    return b


def b_gbdc():
    return (b_tag("GBDC") + struct.pack("<iiffii", 9, 5, 15.0, 1.0, -3, 16) + b"\0"
            + struct.pack("<3d", 10.0, 10.0, 2.0) + b_text("C:\\Logs\\") + b_text("") + b_text("")
            + b_proj(GEO) + b_proj(UTM))


def b_point(i):
    vals = [1, 2, 6170000.0 + i, 500000.0 + i, 36000 + i, 40000, 100.0, 7.5, 8, 10, 3,
            1.0, 1.0, 1.2, 0, 0, 0, 0x40 if i % 2 else 0, 0, 0, 0, 0, 650 + i, 0, 120, 30, 0, 0, 0, 0, 0]
    return struct.pack(POINT_FMT, *vals)


def b_log(npoints, name="C:\\Logs\\lote1.gbd", enabled=0):
    b = b_tag("GBD ") + struct.pack("<B", enabled) + b_text(name)
    b += b_tag("DGPT") + struct.pack("<IIII", 0x80030100, 5000, 90, 650) + b_gbdc()
    b += struct.pack("<I", npoints) + b"".join(b_point(i) for i in range(npoints))
    cfg = bytearray(141)
    cfg[0] = 0
    struct.pack_into("<i", cfg, 5, 42)
    b += b_tag("CF31") + struct.pack("<I", 1) + bytes(cfg)
    b += b_tag("DMS3") + struct.pack("<I", 1) + struct.pack("<10i", 1, 2, 3, 4, 100, 0, 0, 0, 4, 1)
    b += b_tag("DCMI20") + struct.pack("<I", 1) + struct.pack("<15i", 0, 0, 5, 0x34, 2, 0x85, 0, 1, 1, 10, 1, 0, 0, 0, 0)
    return b, npoints + 3


def b_log_old(form):
    """A log in the older forms: points of 89 (version 1.0.0, no version word),
    92 (2.5.0) or 124 (3.0.0) bytes, "DGCF"/"DCF3", "DGMS" and "DGMI"."""
    b = b_tag("GBD ") + b"\0" + b_text("viejo.gbd") + b_tag("DGPT")
    p132 = [b_point(i) for i in range(2)]
    if form == 89:
        b += struct.pack("<III", 4000, 90, 650)
        pts = [q[0:4] + q[8:84] + b"\x01" + q[96:104] for q in p132]
    elif form == 92:
        b += struct.pack("<IIII", make_version(2, 5, 0), 4000, 90, 650)
        pts = [q[0:84] + q[96:104] for q in p132]
    else:
        b += struct.pack("<IIII", V300, 4000, 90, 650)
        pts = [q[0:108] + struct.pack("<4I", 7, 8, 9, 10) for q in p132]
    b += struct.pack("<I", 2) + b"".join(pts)
    if form == 124:
        cfg = bytearray(133)
        struct.pack_into("<i", cfg, 5, 77)
        struct.pack_into("<i", cfg, 61, 1234)
        b += b_tag("DCF3") + struct.pack("<I", 1) + bytes(cfg)
    else:
        cfg = bytearray(93)
        struct.pack_into("<i", cfg, 1, 77)
        struct.pack_into("<i", cfg, 77, 1234)
        b += b_tag("DGCF") + struct.pack("<I", 1) + bytes(cfg)
    b += b_tag("DGMS") + struct.pack("<I", 1) + struct.pack("<8i", 1, 2, 3, 4, 100, 6, 7, 8)
    b += b_tag("DGMI") + struct.pack("<I", 1) + struct.pack("<12i", 0, 0, 5, 4, 2, 1, 0, 1, 1, 10, 11, 12)
    return b, 2 + 3


def b_project(version=PROGRAM_VERSION, ntypes=8, npoints=3, with_count=True, texts=None,
              layers=None, polygon_count=None, record_count=None, title="Lote #00042",
              log=None):
    texts = texts or ["Estancia Ñandú", "Lote 7", "Soja", "", "", "", "", "José", "", "", "", ""]
    layers = layers if layers is not None else [
        [b_dpl(50, [(0, 0), (10, 0), (10, 10), (0, 10)], [0]),
         b_dpl(150, [(20, 0), (30, 0), (30, 10)], [0])],
        [], [], [b_dpl(120, [(0, 0), (5, 0), (5, 5), (0, 5), (1, 1), (2, 1), (2, 2)], [0, 4])]]
    b = b_header(version, ntypes)
    b += b_csdi(texts, "Primera línea\r\nSegunda\r\n")
    b += b_tag("DTTL") + b_tag("DTXF") + b_text(title) + b_dtf()
    b += b_dtf() + b_dtf(0)
    npoly = sum(len(l) for l in layers)
    if with_count:
        b += struct.pack("<I", npoly if polygon_count is None else polygon_count)
    b += b_srm(layers)
    log, n1 = log or b_log(npoints)
    area, n2 = b_log(npoints, "", 1)
    b += struct.pack("<I", (n1 + n2 + 1) if record_count is None else record_count)
    b += b_tag("DGR ") + b_gbdc()
    b += b_tag("GBD ") + b"\x01" + b_text("Logs") + struct.pack("<I", 1) + log
    b += b_tag("GBD ") + b"\x01" + b_text("Areas") + struct.pack("<I", 1) + area
    return b


def gz10(plain, level=3):
    return b"Gz10" + struct.pack("<I", len(plain)) + zlib.compress(plain, level)


def selftest():
    import random
    fails = []
    passed = [0]

    def check(cond, what):
        if cond:
            passed[0] += 1
        else:
            fails.append(what)

    def expect_error(data, needle, what, **kw):
        try:
            read_file_bytes(data, **kw)
        except BsmError as ex:
            check(needle in str(ex) and "byte offset" in str(ex),
                  "%s: message %r lacks %r" % (what, str(ex), needle))
            return str(ex)
        fails.append("%s: no error" % what)
        return ""

    # Newest layout, Gz10.
    plain = b_project()
    r = read_file_bytes(gz10(plain))
    h = r["header"]
    check(r["container"]["kind"] == "Gz10" and r["container"]["plain_size"] == len(plain), "container")
    check(r["container"]["zlib_level_class"] == 1 and not r["warnings"], "level 3, no warnings: %r" % r["warnings"])
    check(h["version"] == "4.10.0" and h["line_style"] == 3 and h["map_type"] == 2, "header fields")
    check([c["map_type"] for c in h["colour_classes"]] == list(range(8)), "eight class sets")
    check(h["colour_classes"][2]["classes"][2]["label"] == "> 3,5 p/m", "class label")
    check(h["view"] == {"centre_x": 1000.5, "centre_y": 2000.25, "width": 300.0, "height": 200.0,
                        "rect": [850.5, 1900.25, 1150.5, 2100.25]}, "view")
    check(h["title"] == "Lote #00042", "title in the header")
    roles = [(x["role"], x["owner"]) for x in r["projections"]]
    check(roles[0] == ("prescription", "SRM ") and roles[-1] == ("target", "DGR /GBD /GBD /DGPT/GBDC")
          and len(roles) == 7, "projection list %r" % roles)
    check(r["seed_info"]["texts"]["place"] == "Estancia Ñandú" and r["seed_info"]["texts"]["driver"] == "José", "cp1252 texts")
    check(r["seed_info"]["comment_lines"] == ["Primera línea", "Segunda"], "comment lines")
    check(r["title"]["text"] == "Lote #00042" and r["title"]["format"]["font"]["style"] == 5, "title")
    check(r["legend"]["visible"] == 0 and r["scale_bar"]["margin_x"] == 50, "scale bar and legend")
    p = r["prescription"]
    check(p["polygon_count"] == 3 and r["polygon_count"] == 3 and p["layer_count"] == 4, "prescription counts")
    check(p["doses_per_product"] == [[50, 150], [], [], [120]], "doses per product")
    check(p["layers"][3]["polygons"][0]["vertices"] == 7 and p["layers"][3]["polygons"][0]["parts"] == [0, 4], "vertices and parts")
    check(p["layers"][0]["polygons"][0]["bbox"] == [0, 0, 10, 10], "bbox")
    check(p["projection"]["kind"] == 5 and p["projection"]["params"] == [20, 0], "projection")
    rec = r["recorded"]
    lg = rec["logs"]["items"][0]
    check(rec["settings"]["gm_time"] == -3 and rec["settings"]["source"]["kind"] == 7, "settings")
    check(lg["points"]["count"] == 3 and lg["points"]["first"]["Seed"] == 650 and lg["points"]["last"]["Seed"] == 652, "points")
    check(lg["points"]["last"]["X"] == 500002.0 and lg["points"]["first"]["Speed"] == 7.5, "point doubles and floats")
    check(lg["configs"]["lot_numbers"] == [42], "lot numbers")
    check(lg["infos"]["first"]["version_text"] == "v4.2 r5" and lg["infos"]["first"]["model_text"] == "QB-NAV-M- QZ", "identity")
    check(rec["areas"]["items"][0]["enabled"] == 1 and r["record_count"] == r["record_count_computed"] == 13, "record count")
    tags = [x.get("tag") or x["field"] for x in r["records"] if x["depth"] == 0]
    check(tags == ["DGMT", "CSDI", "DTTL", "DTF ", "DTF ", "polygon_count", "SRM ", "record_count", "DGR "], "item order %r" % tags)
    check(all(x["length"] for x in r["records"] if "tag" in x), "every record has a length")
    check(r["records"][0]["length"] == h["length"], "header length")
    json.dumps(r, allow_nan=False)
    r = read_file_bytes(gz10(plain), full=True)
    lg = r["recorded"]["logs"]["items"][0]
    check([q["Seed"] for q in lg["points"]["all"]] == [650, 651, 652], "--full points")
    check(lg["states"]["all"][0]["StateValue1"] == 100, "--full states")
    check(r["prescription"]["layers"][0]["polygons"][1]["points"] == [[20, 0], [30, 0], [30, 10]], "--full polygon points")
    r = read_file_bytes(gz10(plain), records_only=True)
    check(set(r) == {"container", "header", "polygon_count", "record_count", "record_count_computed",
                     "records", "warnings", "older_layouts"}, "--records-only keys %r" % sorted(r))
    r = read_file_bytes(gz10(b_project(record_count=5)))
    check(any("record count 5" in w for w in r["warnings"]), "record count warned")
    i = plain.index(b"GBD \0") + 5
    r = read_file_bytes(gz10(plain[:i] + b"\x02" + plain[i + 1:]))
    check(any("neither 0 nor 1" in w for w in r["warnings"]), "bool byte warned")

    # Above 1 MiB: gzip, and the size rule both ways.
    big = b_project(npoints=4000)
    check(len(big) > SIZE_RULE, "big stream size")
    r = read_file_bytes(gzip.compress(big))
    check(r["container"]["kind"] == "gzip" and r["recorded"]["logs"]["items"][0]["points"]["count"] == 4000, "gzip read")
    r = read_file_bytes(gzip.compress(big[:1000]) + gzip.compress(big[1000:]))
    check(r["container"]["members"] == 2, "two gzip members")
    expect_error(gz10(big), "must be a gzip file", "big Gz10")
    expect_error(gzip.compress(plain), "must be a Gz10", "small gzip")
    check(read_file_bytes(gzip.compress(plain), size_rule=False)["container"]["kind"] == "gzip", "--no-size-rule")

    # Older layouts.
    r = read_file_bytes(gz10(b_project(version=None, ntypes=6, with_count=False)))
    check(r["header"]["version_word"] is None and r["header"]["line_style"] == 3
          and [c["map_type"] for c in r["header"]["colour_classes"]] == [0, 1, 2, 3, 6, 7], "3.0.0 layout")
    r = read_file_bytes(gz10(b_project(version=V462, ntypes=7)))
    check(r["header"]["version_taken"] == "4.9.0" and len(r["header"]["colour_classes"]) == 7, "4.6.2 with seven sets")
    check(r["older_layouts"] == ["header version 4.6.2 (taken as 4.9.0)"], "older layout listed")
    r = read_file_bytes(gz10(b_project(version=make_version(4, 6, 1), ntypes=6, with_count=False)))
    check(r["polygon_count"] is None, "4.6.1 without polygon count")
    for form in (89, 92, 124):
        r = read_file_bytes(gz10(b_project(log=b_log_old(form))))
        lg = r["recorded"]["logs"]["items"][0]
        pt, cf = lg["points"], lg["configs"]
        check(pt["record_size"] == form and pt["settings"] is None and pt["implement_width"] == 4000,
              "%d-byte points: form" % form)
        check(pt["last"]["X"] == 500001.0 and pt["last"]["Seed"] == 651 and pt["last"]["Speed"] == 7.5,
              "%d-byte points: fields %r" % (form, pt["last"]))
        check(pt["first"]["PointType"] == (1 if form == 89 else 2), "%d-byte points: point type" % form)
        check(pt["first"]["PrescSeed"] == (8 if form == 124 else 0), "%d-byte points: prescription" % form)
        check(cf["lot_numbers"] == [77] and cf["first"]["values"][16 if form == 124 else 23] == 1234,
              "%d-byte points: old configuration %r" % (form, cf["first"]["values"]))
        check(lg["states"]["first"]["StateValue5"] == 7 and lg["states"]["first"]["StateValue3"] == 0, "DGMS")
        check(lg["infos"]["first"]["InfoDigit2"] == 12 and lg["infos"]["first"]["InfoValue"] == 0, "DGMI")
        check(len(r["older_layouts"]) == 4 and r["record_count"] == r["record_count_computed"],
              "%d-byte points: older layouts %r" % (form, r["older_layouts"]))
    r = read_file_bytes(gz10(b_project(version=make_version(4, 11, 0))))
    check(any("newer" in w for w in r["warnings"]), "newer version warned")

    # Faults, each named with its record and offset.
    expect_error(b"PK\3\4" + bytes(20), "neither a gzip", "unknown container")
    expect_error(b"gz10" + gz10(plain)[4:], "letter case", "lower-case Gz10")
    g = gz10(plain)
    expect_error(g[:-5], "truncated", "truncated zlib")
    expect_error(g + b"xx", "follow the zlib stream", "trailing bytes after zlib")
    expect_error(b"Gz10" + struct.pack("<I", len(plain) + 1) + g[8:], "stored length", "length mismatch")
    expect_error(gz10(plain[:-3]), "record \"DCMI20\" at offset", "truncated record stream")
    expect_error(gz10(plain + b"\0"), 'follow the "DGR " record', "trailing record bytes")
    bad = plain.replace(b"CSDI\0", b"CSDX\0")
    msg = expect_error(gz10(bad), "bad tag", "bad tag")
    check('"CSDI" at offset %d' % plain.index(b"CSDI") in msg, "bad tag names offset: %s" % msg)
    expect_error(gz10(b_project(polygon_count=9)), "polygon count 9", "polygon count mismatch")
    i = plain.index(b"DPLS\0") + 5
    expect_error(gz10(plain[:i] + struct.pack("<I", 100000) + plain[i + 4:]), 'record "DPLS"', "bad polygon count")
    i = plain.index(b"DPDP\0") + 5
    expect_error(gz10(plain[:i] + struct.pack("<I", 0xFFFFFFFF) + plain[i + 4:]), 'record "DPDP"', "bad point count")
    i = plain.index(b"CSDI\0") + 5
    expect_error(gz10(plain[:i] + struct.pack("<I", 0x7FFFFFFF) + plain[i + 4:]), "runs past the end", "CSDI length")
    expect_error(gz10(plain[:i] + struct.pack("<I", struct.unpack_from("<I", plain, i)[0] + 1) + plain[i + 4:]),
                 "length field says", "CSDI length off by one")
    i = plain.index(b"PROJ\0") + 5
    expect_error(gz10(plain[:i] + b"9" + plain[i + 1:]), "kind 9", "projection kind")
    i = plain.index(b"DGPT\0") + 5 + 16 + len(b_gbdc())
    expect_error(gz10(plain[:i] + struct.pack("<I", 1000) + plain[i + 4:]), 'record "DGPT"', "point count")
    expect_error(gz10(plain.replace(b"DCMI20\0", b"DCMI21\0", 1)), 'bad tag', "identity tag")
    expect_error(gz10(b_project(layers=[[b_dpl(1, [(0, 0), (1, 0), (1, 1)], [2, 1])]])), "not ascending", "part starts")

    # No input makes the reader raise anything but its own error.
    rnd = random.Random(7)
    small = b_project(npoints=2)
    for k in range(400):
        d = bytearray(small)
        if k % 3 == 0:
            d = d[:rnd.randrange(len(d))]
        else:
            for _ in range(rnd.randrange(1, 6)):
                d[rnd.randrange(len(d))] = rnd.randrange(256)
        for wrap in (gz10(bytes(d)), bytes(d)):
            try:
                read_file_bytes(wrap)
            except BsmError:
                pass
            except Exception as ex:  # noqa: BLE001 - this is what the test looks for
                fails.append("mutation %d raised %r" % (k, ex))
                break

    for f in fails:
        print("FAIL: " + f, file=sys.stderr)
    print("bsm_reader self-test: %d passed, %d failed" % (passed[0], len(fails)))
    return 1 if fails else 0


def main(argv):
    args = argv[1:]
    if args == ["--selftest"] or args == ["--self-test"]:
        return selftest()
    records_only, size_rule, full = False, True, False
    files = []
    for a in args:
        if a == "--records-only":
            records_only = True
        elif a == "--full":
            full = True
        elif a == "--no-size-rule":
            size_rule = False
        elif a.startswith("-"):
            files = []
            break
        else:
            files.append(a)
    if len(files) != 1:
        print(__doc__.split("Exit status")[0].strip(), file=sys.stderr)
        return 2
    try:
        with open(files[0], "rb") as f:
            data = f.read()
    except OSError as ex:
        print("bsm_reader: cannot read %s: %s" % (files[0], ex.strerror), file=sys.stderr)
        return 2
    try:
        out = read_file_bytes(data, records_only, size_rule, full)
    except BsmError as ex:
        print("bsm_reader: error: %s" % ex, file=sys.stderr)
        return 1
    except Exception as ex:  # noqa: BLE001 - bad input never ends in a traceback
        print("bsm_reader: error: unreadable file (%s: %s)" % (type(ex).__name__, ex), file=sys.stderr)
        return 1
    out = {"file": files[0], "file_size": len(data), **out}
    try:
        sys.stdout.write(json.dumps(out, allow_nan=False))
        sys.stdout.write("\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader of our output stopped early (e.g. "| head").
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
