// Statistics calculators on small one-process fixtures with hand values: extremes with their
// tie rules, the domain integrals, theta-e, cloud top and base, vertical vorticity, Courant and
// diffusion numbers, the radius of maximum wind, and their printed lines.
#include <gtest/gtest.h>

#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "diagnostics/stat_calc.hpp"
#include "platform/fortran_format.hpp"
#include "subdomain.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

using ko5::test::ensure_mpi;

// Every ordered comparison with NaN is false, so a search that replaces its candidate on "greater"
// or "less" passes over these cells.
constexpr float nanf_ = std::numeric_limits<float>::quiet_NaN();

// One periodic process of nx x ny x nz points, unstretched, dx = 100, dy = 200, dz = 50.
struct Box {
  // The constructor writes spacings and model top into the shared paramr record, so a test builds
  // its Box first and then changes parami, paramr or paraml. A second Box in the same test
  // replaces those settings for the first one as well.
  int ni, nj, nk;
  Field1 xh, uh, ruh, uf, vh, rvh, vf, rstat;
  Field1 rdsigw, sigma, rdsigs, sigmaf;
  Field2 zs, rzmetu, rzmetv;
  Field3 zh, mh, rmh, mf;

  Box(int nx, int ny, int nz) : ni(nx), nj(ny), nk(nz) {
    ensure_mpi();
    reset_records_for_subdomain(nx, ny, nz);
    ParamR& r = paramr;
    // Spacings are set before anything below, because the coordinates and inverse spacings are
    // computed from them. With nz = 3, maxz becomes 150 m.
    r.dx = 100.0f, r.dy = 200.0f, r.dz = 50.0f;
    r.rdx = 1.0f / r.dx, r.rdy = 1.0f / r.dy, r.rdz = 1.0f / r.dz;
    r.maxz = r.dz * static_cast<float>(nz);
    // This fill only gives xh its bounds; the loop below overwrites it with cell centres. The
    // stretching factors that follow keep the value 1, which means cells of nominal width.
    xh = line(-2, ni + 3, 1.0f);
    uh = line(-2, ni + 4, 1.0f);
    ruh = line(-2, ni + 4, 1.0f);
    uf = line(-2, ni + 4, 1.0f);
    vh = line(-2, nj + 4, 1.0f);
    rvh = line(-2, nj + 4, 1.0f);
    vf = line(-2, nj + 4, 1.0f);
    // Cell centres: xh(1) = 50 m and xh(4) = 350 m, while xh(0) = -50 m lies in the halo.
    for (int i = -2; i <= ni + 3; ++i) xh(i) = (static_cast<float>(i) - 0.5f) * r.dx;
    // Result slots count from 1. A caller passes nstat as the number already used, and the next
    // value goes into slot nstat + 1.
    rstat = Field1(Bounds{1, 40});
    rdsigw = line(0, nk + 1, 1.0f / r.dz);
    rdsigs = line(0, nk + 1, 1.0f / r.dz);
    sigma = line(0, nk + 1, 0.0f);
    sigmaf = line(0, nk + 2, 0.0f);
    // Level centres sit half a step above their lower face: sigma(1) = 25 m between sigmaf(1) = 0
    // m and sigmaf(2) = 50 m. Index 0 falls below the ground, at -25 m.
    for (int k = 0; k <= nk + 1; ++k) sigma(k) = (static_cast<float>(k) - 0.5f) * r.dz;
    for (int k = 0; k <= nk + 2; ++k) sigmaf(k) = static_cast<float>(k - 1) * r.dz;
    zs = Field2(Bounds{-2, ni + 3}, Bounds{-2, nj + 3});
    rzmetu = Field2(Bounds{-2, ni + 3}, Bounds{-2, nj + 3});
    rzmetv = Field2(Bounds{-2, ni + 3}, Bounds{-2, nj + 3});
    rzmetu.view().fill(1.0f);
    rzmetv.view().fill(1.0f);
    zh = s3(), mh = s3(), rmh = s3(), mf = w3();
    mh.view().fill(1.0f), rmh.view().fill(1.0f), mf.view().fill(1.0f);
    // Flat ground, so the height of a level is the same in every column, halo included. Tests that
    // need other heights overwrite single points of zh afterwards.
    for (int k = 0; k <= nk + 1; ++k)
      for (int j = -2; j <= nj + 3; ++j)
        for (int i = -2; i <= ni + 3; ++i) zh(i, j, k) = sigma(k);
  }
  static Field1 line(int lo, int hi, float v) {
    Field1 a(Bounds{lo, hi});
    a.view().fill(v);
    return a;
  }
  // Scalar shape with three halo cells on each side and one extra level below and above. The tests
  // count on a fresh field reading as zero wherever they set nothing.
  Field3 s3() const { return Field3(Bounds{-2, ni + 3}, Bounds{-2, nj + 3}, Bounds{0, nk + 1}); }
  // The staggered shapes each add one index in their own direction, since a row of ni cells has ni
  // + 1 faces: u in i here, v in j and w in k below.
  Field3 u3() const { return Field3(Bounds{-2, ni + 4}, Bounds{-2, nj + 3}, Bounds{0, nk + 1}); }
  Field3 v3() const { return Field3(Bounds{-2, ni + 3}, Bounds{-2, nj + 4}, Bounds{0, nk + 1}); }
  Field3 w3() const { return Field3(Bounds{-2, ni + 3}, Bounds{-2, nj + 3}, Bounds{0, nk + 2}); }
  // Takes the field by value and returns it, so a shape helper's result can be filled in one
  // expression. The halo gets the value too.
  Field3 filled(Field3 a, float v) const {
    a.view().fill(v);
    return a;
  }
};

