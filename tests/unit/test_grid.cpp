#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>

#include "init/grid.hpp"
#include "core/records.hpp"
#include "driver/alloc.hpp"
#include "core/fields.hpp"

using namespace ko5;

namespace {

// A process (myi, myj) of a nodex x nodey grid over nx x ny x nz points; grid arrays only.
struct GridFixture {
  Model m;
  GridFixture(int nx, int ny, int nz, int nodex = 1, int nodey = 1, int myi = 1, int myj = 1) {
    reset_records_for_subdomain(nx, ny, nz, nodex, nodey, myi, myj);
    parami.iorigin = 1;
    parami.wbc = parami.ebc = parami.sbc = parami.nbc = 1;
    paramr.smeps = 1.0e-30f;
    paramr.dx = paramr.dy = 1000.0f;
    paramr.dz = 500.0f;
    Grid& g = m.grid;
    auto b = [](int lo, int hi) { return Bounds{lo, hi}; };
    const ParamI& p = parami;
    for (Field1* a : {&g.xh, &g.rxh, &g.arh1, &g.arh2, &g.uh, &g.ruh}) a->allocate({b(p.ib, p.ie)});
    for (Field1* a : {&g.xf, &g.rxf, &g.arf1, &g.arf2, &g.uf, &g.ruf}) a->allocate({b(p.ib, p.ie + 1)});
    for (Field1* a : {&g.yh, &g.vh, &g.rvh}) a->allocate({b(p.jb, p.je)});
    for (Field1* a : {&g.yf, &g.vf, &g.rvf}) a->allocate({b(p.jb, p.je + 1)});
    g.xfglob.allocate({b(-2, nx + 4)});
    g.yfglob.allocate({b(-2, ny + 4)});
    g.sigma.allocate({b(p.kb, p.ke)});
    g.sigmaf.allocate({b(p.kb, p.ke + 1)});
    for (Field3* a : {&g.zh, &g.mh, &g.rmh}) a->allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke)});
    for (Field3* a : {&g.zf, &g.mf, &g.rmf}) a->allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke + 1)});
  }
  void horizontal() {
    global_faces_and_edge_flags(m.grid);
    horizontal_grid(m.grid);
  }
};

void stretch_x_settings(int kind) {
  parami.stretch_x = kind;
  paramr.dx_inner = 500.0f;
  paramr.dx_outer = 1500.0f;
  paramr.nos_x_len = 20000.0f;
  paramr.tot_x_len = 60000.0f;
}

}  // namespace

TEST(HorizontalGrid, UniformOrigins) {
  for (int origin : {1, 2}) {
    GridFixture f(8, 6, 5);
    parami.iorigin = origin;
    f.horizontal();
    const Grid& g = f.m.grid;
    const float west = origin == 1 ? 0.0f : -4000.0f;
    EXPECT_EQ(paramr.minx, west);
    EXPECT_EQ(paramr.maxx, west + 8000.0f);
    EXPECT_EQ(paramr.miny, origin == 1 ? 0.0f : -3000.0f);
    EXPECT_EQ(paramr.maxy, paramr.miny + 6000.0f);
    for (int i = -2; i <= 11; ++i) {
      EXPECT_EQ(g.xh(i), west + (i - 0.5f) * 1000.0f);
      EXPECT_FLOAT_EQ(g.uh(i), 1.0f);
      EXPECT_FLOAT_EQ(g.uf(i), 1.0f);
    }
    EXPECT_EQ(g.xfglob(-2), west - 3000.0f);
    EXPECT_EQ(g.xfglob(12), west + 11000.0f);
    EXPECT_EQ(parami.ibw + parami.ibe + parami.ibs + parami.ibn, 0);  // periodic
  }
}

