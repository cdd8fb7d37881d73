#!/usr/bin/env python3
"""Writes synthetic seed-monitor logs (".gbd", and ".txt" point dumps) together
with the points and tables that a correct log reader must produce from them.

Usage
-----
  gbd_encoder.py --list                      names of the scenarios, one a line
  gbd_encoder.py SCENARIO OUTDIR [--count N] write one scenario into OUTDIR
  gbd_encoder.py all OUTDIR                  write every scenario except "big"
  gbd_encoder.py --self-test                 check the encoder and its reference decoder

For scenario NAME the tool writes into OUTDIR:
  NAME.gbd (or NAME.txt / NAME.TXT)  the log to read; the exact file name is on the
                                     "file" line of the expected output
  NAME.expected                      the expected result, text (format below)
  NAME.points                        the expected points as raw 132-byte little-endian
                                     point records, one after the other (same data as
                                     the "P" lines; handy for a memcmp)
"big" takes --count N (points, default 1000000; about 64 bytes of log per point) and
writes NAME.gbd and a summary NAME.expected only (counts, width and the first and last
points; no "P" lines for the others, no NAME.points). "sample" is a plausible sowing of a
few thousand points in a small field near -34.5, -58.5 for people to look at.
Exit status: 0 done, 2 bad arguments, 1 a self-check failed.

Expected output (NAME.expected)
-------------------------------
Plain text, ASCII, one record per line, fields separated by one blank, lines ending
in "\\n". Numbers are written in the C locale. Lines starting with "#" are comments.
Line kinds, in this order:

  file NAME.gbd                  the file to hand to the reader
  settings GMTIME DELAY          GMTime (hours) and GFSeedDelay (seconds) to put into
                                 the point set's settings before the file is read
                                 (DELAY is the stored value; the reader caps it at 32)
  counts NP NC NS NI             number of points, configuration, state and identity
                                 records the reader must end with
  width W                        the point set's ImplementWidth after reading (mm)
  P i f0 f1 ... f30              point i (0-based), its 31 fields in record order:
        Kind PointType Y X Seconds Day Altitude Speed SatFix SatView FixMode
        Dop1 Dop2 PDop GpsExtra Extra1 Extra2 Alarm Extra3 Extra4 Extra5 Extra6
        Seed RPM Fert1 Fert2 Extra7 PrescId PrescSeed PrescFert1 PrescFert2
      int32/uint32 fields as decimal integers; Y and X (doubles) as "%.17g";
      Altitude, Speed, Dop1, Dop2 and PDop (floats) as "%.9g" (the shortest text
      that converts back to the same float with strtof or std::from_chars<float>).
  C i b v1 v5 v9 ... v137        configuration record i: the byte at offset 0, then the
                                 35 int32 values at offsets 1, 5, ..., 137
  S i Seconds Day Lat Lon V1 V2 V3 V4 V5 V6   state record i (ten int32)
  I i Seconds Day MonitorKind VersionMajor VersionMinor Revision PackedDate
      InfoDay InfoMonth InfoYear InfoValue InfoDigit1 InfoDigit2 InfoDigit3 InfoDigit4
                                 identity record i (fifteen int32; PackedDate is
                                 written as the unsigned value)
  end                            last line

All "P" lines come before the "C" lines, which come before the "S" and "I" lines. A
reader test can parse every line with std::istringstream (imbued with the classic
locale) or std::from_chars, and compare field by field.

How the numbers are computed (so that the comparison can be exact):
  * A coordinate of degrees d, minutes m and thousandths of an arc-second t is the
    double  d + m / 60.0 + (t * 0.001) / 3600.0  evaluated left to right, negated
    when the hemisphere bit is set (so 0 degrees south is -0.0, written "-0").
  * A scaled value is computed in double and then stored as float:
    Altitude = (float)(raw * 0.1), Speed = (float)(raw * 0.1),
    PDop/Dop1/Dop2 = (float)(raw * 0.2).
  * Lat/Lon of a state record are trunc(Y * 3600000.0) and trunc(X * 3600000.0) of the
    double Y and X above (which is often one below the exact milli-arc-second count).
  * Day is the day count since 30 December 1899; Seconds is the local second of the
    day, with GMTime applied (at most 86400). A point record whose local Day is after
    49709 (4 February 2036) is refused: from 5 February 2036 on its instant
    Day * 86400 + Seconds no longer fits in 32 bits. Instants t = Day * 86400 +
    Seconds used by the delay corrections are unsigned 32-bit values.
  * The last block of a log may be shorter than 512 bytes. The scenarios never put a
    decodable record across the end of the file, so the result is the same whether
    the missing bytes are taken as 0 or the short block is scanned as it stands.
  * The fertiliser delay divides by the speed in tenths, lround(Speed * 10); the
    scenarios only use speeds where truncating Speed * 10 (in float or in double)
    gives the same number. They also keep clear of the plant-spacing limit of the
    coarse-seed ring's distance rule, where float and double could differ.
  * A point type that a delay correction does not act on leaves that correction's
    buffer untouched (the correction returns at once), as does point index 0.

A ".txt" scenario gives points only (counts NP 0 0 0, width 5000).
The "lots" scenario adds, after the width line, one comment line per part of its log:
"# part N FIRST LAST" with the indexes of the part's first and last point.
"""

import datetime
import math
import os
import random
import struct
import sys

# ---------------------------------------------------------------------------
# Basic helpers

RECORD_SIZE = {}
for _t in (1, 2, 3, 4, 5, 8, 14, 20):
    RECORD_SIZE[_t] = 8
for _t in (9, 10, 15, 16, 21):
    RECORD_SIZE[_t] = 16
for _t in (6, 7):
    RECORD_SIZE[_t] = 32
for _t in (12, 18, 23):
    RECORD_SIZE[_t] = 40
for _t in (11, 13, 17, 19, 22, 24):
    RECORD_SIZE[_t] = 48


def record_size(first_byte):
    """Length of the record whose first byte is given (type in bits 0 to 4)."""
    return RECORD_SIZE.get(first_byte & 0x1F, 0)


def sum_ok(data):
    return sum(data) & 0xFF == 0


