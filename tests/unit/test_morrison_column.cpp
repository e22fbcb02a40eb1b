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

constexpr float rdry = 287.04f, rvap = 461.5f;

float qsat_liq(float p, float t) {
  const float e = 611.2f * std::exp(17.67f * (t - 273.15f) / (t - 29.65f));
  return ep_2 * e / (p - e);
}

// One column of nk levels, 100 m deep, bound to its own storage; state set per level.
struct Column {
  Field2 store;
  MgColumn c;
  int nk;

  explicit Column(int nk_, int eqtset = 1, int radopt = 1, int ihail = 0) : nk(nk_) {
    parami.eqtset = eqtset;
    parami.radopt = radopt;
    paramr.tsmall = 1.0e-4f;
    int inum = 0;
    graupel_init(ihail, inum, 250.0f);
    store.allocate({Bounds{0, nk}, Bounds{1, mg_ncols}});
    c = bind_column(store);
    clear_column(c);
    for (int k = 1; k <= nk; ++k) set(k, 260.0f, 0.5f);
  }
  // temperature, relative humidity over water, pressure from a 8 km scale height
  void set(int k, float t, float rh, float dz = 100.0f) {
    const float z = (static_cast<float>(k) - 0.5f) * dz;
    const float p = 90000.0f * std::exp(-z / 8000.0f);
    c.t[k] = t;
    c.p[k] = p;
    c.qv[k] = rh * qsat_liq(p, t);
    c.rho[k] = p / ((rdry + rvap * c.qv[k]) * t);
    c.dz[k] = dz;
    for (float* a : {c.qc, c.qr, c.qi, c.qs, c.qg, c.ni, c.ns, c.nr, c.ng}) a[k] = 0.0f;
  }
  // water of the column, kg/m^2
  double water() const {
    double s = 0.0;
    for (int k = 1; k <= nk; ++k)
      s += static_cast<double>(c.rho[k]) * c.dz[k] *
           (static_cast<double>(c.qv[k]) + c.qc[k] + c.qr[k] + c.qi[k] + c.qs[k] + c.qg[k]);
    return s;
  }
  bool run(float dt = 10.0f) { return graupel_column(c, dt); }
};

}  // namespace

TEST(MorrisonColumn, IdleColumnComesBackUnchanged) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Column col(6, eqtset);
    for (int k = 1; k <= 6; ++k) {
      col.set(k, k <= 3 ? 285.0f : 262.0f, 0.6f);
      col.c.ni[k] = 1000.0f;  // numbers without mass
      col.c.nr[k] = 50.0f;
    }
    std::vector<float> t(col.c.t + 1, col.c.t + 7), qv(col.c.qv + 1, col.c.qv + 7),
        p(col.c.p + 1, col.c.p + 7);
    EXPECT_FALSE(col.run());
    for (int k = 1; k <= 6; ++k) {
      EXPECT_EQ(col.c.t[k], t[k - 1]);
      EXPECT_EQ(col.c.qv[k], qv[k - 1]);
      EXPECT_EQ(col.c.p[k], p[k - 1]);
      EXPECT_EQ(col.c.ni[k], 0.0f);
      EXPECT_EQ(col.c.nr[k], 0.0f);
      EXPECT_EQ(col.c.vt_qr[k], 0.0f);
      EXPECT_EQ(col.c.cond_rate[k], 0.0f);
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
  const float heat = (lv1 - lv2 * t) / (cp * (1.0f + 0.887f * qv));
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
      col.c.nr[1] = e.qr > 0 ? 1.0e4f : 0.0f;
      col.c.ni[1] = e.qi > 0 ? 1.0e5f : 0.0f;
      col.c.ns[1] = e.qs > 0 ? 1.0e4f : 0.0f;
      col.c.ng[1] = e.qg > 0 ? 1.0e3f : 0.0f;
      ASSERT_TRUE(col.run());
      const MgColumn& c = col.c;
      const float tens[] = {c.ten_qv[1], c.ten_qc[1] - c.sed_qc[1], c.ten_qr[1] - c.sed_qr[1],
                            c.ten_qi[1] - c.sed_qi[1], c.ten_qs[1] - c.sed_qs[1],
                            c.ten_qg[1] - c.sed_qg[1]};
      float sum = 0.0f, big = 0.0f;
      for (float x : tens) sum += x, big = std::fmax(big, std::fabs(x));
      EXPECT_GT(big, 0.0f);
      EXPECT_LE(std::fabs(sum), 1.0e-5f * big);
      for (float q : {c.qc[1], c.qr[1], c.qi[1], c.qs[1], c.qg[1]}) EXPECT_GE(q, 0.0f);
    }
}