// Standard output of f(), which must not throw while the output is captured.
template <class F>
std::string capture(F&& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const std::exception& e) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// ---------------------------------------------------------------- extremes

struct TieCase {
  const char* what;
  // The cells not listed stay at 0, below the 7 that the test stores at these points.
  std::vector<std::array<int, 3>> maxpts;  // points holding the largest value
  std::array<int, 3> want;
};

TEST(StatMaxmin, FirstOccurrenceInLevelRowColumn) {
  // A lower level wins first, then a lower row, then a lower column. In "two levels" the point
  // (4,3,2) beats (1,1,3) although its row and column are both higher.
  const TieCase cases[] = {
      {"two columns", {{4, 2, 3}, {2, 2, 3}}, {2, 2, 3}},
      {"two rows", {{1, 3, 2}, {4, 1, 2}}, {4, 1, 2}},
      {"two levels", {{1, 1, 3}, {4, 3, 2}}, {4, 3, 2}},
      {"row beats column", {{1, 2, 1}, {3, 1, 1}}, {3, 1, 1}},
      {"one point", {{3, 3, 3}}, {3, 3, 3}},
  };
  for (const TieCase& c : cases) {
    // A new Box and field for each case, so the points of one case cannot take part in the next.
    Box b(4, 3, 3);
    Field3 f = b.s3();
    for (auto& p : c.maxpts) f(p[0], p[1], p[2]) = 7.0f;
    f(2, 3, 1) = -2.0f, f(1, 1, 3) = -2.0f;  // minimum tie: level 1 first
    int nstat = 0;
    testing::internal::CaptureStdout();
    const StatMaxMin r = maxmin(4, 3, 3, f, nstat, b.rstat, "WMAX  ", "WMIN  ");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.max.value, 7.0f) << c.what;
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside them would split the macro's arguments.
    EXPECT_EQ((std::array<int, 3>{r.max.i, r.max.j, r.max.k}), c.want) << c.what;
    EXPECT_EQ((std::array<int, 3>{r.min.i, r.min.j, r.min.k}), (std::array<int, 3>{2, 3, 1}))
        << c.what;
  }
}

TEST(StatMaxmin, LineRecordAndCount) {
  Box b(4, 3, 3);
  Field3 f = b.w3();
  f(2, 3, 1) = 5.0f;
  f(1, 1, 4) = -1.0f;  // w level nk+1 is searched
  // Five slots count as used, so the maximum must land in slot 6 and the minimum in slot 7.
  int nstat = 5;
  testing::internal::CaptureStdout();
  maxmin(4, 3, 4, f, nstat, b.rstat, "WMAX", "WMIN");  // short labels fill their 6 columns
  const std::string out = testing::internal::GetCapturedStdout();
  // Each half of the line is a six-column label and a colon, one blank, the value in 13 columns
  // and three indices of five columns each. The four blanks after 5.00000 belong to the value
  // field, where an exponent would otherwise stand.
  EXPECT_EQ(out, std::string("  WMAX  :") + "   5.00000    " + "    2    3    1" + "    " +
                     "WMIN  :" + "  -1.00000    " + "    1    1    4" + "\n");
  EXPECT_EQ(nstat, 7);
  EXPECT_EQ(b.rstat(6), 5.0f);
  EXPECT_EQ(b.rstat(7), -1.0f);
}

TEST(StatMaxmin, NotRankZeroLeavesTheRecord) {
  Box b(4, 3, 3);
  Field3 f = b.s3();
  f(1, 1, 1) = 3.0f;
  parami.myid = 1;  // a process other than rank 0 of a one-process reduction
  int nstat = 5;
  // A marker in slot 6, the one that rank 0 would write next with nstat = 5. It has to survive the
  // call.
  b.rstat(6) = 42.0f;
  testing::internal::CaptureStdout();
  const StatMaxMin r = maxmin(4, 3, 3, f, nstat, b.rstat, "WMAX  ", "WMIN  ");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(nstat, 5);
  EXPECT_EQ(b.rstat(6), 42.0f);
  EXPECT_EQ(r.max.value, 3.0f);  // the result is still known
}

