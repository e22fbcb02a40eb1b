/*
 * Builds the grid of a single process, fills its ground heights from an analytic shape, a file or
 * a hand-written plane, and checks heights and coordinate metrics against closed-form values.
 * Processes of a larger grid are simulated one after another by constructing a TerrainFixture with
 * other process numbers. The constructor resets the global parami and paramr, so the terrain steps
 * work for the fixture built last. Heights have to be in place before metrics() runs the dependent
 * steps in order.
 */
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/records.hpp"
#include "core/fields.hpp"
#include "init/terrain.hpp"
#include "platform/record_file.hpp"
#include "scratch_file.hpp"

using namespace ko5;

namespace {

// Process (myi, myj) of a nodex x nodey grid with uniform spacing dx = dy, flat levels every
// dz up to maxz = nz*dz; x of scalar points (ig - 0.5)*dx from the west edge at 0.
struct TerrainFixture {
  Grid g;
  TerrainFixture(int nx, int ny, int nz, float dx, int nodex = 1, int nodey = 1, int myi = 1,
                 int myj = 1, float dz = 500.0f) {
    // Must run first: it sets the subdomain sizes and index bounds in parami that the allocations
    // and loops below read through p.
    reset_records_for_subdomain(nx, ny, nz, nodex, nodey, myi, myj);
    ParamI& p = parami;
    paramr.dx = paramr.dy = dx;
    paramr.rdx = paramr.rdy = 1.0f / dx;
    paramr.dz = dz;
    paramr.maxz = nz * dz;
    // The top of the terrain-following levels is put at the domain top, so the highest w level is
    // flat. With nz = 8 and dz = 500 both are 4000 m.
    paramr.zmtop = paramr.maxz;
    paramr.rzmtop = 1.0f / paramr.maxz;
    auto b = [](int lo, int hi) { return Bounds{lo, hi}; };
    for (Field1* a : {&g.xh, &g.uh}) a->allocate({b(p.ib, p.ie)});
    // Face arrays get one point more than centre arrays in their own direction, as do the w-level
    // arrays in the vertical.
    for (Field1* a : {&g.xf, &g.uf}) a->allocate({b(p.ib, p.ie + 1)});
    for (Field1* a : {&g.yh, &g.vh}) a->allocate({b(p.jb, p.je)});
    for (Field1* a : {&g.yf, &g.vf}) a->allocate({b(p.jb, p.je + 1)});
    g.sigma.allocate({b(p.kb, p.ke)});
    g.rdsigw.allocate({b(p.kb, p.ke)});
    g.sigmaf.allocate({b(p.kb, p.ke + 1)});
    g.rdsigs.allocate({b(p.kb, p.ke + 1)});
    g.zs.allocate({b(p.ib, p.ie), b(p.jb, p.je)});
    for (Field2* a : {&g.zmet, &g.rzmet, &g.zmetu, &g.rzmetu, &g.zmetv, &g.rzmetv, &g.dzsdx,
                      &g.dzsdy})
      a->allocate({b(p.ib, p.ie), b(p.jb, p.je)});
    for (Field3* a : {&g.sigx, &g.sigxu, &g.sigy, &g.sigyv, &g.zh})
      a->allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke)});
    g.zf.allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke + 1)});
    for (int i = p.ib; i <= p.ie; ++i) {
      // Positions come from the global index, so neighbouring processes agree on them. With ni =
      // 8, point i = 1 of process 2 has ig = 9 and lies at 8.5*dx. Ghost points follow the same
      // rule, so i = 0 of process 1 lies at -0.5*dx.
      const int ig = i + (myi - 1) * p.ni;
      g.xh(i) = (ig - 0.5f) * dx;
      g.uh(i) = 1.0f;
    }
    for (int i = p.ib; i <= p.ie + 1; ++i) g.uf(i) = 1.0f;
    for (int j = p.jb; j <= p.je; ++j) {
      const int jg = j + (myj - 1) * p.nj;
      g.yh(j) = (jg - 0.5f) * dx;
      g.vh(j) = 1.0f;
    }
    for (int j = p.jb; j <= p.je + 1; ++j) g.vf(j) = 1.0f;
    // Level 1 is the ground at height 0, and k = 0 lies at -dz. The centre levels sit halfway
    // between, the first at 0.5*dz.
    for (int k = p.kb; k <= p.ke + 1; ++k) g.sigmaf(k) = (k - 1) * dz;
    for (int k = p.kb; k <= p.ke; ++k) g.sigma(k) = (k - 0.5f) * dz;
  }
  // Every step after the height field, in order, without the exchanges.
  void metrics() {
    // Since no exchange fills the halo, the caller must have set zs at the ghost points too if the
    // slopes near the edges are to be right.
    terrain_heights(g);
    terrain_slopes(g);
    terrain_metric(g);
    terrain_staggered_metrics(g);
    terrain_ghost_levels(g);
  }
};

}  // namespace

