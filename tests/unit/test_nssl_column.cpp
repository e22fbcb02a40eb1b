// NSSL column routines: fall speeds and sizes on their edge list, the sub-step rule, slab
// sedimentation (conservation, every level may fall), reflectivity cases and the driver on
// a small tile (rain planes, train, reflflag, ice nuclei, a split tile alike).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_column.hpp"
#include "microphysics/startup.hpp"
#include "nssl_test_init.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;
using ko5::Bounds;

namespace {

struct Saved {
  int infall = nssl::infall, icdx = nssl::icdx, imurain = nssl::imurain;
  void restore() const {
    nssl::infall = infall;
    nssl::icdx = icdx;
    nssl::imurain = imurain;
  }
};

void init(int ptype) { nssl_test_init(ptype); }

// A slab of nx points and nz levels with its own work block.
struct Slab {
  std::vector<float> block;
  nssl::NsslSlab s;
  Slab(int nx, int nz) {
    block.assign(nssl::nssl_work_size(nx, nz, nssl::na), 0.0f);
    s = nssl::nssl_slab(block.data(), nx, nz, nssl::na);
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        s.dn(i, k) = 1.1f * std::exp(-0.0001f * 250.0f * (k - 0.5f));
        s.dzs(i, k) = 250.0f;
        s.rdzs(i, k) = 1.0f / 250.0f;
        s.t0(i, k) = 290.0f - 0.0065f * 250.0f * (k - 0.5f);
      }
  }
  // Column content of slot l (per m^2; numbers already per m^3).
  double column(int ix, int l, bool mass) const {
    double c = 0;
    for (int k = 1; k <= s.nz; ++k)
      c += static_cast<double>(s.an(ix, k, l)) * (mass ? s.dn(ix, k) : 1.0f) * s.dzs(ix, k);
    return c;
  }
};

// Hydrometeors of every species between levels k0 and k1, numbers per m^3.
void fill_species(Slab& b, int k0, int k1) {
  auto& s = b.s;
  for (int k = k0; k <= k1; ++k)
    for (int i = 1; i <= s.nx; ++i) {
      const float w = 1.0f + 0.1f * i + 0.05f * k;
      s.an(i, k, nssl::lc) = 2.0e-4f * w;
      s.an(i, k, nssl::lr) = 1.5e-3f * w;
      s.an(i, k, nssl::li) = 1.0e-5f * w;
      s.an(i, k, nssl::ls) = 3.0e-4f * w;
      s.an(i, k, nssl::lg) = 2.0e-3f * w;
      if (nssl::lhl > 1) s.an(i, k, nssl::lhl) = 1.0e-3f * w;
      if (nssl::ipconc >= 5) {
        s.an(i, k, nssl::lnc) = 2.0e8f;
        s.an(i, k, nssl::lnr) = 3.0e3f * w;
        s.an(i, k, nssl::lni) = 1.0e5f;
        s.an(i, k, nssl::lns) = 1.0e4f;
        s.an(i, k, nssl::lnh) = 1.0e3f * w;
        if (nssl::lhl > 1) s.an(i, k, nssl::lnhl) = 50.0f;
        if (nssl::lvh > 0) s.an(i, k, nssl::lvh) = s.dn(i, k) * s.an(i, k, nssl::lg) / 500.0f;
        if (nssl::lvhl > 0) s.an(i, k, nssl::lvhl) = s.dn(i, k) * s.an(i, k, nssl::lhl) / 800.0f;
      }
    }
}

struct NsslColumn : ::testing::Test {
  Saved saved;
  void TearDown() override {
    saved.restore();
    init(26);
  }
};

