#!/usr/bin/env python3
"""Reads the prescription test-point block the way the other program does.

The block is 62 bytes, little-endian and packed:
  0  int32   dose marker (100)
  4  4 x f64 doses of products 1..4 (-1 where there is none)
  36 int32   position marker (100)
  40 int32   longitude in milli-arc-seconds
  44 int32   latitude in milli-arc-seconds
  48 int32   100
  52 6 x u8  hour, minute, second, year (low 8 bits), month, day
  58 int32   0x40000000

Usage: srm_block_reader.py <file under /dev/shm>
Prints one "name=value" line per field.
"""
import struct
import sys

LAYOUT = struct.Struct("<i4di3i6Bi")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if len(data) < LAYOUT.size:
        print("short=%d" % len(data))
        return 1
    (dose_marker, d1, d2, d3, d4, pos_marker, lon, lat, hundred,
     hour, minute, second, year, month, day, tail) = LAYOUT.unpack_from(data, 0)
    print("size=%d" % LAYOUT.size)
    print("dose_marker=%d" % dose_marker)
    print("doses=%r,%r,%r,%r" % (d1, d2, d3, d4))
    print("position_marker=%d" % pos_marker)
    print("lon_mas=%d" % lon)
    print("lat_mas=%d" % lat)
    print("hundred=%d" % hundred)
    print("time=%02d:%02d:%02d" % (hour, minute, second))
    print("date=%02d/%02d/%02d" % (day, month, year))
    print("tail=0x%08X" % (tail & 0xFFFFFFFF))
    return 0


if __name__ == "__main__":
    sys.exit(main())
