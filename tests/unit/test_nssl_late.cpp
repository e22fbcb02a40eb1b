// NSSL rate step, point fixtures: rimed snow into graupel, the heat-transfer limit on rain
// freezing, rain evaporation, rime splintering and primary ice nucleation at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"
#include "microphysics/startup.hpp"
#include "nssl_test_init.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;

namespace {

void init(int ptype) { nssl_test_init(ptype); }

// One pass of n points at temperature t; species filled by put().
struct Pass {
  std::unique_ptr<nssl::NsslPass> p = std::make_unique<nssl::NsslPass>();
  Pass(int n, float t, float dtp = 1.0f) {
    nssl::NsslPass& q = *p;
    q.ngscnt = n;
    q.dtp = dtp;
    q.r.zero();
    for (int m = 1; m <= n; ++m) {
      q.s.prho[m] = 1.0f;
      q.s.prhoinv[m] = 1.0f;
      set_t(m, t);
      for (int k = 3; k <= 8; ++k) {
        q.x.pdens[k][m] = k == nssl::lc || k == nssl::lr ? 1000.0f : 900.0f;
        q.x.pq[k][m] = 0.0f;
      }
      q.x.pdens[nssl::ls][m] = 100.0f;
      q.x.cxi0[m] = 0.0f;
      q.s.t7g[m] = 0.0f;
    }
  }
  void set_t(int m, float t) {
    p->s.temg[m] = t;
    p->s.temcg[m] = t - 273.15f;
  }
  void set_rho(int m, float rho) {
    p->s.prho[m] = rho;
    p->s.prhoinv[m] = 1.0f / rho;
  }
  // species k at point m: mass q, number c, diameter d (every weighting), fall speed v;
  // losses capped at a tenth per step
  void put(int m, int k, float q, float c, float d, float v) {
    nssl::NsslParticles& x = p->x;
    x.pq[k][m] = q;
    x.cx[k][m] = c;
    for (int w = 0; w < 3; ++w) x.xdia[w][k][m] = d, x.pvt[w][k][m] = v;
    x.xdia[1][k][m] = d * d;
    x.xv[k][m] = 0.5235988f * d * d * d;
    x.pmass[k][m] = x.xv[k][m] * x.pdens[k][m];
    x.qxmxd[k][m] = 0.1f * q / p->dtp;
    if (k == nssl::lr) x.qrmxd[m] = 0.1f * q / p->dtp;
  }
  nssl::NsslPass& operator*() { return *p; }
  nssl::NsslRates& r() { return p->r; }
};

// ---------------------------------------------------------------- snow into graupel

TEST(NsslSnowToGraupel, TwoMomentTemperatureAndRimingGates) {
  init(27);
  // riming vs deposition, with light and with heavy snow crystals
  struct Row {
    float t, qsacw, qsdpv, dsnow;
    bool converts;
  } const rows[] = {
      {273.0f, 1e-6f, 0.0f, 2.0e-3f, false},   // 273.0 K itself: no conversion
      {272.99f, 1e-6f, 0.0f, 2.0e-3f, true},   // just below
      {263.15f, 1e-6f, 2e-6f, 1.0e-4f, false},  // deposition wins, crystals too light
      {263.15f, 1e-6f, 2e-6f, 5.0e-3f, true},   // deposition wins, crystals heavy enough
      {263.15f, 0.0f, 0.0f, 2.0e-3f, false},    // no riming
      {263.15f, 1e-6f, 0.0f, 0.0f, false},      // no snow
  };
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 263.15f);
  for (int m = 1; m <= n; ++m) {
    const Row& w = rows[m - 1];
    a.set_t(m, w.t);
    a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    a.put(m, nssl::ls, w.dsnow > 0.0f ? 1e-3f : 0.0f, 1e4f, w.dsnow, 1.0f);
    a.r().qsacw[m] = w.qsacw;
    a.r().qsdpv[m] = w.qsdpv;
  }
  // the heavy-crystal row seeds graupel; the light one does not
  ASSERT_GT(4.519517f * (*a).x.pmass[nssl::ls][4], nssl::xvmn(nssl::lg) * nssl::xdnmn(nssl::lg));
  ASSERT_LT(4.519517f * (*a).x.pmass[nssl::ls][3], nssl::xvmn(nssl::lg) * nssl::xdnmn(nssl::lg));
  nssl::nssl_snow_to_graupel(*a);
  for (int m = 1; m <= n; ++m) {
    const Row& w = rows[m - 1];
    if (w.converts) {
      EXPECT_FLOAT_EQ(a.r().qhcns[m], 0.5f * w.qsacw) << m;
      EXPECT_GT(a.r().chcns[m], 0.0f) << m;
      EXPECT_GT(a.r().vhcns[m], 0.0f) << m;
      EXPECT_LE(a.r().chcnsh[m], a.r().chcns[m]) << m;
    } else {
      EXPECT_EQ(a.r().qhcns[m], 0.0f) << m;
      EXPECT_EQ(a.r().chcns[m], 0.0f) << m;
      EXPECT_EQ(a.r().chcnsh[m], 0.0f) << m;
      EXPECT_EQ(a.r().vhcns[m], 0.0f) << m;
    }
  }
}

