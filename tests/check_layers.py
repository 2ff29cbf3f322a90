#!/usr/bin/env python3
"""Fails when an #include in src/ points up or sideways in the layer order.

check_layers.py SRC_DIR

driver -> report -> fitting -> potentials -> sets -> geometry -> core: a
unit may include its own folder and any folder below it, nothing else. The
report is made from what the fit found, so it sits above the fitting; the
readers of data points fill their point sets from the geometry alone.
"""
import os
import re
import sys

RANK = {"core": 0, "geometry": 1, "sets": 2, "potentials": 3, "fitting": 4,
        "report": 5, "driver": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def check(src):
    faults = []
    for folder, _, files in os.walk(src):
        rel = os.path.relpath(folder, src)
        here = rel.split(os.sep)[0] if rel != "." else None
        for name in sorted(files):
            path = os.path.join(folder, name)
            if here is None:
                # main.cpp: above every layer.
                continue
            if here not in RANK:
                faults.append(f"{path}: folder '{here}' has no layer")
                continue
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target not in RANK:
                        faults.append(f"{path}:{n}: includes '{target}/', "
                                      "which has no layer")
                    elif target != here and RANK[target] >= RANK[here]:
                        way = "sideways" if RANK[target] == RANK[here] else "up"
                        faults.append(f"{path}:{n}: {here}/ includes "
                                      f"{target}/ ({way})")
    return faults


def main():
    faults = check(sys.argv[1])
    for f in sorted(faults):
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
