// Face rules on data that tells them apart: the horizontal face formulas on irregular,
// smooth, kinked and stepped stencils, and the vertical face sets of the scalar advection
// (fifth, sixth order and WENO, with the lowered orders next to the ground and the top) on
// an irregular column. Expected values: tests/unit/expected/face_rules.py, written from the
// face formulas in double precision.
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "advection/advection.hpp"
#include "advection/face_formulas.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"

using namespace ko5;

namespace {

// ---- horizontal face formulas: stencil points m-3..m+2

const std::map<std::string, std::vector<float>> kStencils = {
    {"irregular", {0.3f, 1.7f, -0.4f, 2.2f, 0.9f, -1.1f}},
    {"smooth", {1.0f, 1.1f, 1.3f, 1.7f, 2.5f, 4.1f}},
    {"kink", {1.0f, 1.0f, 1.0f, 2.0f, 3.0f, 4.0f}},
    {"step", {0.0f, 0.0f, 0.2f, 1.0f, 1.0f, 1.0f}},
};

struct HCase {
  const char* name;  // rule and stencil
  float U;
  const char* stencil;
  double expect;
};

float apply(const std::string& rule, float U, const float* p) {
  if (rule == "F1") return face::f1(U, p, 1);
  if (rule == "F2") return face::f2(U, p, 1);
  if (rule == "F3") return face::f3(U, p, 1, 1.0e-16);
  if (rule == "F4") return face::f4(U, p, 1);
  return face::f5(U, p, 1);
}

// A 10 % change of any one coefficient of a rule (the linear weights and both smoothness
// factors of WENO included) moves some row of this table by at least 0.5 % (printed by the
// script); 4-byte rounding of a face value is below 1e-6 of the sum of its terms.
TEST(FaceRules, HorizontalFormulasOnStencilsThatTellThemApart) {
  const std::vector<HCase> cases = {
      {"F1 irregular", 2.5f, "irregular", 0.683333333},
      {"F2 irregular", 2.5f, "irregular", 1.875},
      {"F3 irregular", 2.5f, "irregular", 0.636583445},
      {"F4 irregular", 2.5f, "irregular", 0.291666667},
      {"F5 irregular", 2.5f, "irregular", 2.08333333},
      {"F1 irregular", -1.5f, "irregular", -1.84},
      {"F2 irregular", -1.5f, "irregular", -1.125},
      {"F3 irregular", -1.5f, "irregular", -3.83183373},
      {"F4 irregular", -1.5f, "irregular", -2.325},
      {"F5 irregular", -1.5f, "irregular", -1.25},
      {"F1 smooth", 2.5f, "smooth", 3.63333333},
      {"F2 smooth", 2.5f, "smooth", 3.6375},
      {"F3 smooth", 2.5f, "smooth", 3.63211157},
      {"F4 smooth", 2.5f, "smooth", 3.66666667},
      {"F5 smooth", 2.5f, "smooth", 3.625},
      {"F1 smooth", -1.5f, "smooth", -2.185},
      {"F2 smooth", -1.5f, "smooth", -2.1825},
      {"F3 smooth", -1.5f, "smooth", -2.18512662},
      {"F4 smooth", -1.5f, "smooth", -2.15},
      {"F5 smooth", -1.5f, "smooth", -2.175},
      {"F1 kink", 2.5f, "kink", 3.375},
      {"F2 kink", 2.5f, "kink", 3.5},
      {"F3 kink", 2.5f, "kink", 2.5},
      {"F4 kink", 2.5f, "kink", 3.33333333},
      {"F5 kink", 2.5f, "kink", 3.54166667},
      {"F1 kink", -1.5f, "kink", -2.175},
      {"F2 kink", -1.5f, "kink", -2.1},
      {"F3 kink", -1.5f, "kink", -2.22746117},
      {"F4 kink", -1.5f, "kink", -2.25},
      {"F5 kink", -1.5f, "kink", -2.125},
      {"F1 step", 2.5f, "step", 1.39166667},
      {"F2 step", 2.5f, "step", 1.55833333},
      {"F3 step", 2.5f, "step", 1.00679326},
      {"F4 step", 2.5f, "step", 1.25},
      {"F5 step", 2.5f, "step", 1.54166667},
      {"F1 step", -1.5f, "step", -1.035},
      {"F2 step", -1.5f, "step", -0.935},
      {"F3 step", -1.5f, "step", -1.5},
      {"F4 step", -1.5f, "step", -1.1},
      {"F5 step", -1.5f, "step", -0.925},
  };
  for (const HCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " U " + std::to_string(c.U));
    const std::vector<float>& s = kStencils.at(c.stencil);
    double terms = 0.0;
    for (float x : s) terms += std::fabs(x);
    const float got = apply(std::string(c.name).substr(0, 2), c.U, s.data() + 3);
    EXPECT_NEAR(got, c.expect, 1.0e-6 * std::fabs(c.U) * 4.0 * terms);
  }
}

