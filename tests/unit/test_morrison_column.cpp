// The Morrison column scheme on small column fixtures: idle columns, water conservation of
// the level tendencies and of the sedimentation, sub-step counts, homogeneous freezing,
// the number limits, the effective radii, the freezing window, and satadj2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/run_state.hpp"
#include "dynamics/microphysics_step.hpp"
#include "micro_fixture.hpp"
#include "microphysics/morrison/morrison.hpp"
#include "microphysics/morrison/morrison_column.hpp"
#include "microphysics/morrison/morrison_column_level.hpp"

using namespace ko5;
using namespace ko5::module_mp_graupel;

namespace {

// Gas constants for the fixture densities, p / ((rdry + rvap qv) T). With qv per kilogram of dry
// air this makes rho the density of the dry air alone.
constexpr float rdry = 287.04f, rvap = 461.5f;

// Saturation mixing ratio over liquid water from the vapour pressure e, which is 611.2 Pa at
// 273.15 K, where the exponent vanishes. It reads ep_2 from mgc, so the fixtures here call
// graupel_init before they use it.
float qsat_liq(float p, float t) {
  const float e = 611.2f * std::exp(17.67f * (t - 273.15f) / (t - 29.65f));
  return mgc.ep_2 * e / (p - e);
}

// One column of nk levels, 100 m deep, bound to its own storage; state set per level.
struct Column {
  // Owns the numbers; c is the view bound to it by bind_column, and the level index runs from 0 to
  // nk with the tests using 1 to nk.
  Field2 store;
  MgColumn c;
  int nk;

  // Sets global parameters and does not restore them, so a test relies on its own Column having
  // been built last. radopt defaults to 1, which lets the radius checks work, and tsmall of 1e-4 K
  // is the tolerance that the discarded-change test further down depends on.
  explicit Column(int nk_, int eqtset = 1, int radopt = 1, int ihail = 0) : nk(nk_) {
    parami.eqtset = eqtset;
    parami.radopt = radopt;
    paramr.tsmall = 1.0e-4f;
    int inum = 0;
    graupel_init(ihail, inum, 250.0f);
    store.allocate({Bounds{0, nk}, Bounds{1, mg_ncols}});
    c = bind_column(store);
    clear_column(c);
    // Default state: cold air at half saturation without condensate. Tests overwrite it level by
    // level.
    for (int k = 1; k <= nk; ++k) set(k, 260.0f, 0.5f);
  }
  // temperature, relative humidity over water, pressure from a 8 km scale height
  void set(int k, float t, float rh, float dz = 100.0f) {
    // Height of the layer middle, taking all layers below to be equally thick: level 1 with dz 100
    // lies at 50 m and gets 90000 exp(-0.00625), about 89439 Pa.
    const float z = (static_cast<float>(k) - 0.5f) * dz;
    const float p = 90000.0f * std::exp(-z / 8000.0f);
    c.t[k] = t;
    c.p[k] = p;
    c.qv[k] = rh * qsat_liq(p, t);
    c.rho[k] = p / ((rdry + rvap * c.qv[k]) * t);
    c.dz[k] = dz;
    // Clears every condensate and its number, so species must be assigned after set(), not before.
    // A second set() on a level, as in the number-limit test, wipes what was put there.
    for (float* a : {c.qc, c.qr, c.qi, c.qs, c.qg, c.ni, c.ns, c.nr, c.ng}) a[k] = 0.0f;
  }
  // water of the column, kg/m^2
  double water() const {
    // Summed in double precision because the conservation test compares column totals to 2e-6,
    // close to what single precision could resolve over many levels.
    double s = 0.0;
    for (int k = 1; k <= nk; ++k)
      s += static_cast<double>(c.rho[k]) * c.dz[k] *
           (static_cast<double>(c.qv[k]) + c.qc[k] + c.qr[k] + c.qi[k] + c.qs[k] + c.qg[k]);
    return s;
  }
  // Passes on the result of graupel_column: the tests expect false for a column left with nothing
  // to process and true once condensate takes part.
  bool run(float dt = 10.0f) { return graupel_column(c, dt); }
};

}  // namespace

TEST(MorrisonColumn, IdleColumnComesBackUnchanged) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Column col(6, eqtset);
    for (int k = 1; k <= 6; ++k) {
      // Three levels above and three below freezing, all at 60 % humidity, so both the warm and
      // the cold branch must recognise an idle level.
      col.set(k, k <= 3 ? 285.0f : 262.0f, 0.6f);
      col.c.ni[k] = 1000.0f;  // numbers without mass
      col.c.nr[k] = 50.0f;
    }
    // The ranges start at 1 because element 0 is not a level under test; hence t[k - 1] pairs with
    // level k below.
    std::vector<float> t(col.c.t + 1, col.c.t + 7), qv(col.c.qv + 1, col.c.qv + 7),
        p(col.c.p + 1, col.c.p + 7);
    // Besides the false result, the column must come back bit for bit, which is why the checks are
    // for equality and not for closeness.
    EXPECT_FALSE(col.run());
    for (int k = 1; k <= 6; ++k) {
      EXPECT_EQ(col.c.t[k], t[k - 1]);
      EXPECT_EQ(col.c.qv[k], qv[k - 1]);
      EXPECT_EQ(col.c.p[k], p[k - 1]);
      // A number without its mass is meaningless and must be reset, even though the column
      // otherwise stays untouched.
      EXPECT_EQ(col.c.ni[k], 0.0f);
      EXPECT_EQ(col.c.nr[k], 0.0f);
      EXPECT_EQ(col.c.vt_qr[k], 0.0f);
      EXPECT_EQ(col.c.cond_rate[k], 0.0f);
      // 25 is the radius reported for a species that is absent; the rate table below uses the same
      // value.
      EXPECT_EQ(col.c.re_c[k], 25.0f);
      EXPECT_EQ(col.c.re_is[k], 25.0f);
    }
    EXPECT_EQ(col.c.sfc_precip, 0.0f);
  }
}

TEST(MorrisonColumn, TinyAmountsInDryAirEvaporate) {
  Column col(1, 1);
  col.set(1, 280.0f, 0.5f);
  col.c.qr[1] = 5.0e-9f;
  col.c.nr[1] = 10.0f;
  const float qv = col.c.qv[1], t = col.c.t[1];
  // Warming per unit of condensed vapour: latent heat at t divided by the heat capacity of the
  // moist air. It is worked out from the state before the call, since the run changes both qv and
  // t.
  const float heat = (mgc.lv1 - mgc.lv2 * t) / (mgc.cp * (1.0f + 0.887f * qv));
  // The trace of rain goes back to vapour ahead of the process rates, so nothing is left to
  // process and the result is false.
  EXPECT_FALSE(col.run());
  EXPECT_EQ(col.c.qr[1], 0.0f);
  EXPECT_EQ(col.c.nr[1], 0.0f);
  EXPECT_FLOAT_EQ(col.c.qv[1], qv + 5.0e-9f);
  EXPECT_FLOAT_EQ(col.c.t[1], t - 5.0e-9f * heat);
}

