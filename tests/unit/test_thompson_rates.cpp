// Thompson process rates on one-level fixtures: signs and thresholds of the rates, the
// limits that keep every species non-negative, and tendencies that conserve total water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "microphysics/thompson/thompson_column.hpp"
#include "microphysics/thompson/thompson_rates.hpp"
#include "microphysics/thompson/thompson_tables.hpp"

using namespace ko5;
namespace th = ko5::module_mp_thompson;

namespace {

// Constants, bins and every table but the collection sums (those stay zero), once; tables
// another test of this program already built are used as they are.
void build_tables() {
  static const bool done = [] {
    if (!th::allocate_tables()) return true;
    th::set_constants();
    th::set_bins();
    th::zero_tables();
    th::table_efrw();
    th::table_efsw();
    th::radar_init();
    th::freezeh2o();
    th::qi_aut_qs();
    return true;
  }();
  (void)done;
}

// A level state: temperature (K), pressure (Pa), mixing ratios (kg/kg), numbers (per kg).
struct Point {
  float t, p, qv, qc, qi, ni, qr, nr, qs, qg;
};

// Snow moment of order x from the mass moment (the scheme's polynomial fit).
float snow_moment(float x, float tc0, float m2) {
  const float sa[10] = {5.065339f, -0.062659f, -3.032362f, 0.029469f, -0.000285f,
                        0.31255f,  0.000204f,  0.003199f,  0.0f,      -0.015952f};
  const float sb[10] = {0.476221f, -0.015896f, 0.165977f, 0.007468f, -0.000141f,
                        0.060366f, 0.000079f,  0.000594f, 0.0f,      -0.003577f};
  auto poly = [&](const float* s) {
    return s[0] + s[1] * tc0 + s[2] * x + s[3] * tc0 * x + s[4] * tc0 * tc0 + s[5] * x * x +
           s[6] * tc0 * tc0 * x + s[7] * tc0 * x * x + s[8] * tc0 * tc0 * tc0 + s[9] * x * x * x;
  };
  return std::pow(10.0f, poly(sa)) * std::pow(m2, poly(sb));
}

// One-level column prepared as the scheme does before its rates (first preparation,
// thermodynamics, size distributions, indices); rates and tendencies zero.
th::ThompsonColumn make_level(const Point& s, float dt = 20.0f, int eqtset = 1) {
  build_tables();
  th::ThompsonColumn c;
  c.resize(1);
  c.rate.resize(3);
  c.kbot = c.ktop = 1;
  c.dt = dt;
  c.rdt = 1.0f / dt;
  c.eqtset = eqtset;
  const int k = 1;
  const float rho = 0.622f * s.p / ((0.622f + s.qv) * th::R * s.t);
  c.col_t[k] = s.t, c.col_p[k] = s.p, c.col_rho[k] = rho, c.col_qv[k] = s.qv;
  c.col_qc[k] = s.qc, c.col_qi[k] = s.qi, c.col_ni[k] = s.ni, c.col_qr[k] = s.qr;
  c.col_nr[k] = s.nr, c.col_qs[k] = s.qs, c.col_qg[k] = s.qg, c.col_dz[k] = 200.0f;
  c.temp[k] = s.t, c.pres[k] = s.p, c.rho[k] = rho, c.qv[k] = std::max(1.0e-10f, s.qv);
  auto content = [&](float q, float& r, char& has) {
    has = q > th::R1;
    r = has ? q * rho : th::R1;
  };
  content(s.qc, c.rc[k], c.has_c[k]);
  content(s.qi, c.ri[k], c.has_i[k]);
  content(s.qr, c.rr[k], c.has_r[k]);
  content(s.qs, c.rs[k], c.has_s[k]);
  content(s.qg, c.rg[k], c.has_g[k]);
  c.ni[k] = c.has_i[k] ? std::max(th::R2, s.ni * rho) : th::R2;
  c.nr[k] = c.has_r[k] ? std::max(th::R2, s.nr * rho) : th::R2;

  const float t = s.t, tc = t - th::T_0, p = s.p;
  c.qsat_liq[k] = th::rslf(p, t);
  c.dqvs0[k] = std::max(0.0f, th::rslf(p, 273.15f) - c.qv[k]);
  c.qsat_ice[k] = tc <= 0.0f ? th::rsif(p, t) : c.qsat_liq[k];
  c.sat_liq[k] = c.qv[k] / c.qsat_liq[k];
  c.ssat_liq[k] = c.sat_liq[k] - 1.0f;
  c.sat_ice[k] = c.qv[k] / c.qsat_ice[k];
  c.ssat_ice[k] = c.sat_ice[k] - 1.0f;
  c.vfac[k] = std::sqrt(th::RHO_NOT / rho);
  c.vfac2[k] = std::sqrt(c.vfac[k]);
  c.diffv[k] = 2.11e-5f * std::pow(t / 273.15f, 1.94f) * (101325.0f / p);
  c.visc[k] = (1.718f + 0.0049f * tc - (tc < 0.0f ? 1.2e-5f * tc * tc : 0.0f)) * 1.0e-5f;
  c.rcpm[k] = 1.0f / ((1.0f + 0.887f * c.qv[k]) * th::Cp);
  c.svis[k] = std::sqrt(rho / c.visc[k]);
  c.lv[k] = th::lvap0 - 2112.0f * tc;
  c.kair[k] = (5.69f + 0.0168f * tc) * 1.0e-5f * 418.936f;
  c.cvm[k] = 1408.5f * s.qv + 716.96f + 4190.0f * (s.qc + s.qr) + 2106.0f * (s.qi + s.qs + s.qg);

  if (c.has_s[k]) {
    const float tc0 = std::min(-0.1f, tc), m2 = c.rs[k] * th::oams;
    c.snow_m2[k] = m2;
    c.snow_m0[k] = snow_moment(0.0f, tc0, m2);
    c.snow_m1[k] = snow_moment(1.0f, tc0, m2);
    c.snow_m3[k] = snow_moment(th::cse(1), tc0, m2);
    c.snow_m255[k] = snow_moment(th::cse(13), tc0, m2);
    c.snow_m1775[k] = snow_moment(th::cse(16), tc0, m2);
  }
  // Graupel: intercept 4e6 limited to 3e6 (exponential, as in the scheme's bounds).
  const double n0e = 3.0e6;
  const double lame = std::pow(n0e * th::am_g * th::cgg(1) / c.rg[k], 0.25);
  const double lamg = lame * std::pow(th::cgg(3) * th::ogg2 * th::ogg1, th::obmg);
  c.inv_lam_g[k] = 1.0 / lamg;
  c.N0g[k] = n0e / (th::cgg(2) * lame) * std::pow(lamg, static_cast<double>(th::cge(2)));
  const float lamr = std::pow(th::am_r * th::crg(3) * th::org2 * c.nr[k] / c.rr[k], th::obmr);
  c.inv_lam_r[k] = 1.0 / lamr;
  c.Dmv[k] = static_cast<float>(3.672 / lamr);
  c.N0r[k] = c.nr[k] * th::org2 * std::pow(lamr, th::cre(2));
  th::thompson_indices(c, k);
  c.Dmc[k] = th::D0c;
  c.snow_vboost[k] = 1.5f;
  return c;
}

// Total water tendency and the largest single term of it.
void water_budget(const th::ThompsonColumn& c, double& sum, double& scale) {
  const int k = 1;
  const double d[6] = {c.dqv[k], c.dqc[k], c.dqi[k], c.dqr[k], c.dqs[k], c.dqg[k]};
  sum = 0.0;
  scale = 0.0;
  for (double x : d) {
    sum += x;
    scale = std::max(scale, std::fabs(x));
  }
}

// Replaces one table entry for the lifetime of the guard.
struct TableEntry {
  double* p;
  double old;
  TableEntry(double& e, double v) : p(&e), old(e) { e = v; }
  ~TableEntry() { *p = old; }
};

}  // namespace

// ---- warm rain

