/*
 * Checks the slow tendencies of the dynamics on a 4 x 3 x 6 grid against values from closed forms
 * or hand sums. Most tests build a SlowFixture, which sets the shared records parami and paramr,
 * allocates the model arrays and fills a resting 300 K base state. The test then writes the input
 * fields of one process, calls slow_tendencies and compares the tendencies, budgets or
 * diagnostics. Options that decide bounds or array sizes have to go through the fixture's
 * callback, while plain constants in paramr can be changed after construction. Halo points are
 * often preset to a marker value, so that a write outside the intended range shows up.
 */
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/slow_tend.hpp"
#include "io/history_vars.hpp"

using namespace ko5;

namespace {

// Written into output arrays before the call. Zero is a legitimate result at many points, so only
// a value such as this one tells "set to zero" from "not written".
constexpr float sentinel = -555.0f;

// One process of 4 x 3 x 6 points with the driver's arrays, a uniform grid (dx = dy = 1000,
// dz = 500) and a resting isentropic base state of 300 K. `set` chooses the options before
// the bounds are derived and the arrays allocated.
struct SlowFixture {
  Model m;
  RunState rs;
  // The order matters: options, then feature_bounds, then the allocations, then the fill. An
  // option changed after construction no longer affects the array bounds.
  explicit SlowFixture(const std::function<void(ParamI&)>& set = {}) {
    // The records are globals shared by the tests, so this comes first and the assignments below
    // build on its result.
    reset_records_for_subdomain(4, 3, 6);
    ParamI& p = parami;
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.bbc = p.tbc = 1;
    p.eqtset = 1;
    p.nrain = 1;
    p.nbud = 10;
    p.stat_out = 1;
    p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.numq = 1;
    p.npt = 1;
    // Runs after the defaults so that a test can override them (eqtset, bbc), and before the
    // moisture block so that imoist = 1 alone is enough to get the species set up.
    if (set) set(p);
    // Three species: index 1 is vapour, 2 is liquid and 3 is ice. The liquid range nql1..nql2 and
    // the solid range nqs1..nqs2 hold one species each. A numq chosen by the callback is
    // overwritten here.
    if (p.imoist == 1) {
      p.numq = 3;
      p.nqv = 1, p.nqc = 2, p.nqi = 3;
      p.nql1 = p.nql2 = 2, p.nqs1 = p.nqs2 = 3, p.iice = 1;
    }
    feature_bounds(rs);
    ParamR& r = paramr;
    r.dx = r.dy = 1000.0f;
    r.dz = 500.0f;
    r.rdz = 1.0f / r.dz;
    r.tsmall = 0.005f;
    r.qsmall = 1.0e-12f;
    r.rdalpha = 1.0f;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_diagnostics(rs, m);
    // The 2 s step enters the expected values as the factor 2.0 in the budgets and as dt in the
    // pressure and radiation checks.
    rs.dt = 2.0f;
    fill_grid_and_base();
  }

  // Needs the arrays allocated. Fields not named here, such as v0, ppi and the winds, stay as
  // allocated, and the tests count on zeros there.
  void fill_grid_and_base() {
    const ParamI& p = parami;
    Grid& g = m.grid;
    BaseState& b = m.base;
    // Unit metric factors drop out of the tendencies, so the expected values can leave them out.
    for (Field1* a : {&g.uh, &g.ruh, &g.vh, &g.rvh}) a->fill(1.0f);
    for (Field3* a : {&g.mh, &g.rmh, &g.mf, &g.rmf}) a->fill(1.0f);
    // One more face than cells, with face i = 1 at x = 0; face i = 3 is therefore at 2000 m, the
    // centre used by the momentum forcing tests.
    for (int i = p.ib; i <= p.ie + 1; ++i) g.xf(i) = (i - 1) * 1000.0f;
    for (int k = p.kb; k <= p.ke + 1; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) g.zf(i, j, k) = (k - 1) * 500.0f;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const float z = (k - 0.5f) * 500.0f;
          g.zh(i, j, k) = z;
          // Hydrostatic Exner function of an isentropic column, pi = 1 - g z / (cp theta). At k =
          // 1, z = 250 m gives pi = 0.99187, then a pressure of about 97180 Pa and a density of
          // about 1.138 kg/m3.
          const float pi = 1.0f - 9.81f * z / (1005.7f * 300.0f);
          const float prs = 1.0e5f * std::pow(pi, 1005.7f / 287.04f);
          // Density follows from the gas law with T = 300 pi, so pressure, density and temperature
          // agree. The pressure tendency tests need this: an inconsistent state would give a
          // tendency without heating.
          const float rho = prs / (287.04f * 300.0f * pi);
          b.th0(i, j, k) = 300.0f;
          b.pi0(i, j, k) = pi;
          b.prs0(i, j, k) = prs;
          b.rho0(i, j, k) = rho;
          // The face density is a copy of the level's own value, not an interpolation. Hence rhof
          // / rho is exactly 1 at the lower face of a cell, which the surface flux and TKE checks
          // use.
          b.rhof0(i, j, k) = rho;
          b.rrho0(i, j, k) = 1.0f / rho;
          m.state.rho(i, j, k) = rho;
          m.state.rrho(i, j, k) = 1.0f / rho;
          m.state.rhof(i, j, k) = rho;
        }
  }
};

// True for points the tendencies are expected to cover. The offsets extend the upper end for
// staggered fields: di = 1 admits the u faces i = 1..5, dk = 1 the w faces k = 1..7.
bool interior(int i, int j, int k, int di = 0, int dj = 0, int dk = 0) {
  const ParamI& p = parami;
  return i >= 1 && i <= p.ni + di && j >= 1 && j <= p.nj + dj && k >= 1 && k <= p.nk + dk;
}