// The uniform faces and scalar points the configuration step sets before the grid is
// built: scalar points midway between faces, dx = 1000 m, dy = 1000 m, on the second of
// two processes in x.
TEST(HorizontalGrid, ScalarPointsOfTheFirstUniformPass) {
  GridFixture f(8, 6, 5, 2, 1, 2, 1);
  global_faces_and_edge_flags(f.m.grid);
  const Grid& g = f.m.grid;
  for (int i = parami.ib; i <= parami.ie; ++i) EXPECT_EQ(g.xh(i), (i + 3.5f) * 1000.0f) << i;
  for (int j = parami.jb; j <= parami.je; ++j) EXPECT_EQ(g.yh(j), (j - 0.5f) * 1000.0f) << j;
}

TEST(HorizontalGrid, StretchedBothSides) {
  GridFixture f(80, 4, 5);
  stretch_x_settings(1);
  f.horizontal();
  const Grid& g = f.m.grid;
  EXPECT_NEAR(g.xfglob(1), 0.0f, 1e-3f);
  EXPECT_NEAR(g.xfglob(81), 60000.0f, 1e-2f);
  // Inner region uniform at dx_inner, widths growing by 1000/19 outward on both sides.
  EXPECT_NEAR(g.xf(22) - g.xf(21), 500.0f, 1e-3f);
  EXPECT_NEAR(g.xf(61) - g.xf(60), 500.0f, 1e-3f);
  for (int m = 0; m < 20; ++m) {
    const float want = 500.0f + m * 1000.0f / 19.0f;
    EXPECT_NEAR(g.xf(62 + m) - g.xf(61 + m), want, 2e-2f) << m;
    EXPECT_NEAR(g.xf(21 - m) - g.xf(20 - m), want, 2e-2f) << m;
  }
  EXPECT_NEAR(g.uh(30), 2.0f, 1e-5f);  // dx = 1000 over a 500 m cell
  EXPECT_NEAR(g.uh(80), 1000.0f / 1500.0f, 1e-4f);
  for (int i = -2; i <= 83; ++i) EXPECT_FLOAT_EQ(g.ruh(i), 1.0f / g.uh(i));
}

// With the origin at the domain centre (iorigin 2) the stretched faces shift by half the
// total length, 30 km, whichever side is stretched: the grid is the same, centred on 0.
TEST(HorizontalGrid, StretchedAboutTheCentredOrigin) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    GridFixture f(80, 4, 5);
    parami.iorigin = 2;
    stretch_x_settings(kind);
    f.horizontal();
    const Grid& g = f.m.grid;
    EXPECT_NEAR(g.xfglob(1), -30000.0f, 1e-2f);
    EXPECT_NEAR(g.xfglob(81), 30000.0f, 1e-2f);
    // the inner region: 20 km of 500 m cells, from the west edge (kind 2) or centred (kind 1)
    const float inner_west = kind == 1 ? -10000.0f : -30000.0f;
    const int first = kind == 1 ? 21 : 1;
    EXPECT_NEAR(g.xfglob(first), inner_west, 1e-2f);
    EXPECT_NEAR(g.xfglob(first + 40), inner_west + 20000.0f, 1e-2f);
  }
}

TEST(HorizontalGrid, StretchedEastSideOnly) {
  GridFixture f(80, 4, 5);
  stretch_x_settings(2);
  f.horizontal();
  const Grid& g = f.m.grid;
  for (int i = -2; i <= 40; ++i) EXPECT_NEAR(g.xf(i + 1) - g.xf(i), 500.0f, 1e-3f) << i;
  EXPECT_NEAR(g.xf(81) - g.xf(80), 1500.0f, 2e-2f);
  EXPECT_NEAR(g.xf(82) - g.xf(81), 1500.0f, 1e-3f);  // east ghost faces at dx_outer
}

