#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "init/base_state.hpp"

using namespace ko5;

namespace {

// A column in the units getcape takes: hPa, deg C, kg/kg.
struct Column {
  std::vector<float> p, t, q;
  int n() const { return static_cast<int>(p.size()); }
};

constexpr double kappa = 0.28541315;

// Column from pressures (hPa), potential temperatures (K) and vapour.
Column column(const std::vector<double>& p, const std::vector<double>& th,
              const std::vector<double>& q) {
  Column c;
  for (size_t k = 0; k < p.size(); ++k) {
    c.p.push_back(static_cast<float>(p[k]));
    c.t.push_back(static_cast<float>(th[k] * std::pow(p[k] / 1000.0, kappa) - 273.15));
    c.q.push_back(static_cast<float>(q[k]));
  }
  return c;
}

struct Result {
  float cape, cin, zlcl, zlfc, zel, ps, ts, qs;
};

Result lift(int source, const Column& c) {
  Result r{};
  getcape(source, c.n(), c.p.data(), c.t.data(), c.q.data(), r.cape, r.cin, r.zlcl, r.zlfc,
          r.zel, r.ps, r.ts, r.qs);
  return r;
}

// Heights of the levels from the hydrostatic relation in theta-v and Exner function.
std::vector<double> heights(const Column& c) {
  std::vector<double> z(c.n(), 0.0), thv(c.n()), pi(c.n());
  for (int k = 0; k < c.n(); ++k) {
    pi[k] = std::pow(c.p[k] / 1000.0, kappa);
    const double th = (c.t[k] + 273.15) / pi[k];
    thv[k] = th * (1 + 1.6077898 * c.q[k]) / (1 + c.q[k]);
  }
  for (int k = 1; k < c.n(); ++k)
    z[k] = z[k - 1] - 1005.7 / (2 * 9.81) * (thv[k] + thv[k - 1]) * (pi[k] - pi[k - 1]);
  return z;
}

std::vector<double> levels(double p0, double dp, int n) {
  std::vector<double> p;
  for (int k = 0; k < n; ++k) p.push_back(p0 - dp * k);
  return p;
}

constexpr double dry = 1.0e-20;

}  // namespace

TEST(Getcape, SurfaceParcelSourceIsTheLowestLevel) {
  const Column c = column(levels(1000, 50, 12), std::vector<double>(12, 300.0),
                          std::vector<double>(12, 0.01));
  const Result r = lift(1, c);
  EXPECT_FLOAT_EQ(r.ps, 100.0f * c.p[0]);
  EXPECT_FLOAT_EQ(r.ts, c.t[0] + 273.15f);
  EXPECT_FLOAT_EQ(r.qs, c.q[0]);
}

TEST(Getcape, MostUnstableSourceRules) {
  // a moist level at 920 hPa, a moister one above 500 hPa that the search must skip
  std::vector<double> th(14, 300.0), q(14, 0.002);
  q[2] = 0.012;   // 920 hPa
  q[13] = 0.03;   // 480 hPa
  EXPECT_FLOAT_EQ(lift(2, column(levels(1000, 40, 14), th, q)).ps, 92000.0f);
  // a lowest level above 500 hPa: the lowest level, whatever lies above
  EXPECT_FLOAT_EQ(lift(2, column(levels(490, 20, 14), th, q)).ps, 49000.0f);
  // just below 500 hPa the search still runs, and reaches levels down to 500 hPa
  const std::vector<double> th4(4, 300.0);
  EXPECT_FLOAT_EQ(lift(2, column({520, 510, 480, 460}, th4, {0.002, 0.012, 0.002, 0.03})).ps,
                  51000.0f);
  EXPECT_FLOAT_EQ(lift(2, column({600, 540, 520, 480}, th4, {0.002, 0.002, 0.012, 0.03})).ps,
                  52000.0f);
}

TEST(Getcape, MixedLayerSourceRules) {
  // well mixed: the mean is the common value
  {
    const Column c = column(levels(1000, 10, 30), std::vector<double>(30, 301.0),
                            std::vector<double>(30, 0.008));
    const Result r = lift(3, c);
    EXPECT_FLOAT_EQ(r.ps, 100000.0f);
    EXPECT_NEAR(r.ts, 301.0, 2e-3);
    EXPECT_NEAR(r.qs, 0.008, 1e-8);
  }
  // vapour falling off with height: trapezoid mean over the lowest 500 m
  {
    std::vector<double> q;
    for (int k = 0; k < 30; ++k) q.push_back(0.012 - 0.0002 * k);
    const Column c = column(levels(1000, 10, 30), std::vector<double>(30, 301.0), q);
    const std::vector<double> z = heights(c);
    double sum = 0;
    for (int k = 0; k + 1 < c.n(); ++k) {
      if (z[k + 1] <= 500) {
        sum += 0.5 * (z[k + 1] - z[k]) * (c.q[k] + c.q[k + 1]);
      } else {
        const double q500 = c.q[k] + (c.q[k + 1] - c.q[k]) * (500 - z[k]) / (z[k + 1] - z[k]);
        sum += 0.5 * (500 - z[k]) * (c.q[k] + q500);
        break;
      }
    }
    EXPECT_NEAR(lift(3, c).qs, sum / 500, 1e-7);
  }
  // second level more than 500 m up: the lowest level alone
  {
    const Column c = column({1000, 900, 800}, {300, 305, 310}, {0.01, 0.005, 0.002});
    const Result r = lift(3, c);
    EXPECT_FLOAT_EQ(r.qs, 0.01f);
    EXPECT_NEAR(r.ts, c.t[0] + 273.15, 1e-3);
  }
  // a profile shallower than 500 m: the top level, no ascent
  {
    const Column c = column({1000, 995, 990}, {300, 300.5, 301}, {0.01, 0.009, 0.008});
    const Result r = lift(3, c);
    EXPECT_FLOAT_EQ(r.ps, 99000.0f);
    EXPECT_FLOAT_EQ(r.qs, 0.008f);
    EXPECT_EQ(r.cape, 0.0f);
    EXPECT_EQ(r.cin, 0.0f);
    EXPECT_EQ(r.zlcl, -1.0f);
    EXPECT_EQ(r.zlfc, -1.0f);
    EXPECT_EQ(r.zel, -1.0f);
  }
}

