// NSSL rate-step frame: the gather passes and their resume rule, the point state, particle
// clean-up, limiters and totals on synthetic rates, the update and scatter, and the
// one-moment saturation adjustment.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"
#include "microphysics/startup.hpp"
#include "nssl_test_init.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;

namespace {

void init(int ptype, int eqtset = 1) { nssl_test_init(ptype, eqtset); }

struct Slab {
  std::vector<float> block;
  nssl::NsslSlab s;
  Slab(int nx, int nz) {
    block.assign(nssl::nssl_work_size(nx, nz, nssl::na), 0.0f);
    s = nssl::nssl_slab(block.data(), nx, nz, nssl::na);
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        s.dn(i, k) = 1.0f;
        s.pres(i, k) = 80000.0f;
        s.pqs(i, k) = 380.0f / 80000.0f;
        s.p2(i, k) = 0.94f;
        s.t0(i, k) = 280.0f;
        s.an(i, k, nssl::lt) = 280.0f / 0.94f;
        s.an(i, k, nssl::lv) = 1.0e-3f;  // well below saturation
        s.dzs(i, k) = 250.0f;
      }
  }
};

std::unique_ptr<nssl::NsslPass> make_pass() {
  auto p = std::make_unique<nssl::NsslPass>();
  nssl::nssl_bind_points(*p);
  return p;
}

// All passes of a slab: the points of each pass.
std::vector<std::vector<std::pair<int, int>>> passes(const nssl::NsslSlab& s) {
  std::vector<std::vector<std::pair<int, int>>> out;
  nssl::GatherScan sc;
  static int igs[nssl::ngsmax + 1], kgs[nssl::ngsmax + 1];
  const int npass = s.nx * s.nz / nssl::ngsmax + 1;
  for (int n = 1; n <= npass && !sc.done; ++n) {
    const int c = nssl::nssl_gather(s, sc, igs, kgs);
    std::vector<std::pair<int, int>> v;
    for (int m = 1; m <= c; ++m) v.emplace_back(igs[m], kgs[m]);
    out.push_back(v);
  }
  EXPECT_TRUE(sc.done);
  return out;
}

}  // namespace

struct NsslFrame : ::testing::Test {
  void SetUp() override { init(26); }
  void TearDown() override { init(26); }
};

TEST_F(NsslFrame, EmptySlabOnePassUnchanged) {
  Slab b(7, 5);
  auto ps = passes(b.s);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_TRUE(ps[0].empty());
  const std::vector<float> before = b.block;
  double accum = 0.0;
  nssl::nssl_2mom_gs(b.s, 1, 10.0f, accum, 0);
  EXPECT_EQ(before, b.block);
}

TEST_F(NsslFrame, GatherCountsAndResume) {
  struct Case {
    int nx, nz, nact;  // the first nact points in scan order are active
    std::vector<int> counts;
  } cases[] = {{10, 50, 500, {500}}, {10, 60, 501, {500, 1}}, {25, 40, 1000, {500, 500}},
               {20, 30, 600, {500, 100}}, {33, 31, 1023, {500, 500, 23}}};
  for (const Case& c : cases) {
    Slab b(c.nx, c.nz);
    int n = 0;
    for (int k = 1; k <= c.nz; ++k)
      for (int i = 1; i <= c.nx; ++i)
        if (n++ < c.nact) b.s.an(i, k, nssl::lc) = 1.0e-4f;
    auto ps = passes(b.s);
    ASSERT_EQ(ps.size(), c.counts.size()) << c.nx << "x" << c.nz;
    std::set<std::pair<int, int>> seen;
    for (size_t j = 0; j < ps.size(); ++j) {
      EXPECT_EQ(static_cast<int>(ps[j].size()), c.counts[j]);
      for (auto pt : ps[j]) EXPECT_TRUE(seen.insert(pt).second);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), c.nact);
  }
}

TEST_F(NsslFrame, ResumeAfterLastColumn) {
  // 20 columns: the 500th active point is (20, 25); the next pass starts at (1, 26).
  Slab b(20, 30);
  for (int k = 1; k <= 30; ++k)
    for (int i = 1; i <= 20; ++i) b.s.an(i, k, nssl::lr) = 1.0e-3f;
  nssl::GatherScan sc;
  static int igs[nssl::ngsmax + 1], kgs[nssl::ngsmax + 1];
  EXPECT_EQ(nssl::nssl_gather(b.s, sc, igs, kgs), 500);
  EXPECT_EQ(igs[500], 20);
  EXPECT_EQ(kgs[500], 25);
  EXPECT_FALSE(sc.done);
  EXPECT_EQ(sc.ixs, 1);
  EXPECT_EQ(sc.kzs, 26);
  EXPECT_EQ(nssl::nssl_gather(b.s, sc, igs, kgs), 100);
  EXPECT_EQ(igs[1], 1);
  EXPECT_EQ(kgs[1], 26);
  EXPECT_TRUE(sc.done);
}

