// Subgrid tendencies on small one-process boxes: the column budget of the scalar sweep for
// each boundary rule, the decay factor of one vertical mode, a constant scalar, the open
// edge, TKE transport, and the momentum routines (zero stresses, untouched w boundary
// levels, the switched-off vertical mixing, and a shear that loses kinetic energy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "turb_fixture.hpp"
#include "turbulence/turb_kernels.hpp"
#include "turbulence/turb_tend.hpp"

using namespace ko5;

namespace {

// The face coefficients the time step builds before the scalar calls.
void face_coefficients(Model& m) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        m.base.dum7(i, j, k) = m.phys.khv(i, j, k) * m.grid.mf(i, j, k) * m.state.rhof(i, j, k) *
                               m.grid.mh(i, j, k) * m.state.rrho(i, j, k);
        m.base.dum8(i, j, k) = m.phys.khv(i, j, k + 1) * m.grid.mf(i, j, k + 1) *
                               m.state.rhof(i, j, k + 1) * m.grid.mh(i, j, k) *
                               m.state.rrho(i, j, k);
      }
}

float wobble(int i, int j, int k) { return std::sin(1.7f * k + 0.3f * i) + 0.5f * std::cos(2.3f * k * j); }

}  // namespace

TEST(Turbs, ColumnBudgetOfTheVerticalSweep) {
  struct Row {
    std::string name;
    int bcturbs, useflux;
    bool sw;
  };
  for (const Row& r : {Row{"bcturbs 1", 1, 0, true}, Row{"bcturbs 2", 2, 0, true},
                       Row{"surface flux", 1, 1, true}, Row{"surface flux switched off", 2, 1, false}}) {
    SCOPED_TRACE(r.name);
    TurbBox b(3, 2, 12, [&](ParamI& p, ParamR&) { p.bcturbs = r.bcturbs; });
    State& s = b.m.state;
    Physics& f = b.m.phys;
    // stratified density, a horizontally uniform scalar (no horizontal part)
    TurbBox::each(s.rho, [&](int i, int j, int k) {
      s.rho(i, j, k) = 1.2f * std::exp(-(k - 0.5f) * 100.0f / 8000.0f);
      s.rrho(i, j, k) = 1.0f / s.rho(i, j, k);
      s.rhof(i, j, k) = 1.2f * std::exp(-(k - 1.0f) * 100.0f / 8000.0f);
    });
    TurbBox::fill(f.khv, [](int i, int j, int k) { return 20.0f + 15.0f * std::sin(0.9f * k + i + j); });
    TurbBox::fill(s.thadv, [](int, int, int k) { return wobble(1, 1, k); });
    f.thflux.fill(0.2f);
    face_coefficients(b.m);
    s.thten.fill(0.0f);
    turbs(r.useflux, 10.0f, r.sw, f.thflux, s.thadv, s.thten, b.m);
    const int nk = b.nk;
    const Field3& sc = s.thadv;
    double fb = 0.0, ft = 0.0;
    if (r.bcturbs == 2) {
      fb = -(sc(1, 1, 2) - sc(1, 1, 1)) * f.khv(1, 1, 2) * paramr.rdz * s.rhof(1, 1, 2);
      ft = -(sc(1, 1, nk) - sc(1, 1, nk - 1)) * f.khv(1, 1, nk) * paramr.rdz * s.rhof(1, 1, nk);
    }
    if (r.useflux == 1 && r.sw) fb = 0.2 * s.rhof(1, 1, 1);
    double sum = 0.0, mag = 0.0;
    for (int k = 1; k <= nk; ++k) {
      const double v = double(s.thten(1, 1, k)) * s.rho(1, 1, k);  // V (no horizontal part)
      sum += v / paramr.rdz;
      mag += std::fabs(v / paramr.rdz);
    }
    EXPECT_NEAR(sum, fb - ft, 2e-6 * mag + 1e-9);
    EXPECT_GT(mag, 1e-4);
  }
}

