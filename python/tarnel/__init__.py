"""tarnel from Python: the data sets, models and fits of the command line.

    import tarnel
    s66 = tarnel.read_set("examples/s66x8")
    fit = tarnel.fit(s66.model(), s66)
    fit.parameters            # a pandas DataFrame: label, d, r, a
    fit.write_results("fit.json")

Every number comes from the same C++ functions as a run of the program,
so a fit here gives the bits the command line gives for the same folder
and settings, with any number of threads (TARNEL_THREADS, or threads=).
Faulty input raises tarnel.Error with the program's message (file and
line); warnings are Python warnings; Ctrl-C stops a fit after the pass at
hand and raises KeyboardInterrupt. Calls from several Python threads are
taken one at a time, the others waiting with the GIL released.
"""
import numpy as np

from . import _tarnel
from ._tarnel import Error

__all__ = ["Error", "Set", "Model", "Result", "read_set", "fit",
           "optimizers"]


def optimizers():
    """The optimisers' names; the first is the default."""
    return _tarnel.optimizers()


class Set:
    """The data points of one folder, as the program reads them.

    Arrays are read-only views of the points (no copy): reference (as
    read), coulomb, target (reference minus Coulomb, what is fitted),
    weights, separations (of the molecules' centroids) and curves (the
    dissociation curve of each point, 0, 1, ...).
    """

    def __init__(self, core):
        self._core = core

    folder = property(lambda self: self._core.folder)
    points = property(lambda self: self._core.points)
    names = property(lambda self: self._core.names)
    curves = property(lambda self: self._core.curves)
    reference = property(lambda self: self._core.reference)
    coulomb = property(lambda self: self._core.coulomb)
    target = property(lambda self: self._core.target)
    weights = property(lambda self: self._core.weights)
    separations = property(lambda self: self._core.separations)

    def __len__(self):
        return self.points

    def __repr__(self):
        return (f"<tarnel.Set {self.folder!r}: {self.points} points, "
                f"{self.curves.max() + 1 if self.points else 0} curves>")

    def model(self):
        """The form, mode and parameter table of the folder."""
        return Model._of(self._core.model())

    def subset(self, take):
        """The points where `take` (one flag per point) is true."""
        return Set(self._core.subset([bool(t) for t in np.asarray(take)]))

    def curve_subset(self, curves):
        """The points of the given curves."""
        return self.subset(np.isin(self.curves, list(curves)))


def read_set(folder, control="input", data=(), energy_key="",
             energy_unit="", fragment_key="", threads=0):
    """Reads the five input files of `folder` (control file `control`), or,
    with `data` (extended XYZ files, as --data takes them), the points of
    those files with the control file and parameter table of `folder`;
    `energy_key`, `energy_unit` and `fragment_key` as the command line's
    options of the same names."""
    return Set(_tarnel.read_set(str(folder), str(control),
                                [str(f) for f in data],
                                [energy_key, energy_unit, fragment_key],
                                int(threads)))


def _table_text(parameters, nopt):
    """A parameter table given as a dict {label: (d, r, a)} or a DataFrame
    (index: labels; columns d, r, a) as the text of parameter.txt, values
    with 17 significant digits so that they are read back exactly."""
    if hasattr(parameters, "iterrows"):
        rows = [(str(label), row["d"], row["r"], row["a"])
                for label, row in parameters.iterrows()]
    else:
        rows = [(str(label), *values) for label, values in parameters.items()]
    for label, *_ in rows:
        if not label or any(c.isspace() for c in label):
            raise Error(f"the label {label!r} is not one word")
    n = len(rows)
    lines = [f"{n} {n if nopt is None else nopt}"]
    lines += [f"{label} {float(d):.17g} {float(r):.17g} {float(a):.17g}"
              for label, d, r, a in rows]
    return "\n".join(lines) + "\n"