// Edge cases of the searches, one row each.
TEST(StatMaxmin, EdgeCases) {
  struct Edge {
    const char* what;
    // Fills the field for one row. The field arrives with u bounds, so column 5 exists in every
    // case.
    std::function<void(Box&, Field3&)> fill;
    // two_d selects maxmin2d instead of maxmin, and ilast is the last column searched: 4 for cell
    // values, 5 for the faces of a u field.
    bool two_d;
    int ilast;
    float vmax, vmin;
    std::array<int, 3> pmax, pmin;
  };
  // The expected points cover both ends of the search. When no cell can be selected, the starting
  // values -1e30 and 1e30 come back with the place (1,1,1).
  const Edge cases[] = {
      {"constant field: both at (1,1,1)", [](Box&, Field3& f) { f.view().fill(2.5f); }, false,
       4, 2.5f, 2.5f, {1, 1, 1}, {1, 1, 1}},
      {"NaN never selected",
       [](Box&, Field3& f) {
         // Two ordinary numbers are left among the NaNs, so the larger must be the maximum and the
         // smaller the minimum, although 0.5 is positive and would lose to a zero.
         f.view().fill(nanf_);
         f(3, 2, 2) = 1.0f;
         f(4, 3, 3) = 0.5f;
       },
       false, 4, 1.0f, 0.5f, {3, 2, 2}, {4, 3, 3}},
      {"all NaN: sentinels at (1,1,1)", [](Box&, Field3& f) { f.view().fill(nanf_); }, false, 4,
       -1.0e30f, 1.0e30f, {1, 1, 1}, {1, 1, 1}},
      {"u field reaches i = nx+1",
       [](Box&, Field3& f) {
         // Column 5 is the last face of a four-cell row. A search that stopped at column 4 would
         // return 0 as the maximum.
         f(5, 2, 1) = 9.0f;
         f(1, 1, 2) = -9.0f;
       },
       false, 5, 9.0f, -9.0f, {5, 2, 1}, {1, 1, 2}},
      {"2-D: level 1 only, k printed as 1",
       [](Box&, Field3& f) {
         f(2, 2, 2) = 100.0f;  // above the slice
         f(3, 1, 1) = 4.0f;
         f(1, 3, 1) = -4.0f;
       },
       true, 4, 4.0f, -4.0f, {3, 1, 1}, {1, 3, 1}},
      {"2-D ties: lowest row then column",
       [](Box&, Field3& f) {
         // Row 1 beats row 2, which removes (1,2,1); of the two points left in row 1, column 2
         // comes before column 4. The minimum is the zero background, first met at (1,1,1).
         f(4, 1, 1) = 4.0f, f(1, 2, 1) = 4.0f, f(2, 1, 1) = 4.0f;
       },
       true, 4, 4.0f, 0.0f, {2, 1, 1}, {1, 1, 1}},
  };
  for (const Edge& c : cases) {
    Box b(4, 3, 3);
    Field3 f = b.u3();
    c.fill(b, f);
    int nstat = 0;
    testing::internal::CaptureStdout();
    const StatMaxMin r = c.two_d ? maxmin2d(c.ilast, 3, f, nstat, b.rstat, "SUMAX ", "SUMIN ")
                                 : maxmin(c.ilast, 3, 3, f, nstat, b.rstat, "UMAX  ", "UMIN  ");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.max.value, c.vmax) << c.what;
    EXPECT_EQ(r.min.value, c.vmin) << c.what;
    EXPECT_EQ((std::array<int, 3>{r.max.i, r.max.j, r.max.k}), c.pmax) << c.what;
    EXPECT_EQ((std::array<int, 3>{r.min.i, r.min.j, r.min.k}), c.pmin) << c.what;
    EXPECT_EQ(nstat, 2) << c.what;
    if (c.two_d) {
      // Looks for the maximum's level index directly in front of the second label, so the 1 found
      // here is k and not i or j.
      EXPECT_NE(out.find("    1    SUMIN :"), std::string::npos) << out;
    }
  }
}

TEST(StatMaxmin, GlobalIndicesOfAnInnerProcess) {
  Box b(4, 3, 3);
  // The global size agrees with the local one: 8 / 2 = 4 columns and 9 / 3 = 3 rows per process.
  parami.nx = 8, parami.ny = 9, parami.nodex = 2, parami.nodey = 3;
  parami.myi = 2, parami.myj = 3;  // the only process of the reduction, placed inside the grid
  Field3 f = b.s3();
  f(2, 1, 2) = 1.0f;
  int nstat = 0;
  testing::internal::CaptureStdout();
  const StatMaxMin r = maxmin(4, 3, 3, f, nstat, b.rstat, "WMAX  ", "WMIN  ");
  testing::internal::GetCapturedStdout();
  // Offsets are (2 - 1) * 4 = 4 columns and (3 - 1) * 3 = 6 rows, so local (2,1,2) becomes
  // (6,7,2). Levels are not divided among processes and keep their index.
  EXPECT_EQ((std::array<int, 3>{r.max.i, r.max.j, r.max.k}), (std::array<int, 3>{6, 7, 2}));
  EXPECT_EQ((std::array<int, 3>{r.min.i, r.min.j, r.min.k}), (std::array<int, 3>{5, 7, 1}));
}

TEST(StatGetqli, LiquidAndIceTotals) {
  struct Case {
    // First and last slot of the liquid and of the ice range. A first slot above the last one, as
    // in 3..2, means an empty range.
    int iice, nql1, nql2, nqs1, nqs2;
    float ql, qi;
  };
  // slots hold 1, 2, 4, 8, 16: liquid 2..3, ice 4..5
  const Case cases[] = {
      {1, 2, 3, 4, 5, 6.0f, 24.0f},
      {0, 2, 3, 4, 5, 6.0f, 0.0f},   // without ice the ice total stays 0
      {1, 3, 2, 4, 5, 0.0f, 24.0f},  // no liquid slots
  };
  for (const Case& c : cases) {
    Box b(3, 3, 2);
    parami.iice = c.iice, parami.nql1 = c.nql1, parami.nql2 = c.nql2;
    parami.nqs1 = c.nqs1, parami.nqs2 = c.nqs2, parami.numq = 5;
    Field4 q(Bounds{-2, 6}, Bounds{-2, 6}, Bounds{0, 3}, Bounds{1, 5});
    // Slot n holds 2 to the power n - 1, so a total tells which slots went into it: 6 can only be
    // 2 + 4, and 24 only 8 + 16.
    for (int n = 1; n <= 5; ++n) q.view().slab(n).fill(static_cast<float>(1 << (n - 1)));
    // The 99 serves two checks: an interior cell must be overwritten even when its total is 0, and
    // a halo cell must keep it.
    Field3 ql = b.filled(b.s3(), 99.0f), qi = b.filled(b.s3(), 99.0f);
    getqli(q, ql, qi);
    EXPECT_EQ(ql(2, 3, 2), c.ql);
    EXPECT_EQ(qi(1, 1, 1), c.qi);
    EXPECT_EQ(ql(0, 1, 1), 99.0f);  // interior only
  }
}

