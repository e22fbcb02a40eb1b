// Column of the two-moment rain and ice bulk scheme (ptype 3): the per-level state of one
// column, the process rates, and the routines that pass it between the stages of mp_thompson.
// Levels run kbot..ktop (1..nk); every per-level array is indexed by k directly and has
// nk + 2 entries (entry 0 unused, entry nk + 1 the zero above the top).
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "core/constants.hpp"
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "core/thermo.hpp"
#include "microphysics/thompson/thompson_tables.hpp"
#include "platform/array.hpp"

namespace ko5::module_mp_thompson {

// Fixed constants of the column scheme (4-byte): T_0 the melting point, HGFR the temperature
// of homogeneous freezing, RHO_NOT the reference air density of the fall speeds, Cp, R, RV the
// scheme's heat capacity and gas constants (oRv = 1/RV), Cv its heat capacity at constant volume
// of the closing adjustment, lvap0, lsub, lfus the latent heats, am_x the mass coefficients of
// m = am_x D^3 (rain, graupel; am_s = 0.069 with m = am_s D^2 for snow; cloud ice), Nt_c the
// fixed droplet number, D0x the smallest sizes that count as rain, snow, graupel, xm0i the mass
// of a new ice crystal, R1, R2 the smallest contents the scheme tracks, eps a guard.
inline constexpr float Cv = 716.96f;
inline constexpr float T_0 = 273.15f, HGFR = 235.16f, RHO_NOT = 1.1845211f, Cp = 1004.0f,
                       R = 287.04f, RV = 461.5f, oRv = 0.0021668472f, lvap0 = 2.5e6f,
                       lsub = 2.834e6f, lfus = 3.34e5f, am_i = 466.00293f, am_r = 523.5988f,
                       am_s = 0.069f, am_g = 261.7994f, Nt_c = 2.5e8f, D0c = 1.0e-6f,
                       D0r = 5.0e-5f, D0s = 2.0e-4f, D0g = 2.5e-4f, xm0i = 1.0e-12f,
                       R1 = 1.0e-12f, R2 = 1.0e-6f, eps = 1.0e-15f;

// x**e where the same argument recurs: the last result is given again while x and e keep
// their bits (the same float operation, done once).
struct PowMemo {
  std::uint32_t xb = 0, eb = 0;
  float y = 0.0f;
  bool ok = false;
  float operator()(float x, float e) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(x), f = std::bit_cast<std::uint32_t>(e);
    if (!ok || b != xb || f != eb) {
      y = std::pow(x, e);
      xb = b;
      eb = f;
      ok = true;
    }
    return y;
  }
};

// The same per level: the stages of one column that size a population from unchanged
// contents meet the same argument at that level. T is float or double; B its bits.
template <class T, class B>
struct LevelPowOf {
  std::vector<B> xb, eb;
  std::vector<T> y;
  std::vector<char> ok;
  void resize(std::size_t n) {
    xb.assign(n, 0);
    eb.assign(n, 0);
    y.assign(n, T(0));
    ok.assign(n, 0);
  }
  T operator()(int k, T x, T e) {
    const B b = std::bit_cast<B>(x), f = std::bit_cast<B>(e);
    if (!ok[k] || b != xb[k] || f != eb[k]) {
      y[k] = std::pow(x, e);
      xb[k] = b;
      eb[k] = f;
      ok[k] = 1;
    }
    return y[k];
  }
};
using LevelPow = LevelPowOf<float, std::uint32_t>;
using LevelPowD = LevelPowOf<double, std::uint64_t>;

