// Pieces of the Runge-Kutta stages on a small one-process fixture: mass fluxes and their
// divergence, Coriolis, the thermodynamic coefficients, the averaged-flux rule, the scalar
// update, the exact domain sum of the mass adjustment and the exact sums of the budgets.
#include <gtest/gtest.h>
#include <mpi.h>

#include "subdomain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "advection/advection.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/rk_stages.hpp"
#include "core/exact_sum.hpp"
#include "dynamics/stage_scalars.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }
bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// Every point of two arrays holds the same bits.
template <class A, class B>
bool identical(const A& a, const B& b) {
  if (a.size() != b.size()) return false;
  return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * 4) == 0;
}

// One process of a periodic ni x nj x nk domain with a stable base state.
struct Stage {
  Model m;
  RunState rs;
  std::mt19937 gen{12345};

  Stage(int ni, int nj, int nk, bool moist = false, bool terrain = false) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    paraml.terrain_flag = terrain;
    shrink_unread_arrays(moist);
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.psolver = 3;
    p.imoist = moist ? 1 : 0;
    p.numq = moist ? 3 : 1;
    if (moist) {
      p.nqv = 1, p.nqc = 2, p.nqi = 3, p.nql1 = p.nql2 = 2, p.nqs1 = p.nqs2 = 3, p.iice = 1;
      p.eqtset = 2;
    }
    p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 5, p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    ParamR& r = paramr;
    r.dx = r.dy = 1000.0f, r.dz = 500.0f;
    r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
    r.smeps = 1.0e-30f;
    r.zmtop = nk * r.dz, r.rzmtop = 1.0f / r.zmtop;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);

    Grid& g = m.grid;
    BaseState& b = m.base;
    g.uh.fill(1.0f), g.vh.fill(1.0f), g.ruh.fill(1.0f), g.rvh.fill(1.0f);
    g.mh.fill(1.0f), g.rmh.fill(1.0f), g.mf.fill(1.0f);
    for (int k = p.kb; k <= p.ke; ++k) g.sigma(k) = (k - 0.5f) * r.dz, g.rdsigw(k) = r.rdz;
    for (int k = p.kb; k <= p.ke + 1; ++k) g.sigmaf(k) = (k - 1.0f) * r.dz, g.rdsigs(k) = r.rdz;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const float z = g.sigma(k);
          b.th0(i, j, k) = 300.0f + 0.004f * z;
          b.rth0(i, j, k) = 1.0f / b.th0(i, j, k);
          b.pi0(i, j, k) = 1.0f - 3.0e-5f * z;
          b.rho0(i, j, k) = 1.2f * std::exp(-z / 9000.0f);
          b.rrho0(i, j, k) = 1.0f / b.rho0(i, j, k);
          b.rhof0(i, j, k) = 1.2f * std::exp(-(z - 0.5f * r.dz) / 9000.0f);
          b.qv0(i, j, k) = 0.01f * std::exp(-z / 3000.0f);
          g.c1(i, j, k) = 0.5f, g.c2(i, j, k) = 0.5f;
        }
    if (terrain) {
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          g.zmet(i, j) = 1.0f + 0.01f * i, g.dzsdx(i, j) = 0.02f * j, g.dzsdy(i, j) = -0.01f * i;
          g.rzmetu(i, j) = 1.0f / (1.0f + 0.01f * i), g.rzmetv(i, j) = 1.0f / (1.0f + 0.02f * j);
        }
    }
  }
  float rnd(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  void randomize(const Field3& a, float lo, float hi) {
    for (float& x : a) x = rnd(lo, hi);
  }
};

TEST(Stages, VerticalMassFluxVanishesAtGroundAndTop) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    Stage st(6, 5, 8, false, terrain);
    State& s = st.m.state;
    st.randomize(s.ucur, -10.0f, 10.0f);
    st.randomize(s.vcur, -10.0f, 10.0f);
    st.randomize(s.wcur, -3.0f, 3.0f);  // nonzero at levels 1 and nk+1 as well
    s.flxw.fill(7.0f);
    stage_mass_fluxes(st.m);
    const int nk = parami.nk;
    bool interior_nonzero = false;
    for (int j = 0; j <= parami.nj + 1; ++j)
      for (int i = 0; i <= parami.ni + 1; ++i) {
        EXPECT_TRUE(same_bits(s.flxw(i, j, 1), 0.0f)) << i << "," << j;
        EXPECT_TRUE(same_bits(s.flxw(i, j, nk + 1), 0.0f)) << i << "," << j;
        if (s.flxw(i, j, 4) != 0.0f) interior_nonzero = true;
      }
    EXPECT_TRUE(interior_nonzero);
    // Flat: the flux is the w-level base density times w.
    if (!terrain) {
      EXPECT_EQ(s.flxw(2, 3, 4), st.m.base.rhof0(1, 1, 4) * s.wcur(2, 3, 4));
    }
  }
}

