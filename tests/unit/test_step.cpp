// The step's scheduling arithmetic (due times, sub-step count, adaptive step with its
// landing on output times), the Courant number, the moist heat capacity and the
// positive-definite fix.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "dynamics/adapt_dt.hpp"
#include "dynamics/moist_thermo.hpp"
#include "dynamics/solve.hpp"
#include "subdomain.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

using ko5::test::ensure_mpi;

constexpr float nanf_ = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// ---------------------------------------------------------------- due times

TEST(StepSchedule, DueWithinATenthOfAStep) {
  const struct {
    double mtime, t;
    float dt;
    bool due;
  } cases[] = {
      {60.0, 60.0, 10.0f, true},    // exactly on time
      {59.5, 60.0, 10.0f, true},    // 0.05 dt early
      {58.0, 60.0, 10.0f, false},   // 0.2 dt early: next step
      {59.0, 60.0, 10.0f, true},    // 0.1 dt early (0.1 dt formed in 4 bytes: 1.0)
      {75.0, 60.0, 10.0f, true},    // late
      {0.0, 0.0, 6.0f, true},       // next time 0: every step
      {0.0, 0.7, 7.0f, false},      // 0.1 * 7 in 4 bytes is 0.69999999: not yet
  };
  for (const auto& c : cases)
    EXPECT_EQ(due_at(c.mtime, c.t, c.dt), c.due) << c.mtime << " " << c.t << " " << c.dt;
}

// ---------------------------------------------------------------- sub-steps

class SubSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records_for_subdomain(16, 16, 10);
    paramr.min_dx = 2000.0f;
    paramr.min_dy = 1500.0f;
    paramr.min_dz = 500.0f;
    paramr.csound = 300.0f;
  }
};

TEST_F(SubSteps, AcousticLimitPerSolver) {
  const struct {
    int psolver, nx;
    float a;
  } cases[] = {
      {2, 16, 0.5f * 500.0f / 360.0f}, {2, 1, 0.6f * 500.0f / 360.0f},
      {3, 16, 0.6f * 1500.0f / 360.0f}, {3, 1, 0.6f * 1500.0f / 360.0f},
      {6, 16, 0.5f * 500.0f / 300.0f}, {6, 1, 0.6f * 500.0f / 300.0f},
  };
  for (const auto& c : cases) {
    parami.psolver = c.psolver;
    parami.nx = c.nx;
    EXPECT_EQ(acoustic_limit(), c.a) << "psolver " << c.psolver << " nx " << c.nx;
  }
  // nx = 1 with psolver 3 takes min_dy alone, even when min_dx is smaller
  parami.psolver = 3;
  parami.nx = 1;
  paramr.min_dx = 10.0f;
  EXPECT_EQ(acoustic_limit(), 0.6f * 1500.0f / 360.0f);
}

TEST_F(SubSteps, EvenCountWithinTheLimit) {
  const float a = 2.5f;
  const struct {
    float ratio;
    int nsound;
    float dt_after;  // 0: unchanged
  } cases[] = {
      {3.4f, 4, 0.0f},  {1.0f, 4, 0.0f},   {12.6f, 14, 0.0f}, {12.4f, 14, 0.0f},
      {7.0f, 8, 0.0f},  {10.0f, 10, 0.0f}, {47.5f, 48, 0.0f}, {60.0f, 48, 48.0f * a},
      {48.2f, 48, 48.0f * a},
  };
  for (const auto& c : cases) {
    float dt = c.ratio * a;
    const float dt0 = dt;
    EXPECT_EQ(substeps_for(dt, a), c.nsound) << "dt/a = " << c.ratio;
    EXPECT_EQ(dt, c.dt_after > 0.0f ? c.dt_after : dt0) << "dt/a = " << c.ratio;
    EXPECT_LE(dt / static_cast<float>(c.nsound), a) << "dt/a = " << c.ratio;
  }
}

