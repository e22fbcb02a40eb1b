// Collection by hail and by cloud ice of the gathered points of one pass.
//
//   Q_hl,y = (pi/4) E N_hl q_y |v_hl - v_y| (D^2 moments of both distributions)
//   ice collecting droplets: Q_ic = (pi/4) E N_i D_i^2 v_i q_c
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

constexpr float pi4 = 0.7853982f;

// The order of the comparison matters: a comparison with an undefined x is false, so the result is
// the cap and the undefined value goes no further.
inline float capped(float x, float c) { return x < c ? x : c; }

// Drops above 0.15 mm frozen by ice in the one-moment-shape rain: fraction of the drop
// number at rain diameter d (m), linear in millimetres between the nodes.
float big_drop_fraction(float d) {
  // A diameter of 0.375 mm lies halfway between the nodes 0.25 and 0.5, so the result is the mean
  // of 0.1656707 and 0.4231369, about 0.294.
  static constexpr float dmm[9] = {0.04f, 0.075f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 10.0f};
  static constexpr float fr[9] = {0.0f,      7.391019e-8f, 2.2606408e-4f, 0.1656707f, 0.4231369f,
                                  0.5454358f, 0.6170291f,  0.7471346f,    0.9037156f};
  const float x = 1000.0f * d;
  if (!(x >= dmm[0])) return 0.0f;
  // This return bounds the search below: past the last node the loop would read beyond the end of
  // dmm.
  if (x >= dmm[8]) return fr[8];
  int k = 0;
  while (x >= dmm[k + 1]) ++k;
  return fr[k] + (fr[k + 1] - fr[k]) * (x - dmm[k]) / (dmm[k + 1] - dmm[k]);
}

}  // namespace

