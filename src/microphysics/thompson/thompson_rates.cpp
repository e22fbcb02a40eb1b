// Process rates of one column, above and at freezing: warm rain (autoconversion and
// accretion of cloud water), riming of snow and graupel, rain-snow and rain-graupel
// collisions from the collection tables, melting and sublimation at or above 0 C.
//   collection  from the tables of sum (pi/4) E (D + d)^2 |v(D) - v(d)| m N(D) N(d) dD dd
//   melting     (ka Tc - lvap0 dv dqvs0) (t1 M1 + t2 ventilated moment), plus the heat that
//               collected rain and rime bring (0.0126287425 Tc per unit collected), at most the
//               content per step
// Rates are 8-byte, per volume (kg m-3 s-1).
#include "microphysics/thompson/thompson_rates.hpp"

#include <algorithm>
#include <cmath>

#include "microphysics/thompson/thompson_tables.hpp"

namespace ko5::module_mp_thompson {

namespace {

inline float cube(float x) { return x * x * x; }

// Bin of a logarithmic diameter set (100 bins from d1 to d100) holding d.
inline int log_bin(float d, double d1, double d100) {
  const int b =
      static_cast<int>(100.0 * std::log(static_cast<double>(d) / d1) / std::log(d100 / d1)) + 1;
  return std::min(b, 100);
}

}  // namespace

// The tables resolve droplets of 1 to 100 um; larger droplets use the last column.
int droplet_bin(float dmc) {
  const int b = static_cast<int>(dmc * 1.0e6f);
  return std::max(1, std::min(b, 100));
}

void warm_rain_rates(ThompsonColumn& c, int k) {
  ThompsonRates& r = c.rate;
  const float rdt = c.rdt;
  const float rc = c.rc[k], rr = c.rr[k], Dmv = c.Dmv[k];
  c.Dmc[k] = D0c;

  // Self-collection; break-up above Dmv of about 1.9 mm.
  if (c.has_r[k] && Dmv > D0r) {
    r.selfc_nr[k] = 0.5f * (2.0f - std::exp(2300.0f * (Dmv - 1.6e-3f))) * c.nr[k] * rr;
  }

  if (!c.has_c[k]) return;
  // Droplets: mass-mean diameter (um) and median-volume diameter (m) with Nt_c fixed.
  const float dm_um = std::max(1.0f, 1.0e6f * std::pow(rc / 1.30899706e11f, obmr));
  const float lamc = std::pow(1.30899706e11f * ccg(2) * ocg1 / rc, obmr);
  c.Dmc[k] =
      static_cast<float>(static_cast<double>(3.0f + mu_c + 0.672f) / static_cast<double>(lamc));

  // Autoconversion (Berry and Reinhardt).
  if (rc > 1.0e-5f) {
    static PowMemo dg_factor;
    const float dg_um = static_cast<float>(static_cast<double>(dg_factor(ccg(3) * ocg2, obmr)) /
                                           static_cast<double>(lamc) * 1.0e6);
    const float dm3 = cube(dm_um);
    const float db_um = std::pow(dm3 * cube(dg_um) - dm3 * dm3, 0.16666667f);
    const float zarg = 6.25e-6f * dm_um * cube(db_um) - 0.4f;
    const float z1 = 0.5f * (zarg + std::fabs(zarg));
    const float zeta = 0.027f * rc * z1;
    const float targ = 0.5f * db_um - 7.5f;
    const float taud = 0.5f * (targ + std::fabs(targ)) + 1.0e-12f;
    const float tau = 3.72f / (rc * taud);
    r.auto_qr[k] = std::min(static_cast<double>(rc * rdt), static_cast<double>(zeta / tau));
    const float xdiv = am_r * mu_c * D0r * D0r * D0r;
    r.auto_nr[k] = r.auto_qr[k] / static_cast<double>(xdiv);
  }

  // Rain collecting cloud water.
  if (c.has_r[k] && Dmv > D0r && c.Dmc[k] > D0c) {
    const int br = log_bin(Dmv, dr(1), dr(100));
    const double ef = t_efrw(br, droplet_bin(c.Dmc[k]));
    const double sweep = c.sweep_r(k, 1.0 / c.inv_lam_r[k] + 195.0, -static_cast<double>(cre(9)));
    r.accr_qr[k] =
        std::min(static_cast<double>(rc * rdt), sweep * ef * t1_qr_qc * c.vfac[k] * rc * c.N0r[k]);
  }
}

void collection_rates(ThompsonColumn& c, int k) {
  ThompsonRates& r = c.rate;
  const float rdt = c.rdt;
  const float T = c.temp[k], Tc = T - T_0;
  const float rc = c.rc[k], rr = c.rr[k], rs = c.rs[k], rg = c.rg[k];
  const float vfac = c.vfac[k];
  const double ilamg = c.inv_lam_g[k];
  c.snow_vboost[k] = 1.5f;

  // Riming of snow and graupel.
  const float Dmc = c.Dmc[k];
  if (c.has_c[k] && Dmc > D0c) {
    const float Dsm = c.snow_m3[k] / c.snow_m2[k];
    if (c.has_s[k] && Dsm > D0s) {
      const int bs = log_bin(Dsm, ds(1), ds(100));
      const double ef = t_efsw(bs, droplet_bin(Dmc));
      r.rime_qs[k] = static_cast<double>(t1_qs_qc * vfac) * ef * rc * snow_m255_of(c, k);
    }
    if (rg >= 1.0e-5f) {
      const double Dg = 4.0 * ilamg;
      if (Dg > D0g) {
        const double vg = std::pow(ilamg, static_cast<double>(0.89f)) *
                          static_cast<double>(442.0f * vfac * cgg(6) * ogg3);
        const double stoke = vg * (Dmc * Dmc) * 1000.0 / (Dg * 9.0 * c.visc[k]);
        double ef;
        if (stoke >= 0.4 && stoke <= 10.0) {
          ef = 0.55 * std::log10(2.51 * stoke);
        } else if (stoke < 0.4) {
          ef = 0.0;
        } else {
          ef = 0.77;
        }
        r.rime_qg[k] = static_cast<double>(t1_qg_qc * vfac) * ef * rc * graupel_n0(c, k) *
                       std::pow(ilamg, static_cast<double>(cge(9)));
      }
    }
  }

  const int bs = c.bin_s[k], bt = c.bin_t[k], bn0r = c.bin_n0r[k], br = c.bin_r[k];
  // Rain-snow collisions.
  if (rr >= 1.0e-6f && rs >= 1.0e-5f) {
    const double a = tmr_racs2(bs, bt, bn0r, br) + tcr_sacr2(bs, bt, bn0r, br);
    if (T < T_0) {
      r.rsc_qr[k] = std::max(-(a + tmr_racs1(bs, bt, bn0r, br) + tcr_sacr1(bs, bt, bn0r, br)),
                             static_cast<double>(-(rr * rdt)));
      r.rsc_qs[k] = std::max(a - tcs_racs1(bs, bt, bn0r, br) - tms_sacr1(bs, bt, bn0r, br),
                             static_cast<double>(-(rs * rdt)));
      r.rsc_qg[k] = std::min(tcs_racs1(bs, bt, bn0r, br) + tcr_sacr1(bs, bt, bn0r, br) +
                                 tmr_racs1(bs, bt, bn0r, br) + tms_sacr1(bs, bt, bn0r, br),
                             static_cast<double>((rr + rs) * rdt));
      r.rsc_nr[k] = tnr_racs1(bs, bt, bn0r, br) + tnr_racs2(bs, bt, bn0r, br) +
                    tnr_sacr1(bs, bt, bn0r, br) + tnr_sacr2(bs, bt, bn0r, br);
    } else {
      r.rsc_qs[k] = std::max(a - tcs_racs1(bs, bt, bn0r, br) - tms_sacr1(bs, bt, bn0r, br),
                             static_cast<double>(-(rs * rdt)));
      r.rsc_qr[k] = -r.rsc_qs[k];
      r.rsc_nr[k] = tnr_racs2(bs, bt, bn0r, br) + tnr_sacr2(bs, bt, bn0r, br);
    }
    r.rsc_nr[k] = std::min(r.rsc_nr[k], static_cast<double>(c.nr[k] * rdt));
  }

  // Rain-graupel collisions.
  const int bn0g = c.bin_n0g[k], bg = c.bin_g[k];
  if (rr >= 1.0e-6f && rg >= 1.0e-5f) {
    if (T < T_0) {
      r.rgc_qg[k] = std::min(static_cast<double>(rr * rdt),
                             tmr_racg(bn0g, bg, bn0r, br) + tcr_gacr(bn0g, bg, bn0r, br));
      r.rgc_qr[k] = -r.rgc_qg[k];
      r.rgc_nr[k] = std::min(static_cast<double>(c.nr[k] * rdt),
                             tnr_racg(bn0g, bg, bn0r, br) + tnr_gacr(bn0g, bg, bn0r, br));
    } else {
      r.rgc_qr[k] = std::min(static_cast<double>(rg * rdt), tcg_racg(bn0g, bg, bn0r, br));
      r.rgc_qg[k] = -r.rgc_qr[k];
    }
  }

  if (T < T_0) {
    cold_rates(c, k);
    return;
  }

  // Melting and sublimation at or above freezing (latent heat at T0 in the melting terms).
  const float vsat = c.rho[k] * c.qsat_ice[k];
  const float heat = Tc * c.kair[k] - lvap0 * c.diffv[k] * c.dqvs0[k];
  if (c.has_s[k]) {
    double melt =
        (r.rsc_qr[k] + r.rime_qs[k]) * 0.0126287425f * Tc +
        heat * (t1_qs_me * c.snow_m1[k] + t2_qs_me * c.vfac2[k] * c.svis[k] * c.snow_m1775[k]);
    r.melt_qs[k] = std::min(static_cast<double>(rs * rdt), std::max(0.0, melt));
    if (!(Tc > 3.5f || rs < 5.0e-6f)) {
      const float m0 = c.snow_m0[k];
      r.melt_nr_s[k] = std::min(static_cast<double>(m0 * rdt),
                                r.melt_qs[k] * (m0 / rs) * std::pow(10.0f, -0.75f * Tc));
    }
    if (c.ssat_ice[k] < 0.0f) {
      const float dep =
          0.5f * c.F_dep[k] * c.diffv[k] * c.ssat_ice[k] * vsat *
          (t1_qs_sd * c.snow_m1[k] + t2_qs_sd * c.vfac2[k] * c.svis[k] * c.snow_m1775[k]);
      r.dep_qs[k] = static_cast<double>(std::max(-(rs * rdt), dep));
    }
  }
  if (c.has_g[k]) {
    // the two moments serve melting and sublimation alike
    const double N0g = graupel_n0(c, k);
    const double g10 = std::pow(ilamg, static_cast<double>(cge(10)));
    const double g11 = std::pow(ilamg, static_cast<double>(cge(11)));
    const double ventg = t1_qg_me * g10 + t2_qg_me * c.vfac2[k] * c.svis[k] * g11;
    r.melt_qg[k] = std::min(static_cast<double>(rg * rdt), std::max(0.0, ventg * N0g * heat));
    if (!(Tc > 7.5f || rg < 5.0e-6f)) {
      r.melt_nr_g[k] = cgg(2) * N0g * std::pow(ilamg, static_cast<double>(cge(2))) / rg *
                       r.melt_qg[k] * std::pow(10.0f, -0.25f * Tc);
    }
    if (c.ssat_ice[k] < 0.0f) {
      const double subl =
          N0g * 0.5 * c.F_dep[k] * c.diffv[k] * c.ssat_ice[k] * vsat *
          (t1_qg_sd * g10 + t2_qg_sd * c.svis[k] * c.vfac2[k] * g11);
      r.dep_qg[k] = std::max(static_cast<double>(-(rg * rdt)), subl);
    }
  }
  // With long steps the rime collected above freezing goes straight to rain.
  if (c.dt > 120.0f) {
    r.accr_qr[k] = r.accr_qr[k] + r.rime_qs[k] + r.rime_qg[k];
    r.rime_qs[k] = 0.0;
    r.rime_qg[k] = 0.0;
  }
}

void thompson_rates(ThompsonColumn& c, bool rest_rates) {
  // at rest: the droplet size and snow speed factor the stages set, the zero rates matched
  // when asked for, and the tendencies of those rates
  for (int k = c.kbot; k <= c.ktop; ++k) {
    if (level_at_rest(c, k)) {
      c.Dmc[k] = D0c;
      c.snow_vboost[k] = c.temp[k] < T_0 ? 1.0f : 1.5f;
      if (rest_rates) match_transfers(c, k);
      rest_tendencies(c, k);
    } else {
      warm_rain_rates(c, k);
      collection_rates(c, k);
      limit_rates(c, k);
      level_tendencies(c, k);
    }
  }
}

}  // namespace ko5::module_mp_thompson