TEST(Terrain, AnalyticShapesAtCentreAndHalfHeight) {
  struct Case {
    int itern;
    int nx, ny;
    float dx;
    int i, j;  // local point
    float want;
    float tol;
  };
  // A tolerance of 0 demands the exact crest value. For shape 3, points 75 and 55 are ten cells of
  // 2000 m from the crest at 65, and the height there is 500 / 2^1.5 = 176.7767. Checking both
  // directions shows that the hill is round.
  const Case cases[] = {
      {1, 16, 4, 500.0f, 1, 1, 400.0f, 0.0f},       // crest at xh = 0.5*dx
      {1, 16, 4, 500.0f, 3, 4, 200.0f, 1.0e-4f},    // 1000 m from it, any y
      {2, 16, 4, 500.0f, 8, 2, 250.0f, 0.0f},       // ig = nx/2
      {2, 16, 4, 500.0f, 12, 2, 0.0f, 1.0e-6f},     // x = 2000 m
      {2, 16, 4, 500.0f, 4, 2, 0.0f, 1.0e-6f},      // x = -2000 m
      {2, 16, 4, 500.0f, 10, 2, 120.09867f, 1.0e-4f},  // x = 1000 m: 250 cos^2(pi/4) exp(-0.04)
      {3, 130, 130, 2000.0f, 65, 65, 500.0f, 0.0f},       // xh = yh = 129000
      {3, 130, 130, 2000.0f, 75, 65, 176.7767f, 0.01f},   // 20 km east
      {3, 130, 130, 2000.0f, 65, 55, 176.7767f, 0.01f},   // 20 km south
  };
  for (const Case& c : cases) {
    TerrainFixture f(c.nx, c.ny, 5, c.dx);
    analytic_terrain(c.itern, f.g);
    EXPECT_NEAR(f.g.zs(c.i, c.j), c.want, c.tol) << "itern " << c.itern << " at " << c.i;
  }
}

TEST(Terrain, AnalyticShapesDoNotDependOnTheLayout) {
  for (int itern : {1, 2, 3}) {
    TerrainFixture whole(16, 8, 5, 500.0f);
    analytic_terrain(itern, whole.g);
    // The bounds are the 16 x 8 points plus three ghost points on each side. The copy keeps the
    // heights of the undivided grid for comparison while the fixtures below reset the global
    // records.
    Field2 ref(Bounds{-2, 19}, Bounds{-2, 11});
    for (int j = -2; j <= 11; ++j)
      for (int i = -2; i <= 19; ++i) ref(i, j) = whole.g.zs(i, j);
    for (int myi = 1; myi <= 2; ++myi)
      for (int myj = 1; myj <= 2; ++myj) {
        // Each of the four processes owns 8 x 4 points. Local (1, 1) of process (2, 2) must equal
        // reference point (9, 5), bit for bit, because both are computed from the same global
        // position.
        TerrainFixture part(16, 8, 5, 500.0f, 2, 2, myi, myj);
        analytic_terrain(itern, part.g);
        for (int j = 1; j <= 4; ++j)
          for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(part.g.zs(i, j), ref(i + (myi - 1) * 8, j + (myj - 1) * 4))
                << "itern " << itern << " process " << myi << "," << myj;
      }
  }
}