def f32(x):
    """Round a Python float to the nearest float32 value."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def u16(b, o):
    return b[o] | (b[o + 1] << 8)


def u32(b, o):
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)


def seal(rec):
    """Set the last byte of a record so that its bytes sum to 0 modulo 256."""
    rec[-1] = 0
    rec[-1] = (-sum(rec)) & 0xFF
    return rec


DAY0 = datetime.date(1899, 12, 30).toordinal()


def day_number(year, month, day):
    return datetime.date(year, month, day).toordinal() - DAY0


def date_ok(year, month, day):
    if not 1 <= month <= 12 or not 1 <= day <= 31:
        return False
    try:
        datetime.date(year, month, day)
    except ValueError:
        return False
    return True


def local_time(h, m, s, year, month, day, gmt):
    """(Seconds, Day) of a monitor clock reading; the date must exist."""
    secs = h * 3600 + m * 60 + s + gmt * 3600
    d = day_number(year, month, day)
    if secs < 0:
        secs += 86400
        d -= 1
    if secs > 86400:
        secs -= 86400
        d += 1
    return secs, d


class Ambiguous(Exception):
    """A scenario reached a value where two sound readings of the arithmetic differ."""


# ---------------------------------------------------------------------------
# Coordinates

def coord_raw(deg, minutes, thousandths, negative):
    b = bytearray(4)
    b[0] = deg & 0xFF
    b[1] = (minutes & 0x7F) | (0x80 if negative else 0)
    b[2] = thousandths & 0xFF
    b[3] = (thousandths >> 8) & 0xFF
    return b


def coord_bytes(value):
    """Encode degrees as the 4-byte coordinate (nearest thousandth of a second)."""
    neg = value < 0
    total = int(round(abs(value) * 3600000.0))
    deg, rest = divmod(total, 3600000)
    minutes, th = divmod(rest, 60000)
    return coord_raw(deg, minutes, th, neg)


def coord_value(b, o, is_lat):
    """(value, within limits) of the coordinate at b[o:o+4]."""
    deg = b[o] & 0x7F if is_lat else b[o]
    minutes = b[o + 1] & 0x7F
    th = u16(b, o + 2)
    ok = deg <= (90 if is_lat else 180) and minutes <= 60 and th <= 59999
    v = deg + minutes / 60.0 + (th * 0.001) / 3600.0
    if b[o + 1] & 0x80:
        v = -v
    return v, ok


# ---------------------------------------------------------------------------
# Record builders. Each returns a bytearray with a correct checksum unless
# bad_sum is given.

def _time_bytes(when):
    """when = (year, month, day, hour, minute, second) -> 6 raw bytes."""
    y, mo, d, h, mi, s = when
    return bytes([(y - 2000) & 0xFF, mo, d, h, mi, s])


def fix_group(lat, lon, when, alt=250, speed=70, pdop=8, dop1=6, dop2=5,
              satview=9, fixmode=3, satfix=8, extra=0, marked=False,
              flags=(0, 0, 0, 0), lat_raw=None, lon_raw=None, bad_sum=None):
    """The 32-byte GPS fix group (records of types 3, 1, 2, 4)."""
    g = bytearray(32)
    g[0] = 3 | flags[0]
    g[1:7] = _time_bytes(when)
    g[8] = 1 | (0x20 if marked else 0) | flags[1]
    g[9:13] = lat_raw if lat_raw is not None else coord_bytes(lat)
    g[13:15] = struct.pack("<H", alt)
    g[16] = 2 | flags[2]
    g[17:21] = lon_raw if lon_raw is not None else coord_bytes(lon)
    g[21:23] = struct.pack("<H", speed)
    g[24] = 4 | flags[3]
    g[25] = pdop
    g[26] = dop1
    g[27] = dop2
    g[28] = (satview & 15) | ((fixmode & 15) << 4)
    g[29] = satfix
    g[30] = extra
    for k in range(4):
        g[k * 8:k * 8 + 8] = seal(bytearray(g[k * 8:k * 8 + 8]))
    if bad_sum is not None:
        g[bad_sum * 8 + 7] ^= 0x01
    return g


def point_record(rtype, lat, lon, when, speed=70, alt=250, pdop=8, satview=9,
                 fixmode=3, satfix=8, extra1=100, extra2=10, alarm=0x40, seed=50,
                 fine=False, ptbits=None, rpm=30, extra3=1, extra4=2, extra5=3,
                 extra6=4, fert1=0, fert2=0, extra7=0, presc=(0, 0, 0, 0),
                 lat_raw=None, lon_raw=None, date_raw=None, bad_sum=False):
    """A point record of type 7, 12, 13, 23, 24, 18 or 19.

    ptbits: generation 2 only, bits 6 and 7 of byte 27 (0 to 3); default from fine.
    """
    r = bytearray(RECORD_SIZE[rtype])
    r[0] = rtype
    r[1:5] = lat_raw if lat_raw is not None else coord_bytes(lat)
    r[5:9] = lon_raw if lon_raw is not None else coord_bytes(lon)
    r[9:11] = struct.pack("<H", speed)
    r[11:13] = struct.pack("<H", alt)
    tb = _time_bytes(when)
    r[13:16] = date_raw if date_raw is not None else tb[0:3]
    r[16:19] = tb[3:6]
    r[19] = pdop
    r[20] = (satview & 15) | ((fixmode & 15) << 4)
    r[21] = satfix
    r[22] = extra1
    r[23] = extra2
    if rtype == 7:
        r[24] = alarm & 0xFF
        r[25] = seed & 0xFF
        r[26] = ((seed >> 8) & 0x3F) | (0x80 if fine else 0)
        r[27:29] = struct.pack("<H", rpm)
        r[29] = extra3
    else:
        r[24:26] = struct.pack("<H", alarm)
        if ptbits is None:
            ptbits = 2 if fine else 0
        r[26] = seed & 0xFF
        r[27] = ((seed >> 8) & 0x3F) | (ptbits << 6)
        r[28:30] = struct.pack("<H", rpm)
        r[30:32] = struct.pack("<H", fert1)
        r[32] = extra3
        r[33] = extra4
        r[34] = extra5
        r[35] = extra6
        if rtype in (23, 24):
            r[36:38] = struct.pack("<H", fert2)
            r[38] = extra7
        if rtype in (13, 24, 19):
            r[39:47] = struct.pack("<4H", *presc)
    seal(r)
    if bad_sum:
        r[-1] ^= 0x01
    return r


def state_record(rtype, v1=120, v2=7, v3=3, v4=4, v5=12, v6=2, bad_sum=False):
    """State record of type 8, 14 or 20 (type 8 has no v3/v4; v1 is 16 bits)."""
    r = bytearray(8)
    r[0] = rtype
    if rtype == 8:
        r[1:3] = struct.pack("<H", v1)
        r[3] = v2
        r[4] = v5
        r[5] = v6
    else:
        r[1:7] = bytes([v1, v2, v3, v4, v5, v6])
    seal(r)
    if bad_sum:
        r[-1] ^= 0x01
    return r


def packed_date(day, month, year, seconds=0):
    return seconds + 86400 * day + 2764800 * month + 35942400 * year


def info_record(rtype, kind=7, major=0x34, minor=12, rev=0x85,
                pdate=None, iday=15, imonth=3, iyear=21, ivalue=1,
                b13=42, b14=97, bad_sum=False):
    """Identity record of type 9, 15 or 21."""
    if pdate is None:
        pdate = packed_date(10, 6, 21, 3600)
    r = bytearray(16)
    r[0] = rtype
    r[1] = kind
    r[2] = major
    r[3] = minor
    r[4] = rev
    r[5:9] = struct.pack("<I", pdate)
    r[9:15] = bytes([iday, imonth, iyear, ivalue, b13, b14])
    seal(r)
    if bad_sum:
        r[-1] ^= 0x01
    return r


def cfg_record(rtype, **kv):
    """Configuration record of type 6, 11, 22 or 17 from named byte fields.

    Keyword names give byte offsets and sizes directly: b<offset>=value for a
    byte, w<offset>=value for a little-endian uint16. Sensible defaults give an
    accepted record: 16 rows of 525 mm (type 22), 12 rows of 500 mm otherwise.
    """
    r = bytearray(RECORD_SIZE[rtype])
    r[0] = rtype
    defaults = {
        6: dict(w1=17, w3=5, b9=12, b10=100, w11=800, b13=4, b14=4, b15=1,
                b16=2, w17=200, b19=50, b20=3, b21=1, w22=1000, b24=1, b25=3,
                b26=0, b27=0),
        11: dict(b7=1, w2=17, w4=5, b8=12, b9=0x11, b10=12, b11=100, w12=800,
                 b14=4, b15=4, w16=1, b18=10, w19=2, w21=300, b23=50, b24=3,
                 b25=1, w26=1000, b28=5, b29=1, b30=3, b31=0, b32=0, b33=0,
                 w34=7, b36=9, w37=11, w39=12, w41=13, b43=14),
        22: dict(b6=1, w1=21, w3=5, b7=16, b8=0x11, b9=16, w10=525, w12=800,
                 b14=4, b15=4, w16=1, b18=10, w19=2, w21=300, b23=50, b24=3,
                 b25=1, w26=1000, b28=5, b29=1, b30=3, b31=0, b32=0, b33=0,
                 w34=7, b36=9, w37=11, w39=12, w41=13, b43=14, b44=20, w45=33),
        17: dict(b7=1, w2=31, w4=5, b8=0, b11=5, w12=800, b14=4, b15=4, w16=1,
                 w19=2, w21=300, b23=50, b24=3, b25=1, w26=1000, b28=5, b29=1,
                 b30=3, b31=0, b32=0, b33=0, w34=7, b36=9, w37=11, w39=12,
                 w41=13, b43=14),
    }[rtype]
    fields = dict(defaults)
    bad_sum = kv.pop("bad_sum", False)
    fields.update(kv)
    for name, val in fields.items():
        off = int(name[1:])
        if name[0] == "b":
            r[off] = val & 0xFF
        else:
            r[off:off + 2] = struct.pack("<H", val & 0xFFFF)
    seal(r)
    if bad_sum:
        r[-1] ^= 0x01
    return r


# ---------------------------------------------------------------------------
# Log layout

class LogWriter:
    """Places records one after the other into 512-byte blocks (zero-filled)."""

    def __init__(self):
        self.data = bytearray()
        self.pos = 512  # offset within the last block; 512 = no room left

    def add(self, rec):
        """Append a record (or fix group, or raw bytes); starts a new block when it
        does not fit in the current one. Returns its file offset."""
        if len(rec) % 8 or len(rec) > 512:
            raise ValueError("record length must be a multiple of 8")
        if self.pos + len(rec) > 512:
            self.new_block()
        off = len(self.data) - 512 + self.pos
        self.data[off:off + len(rec)] = rec
        self.pos += len(rec)
        return off

    def at(self, offset):
        """Move forward to an offset (multiple of 8) of the current block."""
        if self.pos == 512 and offset < 512:
            self.new_block()
        if offset < self.pos or offset % 8 or offset > 512:
            raise ValueError("bad offset")
        self.pos = offset

    def new_block(self):
        """Leave the rest of the current block zero and start a fresh one."""
        self.data.extend(bytes(512))
        self.pos = 0

    def blob(self):
        return bytes(self.data)


# ---------------------------------------------------------------------------
# Reference decoder: what a correct reader produces from a log.

PT_FIELDS = ("Kind", "PointType", "Y", "X", "Seconds", "Day", "Altitude", "Speed",
             "SatFix", "SatView", "FixMode", "Dop1", "Dop2", "PDop", "GpsExtra",
             "Extra1", "Extra2", "Alarm", "Extra3", "Extra4", "Extra5", "Extra6",
             "Seed", "RPM", "Fert1", "Fert2", "Extra7", "PrescId", "PrescSeed",
             "PrescFert1", "PrescFert2")
PT_INDEX = {n: i for i, n in enumerate(PT_FIELDS)}
PT_STRUCT = struct.Struct("<ii" "dd" "Ii" "ff" "iii" "fff" "iii" "I" "IIII" "IIIII" "IIII")
assert PT_STRUCT.size == 132
PT_FLOATS = {"Altitude", "Speed", "Dop1", "Dop2", "PDop"}
PT_DOUBLES = {"Y", "X"}

K, PT, Y, X, SEC, DAY, ALT, SPD = range(8)
SATFIX, SATVIEW, FIXMODE, DOP1, DOP2, PDOP, GPSX, EX1, EX2, ALARM = range(8, 18)
EX3, EX4, EX5, EX6, SEED, RPM, FERT1, FERT2, EX7 = range(18, 27)
PRESCID, PRESCSEED, PRESCF1, PRESCF2 = range(27, 31)

CFG_OFFSETS = [0] + list(range(1, 141, 4))  # 36 values
CFG_INDEX = {o: i for i, o in enumerate(CFG_OFFSETS)}


def new_point():
    p = [0] * 31
    p[Y] = 0.0
    p[X] = 0.0
    for f in (ALT, SPD, DOP1, DOP2, PDOP):
        p[f] = 0.0
    return p


class Result:
    def __init__(self):
        self.points = []
        self.cfgs = []
        self.states = []
        self.infos = []
        self.width = 5000


class Decoder:
    """Reads a log the way the monitor-log reader must (one log, one settings pair)."""

    def __init__(self, gmt=-3, delay=9, partial="pad"):
        self.gmt = gmt
        self.delay = min(delay, 32)
        self.partial = partial
        self.r = Result()
        self.prev = None
        self.fine = 0
        self.cfgbuf = [0] * 36
        self.dbuf = {k: [[0] * 32, 0] for k in ("seed", "fert1", "fert2")}
        self.ring = [0] * 64
        self.ring_t = 0
        self.ring_c = 0

    # -- helpers
    def t(self, i):
        p = self.r.points[i]
        return (p[DAY] * 86400 + p[SEC]) & 0xFFFFFFFF

    def last_time(self):
        if self.r.points:
            p = self.r.points[-1]
            return p[SEC], p[DAY]
        return None

    # -- file
    def decode(self, data):
        for off in range(0, len(data), 512):
            blk = bytes(data[off:off + 512])
            size = 512 if self.partial == "pad" else len(blk)
            self.scan_block(blk + bytes(512 - len(blk)), size)
        return self.r

    def scan_block(self, blk, size):
        self.b = blk
        self.L = size
        if all(blk[u] == 0 for u in range(0, size, 8)):
            return
        p = 0
        while p < 512:
            ok, p = self.fix_group(p)
            if ok:
                p += 32
                continue
            ok, p = self.gen(p, 1)
            if ok:
                continue
            ok, p = self.gen(p, 2)
            if ok:
                continue
            ok, p = self.gen(p, 3)
            if ok:
                continue
            p += 8

    # -- fix group
    def fix_group(self, p):
        b = self.b
        p = (p + 7) & ~7
        if p + 32 > 512 or p + 32 > self.L:
            return False, p
        for k, t in enumerate((3, 1, 2, 4)):
            if b[p + 8 * k] & 0x1F != t or not sum_ok(b[p + 8 * k:p + 8 * k + 8]):
                return False, p
        lat, ok1 = coord_value(b, p + 9, True)
        lon, ok2 = coord_value(b, p + 17, False)
        if not (ok1 and ok2):
            return False, p
        h, mi, s = b[p + 4], b[p + 5], b[p + 6]
        if h > 23 or mi > 59 or s > 59:
            return False, p
        y, mo, d = b[p + 1] + 2000, b[p + 2], b[p + 3]
        if not date_ok(y, mo, d):
            return False, p
        pt = new_point()
        pt[K] = 3 if b[p + 8] & 0x20 else 2
        pt[PT] = 3
        pt[Y] = lat
        pt[X] = lon
        pt[SEC], pt[DAY] = local_time(h, mi, s, y, mo, d, self.gmt)
        pt[ALT] = f32(u16(b, p + 13) * 0.1)
        pt[SPD] = f32(u16(b, p + 21) * 0.1)
        pt[PDOP] = f32(b[p + 25] * 0.2)
        pt[DOP1] = f32(b[p + 26] * 0.2)
        pt[DOP2] = f32(b[p + 27] * 0.2)
        pt[SATVIEW] = b[p + 28] & 15
        pt[FIXMODE] = b[p + 28] >> 4
        pt[SATFIX] = b[p + 29]
        pt[GPSX] = b[p + 30]
        self.r.points.append(pt)
        return True, p

    # -- record generations
    GEN_TYPES = {1: (6, 7, 8, 9), 2: (11, 12, 13, 14, 15, 22, 23, 24),
                 3: (17, 18, 19, 20, 21)}

    def gen(self, p, g):
        b = self.b
        p = (p + 7) & ~7
        if p >= 512:
            return False, p
        types = self.GEN_TYPES[g]
        if g < 3:
            t = b[p]
            if t not in types or p + RECORD_SIZE[t] > self.L:
                return False, p
            q = p
        else:
            q = p
            while q < 512:
                t = b[q]
                if t in types and q + RECORD_SIZE[t] <= self.L:
                    break
                q += 8
            else:
                return False, p
        n = RECORD_SIZE[t]
        rec = b[q:q + n]
        if not sum_ok(rec):
            return False, p
        if t in (6, 11, 22, 17):
            ok = self.config(rec, t)
        elif t in (8, 14, 20):
            ok = self.state(rec, t)
        elif t in (9, 15, 21):
            ok = self.info(rec, t)
        else:
            ok = self.point(rec, t, g)
            if ok is None:  # skipped: consumed, nothing appended
                return True, q + n
        if not ok:
            return False, p
        return True, q + n

    # -- configuration
    def config(self, r, t):
        c = {o: 0 for o in CFG_OFFSETS}
        last = self.last_time()
        stamp = last if last else (0, 0)
        c[13], c[17] = stamp
        for old in reversed(self.r.cfgs):
            if old[CFG_INDEX[13]] == 0 and old[CFG_INDEX[17]] == 0:
                old[CFG_INDEX[13]], old[CFG_INDEX[17]] = stamp
            else:
                break
        w = lambda o: u16(r, o)
        if t == 6:
            mode = r[9] >> 7
            rows = r[9] & 0x7F
            c.update({0: mode, 1: 0, 5: w(1), 9: w(3), 21: rows,
                      25: r[17] if mode else rows,
                      29: ((r[18] & 3) + 1) if mode else 1,
                      33: (r[18] >> 4) if mode else 0,
                      37: r[10] * 5, 41: w(11), 45: r[13], 49: r[14], 53: r[15],
                      65: r[16], 69: 0 if mode else w(17), 73: 0 if mode else r[19],
                      77: r[20], 81: r[21], 85: w(22), 93: r[24], 97: r[25],
                      101: r[26], 105: r[27]})
        else:
            if t == 11:
                mb, ob, b29, b25 = 8, 7, 9, 10
                c.update({5: w(2), 9: w(4), 37: r[11] * 5})
            elif t == 22:
                mb, ob, b29, b25 = 7, 6, 8, 9
                c.update({5: w(1), 9: w(3), 37: w(10), 61: r[44], 137: w(45)})
            else:
                mb, ob = None, 7
                c.update({5: w(2), 9: w(4), 37: (r[8] * 256 + r[11]) * 100})
            c.update({1: r[ob], 41: w(12), 45: r[14], 49: r[15], 53: w(16),
                      65: w(19), 69: w(21), 73: r[23], 77: r[24], 81: r[25],
                      85: w(26), 89: r[28], 93: r[29], 97: r[30], 101: r[31],
                      105: r[32], 109: r[33], 113: r[36], 117: w(34), 121: w(37),
                      125: w(39), 129: w(41), 133: r[43]})
            if t == 17:
                c.update({0: 1, 21: 1, 25: 1, 29: 1, 33: 0, 57: 255})
            else:
                c.update({0: r[mb] >> 7, 21: r[mb] & 0x7F, 25: r[b25],
                          29: (r[b29] & 3) + 1, 33: r[b29] >> 4, 57: r[18]})
        arr = [c[o] for o in CFG_OFFSETS]
        self.cfgbuf = arr
        # mode flag
        if t == 17:
            self.ring_t = 0
            self.fine = 1
        else:
            mode = c[0]
            if mode != self.fine:
                self.dbuf["seed"][1] = 0
            else:
                self.ring_t = 0
            self.fine = mode
        # accepted values
        ok = c[5] < 10000
        if t != 17:
            ok = ok and 6 <= c[21] <= 64
        ok = ok and c[25] <= 64 and c[29] <= 3 and c[33] <= 3
        lo, hi = {6: (100, 1200), 11: (100, 1200), 22: (100, 2500),
                  17: (100, 60000)}[t]
        ok = ok and lo <= c[37] <= hi
        ok = ok and 300 <= c[41] <= 1600
        hi45 = 16 if t == 6 else 32
        ok = ok and 1 <= c[45] <= hi45 and 1 <= c[49] <= hi45
        if t == 22:
            ok = ok and c[57] <= 64 and c[61] <= 64
        if t == 6:
            ok = ok and c[69] <= 400
        elif t in (11, 22):
            ok = ok and c[69] <= 600
        if t != 17:
            ok = ok and c[73] <= 100 and c[77] <= 8
        ok = ok and c[85] <= (8000 if t == 17 else 6000)
        ok = ok and c[93] <= 4
        ok = ok and (c[97] <= 12 or c[97] >= 244)
        if not ok:
            return False
        self.r.cfgs.append(arr)
        self.r.width = (c[21] * c[37] + 999) & 0xFFFFFFFF
        return True

    # -- state
    def state(self, r, t):
        s = [0] * 10
        if self.r.points:
            last = self.r.points[-1]
            s[0], s[1] = last[SEC], last[DAY]
            s[2] = int(math.trunc(last[Y] * 3600000.0))
            s[3] = int(math.trunc(last[X] * 3600000.0))
            for old in reversed(self.r.states):
                if old[2] == 0 and old[3] == 0 and old[0] == 0:
                    old[0:4] = s[0:4]
                else:
                    break
        else:
            s[1] = 36865
        if t == 8:
            s[4], s[5], s[8], s[9] = u16(r, 1), r[3], r[4], r[5]
        else:
            s[4:10] = list(r[1:7])
        valid = (s[2] <= 306000000 and s[3] <= 648000000 and 50 <= s[4] <= 190
                 and 1 <= s[8] <= 32 and s[9] <= 8)
        if not valid:
            return False
        self.r.states.append(s)
        return True

    # -- identity
    def info(self, r, t):
        i = [0] * 15
        if self.r.points:
            last = self.r.points[-1]
            i[0], i[1] = last[SEC], last[DAY]
            for old in reversed(self.r.infos):
                if old[0] == 0 and old[1] == 36865:
                    old[0], old[1] = i[0], i[1]
                else:
                    break
        else:
            i[1] = 36865
        i[2:6] = list(r[1:5])
        i[6] = u32(r, 5)
        i[7:11] = list(r[9:13])
        i[11], i[12] = divmod(r[13], 10)
        i[13], i[14] = divmod(r[14], 10)
        if not info_valid(i):
            return False
        self.r.infos.append(i)
        return True

    # -- points
    def point(self, r, t, g):
        """True kept, None skipped, False rejected."""
        lat, ok1 = coord_value(r, 1, True)
        lon, ok2 = coord_value(r, 5, False)
        reject = not (ok1 and ok2)
        speed = f32(u16(r, 9) * 0.1)
        alt = f32(u16(r, 11) * 0.1)
        skip = False
        if self.prev is not None:
            dlat = lat - self.prev[0]
            dlon = lon - self.prev[1]
            if lat == self.prev[0] and lon == self.prev[1]:
                skip = True
            elif speed == 0.0:
                v = (dlat * dlat + dlon * dlon) * 1000000.0
                thr = 4.8225308641975306e-05
                if abs(v - thr) < thr * 1e-6:
                    raise Ambiguous("move right at the skip threshold")
                if v < thr:
                    skip = True
        self.prev = (lat, lon)
        y, mo, d, h, mi, s = r[13] + 2000, r[14], r[15], r[16], r[17], r[18]
        secs = day = 0
        if h > 23 or mi > 59 or s > 59:
            reject = True
        elif not date_ok(y, mo, d):
            skip = True
            if r[13] or r[14] or r[15]:
                reject = True
        else:
            secs, day = local_time(h, mi, s, y, mo, d, self.gmt)
            # from day 49710 (5 February 2036) on, Day * 86400 + Seconds no longer
            # fits in 32 bits for most of the day: such points are refused
            if day > 49709:
                skip = reject = True
        pdop = f32(r[19] * 0.2)
        satview, fixmode, satfix = r[20] & 15, r[20] >> 4, r[21]
        if pdop == 0.0 or satview == 0 or fixmode == 0 or satfix == 0:
            skip = True
        if pdop > 50 or satfix > 64 or fixmode > 4:
            reject = True
        extra1, extra2 = r[22], r[23]
        if g in (1, 3) and not 60 <= extra1 <= 180:
            reject = True
        if extra2 > 40:
            reject = True
        pt = new_point()
        pt[K] = 1
        pt[Y], pt[X] = lat, lon
        pt[SEC], pt[DAY] = secs, day
        pt[ALT], pt[SPD], pt[PDOP] = alt, speed, pdop
        pt[SATVIEW], pt[FIXMODE], pt[SATFIX] = satview, fixmode, satfix
        pt[EX1], pt[EX2] = extra1, extra2
        if t == 7:
            pt[ALARM] = r[24]
            pt[SEED] = r[25] + (r[26] & 0x3F) * 256
            pt[PT] = 1 if (r[26] & 0x80 or self.fine) else 2
            pt[RPM] = u16(r, 27)
            pt[EX3] = r[29]
        else:
            pt[ALARM] = u16(r, 24)
            pt[SEED] = r[26] + (r[27] & 0x3F) * 256
            if g == 2:
                pt[PT] = {0: 2, 1: 5, 2: 1, 3: 6}[r[27] >> 6]
            else:
                pt[PT] = 7
            pt[RPM] = u16(r, 28)
            pt[FERT1] = u16(r, 30)
            pt[EX3], pt[EX4], pt[EX5], pt[EX6] = r[32], r[33], r[34], r[35]
            if t in (23, 24):
                pt[FERT2] = u16(r, 36)
                pt[EX7] = r[38] * 2
            if t in (13, 24, 19):
                pt[PRESCID], pt[PRESCSEED], pt[PRESCF1], pt[PRESCF2] = \
                    struct.unpack("<4H", bytes(r[39:47]))
        changed = False
        if t in (13, 24, 19) and self.r.points:
            last = self.r.points[-1]
            changed = last[PRESCID] != pt[PRESCID] or last[PRESCSEED] != pt[PRESCSEED]
        if reject:
            return False
        if skip:
            return None
        self.r.points.append(pt)
        n = len(self.r.points) - 1
        if g == 1:
            self.delay_fix(n, "seed", (1,))
            self.coarse(n, (2,), False, gen1=True)
        elif g == 2:
            self.delay_fix(n, "seed", (1, 6))
            self.delay_fix(n, "fert1", (1, 2, 5, 6))
            self.delay_fix(n, "fert2", (1, 2, 5, 6))
            self.coarse(n, (2, 5), changed, gen1=False)
        else:
            self.delay_fix(n, "seed", (1, 6))
            self.coarse(n, (2, 5), changed, gen1=False)
        return True

    # -- delay corrections
    def _corrected(self, kind, src, dst):
        P = self.r.points
        if kind == "seed":
            return P[src][SEED]
        f = FERT1 if kind == "fert1" else FERT2
        # the divisor is the speed in tenths of km/h, lround(Speed * 10); the
        # scenarios keep to speeds where a plain truncation gives the same
        div = int(math.floor(P[dst][SPD] * 10.0 + 0.5))
        if div != int(f32(P[dst][SPD] * 10.0)) or div != int(P[dst][SPD] * 10.0):
            raise Ambiguous("speed x 10 truncates differently from its rounding")
        if div == 0:
            return 0
        return ((P[src][f] * 720) & 0xFFFFFFFF) // div

    def _set(self, kind, i, v):
        f = {"seed": SEED, "fert1": FERT1, "fert2": FERT2}[kind]
        self.r.points[i][f] = v

    def delay_fix(self, n, kind, types):
        P = self.r.points
        if n == 0 or P[n][PT] not in types:
            return
        slots, T = self.dbuf[kind]
        D = self.delay
        tn = self.t(n)
        if T == 0:
            slots[:] = [0] * 32
            slots[0] = n
            self.dbuf[kind][1] = tn
            return
        if tn == T:
            return
        if tn < T:
            self.dbuf[kind][1] = 0
            return
        dt = tn - T
        self.dbuf[kind][1] = tn
        if dt > D:
            filled = [i for i in range(0, max(D, 0)) if slots[i]]
            if filled:
                k, j = max(filled), min(filled)
                src = slots[j]
                for i in range(k, j - 1, -1):
                    if slots[i]:
                        dst = slots[i]
                        v = self._corrected(kind, src, dst) if P[dst][SPD] > 0.0 else 0
                        self._set(kind, dst, v)
            slots[:] = [0] * 32
        else:
            for _ in range(dt):
                dst = slots[D - 1]
                if dst:
                    v = self._corrected(kind, n, dst) if P[dst][SPD] > 1.0 else 0
                    self._set(kind, dst, v)
                for i in range(D - 1, 0, -1):
                    slots[i] = slots[i - 1]
                slots[0] = 0
        slots[0] = n

    def coarse(self, n, types, changed, gen1):
        P = self.r.points
        if n == 0 or P[n][PT] not in types:
            return
        tn = self.t(n)
        if self.ring_t == 0 or self.ring_c == 0:
            self.ring = [0] * 64
            self.ring_t = tn
            self.ring_c = 1
            self.ring[0] = n
            return
        if not gen1 and tn == self.ring_t:
            return
        if tn < self.ring_t:
            self.ring_t = 0
            return
        if not P[n][ALARM] & 0x40 or (not gen1 and changed):
            self.ring_t = 0
            self.ring_c = 0
            return
        c = self.ring_c
        if c > 0 and P[n][SEED] != P[self.ring[c - 1]][SEED]:
            k = self.run_start(n)
            for i in range(k, c):
                P[self.ring[i]][SEED] = P[n][SEED]
            c = 0
        if c >= 64:
            self.ring[0:63] = self.ring[1:64]
            c = 63
        self.ring[c] = n
        self.ring_c = c + 1
        self.ring_t = tn

    def run_start(self, n):
        P = self.r.points
        ring = self.ring
        k = self.ring_c - 1
        if k <= 0:
            return 0
        if self.cfgbuf[CFG_INDEX[93]] == 2:
            seed = P[n][SEED]
            if seed >= 10:
                if 1000 % seed:
                    raise Ambiguous("1000 / seed is not whole")
                L = 1000 // seed
            else:
                L = 10.0
            s = (self.t(n) - self.t(ring[k])) * P[n][SPD] / 36
            for _ in range(70):
                if abs(s - L) < 1e-3:
                    raise Ambiguous("distance right at the plant spacing")
                if not (s < L and k > 0):
                    break
                s += (self.t(ring[k]) - self.t(ring[k - 1])) * P[ring[k]][SPD] / 36
                k -= 1
            if abs(s - L) < 1e-3:
                raise Ambiguous("distance right at the plant spacing")
        else:
            s = self.t(n) - self.t(ring[k])
            while s < 10 and k > 0:
                s += self.t(ring[k]) - self.t(ring[k - 1])
                k -= 1
        return k


def info_valid(i):
    kind, minor = i[2], i[4]
    if kind not in (5, 7, 27) or minor > 32:
        return False
    if kind == 5:
        return True
    v = i[6] & 0xFFFFFFFF
    day = (v // 86400) & 31
    month = (v // 2764800) % 13
    year = v // 35942400
    if not (day and month and 1 < year < 50):
        return False
    return 1 <= i[7] <= 31 and 1 <= i[8] <= 12 and 2 <= i[9] <= 50 and i[10] != 0


def decode_log(data, gmt, delay):
    """Decode with both readings of a short last block; they must agree."""
    a = Decoder(gmt, delay, "pad").decode(data)
    if len(data) % 512:
        b = Decoder(gmt, delay, "cut").decode(data)
        if (a.points, a.cfgs, a.states, a.infos, a.width) != \
                (b.points, b.cfgs, b.states, b.infos, b.width):
            raise Ambiguous("the short last block decodes differently when padded")
    return a


# ---------------------------------------------------------------------------
# Output

def fmt_float(v):
    return "%.9g" % v


def fmt_double(v):
    return "%.17g" % v


def point_line(i, p):
    out = ["P", str(i)]
    for name, v in zip(PT_FIELDS, p):
        if name in PT_DOUBLES:
            out.append(fmt_double(v))
        elif name in PT_FLOATS:
            out.append(fmt_float(v))
        else:
            out.append(str(int(v)))
    return " ".join(out)


def pack_point(p):
    vals = []
    for name, v in zip(PT_FIELDS, p):
        if name in PT_DOUBLES or name in PT_FLOATS:
            vals.append(float(v))
        else:
            vals.append(int(v))
    return PT_STRUCT.pack(*vals)


def write_expected(path, fname, gmt, delay, res, partial=None, notes=()):
    lines = ["# expected result of reading %s" % fname,
             "file %s" % fname,
             "settings %d %d" % (gmt, delay),
             "counts %d %d %d %d" % (len(res.points), len(res.cfgs),
                                    len(res.states), len(res.infos)),
             "width %d" % res.width]
    lines += ["# " + n for n in notes]
    if partial is None:
        for i, p in enumerate(res.points):
            lines.append(point_line(i, p))
    else:
        lines.append("# summary only: the points listed are a few of them")
        for i in partial:
            lines.append(point_line(i, res.points[i]))
    for i, c in enumerate(res.cfgs):
        lines.append("C %d %s" % (i, " ".join(str(v) for v in c)))
    for i, s in enumerate(res.states):
        lines.append("S %d %s" % (i, " ".join(str(v) for v in s)))
    for i, r in enumerate(res.infos):
        lines.append("I %d %s" % (i, " ".join(str(v & 0xFFFFFFFF if k == 6 else v)
                                             for k, v in enumerate(r))))
    lines.append("end")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def write_scenario(outdir, name, fname, data, gmt, delay, res=None, notes=()):
    with open(os.path.join(outdir, fname), "wb") as f:
        f.write(data)
    if res is None:
        res = decode_log(data, gmt, delay)
    write_expected(os.path.join(outdir, name + ".expected"), fname, gmt, delay, res,
                   notes=notes)
    with open(os.path.join(outdir, name + ".points"), "wb") as f:
        for p in res.points:
            f.write(pack_point(p))
    return res


# ---------------------------------------------------------------------------
# Scenarios. Each returns (file name, log bytes, GMTime, GFSeedDelay, check);
# check(result) asserts what the scenario is meant to show.

LAT0, LON0 = -34.5, -58.5
DEG_PER_M = 1.0 / 111320.0


class Clock:
    """Monitor clock readings one or more seconds apart."""

    def __init__(self, start=datetime.datetime(2024, 10, 15, 12, 10, 0)):
        self.now = start

    def tick(self, seconds=1):
        self.now += datetime.timedelta(seconds=seconds)
        return self.when()

    def when(self):
        n = self.now
        return (n.year, n.month, n.day, n.hour, n.minute, n.second)


class Walker:
    """Positions along a straight line northwards, about 2 m apart."""

    def __init__(self, lat=LAT0, lon=LON0, step_m=2.0):
        self.lat, self.lon, self.step = lat, lon, step_m

    def next(self, metres=None):
        self.lat += (self.step if metres is None else metres) * DEG_PER_M
        return self.lat, self.lon


def _expect(cond, what):
    if not cond:
        raise AssertionError(what)


def sc_fixgroup():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(fix_group(*wk.next(), c.tick(), alt=253, speed=72, pdop=9, dop1=7,
                    dop2=6, satview=11, fixmode=2, satfix=9, extra=5))
    w.add(fix_group(*wk.next(), c.tick(), marked=True, speed=0, alt=0))
    w.add(fix_group(*wk.next(), c.tick(), flags=(0x60, 0x40, 0x80, 0xE0)))
    w.add(fix_group(0, LON0, c.tick(), lat_raw=bytes([0x22, 0xB2, 0x10, 0x27])))
    w.add(fix_group(0, LON0, c.tick(), lat_raw=coord_raw(0, 30, 0, True)))
    w.add(fix_group(0, LON0, c.tick(), lat_raw=coord_raw(0x80 | 34, 60, 59999, True),
                    lon_raw=coord_raw(180, 0, 0, True)))
    w.add(fix_group(0, 0, c.tick(), lat_raw=coord_raw(0, 0, 0, True),
                    lon_raw=coord_raw(0, 0, 0, False)))
    good = 7
    # not taken: minutes 61, thousandths 60000, latitude 91, longitude 181
    w.add(fix_group(0, LON0, c.tick(), lat_raw=bytes([0x22, 0xBD, 0x10, 0x27])))
    w.add(fix_group(0, LON0, c.tick(), lat_raw=coord_raw(34, 10, 60000, True)))
    w.add(fix_group(0, LON0, c.tick(), lat_raw=coord_raw(91, 0, 0, False)))
    w.add(fix_group(LAT0, 0, c.tick(), lon_raw=coord_raw(181, 0, 0, True)))
    # not taken: 30 February, month 0 and 13, day 0 and 32, hour 24, minute 60, second 60
    for when in ((2005, 2, 30, 12, 0, 0), (2005, 0, 1, 12, 0, 0), (2005, 13, 1, 12, 0, 0),
                 (2005, 1, 0, 12, 0, 0), (2005, 1, 32, 12, 0, 0), (2005, 1, 1, 24, 0, 0),
                 (2005, 1, 1, 12, 60, 0), (2005, 1, 1, 12, 0, 60)):
        w.add(fix_group(*wk.next(), when))
    # not taken: a broken checksum in each of the four records, a wrong order
    for k in range(4):
        w.add(fix_group(*wk.next(), c.tick(), bad_sum=k))
    g = fix_group(*wk.next(), c.tick())
    w.add(g[8:16] + g[0:8] + g[16:32])
    # a group at offset 480 is taken; one at 488 would cross the block end
    w.at(480)
    w.add(fix_group(*wk.next(), c.tick(), speed=123))
    good += 1
    w.new_block()
    w.at(488)
    g = fix_group(*wk.next(), c.tick())
    w.add(g[0:24])
    w.add(g[24:32])
    w.add(fix_group(*wk.next(), c.tick(), speed=45))
    good += 1

    def check(r):
        _expect(len(r.points) == good, "fix groups taken")
        p = r.points
        _expect([q[K] for q in p[:3]] == [2, 3, 2], "kinds")
        _expect(p[3][Y] == -(34 + 50 / 60.0 + (10000 * 0.001) / 3600.0), "22 B2 10 27")
        _expect(p[4][Y] == -0.5, "0 degrees 30 minutes south")
        _expect(p[5][Y] == -(34 + 1.0 + 59.999 / 3600.0), "latitude bit 7 ignored")
        _expect(math.copysign(1, p[6][Y]) < 0 and p[6][Y] == 0, "-0")
        _expect(p[-2][SPD] == f32(12.3), "group at 480")
        _expect(p[0][PT] == 3 and p[0][GPSX] == 5 and p[0][SATVIEW] == 11, "fields")
    return "fixgroup.gbd", w.blob(), -3, 9, check


def sc_localtime(gmt):
    w = LogWriter()
    wk = Walker()
    if gmt < 0:
        whens = [(2005, 3, 2, 1, 0, 0), (2005, 3, 2, 3, 0, 0), (2005, 3, 1, 2, 59, 59),
                 (2005, 1, 1, 0, 0, 0)]
    else:
        whens = [(2005, 12, 31, 23, 0, 0), (2005, 12, 31, 21, 0, 0),
                 (2005, 12, 31, 21, 0, 1), (2004, 2, 28, 22, 30, 0)]
    for when in whens:
        w.add(fix_group(*wk.next(), when))
    for when in whens:
        w.add(point_record(7, *wk.next(), when))

    def check(r):
        p = r.points
        _expect(len(p) == 8, "all taken")
        if gmt < 0:
            _expect((p[0][SEC], p[0][DAY]) == (79200, day_number(2005, 3, 1)), "west")
            _expect((p[1][SEC], p[1][DAY]) == (0, day_number(2005, 3, 2)), "west 0")
        else:
            _expect((p[0][SEC], p[0][DAY]) == (7200, day_number(2006, 1, 1)), "east")
            _expect((p[1][SEC], p[1][DAY]) == (86400, day_number(2005, 12, 31)),
                    "86400 stays")
            _expect((p[2][SEC], p[2][DAY]) == (1, day_number(2006, 1, 1)), "east +1")
        _expect(p[4][SEC] == p[0][SEC] and p[4][DAY] == p[0][DAY], "point record")
    return ("localtime_%s.gbd" % ("west" if gmt < 0 else "east"), w.blob(), gmt, 9,
            check)


def sc_gen1():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(info_record(9, kind=7))
    w.add(state_record(8, v1=300))
    w.add(cfg_record(6, b9=8, b10=100))          # mode 0, 8 rows of 500 mm
    w.add(fix_group(*wk.next(), c.tick()))
    for k in range(6):
        w.add(point_record(7, *wk.next(), c.tick(), seed=55 + (k // 3), alarm=0x41,
                           rpm=1000 + k, extra3=200 + k, extra1=60 + k, extra2=40 - k,
                           speed=72 + k, alt=300 + k))
    w.add(state_record(8, v1=150, v2=9, v5=32, v6=8))
    w.add(cfg_record(6, b9=0x80 | 12, b17=6, b18=0x21, b10=120))  # mode 1
    for k in range(4):   # fine bit clear, but the mode flag makes them fine
        w.add(point_record(7, *wk.next(), c.tick(), seed=0x3FFF if k == 0 else 300 + k,
                           fine=(k == 3)))
    w.add(cfg_record(6, b9=8, b25=243))           # rejected: byte 25
    w.add(cfg_record(6, b9=8, b25=244))
    w.add(cfg_record(6, b9=5))                    # rejected: 5 rows
    w.add(cfg_record(6, b9=8, b25=12, b10=19))    # rejected: 95 mm
    w.add(cfg_record(6, b9=0x80 | 8, b18=0x03))   # rejected: offset 29 = 4
    w.add(cfg_record(6, b9=8, b25=12))
    w.add(info_record(9, kind=5, minor=32, pdate=0, iday=0, imonth=0, iyear=0, ivalue=0))
    w.add(info_record(9, kind=5, minor=33))       # dropped
    w.add(state_record(8, v1=120, v5=0))          # dropped
    for k in range(3):   # coarse after the mode went back to 0
        w.add(point_record(7, *wk.next(), c.tick(), seed=66))
    w.at(480)
    w.add(point_record(7, *wk.next(), c.tick(), seed=66, rpm=480))
    w.new_block()
    w.at(480)
    w.add(state_record(8))
    w.add(point_record(7, *wk.next(), c.tick(), seed=66, rpm=488)[0:24])

    def check(r):
        _expect(len(r.cfgs) == 4, "four configurations accepted")
        _expect(r.cfgs[0][CFG_INDEX[21]] == 8 and r.cfgs[0][CFG_INDEX[37]] == 500,
                "8 rows of 500 mm")
        _expect(r.cfgs[0][CFG_INDEX[13]] == r.points[6][SEC] and
                r.cfgs[0][CFG_INDEX[17]] == r.points[6][DAY],
                "configuration before any point, stamped by the next one")
        _expect(len(r.points) == 1 + 6 + 4 + 4, "points")
        _expect([p[PT] for p in r.points[7:11]] == [1, 1, 1, 1], "fine by mode")
        _expect(r.points[-1][RPM] == 480, "point at 480")
        _expect(len(r.infos) == 2 and len(r.states) == 2, "tables")
        _expect(r.states[0][1] != 36865, "first state stamped afterwards")
    return "gen1.gbd", w.blob(), -3, 9, check


def sc_gen2():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(cfg_record(11))
    w.add(info_record(15, kind=27, pdate=packed_date(3, 12, 24, 45000), iday=31,
                      imonth=12, iyear=50, ivalue=9, b13=99, b14=5))
    w.add(fix_group(*wk.next(), c.tick()))
    n = 0
    for rtype in (12, 13, 23, 24):
        for ptbits in range(4):
            n += 1
            w.add(point_record(rtype, *wk.next(), c.tick(), ptbits=ptbits,
                               seed=40 + n, fert1=500 + n, fert2=700 + n,
                               extra7=n * 3, extra1=59 if n == 1 else 255,
                               alarm=0x8040 | n, rpm=60000 + n, extra3=n, extra4=n + 1,
                               extra5=n + 2, extra6=255 - n, speed=70,
                               presc=(7, 100 + n // 4, 3000 + n, 65535)))
    # byte 27 = 0xC5: point type 6 with bits 8 to 13 of the seed = 5
    w.add(point_record(23, *wk.next(), c.tick(), ptbits=3, seed=5 * 256 + 17, speed=70))
    w.add(state_record(14, v1=50, v2=1, v3=2, v4=3, v5=1, v6=0))
    w.add(state_record(14, v1=191))               # dropped
    w.add(cfg_record(22))
    w.add(cfg_record(22, w10=2501))               # rejected
    w.add(cfg_record(22, b44=65))                 # rejected
    w.add(cfg_record(11, w21=601))                # rejected
    w.add(cfg_record(11, b14=32, b15=32, w21=600, w26=6000))
    w.add(info_record(15, kind=7, iyear=1))       # dropped
    w.add(info_record(15, kind=7, pdate=packed_date(1, 1, 49)))

    def check(r):
        pts = r.points
        _expect(len(pts) == 1 + 17, "points")
        _expect([p[PT] for p in pts[1:5]] == [2, 5, 1, 6], "point types")
        _expect(pts[1][EX1] == 59, "type 12 with Extra1 59 is kept")
        _expect(pts[-1][PT] == 6 and pts[-1][SEED] >> 8 == 5, "0xC5")
        _expect(len(r.cfgs) == 3 and len(r.states) == 1 and len(r.infos) == 2, "tables")
        _expect(r.width == 16 * 525 + 999 or r.width == 12 * 500 + 999, "width")
    return "gen2.gbd", w.blob(), -3, 9, check


def sc_gen3():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(cfg_record(17, b8=0x00, b11=0x3C))      # 6000 mm, width 6999
    w.add(fix_group(*wk.next(), c.tick()))
    for k in range(6):
        rtype = 18 if k % 2 == 0 else 19
        w.add(point_record(rtype, *wk.next(), c.tick(), seed=1000 + k, fert1=k * 11,
                           extra1=180 - k, ptbits=k % 4, presc=(1, 2 + k // 2, 3, 4),
                           alarm=0x40 if k < 3 else 0))
    w.add(point_record(18, *wk.next(), c.tick(), extra1=181))   # rejected
    w.add(point_record(19, *wk.next(), c.tick(), extra2=41))    # rejected
    w.add(state_record(20, v1=190, v5=32, v6=8))
    w.add(info_record(21, kind=27, pdate=packed_date(31, 12, 2), iday=1, imonth=1,
                      iyear=2, ivalue=255))
    w.add(info_record(21, kind=27, pdate=packed_date(0, 12, 20)))  # dropped: day 0
    w.add(info_record(21, kind=9))                               # dropped
    w.add(cfg_record(17, b8=0x02, b11=0x58, w26=8000, b23=255, b24=255, w21=65535))
    w.add(cfg_record(17, b8=0x02, b11=0x59))      # rejected: 60100 mm
    w.add(cfg_record(17, w26=8001))               # rejected

    def check(r):
        _expect(len(r.points) == 7, "points")
        _expect(all(p[PT] == 7 for p in r.points[1:]), "type 7")
        _expect(r.cfgs[0][CFG_INDEX[37]] == 6000 and len(r.cfgs) == 2, "type 17")
        _expect(r.width == 1 * 60000 + 999, "width")
        _expect(len(r.states) == 1 and len(r.infos) == 1, "tables")
    return "gen3.gbd", w.blob(), -3, 9, check


def sc_skip_reject():
    """Skip and reject rules of point records, one block per case so that a
    rejected record cannot hide the cases after it."""
    w = LogWriter()
    c = Clock()
    wk = Walker()
    expect_kept = []

    def case(rec, kept):
        w.new_block()
        w.add(rec)
        expect_kept.append(kept)

    lat, lon = wk.next()
    case(point_record(7, lat, lon, c.tick()), True)
    # 0.01 arc-second north with speed 0: skipped; with speed 0.1 kept
    lat2 = lat + 0.01 / 3600.0
    case(point_record(7, lat2, lon, c.tick(), speed=0), False)
    lat3 = lat2 + 0.01 / 3600.0
    case(point_record(7, lat3, lon, c.tick(), speed=1), True)
    # the same position again: skipped whatever the speed
    case(point_record(7, lat3, lon, c.tick(), speed=100), False)
    # speed 0 but a move of 0.03 arc-seconds: kept
    case(point_record(7, lat3 + 0.03 / 3600.0, lon, c.tick(), speed=0), True)
    base = [wk.next()]

    def nxt():
        base[0] = wk.next()
        return base[0]
    case(point_record(7, *nxt(), c.tick(), date_raw=bytes(3)), False)        # skipped
    case(point_record(7, *nxt(), c.tick(), date_raw=bytes([5, 4, 31])), False)  # rejected
    case(point_record(7, *nxt(), c.tick(), fixmode=0), False)
    case(point_record(7, *nxt(), c.tick(), fixmode=5), False)
    case(point_record(7, *nxt(), c.tick(), fixmode=4), True)
    case(point_record(7, *nxt(), c.tick(), satview=0), False)
    case(point_record(7, *nxt(), c.tick(), satfix=0), False)
    case(point_record(7, *nxt(), c.tick(), satfix=65), False)
    case(point_record(7, *nxt(), c.tick(), satfix=64), True)
    case(point_record(7, *nxt(), c.tick(), pdop=0), False)
    case(point_record(7, *nxt(), c.tick(), pdop=251), False)
    case(point_record(7, *nxt(), c.tick(), pdop=250), True)
    case(point_record(7, *nxt(), c.tick(), extra1=59), False)
    case(point_record(7, *nxt(), c.tick(), extra1=181), False)
    case(point_record(7, *nxt(), c.tick(), extra1=180), True)
    case(point_record(7, *nxt(), c.tick(), extra2=41), False)
    case(point_record(12, *nxt(), c.tick(), extra1=59), True)
    case(point_record(12, *nxt(), c.tick(), extra2=41), False)
    case(point_record(7, *nxt(), (2024, 10, 15, 24, 0, 0)), False)
    case(point_record(7, *nxt(), (2024, 10, 15, 12, 60, 0)), False)
    case(point_record(7, *nxt(), (2024, 10, 15, 12, 0, 60)), False)
    case(point_record(7, *nxt(), c.tick(), lat_raw=coord_raw(34, 61, 0, True)), False)
    case(point_record(7, *nxt(), c.tick(), lon_raw=coord_raw(58, 0, 60000, True)), False)
    # the last day taken is 4 February 2036 (day 49709): on 5 February the instant
    # Day * 86400 + Seconds leaves 32 bits at 06:28:16
    case(point_record(7, *nxt(), (2036, 2, 6, 12, 0, 0)), False)
    case(point_record(7, *nxt(), (2036, 2, 6, 2, 0, 0)), False)  # local 5 Feb 23:00
    case(point_record(7, *nxt(), (2036, 2, 5, 12, 0, 0)), False)
    case(point_record(7, *nxt(), (2036, 2, 5, 2, 0, 0)), True)   # local 4 Feb 23:00
    case(point_record(7, *nxt(), (2036, 2, 4, 12, 0, 0)), True)
    case(point_record(7, *nxt(), c.tick(), bad_sum=True), False)
    case(point_record(24, *nxt(), c.tick(), pdop=8, fixmode=4, satfix=64), True)

    def check(r):
        _expect(len(r.points) == sum(expect_kept), "kept points %d, want %d"
                % (len(r.points), sum(expect_kept)))
    return "skip_reject.gbd", w.blob(), -3, 9, check


def sc_stamps():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(state_record(14))
    w.add(info_record(15))
    w.add(cfg_record(11))
    w.add(state_record(14, v1=130))
    w.add(info_record(15, kind=5))
    w.add(cfg_record(11, b10=12))
    w.add(fix_group(*wk.next(), c.tick()))          # the last point: a fix group
    w.add(state_record(14, v1=49))                  # dropped, but stamps the two above
    w.add(info_record(15, kind=8))                  # dropped, but stamps the two above
    w.add(cfg_record(11, b30=13))                   # rejected, but stamps the two above
    for k in range(3):
        w.add(point_record(12, *wk.next(), c.tick()))
    w.add(state_record(14, v1=140))
    w.add(info_record(15))
    w.add(cfg_record(11))
    w.add(point_record(12, *wk.next(), c.tick()))
    # a rejected record sends the generation-3 decoder looking ahead for its next
    # record in the block: keep this one in a block of its own
    w.new_block()
    w.add(state_record(20, v1=150))

    def check(r):
        s, i, cf = r.states, r.infos, r.cfgs
        _expect(len(s) == 4 and len(i) == 3 and len(cf) == 3, "tables")
        fx = r.points[0]
        _expect(s[0][0:2] == [fx[SEC], fx[DAY]] and s[1][0:2] == [fx[SEC], fx[DAY]],
                "states stamped by the first point")
        _expect(s[0][2] == math.trunc(fx[Y] * 3600000.0), "latitude stamp")
        _expect(i[0][0:2] == [fx[SEC], fx[DAY]] and i[1][0:2] == [fx[SEC], fx[DAY]],
                "identities stamped")
        _expect(cf[0][CFG_INDEX[13]] == fx[SEC] and cf[1][CFG_INDEX[17]] == fx[DAY],
                "configurations stamped")
        _expect(s[2][0] == r.points[3][SEC] and s[3][0] == r.points[4][SEC], "later")
    return "stamps.gbd", w.blob(), -3, 9, check


def sc_stamps_empty():
    """Tables but no point at all: the marker day stays."""
    w = LogWriter()
    w.add(state_record(8))
    w.add(info_record(21))
    w.add(cfg_record(22))
    w.add(state_record(20))

    def check(r):
        _expect([s[1] for s in r.states] == [36865, 36865], "marker")
        _expect(r.infos[0][1] == 36865 and r.infos[0][0] == 0, "marker")
        _expect(r.width == 16 * 525 + 999, "width")
    return "stamps_empty.gbd", w.blob(), -3, 9, check


def sc_seed_delay():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(cfg_record(6, b9=8))
    w.add(fix_group(*wk.next(), c.tick()))
    for k in range(8):   # fine points one second apart, seed 100 + k
        w.add(point_record(7, *wk.next(), c.tick(), fine=True, seed=100 + k,
                           speed=5 if k == 2 else 70))
    for k in range(3):   # two seconds apart
        w.add(point_record(7, *wk.next(), c.tick(2), fine=True, seed=200 + k,
                           speed=0 if k == 1 else 80))
    for k in range(2):   # a gap longer than the delay, then the same time twice
        w.add(point_record(7, *wk.next(), c.tick(9), fine=True, seed=300 + k))
    w.add(point_record(7, *wk.next(), c.tick(0), fine=True, seed=310))
    for k in range(3):
        w.add(point_record(7, *wk.next(), c.tick(), fine=True, seed=320 + k))
    w.add(point_record(7, *wk.next(), c.tick(-30), fine=True, seed=400))  # back in time
    for k in range(5):
        w.add(point_record(7, *wk.next(), c.tick(), fine=True, seed=410 + k))
    w.add(point_record(7, *wk.next(), c.tick(), seed=77))   # coarse: no effect
    # fine-grain mode on: restarts the seed buffer; the record itself is rejected
    # (offset 25 = byte 17 = 200 in this mode), but the mode change stays
    w.add(cfg_record(6, b9=0x80 | 8))
    for k in range(5):
        w.add(point_record(7, *wk.next(), c.tick(), seed=500 + k))
    # generation 2: fine types 1 and 6 share the seed buffer
    w.add(cfg_record(11, b8=0x80 | 12))
    for k in range(8):
        w.add(point_record(12, *wk.next(), c.tick(), ptbits=(2, 3, 0, 1)[k % 4],
                           seed=600 + k, speed=70))

    def check(r):
        p = r.points
        # point 1 is the first fine point (seed 100); three seconds later comes 103
        _expect(p[1][SEED] == 103 and p[2][SEED] == 104, "delay of three seconds")
        _expect(p[3][SEED] == 0, "a slow point gets 0")
    return "seed_delay.gbd", w.blob(), -3, 3, check


SAFE_SPEEDS = [u for u in range(1, 1200)
               if int(f32(f32(u * 0.1) * 10.0)) == int(f32(u * 0.1) * 10.0) == u]


def safe_speed(raw):
    """The nearest raw speed whose x 10 truncation is the same in float and double."""
    return min(SAFE_SPEEDS, key=lambda u: (abs(u - raw), u))


def sc_fert_delay():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(cfg_record(22))
    w.add(fix_group(*wk.next(), c.tick()))
    speeds = [safe_speed(s) for s in (65, 70, 72, 68, 80, 5, 90, 100, 64, 66, 75, 60)]
    for k in range(12):
        w.add(point_record(23, *wk.next(), c.tick(), ptbits=k % 4, seed=50 + k,
                           fert1=1000 + 10 * k, fert2=60000 + k, speed=speeds[k],
                           alarm=0x40))
    for k in range(4):   # a gap: the buffers are emptied onto the newest point
        w.add(point_record(24, *wk.next(), c.tick(6), ptbits=2, fert1=2000 + k,
                           fert2=3000 + k, speed=safe_speed(71)))
    w.add(point_record(23, *wk.next(), c.tick(), ptbits=2, fert1=9, speed=0))
    for k in range(5):
        w.add(point_record(23, *wk.next(), c.tick(), ptbits=2, fert1=4000 + k,
                           fert2=10 * k, speed=safe_speed(55 + k)))

    def check(r):
        p = r.points
        _expect(p[1][FERT1] != 1000, "primary fertiliser corrected")
        _expect(p[1][FERT1] == (1030 * 720) // 65, "value from three seconds later")
    return "fert_delay.gbd", w.blob(), -3, 3, check


def sc_coarse_ring():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(cfg_record(6, b9=8))
    w.add(fix_group(*wk.next(), c.tick()))
    first = 1
    for k in range(20):
        w.add(point_record(7, *wk.next(), c.tick(), seed=55))
    w.add(point_record(7, *wk.next(), c.tick(), seed=60))       # back-filled ~10 s
    w.add(point_record(7, *wk.next(), c.tick(0), seed=60))      # same second (gen 1)
    for k in range(3):
        w.add(point_record(7, *wk.next(), c.tick(), seed=60, alarm=0x40 if k != 1 else 0))
    for k in range(70):                                          # more than 64
        w.add(point_record(7, *wk.next(), c.tick(), seed=61))
    w.add(point_record(7, *wk.next(), c.tick(), seed=62))
    w.add(point_record(7, *wk.next(), c.tick(-5), seed=63))     # back in time
    for k in range(4):
        w.add(point_record(7, *wk.next(), c.tick(), seed=64 + (k == 3)))
    # generation 2 with prescriptions, and the distance rule (offset 93 = 2)
    w.add(cfg_record(11, b29=2))
    sp = 108
    for k in range(40):
        w.add(point_record(24, *wk.next(), c.tick(), seed=50 if k < 30 else 125,
                           ptbits=1 if k % 2 else 0, speed=sp, presc=(3, 9, 0, 0)))
    w.add(point_record(24, *wk.next(), c.tick(), seed=5, speed=sp, presc=(3, 9, 0, 0)))
    w.add(point_record(24, *wk.next(), c.tick(0), seed=6, speed=sp, presc=(3, 9, 0, 0)))
    for k in range(40):
        w.add(point_record(13, *wk.next(), c.tick(), seed=5, speed=sp,
                           presc=(3, 9, 0, 0)))
    w.add(point_record(13, *wk.next(), c.tick(), seed=8, speed=sp, presc=(3, 9, 0, 0)))
    w.add(point_record(13, *wk.next(), c.tick(), seed=8, speed=sp, presc=(3, 10, 1, 1)))
    for k in range(5):
        w.add(point_record(13, *wk.next(), c.tick(), seed=8, speed=sp,
                           presc=(3, 10, 1, 1)))
    w.add(point_record(13, *wk.next(), c.tick(), seed=9, speed=sp, presc=(3, 10, 1, 1)))

    def check(r):
        p = r.points
        seeds = [q[SEED] for q in p[first:first + 21]]
        # the change at the 21st point reaches back to the point 10 s earlier
        _expect(seeds == [55] * 10 + [60] * 11, "time rule: %r" % seeds)
        # distance rule: 0.3 units a second against 1000 / 125 = 8: 27 points back
        seeds = [q[SEED] for q in p[102:132]]
        _expect(seeds == [50] * 3 + [125] * 27, "distance rule: %r" % seeds)
    return "coarse_ring.gbd", w.blob(), -3, 9, check


def sc_delay_cap():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(fix_group(*wk.next(), c.tick()))
    for k in range(45):
        w.add(point_record(7, *wk.next(), c.tick(), fine=True, seed=1000 + k))

    def check(r):
        _expect(r.points[1][SEED] == 1032, "a delay of 40 works as 32")
    return "delay_cap.gbd", w.blob(), -3, 40, check


def sc_partial_block():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    for k in range(20):
        w.add(point_record(23, *wk.next(), c.tick(), seed=40 + k, fert1=100))
    w.new_block()
    w.add(fix_group(*wk.next(), c.tick()))
    w.add(point_record(7, *wk.next(), c.tick()))
    w.add(state_record(20))
    w.add(point_record(23, *wk.next(), c.tick(), fert1=77, extra6=200, extra7=90))
    data = w.blob()
    cut = len(data) - 512 + 32 + 32 + 8 + 20
    data = data[:cut]

    def check(r):
        _expect(len(r.points) == 22 and len(r.states) == 1, "partial block")
    return "partial_block.gbd", data, -3, 9, check


def sc_partial_tail():
    """A log whose length is not a multiple of 8: the last record is whole."""
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(point_record(12, *wk.next(), c.tick()))
    w.add(info_record(15))
    data = w.blob()[:40 + 16 + 3]
    data = data[:-3] + bytes([0x11, 0x05, 0x07])   # a stray tail of three bytes

    def check(r):
        _expect(len(r.points) == 1 and len(r.infos) == 1, "whole records before the tail")
    return "partial_tail.gbd", data, -3, 9, check


def sc_garbage():
    w = LogWriter()
    c = Clock()
    wk = Walker()
    rnd = random.Random(7)

    def junk(n):
        units = bytearray()
        for _ in range(n):
            u = bytearray(rnd.randrange(256) for _ in range(8))
            u[0] = rnd.choice([0xFF, 0x1A, 0x1F, 0x80, 0x40, 0x25, 0xE7, 0x27, 0x30])
            if sum_ok(u):
                u[7] ^= 1
            units += u
        return units
    w.add(point_record(12, *wk.next(), c.tick(), rpm=1))
    # garbage: the generation-3 decoder looks ahead from it for its next record and
    # takes the type-20 state below; everything in between is passed over
    w.add(junk(3))
    w.add(point_record(12, *wk.next(), c.tick(), rpm=2))
    # a type-7 record with flag bits is no record
    r = point_record(7, *wk.next(), c.tick())
    r[0] = 0x27
    w.add(r)
    w.add(junk(1))
    w.add(state_record(8, v1=100))   # passed over by the look-ahead, not decoded
    w.add(state_record(20, v1=101))
    w.add(point_record(12, *wk.next(), c.tick(), rpm=3))
    # records with a length but no decoder, with correct sums
    for t, n in ((5, 8), (10, 16), (16, 16)):
        rec = bytearray(n)
        rec[0] = t
        rec[1:n - 1] = bytes([0x41] * (n - 2))
        w.add(seal(rec))
    w.add(point_record(12, *wk.next(), c.tick(), rpm=4))
    # a bad checksum on each kind
    w.add(point_record(12, *wk.next(), c.tick(), bad_sum=True))
    w.add(state_record(14, bad_sum=True))
    w.add(info_record(15, bad_sum=True))
    w.add(cfg_record(11, bad_sum=True))
    w.add(point_record(13, *wk.next(), c.tick(), rpm=5))
    w.new_block()
    # a block that only looks empty: the first byte of every unit is 0
    w.add(bytes(b if i % 8 else 0 for i, b in enumerate(junk(64))))
    w.add(junk(64))                                   # a block of garbage
    w.add(junk(5))
    w.add(point_record(19, *wk.next(), c.tick(), rpm=6))   # look-ahead target
    w.add(point_record(12, *wk.next(), c.tick(), rpm=7))
    w.add(point_record(12, *wk.next(), c.tick(), rpm=8))
    w.add(state_record(14))

    def check(r):
        marks = [p[RPM] for p in r.points]
        # point 2 lies between the garbage and the look-ahead target: not decoded
        _expect(marks == [1, 3, 4, 5, 6, 7, 8], "points %r" % marks)
        _expect([s[4] for s in r.states] == [101, 120], "states")
        _expect(len(r.infos) == 0 and len(r.cfgs) == 0, "nothing else")
    return "garbage.gbd", w.blob(), -3, 9, check


LOTS_PARTS = []


def sc_lots():
    """Five parts in time order: 200 points of lot 1; a configuration of lot 2 and
    200 points; 200 points more than 10 km away; an identity of another monitor, its
    configuration (still lot 2, as a monitor writes one when it starts) and 200
    points; a configuration of lot 3 and 50 points. Every tenth point is a fix
    group. The expected output names each part's first and last point index."""
    w = LogWriter()
    c = Clock()
    wk = Walker()
    parts = []
    n = [0]

    def run(count, seed):
        first = n[0]
        for k in range(count):
            if k % 10 == 0:
                w.add(fix_group(*wk.next(), c.tick()))
            else:
                w.add(point_record(24, *wk.next(), c.tick(), seed=seed, fert1=2000,
                                   fert2=700, presc=(5, seed, 2000, 700)))
            n[0] += 1
        parts.append((first, n[0] - 1))
    w.add(info_record(15, kind=7, pdate=packed_date(10, 6, 21), b13=11, b14=22))
    w.add(cfg_record(22, w1=1))
    run(200, 55)
    w.add(cfg_record(22, w1=2))
    run(200, 56)
    wk.lat += 0.2                       # about 22 km north
    run(200, 57)
    w.add(info_record(15, kind=7, pdate=packed_date(20, 9, 23), b13=33, b14=44,
                      ivalue=2))
    w.add(cfg_record(22, w1=2))
    run(200, 58)
    w.add(cfg_record(22, w1=3))
    run(50, 59)
    LOTS_PARTS[:] = parts

    def check(r):
        _expect(len(r.points) == n[0], "every point kept")
        _expect([cf[CFG_INDEX[5]] for cf in r.cfgs] == [1, 2, 2, 3], "lot numbers")
        _expect(len(r.infos) == 2, "two identities")
    return "lots.gbd", w.blob(), -3, 9, check


