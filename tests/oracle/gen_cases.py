#!/usr/bin/env python3
"""Random valid tarnel runs.

Usage: gen_cases.py OUTDIR --seed S --count N

Writes OUTDIR/case_000 ... OUTDIR/case_<N-1>, each holding the five input
files (input, QM.txt, molfile.txt, molfile1.txt, parameter.txt) and the
geometry files they name.  The output depends only on S and N.

Every case is valid input.  The cases cycle through the four potential
forms, both parameter modes and the three kinds of run (energy only,
numerical fit, analytic fit); layout, weighting, Coulomb setting, sizes,
windows and the free-format spelling of every file vary at random.  The
step length of a fit is chosen by a dry run of the reference model so that
most fits stay finite; the convergence limit is sometimes placed so that a
fit converges, once in a while exactly on the gradient norm of a pass.
"""

import argparse
import io
import math
import os
import random
import shutil
import sys
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarnel_oracle as oracle  # noqa: E402

FORMS = ['morse', 'morse42', 'lj', 'exp6']
NAME_POOL = ['C', 'H', 'N', 'O', 'S', 'CA', 'HA', 'AH', 'Cl', 'OW', 'HW', 'Na',
             'CT', 'HC', 'CARBON', 'HYDRGN', 'X1']
MAXSTEPS = [20, 21, 23, 25, 30, 33, 40, 47, 50, 55, 64, 77, 100, 101, 105]
TRUE_WORDS = ['T', 't', '.true.', '.TRUE.', 'true', 'True', '.t.', 'TRUE']
FALSE_WORDS = ['F', 'f', '.false.', '.FALSE.', 'false', 'False', '.f.', 'FALSE']


# ---------------------------------------------------------------------------
# Decimal numbers and their many spellings

class Dec:
    """sign * int(digits) * 10**exp, kept exact so that every spelling of it
    converts to the same double."""

    def __init__(self, sign, digits, exp):
        digits = digits.lstrip('0') or '0'
        self.sign = sign if digits != '0' else 1
        self.digits = digits
        self.exp = exp

    @staticmethod
    def of(value, sig):
        if value == 0:
            return Dec(1, '0', 0)
        s = '%.*e' % (sig - 1, abs(value))
        mant, e = s.split('e')
        digits = mant.replace('.', '')
        return Dec(-1 if value < 0 else 1, digits, int(e) - (len(digits) - 1))

    def __float__(self):
        return float(('-' if self.sign < 0 else '') + self.digits + 'e' + str(self.exp))

    def fixed(self, extra_zeros=0):
        digits, exp = self.digits, self.exp
        if exp >= 0:
            body = digits + '0' * exp + '.' + '0' * extra_zeros
        else:
            k = -exp
            digits = digits.rjust(k + 1, '0')
            body = digits[:-k] + '.' + digits[-k:] + '0' * extra_zeros
        return body

    def render(self, rng, fancy):
        sign = '-' if self.sign < 0 else ''
        if not fancy:
            return sign + self.fixed()
        if self.sign > 0 and rng.random() < 0.1:
            sign = '+'
        style = rng.random()
        if style < 0.35:
            body = self.fixed(rng.choice([0, 0, 0, 1, 3]))
            if body.startswith('0.') and len(body) > 2 and rng.random() < 0.3:
                body = body[1:]                       # .5
            if body.endswith('.') and rng.random() < 0.4:
                body = body[:-1]                      # whole number, no point
            return sign + body
        letter = rng.choice('EeDd')
        if style < 0.75:
            # one digit before the point
            d = self.digits
            e = self.exp + len(d) - 1
            mant = d[0] + '.' + (d[1:] or rng.choice(['', '0']))
            if mant.endswith('.') and rng.random() < 0.5:
                mant = mant[:-1]
            esign = '-' if e < 0 else rng.choice(['', '+'])
            return sign + mant + letter + esign + str(abs(e)).rjust(rng.choice([1, 2, 3]), '0')
        # integer mantissa with exponent: 43932e-5
        e = self.exp
        esign = '-' if e < 0 else rng.choice(['', '+'])
        return sign + self.digits + letter + esign + str(abs(e))


