// Pieces of the two-moment column scheme shared by its source files: per-level quantities,
// size distributions, bulk fall speeds and the rates of both level kinds.
//   saturation  es = 611.2 exp(17.67 (T - 273.15) / (T - 29.65)) Pa over water,
//               611.2 exp(21.874557 (T - 273.15) / (T - 7.66)) over ice, qsat = ep_2 es / (p - es);
//   sizes       N(D) = n0 exp(-lam D), lam = (c n / q)^(1/d), n0 = n lam, c = pi rho_x G(d+1) / 6,
//               lam clipped to [lammin, lammax]; droplets a gamma distribution of shape mu;
//   fall speeds V = a D^b (rho_ref / rho)^0.54, bulk G(4+b)/6 / lam^b (mass) and
//               G(1+b) / lam^b (number), capped.
#pragma once
#include <cmath>

#include "microphysics/morrison/morrison.hpp"
#include "microphysics/morrison/morrison_column.hpp"

namespace ko5::module_mp_graupel {

constexpr float mg_pi = 3.1415927f;

// Thermodynamic and transport quantities of one level.
struct MgLevel {
  float lv_t, ls_t, lf_t, cp_moist, heat_liq, heat_ice, heat_fus;
  float es_liq, es_ice, qsat_liq, qsat_ice, sat_liq, sat_ice;
  float visc, rhofac_p, rhofac_i, vi_coef, vr_coef, vs_coef, vg_coef, vc_coef;
  float kair, dvap, schmidt, psy_liq, psy_ice;
};

inline float sq(float x) { return x * x; }
inline float cube(float x) { return x * x * x; }
// min and max where a value that is not a number yields the other operand
inline float fmn(float a, float b) { return std::fmin(a, b); }
inline float fmx(float a, float b) { return std::fmax(a, b); }

// Saturation over water and ice at (t, p): es_liq, es_ice (at most es_liq), qsat, sat.
inline void saturation(MgLevel& l, float t, float p, float qv) {
  l.es_liq = 611.2f * std::exp(17.67f * (t - 273.15f) / (t - 29.65f));
  l.es_ice = 611.2f * std::exp(21.874557f * (t - 273.15f) / (t - 7.66f));
  l.es_ice = fmn(l.es_ice, l.es_liq);
  l.qsat_liq = mgc.ep_2 * l.es_liq / (p - l.es_liq);
  l.qsat_ice = mgc.ep_2 * l.es_ice / (p - l.es_ice);
  l.sat_liq = qv / l.qsat_liq;
  l.sat_ice = qv / l.qsat_ice;
}

// Mass below 1e-8 goes to vapour and cools the level by heat per unit mass.
inline void to_vapour(float& q, float& qv, float& t, float heat) {
  if (q < 1.0e-8f) {
    qv = qv + q;
    t = t - q * heat;
    q = 0.0f;
  }
}

inline void clean(float& q, float& n) {
  if (q < mgc.qsmall) {
    q = 0.0f;
    n = 0.0f;
  }
}

// Tiny amounts in dry air evaporate (subsaturation from l); then mass below qsmall and its
// number are removed.
inline void dry_out(const MgLevel& l, float heat_liq, float heat_ice, float& qv, float& t,
                    float& qc, float& nc, float& qr, float& nr, float& qi, float& ni, float& qs,
                    float& ns, float& qg, float& ng) {
  if (l.sat_liq < 0.9f) {
    to_vapour(qr, qv, t, heat_liq);
    to_vapour(qc, qv, t, heat_liq);
  }
  if (l.sat_ice < 0.9f) {
    to_vapour(qi, qv, t, heat_ice);
    to_vapour(qs, qv, t, heat_ice);
    to_vapour(qg, qv, t, heat_ice);
  }
  clean(qc, nc);
  clean(qr, nr);
  clean(qi, ni);
  clean(qs, ns);
  clean(qg, ng);
}

// Exponential size distributions, lam = (c n / q)^(1/d) and n0 = n lam, c holding the
// mass-diameter coefficient and Gamma(d + 1); a clipped slope sets n0 and the number anew.
inline void clipped_dist(float q, float& n, float& lam, float& n0, float c, float d,
                         float lam_min, float lam_max) {
  lam = std::pow(c * n / q, 1.0f / d);
  n0 = n * lam;
  if (lam < lam_min || lam > lam_max) {
    lam = lam < lam_min ? lam_min : lam_max;
    n0 = std::pow(lam, d + 1.0f) * q / c;
    n = n0 / lam;
  }
}
inline void rain_dist(float q, float& n, float& lam, float& n0) {
  clipped_dist(q, n, lam, n0, mg_pi * mgc.rhow, 3.0f, mgc.lamminr, mgc.lammaxr);
}
inline void ice_dist(float q, float& n, float& lam, float& n0) {
  clipped_dist(q, n, lam, n0, mgc.cons12, mgc.di, mgc.lammini, mgc.lammaxi);
}
inline void snow_dist(float q, float& n, float& lam, float& n0) {
  clipped_dist(q, n, lam, n0, mgc.cons1, mgc.ds, mgc.lammins, mgc.lammaxs);
}
inline void graupel_dist(float q, float& n, float& lam, float& n0) {
  clipped_dist(q, n, lam, n0, mgc.cons2, mgc.dg, mgc.lamming, mgc.lammaxg);
}
// Shape parameter of the droplet distribution, 2..10 (2 for a value that is not a number).
inline float cloud_shape(float nc, float rho) {
  const float x = 0.0005714f * (nc / 1.0e6f * rho) + 0.2714f;
  float mu = 1.0f / (x * x) - 1.0f;
  mu = fmx(mu, 2.0f);
  mu = fmn(mu, 10.0f);
  return mu;
}
inline void cloud_dist(float q, float& n, float rho, float& mu, float& lam) {
  mu = cloud_shape(n, rho);
  lam = std::pow(mgc.cons26 * n * gamma(mu + 4.0f) / (q * gamma(mu + 1.0f)), 1.0f / 3.0f);
  const float lo = (mu + 1.0f) / 60.0e-6f, hi = (mu + 1.0f) / 1.0e-6f;
  if (lam < lo || lam > hi) {
    lam = lam < lo ? lo : hi;
    n = std::exp(3.0f * std::log(lam) + std::log(q) + std::log(gamma(mu + 1.0f)) -
                 std::log(gamma(mu + 4.0f))) /
        mgc.cons26;
  }
}

// Bulk fall speeds (mass-weighted um, number-weighted un), capped.
inline float cap(float v, float limit) { return fmn(v, limit); }
struct FallPair {
  float um, un;
};
inline FallPair fall_r(float lam, float vr, float rhofac_p) {
  const float lb = std::pow(lam, mgc.br);
  return {cap(vr * mgc.cons4 / lb, 9.1f * rhofac_p), cap(vr * mgc.cons6 / lb, 9.1f * rhofac_p)};
}
inline FallPair fall_s(float lam, float vs, float rhofac_p) {
  const float lb = std::pow(lam, mgc.bs);
  return {cap(vs * mgc.cons3 / lb, 1.2f * rhofac_p), cap(vs * mgc.cons5 / lb, 1.2f * rhofac_p)};
}
inline FallPair fall_g(float lam, float vg, float rhofac_p) {
  const float lb = std::pow(lam, mgc.bg);
  return {cap(vg * mgc.cons7 / lb, 20.0f * rhofac_p), cap(vg * mgc.cons8 / lb, 20.0f * rhofac_p)};
}
inline FallPair fall_i(float lam, float vi, float rhofac_i) {
  const float lb = std::pow(lam, mgc.bi);
  return {cap(vi * mgc.cons28 / lb, 1.2f * rhofac_i), cap(vi * mgc.cons27 / lb, 1.2f * rhofac_i)};
}
inline FallPair fall_c(float lam, float mu, float vc) {
  const float lb = std::pow(lam, mgc.bc);
  return {vc * gamma(4.0f + mgc.bc + mu) / (lb * gamma(4.0f + mu)),
          vc * gamma(1.0f + mgc.bc + mu) / (lb * gamma(1.0f + mu))};
}

// Process rates shared by the levels above and below the melting point (kg/kg/s, 1/kg/s).

// Autoconversion of cloud water to rain, dq/dt = 1350 qc^2.47 (Nc in cm^-3)^-1.79; new drops
// of 25 micrometres.
struct AutoRates {
  float m_auto = 0, n_auto_c = 0, n_auto_r = 0;
};
inline AutoRates autoconversion(float qc, float nc, float rho, float dt) {
  AutoRates a;
  if (qc >= 1.0e-6f) {
    a.m_auto = 1350.0f * std::pow(qc, 2.47f) * std::pow(nc / 1.0e6f * rho, -1.79f);
    a.n_auto_c = fmn(a.m_auto / (qc / nc), nc / dt);
    a.n_auto_r = fmn(a.m_auto / mgc.cons29, a.n_auto_c);
  }
  return a;
}

// Accretion of cloud water by rain, dq/dt = 67 (qc qr)^1.15, and rain self-collection
// -5.78 f nr qr rho, f falling off as exp(2300 (D - d_b)) for mean diameters D above d_b.
struct AccretionRates {
  float m_accr = 0, n_accr = 0, n_rself = 0;
};
inline AccretionRates rain_accretion(float qc, float nc, float qr, float nr, float rho,
                                     float lamr) {
  AccretionRates a;
  if (qr >= 1.0e-8f) {
    if (qc >= 1.0e-8f) {
      a.m_accr = 67.0f * std::pow(qc * qr, 1.15f);
      a.n_accr = a.m_accr / (qc / nc);
    }
    const float f =
        1.0f / lamr < mgc.d_b ? 1.0f : 2.0f - std::exp(2300.0f * (1.0f / lamr - mgc.d_b));
    a.n_rself = -5.78f * f * nr * qr * rho;
  }
  return a;
}

// Rain collected by snow or graupel (x): mass and number of rain swept up, from the bulk
// fall-speed difference of the two exponential distributions.
inline float rain_collected_mass(const FallPair& vr, const FallPair& vx, float rho, float n0r,
                                 float n0x, float lamr, float lamx) {
  return mgc.cons41 * std::sqrt(sq(1.2f * vr.um - 0.95f * vx.um) + 0.08f * vx.um * vr.um) * rho *
         n0r * n0x / cube(lamr) *
         (2.0f / (sq(lamr) * sq(lamx)) + 5.0f / (lamx * cube(lamr)) + 0.5f / (cube(lamx) * lamr));
}
inline float rain_collected_number(const FallPair& vr, const FallPair& vx, float rho, float n0r,
                                   float n0x, float lamr, float lamx) {
  return mgc.cons32 * rho * std::sqrt(1.7f * sq(vr.un - vx.un) + 0.3f * vr.un * vx.un) * n0r *
         n0x *
         (1.0f / (cube(lamr) * lamx) + 1.0f / (sq(lamr) * sq(lamx)) + 1.0f / (lamr * cube(lamx)));
}

// Ventilated capacitance factors f1/lam^2 + f2 (a rho/mu)^(1/2) Sc^(1/3) G(5/2+b/2)/lam^(5/2+b/2)
// of snow, graupel and rain; vent_sc = Sc^(1/3).
inline float snow_ventilation(const MgLevel& l, float rho, float lams, float vent_sc) {
  return mgc.f1s / sq(lams) + mgc.f2s * std::pow(l.vs_coef * rho / l.visc, 0.5f) * vent_sc *
                                  mgc.cons10 / std::pow(lams, mgc.cons35);
}
inline float graupel_ventilation(const MgLevel& l, float rho, float lamg, float vent_sc) {
  return mgc.f1s / sq(lamg) + mgc.f2s * std::pow(l.vg_coef * rho / l.visc, 0.5f) * vent_sc *
                                  mgc.cons11 / std::pow(lamg, mgc.cons36);
}
inline float rain_ventilation(const MgLevel& l, float rho, float lamr, float vent_sc) {
  return mgc.f1r / sq(lamr) + mgc.f2r * std::pow(l.vr_coef * rho / l.visc, 0.5f) * vent_sc *
                                  mgc.cons9 / std::pow(lamr, mgc.cons34);
}

// Evaporation of rain in subsaturated air, eps_r (qv - qsat) / psy, never past saturation
// within the step; eps_r = 2 pi n0r rho Dv times the rain ventilation (0 without rain).
inline float rain_evaporation(const MgLevel& l, float qv, float qr, float rho, float n0r,
                              float lamr, float vent_sc, float dt) {
  float eps_r = 0.0f, m_revp = 0.0f;
  if (qr >= mgc.qsmall)
    eps_r = 2.0f * mg_pi * n0r * rho * l.dvap * rain_ventilation(l, rho, lamr, vent_sc);
  if (l.qsat_liq > qv) {
    m_revp = fmn(eps_r * (qv - l.qsat_liq) / l.psy_liq, 0.0f);
    if (qv - dt * m_revp > l.qsat_liq) m_revp = (qv - l.qsat_liq) / dt;
  }
  return m_revp;
}

// Sub-step count of a species after a level with speeds vn, vq and depth dz (at least n).
inline int sedimentation_substeps(int n, float vn, float vq, float dt, float dz) {
  const int m = static_cast<int>(fmx(vn, vq) * dt / dz + 1.0f);
  return m > n ? m : n;
}

// The processes of an active level (T >= tmelt, T < tmelt), leaving its tendencies.
void warm_processes(MgColumn& c, int k, const MgLevel& l, float dt);
void cold_processes(MgColumn& c, int k, const MgLevel& l, float dt);
// Saturation adjustment closing an active level, as a correction of its tendencies.
void level_adjustment(MgColumn& c, int k, float dt, bool warm);
// Sedimentation of the five species and the final update of an active column.
void sedimentation(MgColumn& c, float dt);
void final_update(MgColumn& c, float dt);

}  // namespace ko5::module_mp_graupel
