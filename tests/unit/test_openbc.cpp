// Open-boundary face velocity, outflow restriction and the translation of ground-fixed
// fields, on one process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "parallel/comm.hpp"
#include "parallel/openbc.hpp"
#include "subdomain.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

// The reductions and exchanges need MPI; a unit-test process starts it on first use.
using ko5::test::ensure_mpi;

// Both ends are inclusive: b(1, nk) holds nk points, and loops over such a range run with <=.
Bounds b(int lo, int hi) { return Bounds{lo, hi}; }

// The enumerators index the name table in edge_name, so a change of order here needs the same
// change there.
enum Edge { West, East, South, North };
const char* edge_name(Edge e) {
  static const char* n[] = {"west", "east", "south", "north"};
  return n[e];
}

// ni x nj x nk columns, edges open where asked; with terrain the metric arrays span the
// whole subdomain.
struct OpenFixture {
  Grid g;
  Field3 u, v, uten, vten, rho0, dum1;
  Field2 cw, ce, cs, cn;
  Work w;
  int ni, nj, nk;

  // Sizes, spacings and the terrain switch go to global records, not into the fixture. Building a
  // second fixture overwrites what the first one set, so two can live side by side only with equal
  // sizes, and anything a test puts in the records must come after construction.
  OpenFixture(int nx, int ny, int nz, bool terrain = false) {
    reset_records_for_subdomain(nx, ny, nz);
    ParamI& p = parami;
    ni = p.ni, nj = p.nj, nk = p.nk;
    paraml.terrain_flag = terrain;
    paramr.dx = 128.0f, paramr.dy = 64.0f;
    // Both spacings are powers of two, so their reciprocals are exact in float and the flat cases
    // can be compared with ==.
    paramr.rdx = 1.0f / 128.0f, paramr.rdy = 1.0f / 64.0f;
    for (Field1* a : {&g.uh, &g.ruh}) a->allocate({b(p.ib, p.ie)});
    for (Field1* a : {&g.vh, &g.rvh}) a->allocate({b(p.jb, p.je)});
    g.uh.fill(1.0f), g.ruh.fill(1.0f), g.vh.fill(1.0f), g.rvh.fill(1.0f);
    g.sigma.allocate({b(p.kb, p.ke)});
    g.rdsigw.allocate({b(p.kb, p.ke)});
    g.sigmaf.allocate({b(p.kb, p.ke + 1)});
    g.rdsigs.allocate({b(p.kb, p.ke + 1)});
    g.rmh.allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke)});
    g.rmh.fill(1.0f);
    // terrain arrays collapse to one point without terrain
    const Bounds ti = terrain ? b(p.ib, p.ie) : b(1, 1);
    const Bounds tj = terrain ? b(p.jb, p.je) : b(1, 1);
    const Bounds tk = terrain ? b(p.kb, p.ke) : b(1, 1);
    for (Field2* a : {&g.zmet, &g.rzmetu, &g.rzmetv}) a->allocate({ti, tj});
    for (Field3* a : {&g.sigx, &g.sigy}) a->allocate({ti, tj, tk});
    // Normal velocities sit on faces and need one more point than the scalars in their own
    // direction: with ni = 4 the faces of the domain are 1 to 5.
    u.allocate({b(p.ib, p.ie + 1), b(p.jb, p.je), b(p.kb, p.ke)});
    uten.allocate(u.bounds());
    v.allocate({b(p.ib, p.ie), b(p.jb, p.je + 1), b(p.kb, p.ke)});
    vten.allocate(v.bounds());
    rho0.allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke)});
    dum1.allocate(rho0.bounds());
    // Phase speeds are stored as (position along the edge, level), so west and east use j while
    // south and north use i.
    for (Field2* a : {&cw, &ce}) a->allocate({b(p.jb, p.je), b(p.kb, p.ke)});
    for (Field2* a : {&cs, &cn}) a->allocate({b(p.ib, p.ie), b(p.kb, p.ke)});
    w.inflow.allocate({b(1, nk)});
    w.outflow.allocate({b(1, nk)});
  }

  // Code 2 marks an open edge, 3 a closed one. The ownership flags are 1 on every side whatever
  // the arguments, so only the boundary codes tell the edges apart.
  void open(bool west, bool east, bool south, bool north) {
    ParamI& p = parami;
    p.wbc = west ? 2 : 3, p.ebc = east ? 2 : 3, p.sbc = south ? 2 : 3, p.nbc = north ? 2 : 3;
    p.ibw = p.ibe = p.ibs = p.ibn = 1;
  }

  // The normal-velocity field of an edge and its (n, face, k) accessor: n runs along the
  // edge, face across it.
  Field3& vel(Edge e) { return e == West || e == East ? u : v; }
  Field3& ten(Edge e) { return e == West || e == East ? uten : vten; }
  Field2& speed(Edge e) {
    switch (e) {
      case West: return cw;
      case East: return ce;
      case South: return cs;
      default: return cn;
    }
  }
  // Count of faces along the edge. The tangential range is that of the scalar points, without the
  // extra staggered face.
  int along(Edge e) const { return e == West || e == East ? nj : ni; }
  // Index of the face on the boundary itself. It is 1 at the low edges and one past the last
  // scalar point at the high ones, so ni = 4 puts the east boundary face at 5 and inner(East) at
  // 4.
  int outer(Edge e) const {
    switch (e) {
      case West: case South: return 1;
      case East: return ni + 1;
      default: return nj + 1;
    }
  }
  int inner(Edge e) const {
    switch (e) {
      case West: case South: return 2;
      case East: return ni;
      default: return nj;
    }
  }
  // Swaps the index order for the south and north edges, so one (n, face) loop serves both
  // components. It returns a reference and is used for writing as well as reading.
  float& at(Edge e, int n, int f, int k) {
    return e == West || e == East ? u(f, n, k) : v(n, f, k);
  }
  // Passes the phase speed, velocity and tendency that belong to the edge. The terrain switch is
  // not set here: the call runs under whatever paraml.terrain_flag holds at that moment.
  void run(Edge e, float step) {
    switch (e) {
      case West: ssopenbcw(g, cw, dum1, u, uten, step); break;
      case East: ssopenbce(g, ce, dum1, u, uten, step); break;
      case South: ssopenbcs(g, cs, dum1, v, vten, step); break;
      default: ssopenbcn(g, cn, dum1, v, vten, step); break;
    }
  }
};

