#!/usr/bin/env python3
"""Makes tests/gis/data/proj_cases.txt, PROJ's answers for the projection checks.

  proj_cases.py <gis_tests binary>

Runs the checks (ProjCheck.*) in record mode to list every point they ask for,
then asks cct (proj-bin) for them, one run per pipeline, and writes the table
the checks read. Run it again when a check asks for other points.
"""
import collections
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "proj_cases.txt")


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "points.txt")
        env = dict(os.environ, TELLURION_PROJ_RECORD=record, LC_ALL="C")
        # The checks fail in record mode (they see their input back): only the list counts.
        subprocess.run([binary, "--gtest_filter=ProjCheck.*"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600, check=False)
        with open(record, encoding="ascii") as f:
            keys = f.read().splitlines()
    runs = collections.OrderedDict()
    for key in keys:
        run, point = key.split("|")
        runs.setdefault(run, [])
        if point not in runs[run]:
            runs[run].append(point)

    lines = ["# PROJ's answers for tests/gis/proj_check_test.cpp, made by tests/gis/scripts/proj_cases.py",
             "# with %s." % subprocess.run(["cct", "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                           check=False).stdout.decode().strip().splitlines()[0]]
    for run, points in runs.items():
        tokens = run.split()
        args = ["cct", "-d", "10"] + (["-I"] if tokens[0] == "-I" else []) + tokens[1:]
        text = "".join(p + " 0 0\n" for p in points)
        out = subprocess.run(args, input=text.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, LC_ALL="C"), timeout=600, check=True)
        answers = [l.split()[:2] for l in out.stdout.decode().splitlines() if l.strip()]
        if len(answers) != len(points):
            sys.exit("cct answered %d of %d points for %s" % (len(answers), len(points), run))
        lines.append("> " + run)
        for p, (x, y) in zip(points, answers):
            lines.append("%s %s %s" % (p, x, y))
    with open(OUT, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    print("%d runs, %d points -> %s" % (len(runs), sum(len(p) for p in runs.values()), os.path.normpath(OUT)))


if __name__ == "__main__":
    main()
