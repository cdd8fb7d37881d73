#!/usr/bin/env python3
"""Makes the signed installers the update tests serve, in the folder given.

A tiny PE file is written here; a test CA and two publishers ("Tellurion"
and "Otro") are made with openssl; copies are signed with osslsigncode:
  good.exe     signed by Tellurion
  other.exe    signed by Otro
  changed.exe  good.exe with one byte changed after signing
  unsigned.exe the PE file alone
  ca.crt       the trusted CA
"""
import os
import struct
import subprocess
import sys


def pe_file(size):
    raw = max(0x200, (size + 0x1FF) & ~0x1FF)
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    opt = struct.pack("<HBBIIIIII", 0x10B, 1, 0, raw, 0, 0, 0x1000, 0x1000, 0x2000)
    opt += struct.pack("<IIIHHHHHHIIIIHHIIIIII", 0x400000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0,
                       0x1000 + ((raw + 0xFFF) & ~0xFFF), 0x200, 0, 2, 0, 0x100000, 0x1000,
                       0x100000, 0x1000, 0, 16)
    opt += bytes(16 * 8)
    sec = struct.pack("<8sIIIIIIHHI", b".text", raw, 0x1000, raw, 0x200, 0, 0, 0, 0, 0x60000020)
    hdr = bytes(dos) + coff + opt + sec
    hdr += bytes(0x200 - len(hdr))
    body = bytearray((i * 7) & 0xFF for i in range(raw))
    body[0] = 0xC3
    return hdr + bytes(body)


CNF = """[req]
distinguished_name=dn
[dn]
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[pub]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda n: os.path.join(out, n)
    with open(p("ca.cnf"), "w") as f:
        f.write(CNF)
    with open(p("unsigned.exe"), "wb") as f:
        f.write(pe_file(120000))
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.crt"),
        "-days", "30", "-subj", "/CN=Test CA", "-config", p("ca.cnf"), "-extensions", "ca")
    for name in ("Tellurion", "Otro"):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"), "-out", p(name + ".csr"),
            "-subj", "/CN=" + name, "-config", p("ca.cnf"))
        run("openssl", "x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-out", p(name + ".crt"), "-days", "30", "-extfile", p("ca.cnf"), "-extensions", "pub")
    for name, signer in (("good.exe", "Tellurion"), ("other.exe", "Otro")):
        if os.path.exists(p(name)):
            os.remove(p(name))
        run("osslsigncode", "sign", "-certs", p(signer + ".crt"), "-key", p(signer + ".key"), "-n", "Tellurion",
            "-in", p("unsigned.exe"), "-out", p(name))
    data = bytearray(open(p("good.exe"), "rb").read())
    data[0x300] ^= 1
    with open(p("changed.exe"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