// Distinct values everywhere so a write to a wrong point shows.
void pattern(Field3& a, float base) {
  for (int k = a.lbound(3); k <= a.ubound(3); ++k)
    for (int j = a.lbound(2); j <= a.ubound(2); ++j)
      for (int i = a.lbound(1); i <= a.ubound(1); ++i)
        a(i, j, k) = base + 0.25f * i + 0.0625f * j + 2.0f * k;
}

// ---------------------------------------------------------------------------------------
// Without terrain, hand values: boundary face bv, first interior face iv, phase speed c,
// tendency t, step; uh or vh = h at the scalar point just inside; rdx = 1/128, rdy = 1/64.

struct FlatCase {
  Edge e;
  // expect = bv + step * (t - c * h * D * rd), where D is the higher-index face minus the lower
  // one: iv - bv at west and south, bv - iv at east and north. That is why the outflow speeds are
  // negative at the low edges and positive at the high ones.
  float bv, iv, c, t, step, h, expect;
};

// Each case steps one edge and then compares every point of both velocity components, halos
// included, so a write outside the boundary face fails as surely as a wrong value on it.
TEST(SsOpenBc, FlatEdgesAgainstHandValues) {
  const FlatCase cases[] = {
      // west: 4 + 2*(0.5 - (-32)*(6 - 4)/128) = 6
      {West, 4.0f, 6.0f, -32.0f, 0.5f, 2.0f, 1.0f, 6.0f},
      // west, stretched (uh = 2): 4 + 2*(0.5 + 32*2*2/128) = 7
      {West, 4.0f, 6.0f, -32.0f, 0.5f, 2.0f, 2.0f, 7.0f},
      // west with c = 0 integrates the tendency only: 4 + 2*(-1.5) = 1
      {West, 4.0f, 100.0f, 0.0f, -1.5f, 2.0f, 1.0f, 1.0f},
      // east: 4 + 2*(0.5 - 32*(4 - 6)/128) = 6
      {East, 4.0f, 6.0f, 32.0f, 0.5f, 2.0f, 1.0f, 6.0f},
      // east, outflow steepening: 10 + 1*(0 - 64*(10 - 2)/128) = 6
      {East, 10.0f, 2.0f, 64.0f, 0.0f, 1.0f, 1.0f, 6.0f},
      // south: 3 + 4*(0.25 - (-16)*(7 - 3)/64) = 8
      {South, 3.0f, 7.0f, -16.0f, 0.25f, 4.0f, 1.0f, 8.0f},
      // north: -2 + 0.5*(1 - 32*(-2 - 2)/64) = -0.5
      {North, -2.0f, 2.0f, 32.0f, 1.0f, 0.5f, 1.0f, -0.5f},
      // north, vh = 0.5: -2 + 0.5*(1 + 32*4*0.5/64) = -1
      {North, -2.0f, 2.0f, 32.0f, 1.0f, 0.5f, 0.5f, -1.0f},
  };
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(edge_name(c.e));
    // A new fixture per case resets the metric factors to 1 and the records to this size. The
    // three extents differ, so mixed-up loop limits do not cancel out.
    OpenFixture f(4, 3, 6);
    f.open(true, true, true, true);
    pattern(f.u, 1.0f);
    pattern(f.v, 3.0f);
    pattern(f.uten, 5.0f);
    pattern(f.vten, 7.0f);
    Field3& q = f.vel(c.e);
    const int fo = f.outer(c.e), fi = f.inner(c.e);
    const int nn = f.along(c.e);
    // boundary and interior faces over every column, halo columns included
    for (int k = 0; k <= f.nk + 1; ++k)
      for (int n = -2; n <= nn + 3; ++n) {
        // This must follow pattern(), which would overwrite the two faces. The halo columns get
        // the same bv and iv as the interior, so a loop running too far would visibly step them.
        f.at(c.e, n, fo, k) = c.bv;
        f.at(c.e, n, fi, k) = c.iv;
      }
    Field3& t = f.ten(c.e);
    for (int k = 1; k <= f.nk; ++k)
      for (int n = 1; n <= nn; ++n) {
        // Only the boundary face gets the case's tendency. Other faces keep their pattern values,
        // so a tendency taken from a neighbouring face gives another result.
        if (c.e == West || c.e == East) t(fo, n, k) = c.t;
        else t(n, fo, k) = c.t;
      }
    f.speed(c.e).fill(c.c);
    // The scalar point just inside the edge: 1 at the low edges, ni or nj at the high ones. Only
    // its metric factor becomes h, so in the stretched cases reading any other index would use 1
    // instead.
    const int im = c.e == East ? f.ni : 1, jm = c.e == North ? f.nj : 1;
    if (c.e == West || c.e == East) f.g.uh(im) = c.h;
    else f.g.vh(jm) = c.h;

    Field3 before(q.bounds());
    // Equal bounds give both fields the same storage layout, so a flat copy keeps every (i, j, k),
    // halo points included.
    for (int64_t n = 0; n < q.size(); ++n) before.data()[n] = q.data()[n];
    Field3& other = (&q == &f.u) ? f.v : f.u;
    Field3 other_before(other.bounds());
    for (int64_t n = 0; n < other.size(); ++n) other_before.data()[n] = other.data()[n];

    f.run(c.e, c.step);

    int wrong = 0;
    for (int k = q.lbound(3); k <= q.ubound(3); ++k)
      for (int j = q.lbound(2); j <= q.ubound(2); ++j)
        for (int i = q.lbound(1); i <= q.ubound(1); ++i) {
          const int face = (c.e == West || c.e == East) ? i : j;
          const int n = (c.e == West || c.e == East) ? j : i;
          // Only tangential points 1..nn and levels 1..nk may change; the boundary face in the
          // halo must still hold its old value.
          const bool stepped = face == fo && n >= 1 && n <= nn && k >= 1 && k <= f.nk;
          const float want = stepped ? c.expect : before(i, j, k);
          // The counter rises on every mismatch but only the first five are printed, which keeps a
          // broken loop from flooding the log.
          if (q(i, j, k) != want && wrong++ < 5)
            ADD_FAILURE() << "at (" << i << "," << j << "," << k << ") got " << q(i, j, k)
                          << " want " << want;
        }
    EXPECT_EQ(wrong, 0);
    for (int64_t n = 0; n < other.size(); ++n)
      ASSERT_EQ(other.data()[n], other_before.data()[n]) << "the other component changed";
  }
}

