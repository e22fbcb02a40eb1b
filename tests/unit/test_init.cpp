#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/fields.hpp"
#include "core/thermo.hpp"
#include "core/run_state.hpp"
#include "init/convergence.hpp"
#include "init/init.hpp"
#include "init/perturbations.hpp"
#include "init/pressure_density.hpp"

using namespace ko5;

namespace {

Bounds b(int lo, int hi) { return Bounds{lo, hi}; }

// One process (myi, myj) of a nodex x nodey grid over nx x ny x nk points, with a synthetic
// stable, moist base state and the arrays the initial conditions touch. Coordinates are
// uniform (dx, dz) unless a test sets its own.
struct InitFixture {
  Model m;
  RunState rs;
  InitFixture(int nx, int ny, int nk, bool moist = false, int nodex = 1, int nodey = 1,
              int myi = 1, int myj = 1, float dx = 2000.0f, float dz = 500.0f) {
    reset_records_for_subdomain(nx, ny, nk, nodex, nodey, myi, myj);
    ParamI& p = parami;
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.nrain = 1;
    p.psolver = 3;
    p.imoist = moist ? 1 : 0;
    p.numq = moist ? 3 : 1;
    if (moist) {
      p.nqv = 1, p.nqc = 2, p.nqi = 3, p.nql1 = p.nql2 = 2, p.nqs1 = p.nqs2 = 3;
      p.ibm = p.ib, p.iem = p.ie, p.jbm = p.jb, p.jem = p.je, p.kbm = p.kb, p.kem = p.ke;
    } else {
      p.ibm = p.iem = p.jbm = p.jem = p.kbm = p.kem = 1;
    }
    p.ibp = p.iep = p.jbp = p.jep = p.kbp = p.kep = 1;
    paramr.dx = paramr.dy = dx;
    paramr.dz = dz;
    paramr.rdz = 1.0f / dz;
    paramr.minx = 0.0f, paramr.maxx = nx * dx, paramr.miny = 0.0f;

    Grid& g = m.grid;
    const B3 s{b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke)};
    const B3 w{b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke + 1)};
    g.xh.allocate({b(p.ib, p.ie)});
    g.xf.allocate({b(p.ib, p.ie + 1)});
    g.yh.allocate({b(p.jb, p.je)});
    g.yf.allocate({b(p.jb, p.je + 1)});
    g.xfglob.allocate({b(-2, nx + 4)});
    g.yfglob.allocate({b(-2, ny + 4)});
    g.sigma.allocate({b(p.kb, p.ke)});
    g.zh.allocate(s);
    g.mf.allocate(w);
    for (int i = -2; i <= nx + 4; ++i) g.xfglob(i) = (i - 1) * dx;
    for (int j = -2; j <= ny + 4; ++j) g.yfglob(j) = (j - 1) * dx;
    for (int i = p.ib; i <= p.ie + 1; ++i) g.xf(i) = (i + (myi - 1) * p.ni - 1) * dx;
    for (int i = p.ib; i <= p.ie; ++i) g.xh(i) = g.xf(i) + 0.5f * dx;
    for (int j = p.jb; j <= p.je + 1; ++j) g.yf(j) = (j + (myj - 1) * p.nj - 1) * dx;
    for (int j = p.jb; j <= p.je; ++j) g.yh(j) = g.yf(j) + 0.5f * dx;
    for (int k = p.kb; k <= p.ke; ++k) g.sigma(k) = (k - 0.5f) * dz;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) g.zh(i, j, k) = g.sigma(k);
    g.mf.fill(1.0f);

    BaseState& bs = m.base;
    for (Field3* a : {&bs.pi0, &bs.prs0, &bs.thv0, &bs.th0, &bs.qv0, &bs.qc0, &bs.qi0, &bs.rho0,
                      &bs.dum1, &bs.dum2})
      a->allocate(s);
    bs.u0.allocate({b(p.ib, p.ie + 1), b(p.jb, p.je), b(p.kb, p.ke)});
    bs.v0.allocate({b(p.ib, p.ie), b(p.jb, p.je + 1), b(p.kb, p.ke)});
    bs.u0.fill(5.0f);
    bs.v0.fill(-2.0f);
    base_from_heights();

    State& st = m.state;
    for (Field3* a : {&st.tha, &st.ppi, &st.prs, &st.rho}) a->allocate(s);
    for (Field3* a : {&st.ua, &st.ucur}) a->allocate(bs.u0.bounds());
    for (Field3* a : {&st.va, &st.vcur}) a->allocate(bs.v0.bounds());
    st.qa.allocate({b(p.ibm, p.iem), b(p.jbm, p.jem), b(p.kbm, p.kem), b(1, p.numq)});
    st.qcur.allocate(st.qa.bounds());
    st.pta.allocate({b(1, 1), b(1, 1), b(1, 1), b(1, 1)});
    Physics& f = m.phys;
    for (Field3* a : {&f.rain, &f.sws, &f.svs, &f.sps, &f.srs, &f.sgs, &f.sus, &f.shs})
      a->allocate({b(p.ib, p.ie), b(p.jb, p.je), b(1, p.nrain)});
    f.pdata.allocate({b(1, 3), b(1, 1)});
  }
  using B3 = std::array<Bounds, 3>;

  // th0 with a stable lapse, pi0 roughly hydrostatic, vapour decaying with height; the
  // base-state relative humidity in dum2 as base leaves it.
  void base_from_heights() {
    const ParamI& p = parami;
    BaseState& bs = m.base;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const float z = m.grid.zh(i, j, k);
          bs.th0(i, j, k) = 300.0f + 0.004f * z;
          bs.pi0(i, j, k) = 1.0f - 9.81f * z / (1004.0f * 300.0f);
          bs.prs0(i, j, k) = 100000.0f * std::pow(bs.pi0(i, j, k), 3.5036929f);
          bs.qv0(i, j, k) = parami.imoist == 1 ? 0.012f * std::exp(-z / 3000.0f) : 0.0f;
          bs.thv0(i, j, k) = bs.th0(i, j, k) * (1.0f + 1.60779f * bs.qv0(i, j, k)) /
                             (1.0f + bs.qv0(i, j, k));
          bs.rho0(i, j, k) = bs.prs0(i, j, k) / (287.04f * bs.thv0(i, j, k) * bs.pi0(i, j, k));
          bs.dum2(i, j, k) =
              bs.qv0(i, j, k) / rslf(bs.prs0(i, j, k), bs.th0(i, j, k) * bs.pi0(i, j, k));
        }
  }
  // One point (1,1,k) at (x, y, z) for every k; every other point far away.
  void single_point(float x, float y, float z) {
    const ParamI& p = parami;
    Grid& g = m.grid;
    g.xh.fill(-1.0e7f);
    g.yh.fill(-1.0e7f);
    g.xh(1) = x;
    g.yh(1) = y;
    for (int k = p.kb; k <= p.ke; ++k) g.zh(1, 1, k) = z;
    base_from_heights();
  }
};

}  // namespace

