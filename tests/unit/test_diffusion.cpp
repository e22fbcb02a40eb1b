// Explicit second-order diffusion and the implied diffusion of fifth-order momentum
// advection on small one-process fixtures: wall, bottom and top stresses, scalar diffusion
// of linear fields and of a Gaussian, the viscous theta boundary conditions, braking of a
// uniform flow, dissipation of a shear, momentum-only diffusion with idiff = 2, and the
// implied diffusion against the difference of the fifth- and sixth-order advection.
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "advection/advection.hpp"
#include "advection/diffusion_stresses.hpp"
#include "advection/diffusion_tendencies.hpp"
#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/rk_stages.hpp"
#include "dynamics/slow_tend.hpp"

using namespace ko5;

namespace {

// Maps an index of any sign to 1..n. C++ keeps the sign of the dividend in %, so n is added before
// the second %. With n = 6, wrap(0) is (-1 + 6) % 6 + 1 = 6 and wrap(7) is 1.
int wrap(int i, int n) { return ((i - 1) % n + n) % n + 1; }

// Walks the full allocated extent, halo included, so a field set through it also has values in the
// neighbours that the stencils read. The array is taken as const, yet f may write to it: a const
// Field3 still gives writable elements.
template <class F>
void each(const Field3& a, F f) {
  for (int k = a.lbound(3); k <= a.ubound(3); ++k)
    for (int j = a.lbound(2); j <= a.ubound(2); ++j)
      for (int i = a.lbound(1); i <= a.ubound(1); ++i) f(i, j, k);
}

// One process of a periodic ni x nj x nk domain, dx = dy = 1000 m, dz = 500 m, a
// stratified density (rho = rho0, rhof = rhof0), K = kdiff2 = 50 m2/s.
struct DFix {
  Model m;
  RunState rs;
  // The fixed seed restarts the same sequence in each fixture. Two fixtures that draw in the same
  // order therefore hold identical fields, which FlatTerrainCoordinatesGiveTheFlatResult relies
  // on.
  std::mt19937 gen{2718};
  int ni, nj, nk;
  // The settings go into the global records parami and paramr, so building a second fixture
  // replaces those of the first. Finish the calls and checks of one fixture before building the
  // next.
  DFix(int ni_, int nj_, int nk_, const std::function<void(ParamI&)>& set = {},
       bool constant_density = false)
      : ni(ni_), nj(nj_), nk(nk_) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.bbc = p.tbc = 1;
    p.eqtset = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 1, p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.numq = 1, p.npt = 1, p.psolver = 3;
    p.hadvordrs = p.vadvordrs = p.hadvordrv = p.vadvordrv = 5;
    p.idiff = 1, p.difforder = 2;
    // The test's own settings come after the defaults, so that they win, and before feature_bounds
    // and the allocations, so that those see the final switches. Values of paramr assigned below
    // cannot be changed from here; a test sets such values after construction.
    if (set) set(p);
    feature_bounds(rs);
    ParamR& r = paramr;
    r.dx = r.dy = 1000.0f, r.dz = 500.0f;
    r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
    r.smeps = 1.0e-30f, r.tsmall = 0.005f, r.qsmall = 1.0e-12f;
    r.kdiff2 = 50.0f, r.viscosity = 20.0f, r.pr_num = 0.5f;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_diagnostics(rs, m);
    rs.dt = 2.0f;
    Grid& g = m.grid;
    BaseState& b = m.base;
    State& s = m.state;
    // Factors of 1 keep the grid evenly spaced, as the positions from at_u, at_v, at_w and at_s
    // assume.
    for (Field1* a : {&g.uh, &g.vh, &g.ruh, &g.rvh, &g.uf, &g.vf, &g.ruf, &g.rvf}) a->fill(1.0f);
    for (Field3* a : {&g.mh, &g.rmh, &g.mf, &g.rmf}) a->fill(1.0f);
    g.c1.fill(0.5f), g.c2.fill(0.5f);
    // Scalar levels sit at mid-layer, z = (k - 0.5) dz: level 1 is at 250 m, where rho is 1.2
    // exp(-250/9000), about 1.167.
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const float z = (k - 0.5f) * r.dz;
          const float rho = constant_density ? 1.0f : 1.2f * std::exp(-z / 9000.0f);
          b.rho0(i, j, k) = s.rho(i, j, k) = rho;
          b.rrho0(i, j, k) = s.rrho(i, j, k) = 1.0f / rho;
          b.th0(i, j, k) = 300.0f;
        }
    // The w levels sit on the layer faces, z = (k - 1) dz, so level 1 is the ground with density
    // 1.2. Keeping the two density columns half a layer apart lets a test tell a use of rhof from
    // a use of rho.
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const float z = (k - 1.0f) * r.dz;
          const float rho = constant_density ? 1.0f : 1.2f * std::exp(-z / 9000.0f);
          b.rhof0(i, j, k) = s.rhof(i, j, k) = rho;
          b.rrhof0(i, j, k) = 1.0f / rho;
        }
  }
  float rnd(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // Halo points get draws of their own, unrelated to the interior. Call periodic afterwards where
  // a test needs matching sides. The order of calls decides which values each field receives.
  void random(const Field3& a, float lo, float hi) {
    each(a, [&](int i, int j, int k) { a(i, j, k) = rnd(lo, hi); });
  }
  // Periodic copy of the interior into the halo; ni+1 (nj+1) is point 1.
  void periodic(const Field3& a) const {
    // Copying in place works because wrap leaves 1..ni and 1..nj unchanged, so each source is an
    // interior point that keeps its value. Levels are not wrapped: k outside the domain keeps what
    // it had.
    each(a, [&](int i, int j, int k) { a(i, j, k) = a(wrap(i, ni), wrap(j, nj), k); });
  }
};

// Positions of the staggered points on the fixture's grid (m).
struct Pos {
  double x, y, z;
};
// A u point lies on the west face of its cell, v on the south face, w on the lower face and a
// scalar in the centre: at_u(1, 1, 1) is (0, 500, 250) m. The spacings repeat dx, dy and dz of
// DFix and have to change with them.
Pos at_u(int i, int j, int k) { return {1000.0 * (i - 1), 1000.0 * (j - 0.5), 500.0 * (k - 0.5)}; }
Pos at_v(int i, int j, int k) { return {1000.0 * (i - 0.5), 1000.0 * (j - 1), 500.0 * (k - 0.5)}; }
Pos at_w(int i, int j, int k) { return {1000.0 * (i - 0.5), 1000.0 * (j - 0.5), 500.0 * (k - 1)}; }
Pos at_s(int i, int j, int k) { return {1000.0 * (i - 0.5), 1000.0 * (j - 0.5), 500.0 * (k - 0.5)}; }

// ---- stresses: wall, bottom and top values

struct StressCase {
  std::string name;
  std::function<void(ParamI&)> set;
  // returns the largest relative misfit of the checked points
  std::function<double(DFix&)> check;
};

