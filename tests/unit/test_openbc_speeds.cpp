#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "parallel/openbc.hpp"

using namespace ko5;

namespace {

Bounds b(int lo, int hi) { return Bounds{lo, hi}; }

constexpr float sentinel = -777.0f;
const float qnan = std::numeric_limits<float>::quiet_NaN();

// One process of 6 x 6 x 5 points (the rows used at opposite edges apart) owning the edges
// the test asks for, with u and v at two time levels and the phase speeds at a sentinel.
struct EdgeFixture {
  Field3 ua, ucur, va, vcur;
  Field1 ruf, rvf;
  Field2 radbcw, radbce, radbcs, radbcn;
  EdgeFixture() {
    reset_records_for_subdomain(6, 6, 5);
    const ParamI& p = parami;
    paramr.dx = 1000.0f;
    paramr.dy = 500.0f;
    ua.allocate({b(p.ib, p.ie + 1), b(p.jb, p.je), b(p.kb, p.ke)});
    ucur.allocate({b(p.ib, p.ie + 1), b(p.jb, p.je), b(p.kb, p.ke)});
    va.allocate({b(p.ib, p.ie), b(p.jb, p.je + 1), b(p.kb, p.ke)});
    vcur.allocate({b(p.ib, p.ie), b(p.jb, p.je + 1), b(p.kb, p.ke)});
    ruf.allocate({b(p.ib, p.ie + 1)});
    rvf.allocate({b(p.jb, p.je + 1)});
    ruf.fill(1.0f);
    rvf.fill(1.0f);
    radbcw.allocate({b(p.jb, p.je), b(p.kb, p.ke)});
    radbce.allocate({b(p.jb, p.je), b(p.kb, p.ke)});
    radbcs.allocate({b(p.ib, p.ie), b(p.kb, p.ke)});
    radbcn.allocate({b(p.ib, p.ie), b(p.kb, p.ke)});
    for (Field2* r : {&radbcw, &radbce, &radbcs, &radbcn}) r->fill(sentinel);
  }
  static void own(int w, int e, int s, int n, int bc = 2) {
    ParamI& p = parami;
    p.ibw = w, p.ibe = e, p.ibs = s, p.ibn = n;
    p.wbc = p.ebc = p.sbc = p.nbc = bc;
  }
};

// Every entry outside j (or i) = 1..n, k = 1..nk keeps the sentinel.
void expect_untouched_outside(const Field2& r, int n) {
  for (int k = r.lbound(2); k <= r.ubound(2); ++k)
    for (int j = r.lbound(1); j <= r.ubound(1); ++j)
      if (j < 1 || j > n || k < 1 || k > parami.nk) {
        EXPECT_EQ(r(j, k), sentinel) << j << "," << k;
      }
}
void expect_all_sentinel(const Field2& r) {
  for (float x : r) EXPECT_EQ(x, sentinel);
}

struct FixedCase {
  float vel;   // boundary-face normal velocity
  float west;  // speed at the low (west, south) edge
  float east;  // speed at the high (east, north) edge
};

TEST(RadiativeSpeeds, FixedIntrinsicSpeedAtEachEdge) {
  const std::vector<FixedCase> cases = {
      {40.0f, 0.0f, 70.0f},  {-5.0f, -35.0f, 25.0f}, {-40.0f, -70.0f, 0.0f},
      {30.0f, 0.0f, 60.0f},  {-30.0f, -60.0f, 0.0f}, {qnan, 0.0f, 0.0f},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.vel);
    EdgeFixture f;
    EdgeFixture::own(1, 1, 1, 1);
    const ParamI& p = parami;
    for (int k = 1; k <= p.nk; ++k) {
      for (int j = 1; j <= p.nj; ++j) f.ua(1, j, k) = f.ua(p.ni + 1, j, k) = c.vel;
      for (int i = 1; i <= p.ni; ++i) f.va(i, 1, k) = f.va(i, p.nj + 1, k) = c.vel;
    }
    radbcew(f.radbcw, f.radbce, f.ua);
    radbcns(f.radbcs, f.radbcn, f.va);
    for (int k = 1; k <= p.nk; ++k) {
      for (int j = 1; j <= p.nj; ++j) {
        EXPECT_EQ(f.radbcw(j, k), c.west);
        EXPECT_EQ(f.radbce(j, k), c.east);
      }
      for (int i = 1; i <= p.ni; ++i) {
        EXPECT_EQ(f.radbcs(i, k), c.west);
        EXPECT_EQ(f.radbcn(i, k), c.east);
      }
    }
    expect_untouched_outside(f.radbcw, p.nj);
    expect_untouched_outside(f.radbce, p.nj);
    expect_untouched_outside(f.radbcs, p.ni);
    expect_untouched_outside(f.radbcn, p.ni);
  }
}