TEST_F(SubSteps, LoweredStepCarriedIntoTheTimeAdvance) {
  parami.psolver = 3;
  const float a = acoustic_limit();
  RunState rs;
  // within the limit: dt8 is left as it is (it need not be a 4-byte value)
  rs.dt8 = 20.0 / 3.0;
  float dt = static_cast<float>(rs.dt8);
  dtsmall(rs, dt);
  EXPECT_EQ(parami.nsound, 4);
  EXPECT_EQ(rs.dt8, 20.0 / 3.0);
  // beyond 48 sub-steps the step is lowered, and the model time must advance by it
  rs.dt8 = 100.0 * a;
  dt = static_cast<float>(rs.dt8);
  dtsmall(rs, dt);
  EXPECT_EQ(parami.nsound, 48);
  EXPECT_EQ(dt, 48.0f * a);
  EXPECT_EQ(rs.dt8, static_cast<double>(48.0f * a));
}

TEST_F(SubSteps, OtherSolversLeaveNsound) {
  parami.psolver = 1;
  parami.nsound = 7;
  RunState rs;
  float dt = 100.0f;
  dtsmall(rs, dt);
  EXPECT_EQ(parami.nsound, 7);
  EXPECT_EQ(dt, 100.0f);
}

// ---------------------------------------------------------------- adaptive step

TEST(AdaptiveStep, ProposalFromTheCourantNumber) {
  const struct {
    float dt, cfl, dtl;
    double dt8;
    float cfl_after;
  } cases[] = {
      {10.0f, 0.5f, 100.0f, 11.0, 0.5f},                      // growth limited to 10 %
      {10.0f, 1.9f, 100.0f, 5.0, 1.9f},                       // shrink at once
      {10.0f, 0.9f, 100.0f, static_cast<double>(10.0f * (0.95f / 0.9f)), 0.9f},
      {10.0f, 0.95f, 100.0f, static_cast<double>(10.0f * (0.95f / 0.95f)), 0.95f},
      {10.0f, 0.0f, 100.0f, static_cast<double>(1.1f * 10.0f), 1.0e-10f},  // at rest
      {10.0f, nanf_, 100.0f, static_cast<double>(1.1f * 10.0f), 1.0e-10f},
      {19.0f, 0.5f, 10.0f, 20.0, 0.5f},  // cap 2 dtl
      {25.0f, 1.0f, 10.0f, 20.0, 1.0f},  // shrinking step still capped
  };
  for (const auto& c : cases) {
    float cfl = c.cfl;
    EXPECT_EQ(propose_dt8(c.dt, cfl, c.dtl), c.dt8) << "dt " << c.dt << " cfl " << c.cfl;
    EXPECT_EQ(cfl, c.cfl_after) << "dt " << c.dt << " cfl " << c.cfl;
  }
  // a calm flow never grows the step by more than 10 %, nor beyond 2 dtl
  float dt = 1.0f;
  for (int n = 0; n < 100; ++n) {
    float cfl = 1.0e-3f;
    const double next = propose_dt8(dt, cfl, 10.0f);
    EXPECT_LE(next, static_cast<double>(1.1f * dt));
    EXPECT_LE(next, 20.0);
    dt = static_cast<float>(next);
  }
  EXPECT_EQ(dt, 20.0f);
}

class Landing : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records_for_subdomain(16, 16, 10);
    paramr.tapfrq = 60.0f;
    paramr.rstfrq = 1000.0f;
    paramr.statfrq = 45.0f;
    rs.taptim = 60.0;
    rs.rsttim = 0.0;  // not > 0: no influence
    rs.stattim = 0.0;
  }
  RunState rs;
};