TEST(NsslSnowToGraupel, RimeDensityClampsAndGraupelDensityGate) {
  init(26);
  // (droplet diameter, snow fall speed, temperature): rime density far below 170, 300,
  // far above 900
  struct Row {
    float dc, vs, t, dg;
  } const rows[] = {
      {1.0e-5f, 0.01f, 263.15f, 0.5f * (170.0f + 100.0f)},  // 170, then raised to xdnmn
      {2.0e-5f, 1.0f, 267.15f, 0.5f * (300.0f + 100.0f)},
      {5.0e-5f, 2.0f, 272.15f, 0.5f * (900.0f + 100.0f)},
  };
  ASSERT_EQ(nssl::xdnmn(nssl::lg), 170.0f);
  Pass a(3, 263.15f);
  for (int m = 1; m <= 3; ++m) {
    const Row& w = rows[m - 1];
    a.set_t(m, w.t);
    a.put(m, nssl::lc, 1e-3f, 1e8f, w.dc, 0.01f);
    a.put(m, nssl::ls, 1e-3f, 1e4f, 2.0e-3f, w.vs);
    a.r().qsacw[m] = 2e-6f;
  }
  nssl::nssl_snow_to_graupel(*a);
  for (int m = 1; m <= 3; ++m) {
    const float dg = std::fmax(170.0f, rows[m - 1].dg);
    EXPECT_NEAR(a.r().vhcns[m], 1e-6f / dg, 1e-5f * 1e-6f / dg) << m;
    EXPECT_FLOAT_EQ(a.r().chcnsh[m],
                    std::fmin(a.r().chcns[m], 1e-6f / (nssl::xvmn(nssl::lg) * dg)))
        << m;
  }
  // a lowest graupel density above the clamped rime density stops the conversion
  const nssl::NsslSetup save =
      nssl_test_change([](nssl::NsslSetup& s) { s.sp.xdnmn(nssl::lg) = 200.0f; });
  a.r().zero();
  for (int m = 1; m <= 3; ++m) a.r().qsacw[m] = 2e-6f;
  nssl::nssl_snow_to_graupel(*a);
  nssl::nssl_install(save);
  EXPECT_EQ(a.r().qhcns[1], 0.0f);
  EXPECT_EQ(a.r().vhcns[1], 0.0f);
  EXPECT_FLOAT_EQ(a.r().qhcns[2], 1e-6f);
  EXPECT_NEAR(a.r().vhcns[2], 1e-6f / 200.0f, 1e-5f * 1e-6f / 200.0f);
  EXPECT_FLOAT_EQ(a.r().qhcns[3], 1e-6f);
}

