// Dry and wet growth, shedding and the conversions of rimed ice and wet graupel.
//
//   dry growth:  Q_dry = sum of the collection rates (all collected water freezes)
//   wet growth:  Q_wet = (2 pi D N F (Ka (273.15 - T)/rho - Lv Dv (qv - qvs0))
//                        + c_i (T - 273.15) Q_ice) / (Lf + c_w (T - 273.15))
//   shedding:    Q_shed = Q_dry - Q_wet where wet growth is the smaller; shed drops of
//                1 mm below freezing (at most the largest drop), up to 4.5 mm above
#include <algorithm>
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_wet_growth(NsslPass& p) {
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  const bool hail = lhl > 1;

  // graupel: everything collected against what the heat balance can freeze
  for (int m = 1; m <= n; ++m) {
    const float t = s.temg[m];
    r.qsdry[m] = r.qsacr[m] + r.qsacw[m] + r.qsaci[m];
    r.qhdry[m] = r.qhaci[m] + r.qhacs[m] + r.qhacr[m] + r.qhacw[m];
    float wet = std::max(0.0f, (r.qhaci[m] + r.qhacs[m]) * e.cmlti[m] +
                                   x.xdia[0][lg][m] * e.hvent[m] * x.cx[lg][m] * e.cmlt2[m]);
    float shr = std::min(0.0f, wet - r.qhdry[m]);
    float sshr = 0.0f, vshr = 0.0f;
    if (t < 243.15f) {
      shr = 0.0f;  // too cold for liquid on the surface
    } else if (t > tfrz) {
      // above freezing all that is collected is shed
      wet = 0.0f;
      shr = -r.qhdry[m];
      sshr = -r.qsdry[m];
      vshr = -r.vhacw[m] - r.vhacr[m];
    }
    r.qhwet[m] = wet;
    r.qhshr[m] = shr;
    r.qsshr[m] = sshr;
    r.vhshdr[m] = vshr;
    const int wg = shr < 0.0f && t < tfrz ? 1 : 0;
    r.lwetgh[m] = wg;
    r.lliqgh[m] = wg == 1 || (r.qhmlr[m] < -qxmin(lg) && t > tfrz) ? 1 : 0;
  }

  // hail
  if (hail) {
    for (int m = 1; m <= n; ++m) {
      const float t = s.temg[m];
      r.qhldry[m] = r.qhlaci[m] + r.qhlacs[m] + r.qhlacr[m] + r.qhlacw[m];
      float wet = std::max(0.0f, x.xdia[0][lhl][m] * e.hlvent[m] * x.cx[lhl][m] * e.cmlt2[m] +
                                     e.cmlti[m] * (r.qhlaci[m] + r.qhlacs[m]));
      float shr = std::min(0.0f, wet - r.qhldry[m]);
      float vshr = 0.0f;
      if (t < 243.15f) {
        shr = 0.0f;
      } else if (t > tfrz) {
        wet = 0.0f;
        shr = -r.qhldry[m];
        vshr = -r.vhlacw[m];
      }
      r.qhlwet[m] = wet;
      r.qhlshr[m] = shr;
      r.vhlshdr[m] = vshr;
      const int wg = shr < 0.0f && t < tfrz ? 1 : 0;
      r.lwetghl[m] = wg;
      r.lliqghl[m] = wg;
    }
  } else {
    for (int m = 1; m <= n; ++m) {
      r.qhldry[m] = r.qhlwet[m] = r.qhlshr[m] = r.vhlshdr[m] = 0.0f;
      r.lwetghl[m] = r.lliqghl[m] = 0;
    }
  }

  // shed drops: 1 mm (at most the largest drop) below freezing, else up to 4.5 mm
  if (ipconc > 0) {
    const float vbig = std::min(xvmx(lr), 4.771296e-8f);
    const float mcold = xdn0(lr) * p.vshd;
    for (int m = 1; m <= n; ++m) {
      const float md = s.temg[m] < tfrz ? mcold : x.pdens[lr][m] * vbig;
      r.chshr[m] = x.cx[lg][m] / (x.pq[lg][m] + 1.0e-20f) * r.qhshr[m];
      r.crshr[m] = std::min(r.chshr[m], r.qhshr[m] * s.prho[m] / md);
      if (hail) {
        r.chlshr[m] = x.cx[lhl][m] / (x.pq[lhl][m] + 1.0e-20f) * r.qhlshr[m];
        r.crlshr[m] = std::min(r.chlshr[m], r.qhlshr[m] * s.prho[m] / md);
      }
    }
  }

  // snow that sheds takes no part in vapour exchange
  for (int m = 1; m <= n; ++m)
    if (r.qsshr[m] < 0.0f) r.qsdpv[m] = r.qssbv[m] = 0.0f;

  // wet graupel: rime and rain freeze solid, ice and snow stick on collision, no deposition
  const float dgmx = xdnmx(lg);
  const bool gvol = lvol(lg) > 1;
  for (int m = 1; m <= n; ++m) {
    if (r.lwetgh[m] != 1) continue;
    if (gvol) {
      const float rho = s.prho[m], dn = x.pdens[lg][m];
      x.rimdn[lg][m] = dgmx;
      x.raindn[lg][m] = dgmx;
      r.vhacw[m] = r.qhacw[m] * rho / dgmx;
      r.vhacr[m] = r.qhacr[m] * rho / dgmx;
      if (dgmx > dn)
        r.vhsoak[m] = std::min(x.vx[lg][m] * (1.0f - dn / dgmx) / dtp, r.qhwet[m] * rho / dgmx);
      r.vhshdr[m] = std::min(0.0f, rho * (r.qhwet[m] - r.qhacw[m] - r.qhacr[m]) / dgmx);
    }
    r.qhdpv[m] = 0.0f;
    if (e.ehi[m] > 0.0f) {
      r.qhaci[m] = std::min(x.qimxd[m], e.qhacicol[m]);
      r.chaci[m] = std::min(e.chacicol[m], x.cimxd[m]);
    }
    if (e.ehs[m] > 0.0f) {
      r.qhacs[m] = std::min(x.qsmxd[m], e.qhacscol[m]);
      r.chacs[m] = std::min(x.cswmxd[m], e.chacscol[m]);
    }
    r.lliqgh[m] = 1;
  }

  if (!hail) return;
  const float dlmx = xdnmx(lhl);
  const bool hvol = lvol(lhl) > 1;
  for (int m = 1; m <= n; ++m) {
    if (r.lwetghl[m] != 1) continue;
    if (hvol) {
      const float rho = s.prho[m], dn = x.pdens[lhl][m];
      x.rimdn[lhl][m] = dlmx;
      x.raindn[lhl][m] = dlmx;
      r.vhlacw[m] = r.qhlacw[m] * rho / dlmx;
      r.vhlacr[m] = r.qhlacr[m] * rho / dlmx;
      r.vhlsoak[m] = dlmx > dn ? std::min(x.vx[lhl][m] * (1.0f - dn / dlmx) / dtp,
                                          r.qhlwet[m] * rho / dlmx)
                               : 0.0f;
      r.vhlshdr[m] = std::min(0.0f, rho * (r.qhlwet[m] - r.qhlacw[m] - r.qhlacr[m]) / dlmx);
    }
    r.qhldpv[m] = 0.0f;
    if (e.ehli[m] > 0.0f) {
      r.qhlaci[m] = std::min(x.qimxd[m], e.qhlacicol[m]);
      r.chlaci[m] = std::min(e.chlacicol[m], x.cimxd[m]);
    }
    if (e.ehls[m] > 0.0f) {
      r.qhlacs[m] = std::min(x.qsmxd[m], e.qhlacscol[m]);
      r.chlacs[m] = std::min(x.cswmxd[m], e.chlacscol[m]);
    }
    r.lliqghl[m] = 1;
  }
}

