#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/thermo.hpp"
#include "init/base_state.hpp"
#include "microphysics/satadj_warm.hpp"
#include "subdomain.hpp"

using namespace ko5;

namespace {
constexpr double p00 = 1.0e5, rd = 287.04, cp = 1005.7, cpl = 4190.0, reps = 1.6077898;
constexpr double lv1 = 3134708.0, lv2 = 2320.0;

double the_reversible(double p, double t, double qv, double qt) {
  const double cpm = cp + cpl * qt;
  return t * std::pow(p00 / (p / (1 + reps * qv)), rd / cpm) *
         std::exp((lv1 - lv2 * t) * qv / (cpm * t));
}
double the_pseudo(double p, double t, double qv) {
  return t * std::pow(p00 / p, 0.2854 * (1 - 0.28 * qv)) *
         std::exp((3376 / t - 2.54) * qv * (1 + 0.81 * qv));
}
}  // namespace

TEST(Getthe, OptionsAndValues) {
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
    revthe(c.opt, c.the, c.p, c.qt, t, qv);
    EXPECT_FLOAT_EQ(qv, rslf(c.p, t));
    const double got = c.opt == 1 ? the_reversible(c.p, t, qv, c.qt) : the_pseudo(c.p, t, qv);
    EXPECT_NEAR(got, c.the, 2e-3);
  }
  // the exact temperature as first guess comes back unchanged after one pass
  const float p = 90000.0f, texact = 288.0f;
  const float the = getthe(2, p, texact, rslf(p, texact), 0.0f);
  float t = texact, qv = 0;
  revthe(2, the, p, 0.0f, t, qv);
  EXPECT_EQ(t, texact);
  EXPECT_EQ(qv, rslf(p, texact));
}

TEST(RevtheDeathTest, NoConvergenceStopsAfterFiftyPasses) {
  parami.ptype = 1;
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

// ---------------------------------------------------------------- analytic soundings

namespace {

// Heights of the test columns: ghost level 0 on the ground, levels 1..nk, ghost level nk+1.
std::vector<float> column_heights(char c) {
  switch (c) {
    case 'A': return {0, 250, 1250, 2500, 3500, 6000, 11000, 13000, 14000};
    case 'B': return {0, 250, 5000, 20000, 39000, 41000, 45000, 46000};  // across 40 km
    case 'C': return {0, 41000, 42000, 43000, 44000};  // first level above 40 km
    case 'E': return {0, 500, 1000, 1500, 2000};      // 40 m above the 960 m neutral top
    case 'F': return {0, 250, 500, 750, 1000};        // 500 m: vapour 0.0158 before its cap
    case 'G': return {0, 1500, 2100, 2600, 3100, 3600};  // 100 m above the 2 km switch
    case 'H': return {0, 2100, 2600, 3100, 3600};        // first level 100 m above 2 km
    case 'I': return {0, 500, 1050, 5000, 10500, 12000};  // just above 1 km and 10 km
    default: return {0, 2500, 3500, 4000, 4500};      // first level above 2 km
  }
}

// One process of 1 x 1 columns on the heights zs, with the arrays the sounding step fills.
struct SoundingColumn {
  Model m;
  BaseScalars s;
  SoundingColumn(const std::vector<float>& zs, int isnd, int imoist, float tsk0 = 0.0f,
                 int eqtset = 1, int iice = 0) {
    const int nk = static_cast<int>(zs.size()) - 2;
    reset_records_for_subdomain(1, 1, nk);
    ParamI& p = parami;
    p.isnd = isnd, p.imoist = imoist, p.ptype = imoist == 1 ? 1 : 0, p.eqtset = eqtset;
    p.iice = iice;
    paramr.cgs1 = 1.875f, paramr.cgs2 = -1.25f, paramr.cgs3 = 0.375f;
    paramr.tsk0 = tsk0;
    const std::array<Bounds, 3> b3{Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}};
    BaseState& bs = m.base;
    for (Field3* a : {&bs.th0, &bs.pi0, &bs.prs0, &bs.thv0, &bs.qv0, &bs.qc0, &bs.qi0, &bs.dum1,
                      &bs.dum2, &m.grid.zh})
      a->allocate(b3);
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) m.grid.zh(i, j, k) = zs[k];
    testing::internal::CaptureStdout();
    sounding_step(m, s);
    testing::internal::GetCapturedStdout();
  }
};

}  // namespace

