#!/usr/bin/env python3
"""Strict reader of the text exports of the seeding tracks (".trk") and of the
waypoints (".wpt").

Both files are Windows text: every line, the last one included, ends in CR LF; the
bytes are Windows-1252; fields are separated by a comma without blanks and numbers
are written in the C locale (point as the decimal separator, no grouping).

".trk": for every track a header line, then exactly as many point lines as the
header announces (tracks of all logs follow one another):

  header  COUNT,RES1,RES2,RESVAL,WIDTH,COLOUR,"NAME"
          %d,%d,%d,%.8lf,%d,%08X,"%s"   (the name is not escaped: it runs to the
                                         last double quote of the line)
  point   X,Y,ALT,SPEED,HH:MM:SS,DD/MM/YYYY,SRC
          %.8lf,%.8lf,%.1lf,%.1lf,%02d:%02d:%02d,%02d/%02d/%04d,%u

".wpt": three lines per waypoint:

  waypoint  X,Y,ALT,SPEED,HH:MM:SS,DD/MM/YYYY,RES,C,"NAME"
            %.8lf,%.8lf,%.8lf,%.8lf,%02d:%02d:%02d,%02d/%02d/%04d,%d,%c,"%s"
            (C is one raw byte, the symbol character; 30 for marked points)
  symbol    {FONTNAME,FCOLOUR,PITCH,CHARSET,HEIGHT,STYLE},BACK,FRAME,FRAMEWIDTH
            {%s,%08X,%d,%d,%d,%X},%08X,%08X,%d
  label     VIS,MX,MY,{AL,AT,AR,AB},{FONTNAME,FCOLOUR,PITCH,CHARSET,HEIGHT,STYLE},
            BACK,FRAME,FRAMEWIDTH
            %1d,%d,%d,{%d,%d,%d,%d},{%s,%08X,%d,%d,%d,%X},%08X,%08X,%d

What is checked: CR LF endings (no bare CR or LF), the exact form of every field
(optional minus, no superfluous leading zeros, exactly 8 or 1 decimals, no
exponent, no "inf"/"nan", no comma decimals), 32-bit ranges of %d / %u / %X
fields, two-digit time parts 00-23 / 00-59 / 00-59, a real Gregorian date with a
four-digit year 0001-9999, pitch 0-2, charset 0-255, style bits 0-F, the visible
flag 0 or 1, upper-case hex digits, the point count of every track header against
the point lines that follow, whole groups of three lines in ".wpt", and that the
file is not empty (the program writes no file when there is nothing to export).

Usage
-----
  trkwpt_reader.py [--kind trk|wpt] FILE
  trkwpt_reader.py --self-test

  --kind   the layout to read; by default taken from the extension of FILE
Exit status: 0 the file is sound (dump on stdout); 1 the file breaks a rule: the
dump of the lines read so far goes to stdout and one message "FILE:LINE: reason"
(LINE counted from 1) to stderr; 2 bad arguments or an unreadable file.

Dump (stdout), one item a line, fields separated by one blank. Numbers are
repeated as written (they are already in their one canonical C form); T, W count
from 0 in file order, P counts from 0 within its track. DATE is YYYY-MM-DD, TIME
HH:MM:SS, DAYNO the day number of DATE (days since 1899-12-30, may be negative),
TOD the time of day in seconds (HH*3600+MM*60+SS). NAME is the name's bytes with
every byte outside 0x21-0x7E, and the backslash, written as \\xHH (so a blank is
\\x20 and an empty name is the empty token at the end of the line).

  file KIND PATH                      KIND trk or wpt
  track T COUNT RES1 RES2 RESVAL WIDTH COLOUR NAME
  point T P LAT LON DATE TIME DAYNO TOD ALT SPEED SRC
                                      LAT = Y, LON = X; SRC unsigned (4294967295
                                      is a source index of -1)
  waypoint W LAT LON DATE TIME DAYNO TOD ALT SPEED RES SYMBOL NAME
                                      SYMBOL the symbol byte in decimal
  symfont W FONTNAME FCOLOUR PITCH CHARSET HEIGHT STYLE BACK FRAME FRAMEWIDTH
  label W VIS MX MY AL AT AR AB FONTNAME FCOLOUR PITCH CHARSET HEIGHT STYLE BACK FRAME FRAMEWIDTH
                                      FONTNAME escaped as NAME; colours and STYLE
                                      as the eight / one or more hex digits written
  end KIND TRACKS POINTS              trk: number of tracks and of points
  end KIND WAYPOINTS                  wpt: number of waypoints
"""

