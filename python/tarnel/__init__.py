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
# The version compiled into the module, the program's (--version).
from ._tarnel import Error, __version__

__all__ = ["Error", "Set", "Model", "Result", "read_set", "read_extxyz",
           "fit", "optimizers"]


def optimizers():
    """The optimisers' names; the first is the default."""
    return _tarnel.optimizers()


class Set:
    """The data points of one folder, as the program reads them.

    Arrays are read-only views of the points (no copy): reference (as
    read), coulomb, target (reference minus Coulomb, what is fitted),
    weights and separations (of the molecules' centroids). curves: the
    dissociation curve of each point, counted from 1 as the CSV table, the
    results file and the report count them, 0 for a lone point (on no
    curve of two points or more); curve_names: each curve's name, the
    common prefix of its points' names.
    """

    def __init__(self, core):
        self._core = core

    folder = property(lambda self: self._core.folder)
    points = property(lambda self: self._core.points)
    names = property(lambda self: self._core.names)
    reference = property(lambda self: self._core.reference)
    coulomb = property(lambda self: self._core.coulomb)
    target = property(lambda self: self._core.target)
    weights = property(lambda self: self._core.weights)
    separations = property(lambda self: self._core.separations)

    def __len__(self):
        return self.points

    @property
    def curves(self):
        """Per point its curve, from 1; 0 for a lone point."""
        ids = np.asarray(self._core.curves)
        out = np.zeros(len(ids), dtype=np.int64)
        if len(ids) == 0:
            return out
        # Runs of one id of two points or more are the curves, numbered as
        # the report, the CSV table and the folds number them (a lone
        # point takes a number there too, and shows 0).
        starts = np.flatnonzero(np.r_[True, ids[1:] != ids[:-1]])
        ends = np.r_[starts[1:], len(ids)]
        for first, end in zip(starts, ends):
            if end - first >= 2:
                out[first:end] = ids[first] + 1
        out.setflags(write=False)
        return out

    @property
    def curve_names(self):
        """{curve number: name}, the name the report gives the curve."""
        curves = self.curves
        names = self.names
        out = {}
        for c in np.unique(curves[curves > 0]):
            members = [names[k] for k in np.flatnonzero(curves == c)]
            out[int(c)] = _tarnel.common_name(members) or f"curve {c}"
        return out

    def to_dataframe(self):
        """One row per point: name, curve (from 1, 0 lone), curve_name,
        separation, reference, coulomb, target and weight."""
        import pandas as pd
        curves = self.curves
        names = self.curve_names
        return pd.DataFrame({
            "name": self.names,
            "curve": curves,
            "curve_name": [names.get(int(c), "") for c in curves],
            "separation": self.separations,
            "reference": self.reference,
            "coulomb": self.coulomb,
            "target": self.target,
            "weight": self.weights,
        }, index=pd.RangeIndex(1, self.points + 1, name="point"))

    def __repr__(self):
        return (f"<tarnel.Set {self.folder!r}: {self.points} points, "
                f"{len(self.curve_names)} curves>")

    def model(self):
        """The form, mode and parameter table of the folder."""
        return Model._of(self._core.model())

    def subset(self, take):
        """The points where `take` (one flag per point) is true."""
        return Set(self._core.subset([bool(t) for t in np.asarray(take)]))

    def curve_subset(self, curves):
        """The points of the given curves (numbers from 1)."""
        return self.subset(np.isin(self.curves, list(curves)))


def read_set(folder, control="input", data=(), *, energy_key=None,
             energy_unit=None, fragment_key=None, type_key=None, types=None,
             charges=None, threads=0):
    """Reads the five input files of `folder` (control file `control`), or,
    with `data` (extended XYZ files, as --data takes them), the points of
    those files with the control file and parameter table of `folder`.

    energy_key, energy_unit, fragment_key, type_key: as the command line's
    options of those names (None: not given). types, charges: the tables
    of --types and --charges, a file or a dict {pattern: value}.
    """
    held = []
    types_path, types_name = _name_table(types, "types", held)
    charges_path, charges_name = _name_table(charges, "charges", held)
    return Set(_tarnel.read_set(
        str(folder), str(control), [str(f) for f in data],
        energy_key=energy_key, energy_unit=energy_unit,
        fragment_key=fragment_key, type_key=type_key, types=types_path,
        types_name=types_name, charges=charges_path,
        charges_name=charges_name, threads=int(threads)))


