// Parcel geometry on small uniform grids: cell search and ownership (faces, edges, the
// process grid), vertical cells, the staggered stencils on linear fields, bilinear
// slices, the log law, and the two-stage move (uniform wind, wrap, ground, lid, lost).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "diagnostics/parcel_driver.hpp"
#include "diagnostics/parcel_kernels.hpp"
#include "driver/alloc.hpp"
#include "platform/array.hpp"
#include "subdomain.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

// NaN compares false with everything, so no interval test can hold for it and a search must fall
// back to its not-found value.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// Process (myi, myj) of a nodex x nodey grid of ni x nj x nk cells, dx = dy = 1000 m,
// dz = 500 m, the domain starting at 0; coordinates over the whole halo.
struct Box {
  // Cell centres carry the h suffix and cell faces the f suffix. Face arrays hold one more entry
  // than centre arrays along their own direction.
  Field1 xh, xf, yh, yf;
  Field3 zh, zf;
  Field3 u, v, w;
  Field2 znt;
  ParcelGrid g;
  static constexpr float dx = 1000.0f, dz = 500.0f;

  // The arguments are the cells of one process, the process grid, this process's place in it
  // (counted from 1) and the ground condition. The defaults give a single process with 4 x 4 x 4
  // cells, so x and y run from 0 to 4000 m and z from 0 to 2000 m.
  Box(int ni = 4, int nj = 4, int nk = 4, int nodex = 1, int nodey = 1, int myi = 1,
      int myj = 1, int bbc = 1) {
    // Three halo points lie on each horizontal side and one ghost level lies below and above.
    const Bounds bi{-2, ni + 3}, bj{-2, nj + 3}, bk{0, nk + 1};
    xh.allocate({bi});
    xf.allocate({Bounds{-2, ni + 4}});
    yh.allocate({bj});
    yf.allocate({Bounds{-2, nj + 4}});
    // Faces are numbered globally before scaling: with ni = 4, xf(1) is 0 m on process 1 and 4000
    // m on process 2. The loop runs to the last face, so the centre array, one entry shorter,
    // needs the guard.
    for (int i = -2; i <= ni + 4; ++i) {
      xf(i) = dx * static_cast<float>(i - 1 + (myi - 1) * ni);
      if (i <= ni + 3) xh(i) = xf(i) + 0.5f * dx;
    }
    for (int j = -2; j <= nj + 4; ++j) {
      yf(j) = dx * static_cast<float>(j - 1 + (myj - 1) * nj);
      if (j <= nj + 3) yh(j) = yf(j) + 0.5f * dx;
    }
    zh.allocate({bi, bj, bk});
    zf.allocate({bi, bj, Bounds{0, nk + 2}});
    // Level 0 lies under the ground: zf(0) = -500 and zh(0) = -250, while zf(1) = 0 and zh(1) =
    // 250. The guard stops zh at nk+1, one level before zf.
    for (int k = 0; k <= nk + 2; ++k)
      for (int j = -2; j <= nj + 3; ++j)
        for (int i = -2; i <= ni + 3; ++i) {
          zf(i, j, k) = dz * static_cast<float>(k - 1);
          if (k <= nk + 1) zh(i, j, k) = dz * (static_cast<float>(k) - 0.5f);
        }
    u.allocate({Bounds{-2, ni + 4}, bj, bk});
    v.allocate({bi, Bounds{-2, nj + 4}, bk});
    w.allocate({bi, bj, Bounds{0, nk + 2}});
    znt.allocate({bi, bj});
    znt.fill(0.1f);
    // The grid takes the arrays after they are filled, and zh1 below is read from zh for the same
    // reason.
    g.xh = xh, g.xf = xf, g.yh = yh, g.yf = yf, g.zh = zh, g.zf = zf;
    // nx counts the cells of the whole domain in x, whereas ni, nj and nk are those of one
    // process.
    g.nx = ni * nodex, g.ni = ni, g.nj = nj, g.nk = nk;
    g.nodex = nodex, g.nodey = nodey, g.myi = myi, g.myj = myj;
    g.bbc = bbc;
    g.zh1 = zh(1, 1, 1);
    // These limits span the whole process grid. They tell a face shared by two processes from the
    // edge of the domain, where no further process could own the point.
    g.minx = 0.0f, g.maxx = dx * static_cast<float>(ni * nodex);
    g.miny = 0.0f, g.maxy = dx * static_cast<float>(nj * nodey);
    g.maxz = dz * static_cast<float>(nk);
  }
  // Built anew at each call, so a wind set after construction reaches the next use.
  ParcelWinds winds() const { return {u, v, w, znt}; }

