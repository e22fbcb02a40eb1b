// Flux-form advection on small one-process fixtures: the face formulas, the vertical face
// sets on a linear profile, constant fields under divergent flow, convergence round a
// periodic channel, WENO on a step, sixth-order diffusion, the momentum edge points, and
// the open-edge inflow rule with its lateral budget.
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "advection/advection.hpp"
#include "advection/face_formulas.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/rk_stages.hpp"

using namespace ko5;

namespace {

// Exercises the advection routines at two levels: face rules on hand-made six-value stencils, then
// advs, advu, advv and advw on a small box built by Fix. Fix writes the shared records parami,
// paramr and paraml, so a test sets its switches after building the box and works with one box at
// a time. The usual path is to set the winds, form mass fluxes and divergence from them, fill the
// advected field with its halo, clear the tendency, call the routine and compare with a closed
// form or a second run. Fluxes and divergence have to be formed again whenever the winds change,
// because the expected values are built from them too. Many tests also require a term to exceed a
// small floor, so that a field of zeros cannot pass.
constexpr double kPi = 3.14159265358979323846;

// ---- face formulas

// Cell means of a polynomial over the cells m-3..m+2 of a face at x = 0 (cell m-1 is
// [-1, 0]), so the exact face value is the polynomial at 0.
std::vector<float> poly_stencil(const std::vector<double>& c) {
  // The mean of x^n over the unit cell [o, o+1] is ((o+1)^(n+1) - o^(n+1)) / (n+1), summed with
  // the coefficients. With {1.0, 0.25} the cell left of the face gets 0.875 and the cell right of
  // it 1.125, whose average is the face value 1.0. Entry 3 of the result is cell m, so callers
  // pass data() + 3 and may reach back to [-3] and forward to [2].
  std::vector<float> s;
  for (int o = -3; o <= 2; ++o) {
    double v = 0.0;
    for (std::size_t n = 0; n < c.size(); ++n)
      v += c[n] * (std::pow(o + 1.0, n + 1.0) - std::pow(static_cast<double>(o), n + 1.0)) /
           (n + 1.0);
    s.push_back(static_cast<float>(v));
  }
  return s;
}

// One row of the rule table: a face rule, the polynomial whose cell means it is fed, the flux U
// and the tolerance. The first coefficient is the polynomial's value at x = 0, so U * poly[0] is
// the flux expected.
struct FaceCase {
  std::string name;
  std::function<float(float, const float*)> rule;  // U, pointer at s(m)
  std::vector<double> poly;
  float U;
  double tol;
};

TEST(FaceFormulas, TableOfRulesOnPolynomialsOfTheirOrder) {
  const double e = 1.0e-16;
  // The wrappers give all six rules one signature. The stride is 1 because the stencil is a plain
  // contiguous array; F3 also needs its epsilon, and F6 takes two weights and just the two cells
  // beside the face.
  auto F1 = [](float U, const float* p) { return face::f1(U, p, 1); };
  auto F2 = [](float U, const float* p) { return face::f2(U, p, 1); };
  auto F3 = [e](float U, const float* p) { return face::f3(U, p, 1, e); };
  auto F4 = [](float U, const float* p) { return face::f4(U, p, 1); };
  auto F5 = [](float U, const float* p) { return face::f5(U, p, 1); };
  auto F6 = [](float U, const float* p) { return face::f6(U, 0.5f, 0.5f, p[-1], p[0]); };
  // Rules built on cell means reproduce a polynomial one degree below the number of cells they
  // use: five cells for F1 reach degree 4, six for F2 reach degree 5. A polynomial of higher
  // degree would leave a truncation error far above the tolerance.
  const std::vector<double> quartic{0.3, -0.7, 0.2, 0.05, -0.01};
  const std::vector<double> quintic{0.3, -0.7, 0.2, 0.05, -0.01, 0.002};
  const std::vector<FaceCase> cases = {
      {"F1 quartic, U > 0", F1, quartic, 2.5f, 1e-6},
      {"F1 quartic, U < 0", F1, quartic, -2.5f, 1e-6},
      {"F1 quartic, U = 0", F1, quartic, 0.0f, 0.0},
      {"F2 quintic, U > 0", F2, quintic, 1.5f, 1e-6},
      {"F2 quintic, U < 0", F2, quintic, -1.5f, 1e-6},
      {"F3 linear, U > 0", F3, {1.0, 0.25}, 3.0f, 1e-6},
      {"F3 linear, U < 0", F3, {1.0, 0.25}, -3.0f, 1e-6},
      {"F4 quadratic, U > 0", F4, {0.5, 0.3, -0.2}, 1.0f, 1e-6},
      {"F4 quadratic, U < 0", F4, {0.5, 0.3, -0.2}, -1.0f, 1e-6},
      {"F5 cubic, U > 0", F5, {0.5, 0.3, -0.2, 0.1}, 1.0f, 1e-6},
      {"F5 cubic, U < 0", F5, {0.5, 0.3, -0.2, 0.1}, -1.0f, 1e-6},
      {"F6 linear", F6, {0.5, 0.3}, -2.0f, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> s = poly_stencil(c.poly);
    const double exact = c.U * c.poly[0];
    const float got = c.rule(c.U, s.data() + 3);
    // The tolerance is relative for fluxes larger than 1 and absolute below that: F1 with U = 2.5
    // expects 0.75 and may miss by 1e-6. The U = 0 row has tolerance 0, so its result must be
    // exactly zero.
    EXPECT_NEAR(got, exact, c.tol * std::max(1.0, std::fabs(exact)));
  }
  // One order too low: F4 misses a cubic, F1 a quintic.
  const std::vector<float> cub = poly_stencil({0.0, 0.0, 0.0, 1.0});
  // On x^3 the cells m-2, m-1 and m hold -3.75, -0.25 and 0.25. F4's weights -1, 5, 2 over 6 turn
  // them into (3.75 - 1.25 + 0.5) / 6 = 0.5, where the exact face value is 0. This shows that the
  // polynomial table can tell the orders apart.
  EXPECT_GT(std::fabs(face::f4(1.0f, cub.data() + 3, 1)), 1e-3);
  const std::vector<float> qui = poly_stencil({0.0, 0.0, 0.0, 0.0, 0.0, 1.0});
  // The same check for F1 on x^5: its five weights over 60 give -2 where the exact face value is
  // 0.
  EXPECT_GT(std::fabs(face::f1(1.0f, qui.data() + 3, 1)), 1e-3);
}

TEST(FaceFormulas, StencilSideAndSpecialCases) {
  // Stencil points m-3..m+2 as 1, 10, 100, 1000, 10000, 100000: the upwind side is visible.
  const float s[6] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f};
  const float* p = s + 3;
  // U = 60 cancels the divisor 60 of the weights, so each term is a whole weight times one power
  // of ten. Positive U reads m-3..m+1 with weights 2, -13, 47, 27, -3; negative U reads m+2 down
  // to m-2 with the same weights mirrored. A stencil shifted by one cell would change the sum by a
  // large factor.
  EXPECT_FLOAT_EQ(face::f1(60.0f, p, 1), 2.0f - 130.0f + 4700.0f + 27000.0f - 30000.0f);
  EXPECT_FLOAT_EQ(face::f1(-60.0f, p, 1), -(200000.0f - 130000.0f + 47000.0f + 2700.0f - 30.0f));
  // U = 6 cancels F4's divisor 6 in the same way. Upward flow takes m-2, m-1, m with weights -1,
  // 5, 2; for U = -6 the cells are m-1, m, m+1 with weights 2, 5, -1.
  EXPECT_FLOAT_EQ(face::f4(6.0f, p, 1), -10.0f + 500.0f + 2000.0f);
  EXPECT_FLOAT_EQ(face::f4(-6.0f, p, 1), -(200.0f + 5000.0f - 10000.0f));
  // Zero flux: positive stencil, zero result.
  EXPECT_EQ(face::f1(0.0f, p, 1), 0.0f);
  EXPECT_EQ(face::f3(0.0f, p, 1, 1e-16), 0.0f);

  // WENO shortcut: a stencil below min(weps, 1e-20) carries nothing with pdflag...
  const float tiny[6] = {1e-22f, 5e-21f, 2e-22f, 9e-21f, 1e-23f, 3e-21f};
  // The largest entry is 9e-21, just under the 1e-20 threshold, so f3pd returns zero. Lowering the
  // epsilon to 1e-30 lowers the threshold with it; the entries then lie above it and f3pd must
  // agree with f3 to the last bit.
  EXPECT_EQ(face::f3pd(1.0f, tiny + 3, 1, 1e-20), 0.0f);
  EXPECT_NE(face::f3(1.0f, tiny + 3, 1, 1e-30), 0.0f);
  EXPECT_EQ(face::f3pd(1.0f, tiny + 3, 1, 1e-30), face::f3(1.0f, tiny + 3, 1, 1e-30));
  // ... and a zero field gives zero through the full formula as well.
  const float zero[6] = {0, 0, 0, 0, 0, 0};
  // With all values zero the smoothness measures vanish, and the epsilon in the denominators is
  // what keeps the weights from becoming 0/0.
  EXPECT_EQ(face::f3(1.0f, zero + 3, 1, 1e-20), 0.0f);

  // F7: equal gradients give the linear extrapolation (phi = 0.5), a flat downwind side
  // gives first-order upwind (phi = 0).
  EXPECT_FLOAT_EQ(face::f7(2.0f, 3.0f, 2.0f, 4.0f, 1e-16f), 2.0f * 3.5f);
  EXPECT_FLOAT_EQ(face::f7(2.0f, 3.0f, 2.0f, 3.0f, 1e-16f), 2.0f * 3.0f);
  EXPECT_FLOAT_EQ(face::f7(1.0f, 3.0f, 2.0f, 3.2f, 1e-16f), 3.0f + 0.2f);  // phi = |r| = 0.2
  EXPECT_FLOAT_EQ(face::f7(1.0f, 5.0f, 5.0f, 5.0f, 1e-16f), 5.0f);  // no gradient: 0/eps

  // F8 on a 2dx wave: 32 times the jump's sign times the face density.
  const float wave[6] = {-1, 1, -1, 1, -1, 1};
  // The sixth difference is 10, -5 and 1 times the jumps between ever wider pairs round the face:
  // 10 * 2 - 5 * (-2) + 2 = 32. The last factor, 1.5, is the face density.
  EXPECT_FLOAT_EQ(face::f8(wave + 3, 1, 1.5f, false), 32.0f * 1.5f);
  // Counter-gradient flux: kept without the limiter, dropped with it; equal values too.
  const float cg[6] = {0.0f, 0.0f, 0.0f, 0.1f, 1.0f, 0.0f};
  // The jump at the face is +0.1 but the sum is 10 * 0.1 - 5 * 1 = -4, the opposite sign, which
  // the limiter turns into zero.
  EXPECT_FLOAT_EQ(face::f8(cg + 3, 1, 1.0f, false), 1.0f - 5.0f);
  EXPECT_EQ(face::f8(cg + 3, 1, 1.0f, true), 0.0f);
  const float eq[6] = {0.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
  // Here the jump at the face is zero while the wider pairs still give 2.5. The limiter keeps a
  // flux only when its product with the jump is strictly positive, so this one goes as well.
  EXPECT_NE(face::f8(eq + 3, 1, 1.0f, false), 0.0f);
  EXPECT_EQ(face::f8(eq + 3, 1, 1.0f, true), 0.0f);
}

// ---- fixtures

int wrap(int i, int n) { return ((i - 1) % n + n) % n + 1; }

// One process of a periodic ni x nj x nk domain with a stratified base state and rho = rho0.
struct Fix {
  Model m;
  RunState rs;
  // The seed is constant and the generator belongs to the box, so each new box repeats the same
  // sequence and a failure can be reproduced.
  std::mt19937 gen{4321};
  int ni, nj, nk;

  // Builds the box in an order that matters: the records first, then the arrays, whose allocators
  // receive no sizes as arguments, then the values. Switches set before this point are
  // overwritten, for example the advection orders, which become 5 here.
  Fix(int ni_, int nj_, int nk_, bool terrain = false, float dx = 1000.0f) : ni(ni_), nj(nj_), nk(nk_) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    paraml.terrain_flag = terrain;
    p.ibm = p.iem = p.jbm = p.jem = p.kbm = p.kem = 1;
    p.ibt = p.iet = p.jbt = p.jet = p.kbt = p.ket = 1;
    p.ibp = p.iep = p.jbp = p.jep = p.kbp = p.kep = 1;
    p.ibc = p.iec = p.jbc = p.jec = p.kbc = p.kec = 1;
    p.ibb = p.ieb = p.jbb = p.jeb = p.kbb = p.keb = 1;
    p.ibr = p.ier = p.jbr = p.jer = p.kbr = p.ker = 1;
    p.ipb = p.ipe = p.jpb = p.jpe = p.kpb = p.kpe = 1;
    p.ibd = p.ied = p.jbd = p.jed = p.kbd = p.ked = 1;
    p.ibl = p.iel = p.jbl = p.jel = 1;
    // Boundary code 1 is the periodic setting. Tests that need other edges change these codes
    // afterwards, to 2 for open sides or 3 for walls, and also set the side flags ibw, ibe, ibs
    // and ibn.
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.psolver = 3, p.numq = 1, p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 5;
    p.nparcels = 1, p.npvals = 1, p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.hadvordrs = p.vadvordrs = p.hadvordrv = p.vadvordrv = 5;
    ParamR& r = paramr;
    r.dx = r.dy = dx, r.dz = 500.0f;
    r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
    r.smeps = 1.0e-30f;
    r.zmtop = nk * r.dz, r.rzmtop = 1.0f / r.zmtop;
    r.kdiff6 = 0.04f;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    Grid& g = m.grid;
    BaseState& b = m.base;
    State& s = m.state;
    // Unit stretching factors make the spacing uniform, so the expected values below need just
    // rdx, rdz and the density.
    for (Field1* a : {&g.uh, &g.vh, &g.ruh, &g.rvh, &g.uf, &g.vf}) a->fill(1.0f);
    g.mh.fill(1.0f), g.rmh.fill(1.0f), g.mf.fill(1.0f);
    // Scalar level k sits at (k - 0.5) dz and face k at (k - 1) dz, so face k is the lower face of
    // level k and face 1 lies on the ground. With dz = 500 the first level is at 250 m.
    for (int k = p.kb; k <= p.ke; ++k) g.sigma(k) = (k - 0.5f) * r.dz, g.rdsigw(k) = r.rdz;
    for (int k = p.kb; k <= p.ke + 1; ++k) g.sigmaf(k) = (k - 1.0f) * r.dz, g.rdsigs(k) = r.rdz;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          // Density falls off exponentially with height and is the same in every column. The state
          // density starts equal to the base state, and c1 = c2 = 0.5 because each face lies
          // midway between its two levels.
          const float z = g.sigma(k);
          b.rho0(i, j, k) = 1.2f * std::exp(-z / 9000.0f);
          b.rrho0(i, j, k) = 1.0f / b.rho0(i, j, k);
          s.rho(i, j, k) = b.rho0(i, j, k);
          s.rrho(i, j, k) = b.rrho0(i, j, k);
          g.c1(i, j, k) = 0.5f, g.c2(i, j, k) = 0.5f;
        }
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          // The face density comes from the same profile at the face height, not from averaging
          // the two levels. It is 1.2 at face 1.
          const float z = (k - 1.0f) * r.dz;
          b.rhof0(i, j, k) = 1.2f * std::exp(-z / 9000.0f);
          b.rrhof0(i, j, k) = 1.0f / b.rhof0(i, j, k);
        }
    if (terrain)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          // The metric at scalar points differs from column to column, from 1.01 to 1.08 for ni =
          // 8, while the metrics at u and v points stay 1 and the slopes 0. Wrapping the index
          // gives halo columns the value of their periodic partner. A test that needs flat ground
          // has to reset zmet and rzmet itself.
          g.zmet(i, j) = 1.0f + 0.01f * wrap(i, ni), g.rzmet(i, j) = 1.0f / g.zmet(i, j);
          g.zmetu(i, j) = 1.0f, g.rzmetu(i, j) = 1.0f, g.zmetv(i, j) = 1.0f, g.rzmetv(i, j) = 1.0f;
          g.dzsdx(i, j) = 0.0f, g.dzsdy(i, j) = 0.0f;
        }
  }
  float rnd(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // Periodic copy of the interior into the halo, in i and j; ni+1 (nj+1) is point 1.
  void periodic(const Field3& a) const {
    // Every source index is wrapped into 1..ni and 1..nj, and interior points are copied onto
    // themselves, so no halo value is read after being overwritten. For ni = 8, i = -2 takes point
    // 6 and i = 9 takes point 1. The bounds come from the array, so staggered fields work too.
    for (int k = a.lbound(3); k <= a.ubound(3); ++k)
      for (int j = a.lbound(2); j <= a.ubound(2); ++j)
        for (int i = a.lbound(1); i <= a.ubound(1); ++i)
          a(i, j, k) = a(wrap(i, ni), wrap(j, nj), k);
  }
  // Mass fluxes and divergence of the current winds, as the stages form them.
  void fluxes() {
    // The order matters: halo winds must match before mass fluxes are formed from them, and the
    // fluxes must match before the divergence, which is taken one point beyond the interior on
    // each side. The advected field is not touched; callers fill its halo themselves. Winds that
    // are not periodic lose their values outside the interior here.
    State& s = m.state;
    periodic(s.ucur), periodic(s.vcur), periodic(s.wcur);
    stage_mass_fluxes(m);
    periodic(s.flxu), periodic(s.flxv), periodic(s.flxw);
    stage_divergence(m, 0, ni + 1, 0, nj + 1);
  }
};