// These repeat kdiff2, 1/dx and 1/dz of the fixture for the formulas worked out by hand; rdx
// serves y as well, since dx = dy.
constexpr float K = 50.0f, rdx = 1.0e-3f, rdz = 2.0e-3f;

// Relative misfit, with a floor of 1e-6 under the divisor for wanted values near 0. A NaN becomes
// 1e30 because std::max(w, NaN) returns w, so worst_over would otherwise drop it and the case
// would pass.
double rel(double got, double want) {
  const double e = std::fabs(got - want) / std::max(1e-6, std::fabs(want));
  return std::isnan(e) ? 1e30 : e;
}

TEST(Diff2Stresses, TableOfWallBottomAndTopRows) {
  // Constant density 1 so that the rows are the bare formulas.
  auto interior_t12 = [](DFix& f, int i, int j, int k) {
    const State& s = f.m.state;
    return K * ((s.ua(i, j, k) - s.ua(i, j - 1, k)) * rdx + (s.va(i, j, k) - s.va(i - 1, j, k)) * rdx);
  };
  auto worst_over = [](int n0, int n1, const std::function<double(int)>& g) {
    double w = 0.0;
    for (int n = n0; n <= n1; ++n) w = std::max(w, g(n));
    return w;
  };
  // Level 3 of 5 keeps the side-wall checks clear of the bottom and top rows, which have rules of
  // their own.
  const int ni = 5, nj = 4, nk = 5, k = 3;
  const std::vector<StressCase> cases = {
      {"west free slip", [](ParamI& p) { p.wbc = 3, p.ebc = 3, p.ibw = 1; },
       [&](DFix& f) {
         // With free slip the wall face repeats the stress of the first inner face. The difference
         // across the cell next to the wall is then 0 and the wall exerts no drag. The random
         // winds make the copied value differ from 0.
         const Physics& ph = f.m.phys;
         return worst_over(1, nj, [&](int j) {
           return std::max(rel(ph.t12(1, j, k), ph.t12(2, j, k)), rel(ph.t13(1, j, k), ph.t13(2, j, k)));
         });
       }},
      {"west no slip", [](ParamI& p) { p.wbc = 4, p.ebc = 4, p.ibw = 1; },
       [&](DFix& f) {
         // With no slip the wind is 0 on the wall and v stands half a cell away, so the gradient
         // is v / (dx/2) = 2 v rdx. For v = 5 m/s the stress is 2 * 50 * 5 * 1e-3 = 0.5.
         const State& s = f.m.state;
         const Physics& ph = f.m.phys;
         return worst_over(1, nj, [&](int j) {
           return std::max(rel(ph.t12(1, j, k), 2.0 * K * s.va(1, j, k) * rdx),
                           rel(ph.t13(1, j, k), 2.0 * K * s.wa(1, j, k) * rdx));
         });
       }},
      {"west wall of another process", [](ParamI& p) { p.wbc = 4, p.ebc = 4, p.ibw = 0; },
       [&](DFix& f) {
         // The same no-slip setting with ibw = 0: the edge of this subdomain is not the wall, so
         // face 1 has to follow the interior formula across the halo.
         return worst_over(1, nj, [&](int j) { return rel(f.m.phys.t12(1, j, k), interior_t12(f, 1, j, k)); });
       }},
      {"east no slip", [](ParamI& p) { p.wbc = 4, p.ebc = 4, p.ibe = 1; },
       [&](DFix& f) {
         // The sign turns at the east side because the wind falls to 0 in the direction of
         // increasing x: (0 - v) / (dx/2).
         const State& s = f.m.state;
         const Physics& ph = f.m.phys;
         return worst_over(1, nj, [&](int j) {
           return std::max(rel(ph.t12(ni + 1, j, k), -2.0 * K * s.va(ni, j, k) * rdx),
                           rel(ph.t13(ni + 1, j, k), -2.0 * K * s.wa(ni, j, k) * rdx));
         });
       }},
      {"south free slip", [](ParamI& p) { p.sbc = 3, p.nbc = 3, p.ibs = 1; },
       [&](DFix& f) {
         const Physics& ph = f.m.phys;
         return worst_over(1, ni, [&](int i) {
           return std::max(rel(ph.t12(i, 1, k), ph.t12(i, 2, k)), rel(ph.t23(i, 1, k), ph.t23(i, 2, k)));
         });
       }},
      {"south no slip", [](ParamI& p) { p.sbc = 4, p.nbc = 4, p.ibs = 1; },
       [&](DFix& f) {
         const State& s = f.m.state;
         const Physics& ph = f.m.phys;
         return worst_over(1, ni, [&](int i) {
           return std::max(rel(ph.t12(i, 1, k), 2.0 * K * s.ua(i, 1, k) * rdx),
                           rel(ph.t23(i, 1, k), 2.0 * K * s.wa(i, 1, k) * rdx));
         });
       }},
      {"north no slip", [](ParamI& p) { p.sbc = 4, p.nbc = 4, p.ibn = 1; },
       [&](DFix& f) {
         const State& s = f.m.state;
         const Physics& ph = f.m.phys;
         return worst_over(1, ni, [&](int i) {
           return std::max(rel(ph.t12(i, nj + 1, k), -2.0 * K * s.ua(i, nj, k) * rdx),
                           rel(ph.t23(i, nj + 1, k), -2.0 * K * s.wa(i, nj, k) * rdx));
         });
       }},
      {"bottom free slip, top free slip", [](ParamI& p) { p.bbc = 1, p.tbc = 1; },
       [&](DFix& f) {
         const Physics& ph = f.m.phys;
         return worst_over(1, ni, [&](int i) {
           return std::max({rel(ph.t13(i, 2, 1), ph.t13(i, 2, 2)), rel(ph.t23(i, 2, 1), ph.t23(i, 2, 2)),
                            rel(ph.t13(i, 2, nk + 1), ph.t13(i, 2, nk)),
                            rel(ph.t23(i, 2, nk + 1), ph.t23(i, 2, nk))});
         });
       }},
      {"bottom no slip, top no slip", [](ParamI& p) { p.bbc = 2, p.tbc = 2; },
       [&](DFix& f) {
         // Same half-cell rule in the vertical, with half a layer to the ground or the lid. For u
         // = 5 m/s the bottom stress is 2 * 50 * 5 * 2e-3 = 1 and the top stress is -1.
         const State& s = f.m.state;
         const Physics& ph = f.m.phys;
         return worst_over(1, ni, [&](int i) {
           return std::max({rel(ph.t13(i, 2, 1), 2.0 * K * s.ua(i, 2, 1) * rdz),
                            rel(ph.t23(i, 2, 1), 2.0 * K * s.va(i, 2, 1) * rdz),
                            rel(ph.t13(i, 2, nk + 1), -2.0 * K * s.ua(i, 2, nk) * rdz),
                            rel(ph.t23(i, 2, nk + 1), -2.0 * K * s.va(i, 2, nk) * rdz)});
         });
       }},
      {"bottom drag, calm points take 0.01 m/s", [](ParamI& p) { p.bbc = 3; },
       [&](DFix& f) {
         const Physics& ph = f.m.phys;
         // Surface stress ust^2 in the direction of the wind, at a scalar point: 0.09 * 4 / 5 =
         // 0.072 for the filled values. Written as a test with >=, the floor also catches NaN,
         // since that comparison is false and 0.01 is taken. The calm point then gives 0.09 * 4 /
         // 0.01 = 36.
         auto flux = [&](int i, int j, const Field2& c) {
           const float sp = ph.s1(i, j) >= 0.01f ? ph.s1(i, j) : 0.01f;
           return ph.ust(i, j) * ph.ust(i, j) * c(i, j) / sp;
         };
         // The flux is averaged onto the staggered points, over i - 1 and i for t13 and over j - 1
         // and j for t23. The second average is what brings the NaN at (3, 1) into the check at i
         // = 3.
         return worst_over(1, ni, [&](int i) {
           return std::max(rel(ph.t13(i, 2, 1), 0.5 * (flux(i - 1, 2, ph.u1) + flux(i, 2, ph.u1))),
                           rel(ph.t23(i, 2, 1), 0.5 * (flux(i, 1, ph.v1) + flux(i, 2, ph.v1))));
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DFix f(ni, nj, nk, c.set, true);
    State& s = f.m.state;
    Physics& ph = f.m.phys;
    // The winds have to be in place before diff2def, which derives the stresses from them; the
    // checks then compare the stresses with these same winds.
    f.random(s.ua, -5.0f, 5.0f), f.random(s.va, -5.0f, 5.0f), f.random(s.wa, -2.0f, 2.0f);
    ph.ust.fill(0.3f), ph.u1.fill(4.0f), ph.v1.fill(-3.0f), ph.s1.fill(5.0f);
    // calm, undefined, and just below and above the 0.01 m/s floor
    ph.s1(2, 2) = 0.0f, ph.s1(3, 1) = std::nanf("");
    ph.s1(4, 2) = 0.0095f, ph.s1(1, 2) = 0.0105f;
    diff2def(f.m);
    EXPECT_LT(c.check(f), 2e-6);
  }
}

TEST(Diff2Stresses, DivergenceAndNormalStressesOfALinearFlow) {
  // u = a x, v = b y, w = c z: divm = a + b + c, t11 = K rho a, ...; tiny values flush to 0.
  DFix f(4, 4, 5, {}, false);
  State& s = f.m.state;
  const float a = 2e-3f, b = -1e-3f, c = 5e-4f;
  each(s.ua, [&](int i, int j, int k) { s.ua(i, j, k) = a * 1000.0f * (i - 1); });
  each(s.va, [&](int i, int j, int k) { s.va(i, j, k) = b * 1000.0f * (j - 1); });
  each(s.wa, [&](int i, int j, int k) { s.wa(i, j, k) = c * 500.0f * (k - 1); });
  diff2def(f.m);
  const Physics& ph = f.m.phys;
  // One ring beyond the interior is checked too, 0..5 for ni = nj = 4. Although the density varies
  // with height, divm is the bare a + b + c = 1.5e-3. The normal stresses hold K rho times one
  // gradient, without the factor 2 or the divergence term that the winds' tendencies show in
  // TableOfQuadraticAndBilinearWinds.
  for (int k = 1; k <= 5; ++k)
    for (int j = 0; j <= 5; ++j)
      for (int i = 0; i <= 5; ++i) {
        EXPECT_NEAR(s.divm(i, j, k), a + b + c, 1e-8);
        EXPECT_NEAR(ph.t11(i, j, k), 50.0f * s.rho(i, j, k) * a, 1e-6);
        EXPECT_NEAR(ph.t22(i, j, k), 50.0f * s.rho(i, j, k) * b, 1e-6);
        EXPECT_NEAR(ph.t33(i, j, k), 50.0f * s.rho(i, j, k) * c, 1e-6);
        EXPECT_NEAR(ph.t12(i, j, k), 0.0f, 1e-6);
      }
  // Exact cancellation gives 0; |d| < smeps is stored as exactly 0 too.
  s.ua.fill(0.0f), s.va.fill(0.0f), s.wa.fill(0.0f);
  // The value is far above the smallest normal float, so it is the smeps threshold that removes it
  // and not underflow. The u point is shared by cells 2 and 3, which see it with opposite signs,
  // so both signs of a tiny divergence are covered.
  s.ua(3, 2, 2) = 1.0e-28f;  // (1e-28 * 1e-3) / 1 is below 1e-30
  diff2def(f.m);
  EXPECT_EQ(s.divm(2, 2, 2), 0.0f);
  EXPECT_EQ(s.divm(3, 2, 2), 0.0f);
}

// ---- scalars

TEST(Diff2Scalar, FieldLinearInXAndYHasNoTendency) {
  DFix f(6, 5, 4);
  State& s = f.m.state;
  Field3& q = s.thadv;
  // The plane runs on through the halo, 2 K per cell in x and -3 K per cell in y. A periodic copy
  // would put a jump at the sides and a tendency with it.
  each(q, [&](int i, int j, int k) { q(i, j, k) = 300.0f + 0.002f * 1000.0f * i - 0.003f * 1000.0f * j; });
  s.thten.fill(0.0f);
  diff2s(1, q, s.thten, f.m);
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 5; ++j)
      for (int i = 1; i <= 6; ++i) EXPECT_NEAR(s.thten(i, j, k), 0.0f, 1e-9) << i << j << k;
  // A curved field does get one: s = x^2 gives 2 K.
  each(q, [&](int i, int j, int k) { q(i, j, k) = 1.0e-6f * (1000.0f * i) * (1000.0f * i); });
  s.thten.fill(0.0f);
  diff2s(1, q, s.thten, f.m);
  EXPECT_NEAR(s.thten(3, 2, 2), 2.0f * 50.0f * 1.0e-6f, 1e-7);
}

TEST(Diff2Scalar, PeriodicGaussianVarianceGrowsByTwoKt) {
  const int ni = 64;
  DFix f(ni, 3, 3);
  State& s = f.m.state;
  Field3& q = s.thadv;
  // The peak falls exactly on point 33. The variance grows from 16 dx^2 to 36 dx^2, that is from a
  // width of 4 dx to 6 dx, so the sides remain more than 5 widths away and the wrap adds next to
  // nothing. The local K hides the file's float K.
  const double dx = 1000.0, xc = 32.5 * dx, sig = 4.0 * dx, K = 50.0;
  each(q, [&](int i, int j, int k) {
    const double x = (wrap(i, ni) - 0.5) * dx - xc;
    q(i, j, k) = static_cast<float>(std::exp(-0.5 * x * x / (sig * sig)));
  });
  // Dividing by the sum makes the result independent of the amplitude; by symmetry the mean stays
  // at xc, so no mean has to be subtracted.
  auto variance = [&] {
    double m0 = 0.0, m2 = 0.0;
    for (int i = 1; i <= ni; ++i) {
      const double x = (i - 0.5) * dx - xc;
      m0 += q(i, 2, 2), m2 += x * x * q(i, 2, 2);
    }
    return m2 / m0;
  };
  const double v0 = variance();
  // Forward steps of the second difference are stable in one dimension up to 0.5. Each step raises
  // the variance by 2 K dt = 2e5 m2, so 100 steps should add 2e7 m2.
  const float dt = 2000.0f;  // K dt / dx^2 = 0.1
  const int nsteps = 100;
  for (int n = 0; n < nsteps; ++n) {
    s.thten.fill(0.0f);
    diff2s(1, q, s.thten, f.m);
    for (int k = 1; k <= 3; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= ni; ++i) q(i, j, k) += dt * s.thten(i, j, k);
    // The update reaches interior points, so the halo has to be refreshed before the next diff2s
    // call reads it. Levels 0 and 4 keep their initial values, which does not matter as mode 1
    // passes no flux through bottom and top.
    f.periodic(q);
  }
  const double grow = variance() - v0;
  EXPECT_NEAR(grow, 2.0 * K * dt * nsteps, 0.01 * 2.0 * K * dt * nsteps);
}

TEST(Diff2Scalar, ViscousThetaWithFixedValuesOrGradients) {
  // At constant density, theta linear in z through ptc_bot (half a layer below level 1)
  // and ptc_top (half a layer above level nk), or with the gradient ptc_bot = ptc_top.
  const float G = 0.01f;  // K/m
  for (int bct : {1, 2}) {
    SCOPED_TRACE(bct);
    DFix f(4, 3, 6, [&](ParamI& p) { p.idiff = 0, p.dns = 1, p.bc_temp = bct; }, true);
    ParamR& r = paramr;
    State& s = f.m.state;
    Field3& q = s.thadv;
    each(q, [&](int i, int j, int k) { q(i, j, k) = 300.0f + G * 500.0f * (k - 0.5f); });
    // For fixed values the line meets 300 K at the ground and 330 K at the top, half a layer
    // beyond level 1 (302.5 K) and level 6 (327.5 K). Either kind of condition then gives the same
    // flux at the end faces as at the inner ones.
    r.ptc_bot = bct == 1 ? 300.0f : G;
    r.ptc_top = bct == 1 ? 300.0f + G * 500.0f * 6 : G;
    s.thten.fill(0.0f);
    diff2s(2, q, s.thten, f.m);
    // Tendency that one unbalanced face would cause, 40 * 0.01 / 500 = 8e-4 K/s. The tolerance is
    // a ten-thousandth of it, so a wrong boundary flux cannot hide.
    const float scale = (20.0f / 0.5f) * G / 500.0f;
    for (int k = 1; k <= 6; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) EXPECT_NEAR(s.thten(i, j, k), 0.0f, 1e-4 * scale) << k;
    // A warmer lowest level loses heat to the boundary (fixed value) or the flux stays.
    q(2, 2, 1) += 1.0f;
    s.thten.fill(0.0f);
    diff2s(2, q, s.thten, f.m);
    EXPECT_LT(s.thten(2, 2, 1), -0.5f * 40.0f * 1.0f / (500.0f * 500.0f));
    EXPECT_GT(s.thten(2, 2, 2), 0.0f);
  }
}

TEST(Diff2Scalar, ArtificialDiffusionHasNoFluxThroughBottomAndTop) {
  DFix f(4, 3, 5);
  State& s = f.m.state;
  Field3& q = s.thadv;
  each(q, [&](int i, int j, int k) { q(i, j, k) = 300.0f + 0.01f * 500.0f * k; });
  s.thten.fill(0.0f);
  diff2s(1, q, s.thten, f.m);
  // bottom and top lose the flux of the missing face, the rest is uniform
  const float flux = 50.0f * 0.01f;  // K dtheta/dz
  // Theta rises with height, so heat flows down: level 1 gains through its upper face and level 5
  // loses through its lower one. The face density rhof and the layer's rrho both enter, giving
  // about 1e-3 * 0.973 = 9.7e-4 K/s.
  EXPECT_NEAR(s.thten(2, 2, 1), s.rhof(2, 2, 2) * flux / 500.0f * s.rrho(2, 2, 1), 1e-7);
  EXPECT_NEAR(s.thten(2, 2, 5), -s.rhof(2, 2, 5) * flux / 500.0f * s.rrho(2, 2, 5), 1e-7);
}

// Quadratic fields have the exact second difference 2 a per direction: the tendency is
// 2 a Ks at constant density, Ks = kdiff2 = 50 (artificial) or viscosity / pr_num = 20 / 0.5
// (viscous, away from the bottom and top rows). By hand; largest measured gap 2.5e-7 of the
// value, tolerance 1e-4.
TEST(Diff2Scalar, TableOfQuadraticFields) {
  struct Case {
    const char* name;
    int mode;
    int axis;  // 0 x, 1 y, 2 z
    double Ks;
  };
  const std::vector<Case> cases = {
      {"x^2 artificial", 1, 0, 50.0}, {"y^2 artificial", 1, 1, 50.0}, {"z^2 artificial", 1, 2, 50.0},
      {"x^2 viscous", 2, 0, 40.0},    {"y^2 viscous", 2, 1, 40.0},    {"z^2 viscous", 2, 2, 40.0},
  };
  const double a = 1.0e-6;
  const int ni = 5, nj = 5, nk = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Away from the end rows the kind of theta condition has no influence; bc_temp is set for the
    // viscous cases.
    DFix f(ni, nj, nk, [&](ParamI& p) { p.dns = c.mode == 2 ? 1 : 0, p.bc_temp = 2; }, true);
    State& s = f.m.state;
    Field3& q = s.thadv;
    each(q, [&](int i, int j, int k) {
      const Pos p = at_s(i, j, k);
      const double x = c.axis == 0 ? p.x : c.axis == 1 ? p.y : p.z;
      // Centring the parabola on 2500 m keeps the values small, at most 4 at the interior points
      // for x and y, so that less precision is lost in the second difference.
      q(i, j, k) = static_cast<float>(a * (x - 2500.0) * (x - 2500.0));
    });
    s.thten.fill(0.0f);
    diff2s(c.mode, q, s.thten, f.m);
    const double want = 2.0 * a * c.Ks;
    // Rows 1 and nk are left out because their outer faces carry a boundary flux in place of the
    // parabola's own.
    for (int k = 2; k <= nk - 1; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) EXPECT_NEAR(s.thten(i, j, k), want, 1e-4 * want) << i << j << k;
  }
}

// ---- momentum

TEST(Diff2Momentum, UniformFlowIsBrakedOnlyNextToNoSlipWallsBottomAndLid) {
  const int ni = 5, nj = 4, nk = 5;
  DFix f(ni, nj, nk, [](ParamI& p) {
    p.wbc = p.ebc = p.sbc = p.nbc = 4;
    p.ibw = p.ibe = p.ibs = p.ibn = 1;
    p.bbc = 2, p.tbc = 2;
  });
  State& s = f.m.state;
  const float U = 6.0f, V = -4.0f;
  s.ua.fill(U), s.va.fill(V), s.wa.fill(0.0f);
  diff2def(f.m);
  s.utens.fill(0.0f), s.vtens.fill(0.0f), s.wtens.fill(0.0f);
  diff2u(1, f.m), diff2v(1, f.m), diff2w(1, f.m);
  // The loop starts at i = 2 because u points 1 and ni + 1 lie on the walls themselves.
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 2; i <= ni; ++i) {
        // Walls brake the wind that runs along them: u feels south, north, bottom and lid, but not
        // west and east. In the bottom row the drag is about 2 * 50 * 6 * 2e-3 / 500 = 2.4e-3
        // m/s2, apart from the density ratio. Inside, equal stresses cancel exactly, hence
        // EXPECT_EQ.
        const bool edge = j == 1 || j == nj || k == 1 || k == nk;
        if (edge) {
          EXPECT_LT(s.utens(i, j, k) * U, 0.0f) << i << j << k;
        } else {
          EXPECT_EQ(s.utens(i, j, k), 0.0f) << i << j << k;
        }
      }
  for (int k = 1; k <= nk; ++k)
    for (int j = 2; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const bool edge = i == 1 || i == ni || k == 1 || k == nk;
        if (edge) {
          EXPECT_LT(s.vtens(i, j, k) * V, 0.0f) << i << j << k;
        } else {
          EXPECT_EQ(s.vtens(i, j, k), 0.0f) << i << j << k;
        }
      }
  for (int k = 1; k <= nk + 1; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) EXPECT_EQ(s.wtens(i, j, k), 0.0f);
  // Free-slip everywhere: no braking at all.
  DFix g(ni, nj, nk, [](ParamI& p) {
    p.wbc = p.ebc = p.sbc = p.nbc = 3;
    p.ibw = p.ibe = p.ibs = p.ibn = 1;
    p.bbc = 1, p.tbc = 1;
  });
  g.m.state.ua.fill(U), g.m.state.va.fill(V), g.m.state.wa.fill(0.0f);
  diff2def(g.m);
  g.m.state.utens.fill(0.0f);
  diff2u(1, g.m);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) EXPECT_EQ(g.m.state.utens(i, j, k), 0.0f);
}