TEST(Turbs, VerticalModeDecaysByTheCrankNicolsonFactor) {
  const int nk = 16;
  const float K = 30.0f, dt = 20.0f;
  for (int mode : {1, 3, 8}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TurbBox b(2, 2, nk);
    State& s = b.m.state;
    Physics& f = b.m.phys;
    TurbBox::fill(f.khv, [&](int, int, int k) { return (k == 1 || k == nk + 1) ? 0.0f : K; });
    const double pi = std::acos(-1.0);
    TurbBox::fill(s.thadv, [&](int, int, int k) { return float(std::cos(pi * mode * (k - 0.5) / nk)); });
    face_coefficients(b.m);
    s.thten.fill(0.0f);
    turbs(0, dt, false, f.thflux, s.thadv, s.thten, b.m);
    const double L = K * dt * (2.0 - 2.0 * std::cos(pi * mode / nk)) / (100.0 * 100.0);
    const double fac = (1.0 - L / 2.0) / (1.0 + L / 2.0);
    for (int k = 1; k <= nk; ++k) {
      const double x = s.thadv(1, 1, k) + dt * s.thten(1, 1, k);
      EXPECT_NEAR(x, fac * s.thadv(1, 1, k), 2e-6) << k;
    }
  }
}

TEST(Turbs, ConstantScalarHasNoTendencyAndAnOpenEdgeNoXDivergence) {
  for (int bc : {1, 2}) {
    TurbBox b(4, 3, 8, [bc](ParamI& p, ParamR&) { p.bcturbs = bc; });
    State& s = b.m.state;
    Physics& f = b.m.phys;
    TurbBox::fill(f.khv, [](int i, int j, int k) { return 5.0f + i + j + k; });
    TurbBox::fill(f.khh, [](int i, int j, int k) { return 50.0f + i * j + k; });
    s.thadv.fill(3.25f);
    face_coefficients(b.m);
    s.thten.fill(0.0f);
    turbs(0, 4.0f, false, f.thflux, s.thadv, s.thten, b.m);
    for (int k = 1; k <= 8; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) ASSERT_NEAR(s.thten(i, j, k), 0.0f, 1e-6f) << bc;
  }
  // open west edge: a scalar varying in x only changes nothing in column 1 (the flux through
  // the boundary face is copied from the next face)
  TurbBox b(4, 3, 8, [](ParamI& p, ParamR&) { p.wbc = 2; });
  State& s = b.m.state;
  b.m.phys.khh.fill(50.0f);
  TurbBox::fill(s.thadv, [](int i, int, int) { return 0.1f * i * i; });
  face_coefficients(b.m);
  s.thten.fill(0.0f);
  turbs(0, 4.0f, false, b.m.phys.thflux, s.thadv, s.thten, b.m);
  EXPECT_EQ(s.thten(1, 2, 4), 0.0f);
  EXPECT_NE(s.thten(2, 2, 4), 0.0f);
}

TEST(Turbs, SeparateLengthsWithoutVerticalLengthMixOnlyHorizontally) {
  TurbBox b(4, 3, 8, [](ParamI& p, ParamR& r) { p.iturb = 3, r.l_inf = 0.0f; });
  State& s = b.m.state;
  b.m.phys.khv.fill(40.0f);
  TurbBox::fill(s.thadv, [](int, int, int k) { return 0.3f * k * k; });
  face_coefficients(b.m);
  s.thten.fill(0.0f);
  turbs(0, 4.0f, false, b.m.phys.thflux, s.thadv, s.thten, b.m);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(s.thten(2, 2, k), 0.0f);
}

TEST(Turbt, ConstantTkeStaysAndBoundaryValuesFeedTheColumn) {
  TurbBox b(3, 3, 8);
  State& s = b.m.state;
  Physics& f = b.m.phys;
  f.kmh.fill(10.0f), f.kmv.fill(10.0f);
  s.tkea.fill(0.5f);
  s.tketens.fill(0.0f);
  turbt(4.0f, b.m);
  for (int k = 2; k <= 8; ++k) EXPECT_NEAR(s.tketens(2, 2, k), 0.0f, 1e-7f);
  // a larger surface value diffuses into the column through the explicit bottom flux
  for (int j = -2; j <= 6; ++j)
    for (int i = -2; i <= 6; ++i) s.tkea(i, j, 1) = 2.0f;
  turbt(4.0f, b.m);
  EXPECT_GT(s.tketens(2, 2, 2), 0.0f);
  EXPECT_EQ(s.tketens(2, 2, 1), 0.0f);
  EXPECT_EQ(s.tketens(2, 2, 9), 0.0f);
}

