// Bulk surface layer on a few columns (getcecd, sfcflux, sfcdiags, gethpbl) and the land-use
// table reader and look-up on small table fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/thermo.hpp"
#include "turb_fixture.hpp"
#include "surface/landuse.hpp"
#include "surface/surface_bulk.hpp"
#include "scratch_file.hpp"

namespace ko5 {
namespace {

// 3 x 2 columns of 10 levels, surface set on, moist.
struct SfcBox : TurbBox {
  explicit SfcBox(int cecd = 2, int isfcflx = 1)
      : TurbBox(3, 2, 10, [&](ParamI& p, ParamR& r) {
          p.sfcmodel = 1, p.bbc = 3, p.isfcflx = isfcflx, p.cecd = cecd, p.imoist = 1;
          r.cnstcd = 1.5e-3f, r.cnstce = 1.2e-3f;
        }) {
    Physics& f = m.phys;
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        m.state.pptens(i, j, 1) = 50.0f;  // za
        f.xland(i, j) = 2.0f;
        f.znt(i, j) = 1.0e-4f;
        f.u1(i, j) = 6.0f, f.v1(i, j) = 8.0f, f.s1(i, j) = 10.0f;
        f.psfc(i, j) = 1.0e5f;
        f.tsk(i, j) = 300.0f;
        f.mavail(i, j) = 1.0f;
      }
  }
  void all(Field2& a, float v) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) a(i, j) = v;
  }
};

float r10(float za, float z0) { return std::log((10.0f + z0) / z0) / std::log((za + z0) / z0); }

TEST(Getcecd, ConstantDragOverWaterSolvesTheRoughnessInTwoPasses) {
  SfcBox b(1);
  getcecd(b.m);
  const Physics& f = b.m.phys;
  const float z0 = 10.0f / (std::exp(0.4f / std::sqrt(1.5e-3f)) - 1.0f);
  EXPECT_EQ(f.cd(2, 1), 1.5e-3f);
  EXPECT_EQ(f.znt(2, 1), z0);
  EXPECT_EQ(f.s10(2, 1), 10.0f * r10(50.0f, z0));
  EXPECT_EQ(f.u10(2, 1), 6.0f * r10(50.0f, z0));
  EXPECT_EQ(f.ch(2, 1), 1.2e-3f);
  EXPECT_EQ(f.cq(2, 1), 1.2e-3f);
  EXPECT_EQ(f.ust(2, 1), 0.4f * 10.0f / std::log((50.0f + z0) / z0));
}

TEST(Getcecd, DragLawRows) {
  struct Row {
    int cecd;
    float s1, cd_lo, cd_hi;
  };
  // cecd 3: held at 2.4e-3 in a strong wind, at 1.0e-3 in a weak one, on the line just
  // above the floor at s10 of about 5.7 m/s (cd about 1.05e-3)
  for (const Row& row : {Row{3, 40.0f, 2.4e-3f, 2.4e-3f}, Row{3, 2.0f, 1.0e-3f, 1.0e-3f},
                         Row{3, 6.5f, 1.02e-3f, 1.1e-3f}, Row{2, 10.0f, 1.1e-3f, 1.6e-3f}}) {
    SfcBox b(row.cecd);
    b.all(b.m.phys.s1, row.s1);
    getcecd(b.m);
    const Physics& f = b.m.phys;
    EXPECT_GE(f.cd(1, 1), row.cd_lo) << row.cecd << " " << row.s1;
    EXPECT_LE(f.cd(1, 1), row.cd_hi) << row.cecd << " " << row.s1;
    if (row.cecd == 2) {
      // converged: the drag of the final 10-m speed, within the last change of 0.001 m/s
      EXPECT_NEAR(f.cd(1, 1), 1.1e-3f + 4.0e-5f * f.s10(1, 1), 4.0e-8f);
      EXPECT_EQ(f.ch(1, 1), 1.1e-3f + 4.0e-5f * f.s10(1, 1));
    }
    if (row.cecd == 3) {
      EXPECT_EQ(f.ch(1, 1), 1.2e-3f);
      if (row.cd_lo < row.cd_hi)  // converged on the line cd = 1e-3 + 7e-5 (s10 - 5)
        EXPECT_NEAR(f.cd(1, 1), 1.0e-3f + 7.0e-5f * (f.s10(1, 1) - 5.0f), 8.0e-8f);
    }
  }
}

TEST(Getcecd, LandKeepsItsRoughness) {
  SfcBox b(2);
  Physics& f = b.m.phys;
  b.all(f.xland, 1.0f);
  b.all(f.znt, 0.5f);
  getcecd(b.m);
  const float t = 0.4f / std::log((10.0f + 0.5f) / 0.5f);
  EXPECT_EQ(f.znt(3, 2), 0.5f);
  EXPECT_EQ(f.cd(3, 2), t * t);
  EXPECT_EQ(f.ch(3, 2), t * t);  // over land ch = cq = cd
  EXPECT_EQ(f.s10(3, 2), 10.0f * r10(50.0f, 0.5f));
}

