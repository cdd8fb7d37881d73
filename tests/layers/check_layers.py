#!/usr/bin/env python3
"""Holds the layers of the source tree.

  check_layers.py --root <source tree> [--libraries <file>] [--qt-free-binaries <file>]

Checks, and prints one line per fault (exit status 1 when there is any):
  - every #include "<folder>/<file>" of a project folder against the matrix of
    folders it may include (ALLOWED below);
  - no Qt header (<Q...>, <Qt...>) outside platform/ (tests and bench aside);
  - with --libraries (lines "<library> <folder> <deps...>", written by CMake):
    each library declares exactly the project libraries whose headers its
    folder includes;
  - with --qt-free-binaries (one file per line): none of these binaries loads
    a Qt library (read from its dynamic section with readelf);
  - narrow string and character literals of the code that clang also builds
    (every layer folder, and tests/fuzz) hold only ASCII: other characters are
    written as octal escapes of their Windows-1252 byte ("operaci\\363n"), so
    every compiler gives the same bytes. --fix-literals rewrites them so.

A folder's library is named by its path with '/' as '_' (foundation/draw ->
foundation_draw, platform/net -> platform_net); a top folder by its name.
"""
import argparse
import os
import re
import subprocess
import sys

PLATFORM_PLAIN = ["platform/vcl", "platform/win", "platform/net"]
PLATFORM_ALL = PLATFORM_PLAIN + ["platform/gdi", "platform/ui"]
FOUNDATION = PLATFORM_PLAIN + ["foundation"]
DRAWING = PLATFORM_ALL + ["foundation", "foundation/draw"]

