// NSSL rate step, point fixtures: collection efficiencies at their thresholds and edges,
// collection by rain, snow, graupel, hail and ice through their caps, thresholds and rime
// density, autoconversion, ice-to-snow conversion, freezing, deposition, sublimation and melting.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"
#include "microphysics/nssl/nssl_rates_eff.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"
#include "microphysics/startup.hpp"
#include "nssl_test_init.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;
using ko5::Bounds;

namespace {

void init(int ptype) { nssl_test_init(ptype); }

// n gathered points with their particle description and temperatures.
struct Points {
  int n;
  std::vector<float> buf;
  nssl::GsPoints p;
  nssl::V1 temg, temcg;
  explicit Points(int npts) : n(npts) {
    const std::int64_t s2 = 8 * n, s3 = 6 * n, s4 = 18 * n;
    buf.assign(s2 + 5 * s3 + 2 * s4 + 10 * n, 0.0f);
    float* b = buf.data();
    auto v1 = [&] { nssl::V1 v(b, {Bounds{1, n}}); b += n; return v; };
    auto v2 = [&](int lo) { nssl::V2 v(b, {Bounds{1, n}, Bounds{lo, 8}}); b += n * (9 - lo); return v; };
    auto v3 = [&] { nssl::V3 v(b, {Bounds{1, n}, Bounds{3, 8}, Bounds{1, 3}}); b += 18 * n; return v; };
    p.ngs = n;
    p.pq = v2(1);
    p.cx = v2(3);
    p.pmass = v2(3);
    p.pdens = v2(3);
    p.pshape = v2(3);
    p.xv = v2(3);
    p.xdia = v3();
    p.pvt = v3();
    p.prho = v1();
    p.pvtfac = v1();
    p.pvisc = v1();
    p.pcnos = v1();
    p.pcni = v1();
    temg = v1();
    temcg = v1();
    for (int m = 1; m <= n; ++m) {
      p.prho(m) = 1.0f;
      p.pvisc(m) = 1.7e-5f;
      set_t(m, 263.15f);
      for (int k = 3; k <= 8; ++k) p.pdens(m, k) = 900.0f;
      p.pdens(m, nssl::lc) = 1000.0f;
    }
  }
  void set_t(int m, float t) {
    temg(m) = t;
    temcg(m) = t - 273.15f;
  }
  // species k present at point m with diameter d (all three weightings) and number c
  void put(int m, int k, float q, float d, float c = 1.0e6f) {
    p.pq(m, k) = q;
    p.cx(m, k) = c;
    for (int w = 1; w <= 3; ++w) p.xdia(m, k, w) = d;
    p.xv(m, k) = 0.5235988f * d * d * d;
    p.pmass(m, k) = p.xv(m, k) * p.pdens(m, k);
  }
};

TEST(NsslEfficiency, SnowSelfCollectionByTemperature) {
  init(26);
  const float tc[] = {0.0f, 5.0f, -25.0f, -30.0f, -20.0f, -22.5f, -10.0f};
  const float want[] = {0.0f, 0.0f, 0.0f, 0.0f, std::exp(-1.0f), 0.5f * std::exp(-1.0f),
                        std::exp(-0.5f)};
  Points x(7);
  for (int m = 1; m <= 7; ++m) x.temcg(m) = tc[m - 1], x.temg(m) = tc[m - 1] + 273.15f;
  nssl::NsslEff e;
  nssl::nssl_efficiencies(7, x.p, x.temg, x.temcg, e);
  for (int m = 1; m <= 7; ++m) EXPECT_NEAR(e.ess[m], want[m - 1], 1e-6f) << tc[m - 1];
  // the single-moment form has no snow aggregation
  init(28);
  nssl::nssl_efficiencies(7, x.p, x.temg, x.temcg, e);
  for (int m = 1; m <= 7; ++m) EXPECT_EQ(e.ess[m], 0.0f);
  init(26);
}

TEST(NsslEfficiency, GraupelDropletForms) {
  init(26);
  const int iehw = nssl::iehw;
  const float ehw0 = nssl::ehw0;
  Points x(3);
  for (int m = 1; m <= 3; ++m) {
    x.put(m, nssl::lc, 1e-3f, 3.0e-5f);
    x.put(m, nssl::lg, 1e-3f, 2.0e-3f);
  }
  x.p.pvt(1, nssl::lg, 1) = 1.0e3f;  // Stokes number far above 10
  x.put(2, nssl::lc, 1e-3f, 2.0e-6f);  // droplets too small to rime
  nssl::NsslEff e;
  nssl::iehw = 4;
  for (float cap : {1.0f, 0.75f, 0.5f}) {
    nssl::ehw0 = cap;
    nssl::nssl_efficiencies(3, x.p, x.temg, x.temcg, e);
    EXPECT_FLOAT_EQ(e.ehw[1], std::fmin(0.7698206f, cap));
    EXPECT_EQ(e.ehw[2], 0.0f);
  }
  // Stokes number at the lower clamp
  nssl::ehw0 = 1.0f;
  x.p.pvt(3, nssl::lg, 1) = 1.0e-6f;
  nssl::nssl_efficiencies(3, x.p, x.temg, x.temcg, e);
  EXPECT_FLOAT_EQ(e.ehw[3], 0.31667075f);
  // form 0 is the bound, other forms 1; the too-small droplets stay uncollected
  nssl::iehw = 0;
  nssl::ehw0 = 0.6f;
  nssl::nssl_efficiencies(3, x.p, x.temg, x.temcg, e);
  EXPECT_EQ(e.ehw[1], 0.6f);
  EXPECT_EQ(e.ehw[2], 0.0f);
  nssl::iehw = 7;
  nssl::ehw0 = 2.0f;
  nssl::nssl_efficiencies(3, x.p, x.temg, x.temcg, e);
  EXPECT_EQ(e.ehw[1], 1.0f);
  // form 3 adds a 15 um droplet to the riming mass
  nssl::iehw = 3;
  nssl::nssl_efficiencies(3, x.p, x.temg, x.temcg, e);
  EXPECT_FLOAT_EQ(e.ehw[1], std::exp(-0.125f));
  EXPECT_FLOAT_EQ(e.cwmasx[1], x.p.pmass(1, nssl::lc) + 1.7671458e-15f * nssl::xdn0(nssl::lc));
  nssl::iehw = iehw;
  nssl::ehw0 = ehw0;
}

TEST(NsslEfficiency, SingleMomentRainDropletTable) {
  init(28);
  // drop radius 40 um, 75 um, 1250 um; droplet radius 10 um (row 6), and 25 um (last row)
  Points x(4);
  const float dr[] = {8.0e-5f, 1.5e-4f, 2.5e-3f, 2.5e-3f};
  const float dc[] = {2.0e-5f, 2.0e-5f, 2.0e-5f, 5.0e-5f};
  for (int m = 1; m <= 4; ++m) {
    x.put(m, nssl::lc, 1e-3f, dc[m - 1]);
    x.put(m, nssl::lr, 1e-3f, dr[m - 1]);
  }
  nssl::NsslEff e;
  nssl::nssl_efficiencies(4, x.p, x.temg, x.temcg, e);
  EXPECT_EQ(e.erw[1], 0.0f);
  EXPECT_NEAR(e.erw[2], 0.5f * 0.69f, 1e-6f);  // first column, halved
  EXPECT_EQ(e.icwr[3], 6);
  EXPECT_EQ(e.igr[3], 6);
  EXPECT_FLOAT_EQ(e.erw[3], 0.88f);  // beyond the last column: no extrapolation
  EXPECT_EQ(e.icwr[4], 8);
  EXPECT_FLOAT_EQ(e.erw[4], 0.98f);  // last row and column
  init(26);
}

TEST(NsslEfficiency, TwoMomentRainNeedsDroplets) {
  init(26);
  Points x(2);
  for (int m = 1; m <= 2; ++m) {
    x.put(m, nssl::lc, 1e-3f, 2.0e-5f);
    x.put(m, nssl::lr, 1e-3f, 1.0e-3f);
  }
  x.p.cx(2, nssl::lc) = 0.0f;
  nssl::NsslEff e;
  nssl::nssl_efficiencies(2, x.p, x.temg, x.temcg, e);
  EXPECT_EQ(e.erw[1], 1.0f);
  EXPECT_EQ(e.erw[2], 0.0f);
}

TEST(NsslEfficiency, StickingOfIceAndSnowByDensityAndTemperature) {
  init(27);
  Points x(4);
  const float dens[] = {250.0f, 300.0f, 450.0f, 900.0f};
  for (int m = 1; m <= 4; ++m) {
    x.p.pdens(m, nssl::lg) = dens[m - 1];
    x.put(m, nssl::lc, 1e-3f, 2.0e-5f);
    x.put(m, nssl::ls, 1e-3f, 1.0e-3f);
    x.put(m, nssl::lg, 1e-3f, 2.0e-3f);
    x.put(m, nssl::li, 1e-4f, 1.0e-4f);
    x.put(m, nssl::lhl, 1e-3f, 1.0e-2f);
  }
  x.set_t(4, 275.0f);
  nssl::NsslEff e;
  nssl::nssl_efficiencies(4, x.p, x.temg, x.temcg, e);
  const float sst = 0.1f * std::exp(-1.0f);
  EXPECT_EQ(e.ehs[1], 0.0f);
  EXPECT_EQ(e.ehs[2], 0.0f);
  EXPECT_FLOAT_EQ(e.ehs[3], 0.5f * sst);
  EXPECT_FLOAT_EQ(e.ehls[1], sst);
  EXPECT_FLOAT_EQ(e.ehi[1], sst);
  EXPECT_FLOAT_EQ(e.ehli[1], 0.2f);
  // above freezing graupel-ice sticking vanishes while hail-ice becomes 1
  EXPECT_EQ(e.ehi[4], 0.0f);
  EXPECT_EQ(e.ehli[4], 1.0f);
  EXPECT_EQ(e.esi[4], 0.0f);
  EXPECT_EQ(e.eii[4], 1.0f);
  EXPECT_EQ(e.eiw[4], 0.0f);
  init(26);
}

TEST(NsslEfficiency, HailTakesGraupelStokesFormForGood) {
  init(27);
  const int iehw = nssl::iehw, iehlw = nssl::iehlw;
  Points x(2);
  for (int m = 1; m <= 2; ++m) {
    x.put(m, nssl::lc, 1e-3f, 3.0e-5f);
    x.put(m, nssl::lhl, 1e-3f, 1.0e-2f);
    x.p.pvt(m, nssl::lhl, 1) = 1.0e4f;
  }
  x.put(2, nssl::lc, 1e-3f, 2.0e-6f);
  nssl::NsslEff e;
  nssl::iehw = 4;
  nssl::iehlw = 1;
  nssl::nssl_efficiencies(2, x.p, x.temg, x.temcg, e);
  EXPECT_FLOAT_EQ(e.ehlw[1], std::fmin(0.7698206f, nssl::ehlw0));
  EXPECT_EQ(e.ehlw[2], 0.0f);
  EXPECT_EQ(nssl::iehlw, 4);
  // no hail with cloud: the setting stays
  nssl::iehw = 3;
  x.p.pq(1, nssl::lhl) = x.p.pq(2, nssl::lhl) = 0.0f;
  nssl::nssl_efficiencies(2, x.p, x.temg, x.temcg, e);
  EXPECT_EQ(nssl::iehlw, 4);
  nssl::iehw = iehw;
  nssl::iehlw = iehlw;
  init(26);
}

TEST(NsslEfficiency, HailTableExtrapolatesBelowFirstNode) {
  // the clamped form stays at the node values, the hail form goes below them
  const float dc = 3.0e-6f, d = 1.5e-4f;  // radii 1.5 um and 75 um
  EXPECT_FLOAT_EQ(nssl::ew_interp(1, 1, dc, d, true), 0.03f);
  EXPECT_LT(nssl::ew_interp(1, 1, dc, d, false), 0.03f);
}

// One pass of n points at temperature t with the particle arrays filled by put().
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
      q.s.pvtfac[m] = 1.0f;
      q.s.temg[m] = t;
      q.s.temcg[m] = t - 273.15f;
      q.x.bl2[m] = 0.0;
      q.x.bradr[m] = 4.1e-5;
      q.s.presg[m] = 8.0e4f;
      q.s.pvisc[m] = 1.7e-5f;
      q.s.satwg[m] = 1.0f;
      q.s.aig[m] = 1.0e6f;
      q.s.big[m] = 1.0e6f;
      q.s.xlvg[m] = 2.5e6f;
      q.s.kairg[m] = 0.024f;
      q.s.schmg[m] = 0.6f;
      q.s.nuairg[m] = 1.5e-5f;
      q.s.satig[m] = 1.0f;
      q.s.awg[m] = 1.0e6f;
      q.s.bwg[m] = 1.0e6f;
      for (int k = 3; k <= 8; ++k) {
        q.x.pdens[k][m] = k == nssl::lc || k == nssl::lr ? 1000.0f : 900.0f;
        q.x.rimdn[k][m] = 500.0f;
        q.x.raindn[k][m] = 900.0f;
      }
    }
  }
  // species k at point m: mass q, number c, diameter d (every plane), fall speed v;
  // losses capped at a tenth per step
  void put(int m, int k, float q, float c, float d, float v) {
    nssl::NsslParticles& x = p->x;
    x.pq[k][m] = q;
    x.cx[k][m] = c;
    x.xdia[0][k][m] = d;
    x.xdia[1][k][m] = d * d;
    x.xdia[2][k][m] = d;
    x.pvt[0][k][m] = v;
    x.xv[k][m] = 0.5235988f * d * d * d;
    x.pmass[k][m] = x.xv[k][m] * x.pdens[k][m];
    x.qxmxd[k][m] = 0.1f * q / p->dtp;
    x.cxmxd[k][m] = 0.1f * c / p->dtp;
    float* mx[] = {nullptr, nullptr, nullptr, x.qcmxd, x.qrmxd, x.qimxd, x.qsmxd, x.qhmxd, nullptr};
    if (mx[k]) mx[k][m] = 0.1f * q / p->dtp;
    if (k == nssl::lr) x.crwmxd[m] = 0.1f * c / p->dtp;
  }
  void eff() {
    const Bounds bm{0, nssl::ngsmax};
    nssl::nssl_efficiencies(p->ngscnt, p->g, nssl::V1(p->s.temg, {bm}),
                            nssl::V1(p->s.temcg, {bm}), p->e);
  }
  nssl::NsslPass& operator*() { return *p; }
};