TEST(Init3d, PerturbationAtCentreAndEdge) {
  struct Case {
    int iinit;
    float x, y, z;
    float want, tol;
    const char* where;
  };
  const float pi0_3000 = 1.0f - 9.81f * 3000.0f / (1004.0f * 300.0f);
  const Case cases[] = {
      {1, 50000, 50000, 1400, 4.0f, 0.0f, "warm bubble centre"},
      {1, 55000, 50000, 1400, 2.0f, 1e-5f, "half radius in x"},
      {1, 50000, 45000, 1400, 2.0f, 1e-5f, "half radius in y"},
      {1, 50000, 50000, 2100, 2.0f, 1e-5f, "half radius in z"},
      {1, 60000, 50000, 1400, 0.0f, 0.0f, "edge in x"},
      {1, 50000, 50000, 0, 0.0f, 0.0f, "edge in z"},
      {2, 200000, 9e5, 0, -6.0f, 1e-6f, "cold pool ground, any y"},
      {2, 100000, 0, 1250, -3.0f, 1e-6f, "cold pool half depth"},
      {2, 200001, 0, 0, 0.0f, 0.0f, "east of the pool"},
      {2, 0, 0, 2500, 0.0f, 0.0f, "pool top"},
      {3, 30000, 3000, 1400, 2.0f, 0.0f, "first bubble centre"},
      {3, 30000, 33000, 1400, 2.0f, 0.0f, "second bubble centre"},
      {3, 30000, 63000, 2100, 1.0f, 1e-5f, "third bubble, half radius"},
      {3, 30000, 18000, 1400, 0.0f, 0.0f, "between bubbles"},
      {3, 40000, 33000, 1400, 0.0f, 0.0f, "edge of a bubble"},
      {5, 0, 7e5, 3000, -15.0f / pi0_3000, 2e-3f, "cold bubble centre, any y"},
      {5, 2000, 0, 3000, -7.5f / pi0_3000, 2e-3f, "cold bubble half radius"},
      {5, 4000, 0, 3000, 0.0f, 0.0f, "cold bubble edge in x"},
      {5, 0, 0, 1000, 0.0f, 0.0f, "cold bubble edge in z"},
      {8, 150000, 1e6, 1500, 2.0f, 0.2f, "noisy bubble centre"},
      {8, 160000, 0, 1500, 0.0f, 0.0f, "noisy bubble edge"},
      {11, 100000, 0, 5000, 0.01f, 1e-8f, "gravity wave crest"},
      {11, 105000, 0, 5000, 0.005f, 1e-8f, "gravity wave half width"},
      {11, 100000, 0, 10000, 0.0f, 1e-8f, "gravity wave node"},
      {12, 50000, 50000, 1400, 4.0f, 0.0f, "moist bubble centre"},
      {12, 50000, 50000, 2800, 0.0f, 0.0f, "moist bubble edge"},
  };
  for (const Case& c : cases) {
    InitFixture f(1, 1, 5, c.iinit == 12);
    parami.iinit = c.iinit;
    f.single_point(c.x, c.y, c.z);
    init3d(f.rs, f.m);
    for (int k = 1; k <= 5; ++k)
      EXPECT_NEAR(f.m.state.tha(1, 1, k), c.want, c.tol) << "iinit " << c.iinit << ": " << c.where;
  }
}