TEST(Terrain, OtherValuesLeaveFlatGround) {
  TerrainFixture f(8, 8, 6, 1000.0f);
  // 7 matches none of the shapes tested above and must leave zs at 0. The metric factors then
  // reduce to zt / zt = 1 and the levels to the flat ones, so exact comparison is possible, also
  // at two ghost points per side.
  analytic_terrain(7, f.g);
  f.metrics();
  const Grid& g = f.g;
  for (int j = -1; j <= 10; ++j)
    for (int i = -1; i <= 10; ++i) {
      ASSERT_EQ(g.zs(i, j), 0.0f);
      EXPECT_EQ(g.zmet(i, j), 1.0f);
      EXPECT_EQ(g.rzmet(i, j), 1.0f);
      EXPECT_EQ(g.zmetu(i, j), 1.0f);
      EXPECT_EQ(g.rzmetv(i, j), 1.0f);
      for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(g.zh(i, j, k), g.sigma(k));
        EXPECT_EQ(g.zf(i, j, k), g.sigmaf(k));
        EXPECT_EQ(g.sigx(i, j, k), 0.0f);
        EXPECT_EQ(g.sigyv(i, j, k), 0.0f);
      }
    }
  for (int j = 1; j <= 8; ++j)
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(g.dzsdx(i, j), 0.0f);
}

// A plane zs = a*x + b*y: the sixth-order slopes are exact, and the coordinate slopes
// follow -a*(zmtop - sigmaf)/(zmtop - zs) at w levels.
TEST(Terrain, MetricsOfAnInclinedPlane) {
  const float a = 0.02f, bslope = -0.01f;
  TerrainFixture f(12, 12, 8, 1000.0f);
  Grid& g = f.g;
  const ParamI& p = parami;
  // The loop includes the ghost points, because the slope stencil reaches beyond the edge and no
  // exchange would fill them. At (1, 1) the height is 500 + 10 - 5 = 505 m.
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) g.zs(i, j) = 500.0f + a * g.xh(i) + bslope * g.yh(j);
  f.metrics();
  const float zt = paramr.zmtop;
  for (int j = 1; j <= 12; ++j)
    for (int i = 1; i <= 12; ++i) {
      const float zs = g.zs(i, j);
      EXPECT_NEAR(g.dzsdx(i, j), a, 1.0e-5f);
      EXPECT_NEAR(g.dzsdy(i, j), bslope, 1.0e-5f);
      EXPECT_FLOAT_EQ(g.zmet(i, j), zt / (zt - zs));
      // The u point lies half a cell west of the centre, where the plane is 0.5 * 0.02 * 1000 = 10
      // m lower. For zs = 505 the factor is (4000 - 495) / 4000 = 0.87625. At the v point the
      // negative slope makes the ground 5 m higher instead.
      EXPECT_FLOAT_EQ(g.rzmetu(i, j), (zt - (zs - 0.5f * a * 1000.0f)) / zt);
      EXPECT_FLOAT_EQ(g.rzmetv(i, j), (zt - (zs - 0.5f * bslope * 1000.0f)) / zt);
      for (int k = 1; k <= 9; ++k) {
        const float s = zt - g.sigmaf(k);
        // At the ground of point (1, 1) this is -0.02 * 4000 / 3495, about -0.0229, and it shrinks
        // linearly to 0 at the top. The staggered slopes below divide by the depth at their own
        // point, so zs cannot be reused for them.
        EXPECT_NEAR(g.sigx(i, j, k), -a * s / (zt - zs), 2.0e-5f) << i << "," << j << "," << k;
        EXPECT_NEAR(g.sigy(i, j, k), -bslope * s / (zt - zs), 2.0e-5f);
        const float zsu = zs - 0.5f * a * 1000.0f, zsv = zs - 0.5f * bslope * 1000.0f;
        EXPECT_NEAR(g.sigxu(i, j, k), -a * s / (zt - zsu), 2.0e-5f);
        EXPECT_NEAR(g.sigyv(i, j, k), -bslope * s / (zt - zsv), 2.0e-5f);
      }
      // Levels follow the ground and meet the flat top.
      EXPECT_FLOAT_EQ(g.zf(i, j, 1), zs);
      EXPECT_FLOAT_EQ(g.zf(i, j, 9), zt);
      // Exactly zero, not merely small: sigmaf(9) = 8 * 500 equals zmtop, so the factor zmtop -
      // sigmaf vanishes.
      EXPECT_EQ(g.sigx(i, j, 9), 0.0f);
      EXPECT_EQ(g.sigxu(i, j, 9), 0.0f);
      EXPECT_EQ(g.sigy(i, j, 9), 0.0f);
      EXPECT_EQ(g.sigyv(i, j, 9), 0.0f);
      // sigma(3) is 1250 m, so over ground at 505 m this level lies at 505 + 3495 * 1250 / 4000 =
      // 1597.1875 m.
      EXPECT_FLOAT_EQ(g.zh(i, j, 3), zs + (zt - zs) * g.sigma(3) / zt);
      // Ghost levels mirror the outer spacing.
      EXPECT_FLOAT_EQ(g.zf(i, j, 0), 2.0f * g.zf(i, j, 1) - g.zf(i, j, 2));
      // The ghost centre is the mean of the two w levels around it. Over 505 m ground, zf(0) = 2 *
      // 505 - 941.875 = 68.125, which puts zh(0) at 286.5625.
      EXPECT_FLOAT_EQ(g.zh(i, j, 0), 0.5f * (g.zf(i, j, 0) + g.zf(i, j, 1)));
      EXPECT_FLOAT_EQ(g.zh(i, j, 9), 0.5f * (g.zf(i, j, 10) + g.zf(i, j, 9)));
    }
  for (int k = 2; k <= 8; ++k) EXPECT_EQ(g.rdsigw(k), 1.0f / 500.0f);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(g.rdsigs(k), 1.0f / 500.0f);
}