TEST_F(Landing, OnHistoryTimes) {
  const struct {
    double mtime, dt8;
    bool written;
    double expect;
  } cases[] = {
      {30.0, 20.0, false, 15.0},   // 20 < 30 <= 40: two steps of 15
      {60.0, 25.0, true, 20.0},    // written now: aim at the next one, 60 s away
      {30.0, 12.0, false, 10.0},   // 24 < 30 <= 36: three steps of 10
      {50.0, 20.0, false, 10.0},   // within one step: land on it
      {0.0, 10.0, false, 10.0},    // far away: unchanged
      {19.0, 20.0, false, 41.0 / 3.0},  // 41 just above 2 dt8: three steps
      {20.0, 20.0, false, 20.0},        // 40 = 2 dt8: two steps of dt8
      {0.0, 19.9, false, 19.9},         // 60 just above 3 dt8: unchanged
  };
  for (const auto& c : cases) {
    rs.mtime = c.mtime;
    rs.taptim = c.written ? c.mtime : 60.0;
    EXPECT_EQ(land_on_outputs(c.dt8, rs, c.written, false, false), c.expect)
        << "mtime " << c.mtime << " dt8 " << c.dt8;
  }
}

TEST_F(Landing, ShortestApplicableStepWins) {
  rs.mtime = 30.0;
  rs.taptim = 60.0;   // x = 30
  rs.stattim = 45.0;  // x = 15
  EXPECT_EQ(land_on_outputs(20.0, rs, false, false, false), 15.0);  // 15, then 15 <= 15
  rs.stattim = 40.0;  // x = 10: after the history landing (15) 10 <= 15 gives 10
  EXPECT_EQ(land_on_outputs(20.0, rs, false, false, false), 10.0);
  rs.rsttim = 34.0;  // x = 4, then the statistics (x = 10) land in three steps
  EXPECT_EQ(land_on_outputs(20.0, rs, false, false, false), 10.0 / 3.0);
  // statistics written now: x = 40 - 30 + 45 = 55, beyond 3 dt8
  rs.rsttim = 0.0;
  EXPECT_EQ(land_on_outputs(20.0, rs, false, false, true), 15.0);
  // next times not above 0 (statfrq < 0 runs every step) never shorten the step
  rs.taptim = 0.0;
  rs.stattim = -1.0;
  EXPECT_EQ(land_on_outputs(20.0, rs, false, false, true), 20.0);
}

TEST_F(Landing, WholeAdaptationOnOneProcess) {
  ensure_mpi();
  parami.myid = 0;
  parami.psolver = 3;
  paramr.min_dx = paramr.min_dy = 2000.0f;
  paramr.dtl = 10.0f;
  rs.dt = 10.0f;
  rs.mtime = 30.0;
  rs.taptim = 900.0;
  rs.ndtsum = 2;
  rs.dtsum = 20.0;
  rs.cflsum = 0.5;
  cflmax = 0.5f;
  adapt_time_step(rs, false, false, false);
  EXPECT_EQ(rs.dtprev, 10.0f);
  EXPECT_EQ(rs.dt8, 11.0);
  EXPECT_EQ(rs.dt, 11.0f);
  EXPECT_EQ(rs.ndtsum, 3);
  EXPECT_EQ(rs.dtsum, 31.0);
  EXPECT_EQ(rs.cflsum, 1.0);
  EXPECT_EQ(parami.nsound, 4);  // 11 / 3.33 rounds to 3
  // a fluid at rest: floored Courant number, step grows by 10 %
  cflmax = 0.0f;
  rs.mtime = 0.0;
  rs.taptim = 900.0;
  adapt_time_step(rs, false, false, false);
  EXPECT_EQ(cflmax, 1.0e-10f);
  EXPECT_EQ(rs.dt, static_cast<float>(static_cast<double>(1.1f * 11.0f)));
  EXPECT_EQ(rs.cflsum, 1.0 + static_cast<double>(1.0e-10f));
  // the next history time 30 s away: three equal steps of 10 s reach it
  cflmax = 0.5f;
  rs.mtime = 30.0;
  rs.taptim = 60.0;
  adapt_time_step(rs, false, false, false);
  EXPECT_EQ(rs.dtprev, static_cast<float>(static_cast<double>(1.1f * 11.0f)));
  EXPECT_EQ(rs.dt8, 10.0);
  EXPECT_EQ(rs.dt, 10.0f);
  EXPECT_EQ(rs.ndtsum, 5);
}

// ---------------------------------------------------------------- moist heat capacity

class MoistFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records_for_subdomain(3, 2, 4);
    ParamI& p = parami;
    p.imoist = 1;
    p.eqtset = 2;
    p.iice = 1;
    p.numq = 5;  // qv, qc, qr, qi, qs
    p.nqv = 1;
    p.nql1 = 2, p.nql2 = 3;
    p.nqs1 = 4, p.nqs2 = 5;
    q.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}, Bounds{1, 5}});
    cvm.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}});
    const float val[5] = {0.01f, 0.002f, 0.001f, 0.0005f, 0.0003f};
    for (int n = 1; n <= 5; ++n)
      for (int k = p.kb; k <= p.ke; ++k)
        for (int j = p.jb; j <= p.je; ++j)
          for (int i = p.ib; i <= p.ie; ++i) q(i, j, k, n) = val[n - 1] * (1.0f + 0.1f * k);
    cvm.fill(-1.0f);
  }
  Field4 q;
  Field3 cvm;
};

TEST_F(MoistFixture, HeatCapacityOfMoistAir) {
  const struct {
    int eqtset, imoist, iice;
  } cases[] = {{2, 1, 1}, {2, 1, 0}, {1, 1, 1}, {2, 0, 1}};
  for (const auto& c : cases) {
    parami.eqtset = c.eqtset;
    parami.imoist = c.imoist;
    parami.iice = c.iice;
    cvm.fill(-1.0f);
    getcvm(cvm, q);
    const ParamI& p = parami;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const bool interior = i >= 1 && i <= p.ni && j >= 1 && j <= p.nj && k >= 1 && k <= p.nk;
          float want = -1.0f;
          if (interior) {
            if (c.eqtset == 2 && c.imoist != 0) {
              want = 1408.5f * q(i, j, k, 1) + 718.66f;
              want += 4190.0f * q(i, j, k, 2);
              want += 4190.0f * q(i, j, k, 3);
              if (c.iice == 1) {
                want += 2106.0f * q(i, j, k, 4);
                want += 2106.0f * q(i, j, k, 5);
              }
            } else {
              want = 718.66f;
            }
          }
          ASSERT_EQ(cvm(i, j, k), want) << i << "," << j << "," << k << " eqtset " << c.eqtset
                                        << " imoist " << c.imoist << " iice " << c.iice;
        }
  }
}

// ---------------------------------------------------------------- positive-definite fix

class Pdef : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records_for_subdomain(3, 2, 10);
    const ParamI& p = parami;
    paramr.dx = 1000.0f;
    paramr.dy = 500.0f;
    paramr.dz = 100.0f;
    const Bounds bi{p.ib, p.ie}, bj{p.jb, p.je}, bk{p.kb, p.ke};
    ruh.allocate({bi});
    rvh.allocate({bj});
    rmh.allocate({bi, bj, bk});
    rho.allocate({bi, bj, bk});
    f.allocate({bi, bj, bk});
    for (int i = p.ib; i <= p.ie; ++i) ruh(i) = 1.0f + 0.05f * i;
    for (int j = p.jb; j <= p.je; ++j) rvh(j) = 1.0f - 0.03f * j;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          rmh(i, j, k) = 1.0f + 0.2f * k;  // stretched levels
          rho(i, j, k) = 1.2f - 0.08f * k;
        }
    w.pdcol.allocate({Bounds{1, 4 * p.ni}});
  }
  // Column (i, j) of values from a pattern; the halo holds a sentinel.
  void fill(float (*val)(int i, int j, int k)) {
    const ParamI& p = parami;
    f.fill(7.0f);
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) f(i, j, k) = val(i, j, k);
  }
  double column_sum(int i, int j) const {  // sum of rho * field, 8-byte
    double s = 0.0;
    for (int k = 1; k <= parami.nk; ++k) s += rho(i, j, k) * f(i, j, k);
    return s;
  }
  double mass() const {  // volume-weighted mass of the interior
    double s = 0.0;
    const ParamI& p = parami;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          s += static_cast<double>(f(i, j, k)) * rho(i, j, k) * ruh(i) * rvh(j) * rmh(i, j, k) *
               (static_cast<double>(paramr.dx) * paramr.dy * paramr.dz);
    return s;
  }
  // the mass of the call added to acc
  void run(float qmin, double& acc) {
    ExactSum8 a;
    pdefq(qmin, a, ruh, rvh, rmh, rho, f, w);
    acc += a.value();
  }
  void expect_halo_untouched() {
    const ParamI& p = parami;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          if (i < 1 || i > p.ni || j < 1 || j > p.nj || k < 1 || k > p.nk) {
            ASSERT_EQ(f(i, j, k), 7.0f) << i << "," << j << "," << k;
          }
        }
  }
  Field1 ruh, rvh;
  Field3 rmh, rho, f;
  Work w;
};

