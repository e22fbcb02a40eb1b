// Ventilation, vapour deposition and sublimation of the ice species, one pass.
//
//   dq_x/dt = 4 pi C_x N_x (S_i - 1) F_x / (Ls^2/(Ka Rv T^2) + Rv T/(Dv es_i))
//   F_x     = 0.78 + 0.308 Sc^(1/3) (v D / nu)^(1/2)  (ventilation, averaged over the
//             size distribution; graupel and hail from their fall-speed law a D^b)
// Constants: 0.78 and 0.308 the ventilation coefficients; C_x the capacitance (D/2 for
// spheres, D/pi for plates).
#include <algorithm>
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

constexpr float fourpi = 12.566371f;

// Ventilation of graupel or hail from its fall-speed law a D^b and shape parameter.
inline float ice_vent(float fvent, float pvtfac, float d, float a, float pa, float pb, float cd,
                      float dens, float rho) {
  // Ventilation grows with sqrt(v D), and v = pa d^pb, hence the exponent 0.5 pb + 0.5. The
  // zero-shape form below takes its speed from the drag coefficient and goes as d^0.75, the same
  // rule with pb = 0.5.
  if (a != 0.0f)
    return 0.308f * fvent * std::sqrt(pa * pvtfac) * std::pow(d, 0.5f * pb + 0.5f) *
               gamtab(a + 2.5f + 0.5f * pb) / gamtab(1.0f + a) +
           0.78f * (1.0f + a);
  return 0.78f * 1.0f + 0.308f * gamtab(2.75f) * std::pow(39.2f / (3.0f * cd), 0.25f) * fvent *
                            std::pow(dens / rho, 0.25f) * std::pow(d, 0.75f);
}

}  // namespace

