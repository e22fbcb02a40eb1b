// Autoconversion of cloud water and conversion of cloud ice to snow, one pass.
//
//   one-moment:  qrcnw = L^2 rho 1e-3 / (1.2e-4 + 1.596e-12 N_c 1e-3 / (L rho 0.15)),
//                L the water beyond droplets of 20 um
//   two-moment:  tau = 3.72 / ((Rb - 7.5 um) 1e6 rho q_c),  qrcnw = L2 / (rho tau),
//                crcnw = 3.5e9 L2 / tau (at most half the droplet self-collection);
//                ccacw = 1.888e16 N_c^2 v_c^2 (self-collection of droplets)
//   ice:         crystals grown by deposition beyond 100 um become snow
// Constants: Rb the droplet spectrum's mean radius, L2 its liquid water beyond the
// drizzle threshold; dmrauto picks the number given to new drops.
#include <algorithm>
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_autoconvert(NsslPass& p) {
  const int n = p.ngscnt;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslRates& r = p.r;
  if (ipconc <= 1) {
    // water beyond droplets of 20 um turns to rain
    for (int m = 1; m <= n; ++m) {
      const float c = x.cx[lc][m], rho = s.prho[m];
      const float l = x.pq[lc][m] - c * 7.999999e-15f * 0.5235988f * x.pdens[lc][m] / rho;
      if (l > 0.0f && c > 1.0f)
        r.qrcnw[m] = std::min(x.qxmxd[lc][m],
                              std::max(0.0f, l * l * (rho * 0.001f) /
                                                 (c * 1.596e-12f * 0.001f / (l * rho * 0.15f) +
                                                  1.2e-4f)));
    }
    return;
  }
  for (int m = 1; m <= n; ++m) {
    const float qc = x.pq[lc][m], c = x.cx[lc][m], rho = s.prho[m];
    if (!(qc > qxmin(lc) && c > 1000.0f && s.temg[m] > 237.15f)) continue;
    const double xc = x.xv[lc][m];
    const double ccacw = std::max(
        0.0, std::min(static_cast<double>(x.ccwmxd[m]),
                      1.888e16 * static_cast<double>(c) * c * xc * xc));
    r.ccacw[m] = static_cast<float>(ccacw);
    if (x.bradc[m] > 7.51e-6) {
      const double tau = 3.72 / ((x.bradc[m] - 7.5e-6) * 1.0e6 * rho * qc);
      r.qrcnw[m] = static_cast<float>(std::max(0.0, x.bl2[m] / (rho * tau)));
      r.crcnw[m] =
          static_cast<float>(std::max(0.0, std::min(x.bl2[m] * 3.5e9 / tau, 0.5 * ccacw)));
    }
    // number of new drops by the chosen closure
    const float qr = x.pq[lr][m], cr = x.cx[lr][m];
    const float q = r.qrcnw[m];
    switch (dmrauto) {
      case 0:
        if (rho * qr > 1.2f * x.bl2[m] && cr > 1.0e-4f) r.crcnw[m] = q * cr / qr;
        break;
      case 1:
        if (cr > 1.0e-4f && qr > qxmin(lr)) r.crcnw[m] = std::min(r.crcnw[m], q * cr / qr);
        break;
      case 2:
        if (cr > 1.0e-4f) r.crcnw[m] = (r.crcnw[m] * q + cr * q) / (q + qr);
        break;
      case 3:
        if (cr > 1.0e-4f) {
          const double d = std::max(2.0 * x.bradr[m], static_cast<double>(x.xdia[2][lr][m]));
          r.crcnw[m] = static_cast<float>(q * rho / (523.5988 * d * d * d));
        }
        break;
      default: break;
    }
    if (r.crcnw[m] < 1.0e-30f) r.qrcnw[m] = 0.0f;
  }
}

void nssl_ice_to_snow1(NsslPass& p) {
  if (ipconc > 3) return;
  NsslParticles& x = p.x;
  for (int m = 1; m <= p.ngscnt; ++m) {
    const float qi = x.pq[li][m];
    if (!(p.s.temg[m] < tfrz && qi > qxmin(li))) continue;
    p.r.qscni[m] =
        std::min(x.qxmxd[li][m], 0.001f * p.e.eii[m] * std::max(0.0f, qi - 0.001f));
    p.r.ciscni[m] = p.r.qscni[m] * p.s.prho[m] / x.pmass[li][m];
    p.r.csscni[m] = 0.5f * p.r.ciscni[m];
  }
}

void nssl_ice_to_snow2(NsslPass& p) {
  NsslParticles& x = p.x;
  NsslRates& r = p.r;
  if (ipconc <= 3) {
    for (int m = 1; m <= p.ngscnt; ++m)
      r.qscnvi[m] =
          std::min(x.qxmxd[li][m], 0.001f * p.e.eii[m] * std::max(0.0f, x.pq[li][m] - 0.001f));
    return;
  }
  // crystals above 100 um grown by deposition become snow, half of it from 200 um
  for (int m = 1; m <= p.ngscnt; ++m) {
    const float d = x.xdia[2][li][m];
    if (!(x.pq[li][m] > qxmin(li) && r.qidpv[m] > 0.0f && d >= 1.0e-4f)) continue;
    r.qscnvi[m] = std::min(0.5f, d / 2.0e-4f) * r.qidpv[m];
    const float mass = std::max(x.pmass[li][m], 5.2359896e-13f * x.pdens[ls][m]);
    r.ciscnvi[m] = 0.5f * std::min(x.cimxd[m], r.qscnvi[m] * p.s.prho[m] / mass);
    r.csscnvi[m] = r.ciscnvi[m];
  }
}

}  // namespace ko5::module_mp_nssl_2mom
