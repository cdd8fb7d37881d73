#!/usr/bin/env python3
"""Writes the logs of the main window's lot tests with the log encoder's record
builders: OUTDIR/three_lots.gbd (lots 1, 2 and 3; lot 2 sown without seed),
OUTDIR/one_lot.gbd (a single lot without seed). Every configuration record
carries the alarm-enable bits 0, 3 and 8 (0x0109)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
import gbd_encoder as g  # noqa: E402

ALARMS = 0x0109


def write(path, lots):
    w = g.LogWriter()
    c = g.Clock()
    wk = g.Walker()
    w.add(g.info_record(15, kind=7))
    for lot, seed in lots:
        w.add(g.cfg_record(22, w1=lot, w19=ALARMS))
        for k in range(200):
            if k % 10 == 0:
                w.add(g.fix_group(*wk.next(), c.tick()))
            else:
                w.add(g.point_record(24, *wk.next(), c.tick(), seed=seed, fert1=2000 if seed else 0,
                                     fert2=700 if seed else 0, alarm=0x40 | (k % 16)))
    with open(path, 'wb') as f:
        f.write(w.blob())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, 'three_lots.gbd'), [(1, 55), (2, 0), (3, 57)])
    write(os.path.join(out, 'one_lot.gbd'), [(7, 0)])
    return 0


if __name__ == '__main__':
    sys.exit(main())