def sc_upper_txt():
    """A log named with an upper-case ".TXT": read as a log, not as a dump."""
    w = LogWriter()
    c = Clock()
    wk = Walker()
    w.add(fix_group(*wk.next(), c.tick()))
    w.add(point_record(24, *wk.next(), c.tick()))

    def check(r):
        _expect(len(r.points) == 2, "log")
    return "upper_txt.TXT", w.blob(), -3, 9, check


def sc_txt_dump(outdir):
    """A ".txt" point dump with both line forms and lines that give no point."""
    pts = []
    lines = ["Kestra point dump", ""]

    def long_line(kind, ptype, x, y, alt, spd, hms, dmy, satfix, satview, fix, pdop,
                  seed, rpm, e1, e2, alarm, e3, tail=""):
        s = ("%d %d %.9f,%.9f,%s,%s,%02d:%02d:%02d,%02d/%02d/%04d,%d,%d,%d,%s,%u,%u,%u,"
             "0x%X,0x%X,0x%X%s" % (kind, ptype, x, y, alt, spd, hms[0], hms[1], hms[2],
                                  dmy[0], dmy[1], dmy[2], satfix, satview, fix, pdop,
                                  seed, rpm, e1, e2, alarm, e3, tail))
        p = new_point()
        p[K], p[PT], p[X], p[Y] = kind, ptype, float("%.9f" % x), float("%.9f" % y)
        p[ALT], p[SPD], p[PDOP] = f32(float(alt)), f32(float(spd)), f32(float(pdop))
        p[SEC] = hms[0] * 3600 + hms[1] * 60 + hms[2]
        p[DAY] = day_number(dmy[2], dmy[1], dmy[0])
        p[SATFIX], p[SATVIEW], p[FIXMODE] = satfix, satview, fix
        p[SEED], p[RPM], p[EX1], p[EX2], p[ALARM], p[EX3] = seed, rpm, e1, e2, alarm, e3
        return s, p

    for k in range(5):
        s, p = long_line(1, 2 if k % 2 else 1, -58.5 + k * 1e-5, -34.5 - k * 2e-5,
                         "25.5", "7.3", (9, 10, k), (15, 10, 2024), 9, 11, 3, "1.6",
                         55 + k, 1200, 100, 10, 0x40 | k, 0xAB)
        lines.append(s)
        pts.append(p)
    s, p = long_line(2, 3, -58.4, -34.6, "-3.25", "0", (23, 59, 59), (29, 2, 2024), 0,
                     0, 0, "0", 0, 0, 0, 0, 0xFFFFFFFF, 0, tail=" trailing text")
    lines.append(s)
    pts.append(p)
    # short form, at least 44 characters
    s = "-58.512345678,-34.512345678,25.5,7.3,43200,45580"
    p = new_point()
    p[X], p[Y], p[ALT], p[SPD], p[SEC], p[DAY] = (-58.512345678, -34.512345678,
                                                   f32(25.5), f32(7.3), 43200, 45580)
    lines.append(s)
    pts.append(p)
    # short form written with more digits
    s = "-58.5000000000001,-34.4999999999999,100.125,12.75,86400,45581"
    p = new_point()
    p[X], p[Y], p[ALT], p[SPD], p[SEC], p[DAY] = (-58.5000000000001, -34.4999999999999,
                                                   f32(100.125), f32(12.75), 86400, 45581)
    lines.append(s)
    pts.append(p)
    # no point: shorter than 44 characters (though it would convert)
    lines.append("-58.5,-34.5,25.5,7.3,43200,45580")
    # no point: a long line whose last value is missing
    bad, _ = long_line(1, 1, -58.5, -34.5, "25.5", "7.3", (9, 10, 0), (15, 10, 2024), 9,
                       11, 3, "1.6", 55, 1200, 100, 10, 0x40, 0xAB)
    lines.append(bad[:bad.rindex(",")])
    lines.append("this line is long enough but holds no numbers at all, none")
    s, p = long_line(1, 6, -58.6, -34.4, "0.1", "12.5", (0, 0, 0), (1, 1, 2001), 12,
                     12, 2, "0.8", 16383, 65535, 255, 40, 0x8000, 0x7F)
    lines.append(s)
    pts.append(p)
    text = "\n".join(lines) + "\n"
    res = Result()
    res.points = pts
    fname = "txt_dump.txt"
    with open(os.path.join(outdir, fname), "w", newline="\n") as f:
        f.write(text)
    write_expected(os.path.join(outdir, "txt_dump.expected"), fname, -3, 9, res)
    with open(os.path.join(outdir, "txt_dump.points"), "wb") as f:
        for q in pts:
            f.write(pack_point(q))
    return res