TEST(Stages, DivergenceBelowSmepsIsZero) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    Stage st(4, 4, 6, false, terrain);
    State& s = st.m.state;
    s.flxu.fill(0.0f), s.flxv.fill(0.0f), s.flxw.fill(0.0f);
    s.divm.fill(99.0f);
    s.flxu(2, 1, 1) = 1.0e-30f;  // divergence 1e-33 at (1,1,1) and -1e-33 at (2,1,1)
    s.flxv(3, 3, 2) = 1.0e-20f;  // divergence 1e-23 at (3,2,2): kept
    s.flxw(4, 4, 3) = 2.0e-28f;  // 4e-31 at (4,4,2) and (4,4,3): cut
    stage_divergence(st.m, 0, parami.ni + 1, 0, parami.nj + 1);
    EXPECT_TRUE(same_bits(s.divm(1, 1, 1), 0.0f));
    EXPECT_TRUE(same_bits(s.divm(2, 1, 1), 0.0f));
    EXPECT_TRUE(same_bits(s.divm(4, 4, 2), 0.0f));
    EXPECT_TRUE(same_bits(s.divm(4, 4, 3), 0.0f));
    EXPECT_FLOAT_EQ(s.divm(3, 2, 2), 1.0e-23f);
    EXPECT_FLOAT_EQ(s.divm(3, 3, 2), -1.0e-23f);
    EXPECT_EQ(s.divm(0, 0, 1), 0.0f);
    EXPECT_EQ(s.divm(parami.ni + 2, 0, 1), 99.0f);  // outside the range asked for
  }
}

// The single pass over the levels leaves the fluxes and the divergence of the two passes,
// bit for bit, and the points beyond their ranges as they were. Winds of a few mm/s with
// smeps 1e-6 put some divergences below the cut.
TEST(Stages, OnePassFluxesAndDivergenceMatchTheTwoPasses) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    Stage st(5, 4, 7, false, terrain);
    State& s = st.m.state;
    Grid& g = st.m.grid;
    paramr.smeps = 1.0e-6f;
    for (float& x : g.uh) x = st.rnd(0.5f, 1.5f);
    for (float& x : g.vh) x = st.rnd(0.5f, 1.5f);
    for (int k = parami.kb; k <= parami.ke; ++k) g.mh(1, 1, k) = st.rnd(0.5f, 1.5f);
    st.randomize(s.ucur, -3.0e-3f, 3.0e-3f);
    st.randomize(s.vcur, -3.0e-3f, 3.0e-3f);
    st.randomize(s.wcur, -1.0e-3f, 1.0e-3f);
    const std::vector<const Field3*> out{&s.flxu, &s.flxv, &s.flxw, &s.divm};
    std::vector<std::vector<float>> two;
    for (const Field3* a : out) a->fill(-77.0f);
    stage_mass_fluxes(st.m);
    stage_divergence(st.m, 0, parami.ni + 1, 0, parami.nj + 1);
    for (const Field3* a : out) two.emplace_back(a->begin(), a->end());
    for (const Field3* a : out) a->fill(-77.0f);
    stage_fluxes_divergence(st.m);
    bool cut = false;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 0; j <= parami.nj + 1; ++j)
        for (int i = 0; i <= parami.ni + 1; ++i) cut = cut || s.divm(i, j, k) == 0.0f;
    EXPECT_TRUE(cut);
    for (std::size_t n = 0; n < out.size(); ++n) {
      SCOPED_TRACE(n);
      const Field3& a = *out[n];
      ASSERT_EQ(static_cast<std::size_t>(a.size()), two[n].size());
      EXPECT_EQ(std::memcmp(a.data(), two[n].data(), two[n].size() * 4), 0);
    }
  }
}

TEST(Stages, CoriolisOfTheBaseStateWindVanishesWithPertcor) {
  struct Case {
    int icor, pertcor;
    bool changes;
  };
  for (const Case c : {Case{1, 1, false}, Case{1, 0, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "icor " << c.icor << " pertcor " << c.pertcor);
    Stage st(5, 4, 6);
    parami.icor = c.icor, parami.pertcor = c.pertcor;
    paramr.fcor = 1.0e-4f;
    State& s = st.m.state;
    BaseState& b = st.m.base;
    st.randomize(b.u0, 5.0f, 15.0f);
    st.randomize(b.v0, -8.0f, -2.0f);
    std::copy(b.u0.begin(), b.u0.end(), s.ucur.begin());
    std::copy(b.v0.begin(), b.v0.end(), s.vcur.begin());
    st.randomize(s.utens, -1.0f, 1.0f);
    st.randomize(s.vtens, -1.0f, 1.0f);
    b.dum1.fill(-5.0f);
    stage_u_tendency(st.m);
    stage_v_tendency(st.m);
    bool same = true;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          same = same && same_bits(s.uten(i, j, k), s.utens(i, j, k)) &&
                 same_bits(s.vten(i, j, k), s.vtens(i, j, k));
        }
    EXPECT_EQ(same, !c.changes);
    if (c.icor == 0) {
      EXPECT_EQ(b.dum1(2, 2, 2), -5.0f);  // the Coriolis step never ran
    }
  }
}