import datetime
import os
import re
import sys

DAY0 = datetime.date(1899, 12, 30)

# Field forms of the C printf conversions (C locale).
F8 = r"-?(?:0|[1-9][0-9]*)\.[0-9]{8}"        # %.8lf
F1 = r"-?(?:0|[1-9][0-9]*)\.[0-9]"           # %.1lf
D = r"(?:0|-?[1-9][0-9]*)"                    # %d
U = r"(?:0|[1-9][0-9]*)"                      # %u
X8 = r"[0-9A-F]{8}"                           # %08X
XN = r"(?:0|[1-9A-F][0-9A-F]*)"               # %X
TIME = r"([0-9]{2}):([0-9]{2}):([0-9]{2})"
DATE = r"([0-9]{2})/([0-9]{2})/([0-9]{4})"

RE_HEADER = re.compile(
    r"(" + D + r"),(" + D + r"),(" + D + r"),(" + F8 + r"),(" + D + r"),(" + X8 + r"),\"(.*)\"\Z",
    re.S)
RE_POINT = re.compile(
    r"(" + F8 + r"),(" + F8 + r"),(" + F1 + r"),(" + F1 + r")," + TIME + "," + DATE + r",(" + U + r")\Z")
RE_WAYPOINT = re.compile(
    r"(" + F8 + r"),(" + F8 + r"),(" + F8 + r"),(" + F8 + r")," + TIME + "," + DATE
    + r",(" + D + r"),(.),\"(.*)\"\Z", re.S)
# The font name is the only free text of the two font lines; it is matched from the
# right (the fixed fields after it), so a comma inside a name is still read.
RE_SYMFONT = re.compile(
    r"\{(.*),(" + X8 + r"),(" + D + r"),(" + D + r"),(" + D + r"),(" + XN + r")\},("
    + X8 + r"),(" + X8 + r"),(" + D + r")\Z", re.S)
RE_LABEL = re.compile(
    r"([0-9]),(" + D + r"),(" + D + r"),\{(" + D + r"),(" + D + r"),(" + D + r"),(" + D
    + r")\},\{(.*),(" + X8 + r"),(" + D + r"),(" + D + r"),(" + D + r"),(" + XN + r")\},("
    + X8 + r"),(" + X8 + r"),(" + D + r")\Z", re.S)


class Bad(Exception):
    """A deviation: the line number (from 1) and the reason."""

    def __init__(self, line, reason):
        Exception.__init__(self, reason)
        self.line = line
        self.reason = reason


def esc(text):
    """Byte-exact printable form of a name (text holds bytes as latin-1 chars)."""
    out = []
    for ch in text:
        b = ord(ch)
        if 0x21 <= b <= 0x7E and ch != "\\":
            out.append(ch)
        else:
            out.append("\\x%02X" % b)
    return "".join(out)


def split_lines(data):
    """Cuts the file bytes into lines; every line must end in CR LF."""
    if not data:
        raise Bad(1, "empty file (nothing exported means no file)")
    if not data.endswith(b"\r\n"):
        raise Bad(data.count(b"\n") + 1, "last line does not end in CR LF")
    lines = data[:-2].split(b"\r\n")
    for i, raw in enumerate(lines, 1):
        if b"\n" in raw:
            raise Bad(i, "bare LF inside the line (lines end in CR LF)")
        if b"\r" in raw:
            raise Bad(i, "bare CR inside the line (lines end in CR LF)")
    return [raw.decode("latin-1") for raw in lines]


def int_range(n, text, lo, hi, what):
    v = int(text)
    if not lo <= v <= hi:
        raise Bad(n, "%s %s out of range %d..%d" % (what, text, lo, hi))
    return v


def check_int32(n, text, what):
    return int_range(n, text, -2147483648, 2147483647, what)


