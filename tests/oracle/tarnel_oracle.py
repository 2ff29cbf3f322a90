#!/usr/bin/env python3
"""Reference model of a whole tarnel run, written independently of the C++ code.

Usage: tarnel_oracle.py DIR

Reads QM.txt, molfile.txt, molfile1.txt, parameter.txt and input in DIR (and
the geometry files they name, relative to DIR) and writes the run log to
stdout byte for byte.  Every real is an IEEE double and every formula is
evaluated in the same grouping as the program uses, so the log is expected to
match the program exactly.  Malformed input: one line on stderr, exit 1.
"""

import ast
import math
import os
import re
import struct
import sys

INF = float('inf')
NAN = float('nan')

SEPARATOR = '!================================='
COULOMB = 1389.3544921875          # 1389.3545 rounded to single precision
LN4_SINGLE = 1.3862943649291992     # ln 4 rounded to single precision


class InputError(Exception):
    pass


# ---------------------------------------------------------------------------
# IEEE helpers (Python raises where IEEE arithmetic yields inf / nan)

def safe_div(a, b):
    a = float(a)
    b = float(b)
    if b == 0.0:
        if a != a or a == 0.0:
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def safe_exp(x):
    try:
        return math.exp(x)
    except OverflowError:
        return INF


def single(v):
    """Round to single precision and widen back to double."""
    return struct.unpack('<f', struct.pack('<f', float(v)))[0]


# ---------------------------------------------------------------------------
# Potential forms, derivatives and combination rules.
#
# Written once with dv() for every division and ex() for exp(); the slow
# variants run them through the IEEE helpers, the fast variants replace dv()
# by the plain operator and ex() by math.exp.  Both do the identical sequence
# of double operations, so the fast one is used unless Python raises.

FORMS_SRC = r'''
def ipow(v, n):
    y = v if n % 2 == 1 else 1.0
    while n // 2 != 0:
        n = n // 2
        v = v * v
        if n % 2 == 1:
            y = y * v
    return y

def morse(d, r, a, x):
    q = 1.0 - dv(x, r)
    t1 = ex(q * a)
    t2 = ex(q * (a * 0.5))
    return (t1 - (t2 + t2)) * d

def morse42(d, r, a, x):
    q = 1.0 - dv(x, r)
    s = dv(x, r)
    s2 = s * s
    s4 = ipow(s, 4)
    p = 3.0 + (s4 - (s2 + s2))
    return (ex(q * a) - ex(q * (a * 0.5)) * p) * d

def lj(d, r, a, x):
    u = dv(r, x)
    return (ipow(u, 12) - (ipow(u, 6) + ipow(u, 6))) * d

def exp6(d, r, a, x):
    q = 1.0 - dv(x, r)
    u = dv(r, x)
    c1 = dv(6.0, a - 6.0)
    c2 = dv(a, a - 6.0)
    return (ex(q * a) * c1 - ipow(u, 6) * c2) * d

def dmorse_d(d, r, a, x):
    q = 1.0 - dv(x, r)
    e1 = ex(q * a)
    e2 = ex(q * (a * 0.5))
    return e1 - (e2 + e2)

def dmorse_r(d, r, a, x):
    q = 1.0 - dv(x, r)
    e1 = ex(q * a)
    e2 = ex(q * (a * 0.5))
    return (e1 - e2) * dv(x * (d * a), r * r)

def dmorse_a(d, r, a, x):
    q = 1.0 - dv(x, r)
    e1 = ex(q * a)
    e2 = ex(q * (a * 0.5))
    return (e1 - e2) * (d * q)

def dmorse42_d(d, r, a, x):
    q = 1.0 - dv(x, r)
    s = dv(x, r)
    s2 = s * s
    p = 3.0 + (ipow(s, 4) - (s2 + s2))
    e1 = ex(q * a)
    e2 = ex(q * (a * 0.5))
    return e1 - e2 * p

def dmorse42_r(d, r, a, x):
    q = 1.0 - dv(x, r)
    s = dv(x, r)
    s2 = s * s
    p = 3.0 + (ipow(s, 4) - (s2 + s2))
    e1 = ex(q * a)
    e2 = ex(q * (a * 0.5))
    return ((e1 - e2 * (p * 0.5)) * dv(x * (d * a), r * r)
            - e2 * ((ipow(s, 3) * 4.0 - 4.0 * ipow(s, 5)) * dv(d, x)))

def dmorse42_a(d, r, a, x):
    q = 1.0 - dv(x, r)
    s = dv(x, r)
    s2 = s * s
    p = 3.0 + (ipow(s, 4) - (s2 + s2))
    e1 = ex(q * a)
    e2 = ex(q * (a * 0.5))
    return (e1 - e2 * (p * 0.5)) * (d * q)

def dlj_d(d, r, a, x):
    u = dv(r, x)
    return ipow(u, 12) - (ipow(u, 6) + ipow(u, 6))

def dlj_r(d, r, a, x):
    u = dv(r, x)
    return (ipow(u, 12) - ipow(u, 6)) * (dv(d, r) * 12.0)

def dlj_a(d, r, a, x):
    return 0.0

def dexp6_d(d, r, a, x):
    q = 1.0 - dv(x, r)
    u = dv(r, x)
    e1 = ex(q * a)
    return e1 * dv(6.0, a - 6.0) - ipow(u, 6) * dv(a, a - 6.0)

def dexp6_r(d, r, a, x):
    q = 1.0 - dv(x, r)
    s = dv(x, r)
    u = dv(r, x)
    e1 = ex(q * a)
    return (e1 * s - ipow(u, 6)) * dv(6.0 * dv(a * d, r), a - 6.0)

def dexp6_a(d, r, a, x):
    q = 1.0 - dv(x, r)
    u = dv(r, x)
    e1 = ex(q * a)
    return ((e1 * (dv(6.0, a - 6.0) * q)) * d
            + (ipow(u, 6) - e1) * (d * dv(6.0, (a - 6.0) * (a - 6.0))))

def cbr_d(p, q):
    return dv(2.0 * (q * p), q + p)

def cbr_r(p, q):
    return dv((q * p) * (q + p), q * q + p * p)

def cbr_a(ai, aj, ri, rj, rij):
    A = (1.0 - dv(LN4, ai)) * ri
    B = (1.0 - dv(LN4, aj)) * rj
    M = dv((A + B) * (A * B), B * B + A * A)
    return dv(LN4, 1.0 - dv(M, rij))
'''

