#!/usr/bin/env python3
"""Damages a FAT12/16/32 volume image in one chosen way, for the checker's tests.

  fat_corrupt.py IMAGE KIND

KIND is one of the names handled in damage() below. The image is a bare
volume (boot sector at offset 0). Files named by the damage are the
fixture's: A.BIN (a file of several clusters), LONG_N~1.TXT (a long name of
two slots), A_LONG~1.TXT (a long name of three slots), PIC.JPG and SUB (a directory holding DEEP\\X.TXT).
"""
import struct
import sys


class Volume:
    def __init__(self, path):
        self.path = path
        self.f = open(path, "r+b")
        b = self.read(0, 512)
        self.boot = bytearray(b)
        self.bps, = struct.unpack_from("<H", b, 11)
        self.spc = b[13]
        self.reserved, = struct.unpack_from("<H", b, 14)
        self.fats = b[16]
        self.root_entries, = struct.unpack_from("<H", b, 17)
        t16, = struct.unpack_from("<H", b, 19)
        t32, = struct.unpack_from("<I", b, 32)
        self.total = t16 or t32
        f16, = struct.unpack_from("<H", b, 22)
        f32, = struct.unpack_from("<I", b, 36)
        self.fat32 = f16 == 0
        self.fat_sectors = f16 or f32
        self.fat_start = self.reserved * self.bps
        self.fat_bytes = self.fat_sectors * self.bps
        self.root_start = self.fat_start + self.fats * self.fat_bytes
        self.data_start = self.root_start + (self.root_entries * 32 + self.bps - 1) // self.bps * self.bps
        self.cluster = self.bps * self.spc
        self.clusters = (self.total * self.bps - self.data_start) // self.cluster
        self.bits = 32 if self.fat32 else (12 if self.clusters < 4085 else 16)
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if self.fat32 else 0

    def read(self, off, n):
        self.f.seek(off)
        return self.f.read(n)

    def write(self, off, data):
        self.f.seek(off)
        self.f.write(bytes(data))

    def get(self, c, copy=0):
        base = self.fat_start + copy * self.fat_bytes
        if self.bits == 12:
            w, = struct.unpack("<H", self.read(base + c * 3 // 2, 2))
            return (w >> 4) if c & 1 else (w & 0xFFF)
        if self.bits == 16:
            return struct.unpack("<H", self.read(base + c * 2, 2))[0]
        return struct.unpack("<I", self.read(base + c * 4, 4))[0] & 0x0FFFFFFF

    def set(self, c, v, copies=None):
        for copy in (range(self.fats) if copies is None else copies):
            base = self.fat_start + copy * self.fat_bytes
            if self.bits == 12:
                off = base + c * 3 // 2
                w, = struct.unpack("<H", self.read(off, 2))
                w = ((w & 0x000F) | (v << 4)) if c & 1 else ((w & 0xF000) | v)
                self.write(off, struct.pack("<H", w & 0xFFFF))
            elif self.bits == 16:
                self.write(base + c * 2, struct.pack("<H", v))
            else:
                self.write(base + c * 4, struct.pack("<I", v))

    def eoc(self):
        return {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[self.bits]

    def cstart(self, c):
        return self.data_start + (c - 2) * self.cluster

    def chain(self, start):
        out = []
        c = start
        while 2 <= c < self.clusters + 2 and len(out) <= self.clusters:
            out.append(c)
            c = self.get(c)
        return out

    def dir_offsets(self, start):
        if start == 0 and not self.fat32:
            return [self.root_start + 32 * i for i in range(self.root_entries)]
        if start == 0:
            start = self.root_cluster
        return [self.cstart(c) + k for c in self.chain(start) for k in range(0, self.cluster, 32)]

    def find(self, name, start=0):
        name = name.encode().ljust(11)
        for off in self.dir_offsets(start):
            e = self.read(off, 32)
            if e[:11] == name and e[11] != 0x0F:
                return off, bytearray(e)
        raise KeyError(name)

    def free_slot(self, start=0):
        for off in self.dir_offsets(start):
            e = self.read(off, 32)
            if e[0] in (0, 0xE5):
                return off
        raise KeyError("no free slot")

    @staticmethod
    def start_of(e):
        return struct.unpack_from("<H", e, 26)[0] | (struct.unpack_from("<H", e, 20)[0] << 16)


def short(name):
    base, _, ext = name.partition(".")
    return base.ljust(8) + ext.ljust(3)


def damage(v, kind):
    a_off, a = v.find(short("A.BIN"))
    a_chain = v.chain(Volume.start_of(a))
    sub_off, sub = v.find(short("SUB"))
    if kind == "media_byte":
        v.write(21, b"\xE0")
    elif kind == "fat_first":
        for copy in range(v.fats):
            v.set(0, 0x0F0 if v.bits == 12 else 0xFF0 if v.bits == 16 else 0x0FFFFFF0, [copy])
    elif kind == "fats_differ":
        v.set(a_chain[1], v.eoc(), [1])
    elif kind == "link_out_of_range":
        v.set(a_chain[1], v.clusters + 20)
    elif kind == "link_one":
        v.set(a_chain[1], 1)
    elif kind == "link_free":
        # A.BIN's second cluster links on into a free cluster; the rest of its chain is lost.
        free = next(c for c in range(2, v.clusters + 2) if v.get(c) == 0)
        v.set(a_chain[1], free)
    elif kind == "circular":
        v.set(a_chain[-1], a_chain[0])
    elif kind == "chain_longer":
        struct.pack_into("<I", a, 28, v.cluster // 2)
        v.write(a_off, a)
    elif kind == "chain_shorter":
        struct.pack_into("<I", a, 28, len(a_chain) * v.cluster + 3 * v.cluster)
        v.write(a_off, a)
    elif kind == "crosslink_first":
        t_off, t = v.find(short("PIC.JPG"))
        struct.pack_into("<H", t, 26, a_chain[0] & 0xFFFF)
        struct.pack_into("<H", t, 20, a_chain[0] >> 16)
        v.write(t_off, t)
    elif kind == "crosslink_further":
        # PIC.JPG's single cluster links on into A.BIN's second cluster.
        t_off, t = v.find(short("PIC.JPG"))
        v.set(Volume.start_of(t), a_chain[1])
    elif kind == "bad_name":
        t_off, t = v.find(short("PIC.JPG"))
        t[2] = ord("*")
        v.write(t_off, t)
    elif kind == "duplicate_name":
        t_off, t = v.find(short("PIC.JPG"))
        t[:11] = short("A.BIN").encode()
        v.write(t_off, t)
    elif kind == "missing_dots":
        for name in (".", ".."):
            off, e = v.find(name, Volume.start_of(sub))
            v.write(off, b"\xE5")
    elif kind == "root_dot":
        off = v.free_slot()
        e = bytearray(32)
        e[:11] = short(".").encode()
        e[11] = 0x10
        v.write(off, e)
    elif kind == "labels":
        for label in ("FIRST", "SECOND"):
            off = v.free_slot()
            e = bytearray(32)
            e[:11] = label.ljust(11).encode()
            e[11] = 0x08
            v.write(off, e)
    elif kind == "subdir_label":
        off = v.free_slot(Volume.start_of(sub))
        e = bytearray(32)
        e[:11] = b"SUBLABEL   "
        e[11] = 0x08
        v.write(off, e)
    elif kind == "bad_time":
        struct.pack_into("<HH", a, 22, 0xFFFF, 0x01A0)
        v.write(a_off, a)
    elif kind == "lfn_checksum":
        off, e = v.find(short("LONG_N~1.TXT"))
        slot = bytearray(v.read(off - 32, 32))
        slot[13] ^= 0x55
        v.write(off - 32, slot)
    elif kind == "lfn_gap":
        # The middle one of three long-name slots is deleted.
        off, e = v.find(short("A_LONG~1.TXT"))
        slots = [bytearray(v.read(off - 32 * k, 32)) for k in (1, 2, 3)]
        if [s[0] for s in slots] != [0x01, 0x02, 0x43]:
            raise SystemExit("A_LONG~1.TXT has no long name of three slots")
        slots[1][0] = 0xE5
        v.write(off - 64, slots[1])
    elif kind in ("lfn_first_gone", "lfn_number_zero"):
        # Of A_LONG~1.TXT's three slots, the start slot is deleted or numbered 0.
        off, e = v.find(short("A_LONG~1.TXT"))
        slot = bytearray(v.read(off - 96, 32))
        slot[0] = 0x40 if kind == "lfn_number_zero" else 0xE5
        v.write(off - 96, slot)
    elif kind == "lfn_overwritten":
        # A_LONG~1.TXT's short entry was written over the slot next to it.
        off, e = v.find(short("A_LONG~1.TXT"))
        v.write(off - 32, e)
        v.write(off, b"\xE5")
    elif kind == "lfn_split_bad_name":
        # A deleted entry lies between A_LONG~1.TXT's slots and its short
        # entry, whose name holds a character no name may hold.
        off, e = v.find(short("A_LONG~1.TXT"))
        dead = bytearray(32)
        dead[0] = 0xE5
        dead[1:11] = b"OLDFILETXT"
        dead[11] = 0x20
        v.write(off - 32, dead)
        e[3] = ord("?")
        v.write(off, e)
    elif kind == "start_free":
        free = next(c for c in range(2, v.clusters + 2) if v.get(c) == 0)
        struct.pack_into("<H", a, 26, free & 0xFFFF)
        struct.pack_into("<H", a, 20, free >> 16)
        v.write(a_off, a)
    elif kind == "lfn_slot_fields":
        # Byte 12 and the start field of a long-name slot must be 0.
        off, e = v.find(short("LONG_N~1.TXT"))
        slot = bytearray(v.read(off - 32, 32))
        slot[12] = 0x33
        struct.pack_into("<H", slot, 26, 0x1234)
        v.write(off - 32, slot)
    elif kind == "lost_chain":
        v.write(a_off, b"\xE5")
    elif kind == "lost_dir":
        v.write(sub_off, b"\xE5")
    elif kind == "free_cycle":
        free = [c for c in range(2, v.clusters + 2) if v.get(c) == 0][:2]
        v.set(free[0], free[1])
        v.set(free[1], free[0])
    elif kind == "fsinfo_count":
        fi, = struct.unpack_from("<H", v.boot, 48)
        v.write(fi * v.bps + 488, struct.pack("<I", 12345))
        bk, = struct.unpack_from("<H", v.boot, 50)
    elif kind == "fsinfo_signature":
        fi, = struct.unpack_from("<H", v.boot, 48)
        v.write(fi * v.bps, b"XXXX")
    elif kind == "backup_differs":
        bk, = struct.unpack_from("<H", v.boot, 50)
        v.write(bk * v.bps + 3, b"OTHEROEM")
    elif kind == "backup_missing":
        v.write(50, struct.pack("<H", 0))
    elif kind == "label_mismatch":
        # The boot record names a label the root does not hold; the backup says the same.
        off = 64 + 7 if v.fat32 else 36 + 7
        v.write(off, b"WRONGLABEL ")
        bk, = struct.unpack_from("<H", v.boot, 50)
        if v.fat32 and bk:
            v.write(bk * v.bps + off, b"WRONGLABEL ")
    elif kind == "fat_too_small":
        # The volume (and its image) grows past the clusters its FAT can number.
        q = v.fat_bytes * 8 // v.bits - 2
        total = (v.data_start + (q + 16) * v.cluster + v.bps - 1) // v.bps
        if total <= 0xFFFF and not v.fat32:
            v.write(19, struct.pack("<H", total))
            v.write(32, struct.pack("<I", 0))
        else:
            v.write(19, struct.pack("<H", 0))
            v.write(32, struct.pack("<I", total))
        if v.fat32:
            bk, = struct.unpack_from("<H", v.boot, 50)
            v.write(bk * v.bps + 19, v.read(19, 2))
            v.write(bk * v.bps + 32, v.read(32, 4))
        v.f.truncate(max(total * v.bps, v.f.seek(0, 2)))
    elif kind == "zero_boot":
        v.write(0, bytes(512))
    elif kind == "fs_type":
        off = 64 + 18 if v.fat32 else 36 + 18
        v.write(off, b"BOGUS   ")
    elif kind == "volume_id":
        off = 64 + 3 if v.fat32 else 36 + 3
        v.write(off, bytes(4))
    else:
        raise SystemExit("unknown damage " + kind)


def main():
    v = Volume(sys.argv[1])
    damage(v, sys.argv[2])
    v.f.close()


if __name__ == "__main__":
    main()