  // A linear field a + bx x + by y + bz z sampled at the given points of every array.
  template <class X, class Y, class Z>
  static void linear(Field3& f, X xs, Y ys, Z zs) {
    // The loops follow the array's own bounds, so halo and ghost levels continue the same linear
    // field and stencils that reach past the interior stay exact. The coefficients must match
    // those in lin below.
    const auto& b = f.bounds();
    for (auto k = b[2].lo; k <= b[2].hi; ++k)
      for (auto j = b[1].lo; j <= b[1].hi; ++j)
        for (auto i = b[0].lo; i <= b[0].hi; ++i)
          f(i, j, k) = 3.0f + 0.002f * xs(i) - 0.001f * ys(j) + 0.004f * zs(i, j, k);
  }
  // This also fills the ghost levels and the ground and lid faces of w. A test that needs other
  // values there must set them afterwards.
  void uniform(float uu, float vv, float ww) {
    u.fill(uu);
    v.fill(vv);
    w.fill(ww);
  }
};

// Trilinear interpolation reproduces a linear function up to rounding, so this value can be
// compared directly with the samples. For example, (1700, 2300, 600) gives 3 + 3.4 - 2.3 + 2.4 =
// 6.5.
float lin(float x, float y, float z) { return 3.0f + 0.002f * x - 0.001f * y + 0.004f * z; }

// ---- cell search and ownership

struct CellCase {
  const char* what;
  float x;
  // The search covers cells lo to hi, both included, and want is lo - 1 when no cell contains x.
  int lo, hi, want;
};

// Cells are closed at both ends, so a face belongs to two of them and the larger index wins: 2000
// m closes cell 2 and opens cell 3, giving 3. The range matters too: 4000 m gives 4 when the
// search stops at cell 4, but 5 when it includes the halo cell. In the last row -1 is a real cell
// (-2000 to -1000 m), not the not-found value, which would be -2 for that range.
TEST(ParcelCells, LastMatchWins) {
  Box b;
  const CellCase cases[] = {
      {"inside cell 2", 1500.0f, 1, 4, 2},
      {"on the interior face xf(3)", 2000.0f, 1, 4, 3},
      {"on the lower face xf(1)", 0.0f, 1, 4, 1},
      {"on the upper face xf(5)", 4000.0f, 1, 4, 4},
      {"below the range", -0.5f, 1, 4, 0},
      {"above the range", 4000.5f, 1, 4, 0},
      {"NaN", nan_f, 1, 4, 0},
      {"first halo cell west", -500.0f, 0, 5, 0},
      {"first halo cell east", 4500.0f, 0, 5, 5},
      {"face between halo cell and interior", 4000.0f, 0, 5, 5},
      {"second halo cell east, outside 0..ni+1", 5500.0f, 0, 5, -1},
      {"second halo cell east", 5500.0f, -1, 6, 6},
      {"second halo cell west", -1500.0f, -1, 6, -1},
  };
  for (const CellCase& c : cases)
    EXPECT_EQ(last_cell(b.xf, c.lo, c.hi, c.x), c.want) << c.what;
}

// Points every 100 m from -4000 to 18000 m put each tenth one exactly on a face and run past both
// ends of the searched range, which covers -1000 to 14000 m.
TEST(ParcelCells, BisectionAgreesWithTheLinearScan) {
  Box b(13, 4, 4);
  for (int n = -40; n <= 180; ++n) {
    const float x = 100.0f * static_cast<float>(n);
    // The starting value is lo - 1, the expected answer when nothing matches.
    int want = -1;
    // There is no early exit, so a later match replaces an earlier one: at 2000 m the scan stores
    // 2 and then 3.
    for (int i = 0; i <= 14; ++i)
      if (b.xf(i) <= x && x <= b.xf(i + 1)) want = i;
    EXPECT_EQ(last_cell(b.xf, 0, 14, x), want) << x;
  }
}

struct OwnerCase {
  const char* what;
  int nodex, myi;
  float x, y;
  bool owned;
  // Local cell indices, compared just for owned rows. The zeros in the other rows are fillers.
  int i, j;
};

