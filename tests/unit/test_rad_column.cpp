// One clear tropical column through the whole radiation: outgoing longwave, longwave cooling
// of the free troposphere, the night, the column energy balance and a thick high cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "radiation/rad_schemes.hpp"
#include "radiation/radiation.hpp"

namespace ko5 {
namespace {

constexpr int nk = 40;
constexpr float dz = 500.0f;

struct TropicalColumn {
  std::vector<float> v[22];
  std::vector<float> scr;
  RadColumn c;
  RadColumnOut o;
  RadTableView tab;
  float& at(int n, int kk) { return v[n][kk]; }

  TropicalColumn() {
    initrad(0, 2000, 6, 21, 12, 0, 0, 173, 1, 1, nk + 3);
    tab = rad_table_view();
    for (auto& a : v) a.assign(nk + 5, 0.0f);
    scr.assign(64 * (nk + 5), 0.0f);
    // levels k = 0..nk+1 at z = (k - 0.5) dz, element kk = k + 1
    float p = 101325.0f;
    float zprev = 0.0f, tprev = 300.0f;
    auto temp = [](float z) { return z < 15000.0f ? 300.0f - 0.0065f * z : 202.5f; };
    for (int k = 1; k <= nk + 1; ++k) {
      const float z = (static_cast<float>(k) - 0.5f) * dz;
      const float t = temp(z);
      const float tm = 0.5f * (t + tprev);
      p = p * std::exp(-9.81f * (z - zprev) / (287.04f * tm));
      zprev = z;
      tprev = t;
      set_level(k, z, t, p);
    }
    // level 0 below the ground
    {
      const float z = -0.5f * dz, t = temp(0.0f) + 0.0065f * 0.5f * dz;
      set_level(0, z, t, 101325.0f * std::exp(9.81f * 0.5f * dz / (287.04f * t)));
    }
    for (int kk = 1; kk <= nk + 3; ++kk) at(14, kk) = static_cast<float>(kk - 2) * dz;  // zf
    c.nk = nk;
    c.ptype = 5;
    const float* p0[21];
    for (int n = 0; n < 21; ++n) p0[n] = v[n].data();
    c.th = p0[0];
    c.pp = p0[1];
    c.qv = p0[2];
    c.qc = p0[3];
    c.qr = p0[4];
    c.qi = p0[5];
    c.qs = p0[6];
    c.qg = p0[7];
    c.cvm = p0[8];
    c.th0 = p0[9];
    c.prs0 = p0[10];
    c.pi = p0[11];
    c.o3 = p0[12];
    c.rho = p0[13];
    c.zf = p0[14];
    c.effc = p0[15];
    c.effi = p0[16];
    c.effs = p0[17];
    c.effr = p0[18];
    c.effg = p0[19];
    c.effis = p0[20];
    for (int n = 15; n <= 20; ++n)
      for (float& x : v[n]) x = 25.0f;
    c.prs0sfc = 101325.0f;
    c.tsk = 300.0f;
    c.cgs1 = 1.875f;
    c.cgs2 = -1.25f;
    c.cgs3 = 0.375f;
    c.cgt1 = 1.875f;
    c.cgt2 = -1.25f;
    c.cgt3 = 0.375f;
    for (float& a : c.alb) a = 0.2f;
    c.cosz = 0.0f;
    c.distfac = 1.0f;
    o.heatsw = v[21].data();
    o.heatlw = scr_heat.data();
  }
  std::vector<float> scr_heat = std::vector<float>(nk + 5, 0.0f);

