"""Independent entries of the Thompson freezing tables (rain and cloud water frozen within
the interval of freezing index f, by the drop-volume freezing probability) and of the
cloud-ice tables (the part of an exponential ice population in crystals of at least
200 um; the deposition factor P(2, 2e-4 lam) = 1 - (1 + x) exp(-x)), standard library only.
Bins, contents and the rain distribution as in thompson_collect.py.
Run: python3 thompson_freeze.py   (prints the tables of test_thompson_tables.cpp)
"""
import math

from thompson_collect import decades, dr, f32, gam, log_bins, r_r, rain

dc = [n * 1.0e-6 for n in range(1, 101)]
r_c = r_r
di, dti = log_bins(f32(1.2898434e-5), f32(1.0e-3))
r_i = decades(-10, 7, 1.0e-3)
nt_i = decades(0, 6, 1.0e6)
XM0G = 4.0906167e-9  # mass of a 250 um graupel particle


def p_freeze(m, f):  # drop-volume freezing: 5.2e-4 (exp(f) - 1) per cm^3 and second, 120 s
    return 1.0 - math.exp(-120.0 * (f32(1.0e-3) * m) * 5.2e-4 * (math.exp(f) - 1.0))


def rain_freezing(i, j, f):
    """tpi_qrfz, tni_qrfz, tpg_qrfz, tnr_qrfz at content bin i, intercept bin j."""
    r, nr = rain(i, j)
    ice_m = ice_n = g_m = g_n = 0.0
    for n in range(99, -1, -1):  # largest drops first, until the content has frozen
        m = 523.5988 * dr[n] ** 3
        q = p_freeze(m, f) * nr[n]
        if m < XM0G:
            ice_n += q
            ice_m += q * m
        else:
            g_n += q
            g_m += q * m
        if ice_m + g_m >= r:
            break
    return ice_m, ice_n, g_m, g_n


def cloud_freezing(i, f):
    """tpi_qcfz, tni_qcfz: droplets of gamma shape 6 and number 2.5e8 m-3."""
    rc = r_c[i - 1]
    cc = f32(f32(f32(523.5988 * 2.5e8) * gam(10.0)) * f32(1.0 / gam(7.0)))  # 4-byte
    lam = f32(f32((cc / rc) ** (1.0 / 3.0)) * 1.0e-6)  # slope per um
    mass = num = 0.0
    for n in range(99, -1, -1):
        D = dc[n] * 1.0e6  # um; bins 1 um wide
        N = 2.5e8 * lam ** 7 * D ** 6 * math.exp(-lam * D) / gam(7.0)
        m = 523.5988 * dc[n] ** 3
        q = p_freeze(m, f) * N
        num += q
        mass += q * m
        if mass >= rc:
            break
    return mass, num


def ice_to_snow(m, n):
    """tps_iaus, tni_iaus, tpi_ide at content bin m and number bin n."""
    q, N = r_i[m - 1], nt_i[n - 1]
    lam = f32((466.00293 * 6.0 * N / q) ** (1.0 / 3.0))
    dm = f32(4.0 / lam)
    if dm > f32(1.0e-3):  # the whole population is snow-sized
        return q, N, 0.0
    if dm < f32(1.2898434e-5):  # none of it
        return 0.0, 0.0, 1.0
    x = f32(2.0e-4 * lam)
    mass = num = 0.0
    for k in range(100):
        if di[k] < f32(2.0e-4):
            continue
        nk = N * lam * math.exp(-lam * di[k]) * dti[k]
        num += nk
        mass += 466.00293 * di[k] ** 3 * nk
    return mass, num, 1.0 - (1.0 + x) * math.exp(-x)


RAIN = [(19, 19, 10), (27, 10, 20), (10, 28, 5), (37, 1, 30), (30, 37, 40)]
CLOUD = [(28, 20), (19, 35), (37, 10)]
ICE = [(40, 20), (50, 10), (55, 30), (63, 2), (5, 50)]

if __name__ == "__main__":
    for e in RAIN:
        print("    {%d, %d, %d, {%s}}," % (e + (", ".join("%.9e" % v for v in rain_freezing(*e)),)))
    for e in CLOUD:
        print("    {%d, %d, {%s}}," % (e + (", ".join("%.9e" % v for v in cloud_freezing(*e)),)))
    for e in ICE:
        print("    {%d, %d, {%s}}," % (e + (", ".join("%.9e" % v for v in ice_to_snow(*e)),)))
