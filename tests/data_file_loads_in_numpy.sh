#!/usr/bin/env bash
# A data file loads in numpy as it stands: loadtxt skipping the title, the empty line and
# the header gives one row per recorded step and one column per listed block, with
# negative values and three-digit exponents. Skipped (status 77) where no python3 with
# numpy is at hand; Debian's package is python3-numpy.
set -u
kelvor=$1
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3 || true)
if [ -z "$py" ] || ! "$py" -c 'import numpy' 2>/dev/null; then
  echo "skipped: no python3 with numpy here (install python3-numpy)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > model.kel <<'MODEL'
timing 0.25, 2;
x = inta(-x): 1;
tiny = 1e-120 * x;
write(_T_, x, -tiny): "decay.dat";
write(_T_, x): "sparse.dat": 3;
end;
MODEL
"$kelvor" model.kel < /dev/null > console.out || { cat console.out; exit 1; }

"$py" - <<'PY'
import numpy as np
steps = np.arange(9)
# Euler steps of x' = -x with step 0.25 from 1: x = 0.75^n, each exact in binary.
x = 0.75 ** steps
d = np.loadtxt("decay.dat", skiprows=3)
assert d.shape == (9, 3), d.shape
assert np.array_equal(d[:, 0], 0.25 * steps), d[:, 0]
assert np.allclose(d[:, 1], x, rtol=1e-9, atol=0), d[:, 1]
assert np.allclose(d[:, 2], -1e-120 * x, rtol=1e-9, atol=0), d[:, 2]
s = np.loadtxt("sparse.dat", skiprows=3)
assert s.shape == (3, 2), s.shape
assert np.array_equal(s[:, 0], [0.0, 0.75, 1.5]), s[:, 0]
print("numpy", np.__version__, "loads both data files")
PY
