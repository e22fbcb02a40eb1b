// Kessler warm rain on single points: autoconversion threshold, accretion, the cloud-water
// limiter, rain evaporation capped by rain and saturation, the cooling threshold in both
// equation sets, the budget, and the rain fall speed.
#include <gtest/gtest.h>

#include "core/records.hpp"
#include "micro_fixture.hpp"
#include "microphysics/kessler/kessler.hpp"

using namespace ko5;

namespace {

struct Point : MicroColumns {
  Field3 pi0, th0, t, rho, rr, ppcur, thcur, prs, qv, qc, qr;
  double tauto = 0.0, taccr = 0.0, tevar = 0.0;

  explicit Point(int eqtset = 2) : MicroColumns(1, 1, 1, 1) {
    parami.eqtset = eqtset;
    for (Field3* a : {&pi0, &th0, &t, &rho, &rr, &ppcur, &thcur, &prs, &qv, &qc, &qr})
      scalar(*a, 0.0f);
  }
  void set(float p, float temp, float v, float c, float r) {
    const float pi = std::pow(p * 1.0e-5f, 0.28541315f);
    pi0(1, 1, 1) = pi;
    th0(1, 1, 1) = temp / pi;
    prs(1, 1, 1) = p;
    rho(1, 1, 1) = rr(1, 1, 1) = p / ((287.04f + 461.5f * v) * temp);
    qv(1, 1, 1) = v, qc(1, 1, 1) = c, qr(1, 1, 1) = r;
  }
  // the budget terms of each call added to the fixture's totals
  void run(float dt) {
    ExactSum8 a, c, e;
    kessler(dt, a, c, e, ruh, rvh, rmh, pi0, th0, t, rho, rr, ppcur, thcur, prs, qv, qc, qr);
    tauto += a.value(), taccr += c.value(), tevar += e.value();
  }
};

}  // namespace

TEST(Kessler, AutoconversionThreshold) {
  struct Case {
    float qc, dt, ar;
  };
  for (const Case& c : {Case{0.001f, 10.0f, 0.0f}, Case{0.002f, 10.0f, 1.0e-5f},
                        Case{0.0005f, 10.0f, 0.0f}}) {
    SCOPED_TRACE(c.qc);
    Point p;
    const float qs = qsat(90000.0f, 285.0f);
    p.set(90000.0f, 285.0f, qs, c.qc, 0.0f);
    p.run(c.dt);
    EXPECT_FLOAT_EQ(p.qr(1, 1, 1), c.ar);
    EXPECT_FLOAT_EQ(p.qc(1, 1, 1), c.qc - c.ar);
    EXPECT_NEAR(p.tauto, static_cast<double>(c.ar) * p.rr(1, 1, 1) * 5.0e8, 1.0e-6 + 1e-5 * p.tauto);
    EXPECT_EQ(p.taccr, 0.0);
  }
}

TEST(Kessler, NothingToConvertChangesOnlyTheTemperatureArray) {
  Point p;
  p.set(90000.0f, 285.0f, 5.0e-3f, 0.0f, 0.0f);
  const float th = p.thcur(1, 1, 1), pr = p.prs(1, 1, 1), r = p.rho(1, 1, 1);
  p.run(10.0f);
  EXPECT_EQ(p.thcur(1, 1, 1), th);
  EXPECT_EQ(p.prs(1, 1, 1), pr);
  EXPECT_EQ(p.rho(1, 1, 1), r);
  EXPECT_EQ(p.qv(1, 1, 1), 5.0e-3f);
  EXPECT_FLOAT_EQ(p.t(1, 1, 1), 285.0f);
}

TEST(Kessler, LimiterLeavesNoCloudWater) {
  Point p;
  const float qs = qsat(90000.0f, 285.0f);
  p.set(90000.0f, 285.0f, qs, 2.0e-3f, 5.0e-3f);
  p.run(100.0f);  // accretion alone would take far more than the cloud water
  EXPECT_NEAR(p.qc(1, 1, 1), 0.0f, 5.0e-10f);  // to rounding of 2e-3
  EXPECT_FLOAT_EQ(p.qr(1, 1, 1), 7.0e-3f);
  EXPECT_NEAR(p.tauto + p.taccr, 2.0e-3 * p.rr(1, 1, 1) * 5.0e8, 1.0e-5 * (p.tauto + p.taccr));
}

TEST(Kessler, NoEvaporationAtOrAboveSaturation) {
  for (float f : {1.0f, 1.02f}) {
    Point p;
    const float qs = qsat(90000.0f, 285.0f);
    p.set(90000.0f, 285.0f, f * qs, 0.0f, 1.0e-3f);
    p.run(10.0f);
    EXPECT_EQ(p.qr(1, 1, 1), 1.0e-3f);
    EXPECT_EQ(p.qv(1, 1, 1), f * qs);
    EXPECT_EQ(p.tevar, 0.0);
  }
}