TEST(NsslSnowToGraupel, TwoMomentNumbersPerCubicMetre) {
  init(26);
  // the same conversion in thinner air removes proportionally fewer particles per m^3
  Pass a(2, 263.15f);
  for (int m = 1; m <= 2; ++m) {
    a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    a.put(m, nssl::ls, 1e-3f, 1e4f, 2.0e-3f, 1.0f);
    a.r().qsacw[m] = 2e-6f;
  }
  a.set_rho(2, 0.5f);
  nssl::nssl_snow_to_graupel(*a);
  EXPECT_FLOAT_EQ(a.r().chcns[2], 0.5f * a.r().chcns[1]);
  EXPECT_FLOAT_EQ(a.r().vhcns[2], 0.5f * a.r().vhcns[1]);
  // per m^3: mass converted over the mass of 4.52 mean snow crystals
  EXPECT_FLOAT_EQ(a.r().chcns[1], 1e-6f / (4.519517f * (*a).x.pmass[nssl::ls][1]));
}

TEST(NsslSnowToGraupel, OneMomentFractionBeyondThreshold) {
  init(28);
  const float qs[] = {5.0e-4f, 6.0e-4f, 1.6e-3f, 1.6e-3f};
  const float cap[] = {1.0f, 1.0f, 1.0f, 1e-7f};
  Pass a(4, 263.15f);
  for (int m = 1; m <= 4; ++m) {
    a.put(m, nssl::ls, qs[m - 1], 0.0f, 1.0e-3f, 1.0f);
    (*a).x.qxmxd[nssl::ls][m] = cap[m - 1];
    (*a).e.sstick[m] = 0.5f;
  }
  a.r().qhcns[1] = 1.0f;  // stale value is cleared
  nssl::nssl_snow_to_graupel(*a);
  EXPECT_EQ(a.r().qhcns[1], 0.0f);
  EXPECT_EQ(a.r().qhcns[2], 0.0f);
  EXPECT_NEAR(a.r().qhcns[3], 1e-3f * 0.001f * 0.5f, 1e-12f);
  EXPECT_EQ(a.r().qhcns[4], 1e-7f);  // at most the per-step snow loss
  for (int m = 1; m <= 4; ++m) {
    EXPECT_EQ(a.r().chcns[m], 0.0f);
    EXPECT_EQ(a.r().chcnsh[m], 0.0f);
  }
  init(26);
}

