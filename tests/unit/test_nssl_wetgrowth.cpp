// NSSL rate step, point fixtures: dry and wet growth of graupel and hail, shedding and the
// shed drops, the revised collection of wet graupel and hail; rimed cloud ice into graupel
// and wet graupel into hail through each of their gates and caps.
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

// One pass of n points at temperature t with the particle arrays filled by put().
struct Pass {
  std::unique_ptr<nssl::NsslPass> p = std::make_unique<nssl::NsslPass>();
  Pass(int n, float t, float dtp = 1.0f) {
    nssl::NsslPass& q = *p;
    q.ngscnt = n;
    q.dtp = dtp;
    q.vshd = std::fmin(nssl::xvmx(nssl::lr), 0.523599f * nssl::dshd * nssl::dshd * nssl::dshd);
    q.r.zero();
    for (int m = 1; m <= n; ++m) {
      q.s.prho[m] = 1.0f;
      q.s.prhoinv[m] = 1.0f;
      set_t(m, t);
      for (int k = 3; k <= 8; ++k) {
        q.x.pdens[k][m] = k == nssl::lc || k == nssl::lr ? 1000.0f : 900.0f;
        q.x.rimdn[k][m] = 500.0f;
        q.x.raindn[k][m] = 900.0f;
      }
    }
  }
  void set_t(int m, float t) {
    p->s.temg[m] = t;
    p->s.temcg[m] = t - 273.15f;
  }
  // species k at point m: mass q, number c, diameter d (every plane), fall speed v;
  // losses capped at a tenth per step
  void put(int m, int k, float q, float c, float d, float v) {
    nssl::NsslParticles& x = p->x;
    x.pq[k][m] = q;
    x.cx[k][m] = c;
    for (int w = 0; w < 3; ++w) x.xdia[w][k][m] = d, x.pvt[w][k][m] = v;
    x.xv[k][m] = 0.5235988f * d * d * d;
    x.pmass[k][m] = x.xv[k][m] * x.pdens[k][m];
    x.vx[k][m] = q * p->s.prho[m] / x.pdens[k][m];
    x.qxmxd[k][m] = 0.1f * q / p->dtp;
    x.cxmxd[k][m] = 0.1f * c / p->dtp;
    float* mx[] = {nullptr, nullptr, nullptr, x.qcmxd, x.qrmxd, x.qimxd, x.qsmxd, x.qhmxd, nullptr};
    if (mx[k]) mx[k][m] = 0.1f * q / p->dtp;
    if (k == nssl::li) x.cimxd[m] = 0.1f * c / p->dtp;
    if (k == nssl::ls) x.cswmxd[m] = 0.1f * c / p->dtp;
  }
  nssl::NsslPass& operator*() { return *p; }
};

// Snow, graupel and hail collecting at point m, with a heat balance (cmlti, cmlt2) that
// freezes qhwet = (qhaci + qhacs) cmlti + 30 cmlt2 on graupel.
void collecting(Pass& a, int m, float cmlti, float cmlt2) {
  nssl::NsslPass& p = *a;
  p.x.pdens[nssl::lg][m] = 600.0f;
  a.put(m, nssl::li, 1e-5f, 1e5f, 1.0e-4f, 0.3f);
  a.put(m, nssl::ls, 1e-4f, 1e5f, 1.0e-3f, 1.0f);
  a.put(m, nssl::lg, 2e-3f, 1e4f, 3.0e-3f, 8.0f);
  if (nssl::lhl > 1) {
    p.x.pdens[nssl::lhl][m] = 800.0f;
    a.put(m, nssl::lhl, 2e-3f, 100.0f, 1.0e-2f, 15.0f);
  }
  nssl::NsslRates& r = p.r;
  nssl::NsslEff& e = p.e;
  e.cmlti[m] = cmlti;
  e.cmlt2[m] = cmlt2;
  e.hvent[m] = e.hlvent[m] = 1.0f;
  r.qsacw[m] = 1e-6f, r.qsacr[m] = 1e-7f, r.qsaci[m] = 1e-8f;
  r.qhacw[m] = 1e-5f, r.qhacr[m] = 2e-6f, r.qhaci[m] = 1e-8f, r.qhacs[m] = 2e-8f;
  r.vhacw[m] = r.qhacw[m] / 500.0f, r.vhacr[m] = r.qhacr[m] / 900.0f;
  r.qhlacw[m] = 2e-5f, r.qhlacr[m] = 1e-6f, r.qhlaci[m] = 1e-8f, r.qhlacs[m] = 1e-8f;
  r.vhlacw[m] = r.qhlacw[m] / 500.0f, r.vhlacr[m] = r.qhlacr[m] / 900.0f;
  r.chaci[m] = r.chacs[m] = r.chlaci[m] = r.chlacs[m] = 1.0f;
  e.ehi[m] = e.ehs[m] = e.ehli[m] = e.ehls[m] = 0.1f;
  e.qhacicol[m] = 5e-8f, e.qhacscol[m] = 6e-8f, e.qhlacicol[m] = 7e-8f, e.qhlacscol[m] = 8e-8f;
  e.chacicol[m] = 10.0f, e.chacscol[m] = 20.0f, e.chlacicol[m] = 30.0f, e.chlacscol[m] = 40.0f;
  // vapour exchange and melting markers
  r.qhdpv[m] = r.qhldpv[m] = r.qsdpv[m] = 1e-7f;
  r.qssbv[m] = -1e-8f;
  r.qhmlr[m] = -1e-6f;
}

