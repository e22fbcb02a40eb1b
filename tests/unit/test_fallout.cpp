// Sedimentation and precipitation energy on a few columns: sub-step counts, the fill rule,
// conservation, the surface rain and its budget, and the level and flag rules of getefall.
#include <gtest/gtest.h>

#include <vector>

#include "core/records.hpp"
#include "micro_fixture.hpp"
#include "microphysics/fallout.hpp"
#include "microphysics/warm_rain/warm_rain.hpp"

using namespace ko5;

namespace {

struct Columns : MicroColumns {
  Field3 rho, rr, q, vt, rain;
  ExactSum8 train;

  Columns(int nx, int nz, int nrain = 1, float dz = 500.0f) : MicroColumns(nx, 1, nz, 1, dz) {
    parami.nrain = nrain;
    scalar(rho, 1.0f);
    scalar(rr, 1.0f);
    scalar(q, 0.0f);
    scalar(vt, 0.0f);
    rain.allocate({Bounds{parami.ib, parami.ie}, Bounds{parami.jb, parami.je}, Bounds{1, nrain}});
  }
  void run(float dt) {
    fallout(dt, train, ruh, rvh, zh, mh, mf, rain, rr, rho, q, vt, w);
  }
  // Column mass (kg/m^2) of q at column i.
  double mass(int i) const {
    double s = 0.0;
    for (int k = 1; k <= parami.nk; ++k)
      s += static_cast<double>(q(i, 1, k)) * rho(i, 1, k) * paramr.dz / mh(i, 1, k);
    return s;
  }
};

// Fallout of one column from the top level only: the number of sub-steps shows in how
// far the mass has spread (each sub-step moves a share of it down one level).
int levels_reached(const Columns& c, int i) {
  int lowest = parami.nk + 1;
  for (int k = parami.nk; k >= 1; --k)
    if (c.q(i, 1, k) > 0.0f) lowest = k;
  return parami.nk - lowest + 1;
}

}  // namespace

TEST(Fallout, NoFallSpeedChangesNothing) {
  Columns c(2, 5);
  for (int k = 1; k <= 5; ++k) c.q(1, 1, k) = 1.0e-3f * k;
  std::vector<float> before(c.q.data(), c.q.data() + c.q.size());
  c.run(10.0f);
  EXPECT_EQ(std::vector<float>(c.q.data(), c.q.data() + c.q.size()), before);
  EXPECT_EQ(c.rain(1, 1, 1), 0.0f);
  EXPECT_EQ(c.train.value(), 0.0);
}

TEST(Fallout, SubStepsAreTheIntegerPartOfTheCourantNumberPlusOne) {
  // dz = 100 m, dt = 10 s: vt = 25 gives Courant 2.5 -> 3 sub-steps, 19.5 gives 1.95 -> 2,
  // vt = 10 exactly 1 -> 2 sub-steps, vt = 5 -> 1. Mass starts in the top level only, every level below is empty
  // and takes the top's speed; after n sub-steps it has reached n levels below the top.
  struct Case {
    float vt;
    int substeps;
  };
  for (const Case& cs : {Case{25.0f, 3}, Case{19.5f, 2}, Case{10.0f, 2}, Case{5.0f, 1}}) {
    SCOPED_TRACE(cs.vt);
    Columns c(1, 10, 1, 100.0f);
    c.q(1, 1, 10) = 1.0e-3f;
    c.vt(1, 1, 10) = cs.vt;
    c.run(10.0f);
    EXPECT_EQ(levels_reached(c, 1), cs.substeps + 1);
  }
}

TEST(Fallout, EmptyLevelsTakeTheSpeedOfTheLevelAbove) {
  Columns c(1, 6);
  // levels 6, 5 hold rain falling at 4 and 3 m/s; 4 and 3 nearly empty; 2 holds rain
  // with no speed; 1 empty
  const float qs[] = {0.0f, 2.0e-3f, 5.0e-9f, 0.0f, 1.0e-3f, 1.0e-3f};
  const float vs[] = {9.0f, 0.0f, 0.0f, 0.0f, 3.0f, 4.0f};
  for (int k = 1; k <= 6; ++k) c.q(1, 1, k) = qs[k - 1], c.vt(1, 1, k) = vs[k - 1];
  c.run(1.0f);
  const float expect[] = {0.0f, 0.0f, 3.0f, 3.0f, 3.0f, 4.0f};
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(c.vt(1, 1, k), expect[k - 1]) << k;
}