TEST_F(Pdef, ColumnRescalingKeepsTheColumnSum) {
  parami.pdscheme = 1;
  // mostly positive, a few small negatives; one value exactly at qmin
  fill([](int i, int j, int k) {
    if (k == 3 || (k == 7 && i == 2)) return -1.0e-4f * (i + j);
    return 1.0e-3f * (1.0f + 0.1f * k + 0.05f * i + 0.02f * j);
  });
  const ParamI& p = parami;
  double before[4][3];
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) before[i][j] = column_sum(i, j);
  const double m0 = mass();
  double acc = 2.5;  // added to, never reset
  run(0.0f, acc);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) ASSERT_GE(f(i, j, k), 0.0f);
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i)
      EXPECT_NEAR(column_sum(i, j), before[i][j], std::fabs(before[i][j]) * 1e-6)
          << "column " << i << "," << j;
  // with stretched levels the volume-weighted mass changes slightly; accum records it
  const double m1 = mass();
  EXPECT_NE(m1, m0);
  EXPECT_NEAR(acc - 2.5, m1 - m0, std::fabs(m1 - m0) * 1e-3);
  expect_halo_untouched();
}

TEST_F(Pdef, ColumnEdgeCases) {
  parami.pdscheme = 1;
  const ParamI& p = parami;
  // column (1,1): every value below qmin -> zeros; column (2,1): none below (values equal
  // to qmin stay); column (3,1): negative sum that keeps some values -> ratio 1, unscaled
  fill([](int i, int j, int k) {
    if (j != 1) return 0.5f;
    if (i == 1) return -2.0e-3f;
    if (i == 2) return k == 4 ? 1.0e-5f : 3.0e-3f;
    return k <= 2 ? 1.0e-3f : -1.0e-3f;
  });
  double acc = 0.0;
  run(1.0e-5f, acc);
  for (int k = 1; k <= p.nk; ++k) {
    EXPECT_EQ(f(1, 1, k), 0.0f);
    EXPECT_FLOAT_EQ(f(2, 1, k), k == 4 ? 1.0e-5f : 3.0e-3f);
    EXPECT_EQ(f(3, 1, k), k <= 2 ? 1.0e-3f : 0.0f);
    for (int i = 1; i <= p.ni; ++i) EXPECT_FLOAT_EQ(f(i, 2, k), 0.5f);
  }
  // mass added: the removed negatives of columns (1,1) and (3,1)
  double added = 0.0;
  for (int k = 1; k <= p.nk; ++k) {
    added += 2.0e-3 * rho(1, 1, k) * ruh(1) * rvh(1) * rmh(1, 1, k);
    if (k > 2) added += 1.0e-3 * rho(3, 1, k) * ruh(3) * rvh(1) * rmh(3, 1, k);
  }
  added *= static_cast<double>(paramr.dx * paramr.dy * paramr.dz);
  EXPECT_NEAR(acc, added, added * 1e-5);
  expect_halo_untouched();
}

