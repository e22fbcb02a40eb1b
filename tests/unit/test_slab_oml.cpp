// The slab land model and the ocean mixed layer on one-row fixtures.
#include <gtest/gtest.h>

#include <cmath>

#include "sfc_fixture.hpp"
#include "surface/surface_schemes.hpp"

using namespace ko5;

namespace {

// Land points with fixed exchange coefficients and a soil profile.
struct SlabRow : SfcRow {
  explicit SlabRow(int ni) : SfcRow(ni) {
    Physics& f = m.phys;
    const float zs[5] = {0.005f, 0.02f, 0.06f, 0.14f, 0.30f};
    const float dzs[5] = {0.01f, 0.02f, 0.06f, 0.10f, 0.22f};
    for (int k = 1; k <= 5; ++k) f.zsoil(k) = zs[k - 1], f.dzsoil(k) = dzs[k - 1];
    for (int i = 1; i <= ni; ++i) {
      SfcPoint c;
      c.t = 298.0f, c.tsk = 303.0f, c.qv = 0.01f;
      set(i, c);
      f.flhc(i, 1) = 20.0f, f.flqc(i, 1) = 0.01f;
      f.thc(i, 1) = 0.04f, f.emiss(i, 1) = 0.95f, f.mavail(i, 1) = 0.3f;
      f.gsw(i, 1) = 600.0f, f.glw(i, 1) = 350.0f;
      f.capg(i, 1) = -1.0f, f.chklowq(i, 1) = -1.0f;
      for (int k = 1; k <= 5; ++k) f.tslb(i, 1, k) = 301.0f - 1.0f * k;
    }
  }
  // flux into layer m + 1 from the soil profile
  float g(int i, int mm) const {
    const Physics& f = m.phys;
    return -5e-7f * f.capg(i, 1) * (f.tslb(i, 1, mm + 1) - f.tslb(i, 1, mm)) /
           (f.zsoil(mm + 1) - f.zsoil(mm));
  }
};

float qsat_kpa(float t, float pk) {
  const float e = 0.6112f * std::exp(17.67f * (t - 273.15f) / (t - 29.65f));
  return 0.62197185f * e / (pk - e);
}

}  // namespace

// One sub-step: the soil gains what enters at the top less what leaves at the bottom; the
// fluxes are those of the skin temperature at entry.
TEST(Slab, EnergyBudgetOfOneSubstep) {
  SlabRow r(2);
  Physics& f = r.m.phys;
  f.gsw(1, 1) = 900.0f;
  f.gsw(2, 1) = 0.0f, f.glw(2, 1) = 250.0f, f.tslb(2, 1, 1) = 310.0f;  // a cooling ground
  double before[3][6];
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 5; ++k) before[i][k] = f.tslb(i, 1, k);
  const float dt = 20.0f, t0 = 303.0f;
  module_sf_slab::slab(dt, r.m);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    // fluxes from tsk at entry (theta1 = T at 1000 hPa)
    EXPECT_FLOAT_EQ(f.hfx(i, 1), 20.0f * (t0 - 298.0f));
    EXPECT_FLOAT_EQ(f.qfx(i, 1), 0.01f * (qsat_kpa(t0, 100.0f) - 0.01f));
    EXPECT_FLOAT_EQ(f.lh(i, 1), f.qfx(i, 1) * (3134708.0f - 2320.0f * t0));
    EXPECT_FLOAT_EQ(f.capg(i, 1), 0.04f * 5.9114e7f);
    const float up = 5.67051e-8f * t0 * t0 * t0 * t0;
    const double g1 = f.gsw(i, 1) + f.emiss(i, 1) * (f.glw(i, 1) - up) - f.hfx(i, 1) - f.lh(i, 1);
    const double g5 = -5e-7 * f.capg(i, 1) * (before[i][5] - before[i][4]) / (0.30 - 0.14);
    double gain = 0.0;
    for (int k = 1; k <= 4; ++k)
      gain += f.capg(i, 1) * f.dzsoil(k) * (f.tslb(i, 1, k) - before[i][k]);
    EXPECT_NEAR(gain, dt * (g1 - g5), 1e-3 * std::fabs(dt * g1) + 50.0);
    EXPECT_EQ(f.tslb(i, 1, 5), before[i][5]);
    // tsk follows the top-layer tendency
    EXPECT_NEAR(f.tsk(i, 1) - t0, f.tslb(i, 1, 1) - before[i][1], 2e-4);
    EXPECT_FLOAT_EQ(f.qsfc(i, 1), 0.01f + f.qfx(i, 1) / 0.01f);
    EXPECT_EQ(f.chklowq(i, 1), 0.3f);
  }
  EXPECT_GT(f.tsk(1, 1), t0);  // sunshine warms
  EXPECT_LT(f.tsk(2, 1), t0);  // a warm top layer under a dark sky cools
}