// For each point at most one process may answer yes, or a parcel would be moved twice. At 4000 m
// the western process declines although the point closes its cell 4, and the eastern one takes it
// as its cell 1. At 8000 m, the edge of the domain, no process follows, so cell 4 of the eastern
// process keeps the point.
TEST(ParcelOwner, FacesAndEdgesHaveOneOwner) {
  // two processes in x, ni = 4: process 1 holds 0..4000 m, process 2 4000..8000 m
  const OwnerCase cases[] = {
      {"interior of the west process", 2, 1, 1500.0f, 1500.0f, true, 2, 2},
      {"face between the processes, west side", 2, 1, 4000.0f, 1500.0f, false, 0, 0},
      {"face between the processes, east side", 2, 2, 4000.0f, 1500.0f, true, 1, 2},
      {"east edge of the domain", 2, 2, 8000.0f, 1500.0f, true, 4, 2},
      {"west edge of the domain", 2, 1, 0.0f, 1500.0f, true, 1, 2},
      {"north edge, single row of processes", 2, 1, 1500.0f, 4000.0f, true, 2, 4},
      {"outside the domain (west process)", 2, 1, -10.0f, 1500.0f, false, 0, 0},
      {"outside the domain (east process)", 2, 2, 8000.5f, 1500.0f, false, 0, 0},
      {"a lost parcel", 2, 2, -1.0e30f, -1.0e30f, false, 0, 0},
      {"NaN", 2, 1, nan_f, 1500.0f, false, 0, 0},
      {"one process: face xf(ni+1) is the edge", 1, 1, 4000.0f, 1500.0f, true, 4, 2},
  };
  for (const OwnerCase& c : cases) {
    // A fresh box per row plays the part of process myi, so both sides of a face are tested
    // without running two processes.
    Box b(4, 4, 4, c.nodex, 1, c.myi, 1);
    const ParcelCell cell = parcel_owner(b.g, c.x, c.y);
    EXPECT_EQ(cell.owned, c.owned) << c.what;
    if (c.owned) {
      EXPECT_EQ(cell.i, c.i) << c.what;
      EXPECT_EQ(cell.j, c.j) << c.what;
    }
  }
}

// The rule for x holds in y as well: the southern process covers 0 to 4000 m and the northern one
// 4000 to 8000 m, with the shared face going north as cell 1.
TEST(ParcelOwner, NorthFaceBelongsToTheNorthernProcess) {
  Box south(4, 4, 4, 1, 2, 1, 1), north(4, 4, 4, 1, 2, 1, 2);
  EXPECT_FALSE(parcel_owner(south.g, 1500.0f, 4000.0f).owned);
  const ParcelCell c = parcel_owner(north.g, 1500.0f, 4000.0f);
  EXPECT_TRUE(c.owned);
  EXPECT_EQ(c.j, 1);
  EXPECT_TRUE(parcel_owner(north.g, 1500.0f, 8000.0f).owned);  // the north edge
}

TEST(ParcelOwner, SingleColumnInXTakesCellOne) {
  Box b(1, 4, 4);
  b.g.nx = 1;
  // The single cell spans 0 to 1000 m, so x = 12345 would fail any position test. Owning it with i
  // = 1 shows that x is ignored when nx is 1.
  const ParcelCell c = parcel_owner(b.g, 12345.0f, 1500.0f);
  EXPECT_TRUE(c.owned);
  EXPECT_EQ(c.i, 1);
}

// The result runs from 0 below the ground to nk+1 = 5 at or above the lid, which keeps the index
// within the allocated levels.
TEST(ParcelCells, VerticalCell) {
  Box b;  // zf = 0, 500, ..., 2000 at k = 1..5
  EXPECT_EQ(vertical_cell(b.g, 1, 1, -1.0f), 0);
  EXPECT_EQ(vertical_cell(b.g, 1, 1, 0.0f), 1);
  EXPECT_EQ(vertical_cell(b.g, 1, 1, 499.0f), 1);
  EXPECT_EQ(vertical_cell(b.g, 1, 1, 1000.0f), 3);  // on a face: the cell above
  EXPECT_EQ(vertical_cell(b.g, 1, 1, 2000.0f), 5);  // at the lid
  EXPECT_EQ(vertical_cell(b.g, 1, 1, 1.0e6f), 5);   // above: no deeper than nk+1
}