TEST(TurbMomentum, ZeroStressesAndBoundaryLevels) {
  TurbBox b(4, 3, 8);
  State& s = b.m.state;
  Physics& f = b.m.phys;
  TurbBox::fill(s.ua, [](int, int, int) { return 3.0f; });
  TurbBox::fill(s.wa, [](int i, int j, int k) { return (k == 1 || k == 9) ? 0.0f : 0.01f * (i + 2 * j + k); });
  for (Field3* t : {&f.t11, &f.t12, &f.t13, &f.t22, &f.t23, &f.t33}) t->fill(0.0f);
  s.utens.fill(0.0f), s.vtens.fill(0.0f), s.wtens.fill(0.0f);
  turbu(2.0f, s.ua, s.utens, b.m);
  turbv(2.0f, s.va, s.vtens, b.m);
  turbw(2.0f, s.wa, s.wtens, b.m);
  for (int k = 1; k <= 8; ++k) {
    EXPECT_EQ(s.utens(3, 2, k), 0.0f) << k;  // zero viscosity, zero stresses
    EXPECT_EQ(s.vtens(2, 2, k), 0.0f);
  }
  // with a viscosity: a wind uniform in height feels only the cross term of w
  f.kmv.fill(20.0f), f.kmh.fill(20.0f);
  s.wa.fill(0.0f);
  s.utens.fill(0.0f), s.wtens.fill(0.0f);
  turbu(2.0f, s.ua, s.utens, b.m);
  for (int k = 1; k <= 8; ++k) EXPECT_NEAR(s.utens(3, 2, k), 0.0f, 1e-6f) << k;
  TurbBox::fill(s.wa, [](int i, int j, int k) { return (k == 1 || k == 9) ? 0.0f : 0.01f * (i + 2 * j + k * k); });
  turbw(2.0f, s.wa, s.wtens, b.m);
  EXPECT_EQ(s.wtens(2, 2, 1), 0.0f);
  EXPECT_EQ(s.wtens(2, 2, 9), 0.0f);
  EXPECT_NE(s.wtens(2, 2, 5), 0.0f);
}

TEST(TurbMomentum, SeparateLengthsWithoutVerticalLengthIgnoreTheSurfaceStress) {
  TurbBox b(4, 3, 8, [](ParamI& p, ParamR& r) { p.iturb = 3, r.l_inf = 0.0f; });
  State& s = b.m.state;
  Physics& f = b.m.phys;
  TurbBox::fill(s.ua, [](int, int, int k) { return 0.5f * k; });
  f.kmv.fill(20.0f);
  f.t13.fill(0.7f);
  s.utens.fill(0.0f);
  turbu(2.0f, s.ua, s.utens, b.m);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(s.utens(3, 2, k), 0.0f) << k;
}

// A horizontally uniform shear u(z) = U cos(pi z/H) under the Smagorinsky closure (stresses
// from the closure chain, free-slip bottom and lid) loses kinetic energy in every step.
TEST(TurbMomentum, UniformShearLosesKineticEnergyEveryStep) {
  TurbBox b(4, 4, 10, [](ParamI& p, ParamR&) { p.iturb = 2; });
  State& s = b.m.state;
  const double pi = std::acos(-1.0);
  TurbBox::fill(s.ua, [&](int, int, int k) { return float(5.0 * std::cos(pi * (k - 0.5) / 10.0)); });
  const float dt = 5.0f;
  auto ke = [&] {
    double e = 0.0;
    for (int k = 1; k <= 10; ++k) e += 0.5 * double(s.ua(3, 3, k)) * s.ua(3, 3, k);
    return e;
  };
  double e0 = ke();
  for (int step = 0; step < 6; ++step) {
    calcnm(b.rs.iscloud, b.m);
    calcdef(b.m);
    turbsmag(step + 1, dt, b.m);
    gettau(b.m);
    s.utens.fill(0.0f);
    turbu(dt, s.ua, s.utens, b.m);
    TurbBox::each(s.ua, [&](int i, int j, int k) {
      if (k >= 1 && k <= 10 && i >= -2 && j >= -2) s.ua(i, j, k) += dt * s.utens(3, 3, k);
    });
    const double e1 = ke();
    EXPECT_LT(e1, e0) << "step " << step;
    e0 = e1;
  }
}