// ---------------------------------------------------------------------------------------
// With terrain. Uniform levels every dz: sigma(k) = (k - 0.5)dz, sigmaf(k) = (k - 1)dz,
// linear extrapolation weights; a velocity linear in k is then exact at w levels.

constexpr float dzt = 32.0f;

// Needs the fixture's level arrays, so it runs after construction. With dzt = 32 the first scalar
// level lies at 16 and the w levels at 0, 32, 64.
void uniform_levels(OpenFixture& f) {
  const ParamI& p = parami;
  for (int k = p.kb; k <= p.ke; ++k) {
    f.g.sigma(k) = (k - 0.5f) * dzt;
    f.g.rdsigw(k) = 1.0f / dzt;
  }
  for (int k = p.kb; k <= p.ke + 1; ++k) {
    f.g.sigmaf(k) = (k - 1.0f) * dzt;
    f.g.rdsigs(k) = 1.0f / dzt;
  }
  // Weights for the values at the lowest and highest w level, taken from the nearest levels. For a
  // profile equal to k the bottom gives 1.5 * 1 - 0.5 * 2 = 0.5, just where w level 1 lies, so a
  // linear profile has no extrapolation error. The zero third weight drops the third level.
  paramr.cgs1 = 1.5f, paramr.cgs2 = -0.5f, paramr.cgs3 = 0.0f;
  paramr.cgt1 = 1.5f, paramr.cgt2 = -0.5f, paramr.cgt3 = 0.0f;
}

// With unit zmet and rzmet and zero slopes the terrain form has to reduce to the flat one. The two
// forms round differently, hence a small relative tolerance instead of equality.
TEST(SsOpenBc, TerrainFormOnFlatTerrainEqualsFlatForm) {
  for (Edge e : {West, East, South, North}) {
    SCOPED_TRACE(edge_name(e));
    OpenFixture flat(5, 4, 7, false), terr(5, 4, 7, true);
    // the terrain fixture was set up last: its records are the live ones
    for (OpenFixture* f : {&flat, &terr}) {
      pattern(f->u, 1.0f);
      pattern(f->v, -3.0f);
      for (int k = 1; k <= f->nk; ++k)
        for (int j = 0; j <= f->nj + 1; ++j)
          for (int i = 0; i <= f->ni + 1; ++i) {
            f->u(i, j, k) += std::sin(0.7f * i + 1.3f * j + 0.4f * k) * 3.0f;
            f->v(i, j, k) += std::cos(0.5f * i - 0.9f * j + 0.3f * k) * 2.0f;
          }
      pattern(f->uten, 0.01f);
      pattern(f->vten, -0.02f);
      for (int k = 1; k <= f->nk; ++k) {
        // Speeds vary along the edge or with height, so a wrong index shows up. They are negative
        // at west and south and positive at east and north, the outflow sign at each edge.
        for (int j = 1; j <= f->nj; ++j) f->cw(j, k) = -20.0f - j, f->ce(j, k) = 25.0f + k;
        for (int i = 1; i <= f->ni; ++i) f->cs(i, k) = -30.0f + i, f->cn(i, k) = 15.0f + k;
      }
      for (int i = parami.ib; i <= parami.ie; ++i) f->g.uh(i) = 1.0f + 0.1f * i;
      for (int j = parami.jb; j <= parami.je; ++j) f->g.vh(j) = 1.0f - 0.05f * j;
    }
    uniform_levels(terr);
    terr.g.zmet.fill(1.0f);
    terr.g.rzmetu.fill(1.0f);
    terr.g.rzmetv.fill(1.0f);
    terr.g.sigx.fill(0.0f);
    terr.g.sigy.fill(0.0f);
    flat.open(true, true, true, true);  // same edges in both (records are shared)

    // The switch has to change between the two runs because both fixtures share it. The flat
    // fixture's metric arrays hold a single point, so it can only run with the flag off.
    paraml.terrain_flag = false;
    flat.run(e, 3.0f);
    paraml.terrain_flag = true;
    terr.run(e, 3.0f);
    Field3& a = flat.vel(e);
    Field3& c = terr.vel(e);
    for (int k = a.lbound(3); k <= a.ubound(3); ++k)
      for (int j = a.lbound(2); j <= a.ubound(2); ++j)
        for (int i = a.lbound(1); i <= a.ubound(1); ++i)
          ASSERT_NEAR(c(i, j, k), a(i, j, k), 2e-6f * std::fabs(a(i, j, k)) + 1e-6f)
              << "at (" << i << "," << j << "," << k << ")";
  }
}