  void set_level(int k, float z, float t, float p) {
    const int kk = k + 1;
    const float pi = std::pow(p * 1.0e-5f, 0.28571429f);
    const float qv = std::max(1.0e-6f, 0.018f * std::exp(-std::max(z, 0.0f) / 2500.0f));
    at(2, kk) = qv;
    at(8, kk) = 1408.5f * qv + 718.66f;
    at(9, kk) = t / pi;
    at(10, kk) = p;
    at(11, kk) = pi;
    // ozone: stored upside down, element m = level nk + 2 - m
    at(13, kk) = p / (287.04f * t);
  }
  void set_ozone() {
    for (int m = 1; m <= nk + 2; ++m) {
      const int k = nk + 2 - m;
      const float z = (static_cast<float>(k) - 0.5f) * dz;
      at(12, m) = z < 12000.0f ? 6.0e-8f : 6.0e-8f + 1.0e-6f * (z - 12000.0f) / 8000.0f;
    }
  }
  bool own_ozone = false;
  void run() {
    if (!own_ozone) set_ozone();
    RadArena ar{scr.data(), static_cast<long>(scr.size()), 0};
    radtrns(c, o, tab, ar);
  }
  // layer thickness in Pa of model level k from the radiation interfaces
  float heat_lw(int k) const { return scr_heat[k + 1]; }
  float heat_sw(int k) const { return v[21][k + 1]; }
};

// Standard mid-latitude summer atmosphere (1 km nodes, 0..21 km): temperature (K), water
// vapour (g m-3, 4 ppmv above 14 km) and ozone (ppmv), surface pressure 1013 hPa and skin temperature 294.2 K.
struct MidLatitudeSummer : TropicalColumn {
  MidLatitudeSummer() {
    static const float tk[22] = {294.2f, 289.7f, 285.2f, 279.2f, 273.2f, 267.2f, 261.2f, 254.7f,
                                 248.2f, 241.7f, 235.3f, 228.8f, 222.3f, 215.8f, 215.7f, 215.7f,
                                 215.7f, 215.7f, 216.8f, 217.9f, 219.2f, 220.4f};
    static const float h2o[22] = {14.0f,  9.3f,   5.85f,  3.43f,  1.89f,  1.0f,  0.609f, 0.371f,
                                  0.21f,  0.118f, 0.0643f, 0.033f, 0.018f, 0.011f, 0.007f,
                                  0.005f, 0.004f, 0.004f, 0.004f, 0.004f, 0.004f, 0.004f};
    static const float o3[22] = {0.03f, 0.033f, 0.036f, 0.039f, 0.043f, 0.047f, 0.051f, 0.056f,
                                 0.063f, 0.075f, 0.1f, 0.14f, 0.2f, 0.27f, 0.35f, 0.45f, 0.6f,
                                 0.8f, 1.1f, 1.4f, 1.8f, 2.2f};
    auto interp = [](const float* t, float z, bool logv) {
      const float x = std::min(std::max(z / 1000.0f, 0.0f), 20.999f);
      const int n = static_cast<int>(x);
      const float f = x - static_cast<float>(n);
      return logv ? std::exp((1.0f - f) * std::log(t[n]) + f * std::log(t[n + 1]))
                  : (1.0f - f) * t[n] + f * t[n + 1];
    };
    float p = 101300.0f, zprev = 0.0f, tprev = tk[0];
    auto level = [&](int k, float z, float t, float pk) {
      set_level(k, z, t, pk);
      const float qv = z < 14000.0f ? interp(h2o, z, true) * 1.0e-3f / at(13, k + 1)
                                    : 4.0e-6f * 18.015f / 28.964f;
      at(2, k + 1) = qv;
      at(8, k + 1) = 1408.5f * qv + 718.66f;
    };
    for (int k = 1; k <= nk + 1; ++k) {
      const float z = (static_cast<float>(k) - 0.5f) * dz;
      const float t = interp(tk, z, false);
      p = p * std::exp(-9.81f * (z - zprev) / (287.04f * 0.5f * (t + tprev)));
      zprev = z;
      tprev = t;
      level(k, z, t, p);
    }
    const float t0 = tk[0] + 0.0065f * 0.5f * dz;
    level(0, -0.5f * dz, t0, 101300.0f * std::exp(9.81f * 0.5f * dz / (287.04f * t0)));
    for (int m = 1; m <= nk + 2; ++m) {
      const float z = (static_cast<float>(nk + 2 - m) - 0.5f) * dz;
      at(12, m) = interp(o3, z, true) * 1.0e-6f * 48.0f / 28.964f;
    }
    own_ozone = true;
    c.prs0sfc = 101300.0f;
    c.tsk = 294.2f;
  }
};

// Published clear-sky values for this atmosphere: outgoing longwave near 280-290 W m-2,
// downward longwave at the surface near 340-350 W m-2.
TEST(RadColumn, ClearMidLatitudeSummerLongwave) {
  MidLatitudeSummer t;
  t.c.cosz = std::cos(30.0f * 0.017453292f);
  t.run();
  EXPECT_GE(t.o.olr, 275.0f);
  EXPECT_LE(t.o.olr, 292.0f);
  EXPECT_GE(t.o.radlwin, 335.0f);
  EXPECT_LE(t.o.radlwin, 360.0f);
}

TEST(RadColumn, ClearTropicalNight) {
  TropicalColumn t;
  t.run();
  EXPECT_GE(t.o.olr, 260.0f);
  EXPECT_LE(t.o.olr, 310.0f);
  for (int k = 1; k <= nk; ++k) {
    const float z = (static_cast<float>(k) - 0.5f) * dz;
    if (z >= 3000.0f && z <= 8000.0f) {
      const float kday = -t.heat_lw(k) * 86400.0f;
      EXPECT_GE(kday, 1.0f) << "z = " << z;
      EXPECT_LE(kday, 3.0f) << "z = " << z;
    }
    EXPECT_EQ(t.heat_sw(k), 0.0f);
  }
  EXPECT_EQ(t.o.radsw, 0.0f);
  EXPECT_EQ(t.o.radswnet, 0.0f);
  EXPECT_EQ(t.o.dsr, 0.0f);
  EXPECT_GT(t.o.radlwin, 300.0f);
  EXPECT_LT(t.o.rnflx, 0.0f);  // net longwave loss of the ground at night
}

// Sum over the model levels of cvm * heating * dp / g against the boundary fluxes.
double column_sum(const TropicalColumn& t, bool sw) {
  // interfaces as the column builds them: model top from the top weights, surface from the
  // lowest three levels, between levels the mean of the two
  auto p = [&](int kk) { return static_cast<double>(t.v[10][kk]); };
  std::vector<double> pi(nk + 2);
  pi[nk + 1] = 1.875 * p(nk + 1) - 1.25 * p(nk) + 0.375 * p(nk - 1);
  pi[1] = 1.875 * p(2) - 1.25 * p(3) + 0.375 * p(4);
  double s = 0.0;
  for (int k = 1; k <= nk; ++k) {
    const double top = k == nk ? pi[nk + 1] : static_cast<double>(0.005f * (t.v[10][k + 1] + t.v[10][k + 2])) * 100.0;
    const double bot = k == 1 ? pi[1] : static_cast<double>(0.005f * (t.v[10][k] + t.v[10][k + 1])) * 100.0;
    const double h = sw ? t.heat_sw(k) : t.heat_lw(k);
    s += static_cast<double>(t.v[8][k + 1]) * h * (bot - top) / 9.81;
  }
  return s;
}

TEST(RadColumn, EnergyBalanceNightAndDay) {
  for (float cosz : {0.0f, 0.6f}) {
    TropicalColumn t;
    t.c.cosz = cosz;
    t.c.distfac = 1.02f;
    t.run();
    const double lw = column_sum(t, false);
    const double lwref = -t.o.olr - (t.o.rnflx - t.o.radswnet);
    EXPECT_NEAR(lw, lwref, 1e-4 * 400.0) << cosz;
    const double sw = column_sum(t, true);
    const double swref = (t.o.dsr - t.o.radswnet) / 1.02;
    EXPECT_NEAR(sw, swref, 1e-4 * 1353.0) << cosz;
    if (cosz > 0.0f) {
      EXPECT_GT(t.o.radsw, 0.3f * 1353.0f * cosz);
      EXPECT_LT(t.o.radsw, 1.02f * 1353.0f * cosz);
      EXPECT_GT(sw, 0.0f);
      for (int k = 1; k <= nk; ++k) EXPECT_GE(t.heat_sw(k), 0.0f) << k;
    }
  }
}

TEST(RadColumn, ThickHighCloudLowersOutgoingLongwave) {
  TropicalColumn clear;
  clear.run();
  TropicalColumn cloudy;
  // ice cloud 10-11 km
  for (int k = 1; k <= nk; ++k) {
    const float z = (static_cast<float>(k) - 0.5f) * dz;
    if (z > 10000.0f && z < 11500.0f) cloudy.at(5, k + 1) = 2.0e-4f;
  }
  cloudy.c.ptype = 0;
  cloudy.run();
  EXPECT_LT(cloudy.o.olr, clear.o.olr - 40.0f);
}

TEST(RadColumnDeathTest, TopAtOneHectopascalAndNonIncreasingPressureStop) {
  {
    TropicalColumn t;
    t.at(10, nk + 2) = 100.0f;  // base state above the top at 1 hPa
    EXPECT_EXIT(t.run(), ::testing::ExitedWithCode(1), "");
  }
  {
    TropicalColumn t;
    // a pressure perturbation that turns the interface pressures over near 5 km
    t.at(1, 11) = 20000.0f;
    EXPECT_EXIT(t.run(), ::testing::ExitedWithCode(1), "");
  }
}

TEST(RadColumn, NightSurfaceNetIsTheLongwaveAndDistanceFactorScalesTheSurfaceOnly) {
  TropicalColumn n;
  n.run();
  // at night the net surface radiation is the net longwave: down minus emission
  EXPECT_LT(n.o.rnflx, 0.0f);
  EXPECT_GT(n.o.rnflx, -n.o.radlwin);
  TropicalColumn a, b;
  a.c.cosz = b.c.cosz = 0.5f;
  b.c.distfac = 1.02f;
  a.run();
  b.run();
  EXPECT_NEAR(b.o.radsw, 1.02f * a.o.radsw, 1e-4f * a.o.radsw);
  EXPECT_NEAR(b.o.radswnet, 1.02f * a.o.radswnet, 1e-4f * a.o.radswnet);
  for (int k = 1; k <= nk; ++k) EXPECT_EQ(a.heat_sw(k), b.heat_sw(k)) << k;
}

TEST(RadScaling, StoredTablesGiveZeroAndOneAtTheEndRatios) {
  initrad(0, 2000, 6, 21, 12, 0, 0, 173, 1, 1, nk + 3);
  const RadTableView tab = rad_table_view();
  // interior nodes of the other two axes (the end nodes use the next centre node's curve)
  for (int it = 1; it < 8; ++it) {
    const float tau = 0.125f * std::pow(2.0f, static_cast<float>(it));
    for (int ic = 1; ic <= 9; ++ic) {
      const float cosz = 0.1f * static_cast<float>(ic);
      EXPECT_NEAR(scale_direct(tab.dir, tau, cosz, 0.0f), 0.0f, 2e-4f) << tau << " " << cosz;
      EXPECT_NEAR(scale_direct(tab.dir, tau, cosz, 1.0f), 1.0f, 2e-4f) << tau << " " << cosz;
    }
    EXPECT_NEAR(scale_diffuse(tab.dif, tau, 0.0f), 0.0f, 2e-4f) << tau;
    EXPECT_NEAR(scale_diffuse(tab.dif, tau, 1.0f), 1.0f, 2e-4f) << tau;
    // between the nodes the factor stays within [0, 1.05]
    const float f = scale_direct(tab.dir, tau * 1.3f > 32.0f ? 32.0f : tau * 1.3f, 0.37f, 0.55f);
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.05f);
  }
}

}  // namespace
}  // namespace ko5