TEST(Getcape, DryParcelAreasFollowTheBuoyancySigns) {
  // A dry parcel keeps its potential temperature: the buoyancy of each level is known, and
  // the areas are trapezoids split where the buoyancy changes sign.
  const std::vector<double> p = levels(1000, 50, 17);
  const std::vector<double> th = {300, 300.5, 301, 300.5, 299, 298, 298.5, 299.5,
                                  301, 302, 303, 302, 300, 299, 299.5, 301, 303};
  const Column c = column(p, th, std::vector<double>(th.size(), dry));
  const std::vector<double> z = heights(c);
  double cape = 0, cin = 0, narea = 0, b1 = 0;
  const double th_p = (c.t[0] + 273.15) / std::pow(c.p[0] / 1000.0, kappa);
  for (int k = 1; k < c.n(); ++k) {
    const double th_e = (c.t[k] + 273.15) / std::pow(c.p[k] / 1000.0, kappa);
    const double b2 = 9.81 * (th_p - th_e) / th_e, dz = z[k] - z[k - 1];
    if (b1 < 0 && b2 >= 0) {
      const double f = b2 / (b2 - b1);
      cape += 0.5 * b2 * dz * f;
      cin += narea - 0.5 * b1 * dz * (1 - f);
      narea = 0;
    } else if (b1 > 0 && b2 < 0) {
      const double f = b1 / (b1 - b2);
      cape += 0.5 * b1 * dz * f;
      narea = -0.5 * b2 * dz * (1 - f);
    } else if (b2 < 0) {
      narea -= 0.5 * dz * (b1 + b2);
    } else {
      cape += 0.5 * dz * (b1 + b2);
      narea = 0;
    }
    b1 = b2;
  }
  const Result r = lift(1, c);
  EXPECT_GT(cin, 1.0);  // the profile does have inhibition under a buoyant layer
  EXPECT_NEAR(r.cape, cape, 1e-3 * cape);
  EXPECT_NEAR(r.cin, cin, 1e-3 * cin);
  // never saturated: no LCL, hence no LFC and no EL, although there is CAPE
  EXPECT_EQ(r.zlcl, -1.0f);
  EXPECT_EQ(r.zlfc, -1.0f);
  EXPECT_EQ(r.zel, -1.0f);
}

TEST(Getcape, SaturatedSourceCondensesInItsFirstSubStep) {
  // The LCL is the top of the first sub-step; a layer of dp is crossed in one step below
  // 100 Pa and in int(dp/100) + 1 equal steps from there on.
  struct Case {
    double dp_hpa;
    int substeps;
  } cases[] = {{0.5, 1}, {1.0, 2}, {2.5, 3}, {10.0, 11}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.dp_hpa);
    const double t = 295.0, p0 = 1000.0;
    const float qs = getqvl(100.0f * static_cast<float>(p0), static_cast<float>(t));
    Column c;
    c.p = {static_cast<float>(p0), static_cast<float>(p0 - cs.dp_hpa),
           static_cast<float>(p0 - 2 * cs.dp_hpa)};
    c.t = {static_cast<float>(t - 273.15), static_cast<float>(t - 273.15),
           static_cast<float>(t - 273.15)};
    c.q = {qs, qs, qs};
    const std::vector<double> z = heights(c);
    const Result r = lift(1, c);
    EXPECT_NEAR(r.zlcl, z[1] / cs.substeps, 1e-3 * z[1]);
  }
}

TEST(Getcape, MoistParcelFindsLfcAndEl) {
  // A warm, moist boundary layer under a stable upper profile.
  std::vector<double> p, th, q;
  for (int k = 0; k <= 45; ++k) {
    p.push_back(1000 - 20 * k);
    const double zk = 7.0 * std::log(1000.0 / p.back());  // rough height, km
    th.push_back(zk < 12 ? 300 + 33 * std::pow(zk / 12, 1.25) : 333 + 15 * (zk - 12));
    q.push_back(std::max(0.016 * (1 - zk / 8), 1.0e-5));
  }
  const Result r = lift(1, column(p, th, q));
  EXPECT_GT(r.cape, 500.0f);
  EXPECT_GT(r.zlcl, 0.0f);
  EXPECT_GE(r.zlfc, r.zlcl);
  EXPECT_GT(r.zel, r.zlfc);
}