def sc_sample(count=3000):
    """A plausible sowing: passes up and down a field near -34.5, -58.5."""
    rnd = random.Random(20241015)
    w = LogWriter()
    c = Clock(datetime.datetime(2024, 10, 15, 12, 10, 0))
    w.add(info_record(15, kind=7, major=0x34, minor=12, rev=0x45))
    w.add(cfg_record(22, b6=1, w1=1024, b7=16, w10=525, b29=1))
    w.add(state_record(14, v1=120, v5=16, v6=2))
    width_m = 16 * 0.525
    pass_len = 380.0
    lat0, lon0 = -34.5020, -58.5030
    m_per_deg_lon = 111320.0 * math.cos(math.radians(34.5))
    n = 0
    npass = 0
    marked = 0
    while n < count:
        east = npass * width_m
        north = npass % 2 == 0
        dist = 0.0
        while dist < pass_len and n < count:
            spd = rnd.gauss(7.2, 0.25)
            dist += spd / 3.6
            y = dist if north else pass_len - dist
            lat = lat0 + y * DEG_PER_M
            lon = lon0 + east / m_per_deg_lon + rnd.gauss(0, 0.05) / m_per_deg_lon
            when = c.tick()
            raw_speed = safe_speed(int(round(spd * 10)))
            if n % 10 == 0:
                mark = rnd.random() < 0.01 and marked < 5
                marked += mark
                w.add(fix_group(lat, lon, when, alt=int(2500 + y * 0.2), speed=raw_speed,
                                pdop=rnd.randint(6, 10), dop1=rnd.randint(5, 8),
                                dop2=rnd.randint(4, 7), satview=rnd.randint(9, 12),
                                fixmode=3, satfix=rnd.randint(7, 10), marked=mark))
                n += 1
                continue
            alarm = 0x40 if rnd.random() > 0.01 else 0x41
            seed = int(round(rnd.gauss(58, 2)))
            w.add(point_record(24, lat, lon, when, speed=raw_speed,
                               alt=int(2500 + y * 0.2), pdop=rnd.randint(6, 10),
                               satview=rnd.randint(9, 12), fixmode=3,
                               satfix=rnd.randint(7, 10), extra1=rnd.randint(90, 110),
                               extra2=rnd.randint(0, 20), alarm=alarm, seed=seed,
                               ptbits=0, rpm=int(spd * 4), fert1=rnd.randint(1900, 2100),
                               fert2=rnd.randint(700, 800), extra7=10,
                               presc=(17, 58, 2000, 750)))
            n += 1
            if n % 60 == 0:
                w.add(state_record(14, v1=rnd.randint(110, 130), v2=rnd.randint(0, 9),
                                   v5=16, v6=rnd.randint(0, 8)))
        c.tick(25)   # the turn at the headland
        npass += 1
    return "sample.gbd", w.blob(), -3, 9, None