TEST(NsslSubsteps, CountsOfTheRule) {
  struct Case {
    float c, dt;
    int n;
  } cases[] = {{0.05f, 30.0f, 3}, {0.1f, 10.0f, 2}, {0.05f, 10.0f, 1}, {0.02f, 30.0f, 1},
               {0.03f, 30.0f, 2}, {0.2f, 10.0f, 3}, {0.5f, 30.0f, 22},
               // C dt with a fractional part between 0.6 and 0.7 (short steps: int(C dt + 0.301)
               // + 1 rounds it down; long steps: int(C dt/0.7) + 1 with C dt/0.7 = 2.65)
               {0.165f, 10.0f, 2}, {0.168f, 10.0f, 2}, {0.265f, 10.0f, 3}, {0.172f, 10.0f, 3},
               {0.0618333f, 30.0f, 3},
               // one sub-step just below C dt = 0.7, two just above it
               {0.065f, 10.0f, 1}, {0.072f, 10.0f, 2},
               // the long-step rule from dt = 20 s on: C dt = 1.65 gives 2 at 19 s, 3 at 21 s
               {1.65f / 19.0f, 19.0f, 2}, {1.65f / 21.0f, 21.0f, 3}};
  for (const Case& c : cases) EXPECT_EQ(nssl::fall_substeps(c.c, c.dt), c.n) << c.c << " " << c.dt;
}

TEST_F(NsslColumn, SetvtzEdgeList) {
  init(26);
  Slab b(1, 6);
  nssl::GsPoints& p = b.s.pts;
  // npts 0 writes nothing
  p.pvt.fill(-7.0f);
  p.xdia.fill(-7.0f);
  nssl::setvtz(0, p, 2, 0);
  for (float v : p.pvt) EXPECT_EQ(v, -7.0f);
  for (float v : p.xdia) EXPECT_EQ(v, -7.0f);
  // every species below qxmin: default sizes, zero mass-weighted speeds
  for (int n = 1; n <= 6; ++n) {
    p.prho(n) = 1.0f;
    p.pvtfac(n) = std::sqrt(1.225f);
    p.pvisc(n) = 1.8e-5f;
    for (int l = 3; l <= 8; ++l) {
      p.pq(n, l) = 0.0f;
      p.cx(n, l) = 0.0f;
      p.pdens(n, l) = l <= nssl::lhab ? nssl::xdn0(l) : 0.0f;
      p.pshape(n, l) = 0.0f;
    }
  }
  nssl::setvtz(1, p, 1, 0);
  EXPECT_FLOAT_EQ(p.xdia(1, nssl::lc, 1), 5.0e-6f);
  EXPECT_FLOAT_EQ(p.pmass(1, nssl::lc), 6.544987e-14f);
  for (int l = 3; l <= nssl::lhab; ++l) EXPECT_EQ(p.pvt(1, l, 1), 0.0f) << l;
  // rain present with n = 0: volume at the upper limit, n from it
  p.pq(1, nssl::lr) = 1.0e-3f;
  nssl::setvtz(1, p, 1, nssl::lr);
  const float vmax = nssl::xvmx(nssl::lr) * 6.0f / 64.0f;  // imurain 1, alpha 0
  EXPECT_FLOAT_EQ(p.xv(1, nssl::lr), vmax);
  EXPECT_FLOAT_EQ(p.cx(1, nssl::lr), 1.0e-3f / (1000.0f * vmax));
  // graupel law interpolated in density (icdx 6)
  nssl::icdx = 6;
  struct Law {
    float rx, a, b;
  } laws[] = {{850.0f, 189.02f, 0.59048f}, {900.0f, 189.02f, 0.59048f},
              {300.0f, 0.5f * (114.74f + 131.21f), 0.5f * (0.62197f + 0.6124f)},
              {20.0f, 62.923f, 0.67819f}};
  for (const Law& l : laws) {
    p.pq(1, nssl::lg) = 2.0e-3f;
    p.cx(1, nssl::lg) = 1.0e3f;
    p.pdens(1, nssl::lg) = l.rx;
    nssl::setvtz(1, p, 1, nssl::lg);
    EXPECT_NEAR(p.pgra(1), l.a, 1e-4f * l.a) << l.rx;
    EXPECT_NEAR(p.pgrb(1), l.b, 1e-5f) << l.rx;
    EXPECT_GT(p.pvt(1, nssl::lg, 1), 0.0f);
  }
  // icdx 3: cd 0.45 at 800 and above, 1.0 below 170 (alpha 0: v from cd directly)
  nssl::icdx = 3;
  struct Drag {
    float rx, cd;
  } drags[] = {{800.0f, 0.45f}, {900.0f, 0.45f}, {150.0f, 1.0f}, {170.0f, 1.0f}};
  for (const Drag& d : drags) {
    p.pdens(1, nssl::lg) = d.rx;
    nssl::setvtz(1, p, 1, nssl::lg);
    const float dia = p.xdia(1, nssl::lg, 1);
    const float v = std::sqrt((4.0f * d.rx * dia * 9.8f) / (3.0f * d.cd * 1.0f)) * nssl::gf4p5 / 6.0f;
    EXPECT_NEAR(p.pvt(1, nssl::lg, 1), v, 1e-5f * v) << d.rx;
  }
}