TEST(GetcapeDeathTest, UnknownSourceStops) {
  const Column c = column({1000, 950, 900}, {300, 301, 302}, {0.01, 0.009, 0.008});
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        Result r = lift(4, c);
        (void)r;
      },
      testing::ExitedWithCode(1), "Unknown value for source.*source =  4");
}

TEST(Getcape, HelperFormulas) {
  // the dewpoint of saturated air is its temperature; theta-e of dry air is theta
  const float p = 90000.0f, t = 290.0f;
  EXPECT_NEAR(gettd(p, t, getqvl(p, t)), t, 0.05);
  EXPECT_NEAR(getthx(p, t, 200.0f, 0.0f), t * std::pow(100000.0f / p, 0.2854f), 1e-3);
  EXPECT_LT(getqvi(p, 260.0f), getqvl(p, 260.0f));
  EXPECT_FLOAT_EQ(getqvi(p, 273.15f), getqvl(p, 273.15f));
}

// Dewpoint (from p and q only), theta-e with the lifting-condensation temperature, and the
// saturation mixing ratios, at points where every constant of each formula moves the value.
// Expected values: tests/unit/expected/parcel_cape.py (8-byte arithmetic from the formulas).
// Tolerances from 4-byte rounding: 2e-4 K in the dewpoint, 3e-6 relative elsewhere; largest
// measured gaps 8.7e-6 K, 1.5e-7 relative in theta-e, 7.7e-7 in the mixing ratios.
TEST(Getcape, HelperFormulaTable) {
  struct Td {
    float p, t, td, q;
    double dewpoint, thetae;
  } tds[] = {
      {90000.0f, 295.00f, 285.00f, 0.010f, 285.392661, 334.19221},
      {70000.0f, 280.00f, 270.00f, 0.004f, 268.922416, 322.73795},
      {95000.0f, 300.00f, 299.95f, 0.020f, 297.018032, 363.37283},  // saturated: T_L = T
      {95000.0f, 300.00f, 299.895f, 0.020f, 297.018032, 363.40915},  // 0.105 K: T_L formula
      {50000.0f, 270.00f, 265.00f, 0.020f, 286.762915, 404.81560},
  };
  for (const Td& c : tds) {
    SCOPED_TRACE(testing::Message() << c.p << " " << c.t);
    EXPECT_NEAR(gettd(c.p, c.t, c.q), c.dewpoint, 2e-4);
    EXPECT_NEAR(getthx(c.p, c.t, c.td, c.q), c.thetae, 3e-6 * c.thetae);
  }
  struct Qs {
    float p, t;
    double liquid, ice;
  } qss[] = {
      {80000.0f, 250.00f, 0.0007432811, 0.0005885304},
      {60000.0f, 230.00f, 0.0001409716, 9.08199e-05},
      {90000.0f, 290.00f, 0.01354352, 0.01598416},
  };
  for (const Qs& c : qss) {
    SCOPED_TRACE(testing::Message() << c.p << " " << c.t);
    EXPECT_NEAR(getqvl(c.p, c.t), c.liquid, 3e-6 * c.liquid);
    EXPECT_NEAR(getqvi(c.p, c.t), c.ice, 3e-6 * c.ice);
  }
}

// The surface parcel of the convective column of MoistParcelFindsLfcAndEl, lifted along its
// pseudo-adiabat: CAPE, CIN and the three heights. Expected values: the lift in
// tests/unit/expected/parcel_cape.py. Tolerances from the 4-byte sums over about 900 sub-steps:
// 2e-4 relative in CAPE, 0.05 J/kg in CIN, 0.5 m in the heights; largest measured gaps
// 0.14 J/kg in CAPE, 0.010 J/kg in CIN, 0.08 m in the heights.
TEST(Getcape, MoistParcelAgainstItsIndependentLift) {
  std::vector<double> p, th, q;
  for (int k = 0; k <= 45; ++k) {
    p.push_back(1000 - 20 * k);
    const double zk = 7.0 * std::log(1000.0 / p.back());
    th.push_back(zk < 12 ? 300 + 33 * std::pow(zk / 12, 1.25) : 333 + 15 * (zk - 12));
    q.push_back(std::max(0.016 * (1 - zk / 8), 1.0e-5));
  }
  const Result r = lift(1, column(p, th, q));
  EXPECT_NEAR(r.cape, 5667.5559, 2e-4 * 5667.5559);
  EXPECT_NEAR(r.cin, 6.3470708, 0.05);
  EXPECT_NEAR(r.zlcl, 739.82428, 0.5);
  EXPECT_NEAR(r.zlfc, 857.89369, 0.5);
  EXPECT_NEAR(r.zel, 13270.66, 0.5);
}
