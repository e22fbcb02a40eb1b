// Two-moment rain and ice bulk scheme (ptype 3), one column: the level state, the size
// distributions, the table indices, then (after the process rates) condensation, rain
// evaporation, sedimentation, instant melting and freezing and the final update.
//   rain       N(D) = N0r D^mu exp(-lam_r D),
//              lam_r = (am_r Gamma(4+mu) N / (Gamma(1+mu) rr))^(1/3),
//              mean volume diameter Dmv = 3.672 / lam_r, kept within 37.5 um .. 2.5 mm
//   cloud ice  the same gamma form with am_i, its number bounded by the crystal sizes
//   snow       moments M_n = a(n, T) M2^b(n, T) from M2 = rs / am_s (fitted polynomials in T, n)
//   graupel    N(D) = N0g exp(-lam_g D), N0g diagnosed from the content
//   condensation  d = (qv - qs) / (1 + lv^2 qs / (Rv cp T^2)), refined by three Newton steps
//   fall speeds  rain 4854 D exp(-195 D), ice 1847.5 D, snow 40 D^0.55 exp(-100 D),
//              graupel 442 D^0.89, all times (RHO_NOT / rho)^0.5; mass and number weighted
//   sedimentation  d(rho q)/dt = d(rho q v)/dz in sub-steps with v dt/dz below one.
#include "microphysics/thompson/thompson_column.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "microphysics/thompson/thompson_tables.hpp"

