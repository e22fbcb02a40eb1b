// Freezing of rain and cloud droplets of one pass.
//
//   drops:    N_f = N_r (exp(-0.66 (T - 273.15)) - 1) B v_r / dt (probabilistic freezing)
//   droplets: immersion with the freezing volume 1e-6 exp(16.2 + T - 273.15),
//             contact by aerosol N_a = exp(4.11 - 0.262 (T - 273.15)) caught by Brownian,
//             thermophoretic and diffusiophoretic motion (Knudsen number kn,
//             Cunningham factor 1.257 + 0.4 exp(-1.1/kn))
#include <algorithm>
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

// Fills the freezing rates of rain and cloud droplets in p.r from the particle state in p.x and
// the air state in p.s. Drop freezing and droplet immersion each run behind a switch, while
// contact freezing runs regardless. A point that fails a section's test is skipped without a
// write, so its rates must already hold zero on entry. The rain rates are not final:
// nssl_freeze_limit later scales the totals and their graupel and snow parts by one factor.
void nssl_freeze(NsslPass& p) {
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  NsslRates& r = p.r;

  // probabilistic freezing of supercooled drops
  if (ibiggopt > 0) {
    const float gi = imurain == 3 ? 6.0000005f : 20.0f;
    for (int m = 1; m <= n; ++m) {
      const float qr = x.pq[lr][m];
      if (!(qr > qxmin(lr) && s.temcg[m] < -5.0f)) continue;
      // Grows about e-fold per 1.5 K of cooling: at -10 C it is exp(6.6) - 1, about 734.
      const float ea = std::exp(std::max(0.0f, -0.66f * s.temcg[m])) - 1.0f;
      if (ipconc < 3) {
        const float d = x.xdia[0][lr][m], d3 = d * d * d;
        r.qrfrz[m] = std::min(x.qrmxd[m], ea * (d3 * d3) * (x.pdens[lr][m] / s.prho[m]) *
                                               19739.21f * x.cx[lr][m]);
        r.qrfrzf[m] = r.qrfrz[m];
      } else {
        const float nf = ea * 100.0f * x.xv[lr][m] * x.cx[lr][m];
        // Large drops freeze first, so a frozen drop carries gi times the mean drop mass. Mass can
        // therefore run out before number, and each has its own cap.
        r.qrfrz[m] = std::min({x.pmass[lr][m] * gi * s.prhoinv[m] * nf, qr / dtp, qr});
        r.crfrz[m] = std::min(nf, x.cx[lr][m] / dtp);
        // The split below divides by crfrz, so a negligible number ends here.
        if (r.crfrz[m] <= qxmin(lg)) {
          r.qrfrz[m] = r.crfrz[m] = r.qrfrzf[m] = 0.0f;
        } else {
          // large frozen drops become graupel, small ones snow
          const double vf = static_cast<double>(r.qrfrz[m] * s.prho[m] / (r.crfrz[m] * 900.0f));
          // g is 0.5 at 1.15 xvmn(lg) and 0.88 at 5e-12 m^3 above that, since tanh(1) = 0.76. The
          // weights g and 1 - g keep the two masses adding up to qrfrz.
          const double g =
              0.5 * (1.0 + std::tanh(2.0e11 * (vf - 1.15 * static_cast<double>(xvmn(lg)))));
          r.qrfrzs[m] = static_cast<float>(r.qrfrz[m] * (1.0 - g));
          r.crfrzs[m] = static_cast<float>(r.crfrz[m] * (1.0 - g));
          r.qrfrzf[m] = static_cast<float>(r.qrfrz[m] * g);
          // The cap keeps the mean new graupel mass at or above 1000 gi vfrz; where it acts, the
          // graupel and snow numbers add up to less than crfrz.
          r.crfrzf[m] = static_cast<float>(
              g * std::min(r.crfrz[m], r.qrfrz[m] * s.prho[m] / (1000.0f * gi * p.vfrz)));
        }
      }
      if (lvol(lg) > 1) r.vrfrzf[m] = s.prho[m] * r.qrfrzf[m] / 900.0f;
    }
  }

  // immersion freezing of droplets
  if (ibfc > 0) {
    for (int m = 1; m <= n; ++m) {
      const float qc = x.pq[lc][m], c = x.cx[lc][m];
      if (!(s.temg[m] < 268.15f && qc > qxmin(lc) && c > 1.0e-4f)) continue;
      if (ipconc < 2) {
        const float ea = std::exp(std::max(0.0f, -0.66f * s.temcg[m])) - 1.0f;
        r.qwfrz[m] = std::min(
            x.qcmxd[m], std::max(0.0f, ea * (200.0f / (c * x.pdens[lc][m])) * s.prho[m] * qc * qc));
        r.cwfrz[m] = r.qwfrz[m] * s.prho[m] / x.pmass[li][m];
      } else if (x.xdia[2][lc][m] > 0.0f) {
        const float vb = 1.0e-6f * std::exp(16.2f + s.temcg[m]);  // freezing volume
        // Share of an exponential volume distribution larger than vb. At -35 C vb is 6.8e-15 m^3,
        // so droplets of that mean volume freeze by exp(-1), or 37 percent, in the step.
        r.cwfrz[m] = std::exp(-vb / x.xv[lc][m]) * c / dtp;
        // Droplets beyond vb have the mean volume xv + vb, so the frozen mass share exceeds the
        // number share but cannot pass one.
        r.qwfrz[m] = r.cwfrz[m] * xdn0(lc) * s.prhoinv[m] * (x.xv[lc][m] + vb);
      }
    }
  }

  // contact freezing by aerosol: Brownian, thermophoretic and diffusiophoretic capture
  for (int m = 1; m <= n; ++m) {
    const float qc = x.pq[lc][m], t = s.temg[m];
    if (!(t < 271.15f && qc > qxmin(lc))) continue;
    const float cn = std::exp(4.11f - 0.262f * s.temcg[m]);
    const float kn = 2.28e-5f * t / (3.0e-7f * s.presg[m]);
    const float cc = 1.257f + 0.4f * std::exp(-1.1f / kn);
    const float db = (cc * kn + 1.0f) * (t * 1.3807e-23f) / (18.849556f * s.pvisc[m] * 3.0e-7f);
    const float f = 6.2831855f * x.xdia[0][lc][m] * x.cx[lc][m] * cn;
    // Changes sign where satwg passes 1, and with it both phoretic terms of nt; the clamp there
    // stops them from turning the freezing negative.
    const float h = -((s.satwg[m] - 1.0f) * (1.0f / (s.aig[m] + s.big[m])) * s.xlvg[m] / s.presg[m]);
    const float ka = s.kairg[m];
    const float ft = (0.4f * kn * std::exp(-1.0f / kn) + (1.45f * kn + 1.0f)) * 0.4f *
                     (2.5f * kn * 0.00539f + ka) /
                     ((3.0f * kn + 1.0f) * (0.00539f + (2.0f * ka + 5.0f * kn * 0.00539f)));
    const float nt = std::max(0.0f, db * f + ft * h * f / s.prho[m] +
                                        t * h * f * rvap / (s.xlvg[m] * s.prho[m]));
    if (ipconc > 1) {
      r.cwctfz[m] = std::min(x.ccwmxd[m], nt / dtp);
      r.qwctfz[m] = r.cwctfz[m] * x.pmass[lc][m] / s.prho[m];
    } else {
      r.qwctfz[m] = std::min(x.qcmxd[m], std::max(0.0f, nt * cimasn / (s.prho[m] * dtp)));
      r.cwctfz[m] = nt;
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
