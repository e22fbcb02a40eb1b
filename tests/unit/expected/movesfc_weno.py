#!/usr/bin/env python3
"""Expected values for MoveSfc.RoughFieldAfterOneStep: one step of the translation of a
ground-fixed field with (-umove, -vmove) on a periodic 12 x 6 grid, written from the
formulas: three Runge-Kutta stages that restart from the entry field (dt/3, dt/2, dt),
fifth-order WENO-Z face values from the upwind side (linear weights 0.1, 0.6, 0.3,
smoothness (13/12) d2^2 + (1/4) d1^2, tau = |beta0 - beta2|, alpha = d (1 + (tau/(beta + eps))^2)),
floor fmin. Double precision throughout."""

NI, NJ, DX, DY = 12, 6, 1000.0, 500.0


def field(i, j):
    return float((i * 7 + j * 3) % 5) + 0.3 * i - 0.2 * j + (2.0 if 4 <= i <= 6 else 0.0)


def face(a, b, c, d, e, eps):
    b0 = 13.0 / 12.0 * (a - 2 * b + c) ** 2 + 0.25 * (a - 4 * b + 3 * c) ** 2
    b1 = 13.0 / 12.0 * (b - 2 * c + d) ** 2 + 0.25 * (b - d) ** 2
    b2 = 13.0 / 12.0 * (c - 2 * d + e) ** 2 + 0.25 * (3 * c - 4 * d + e) ** 2
    tau = abs(b0 - b2)
    al = [g * (1 + (tau / (bk + eps)) ** 2) for g, bk in ((0.1, b0), (0.6, b1), (0.3, b2))]
    w = [x / sum(al) for x in al]
    q0 = a / 3 - 7 * b / 6 + 11 * c / 6
    q1 = -b / 6 + 5 * c / 6 + d / 3
    q2 = c / 3 + 5 * d / 6 - e / 6
    return (w[0] * q0 + w[1] * q1 + w[2] * q2) / sum(w)


def step(s, um, vm, dt, eps, fmin):
    w = dict(s)
    at = lambda f, i, j: f[((i - 1) % NI + 1, (j - 1) % NJ + 1)]
    for n in (3, 2, 1):
        fx, fy = {}, {}
        for j in range(1, NJ + 1):
            for i in range(1, NI + 2):
                fx[i, j] = 0.0
                if abs(um) > 0.01:
                    if um >= 0:
                        fx[i, j] = face(*[at(w, i + o, j) for o in (2, 1, 0, -1, -2)], eps)
                    else:
                        fx[i, j] = face(*[at(w, i + o, j) for o in (-3, -2, -1, 0, 1)], eps)
        for j in range(1, NJ + 2):
            for i in range(1, NI + 1):
                fy[i, j] = 0.0
                if abs(vm) > 0.01:
                    if vm >= 0:
                        fy[i, j] = face(*[at(w, i, j + o) for o in (2, 1, 0, -1, -2)], eps)
                    else:
                        fy[i, j] = face(*[at(w, i, j + o) for o in (-3, -2, -1, 0, 1)], eps)
        new = {}
        for j in range(1, NJ + 1):
            for i in range(1, NI + 1):
                t = s[i, j] + dt / n * (um / DX * (fx[i + 1, j] - fx[i, j]) +
                                        vm / DY * (fy[i, j + 1] - fy[i, j]))
                new[i, j] = t if t > fmin else fmin
        w = new
    return w


s0 = {(i, j): field(i, j) for i in range(1, NI + 1) for j in range(1, NJ + 1)}
for um, vm, fmin in ((25.0, 0.0, 0.0), (-25.0, -10.0, 0.0), (0.0, 12.0, 1.5)):
    r = step(s0, um, vm, 20.0, 1.0e-17, fmin)
    print("// umove %g vmove %g floor %g" % (um, vm, fmin))
    for j in (1, 4):
        print("{" + ", ".join("%.7gf" % r[i, j] for i in range(1, NI + 1)) + "},")