TEST(MorrisonColumn, SedimentationKeepsColumnWaterPlusSurfacePrecipitation) {
  for (int eqtset : {1, 2}) {
    Column col(20, eqtset);
    for (int k = 1; k <= 20; ++k) {
      col.set(k, 290.0f - 1.5f * static_cast<float>(k), k < 5 ? 0.8f : 1.0f);
      col.c.qr[k] = 1.0e-3f, col.c.nr[k] = 2.0e3f;
      if (k >= 3) {
        col.c.qg[k] = k > 12 ? 2.0e-3f : 0.0f, col.c.ng[k] = k > 12 ? 500.0f : 0.0f;
        col.c.qs[k] = k > 12 ? 5.0e-4f : 0.0f, col.c.ns[k] = k > 12 ? 1.0e4f : 0.0f;
        col.c.qc[k] = 5.0e-4f;
      }
    }
    const double before = col.water();
    ASSERT_TRUE(col.run(20.0f));
    EXPECT_GT(col.c.sfc_precip, 0.0f);
    EXPECT_NEAR(col.water() + col.c.sfc_precip, before, 2.0e-6 * before);
    // rain falls faster than cloud water
    EXPECT_GT(col.c.vt_qr[5], 10.0f * col.c.vt_qc[5]);
  }
}

TEST(MorrisonColumn, FreshRainShaftFallsAtTheSpeedAbove) {
  Column col(10, 1);
  for (int k = 1; k <= 10; ++k) col.set(k, 285.0f, 0.95f);
  col.c.qr[8] = 2.0e-3f, col.c.nr[8] = 1.0e3f;
  ASSERT_TRUE(col.run(5.0f));
  for (int k = 1; k < 8; ++k) EXPECT_EQ(col.c.vt_qr[k], col.c.vt_qr[8]) << k;
  EXPECT_EQ(col.c.vt_qr[9], 0.0f);
}

TEST(MorrisonColumn, SubStepCounts) {
  struct Case {
    float vn, vq, dt, dz;
    int start, n;
  };
  for (const Case& c : {Case{9.0f, 9.0f, 20.0f, 100.0f, 1, 2}, Case{0.5f, 0.2f, 20.0f, 100.0f, 1, 1},
                        Case{4.0f, 5.0f, 20.0f, 100.0f, 1, 2}, Case{0.0f, 0.0f, 20.0f, 100.0f, 3, 3},
                        Case{10.0f, 12.5f, 20.0f, 100.0f, 1, 3}})
    EXPECT_EQ(sedimentation_substeps(c.start, c.vn, c.vq, c.dt, c.dz), c.n) << c.vq;
}

TEST(MorrisonColumn, NoLiquidSurvivesHomogeneousFreezing) {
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
    col.c.qi[k] = 1.0e-4f, col.c.ni[k] = 1.0e8f;
    col.c.qc[k] = 1.0e-4f;
  }
  col.set(3, 280.0f, 1.0f);
  col.c.qc[3] = 1.0e-3f;
  ASSERT_TRUE(col.run());
  for (int k = 1; k <= 3; ++k) {
    EXPECT_LE(col.c.ni[k], 300000.0f / col.c.rho[k]);
    EXPECT_EQ(col.c.nc[k], ndcnst * 1.0e6f / col.c.rho[k]);
  }
}

