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


# ---- vertical column of the wind components: the same column and flux patterns. u and v
# take the mean of the mass fluxes of their two columns (equal here) and of their face weights
# (c1, c2 of the level); w lies on the nk + 1 faces of the column, its faces at the scalar
# levels take the mean of the two w-level fluxes and equal weights, and its mass divergence
# is c1 divm(k-1) + c2 divm(k) at w level k. u and v get the mass-divergence term with the
# mean of the divergences of their two columns, w with the weights of level k.
WPROFILE = [1000.0, 0.4, -0.3, 0.9, 1.6, 0.2, -0.7, 1.1, 2.0, 0.8, 1000.0]  # w levels 0..nk+2
WEPS_M = 1.0000000036274937e-16  # the 4-byte 1e-16 of the momentum WENO, as a double


def wind_face(rule, N, m, U, s, lo, hi):
    """Face m (2..N) of a field with points 1..N (s indexed by point); the momentum ties:
    face 3 takes the upwind-biased side only for U > 0, face N-1 for U >= 0."""
    st = [s[m - 3 + n] if 0 <= m - 3 + n <= len(s) - 1 else 0.0 for n in range(6)]
    if rule == "weno":
        if m == 2:
            return f6(U, lo, hi, s[1], s[2]) if U >= 0 else f7(U, s[2], s[3], s[1], WEPS_M)
        if m == 3:
            return f7(U, s[2], s[1], s[3], WEPS_M) if U > 0 else f3(U, st, WEPS_M)
        if m == N - 1:
            return f3(U, st, WEPS_M) if U >= 0 else f7(U, s[N - 1], s[N], s[N - 2], WEPS_M)
        if m == N:
            return f7(U, s[N - 1], s[N - 2], s[N], WEPS_M) if U > 0 else f6(U, lo, hi, s[N - 1], s[N])
        return f3(U, st, WEPS_M)
    if rule == "fifth":
        if m == 2:
            return f6(U, lo, hi, s[1], s[2]) if U >= 0 else f4(U, st)
        if m == 3:
            return f4(U, st) if U >= 0 else f1(U, st)
        if m == N - 1:
            return f1(U, st) if U >= 0 else f4(U, st)
        if m == N:
            return f4(U, st) if U >= 0 else f6(U, lo, hi, s[N - 1], s[N])
        return f1(U, st)
    if m in (2, N):
        return f6(U, lo, hi, s[m - 1], s[m])
    if m in (3, N - 1):
        return f5(U, st)
    return f2(U, st)


def wind_vertical(rule, pattern, comp):
    W = [0.0] * (NK + 3)  # w-level mass fluxes 1..nk+1
    for k in range(2, NK + 1):
        W[k] = wflux(pattern, k)
    divm = [0.0] * (NK + 2)
    for k in range(1, NK + 1):
        divm[k] = (W[k + 1] - W[k]) * RDZ
    if comp in ("u", "v"):
        s = PROFILE
        F = [0.0] * (NK + 2)
        for m in range(2, NK + 1):
            F[m] = wind_face(rule, NK, m, 0.5 * (W[m] + W[m]), s, 1.0 - 0.5 * (C2 + C2), 0.5 * (C2 + C2))
        return [-(F[k + 1] - F[k]) * RDZ + s[k] * 0.5 * (divm[k] + divm[k]) for k in range(1, NK + 1)]
    s = WPROFILE
    N = NK + 1
    F = [0.0] * (N + 2)  # F[m]: face between w levels m-1 and m, at scalar level m-1
    for m in range(2, N + 1):
        F[m] = wind_face(rule, N, m, 0.5 * (W[m - 1] + W[m]), s, 0.5, 0.5)
    return [-(F[k + 1] - F[k]) * RDZ + s[k] * (C1 * divm[k - 1] + C2 * divm[k]) for k in range(2, NK + 1)]


if __name__ == "__main__":
    print("// wind components: tendencies of u, v (k = 1..nk) and of w (k = 2..nk)")
    for comp in ("u", "w"):
        for rule in ("fifth", "sixth", "weno"):
            for pattern in ("up", "down", "mixed"):
                t = wind_vertical(rule, pattern, comp)
                print('      {"%s %s %s", {%s}},' % (comp, rule, pattern, ", ".join("%.9g" % x for x in t)))
