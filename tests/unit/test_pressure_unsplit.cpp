// The pressure step without sub-steps on a one-process flat fixture (no messages): the
// update against the formulas in double precision, the divergence term of theta' only in
// the moist eqtset = 2 form, an open west edge restarted from the step-start wind, and the
// ghost fills of theta' and pi' only before stage 3.
#include <gtest/gtest.h>

#include "acoustic_fixture.hpp"

#include <cmath>
#include <random>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/pressure_unsplit.hpp"

using namespace ko5;

namespace {

// Test model of 5 x 4 x 6 points with random input fields. The generator has a fixed seed and the
// fields draw from it in a fixed order, so two boxes start with identical values; a second box can
// therefore stand in for the state before the call.
struct Box {
  Model m;
  RunState rs;
  std::mt19937 gen{77};

  explicit Box(int wbc = 3) {
    const int ni = 5, nj = 4, nk = 6;
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    walled_solver_records(1);
    // Written after walled_solver_records so that the constructor argument has the last word on
    // the west edge.
    p.wbc = wbc;
    p.irbc = 1;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_work(rs, m.work);
    Grid& g = m.grid;
    g.uh.fill(1.0f), g.vh.fill(1.0f), g.uf.fill(1.0f), g.vf.fill(1.0f);
    g.mh.fill(1.0f), g.mf.fill(1.0f), g.c1.fill(0.5f), g.c2.fill(0.5f);
    State& s = m.state;
    for (Field3* a : {&s.ua, &s.va, &s.wa, &s.ppi, &s.tha, &s.uten, &s.vten, &s.wten,
                      &s.dbz, &s.thten, &m.phys.t22, &s.thcoef, &s.ppcur})
      for (float& x : *a) x = rnd(-1.0f, 1.0f);
    for (float& x : m.phys.t11) x = rnd(290.0f, 310.0f);
    // The pressure gradient is multiplied by cp times t11, about 3e5. With values up to 1e-3 a
    // difference of 2e-3 gives about 600 before rdx and dt, where unscaled values would give 6e5
    // and swamp the other terms in the comparison.
    for (float& x : s.ppcur) x *= 1.0e-3f;
    // A marker outside the range of the random inputs: a result that starts from these arrays
    // instead of ua, va, wa and tha, or a point left unwritten, shows up as a mismatch.
    s.ucur.fill(99.0f), s.vcur.fill(99.0f), s.wcur.fill(99.0f);
    s.thcur.fill(99.0f);
    m.phys.radbcw.fill(-12.0f);
  }
  float rnd(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
};

// The new fields at (i,j,k) from the formulas, in double precision.
struct Expect {
  double u, v, w, pp, th;
};
// Needs a model that has not been stepped, because ppcur is read here as the old pressure and
// soundns overwrites it. The winds are advanced first and the divergence is taken from the new
// winds, so pressure and theta' depend on all three wind updates.
Expect expected(const Model& m, int i, int j, int k, double dt, bool moist_th) {
  const State& s = m.state;
  const auto& t11 = m.phys.t11;
  const double cp = 1005.7, rdx = paramr.rdx, rdz = paramr.rdz;
  auto U = [&](int ii, int jj, int kk) {  // new u, v, w (w from the rigid levels at 1, nk+1)
    return s.ua(ii, jj, kk) + dt * s.uten(ii, jj, kk) -
           (double(t11(ii, jj, kk)) + t11(ii - 1, jj, kk)) * cp / 2 * rdx * dt *
               (double(s.ppcur(ii, jj, kk)) - s.ppcur(ii - 1, jj, kk));
  };
  auto V = [&](int ii, int jj, int kk) {
    return s.va(ii, jj, kk) + dt * s.vten(ii, jj, kk) -
           (double(t11(ii, jj, kk)) + t11(ii, jj - 1, kk)) * cp / 2 * rdx * dt *
               (double(s.ppcur(ii, jj, kk)) - s.ppcur(ii, jj - 1, kk));
  };
  auto W = [&](int ii, int jj, int kk) {
    if (kk == 1 || kk == parami.nk + 1) return 0.0;
    return s.wa(ii, jj, kk) +
           dt * (s.wten(ii, jj, kk) - (0.5 * t11(ii, jj, kk) + 0.5 * t11(ii, jj, kk - 1)) * cp *
                                          rdz * (double(s.ppcur(ii, jj, kk)) - s.ppcur(ii, jj, kk - 1)));
  };
  // The closed walls hold zero normal wind, so this holds only for the default wbc. With ni = 5,
  // cell i = 5 takes 0 at face 6 and the updated wind at face 5.
  auto face_u = [&](int ii) { return ii == 1 || ii == parami.ni + 1 ? 0.0 : U(ii, j, k); };
  auto face_v = [&](int jj) { return jj == 1 || jj == parami.nj + 1 ? 0.0 : V(i, jj, k); };
  const double div = (face_v(j + 1) - face_v(j)) * rdx + (face_u(i + 1) - face_u(i)) * rdx +
                     (W(i, j, k + 1) - W(i, j, k)) * rdz;
  Expect e;
  e.u = face_u(i), e.v = face_v(j), e.w = W(i, j, k);
  e.pp = s.ppi(i, j, k) + dt * (s.dbz(i, j, k) - double(m.phys.t22(i, j, k)) * div);
  e.th = s.tha(i, j, k) + dt * (s.thten(i, j, k) - (moist_th ? double(s.thcoef(i, j, k)) * div : 0.0));
  return e;
}

struct Row {
  int imoist, eqtset;
  bool moist_th;
};

TEST(SoundNs, UpdateFollowsTheFormulasDivergenceInThetaOnlyMoistEqtset2) {
  // Each of the first two rows meets just one of the two conditions, so a check on imoist alone or
  // on eqtset alone would fail.
  const Row rows[] = {{0, 2, false}, {1, 1, false}, {1, 2, true}};
  for (const Row& row : rows) {
    Box b;
    parami.imoist = row.imoist, parami.eqtset = row.eqtset;
    // the old fields before the call, for the expected values
    Box ref;
    // parami is shared by both boxes and the constructor of ref writes to it, so the flags are set
    // again before the call.
    parami.imoist = row.imoist, parami.eqtset = row.eqtset;
    const float dtrk = 2.0f;
    soundns(b.m, 2, dtrk, 0.0f);
    const State& s = b.m.state;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          SCOPED_TRACE(testing::Message() << i << " " << j << " " << k << " imoist " << row.imoist
                                          << " eqtset " << row.eqtset);
          const Expect e = expected(ref.m, i, j, k, dtrk, row.moist_th);
          // The tolerance is absolute near zero and relative for large values: an expected 50
          // allows 0.0051.
          EXPECT_NEAR(s.ucur(i, j, k), e.u, 1e-4 * (1 + std::fabs(e.u)));
          EXPECT_NEAR(s.vcur(i, j, k), e.v, 1e-4 * (1 + std::fabs(e.v)));
          EXPECT_NEAR(s.wcur(i, j, k), e.w, 1e-4 * (1 + std::fabs(e.w)));
          EXPECT_NEAR(s.ppcur(i, j, k), e.pp, 1e-4 * (1 + std::fabs(e.pp)));
          EXPECT_NEAR(s.thcur(i, j, k), e.th, 1e-4 * (1 + std::fabs(e.th)));
        }
  }
}

TEST(SoundNs, OpenWestEdgeRestartsFromTheStepStartWind) {
  for (int stage : {1, 2, 3}) {
    Box b(2);
    const State& s = b.m.state;
    // Gives 2, 3 and 6 for stages 1, 2 and 3.
    const float dtrk = 6.0f / static_cast<float>(4 - stage);
    // u(2) before the call: the radiation term uses the latest interior wind
    auto u2 = [](int j, int k) { return 0.25f * j - 0.1f * k; };
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j) b.m.state.ucur(2, j, k) = u2(j, k);
    soundns(b.m, stage, dtrk, 0.0f);
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j) {
        // The comparison is exact, so the expression stays in single precision. u2 is evaluated
        // again because the call also updates ucur(2), and no pressure gradient enters at this
        // edge.
        const float want =
            s.ua(1, j, k) + dtrk * (s.uten(1, j, k) - (u2(j, k) - s.ua(1, j, k)) * -12.0f *
                                                          paramr.rdx * 1.0f);
        EXPECT_EQ(s.ucur(1, j, k), want) << stage << " " << j << " " << k;
      }
  }
}

TEST(SoundNs, GhostPointsOfThetaAndPressureFilledBeforeTheLastStageOnly) {
  for (int stage : {1, 2, 3}) {
    Box b;
    State& s = b.m.state;
    // Marks one west ghost point, so that a fill can be told from an untouched value.
    s.ppcur(0, 2, 3) = 555.0f;
    s.thcur(0, 2, 3) = 555.0f;
    soundns(b.m, stage, 1.0f, 0.0f);
    if (stage < 3) {  // walls mirror: ghost 0 = column 1
      EXPECT_EQ(s.ppcur(0, 2, 3), s.ppcur(1, 2, 3));
      EXPECT_EQ(s.thcur(0, 2, 3), s.thcur(1, 2, 3));
    } else {
      EXPECT_EQ(s.ppcur(0, 2, 3), 555.0f);
      EXPECT_EQ(s.thcur(0, 2, 3), 555.0f);
    }
  }
}

}  // namespace