def exact_real(v, rng, fancy):
    """A spelling of the double v itself (shortest round trip)."""
    s = repr(float(v))
    if 'e' in s and fancy:
        s = s.replace('e', rng.choice('EeDd'))
    return s


# ---------------------------------------------------------------------------
# Free-format text

class Style:
    def __init__(self, rng, fancy):
        self.rng = rng
        self.fancy = fancy

    def lead(self):
        if not self.fancy or self.rng.random() < 0.6:
            return ''
        return self.rng.choice([' ', '  ', '\t', ' \t', '    '])

    def sep(self):
        if not self.fancy:
            return ' '
        return self.rng.choice([' ', ' ', '  ', '\t', ',', ', ', ' ,', ' , ', '\t,', '   '])

    def blank_lines(self, p=0.15):
        out = []
        while self.fancy and self.rng.random() < p:
            out.append(self.rng.choice(['', ' ', '\t', '   ']))
        return out

    def tail(self):
        """Text after the last value of a read (ignored by the reader)."""
        if not self.fancy or self.rng.random() < 0.7:
            return ''
        return self.rng.choice(['  ! comment', ' 99 extra', '\tnote', ' , trailing words',
                                ' / rest', '   1.0 2.0'])

    def record(self, values, spread=True, blanks_before=True):
        """Lines of one read statement holding the given value spellings."""
        rng = self.rng
        lines = self.blank_lines() if blanks_before else []
        cur = self.lead() + values[0]
        for v in values[1:]:
            if spread and self.fancy and rng.random() < 0.15:
                if rng.random() < 0.2:
                    cur += ','
                lines.append(cur)
                lines.extend(self.blank_lines(0.3))
                cur = self.lead() + v
            else:
                cur += self.sep() + v
        lines.append(cur + self.tail())
        return lines

    def text(self, word, quotable=True):
        if self.fancy and quotable and self.rng.random() < 0.25:
            q = self.rng.choice(['\'', '"'])
            return q + word.replace(q, q + q) + q
        return word

    def logical(self, v):
        if not self.fancy:
            return 'T' if v else 'F'
        return self.rng.choice(TRUE_WORDS if v else FALSE_WORDS)

    def integer(self, v):
        if self.fancy and self.rng.random() < 0.15:
            s = str(abs(v)).rjust(self.rng.choice([2, 3, 4]), '0')
            return ('-' if v < 0 else self.rng.choice(['', '+'])) + s
        return str(v)

    def label(self):
        if not self.fancy:
            return 'label'
        return self.rng.choice(['', 'setting', 'a label, with a comma', "it's a label",
                                '"quoted label', '1 2 3', '/ slash', 'T F', '\t tabbed'])


def write_file(path, lines, rng, fancy, final_newline=True):
    eol = '\r\n' if fancy and rng.random() < 0.25 else '\n'
    text = eol.join(lines)
    if final_newline or not lines or lines[-1] == '':
        text += eol
    with open(path, 'wb') as fh:
        fh.write(text.encode('latin-1'))


# ---------------------------------------------------------------------------
# Model used to make reference energies near the starting parameters

def pair_energy(form, d, r, a, x):
    return oracle.FUNCS[form](d, r, a, x)


def combine(types):
    """Full matrices by the combination rules, for the generator's own model."""
    n = len(types)
    d = [[0.0] * n for _ in range(n)]
    r = [[0.0] * n for _ in range(n)]
    a = [[0.0] * n for _ in range(n)]
    for i in range(n):
        d[i][i], r[i][i], a[i][i] = types[i][1], types[i][2], types[i][3]
    for i in range(n):
        for j in range(n):
            d[i][j] = oracle.cbr_d(d[i][i], d[j][j])
            r[i][j] = oracle.cbr_r(r[i][i], r[j][j])
            a[i][j] = oracle.cbr_a(a[i][i], a[j][j], r[i][i], r[j][j], r[i][j])
    return d, r, a


# ---------------------------------------------------------------------------

