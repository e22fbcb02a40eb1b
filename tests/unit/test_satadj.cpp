// Warm saturation adjustment on a few points: both equation sets, the skip test, the
// evaporation limit, saturation after the iteration, the budget and the stop after 100
// iterations; the iteration shared by the adjustments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "micro_fixture.hpp"
#include "microphysics/satadj.hpp"
#include "scratch_file.hpp"

using namespace ko5;

namespace {

constexpr float rd = 287.04f, rv = 461.5f;

struct Points : MicroColumns {
  Field3 pi0, th0, rho, rr, ppcur, prs, thcur;
  Field4 q;
  double tcond = 0.0, tevac = 0.0;

  explicit Points(int nx = 2, int eqtset = 2) : MicroColumns(nx, 1, 1, 6) {
    parami.eqtset = eqtset;
    for (Field3* a : {&pi0, &th0, &rho, &rr, &ppcur, &prs, &thcur}) scalar(*a, 0.0f);
    moisture(q);
  }
  // Point i at pressure p and temperature t with vapour qv and cloud water qc.
  void set(int i, float p, float t, float qv, float qc) {
    const float pi = std::pow(p * 1.0e-5f, 0.28541315f);
    pi0(i, 1, 1) = pi;
    th0(i, 1, 1) = t / pi;
    prs(i, 1, 1) = p;
    rho(i, 1, 1) = p / ((rd + rv * qv) * t);
    rr(i, 1, 1) = rho(i, 1, 1);
    q(i, 1, 1, 1) = qv;
    q(i, 1, 1, 2) = qc;
  }
  float temp(int i) const {
    return (th0(i, 1, 1) + thcur(i, 1, 1)) * (pi0(i, 1, 1) + ppcur(i, 1, 1));
  }
  // the budget terms of each call added to the fixture's totals
  void run(int nrk = 4) {
    ExactSum8 c, e;
    satadj(nrk, 10.0f, c, e, ruh, rvh, rmh, pi0, th0, rho, rr, ppcur, prs, thcur, q);
    tcond += c.value(), tevac += e.value();
  }
};

struct Snapshot {
  float th, pp, p, r, qv, qc;
  explicit Snapshot(const Points& s, int i)
      : th(s.thcur(i, 1, 1)), pp(s.ppcur(i, 1, 1)), p(s.prs(i, 1, 1)), r(s.rho(i, 1, 1)),
        qv(s.q(i, 1, 1, 1)), qc(s.q(i, 1, 1, 2)) {}
  bool operator==(const Snapshot&) const = default;
};

}  // namespace

TEST(Satadj, PointsWithNothingToAdjustAreUntouched) {
  Points s(3);
  const float p = 85000.0f, t = 285.0f, qs = qsat(p, t);
  s.set(1, p, t, 0.5f * qs, 0.0f);
  s.set(2, p, t, qs, 0.0f);             // exactly saturated, no cloud
  s.set(3, p, t, 0.5f * qs, 1.0e-12f);  // cloud at the threshold counts as none
  const Snapshot a(s, 1), b(s, 2), c(s, 3);
  s.run();
  EXPECT_TRUE(Snapshot(s, 1) == a);
  EXPECT_TRUE(Snapshot(s, 2) == b);
  EXPECT_TRUE(Snapshot(s, 3) == c);
  EXPECT_EQ(s.tcond, 0.0);
  EXPECT_EQ(s.tevac, 0.0);
}

TEST(Satadj, SubsaturatedCloudEvaporatesEntirely) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Points s(1, eqtset);
    const float p = 85000.0f, t = 285.0f, qs = qsat(p, t);
    const float qv = 0.8f * qs, qc = 2.0e-4f;
    s.set(1, p, t, qv, qc);
    const float rho = s.rr(1, 1, 1);
    s.run();
    EXPECT_EQ(s.q(1, 1, 1, 2), 0.0f);
    EXPECT_EQ(s.q(1, 1, 1, 1), qv + qc);
    EXPECT_LT(s.temp(1), t - 0.4f);  // the latent cooling of 0.2 g/kg
    EXPECT_EQ(s.tcond, 0.0);
    EXPECT_NEAR(s.tevac, static_cast<double>(qc) * rho * 1000.0 * 1000.0 * 500.0,
                1.0e-5 * s.tevac);
  }
}