TEST(Fallout, MassIsKeptOrReachesTheGroundAsRainAndTrain) {
  Columns c(3, 8, 2);
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 8; ++k) {
      c.q(i, 1, k) = 1.0e-3f * (1.0f + 0.1f * k + 0.3f * i);
      c.vt(i, 1, k) = 2.0f + 3.0f * i + 0.5f * k;
      c.rho(i, 1, k) = c.rr(i, 1, k) = 1.2f - 0.05f * k;
      c.mh(i, 1, k) = 1.0f + 0.02f * k;
    }
  c.rain(2, 1, 1) = 0.5f;
  c.rain(2, 1, 2) = 0.25f;
  std::vector<double> m0;
  for (int i = 1; i <= 3; ++i) m0.push_back(c.mass(i));
  c.run(60.0f);
  double ground = 0.0;
  for (int i = 1; i <= 3; ++i) {
    const double fell = (i == 2 ? c.rain(i, 1, 1) - 0.5f : c.rain(i, 1, 1)) * 10.0;
    // both rain fields get the same increments
    EXPECT_FLOAT_EQ(c.rain(i, 1, 2) - (i == 2 ? 0.25f : 0.0f),
                    c.rain(i, 1, 1) - (i == 2 ? 0.5f : 0.0f));
    EXPECT_GT(fell, 0.0);
    EXPECT_NEAR(m0[i - 1] - c.mass(i), fell, 1.0e-5 * m0[i - 1]) << i;
    ground += fell;
  }
  // train is the mass that left the columns, as the rain fields record it
  EXPECT_NEAR(c.train.value(), ground * 1000.0 * 1000.0, 1.0e-6 * c.train.value());
}

