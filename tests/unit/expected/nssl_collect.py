"""Independent NSSL collection rates of single points (fixture of test_nssl_rates.cpp: air
density 1, ice species of density 900, liquid of 1000, every diameter moment equal to the
point's diameter, volumes pi/6 d^3 rounded to 4 bytes as stored, losses capped at a tenth
per 1 s step), from the collection formulas: two-moment rain collecting cloud ice and snow
collecting cloud water and ice by the volume-sum kernels 5780 and 601.12 (snow-ice with
the factor 0.104 and its sticking), one-moment rain and snow collecting each other by the
swept volume pi/24 |dv| (120 d_b^2 + 48 d_a d_b + 12 d_a^2) of exponential spectra.
Standard library only, 8-byte. Run: python3 nssl_collect.py (prints the rows of the test)
"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def vol(d):
    return f32(f32(0.5235988) * f32(d) ** 3)


def cap(x, c):
    return min(x, c)


def rain_ice(t, cr, dr, qi, ci, di, eri):
    """two-moment rain collecting cloud ice (no mass above -5 C, none for drops of
    100 um or less)"""
    if dr <= 1.0e-4:
        return dict(qraci=0.0, craci=0.0)
    nn = eri * 5780.0 * cr * ci * (2.0 * vol(di) + vol(dr))
    q = cap(f32(vol(di) * 900.0) * nn, 0.1 * qi)
    return dict(qraci=q if t <= 268.15 else 0.0, craci=cap(nn, 0.1 * ci))


def snow_cloud_ice(qc, cc, dc, qi, ci, di, cs, ds, esi, esicol):
    nn = 601.12 * cc * cs * (2.0 * vol(dc) + vol(ds))
    nc = 0.104 * 5780.0 * esicol * ci * cs * (2.0 * vol(di) + vol(ds))
    return dict(qsacw=cap(f32(vol(dc) * 1000.0) * nn, 0.1 * qc), csacw=cap(nn, 0.1 * cc),
                qsaci=cap(esi * nc * f32(vol(di) * 900.0), 0.1 * qi), csaci=cap(esi * nc, 0.1 * ci))


def rain_snow_1m(qr, cr, dr, vr, qs, cs, ds, vs, ers, esr):
    def sweep(e, q, c, da, db):  # collector a with number c, collected b of content q
        return math.pi / 24.0 * e * q * c * abs(vr - vs) * (120.0 * db * db + 48.0 * da * db
                                                            + 12.0 * da * da)
    return dict(qracs=cap(sweep(ers, qs, cr, dr, ds), 0.1 * qs),
                qsacr=cap(sweep(esr, qr, cs, ds, dr), 0.1 * qr))


def row(name, vals):
    print("      // " + name)
    for k, v in vals.items():
        print("      {&R::%s, %.9e}," % (k, v))


if __name__ == "__main__":
    for t, dr in ((263.15, 1.0e-3), (270.0, 1.0e-3), (263.15, 1.05e-4)):
        row("rain 1e4 m-3 of %g m collecting ice 1e4 m-3 of 100 um at %g K" % (dr, t),
            rain_ice(t, 1.0e4, dr, 1.0e-5, 1.0e4, 1.0e-4, 0.9))
    row("snow 1e3 m-3 of 2 mm collecting droplets of 20 um and ice of 100 um",
        snow_cloud_ice(1.0e-3, 1.0e8, 2.0e-5, 1.0e-5, 1.0e4, 1.0e-4, 1.0e3, 2.0e-3, 0.3, 0.5))
    row("one-moment rain (100 m-3) of 1 mm at 4 m/s and snow (500 m-3) of 3 mm at 1 m/s",
        rain_snow_1m(1.0e-3, 100.0, 1.0e-3, 4.0, 1.0e-3, 500.0, 3.0e-3, 1.0, 0.7, 0.6))