// Level tendencies of the processes and the adjustment (less sedimentation) sum to zero.
TEST(MorrisonColumn, LevelTendenciesConserveWater) {
  struct Case {
    float t, rh, qc, qr, qi, qs, qg;
  };
  const Case cases[] = {
      {283.0f, 0.95f, 1.0e-3f, 5.0e-4f, 0.0f, 2.0e-4f, 3.0e-4f},   // melting
      {280.0f, 1.02f, 2.0e-3f, 1.0e-3f, 0.0f, 0.0f, 0.0f},        // warm rain
      {273.15f, 0.9f, 0.0f, 1.0e-3f, 0.0f, 1.0e-3f, 1.0e-3f},     // at the melting point
      {268.16f, 1.0f, 1.0e-3f, 5.0e-4f, 1.0e-5f, 5.0e-4f, 5.0e-4f},  // rime splintering
      {255.0f, 0.9f, 3.0e-4f, 2.0e-4f, 1.0e-4f, 1.0e-3f, 2.0e-3f},   // mixed phase
      {240.0f, 1.0f, 0.0f, 0.0f, 5.0e-5f, 1.0e-4f, 0.0f},            // ice supersaturated
      {250.0f, 0.7f, 0.0f, 0.0f, 1.0e-4f, 1.0e-4f, 1.0e-4f},         // sublimation
  };
  for (int eqtset : {1, 2})
    for (const Case& e : cases) {
      SCOPED_TRACE(std::to_string(e.t) + " eqtset " + std::to_string(eqtset));
      Column col(1, eqtset);
      col.set(1, e.t, e.rh);
      col.c.qc[1] = e.qc, col.c.qr[1] = e.qr, col.c.qi[1] = e.qi, col.c.qs[1] = e.qs,
      col.c.qg[1] = e.qg;
      // Each number is set only where its mass is present, so a case holds just the species it
      // names.
      col.c.nr[1] = e.qr > 0 ? 1.0e4f : 0.0f;
      col.c.ni[1] = e.qi > 0 ? 1.0e5f : 0.0f;
      col.c.ns[1] = e.qs > 0 ? 1.0e4f : 0.0f;
      col.c.ng[1] = e.qg > 0 ? 1.0e3f : 0.0f;
      ASSERT_TRUE(col.run());
      const MgColumn& c = col.c;
      // Sedimentation is subtracted because it carries water out of the single level; what remains
      // only moves water between the six masses and has to cancel.
      const float tens[] = {c.ten_qv[1], c.ten_qc[1] - c.sed_qc[1], c.ten_qr[1] - c.sed_qr[1],
                            c.ten_qi[1] - c.sed_qi[1], c.ten_qs[1] - c.sed_qs[1],
                            c.ten_qg[1] - c.sed_qg[1]};
      // big is the largest single tendency and serves as the scale of the rounding error left in
      // sum.
      float sum = 0.0f, big = 0.0f;
      for (float x : tens) sum += x, big = std::fmax(big, std::fabs(x));
      // Without this check a scheme that did nothing would pass, with zero compared against zero.
      EXPECT_GT(big, 0.0f);
      EXPECT_LE(std::fabs(sum), 1.0e-5f * big);
      for (float q : {c.qc[1], c.qr[1], c.qi[1], c.qs[1], c.qg[1]}) EXPECT_GE(q, 0.0f);
    }
}

TEST(MorrisonColumn, SedimentationKeepsColumnWaterPlusSurfacePrecipitation) {
  for (int eqtset : {1, 2}) {
    Column col(20, eqtset);
    for (int k = 1; k <= 20; ++k) {
      // Cools by 1.5 K per level from 288.5 K at level 1, passing the melting point between levels
      // 11 and 12. The lowest four levels are subsaturated, so rain also evaporates on its way
      // down.
      col.set(k, 290.0f - 1.5f * static_cast<float>(k), k < 5 ? 0.8f : 1.0f);
      col.c.qr[k] = 1.0e-3f, col.c.nr[k] = 2.0e3f;
      if (k >= 3) {
        // Graupel and snow start above level 12, where it is colder than 271 K.
        col.c.qg[k] = k > 12 ? 2.0e-3f : 0.0f, col.c.ng[k] = k > 12 ? 500.0f : 0.0f;
        col.c.qs[k] = k > 12 ? 5.0e-4f : 0.0f, col.c.ns[k] = k > 12 ? 1.0e4f : 0.0f;
        col.c.qc[k] = 5.0e-4f;
      }
    }
    const double before = col.water();
    ASSERT_TRUE(col.run(20.0f));
    EXPECT_GT(col.c.sfc_precip, 0.0f);
    // water() includes vapour, so evaporation and melting cancel within the column and only the
    // fall through the ground can change it. sfc_precip is in the same unit, kg per square metre.
    EXPECT_NEAR(col.water() + col.c.sfc_precip, before, 2.0e-6 * before);
    // rain falls faster than cloud water
    EXPECT_GT(col.c.vt_qr[5], 10.0f * col.c.vt_qc[5]);
  }
}

TEST(MorrisonColumn, FreshRainShaftFallsAtTheSpeedAbove) {
  Column col(10, 1);
  for (int k = 1; k <= 10; ++k) col.set(k, 285.0f, 0.95f);
  // Rain in level 8 alone, with empty air above and below.
  col.c.qr[8] = 2.0e-3f, col.c.nr[8] = 1.0e3f;
  ASSERT_TRUE(col.run(5.0f));
  // The empty levels below take over the speed of level 8 exactly, since rain entering them needs
  // a speed to go on falling. Level 9 lies above the rain and keeps 0.
  for (int k = 1; k < 8; ++k) EXPECT_EQ(col.c.vt_qr[k], col.c.vt_qr[8]) << k;
  EXPECT_EQ(col.c.vt_qr[9], 0.0f);
}

TEST(MorrisonColumn, SubStepCounts) {
  struct Case {
    float vn, vq, dt, dz;
    int start, n;
  };
  // The expected counts follow the larger of start and 1 + max(vn, vq) dt / dz, cut to an integer.
  // For 10 and 12.5 m/s, 20 s and 100 m that is 3.5, so 3; with no fall at all the start value 3
  // stands.
  for (const Case& c : {Case{9.0f, 9.0f, 20.0f, 100.0f, 1, 2}, Case{0.5f, 0.2f, 20.0f, 100.0f, 1, 1},
                        Case{4.0f, 5.0f, 20.0f, 100.0f, 1, 2}, Case{0.0f, 0.0f, 20.0f, 100.0f, 3, 3},
                        Case{10.0f, 12.5f, 20.0f, 100.0f, 1, 3},
                        Case{9.5f, 9.6f, 20.0f, 100.0f, 1, 2}})  // 1 + 1.92 truncates to 2
    EXPECT_EQ(sedimentation_substeps(c.start, c.vn, c.vq, c.dt, c.dz), c.n) << c.vq;
}

TEST(MorrisonColumn, NoLiquidSurvivesHomogeneousFreezing) {
  // 233.15 K is the threshold itself, so the pair checks that the limit is inclusive as well as a
  // colder case.
  for (float t : {233.15f, 225.0f}) {
    Column col(2, 1);
    for (int k = 1; k <= 2; ++k) {
      col.set(k, t, 1.0f);
      col.c.qc[k] = 5.0e-4f;
      col.c.qr[k] = 3.0e-4f, col.c.nr[k] = 1.0e3f;
    }
    ASSERT_TRUE(col.run());
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(col.c.qc[k], 0.0f);
      EXPECT_EQ(col.c.qr[k], 0.0f);
      // The frozen mass must turn up as cloud ice and graupel, and the heat released by freezing
      // must warm the level.
      EXPECT_GT(col.c.qi[k], 0.0f);
      EXPECT_GT(col.c.qg[k], 0.0f);
      EXPECT_GT(col.c.t[k], t);
    }
  }
}

TEST(MorrisonColumn, IceAndDropletNumbersOnExit) {
  Column col(3, 1);
  for (int k = 1; k <= 3; ++k) {
    col.set(k, 250.0f, 0.95f);
    // Far more crystals than allowed: the limit checked below is 300000 per cubic metre, turned
    // into a number per kilogram by dividing by rho.
    col.c.qi[k] = 1.0e-4f, col.c.ni[k] = 1.0e8f;
    col.c.qc[k] = 1.0e-4f;
  }
  // Turns the top level into a warm one. set() clears the ice put there by the loop, so the
  // droplet number is checked with and without ice around.
  col.set(3, 280.0f, 1.0f);
  col.c.qc[3] = 1.0e-3f;
  ASSERT_TRUE(col.run());
  for (int k = 1; k <= 3; ++k) {
    EXPECT_LE(col.c.ni[k], 300000.0f / col.c.rho[k]);
    // The droplet number is prescribed, not predicted: ndcnst per cubic centimetre, times 1e6 and
    // divided by rho, gives it per kilogram.
    EXPECT_EQ(col.c.nc[k], mgc.ndcnst * 1.0e6f / col.c.rho[k]);
  }
}