// ---------------------------------------------------------------- integrals

TEST(StatIntegrals, MassOfUnitDensity) {
  Box b(4, 3, 5);
  Field3 rho = b.filled(b.s3(), 1.0f);
  int nstat = 0;
  testing::internal::CaptureStdout();
  const double t = calcmass(nstat, b.rstat, b.ruh, b.rvh, b.rmh, rho);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t, 4.0 * 3 * 5 * 100 * 200 * 50);
  EXPECT_EQ(out, "  TMASS :  0.600000E+08\n");
  EXPECT_EQ(nstat, 1);
  EXPECT_EQ(b.rstat(1), 6.0e7f);
}

TEST(StatIntegrals, StretchedCellsAndSpecies) {
  Box b(2, 2, 2);
  // ruh multiplies the volume of a cell, so column 1 counts half and column 2 twice.
  b.ruh(1) = 0.5f, b.ruh(2) = 2.0f;  // cells of half and twice the nominal width
  Field3 rho = b.filled(b.s3(), 1.0f);
  rho(2, 1, 1) = 3.0f;
  Field3 qv = b.filled(b.s3(), 0.01f), ql = b.filled(b.s3(), 0.0f), qi = b.filled(b.s3(), 0.0f);
  ql(1, 1, 1) = 0.5f;
  qi(2, 2, 2) = 0.25f;
  const double v = 100.0 * 200 * 50;
  int nstat = 0;
  testing::internal::CaptureStdout();
  const double m = calcmass(nstat, b.rstat, b.ruh, b.rvh, b.rmh, rho);
  // sum of rho ruh: level 1 row 1: 0.5 + 6, the other three rows: 2.5 each
  EXPECT_DOUBLE_EQ(m, (6.5 + 3 * 2.5) * v);
  // The 123.0 passed here has no part in the expected total, which comes from vapour, liquid and
  // ice alone.
  const double w = totmois(nstat, b.rstat, 123.0, b.ruh, b.rvh, b.rmh, qv, ql, qi, rho);
  // Vapour is weighted by the density sum 14 from above. The liquid sits in a half-width cell and
  // the ice in a double-width one, which gives 0.14 + 0.25 + 0.5 = 0.89 cell volumes.
  EXPECT_NEAR(w, (0.01 * 14.0 + 0.5 * 0.5 + 0.25 * 2.0) * v, 1e-5 * v);
  const double q = totq(nstat, b.rstat, b.ruh, b.rvh, b.rmh, ql, rho, "qcMAS ");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(q, 0.25 * v);
  EXPECT_NE(out.find("  qcMAS :  0.250000E+06\n"), std::string::npos) << out;
  // The three calls share one counter and each adds one slot.
  EXPECT_EQ(nstat, 3);
}

TEST(StatIntegrals, EnergyPartsAndTotal) {
  Box b(3, 2, 2);
  Field3 rho = b.filled(b.s3(), 1.0f), ppi = b.s3(), tha = b.s3();
  Field3 pi0 = b.filled(b.s3(), 1.0f), th0 = b.filled(b.s3(), 300.0f);
  Field3 ua = b.filled(b.u3(), 2.0f), va = b.v3(), wa = b.w3();
  Field3 qv = b.s3(), ql = b.s3(), qi = b.s3(), vt = b.s3();
  // Only cell (1,1,1) gains from this face, because the cell on its other side is in the halo and
  // outside the sum.
  ua(1, 1, 1) = 4.0f;  // the face between cell 0 (halo) and cell 1
  const double v = 100.0 * 200 * 50;
  int nstat = 0;
  testing::internal::CaptureStdout();
  const StatEnergy e = calcener(nstat, b.rstat, b.ruh, b.rvh, b.zh, b.rmh, pi0, th0, rho, ua, va,
                               wa, ppi, tha, qv, ql, qi, vt);
  const std::string out = testing::internal::GetCapturedStdout();
  // ek: 0.5 (u(i)^2 + u(i+1)^2)/2 per cell: 2 everywhere, 0.5 (16 + 4)/2 = 5 in cell (1,1,1)
  EXPECT_DOUBLE_EQ(e.ek, (11 * 2.0 + 5.0) * v);
  // With pi0 = 1 and th0 = 300 and no perturbations, each of the 12 cells is at 300 K.
  EXPECT_NEAR(e.ei, 12 * 718.66 * 300 * v, 1e-6 * e.ei);
  // Six cells at each of the two level centres, 25 m and 75 m.
  EXPECT_NEAR(e.ep, 9.81 * (6 * 25.0 + 6 * 75.0) * v, 1e-6 * e.ep);
  EXPECT_EQ(e.le, 0.0);
  // Exact equality in floating point depends on the order of addition, so the total has to be
  // summed in this order: kinetic, internal, potential, latent.
  EXPECT_EQ(e.et, e.ek + e.ei + e.ep + e.le);
  EXPECT_EQ(nstat, 5);
  EXPECT_EQ(b.rstat(5), static_cast<float>(e.et));
  EXPECT_EQ(b.rstat(1), static_cast<float>(e.ek));
  EXPECT_EQ(out.substr(0, 9), "  TENERG:");
  EXPECT_EQ(out.find('\n'), out.size() - 1);  // one line, the total only
}