// ---- vertical face sets of advs on one column

// nk = 8 levels of 500 m, density 1, no horizontal flow, face weights c1 = 0.375 (lower
// point) and c2 = 0.625 (upper point); the field is irregular in z and 1000 in the two
// halo levels, which no face may reach.
constexpr int kNk = 8;
const float kProfile[kNk + 2] = {1000.0f, 2.0f, 2.3f, 2.1f, 2.9f, 3.6f, 3.2f, 4.4f, 4.1f, 1000.0f};

float wflux(const std::string& pattern, int k) {
  if (pattern == "up") return 1.5f;
  if (pattern == "down") return -1.5f;
  return k % 2 == 0 ? 1.5f : -2.0f;
}

struct Column {
  Model m;
  RunState rs;
  static constexpr int ni = 4, nj = 4;
  Column() {
    reset_records_for_subdomain(ni, nj, kNk);
    ParamI& p = parami;
    p.ibm = p.iem = p.jbm = p.jem = p.kbm = p.kem = 1;
    p.ibt = p.iet = p.jbt = p.jet = p.kbt = p.ket = 1;
    p.ibp = p.iep = p.jbp = p.jep = p.kbp = p.kep = 1;
    p.ibc = p.iec = p.jbc = p.jec = p.kbc = p.kec = 1;
    p.ibb = p.ieb = p.jbb = p.jeb = p.kbb = p.keb = 1;
    p.ibr = p.ier = p.jbr = p.jer = p.kbr = p.ker = 1;
    p.ipb = p.ipe = p.jpb = p.jpe = p.kpb = p.kpe = 1;
    p.ibd = p.ied = p.jbd = p.jed = p.kbd = p.ked = 1;
    p.ibl = p.iel = p.jbl = p.jel = 1;
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.psolver = 3, p.numq = 1, p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 5;
    p.nparcels = 1, p.npvals = 1, p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.hadvordrs = p.vadvordrs = p.hadvordrv = p.vadvordrv = 5;
    ParamR& r = paramr;
    r.dx = r.dy = 1000.0f, r.dz = 500.0f;
    r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
    r.smeps = 1.0e-30f;
    r.zmtop = kNk * r.dz, r.rzmtop = 1.0f / r.zmtop;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    Grid& g = m.grid;
    BaseState& b = m.base;
    for (Field1* a : {&g.uh, &g.vh, &g.ruh, &g.rvh, &g.uf, &g.vf}) a->fill(1.0f);
    g.mh.fill(1.0f), g.rmh.fill(1.0f), g.mf.fill(1.0f);
    g.c1.fill(0.375f), g.c2.fill(0.625f);
    for (Field3* a : {&b.rho0, &b.rrho0, &b.rhof0, &b.rrhof0, &m.state.rho, &m.state.rrho})
      a->fill(1.0f);
  }
};

struct VCase {
  const char* name;  // rule set and flux pattern
  double ten[kNk];   // tendency of levels 1..nk
};