// dzsoil(1) = 0.01 m: one sub-step below dt = 40 s, two from 40 to 80 s. With two, the
// returned fluxes are the means over both sub-steps.
TEST(Slab, SubSteps) {
  struct Case {
    float dt;
    int ns;
  };
  for (Case c : {Case{10.0f, 1}, Case{39.0f, 1}, Case{40.0f, 2}, Case{40.5f, 2}, Case{60.0f, 2}, Case{79.0f, 2}}) {
    SCOPED_TRACE(c.dt);
    SlabRow r(1);
    Physics& f = r.m.phys;
    const float h1 = 20.0f * (303.0f - 298.0f);
    module_sf_slab::slab(c.dt, r.m);
    if (c.ns == 1) {
      EXPECT_EQ(f.hfx(1, 1), h1);
    } else {
      // the second sub-step sees the top layer at 300 K moving towards the skin
      EXPECT_NE(f.hfx(1, 1), h1);
      EXPECT_LT(f.hfx(1, 1), h1);
    }
  }
  const float ns40 = static_cast<int>(2.5e-6f / 0.01f * 40.0f / 0.01f) + 1;
  EXPECT_EQ(ns40, 2.0f);
}

// Water points keep their fluxes, skin and soil; only qsfc, chklowq and capg are set. A zero
// moisture coefficient gives qsfc = qv1.
TEST(Slab, WaterRowAndZeroMoistureCoefficient) {
  SlabRow r(3);
  Physics& f = r.m.phys;
  for (int i = 1; i <= 3; ++i) {
    f.hfx(i, 1) = 40.0f, f.qfx(i, 1) = 2e-5f, f.lh(i, 1) = 50.0f;
  }
  for (int i = 1; i <= 2; ++i) f.xland(i, 1) = 2.0f;
  f.flqc(2, 1) = 0.0f;
  f.flqc(3, 1) = 0.0f;
  module_sf_slab::slab(20.0f, r.m);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(f.hfx(i, 1), 40.0f);
    EXPECT_EQ(f.qfx(i, 1), 2e-5f);
    EXPECT_EQ(f.lh(i, 1), 50.0f);
    EXPECT_EQ(f.tsk(i, 1), 303.0f);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(f.tslb(i, 1, k), 301.0f - k);
    EXPECT_EQ(f.capg(i, 1), 0.04f * 5.9114e7f);
    EXPECT_EQ(f.chklowq(i, 1), 0.3f);
  }
  EXPECT_FLOAT_EQ(f.qsfc(1, 1), 0.01f + 2e-5f / 0.01f);
  EXPECT_EQ(f.qsfc(2, 1), 0.01f);
  EXPECT_EQ(f.qsfc(3, 1), 0.01f);  // land with flqc = 0
  EXPECT_EQ(f.qfx(3, 1), 0.0f);
}