enum class Band { cold, wet, zero_c, warm };

TEST(NsslWetGrowth, RegimesByTemperature) {
  init(27);
  struct Row {
    float t;
    Band b;
  };
  const Row rows[] = {{230.0f, Band::cold},   {243.14f, Band::cold}, {243.15f, Band::wet},
                      {260.0f, Band::wet},    {273.14f, Band::wet},  {273.15f, Band::zero_c},
                      {275.0f, Band::warm},   {290.0f, Band::warm}};
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 260.0f);
  for (int m = 1; m <= n; ++m) {
    a.set_t(m, rows[m - 1].t);
    collecting(a, m, 1.0f, 1.0e-7f);  // graupel and hail freeze much less than they collect
  }
  nssl::nssl_wet_growth(*a);
  const nssl::NsslPass& p = *a;
  const nssl::NsslRates& r = p.r;
  const int lg = nssl::lg, lhl = nssl::lhl;
  for (int m = 1; m <= n; ++m) {
    SCOPED_TRACE(rows[m - 1].t);
    const Band b = rows[m - 1].b;
    const float qhdry = 1e-8f + 2e-8f + 2e-6f + 1e-5f, qhldry = 1e-8f + 1e-8f + 1e-6f + 2e-5f;
    EXPECT_FLOAT_EQ(r.qhdry[m], qhdry);
    EXPECT_FLOAT_EQ(r.qhldry[m], qhldry);
    EXPECT_FLOAT_EQ(r.qsdry[m], 1e-6f + 1e-7f + 1e-8f);
    switch (b) {
      case Band::cold:
        for (float v : {r.qhshr[m], r.qhlshr[m], r.vhshdr[m], r.vhlshdr[m], r.qsshr[m],
                        r.crshr[m], r.crlshr[m], r.chshr[m]})
          EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(r.lwetgh[m] + r.lliqgh[m] + r.lwetghl[m] + r.lliqghl[m], 0);
        EXPECT_EQ(r.qhdpv[m], 1e-7f);
        EXPECT_EQ(r.qhaci[m], 1e-8f);
        EXPECT_EQ(p.x.rimdn[lg][m], 500.0f);
        break;
      case Band::wet: {
        EXPECT_GT(r.qhwet[m], 0.0f);
        EXPECT_LT(r.qhshr[m], 0.0f);
        EXPECT_FLOAT_EQ(r.qhshr[m], r.qhwet[m] - qhdry);
        EXPECT_FLOAT_EQ(r.qhlshr[m], r.qhlwet[m] - qhldry);
        EXPECT_EQ(r.qsshr[m], 0.0f);
        EXPECT_EQ(r.lwetgh[m], 1);
        EXPECT_EQ(r.lliqgh[m], 1);
        EXPECT_EQ(r.lwetghl[m], 1);
        EXPECT_EQ(r.lliqghl[m], 1);
        // no vapour gain on wet surfaces; snow below freezing keeps its vapour exchange
        EXPECT_EQ(r.qhdpv[m], 0.0f);
        EXPECT_EQ(r.qhldpv[m], 0.0f);
        EXPECT_EQ(r.qsdpv[m], 1e-7f);
        EXPECT_EQ(r.qssbv[m], -1e-8f);
        // rime and rain freeze at the largest density
        for (int k : {lg, lhl}) {
          EXPECT_EQ(p.x.rimdn[k][m], nssl::xdnmx(k));
          EXPECT_EQ(p.x.raindn[k][m], nssl::xdnmx(k));
        }
        EXPECT_FLOAT_EQ(r.vhacw[m], 1e-5f / nssl::xdnmx(lg));
        EXPECT_FLOAT_EQ(r.vhacr[m], 2e-6f / nssl::xdnmx(lg));
        EXPECT_LT(r.vhshdr[m], 0.0f);
        EXPECT_LT(r.vhlshdr[m], 0.0f);
        EXPECT_GT(r.vhsoak[m], 0.0f);
        EXPECT_GT(r.vhlsoak[m], 0.0f);
        // the soaked water fills at most the pores
        EXPECT_LE(r.vhsoak[m], p.x.vx[lg][m] * (1.0f - 600.0f / nssl::xdnmx(lg)) * 1.0001f);
        break;
      }
      case Band::zero_c:
        // sheds what it cannot freeze, but is not wet growth and not melting
        EXPECT_LT(r.qhshr[m], 0.0f);
        EXPECT_GT(r.qhwet[m], 0.0f);
        EXPECT_EQ(r.lwetgh[m] + r.lliqgh[m] + r.lwetghl[m] + r.lliqghl[m], 0);
        EXPECT_EQ(r.qhdpv[m], 1e-7f);
        EXPECT_EQ(r.qsshr[m], 0.0f);
        EXPECT_EQ(p.x.rimdn[lg][m], 500.0f);
        break;
      case Band::warm:
        // everything collected is shed
        EXPECT_EQ(r.qhwet[m], 0.0f);
        EXPECT_EQ(r.qhlwet[m], 0.0f);
        EXPECT_EQ(r.qhshr[m], -r.qhdry[m]);
        EXPECT_EQ(r.qhlshr[m], -r.qhldry[m]);
        EXPECT_EQ(r.qsshr[m], -r.qsdry[m]);
        EXPECT_FLOAT_EQ(r.vhshdr[m], -(1e-5f / 500.0f + 2e-6f / 900.0f));
        EXPECT_FLOAT_EQ(r.vhlshdr[m], -2e-5f / 500.0f);
        EXPECT_EQ(r.lwetgh[m], 0);
        EXPECT_EQ(r.lliqgh[m], 1);  // melting graupel carries liquid
        EXPECT_EQ(r.lwetghl[m] + r.lliqghl[m], 0);
        // shedding snow has no vapour exchange
        EXPECT_EQ(r.qsdpv[m], 0.0f);
        EXPECT_EQ(r.qssbv[m], 0.0f);
        EXPECT_EQ(r.qhdpv[m], 1e-7f);
        break;
    }
  }
}