namespace ko5::module_mp_thompson {

namespace {

inline float fmx(float a, float b) { return a > b ? a : b; }
inline float fmn(float a, float b) { return a < b ? a : b; }
inline double dmx(double a, double b) { return a > b ? a : b; }
inline double dmn(double a, double b) { return a < b ? a : b; }

// Nearest integer, halves away from zero.
inline int nint(float x) { return static_cast<int>(std::lround(x)); }
inline int nint(double x) { return static_cast<int>(std::lround(x)); }

// x**n for an integer n by repeated squaring, 1/x**|n| for n < 0.
inline float powi(float x, int n) {
  unsigned u = n < 0 ? static_cast<unsigned>(-n) : static_cast<unsigned>(n);
  float r = 1.0f;
  for (;;) {
    if (u & 1u) r *= x;
    u >>= 1u;
    if (u == 0) break;
    x *= x;
  }
  return n < 0 ? 1.0f / r : r;
}

inline double cube(double x) { return x * x * x; }

// Rain median-volume diameter from the slope: 3.672/lambda in 8 bytes, rounded.
inline float rain_mvd(float lamr) {
  return static_cast<float>(static_cast<double>(3.672f) / static_cast<double>(lamr));
}

// Number of a rain population held at Dmv 2.5 mm or 37.5 um.
constexpr double mvd_hi_cube = 3168750424.6935105, mvd_lo_cube = 9.38888921088e14;
inline float rain_number_at(float rr, double c) {
  return static_cast<float>(static_cast<double>(crg(2) * org3 * rr) * c /
                            static_cast<double>(am_r));
}

// True when every level of a column without hydrometeors is clear of ice saturation: the
// column then stays as it is, as the full test of every level would find at greater cost.
bool clearly_subsaturated(const ThompsonColumn& c) {
  if (parami.ptype == 4) return false;
  const float *temp = c.temp.data(), *pres = c.pres.data(), *qv = c.qv.data();
  int clear = 1;
  for (int k = c.kbot; k <= c.ktop; ++k) clear &= level_clear(temp[k], pres[k], qv[k]);
  return clear != 0;
}

}  // namespace

float snow_moment(float x, float tc0, float smob) {
  constexpr float sa[10] = {5.065339f, -0.062659f, -3.032362f, 0.029469f, -0.000285f,
                            0.31255f,  0.000204f,  0.003199f,  0.0f,      -0.015952f};
  constexpr float sb[10] = {0.476221f, -0.015896f, 0.165977f, 0.007468f, -0.000141f,
                            0.060366f, 0.000079f,  0.000594f, 0.0f,      -0.003577f};
  const float loga = sa[0] + sa[1] * tc0 + sa[2] * x + sa[3] * tc0 * x + sa[4] * tc0 * tc0 +
                     sa[5] * x * x + sa[6] * tc0 * tc0 * x + sa[7] * tc0 * x * x +
                     sa[8] * tc0 * tc0 * tc0 + sa[9] * x * x * x;
  const float a = std::pow(10.0f, loga);
  const float b = sb[0] + sb[1] * tc0 + sb[2] * x + sb[3] * tc0 * x + sb[4] * tc0 * tc0 +
                  sb[5] * x * x + sb[6] * tc0 * tc0 * x + sb[7] * tc0 * x * x +
                  sb[8] * tc0 * tc0 * tc0 + sb[9] * x * x * x;
  return a * std::pow(smob, b);
}

namespace {

// Latent heat of vaporisation and 1/cp of moist air of level k; rcpm holds the value of
// vapour q_was, kept while the vapour keeps its bits.
inline void level_heat(ThompsonColumn& c, int k, float q_was) {
  const float tempc = c.temp[k] - T_0;
  if (std::bit_cast<std::uint32_t>(c.qv[k]) != std::bit_cast<std::uint32_t>(q_was))
    c.rcpm[k] = 1.0f / ((1.0f + 0.887f * c.qv[k]) * Cp);
  c.lv[k] = lvap0 - 2112.0f * tempc;
}

// Level thermodynamics shared by the preparations and the rain evaporation: fall-speed
// factors, vapour diffusivity, viscosity, conductivity and the latent heat. Only lv and rcpm
// are read at a level that holds no hydrometeor: with transport false the rest is left.
void level_transport(ThompsonColumn& c, int k, bool transport = true) {
  const float t = c.temp[k], tempc = t - T_0;
  if (transport) {
    c.vfac[k] = std::sqrt(RHO_NOT / c.rho[k]);
    c.vfac2[k] = std::sqrt(c.vfac[k]);
    c.diffv[k] = 2.11e-5f * c.diff_t(k, t / T_0, 1.94f) * (101325.0f / c.pres[k]);
  }
  if (tempc >= 0.0f)
    c.visc[k] = (1.718f + 0.0049f * tempc) * 1.0e-5f;
  else
    c.visc[k] = (1.718f + 0.0049f * tempc - 1.2e-5f * tempc * tempc) * 1.0e-5f;
  c.rcpm[k] = 1.0f / ((1.0f + 0.887f * c.qv[k]) * Cp);
  if (transport) c.svis[k] = std::sqrt(c.rho[k] / c.visc[k]);
  c.lv[k] = lvap0 - 2112.0f * tempc;
  c.kair[k] = (5.69f + 0.0168f * tempc) * 1.0e-5f * 418.936f;
}

inline bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Content per volume of a one-moment species from its mixing ratio x: x rho above R1, else
// the floor R1; has tells which. Returns has.
inline bool content(float x, float rho, float& r, char& has) {
  if (x > R1) {
    r = x * rho;
    has = 1;
  } else {
    r = R1;
    has = 0;
  }
  return has;
}

// Rain content, number and Dmv from a mixing ratio and number per kg, with the size bounds.
void rain_content(ThompsonColumn& c, int k, float q, float n) {
  const float rho = c.rho[k];
  if (q > R1) {
    c.rr[k] = q * rho;
    c.nr[k] = fmx(R2, n * rho);
    c.has_r[k] = 1;
    const float lamr = c.lam_r(k, crg(3) * am_r * org2 * c.nr[k] / c.rr[k], obmr);
    c.Dmv[k] = rain_mvd(lamr);
    if (c.Dmv[k] > 2.5e-3f) {
      c.Dmv[k] = 2.5e-3f;
      c.nr[k] = rain_number_at(c.rr[k], mvd_hi_cube);
    } else if (c.Dmv[k] < 3.75e-5f) {
      c.Dmv[k] = 3.75e-5f;
      c.nr[k] = rain_number_at(c.rr[k], mvd_lo_cube);
    }
  } else {
    c.rr[k] = R1;
    c.nr[k] = R2;
    c.has_r[k] = 0;
  }
}

// Snow moments, the graupel intercept and slope and the rain slope. The first preparation
// sets what the rates read; the second (first false) only what sedimentation reads: snow m2
// and m3 and the graupel slope (rain evaporation sizes its rain itself). Graupel and the
// moments are set only where the species is present, which alone reads them.
void size_diagnostics(ThompsonColumn& c, bool first) {
  for (int k = c.kbot; k <= c.ktop; ++k) {
    if (!c.has_s[k]) continue;
    const float tc0 = fmn(-0.1f, c.temp[k] - T_0);
    const float smob = c.rs[k] * oams;
    c.snow_m2[k] = smob;
    c.snow_m3[k] = snow_moment(cse(1), tc0, smob);
    if (first) {
      // the number moment serves melting only
      if (!(c.temp[k] < T_0)) c.snow_m0[k] = snow_moment(0.0f, tc0, smob);
      c.snow_m1[k] = snow_moment(1.0f, tc0, smob);
      c.m255_due[k] = 1;  // read by riming and ice collection only
      c.snow_m1775[k] = snow_moment(cse(16), tc0, smob);
    }
  }
  // Levels without graupel or rain repeat the same inputs: each result is reused while its
  // inputs keep the same bits.
  double n0lim = 3.0e6;
  static PowMemo gslope_memo;
  const float gslope = gslope_memo(cgg(3) * ogg2 * ogg1, obmg);
  bool have_z = false, have_g = false, have_y = false;
  float z_xr = 0.0f, z_rg = 0.0f, g_rg = 0.0f, y_rg = 0.0f, y_g = 0.0f;
  double z_n0e = 0.0, g_n0e = 0.0, g_inv_lam = 0.0, g_lame = 0.0, g_lamg = 0.0;
  for (int k = c.ktop; k >= c.kbot; --k) {
    float xr = 0.01f;
    if (c.temp[k] < 270.65f && c.has_r[k] && c.Dmv[k] > 1.0e-4f) xr = 4.01f + std::log10(c.Dmv[k]);
    const float rg = c.rg[k], rg_z = fmx(5.0e-5f, rg);
    if (!have_z || !same_bits(xr, z_xr) || !same_bits(rg_z, z_rg)) {
      // the graupel term alone, kept while the graupel content keeps its bits
      if (!have_y || !same_bits(rg_z, y_rg)) {
        y_g = 4.31f + std::log10(rg_z);
        y_rg = rg_z;
        have_y = true;
      }
      const float yg = y_g;
      const float z = 3.1f + 100.0f / (300.0f * xr * yg / (10.0f / xr + 1.0f + 0.25f * yg) +
                                       30.0f + 10.0f * yg);
      double n0e = std::pow(10.0f, z);
      if (std::isnan(n0e)) n0e = 3.0e6;
      z_n0e = dmx(1.0e4, dmn(n0e, 3.0e6));
      z_xr = xr;
      z_rg = rg_z;
      have_z = true;
    }
    n0lim = dmn(n0lim, z_n0e);
    const double n0e = n0lim;
    c.N0_exp_g[k] = n0e;
    if (!c.has_g[k]) continue;
    if (!have_g || !same_bits(n0e, g_n0e) || !same_bits(rg, g_rg)) {
      const double lame = std::pow(n0e * static_cast<double>(am_g) * static_cast<double>(cgg(1)) /
                                       static_cast<double>(rg),
                                   static_cast<double>(oge1));
      const double lamg = lame * static_cast<double>(gslope);
      g_inv_lam = 1.0 / lamg;
      g_lame = lame;
      g_lamg = lamg;
      g_n0e = n0e;
      g_rg = rg;
      have_g = true;
    }
    c.inv_lam_g[k] = g_inv_lam;
    if (first) {
      // the intercept is formed where the rates read it
      c.lam_exp_g[k] = g_lame;
      c.lam_g[k] = g_lamg;
      c.n0g_due[k] = 1;
    }
  }
  if (!first) return;
  bool have_r = false;
  float r_nr = 0.0f, r_rr = 0.0f, r_dmv = 0.0f;
  double r_inv_lam = 0.0, r_n0 = 0.0;
  for (int k = c.ktop; k >= c.kbot; --k) {
    const float nr = c.nr[k], rr = c.rr[k];
    if (!have_r || !same_bits(nr, r_nr) || !same_bits(rr, r_rr)) {
      const float lamr = c.lam_r(k, am_r * crg(3) * org2 * nr / rr, obmr);
      r_inv_lam = 1.0 / static_cast<double>(lamr);
      r_dmv = rain_mvd(lamr);
      r_n0 = static_cast<double>(nr * org2 * std::pow(lamr, cre(2)));
      r_nr = nr;
      r_rr = rr;
      have_r = true;
    }
    c.inv_lam_r[k] = r_inv_lam;
    c.Dmv[k] = r_dmv;
    c.N0r[k] = r_n0;
  }
}

// Second preparation: the state plus dt times the tendencies of the processes.
void second_preparation(ThompsonColumn& c) {
  const float dt = c.dt;
  for (int k = c.kbot; k <= c.ktop; ++k) {
    // qsat_liq and rcpm hold the values of the first preparation's state, which a level
    // without tendencies keeps
    const float t1 = c.temp[k], p1 = c.pres[k], q1 = c.qv[k];
    c.temp[k] = c.col_t[k] + dt * c.dtemp[k];
    c.qv[k] = fmx(1.0e-10f, c.col_qv[k] + dt * c.dqv[k]);
    if (c.eqtset == 1)
      c.rho[k] = 0.622f * c.pres[k] / ((0.622f + c.qv[k]) * R * c.temp[k]);
    else
      c.pres[k] = (RV * c.qv[k] + R) * c.rho[k] * c.temp[k];
    const float t = c.temp[k];
    // the transport properties are set again where they are read next
    level_heat(c, k, q1);
    if (!same_bits(t, t1) || !same_bits(c.pres[k], p1)) c.qsat_liq[k] = rslf(c.pres[k], t);
    c.sat_liq[k] = c.qv[k] / c.qsat_liq[k];
    c.ssat_liq[k] = c.sat_liq[k] - 1.0f;
    if (std::fabs(c.ssat_liq[k]) < eps) c.ssat_liq[k] = 0.0f;
    const float rho = c.rho[k];
    content(c.col_qc[k] + dt * c.dqc[k], rho, c.rc[k], c.has_c[k]);
    const float xi = c.col_qi[k] + dt * c.dqi[k];
    if (xi > R1) {
      c.ri[k] = xi * rho;
      c.ni[k] = fmx(R2, (c.col_ni[k] + dt * c.dni[k]) * rho);
      c.has_i[k] = 1;
    } else {
      c.ri[k] = R1;
      c.ni[k] = R2;
      c.has_i[k] = 0;
    }
    rain_content(c, k, c.col_qr[k] + dt * c.dqr[k], c.col_nr[k] + dt * c.dnr[k]);
    content(c.col_qs[k] + dt * c.dqs[k], rho, c.rs[k], c.has_s[k]);
    content(c.col_qg[k] + dt * c.dqg[k], rho, c.rg[k], c.has_g[k]);
  }
  size_diagnostics(c, false);
}

// Condensation and evaporation of cloud water (stage 10).
void condensation(ThompsonColumn& c) {
  const float dt = c.dt, rdt = c.rdt;
  for (int k = c.kbot; k <= c.ktop; ++k) {
    double& cond = c.rate.cond_qc[k];
    if (c.eqtset == 1) {
      const float ss = c.ssat_liq[k];
      if (!(ss > eps || (ss < -eps && c.has_c[k]))) continue;
      const float otemp = 1.0f / c.temp[k];
      const float lvf = otemp * (c.rcpm[k] * c.lv[k] * c.lv[k] * oRv * otemp);
      c.lvf[k] = lvf;
      const float qs = c.qsat_liq[k], qv = c.qv[k];
      float clap = (qv - qs) / (1.0f + lvf * qs);
      for (int n = 0; n < 3; ++n) {
        const float e = std::exp(lvf * clap);
        clap = clap - (qs * e - qv + clap) / (e * qs * lvf + 1.0f);
      }
      const float xrc = c.rc[k] / c.rho[k] + clap;
      if (xrc > 0.0f)
        cond = static_cast<double>(clap * rdt);
      else
        cond = static_cast<double>(-(c.rc[k] / c.rho[k]) * rdt);
      c.dqc[k] = static_cast<float>(c.dqc[k] + cond);
      c.dqv[k] = static_cast<float>(c.dqv[k] - cond);
      c.dtemp[k] = static_cast<float>(c.dtemp[k] + cond * c.lv[k] * c.rcpm[k]);
      c.rc[k] = fmx(R1, (c.col_qc[k] + dt * c.dqc[k]) * c.rho[k]);
      c.qv[k] = fmx(1.0e-10f, c.col_qv[k] + dt * c.dqv[k]);
      c.temp[k] = c.col_t[k] + dt * c.dtemp[k];
      c.rho[k] = 0.622f * c.pres[k] / (c.temp[k] * R * (c.qv[k] + 0.622f));
      c.qsat_liq[k] = rslf(c.pres[k], c.temp[k]);
      c.ssat_liq[k] = c.qv[k] / c.qsat_liq[k] - 1.0f;
    } else {
      float qvt = c.col_qv[k] + dt * c.dqv[k];
      float tt = c.col_t[k] + dt * c.dtemp[k];
      float qct = c.col_qc[k] + dt * c.dqc[k];
      const float qrt = c.col_qr[k] + dt * c.dqr[k];
      const float qit = c.col_qi[k] + dt * c.dqi[k];
      const float qst = c.col_qs[k] + dt * c.dqs[k];
      const float qgt = c.col_qg[k] + dt * c.dqg[k];
      c.pres[k] = (RV * qvt + R) * c.rho[k] * tt;
      const float tb = tt, qcb = qct;
      satadj3(tt, c.pres[k], qvt, qct, qrt, qit, qst, qgt, c.rho[k]);
      if (std::fabs(tt - tb) >= 1.0e-4f) {
        cond = static_cast<double>((qct - qcb) / dt);
        c.dtemp[k] = c.dtemp[k] + (tt - tb) / dt;
        c.dqv[k] = static_cast<float>(c.dqv[k] - cond);
        c.dqc[k] = static_cast<float>(c.dqc[k] + cond);
      } else {
        cond = 0.0;
      }
      c.rc[k] = fmx(R1, (c.col_qc[k] + dt * c.dqc[k]) * c.rho[k]);
      c.qv[k] = fmx(1.0e-10f, c.col_qv[k] + dt * c.dqv[k]);
      c.temp[k] = c.col_t[k] + dt * c.dtemp[k];
      c.qsat_liq[k] = rslf(c.pres[k], c.temp[k]);
      c.ssat_liq[k] = c.qv[k] / c.qsat_liq[k] - 1.0f;
    }
    c.col_cond[k] = cond;
  }
}

// Rain evaporation below saturation where no cloud water condensed (stage 11).
void rain_evaporation(ThompsonColumn& c) {
  const float dt = c.dt, rdt = c.rdt;
  for (int k = c.kbot; k <= c.ktop; ++k) {
    if (!(c.ssat_liq[k] < -eps && c.has_r[k] && !(c.rate.cond_qc[k] > 0.0))) continue;
    level_transport(c, k);
    const float t = c.temp[k], otemp = 1.0f / t, tempc = t - T_0;
    const float rho = c.rho[k], lv = c.lv[k], ssat = c.ssat_liq[k];
    const float rvs = rho * c.qsat_liq[k];
    const float a = lv * otemp * oRv - 1.0f;
    const float rvs_p = rvs * otemp * a;
    const float rvs_pp =
        rvs * (otemp * a * otemp * a - 2.0f * lv * otemp * otemp * otemp * oRv + otemp * otemp);
    const float gamsc = lv * c.diffv[k] / c.kair[k] * rvs_p;
    const float g1 = gamsc / (1.0f + gamsc);
    const float alphsc = fmx(1.0e-9f, 0.5f * (g1 * g1) * rvs_pp / rvs_p * rvs / rvs_p);
    const float xsat = fmn(-1.0e-9f, ssat);
    const float f_ev = 6.2831855f *
                       (1.0f - alphsc * xsat + 2.0f * alphsc * alphsc * xsat * xsat -
                        5.0f * alphsc * alphsc * alphsc * xsat * xsat * xsat) /
                       (1.0f + gamsc);
    double evap;
    const float qr_m = c.rr[k] / rho;
    if (c.qv[k] / c.qsat_liq[k] < 0.95f && qr_m <= 1.0e-8f) {
      evap = static_cast<double>(qr_m * rdt);
    } else {
      // the rain of the second preparation, sized as the first sizes its own
      const float nr = c.nr[k], rr = c.rr[k];
      const float lamr = c.lam_r(k, am_r * crg(3) * org2 * nr / rr, obmr);
      const double ilamr = 1.0 / static_cast<double>(lamr);
      const double n0r = static_cast<double>(nr * org2 * std::pow(lamr, cre(2)));
      const double e =
          static_cast<double>((-ssat) * c.diffv[k] * f_ev) * n0r * static_cast<double>(rvs) *
          (static_cast<double>(t1_qr_ev) * std::pow(ilamr, static_cast<double>(cre(10))) +
           static_cast<double>(t2_qr_ev * c.svis[k] * c.vfac2[k]) *
               std::pow(1.0 / ilamr + 97.5, -static_cast<double>(cre(11)))) /
          static_cast<double>(rho);
      evap = dmn(dmn(static_cast<double>(qr_m * rdt),
                     static_cast<double>((c.qsat_liq[k] - c.qv[k]) * rdt)),
                 e);
      if (c.rate.melt_qg[k] > 0.0) evap = evap * fmn(1.0f, 0.01f + 0.98f * tempc / 20.0f);
    }
    const float nr = c.nr[k];
    const double evn =
        dmn(static_cast<double>(0.99f * nr / rho * rdt), nr * evap / static_cast<double>(c.rr[k]));
    c.rate.evap_qr[k] = evap;
    c.rate.evap_nr[k] = evn;
    c.dqr[k] = static_cast<float>(c.dqr[k] - evap);
    c.dqv[k] = static_cast<float>(c.dqv[k] + evap);
    c.dnr[k] = static_cast<float>(c.dnr[k] - evn);
    if (c.eqtset == 1)
      c.dtemp[k] = static_cast<float>(c.dtemp[k] - evap * lv * c.rcpm[k]);
    else
      c.dtemp[k] = static_cast<float>(c.dtemp[k] - evap * ((lv - RV * t) / c.cvm[k]));
    c.rr[k] = fmx(R1, (c.col_qr[k] + dt * c.dqr[k]) * rho);
    c.qv[k] = fmx(1.0e-10f, c.col_qv[k] + dt * c.dqv[k]);
    c.temp[k] = c.col_t[k] + dt * c.dtemp[k];
    c.nr[k] = fmx(R2, (c.col_nr[k] + dt * c.dnr[k]) * rho);
    if (c.eqtset == 1)
      c.rho[k] = 0.622f * c.pres[k] / (c.temp[k] * R * (c.qv[k] + 0.622f));
    else
      c.pres[k] = c.rho[k] * (RV * c.qv[k] + R) * c.temp[k];
    c.col_revap[k] = evap;
  }
}

// Sub-step count and lowest treated level of a species from its fall speeds, the levels
// taken from the top down. For one layer depth the rounded count dt / (dz / v) + 1 does
// not decrease with v, so a level of that depth no faster than the fastest counted gives
// no larger count and is not divided.
struct FallSteps {
  int nstep = 0, ksed;
  float vmax = 0.0f;
  std::uint32_t dzb = 0;
  bool have = false;
  explicit FallSteps(int kb) : ksed(kb) {}
  void add(const ThompsonColumn& c, int k, float v) {
    if (!(v > 0.001f)) return;
    ksed = std::max(ksed, k);
    const float dz = c.col_dz[k];
    const std::uint32_t b = std::bit_cast<std::uint32_t>(dz);
    if (have && b == dzb && !(v > vmax)) return;
    nstep = std::max(nstep, static_cast<int>(c.dt / (dz / v) + 1.0f));
    vmax = v;
    dzb = b;
    have = true;
  }
};

// One sub-step of a content or number x (floor xmin) under the fluxes f: the top level
// loses its flux, levels ksed down to kb gain the flux from above less their own.
inline void settle_step(float* __restrict x, float* __restrict dx, const float* __restrict f,
                        const float* __restrict dz, const float* __restrict rho, int kt, int ksed,
                        int kb, float dt, float onstep, float xmin) {
  {
    const float g = f[kt] / dz[kt];
    dx[kt] = dx[kt] - g * onstep / rho[kt];
    x[kt] = fmx(xmin, x[kt] - g * dt * onstep);
  }
  for (int k = ksed; k >= kb; --k) {
    const float g = (f[k + 1] - f[k]) / dz[k];
    dx[k] = dx[k] + g * onstep / rho[k];
    x[k] = fmx(xmin, x[k] + g * dt * onstep);
  }
}

// Sub-stepped fall of one species: content q (number n when given), speeds v (vn),
// tendencies dq (dn), surface amount sfc.
void settle(ThompsonColumn& c, int nstep, int ksed, std::vector<float>& q,
            const std::vector<float>& v, std::vector<float>& dq, std::vector<float>* n,
            const std::vector<float>* vn, std::vector<float>* dn, float& sfc, bool falls) {
  const int kt = c.ktop, kb = c.kbot;
  const float dt = c.dt;
  if (ksed == kt) ksed = kt - 1;
  if (!falls) {
    // every speed is zero: the fluxes are +0 and the sweep only adds them
    q[kt] = fmx(R1, q[kt]);
    if (n) (*n)[kt] = fmx(R2, (*n)[kt]);
    for (int k = ksed; k >= kb; --k) {
      dq[k] = dq[k] + 0.0f;
      q[k] = fmx(R1, q[k] + 0.0f);
      if (n) {
        (*dn)[k] = (*dn)[k] + 0.0f;
        (*n)[k] = fmx(R2, (*n)[k] + 0.0f);
      }
    }
    if (q[kb] > 1.0e-11f) sfc = sfc + 0.0f;
    return;
  }
  float onstep = 1.0f;
  int niter = 1;
  if (nstep > 0) {
    onstep = 1.0f / static_cast<float>(nstep);
    niter = nint(1.0f / onstep);
  }
  std::vector<float>& f = c.flx;
  std::vector<float>& fn = c.flxn;
  for (int it = 1; it <= niter; ++it) {
    for (int k = kt; k >= kb; --k) f[k] = v[k] * q[k];
    if (n)
      for (int k = kt; k >= kb; --k) fn[k] = (*vn)[k] * (*n)[k];
    settle_step(q.data(), dq.data(), f.data(), c.col_dz.data(), c.rho.data(), kt, ksed, kb, dt,
                onstep, R1);
    if (n)
      settle_step(n->data(), dn->data(), fn.data(), c.col_dz.data(), c.rho.data(), kt, ksed, kb,
                  dt, onstep, R2);
    if (q[kb] > 1.0e-11f) sfc = sfc + f[kb] * dt * onstep;
  }
}

// Fall speeds and sedimentation of rain, cloud ice, snow and graupel (stage 12).
void sedimentation(ThompsonColumn& c, float& sfc_rain, float& sfc_snow, float& sfc_graupel,
                   float& sfc_ice) {
  const int kt = c.ktop, kb = c.kbot;
  for (int k = kb; k <= kt + 1; ++k) {
    c.vr[k] = c.vnr[k] = c.vi[k] = c.vni[k] = c.vs[k] = c.vg[k] = 0.0f;
    c.flx[k] = c.flxn[k] = 0.0f;
  }
  FallSteps fs_r(kb), fs_i(kb), fs_s(kb), fs_g(kb);
  // a species none of whose levels sets a speed has zero speeds throughout
  bool falls_r = false, falls_i = false, falls_s = false, falls_g = false;
  for (int k = kt; k >= kb; --k) {
    if (c.rr[k] > R1 || c.ri[k] > R1 || c.rs[k] > R1 || c.rg[k] > R1)
      c.vfac[k] = std::sqrt(RHO_NOT / c.rho[k]);
    if (c.rr[k] > R1) {
      falls_r = true;
      const double lamr = c.lam_r(k, am_r * crg(3) * org2 * c.nr[k] / c.rr[k], obmr);
      const double vf = c.vfac[k];
      c.vr[k] = static_cast<float>(std::pow(lamr + 195.0, -static_cast<double>(cre(6))) * vf *
                                   4854.0 * static_cast<double>(crg(6)) *
                                   static_cast<double>(org3) *
                                   std::pow(lamr, static_cast<double>(cre(3))));
      c.vnr[k] = static_cast<float>(std::pow(lamr + 195.0, -static_cast<double>(cre(7))) * vf *
                                    4854.0 * static_cast<double>(crg(7)) /
                                    static_cast<double>(crg(12)) *
                                    std::pow(lamr, static_cast<double>(cre(12))));
    } else {
      c.vr[k] = c.vr[k + 1];
      c.vnr[k] = c.vnr[k + 1];
    }
    fs_r.add(c, k, fmx(c.vr[k], c.vnr[k]));
  }
  for (int k = kt; k >= kb; --k) {
    if (c.ri[k] > R1) {
      falls_i = true;
      const float lami = c.lam_i(k, am_i * cig(2) * oig1 * c.ni[k] / c.ri[k], obmi);
      const double ilami = 1.0 / static_cast<double>(lami);
      c.vi[k] = static_cast<float>(static_cast<double>(cig(3) * 1847.5f * c.vfac[k] * oig2) * ilami);
      c.vni[k] =
          static_cast<float>(static_cast<double>(1847.5f * c.vfac[k] * cig(6) / cig(7)) * ilami);
    } else {
      c.vi[k] = c.vi[k + 1];
      c.vni[k] = c.vni[k + 1];
    }
    fs_i.add(c, k, c.vi[k]);
  }
  for (int k = kt; k >= kb; --k) {
    if (c.rs[k] > R1) {
      falls_s = true;
      const float rr = c.snow_m2[k] / c.snow_m3[k];
      const float r6 = std::pow(rr, 0.6357f);
      const float num = (490.6f * csg(4) * std::pow(1.0f / (100.0f + 20.78f * rr), cse(4)) +
                         17.46f * r6 * csg(10) * std::pow(1.0f / (100.0f + 3.29f * rr), cse(10))) *
                        40.0f * c.vfac[k];
      const float den = 490.6f * csg(1) * std::pow(1.0f / (20.78f * rr), cse(1)) +
                        17.46f * r6 * csg(7) * std::pow(1.0f / (3.29f * rr), cse(7));
      c.vs[k] = num / den * c.snow_vboost[k];
      if (c.temp[k] > T_0) c.vs[k] = fmx(c.vs[k], c.vr[k]);
    } else {
      c.vs[k] = c.vs[k + 1];
    }
    fs_s.add(c, k, c.vs[k]);
  }
  for (int k = kt; k >= kb; --k) {
    if (c.rg[k] > R1) {
      falls_g = true;
      c.vg[k] = static_cast<float>(std::pow(c.inv_lam_g[k], 0.89) *
                                   static_cast<double>(442.0f * c.vfac[k] * cgg(6) * ogg3));
      if (c.temp[k] > T_0) c.vg[k] = fmx(c.vg[k], c.vr[k]);
    } else {
      c.vg[k] = c.vg[k + 1];
    }
    fs_g.add(c, k, c.vg[k]);
  }
  settle(c, fs_r.nstep, fs_r.ksed, c.rr, c.vr, c.dqr, &c.nr, &c.vnr, &c.dnr, sfc_rain, falls_r);
  settle(c, fs_i.nstep, fs_i.ksed, c.ri, c.vi, c.dqi, &c.ni, &c.vni, &c.dni, sfc_ice, falls_i);
  settle(c, fs_s.nstep, fs_s.ksed, c.rs, c.vs, c.dqs, nullptr, nullptr, nullptr, sfc_snow, falls_s);
  settle(c, fs_g.nstep, fs_g.ksed, c.rg, c.vg, c.dqg, nullptr, nullptr, nullptr, sfc_graupel,
         falls_g);
}

// Instantaneous melting of cloud ice and freezing of cloud water (stage 13).
void melt_and_freeze(ThompsonColumn& c) {
  const float dt = c.dt, rdt = c.rdt;
  for (int k = c.kbot; k <= c.ktop; ++k) {
    const float xri = c.col_qi[k] + dt * c.dqi[k];
    if (xri > 0.0f && c.temp[k] > T_0) {
      c.dqc[k] = c.dqc[k] + xri * rdt;
      c.dqi[k] = c.dqi[k] - xri * rdt;
      c.dni[k] = -c.col_ni[k] * rdt;
      if (c.eqtset == 1)
        c.dtemp[k] = c.dtemp[k] - xri * lfus * c.rcpm[k] * rdt;
      else
        c.dtemp[k] = c.dtemp[k] - xri * (lfus / c.cvm[k]) * rdt;
    }
    const float xrc = c.col_qc[k] + dt * c.dqc[k];
    if (xrc > 0.0f && c.temp[k] < HGFR) {
      c.dqi[k] = c.dqi[k] + xrc * rdt;
      c.dqc[k] = c.dqc[k] - xrc * rdt;
      c.dni[k] = c.dni[k] + xrc / xm0i * rdt;
      if (c.eqtset == 1)
        c.dtemp[k] = c.dtemp[k] + xrc * (lsub - c.lv[k]) * c.rcpm[k] * rdt;
      else
        c.dtemp[k] = c.dtemp[k] + xrc * (lsub - c.lv[k]) / c.cvm[k] * rdt;
    }
  }
}

// The column from the tendencies, with the bounds on the numbers (stage 14).
void final_update(ThompsonColumn& c) {
  const float dt = c.dt;
  for (int k = c.kbot; k <= c.ktop; ++k) {
    const float rho = c.rho[k];
    c.col_t[k] = c.col_t[k] + dt * c.dtemp[k];
    c.col_qv[k] = fmx(1.0e-10f, c.col_qv[k] + dt * c.dqv[k]);
    c.col_qc[k] = c.col_qc[k] + dt * c.dqc[k];
    if (c.col_qc[k] <= R1) c.col_qc[k] = 0.0f;
    c.col_qi[k] = c.col_qi[k] + dt * c.dqi[k];
    c.col_ni[k] = fmx(c.col_ni[k] + dt * c.dni[k], R2 / rho);
    if (c.col_qi[k] <= R1) {
      c.col_qi[k] = 0.0f;
      c.col_ni[k] = 0.0f;
    } else {
      const float lami = std::pow(am_i * cig(2) * oig1 * c.col_ni[k] / c.col_qi[k], obmi);
      const float d = 4.0f / lami;
      float lam = lami;
      if (d < 2.0e-5f)
        lam = cie(2) / 2.0e-5f;
      else if (d > 3.0e-4f)
        lam = cie(2) / 3.0e-4f;
      c.col_ni[k] = fmn(c.col_qi[k] * cig(1) * oig2 / am_i * lam * lam * lam, 2.5e5f / rho);
    }
    c.col_qr[k] = c.col_qr[k] + dt * c.dqr[k];
    c.col_nr[k] = fmx(c.col_nr[k] + dt * c.dnr[k], R2 / rho);
    if (c.col_qr[k] <= R1) {
      c.col_qr[k] = 0.0f;
      c.col_nr[k] = 0.0f;
    } else {
      const float lamr = std::pow(crg(3) * am_r * org2 * c.col_nr[k] / c.col_qr[k], obmr);
      const float mvd = fmn(2.5e-3f, fmx(3.75e-5f, rain_mvd(lamr)));
      c.col_nr[k] = rain_number_at(c.col_qr[k], cube(static_cast<double>(3.672f / mvd)));
    }
    c.col_qs[k] = c.col_qs[k] + dt * c.dqs[k];
    if (c.col_qs[k] <= R1) c.col_qs[k] = 0.0f;
    c.col_qg[k] = c.col_qg[k] + dt * c.dqg[k];
    if (c.col_qg[k] <= R1) c.col_qg[k] = 0.0f;
  }
}

}  // namespace

std::array<std::vector<double>*, ThompsonRates::count> ThompsonRates::all() {
  return {&selfc_nr, &auto_qr, &auto_nr, &accr_qr, &rime_qs, &rime_qg, &rsc_qr, &rsc_qs,
          &rsc_qg, &rsc_nr, &rgc_qr, &rgc_qg, &rgc_nr, &melt_qs, &melt_nr_s, &melt_qg,
          &melt_nr_g, &dep_qs, &dep_qg, &frz_qg, &frz_qi, &frz_ni, &frz_nr, &cfrz_qi,
          &cfrz_ni, &nuc_qi, &nuc_ni, &dep_qi, &dep_ni, &dep_qs_i, &ias_qs, &ias_ni,
          &sci_qs, &sci_ni, &rci_qi, &rci_ni, &rci_qr, &rci_nr, &rci_qg, &hm_qi, &hm_ni,
          &hm_qs, &hm_qg, &conv_qg, &cond_qc, &evap_qr, &evap_nr};
}

void ThompsonRates::resize(int n) {
  for (auto* v : all()) v->assign(static_cast<std::size_t>(n), 0.0);
}

void ThompsonRates::zero(int kbot, int ktop) {
  for (auto* v : all())
    for (int k = kbot; k <= ktop; ++k) (*v)[k] = 0.0;
}

void ThompsonColumn::resize(int nk_) {
  if (nk_ == nk && !temp.empty()) return;
  nk = nk_;
  const std::size_t n = static_cast<std::size_t>(nk_) + 2;
  for (auto* v : {&col_qv, &col_qc, &col_qi, &col_qr, &col_qs, &col_qg, &col_ni, &col_nr, &col_t,
                  &col_p, &col_dz, &col_rho, &col_dbz, &temp, &pres, &rho, &qv, &rc, &ri, &rr,
                  &rs, &rg, &ni, &nr, &vfac, &vfac2, &qsat_liq, &dqvs0, &qsat_ice, &sat_liq,
                  &ssat_liq, &sat_ice, &ssat_ice, &diffv, &visc, &rcpm, &svis, &lv, &kair, &cvm,
                  &lvf, &Dmv, &Dmc, &snow_vboost, &snow_m0, &snow_m1, &snow_m2, &snow_m3,
                  &snow_m255, &snow_m1775, &F_dep, &dqv, &dqc, &dqi, &dni, &dqr, &dnr, &dqs,
                  &dqg, &dtemp, &vr, &vnr, &vi, &vni, &vs, &vg, &flx, &flxn})
    v->assign(n, 0.0f);
  for (auto* v : {&col_revap, &col_cond, &inv_lam_r, &N0r, &inv_lam_g, &N0g, &N0_exp_g, &lam_exp_g,
                  &lam_g})
    v->assign(n, 0.0);
  n0g_due.assign(n, 0);
  m255_due.assign(n, 0);
  for (auto* v : {&has_c, &has_i, &has_r, &has_s, &has_g}) v->assign(n, 0);
  for (auto* v : {&bin_c, &bin_i, &bin_ni, &bin_r, &bin_n0r, &bin_s, &bin_g, &bin_n0g, &bin_t,
                  &bin_f})
    v->assign(n, 0);
  rate.resize(static_cast<int>(n));
  lam_r.resize(n);
  lam_i.resize(n);
  diff_t.resize(n);
  sweep_r.resize(n);
}

namespace {

// powi(10, n), formed once for the exponents the bins meet.
float ten_to(int n) {
  constexpr int lo = -80, hi = 80;
  static const std::array<float, hi - lo + 1> table = [] {
    std::array<float, hi - lo + 1> t{};
    for (int i = lo; i <= hi; ++i) t[i - lo] = powi(10.0f, i);
    return t;
  }();
  return n >= lo && n <= hi ? table[n - lo] : powi(10.0f, n);
}

}  // namespace

int decade_bin(float x, int e0, int n_max) {
  const int m = nint(std::log10(x));
  for (int ee = m - 1; ee <= m + 1; ++ee) {
    const float ff = x * ten_to(-ee);
    if (ff >= 1.0f && ff < 10.0f)
      return std::min(n_max, std::max(1, static_cast<int>(ff) + 9 * (ee - e0)));
  }
  const float f = x * ten_to(-(m + 1));
  return std::min(n_max, std::max(1, static_cast<int>(f) + 9 * (m + 1 - e0)));
}

int decade_bin(double x, int e0, int n_max) {
  const int m = nint(std::log10(x));
  for (int ee = m - 1; ee <= m + 1; ++ee) {
    const double ff = x / static_cast<double>(ten_to(ee));
    if (ff >= 1.0 && ff < 10.0)
      return std::min(n_max, std::max(1, static_cast<int>(ff) + 9 * (ee - e0)));
  }
  const double f = x / static_cast<double>(ten_to(m + 1));
  return std::min(n_max, std::max(1, static_cast<int>(f) + 9 * (m + 1 - e0)));
}

namespace {

// Decade bins of a rain or graupel content q above its floor, and of its intercept from
// the slope: its gamma factor (memo(base, 3)) over 1/lambda, and q * og1 / am.
inline void content_bins(float q, float floor, PowMemo& memo, float base, double inv_lam,
                         float og1, float am, float e1, int n2, int ntb, int n3, int ntb1,
                         int& bin, int& bin_n0) {
  if (q > floor) {
    bin = decade_bin(q, n2, ntb);
    const double lame = static_cast<double>(memo(base, 3.0f)) * (1.0 / inv_lam);
    const double n0e = static_cast<double>(q * og1 / am) * std::pow(lame, static_cast<double>(e1));
    bin_n0 = decade_bin(n0e, n3, ntb1);
  } else {
    bin = 1;
    bin_n0 = ntb1;
  }
}

}  // namespace

void thompson_indices(ThompsonColumn& c, int k, bool all) {
  // what the rates of the level read: cloud, ice and rain bins in freezing and deposition
  // below 0 C, rain bins in the collisions with snow or graupel, whose bins serve those
  // collisions only, each with rain of at least 1e-6 kg m-3
  const bool cold = all || c.temp[k] < T_0, rain = all || c.rr[k] >= 1.0e-6f;
  const bool collides = rain && (all || c.rs[k] >= 1.0e-5f || c.rg[k] >= 1.0e-5f);
  static PowMemo slope_r, slope_g;
  if (cold) {
    c.bin_c[k] = c.rc[k] > R2 ? decade_bin(c.rc[k], nic2, ntb_c) : 1;
    c.bin_i[k] = c.ri[k] > 1.0e-10f ? decade_bin(c.ri[k], nii2, ntb_i) : 1;
    c.bin_ni[k] = c.ni[k] > 1.0f ? decade_bin(c.ni[k], nii3, ntb_i1) : 1;
  }
  if (cold || collides) {
    content_bins(c.rr[k], R2, slope_r, crg(3) * org2 * org1, c.inv_lam_r[k], org1, am_r,
                 cre(1), nir2, ntb_r, nir3, ntb_r1, c.bin_r[k], c.bin_n0r[k]);
  }
  if (rain) {
    c.bin_s[k] = c.rs[k] > 1.0e-5f ? decade_bin(c.rs[k], nis2, ntb_s) : 1;
    content_bins(c.rg[k], 1.0e-5f, slope_g, cgg(3) * ogg2 * ogg1, c.inv_lam_g[k], ogg1, am_g,
                 cge(1), nig2, ntb_g, nig3, ntb_g1, c.bin_g[k], c.bin_n0g[k]);
  }
  const float tempc = c.temp[k] - T_0;
  c.bin_t[k] = std::min(ntb_t, std::max(1, 1 - static_cast<int>((tempc - 2.5f) / 5.0f)));
  c.bin_f[k] = std::max(1, std::min(nint(-tempc), ntb_ic));

  // deposition prefactor with the latent heat of sublimation, read by ice, snow and graupel
  if (!(c.has_i[k] || c.has_s[k] || c.has_g[k])) return;
  const float otemp = 1.0f / c.temp[k];
  const float rvs = c.rho[k] * c.qsat_ice[k];
  const float a = lsub * otemp * oRv - 1.0f;
  const float rvs_p = rvs * otemp * a;
  const float rvs_pp =
      rvs * (otemp * a * otemp * a - 2.0f * lsub * otemp * otemp * otemp * oRv + otemp * otemp);
  const float gamsc = lsub * c.diffv[k] / c.kair[k] * rvs_p;
  const float g1 = gamsc / (1.0f + gamsc);
  float alphsc = 0.5f * (g1 * g1) * rvs_pp / rvs_p * rvs / rvs_p;
  alphsc = fmx(1.0e-9f, alphsc);
  float xsat = c.ssat_ice[k];
  if (std::fabs(xsat) < 1.0e-9f) xsat = 0.0f;
  c.F_dep[k] = 12.566371f *
               (1.0f - alphsc * xsat + 2.0f * alphsc * alphsc * xsat * xsat -
                5.0f * alphsc * alphsc * alphsc * xsat * xsat * xsat) /
               (1.0f + gamsc);
}

void satadj3(float& t, float& p, float& qv, float& qc, const float& qr, const float& qi,
             const float& qs, const float& qg, const float& rho) {
  float qsat = rslf(p, t);
  if (qc <= 1.0e-12f && qv <= qsat) return;
  const float ql = qc + qr, qice = qi + qs + qg;
  float cvm = cvv * qv + Cv;
  if (ql > 0.0f) cvm = cvm + cpl * ql;
  if (qice > 0.0f) cvm = cvm + cpi * qice;
  const float lh = (lvap0 - 2112.0f * (t - T_0) - RV * t) / cvm;
  const float f = 17.67f * 243.5f * lh;
  float tprev = t;
  for (int n = 1;; ++n) {
    float d = (qsat - qv) / (f * qsat / ((t - 29.65f) * (t - 29.65f)) + 1.0f);
    d = std::isnan(d) ? qc : fmn(d, qc);
    if (qv + d < 1.0e-20f) d = 1.0e-20f - qv;
    qv = qv + d;
    qc = qc - d;
    t = t - d * lh;
    p = (RV * qv + R) * rho * t;
    bool converged = true;
    if (std::fabs(t - tprev) > 2.0e-4f) {
      tprev = t;
      qsat = rslf(p, t);
      converged = false;
    }
    if (n > 50) say("  satadj3:", n, t, p);
    // a hundredth step that converged ends the adjustment as any other
    if (n >= 100 && !converged) {
      say("  infinite loop!");
      say("");
      say(" Convergence cannot be reached in satadj3 subroutine.");
      say("");
      say(" This may be a problem with the algorithm in satadj3.");
      say(" However, the model may have became unstable somewhere");
      say(" else and the symptoms first appeared here.");
      say("");
      say(" Try decreasing the timestep (dtl and/or nsound).");
      say("");
      say("  ... stopping ko5 ... ");
      say("");
      stopko5();
    }
    if (converged) return;
  }
}

namespace {

// Saturation ratio qv / qs and its excess over 1 (zero within eps) of levels kbot..ktop.
void saturation(const float* __restrict qv, const float* __restrict qs, float* __restrict sat,
                float* __restrict ssat, int kbot, int ktop) {
  for (int k = kbot; k <= ktop; ++k) {
    const float s = qv[k] / qs[k], x = s - 1.0f;
    sat[k] = s;
    ssat[k] = std::fabs(x) < eps ? 0.0f : x;
  }
}

}  // namespace

bool column_at_rest(ThompsonColumn& c, int kbot, int ktop) {
  for (int k = kbot; k <= ktop; ++k) {
    const std::uint32_t any = std::bit_cast<std::uint32_t>(c.col_qc[k]) |
                              std::bit_cast<std::uint32_t>(c.col_qi[k]) |
                              std::bit_cast<std::uint32_t>(c.col_qr[k]) |
                              std::bit_cast<std::uint32_t>(c.col_qs[k]) |
                              std::bit_cast<std::uint32_t>(c.col_qg[k]) |
                              std::bit_cast<std::uint32_t>(c.col_ni[k]) |
                              std::bit_cast<std::uint32_t>(c.col_nr[k]);
    if (any != 0) return false;
  }
  c.kbot = kbot;
  c.ktop = ktop;
  for (int k = kbot; k <= ktop; ++k) {
    c.temp[k] = c.col_t[k];
    c.pres[k] = c.col_p[k];
    c.qv[k] = fmx(1.0e-10f, c.col_qv[k]);
  }
  return clearly_subsaturated(c);
}

void mp_thompson(ThompsonColumn& c, float& sfc_rain, float& sfc_snow, float& sfc_graupel,
                 float& sfc_ice, int kbot, int ktop, float dt, int /*icol*/, int /*jcol*/,
                 int eqtset) {
  c.kbot = kbot;
  c.ktop = ktop;
  c.dt = dt;
  c.rdt = 1.0f / dt;
  c.eqtset = eqtset;
  for (int k = kbot; k <= ktop; ++k) {
    c.col_revap[k] = 0.0;
    c.col_cond[k] = 0.0;
  }

  // first preparation
  bool idle = true;
  for (int k = kbot; k <= ktop; ++k) {
    const float rho = c.col_rho[k];
    c.temp[k] = c.col_t[k];
    c.pres[k] = c.col_p[k];
    c.rho[k] = rho;
    c.qv[k] = fmx(1.0e-10f, c.col_qv[k]);
    if (content(c.col_qc[k], rho, c.rc[k], c.has_c[k]))
      idle = false;
    else
      c.col_qc[k] = 0.0f;
    if (c.col_qi[k] > R1) {
      c.ri[k] = c.col_qi[k] * rho;
      c.ni[k] = fmx(R2, c.col_ni[k] * rho);
      c.has_i[k] = 1;
      idle = false;
      const float lami = c.lam_i(k, am_i * cig(2) * oig1 * c.ni[k] / c.ri[k], obmi);
      const float ilami = static_cast<float>(1.0 / static_cast<double>(lami));
      const float xdi = 4.0f * ilami;
      if (xdi < 2.0e-5f) {
        const float l = cie(2) / 2.0e-5f;
        c.ni[k] = fmn(2.5e5f, static_cast<float>(static_cast<double>(cig(1) * oig2 * c.ri[k] / am_i) *
                                                  cube(static_cast<double>(l))));
      } else if (xdi > 3.0e-4f) {
        const float l = cie(2) / 3.0e-4f;
        c.ni[k] = static_cast<float>(static_cast<double>(cig(1) * oig2 * c.ri[k] / am_i) *
                                     cube(static_cast<double>(l)));
      }
    } else {
      c.col_qi[k] = 0.0f;
      c.col_ni[k] = 0.0f;
      c.ri[k] = R1;
      c.ni[k] = R2;
      c.has_i[k] = 0;
    }
    if (c.col_qr[k] > R1) {
      rain_content(c, k, c.col_qr[k], c.col_nr[k]);
      idle = false;
    } else {
      c.col_qr[k] = 0.0f;
      c.col_nr[k] = 0.0f;
      c.rr[k] = R1;
      c.nr[k] = R2;
      c.has_r[k] = 0;
    }
    if (content(c.col_qs[k], rho, c.rs[k], c.has_s[k]))
      idle = false;
    else
      c.col_qs[k] = 0.0f;
    if (content(c.col_qg[k], rho, c.rg[k], c.has_g[k]))
      idle = false;
    else
      c.col_qg[k] = 0.0f;
  }

  if (idle && clearly_subsaturated(c)) return;

  // thermodynamics: ice saturation first, which alone decides whether a dry column is left
  for (int k = kbot; k <= ktop; ++k) {
    const float t = c.temp[k], p = c.pres[k], tempc = t - T_0;
    if (tempc <= 0.0f) {
      c.qsat_ice[k] = rsif(p, t);
    } else {
      c.qsat_liq[k] = rslf(p, t);
      c.qsat_ice[k] = c.qsat_liq[k];
    }
  }
  saturation(c.qv.data(), c.qsat_ice.data(), c.sat_ice.data(), c.ssat_ice.data(), kbot, ktop);
  if (idle)
    for (int k = kbot; k <= ktop; ++k)
      if (c.ssat_ice[k] > 0.0f) idle = false;
  if (idle) return;
  for (int k = kbot; k <= ktop; ++k) {
    const float t = c.temp[k], p = c.pres[k], tempc = t - T_0;
    if (tempc <= 0.0f) c.qsat_liq[k] = rslf(p, t);
  }
  saturation(c.qv.data(), c.qsat_liq.data(), c.sat_liq.data(), c.ssat_liq.data(), kbot, ktop);
  for (int k = kbot; k <= ktop; ++k) {
    // transport properties and the vapour excess at 0 C only where a hydrometeor uses them
    // (cloud water alone reads none of them)
    const bool any = c.has_i[k] || c.has_r[k] || c.has_s[k] || c.has_g[k];
    level_transport(c, k, any);
    if (!(c.temp[k] < T_0) && (c.has_s[k] || c.has_g[k]))
      c.dqvs0[k] = fmx(0.0f, rslf(c.pres[k], T_0) - c.qv[k]);
    if (eqtset != 1)
      c.cvm[k] = cvv * c.col_qv[k] + Cv + cpl * (c.col_qc[k] + c.col_qr[k]) +
                 cpi * (c.col_qi[k] + c.col_qs[k] + c.col_qg[k]);
  }

  // the rate stages neither read nor write the rates of a level at rest (condensation sets
  // its own before any use): only the band of the other levels is zeroed
  int klo = ktop + 1, khi = kbot - 1;
  for (int k = kbot; k <= ktop; ++k) {
    if (level_at_rest(c, k)) continue;
    klo = std::min(klo, k);
    khi = k;
  }
  c.rate.zero(klo, khi);
  for (auto* v : {&c.dqv, &c.dqc, &c.dqi, &c.dni, &c.dqr, &c.dnr, &c.dqs, &c.dqg, &c.dtemp})
    std::fill(v->begin() + kbot, v->begin() + ktop + 1, 0.0f);
  std::fill(c.Dmc.begin() + kbot, c.Dmc.begin() + ktop + 1, D0c);
  std::fill(c.snow_vboost.begin() + kbot, c.snow_vboost.begin() + ktop + 1, 1.5f);

  size_diagnostics(c, true);
  for (int k = kbot; k <= ktop; ++k)
    if (!level_without_hydrometeors(c, k)) thompson_indices(c, k, false);
  thompson_rates(c, false);
  second_preparation(c);
  condensation(c);
  rain_evaporation(c);
  sedimentation(c, sfc_rain, sfc_snow, sfc_graupel, sfc_ice);
  melt_and_freeze(c);
  final_update(c);
}

}  // namespace ko5::module_mp_thompson
