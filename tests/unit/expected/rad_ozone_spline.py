"""Expected values of the clamped cubic spline of the ozone profile (tests/unit/test_rad_tables.cpp)
for quartic data y = x^4, standard library only. The end slopes are those of the cubics through
the first and the last four nodes; for y = x^4 the interpolation error of such a cubic is the
node polynomial prod (x - x_i), so its slope at an end node x_e is 4 x_e^3 less the derivative
of prod (x - x_i) there. The clamped spline's second derivatives M solve the usual system
h0/6 M0 + (h0+h1)/3 M1 + h1/6 M2 = dy1/h1 - dy0/h0 inside and h/3 M0 + h/6 M1 = dy0/h0 - s0,
h/6 M_{n-2} + h/3 M_{n-1} = s1 - dy/h at the ends, solved here by Gaussian elimination with
partial pivoting on the full matrix. Run: python3 rad_ozone_spline.py
"""
X = [0.0, 1.0, 2.5, 3.0, 4.0, 6.0]
T = [0.3, 1.7, 2.8, 5.0, 5.8]


def f(x):
    return x ** 4


def end_slope(xs, e):
    """Slope at node xs[e] of the cubic through the four nodes xs of y = x^4: 4 x_e^3 less the
    derivative of prod (x - x_i) at x_e, the product over i != e of (x_e - x_i)."""
    q = 1.0
    for i in range(4):
        if i != e:
            q *= xs[e] - xs[i]
    return 4.0 * xs[e] ** 3 - q


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(c + 1, n):
            g = m[r][c] / m[c][c]
            for k in range(c, n + 1):
                m[r][k] -= g * m[c][k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][k] * x[k] for k in range(r + 1, n))) / m[r][r]
    return x


def spline(xs, ys, s0, s1):
    n = len(xs)
    a = [[0.0] * n for _ in range(n)]
    b = [0.0] * n
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    a[0][0], a[0][1], b[0] = h[0] / 3, h[0] / 6, (ys[1] - ys[0]) / h[0] - s0
    for i in range(1, n - 1):
        a[i][i - 1], a[i][i], a[i][i + 1] = h[i - 1] / 6, (h[i - 1] + h[i]) / 3, h[i] / 6
        b[i] = (ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1]
    a[n - 1][n - 2], a[n - 1][n - 1] = h[-1] / 6, h[-1] / 3
    b[n - 1] = s1 - (ys[-1] - ys[-2]) / h[-1]
    return solve(a, b)


def value(xs, ys, m, t):
    i = 0
    while i < len(xs) - 2 and t > xs[i + 1]:
        i += 1
    h = xs[i + 1] - xs[i]
    A, B = xs[i + 1] - t, t - xs[i]
    return ((m[i] * A ** 3 + m[i + 1] * B ** 3) / (6 * h) + (ys[i] / h - m[i] * h / 6) * A
            + (ys[i + 1] / h - m[i + 1] * h / 6) * B)


if __name__ == "__main__":
    ys = [f(x) for x in X]
    s0 = end_slope(X[:4], 0)
    s1 = end_slope(X[-4:], 3)
    m = spline(X, ys, s0, s1)
    print("end slopes", s0, s1)
    for t in T:
        print("{%.1ff, %.9f}," % (t, value(X, ys, m, t)))