TEST(Init3d, MoistBubbleRaisesHumidityTowards95Percent) {
  struct Case {
    float x, rh_factor;  // the point's x, and c^2 there
  };
  for (Case c : {Case{50000, 1.0f}, Case{55000, 0.5f}, Case{60000, 0.0f}}) {
    InitFixture f(1, 1, 5, true);
    parami.iinit = 12;
    f.single_point(c.x, 50000, 1400);
    init3d(f.rs, f.m);
    const BaseState& b = f.m.base;
    const float rh0 = b.qv0(1, 1, 1) / rslf(b.prs0(1, 1, 1), b.th0(1, 1, 1) * b.pi0(1, 1, 1));
    const float rh = rh0 + c.rh_factor * (0.95f - rh0);
    const float t = (b.th0(1, 1, 1) + f.m.state.tha(1, 1, 1)) * b.pi0(1, 1, 1);
    EXPECT_NEAR(f.m.state.qa(1, 1, 1, 1), rh * rslf(b.prs0(1, 1, 1), t), 1e-7f) << c.x;
    if (c.rh_factor == 0.0f) {
      EXPECT_EQ(f.m.state.qa(1, 1, 1, 1), b.qv0(1, 1, 1));
    }
  }
}

TEST(Init3d, SaturatedBubbleSettlesToItsFixedPoint) {
  InitFixture f(1, 1, 5, true);
  parami.iinit = 4;
  paramr.qt = 0.02f;
  f.single_point(0, 0, 2000);
  init3d(f.rs, f.m);
  const BaseState& b = f.m.base;
  const State& s = f.m.state;
  EXPECT_EQ(b.dum1(1, 1, 1), 2.0f);
  const float rh = b.qv0(1, 1, 1) / rslf(b.prs0(1, 1, 1), b.th0(1, 1, 1) * b.pi0(1, 1, 1));
  const float qv = s.qa(1, 1, 1, 1);
  EXPECT_FLOAT_EQ(qv, rh * rslf(b.prs0(1, 1, 1), (b.th0(1, 1, 1) + s.tha(1, 1, 1)) * b.pi0(1, 1, 1)));
  EXPECT_FLOAT_EQ(s.qa(1, 1, 1, 2), std::max(0.02f - qv, 0.0f));
  EXPECT_GT(s.tha(1, 1, 1), 0.0f);
  EXPECT_EQ(s.ppi(1, 1, 1), 0.0f);
}

TEST(Init3d, NoPerturbationKeepsTheBaseState) {
  InitFixture f(4, 3, 5, true);
  parami.iinit = 0;
  init3d(f.rs, f.m);
  const State& s = f.m.state;
  const Physics& ph = f.m.phys;
  for (float v : s.ua) ASSERT_EQ(v, 5.0f);
  for (float v : s.ucur) ASSERT_EQ(v, 5.0f);
  for (float v : s.va) ASSERT_EQ(v, -2.0f);
  for (float v : s.vcur) ASSERT_EQ(v, -2.0f);
  for (float v : s.tha) ASSERT_EQ(v, 0.0f);
  for (float v : s.ppi) ASSERT_EQ(v, 0.0f);
  for (float v : ph.sps) ASSERT_EQ(v, 200000.0f);
  for (float v : ph.svs) ASSERT_EQ(v, -1000.0f);
  for (float v : ph.sus) ASSERT_EQ(v, -1000.0f);
  for (const Field3* a : {&ph.rain, &ph.sws, &ph.srs, &ph.sgs, &ph.shs})
    for (float v : *a) ASSERT_EQ(v, 0.0f);
  // The vapour starts at the base state; cloud only for the saturated soundings.
  EXPECT_EQ(s.qa(2, 2, 3, 1), f.m.base.qv0(2, 2, 3));
  EXPECT_EQ(s.qa(2, 2, 3, 2), 0.0f);
  EXPECT_EQ(s.qcur(2, 2, 3, 1), 0.0f);
}

TEST(Init3d, ForcingParameters) {
  struct Case {
    int nx, ny;
    float xrad, yrad, amp;
  };
  for (Case c : {Case{8, 8, 10000.0f, 10000.0f, 25000.002f}, Case{8, 1, 10000.0f, 1.0e20f, 50000.004f},
                 Case{1, 8, 1.0e20f, 10000.0f, 50000.004f}}) {
    InitFixture f(c.nx, c.ny, 5);
    parami.iinit = 9;
    init3d(f.rs, f.m);
    EXPECT_EQ(parami.conv_on, 1);
    EXPECT_EQ(paramr.conv_xrad, c.xrad);
    EXPECT_EQ(paramr.conv_yrad, c.yrad);
    EXPECT_EQ(paramr.conv_amp, c.amp);
    EXPECT_GT(paramr.conv_amp, c.amp == 25000.002f ? 25000.0f : 50000.0f);  // one ulp above
    EXPECT_EQ(paramr.conv_depth, 2000.0f);
    EXPECT_EQ(paramr.conv_time, 900.0f);
    EXPECT_EQ(paramr.conv_xc, 0.0f);
    parami.iinit = 1;  // any other case clears the switch
    init3d(f.rs, f.m);
    EXPECT_EQ(parami.conv_on, 0);
  }
  InitFixture f(10, 4, 5);
  paramr.minx = -4000.0f, paramr.maxx = 16000.0f;
  parami.iinit = 10;
  init3d(f.rs, f.m);
  EXPECT_EQ(paramr.ufrc_xc, 6000.0f);
  EXPECT_EQ(paramr.ufrc_xrad, 10000.0f);
  EXPECT_EQ(paramr.ufrc_zrad, 10000.0f);
  EXPECT_EQ(paramr.ufrc_amp, 0.1f);
  EXPECT_EQ(paramr.ufrc_t1, 3300.0f);
  EXPECT_EQ(paramr.ufrc_t2, 3600.0f);
}