// A slope: zmet, rzmet vary in the horizontal, the coordinate slope varies with level.
// Reference: D = zmet*(rz(inner-side face)*u - rz(other face)*u)/(dx/h) + vertical term
// from the exact w-level values of the linear profile.
TEST(SsOpenBc, TerrainFormOnSlope) {
  for (Edge e : {West, East, South, North}) {
    SCOPED_TRACE(edge_name(e));
    OpenFixture f(5, 4, 8, true);
    f.open(true, true, true, true);
    uniform_levels(f);
    const ParamI& p = parami;
    const bool xe = e == West || e == East;
    const int fo = f.outer(e), fi = f.inner(e);
    // The difference is always higher index minus lower. At west and south the boundary face is
    // the lower one, at east and north the higher.
    const int fw = std::min(fo, fi), fe = std::max(fo, fi);  // lower and upper face index
    const int nn = f.along(e);
    // u = A(face, n) + B(n) * k on the two faces
    auto A = [](int face, int n) { return 2.0f + 0.5f * face - 0.25f * n; };
    // The profile is linear in k, which makes its values at the w levels exact and lets the
    // reference below be written in closed form.
    auto B = [](int n) { return 0.75f + 0.125f * n; };
    pattern(f.u, 1.0f);
    pattern(f.v, 2.0f);
    for (int k = 0; k <= f.nk + 1; ++k)
      for (int n = 1; n <= nn; ++n)
        for (int face : {fo, fi}) f.at(e, n, face, k) = A(face, n) + B(n) * k;
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        // Independent ramps, with rzmetu and rzmetv not the reciprocals of zmet. The test is about
        // which array and which index enter the formula, and a swapped one would change the
        // result.
        f.g.zmet(i, j) = 1.0f + 0.01f * i + 0.02f * j;
        f.g.rzmetu(i, j) = 0.9f - 0.03f * i + 0.01f * j;
        f.g.rzmetv(i, j) = 0.8f + 0.02f * i - 0.04f * j;
        // The slopes are filled over the halo levels too, since the reference at k = nk reads
        // level nk + 1.
        for (int k = p.kb; k <= p.ke; ++k) {
          f.g.sigx(i, j, k) = 0.01f * k + 0.002f * i;
          f.g.sigy(i, j, k) = -0.015f * k + 0.003f * j;
        }
      }
    const float c0 = (e == West || e == South) ? -25.0f : 25.0f;
    f.speed(e).fill(c0);
    f.ten(e).fill(0.125f);
    const float h = 1.25f, step = 0.5f;
    const int m = (e == East) ? f.ni : (e == North) ? f.nj : 1;  // scalar point inside
    if (xe) f.g.uh(m) = h;
    else f.g.vh(m) = h;
    const float rd = xe ? paramr.rdx : paramr.rdy;

    f.run(e, step);

    for (int k = 1; k <= f.nk; ++k)
      for (int n = 1; n <= nn; ++n) {
        const int i = xe ? m : n, j = xe ? n : m;
        const double zm = f.g.zmet(i, j);
        auto rz = [&](int face) -> double {
          return xe ? f.g.rzmetu(face, n) : f.g.rzmetv(n, face);
        };
        auto sl = [&](int kk) -> double { return xe ? f.g.sigx(i, j, kk) : f.g.sigy(i, j, kk); };
        // Takes a real-valued level, so the same function gives scalar levels (k) and w levels (kk
        // - 0.5).
        auto U = [&](int face, double kk) { return double(A(face, n)) + double(B(n)) * kk; };
        // w level kk lies at k = kk - 0.5 of the linear profile
        auto pair = [&](int kk) { return U(fw, kk - 0.5) + U(fe, kk - 0.5); };
        // Horizontal difference of the rz-weighted velocity plus the vertical change of slope
        // times velocity. The factor 0.5 turns the two-face sum of pair() into a mean. At the west
        // edge with n = 1, pair(1) = 2.6875 + 3.1875 = 5.875.
        const double d = zm * rd * h * (rz(fe) * U(fe, k) - rz(fw) * U(fw, k)) +
                         0.5 / dzt * (sl(k + 1) * pair(k + 1) - sl(k) * pair(k));
        const double want = U(fo, k) + step * (0.125 - c0 * d);
        EXPECT_NEAR(f.at(e, n, fo, k), want, 2e-5 * std::fabs(want) + 1e-6)
            << "n " << n << " k " << k;
        // Equality is fair here: A and B are sums of binary fractions, so the double value
        // converts back to exactly the float that was stored.
        EXPECT_EQ(f.at(e, n, fi, k), float(U(fi, k))) << "inner face must stay";
      }
  }
}

// ---------------------------------------------------------------------------------------
// Outflow restriction on one process.

struct Flux {
  // Both totals are sums of magnitudes, so neither is negative, whichever way the flow goes.
  double in = 0, out = 0;
};