// advs of scur into a cleared tendency.
void scalar_tendency(Fix& f, const Field3& scur, const Field3& ten, int rkstage, float dtrk,
                     int weno = 1, int pdflag = 0, int diff6 = 0, ExactSum8* bud = nullptr,
                     int budflag = 0) {
  // The same field is passed in both scalar slots, and a caller without a budget gets a throwaway
  // one. allow_weno only permits WENO: the cases named "fifth" leave it at 1 and differ from the
  // WENO cases by advwenos = 0 in the records.
  ExactSum8 scratch;
  ten.fill(0.0f);
  advs(rkstage, {.allow_weno = weno, .budflag = budflag, .pdflag = pdflag, .dodiff6 = diff6},
       bud ? *bud : scratch, f.m, scur, scur, ten, dtrk, 1.0e-18);
}

// ---- vertical face sets: a field linear in z gets the exact face value from every rule

struct VertCase {
  const char* name;
  int order;  // 5, 6, or 0 for WENO
  int nk;
  int pattern;  // 0 upward, 1 downward, 2 alternating signs
};

// Gives a mass flux, not a velocity; the caller divides it by the face density. The alternating
// pattern has 1.5 on even faces and -2 on odd ones, so the upwind side flips at every face and the
// levels between them have strong divergence.
float wpattern(int pattern, int k) {
  if (pattern == 0) return 1.5f;
  if (pattern == 1) return -1.5f;
  return (k % 2 == 0) ? 1.5f : -2.0f;
}