TEST(ThompsonRates, SelfCollectionTurnsIntoBreakUpNearOnePointNineMillimetres) {
  struct Row {
    float dmv;
    int sign;
  } rows[] = {{4.0e-5f, 0},  {5.0e-5f, 0},   {5.1e-5f, 1}, {1.0e-3f, 1},
              {1.89e-3f, 1}, {1.92e-3f, -1}, {2.4e-3f, -1}};
  // 1.6e-3 + ln 2 / 2300
  EXPECT_NEAR(1.6e-3 + std::log(2.0) / 2300.0, 1.9014e-3, 1e-7);
  for (const Row& r : rows) {
    auto c = make_level({290.0f, 9.0e4f, 0.01f, 0, 0, 0, 1.0e-3f, 1.0e3f, 0, 0});
    c.Dmv[1] = r.dmv;
    th::warm_rain_rates(c, 1);
    const double v = c.rate.selfc_nr[1];
    if (r.sign == 0) {
      EXPECT_EQ(v, 0.0) << r.dmv;
    } else if (r.sign > 0) {
      EXPECT_GT(v, 0.0) << r.dmv;
    } else {
      EXPECT_LT(v, 0.0) << r.dmv;
    }
  }
}

TEST(ThompsonRates, AutoconversionOnlyAboveItsContentAndDropletSize) {
  struct Row {
    float qc;  // kg/kg at rho about 1.08
    bool converts;
  } rows[] = {{5.0e-9f, false}, {9.0e-6f, false}, {2.0e-3f, true}, {4.0e-3f, true}};
  for (const Row& r : rows) {
    auto c = make_level({290.0f, 9.0e4f, 0.012f, r.qc, 0, 0, 0, 0, 0, 0});
    th::warm_rain_rates(c, 1);
    const double a = c.rate.auto_qr[1];
    if (!r.converts) {
      EXPECT_EQ(a, 0.0) << r.qc;
      EXPECT_EQ(c.rate.auto_nr[1], 0.0);
      continue;
    }
    EXPECT_GT(a, 0.0) << r.qc;
    EXPECT_LE(a, static_cast<double>(c.rc[1] * c.rdt));
    const float xdiv = th::am_r * th::mu_c * 5.0e-5f * 5.0e-5f * 5.0e-5f;
    EXPECT_EQ(c.rate.auto_nr[1], a / static_cast<double>(xdiv));
  }
  // ten times more cloud water converts faster
  auto lo = make_level({290.0f, 9.0e4f, 0.012f, 1.0e-3f, 0, 0, 0, 0, 0, 0});
  auto hi = make_level({290.0f, 9.0e4f, 0.012f, 3.0e-3f, 0, 0, 0, 0, 0, 0});
  th::warm_rain_rates(lo, 1);
  th::warm_rain_rates(hi, 1);
  EXPECT_GT(hi.rate.auto_qr[1], lo.rate.auto_qr[1]);
}

TEST(ThompsonRates, DropletsOfAMicrometreOrLessCollectNothing) {
  // a trace of cloud water: median-volume diameter at the 1 um floor
  auto c = make_level({272.0f, 9.0e4f, 0.004f, 1.0e-11f, 0, 0, 1.0e-3f, 2.0e3f, 1.0e-3f, 1.0e-3f});
  th::warm_rain_rates(c, 1);
  EXPECT_LE(c.Dmc[1], 1.0e-6f);
  th::collection_rates(c, 1);
  EXPECT_EQ(c.rate.accr_qr[1], 0.0);
  EXPECT_EQ(c.rate.rime_qs[1], 0.0);
  EXPECT_EQ(c.rate.rime_qg[1], 0.0);
  EXPECT_EQ(c.rate.auto_qr[1], 0.0);
}

TEST(ThompsonRates, DropletIndexStaysWithinTheEfficiencyTables) {
  EXPECT_EQ(th::droplet_bin(1.0000001e-6f), 1);
  EXPECT_EQ(th::droplet_bin(5.55e-5f), 55);
  EXPECT_EQ(th::droplet_bin(1.0e-4f), 100);
  EXPECT_EQ(th::droplet_bin(2.5e-4f), 100);
  // dense cloud water (0.1 kg m-3): droplets above 100 um, accretion and riming still bounded
  auto c = make_level({272.0f, 9.0e4f, 0.004f, 0.09f, 0, 0, 2.0e-3f, 3.0e3f, 2.0e-3f, 2.0e-3f});
  th::warm_rain_rates(c, 1);
  ASSERT_GT(c.Dmc[1], 1.0e-4f);
  th::collection_rates(c, 1);
  for (double v : {c.rate.accr_qr[1], c.rate.rime_qs[1], c.rate.rime_qg[1]}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0);
  }
  EXPECT_GT(c.rate.accr_qr[1], 0.0);
  EXPECT_LE(c.rate.accr_qr[1], static_cast<double>(c.rc[1] * c.rdt));
}

// ---- melting and collisions at or above freezing

TEST(ThompsonRates, SnowDoesNotMeltWhenEvaporationOutweighsConduction) {
  // dry air just above freezing: vapour deficit cooling exceeds the conduction
  auto dry = make_level({274.0f, 9.0e4f, 0.0015f, 0, 0, 0, 0, 0, 1.0e-3f, 1.0e-3f});
  ASSERT_GT(2.5e6f * dry.diffv[1] * dry.dqvs0[1], (274.0f - th::T_0) * dry.kair[1]);
  th::warm_rain_rates(dry, 1);
  th::collection_rates(dry, 1);
  EXPECT_EQ(dry.rate.melt_qs[1], 0.0);
  EXPECT_EQ(dry.rate.melt_qg[1], 0.0);
  EXPECT_LT(dry.rate.dep_qs[1], 0.0);  // sublimates instead
  EXPECT_LT(dry.rate.dep_qg[1], 0.0);
  // moist warm air: both melt, within the content per step, with drops created
  auto wet = make_level({275.5f, 9.0e4f, 0.0053f, 0, 0, 0, 0, 0, 1.0e-3f, 1.0e-3f});
  th::warm_rain_rates(wet, 1);
  th::collection_rates(wet, 1);
  EXPECT_GT(wet.rate.melt_qs[1], 0.0);
  EXPECT_GT(wet.rate.melt_qg[1], 0.0);
  EXPECT_LE(wet.rate.melt_qs[1], static_cast<double>(wet.rs[1] * wet.rdt));
  EXPECT_LE(wet.rate.melt_qg[1], static_cast<double>(wet.rg[1] * wet.rdt));
  EXPECT_GT(wet.rate.melt_nr_s[1], 0.0);
  EXPECT_GT(wet.rate.melt_nr_g[1], 0.0);
  // warm enough: melted snow and graupel make no new drops
  auto hot = make_level({282.0f, 9.0e4f, 0.008f, 0, 0, 0, 0, 0, 1.0e-3f, 1.0e-3f});
  th::warm_rain_rates(hot, 1);
  th::collection_rates(hot, 1);
  EXPECT_GT(hot.rate.melt_qs[1], 0.0);
  EXPECT_EQ(hot.rate.melt_nr_s[1], 0.0);
  EXPECT_EQ(hot.rate.melt_nr_g[1], 0.0);
}

// Melted snow makes new drops up to 3.5 C and melted graupel up to 7.5 C: 0.1 K either side
// of each limit, in near-saturated air where both melt.
TEST(ThompsonRates, MeltingMakesNewDropsOnlyBelowItsTemperatureLimits) {
  struct Case {
    float tc, qv;
    bool snow_drops, graupel_drops;
  };
  const Case cases[] = {
      {3.4f, 0.0055f, true, true},
      {3.6f, 0.0055f, false, true},
      {7.4f, 0.0070f, false, true},
      {7.6f, 0.0070f, false, false},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(testing::Message() << "T - T0 " << e.tc);
    auto c = make_level({th::T_0 + e.tc, 9.0e4f, e.qv, 0, 0, 0, 0, 0, 1.0e-3f, 1.0e-3f});
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    ASSERT_GT(c.rate.melt_qs[1], 0.0);
    ASSERT_GT(c.rate.melt_qg[1], 0.0);
    EXPECT_EQ(c.rate.melt_nr_s[1] > 0.0, e.snow_drops);
    EXPECT_EQ(c.rate.melt_nr_g[1] > 0.0, e.graupel_drops);
  }
}

