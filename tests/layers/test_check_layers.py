#!/usr/bin/env python3
"""Plants faults in a small copy of the layout and checks that check_layers.py
finds each one, and passes the same tree without them.

  test_check_layers.py <scratch folder>
"""
import contextlib
import io
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_layers  # noqa: E402


def check(args):
    """Runs the checker in this process: (exit status, what it printed)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        rc = check_layers.main(args)
    return rc, out.getvalue()

CLEAN = {
    "platform/vcl/AnsiString.h": '#pragma once\n#include <string>\n',
    "platform/gdi/Gdi.cpp": '#include "platform/gdi/Gdi.h"\n#include "platform/vcl/AnsiString.h"\n#include <QImage>\n',
    "platform/gdi/Gdi.h": '#pragma once\n',
    "foundation/MemStream.h": '#pragma once\n#include "platform/vcl/AnsiString.h"\n',
    "foundation/draw/Bitmap.h": '#pragma once\n#include "platform/gdi/Gdi.h"\n#include "foundation/MemStream.h"\n',
    "gis/Zoom.h": '#pragma once\n#include "foundation/MemStream.h"\n#include <cmath>\n',
    "gis/draw/ZoomBitMap.h": '#pragma once\n#include "gis/Zoom.h"\n#include "foundation/draw/Bitmap.h"\n',
    "formats/Shp.cpp": '#include "gis/Zoom.h"\n#include "foundation/MemStream.h"\n',
    "map/View.cpp": '#include "gis/draw/ZoomBitMap.h"\n#include "formats/Shp.h"\n',
    "card/Fat.cpp": '#include "foundation/MemStream.h"\n'
                    '// Comments may say "Tama\u00f1o" as they like.\n'
                    'const char8_t* u = u8"a\u00f1o"; const wchar_t* w = L"a\u00f1o"; const char* r = "\\363";\n'
                    'int big = 1\'000\'000; const char* s = R"x(plain)x";\n',
    "tests/fuzz/fuzz_x.cpp": "",
    "tests/gis/zoom_test.cpp": '#include "map/View.h"\n#include <QWidget>\n',
}
LIBRARIES = [
    "platform_vcl platform/vcl",
    "platform_gdi platform/gdi platform_vcl Qt6::Gui",
    "foundation foundation platform_vcl ZLIB::ZLIB",
    "foundation_draw foundation/draw foundation platform_gdi",
    "gis gis foundation",
    "gis_draw gis/draw gis foundation_draw",
    "formats formats gis foundation",
    "map map gis_draw formats",
    "card card foundation",
]

# (what, file, text appended, libraries replaced, the fault's words)
PLANTS = [
    ("upward include", "foundation/MemStream.h", '#include "gis/Zoom.h"\n', None,
     'foundation/ may not include "gis/Zoom.h"'),
    ("Qt header in gis", "gis/Zoom.h", "#include <QPainter>\n", None, "Qt header <QPainter> outside platform/"),
    ("Qt module header in gis", "gis/Zoom.h", "#  include <QtGui/QImage>\n", None,
     "Qt header <QtGui/QImage> outside platform/"),
    ("drawing from gis", "gis/Zoom.h", '#include "foundation/draw/Bitmap.h"\n', None,
     'gis/ may not include "foundation/draw/Bitmap.h"'),
    ("sibling includes upward", "gis/Zoom.h", '#include "formats/Shp.h"\n', None, 'gis/ may not include'),
    ("card reads the map", "card/Fat.cpp", '#include "map/View.h"\n', None, 'card/ may not include'),
    ("platform above itself", "platform/vcl/AnsiString.h", '#include "platform/gdi/Gdi.h"\n', None,
     'platform/vcl/ may not include'),
    ("declared but unused", None, None, ("gis gis foundation", "gis gis foundation foundation_draw"),
     "gis (gis/): declares foundation_draw in DEPS without including its headers"),
    ("raw literal in gis", "gis/Zoom.h", 'const char* k = "Tama\u00f1o inv\u00e1lido";\n', None,
     'gis/Zoom.h:4: narrow literal "Tama\u00f1o inv\u00e1lido" holds characters outside ASCII'),
    ("raw character literal in a fuzz target", "tests/fuzz/fuzz_x.cpp", "char c = '\u00f1';\n", None,
     "tests/fuzz/fuzz_x.cpp:1: narrow literal"),
    ("included but undeclared", None, None, ("formats formats gis foundation", "formats formats gis"),
     "formats (formats/): includes headers of foundation but does not declare it in DEPS"),
]


def make_tree(root, extra_file=None, extra_text=None):
    shutil.rmtree(root, ignore_errors=True)
    for rel, text in CLEAN.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text + (extra_text if rel == extra_file else ""))


def run(root, libraries):
    lib_file = os.path.join(root, "libraries.txt")
    with open(lib_file, "w", encoding="utf-8") as f:
        f.write("\n".join(libraries) + "\n")
    return check(["--root", os.path.join(root, "src"), "--libraries", lib_file])


def main():
    scratch = sys.argv[1]
    failures = []
    make_tree(os.path.join(scratch, "src"))
    rc, text = run(scratch, LIBRARIES)
    if rc != 0:
        failures.append("clean tree refused:\n" + text)
    for what, rel, append, libs, words in PLANTS:
        make_tree(os.path.join(scratch, "src"), rel, append)
        libraries = LIBRARIES
        if libs:
            libraries = [libs[1] if line == libs[0] else line for line in LIBRARIES]
        rc, text = run(scratch, libraries)
        if rc == 0 or (words and words not in text):
            failures.append("%s: not found (status %d):\n%s" % (what, rc, text))
    # A binary that loads Qt, listed as Qt-free, is refused.
    qt_binaries = [p for p in ("/usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6",) if os.path.exists(p)]
    if qt_binaries:
        make_tree(os.path.join(scratch, "src"))
        listing = os.path.join(scratch, "binaries.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("\n".join(qt_binaries) + "\n")
        rc, text = check(["--root", os.path.join(scratch, "src"), "--qt-free-binaries", listing])
        if rc == 0 or "loads libQt6" not in text:
            failures.append("a binary that loads Qt passed:\n" + text)
    # The fixer turns raw literals into octal escapes of their Windows-1252 bytes.
    make_tree(os.path.join(scratch, "src"), "gis/Zoom.h", 'const char* k = "Tama\u00f1o \u20ac";\n')
    rc, text = check(["--root", os.path.join(scratch, "src"), "--fix-literals"])
    with open(os.path.join(scratch, "src", "gis", "Zoom.h"), encoding="utf-8") as f:
        fixed = f.read()
    if rc != 0 or 'const char* k = "Tama\\361o \\200";' not in fixed:
        failures.append("literals not fixed:\n" + text + fixed)
    for f in failures:
        print(f)
    print("%d of %d planted faults missed" % (len(failures), len(PLANTS) + 3))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