// West/east face fluxes as the restriction sees them (positive into the domain).
Flux fluxes_we(OpenFixture& f) {
  Flux s;
  const ParamI& p = parami;
  for (int k = 1; k <= f.nk; ++k)
    for (int j = 1; j <= f.nj; ++j) {
      if (p.wbc == 2) {
        // The velocity is on the face but density and rmh come from the scalar point just inside.
        // A positive u enters at the west edge, so F keeps its sign here.
        const double F = double(f.rho0(1, j, k)) * f.u(1, j, k) * f.g.rvh(j) * f.g.rmh(1, j, k);
        (F > 0 ? s.in : s.out) += std::fabs(F);
      }
      if (p.ebc == 2) {
        // The sign is turned because a positive u leaves through the east face. A face at rest
        // gives F = 0 and adds nothing to either total.
        const double F = -double(f.rho0(f.ni, j, k)) * f.u(f.ni + 1, j, k) * f.g.rvh(j) *
                         f.g.rmh(f.ni, j, k);
        (F > 0 ? s.in : s.out) += std::fabs(F);
      }
    }
  return s;
}
// Same sums for v, with ruh as the width factor along the edge in place of rvh. An edge whose code
// is not 2 contributes nothing.
Flux fluxes_sn(OpenFixture& f) {
  Flux s;
  const ParamI& p = parami;
  for (int k = 1; k <= f.nk; ++k)
    for (int i = 1; i <= f.ni; ++i) {
      if (p.sbc == 2) {
        const double F = double(f.rho0(i, 1, k)) * f.v(i, 1, k) * f.g.ruh(i) * f.g.rmh(i, 1, k);
        (F > 0 ? s.in : s.out) += std::fabs(F);
      }
      if (p.nbc == 2) {
        const double F = -double(f.rho0(i, f.nj, k)) * f.v(i, f.nj + 1, k) * f.g.ruh(i) *
                         f.g.rmh(i, f.nj, k);
        (F > 0 ? s.in : s.out) += std::fabs(F);
      }
    }
  return s;
}

void restriction_fixture(OpenFixture& f) {
  const ParamI& p = parami;
  for (int k = p.kb; k <= p.ke; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        // Density and all metric factors vary, so a sum that misses a factor or takes it at the
        // wrong index no longer matches the reference totals.
        f.rho0(i, j, k) = 1.2f * std::exp(-0.1f * k) + 0.01f * i - 0.005f * j;
        f.g.rmh(i, j, k) = 1.0f + 0.05f * k;
      }
  for (int i = p.ib; i <= p.ie; ++i) f.g.ruh(i) = 1.0f + 0.02f * i;
  for (int j = p.jb; j <= p.je; ++j) f.g.rvh(j) = 1.0f - 0.03f * j;
  // faces of both signs and some at rest
  for (int k = 0; k <= f.nk + 1; ++k) {
    for (int j = -2; j <= f.nj + 3; ++j)
      for (int i = -2; i <= f.ni + 4; ++i) f.u(i, j, k) = std::sin(0.9f * i + 1.7f * j + 0.6f * k) * 8.0f;
    for (int j = -2; j <= f.nj + 4; ++j)
      for (int i = -2; i <= f.ni + 3; ++i) f.v(i, j, k) = std::cos(1.1f * i + 0.8f * j - 0.5f * k) * 6.0f + 1.0f;
  }
  // One resting face each on the west, east and south edges. It is neither inflow nor outflow and
  // has to stay exactly 0.
  f.u(1, 2, 3) = 0.0f;
  f.u(f.ni + 1, 1, 2) = 0.0f;
  f.v(2, 1, 1) = 0.0f;
}

struct RestrictCase {
  const char* name;
  bool we;                     // restrict_openbc_we, else restrict_openbc_sn
  // Edges of the other axis may be open as well: "we west only" also opens south and north, and
  // those must not enter the west-east balance.
  bool w, e, s, n;             // open edges
};

TEST(RestrictOpenBc, ScalesOnlyOutflowFacesToBalanceInflow) {
  ensure_mpi();
  const RestrictCase cases[] = {
      {"we both edges", true, true, true, false, false},
      {"we west only", true, true, false, true, true},
      {"we east only", true, false, true, false, false},
      {"sn both edges", false, false, false, true, true},
      {"sn north only", false, true, true, false, true},
  };
  for (const RestrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f(6, 5, 7);
    f.open(c.w, c.e, c.s, c.n);
    restriction_fixture(f);
    const Flux before = c.we ? fluxes_we(f) : fluxes_sn(f);
    // Both totals must be positive, or the ratio below would not test the scaling.
    ASSERT_GT(before.in, 0.0);
    ASSERT_GT(before.out, 0.0);
    // The small terms keep the ratio finite and make it 1 when both totals are 0. It is not capped
    // at 1: with more inflow than outflow the outflow faces are expected to speed up.
    const double r = (before.in + 1e-20) / (before.out + 1e-20);
    Field3& q = c.we ? f.u : f.v;
    Field3 q0(q.bounds());
    for (int64_t n = 0; n < q.size(); ++n) q0.data()[n] = q.data()[n];
    Field3& other = c.we ? f.v : f.u;
    Field3 o0(other.bounds());
    for (int64_t n = 0; n < other.size(); ++n) o0.data()[n] = other.data()[n];

    if (c.we) restrict_openbc_we(f.g, f.rho0, f.u, f.w);
    else restrict_openbc_sn(f.g, f.rho0, f.v, f.w);

    const ParamI& p = parami;
    int scaled = 0;
    for (int k = q.lbound(3); k <= q.ubound(3); ++k)
      for (int j = q.lbound(2); j <= q.ubound(2); ++j)
        for (int i = q.lbound(1); i <= q.ubound(1); ++i) {
          const bool inside = k >= 1 && k <= f.nk &&
                              (c.we ? (j >= 1 && j <= f.nj) : (i >= 1 && i <= f.ni));
          // +1: a positive velocity leaves through this face
          int side = 0;
          // Stays 0 at a closed edge, so the faces there fall into the must-not-change branch
          // along with the interior and the halo.
          if (inside && c.we && i == 1 && p.wbc == 2) side = -1;
          if (inside && c.we && i == f.ni + 1 && p.ebc == 2) side = +1;
          if (inside && !c.we && j == 1 && p.sbc == 2) side = -1;
          if (inside && !c.we && j == f.nj + 1 && p.nbc == 2) side = +1;
          const float old = q0(i, j, k);
          // Positive only when the old velocity points out of the domain: u = -3 on the west face
          // gives (-3) * (-1) = 3. Inflow and resting faces have to stay bit-identical.
          if (side != 0 && old * side > 0.0f) {
            ++scaled;
            EXPECT_NEAR(q(i, j, k), old * r, 1e-6 * std::fabs(old * r)) << i << " " << j << " " << k;
          } else {
            ASSERT_EQ(q(i, j, k), old) << "changed at " << i << " " << j << " " << k;
          }
        }
    // Guards against passing without having met a single outflow face.
    EXPECT_GT(scaled, 0);
    for (int64_t n = 0; n < other.size(); ++n) ASSERT_EQ(other.data()[n], o0.data()[n]);
    const Flux after = c.we ? fluxes_we(f) : fluxes_sn(f);
    // Zero tolerance, since inflow faces are not touched and the sum runs in the same order as
    // before.
    EXPECT_NEAR(after.in, before.in, 0.0);
    EXPECT_NEAR(after.out, after.in, 1e-6 * after.in);
    // the per-level sums in the work arrays add up to the totals before scaling
    double tin = 0, tout = 0;
    for (int k = 1; k <= f.nk; ++k) tin += f.w.inflow(k), tout += f.w.outflow(k);
    EXPECT_NEAR(tin, before.in, 1e-6 * before.in);
    EXPECT_NEAR(tout, before.out, 1e-6 * before.out);
  }
}