// ---- stencils

TEST(ParcelStencils, LinearFieldsSampleExactlyAboveTheLowestLevel) {
  Box b;
  auto xh = [&](auto i) { return b.xh(i); };
  auto xf = [&](auto i) { return b.xf(i); };
  auto yh = [&](auto j) { return b.yh(j); };
  auto yf = [&](auto j) { return b.yf(j); };
  // every column has the same heights (u points reach one column beyond zh)
  auto zh = [&](auto, auto, auto k) { return b.zh(1, 1, k); };
  auto zf = [&](auto, auto, auto k) { return b.zf(1, 1, k); };
  // Each array is filled at its own points: u on x faces, v on y faces, w on z faces, s at the
  // centres, and zv on x and y faces at centre heights. A stencil using the wrong coordinate would
  // miss the expected value.
  Box::linear(b.u, xf, yh, zh);
  Box::linear(b.v, xh, yf, zh);
  Box::linear(b.w, xh, yh, zf);
  Field3 s(Bounds{-2, 7}, Bounds{-2, 7}, Bounds{0, 5});
  Box::linear(s, xh, yh, zh);
  Field3 zv(Bounds{-2, 7}, Bounds{-2, 7}, Bounds{0, 5});
  Box::linear(zv, xf, yf, zh);
  // The points cover the awkward places: close to the domain edges, where the stencil reaches into
  // the halo, exactly on faces (2000, 2000, 1000), and 1 m under the lid, where the upper level is
  // the ghost level. All heights are above zh(1) = 250.
  const float pts[][3] = {{1700.0f, 2300.0f, 600.0f}, {250.0f, 3900.0f, 1800.0f},
                          {3999.0f, 10.0f, 260.0f},   {2000.0f, 2000.0f, 1000.0f},
                          {100.0f, 100.0f, 1999.0f}};
  for (const auto& pt : pts) {
    const float x = pt[0], y = pt[1], z = pt[2];
    const ParcelCell c = parcel_owner(b.g, x, y);
    // The indices found here feed the stencils, so the test must stop if the point has no owner.
    ASSERT_TRUE(c.owned);
    const int k = vertical_cell(b.g, c.i, c.j, z);
    const float want = lin(x, y, z);
    // The tolerance is relative, since single precision rounds in proportion to the value.
    const float tol = 1.0e-5f * std::fabs(want);
    EXPECT_NEAR(tri_interp(b.u, u_stencil(b.g, c.i, c.j, k, x, y, z)), want, tol) << x << y << z;
    EXPECT_NEAR(tri_interp(b.v, v_stencil(b.g, c.i, c.j, k, x, y, z)), want, tol) << x << y << z;
    EXPECT_NEAR(tri_interp(b.w, w_stencil(b.g, c.i, c.j, k, x, y, z)), want, tol) << x << y << z;
    EXPECT_NEAR(tri_interp(s, s_stencil(b.g, c.i, c.j, k, x, y, z)), want, tol) << x << y << z;
    EXPECT_NEAR(tri_interp(zv, zv_stencil(b.g, c.i, c.j, k, x, y, z)), want, tol) << x << y << z;
    // wind_at takes no k and has to find the vertical cell itself, so this checks the search and
    // the three stencils together.
    const ParcelVelocity vel = wind_at(b.g, b.winds(), x, y, z, c.i, c.j);
    EXPECT_NEAR(vel.u, want, tol);
    EXPECT_NEAR(vel.v, want, tol);
    EXPECT_NEAR(vel.w, want, tol);
  }
}