// The Coriolis term of a wind that varies along x and y: the other wind is averaged from
// its four points around the wind point, which sits half a point back along its own axis.
// With the other wind linear in the point indices, a + b i + c j, the average is the
// value at the wind point (closed form): u at face i, row j sees v at (i - 1/2, j + 1/2);
// v at face j, column i sees u at (i + 1/2, j - 1/2). du/dt = f v', dv/dt = -f u'.
// Tolerance: 4-byte rounding of sums near 20 m/s, 1e-9 m s-2 against f v' near 2e-3
// (a neighbour taken one point off moves the result by f |b| / 4 or f |c| / 4, 1.2e-5 or more).
TEST(Stages, CoriolisAveragesTheOtherWindToTheWindPoint) {
  struct Case {
    int pertcor;
    float a, b, c;  // other wind a + b i + c j
    float base;     // its uniform base state
  };
  const Case cases[] = {
      {0, 10.0f, 1.0f, 0.25f, 0.0f},
      {0, -6.0f, -0.5f, 2.0f, 3.0f},
      {1, 12.0f, 0.75f, -1.5f, 5.0f},
  };
  const float f = 1.0e-4f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pertcor " << c.pertcor << " b " << c.b << " c " << c.c);
    Stage st(6, 5, 2);
    parami.icor = 1, parami.pertcor = c.pertcor;
    paramr.fcor = f;
    State& s = st.m.state;
    BaseState& b = st.m.base;
    s.utens.fill(0.0f), s.vtens.fill(0.0f);
    b.u0.fill(c.base), b.v0.fill(c.base);
    for (Field3* w : {&s.ucur, &s.vcur}) {
      const auto& bd = w->bounds();
      for (auto k = bd[2].lo; k <= bd[2].hi; ++k)
        for (auto j = bd[1].lo; j <= bd[1].hi; ++j)
          for (auto i = bd[0].lo; i <= bd[0].hi; ++i)
            (*w)(i, j, k) = c.a + c.b * static_cast<float>(i) + c.c * static_cast<float>(j);
    }
    stage_u_tendency(st.m);
    stage_v_tendency(st.m);
    const double off = c.pertcor == 1 ? c.base : 0.0;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni + 1; ++i) {
          const double v = c.a + c.b * (i - 0.5) + c.c * (j + 0.5) - off;
          EXPECT_NEAR(s.uten(i, j, k), f * v, 1.0e-9) << "u at " << i << "," << j;
        }
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj + 1; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          const double u = c.a + c.b * (i + 0.5) + c.c * (j - 0.5) - off;
          EXPECT_NEAR(s.vten(i, j, k), -f * u, 1.0e-9) << "v at " << i << "," << j;
        }
  }
}

// An inertial oscillation: a uniform wind under the Coriolis terms alone, integrated with
// the model's three-stage scheme (dt/3, dt/2, dt), turns clockwise at the Coriolis
// frequency f with its speed kept: u'(t) = u'0 cos ft + v'0 sin ft, v'(t) = v'0 cos ft -
// u'0 sin ft, where u' = u - u0 with pertcor = 1 and u' = u with pertcor = 0 (closed form).
// 100 steps per quarter period: the scheme's error is (f dt)^4/24 per step, 3e-9 of the
// speed, 4-byte rounding of the sums a few 1e-6 m/s; largest gap measured 3e-6 m/s,
// tolerance 1e-4 m/s (a 10 % change of the averaging weight or of f turns the wind by
// 0.08 rad or more, 0.5 m/s).
TEST(Stages, InertialOscillationTurnsAtTheCoriolisFrequency) {
  struct Case {
    int pertcor;
    float u0, v0;    // base-state wind
    float u, v;      // initial wind
    double turns;    // time in inertial periods
  };
  const Case cases[] = {
      {1, 4.0f, -2.0f, 10.0f, 0.0f, 0.25},
      {1, 4.0f, -2.0f, 10.0f, 0.0f, 1.0},
      {0, 4.0f, -2.0f, 3.0f, 7.0f, 0.125},
      {0, 0.0f, 0.0f, -5.0f, 2.0f, 0.5},
  };
  const double f = 1.0e-4, twopi = 6.283185307179586;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pertcor " << c.pertcor << " turns " << c.turns);
    Stage st(3, 3, 2);
    parami.icor = 1, parami.pertcor = c.pertcor;
    paramr.fcor = static_cast<float>(f);
    State& s = st.m.state;
    BaseState& b = st.m.base;
    b.u0.fill(c.u0), b.v0.fill(c.v0);
    s.utens.fill(0.0f), s.vtens.fill(0.0f);
    const int nsteps = static_cast<int>(std::lround(400.0 * c.turns));
    const float dt = static_cast<float>(twopi * c.turns / f / nsteps);
    float u = c.u, v = c.v;
    for (int n = 0; n < nsteps; ++n) {
      float uc = u, vc = v;
      for (int rk = 1; rk <= 3; ++rk) {
        s.ucur.fill(uc), s.vcur.fill(vc);
        stage_u_tendency(st.m);
        stage_v_tendency(st.m);
        const float dtrk = dt / static_cast<float>(4 - rk);
        const float du = s.uten(2, 2, 1), dv = s.vten(2, 2, 1);
        EXPECT_EQ(s.uten(3, 3, 2), du);  // uniform: every face the same
        uc = u + dtrk * du, vc = v + dtrk * dv;
      }
      u = uc, v = vc;
    }
    const double bu = c.pertcor == 1 ? c.u0 : 0.0, bv = c.pertcor == 1 ? c.v0 : 0.0;
    const double up = c.u - bu, vp = c.v - bv, ph = twopi * c.turns;
    EXPECT_NEAR(u, bu + up * std::cos(ph) + vp * std::sin(ph), 1.0e-4);
    EXPECT_NEAR(v, bv + vp * std::cos(ph) - up * std::sin(ph), 1.0e-4);
  }
}