// Momentum tendencies against closed forms on a box of density 1.2 (dx = dy = 1000 m,
// dz = 100 m): one vertical mode of u, v (cos, free-slip ends) or w (cos on levels 2..nk,
// flux ends) decays over dt by the Crank-Nicolson factor (1 - L/2) / (1 + L/2), L =
// K dt (2 - 2 cos(pi m / n)) / dz^2 (K = kmv for u and v, twice kmh for w); a bottom or top stress tau alone gives -tau / (rho dz)
// or +tau / (rho dz) at the level next to it; a horizontal gradient a of w under K gives
// the cross term d(K dw/dx)/dz = +-a K / (dx dz) at the lowest and highest level; stresses
// linear in x and y give their slopes over rho. A 10 % change of any factor on these paths
// moves a row by 1e-2 or more of its size, the bound is 1e-3 of it; the largest gap measured
// is 3.2e-5 of it (4-byte rounding of the sweep).
TEST(TurbMomentum, ClosedFormsOfTheVerticalSweepStressesAndCrossTerm) {
  struct Row {
    const char* name;
    char comp;  // u, v, w
    int kind;   // 0 mode, 1 bottom stress, 2 top stress, 3 cross term, 4 horizontal stresses
    int mode;
    bool terrain = false;  // the terrain-following form over flat ground
  };
  const std::vector<Row> rows = {
      {"u mode 1", 'u', 0, 1},   {"u mode 5", 'u', 0, 5},     {"v mode 3", 'v', 0, 3},
      {"w mode 2", 'w', 0, 2},   {"w mode 6", 'w', 0, 6},     {"u bottom", 'u', 1, 0},
      {"u top", 'u', 2, 0},      {"v bottom", 'v', 1, 0},     {"v top", 'v', 2, 0},
      {"w bottom", 'w', 1, 0},   {"w top", 'w', 2, 0},        {"u cross", 'u', 3, 0},
      {"v cross", 'v', 3, 0},    {"u horizontal", 'u', 4, 0}, {"v horizontal", 'v', 4, 0},
      {"w horizontal", 'w', 4, 0},  {"u cross terrain", 'u', 3, 0, true},
      {"v cross terrain", 'v', 3, 0, true}, {"u mode 5 terrain", 'u', 0, 5, true},
      {"u horizontal terrain", 'u', 4, 0, true}, {"v horizontal terrain", 'v', 4, 0, true},
      {"w horizontal terrain", 'w', 4, 0, true},
  };
  const int nk = 12;
  const float K = 30.0f, dt = 20.0f, rho = 1.2f, tau = 0.3f, a = 0.002f, c1 = 0.7f, c2 = -0.4f;
  const double pi = std::acos(-1.0), dz = 100.0, dx = 1000.0;
  double worst = 0.0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TurbBox b(4, 4, nk, nullptr, r.terrain, rho);
    State& s = b.m.state;
    Physics& f = b.m.phys;
    for (Field3* t : {&f.t11, &f.t12, &f.t13, &f.t22, &f.t23, &f.t33}) t->fill(0.0f);
    f.kmv.fill(r.kind == 0 || r.kind == 3 ? K : 0.0f);
    f.kmh.fill(r.kind == 0 ? K : 0.0f);
    const Field3& q = r.comp == 'u' ? s.ua : r.comp == 'v' ? s.va : s.wa;
    const Field3& ten = r.comp == 'u' ? s.utens : r.comp == 'v' ? s.vtens : s.wtens;
    s.ua.fill(0.0f), s.va.fill(0.0f), s.wa.fill(0.0f), ten.fill(0.0f);
    const int n = r.comp == 'w' ? nk - 1 : nk;  // points of the mode
    auto shape = [&](int k) {
      const double z = r.comp == 'w' ? k - 1.5 : k - 0.5;
      return r.kind == 0 ? std::cos(pi * r.mode * z / n) : 2.0;
    };
    TurbBox::fill(q, [&](int, int, int k) {
      return r.comp != 'w' || (k >= 2 && k <= nk) ? float(shape(k)) : 0.0f;
    });
    const Field3& tz = r.comp == 'u' ? f.t13 : r.comp == 'v' ? f.t23 : f.t33;
    const int kb = 1, kt = r.comp == 'w' ? nk : nk + 1;  // where the boundary stresses are read
    if (r.kind == 1) TurbBox::fill(tz, [&](int, int, int k) { return k == kb ? tau : 0.0f; });
    if (r.kind == 2) TurbBox::fill(tz, [&](int, int, int k) { return k == kt ? tau : 0.0f; });
    if (r.kind == 3)
      TurbBox::fill(s.wa, [&](int i, int j, int k) {
        return k >= 2 && k <= nk ? a * float(r.comp == 'u' ? i : j) : 0.0f;
      });
    if (r.kind == 4) {
      if (r.comp == 'u') {
        TurbBox::fill(f.t11, [&](int i, int, int) { return c1 * i; });
        TurbBox::fill(f.t12, [&](int, int j, int) { return c2 * j; });
      } else if (r.comp == 'v') {
        TurbBox::fill(f.t12, [&](int i, int, int) { return c1 * i; });
        TurbBox::fill(f.t22, [&](int, int j, int) { return c2 * j; });
      } else {
        TurbBox::fill(f.t13, [&](int i, int, int) { return c1 * i; });
        TurbBox::fill(f.t23, [&](int, int j, int) { return c2 * j; });
      }
    }
    if (r.comp == 'u') turbu(dt, s.ua, s.utens, b.m);
    if (r.comp == 'v') turbv(dt, s.va, s.vtens, b.m);
    if (r.comp == 'w') turbw(dt, s.wa, s.wtens, b.m);
    const int k0 = r.comp == 'w' ? 2 : 1, k1 = nk;
    // w diffuses with the sum of the two kmh around its level, as the TKE does
    const double Kz = r.comp == 'w' ? 2.0 * K : K;
    const double L = Kz * dt * (2.0 - 2.0 * std::cos(pi * r.mode / n)) / (dz * dz);
    const double fac = (1.0 - L / 2.0) / (1.0 + L / 2.0);
    for (int k = k0; k <= k1; ++k) {
      double expect = 0.0, size = 0.0;
      switch (r.kind) {
        case 0: expect = (fac - 1.0) * shape(k) / dt, size = (1.0 - fac) / dt; break;
        case 1: expect = k == k0 ? -tau / (rho * dz) : 0.0, size = tau / (rho * dz); break;
        case 2: expect = k == k1 ? tau / (rho * dz) : 0.0, size = tau / (rho * dz); break;
        case 3:
          expect = k == k0 ? a * K / (dx * dz) : k == k1 ? -a * K / (dx * dz) : 0.0;
          size = a * K / (dx * dz);
          break;
        default: expect = (c1 + c2) / (dx * rho), size = (std::fabs(c1) + std::fabs(c2)) / (dx * rho);
      }
      worst = std::max(worst, std::fabs(ten(2, 2, k) - expect) / size);
      EXPECT_NEAR(ten(2, 2, k), expect, 1e-3 * size) << "k " << k;
    }
  }
  std::printf("  momentum closed forms: largest gap %.2g of the row's size\n", worst);
}