// Works in three sweeps whose order matters: ventilation first, then the thermodynamic factors and
// the crystal capacitance, then the rates that multiply them. Species below their minimum get zero
// ventilation and so no vapour exchange.
void nssl_deposition(NsslPass& p) {
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslEff& e = p.e;
  NsslRates& r = p.r;
  const bool hail = lhl > 1;
  const float g271 = gamtab(2.71f), g29 = gamtab(2.9f);

  for (int m = 1; m <= n; ++m) {
    // Holds the part of the ventilation term common to the species, so each one below needs only
    // its own sqrt(v D).
    const float fv = std::pow(s.schmg[m], 1.0f / 3.0f) * std::pow(s.nuairg[m], -0.5f);
    e.fvent[m] = fv;
    const float vf = s.pvtfac[m];
    // snow
    float sv = 0.0f;
    if (x.pq[ls][m] > qxmin(ls)) {
      const float d = x.xdia[0][ls][m];
      // The first form implies a fall speed going as d^0.42, since 0.5 * 0.42 + 0.5 = 0.71. The
      // second uses the stored fall speed.
      sv = ipconc < 4 ? 0.78f * 1.0f + 0.308f * g271 * fv * std::sqrt(12.42f * vf) *
                                           std::pow(d, 0.71f)
                      : 0.65f + 0.44f * fv * std::sqrt(x.pvt[0][ls][m] * d);
    }
    e.svent[m] = sv;
    // graupel, hail
    e.hvent[m] = x.pq[lg][m] > qxmin(lg)
                     ? ice_vent(fv, vf, x.xdia[0][lg][m], x.pshape[lg][m], x.pgra[m], x.pgrb[m],
                                cdx(lg), x.pdens[lg][m], s.prho[m])
                     : 0.0f;
    e.hlvent[m] = hail && x.pq[lhl][m] > qxmin(lhl)
                      ? ice_vent(fv, vf, x.xdia[0][lhl][m], x.pshape[lhl][m], x.phla[m],
                                 x.phlb[m], cdx(lhl), x.pdens[lhl][m], s.prho[m])
                      : 0.0f;
    // rain
    float rv = 0.0f;
    if (x.pq[lr][m] > qxmin(lr)) {
      const float d = x.xdia[0][lr][m], a = x.pshape[lr][m];
      const float sq = std::sqrt(vrain08 * vf);
      if (ipconc < 3) {
        // The power 0.9 follows from a fall speed going as d^0.8: 0.5 * 0.8 + 0.5.
        rv = 0.78f * 1.0f + 0.308f * g29 * fv * sq * std::pow(d, 0.9f);
      } else if (imurain == 3) {
        rv = izwisventr == 1
                 ? (124.9f * std::pow(0.001f * x.pq[lr][m] * s.prho[m], 0.2046f) + 1.6f) * ventr
                 : 0.78f * ventr + 0.308f * ventrn * fv * sq * std::pow(d, 0.9f);
      } else if (imurain == 1 && iferwisventr == 1) {
        // Double precision is needed: with d = 1e-4 and b = 8, d^(-2 - b) is 1e40, beyond the
        // range of a float.
        const double b = std::min(a, 8.0f), dd = d;
        rv = static_cast<float>(
            0.78f * (1.0f + a) +
            std::sqrt(ax(lr) * vf) * 0.308f * fv * ventrn * std::pow(dd, -2.0 - b) /
                std::pow(0.5 * fx(lr) + 1.0 / dd, b + 2.5 + 0.5 * bx(lr)));
      } else if (imurain == 1 && iferwisventr == 2) {
        rv = 0.78f * (1.0f + a) + 0.308f * ventrn * fv * sq * std::pow(d, 0.9f);
      }
    }
    e.rvent[m] = rv;
    // cloud ice
    float cv = 0.0f;
    if (x.pq[li][m] > qxmin(li)) {
      const float d = x.xdia[0][li][m];
      const float xx =
          std::pow(s.schmg[m], 1.0f / 3.0f) *
          std::sqrt((12580.0f * std::pow(d, 2.331f) + 56620.0f * std::pow(d, 2.373f)) /
                    (0.8241f * std::pow(d, -0.042f) + 1.7f) / s.nuairg[m]);
      // The two forms meet at xx = 1, where both give 1.14.
      cv = xx < 1.0f ? 1.0f + 0.14f * xx * xx : 0.86f + 0.28f * xx;
    }
    e.civent[m] = cv;
  }

  for (int m = 1; m <= n; ++m) {
    // The sign of this factor decides the direction: positive above ice saturation for deposition,
    // negative below it for sublimation.
    e.cdepi[m] = (s.satig[m] - 1.0f) * fourpi / (s.prho[m] * (s.aig[m] + s.big[m]));
    e.cevpw[m] = (s.satwg[m] - 1.0f) * fourpi / (s.prho[m] * (s.awg[m] + s.bwg[m]));
    float cap = 0.0f;
    const float d = x.xdia[0][li][m];
    if (x.pq[li][m] > qxmin(li) && d > 0.0f) {
      // oblate crystal of thickness c
      const float c = 0.4764f * std::pow(d, 0.958f);
      const float ecc = std::sqrt(1.0f - c * c / (d * d));
      // The limit keeps 1 - ec above zero, so the ratio in the logarithm stays at or below 199. An
      // undefined ecc, from c larger than d, also becomes 0.99. For d = 1e-4, ecc is about 0.71
      // and the capacitance about 4e-5, less than the 5e-5 of a sphere.
      const float ec = ecc < 0.99f ? ecc : 0.99f;
      cap = ec * d / std::log(std::fabs((1.0f + ec) / (1.0f - ec)));
    }
    e.cicap[m] = cap;
  }

  for (int m = 1; m <= n; ++m) {
    const float cd = e.cdepi[m];
    // Each of these four rates is signed; the lines below split it into a sublimation part, zero
    // or negative, and a deposition part, zero or positive.
    const float gi = x.cx[li][m] * cd * e.civent[m] * e.cicap[m];
    const float gs = x.cx[ls][m] * cd * e.svent[m] * 0.5f * x.xdia[0][ls][m];
    const float gh = x.cx[lg][m] * cd * e.hvent[m] * 0.5f * x.xdia[0][lg][m];
    const float ghl = hail ? cd * x.cx[lhl][m] * e.hlvent[m] * 0.5f * x.xdia[0][lhl][m] : 0.0f;
    // The inner min picks the more negative limit, so the looser one applies. With q = 1e-3, dtp =
    // 10 and qimxd = 5e-5, the loss may reach 7e-5.
    r.qisbv[m] = std::max(std::min(0.0f, gi), std::min(-x.qimxd[m], -0.7f * x.pq[li][m] / dtp));
    r.qssbv[m] = std::max(std::min(0.0f, gs), std::min(-x.qsmxd[m], -0.7f * x.pq[ls][m] / dtp));
    r.qhsbv[m] = std::max(std::min(0.0f, gh), -x.qhmxd[m]);
    r.qhlsbv[m] = hail ? std::max(std::min(0.0f, ghl), -x.qxmxd[lhl][m]) : 0.0f;
    r.qidpv[m] = std::max(0.0f, gi);
    r.qsdpv[m] = std::max(0.0f, gs);
    r.qhdpv[m] = std::max(0.0f, gh);
    r.qhldpv[m] = hail ? std::max(0.0f, ghl) : 0.0f;
    // the ice species share the vapour available to ice
    const float sum = r.qidpv[m] + r.qsdpv[m] + r.qhdpv[m] + r.qhldpv[m];
    if (sum > x.qvimxd[m]) {
      // One common factor keeps the proportions between species: a demand of 4e-5 against 3e-5
      // available scales each by 0.75.
      const double f = x.qvimxd[m] / sum;
      r.qidpv[m] = static_cast<float>(r.qidpv[m] * f);
      r.qsdpv[m] = static_cast<float>(r.qsdpv[m] * f);
      r.qhdpv[m] = static_cast<float>(r.qhdpv[m] * f);
      r.qhldpv[m] = static_cast<float>(r.qhldpv[m] * f);
    }
    if (ipconc > 0) {
      // Particles vanish in proportion to the mass lost, which keeps their mean mass. The tiny
      // addend avoids 0/0 where the species is absent.
      r.cisbv[m] = x.cx[li][m] / (x.pq[li][m] + 1.0e-20f) * r.qisbv[m];
      r.cssbv[m] = x.cx[ls][m] / (x.pq[ls][m] + 1.0e-20f) * r.qssbv[m];
      r.chsbv[m] = x.cx[lg][m] / (x.pq[lg][m] + 1.0e-20f) * r.qhsbv[m];
      if (hail) r.chlsbv[m] = x.cx[lhl][m] / (x.pq[lhl][m] + 1.0e-20f) * r.qhlsbv[m];
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