namespace {

// Ocean points started from tsk = 300 K with h0 = 50 m and gamma = 0.14 K/m; no sunshine,
// emissivity 0 so that only hfx enters the heat flux.
struct OceanRow : SfcRow {
  explicit OceanRow(int ni) : SfcRow(ni) {
    paramr.oml_hml0 = 50.0f;
    paramr.oml_gamma = 0.14f;
    Physics& f = m.phys;
    for (int i = 1; i <= ni; ++i) {
      SfcPoint c;
      c.xland = 2.0f, c.tsk = 300.0f, c.u = 0.0f, c.ust = 0.0f;
      set(i, c);
      f.emiss(i, 1) = 0.0f, f.lh(i, 1) = 0.0f, f.gsw(i, 1) = 0.0f, f.glw(i, 1) = 0.0f;
      f.f2d(i, 1) = 1.0e-4f;
    }
    module_sf_oml::omlinit(m);
  }
};

}  // namespace

TEST(Oml, StartUp) {
  OceanRow r(2);
  const Physics& f = r.m.phys;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(f.tml(i, 1), 300.0f);
    EXPECT_EQ(f.t0ml(i, 1), 300.0f);
    EXPECT_EQ(f.hml(i, 1), 50.0f);
    EXPECT_EQ(f.h0ml(i, 1), 50.0f);
    EXPECT_EQ(f.huml(i, 1), 0.0f);
    EXPECT_EQ(f.tmoml(i, 1), 295.0f);
  }
}

// Calm, cooling, heating, below tmoml, land: one step of each.
TEST(Oml, OneStep) {
  const float dt = 3600.0f, gam = 0.14f, h0 = 50.0f;
  OceanRow r(5);
  Physics& f = r.m.phys;
  f.hfx(2, 1) = 2000.0f;  // cooling
  f.hfx(3, 1) = -500.0f;  // small heating
  f.tml(4, 1) = 294.0f;   // below tmoml
  f.xland(5, 1) = 1.0f, f.hfx(5, 1) = 300.0f, f.tsk(5, 1) = 290.0f, f.tml(5, 1) = 280.0f;
  module_sf_oml::oceanml(dt, r.m);
  // calm: depth and temperature stay
  EXPECT_NEAR(f.hml(1, 1), h0, 1e-4f);
  EXPECT_NEAR(f.tml(1, 1), 300.0f, 1e-4f);
  EXPECT_EQ(f.tsk(1, 1), f.tml(1, 1));
  // cooling deepens the layer and lowers tml by gamma times the deepening
  const float q = -2000.0f / 4200000.0f;
  const float hn = std::sqrt(h0 * h0 + 2.0f * std::fabs(q) * dt / gam);
  EXPECT_NEAR(f.hml(2, 1), hn, 1e-3f);
  EXPECT_NEAR(f.tml(2, 1), 300.0f - gam * (hn - h0), 2e-4f);
  EXPECT_LT(f.tml(2, 1), 300.0f);
  // heating keeps the depth and warms by Q dt / h0
  EXPECT_EQ(f.hml(3, 1), h0);
  EXPECT_NEAR(f.tml(3, 1), 300.0f + 500.0f / 4200000.0f * dt / h0, 5e-5f);
  // below tmoml: reset to t0ml
  EXPECT_EQ(f.tml(4, 1), 300.0f);
  EXPECT_EQ(f.tsk(4, 1), 300.0f);
  // land untouched
  EXPECT_EQ(f.tsk(5, 1), 290.0f);
  EXPECT_EQ(f.tml(5, 1), 280.0f);
  EXPECT_EQ(f.hml(5, 1), h0);
}