def date_time(n, m, first):
    """Checks the time and date groups starting at group index first of match m."""
    hh, mi, ss, dd, mo, yy = m.group(first, first + 1, first + 2, first + 3, first + 4, first + 5)
    if int(hh) > 23 or int(mi) > 59 or int(ss) > 59:
        raise Bad(n, "time %s:%s:%s is not a time of day" % (hh, mi, ss))
    try:
        day = datetime.date(int(yy), int(mo), int(dd))
    except ValueError:
        raise Bad(n, "date %s/%s/%s is not a Gregorian date" % (dd, mo, yy))
    dayno = (day - DAY0).days
    tod = int(hh) * 3600 + int(mi) * 60 + int(ss)
    return "%s %s:%s:%s %d %d" % (day.isoformat(), hh, mi, ss, dayno, tod)


def font_group(n, name, colour, pitch, charset, height, style):
    int_range(n, pitch, 0, 2, "pitch")
    int_range(n, charset, 0, 255, "charset")
    check_int32(n, height, "font height")
    if int(style, 16) > 0xF:
        raise Bad(n, "style bits %s beyond 1|2|4|8" % style)
    return "%s %s %s %s %s %s" % (esc(name), colour, pitch, charset, height, style)


def why_not(n, line, what):
    """A more telling reason for a line that does not match its layout. Only the
    part of the line before any free text (a quoted name, a font name) is looked at."""
    fixed = line.split('"')[0].split("{")[0]
    if " " in fixed or "\t" in fixed:
        return Bad(n, "%s line: blank or tab in a field" % what)
    if re.search(r"(?i)nan|inf", fixed):
        return Bad(n, "%s line: non-finite number" % what)
    if re.search(r"[0-9][eE][-+]?[0-9]", fixed):
        return Bad(n, "%s line: exponent form" % what)
    return Bad(n, "%s line does not have the layout: %r" % (what, line[:120]))


def read_trk(lines, out):
    n = 0
    tracks = points = 0
    while n < len(lines):
        line = lines[n]
        n += 1
        m = RE_HEADER.match(line)
        if not m:
            if RE_POINT.match(line):
                raise Bad(n, "point line where a track header is expected "
                             "(more points than the header announced)")
            raise why_not(n, line, "track header")
        count = int_range(n, m.group(1), 0, 2147483647, "point count")
        for g, what in ((2, "first reserved attribute"), (3, "second reserved attribute"),
                        (5, "width")):
            check_int32(n, m.group(g), what)
        t = tracks
        out.append("track %d %s %s %s %s %s %s %s" % (
            t, m.group(1), m.group(2), m.group(3), m.group(4), m.group(5), m.group(6),
            esc(m.group(7))))
        for p in range(count):
            if n >= len(lines):
                raise Bad(n, "track %d announces %d points, the file ends after %d"
                          % (t, count, p))
            line = lines[n]
            n += 1
            pm = RE_POINT.match(line)
            if not pm:
                if RE_HEADER.match(line):
                    raise Bad(n, "track header where point %d of %d of track %d is expected"
                              % (p, count, t))
                raise why_not(n, line, "track point")
            int_range(n, pm.group(11), 0, 4294967295, "source index")
            out.append("point %d %d %s %s %s %s %s %s" % (
                t, p, pm.group(2), pm.group(1), date_time(n, pm, 5), pm.group(3),
                pm.group(4), pm.group(11)))
            points += 1
        tracks += 1
    out.append("end trk %d %d" % (tracks, points))