// Rimed snow into graupel of single points against tests/unit/expected/nssl_convert.py (rime
// density off its 300 node and near either bound, the seed-mass and rime-per-step gates when
// deposition wins). 4-byte powers; largest measured gap 3e-7; tolerance 1e-5.
TEST(NsslSnowToGraupel, RatesFromTheirFormulas) {
  init(26);
  ASSERT_FLOAT_EQ(nssl::xvmn(nssl::lg), 1.4137176e-11f);
  ASSERT_EQ(nssl::qxmin(nssl::lg), 1.0e-12f);
  struct Want {
    const char* rate;
    double v;
  };
  struct Row {
    const char* what;
    float t, vs, floor, qsacw, qsdpv, ds;
    std::vector<Want> want;
  } rows[] = {
      {"snow of 2 mm riming 2e-6", 263.15f, 3.0f, 170.0f, 2e-6f, 0.0f, 2e-3f,
       {{"qhcns", 1.000000000e-06}, {"chcns", 5.282254797e-01}, {"chcnsh", 5.282254797e-01}, {"vhcns", 4.093789956e-09}}},
      {"snow of 1.05 seed masses, deposition wins", 263.15f, 3.0f, 170.0f, 2e-6f, 3e-6f, 2.201084621e-04f,
       {{"qhcns", 1.000000000e-06}, {"chcns", 3.962772265e+02}, {"chcnsh", 2.895762178e+02}, {"vhcns", 4.093789956e-09}}},
      {"snow of 0.95 seed masses, deposition wins", 263.15f, 3.0f, 170.0f, 2e-6f, 3e-6f, 2.128865259e-04f,
       {{"qhcns", 0.0}, {"chcns", 0.0}, {"chcnsh", 0.0}, {"vhcns", 0.0}}},
      {"snow of 2 mm riming 2.1e-12 in a step, deposition wins", 263.15f, 3.0f, 170.0f, 2.1e-12f, 3e-6f, 2e-3f,
       {{"qhcns", 1.050000000e-12}, {"chcns", 5.546367536e-07}, {"chcnsh", 5.546367536e-07}, {"vhcns", 4.298479454e-15}}},
      {"rime density 950 lowered to 900", 272.15f, 2.288660449f, 170.0f, 2e-6f, 0.0f, 2e-3f,
       {{"qhcns", 1.000000000e-06}, {"vhcns", 2.000000000e-09}}},
      {"rime density 180, graupel floor 100", 263.15f, 0.5219718066f, 100.0f, 2e-6f, 0.0f, 2e-3f,
       {{"qhcns", 1.000000000e-06}, {"vhcns", 7.142857143e-09}}},
      {"rime density raised to 170, graupel floor 100", 263.15f, 0.1f, 100.0f, 2e-6f, 0.0f, 2e-3f,
       {{"qhcns", 1.000000000e-06}, {"vhcns", 7.407407407e-09}}},  // 1e-6 / ((170 + 100) / 2)
  };
  const nssl::NsslSetup before = nssl::nssl_setup;
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    nssl_test_change([&](nssl::NsslSetup& s) { s.sp.xdnmn(nssl::lg) = w.floor; });
    Pass a(1, w.t);  // droplets of 20 um
    a.put(1, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    a.put(1, nssl::ls, 1e-3f, 1e4f, w.ds, w.vs);
    a.r().qsacw[1] = w.qsacw;
    a.r().qsdpv[1] = w.qsdpv;
    nssl::nssl_snow_to_graupel(*a);
    const nssl::NsslRates& r = a.r();
    const std::map<std::string, float> got = {
        {"qhcns", r.qhcns[1]}, {"chcns", r.chcns[1]}, {"chcnsh", r.chcnsh[1]}, {"vhcns", r.vhcns[1]}};
    for (const Want& x : w.want) EXPECT_NEAR(got.at(x.rate), x.v, 1e-5 * std::fabs(x.v)) << x.rate;
  }
  nssl::nssl_install(before);
}

// ---------------------------------------------------------------- rain-freezing limit

// The fifteen rain-freezing rates, all set to v.
void set_freezing(nssl::NsslRates& r, int m, float v) {
  for (float* x : {r.qrfrz, r.qrfrzs, r.qrfrzf, r.crfrz, r.crfrzs, r.crfrzf, r.vrfrzf, r.qiacr,
                   r.qiacrs, r.qiacrf, r.ciacr, r.ciacrs, r.ciacrf, r.viacrf, r.qsacr})
    x[m] = v;
}