TEST(StatIntegrals, EnergyOfFallingWaterAndLatentPart) {
  Box b(1, 1, 1);
  Field3 rho = b.filled(b.s3(), 1.0f), ppi = b.s3(), tha = b.s3();
  Field3 pi0 = b.filled(b.s3(), 1.0f), th0 = b.filled(b.s3(), 300.0f);
  Field3 ua = b.u3(), va = b.v3(), wa = b.w3();
  Field3 qv = b.filled(b.s3(), 0.01f), ql = b.filled(b.s3(), 0.002f);
  Field3 qi = b.filled(b.s3(), 0.001f), vt = b.filled(b.s3(), 5.0f);
  // Both faces of the single cell get the same speed, so w at its centre is 1.
  wa(1, 1, 1) = 1.0f, wa(1, 1, 2) = 1.0f;
  b.zh(1, 1, 1) = 1000.0f;
  // Both fields are departures from the base state: pi = 1 - 0.05 and theta = 300 + 10.
  tha(1, 1, 1) = 10.0f, ppi(1, 1, 1) = -0.05f;  // t = 0.95 * 310 = 294.5 K
  const double v = 100.0 * 200 * 50;
  int nstat = 0;
  testing::internal::CaptureStdout();
  const StatEnergy e = calcener(nstat, b.rstat, b.ruh, b.rvh, b.zh, b.rmh, pi0, th0, rho, ua, va,
                               wa, ppi, tha, qv, ql, qi, vt);
  testing::internal::GetCapturedStdout();
  // hand values: moist mass 1.013, vapour in the heat capacity cv + cvv qv, t = 294.5 K
  const double mt = 1.013, t = 294.5;
  // Only the liquid falls. Its speed is 1 - 5 = -4, so its square exceeds that of the air by 16 -
  // 1 = 15, written here as 25 - 10.
  EXPECT_NEAR(e.ek, (0.5 * mt * 1.0 + 0.5 * 0.002 * (25.0 - 10.0)) * v, 1e-6 * v);
  EXPECT_NEAR(e.ei, (718.66 + 1408.5 * 0.01) * t * v, 2e-6 * e.ei);
  EXPECT_NEAR(e.ep, 9.81 * 1000.0 * mt * v, 1e-6 * e.ep);
  // At 294.5 K this is about -3801.5 for the liquid and -2278.2 for the ice per cubic metre. The
  // sum is negative, hence the absolute value in the tolerance.
  EXPECT_NEAR(e.le, (0.002 * (4190.0 * t - 3134708) + 0.001 * (2106.0 * t - 2898463.5)) * v,
              1e-5 * std::fabs(e.le));
}

TEST(StatIntegrals, MomentumWithTranslationAndFallingWater) {
  struct Case {
    float umove, vt;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{3.0f, 0.0f}, Case{0.0f, 4.0f}}) {
    Box b(2, 2, 1);
    // va stays 0, so the whole v momentum comes from vmove and is the same in the three cases.
    paramr.umove = c.umove, paramr.vmove = -1.0f;
    Field3 rho = b.filled(b.s3(), 1.0f), ua = b.filled(b.u3(), 2.0f), va = b.v3();
    Field3 wa = b.filled(b.w3(), 1.0f), qv = b.s3(), qi = b.s3();
    Field3 ql = b.filled(b.s3(), 0.5f), vt = b.filled(b.s3(), c.vt);
    // Four cells of air plus 0.5 liquid give 1.5 * 4 = 6 cell volumes of mass.
    const double v = 100.0 * 200 * 50, mt = 4 * 1.5 * v;
    int nstat = 0;
    testing::internal::CaptureStdout();
    const StatMomentum r = calcmoe(nstat, b.rstat, b.ruh, b.rvh, b.rmh, rho, ua, va, wa, qv, ql,
                                   qi, vt);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(r.tmu, (2.0 + c.umove) * mt);
    EXPECT_DOUBLE_EQ(r.tmv, -1.0 * mt);
    // With vt = 4 the liquid takes away 4 * 0.5 * 4 = 8 volumes from 6, so the total turns
    // negative: -2 cell volumes.
    EXPECT_DOUBLE_EQ(r.tmw, mt - 4 * 0.5 * c.vt * v);  // plain moist momentum when vt = 0
    EXPECT_NE(out.find("  TMW   :"), std::string::npos);
    EXPECT_EQ(nstat, 3);
  }
}

TEST(StatIntegrals, UpwardAndDownwardMassFlux) {
  Box b(2, 1, 2);
  Field3 rho = b.filled(b.s3(), 2.0f), wa = b.w3();
  int nstat = 0;
  testing::internal::CaptureStdout();
  StatMassFlux r = tmf(nstat, b.rstat, b.ruh, b.rvh, rho, wa);
  EXPECT_EQ(r.up, 0.0);
  EXPECT_EQ(r.down, 0.0);
  // column 1 rises (w = 1 at the middle face), column 2 sinks (w = -3)
  wa(1, 1, 2) = 1.0f, wa(2, 1, 2) = -3.0f;
  r = tmf(nstat, b.rstat, b.ruh, b.rvh, rho, wa);
  testing::internal::GetCapturedStdout();
  // The middle face is shared by both levels, and the bottom and top faces are at rest, so each
  // level has w = 0.5 at its centre. That gives 2 * 2 * 0.5 * 20000 = 40000 upward, and in the
  // same way -120000 downward.
  EXPECT_DOUBLE_EQ(r.up, 2 * (2.0 * 0.5) * 100 * 200);
  EXPECT_DOUBLE_EQ(r.down, 2 * (2.0 * -1.5) * 100 * 200);
  EXPECT_EQ(nstat, 4);
  // The first call used slots 1 and 2, so these results are in 3 and 4.
  EXPECT_EQ(b.rstat(3), static_cast<float>(r.up));
  EXPECT_LT(b.rstat(4), 0.0f);
}