TEST(MorrisonColumn, DropletsAndRainFreezeOnlyBelow269K) {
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
  for (const Case& e : {Case{269.6f, true}, Case{270.5f, false}, Case{272.0f, false}}) {
    SCOPED_TRACE(e.t);
    Column col(1, 1);
    col.set(1, e.t, 1.0f);
    col.c.qc[1] = 1.0e-3f;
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

TEST(MorrisonColumn, SmallSnowMeltsAtOnceAboveTheMeltingPoint) {
  Column col(1, 1);
  col.set(1, 280.0f, 1.0f);
  col.c.qs[1] = 5.0e-7f, col.c.ns[1] = 10.0f;
  const float t = col.c.t[1];
  const float heat = (ls1 - ls2 * t - (lv1 - lv2 * t)) / (cp * (1.0f + 0.887f * col.c.qv[1]));
  ASSERT_TRUE(col.run());
  EXPECT_EQ(col.c.qs[1], 0.0f);
  EXPECT_EQ(col.c.ns[1], 0.0f);
  EXPECT_GT(col.c.qr[1], 0.0f);
  EXPECT_EQ(col.c.ten_qr[1] - col.c.sed_qr[1], 0.0f);  // no process rate
  EXPECT_NEAR(col.c.t[1] - col.c.ten_t[1] * 10.0f, t - 5.0e-7f * heat, 1.0e-4f);
}

// ---------------------------------------------------------------- the whole driver

namespace {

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
    for (Field3& a : eff) MicroColumns::scalar(a, 7.0f);
    for (Field3& a : vt) MicroColumns::scalar(a, -1.0f);
    MicroColumns::moisture(q);
    const ParamI& p = parami;
    rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    cols.w.mgcol.allocate({Bounds{0, nz}, Bounds{1, mg_ncols}});
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        const float z = (static_cast<float>(k) - 0.5f) * 100.0f;
        const float pr = 90000.0f * std::exp(-z / 8000.0f), tk = 275.0f - 0.008f * z;
        t(i, 1, k) = tk;
        prs(i, 1, k) = pr;
        q(i, 1, k, 1) = 0.8f * qsat_liq(pr, tk);
        rho(i, 1, k) = pr / ((rdry + rvap * q(i, 1, k, 1)) * tk);
        rb(i, 1, k) = rho(i, 1, k);
        dz(i, 1, k) = 100.0f;
      }
  }
  void run(float dt, bool dodbz, bool dofall) {
    View<float, 3> s[10];
    for (int n = 0; n < 10; ++n) s[n] = q.slab(n + 1);
    mp_graupel(1, t, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], pptens, prs,
               rho, dt, dz, w, rain, eff[0], eff[1], eff[2], eff[3], eff[4], eff[5], bud[0],
               bud[1], bud[2], bud[3], cols.ruh, cols.rvh, cols.rmh, rb, dbz, dodbz, vt[0],
               vt[1], vt[2], vt[3], vt[4], dofall, cols.w);
  }
};

}  // namespace

TEST(MorrisonDriver, IdleColumnsGiveZeroBudgetsFallSpeedsAndRadii25) {
  Driver d(2, 5, 1);
  d.q(1, 1, 3, 7) = 500.0f;  // ice number without ice
  d.run(10.0f, false, true);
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
      d.q(1, 1, k, 5) = 3.0e-3f, d.q(1, 1, k, 8) = 1.0f;   // huge snow flakes
      d.q(1, 1, k, 4) = 1.0e-4f, d.q(1, 1, k, 7) = 10.0f;  // large ice
      d.q(1, 1, k, 3) = 1.0e-3f, d.q(1, 1, k, 9) = 1.0f;   // big drops
    }
    d.run(10.0f, false, false);
    for (int k = 1; k <= 4; ++k) {
      if (radopt == 0) {
        for (Field3& e : d.eff) EXPECT_EQ(e(1, 1, k), 7.0f);
        continue;
      }
      EXPECT_LE(d.eff[1](1, 1, k), 400.0f);
      EXPECT_LE(d.eff[2](1, 1, k), 400.0f);
      EXPECT_LE(d.eff[5](1, 1, k), 400.0f);
    }
    if (radopt == 1) {
      EXPECT_EQ(d.eff[2](1, 1, 2), 400.0f);
    }
    EXPECT_EQ(d.vt[0](1, 1, 1), -1.0f);  // fall speeds not asked for
  }
}