void bind(Pass& a) { nssl::nssl_bind_points(*a); }  // the setvtz views, as the frame binds them

// Cloud water collected by rain: two-moment drops of radius up to 50 um by the small-drop
// kernel 9.44e15 (volumes squared, shape factor), larger ones by 5780 (volume sum);
// one-moment by the swept volume with the droplet speed 841.99664 d^0.8. Expected from
// tests/unit/expected/nssl_rules.py; tolerance: 4-byte products and powers, 1e-6 each.
TEST(NsslCollection, RainCollectsCloudByItsKernels) {
  const int dmr = nssl::dmrauto;
  nssl::dmrauto = 0;
  struct Row {
    const char* what;
    int ptype;
    float qc, cc, dc, cr, dr, vr, erw, a, qracw;
  } rows[] = {{"two-moment, 45 um drops", 26, 1.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e+06f, 9.0e-05f, 0.5f, 0.8f, 0.0f, 2.75086946e-05f},
              {"two-moment, 45 um drops, shape 1", 26, 1.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e+06f, 9.0e-05f, 0.5f, 0.8f, 1.0f, 1.20356129e-05f},
              {"two-moment, 48 um drops", 26, 1.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e+06f, 9.60e-05f, 0.5f, 0.8f, 0.0f, 4.05170004e-05f},
              {"two-moment, 52 um drops", 26, 1.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e+06f, 1.04e-04f, 0.5f, 0.8f, 0.0f, 1.15701485e-06f},
              {"two-moment, 1 mm drops", 26, 1.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e+03f, 1.0e-03f, 4.0f, 0.8f, 0.0f, 1.01417291e-06f},
              {"one-moment", 28, 1.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e+03f, 1.0e-03f, 4.0f, 0.8f, 0.0f, 4.94014006e-06f}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    init(w.ptype);
    Pass a(1, 280.0f);
    a.put(1, nssl::lc, w.qc, w.cc, w.dc, 0.01f);
    a.put(1, nssl::lr, 1.0e-3f, w.cr, w.dr, w.vr);
    (*a).x.pshape[nssl::lr][1] = w.a;
    (*a).e.erw[1] = w.erw;
    bind(a);
    nssl::nssl_collect_rsg(*a);
    EXPECT_NEAR((*a).r.qracw[1], w.qracw, 1e-5f * w.qracw);
  }
  init(26);
  nssl::dmrauto = dmr;
}