// The interior and halo values of one process equal those of a single process at the same
// global points; halo points beyond the noise's reach keep 0.
// With halo = false only the interior points are compared (perturbations of the interior).
void expect_layout_independent(int iinit, int irandp, bool terrain, bool halo, int reach) {
  const int nx = 8, ny = 6, nk = 6;
  auto terrain_heights = [&](InitFixture& f) {
    if (!terrain) return;
    paraml.terrain_flag = true;
    const ParamI& p = parami;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const int ig = i + (p.myi - 1) * p.ni;
          const float zs = 100.0f * static_cast<float>(ig - 1);  // rising to the east
          f.m.grid.zh(i, j, k) = zs + (5000.0f - zs) * f.m.grid.sigma(k) / 5000.0f;
        }
    f.base_from_heights();
  };
  InitFixture whole(nx, ny, nk, false, 1, 1, 1, 1, 20000.0f);
  parami.iinit = iinit;
  parami.irandp = irandp;
  terrain_heights(whole);
  init3d(whole.rs, whole.m);
  const Field3& ref = whole.m.state.tha;
  for (int nodex : {1, 2})
    for (int nodey : {1, 2, 3})
      for (int myj = 1; myj <= nodey; ++myj)
        for (int myi = 1; myi <= nodex; ++myi) {
          InitFixture part(nx, ny, nk, false, nodex, nodey, myi, myj, 20000.0f);
          parami.iinit = iinit;
          parami.irandp = irandp;
          terrain_heights(part);
          init3d(part.rs, part.m);
          const ParamI& p = parami;
          for (int k = 1; k <= nk; ++k)
            for (int j = p.jb; j <= p.je; ++j)
              for (int i = p.ib; i <= p.ie; ++i) {
                const int ig = i + (myi - 1) * p.ni, jg = j + (myj - 1) * p.nj;
                const bool covered = ig >= 1 - reach && ig <= nx + reach && jg >= 1 - reach &&
                                     jg <= ny + reach;
                const bool interior = i >= 1 && i <= p.ni && j >= 1 && j <= p.nj;
                const bool wrapped = ig >= -2 && ig <= nx + 3 && jg >= -2 && jg <= ny + 3;
                if (!covered && halo) {
                  ASSERT_EQ(part.m.state.tha(i, j, k), 0.0f) << ig << "," << jg << "," << k;
                } else if (interior || (halo && wrapped)) {
                  ASSERT_EQ(part.m.state.tha(i, j, k), ref(ig, jg, k))
                      << "iinit " << iinit << " terrain " << terrain << " layout " << nodex
                      << "x" << nodey << " at " << ig << "," << jg << "," << k;
                }
              }
        }
}

TEST(Init3d, RandomNoiseDoesNotDependOnTheLayout) {
  expect_layout_independent(0, 1, false, true, 1);
  expect_layout_independent(1, 1, false, false, 1);
  // Columns over different ground must still draw alike.
  expect_layout_independent(0, 1, true, true, 1);
}

TEST(Init3d, NoisyBubbleDoesNotDependOnTheLayout) {
  expect_layout_independent(8, 0, false, true, 0);
  expect_layout_independent(8, 1, false, false, 1);
}

TEST(Init3d, RandomNoiseOnlyInTheLowest1000m) {
  InitFixture f(6, 6, 8);
  parami.irandp = 1;
  init3d(f.rs, f.m);
  int nonzero = 0;
  for (int k = 1; k <= 8; ++k)
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 6; ++i) {
        const float t = f.m.state.tha(i, j, k);
        if (f.m.grid.zh(i, j, k) > 1000.0f) {
          ASSERT_EQ(t, 0.0f) << k;
        } else {
          ASSERT_GE(t, -0.25f);
          ASSERT_LT(t, 0.25f);
          nonzero += t != 0.0f;
        }
      }
  EXPECT_GT(nonzero, 60);  // 72 points at levels 250 and 750 m
}

