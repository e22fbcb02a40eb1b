// Column diagnostics of the history output: updraft helicity in its height band, the
// cold-pool intensity and depth, composite reflectivity, the reflectivity of the Goddard
// scheme and the interpolation of terrain-following columns to flat heights.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "diag_box.hpp"
#include "io/calcuh.hpp"
#include "io/column_diag.hpp"
#include "microphysics/startup.hpp"

using namespace ko5;

namespace {

constexpr float missing = -1.0e8f;

// ----- updraft helicity

// Solid rotation (vorticity 2 omega) with a uniform updraft w0; hand-built heights above
// ground: w levels zf0, zf0 + dz, ..., scalar levels half-way.
struct UhRun {
  DiagBox b;
  UhRun(float omega, float w0, float zf0, float dz, int nk = 20) : b(3, 3, nk, 1000.0f, dz) {
    State& s = b.m.state;
    const Grid& g = b.m.grid;
    for (std::int64_t k = s.ua.lbound(3); k <= s.ua.ubound(3); ++k)
      for (std::int64_t j = s.ua.lbound(2); j <= s.ua.ubound(2); ++j)
        for (std::int64_t i = s.ua.lbound(1); i <= s.ua.ubound(1); ++i)
          s.ua(i, j, k) = -omega * g.yh(j);
    for (std::int64_t k = s.va.lbound(3); k <= s.va.ubound(3); ++k)
      for (std::int64_t j = s.va.lbound(2); j <= s.va.ubound(2); ++j)
        for (std::int64_t i = s.va.lbound(1); i <= s.va.ubound(1); ++i)
          s.va(i, j, k) = omega * g.xh(i);
    s.wa.fill(w0);
    BaseState& d = b.m.base;
    for (int k = 1; k <= nk + 1; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          s.wten(i, j, k) = zf0 + (k - 1) * dz;
          d.dum3(i, j, k) = zf0 + (k - 0.5f) * dz;
        }
  }
  float run() {
    BaseState& d = b.m.base;
    const Grid& g = b.m.grid;
    const State& s = b.m.state;
    calcuh(g.uf, g.vf, d.dum3, s.wten, s.ua, s.va, s.wa, d.dum1.slab(1), d.dum2, d.dum5, d.dum6,
           g.zs, g.rzmetu, g.rzmetv, g.rdsigw, g.sigma, g.rdsigs, g.sigmaf);
    return d.dum1(2, 2, 1);
  }
};

}  // namespace

TEST(Calcuh, LevelsInTheBandWithTheirLayersClipped) {
  // w levels at 1900, 2100, ...: the level centred at 2000 m adds 2000..2100 m, the one at
  // 5000 m adds 4900..5000 m, the fourteen between their 200 m each
  UhRun r(0.005f, 4.0f, 1900.0f, 200.0f);
  EXPECT_NEAR(r.run(), 0.01 * 4.0 * (100 + 14 * 200 + 100), 1e-3);
}

