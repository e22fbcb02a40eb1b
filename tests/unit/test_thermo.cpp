#include <gtest/gtest.h>

#include <cmath>

#include "core/records.hpp"
#include "core/thermo.hpp"

using namespace ko5;

namespace {
struct SatCase {
  int ptype;
  float p, t;
  float rslf, rsif;  // expected; 0 means not checked
};
}  // namespace

// Expected values from tests/unit/expected/saturation.py (the formulas in 8 bytes). The
// older rows are given to five figures: largest relative gap measured 3.4e-5 (2.3e-6 on the
// rows of six figures), tolerance 2e-4 (a 10 % change of any constant moves some row by
// 5e-3 or more).
TEST(Saturation, KnownValues) {
  const SatCase cases[] = {
      {1, 100000.0f, 273.15f, 3.8249e-3f, 3.8249e-3f},
      {4, 100000.0f, 273.15f, 3.8e-3f, 3.8e-3f},
      {1, 100000.0f, 300.0f, 2.2789e-2f, 0.0f},
      {4, 100000.0f, 300.0f, 2.1987e-2f, 0.0f},
      {1, 100000.0f, 250.0f, 5.9448e-4f, 4.7074e-4f},
      {1, 50000.0f, 253.15f, 0.0f, 1.2821e-3f},
      {4, 50000.0f, 253.15f, 0.0f, 1.2789e-3f},
      {1, 85000.0f, 310.0f, 4.92395e-2f, 7.17524e-2f},
      {4, 85000.0f, 310.0f, 4.55531e-2f, 6.43057e-2f},
      {1, 30000.0f, 230.0f, 2.82007e-4f, 1.81666e-4f},
      {4, 30000.0f, 230.0f, 2.72706e-4f, 1.81542e-4f},
  };
  for (const auto& c : cases) {
    parami.ptype = c.ptype;  // read at every call: nothing is cached
    SCOPED_TRACE(testing::Message() << "ptype " << c.ptype << " p " << c.p << " T " << c.t);
    if (c.rslf > 0) {
      EXPECT_NEAR(rslf(c.p, c.t), c.rslf, c.rslf * 2e-4f);
    }
    if (c.rsif > 0) {
      EXPECT_NEAR(rsif(c.p, c.t), c.rsif, c.rsif * 2e-4f);
    }
  }
  parami.ptype = 0;
}

TEST(Saturation, VapourPressureAtFreezing) {
  // es = 611.2 Pa at 273.15 K for both standard forms: the exponent vanishes.
  parami.ptype = 5;
  const float es = 611.2f;
  EXPECT_FLOAT_EQ(rslf(100000.0f, 273.15f), 0.62197185f * es / (100000.0f - es));
  EXPECT_FLOAT_EQ(rsif(100000.0f, 273.15f), rslf(100000.0f, 273.15f));
  parami.ptype = 4;
  EXPECT_FLOAT_EQ(rslf(100000.0f, 273.15f), 380.0f / 100000.0f);
  parami.ptype = 0;
}

// Closed forms (factorials, multiples of sqrt(pi)) and, near the top of the interval of
// the rational form where its leading coefficients weigh most, Python's math.gamma of the
// 4-byte argument (1.99f, 3.999f). Largest relative gap measured 8e-7 (12.5, the
// asymptotic series), 1.2e-7 on the rows near 2; tolerance 2e-6.
TEST(Gamma, KnownValuesAndPoles) {
  const struct {
    float x, expect;
  } cases[] = {
      {5.0f, 24.0f},        {0.5f, 1.7724539f}, {-0.5f, -3.5449077f}, {1.0f, 1.0f},
      {2.5f, 1.3293404f},   {12.5f, 1.3684336e8f}, {3.0e-8f, 3.3333333e7f}, {-1.5f, 2.3632718f},
      {1.99f, 0.995813264f}, {3.999f, 5.99246942f}, {1.25e-38f, 8.0e37f},
  };
  for (const auto& c : cases) EXPECT_NEAR(ko5::gamma(c.x), c.expect, std::fabs(c.expect) * 2e-6f) << c.x;
  // beyond xbig = 35.04 and below xminin = 1.18e-38 the result is xinf
  for (float x : {0.0f, -3.0f, 40.0f, 36.0f, 1.0e-39f, 1.1e-38f})
    EXPECT_EQ(ko5::gamma(x), 3.4e38f) << x;
}

// The 4-byte gamma function against the library's 8-byte one over each branch: the
// reflection of negative arguments (the sign alternates with the integer part, here up to
// 20), the rational form below 12 and the asymptotic series above it. Largest relative gap
// measured 6.1e-6 (at x = 34.5); tolerance 2e-5. The terms of the series below its two
// leading ones change the result by less than 4-byte rounding.
TEST(Gamma, FollowsTheLibraryOnEveryBranch) {
  for (float x : {-20.5f, -3.5f, -2.5f, -1.5f, -0.5f, -0.25f, 0.3f, 1.7f, 3.4f, 7.25f, 11.5f,
                  12.5f, 15.0f, 20.25f, 28.0f, 34.5f}) {
    const double want = std::tgamma(static_cast<double>(x));
    EXPECT_NEAR(gamma(x), want, 2e-5 * std::fabs(want)) << x;
  }
}