TEST(MorrisonColumn, DropletsAndRainFreezeOnlyBelow269K) {
  // One temperature on each side of 269.15 K. No snow or graupel is present at the start, so
  // riming cannot supply ice in the warmer case.
  for (float t : {269.2f, 268.0f}) {
    Column col(1, 1);
    col.set(1, t, 0.99f);
    col.c.qc[1] = 1.0e-3f;
    col.c.qr[1] = 1.0e-3f, col.c.nr[1] = 500.0f;
    ASSERT_TRUE(col.run(10.0f));
    if (t > 269.15f) {
      EXPECT_EQ(col.c.qi[1], 0.0f);
      EXPECT_EQ(col.c.qg[1], 0.0f);
    } else {
      EXPECT_GT(col.c.qi[1] + col.c.qg[1], 0.0f);
    }
  }
}

// Between 269.15 K (no freezing above) and 270.16 K only rime splinters make cloud ice.
TEST(MorrisonColumn, RimeSplintersOnlyInsideTheirWindow) {
  struct Case {
    float t;
    bool ice;
  };
  // 269.6 K lies inside the window; 270.5 K and 272 K lie beyond its warm edge at 270.16 K.
  for (const Case& e : {Case{269.6f, true}, Case{270.5f, false}, Case{272.0f, false}}) {
    SCOPED_TRACE(e.t);
    Column col(1, 1);
    col.set(1, e.t, 1.0f);
    col.c.qc[1] = 1.0e-3f;
    // Snow collecting cloud water is the riming that throws off splinters; both the mass and the
    // number of ice must follow from it, or neither.
    col.c.qs[1] = 1.0e-3f, col.c.ns[1] = 1.0e4f;
    ASSERT_TRUE(col.run(10.0f));
    if (e.ice) {
      EXPECT_GT(col.c.qi[1], 0.0f);
      EXPECT_GT(col.c.ni[1], 0.0f);
    } else {
      EXPECT_EQ(col.c.qi[1], 0.0f);
      EXPECT_EQ(col.c.ni[1], 0.0f);
    }
  }
}

// Cloud ice whose mean diameter 1/lam = (pi 500 ni / (qi 6^-1 Gamma(4)))^(-1/3) reaches
// 250 um (twice the ice-snow threshold) goes to snow at the end of the step; number by hand
// from ni = qi / (1570.8 D^3).
TEST(MorrisonColumn, LargeIceBecomesSnow) {
  struct Case {
    float diameter;
    bool snow;
  };
  // The two diameters lie 10 um on either side of the 250 um limit.
  for (const Case& e : {Case{240.0e-6f, false}, Case{260.0e-6f, true}}) {
    SCOPED_TRACE(e.diameter);
    Column col(1, 1);
    col.set(1, 250.0f, 0.75f);  // below ice saturation: no snow grows from the ice
    col.c.qi[1] = 1.0e-4f;
    // For 260 um the cube is 1.7576e-11, which gives about 3620 crystals per kilogram; for 240 um
    // it is about 4600. Fewer crystals for the same mass means larger ones.
    col.c.ni[1] = 1.0e-4f / (1570.7963f * e.diameter * e.diameter * e.diameter);
    ASSERT_TRUE(col.run(10.0f));
    if (e.snow) {
      EXPECT_EQ(col.c.qi[1], 0.0f);
      // The check asks for 90 % of the mass and not all of it, because some ice sublimates in the
      // subsaturated air during the step.
      EXPECT_GT(col.c.qs[1], 0.9e-4f);
    } else {
      EXPECT_GT(col.c.qi[1], 0.9e-4f);
      EXPECT_EQ(col.c.qs[1], 0.0f);
    }
  }
}

TEST(MorrisonColumn, SmallSnowMeltsAtOnceAboveTheMeltingPoint) {
  Column col(1, 1);
  col.set(1, 280.0f, 1.0f);
  col.c.qs[1] = 5.0e-7f, col.c.ns[1] = 10.0f;
  const float t = col.c.t[1];
  // Cooling per unit of melted snow: sublimation heat less vaporisation heat, which is the heat of
  // fusion, over the moist heat capacity. It uses the temperature and vapour from before the run.
  const float heat =
      (mgc.ls1 - mgc.ls2 * t - (mgc.lv1 - mgc.lv2 * t)) / (mgc.cp * (1.0f + 0.887f * col.c.qv[1]));
  ASSERT_TRUE(col.run());
  EXPECT_EQ(col.c.qs[1], 0.0f);
  EXPECT_EQ(col.c.ns[1], 0.0f);
  EXPECT_GT(col.c.qr[1], 0.0f);
  EXPECT_EQ(col.c.ten_qr[1] - col.c.sed_qr[1], 0.0f);  // no process rate
  // Taking the tendency times the 10 s step off the final temperature gives the temperature the
  // rates started from. That start must already be cooled by the melting, so the melting is not
  // counted in ten_t.
  EXPECT_NEAR(col.c.t[1] - col.c.ten_t[1] * 10.0f, t - 5.0e-7f * heat, 1.0e-4f);
}

// ---------------------------------------------------------------- rates of one level

