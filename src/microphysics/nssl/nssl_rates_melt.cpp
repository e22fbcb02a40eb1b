// Melting of snow, graupel and hail of one pass.
//
//   dq_x/dt = 2 pi N_x D_x F_x (Ka (T - 273.15)/rho - Lv Dv (qvs0 - qv)) / Lf
//             - (c_w (T - 273.15)/Lf) (collected rain and cloud)
//   porous ice soaks meltwater up to its largest density
// Constants: twopi; at most 0.7 of the snow and half of graupel and hail melt in a step.
#include <algorithm>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_melt(NsslPass& p) {
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  const bool hail = lhl > 1;
  constexpr float twopi = 6.2831855f;

  for (int m = 1; m <= n; ++m) {
    const float tc = s.temcg[m], rho = s.prho[m], dq = s.pqsg[m] - x.pq[lv][m];
    e.cmlt1[m] = twopi * (dq * s.dvg[m] * s.xlvg[m] - s.kairg[m] * tc / rho) / s.xlfg[m];
    e.cmltw[m] = -tc * s.cwatg[m] / s.xlfg[m];
    e.cmlt2[m] = twopi * (dq * s.xlvg[m] * s.dvg[m] * rho - s.kairg[m] * tc) /
                 (rho * (s.cwatg[m] * tc + s.xlfg[m]));
    e.cmlti[m] = 1.0f - tc * s.cicg[m] / (s.cwatg[m] * tc + s.xlfg[m]);
  }

  // porous ice fills with meltwater up to its largest density
  auto soak = [&](int k, int m, float qm) {
    const float dn = x.pdens[k][m], dmx = xdnmx(k);
    return std::min((1.0f - dn / dmx) * (qm * s.prho[m] / dn + x.vx[k][m]) / dtp,
                    -qm * s.prho[m] / dmx);
  };
  for (int m = 1; m <= n; ++m) {
    if (!(s.temg[m] > tfrz)) continue;
    if (x.pq[ls][m] > qxmin(ls))
      r.qsmlr[m] = std::min(0.0f, e.cmlt1[m] * c1sw * x.cx[ls][m] * e.svent[m] * x.xdia[0][ls][m]);
    if (x.pq[lg][m] > qxmin(lg)) {
      r.qhmlr[m] = std::min(0.0f, (e.qhacrw[m] + r.qhacw[m]) * e.cmltw[m] +
                                      e.cmlt1[m] * x.cx[lg][m] * e.hvent[m] * x.xdia[0][lg][m]);
      if (r.qhmlr[m] < 0.0f && lvol(lg) > 1 && xdnmx(lg) > x.pdens[lg][m])
        r.vhsoak[m] = soak(lg, m, r.qhmlr[m]);
    }
    if (hail && x.pq[lhl][m] > qxmin(lhl)) {
      r.qhlmlr[m] =
          std::min(0.0f, (e.qhlacrw[m] + r.qhlacw[m]) * e.cmltw[m] +
                             x.xdia[0][lhl][m] * e.cmlt1[m] * x.cx[lhl][m] * e.hlvent[m]);
      if (r.qhlmlr[m] < 0.0f && lvol(lhl) > 1 && xdnmx(lhl) > x.pdens[lhl][m])
        r.vhlsoak[m] = soak(lhl, m, r.qhlmlr[m]);
    }
  }

  // at most 0.7 of the snow and half of graupel and hail melt in a step
  for (int m = 1; m <= n; ++m) {
    r.qsmlr[m] = std::max(r.qsmlr[m], std::min(-0.7f * x.pq[ls][m] / dtp, -x.qsmxd[m]));
    r.qhmlr[m] = std::max(r.qhmlr[m], std::min(-x.qhmxd[m], -0.5f * x.pq[lg][m] / dtp));
    if (hail)
      r.qhlmlr[m] = std::max(r.qhlmlr[m], std::min(-x.qxmxd[lhl][m], -0.5f * x.pq[lhl][m] / dtp));
  }

  if (ipconc <= 0) return;
  for (int m = 1; m <= n; ++m) {
    const float qs = x.pq[ls][m];
    if (qs > qxmin(ls) ||
        (x.xdia[0][ls][m] > 1.0e-6f && -r.qsmlr[m] >= 0.5f * qxmin(ls) && ipconc > 3))
      r.csmlr[m] = x.cx[ls][m] * r.qsmlr[m] / qs;
    // one drop per melting particle, no heavier than the largest raindrop
    const float dmax = x.pdens[lr][m] * xvmx(lr);
    r.chmlr[m] = x.cx[lg][m] / (x.pq[lg][m] + 1.0e-20f) * r.qhmlr[m];
    if (r.chmlr[m] < 0.0f)
      r.chmlrr[m] = x.xv[lg][m] > 0.0f
                        ? r.qhmlr[m] * s.prho[m] / std::min(dmax, x.xv[lg][m] * x.pdens[lg][m])
                        : r.chmlr[m];
    if (hail) {
      r.chlmlr[m] = x.cx[lhl][m] / (x.pq[lhl][m] + 1.0e-20f) * r.qhlmlr[m];
      if (r.qhlmlr[m] < 0.0f)
        r.chlmlrr[m] =
            x.xv[lhl][m] > 0.0f && r.chlmlr[m] < 0.0f
                ? r.qhlmlr[m] * s.prho[m] / std::min(dmax, x.xv[lhl][m] * x.pdens[lhl][m])
                : r.chlmlr[m];
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