// Wind stress drives the current, x first; the layer only deepens.
TEST(Oml, WindDrivenCurrent) {
  const float dt = 600.0f;
  OceanRow r(1);
  Physics& f = r.m.phys;
  r.m.base.dum1(1, 1, 1) = 10.0f;
  f.ust(1, 1) = 0.4f;
  float hprev = f.hml(1, 1);
  for (int n = 0; n < 50; ++n) {
    const float hu = f.huml(1, 1), hv = f.hvml(1, 1);
    module_sf_oml::oceanml(dt, r.m);
    const float tau = 0.001f * 0.2f * 0.2f * 10.0f / 10.0f;
    EXPECT_FLOAT_EQ(f.huml(1, 1), hu + dt * (1.0e-4f * hv + tau));
    EXPECT_FLOAT_EQ(f.hvml(1, 1), hv + dt * (-1.0e-4f * f.huml(1, 1)));
    EXPECT_GE(f.hml(1, 1), hprev);
    hprev = f.hml(1, 1);
  }
  EXPECT_GT(f.hml(1, 1), 50.0f);
  // mixing colder water up, with the heat content -gamma h0^2 / 2 kept: the closed form
  // T0 - gamma (h - h0)^2 / (2 h), here some 3e-7 K, below one 4-byte step of tml
  const double h = f.hml(1, 1), dh = h - 50.0;
  EXPECT_LT(f.tml8(1, 1), 300.0);
  EXPECT_NEAR(f.tml8(1, 1) - 300.0, -0.5 * 0.14 * dh * dh / h, 0.01 * 0.5 * 0.14 * dh * dh / h);
  EXPECT_EQ(f.tml(1, 1), 300.0f);
}

// Many small steps: each step changes the layer temperature by far less than one 4-byte step
// of 300 K (3e-5 K), yet the whole warming or cooling is kept. Closed forms with no current
// and a constant flux Q = -hfx / 4.2e6 over the time t: heating keeps the depth and warms by
// Q t / h0; cooling keeps the heat content -gamma h0^2 / 2 + Q t, so the depth becomes
// h = sqrt(h0^2 + 2 |Q| t / gamma) and the temperature T0 - gamma (h - h0).
TEST(Oml, SmallStepsKeepTheirHeat) {
  struct Case {
    const char* what;
    float hfx, dt;
    int steps;
  };
  const Case cases[] = {
      {"600 W/m2 heating, 10 min at 3 s", -600.0f, 3.0f, 200},
      {"600 W/m2 cooling, 10 min at 3 s", 600.0f, 3.0f, 200},
      {"100 W/m2 heating, 1 h at 1 s", -100.0f, 1.0f, 3600},
      {"2000 W/m2 cooling, 1 h at 2 s", 2000.0f, 2.0f, 1800},
  };
  const double gam = 0.14, h0 = 50.0, t0 = 300.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OceanRow r(1);
    Physics& f = r.m.phys;
    f.hfx(1, 1) = c.hfx;
    for (int n = 0; n < c.steps; ++n) module_sf_oml::oceanml(c.dt, r.m);
    const double q = -c.hfx / 4200000.0, t = static_cast<double>(c.dt) * c.steps;
    const double h = q > 0.0 ? h0 : std::sqrt(h0 * h0 + 2.0 * std::fabs(q) * t / gam);
    const double change = q > 0.0 ? q * t / h0 : -gam * (h - h0);
    EXPECT_NEAR(f.tml8(1, 1) - t0, change, 0.01 * std::fabs(change));
    EXPECT_NEAR(f.hml(1, 1), h, 1.0e-3 * (h - h0) + 1.0e-5);
    // the 4-byte fields hold the nearest value they can
    EXPECT_NEAR(f.tml(1, 1), t0 + change, 3.1e-5);
    EXPECT_NE(f.tml(1, 1), 300.0f);
    EXPECT_EQ(f.tsk(1, 1), f.tml(1, 1));
  }
}

// A temperature set in tml alone (a restart that holds only the 4-byte fields) is where the
// layer continues from.
TEST(Oml, ContinuesFromTmlSetElsewhere) {
  OceanRow r(1);
  Physics& f = r.m.phys;
  f.hfx(1, 1) = -600.0f;
  for (int n = 0; n < 10; ++n) module_sf_oml::oceanml(3.0f, r.m);
  EXPECT_GT(f.tml8(1, 1), 300.0);
  f.tml(1, 1) = 300.25f;  // warmer than the start: the depth stays
  f.hfx(1, 1) = 0.0f;
  module_sf_oml::oceanml(3.0f, r.m);
  EXPECT_EQ(f.tml8(1, 1), 300.25);
  EXPECT_EQ(f.tml(1, 1), 300.25f);
  EXPECT_EQ(f.tsk(1, 1), 300.25f);
}