// Process rates of one column (8-byte, kg m-3 s-1 or m-3 s-1, a positive value a gain of the
// species named). Zeroed at the start of each column over the band of levels not at rest,
// the only ones whose rates are read.
struct ThompsonRates {
  // warm rain, collection and melting
  std::vector<double> selfc_nr, auto_qr, auto_nr, accr_qr, rime_qs, rime_qg, rsc_qr, rsc_qs,
      rsc_qg, rsc_nr, rgc_qr, rgc_qg, rgc_nr, melt_qs, melt_nr_s, melt_qg, melt_nr_g, dep_qs,
      dep_qg;
  // below freezing
  std::vector<double> frz_qg, frz_qi, frz_ni, frz_nr, cfrz_qi, cfrz_ni, nuc_qi, nuc_ni, dep_qi,
      dep_ni, dep_qs_i, ias_qs, ias_ni, sci_qs, sci_ni, rci_qi, rci_ni, rci_qr, rci_nr, rci_qg,
      hm_qi, hm_ni, hm_qs, hm_qg, conv_qg;
  // condensation and rain evaporation (per unit mass of air)
  std::vector<double> cond_qc, evap_qr, evap_nr;

  static constexpr int count = 47;
  std::array<std::vector<double>*, count> all();  // every rate array
  void resize(int n);                              // n entries per array
  void zero(int kbot, int ktop);
};

// One column: the model column (col_*), the level state and diagnostics, the tendencies.
struct ThompsonColumn {
  int nk = 0;
  int kbot = 1, ktop = 0, eqtset = 1;
  float dt = 0.0f, rdt = 0.0f;

  // The column as gathered (mixing ratios kg/kg, numbers per kg, K, Pa, m, kg m-3).
  std::vector<float> col_qv, col_qc, col_qi, col_qr, col_qs, col_qg, col_ni, col_nr, col_t,
      col_p, col_dz, col_rho, col_dbz;
  std::vector<double> col_revap, col_cond;  // kg kg-1 s-1

  // Level state: T, p, rho, qv; contents per volume (kg m-3), numbers per volume (m-3).
  std::vector<float> temp, pres, rho, qv, rc, ri, rr, rs, rg, ni, nr;
  std::vector<char> has_c, has_i, has_r, has_s, has_g;

  // Thermodynamics of the level.
  std::vector<float> vfac, vfac2, qsat_liq, dqvs0, qsat_ice, sat_liq, ssat_liq, sat_ice,
      ssat_ice, diffv, visc, rcpm, svis, lv, kair, cvm, lvf;

  // Size distributions: rain median-volume diameter, slopes and intercepts (8-byte), snow
  // moments, cloud-droplet median-volume diameter, snow fall-speed factor.
  std::vector<float> Dmv, Dmc, snow_vboost;
  std::vector<double> inv_lam_r, N0r, inv_lam_g, N0g;
  std::vector<double> N0_exp_g;  // graupel intercept parameter (m-4), bounded, running minimum
  // Graupel slope parameters of the intercept, and 1 where N0g is yet to be formed from them
  // (graupel_n0 forms it at its first use).
  std::vector<double> lam_exp_g, lam_g;
  std::vector<char> n0g_due;
  std::vector<float> snow_m0, snow_m1, snow_m2, snow_m3, snow_m255, snow_m1775;
  std::vector<char> m255_due;  // 1 where snow_m255 is yet to be formed (snow_m255_of)

  // Lookup-table indices and the deposition prefactor of each level (set before the rates).
  std::vector<int> bin_c, bin_i, bin_ni, bin_r, bin_n0r, bin_s, bin_g, bin_n0g, bin_t, bin_f;
  std::vector<float> F_dep;

  // Tendencies (kg kg-1 s-1, kg-1 s-1, K s-1).
  std::vector<float> dqv, dqc, dqi, dni, dqr, dnr, dqs, dqg, dtemp;

  // Sedimentation: fall speeds (levels up to nk + 1, the top entry zero) and fluxes.
  std::vector<float> vr, vnr, vi, vni, vs, vg, flx, flxn;

  ThompsonRates rate;

  // Rain and cloud-ice slopes by level.
  LevelPow lam_r, lam_i;
  // Temperature factor (T/T0)**1.94 of the vapour diffusivity by level.
  LevelPow diff_t;
  // Rain sweep (1/lambda + 195)**(-cre(9)) by level: accretion of cloud water and of ice.
  LevelPowD sweep_r;

  // Sizes every array for nk levels; does nothing when already sized for nk.
  void resize(int nk_);
};