TEST(NsslWetGrowth, DryGrowthKeepsRatesAndMeltingFlagNeedsMeltwater) {
  init(27);
  Pass a(3, 260.0f);
  for (int m = 1; m <= 3; ++m) collecting(a, m, 1.0f, 1.0f);  // heat balance freezes it all
  a.set_t(2, 280.0f);
  a.set_t(3, 280.0f);
  (*a).r.qhmlr[2] = -0.5f * nssl::qxmin(nssl::lg);  // too little meltwater
  (*a).r.qhmlr[3] = 0.0f;
  nssl::nssl_wet_growth(*a);
  const nssl::NsslRates& r = (*a).r;
  EXPECT_EQ(r.qhshr[1], 0.0f);
  EXPECT_EQ(r.qhlshr[1], 0.0f);
  EXPECT_EQ(r.lwetgh[1] + r.lliqgh[1] + r.lwetghl[1] + r.lliqghl[1], 0);
  EXPECT_EQ(r.qhaci[1], 1e-8f);
  EXPECT_EQ(r.qhdpv[1], 1e-7f);
  EXPECT_EQ(r.vhacw[1], 1e-5f / 500.0f);
  for (int m = 2; m <= 3; ++m) EXPECT_EQ(r.lliqgh[m], 0);
}

TEST(NsslWetGrowth, ShedDropSizes) {
  init(27);
  // 1 mm drops below freezing (never above the largest drop), up to 4.5 mm above
  const float vcold = (*Pass(1, 260.0f)).vshd;
  EXPECT_NEAR(vcold, 0.5235988f * 1e-9f, 1e-15f);
  EXPECT_LE(vcold, nssl::xvmx(nssl::lr));
  const float vwarm = std::fmin(nssl::xvmx(nssl::lr), 4.771296e-8f);
  EXPECT_NEAR(vwarm, 0.5235988f * 4.5e-3f * 4.5e-3f * 4.5e-3f, 1e-11f);
  struct Row {
    float t, cx;  // graupel and hail number
    bool by_drops;
  };
  const Row rows[] = {{260.0f, 10.0f, true},
                      {260.0f, 1.0e9f, false},
                      {273.15f, 10.0f, true},
                      {275.0f, 10.0f, true},
                      {275.0f, 1.0e9f, false}};
  const int n = 5;
  Pass a(n, 260.0f);
  for (int m = 1; m <= n; ++m) {
    a.set_t(m, rows[m - 1].t);
    collecting(a, m, 0.0f, 0.0f);  // nothing freezes: everything collected is shed
    a.put(m, nssl::lg, 2e-3f, rows[m - 1].cx, 3.0e-3f, 8.0f);
    a.put(m, nssl::lhl, 2e-3f, rows[m - 1].cx, 1.0e-2f, 15.0f);
  }
  nssl::nssl_wet_growth(*a);
  const nssl::NsslRates& r = (*a).r;
  for (int m = 1; m <= n; ++m) {
    SCOPED_TRACE(m);
    const Row& w = rows[m - 1];
    ASSERT_LT(r.qhshr[m], 0.0f);
    ASSERT_LT(r.qhlshr[m], 0.0f);
    EXPECT_FLOAT_EQ(r.chshr[m], w.cx / 2e-3f * r.qhshr[m]);
    EXPECT_FLOAT_EQ(r.chlshr[m], w.cx / 2e-3f * r.qhlshr[m]);
    const float md = w.t < 273.15f ? nssl::xdn0(nssl::lr) * vcold : 1000.0f * vwarm;
    if (w.by_drops) {
      EXPECT_FLOAT_EQ(r.crshr[m] * md, r.qhshr[m]);
      EXPECT_FLOAT_EQ(r.crlshr[m] * md, r.qhlshr[m]);
      EXPECT_LT(r.crshr[m], r.chshr[m]);
    } else {
      EXPECT_EQ(r.crshr[m], r.chshr[m]);
      EXPECT_EQ(r.crlshr[m], r.chlshr[m]);
    }
  }
  // the single-moment form sheds mass only
  init(28);
  Pass b(1, 275.0f);
  (*b).x.pdens[nssl::lg][1] = 600.0f;
  b.put(1, nssl::lg, 2e-3f, 10.0f, 3.0e-3f, 8.0f);
  (*b).r.qhacw[1] = 1e-5f;
  nssl::nssl_wet_growth(*b);
  EXPECT_FLOAT_EQ((*b).r.qhshr[1], -1e-5f);
  EXPECT_EQ((*b).r.crshr[1], 0.0f);
  EXPECT_EQ((*b).r.chshr[1], 0.0f);
  EXPECT_EQ((*b).r.qhlshr[1], 0.0f);
  init(27);
}

