#!/usr/bin/env python3
"""The OpenMM export run by the real OpenMM: openmm_engine_test.py TARNEL.

For every form, both modes and the cases where a pair takes several
parameter entries, colliding joins included, the exported module is used
exactly as the README's recipe says: a System with one particle per atom,
add_to_system with the atom names and the two molecules' indices, a Context
on the Reference platform, positions in nm. The potential energy of each
data point must equal the results file's model energy to 1e-9 relative.
OpenMM is Debian's python3-simtk (scripts/install-deps.sh test), a module
of Debian's Python, on which CTest runs the Python tests.
"""
import importlib.util
import os
import shutil
import sys
import tempfile
import unittest


def find_openmm():
    try:
        import openmm
        return openmm
    except ImportError:
        pass
    try:
        from simtk import openmm
        return openmm
    except ImportError:
        return None


openmm = find_openmm()
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_fixtures as fx  # noqa: E402
import tarnel_testlib as lib  # noqa: E402

WORST = {}


def load(path):
    found = importlib.util.spec_from_file_location("tarnel_model", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def energy(model, first, second):
    """The README's recipe: kJ/mol of one data point."""
    atoms = first + second
    names = [a[0] for a in atoms]
    system = openmm.System()
    for _ in atoms:
        system.addParticle(1.0)
    model.add_to_system(system, names, range(len(first)),
                        range(len(first), len(atoms)))
    context = openmm.Context(system, openmm.VerletIntegrator(1.0),
                             openmm.Platform.getPlatformByName("Reference"))
    context.setPositions([openmm.Vec3(x / 10, y / 10, z / 10)
                          for _, x, y, z in atoms])
    state = context.getState(getEnergy=True)
    return state.getPotentialEnergy().value_in_unit(
        openmm.unit.kilojoule_per_mole)


@unittest.skipIf(openmm is None, "OpenMM (Debian package python3-simtk) is "
                 "not installed; .ci/run installs it")
class OpenmmEngine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_every_form_and_case(self):
        for case in fx.CASES:
            for form in fx.FORMS:
                with self.subTest(case=case, form=form):
                    run = fx.run_case(lib.TARNEL, case, form, os.path.join(
                        self.tmp, case + "-" + form))
                    p = run["process"]
                    # A one-way collision is refused for LAMMPS only.
                    if case != "comb-collision-one-way":
                        self.assertEqual(p.returncode, 0, p.stderr)
                    model = load(os.path.join(run["dir"], "model.py"))
                    worst = 0.0
                    for k, ((first, second), ours) in enumerate(
                            zip(run["points"], run["model"]), 1):
                        theirs = energy(model, first, second)
                        self.assertAlmostEqual(
                            theirs, ours, delta=1e-9 * abs(ours),
                            msg="%s %s point %d" % (case, form, k))
                        worst = max(worst, abs(theirs - ours) / abs(ours))
                    WORST[(case, form)] = worst


if __name__ == "__main__":
    lib.take_arguments()
    result = unittest.main(exit=False).result
    for (case, form), w in sorted(WORST.items()):
        print("openmm %-26s %-8s largest relative difference %.3g"
              % (case, form, w))
    sys.exit(not result.wasSuccessful())