TEST(Satadj, SupersaturationCondensesToSaturation) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Points s(1, eqtset);
    const float p = 90000.0f, t = 290.0f, qs = qsat(p, t);
    const float qv = 1.05f * qs, qc = 1.0e-3f;
    s.set(1, p, t, qv, qc);
    const float rho = s.rr(1, 1, 1);
    s.run();
    const float qvn = s.q(1, 1, 1, 1), qcn = s.q(1, 1, 1, 2);
    EXPECT_GT(qcn, qc);
    EXPECT_NEAR(qvn + qcn, qv + qc, 2.0e-7f * (qv + qc));
    EXPECT_GT(s.temp(1), t + 0.4f);
    if (eqtset == 2) {
      // saturated at the new temperature and pressure; the pressure follows at constant
      // density
      EXPECT_NEAR(qvn, qsat(s.prs(1, 1, 1), s.temp(1)), 1.0e-4f * qvn);
      EXPECT_NEAR(s.prs(1, 1, 1), (rd + rv * qvn) * rho * s.temp(1), 1.0e-6f * p);
      EXPECT_EQ(s.rho(1, 1, 1), rho);
    } else {
      EXPECT_EQ(s.prs(1, 1, 1), p);
      EXPECT_EQ(s.ppcur(1, 1, 1), 0.0f);
    }
    EXPECT_NEAR(s.tcond, static_cast<double>(qcn - qc) * rho * 5.0e8, 1.0e-5 * s.tcond);
    EXPECT_EQ(s.tevac, 0.0);
  }
}

TEST(Satadj, ConstantPressureRecomputesDensityEvenWithNothingToAdjust) {
  Points s(1, 1);
  const float p = 85000.0f, t = 285.0f, qs = qsat(p, t);
  s.set(1, p, t, 0.5f * qs, 0.0f);
  s.rho(1, 1, 1) = 1.0f;
  const float th = s.thcur(1, 1, 1);
  s.run();
  EXPECT_EQ(s.q(1, 1, 1, 1), 0.5f * qs);
  EXPECT_EQ(s.q(1, 1, 1, 2), 0.0f);
  EXPECT_EQ(s.thcur(1, 1, 1), th);
  const float expect = p / ((s.th0(1, 1, 1) + th) * s.pi0(1, 1, 1) * rd *
                            (1.0f + 1.6077898f * 0.5f * qs));
  EXPECT_EQ(s.rho(1, 1, 1), expect);
}

TEST(Satadj, BudgetOnlyFromTheThirdStageOn) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Points s(2, eqtset);
    const float p = 90000.0f, t = 290.0f, qs = qsat(p, t);
    s.set(1, p, t, 1.05f * qs, 0.0f);
    s.set(2, p, t, 0.5f * qs, 1.0e-4f);
    s.tcond = 3.0, s.tevac = 4.0;
    s.run(2);
    EXPECT_GT(s.q(1, 1, 1, 2), 0.0f);
    EXPECT_EQ(s.q(2, 1, 1, 2), 0.0f);
    EXPECT_EQ(s.tcond, 3.0);
    EXPECT_EQ(s.tevac, 4.0);
  }
}

TEST(Satadj, CloudWaterAndIceEnterTheHeatCapacity) {
  // With more condensate the same condensation warms less.
  float warmed[2];
  for (int n = 0; n < 2; ++n) {
    Points s(1, 2);
    const float p = 90000.0f, t = 290.0f, qs = qsat(p, t);
    s.set(1, p, t, 1.02f * qs, n == 0 ? 1.0e-4f : 2.0e-2f);
    s.run();
    warmed[n] = s.temp(1) - t;
  }
  EXPECT_GT(warmed[0], warmed[1] * 1.02f);
}