TEST_F(NsslFrame, ActivityTest) {
  Slab b(1, 2);
  auto& s = b.s;
  const float nan = std::nanf("");
  struct Case {
    float t, qv, qc;
    bool active;
  } cases[] = {
      {280.0f, 1.0e-3f, 0.0f, false},
      {280.0f, 0.0f, 2.0e-9f, true},     // cloud above its threshold
      {280.0f, nan, nan, false},        // undefined never qualifies
      {260.0f, 0.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    s.t0(1, 1) = c.t;
    s.an(1, 1, nssl::lv) = c.qv;
    s.an(1, 1, nssl::lc) = c.qc;
    EXPECT_EQ(nssl::nssl_active(s, 1, 1), c.active) << c.t << " " << c.qv << " " << c.qc;
  }
  // supersaturation alone: over ice below freezing, over water otherwise
  const int l = nssl::tabindex(260.0f);
  const float qis = s.pqs(1, 1) * nssl::tabqis(l), qvs = s.pqs(1, 1) * nssl::tabqvs(l);
  s.an(1, 1, nssl::lc) = 0.0f;
  s.t0(1, 1) = 260.0f;
  s.an(1, 1, nssl::lv) = 0.5f * (qis + qvs);
  EXPECT_TRUE(nssl::nssl_active(s, 1, 1));
  const int l2 = nssl::tabindex(275.0f);
  s.t0(1, 1) = 275.0f;
  s.an(1, 1, nssl::lv) = 0.999f * s.pqs(1, 1) * nssl::tabqvs(l2);
  EXPECT_FALSE(nssl::nssl_active(s, 1, 1));
  s.an(1, 1, nssl::lv) = 1.001f * s.pqs(1, 1) * nssl::tabqvs(l2);
  EXPECT_TRUE(nssl::nssl_active(s, 1, 1));
}

TEST_F(NsslFrame, PointStateAndCoefficients) {
  for (int eq : {1, 2}) {
    init(26, eq);
    Slab b(2, 4);
    b.s.an(2, 4, nssl::lc) = 1.0e-3f;
    b.s.an(2, 4, nssl::lr) = 2.0e-3f;
    b.s.t0(2, 4) = 150.0f;  // table index clamps at the low end
    for (int k = 1; k <= 4; ++k) b.s.wz(2, k) = static_cast<float>(k);
    auto p = make_pass();
    p->slab = &b.s;
    p->nx = 2;
    p->nz = 4;
    p->dtp = 5.0f;
    p->ngscnt = 1;
    p->s.igs[1] = 2;
    p->s.kgs[1] = 4;
    nssl::nssl_point_state(*p);
    nssl::nssl_props_load(*p);
    nssl::nssl_thermo_coefs(*p);
    nssl::nssl_props_sizes(*p);
    const auto& s = p->s;
    EXPECT_EQ(s.kgsp[1], 3);  // never above nz - 1
    EXPECT_EQ(s.kgsm[1], 3);
    EXPECT_EQ(s.kgsm2[1], 2);
    EXPECT_FLOAT_EQ(s.wvelg[1], 4.0f);  // wz up to level nz
    EXPECT_FLOAT_EQ(s.wvelgm[1], 3.5f);
    EXPECT_FLOAT_EQ(s.qvsg[1], s.pqsg[1] * nssl::tabqvs(1));
    EXPECT_EQ(s.ltemg[1], 1);
    const float cvm = 717.0f + 1408.5f * 1.0e-3f + 4190.0f * (3.0e-3f);
    if (eq == 1)
      EXPECT_FLOAT_EQ(s.fccg[1], 0.000996016f * s.xlvg[1]);
    else
      EXPECT_FLOAT_EQ(s.fcfg[1], s.xlfg[1] / cvm);
    EXPECT_FLOAT_EQ(s.fcf3[1], s.fcfg[1] / s.pkg[1]);
  }
}

TEST_F(NsslFrame, NumberCleanUp) {
  const float qr = nssl::qxmin(nssl::lr), qh = nssl::qxmin(nssl::lg);
  struct Case {
    float q, c;
    float qout, cout, dqv;
  } cases[] = {{2.0f * qr, 0.0f, 0.0f, 0.0f, 2.0f * qr},        // to vapour
               {2.0f * qr, 5.0f, 2.0f * qr, 5.0f, 0.0f},        // keeps its mass
               {4.0f * qr, -3.0f, 4.0f * qr, 1.0e-9f, 0.0f},    // negative reads 0, then floor
               {0.5f * qr, 7.0f, 0.5f * qr, 7.0f, 0.0f}};       // below threshold keeps number
  for (const Case& c : cases) {
    Slab b(1, 2);
    b.s.an(1, 1, nssl::lr) = c.q;
    b.s.an(1, 1, nssl::lnr) = c.c;
    b.s.an(1, 1, nssl::lg) = 0.5f * qh;
    b.s.an(1, 1, nssl::lnh) = 9.0f;
    auto p = make_pass();
    p->slab = &b.s;
    p->nz = 2;
    p->ngscnt = 1;
    p->s.igs[1] = 1;
    p->s.kgs[1] = 1;
    nssl::nssl_point_state(*p);
    nssl::nssl_props_load(*p);
    EXPECT_FLOAT_EQ(p->x.pq[nssl::lr][1], c.qout);
    EXPECT_FLOAT_EQ(p->x.cx[nssl::lr][1], c.cout);
    EXPECT_FLOAT_EQ(p->x.pq[nssl::lv][1], 1.0e-3f + c.dqv);
    EXPECT_FLOAT_EQ(p->x.cx[nssl::lg][1], 9.0f);
  }
}

namespace {
// A pass of one point with given state for the limiter and update tests.
std::unique_ptr<nssl::NsslPass> one_point(float temg) {
  auto p = make_pass();
  p->ngscnt = 1;
  p->dtp = 10.0f;
  auto& s = p->s;
  s.temg[1] = temg;
  s.ltemg[1] = temg < 273.15f ? 1 : 0;
  s.pkg[1] = 0.9f;
  s.prho[1] = 1.0f;
  s.presg[1] = 70000.0f;
  s.pqsg[1] = 380.0f / 70000.0f;
  s.theta0g[1] = temg / 0.9f;
  s.qvg0[1] = 1.0e-3f;
  s.fccg[1] = 2500.0f;
  s.fcsg[1] = 2830.0f;
  s.fcfg[1] = 330.0f;
  for (int k = nssl::lc; k <= nssl::lhab; ++k) p->x.pdens[k][1] = nssl::xdn0(k);
  return p;
}
}  // namespace

// Thermodynamic coefficients of a point below, near and above freezing against the closed
// forms evaluated outside the model (tests/unit/expected/nssl_thermo.py, 8-byte arithmetic):
// latent heats of vaporisation and fusion, heat capacities of ice and of (supercooled) liquid
// water, vapour diffusivity, thermal conductivity and the ice growth term. A 10 % change of
// any coefficient of these forms moves its value by far more than the tolerance of 1e-5
// (4-byte rounding of a power and a short polynomial); largest measured gap 2e-7.
TEST_F(NsslFrame, ThermodynamicCoefficientsFromTheirClosedForms) {
  init(28);
  struct Case {
    float t, xlv, xlf, cic, cw, dv, ka, ai;
  };
  const Case cases[] = {
      {250.0f, 2558805.43f, 281072.359f, 1947.99735f, 4430.31523f, 2.57209087e-05f, 0.0226224502f, 12359700.3f},
      {268.0f, 2513500.47f, 322955.348f, 2080.67535f, 4265.79592f, 2.94350102e-05f, 0.0239442819f, 10136988.1f},
      {285.0f, 2472158.01f, 333690.625f, 2118.636f, 4291.91021f, 3.31651311e-05f, 0.0251561177f, 8348787.99f},
      {300.0f, 2436699.1f, 333690.625f, 2118.636f, 4493.40408f, 3.66351458e-05f, 0.026197747f, 7053482.27f},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(e.t);
    auto p = one_point(e.t);
    nssl::nssl_thermo_coefs(*p);
    const auto& s = p->s;
    const float got[] = {s.xlvg[1], s.xlfg[1], s.cicg[1], s.cwatg[1], s.dvg[1], s.kairg[1],
                         s.aig[1]};
    const float want[] = {e.xlv, e.xlf, e.cic, e.cw, e.dv, e.ka, e.ai};
    const char* name[] = {"xlvg", "xlfg", "cicg", "cwatg", "dvg", "kairg", "aig"};
    for (int n = 0; n < 7; ++n) EXPECT_NEAR(got[n], want[n], 1.0e-5f * want[n]) << name[n];
  }
}

TEST_F(NsslFrame, LimitersOnSyntheticRates) {
  // no depletion: no limit, however large the production
  {
    auto p = one_point(280.0f);
    p->r.qracw[1] = 1.0f;  // huge; enough cloud water for it
    p->x.pq[nssl::lc][1] = 100.0f;
    p->r.qrcnw[1] = 0.0f;
    nssl::nssl_limits(*p);
    EXPECT_FLOAT_EQ(p->r.pqrwi[1], 1.0f);
    EXPECT_FLOAT_EQ(p->r.pqrwd[1], 0.0f);
  }
  // snow from 0 with production P and larger sinks ends at 0
  {
    auto p = one_point(260.0f);
    p->x.pq[nssl::ls][1] = 0.0f;
    p->r.qsdpv[1] = 1.0e-6f;    // P
    p->r.qhacs[1] = 5.0e-6f;    // sink
    p->r.qssbv[1] = -2.0e-6f;   // sublimation
    nssl::nssl_limits(*p);
    const auto& r = p->r;
    EXPECT_NEAR(0.0f + (r.pqswi[1] + r.pqswd[1]) * p->dtp, 0.0f, 1e-12f);
    // the vapour total sees the scaled sublimation
    EXPECT_FLOAT_EQ(r.pqwvi[1], -r.qssbv[1]);
  }
  // droplet-number limit r cuts the ice gain by ltemg (1 - r)(cwfrz + cwctfz)
  {
    auto p = one_point(260.0f);
    p->x.cx[nssl::lc][1] = 1.0e6f;
    p->r.cwfrz[1] = 3.0e5f;
    p->r.cwctfz[1] = 1.0e5f;
    p->r.ccacw[1] = 4.0e5f;  // depletion 8e5/s over 10 s against 1e6
    nssl::nssl_limits(*p);
    const float rr = -1.0e6f / (-8.0e5f * 10.0f);
    EXPECT_FLOAT_EQ(p->r.pccwd[1], -1.0e5f);
    EXPECT_FLOAT_EQ(p->r.pccii[1], 4.0e5f - (1.0f - rr) * 4.0e5f);
    EXPECT_FLOAT_EQ(p->r.cwfrz[1], 3.0e5f * rr);
  }
}

TEST_F(NsslFrame, MassTotalsSumToZero) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0e-5f);
  for (int ptype : {26, 27}) {
    init(ptype);
    for (int trial = 0; trial < 200; ++trial) {
      auto p = one_point(trial % 2 ? 260.0f : 280.0f);
      auto& r = p->r;
      for (int k = nssl::lc; k <= nssl::lhab; ++k) p->x.pq[k][1] = trial % 3 ? u(gen) : 0.0f;
      const bool cold = trial % 2;
      p->e.ismlr[1] = cold && trial % 5 == 0;
      p->e.ismlsr[1] = cold && trial % 7 == 0;
      // gains positive, melting, shedding and sublimation negative
#define SET(n) r.n[1] = u(gen);
#define NEG(n) r.n[1] = -u(gen);
      SET(qrcev) NEG(qrcev)
      NEG(qssbv) NEG(qhsbv) NEG(qisbv) SET(qiint) SET(qidpv) SET(qsdpv) SET(qhdpv)
      SET(qiacw) SET(qwfrz) SET(qwctfz) SET(qracw) SET(qsacw) SET(qrcnw) SET(qhacw)
      SET(qsplg) SET(qscnvi) SET(qscni) SET(qraci) SET(qsaci) SET(qhaci) SET(qhcni)
      NEG(qsmlr) NEG(qhmlr) NEG(qsshr) NEG(qhshr) SET(qiacr) SET(qrfrz) SET(qsacr) SET(qhacr)
      SET(qiacrf) SET(qiacrs) SET(qrfrzf) SET(qrfrzs) SET(qracs) SET(qhacs) SET(qhcns)
#undef SET
#undef NEG
      r.qiacr[1] = r.qiacrf[1] + r.qiacrs[1];  // frozen rain goes to graupel or snow
      r.qrfrz[1] = r.qrfrzf[1] + r.qrfrzs[1];
      if (trial % 4 == 1) r.qrcev[1] = -3.0e-5f;  // rain limiter acts
      nssl::nssl_limits(*p);
      const double sum = double(r.pqwvi[1]) + r.pqwvd[1] + r.pqcwi[1] + r.pqcwd[1] + r.pqcii[1] +
                         r.pqcid[1] + r.pqrwi[1] + r.pqrwd[1] + r.pqswi[1] + r.pqswd[1] +
                         r.pqhwi[1] + r.pqhwd[1] + r.pqhli[1] + r.pqhld[1];
      EXPECT_NEAR(sum, 0.0, 1e-10) << trial;
      for (int k : {nssl::lc, nssl::lr}) {
        const float tot = k == nssl::lc ? r.pqcwi[1] + r.pqcwd[1] : r.pqrwi[1] + r.pqrwd[1];
        EXPECT_GE(p->x.pq[k][1] + tot * p->dtp, -1e-10f) << trial << " " << k;
      }
    }
  }
}