// The terrain-following momentum divergence over a plane slope (dzs/dx = 0.04, dzs/dy = -0.03,
// zs = 120..480 m under a 1200 m lid, density 1.2): stresses that are constant plus linear in
// x and y and uniform in height give their physical slopes over rho, the sigma-derivative
// terms cancelling the metric part of the horizontal differences exactly on a plane; a w of
// w0 + a i (or w0 + a j), uniform in height, gives the cross term +-K a / (dx dz) times the
// face means of zmet and rzmet of the two columns at the lowest and highest level, the w0
// part cancelling. The constants c0 = 20, w0 = 0.5 make the slope terms 0.6 to 0.9 times
// (stresses) and about 10 times (cross term) the result, so a 10 % change of a slope factor
// moves a row by 6 % of its size or more; the bound is 1e-3 of it, the largest gap measured
// is 2.3e-5 of it (4-byte rounding).
TEST(TurbMomentum, PlaneSlopeStressDivergenceAndCrossTerm) {
  struct Row {
    const char* name;
    char comp;
    bool cross;
  };
  const Row rows[] = {{"u stresses", 'u', false}, {"v stresses", 'v', false},
                      {"w stresses", 'w', false}, {"u cross", 'u', true},
                      {"v cross", 'v', true}};
  const int nk = 12;
  const float K = 30.0f, dt = 20.0f, rho = 1.2f, c0 = 20.0f, c1 = 0.7f, c2 = -0.4f;
  const float w0 = 0.5f, a = 0.002f;
  const double dx = 1000.0, dz = 100.0, zt = nk * dz;
  double worst = 0.0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TurbBox b(4, 4, nk, nullptr, true, rho);
    b.plane_ground(300.0f, 0.04f, -0.03f);
    State& s = b.m.state;
    Physics& f = b.m.phys;
    for (Field3* t : {&f.t11, &f.t12, &f.t13, &f.t22, &f.t23, &f.t33}) t->fill(0.0f);
    f.kmv.fill(r.cross ? K : 0.0f);
    f.kmh.fill(0.0f);
    s.ua.fill(0.0f), s.va.fill(0.0f), s.wa.fill(0.0f);
    s.utens.fill(0.0f), s.vtens.fill(0.0f), s.wtens.fill(0.0f);
    if (r.cross) {
      TurbBox::fill(s.wa, [&](int i, int j, int) { return w0 + a * float(r.comp == 'u' ? i : j); });
    } else {
      const Field3& tx = r.comp == 'u' ? f.t11 : r.comp == 'v' ? f.t12 : f.t13;
      const Field3& ty = r.comp == 'u' ? f.t12 : r.comp == 'v' ? f.t22 : f.t23;
      TurbBox::fill(tx, [&](int i, int, int) { return c0 + c1 * i; });
      // t12 serves both directions for u and v: its other slope is zero
      TurbBox::fill(ty, [&](int, int j, int) { return c0 + c2 * j; });
      if (r.comp == 'v') TurbBox::fill(f.t12, [&](int i, int, int) { return c0 + c1 * i; });
    }
    if (r.comp == 'u') turbu(dt, s.ua, s.utens, b.m);
    if (r.comp == 'v') turbv(dt, s.va, s.vtens, b.m);
    if (r.comp == 'w') turbw(dt, s.wa, s.wtens, b.m);
    const Field3& ten = r.comp == 'u' ? s.utens : r.comp == 'v' ? s.vtens : s.wtens;
    const int i = 2, j = 2, im = r.comp == 'u' ? 1 : 2, jm = r.comp == 'v' ? 1 : 2;
    double size = (std::fabs(c1) + std::fabs(c2)) / (dx * rho), cross = 0.0;
    if (r.cross) {
      const Grid& g = b.m.grid;
      auto zsm = [&](int ii, int jj) { return double(g.zs(ii, jj)); };
      const double z1 = zsm(i, j), z0 = zsm(im, jm);
      const double zbar = 0.5 * (zt / (zt - z1) + zt / (zt - z0));
      const double rbar = 0.5 * ((zt - z1) / zt + (zt - z0) / zt);
      cross = K * a / (dx * dz) * zbar * rbar;
      size = std::fabs(cross);
    }
    for (int k = r.comp == 'w' ? 2 : 1; k <= nk; ++k) {
      const double expect = r.cross ? (k == 1 ? cross : k == nk ? -cross : 0.0)
                                    : (c1 + c2) / (dx * rho);
      worst = std::max(worst, std::fabs(ten(i, j, k) - expect) / size);
      EXPECT_NEAR(ten(i, j, k), expect, 1e-3 * size) << "k " << k;
    }
  }
  std::printf("  plane slope momentum: largest gap %.2g of the row's size\n", worst);
}