namespace {

// One level, 1e8 m deep so that the fall of number is negligible; the sedimentation of
// mass is taken out of the tendencies (sed_q). Inputs: t, p, qv, rho, qc, qr, qi, qs, qg,
// nr, ni, ns, ng. Expected tendencies: qv, qc, qr, qi, qs, qg, nc, nr, ni, ns, ng, t, each
// {value, sum of the magnitudes of the rates in it}; fall speeds (mass, number) of cloud,
// rain, ice, snow and graupel after the rates (-1 where the species is used up); the
// condensation rate of the adjustment; the effective radii of the five after the step.
struct RateCase {
  const char* name;
  int ihail;
  float in[13];
  struct {
    double v, a;
  } ten[12];
  double fall[10];
  double cond;
  // As with the fall speeds, -1 marks a species that is used up, and the test skips it.
  double radius[5];
};

// Written out in double precision from the rate formulas by the independent script
// tests/unit/expected/morrison_rates.py (dt 10 s, ndcnst 250, eqtset 1); regenerate with it.
const RateCase rate_cases[] = {
    {"warm_rain", 0, {285, 90000, 0.00827951543, 1.08570576, 0.001, 0.0005, 0, 0, 0, 1000, 0, 0, 0},
     {{5.66243209e-05, 5.66243209e-05}, {-6.01595228e-05, 6.01595228e-05}, {3.53520188e-06, 4.07202518e-06}, {0, 0}, {0, 0}, {0, 0}, {-875838.902, 875838.902}, {39.7279842, 42.3917256}, {0, 0}, {0, 0}, {0, 0}, {-0.138183854, 0.138183854}},
     {0.0128328365, 0.00588547447, 5.68627191, 1.78141351, 0, 0, 0, 0, 0, 0}, -5.63559093e-05,
     {8.69305167, 744.608985, 25, 25, 25}},
    {"drizzle", 0, {288, 95000, 0.00787435286, 1.13481462, 0, 0.0001, 0, 0, 0, 100000, 0, 0, 0},
     {{2.16671506e-06, 2.16671506e-06}, {0, 0}, {-2.16671506e-06, 2.16671506e-06}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {-2232.30739, 2232.30739}, {0, 0}, {0, 0}, {0, 0}, {-0.00527715821, 0.00527715821}},
     {0, 0, 1.13902067, 0.356836048, 0, 0, 0, 0, 0, 0}, 0,
     {25, 102.807992, 25, 25, 25}},
    {"big_drops", 0, {280, 85000, 0.00366920885, 1.05139029, 0, 0.001, 0, 0, 0, 10, 0, 0, 0},
     {{2.19445668e-07, 2.19445668e-07}, {0, 0}, {-2.19445668e-07, 2.19445668e-07}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {27.5894083, 27.5957914}, {0, 0}, {0, 0}, {0, 0}, {-0.000540496237, 0.000540496237}},
     {0, 0, 9.25186985, 3.25336765, 0, 0, 0, 0, 0, 0}, 0,
     {25, 1546.94102, 25, 25, 25}},
    {"melting", 0, {277, 80000, 0.00505580241, 0.998048902, 0, 0.0002, 0, 0.0005, 0.001, 2000, 0, 20000, 2000},
     {{2.8419683e-06, 2.8419683e-06}, {0, 0}, {4.12491804e-05, 4.16907706e-05}, {0, 0}, {-3.45630718e-05, 3.45630718e-05}, {-9.52807683e-06, 9.52807683e-06}, {0, 0}, {1319.5675, 1328.41174}, {0, 0}, {-1382.52281, 1382.52281}, {-19.0561528, 19.0561528}, {-0.0218949474, 0.0218949474}},
     {0, 0, 3.26419919, 1.02261879, 0, 0, 0.874477429, 0.452803026, 2.26775183, 1.24350622}, 0,
     {25, 351.508914, 25, 645.190521, 1103.26027}},
    {"melting_hail", 1, {276, 80000, 0.00617906498, 0.999873877, 0, 0.0005, 0, 0, 0.002, 2000, 0, 0, 100},
     {{-1.46436993e-05, 1.46436993e-05}, {1.46436993e-05, 1.46436993e-05}, {2.58478009e-06, 2.58478009e-06}, {0, 0}, {0, 0}, {-2.58478009e-06, 2.58478009e-06}, {0, 0}, {-4.59505741, 4.8535354}, {0, 0}, {0, 0}, {-0.129238998, 0.129238998}, {0.0352606525, 0.036993393}},
     {0.00639498246, 0.00293290622, 5.41036649, 1.69497697, 0, 0, 0, 0, 10.1595624, 4.6443714}, 1.46436993e-05,
     {5.99964691, 661.887879, 25, 25, 2879.41196}},
    {"supercooled_rain_271", 0, {271, 80000, 0.00367780821, 1.02239287, 0, 0.001, 0, 0, 0, 1000, 0, 0, 0},
     {{1.60709301e-07, 1.60709301e-07}, {0, 0}, {-1.60709301e-07, 1.60709301e-07}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {2.29566735, 2.61708594}, {0, 0}, {0, 0}, {0, 0}, {-0.00039915088, 0.00039915088}},
     {0, 0, 7.53717757, 2.36127117, 0, 0, 0, 0, 0, 0}, 0,
     {25, 1016.92987, 25, 25, 25}},
    {"mixed_255", 0, {255, 60000, 0.00148446043, 0.817774117, 0.0002, 5e-05, 1e-05, 0.0002, 0.0005, 1000, 100000, 10000, 1000},
     {{3.62502494e-06, 4.42200512e-06}, {-4.52203187e-06, 4.52203187e-06}, {-4.99999987e-06, 5.08464875e-06}, {6.79483907e-08, 1.06724031e-07}, {5.32622184e-06, 5.32622184e-06}, {5.02836576e-07, 5.02836576e-07}, {-763196.047, 763196.047}, {-30.0478082, 31.5894782}, {-67.9429624, 75.0955675}, {53.6312338, 55.36953}, {0.799255638, 0.799255638}, {-0.00742543653, 0.0128951268}},
     {0.00618818049, 0.00283806143, -1, -1, 0.126418248, 0.031604562, 0.968583968, 0.501531243, 2.52595186, 1.38508844}, -4.02272996e-06,
     {5.75169185, -1, 61.360419, 636.79829, 1104.01285}},
    {"splinters_268", 0, {268, 70000, 0.00365483342, 0.904641032, 0.0006, 0.0002, 0, 0.001, 0.001, 1000, 0, 10000, 1000},
     {{5.68678067e-06, 6.15354052e-06}, {-1.0564092e-05, 1.0564092e-05}, {-1.99999995e-05, 2.14743829e-05}, {2.13757939e-09, 2.13757939e-09}, {-2.97631863e-05, 4.17243276e-05}, {5.46383595e-05, 5.46383595e-05}, {-2143417.74, 2143417.74}, {-10.1337956, 33.3869028}, {9406.46767, 9406.46767}, {-635.763924, 635.763924}, {632.447336, 632.447336}, {-0.00621582697, 0.0232702547}},
     {0.0137853944, 0.00632234243, -1, -1, 0.0156600432, 0.00391501081, 1.21912933, 0.631263235, 2.15011019, 1.17899823}, -5.91043499e-06,
     {8.88477734, -1, 7.8743829, 1274.78005, 827.691037}},
    {"splinters_hail_269", 1, {269.5, 70000, 0.00396922557, 0.899154067, 0.0006, 0.0002, 0, 0.001, 0.001, 1000, 0, 10000, 1000},
     {{1.31354852e-05, 1.31354852e-05}, {-1.81057329e-05, 1.81057329e-05}, {-1.99999995e-05, 2.14743829e-05}, {7.58622511e-10, 7.58622511e-10}, {-2.92979336e-05, 4.21867406e-05}, {5.42674221e-05, 5.43070338e-05}, {-2371779.24, 2371779.24}, {-11.2332349, 34.4863422}, {2991.86602, 2991.86602}, {-106.943247, 106.943247}, {102.630831, 102.670443}, {-0.0246044613, 0.0407822515}},
     {0.0122397415, 0.0056134656, -1, -1, 0.0162772243, 0.00406930609, 1.08302201, 0.56078708, 6.24019437, 2.85266029}, -1.29875047e-05,
     {8.4090113, -1, 8.16731229, 947.455877, 968.612423}},
    {"ice_sub_250", 0, {250, 55000, 0.00081129279, 0.765445292, 0.0004, 0.000105, 0.0001, 0.00015, 0.00015, 500, 10000, 5000, 200},
     {{2.19814129e-05, 2.19814129e-05}, {-2.26429989e-05, 2.26429989e-05}, {-1.04999999e-05, 1.09409514e-05}, {-7.44446103e-09, 1.10410497e-07}, {-1.30861654e-06, 1.991302e-06}, {1.24776469e-05, 1.24855733e-05}, {-578542.626, 578542.626}, {-49.1275992, 57.669126}, {169.378894, 181.164391}, {-4.56662621, 4.56662621}, {53.0121127, 53.0226811}, {-0.0526272448, 0.0589693694}},
     {0.00649622967, 0.00297934084, -1, -1, 0.556243448, 0.139060862, 1.0231162, 0.529767944, 2.52700635, 1.38566667}, -2.19340213e-05,
     {5.83445083, -1, 263.810293, 667.106749, 1003.57426}},
    {"sublimation_245", 0, {245, 50000, 0.000453460292, 0.710468769, 0, 0, 2e-05, 0.0003, 0.0003, 0, 20000, 20000, 300},
     {{2.81137115e-07, 2.81137115e-07}, {0, 0}, {0, 0}, {-1.70565201e-08, 1.70565201e-08}, {-2.45859928e-07, 2.55988611e-07}, {-1.82206671e-08, 1.82206671e-08}, {0, 0}, {0, 0}, {-17.0565206, 17.0565206}, {-19.3146244, 19.3146244}, {-0.0182206662, 0.0182206662}, {-0.000793764773, 0.000793764773}},
     {0, 0, 0, 0, 0.279267465, 0.0698168663, 0.979996486, 0.507440627, 2.96777004, 1.62735643}, 0,
     {25, 25, 129.038101, 544.442406, 1390.02084}},
    {"deposition_240", 0, {240, 45000, 0.000511628285, 0.652682185, 0, 0, 5e-05, 0.0001, 0, 0, 500000, 10000, 0},
     {{-5.25938296e-07, 5.25938296e-07}, {0, 0}, {0, 0}, {2.70193924e-07, 3.94812906e-07}, {2.55744372e-07, 2.55744372e-07}, {0, 0}, {0, 0}, {0, 0}, {-157.218526, 157.218526}, {112.812854, 113.710795}, {0, 0}, {0.00148547861, 0.00148547861}},
     {0, 0, 0, 0, 0.13603696, 0.0340092399, 0.959667948, 0.496914542, 0, 0}, 0,
     {25, 25, 61.0182018, 462.618486, 25}},
    {"big_snow_258", 0, {258, 60000, 0.0017712625, 0.807893455, 0, 0, 0, 0.002, 0, 0, 0, 300, 0},
     {{-7.10021287e-08, 7.10021287e-08}, {0, 0}, {0, 0}, {0, 0}, {7.10021287e-08, 7.10021287e-08}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {-0.265834231, 0.265834231}, {0, 0}, {0.000200017759, 0.000200017759}},
     {0, 0, 0, 0, 0, 0, 1.4065355, 0.953076451, 0, 0}, 0,
     {25, 25, 25, 3000, 25}},
    {"nucleation_243", 0, {243, 45000, 0.000661433325, 0.644469261, 0, 0, 0, 5e-05, 0, 0, 0, 1000, 0},
     {{-4.19984347e-08, 4.19984347e-08}, {0, 0}, {0, 0}, {1.5328589e-08, 1.5328589e-08}, {2.66698457e-08, 2.66698457e-08}, {0, 0}, {0, 0}, {0, 0}, {7318.86212, 7318.86212}, {-0.016262748, 0.016262748}, {0, 0}, {0.000118576553, 0.000118576553}},
     {0, 0, 0, 0, 0.036970886, 0.00924272151, 1.21839346, 0.630882202, 0, 0}, 0,
     {25, 25, 16.5096362, 814.375994, 25}},
    {"nucleation_255", 0, {255, 60000, 0.00145385298, 0.817814231, 0, 0, 0, 5e-05, 0, 0, 0, 500, 0},
     {{-2.07297371e-08, 2.07297371e-08}, {0, 0}, {0, 0}, {2.14167519e-10, 2.14167519e-10}, {2.05155696e-08, 2.05155696e-08}, {0, 0}, {0, 0}, {0, 0}, {102.257458, 102.257458}, {-0.00791679682, 0.00791679682}, {0, 0}, {5.84280545e-05, 5.84280545e-05}},
     {0, 0, 0, 0, 0.0340135138, 0.00850337845, 1.17758166, 0.609749915, 0, 0}, 0,
     {25, 25, 16.5096362, 1025.62908, 25}},
    {"rimed_snow_260", 0, {260, 65000, 0.00207596133, 0.868061423, 0.00052, 0, 5e-05, 0.0005, 0, 0, 27500, 5000, 0},
     {{4.52170658e-06, 5.07993771e-06}, {-5.99714404e-06, 5.99714404e-06}, {5.32781842e-10, 5.32781842e-10}, {3.27864006e-08, 8.40632205e-08}, {1.30812454e-06, 1.30812454e-06}, {1.33993728e-07, 1.33993728e-07}, {-662573.11, 662573.11}, {8.16480132, 8.16480132}, {-27.30583, 28.1819992}, {-224.155427, 262.116904}, {242.322471, 242.322471}, {-0.0109129842, 0.0132102506}},
     {0.0131015955, 0.0060087344, 0.634299437, 0.198715362, 0.319525098, 0.0798812744, 1.24047925, 0.64231819, 1.05611811, 0.579115149}, -4.80082215e-06,
     {8.43151199, 41.2740906, 158.363288, 1259.54941, 114.091047}},
    {"deposition_limited_240", 0, {240, 45000, 0.000511628285, 0.652682185, 0, 0, 0.0001, 0, 0, 0, 300000000, 0, 0},
     {{-1.38748223e-05, 1.38748223e-05}, {0, 0}, {0, 0}, {1.38748181e-05, 1.38748265e-05}, {4.21514031e-12, 4.21514031e-12}, {0, 0}, {0, 0}, {0, 0}, {-0.00824353279, 0.00824353279}, {0.00824353279, 0.00824353279}, {0, 0}, {0.0391885357, 0.0391885357}},
     {0, 0, 0, 0, 0.0266596892, 0.0066649223, 0.646381103, 0.33469511, 0, 0}, 0,
     {25, 25, 11.9579731, 176.444255, 25}},
    {"sublimation_limited_240", 0, {240, 45000, 0.000313241821, 0.652890265, 0, 0, 0.0001, 0, 0, 0, 300000000, 0, 0},
     {{5.96184025e-06, 5.96184025e-06}, {0, 0}, {0, 0}, {-5.96184025e-06, 5.96184025e-06}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {-17885521.2, 17885521.2}, {0, 0}, {0, 0}, {-0.0168417934, 0.0168417934}},
     {0, 0, 0, 0, 0.0199446585, 0.00498616462, 0, 0, 0, 0}, 0,
     {25, 25, 8.94700221, 25, 25}},
    {"deposition_near_limit_240", 0, {240, 45000, 0.000511628285, 0.652682185, 0, 0, 0.0001, 0, 0, 0, 65000000, 0, 0},
     {{-1.31182877e-05, 1.31182877e-05}, {0, 0}, {0, 0}, {1.3115921e-05, 1.31206544e-05}, {2.3667248e-09, 2.3667248e-09}, {0, 0}, {0, 0}, {0, 0}, {-4.62859408, 4.62859408}, {4.62859408, 4.62859408}, {0, 0}, {0.0370517528, 0.0370517528}},
     {0, 0, 0, 0, 0.0439118291, 0.0109779573, 0.646381103, 0.33469511, 0, 0}, 0,
     {25, 25, 19.6962712, 176.444255, 25}},
    {"sublimation_near_limit_240", 0, {240, 45000, 0.000313241821, 0.652890265, 0, 0, 0.0001, 0, 0, 0, 65000000, 0, 0},
     {{5.63846332e-06, 5.63846332e-06}, {0, 0}, {0, 0}, {-5.63846332e-06, 5.63846332e-06}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {-3665001.25, 3665001.25}, {0, 0}, {0, 0}, {-0.0159282756, 0.0159282756}},
     {0, 0, 0, 0, 0.033206969, 0.00830174226, 0, 0, 0, 0}, 0,
     {25, 25, 14.8963606, 25, 25}},
};

}  // namespace