TEST(Init3d, HydrostaticBalanceOfThePerturbation) {
  for (bool moist : {false, true}) {
    InitFixture f(3, 2, 8, moist);
    parami.iinit = 1;
    parami.iice = 1;
    parami.ibalance = 1;
    Grid& g = f.m.grid;
    g.xh(2) = 50000.0f;
    g.yh(1) = 50000.0f;
    f.m.state.ppi.fill(7.0f);  // every point is set
    init3d(f.rs, f.m);
    const State& s = f.m.state;
    const BaseState& b = f.m.base;
    auto thr = [&](int i, int j, int k) {
      const float th = b.th0(i, j, k) + s.tha(i, j, k);
      if (!moist) return th;
      const float qv = s.qa(i, j, k, 1), qw = s.qa(i, j, k, 2) + s.qa(i, j, k, 3);
      return th * (1.0f + 1.60779f * qv) / (1.0f + qv + qw);
    };
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s.ppi(i, j, 8), 0.0f);
        for (int k = 1; k < 8; ++k) {
          const double pik = b.pi0(i, j, k) + s.ppi(i, j, k), pik1 = b.pi0(i, j, k + 1) + s.ppi(i, j, k + 1);
          const double want = 9.81 * (g.zh(i, j, k + 1) - g.zh(i, j, k)) /
                              (502.85 * (thr(i, j, k + 1) + thr(i, j, k)));
          EXPECT_NEAR(pik - pik1, want, 3e-6) << i << "," << j << "," << k;
        }
      }
    EXPECT_LT(s.ppi(2, 1, 1), -1e-5f);  // lighter air in the bubble column
    for (int k = 0; k <= 9; ++k)
      for (int j = -2; j <= 5; ++j)
        for (int i = -2; i <= 6; ++i)
          if (i < 1 || i > 3 || j < 1 || j > 2 || k < 1 || k > 8) {
            ASSERT_EQ(s.ppi(i, j, k), 0.0f);
          }
  }
}

TEST(Init3d, ColdPoolKeepsTheBaseHumidity) {
  InitFixture f(2, 2, 6, true);
  parami.iinit = 2;
  init3d(f.rs, f.m);
  const BaseState& b = f.m.base;
  const State& s = f.m.state;
  for (int k = 0; k <= 7; ++k) {
    const float rh = b.qv0(1, 1, k) / rslf(b.prs0(1, 1, k), b.th0(1, 1, k) * b.pi0(1, 1, k));
    const float want = rh * rslf(b.prs0(1, 1, k), (b.th0(1, 1, k) + s.tha(1, 1, k)) * b.pi0(1, 1, k));
    EXPECT_FLOAT_EQ(s.qa(1, 1, k, 1), want) << k;
  }
  EXPECT_LT(s.qa(1, 1, 1, 1), b.qv0(1, 1, 1));  // colder air holds less vapour
}

TEST(Init3d, TracerLayersAndCcn) {
  InitFixture f(1, 1, 7, true);
  ParamI& p = parami;
  p.iptra = 1, p.npt = 4;
  p.ibp = p.ib, p.iep = p.ie, p.jbp = p.jb, p.jep = p.je, p.kbp = p.kb, p.kep = p.ke;
  f.m.state.pta.allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke), b(1, 4)});
  const float z[] = {2999.0f, 3000.0f, 3001.0f, 6000.0f, 8999.0f, 9000.0f, 9001.0f, 6001.0f, 5000.0f};
  for (int k = 0; k <= 8; ++k) f.m.grid.zh(1, 1, k) = z[k];
  p.ptype = 26;
  p.numq = 7;
  f.m.state.qa.allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke), b(1, 7)});
  f.m.state.qcur.allocate(f.m.state.qa.bounds());
  const char* labels[] = {"qv ", "qc ", "qr ", "qi ", "qs ", "qg ", "ccn"};
  for (int n = 0; n < 7; ++n) f.rs.qlabel[n] = labels[n];
  init3d(f.rs, f.m);
  const float want[9][3] = {{1e-3f, 0, 0}, {0, 0, 0}, {0, 1e-3f, 0}, {0, 0, 0}, {0, 0, 1e-3f},
                            {0, 0, 0},     {0, 0, 0}, {0, 0, 1e-3f}, {0, 1e-3f, 0}};
  for (int k = 0; k <= 8; ++k)
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(f.m.state.pta(1, 1, k, n), want[k][n - 1]) << z[k] << " " << n;
  EXPECT_EQ(f.m.state.pta(1, 1, 1, 4), 0.0f);
  for (const Field4* q : {&f.m.state.qa, &f.m.state.qcur})
    EXPECT_EQ((*q)(0, 3, 5, 7), 6.0e8f / 1.225f);
  // Without the scheme's CCN slot nothing is written.
  f.rs.qlabel[6] = "chw";
  f.m.state.qcur.fill(0.0f);
  init3d(f.rs, f.m);
  EXPECT_EQ(f.m.state.qcur(0, 3, 5, 7), 0.0f);
}

TEST(Init3d, ParcelLattice) {
  InitFixture f(4, 4, 5);
  ParamI& p = parami;
  p.iprcl = 1, p.nparcels = parcel_lattice_size, p.npvals = 5;
  paramr.minx = -1000.0f, paramr.miny = 500.0f;
  f.m.phys.pdata.allocate({b(1, 5), b(1, p.nparcels)});
  init3d(f.rs, f.m);
  const Field2& pd = f.m.phys.pdata;
  const float z1 = f.m.grid.zh(1, 1, 1);
  struct Case {
    int np;
    float x, y, z;
  };
  for (Case c : {Case{1, -1000, 500, z1}, Case{2, 1000, 500, z1}, Case{61, -1000, 2500, z1},
                 Case{3601, -1000, 500, z1 + 1000}, Case{36000, 117000, 118500, z1 + 9000}}) {
    EXPECT_EQ(pd(1, c.np), c.x) << c.np;
    EXPECT_EQ(pd(2, c.np), c.y) << c.np;
    EXPECT_EQ(pd(3, c.np), c.z) << c.np;
    EXPECT_EQ(pd(4, c.np), 0.0f);
  }
}