TEST(NsslWetGrowth, WetIceCollectsAtCollisionRatesWithinBounds) {
  init(27);
  // collision rate below or above the largest loss, or no sticking at all
  struct Row {
    float col, ccol;  // collision mass and number rate of ice and of snow
    float eff;
    int how;  // 0 collision rate, 1 bound, 2 unchanged
  };
  const Row rows[] = {{5e-8f, 10.0f, 0.1f, 0}, {1.0f, 1e9f, 0.1f, 1}, {5e-8f, 10.0f, 0.0f, 2}};
  Pass a(3, 260.0f);
  for (int m = 1; m <= 3; ++m) {
    collecting(a, m, 1.0f, 1.0e-7f);
    nssl::NsslEff& e = (*a).e;
    const Row& w = rows[m - 1];
    e.qhacicol[m] = e.qhacscol[m] = e.qhlacicol[m] = e.qhlacscol[m] = w.col;
    e.chacicol[m] = e.chacscol[m] = e.chlacicol[m] = e.chlacscol[m] = w.ccol;
    e.ehi[m] = e.ehs[m] = e.ehli[m] = e.ehls[m] = w.eff;
  }
  nssl::nssl_wet_growth(*a);
  const nssl::NsslPass& p = *a;
  const nssl::NsslRates& r = p.r;
  for (int m = 1; m <= 3; ++m) {
    SCOPED_TRACE(m);
    ASSERT_EQ(r.lwetgh[m], 1);
    ASSERT_EQ(r.lwetghl[m], 1);
    const Row& w = rows[m - 1];
    const float qi = w.how == 0 ? w.col : w.how == 1 ? p.x.qimxd[m] : 1e-8f;
    const float qs = w.how == 0 ? w.col : w.how == 1 ? p.x.qsmxd[m] : 2e-8f;
    const float qli = w.how == 0 ? w.col : w.how == 1 ? p.x.qimxd[m] : 1e-8f;
    const float qls = w.how == 0 ? w.col : w.how == 1 ? p.x.qsmxd[m] : 1e-8f;
    const float ci = w.how == 0 ? w.ccol : w.how == 1 ? p.x.cimxd[m] : 1.0f;
    const float cs = w.how == 0 ? w.ccol : w.how == 1 ? p.x.cswmxd[m] : 1.0f;
    EXPECT_EQ(r.qhaci[m], qi);
    EXPECT_EQ(r.qhacs[m], qs);
    EXPECT_EQ(r.qhlaci[m], qli);
    EXPECT_EQ(r.qhlacs[m], qls);
    EXPECT_EQ(r.chaci[m], ci);
    EXPECT_EQ(r.chacs[m], cs);
    EXPECT_EQ(r.chlaci[m], ci);
    EXPECT_EQ(r.chlacs[m], cs);
    EXPECT_EQ(r.qhdpv[m], 0.0f);
    EXPECT_EQ(r.qhldpv[m], 0.0f);
  }
  // the wet-growth rate is fixed before the revision
  EXPECT_FLOAT_EQ(r.qhwet[2], (1e-8f + 2e-8f) + 30.0f * 1.0e-7f);
}