TEST(NsslFreezeLimit, ScalingByHeatTransferAndItsExceptions) {
  init(27);
  // heat limit d rvent N cmlt2 = 1e-3 * 2 * 1e3 * cmlt2
  struct Row {
    float t, v, cmlt2, frzfrac;
    bool scaled;
  } const rows[] = {
      {263.15f, 2e-4f, 1.5e-4f, 0.5f, true},   // limit 3e-4 of 6e-4
      {273.15f, 2e-4f, 1.5e-4f, 0.5f, true},   // still applied at 273.15 K
      {273.16f, 2e-4f, 1.5e-4f, 0.5f, false},  // computed, not applied above
      {263.15f, 2e-4f, 1.0f, 1.0f, false},     // limit beyond the freezing
      {263.15f, 2e-4f, -1.0f, 0.0f, true},     // heat gained: no freezing at all
      {263.15f, 1e-13f, 0.0f, 1.0f, false},    // frztot 3e-13 under qxmin(lr)
      {243.0f, 2e-4f, 0.0f, 1.0e-3f / 6.0e-4f, false},  // below -30 C: the whole rain
      {243.0f, 5e-3f, 0.0f, 1.0e-3f / 1.5e-2f, true},   // ... which is less than frztot
  };
  const int n = sizeof rows / sizeof rows[0];
  ASSERT_LT(3.0f * 1e-13f, nssl::qxmin(nssl::lr));
  Pass a(n, 263.15f);
  for (int m = 1; m <= n; ++m) {
    const Row& w = rows[m - 1];
    a.set_t(m, w.t);
    a.put(m, nssl::lr, 1e-3f, 1e3f, 1.0e-3f, 4.0f);
    (*a).e.rvent[m] = 2.0f;
    (*a).e.cmlt2[m] = w.cmlt2;
    set_freezing(a.r(), m, w.v);
  }
  nssl::nssl_freeze_limit(*a);
  for (int m = 1; m <= n; ++m) {
    const Row& w = rows[m - 1];
    const float f = a.r().frzfrac[m];
    EXPECT_NEAR(f, std::fmin(1.0f, w.frzfrac), 1e-6f) << m;
    const float want = w.scaled ? w.v * f : w.v;
    for (const float* x : {a.r().qrfrz, a.r().qrfrzs, a.r().qrfrzf, a.r().crfrz, a.r().crfrzs,
                           a.r().crfrzf, a.r().vrfrzf, a.r().qiacr, a.r().qiacrs, a.r().qiacrf,
                           a.r().ciacr, a.r().ciacrs, a.r().ciacrf, a.r().viacrf, a.r().qsacr})
      EXPECT_EQ(x[m], want) << m;
  }
  // rates outside the list are untouched
  EXPECT_EQ(a.r().qhacr[1], 0.0f);
}

TEST(NsslFreezeLimit, BelowMinusThirtyNoHeatLimitHoweverSmall) {
  init(26);
  const float tc[] = {-29.9f, -30.0f, -30.1f};
  Pass a(3, 263.15f, 4.0f);
  for (int m = 1; m <= 3; ++m) {
    a.set_t(m, 273.15f + tc[m - 1]);
    a.put(m, nssl::lr, 1e-4f, 1e3f, 1.0e-3f, 4.0f);
    (*a).e.rvent[m] = 1.0f;
    (*a).e.cmlt2[m] = 1e-12f;  // almost no heat transfer
    set_freezing(a.r(), m, 1e-4f);
  }
  nssl::nssl_freeze_limit(*a);
  const float f30 = (1e-4f / 4.0f) / 3e-4f;
  EXPECT_LT(a.r().frzfrac[1], 1e-6f);
  EXPECT_LT(a.r().frzfrac[2], 1e-6f);  // -30 C itself keeps the heat limit
  EXPECT_NEAR(a.r().frzfrac[3], f30, 1e-6f);
  EXPECT_NEAR(a.r().qrfrz[3], 1e-4f * f30, 1e-10f);
}

// ---------------------------------------------------------------- rain evaporation