TEST_F(Pdef, RemovalOnlyRecordsTheMassTaken) {
  for (int scheme : {0, 2}) {
    parami.pdscheme = scheme;
    fill([](int i, int j, int k) { return (i + j + k) % 3 == 0 ? -1.0e-3f * k : 2.0e-3f; });
    const double m0 = mass();
    double acc = -1.0;
    run(0.0f, acc);
    const ParamI& p = parami;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          ASSERT_EQ(f(i, j, k), (i + j + k) % 3 == 0 ? 0.0f : 2.0e-3f);
    const double m1 = mass();
    EXPECT_NEAR(acc + 1.0, m1 - m0, std::fabs(m1 - m0) * 1e-5) << "pdscheme " << scheme;
    EXPECT_GT(acc + 1.0, 0.0);
    expect_halo_untouched();
  }
}

TEST_F(Pdef, CondensateThreshold) {
  // qmin > field strictly: values between 0 and qmin go, qmin itself stays
  parami.pdscheme = 0;
  fill([](int i, int j, int k) { return k == 1 ? 1.0e-14f : (k == 2 ? 5.0e-15f : 1.0e-3f); });
  double acc = 0.0;
  run(1.0e-14f, acc);
  EXPECT_EQ(f(1, 1, 1), 1.0e-14f);
  EXPECT_EQ(f(1, 1, 2), 0.0f);
  EXPECT_EQ(f(1, 1, 3), 1.0e-3f);
  EXPECT_LT(acc, 0.0);
}

// ---------------------------------------------------------------- Courant number

// The largest Courant number dt sqrt((u/dx)^2 + (v/dy)^2 + (w/dz)^2) of the velocities
// averaged to the scalar points (u left out on a 2-D grid, nx = 1), by hand; at 1.3 and
// more the point is reported, at 1.5 and more the run is told to stop. dx, dy, dz = 1000,
// 500, 100 m, dt = 10 s, one moving point in a resting box. Tolerance 4-byte rounding.
TEST(CourantNumber, LargestOfTheDomainReportedAndStopping) {
  const struct {
    int nx;
    float u, v, w;  // at both faces of the moving point
    float cfl;
    bool said, stop;
  } cases[] = {
      {4, 30.0f, 0.0f, 0.0f, 0.3f, false, false},
      {4, 30.0f, 20.0f, 5.0f, 0.70710678f, false, false},
      {1, 30.0f, 20.0f, 5.0f, 0.64031242f, false, false},
      {4, 0.0f, 0.0f, 12.9f, 1.29f, false, false},
      {4, 0.0f, 0.0f, 13.1f, 1.31f, true, false},
      {4, 0.0f, 0.0f, -14.9f, 1.49f, true, false},
      {4, 0.0f, 76.0f, 0.0f, 1.52f, true, true},
  };
  ensure_mpi();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nx " << c.nx << " u " << c.u << " v " << c.v << " w "
                                    << c.w);
    reset_records_for_subdomain(c.nx, 3, 4);
    const ParamI& p = parami;
    paramr.rdx = 1.0f / 1000.0f, paramr.rdy = 1.0f / 500.0f, paramr.rdz = 1.0f / 100.0f;
    paraml.cflstop = false;
    Grid g;
    g.uh.allocate({Bounds{p.ib, p.ie}});
    g.vh.allocate({Bounds{p.jb, p.je}});
    g.mh.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}});
    g.uh.fill(1.0f), g.vh.fill(1.0f), g.mh.fill(1.0f);
    Field3 u, v, w;
    u.allocate({Bounds{p.ib, p.ie + 1}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}});
    v.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je + 1}, Bounds{p.kb, p.ke}});
    w.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke + 1}});
    const int i = p.ni, j = 2, k = 3;
    u(i, j, k) = u(i + 1, j, k) = c.u;
    v(i, j, k) = v(i, j + 1, k) = c.v;
    w(i, j, k) = w(i, j, k + 1) = c.w;
    testing::internal::CaptureStdout();
    calccflquick(10.0f, g, u, v, w);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(cflmax, c.cfl, 2e-7f * c.cfl);
    EXPECT_EQ(out.find("cfl,myid,i,j,k") != std::string::npos, c.said) << out;
    EXPECT_EQ(paraml.cflstop, c.stop);
  }
}