FORM_NAMES = ['morse', 'morse42', 'lj', 'exp6']
FUNC_NAMES = (FORM_NAMES
              + ['d%s_%s' % (f, p) for f in FORM_NAMES for p in 'dra']
              + ['cbr_d', 'cbr_r', 'cbr_a'])


class _Fasten(ast.NodeTransformer):
    def visit_Call(self, node):
        self.generic_visit(node)
        if isinstance(node.func, ast.Name):
            if node.func.id == 'dv':
                return ast.copy_location(
                    ast.BinOp(left=node.args[0], op=ast.Div(), right=node.args[1]), node)
            if node.func.id == 'ex':
                node.func = ast.copy_location(ast.Name(id='_mexp', ctx=ast.Load()), node.func)
        return node


def _build_functions():
    slow_ns = {'dv': safe_div, 'ex': safe_exp, 'LN4': LN4_SINGLE}
    exec(compile(FORMS_SRC, '<forms-slow>', 'exec'), slow_ns)
    tree = ast.fix_missing_locations(_Fasten().visit(ast.parse(FORMS_SRC)))
    fast_ns = {'_mexp': math.exp, 'LN4': LN4_SINGLE}
    exec(compile(tree, '<forms-fast>', 'exec'), fast_ns)
    funcs = {}
    for name in FUNC_NAMES:
        fast, slow = fast_ns[name], slow_ns[name]

        def make(fast, slow):
            def g(*args):
                try:
                    return fast(*args)
                except ArithmeticError:
                    return slow(*args)
            return g
        funcs[name] = make(fast, slow)
        funcs[name + '.fast'] = fast
        funcs[name + '.slow'] = slow
    return funcs


FUNCS = _build_functions()
cbr_d = FUNCS['cbr_d']
cbr_r = FUNCS['cbr_r']
cbr_a = FUNCS['cbr_a']


# ---------------------------------------------------------------------------
# Free-format reading

INT_RE = re.compile(r'[+-]?[0-9]+\Z')
REAL_RE = re.compile(r'[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([EeDd][+-]?[0-9]+)?\Z')
LOGICAL_RE = re.compile(r'\.?[TtFf]')
BLANKS = ' \t\r\n'
UNQUOTED_END = ' \t\r\n,/'
NAME_END = ' \t\r\n,'