// Visits all points of the array, halo included, and passes indices rather than values. The
// callback may therefore write to this array or to others, but any other array it indexes must
// cover the same bounds.
template <class F>
void each(const Field3& a, F f) {
  for (int k = a.lbound(3); k <= a.ubound(3); ++k)
    for (int j = a.lbound(2); j <= a.ubound(2); ++j)
      for (int i = a.lbound(1); i <= a.ubound(1); ++i) f(i, j, k);
}

TEST(SlowTendencies, RayleighDampingOnKnownColumns) {
  SlowFixture f;
  State& s = f.m.state;
  Grid& g = f.m.grid;
  paramr.rdalpha = 0.25f;
  // Varies in i, j and k, so averaging the wrong pair of neighbours changes the result. For
  // example tauh(0,1,2) = 0.003 + 0.02 + 0.0001 = 0.0231.
  each(g.tauh, [&](int i, int j, int k) {
    g.tauh(i, j, k) = 0.001f * (i + 3) + 0.01f * k + 1e-4f * j;
  });
  each(g.taus, [&](int i, int j, int k) { g.taus(i, j, k) = 0.002f * k; });
  each(g.tauf, [&](int i, int j, int k) { g.tauf(i, j, k) = 0.003f * k; });
  each(s.ua, [&](int i, int j, int k) { s.ua(i, j, k) = 5.0f + 0.5f * i; });
  each(f.m.base.u0, [&](int i, int j, int k) { f.m.base.u0(i, j, k) = 5.0f; });
  each(s.va, [&](int i, int j, int k) { s.va(i, j, k) = -1.0f * j; });
  each(s.wa, [&](int i, int j, int k) { s.wa(i, j, k) = 0.1f * k; });
  each(s.tha, [&](int i, int j, int k) { s.tha(i, j, k) = 0.5f - 0.1f * k; });
  // Covers the outputs checked below, so both the written range and the zeroing of the diagnostics
  // can be seen.
  for (Field3* a : {&s.utens, &s.vtens, &s.wtens, &s.thtens, &s.pptens, &s.uturb, &s.vturb,
                    &s.wturb, &s.udiff, &s.vdiff, &s.wdiff})
    a->fill(sentinel);

  // a step that writes the history, which reads the turbulence and implied-diffusion parts
  parami.output_uinterp = parami.output_vinterp = parami.output_winterp = 1;
  slow_tendencies(f.rs, f.m, true);

  // rdalpha times the one half of the two-point mean: tauh sits at cell centres, and a u or v face
  // takes the average of its two neighbours.
  const float ra = 0.25f * 0.5f;
  each(s.utens, [&](int i, int j, int k) {
    // The loop also visits the halo of utens, where i - 1 or i could leave the bounds of tauh. The
    // clamp only keeps those reads legal; at the faces that count, i = 1..5, it changes nothing.
    const float tau = g.tauh(i - 1 < -2 ? -2 : i - 1, j, k) + g.tauh(i > 7 ? 7 : i, j, k);
    // Compared for exact equality, so the grouping (tau times ra first, then the wind difference)
    // is part of the check. A different order of 4-byte products could differ in the last bit.
    const float want = interior(i, j, k, 1) ? -((s.ua(i, j, k) - 5.0f) * (tau * ra)) : sentinel;
    ASSERT_EQ(s.utens(i, j, k), want) << i << "," << j << "," << k;
  });
  each(s.vtens, [&](int i, int j, int k) {
    const float tau = g.tauh(i, j - 1 < -2 ? -2 : j - 1, k) + g.tauh(i, j > 6 ? 6 : j, k);
    const float want = interior(i, j, k, 0, 1) ? -((s.va(i, j, k) - 0.0f) * (tau * ra)) : sentinel;
    ASSERT_EQ(s.vtens(i, j, k), want) << i << "," << j << "," << k;
  });
  // w is damped at the ground and lid faces too, hence dk = 1. Its coefficient tauf already sits
  // on the w faces and needs no averaging.
  each(s.wtens, [&](int i, int j, int k) {
    const float want =
        interior(i, j, k, 0, 0, 1) ? -((g.tauf(i, j, k) * 0.25f) * s.wa(i, j, k)) : sentinel;
    ASSERT_EQ(s.wtens(i, j, k), want) << i << "," << j << "," << k;
  });
  each(s.thtens, [&](int i, int j, int k) {
    const float want =
        interior(i, j, k) ? -((g.taus(i, j, k) * 0.25f) * s.tha(i, j, k)) : sentinel;
    ASSERT_EQ(s.thtens(i, j, k), want) << i << "," << j << "," << k;
  });
  // A hand value: u point (1,1,2) between tauh 0.0231 and 0.0241, u - u0 = 0.5.
  EXPECT_NEAR(s.utens(1, 1, 2), -0.5 * (0.0231 + 0.0241) * 0.125, 1e-8);
  // Without turbulence the turbulence diagnostics are exactly zero everywhere; so is the
  // implied diffusion of winds without mass fluxes.
  for (const Field3* a : {&s.uturb, &s.vturb, &s.wturb, &s.udiff, &s.vdiff, &s.wdiff})
    for (float x : *a) ASSERT_EQ(x, 0.0f);
  // eqtset = 1: no diabatic pressure tendency, the halo untouched.
  each(s.pptens, [&](int i, int j, int k) {
    ASSERT_EQ(s.pptens(i, j, k), interior(i, j, k) ? 0.0f : sentinel);
  });
}