TEST(RadiativeSpeeds, FixedSpeedReadsOnlyTheBoundaryFace) {
  EdgeFixture f;
  EdgeFixture::own(1, 1, 0, 0);
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      f.ua(1, j, k) = -1.0f * k;
      f.ua(2, j, k) = 100.0f;
      f.ua(p.ni, j, k) = -100.0f;
      f.ua(p.ni + 1, j, k) = 1.0f * j;
    }
  radbcew(f.radbcw, f.radbce, f.ua);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      EXPECT_EQ(f.radbcw(j, k), -1.0f * k - 30.0f);
      EXPECT_EQ(f.radbce(j, k), 1.0f * j + 30.0f);
    }
}

struct OwnerCase {
  int ibw, ibe, ibs, ibn, bc;
  bool west, east, south, north;  // which arrays are written
};

TEST(RadiativeSpeeds, EdgesNotOwnedOrWallsAreLeftAlone) {
  const std::vector<OwnerCase> cases = {
      {1, 0, 0, 0, 2, true, false, false, false},  {0, 1, 0, 0, 2, false, true, false, false},
      {0, 0, 1, 0, 2, false, false, true, false},  {0, 0, 0, 1, 2, false, false, false, true},
      {1, 1, 1, 1, 3, false, false, false, false}, {1, 1, 1, 1, 4, false, false, false, false},
      {0, 0, 0, 0, 2, false, false, false, false},
  };
  for (int irbc : {1, 4}) {
    for (const OwnerCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "irbc " << irbc << " owner " << c.ibw << c.ibe
                                      << c.ibs << c.ibn << " bc " << c.bc);
      EdgeFixture f;
      EdgeFixture::own(c.ibw, c.ibe, c.ibs, c.ibn, c.bc);
      f.ua.fill(-3.0f);
      f.va.fill(-3.0f);
      f.ucur.fill(-2.0f);
      f.vcur.fill(-2.0f);
      if (irbc == 1) {
        radbcew(f.radbcw, f.radbce, f.ua);
        radbcns(f.radbcs, f.radbcn, f.va);
      } else {
        radbcew4(f.ruf, f.radbcw, f.radbce, f.ua, f.ucur, 2.0f);
        radbcns4(f.rvf, f.radbcs, f.radbcn, f.va, f.vcur, 2.0f);
      }
      EXPECT_EQ(f.radbcw(1, 1) != sentinel, c.west);
      EXPECT_EQ(f.radbce(1, 1) != sentinel, c.east);
      EXPECT_EQ(f.radbcs(1, 1) != sentinel, c.south);
      EXPECT_EQ(f.radbcn(1, 1) != sentinel, c.north);
      if (!c.west) expect_all_sentinel(f.radbcw);
      if (!c.east) expect_all_sentinel(f.radbce);
      if (!c.south) expect_all_sentinel(f.radbcs);
      if (!c.north) expect_all_sentinel(f.radbcn);
    }
  }
}

