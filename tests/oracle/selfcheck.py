#!/usr/bin/env python3
"""Quick checks of the reference model against known figures.

Usage: selfcheck.py S66X8_DIR ENERGY_CONTROL
(the S66x8 set and a control file of its energy-only run, such as
examples/s66x8 and examples/s66x8/input.energy)
"""

import io
import os
import shutil
import sys
import tempfile
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarnel_oracle as T  # noqa: E402


def main():
    # real field layout
    assert T.fmt_real(1.0) == '  1.0000000000000000     '
    assert T.fmt_real(-2.5) == ' -2.5000000000000000     '
    assert T.fmt_real(0.1) == ' 0.10000000000000001     '
    assert T.fmt_real(0.0) == '  0.0000000000000000     '
    assert T.fmt_real(-0.0) == ' -0.0000000000000000     '
    assert T.fmt_real(12.5) == '  12.500000000000000     '
    assert T.fmt_real(1e-3) == '  1.0000000000000000E-003'
    assert T.fmt_real(-1.5e20) == ' -1.5000000000000000E+020'
    assert T.fmt_real(float('nan')) == ' ' * 22 + 'NaN'

    # combination rules
    assert T.cbr_d(1.0, 3.0) == 1.5 and T.cbr_r(1.0, 3.0) == 1.2
    assert T.cbr_a(8.0, 8.0, 2.0, 4.0, T.cbr_r(2.0, 4.0)) == 8.0
    assert abs(T.cbr_a(6.0, 10.0, 3.0, 4.0, T.cbr_r(3.0, 4.0)) - 6.65) < 5e-3

    # every form is -d at its equilibrium distance
    for form in T.FORM_NAMES:
        v = T.FUNCS[form](0.5, 3.0, 12.0, 3.0)
        assert abs(v + 0.5) < 1e-15, (form, v)

    # the s66x8 energy-only run
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, control = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, 'run')
        shutil.copytree(src, work)
        shutil.copy(control, os.path.join(work, 'input'))
        run = T.Run(work)
        with redirect_stdout(io.StringIO()):
            run.main()
        assert '%.10g' % run.delta[0] == '739.2105588', run.delta
        assert run.delta[1] == 0.0
    print('selfcheck passed (with %s)' % src)

if __name__ == '__main__':
    main()