// The factor is 1 up to t1 and falls linearly to 0 at t2: at 150 s, 1 - 50 / 200 = 0.75. Only the
// two times in paramr are set, so no fixture is built.
TEST(SlowTendencies, RampOfTheMomentumForcing) {
  reset_records_for_subdomain(4, 3, 6);
  paramr.ufrc_t1 = 100.0f;
  paramr.ufrc_t2 = 300.0f;
  const std::vector<std::pair<double, float>> cases = {
      {0.0, 1.0f}, {99.999, 1.0f}, {100.0, 1.0f}, {150.0, 0.75f}, {200.0, 0.5f},
      {290.0, 0.05f}, {300.0, 0.0f}};
  for (const auto& [t, gamm] : cases) EXPECT_FLOAT_EQ(ufrc_ramp(t), gamm) << t;
  // Without a limit at 1 the line would give 1.000005 just before t1.
  EXPECT_EQ(ufrc_ramp(99.999), 1.0f);
}

struct ForcingCase {
  double mtime;
  int myid;
  float gamm;   // expected factor, 0 when the forcing has ended
  bool prints;
};

// Checks three things per case: only the centre face is forced, its strength follows the time
// ramp, and the message is printed by process 0 alone and only before the forcing has ended.
TEST(SlowTendencies, MomentumForcingShapeTimesAndPrint) {
  const std::vector<ForcingCase> cases = {
      {50.0, 0, 1.0f, true}, {200.0, 0, 0.5f, true}, {200.0, 1, 0.5f, false},
      {300.0, 0, 0.0f, false}, {400.0, 0, 0.0f, false}};
  for (const ForcingCase& c : cases) {
    SCOPED_TRACE(c.mtime);
    SlowFixture f([&](ParamI& p) {
      p.iinit = 10;
      p.myid = c.myid;
    });
    ParamR& r = paramr;
    r.ufrc_t1 = 100.0f, r.ufrc_t2 = 300.0f;
    r.ufrc_xc = 2000.0f;  // the face i = 3
    // The radius equals the grid spacing, so the neighbouring faces lie exactly on the edge of the
    // forcing and must stay at zero.
    r.ufrc_xrad = 1000.0f, r.ufrc_zrad = 1000.0f, r.ufrc_amp = 0.01f;
    f.rs.mtime = c.mtime;
    // Starts right before the call and is closed right after it, so the captured text holds only
    // what this call prints.
    testing::internal::CaptureStdout();
    slow_tendencies(f.rs, f.m, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("  mtime,gamm = ") != std::string::npos, c.prints) << out;
    const State& s = f.m.state;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni + 1; ++i) {
          const float z = (k - 1) * 500.0f;
          float want = 0.0f;
          if (i == 3 && z < 1000.0f) {  // |x| = xrad at i = 2, 4 and |z| = zrad at k = 3: none
            const double ch = std::cosh(2.5 * z / 1000.0);
            // On the axis the cosine in x is 1 and only the vertical shape is left. At z = 500 m,
            // cosh(1.25) squared is 3.566, giving 0.0028 at full strength and 0.0014 at half.
            want = static_cast<float>(0.01 / (ch * ch) * c.gamm);
          }
          EXPECT_NEAR(s.utens(i, j, k), want, 1e-8f) << i << "," << j << "," << k;
        }
  }
}

// The forcing's shape across a radius wider than the grid: cos(pi x / (2 xrad)) in x and
// 1/cosh^2(2.5 z / zrad) in z (closed form, 8 bytes), at every u face; only |x| < xrad and
// |z| < zrad are forced. 4-byte rounding of the cosines: largest gap measured 6e-10 of an
// amplitude of 0.01, tolerance 1e-8 (a 10 % change of the cosine's quarter period moves
// the face x = 2000 by 2e-3).
TEST(SlowTendencies, MomentumForcingCosineAndCoshShape) {
  SlowFixture f([](ParamI& p) { p.iinit = 10; });
  ParamR& r = paramr;
  r.ufrc_t1 = 100.0f, r.ufrc_t2 = 300.0f;
  r.ufrc_xc = 2000.0f, r.ufrc_xrad = 3000.0f, r.ufrc_zrad = 2200.0f, r.ufrc_amp = 0.01f;
  f.rs.mtime = 0.0;
  testing::internal::CaptureStdout();
  slow_tendencies(f.rs, f.m, false);
  // Closes the capture; the text is dropped because the printing has its own test.
  testing::internal::GetCapturedStdout();
  const double halfpi = 1.5707963267948966;
  for (int k = 1; k <= parami.nk; ++k)
    for (int i = 1; i <= parami.ni + 1; ++i) {
      // The five faces run from x = -2000 to 2000, all inside the radius. At i = 1 the cosine is
      // cos(60 degrees) = 0.5, so the ground value is 0.005. The top level, z = 2500 m, lies above
      // zrad and must be zero.
      const double x = (i - 1) * 1000.0 - 2000.0, z = (k - 1) * 500.0;
      double want = 0.0;
      if (std::fabs(x) < 3000.0 && z < 2200.0) {
        const double ch = std::cosh(2.5 * z / 2200.0);
        want = 0.01 * std::cos(halfpi * x / 3000.0) / (ch * ch);
      }
      EXPECT_NEAR(f.m.state.utens(i, 2, k), want, 1e-8) << i << "," << k;
    }
}