TEST(ParcelStencils, StaggeredLowerIndices) {
  Box b;
  // x = 1200 lies in cell 2 (1000..2000), left of its centre 1500: v, w, scalars use i = 1
  const Stencil su = u_stencil(b.g, 2, 2, 1, 1200.0f, 1700.0f, 300.0f);
  const Stencil sv = v_stencil(b.g, 2, 2, 1, 1200.0f, 1700.0f, 300.0f);
  const Stencil sw = w_stencil(b.g, 2, 2, 1, 1200.0f, 1700.0f, 300.0f);
  // The lower u point is the west face of the cell itself, xf(2) = 1000, so i is not reduced.
  EXPECT_EQ(su.i, 2);
  EXPECT_EQ(su.j, 2);  // y = 1700 right of yh(2) = 1500
  EXPECT_EQ(su.k, 1);  // z = 300 above zh(1) = 250
  // The v points sit at x centres and 1200 is left of xh(2) = 1500, so the lower one is column 1.
  // In y they sit on faces, and j stays 2.
  EXPECT_EQ(sv.i, 1);
  EXPECT_EQ(sv.j, 2);
  EXPECT_EQ(sw.i, 1);
  EXPECT_EQ(sw.j, 2);
  // The w levels are faces, and zf(1) = 0 lies below z = 300, so k stays at the cell's own index.
  EXPECT_EQ(sw.k, 1);
  const Stencil low = u_stencil(b.g, 2, 2, 1, 1200.0f, 1200.0f, 100.0f);
  EXPECT_EQ(low.j, 1);
  EXPECT_EQ(low.k, 0);  // below zh(1): the ghost level
  // Weights that sum to 1 return a constant field unchanged. This is checked on the stencil that
  // reaches down to the ghost level.
  float sum = 0.0f;
  for (float x : su.w) sum += x;
  EXPECT_NEAR(sum, 1.0f, 1.0e-6f);
}

TEST(ParcelStencils, FreeSlipGroundFallsLinearlyToZeroAtTheGhostLevel) {
  Box b;  // bbc = 2: level 0 winds are 0
  b.uniform(10.0f, 0.0f, 0.0f);
  for (int j = -2; j <= 7; ++j)
    for (int i = -2; i <= 8; ++i) b.u(i, j, 0) = 0.0f;
  // zh(0) = -250, zh(1) = 250
  const float zs[] = {0.0f, 125.0f, 250.0f};
  // The share of level 1 is (z + 250) / 500, so at z = 125 it is 0.75 and the wind 7.5. At the
  // ground half of the wind is left.
  const float want[] = {5.0f, 7.5f, 10.0f};
  for (int n = 0; n < 3; ++n) {
    const ParcelVelocity vel = wind_at(b.g, b.winds(), 1500.0f, 1500.0f, zs[n], 2, 2);
    EXPECT_FLOAT_EQ(vel.u, want[n]) << zs[n];
  }
}

// The caller passes the lower indices, which must bracket the point: 1200 lies between xh(1) = 500
// and xh(2) = 1500, and 2100 between yh(2) = 1500 and yh(3) = 2500. Placed on a node, the point
// must return that node's value.
TEST(ParcelStencils, Get2dIsBilinear) {
  Box b;
  Field2 s(Bounds{-2, 7}, Bounds{-2, 7});
  for (int j = -2; j <= 7; ++j)
    for (int i = -2; i <= 7; ++i) s(i, j) = 1.0f + 0.001f * b.xh(i) + 0.003f * b.yh(j);
  EXPECT_NEAR(get2d(1, 2, 1200.0f, 2100.0f, b.xh, b.yh, s), 1.0f + 1.2f + 6.3f, 1.0e-5f);
  EXPECT_FLOAT_EQ(get2d(1, 2, b.xh(1), b.yh(2), b.xh, b.yh, s), s(1, 2));
}

// ---- log law

TEST(ParcelLogLaw, SurfaceWindsBelowTheLowestLevel) {
  // The last argument selects bbc = 3, the setting under which the log law replaces interpolation
  // below zh(1).
  Box b(4, 4, 4, 1, 1, 1, 1, 3);
  b.uniform(8.0f, -4.0f, 0.0f);
  // z0 repeats the value that Box puts into znt and must change with it.
  const float zh1 = b.g.zh1, z0 = 0.1f;
  // at the ground the factor is 0, at zh(1) it is 1
  ParcelVelocity v0 = wind_at(b.g, b.winds(), 1500.0f, 1500.0f, 0.0f, 2, 2);
  // The logarithm of 1 is exactly 0, which is why an exact comparison is possible here.
  EXPECT_EQ(v0.u, 0.0f);
  EXPECT_EQ(v0.v, 0.0f);
  const float z = 40.0f;
  // With z = 40 and zh1 = 250 this is ln 401 / ln 2501, about 0.766, so u drops from 8 to about
  // 6.1 and v from -4 to about -3.1.
  const float f = std::log((z + z0) / z0) / std::log((zh1 + z0) / z0);
  EXPECT_FLOAT_EQ(log_factor(z, z0, zh1), f);
  ParcelVelocity vz = wind_at(b.g, b.winds(), 1500.0f, 1500.0f, z, 2, 2);
  EXPECT_FLOAT_EQ(vz.u, 8.0f * f);
  EXPECT_FLOAT_EQ(vz.v, -4.0f * f);
  // above zh(1) the trilinear winds
  ParcelVelocity up = wind_at(b.g, b.winds(), 1500.0f, 1500.0f, zh1 + 1.0f, 2, 2);
  EXPECT_FLOAT_EQ(up.u, 8.0f);
  // no log law without surface fluxes
  Box b1;
  b1.uniform(8.0f, -4.0f, 0.0f);
  EXPECT_FLOAT_EQ(wind_at(b1.g, b1.winds(), 1500.0f, 1500.0f, z, 2, 2).u, 8.0f);
}