// th0, pi0 and qv0 of every level against the closed forms, the constant-stability layers,
// the layered steps and the 20-pass moist integration of the analytic soundings.
// Expected values: tests/unit/expected/soundings.py (8-byte arithmetic from the formulas).
// Tolerances from 4-byte rounding of the column arithmetic: pi0 2e-6, th0 2e-6 relative,
// qv0 3e-5 relative (rslf's exponential amplifies the pressure's rounding); largest measured
// gaps 1.5e-7 in pi0, 3.6e-5 K in th0, 1.5e-6 relative in qv0.
TEST(SoundingStep, AnalyticColumns) {
  struct Case {
    int isnd, imoist;
    char column;
    int k;
    double th, pi, qv;
  } cases[] = {
      {1, 0, 'A', 1, 300, 0.991871333, 0},
      {1, 0, 'A', 2, 300, 0.959356667, 0},
      {1, 0, 'A', 3, 300, 0.918713334, 0},
      {1, 0, 'A', 4, 300, 0.886198668, 0},
      {1, 0, 'A', 5, 300, 0.804912002, 0},
      {1, 0, 'A', 6, 300, 0.64233867, 0},
      {1, 0, 'A', 7, 300, 0.577309337, 0},
      {2, 0, 'A', 1, 252.45053, 0.99029302, 0},
      {2, 0, 'A', 2, 262.49523, 0.952398252, 0},
      {2, 0, 'A', 3, 275.61499, 0.907062431, 0},
      {2, 0, 'A', 4, 286.58137, 0.872352583, 0},
      {2, 0, 'A', 5, 315.94448, 0.791278254, 0},
      {2, 0, 'A', 6, 384.00459, 0.651033879, 0},
      {2, 0, 'A', 7, 415.17068, 0.602161983, 0},
      {3, 0, 'A', 1, 300.81692, 0.991882366, 0},
      {3, 0, 'A', 2, 304.15258, 0.959633484, 0},
      {3, 0, 'A', 3, 308.48235, 0.919825726, 0},
      {3, 0, 'A', 4, 312.08241, 0.888387146, 0},
      {3, 0, 'A', 5, 321.66408, 0.811405484, 0},
      {3, 0, 'A', 6, 343.81025, 0.664610793, 0},
      {3, 0, 'A', 7, 354.04258, 0.608683845, 0},
      {8, 0, 'A', 1, 300.875, 0.991883165, 0},
      {8, 0, 'A', 2, 304.375, 0.959650175, 0},
      {8, 0, 'A', 3, 308.75, 0.919876207, 0},
      {8, 0, 'A', 4, 312.25, 0.888460738, 0},
      {8, 0, 'A', 5, 321, 0.811437281, 0},
      {8, 0, 'A', 6, 338.5, 0.663496564, 0},
      {8, 0, 'A', 7, 345.5, 0.606451298, 0},
      {12, 0, 'A', 1, 300, 0.991871333, 0},
      {12, 0, 'A', 2, 302.9, 0.95940195, 0},
      {12, 0, 'A', 3, 315.4, 0.919956175, 0},
      {12, 0, 'A', 4, 325.4, 0.889509259, 0},
      {12, 0, 'A', 5, 350.4, 0.81730703, 0},
      {12, 0, 'A', 6, 400.4, 0.687194369, 0},
      {12, 0, 'A', 7, 420.4, 0.639648896, 0},
      {12, 0, 'E', 1, 300, 0.983742667, 0},
      {12, 0, 'E', 2, 300.4, 0.9674862, 0},
      {12, 0, 'E', 3, 305.4, 0.951384151, 0},
      {9, 0, 'B', 1, 288.73488, 0.991543419, 0},
      {9, 0, 'B', 2, 303.05942, 0.834896061, 0},
      {9, 0, 'B', 3, 353.12923, 0.387199164, 0},
      {9, 0, 'B', 4, 428.59568, -0.0899366547, 0},
      {9, 0, 'B', 5, 432.98699, -0.135108187, 0},
      {9, 0, 'B', 6, 432.98699, -0.225220825, 0},
      {9, 0, 'C', 1, 432.98699, -0.135108187, 0},
      {9, 0, 'C', 2, 432.98699, -0.157636347, 0},
      {9, 0, 'C', 3, 432.98699, -0.180164506, 0},
      {13, 0, 'A', 1, 288.73488, 0.991543419, 0},
      {13, 0, 'A', 2, 291.6932, 0.957931783, 0},
      {13, 0, 'A', 3, 299.98582, 0.916521988, 0},
      {13, 0, 'A', 4, 307.72896, 0.884539025, 0},
      {13, 0, 'A', 5, 315.67197, 0.806295191, 0},
      {13, 0, 'A', 6, 332.17834, 0.655664349, 0},
      {13, 0, 'A', 7, 339.02009, 0.597529078, 0},
      {13, 0, 'D', 1, 299.98582, 0.916521988, 0},
      {13, 0, 'D', 2, 307.72896, 0.884539025, 0},
      {13, 0, 'D', 3, 309.30141, 0.868730334, 0},
      {13, 0, 'G', 1, 292.43751, 0.949582273, 0},
      {13, 0, 'G', 2, 295.13277, 0.929635115, 0},
      {13, 0, 'G', 3, 301.2115, 0.913276988, 0},
      {13, 0, 'G', 4, 306.47676, 0.897244119, 0},
      {13, 0, 'H', 1, 295.13277, 0.929635115, 0},
      {13, 0, 'H', 2, 301.2115, 0.913276988, 0},
      {13, 0, 'H', 3, 306.47676, 0.897244119, 0},
      {98, 0, 'A', 1, 300, 0.991871333, 0},
      {98, 0, 'A', 2, 301, 0.959410768, 0},
      {98, 0, 'A', 3, 302.25, 0.9189864, 0},
      {98, 0, 'A', 4, 303.25, 0.886767078, 0},
      {98, 0, 'A', 5, 305.75, 0.806681692, 0},
      {98, 0, 'A', 6, 355.75, 0.659222888, 0},
      {98, 0, 'A', 7, 375.75, 0.605883722, 0},
      {99, 0, 'A', 1, 300.25, 0.991874719, 0},
      {99, 0, 'A', 2, 301.25, 0.959441136, 0},
      {99, 0, 'A', 3, 302.5, 0.919050247, 0},
      {99, 0, 'A', 4, 303.5, 0.886857508, 0},
      {99, 0, 'A', 5, 306, 0.80683782, 0},
      {99, 0, 'A', 6, 356, 0.659490389, 0},
      {99, 0, 'A', 7, 376, 0.606187657, 0},
      {98, 0, 'I', 1, 300, 0.983742667, 0},
      {98, 0, 'I', 2, 300.55, 0.965875978, 0},
      {98, 0, 'I', 3, 304.5, 0.838515001, 0},
      {98, 0, 'I', 4, 359.5, 0.676921026, 0},
      {99, 0, 'I', 1, 300.5, 0.983756203, 0},
      {99, 0, 'I', 2, 301.05, 0.965919216, 0},
      {99, 0, 'I', 3, 305, 0.838768388, 0},
      {99, 0, 'I', 4, 360, 0.677417411, 0},
      {5, 1, 'A', 1, 300.26119, 0.991965351, 0.015},
      {5, 1, 'A', 2, 301.95288, 0.959816494, 0.01055089},
      {5, 1, 'A', 3, 304.64475, 0.919809479, 0.005590266},
      {5, 1, 'A', 4, 307.07331, 0.888003528, 0.003344351},
      {5, 1, 'A', 5, 313.87479, 0.809557886, 0.0008377839},
      {5, 1, 'A', 6, 329.59908, 0.658006898, 2.294035e-05},
      {5, 1, 'A', 7, 349.39173, 0.600543386, 1.139474e-05},
      {5, 0, 'A', 1, 300.26119, 0.991929494, 0},
      {5, 0, 'A', 2, 301.95288, 0.959534369, 0},
      {5, 0, 'A', 3, 304.64475, 0.919333091, 0},
      {5, 0, 'A', 4, 307.07331, 0.887441275, 0},
      {5, 0, 'A', 5, 313.87479, 0.808896869, 0},
      {5, 0, 'A', 6, 329.59908, 0.657307188, 0},
      {5, 0, 'A', 7, 349.39173, 0.599843082, 0},
      {20, 1, 'A', 1, 300.6875, 0.99197104, 0.015},
      {20, 1, 'A', 2, 303.4375, 0.959933681, 0.01159136},
      {20, 1, 'A', 3, 306.875, 0.920192929, 0.006482403},
      {20, 1, 'A', 4, 309.625, 0.888648236, 0.003991885},
      {20, 1, 'A', 5, 316.5, 0.810870855, 0.001033106},
      {20, 1, 'A', 6, 330.25, 0.660096554, 2.600443e-05},
      {20, 1, 'A', 7, 349.39173, 0.602688147, 1.242333e-05},
      {5, 1, 'F', 1, 300.26119, 0.991965351, 0.015},
      {5, 1, 'F', 2, 300.62123, 0.983920878, 0.015},
      {5, 1, 'F', 3, 301.03125, 0.975883715, 0.01373153},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "isnd " << c.isnd << " imoist " << c.imoist << " column "
                                    << c.column << " k " << c.k);
    SoundingColumn col(column_heights(c.column), c.isnd, c.imoist);
    const BaseState& b = col.m.base;
    EXPECT_NEAR(b.pi0(1, 1, c.k), c.pi, 2e-6);
    // every column of the subdomain, halo included, alike
    EXPECT_EQ(b.pi0(-2, 4, c.k), b.pi0(1, 1, c.k));
    // isnd 9 keeps the layer's theta in thv0; above its zero Exner function (35 km) the
    // pressure and with it th0 and qv0 are not finite
    if (c.isnd == 9) {
      EXPECT_NEAR(b.thv0(1, 1, c.k), c.th, 2e-6 * c.th);
    }
    if (c.pi <= 0) continue;
    EXPECT_NEAR(b.th0(1, 1, c.k), c.th, 2e-6 * c.th);
    EXPECT_NEAR(b.qv0(1, 1, c.k), c.qv, 3e-5 * c.qv);
    EXPECT_NEAR(b.prs0(1, 1, c.k), 1.0e5 * std::pow(c.pi, 3.5036929), 1e-5 * 1e5);
  }
}