TEST(AdvectionVertical, LinearProfileIsExactForEveryFaceRule) {
  const std::vector<VertCase> cases = {
      {"fifth up", 5, 8, 0},  {"fifth down", 5, 8, 1},  {"fifth mixed", 5, 8, 2},
      {"sixth up", 6, 8, 0},  {"sixth mixed", 6, 8, 2}, {"weno up", 0, 8, 0},
      {"weno down", 0, 8, 1}, {"weno mixed", 0, 8, 2},  {"weno five levels", 0, 5, 2},
      {"fifth five levels", 5, 5, 1}, {"weno mixed odd", 0, 9, 2},
  };
  for (const auto& c : cases) {
    for (int field = 0; field < 4; ++field) {  // scalar, u, v, w
      SCOPED_TRACE(std::string(c.name) + " field " + std::to_string(field));
      Fix f(4, 4, c.nk);
      ParamI& p = parami;
      // WENO has no order of its own in this table: a case with order 0 runs with order 5 and the
      // WENO switches on.
      p.vadvordrs = p.vadvordrv = c.order == 0 ? 5 : c.order;
      p.advwenos = p.advwenov = c.order == 0 ? 1 : 0;
      State& s = f.m.state;
      BaseState& b = f.m.base;
      const int nk = c.nk;
      // vertical flux only: w by pattern, divm from it
      for (int k = 2; k <= nk; ++k)
        for (int j = s.wcur.lbound(2); j <= s.wcur.ubound(2); ++j)
          for (int i = s.wcur.lbound(1); i <= s.wcur.ubound(1); ++i)
            s.wcur(i, j, k) = wpattern(c.pattern, k) / b.rhof0(1, 1, k);
      // Multiplying by the face density gives the pattern back as the mass flux on faces 2..nk.
      // Horizontal winds are zero, so the tendency comes from the vertical part alone.
      f.fluxes();
      const float a0 = 2.0f, a1 = 0.3f;
      auto lin = [&](float x) { return a0 + a1 * x; };
      Field3 q;
      Field3* ten = nullptr;
      // The field is allocated with the bounds of the variable it stands for, halo and staggering
      // included. The loop then fills all of it, so no stencil meets a value off the line.
      if (field == 0) {
        q.allocate(s.thcur.bounds());
        ten = &s.thten;
      } else if (field == 1) {
        q.allocate(s.ucur.bounds());
        ten = &s.uten;
      } else if (field == 2) {
        q.allocate(s.vcur.bounds());
        ten = &s.vten;
      } else {
        q.allocate(s.wcur.bounds());
        ten = &s.wten;
      }
      for (int k = q.lbound(3); k <= q.ubound(3); ++k)
        for (int j = q.lbound(2); j <= q.ubound(2); ++j)
          for (int i = q.lbound(1); i <= q.ubound(1); ++i) q(i, j, k) = lin(k);
      ten->fill(0.0f);
      ExactSum8 scratch;
      if (field == 0) advs(3, {.allow_weno = 1}, scratch, f.m, q, q, *ten, 10.0f, 1.0e-18);
      if (field == 1) advu(3, f.m, q, *ten, 10.0f);
      if (field == 2) advv(3, f.m, q, *ten, 10.0f);
      if (field == 3) advw(3, f.m, q, *ten, 10.0f);
      const float rdz = paramr.rdz;
      // exact face fluxes
      double maxerr = 0.0, scale = 0.0, terms = 0.0;
      for (int k = (field == 3 ? 2 : 1); k <= nk; ++k) {
        double expect;
        // Face kk lies half a level below level kk, so the exact value there is lin(kk - 0.5):
        // face 4 has 2 + 0.3 * 3.5 = 3.05, between 2.9 and 3.2. Nothing crosses the ground or the
        // top.
        if (field < 3) {
          auto Fz = [&](int kk) {
            if (kk <= 1 || kk >= nk + 1) return 0.0;
            return static_cast<double>(s.flxw(2, 2, kk)) * lin(kk - 0.5f);
          };
          // The flux difference plus q times the mass divergence leaves the advective form. With a
          // steady upward flux of 1.5 the divergence is zero away from the ends, and the result is
          // -1.5 * 0.3 * 0.002 = -9e-4 before dividing by density.
          expect = (-(Fz(k + 1) - Fz(k)) * rdz + lin(k) * s.divm(2, 2, k)) * b.rrho0(1, 1, k);
          terms = std::max(terms, (std::fabs(Fz(k + 1)) + std::fabs(Fz(k))) * rdz * b.rrho0(1, 1, k));
        } else {
          // The control volume of w reaches from level k-1 to level k, so its fluxes sit at scalar
          // levels. Each takes the mean of the mass fluxes above and below and the profile at sl +
          // 0.5, since level sl lies between w points sl and sl + 1. The divergence is averaged
          // over the same two levels.
          auto Fz = [&](int sl) {  // face at scalar level sl
            return 0.5 * (s.flxw(2, 2, sl) + s.flxw(2, 2, sl + 1)) * lin(sl + 0.5f);
          };
          expect = (-(Fz(k) - Fz(k - 1)) * rdz +
                    lin(k) * 0.5 * (s.divm(2, 2, k - 1) + s.divm(2, 2, k))) *
                   b.rrhof0(1, 1, k);
          // The size of the separate flux terms sets the tolerance. They largely cancel in the
          // tendency, so their rounding error can be large beside the difference but stays small
          // beside the terms themselves.
          terms = std::max(terms, (std::fabs(Fz(k)) + std::fabs(Fz(k - 1))) * rdz * b.rrhof0(1, 1, k));
        }
        maxerr = std::max(maxerr, std::fabs((*ten)(2, 2, k) - expect));
        scale = std::max(scale, std::fabs(expect));
      }
      EXPECT_GT(scale, 1e-5);
      // rounding of the face fluxes only: a wrong rule errs by about 0.3*|U|*rdz/rho
      EXPECT_LT(maxerr, 1e-6 * terms) << "scale " << scale << " terms " << terms;
    }
  }
}