def big_log(count):
    """About 64 bytes of log per point: one fix group and seven type-24 points in
    the first 368 bytes of each block. Returns (data, first points, last points)."""
    per_block = 8
    nblocks = (count + per_block - 1) // per_block
    data = bytearray(nblocks * 512)
    c = Clock(datetime.datetime(2024, 10, 15, 12, 0, 0))
    lat = -34.52
    lon = -58.52
    n = 0
    for b in range(nblocks):
        off = b * 512
        for k in range(per_block):
            if n >= count:
                break
            lat += 2.0 * DEG_PER_M
            if lat > -34.48:
                lat = -34.52
                lon += 8.4 * DEG_PER_M
            when = c.tick()
            if k == 0:
                rec = fix_group(lat, lon, when)
            else:
                rec = point_record(24, lat, lon, when, seed=50 + (n % 7), fert1=2000,
                                   fert2=700, ptbits=n % 4, speed=70,
                                   presc=(1, 58, 2000, 700))
            data[off:off + len(rec)] = rec
            off += len(rec)
            n += 1
    return bytes(data)


SCENARIOS = {
    "fixgroup": sc_fixgroup,
    "localtime_west": lambda: sc_localtime(-3),
    "localtime_east": lambda: sc_localtime(3),
    "gen1": sc_gen1,
    "gen2": sc_gen2,
    "gen3": sc_gen3,
    "skip_reject": sc_skip_reject,
    "stamps": sc_stamps,
    "stamps_empty": sc_stamps_empty,
    "seed_delay": sc_seed_delay,
    "fert_delay": sc_fert_delay,
    "coarse_ring": sc_coarse_ring,
    "delay_cap": sc_delay_cap,
    "partial_block": sc_partial_block,
    "partial_tail": sc_partial_tail,
    "garbage": sc_garbage,
    "upper_txt": sc_upper_txt,
    "lots": sc_lots,
    "txt_dump": None,
    "sample": None,
    "big": None,
}


