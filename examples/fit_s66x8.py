"""Morse against exp6 on S66x8, judged on curves the fits did not see.

    PYTHONPATH=build/default/python python3 examples/fit_s66x8.py [OUT_DIR]

Reads the S66x8 folder, holds every fourth dissociation curve out, fits
both forms to the rest by least squares, prints each form's RMSE on the
training and the held-out curves and draws both models against the reference
on the held-out curves to OUT_DIR/s66x8-forms.png (default: the current
folder). Each step is what a notebook cell would hold.
"""
import pathlib
import sys

import matplotlib
matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt
import numpy as np

import tarnel

here = pathlib.Path(__file__).resolve().parent
out_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path()

s66 = tarnel.read_set(here / "s66x8")
held_out = s66.curves % 4 == 0  # curves count from 1
train, test = s66.subset(~held_out), s66.subset(held_out)
print(f"{s66}: {len(train)} points to fit, {len(test)} held out")

start = s66.model()  # morse, combination rules, UFF starting values
fits = {}
for form in ("morse", "exp6"):
    fits[form] = tarnel.fit(start.with_form(form), train, validate=[test],
                            optimizer="least-squares")

print(f"{'form':6} {'train RMSE':>11} {'held-out RMSE':>14}  (kJ/mol)")
for form, result in fits.items():
    held = result.validation[test.folder]
    print(f"{form:6} {result.rmse:11.3f} {held['rmse']:14.3f}   {result.end}")
print(fits["exp6"].parameters)

fig, ax = plt.subplots(figsize=(5, 5))
for form, style in (("morse", "C0o"), ("exp6", "C3^")):
    ax.plot(test.target, fits[form].model.energies(test), style, ms=3,
            label=form)
low, high = test.target.min(), test.target.max()
ax.plot([low, high], [low, high], "k-", lw=0.8)
ax.set_xlabel("reference minus Coulomb / kJ/mol")
ax.set_ylabel("model / kJ/mol")
ax.set_title("S66x8, held-out curves")
ax.legend()
fig.tight_layout()
picture = out_dir / "s66x8-forms.png"
fig.savefig(picture, dpi=120)
print(f"wrote {picture}")
