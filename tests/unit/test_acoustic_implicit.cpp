// The vertically implicit acoustic sub-steps and their frame on small one-process
// fixtures closed by walls on every side (no messages): the sub-step table, one column
// against the coupled w, pi', theta' system solved directly in double precision, a resting
// state that stays at rest, and the damping memory ppx carried between calls.
#include <gtest/gtest.h>

#include "acoustic_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/acoustic_implicit.hpp"
#include "dynamics/acoustic_substeps.hpp"
#include "parallel/bc.hpp"

using namespace ko5;

namespace {

struct Box : AcousticBox {
  Box(int ni, int nj, int nk, bool terrain = false)
      : AcousticBox(ni, nj, nk, 3, terrain, 2024, false) {}
};

// ---------------------------------------------------------------------------------------

struct SubStepRow {
  int nsound;
  int n1, n2, n3;  // sub-steps of stages 1, 2, 3
  int d1;          // stage 1 sub-step is dt / d1
};

TEST(SoundFrame, SubStepCountsAndSizes) {
  const SubStepRow rows[] = {
      {4, 2, 2, 4, 6},    {6, 2, 3, 6, 6},    {8, 3, 4, 8, 9},     {10, 4, 5, 10, 12},
      {12, 4, 6, 12, 12}, {14, 5, 7, 14, 15}, {20, 7, 10, 20, 21}, {24, 8, 12, 24, 24},
      // up to the largest count the adaptive step allows: n1 = ceil(nsound / 3)
      {26, 9, 13, 26, 27}, {28, 10, 14, 28, 30}, {30, 10, 15, 30, 30}, {32, 11, 16, 32, 33},
      {34, 12, 17, 34, 36}, {36, 12, 18, 36, 36}, {38, 13, 19, 38, 39}, {40, 14, 20, 40, 42},
      {42, 14, 21, 42, 42}, {44, 15, 22, 44, 45}, {46, 16, 23, 46, 48}, {48, 16, 24, 48, 48},
  };
  for (float dt : {6.0f, 7.3f, 0.25f}) {
    for (const SubStepRow& r : rows) {
      SCOPED_TRACE(testing::Message() << "nsound " << r.nsound << " dt " << dt);
      const SubSteps s1 = substep_count(1, dt, r.nsound);
      const SubSteps s2 = substep_count(2, dt, r.nsound);
      const SubSteps s3 = substep_count(3, dt, r.nsound);
      EXPECT_EQ(s1.nsubstep, r.n1);
      EXPECT_EQ(s2.nsubstep, r.n2);
      EXPECT_EQ(s3.nsubstep, r.n3);
      EXPECT_EQ(s1.dtsub, dt / static_cast<float>(r.d1));
      EXPECT_EQ(s2.dtsub, dt / static_cast<float>(r.nsound));
      EXPECT_EQ(s3.dtsub, dt / static_cast<float>(r.nsound));
      // the stages cover dt/3, dt/2 and dt, and no sub-step is longer than dt/nsound
      EXPECT_NEAR(s1.nsubstep * s1.dtsub, dt / 3.0f, 1e-6f * dt);
      EXPECT_NEAR(s2.nsubstep * s2.dtsub, dt / 2.0f, 1e-6f * dt);
      EXPECT_NEAR(s3.nsubstep * s3.dtsub, dt, 1e-6f * dt);
      EXPECT_LE(s1.dtsub, dt / static_cast<float>(r.nsound));
    }
  }
}

// ---------------------------------------------------------------------------------------
// One column: the sub-steps against the coupled system of the new w, pi' and theta',
// assembled from the coefficient definitions and solved by Gaussian elimination with
// partial pivoting in double precision.

// Solves A x = y (dense, n x n, row-major) in place.
std::vector<double> gauss(std::vector<double> A, std::vector<double> y) {
  const int n = static_cast<int>(y.size());
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r * n + c]) > std::fabs(A[piv * n + c])) piv = r;
    if (piv != c) {
      for (int q = 0; q < n; ++q) std::swap(A[c * n + q], A[piv * n + q]);
      std::swap(y[c], y[piv]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r * n + c] / A[c * n + c];
      for (int q = c; q < n; ++q) A[r * n + q] -= f * A[c * n + q];
      y[r] -= f * y[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = y[r];
    for (int q = r + 1; q < n; ++q) s -= A[r * n + q] * x[q];
    x[r] = s / A[r * n + r];
  }
  return x;
}

struct ColumnCase {
  int rkstage, nsound;
  float alph, kdiv, thcoef;
  int nsub;  // expected sub-steps
  int ddiv;  // dtsub = dt / ddiv
};

class SoundColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(SoundColumn, MatchesDirectSolveOfTheCoupledSystem) {
  const ColumnCase cc = GetParam();
  const int nk = 7;
  Box bx(1, 1, nk);
  paramr.alph = cc.alph;
  paramr.kdiv = cc.kdiv;
  parami.nsound = cc.nsound;
  Model& m = bx.m;
  State& s = m.state;
  const BaseState& b = m.base;
  const Grid& g = m.grid;
  const float dt = 6.0f;

  // step-start fields, and (stages 2, 3) different current fields left by the last stage
  for (int k = 1; k <= nk; ++k) {
    s.ppi(1, 1, k) = bx.rnd(-3e-4f, 3e-4f);
    s.tha(1, 1, k) = bx.rnd(-1.0f, 1.0f);
    s.dbz(1, 1, k) = bx.rnd(-1e-5f, 1e-5f);
    s.thten(1, 1, k) = bx.rnd(-1e-2f, 1e-2f);
    s.ppx(1, 1, k) = bx.rnd(-1e-5f, 1e-5f);
  }
  for (int k = 2; k <= nk; ++k) {
    s.wa(1, 1, k) = bx.rnd(-2.0f, 2.0f);
    s.wten(1, 1, k) = bx.rnd(-0.05f, 0.05f);
  }
  for (int k = 1; k <= nk; ++k) {
    const bool later = cc.rkstage > 1;
    s.ppcur(1, 1, k) = later ? s.ppi(1, 1, k) + bx.rnd(-1e-4f, 1e-4f) : s.ppi(1, 1, k);
    s.thcur(1, 1, k) = later ? s.tha(1, 1, k) + bx.rnd(-0.3f, 0.3f) : s.tha(1, 1, k);
    if (k >= 2) s.wcur(1, 1, k) = later ? s.wa(1, 1, k) + bx.rnd(-0.5f, 0.5f) : s.wa(1, 1, k);
  }
  bx.stage_inputs(cc.thcoef);