TEST(Diff2Momentum, ShearGivesDissipationKTimesShearSquared) {
  const int nk = 6;
  // Either switch alone has to turn the dissipation on: 0 sets output_dissten and 1 sets idiss.
  for (int idiss_or_output : {0, 1}) {
    DFix f(4, 3, nk, [&](ParamI& p) {
      p.idiss = idiss_or_output, p.output_dissten = 1 - idiss_or_output;
    });
    State& s = f.m.state;
    const float a = 0.01f;
    each(s.ua, [&](int i, int j, int k) { s.ua(i, j, k) = a * 500.0f * (k - 0.5f); });
    f.m.phys.dissten.fill(-1.0f);
    diff2def(f.m);
    // The expected 50 * 0.01^2 = 5e-3 has no density in it although the fixture is stratified, so
    // dissten is per unit mass. Levels 1 and nk + 1 agree with the inner ones because the
    // free-slip rows copy the stress.
    for (int k = 1; k <= nk + 1; ++k)
      EXPECT_NEAR(f.m.phys.dissten(2, 2, k), 50.0f * a * a, 1e-5 * 50.0f * a * a) << k;
  }
  // Neither switch: dissten untouched.
  DFix f(4, 3, nk);
  f.m.phys.dissten.fill(-1.0f);
  each(f.m.state.ua, [&](int i, int j, int k) { f.m.state.ua(i, j, k) = 5.0f * k; });
  diff2def(f.m);
  EXPECT_EQ(f.m.phys.dissten(2, 2, 3), -1.0f);
}

