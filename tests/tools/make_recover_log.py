#!/usr/bin/env python3
"""Writes a monitor log for the recovery tests with the log encoder's records.

Usage: make_recover_log.py OUT YEAR MONTH DAY HOUR MINUTE SECOND BLOCKS [STEP]

The log holds BLOCKS 512-byte blocks of sealed type-12 point records (twelve a
block, zero-filled tail), the first dated at the given local time and each next
record STEP seconds later (default 10). Every block therefore starts with a
dated record, so the recovery can date each one.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gbd_encoder as enc  # noqa: E402

import datetime  # noqa: E402


def main(argv):
    if len(argv) not in (9, 10):
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    y, mo, d, h, mi, s, blocks = (int(v) for v in argv[2:9])
    step = int(argv[9]) if len(argv) == 10 else 10
    t = datetime.datetime(y, mo, d, h, mi, s)
    w = enc.LogWriter()
    per_block = 512 // 40
    for b in range(blocks):
        w.new_block()
        for k in range(per_block):
            when = (t.year, t.month, t.day, t.hour, t.minute, t.second)
            w.add(enc.point_record(12, -34.5 - b * 1e-4, -58.5 - k * 1e-4, when, seed=40 + k))
            t += datetime.timedelta(seconds=step)
    with open(out, "wb") as f:
        f.write(w.blob())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
