// Constants and tables of the 3-ice scheme, CGS units: intercepts n0 and densities of rain,
// snow and graupel (gsize), the slopes lam0 = (pi rho_x n0)^(1/4) and fall-speed laws, the
// process coefficients folded from them, the Bergeron growth rows a1 m^a2 (one per degree
// below 0 C) and the tables of T^0.81 and (rho q)^0.2.
#include <cmath>

#include "core/records.hpp"
#include "microphysics/goddard/goddard.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {

// Shared records that consat() fills; the time-step words of bsnw come from consat2(), so both
// must have run before process code reads them.
GSize gsize;
GoddardRecord<bw::nwords> bsnw;
GoddardRecord<11> cont;
GoddardRecord<6> bterv;
GoddardRecord<12> b3cs;

// Numbered access counts from 1, and an n outside 1 to 7 gives zero rather than an error.
float GSize::word(int n) const {
  switch (n) {
    case 1: return n0rain;
    case 2: return n0snow;
    case 3: return n0grau;
    case 4: return rhorain;
    case 5: return rhosnow;
    case 6: return gsize_spare;
    case 7: return rhograu;
    default: return 0.0f;
  }
}

// Row n pairs with row n of goddard_a2; the table loop in consat() runs to 31, so both lengths and
// that bound change together.
const std::array<float, 31> goddard_a1 = {
    7.939e-8f, 7.841e-7f, 3.369e-6f, 4.336e-6f, 5.285e-6f, 3.728e-6f, 1.852e-6f, 2.991e-7f,
    4.248e-7f, 7.434e-7f, 1.812e-6f, 4.394e-6f, 9.145e-6f, 1.725e-5f, 3.348e-5f, 1.725e-5f,
    9.175e-6f, 4.412e-6f, 2.252e-6f, 9.115e-7f, 4.876e-7f, 3.473e-7f, 4.758e-7f, 6.306e-7f,
    8.573e-7f, 7.868e-7f, 7.192e-7f, 6.513e-7f, 5.956e-7f, 5.333e-7f, 4.834e-7f};
const std::array<float, 31> goddard_a2 = {
    0.4006f, 0.4831f, 0.5320f, 0.5307f, 0.5319f, 0.5249f, 0.4888f, 0.3894f,
    0.4047f, 0.4318f, 0.4771f, 0.5183f, 0.5463f, 0.5651f, 0.5813f, 0.5655f,
    0.5478f, 0.5203f, 0.4906f, 0.4447f, 0.4126f, 0.3960f, 0.4149f, 0.4320f,
    0.4506f, 0.4483f, 0.4460f, 0.4433f, 0.4413f, 0.4382f, 0.4361f};