TEST(NsslRainEvap, BoundedSubsaturatedZeroSupersaturated) {
  init(26);
  // cevpw: supersaturated, weakly and strongly subsaturated; rain under its threshold
  const float cevpw[] = {1e-3f, -1e-9f, -1.0f, -1.0f};
  const float qr[] = {1e-3f, 1e-3f, 1e-3f, 1e-14f};
  Pass a(4, 280.0f, 10.0f);
  for (int m = 1; m <= 4; ++m) {
    a.put(m, nssl::lr, qr[m - 1], 1e4f, 1.0e-3f, 4.0f);
    (*a).e.cevpw[m] = cevpw[m - 1];
    (*a).e.rvent[m] = 2.0f;
  }
  ASSERT_LT(qr[3], nssl::qxmin(nssl::lr));
  a.r().qrcev[4] = -1.0f;  // stale values are cleared at every point of the pass
  a.r().qrcev[7] = -1.0f;
  nssl::nssl_rain_evap(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_EQ(p.r.qrcev[1], 0.0f);
  EXPECT_EQ(p.r.crcev[1], 0.0f);
  const float e2 = -1e-9f * 1e4f * 2.0f * 0.5f * 1.0e-3f;
  EXPECT_NEAR(p.r.qrcev[2], e2, 1e-6f * -e2);
  EXPECT_GT(p.r.qrcev[2], -p.x.qrmxd[2]);
  EXPECT_EQ(p.r.qrcev[3], -p.x.qrmxd[3]);
  EXPECT_FLOAT_EQ(p.r.qrcev[3], -0.1f * 1e-3f / 10.0f);
  EXPECT_FLOAT_EQ(p.r.crcev[3], p.r.qrcev[3] * 1e4f / 1e-3f);  // mean drop size kept
  EXPECT_EQ(p.r.qrcev[4], 0.0f);
  EXPECT_EQ(p.r.crcev[4], 0.0f);
  EXPECT_EQ(p.r.qrcev[7], 0.0f);
}

// Evaporation of ventilated raindrops, 4 pi (S_w - 1)/(rho (A + B)) N f_v d/2, the
// ventilation 0.78 (1 + a) + 0.308 Gamma(2.9) f_v sqrt(841.99664 pvtfac) d^0.9 from the
// deposition step. Expected from tests/unit/expected/nssl_rules.py; tolerance: 4-byte powers
// and roots, a dozen of them.
TEST(NsslRainEvap, RatesFromTheirFormulas) {
  struct Row {
    const char* what;
    int ptype;
    float satw, qr, cr, d, a, vtfac, qrcev;
  } rows[] = {{"two-moment, shape 0", 26, 0.90f, 1.0e-03f, 1.0e+04f, 1.0e-03f, 0.0f, 1.0f, -2.47442115e-05f},
              {"two-moment, shape 2", 26, 0.95f, 5.0e-04f, 2.0e+03f, 2.0e-03f, 2.0f, 1.2f, -1.05847290e-05f},
              {"one-moment", 28, 0.90f, 1.0e-03f, 1.0e+04f, 1.0e-03f, 0.0f, 1.2f, -2.68720428e-05f}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    init(w.ptype);
    Pass a(1, 280.0f);
    a.put(1, nssl::lr, w.qr, w.cr, w.d, 4.0f);
    nssl::NsslPass& p = *a;
    p.x.pshape[nssl::lr][1] = w.a;
    p.s.satwg[1] = w.satw;
    p.s.satig[1] = 1.0f;
    p.s.pvtfac[1] = w.vtfac;
    p.s.awg[1] = p.s.bwg[1] = p.s.aig[1] = p.s.big[1] = 1.0e6f;
    p.s.schmg[1] = 0.6f;
    p.s.nuairg[1] = 1.5e-5f;
    p.x.qvimxd[1] = 1e30f;
    nssl::nssl_deposition(p);
    nssl::nssl_rain_evap(p);
    EXPECT_NEAR(p.r.qrcev[1], w.qrcev, 1e-5f * std::fabs(w.qrcev));
    const float crcev = w.ptype == 28 ? 0.0f : w.qrcev * w.cr / w.qr;
    EXPECT_NEAR(p.r.crcev[1], crcev, 1e-5f * std::fabs(crcev));
  }
  init(26);
}

TEST(NsslRainEvap, OneMomentKeepsNoNumber) {
  init(28);
  Pass a(1, 280.0f, 10.0f);
  a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
  (*a).e.cevpw[1] = -1.0f;
  (*a).e.rvent[1] = 2.0f;
  nssl::nssl_rain_evap(*a);
  EXPECT_FLOAT_EQ(a.r().qrcev[1], -1e-5f);
  EXPECT_EQ(a.r().crcev[1], 0.0f);
  init(26);
}

// ---------------------------------------------------------------- rime splintering

TEST(NsslSplinter, TwoMomentTemperatureWindowAndFactor) {
  init(27);
  // temperatures and the factor of the quadratic (bounded by 1) the splinter rate carries
  struct Row {
    float t, f;
  } const rows[] = {
      {265.14f, 0.0f}, {265.15f, 0.06f}, {268.15f, 1.0f},  {270.15f, 0.61f},
      {271.15f, 0.06f}, {271.16f, 0.0f}, {263.15f, 0.0f},  {273.15f, 0.0f},
  };
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 263.15f);
  const float dc = 3.0e-5f;
  for (int m = 1; m <= n; ++m) {
    a.set_t(m, rows[m - 1].t);
    a.put(m, nssl::lc, 1e-3f, 1e8f, dc, 0.01f);
    a.put(m, nssl::lg, 1e-3f, 1e4f, 2.0e-3f, 4.0f);
    a.put(m, nssl::lhl, 1e-3f, 1e3f, 8.0e-3f, 12.0f);
    a.set_rho(m, 0.8f);
    a.r().chacw[m] = 1e6f;
    a.r().chlacw[m] = 2e6f;
  }
  nssl::nssl_splinter_nucleate(*a);
  const float ed = std::exp(-7.23e-15f / (*a).x.xv[nssl::lc][1]);
  for (int m = 1; m <= n; ++m) {
    const float f = rows[m - 1].f;
    EXPECT_NEAR(a.r().csplg[m] / (0.004f * ed * 1e6f), f, 1e-5f) << rows[m - 1].t;
    EXPECT_NEAR(a.r().csplhl[m] / (0.004f * ed * 2e6f), f, 1e-5f) << rows[m - 1].t;
    EXPECT_FLOAT_EQ(a.r().qsplg[m], a.r().csplg[m] * 6.62e-11f / 0.8f);
    EXPECT_FLOAT_EQ(a.r().qsplhl[m], a.r().csplhl[m] * 6.62e-11f / 0.8f);
  }
}