// ---- a constant scalar under a divergent flow keeps its value

TEST(AdvectionScalar, ConstantFieldUnderDivergentFlowHasNoTendency) {
  struct C {
    const char* name;
    int weno, order;
    bool terrain, open;
  };
  for (const C& c : {C{"fifth", 0, 5, false, false}, C{"sixth", 0, 6, false, false},
                     C{"weno", 1, 5, false, false}, C{"weno terrain", 1, 5, true, false},
                     C{"fifth open edges", 0, 5, false, true},
                     C{"sixth terrain open", 0, 6, true, true}}) {
    SCOPED_TRACE(c.name);
    Fix f(8, 7, 8, c.terrain);
    ParamI& p = parami;
    p.hadvordrs = p.vadvordrs = c.order;
    p.advwenos = c.weno;
    // Open sides need both settings: code 2 for the type of boundary and the ib flags to mark this
    // box as touching it.
    if (c.open) p.wbc = p.ebc = p.sbc = p.nbc = 2, p.ibw = p.ibe = p.ibs = p.ibn = 1;
    State& s = f.m.state;
    // Independent random winds give every cell a sizeable divergence. The call to fluxes() then
    // replaces the random halo values by periodic copies.
    for (float& x : s.ucur) x = f.rnd(-20.0f, 20.0f);
    for (float& x : s.vcur) x = f.rnd(-20.0f, 20.0f);
    for (float& x : s.wcur) x = f.rnd(-5.0f, 5.0f);
    f.fluxes();
    s.thadv.fill(300.0f);
    scalar_tendency(f, s.thadv, s.thten, 3, 10.0f);
    double big = 0.0, div = 0.0;
    for (int k = 1; k <= f.nk; ++k)
      for (int j = 1; j <= f.nj; ++j)
        for (int i = 1; i <= f.ni; ++i) {
          big = std::max(big, static_cast<double>(std::fabs(s.thten(i, j, k))));
          // Measures what the tendency would be if the divergence term stood alone. For a constant
          // field the flux difference must cancel it, down to a few roundings in single precision.
          div = std::max(div, 300.0 * std::fabs(s.divm(i, j, k)) * f.m.base.rrho0(i, j, k));
        }
    EXPECT_GT(div, 1e-3);
    EXPECT_LT(big, 1e-6 * div) << "largest tendency " << big << " divergence term " << div;
  }
}

// ---- one revolution round a periodic channel

// L2 error after carrying sin(2 pi x / L) once round a channel of nx points, by RK3 with
// dt shrinking as dx^2.
double channel_error(int nx, int weno, int order, bool step, double* overshoot = nullptr,
                     int steps_override = 0) {
  // The channel keeps its length while nx changes. With 16 points dx is 1000 m, dt 40 s and a
  // revolution takes 40 steps; with 32 points it is 500 m, 10 s and 160 steps. Since dt shrinks as
  // dx^2, the third-order time error falls as dx^6 and does not hide the fifth-order space error.
  const float L = 16000.0f;
  const float dx = L / nx;
  Fix f(nx, 3, 5, false, dx);
  ParamI& p = parami;
  p.hadvordrs = order;
  p.advwenos = weno;
  State& s = f.m.state;
  const float u = 10.0f;
  s.ucur.fill(u);
  f.fluxes();
  const float dt = 40.0f * (dx / 1000.0f) * (dx / 1000.0f);
  const int nsteps = steps_override ? steps_override : static_cast<int>(std::lround(L / u / dt));
  auto init = [&](double x) {
    if (step) return (x > 0.25 * L && x < 0.5 * L) ? 1.0 : 0.0;
    return std::sin(2.0 * kPi * x / L);
  };
  // Three arrays of the state serve as work space because they already have the halo the stencils
  // need.
  Field3& s0 = s.tha;   // step start
  Field3& sc = s.thadv;  // stage value
  Field3& ten = s.thten;
  for (int k = s0.lbound(3); k <= s0.ubound(3); ++k)
    for (int j = s0.lbound(2); j <= s0.ubound(2); ++j)
      for (int i = 1; i <= nx; ++i) s0(i, j, k) = static_cast<float>(init((i - 0.5) * dx));
  f.periodic(s0);
  for (int n = 0; n < nsteps; ++n) {
    // Each step starts with the stage value equal to the step-start value. The whole array is
    // copied, halo included, so no extra exchange is needed before the first stage.
    for (std::size_t q = 0; q < static_cast<std::size_t>(s0.size()); ++q) sc.data()[q] = s0.data()[q];
    // The stages cover dt/3, dt/2 and dt. Each restarts from s0 with the tendency of the latest
    // stage value, and the halo must be refreshed after each because the next stage's stencils
    // reach across the seam.
    for (int st = 1; st <= 3; ++st) {
      const float dtrk = dt / static_cast<float>(4 - st);
      scalar_tendency(f, sc, ten, st, dtrk, 1);
      for (int k = 1; k <= f.nk; ++k)
        for (int j = 1; j <= f.nj; ++j)
          for (int i = 1; i <= nx; ++i) sc(i, j, k) = s0(i, j, k) + dtrk * ten(i, j, k);
      f.periodic(sc);
    }
    for (std::size_t q = 0; q < static_cast<std::size_t>(s0.size()); ++q) s0.data()[q] = sc.data()[q];
  }
  // The distance comes from the steps really taken, so a shortened run is compared with the
  // profile at its actual position. Adding 10 L keeps the argument of fmod positive, which holds
  // as long as the shift stays below ten channel lengths.
  const double shift = nsteps * u * dt;
  double e2 = 0.0, mx = -1e30, mn = 1e30;
  for (int i = 1; i <= nx; ++i) {
    const double x = std::fmod((i - 0.5) * dx - shift + 10.0 * L, static_cast<double>(L));
    const double d = s0(i, 2, 3) - init(x);
    e2 += d * d;
    mx = std::max(mx, static_cast<double>(s0(i, 2, 3)));
    mn = std::min(mn, static_cast<double>(s0(i, 2, 3)));
  }
  // Counts excursions above 1 or below 0, so the number has meaning for the step profile, which
  // lies between 0 and 1, and not for the sine.
  if (overshoot) *overshoot = std::max(mx - 1.0, -mn);
  return std::sqrt(e2 / nx);
}