// Every face of the column sees a different rule or side of a rule, so a wrong choice at
// one face, or a wrong constant in its rule, moves two tendencies by about 1e-4 against
// values of 1e-3; rounding of the 4-byte fluxes is below 1e-6 of the sum of the terms.
TEST(FaceRules, VerticalSetsOfTheScalarAdvectionOnAnIrregularColumn) {
  const std::vector<VCase> cases = {
      {"fifth up", {-0.0005625, -0.0002875, -0.000165, -0.003045, -0.000385, -0.00035, -0.002705, 0.0012}},
      {"fifth down", {0.0007, -0.000485, 0.00107, 0.003135, -0.000925, 0.002655, 0.0004875, -0.0003375}},
      {"fifth mixed", {-0.0005625, -0.00125083333, -0.000601666667, 0.000608333333, 0.000861666667, 0.004245, 0.0011, 0.0012}},
      {"sixth up", {-0.0005625, 8.75e-05, -0.000675, -0.00309, 0.00027, -0.001405, -0.0012625, 0.0003375}},
      {"sixth down", {0.0005625, -8.75e-05, 0.000675, 0.00309, -0.00027, 0.001405, 0.0012625, -0.0003375}},
      {"sixth mixed", {-0.0005625, -0.000904166667, -0.00108333333, 0.000503333333, 0.00157666667, 0.00273666667, 0.00299583333, 0.0003375}},
      {"weno up", {-0.0005625, -0.0007875, 0.000358673634, -0.00306420796, -0.00120483112, 0.000855610389, -0.00369524494, 0.0018}},
      {"weno down", {0.0012, -0.000950725253, 0.00104027673, 0.00262491698, -0.000101739674, 0.00383727122, -0.0010125, -0.0003375}},
      {"weno mixed", {-0.0005625, -0.00120513367, -0.000623692695, -8.93823611e-05, 0.000720343281, 0.00706036545, -0.0015, 0.0018}},
  };
  for (const VCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name(c.name);
    const std::string rule = name.substr(0, name.find(' '));
    const std::string pattern = name.substr(name.find(' ') + 1);
    Column col;
    ParamI& p = parami;
    p.advwenos = rule == "weno" ? 1 : 0;
    p.vadvordrs = rule == "sixth" ? 6 : 5;
    State& s = col.m.state;
    s.flxu.fill(0.0f), s.flxv.fill(0.0f), s.flxw.fill(0.0f);
    const float rdz = paramr.rdz;
    for (int k = 2; k <= kNk; ++k)
      for (int j = s.flxw.lbound(2); j <= s.flxw.ubound(2); ++j)
        for (int i = s.flxw.lbound(1); i <= s.flxw.ubound(1); ++i) s.flxw(i, j, k) = wflux(pattern, k);
    for (int k = 1; k <= kNk; ++k)
      for (int j = s.divm.lbound(2); j <= s.divm.ubound(2); ++j)
        for (int i = s.divm.lbound(1); i <= s.divm.ubound(1); ++i)
          s.divm(i, j, k) = (s.flxw(i, j, k + 1) - s.flxw(i, j, k)) * rdz;
    Field3 q, ten;
    q.allocate(s.thcur.bounds());
    ten.allocate(s.thcur.bounds());
    for (int k = q.lbound(3); k <= q.ubound(3); ++k)
      for (int j = q.lbound(2); j <= q.ubound(2); ++j)
        for (int i = q.lbound(1); i <= q.ubound(1); ++i) q(i, j, k) = kProfile[k];
    ten.fill(0.0f);
    ExactSum8 scratch;
    advs(3, {.allow_weno = 1}, scratch, col.m, q, q, ten, 10.0f, 1.0e-18);
    for (int k = 1; k <= kNk; ++k) {
      const double scale = 5.0 * 4.4 * 2.0 * rdz;  // |F| <= 2 |s|max |U|max, two faces
      for (int j = 1; j <= Column::nj; j += 3)
        for (int i = 1; i <= Column::ni; i += 3)
          EXPECT_NEAR(ten(i, j, k), c.ten[k - 1], 1.0e-6 * scale) << "k " << k << " i " << i << " j " << j;
    }
  }
}

}  // namespace

// ---- vertical face sets of the wind components on the same column

// w on its nk + 1 levels; 1000 in the halo levels 0 and nk + 2, which no face may reach.
const float kWProfile[kNk + 3] = {1000.0f, 0.4f, -0.3f, 0.9f, 1.6f, 0.2f,
                                  -0.7f,   1.1f, 2.0f,  0.8f, 1000.0f};