// Collection of single points against tests/unit/expected/nssl_collect.py (the collection
// formulas in 8 bytes, efficiencies given): two-moment rain collecting cloud ice below and
// above -5 C and with drops just over 100 um, snow collecting droplets and ice; one-moment
// rain and snow collecting each other. 4-byte products leave 1e-6; tolerance 1e-5.
TEST(NsslCollection, RainAndSnowCollectionFromTheirFormulas) {
  using R = nssl::NsslRates;
  struct Want {
    float (R::*rate)[R::n];
    double v;
  };
  struct Row {
    int ptype;
    float t, dr;  // temperature, rain diameter
    std::vector<Want> want;
  } rows[] = {
      {26, 263.15f, 1.0e-3f, {
        {&R::qraci, 1.286109362e-07},
        {&R::craci, 2.729208929e+02},
      }},
      {26, 270.0f, 1.0e-3f, {
        {&R::qraci, 0.000000000e+00},
        {&R::craci, 2.729208929e+02},
      }},
      {26, 263.15f, 1.05e-4f, {
        {&R::qraci, 4.052944162e-10},
        {&R::craci, 8.600614939e-01},
      }},
      {26, 263.15f, 0.0f, {
        {&R::qsacw, 1.054725217e-06},
        {&R::csacw, 2.517971137e+05},
        {&R::qsaci, 1.780290254e-09},
        {&R::csaci, 3.777893389e+00},
      }},
      {28, 263.15f, 0.0f, {
        {&R::qracs, 3.397632455e-05},
        {&R::qsacr, 4.382521752e-05},
      }},
  };
  for (const Row& w : rows) {
    init(w.ptype);
    Pass a(1, w.t);
    nssl::NsslEff& e = (*a).e;
    if (w.dr > 0.0f) {  // rain and cloud ice
      a.put(1, nssl::lr, 1e-3f, 1e4f, w.dr, 4.0f);
      a.put(1, nssl::li, 1e-5f, 1e4f, 1.0e-4f, 0.3f);
      e.eri[1] = 0.9f;
    } else if (w.ptype != 28) {  // snow, droplets and cloud ice
      a.put(1, nssl::ls, 1e-3f, 1e3f, 2.0e-3f, 1.0f);
      a.put(1, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
      a.put(1, nssl::li, 1e-5f, 1e4f, 1.0e-4f, 0.3f);
      e.esw[1] = 0.8f, e.esi[1] = 0.3f, e.esicol[1] = 0.5f;
    } else {  // one-moment rain and snow
      a.put(1, nssl::lr, 1e-3f, 100.0f, 1.0e-3f, 4.0f);
      a.put(1, nssl::ls, 1e-3f, 500.0f, 3.0e-3f, 1.0f);
      e.ers[1] = 0.7f, e.esr[1] = 0.6f;
    }
    bind(a);
    nssl::nssl_collect_rsg(*a);
    for (const Want& x : w.want)
      EXPECT_NEAR(((*a).r.*x.rate)[1], x.v, 1e-5 * std::fabs(x.v))
          << "ptype " << w.ptype << " T " << w.t << " rate " << (&x - w.want.data());
  }
  init(26);
}

TEST(NsslCollection, RainTakesIceNumberButNotMassAboveMinusFive) {
  init(26);
  for (float t : {263.15f, 270.0f}) {
    Pass a(1, t);
    a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
    a.put(1, nssl::li, 1e-5f, 1e5f, 1.0e-4f, 0.3f);
    bind(a);
    a.eff();
    nssl::nssl_collect_rsg(*a);
    EXPECT_GT((*a).r.craci[1], 0.0f);
    if (t > 268.15f)
      EXPECT_EQ((*a).r.qraci[1], 0.0f);
    else
      EXPECT_GT((*a).r.qraci[1], 0.0f);
    EXPECT_LE((*a).r.qraci[1], (*a).x.qxmxd[nssl::li][1]);
  }
}

TEST(NsslCollection, OneMomentSnowRimingCappedByTenthOfSnow) {
  init(28);
  Pass a(1, 263.15f, 5.0f);
  a.put(1, nssl::lc, 3e-3f, 1e9f, 3.0e-5f, 0.01f);
  a.put(1, nssl::ls, 1e-5f, 1e5f, 2.0e-3f, 1.0f);
  bind(a);
  a.eff();
  ASSERT_GT((*a).e.esw[1], 0.0f);
  nssl::nssl_collect_rsg(*a);
  EXPECT_FLOAT_EQ((*a).r.qsacw[1], 0.1f * 1e-5f / 5.0f);
  init(26);
}

TEST(NsslCollection, TwoMomentSmallRainCollectsNoCloud) {
  init(26);
  Pass a(2, 280.0f);
  for (int m = 1; m <= 2; ++m) a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
  a.put(1, nssl::lr, 1e-4f, 1e6f, 8.0e-5f, 0.3f);  // radius 40 um at bradr 41 um
  a.put(2, nssl::lr, 1e-4f, 1e6f, 4.0e-4f, 1.5f);
  bind(a);
  a.eff();
  nssl::nssl_collect_rsg(*a);
  EXPECT_EQ((*a).r.qracw[1], 0.0f);
  EXPECT_GT((*a).r.qracw[2], 0.0f);
  EXPECT_LE((*a).r.qracw[2], (*a).x.qcmxd[2]);
}

TEST(NsslCollection, GraupelKeepsRainLiquidAboveFreezing) {
  init(27);
  for (float t : {268.0f, 276.0f}) {
    Pass a(1, t);
    a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
    a.put(1, nssl::lg, 2e-3f, 1e3f, 3.0e-3f, 8.0f);
    bind(a);
    a.eff();
    nssl::nssl_collect_rsg(*a);
    const nssl::NsslPass& p = *a;
    if (t > 273.15f) {
      EXPECT_GT(p.e.qhacrw[1], 0.0f);
      EXPECT_EQ(p.r.qhacr[1], 0.0f);
      EXPECT_EQ(p.r.chacr[1], 0.0f);
      EXPECT_EQ(p.r.vhacr[1], 0.0f);
      EXPECT_EQ(p.x.raindn[nssl::lg][1], 1000.0f);
    } else {
      EXPECT_EQ(p.e.qhacrw[1], 0.0f);
      EXPECT_GT(p.r.qhacr[1], 0.0f);
      EXPECT_GT(p.r.chacr[1], 0.0f);
      EXPECT_FLOAT_EQ(p.r.vhacr[1], p.r.qhacr[1] / 900.0f);
    }
  }
}

TEST(NsslCollection, GraupelRimeDensityAndHalfCloudCap) {
  init(27);
  Pass a(2, 253.15f, 10.0f);
  for (int m = 1; m <= 2; ++m) a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
  a.put(1, nssl::lg, 1e-3f, 1e4f, 1.0e-3f, 2.0f);
  a.put(2, nssl::lg, 1e-1f, 1e9f, 5.0e-3f, 2.0f);  // enough graupel to take the cap
  bind(a);
  a.eff();
  nssl::nssl_collect_rsg(*a);
  const nssl::NsslPass& p = *a;
  const float want = std::fmax(300.0f * std::pow(0.6f, 0.44f), std::fmax(nssl::hdnmn, 170.0f));
  EXPECT_NEAR(p.x.rimdn[nssl::lg][1], want, 1e-3f * want);
  EXPECT_NEAR(300.0f * std::pow(0.6f, 0.44f), 239.6f, 0.05f);
  EXPECT_FLOAT_EQ(p.r.vhacw[1], p.r.qhacw[1] / p.x.rimdn[nssl::lg][1]);
  EXPECT_FLOAT_EQ(p.r.qhacw[2], 0.5f * 1e-3f / 10.0f);
  EXPECT_GT(p.r.qhacw[2], p.x.qcmxd[2]);
}

// A one-level slab of n columns of depth dz for the hail speed cap.
struct OneLevel {
  std::vector<float> block;
  nssl::NsslSlab s;
  OneLevel(Pass& a, int n, float dz) {
    block.assign(nssl::nssl_work_size(n, 2, nssl::na), 0.0f);
    s = nssl::nssl_slab(block.data(), n, 2, nssl::na);
    for (int i = 1; i <= n; ++i) s.dzs(i, 1) = dz;
    (*a).slab = &s;
    for (int m = 1; m <= n; ++m) (*a).s.igs[m] = m, (*a).s.kgs[m] = 1;
  }
};

TEST(NsslHailIce, HailSpeedCappedAndHalfCloudBound) {
  init(27);
  Pass a(2, 263.15f, 10.0f);
  OneLevel sl(a, 2, 100.0f);
  for (int m = 1; m <= 2; ++m) a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
  a.put(1, nssl::lhl, 1e-3f, 10.0f, 1.0e-2f, 30.0f);
  a.put(2, nssl::lhl, 1e-1f, 1e8f, 1.0e-2f, 5.0f);  // enough hail to take the cap
  for (int w = 1; w < 3; ++w) (*a).x.pvt[w][nssl::lhl][1] = 25.0f + w;
  bind(a);
  a.eff();
  nssl::nssl_collect_hi(*a);
  const nssl::NsslPass& p = *a;
  for (int w = 0; w < 3; ++w) EXPECT_EQ(p.x.pvt[w][nssl::lhl][1], 10.0f);
  EXPECT_EQ(p.x.pvt[0][nssl::lhl][2], 5.0f);
  EXPECT_GT(p.r.qhlacw[1], 0.0f);
  EXPECT_FLOAT_EQ(p.r.qhlacw[2], 0.5f * 1e-3f / 10.0f);
  EXPECT_GT(p.r.qhlacw[2], p.x.qcmxd[2]);
  EXPECT_FLOAT_EQ(p.r.vhlacw[1], p.r.qhlacw[1] / p.x.rimdn[nssl::lhl][1]);
}

TEST(NsslHailIce, HailKeepsRainLiquidAboveFreezing) {
  init(27);
  for (float t : {268.0f, 276.0f}) {
    Pass a(1, t);
    OneLevel sl(a, 1, 1000.0f);
    a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
    a.put(1, nssl::lhl, 2e-3f, 100.0f, 1.0e-2f, 15.0f);
    bind(a);
    a.eff();
    nssl::nssl_collect_hi(*a);
    const nssl::NsslPass& p = *a;
    EXPECT_GT(p.e.qhlacrw[1], 0.0f);
    if (t > 273.15f) {
      EXPECT_EQ(p.r.qhlacr[1], 0.0f);
      EXPECT_EQ(p.r.chlacr[1], 0.0f);
      EXPECT_EQ(p.r.vhlacr[1], 0.0f);
      EXPECT_EQ(p.x.raindn[nssl::lhl][1], 1000.0f);
    } else {
      EXPECT_EQ(p.r.qhlacr[1], p.e.qhlacrw[1]);
      EXPECT_GT(p.r.chlacr[1], 0.0f);
      EXPECT_FLOAT_EQ(p.r.vhlacr[1], p.r.qhlacr[1] / 900.0f);
    }
  }
}

TEST(NsslHailIce, IceFreezesRainOnlyBelowMinusThreeWithLargeCrystals) {
  init(26);
  // warm enough, too small crystals, cold with large crystals
  const float t[] = {271.0f, 263.15f, 263.15f};
  const float di[] = {2.0e-4f, 8.0e-6f, 2.0e-4f};
  for (int c = 0; c < 3; ++c) {
    Pass a(1, t[c]);
    a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
    a.put(1, nssl::li, 1e-4f, 1e5f, 2.0e-4f, 0.5f);
    (*a).x.xdia[0][nssl::li][1] = di[c];  // characteristic diameter of the crystals
    bind(a);
    a.eff();
    ASSERT_GT((*a).e.eri[1], 0.0f);
    nssl::nssl_collect_hi(*a);
    const nssl::NsslPass& p = *a;
    if (c < 2) {
      EXPECT_EQ(p.r.qiacr[1], 0.0f) << c;
      EXPECT_EQ(p.r.ciacr[1], 0.0f) << c;
    } else {
      EXPECT_GT(p.r.qiacr[1], 0.0f);
      EXPECT_GT(p.r.ciacr[1], 0.0f);
      EXPECT_LE(p.r.qiacr[1], p.x.qrmxd[1]);
      EXPECT_FLOAT_EQ(p.r.qiacrf[1] + p.r.qiacrs[1], p.r.qiacr[1]);
      EXPECT_FLOAT_EQ(p.r.ciacrf[1] + p.r.ciacrs[1], p.r.ciacr[1]);
    }
  }
}

TEST(NsslHailIce, OneMomentFrozenDropsAllGraupel) {
  init(28);
  Pass a(1, 263.15f);
  a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
  a.put(1, nssl::li, 1e-4f, 1e5f, 2.0e-4f, 0.5f);
  bind(a);
  a.eff();
  nssl::nssl_collect_hi(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_GT(p.r.qiacr[1], 0.0f);
  EXPECT_EQ(p.r.ciacr[1], 0.0f);
  EXPECT_EQ(p.r.qiacrf[1], p.r.qiacr[1]);
  EXPECT_EQ(p.r.qiacrs[1], 0.0f);
  init(26);
}

// Collection by hail and by cloud ice of single points against
// tests/unit/expected/nssl_collhi.py (the collection integrals with coefficients from the
// exact gamma function, hail rime density, the crystals able to collect drops, the drops
// above 150 um, the graupel-snow parting of frozen drops, the one-moment sweep, the
// large-drop polynomials and snow self-collection; the drop-size and shape table lookups at
// their bounds). Hail of 1 cm (100 m-3), droplets of 20 um, ice of 100 um (100 m-3), snow
// of 2 mm, rain 1e4 m-3; efficiencies given. The coefficient tables interpolate the gamma
// function on a 0.01 grid (up to 2e-4); largest measured gap 1.6e-5; tolerance 1e-4.
TEST(NsslHailIce, RatesFromTheirFormulas) {
  struct Want {
    const char* rate;
    double v;
  };
  struct Row {
    const char* what;
    int ptype, imurain;
    float t, vh, dr, qr, hlfloor;
    std::vector<Want> want;
    float di = 1.0e-4f, alpha = 0.0f, ds = 2.0e-3f;  // ice diameter, rain shape, snow diameter
  } rows[] = {
      {"hail 15 m/s at -10 C, 1 mm rain", 27, 1, 263.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"qhlacw", 6.823068203e-05}, {"rimdn", 7.888382462e+02}, {"vhlacw", 8.649514949e-08},
        {"qhlaci", 3.835219390e-07}, {"qhlacs", 4.010935556e-05}, {"qhlacr", 8.534942066e-05},
        {"chlacr", 6.309192285e+02}, {"vhlacr", 9.483268962e-08}, {"qiacw", 1.902257061e-10},
        {"qiacr", 1.233894134e-06}, {"ciacr", 1.201855012e+00}, {"qiacrf", 1.233894134e-06},
        {"qiacrs", 0.0}, {"ciacrf", 1.201855012e+00}, {"viacrf", 1.370993482e-09},
        {"csacs", 7.553896704e-01}}},
      {"hail 1 m/s at -30 C, floor 100: rime density at 170", 27, 1, 243.15f, 1.0f, 1.0e-3f, 1.0e-3f, 100.0f, {
        {"qhlacw", 4.506229167e-06}, {"rimdn", 1.700000000e+02}, {"vhlacw", 2.650723039e-08},
        {"qhlaci", 1.847753063e-08}, {"qhlacs", 5.721157755e-07}, {"qhlacr", 2.325362875e-05},
        {"chlacr", 1.718952677e+02}}},
      {"hail 2 m/s at -20 C, floor 100, 250 um rain", 27, 1, 253.15f, 2.0f, 2.5e-4f, 1.0e-3f, 100.0f, {
        {"qhlacw", 9.057975799e-06}, {"rimdn", 2.396115811e+02}, {"qhlacr", 1.177141342e-05},
        {"chlacr", 1.088046287e+02}, {"qiacr", 9.237241863e-08}, {"ciacr", 7.632466664e-02}}},
      {"frozen drops 2.5e-12 m3 above 1.15 times the least graupel volume", 27, 1, 263.15f, 15.0f, 1.0e-3f, 1.644362211e-05f, 500.0f, {
        {"qhlacr", 1.403453621e-06}, {"qiacr", 2.028968887e-08}, {"ciacr", 1.201855012e+00},
        {"qiacrf", 1.483295110e-08}, {"qiacrs", 5.456737763e-09}, {"ciacrf", 8.786264170e-01},
        {"viacrf", 1.648105678e-11}}},
      {"hail 15 m/s at -1 C: rime density 2171 lowered to 900", 27, 1, 272.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"rimdn", 9.000000000e+02}, {"vhlacw", 7.581186892e-08}}},
      {"hail 15 m/s at 2 C: rime of density 1000", 27, 1, 275.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"qhlacw", 6.823068203e-05}, {"rimdn", 1.000000000e+03}, {"vhlacw", 6.823068203e-08}}},
      {"crystals of 10.5 um", 27, 1, 263.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"qiacw", 1.569596737e-11}, {"qiacr", 1.213119084e-30}, {"ciacr", 1.081497767e-24}}, 1.05e-5f},
      {"rain D1 150/1.4 um", 27, 1, 263.15f, 15.0f, 1.071428571e-04f, 1.0e-3f, 500.0f, {
        {"qiacr", 2.176513292e-08}, {"ciacr", 1.278355610e-02}}},
      {"rain D1 150/24.2 um", 27, 1, 263.15f, 15.0f, 6.198347107e-06f, 1.0e-3f, 500.0f, {
        {"qiacr", 1.898720780e-16}, {"ciacr", 5.892881581e-13}}},
      {"rain D1 150/26.3 um: beyond the table", 27, 1, 263.15f, 15.0f, 5.703422053e-06f, 1.0e-3f, 500.0f, {
        {"qiacr", 8.980716342e-17}, {"ciacr", 2.558952365e-13}}},
      {"rain D1 150/5.2 um of shape 1.3", 27, 1, 263.15f, 15.0f, 2.884615385e-05f, 1.0e-3f, 500.0f, {
        {"qiacr", 2.237291452e-09}, {"ciacr", 1.229871690e-03}}, 1.0e-4f, 1.3f},
      {"1 mm rain of shape 15.5: the last table column", 27, 1, 263.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"qiacr", 1.234542870e-06}, {"ciacr", 1.362710446e+00}}, 1.0e-4f, 15.5f},
      {"one-moment ice collecting 1 mm rain", 28, 1, 263.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"qiacr", 4.235165348e-06}}},
      {"one-moment ice of 300 um collecting 300 um rain", 28, 1, 263.15f, 15.0f, 3.0e-4f, 1.0e-3f, 500.0f, {
        {"qiacr", 5.492289357e-07}}, 3.0e-4f},
      {"snow of 6.2 mm, under a quarter of the largest volume", 27, 1, 263.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"csacs", 2.250381367e+01}}, 1.0e-4f, 0.0f, 6.2e-3f},
      {"snow of 6.5 mm, over a quarter of the largest volume", 27, 1, 263.15f, 15.0f, 1.0e-3f, 1.0e-3f, 500.0f, {
        {"csacs", 0.0}}, 1.0e-4f, 0.0f, 6.5e-3f},
      {"gamma-in-diameter rain of 60 um", 27, 3, 263.15f, 15.0f, 6.0e-5f, 1.0e-3f, 500.0f, {
        {"qiacr", 2.305640575e-20}, {"ciacr", 3.608562521e-11}}},
      {"gamma-in-diameter rain of 90 um", 27, 3, 263.15f, 15.0f, 9.0e-5f, 1.0e-3f, 500.0f, {
        {"qiacr", 7.937805745e-16}, {"ciacr", 3.629696066e-07}}},
      {"gamma-in-diameter rain of 0.6 mm", 27, 3, 263.15f, 15.0f, 6.0e-4f, 1.0e-3f, 500.0f, {
        {"qiacr", 1.857245229e-07}, {"ciacr", 2.883759501e-01}}},
      {"gamma-in-diameter rain of 5 mm: mass at a tenth of the rain", 27, 3, 263.15f, 15.0f, 5.0e-3f, 1.0e-3f, 500.0f, {
        {"qiacr", 1.0e-04}, {"ciacr", 9.575946234e+01}}},
      {"gamma-in-diameter rain of 0.3 mm", 27, 3, 263.15f, 15.0f, 3.0e-4f, 1.0e-3f, 500.0f, {
        {"qiacr", 1.504805348e-09}, {"ciacr", 1.838133864e-02}}},
      {"gamma-in-diameter rain of 1.5 mm", 27, 3, 263.15f, 15.0f, 1.5e-3f, 1.0e-3f, 500.0f, {
        {"qiacr", 4.743192370e-05}, {"ciacr", 5.047722878e+00}}},
  };
  const int imurain = nssl::imurain;
  const float hldnmn = nssl::hldnmn;
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    nssl::imurain = w.imurain;
    nssl::hldnmn = w.hlfloor;
    init(w.ptype);
    Pass a(1, w.t);
    OneLevel sl(a, 1, 1000.0f);
    a.put(1, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    a.put(1, nssl::lr, w.qr, 1e4f, w.dr, 4.0f);
    a.put(1, nssl::li, 1e-5f, 100.0f, w.di, 0.3f);
    (*a).x.pshape[nssl::lr][1] = w.alpha;
    if (w.ptype != 28) {
      a.put(1, nssl::ls, 1e-3f, 1e3f, w.ds, 1.0f);
      a.put(1, nssl::lhl, 2e-3f, 100.0f, 1.0e-2f, w.vh);
    }
    nssl::NsslPass& p = *a;
    p.x.cswmxd[1] = 0.1f * 1e3f;
    nssl::NsslEff& e = p.e;
    e.ehlw[1] = 0.8f, e.ehli[1] = 0.5f, e.ehlicol[1] = 0.9f, e.ehls[1] = 0.4f;
    e.ehlscol[1] = 0.7f, e.ehlr[1] = 0.9f, e.eiw[1] = 0.6f, e.eri[1] = 0.7f, e.ess[1] = 0.3f;
    bind(a);
    nssl::nssl_collect_hi(*a);
    const nssl::NsslRates& r = p.r;
    const std::map<std::string, float> got = {
        {"qhlacw", r.qhlacw[1]}, {"rimdn", p.x.rimdn[nssl::lhl][1]}, {"vhlacw", r.vhlacw[1]},
        {"qhlaci", r.qhlaci[1]}, {"qhlacs", r.qhlacs[1]}, {"qhlacr", r.qhlacr[1]},
        {"chlacr", r.chlacr[1]}, {"vhlacr", r.vhlacr[1]}, {"qiacw", r.qiacw[1]},
        {"qiacr", r.qiacr[1]}, {"ciacr", r.ciacr[1]}, {"qiacrf", r.qiacrf[1]},
        {"qiacrs", r.qiacrs[1]}, {"ciacrf", r.ciacrf[1]}, {"viacrf", r.viacrf[1]},
        {"csacs", r.csacs[1]}};
    for (const Want& x : w.want)
      EXPECT_NEAR(got.at(x.rate), x.v, 1e-4 * std::fabs(x.v)) << x.rate;
  }
  nssl::imurain = imurain;
  nssl::hldnmn = hldnmn;
  init(26);
}