TEST(Diff2Momentum, CoefficientIsViscosityForDnsWithSixthOrderDiffusion) {
  // diff2_coefficient takes no argument and reads the global records, so each check has to follow
  // its own fixture directly. The results are viscosity (20) and kdiff2 (50).
  DFix f(4, 3, 5, [](ParamI& p) { p.idiff = 1, p.difforder = 6, p.dns = 1; });
  EXPECT_EQ(diff2_coefficient(), 20.0f);
  DFix g(4, 3, 5, [](ParamI& p) { p.idiff = 2, p.difforder = 2, p.dns = 0; });
  EXPECT_EQ(diff2_coefficient(), 50.0f);
}

TEST(Diff2Momentum, IdiffTwoDiffusesMomentumOnly) {
  // Through the slow tendencies: with idiff = 2 the winds feel the diffusion, theta,
  // moisture and tracers do not; with idiff = 1 theta does.
  for (int idiff : {1, 2}) {
    SCOPED_TRACE(idiff);
    DFix f(6, 5, 5, [&](ParamI& p) { p.idiff = idiff, p.iptra = 1; });
    State& s = f.m.state;
    f.random(s.ua, -3.0f, 3.0f), f.random(s.va, -3.0f, 3.0f), f.random(s.wa, -1.0f, 1.0f);
    f.random(s.tha, -1.0f, 1.0f);
    // pta has a fourth index for the tracer, so the three-index helpers do not fit and the loop is
    // written out.
    for (int k = s.pta.lbound(3); k <= s.pta.ubound(3); ++k)
      for (int j = s.pta.lbound(2); j <= s.pta.ubound(2); ++j)
        for (int i = s.pta.lbound(1); i <= s.pta.ubound(1); ++i) s.pta(i, j, k, 1) = f.rnd(0.0f, 1.0f);
    f.periodic(s.ua), f.periodic(s.va), f.periodic(s.wa), f.periodic(s.tha);
    // The stresses have to be made after the winds are periodic and before the tendencies that
    // difference them.
    diff2def(f.m);
    slow_tendencies(f.rs, f.m, false);
    double un = 0.0, tn = 0.0, pn = 0.0;
    for (int k = 1; k <= 5; ++k)
      for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 6; ++i) {
          // Absolute values are summed so that gains and losses, which diffusion balances, cannot
          // cancel to 0.
          un += std::fabs(s.utens(i, j, k)) + std::fabs(s.vtens(i, j, k));
          tn += std::fabs(s.thtens(i, j, k));
          pn += std::fabs(s.pttens(i, j, k, 1));
        }
    EXPECT_GT(un, 0.0);
    if (idiff == 2) {
      EXPECT_EQ(tn, 0.0);
      EXPECT_EQ(pn, 0.0);
    } else {
      EXPECT_GT(tn, 0.0);
      EXPECT_GT(pn, 0.0);
    }
  }
}