TEST(Terrain, FileGivesEachProcessItsOwnRecords) {
  const int nx = 8, ny = 6;
  const std::string path = ko5::test::scratch_file("perts.dat");
  // Encodes both indices so that a swap or an offset shows up: (3, 2) gives 2030 but (2, 3) gives
  // 3020.
  auto height = [](int ig, int jg) { return 10.0f * ig + 1000.0f * jg; };
  {
    RecordFile w;
    ASSERT_TRUE(w.open(path, RecordFile::Mode::write));
    for (int jg = 1; jg <= ny; ++jg)
      for (int ig = 1; ig <= nx; ++ig) {
        // One height per record, numbered from 1 with ig running fastest, so (3, 2) goes to record
        // 8 * 1 + 3 = 11.
        const float v = height(ig, jg);
        ASSERT_TRUE(w.write(nx * (jg - 1) + ig, &v));
      }
  }
  struct Layout {
    int nodex, nodey;
  };
  // Each layout divides 8 and 6 evenly. In the 2 x 3 one a process owns 4 x 2 points, so local (1,
  // 1) of process (2, 3) must hold the height of (5, 5), which is 5050.
  for (Layout l : {Layout{1, 1}, Layout{2, 1}, Layout{2, 3}, Layout{4, 2}})
    for (int myj = 1; myj <= l.nodey; ++myj)
      for (int myi = 1; myi <= l.nodex; ++myi) {
        TerrainFixture f(nx, ny, 5, 1000.0f, l.nodex, l.nodey, myi, myj);
        ASSERT_EQ(read_terrain_file(path, f.g), "");
        const ParamI& p = parami;
        for (int j = p.jb; j <= p.je; ++j)
          for (int i = p.ib; i <= p.ie; ++i) {
            // Reading fills the process's own points and leaves the halo at 0, so ghost points are
            // expected to be 0 even where a neighbour has a height for them.
            const bool inside = i >= 1 && i <= p.ni && j >= 1 && j <= p.nj;
            const float want = inside ? height(i + (myi - 1) * p.ni, j + (myj - 1) * p.nj) : 0.0f;
            ASSERT_EQ(f.g.zs(i, j), want) << l.nodex << "x" << l.nodey << " at " << i << "," << j;
          }
      }

  // One record short, and no file at all.
  {
    RecordFile w;
    // Writing starts the file afresh, which is why the error below reports 47 * 4 = 188 bytes and
    // not the 192 of the earlier contents.
    ASSERT_TRUE(w.open(path, RecordFile::Mode::write));
    for (int rec = 1; rec < nx * ny; ++rec) {
      const float v = 1.0f;
      w.write(rec, &v);
    }
  }
  TerrainFixture f(nx, ny, 5, 1000.0f);
  EXPECT_EQ(read_terrain_file(path, f.g),
            "  The terrain file " + path +
                " holds 188 bytes; nx*ny = 48 heights of 4 bytes need exactly 192 bytes");
  std::remove(path.c_str());
  EXPECT_EQ(read_terrain_file(path, f.g), "  Cannot open the terrain file " + path);
}

