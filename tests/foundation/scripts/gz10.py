#!/usr/bin/env python3
"""Packs and unpacks "Gz10" containers with Python's zlib.

  gz10.py pack <plain> <container> [level]
  gz10.py unpack <container> <plain>

unpack exits with 1 when the tag, the stored length or the stream is wrong.
"""
import struct
import sys
import zlib


def main(argv):
    if len(argv) >= 4 and argv[1] == "pack":
        data = open(argv[2], "rb").read()
        level = int(argv[4]) if len(argv) > 4 else 6
        with open(argv[3], "wb") as f:
            f.write(b"Gz10" + struct.pack("<I", len(data)) + zlib.compress(data, level))
        return 0
    if len(argv) == 4 and argv[1] == "unpack":
        blob = open(argv[2], "rb").read()
        if len(blob) < 8 or blob[:4] != b"Gz10":
            return 1
        (n,) = struct.unpack("<I", blob[4:8])
        d = zlib.decompressobj()
        data = d.decompress(blob[8:])
        if not d.eof or len(data) != n:
            return 1
        with open(argv[3], "wb") as f:
            f.write(data)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
