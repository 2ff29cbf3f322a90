#!/usr/bin/env python3
"""The tutorial in docs/guide.md runs as written and prints what it shows.

    doc_guide_test.py TARNEL ROOT

Every ```sh block of the guide runs, in order, in one bash session started
at ROOT (the top of the source tree), with TARNEL's folder in place of
build/default; what a block prints (standard output and error) must equal
the plain ``` block that follows it, line by line with trailing blanks
dropped, and a block followed by none must print nothing. Exits 77 (a skip)
when LAMMPS or OpenMM is missing.
"""

import os
import re
import shutil
import subprocess
import sys

MARK = "=== tarnel guide block %d ==="


def blocks(text):
    """(code, expected output or None) for every sh block."""
    fences = re.findall(r"^```(\w*)\n(.*?)^```\n", text, re.M | re.S)
    out = []
    for k, (kind, body) in enumerate(fences):
        if kind != "sh":
            continue
        after = fences[k + 1] if k + 1 < len(fences) else None
        out.append((body, after[1] if after and after[0] == "" else None))
    return out


def main():
    tarnel, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    have_openmm = subprocess.run(
        ["/usr/bin/python3", "-c", "import openmm"],
        capture_output=True).returncode == 0
    if shutil.which("lmp") is None or not have_openmm:
        print("skipped: the guide runs LAMMPS (lmp) and OpenMM")
        return 77
    with open(os.path.join(root, "docs", "guide.md"), encoding="utf-8") as f:
        guide = f.read()
    found = blocks(guide)
    faults = []
    # The guide's LAMMPS input is the recipe of docs/engines.md, word for word.
    with open(os.path.join(root, "docs", "engines.md"), encoding="utf-8") as f:
        recipe = f.read().split("<!-- lammps recipe -->", 1)[1]
    recipe = recipe.split("```", 2)[1].split("\n", 1)[1]
    if "<<'EOF'\n" + recipe + "EOF\n" not in guide:
        faults.append("the guide's point.in is not the LAMMPS recipe of "
                      "docs/engines.md")
    script = ["set -euo pipefail"]
    for k, (code, _) in enumerate(found):
        code = code.replace('"$PWD/build/default:$PATH"',
                            '"%s:$PATH"' % os.path.dirname(tarnel))
        script += ["echo '%s'" % (MARK % k), code]
    run = subprocess.run(["bash", "-c", "\n".join(script) + "\n"], cwd=root,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True)
    printed = re.split(r"^=== tarnel guide block (\d+) ===\n", run.stdout,
                       flags=re.M)
    outputs = {int(printed[i]): printed[i + 1]
               for i in range(1, len(printed), 2)}
    for k, (code, expected) in enumerate(found):
        if k not in outputs:
            faults.append("block %d did not run:\n%s" % (k, code))
            break
        got = [l.rstrip() for l in outputs[k].splitlines()]
        want = [l.rstrip() for l in (expected or "").splitlines()]
        if got != want:
            faults.append("block %d:\n%s\nprinted:\n%s\nthe guide shows:\n%s"
                          % (k, code, "\n".join(got), "\n".join(want)))
    if run.returncode != 0:
        faults.append("the guide's commands ended with status %d"
                      % run.returncode)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