TEST(ThompsonRates, RimeAboveFreezingGoesToRainOnlyWithLongSteps) {
  for (float dt : {60.0f, 120.0f, 121.0f, 300.0f}) {
    auto c = make_level({275.0f, 9.0e4f, 0.0055f, 1.0e-3f, 0, 0, 0, 0, 1.0e-3f, 1.0e-3f}, dt);
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    if (dt > 120.0f) {
      EXPECT_EQ(c.rate.rime_qs[1], 0.0) << dt;
      EXPECT_EQ(c.rate.rime_qg[1], 0.0) << dt;
      EXPECT_GT(c.rate.accr_qr[1], 0.0) << dt;
    } else {
      EXPECT_GT(c.rate.rime_qs[1], 0.0) << dt;
      EXPECT_GT(c.rate.rime_qg[1], 0.0) << dt;
      EXPECT_EQ(c.rate.accr_qr[1], 0.0) << dt;  // no rain on the level
    }
  }
}

TEST(ThompsonRates, CollisionsAboveFreezingMoveMassOneForOne) {
  auto c = make_level({276.0f, 9.0e4f, 0.006f, 0, 0, 0, 2.0e-3f, 2.0e3f, 1.0e-3f, 1.0e-3f});
  const int bs = c.bin_s[1], bt = c.bin_t[1], bn = c.bin_n0r[1], br = c.bin_r[1];
  const int bng = c.bin_n0g[1], bg = c.bin_g[1];
  // collision sums larger than the snow and graupel held: both bounded and matched
  TableEntry e1(th::tcs_racs1(bs, bt, bn, br), 1.0);
  TableEntry e2(th::tcg_racg(bng, bg, bn, br), 1.0);
  TableEntry e3(th::tnr_racs2(bs, bt, bn, br), 1.0e9);
  th::thompson_rates(c);
  const auto& r = c.rate;
  EXPECT_LT(r.rsc_qs[1], 0.0);
  EXPECT_EQ(r.rsc_qr[1], -r.rsc_qs[1]);
  EXPECT_EQ(r.rsc_qg[1], 0.0);
  EXPECT_GT(r.rgc_qr[1], 0.0);
  EXPECT_EQ(r.rgc_qg[1], -r.rgc_qr[1]);
  EXPECT_EQ(r.rgc_nr[1], 0.0);
  EXPECT_LE(r.rsc_nr[1], static_cast<double>(c.nr[1] * c.rdt));
  EXPECT_GE(c.col_qs[1] + c.dt * c.dqs[1], -1.0e-9f);
  EXPECT_GE(c.col_qg[1] + c.dt * c.dqg[1], -1.0e-9f);
  double sum, scale;
  water_budget(c, sum, scale);
  EXPECT_LE(std::fabs(sum), 1.0e-6 * scale);
  EXPECT_LT(c.dtemp[1], 0.0);  // melting by collisions cools
}

// ---- below freezing

TEST(ThompsonRates, SplinterFactorWindow) {
  struct Row {
    float tc, f;
  } rows[] = {{-1.0f, 0.0f},         {-2.0f, 0.0f},   {-3.0f, 0.0f},
              {-4.0f, 1.75e8f},      {-5.0f, 3.5e8f}, {-6.0f, 2.3333334e8f},
              {-7.9f, 1.1666667e7f}, {-8.0f, 0.0f},   {-20.0f, 0.0f},
              {-5.3f, 3.15e8f},      {-8.6f, 0.0f}};
  for (const Row& r : rows) EXPECT_NEAR(th::splinter_factor(r.tc), r.f, 2.0e-6 * 3.5e8) << r.tc;
  // through the rates: splinters in proportion to the graupel rime
  for (float tc : {-2.0f, -4.0f, -6.0f, -8.0f}) {
    auto c = make_level({th::T_0 + tc, 8.0e4f, 0.004f, 5.0e-4f, 0, 0, 0, 0, 0, 2.0e-3f});
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    const auto& r = c.rate;
    ASSERT_GT(r.rime_qg[1], 0.0) << tc;
    EXPECT_NEAR(r.hm_ni[1] / r.rime_qg[1], th::splinter_factor(tc), 1.0) << tc;
    EXPECT_EQ(r.hm_qi[1], r.hm_ni[1] * static_cast<double>(th::xm0i));
    EXPECT_NEAR(r.hm_qg[1] + r.hm_qs[1], r.hm_qi[1], 1e-12 * r.hm_qi[1] + 1e-30);
  }
}

TEST(ThompsonRates, NucleationNeverPassesItsConcentrationOrTheVapourExcess) {
  struct Row {
    float t, qv, qi, ni;
  } rows[] = {{250.0f, 8.0e-4f, 0, 0},
              {240.0f, 5.0e-4f, 1.0e-6f, 1.0e3f},
              {258.0f, 2.0e-3f, 1.0e-6f, 10.0f},
              {230.0f, 4.0e-4f, 0, 0},
              {255.0f, 1.3e-3f, 1.0e-5f, 2.0e5f}};
  for (const Row& s : rows) {
    auto c = make_level({s.t, 6.0e4f, s.qv, 0, s.qi, s.ni, 0, 0, 0, 0});
    ASSERT_GT(c.ssat_ice[1], 0.0f);
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    const auto& r = c.rate;
    const double nc = std::min(2.5e5, 5.0 * std::exp(0.304 * (273.15 - s.t)));
    const double n = c.ni[1] + (r.frz_ni[1] + r.cfrz_ni[1] + r.nuc_ni[1]) * c.dt;
    EXPECT_LE(n, std::max(nc, static_cast<double>(c.ni[1])) * (1.0 + 1e-6)) << s.t;
    const double dmax = (c.qv[1] - c.qsat_ice[1]) * c.rho[1] * c.rdt * 0.999;
    EXPECT_LE(r.nuc_qi[1], dmax * (1.0 + 1e-6)) << s.t;
    EXPECT_GE(r.nuc_qi[1], 0.0);
  }
}

// Nucleation against its closed form: with no ice and no frozen drops the level gets the
// concentration min(2.5e5, 5 exp(0.304 (273.15 - T))) m-3 within the step, crystals of
// 1e-12 kg, only at an ice supersaturation of 25 % or beyond or with liquid supersaturation
// below 261.15 K; at 190 K the vapour excess (99.9 % of it) bounds the nucleated mass and the
// number follows it. Vapour is given as a multiple of the level's saturation. 4-byte
// arithmetic of the exponential and the excess leaves 3e-6; tolerance 2e-5.
TEST(ThompsonRates, NucleationGatesAndConcentrationFromTheirClosedForms) {
  struct Row {
    float t, p, sat;  // temperature, pressure, vapour over ice (true) or liquid saturation
    bool over_ice;
    double n;  // nucleated number within the step (m-3); < 0: bounded by the vapour
  } rows[] = {
      {248.0f, 6.0e4f, 1.26f, true, 5.0 * std::exp(0.304 * 25.15)},  // 25 % over ice
      {248.0f, 6.0e4f, 1.24f, true, 0.0},                           // below 25 %
      {260.0f, 7.0e4f, 1.001f, false, 5.0 * std::exp(0.304 * 13.15)},
      {262.0f, 7.0e4f, 1.001f, false, 0.0},  // liquid supersaturation too warm
      {225.0f, 4.0e4f, 1.3f, true, 2.5e5},   // concentration at its cap
      {190.0f, 2.0e4f, 1.3f, true, -1.0},    // mass bounded by the vapour excess
  };
  for (const Row& w : rows) {
    const float qs = w.over_ice ? th::rsif(w.p, w.t) : th::rslf(w.p, w.t);
    auto c = make_level({w.t, w.p, w.sat * qs, 0, 0, 0, 0, 0, 0, 0});
    if (w.over_ice) ASSERT_LT(c.ssat_liq[1], 0.0f) << w.t;  // ice gate alone
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    const auto& r = c.rate;
    double want = w.n / c.dt;
    if (w.n < 0.0) {
      want = 0.999 * (c.qv[1] - c.qsat_ice[1]) * c.rho[1] / c.dt / 1.0e-12;
      ASSERT_LT(want * c.dt, 2.5e5) << "the vapour bound must act";
    }
    EXPECT_NEAR(r.nuc_ni[1], want, 2e-5 * want) << w.t << " K";
    EXPECT_NEAR(r.nuc_qi[1], 1.0e-12 * want, 2e-5 * 1.0e-12 * want) << w.t << " K";
  }
}