// Quadratic and bilinear winds at constant density 1, where the centred differences are
// exact. By hand from the stress divergence d/dxj [K (dui/dxj + duj/dxi) - 2/3 K div dij]:
// ui = a xi^2 gives (2 - 2/3) 2 a K = 8/3 a K in component i, ui = a xj^2 (j != i) gives
// 2 a K in component i, ui = a xi xj gives K a - 2/3 K a = a K / 3 in component j and
// nothing in component i. Largest measured gap 3e-6 of the value; tolerance 1e-4.
TEST(Diff2Momentum, TableOfQuadraticAndBilinearWinds) {
  struct Case {
    const char* name;
    int comp;   // 1 u, 2 v, 3 w: the wind that is set (the others are 0)
    std::function<double(const Pos&)> shape;
    int out;    // tendency checked
    double factor;  // tendency = factor * a * K
  };
  const double a = 1.0e-7;
  const std::vector<Case> cases = {
      {"u = a x^2", 1, [](const Pos& p) { return p.x * p.x; }, 1, 8.0 / 3.0},
      {"u = a y^2", 1, [](const Pos& p) { return p.y * p.y; }, 1, 2.0},
      {"u = a z^2", 1, [](const Pos& p) { return p.z * p.z; }, 1, 2.0},
      {"v = a x^2", 2, [](const Pos& p) { return p.x * p.x; }, 2, 2.0},
      {"v = a y^2", 2, [](const Pos& p) { return p.y * p.y; }, 2, 8.0 / 3.0},
      {"v = a z^2", 2, [](const Pos& p) { return p.z * p.z; }, 2, 2.0},
      {"w = a x^2", 3, [](const Pos& p) { return p.x * p.x; }, 3, 2.0},
      {"w = a y^2", 3, [](const Pos& p) { return p.y * p.y; }, 3, 2.0},
      {"w = a z^2", 3, [](const Pos& p) { return p.z * p.z; }, 3, 8.0 / 3.0},
      {"u = a x y, in v", 1, [](const Pos& p) { return p.x * p.y; }, 2, 1.0 / 3.0},
      {"u = a x y, in u", 1, [](const Pos& p) { return p.x * p.y; }, 1, 0.0},
      {"v = a x y, in u", 2, [](const Pos& p) { return p.x * p.y; }, 1, 1.0 / 3.0},
      {"u = a x z, in w", 1, [](const Pos& p) { return p.x * p.z; }, 3, 1.0 / 3.0},
      {"w = a x z, in u", 3, [](const Pos& p) { return p.x * p.z; }, 1, 1.0 / 3.0},
      {"v = a y z, in w", 2, [](const Pos& p) { return p.y * p.z; }, 3, 1.0 / 3.0},
      {"w = a y z, in v", 3, [](const Pos& p) { return p.y * p.z; }, 2, 1.0 / 3.0},
  };
  const int ni = 6, nj = 6, nk = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DFix f(ni, nj, nk, {}, true);
    State& s = f.m.state;
    s.ua.fill(0.0f), s.va.fill(0.0f), s.wa.fill(0.0f);
    // The wind is chosen by component and filled at its own staggered points, halo included, so
    // the shape continues smoothly past the sides.
    const Field3& q = c.comp == 1 ? s.ua : c.comp == 2 ? s.va : s.wa;
    each(q, [&](int i, int j, int k) {
      const Pos p = c.comp == 1 ? at_u(i, j, k) : c.comp == 2 ? at_v(i, j, k) : at_w(i, j, k);
      q(i, j, k) = static_cast<float>(a * c.shape(p));
    });
    diff2def(f.m);
    s.utens.fill(0.0f), s.vtens.fill(0.0f), s.wtens.fill(0.0f);
    diff2u(1, f.m), diff2v(1, f.m), diff2w(1, f.m);
    const Field3& t = c.out == 1 ? s.utens : c.out == 2 ? s.vtens : s.wtens;
    const double want = c.factor * a * K;
    // away from the free-slip bottom and lid rows
    const int k0 = 2, k1 = c.out == 3 ? nk : nk - 1;
    for (int k = k0; k <= k1; ++k)
      for (int j = 2; j <= nj - 1; ++j)
        for (int i = 2; i <= ni - 1; ++i) {
          // Scaled by a K = 5e-6 and not by the wanted value, which is 0 for u = a x y in u.
          const double e = std::fabs(t(i, j, k) - want) / (a * K);
          ASSERT_LT(e, 1e-4) << i << " " << j << " " << k << " got " << t(i, j, k);
        }
  }
}