TEST(Getcecd, FloorOfTheConstantDrag) {
  SfcBox b(1);
  paramr.cnstcd = 0.0f;
  b.all(b.m.phys.xland, 1.0f);
  getcecd(b.m);
  EXPECT_EQ(b.m.phys.cd(1, 1), 1.0e-4f);
  EXPECT_FLOAT_EQ(b.m.phys.znt(1, 1), 4.2483543e-17f);
  // a constant just above the floor is kept
  SfcBox c(1);
  paramr.cnstcd = 1.05e-4f;
  c.all(c.m.phys.xland, 1.0f);
  getcecd(c.m);
  EXPECT_EQ(c.m.phys.cd(1, 1), 1.05e-4f);
}

TEST(Getcecd, CalmColumn) {
  SfcBox b(2);
  Physics& f = b.m.phys;
  b.all(f.s1, 0.0f), b.all(f.u1, 0.0f), b.all(f.v1, 0.0f);
  getcecd(b.m);
  EXPECT_EQ(f.ust(1, 2), 1.0e-6f);
  EXPECT_EQ(f.s10(1, 2), 0.0f);
  EXPECT_EQ(f.u10(1, 2), 0.0f);
  EXPECT_EQ(f.v10(1, 2), 0.0f);
  EXPECT_EQ(f.cd(1, 2), 1.1e-3f);  // one pass at s10 = 0
}

TEST(Getcecd, NoSurfaceFluxKeepsTheExchangeCoefficients) {
  SfcBox b(2, 0);
  b.all(b.m.phys.ch, 7.0f), b.all(b.m.phys.cq, 8.0f);
  getcecd(b.m);
  EXPECT_EQ(b.m.phys.ch(2, 2), 7.0f);
  EXPECT_EQ(b.m.phys.cq(2, 2), 8.0f);
}

// tsk 300 K, psfc 1e5 Pa, theta1 299 K, s10 5 m/s, water, cecd 2.
TEST(Sfcflux, KnownColumnAndTheMoistureBudget) {
  SfcBox b(2);
  Physics& f = b.m.phys;
  State& s = b.m.state;
  b.all(f.s10, 5.0f);
  b.all(f.ch, 1.1e-3f + 4.0e-5f * 5.0f), b.all(f.cq, 1.3e-3f);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) {
      s.tha(i, j, 1) = -1.0f;
      s.qa(i, j, 1, 1) = 0.01f + 0.001f * i;
      s.rhof(i, j, 1) = 1.1f + 0.01f * j;
      f.mavail(i, j) = 0.5f + 0.1f * i;
    }
  s.budsum(8).clear();
  s.budsum(8).add(2.0);
  sfcflux(2.0f, b.m);
  EXPECT_FLOAT_EQ(f.ch(1, 1), 1.3e-3f);
  EXPECT_FLOAT_EQ(f.thflux(1, 1), 6.5e-3f);
  const float qs = rslf(1.0e5f, 300.0f);
  long double want = 2.0L;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) {
      const float qf = 1.3e-3f * 5.0f * f.mavail(i, j) * (qs - s.qa(i, j, 1, 1));
      EXPECT_EQ(f.qvflux(i, j), qf);
      EXPECT_EQ(f.qsfc(i, j), qs);
      want += static_cast<long double>(s.rhof(i, j, 1) * qf) * (2.0L * 1000.0L * 1000.0L);
    }
  EXPECT_DOUBLE_EQ(s.budsum(8).value(), static_cast<double>(want));
  EXPECT_GT(s.budsum(8).value(), 2.0);  // evaporation leaves the surface
}

TEST(Sfcflux, DryRunLeavesTheMoisture) {
  SfcBox b(2);
  parami.imoist = 0;
  Physics& f = b.m.phys;
  b.all(f.s10, 5.0f), b.all(f.qvflux, 3.0f), b.all(f.qsfc, 4.0f);
  sfcflux(2.0f, b.m);
  EXPECT_EQ(f.qvflux(2, 1), 3.0f);
  EXPECT_EQ(f.qsfc(2, 1), 4.0f);
  EXPECT_EQ(b.m.state.budsum(8).value(), 0.0);
}