TEST(NsslWetGrowth, GraupelOnlyWithoutHail) {
  init(26);
  Pass a(1, 260.0f);
  collecting(a, 1, 1.0f, 1.0e-7f);
  nssl::nssl_wet_growth(*a);
  const nssl::NsslRates& r = (*a).r;
  EXPECT_EQ(r.lwetgh[1], 1);
  for (float v : {r.qhldry[1], r.qhlwet[1], r.qhlshr[1], r.vhlshdr[1], r.chlshr[1], r.crlshr[1]})
    EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(r.lwetghl[1] + r.lliqghl[1], 0);
  init(27);
}

// Cloud ice riming at point m: ice of diameter di, droplets of 20 um.
void riming(Pass& a, int m, float qiacw, float qidpv, float di) {
  a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
  a.put(m, nssl::li, 1e-5f, 1e4f, di, 0.5f);
  (*a).r.qiacw[m] = qiacw;
  (*a).r.qidpv[m] = qidpv;
}

TEST(NsslConvertIce, RimedIceToGraupel) {
  init(27);
  const float dgmn = nssl::xdnmn(nssl::lg), seed = nssl::xvmn(nssl::lg) * dgmn;
  const float big = 2.5e-4f, small = 5.0e-5f;
  ASSERT_GT(1.6878762f * 0.5235988f * big * big * big * 900.0f, seed);
  ASSERT_LE(1.6878762f * 0.5235988f * small * small * small * 900.0f, seed);
  const float tiny = nssl::qxmin(nssl::lg);  // with dtp 1 s, below twice the least graupel
  enum How { none, excess, half };
  struct Row {
    float t, qiacw, qidpv, di;
    How how;
  };
  const Row rows[] = {
      {273.0f, 2e-6f, 1e-6f, big, none},     // at 273.0 K, below the melting point
      {273.1f, 2e-6f, 1e-6f, big, none},     //
      {272.99f, 2e-6f, 1e-6f, big, excess},  //
      {253.15f, 2e-6f, 1e-6f, small, excess},
      {263.15f, 1e-6f, 2e-6f, big, half},    // deposition wins: half the riming
      {263.15f, 1e-6f, 1e-6f, big, half},    // equal is not faster
      {263.15f, 1e-6f, 2e-6f, small, none},  // crystals lighter than a graupel seed
      {263.15f, tiny, 2e-6f, big, none},       // too little rime in a step
      {263.15f, 0.0f, 0.0f, big, none},
  };
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 263.15f);
  for (int m = 1; m <= n; ++m) {
    a.set_t(m, rows[m - 1].t);
    riming(a, m, rows[m - 1].qiacw, rows[m - 1].qidpv, rows[m - 1].di);
  }
  nssl::nssl_convert_ice(*a);
  const nssl::NsslPass& p = *a;
  const nssl::NsslRates& r = p.r;
  for (int m = 1; m <= n; ++m) {
    SCOPED_TRACE(m);
    const Row& w = rows[m - 1];
    if (w.how == none) {
      for (float v : {r.qhcni[m], r.cicnhi[m], r.chcni[m], r.vhcni[m]}) EXPECT_EQ(v, 0.0f);
      continue;
    }
    const float q = w.how == excess ? w.qiacw - w.qidpv : 0.5f * w.qiacw;
    EXPECT_FLOAT_EQ(r.qhcni[m], q);
    const float ci = w.how == excess ? p.x.cx[nssl::li][m] * q / p.x.pq[nssl::li][m]
                                     : q / (1.6878762f * p.x.pmass[nssl::li][m]);
    EXPECT_FLOAT_EQ(r.cicnhi[m], ci);
    EXPECT_GT(r.chcni[m], 0.0f);
    EXPECT_LE(r.chcni[m], r.cicnhi[m]);
    // new graupel between the lowest graupel density and the mean of rime and ice
    EXPECT_LE(r.vhcni[m], q / dgmn * 1.000001f);
    EXPECT_GE(r.vhcni[m], q / 900.0f * 0.999999f);
  }
  // with slow crystals and small droplets the rime is too light for graupel
  const nssl::NsslSetup keep =
      nssl_test_change([](nssl::NsslSetup& s) { s.sp.xdnmn(nssl::lg) = 400.0f; });
  Pass b(2, 263.15f);
  for (int m = 1; m <= 2; ++m) {
    riming(b, m, 1e-6f, 2e-6f, big);
    b.put(m, nssl::lc, 1e-3f, 1e8f, 1.0e-5f, 0.01f);
    for (int w = 0; w < 3; ++w) (*b).x.pvt[w][nssl::li][m] = 0.3f;
  }
  (*b).r.qidpv[2] = 0.0f;  // riming wins: converted whatever the rime density
  nssl::nssl_convert_ice(*b);
  EXPECT_EQ((*b).r.qhcni[1], 0.0f);
  EXPECT_EQ((*b).r.vhcni[1], 0.0f);
  EXPECT_FLOAT_EQ((*b).r.qhcni[2], 1e-6f);
  EXPECT_FLOAT_EQ((*b).r.vhcni[2], 1e-6f / 535.0f);  // the mean of rime (170) and ice (900)
  nssl::nssl_install(keep);
}