# Folder -> the folders its files may include (its own folder is always allowed).
ALLOWED = {
    "platform/vcl": [],
    "platform/win": ["platform/vcl"],
    "platform/net": ["platform/vcl", "platform/win"],
    "platform/gdi": ["platform/vcl", "platform/win"],
    "platform/ui": ["platform/vcl", "platform/win", "platform/gdi"],
    "foundation": PLATFORM_PLAIN,
    "foundation/draw": DRAWING,
    "gis": FOUNDATION,
    "gis/draw": DRAWING + ["gis"],
    "formats": FOUNDATION + ["gis"],
    "formats/draw": DRAWING + ["gis", "formats"],
    "seedlog": FOUNDATION + ["gis", "formats"],
    "seedlog/draw": DRAWING + ["gis", "gis/draw", "formats", "formats/draw", "seedlog"],
    "map": DRAWING + ["gis", "gis/draw", "formats", "formats/draw", "seedlog", "seedlog/draw"],
    "card": DRAWING + ["seedlog"],
    "update": FOUNDATION,
    "update/ui": DRAWING + ["update"],
    "app": DRAWING + ["gis", "gis/draw", "formats", "formats/draw", "seedlog", "seedlog/draw", "map",
                      "card", "update", "update/ui"],
}
# Includes tolerated for now, each with the reason; printed on every run.
TOLERATED = {
}
# Libraries linked for definitions, not for headers: drawing members declared in a
# folder's headers and defined in its drawing library.
LINK_ONLY = {
    ("map", "gis_draw"): "TPointArray's drawing members are declared in gis/ and defined in gis/draw/",
    ("map", "seedlog_draw"): "the selections' drawing members are declared in seedlog/ and defined in seedlog/draw/",
    ("map", "formats_draw"): "CImg::Capture and CSRMFile::SaveFile of a bitmap are declared in formats/ and defined in formats/draw/",
}
# Folders whose files may include anything of the project.
ANYTHING = ["tests", "bench"]
# Every folder of the project that holds code; includes of other first
# components (third-party folders) are not ours to check.
PROJECT_TOPS = {"platform", "foundation", "gis", "formats", "seedlog", "map", "card", "update", "app",
                "resources", "tests", "bench"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inc")
SKIP_DIRS = {".git", "__pycache__"}

# Files whose narrow literals may still hold characters outside ASCII, with the reason.
LITERALS_TOLERATED = {
    "foundation/draw/Bitmap.cpp": "being reworked with the drawing layer",
}
# Folders under tests whose code clang builds too.
CLANG_TESTS = ["tests/fuzz"]

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_RE = re.compile(r"^Q[A-Za-z]|^Qt[A-Za-z]*/")


def layer_of(path):
    """The matrix folder of a path relative to the root: the longest key that
    is a prefix of its folder; None when none is."""
    folder = os.path.dirname(path)
    best = None
    for key in list(ALLOWED) + ANYTHING:
        if folder == key or folder.startswith(key + "/"):
            if best is None or len(key) > len(best):
                best = key
    return best


def library_of(folder):
    """The library of a folder: its path with '/' as '_'."""
    return folder.replace("/", "_")


def source_files(root):
    for top in sorted(PROJECT_TOPS):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build"))
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXT):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def includes(full):
    """(line number, kind '<' or '"', path) of every include of a file."""
    with open(full, "rb") as f:
        for number, raw in enumerate(f, 1):
            line = raw.decode("utf-8", "replace")
            m = INCLUDE_RE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def check_tree(root):
    """Faults of the includes, and for each matrix folder the set of matrix
    folders its files include."""
    faults = []
    used = {}
    tolerated = set()
    for rel, full in source_files(root):
        layer = layer_of(rel)
        for number, kind, target in includes(full):
            where = "%s:%d" % (rel, number)
            if kind == "<":
                if QT_RE.match(target) and not rel.startswith("platform/") and layer not in ANYTHING:
                    faults.append("%s: Qt header <%s> outside platform/" % (where, target))
                continue
            if "/" not in target or target.split("/")[0] not in PROJECT_TOPS:
                continue  # beside the file, or not a project folder
            if layer is None:
                faults.append("%s: %s lies in no known layer" % (where, rel))
                continue
            target_layer = layer_of(target)
            if target_layer is None:
                continue
            if layer in ANYTHING:
                continue
            used.setdefault(layer, set()).add(target_layer)
            if (layer, target_layer) in TOLERATED:
                tolerated.add((layer, target_layer))
                continue
            if target_layer != layer and target_layer not in ALLOWED[layer]:
                faults.append('%s: %s/ may not include "%s" (%s/ is not below it)'
                              % (where, layer, target, target_layer))
    for (layer, target_layer), why in sorted(TOLERATED.items()):
        if (layer, target_layer) in tolerated:
            print("note: %s/ still includes %s/ (tolerated: %s)" % (layer, target_layer, why))
        else:
            print("note: %s/ no longer includes %s/: remove it from TOLERATED" % (layer, target_layer))
    return faults, used