TEST(Calcuh, NothingFromSinkingAnticyclonicOrOutOfBandColumns) {
  struct Case {
    const char* what;
    float omega, w0, zf0;
  } cases[] = {{"sinking", 0.005f, -3.0f, 0.0f},
               {"anticyclonic", -0.005f, 3.0f, 0.0f},
               {"below the band", 0.005f, 3.0f, -2000.0f},  // scalar levels up to 1900 m
               {"above the band", 0.005f, 3.0f, 5001.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UhRun r(c.omega, c.w0, c.zf0, 200.0f, c.zf0 < 0 ? 19 : 20);
    EXPECT_EQ(r.run(), 0.0f);
  }
  // an ordinary 500 m grid from the ground: the levels 2250..4750 m fill 2000..5000 m
  UhRun r(0.005f, 2.0f, 0.0f, 500.0f, 12);
  EXPECT_NEAR(r.run(), 0.01 * 2.0 * 3000, 1e-3);
}

// ----- cold pool

namespace {

struct ColdPool {
  DiagBox b;
  static constexpr int nk = 10;
  static constexpr float dz = 100.0f;
  explicit ColdPool(int imoist = 1, int iice = 1) : b(2, 1, nk, 1000.0f, dz) {
    parami.imoist = imoist;
    parami.iice = iice;
    b.m.state.qa.slab(1).fill(0.01f);  // vapour as in the base state
  }
  void column(std::initializer_list<float> tha) {
    int k = 1;
    for (float t : tha) b.m.state.tha(1, 1, k++) = t;
  }
  void run() { calccpch(b.m, b.m.base.dum1.slab(1), b.m.base.dum1.slab(2)); }
  float cpc() const { return b.m.base.dum1(1, 1, 1); }
  float cph() const { return b.m.base.dum1(1, 1, 2); }
};

double bthermal(double tha) { return 9.81 * tha / 300.0; }

// The vapour that brings a level tha cold to the buoyancy b (base-state vapour 0.01).
float qv_for(float tha, float b) {
  return static_cast<float>(0.01 + (b - bthermal(tha)) / (9.81 * 0.60778975));
}

}  // namespace

TEST(Calccpch, ThreeLevelPoolDepthWhereBuoyancyCrossesTheThreshold) {
  ColdPool c;
  c.column({-4, -4, -4, 0, 0, 0, 0, 0, 0, 0});
  c.run();
  const double b = bthermal(-4);
  // S = -2B dz per level, the running value never negative
  EXPECT_NEAR(c.cpc(), std::sqrt(3 * -2 * b * 100), 1e-5);
  // between zh(3) = 250 and zh(4) = 350, where B = -0.01
  EXPECT_NEAR(c.cph(), 250 + (-0.01 - b) * 100 / (0 - b), 1e-3);
}

TEST(Calccpch, ColumnCasesOfTheThreshold) {
  struct Case {
    const char* what;
    int imoist, iice;
    float tha1, qc1, qi1, qv1;
    bool pool;
  } cases[] = {
      // B(1) = -0.05 from condensate loading, but only 0.5 K cold: no pool
      {"loading, 0.5 K", 1, 1, -0.5f, 0.05f / 9.81f - 0.5f / 300.0f, 0, 0.01f, false},
      // 1 K cold and dry: the thermal term alone
      {"1 K", 1, 1, -1.0f, 0, 0, 0.01f, true},
      // 1 K cold, but moist enough to be buoyant
      {"1 K moist", 1, 1, -1.0f, 0, 0, 0.02f, false},
      // the same with imoist = 0: the vapour is not looked at
      {"1 K moist, dry run", 0, 1, -1.0f, 0, 0, 0.02f, true},
      // 1 K cold, buoyant from vapour, cold again with condensate loading: ice counts only
      // with iice = 1
      {"ice counted", 1, 1, -1.0f, 0, 0.01f, 0.015f, true},
      {"ice not counted", 1, 0, -1.0f, 0, 0.01f, 0.015f, false},
      {"liquid", 1, 0, -1.0f, 0.01f, 0, 0.015f, true},
      // 1 K cold, vapour lifting B(1) to just below and just above -0.01
      {"B = -0.0105", 1, 1, -1.0f, 0, 0, qv_for(-1.0f, -0.0105f), true},
      {"B = -0.0095", 1, 1, -1.0f, 0, 0, qv_for(-1.0f, -0.0095f), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ColdPool c(k.imoist, k.iice);
    c.column({k.tha1});
    State& s = c.b.m.state;
    s.qa(1, 1, 1, 1) = k.qv1, s.qa(1, 1, 1, 2) = k.qc1, s.qa(1, 1, 1, 3) = k.qi1;
    c.run();
    if (!k.pool) {
      EXPECT_EQ(c.cpc(), 0.0f);
      EXPECT_EQ(c.cph(), 0.0f);
      continue;
    }
    double b = bthermal(k.tha1);
    if (k.imoist == 1) b += 9.81 * (0.60778975 * (k.qv1 - 0.01) - k.qc1 - (k.iice ? k.qi1 : 0));
    EXPECT_NEAR(c.cpc(), std::sqrt(-2 * b * 100), 1e-4);
    EXPECT_NEAR(c.cph(), 50 + (-0.01 - b) * 100 / (0 - b), 1e-3);
  }
}

TEST(Calccpch, UpperLevelCountsOnlyBelowTheThreshold) {
  // level 2 held at B = -0.0105 (part of the pool) or -0.0095 (above it) by its vapour
  for (float b2 : {-0.0105f, -0.0095f}) {
    SCOPED_TRACE(b2);
    ColdPool c;
    c.column({-4, -1});
    c.b.m.state.qa(1, 1, 2, 1) = qv_for(-1.0f, b2);
    c.run();
    const double s = -2 * bthermal(-4) * 100 + (b2 < -0.01f ? -2 * b2 * 100 : 0.0);
    EXPECT_NEAR(c.cpc(), std::sqrt(s), 1e-4);
  }
}

TEST(Calccpch, ColdThroughTheSecondHighestLevelIsTheWholeDepth) {
  for (float top : {-6.0f, 0.0f, 8.0f}) {
    SCOPED_TRACE(top);
    ColdPool c;
    c.column({-3, -3, -3, -3, -3, -3, -3, -3, -3, top});
    c.run();
    EXPECT_EQ(c.cph(), c.b.m.grid.zf(1, 1, 11) - c.b.m.grid.zf(1, 1, 1));
    // level nk never counts
    EXPECT_NEAR(c.cpc(), std::sqrt(9 * -2 * bthermal(-3) * 100), 1e-4);
  }
  // the neighbouring column, at rest, has none
  ColdPool c;
  c.column({-3, -3});
  c.run();
  EXPECT_EQ(c.b.m.base.dum1(2, 1, 1), 0.0f);
  EXPECT_EQ(c.b.m.base.dum1(2, 1, 2), 0.0f);
}

// ----- composite reflectivity

TEST(Calccref, ColumnMaximumNeverBelowZero) {
  DiagBox b(2, 2, 4, 1000.0f, 500.0f);
  Field3& dbz = b.m.state.dbz;
  dbz.fill(-12.0f);
  dbz(1, 2, 3) = 35.5f, dbz(1, 2, 1) = 20.0f;
  dbz(2, 2, 4) = std::numeric_limits<float>::quiet_NaN();
  dbz(2, 2, 2) = 5.0f;
  dbz(2, 1, 0) = dbz(2, 1, 5) = 60.0f;  // outside the column's levels
  Field2 cref(Bounds{-2, 5}, Bounds{-2, 5});
  cref.fill(99.0f);
  calccref(cref, dbz);
  EXPECT_EQ(cref(1, 1), 0.0f);
  EXPECT_EQ(cref(2, 1), 0.0f);
  EXPECT_EQ(cref(1, 2), 35.5f);
  EXPECT_EQ(cref(2, 2), 5.0f);
  EXPECT_EQ(cref(0, 1), 99.0f);
}

// ----- reflectivity of the Goddard scheme

namespace {

struct Dbz {
  DiagBox b;
  Dbz() : b(2, 1, 2, 1000.0f, 500.0f) {
    parami.ptype = 2;
    parami.nqr = 2, parami.nqs = 3, parami.nqg = 1;
    consat();
    b.m.state.rho.fill(1.0f);
  }
  float run(float qr, float qs, float qg, float rho = 1.0f) {
    State& s = b.m.state;
    s.qa(1, 1, 1, 2) = qr, s.qa(1, 1, 1, 3) = qs, s.qa(1, 1, 1, 1) = qg;
    s.rho(1, 1, 1) = rho;
    calcdbz(s.rho, s.qa.slab(2), s.qa.slab(3), s.qa.slab(1), s.dbz);
    return s.dbz(1, 1, 1);
  }
};

// 10 log10 of the sixth moment of an exponential distribution, in mm^6 m^-3.
double dbz_of(double q, double rho, double n0, double rhox, double factor = 1.0) {
  const double lam = std::pow(3.14159 * n0 * rhox / (q * rho), 0.25);
  return 10 * std::log10(720 * n0 / std::pow(lam, 7) * factor * 1e18);
}

}  // namespace

TEST(Calcdbz, RainAloneFortyThreeDbz) {
  Dbz d;
  EXPECT_EQ(gsize.n0rain, 0.08f);
  EXPECT_EQ(gsize.rhorain, 1.0f);
  // rho q = 1e-3 kg m^-3, N0 = 8e6 m^-4, 1000 kg m^-3: lambda about 2239 per m
  EXPECT_NEAR(std::pow(3.14159 * 8e6 * 1000 / 1e-3, 0.25), 2239.0, 1.0);
  EXPECT_NEAR(d.run(1.0e-3f, 0, 0), 43.1, 0.05);
  EXPECT_NEAR(d.run(2.0e-3f, 0, 0, 0.5f), 43.1, 0.05);  // the same rho q
  EXPECT_NEAR(d.run(1.0e-3f, 0, 0), dbz_of(1e-3, 1, 8e6, 1000), 1e-4);
  // the neighbouring point, with nothing in it
  EXPECT_EQ(d.b.m.state.dbz(2, 1, 1), 0.0f);
}

TEST(Calcdbz, SpeciesThresholdsAndIceFactors) {
  Dbz d;
  EXPECT_EQ(d.run(9.9e-9f, 9.9e-9f, 9.9e-9f), 0.0f);
  // below 1e-8 a species is left out whatever its mass (here 9.9e-3 kg m^-3), at it it counts
  EXPECT_EQ(d.run(9.9e-9f, 0, 0, 1.0e6f), 0.0f);
  EXPECT_GT(d.run(1.0e-8f, 0, 0, 1.0e6f), 50.0f);
  // the same threshold for snow and graupel
  EXPECT_EQ(d.run(0, 9.9e-9f, 0, 1.0e6f), 0.0f);
  EXPECT_GT(d.run(0, 1.0e-8f, 0, 1.0e6f), 30.0f);
  EXPECT_EQ(d.run(0, 0, 9.9e-9f, 1.0e6f), 0.0f);
  EXPECT_GT(d.run(0, 0, 1.0e-8f, 1.0e6f), 30.0f);
  // a reflectivity factor at or below 1e-18 m^6 m^-3 is 0 dBZ; 5 % above it, 0.21 dBZ
  EXPECT_EQ(d.run(1.0e-8f, 0, 0), 0.0f);
  EXPECT_NEAR(d.run(3.5420074e-6f, 0, 0), dbz_of(3.5420074e-6, 1, 8e6, 1000), 1e-3);
  EXPECT_NEAR(dbz_of(3.5420074e-6, 1, 8e6, 1000), 0.2119, 1e-4);
  // snow and graupel: their density relative to water, squared, and 0.224
  const double s = dbz_of(1e-3, 1, 1e8, 100, 0.01 * 0.224);
  const double g = dbz_of(1e-3, 1, 4e6, 400, 0.16 * 0.224);
  EXPECT_NEAR(d.run(0, 1e-3f, 0), s, 1e-3);
  EXPECT_NEAR(d.run(0, 0, 1e-3f), g, 1e-3);
  const double r = dbz_of(1e-3, 1, 8e6, 1000);
  const double all =
      10 * std::log10(std::pow(10, r / 10) + std::pow(10, s / 10) + std::pow(10, g / 10));
  EXPECT_NEAR(d.run(1e-3f, 1e-3f, 1e-3f), all, 1e-3);
  // hail constants with ihail = 1
  parami.ihail = 1;
  consat();
  EXPECT_NEAR(d.run(0, 0, 1e-3f), dbz_of(1e-3, 1, 2e4, 900, 0.81 * 0.224), 1e-3);
}

TEST(CalcdbzDeathTest, OtherSchemesStop) {
  Dbz d;
  parami.ptype = 5;
  paraml.doprint = true;
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        d.run(1e-3f, 0, 0);
      },
      testing::ExitedWithCode(1),
      "\n ptype =  5\n\n calcdbz is not valid for this value of ptype\n\n");
}