TEST(SatadjDeathTest, HundredIterationsStopOnlyAfterTheSweep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ko5::test::scratch_file("satadj_stop.txt");
  std::remove(path.c_str());
  auto run = [&] {
    if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(0);
    Points s(3);
    paramr.tsmall = -1.0f;  // no change of temperature is ever small enough
    const float p = 90000.0f, t = 290.0f, qs = qsat(p, t);
    s.set(1, p, t, 1.05f * qs, 0.0f);
    s.set(2, p, t, 0.5f * qs, 0.0f);  // skipped
    s.set(3, p, t, 1.05f * qs, 0.0f);
    s.run();
    std::_Exit(0);  // the run went on
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  const std::vector<std::string> block = {
      "",
      " Convergence cannot be reached in satadj subroutine.",
      "",
      " This may be a problem with the algorithm in satadj.",
      " However, the model may have became unstable somewhere",
      " else and the symptoms first appeared here.",
      "",
      " Try decreasing the timestep (dtl and/or nsound).",
      "",
      "  ... stopping ko5 ... ",
      ""};
  ASSERT_EQ(out.size(), 2 * 52 + block.size());
  for (int pt = 0; pt < 2; ++pt) {
    const int base = pt * 52;
    for (int n = 51; n <= 100; ++n)
      EXPECT_EQ(out[base + n - 51].rfind("  satadj: 0 " + std::to_string(n) + " ", 0), 0u)
          << out[base + n - 51];
    EXPECT_EQ(out[base + 50], "  infinite loop!");
    EXPECT_EQ(out[base + 51], "  i,j,k= " + std::to_string(pt == 0 ? 1 : 3) + " 1 1");
  }
  EXPECT_EQ(std::vector<std::string>(out.end() - block.size(), out.end()), block);
}

// The adjusted state at single points against values computed outside the model
// (tests/unit/expected/warm_kessler.py: with eqtset 2 the saturated state at constant density
// found by bisection, with eqtset 1 the single linearised step, in 8-byte arithmetic). The
// rows condense, partly evaporate and wholly evaporate cloud water; a 10 % change of the latent
// heat, the heat capacities, the Exner exponent or (eqtset 1) the linearisation factor moves
// them beyond the tolerance. Tolerances: eqtset 2 stops within 2e-4 K of its fixed point, which is 2e-4 K in
// T, 2e-4 * cvm / (lv - Rv T) < 1e-7 in the mixing ratios and 0.1 Pa in pressure; eqtset 1
// differs from the 8-byte step only by 4-byte rounding (1e-4 of a change, 1e-4 K, 2e-9).
TEST(Satadj, AdjustedStateMatchesAnIndependentSolution) {
  struct Case {
    int eqtset;
    float p, t, fv, qc;
    float qvn, qcn, tn, pn;
  };
  const Case cases[] = {
      {2, 90000.0f, 290.0f, 1.05f, 1.0e-3f, 0.0140360503f, 0.00118464284f, 290.578643f, 90153.4059f},
      {2, 60000.0f, 265.0f, 1.1f, 0.0f, 0.00361621731f, 0.000184424156f, 265.610731f, 60120.5551f},
      {2, 85000.0f, 285.0f, 0.95f, 1.0e-3f, 0.00997510129f, 0.00083183742f, 284.465382f, 84863.1347f},
      {2, 80000.0f, 280.0f, 0.9f, 2.0e-4f, 0.00722254036f, 0.0f, 279.354011f, 79840.8104f},
      // heavy cloud: the liquid's heat capacity
      {2, 90000.0f, 290.0f, 1.05f, 1.0e-2f, 0.0140293547f, 0.0101913384f, 290.570658f, 90149.9795f},
      {2, 85000.0f, 285.0f, 0.9f, 1.2e-2f, 0.00964413651f, 0.0116466475f, 283.941794f, 84731.7973f},
      {1, 90000.0f, 290.0f, 1.05f, 1.0e-3f, 0.0140025681f, 0.00121812506f, 290.53396f, 90000.0f},
      {1, 85000.0f, 285.0f, 0.95f, 1.0e-3f, 0.00999986487f, 0.000807073834f, 284.5255f, 85000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eqtset " << c.eqtset << " p " << c.p << " T " << c.t
                                    << " qv/qs " << c.fv << " qc " << c.qc);
    Points s(1, c.eqtset);
    const float qv0 = c.fv * qsat(c.p, c.t);
    s.set(1, c.p, c.t, qv0, c.qc);
    s.run();
    const float qvn = s.q(1, 1, 1, 1), qcn = s.q(1, 1, 1, 2);
    if (c.eqtset == 2) {
      EXPECT_NEAR(qvn, c.qvn, 1.0e-7f);
      EXPECT_NEAR(qcn, c.qcn, 1.0e-7f);
      EXPECT_NEAR(s.temp(1), c.tn, 2.0e-4f);
      EXPECT_NEAR(s.prs(1, 1, 1), c.pn, 0.1f);
      // the Exner function of the new pressure, (p / 1e5)^(Rd / cp)
      EXPECT_NEAR(s.pi0(1, 1, 1) + s.ppcur(1, 1, 1), std::pow(c.pn * 1.0e-5, 287.04 / 1005.7),
                  1.0e-6f);
    } else {
      EXPECT_NEAR(qvn - qv0, c.qvn - qv0, 1.0e-4f * std::fabs(c.qvn - qv0) + 2.0e-9f);
      EXPECT_NEAR(qcn - c.qc, c.qcn - c.qc, 1.0e-4f * std::fabs(c.qcn - c.qc) + 2.0e-9f);
      EXPECT_NEAR(s.temp(1) - c.t, c.tn - c.t, 1.0e-4f * std::fabs(c.tn - c.t) + 1.0e-4f);
      EXPECT_EQ(s.prs(1, 1, 1), c.p);
    }
  }
}

// The shared iteration: the number of steps until a change is within the tolerance, the
// saturation refreshed after every step but the last, and no progress line before the 51st.
TEST(IterateAdjustment, StepsUntilTheChangeIsWithinTolerance) {
  struct Case {
    float tol;
    int steps;
  } cases[] = {{2.0f, 1}, {1.0f, 1}, {0.3f, 3}, {0.01f, 8}};
  for (const Case& c : cases) {
    float t = 280.0f, d = 1.0f;  // each step moves t by half the previous step
    const float pn = 90000.0f;
    int steps = 0, refreshes = 0;
    testing::internal::CaptureStdout();
    const bool ok = iterate_adjustment(
        "  test:", c.tol, t, pn, 1, 1, 1,
        [&] {
          t += d;
          d *= 0.5f;
          ++steps;
        },
        [&] { ++refreshes; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.tol;
    EXPECT_TRUE(ok) << c.tol;
    EXPECT_EQ(steps, c.steps) << c.tol;
    EXPECT_EQ(refreshes, c.steps - 1) << c.tol;
  }
}
