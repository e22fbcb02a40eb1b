// Snow into graupel, the rain-freezing limit, rain evaporation, splintering and nucleation.
//
//   evaporation: dq_r/dt = 2 pi D_r N_r F_r (S - 1) / (Lv^2/(Ka Rv T^2) + Rv T/(Dv es))
//   splinters:   from rime on graupel and hail between -8 and -2 C, of mass msplint
//   nucleation:  ice nuclei in excess of the crystals present, at most cimx m^-3, each a
//                crystal of mass cimasn
// Constants: msplint = 6.62e-11 kg; cimasn = 6.88e-13 kg; below -30 C all rain may freeze.
#include <algorithm>
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

// Rimed snow into graupel: a fixed fraction of snow beyond 0.6 g/kg in the one-moment form,
// half of the riming where rime outgrows deposition (or the crystals are heavy enough to seed
// graupel) in the two-moment form, with a new graupel density from the rime density.
void nssl_snow_to_graupel(NsslPass& p) {
  const int n = p.ngscnt;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  for (int m = 1; m <= n; ++m) r.qhcns[m] = r.chcns[m] = r.chcnsh[m] = r.vhcns[m] = 0.0f;

  if (ipconc < 5) {
    const bool vol = lvol(lg) > 0;
    for (int m = 1; m <= n; ++m) {
      r.qhcns[m] =
          std::min(x.qxmxd[ls][m], std::max(0.0f, x.pq[ls][m] - 6.0e-4f) * 0.001f * e.sstick[m]);
      if (vol) r.vhcns[m] = r.qhcns[m] * s.prho[m] / std::max(400.0f, x.pdens[ls][m]);
    }
    return;
  }

  const float dgmn = xdnmn(lg), mgmn = xvmn(lg) * xdnmn(lg);
  for (int m = 1; m <= n; ++m) {
    const float qsacw = r.qsacw[m], pm = x.pmass[ls][m];
    if (!(x.pq[ls][m] > qxmin(ls) && qsacw > 0.0f && s.temg[m] < 273.0f &&
          (qsacw - r.qsdpv[m] > 0.0f || (qsacw > 2.0f * qxmin(lg) && 4.519517f * pm > mgmn))))
      continue;
    // rime density from impact speed and droplet size
    float rd = 300.0f * std::pow(-(0.6f * x.pvt[0][ls][m] * 5.0e5f * x.xdia[0][lc][m]) /
                                     (s.temg[m] - tfrz),
                                 0.44f);
    if (rd <= 170.0f) rd = 170.0f;
    if (rd > 900.0f) rd = 900.0f;
    if (rd < dgmn) continue;
    const float dg = std::max(dgmn, (rd + x.pdens[ls][m]) / 2.0f);
    const float q = 0.5f * qsacw;
    r.qhcns[m] = q;
    // snow particles per m^3 (mass per kg times air density)
    r.chcns[m] = q * s.prho[m] / (4.519517f * pm);
    r.chcnsh[m] = std::min(r.chcns[m], q * s.prho[m] / (xvmn(lg) * dg));
    r.vhcns[m] = q * s.prho[m] / dg;
  }
}

// Freezing rain cannot shed its latent heat faster than ventilated conduction allows:
// every rain-freezing rate is scaled by the same factor (none below -30 C).
void nssl_freeze_limit(NsslPass& p) {
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  const float qrmin = qxmin(lr);
  for (int m = 1; m <= n; ++m) {
    const float frztot = r.qrfrz[m] + r.qiacr[m] + r.qsacr[m];
    const float qrdt = x.pq[lr][m] / dtp;
    float frzmax = std::max(0.0f, x.xdia[0][lr][m] * e.rvent[m] * x.cx[lr][m] * e.cmlt2[m]);
    frzmax = std::min({frzmax, frztot, qrdt});
    if (s.temcg[m] < -30.0f) frzmax = qrdt;
    r.frzfrac[m] =
        frztot > frzmax && frztot > qrmin ? std::min(1.0f, frzmax / frztot) : 1.0f;
  }
  float* rates[] = {r.qrfrz,  r.qrfrzs, r.qrfrzf, r.crfrz,  r.crfrzs, r.crfrzf, r.vrfrzf, r.qiacr,
                    r.qiacrs, r.qiacrf, r.ciacr,  r.ciacrs, r.ciacrf, r.viacrf, r.qsacr};
  for (float* v : rates)
    for (int m = 1; m <= n; ++m) {
      const float f = r.frzfrac[m];
      v[m] = s.temg[m] <= tfrz && f < 1.0f ? v[m] * f : v[m];
    }
}