// The moist heat capacity at constant volume of the slow terms (eqtset = 2, imoist = 1),
// cvm = cv + cvv qv + cpl ql + cpi qi (cv = cp - Rd = 718.66, cvv = cpv - Rv = 1408.5,
// cpl = 4190, cpi = 2106), read by the dissipative heating (theta rate = heating /
// ((cp/cv) cvm pi)) and by the energy of the relaxation (cvm rho dT, dT = pi dth (1 + Rd/cv)
// at constant density); the dry value cv without moisture or with eqtset 1. Closed forms
// in 8 bytes; largest relative gap measured 5e-8 (rate and budget); tolerance 1e-5.
TEST(SlowTendencies, MoistHeatCapacityOfHeatingAndRelaxation) {
  struct Case {
    int eqtset, bbc;
    float qv, ql, qi;
  };
  const Case cases[] = {{2, 1, 0.0f, 0.0f, 0.0f},     {2, 1, 0.012f, 0.0f, 0.0f},
                        {2, 3, 0.008f, 0.004f, 0.0f},  {2, 1, 0.003f, 0.001f, 0.006f},
                        {1, 3, 0.008f, 0.004f, 0.003f}};
  const double cp = 1005.7, rd = 287.04, cv = cp - rd, cvv = 1870.0 - 461.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eqtset " << c.eqtset << " bbc " << c.bbc << " qv "
                                    << c.qv << " ql " << c.ql << " qi " << c.qi);
    // idiss and rterm are both on, so thtens holds the sum of heating and relaxation, while the
    // budget isolates the relaxation.
    SlowFixture f([&](ParamI& p) {
      p.imoist = 1, p.eqtset = c.eqtset, p.idiss = 1, p.rterm = 1, p.bbc = c.bbc;
    });
    State& s = f.m.state;
    Physics& ph = f.m.phys;
    const BaseState& b = f.m.base;
    each(ph.dissten, [&](int i, int j, int k) { ph.dissten(i, j, k) = 0.01f * k; });
    ph.ust.fill(0.3f), ph.znt.fill(0.1f);  // bbc = 3: the surface layer's dissipation at k = 1
    s.tha.fill(3.0f);  // relaxation at its limit of 2 K per day
    each(s.tha, [&](int i, int j, int k) {
      s.qa(i, j, k, 1) = c.qv, s.qa(i, j, k, 2) = c.ql, s.qa(i, j, k, 3) = c.qi;
    });
    slow_tendencies(f.rs, f.m, false);
    // For qv = 0.012 alone this is 718.66 + 16.90 = 735.56, about 2.4 % above the dry value and
    // far outside the 1e-5 tolerance. With eqtset 1 the water contents must have no effect.
    const double cvm =
        c.eqtset == 2 ? cv + cvv * c.qv + 4190.0 * c.ql + 2106.0 * c.qi : cv;
    const double cpm = c.eqtset == 2 ? cp / cv * cvm : cp;
    const double rate = -2.0 / 86400.0;
    double energy = 0.0;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          const double pi = b.pi0(i, j, k) + s.ppi(i, j, k);
          // Away from the surface layer this is the mean of the faces k and k + 1: 0.5 (0.01 k +
          // 0.01 (k + 1)) = 0.005 (2 k + 1), so 0.015 at k = 1.
          const double eps = c.bbc == 3 && k == 1 ? std::log(500.1 / 0.1) * 0.027 / (0.4 * 500.0)
                                                  : 0.005 * (2 * k + 1);
          const double heat = eps / (cpm * pi);
          // Heating and relaxation have opposite signs and may nearly cancel, so the tolerance
          // scales with the sum of their sizes rather than with the net rate.
          EXPECT_NEAR(s.thtens(i, j, k), rate + heat, 1e-5 * (heat - rate)) << i << j << k;
          // Only the relaxation is summed: budget 10 is expected to leave out the dissipative
          // heating, although both are in thtens.
          energy += rate * pi * (1.0 + rd / cv) * cvm * s.rho(i, j, k);
        }
    // Turns the sum of rates per volume into an energy: time step times dx dy dz.
    energy *= 2.0 * 1000.0 * 1000.0 * 500.0;
    EXPECT_NEAR(s.budsum(10).value(), energy, 1e-5 * std::fabs(energy));
  }
}

struct RtermCase {
  float tha;
  double rate;
};

// Up to 1 K the rate is -theta' / 43200 s; beyond that it stays at 2 K per day, which is the same
// 1 / 43200 K/s, so the two branches join. The 1.01 K case would give 2.338e-5 if it were not
// limited.
TEST(SlowTendencies, RadiativeRelaxationRatesAndBudget) {
  const std::vector<RtermCase> cases = {
      {1.0f, -1.0 / 43200.0},     {0.5f, -0.5 / 43200.0}, {-1.0f, 1.0 / 43200.0},
      {1.01f, -2.3148148e-5},     {3.0f, -2.3148148e-5},  {-2.0f, 2.3148148e-5},
      {0.0f, 0.0}};
  for (const RtermCase& c : cases) {
    SCOPED_TRACE(c.tha);
    SlowFixture f([](ParamI& p) { p.rterm = 1; });
    State& s = f.m.state;
    s.tha.fill(c.tha);
    slow_tendencies(f.rs, f.m, false);
    double energy = 0.0;
    const BaseState& b = f.m.base;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          ASSERT_NEAR(s.thtens(i, j, k), c.rate, 1e-12);
          const double pi = b.pi0(i, j, k);
          // cv dT at constant density: dT = pi dth (1 + Rd/cv)
          energy += c.rate * pi * (1.0 + 0.39941) * 718.66 * s.rho(i, j, k);
        }
    energy *= 2.0 * 1000.0 * 1000.0 * 500.0;
    // The small absolute term is for theta' = 0, where the expected energy and thus the relative
    // tolerance are zero.
    EXPECT_NEAR(s.budsum(10).value(), energy, 1e-5 * std::fabs(energy) + 1e-6);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(s.budsum(n).value(), 0.0);
  }
}