// Vapour limit of the step: ice and snow, each growing at most by the excess, together take
// exactly 99.9 % of the excess over ice saturation (4-byte scaling: 1e-6 seen, tol 1e-5).
TEST(ThompsonRates, DepositionOnIceAndSnowTogetherTakesTheVapourExcessLess0Point1Percent) {
  const float t = 250.0f, p = 6.0e4f, qsi = th::rsif(p, t);
  auto c = make_level({t, p, 1.01f * qsi, 0, 1.0e-3f, 1.0e7f, 0, 0, 3.0e-3f, 0}, 60.0f);
  ASSERT_LT(c.ssat_liq[1], 0.0f);
  th::thompson_rates(c);
  const auto& r = c.rate;
  const double dep = r.nuc_qi[1] + r.dep_qi[1] + r.dep_qs_i[1] + r.dep_qs[1] + r.dep_qg[1];
  const double excess = (c.qv[1] - c.qsat_ice[1]) * c.rho[1] / c.dt;
  // both take a share: the sum, not one sink at its own bound, meets the limit
  ASSERT_GT(r.dep_qs[1], 0.1 * excess);
  ASSERT_GT(r.dep_qi[1] + r.dep_qs_i[1], 0.1 * excess);
  EXPECT_NEAR(dep, 0.999 * excess, 1e-5 * excess);
}

// Cloud-ice number after the step held to the mean size 4/lambda of 20 um or 300 um: an
// exponential population of mass 466.00293 D^3 (ice of 890 kg m-3) and slope lambda holds
// N = m lambda^3 / (6 466.00293), m the ice content after the step (closed form). A
// population of 21 um at ice saturation keeps its size (a bound at 22 um would move its
// number by 13 %), one of 19 um is brought to 20 um (a mean size of 4.4/lambda would keep
// it, 17 % off); dense ones of 50 um are held to 2.5e5 m-3 alone, from far above it and from
// 2.6e5 m-3 (a cap of 2.75e5 would keep them). Crystals of 440 um keep
// about 72 % of their size where the largest turn into snow, 317 um: brought to 300 um (a
// bound at 330 um would keep them, 17 % off). 4-byte tendencies leave 5e-6 of the number;
// tolerance 2e-5.
TEST(ThompsonRates, IceNumberHeldToTheSizeBoundsOfTwentyAndThreeHundredMicrometres) {
  struct Row {
    float qi, d0;  // content (kg/kg) and mean size 4/lambda (m) before the step
    double d;      // mean size after the step
  } rows[] = {{5.0e-9f, 6.0e-6f, 2.0e-5}, {3.0e-7f, 6.0e-4f, 3.0e-4}, {3.0e-7f, 4.4e-4f, 3.0e-4},
              {5.0e-9f, 2.1e-5f, 2.1e-5}, {5.0e-9f, 1.9e-5f, 2.0e-5}, {2.0e-7f, 6.0e-6f, 2.0e-5},
              {1.0e-4f, 5.0e-5f, 5.0e-5}, {1.7e-6f, 5.0e-5f, 5.0e-5}};
  auto number = [](double m, double d) { return m * std::pow(4.0 / d, 3) / (6.0 * 466.00293); };
  for (const Row& w : rows) {
    const float t = 250.0f, p = 6.0e4f;
    const float ni = static_cast<float>(number(w.qi, w.d0));
    auto c = make_level({t, p, th::rsif(p, t), 0, w.qi, ni, 0, 0, 0, 0});
    th::thompson_rates(c);
    const double rho = c.rho[1];
    const double mi = (c.col_qi[1] + c.dt * c.dqi[1]) * rho;
    const double n = (c.col_ni[1] + c.dt * c.dni[1]) * rho;
    ASSERT_GT(mi, 0.2 * w.qi * rho);
    const double want = std::min(2.5e5, number(mi, w.d));  // at most 2.5e5 m-3
    EXPECT_NEAR(n, want, 2e-5 * want) << "size " << w.d0 << " to " << w.d;
  }
}

// Rain number after the step held to median-volume diameters 3.672 / lambda of 2.5 mm and
// 37.5 um: an exponential population of mass 523.5988 D^3 (water) holds N = m lambda^3 /
// (6 523.5988), m the rain content after the step (closed form). Populations of 2.4 mm and
// 40 um within one-second steps keep their number to 0.25 % (self-collection); a bound 10 %
// off would move it by 11 % or more. 4-byte tendencies leave 2e-7 at the bounds; tolerance
// 2e-5 there, 5e-3 for the kept ones.
TEST(ThompsonRates, RainNumberHeldToItsMedianVolumeDiameterBounds) {
  struct Row {
    float qr;          // content (kg/kg) before the step
    double dmv0, dmv;  // median-volume diameter before and after the step
    float dt;
  } rows[] = {{1.0e-3f, 2.7e-3, 2.5e-3, 20.0f},
              {1.0e-5f, 2.5e-5, 3.75e-5, 20.0f},
              {1.0e-3f, 2.4e-3, 2.4e-3, 1.0f},
              {1.0e-5f, 4.0e-5, 4.0e-5, 1.0f}};
  auto number = [](double m, double d) { return m * std::pow(3.672 / d, 3) / (6.0 * 523.5988); };
  for (const Row& w : rows) {
    const float t = 285.0f, p = 9.0e4f;
    const float nr = static_cast<float>(number(w.qr, w.dmv0));
    auto c = make_level({t, p, th::rslf(p, t), 0, 0, 0, w.qr, nr, 0, 0}, w.dt);
    th::thompson_rates(c);
    const double rho = c.rho[1];
    const double mr = (c.col_qr[1] + c.dt * c.dqr[1]) * rho;
    const double n = (c.col_nr[1] + c.dt * c.dnr[1]) * rho;
    ASSERT_GT(mr, 0.5 * w.qr * rho);
    const double want = number(mr, w.dmv), tol = w.dmv == w.dmv0 ? 5e-3 : 2e-5;
    EXPECT_NEAR(n, want, tol * want) << "size " << w.dmv0 << " to " << w.dmv;
  }
}

TEST(ThompsonRates, CloudIceGoesToSnowAboveAMillimetreAndNotBelowTwentyMicrometres) {
  // one crystal per litre of 1e-4 kg m-3: diameter well above 1 mm
  auto big = make_level({260.0f, 7.0e4f, 1.0e-3f, 0, 1.0e-4f, 1.0e3f, 0, 0, 0, 0});
  th::warm_rain_rates(big, 1);
  th::collection_rates(big, 1);
  EXPECT_EQ(big.rate.ias_qs[1], static_cast<double>(big.ri[1] * 0.99f * big.rdt));
  EXPECT_EQ(big.rate.ias_ni[1], static_cast<double>(big.ni[1] * 0.95f * big.rdt));
  // many tiny crystals: none goes
  auto small = make_level({260.0f, 7.0e4f, 1.0e-3f, 0, 1.0e-9f, 2.0e5f, 0, 0, 0, 0});
  th::warm_rain_rates(small, 1);
  th::collection_rates(small, 1);
  EXPECT_EQ(small.rate.ias_qs[1], 0.0);
  EXPECT_EQ(small.rate.ias_ni[1], 0.0);
}