TEST(StatIntegrals, LargeValueRoundsToFourBytes) {
  Box b(1, 1, 1);
  // Changed after the Box is built, so the expected volume requires calcmass to read the spacings
  // from paramr when it is called.
  paramr.dx = 1.0e6f, paramr.dy = 1.0e7f, paramr.dz = 1.0e7f;  // 1e20 m3
  Field3 rho = b.filled(b.s3(), 1.0f);
  int nstat = 0;
  testing::internal::CaptureStdout();
  const double t = calcmass(nstat, b.rstat, b.ruh, b.rvh, b.rmh, rho);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.rstat(1), static_cast<float>(t));
  EXPECT_NEAR(t, 1.0e20, 1.0e13);
}

// ---------------------------------------------------------------- theta-e and cloud

TEST(StatCalcthe, FormulaAndRepeatAbove10km) {
  Box b(2, 1, 4);
  parami.nqv = 1, parami.numq = 1;
  Field4 qa(Bounds{-2, 5}, Bounds{-2, 4}, Bounds{0, 5}, Bounds{1, 1});
  qa.view().slab(1).fill(0.01f);
  Field3 pi0 = b.filled(b.s3(), 0.9f), th0 = b.filled(b.s3(), 310.0f), ppi = b.s3(), tha = b.s3();
  Field3 prs = b.filled(b.s3(), 70000.0f), rh = b.filled(b.s3(), 0.8f), the = b.s3();
  // Level heights are 3, 7, 11 and 15 km, so levels 1 and 2 of column 1 lie below 10 km.
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 2; ++i) b.zh(i, 1, k) = 4000.0f * static_cast<float>(k) - 1000.0f;
  b.zh(2, 1, 2) = 12000.0f;  // column 2 is above 10 km from level 2
  // A warmer point at level 2 separates it from level 1. Without it the repeat higher up could
  // come from either level unnoticed.
  tha(1, 1, 2) = 5.0f;
  calcthe(b.zh, pi0, th0, the, rh, prs, ppi, tha, qa);
  const double t = 315.0 * 0.9;
  const double want = t * std::pow(1.016077898 * 100000 / 70000, 0.28541315) *
                      std::pow(0.8, -461.5 * 0.01 / 1005.7) * std::exp(25550.0 / (1005.7 * t));
  EXPECT_NEAR(the(1, 1, 2), want, 1e-5 * want);
  EXPECT_EQ(the(1, 1, 3), the(1, 1, 2));  // 11 km repeats 7 km
  EXPECT_EQ(the(1, 1, 4), the(1, 1, 2));  // and so does 15 km
  EXPECT_NE(the(1, 1, 1), the(1, 1, 2));
  // The repeated value comes from the last level below 10 km in the same column, which is level 1
  // here and level 2 in column 1.
  EXPECT_EQ(the(2, 1, 2), the(2, 1, 1));
  EXPECT_EQ(the(2, 1, 4), the(2, 1, 1));
}

TEST(StatCloud, TopBaseAndNoCloud) {
  Box b(3, 2, 4);
  Field3 qc = b.s3();
  int nstat = 0;
  testing::internal::CaptureStdout();
  StatCloud r = cloud(nstat, b.rstat, b.zh, qc);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.top, 0.0f);
  EXPECT_EQ(r.base, 0.0f);
  EXPECT_EQ(out, "  QCTOP :      0.000000    1    1    1    QCBOT :      0.000000    1    1    1\n");
  qc(2, 1, 2) = 1.0e-6f;  // at the threshold: cloudy
  qc(3, 2, 3) = 2.0e-3f;
  // If this point counted, the top would be 175 m instead of 125 m.
  qc(1, 1, 4) = 9.0e-7f;  // below it
  testing::internal::CaptureStdout();
  r = cloud(nstat, b.rstat, b.zh, qc);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.top, 125.0f);
  EXPECT_EQ(r.base, 75.0f);
  EXPECT_EQ(nstat, 4);
  EXPECT_EQ(b.rstat(3), 125.0f);
  EXPECT_EQ(b.rstat(4), 75.0f);
}

// ---------------------------------------------------------------- vertical vorticity

namespace {

// Solid-body rotation u = -c y, v = c x: vorticity 2c, here 2e-3 below 3 km and 1e-3 above.
void rotation(const Box& b, Field3& u, Field3& v, int ksplit) {
  for (int k = 0; k <= b.nk + 1; ++k) {
    // Both wind components are linear in their coordinate, so centred differences give the
    // vorticity 2c without truncation error. The halo is filled too, because the corner points
    // need neighbours outside the interior.
    const float c = k < ksplit ? 1.0e-3f : 0.5e-3f;
    for (int j = -2; j <= b.nj + 3; ++j)
      for (int i = -2; i <= b.ni + 3; ++i) {
        u(i, j, k) = -c * (static_cast<float>(j) - 0.5f) * paramr.dy;
        v(i, j, k) = c * (static_cast<float>(i) - 0.5f) * paramr.dx;
      }
  }
}

}  // namespace