// Variant 0 has no open edge, variant 1 has open edges with no flow through them. Either way both
// totals are 0, the ratio is 1e-20 / 1e-20 = 1, and the fields must come back bit for bit.
TEST(RestrictOpenBc, NoOpenEdgeOrNoFlowChangesNothing) {
  ensure_mpi();
  for (int variant = 0; variant < 2; ++variant) {
    OpenFixture f(4, 4, 5);
    if (variant == 0) f.open(false, false, false, false);  // walls: ratio 1, all-reduces still run
    else f.open(true, true, true, true);
    restriction_fixture(f);
    if (variant == 1) {  // open edges at rest: both totals 0
      for (int k = 1; k <= f.nk; ++k) {
        // Has to follow restriction_fixture(), which fills these faces with moving air. The
        // interior keeps its flow, which must not count.
        for (int j = 1; j <= f.nj; ++j) f.u(1, j, k) = f.u(f.ni + 1, j, k) = 0.0f;
        for (int i = 1; i <= f.ni; ++i) f.v(i, 1, k) = f.v(i, f.nj + 1, k) = 0.0f;
      }
    }
    Field3 u0(f.u.bounds()), v0(f.v.bounds());
    for (int64_t n = 0; n < f.u.size(); ++n) u0.data()[n] = f.u.data()[n];
    for (int64_t n = 0; n < f.v.size(); ++n) v0.data()[n] = f.v.data()[n];
    restrict_openbc_we(f.g, f.rho0, f.u, f.w);
    restrict_openbc_sn(f.g, f.rho0, f.v, f.w);
    for (int64_t n = 0; n < f.u.size(); ++n) ASSERT_EQ(f.u.data()[n], u0.data()[n]);
    for (int64_t n = 0; n < f.v.size(); ++n) ASSERT_EQ(f.v.data()[n], v0.data()[n]);
  }
}

TEST(RestrictOpenBc, OutflowWithoutInflowIsStopped) {
  ensure_mpi();
  OpenFixture f(4, 3, 5);
  f.open(true, true, false, false);
  restriction_fixture(f);
  // Negative u leaves at the west edge and positive u at the east one, so every open face is
  // outflow and the inflow total is 0.
  for (int k = 1; k <= f.nk; ++k)
    for (int j = 1; j <= f.nj; ++j) f.u(1, j, k) = -3.0f, f.u(f.ni + 1, j, k) = 4.0f;
  restrict_openbc_we(f.g, f.rho0, f.u, f.w);
  for (int k = 1; k <= f.nk; ++k)
    for (int j = 1; j <= f.nj; ++j) {
      // The faces become tiny, not exactly 0. The outflow total is of order 100, so the ratio is
      // about 1e-20 / 100 = 1e-22 and a face at 4 ends near 4e-22, well below the bound.
      EXPECT_LT(std::fabs(f.u(1, j, k)), 1e-18f);
      EXPECT_LT(std::fabs(f.u(f.ni + 1, j, k)), 1e-18f);
    }
}

// ---------------------------------------------------------------------------------------
// Translation of ground-fixed fields, one process. Periodic edges: the process is its own
// neighbour on every side; open edges: zero-gradient halo.

struct MoveFixture {
  Field1 uh, vh;
  Field2 s, w1, w2, w3;
  Requests1 req;
  SideBuffers<Field3> s3;
  int ni, nj;