// The saturated soundings against the properties that define them, level by level: isnd 4
// keeps the reversible theta-e of 320 K with 0.02 kg/kg of total water, saturated, in the
// hydrostatic balance of its density temperature; isnd 11 keeps the pseudo-adiabatic theta-e
// of its surface air (tsk0 - 3 K at 1015.1 hPa) to 15 km and has N^2 = 4e-4 s^-2 above.
// Tolerances: the iterations stop at 1e-4 K, which theta-e carries as a few 1e-4 K (2e-3 K
// allowed); 4-byte rounding elsewhere (5e-7 in pi0 and the theta-v ratio, 1e-5 relative in
// qv0). Largest measured gaps 3.1e-4 K in theta-e, 2.9e-8 in pi0, 5.5e-8 in the ratio.
TEST(SoundingStep, SaturatedColumnsKeepTheirThetaE) {
  constexpr double g = 9.81, cpd = 1005.7, qt = 0.02;
  {
    const std::vector<float> zs{0, 250, 1250, 2500, 3500, 6000, 11000, 13000, 14000};
    SoundingColumn col(zs, 4, 1);
    const BaseState& b = col.m.base;
    EXPECT_EQ(col.s.psurf, 1.0e5f);
    for (int k = 1; k <= 7; ++k) {
      SCOPED_TRACE(k);
      const double t = b.th0(1, 1, k) * b.pi0(1, 1, k), p = b.prs0(1, 1, k), qv = b.qv0(1, 1, k);
      EXPECT_NEAR(the_reversible(p, t, qv, qt), 320.0, 2e-3);
      EXPECT_NEAR(qv, rslf(p, t), 1e-5 * qv);
      EXPECT_NEAR(b.qc0(1, 1, k), qt - qv, 1e-7);
      // the density potential temperature th (1 + reps qv) / (1 + qt)
      auto thr = [&](int l) {
        return b.th0(1, 1, l) * (1 + reps * b.qv0(1, 1, l)) / (1 + qt);
      };
      const double want = k == 1 ? 1 - g * zs[1] / (cpd * thr(1))
                                 : b.pi0(1, 1, k - 1) - g * (zs[k] - zs[k - 1]) /
                                                            (cpd * 0.5 * (thr(k - 1) + thr(k)));
      EXPECT_NEAR(b.pi0(1, 1, k), want, 5e-7);
    }
  }
  {
    const std::vector<float> zs{0, 250, 5000, 15000, 16000, 20000, 21000};
    SoundingColumn col(zs, 11, 1, 299.0f);
    const BaseState& b = col.m.base;
    EXPECT_EQ(col.s.psurf, 101510.0f);
    EXPECT_NEAR(col.s.tsurf, 296.0f, 1e-4f);
    const double psfc = 101510, tsfc = 296.0;
    const double the_sfc = the_pseudo(psfc, tsfc, rslf(psfc, tsfc));
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(k);
      const double t = b.th0(1, 1, k) * b.pi0(1, 1, k), p = b.prs0(1, 1, k), qv = b.qv0(1, 1, k);
      EXPECT_NEAR(the_pseudo(p, t, qv), the_sfc, 2e-3);
      EXPECT_NEAR(qv, rslf(p, t), 1e-5 * qv);
    }
    // above the saturated level 3 at 15 km: theta-v grows as exp(N^2 dz / g), the Exner
    // function as its integral
    const double n2 = 4.0e-4, thv15 = b.thv0(1, 1, 3);
    for (int k = 4; k <= 5; ++k) {
      SCOPED_TRACE(k);
      const double x = n2 * (zs[k] - 15000) / g;
      EXPECT_NEAR(b.thv0(1, 1, k) / thv15, std::exp(x), 5e-7);
      EXPECT_NEAR(b.pi0(1, 1, k) - b.pi0(1, 1, 3), g * g / (n2 * cpd * thv15) * (std::exp(-x) - 1),
                  5e-7);
    }
  }
}