def read_wpt(lines, out):
    if len(lines) % 3:
        raise Bad(len(lines), "%d lines: not whole groups of three lines per waypoint"
                  % len(lines))
    for w in range(len(lines) // 3):
        n = 3 * w + 1
        line = lines[n - 1]
        m = RE_WAYPOINT.match(line)
        if not m:
            raise why_not(n, line, "waypoint")
        check_int32(n, m.group(11), "reserved attribute")
        out.append("waypoint %d %s %s %s %s %s %s %d %s" % (
            w, m.group(2), m.group(1), date_time(n, m, 5), m.group(3), m.group(4),
            m.group(11), ord(m.group(12)), esc(m.group(13))))
        n += 1
        line = lines[n - 1]
        m = RE_SYMFONT.match(line)
        if not m:
            raise why_not(n, line, "symbol font")
        check_int32(n, m.group(9), "frame width")
        out.append("symfont %d %s %s %s %s" % (
            w, font_group(n, *m.group(1, 2, 3, 4, 5, 6)), m.group(7), m.group(8), m.group(9)))
        n += 1
        line = lines[n - 1]
        m = RE_LABEL.match(line)
        if not m:
            raise why_not(n, line, "label format")
        int_range(n, m.group(1), 0, 1, "visible flag")
        for g in range(2, 8):
            check_int32(n, m.group(g), "margin or anchor")
        check_int32(n, m.group(16), "frame width")
        out.append("label %d %s %s %s %s %s" % (
            w, " ".join(m.group(*range(1, 8))), font_group(n, *m.group(8, 9, 10, 11, 12, 13)),
            m.group(14), m.group(15), m.group(16)))
    out.append("end wpt %d" % (len(lines) // 3))


def read_bytes(data, kind):
    """Reads a whole export; returns (dump lines, None) or (dump so far, Bad)."""
    out = []
    try:
        lines = split_lines(data)
        (read_trk if kind == "trk" else read_wpt)(lines, out)
    except Bad as bad:
        return out, bad
    return out, None


# ---------------------------------------------------------------------------
# Self-check on example lines of both exports, good and damaged.

def self_test():
    fails = []

    def ok(kind, data, expect):
        dump, bad = read_bytes(data, kind)
        if bad:
            fails.append("unexpected fault %d: %s in %r" % (bad.line, bad.reason, data))
        elif dump != expect:
            fails.append("dump %r != %r" % (dump, expect))

    def ko(kind, data, line, word):
        dump, bad = read_bytes(data, kind)
        if not bad:
            fails.append("accepted %r" % data)
        elif bad.line != line or word not in bad.reason:
            fails.append("fault %d %r, wanted %d %r, for %r" % (bad.line, bad.reason, line, word, data))

    hdr = b'2,0,0,0.00000000,1000,0000FFFF,"Lote 1"\r\n'
    p17 = b"-60.50000000,-33.25000000,45.2,7.5,10:20:30,14/01/2004,17\r\n"
    pm1 = b"-60.50000100,-33.25000000,45.2,7.5,00:00:00,30/12/1899,4294967295\r\n"
    ok("trk", hdr + p17 + pm1, [
        "track 0 2 0 0 0.00000000 1000 0000FFFF Lote\\x201",
        "point 0 0 -33.25000000 -60.50000000 2004-01-14 10:20:30 38000 37230 45.2 7.5 17",
        "point 0 1 -33.25000000 -60.50000100 1899-12-30 00:00:00 0 0 45.2 7.5 4294967295",
        "end trk 1 2"])
    # Two tracks, an empty one first; a name with a quote and a comma inside.
    ok("trk", b'0,0,0,0.00000000,1000,0000FFFF,""\r\n'
              b'1,0,0,0.00000000,1000,0000FFFF,"a,"b"\r\n' + p17, [
        "track 0 0 0 0 0.00000000 1000 0000FFFF ",
        'track 1 1 0 0 0.00000000 1000 0000FFFF a,"b',
        "point 1 0 -33.25000000 -60.50000000 2004-01-14 10:20:30 38000 37230 45.2 7.5 17",
        "end trk 2 1"])
    ko("trk", hdr + p17, 2, "file ends")
    ko("trk", hdr + p17 + pm1 + p17, 4, "more points")
    ko("trk", hdr + p17 + hdr, 3, "track header where point")
    ko("trk", hdr + p17.replace(b"\r\n", b"\n") + pm1, 2, "bare LF")
    ko("trk", hdr + p17 + pm1[:-2], 3, "CR LF")
    ko("trk", hdr + b"-60,50000000,-33,25000000,45,2,7,5,10:20:30,14/01/2004,17\r\n" + pm1,
       2, "layout")
    ko("trk", hdr + p17.replace(b"45.2", b"45.20") + pm1, 2, "layout")
    ko("trk", hdr + p17.replace(b"10:20:30", b"24:20:30") + pm1, 2, "time")
    ko("trk", hdr + p17.replace(b"14/01/2004", b"30/02/2004") + pm1, 2, "date")
    ko("trk", hdr + p17.replace(b",17\r", b",4294967296\r") + pm1, 2, "source index")
    ko("trk", hdr.replace(b"0000FFFF", b"0000ffff") + p17 + pm1, 1, "layout")
    ko("trk", hdr.replace(b",1000,", b",01000,") + p17 + pm1, 1, "layout")
    ko("trk", hdr.replace(b",1000,", b", 1000,") + p17 + pm1, 1, "blank")
    ko("trk", hdr + p17.replace(b"-60.50000000", b"-nan") + pm1, 2, "non-finite")
    ko("trk", b"", 1, "empty")

    # A waypoint from a marked point: symbol byte 30, symbol font "Symbol" and the
    # label format at its defaults.
    wl = b'-60.50000000,-33.25000000,45.20000076,7.50000000,10:20:30,14/01/2004,0,\x1e,"Marca 1"\r\n'
    sf = b"{Symbol,00FFFFFF,0,1,-8,0},FFFFFFFF,0000FFFF,0\r\n"
    lf = b"1,0,0,{1,1,1,0},{Arial,00FFFFFF,0,1,-8,0},FFFFFFFF,0000FFFF,0\r\n"
    ok("wpt", wl + sf + lf + wl.replace(b"\x1e", b",") + sf + lf.replace(b"{Arial,", b"{Times New Roman,"), [
        "waypoint 0 -33.25000000 -60.50000000 2004-01-14 10:20:30 38000 37230 45.20000076 7.50000000 0 30 Marca\\x201",
        "symfont 0 Symbol 00FFFFFF 0 1 -8 0 FFFFFFFF 0000FFFF 0",
        "label 0 1 0 0 1 1 1 0 Arial 00FFFFFF 0 1 -8 0 FFFFFFFF 0000FFFF 0",
        "waypoint 1 -33.25000000 -60.50000000 2004-01-14 10:20:30 38000 37230 45.20000076 7.50000000 0 44 Marca\\x201",
        "symfont 1 Symbol 00FFFFFF 0 1 -8 0 FFFFFFFF 0000FFFF 0",
        "label 1 1 0 0 1 1 1 0 Times\\x20New\\x20Roman 00FFFFFF 0 1 -8 0 FFFFFFFF 0000FFFF 0",
        "end wpt 2"])
    ko("wpt", wl + sf, 2, "groups of three")
    ko("wpt", wl.replace(b"45.20000076", b"45.2") + sf + lf, 1, "layout")
    ko("wpt", wl.replace(b",\x1e,", b",\x1e\x1e,") + sf + lf, 1, "layout")
    ko("wpt", wl + sf.replace(b",0,1,", b",3,1,") + lf, 2, "pitch")
    ko("wpt", wl + sf.replace(b",-8,0}", b",-8,10}") + lf, 2, "style")
    ko("wpt", wl + sf + lf.replace(b"1,0,0,{", b"2,0,0,{"), 3, "visible")
    ko("wpt", wl + sf + lf.replace(b",1,-8,", b",256,-8,"), 3, "charset")
    ko("wpt", wl + lf + sf, 2, "symbol font")

    for f in fails:
        print("self-test: " + f, file=sys.stderr)
    print("self-test: %s" % ("FAILED (%d)" % len(fails) if fails else "ok"))
    return 1 if fails else 0


def main(argv):
    args = argv[1:]
    if args == ["--self-test"]:
        return self_test()
    kind = None
    if len(args) == 3 and args[0] == "--kind" and args[1] in ("trk", "wpt"):
        kind, args = args[1], args[2:]
    if len(args) != 1 or args[0].startswith("--"):
        print("usage: trkwpt_reader.py [--kind trk|wpt] FILE | --self-test", file=sys.stderr)
        return 2
    path = args[0]
    if kind is None:
        kind = os.path.splitext(path)[1].lower().lstrip(".")
        if kind not in ("trk", "wpt"):
            print("error: %s: give --kind trk or --kind wpt" % path, file=sys.stderr)
            return 2
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        print("error: %s: %s" % (path, e), file=sys.stderr)
        return 2
    dump, bad = read_bytes(data, kind)
    sys.stdout.write("file %s %s\n" % (kind, path))
    sys.stdout.write("".join(d + "\n" for d in dump))
    if bad:
        print("%s:%d: %s" % (path, bad.line, bad.reason), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