// A linear flow with every gradient dui/dxj = A[i][j] at constant density 1: the
// dissipation at the inner w levels is, by hand,
// K [2 (A11^2 + A22^2 + A33^2) + (A12 + A21)^2 + (A13 + A31)^2 + (A23 + A32)^2 - 2/3 div^2];
// with bbc = 3 the surface level takes ust^3 / (kappa znt), kappa = 0.4.
// Largest measured gap 1.4e-7 of the value; tolerance 2e-5.
TEST(Diff2Momentum, DissipationOfAFullLinearDeformation) {
  // Apart from 1e-3 the gradients differ, and A13 and A31 have opposite signs, so a swapped or
  // dropped term shows. In units of 1e-6 the bracket is 14.5 + 16 + 4 + 42.25 - 13.5 = 63.25,
  // which times K gives 3.1625e-3.
  const double A[3][3] = {{2.0e-3, 1.0e-3, -3.0e-3}, {3.0e-3, 1.5e-3, 4.0e-3}, {1.0e-3, 2.5e-3, 1.0e-3}};
  const double div = A[0][0] + A[1][1] + A[2][2];
  const double want = K * (2.0 * (A[0][0] * A[0][0] + A[1][1] * A[1][1] + A[2][2] * A[2][2]) +
                           std::pow(A[0][1] + A[1][0], 2) + std::pow(A[0][2] + A[2][0], 2) +
                           std::pow(A[1][2] + A[2][1], 2) - 2.0 / 3.0 * div * div);
  const int ni = 4, nj = 4, nk = 5;
  DFix f(ni, nj, nk, [](ParamI& p) { p.idiss = 1, p.bbc = 3; }, true);
  State& s = f.m.state;
  Physics& ph = f.m.phys;
  auto lin = [&](int c, const Pos& p) {
    return static_cast<float>(A[c][0] * p.x + A[c][1] * p.y + A[c][2] * p.z);
  };
  each(s.ua, [&](int i, int j, int k) { s.ua(i, j, k) = lin(0, at_u(i, j, k)); });
  each(s.va, [&](int i, int j, int k) { s.va(i, j, k) = lin(1, at_v(i, j, k)); });
  each(s.wa, [&](int i, int j, int k) { s.wa(i, j, k) = lin(2, at_w(i, j, k)); });
  ph.ust.fill(0.3f), ph.znt.fill(0.1f), ph.u1.fill(0.0f), ph.v1.fill(0.0f), ph.s1.fill(1.0f);
  // One column with its own values shows that the surface level is taken point by point: 0.3^3 /
  // (0.4 * 0.1) = 0.675 elsewhere and 0.5^3 / (0.4 * 0.01) = 31.25 here.
  ph.ust(2, 3) = 0.5f, ph.znt(2, 3) = 0.01f;
  diff2def(f.m);
  EXPECT_NEAR(s.divm(2, 2, 3), div, 1e-6 * div);
  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) EXPECT_NEAR(ph.dissten(i, j, k), want, 2e-5 * want) << i << j << k;
  EXPECT_NEAR(ph.dissten(2, 2, 1), 0.027 / (0.4 * 0.1), 2e-5 * 0.027 / 0.04);
  EXPECT_NEAR(ph.dissten(2, 3, 1), 0.125 / (0.4 * 0.01), 2e-5 * 0.125 / 0.004);
}