  // ---- reference, in double
  const double a = cc.alph, dts = static_cast<double>(dt / static_cast<float>(cc.ddiv));
  const double rdz = paramr.rdz, grav = 9.81, cp = 1005.7;
  auto at = [](const Field3& f, int k) { return static_cast<double>(f(1, 1, k)); };
  std::vector<double> Ap(nk + 2), At(nk + 2), Bpu(nk + 2), Bpd(nk + 2), Btu(nk + 2),
      Btd(nk + 2), Gk(nk + 2), Pk(nk + 2);
  for (int k = 1; k <= nk; ++k) {
    const double F = dts * rdz * at(g.mh, k);
    Ap[k] = at(m.phys.t22, k) * F;
    At[k] = at(s.thcoef, k) * F;
    const double P = at(s.ppadv, k), T = at(s.thadv, k);
    if (k < nk) {
      const double fu = at(b.rrho0, k) * F * at(b.rhof0, k + 1);
      Bpu[k] = fu * ((1 - at(g.c1, k + 1)) * P - at(g.c2, k + 1) * at(s.ppadv, k + 1));
      Btu[k] = fu * ((1 - at(g.c1, k + 1)) * T - at(g.c2, k + 1) * at(s.thadv, k + 1));
    }
    if (k > 1) {
      const double fd = at(b.rrho0, k) * F * at(b.rhof0, k);
      Bpd[k] = fd * ((at(g.c2, k) - 1) * P + at(g.c1, k) * at(s.ppadv, k - 1));
      Btd[k] = fd * ((at(g.c2, k) - 1) * T + at(g.c1, k) * at(s.thadv, k - 1));
    }
  }
  for (int k = 2; k <= nk; ++k) {
    const double c1 = at(g.c1, k), c2 = at(g.c2, k);
    Gk[k] = dts * grav / (c1 * at(b.th0, k - 1) + c2 * at(b.th0, k));
    Pk[k] = dts * cp * rdz * at(g.mf, k) * (c1 * at(m.phys.t11, k - 1) + c2 * at(m.phys.t11, k));
  }
  std::vector<double> w(nk + 2, 0.0), pp(nk + 2, 0.0), th(nk + 2, 0.0), w0(nk + 2, 0.0);
  std::vector<double> dbz(nk + 2), tht(nk + 2), fw(nk + 2, 0.0), D(nk + 2, 0.0);
  for (int k = 2; k <= nk; ++k) w0[k] = at(s.wcur, k), w[k] = at(s.wa, k);
  for (int k = 1; k <= nk; ++k) {
    pp[k] = cc.rkstage > 1 ? at(s.ppi, k) : at(s.ppcur, k);
    th[k] = cc.rkstage > 1 ? at(s.tha, k) : at(s.thcur, k);
    dbz[k] = at(s.dbz, k) - (Bpu[k] * w0[k + 1] + Bpd[k] * w0[k]) / dts;
    tht[k] = at(s.thten, k) - (Btu[k] * w0[k + 1] + Btd[k] * w0[k]) / dts;
  }
  for (int k = 2; k <= nk; ++k) fw[k] = (1 - a) * at(b.rhof0, k) * w[k] / cc.nsub;
  auto dP = [&](int k, const std::vector<double>& ww) {
    return (Bpu[k] - Ap[k]) * ww[k + 1] + (Bpd[k] + Ap[k]) * ww[k];
  };
  auto dT = [&](int k, const std::vector<double>& ww) {
    return (Btu[k] - At[k]) * ww[k + 1] + (Btd[k] + At[k]) * ww[k];
  };
  // unknowns: pi'(1..nk) at 0..nk-1, theta'(1..nk) at nk..2nk-1, w(2..nk) at 2nk..3nk-2
  const int n = 3 * nk - 1;
  auto ip = [&](int k) { return k - 1; };
  auto it = [&](int k) { return nk + k - 1; };
  auto iw = [&](int k) { return 2 * nk + k - 2; };
  for (int sub = 1; sub <= cc.nsub; ++sub) {
    std::vector<double> A(n * n, 0.0), y(n, 0.0);
    for (int k = 1; k <= nk; ++k) {
      const double rp = (1 - a) * dP(k, w) + dts * dbz[k];  // no divergence, no advection
      const double rt = (1 - a) * dT(k, w) + dts * tht[k];
      A[ip(k) * n + ip(k)] = 1.0, y[ip(k)] = pp[k] + rp;
      A[it(k) * n + it(k)] = 1.0, y[it(k)] = th[k] + rt;
      if (k < nk) {
        A[ip(k) * n + iw(k + 1)] -= a * (Bpu[k] - Ap[k]);
        A[it(k) * n + iw(k + 1)] -= a * (Btu[k] - At[k]);
      }
      if (k > 1) {
        A[ip(k) * n + iw(k)] -= a * (Bpd[k] + Ap[k]);
        A[it(k) * n + iw(k)] -= a * (Btd[k] + At[k]);
      }
    }
    for (int k = 2; k <= nk; ++k) {
      const double c1 = at(g.c1, k), c2 = at(g.c2, k);
      const double rw =
          (1 - a) * (Gk[k] * (c1 * th[k - 1] + c2 * th[k]) - Pk[k] * (pp[k] - pp[k - 1])) +
          dts * at(s.wten, k);
      A[iw(k) * n + iw(k)] = 1.0, y[iw(k)] = w[k] + rw;
      A[iw(k) * n + it(k - 1)] -= a * Gk[k] * c1;
      A[iw(k) * n + it(k)] -= a * Gk[k] * c2;
      A[iw(k) * n + ip(k)] += a * Pk[k];
      A[iw(k) * n + ip(k - 1)] -= a * Pk[k];
    }
    const std::vector<double> x = gauss(A, y);
    for (int k = 1; k <= nk; ++k) {
      D[k] = cc.kdiv * (x[ip(k)] - pp[k]);
      pp[k] = x[ip(k)], th[k] = x[it(k)];
    }
    for (int k = 2; k <= nk; ++k) {
      w[k] = x[iw(k)];
      fw[k] += at(b.rhof0, k) * w[k] / cc.nsub * (sub == cc.nsub ? a : 1.0);
    }
  }

  // ---- the solver
  s.flxw.fill(99.0f);
  sound(m, cc.rkstage, dt, 100.0f, 1);