TEST_F(NsslColumn, SetvtzOneMomentDefaults) {
  init(28);
  Slab b(1, 2);
  nssl::GsPoints& p = b.s.pts;
  p.prho(1) = 1.0f;
  p.pvtfac(1) = 1.0f;
  for (int l = 3; l <= 8; ++l) p.cx(1, l) = 5.0f;
  nssl::setvtz(1, p, 0, 0);
  EXPECT_FLOAT_EQ(p.cx(1, nssl::lc), 0.01f);
  EXPECT_EQ(p.cx(1, nssl::ls), 0.0f);
}

// Every species falls; its column content plus what left level 1 is kept.
TEST_F(NsslColumn, SlabSedimentationConserves) {
  for (int ptype : {26, 27, 28}) {
    for (int inf : {1, 4}) {
      SCOPED_TRACE("ptype " + std::to_string(ptype) + " infall " + std::to_string(inf));
      nssl::infall = inf;
      init(ptype);
      Slab b(3, 24);
      fill_species(b, 1, 12);
      auto& s = b.s;
      std::vector<double> before(nssl::na + 1);
      for (int l = 3; l <= nssl::lhab; ++l) before[l] = b.column(2, l, true);
      const double nr0 = nssl::lnr > 0 ? b.column(2, nssl::lnr, false) : 0.0;
      s.xfall.fill(0.0f);
      const float dt = 30.0f;
      int ifallopt = nssl::infall == 1 ? 0 : 1;
      if (nssl::infall > 2) ifallopt = 2;
      nssl::sediment1d(dt, s, ifallopt);
      for (int l = 3; l <= nssl::lhab; ++l) {
        const double after = b.column(2, l, true) + double(s.dn(2, 1)) * dt * s.xfall(2, l);
        EXPECT_NEAR(after, before[l], 2e-6 * before[l]) << "slot " << l;
        if (l != nssl::lc) {
          EXPECT_GT(s.xfall(2, l), 0.0f) << "slot " << l;
        }
      }
      for (int k = 13; k <= 24; ++k) EXPECT_EQ(s.an(2, k, nssl::lr), 0.0f);  // nothing from above
      if (ptype == 28) {
        EXPECT_EQ(nssl::na, 7);
      } else if (inf == 1) {
        const double nr = b.column(2, nssl::lnr, false) + double(dt) * s.xfall(2, nssl::lnr);
        EXPECT_NEAR(nr, nr0, 2e-6 * nr0);
      }
    }
  }
}

// One sub-step alike in both runs: the half-way rule (infall 5) never exceeds the rule
// n = max(n, g) (infall 2) and raises no number below its own fall.
TEST_F(NsslColumn, NumberLimiterRules) {
  auto run = [](int inf) {
    nssl::infall = inf;
    init(26);
    Slab b(1, 16);
    fill_species(b, 4, 8);
    nssl::sediment1d(1.0f, b.s, inf > 2 ? 2 : 1);
    std::vector<float> n;
    for (int k = 1; k <= 16; ++k) n.push_back(b.s.an(1, k, nssl::lnh));
    return n;
  };
  const std::vector<float> n2 = run(2), n5 = run(5);
  bool lower = false;
  for (int k = 0; k < 16; ++k) {
    EXPECT_LE(n5[k], n2[k]) << k + 1;
    if (n5[k] < n2[k]) lower = true;
  }
  EXPECT_TRUE(lower);
}