def _name_table(table, stem, held):
    """(path, name) of a --types or --charges table: a file as given, or a
    dict {pattern: value} written to a file of its own; (None, None) for
    none."""
    if table is None:
        return None, None
    if isinstance(table, (str, bytes)) or hasattr(table, "__fspath__"):
        return str(table), str(table)
    lines = []
    for pattern, value in table.items():
        for word in (str(pattern), str(value)):
            if not word or any(c.isspace() or c == "#" for c in word):
                raise Error(f"{stem}: {word!r} is not one word")
        lines.append(f"{pattern} {value!r}" if isinstance(value, float)
                     else f"{pattern} {value}")
    holder, path = _temporary_file("\n".join(lines) + "\n", stem)
    held.append(holder)
    return path, f"<{stem}>"


def _flag(value):
    return "T" if value else "F"


def _control_text(form, points, first, last, numcord, combination, coulomb,
                  derivatives, h, weighted, sigma, weight_factor, step,
                  max_steps, convergence):
    """A control file of these settings, laid out as tarnel init writes
    one, every real with 17 significant digits."""
    def real(v):
        return f"{float(v):.17g}"
    rows = [
        ("potential type (morse, morse42, lj or exp6)", form),
        ("number of the first data point used (ninitial)", str(first)),
        (f"number of the last data point used (nfinal); the set holds "
         f"{points}", str(last)),
        ("numcord: greatest number of distances of one pair type in one "
         "data point (0: as many as the data need)", str(numcord)),
        ("input file type (xyz or mol; not used with --data)", "xyz"),
        ("combination rules (T or F): unlike pairs from the like pairs",
         _flag(combination)),
        ("energy only (T or F): F fits the parameters", "F"),
        ("subtract the Coulomb energy from the reference energies (T or F)",
         _flag(coulomb)),
        ("numerical parameter derivatives (T or F)",
         _flag(derivatives == "numerical")),
        ("step h of the numerical derivative", real(h)),
        ("weighted fit (T or F)", _flag(weighted)),
        ("sigma and weight factor of the Gaussian weight",
         f"{real(sigma)} {real(weight_factor)}"),
        ("step length of the gradient descent", real(step)),
        ("maximum number of updates of the gradient descent",
         str(int(max_steps))),
        ("convergence limit on the gradient norm", real(convergence)),
    ]
    return "".join(f"{label}\n{value}\n" for label, value in rows)


def read_extxyz(files, energy_unit=None, *, types=None, charges=None,
                parameters=None, nopt=None, form="morse",
                mode="combination", coulomb=None, first=1, last=None,
                numcord=0, derivatives="analytic", h=1.0e-3, weighted=False,
                sigma=0.0, weight_factor=1.0, step=2.0e-5, max_steps=200,
                convergence=1.0e-6, energy_key=None, fragment_key=None,
                type_key=None, name=None, threads=0):
    """A set read from extended XYZ files alone, as --data reads them, with
    no folder: the control file's settings are the keywords here.

    files: one path or a list (frames counted over the files in order).
    energy_unit, energy_key, fragment_key, type_key, types, charges: as
    the options of those names (types and charges a file or a dict
    {pattern: value}). parameters: the parameter table, a dict
    {label: (d, r, a)}, a DataFrame with columns d, r, a indexed by label,
    a Model or a parameter file; None: every type of the frames with the
    typical starting values of its element, as `tarnel init` writes them.
    nopt: the leading entries a fit moves (None: all, or the file's).
    The control file's settings: form (morse, morse42, lj, exp6), mode
    ("combination" or "pair"), coulomb (remove the Coulomb energy; None:
    when every frame holds charges, as tarnel init decides), first and
    last (the frames used, from 1; last None: the last), numcord (0: as
    many as the data need), derivatives ("analytic" or "numerical"), h,
    weighted, sigma, weight_factor, step, max_steps and convergence (the
    descent's). name: the set's name in messages and outputs (default:
    the file's name, as --train FILE names it).
    """
    if isinstance(files, (str, bytes)) or hasattr(files, "__fspath__"):
        files = [files]
    files = [str(f) for f in files]
    if not files:
        raise Error("read_extxyz needs at least one extended XYZ file")
    if mode not in ("combination", "pair"):
        raise Error(f"unknown mode {mode!r}: expected combination or pair")
    if derivatives not in ("analytic", "numerical"):
        raise Error(f"unknown derivatives {derivatives!r}: expected "
                    f"analytic or numerical")
    held = []
    types_path, types_name = _name_table(types, "types", held)
    charges_path, charges_name = _name_table(charges, "charges", held)
    keys = dict(energy_key=energy_key, energy_unit=energy_unit,
                fragment_key=fragment_key, type_key=type_key)
    found = _tarnel.survey_extxyz(
        files, types=types_path, types_name=types_name,
        charges=charges_path, charges_name=charges_name, **keys)
    if found["points"] == 0:
        raise Error(f"{files[0]}: no frames")
    if parameters is None:
        table = found["parameters"]
        if nopt is not None:
            table = _table_text(_frame(_tarnel.Model(
                form, mode == "combination", table, is_path=False)), nopt)
    elif isinstance(parameters, Model):
        table = _table_text(parameters.parameters,
                            parameters.nopt if nopt is None else nopt)
    elif isinstance(parameters, (str, bytes)) or hasattr(parameters,
                                                         "__fspath__"):
        with open(parameters, encoding="utf-8") as f:
            table = f.read()
        if nopt is not None:
            table = _table_text(_frame(_tarnel.Model(
                form, mode == "combination", table, is_path=False)), nopt)
    else:
        table = _table_text(parameters, nopt)
    if coulomb is None:
        coulomb = found["charged"]
    control = _control_text(
        form, found["points"], int(first),
        found["points"] if last is None else int(last), int(numcord),
        mode == "combination", bool(coulomb), derivatives, h, weighted,
        sigma, weight_factor, step, max_steps, convergence)
    return Set(_tarnel.read_set(
        "", data=files, types=types_path, types_name=types_name,
        charges=charges_path, charges_name=charges_name,
        control_text=control, parameter_text=table,
        name=name if name is not None else " ".join(files),
        threads=int(threads), **keys))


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