  auto scale = [](const std::vector<double>& v) {
    double mx = 0;
    for (double x : v) mx = std::max(mx, std::fabs(x));
    return mx;
  };
  const double tol = 2e-5;
  for (int k = 1; k <= nk; ++k) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    EXPECT_NEAR(s.ppcur(1, 1, k), pp[k], tol * scale(pp));
    EXPECT_NEAR(s.thcur(1, 1, k), th[k], tol * scale(th));
    EXPECT_NEAR(s.dbz(1, 1, k), dbz[k], tol * scale(dbz));
    EXPECT_NEAR(s.thten(1, 1, k), tht[k], tol * scale(tht));
    if (k >= 2) {
      EXPECT_NEAR(s.wcur(1, 1, k), w[k], tol * scale(w));
      EXPECT_NEAR(s.flxw(1, 1, k), fw[k], tol * scale(fw));
    }
    if (cc.rkstage == 3) {
      EXPECT_NEAR(s.ppx(1, 1, k), D[k], 1e-3 * scale(D) + 1e-14);
    }
  }
  // the rigid levels stay at rest
  EXPECT_EQ(s.wcur(1, 1, 1), 0.0f);
  EXPECT_EQ(s.wcur(1, 1, nk + 1), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundColumn,
    ::testing::Values(ColumnCase{2, 2, 0.5f, 0.1f, 0.0f, 1, 2},   // a single sub-step
                      ColumnCase{2, 2, 1.0f, 0.0f, 0.3f, 1, 2},   // fully implicit
                      ColumnCase{1, 4, 0.75f, 0.05f, 0.3f, 2, 6},
                      ColumnCase{3, 4, 0.6f, 0.1f, -0.2f, 4, 4},
                      ColumnCase{3, 6, 0.5f, 0.0f, 0.0f, 6, 6}));

// ---------------------------------------------------------------------------------------

TEST(Sound, RestingStateStaysAtRest) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    Box bx(4, 3, 10, terrain);
    expect_rest_kept(bx, 0.0f, [](Model& m, int stage) { sound(m, stage, 6.0f, 6.0f, 1); });
  }
}

// The damping memory enters the first gradient pressure of every stage, is rewritten only
// at stage 3 with the damping increment of the last sub-step, and is zero without damping.
TEST(Sound, DampingMemoryCarriedBetweenCalls) {
  Box bx(5, 4, 6);
  Model& m = bx.m;
  State& s = m.state;
  const ParamI& p = parami;
  bx.stage_inputs(0.0f);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) s.ppx(i, j, k) = 1e-4f * std::sin(1.3f * i + 0.7f * j + k);

  // one sub-step (stage 2, nsound 2): u at the inner faces feels only the gradient of ppx
  parami.nsound = 2;
  const float dtsub = 6.0f / 2.0f;
  sound(m, 2, 6.0f, 6.0f, 0);
  const float rdx = paramr.rdx;
  bool moved = false;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 2; i <= p.ni; ++i) {
        const float pgx = rdx * m.grid.uf(i) * (s.ppx(i, j, k) - s.ppx(i - 1, j, k));
        const float t = m.phys.t11(i - 1, j, k) + m.phys.t11(i, j, k);
        const float expect = 0.0f + dtsub * (0.0f - 502.85f * t * pgx);
        EXPECT_EQ(s.ucur(i, j, k), expect) << i << "," << j << "," << k;
        if (expect != 0.0f) moved = true;
      }
  EXPECT_TRUE(moved);

  // stage 1 and 2 keep the memory
  std::vector<float> kept(s.ppx.begin(), s.ppx.end());
  parami.nsound = 4;
  sound(m, 1, 6.0f, 6.0f, 0);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), s.ppx.begin()));

  // stage 3 rewrites it with the last damping increment, left in dum1
  sound(m, 3, 6.0f, 6.0f, 0);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) EXPECT_EQ(s.ppx(i, j, k), m.base.dum1(i, j, k));
  EXPECT_FALSE(std::equal(kept.begin(), kept.end(), s.ppx.begin()));

  // without damping the memory ends at zero
  paramr.kdiv = 0.0f;
  sound(m, 3, 6.0f, 6.0f, 0);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) EXPECT_EQ(s.ppx(i, j, k), 0.0f);
}

}  // namespace

namespace {

// A moving state, the same in every box built with the same seed.
void moving_state(Box& bx) { bx.moving_state(2e-4f, 1e-5f, 1e-3f); }

double largest(const Field3& f) {
  double mx = 0;
  for (float x : f) mx = std::max(mx, std::fabs(static_cast<double>(x)));
  return mx;
}

}  // namespace