// The surface scalars each analytic sounding sets (0 where it sets none): its surface
// pressure and temperature, by hand from the sounding definitions.
TEST(SoundingStep, SurfaceValues) {
  struct Case {
    int isnd, imoist;
    float psurf, tsurf, thsurf, qsurf;
  } cases[] = {
      {1, 0, 1.0e5f, 300, 300, 0}, {2, 0, 1.0e5f, 250, 0, 0},  {3, 0, 1.0e5f, 300, 0, 0},
      {8, 0, 1.0e5f, 300, 0, 0},   {9, 0, 1.0e5f, 288, 0, 0},  {13, 0, 1.0e5f, 288, 0, 0},
      {12, 0, 0, 0, 0, 0},         {98, 0, 0, 0, 0, 0},        {99, 0, 0, 0, 0, 0},
      {5, 1, 1.0e5f, 300, 0, 0.015f},  // saturated and capped at 0.015 at the lowest level
      {20, 0, 1.0e5f, 300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isnd);
    SoundingColumn col(column_heights('A'), c.isnd, c.imoist);
    EXPECT_EQ(col.s.psurf, c.psurf);
    EXPECT_NEAR(col.s.tsurf, c.tsurf, 1e-4f);
    EXPECT_EQ(col.s.thsurf, c.thsurf);
    EXPECT_EQ(col.s.qsurf, c.qsurf);
  }
}