TEST(Kessler, EvaporationCappedByRainAndSaturation) {
  // a long step: dry air takes all the rain; nearly saturated air only up to saturation
  {
    Point p;
    const float qs = qsat(90000.0f, 285.0f);
    p.set(90000.0f, 285.0f, 0.2f * qs, 0.0f, 1.0e-5f);
    p.run(3000.0f);
    EXPECT_EQ(p.qr(1, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(p.qv(1, 1, 1), 0.2f * qs + 1.0e-5f);
  }
  {
    Point p;
    const float qs = qsat(90000.0f, 285.0f);
    p.set(90000.0f, 285.0f, 0.999f * qs, 0.0f, 5.0e-3f);
    p.run(3000.0f);
    EXPECT_FLOAT_EQ(p.qv(1, 1, 1), qs);
    EXPECT_GT(p.qr(1, 1, 1), 4.9e-3f);
  }
}

TEST(Kessler, CoolingOnlyAboveTheThreshold) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    const float qs = qsat(90000.0f, 285.0f);
    // evaporation below 1e-7: vapour and rain change, theta', pressure, density do not
    {
      Point p(eqtset);
      p.set(90000.0f, 285.0f, 0.9f * qs, 0.0f, 5.0e-8f);
      p.run(1.0f);
      const float er = p.qv(1, 1, 1) - 0.9f * qs;
      ASSERT_GT(er, 0.0f);
      ASSERT_LE(er, 1.0e-7f);
      EXPECT_EQ(p.thcur(1, 1, 1), 0.0f);
      EXPECT_EQ(p.ppcur(1, 1, 1), 0.0f);
      EXPECT_EQ(p.prs(1, 1, 1), 90000.0f);
      EXPECT_EQ(p.rho(1, 1, 1), p.rr(1, 1, 1));
      EXPECT_GT(p.tevar, 0.0);
    }
    // above it the air cools: at constant density (pressure falls) or constant pressure
    // (density rises)
    {
      Point p(eqtset);
      p.set(90000.0f, 285.0f, 0.5f * qs, 0.0f, 2.0e-3f);
      p.run(10.0f);
      const float er = p.qv(1, 1, 1) - 0.5f * qs;
      ASSERT_GT(er, 1.0e-7f);
      EXPECT_LT(p.thcur(1, 1, 1), 0.0f);
      const float tnew = (p.th0(1, 1, 1) + p.thcur(1, 1, 1)) * (p.pi0(1, 1, 1) + p.ppcur(1, 1, 1));
      if (eqtset == 2) {
        EXPECT_LT(p.prs(1, 1, 1), 90000.0f);
        EXPECT_EQ(p.rho(1, 1, 1), p.rr(1, 1, 1));
        // cooling about (lv - Rv T)/cv per unit evaporated (constant volume)
        EXPECT_NEAR(285.0f - tnew, er * (2.473e6f - 461.5f * 285.0f) / 718.66f,
                    0.03f * (285.0f - tnew));
      } else {
        EXPECT_EQ(p.prs(1, 1, 1), 90000.0f);
        EXPECT_GT(p.rho(1, 1, 1), p.rr(1, 1, 1));
        EXPECT_NEAR(285.0f - tnew, er * 2.473e6f / 1005.7f, 0.03f * (285.0f - tnew));
      }
    }
  }
}

TEST(KFallout, ZeroOutsideRainAndTheKnownSpeed) {
  MicroColumns c(3, 1, 1);
  Field3 rho, qr, vt;
  MicroColumns::scalar(rho, 1.0f);
  MicroColumns::scalar(qr, 0.0f);
  MicroColumns::scalar(vt, -1.0f);
  qr(1, 1, 1) = 1.0e-12f;
  qr(2, 1, 1) = 1.0e-3f;
  qr(3, 1, 1) = -1.0e-3f;
  k_fallout(rho, qr, vt);
  EXPECT_EQ(vt(1, 1, 1), 0.0f);
  EXPECT_NEAR(vt(2, 1, 1), 6.07f, 0.005f);
  EXPECT_EQ(vt(3, 1, 1), 0.0f);
}

