"""Checks on field dumps of ko5_step_test (write mode) for the moist warm bubble.

  moist_bubble_check.py mirror <ref> <tol> <nx> <ny>
      the state is mirror-symmetric about the middle of the domain in x (scalars and w
      even, u odd) to tol relative to each field's largest magnitude
  moist_bubble_check.py condense <ref at start> <ref> <nx> <ny>
      the updraft condenses: at some level the cloud water (slot 2) exceeds that level's
      largest starting value by more than 1e-5 kg/kg
  moist_bubble_check.py report <ref at start> <ref> <nx> <ny>
      prints the largest w and the largest theta-e perturbation against the starting
      profile of the first column (the dumps need basestate=1)

Prints what it found, then "mirror-symmetric", "condensed" or FAILED."""
import math
import struct
import sys


def read_ref(path):
    fields = {}
    with open(path, "rb") as f:
        f.readline()
        while True:
            line = f.readline()
            if not line:
                break
            label, n = line.decode().split()
            n = int(n)
            fields[label] = struct.unpack("=%df" % n, f.read(4 * n))
    return fields


def dims(label, nx, ny, nk):
    return {"ua": (nx + 1, ny, nk), "va": (nx, ny + 1, nk), "wa": (nx, ny, nk + 1)}.get(
        label, (nx, ny, nk))


def mirror(path, tol, nx, ny):
    fields = read_ref(path)
    nk = len(fields["tha"]) // (nx * ny)
    bad = False
    for label, v in fields.items():
        fx, fy, fk = dims(label, nx, ny, nk)
        if fx * fy * fk != len(v):
            continue
        big = max(abs(a) for a in v) or 1.0
        sign = -1.0 if label == "ua" else 1.0
        worst = 0.0
        for r in range(fy * fk):
            row = v[r * fx:(r + 1) * fx]
            for i in range(fx):
                worst = max(worst, abs(row[i] - sign * row[fx - 1 - i]))
        print("%s: largest asymmetry %.3g of %.3g" % (label, worst / big, big))
        bad = bad or worst > tol * big
    print("FAILED" if bad else "mirror-symmetric")
    return 1 if bad else 0


def level_max(v, k, nx, ny):
    return max(v[k * nx * ny:(k + 1) * nx * ny])


def condense(path0, path, nx, ny):
    a, b = read_ref(path0)["qa2"], read_ref(path)["qa2"]
    nk = len(a) // (nx * ny)
    excess = max(level_max(b, k, nx, ny) - level_max(a, k, nx, ny) for k in range(nk))
    print("largest excess of cloud water over the level's starting maximum: %.3g" % excess)
    print("condensed" if excess > 1.0e-5 else "FAILED")
    return 0 if excess > 1.0e-5 else 1


def thetae(f, n):
    """Reversible equivalent potential temperature at point n."""
    pi = f["pi0"][n] + f["ppi"][n]
    t = (f["th0"][n] + f["tha"][n]) * pi
    p = 1.0e5 * pi ** 3.5036929
    qv, ql = f["qa1"][n], f["qa2"][n]
    qt = qv + ql
    cpt = 1005.7 + 4190.0 * qt
    pd = p * 0.62197185 / (0.62197185 + qv)
    lv = 3134708.0 - 2320.0 * t
    return t * (pd / 1.0e5) ** (-287.04 / cpt) * math.exp(lv * qv / (cpt * t))


def report(path0, path, nx, ny):
    a, b = read_ref(path0), read_ref(path)
    nk = len(b["tha"]) // (nx * ny)
    wmax = max(b["wa"])
    worst, at = -1.0e30, None
    for k in range(nk):
        env = thetae(a, k * nx * ny)
        for n in range(k * nx * ny, (k + 1) * nx * ny):
            d = thetae(b, n) - env
            if d > worst:
                worst, at = d, (n % nx + 1, k + 1)
    print("largest w %.4g m/s; largest theta-e perturbation %.4g K at i=%d, k=%d"
          % (wmax, worst, at[0], at[1]))
    return 0


def main():
    mode = sys.argv[1]
    if mode == "mirror":
        return mirror(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    nx, ny = int(sys.argv[4]), int(sys.argv[5])
    if mode == "condense":
        return condense(sys.argv[2], sys.argv[3], nx, ny)
    return report(sys.argv[2], sys.argv[3], nx, ny)


if __name__ == "__main__":
    sys.exit(main())