// The saturated sounding with 0.005 kg/kg of cloud water (isnd 10, no ice), integrated layer
// by layer at zero moist buoyancy frequency with either equation set's lapse rate: th0 and
// pi0 of every level, saturated vapour and the fixed cloud water. Expected values:
// tests/unit/expected/sounding_isnd10.py (the layer formulas in 8-byte arithmetic).
// Tolerances: each level's iteration stops within 1e-4 K and 4-byte rounding adds to it:
// 2e-3 K in th0, 1e-6 in pi0; largest measured gaps 1.2e-4 K in th0, 1.5e-7 in pi0.
TEST(SoundingStep, SaturatedCloudyColumn) {
  struct Case {
    int eqtset, k;
    double th, pi;
  } cases[] = {
      {2, 1, 289.10387, 0.991559695},
      {2, 2, 293.43043, 0.958084609},
      {2, 3, 298.54312, 0.916850248},
      {2, 4, 302.27503, 0.884308955},
      {2, 5, 309.21067, 0.804270449},
      {2, 6, 312.77375, 0.646714229},
      {2, 7, 313.48517, 0.584100285},
      {1, 1, 289.1152, 0.991559879},
      {1, 2, 293.37011, 0.958081737},
      {1, 3, 298.08732, 0.916808934},
      {1, 4, 301.22324, 0.884181457},
      {1, 5, 305.65527, 0.803522145},
      {1, 6, 306.43777, 0.643406277},
      {1, 7, 306.47079, 0.579428341},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eqtset " << c.eqtset << " k " << c.k);
    SoundingColumn col(column_heights('A'), 10, 1, 0.0f, c.eqtset);
    const BaseState& b = col.m.base;
    EXPECT_EQ(col.s.psurf, 1.0e5f);
    EXPECT_EQ(col.s.tsurf, 288.0f);
    EXPECT_NEAR(b.th0(1, 1, c.k), c.th, 2e-3);
    EXPECT_NEAR(b.pi0(1, 1, c.k), c.pi, 1e-6);
    const float t = b.th0(1, 1, c.k) * b.pi0(1, 1, c.k);
    EXPECT_NEAR(b.qv0(1, 1, c.k), rslf(b.prs0(1, 1, c.k), t), 1e-9);
    EXPECT_EQ(b.qc0(1, 1, c.k), 0.005f);
  }
}