// Horizontal scalar diffusion against d/dx(K ds/dx) + d/dy(K ds/dy) of fields uniform in
// height (vertical coefficients zero, density 1.2): s = a x^2 + b y^2 under a constant K
// gives 2 K (a + b), flat and in the terrain form over flat ground; over the plane slope
// (dzs/dx = 0.04, dzs/dy = -0.03, 1200 m lid) s = 300 + a x + b y under K = K0 + K1 (x + y)
// gives K1 (a + b), the constant 300 making the slope terms of the gradient 10 to 30 % of
// the result. Bound 5e-3 of the result: the face means of zmet over the slope are 2.2e-3
// off the face value (the largest gap measured, printed); 4-byte rounding is 1e-5.
TEST(Turbs, HorizontalDiffusionOfQuadraticAndSlopedScalars) {
  struct Row {
    const char* name;
    bool terrain, slope;
  };
  const Row rows[] = {{"flat", false, false},
                      {"terrain form, flat ground", true, false},
                      {"plane slope", true, true}};
  const double dx = 1000.0, a2 = 2.0e-7, b2 = -1.2e-7, K = 50.0, ga = 0.01, gb = -0.006,
               K1 = 0.01;
  double worst = 0.0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TurbBox b(4, 4, 12, nullptr, r.terrain, 1.2f);
    if (r.slope) b.plane_ground(300.0f, 0.04f, -0.03f);
    State& s = b.m.state;
    Physics& f = b.m.phys;
    f.khv.fill(0.0f);
    if (r.slope) {
      TurbBox::fill(f.khh, [&](int i, int j, int) { return float(K + K1 * (i + j) * dx); });
      TurbBox::fill(s.thadv, [&](int i, int j, int) { return float(300.0 + ga * i * dx + gb * j * dx); });
    } else {
      f.khh.fill(float(K));
      TurbBox::fill(s.thadv, [&](int i, int j, int) {
        return float(a2 * (i * dx) * (i * dx) + b2 * (j * dx) * (j * dx));
      });
    }
    face_coefficients(b.m);
    s.thten.fill(0.0f);
    turbs(0, 4.0f, false, f.thflux, s.thadv, s.thten, b.m);
    const double want = r.slope ? K1 * (ga + gb) : 2.0 * K * (a2 + b2);
    for (int k = 1; k <= 12; ++k) {
      worst = std::max(worst, std::fabs(s.thten(2, 2, k) - want) / std::fabs(want));
      EXPECT_NEAR(s.thten(2, 2, k), want, 5e-3 * std::fabs(want)) << k;
    }
  }
  std::printf("  horizontal scalar diffusion: largest gap %.2g of the result\n", worst);
}