TEST(NsslSplinter, LiquidOnGraupelOrHailAndSmallDroplets) {
  init(27);
  Pass a(5, 268.15f);
  for (int m = 1; m <= 5; ++m) {
    a.put(m, nssl::lc, 1e-3f, 1e8f, 3.0e-5f, 0.01f);
    a.put(m, nssl::lg, 1e-3f, 1e4f, 2.0e-3f, 4.0f);
    a.put(m, nssl::lhl, 1e-3f, 1e3f, 8.0e-3f, 12.0f);
    a.r().chacw[m] = 1e6f;
    a.r().chlacw[m] = 1e6f;
  }
  a.r().lliqgh[1] = 1;   // wet graupel: hail still splinters
  a.r().lliqghl[2] = 1;  // wet hail: graupel still splinters
  (*a).x.pq[nssl::lg][3] = 0.0f;  // only hail
  a.put(4, nssl::lc, 1e-3f, 1e8f, 5.0e-6f, 0.01f);  // 5 um droplets hardly splinter
  (*a).x.pq[nssl::lc][5] = 0.0f;                    // no cloud water
  nssl::nssl_splinter_nucleate(*a);
  const nssl::NsslRates& r = a.r();
  EXPECT_EQ(r.csplg[1], 0.0f);
  EXPECT_EQ(r.qsplg[1], 0.0f);
  EXPECT_GT(r.csplhl[1], 0.0f);
  EXPECT_GT(r.csplg[2], 0.0f);
  EXPECT_EQ(r.csplhl[2], 0.0f);
  EXPECT_EQ(r.qsplhl[2], 0.0f);
  EXPECT_EQ(r.csplg[3], 0.0f);
  EXPECT_GT(r.csplhl[3], 0.0f);
  EXPECT_LT(r.csplg[4], 1e-6f * r.csplg[2]);
  EXPECT_EQ(r.csplg[5], 0.0f);
  EXPECT_EQ(r.csplhl[5], 0.0f);
}