def literal_spans(text):
    """(start, end, prefix, raw) of every string and character literal of a C++
    source text; start and end enclose the quotes."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c in "\"'":
            # The encoding prefix and R of raw strings stand just before the quote.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            prefix = text[k:i]
            if c == "'" and prefix and not re.fullmatch(r"u8|u|U|L", prefix):
                i += 1  # a digit separator (1'000) or an identifier's quote
                continue
            if c == '"' and prefix.endswith("R") and re.fullmatch(r"(u8|u|U|L)?R", prefix):
                m = re.match(r'"([^()\\\s]{0,16})\(', text[i:])
                if m:
                    close = ")" + m.group(1) + '"'
                    j = text.find(close, i + len(m.group(0)))
                    j = n if j < 0 else j + len(close)
                    yield i, j, prefix[:-1], True
                    i = j
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            yield i, min(j + 1, n), prefix if re.fullmatch(r"u8|u|U|L", prefix or "-") else "", False
            i = j + 1
        else:
            i += 1


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def clang_built(rel, layer):
    return (layer is not None and layer not in ANYTHING) or any(rel.startswith(t + "/") for t in CLANG_TESTS)


def check_literals(root, fix=False):
    """Narrow literals holding characters outside ASCII; with fix, rewrites
    them as octal escapes of their Windows-1252 bytes where they can be."""
    faults = []
    for rel, full in source_files(root):
        if not clang_built(rel, layer_of(rel)):
            continue
        with open(full, "rb") as f:
            data = f.read()
        if max(data, default=0) < 0x80:
            continue
        text = data.decode("utf-8", "replace")
        out, last, changed = [], 0, False
        for start, end, prefix, raw in literal_spans(text):
            body = text[start:end]
            if prefix or all(ord(ch) < 0x80 for ch in body):
                continue
            if rel in LITERALS_TOLERATED:
                continue
            fixed = None
            if fix and not raw:
                try:
                    fixed = "".join(ch if ord(ch) < 0x80 else "\\%03o" % ch.encode("cp1252")[0] for ch in body)
                except UnicodeEncodeError:
                    fixed = None
            if fixed is None:
                faults.append("%s:%d: narrow literal %s holds characters outside ASCII (write them as octal escapes"
                              " of their Windows-1252 bytes, or run check_layers.py --fix-literals)"
                              % (rel, line_of(text, start), body))
                continue
            out.append(text[last:start])
            out.append(fixed)
            last = end
            changed = True
        if changed:
            out.append(text[last:])
            with open(full, "wb") as f:
                f.write("".join(out).encode("utf-8"))
            print("rewrote the literals of %s" % rel)
    return faults


def check_libraries(lines, used):
    """Each library's project DEPS against the libraries its folder includes."""
    faults = []
    libs = {}
    for line in lines:
        parts = line.split()
        if len(parts) >= 2:
            libs[parts[0]] = (parts[1], parts[2:])
    for name, (folder, deps) in sorted(libs.items()):
        if folder not in used:
            continue  # no file that includes another folder yet
        declared = {d for d in deps if d in libs}
        needed = {library_of(f) for f in used[folder] if f != folder}
        missing = needed - declared
        extra = {d for d in declared - needed if (name, d) not in LINK_ONLY}
        unknown = {n for n in missing if n not in libs}
        # A library this configuration does not build (no GUI) cannot be declared.
        missing -= unknown
        if missing:
            faults.append("%s (%s/): includes headers of %s but does not declare it in DEPS"
                          % (name, folder, " ".join(sorted(missing))))
        if extra:
            faults.append("%s (%s/): declares %s in DEPS without including its headers"
                          % (name, folder, " ".join(sorted(extra))))
    return faults


def needed_libraries(binary):
    out = subprocess.run(["readelf", "-d", "-W", binary], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=False, timeout=60)
    if out.returncode != 0:
        return None
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out.stdout.decode("utf-8", "replace"))


def check_binaries(paths):
    faults = []
    for path in paths:
        needed = needed_libraries(path)
        if needed is None:
            faults.append("%s: cannot read its dynamic section" % path)
            continue
        qt = [n for n in needed if n.startswith("libQt")]
        if qt:
            faults.append("%s: links only code that does not draw, yet loads %s" % (path, " ".join(qt)))
    return faults


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True)
    ap.add_argument("--libraries")
    ap.add_argument("--qt-free-binaries")
    ap.add_argument("--fix-literals", action="store_true")
    args = ap.parse_args(argv)

    faults, used = check_tree(args.root)
    faults += check_literals(args.root, args.fix_literals)
    if args.libraries:
        with open(args.libraries, encoding="utf-8") as f:
            faults += check_libraries(f.read().splitlines(), used)
    if args.qt_free_binaries:
        with open(args.qt_free_binaries, encoding="utf-8") as f:
            paths = [p for p in f.read().splitlines() if p.strip()]
        faults += check_binaries(paths)
    for fault in faults:
        print(fault)
    if faults:
        print("%d layering fault(s)" % len(faults))
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