TEST(HorizontalGrid, EdgeFlagsAndGhostMapFactors) {
  // West process of two, open west edge, stretched so uf varies.
  GridFixture f(80, 4, 5, 2, 1, 1, 1);
  stretch_x_settings(1);
  parami.wbc = parami.ebc = 2;
  f.horizontal();
  const Grid& g = f.m.grid;
  EXPECT_EQ(parami.ibw, 1);
  EXPECT_EQ(parami.ibe, 0);
  for (int i = -2; i <= 0; ++i) EXPECT_EQ(g.uf(i), g.uf(1));

  // The east process sees the same global faces through its own offset.
  GridFixture e(80, 4, 5, 2, 1, 2, 1);
  stretch_x_settings(1);
  parami.wbc = parami.ebc = 2;
  e.horizontal();
  EXPECT_EQ(parami.ibw, 0);
  EXPECT_EQ(parami.ibe, 1);
  EXPECT_EQ(e.m.grid.xf(1), e.m.grid.xfglob(41));
  EXPECT_EQ(e.m.grid.xh(3), 0.5f * (e.m.grid.xfglob(43) + e.m.grid.xfglob(44)));
  for (int i = 42; i <= 44; ++i) EXPECT_EQ(e.m.grid.uf(i), e.m.grid.uf(41));

  // One process spanning the domain with walls holds both flags of each direction.
  GridFixture w(8, 6, 5);
  parami.wbc = parami.ebc = parami.sbc = parami.nbc = 3;
  w.horizontal();
  EXPECT_EQ(parami.ibw + parami.ibe + parami.ibs + parami.ibn, 4);
}

TEST(VerticalGrid, Uniform) {
  GridFixture f(4, 4, 40);
  vertical_grid(f.m.grid);
  const Grid& g = f.m.grid;
  EXPECT_EQ(g.zf(1, 1, 1), 0.0f);
  EXPECT_EQ(g.zf(3, 2, 41), 20000.0f);
  EXPECT_EQ(g.zf(1, 1, 0), -500.0f);
  EXPECT_EQ(g.zh(1, 1, 1), 250.0f);
  EXPECT_EQ(g.zh(1, 1, 0), -250.0f);
  EXPECT_EQ(paramr.maxz, 20000.0f);
  EXPECT_EQ(g.mh(2, 2, 10), 1.0f);
  EXPECT_EQ(g.mf(2, 2, 42), 1.0f);
  EXPECT_EQ(g.sigma(1), 250.0f);
}

TEST(VerticalGrid, ThreeLayers) {
  GridFixture f(4, 4, 40);
  parami.stretch_z = 1;
  paramr.dz_bot = 100.0f, paramr.dz_top = 500.0f;
  paramr.str_bot = 1000.0f, paramr.str_top = 7000.0f, paramr.ztop = 12000.0f;
  paramr.dz = 300.0f;
  vertical_grid(f.m.grid);
  const Grid& g = f.m.grid;
  for (int k = 1; k <= 10; ++k) EXPECT_NEAR(g.zf(1, 1, k + 1) - g.zf(1, 1, k), 100.0f, 1e-3f);
  for (int m = 0; m < 20; ++m)
    EXPECT_NEAR(g.zf(1, 1, 12 + m) - g.zf(1, 1, 11 + m), 100.0f + m * 400.0f / 19.0f, 2e-2f) << m;
  for (int k = 31; k <= 40; ++k) EXPECT_NEAR(g.zf(1, 1, k + 1) - g.zf(1, 1, k), 500.0f, 2e-2f);
  EXPECT_NEAR(paramr.maxz, 12000.0f, 1e-2f);
  EXPECT_NEAR(g.mh(1, 1, 1), 3.0f, 1e-5f);
  EXPECT_EQ(g.zf(1, 1, 0), -g.zf(1, 1, 2));
  for (int k = 0; k <= 41; ++k) EXPECT_FLOAT_EQ(g.rmh(2, 3, k), 1.0f / g.mh(2, 3, k));
}

TEST(VerticalGrid, GeometricWithoutStretch) {
  // dz <= dz_bot keeps the factor 1: every layer min(dz_bot, dz_top) thick.
  GridFixture f(4, 4, 10);
  parami.stretch_z = 2;
  paramr.dz_bot = 250.0f, paramr.dz_top = 1000.0f, paramr.str_bot = 1000.0f;
  paramr.ztop = 2000.0f;
  paramr.dz = 200.0f;
  vertical_grid(f.m.grid);
  for (int k = 1; k <= 10; ++k)
    EXPECT_NEAR(f.m.grid.zf(1, 1, k + 1) - f.m.grid.zf(1, 1, k), 250.0f, 1e-3f) << k;
}