// The vortex: cyclonic wind of the same speed north and east of the centre, low pressure
// in the middle, nothing in the far field.
TEST(Init3d, BalancedVortex) {
  const int n = 48;
  InitFixture f(n, n, 6, false, 1, 1, 1, 1, 20000.0f, 2000.0f);
  parami.iinit = 7;
  paramr.fcor = 5.0e-5f;
  init3d(f.rs, f.m);
  const State& s = f.m.state;
  const int ic = n / 2 + 1, jc = n / 2 + 1;  // first column east / row north of the centre
  for (int k = 1; k <= 6; ++k) {
    for (int m = 1; m <= 20; ++m) {
      EXPECT_EQ(s.ua(ic, jc - 1 + m, k), -s.va(ic - 1 + m, jc, k)) << m << "," << k;
      if (m < 20) {
        EXPECT_GT(s.va(ic - 1 + m, jc, k), 0.0f);
      }
    }
    EXPECT_LT(s.ppi(ic, jc, k), s.ppi(ic + 10, jc, k));
    EXPECT_EQ(s.tha(1, 1, k), 0.0f);  // far corner
    EXPECT_EQ(s.ucur(ic, jc + 3, k), 5.0f);  // only the start level holds the vortex
  }
  // Pressure follows the Exner function.
  EXPECT_FLOAT_EQ(s.prs(ic, jc, 1),
                  100000.0f * std::pow(f.m.base.pi0(ic, jc, 1) + s.ppi(ic, jc, 1), 3.5036929f));
}

TEST(PressureDensity, FromExnerFunctionAndTemperature) {
  for (bool moist : {false, true}) {
    InitFixture f(3, 2, 5, moist);
    State& s = f.m.state;
    const BaseState& bs = f.m.base;
    s.ppi.fill(-0.001f);
    s.tha.fill(1.5f);
    if (moist) {
      s.qa.fill(0.01f);
      s.qa(2, 1, 3, 1) = -1.0e-5f;  // negative vapour adds nothing
    }
    calcprs(bs.pi0, s.prs, s.ppi);
    calcrho(bs.pi0, bs.th0, s.rho, s.prs, s.ppi, s.tha, s.qa);
    for (int k = 1; k <= 5; ++k)
      for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) {
          const double pi = static_cast<double>(bs.pi0(i, j, k)) - 0.001;
          EXPECT_NEAR(s.prs(i, j, k), 1.0e5 * std::pow(pi, 3.5036929), 0.05);
          const double qv = moist && !(i == 2 && j == 1 && k == 3) ? 0.01 : 0.0;
          const double t = (bs.th0(i, j, k) + 1.5) * pi * (1.0 + 1.6077898 * qv);
          EXPECT_NEAR(s.rho(i, j, k), s.prs(i, j, k) / (287.04 * t), 2e-6);
        }
    EXPECT_EQ(s.prs(0, 1, 1), 0.0f);  // interior only
    EXPECT_EQ(s.rho(1, 1, 6), 0.0f);
  }
}

// 2 km cells centred at x = 0 on face 4 and y = 0 on row 3: the centre of the forcing.
static void centre_on_face_4_row_3(Grid& g) {
  const ParamI& p = parami;
  for (int i = p.ib; i <= p.ie + 1; ++i) g.xf(i) = (i - 4) * 2000.0f;
  for (int i = p.ib; i <= p.ie; ++i) g.xh(i) = g.xf(i) + 1000.0f;
  for (int j = p.jb; j <= p.je + 1; ++j) g.yf(j) = (j - 3) * 2000.0f - 1000.0f;
  for (int j = p.jb; j <= p.je; ++j) g.yh(j) = g.yf(j) + 1000.0f;
}

TEST(Convergence, FlowTowardsTheCentreBelowItsDepth) {
  InitFixture f(8, 6, 6, false, 1, 1, 1, 1, 2000.0f, 500.0f);
  const ParamI& p = parami;
  Grid& g = f.m.grid;
  centre_on_face_4_row_3(g);
  Field3 ucur(f.m.base.u0.bounds()), vcur(f.m.base.v0.bounds());
  ucur.fill(-99.0f);
  vcur.fill(-99.0f);
  const float amp = 25000.002f, rad = 10000.0f, depth = 2000.0f;
  convinitu(0, p.ib, p.ie, p.jb, p.je, p.kb, p.ke, p.ni, p.nj, p.nk, 0, 0, depth, rad, rad, 0.0f,
            0.0f, amp, g.xf, g.yh, g.zh, f.m.base.u0, ucur);
  convinitv(0, p.ib, p.ie, p.jb, p.je, p.kb, p.ke, p.ni, p.nj, p.nk, 0, 0, depth, rad, rad, 0.0f,
            0.0f, amp, g.xh, g.yf, g.zh, f.m.base.v0, vcur);
  for (int k = 1; k <= 6; ++k) {
    const float fz = (depth - g.zh(1, 1, k)) / depth;
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 9; ++i) {
        const float dx = g.xf(i), dy = g.yh(j);
        const float F = fz * std::exp(-(dy / rad) * (dy / rad)) * std::exp(-(dx / rad) * (dx / rad)) *
                        (-(dx * 2.0f * amp) / (rad * rad));
        if (fz <= 0.0f || std::fabs(F) <= 0.01f)
          ASSERT_EQ(ucur(i, j, k), -99.0f) << i << "," << j << "," << k;  // untouched
        else
          ASSERT_NEAR(ucur(i, j, k), 5.0f + F, 1e-4f) << i << "," << j << "," << k;
      }
    EXPECT_EQ(ucur(4, 3, k), -99.0f);  // on the centre line x = 0
    if (fz > 0.0f) {
      EXPECT_LT(ucur(6, 3, k), 5.0f);  // east of the centre the flow points west
      EXPECT_GT(vcur(2, 2, k), -2.0f);  // south of it, north
    }
  }
  // The largest x forcing on y = 0 lies at dx = rad/sqrt(2), about 2.1 m/s at the ground.
  const float peak = 2.0f * amp / rad * std::exp(-0.5f) / std::sqrt(2.0f);
  EXPECT_NEAR(peak, 2.14f, 0.01f);
}

