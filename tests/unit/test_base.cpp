/*
 * Checks equivalent potential temperature and its inversion, the liquid fraction between two
 * temperature limits, and the parser of sounding text. The first two are compared with
 * double-precision formulas written out here, so the expected values do not come from the
 * functions under test. A failed inversion ends the process and is therefore run in a child, while
 * the parser reports trouble through an error string that the tests search.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/records.hpp"
#include "core/thermo.hpp"
#include "init/base_state.hpp"
#include "microphysics/satadj_warm.hpp"

using namespace ko5;

namespace {
// The reference formulas use these copies instead of the program's own constants, so a changed
// constant there shows up as a failed comparison.
constexpr double p00 = 1.0e5, rd = 287.04, cp = 1005.7, cpl = 4190.0, reps = 1.6077898;
constexpr double lv1 = 3134708.0, lv2 = 2320.0;

// Dividing p by (1 + reps * qv) leaves the pressure of the dry air alone. Total water qt enters
// only through the heat capacity, and with qv = qt = 0 the result is plain potential temperature:
// 300 K at 100000 Pa stays 300.
double the_reversible(double p, double t, double qv, double qt) {
  const double cpm = cp + cpl * qt;
  return t * std::pow(p00 / (p / (1 + reps * qv)), rd / cpm) *
         std::exp((lv1 - lv2 * t) * qv / (cpm * t));
}
// Takes no total water, unlike the reversible form: condensate has no influence here.
double the_pseudo(double p, double t, double qv) {
  return t * std::pow(p00 / p, 0.2854 * (1 - 0.28 * qv)) *
         std::exp((3376 / t - 2.54) * qv * (1 + 0.81 * qv));
}
}  // namespace

TEST(Getthe, OptionsAndValues) {
  // parami is global and outlives a test, so each test that relies on ptype sets it itself and can
  // run alone or in any order.
  parami.ptype = 1;
  struct Case {
    int opt;
    float p, t, qv, qt;
  } cases[] = {{1, 90000, 290, 0.012f, 0.02f}, {2, 90000, 290, 0.012f, 0.012f},
               {1, 100000, 300, 0.0f, 0.0f},   {2, 60000, 260, 0.002f, 0.002f},
               {3, 90000, 290, 0.012f, 0.02f}, {0, 90000, 290, 0.012f, 0.02f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opt);
    double want = 0;
    if (c.opt == 1) want = the_reversible(c.p, c.t, c.qv, c.qt);
    if (c.opt == 2) want = the_pseudo(c.p, c.t, c.qv);
    // Options 0 and 3 leave want at 0, where the relative part of the tolerance vanishes; the
    // 1e-30 then demands a result of practically zero.
    EXPECT_NEAR(getthe(c.opt, c.p, c.t, c.qv, c.qt), want, 1e-5 * want + 1e-30);
  }
}

TEST(Revthe, FindsTheSaturatedTemperature) {
  parami.ptype = 1;
  struct Case {
    int opt;
    float the, p, qt, guess;
  } cases[] = {{2, 340.0f, 95000.0f, 0.0f, 290.0f}, {2, 330.0f, 50000.0f, 0.0f, 250.0f},
               {1, 320.0f, 80000.0f, 0.02f, 280.0f}, {2, 346.3f, 101510.0f, 0.0f, 296.28f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.opt << " " << c.the << " " << c.p);
    float t = c.guess, qv = 0;
    // t goes in as the first guess and comes back as the solution. No expected temperature is
    // needed, since the result is put back into the reference formula below.
    revthe(c.opt, c.the, c.p, c.qt, t, qv);
    EXPECT_FLOAT_EQ(qv, rslf(c.p, t));
    const double got = c.opt == 1 ? the_reversible(c.p, t, qv, c.qt) : the_pseudo(c.p, t, qv);
    EXPECT_NEAR(got, c.the, 2e-3);
  }
  // the exact temperature as first guess comes back unchanged after one pass
  const float p = 90000.0f, texact = 288.0f;
  // The target is built with the 4-byte getthe and rslf, not the double formulas, whose different
  // rounding would rule out the exact comparisons below.
  const float the = getthe(2, p, texact, rslf(p, texact), 0.0f);
  float t = texact, qv = 0;
  revthe(2, the, p, 0.0f, t, qv);
  EXPECT_EQ(t, texact);
  EXPECT_EQ(qv, rslf(p, texact));
}

TEST(RevtheDeathTest, NoConvergenceStopsAfterFiftyPasses) {
  parami.ptype = 1;
  // Death tests match only stderr, so the child points descriptor 1 at descriptor 2 to have
  // printed output matched too. Flushing first keeps text already buffered from going to the new
  // destination.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        // so warm and moist that each correction overshoots the target
        const float target = getthe(2, 100000.0f, 304.0f, rslf(100000.0f, 304.0f), 0.0f);
        float t = 303.0f;
        float qv = 0;
        revthe(2, target, 100000.0f, 0.0f, t, qv);
      },
      testing::ExitedWithCode(1), " 40 .*n exceeded 50!\nn= 50");
}

TEST(FreezingRange, LiquidFraction) {
  const FreezingRange f = freezing_range();
  // The reciprocal of the 40 K between 273.15 and 233.15. The fraction is linear in between, so
  // 253.15 gives 20 * 0.025 = 0.5, and a NaN temperature must count as all liquid.
  EXPECT_FLOAT_EQ(f.r_frz_hom, 0.025f);
  struct Case {
    float t, w;
  } cases[] = {{300.0f, 1.0f}, {273.15f, 1.0f}, {253.15f, 0.5f},
               {233.15f, 0.0f}, {200.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(liquid_fraction(c.t, f), c.w, 1e-6);
  }
}

TEST(SoundingFile, ReadsSurfaceAndLevels) {
  const SoundingFile f = parse_sounding(
      " 1000.0  300.0  14.0\n"
      "  250.0, 300.5, 13.0, 1.0, -1.0\n"
      "\n"
      "  750.0  301.0  12.0d0  2.0  -2.0\n"
      " 1.5e3   302.0  10.0  3.0  -3.0\n");
  // Commas, blank lines and Fortran d exponents must all be accepted. The fatal assertions here
  // and on the size stop the test before it indexes vectors that may be too short.
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.have_sfc);
  EXPECT_EQ(f.p_sfc, 1000.0f);
  EXPECT_EQ(f.th_sfc, 300.0f);
  EXPECT_EQ(f.qv_sfc, 14.0f);
  ASSERT_EQ(f.z.size(), 3u);
  EXPECT_EQ(f.z[2], 1500.0f);
  EXPECT_EQ(f.qv[1], 12.0f);
  EXPECT_EQ(f.v[0], -1.0f);
}

TEST(SoundingFile, KeepsAtMostTheLevelLimit) {
  std::string text = "1000 300 0\n";
  for (int k = 1; k <= 10; ++k) text += std::to_string(100 * k) + " 300 0 0 0\n";
  text += "1100 nan 0 0 0\n";  // beyond the limit: not read, so not refused
  const SoundingFile f = parse_sounding(text, 6);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.z.size(), 6u);
}

TEST(SoundingFile, RefusesUnusableFiles) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // a part of the message
  } cases[] = {
      {"empty", "\n\n", "the file is empty"},
      {"short surface line", "1000 300\n", "the surface line needs"},
      {"two levels", "1000 300 10\n100 300 9 0 0\n200 301 8 0 0\n",
       "at least three levels above the surface are needed, found 2"},
      {"decreasing", "1000 300 10\n100 300 9 0 0\n300 301 8 0 0\n200 302 7 0 0\n",
       "heights must increase upward; line 4 has z = 200.0 after z = 300.0"},
      {"equal heights", "1000 300 10\n100 300 9 0 0\n100 301 8 0 0\n200 302 7 0 0\n",
       "heights must increase upward; line 3"},
      {"level at the surface", "1000 300 10\n0 300 9 0 0\n100 301 8 0 0\n200 302 7 0 0\n",
       "heights must increase upward; line 2"},
      {"short level line", "1000 300 10\n100 300 9 0\n", "line 2 needs z, theta, qv, u and v"},
      {"not a number", "1000 300 10\n100 300 x 0 0\n", "line 2 cannot be read"},
      {"NaN at the surface", "1000 nan 10\n100 300 9 0 0\n200 301 8 0 0\n300 302 7 0 0\n",
       "input_sounding: line 1 has th_sfc = NaN, not a finite number"},
      {"infinite surface pressure", "inf 300 10\n100 300 9 0 0\n200 301 8 0 0\n300 302 7 0 0\n",
       "input_sounding: line 1 has p_sfc = Infinity, not a finite number"},
      {"NaN height", "1000 300 10\n\n100 300 9 0 0\nNaN 301 8 0 0\n300 302 7 0 0\n",
       "input_sounding: line 4 has z = NaN, not a finite number"},
      {"NaN vapour", "1000 300 10\n100 300 9 0 0\n200 301 nan 0 0\n300 302 7 0 0\n",
       "input_sounding: line 3 has qv = NaN, not a finite number"},
      {"minus infinity wind", "1000 300 10\n100 300 9 0 0\n200 301 8 -Infinity 0\n300 302 7 0 0\n",
       "input_sounding: line 3 has u = -Infinity, not a finite number"},
      {"NaN in the last level", "1000 300 10\n100 300 9 0 0\n200 301 8 0 0\n300 302 7 0 nan\n",
       "input_sounding: line 4 has v = NaN, not a finite number"},
      {"beyond 4-byte reals", "1000 300 10\n100 300 9 0 0\n200 301 8 0 0\n300 1d39 7 0 0\n",
       "input_sounding: line 4 has theta = 1e+39, beyond the range of a 4-byte real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SoundingFile f = parse_sounding(c.text);
    EXPECT_NE(f.error.find(c.error), std::string::npos) << f.error;
  }
}