// ----- interpolation to flat heights

namespace {

// Columns over ground heights zs(i) in a 4400 m deep coordinate of 220 m levels; the field
// linear in height.
struct Interp {
  DiagBox b;
  static constexpr int nk = 20;
  explicit Interp(std::initializer_list<float> zs)
      : b(static_cast<int>(zs.size()), 1, nk, 1000.0f, 220.0f, [](float, float) { return 1.0f; }) {
    Grid& g = b.m.grid;
    int i = 1;
    for (float z : zs) g.zs(i++, 1) = z;
    terrain_heights(g);
    for (int k = 1; k <= nk; ++k)
      for (int ii = 1; ii <= parami.ni; ++ii) b.m.state.tha(ii, 1, k) = value(g.zh(ii, 1, k));
  }
  static float value(float z) { return 2.0f + 0.01f * z; }
  void run() {
    const Grid& g = b.m.grid;
    zinterp(g.sigma, g.zs, g.zh, b.m.state.tha, b.m.base.dum1);
  }
  float at(int i, int k) const { return b.m.state.tha(i, 1, k); }
};

}  // namespace

TEST(Zinterp, HillColumnMissingBelowGroundInterpolatedAbove) {
  Interp t({500.0f, 0.0f, 0.05f});
  const Grid& g = t.b.m.grid;
  Field3 before(Bounds{1, 3}, Bounds{1, 1}, Bounds{1, 20});
  for (int k = 1; k <= 20; ++k)
    for (int i = 1; i <= 3; ++i) before(i, 1, k) = t.at(i, k);
  t.run();
  for (int k = 1; k <= 20; ++k) {
    const float h = g.sigma(k);
    SCOPED_TRACE(h);
    // the hill: lowest level at 597.5 m; every target below the ground has no value, the
    // one at 550 m is extrapolated, the others interpolated
    if (h < 500.0f)
      EXPECT_EQ(t.at(1, k), missing);
    else
      EXPECT_NEAR(t.at(1, k), Interp::value(h), 1e-4);
    // flat column: unchanged
    EXPECT_EQ(t.at(2, k), before(2, 1, k));
    // 5 cm of ground: the lowest target (just below the lowest level) extrapolated, the
    // others copied as they are
    if (k == 1)
      EXPECT_NEAR(t.at(3, 1), Interp::value(h), 1e-4);
    else
      EXPECT_EQ(t.at(3, k), before(3, 1, k));
    // the work array holds the field as it came in
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(t.b.m.base.dum1(i, 1, k), before(i, 1, k));
  }
  EXPECT_NE(t.at(3, 1), before(3, 1, 1));
}