// Graupel intercept N0g of level k, formed at its first use after the first preparation.
inline double graupel_n0(ThompsonColumn& c, int k) {
  if (c.n0g_due[k]) {
    c.N0g[k] = c.N0_exp_g[k] / (static_cast<double>(cgg(2)) * c.lam_exp_g[k]) *
               std::pow(c.lam_g[k], static_cast<double>(cge(2)));
    c.n0g_due[k] = 0;
  }
  return c.N0g[k];
}

// Snow moment of order x from the second moment smob at tc0 = min(-0.1, Tc) (deg C).
float snow_moment(float x, float tc0, float smob);

// Snow moment of order cse(13) of level k, formed at its first use after the first
// preparation from the same temperature and second moment.
inline float snow_m255_of(ThompsonColumn& c, int k) {
  if (c.m255_due[k]) {
    const float tc = c.temp[k] - T_0;
    c.snow_m255[k] = snow_moment(cse(13), -0.1f < tc ? -0.1f : tc, c.snow_m2[k]);
    c.m255_due[k] = 0;
  }
  return c.snow_m255[k];
}

// True when level k holds no hydrometeor (cloud water and rain at most 1e-12 kg m-3): no
// rate of the level reads its table indices or deposition prefactor.
inline bool level_without_hydrometeors(const ThompsonColumn& c, int k) {
  return !(c.has_c[k] | c.has_i[k] | c.has_r[k] | c.has_s[k] | c.has_g[k]) &&
         !(c.rc[k] > 1.0e-12f) && !(c.rr[k] > 1.0e-12f);
}

// True when level k holds no hydrometeor and nucleates no ice: warm rain, collection and
// the cold rates give nothing there, and the limits find no budget to scale.
inline bool level_at_rest(const ThompsonColumn& c, int k) {
  if (!level_without_hydrometeors(c, k)) return false;
  const float T = c.temp[k];
  return !(T < T_0 && (c.ssat_ice[k] >= 0.25f || (c.ssat_liq[k] > 1.0e-15f && T < 261.15f)));
}

// Stages 5 to 8 of mp_thompson: warm-rain rates, the per-level collection, melting and
// ice-phase rates, the conservation limits and the tendencies with the number bounds. Reads
// the level state and diagnostics of the first preparation, and the lookup indices and F_dep
// that the rates of a level with hydrometeors read (mp_thompson sets them by
// thompson_indices before this call); writes c.rate (already zeroed), c.Dmc, c.snow_vboost
// and the tendencies (already zeroed). A level at rest only matches its zero transfers, and
// with rest_rates false leaves its rates as they are, unread (the rates of such levels need
// then not be zeroed). Uses c.dt, c.rdt, c.eqtset, c.kbot, c.ktop and the input column c.col_*.
void thompson_rates(ThompsonColumn& c, bool rest_rates = true);

// The lookup indices of level k, and its deposition prefactor where ice, snow or graupel
// is present (no other level reads it). With all false only the indices its rates read.
void thompson_indices(ThompsonColumn& c, int k, bool all = true);

// Saturation mixing ratios over liquid water and over ice.
using ko5::rslf;
using ko5::rsif;

// Bin of a decade-built array for X: exponent e0 of the first entry, n_max entries.
int decade_bin(float x, int e0, int n_max);
int decade_bin(double x, int e0, int n_max);

// exp(x) for |x| < 80 within a relative 1e-6: 2^n times a Taylor polynomial of 2^f,
// f = x log2(e) - n in (-1, 1). Only screens levels (below); no result keeps it.
inline float exp_screen(float x) {
  const float y = x * 1.44269504f;
  const int n = static_cast<int>(y);
  const float g = (y - static_cast<float>(n)) * 0.693147181f;
  const float p =
      1.0f + g * (1.0f + g * (0.5f + g * (1.6666667e-1f + g * (4.1666668e-2f +
      g * (8.3333338e-3f + g * (1.3888889e-3f + g * (1.9841270e-4f + g * 2.4801587e-5f)))))));
  return p * std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
}