TEST(AdvectionScalar, PeriodicChannelConvergesAtFifthOrder) {
  struct C {
    const char* name;
    int weno, order;
  };
  for (const C& c : {C{"F1", 0, 5}, C{"F2", 0, 6}, C{"WENO-Z", 1, 5}}) {
    SCOPED_TRACE(c.name);
    const double e1 = channel_error(16, c.weno, c.order, false);
    const double e2 = channel_error(32, c.weno, c.order, false);
    // Halving dx divides a fifth-order error by 32, and log2 of the ratio is the observed order.
    // The bound of 4.5 asks for a factor of about 22.6.
    const double order = std::log2(e1 / e2);
    std::printf("  %s: error %.3e at 16 points, %.3e at 32, order %.2f\n", c.name, e1, e2, order);
    EXPECT_GE(order, 4.5);
    EXPECT_LT(e2, 1e-3);
  }
}

TEST(AdvectionScalar, WenoKeepsAStepAlmostFreeOfOvershoots) {
  double os_weno = 0.0, os_f1 = 0.0;
  // 64 points give dx = 250 m and dt = 2.5 s, so 60 steps carry the step 1500 m, exactly six
  // cells. The linear fifth-order run is the control: it must overshoot by more than 1 % for the
  // WENO bound to mean anything.
  channel_error(64, 1, 5, true, &os_weno, 60);
  channel_error(64, 0, 5, true, &os_f1, 60);
  std::printf("  step overshoot: WENO-Z %.4f, F1 %.4f of the jump\n", os_weno, os_f1);
  EXPECT_LT(os_weno, 0.01);
  EXPECT_GT(os_f1, os_weno);
  EXPECT_GT(os_f1, 0.01);
}

// ---- sixth-order diffusion of a 2dx wave in x, without flow

TEST(AdvectionDiffusion, TwoDeltaXWaveShrinksByTheRungeKuttaFactor) {
  const float k6 = 0.04f;
  // The diffusion coefficient is divided by the stage's own dtrk, so every stage removes k6 times
  // the latest stage value from the step-start value. The factors are 1 - k, then 1 - k(1 - k),
  // then 1 - k + k^2 - k^3, which is 0.961536 for k = 0.04. This differs from the usual
  // Runge-Kutta series with its 1/2 and 1/6.
  const double expect = 1.0 - k6 + k6 * k6 - k6 * k6 * k6;
  for (int field = 0; field < 4; ++field) {
    SCOPED_TRACE("field " + std::to_string(field));
    Fix f(8, 6, 6);
    ParamI& p = parami;
    // These switches turn on diffusion in the three momentum routines; the scalar call asks for it
    // through dodiff6.
    p.idiff = 1, p.difforder = 6;
    paramr.kdiff6 = k6;
    State& s = f.m.state;
    // a density different from the base state: the factors R must cancel it
    for (int k = s.rho.lbound(3); k <= s.rho.ubound(3); ++k)
      for (int j = s.rho.lbound(2); j <= s.rho.ubound(2); ++j)
        for (int i = s.rho.lbound(1); i <= s.rho.ubound(1); ++i) {
          s.rho(i, j, k) = 1.1f * f.m.base.rho0(i, j, k);
          s.rrho(i, j, k) = 1.0f / s.rho(i, j, k);
        }
    f.fluxes();  // no flow
    Field3 s0, sc, ten;
    const Field3& like = field == 0 ? s.thcur : field == 1 ? s.ucur : field == 2 ? s.vcur : s.wcur;
    s0.allocate(like.bounds()), sc.allocate(like.bounds()), ten.allocate(like.bounds());
    // The sign follows the parity of i over the whole array. The wave is continuous across the
    // periodic seam because ni = 8 is even; an odd ni would put two equal values side by side.
    for (int k = s0.lbound(3); k <= s0.ubound(3); ++k)
      for (int j = s0.lbound(2); j <= s0.ubound(2); ++j)
        for (int i = s0.lbound(1); i <= s0.ubound(1); ++i) s0(i, j, k) = (i % 2 == 0) ? 1.0f : -1.0f;
    const float dt = 6.0f;
    std::copy(s0.begin(), s0.end(), sc.begin());
    for (int st = 1; st <= 3; ++st) {
      const float dtrk = dt / static_cast<float>(4 - st);
      ten.fill(0.0f);
      ExactSum8 scratch;
      if (field == 0)
        advs(st, {.allow_weno = 1, .dodiff6 = 1}, scratch, f.m, sc, sc, ten, dtrk, 1.0e-18);
      if (field == 1) advu(st, f.m, sc, ten, dtrk);
      if (field == 2) advv(st, f.m, sc, ten, dtrk);
      if (field == 3) advw(st, f.m, sc, ten, dtrk);
      // The update goes one point past the interior in each direction to cover staggered points
      // and the top w level. The periodic copy then overwrites the extra points in i and j.
      for (int k = 1; k <= f.nk + 1; ++k)
        for (int j = 1; j <= f.nj + 1; ++j)
          for (int i = 1; i <= f.ni + 1; ++i) sc(i, j, k) = s0(i, j, k) + dtrk * ten(i, j, k);
      f.periodic(sc);
    }
    const int kk = 3;
    const double ratio = sc(3, 3, kk) / s0(3, 3, kk);
    std::printf("  2dx wave, field %d: ratio %.7f, expected %.7f\n", field, ratio, expect);
    EXPECT_NEAR(ratio, expect, 2e-6);
    EXPECT_NEAR(sc(4, 2, kk) / s0(4, 2, kk), expect, 2e-6);
  }
}

TEST(AdvectionDiffusion, LimiterDropsCounterGradientFluxesOnly) {
  Fix f(10, 3, 5);
  ParamI& p = parami;
  State& s = f.m.state;
  f.fluxes();
  // a row with a small step before a spike: faces with counter-gradient fluxes
  const float row[10] = {0.0f, 0.0f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k <= f.nk + 1; ++k)
    for (int j = -2; j <= f.nj + 3; ++j)
      for (int i = 1; i <= f.ni; ++i) s.thadv(i, j, k) = row[i - 1];
  f.periodic(s.thadv);
  for (int mdiff : {0, 1}) {
    SCOPED_TRACE("mdiff " + std::to_string(mdiff));
    p.mdiff = mdiff;
    const float dtrk = 2.0f;
    scalar_tendency(f, s.thadv, s.thten, 1, dtrk, 1, 0, 1);
    // 0.015625 is 1/64, the factor that makes the coefficient a fraction of a 2dx wave removed per
    // stage. With kdiff6 = 0.04 and dtrk = 2 the result is 3.125e-4.
    const float coef6 = 0.015625f * paramr.kdiff6 / dtrk;
    for (int i = 1; i <= f.ni; ++i) {
      // Recomputes the flux at face m, between cells m-1 and m, with the limiter written out. For
      // i = 10 the difference needs face 11, whose stencil reaches cell 13, the third halo column,
      // so the periodic copy above has to come first.
      auto G = [&](int m) {
        const float* q = &s.thadv(m, 2, 2);
        const float g = face::d6(q, 1) * s.rho(m, 2, 2);
        const bool down = (q[0] - q[-1]) * g > 0.0f;
        return (mdiff == 1 && !down) ? 0.0f : g;
      };
      const float expect = (G(i + 1) - G(i)) * coef6 * s.rrho(i, 2, 2);
      EXPECT_NEAR(s.thten(i, 2, 2), expect, 1e-6f) << "i " << i;
    }
  }
  // the limiter changes the result here: at least one counter-gradient face exists
  p.mdiff = 0;
  scalar_tendency(f, s.thadv, s.thten, 1, 2.0f, 1, 0, 1);
  // Cell 3 is chosen because both of its faces are affected: the sixth differences are 0.5 at face
  // 3, where the jump is zero, and -4 at face 4, where the jump is +0.1. Without the limiter the
  // tendency is about -4.5 * 3.125e-4 = -1.4e-3; with it both fluxes vanish.
  const float t0 = s.thten(3, 2, 2);
  p.mdiff = 1;
  scalar_tendency(f, s.thadv, s.thten, 1, 2.0f, 1, 0, 1);
  EXPECT_NE(t0, s.thten(3, 2, 2));
}