// One step at single points against values computed outside the model from the rate formulas
// (tests/unit/expected/warm_kessler.py, 8-byte arithmetic). Each row passes through the rates
// named beside it; a 10 % change of any prefactor, exponent or coefficient of those rates
// (autoconversion, accretion 2.2 qc qr^0.875, the ventilated evaporation, the latent cooling with
// its pressure or density response) moves a change beyond the tolerance. Tolerance: 2e-4 of
// each change plus a floor of two 4-byte spacings of the stored value (vapour near 1e-2,
// pressure near 1e5, density near 1), which bounds the rounding of a difference of two stored
// values.
TEST(Kessler, OneStepMatchesTheRateFormulas) {
  struct Case {
    float p, t, fv, qc, qr, dt;
    int eqtset;
    float dqv, dqc, dqr, thp, dprs, drho;
  };
  const Case cases[] = {
      // autoconversion and accretion in saturated air
      {90000.0f, 285.0f, 1.0f, 1.5e-3f, 1.0e-3f, 10.0f, 2,
       0.0f, -8.32553323e-05f, 8.32553323e-05f, 0.0f, 0.0f, 0.0f},
      // evaporation with the cooling at constant density
      {90000.0f, 285.0f, 0.7f, 0.0f, 1.0e-3f, 10.0f, 2,
       2.24016401e-05f, 0.0f, -2.24016401e-05f, -0.0557378055f, -19.4148311f, 0.0f},
      // the same at constant pressure
      {90000.0f, 285.0f, 0.7f, 0.0f, 1.0e-3f, 10.0f, 1,
       2.24016401e-05f, 0.0f, -2.24016401e-05f, -0.0567785731f, 0.0f, 0.000171642943f},
      // light rain in cold dry air: the other weight of the two ventilation terms
      {70000.0f, 270.0f, 0.4f, 0.0f, 3.0e-4f, 20.0f, 2,
       2.49597914e-05f, 0.0f, -2.49597914e-05f, -0.0685840498f, -18.553867f, 0.0f},
      // all three processes at once
      {90000.0f, 285.0f, 0.8f, 1.2e-3f, 2.0e-3f, 10.0f, 2,
       2.42011183e-05f, -0.00011681673f, 9.26156115e-05f, -0.0593982075f, -20.6316245f, 0.0f},
      // heavy rain in warm moist air: the vapour and liquid heat capacities in cp_m and the
      // Rv/cv_m term of the constant-volume cooling each move theta' by 4e-4 to 7e-4; largest
      // measured gap of this row 2e-7 of theta'
      {100000.0f, 308.0f, 0.8f, 0.0f, 2.0e-2f, 10.0f, 2,
       0.000166983485f, 0.0f, -0.000166983485f, -0.344802432f, -120.808531f, 0.0f},
  };
  auto near = [](float got, float want, float floor) {
    return std::fabs(got - want) <= 2.0e-4f * std::fabs(want) + floor;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " T " << c.t << " qv/qs " << c.fv
                                    << " qc " << c.qc << " qr " << c.qr << " eqtset "
                                    << c.eqtset);
    Point pt(c.eqtset);
    const float qv0 = c.fv * qsat(c.p, c.t);
    pt.set(c.p, c.t, qv0, c.qc, c.qr);
    const float rho0 = pt.rho(1, 1, 1);
    pt.run(c.dt);
    const float q = 2.0e-9f;
    EXPECT_PRED3(near, pt.qv(1, 1, 1) - qv0, c.dqv, q);
    EXPECT_PRED3(near, pt.qc(1, 1, 1) - c.qc, c.dqc, q);
    EXPECT_PRED3(near, pt.qr(1, 1, 1) - c.qr, c.dqr, q);
    EXPECT_PRED3(near, pt.thcur(1, 1, 1), c.thp, 1.0e-6f);
    EXPECT_PRED3(near, pt.prs(1, 1, 1) - c.p, c.dprs, 0.02f);
    EXPECT_PRED3(near, pt.rho(1, 1, 1) - rho0, c.drho, 2.5e-7f);
  }
}

// Fall speed 14.34 (rho qr)^0.1346 sqrt(1.15 / rho) at two rain contents and densities (hand
// calculation), so that the prefactor, the exponent and the reference density each move it.
TEST(KFallout, SpeedLawAtTwoContentsAndDensities) {
  struct Case {
    float rho, qr, vt;
  };
  // 14.34 * (1.2e-4)^0.1346 * sqrt(1.15 / 1.2) = 4.16452; 14.34 * (0.5 * 4e-3)^0.1346 *
  // sqrt(1.15 / 0.5) = 9.42175
  const Case cases[] = {{1.2f, 1.0e-4f, 4.16452f}, {0.5f, 4.0e-3f, 9.42175f}};
  for (const Case& c : cases) {
    MicroColumns m(1, 1, 1);
    Field3 rho, qr, vt;
    MicroColumns::scalar(rho, c.rho);
    MicroColumns::scalar(qr, c.qr);
    MicroColumns::scalar(vt, 0.0f);
    k_fallout(rho, qr, vt);
    EXPECT_NEAR(vt(1, 1, 1), c.vt, 2.0e-5f * c.vt) << c.rho << " " << c.qr;
  }
}

// A long step in dry air evaporates all of a trace of rain, so the evaporated amount is the
// rain itself: 5 % either side of the 1e-7 cooling threshold.
TEST(Kessler, CoolingThresholdIsOneEMinusSeven) {
  for (int eqtset : {1, 2}) {
    for (float qr : {0.95e-7f, 1.05e-7f}) {
      SCOPED_TRACE(testing::Message() << "eqtset " << eqtset << " qr " << qr);
      Point p(eqtset);
      const float qs = qsat(90000.0f, 285.0f);
      p.set(90000.0f, 285.0f, 0.5f * qs, 0.0f, qr);
      p.run(600.0f);
      ASSERT_EQ(p.qr(1, 1, 1), 0.0f);
      if (qr > 1.0e-7f)
        EXPECT_LT(p.thcur(1, 1, 1), 0.0f);
      else
        EXPECT_EQ(p.thcur(1, 1, 1), 0.0f);
    }
  }
}
