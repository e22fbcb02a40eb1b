"""Expected values of tests/unit/test_face_rules.cpp, computed from the face formulas alone
(double precision, Python standard library). Run: python3 face_rules.py

Prints the horizontal face table (rule, U, six stencil points m-3..m+2, face flux) and the
vertical column table (tendency of every level for each rule set and flux pattern), and the
relative change of each value when one constant of its rule is moved by 10 %."""
import math

D = [0.1, 0.6, 0.3]
C = dict(c1312=13.0 / 12.0, q=0.25)


def stencil(U, s):
    """s: values at m-3..m+2 (index 0..5); the upwind five (a..e)."""
    if U >= 0.0:
        return s[0], s[1], s[2], s[3], s[4]
    return s[5], s[4], s[3], s[2], s[1]


def f1(U, s, k=(2, -13, 47, 27, -3)):
    a, b, c, d, e = stencil(U, s)
    return U * (k[0] * a + k[1] * b + k[2] * c + k[3] * d + k[4] * e) / 60.0


def f2(U, s, k=(37, -8, 1)):
    return U * (k[0] * (s[2] + s[3]) + k[1] * (s[1] + s[4]) + k[2] * (s[0] + s[5])) / 60.0


def f3(U, s, weps, d=D, c1312=C["c1312"], q=C["q"]):
    a, b, c, dd, e = stencil(U, s)
    b0 = c1312 * (a - 2 * b + c) ** 2 + q * (a - 4 * b + 3 * c) ** 2
    b1 = c1312 * (b - 2 * c + dd) ** 2 + q * (b - dd) ** 2
    b2 = c1312 * (c - 2 * dd + e) ** 2 + q * (3 * c - 4 * dd + e) ** 2
    tau = abs(b0 - b2)
    al = [dk * (1.0 + (tau / (bk + weps)) ** 2) for dk, bk in zip(d, (b0, b1, b2))]
    w = [x / sum(al) for x in al]
    q0 = a / 3 - 7 * b / 6 + 11 * c / 6
    q1 = -b / 6 + 5 * c / 6 + dd / 3
    q2 = c / 3 + 5 * dd / 6 - e / 6
    return U * (w[0] * q0 + w[1] * q1 + w[2] * q2) / sum(w)


def f4(U, s, k=(-1, 5, 2)):
    if U >= 0.0:
        return U * (k[0] * s[1] + k[1] * s[2] + k[2] * s[3]) / 6.0
    return U * (k[2] * s[2] + k[1] * s[3] + k[0] * s[4]) / 6.0


def f5(U, s, k=(7, -1)):
    return U * (k[0] * (s[3] + s[2]) + k[1] * (s[4] + s[1])) / 12.0


def f6(U, lo, hi, sl, su):
    return U * (lo * sl + hi * su)


def f7(U, u, uu, dd, eps):
    D_ = u - uu
    r = (dd - u) / (D_ + math.copysign(abs(eps), D_))
    phi = 0.5 if 2 * abs(r) > 1 else abs(r)
    return U * (u + phi * D_)


# ---- horizontal table: irregular stencils; the smooth one keeps the WENO weights near the
# linear ones, the kinked ones push them apart
STENCILS = {
    "irregular": [0.3, 1.7, -0.4, 2.2, 0.9, -1.1],
    "smooth": [1.0, 1.1, 1.3, 1.7, 2.5, 4.1],
    "kink": [1.0, 1.0, 1.0, 2.0, 3.0, 4.0],
    "step": [0.0, 0.0, 0.2, 1.0, 1.0, 1.0],
}
WEPS = 1.0e-16


def horizontal():
    rows = []
    for name, s in STENCILS.items():
        for U in (2.5, -1.5):
            rows.append(("F1", name, U, f1(U, s)))
            rows.append(("F2", name, U, f2(U, s)))
            rows.append(("F3", name, U, f3(U, s, WEPS)))
            rows.append(("F4", name, U, f4(U, s)))
            rows.append(("F5", name, U, f5(U, s)))
    return rows