// Sets the plain words first because the derived words and tables below read them back from bsnw.
void consat() {
  const bool hail = parami.ihail == 1;
  // graupel or hail: fall-speed law ag D^bg, intercept, density, gamma(3+bg), gamma((5+bg)/2)
  const float ag = hail ? 44.294468f : 351.2f, bg = hail ? 0.5f : 0.37f;
  const float n0g = hail ? 2.0e-4f : 0.04f, rhog = hail ? 0.9f : 0.4f;
  // These gammas are literals tied to bg, so a new bg needs new values here and in ve_g2, ve_g4,
  // lam_g0 and vt_g0.
  const float gam3g = hail ? 3.3233509f : 2.8875117f, gam5g = hail ? 1.6083595f : 1.5264109f;
  const float pi = 3.1415927f, n0r = 0.08f;

  GoddardRecord<11>& c = cont;
  // Over water and ice alike b = a (273.15 - c), e.g. 17.67 * 243.5 = 4302.645, so the exponent a
  // - b / (T - c) vanishes at 273.15 K and the two curves meet there.
  c(cw::mag_ci) = 7.66f;
  c(cw::mag_cw) = 29.65f;
  c(cw::mag_aw) = 17.67f;
  c(cw::mag_bw) = 4302.645f;
  c(cw::mag_ai) = 21.874557f;
  c(cw::mag_bi) = 5807.476f;
  c(cw::qs_fac) = 3801.492f;
  c(cw::es_frz) = 6107.8f;
  c(cw::visc_c) = 1.4962860e-5f;
  c(cw::diff_c) = 8.7941418f;
  c(cw::cond_c) = 14144354.0f;

  GoddardRecord<bw::nwords>& b = bsnw;
  // The latent heats keep ls = lv + lf; the _cp words are separate literals and do not follow a
  // change here.
  b(bw::lv_cgs) = 2.501e10f;
  b(bw::lf_cgs) = 3.33e9f;
  b(bw::ls_cgs) = 2.834e10f;
  b(bw::t_frz) = 273.15f;
  b(bw::t_hom) = 233.15f;
  b(bw::lv_cp) = 2486.8252f;
  b(bw::lf_cp) = 331.11273f;
  b(bw::ls_cp) = 2817.9377f;
  b(bw::c_psaut) = 0.001f;
  b(bw::qi_psaut) = 5.0e-4f;
  b(bw::spare11) = 0.001f;
  b(bw::spare12) = 0.00125f;
  b(bw::c_psaci) = 428.68643f;
  b(bw::c_psacw) = 428.68643f;
  b(bw::c_praci) = 623.80585f;
  b(bw::c_piacr) = 8.2468296e13f;
  // Folded by hand: pi^2 * 0.08 * 1 * 0.1 = 0.078956835, so changing n0r above does not move it.
  b(bw::c_pracs) = 0.078956835f;
  b(bw::c_psacr) = 0.78956836f;
  b(bw::twopi) = 6.2831855f;
  b(bw::c_vent_s) = 6.4616132f;
  b(bw::c_psfw) = 0.0062831854f;
  b(bw::ci_cgs) = 2.084e7f;
  b(bw::cw_cgs) = 4.19e7f;
  b(bw::c_pgfr) = 0.0015791368f;
  b(bw::a_pgfr) = 0.66f;
  b(bw::qc_praut) = 0.002f;
  b(bw::c_praut) = 1.046e-8f;
  b(bw::c_pracw) = 623.80585f;
  b(bw::c_vent_r) = 26.05193f;
  b(bw::c_nuc) = 1.0e-6f;
  b(bw::c_dep_c) = 20419410.0f;
  b(bw::spare52) = 1.0e-17f;
  b(bw::beta_nuc) = -0.46f;
  b(bw::spare54) = 0.020618f;
  b(bw::xm40) = 2.41e-8f;
  b(bw::xm_ice) = 3.76e-8f;
  b(bw::xm50) = 1.51e-7f;
  // Exponents from the fall-speed powers b of rain 0.8 and snow 0.42: 3 + b, (5 + b) / 2 and 6 +
  // b.
  b(bw::ex_r1) = 3.8f;
  b(bw::ex_s1) = 3.42f;
  b(bw::ex_r2) = 2.9f;
  b(bw::ex_s2) = 2.71f;
  b(bw::ex_r3) = 6.8f;
  b(bw::ex_s3) = 6.42f;
  b(bw::spare67) = -0.23f;

  // derived words
  const float lv = b(bw::lv_cgs), lf = b(bw::lf_cgs), ls = b(bw::ls_cgs);
  b(bw::ls2_rv) = ls * ls / 4615000.0f;
  b(bw::twopi_lf) = 6.2831855f / lf;
  b(bw::cw_lf) = 41900000.0f / lf;
  b(bw::lv2_rv) = lv * lv / 4615000.0f;
  b(bw::c_dep_a) = ls * lv * 18.016f / 2.0203020e11f;
  b(bw::c_dep_b) = lv / 2430.0f;
  // 1 / 40 K = 0.025, so satadj_ice gives liquid the weight 20 * 0.025 = 0.5 at 253.15 K.
  b(bw::r_frz_hom) = 1.0f / (b(bw::t_frz) - b(bw::t_hom));
  b(bw::twopi_n0r) = b(bw::twopi) * n0r;
  b(bw::cw_lf2) = b(bw::cw_lf);
  b(bw::ls2_rv2) = b(bw::ls2_rv);

  // graupel or hail
  const float pi2 = pi * pi;
  b(bw::c_pgacs) = pi2 * 0.1f * n0g;
  b(bw::c_pgacw) = pi / 4.0f * n0g * ag * gam3g;
  b(bw::c_pgaci) = 0.1f * b(bw::c_pgacw);
  b(bw::c_pgaci1) = b(bw::c_pgacw);
  b(bw::c_pgacr) = pi2 * n0r * n0g * 1.0f;
  b(bw::c_pwet) = b(bw::twopi) * n0g;
  // The root of ag appears because ventilation grows with the square root of fall speed.
  b(bw::c_vent_g) = 0.31f * gam5g * std::sqrt(ag);
  b(bw::c_pgmlt) = b(bw::twopi) * n0g / lf;
  b(bw::c_vent_g2) = b(bw::c_vent_g);
  b(bw::twopi_n0g) = b(bw::c_pwet);
  b(bw::c_vent_g3) = b(bw::c_vent_g);
  b(bw::ex_g1) = 3.0f + bg;
  b(bw::ex_g2) = (5.0f + bg) / 2.0f;

  GoddardRecord<6>& t = bterv;
  t(tw::lam_r0) = 0.70804358f;
  t(tw::lam_g0) = hail ? 0.15420753f : 0.47349724f;
  t(tw::lam_s0) = 1.3313354f;
  t(tw::vt_r0) = 8288.082f;
  // ag gamma(4 + bg) / 6 / lam_g0^bg; for graupel 351.2 * 9.731 / 6 / 0.7583 = 751.
  t(tw::vt_g0) = hail ? 218.67024f : 751.08563f;
  t(tw::vt_s0) = 275.88239f;

  GoddardRecord<12>& v = b3cs;
  v(vw::vc_g) = ag;
  v(vw::ve_g) = bg;
  v(vw::vc_s) = 179.2f;
  v(vw::ve_s) = 0.42f;
  v(vw::vc_r) = 2115.0f;
  v(vw::ve_r) = 0.8f;
  v(vw::ve_g2) = hail ? 0.25f : 0.185f;
  v(vw::ve_g4) = hail ? 0.125f : 0.0925f;
  v(vw::ve_s2) = 0.21f;
  v(vw::ve_s4) = 0.105f;
  v(vw::ve_r2) = 0.4f;
  v(vw::ve_r4) = 0.2f;

  // Filled by position, so the order must match the members of GSize.
  gsize = GSize{0.08f, 1.0f, n0g, 1.0f, 0.1f, 1.0f, rhog};

  // Bergeron growth from 40 to 50 micrometres: 1/(t1 m50), and the growth rates of a
  // crystal of mass m50 and of a nucleus
  const float m50 = b(bw::xm50), m40 = b(bw::xm40);
  for (int n = 0; n < 31; ++n) {
    const float a1 = goddard_a1[static_cast<std::size_t>(n)];
    const float a2 = goddard_a2[static_cast<std::size_t>(n)];
    const float e = 1.0f - a2;
    // Integrating dm/dt = a1 m^a2 gives t1 = (m50^e - m40^e) / (e a1), about 1140 s for row 0. It
    // needs a2 below 1, as a2 = 1 would give 0 / 0.
    b(bw::tab_nb + n) = e * a1 / (std::pow(m50, e) - std::pow(m40, e)) / m50;
    b(bw::tab_gr50 + n) = a1 * std::pow(m50, a2);
    b(bw::tab_gr0 + n) = a1 * std::pow(1.05e-15f, a2);
  }
  // One entry per kelvin from 173.15 to 324.15 K; entry 100 is 273.15 K.
  for (int n = 0; n <= 151; ++n)
    b(bw::tab_t081 + n) = std::pow(static_cast<float>(n) + 173.15f, 0.81f);
  // Steps of 1e-9 in rho q up to 5.0001e-5; a lookup must scale by the same step, so 1e-6 is entry
  // 1000.
  for (int n = 0; n <= 50001; ++n)
    b(bw::tab_x02 + n) = std::pow(static_cast<float>(n) * 1.0e-9f, 0.2f);
}

// Multiplies words set by consat(), so it runs after it and again whenever dt changes.
void consat2(float dt) {
  GoddardRecord<bw::nwords>& b = bsnw;
  b(bw::dt_psdep) = b(bw::twopi) * dt;
  b(bw::dt_psmlt) = b(bw::cw_lf) * dt;
  b(bw::dt_pgmlt) = b(bw::cw_lf2) * dt;
  // Sublimation and evaporation words are stored negative, unlike the three above; graupel with dt
  // = 6 gives -1.508.
  b(bw::dt_pgsub) = -(b(bw::twopi_n0g) * dt);
  b(bw::dt_prevp) = -(b(bw::twopi_n0r) * dt);
}

}  // namespace ko5