// ---- implied diffusion

TEST(ImpliedDiffusion, SixthOrderEverywhereGivesZero) {
  DFix f(6, 5, 6, [](ParamI& p) { p.hadvordrv = p.vadvordrv = 6; });
  State& s = f.m.state;
  f.random(s.ucur, -5, 5), f.random(s.vcur, -5, 5), f.random(s.wcur, -2, 2);
  f.random(s.flxu, -5, 5), f.random(s.flxv, -5, 5), f.random(s.flxw, -2, 2);
  // The outputs start at 7 so that the zeros checked below, over the full extent, have to be
  // written by the routines.
  s.udiff.fill(7.0f), s.vdiff.fill(7.0f), s.wdiff.fill(7.0f);
  impldiffu(s.ucur, s.udiff, f.m);
  impldiffv(s.vcur, s.vdiff, f.m);
  impldiffw(s.wcur, s.wdiff, f.m);
  for (const Field3* a : {&s.udiff, &s.vdiff, &s.wdiff})
    each(*a, [&](int i, int j, int k) { ASSERT_EQ((*a)(i, j, k), 0.0f); });
}

TEST(ImpliedDiffusion, QuarticInXCarriesNoXFluxAndASpikeIsDamped) {
  DFix f(8, 5, 6, [](ParamI& p) { p.vadvordrv = 6; });
  State& s = f.m.state;
  s.flxu.fill(3.0f), s.flxv.fill(-2.0f), s.flxw.fill(0.0f);
  each(s.ucur, [&](int i, int j, int k) {
    // The implied flux of fifth order is a fifth difference over six points, which vanishes for
    // polynomials up to degree 4. Halving i keeps the powers small, so rounding stays below the
    // tolerance.
    const float x = 0.5f * i;
    s.ucur(i, j, k) = 1.0f + 0.2f * x - 0.1f * x * x + 0.02f * x * x * x - 0.001f * x * x * x * x;
  });
  impldiffu(s.ucur, s.udiff, f.m);
  // The x flux of u is read from the work array dum1 as impldiffu leaves it; look at it before
  // another call that uses the array.
  const Field3& fx = f.m.base.dum1;
  for (int k = 1; k <= 6; ++k)
    for (int j = 1; j <= 5; ++j)
      for (int i = 0; i <= 9; ++i) EXPECT_NEAR(fx(i, j, k), 0.0f, 2e-5) << i;
  // uniform row with one spike
  s.ucur.fill(2.0f);
  s.ucur(4, 3, 3) = 3.0f;
  impldiffu(s.ucur, s.udiff, f.m);
  // The flux runs down the gradient whatever the sign of the flow, so the spike loses and its
  // neighbour gains.
  EXPECT_LT(s.udiff(4, 3, 3), 0.0f);
  EXPECT_GT(s.udiff(3, 3, 3), 0.0f);
  EXPECT_EQ(s.udiff(4, 3, 2), 0.0f);  // no vertical part with vadvordrv = 6
  // A zero mass flux carries nothing.
  s.flxu.fill(0.0f), s.flxv.fill(0.0f);
  impldiffu(s.ucur, s.udiff, f.m);
  EXPECT_EQ(s.udiff(4, 3, 3), 0.0f);
}

TEST(ImpliedDiffusion, VerticalRuleNextToBottomAndTop) {
  // One column of u with an upward or a downward flow: the faces next to the boundaries
  // take third-order or no flux (w levels 2 and nk), fifth order further in; the output is
  // minus the faces' vertical divergence over the base-state density.
  const int nk = 8;
  for (float wdir : {1.0f, -1.0f}) {
    DFix f(4, 3, nk, [](ParamI& p) { p.hadvordrv = 6; });
    State& s = f.m.state;
    f.random(s.ucur, -3, 3);
    s.flxw.fill(wdir * 2.0f);
    impldiffu(s.ucur, s.udiff, f.m);
    // The random fill covers the halo levels, and these are needed: d3(2) reaches level 0 and
    // d5(nk - 1) reaches level nk + 1.
    auto q = [&](int kk) { return s.ucur(2, 2, kk); };
    // Face m lies between levels m - 1 and m. The weights are -1, 5, -10, 10, -5, 1 from level m -
    // 3 to m + 2.
    auto d5 = [&](int m) {
      return q(m + 2) - q(m - 3) - 5.0f * (q(m + 1) - q(m - 2)) + 10.0f * (q(m) - q(m - 1));
    };
    auto d3 = [&](int m) { return q(m + 1) - q(m - 2) - 3.0f * (q(m) - q(m - 1)); };
    // Both use the size of the mass flux, 2, so the diffusion is the same for upward and downward
    // flow. The signs differ because the leading terms do: for a step of 1 across the face d5
    // holds 10 and d3 holds -3, and both products are negative, down the gradient.
    const float F5 = -2.0f / 60.0f, F3 = 2.0f / 12.0f;
    std::vector<float> fz(nk + 2, 0.0f);  // faces 1 (ground) .. nk + 1 (top) stay zero
    for (int k = 2; k <= nk; ++k) {
      // The order depends on how many levels lie upwind. Upward flow has one below face 2 (no
      // flux), two below face 3 (third order) and three from face 4 on. Downward flow is the
      // mirror image, k to nk + 2 - k. Next to the outflow side, face nk or face 2, third order is
      // used as well.
      const bool none = wdir > 0 ? k == 2 : k == nk;
      const bool third = wdir > 0 ? (k == 3 || k == nk) : (k == 2 || k == nk - 1);
      fz[k] = none ? 0.0f : third ? F3 * d3(k) : F5 * d5(k);
    }
    for (int k = 1; k <= nk; ++k) {
      const float want = -(fz[k + 1] - fz[k]) * paramr.rdz * f.m.grid.mh(1, 1, k) *
                         f.m.base.rrho0(1, 1, k);
      EXPECT_NEAR(s.udiff(2, 2, k), want, 2e-5f * (1.0f + std::fabs(want))) << k;
    }
  }
}