// The buoyancy added to wten by the stage: B = g (th'/th0) with psolver 1 (the other
// solvers take the thermal part themselves) plus g ((Rv/Rd - 1) qv' - qc' - qi') in moist
// runs, with primes against the base state, averaged from the scalar levels to the w level
// (c1 = c2 = 1/2 here). Expected values from the definitions in 8 bytes (g = 9.81, Rd =
// 287.04, Rv = 461.5); 4-byte rounding of terms that partly cancel: largest gap measured
// 6e-9 m s-2 (7e-7 of the buoyancy) against B of 1e-3 to 3e-2, tolerance 1e-6 relative
// + 1e-7.
TEST(Stages, BuoyancyOfTheStageFromThetaVapourAndCondensate) {
  struct Case {
    int psolver, imoist;
  };
  const double g = 9.81, eps1 = 461.5 / 287.04 - 1.0;
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{3, 1}, Case{2, 1}, Case{6, 0}}) {
    SCOPED_TRACE(testing::Message() << "psolver " << c.psolver << " imoist " << c.imoist);
    Stage st(3, 2, 5, c.imoist == 1);
    parami.psolver = c.psolver;
    State& s = st.m.state;
    BaseState& b = st.m.base;
    Physics& f = st.m.phys;
    st.randomize(s.wtens, -0.01f, 0.01f);
    auto thp = [](int i, int k) { return 0.3f * k - 0.2f * i; };
    auto qvp = [](int i, int k) { return 1.0e-3f * (1.0f + 0.1f * k) - 4.0e-4f * i; };
    auto qc = [](int i, int k) { return 2.0e-4f * k + 1.0e-4f * i; };
    auto qi = [](int i, int k) { return 1.5e-4f * (6 - k); };
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          s.thcur(i, j, k) = thp(i, k);
          if (c.imoist == 1) {
            // t12, t13 as the coefficients leave them: vapour and total condensate
            f.t12(i, j, k) = b.qv0(i, j, k) + qvp(i, k);
            f.t13(i, j, k) = qc(i, k) + qi(i, k) + 3.0e-5f;
            b.qc0(i, j, k) = 3.0e-5f, b.qi0(i, j, k) = 0.0f;
          }
        }
    stage_w_tendency(st.m);
    auto B = [&](int i, int k) {
      double x = 0.0;
      if (c.psolver == 1) x += g * thp(i, k) / b.th0(i, 1, k);
      if (c.imoist == 1) x += g * (eps1 * qvp(i, k) - qc(i, k) - qi(i, k));
      return x;
    };
    for (int k = 2; k <= parami.nk; ++k)
      for (int i = 1; i <= parami.ni; ++i) {
        const double want = s.wtens(i, 2, k) + 0.5 * (B(i, k - 1) + B(i, k));
        EXPECT_NEAR(s.wten(i, 2, k), want, 1.0e-6 * std::fabs(want - s.wtens(i, 2, k)) + 1.0e-7)
            << "i " << i << " k " << k;
      }
  }
}

// The moist coefficients of the acoustic step (eqtset = 2) from their definitions: with
// cpm = cp + cpv qv + cpl ql + cpi qi and cvm = cv + cvv qv + cpl ql + cpi qi (cv = cp - Rd,
// cvv = cpv - Rv), the pressure coefficient t22 = (Rd/cp)(cpm/cvm) pi, the theta
// coefficient thcoef = (theta/cvm)(Rd + Rv qv - (Rd/cp) cpm), and the density potential
// temperature t11 = theta (1 + qv Rv/Rd)/(1 + qv + ql + qi); eqtset = 1 keeps t22 = (Rd/cv) pi.
// 8-byte closed forms with cp = 1005.7, Rd = 287.04, cpv = 1870, Rv = 461.5, cpl = 4190,
// cpi = 2106. thcoef is a difference of terms near 287: 4-byte rounding leaves 3e-5 of it
// (2e-5 of thcoef); largest gap measured 4e-6 (thcoef, relative and absolute), 2e-7 (t11, t22);
// tolerance 5e-5 relative (+ 2e-5 for thcoef).
TEST(Stages, MoistCoefficientsFromTheHeatCapacities) {
  const double cp = 1005.7, rd = 287.04, cpv = 1870.0, rv = 461.5, cpl = 4190.0, cpi = 2106.0;
  const double cv = cp - rd, cvv = cpv - rv;
  struct Case {
    float qv, ql, qi;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f}, {0.015f, 0.0f, 0.0f}, {0.01f, 0.006f, 0.0f}, {0.004f, 0.001f, 0.005f}};
  for (int eqtset : {1, 2}) {
    Stage st(static_cast<int>(std::size(cases)), 1, 3, true);
    parami.eqtset = eqtset;
    State& s = st.m.state;
    const BaseState& b = st.m.base;
    const Physics& f = st.m.phys;
    for (int k = 1; k <= parami.nk; ++k)
      for (int i = 1; i <= parami.ni; ++i) {
        const Case& c = cases[i - 1];
        s.thcur(i, 1, k) = 1.5f * k - 2.0f;
        s.ppcur(i, 1, k) = -2.0e-3f * i;
        s.qcur(i, 1, k, 1) = c.qv, s.qcur(i, 1, k, 2) = c.ql, s.qcur(i, 1, k, 3) = c.qi;
      }
    stage_thermo_coefficients(st.m);
    for (int k = 1; k <= parami.nk; ++k)
      for (int i = 1; i <= parami.ni; ++i) {
        SCOPED_TRACE(testing::Message() << "eqtset " << eqtset << " case " << i << " k " << k);
        const Case& c = cases[i - 1];
        const double th = b.th0(1, 1, k) + s.thcur(i, 1, k);
        const double pi = b.pi0(1, 1, k) + s.ppcur(i, 1, k);
        const double cpm = cp + cpv * c.qv + cpl * c.ql + cpi * c.qi;
        const double cvm = cv + cvv * c.qv + cpl * c.ql + cpi * c.qi;
        const double t11 = th * (1.0 + c.qv * rv / rd) / (1.0 + c.qv + c.ql + c.qi);
        EXPECT_NEAR(f.t11(i, 1, k), t11, 5e-5 * t11);
        if (eqtset == 2) {
          const double t22 = rd / cp * cpm / cvm * pi;
          const double thc = th / cvm * (rd + rv * c.qv - rd / cp * cpm);
          EXPECT_NEAR(f.t22(i, 1, k), t22, 5e-5 * t22);
          EXPECT_NEAR(s.thcoef(i, 1, k), thc, 5e-5 * std::fabs(thc) + 2e-5);
        } else {
          EXPECT_NEAR(f.t22(i, 1, k), rd / cv * pi, 5e-5 * pi);
        }
      }
  }
}

