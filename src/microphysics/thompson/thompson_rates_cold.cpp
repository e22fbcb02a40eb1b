// Rates that exist only below freezing: drop freezing (from the freezing tables),
// nucleation, deposition on ice, snow and graupel, cloud ice into snow, ice collection,
// rime splintering and rimed snow into graupel.
//   deposition  proportional to (S_i - 1) / (ls^2 / (ka Rv T^2) + 1 / (rho qsi dv)) times the
//               capacitance moment of the distribution, ventilated for snow and graupel
#include <algorithm>
#include <cmath>

#include "microphysics/thompson/thompson_rates.hpp"
#include "microphysics/thompson/thompson_tables.hpp"

namespace ko5::module_mp_thompson {

// Hallett-Mossop window: peak at -5 C, off at -3 C and warmer and at -8 C and colder.
float splinter_factor(float tc) {
  if (!(tc > -8.0f) || tc >= -3.0f) return 0.0f;
  if (tc >= -5.0f) return 0.5f * (-3.0f - tc) * 3.5e8f;
  return (8.0f + tc) * 0.33333334f * 3.5e8f;
}

void cold_rates(ThompsonColumn& c, int k) {
  ThompsonRates& r = c.rate;
  const float dt = c.dt, rdt = c.rdt;
  const float T = c.temp[k], Tc = T - T_0, rho = c.rho[k];
  const float rc = c.rc[k], ri = c.ri[k], rr = c.rr[k], rs = c.rs[k], rg = c.rg[k];
  const float Ni = c.ni[k], Nr = c.nr[k];
  const float vsat = rho * c.qsat_ice[k];
  const float ssi = c.ssat_ice[k];
  const int bf = c.bin_f[k];

  c.snow_vboost[k] = 1.0f;
  // Vapour available for deposition within the step.
  const float dmax = (c.qv[k] - c.qsat_ice[k]) * rho * rdt * 0.999f;

  // Freezing of rain: small drops to cloud ice, large ones to graupel.
  if (rr > 1.0e-6f) {
    const int br = c.bin_r[k], bn = c.bin_n0r[k];
    r.frz_qg[k] = tpg_qrfz(br, bn, bf) * rdt;
    r.frz_qi[k] = tpi_qrfz(br, bn, bf) * rdt;
    r.frz_ni[k] = tni_qrfz(br, bn, bf) * rdt;
    r.frz_nr[k] = std::min(static_cast<double>(Nr * rdt), tnr_qrfz(br, bn, bf) * rdt);
  } else if (rr > 1.0e-12f && T < HGFR) {
    r.frz_qi[k] = rr * rdt;
    r.frz_nr[k] = Nr * rdt;
    r.frz_ni[k] = r.frz_nr[k];
  }

  // Freezing of cloud water; a new crystal holds at least twice the smallest ice mass.
  constexpr double two_xm0i = 1.9999999920083944e-12;
  if (rc > 1.0e-6f) {
    const int bc = c.bin_c[k];
    r.cfrz_qi[k] = std::min(static_cast<double>(rc * rdt), tpi_qcfz(bc, bf) * rdt);
    r.cfrz_ni[k] = std::min(
        {static_cast<double>(2.5e8f * rdt), r.cfrz_qi[k] / two_xm0i, tni_qcfz(bc, bf) * rdt});
  } else if (rc > 1.0e-12f && T < HGFR) {
    r.cfrz_qi[k] = rc * rdt;
    r.cfrz_ni[k] = std::min(static_cast<double>(2.5e8f * rdt), r.cfrz_qi[k] / two_xm0i);
  }

  // Nucleation up to the temperature-dependent concentration, this step's frozen drops
  // counted.
  if (ssi >= 0.25f || (c.ssat_liq[k] > 1.0e-15f && T < 261.15f)) {
    const float nc = std::min(2.5e5f, 5.0f * std::exp(0.304f * (T_0 - T)));
    const float n = static_cast<float>(Ni + (r.frz_ni[k] + r.cfrz_ni[k]) * dt);
    const float d = 0.5f * (nc - n + std::fabs(nc - n)) * rdt;
    r.nuc_qi[k] = static_cast<double>(std::min(dmax, xm0i * d));
    r.nuc_ni[k] = r.nuc_qi[k] / static_cast<double>(xm0i);
  }

  float Di = 0.0f, oxmi = 0.0f;
  if (c.has_i[k]) {
    // Deposition on and sublimation of cloud ice.
    const float lami = c.lam_i(k, am_i * cig(2) * oig1 * Ni / ri, obmi);
    const float ilami = static_cast<float>(1.0 / static_cast<double>(lami));
    Di = std::max(d0i, 4.0f * ilami);
    oxmi = 1.0f / (Di * Di * Di * am_i);
    const float dep = 0.5f * c.F_dep[k] * c.diffv[k] * ssi * vsat * oig1 * cig(5) * Ni / lami;
    if (dep < 0.0f) {
      const float d = std::max({-ri * rdt, dep, dmax});
      r.dep_qi[k] = d;
      r.dep_ni[k] = std::max(r.dep_qi[k] * oxmi, static_cast<double>(-Ni * rdt));
    } else {
      // Growth past the snow size goes to snow.
      const double p = tpi_ide(c.bin_i[k], c.bin_ni[k]);
      const double g = std::min(dep, dmax);
      r.dep_qs_i[k] = (1.0 - p) * g;
      r.dep_qi[k] = p * g;
    }

    // Cloud ice grown into snow.
    if (c.bin_i[k] == ntb_i || Di > 0.0009999999f) {
      r.ias_qs[k] = ri * 0.99f * rdt;
      r.ias_ni[k] = Ni * 0.95f * rdt;
    } else if (Di >= 2.0e-5f) {
      r.ias_qs[k] =
          std::min(static_cast<double>(ri * 0.99f * rdt), tps_iaus(c.bin_i[k], c.bin_ni[k]) * rdt);
      r.ias_ni[k] =
          std::min(static_cast<double>(Ni * 0.95f * rdt), tni_iaus(c.bin_i[k], c.bin_ni[k]) * rdt);
    }
  }

  // Deposition on and sublimation of snow; capacitance from 0.3 to 0.5 between -15 and -30 C.
  if (c.has_s[k]) {
    float cap = 0.3f + (Tc + 15.0f) * 0.19999999f / (-15.0f);
    cap = std::max(0.3f, std::min(cap, 0.5f));
    const float dep =
        cap * c.F_dep[k] * c.diffv[k] * ssi * vsat *
        (t1_qs_sd * c.snow_m1[k] + t2_qs_sd * c.vfac2[k] * c.svis[k] * c.snow_m1775[k]);
    r.dep_qs[k] = dep < 0.0f ? std::max({-rs * rdt, dep, dmax}) : std::min(dep, dmax);
  }

  // Graupel only sublimates.
  if (c.has_g[k] && ssi < -1.0e-15f) {
    const double ilamg = c.inv_lam_g[k];
    const double dep =
        0.5f * c.F_dep[k] * c.diffv[k] * ssi * vsat * graupel_n0(c, k) *
        (t1_qg_sd * std::pow(ilamg, static_cast<double>(cge(10))) +
         t2_qg_sd * c.svis[k] * c.vfac2[k] * std::pow(ilamg, static_cast<double>(cge(11))));
    r.dep_qg[k] = std::max({static_cast<double>(-rg * rdt), dep, static_cast<double>(dmax)});
  }

  // Cloud ice collected by snow (efficiency 0.05) and by rain (0.95; the drops freeze).
  if (c.has_i[k]) {
    const float vfac = c.vfac[k];
    if (rs >= 1.0e-5f) {
      r.sci_qs[k] = t1_qs_qi * vfac * 0.05f * ri * snow_m255_of(c, k);
      r.sci_ni[k] = r.sci_qs[k] * oxmi;
    }
    if (rr >= 1.0e-6f && c.Dmv[k] > 4.0f * Di) {
      const double sw = 1.0 / c.inv_lam_r[k] + 195.0;
      const double N0r = c.N0r[k];
      const double s9 = c.sweep_r(k, sw, -static_cast<double>(cre(9)));
      r.rci_qi[k] = ri * (t1_qr_qi * vfac * 0.95f) * N0r * s9;
      r.rci_nr[k] = (t1_qr_qi * vfac * 0.95f * Ni) * N0r * s9;
      r.rci_ni[k] = r.rci_qi[k] * oxmi;
      r.rci_qr[k] =
          std::min(static_cast<double>(rr * rdt), (0.95f * t2_qr_qi * vfac * Ni) * N0r *
                                                      std::pow(sw, -static_cast<double>(cre(8))));
      r.rci_qg[k] = r.rci_qr[k] + r.rci_qi[k];
    }
  }

  // Rime splintering on graupel; the splinter mass comes from snow and graupel by their rime.
  const double rime_qs = r.rime_qs[k], rime_qg = r.rime_qg[k];
  if (rime_qg > 1.0e-15 && Tc > -8.0f) {
    const float f = splinter_factor(Tc);
    r.hm_ni[k] = f * rime_qg;
    r.hm_qi[k] = r.hm_ni[k] * xm0i;
    r.hm_qs[k] = rime_qs / (rime_qg + rime_qs) * r.hm_qi[k];
    r.hm_qg[k] = r.hm_qi[k] * rime_qg / (rime_qg + rime_qs);
  }

  // Heavily rimed snow turns into graupel and falls faster.
  const double dep_qs = r.dep_qs[k];
  if (rime_qs > 5.0 * dep_qs && dep_qs > 1.0e-15) {
    const float ratio = static_cast<float>(rime_qs / dep_qs);
    float g, v;
    if (ratio < 30.0f) {
      g = 0.05f + 0.028f * (ratio - 5.0f);
      v = 1.1f + 0.016f * (ratio - 5.0f);
      if (g >= 0.75f) g = 0.75f;
    } else {
      g = 0.75f;
      v = 1.5f;
    }
    c.snow_vboost[k] = std::min(v, 1.5f);
    r.conv_qg[k] = g * rime_qs;
    r.rime_qs[k] = (1.0f - g) * rime_qs;
  }
}

}  // namespace ko5::module_mp_thompson