// Only a file of exactly nx*ny 4-byte heights, all finite, is taken; a non-finite height is
// refused by the process that reads its record, with the record and its global indices.
TEST(Terrain, FileOfAnotherSizeOrWithNonFiniteHeightsIsRefused) {
  const int nx = 8, ny = 6;
  const std::string path = ko5::test::scratch_file("perts_bad.dat");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string size_of = "  The terrain file " + path + " holds ";
  const std::string sizes = " bytes; nx*ny = 48 heights of 4 bytes need exactly 192 bytes";
  const std::string height_of = "  The terrain file " + path + " holds a non-finite height, ";
  struct Case {
    const char* what;
    int records;         // heights of 100 m written
    int stray;           // bytes after them
    int bad;             // record given the value odd (0: none)
    float odd;
    // Record 39 has jg = 38 / 8 + 1 = 5 and ig = 38 % 8 + 1 = 7. Process (2, 3) owns ig 5..8 and
    // jg 5..6, so it refuses the value, while process (1, 3) never reads it and must succeed.
    int myi, myj;        // the process of a 2 x 3 grid that reads
    // Empty when the file is accepted. Size errors depend on the byte count alone, so 191 and 195
    // bytes are refused as well as whole surplus records.
    std::string error;
  } cases[] = {
      {"exact", 48, 0, 0, 0.0f, 1, 1, ""},
      {"one record too many", 49, 0, 0, 0.0f, 1, 1, size_of + "196" + sizes},
      {"many records too many", 75, 0, 0, 0.0f, 2, 3, size_of + "300" + sizes},
      {"three stray bytes", 48, 3, 0, 0.0f, 1, 1, size_of + "195" + sizes},
      {"one stray byte short of a record", 47, 3, 0, 0.0f, 1, 1, size_of + "191" + sizes},
      {"empty", 0, 0, 0, 0.0f, 1, 1, size_of + "0" + sizes},
      {"NaN on its reader", 48, 0, 39, nan, 2, 3,
       height_of + "NaN, in record 39 (ig = 7, jg = 5)"},
      {"infinity on its reader", 48, 0, 1, inf, 1, 1,
       height_of + "Infinity, in record 1 (ig = 1, jg = 1)"},
      {"minus infinity on its reader", 48, 0, 48, -inf, 2, 3,
       height_of + "-Infinity, in record 48 (ig = 8, jg = 6)"},
      {"NaN on another process", 48, 0, 39, nan, 1, 3, ""},
      {"a huge finite height", 48, 0, 39, 3.0e38f, 2, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Plain stdio is used because the cases need stray bytes that do not make up a whole record.
      std::FILE* w = std::fopen(path.c_str(), "wb");
      ASSERT_NE(w, nullptr);
      for (int rec = 1; rec <= c.records; ++rec) {
        // Records count from 1, so bad = 0 never matches and the file holds ordinary heights
        // throughout.
        const float v = rec == c.bad ? c.odd : 100.0f;
        ASSERT_EQ(std::fwrite(&v, 4, 1, w), 1u);
      }
      const char stray[3] = {'\n', 'x', '\0'};
      ASSERT_EQ(std::fwrite(stray, 1, c.stray, w), static_cast<std::size_t>(c.stray));
      ASSERT_EQ(std::fclose(w), 0);
    }
    TerrainFixture f(nx, ny, 5, 1000.0f, 2, 3, c.myi, c.myj);
    // Starts at -1 so that an expected 0 proves that the reader stored it. A record number is
    // reported for a non-finite height alone; success and size errors must give 0.
    std::int64_t bad = -1;
    EXPECT_EQ(read_terrain_file(path, f.g, &bad), c.error);
    EXPECT_EQ(bad, c.error.find("non-finite") != std::string::npos ? c.bad : 0);
  }
  std::remove(path.c_str());
}