TEST(Stages, DryCoefficients) {
  Stage st(4, 3, 5);
  State& s = st.m.state;
  const BaseState& b = st.m.base;
  st.randomize(s.thcur, -2.0f, 2.0f);
  st.randomize(s.ppcur, -1.0e-3f, 1.0e-3f);
  stage_thermo_coefficients(st.m);
  const Physics& f = st.m.phys;
  for (int k = 1; k <= parami.nk; ++k)
    for (int j = 1; j <= parami.nj; ++j)
      for (int i = 1; i <= parami.ni; ++i) {
        EXPECT_TRUE(same_bits(f.t11(i, j, k), b.th0(1, 1, k) + s.thcur(i, j, k)));
        EXPECT_TRUE(same_bits(f.t22(i, j, k), 0.39941f * (b.pi0(1, 1, k) + s.ppcur(i, j, k))));
      }
}

TEST(Stages, NegativeVapourCountsAsZero) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "eqtset " << eqtset);
    Stage st(3, 3, 5, true);
    parami.eqtset = eqtset;
    State& s = st.m.state;
    Physics& f = st.m.phys;
    st.randomize(s.thcur, -1.0f, 1.0f);
    // Column (1,1): negative vapour; column (2,1): the same with vapour 0.
    // Column (3,1): negative total condensate.
    for (int k = 1; k <= parami.nk; ++k) {
      s.thcur(2, 1, k) = s.thcur(1, 1, k);
      s.ppcur(1, 1, k) = s.ppcur(2, 1, k) = 1.0e-4f;
      s.qcur(1, 1, k, 1) = -2.0e-4f;
      s.qcur(2, 1, k, 1) = 0.0f;
      for (int i : {1, 2}) s.qcur(i, 1, k, 2) = 1.0e-3f, s.qcur(i, 1, k, 3) = 2.0e-4f;
      s.qcur(3, 1, k, 1) = 5.0e-3f;
      s.qcur(3, 1, k, 2) = -3.0e-4f;
      s.qcur(3, 1, k, 3) = 1.0e-4f;
    }
    stage_thermo_coefficients(st.m);
    for (int k = 1; k <= parami.nk; ++k) {
      EXPECT_TRUE(same_bits(f.t12(1, 1, k), 0.0f));
      EXPECT_TRUE(same_bits(f.t11(1, 1, k), f.t11(2, 1, k)));
      EXPECT_TRUE(same_bits(f.t22(1, 1, k), f.t22(2, 1, k)));
      if (eqtset == 2) {
        EXPECT_TRUE(same_bits(s.thcoef(1, 1, k), s.thcoef(2, 1, k)));
      }
      EXPECT_TRUE(same_bits(f.t13(3, 1, k), 0.0f));
      EXPECT_FLOAT_EQ(f.t13(1, 1, k), 1.2e-3f);
    }
  }
}