// Graupel at point m in wet growth, dense, large and riming, and meeting every gate.
void hail_ready(Pass& a, int m) {
  nssl::NsslPass& p = *a;
  p.x.pdens[nssl::lg][m] = 700.0f;
  a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
  a.put(m, nssl::li, 1e-6f, 1e4f, 1.0e-4f, 0.3f);
  a.put(m, nssl::lg, 2e-3f, 1e3f, 5.0e-3f, 10.0f);
  p.x.qxmxd[nssl::lg][m] = 1.0f;
  p.x.cxmxd[nssl::lg][m] = 1.0e9f;
  p.x.rimdn[nssl::lg][m] = 900.0f;
  p.r.lwetgh[m] = 1;
  p.r.qhacw[m] = 1e-5f, p.r.qhaci[m] = 1e-7f, p.r.qhacr[m] = 1e-6f, p.r.qhacs[m] = 1e-7f;
}

TEST(NsslConvertIce, GraupelToHailGatesAndCaps) {
  init(27);
  const float sum = 1e-7f + 1e-5f + 1e-6f + 1e-7f;
  enum How { none, some, cap100, capq };
  struct Row {
    const char* what;
    How how;
  };
  const Row rows[] = {{"ready", some},
                      {"dry growth", none},
                      {"density at hldnmn", none},
                      {"rime density 800", none},
                      {"1 mm graupel", none},
                      {"graupel 1e-4", none},
                      {"271.16 K", none},
                      {"271.15 K", some},
                      {"more ice than cloud water", none},
                      {"no cloud water collected", none},
                      {"little cloud water", none},
                      {"no cloud water, some ice", none},
                      {"much cloud water", cap100},
                      {"qxmxd", capq},
                      {"larger graupel", some}};
  const int n = sizeof rows / sizeof rows[0];
  Pass a(n, 263.15f);
  nssl::NsslPass& p = *a;
  for (int m = 1; m <= n; ++m) hail_ready(a, m);
  p.r.lwetgh[2] = 0;
  p.x.pdens[nssl::lg][3] = nssl::hldnmn;
  p.x.rimdn[nssl::lg][4] = 800.0f;
  for (int w = 0; w < 3; ++w) p.x.xdia[w][nssl::lg][5] = nssl::hlcnhdia;
  p.x.pq[nssl::lg][6] = nssl::hlcnhqmin;
  a.set_t(7, 271.16f);
  a.set_t(8, 271.15f);
  p.r.qhaci[9] = p.r.qhacw[9];
  p.r.qhacw[10] = 0.0f, p.r.qhaci[10] = 0.0f;
  p.x.pq[nssl::lc][11] = 3e-8f;  // the critical diameter grows beyond any graupel
  p.x.pq[nssl::lc][12] = 0.0f, p.x.pq[nssl::li][12] = 1e-5f;
  p.x.pq[nssl::lc][13] = 1.0f;  // the critical diameter shrinks far below the graupel
  p.x.qxmxd[nssl::lg][14] = 1e-7f;
  for (int w = 0; w < 3; ++w) p.x.xdia[w][nssl::lg][15] = 8.0e-3f;
  nssl::nssl_convert_ice(*a);
  const nssl::NsslRates& r = p.r;
  for (int m = 1; m <= n; ++m) {
    SCOPED_TRACE(rows[m - 1].what);
    const How how = rows[m - 1].how;
    if (how == none) {
      for (float v : {r.qhlcnh[m], r.chlcnh[m], r.vhlcnh[m], r.vhlcnhl[m]}) EXPECT_EQ(v, 0.0f);
      continue;
    }
    const float q = r.qhlcnh[m];
    if (how == cap100) {
      EXPECT_FLOAT_EQ(q, 100.0f * sum);
    }
    if (how == capq) {
      EXPECT_EQ(q, 1e-7f);
    }
    if (how == some) {
      EXPECT_GT(q, 0.0f);
      EXPECT_LT(q, 100.0f * sum);
    }
    const float dg = p.x.pdens[nssl::lg][m];
    EXPECT_FLOAT_EQ(r.vhlcnh[m], q / dg);
    EXPECT_FLOAT_EQ(r.vhlcnhl[m], q / std::fmax(dg, nssl::xdnmn(nssl::lhl)));
    // at least as many hailstones as graupel particles of the mean mass converted
    EXPECT_GE(r.chlcnh[m], q / (p.x.xv[nssl::lg][m] * dg) * 0.99999f);
    EXPECT_LE(r.chlcnh[m], std::fmax(1.0e9f, q / (p.x.xv[nssl::lg][m] * dg)));
  }
  // the rate grows with the graupel diameter
  EXPECT_GT(r.qhlcnh[15], r.qhlcnh[1]);
}