TEST(ThompsonRates, DepositionSplitsBetweenIceAndSnowAndSublimationStaysWithIce) {
  auto grow = make_level({255.0f, 6.0e4f, 1.4e-3f, 0, 2.0e-5f, 1.0e5f, 0, 0, 0, 0});
  ASSERT_GT(grow.ssat_ice[1], 0.0f);
  th::warm_rain_rates(grow, 1);
  th::collection_rates(grow, 1);
  EXPECT_GT(grow.rate.dep_qi[1], 0.0);
  EXPECT_GE(grow.rate.dep_qs_i[1], 0.0);
  EXPECT_EQ(grow.rate.dep_ni[1], 0.0);
  auto dry = make_level({255.0f, 6.0e4f, 2.0e-4f, 0, 2.0e-5f, 1.0e5f, 0, 0, 2.0e-5f, 2.0e-5f});
  ASSERT_LT(dry.ssat_ice[1], 0.0f);
  th::warm_rain_rates(dry, 1);
  th::collection_rates(dry, 1);
  const auto& r = dry.rate;
  EXPECT_LT(r.dep_qi[1], 0.0);
  EXPECT_EQ(r.dep_qs_i[1], 0.0);
  EXPECT_LT(r.dep_ni[1], 0.0);
  EXPECT_GE(r.dep_ni[1], static_cast<double>(-dry.ni[1] * dry.rdt));
  EXPECT_LT(r.dep_qs[1], 0.0);
  EXPECT_LT(r.dep_qg[1], 0.0);  // graupel only loses mass below freezing
  auto moist = make_level({255.0f, 6.0e4f, 1.4e-3f, 0, 0, 0, 0, 0, 0, 2.0e-3f});
  th::warm_rain_rates(moist, 1);
  th::collection_rates(moist, 1);
  EXPECT_EQ(moist.rate.dep_qg[1], 0.0);
}

TEST(ThompsonRates, HeavilyRimedSnowBecomesGraupelAndFallsFaster) {
  // much cloud water, slight ice supersaturation: riming far above deposition
  auto c = make_level({268.0f, 8.0e4f, 3.6e-3f, 2.0e-3f, 0, 0, 0, 0, 1.0e-3f, 0});
  th::warm_rain_rates(c, 1);
  th::collection_rates(c, 1);
  const auto& r = c.rate;
  ASSERT_GT(r.dep_qs[1], 1.0e-15);
  ASSERT_GT(r.conv_qg[1], 0.0);
  const double before = r.conv_qg[1] + r.rime_qs[1];
  if (before >= 30.0 * r.dep_qs[1]) {
    EXPECT_NEAR(r.conv_qg[1], 0.75 * before, 1e-6 * before);
    EXPECT_EQ(c.snow_vboost[1], 1.5f);
  } else {
    EXPECT_GT(c.snow_vboost[1], 1.0f);
    EXPECT_LE(c.snow_vboost[1], 1.5f);
  }
  // no riming: the boost is off below freezing
  auto d = make_level({268.0f, 8.0e4f, 3.6e-3f, 0, 0, 0, 0, 0, 1.0e-3f, 0});
  th::warm_rain_rates(d, 1);
  th::collection_rates(d, 1);
  EXPECT_EQ(d.snow_vboost[1], 1.0f);
  EXPECT_EQ(d.rate.conv_qg[1], 0.0);
}

// The rimed-snow rule against its closed form: with rime R and deposition S on snow,
// ratio R/S > 5, the fraction g = 0.05 + 0.028 (ratio - 5) of the rime (at most 0.75) goes
// to graupel and snow falls faster by v = 1.1 + 0.016 (ratio - 5); from a ratio of 30 on,
// g = 0.75 and v = 1.5. Levels of more and more cloud water cover both ranges. The ratio
// is rounded to 4 bytes: 1e-6 of g seen, tolerance 1e-5.
TEST(ThompsonRates, RimedSnowFractionAndSpeedFromTheRimeToDepositionRatio) {
  bool below30 = false, above30 = false;
  for (float qc : {5.0e-4f, 1.0e-3f, 2.0e-3f, 4.0e-3f, 6.0e-3f}) {
    auto c = make_level({268.0f, 8.0e4f, 3.6e-3f, qc, 0, 0, 0, 0, 1.0e-3f, 0});
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    const auto& r = c.rate;
    const double rime = r.conv_qg[1] + r.rime_qs[1], ratio = rime / r.dep_qs[1];
    if (!(ratio > 5.0)) continue;
    const double g = ratio < 30.0 ? std::min(0.75, 0.05 + 0.028 * (ratio - 5.0)) : 0.75;
    const double v = ratio < 30.0 ? std::min(1.5, 1.1 + 0.016 * (ratio - 5.0)) : 1.5;
    (ratio < 30.0 ? below30 : above30) = true;
    EXPECT_NEAR(r.conv_qg[1] / rime, g, 1e-5) << "ratio " << ratio;
    EXPECT_NEAR(c.snow_vboost[1], v, 1e-5) << "ratio " << ratio;
  }
  EXPECT_TRUE(below30);
  EXPECT_TRUE(above30);
}

TEST(ThompsonRates, FreezingOfTracesBelowTheHomogeneousLimit) {
  // cloud water too thin for the freezing table: all of it freezes, with a bounded number
  auto c = make_level({230.0f, 4.0e4f, 1.0e-4f, 5.0e-7f, 0, 0, 5.0e-7f, 1.0e3f, 0, 0});
  ASSERT_LE(c.rc[1], 1.0e-6f);
  th::warm_rain_rates(c, 1);
  th::collection_rates(c, 1);
  const auto& r = c.rate;
  EXPECT_EQ(r.cfrz_qi[1], static_cast<double>(c.rc[1] * c.rdt));
  EXPECT_GT(r.cfrz_ni[1], 0.0);
  EXPECT_LE(r.cfrz_ni[1], static_cast<double>(2.5e8f * c.rdt));
  EXPECT_LE(r.cfrz_ni[1], r.cfrz_qi[1] / 1.9999999920083944e-12);
  EXPECT_EQ(r.frz_qi[1], static_cast<double>(c.rr[1] * c.rdt));
  EXPECT_EQ(r.frz_nr[1], static_cast<double>(c.nr[1] * c.rdt));
  EXPECT_EQ(r.frz_ni[1], r.frz_nr[1]);
}

// ---- limits and tendencies

struct Case {
  const char* name;
  Point s;
  float dt;
  int eqtset;
};

const Case cases[] = {
    {"warm rain", {292.0f, 9.5e4f, 0.014f, 3.0e-3f, 0, 0, 1.0e-4f, 50.0f, 0, 0}, 20.0f, 1},
    {"warm rain, long step",
     {292.0f, 9.5e4f, 0.014f, 3.0e-3f, 0, 0, 2.0e-3f, 2e3f, 0, 0},
     300.0f,
     2},
    {"melting layer",
     {276.0f, 8.5e4f, 0.005f, 1.0e-3f, 0, 0, 1.0e-3f, 1e3f, 2.0e-3f, 3.0e-3f},
     20.0f,
     1},
    {"mixed phase",
     {262.0f, 6.5e4f, 2.6e-3f, 2.0e-3f, 1.0e-4f, 1.0e4f, 1.0e-3f, 1e3f, 1.0e-3f, 2.0e-3f},
     20.0f,
     1},
    {"mixed phase, eqtset 2",
     {262.0f, 6.5e4f, 2.6e-3f, 2.0e-3f, 1.0e-4f, 1.0e4f, 1.0e-3f, 1e3f, 1.0e-3f, 2.0e-3f},
     60.0f,
     2},
    {"thin cloud, heavy rime",
     {266.0f, 7.0e4f, 3.0e-3f, 2.0e-5f, 0, 0, 0, 0, 5.0e-3f, 8.0e-3f},
     120.0f,
     1},
    {"dry ice sublimating",
     {250.0f, 5.0e4f, 1.0e-5f, 0, 1.0e-5f, 1.0e5f, 0, 0, 1.0e-5f, 1.0e-5f},
     300.0f,
     2},
    {"cold supersaturated",
     {240.0f, 4.0e4f, 6.0e-4f, 0, 1.0e-7f, 1.0e5f, 0, 0, 1.0e-6f, 0},
     300.0f,
     1},
    {"homogeneous freezing",
     {232.0f, 3.5e4f, 2.0e-4f, 1.0e-3f, 0, 0, 1.0e-3f, 1e4f, 0, 0},
     10.0f,
     1},
    {"rain freezing",
     {258.0f, 6.0e4f, 1.5e-3f, 0, 1.0e-5f, 1.0e3f, 4.0e-3f, 3e3f, 0, 1.0e-3f},
     30.0f,
     2},
};