TEST(Sfcdiags, GustTermsAndTheRichardsonFloor) {
  struct Row {
    float s1, dx2d, thflux, hpbl, w2;
  };
  // dx2d 10 km adds 0.32^2; 45 km adds (0.32 * 8^0.33)^2 = 0.4039609 (by hand); below
  // 5 km nothing; a calm column takes the floor
  const Row rows[] = {{3.0f, 10000.0f, 0.0f, 0.0f, 9.0f + 0.1024f},
                      {3.0f, 45000.0f, 0.0f, 0.0f, 9.0f + 0.4039609f},
                      {3.0f, 4000.0f, 0.0f, 0.0f, 9.0f},
                      {0.05f, 1000.0f, -0.01f, 500.0f, 0.010000001f},
                      {1.0f, 1000.0f, 0.1f, 1000.0f, -1.0f}};
  for (const Row& row : rows) {
    SfcBox b(2);
    Physics& f = b.m.phys;
    State& s = b.m.state;
    b.all(f.s1, row.s1), b.all(f.dx2d, row.dx2d), b.all(f.thflux, row.thflux);
    b.all(f.hpbl, row.hpbl), b.all(f.qvflux, 0.0f), b.all(f.cd, 1.3e-3f);
    b.all(f.tsk, 299.0f);
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 3; ++i) s.divm(i, j, 1) = 0.0f;
    sfcdiags(b.m);
    const float thetas = 299.0f, theta1 = 300.0f;
    const float qs = rslf(1.0e5f, 299.0f);
    const float thvs = thetas * (1.0f + 0.6077898f * qs);
    float w2 = row.w2;
    if (w2 < 0.0f) {  // convective gust from the buoyancy flux
      const float bf = 0.1f;
      const float wg = std::pow(9.81f / 299.0f * 1000.0f * bf, 0.33f);
      const float w = std::sqrt(1.0f + wg * wg);
      w2 = w * w;
    }
    EXPECT_NEAR(f.br(2, 2), (9.81f / theta1) * 50.0f * (theta1 - thvs) / w2,
                1.0e-6f * std::fabs(f.br(2, 2)))
        << row.s1 << " " << row.dx2d;
    EXPECT_EQ(f.qsfc(2, 2), qs);
    EXPECT_EQ(f.cda(2, 2), 1.3e-3f);
    const float gz = std::log((50.0f + 1.0e-4f) / 1.0e-4f);
    EXPECT_EQ(f.gz1oz0(2, 2), gz);
    EXPECT_EQ(f.fm(2, 2), gz);
    EXPECT_EQ(f.psim(2, 2), 0.0f);
    EXPECT_EQ(f.hfx(2, 2), 1005.7f * row.thflux * 1.0f);
    const float r2 = std::log((2.0f + 1.0e-4f) / 1.0e-4f) / gz;
    EXPECT_EQ(f.th2(2, 2), thetas + (theta1 - thetas) * r2);
    EXPECT_EQ(f.q2(2, 2), qs + (0.0f - qs) * r2);
  }
}

TEST(Gethpbl, CrossingInterpolatedAndNoneBelowTheTop) {
  SfcBox b;
  BaseState& bs = b.m.base;
  State& s = b.m.state;
  // column (1,1): 300 K up to level 4, +1 K per level above: target 300.5 crosses
  // between levels 4 and 5; column (2,1): the first excess only at level nk
  for (int k = 1; k <= 10; ++k)
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 3; ++i) {
        s.divm(i, j, k) = 0.0f;
        bs.th0(i, j, k) = 300.0f;
        s.tha(i, j, k) = 0.0f;
      }
  for (int k = 5; k <= 10; ++k) s.tha(1, 1, k) = static_cast<float>(k - 4);
  s.tha(2, 1, 10) = 2.0f;
  gethpbl(b.m);
  const Grid& g = b.m.grid;
  EXPECT_EQ(b.m.phys.hpbl(1, 1), g.zh(1, 1, 4) + (g.zh(1, 1, 5) - g.zh(1, 1, 4)) * 0.5f / 1.0f);
  EXPECT_EQ(b.m.phys.hpbl(2, 1), 0.0f);
  EXPECT_EQ(b.m.phys.hpbl(3, 2), 0.0f);
}

// A table of rows "c, albedo, 0.c, 0.9, 10*c, 3, 0, 0" for both seasons, season 2 albedo +50.
std::string table_text(int skip_row = 0, bool split = false, bool shuffle = false) {
  std::string t = "header 1\nheader 2\n";
  for (int s = 1; s <= 2; ++s) {
    t += s == 1 ? "SUMMER\n" : "WINTER\n";
    for (int c = 1; c <= nlucat; ++c) {
      const int label = shuffle ? nlucat + 1 - c : c;
      const float alb = c == skip_row ? 0.0f : 10.0f + c + (s == 2 ? 50.0f : 0.0f);
      char line[160];
      std::snprintf(line, sizeof line, "%d, %.1f, %.2f, 0.9%s %.1f, 3.0, 0.0, 0.0  'name %d'\n",
                    label, alb, 0.01f * c, split && c == 5 ? "\n" : ",", 10.0f * c, c);
      t += line;
    }
  }
  return t;
}