def mutations_h(rule, s, U):
    """Relative change of the face value for each 10 % change of one constant."""
    base = {"F1": f1, "F2": f2, "F3": lambda U, s: f3(U, s, WEPS), "F4": f4, "F5": f5}[rule](U, s)
    out = []
    def rel(v):
        return abs(v - base) / max(abs(base), 1e-30)
    if rule == "F1":
        k0 = [2, -13, 47, 27, -3]
        for n in range(5):
            k = list(k0); k[n] *= 1.1
            out.append(("k%d" % n, rel(f1(U, s, k))))
    if rule == "F2":
        for n in range(3):
            k = [37, -8, 1]; k[n] *= 1.1
            out.append(("k%d" % n, rel(f2(U, s, k))))
    if rule == "F3":
        for n in range(3):
            d = list(D); d[n] *= 1.1
            out.append(("d%d" % n, rel(f3(U, s, WEPS, d=d))))
        out.append(("13/12", rel(f3(U, s, WEPS, c1312=1.1 * C["c1312"]))))
        out.append(("1/4", rel(f3(U, s, WEPS, q=1.1 * C["q"]))))
    if rule == "F4":
        for n in range(3):
            k = [-1, 5, 2]; k[n] *= 1.1
            out.append(("k%d" % n, rel(f4(U, s, k))))
    if rule == "F5":
        for n in range(2):
            k = [7, -1]; k[n] *= 1.1
            out.append(("k%d" % n, rel(f5(U, s, k))))
    return out


# ---- vertical column: nk = 8 levels, density 1, no horizontal flow, face weights
# c1 = 0.375 (lower point), c2 = 0.625 (upper point), rdz = 1/500, weps = 1e-18
NK = 8
PROFILE = [0.0, 2.0, 2.3, 2.1, 2.9, 3.6, 3.2, 4.4, 4.1, 0.0]  # k = 0..nk+1; halos unused
C1, C2, RDZ, WEPS_V = 0.375, 0.625, 1.0 / 500.0, 1.0e-18


def wflux(pattern, k):
    """Mass flux of face k (2..nk); faces 1 and nk+1 carry none."""
    if pattern == "up":
        return 1.5
    if pattern == "down":
        return -1.5
    return 1.5 if k % 2 == 0 else -2.0


def vface(rule, k, U, s):
    st = [s[k - 3 + n] if 0 <= k - 3 + n <= NK + 1 else 0.0 for n in range(6)]
    nk = NK
    if rule == "weno":
        if k == 2:
            return f6(U, C1, C2, s[1], s[2]) if U >= 0 else f7(U, s[2], s[3], s[1], WEPS_V)
        if k == 3:
            return f7(U, s[2], s[1], s[3], WEPS_V) if U >= 0 else f3(U, st, WEPS_V)
        if k == nk - 1:
            return f3(U, st, WEPS_V) if U > 0 else f7(U, s[nk - 1], s[nk], s[nk - 2], WEPS_V)
        if k == nk:
            return f7(U, s[nk - 1], s[nk - 2], s[nk], WEPS_V) if U > 0 else f6(U, C1, C2, s[nk - 1], s[nk])
        return f3(U, st, WEPS_V)
    if rule == "fifth":
        if k == 2:
            return f6(U, C1, C2, s[1], s[2]) if U >= 0 else f4(U, st)
        if k == 3:
            return f4(U, st) if U >= 0 else f1(U, st)
        if k == nk - 1:
            return f1(U, st) if U >= 0 else f4(U, st)
        if k == nk:
            return f4(U, st) if U >= 0 else f6(U, C1, C2, s[nk - 1], s[nk])
        return f1(U, st)
    if k in (2, nk):
        return f6(U, C1, C2, s[k - 1], s[k])
    if k in (3, nk - 1):
        return f5(U, st)
    return f2(U, st)


def vertical(rule, pattern):
    s = PROFILE
    F = [0.0] * (NK + 2)
    U = [0.0] * (NK + 2)
    for k in range(2, NK + 1):
        U[k] = wflux(pattern, k)
        F[k] = vface(rule, k, U[k], s)
    ten, scale = [], []
    for k in range(1, NK + 1):
        divm = (U[k + 1] - U[k]) * RDZ
        ten.append(-(F[k + 1] - F[k]) * RDZ + s[k] * divm)
        scale.append((abs(F[k + 1]) + abs(F[k])) * RDZ + abs(s[k] * divm))
    return ten, scale


if __name__ == "__main__":
    print("// horizontal: rule, stencil, U, face flux")
    worst = {}
    for rule, name, U, v in horizontal():
        for c, x in mutations_h(rule, STENCILS[name], U):
            worst[(rule, c)] = max(worst.get((rule, c), 0.0), x)
        print('      {"%s %s", %s, %s, %.9g},' % (rule, name, "%sf" % U, name, v))
    print("// largest relative change over the table for a 10 %% change of each constant")
    for (rule, c), x in sorted(worst.items()):
        print("//   %s %s: %.2g" % (rule, c, x))
    print("// vertical tendencies, k = 1..nk")
    for rule in ("fifth", "sixth", "weno"):
        for pattern in ("up", "down", "mixed"):
            t, sc = vertical(rule, pattern)
            print('      {"%s %s", {%s}},' % (rule, pattern, ", ".join("%.9g" % x for x in t)))
            # how far a change of the rule at one face moves the nearest tendency
