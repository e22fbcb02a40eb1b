// The 3-ice scheme (ptype 2; vapour, cloud water, rain, cloud ice, snow, graupel or hail): the
// constant records filled at start-up, their table look-ups, the process routine and the
// mixed-phase saturation adjustment. Inside, the scheme works in CGS units.
#pragma once
#include <array>
#include <cmath>

#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// A record of 4-byte words addressed by word number, 1-based; every word is 0 until consat.
template <int N>
struct GoddardRecord {
  static constexpr int size = N;
  std::array<float, N> word{};
  float& operator()(int n) { return word[static_cast<std::size_t>(n - 1)]; }
  float operator()(int n) const { return word[static_cast<std::size_t>(n - 1)]; }
};

// Word numbers of bsnw.
namespace bw {
constexpr int lv_cgs = 1, lf_cgs = 2, ls_cgs = 3, t_frz = 4, t_hom = 5, lv_cp = 6, lf_cp = 7,
              ls_cp = 8, c_psaut = 9, qi_psaut = 10, spare11 = 11, spare12 = 12, c_psaci = 13,
              c_psacw = 14, c_praci = 15, c_piacr = 16, c_pracs = 17, c_psacr = 18,
              c_pgacs = 19, twopi = 20, c_vent_s = 21, ls2_rv = 22, twopi_lf = 23, cw_lf = 24,
              c_psfw = 25, c_pgacw = 26, c_pgaci = 27, c_pgaci1 = 28, c_pgacr = 29, c_pwet = 30,
              c_vent_g = 31, ci_cgs = 32, cw_cgs = 33, c_pgfr = 34, a_pgfr = 35, c_pgmlt = 36,
              c_vent_g2 = 37, cw_lf2 = 38, twopi_n0g = 39, ls2_rv2 = 40, c_vent_g3 = 41,
              qc_praut = 42, c_praut = 43, c_pracw = 44, twopi_n0r = 45, c_vent_r = 46,
              lv2_rv = 47, c_nuc = 48, c_dep_a = 49, c_dep_b = 50, c_dep_c = 51, spare52 = 52,
              beta_nuc = 53, spare54 = 54, xm40 = 55, xm_ice = 56, xm50 = 57, r_frz_hom = 58,
              ex_r1 = 59, ex_s1 = 60, ex_g1 = 61, ex_r2 = 62, ex_s2 = 63, ex_g2 = 64, ex_r3 = 65,
              ex_s3 = 66, spare67 = 67, dt_psdep = 68, dt_psmlt = 69, dt_pgmlt = 70,
              dt_pgsub = 71, dt_prevp = 72;
// First word of each table: tab_nb(n), tab_gr50(n), tab_gr0(n) for n = 1..31; tab_t081(n)
// for n = 0..151; tab_x02(n) for n = 0..50001.
constexpr int tab_nb = 73, tab_gr50 = 104, tab_gr0 = 135, tab_t081 = 166, tab_x02 = 318;
constexpr int nwords = 50319;
}  // namespace bw

// Word numbers of cont, bterv and b3cs.
namespace cw {
constexpr int mag_ci = 1, mag_cw = 2, mag_aw = 3, mag_bw = 4, mag_ai = 5, mag_bi = 6,
              qs_fac = 7, es_frz = 8, visc_c = 9, diff_c = 10, cond_c = 11;
}
namespace tw {
constexpr int lam_r0 = 1, lam_g0 = 2, lam_s0 = 3, vt_r0 = 4, vt_g0 = 5, vt_s0 = 6;
}
namespace vw {
constexpr int vc_g = 1, ve_g = 2, vc_s = 3, ve_s = 4, vc_r = 5, ve_r = 6, ve_g2 = 7, ve_g4 = 8,
              ve_s2 = 9, ve_s4 = 10, ve_r2 = 11, ve_r4 = 12;
}