TEST(ThompsonRates, LimitsKeepEverySpeciesNonNegativeAndTendenciesConserveWater) {
  for (const Case& cs : cases) {
    auto c = make_level(cs.s, cs.dt, cs.eqtset);
    th::thompson_rates(c);
    const int k = 1;
    const float dt = c.dt;
    auto after = [&](float q, float dq) { return q + dt * dq; };
    // every species stays non-negative within 4-byte rounding of the limits
    const float col[6] = {c.col_qv[k], c.col_qc[k], c.col_qi[k],
                          c.col_qr[k], c.col_qs[k], c.col_qg[k]};
    const float ten[6] = {c.dqv[k], c.dqc[k], c.dqi[k], c.dqr[k], c.dqs[k], c.dqg[k]};
    for (int n = 0; n < 6; ++n) {
      EXPECT_GE(after(col[n], ten[n]), -1.0e-6f * col[n] - 1.0e-12f) << cs.name << " species " << n;
      EXPECT_TRUE(std::isfinite(ten[n])) << cs.name;
    }
    // the vapour taken by deposition stays within the excess over ice saturation
    const auto& r = c.rate;
    const double dep = r.nuc_qi[k] + r.dep_qi[k] + r.dep_qs_i[k] + r.dep_qs[k] + r.dep_qg[k];
    const double m = (c.qv[k] - c.qsat_ice[k]) * c.rho[k] * c.rdt * 0.999;
    if (dep > 0.0) {
      EXPECT_LE(dep, std::max(0.0, m) * (1.0 + 1e-6) + 1e-15) << cs.name;
    }
    // total water is conserved by the tendencies
    double sum, scale;
    water_budget(c, sum, scale);
    EXPECT_LE(std::fabs(sum), 2.0e-6 * scale + 1e-20) << cs.name;
    // equal and opposite collision transfers
    EXPECT_EQ(r.rgc_qg[k], -r.rgc_qr[k]) << cs.name;
    EXPECT_EQ(r.hm_qi[k], r.hm_qg[k] + r.hm_qs[k]) << cs.name;
    // number bounds: ice at most 2.5e5 m-3, rain Dmv within [37.5 um, 2.5 mm]
    const float rho = c.rho[k];
    const float ni = after(c.col_ni[k], c.dni[k]) * rho;
    EXPECT_LE(ni, 2.5e5f * (1.0f + 1e-5f)) << cs.name;
    EXPECT_GE(ni, -1.0e-3f) << cs.name;
    const float qr = after(c.col_qr[k], c.dqr[k]) * rho;
    const float nr = after(c.col_nr[k], c.dnr[k]) * rho;
    if (qr > 1.0e-12f) {
      ASSERT_GT(nr, 0.0f) << cs.name;
      const float lamr = std::pow(th::am_r * th::crg(3) * th::org2 * nr / qr, th::obmr);
      const float dmv = 3.672f / lamr;
      EXPECT_GE(dmv, 3.75e-5f * 0.999f) << cs.name;
      EXPECT_LE(dmv, 2.5e-3f * 1.001f) << cs.name;
    }
    EXPECT_TRUE(std::isfinite(c.dtemp[k])) << cs.name;
  }
}

TEST(ThompsonRates, CloudWaterDemandBeyondItsContentIsScaledInProportion) {
  // accretion by heavy rain and riming by snow and graupel together
  auto c = make_level({270.0f, 7.0e4f, 3.5e-3f, 2.0e-4f, 0, 0, 8.0e-3f, 2.0e3f, 8.0e-3f, 1.0e-2f},
                      100.0f);
  th::warm_rain_rates(c, 1);
  th::collection_rates(c, 1);
  auto& r = c.rate;
  const double need =
      r.auto_qr[1] + r.cfrz_qi[1] + r.accr_qr[1] + r.rime_qs[1] + r.conv_qg[1] + r.rime_qg[1];
  ASSERT_GT(need, c.rc[1] * c.rdt);  // the fixture asks for more than there is
  std::vector<double*> rates = {&r.auto_qr[1], &r.cfrz_qi[1], &r.accr_qr[1],
                                &r.rime_qs[1], &r.conv_qg[1], &r.rime_qg[1]};
  std::vector<double> before;
  for (double* p : rates) before.push_back(*p);
  th::limit_rates(c, 1);
  const double got =
      r.auto_qr[1] + r.cfrz_qi[1] + r.accr_qr[1] + r.rime_qs[1] + r.conv_qg[1] + r.rime_qg[1];
  EXPECT_NEAR(got, c.rc[1] * c.rdt, 1e-6 * c.rc[1] * c.rdt);
  // every cloud-water sink reduced by the same factor
  double ratio = -1.0;
  int active = 0;
  for (std::size_t n = 0; n < rates.size(); ++n) {
    if (before[n] == 0.0) continue;
    ++active;
    const double q = *rates[n] / before[n];
    EXPECT_LT(q, 1.0);
    if (ratio < 0.0) ratio = q;
    EXPECT_NEAR(q, ratio, 1e-12) << n;
  }
  EXPECT_GE(active, 2);
  th::level_tendencies(c, 1);
  EXPECT_GE(c.col_qc[1] + c.dt * c.dqc[1], -1.0e-6f * c.col_qc[1]);
}

TEST(ThompsonRates, VanishingIceAndRainLoseTheirNumbers) {
  // ice sublimating away within the step; a rain trace frozen entirely below -38 C
  auto c = make_level({250.0f, 5.0e4f, 1.0e-5f, 0, 2.0e-9f, 1.0e3f, 0, 0, 0, 0}, 300.0f);
  th::thompson_rates(c);
  const float mi = (c.col_qi[1] + c.dt * c.dqi[1]) * c.rho[1];
  ASSERT_LE(mi, 1.0e-12f);
  EXPECT_EQ(c.dni[1], -c.col_ni[1] * c.rdt);
  auto d = make_level({232.0f, 3.5e4f, 2.0e-4f, 0, 0, 0, 5.0e-7f, 1.0e3f, 0, 0}, 10.0f);
  th::thompson_rates(d);
  EXPECT_EQ(d.dqr[1], -d.col_qr[1] * d.rdt);
  EXPECT_EQ(d.dnr[1], -d.col_nr[1] * d.rdt);
}

TEST(ThompsonRates, HeatingUsesTheHeatCapacityOfTheEquationSet) {
  const Point s{262.0f, 6.5e4f, 2.6e-3f, 2.0e-3f, 1.0e-4f, 1.0e4f, 1.0e-3f, 1e3f, 1.0e-3f, 2.0e-3f};
  auto a = make_level(s, 20.0f, 1);
  auto b = make_level(s, 20.0f, 2);
  th::thompson_rates(a);
  th::thompson_rates(b);
  // same rates, heating larger at constant volume by about cp/cv
  EXPECT_EQ(a.rate.rime_qg[1], b.rate.rime_qg[1]);
  ASSERT_GT(a.dtemp[1], 0.0f);
  const double ratio = static_cast<double>(b.dtemp[1]) / a.dtemp[1];
  EXPECT_GT(ratio, 1.2);
  EXPECT_LT(ratio, 1.45);
}