// ---- momentum edge points

TEST(AdvectionMomentum, EdgePointsOfNonPeriodicSidesKeepTheirTendency) {
  struct C {
    const char* name;
    int ibw, ibe, ibs, ibn, bc;
  };
  for (const C& c : {C{"periodic", 0, 0, 0, 0, 1}, C{"walls", 1, 1, 1, 1, 3},
                     C{"open", 1, 1, 1, 1, 2}, C{"west and south", 1, 0, 1, 0, 2}}) {
    SCOPED_TRACE(c.name);
    Fix f(6, 5, 6);
    ParamI& p = parami;
    p.ibw = c.ibw, p.ibe = c.ibe, p.ibs = c.ibs, p.ibn = c.ibn;
    p.wbc = p.ebc = p.sbc = p.nbc = c.bc;
    State& s = f.m.state;
    for (float& x : s.ucur) x = f.rnd(-10.0f, 10.0f);
    for (float& x : s.vcur) x = f.rnd(-10.0f, 10.0f);
    for (float& x : s.wcur) x = f.rnd(-2.0f, 2.0f);
    f.fluxes();
    const float mark = 0.0f;  // any tendency shows
    s.uten.fill(mark), s.vten.fill(mark), s.wten.fill(mark);
    advu(1, f.m, s.ucur, s.uten, 5.0f);
    advv(1, f.m, s.vcur, s.vten, 5.0f);
    advw(1, f.m, s.wcur, s.wten, 5.0f);
    for (int k = 1; k <= f.nk; ++k)
      for (int j = 1; j <= f.nj; ++j) {
        // Comparing two truth values tests both directions at once: a flagged side must leave its
        // edge point exactly at the mark, and an unflagged side must change it. The last case
        // flags west and south only, so a mix-up of sides shows.
        EXPECT_EQ(s.uten(1, j, k) == mark, c.ibw == 1);
        EXPECT_EQ(s.uten(f.ni + 1, j, k) == mark, c.ibe == 1);
        EXPECT_NE(s.uten(3, j, k), mark);
      }
    for (int k = 1; k <= f.nk; ++k)
      for (int i = 1; i <= f.ni; ++i) {
        EXPECT_EQ(s.vten(i, 1, k) == mark, c.ibs == 1);
        EXPECT_EQ(s.vten(i, f.nj + 1, k) == mark, c.ibn == 1);
        EXPECT_NE(s.vten(i, 3, k), mark);
      }
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i) {
        // The lowest and highest w levels keep the mark whatever the sides are, since w has no
        // tendency on the ground or the top.
        EXPECT_EQ(s.wten(i, j, 1), mark);
        EXPECT_EQ(s.wten(i, j, f.nk + 1), mark);
        EXPECT_NE(s.wten(i, j, 3), mark);
      }
  }
}

TEST(AdvectionMomentum, PeriodicTranslationIsInvariant) {
  // The same flow shifted by two points gives the shifted tendencies (WENO and fifth order).
  for (int weno : {0, 1}) {
    SCOPED_TRACE(weno ? "weno" : "fifth");
    std::vector<float> a, bb;
    for (int shift : {0, 2}) {
      Fix f(8, 6, 6);
      parami.advwenov = weno;
      State& s = f.m.state;
      std::mt19937 gen(99);
      std::uniform_real_distribution<float> d(-8.0f, 8.0f);
      std::vector<float> vals(8 * 6 * 8 * 3);
      for (float& x : vals) x = d(gen);
      // Reads the stored flow at i - shift, which moves the whole pattern shift points towards
      // larger i. The generator starts from the same seed on both passes, so the two runs differ
      // in position alone.
      auto at = [&](int c, int i, int j, int k) {
        return vals[((c * 8 + (k)) * 6 + (j - 1)) * 8 + (wrap(i - shift, 8) - 1)];
      };
      for (int k = 1; k <= 6; ++k)
        for (int j = 1; j <= 6; ++j)
          for (int i = 1; i <= 8; ++i) {
            s.ucur(i, j, k) = at(0, i, j, k);
            s.vcur(i, j, k) = at(1, i, j, k);
            s.wcur(i, j, k) = k == 1 ? 0.0f : 0.2f * at(2, i, j, k);
          }
      f.fluxes();
      s.uten.fill(0.0f);
      advu(3, f.m, s.ucur, s.uten, 5.0f);
      std::vector<float>& out = shift == 0 ? a : bb;
      // Reading at i + shift undoes the move, so equal list positions refer to the same point of
      // the pattern. The comparison is exact: each point has to go through the same operations in
      // the same order wherever it lies in the row.
      for (int k = 1; k <= 6; ++k)
        for (int j = 1; j <= 6; ++j)
          for (int i = 1; i <= 8; ++i) out.push_back(s.uten(wrap(i + shift, 8), j, k));
    }
    ASSERT_EQ(a.size(), bb.size());
    for (std::size_t n = 0; n < a.size(); ++n) EXPECT_EQ(a[n], bb[n]) << n;
  }
}

// ---- open edges

TEST(AdvectionOpenEdges, InflowPointsTakeNothingFromOutside) {
  // Inflow through every side; the values beyond one pair of edges change, the tendencies
  // of the edge points next to them do not.
  for (int weno : {0, 1})
    for (int dir : {0, 1}) {
      SCOPED_TRACE(std::string(weno ? "weno" : "fifth") + (dir ? " y" : " x"));
      std::vector<float> first;
      for (float halo : {0.0f, 500.0f}) {
        Fix f(8, 6, 6);
        ParamI& p = parami;
        p.advwenos = weno;
        p.wbc = p.ebc = p.sbc = p.nbc = 2;
        p.ibw = p.ibe = p.ibs = p.ibn = 1;
        State& s = f.m.state;
        // u > 0 at the west edge, u < 0 at the east, v > 0 south, v < 0 north
        for (int k = 1; k <= f.nk; ++k)
          for (int j = s.ucur.lbound(2); j <= s.ucur.ubound(2); ++j)
            for (int i = s.ucur.lbound(1); i <= s.ucur.ubound(1); ++i)
              s.ucur(i, j, k) = 5.0f - 1.2f * i + 0.1f * j;
        for (int k = 1; k <= f.nk; ++k)
          for (int j = s.vcur.lbound(2); j <= s.vcur.ubound(2); ++j)
            for (int i = s.vcur.lbound(1); i <= s.vcur.ubound(1); ++i)
              s.vcur(i, j, k) = 4.0f - 1.1f * j + 0.2f * i;
        // The stage functions are called directly because fluxes() would wrap the winds. Face ni +
        // 1 would then take the value of face 1, turning the inflow at the east edge into outflow.
        // The linear formulas above already fill the halo.
        stage_mass_fluxes(f.m);
        stage_divergence(f.m, 0, f.ni + 1, 0, f.nj + 1);
        for (int k = 0; k <= f.nk + 1; ++k)
          for (int j = -2; j <= f.nj + 3; ++j)
            for (int i = -2; i <= f.ni + 3; ++i) {
              // Only the halo of the tested direction changes between runs. The other direction
              // keeps the interior formula outside, so any difference found comes from the pair of
              // edges under test.
              const bool out = dir == 0 ? (i < 1 || i > f.ni) : (j < 1 || j > f.nj);
              s.thadv(i, j, k) = out ? halo : 1.0f + 0.1f * i * j + 0.05f * k;
            }
        scalar_tendency(f, s.thadv, s.thten, 3, 10.0f);
        std::vector<float> edge;
        for (int k = 1; k <= f.nk; ++k) {
          if (dir == 0)
            for (int j = 1; j <= f.nj; ++j)
              edge.push_back(s.thten(1, j, k)), edge.push_back(s.thten(f.ni, j, k));
          else
            for (int i = 1; i <= f.ni; ++i)
              edge.push_back(s.thten(i, 1, k)), edge.push_back(s.thten(i, f.nj, k));
        }
        // The first pass, with 0 outside, stores the reference; the second, with 500 outside, must
        // reproduce it exactly. Even a tiny weight on an outside value would show.
        if (first.empty()) {
          first = edge;
          // the neighbours inside do see the outside values through their wide stencils
          continue;
        }
        for (std::size_t n = 0; n < edge.size(); ++n) EXPECT_EQ(edge[n], first[n]) << n;
      }
    }
}