// Every rate, limiter, slope limit and fall speed the cases pass through against the
// independent values. Tolerance: 1e-5 of the magnitudes summed into a tendency (4-byte
// rounding of powers of slopes up to the sixth and of the distance from saturation; the
// largest misfit measured is 5e-6, and 1.2e-5 of the supercooled rain number tendency, inside
// its floor of 0.1).
TEST(MorrisonRates, LevelTendenciesAndFallSpeedsMatchTheFormulas) {
  // The names only label failures, but they are looked up by index, so their order must follow ten
  // in RateCase and got[] below.
  const char* tname[] = {"qv", "qc", "qr", "qi", "qs", "qg", "nc", "nr", "ni", "ns", "ng", "t"};
  const char* vname[] = {"vt_qc", "vt_nc", "vt_qr", "vt_nr", "vt_qi",
                         "vt_ni", "vt_qs", "vt_ns", "vt_qg", "vt_ng"};
  for (const RateCase& e : rate_cases) {
    SCOPED_TRACE(e.name);
    // ihail comes from the row, because hail and graupel give different fall speeds and radii;
    // eqtset stays 1 to match the table.
    Column col(1, 1, 1, e.ihail);
    MgColumn& c = col.c;
    // The order must match in[] of RateCase. The 13 inputs replace the default state built by
    // Column, density included, so nothing is recomputed from the equation of state.
    float* state[] = {c.t, c.p, c.qv, c.rho, c.qc, c.qr, c.qi, c.qs, c.qg, c.nr, c.ni, c.ns, c.ng};
    for (int n = 0; n < 13; ++n) state[n][1] = e.in[n];
    c.dz[1] = 1.0e8f;
    ASSERT_TRUE(col.run(10.0f));
    // Only the masses have their sedimentation taken out. The numbers keep theirs, which is why
    // the layer is so deep and why their floor is 0.1.
    const double got[] = {c.ten_qv[1], c.ten_qc[1] - c.sed_qc[1], c.ten_qr[1] - c.sed_qr[1],
                          c.ten_qi[1] - c.sed_qi[1], c.ten_qs[1] - c.sed_qs[1],
                          c.ten_qg[1] - c.sed_qg[1], c.ten_nc[1], c.ten_nr[1], c.ten_ni[1],
                          c.ten_ns[1], c.ten_ng[1], c.ten_t[1]};
    // The adjustment starts from the 4-byte temperature after the rates: one unit in its
    // last place moves saturation by 7 % per K, so qv and qc carry 2e-6 qv per step and T
    // two units over the step. The fall of number over 1e8 m stays below 0.1 per kg and s.
    const double adj = 2.0e-6 * e.in[2] / 10.0;
    // Spacing of single-precision values at this temperature: about 3.05e-5 K near 285 K, which
    // allows a temperature tendency to be off by 6.1e-6 K/s.
    const double ulp_t = std::nextafter(c.t[1], 1.0e4f) - c.t[1];
    // Absolute allowances in the order of tname, needed where the relative tolerance falls to
    // almost nothing because the rates themselves are zero or tiny.
    const double floor[] = {adj, adj, 1e-16, 1e-16, 1e-16, 1e-16, 0.1, 0.1, 0.1, 0.1, 0.1,
                            2.0 * ulp_t / 10.0};
    for (int n = 0; n < 12; ++n)
      EXPECT_NEAR(got[n], e.ten[n].v, 1.0e-5 * e.ten[n].a + floor[n]) << tname[n];
    const float* fall[] = {c.vt_qc, c.vt_nc, c.vt_qr, c.vt_nr, c.vt_qi,
                           c.vt_ni, c.vt_qs, c.vt_ns, c.vt_qg, c.vt_ng};
    for (int n = 0; n < 10; ++n)  // -1: the species is used up within rounding
      if (e.fall[n] >= 0.0) {
        // The tolerance is purely relative, so a listed speed of 0 must be met exactly.
        EXPECT_NEAR(fall[n][1], e.fall[n], 1.0e-5 * e.fall[n]) << vname[n];
      }
    // The allowance adj matters here: for warm_rain it is about 1.7e-9, three times the relative
    // part of 5.6e-10.
    EXPECT_NEAR(c.cond_rate[1], e.cond, 1.0e-5 * std::fabs(e.cond) + adj) << "condensation";
    const float* radius[] = {c.re_c, c.re_r, c.re_i, c.re_s, c.re_g};
    for (int n = 0; n < 5; ++n)
      if (e.radius[n] >= 0.0) {
        EXPECT_NEAR(radius[n][1], e.radius[n], 1.0e-5 * e.radius[n]) << "radius " << n;
      }
  }
}