TEST_F(NsslFrame, IceAboveMeltingPointMelts) {
  auto p = one_point(273.16f);
  p->x.pq[nssl::li][1] = 1.0e-4f;
  p->x.cx[nssl::li][1] = 1.0e5f;
  p->x.cx[nssl::lc][1] = 1.0e8f;
  nssl::nssl_limits(*p);
  nssl::nssl_update(*p);
  EXPECT_FLOAT_EQ(p->x.pq[nssl::lc][1], 1.0e-4f);
  EXPECT_FLOAT_EQ(p->x.cx[nssl::lc][1], 1.0e8f + 1.0e5f);
  EXPECT_EQ(p->x.pq[nssl::li][1], 0.0f);
  EXPECT_EQ(p->x.cx[nssl::li][1], 0.0f);
  EXPECT_FLOAT_EQ(p->s.dthetag[1], -1.0e-4f * 330.0f / 0.9f);
}

TEST_F(NsslFrame, RainEvaporationCoolsAndMoistens) {
  // A rain evaporation rate e over dt = 10 s: vapour gains and rain loses e dt, theta falls by
  // fccg e dt / pkg (fccg = 2500, pkg = 0.9). With less rain than e dt the limiter cuts the
  // rate to the rain present, and the cooling with it. Values by hand.
  struct Row {
    const char* what;
    float qr, e, moved;  // rain, rate (kg/kg/s), vapour gained over the step
  } rows[] = {{"ample rain", 1.0e-3f, -2.0e-6f, 2.0e-5f},
              {"rain limited to what is there", 1.0e-5f, -2.0e-6f, 1.0e-5f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto p = one_point(285.0f);
    p->x.pq[nssl::lr][1] = r.qr;
    p->r.qrcev[1] = r.e;
    nssl::nssl_limits(*p);
    nssl::nssl_update(*p);
    EXPECT_NEAR(p->s.dqvg[1], r.moved, 1e-5f * r.moved);
    EXPECT_NEAR(p->x.pq[nssl::lr][1], r.qr - r.moved, 1e-4f * r.moved);
    EXPECT_NEAR(p->s.dthetag[1], -2500.0f * r.moved / 0.9f, 1e-4f * 2500.0f * r.moved);
  }
}

TEST_F(NsslFrame, RainLimiterCountsProduction) {
  // Rain mass limiter: where qr + (P + D) dt < 0 the sinks are scaled by
  // r = -(qr + P dt)/(D dt), so the rain left after the step is 0 and the evaporation, scaled
  // with the other sinks, carries r times its vapour. dt = 10 s; values by hand:
  //   1: 1e-5 + (1e-6 - 5e-6) 10 < 0, r = 2e-5/5e-5 = 0.4 (a rule without P gives 0.2)
  //   2: P balances D: no limit
  //   3: 260 K, sinks qiacr 3e-6, qhacr 2e-6, qrcev -1e-6: r = 3e-5/6e-5 = 0.5
  struct Row {
    const char* what;
    float t, qr, qracw, qrcev, qiacr, qhacr;
    float r, qrafter;
  } rows[] = {{"evaporation beyond rain and production", 280.0f, 1.0e-5f, 1.0e-6f, -5.0e-6f, 0, 0, 0.4f, 0},
              {"production balances evaporation", 280.0f, 1.0e-5f, 5.0e-6f, -5.0e-6f, 0, 0, 1.0f, 1.0e-5f},
              {"three sinks below freezing", 260.0f, 2.0e-5f, 1.0e-6f, -1.0e-6f, 3.0e-6f, 2.0e-6f, 0.5f, 0}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    auto p = one_point(w.t);
    p->x.pq[nssl::lc][1] = 1.0e-3f;  // ample cloud: the cloud limiter stays out
    p->x.pq[nssl::lr][1] = w.qr;
    p->r.qracw[1] = w.qracw;
    p->r.qrcev[1] = w.qrcev;
    p->r.qiacr[1] = w.qiacr;
    p->r.qhacr[1] = w.qhacr;
    nssl::nssl_limits(*p);
    const auto& r = p->r;
    EXPECT_NEAR(r.qrcev[1], w.r * w.qrcev, 1e-6f * std::fabs(w.qrcev));
    EXPECT_NEAR(r.qiacr[1], w.r * w.qiacr, 1e-6f * w.qiacr);
    EXPECT_NEAR(r.qhacr[1], w.r * w.qhacr, 1e-6f * w.qhacr);
    EXPECT_NEAR(r.pqwvi[1], -w.r * w.qrcev, 1e-6f * std::fabs(w.qrcev));
    nssl::nssl_update(*p);
    EXPECT_NEAR(p->x.pq[nssl::lr][1], w.qrafter, 5e-12f);  // 2 ulp of 2e-5
    EXPECT_NEAR(p->s.dqvg[1], -10.0f * w.r * w.qrcev, 1e-6f * 10.0f * std::fabs(w.qrcev));
  }
  // rain number: the limiter cuts the depletion to the number present and keeps the
  // production: 100 m^-3 against -50 s^-1 over 10 s, r = 0.2, 50 left with crcnw = 5
  auto p = one_point(280.0f);
  p->x.pq[nssl::lr][1] = 1.0e-3f;
  p->x.cx[nssl::lr][1] = 100.0f;
  p->r.crcnw[1] = 5.0f;
  p->r.crcev[1] = -50.0f;
  nssl::nssl_limits(*p);
  EXPECT_FLOAT_EQ(p->r.crcev[1], -10.0f);
  EXPECT_FLOAT_EQ(p->r.pcrwd[1], -10.0f);
  nssl::nssl_update(*p);
  EXPECT_NEAR(p->x.cx[nssl::lr][1], 50.0f, 1e-4f);
}

TEST_F(NsslFrame, OneMomentHomogeneousFreezing) {
  init(28);
  struct Case {
    float t, f;
  } cases[] = {{235.14f, (236.15f - 235.14f) * 0.25f}, {232.15f, 1.0f}, {230.0f, 1.0f},
               {235.15f, 0.0f}};
  for (const Case& c : cases) {
    auto p = one_point(c.t);
    p->x.pq[nssl::lc][1] = 1.0e-4f;
    p->x.pq[nssl::li][1] = 0.0f;
    nssl::nssl_limits(*p);
    nssl::nssl_update(*p);
    EXPECT_NEAR(p->x.pq[nssl::li][1], c.f * 1.0e-4f, 5e-9f) << c.t;
    EXPECT_NEAR(p->x.pq[nssl::lc][1] + p->x.pq[nssl::li][1], 1.0e-4f, 1e-10f) << c.t;
  }
  EXPECT_NEAR(cases[0].f, 0.2525f, 1e-5f);
}

TEST_F(NsslFrame, ScatterKeepsNegativeOffset) {
  Slab b(2, 3);
  b.s.an(2, 2, nssl::lr) = -1.0e-6f;
  b.s.an(2, 2, nssl::lc) = 1.0e-4f;
  b.s.an(2, 2, nssl::lnc) = 1.0e8f;
  auto p = make_pass();
  p->slab = &b.s;
  p->nz = 3;
  p->dtp = 10.0f;
  p->ngscnt = 1;
  p->s.igs[1] = 2;
  p->s.kgs[1] = 2;
  nssl::nssl_point_state(*p);
  nssl::nssl_props_load(*p);
  nssl::nssl_thermo_coefs(*p);
  nssl::nssl_props_sizes(*p);
  p->r.zero();
  p->r.qrcnw[1] = 2.0e-7f;  // 2e-6 of rain from cloud in 10 s
  nssl::nssl_limits(*p);
  nssl::nssl_update(*p);
  nssl::nssl_scatter(*p);
  EXPECT_NEAR(b.s.an(2, 2, nssl::lr), 1.0e-6f, 1e-12f);
  EXPECT_NEAR(b.s.an(2, 2, nssl::lc), 1.0e-4f - 2.0e-6f, 1e-11f);
}

TEST_F(NsslFrame, SaturationAdjustment) {
  init(28);
  // above freezing: liquid only
  {
    auto p = one_point(290.0f);
    p->s.qvg0[1] = 1.02f * p->s.pqsg[1] * nssl::tabqvs(nssl::tabindex(290.0f));
    p->x.pq[nssl::li][1] = 1.0e-4f;
    nssl::nssl_satadj(*p);
    EXPECT_GT(p->x.pq[nssl::lc][1], 0.0f);
    EXPECT_FLOAT_EQ(p->x.pq[nssl::li][1], 1.0e-4f);
    EXPECT_NEAR(p->x.pq[nssl::lv][1] / p->s.qvsg[1], 1.0f, 2e-3f);
  }
  // at 235.15 K with ice: ice only
  {
    auto p = one_point(235.15f);
    p->s.qvg0[1] = 5.0e-4f;
    p->x.pq[nssl::li][1] = 1.0e-5f;
    nssl::nssl_satadj(*p);
    EXPECT_EQ(p->x.pq[nssl::lc][1], 0.0f);
    EXPECT_GT(p->x.pq[nssl::li][1], 1.0e-5f);
    EXPECT_NEAR(p->x.pq[nssl::lv][1] + p->x.pq[nssl::li][1], 5.0e-4f + 1.0e-5f, 1e-9f);
  }
  // too little condensate to saturate: all gone, still subsaturated
  {
    auto p = one_point(280.0f);
    p->s.qvg0[1] = 1.0e-3f;
    p->x.pq[nssl::lc][1] = 1.0e-5f;
    nssl::nssl_satadj(*p);
    EXPECT_EQ(p->x.pq[nssl::lc][1], 0.0f);
    EXPECT_FLOAT_EQ(p->x.pq[nssl::lv][1], 1.0e-3f + 1.0e-5f);
    EXPECT_LT(p->x.pq[nssl::lv][1], p->s.qvsg[1]);
  }
  // excess vapour without ice at 230 K: the ice share lands in cloud ice, water kept
  {
    auto p = one_point(230.0f);
    p->s.qvg0[1] = 5.0e-4f;
    nssl::nssl_satadj(*p);
    EXPECT_GT(p->x.pq[nssl::li][1], 0.0f);
    EXPECT_NEAR(p->x.pq[nssl::lv][1] + p->x.pq[nssl::li][1] + p->x.pq[nssl::lc][1], 5.0e-4f, 1e-9f);
  }
}

TEST_F(NsslFrame, SaturationAdjustmentInsideTheShareRamp) {
  // Between 235.15 and 273.15 K the excess vapour goes to cloud water and cloud ice in the
  // shares fw = (T - 233.15)/20 and 1 - fw, by the liquid, ice or mixed linearisation; two
  // passes. Expected from tests/unit/expected/nssl_rules.py (the formulas, 8-byte, with the
  // table entries and the temperature in 4 bytes). Tolerances: the table entries are 4-byte
  // exp() values (relative error up to 2e-6), so a saturated vapour of 7e-4 is known to 2e-9,
  // the heating to 2500/0.9 times that.
  init(28);
  struct Row {
    const char* what;
    float t, qv, qc, qi;              // start
    float qc1, qi1, qv1, dtheta;      // after
  } rows[] = {
      {"vapour only at 243.15 K: half to ice", 243.1500f, 5.000e-04f, 0.0f, 0.0f,
       5.00413793e-05f, 4.93830751e-05f, 4.00575546e-04f, 2.9428617e-01f},
      {"cloud and ice at 248 K", 248.0000f, 7.000e-04f, 2.000e-05f, 1.000e-05f,
       4.49653549e-05f, 2.09982886e-05f, 6.64036356e-04f, 1.0393172e-01f},
      {"ice only at 240 K: ice form, then mixed", 240.0000f, 3.600e-04f, 0.0f, 2.000e-05f,
       1.21396174e-05f, 9.38678328e-05f, 2.73992550e-04f, 2.6599446e-01f},
      {"subsaturated at 250 K: cloud, then ice, goes", 250.0000f, 6.970e-04f, 2.000e-06f, 8.000e-06f,
       2.47718366e-05f, 6.45749563e-06f, 6.75770668e-04f, 5.8404782e-02f}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    auto p = one_point(w.t);
    p->s.qvg0[1] = w.qv;
    p->x.pq[nssl::lc][1] = w.qc;
    p->x.pq[nssl::li][1] = w.qi;
    nssl::nssl_satadj(*p);
    EXPECT_NEAR(p->x.pq[nssl::lc][1], w.qc1, 2e-9f);
    EXPECT_NEAR(p->x.pq[nssl::li][1], w.qi1, 2e-9f);
    EXPECT_NEAR(p->x.pq[nssl::lv][1], w.qv1, 2e-9f);
    EXPECT_NEAR(p->s.dthetag[1], w.dtheta, 6e-6f);
  }
}

namespace {
// One cloudy point (2, 2) of a 3 x 4 slab at temperature t with vapour at ratio sat of
// saturation; the slab's other points are dry.
struct NcCase {
  Slab b{3, 4};
  float qvs;
  NcCase(float t, float sat, float qc, float nc, float qr = 0.0f, float nr = 0.0f, float w = 1.0f) {
    auto& s = b.s;
    s.t0(2, 2) = t;
    s.an(2, 2, nssl::lt) = t / s.p2(2, 2);
    qvs = s.pqs(2, 2) * nssl::tabqvs(nssl::tabindex(t));
    s.an(2, 2, nssl::lv) = sat * qvs;
    s.an(2, 2, nssl::lc) = qc;
    s.an(2, 2, nssl::lnc) = nc;
    s.an(2, 2, nssl::lr) = qr;
    s.an(2, 2, nssl::lnr) = nr;
    if (nssl::lccn > 1) s.an(2, 2, nssl::lccn) = 1.0e9f;
    for (int k = 1; k <= 4; ++k) s.wz(2, k) = w;
  }
  float water() const {
    return b.s.an(2, 2, nssl::lv) + b.s.an(2, 2, nssl::lc) + b.s.an(2, 2, nssl::lr);
  }
};
}  // namespace

TEST_F(NsslFrame, NucondBranches) {
  const float qcmin = nssl::qxmin(nssl::lc);
  {  // ssg = 0: evaporation branch
    NcCase c(285.0f, 1.0f, 1.0e-4f, 1.0e8f);
    c.b.s.an(2, 2, nssl::lv) = 0.9f * c.qvs;
    const float w0 = c.water();
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_LT(c.b.s.an(2, 2, nssl::lc), 1.0e-4f);
    EXPECT_NEAR(c.water(), w0, 1e-9f);
  }
  {  // 0.4 % without usable cloud: nothing condenses, number limited by the mass
    NcCase c(285.0f, 1.004f, 0.5f * qcmin, 1.0e12f);
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_EQ(c.b.s.an(2, 2, nssl::lc), 0.0f);  // below qxmin: cleaned to vapour
    EXPECT_EQ(c.b.s.an(2, 2, nssl::lnc), 0.0f);
  }
  {  // new cloud at 1 % with updraught: droplets activated, water kept
    NcCase c(285.0f, 1.01f, 0.0f, 0.0f);
    const float w0 = c.water();
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_GT(c.b.s.an(2, 2, nssl::lc), 0.0f);
    EXPECT_GT(c.b.s.an(2, 2, nssl::lnc), 0.0f);
    EXPECT_NEAR(c.water(), w0, 1e-9f);
  }
  {  // existing cloud, 0.5 %: sub-stepped growth towards saturation, water kept
    NcCase c(285.0f, 1.005f, 5.0e-4f, 1.0e8f, 1.0e-3f, 1.0e3f);
    const float w0 = c.water();
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_GT(c.b.s.an(2, 2, nssl::lc), 5.0e-4f);
    EXPECT_GT(c.b.s.an(2, 2, nssl::lr), 1.0e-3f);
    EXPECT_NEAR(c.water(), w0, 2e-9f);
  }
  {  // vapour above 1.9 qvsg condenses down to 90 %
    NcCase c(285.0f, 1.95f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f);
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    const float t = c.b.s.an(2, 2, nssl::lt) * c.b.s.p2(2, 2);
    const float qs = c.b.s.pqs(2, 2) * nssl::tabqvs(nssl::tabindex(t));
    EXPECT_LE(c.b.s.an(2, 2, nssl::lv), 1.905f * qs);
  }
  {  // rain without number gets the largest volume
    NcCase c(285.0f, 0.99f, 0.0f, 0.0f, 1.0e-3f, 0.0f);
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_FLOAT_EQ(c.b.s.an(2, 2, nssl::lnr), 1.0e-3f * 1.0f / (1000.0f * nssl::xvmx(nssl::lr)));
  }
  {  // 233.15 K is not gathered: the cloud stays as it is
    NcCase c(233.15f, 1.2f, 1.0e-4f, 1.0e8f);
    const float qv = c.b.s.an(2, 2, nssl::lv);
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_EQ(c.b.s.an(2, 2, nssl::lv), qv);
    EXPECT_EQ(c.b.s.an(2, 2, nssl::lc), 1.0e-4f);
  }
}

TEST_F(NsslFrame, NucondCleanUp) {
  Slab b(4, 2);
  auto& s = b.s;
  s.an(1, 1, nssl::lc) = nssl::qxmin(nssl::lc);
  s.an(1, 1, nssl::lnc) = 1.0e6f;
  s.an(2, 1, nssl::lr) = nssl::qxmin(nssl::lr);
  s.an(2, 1, nssl::lnr) = 10.0f;
  s.an(3, 1, nssl::ls) = 1.0e-4f;  // numberless
  s.an(4, 1, nssl::lg) = 1.0e-3f;
  s.an(4, 1, nssl::lnh) = 1.0e3f;
  nssl::nucond_cleanup(s, false);
  EXPECT_EQ(s.an(1, 1, nssl::lc), 0.0f);
  EXPECT_FLOAT_EQ(s.an(1, 1, nssl::lv), 1.0e-3f + nssl::qxmin(nssl::lc));
  EXPECT_EQ(s.an(2, 1, nssl::lr), nssl::qxmin(nssl::lr));
  EXPECT_EQ(s.an(3, 1, nssl::ls), 0.0f);
  EXPECT_FLOAT_EQ(s.an(3, 1, nssl::lv), 1.0e-3f + 1.0e-4f);
  EXPECT_FLOAT_EQ(s.an(4, 1, nssl::lg), 1.0e-3f);
  // one-moment form: only the clean-up runs
  init(28);
  Slab c(2, 2);
  c.s.an(1, 1, nssl::lr) = 0.5f * nssl::qxmin(nssl::lr);
  c.s.an(2, 1, nssl::lv) = 0.1f;  // far supersaturated, yet no condensation
  const float t0 = c.s.t0(2, 1);
  nssl::nucond(c.s, 1, 5.0f, 0, 0);
  EXPECT_EQ(c.s.an(1, 1, nssl::lr), 0.0f);
  EXPECT_EQ(c.s.an(2, 1, nssl::lv), 0.1f);
  EXPECT_EQ(c.s.t0(2, 1), t0);
}

// Graupel and hail volumes and numbers after the clean-up, air density 1: a missing volume
// from the species' density (graupel rho_qh, hail midway between 500 and 900), and for
// exponential graupel (shape at most 0.1) the number raised to keep the intercept
// N (pi rho_x N / (rho q))^(1/3) at 0.01, i.e. N = (0.01 / (pi rho_x / (rho q))^(1/3))^(3/4).
// Hand values; tolerance 4-byte roots and powers.
TEST_F(NsslFrame, NucondGraupelVolume) {
  init(27);
  ASSERT_GT(nssl::lvh, 1);
  ASSERT_GT(nssl::lvhl, 1);
  ASSERT_EQ(nssl::xdnmn(nssl::lhl), 500.0f);
  ASSERT_EQ(nssl::xdnmx(nssl::lhl), 900.0f);
  const double k = std::cbrt(3.14159 * 500.0 / 1.0e-3);  // intercept N^(4/3) k
  const float n_floor = std::pow(0.01 / k, 0.75);         // 8.937e-4
  const float n_below = std::pow(0.0098 / k, 0.75), n_above = std::pow(0.0105 / k, 0.75);
  struct Row {
    const char* what;
    int sl, lnum, lv;
    float q, n, v, alpha, v1, n1;
  } rows[] = {
      {"graupel without volume", nssl::lg, nssl::lnh, nssl::lvh, 1e-3f, 1e3f, 0.0f, 0.0f, 1e-3f / nssl::rho_qh, 1e3f},
      {"hail without volume", nssl::lhl, nssl::lnhl, nssl::lvhl, 1e-3f, 1e3f, 0.0f, 0.0f, 1e-3f / 700.0f, 1e3f},
      {"exponential graupel of density 500, few particles", nssl::lg, nssl::lnh, nssl::lvh, 1e-3f, 1e-4f, 2e-6f, 0.0f, 2e-6f, n_floor},
      {"graupel of intercept 0.0098 raised", nssl::lg, nssl::lnh, nssl::lvh, 1e-3f, n_below, 2e-6f, 0.0f, 2e-6f, n_floor},
      {"graupel of intercept 0.0105 kept", nssl::lg, nssl::lnh, nssl::lvh, 1e-3f, n_above, 2e-6f, 0.0f, 2e-6f, n_above},
      {"graupel of shape 0.105 keeps its number", nssl::lg, nssl::lnh, nssl::lvh, 1e-3f, 1e-4f, 2e-6f, 0.105f, 2e-6f, 1e-4f},
  };
  const float alphah = nssl::alphah;
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    nssl::alphah = w.alpha;
    Slab b(1, 2);
    b.s.an(1, 1, w.sl) = w.q;
    b.s.an(1, 1, w.lnum) = w.n;
    b.s.an(1, 1, w.lv) = w.v;
    nssl::nucond_cleanup(b.s, false);
    EXPECT_NEAR(b.s.an(1, 1, w.lv), w.v1, 1e-6f * w.v1);
    EXPECT_NEAR(b.s.an(1, 1, w.lnum), w.n1, 1e-5f * w.n1);
  }
  nssl::alphah = alphah;
}