TEST(Convergence, ForcingAppliedOnlyAboveOneCentimetrePerSecond) {
  // Amplitudes chosen (by hand from the Gaussian forcing) so that the lowest level of one
  // face gets 0.0105 m/s and the level above it (fz 0.625 against 0.875) 0.0075 m/s.
  struct Case {
    bool u;
    float amp;
    int i, j;  // the face
  } cases[] = {{true, 312.24323f, 5, 3}, {false, 612.12988f, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u ? "u" : "v");
    InitFixture f(8, 6, 6, false, 1, 1, 1, 1, 2000.0f, 500.0f);
    const ParamI& p = parami;
    Grid& g = f.m.grid;
    centre_on_face_4_row_3(g);
    Field3 ucur(f.m.base.u0.bounds()), vcur(f.m.base.v0.bounds());
    ucur.fill(-99.0f);
    vcur.fill(-99.0f);
    convinitu(0, p.ib, p.ie, p.jb, p.je, p.kb, p.ke, p.ni, p.nj, p.nk, 0, 0, 2000.0f, 1.0e4f,
              1.0e4f, 0.0f, 0.0f, c.amp, g.xf, g.yh, g.zh, f.m.base.u0, ucur);
    convinitv(0, p.ib, p.ie, p.jb, p.je, p.kb, p.ke, p.ni, p.nj, p.nk, 0, 0, 2000.0f, 1.0e4f,
              1.0e4f, 0.0f, 0.0f, c.amp, g.xh, g.yf, g.zh, f.m.base.v0, vcur);
    const Field3& a = c.u ? ucur : vcur;
    const float base = c.u ? 5.0f : -2.0f;
    EXPECT_NEAR(a(c.i, c.j, 1), base - 0.0105f, 2e-6f);
    EXPECT_EQ(a(c.i, c.j, 2), -99.0f);
  }
}

// The vortex's tangential wind against its closed form, east of the centre where the model's
// v points fall on the radial grid: v(r) = sqrt(f^2 r^2 / 4 + 225 (r / R)^2 (a^3 - 1/27)) -
// f r / 2 with a = 2R / (r + R), R = 82.5 km, none beyond 5 R, decreasing linearly with
// height to 0 at 20 km (in 8 bytes). Gaps relative to |v| + f r (the two terms whose
// difference v is): largest measured 9.3e-8; tolerance 1e-6.
TEST(Init3d, BalancedVortexWindProfile) {
  const int n = 48;
  InitFixture f(n, n, 6, false, 1, 1, 1, 1, 20000.0f, 2000.0f);
  parami.iinit = 7;
  paramr.fcor = 5.0e-5f;
  init3d(f.rs, f.m);
  const State& s = f.m.state;
  const Grid& g = f.m.grid;
  const int ic = n / 2 + 1, jc = n / 2 + 1;
  const double fc = 5.0e-5, R = 82500.0;
  int calm = 0;
  for (int k = 1; k <= 6; ++k)
    for (int m = 1; m <= n / 2; ++m) {
      const double r = (m - 0.5) * 20000.0, z = g.zh(ic, jc, k);
      double v = 0.0;
      if (r < 5.0 * R) {
        const double a = 2.0 * R / (r + R);
        const double b = 225.0 * (r / R) * (r / R) * (a * a * a - 1.0 / 27.0);
        v = std::sqrt(0.25 * fc * fc * r * r + b) - 0.5 * fc * r;
      } else {
        ++calm;
      }
      v *= (20000.0 - z) / 20000.0;
      // 4-byte rounding of the two terms whose difference v is
      const double scale = std::fabs(v) + fc * r;
      EXPECT_NEAR(s.va(ic - 1 + m, jc, k), v, 1e-6 * scale) << m << " " << k;
    }
  EXPECT_GT(calm, 0);
}