TEST(StatVertvort, SixHeightsFlatAndTerrainForms) {
  // The ground height zs is 0 in both passes, so the terrain form must reproduce the flat values.
  for (bool terrain : {false, true}) {
    Box b(3, 3, 80);  // 50 m levels up to 4 km: VOR4KM and VOR5KM have no level
    paraml.terrain_flag = terrain;
    paramr.zmtop = 4000.0f;
    // The three weights add up to 1. They are those of a parabola through values at 0.5, 1.5 and
    // 2.5 steps, evaluated at 0, so a uniform column is reproduced exactly.
    paramr.cgs1 = 1.875f, paramr.cgs2 = -1.25f, paramr.cgs3 = 0.375f;
    paramr.cgt1 = 1.875f, paramr.cgt2 = -1.25f, paramr.cgt3 = 0.375f;
    Field3 u = b.u3(), v = b.v3(), uw = b.w3(), vw = b.w3();
    rotation(b, u, v, 43);  // levels 43.. (zh >= 2125 m) turn slower
    int nstat = 0;
    testing::internal::CaptureStdout();
    const auto r = vertvort(nstat, b.rstat, b.xh, b.xh, b.uf, b.vf, b.zh, b.zs, b.rzmetu,
                            b.rzmetv, b.rdsigw, b.sigma, b.rdsigs, b.sigmaf, uw, vw, u, v);
    const std::string out = testing::internal::GetCapturedStdout();
    for (int n = 0; n < 3; ++n) EXPECT_NEAR(r[n], 2.0e-3f, 1e-8f) << n << " terrain " << terrain;
    EXPECT_NEAR(r[3], 1.0e-3f, 1e-8f);  // level 61 is the first at or above 3 km
    // level 41 (2025 m) is the first at or above 2 km: still below the slower levels
    EXPECT_EQ(r[4], 0.0f);
    EXPECT_EQ(r[5], 0.0f);
    // All six heights take a slot, including the two that no level reaches and that report 0.
    EXPECT_EQ(nstat, 6);
    EXPECT_NE(out.find("  VOR5KM:  0.000000E+00\n"), std::string::npos) << out;
  }
}

TEST(StatVertvort, WallEdgesLeaveNoPoint) {
  Box b(1, 1, 2);
  parami.ibw = 1, parami.ibe = 1;  // one column between two walls: no vorticity point
  Field3 u = b.u3(), v = b.v3(), uw = b.w3(), vw = b.w3();
  // A split at level 99 is above the column, so the rotation is uniform.
  rotation(b, u, v, 99);
  int nstat = 0;
  testing::internal::CaptureStdout();
  const auto r = vertvort(nstat, b.rstat, b.xh, b.xh, b.uf, b.vf, b.zh, b.zs, b.rzmetu, b.rzmetv,
                          b.rdsigw, b.sigma, b.rdsigs, b.sigmaf, uw, vw, u, v);
  testing::internal::GetCapturedStdout();
  // The starting value of the search is returned when a level exists but offers no point. This
  // differs from a height above the top level, which gives 0.
  EXPECT_EQ(r[0], -9999999.0f);
}

// ---------------------------------------------------------------- Courant and diffusion numbers