// The log factor is zero at the ground, so neither stage displaces the parcel. Without it, 6 s at
// 8 m/s would carry it 48 m in x.
TEST(ParcelLogLaw, ParcelAtTheGroundStays) {
  Box b(4, 4, 4, 1, 1, 1, 1, 3);
  b.uniform(8.0f, -4.0f, 0.0f);
  float x = 1500.0f, y = 1500.0f, z = 0.0f;
  ASSERT_TRUE(move_parcel(b.g, b.winds(), 6.0f, 1, x, y, z, 2, 2));
  EXPECT_EQ(x, 1500.0f);
  EXPECT_EQ(y, 1500.0f);
  EXPECT_EQ(z, 0.0f);
}

// ---- the two-stage move

std::string moved(Box& b, float dt, int np, float& x, float& y, float& z, bool& ok) {
  // The cell comes from the starting position. move_parcel then updates x, y and z in place and
  // reports through ok whether the parcel was kept.
  const ParcelCell c = parcel_owner(b.g, x, y);
  EXPECT_TRUE(c.owned);
  testing::internal::CaptureStdout();
  ok = move_parcel(b.g, b.winds(), dt, np, x, y, z, c.i, c.j);
  // The log must be flushed before the capture ends, or buffered text would be missing from the
  // returned string.
  flush_output();
  return testing::internal::GetCapturedStdout();
}