// Rows: tendencies of u and v (levels 1..nk) or of w (levels 2..nk, the rest 0), from
// tests/unit/expected/face_rules.py (wind_vertical). u and v see the scalar's rules with the
// mean of two equal columns of fluxes and weights; w has its faces at the scalar levels with
// the mean of two w-level fluxes and equal weights, and its own mass-divergence weights. A
// wrong rule at a face, a wrong mean or a wrong weight moves some tendency by more than
// 5e-5 against values of 1e-3; the largest gap measured is 2.4e-9, the bound 1e-6 of the
// sum of the terms (4-byte rounding of the face fluxes).
TEST(FaceRules, VerticalSetsOfTheWindComponentsOnAnIrregularColumn) {
  const std::vector<VCase> cases = {
      {"u fifth up", {-0.0005625, -0.0002875, -0.000165, -0.003045, -0.000385, -0.00035, -0.002705, 0.0012}},
      {"u fifth down", {0.0007, -0.000485, 0.00107, 0.003135, -0.000925, 0.002655, 0.0004875, -0.0003375}},
      {"u fifth mixed", {-0.0005625, -0.00125083333, -0.000601666667, 0.000608333333, 0.000861666667, 0.004245, 0.0011, 0.0012}},
      {"u sixth up", {-0.0005625, 8.75e-05, -0.000675, -0.00309, 0.00027, -0.001405, -0.0012625, 0.0003375}},
      {"u sixth mixed", {-0.0005625, -0.000904166667, -0.00108333333, 0.000503333333, 0.00157666667, 0.00273666667, 0.00299583333, 0.0003375}},
      {"u weno up", {-0.0005625, -0.0007875, 0.000358673634, -0.00306420796, -0.00120483112, 0.000855610389, -0.00369524494, 0.0018}},
      {"u weno down", {0.0012, -0.000950725253, 0.00104027673, 0.00262491698, -0.000101739674, 0.00383727122, -0.0010125, -0.0003375}},
      {"u weno mixed", {-0.0005625, -0.00120513367, -0.000623692695, -8.93823611e-05, 0.000720343281, 0.00706036545, -0.0015, 0.0018}},
      {"w fifth up", {0.0, -0.0002125, -0.00453, 0.00096, 0.00511, -0.00116, -0.00607, -0.000735}},
      {"w fifth down", {0.0, 0.0013675, 0.00419, -0.00176, -0.00519, 0.00252, 0.00531, 0.00015}},
      {"w fifth mixed", {0.0, 0.001155, 0.00227333333, -0.00309333333, -0.000515, 0.001645, 0.00281, -0.002075}},
      {"w sixth up", {0.0, -0.0008125, -0.0041, 0.00136, 0.00515, -0.00184, -0.00542, -0.00045}},
      {"w sixth mixed", {0.0, 0.00114166667, 0.00225833333, -0.00302666667, -0.000508333333, 0.00153166667, 0.00282833333, -0.0015}},
      {"w weno up", {0.0, 0.0016875, -0.00634872756, -0.000309171466, 0.00599349734, 0.00110839465, -0.00759463208, -0.00222436088}},
      {"w weno down", {0.0, 0.00240555883, 0.00340399433, -0.00137640741, -0.00384146915, 0.00203098841, 0.00686483499, -0.00195}},
      {"w weno mixed", {0.0, 0.00116967647, 0.00214233239, -0.00302940124, -0.000290244859, 0.00156349807, 0.00306913917, -0.003475}},
  };
  double worst = 0.0;
  for (const VCase& c : cases) {
    const std::string name(c.name);
    const char comp = name[0];
    const std::string rest = name.substr(2);
    const std::string rule = rest.substr(0, rest.find(' '));
    const std::string pattern = rest.substr(rest.find(' ') + 1);
    for (const char field : comp == 'u' ? std::string("uv") : std::string("w")) {
      SCOPED_TRACE(std::string(1, field) + " " + rest);
      Column col;
      ParamI& p = parami;
      p.advwenov = rule == "weno" ? 1 : 0;
      p.vadvordrv = rule == "sixth" ? 6 : 5;
      State& s = col.m.state;
      s.flxu.fill(0.0f), s.flxv.fill(0.0f), s.flxw.fill(0.0f), s.divm.fill(0.0f);
      const float rdz = paramr.rdz;
      for (int k = 2; k <= kNk; ++k)
        for (int j = s.flxw.lbound(2); j <= s.flxw.ubound(2); ++j)
          for (int i = s.flxw.lbound(1); i <= s.flxw.ubound(1); ++i) s.flxw(i, j, k) = wflux(pattern, k);
      for (int k = 1; k <= kNk; ++k)
        for (int j = s.divm.lbound(2); j <= s.divm.ubound(2); ++j)
          for (int i = s.divm.lbound(1); i <= s.divm.ubound(1); ++i)
            s.divm(i, j, k) = (s.flxw(i, j, k + 1) - s.flxw(i, j, k)) * rdz;
      const Field3& like = field == 'u' ? s.ucur : field == 'v' ? s.vcur : s.wcur;
      Field3 q, ten;
      q.allocate(like.bounds());
      ten.allocate(like.bounds());
      for (int k = q.lbound(3); k <= q.ubound(3); ++k)
        for (int j = q.lbound(2); j <= q.ubound(2); ++j)
          for (int i = q.lbound(1); i <= q.ubound(1); ++i)
            q(i, j, k) = field == 'w' ? kWProfile[k] : kProfile[k];
      ten.fill(0.0f);
      if (field == 'u') advu(3, col.m, q, ten, 10.0f);
      if (field == 'v') advv(3, col.m, q, ten, 10.0f);
      if (field == 'w') advw(3, col.m, q, ten, 10.0f);
      const double scale = 5.0 * 2.0 * 2.0 * rdz;  // |F| <= 2 |s|max |U|max, two faces
      for (int k = field == 'w' ? 2 : 1; k <= kNk; ++k)
        for (int j = 2; j <= Column::nj; j += 2)
          for (int i = 2; i <= Column::ni; i += 2) {
            worst = std::max(worst, std::fabs(ten(i, j, k) - c.ten[k - 1]));
            EXPECT_NEAR(ten(i, j, k), c.ten[k - 1], 1.0e-6 * scale) << "k " << k << " i " << i << " j " << j;
          }
    }
  }
  std::printf("  wind vertical sets: largest gap %.2g\n", worst);
}