TEST(MorrisonDriver, TrainIsTheWaterAddedToRain) {
  Driver d(3, 10, 0);
  for (int k = 1; k <= 10; ++k)
    for (int i = 1; i <= 3; ++i) {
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
  for (int i = 1; i <= 3; ++i) rainmass += static_cast<double>(d.rain(i, 1, 1)) * 10.0 * 1.0e6;
  EXPECT_GT(d.bud[3], 0.0);
  EXPECT_NEAR(d.bud[3], rainmass, 1.0e-6 * rainmass);
  double after = 0.0;
  for (int n = 1; n <= 6; ++n)
    for (int k = 1; k <= 10; ++k)
      for (int i = 1; i <= 3; ++i)
        after += static_cast<double>(d.rb(i, 1, k)) * d.q(i, 1, k, n) * 1.0e6 * 100.0;
  EXPECT_NEAR(after + d.bud[3], before, 2.0e-6 * before);
  EXPECT_GT(d.bud[2], 0.0);  // rain evaporates in the subsaturated air
  EXPECT_GT(d.vt[1](1, 1, 1), 1.0f);
  EXPECT_GT(d.dbz(3, 1, 1), 30.0f);
}

// ---------------------------------------------------------------- satadj2

TEST(Satadj2, SubsaturatedWithoutCloudIsLeftAlone) {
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
    float t = 285.0f, qv = 1.03f * qsat_liq(90000.0f, 285.0f), qc = 0.0f;
    float p = eqtset == 2 ? rho * t * (r + rv * qv) : 90000.0f;
    const float total = qv + qc, t0 = t;
    satadj2(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, rho, eqtset, 1.0e-4f);
    EXPECT_GT(qc, 0.0f);
    EXPECT_GT(t, t0);
    EXPECT_FLOAT_EQ(qv + qc, total);
    EXPECT_NEAR(qv / qsat_liq(p, t), 1.0f, eqtset == 2 ? 1.0e-4f : 2.0e-3f);
    if (eqtset == 2) {
      EXPECT_FLOAT_EQ(p, rho * t * (r + rv * qv));
    }
  }
}

TEST(Satadj2, ChangeBelowTheToleranceIsDiscarded) {
  for (int eqtset : {1, 2}) {
    Column col(1, eqtset);
    col.set(1, 285.0f, 1.0f);
    // barely saturated cloud: the adjustment moves T by far less than 1e-4 K
    col.c.qv[1] = qsat_liq(col.c.p[1], 285.0f) * (1.0f + 2.0e-7f);
    col.c.qc[1] = 1.0e-5f;
    ASSERT_TRUE(col.run(10.0f));
    EXPECT_EQ(col.c.cond_rate[1], 0.0f);
  }
}

TEST(Satadj2DeathTest, NoConvergenceStopsAfterPass100) {
  Column col(1);
  // a negative tolerance can never be met: every pass from 51 on is printed, then the block
  auto nonconverging = [] {
    dup2(2, 1);
    float t = 285.0f, p = 90000.0f, qv = 0.02f, qc = 1.0e-3f;
    satadj2(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 2, -1.0f);
  };
  EXPECT_EXIT(nonconverging(), ::testing::ExitedWithCode(1),
              "satadj2: +51 (.|\n)*satadj2: +100 (.|\n)*  infinite loop!\n\n Convergence "
              "cannot be reached in satadj2 subroutine.\n(.|\n)*  ... stopping ko5 ... ");
}

// ---------------------------------------------------------------- in the step

namespace {

struct Step {
  Model m;
  RunState rs;
  static constexpr int nx = 4, nz = 12;