// Besides filling p.r and p.e, this routine changes p.x: hail fall speeds are limited in place
// before the hail sweeps use them. The ice part that follows runs whether or not hail is present.
void nssl_collect_hi(NsslPass& p) {
  const int n = p.ngscnt;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  auto vt = [&](int k, int m) { return x.pvt[0][k][m]; };
  auto dv_abs = [&](int a, int b, int m) { return std::fabs(vt(a, m) - vt(b, m)); };
  auto dv_spread = [&](int a, int b, int m) {
    const float va = vt(a, m), vb = vt(b, m), d = va - vb;
    return std::sqrt(d * d + 0.04f * va * vb);
  };
  // mass swept by collector a out of b, and the number of b particles swept
  auto qform = [&](int a, int b, int m, float ee, float dv) {
    // The collected species b gets the mass-weighted moments da1 and dab1, while collector a
    // enters by number through da0. cform uses da0 and dab0 throughout because it counts
    // particles.
    const float da = x.xdia[2][a][m], db = x.xdia[2][b][m];
    return pi4 * ee * x.cx[a][m] * x.pq[b][m] * dv *
           (db * db * da1(b) + da * db * dab1(a, b) + da * da * da0(a));
  };
  auto cform = [&](int a, int b, int m, float ee, float dv) {
    const float da = x.xdia[2][a][m], db = x.xdia[2][b][m];
    return pi4 * ee * x.cx[a][m] * x.cx[b][m] * dv *
           (db * db * da0(b) + da * db * dab0(a, b) + da * da * da0(a));
  };

  // Done outside the hail test, so these read zero when hail is switched off.
  for (int m = 1; m <= n; ++m) e.qhlacicol[m] = e.qhlacscol[m] = e.qhlacrw[m] = 0.0f;

  if (lhl > 1) {
    const NsslSlab& sl = *p.slab;
    // hail falls at most one layer per step, for every later process of the pass
    for (int m = 1; m <= n; ++m) {
      // A layer of 200 m and a step of 10 s limit the speed to 20 m/s.
      const float vmax = sl.dzs(s.igs[m], s.kgs[m]) / p.dtp;
      for (int w = 0; w < 3; ++w) x.pvt[w][lhl][m] = std::fmin(x.pvt[w][lhl][m], vmax);
    }
    const float rimmn = std::fmax(hldnmn, 170.0f);
    for (int m = 1; m <= n; ++m) {
      const bool warm = s.temg[m] > tfrz;
      if (e.ehlw[m] > 0.0f) {
        r.qhlacw[m] =
            capped(qform(lhl, lc, m, e.ehlw[m], dv_abs(lhl, lc, m)), 0.5f * x.pq[lc][m] / p.dtp);
        if (lvol(lhl) > 1) {
          float rd = 1000.0f;
          if (s.temg[m] < tfrz) {
            // The strict test against tfrz keeps the divisor from being zero, and the leading
            // minus makes the base of the power positive.
            rd = 300.0f * std::pow(-(0.6f * vt(lhl, m)) * (500000.0f * x.xdia[0][lc][m]) /
                                       (s.temg[m] - tfrz),
                                   0.44f);
            // A speed of 20, a droplet diameter of 2e-5 and 5 degrees of frost give 300 * 24^0.44,
            // about 1214, which is cut to 900.
            rd = std::fmin(900.0f, std::fmax(rimmn, rd));
          }
          x.rimdn[lhl][m] = rd;
          r.vhlacw[m] = s.prho[m] * r.qhlacw[m] / rd;
        }
      }
      if (ipconc > 4 && e.ehli[m] > 0.0f) {
        e.qhlacicol[m] = qform(lhl, li, m, e.ehlicol[m], dv_spread(lhl, li, m));
        r.qhlaci[m] = capped(e.ehli[m] * e.qhlacicol[m], x.qimxd[m]);
      }
      if (ipconc > 4 && e.ehls[m] > 0.0f) {
        e.qhlacscol[m] = qform(lhl, ls, m, e.ehlscol[m], dv_spread(lhl, ls, m));
        r.qhlacs[m] = capped(e.ehls[m] * e.qhlacscol[m], x.qsmxd[m]);
      }
      if (warm) x.raindn[lhl][m] = 1000.0f;
      if (ipconc > 2 && e.ehlr[m] > 0.0f) {
        const float dv = dv_spread(lhl, lr, m);
        r.qhlacr[m] = capped(qform(lhl, lr, m, e.ehlr[m], dv), x.qxmxd[lr][m]);
        // Holds the capped rate on both sides of freezing, unlike the graupel qhacrw, which is
        // nonzero only in the warm case. It must be copied before the warm branch clears qhlacr.
        e.qhlacrw[m] = r.qhlacr[m];
        if (warm) {
          r.qhlacr[m] = 0.0f;
        } else {
          // The drop number comes from its own sweep with its own cap, whereas graupel derives
          // chacr from the mass rate.
          r.chlacr[m] = capped(cform(lhl, lr, m, e.ehlr[m], dv), x.crwmxd[m]);
          if (lvol(lhl) > 1) r.vhlacr[m] = r.qhlacr[m] * s.prho[m] / x.raindn[lhl][m];
        }
      }
    }
  }

  // cloud ice riming
  for (int m = 1; m <= n; ++m)
    if (e.eiw[m] > 0.0f)
      r.qiacw[m] = capped(qform(li, lc, m, e.eiw[m], dv_spread(li, lc, m)), x.qcmxd[m]);

  // cloud ice freezing the drops it meets
  if (iacr > 0) {
    for (int m = 1; m <= n; ++m) {
      if (!(e.eri[m] > 0.0f && s.temg[m] <= 270.15f)) continue;
      float qiacr = 0.0f, ciacr = 0.0f;
      if (ipconc > 2) {
        const float di1 = x.xdia[0][li][m];
        float nib = 0.0f;
        // Below 10 micrometres the factor is under exp(-64), so leaving nib at zero loses nothing
        // and avoids dividing by a zero diameter. At 40 micrometres the factor is exp(-1), about
        // 0.37, and at 20 it is exp(-8).
        if (di1 >= 1.0e-5f) {
          const float q = 4.0e-5f / di1;
          nib = x.cx[li][m] * std::exp(-(q * q * q));
        }
        if (imurain == 1) {
          // Table rows are 0.5 apart in xx. A diameter of 1.2e-4 gives xx = 1.25, hence rows 2 and
          // 3 and the weight wx = 0.5.
          const float xx = 1.5e-4f / x.xdia[0][lr][m];
          int l0, l1;
          if (2.0f * xx >= 50.0f) {
            // With both rows equal to 50 the weight wx has no effect, so larger ratios take the
            // last row.
            l0 = l1 = 50;
          } else {
            l0 = static_cast<int>(2.0f * xx);
            l1 = l0 + 1;
          }
          const float wx = 2.0f * (xx - 0.5f * l0);
          const float a = x.pshape[lr][m];
          // Columns are 0.125 apart in the shape parameter, up to column 120 at 15. A shape of 1.3
          // gives columns 10 and 11 with wa = 0.4; above 15 both columns are 120 and wa drops out.
          const int k0 = static_cast<int>(8.0f * std::fmin(15.0f, std::fmax(0.0f, a)));
          const int k1 = std::min(k0 + 1, 120);
          const float wa = 8.0f * (a - 0.125f * k0);
          auto look = [&](const Array<float, 2>& t) {
            const float t0 = t(l0, k0) + (t(l1, k0) - t(l0, k0)) * wx;
            const float t1 = t(l0, k1) + (t(l1, k1) - t(l0, k1)) * wx;
            return t0 + (t1 - t0) * wa;
          };
          // The tables turn the total drop number and rain mass into the parts that take part in
          // freezing. Number and mass need separate ratios because larger drops hold more mass
          // each.
          const float nrb = x.cx[lr][m] * look(ciacrratio);
          const float qrb = x.pq[lr][m] * look(qiacrratio);
          const float di = x.xdia[2][li][m], dr = x.xdia[2][lr][m];
          const float dv = dv_spread(li, lr, m);
          qiacr = capped(qrb * nib * pi4 * e.eri[m] * dv *
                             (di * di * da0(li) + di * dr * dab1(li, lr) + dr * dr * da1(lr)),
                         x.qrmxd[m]);
          ciacr = capped(nrb * nib * pi4 * e.eri[m] * dv *
                             (dr * dr * da0(lr) + di * dr * dab0(li, lr) + di * di * da0(li)),
                         x.crwmxd[m]);
        } else if (imurain == 3) {
          const float d = x.xdia[2][lr][m];
          const float nrb = x.cx[lr][m] * big_drop_fraction(d);
          if (nib > 0.0f && nrb > 0.0f) {
            const float d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d;
            const float d6 = d5 * d, d7 = d6 * d, d8 = d7 * d, d9 = d8 * d;
            // Both polynomials depend only on the mean drop diameter. This one also needs drop
            // density over air density to become a mixing-ratio rate; the number rate below does
            // not.
            qiacr = capped((2.404471e9f * d8 + 49711.81f * d6 + 0.522295f * d5 -
                            16730160.0f * d7 - 1.22872e11f * d9) *
                               0.217239f * nib * nrb * x.pdens[lr][m] * s.prhoinv[m],
                           x.qrmxd[m]);
            ciacr = capped((15823.76f * d3 + 0.2301947f * d2 - 4167685.0f * d4 +
                            4.920215e8f * d5 - 2.133344e10f * d6) *
                               0.217239f * nib * nrb,
                           x.crwmxd[m]);
          }
        }
      } else {
        // 0.1308997 is pi/24. No number rate is formed here, so ciacr stays zero and the split
        // below sends the whole mass to the graupel part.
        qiacr = capped((120.0f * x.xdia[1][lr][m] + 48.0f * x.xdia[0][li][m] * x.xdia[0][lr][m] +
                        12.0f * x.xdia[1][li][m]) *
                           dv_abs(lr, li, m) * 0.1308997f * e.eri[m] * x.cx[li][m] * x.pq[lr][m],
                       x.qrmxd[m]);
      }
      r.qiacr[m] = qiacr;
      r.ciacr[m] = ciacr;
      // large frozen drops become graupel, small ones snow
      double g = 1.0;
      if (ciacr > qxmin(lg)) {
        // Mean volume of one frozen drop, taking ice at 900 kg/m3. The test above keeps ciacr from
        // being zero.
        const double vf = static_cast<double>(qiacr * s.prho[m] / (ciacr * 900.0f));
        // A smooth switch: g is 0.5 when vf equals 1.15 xvmn(lg), and about 0.88 when vf is 5e-12
        // larger. The parts g and 1 - g add up to one, so the split conserves mass and number.
        g = 0.5 * (1.0 + std::tanh(2.0e11 * (vf - 1.15 * static_cast<double>(xvmn(lg)))));
        r.qiacrs[m] = static_cast<float>(qiacr * (1.0 - g));
        r.ciacrs[m] = static_cast<float>(ciacr * (1.0 - g));
      }
      r.qiacrf[m] = static_cast<float>(qiacr * g);
      r.ciacrf[m] = static_cast<float>(ciacr * g);
      if (lvol(lg) > 1) r.viacrf[m] = r.qiacrf[m] * s.prho[m] / 900.0f;
    }
  }

  // snow aggregation
  if (ipconc > 3)
    for (int m = 1; m <= n; ++m)
      if (x.pq[ls][m] > qxmin(ls) && e.ess[m] > 0.0f && x.xv[ls][m] < 0.25f * xvmx(ls))
        r.csacs[m] = capped(601.12f * e.ess[m] * x.xv[ls][m] * x.cx[ls][m] * x.cx[ls][m],
                            x.cswmxd[m]);
}

}  // namespace ko5::module_mp_nssl_2mom