TEST(ThompsonRates, CollisionsBelowFreezingKeepWaterWhenTheirBoundsAct) {
  struct Row {
    double racs1, racs2, sacr1, sacr2, racg;
  } rows[] = {{1.0, 0.0, 0.0, 0.0, 1.0},  // rain into graupel beyond the rain held
              {0.0, 1.0, 0.0, 1.0, 0.0},  // set 2: rain to snow beyond the rain held
              {1.0e-6, 1.0e-6, 1.0e-6, 1.0e-6, 1.0e-6}};  // all within the contents
  for (const Row& w : rows) {
    auto c = make_level({265.0f, 7.0e4f, 2.2e-3f, 0, 0, 0, 1.0e-3f, 1.0e3f, 1.0e-3f, 1.0e-3f});
    const int bs = c.bin_s[1], bt = c.bin_t[1], bn = c.bin_n0r[1], br = c.bin_r[1];
    const int bng = c.bin_n0g[1], bg = c.bin_g[1];
    TableEntry e1(th::tmr_racs1(bs, bt, bn, br), w.racs1);
    TableEntry e2(th::tcs_racs1(bs, bt, bn, br), w.racs1);
    TableEntry e3(th::tmr_racs2(bs, bt, bn, br), w.racs2);
    TableEntry e4(th::tcr_sacr1(bs, bt, bn, br), w.sacr1);
    TableEntry e5(th::tcr_sacr2(bs, bt, bn, br), w.sacr2);
    TableEntry e6(th::tmr_racg(bng, bg, bn, br), w.racg);
    TableEntry e7(th::tnr_racg(bng, bg, bn, br), 1.0e12);
    th::thompson_rates(c);
    const auto& r = c.rate;
    EXPECT_LE(r.rsc_qr[1], 0.0);
    EXPECT_GE(r.rsc_qg[1], 0.0);
    EXPECT_LE(r.rsc_qg[1], -(r.rsc_qr[1] + r.rsc_qs[1]) * (1.0 + 1e-12));
    EXPECT_EQ(r.rgc_qg[1], -r.rgc_qr[1]);
    EXPECT_LE(r.rgc_nr[1], static_cast<double>(c.nr[1] * c.rdt));
    for (float q : {c.col_qr[1] + c.dt * c.dqr[1], c.col_qs[1] + c.dt * c.dqs[1],
                    c.col_qg[1] + c.dt * c.dqg[1]}) {
      EXPECT_GE(q, -1.0e-9f);
    }
    double sum, scale;
    water_budget(c, sum, scale);
    EXPECT_LE(std::fabs(sum), 2.0e-6 * scale);
    EXPECT_TRUE(std::isfinite(c.dtemp[1]));
  }
}

// ---- rain-snow and rain-graupel collisions with the collection sums of the level's bins

namespace {

// The collection sums of one rain index km (both builders), the entries before restored when
// the guard ends (other tests of this program expect them as they were).
struct CollectionSums {
  static constexpr int ng = 28 * 28, ns = 28 * 9;
  int km;
  std::vector<std::vector<double>> saved;
  std::vector<double*> qg() {
    return {th::tcg_racg.data(), th::tmr_racg.data(), th::tcr_gacr.data(), th::tnr_racg.data(),
            th::tnr_gacr.data()};
  }
  std::vector<double*> qs() {
    return {th::tcs_racs1.data(), th::tmr_racs1.data(), th::tmr_racs2.data(),
            th::tcr_sacr1.data(), th::tms_sacr1.data(), th::tcr_sacr2.data(),
            th::tnr_racs1.data(), th::tnr_racs2.data(), th::tnr_sacr1.data(),
            th::tnr_sacr2.data()};
  }
  explicit CollectionSums(int km_) : km(km_) {
    for (double* t : qg()) saved.emplace_back(t + km * ng, t + (km + 1) * ng);
    for (double* t : qs()) saved.emplace_back(t + km * ns, t + (km + 1) * ns);
    th::qr_acr_qg_range(km, km + 1);
    th::qr_acr_qs_range(km, km + 1);
  }
  ~CollectionSums() {
    std::size_t n = 0;
    for (double* t : qg()) std::copy(saved[n].begin(), saved[n].end(), t + km * ng), ++n;
    for (double* t : qs()) std::copy(saved[n].begin(), saved[n].end(), t + km * ns), ++n;
  }
};

}  // namespace

// Bins and rates from tests/unit/expected/thompson_collect.py (the level's bins by the decade
// rule, the entries by an independent sum over the bin pairs, then the rate rules with their
// bounds; above freezing also the snow melting with the heat of the collected rain, from
// tests/unit/expected/thompson_rates.py as p - q dqvs0). The rates agree to the entries' 6e-8
// (see test_thompson_tables.cpp) and the bounds' 4-byte contents; the melting to 1e-5.
TEST(ThompsonRates, RainSnowAndRainGraupelCollisionsFromTheCollectionSums) {
  struct Level {
    Point s;
    float dt;
    int bins[6];     // r, n0r, s, t, g, n0g
    double want[9];  // rsc_qr, rsc_qs, rsc_qg, rsc_nr, rgc_qr, rgc_qg, rgc_nr; melt_qs p, q
  } levels[] = {
      // cold, 20 s: rain and the graupel made bounded by the contents
      {{265.0f, 7.0e4f, 2.2e-3f, 0, 0, 0, 1.0e-3f, 1.0e4f, 1.0e-3f, 1.0e-3f}, 20.0f,
       {27, 11, 18, 3, 18, 20},
       {-4.585074203e-05, -5.024698259e-06, 9.170148405e-05, 1.946931837e+02, -1.604820826e-05, 1.604820826e-05, 1.499433743e+01,
        0.000000000e+00, 0.000000000e+00}},
      // cold, 1 s: the table sums themselves
      {{265.0f, 7.0e4f, 2.2e-3f, 0, 0, 0, 1.0e-3f, 1.0e4f, 1.0e-3f, 1.0e-3f}, 1.0f,
       {27, 11, 18, 3, 18, 20},
       {-2.849224528e-04, -5.024698259e-06, 2.899471511e-04, 1.946931837e+02, -1.604820826e-05, 1.604820826e-05, 1.499433743e+01,
        0.000000000e+00, 0.000000000e+00}},
      // colder, other bins; the rain intercept below the first bin
      {{262.0f, 6.5e4f, 1.5e-3f, 0, 0, 0, 3.0e-4f, 3.0e2f, 2.0e-3f, 5.0e-4f}, 1.0f,
       {20, 1, 19, 3, 13, 20},
       {-1.437831354e-04, -1.669781051e-06, 1.454529164e-04, 3.397469273e+01, -5.079114590e-06, 5.079114590e-06, 1.338166221e+00,
        0.000000000e+00, 0.000000000e+00}},
      // above freezing: snow and graupel to rain one for one
      {{276.0f, 8.5e4f, 5.0e-3f, 0, 0, 0, 1.0e-3f, 1.0e4f, 1.0e-3f, 1.0e-3f}, 20.0f,
       {28, 12, 19, 1, 19, 20},
       {-2.296814197e-06, 2.296814197e-06, 0.000000000e+00, 9.059237366e+01, 1.472755437e-05, -1.472755437e-05, 0.000000000e+00,
        2.999235570e-05, 2.816614362e-02}},
  };
  for (const Level& L : levels) {
    auto c = make_level(L.s, L.dt);
    // graupel intercept 2.5e6 (the level's 3e6 lies on a bin edge)
    const double n0g = 2.5e6;
    const double lame = std::pow(n0g * th::am_g * th::cgg(1) / c.rg[1], 0.25);
    const double lamg = lame * std::pow(th::cgg(3) * th::ogg2 * th::ogg1, th::obmg);
    c.inv_lam_g[1] = 1.0 / lamg;
    c.N0g[1] = n0g / (th::cgg(2) * lame) * std::pow(lamg, static_cast<double>(th::cge(2)));
    th::thompson_indices(c, 1);
    const int got_bins[6] = {c.bin_r[1], c.bin_n0r[1], c.bin_s[1],
                             c.bin_t[1], c.bin_g[1],   c.bin_n0g[1]};
    for (int b = 0; b < 6; ++b) ASSERT_EQ(got_bins[b], L.bins[b]) << "bin " << b;
    CollectionSums sums(37 * (L.bins[0] - 1) + L.bins[1] - 1);
    th::collection_rates(c, 1);
    const auto& r = c.rate;
    const double got[7] = {r.rsc_qr[1], r.rsc_qs[1], r.rsc_qg[1], r.rsc_nr[1],
                           r.rgc_qr[1], r.rgc_qg[1], r.rgc_nr[1]};
    for (int q = 0; q < 7; ++q)
      EXPECT_NEAR(got[q], L.want[q], 3e-7 * std::fabs(L.want[q]))
          << "rate " << q << " at " << L.s.t << " K, dt " << L.dt;
    // above freezing the rain collected by snow brings its heat into the snow melting
    const double melt = L.want[7] - L.want[8] * c.dqvs0[1];
    EXPECT_NEAR(r.melt_qs[1], melt, 2e-5 * std::fabs(melt)) << L.s.t << " K";
  }
}