// A wind component on an inflow edge, carried by a flow that diverges across it only: in
// advective form its tendency there is -U dq/dn with nothing known upstream, so zero; the
// flux form gets it by cancelling the edge's flux divergence against the mass divergence of
// the point's control volume.
TEST(AdvectionOpenEdges, CrossComponentOnAnInflowEdgeKeepsItsValue) {
  struct C {
    const char* name;
    int side;  // 0 west, 1 east (v carried by u), 2 south, 3 north (u carried by v)
    int weno;
  };
  for (const C& c : {C{"v west", 0, 0}, C{"v east", 1, 0}, C{"u south", 2, 0},
                     C{"u north", 3, 0}, C{"v west weno", 0, 1}, C{"u south weno", 2, 1}}) {
    SCOPED_TRACE(c.name);
    Fix f(8, 8, 4);
    ParamI& p = parami;
    p.advwenov = c.weno;
    // All four sides have the open code, but a single side is flagged as an edge of the box, so
    // the others cannot affect the result.
    p.wbc = p.ebc = p.sbc = p.nbc = 2;
    (c.side == 0 ? p.ibw : c.side == 1 ? p.ibe : c.side == 2 ? p.ibs : p.ibn) = 1;
    State& s = f.m.state;
    s.ucur.fill(0.0f), s.vcur.fill(0.0f), s.wcur.fill(0.0f);
    const bool x = c.side < 2;
    // inflow at the open side, 1.2 m/s less per point towards the other
    Field3& a = x ? s.ucur : s.vcur;
    for (int k = a.lbound(3); k <= a.ubound(3); ++k)
      for (int j = a.lbound(2); j <= a.ubound(2); ++j)
        for (int i = a.lbound(1); i <= a.ubound(1); ++i) {
          const int n = x ? i : j;
          // The west case has u = 4.8 at face 1 and 3.6 at face 2; the east case reaches -6 at
          // face 9, which is also inflow. The slope of 1.2 per 1000 m gives a divergence of 1.2e-3
          // per second, which times q near 3 is the size quoted below.
          a(i, j, k) = c.side % 2 == 0 ? 6.0f - 1.2f * n : -6.0f + 1.2f * (n - 1) - 1.2f * 8;
        }
    // As in the test before, the wrapping of fluxes() is avoided: it would break the linear wind
    // at the seam and with it the inflow on the far side.
    stage_mass_fluxes(f.m);
    stage_divergence(f.m, 0, f.ni + 1, 0, f.nj + 1);
    Field3 q;
    q.allocate((x ? s.vcur : s.ucur).bounds());
    for (int k = q.lbound(3); k <= q.ubound(3); ++k)
      for (int j = q.lbound(2); j <= q.ubound(2); ++j)
        for (int i = q.lbound(1); i <= q.ubound(1); ++i) q(i, j, k) = 3.0f + 0.4f * i - 0.3f * j;
    Field3& ten = x ? s.vten : s.uten;
    ten.fill(0.0f);
    if (x) advv(3, f.m, q, ten, 10.0f);
    else advu(3, f.m, q, ten, 10.0f);
    // the divergence term alone, q |dU/dn| / rho, is 3e-3 to 7e-3; a 10 % error in the
    // control volume's divergence leaves a tenth of it (largest gap measured 2.4e-7 of it)
    double worst = 0.0, term = 0.0;
    for (int k = 1; k <= f.nk; ++k)
      for (int m = 2; m <= 7; ++m) {
        // The carried component sits at cell centres across the edge, so its edge point is 1 on
        // the low side and 8 on the high side. The index along the edge runs from 2 to 7 to keep
        // away from the corners.
        const int i = x ? (c.side == 0 ? 1 : 8) : m, j = x ? m : (c.side == 2 ? 1 : 8);
        worst = std::max(worst, static_cast<double>(std::fabs(ten(i, j, k))));
        term = std::max(term, static_cast<double>(std::fabs(q(i, j, k) * s.divm(i, j, k) * f.m.base.rrho0(i, j, k))));
      }
    EXPECT_GT(term, 1e-3);
    EXPECT_LT(worst, 1e-5 * term) << "term " << term;
  }
}

// With terrain on flat ground (unit metric) every field gets the tendency of the flat form.
TEST(AdvectionMomentum, TerrainFormWithFlatGroundEqualsTheFlatForm) {
  std::vector<std::vector<float>> out[2];
  for (int terrain : {0, 1}) {
    Fix f(6, 6, 6, terrain == 1);
    Grid& g = f.m.grid;
    // The fixture's terrain metric varies from column to column, so it is set to 1 everywhere,
    // halo included, before any flux is formed. The terrain code path stays switched on.
    if (terrain)
      for (int j = g.zmet.lbound(2); j <= g.zmet.ubound(2); ++j)
        for (int i = g.zmet.lbound(1); i <= g.zmet.ubound(1); ++i) g.zmet(i, j) = g.rzmet(i, j) = 1.0f;
    State& s = f.m.state;
    auto wave = [](int i, int j, int k, float a, float b) {
      return a + std::sin(0.9f * i + b) + 0.7f * std::cos(1.3f * j - b) + 0.1f * k;
    };
    for (Field3* a : {&s.ucur, &s.vcur, &s.wcur})
      for (int k = a->lbound(3); k <= a->ubound(3); ++k)
        for (int j = a->lbound(2); j <= a->ubound(2); ++j)
          for (int i = a->lbound(1); i <= a->ubound(1); ++i)
            (*a)(i, j, k) = a == &s.wcur ? ((k <= 1 || k >= f.nk + 1) ? 0.0f : wave(i, j, k, 0.0f, 2.0f))
                                         : wave(i, j, k, a == &s.ucur ? 4.0f : -3.0f, a == &s.ucur ? 0.0f : 1.0f);
    f.fluxes();
    for (int field = 0; field < 4; ++field) {
      Field3* cur = field == 0 ? &s.ucur : field == 1 ? &s.vcur : field == 2 ? &s.wcur : &s.thadv;
      Field3* ten = field == 0 ? &s.uten : field == 1 ? &s.vten : field == 2 ? &s.wten : &s.thten;
      // The scalar is filled through wrapped indices, since fluxes() renews the halo of the winds
      // and fluxes only. The winds were made from the plain indices and got their periodic halo
      // from that call.
      if (field == 3)
        for (int k = cur->lbound(3); k <= cur->ubound(3); ++k)
          for (int j = cur->lbound(2); j <= cur->ubound(2); ++j)
            for (int i = cur->lbound(1); i <= cur->ubound(1); ++i)
              (*cur)(i, j, k) = 300.0f + wave(wrap(i, 6), wrap(j, 6), k, 0.0f, 0.5f);
      ten->fill(0.0f);
      if (field == 0) advu(3, f.m, *cur, *ten, 10.0f);
      if (field == 1) advv(3, f.m, *cur, *ten, 10.0f);
      if (field == 2) advw(3, f.m, *cur, *ten, 10.0f);
      if (field == 3) scalar_tendency(f, *cur, *ten, 3, 10.0f);
      std::vector<float> v;
      // For w the comparison starts at level 2, because level 1 lies on the ground and has no
      // tendency.
      for (int k = field == 2 ? 2 : 1; k <= f.nk; ++k)
        for (int j = 1; j <= 6; ++j)
          for (int i = 1; i <= 6; ++i) v.push_back((*ten)(i, j, k));
      out[terrain].push_back(v);
    }
  }
  // rounding of differently ordered sums (measured gap 0); the 1/rho0 of a wrong control
  // volume errs by 10 %
  for (int field = 0; field < 4; ++field) {
    SCOPED_TRACE("field " + std::to_string(field));
    double scale = 0.0, gap = 0.0;
    for (std::size_t n = 0; n < out[0][field].size(); ++n) {
      scale = std::max(scale, static_cast<double>(std::fabs(out[0][field][n])));
      gap = std::max(gap, static_cast<double>(std::fabs(out[0][field][n] - out[1][field][n])));
    }
    EXPECT_GT(scale, 1e-4);
    EXPECT_LT(gap, 1e-4 * scale) << "scale " << scale;
  }
}