  explicit Step(int eqtset) {
    MicroColumns cols(nx, 1, nz, 1, 500.0f);
    ParamI& p = parami;
    p.ptype = 5;
    p.eqtset = eqtset;
    p.numq = 10, p.nqv = 1, p.nqc = 2, p.nqr = 3, p.nqi = 4, p.nqs = 5, p.nqg = 6;
    p.nql1 = 2, p.nql2 = 3, p.nqs1 = 4, p.nqs2 = 6, p.nnc1 = 7, p.nnc2 = 10;
    p.pdscheme = 1;
    p.radopt = 0;
    p.efall = 0;
    p.output_dbz = 0;
    int inum = 0;
    graupel_init(0, inum, 250.0f);
    Grid& g = m.grid;
    g.ruh = std::move(cols.ruh);
    g.rvh = std::move(cols.rvh);
    g.mh = std::move(cols.mh);
    g.rmh = std::move(cols.rmh);
    g.zh = std::move(cols.zh);
    g.mf = std::move(cols.mf);
    m.work = std::move(cols.w);
    m.work.mgcol.allocate({Bounds{0, nz}, Bounds{1, mg_ncols}});
    BaseState& b = m.base;
    State& s = m.state;
    for (Field3* a : {&b.th0, &b.pi0, &b.dum1, &b.dum2, &b.dum3, &b.dum4, &s.thcur, &s.ppcur,
                      &s.prs, &s.rho, &s.thten, &s.dbz, &s.pptens})
      MicroColumns::scalar(*a, 0.0f);
    MicroColumns::wlevel(s.wcur, 0.0f);
    MicroColumns::moisture(s.qcur);
    MicroColumns::moisture(s.qtens);
    s.bud.allocate({Bounds{1, 10}});
    s.asq.allocate({Bounds{1, p.numq}});
    m.phys.rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    rs.dt = 10.0f, rs.dt8 = 10.0;
    rs.mtime = 100.0;
    rs.taptim = rs.rsttim = rs.prcltim = 1.0e6;
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        const float z = (static_cast<float>(k) - 0.5f) * 500.0f;
        const float pr = 100000.0f * std::exp(-z / 8000.0f), t = 300.0f - 0.0065f * z;
        const float pi = std::pow(pr * 1.0e-5f, 0.28541315f);
        const float qv = (k % 3 == 0 ? 1.02f : 0.9f) * qsat_liq(pr, t);
        b.pi0(i, 1, k) = pi;
        b.th0(i, 1, k) = t / pi;
        s.prs(i, 1, k) = pr;
        s.rho(i, 1, k) = pr / ((rdry + rvap * qv) * t);
        s.qcur(i, 1, k, 1) = qv;
        const float f = static_cast<float>(i);
        s.qcur(i, 1, k, 2) = k > 2 ? 5.0e-4f * f : 0.0f;
        s.qcur(i, 1, k, 3) = k == 2 ? -1.0e-6f : 1.0e-3f * f;
        s.qcur(i, 1, k, 9) = 1.0e3f;
        if (t < 268.0f) {
          s.qcur(i, 1, k, 4) = 1.0e-5f, s.qcur(i, 1, k, 7) = 1.0e4f;
          s.qcur(i, 1, k, 5) = 5.0e-4f, s.qcur(i, 1, k, 8) = 1.0e4f;
          s.qcur(i, 1, k, 6) = 1.0e-3f, s.qcur(i, 1, k, 10) = 500.0f;
        }
      }
  }
  double water(const Field3& dens) const {
    double sum = 0.0;
    for (int n = 1; n <= 6; ++n)
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i)
          sum += static_cast<double>(dens(i, 1, k)) * m.state.qcur(i, 1, k, n) * 1.0e6 * 500.0;
    return sum;
  }
  double asq() const {
    double s = 0.0;
    for (int n = 1; n <= 6; ++n) s += m.state.asq(n);
    return s;
  }
};

}  // namespace

TEST(MorrisonStep, WaterOfEachCallChangesByTheFixMinusTheGround) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    Step f(eqtset);
    State& s = f.m.state;
    Field3 dens;
    MicroColumns::scalar(dens, 0.0f);
    for (int k = 1; k <= Step::nz; ++k)
      for (int i = 1; i <= Step::nx; ++i) dens(i, 1, k) = s.rho(i, 1, k);
    for (int step = 0; step < 3; ++step) {
      const double before = f.water(dens), asq0 = f.asq(), train0 = s.bud(6);
      microphysics_step(f.rs, f.m, false);
      const double after = f.water(f.m.base.dum3);
      const double expect = before + (f.asq() - asq0) - (s.bud(6) - train0);
      EXPECT_NEAR(after, expect, 1.0e-6 * before) << step;
      EXPECT_GT(s.bud(6) - train0, 0.0);
      for (int k = 1; k <= Step::nz; ++k)
        for (int i = 1; i <= Step::nx; ++i) dens(i, 1, k) = s.rho(i, 1, k);
    }
    EXPECT_GT(s.bud(1), 0.0);  // condensation
    double rainmass = 0.0;
    for (int i = 1; i <= Step::nx; ++i)
      rainmass += static_cast<double>(f.m.phys.rain(i, 1, 1)) * 10.0 * 1.0e6;
    EXPECT_NEAR(s.bud(6), rainmass, 1.0e-6 * rainmass);
  }
}