// slow_tendencies changes the tendencies but not theta' itself, so a second call adds the same
// amount. The budget is a running total and is not cleared at entry.
TEST(SlowTendencies, BudgetsAccumulateOverSteps) {
  SlowFixture f([](ParamI& p) { p.rterm = 1; });
  f.m.state.tha.fill(2.0f);
  slow_tendencies(f.rs, f.m, false);
  const double once = f.m.state.budsum(10).value();
  slow_tendencies(f.rs, f.m, false);
  // Warm air relaxes towards the base state and loses energy, hence the negative sign checked
  // next.
  EXPECT_DOUBLE_EQ(f.m.state.budsum(10).value(), 2.0 * once);
  EXPECT_LT(once, 0.0);
}

struct PressureCase {
  const char* name;
  int eqtset, imoist;
  float tha;      // theta' at i = 2 (thtens = -tha with taus = rdalpha = 1)
  float qvten;    // boundary-layer vapour tendency at i = 2
  bool nonzero;   // pptens at i = 2 away from 0 (column 1 has no tendency at all)
};

// Pressure responds to heating and added vapour at constant density, and only with eqtset 2. In
// the cases with both tendencies tiny the formula would give a small value, yet exactly 0 is
// expected.
TEST(SlowTendencies, DiabaticPressureTendencyForms) {
  const std::vector<PressureCase> cases = {
      {"eqtset 1", 1, 0, 0.5f, 0.0f, false},
      {"dry, large", 2, 0, 0.5f, 0.0f, true},
      {"dry, below threshold", 2, 0, 2.4e-7f, 0.0f, false},
      {"moist, theta", 2, 1, 0.5f, 0.0f, true},
      {"moist, vapour only", 2, 1, 0.0f, 1.0e-3f, true},
      {"moist, both small", 2, 1, 2.4e-7f, 1.0e-13f, false},
  };
  for (const PressureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlowFixture f([&](ParamI& p) {
      p.eqtset = c.eqtset;
      p.imoist = c.imoist;
      // The vapour tendency is fed in through qvpten, which is a boundary-layer input, so that
      // scheme's switch must be on.
      if (c.imoist == 1) p.ipbl = 1;
    });
    State& s = f.m.state;
    const BaseState& b = f.m.base;
    f.m.grid.taus.fill(1.0f);
    s.pptens.fill(sentinel);
    const float qv = 0.01f;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j) {
        // Only column 2 is perturbed. Column 1 keeps the base state and serves as the control that
        // must give exactly 0.
        s.tha(2, j, k) = c.tha;
        if (c.imoist == 1) {
          for (int i = parami.ib; i <= parami.ie; ++i) s.qa(i, j, k, 1) = qv;
          f.m.phys.qvpten(2, j, k) = c.qvten;
        }
      }
    // a moist base state consistent with its density
    if (c.imoist == 1)
      each(s.ppi, [&](int i, int j, int k) {
        // Vapour raises the gas constant, so at unchanged density the Exner function has to be
        // higher than pi0. This ppi closes the gas law at 300 K, with exponent Rd / cv = 0.39941.
        s.ppi(i, j, k) =
            std::pow((287.04f + 461.5f * qv) * 300.0f * s.rho(i, j, k) * 1e-5f, 0.39941f) -
            b.pi0(i, j, k);
      });
    slow_tendencies(f.rs, f.m, false);
    const double dt = 2.0;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j) {
        EXPECT_EQ(s.pptens(1, j, k), 0.0f);
        // The change of theta over one step. With theta' = 0.5 it is -1, so the new theta is 299.5
        // K. In the dry case at k = 1 the Exner function then falls by about 6.6e-4, a tendency
        // near -3.3e-4 per second.
        const double x = -dt * c.tha;
        const double y = dt * c.qvten;
        const double rd = 287.04 + (c.imoist == 1 ? 461.5 * (y + qv) : 0.0);
        const double pin = std::pow(rd * (300.0 + c.tha + x) * s.rho(2, j, k) * 1e-5, 0.39941);
        const double want = (pin - b.pi0(2, j, k) - s.ppi(2, j, k)) / dt;
        if (c.nonzero) {
          // The result is a small difference of two nearly equal 4-byte numbers, which costs
          // digits; hence 2e-3 rather than the 1e-5 used elsewhere.
          EXPECT_NEAR(s.pptens(2, j, k), want, 2e-3 * std::fabs(want)) << j << "," << k;
          EXPECT_NE(s.pptens(2, j, k), 0.0f);
        } else {
          EXPECT_EQ(s.pptens(2, j, k), 0.0f);
        }
      }
    EXPECT_EQ(s.pptens(0, 1, 1), sentinel);
    EXPECT_EQ(s.pptens(1, 1, parami.nk + 1), sentinel);
  }
}