TEST(NsslSplinter, OneMomentTemperatureAndSizeWeights) {
  init(28);
  // mean droplet mass (g) and temperature; weight w1 w2 of the riming rate
  struct Row {
    float mg, t, w;
    int wet;
  } const rows[] = {
      {4.0e-9f, 267.15f, 0.5f, 0}, {4.0e-9f, 267.16f, 1.0f, 0}, {4.0e-9f, 269.15f, 1.0f, 0},
      {4.0e-9f, 269.16f, 0.5f, 0}, {3.55e-9f, 268.15f, 0.0f, 0}, {2.0e-9f, 268.15f, 0.0f, 0},
      {1.0e-9f, 268.15f, 0.0f, 0}, {4.0e-9f, 268.15f, 0.0f, 1},  {4.0e-9f, 265.14f, 0.0f, 0},
      {3.7e-9f, 268.15f, 1.0f, 0},  // just above the full-weight droplet mass
  };
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 268.15f);
  for (int m = 1; m <= n; ++m) {
    a.set_t(m, rows[m - 1].t);
    a.set_rho(m, 0.5f);
    a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    // droplet mass in kg whose value in g is the row's, at most
    float pm = 1.0e-3f * rows[m - 1].mg;
    while (1000.0f * pm > rows[m - 1].mg) pm = std::nextafter(pm, 0.0f);
    (*a).x.pmass[nssl::lc][m] = pm;
    a.put(m, nssl::lg, 1e-3f, 1e4f, 2.0e-3f, 4.0f);
    a.r().qhacw[m] = 1e-6f;
    a.r().lliqgh[m] = rows[m - 1].wet;
  }
  nssl::nssl_splinter_nucleate(*a);
  for (int m = 1; m <= n; ++m) {
    EXPECT_FLOAT_EQ(a.r().csplg[m], 0.004f * rows[m - 1].w * 1e-6f) << m;
    EXPECT_FLOAT_EQ(a.r().qsplg[m], 6.62e-11f / 0.5f * a.r().csplg[m]) << m;
    EXPECT_EQ(a.r().csplhl[m], 0.0f);
  }
  init(26);
}

// ---------------------------------------------------------------- primary nucleation

TEST(NsslIceNucleation, ExcessNucleiBelowMinusFive) {
  init(26);
  struct Row {
    float t, t7, cxi0, c;
  } const rows[] = {
      {268.15f, 1e5f, 0.0f, 0.0f},  {268.14f, 1e5f, 0.0f, 1e5f}, {250.0f, 1e5f, 4e4f, 6e4f},
      {250.0f, 1e5f, 1e5f, 0.0f},   {250.0f, 1e5f, 2e5f, 0.0f},  {280.0f, 1e5f, 0.0f, 0.0f},
  };
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 250.0f);
  for (int m = 1; m <= n; ++m) {
    a.set_t(m, rows[m - 1].t);
    a.set_rho(m, 0.7f);
    (*a).s.t7g[m] = rows[m - 1].t7;
    (*a).x.cxi0[m] = rows[m - 1].cxi0;
  }
  a.r().ciint[1] = 5.0f;  // stale values are cleared
  nssl::nssl_splinter_nucleate(*a);
  for (int m = 1; m <= n; ++m) {
    EXPECT_EQ(a.r().ciint[m], rows[m - 1].c) << m;
    EXPECT_FLOAT_EQ(a.r().qiint[m], rows[m - 1].c * 6.88e-13f / 0.7f) << m;
  }
}

// ---------------------------------------------------------------- sections in order

TEST(NsslLateSections, SixteenLimitsFreezingAndSeventeenNucleates) {
  init(26);
  Pass a(1, 250.0f);
  a.put(1, nssl::lr, 1e-3f, 1e3f, 1.0e-3f, 4.0f);
  (*a).e.rvent[1] = 2.0f;
  (*a).e.cmlt2[1] = 1e-4f;  // heat limit 2e-4
  (*a).e.cevpw[1] = -1e-6f;
  set_freezing(a.r(), 1, 2e-4f);
  (*a).s.t7g[1] = 1e4f;
  nssl::nssl_rates_section(16, *a);
  EXPECT_NEAR(a.r().frzfrac[1], 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(a.r().qrfrz[1], 2e-4f / 3.0f, 1e-10f);
  EXPECT_LT(a.r().qrcev[1], 0.0f);
  EXPECT_EQ(a.r().ciint[1], 0.0f);
  nssl::nssl_rates_section(17, *a);
  EXPECT_EQ(a.r().ciint[1], 1e4f);
}

}  // namespace