// A column occupied at more than 128 levels: the top levels fall too.
TEST_F(NsslColumn, EveryOccupiedLevelFalls) {
  init(26);
  Slab b(1, 150);
  fill_species(b, 1, 150);
  const float top = b.s.an(1, 150, nssl::lr), below = b.s.an(1, 130, nssl::lr);
  nssl::sediment1d(10.0f, b.s, 2);
  EXPECT_LT(b.s.an(1, 150, nssl::lr), top);
  EXPECT_GT(b.s.vfall(150, 1, 1, nssl::lr), 0.0f);
  EXPECT_NE(b.s.an(1, 130, nssl::lr), below);
}

TEST_F(NsslColumn, ReflectivityCases) {
  init(26);
  Slab b(8, 1);
  auto& s = b.s;
  for (int i = 1; i <= 8; ++i) s.dn(i, 1) = 1.0f;
  // 1 nothing; 2 weak rain, 0 < Z < 1; 3 rain with cr 0.001; 4 rain; 5, 6 snow over rain
  // at 275 K and 273 K; 7 NaN total
  s.an(2, 1, nssl::lr) = 1.0e-7f;
  s.an(2, 1, nssl::lnr) = 1.0e3f;
  s.an(3, 1, nssl::lr) = 1.0e-3f;
  s.an(3, 1, nssl::lnr) = 0.001f;
  s.an(4, 1, nssl::lr) = 1.0e-3f;
  s.an(4, 1, nssl::lnr) = 1.0e3f;
  for (int i : {5, 6}) {
    s.an(i, 1, nssl::ls) = 1.0e-3f;
    s.an(i, 1, nssl::lns) = 1.0e4f;
    s.an(i, 1, nssl::lr) = 2.0e-4f;
  }
  s.t0(5, 1) = 275.0f;
  s.t0(6, 1) = 273.0f;
  s.an(7, 1, nssl::lr) = std::numeric_limits<float>::infinity();
  s.an(7, 1, nssl::lnr) = std::numeric_limits<float>::infinity();
  testing::internal::CaptureStderr();
  nssl::radardd02(s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.dbzs(1, 1), 0.0f);
  EXPECT_EQ(s.dbzs(2, 1), 0.0f);
  EXPECT_EQ(s.dbzs(3, 1), 0.0f);
  const float k6 = 3.6475624e-6f;
  EXPECT_NEAR(s.dbzs(4, 1), 10.0f * std::log10(20.0f * 1.0e-6f / 1.0e3f * 1.0e18f * k6), 1e-4f);
  // wet snow: qw = min(qr, qs/2) = qr, dry snow at 273 K
  const float qs = 1.0e-3f, qw = 2.0e-4f, cs = 1.0e4f;
  const float zwet = (qs + qw) * (0.776f * qw + 0.224f * (qs + qw)) * 4.3200002e18f / (0.19999999e6f * cs);
  EXPECT_NEAR(s.dbzs(5, 1), 10.0f * std::log10(zwet), 1e-3f);
  EXPECT_LT(s.dbzs(6, 1), s.dbzs(5, 1));
  EXPECT_EQ(s.dbzs(7, 1), 0.0f);
  EXPECT_NE(err.find("ix,jy,kz = "), std::string::npos);
  EXPECT_NE(err.find("dtmpr = "), std::string::npos);
  EXPECT_EQ(err.find("dbz out of bounds! STOP!"), std::string::npos);  // dbz stays 0
}