// Order check: with eqtset 2 the pressure term is built from the tendencies present at that
// moment. If qtten were added to thtens beforehand, pptens would hold a heating response on top of
// the carried 1e-3.
TEST(SlowTendencies, CarriedMicrophysicsTendenciesAreAddedAfterThePressureTerm) {
  SlowFixture f([](ParamI& p) {
    p.eqtset = 2;
    p.imoist = 1;
  });
  State& s = f.m.state;
  s.qpten.fill(1.0e-3f);
  s.qtten.fill(2.0e-3f);
  s.qvten.fill(3.0e-6f);
  s.qcten.fill(4.0e-6f);
  slow_tendencies(f.rs, f.m, false);
  for (int k = 1; k <= parami.nk; ++k)
    for (int j = 1; j <= parami.nj; ++j)
      for (int i = 1; i <= parami.ni; ++i) {
        // at rest the slow terms vanish, so pptens holds only the carried term
        ASSERT_EQ(s.pptens(i, j, k), 1.0e-3f);
        ASSERT_EQ(s.thtens(i, j, k), 2.0e-3f);
        // The carried vapour and cloud tendencies go to species 1 and 2; ice has none and stays at
        // zero.
        ASSERT_EQ(s.qtens(i, j, k, 1), 3.0e-6f);
        ASSERT_EQ(s.qtens(i, j, k, 2), 4.0e-6f);
        ASSERT_EQ(s.qtens(i, j, k, 3), 0.0f);
      }
}

TEST(SlowTendencies, BoundaryLayerTendencies) {
  SlowFixture f([](ParamI& p) {
    p.imoist = 1;
    p.ipbl = 1;
  });
  State& s = f.m.state;
  Physics& ph = f.m.phys;
  // Filled in the halo as well, because the outer faces i = 1 and i = 5 average with a column
  // outside the interior.
  each(ph.upten, [&](int i, int j, int k) { ph.upten(i, j, k) = 1.0f * i; });
  each(ph.vpten, [&](int i, int j, int k) { ph.vpten(i, j, k) = 2.0f * j; });
  ph.thpten.fill(1e-4f);
  ph.qvpten.fill(1e-7f);
  ph.qcpten.fill(2e-7f);
  ph.qipten.fill(3e-7f);
  s.qtens.fill(sentinel);
  slow_tendencies(f.rs, f.m, false);
  for (int k = 1; k <= parami.nk; ++k)
    for (int j = 1; j <= parami.nj; ++j) {
      // Mean of the two neighbouring cells: ((i - 1) + i) / 2 = i - 0.5. These values are exact in
      // 4 bytes, so equality can be asked for.
      for (int i = 1; i <= parami.ni + 1; ++i) ASSERT_EQ(s.utens(i, j, k), i - 0.5f);
      for (int i = 1; i <= parami.ni; ++i) {
        ASSERT_EQ(s.thtens(i, j, k), 1e-4f);
        ASSERT_EQ(s.qtens(i, j, k, 1), 1e-7f);
        ASSERT_EQ(s.qtens(i, j, k, 2), 2e-7f);
        ASSERT_EQ(s.qtens(i, j, k, 3), 3e-7f);
      }
    }
  // The same averaging in j: (2 (j - 1) + 2 j) / 2 = 2 j - 1.
  for (int j = 1; j <= parami.nj + 1; ++j) EXPECT_EQ(s.vtens(1, j, 1), 2.0f * j - 1.0f);
  EXPECT_EQ(s.qtens(0, 1, 1, 1), sentinel);
  EXPECT_EQ(s.wtens(1, 1, 1), 0.0f);  // no boundary-layer term for w
}

// Runs with two lower boundary types: with bbc = 3 the lowest level takes its dissipation from the
// surface layer's ust and znt, otherwise from the dissten faces like the levels above.
TEST(SlowTendencies, DissipativeHeatingAndItsDiagnostic) {
  for (int bbc : {1, 3}) {
    SCOPED_TRACE(bbc);
    SlowFixture f([&](ParamI& p) {
      p.idiss = 1;
      p.bbc = bbc;
      p.output_dissheat = 1;
    });
    State& s = f.m.state;
    Physics& ph = f.m.phys;
    const BaseState& b = f.m.base;
    each(ph.dissten, [&](int i, int j, int k) { ph.dissten(i, j, k) = 0.01f * k; });
    ph.ust.fill(0.3f);
    ph.znt.fill(0.1f);
    // a column with far smaller heating, stored as 0 in the diagnostic
    for (int k = 1; k <= parami.nk + 1; ++k) ph.dissten(4, 3, k) = 1e-12f;
    slow_tendencies(f.rs, f.m, true);
    // A view of the one slot of tdiag that holds the heating diagnostic; it is read after the call
    // that fills it.
    const View<float, 3> td = ph.tdiag.slab(parami.td_diss);
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i) {
          double want;
          if (bbc == 3 && k == 1) {
            // Logarithmic wind profile: ln(z / znt) ust^3 / (0.4 z) with ust^3 = 0.027. This gives
            // 8.517 x 0.000135 = 0.00115, against 0.015 from the face mean, so a mixed-up branch
            // is obvious.
            want = std::log((500.0 + 0.1) / 0.1) * 0.027 / (0.4 * 500.0);
          } else {
            want = 0.5 * (ph.dissten(i, j, k) + ph.dissten(i, j, k + 1));
          }
          want /= 1005.7 * b.pi0(i, j, k);
          EXPECT_NEAR(s.thtens(i, j, k), want, 1e-5 * want) << i << "," << j << "," << k;
          // Column (4,3) has a heating near 1e-15 K/s. It is still applied to theta, but the
          // diagnostic shows exactly 0. With bbc = 3 its lowest level is heated from ust instead
          // and does not fall below the limit.
          if (std::fabs(want) < 1e-14) {
            EXPECT_EQ(td(i, j, k), 0.0f);
          } else {
            EXPECT_EQ(td(i, j, k), s.thtens(i, j, k));
          }
        }
  }
}