TEST(NsslNumbers, RaindropSelfCollectionAndBreakup) {
  init(26);
  const float d[] = {4.0e-4f, 1.0e-3f, 2.5e-3f};
  Pass a(3, 280.0f);
  for (int m = 1; m <= 3; ++m) a.put(m, nssl::lr, 1e-3f, 1e4f, d[m - 1], 4.0f);
  bind(a);
  nssl::nssl_collect_numbers(*a);
  const nssl::NsslPass& p = *a;
  auto plain = [&](int m) {
    const double c = p.x.cx[nssl::lr][m];
    return c * c * 5780.0 * p.x.xv[nssl::lr][m];
  };
  EXPECT_NEAR(p.r.cracr[1], plain(1), 1e-6 * plain(1));
  EXPECT_NEAR(p.r.cracr[2], plain(2) * std::exp(-1.0), 1e-5 * plain(2));
  EXPECT_EQ(p.r.cracr[3], 0.0f);
  EXPECT_EQ(p.r.cracw[1], 0.0f);  // no cloud collected, no droplets lost
}

// Self-collection of small drops (mean-volume radius under 50 um, no break-up) is
// (c v)^2 9.44e15 G with the moment ratio G = (2 + a)/(1 + a) for imurain 3 and
// (4 + a)(5 + a)(6 + a)/((1 + a)(2 + a)(3 + a)) otherwise. Hand calculation for 80 um drops,
// 1e5 per m3: (1e5 * 0.5235988 * (8e-5)^3)^2 * 9.44e15 = 6.78436 times G. Tolerance 1e-5
// (4-byte rounding of the product).
TEST(NsslNumbers, SmallDropSelfCollectionByTheRainDistribution) {
  struct Case {
    int imurain;
    float alpha;
    double cracr;
  };
  const Case cases[] = {{3, 0.0f, 13.5687299}, {3, 2.0f, 9.04581992},
                        {1, 0.0f, 135.687299}, {1, 2.0f, 37.9924437}};
  const int imurain = nssl::imurain;
  for (const Case& e : cases) {
    SCOPED_TRACE(testing::Message() << "imurain " << e.imurain << " shape " << e.alpha);
    nssl::imurain = e.imurain;
    init(26);
    Pass a(1, 280.0f);
    a.put(1, nssl::lr, 1e-4f, 1e5f, 8.0e-5f, 0.5f);
    (*a).x.pshape[nssl::lr][1] = e.alpha;
    bind(a);
    nssl::nssl_collect_numbers(*a);
    EXPECT_NEAR((*a).r.cracr[1], e.cracr, 1e-5 * e.cracr);
  }
  nssl::imurain = imurain;
}