// Terrain coordinates over flat ground (metrics 1, sigma spacing dz) reduce to the flat form:
// same fields, same implied diffusion of u, v and w to rounding.
TEST(ImpliedDiffusion, FlatTerrainCoordinatesGiveTheFlatResult) {
  const int ni = 6, nj = 6, nk = 8;
  std::vector<std::vector<float>> res[2];
  for (int terrain : {0, 1}) {
    // The flag is set inside the callback so that it already holds while the bounds and arrays are
    // set up.
    DFix f(ni, nj, nk, [&](ParamI&) { paraml.terrain_flag = terrain == 1; });
    Grid& g = f.m.grid;
    if (terrain) {
      for (Field2* a : {&g.zmet, &g.zmetu, &g.zmetv}) a->fill(1.0f);
      g.rdsigs.fill(paramr.rdz), g.rdsigw.fill(paramr.rdz);
    }
    State& s = f.m.state;
    // Both passes draw these fields in the same order from the same seed, so their inputs are
    // equal value by value. Changing the order in one pass would break the comparison.
    f.random(s.ucur, -5, 5), f.random(s.vcur, -5, 5), f.random(s.wcur, -2, 2);
    f.random(s.flxu, -5, 5), f.random(s.flxv, -5, 5), f.random(s.flxw, -2, 2);
    for (int comp = 0; comp < 3; ++comp) {
      const Field3& q = comp == 0 ? s.ucur : comp == 1 ? s.vcur : s.wcur;
      Field3 out;
      out.allocate(q.bounds());
      if (comp == 0) impldiffu(q, out, f.m);
      if (comp == 1) impldiffv(q, out, f.m);
      if (comp == 2) impldiffw(q, out, f.m);
      std::vector<float> v;
      for (int k = 2; k <= nk; ++k)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) v.push_back(out(i, j, k));
      res[terrain].push_back(v);
    }
    // The flag is global and would carry over into later tests.
    paraml.terrain_flag = false;
  }
  for (int comp = 0; comp < 3; ++comp) {
    double big = 0.0;
    for (float x : res[0][comp]) big = std::max(big, static_cast<double>(std::fabs(x)));
    // Guards against two all-zero results agreeing with each other.
    ASSERT_GT(big, 0.0);
    for (size_t n = 0; n < res[0][comp].size(); ++n)
      EXPECT_NEAR(res[1][comp][n], res[0][comp][n], 1e-5 * big) << comp << " " << n;
  }
}

// advu at order 5 minus advu at order 6, over the given levels.
TEST(ImpliedDiffusion, EqualsFifthMinusSixthOrderAdvection) {
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "with vertical flow" : "horizontal flow");
    const int ni = 8, nj = 6, nk = 10;
    DFix f(ni, nj, nk);
    State& s = f.m.state;
    f.random(s.ucur, -8, 8), f.random(s.vcur, -8, 8);
    if (vertical) f.random(s.wcur, -1, 1); else s.wcur.fill(0.0f);
    // No flow through the ground and the top. This comes before the periodic copies so that the
    // halo columns get the zeros too.
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) s.wcur(i, j, 1) = s.wcur(i, j, nk + 1) = 0.0f;
    f.periodic(s.ucur), f.periodic(s.vcur), f.periodic(s.wcur);
    stage_mass_fluxes(f.m);
    // The divergence is wanted one cell beyond the interior, so the halo of the fluxes has to be
    // filled between the two stage calls.
    f.periodic(s.flxu), f.periodic(s.flxv), f.periodic(s.flxw);
    stage_divergence(f.m, 0, ni + 1, 0, nj + 1);
    Field3 a5, a6;
    a5.allocate(s.ucur.bounds()), a6.allocate(s.ucur.bounds());
    // The orders are switched in the global record between the calls while all other input stays
    // the same, so the parts common to both orders cancel. Order 5 is restored before impldiffu,
    // which returns 0 at order 6.
    parami.hadvordrv = parami.vadvordrv = 5;
    advu(3, f.m, s.ucur, a5, 5.0f);
    parami.hadvordrv = parami.vadvordrv = 6;
    advu(3, f.m, s.ucur, a6, 5.0f);
    parami.hadvordrv = parami.vadvordrv = 5;
    impldiffu(s.ucur, s.udiff, f.m);
    double big = 0.0;
    each(a5, [&](int i, int j, int k) { big = std::max(big, static_cast<double>(std::fabs(a5(i, j, k)))); });
    // With vertical flow, faces near the ground and top use lower orders. Faces 4..nk - 2 are
    // fifth order for either flow direction, and level k needs faces k and k + 1, which leaves
    // levels 4..nk - 3, here 4..7.
    const int k0 = vertical ? 4 : 1, k1 = vertical ? nk - 3 : nk;
    double worst = 0.0, size = 0.0;
    for (int k = k0; k <= k1; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni + 1; ++i) {
          worst = std::max(worst, std::fabs(static_cast<double>(a5(i, j, k)) - a6(i, j, k) - s.udiff(i, j, k)));
          size = std::max(size, std::fabs(static_cast<double>(s.udiff(i, j, k))));
        }
    // The implied part has to be a visible share of the advection; otherwise the next check would
    // pass with udiff near 0. The error is measured against the advection because it is the
    // rounding of two large, nearly equal tendencies.
    EXPECT_GT(size, 1e-3 * big);
    EXPECT_LT(worst, 2e-6 * big);
  }
}

TEST(ImpliedDiffusion, VAndWAgreeWithTheirAdvectionToo) {
  const int ni = 6, nj = 8, nk = 10;
  DFix f(ni, nj, nk);
  State& s = f.m.state;
  f.random(s.ucur, -8, 8), f.random(s.vcur, -8, 8), f.random(s.wcur, -1, 1);
  // As in the test of u, the closed ground and top come first, then the periodic winds, the mass
  // fluxes, their halo and the divergence. All of it is shared by the v and w passes.
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) s.wcur(i, j, 1) = s.wcur(i, j, nk + 1) = 0.0f;
  f.periodic(s.ucur), f.periodic(s.vcur), f.periodic(s.wcur);
  stage_mass_fluxes(f.m);
  f.periodic(s.flxu), f.periodic(s.flxv), f.periodic(s.flxw);
  stage_divergence(f.m, 0, ni + 1, 0, nj + 1);
  for (int comp : {1, 2}) {
    const Field3& q = comp == 1 ? s.vcur : s.wcur;
    Field3 a5, a6, out;
    a5.allocate(q.bounds()), a6.allocate(q.bounds()), out.allocate(q.bounds());
    for (int order : {5, 6}) {
      // After this loop the record holds order 6, so it is set back to 5 before the implied
      // diffusion is computed.
      parami.hadvordrv = parami.vadvordrv = order;
      if (comp == 1) advv(3, f.m, q, order == 5 ? a5 : a6, 5.0f);
      else advw(3, f.m, q, order == 5 ? a5 : a6, 5.0f);
    }
    parami.hadvordrv = parami.vadvordrv = 5;
    if (comp == 1) impldiffv(q, out, f.m); else impldiffw(q, out, f.m);
    double big = 0.0, worst = 0.0;
    each(a5, [&](int i, int j, int k) { big = std::max(big, static_cast<double>(std::fabs(a5(i, j, k)))); });
    // The same inner levels as for u, clear of the reduced orders near ground and top. v has one
    // more row of points, nj + 1, than w.
    for (int k = 4; k <= nk - 3; ++k)
      for (int j = 1; j <= nj + (comp == 1 ? 1 : 0); ++j)
        for (int i = 1; i <= ni; ++i)
          worst = std::max(worst, std::fabs(static_cast<double>(a5(i, j, k)) - a6(i, j, k) - out(i, j, k)));
    EXPECT_LT(worst, 2e-6 * big) << comp;
  }
}

}  // namespace