def run_scenario(name, outdir, count=None):
    os.makedirs(outdir, exist_ok=True)
    if name == "txt_dump":
        return sc_txt_dump(outdir)
    if name == "sample":
        fname, data, gmt, delay, check = sc_sample(count or 3000)
        return write_scenario(outdir, "sample", fname, data, gmt, delay)
    if name == "big":
        count = count or 1000000
        data = big_log(count)
        fname = "big.gbd"
        with open(os.path.join(outdir, fname), "wb") as f:
            f.write(data)
        res = big_expected(data, count)
        idx = sorted(set(list(range(min(3, count))) +
                         list(range(max(0, count - 3), count))))
        write_expected(os.path.join(outdir, "big.expected"), fname, -3, 9, res,
                       partial=idx)
        return res
    fname, data, gmt, delay, check = SCENARIOS[name]()
    notes = ()
    if name == "lots":
        notes = ["part %d %d %d" % (i + 1, a, b) for i, (a, b) in enumerate(LOTS_PARTS)]
    res = write_scenario(outdir, name, fname, data, gmt, delay, notes=notes)
    if check:
        check(res)
    return res


def big_expected(data, count):
    """Expected result of the big log: decoded in full when small, else only the
    first and last blocks are decoded (every point of the log is kept, and the
    corrections of the first and last points depend only on their own blocks'
    neighbours, so the summary stays exact)."""
    if count <= 50000:
        return decode_log(data, -3, 9)
    head = Decoder(-3, 9).decode(data[:4 * 512])
    res = Result()
    res.points = [None] * count
    res.points[0:len(head.points)] = head.points
    tail_blocks = 8
    start = len(data) - tail_blocks * 512
    tail = Decoder(-3, 9).decode(data[start:])
    res.points[count - len(tail.points):] = tail.points
    # positions only: the day count and seconds of tail points come from the data
    return res