// The steps follow one another from the position just reached, carrying the parcel past the cell
// centre at 1500 m. Each must still add 10 x 6 = 60 m and print nothing.
TEST(ParcelMove, UniformWindMovesTenMetresPerSecond) {
  Box b;
  b.uniform(10.0f, 0.0f, 0.0f);
  float x = 1234.0f, y = 2000.0f, z = 700.0f;
  bool ok = false;
  for (int n = 1; n <= 5; ++n) {
    const float x0 = x;
    EXPECT_EQ(moved(b, 6.0f, 1, x, y, z, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(x - x0, 60.0f);
  }
  // A zero wind component has to leave its coordinate bit for bit as it was.
  EXPECT_EQ(y, 2000.0f);
  EXPECT_EQ(z, 700.0f);
}

struct MoveCase {
  const char* what;
  float u, v, w;  // uniform wind
  float x, y, z;  // start
  float wx, wy, wz;  // end
  const char* message;  // start of the printed line, or ""
};

// Wrapping shifts by the domain length: 3990 + 60 = 4050 becomes 50, and 20 - 60 = -40 becomes
// 3960. Vertically the parcel is held instead: 30 - 60 = -30 ends at 1.0e-6 with a message, and
// 1990 + 60 = 2050 ends at the lid, 2000, without one.
TEST(ParcelMove, EdgesGroundLidAndLostCases) {
  const MoveCase cases[] = {
      {"east edge wraps to the west", 10.0f, 0.0f, 0.0f, 3990.0f, 1500.0f, 700.0f, 50.0f,
       1500.0f, 700.0f, ""},
      {"west edge wraps to the east", -10.0f, 0.0f, 0.0f, 20.0f, 1500.0f, 700.0f, 3960.0f,
       1500.0f, 700.0f, ""},
      {"north edge wraps to the south", 0.0f, 10.0f, 0.0f, 1500.0f, 3990.0f, 700.0f, 1500.0f,
       50.0f, 700.0f, ""},
      {"south edge wraps to the north", 0.0f, -10.0f, 0.0f, 1500.0f, 30.0f, 700.0f, 1500.0f,
       3970.0f, 700.0f, ""},
      {"a stage below the ground", 0.0f, 0.0f, -10.0f, 1500.0f, 1500.0f, 30.0f, 1500.0f,
       1500.0f, 1.0e-6f, "  parcel is below surface:  np,x3d,y3d,z3d = "},
      {"a stage above the lid", 0.0f, 0.0f, 10.0f, 1500.0f, 1500.0f, 1990.0f, 1500.0f,
       1500.0f, 2000.0f, ""},
  };
  for (const MoveCase& c : cases) {
    Box b;
    b.uniform(c.u, c.v, c.w);
    for (int j = -2; j <= 7; ++j)
      for (int i = -2; i <= 7; ++i) b.w(i, j, 1) = b.w(i, j, 5) = 0.0f;
    // With a vertical wind the ground and lid faces must carry it too. Were they zero, w would
    // fade towards the face, to 10 x 30 / 500 = 0.6 m/s at a height of 30 m, and the parcel would
    // never cross it.
    if (c.w != 0.0f) b.w.fill(c.w);
    float x = c.x, y = c.y, z = c.z;
    bool ok = false;
    const std::string out = moved(b, 6.0f, 7, x, y, z, ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_NEAR(x, c.wx, 1.0e-3f) << c.what;
    EXPECT_NEAR(y, c.wy, 1.0e-3f) << c.what;
    // This comparison is relative to the size of z. An absolute tolerance like the one for x and y
    // could not tell 1.0e-6 from 0.
    EXPECT_FLOAT_EQ(z, c.wz) << c.what;
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The numbers after the message are left unchecked.
    if (*c.message)
      EXPECT_EQ(out.rfind(c.message, 0), 0u) << c.what << ": " << out;
    else
      EXPECT_EQ(out, "") << c.what;
  }
}

TEST(ParcelMove, BeyondTheHaloIsLost) {
  Box b;
  // 600 m/s over 6 s: 3.6 km, beyond the cells the 3-point halo covers
  b.uniform(600.0f, 0.0f, 0.0f);
  // The target is 3500 + 3600 = 7100 m, past the outermost halo face xf(8) = 7000.
  float x = 3500.0f, y = 1500.0f, z = 700.0f;
  // Starts as true, so the false expected below has to come from the move.
  bool ok = true;
  const std::string out = moved(b, 6.0f, 12, x, y, z, ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("parcel lost"), std::string::npos) << out;
  EXPECT_NE(out.find("12"), std::string::npos) << out;
  // a NaN wind
  b.uniform(nan_f, 0.0f, 0.0f);
  // The previous move worked on x in place, so the start is set again.
  x = 1500.0f;
  moved(b, 6.0f, 3, x, y, z, ok);
  EXPECT_FALSE(ok);
  // the second halo cell, still covered by the 3-point halo: moved and wrapped
  b.uniform(300.0f, 0.0f, 0.0f);
  // The target 3500 + 1800 = 5300 m lies in halo cell 6 (5000 to 6000 m), and wrapping brings it
  // to 1300.
  x = 3500.0f;
  moved(b, 6.0f, 4, x, y, z, ok);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(x, 1300.0f, 1.0e-3f);
}

// With one column the x position has no meaning and stays put despite u = 10, while y still
// advances by 5 x 6 = 30 m.
TEST(ParcelMove, SingleColumnKeepsXAtZero) {
  Box b(1, 4, 4);
  b.g.nx = 1;
  b.uniform(10.0f, 5.0f, 0.0f);
  float x = 0.0f, y = 1500.0f, z = 700.0f;
  bool ok = false;
  moved(b, 6.0f, 1, x, y, z, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 1530.0f);
}

// ---- wind preparation: ground and lid levels (one process closed by walls)

using ko5::test::ensure_mpi;

struct Walled {
  Model m;
  RunState rs;
  // The order matters: MPI has to be running first, then the global records are reset and
  // adjusted, and the allocate calls come last because they receive no sizes of their own.
  Walled(int bbc, int tbc) {
    ensure_mpi();
    reset_records_for_subdomain(4, 3, 6);
    ParamI& p = parami;
    shrink_unread_arrays();
    close_by_walls();
    p.bbc = bbc, p.tbc = tbc;
    p.numq = 1, p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 1;
    p.nparcels = 1, p.npvals = 6;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    ParamR& r = paramr;
    r.dx = r.dy = 1000.0f, r.dz = 500.0f;
    r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
    // The weights sum to 1, so a constant wind is kept. For a wind equal to its level number they
    // give 1.75 - 2 + 0.75 = 0.5, the ground face halfway between levels 0 and 1. The second set
    // does the same at the lid.
    r.cgs1 = 1.75f, r.cgs2 = -1.0f, r.cgs3 = 0.25f;
    r.cgt1 = 1.75f, r.cgt2 = -1.0f, r.cgt3 = 0.25f;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    State& s = m.state;
    // Values change with level and column, so a formula reading a wrong level shows up. Columns 0
    // and 1 also differ at first, so their later equality must come from the wall treatment.
    const auto fill = [](Field3& a, float base) {
      const auto& b = a.bounds();
      for (auto k = b[2].lo; k <= b[2].hi; ++k)
        for (auto j = b[1].lo; j <= b[1].hi; ++j)
          for (auto i = b[0].lo; i <= b[0].hi; ++i)
            a(i, j, k) = base + static_cast<float>(k) + 0.1f * static_cast<float>(i);
    };
    fill(s.uprcl, 1.0f);
    fill(s.vprcl, 2.0f);
    fill(s.wprcl, 3.0f);
  }
};

TEST(ParcelWinds, GroundAndLidLevels) {
  struct Case {
    int bbc, tbc;
  };
  // The three cases cover extrapolation, zero wind, and a ground level left alone with
  // extrapolation at the lid.
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 1}}) {
    Walled b(c.bbc, c.tbc);
    const ParamI& p = parami;
    const ParamR& r = paramr;
    State& s = b.m.state;
    const int nk = p.nk;
    // Saved before the call, to show afterwards that bbc = 3 leaves level 0 untouched.
    const float u0 = s.uprcl(2, 2, 0), v0 = s.vprcl(2, 2, 0);
    prepare_parcel_winds(s.uprcl, s.vprcl, s.wprcl, true, b.m.comm);
    // v lies on y faces, hence the extra row je + 1. The u loop below has the extra column ie + 1
    // instead.
    for (int j = p.jb; j <= p.je + 1; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        const Field3& v = s.vprcl;
        if (c.bbc == 1) {
          EXPECT_EQ(v(i, j, 0), r.cgs1 * v(i, j, 1) + r.cgs2 * v(i, j, 2) + r.cgs3 * v(i, j, 3));
        }
        if (c.bbc == 2) {
          EXPECT_EQ(v(i, j, 0), 0.0f);
        }
        if (c.tbc == 1) {
          EXPECT_EQ(v(i, j, nk + 1),
                    r.cgt1 * v(i, j, nk) + r.cgt2 * v(i, j, nk - 1) + r.cgt3 * v(i, j, nk - 2));
        }
        if (c.tbc == 2) {
          EXPECT_EQ(v(i, j, nk + 1), 0.0f);
        }
      }
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie + 1; ++i) {
        const Field3& u = s.uprcl;
        if (c.bbc == 2) {
          EXPECT_EQ(u(i, j, 0), 0.0f);
        }
        if (c.tbc == 2) {
          EXPECT_EQ(u(i, j, nk + 1), 0.0f);
        }
        if (c.bbc == 1) {
          EXPECT_EQ(u(i, j, 0), r.cgs1 * u(i, j, 1) + r.cgs2 * u(i, j, 2) + r.cgs3 * u(i, j, 3));
        }
      }
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        // Holds in all three cases. The fill put nonzero values at both levels, so the zeros are
        // written by the preparation.
        EXPECT_EQ(s.wprcl(i, j, 1), 0.0f);
        EXPECT_EQ(s.wprcl(i, j, nk + 1), 0.0f);
      }
    if (c.bbc == 3) {  // the log law stands in for level 0
      EXPECT_EQ(s.uprcl(2, 2, 0), u0);
      EXPECT_EQ(s.vprcl(2, 2, 0), v0);
    }
    // walls: the normal wind is odd about the west wall face, v even
    EXPECT_EQ(s.vprcl(0, 2, 3), s.vprcl(1, 2, 3));
  }
}

}  // namespace