// ---------------------------------------------------------------- the whole driver

namespace {

// Calls mp_graupel on full three-dimensional fields rather than on one bound column, so that the
// gathering of columns, the budgets and the optional outputs are tested too.
struct Driver {
  MicroColumns cols;
  Field3 t, prs, rho, dz, rb, dbz, pptens, w, rain;
  Field3 eff[6];
  Field3 vt[5];
  Field4 q;  // qv qc qr qi qs qg ni ns nr ng
  double bud[4] = {0, 0, 0, 0};

  Driver(int nx, int nz, int radopt) : cols(nx, 1, nz, 1, 100.0f) {
    parami.radopt = radopt;
    parami.numq = 10;
    int inum = 0;
    graupel_init(0, inum, 250.0f);
    for (Field3* a : {&t, &prs, &rho, &dz, &rb, &dbz, &pptens})
      MicroColumns::scalar(*a, 0.0f);
    MicroColumns::wlevel(w, 0.0f);
    // Marker values: 7 for the radii and -1 for the fall speeds are not results the tests expect
    // from the scheme, so a field that still holds them was not written.
    for (Field3& a : eff) MicroColumns::scalar(a, 7.0f);
    for (Field3& a : vt) MicroColumns::scalar(a, -1.0f);
    MicroColumns::moisture(q);
    const ParamI& p = parami;
    rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    cols.w.mgcol.allocate({Bounds{0, nz}, Bounds{1, mg_ncols}});
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        // Layers of 100 m cooling by 0.8 K each, from 274.6 K at level 1 to 267.4 K at level 10,
        // at 80 % humidity. Rain therefore evaporates, and the melting point lies near the ground.
        const float z = (static_cast<float>(k) - 0.5f) * 100.0f;
        const float pr = 90000.0f * std::exp(-z / 8000.0f), tk = 275.0f - 0.008f * z;
        t(i, 1, k) = tk;
        prs(i, 1, k) = pr;
        q(i, 1, k, 1) = 0.8f * qsat_liq(pr, tk);
        rho(i, 1, k) = pr / ((rdry + rvap * q(i, 1, k, 1)) * tk);
        // rb equals rho, so water weighted with rb in the tests is also water weighted with the
        // density given to the scheme.
        rb(i, 1, k) = rho(i, 1, k);
        dz(i, 1, k) = 100.0f;
      }
  }
  // the budget terms of each call added to bud
  void run(float dt, bool dodbz, bool dofall) {
    View<float, 3> s[10];
    // Each view is one slot of q, shifted by one: s[0] is vapour in slot 1 and s[8] the rain
    // number in slot 9. The scheme's changes land directly in q, where the tests read them.
    for (int n = 0; n < 10; ++n) s[n] = q.slab(n + 1);
    // Fresh accumulators for every call; their totals are then added to bud, which keeps running
    // over several calls.
    ExactSum8 b[4];
    mp_graupel(1, t, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], pptens, prs,
               rho, dt, dz, w, rain, eff[0], eff[1], eff[2], eff[3], eff[4], eff[5], b[0], b[1],
               b[2], b[3], cols.ruh, cols.rvh, cols.rmh, rb, dbz, dodbz, vt[0], vt[1], vt[2],
               vt[3], vt[4], dofall, cols.w);
    for (int n = 0; n < 4; ++n) bud[n] += b[n].value();
  }
};

}  // namespace

TEST(MorrisonDriver, IdleColumnsGiveZeroBudgetsFallSpeedsAndRadii25) {
  Driver d(2, 5, 1);
  d.q(1, 1, 3, 7) = 500.0f;  // ice number without ice
  d.run(10.0f, false, true);
  // Covers all levels of both columns, including the one with the stray number. The markers set by
  // the constructor must have been replaced by 0 and 25.
  for (int k = 1; k <= 5; ++k)
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(d.q(i, 1, k, 7), 0.0f);
      for (Field3& v : d.vt) EXPECT_EQ(v(i, 1, k), 0.0f);
      for (Field3& e : d.eff) EXPECT_EQ(e(i, 1, k), 25.0f);
    }
  for (double b : d.bud) EXPECT_EQ(b, 0.0);
  EXPECT_EQ(d.rain(1, 1, 1), 0.0f);
}

TEST(MorrisonDriver, RadiiCappedAt400AndUntouchedWithoutRadiation) {
  for (int radopt : {1, 0}) {
    Driver d(1, 4, radopt);
    for (int k = 1; k <= 4; ++k) {
      d.t(1, 1, k) = 255.0f;
      // Ordinary masses spread over a handful of particles per kilogram give very large sizes,
      // which push the radii against their upper limit.
      d.q(1, 1, k, 5) = 3.0e-3f, d.q(1, 1, k, 8) = 1.0f;   // huge snow flakes
      d.q(1, 1, k, 4) = 1.0e-4f, d.q(1, 1, k, 7) = 10.0f;  // large ice
      d.q(1, 1, k, 3) = 1.0e-3f, d.q(1, 1, k, 9) = 1.0f;   // big drops
    }
    d.run(10.0f, false, false);
    for (int k = 1; k <= 4; ++k) {
      if (radopt == 0) {
        // Without radiation the radii are not wanted and the marker 7 must survive everywhere.
        for (Field3& e : d.eff) EXPECT_EQ(e(1, 1, k), 7.0f);
        continue;
      }
      EXPECT_LE(d.eff[1](1, 1, k), 400.0f);
      EXPECT_LE(d.eff[2](1, 1, k), 400.0f);
      EXPECT_LE(d.eff[5](1, 1, k), 400.0f);
    }
    if (radopt == 1) {
      // Equality shows that the limit really acted; the checks above would also hold for small
      // radii.
      EXPECT_EQ(d.eff[2](1, 1, 2), 400.0f);
    }
    EXPECT_EQ(d.vt[0](1, 1, 1), -1.0f);  // fall speeds not asked for
  }
}