// Horizontal TKE diffusion with twice kmh, d/dx(2 K de/dx) + d/dy(2 K de/dy), of fields
// uniform in height (kmv zero): e = a x^2 + b y^2 under a constant K gives 4 K (a + b),
// flat and in the terrain form over flat ground. Bound 2e-3 of the result, as for the
// scalar; the largest gap measured is 4.7e-4 (printed). A 10 % change of a factor moves it
// by 10 %.
TEST(Turbt, HorizontalDiffusionOfQuadraticTke) {
  const double dx = 1000.0, a2 = 2.0e-7, b2 = -1.2e-7, K = 50.0;
  const int nk = 12;
  double worst = 0.0;
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain form, flat ground" : "flat");
    TurbBox b(4, 4, nk, nullptr, terrain, 1.2f);
    State& s = b.m.state;
    Physics& f = b.m.phys;
    f.kmv.fill(0.0f);
    f.kmh.fill(float(K));
    TurbBox::fill(s.tkea, [&](int i, int j, int) {
      return float(a2 * (i * dx) * (i * dx) + b2 * (j * dx) * (j * dx));
    });
    s.tketens.fill(0.0f);
    turbt(4.0f, b.m);
    const double want = 4.0 * K * (a2 + b2);
    for (int k = 2; k <= nk; ++k) {
      worst = std::max(worst, std::fabs(s.tketens(2, 2, k) - want) / std::fabs(want));
      EXPECT_NEAR(s.tketens(2, 2, k), want, 2e-3 * std::fabs(want)) << k;
    }
  }
  std::printf("  horizontal TKE diffusion: largest gap %.2g of the result\n", worst);
}