TEST(Getefall, LevelNkIsNeverWrittenAndFlagZeroAdds) {
  Columns c(2, 4);
  Field3 t, cvm, rate;
  MicroColumns::scalar(t, 0.0f);
  MicroColumns::scalar(cvm, 718.66f);
  MicroColumns::scalar(rate, 7.0f);
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 2; ++i) {
      t(i, 1, k) = 300.0f - 3.25f * k;
      c.q(i, 1, k) = 1.0e-3f;
      c.vt(i, 1, k) = 5.0f;
    }
  getefall(0, 4190.0f, c.mf, t, cvm, rate, c.q, c.vt);
  const float one = (9.81f + 4190.0f * (-3.25f) * paramr.rdz * 1.0f) * 1.0e-3f * 5.0f / 718.66f;
  for (int k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(rate(1, 1, k), 7.0f + one);
  EXPECT_EQ(rate(1, 1, 4), 7.0f);
  getefall(1, 4190.0f, c.mf, t, cvm, rate, c.q, c.vt);
  for (int k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(rate(2, 1, k), one);
  EXPECT_EQ(rate(2, 1, 4), 7.0f);

  Columns one_level(1, 1);
  Field3 t1, cvm1, rate1;
  MicroColumns::scalar(t1, 280.0f);
  MicroColumns::scalar(cvm1, 718.66f);
  MicroColumns::scalar(rate1, 3.0f);
  one_level.q.fill(1.0e-3f);
  one_level.vt.fill(5.0f);
  getefall(1, 4190.0f, one_level.mf, t1, cvm1, rate1, one_level.q, one_level.vt);
  EXPECT_EQ(rate1(1, 1, 1), 3.0f);
}

TEST(Geterain, LowestLevelOnly) {
  Columns c(2, 3);
  Field3 t;
  MicroColumns::scalar(t, 280.0f);
  c.q.fill(1.0e-3f);
  c.vt.fill(0.0f);
  for (int k = 2; k <= 3; ++k) c.vt(1, 1, k) = 5.0f;
  ExactSum8 erain;
  erain.add(1.0);
  geterain(10.0f, 4190.0f, 3134708.0f, erain, c.ruh, c.rvh, t, c.rr, c.q, c.vt);
  EXPECT_EQ(erain.value(), 1.0);
  c.vt(2, 1, 1) = 5.0f;
  geterain(10.0f, 4190.0f, 3134708.0f, erain, c.ruh, c.rvh, t, c.rr, c.q, c.vt);
  const double e = 5.0 * 10.0 * 1.0 * 1.0e-3 * (4190.0 * 280.0 - 3134708.0) * 1.0e6;
  EXPECT_NEAR(erain.value() - 1.0, e, 1.0e-5 * std::fabs(e));
}

// One sub-step of the upwind flux by hand: dz = 500 m, dt = 10 s, speeds 5 and 4 m/s
// (Courant 0.1 and 0.08). Level 3: q = 1e-3, rho 0.8, mh 1.25; level 2: q = 2e-3, rho 1,
// mh 1; level 1 empty with its own speed replaced by level 2's. Fluxes rho q vt: 4e-3 at 3,
// 8e-3 at 2. q3 = 1e-3 - 4e-3 * 10 / 500 * 1.25 / 0.8 = 8.75e-4;
// q2 = 2e-3 + (4e-3 - 8e-3) * 10 / 500 = 1.92e-3; q1 = 8e-3 * 10 / 500 = 1.6e-4 (rho 1);
// nothing reaches the ground in the one sub-step. 4-byte rounding: 1e-6 of each value.
TEST(Fallout, OneUpwindSubStepByHand) {
  Columns c(1, 3);
  c.q(1, 1, 3) = 1.0e-3f, c.rho(1, 1, 3) = 0.8f, c.mh(1, 1, 3) = 1.25f, c.vt(1, 1, 3) = 5.0f;
  c.q(1, 1, 2) = 2.0e-3f, c.vt(1, 1, 2) = 4.0f;
  c.vt(1, 1, 1) = 7.0f;
  c.run(10.0f);
  EXPECT_NEAR(c.q(1, 1, 3), 8.75e-4f, 1.0e-9f);
  EXPECT_NEAR(c.q(1, 1, 2), 1.92e-3f, 2.0e-9f);
  EXPECT_NEAR(c.q(1, 1, 1), 1.6e-4f, 1.0e-9f);
  EXPECT_EQ(c.vt(1, 1, 1), 4.0f);
  EXPECT_EQ(c.rain(1, 1, 1), 0.0f);
}

// The speed is carried down only through levels holding less than 1e-8: contents just either
// side of it (5 % off) tell the threshold apart.
TEST(Fallout, CarriedSpeedThresholdIsOneEMinusEight) {
  Columns c(2, 2);
  for (int i = 1; i <= 2; ++i) c.vt(i, 1, 2) = 6.0f, c.q(i, 1, 2) = 1.0e-3f, c.vt(i, 1, 1) = 2.0f;
  c.q(1, 1, 1) = 0.95e-8f;  // taken as empty: falls at 6
  c.q(2, 1, 1) = 1.05e-8f;  // keeps its own speed
  c.run(1.0f);
  EXPECT_EQ(c.vt(1, 1, 1), 6.0f);
  EXPECT_EQ(c.vt(2, 1, 1), 2.0f);
}

// The warm scheme's liquid falls at the fixed speed only above 1e-3 kg/kg: 5 % either side.
TEST(WarmRain, FixedFallSpeedAboveOneGramPerKilogram) {
  Columns c(3, 1);
  Field3 vt;
  MicroColumns::scalar(vt, -1.0f);
  c.q(1, 1, 1) = 0.95e-3f;
  c.q(2, 1, 1) = 1.05e-3f;
  c.q(3, 1, 1) = 5.0e-3f;
  warm_rain_fallspeed(7.0f, c.q, vt);
  EXPECT_EQ(vt(1, 1, 1), 0.0f);
  EXPECT_EQ(vt(2, 1, 1), 7.0f);
  EXPECT_EQ(vt(3, 1, 1), 7.0f);
}