// One level of the two-level estimate: step-start values at the two points used, the
// current value at the inner face, and the clipped speed it gives at each edge.
struct OrlanskiCase {
  float un_in, un_next, ucur_in;  // inner face (i = 2 / ni), next face (3 / ni-1), current
  float ruf, dtrk;
  float west, east;  // expected clipped speed with this level alone in the column
};

TEST(RadiativeSpeeds, TwoLevelSpeedSignsClipAndNaN) {
  const float dx = 1000.0f;
  // west: d = u(3) - u(2); c = ruf dx (u(2) - ucur(2)) / ((d + 1e-10) dtrk).
  // east: d = u(ni) - u(ni-1) = un_in - un_next.
  const std::vector<OrlanskiCase> cases = {
      // d = +1 west: c = 1000 * (-0.01) / 1 = -10 kept; east d = -1: c = +10 kept
      {10.0f, 11.0f, 10.01f, 1.0f, 1.0f, -10.0f, 10.0f},
      // opposite time change: west +10 -> 0; east -10 -> 0
      {10.0f, 11.0f, 9.99f, 1.0f, 1.0f, 0.0f, 0.0f},
      // large: clipped at 350
      {10.0f, 11.0f, 11.0f, 1.0f, 1.0f, -350.0f, 350.0f},
      // stretched spacing and stage step: 0.5 * 1000 * (-0.1) / (2 * 0.5) = -50
      {10.0f, 12.0f, 10.1f, 0.5f, 0.5f, -50.0f, 50.0f},
      // no change in space (d = 0): any change in time is a huge speed, clipped or zeroed
      {10.0f, 10.0f, 10.5f, 1.0f, 1.0f, -350.0f, 0.0f},
      {10.0f, 10.0f, 9.5f, 1.0f, 1.0f, 0.0f, 350.0f},
      // no change at all: 0 / 1e-10 = 0
      {10.0f, 10.0f, 10.0f, 1.0f, 1.0f, 0.0f, 0.0f},
      // not a number
      {10.0f, 11.0f, qnan, 1.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const OrlanskiCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.un_in << " " << c.un_next << " " << c.ucur_in);
    EdgeFixture f;
    EdgeFixture::own(1, 1, 1, 1);
    paramr.dx = dx;
    paramr.dy = dx;
    ParamI& p = parami;
    p.nk = 1;  // one level: the column mean is the level's value
    const int ni = p.ni, nj = p.nj;
    f.ruf(2) = f.ruf(ni) = c.ruf;
    f.rvf(2) = f.rvf(nj) = c.ruf;
    for (int j = 1; j <= nj; ++j) {
      f.ua(2, j, 1) = c.un_in, f.ua(3, j, 1) = c.un_next, f.ucur(2, j, 1) = c.ucur_in;
      f.ua(ni, j, 1) = c.un_in, f.ua(ni - 1, j, 1) = c.un_next, f.ucur(ni, j, 1) = c.ucur_in;
    }
    for (int i = 1; i <= ni; ++i) {
      f.va(i, 2, 1) = c.un_in, f.va(i, 3, 1) = c.un_next, f.vcur(i, 2, 1) = c.ucur_in;
      f.va(i, nj, 1) = c.un_in, f.va(i, nj - 1, 1) = c.un_next, f.vcur(i, nj, 1) = c.ucur_in;
    }
    radbcew4(f.ruf, f.radbcw, f.radbce, f.ua, f.ucur, c.dtrk);
    radbcns4(f.rvf, f.radbcs, f.radbcn, f.va, f.vcur, c.dtrk);
    for (int j = 1; j <= nj; ++j) {
      EXPECT_NEAR(f.radbcw(j, 1), c.west, 1e-3f);
      EXPECT_NEAR(f.radbce(j, 1), c.east, 1e-3f);
    }
    for (int i = 1; i <= ni; ++i) {
      EXPECT_NEAR(f.radbcs(i, 1), c.west, 1e-3f);
      EXPECT_NEAR(f.radbcn(i, 1), c.east, 1e-3f);
    }
    EXPECT_EQ(f.radbcw(1, 2), sentinel);
    EXPECT_EQ(f.radbcs(0, 1), sentinel);
  }
}