struct Want {
  const char* rate;
  double v;
};

// The rates of single points against tests/unit/expected/nssl_convert.py (rime density,
// density and number of the new graupel, both gates of the slower riming). 4-byte powers and
// quotients; largest measured gap 4e-7; tolerance 1e-5.
TEST(NsslConvertIce, RimedIceRatesFromTheirFormulas) {
  init(27);
  ASSERT_FLOAT_EQ(nssl::xvmn(nssl::lg), 1.4137176e-11f);
  ASSERT_EQ(nssl::xdnmn(nssl::lg), 170.0f);
  struct Row {
    const char* what;
    float t, qiacw, qidpv, di, vi;
    std::vector<Want> want;
  } rows[] = {
      {"riming beats deposition, 250 um crystals at -10 C", 263.15f, 2e-6f, 1e-6f, 2.5e-4f, 0.5f,
       {{"qhcni", 1.000000000e-06}, {"cicnhi", 1.000000000e+03}, {"chcni", 1.314021502e+02}, {"vhcni", 1.857655324e-09}}},
      {"riming beats deposition, 250 um crystals at 1 m/s at -5 C", 268.15f, 2e-6f, 1e-6f, 2.5e-4f, 1.0f,
       {{"qhcni", 1.000000000e-06}, {"cicnhi", 1.000000000e+03}, {"chcni", 1.154810282e+02}, {"vhcni", 1.632575620e-09}}},
      {"deposition wins, 250 um crystals", 263.15f, 1e-6f, 2e-6f, 2.5e-4f, 0.5f,
       {{"qhcni", 5.000000000e-07}, {"cicnhi", 4.023168636e+01}, {"chcni", 4.023168636e+01}, {"vhcni", 9.288276618e-10}}},
      {"deposition wins, crystals of 1.05 seed masses", 263.15f, 1e-6f, 2e-6f, 1.469398914e-04f, 0.5f,
       {{"qhcni", 5.000000000e-07}, {"cicnhi", 1.981386133e+02}, {"chcni", 6.570107508e+01}, {"vhcni", 9.288276618e-10}}},
      {"deposition wins, crystals of 0.95 seed masses", 263.15f, 1e-6f, 2e-6f, 1.421186751e-04f, 0.5f,
       {{"qhcni", 0.0}, {"cicnhi", 0.0}, {"chcni", 0.0}, {"vhcni", 0.0}}},
      {"deposition wins, riming 2.1e-12 in a step", 263.15f, 2.1e-12f, 2e-6f, 2.5e-4f, 0.5f,
       {{"qhcni", 1.050000000e-12}, {"cicnhi", 8.448654135e-05}, {"chcni", 8.448654135e-05}, {"vhcni", 1.950538090e-15}}},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    Pass a(1, w.t);
    riming(a, 1, w.qiacw, w.qidpv, w.di);
    (*a).x.pvt[0][nssl::li][1] = w.vi;
    nssl::nssl_convert_ice(*a);
    const nssl::NsslRates& r = (*a).r;
    const std::map<std::string, float> got = {
        {"qhcni", r.qhcni[1]}, {"cicnhi", r.cicnhi[1]}, {"chcni", r.chcni[1]}, {"vhcni", r.vhcni[1]}};
    for (const Want& x : w.want) EXPECT_NEAR(got.at(x.rate), x.v, 1e-5 * std::fabs(x.v)) << x.rate;
  }
}