TEST(Stages, AveragedFluxesPerSolver) {
  struct Case {
    int psolver, imoist, numq, iptra, npt, iturb, iprcl, avgflx;
  };
  const Case cases[] = {
      {1, 1, 3, 1, 2, 1, 1, 0},  // without sub-steps never
      {2, 0, 1, 0, 1, 0, 0, 0},  // nothing carried
      {3, 0, 1, 0, 1, 0, 0, 0},
      {3, 1, 3, 0, 1, 0, 0, 1},  // moisture
      {3, 1, 0, 0, 1, 0, 0, 0},  // moist without species
      {2, 0, 1, 1, 2, 0, 0, 1},  // tracers
      {3, 0, 1, 1, 0, 0, 0, 0},  // tracer switch without tracers
      {6, 0, 1, 0, 1, 1, 0, 1},  // TKE
      {3, 0, 1, 0, 1, 0, 1, 1},  // parcels
      {6, 1, 3, 0, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    ParamI& p = parami;
    p.psolver = c.psolver, p.imoist = c.imoist, p.numq = c.numq, p.iptra = c.iptra;
    p.npt = c.npt, p.iturb = c.iturb, p.iprcl = c.iprcl;
    EXPECT_EQ(stage_avgflx(), c.avgflx) << "psolver " << c.psolver << " imoist " << c.imoist
                                        << " iptra " << c.iptra << " iturb " << c.iturb;
  }
}

// Without mass fluxes the advection entry points add nothing: every value of a tendency
// keeps its value (a NaN stays), no budget, no message tag.
TEST(Stages, AdvectionEntryPointsLeaveTendenciesAlone) {
  Stage st(4, 4, 5);
  State& s = st.m.state;
  st.randomize(s.thcur, -1.0f, 1.0f);
  st.randomize(s.ucur, -1.0f, 1.0f);
  s.dbz.fill(-0.0f);
  s.dbz(2, 2, 2) = std::numeric_limits<float>::quiet_NaN();
  s.uten.fill(-0.0f);
  Field3 before({s.dbz.bounds()});
  std::copy(s.dbz.begin(), s.dbz.end(), before.begin());
  ExactSum8 bud;
  advs(3, {.allow_weno = 1, .budflag = 1, .pdflag = 1, .dodiff6 = 1}, bud, st.m, s.tha, s.thcur,
       s.dbz, 2.0f, 1.0e-17);
  advu(3, st.m, s.ucur, s.uten, 2.0f);
  advv(3, st.m, s.vcur, s.dbz, 2.0f);
  advw(3, st.m, s.wcur, s.dbz, 2.0f);
  for (std::int64_t n = 0; n < s.dbz.size(); ++n) {
    const float a = s.dbz.data()[n], b = before.data()[n];
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << n;
  }
  EXPECT_EQ(s.uten(3, 3, 3), 0.0f);
  EXPECT_EQ(bud.value(), 0.0);
  EXPECT_EQ(parami.ntags + parami.ntagu + parami.ntagv + parami.ntagw, 0);
}

// With every tendency zero, each stage gives back the step-start values.
TEST(Stages, ZeroTendencyStagesLeaveTheStateUnchanged) {
  Stage st(4, 3, 6, true);
  parami.apmasscon = 0;
  parami.eqtset = 1;
  State& s = st.m.state;
  st.randomize(s.tha, -1.0f, 1.0f);
  st.randomize(s.ppi, -1.0e-3f, 1.0e-3f);
  // Vapour of the base state and no condensate: no moisture buoyancy either.
  for (int k = parami.kb; k <= parami.ke; ++k)
    for (int j = parami.jb; j <= parami.je; ++j)
      for (int i = parami.ib; i <= parami.ie; ++i) {
        s.qa(i, j, k, 1) = st.m.base.qv0(i, j, k);
        s.qa(i, j, k, 2) = s.qa(i, j, k, 3) = 0.0f;
      }
  std::copy(s.tha.begin(), s.tha.end(), s.thcur.begin());
  std::copy(s.ppi.begin(), s.ppi.end(), s.ppcur.begin());
  std::copy(s.qa.begin(), s.qa.end(), s.qcur.begin());
  for (int rkstage = 1; rkstage <= 3; ++rkstage) {
    const float dtrk = 6.0f / static_cast<float>(4 - rkstage);
    stage_mass_fluxes(st.m);
    stage_divergence(st.m, 0, parami.ni + 1, 0, parami.nj + 1);
    stage_u_tendency(st.m);
    stage_v_tendency(st.m);
    stage_thermo_coefficients(st.m);
    stage_w_tendency(st.m);
    stage_moisture(st.m, rkstage, dtrk);
    stage_pressure_density(st.rs, st.m, rkstage, 6.0f);
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          for (int n = 1; n <= parami.numq; ++n)
            ASSERT_TRUE(same_bits(s.qcur(i, j, k, n), s.qa(i, j, k, n))) << rkstage;
          ASSERT_TRUE(same_bits(s.thcur(i, j, k), s.tha(i, j, k)));
          ASSERT_TRUE(same_bits(s.ppcur(i, j, k), s.ppi(i, j, k)));
          ASSERT_EQ(s.uten(i, j, k), 0.0f);
          ASSERT_EQ(s.wten(i, j, k), 0.0f);
        }
  }
  // The density follows from the state: rho = p/(Rd Tv) with the vapour term.
  const int i = 2, j = 2, k = 3;
  const double pe = st.m.base.pi0(1, 1, k) + s.ppcur(i, j, k);
  const double t = (st.m.base.th0(1, 1, k) + s.thcur(i, j, k)) * pe;
  const double prs = 1.0e5 * std::pow(pe, 3.5036929);
  EXPECT_NEAR(s.prs(i, j, k), prs, 1.0e-5 * prs);
  EXPECT_NEAR(s.rho(i, j, k), prs / (t * (287.04 + 461.5 * s.qcur(i, j, k, 1))), 1.0e-6);
  EXPECT_FLOAT_EQ(s.rrho(i, j, k) * s.rho(i, j, k), 1.0f);
}

TEST(Stages, DryDensityUsesTheDryGasConstant) {
  Stage st(3, 3, 4);
  State& s = st.m.state;
  st.randomize(s.thcur, -1.0f, 1.0f);
  st.randomize(s.ppcur, -1.0e-3f, 1.0e-3f);
  diagnose_prs_rho(st.m);
  const BaseState& b = st.m.base;
  for (int k = 1; k <= parami.nk; ++k) {
    const float pe = b.pi0(1, 1, k) + s.ppcur(2, 2, k);
    const float prs = 1.0e5f * std::pow(pe, 3.5036929f);
    EXPECT_TRUE(same_bits(s.prs(2, 2, k), prs));
    EXPECT_TRUE(same_bits(s.rho(2, 2, k), prs / (pe * ((b.th0(1, 1, k) + s.thcur(2, 2, k)) * 287.04f))));
  }
}