TEST(Zinterp, GroundFromATenthOfAMetreIsInterpolated) {
  // 5 cm of ground counts as flat (levels copied), 10.5 cm does not (levels interpolated to
  // the target heights); the field rises 0.01 per metre, so copying would be 1e-3 off
  Interp t({0.05f, 0.105f});
  const Grid& g = t.b.m.grid;
  t.run();
  for (int k = 2; k <= 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t.at(1, k), Interp::value(g.zh(1, 1, k)));
    EXPECT_NEAR(t.at(2, k), Interp::value(g.sigma(k)), 1e-4);
  }
}

TEST(Zinterp, BelowTheLowestLevelOnlyAboveGroundAndHalfTheLevel) {
  // one column with hand-set levels 200 m apart: the target at 110 m below the lowest
  struct Case {
    float zs, z1;
    bool value;
  } cases[] = {{50.0f, 190.0f, true},     // above the ground and half the lowest level
               {50.0f, 230.0f, false},    // below half of it
               {120.0f, 180.0f, false},   // below the ground
               {110.0f, 180.0f, false}};  // on the ground
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zs << " " << c.z1);
    Interp t({c.zs});
    Grid& g = t.b.m.grid;
    for (int k = 1; k <= 20; ++k) g.zh(1, 1, k) = c.z1 + (k - 1) * 200.0f;
    for (int k = 1; k <= 20; ++k) t.b.m.state.tha(1, 1, k) = Interp::value(g.zh(1, 1, k));
    t.run();
    // the three-level extrapolation of a linear field, scaled to the ground distance
    if (c.value)
      EXPECT_NEAR(t.at(1, 1), 2 + 0.01 * c.z1 - 0.01 * 200 * 0.5 * (c.z1 - 110) / (c.z1 - c.zs),
                  1e-4);
    else
      EXPECT_EQ(t.at(1, 1), missing);
  }
}

TEST(Zinterp, TargetsAboveTheColumnTopHaveNoValue) {
  // ground below sea level: the highest level lies below the highest target
  Interp t({-100.0f});
  const float top = t.b.m.grid.zh(1, 1, 20);
  ASSERT_LT(top, t.b.m.grid.sigma(20));
  const float below = t.at(1, 19);
  t.run();
  EXPECT_EQ(t.at(1, 20), missing);
  EXPECT_EQ(t.at(1, 19), below);  // the ground is under 0.1 m: copied
}

TEST(ZinterpDeathTest, NoBracketingLevelsStop) {
  Interp t({300.0f, 300.0f});
  Grid& g = t.b.m.grid;
  for (int k = 1; k <= 20; ++k) g.zh(2, 1, k) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        t.run();
      },
      testing::ExitedWithCode(1), " 0 1\n 300\\.0 \\S+ 110\\.0 NaN\n 2 1 1\n");
}