extern GoddardRecord<bw::nwords> bsnw;  // latent heats, process coefficients, tables
extern GoddardRecord<11> cont;          // saturation, viscosity, diffusivity, conductivity
extern GoddardRecord<6> bterv;          // slopes and fall speeds of the distributions
extern GoddardRecord<12> b3cs;          // fall-speed laws

// Growth-law rows a1, a2 of dm/dt = a1 m^a2, one per degree below 0 C (rows 1..31).
extern const std::array<float, 31> goddard_a1, goddard_a2;

// Row of the Bergeron tables for tc (C): 1 above -1 C (and for a tc that is not a number),
// 31 below -31 C, else the integer part of |tc|.
inline int growth_row(float tc) {
  if (std::isnan(tc) || tc > -1.0f) return 1;
  if (tc < -31.0f) return 31;
  return static_cast<int>(std::fabs(tc));
}

// T^0.81 by linear interpolation in tab_t081, clamped to 173.15 .. 323.15 K.
inline float t081(const GoddardRecord<bw::nwords>& r, float t) {
  const float x = t - 173.15f;
  if (x <= 0.0f) return r(bw::tab_t081);
  if (!(x < 150.0f)) return r(bw::tab_t081 + 150);
  const int n = static_cast<int>(x);
  const float f = x - static_cast<float>(n);
  const float a = r(bw::tab_t081 + n), b = r(bw::tab_t081 + n + 1);
  return a + (b - a) * f;
}

// x^0.2 for x = rho qr (g/cm^3) by linear interpolation in tab_x02, clamped at 5e-5.
inline float x02(const GoddardRecord<bw::nwords>& r, float x) {
  if (x <= 0.0f) return r(bw::tab_x02);
  if (!(x < 5.0e-5f)) return r(bw::tab_x02 + 50000);
  const float y = x * 1.0e9f;
  const int n = static_cast<int>(y);
  const float f = y - static_cast<float>(n);
  const float a = r(bw::tab_x02 + n), b = r(bw::tab_x02 + n + 1);
  return a + (b - a) * f;
}

// One step of the 3-ice processes at every interior point: transfers among the six species
// with their latent heat, pressure and pi' (eqtset 2) or density (otherwise) kept
// consistent, the budget cells (tauto, taccr as rates in kg/s, tevar in kg), and the fall
// speeds (m/s) of rain, cloud ice (0.2), snow and graupel. rr: density of the budget sums,
// which take each point's terms exactly.
void goddard(float dt, ExactSum8& tauto, ExactSum8& taccr, ExactSum8& tevar,
             View<const float, 1> ruh, View<const float, 1> rvh, View<const float, 3> rmh,
             View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> rho,
             View<const float, 3> rr, View<float, 3> prs, View<float, 3> ppcur,
             View<float, 3> thcur, View<float, 3> qv, View<float, 3> qc, View<float, 3> qr,
             View<float, 3> vtr, View<float, 3> qi, View<float, 3> vti, View<float, 3> qs,
             View<float, 3> vts, View<float, 3> qg, View<float, 3> vtg);

// Mixed-phase saturation adjustment: saturation over water and ice weighted by the liquid
// fraction of the temperature (0 at t_hom, 1 at t_frz), the same weights splitting the
// condensate. eqtset 2 iterates at constant density (prs, ppcur, thcur follow); otherwise
// one linearised step at constant pressure recomputes rho. nrk 4: tight tolerance; budgets
// (each point's terms, exactly) only with nrk >= 3. Stops the run after the sweep when a
// point did not converge.
void satadj_ice(int nrk, float dt, ExactSum8& tcond, ExactSum8& tevac,
                View<const float, 1> ruh, View<const float, 1> rvh, View<const float, 3> rmh,
                View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> rho,
                View<const float, 3> rr, View<float, 3> ppcur, View<float, 3> prs,
                View<float, 3> thcur, View<float, 3> qv, View<float, 3> qc,
                View<const float, 3> qr, View<float, 3> qi, View<const float, 3> qs,
                View<const float, 3> qg);

}  // namespace ko5