// The total-mass adjustment (apmasscon = 1) raises or lowers pi' uniformly by
// ((M1/M)^(Rd/cv) - 1) times the mean Exner function, so that the air mass sum(rho dV),
// rho ~ pi^(cv/Rd) at fixed theta, returns to the reference M1: checked against M1 itself,
// after a 0.2 % deficit, through the routine and through the fused pass of the third
// stage. The first-order step leaves (cv/Rd)(cv/Rd - 1)/2 (dpi/pi)^2 = 1e-6 and the spread
// of pi over the levels a few 1e-7 of M; 4-byte densities 1e-7. Largest relative gap
// measured 1.9e-6; tolerance 2e-5 (a 10 % change of Rd/cv misses by 2e-4, of any constant
// of the density sum by far more).
TEST(Stages, MassAdjustmentRestoresTheReferenceMass) {
  ko5::test::ensure_mpi();
  for (bool moist : {false, true})
    for (bool fused : {false, true}) {
      SCOPED_TRACE(testing::Message() << (moist ? "moist" : "dry") << (fused ? " stage 3" : ""));
      Stage st(4, 3, 5, moist);
      parami.apmasscon = 1;
      State& s = st.m.state;
      const BaseState& b = st.m.base;
      st.randomize(s.thcur, -1.0f, 1.0f);
      st.randomize(s.ppcur, -1.0e-3f, 1.0e-3f);
      if (moist)
        for (int k = parami.kb; k <= parami.ke; ++k)
          for (int j = parami.jb; j <= parami.je; ++j)
            for (int i = parami.ib; i <= parami.ie; ++i) {
              s.qcur(i, j, k, 1) = b.qv0(i, j, k) * (1.0f + 0.1f * i);
              s.qcur(i, j, k, 2) = s.qcur(i, j, k, 3) = 0.0f;
            }
      auto total_mass = [&] {
        double sum = 0.0;
        for (int k = 1; k <= parami.nk; ++k)
          for (int j = 1; j <= parami.nj; ++j)
            for (int i = 1; i <= parami.ni; ++i) sum += s.rho(i, j, k);
        return sum * 1000.0 * 1000.0 * 500.0;
      };
      diagnose_prs_rho(st.m);
      st.rs.mass1 = total_mass() * 1.002;
      if (fused)
        stage_pressure_density(st.rs, st.m, 3, 6.0f);
      else
        mass_adjustment(st.rs, st.m);
      EXPECT_NEAR(total_mass() / st.rs.mass1, 1.0, 2e-5);
    }
}

// ---- the exact domain sum of the mass adjustment

// Sum of a global nx x ny x nz field split into nodex x nodey subdomains, each summed in
// the order of the adjustment (k, j, i), the partial sums merged in the given order.
double split_sum(const std::vector<float>& f, int nx, int ny, int nz, int nodex, int nodey,
                 bool reverse) {
  std::vector<ExactSum> part(static_cast<std::size_t>(nodex * nodey));
  const int ni = nx / nodex, nj = ny / nodey;
  for (int pj = 0; pj < nodey; ++pj)
    for (int pi = 0; pi < nodex; ++pi) {
      ExactSum& s = part[static_cast<std::size_t>(pj * nodex + pi)];
      for (int k = 0; k < nz; ++k)
        for (int j = pj * nj; j < (pj + 1) * nj; ++j)
          for (int i = pi * ni; i < (pi + 1) * ni; ++i)
            s.add(f[(static_cast<std::size_t>(k) * ny + j) * nx + i]);
    }
  ExactSum total;
  if (reverse)
    for (auto it = part.rbegin(); it != part.rend(); ++it) total.merge(*it);
  else
    for (const ExactSum& s : part) total.merge(s);
  return total.value();
}

TEST(Stages, MassSumDoesNotDependOnTheSubdomains) {
  const int nx = 12, ny = 8, nz = 10;
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(0.5f, 1.3f);
  std::vector<float> f(static_cast<std::size_t>(nx * ny * nz));
  for (float& x : f) x = d(gen);
  // A few terms far apart in size make a plain sum depend on its order.
  f[5] = 3.0e7f, f[77] = 1.0e-9f, f[301] = -2.9e7f;
  const double ref = split_sum(f, nx, ny, nz, 1, 1, false);
  struct Grid2 {
    int nodex, nodey;
  };
  for (const Grid2 g : {Grid2{2, 2}, Grid2{4, 1}, Grid2{1, 4}, Grid2{3, 2}, Grid2{12, 8}})
    for (bool reverse : {false, true}) {
      const double v = split_sum(f, nx, ny, nz, g.nodex, g.nodey, reverse);
      EXPECT_TRUE(same_bits(v, ref)) << g.nodex << "x" << g.nodey << ": " << v << " " << ref;
    }
  long double exact = 0.0L;
  for (float x : f) exact += x;
  EXPECT_NEAR(ref, static_cast<double>(exact), 1.0e-9);
}