// One call against tests/unit/expected/sfc_slab_oml.py (the energy balance and the explicit
// soil diffusion in double precision): sunshine, a warm top layer under a dark sky, and two
// sub-steps. Tolerance: two 4-byte steps of 300 K (6.1e-5 K) on the temperatures, which each
// take one or two rounded increments; 1e-5 relative on the fluxes.
TEST(Slab, OneCallAgainstIndependentValues) {
  struct Case {
    float dt, gsw, glw, tslb1;
    double hfx, qfx, tsk, tslb[5];
  };
  const Case cases[] = {
      {20.0f, 900.0f, 350.0f, 300.0f, 100, 0.000173296324, 303.15073,
       {300.15073, 299.020833, 298.002083, 297.000625, 296}},
      {20.0f, 0.0f, 250.0f, 310.0f, 100, 0.000173296324, 301.642469,
       {308.642469, 299.354167, 298.002083, 297.000625, 296}},
      {60.0f, 600.0f, 350.0f, 300.0f, 68.4547469, 0.000149524305, 302.936257,
       {299.936257, 299.052684, 298.006419, 297.001878, 296}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    SlabRow r(1);
    Physics& f = r.m.phys;
    f.gsw(1, 1) = c.gsw, f.glw(1, 1) = c.glw, f.tslb(1, 1, 1) = c.tslb1;
    module_sf_slab::slab(c.dt, r.m);
    EXPECT_NEAR(f.hfx(1, 1), c.hfx, 1e-5 * c.hfx);
    EXPECT_NEAR(f.qfx(1, 1), c.qfx, 1e-5 * c.qfx);
    EXPECT_NEAR(f.tsk(1, 1), c.tsk, 6.1e-5);
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(f.tslb(1, 1, k), c.tslb[k - 1], 6.1e-5) << k;
  }
}

// Thirty 10-minute steps with wind, sunshine, longwave and latent heat against
// tests/unit/expected/sfc_slab_oml.py (the same budget in double precision; the current in
// double there, in 4 bytes here: 1e-5 relative on the current and the depth, 1e-6 K on the
// 8-byte temperature): a heated layer whose depth stays, and a cooled one deepened by the
// current's shear and the cooling, and one in a strong wind with hardly any heat flux,
// deepened by the shear alone.
TEST(Oml, StepsAgainstIndependentValues) {
  struct Case {
    float u, v, ust, hfx, lh, gsw, glw;
    double tml, hml, huml, hvml;
  };
  const Case cases[] = {
      {10.0f, -4.0f, 0.5f, 20.0f, 100.0f, 500.0f, 400.0f, 300.0275824, 50, 0.28720649,
       -0.955391933},
      {3.0f, 6.0f, 0.3f, 30.0f, 150.0f, 0.0f, 350.0f, 299.9754385, 50.178015, 0.339170296,
       0.0696067636},
      {15.0f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f, 459.3f, 299.9999719, 50.1394535, 1.55875956,
       -2.010707}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u);
    OceanRow r(1);
    Physics& f = r.m.phys;
    r.m.base.dum1(1, 1, 1) = c.u, r.m.base.dum2(1, 1, 1) = c.v;
    f.ust(1, 1) = c.ust, f.hfx(1, 1) = c.hfx, f.lh(1, 1) = c.lh;
    f.gsw(1, 1) = c.gsw, f.glw(1, 1) = c.glw, f.emiss(1, 1) = 0.98f;
    for (int n = 0; n < 30; ++n) module_sf_oml::oceanml(600.0f, r.m);
    EXPECT_NEAR(f.tml8(1, 1), c.tml, 1e-6);
    EXPECT_NEAR(f.hml(1, 1), c.hml, 1e-5 * c.hml);
    const double cur = std::fabs(c.huml) + std::fabs(c.hvml);
    EXPECT_NEAR(f.huml(1, 1), c.huml, 1e-5 * cur);
    EXPECT_NEAR(f.hvml(1, 1), c.hvml, 1e-5 * cur);
  }
}