// Droplets collected by rain (1 g/kg of 20 um droplets, 1e8 per m3; rain 1e4 per m3, shape 0):
// drops of radius above 50 um take (v_c + v_r) n_c 5780 n_r, smaller ones (45 um, above the
// least collecting radius of 41 um) 9.44e15 n_r n_c (2 v_c^2 + G v_r^2) with G = 2 (imurain 3) or 20 (imurain 1). Hand
// calculation with v = 0.5235988 d^3. Tolerance 1e-5 (4-byte rounding of the product).
TEST(NsslNumbers, DropletsCollectedByRainFromTheKernels) {
  struct Case {
    int imurain;
    float dr;
    double cracw;
  };
  const Case cases[] = {{3, 1.0e-3f, 3026425.28}, {3, 9.0e-5f, 2751.1016},
                        {1, 9.0e-5f, 27508.0346}};
  const int imurain = nssl::imurain;
  for (const Case& e : cases) {
    SCOPED_TRACE(testing::Message() << "imurain " << e.imurain << " d " << e.dr);
    nssl::imurain = e.imurain;
    init(26);
    Pass a(1, 280.0f);
    a.put(1, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    a.put(1, nssl::lr, 1e-3f, 1e4f, e.dr, 4.0f);
    (*a).x.pshape[nssl::lr][1] = 0.0f;
    (*a).r.qracw[1] = 1e-5f;
    bind(a);
    nssl::nssl_collect_numbers(*a);
    EXPECT_NEAR((*a).r.cracw[1], e.cracw, 1e-5 * e.cracw);
  }
  nssl::imurain = imurain;
}

TEST(NsslNumbers, BerryContentGatesRainCollection) {
  init(26);
  const int dmr = nssl::dmrauto;
  nssl::dmrauto = 1;
  Pass a(2, 280.0f);
  for (int m = 1; m <= 2; ++m) {
    a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    a.put(m, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
    (*a).r.qracw[m] = 1e-5f;
  }
  (*a).x.bl2[1] = 1e-3;  // 1.2 bl2 above the rain content
  bind(a);
  nssl::nssl_collect_numbers(*a);
  EXPECT_EQ((*a).r.cracw[1], 0.0f);
  EXPECT_EQ((*a).r.cracr[1], 0.0f);
  EXPECT_GT((*a).r.cracw[2], 0.0f);
  EXPECT_GT((*a).r.cracr[2], 0.0f);
  nssl::dmrauto = dmr;
}

TEST(NsslNumbers, DropletNumbersFollowRiming) {
  init(27);
  Pass a(2, 263.15f, 2.0f);
  for (int m = 1; m <= 2; ++m) {
    a.put(m, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
    (*a).r.qhacw[m] = 1e-6f;
    (*a).r.qhlacw[m] = 2e-6f;
    (*a).e.cwmasx[m] = (*a).x.pmass[nssl::lc][m];
  }
  (*a).x.pmass[nssl::lc][2] = 0.0f;
  bind(a);
  nssl::nssl_collect_numbers(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_FLOAT_EQ(p.r.chacw[1], 1e-6f / p.e.cwmasx[1]);
  EXPECT_FLOAT_EQ(p.r.chlacw[1], 2e-6f / p.e.cwmasx[1]);
  EXPECT_EQ(p.r.chacw[2], 0.0f);
  EXPECT_EQ(p.r.qhacw[2], 0.0f);
  EXPECT_EQ(p.r.qhlacw[2], 0.0f);
}

TEST(NsslNumbers, OneMomentHasNoNumberRates) {
  init(28);
  Pass a(1, 263.15f);
  a.put(1, nssl::lc, 1e-3f, 1e8f, 2.0e-5f, 0.01f);
  a.put(1, nssl::lr, 1e-3f, 1e4f, 1.0e-3f, 4.0f);
  a.put(1, nssl::lg, 1e-3f, 1e4f, 2.0e-3f, 4.0f);
  a.put(1, nssl::li, 1e-4f, 1e5f, 2.0e-4f, 0.5f);
  bind(a);
  a.eff();
  nssl::nssl_collect_rsg(*a);
  nssl::nssl_collect_numbers(*a);
  const nssl::NsslPass& p = *a;
  for (float v : {p.r.ciacw[1], p.r.cracw[1], p.r.cracr[1], p.r.chacw[1], p.r.chaci[1]})
    EXPECT_EQ(v, 0.0f);
  init(26);
}

TEST(NsslAutoconversion, OneMomentNeedsWaterBeyondTwentyMicronDroplets) {
  init(28);
  Pass a(3, 280.0f);
  // 1e8 droplets of 20 um hold 4.19e-4 kg/kg at unit density
  const float qc[] = {4.0e-4f, 2.0e-3f, 2.0e-3f};
  const float c[] = {1.0e8f, 1.0e8f, 1.0f};
  for (int m = 1; m <= 3; ++m) a.put(m, nssl::lc, qc[m - 1], c[m - 1], 2.0e-5f, 0.01f);
  bind(a);
  nssl::nssl_autoconvert(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_EQ(p.r.qrcnw[1], 0.0f);
  EXPECT_GT(p.r.qrcnw[2], 0.0f);
  EXPECT_LE(p.r.qrcnw[2], p.x.qxmxd[nssl::lc][2]);
  EXPECT_EQ(p.r.qrcnw[3], 0.0f);
  init(26);
}

TEST(NsslAutoconversion, TwoMomentThresholds) {
  init(26);
  const int dmr = nssl::dmrauto;
  nssl::dmrauto = 0;
  // cold, few droplets, small droplets, converting
  const float t[] = {237.15f, 280.0f, 280.0f, 280.0f};
  const float c[] = {1e8f, 1000.0f, 1e8f, 1e8f};
  const double bradc[] = {1e-5, 1e-5, 7.51e-6, 1e-5};
  Pass a(4, 280.0f);
  for (int m = 1; m <= 4; ++m) {
    a.put(m, nssl::lc, 2e-3f, c[m - 1], 2.0 * bradc[m - 1], 0.01f);
    (*a).s.temg[m] = t[m - 1];
    (*a).x.bradc[m] = bradc[m - 1];
    (*a).x.bl2[m] = 1e-4;
    (*a).x.ccwmxd[m] = 1e30f;
  }
  bind(a);
  nssl::nssl_autoconvert(*a);
  const nssl::NsslPass& p = *a;
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(p.r.qrcnw[m], 0.0f) << m;
  EXPECT_EQ(p.r.ccacw[1], 0.0f);
  EXPECT_EQ(p.r.ccacw[2], 0.0f);
  EXPECT_GT(p.r.ccacw[3], 0.0f);  // self-collection goes on
  EXPECT_GT(p.r.qrcnw[4], 0.0f);
  // no rain yet: the Berry number, at most half the self-collection
  const double tau = 3.72 / ((1e-5 - 7.5e-6) * 1e6 * 2e-3f);
  EXPECT_FLOAT_EQ(p.r.crcnw[4], static_cast<float>(std::min(1e-4 * 3.5e9 / tau,
                                                            0.5 * p.r.ccacw[4])));
  nssl::dmrauto = dmr;
}

// Rate values from the closed forms, computed apart in tests/unit/expected/nssl_rules.py:
// one-moment autoconversion of the water beyond droplets of 20 um, two-moment droplet
// self-collection with Berry's mass and number rates (the number bounded by half the
// self-collection in row 1, taken from the rain present in row 3), and the one-moment
// conversion of ice beyond 1 g/kg into snow with its aggregation efficiency. Tolerance:
// 4-byte rounding of a dozen operations, the water excess amplifying it up to 3 times.
TEST(NsslAutoconversion, RatesFromTheirClosedForms) {
  const int dmr = nssl::dmrauto;
  nssl::dmrauto = 0;
  constexpr float tol = 5e-6f;
  {
    init(28);
    struct Row {
      float rho, qc, cc, qrcnw;
    } rows[] = {{1.00f, 2.0e-03f, 1.0e+08f, 3.15275135e-06f},
                {0.80f, 1.0e-03f, 1.5e+08f, 3.91270608e-09f},
                {1.00f, 6.0e-04f, 1.0e+08f, 5.47246043e-09f}};
    Pass a(3, 280.0f);
    for (int m = 1; m <= 3; ++m) {
      a.put(m, nssl::lc, rows[m - 1].qc, rows[m - 1].cc, 2.0e-5f, 0.01f);
      (*a).s.prho[m] = rows[m - 1].rho;
    }
    bind(a);
    nssl::nssl_autoconvert(*a);
    for (int m = 1; m <= 3; ++m)
      EXPECT_NEAR((*a).r.qrcnw[m], rows[m - 1].qrcnw, tol * rows[m - 1].qrcnw) << m;
  }
  {
    init(26);
    struct Row {
      float rho, qc, cc, d;
      double bradc, bl2;
      float qr, cr;
      double ccacw;
      float qrcnw, crcnw;
    } rows[] = {
        {1.00f, 2.0e-03f, 1.0e+08f, 2.0e-05f, 1.0e-05, 1.0e-03, 0.0f, 0.0f, 3.31267789e+03, 1.34408602e-06f, 1.65633894e+03f},
        {0.80f, 1.5e-03f, 1.0e+08f, 4.0e-05f, 1.2e-05, 1.0e-06, 0.0f, 0.0f, 2.12011385e+05, 1.81451613e-09f, 5.08064516e+00f},
        {1.00f, 2.0e-03f, 1.0e+08f, 4.0e-05f, 1.0e-05, 1.0e-06, 1.0e-03f, 1.0e+03f, 2.12011385e+05, 1.34408602e-09f, 1.34408602e-03f}};
    Pass a(3, 280.0f);
    for (int m = 1; m <= 3; ++m) {
      const Row& w = rows[m - 1];
      a.put(m, nssl::lc, w.qc, w.cc, w.d, 0.01f);
      if (w.qr > 0.0f) a.put(m, nssl::lr, w.qr, w.cr, 1.0e-3f, 4.0f);
      (*a).s.prho[m] = w.rho;
      (*a).x.bradc[m] = w.bradc;
      (*a).x.bl2[m] = w.bl2;
      (*a).x.ccwmxd[m] = 1e30f;
    }
    bind(a);
    nssl::nssl_autoconvert(*a);
    for (int m = 1; m <= 3; ++m) {
      const Row& w = rows[m - 1];
      EXPECT_NEAR((*a).r.ccacw[m], w.ccacw, tol * w.ccacw) << m;
      EXPECT_NEAR((*a).r.qrcnw[m], w.qrcnw, tol * w.qrcnw) << m;
      EXPECT_NEAR((*a).r.crcnw[m], w.crcnw, tol * w.crcnw) << m;
    }
  }
  {
    init(28);
    struct Row {
      float rho, t, qi, d, qscni, ciscni;
    } rows[] = {{1.00f, 263.15f, 1.5e-03f, 1.0e-04f, 3.89400392e-07f, 8.26333295e+02f},
                {0.70f, 253.15f, 3.0e-03f, 1.0e-04f, 1.21306132e-06f, 1.80193725e+03f}};
    Pass a(2, 263.15f);
    for (int m = 1; m <= 2; ++m) {
      const Row& w = rows[m - 1];
      a.put(m, nssl::li, w.qi, 1e5f, w.d, 0.5f);
      (*a).s.prho[m] = w.rho;
      (*a).s.temg[m] = w.t;
      (*a).s.temcg[m] = w.t - 273.15f;
    }
    bind(a);
    a.eff();
    nssl::nssl_ice_to_snow1(*a);
    for (int m = 1; m <= 2; ++m) {
      EXPECT_NEAR((*a).r.qscni[m], rows[m - 1].qscni, tol * rows[m - 1].qscni) << m;
      EXPECT_NEAR((*a).r.ciscni[m], rows[m - 1].ciscni, tol * rows[m - 1].ciscni) << m;
    }
  }
  init(26);
  nssl::dmrauto = dmr;
}

TEST(NsslIceToSnow, OneMomentBothConversionsAndTwoMomentBySize) {
  init(28);
  Pass a(2, 263.15f);
  for (int m = 1; m <= 2; ++m) a.put(m, nssl::li, 3e-3f, 1e5f, 1.0e-4f, 0.5f);
  (*a).s.temg[2] = 275.0f;
  bind(a);
  a.eff();
  nssl::nssl_ice_to_snow1(*a);
  nssl::nssl_ice_to_snow2(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_GT(p.r.qscni[1], 0.0f);
  EXPECT_EQ(p.r.qscni[1], p.r.qscnvi[1]);
  EXPECT_FLOAT_EQ(p.r.csscni[1], 0.5f * p.r.ciscni[1]);
  EXPECT_EQ(p.r.qscni[2], 0.0f);
  EXPECT_GT(p.r.qscnvi[2], 0.0f);
  init(26);
  Pass b(3, 263.15f);
  const float d[] = {9.0e-5f, 1.5e-4f, 3.0e-4f};
  for (int m = 1; m <= 3; ++m) {
    b.put(m, nssl::li, 1e-4f, 1e5f, d[m - 1], 0.5f);
    (*b).r.qidpv[m] = 1e-6f;
    (*b).x.cimxd[m] = 1e30f;
  }
  nssl::nssl_ice_to_snow1(*b);
  nssl::nssl_ice_to_snow2(*b);
  const nssl::NsslPass& q = *b;
  EXPECT_EQ(q.r.qscni[2], 0.0f);
  EXPECT_EQ(q.r.qscnvi[1], 0.0f);
  EXPECT_FLOAT_EQ(q.r.qscnvi[2], 0.5f * 1e-6f);
  EXPECT_FLOAT_EQ(q.r.qscnvi[3], 0.5f * 1e-6f);
  EXPECT_EQ(q.r.ciscnvi[3], q.r.csscnvi[3]);
}

TEST(NsslFreezing, RainFreezesOnlyBelowMinusFive) {
  init(28);
  const float tc[] = {-5.0f, -6.0f, -7.0f};
  Pass a(3, 263.15f);
  for (int m = 1; m <= 3; ++m) {
    (*a).s.temcg[m] = tc[m - 1];
    (*a).s.temg[m] = tc[m - 1] + 273.15f;
    a.put(m, nssl::lr, 1e-4f, 1e4f, 3.0e-4f, 2.0f);
    (*a).x.qrmxd[m] = 1e30f;
  }
  bind(a);
  nssl::nssl_freeze(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_EQ(p.r.qrfrz[1], 0.0f);
  EXPECT_GT(p.r.qrfrz[2], 0.0f);
  EXPECT_EQ(p.r.qrfrzf[2], p.r.qrfrz[2]);
  EXPECT_EQ(p.r.crfrz[2], 0.0f);
  EXPECT_NEAR(p.r.qrfrz[3] / p.r.qrfrz[2], (std::exp(4.62f) - 1.0f) / (std::exp(3.96f) - 1.0f),
              1e-4f);
  init(26);
}

TEST(NsslFreezing, TwoMomentSplitAndSmallNumberCancel) {
  init(27);
  // many small drops, few large drops, drop number rate below the threshold
  Pass a(3, 253.15f, 1.0f);
  a.put(1, nssl::lr, 1e-4f, 1e10f, 2.0e-5f, 0.1f);
  a.put(2, nssl::lr, 1e-3f, 1e3f, 4.0e-3f, 8.0f);
  a.put(3, nssl::lr, 1e-9f, 1e-20f, 1.0e-3f, 4.0f);
  (*a).vfrz = 0.523599f * nssl::dfrz * nssl::dfrz * nssl::dfrz;
  bind(a);
  nssl::nssl_freeze(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_GT(p.r.qrfrz[1], 0.0f);
  EXPECT_LT(p.r.qrfrzf[1], 0.01f * p.r.qrfrz[1]);  // nearly all to snow
  EXPECT_FLOAT_EQ(p.r.qrfrzf[1] + p.r.qrfrzs[1], p.r.qrfrz[1]);
  EXPECT_GT(p.r.qrfrz[2], 0.0f);
  EXPECT_GT(p.r.qrfrzf[2], 0.99f * p.r.qrfrz[2]);  // nearly all to graupel
  EXPECT_FLOAT_EQ(p.r.qrfrzf[2] + p.r.qrfrzs[2], p.r.qrfrz[2]);
  EXPECT_FLOAT_EQ(p.r.vrfrzf[2], p.r.qrfrzf[2] / 900.0f);
  EXPECT_EQ(p.r.qrfrz[3], 0.0f);
  EXPECT_EQ(p.r.crfrz[3], 0.0f);
  EXPECT_EQ(p.r.qrfrzf[3], 0.0f);
}

TEST(NsslFreezing, DropletFreezingTemperatureLimits) {
  init(26);
  const float t[] = {268.15f, 233.15f, 271.15f, 271.0f, 233.15f};
  const float c[] = {1e8f, 1e8f, 1e8f, 1e8f, 1e-4f};
  Pass a(5, 263.15f);
  for (int m = 1; m <= 5; ++m) {
    (*a).s.temg[m] = t[m - 1];
    (*a).s.temcg[m] = t[m - 1] - 273.15f;
    a.put(m, nssl::lc, 1e-3f, c[m - 1], 2.0e-5f, 0.01f);
    (*a).x.ccwmxd[m] = 1e30f;
  }
  bind(a);
  nssl::nssl_freeze(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_EQ(p.r.cwfrz[1], 0.0f);
  EXPECT_GT(p.r.cwfrz[2], 0.0f);
  EXPECT_GT(p.r.qwfrz[2], 0.0f);
  EXPECT_EQ(p.r.cwfrz[5], 0.0f);  // too few droplets
  EXPECT_EQ(p.r.cwctfz[3], 0.0f);
  EXPECT_GT(p.r.cwctfz[4], 0.0f);
  EXPECT_FLOAT_EQ(p.r.qwctfz[4], p.r.cwctfz[4] * p.x.pmass[nssl::lc][4]);
}

// Freezing rates of single points against tests/unit/expected/nssl_freeze.py (the freezing
// formulas in 8 bytes): two-moment rain of large drops (all to graupel) for both values of
// gI, of 120 um drops split between graupel and snow by the tanh rule; one-moment rain;
// immersion and contact freezing of droplets in both forms, with and without the growth
// terms; immersion stopping above 268.15 K. 4-byte exponentials and powers leave 2e-6;
// tolerance 2e-5.
TEST(NsslFreezing, RatesFromTheirFormulas) {
  using R = nssl::NsslRates;
  struct Want {
    float (R::*rate)[R::n];
    double v;
  };
  struct Row {
    int ptype, imurain;
    float t, satw;
    int k;  // rain or cloud water
    float q, c, d;
    std::vector<Want> want;
  } rows[] = {
      {27, 1, 267.15f, 1.0f, nssl::lr, 1e-3f, 1e3f, 4e-3f, {
        {&R::qrfrz, 1.155671983e-04},
        {&R::crfrz, 1.724351908e-01},
        {&R::qrfrzf, 1.155671983e-04},
        {&R::qrfrzs, 0.000000000e+00},
        {&R::crfrzs, 0.000000000e+00},
        {&R::crfrzf, 1.724351908e-01},
        {&R::vrfrzf, 1.284079981e-07},
      }},
      {27, 3, 267.15f, 1.0f, nssl::lr, 1e-3f, 1e3f, 4e-3f, {
        {&R::qrfrz, 3.467016238e-05},
        {&R::crfrz, 1.724351908e-01},
        {&R::qrfrzf, 3.467016238e-05},
        {&R::qrfrzs, 0.000000000e+00},
        {&R::crfrzs, 0.000000000e+00},
        {&R::crfrzf, 1.724351908e-01},
        {&R::vrfrzf, 3.852240265e-08},
      }},
      {27, 1, 267.15f, 1.0f, nssl::lr, 1e-3f, 1e6f, 1.2e-4f, {
        {&R::qrfrz, 8.424844387e-11},
        {&R::crfrz, 4.655748935e-03},
        {&R::qrfrzf, 6.936802705e-11},
        {&R::qrfrzs, 1.488041682e-11},
        {&R::crfrzs, 8.223236130e-04},
        {&R::crfrzf, 1.962712830e-03},
        {&R::vrfrzf, 7.707558561e-14},
      }},
      {28, 1, 265.15f, 1.0f, nssl::lr, 1e-3f, 1e3f, 1e-3f, {
        {&R::qrfrz, 3.856446997e-06},
      }},
      {26, 1, 238.15f, 1.0f, nssl::lc, 1e-3f, 1e8f, 2e-5f, {
        {&R::cwfrz, 1.952038945e+07},
        {&R::qwfrz, 2.153501297e-04},
        {&R::cwctfz, 3.233342078e-01},
        {&R::qwctfz, 1.354379077e-12},
      }},
      {26, 1, 238.15f, 0.95f, nssl::lc, 1e-3f, 1e8f, 2e-5f, {
        {&R::cwfrz, 1.952038945e+07},
        {&R::qwfrz, 2.153501297e-04},
        {&R::cwctfz, 1.080535589e+03},
        {&R::qwctfz, 4.526136605e-09},
      }},
      {28, 1, 263.15f, 0.95f, nssl::lc, 1e-3f, 1e8f, 2e-5f, {
        {&R::qwfrz, 1.468190378e-12},
        {&R::cwfrz, 2.936380757e+00},
        {&R::cwctfz, 1.566379985e+00},
        {&R::qwctfz, 1.077669430e-12},
      }},
      {28, 1, 270.0f, 1.0f, nssl::lc, 1e-3f, 1e8f, 2e-5f, {
        {&R::qwfrz, 0.000000000e+00},
        {&R::cwctfz, 8.974432901e-05},
        {&R::qwctfz, 6.174409836e-17},
      }},
  };
  const int imurain = nssl::imurain;
  for (const Row& w : rows) {
    init(w.ptype);
    nssl::imurain = w.imurain;
    Pass a(1, w.t);
    a.put(1, w.k, w.q, w.c, w.d, 1.0f);
    (*a).s.satwg[1] = w.satw;
    (*a).x.ccwmxd[1] = 1e30f;
    (*a).x.pmass[nssl::li][1] = 5.0e-13f;  // the crystal a one-moment droplet becomes
    (*a).vfrz = 0.523599f * nssl::dfrz * nssl::dfrz * nssl::dfrz;
    bind(a);
    nssl::nssl_freeze(*a);
    for (const Want& e : w.want)
      EXPECT_NEAR(((*a).r.*e.rate)[1], e.v, 2e-5 * std::fabs(e.v))
          << "ptype " << w.ptype << " T " << w.t << " rate " << (&e - w.want.data());
  }
  nssl::imurain = imurain;
  init(26);
}

// Ice and snow growth in a vapour field, 4 pi C (S_i - 1)/(rho (A + B)) times the ventilation,
// C the oblate-crystal capacitance or the snowflake radius; sublimation of snow bounded by
// 0.7 qs per step (row 3). Expected from tests/unit/expected/nssl_rules.py. Tolerance: 4-byte
// powers and roots (1e-6 each), a dozen of them.
TEST(NsslDeposition, IceAndSnowRatesFromTheirFormulas) {
  struct Row {
    const char* what;
    int ptype;
    float sat, qi, ci, di, qs, cs, ds, vs, vtfac, qi_rate, qs_rate;
  } rows[] = {
      {"two-moment, ice supersaturated", 26, 1.10f, 1.0e-04f, 1.0e+05f, 1.0e-04f, 3.0e-04f, 1.0e+04f, 1.0e-03f, 1.0f, 1.0f, 2.64650045e-06f, 1.15613861e-05f},
      {"two-moment, subsaturated", 26, 0.97f, 1.0e-04f, 1.0e+05f, 2.0e-04f, 3.0e-04f, 1.0e+04f, 2.0e-03f, 1.2f, 1.0f, -1.86478657e-06f, -1.00736101e-05f},
      {"snow sublimation at 0.7 qs per step", 26, 0.90f, 1.0e-04f, 1.0e+05f, 2.0e-04f, 5.0e-06f, 1.0e+04f, 2.0e-03f, 1.2f, 1.0f, -6.21595525e-06f, -3.50000000e-06f},
      {"one-moment snow", 28, 1.10f, 1.0e-04f, 1.0e+05f, 1.0e-04f, 3.0e-04f, 1.0e+04f, 1.0e-03f, 1.0f, 1.2f, 2.64650045e-06f, 1.18404737e-05f}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    init(w.ptype);
    Pass a(1, 263.15f);
    a.put(1, nssl::li, w.qi, w.ci, w.di, 0.5f);
    a.put(1, nssl::ls, w.qs, w.cs, w.ds, w.vs);
    (*a).s.satig[1] = w.sat;
    (*a).s.pvtfac[1] = w.vtfac;
    (*a).x.qvimxd[1] = 1e30f;
    bind(a);
    nssl::nssl_deposition(*a);
    const nssl::NsslRates& r = (*a).r;
    const float qi = w.qi_rate > 0 ? r.qidpv[1] : r.qisbv[1];
    const float qs = w.qs_rate > 0 ? r.qsdpv[1] : r.qssbv[1];
    EXPECT_NEAR(qi, w.qi_rate, 1e-5f * std::fabs(w.qi_rate));
    EXPECT_NEAR(qs, w.qs_rate, 1e-5f * std::fabs(w.qs_rate));
    if (w.ptype != 28 && w.qs_rate < 0) {
      EXPECT_NEAR(r.cssbv[1], w.cs / w.qs * w.qs_rate, 1e-5f * std::fabs(w.cs / w.qs * w.qs_rate));
    }
  }
  init(26);
}

TEST(NsslDeposition, SublimationBoundsAndPresence) {
  init(27);
  Pass a(2, 263.15f, 10.0f);
  for (int m = 1; m <= 2; ++m) {
    (*a).s.satig[m] = 0.2f;  // far below ice saturation
    a.put(m, nssl::li, 1e-4f, 1e8f, 2.0e-4f, 0.5f);
    a.put(m, nssl::ls, 1e-4f, 1e8f, 2.0e-3f, 1.0f);
    a.put(m, nssl::lg, 1e-4f, 1e8f, 3.0e-3f, 3.0f);
  }
  a.put(2, nssl::lg, 1e-20f, 1e8f, 3.0e-3f, 3.0f);  // graupel below its threshold
  bind(a);
  nssl::nssl_deposition(*a);
  const nssl::NsslPass& p = *a;
  EXPECT_FLOAT_EQ(p.r.qisbv[1], -0.7f * 1e-4f / 10.0f);
  EXPECT_FLOAT_EQ(p.r.qssbv[1], -0.7f * 1e-4f / 10.0f);
  EXPECT_FLOAT_EQ(p.r.qhsbv[1], -0.1f * 1e-4f / 10.0f);
  EXPECT_EQ(p.e.hvent[2], 0.0f);
  EXPECT_EQ(p.r.qhsbv[2], 0.0f);
  EXPECT_FLOAT_EQ(p.r.cisbv[1], 1e8f / 1e-4f * p.r.qisbv[1]);
  for (int m = 1; m <= 2; ++m) EXPECT_EQ(p.r.qidpv[m] + p.r.qsdpv[m] + p.r.qhdpv[m], 0.0f);
}

TEST(NsslDeposition, JointScalingToVapourForIce) {
  init(27);
  Pass a(2, 253.15f);
  for (int m = 1; m <= 2; ++m) {
    (*a).s.satig[m] = 1.2f;
    a.put(m, nssl::li, 1e-4f, 1e6f, 2.0e-4f, 0.5f);
    a.put(m, nssl::ls, 1e-4f, 1e5f, 2.0e-3f, 1.0f);
    (*a).x.qvimxd[m] = 1e30f;
  }
  bind(a);
  nssl::nssl_deposition(*a);
  nssl::NsslPass& p = *a;
  const float qi = p.r.qidpv[1], qs = p.r.qsdpv[1];
  ASSERT_GT(qi, 0.0f);
  ASSERT_GT(qs, 0.0f);
  EXPECT_EQ(p.r.qidpv[2], qi);  // unchanged below the bound
  p.r.zero();
  p.x.qvimxd[2] = 0.5f * (qi + qs);
  nssl::nssl_deposition(p);
  EXPECT_NEAR(p.r.qidpv[2], 0.5f * qi, 1e-6f * qi);
  EXPECT_NEAR(p.r.qsdpv[2], 0.5f * qs, 1e-6f * qs);
  EXPECT_NEAR(p.r.qidpv[2] + p.r.qsdpv[2], p.x.qvimxd[2], 1e-6f * qi);
}

TEST(NsslDeposition, TinyCrystalEccentricityBound) {
  init(26);
  Pass a(1, 253.15f);
  a.put(1, nssl::li, 1e-4f, 1e6f, 1.0e-8f, 0.01f);
  bind(a);
  nssl::nssl_deposition(*a);
  const float d = 1.0e-8f;
  EXPECT_FLOAT_EQ((*a).e.cicap[1], 0.99f * d / std::log(1.99f / 0.01f));
}

// Snow and graupel melting above 273.15 K: 2 pi (dq Dv Lv - Ka Tc/rho)/Lf times the number,
// ventilation and diameter (snow with c1sw), graupel also the heat of collected cloud
// -Tc cw/Lf. Expected from tests/unit/expected/nssl_rules.py; tolerance: the difference of
// the vapour and heat terms (cancelling to a third) in 4-byte reals, a few 1e-6 relative.
TEST(NsslMelting, SnowAndGraupelRatesFromTheirFormulas) {
  init(26);
  struct Row {
    const char* what;
    float t, rho, pqs, qv, cs, ds, svent, cg, dg, hvent, qhacw, qsmlr, qhmlr;
  } rows[] = {
      {"dry air at 5 C", 278.15f, 0.9f, 4.75e-03f, 3.0e-03f, 1.0e+04f, 2.0e-03f, 1.2f, 1.0e+03f, 3.0e-03f, 2.0f, 1.0e-06f, -1.03805096e-05f, -4.24879860e-06f},
      {"moist air at 2 C", 275.15f, 1.1f, 4.00e-03f, 5.0e-03f, 2.0e+04f, 1.0e-03f, 1.5f, 5.0e+02f, 5.0e-03f, 3.0f, 0.0f, -3.45133389e-05f, -1.39165543e-05f}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    Pass a(1, w.t);
    a.put(1, nssl::ls, 1.0e-3f, w.cs, w.ds, 1.0f);
    a.put(1, nssl::lg, 2.0e-3f, w.cg, w.dg, 5.0f);
    nssl::NsslPass& p = *a;
    p.s.prho[1] = w.rho;
    p.s.pqsg[1] = w.pqs;
    p.x.pq[nssl::lv][1] = w.qv;
    p.s.dvg[1] = 2.2e-5f;
    p.s.xlvg[1] = 2.5e6f;
    p.s.kairg[1] = 0.024f;
    p.s.xlfg[1] = 3.34e5f;
    p.s.cwatg[1] = 4218.0f;
    p.e.svent[1] = w.svent;
    p.e.hvent[1] = w.hvent;
    p.r.qhacw[1] = w.qhacw;
    bind(a);
    nssl::nssl_melt(p);
    EXPECT_NEAR(p.r.qsmlr[1], w.qsmlr, 1e-5f * std::fabs(w.qsmlr));
    EXPECT_NEAR(p.r.qhmlr[1], w.qhmlr, 1e-5f * std::fabs(w.qhmlr));
    EXPECT_NEAR(p.r.csmlr[1], w.cs / 1.0e-3f * w.qsmlr, 1e-5f * std::fabs(w.cs / 1.0e-3f * w.qsmlr));
  }
}

TEST(NsslMelting, OnlyAboveFreezingAndBoundedPerStep) {
  init(27);
  const float t[] = {273.15f, 283.15f, 283.15f};
  Pass a(3, 273.15f, 20.0f);
  for (int m = 1; m <= 3; ++m) {
    nssl::NsslPoint& s = (*a).s;
    s.temg[m] = t[m - 1];
    s.temcg[m] = t[m - 1] - 273.15f;
    s.pqsg[m] = 4.7e-3f;
    s.dvg[m] = 2.2e-5f;
    s.xlfg[m] = 3.34e5f;
    s.cwatg[m] = 4218.0f;
    s.cicg[m] = 2106.0f;
    (*a).x.pq[nssl::lv][m] = 1e-3f;  // dry air: strong melting
    a.put(m, nssl::ls, 1e-4f, 1e7f, 5.0e-3f, 1.0f);
    (*a).x.pdens[nssl::lg][m] = 500.0f;
    a.put(m, nssl::lg, 1e-4f, 1e6f, 5.0e-3f, 5.0f);
    a.put(m, nssl::lhl, 1e-4f, 1e6f, 1.0e-2f, 10.0f);
    (*a).x.vx[nssl::lg][m] = 1e-4f / 500.0f;
  }
  (*a).x.pdens[nssl::lg][3] = nssl::xdnmx(nssl::lg);  // solid graupel
  bind(a);
  nssl::nssl_deposition(*a);
  nssl::nssl_melt(*a);
  const nssl::NsslPass& p = *a;
  for (float v : {p.r.qsmlr[1], p.r.qhmlr[1], p.r.qhlmlr[1], p.r.csmlr[1], p.r.chmlr[1],
                  p.r.chmlrr[1], p.r.vhsoak[1]})
    EXPECT_EQ(v, 0.0f);
  EXPECT_FLOAT_EQ(p.r.qsmlr[2], -0.7f * 1e-4f / 20.0f);
  EXPECT_FLOAT_EQ(p.r.qhmlr[2], -0.5f * 1e-4f / 20.0f);
  EXPECT_FLOAT_EQ(p.r.qhlmlr[2], -0.5f * 1e-4f / 20.0f);
  EXPECT_LT(p.r.vhsoak[2], 0.0f);
  EXPECT_EQ(p.r.vhsoak[3], 0.0f);
  EXPECT_LT(p.r.chmlrr[2], 0.0f);
  // drops from melting no heavier than the largest raindrop
  EXPECT_LE(p.r.chmlrr[2] * nssl::xvmx(nssl::lr) * 1000.0f, p.r.qhmlr[2] * 0.9999f);
}

}  // namespace