TEST(RadiativeSpeeds, NegativeZeroDifferenceTakesTheNegativeOffset) {
  // d = -0 (sign bit set) divides by -1e-10: a positive change gives +huge at the west edge.
  EdgeFixture f;
  EdgeFixture::own(1, 0, 0, 0);
  parami.nk = 1;
  f.ua(3, 1, 1) = -0.0f;
  f.ua(2, 1, 1) = 0.0f;  // d = -0 - 0 = -0
  f.ucur(2, 1, 1) = 1.0f;
  f.ua(3, 2, 1) = 0.0f;  // d = +0 in row 2
  f.ucur(2, 2, 1) = 1.0f;
  radbcew4(f.ruf, f.radbcw, f.radbce, f.ua, f.ucur, 1.0f);
  EXPECT_EQ(f.radbcw(1, 1), 0.0f);     // (0 - 1) / -1e-10 > 0 -> 0
  EXPECT_EQ(f.radbcw(2, 1), -350.0f);  // (0 - 1) / +1e-10 < 0 -> clipped
}

TEST(RadiativeSpeeds, TwoLevelColumnMeanStoredAtEveryLevel) {
  EdgeFixture f;
  EdgeFixture::own(1, 1, 1, 1);
  const ParamI& p = parami;  // nk = 5
  const int ni = p.ni, nj = p.nj;
  // west speeds per level: -10, -20, +30 (-> 0), -400 (-> -350), NaN (-> 0)
  const float ucur_w[5] = {10.01f, 10.02f, 9.97f, 10.4f, qnan};
  const float ucur_e[5] = {9.99f, 9.98f, 10.03f, 9.6f, qnan};  // east mirror: +10 +20 0 350 0
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      f.ua(2, j, k) = 10.0f, f.ua(3, j, k) = 11.0f, f.ucur(2, j, k) = ucur_w[k - 1];
      f.ua(ni, j, k) = 10.0f, f.ua(ni - 1, j, k) = 9.0f, f.ucur(ni, j, k) = ucur_e[k - 1];
    }
  for (int k = 1; k <= p.nk; ++k)
    for (int i = 1; i <= ni; ++i) {
      f.va(i, 2, k) = 10.0f, f.va(i, 3, k) = 11.0f, f.vcur(i, 2, k) = ucur_w[k - 1];
      f.va(i, nj, k) = 10.0f, f.va(i, nj - 1, k) = 9.0f, f.vcur(i, nj, k) = ucur_e[k - 1];
    }
  radbcew4(f.ruf, f.radbcw, f.radbce, f.ua, f.ucur, 1.0f);
  radbcns4(f.rvf, f.radbcs, f.radbcn, f.va, f.vcur, 0.25f);
  const float west = (-10.0f - 20.0f + 0.0f - 350.0f + 0.0f) / 5.0f;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= nj; ++j) {
      EXPECT_NEAR(f.radbcw(j, k), west, 0.01f);
      EXPECT_NEAR(f.radbce(j, k), -west, 0.01f);
      EXPECT_EQ(f.radbcw(j, k), f.radbcw(j, 1));
    }
    for (int i = 1; i <= ni; ++i) {
      // dy = 500 with a quarter stage step doubles the unclipped speeds: -20 -40 0 -350 0
      EXPECT_NEAR(f.radbcs(i, k), (-20.0f - 40.0f - 350.0f) / 5.0f, 0.02f);
      EXPECT_NEAR(f.radbcn(i, k), (20.0f + 40.0f + 350.0f) / 5.0f, 0.02f);
    }
  }
  expect_untouched_outside(f.radbcw, nj);
  expect_untouched_outside(f.radbce, nj);
  expect_untouched_outside(f.radbcs, ni);
  expect_untouched_outside(f.radbcn, ni);
}

}  // namespace