TEST(MorrisonDriver, TrainIsTheWaterAddedToRain) {
  Driver d(3, 10, 0);
  for (int k = 1; k <= 10; ++k)
    for (int i = 1; i <= 3; ++i) {
      // Rain grows with the column index, so the three columns differ and a mix-up between them
      // would upset the sums. Graupel lies in the upper five levels only.
      d.q(i, 1, k, 3) = 1.0e-3f * static_cast<float>(i);
      d.q(i, 1, k, 9) = 1.0e3f;
      d.q(i, 1, k, 6) = k > 5 ? 1.0e-3f : 0.0f;
      d.q(i, 1, k, 10) = k > 5 ? 100.0f : 0.0f;
    }
  double before = 0.0;
  for (int n = 1; n <= 6; ++n)
    for (int k = 1; k <= 10; ++k)
      for (int i = 1; i <= 3; ++i)
        before += static_cast<double>(d.rb(i, 1, k)) * d.q(i, 1, k, n) * 1.0e6 * 100.0;
  d.run(20.0f, true, true);
  double rainmass = 0.0;
  // One unit of the rain field is 10 kg per square metre, that is 1 cm of water, and a cell covers
  // 1e6 square metres. A value of 0.1 in one column thus stands for 1e6 kg.
  for (int i = 1; i <= 3; ++i) rainmass += static_cast<double>(d.rain(i, 1, 1)) * 10.0 * 1.0e6;
  EXPECT_GT(d.bud[3], 0.0);
  EXPECT_NEAR(d.bud[3], rainmass, 1.0e-6 * rainmass);
  double after = 0.0;
  for (int n = 1; n <= 6; ++n)
    for (int k = 1; k <= 10; ++k)
      for (int i = 1; i <= 3; ++i)
        after += static_cast<double>(d.rb(i, 1, k)) * d.q(i, 1, k, n) * 1.0e6 * 100.0;
  // Vapour is among the six masses, so evaporation cancels and the total may fall only by what
  // bud[3] reports as having reached the ground.
  EXPECT_NEAR(after + d.bud[3], before, 2.0e-6 * before);
  EXPECT_GT(d.bud[2], 0.0);  // rain evaporates in the subsaturated air
  EXPECT_GT(d.vt[1](1, 1, 1), 1.0f);
  EXPECT_GT(d.dbz(3, 1, 1), 30.0f);
}

// ---------------------------------------------------------------- satadj2

TEST(Satadj2, SubsaturatedWithoutCloudIsLeftAlone) {
  // The object itself is not used; its constructor runs graupel_init, which must come before the
  // calls below. eqtset goes to satadj2 as an argument.
  Column col(1);
  for (int eqtset : {1, 2}) {
    float t = 280.0f, p = 90000.0f, qv = 0.5f * qsat_liq(90000.0f, 280.0f), qc = 0.0f;
    const float t0 = t, p0 = p, qv0 = qv;
    satadj2(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, eqtset, 1.0e-4f);
    EXPECT_EQ(t, t0);
    EXPECT_EQ(p, p0);
    EXPECT_EQ(qv, qv0);
    EXPECT_EQ(qc, 0.0f);
  }
}

TEST(Satadj2, SupersaturationCondensesToSaturation) {
  Column col(1);
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    const float rho = 1.1f;
    // Starts 3 % above saturation without cloud, so the adjustment has to create all the cloud
    // water itself.
    float t = 285.0f, qv = 1.03f * qsat_liq(90000.0f, 285.0f), qc = 0.0f;
    // With eqtset 2 density is the fixed quantity, so the starting pressure must fit rho, t and qv
    // through the gas law. With eqtset 1 the plain 90000 Pa is used.
    float p = eqtset == 2 ? rho * t * (mgc.r + mgc.rv * qv) : 90000.0f;
    const float total = qv + qc, t0 = t;
    satadj2(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, rho, eqtset, 1.0e-4f);
    EXPECT_GT(qc, 0.0f);
    EXPECT_GT(t, t0);
    // Condensation only moves water from vapour to cloud, so the sum of both has to stay.
    EXPECT_FLOAT_EQ(qv + qc, total);
    EXPECT_NEAR(qv / qsat_liq(p, t), 1.0f, eqtset == 2 ? 1.0e-4f : 2.0e-3f);
    if (eqtset == 2) {
      // At constant density the released heat raises the pressure, so p must again satisfy the gas
      // law with the new t and qv.
      EXPECT_FLOAT_EQ(p, rho * t * (mgc.r + mgc.rv * qv));
    }
  }
}

// End states at constant density against the fixed point computed outside the model
// (tests/unit/expected/morrison_satadj.py, bisection in 8-byte arithmetic): condensation from
// supersaturated air, partial and complete evaporation of cloud water, with rain, snow and
// graupel adding to the heat capacity. Where all the cloud evaporates the warming per unit
// is (Lv - Rv T) / cv_m exactly, so a 10 % change of the vapour, liquid or ice heat capacity
// moves T by 5e-4 to 4e-3 K. Tolerances: the iteration stops within 2e-4 K of the fixed
// point, which is 2e-7 in the mixing ratios and 0.1 Pa; largest measured gaps 5e-9 in the
// mixing ratios, none in T and one 4-byte spacing (0.008 Pa) in pressure.
TEST(Satadj2, ConstantDensityEndStatesMatchAnIndependentSolution) {
  // First the starting state, then the end state marked by the trailing n. The starting pressure
  // is not listed because the gas law gives it.
  struct Case {
    float t, rho, qv, qc, qr, qi, qs, qg;
    float qvn, qcn, tn, pn;
  };
  // In each row qvn + qcn equals qv + qc. Where all cloud evaporates this is plain to see: 0.0085
  // + 0.0002 gives 0.0087 with no cloud left. Rows that differ only in rain test its share in the
  // heat capacity.
  const Case cases[] = {
      {290.0f, 1.1f, 0.0135f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0133650461f, 0.000134953917f, 290.425909f, 93670.7101f},
      {290.0f, 1.1f, 0.0135f, 0.0f, 0.012f, 0.0f, 0.0f, 0.0f, 0.0133585836f, 0.00014141635f, 290.417825f, 93667.15f},
      {275.0f, 1.0f, 0.0055f, 0.0001f, 0.0f, 0.0001f, 0.005f, 0.005f, 0.00550104485f, 9.89551538e-05f, 274.99669f, 79633.1929f},
      {285.0f, 1.1f, 0.0095f, 0.001f, 0.0f, 0.0f, 0.0f, 0.0f, 0.00953164058f, 0.000968359423f, 284.89935f, 91333.8135f},
      {285.0f, 1.1f, 0.0085f, 0.0002f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0087f, 0.0f, 284.359651f, 91040.7437f},
      {285.0f, 1.1f, 0.0085f, 0.0002f, 0.012f, 0.0f, 0.0f, 0.0f, 0.0087f, 0.0f, 284.400837f, 91053.9297f},
      {275.0f, 1.0f, 0.004f, 0.0002f, 0.0f, 0.0f, 0.005f, 0.005f, 0.0042f, 0.0f, 274.36483f, 79285.482f},
  };
  Column col(1);
  for (const Case& e : cases) {
    SCOPED_TRACE(testing::Message() << "T " << e.t << " qv " << e.qv << " qc " << e.qc);
    float t = e.t, qv = e.qv, qc = e.qc;
    float p = e.rho * t * (mgc.r + mgc.rv * qv);
    // The 2 selects constant density, and the last argument is the temperature tolerance that ends
    // the iteration, the same 1e-4 K that Column puts in tsmall.
    satadj2(t, p, qv, qc, e.qr, e.qi, e.qs, e.qg, e.rho, 2, 1.0e-4f);
    EXPECT_NEAR(qv, e.qvn, 2.0e-7f);
    EXPECT_NEAR(qc, e.qcn, 2.0e-7f);
    EXPECT_NEAR(t, e.tn, 2.0e-4f);
    EXPECT_NEAR(p, e.pn, 0.1f);
  }
}

TEST(Satadj2, ChangeBelowTheToleranceIsDiscarded) {
  for (int eqtset : {1, 2}) {
    Column col(1, eqtset);
    col.set(1, 285.0f, 1.0f);
    // barely saturated cloud: the adjustment moves T by far less than 1e-4 K
    col.c.qv[1] = qsat_liq(col.c.p[1], 285.0f) * (1.0f + 2.0e-7f);
    // The cloud water keeps the column active, so run() returns true and the adjustment is
    // reached; its result must still be dropped altogether, leaving a rate of exactly 0.
    col.c.qc[1] = 1.0e-5f;
    ASSERT_TRUE(col.run(10.0f));
    EXPECT_EQ(col.c.cond_rate[1], 0.0f);
  }
}