TEST_F(NsslFrame, NucondPassesTakeEveryPointOnce) {
  // cloud in dry air at the first nact points in scan order: each is gathered once (the
  // gathered count is the active count) and its cloud evaporates; the rest stay as they are
  struct Case {
    int nx, nz, nact;
  } cases[] = {{10, 50, 500}, {10, 60, 501}, {20, 30, 500}, {20, 30, 600}, {33, 31, 1023}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.nz) + " " + std::to_string(c.nact));
    Slab b(c.nx, c.nz);
    int n = 0;
    for (int k = 1; k <= c.nz; ++k)
      for (int i = 1; i <= c.nx; ++i)
        if (n++ < c.nact) {
          b.s.an(i, k, nssl::lc) = 1.0e-4f;
          b.s.an(i, k, nssl::lnc) = 1.0e8f;
        }
    nssl::nssl_profile = nssl::NsslProfile{};
    nssl::nssl_profile.on = true;
    nssl::nucond_2mom(b.s, 5.0f, false);
    nssl::nssl_profile.on = false;
    EXPECT_EQ(nssl::nssl_profile.cond_points, c.nact);
    n = 0;
    for (int k = 1; k <= c.nz; ++k)
      for (int i = 1; i <= c.nx; ++i) {
        if (n++ < c.nact)
          EXPECT_LT(b.s.an(i, k, nssl::lc), 1.0e-4f) << i << " " << k;
        else
          EXPECT_EQ(b.s.an(i, k, nssl::lc), 0.0f) << i << " " << k;
      }
  }
}

