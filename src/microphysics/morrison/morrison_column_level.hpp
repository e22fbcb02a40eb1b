// Pieces of the Morrison column scheme shared by its source files: per-level quantities,
// size distributions and bulk fall speeds.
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