TEST(Satadj2DeathTest, NoConvergenceStopsAfterPass100) {
  Column col(1);
  // a negative tolerance can never be met: every pass from 51 on is printed, then the block
  auto nonconverging = [] {
    // The death test reads standard error only, so standard output is pointed there first to let
    // the pattern see what satadj2 prints. This happens in the child process.
    dup2(2, 1);
    float t = 285.0f, p = 90000.0f, qv = 0.02f, qc = 1.0e-3f;
    satadj2(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 2, -1.0f);
  };
  // In the pattern " +" stands for one or more blanks, not for a plus sign, and "(.|\n)*" skips
  // over any lines between. The passes 51 and 100 must both appear, followed by the final block,
  // with exit status 1.
  EXPECT_EXIT(nonconverging(), ::testing::ExitedWithCode(1),
              "satadj2: +51 (.|\n)*satadj2: +100 (.|\n)*  infinite loop!\n\n Convergence "
              "cannot be reached in satadj2 subroutine.\n(.|\n)*  ... stopping ko5 ... ");
}

// ---------------------------------------------------------------- in the step

namespace {

// A small whole model for microphysics_step: four columns of twelve 500 m layers, with the grid,
// base state and work arrays taken over from MicroColumns.
struct Step {
  Model m;
  RunState rs;
  static constexpr int nx = 4, nz = 12;

  explicit Step(int eqtset) {
    MicroColumns cols(nx, 1, nz, 1, 500.0f);
    ParamI& p = parami;
    p.ptype = 5;
    p.eqtset = eqtset;
    // The slots are set by hand and must agree with the layout of ptype 5: six masses in 1 to 6
    // and four numbers in 7 to 10, in the order ice, snow, rain, graupel.
    p.numq = 10, p.nqv = 1, p.nqc = 2, p.nqr = 3, p.nqi = 4, p.nqs = 5, p.nqg = 6;
    p.nql1 = 2, p.nql2 = 3, p.nqs1 = 4, p.nqs2 = 6, p.nnc1 = 7, p.nnc2 = 10;
    p.pdscheme = 1;
    p.radopt = 0;
    p.efall = 0;
    p.output_dbz = 0;
    int inum = 0;
    graupel_init(0, inum, 250.0f);
    Grid& g = m.grid;
    // The arrays are moved out of the local cols, which must not be used for them afterwards. The
    // later MicroColumns calls are static and do not need the object.
    g.ruh = std::move(cols.ruh);
    g.rvh = std::move(cols.rvh);
    g.mh = std::move(cols.mh);
    g.rmh = std::move(cols.rmh);
    g.zh = std::move(cols.zh);
    g.mf = std::move(cols.mf);
    m.work = std::move(cols.w);
    // Has to follow the move above, which replaces the whole work structure and would discard an
    // earlier allocation.
    m.work.mgcol.allocate({Bounds{0, nz}, Bounds{1, mg_ncols}});
    BaseState& b = m.base;
    State& s = m.state;
    for (Field3* a : {&b.th0, &b.pi0, &b.dum1, &b.dum2, &b.dum3, &b.dum4, &s.thcur, &s.ppcur,
                      &s.prs, &s.rho, &s.thten, &s.dbz, &s.pptens})
      MicroColumns::scalar(*a, 0.0f);
    MicroColumns::wlevel(s.wcur, 0.0f);
    MicroColumns::moisture(s.qcur);
    MicroColumns::moisture(s.qtens);
    s.budsum.allocate({Bounds{1, 10}});
    s.asqsum.allocate({Bounds{1, p.numq}});
    m.phys.rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    rs.dt = 10.0f, rs.dt8 = 10.0;
    rs.mtime = 100.0;
    // All three lie far beyond mtime, which starts at 100 s, and the three steps of 10 s that the
    // test takes.
    rs.taptim = rs.rsttim = rs.prcltim = 1.0e6;
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        const float z = (static_cast<float>(k) - 0.5f) * 500.0f;
        // Temperature falls from about 298.4 K at level 1 to 262.6 K at level 12, so the column
        // holds both warm rain and ice.
        const float pr = 100000.0f * std::exp(-z / 8000.0f), t = 300.0f - 0.0065f * z;
        const float pi = std::pow(pr * 1.0e-5f, 0.28541315f);
        // Every third level is 2 % supersaturated, which gives the condensation that the test
        // checks for in budsum(1).
        const float qv = (k % 3 == 0 ? 1.02f : 0.9f) * qsat_liq(pr, t);
        b.pi0(i, 1, k) = pi;
        // Since th0 times pi0 gives back t, and thcur and ppcur are zero, the base state alone
        // carries the temperature and pressure set here.
        b.th0(i, 1, k) = t / pi;
        s.prs(i, 1, k) = pr;
        s.rho(i, 1, k) = pr / ((rdry + rvap * qv) * t);
        s.qcur(i, 1, k, 1) = qv;
        const float f = static_cast<float>(i);
        s.qcur(i, 1, k, 2) = k > 2 ? 5.0e-4f * f : 0.0f;
        // The slightly negative rain in level 2 makes the negative-value fix act, so that the
        // amount it adds enters the balance through asq().
        s.qcur(i, 1, k, 3) = k == 2 ? -1.0e-6f : 1.0e-3f * f;
        s.qcur(i, 1, k, 9) = 1.0e3f;
        // Only levels 11 and 12 are colder than 268 K, at about 265.9 K and 262.6 K, so ice
        // species start in the top two layers.
        if (t < 268.0f) {
          s.qcur(i, 1, k, 4) = 1.0e-5f, s.qcur(i, 1, k, 7) = 1.0e4f;
          s.qcur(i, 1, k, 5) = 5.0e-4f, s.qcur(i, 1, k, 8) = 1.0e4f;
          s.qcur(i, 1, k, 6) = 1.0e-3f, s.qcur(i, 1, k, 10) = 500.0f;
        }
      }
  }
  // Total water in kilograms: density times mixing ratio times a cell volume of 1e6 square metres
  // by 500 m. The density is an argument because the test weights the states before and after a
  // call with different fields.
  double water(const Field3& dens) const {
    double sum = 0.0;
    for (int n = 1; n <= 6; ++n)
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i)
          sum += static_cast<double>(dens(i, 1, k)) * m.state.qcur(i, 1, k, n) * 1.0e6 * 500.0;
    return sum;
  }
  // Mass added by the fix, summed over the same six slots as water(); the number slots 7 to 10 do
  // not belong in a water balance.
  double asq() const {
    double s = 0.0;
    for (int n = 1; n <= 6; ++n) s += m.state.asqsum(n).value();
    return s;
  }
};

}  // namespace

TEST(MorrisonStep, WaterOfEachCallChangesByTheFixMinusTheGround) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Step f(eqtset);
    State& s = f.m.state;
    // Own copy of the density, so that the water before a call is weighted with the value the call
    // starts from and not with one it has changed.
    Field3 dens;
    MicroColumns::scalar(dens, 0.0f);
    for (int k = 1; k <= Step::nz; ++k)
      for (int i = 1; i <= Step::nx; ++i) dens(i, 1, k) = s.rho(i, 1, k);
    for (int step = 0; step < 3; ++step) {
      // asqsum and budsum keep growing over the steps, so their values are noted before the call
      // and only the differences are used.
      const double before = f.water(dens), asq0 = f.asq(), train0 = s.budsum(6).value();
      microphysics_step(f.rs, f.m, false);
      // The state after the call is weighted with dum3 as the step leaves it, whereas the state
      // before was weighted with the copied rho.
      const double after = f.water(f.m.base.dum3);
      const double expect = before + (f.asq() - asq0) - (s.budsum(6).value() - train0);
      EXPECT_NEAR(after, expect, 1.0e-6 * before) << step;
      EXPECT_GT(s.budsum(6).value() - train0, 0.0);
      // Renews the copy from s.rho for the next pass, which again has to start from the density
      // then in force.
      for (int k = 1; k <= Step::nz; ++k)
        for (int i = 1; i <= Step::nx; ++i) dens(i, 1, k) = s.rho(i, 1, k);
    }
    EXPECT_GT(s.budsum(1).value(), 0.0);  // condensation
    double rainmass = 0.0;
    for (int i = 1; i <= Step::nx; ++i)
      rainmass += static_cast<double>(f.m.phys.rain(i, 1, 1)) * 10.0 * 1.0e6;
    // Over all three steps the budget of fallen rain must match the rain field, with 10 kg per
    // square metre for each of its units and 1e6 square metres per column.
    EXPECT_NEAR(s.budsum(6).value(), rainmass, 1.0e-6 * rainmass);
  }
}
