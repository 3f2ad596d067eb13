#!/usr/bin/env python3
"""Copies the pictures named in data/symbols/icons.tsv from an unpacked
OpenMoji package (npm package "openmoji", folder color/svg) into
data/symbols/svg/, together with the licence text.

Run once when the selection changes; the copied SVG files are committed, so
the build needs no network:

    npm pack openmoji@17.0.0 && tar xzf openmoji-17.0.0.tgz
    tools/extract_symbols.py package
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SYMBOLS = os.path.join(HERE, "..", "data", "symbols")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: extract_symbols.py OPENMOJI_PACKAGE_DIR")
    pkg = sys.argv[1]
    src_dir = os.path.join(pkg, "color", "svg")
    out_dir = os.path.join(SYMBOLS, "svg")
    os.makedirs(out_dir, exist_ok=True)
    wanted = set()
    with open(os.path.join(SYMBOLS, "icons.tsv"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            wanted.add(line.split("\t")[1])
    missing = [s for s in sorted(wanted) if not os.path.exists(os.path.join(src_dir, s))]
    if missing:
        sys.exit("not in the package: " + ", ".join(missing))
    for old in os.listdir(out_dir):
        if old not in wanted:
            os.remove(os.path.join(out_dir, old))
    for s in sorted(wanted):
        shutil.copyfile(os.path.join(src_dir, s), os.path.join(out_dir, s))
    shutil.copyfile(os.path.join(pkg, "LICENSE.txt"), os.path.join(SYMBOLS, "LICENSE.txt"))
    print(f"{len(wanted)} pictures in {out_dir}")


if __name__ == "__main__":
    main()