def make_case(rng, idx, casedir):
    fancy = rng.random() < 0.75
    st = Style(rng, fancy)

    form = FORMS[idx % 4]
    combrul = (idx // 4) % 2 == 0
    kind = ['energy', 'numeric', 'analytic'][(idx // 8) % 3]
    layout = rng.choice(['xyz', 'mol'])
    weighted = rng.random() < 0.4
    coulomb = rng.random() < 0.5
    nomatch = rng.random() < 0.04

    # atom types and parameters
    ntypes = rng.randint(1, 4)
    names = rng.sample(NAME_POOL, ntypes)
    if fancy and rng.random() < 0.05:
        names[0] = "O'"                       # a label holding a quote mark

    def draw_params():
        dd = Dec.of(math.exp(rng.uniform(math.log(0.01), math.log(5.0))), rng.randint(2, 6))
        rr = Dec.of(rng.uniform(2.0, 4.0), rng.randint(2, 5))
        if form == 'exp6':
            aa = Dec.of(rng.uniform(8.0, 14.0), rng.randint(2, 4))
        elif form == 'lj':
            aa = Dec.of(rng.choice([12.0, 6.0, rng.uniform(0.5, 20.0)]), 3)
        else:
            aa = Dec.of(rng.uniform(6.0, 14.0), rng.randint(2, 4))
        return dd, rr, aa

    if combrul:
        entries = [(nm,) + draw_params() for nm in names]
        labels = [nm for nm in names]
    else:
        pairs = []
        for i in range(ntypes):
            for j in range(i, ntypes):
                a_, b_ = names[i], names[j]
                if rng.random() < 0.5:
                    a_, b_ = b_, a_
                pairs.append(a_ + b_)
                if a_ != b_ and rng.random() < 0.1:
                    pairs.append(b_ + a_)     # both orders: filed twice
        rng.shuffle(pairs)
        entries = [(lab,) + draw_params() for lab in pairs]
        labels = pairs
    npara = len(entries)
    nopt = rng.randint(0, npara) if rng.random() < 0.15 else rng.randint(1, npara)

    # exact starting parameters (floats) and the generator's model tables
    fentries = [(lab, float(dd), float(rr), float(aa)) for lab, dd, rr, aa in entries]
    if combrul:
        md, mr, ma = combine(fentries)
        rmax = max(max(row) for row in mr)
    else:
        rmax = max(e[2] for e in fentries)

    def model_keys(n1, n2):
        """Entries hit by the pair of atom names n1 (first molecule), n2."""
        fwd = (n1 + n2)
        rev = (n2 + n1)
        keys = []
        if combrul:
            for k in range(npara):
                for l in range(npara):
                    if labels[k] + labels[l] == fwd:
                        keys.append((k, l))
        else:
            for k in range(npara):
                if labels[k] == fwd or labels[k] == rev:
                    keys.append((k, 0))
        return keys

    # data points
    nmole = rng.randint(1, 30)
    if kind == 'numeric':
        nmole = rng.randint(1, 15)
    ninitial = rng.choice([1, 1, 2, 3, 4, 5])
    nfinal = ninitial + nmole - 1
    ntotal = nfinal + rng.randint(0, 3)        # lines after nfinal are never read
    dmin = max(1.0, 0.85 * rmax)

    def molecule(n, centre):
        atoms = []
        for _ in range(n):
            nm = rng.choice(names)
            pos = [centre[c] + rng.uniform(-1.2, 1.2) for c in range(3)]
            pos = [round(p, rng.choice([3, 4, 6, 8, 12])) for p in pos]
            q = 0.0 if not coulomb or rng.random() < 0.3 else round(rng.uniform(-0.8, 0.8), 3)
            atoms.append([nm] + pos + [q])
        return atoms

    points = []
    for _ in range(ntotal):
        while True:
            n1 = rng.randint(1, 6) if rng.random() > 0.03 else 0
            n2 = rng.randint(1, 6) if rng.random() > 0.03 else 0
            sep_ = rng.uniform(dmin + 2.6, min(dmin + 5.5, 8.0))
            m1 = molecule(n1, [0.0, 0.0, 0.0])
            m2 = molecule(n2, [sep_, rng.uniform(-0.5, 0.5), 0.0])
            dists = [math.dist(p[1:4], s[1:4]) for p in m1 for s in m2]
            if all(dmin <= x <= 10.0 for x in dists):
                break
        points.append((m1, m2))

    # some data points name the geometry file of an earlier point again
    reuse = rng.random() < 0.15
    source = []
    for k in range(1, ntotal + 1):
        src = k
        if reuse and k > 1 and rng.random() < 0.3:
            src = source[rng.randint(1, k - 1) - 1]
        source.append(src)
    points = [points[src - 1] for src in source]

    # reference energies: the model at perturbed parameters, plus noise
    def perturbed():
        out = []
        for lab, dd, rr, aa in fentries:
            out.append((lab, dd * rng.uniform(0.7, 1.3), rr * rng.uniform(0.95, 1.05),
                        aa * rng.uniform(0.97, 1.03) if form != 'exp6' else aa))
        return out
    true = perturbed()
    if combrul:
        td, tr, ta = combine(true)
    counts = {}
    qm = []
    for p_idx, (m1, m2) in enumerate(points):
        ev = 0.0
        ec = 0.0
        cnt = {}
        for at in m1:
            for bt in m2:
                x = math.dist(at[1:4], bt[1:4])
                ec += 1389.3545 * at[4] * bt[4] / x
                for key in model_keys(at[0], bt[0]):
                    cnt[key] = cnt.get(key, 0) + 1
                    k, l = key
                    if combrul:
                        ev += pair_energy(form, td[k][l], tr[k][l], ta[k][l], x)
                    else:
                        ev += pair_energy(form, true[k][1], true[k][2], true[k][3], x)
        if ninitial - 1 <= p_idx < nfinal:
            for key, c in cnt.items():
                counts[key] = max(counts.get(key, 0), c)
        noise = rng.gauss(0.0, 0.05 * abs(ev) + 0.01)
        qm.append(Dec.of(ev + noise + (ec if coulomb else 0.0), rng.randint(4, 9)))
    numcord = max(list(counts.values()) + [1]) + rng.choice([0, 0, 1, 3, 10])

    # weights
    if weighted:
        evals = [float(v) for v in qm[ninitial - 1:nfinal]]
        sigma = 0.0 if rng.random() < 0.15 else Dec.of(
            rng.uniform(min(evals) - 0.5, max(evals) + 0.5) or 0.3, 3)
        sv = float(sigma)
        spread = sorted(((e - sv) * sv) ** 2 for e in evals)
        fac = Dec.of(max(spread[len(spread) // 2], 1e-3) * rng.uniform(0.5, 3.0), 3)
        gauss = [Dec.of(sv, 3) if sv else Dec(1, '0', 0), fac]
    else:
        gauss = None

    # geometry files and list files
    sub = ''
    if rng.random() < 0.2:
        sub = rng.choice(['geo/', 'g/sub/'])
        os.makedirs(os.path.join(casedir, sub), exist_ok=True)
    longname = rng.random() < 0.1

    def gname(stem, k):
        base = '%s-%04d' % (stem, k)
        if longname:
            base = 'a_rather_long_geometry_file_name_%s_for_point_%04d' % (stem, k)
        return sub + base + ('.xyz' if layout == 'xyz' else '.mol')

    def atom_lines(atoms):
        lines = []
        for nm, x, y, z, q in atoms:
            shown = nm
            if len(nm) == 6 and fancy and rng.random() < 0.3:
                shown = nm + 'xy'                  # cut to six characters when read
            vals = [st.text(shown), Dec.of(x, 15).render(rng, fancy),
                    Dec.of(y, 15).render(rng, fancy), Dec.of(z, 15).render(rng, fancy),
                    Dec.of(q, 3).render(rng, fancy)]
            lines.extend(st.record(vals))
        return lines

    def title():
        if not fancy:
            return 'title'
        return rng.choice(['', 'generated geometry', 'C 1.0 2.0 3.0 0.0', '  ', "'odd title",
                           '3 3 3'])

    list1, list2 = [], []
    written = {}
    for k, (m1, m2) in enumerate(points, start=1):
        src = source[k - 1]
        if layout == 'xyz':
            f1, f2 = gname('m1', src), gname('m2', src)
            if src not in written:
                l1 = st.blank_lines(0.1) + [st.lead() + st.integer(len(m1)) + st.tail(), title()]
                l2 = st.blank_lines(0.1) + [st.lead() + st.integer(len(m2)) + st.tail(), title()]
                l1 += atom_lines(m1) + (['junk after the atoms'] if fancy and rng.random() < 0.2 else [])
                l2 += atom_lines(m2)
                write_file(os.path.join(casedir, f1), l1, rng, fancy)
                write_file(os.path.join(casedir, f2), l2, rng, fancy, rng.random() < 0.9)
                written[src] = True
            list1.append(f1)
            list2.append(f2)
        else:
            f1 = gname('dimer', src)
            if src not in written:
                ign = rng.choice([0, len(m1) + len(m2), 7, -3])
                head = st.record([st.integer(ign), st.integer(len(m1)), st.integer(len(m2))])
                lines = head + [title()] + atom_lines(m1 + m2)
                write_file(os.path.join(casedir, f1), lines, rng, fancy)
                written[src] = True
            list1.append(f1)

    def list_lines(names_):
        lines = []
        for k, nm in enumerate(names_, start=1):
            if k < ninitial:
                # skipped lines: any content, blank lines count as lines here
                lines.append(rng.choice([nm, '', 'skipped line', nm + ' old']) if fancy else nm)
                continue
            lines.extend(st.blank_lines(0.08))
            lines.append(st.lead() + st.text(nm) + st.tail())
        return lines

    write_file(os.path.join(casedir, 'molfile.txt'), list_lines(list1), rng, fancy)
    if layout == 'xyz':
        write_file(os.path.join(casedir, 'molfile1.txt'), list_lines(list2), rng, fancy)
    else:
        junk = [] if rng.random() < 0.5 else ['never read', 'nothing.xyz']
        write_file(os.path.join(casedir, 'molfile1.txt'), junk, rng, fancy)

    # QM.txt
    lines = []
    for k, v in enumerate(qm, start=1):
        if k < ninitial:
            lines.append(rng.choice([v.fixed(), '', 'header line', '1.0 2.0']) if fancy else v.fixed())
            continue
        lines.extend(st.blank_lines(0.08))
        tail = st.tail() if rng.random() < 0.5 else ' %d-1.0' % k
        lines.append(st.lead() + v.render(rng, fancy) + tail)
    write_file(os.path.join(casedir, 'QM.txt'), lines, rng, fancy, rng.random() < 0.9)

    # parameter.txt
    lines = st.record([st.integer(npara), st.integer(nopt)])
    for lab, dd, rr, aa in entries:
        lines.extend(st.record([st.text(lab), dd.render(rng, fancy), rr.render(rng, fancy),
                                aa.render(rng, fancy)]))
    if fancy and rng.random() < 0.3:
        lines.append('lines after the last entry are never read')
    write_file(os.path.join(casedir, 'parameter.txt'), lines, rng, fancy)

    # control file
    pot = form
    if nomatch:
        pot = rng.choice(['Morse', 'LJ', 'exp-6', 'morse4'])
    settings = dict(
        pot=pot, ninitial=ninitial, nfinal=nfinal, numcord=numcord, layout=layout,
        combrul=combrul, energy=(kind == 'energy'), coul=coulomb,
        numer=(kind == 'numeric') if kind != 'energy' else rng.random() < 0.5,
        h=Dec.of(rng.choice([1e-3, 1e-2, 1e-4, 5e-3, 2e-3]), 2),
        weighted=weighted, gauss=gauss,
        step=Dec.of(rng.choice([1e-5, 3e-5, 1e-4, 3e-4, 1e-3, 3e-3]), rng.randint(1, 3)),
        maxstep=rng.choice(MAXSTEPS), conver=Dec.of(1e-12, 1), conver_exact=None)
    if kind == 'numeric' and settings['maxstep'] > 60:
        settings['maxstep'] = rng.choice([20, 21, 25, 33, 47, 55])

    def write_control():
        s = settings
        L = []

        def put(values, label=None):
            L.append(label if label is not None else st.label())
            L.extend(st.record(values, spread=len(values) > 1))

        def skipped(label=None):
            L.append(label if label is not None else st.label())
            L.append(rng.choice(['', 'anything', '1.0e-3', '0.0 1.0']) if fancy else '0')

        put([st.text(s['pot']) + (rng.choice(['', '  the potential form']) if fancy else '')],
            'potential type (morse, morse42, lj or exp6)')
        put([st.integer(s['ninitial'])])
        put([st.integer(s['nfinal'])])
        put([st.integer(s['numcord'])])
        put([st.text(s['layout'])])
        put([st.logical(s['combrul'])])
        put([st.logical(s['energy'])])
        put([st.logical(s['coul'])])
        put([st.logical(s['numer'])])
        if s['numer']:
            put([s['h'].render(rng, fancy)])
        else:
            skipped()
        put([st.logical(s['weighted'])])
        if s['weighted']:
            put([s['gauss'][0].render(rng, fancy), s['gauss'][1].render(rng, fancy)])
        else:
            skipped()
        put([s['step'].render(rng, fancy)])
        put([st.integer(s['maxstep'])])
        if s['conver_exact'] is not None:
            put([exact_real(s['conver_exact'], rng, fancy)])
        else:
            put([s['conver'].render(rng, fancy)])
        write_file(os.path.join(casedir, 'input'), L, rng, fancy, rng.random() < 0.9)

    def dry_run():
        run = oracle.Run(casedir)
        buf = io.StringIO()
        with redirect_stdout(buf):
            run.main()
        return run, run.log.text()

    if kind != 'energy' and not nomatch:
        settings['conver'] = Dec(-1, '1', 0)   # never converges: norms of every pass
        keep_divergent = rng.random() < 0.1
        # probe the first gradient norm and scale the step to it, so that the
        # parameters really move (or, now and then, run away into inf / NaN)
        maxstep = settings['maxstep']
        settings['maxstep'] = 20
        write_control()
        run, log = dry_run()
        settings['maxstep'] = maxstep
        g0 = run.norms[0] if run.norms else 0.0
        if 0.0 < g0 < float('inf'):
            frac = 1e4 if keep_divergent else rng.choice([1e-3, 3e-3, 1e-2, 3e-2])
            settings['step'] = Dec.of(frac / g0, rng.randint(1, 3))
        for _ in range(6):
            write_control()
            run, log = dry_run()
            if keep_divergent or ('NaN' not in log and 'Infinity' not in log):
                break
            settings['step'] = Dec(1, settings['step'].digits, settings['step'].exp - 1)
        norms = getattr(run, 'norms', [])
        choice = rng.random()
        cands = [k for k in range(1, len(norms))
                 if norms[k] == norms[k] and norms[k] < min(norms[:k])]
        if choice < 0.25 and cands:
            k = rng.choice(cands)
            lo, hi = norms[k], min(norms[:k])
            if rng.random() < 0.4:
                settings['conver_exact'] = lo     # equality counts as converged
            else:
                settings['conver'] = Dec.of(math.sqrt(lo * hi) if lo > 0 else hi / 2, 12)
                if not lo <= float(settings['conver']) < hi:
                    settings['conver_exact'] = lo
        elif choice < 0.3 and norms and norms[0] == norms[0]:
            settings['conver_exact'] = norms[0]   # converges in the first pass
        elif choice < 0.55:
            settings['conver'] = Dec.of(rng.choice([1e-6, 1e-9, 1e-12]), 1)
        # otherwise: negative limit, never reached
    write_control()

    if nomatch:        # a potential type that matches no form is refused
        try:
            dry_run()
            raise AssertionError('%s: the unknown potential type ran' % casedir)
        except oracle.InputError:
            pass
    else:
        dry_run()      # the case must run through the model without a stop
    return dict(form=form, combrul=combrul, kind=kind, layout=layout, weighted=weighted,
                coulomb=coulomb, nmole=nmole, ninitial=ninitial, npara=npara, nopt=nopt,
                fancy=fancy, maxstep=settings['maxstep'], nomatch=nomatch,
                step=float(settings['step']))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('outdir')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--count', type=int, default=24)
    ap.add_argument('--quiet', action='store_true')
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for idx in range(args.count):
        casedir = os.path.join(args.outdir, 'case_%03d' % idx)
        if os.path.isdir(casedir):
            shutil.rmtree(casedir)
        os.makedirs(casedir)
        rng = random.Random('tarnel-case:%d:%d' % (args.seed, idx))
        info = make_case(rng, idx, casedir)
        if not args.quiet:
            print('%s %s' % (os.path.basename(casedir),
                             ' '.join('%s=%s' % kv for kv in info.items())))


if __name__ == '__main__':
    main()
