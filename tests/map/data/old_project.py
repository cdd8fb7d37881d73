#!/usr/bin/env python3
"""Builds a project file of an older layout from a current record stream.

usage: old_project.py STREAM OUT LAYOUT

LAYOUT: 3.0.0 (no version word), 4.6.1, 4.6.2-6, 4.6.2-7, 4.9.0, 4.10.0,
4.11.0. The records the layouts do not change are taken as they are from
STREAM (a plain record stream of the current layout); the result is stored
in a "Gz10" container (zlib level 3).
"""
import struct
import sys
import zlib


def version(a, b, c):
    return 0x80000000 | a << 16 | b << 8 | c


def dpcl_end(data, pos):
    assert data[pos:pos + 5] == b'DPCL\0'
    n = struct.unpack_from('<I', data, pos + 5)[0]
    pos += 9
    for _ in range(n):
        pos += 12
        pos = data.index(b'\0', pos) + 1
    return pos


def main():
    stream, out, layout = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(stream, 'rb').read()
    assert data[:5] == b'DGMT\0'
    settings = data[9:18]                       # line style, map type, white background
    pos = 18
    classes = []
    for _ in range(8):
        end = dpcl_end(data, pos)
        classes.append(data[pos:end])
        pos = end
    view = data[pos:pos + 32]
    rest = data[pos + 32:]
    srm = rest.index(b'SRM \0')
    before_count, after_count = rest[:srm - 4], rest[srm:]

    six = [classes[i] for i in (0, 1, 2, 3, 6, 7)]
    seven = [classes[i] for i in (0, 1, 2, 3, 4, 6, 7)]
    layouts = {
        '3.0.0': (None, six, False),
        '4.6.1': (version(4, 6, 1), six, False),
        '4.6.2-6': (version(4, 6, 2), six, True),
        '4.6.2-7': (version(4, 6, 2), seven, True),
        '4.9.0': (version(4, 9, 0), seven, True),
        '4.10.0': (version(4, 10, 0), classes, True),
        '4.11.0': (version(4, 11, 0), classes, True),
    }
    word, stored, with_count = layouts[layout]
    header = b'DGMT\0' + (struct.pack('<I', word) if word is not None else b'') + settings
    header += b''.join(stored) + view
    body = before_count + (rest[srm - 4:srm] if with_count else b'') + after_count
    plain = header + body
    packed = zlib.compress(plain, 3)
    open(out, 'wb').write(b'Gz10' + struct.pack('<I', len(plain)) + packed)


if __name__ == '__main__':
    main()