class Model:
    """A form, a mode and a parameter table.

    Model(form, mode, parameters, nopt=None): form morse, morse42, lj or
    exp6; mode "combination" (one entry per atom type) or "pair"; the
    parameters a path to a parameter table file, a dict {label: (d, r, a)}
    or a DataFrame with columns d, r, a indexed by label, in the order of
    the set's table; nopt the leading entries a fit moves (None: from the
    file, else all).
    """

    def __init__(self, form, mode, parameters, nopt=None):
        if mode not in ("combination", "pair"):
            raise Error(f"unknown mode {mode!r}: expected combination or pair")
        combination = mode == "combination"
        if isinstance(parameters, (str, bytes)) or hasattr(parameters,
                                                           "__fspath__"):
            core = _tarnel.Model(form, combination, str(parameters), True, "")
            if nopt is not None:
                core = _tarnel.Model(form, combination,
                                     _table_text(_frame(core), nopt), False,
                                     str(parameters))
        else:
            core = _tarnel.Model(form, combination,
                                 _table_text(parameters, nopt), False,
                                 "<parameters>")
        self._core = core

    @classmethod
    def _of(cls, core):
        model = cls.__new__(cls)
        model._core = core
        return model

    form = property(lambda self: self._core.form)
    mode = property(lambda self: "combination" if self._core.combination
                    else "pair")
    nopt = property(lambda self: self._core.nopt)

    @property
    def parameters(self):
        """Each entry's own d, r and a as a DataFrame indexed by label."""
        return _frame(self._core)

    def with_form(self, form):
        """The same table in another form."""
        return Model(form, self.mode, self.parameters, self.nopt)

    def energies(self, data, threads=0):
        """The model energy of every point of the set."""
        return self._core.energies(data._core, int(threads))

    def jacobian(self, data, threads=0):
        """Per point, the derivatives of its weighted residual
        sqrt(w) (model - target) with respect to d, r and a of every
        optimised entry (columns as jacobian_columns)."""
        return self._core.jacobian(data._core, int(threads))

    @property
    def jacobian_columns(self):
        labels = self.parameters.index[:self.nopt]
        return [f"{label} {p}" for label in labels for p in "dra"]

    def evaluate(self, data, threads=0):
        """The energies on a set as a Result, for its files."""
        return Result(self._core.evaluate(data._core, int(threads)), data, [])

    def __repr__(self):
        return (f"<tarnel.Model {self.form}, {self.mode} mode, "
                f"{len(self.parameters)} entries, nopt {self.nopt}>")


def _frame(core):
    import pandas as pd
    labels, d, r, a = core.table()
    return pd.DataFrame({"d": d, "r": r, "a": a},
                        index=pd.Index(labels, name="label"))


def fit(model, train, validate=(), optimizer=None, bounds=None,
        loss="linear", loss_scale=1.0, starts=1, seed=0, derivatives=None,
        h=None, step=None, max_steps=None, convergence=None, threads=0,
        prior=None, max_iterations=None):
    """Fits `model` to the Set `train` with a row of the optimiser table.

    Settings the call leaves out (derivatives, h, step, max_steps,
    convergence) come from the training set's control file; bounds is a
    ranges file ("LABEL PARAM LOW HIGH" lines); prior, for least squares,
    None (centred on the start, the default widths), "none" (the bare
    objective) or a priors file ("LABEL PARAM CENTRE WIDTH" lines), as
    --prior takes it; max_iterations as --max-iterations. The validation sets are
    judged with the final parameters. Returns a Result.
    """
    request = _tarnel.FitRequest()
    request.optimizer = optimizer or ""
    request.bounds = "" if bounds is None else str(bounds)
    request.loss = loss
    request.loss_scale = float(loss_scale)
    request.starts = int(starts)
    request.seed = int(seed)
    request.derivatives = derivatives or ""
    request.h = -1.0 if h is None else float(h)
    request.step = -1.0 if step is None else float(step)
    request.max_steps = -1 if max_steps is None else int(max_steps)
    request.convergence = -1.0 if convergence is None else float(convergence)
    request.threads = int(threads)
    request.prior = "" if prior is None else str(prior)
    request.max_iterations = 0 if max_iterations is None else int(max_iterations)
    outcome = _tarnel.fit(model._core, train._core, request)
    return Result(outcome, train, list(validate))