TEST(Stages, ExactSumEdgeCases) {
  ExactSum a;
  for (float x : {1.0e30f, 1.0f, -1.0e30f}) a.add(x);
  EXPECT_EQ(a.value(), 1.0);  // no term lost to a larger one
  ExactSum b;
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  b.add(big), b.add(big), b.add(tiny), b.add(-big);
  EXPECT_EQ(b.value(), static_cast<double>(big));
  ExactSum c;
  for (int n = 0; n < 1000; ++n) c.add(0.1f);
  EXPECT_EQ(c.value(), 1000.0 * static_cast<double>(0.1f));
  ExactSum e;
  e.add(-3.5f), e.add(1.25f);
  EXPECT_EQ(e.value(), -2.25);
  ExactSum z;
  EXPECT_TRUE(same_bits(z.value(), 0.0));
  ExactSum n;
  n.add(1.0f), n.add(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(n.value()));
}

// ---- the exact sums of the budgets (8-byte terms)

// Terms of sizes from 1e-30 to 1e30 and both signs, each large one with its negative, so
// the exact sum is the small known remainder; any order of the terms (any split among
// processes, any order of the steps) gives its bits.
TEST(Stages, ExactSum8DoesNotDependOnTheOrderOfItsTerms) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  std::uniform_int_distribution<int> expo(-100, 100);
  std::vector<double> t;
  for (int n = 0; n < 400; ++n) {
    const double x = std::ldexp(mant(gen), expo(gen));
    t.push_back(x), t.push_back(-x);
  }
  const double e = std::ldexp(1.0, -40);
  for (double x : {0.375, 0.0625, 3.0 * e, -e}) t.push_back(x);
  const double want = 0.4375 + 2.0 * e;
  for (int order = 0; order < 6; ++order) {
    std::shuffle(t.begin(), t.end(), gen);
    ExactSum8 s;
    for (double x : t) s.add(x);
    EXPECT_EQ(s.value(), want) << order;
  }
}

// The sum is rounded once, to nearest with ties to even; beyond the double range it is
// infinite; a term that is not finite makes it NaN.
TEST(Stages, ExactSum8RoundsOnce) {
  const double u = std::ldexp(1.0, -53);  // half a unit of 1
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* what;
    std::vector<double> terms;
    double want;
  };
  const Case cases[] = {
      {"tie to even (down)", {1.0, u}, 1.0},
      {"tie to even (up)", {1.0 + 2.0 * u, u}, 1.0 + 4.0 * u},
      {"just above the tie", {1.0, u, std::ldexp(1.0, -300)}, 1.0 + 2.0 * u},
      {"two halves make a unit", {1.0, u, u}, 1.0 + 2.0 * u},
      {"negative, just above the tie", {-1.0, -u, -std::ldexp(1.0, -300)}, -1.0 - 2.0 * u},
      {"below one by a tiny amount", {-1.0, 1.0e-300}, -1.0},
      {"cancelled giants", {1.0e300, 1.0, -1.0e300}, 1.0},
      {"over the range and back", {big, big, -big}, big},
      {"beyond the range", {big, big}, std::numeric_limits<double>::infinity()},
      {"beyond the range, negative", {-big, -big}, -std::numeric_limits<double>::infinity()},
      {"subnormal terms", {tiny, tiny, tiny}, 3.0 * tiny},
      {"mixed signs", {-3.5, 1.25}, -2.25},
      {"cancelled to zero", {tiny, -tiny, -0.0}, 0.0},
      {"empty", {}, 0.0},
  };
  for (const Case& c : cases) {
    ExactSum8 s;
    for (double x : c.terms) s.add(x);
    EXPECT_TRUE(same_bits(s.value(), c.want)) << c.what << ": " << s.value();
  }
  ExactSum8 a;
  for (int n = 0; n < 1000000; ++n) a.add(0.1);
  EXPECT_EQ(a.value(), 1.0e6 * 0.1);  // one rounding of the exact product
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity()}) {
    ExactSum8 n;
    n.add(1.0), n.add(bad);
    EXPECT_TRUE(std::isnan(n.value()));
  }
}

using ko5::test::ensure_mpi;

// A fold adds the exact sum of the terms since the last fold, rounded once, to the total,
// and starts the sums again from zero: a total folded at the same times takes the same bits.
TEST(Stages, ExactSum8FoldAddsTheRoundedSumOnceAndClears) {
  ensure_mpi();
  const double u = std::ldexp(1.0, -53);
  ExactSum8 s[3];
  double tot[3] = {5.0, 0.0, 1.0};
  s[0].add(1.0);
  s[1].add(1.0), s[1].add(u), s[1].add(u);  // term by term in 8 bytes this would stay 1
  s[2].add(std::numeric_limits<double>::quiet_NaN());
  ExactSum8::fold_to_root(s, tot, 3);
  EXPECT_EQ(tot[0], 6.0);
  EXPECT_EQ(tot[1], 1.0 + 2.0 * u);
  EXPECT_TRUE(std::isnan(tot[2]));
  for (const ExactSum8& x : s) EXPECT_TRUE(same_bits(x.value(), 0.0));
  tot[2] = 1.0;
  s[0].add(-2.0);
  ExactSum8::fold_to_root(s, tot, 3);
  EXPECT_EQ(tot[0], 4.0);
  EXPECT_EQ(tot[1], 1.0 + 2.0 * u);
  EXPECT_EQ(tot[2], 1.0);
}

}  // namespace