class Reader:
    """Sequential free-format reader over one text file."""

    def __init__(self, path, label):
        self.label = label
        try:
            with open(path, 'rb') as fh:
                self.text = fh.read().decode('latin-1')
        except FileNotFoundError:
            self.text = ''          # a missing input file reads as empty
        except OSError as exc:
            raise InputError('cannot open %s: %s' % (label, exc))
        self.pos = 0

    def fail(self, what):
        line = self.text.count('\n', 0, self.pos) + 1
        raise InputError('%s, line %d: %s' % (self.label, line, what))

    def skip(self):
        if self.pos >= len(self.text):
            self.fail('end of file')
        k = self.text.find('\n', self.pos)
        self.pos = len(self.text) if k < 0 else k + 1

    def read(self, kinds):
        """kinds: 'i', 'r', 'l', ('t', width) or 'name'."""
        t = self.text
        n = len(t)
        i = self.pos
        out = []
        for idx, kind in enumerate(kinds):
            comma = False
            while True:
                if i >= n:
                    self.pos = i
                    self.fail('end of file')
                c = t[i]
                if c in BLANKS:
                    i += 1
                elif c == ',':
                    if idx == 0 or comma:
                        self.pos = i
                        self.fail('empty value')
                    comma = True
                    i += 1
                else:
                    break
            if c == '/':
                self.pos = i
                self.fail('slash where a value is expected')
            is_text = kind == 'name' or (isinstance(kind, tuple) and kind[0] == 't')
            if c in '\'"' and is_text:
                quote = c
                i += 1
                buf = []
                while True:
                    if i >= n:
                        self.pos = i
                        self.fail('unclosed quoted text')
                    ch = t[i]
                    if ch == quote:
                        if i + 1 < n and t[i + 1] == quote:
                            buf.append(quote)
                            i += 2
                            continue
                        i += 1
                        break
                    if ch == '\n' or (ch == '\r' and i + 1 < n and t[i + 1] == '\n'):
                        i += 1
                        continue
                    buf.append(ch)
                    i += 1
                if i < n and t[i] not in UNQUOTED_END:
                    self.pos = i
                    self.fail('text after closing quote')
                tok = ''.join(buf)
            else:
                ends = NAME_END if kind == 'name' else UNQUOTED_END
                j = i
                while j < n and t[j] not in ends:
                    j += 1
                tok = t[i:j]
                i = j
            self.pos = i
            out.append(self.convert(kind, tok))
        k = t.find('\n', i)
        self.pos = n if k < 0 else k + 1
        return out

    def convert(self, kind, tok):
        if kind == 'i':
            if not INT_RE.match(tok):
                self.fail('malformed integer %r' % tok)
            v = int(tok)
            if not -2 ** 31 <= v < 2 ** 31:
                self.fail('integer out of range %r' % tok)
            return v
        if kind == 'r':
            if not REAL_RE.match(tok):
                self.fail('malformed real %r' % tok)
            return float(tok.replace('d', 'e').replace('D', 'e'))
        if kind == 'l':
            if not LOGICAL_RE.match(tok):
                self.fail('malformed logical %r' % tok)
            return tok.lstrip('.')[0] in 'Tt'
        if kind == 'name':
            return tok
        width = kind[1]
        return tok[:width].ljust(width)


# ---------------------------------------------------------------------------
# Free-format writing

def fmt_real(v):
    if v != v:
        return 'NaN'.rjust(25)
    if v in (INF, -INF):
        return ('Infinity' if v > 0 else '-Infinity').rjust(25)
    neg = math.copysign(1.0, v) < 0
    sign = '-' if neg else ''
    if v == 0.0:
        return (sign + '0.' + '0' * 16).rjust(20) + ' ' * 5
    mant, exp10 = ('%.16e' % abs(v)).split('e')
    exp10 = int(exp10)
    digits = mant.replace('.', '')
    if -1 <= exp10 <= 16:
        if exp10 == -1:
            body = '0.' + digits
        else:
            body = digits[:exp10 + 1] + '.' + digits[exp10 + 1:]
        return (sign + body).rjust(20) + ' ' * 5
    body = '%s.%sE%s%03d' % (digits[0], digits[1:], '-' if exp10 < 0 else '+', abs(exp10))
    return (sign + body).rjust(25)