# ---------------------------------------------------------------------------
# Reading an expected file back (used by the self-test; shows the format).

def read_expected(path):
    res = Result()
    info = {}
    with open(path) as f:
        for line in f:
            a = line.split()
            if not a or a[0].startswith("#"):
                continue
            if a[0] in ("file", "settings", "counts"):
                info[a[0]] = a[1:]
            elif a[0] == "width":
                res.width = int(a[1])
            elif a[0] == "P":
                p = []
                for name, tok in zip(PT_FIELDS, a[2:]):
                    if name in PT_DOUBLES:
                        p.append(float(tok))
                    elif name in PT_FLOATS:
                        p.append(f32(float(tok)))
                    else:
                        p.append(int(tok))
                _expect(len(p) == 31, "31 point fields")
                res.points.append(p)
            elif a[0] in "CSI":
                vals = [int(t) for t in a[2:]]
                {"C": res.cfgs, "S": res.states, "I": res.infos}[a[0]].append(vals)
    return info, res


def self_test():
    import tempfile
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    # record lengths and sums
    check(record_size(0x27) == 32 and record_size(0x19) == 0 and record_size(0) == 0,
          "record sizes")
    check([record_size(t) for t in range(32)] ==
          [0, 8, 8, 8, 8, 8, 32, 32, 8, 16, 16, 48, 40, 48, 8, 16, 16, 48, 40, 48, 8, 16,
           48, 40, 48] + [0] * 7, "length table")
    check(sum_ok(bytes([1, 2, 3, 4, 5, 6, 7, 0xE4])), "sum example")
    check(not sum_ok(bytes([1, 0, 0, 0, 0, 0, 0, 0])) and sum_ok(b""), "sum examples")
    # coordinates
    v, ok = coord_value(bytes([0x22, 0xB2, 0x10, 0x27]), 0, True)
    check(ok and v == -(34 + 50 / 60 + 10 / 3600), "coordinate 22 B2 10 27")
    check(not coord_value(bytes([0x22, 0xBD, 0x10, 0x27]), 0, True)[1], "61 minutes")
    check(not coord_value(coord_raw(34, 0, 60000, False), 0, True)[1], "60000")
    check(coord_value(coord_raw(0, 30, 0, True), 0, True)[0] == -0.5, "-0.5")
    for val in (-34.5, -58.123456, 12.0000001, 0.0, -179.99999):
        b = coord_bytes(val)
        back = coord_value(b, 0, False)[0]
        check(abs(back - val) <= 0.0005 / 3600 + 1e-12, "coordinate round trip %r" % val)
    # local time
    check(local_time(1, 0, 0, 2005, 3, 2, -3) == (79200, day_number(2005, 3, 1)), "west")
    check(local_time(23, 0, 0, 2005, 12, 31, 3) == (7200, day_number(2006, 1, 1)), "east")
    check(local_time(21, 0, 0, 2005, 12, 31, 3) == (86400, day_number(2005, 12, 31)),
          "86400")
    check(day_number(2036, 2, 5) == 49710 and day_number(2000, 12, 5) == 36865, "days")
    check(49709 * 86400 + 86400 < 2 ** 32 < 49710 * 86400 + 86400, "2036")
    # identity checks
    check(info_valid([0, 0, 5, 0, 32] + [0] * 10) and
          not info_valid([0, 0, 5, 0, 33] + [0] * 10), "identity kind 5")
    # a round trip of every field of a type-24 point
    d = Decoder(-3, 0)
    rec = point_record(24, -34.25, -58.75, (2024, 10, 15, 12, 0, 0), speed=123, alt=4567,
                       pdop=11, satview=10, fixmode=2, satfix=9, extra1=7, extra2=40,
                       alarm=0xBEEF, seed=0x3FFF, ptbits=1, rpm=54321, extra3=1,
                       extra4=2, extra5=3, extra6=4, fert1=65535, fert2=4321, extra7=127,
                       presc=(1, 2, 3, 65535))
    check(sum_ok(rec) and len(rec) == 48, "type 24 length and sum")
    blk = bytearray(512)
    blk[0:48] = rec
    res = d.decode(bytes(blk))
    p = res.points[0] if res.points else None
    want = [1, 5, -34.25, -58.75, 32400, day_number(2024, 10, 15), f32(456.7), f32(12.3),
            9, 10, 2, 0.0, 0.0, f32(2.2), 0, 7, 40, 0xBEEF, 1, 2, 3, 4, 0x3FFF, 54321,
            65535, 4321, 254, 1, 2, 3, 65535]
    check(p == want, "type 24 round trip: %r" % (p,))
    # configuration examples: 8 rows of 500 mm gives 4999; type 17 with 0x00, 0x3C 6999
    for rec, width in ((cfg_record(6, b9=8, b10=100), 4999),
                       (cfg_record(17, b8=0, b11=0x3C), 6999)):
        blk = bytearray(512)
        blk[0:len(rec)] = rec
        check(Decoder().decode(bytes(blk)).width == width, "width %d" % width)
    for b25, ok in ((243, False), (244, True), (12, True)):
        blk = bytearray(512)
        rec = cfg_record(6, b9=8, b25=b25)
        blk[0:32] = rec
        check(len(Decoder().decode(bytes(blk)).cfgs) == int(ok), "byte 25 = %d" % b25)
    # every scenario: its own checks, and the expected file reads back exactly
    with tempfile.TemporaryDirectory() as tmp:
        for name in SCENARIOS:
            try:
                count = 5000 if name in ("big",) else None
                res = run_scenario(name, tmp, count)
                info, back = read_expected(os.path.join(tmp, name + ".expected"))
                if name != "big":
                    check(back.points == res.points, name + ": points read back")
                    raw = open(os.path.join(tmp, name + ".points"), "rb").read()
                    check(raw == b"".join(pack_point(q) for q in res.points),
                          name + ": raw points")
                else:
                    full = decode_log(open(os.path.join(tmp, "big.gbd"), "rb").read(),
                                      -3, 9)
                    check(len(full.points) == 5000, "big: every point kept")
                    check(back.points == full.points[:3] + full.points[-3:],
                          "big: summary points")
                check((back.cfgs, back.states, back.infos, back.width) ==
                      (res.cfgs, res.states, res.infos, res.width), name + ": tables")
                check(info["counts"] == [str(len(res.points)), str(len(res.cfgs)),
                                         str(len(res.states)), str(len(res.infos))],
                      name + ": counts")
            except (AssertionError, Ambiguous) as e:
                failures.append("%s: %s" % (name, e))
    # the big summary for a count above the full-decode limit matches a full decode
    data = big_log(60000)
    full = decode_log(data, -3, 9)
    summ = big_expected(data, 60000)
    check(len(full.points) == 60000 and summ.points[:3] == full.points[:3] and
          summ.points[-3:] == full.points[-3:], "big summary")
    for f in failures:
        print("FAIL", f)
    print("self-test: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 0 if not failures else 1


def main(argv):
    args = argv[1:]
    if args == ["--list"]:
        print("\n".join(SCENARIOS))
        return 0
    if args == ["--self-test"]:
        return self_test()
    count = None
    if "--count" in args:
        i = args.index("--count")
        try:
            count = int(args[i + 1])
        except (IndexError, ValueError):
            sys.stderr.write(__doc__)
            return 2
        if count < 1:
            sys.stderr.write("--count must be positive\n")
            return 2
        del args[i:i + 2]
    if len(args) != 2 or (args[0] not in SCENARIOS and args[0] != "all"):
        sys.stderr.write(__doc__)
        return 2
    names = [n for n in SCENARIOS if n != "big"] if args[0] == "all" else [args[0]]
    for n in names:
        run_scenario(n, args[1], count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