// Graupel alone, each form: two-moment Zg = 0.224 rho^2 G(alphah) qg^2/cg 1e18 (6/(1000 pi))^2
// with the mean volume held within the graupel bounds (the volume form takes the density
// from the volume, 100..900), one-moment from the exponential intercept cnoh. Expected dBZ
// from tests/unit/expected/nssl_rules.py; 4-byte rounding of Z (1e-6) is 4e-6 dB, the
// 4-byte powers and gamma values a few times that.
TEST_F(NsslColumn, OneSpeciesReflectivity) {
  struct Row {
    const char* what;
    int ptype;
    float rho, qg, cg, vg, dbz;
  } rows[] = {{"two-moment, mean volume inside", 26, 1.00f, 2.0e-03f, 1.0e+03f, 0.0f, 48.15341f},
              {"two-moment, largest mean volume", 26, 1.00f, 2.0e-03f, 1.0e-02f, 0.0f, 78.35369f},
              {"two-moment, smallest mean volume", 26, 0.80f, 2.0e-03f, 1.0e+09f, 0.0f, 22.66733f},
              {"volume form, density 400, largest volume", 27, 1.00f, 2.0e-03f, 1.0e-02f, 5.0e-06f, 77.38459f},
              {"volume form, density below 100, largest volume", 27, 1.00f, 2.0e-03f, 1.0e-02f, 4.0e-05f, 71.36399f},
              {"one-moment", 28, 0.90f, 2.0e-03f, 0.0f, 0.0f, 50.07485f}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    init(w.ptype);
    Slab b(1, 1);
    auto& s = b.s;
    s.dn(1, 1) = w.rho;
    s.t0(1, 1) = 260.0f;
    s.an(1, 1, nssl::lg) = w.qg;
    if (nssl::lnh > 1) s.an(1, 1, nssl::lnh) = w.cg;
    if (nssl::lvh > 1) s.an(1, 1, nssl::lvh) = w.vg;
    nssl::radardd02(s);
    EXPECT_NEAR(s.dbzs(1, 1), w.dbz, 1e-4f);
  }
  // rain or snow alone: one-moment from the intercepts cnor and cnos, two-moment dry snow
  struct Other {
    const char* what;
    int ptype;
    bool rain;
    float rho, q, c, dbz;
  } others[] = {{"one-moment rain", 28, true, 0.90f, 1.0e-03f, 0.0f, 49.79927f},
                {"one-moment snow", 28, false, 0.80f, 5.0e-04f, 0.0f, 30.33325f},
                {"two-moment dry snow", 26, false, 0.80f, 5.0e-04f, 1.0e+04f, 11.37939f}};
  for (const Other& w : others) {
    SCOPED_TRACE(w.what);
    init(w.ptype);
    Slab b(1, 1);
    auto& s = b.s;
    s.dn(1, 1) = w.rho;
    s.t0(1, 1) = 270.0f;
    s.an(1, 1, w.rain ? nssl::lr : nssl::ls) = w.q;
    if (nssl::ipconc > 0) s.an(1, 1, w.rain ? nssl::lnr : nssl::lns) = w.c;
    nssl::radardd02(s);
    EXPECT_NEAR(s.dbzs(1, 1), w.dbz, 1e-4f);
  }
}

TEST_F(NsslColumn, HailVolumeClampedAndNumberRaised) {
  init(27);
  Slab b(1, 1);
  auto& s = b.s;
  s.dn(1, 1) = 1.0f;
  s.an(1, 1, nssl::lhl) = 1.0e-2f;
  s.an(1, 1, nssl::lnhl) = 0.1f;  // mean volume 1.1e-4 m^3
  s.an(1, 1, nssl::lvhl) = 1.0e-2f / 900.0f;
  nssl::radardd02(s);
  const float c = 1.0e-2f / (3.3510332e-5f * 900.0f);
  EXPECT_FLOAT_EQ(s.an(1, 1, nssl::lnhl), c);
  const float a = nssl::alphahl;
  const float g = (a + 4) * (a + 5) * (a + 6) / ((a + 1) * (a + 2) * (a + 3));
  const float z = g * 0.224f * 1.0e-4f / c * 2.24e17f * 3.6475624e-6f;
  EXPECT_NEAR(s.dbzs(1, 1), 10.0f * std::log10(z), 1e-3f);
}

