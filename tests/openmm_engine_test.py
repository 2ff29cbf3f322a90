#!/usr/bin/env python3
"""The OpenMM export run by the real OpenMM: openmm_engine_test.py TARNEL.

For every form, both modes and the cases where a pair takes several
parameter entries, colliding joins included, the exported module is used
exactly as the README's recipe says: a System with one particle per atom,
add_to_system with the atom names and the two molecules' indices (and the
charges, with --export-coulomb), a Context on the Reference platform,
positions in nm. The potential energy of each data point must equal the
results file's model energy (plus its Coulomb energy with --export-coulomb)
to 1e-9 relative.
OpenMM is Debian's python3-simtk, which .ci/run installs.
"""
import importlib.util
import os
import re
import shutil
import subprocess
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


def energy(model, first, second, names=None):
    """The README's recipe: kJ/mol of one data point."""
    atoms = first + second
    names = names or [a[0] for a in atoms]
    system = openmm.System()
    for _ in atoms:
        system.addParticle(1.0)
    model.add_to_system(system, names, range(len(first)),
                        range(len(first), len(atoms)),
                        charges=[a[4] for a in atoms])
    context = openmm.Context(system, openmm.VerletIntegrator(1.0),
                             openmm.Platform.getPlatformByName("Reference"))
    context.setPositions([openmm.Vec3(x / 10, y / 10, z / 10)
                          for _, x, y, z, _ in atoms])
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
                for coulomb in (False, True):
                    with self.subTest(case=case, form=form, coulomb=coulomb):
                        self.check(case, form, coulomb)

    def check(self, case, form, coulomb):
        run = fx.run_case(lib.TARNEL, case, form, os.path.join(
            self.tmp, case + "-" + form + ("-coulomb" if coulomb else "")),
            coulomb)
        p = run["process"]
        # A one-way collision is refused for LAMMPS only.
        if case != "comb-collision-one-way":
            self.assertEqual(p.returncode, 0, p.stderr)
        model = load(os.path.join(run["dir"], "model.py"))
        self.assertEqual(model.COULOMB, coulomb)
        worst = 0.0
        for k, ((first, second), pair, qq) in enumerate(
                zip(run["points"], run["model"], run["coulomb"]), 1):
            ours = pair + qq if coulomb else pair
            if coulomb:
                self.assertNotEqual(qq, 0.0)
            theirs = energy(model, first, second)
            self.assertAlmostEqual(theirs, ours, delta=1e-9 * abs(ours),
                                   msg="%s %s point %d" % (case, form, k))
            worst = max(worst, abs(theirs - ours) / abs(ours))
        WORST[(case, form, coulomb)] = worst

    def test_other_particles_add_no_coulomb_exceptions(self):
        # The model's molecules beside particles of the rest of a system:
        # the Coulomb force excludes the pairs within each molecule and no
        # more, and the energy is the point's own.
        run = fx.run_case(lib.TARNEL, "pair", "lj",
                          os.path.join(self.tmp, "beside"), coulomb=True)
        self.assertEqual(run["process"].returncode, 0, run["process"].stderr)
        model = load(os.path.join(run["dir"], "model.py"))
        first, second = run["points"][0]
        want = run["model"][0] + run["coulomb"][0]
        n1, n2 = len(first), len(second)
        for others in (0, 300):
            with self.subTest(others=others):
                atoms = first + second
                system = openmm.System()
                for _ in range(others + len(atoms)):
                    system.addParticle(1.0)
                # The molecules after the others, far from them.
                ids = list(range(others, others + len(atoms)))
                names = [""] * others + [a[0] for a in atoms]
                forces = model.add_to_system(
                    system, names, ids[:n1], ids[n1:],
                    charges=[0.0] * others + [a[4] for a in atoms])
                coulomb = [f for f in forces
                           if isinstance(f, openmm.NonbondedForce)]
                self.assertEqual(len(coulomb), 1)
                self.assertEqual(coulomb[0].getNumExceptions(),
                                 n1 * (n1 - 1) // 2 + n2 * (n2 - 1) // 2)
                context = openmm.Context(
                    system, openmm.VerletIntegrator(1.0),
                    openmm.Platform.getPlatformByName("Reference"))
                context.setPositions(
                    [openmm.Vec3(100 + k, 0, 0) for k in range(others)] +
                    [openmm.Vec3(x / 10, y / 10, z / 10)
                     for _, x, y, z, _ in atoms])
                got = context.getState(getEnergy=True).getPotentialEnergy()
                got = got.value_in_unit(openmm.unit.kilojoule_per_mole)
                self.assertAlmostEqual(got, want, delta=1e-9 * abs(want))

    def test_the_readme_recipe_runs_as_written(self):
        for coulomb in (False, True):
            with self.subTest(coulomb=coulomb):
                d = os.path.join(self.tmp, "recipe-%s" % coulomb)
                run = fx.run_case(lib.TARNEL, "comb-long-names", "exp6", d,
                                  coulomb)
                self.assertEqual(run["process"].returncode, 0)
                with open(os.path.join(d, "recipe.py"), "w") as f:
                    f.write(fx.readme_recipe("openmm recipe"))
                want = run["model"][0] + (run["coulomb"][0] if coulomb
                                          else 0.0)
                for script in (["recipe.py"], ["model.py"]):
                    p = subprocess.run([sys.executable] + script, cwd=d,
                                       capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    # The first number: OpenMM's.
                    got = float(re.search(r"(\S+) kJ/mol", p.stdout).group(1))
                    self.assertAlmostEqual(got, want,
                                           delta=1e-9 * abs(want))

    def test_the_coulomb_term_is_refused_when_the_fit_kept_it(self):
        # The control file keeps the Coulomb energy in the reference: the
        # model holds it already, and neither export may add it again: the
        # files asked for are not written, and the run fails for it.
        run = fx.run_case(lib.TARNEL, "pair", "lj",
                          os.path.join(self.tmp, "kept"),
                          extra=["--export-coulomb"])
        p = run["process"]
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertNotIn("warning: '", p.stderr)
        for name in ("pairs.in", "model.py"):
            self.assertIn("'%s' not written: --export-coulomb" % name,
                          p.stderr.replace(run["dir"] + "/", ""))
            self.assertFalse(os.path.exists(os.path.join(run["dir"], name)))

    def test_a_name_the_fit_did_not_see_is_refused(self):
        # "comb-long-names" passes names longer than the 6 bytes the fit
        # reads, as the geometry files hold them; a name whose 6 bytes no
        # geometry file held has no place in the model.
        d = os.path.join(self.tmp, "unknown")
        run = fx.run_case(lib.TARNEL, "comb-long-names", "lj", d)
        self.assertEqual(run["process"].returncode, 0, run["process"].stderr)
        model = load(os.path.join(d, "model.py"))
        self.assertEqual(model.atom_name("Carbon-alpha"), "Carbon")
        first, second = run["points"][0]
        for name in ("Xe", "Carbo"):
            names = [name] + [a[0] for a in first[1:] + second]
            with self.assertRaisesRegex(ValueError, "no atom of this name"):
                energy(model, first, second, names)


if __name__ == "__main__":
    lib.take_arguments()
    result = unittest.main(exit=False).result
    for (case, form, coulomb), w in sorted(WORST.items()):
        print("openmm %-26s %-8s %-8s largest relative difference %.3g"
              % (case, form, "coulomb" if coulomb else "", w))
    sys.exit(not result.wasSuccessful())