TEST(AdvectionOpenEdges, UniformInflowAddsItsMassToTheBudget) {
  struct C {
    const char* name;
    float u, v;
    int side;  // 0 west, 1 east, 2 south, 3 north
  };
  for (const C& c : {C{"west inflow", 8.0f, 0.0f, 0}, C{"east inflow", -6.0f, 0.0f, 1},
                     C{"south inflow", 0.0f, 5.0f, 2}, C{"north inflow", 0.0f, -7.0f, 3},
                     C{"west outflow", -8.0f, 0.0f, 0}}) {
    SCOPED_TRACE(c.name);
    Fix f(6, 5, 6);
    ParamI& p = parami;
    p.stat_qsrc = 1;
    p.wbc = p.ebc = p.sbc = p.nbc = 2;
    (c.side == 0 ? p.ibw : c.side == 1 ? p.ibe : c.side == 2 ? p.ibs : p.ibn) = 1;
    State& s = f.m.state;
    s.ucur.fill(c.u), s.vcur.fill(c.v);
    // Wrapping is harmless here because the winds are uniform: each edge face keeps its value.
    f.fluxes();
    const float q = 0.008f;
    Field3& sc = s.thadv;
    sc.fill(q);
    const float dt = 10.0f;
    ExactSum8 bud;
    scalar_tendency(f, sc, s.thten, 3, dt, 1, 1, 0, &bud, 1);
    double expect = 0.0;
    // Holds the length of the edge, not its area; the height dz enters in the sum over levels. The
    // speed is counted positive into the box, so the west outflow case expects a negative budget.
    const double area = c.side < 2 ? f.nj * paramr.dy : f.ni * paramr.dx;
    const double speed = c.side == 0 ? c.u : c.side == 1 ? -c.u : c.side == 2 ? c.v : -c.v;
    // Each level adds density * speed * q * length * dz * dt. For the west inflow that is 1.167 *
    // 8 * 0.008 * 5000 * 500 * 10, about 1.87e6 at the lowest level.
    for (int k = 1; k <= f.nk; ++k) expect += f.m.base.rho0(1, 1, k) * speed * q * area * paramr.dz * dt;
    EXPECT_NEAR(bud.value(), expect, 1e-5 * std::fabs(expect));
    // without the flag, or on an earlier stage's call, nothing is added
    ExactSum8 none;
    // Two switches must both be on for the budget to grow: the budflag of the call and stat_qsrc
    // in the records. Each is turned off once while the other stays on.
    scalar_tendency(f, sc, s.thten, 3, dt, 1, 1, 0, &none, 0);
    EXPECT_EQ(none.value(), 0.0);
    p.stat_qsrc = 0;
    scalar_tendency(f, sc, s.thten, 3, dt, 1, 1, 0, &none, 1);
    EXPECT_EQ(none.value(), 0.0);
    // the uniform field stays uniform at the edge
    for (int j = 1; j <= f.nj; ++j) EXPECT_LT(std::fabs(s.thten(1, j, 3)), 1e-9f);
  }
}

}  // namespace

namespace {

// A flow and a field mirrored in x give mirrored tendencies, bit for bit: the upwind
// stencils and their evaluation order are mirror images.
TEST(AdvectionSymmetry, MirroredFlowGivesMirroredTendencies) {
  for (int weno : {0, 1})
    for (int order : {5, 6})
      for (int diff : {0, 1}) {
        SCOPED_TRACE("weno " + std::to_string(weno) + " order " + std::to_string(order) +
                     " diff " + std::to_string(diff));
        const int n = 10;
        Fix f(n, 3, 6);
        ParamI& p = parami;
        p.advwenos = p.advwenov = weno;
        p.hadvordrs = p.vadvordrs = p.hadvordrv = p.vadvordrv = order;
        p.idiff = diff, p.difforder = 6;
        State& s = f.m.state;
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> d(-5.0f, 5.0f);
        // scalar i <-> n+1-i; u(i) <-> -u(n+2-i); w, v symmetric
        for (int k = 1; k <= f.nk + 1; ++k)
          for (int j = 1; j <= f.nj; ++j)
            for (int i = 1; i <= n / 2; ++i) {
              // One draw serves both members of a mirrored pair, so the symmetry holds bit for
              // bit. Scalars pair i with 11 - i, and u faces pair i + 1 with 11 - i under a change
              // of sign.
              const float a = d(gen), b = d(gen), c = d(gen), e = d(gen);
              s.wcur(i, j, k) = s.wcur(n + 1 - i, j, k) = k == 1 || k == f.nk + 1 ? 0.0f : 0.3f * a;
              s.vcur(i, j, k) = s.vcur(n + 1 - i, j, k) = b;
              s.thadv(i, j, k) = s.thadv(n + 1 - i, j, k) = 300.0f + c;
              s.ucur(i + 1, j, k) = e;
              s.ucur(n + 1 - i, j, k) = -e;
            }
        // Faces 1 and 6 are their own mirror images, so u there must equal its own negative and
        // can only be zero. This also replaces the value the loop left on face 6, where the two
        // assignments of a pair meet.
        for (int k = 1; k <= f.nk; ++k)
          for (int j = 1; j <= f.nj; ++j) s.ucur(1, j, k) = 0.0f, s.ucur(n / 2 + 1, j, k) = 0.0f;
        f.fluxes();
        f.periodic(s.thadv);
        scalar_tendency(f, s.thadv, s.thten, 3, 5.0f, 1, 0, diff);
        s.uten.fill(0.0f), s.wten.fill(0.0f), s.vten.fill(0.0f);
        advu(3, f.m, s.ucur, s.uten, 5.0f);
        advv(3, f.m, s.vcur, s.vten, 5.0f);
        advw(3, f.m, s.wcur, s.wten, 5.0f);
        for (int k = 1; k <= f.nk; ++k)
          for (int j = 1; j <= f.nj; ++j)
            for (int i = 1; i <= n; ++i) {
              ASSERT_EQ(s.thten(i, j, k), s.thten(n + 1 - i, j, k)) << i << " " << j << " " << k;
              ASSERT_EQ(s.vten(i, j, k), s.vten(n + 1 - i, j, k)) << i << " " << j << " " << k;
              if (k >= 2) {
                ASSERT_EQ(s.wten(i, j, k), s.wten(n + 1 - i, j, k)) << i << " " << k;
              }
              // The tendency of u changes sign under the mirror as u itself does. The index is
              // wrapped to keep it inside 1..n, and i = 10 compares face 11 with face 1, the same
              // face across the periodic seam.
              ASSERT_EQ(s.uten(i + 1, j, k), -s.uten(wrap(n + 1 - i, n), j, k)) << i << " " << k;
            }
      }
}

}  // namespace