  MoveFixture(int nx, int ny, bool periodic) {
    ensure_mpi();
    reset_records_for_subdomain(nx, ny, 5);
    ParamI& p = parami;
    ni = p.ni, nj = p.nj;
    // Code 1 is periodic and 2 is open. With periodic sides the ownership flags are 0, as the
    // process then has a neighbour on every side and owns no outer edge.
    const int bc = periodic ? 1 : 2;
    p.wbc = p.ebc = p.sbc = p.nbc = bc;
    p.ibw = p.ibe = p.ibs = p.ibn = periodic ? 0 : 1;
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    p.myid = rank;
    p.mywest = p.myeast = p.mysouth = p.mynorth = rank;
    p.mysw = p.mynw = p.myne = p.myse = rank;
    paramr.dx = 1000.0f, paramr.dy = 500.0f;
    paramr.rdx = 1.0f / paramr.dx, paramr.rdy = 1.0f / paramr.dy;
    uh.allocate({b(p.ib, p.ie)});
    vh.allocate({b(p.jb, p.je)});
    uh.fill(1.0f), vh.fill(1.0f);
    for (Field2* a : {&s, &w1, &w2, &w3}) a->allocate({b(p.ib, p.ie), b(p.jb, p.je)});
    req.allocate({b(1, 8)});
    // A wait on a null request returns at once, so slots that no message uses cannot block.
    req.fill(MPI_REQUEST_NULL);
    // Buffers are three points deep across the edge and cover the interior range along it.
    for (Field3* a : {&s3.ws, &s3.wr, &s3.es, &s3.er})
      a->allocate({b(1, 3), b(1, nj), b(1, p.nk)});
    for (Field3* a : {&s3.ss, &s3.sr, &s3.ns, &s3.nr})
      a->allocate({b(1, ni), b(1, 3), b(1, p.nk)});
    // the halo holds junk on entry: it must play no part
    s.fill(std::numeric_limits<float>::quiet_NaN());
    // Work arrays start as NaN as well, so a value read before it is written spreads into the
    // result. The interior of s is NaN too until the test fills it: every test has to set 1..ni,
    // 1..nj before its first step.
    w1.fill(std::numeric_limits<float>::quiet_NaN());
    w2.fill(std::numeric_limits<float>::quiet_NaN());
    w3.fill(std::numeric_limits<float>::quiet_NaN());
  }
  void step(float fmin, float dt, double eps) {
    reset_tag_counters();  // as at the start of every model step
    movesfc(fmin, dt, eps, uh, vh, s, w1, w2, w3, req, s3);
  }
};

TEST(MoveSfc, ConstantFieldStaysConstant) {
  const struct {
    float um, vm;
    bool periodic;
  } cases[] = {{12.0f, 0.0f, true}, {-7.5f, 3.0f, true}, {5.0f, -9.0f, false},
               {-15.0f, -15.0f, false}};
  for (const auto& c : cases) {
    MoveFixture f(10, 8, c.periodic);
    paramr.umove = c.um, paramr.vmove = c.vm;
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i) f.s(i, j) = 3.7f;
    // A stencil that reached an unfilled halo point would bring in NaN, which equals nothing and
    // fails the comparison below.
    for (int n = 0; n < 5; ++n) f.step(0.0f, 10.0f, 1.0e-17);
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i) ASSERT_EQ(f.s(i, j), 3.7f) << i << " " << j;
    // halo untouched by the result copy
    EXPECT_TRUE(std::isnan(f.s(0, 1)));
  }
}

// Motion this slow is expected to leave the field in place, yet the floor still applies.
TEST(MoveSfc, NoMotionBelowThreshold) {
  MoveFixture f(8, 6, true);
  paramr.umove = 0.005f, paramr.vmove = -0.01f;
  for (int j = 1; j <= f.nj; ++j)
    for (int i = 1; i <= f.ni; ++i) f.s(i, j) = (i * 7 + j * 3) % 5 - 1.5f;  // some below 0
  // A NaN point is expected to come back as the floor value, here -1.
  f.s(2, 2) = std::numeric_limits<float>::quiet_NaN();
  // Without the floor the field runs from -1.5 to 2.5. Point (1, 1) starts at 10 % 5 - 1.5 = -1.5
  // and is raised to -1, while a value of -0.5 is negative but above the floor and stays.
  f.step(-1.0f, 60.0f, 1.0e-17);
  for (int j = 1; j <= f.nj; ++j)
    for (int i = 1; i <= f.ni; ++i) {
      const float was = (i == 2 && j == 2) ? -1.0f : std::max((i * 7 + j * 3) % 5 - 1.5f, -1.0f);
      ASSERT_EQ(f.s(i, j), was) << i << " " << j;
    }
}

TEST(MoveSfc, FloorHoldsAgainstOvershoot) {
  // a sharp block next to zeros: the scheme's small undershoots are cut at the floor
  for (float fmin : {0.0f, 0.5f}) {
    MoveFixture f(16, 12, true);
    paramr.umove = 20.0f, paramr.vmove = -13.0f;
    // The background equals the floor itself, so even the slightest undershoot beside the block
    // would fall below it.
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i) f.s(i, j) = (i >= 5 && i <= 8 && j >= 4 && j <= 6) ? 10.0f : fmin;
    for (int n = 0; n < 20; ++n) {
      // Checked after every step, not just at the end, so a breach that later steps would smooth
      // away is still caught.
      f.step(fmin, 15.0f, 1.0e-17);
      for (int j = 1; j <= f.nj; ++j)
        for (int i = 1; i <= f.ni; ++i) {
          ASSERT_GE(f.s(i, j), fmin);
          ASSERT_FALSE(std::isnan(f.s(i, j)));
        }
    }
  }
}