// Budget 9 takes the energy brought in by the surface heat and vapour fluxes, which act only on
// the lowest level.
TEST(SlowTendencies, SurfaceEnergyBudget) {
  SlowFixture f([](ParamI& p) { p.imoist = 1; });
  f.rs.dosfcflx = true;
  State& s = f.m.state;
  const BaseState& b = f.m.base;
  const Grid& g = f.m.grid;
  f.m.phys.thflux.fill(0.1f);
  f.m.phys.qvflux.fill(1e-5f);
  const float qv = 0.01f, qc = 1e-3f, qi = 5e-4f;
  each(s.tha, [&](int i, int j, int k) {
    s.qa(i, j, k, 1) = qv, s.qa(i, j, k, 2) = qc, s.qa(i, j, k, 3) = qi;
  });
  slow_tendencies(f.rs, f.m, false);
  double sum = 0.0;
  for (int j = 1; j <= parami.nj; ++j)
    for (int i = 1; i <= parami.ni; ++i) {
      // Converts a surface flux into a rate for the lowest cell by dividing by its depth: 0.1 /
      // 500 = 2e-4 K/s for theta and 2e-8 per second for vapour.
      const double c = 1.0 / 500.0;  // rhof0/rho0 = 1, mh = 1
      const double dth = 0.1 * c, dqv = 1e-5 * c;
      const double pi = b.pi0(i, j, 1), th = 300.0;
      // At constant density the Exner function rises with both vapour and theta; 0.62197185 is Rd
      // / Rv. The temperature change then has a part from theta and a part from this pressure
      // response.
      const double dpi = 0.39941 * pi * (dqv / (qv + 0.62197185) + dth / th);
      const double dT = dth * pi + dpi * th;
      const double vol = s.rho(i, j, 1);
      // Per unit volume: warming of vapour and dry air, the internal energy of the added vapour,
      // its potential energy g z, and the warming of liquid and ice.
      sum += ((1408.5 * qv) * dT + dT * 718.66 + (th * pi * 1408.5) * dqv +
              dqv * (g.zh(i, j, 1) * 9.81)) * vol +
             qc * 4190.0 * vol * dT + qi * 2106.0 * vol * dT;
    }
  const double want = sum * 2.0 * 1000.0 * 1000.0 * 500.0;
  EXPECT_NEAR(s.budsum(9).value(), want, 1e-5 * want);
  EXPECT_EQ(s.budsum(10).value(), 0.0);
  // without surface fluxes nothing is added
  f.rs.dosfcflx = false;
  // The budget keeps its earlier total, so finding the same value again shows that this call added
  // nothing.
  slow_tendencies(f.rs, f.m, false);
  EXPECT_NEAR(s.budsum(9).value(), want, 1e-5 * want);
}

// swten and lwten are temperature rates, here 0.04 K/s together. At constant density heating also
// raises the pressure, so theta gains less than T / pi would suggest: about 0.0288 K/s at the
// lowest level.
TEST(SlowTendencies, RadiativeHeatingAtConstantDensity) {
  SlowFixture f([](ParamI& p) {
    p.imoist = 1;
    p.radopt = 1;
  });
  State& s = f.m.state;
  const BaseState& b = f.m.base;
  f.m.phys.swten.fill(0.05f);
  f.m.phys.lwten.fill(-0.01f);
  slow_tendencies(f.rs, f.m, false);
  for (int k = 1; k <= parami.nk; ++k) {
    const double pi = b.pi0(1, 1, k), rho = s.rho(1, 1, k);
    const double tn = pi * 300.0 + 0.04 * 2.0;
    // Exner function of the heated air from the gas law, with exponent Rd / cp. No vapour is set,
    // so the dry gas constant applies although imoist = 1.
    const double pin = std::pow(287.04 * rho * tn * 1e-5, 0.28541315);
    const double want = (tn / pin - 300.0) / 2.0;
    EXPECT_NEAR(s.thtens(1, 1, k), want, 2e-3 * std::fabs(want)) << k;
    EXPECT_GT(s.thtens(1, 1, k), 0.0f);
  }
}