def _temporary_file(text, stem):
    """A file holding `text`, in a directory of its own that goes with the
    returned object."""
    import os
    import tempfile
    holder = tempfile.TemporaryDirectory(prefix="tarnel-")
    path = os.path.join(holder.name, stem)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return holder, path


def _rows(table, columns):
    """(key, values) rows of a dict {"LABEL PARAM": values} or a DataFrame
    indexed by "LABEL PARAM" (or with columns label and param)."""
    if hasattr(table, "iterrows"):
        rows = []
        for key, row in table.iterrows():
            if "label" in row and "param" in row:
                key = f"{row['label']} {row['param']}"
            rows.append((str(key), tuple(row[c] for c in columns
                                         if c in row and row[c] == row[c])))
        return rows
    return [(str(k), v) for k, v in table.items()]


def _words(key):
    words = str(key).split()
    if len(words) != 2:
        raise Error(f"expected 'LABEL PARAM' (e.g. 'C d'), found {key!r}")
    return words


def _bounds_text(bounds, model):
    """A ranges file from {"C d": (low, high)} or {"C d": "fixed"}; a
    LABEL '*' stands for every fitted entry."""
    lines = []
    for key, value in _rows(bounds, ("low", "high")):
        label, param = _words(key)
        for name in _labels(label, model):
            if isinstance(value, str):
                lines.append(f"{name} {param} {value}")
            else:
                low, high = value
                lines.append(f"{name} {param} {float(low)!r} {float(high)!r}")
    return "\n".join(lines) + "\n"


def _labels(label, model):
    fitted = list(model.parameters.index[:model.nopt])
    return fitted if label == "*" else [label]


def _prior_text(prior, model):
    """A priors file from {"C d": (centre, width)} or {"C d": width} (the
    centre the start's value); a LABEL '*' stands for every fitted entry.
    Later keys win over earlier ones, as later lines of the file do."""
    start = model.parameters
    lines = []
    for key, value in _rows(prior, ("centre", "width")):
        label, param = _words(key)
        for name in _labels(label, model):
            if np.ndim(value) == 0 or len(value) == 1:
                width = value if np.ndim(value) == 0 else value[0]
                if name not in start.index or param not in start.columns:
                    raise Error(f"prior {key!r}: no parameter {name} {param}")
                centre = start.loc[name, param]
            else:
                centre, width = value
            lines.append(f"{name} {param} {float(centre)!r} {float(width)!r}")
    return "\n".join(lines) + "\n"


def _table_file(value, text_of, model, stem, held):
    """(path, name) of a ranges or priors argument: a file as given, or a
    dict or DataFrame written to a file of its own (named `<stem>` in
    messages and in the fit's record)."""
    if value is None:
        return "", ""
    if isinstance(value, (str, bytes)) or hasattr(value, "__fspath__"):
        return str(value), str(value)
    holder, path = _temporary_file(text_of(value, model), stem)
    held.append(holder)
    return path, f"<{stem}>"