// Terrain-following metrics of a flat ground (unit metric, no slopes) give the flat solver
// back: the mass-flux forms of the terrain path reduce to the velocity forms.
TEST(Sound, FlatTerrainReducesToTheFlatSolver) {
  for (int stage : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "stage " << stage);
    std::vector<std::vector<float>> out[2];
    for (int terrain = 0; terrain <= 1; ++terrain) {
      Box bx(5, 4, 8, terrain == 1);
      bx.flatten(terrain == 1);
      parami.nsound = 6;
      moving_state(bx);
      State& s = bx.m.state;
      sound(bx.m, stage, 6.0f, 6.0f, 1);
      for (const Field3* f : {&s.ucur, &s.vcur, &s.wcur, &s.ppcur, &s.thcur, &s.ppx, &s.flxu,
                              &s.flxv, &s.flxw, &s.dbz, &s.thten})
        out[terrain].emplace_back(f->begin(), f->end());
      if (terrain) {
        // compare the interior points of every output field
        const char* names[] = {"u", "v", "w", "pp", "th", "ppx", "flxu", "flxv", "flxw", "dbz",
                               "thten"};
        const Field3* fields[] = {&s.ucur, &s.vcur, &s.wcur, &s.ppcur, &s.thcur, &s.ppx,
                                  &s.flxu, &s.flxv, &s.flxw, &s.dbz, &s.thten};
        for (int n = 0; n < 11; ++n) {
          expect_interior_near(out[0][n], out[1][n], *fields[n], n, names[n], 2e-5);
          if (HasFatalFailure()) return;
        }
        EXPECT_GT(largest(s.wcur), 0.0);
      }
    }
  }
}

// The moisture's sixth-order diffusion runs after the solver and before the stage
// diagnoses the density again: both paths of the solver leave rrho = 1/rho for it.
TEST(Sound, LeavesTheReciprocalDensityForTheSixthOrderDiffusion) {
  for (int terrain = 0; terrain <= 1; ++terrain) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    Box bx(5, 4, 8, terrain == 1);
    parami.nsound = 6;
    parami.idiff = 1, parami.difforder = 6;
    moving_state(bx);
    State& s = bx.m.state;
    for (float& x : s.rho) x = bx.rnd(0.4f, 1.3f);
    for (auto it = s.rho.begin(), jt = s.rrho.begin(); it != s.rho.end(); ++it, ++jt)
      *jt = 1.0f / *it;
    for (int stage : {1, 2, 3}) {
      sound(bx.m, stage, 6.0f, 6.0f, 1);
      const ParamI& p = parami;
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i)
            ASSERT_EQ(s.rrho(i, j, k), 1.0f / s.rho(i, j, k))
                << "stage " << stage << " at " << i << "," << j << "," << k;
    }
    EXPECT_GT(largest(s.wcur), 0.0);
  }
}

// The horizontal pressure-gradient acceleration of a sub-step: du/dt = -cp theta_rho dpi'/dx
// (and likewise v), theta_rho averaged to the face, with cp = 1005.7 (closed form in 8
// bytes), on a pi' that rises linearly in x and falls in y; the kinematic form (the
// compressible-Boussinesq solver) takes the gradient of its pressure alone. Faces on the
// walls are left alone. 4-byte rounding of the differences of pi': largest relative gap
// measured 3e-7, tolerance 2e-5 (a 10 % change of cp moves u by 10 % of its change).
TEST(Sound, HorizontalPressureGradientAcceleration) {
  for (bool kinematic : {false, true}) {
    SCOPED_TRACE(kinematic ? "kinematic" : "cp theta");
    Box box(4, 3, 3);
    Model& m = box.m;
    State& s = m.state;
    const ParamI& p = parami;
    const double ax = 2.0e-5, ay = -3.0e-5, dtsub = 0.5, cp = 1005.7;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          m.base.dum7(i, j, k) = static_cast<float>(ax * i + ay * j);
          m.phys.t11(i, j, k) = 300.0f + 0.5f * i - 0.25f * j + 2.0f * k;
        }
    s.ucur.fill(0.0f), s.vcur.fill(0.0f), s.uten.fill(0.0f), s.vten.fill(0.0f);
    SubStepCall c;
    c.dtsub = static_cast<float>(dtsub);
    substep_parts::horizontal_momentum(m, c, kinematic);
    auto th = [](double i, double j, int k) { return 300.0 + 0.5 * i - 0.25 * j + 2.0 * k; };
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni + 1; ++i) {
          double du = -dtsub * ax / 2000.0;
          if (!kinematic) du *= cp * th(i - 0.5, j, k);
          if (i == 1 || i == p.ni + 1) du = 0.0;
          EXPECT_NEAR(s.ucur(i, j, k), du, 2e-5 * std::fabs(du)) << i << j << k;
        }
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj + 1; ++j)
        for (int i = 1; i <= p.ni; ++i) {
          double dv = -dtsub * ay / 2000.0;
          if (!kinematic) dv *= cp * th(i, j - 0.5, k);
          if (j == 1 || j == p.nj + 1) dv = 0.0;
          EXPECT_NEAR(s.vcur(i, j, k), dv, 2e-5 * std::fabs(dv)) << i << j << k;
        }
  }
}