// Wet graupel into hail against tests/unit/expected/nssl_convert.py (critical diameter of
// wet growth from the cloud water and ice, the converted share, the hailstone number from
// the critical diameter or its 1 cm bound); graupel of density 700 collecting 1.12e-5 s-1.
// 4-byte exponentials; largest measured gap 4e-7; tolerance 1e-5.
TEST(NsslConvertIce, GraupelToHailRatesFromTheirFormulas) {
  init(27);
  ASSERT_EQ(nssl::xdnmn(nssl::lhl), 500.0f);
  struct Row {
    const char* what;
    float t, qc, qi, dia, rimdn;
    std::vector<Want> want;
  } rows[] = {
      {"wet graupel of 5 mm at -10 C", 263.15f, 1e-3f, 1e-6f, 5e-3f, 900.0f,
       {{"qhlcnh", 1.889177315e-06}, {"chlcnh", 4.123500262e-02}, {"vhlcnh", 2.698824736e-09}, {"vhlcnhl", 2.698824736e-09}}},
      {"rime density 850", 263.15f, 1e-3f, 1e-6f, 5e-3f, 850.0f,
       {{"qhlcnh", 1.889177315e-06}, {"chlcnh", 4.123500262e-02}}},
      {"wet graupel of 6 cm at -2 C, little cloud water, much ice", 271.15f, 5e-5f, 2.3e-5f, 6e-2f, 900.0f,
       {{"qhlcnh", 7.395320197e-07}, {"chlcnh", 2.017717312e-03}, {"vhlcnh", 1.056474314e-09}, {"vhlcnhl", 1.056474314e-09}}},
      {"wet graupel of 0.105 critical diameters", 263.15f, 1e-3f, 1e-6f, 1.556232957e-03f, 900.0f,
       {{"qhlcnh", 5.880000000e-07}, {"chlcnh", 4.256540975e-01}, {"vhlcnh", 8.400000000e-10}, {"vhlcnhl", 8.400000000e-10}}},
      {"wet graupel of 5 mm at -10 C, much cloud water", 263.15f, 3e-3f, 1e-6f, 5e-3f, 900.0f,
       {{"qhlcnh", 7.910515733e-06}, {"chlcnh", 4.866855344e-01}, {"vhlcnh", 1.130073676e-08}, {"vhlcnhl", 1.130073676e-08}}},
      {"wet graupel of 2 cm at -10 C", 263.15f, 1e-3f, 1e-6f, 2e-2f, 900.0f,
       {{"qhlcnh", 7.556709261e-06}, {"chlcnh", 2.061750227e-02}, {"vhlcnh", 1.079529894e-08}, {"vhlcnhl", 1.079529894e-08}}},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    Pass a(1, w.t);
    hail_ready(a, 1);
    nssl::NsslParticles& x = (*a).x;
    x.pq[nssl::lc][1] = w.qc;
    x.pq[nssl::li][1] = w.qi;
    for (int k = 0; k < 3; ++k) x.xdia[k][nssl::lg][1] = w.dia;
    x.xv[nssl::lg][1] = 0.5235988f * w.dia * w.dia * w.dia;
    x.rimdn[nssl::lg][1] = w.rimdn;
    nssl::nssl_convert_ice(*a);
    const nssl::NsslRates& r = (*a).r;
    const std::map<std::string, float> got = {{"qhlcnh", r.qhlcnh[1]}, {"chlcnh", r.chlcnh[1]},
                                              {"vhlcnh", r.vhlcnh[1]}, {"vhlcnhl", r.vhlcnhl[1]}};
    for (const Want& x : w.want) EXPECT_NEAR(got.at(x.rate), x.v, 1e-5 * std::fabs(x.v)) << x.rate;
  }
}

TEST(NsslConvertIce, NoHailConversionWithoutHail) {
  for (int ptype : {26, 28}) {
    init(ptype);
    Pass a(1, 263.15f);
    hail_ready(a, 1);
    nssl::nssl_convert_ice(*a);
    EXPECT_EQ((*a).r.qhlcnh[1], 0.0f);
    EXPECT_EQ((*a).r.chlcnh[1], 0.0f);
  }
  init(27);
}

}  // namespace