def fit(model, train, validate=(), *, weights=None, optimizer=None,
        bounds=None, loss="linear", loss_scale=1.0, starts=None, seed=0,
        derivatives=None, h=None, step=None, max_steps=None,
        convergence=None, threads=0, prior=None, max_iterations=None,
        bootstrap=0, cross_validate=0):
    """Fits `model` to one Set or a list of them with a row of the
    optimiser table, as the command line fits its directory and its
    --train sets.

    train: a Set, or a list of Sets or (Set, weight) pairs (the first the
    main set, the others as --train DIR:WEIGHT); weights: one per training
    set, instead. validate: Sets judged with the final parameters
    (--validate). Settings left out (derivatives, h, step, max_steps,
    convergence) come from the first training set's control file.
    bounds: a ranges file, or {"C d": (low, high)} / {"C d": "fixed"} or
    a DataFrame indexed "LABEL PARAM" with columns low, high. prior, for
    least squares: None (centred on the start, the default widths), "none"
    (the bare objective), a priors file, or {"C d": (centre, width)} /
    {"* d": width} (centred on the start) or a DataFrame with columns
    centre, width; LABEL '*' is every fitted entry, later keys win.
    max_iterations, bootstrap, cross_validate as the options of those
    names. The validation sets are judged with the final parameters.
    Returns a Result.
    """
    sets = [train] if isinstance(train, Set) else list(train)
    given = []
    for item in sets:
        if isinstance(item, tuple):
            data, weight = item
        else:
            data, weight = item, 1.0
        if not isinstance(data, Set):
            raise Error(f"a training set must be a tarnel.Set, found "
                        f"{type(data).__name__}")
        given.append((data, float(weight)))
    if weights is not None:
        weights = [float(w) for w in weights]
        if len(weights) != len(given):
            raise Error(f"one weight per training set ({len(given)}), "
                        f"found {len(weights)}")
        given = [(data, w) for (data, _), w in zip(given, weights)]
    validate = [validate] if isinstance(validate, Set) else list(validate)
    for data in validate:
        if not isinstance(data, Set):
            raise Error(f"a validation set must be a tarnel.Set, found "
                        f"{type(data).__name__}")
    held = []
    bounds_path, bounds_name = _table_file(bounds, _bounds_text, model,
                                           "bounds", held)
    if isinstance(prior, str) and prior == "none":
        prior_path = prior_name = "none"
    else:
        prior_path, prior_name = _table_file(prior, _prior_text, model,
                                             "prior", held)
    outcome = _tarnel.fit(
        model._core, [data._core for data, _ in given],
        validate=[data._core for data in validate],
        weights=[w for _, w in given], optimizer=optimizer or None,
        bounds=bounds_path or None, bounds_name=bounds_name or None,
        loss=loss, loss_scale=float(loss_scale),
        starts=None if starts is None else int(starts),
        seed=int(seed), derivatives=derivatives or None, h=h, step=step,
        max_steps=max_steps, convergence=convergence, threads=int(threads),
        prior=prior_path or None, prior_name=prior_name or None,
        max_iterations=max_iterations,
        bootstrap=int(bootstrap), cross_validate=int(cross_validate))
    return Result(outcome, [data for data, _ in given], validate)


