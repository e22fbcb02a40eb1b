// Number rates of collection and raindrop self-collection of one pass (two-moment form).
//
//   collection:      C_xy = E_xy N_x N_y (pi/4) |v_x - v_y| (moments of D^2)
//   rain-droplet:    C_rc = ckrain N_r N_c (2 v_c^2 + G v_r^2)
//   self-collection: C_rr = ckrain N_r^2 v_r^2 G, weakened by break-up above 0.6 mm
// Constants: ckrain = 9.44e15, the small-drop kernel per squared volume; G the rain
// distribution's moment factor.
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

constexpr float pi4 = 0.7853982f;

inline float capped(float x, float c) { return x < c ? x : c; }

// Ratio of the second moment of the rain volume distribution to the squared mean.
inline float rain_g(float a) {
  return imurain == 3 ? (2.0f + a) / (1.0f + a)
                      : (4.0f + a) * (5.0f + a) * (6.0f + a) /
                            ((1.0f + a) * (2.0f + a) * (3.0f + a));
}

}  // namespace

void nssl_collect_numbers(NsslPass& p) {
  NsslEff& e = p.e;
  const int n = p.ngscnt;
  for (int m = 1; m <= n; ++m) e.chacicol[m] = e.chacscol[m] = e.chlacicol[m] = e.chlacscol[m] = 0.0f;
  if (ipconc <= 0) return;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslRates& r = p.r;
  auto cform = [&](int a, int b, int m, float ee) {
    const float da = x.xdia[2][a][m], db = x.xdia[2][b][m];
    const float va = x.pvt[0][a][m], vb = x.pvt[0][b][m], d = va - vb;
    const float dv = std::sqrt(d * d + 0.04f * va * vb);
    return pi4 * ee * x.cx[a][m] * x.cx[b][m] * dv *
           (db * db * da0(b) + da * db * dab0(a, b) + da * da * da0(a));
  };

  for (int m = 1; m <= n; ++m)
    if (e.eiw[m] > 0.0f) r.ciacw[m] = capped(r.qiacw[m] * s.prho[m] / x.pmass[lc][m], x.ccwmxd[m]);

  for (int m = 1; m <= n; ++m) {
    const float qr = x.pq[lr][m];
    if (!(qr > qxmin(lr))) continue;
    const bool berry = dmrauto < 1 || s.prho[m] * qr > 1.2f * x.bl2[m];
    const float dr = x.xdia[2][lr][m], xr = x.xv[lr][m], xc = x.xv[lc][m];
    const float a = x.pshape[lr][m];
    if (x.pq[lc][m] > qxmin(lc) && r.qracw[m] > 0.0f && berry &&
        static_cast<double>(0.5f * dr) > x.bradr[m]) {
      if (0.5f * dr > 5.0e-5f)
        r.cracw[m] = (xc + xr) * x.cx[lc][m] * 5780.0f * x.cx[lr][m];
      else
        r.cracw[m] =
            ckrain * x.cx[lr][m] * x.cx[lc][m] * (2.0f * xc * xc + rain_g(a) * xr * xr);
    }
    // self-collection, weakened by break-up of drops above 0.6 mm
    if (dr > 0.002f || !berry) continue;
    const double erbrk = dr < 6.1e-4f ? 1.0 : std::exp(-(2500.0 * (dr - 6.0e-4f)));
    if (0.5f * dr >= 5.0e-5f) {
      const double c = x.cx[lr][m];
      r.cracr[m] = static_cast<float>(c * c * 5780.0 * erbrk * xr);
    } else {
      const float cv = x.cx[lr][m] * xr;
      r.cracr[m] = static_cast<float>(cv * cv * ckrain * erbrk * rain_g(a));
    }
  }

  // droplets taken by graupel and hail
  for (int m = 1; m <= n; ++m) {
    const float cwcap = 0.5f * x.cx[lc][m] / p.dtp;
    if (r.qhacw[m] > 0.0f && x.pmass[lc][m] > 0.0f)
      r.chacw[m] = capped(cwcap, r.qhacw[m] * s.prho[m] / e.cwmasx[m]);
    else
      r.qhacw[m] = 0.0f;
    if (lhl > 1) {
      if (r.qhlacw[m] > 0.0f && x.pmass[lc][m] > 0.0f)
        r.chlacw[m] = capped(cwcap, r.qhlacw[m] * s.prho[m] / e.cwmasx[m]);
      else
        r.qhlacw[m] = 0.0f;
    }
  }

  // crystals and flakes taken by graupel and hail
  for (int m = 1; m <= n; ++m) {
    if (e.ehi[m] > 0.0f) {
      e.chacicol[m] = cform(lg, li, m, e.ehicol[m]);
      r.chaci[m] = capped(e.ehi[m] * e.chacicol[m], x.cimxd[m]);
    }
    if (e.ehs[m] > 0.0f) {
      e.chacscol[m] = cform(lg, ls, m, e.ehscol[m]);
      r.chacs[m] = capped(e.ehs[m] * e.chacscol[m], x.cswmxd[m]);
    }
    if (lhl > 1) {
      if (e.ehli[m] > 0.0f) {
        e.chlacicol[m] = cform(lhl, li, m, e.ehlicol[m]);
        r.chlaci[m] = capped(e.ehli[m] * e.chlacicol[m], x.cimxd[m]);
      }
      if (e.ehls[m] > 0.0f) {
        e.chlacscol[m] = cform(lhl, ls, m, e.ehlscol[m]);
        r.chlacs[m] = capped(e.ehls[m] * e.chlacscol[m], x.cswmxd[m]);
      }
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