// A tile with halo points, the arrays the time step hands over.
struct Tile {
  int ni, nj, nk, nq;
  std::vector<ko5::Array<float, 3>> q;
  ko5::Array<float, 3> th, pii, p, w, dn, dz, rain, dbz;
  ko5::Array<float, 1> ruh, rvh;
  std::vector<float> work;
  float th00 = 300.0f;  // potential temperature at the ground
  Tile(int ni_, int nj_, int nk_, int nq_) : ni(ni_), nj(nj_), nk(nk_), nq(nq_), q(nq_ + 1) {
    const Bounds bi{0, ni + 1}, bj{0, nj + 1}, bk{0, nk + 1};
    for (auto& a : q) a.allocate({bi, bj, bk});
    for (auto* a : {&th, &pii, &p, &w, &dn, &dz, &dbz}) a->allocate({bi, bj, bk});
    rain.allocate({bi, bj, Bounds{1, 2}});
    ruh.allocate({bi});
    rvh.allocate({bj});
    work.assign(nssl::nssl_work_size(ni, nk, nssl::na), 0.0f);
  }
  // The state at global column (gi, gj).
  void fill(int i, int j, int gi, int gj) {
    ruh(i) = 1.0f + 0.01f * gi;
    rvh(j) = 1.0f - 0.02f * gj;
    for (int k = 1; k <= nk; ++k) {
      const float z = 200.0f * (k - 0.5f);
      pii(i, j, k) = 1.0f - z * 3.3e-5f;
      th(i, j, k) = th00 + 0.003f * z;
      p(i, j, k) = 1.0e5f * std::pow(pii(i, j, k), 3.5f);
      dn(i, j, k) = p(i, j, k) / (287.04f * th(i, j, k) * pii(i, j, k));
      dz(i, j, k) = 200.0f;
      w(i, j, k) = 0.1f * gi;
      dbz(i, j, k) = 7.0f;
      const float v = k <= 3 ? 1.0f + 0.1f * gi + 0.2f * gj : 0.0f;
      q[1](i, j, k) = gi == 1 ? -1.0e-4f : 0.004f;  // dry column: no ice nuclei
      q[3](i, j, k) = 1.0e-3f * v;
      q[6](i, j, k) = 2.0e-3f * v;
      if (nq >= 13) {
        q[7](i, j, k) = 5.0e8f / dn(i, j, k);  // CCN per kg
        q[9](i, j, k) = 3.0e3f * v / dn(i, j, k);
        q[12](i, j, k) = 1.0e3f * v / dn(i, j, k);
        q[13](i, j, k) = 2.0e-3f * v / 500.0f;
      }
    }
  }
  nssl::NsslMoist moist() {
    nssl::NsslMoist m;
    m.qv = q[1], m.qc = q[2], m.qr = q[3], m.qi = q[4], m.qs = q[5], m.qg = q[6];
    if (nq >= 13) {
      m.cn = q[7], m.ccw = q[8], m.crw = q[9], m.cci = q[10], m.csw = q[11], m.chw = q[12];
      m.vhw = q[13];
    }
    return m;
  }
  // the surface water of the call added to train
  void run(double& train, int reflflag) {
    ko5::ExactSum8 t;
    nssl::nssl_2mom_driver(moist(), th, pii, p, w, dn, dz, 10.0f, 1, rain, 2, t, ruh, rvh,
                           500.0f, 400.0f, dbz, reflflag, ni, nj, nk, work.data());
    train += t.value();
  }
  double water(int i, int j) const {
    double c = 0;
    for (int k = 1; k <= nk; ++k)
      c += static_cast<double>(q[3](i, j, k) + q[6](i, j, k)) * dn(i, j, k) * dz(i, j, k);
    return c;
  }
};