// A smooth periodic bump is carried with (-umove, -vmove): after n steps its centre of mass
// moved by -n*umove*dt in x and -n*vmove*dt in y, its shape nearly kept, its sum kept.
TEST(MoveSfc, FieldMovesByUmoveDtPerStep) {
  const struct {
    float um, vm;
  } cases[] = {{10.0f, 0.0f}, {-10.0f, 0.0f}, {0.0f, 5.0f}, {6.0f, -4.0f}};
  for (const auto& c : cases) {
    const int nx = 40, ny = 32;
    MoveFixture f(nx, ny, true);
    paramr.umove = c.um, paramr.vmove = c.vm;
    const double dx = paramr.dx, dy = paramr.dy;
    const double lx = nx * dx, ly = ny * dy;
    const double x0 = 0.5 * lx, y0 = 0.5 * ly;
    // Periodic in x and y, with background 1 and peak 2 at the centre. The shifted reference can
    // therefore be evaluated at any position without wrapping it back into the domain.
    auto bump = [&](double x, double y) {
      const double ax = 2 * std::numbers::pi * (x - x0) / lx, ay = 2 * std::numbers::pi * (y - y0) / ly;
      return 1.0 + std::pow(0.5 * (1 + std::cos(ax)), 4) * std::pow(0.5 * (1 + std::cos(ay)), 4);
    };
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i) f.s(i, j) = float(bump((i - 0.5) * dx, (j - 0.5) * dy));
    const float dt = 20.0f;
    const int nsteps = 25;  // 500 s
    for (int n = 0; n < nsteps; ++n) f.step(0.0f, dt, 1.0e-17);
    // The field moves against umove and vmove. For umove = 10 the shift is -10 * 20 * 25 = -5000
    // m, five cells of 1000 m towards the west.
    const double sx = -double(c.um) * dt * nsteps, sy = -double(c.vm) * dt * nsteps;
    double err = 0, sum = 0, sum0 = 0;
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i) {
        const double want = bump((i - 0.5) * dx - sx, (j - 0.5) * dy - sy);
        // std::max keeps err when the other value is NaN, so a NaN point does not show here. It
        // does turn sum into NaN, which fails the check on the sum.
        err = std::max(err, std::fabs(f.s(i, j) - want));
        sum += f.s(i, j);
        sum0 += bump((i - 0.5) * dx, (j - 0.5) * dy);
      }
    EXPECT_LT(err, 0.02) << "umove " << c.um << " vmove " << c.vm;
    EXPECT_NEAR(sum, sum0, 1e-4 * sum0);
  }
}

// One step of a rough field on a periodic 12 x 6 grid at Courant numbers 0.4-0.5: the
// WENO-Z weights matter (a 10 % change of a smoothness coefficient moves values by 1e-3 or
// more), and so do the stage lengths and the floor. Rows j = 1 and 4 of the result against
// tests/unit/expected/movesfc_weno.py. Largest gap measured: 9.5e-7.
TEST(MoveSfc, RoughFieldAfterOneStep) {
  const struct {
    float um, vm, fmin;
    // Row 0 is j = 1 and row 1 is j = 4, each listing i = 1 to 12. In the case with floor 1.5 the
    // entries equal to 1.5 are points held at that floor.
    float row[2][12];
  } cases[] = {
      // umove 25 vmove 0 floor 0
      {25.0f, 0.0f, 0.0f,
       {{1.042233f, 3.565967f, 4.74026f, 4.558713f, 5.479147f, 3.600282f,
         4.617623f, 5.740267f, 3.923431f, 5.14503f, 3.205288f, 3.381757f},
        {2.580457f, 1.296238f, 3.14237f, 3.172446f, 5.616818f, 5.681604f,
         2.543299f, 3.872864f, 2.529926f, 5.227613f, 5.634473f, 3.501892f}}},
      // umove -25 vmove -10 floor 0
      {-25.0f, -10.0f, 0.0f,
       {{1.089246f, 1.458538f, 3.937879f, 3.394713f, 5.575361f, 3.926082f,
         3.552538f, 5.51983f, 3.611481f, 5.160888f, 3.091445f, 4.928079f},
        {3.462535f, 1.77636f, 1.725201f, 2.601535f, 4.42646f, 5.968402f,
         4.315863f, 3.692975f, 2.66791f, 4.004918f, 6.001151f, 4.975296f}}},
      // umove 0 vmove 12 floor 1.5
      {0.0f, 12.0f, 1.5f,
       {{1.5f, 2.17902f, 3.883294f, 5.104946f, 5.725074f, 4.652897f,
         3.356127f, 5.404831f, 4.604946f, 5.225074f, 4.152897f, 4.856127f},
        {2.847697f, 1.5f, 2.690714f, 2.908515f, 3.737455f, 6.388011f,
         2.978362f, 4.224836f, 2.408515f, 3.237455f, 5.888011f, 4.478362f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "umove " << c.um << " vmove " << c.vm);
    MoveFixture f(12, 6, true);
    paramr.umove = c.um, paramr.vmove = c.vm;
    // The remainder term makes the field jump between neighbours and the band i = 4 to 6 adds
    // steps of 2: point (1, 1) is 0 + 0.3 - 0.2 = 0.1 and (4, 1) is 1 + 1.2 - 0.2 + 2 = 4.
    for (int j = 1; j <= f.nj; ++j)
      for (int i = 1; i <= f.ni; ++i)
        f.s(i, j) = float((i * 7 + j * 3) % 5) + 0.3f * i - 0.2f * j +
                    (i >= 4 && i <= 6 ? 2.0f : 0.0f);
    f.step(c.fmin, 20.0f, 1.0e-17);
    // The tolerance of 1e-5 is about ten times the largest measured gap, yet a hundred times below
    // the change that a wrong smoothness coefficient would cause.
    for (int r = 0; r < 2; ++r)
      for (int i = 1; i <= 12; ++i)
        EXPECT_NEAR(f.s(i, r == 0 ? 1 : 4), c.row[r][i - 1], 1e-5f) << "i " << i << " row " << r;
  }
}

}  // namespace
