// Collection by rain, snow and graupel of the gathered points of one pass.
//
//   mass:  Q_xy = (pi/4) E_xy N_x q_y |v_x - v_y| (D_x^2 + D_y^2 + D_x D_y terms)
//          (the gamma-distribution moments dab0, dab1 weigh each term)
//   small collected particles: Q_xc = (pi/4) E_xc N_x D_x^2 v_x q_c
// Constants: pi; E_xy the efficiencies of nssl_rates_eff.cpp.
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

// The smaller of a rate and its cap; an undefined rate takes the cap.
inline float capped(float x, float c) { return x < c ? x : c; }

}  // namespace

// Takes pair efficiencies from p.e and sizes, speeds and caps from p.x, and fills p.r. A rate is
// stored only where its gate passes, so a skipped point keeps the value its rate had on entry. The
// collision rates kept in p.e are instead zeroed at each point before the gate.
void nssl_collect_rsg(NsslPass& p) {
  const int n = p.ngscnt;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  auto d1 = [&](int k, int m) { return x.xdia[0][k][m]; };
  auto d2 = [&](int k, int m) { return x.xdia[1][k][m]; };
  auto d3 = [&](int k, int m) { return x.xdia[2][k][m]; };
  auto vt = [&](int k, int m) { return x.pvt[0][k][m]; };
  // exponential-distribution sweep of collector a over collected b
  auto sweep1 = [&](int a, int b, int m, float ee, float nn, float q) {
    return ee * (pi / 4.0f) * q * nn * std::fabs(vt(a, m) - vt(b, m)) *
           (2.0f * d2(a, m) + 2.0f * d1(a, m) * d1(b, m) + d2(b, m));
  };
  // gamma-distribution sweep with relative speed w
  auto sweep2 = [&](int a, int b, int m, float ee, float nn, float q, float w) {
    const float da = d3(a, m), db = d3(b, m);
    return ee * (pi / 4.0f) * q * nn * w *
           (db * db * da1(b) + da * dab1(a, b) * db + da * da * da0(a));
  };
  // relative speed with the spread of the fall speeds
  auto wspread = [&](int a, int b, int m) {
    const float va = vt(a, m), vb = vt(b, m), dv = va - vb;
    // The 0.04 va vb term keeps a sweep going when both species fall alike: va = vb = 5 gives 1,
    // not 0.
    return std::sqrt(dv * dv + 0.04f * va * vb);
  };
  const float (&pq)[NsslParticles::ns + 1][NsslParticles::n] = x.pq;

  // rain collecting cloud water
  for (int m = 1; m <= n; ++m) {
    const float qc = pq[lc][m], qr = pq[lr][m];
    // The negated test also skips a point whose qr or efficiency is undefined.
    if (!(qr > qxmin(lr) && e.erw[m] > 0.0f)) continue;
    float rate = 0.0f;
    if (ipconc < 3) {
      if (qr > 1.0e-7f) {
        const float dc = d1(lc, m);
        // The droplet speed is a 0.8 power law of the droplet diameter here, not the stored speed
        // of lc. The floor of zero prevents a negative rate when the rain falls slower than that.
        const float dv = std::fmax(0.0f, vt(lr, m) - vrain08 * std::pow(dc, 0.8f) * s.pvtfac[m]);
        rate = dv * e.erw[m] * (pi / 4.0f) * qc * x.cx[lr][m] *
               (2.0f * d2(lr, m) + 2.0f * dc * d1(lr, m) + d2(lc, m));
      }
    } else if ((dmrauto < 1 || 1.2f * x.bl2[m] < s.prho[m] * qr) &&
               0.5f * d3(lr, m) > x.bradr[m]) {
      if (0.5f * d3(lr, m) <= 5.0e-5f) {
        const float a = x.pshape[lr][m], xr = x.xv[lr][m], xc = x.xv[lc][m];
        // g is the mean squared drop volume, for a gamma distribution in volume (imurain 3) or in
        // diameter (otherwise). With a = 0 it is 2 xr^2 in the first case and 20 xr^2 in the
        // second, from 4*5*6 / (1*2*3).
        const float g = imurain == 3 ? (a + 2.0f) * xr * xr / (a + 1.0f)
                                     : xr * xr * (a + 4.0f) * (a + 5.0f) * (a + 6.0f) /
                                           ((a + 1.0f) * (a + 2.0f) * (a + 3.0f));
        rate = (6.0f * xc * xc + g) * x.cx[lr][m] * ckrain * qc;
      } else {
        // Number swept times mean droplet mass is a mass per volume of air, so it needs the
        // division by air density. The branch above multiplies by the mixing ratio qc and needs
        // none.
        rate = e.erw[m] * 5780.0f * x.cx[lr][m] * x.cx[lc][m] * x.pmass[lc][m] *
               (2.0f * x.xv[lc][m] + x.xv[lr][m]) / s.prho[m];
      }
    }
    r.qracw[m] = capped(rate, x.qcmxd[m]);
  }

  // rain collecting cloud ice
  for (int m = 1; m <= n; ++m) {
    // iacr also switches the drop freezing in nssl_collect_hi, so ice lost to rain and rain frozen
    // by ice are turned on together.
    if (!(e.eri[m] > 0.0f && iacr > 0 && d3(lr, m) > 1.0e-4f)) continue;
    if (ipconc < 3) {
      r.qraci[m] = capped(sweep1(lr, li, m, e.eri[m], x.cx[lr][m], pq[li][m]), x.qimxd[m]);
    } else {
      const float nn = e.eri[m] * 5780.0f * x.cx[lr][m] * x.cx[li][m] *
                       (2.0f * x.xv[li][m] + x.xv[lr][m]);
      r.qraci[m] = capped(x.pmass[li][m] * nn * s.prhoinv[m], x.qxmxd[li][m]);
      r.craci[m] = capped(nn, x.cxmxd[li][m]);
    }
    if (s.temg[m] > 268.15f) r.qraci[m] = 0.0f;
  }

  // rain collecting snow (one-moment rain)
  if (ipconc <= 2)
    for (int m = 1; m <= n; ++m)
      if (e.ers[m] > 0.0f)
        r.qracs[m] = capped((pi / 24.0f) * e.ers[m] * pq[ls][m] * x.cx[lr][m] *
                                std::fabs(vt(lr, m) - vt(ls, m)) *
                                (120.0f * d2(ls, m) + 48.0f * d1(lr, m) * d1(ls, m) +
                                 12.0f * d2(lr, m)),
                            x.qsmxd[m]);

  // snow collecting cloud water
  for (int m = 1; m <= n; ++m) {
    if (!(e.esw[m] > 0.0f)) continue;
    if (ipconc < 4) {
      const float w = std::fabs(vt(ls, m) - vt(lc, m));
      r.qsacw[m] = capped(sweep2(ls, lc, m, e.esw[m], x.cx[ls][m], pq[lc][m], w),
                          x.qxmxd[ls][m]);
      // Derived from the mass rate after its cap, so the droplets removed carry the mean mass
      // pmass.
      r.csacw[m] = r.qsacw[m] * s.prho[m] / x.pmass[lc][m];
    } else {
      const float nn =
          601.12f * x.cx[lc][m] * x.cx[ls][m] * (2.0f * x.xv[lc][m] + x.xv[ls][m]);
      r.qsacw[m] = capped(x.pmass[lc][m] * nn * s.prhoinv[m], x.qxmxd[lc][m]);
      r.csacw[m] = capped(nn, x.cxmxd[lc][m]);
    }
  }

  // snow collecting cloud ice
  for (int m = 1; m <= n; ++m) {
    e.csacicol[m] = 0.0f;
    if (!(e.esi[m] > 0.0f)) continue;
    if (ipconc < 4) {
      r.qsaci[m] = capped(sweep1(ls, li, m, e.esi[m], x.cx[ls][m], pq[li][m]), x.qimxd[m]);
    } else {
      // nc counts collisions before sticking and before a cap. It is kept in csacicol, while esi
      // scales only the rates stored in r.
      const float nc = 0.104f * 5780.0f * e.esicol[m] * x.cx[li][m] * x.cx[ls][m] *
                       (2.0f * x.xv[li][m] + x.xv[ls][m]);
      e.csacicol[m] = nc;
      r.qsaci[m] = capped(e.esi[m] * nc * x.pmass[li][m] * s.prhoinv[m], x.qxmxd[li][m]);
      r.csaci[m] = capped(e.esi[m] * nc, x.cxmxd[li][m]);
    }
  }

  // snow collecting rain (one-moment snow)
  if (ipconc <= 2)
    for (int m = 1; m <= n; ++m)
      if (e.esr[m] > 0.0f)
        r.qsacr[m] = capped((pi / 24.0f) * e.esr[m] * pq[lr][m] * x.cx[ls][m] *
                                std::fabs(vt(lr, m) - vt(ls, m)) *
                                (120.0f * d2(lr, m) + 48.0f * d1(ls, m) * d1(lr, m) +
                                 12.0f * d2(ls, m)),
                            x.qrmxd[m]);

  // graupel riming: up to half the cloud water in a step; rime density from impact speed
  const bool rime = lvol(lg) > 1 || lhl > 1;
  const float rimmn = std::fmax(hdnmn, 170.0f);
  for (int m = 1; m <= n; ++m) {
    if (!(e.ehw[m] > 0.0f)) continue;
    const float qc = pq[lc][m];
    const float rate =
        ipconc < 2 ? sweep1(lg, lc, m, e.ehw[m], x.cx[lg][m], qc)
                   : sweep2(lg, lc, m, e.ehw[m], x.cx[lg][m], qc,
                            std::fabs(vt(lg, m) - vt(lc, m)));
    // With qc = 1e-3 and dtp = 10 the cap is 5e-5, which removes 5e-4 over the step.
    r.qhacw[m] = capped(rate, 0.5f * qc / p.dtp);
    if (rime) {
      float rd;
      if (s.temg[m] >= tfrz) {
        rd = 1000.0f;
      } else {
        // 5e5 times the diameter is the droplet radius in micrometres, and the minus sign makes xx
        // positive for a negative temcg. A speed of 5, a diameter of 2e-5 and temcg = -10 give xx
        // = 3 and a density near 486.
        const float xx = -(0.6f * vt(lg, m) * 5.0e5f * d1(lc, m)) / s.temcg[m];
        rd = 300.0f * std::pow(xx, 0.44f);
        // The undefined case must be tested before the limits are applied: fmax would turn it into
        // the floor rimmn instead of 900.
        rd = std::isnan(rd) ? 900.0f : std::fmin(900.0f, std::fmax(rimmn, rd));
      }
      x.rimdn[lg][m] = rd;
    }
    // lvol(lg) > 1 implies rime, so rimdn was set for this point just above. Mass rate per volume
    // of air over rime density gives the volume rate.
    if (lvol(lg) > 1) r.vhacw[m] = s.prho[m] * r.qhacw[m] / x.rimdn[lg][m];
  }

  // graupel collecting cloud ice
  for (int m = 1; m <= n; ++m) {
    e.qhacicol[m] = 0.0f;
    if (!(e.ehi[m] > 0.0f)) continue;
    if (ipconc < 5) {
      r.qhaci[m] = capped(e.ehicol[m] * sweep1(lg, li, m, e.ehi[m], x.cx[lg][m], pq[li][m]),
                          x.qimxd[m]);
    } else {
      // Stored without the sticking factor ehi and without a cap; only qhaci below gets both. The
      // snow loop treats qhacscol and ehs the same way.
      e.qhacicol[m] =
          sweep2(lg, li, m, e.ehicol[m], x.cx[lg][m], pq[li][m], wspread(li, lg, m));
      r.qhaci[m] = capped(e.ehi[m] * e.qhacicol[m], x.qimxd[m]);
    }
  }

  // graupel collecting snow
  for (int m = 1; m <= n; ++m) {
    e.qhacscol[m] = 0.0f;
    if (!(e.ehs[m] > 0.0f)) continue;
    if (ipconc < 5) {
      // pi/24 times 120, 48 and 12 is pi/4 times 20, 8 and 2. The largest weight falls on the
      // collected species, since the swept mass is weighted towards its big particles.
      r.qhacs[m] = capped((pi / 24.0f) * e.ehs[m] * e.ehscol[m] * pq[ls][m] * x.cx[lg][m] *
                              std::fabs(vt(lg, m) - vt(ls, m)) *
                              (120.0f * d2(ls, m) + 48.0f * d1(ls, m) * d1(lg, m) +
                               12.0f * d2(lg, m)),
                          x.qsmxd[m]);
    } else {
      e.qhacscol[m] =
          sweep2(lg, ls, m, e.ehscol[m], x.cx[lg][m], pq[ls][m], wspread(ls, lg, m));
      r.qhacs[m] = capped(e.ehs[m] * e.qhacscol[m], x.qsmxd[m]);
    }
  }

  // graupel collecting rain: frozen on below freezing, kept liquid above
  for (int m = 1; m <= n; ++m) {
    e.qhacrw[m] = 0.0f;
    const bool warm = s.temg[m] > tfrz;
    // Set ahead of the efficiency test, so warm points get this density even when no rain is
    // collected. Below freezing raindn keeps the value it came in with.
    if (warm) x.raindn[lg][m] = 1000.0f;
    if (!(e.ehr[m] > 0.0f)) continue;
    const float qr = pq[lr][m];
    if (ipconc < 3) {
      r.qhacr[m] = capped((pi / 24.0f) * e.ehr[m] * qr * x.cx[lg][m] *
                              std::fabs(vt(lg, m) - vt(lr, m)) *
                              (120.0f * d2(lr, m) + 48.0f * d1(lg, m) * d1(lr, m) +
                               12.0f * d2(lg, m)),
                          x.qrmxd[m]);
    } else {
      r.qhacr[m] = capped(sweep2(lg, lr, m, e.ehr[m], x.cx[lg][m], qr, wspread(lr, lg, m)),
                          x.qxmxd[lr][m]);
      // Scales the mass rate by drops per unit rain mass. nssl_efficiencies sets ehr only where qr
      // exceeds qxmin(lr), which keeps the divisor away from zero.
      if (!warm) r.chacr[m] = capped(r.qhacr[m] * x.cx[lr][m] / qr, x.crwmxd[m]);
    }
    // Must follow the rate and precede the volume step: the warm rate moves to qhacrw, and the
    // zero left in qhacr makes vhacr zero too.
    if (warm) {
      e.qhacrw[m] = r.qhacr[m];
      r.qhacr[m] = 0.0f;
    }
    if (lvol(lg) > 1) r.vhacr[m] = s.prho[m] * r.qhacr[m] / x.raindn[lg][m];
  }
}

}  // namespace ko5::module_mp_nssl_2mom