TEST_F(NsslFrame, NucondDropletSizesAndActivationGates) {
  {  // cloud without droplets gets 10 micrometre droplets (at saturation nothing condenses)
    NcCase c(285.0f, 1.0f, 1.0e-4f, 0.0f);
    nssl::nucond(c.b.s, 1, 5.0f, 0, 0);
    EXPECT_FLOAT_EQ(c.b.s.an(2, 2, nssl::lnc), 1.0e-4f * 1.0f / 5.2359874e-13f);
  }
  // activation in existing cloud, supersaturated by 1 % in an updraught: only above the
  // lowest level and with neither neighbour at 238 % or more
  struct Row {
    const char* what;
    int k;           // level of the cloudy point
    float neighbour;  // saturation ratio of the level above (0: as the air around)
    bool activates;
  } rows[] = {{"level 2", 2, 0.0f, true},
              {"lowest level", 1, 0.0f, false},
              {"neighbour above at 240 %", 2, 3.4f, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NcCase c(285.0f, 1.0f, 0.0f, 0.0f);
    auto& s = c.b.s;
    s.an(2, 2, nssl::lv) = 1.0e-3f;
    s.t0(2, r.k) = 285.0f;
    s.an(2, r.k, nssl::lt) = 285.0f / s.p2(2, r.k);
    s.an(2, r.k, nssl::lv) = 1.01f * c.qvs;
    s.an(2, r.k, nssl::lc) = 5.0e-4f;
    s.an(2, r.k, nssl::lnc) = 1.0e8f;
    s.an(2, r.k, nssl::lccn) = 1.0e9f;
    if (r.neighbour > 0.0f) {
      s.t0(2, r.k + 1) = 285.0f;
      s.an(2, r.k + 1, nssl::lt) = 285.0f / s.p2(2, r.k + 1);
      s.an(2, r.k + 1, nssl::lv) = r.neighbour * c.qvs;
    }
    nssl::nucond(s, 1, 5.0f, 0, 0);
    if (r.activates)
      EXPECT_GT(s.an(2, r.k, nssl::lnc), 1.0e8f);
    else
      EXPECT_EQ(s.an(2, r.k, nssl::lnc), 1.0e8f);
    EXPECT_GT(s.an(2, r.k, nssl::lc), 5.0e-4f);  // the cloud grows all the same
  }
}

// Condensation of one point in its three regimes against tests/unit/expected/nssl_nucond.py
// (the evaporation, 0.4 % new-cloud and sub-stepped growth formulas, 8-byte; only the
// table-picking temperature chain and the table entries in 4 bytes). Tolerances: cloud water
// and number 2e-5 relative (4-byte saturation ratios in the sub-steps, 6e-6 of S - 1) plus
// 4e-9 kg/kg (the excess over saturation is a difference of 0.011 vapours, 4-byte step 9e-10);
// potential temperature 1e-4 K (4-byte step of 300 K is 3e-5). Largest gaps measured: cloud
// water 2e-6 relative (1.5e-9 kg/kg in new cloud), number the same, potential temperature
// 1.4e-5 K.
TEST_F(NsslFrame, NucondRatesFromTheirFormulas) {
  struct Row {
    const char* what;
    float t, sat, qc, nc, w;
    double qc1, nc1, dth;  // nc1 < 0: number not checked
    int eqtset = 1;        // 2: heating by (L - Rv T) / cv of moist air
  } rows[] = {
      {"evaporation 285 K", 285.0f, 0.9f, 1.0e-3f, 1.0e8f, 1.0f, 0.0006080774025447367, -1.0,
       -1.0266323931193735},
      {"evaporation 250 K", 250.0f, 0.8f, 5.0e-4f, 1.0e8f, 1.0f, 0.0003741770415735061, -1.0,
       -0.3411423080147182},
      {"new cloud 285 K at 1 %", 285.0f, 1.01f, 0.0f, 0.0f, 10.0f, 2.3221708477319817e-05,
       86621477.13760358, 0.06082874093299141},
      {"new cloud 285 K at 0.42 %", 285.0f, 1.0042f, 0.0f, 0.0f, 10.0f, 7.174877143479549e-07,
       2676368.35186366, 0.001879442864477521},
      {"new cloud 255 K at 2 %", 255.0f, 1.02f, 0.0f, 0.0f, 10.0f, 1.4654405005502362e-05,
       54663773.31319488, 0.03953423883388645},
      {"new cloud 285 K at 1 %, moist heat capacity", 285.0f, 1.01f, 0.0f, 0.0f, 10.0f, 1.170826251651215e-05,
       43674090.340323344, 0.03980802022166062, 2},
      {"growth 285 K at 1 %", 285.0f, 1.01f, 8.0e-6f, 2.0e6f, 0.0f, 8.0e-6 + 1.116529686016099e-06,
       2.0e6, 0.0029247242975684075},
      {"growth 255 K at 2 %", 255.0f, 1.02f, 2.0e-5f, 1.0e7f, 0.0f, 2.0e-5 + 1.8797330762102767e-06,
       1.0e7, 0.005071090661882908},
      {"growth 285 K at 0.1 %, many droplets", 285.0f, 1.001f, 1.0e-4f, 1.0e8f, 0.0f,
       1.0e-4 + 2.282008468599534e-06, 1.0e8, 0.005977669648161682},
      {"growth 285 K at 0.47 % in an updraught: no droplets activated below 0.5 %", 285.0f, 1.0047f,
       8.0e-6f, 2.0e6f, 1.0f, 8.0e-6 + 5.328510384471223e-09, 2.0e6, 1.3957912616650169e-05},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    init(26, r.eqtset);
    NcCase c(r.t, r.sat, r.qc, r.nc, 0.0f, 0.0f, r.w);
    auto& s = c.b.s;
    const float th0 = s.an(2, 2, nssl::lt), w0 = c.water();
    if (r.qc == 0.0f) {  // the droplet-size bound takes the number, not the updraught law
      const float cn = nssl::ccne0 *
                       std::pow(std::fmax(nssl::cwccn / nssl::rho00, 1.0e9f), 2.0f / (nssl::cck + 2.0f)) *
                       std::pow(r.w, nssl::cnexp);
      ASSERT_GT(std::fmin(cn, nssl::cwccn / nssl::rho00), 2.0 * r.nc1);
    }
    nssl::nucond(s, 1, 5.0f, 0, 0);
    const double rel = 2e-5 + 4e-9 / r.qc1;
    EXPECT_NEAR(s.an(2, 2, nssl::lc), r.qc1, rel * r.qc1);
    if (r.nc1 >= 0.0) EXPECT_NEAR(s.an(2, 2, nssl::lnc), r.nc1, rel * r.nc1);
    EXPECT_NEAR(s.an(2, 2, nssl::lt) - th0, r.dth, 1e-4);
    EXPECT_NEAR(c.water(), w0, 2e-9f);
  }
  init(26);
}