// The saturated buoyancy bubble (iinit = 4, total water 0.02) against the fixed point worked
// in 8 bytes by tests/unit/expected/saturated_bubble.py from the same fixture base state.
// Largest measured gaps: 2.5e-5 K in tha, 1.7e-8 in qv and qc; tolerances 2e-4 K and 1e-7.
TEST(Init3d, SaturatedBubbleAgainstTheWorkedFixedPoint) {
  struct Case {
    float x, z;
    float tha, qv, qc;  // from expected/saturated_bubble.py
    const char* where;
  };
  const Case cases[] = {
      {0, 2000, 5.163582f, 0.00842890f, 0.01157110f, "centre"},
      {1000, 2000, 4.339293f, 0.00802241f, 0.01197759f, "half radius in x"},
      {0, 3000, 5.069511f, 0.00602154f, 0.01397846f, "half radius in z"},
      {0, 4000, 4.747858f, 0.00424643f, 0.01575357f, "top edge"},
      {3000, 2000, 3.507599f, 0.00763040f, 0.01236960f, "outside in x"},
  };
  for (const Case& c : cases) {
    InitFixture f(1, 1, 3, true);
    parami.iinit = 4;
    paramr.qt = 0.02f;
    f.single_point(c.x, 0, c.z);
    init3d(f.rs, f.m);
    const State& s = f.m.state;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(s.tha(1, 1, k), c.tha, 2e-4f) << c.where;
      EXPECT_NEAR(s.qa(1, 1, k, 1), c.qv, 1e-7f) << c.where;
      EXPECT_NEAR(s.qa(1, 1, k, 2), c.qc, 1e-7f) << c.where;
    }
  }
}

// The cold pool ends at 2500 m and the noise at 1000 m: points just above either get nothing.
TEST(Init3d, PerturbationTopsByHeight) {
  struct Case {
    int iinit, irandp;
    float z;
    bool perturbed;
  };
  const Case cases[] = {
      {2, 0, 2400.0f, true}, {2, 0, 2600.0f, false}, {2, 0, 2700.0f, false},
      {0, 1, 999.0f, true},  {0, 1, 1000.0f, true},  {0, 1, 1001.0f, false},
      {0, 1, 1050.0f, false},
  };
  for (const Case& c : cases) {
    InitFixture f(1, 1, 3);
    parami.iinit = c.iinit;
    parami.irandp = c.irandp;
    f.single_point(1000.0f, 0.0f, c.z);
    init3d(f.rs, f.m);
    for (int k = 1; k <= 3; ++k) {
      const float t = f.m.state.tha(1, 1, k);
      if (c.perturbed) {
        EXPECT_NE(t, 0.0f) << "iinit " << c.iinit << " z " << c.z;
      } else {
        EXPECT_EQ(t, 0.0f) << "iinit " << c.iinit << " z " << c.z;
      }
    }
  }
}

// Pressure balance of a weak wave (iinit = 11, 0.01 K): departures of the Exner function of
// a few millionths are kept, those below one millionth are set to 0. Expected values from
// the hydrostatic sum in 8 bytes, dpi = g dz / (cp/2 (thr(k) + thr(k+1))) downward from the
// top, over a base state balanced alike; largest measured gap 3.5e-8, tolerance 2e-7.
TEST(Init3d, PressureBalanceDropsDeparturesBelowAMillionth) {
  const int nk = 8;
  InitFixture f(3, 1, nk);
  parami.iinit = 11;
  parami.ibalance = 1;
  Grid& g = f.m.grid;
  const float xs[3] = {100000.0f, 105000.0f, 115000.0f};  // crest, half and a tenth of it
  for (int i = 1; i <= 3; ++i) g.xh(i) = xs[i - 1];
  // A base state in the same balance, so that ppi holds only the wave's part.
  BaseState& b = f.m.base;
  for (int i = 1; i <= 3; ++i)
    for (int k = nk - 1; k >= 1; --k)
      b.pi0(i, 1, k) = static_cast<float>(
          b.pi0(i, 1, k + 1) + 9.81 * (g.zh(i, 1, k + 1) - g.zh(i, 1, k)) /
                                   (502.85 * (b.th0(i, 1, k) + b.th0(i, 1, k + 1))));
  init3d(f.rs, f.m);
  int kept = 0, dropped = 0;
  for (int i = 1; i <= 3; ++i) {
    std::vector<double> pi(nk + 1);
    pi[nk] = b.pi0(i, 1, nk);
    auto th = [&](int k) {
      const double x = (xs[i - 1] - 100000.0) / 5000.0;
      return b.th0(i, 1, k) + 0.01 * std::sin(M_PI * g.zh(i, 1, k) / 10000.0) / (1.0 + x * x);
    };
    for (int k = nk - 1; k >= 1; --k)
      pi[k] = pi[k + 1] + 9.81 * (g.zh(i, 1, k + 1) - g.zh(i, 1, k)) / (502.85 * (th(k) + th(k + 1)));
    for (int k = 1; k <= nk; ++k) {
      const double d = pi[k] - b.pi0(i, 1, k);
      const float got = f.m.state.ppi(i, 1, k);
      if (std::fabs(d) > 1.5e-6) {
        EXPECT_NEAR(got, d, 2e-7) << i << "," << k;
        EXPECT_NE(got, 0.0f) << i << "," << k;
        ++kept;
      } else if (std::fabs(d) < 0.6e-6) {
        EXPECT_EQ(got, 0.0f) << i << "," << k << " " << d;
        ++dropped;
      }
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(dropped, 0);
}