// Clear-sky rates of a few K/day at a 1 s step, on a state whose density is off the
// equation of state by 0.1 % (as a running model's is): the applied theta tendency is the
// heating itself, equal to the sum of the history's swten and lwten within 1 % and to the
// closed form theta ((1 + H dt / T)^(1 - kappa) - 1) / dt (8 bytes, beside the table); a
// zero rate (night) adds exactly nothing and gives a history swten of exactly 0.
TEST(SlowTendencies, RadiativeHeatingFromTheRateAtOneSecond) {
  struct C {
    float sw, lw;  // K/day
  } cases[] = {{2.0f, -1.5f}, {0.0f, -2.0f}, {0.5f, 0.0f}, {0.0f, 0.0f}};
  for (const C& c : cases) {
    SlowFixture f([](ParamI& p) {
      p.imoist = 1;
      p.radopt = 1;
      p.maxk = p.nk;  // history levels
    });
    f.rs.dt = 1.0f;
    State& s = f.m.state;
    Physics& ph = f.m.phys;
    const BaseState& b = f.m.base;
    each(s.rho, [&](int i, int j, int k) { s.rho(i, j, k) *= 1.001f; });
    each(s.tha, [&](int i, int j, int k) { s.tha(i, j, k) = 0.37f * static_cast<float>(k); });
    ph.swten.fill(0.0f);
    ph.lwten.fill(0.0f);
    slow_tendencies(f.rs, f.m, false);
    // Holds the tendencies from a call with zero radiation. Subtracting them later leaves the
    // radiative part alone. Its bounds are the interior only, so the comparison loop over it skips
    // the halo.
    Field3 base;
    base.allocate({Bounds{1, parami.ni}, Bounds{1, parami.nj}, Bounds{1, parami.nk}});
    each(base, [&](int i, int j, int k) { base(i, j, k) = s.thtens(i, j, k); });
    ph.swten.fill(c.sw / 86400.0f);
    ph.lwten.fill(c.lw / 86400.0f);
    // The second call starts its tendencies afresh rather than adding to the first, otherwise the
    // difference would contain the other terms once more.
    slow_tendencies(f.rs, f.m, false);
    Field3 hsw, hlw;
    hsw.allocate({Bounds{1, parami.ni}, Bounds{1, parami.nj}, Bounds{1, parami.nk}});
    hlw.allocate({Bounds{1, parami.ni}, Bounds{1, parami.nj}, Bounds{1, parami.nk}});
    // The last argument is the time step and must match rs.dt. Shortwave and longwave are
    // converted separately, as the history needs them.
    rad_theta_tendency(hsw, ph.swten, b.pi0, s.ppi, b.th0, s.tha, 1.0f);
    rad_theta_tendency(hlw, ph.lwten, b.pi0, s.ppi, b.th0, s.tha, 1.0f);
    const double h = (static_cast<double>(c.sw) + c.lw) / 86400.0;
    each(base, [&](int i, int j, int k) {
      const double applied = static_cast<double>(s.thtens(i, j, k)) - base(i, j, k);
      const double theta = 300.0 + static_cast<double>(s.tha(i, j, k));
      const double t = static_cast<double>(b.pi0(i, j, k)) * theta;
      // No division by dt, as it is 1 s. For a net 0.5 K/day this is about 4.2e-6 K at k = 1, less
      // than one 4-byte step of 300 K (3e-5 K), so differencing two rounded values of theta could
      // not resolve it.
      const double want = theta * (std::pow(1.0 + h / t, 1.0 - 0.28541315) - 1.0);
      // The conversion is slightly nonlinear, so the two parts add up to the combined rate only
      // approximately; the 1 % tolerance leaves room for that.
      const double hist = static_cast<double>(hsw(i, j, k)) + hlw(i, j, k);
      if (h == 0.0) {
        EXPECT_EQ(s.thtens(i, j, k), base(i, j, k)) << k;
      } else {
        EXPECT_NEAR(applied, want, 0.01 * std::fabs(want)) << c.sw << " " << c.lw << " " << k;
        EXPECT_NEAR(applied, hist, 0.01 * std::fabs(hist)) << c.sw << " " << c.lw << " " << k;
      }
      if (c.sw == 0.0f) {
        EXPECT_EQ(hsw(i, j, k), 0.0f) << k;
      }
    });
  }
}

struct TkeCase {
  int tconfig;
  float want;  // with khv nm = 0.2, dissten = 0.1, kmv = 2, kmh = 3, defv = 0.5, defh = -0.2
};

TEST(SlowTendencies, TkeProductionByShearConfiguration) {
  // The common part is -(khv nm + dissten) = -0.3. Configuration 1 adds kmv (defv + defh) = 0.6
  // and ends at 0.3; configuration 2 adds only kmv defv = 1.0 and ends at 0.7. For 0 and 3 no
  // shear production is expected.
  const std::vector<TkeCase> cases = {
      {1, -0.3f + 2.0f * 0.3f}, {2, -0.3f + 0.5f * 2.0f}, {0, -0.3f}, {3, -0.3f}};
  for (const TkeCase& c : cases) {
    SCOPED_TRACE(c.tconfig);
    SlowFixture f([&](ParamI& p) {
      p.iturb = 1;
      p.tconfig = c.tconfig;
    });
    Physics& ph = f.m.phys;
    ph.khv.fill(0.4f);
    ph.nm.fill(0.5f);
    ph.dissten.fill(0.1f);
    ph.kmv.fill(2.0f);
    ph.kmh.fill(3.0f);
    ph.defv.fill(0.5f);
    ph.defh.fill(-0.2f);
    State& s = f.m.state;
    s.tketens.fill(sentinel);
    slow_tendencies(f.rs, f.m, false);
    each(s.tketens, [&](int i, int j, int k) {
      // TKE sits on the w faces and is updated at the inner ones only, k = 2..6. The ground face
      // and the top face must keep the marker.
      if (interior(i, j, k) && k >= 2) {
        ASSERT_NEAR(s.tketens(i, j, k), c.want, 1e-6f) << i << "," << j << "," << k;
      } else {
        ASSERT_EQ(s.tketens(i, j, k), sentinel) << i << "," << j << "," << k;
      }
    });
    // face coefficients of the scalar turbulence: khv mf rhof mh / rho, faces below and above
    const State& st = f.m.state;
    // The lower face has rhof / rho = 1 and keeps 0.4. The upper one carries the density of level
    // 4 over that of level 3, so it is slightly smaller, and swapped faces would be noticed.
    EXPECT_FLOAT_EQ(f.m.base.dum7(2, 2, 3), 0.4f);
    EXPECT_FLOAT_EQ(f.m.base.dum8(2, 2, 3), 0.4f * st.rhof(2, 2, 4) / st.rho(2, 2, 3));
  }
}

}  // namespace