std::string write_table(const std::string& name, const std::string& text) {
  const std::string path = ko5::test::scratch_file(name);
  std::ofstream(path) << text;
  return path;
}

TEST(Landuse, ReadsBothSeasonsByRowPosition) {
  LanduseTable t;
  std::string err;
  ASSERT_TRUE(read_landuse_table(write_table("lu_ok.tbl", table_text(0, true, true)), t, err))
      << err;
  EXPECT_EQ(t.v[0][0], 11.0f);             // season 1, category 1
  EXPECT_EQ(t.v[0][nlucat + 19], 80.0f);   // season 2, category 20
  EXPECT_EQ(t.v[3][4], 50.0f);             // a row continued on the next record
  EXPECT_EQ(t.v[1][nlucat + 32], 0.33f);
}

TEST(Landuse, RefusesShortAndMalformedTables) {
  LanduseTable t;
  std::string err;
  EXPECT_FALSE(read_landuse_table(ko5::test::scratch_file("no_such.tbl"), t, err));
  EXPECT_NE(err.find("  There was an error opening the LANDUSE.TBL file "), std::string::npos);
  std::string text = table_text();
  text.resize(text.rfind("\n33,") + 1);  // the last row missing
  EXPECT_FALSE(read_landuse_table(write_table("lu_short.tbl", text), t, err));
  EXPECT_NE(err.find("ends after record 69"), std::string::npos) << err;
  text = table_text();
  text.replace(text.find("7, 17.0"), 7, "7, x7.0");
  EXPECT_FALSE(read_landuse_table(write_table("lu_bad.tbl", text), t, err));
  EXPECT_NE(err.find("record 10 does not hold"), std::string::npos) << err;
  text = table_text();
  text.replace(text.find("7, 17.0"), 1, "7.5");  // the category must be an integer
  EXPECT_FALSE(read_landuse_table(write_table("lu_bad2.tbl", text), t, err));
}

TEST(Landuse, LookUpWithZeroAsWaterAndTheSecondSeason) {
  SfcBox b;
  Physics& f = b.m.phys;
  LanduseTable t;
  std::string err;
  ASSERT_TRUE(read_landuse_table(write_table("lu_look.tbl", table_text(7)), t, err));
  f.lu_index.fill(0);
  f.lu_index(1, 1) = 18;
  EXPECT_EQ(landuse_lookup(2, t, f), 0);
  EXPECT_EQ(f.lu_index(2, 1), 0);  // stays 0
  EXPECT_EQ(f.xland(2, 1), 2.0f);
  EXPECT_EQ(f.albd(2, 1), (10.0f + 16.0f + 50.0f) / 100.0f);
  EXPECT_EQ(f.mavail(2, 1), 0.16f);
  EXPECT_EQ(f.znt(-2, -2), 160.0f / 100.0f);  // halos too
  EXPECT_EQ(f.thc(2, 1), 3.0f / 100.0f);
  EXPECT_EQ(f.emiss(2, 1), 0.9f);
  EXPECT_EQ(f.xland(1, 1), 1.0f);
  EXPECT_EQ(f.albd(1, 1), 78.0f / 100.0f);
  // the empty row 7 matters only where a column uses it
  f.lu_index(3, 2) = 7;
  EXPECT_EQ(landuse_lookup(1, t, f), 7);
}

// cecd 3 between its bounds: the drag law 1e-3 + 7e-5 (s10 - 5) and the roughness of the log
// law solved together, against tests/unit/expected/sfc_bulk.py (the same passes in double
// precision). Tolerance: 1e-5 relative (4-byte rounding; z0 = 10 / (exp(0.4 / sqrt(cd)) - 1)
// turns it into 1e-4 in the roughness).
TEST(Getcecd, DragLawOfTheStrongerWindsBetweenItsBounds) {
  struct Row {
    float s1;
    double cd, znt, s10, ust;
  };
  const Row rows[] = {{12.0f, 0.0013807543, 0.00021132986, 10.439238, 0.38790645},
                      {20.0f, 0.0018437597, 0.00090022979, 17.053766, 0.73227205}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.s1);
    SfcBox b(3);
    b.all(b.m.phys.s1, row.s1);
    getcecd(b.m);
    const Physics& f = b.m.phys;
    EXPECT_NEAR(f.cd(2, 1), row.cd, 1e-5 * row.cd);
    EXPECT_NEAR(f.znt(2, 1), row.znt, 1e-4 * row.znt);
    EXPECT_NEAR(f.s10(2, 1), row.s10, 1e-5 * row.s10);
    EXPECT_NEAR(f.ust(2, 1), row.ust, 1e-5 * row.ust);
  }
}

}  // namespace
}  // namespace ko5