// 1 when a level of temperature t, pressure p and vapour qv_in (floored at 1e-10) is below
// ice saturation by more than 0.1 %, far beyond the error of the screen (a few parts in a
// million); the vapour pressure over ice below 0 C and over water above, as rsif and rslf.
inline int level_clear(float t, float p, float qv_in) {
  // without branches, so that a loop over levels or columns runs in vector registers
  const float qv = 1.0e-10f > qv_in ? 1.0e-10f : qv_in;
  const bool cold = t - T_0 <= 0.0f;
  const float a = cold ? 21.874557f : 17.67f, b = cold ? 7.66f : 29.65f;
  const float x = (t - T_0) * a / (t - b);
  const int in_range = static_cast<int>(x > -80.0f) & static_cast<int>(x < 80.0f);
  const float xr = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) &
                                        (0u - static_cast<std::uint32_t>(in_range)));  // or +0
  const float es = 611.2f * exp_screen(xr);
  // qv < 0.999 qs with qs = 0.62197185 es / (p - es), p - es > 0.5 p
  return in_range & static_cast<int>(es < 0.5f * p) &
         static_cast<int>(qv * (p - es) < 0.999f * 0.62197185f * es);
}

// True when mp_thompson would leave the column c.col_* as it is, without sources or
// surface amounts: every content and number is +0 and every level is well below ice
// saturation. Reads col_qv, col_t, col_p and the species only.
bool column_at_rest(ThompsonColumn& c, int kbot, int ktop);

// The single-column scheme on c.col_* (levels kbot..ktop); adds to the surface amounts.
void mp_thompson(ThompsonColumn& c, float& sfc_rain, float& sfc_snow, float& sfc_graupel,
                 float& sfc_ice, int kbot, int ktop, float dt, int icol, int jcol, int eqtset);

// Constant-density saturation adjustment of one point; stops the run after 100 steps
// without convergence.
void satadj3(float& t, float& p, float& qv, float& qc, const float& qr, const float& qi,
             const float& qs, const float& qg, const float& rho);

// Radar constants, Simpson weights, optics strings and the 50 snow and graupel bins of the
// reflectivity (set by radar_init); radar_debug receives the optics' messages.
extern std::complex<double> m_w_0, m_i_0;
extern double k_w, pi5, lamda4;
extern Vec1<double, 51> simpson;
extern Vec1<double, 50> xxds, xdts, xxdg, xdtg;
extern Vec1<double, 51> xxdx;
extern char mixingrulestring_s[20], mixingrulestring_g[20], matrixstring_s[20], matrixstring_g[20],
    inclusionstring_s[20], inclusionstring_g[20], hoststring_s[20], hoststring_g[20],
    hostmatrixstring_s[20], hostmatrixstring_g[20], hostinclusionstring_s[20],
    hostinclusionstring_g[20];
extern char radar_debug[256];

// 10-cm reflectivity (dBZ) of one column; every array is indexed by level k (kbot..ktop).
void calc_refl10cm(const float* qv, const float* qc, const float* qr, const float* nr,
                   const float* qs, const float* qg, const float* t, const float* p,
                   const float* rho, float* dbz, int kbot, int ktop, int i, int j);

// The scheme over the interior columns of this process; the budget cells take the terms of
// each column and level exactly.
void mp_gt_driver(View<float, 3> qv, View<float, 3> qc, View<float, 3> qr, View<float, 3> qi,
                  View<float, 3> qs, View<float, 3> qg, View<float, 3> ni, View<float, 3> nr,
                  View<const float, 3> th0, View<float, 3> tk, View<const float, 3> pitot,
                  View<const float, 3> prs, View<const float, 3> dzk, float dt,
                  View<float, 3> rain, ExactSum8& tcond, ExactSum8& tevac, ExactSum8& tevar,
                  ExactSum8& train, View<const float, 1> ruh, View<const float, 1> rvh,
                  View<const float, 3> rmh, View<const float, 3> rho, View<const float, 3> rho_w,
                  View<float, 3> dbz, int getdbz);

}  // namespace ko5::module_mp_thompson