TEST(StatCalccfl, ValueLocationMeanAndStop) {
  struct Case {
    int adapt_dt, nx1;
    float umax;
    double mean;
    // shown is the number expected in the record: the instantaneous maximum for adapt_dt = 0, the
    // mean passed in for adapt_dt = 1. The place returned belongs to the instantaneous maximum in
    // both modes.
    float shown;
    bool stop;
  };
  const Case cases[] = {
      {0, 0, 10.0f, 0.0, 0.5f, false},    // dt u rdx = 5 * 10 / 100
      {1, 0, 10.0f, 0.25, 0.25f, false},  // the mean is reported
      {1, 0, 30.0f, 0.25, 0.25f, true},   // the stop follows the instantaneous 1.5
      {0, 1, 30.0f, 0.0, 0.4f, false},    // nx = 1: x is not counted, w gives 0.4
  };
  for (const Case& c : cases) {
    Box b(4, 3, 3);
    parami.adapt_dt = c.adapt_dt;
    if (c.nx1) parami.nx = 1;
    Field3 u = b.u3(), v = b.v3(), w = b.w3();
    // Both faces of the cell carry umax, while its neighbours in the row share just one of them
    // and must come out smaller.
    u(3, 2, 2) = c.umax, u(4, 2, 2) = c.umax;  // cell (3,2,2)
    u(2, 3, 3) = c.umax, u(3, 3, 3) = c.umax;  // the same number higher up
    w(1, 1, 1) = 4.0f, w(1, 1, 2) = 4.0f;      // 5 * 4 / 50 = 0.4 at (1,1,1)
    int nstat = 2;
    testing::internal::CaptureStdout();
    const StatPoint p = calccfl(nstat, b.rstat, 5.0f, c.mean, b.uh, b.vh, b.mh, u, v, w, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(b.rstat(3), c.shown);
    EXPECT_EQ(nstat, 3);
    EXPECT_EQ(paraml.cflstop, c.stop);
    // With x left out, both u cells drop away and the vertical number at (1,1,1) is the largest.
    if (!c.nx1) {
      EXPECT_EQ((std::array<int, 3>{p.i, p.j, p.k}), (std::array<int, 3>{3, 2, 2}));
      if (c.adapt_dt == 0) {
        EXPECT_EQ(out, "  CFLMAX:      0.500000    3    2    2\n");
      }
    } else {
      EXPECT_EQ((std::array<int, 3>{p.i, p.j, p.k}), (std::array<int, 3>{1, 1, 1}));
    }
  }
}

TEST(StatCalccfl, NoReportStillSetsTheStop) {
  Box b(2, 2, 2);
  // The number is 5 * 40 / 100 = 2 in every cell. The last argument 0 suppresses the line and the
  // slot, but the stop flag still has to be set.
  Field3 u = b.filled(b.u3(), 40.0f), v = b.v3(), w = b.w3();
  int nstat = 0;
  testing::internal::CaptureStdout();
  calccfl(nstat, b.rstat, 5.0f, 0.0, b.uh, b.vh, b.mh, u, v, w, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(nstat, 0);
  EXPECT_TRUE(paraml.cflstop);
}

TEST(StatCalcksmax, NumbersLocationsAndSingleLevel) {
  Box b(3, 2, 3);
  Field3 khh = b.w3(), khv = b.w3(), km = b.w3();
  khh(2, 1, 2) = 100.0f;  // dt rdy^2 khh = 2 * 100 / 40000 is smaller than the x number
  khh(3, 2, 3) = 100.0f;  // the same number higher up loses the tie
  khv(1, 2, 3) = 10.0f;
  int nstat = 0;
  testing::internal::CaptureStdout();
  auto r = calcksmax(nstat, b.rstat, 2.0f, b.uh, b.vh, b.mf, km, km, khh, khv);
  const std::string out = testing::internal::GetCapturedStdout();
  // The horizontal number uses the x spacing here: 2 * 100 / 10000 = 0.02, against 0.005 for y.
  EXPECT_FLOAT_EQ(r[0].value, 2.0f * 100.0f / 10000.0f);
  EXPECT_EQ((std::array<int, 3>{r[0].i, r[0].j, r[0].k}), (std::array<int, 3>{2, 1, 2}));
  EXPECT_FLOAT_EQ(r[1].value, 2.0f * 10.0f / 2500.0f);
  EXPECT_EQ((std::array<int, 3>{r[1].i, r[1].j, r[1].k}), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(out.substr(0, 9), "  KSHMAX:");
  EXPECT_EQ(nstat, 2);

  // With one level there is no face between two levels to examine, so both searches return their
  // starting value -1e8 at (1,1,1).
  Box one(3, 2, 1);
  Field3 k1 = one.w3();
  nstat = 0;
  testing::internal::CaptureStdout();
  r = calcksmax(nstat, one.rstat, 2.0f, one.uh, one.vh, one.mf, k1, k1, k1, k1);
  const std::string out1 = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r[0].value, -1.0e8f);
  EXPECT_EQ(r[1].value, -1.0e8f);
  EXPECT_EQ((std::array<int, 3>{r[1].i, r[1].j, r[1].k}), (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(out1, "  KSHMAX: -0.100000E+09    1    1    1\n  KSVMAX: -0.100000E+09    1    1    1\n");
}

// ---------------------------------------------------------------- radius of maximum wind

TEST(StatGetrmw, TiesToTheHighestLevelThenColumn) {
  Box b(4, 2, 3);
  Field3 u = b.u3(), v = b.v3();
  v(2, 1, 1) = 6.0f;
  v(3, 1, 2) = -6.0f;  // same speed, higher level
  v(1, 1, 2) = 6.0f;   // same level, lower column
  // This is also the upper j face of row 1, so the expected result holds only if getrmw takes v at
  // j = 1 without averaging over the two faces.
  v(4, 2, 3) = 50.0f;  // second row: not searched
  for (int k = 1; k <= 3; ++k) b.zh(3, 1, k) = 1000.0f * static_cast<float>(k);
  int nstat = 0;
  testing::internal::CaptureStdout();
  const StatRmw r = getrmw(nstat, b.rstat, b.xh, b.zh, u, v);
  const std::string out = testing::internal::GetCapturedStdout();
  // Equal speeds go to the later point, the reverse of maxmin: level 2 beats level 1, then column
  // 3 beats column 1.
  EXPECT_EQ(r.i, 3);
  EXPECT_EQ(r.k, 2);
  // The radius is xh(3) = 2.5 * 100 m, and the height is read from zh in that same column, the
  // only one given kilometre heights.
  EXPECT_EQ(r.rmw, 250.0f);
  EXPECT_EQ(r.zmw, 2000.0f);
  EXPECT_EQ(out,
            "  RMW   :    250.000000    3    1    2\n  ZMW   :   2000.000000    3    1    2\n");
  EXPECT_EQ(nstat, 2);
  EXPECT_EQ(b.rstat(2), 2000.0f);
}

TEST(StatGetrmw, CalmRowGivesTheLastPoint) {
  Box b(4, 2, 3);
  Field3 u = b.u3(), v = b.v3();
  int nstat = 0;
  testing::internal::CaptureStdout();
  const StatRmw r = getrmw(nstat, b.rstat, b.xh, b.zh, u, v);
  testing::internal::GetCapturedStdout();
  // All speeds are equal at 0, so the rule for ties carries the choice to the last column of the
  // last level.
  EXPECT_EQ(r.i, 4);
  EXPECT_EQ(r.k, 3);
  EXPECT_EQ(r.speed, 0.0f);
}

// ---------------------------------------------------------------- G editing of the lines

TEST(StatLines, GeneralEditingByMagnitude) {
  struct Case {
    double v;
    const char* want;
  };
  // The form is chosen after rounding to six digits. 0.09999999 rounds up to 0.1 and stays fixed,
  // 0.0999 takes an exponent, and 999999.6 rounds to a million and takes one as well. Fixed values
  // leave four blanks where the exponent would be, and zero counts as fixed.
  const Case cases[] = {
      {0.0, "  0.00000    "},      {5.0, "  5.00000    "},      {-1.0, " -1.00000    "},
      {0.1, " 0.100000    "},      {0.09999999, " 0.100000    "}, {0.0999, " 0.999000E-01"},
      {999999.4, "  999999.    "}, {999999.6, " 0.100000E+07"}, {1e30, " 0.100000E+31"},
      {-1e-30, "-0.100000E-29"},  {123.456789, "  123.457    "}, {2.5e-3, " 0.250000E-02"},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmt("(g13.6)", c.v), c.want) << c.v;
}