// The same column with ice (iice 1): above level 1 the condensate and the saturation are
// split by the liquid fraction (T - 233.15 K) / 40 K limited to 0..1, the column reaching
// 180 K at the top; the latent heat of sublimation, the heat capacity of ice and the ice
// saturation curve enter the lapse rate. Expected values: the ice rows of
// tests/unit/expected/sounding_isnd10.py. Tolerances as above; largest measured gaps
// 9.3e-5 K in th0, 1.3e-7 in pi0; the split to 1e-8 (the rounding of T moves w).
TEST(SoundingStep, SaturatedCloudyColumnWithIce) {
  struct Case {
    int eqtset, k;
    double th, pi;
  } cases[] = {
      {2, 1, 289.10387, 0.991559695},
      {2, 2, 293.4308, 0.958084632},
      {2, 3, 298.54444, 0.916850397},
      {2, 4, 302.34169, 0.884312653},
      {2, 5, 309.80263, 0.804357391},
      {2, 6, 312.38791, 0.646848304},
      {2, 7, 312.76233, 0.584123185},
      {1, 1, 289.1152, 0.991559879},
      {1, 2, 293.37011, 0.958081737},
      {1, 3, 298.08732, 0.916808934},
      {1, 4, 301.23227, 0.884181577},
      {1, 5, 305.52721, 0.803501771},
      {1, 6, 306.06167, 0.643246321},
      {1, 7, 306.09264, 0.579189492},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eqtset " << c.eqtset << " k " << c.k);
    SoundingColumn col(column_heights('A'), 10, 1, 0.0f, c.eqtset, 1);
    const BaseState& b = col.m.base;
    EXPECT_NEAR(b.th0(1, 1, c.k), c.th, 2e-3);
    EXPECT_NEAR(b.pi0(1, 1, c.k), c.pi, 1e-6);
    // the split of the condensate at the level's temperature
    const double t = static_cast<double>(b.th0(1, 1, c.k)) * b.pi0(1, 1, c.k);
    const double w = c.k == 1 ? 1.0 : std::clamp((t - 233.15) / 40.0, 0.0, 1.0);
    EXPECT_NEAR(b.qc0(1, 1, c.k), 0.005 * w, 1e-8);
    EXPECT_NEAR(b.qi0(1, 1, c.k), 0.005 * (1.0 - w), 1e-8);
  }
}