// Evaporation of rain in subsaturated air, at most qrmxd; numbers follow the mass.
void nssl_rain_evap(NsslPass& p) {
  const int n = p.ngscnt;
  NsslParticles& x = p.x;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  for (int m = 0; m < NsslRates::n; ++m) r.qrcev[m] = r.crcev[m] = 0.0f;
  const bool num = lnr > 1;
  for (int m = 1; m <= n; ++m) {
    const float qr = x.pq[lr][m];
    if (!(qr > qxmin(lr))) continue;
    const float ev = e.cevpw[m] * x.cx[lr][m] * e.rvent[m] * 0.5f * x.xdia[0][lr][m] * evapfac;
    if (ev > 0.0f) continue;  // no growth of rain by condensation here
    const float q = std::max(ev, -x.qrmxd[m]);
    r.qrcev[m] = q;
    if (q < 0.0f && num) r.crcev[m] = q * x.cx[lr][m] / qr;
  }
}

// Secondary ice from rime splintering on graupel and hail between -8 and -2 C, then primary
// nucleation of the ice nuclei in excess of the ice already present.
void nssl_splinter_nucleate(NsslPass& p) {
  const int n = p.ngscnt;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslRates& r = p.r;
  const bool hail = lhl > 1;
  constexpr float msplint = 6.62e-11f;  // mass of a splinter
  for (int m = 1; m <= n; ++m)
    r.csplg[m] = r.qsplg[m] = r.csplhl[m] = r.qsplhl[m] = r.ciint[m] = r.qiint[m] = 0.0f;

  for (int m = 1; m <= n; ++m) {
    const float t = s.temg[m];
    if (!(x.pq[lc][m] > qxmin(lc) && t >= 265.15f && t <= 271.15f)) continue;
    if (ipconc >= 5) {
      const bool gr = x.pq[lg][m] > qxmin(lg), hl = hail && x.pq[lhl][m] > qxmin(lhl);
      const float xv = x.xv[lc][m];
      if (!(xv > 0.0f && (gr || hl))) continue;
      const float ed = std::exp(-7.23e-15f / xv);  // few splinters from droplets under 24 um
      const float tc = s.temcg[m], tc2 = tc * tc;
      float f = -0.11f * tc2 - 1.1f * tc - 1.7f;
      if (f <= 0.0f) continue;
      if (f > 1.0f) f = 1.0f;
      if (gr && r.lliqgh[m] == 0) {
        r.csplg[m] = 0.004f * ed * f * r.chacw[m];
        r.qsplg[m] = r.csplg[m] * msplint * s.prhoinv[m];
      }
      if (hl && r.lliqghl[m] == 0) {
        r.csplhl[m] = 0.004f * ed * f * r.chlacw[m];
        r.qsplhl[m] = r.csplhl[m] * msplint * s.prhoinv[m];
      }
    } else {
      const float w1 = t <= 267.15f ? 0.5f : (t <= 269.15f ? 1.0f : 0.5f);
      const float mg = 1000.0f * x.pmass[lc][m];  // mean droplet mass, g
      float w2 = 0.0f;
      if (mg > 3.55e-9f)
        w2 = 1.0f;
      else if (mg >= 1.26e-9f)
        w2 = std::min(1.0f, std::max(0.0f, 2.27f * std::log(mg) + 13.39f));
      if (r.lliqgh[m] == 0) r.csplg[m] = 0.004f * w2 * w1 * r.qhacw[m];
      r.qsplg[m] = (msplint / s.prho[m]) * r.csplg[m];
    }
  }

  for (int m = 1; m <= n; ++m) {
    if (!(s.temg[m] < 268.15f)) continue;
    const float c = std::max(0.0f, s.t7g[m] - x.cxi0[m]);
    r.ciint[m] = c;
    r.qiint[m] = c * cimasn / s.prho[m];
  }
}

}  // namespace ko5::module_mp_nssl_2mom