class Log:
    def __init__(self):
        self.parts = []

    def line(self, *entries):
        """entries: str (text), int, float, or list of those."""
        flat = []
        for e in entries:
            if isinstance(e, list):
                flat.extend(e)
            else:
                flat.append(e)
        s = [' ']
        prev_text = False
        for k, e in enumerate(flat):
            is_text = isinstance(e, str)
            if k > 0 and not (prev_text and is_text):
                s.append(' ')
            if is_text:
                s.append(e)
            elif isinstance(e, bool):
                s.append('T' if e else 'F')
            elif isinstance(e, int):
                s.append(str(e).rjust(11))
            else:
                s.append(fmt_real(e))
            prev_text = is_text
        s.append('\n')
        self.parts.append(''.join(s))

    def empty(self):
        self.parts.append('\n')

    def raw(self, text):
        self.parts.append(text + '\n')

    def sep(self):
        self.line(SEPARATOR)

    def text(self):
        return ''.join(self.parts)


# ---------------------------------------------------------------------------
# The run

class Run:
    def __init__(self, dirpath):
        self.dir = dirpath
        self.log = Log()

    def path(self, name):
        return os.path.join(self.dir, name)

    # -- control file ------------------------------------------------------
    def read_control(self):
        inp = self.inp
        L = self.log

        inp.skip()
        self.pottype = inp.read([('t', 30)])[0]
        L.line('the potential type is: ', self.pottype)
        L.sep()
        inp.skip()
        self.ninitial = inp.read(['i'])[0]
        L.line('the initial number of data points is: ', self.ninitial)
        L.sep()
        inp.skip()
        self.nfinal = inp.read(['i'])[0]
        L.line('the last number of data points is: ', self.nfinal)
        L.sep()
        self.nmole = self.nfinal - self.ninitial + 1
        if not -2 ** 31 <= self.nmole < 2 ** 31:
            raise InputError('input: number of data points overflows')
        L.line('the total number of data points is: ', self.nmole)
        L.sep()
        inp.skip()
        self.numcord = inp.read(['i'])[0]
        L.line('the max number of coordinates is: ', self.numcord)
        L.sep()
        inp.skip()
        self.filetype = inp.read([('t', 30)])[0]
        L.line('the input file type is: ', self.filetype)
        L.sep()
        inp.skip()
        self.ifcombrul = inp.read(['l'])[0]
        L.line('you used combination rules' if self.ifcombrul
               else "you didn't use combination rules")
        L.sep()
        inp.skip()
        self.ifenergy = inp.read(['l'])[0]
        L.line('you only calculate energy points ' if self.ifenergy
               else 'you did optimization')
        L.sep()
        inp.skip()
        self.ifcoul = inp.read(['l'])[0]
        L.line('you added coulomb energy ' if self.ifcoul
               else 'the energy overlooked coulomb energy')
        L.sep()
        inp.skip()
        self.ifnumer = inp.read(['l'])[0]
        if self.ifnumer:
            inp.skip()
            self.h = inp.read(['r'])[0]
            L.line('you used numeric deviation,the step is: ', self.h)
        else:
            self.h = 0.0
            inp.skip()
            inp.skip()
            L.line('you used analytic deviation')
        L.sep()
        inp.skip()
        self.ifweight = inp.read(['l'])[0]
        if self.ifweight:
            inp.skip()
            self.gauss = inp.read(['r', 'r'])
            L.line('you used weighted fitting,the sigma and weight factor of gaussian weight are: ',
                   self.gauss[0], self.gauss[1])
        else:
            self.gauss = [0.0, 0.0]
            inp.skip()
            inp.skip()
            L.line('you used unweighted fitting')
        L.sep()
        inp.skip()
        self.step = inp.read(['r'])[0]
        L.line('the step of gradient descent is: ', self.step)
        L.sep()
        inp.skip()
        self.maxstep = inp.read(['i'])[0]
        L.line('the max steps the iteration is: ', self.maxstep)
        L.sep()
        inp.skip()
        self.conver = inp.read(['r'])[0]
        L.line('the convergence limit is: ', self.conver)
        L.sep()

        self.layout = self.filetype[:10].rstrip(' ')
        if self.layout not in ('xyz', 'mol'):
            raise InputError('input: unknown input file type %r' % self.filetype.rstrip())
        if self.pottype.rstrip(' ') not in FORM_NAMES:
            raise InputError('input: unknown potential type %r' % self.pottype.rstrip())

    # -- parameter table ---------------------------------------------------
    def read_parameters(self):
        par = self.par
        L = self.log
        self.npara, self.nopt = par.read(['i', 'i'])
        L.line('the number of parameters you will optimize is: ', self.nopt)
        L.sep()
        if self.nopt > self.npara:
            raise InputError('parameter.txt: nopt %d exceeds npara %d' % (self.nopt, self.npara))
        n = max(self.npara, 0)
        self.np = n
        self.no = max(self.nopt, 0)
        self.d = [[0.0] * n for _ in range(n)]
        self.r = [[0.0] * n for _ in range(n)]
        self.a = [[0.0] * n for _ in range(n)]
        self.atomtype = [' ' * 6] * n
        self.atompair = [[' ' * 12] * n for _ in range(n)]

        L.line('the initial parameters are:')
        for i in range(n):
            if self.ifcombrul:
                lab, dd, rr, aa = par.read([('t', 6), 'r', 'r', 'r'])
                self.atomtype[i] = lab
                self.d[i][i], self.r[i][i], self.a[i][i] = dd, rr, aa
            else:
                lab, dd, rr, aa = par.read([('t', 12), 'r', 'r', 'r'])
                self.atompair[i][0] = lab
                self.d[i][0], self.r[i][0], self.a[i][0] = dd, rr, aa
            L.line(lab, dd, rr, aa)
            L.sep()
        if self.ifcombrul:
            d, r, a = self.d, self.r, self.a
            for i in range(n):
                for j in range(n):
                    self.atompair[i][j] = (self.atomtype[i].rstrip(' ')
                                           + self.atomtype[j].rstrip(' '))[:12].ljust(12)
                    d[i][j] = cbr_d(d[i][i], d[j][j])
                    r[i][j] = cbr_r(r[i][i], r[j][j])
                    a[i][j] = cbr_a(a[i][i], a[j][j], r[i][i], r[j][j], r[i][j])

    def all_finite(self):
        """The final deviations and every entry's parameters are finite."""
        n = self.np
        cols = range(n) if self.ifcombrul else [0]
        values = list(self.delta) + [t[i][j] for t in (self.d, self.r, self.a)
                                     for i in range(n) for j in cols]
        return all(math.isfinite(v) for v in values)

    def final_parameters(self):
        L = self.log
        n = self.np
        if self.ifcombrul:
            cols = [(i, j) for j in range(n) for i in range(n)]
        else:
            cols = [(i, 0) for i in range(n)]
        L.line('atompair=', [self.atompair[i][j] for i, j in cols])
        L.sep()
        L.line('d0=', [self.d[i][j] for i, j in cols])
        L.sep()
        L.line('r0=', [self.r[i][j] for i, j in cols])
        L.sep()
        L.line('a0=', [self.a[i][j] for i, j in cols])
        L.sep()
        L.line('the final parameters are list here')
        for i in range(n):
            if self.ifcombrul:
                L.line(self.atomtype[i], self.d[i][i], self.r[i][i], self.a[i][i])
            else:
                L.line(self.atompair[i][0], self.d[i][0], self.r[i][0], self.a[i][0])

    # -- geometry ----------------------------------------------------------
    def read_atoms(self, rd, count, names, xs, ys, zs, qs):
        for _ in range(count):
            nm, x, y, z, q = rd.read([('t', 6), 'r', 'r', 'r', 'r'])
            names.append(nm)
            xs.append(x)
            ys.append(y)
            zs.append(z)
            qs.append(q)

    def geometry_reader(self, name):
        name = name.rstrip(' ')
        full = self.path(name)
        if not os.path.isfile(full):
            raise InputError('geometry file %r not found' % name)
        return Reader(full, name)

    def distance(self, k):
        names, xs, ys, zs, qs = [], [], [], [], []
        if self.layout == 'xyz':
            n1name = self.mf.read(['name'])[0]
            n2name = self.mf1.read(['name'])[0]
            g1 = self.geometry_reader(n1name)
            g2 = self.geometry_reader(n2name)
            n1 = g1.read(['i'])[0]
            n2 = g2.read(['i'])[0]
            if n1 < 0 or n2 < 0:
                raise InputError('negative atom count in data point %d' % (k + 1))
            g1.skip()
            g2.skip()
            self.read_atoms(g1, n1, names, xs, ys, zs, qs)
            self.read_atoms(g2, n2, names, xs, ys, zs, qs)
        else:
            gname = self.mf.read(['name'])[0]
            g = self.geometry_reader(gname)
            _, n1, n2 = g.read(['i', 'i', 'i'])
            if n1 < 0 or n2 < 0:
                raise InputError('negative atom count in data point %d' % (k + 1))
            g.skip()
            self.read_atoms(g, n1 + n2, names, xs, ys, zs, qs)

        # pair loop
        eq = 0.0
        entries = {}
        match = self.match
        for i in range(n1):
            ni = names[i].rstrip(' ')
            for j in range(n1, n1 + n2):
                dx = xs[i] - xs[j]
                dy = ys[i] - ys[j]
                dz = zs[i] - zs[j]
                rr = math.sqrt(dx * dx + dy * dy + dz * dz)
                if self.ifcoul:
                    eq = eq + COULOMB * safe_div(qs[i] * qs[j], rr)
                nj = names[j].rstrip(' ')
                fwd = (ni + nj).rstrip(' ')
                hits = list(match.get(fwd, ()))
                if not self.ifcombrul:
                    rev = (nj + ni).rstrip(' ')
                    for key in match.get(rev, ()):
                        if key not in hits:
                            hits.append(key)
                for key in hits:
                    lst = entries.setdefault(key, [])
                    if len(lst) >= self.numcord:
                        raise InputError('data point %d: more than numcord=%d distances for pair %s'
                                         % (k + 1, self.numcord, fwd))
                    lst.append(rr)
        return entries, eq

    # -- fitting -----------------------------------------------------------
    def model_entries(self, entries):
        """Entries of one data point in summation order, as (i, j, distances)."""
        n = self.np
        if self.ifcombrul:
            keys = [(i, j) for i in range(n) for j in range(n)]
        else:
            keys = [(i, 0) for i in range(n)]
        return [(i, j, entries[(i, j)]) for i, j in keys if (i, j) in entries]

    def own_key(self, j):
        return (j, j) if self.ifcombrul else (j, 0)

    def fit(self, numeric):
        form = self.form
        E = FUNCS[form]
        Ef = FUNCS[form + '.fast']
        Es = FUNCS[form + '.slow']
        Dd = FUNCS['d%s_d' % form]
        Dr = FUNCS['d%s_r' % form]
        Da = FUNCS['d%s_a' % form]
        nopt = self.no
        n = self.np
        d, r, a = self.d, self.r, self.a
        nm = single(self.nmole)
        h = self.h
        h2 = h / 2.0
        h4 = h / 4.0
        maxstep = self.maxstep
        qstep = int(maxstep / 10) if maxstep >= 0 else -((-maxstep) // 10)
        if qstep in (0, 1, -1):
            raise InputError('input: maximum number of descent steps %d is below 20' % maxstep)
        own_keys = [self.own_key(j) for j in range(nopt)]
        points = []
        for k in range(max(self.nmole, 0)):
            ent = self.points[k]
            points.append((self.model_entries(ent),
                           [ent.get(key, []) for key in own_keys],
                           self.e[k], self.w[k]))
        nitera = 0
        self.norms = []

        def dev(fn, p, which, x):
            # p = [d, r, a] of the entry, which = index of the perturbed one
            q = list(p)
            p0 = p[which]
            q[which] = p0 - h
            f1 = fn(q[0], q[1], q[2], x)
            q[which] = p0 - h2
            f2 = fn(q[0], q[1], q[2], x)
            q[which] = p0 - h4
            f3 = fn(q[0], q[1], q[2], x)
            q[which] = h4 + p0
            f4 = fn(q[0], q[1], q[2], x)
            q[which] = h2 + p0
            f5 = fn(q[0], q[1], q[2], x)
            q[which] = h + p0
            f6 = fn(q[0], q[1], q[2], x)
            d1 = ((f4 - f3) + (f4 - f3)) / h
            d2 = (f5 - f2) / h
            d3 = ((f6 - f1) / h) / 2.0
            r1 = (d1 - 0.25 * d2) / 0.75
            r2 = (d2 - 0.25 * d3) / 0.75
            return (r1 - 0.0625 * r2) / 0.9375

        def dev_safe(p, which, x):
            try:
                return dev(Ef, p, which, x)
            except ArithmeticError:
                pass
            q = list(p)
            p0 = p[which]
            vals = []
            for v in (p0 - h, p0 - h2, p0 - h4, h4 + p0, h2 + p0, h + p0):
                q[which] = v
                vals.append(E(q[0], q[1], q[2], x))
            f1, f2, f3, f4, f5, f6 = vals
            d1 = safe_div((f4 - f3) + (f4 - f3), h)
            d2 = safe_div(f5 - f2, h)
            d3 = safe_div(f6 - f1, h) / 2.0
            r1 = (d1 - 0.25 * d2) / 0.75
            r2 = (d2 - 0.25 * d3) / 0.75
            return (r1 - 0.0625 * r2) / 0.9375

        while True:
            gd = [0.0] * nopt
            gr = [0.0] * nopt
            ga = [0.0] * nopt
            self.delta = [0.0, 0.0]
            P = {}
            if self.ifcombrul:
                for i in range(n):
                    for j in range(n):
                        P[(i, j)] = (d[i][j], r[i][j], a[i][j])
            else:
                for i in range(n):
                    P[(i, 0)] = (d[i][0], r[i][0], a[i][0])
            own_p = [P[key] for key in own_keys]
            for model, own, ek, wk in points:
                f = 0.0
                fd = [0.0] * nopt
                fr = [0.0] * nopt
                fa = [0.0] * nopt
                for j in range(nopt):
                    p = own_p[j]
                    pd, pr, pa = p
                    sd = sr = sa = 0.0
                    for x in own[j]:
                        if numeric:
                            sd = sd + dev_safe(p, 0, x)
                            sr = sr + dev_safe(p, 1, x)
                            sa = sa + dev_safe(p, 2, x)
                        else:
                            sd = sd + Dd(pd, pr, pa, x)
                            sr = sr + Dr(pd, pr, pa, x)
                            sa = sa + Da(pd, pr, pa, x)
                    fd[j] = sd
                    fr[j] = sr
                    fa[j] = sa
                for i, j, dl in model:
                    pd, pr, pa = P[(i, j)]
                    for x in dl:
                        try:
                            v = Ef(pd, pr, pa, x)
                        except ArithmeticError:
                            v = Es(pd, pr, pa, x)
                        f = f + v
                fe = f - ek
                for j in range(nopt):
                    gd[j] = fd[j] * fe * wk + gd[j]
                    gr[j] = fr[j] * fe * wk + gr[j]
                    ga[j] = fa[j] * fe * wk + ga[j]
                self.f = f
            s = 0.0
            for j in range(nopt):
                gd[j] = safe_div(gd[j], nm)
                gr[j] = safe_div(gr[j], nm)
                ga[j] = safe_div(ga[j], nm)
            for j in range(nopt):
                s = s + gd[j] * gd[j]
                s = s + gr[j] * gr[j]
                s = s + ga[j] * ga[j]
            self.delta[1] = math.sqrt(s)
            self.norms.append(self.delta[1])
            self.gd, self.gr, self.ga = gd, gr, ga
            if self.delta[1] <= self.conver:
                self.log.empty()
                self.log.line('The optimization was normally finished')
                self.log.empty()
                break
            for j in range(nopt):
                ci, cj = own_keys[j]
                d[ci][cj] = d[ci][cj] - self.step * gd[j]
                r[ci][cj] = r[ci][cj] - self.step * gr[j]
                a[ci][cj] = a[ci][cj] - self.step * ga[j]
            if self.ifcombrul:
                for j in range(n - 1):
                    for l in range(j + 1, n):
                        d[j][l] = cbr_d(d[j][j], d[l][l])
                        r[j][l] = cbr_r(r[j][j], r[l][l])
                        a[j][l] = cbr_a(a[j][j], a[l][l], r[j][j], r[l][l], r[j][l])
                        d[l][j] = d[j][l]
                        r[l][j] = r[j][l]
                        a[l][j] = a[j][l]
            nitera += 1
            if nitera % qstep == 0:
                self.step = 1.5 * self.step
            elif nitera >= maxstep:
                self.log.empty()
                self.log.line('The maximum number of iteration steps has been reached, '
                              'the cycle will be ended, you should change input information')
                self.log.empty()
                break
        self.nitera = nitera

    # -- energy report -----------------------------------------------------
    def energy(self):
        L = self.log
        E = FUNCS[self.form]
        self.delta[0] = 0.0
        if self.ifcoul:
            L.raw('   Etotal-Ecoulomb   Evdw   Etotal   Evdw+EQ(k)')
        else:
            L.raw('   Etotal   Evdw')
        d, r, a = self.d, self.r, self.a
        acc = 0.0
        for k in range(max(self.nmole, 0)):
            f = 0.0
            for i, j, dl in self.model_entries(self.points[k]):
                pd, pr, pa = d[i][j], r[i][j], a[i][j]
                for x in dl:
                    f = f + E(pd, pr, pa, x)
            ek = self.e[k]
            if self.ifcoul:
                L.line(ek, f, ek + self.eq[k], f + self.eq[k])
            else:
                L.line(ek, f)
            acc = acc + (f - ek) * (f - ek)
            self.f = f
        self.delta[0] = safe_div(acc, single(self.nmole))

    # -- driver ------------------------------------------------------------
    def main(self):
        self.qm = Reader(self.path('QM.txt'), 'QM.txt')
        self.mf = Reader(self.path('molfile.txt'), 'molfile.txt')
        self.mf1 = Reader(self.path('molfile1.txt'), 'molfile1.txt')
        self.par = Reader(self.path('parameter.txt'), 'parameter.txt')
        self.inp = Reader(self.path('input'), 'input')
        self.delta = [0.0, 0.0]
        self.read_control()
        self.read_parameters()

        # build the label -> entries lookup for the pair filing
        self.match = {}
        if self.ifcombrul:
            for kk in range(self.np):
                for ll in range(self.np):
                    self.match.setdefault(self.atompair[kk][ll].rstrip(' '), []).append((kk, ll))
        else:
            for kk in range(self.np):
                self.match.setdefault(self.atompair[kk][0].rstrip(' '), []).append((kk, 0))

        ft = self.filetype.rstrip(' ')
        for _ in range(self.ninitial - 1):
            if ft == 'xyz':
                self.mf.skip()
                self.mf1.skip()
                self.qm.skip()
            elif ft == 'mol':
                self.mf.skip()
                self.qm.skip()

        self.e, self.w, self.eq, self.points = [], [], [], []
        for k in range(max(self.nmole, 0)):
            ek = self.qm.read(['r'])[0]
            ent, eqk = self.distance(k)
            ek = ek - eqk
            if self.ifweight:
                s, c = self.gauss
                t = ek - s
                u = t * t
                u = safe_div(u, c)
                u = u * (s * s)
                wk = safe_exp(-u)
                self.log.line(wk)
            else:
                wk = 1.0
            self.e.append(ek)
            self.w.append(wk)
            self.eq.append(eqk)
            self.points.append(ent)

        self.nitera = 0
        self.gd = [0.0] * self.no
        self.gr = [0.0] * self.no
        self.ga = [0.0] * self.no
        pt = self.pottype.rstrip(' ')
        self.form = pt if pt in FORM_NAMES else None
        if self.form is not None:
            if self.ifenergy:
                self.energy()
            else:
                self.fit(numeric=self.ifnumer)
                self.energy()

        L = self.log
        L.line('Nitera=', self.nitera)
        L.sep()
        L.line('delta(1:2)', self.delta[0], self.delta[1])
        L.sep()
        L.line('gd(1:Nopt)', list(self.gd))
        L.sep()
        L.line('gr(1:Nopt)', list(self.gr))
        L.sep()
        L.line('ga(1:Nopt)', list(self.ga))
        L.sep()
        self.final_parameters()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: tarnel_oracle.py DIR\n')
        return 2
    run = Run(argv[1])
    try:
        run.main()
    except InputError as exc:
        sys.stdout.buffer.write(run.log.text().encode('latin-1'))
        sys.stdout.flush()
        sys.stderr.write('tarnel_oracle: %s\n' % exc)
        return 1
    sys.stdout.buffer.write(run.log.text().encode('latin-1'))
    sys.stdout.flush()
    # A completed run whose results are not finite ends with status 3.
    return 0 if run.all_finite() else 3


if __name__ == '__main__':
    sys.exit(main(sys.argv))