TEST_F(NsslColumn, DriverRainPlanesTrainReflflagIceNuclei) {
  init(26);
  Tile t(3, 2, 12, 13);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) t.fill(i, j, i, j);
  std::vector<double> w0;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) w0.push_back(t.water(i, j));
  const float ccn0 = t.q[7](2, 1, 5);
  double train = 5.0;
  // sedimentation only (the condensation finds subsaturated air): the columns lose exactly
  // what reaches the ground
  const nssl::NsslSetup keep = nssl_test_change([](nssl::NsslSetup& s) { s.opt.isedonly = 1; });
  t.run(train, 0);
  nssl::nssl_install(keep);
  double sum = 5.0;
  int n = 0;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i, ++n) {
      const double d = w0[n] - t.water(i, j);  // kg m^-2 = mm
      EXPECT_GT(d, 0.0);
      EXPECT_NEAR(t.rain(i, j, 1), 0.1 * d, 2e-5 * d);
      EXPECT_EQ(t.rain(i, j, 1), t.rain(i, j, 2));
      sum += 10.0 * t.rain(i, j, 1) * t.ruh(i) * t.rvh(j) * 500.0 * 400.0;
      for (int k = 1; k <= 12; ++k) EXPECT_EQ(t.dbz(i, j, k), 7.0f);  // reflflag 0
    }
  EXPECT_NEAR(train, sum, 1e-5 * sum);
  EXPECT_NEAR(t.q[7](2, 1, 5), ccn0, 2e-7f * ccn0);  // per kg, per m^3 and back
  // the last row's ice nuclei: none in the dry column, none in the warm air
  nssl::NsslSlab s = nssl::nssl_slab(t.work.data(), 3, 12, nssl::na);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(s.t7(1, k), 0.0f);
  EXPECT_EQ(s.t7(2, 1), 0.0f);
  t.run(train, 1);
  EXPECT_GT(t.dbz(2, 1, 1), 20.0f);
  EXPECT_EQ(t.dbz(2, 1, 12), 0.0f);
  // cold air, supersaturated over ice except in the column of negative vapour
  Tile c(3, 1, 6, 13);
  c.th00 = 255.0f;
  for (int i = 1; i <= 3; ++i) c.fill(i, 1, i, 1);
  double tr = 0;
  c.run(tr, 0);
  nssl::NsslSlab sc = nssl::nssl_slab(c.work.data(), 3, 6, nssl::na);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(sc.t7(1, k), 0.0f);
    EXPECT_LT(sc.t0(2, k), 268.15f);
    EXPECT_GT(sc.t7(2, k), 0.0f);
    EXPECT_LE(sc.t7(2, k), 1.0e30f);
  }
}

// A tile in one piece and split in two along x: the same fields bit for bit.
TEST_F(NsslColumn, DriverSplitTileAlike) {
  for (int ptype : {26, 28}) {
    init(ptype);
    const int nq = ptype == 26 ? 13 : 6;
    Tile whole(4, 2, 10, nq), west(2, 2, 10, nq), east(2, 2, 10, nq);
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 4; ++i) {
        whole.fill(i, j, i, j);
        (i <= 2 ? west : east).fill(i <= 2 ? i : i - 2, j, i, j);
      }
    double t1 = 0, t2 = 0;
    whole.run(t1, 1);
    west.run(t2, 1);
    east.run(t2, 1);
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 4; ++i) {
        Tile& h = i <= 2 ? west : east;
        const int ii = i <= 2 ? i : i - 2;
        EXPECT_EQ(whole.rain(i, j, 1), h.rain(ii, j, 1));
        for (int k = 1; k <= 10; ++k) {
          EXPECT_EQ(whole.th(i, j, k), h.th(ii, j, k));
          EXPECT_EQ(whole.dbz(i, j, k), h.dbz(ii, j, k));
          for (int m = 1; m <= nq; ++m) EXPECT_EQ(whole.q[m](i, j, k), h.q[m](ii, j, k)) << m;
        }
      }
  }
}

}  // namespace