void nssl_convert_ice(NsslPass& p) {
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslRates& r = p.r;
  const float dgmn = xdnmn(lg), vgmn = xvmn(lg);

  // cloud ice riming faster than it grows by deposition becomes graupel
  for (int m = 1; m <= n; ++m) {
    float q = 0.0f, ci = 0.0f, ch = 0.0f, vh = 0.0f;
    const float t = s.temg[m];
    if (t < 273.0f) {
      const float qiacw = r.qiacw[m], qidpv = r.qidpv[m], pm = x.pmass[li][m];
      const float rho = s.prho[m];
      const bool fast = qiacw > qidpv;
      if (fast || (2.0f * qxmin(lg) < qiacw * dtp && 1.6878762f * pm > vgmn * dgmn)) {
        // rime density from droplet size, impact speed and temperature
        float rd = 300.0f * std::pow(-(0.6f * x.pvt[0][li][m]) * (500000.0f * x.xdia[0][lc][m]) /
                                         (t - tfrz),
                                     0.44f);
        rd = std::min(900.0f, std::max(170.0f, rd));
        if (fast || rd >= dgmn) {
          const float d = std::max(dgmn, 0.5f * (rd + x.pdens[li][m]));
          if (fast) {
            q = qiacw - qidpv;
            ci = x.cx[li][m] * q / x.pq[li][m];
          } else {
            q = 0.5f * qiacw;  // half the rime, on crystals grown to the graupel seed mass
            ci = q * rho / (1.6878762f * pm);
          }
          ch = std::min(ci, q * rho / (vgmn * d));
          vh = q * rho / d;
        }
      }
    }
    r.qhcni[m] = q;
    r.cicnhi[m] = ci;
    r.chcni[m] = ch;
    r.vhcni[m] = vh;
  }

  if (lhl <= 1) return;
  // dense, large graupel in wet growth becomes hail
  const float dlmn = xdnmn(lhl);
  for (int m = 1; m <= n; ++m) {
    float q = 0.0f, c = 0.0f, vg = 0.0f, vl = 0.0f;
    const float dg = x.pdens[lg][m], dia = x.xdia[2][lg][m];
    const float qhacw = r.qhacw[m];
    if (r.lwetgh[m] == 1 && (dg > hldnmn || lvh < 1) && x.rimdn[lg][m] > 800.0f &&
        dia > hlcnhdia && x.pq[lg][m] > hlcnhqmin && qhacw > 0.0f && qhacw > r.qhaci[m] &&
        s.temg[m] <= 271.15f) {
      const float rho = s.prho[m];
      // critical diameter of wet growth from the liquid and ice contents
      const float sx = x.pq[lc][m] * rho * 11000.0f - 1300.0f * rho * x.pq[li][m] + 0.001f;
      const float dw =
          sx > 1.0e-20f ? (std::exp(std::min(70.0f, -s.temcg[m] / sx)) - 1.0f) * 0.01f : 1.0e30f;
      if (dia / dw > 0.1f) {
        q = std::min(x.qxmxd[lg][m], std::min(100.0f, dia / (2.0f * dw)) *
                                         (r.qhaci[m] + qhacw + r.qhacr[m] + r.qhacs[m]));
        const float cm = q * rho;
        vg = cm / dg;
        vl = cm / std::max(dg, dlmn);
        if (ipconc > 4) {
          const float dw1 = std::min(dw, 0.01f);
          c = std::max(std::min(x.cxmxd[lg][m], cm / (3.1415927f * dg * (dw1 * dw1 * dw1) / 6.0f)),
                       cm / (x.xv[lg][m] * dg));
        }
      }
    }
    r.qhlcnh[m] = q;
    r.chlcnh[m] = c;
    r.vhlcnh[m] = vg;
    r.vhlcnhl[m] = vl;
  }
}

}  // namespace ko5::module_mp_nssl_2mom