class Result:
    """What a fit (or an evaluation) produced, and its files.

    parameters: the final table (DataFrame); residuals: model minus target
    per training point; curve_rmse: per curve; end, reason, updates: how
    the fit ended; standard_errors, correlations: the least-squares fit's
    (None for the descent); validation: per validation set, its RMSE, MAE
    and residuals.
    """

    def __init__(self, outcome, train, validate):
        self._core = outcome
        self.train = train
        self._sets = [train] + list(validate)
        account = outcome.fit
        self.model = Model._of(outcome.model)
        self.energies = outcome.energies
        self.residuals = self.energies - train.target
        self.end = account["end"]
        self.reason = account["reason"]
        self.updates = account["updates"]
        self.optimizer = account["optimizer"]
        self.warnings = list(outcome.warnings)
        self.standard_errors = self.correlations = None
        if "names" in account:
            import pandas as pd
            names = account["names"]
            self.standard_errors = pd.Series(account["standard_errors"],
                                             index=names)
            n = len(names)
            self.correlations = pd.DataFrame(
                np.array(account["correlations"]).reshape(n, n),
                index=names, columns=names)
        self.validation = {}
        for data in validate:
            r = self.model.energies(data) - data.target
            self.validation[data.folder] = {
                "rmse": float(np.sqrt(np.mean(r * r))),
                "mae": float(np.mean(np.abs(r))),
                "residuals": r,
            }

    parameters = property(lambda self: self.model.parameters)

    @property
    def curve_rmse(self):
        """The RMSE of each curve of the training set, by curve number."""
        curves = self.train.curves
        r2 = np.bincount(curves, self.residuals * self.residuals)
        return np.sqrt(r2 / np.bincount(curves))

    @property
    def rmse(self):
        return float(np.sqrt(np.mean(self.residuals * self.residuals)))

    def _write(self, path, contents):
        # None of the files read for it: the sets' (validation sets and
        # extended XYZ files among them), the model's, ranges and priors.
        _tarnel.write_output(str(path), contents,
                             _tarnel.inputs(self._core,
                                            [s._core for s in self._sets]))

    def write_results(self, path):
        """The results file, as --json writes it."""
        self._write(path, self._core.results_json())

    def write_parameters(self, path):
        """The final parameters as a parameter table (--save-parameters)."""
        self._write(path, self._core.parameter_table())

    def write_csv(self, path):
        self._write(path, self._core.csv_table())

    def write_plot(self, path, totals=False):
        """The picture of --plot (with totals, that of --plot-total)."""
        self._write(path, self._core.plot(bool(totals)))

    def write_openmm(self, path, coulomb=False):
        """The module of --export-openmm (with coulomb, --export-coulomb)."""
        self._write(path, self._core.openmm(bool(coulomb)))

    def write_lammps(self, path, cutoff=0.0, coulomb=False):
        """LAMMPS pair lines, PATH.table for a tabulated form and PATH.data
        with the first data point; cutoff 0 lies past the farthest pair."""
        import os
        table_name = os.path.basename(str(path)) + ".table"
        lines, table, data = self._core.lammps(float(cutoff), bool(coulomb),
                                               table_name)
        self._write(path, lines)
        if table:
            self._write(str(path) + ".table", table)
        if data:
            self._write(str(path) + ".data", data)

    def __repr__(self):
        return (f"<tarnel.Result {self.optimizer or 'evaluation'}: "
                f"{self.end}, {self.updates} updates, RMSE {self.rmse:.6g}>")