class Result:
    """What a fit (or an evaluation) produced, and its files.

    parameters: the final table (DataFrame); residuals: model minus target
    per training point (all training sets, in order); curve_errors: per
    curve, numbered from 1 and named as in the report; end, reason,
    updates, success, evaluations: how the fit ended; data_gradient_norm
    and (least squares) projected_gradient, optimality_tolerance: its two
    gradient figures at the end, each by its name; settings: the
    settings it used (the results file's fit_settings); standard_errors,
    correlations: the least-squares fit's (None for the descent);
    validation: per validation set, its RMSE, MAE and residuals;
    cross_validation and bootstrap: as the results file gives them (None
    without); intervals: the parameters with their standard errors and
    bootstrap intervals.
    """

    def __init__(self, outcome, train, validate):
        import json
        self._core = outcome
        self.train_sets = [train] if isinstance(train, Set) else list(train)
        self.train = self.train_sets[0]
        self.validate_sets = list(validate)
        account = outcome.fit
        self.model = Model._of(outcome.model)
        self.energies = outcome.energies
        self.residuals = self.energies - np.asarray(outcome.targets)
        self.end = account["end"]
        self.reason = account["reason"]
        self.updates = account["updates"]
        self.optimizer = account["optimizer"]
        # Evaluations of the residuals (least squares) or passes (descent).
        self.evaluations = account.get("evaluations", self.updates)
        self.jacobian_evaluations = account.get("jacobian_evaluations")
        # Two gradients, each by its name: that of the data objective at
        # the end, and (least squares) the scaled projected gradient that
        # "converged" holds below optimality_tolerance.
        self.data_gradient_norm = account["gradient_norm"]
        self.projected_gradient = account.get("projected_gradient")
        self.optimality_tolerance = account.get("optimality_tolerance")
        # The settings the fit used, as the results file's fit_settings.
        self.settings = json.loads(outcome.settings_json())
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
        # Judged by the command line's functions, in the results file too.
        self.validation = {}
        for figures in outcome.validation:
            self.validation[figures["name"]] = {
                "rmse": figures["rmse"],
                "mae": figures["mae"],
                "residuals": np.asarray(figures["residuals"]),
            }
        results = json.loads(outcome.results_json())
        self.cross_validation = results.get("cross_validation")
        self.bootstrap = results.get("bootstrap")

    parameters = property(lambda self: self.model.parameters)

    @property
    def success(self):
        """Whether the fit converged (an evaluation has nothing to fail)."""
        return self.end in ("converged", "none")

    @property
    def intervals(self):
        """Per fitted parameter ("LABEL d"): its value, standard error
        (least squares) and bootstrap low, median and high (with a
        bootstrap), as a DataFrame."""
        import pandas as pd
        table = self.parameters
        names = [f"{label} {p}" for label in table.index[:self.model.nopt]
                 for p in "dra" if p in table.columns]
        frame = pd.DataFrame(
            {"value": [table.loc[n.split()[0], n.split()[1]] for n in names]},
            index=pd.Index(names, name="parameter"))
        if self.standard_errors is not None:
            frame["standard_error"] = self.standard_errors.reindex(names)
        if self.bootstrap:
            rows = {i["parameter"]: i for i in self.bootstrap["intervals"]}
            for column in ("low", "median", "high"):
                frame["bootstrap_" + column] = [
                    rows[n][column] if n in rows else np.nan for n in names]
        return frame

    @property
    def curve_errors(self):
        """Per curve of the training and validation sets (number from 1,
        as in the report): name, set, points, nearest and farthest
        separation, RMSE, MAE and largest error."""
        import pandas as pd
        rows = self._core.curve_table()
        columns = ["curve", "name", "set", "points", "nearest", "farthest",
                   "rmse", "mae", "max_abs"]
        return pd.DataFrame(rows, columns=columns).set_index("curve")

    @property
    def curve_rmse(self):
        """The RMSE of each curve, indexed by curve number and name."""
        errors = self.curve_errors
        return errors.set_index("name", append=True)["rmse"]

    @property
    def rmse(self):
        """The training points' RMSE, as the results file gives it."""
        return self._core.figures["rmse"]

    def summary(self):
        """A few lines on the fit, as a chemist reads it first."""
        lines = [f"{self.optimizer or 'evaluation'}: {self.end}"
                 f" ({self.reason}), {self.updates} updates, "
                 f"{self.evaluations} evaluations",
                 f"training RMSE {self.rmse:.6g} kJ/mol over "
                 f"{len(self.residuals)} points in "
                 f"{len(self.train_sets)} set(s)"]
        if self.optimizer:
            line = f"data gradient norm {self.data_gradient_norm:.6g}"
            if self.projected_gradient is not None:
                line += (f", scaled projected gradient "
                         f"{self.projected_gradient:.6g} (converged below "
                         f"{self.optimality_tolerance:.6g})")
            lines.append(line)
        for name, v in self.validation.items():
            lines.append(f"validation {name}: RMSE {v['rmse']:.6g}, "
                         f"MAE {v['mae']:.6g} kJ/mol")
        cv = self.cross_validation
        if cv:
            lines.append(f"{cv['folds_count']}-fold cross-validation over "
                         f"{cv['curves']} curves: held-out RMSE "
                         f"{cv['held_out_rmse_mean']:.6g} +- "
                         f"{cv['held_out_rmse_sd']:.6g} kJ/mol")
        if self.bootstrap:
            lines.append(f"bootstrap: {self.bootstrap['resamples']} "
                         f"resamples of {self.bootstrap['curves']} curves, "
                         f"{self.bootstrap['failed']} failed")
        lines += [f"warning: {w}" for w in self.warnings]
        return "\n".join(lines)

    def _write(self, path, contents):
        # None of the files read for it: every set's (validation sets and
        # extended XYZ files among them), the model's, ranges and priors.
        sets = [data._core for data in self.train_sets + self.validate_sets]
        _tarnel.write_output(str(path), contents,
                             _tarnel.inputs(self._core, sets))

    def write_report(self, path, totals=False):
        """The HTML report of --report."""
        self._write(path, self._core.report(bool(totals)))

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