// ---- warm rain, graupel riming and melting against independent values

// Single levels against tests/unit/expected/thompson_rates.py (the processes' formulas in
// 8-byte arithmetic with exact gamma values and the saturation formulas, from the level
// state of make_level). The
// melting terms hold the latent heat of the vapour deficit at 0 C: the table gives p - q
// dqvs0 (q = 0 elsewhere) and the level's dqvs0 is used. The scheme's 4-byte arithmetic
// leaves a few 1e-6 of each rate.
TEST(ThompsonRates, WarmRainRimingMeltingDepositionAndIceCollectionMatchIndependentValues) {
  using R = th::ThompsonRates;
  struct Want {
    std::vector<double> R::*rate;
    double p, q;
  };
  struct Level {
    Point s;
    float dt;
    std::vector<Want> want;
  } levels[] = {
      // rain of 2 mm (break-up), cloud water autoconverting and collected; rain of 0.5 mm;
      // graupel riming and melting; snow and graupel melting; cloud ice collected by snow
      // and by rain; deposition on snow and its sublimation (capacitance 0.3 to 0.5)
      {{288.0f, 90000.0f, 0.01f, 0.0015f, 0.0f, 0.0f, 0.001f, 2000.0f, 0.0f, 0.0f}, 20.0f, {
        {&R::selfc_nr, -5.188826491e-01, 0.000000000e+00},
        {&R::auto_qr, 1.736497648e-07, 0.000000000e+00},
        {&R::auto_nr, 4.421954950e+02, 0.000000000e+00},
        {&R::accr_qr, 8.134102368e-06, 0.000000000e+00},
      }},
      {{290.0f, 95000.0f, 0.012f, 0.003f, 0.0f, 0.0f, 0.0002f, 10000.0f, 0.0f, 0.0f}, 20.0f, {
        {&R::selfc_nr, 2.355984877e+00, 0.000000000e+00},
        {&R::auto_qr, 3.902505257e-06, 0.000000000e+00},
        {&R::auto_nr, 9.937648034e+03, 0.000000000e+00},
        {&R::accr_qr, 4.637429890e-06, 0.000000000e+00},
      }},
      {{276.0f, 85000.0f, 0.004f, 0.001f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.002f}, 20.0f, {
        {&R::auto_qr, 2.533396621e-08, 0.000000000e+00},
        {&R::auto_nr, 6.451241520e+01, 0.000000000e+00},
        {&R::rime_qg, 3.064513134e-06, 0.000000000e+00},
        {&R::melt_qg, 9.953898866e-06, 9.322119230e-03},
        {&R::melt_nr_g, 2.226866047e+00, 2.085525589e+03},
      }},
      {{276.5f, 85000.0f, 0.0042f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.001f, 0.001f}, 20.0f, {
        {&R::melt_qg, 7.297823928e-06, 5.826456181e-03},
        {&R::melt_nr_g, 2.062340333e+00, 1.646536789e+03},
        {&R::melt_qs, 3.536441484e-05, 2.823433608e-02},
        {&R::melt_nr_s, 1.640681083e+00, 1.309891350e+03},
      }},
      {{263.0f, 70000.0f, 0.0015f, 0.0f, 1e-07f, 1000.0f, 0.001f, 10000.0f, 0.001f, 0.0f}, 20.0f, {
        {&R::selfc_nr, 6.988174207e+00, 0.000000000e+00},
        {&R::sci_qs, 6.548358936e-11, 0.000000000e+00},
        {&R::sci_ni, 6.139086502e-02, 0.000000000e+00},
        {&R::rci_qi, 5.269224933e-10, 0.000000000e+00},
        {&R::rci_nr, 5.269224933e+00, 0.000000000e+00},
        {&R::rci_ni, 4.939898375e-01, 0.000000000e+00},
        {&R::rci_qr, 8.803375730e-06, 0.000000000e+00},
        {&R::dep_qs, -1.847076235e-06, 0.000000000e+00},
      }},
      {{253.0f, 50000.0f, 0.00135f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.001f, 0.0f}, 20.0f, {
        {&R::dep_qs, 2.420537574e-07, 0.000000000e+00},
      }},
      {{241.0f, 40000.0f, 0.0004f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0005f, 0.0f}, 20.0f, {
        {&R::dep_qs, -1.696863148e-07, 0.000000000e+00},
      }},
  };
  for (const Level& L : levels) {
    auto c = make_level(L.s, L.dt);
    th::warm_rain_rates(c, 1);
    th::collection_rates(c, 1);
    for (const Want& w : L.want) {
      const double want = w.p - w.q * c.dqvs0[1];
      EXPECT_NEAR((c.rate.*w.rate)[1], want, 2e-5 * std::fabs(want))
          << "level at " << L.s.t << " K, rate " << (&w - L.want.data());
    }
  }
}

// ---- levels without hydrometeors

// thompson_rates passes a level without hydrometeors that nucleates no ice by the stages;
// whether it does or not, every rate, tendency and factor is the one the four stages give,
// bit for bit (the signed zeros of the matched transfers included).
TEST(ThompsonRates, LevelsWithoutHydrometeorsGetWhatTheStagesGive) {
  const float p = 5.0e4f;
  const struct {
    const char* name;
    Point s;
    bool nucleates;
  } cases[] = {
      {"warm, subsaturated", {290.0f, 9.0e4f, 5.0e-3f, 0, 0, 0, 0, 0, 0, 0}, false},
      {"cold, below ice saturation", {255.0f, p, 0.9f * th::rsif(p, 255.0f), 0, 0, 0, 0, 0, 0, 0},
       false},
      {"cold, 30 % above ice saturation",
       {250.0f, p, 1.3f * th::rsif(p, 250.0f), 0, 0, 0, 0, 0, 0, 0}, true},
      {"below -12 C, above water saturation",
       {258.0f, p, 1.01f * th::rslf(p, 258.0f), 0, 0, 0, 0, 0, 0, 0}, true},
      {"traces below the floors",
       {262.0f, p, 1.0e-3f, 1e-13f, 1e-13f, 1.0f, 1e-13f, 1.0f, 1e-13f, 1e-13f}, false},
  };
  auto same = [](auto a, auto b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const auto& cs : cases) {
    auto c = make_level(cs.s);
    auto d = c;
    // without the rates of a level at rest: junk in them must not reach a tendency
    auto e = c;
    const auto re = e.rate.all();
    if (!cs.nucleates)
      for (auto* r : re) (*r)[1] = 1.0e3;
    th::thompson_rates(c);
    th::thompson_rates(e, false);
    th::warm_rain_rates(d, 1);
    th::collection_rates(d, 1);
    th::limit_rates(d, 1);
    th::level_tendencies(d, 1);
    EXPECT_EQ(c.rate.nuc_ni[1] > 0.0, cs.nucleates) << cs.name;
    const auto rc = c.rate.all(), rd = d.rate.all();
    for (int n = 0; n < th::ThompsonRates::count; ++n)
      EXPECT_TRUE(same((*rc[n])[1], (*rd[n])[1])) << cs.name << ", rate " << n;
    const std::vector<float> th::ThompsonColumn::*v[] = {
        &th::ThompsonColumn::dqv, &th::ThompsonColumn::dqc, &th::ThompsonColumn::dqi,
        &th::ThompsonColumn::dni, &th::ThompsonColumn::dqr, &th::ThompsonColumn::dnr,
        &th::ThompsonColumn::dqs, &th::ThompsonColumn::dqg, &th::ThompsonColumn::dtemp,
        &th::ThompsonColumn::Dmc, &th::ThompsonColumn::snow_vboost};
    for (std::size_t n = 0; n < std::size(v); ++n) {
      EXPECT_TRUE(same((c.*v[n])[1], (d.*v[n])[1])) << cs.name << ", field " << n;
      EXPECT_TRUE(same((e.*v[n])[1], (d.*v[n])[1])) << cs.name << ", without rates, field " << n;
    }
  }
}
