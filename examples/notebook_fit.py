"""A fit as a notebook makes it: two training sets, a validation set,
bounds and priors as dicts, a bootstrap and a cross-validation, the report.

    PYTHONPATH=build/default/python python3 examples/notebook_fit.py \
        [OUT_DIR] [PARTS_DIR]

Splits S66x8 into three run folders (PARTS_DIR, default OUT_DIR/parts):
curves 1-25 and 26-50 to fit, 51-66 to judge. Writes OUT_DIR/fit.json
(the results file of --json) and OUT_DIR/fit.html (the report), and
prints the parameters with their intervals. The same run from the command
line, in PARTS_DIR:

    tarnel -C a --train b --validate v --optimizer least-squares \
        --bounds bounds.txt --prior prior.txt --bootstrap 20 \
        --cross-validate 5 --json fit.json

with bounds.txt and prior.txt holding the dicts below as lines.
"""
import pathlib
import shutil
import sys

import tarnel

here = pathlib.Path(__file__).resolve().parent
out_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path()
parts = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else out_dir / "parts"
s66 = here / "s66x8"


def part(name, first, last):
    """Points first..last (from 1) of S66x8 as a run folder of its own."""
    folder = parts / name
    folder.mkdir(parents=True, exist_ok=True)
    for listing in ("QM.txt", "molfile.txt", "molfile1.txt"):
        lines = (s66 / listing).read_text().splitlines()[first - 1:last]
        (folder / listing).write_text("\n".join(lines) + "\n")
        if listing != "QM.txt":
            for geometry in lines:
                shutil.copy(s66 / geometry.strip(), folder)
    control = (s66 / "input").read_text().splitlines()
    control[3], control[5] = "1", str(last - first + 1)
    (folder / "input").write_text("\n".join(control) + "\n")
    shutil.copy(s66 / "parameter.txt", folder)
    return tarnel.read_set(folder)


# Eight points a curve.
a, b, v = part("a", 1, 200), part("b", 201, 400), part("v", 401, 528)
print(a, b, v, sep="\n")
print(a.to_dataframe().head())

start = a.model()
bounds = {"C d": (0.01, 5), "H d": (0.01, 5)}
prior = {"* d": 0.5, "* r": 0.2, "O a": (12.0, 0.3)}
result = tarnel.fit(start, [a, b], validate=[v], optimizer="least-squares",
                    bounds=bounds, prior=prior, bootstrap=20,
                    cross_validate=5)
print(result.summary())
print(result.intervals.to_string())
result.write_results(out_dir / "fit.json")
result.write_report(out_dir / "fit.html")
