// The two surface-layer schemes on one-row fixtures: the regimes, the neutral log law, the
// edge cases of the fluxes and roughness, and the revised stability functions with their
// root finder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sfc_fixture.hpp"
#include "surface/sfclay_tables.hpp"
#include "surface/surface_schemes.hpp"

using namespace ko5;
namespace rev = ko5::module_sf_sfclayrev;
namespace sl = ko5::module_sf_sfclay;

namespace {

struct Tables : ::testing::Environment {
  void SetUp() override {
    sl::sfclayinit();
    rev::sfclayrevinit();
  }
};
const auto* const tables = ::testing::AddGlobalTestEnvironment(new Tables);

void run(Model& m, int scheme) {
  if (scheme == 2)
    sl::sfclay(m);
  else
    rev::sfclayrev(m);
}

// Theta equal at the ground and the lowest level (p = psfc = 1000 hPa, T = tsk) and the
// vapour equal to qsfc: dthv = 0 exactly.
SfcPoint neutral(float xland) {
  SfcPoint c;
  c.xland = xland;
  c.t = c.tsk = 290.0f;
  c.u = 6.0f, c.v = 2.0f;
  c.qv = c.qsfc = 0.008f;
  c.ust = 1.0e-6f;
  c.znt = xland < 1.5f ? 0.1f : 1.0e-4f;
  return c;
}

}  // namespace

TEST(SfclayTables, EntryZeroAndInterpolation) {
  EXPECT_EQ(sl::psimtb(0), 0.0f);
  EXPECT_EQ(sl::psihtb(0), 0.0f);
  EXPECT_EQ(sl::psim_lookup(0.0f), 0.0f);
  // z/L = -0.019: entries 1 and 2, fraction 0.9
  const float a = -100.0f * -0.019f;
  EXPECT_NEAR(a - 1.0f, 0.9f, 1e-5f);
  EXPECT_FLOAT_EQ(sl::psih_lookup(-0.019f),
                  sl::psihtb(1) + (a - 1.0f) * (sl::psihtb(2) - sl::psihtb(1)));
  // z/L = -9.9999: the last interval, fraction 0.99
  const float b = -100.0f * -9.9999f;
  EXPECT_EQ(static_cast<int>(b), 999);
  EXPECT_NEAR(b - 999.0f, 0.99f, 1e-3f);
  EXPECT_FLOAT_EQ(sl::psim_lookup(-9.9999f),
                  sl::psimtb(999) + (b - 999.0f) * (sl::psimtb(1000) - sl::psimtb(999)));
  // the tables grow with instability
  EXPECT_GT(sl::psimtb(1000), sl::psimtb(500));
  EXPECT_GT(sl::psihtb(500), sl::psimtb(500));
}

// Repeated calls on a fixed neutral column: regime 3, zero corrections, ust on the log law
// and u10 from the ratio of the profile factors.
TEST(Sfclay, NeutralColumnRelaxesToLogLaw) {
  for (int scheme : {2, 3})
    for (float xland : {1.0f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " xland " << xland);
      SfcRow r(1);
      Physics& f = r.m.phys;
      SfcPoint c = neutral(xland);
      r.set(1, c);
      if (xland > 1.5f) {  // the vapour of the lowest level saturated at the sea surface
        run(r.m, scheme);
        c.qv = c.qsfc = f.qsfc(1, 1);
        r.set(1, c);
      }
      for (int n = 0; n < 80; ++n) {
        run(r.m, scheme);
        ASSERT_EQ(f.br(1, 1), 0.0f);
        ASSERT_EQ(f.regime(1, 1), 3.0f);
      }
      EXPECT_EQ(f.psim(1, 1), 0.0f);
      EXPECT_EQ(f.psih(1, 1), 0.0f);
      EXPECT_EQ(f.hfx(1, 1), 0.0f);
      EXPECT_EQ(f.flhc(1, 1), 0.0f);
      const float z0 = f.znt(1, 1), z1 = 10.0f;
      const float lg = scheme == 2 ? std::log(z1 / z0) : std::log((z1 + z0) / z0);
      const float wsp = std::sqrt(c.u * c.u + c.v * c.v);
      EXPECT_NEAR(f.ust(1, 1), 0.4f * wsp / lg, 2e-6f * f.ust(1, 1) * 10);
      EXPECT_FLOAT_EQ(f.gz1oz0(1, 1), lg);
      EXPECT_FLOAT_EQ(f.fm(1, 1), lg);
      const float l10 = scheme == 2 ? std::log(10.0f / z0) : std::log((10.0f + z0) / z0);
      EXPECT_FLOAT_EQ(f.u10(1, 1), c.u * l10 / lg);
      EXPECT_FLOAT_EQ(f.v10(1, 1), c.v * l10 / lg);
    }
}

// Regimes from the bulk Richardson number; a negative previous mol keeps a stable point in
// regime 3; zol stays as it was in regime 1.
TEST(Sfclay, Regimes) {
  struct Case {
    float tsk, mol, u;
    float regime2, regime3;  // expected regime of sfcmodel 2 and 3
  };
  const Case cases[] = {
      {280.0f, 0.1f, 2.0f, 1.0f, 1.0f},    // strongly stable
      {299.8f, 0.1f, 8.0f, 2.0f, 1.0f},    // weakly stable
      {280.0f, -0.1f, 2.0f, 3.0f, 3.0f},   // stable, but unstable the last time
      {305.0f, 0.1f, 3.0f, 4.0f, 4.0f},    // warm ground
      {305.0f, -0.1f, 3.0f, 4.0f, 4.0f}};  // warm ground, unstable before
  for (int scheme : {2, 3}) {
    SfcRow r(5);
    Physics& f = r.m.phys;
    for (int i = 1; i <= 5; ++i) {
      SfcPoint c;
      c.tsk = cases[i - 1].tsk;
      c.mol = cases[i - 1].mol;
      c.u = cases[i - 1].u;
      c.qv = c.qsfc = 0.005f;
      c.zol = 123.0f;
      r.set(i, c);
    }
    run(r.m, scheme);
    for (int i = 1; i <= 5; ++i) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " point " << i);
      const Case& c = cases[i - 1];
      EXPECT_EQ(f.regime(i, 1), scheme == 2 ? c.regime2 : c.regime3);
      if (f.regime(i, 1) == 3.0f) {
        EXPECT_EQ(f.br(i, 1), 0.0f);
        EXPECT_EQ(f.psim(i, 1), 0.0f);
        EXPECT_EQ(f.psih(i, 1), 0.0f);
      }
      if (f.regime(i, 1) == 1.0f && scheme == 2) {
        EXPECT_EQ(f.zol(i, 1), 123.0f);
      }
      if (f.regime(i, 1) == 4.0f) {
        EXPECT_LT(f.br(i, 1), 0.0f);
        EXPECT_LE(f.zol(i, 1), 0.0f);
        EXPECT_LE(f.psim(i, 1), 0.9f * f.gz1oz0(i, 1));
        EXPECT_LE(f.psih(i, 1), 0.9f * f.gz1oz0(i, 1));
        EXPECT_GT(f.hfx(i, 1), 0.0f);
      }
      if (scheme == 3) {
        EXPECT_FLOAT_EQ(f.rmol(i, 1), f.zol(i, 1) / 10.0f);
      }
    }
  }
}

// The edge cases of the fluxes: calm air, the land floors of ust, the land bound of hfx,
// the theta guard, no dew.
TEST(Sfclay, FluxEdgeCases) {
  for (int scheme : {2, 3}) {
    SCOPED_TRACE(scheme);
    SfcRow r(6);
    Physics& f = r.m.phys;
    SfcPoint calm;  // 1: calm land, no flux history
    calm.u = calm.v = 0.0f;
    calm.t = calm.tsk = 295.0f;
    calm.qv = calm.qsfc = 0.005f;
    calm.ust = 1.0e-6f, calm.znt = 1.0e-9f;
    r.set(1, calm);
    calm.znt = 0.1f;
    SfcPoint cold;  // 2, 3: a strongly stable layer in a strong wind, land and water
    cold.u = 25.0f, cold.tsk = 270.0f, cold.t = 300.0f, cold.ust = 1.0f, cold.mol = 1.0f;
    cold.qv = cold.qsfc = 0.003f;
    r.set(2, cold);
    cold.xland = 2.0f, cold.znt = 1.0e-3f;
    r.set(3, cold);
    SfcPoint dew;  // 4: moister air than the ground over water: no dew
    dew.xland = 2.0f, dew.znt = 1.0e-4f, dew.qv = 0.05f;
    r.set(4, dew);
    SfcPoint same = calm;  // 5: equal theta at the ground and the lowest level, in a wind
    same.u = 5.0f;
    r.set(5, same);
    SfcPoint wet = calm;  // 6: land with a moisture flux
    wet.u = 4.0f, wet.qv = 0.002f, wet.qsfc = 0.012f;
    r.set(6, wet);
    run(r.m, scheme);
    EXPECT_EQ(f.wspd(1, 1), 0.1f);
    EXPECT_EQ(f.ust(1, 1), scheme == 2 ? 0.1f : 0.001f);
    EXPECT_EQ(f.hfx(2, 1), -250.0f);
    EXPECT_LT(f.hfx(3, 1), -250.0f);
    EXPECT_EQ(f.qfx(4, 1), 0.0f);
    EXPECT_EQ(f.lh(4, 1), 0.0f);
    EXPECT_GT(f.flqc(4, 1), 0.0f);
    EXPECT_EQ(f.flhc(5, 1), 0.0f);
    EXPECT_EQ(f.hfx(5, 1), 0.0f);
    // land keeps a positive qsfc and its roughness
    EXPECT_EQ(f.qsfc(6, 1), 0.012f);
    EXPECT_EQ(f.znt(6, 1), 0.1f);
    EXPECT_GT(f.qfx(6, 1), 0.0f);
    EXPECT_FLOAT_EQ(f.lh(6, 1), f.qfx(6, 1) * (3134708.0f - 2320.0f * 295.0f));
    EXPECT_FLOAT_EQ(f.qfx(6, 1), f.flqc(6, 1) * (0.012f - 0.002f));
    EXPECT_FLOAT_EQ(f.flqc(6, 1), 1.16f * f.chs(6, 1));
  }
}

// At the first call (ust = 1e-6) unstable points take z/L from br times the logarithm.
TEST(Sfclay, FirstCallUnstableZol) {
  for (int scheme : {2, 3})
    for (float xland : {1.0f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " xland " << xland);
      SfcRow r(2);
      Physics& f = r.m.phys;
      SfcPoint c;
      c.xland = xland, c.ust = 1.0e-6f, c.tsk = 303.0f, c.u = 3.0f;
      c.znt = xland < 1.5f ? 0.1f : 1.0e-4f;
      r.set(1, c);
      c.tsk = 340.0f, c.u = 0.5f, c.dz1 = 200.0f;  // z/L beyond -10
      r.set(2, c);
      run(r.m, scheme);
      for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(f.regime(i, 1), 4.0f);
        const float zeta = f.br(i, 1) * f.gz1oz0(i, 1);
        if (scheme == 2)
          EXPECT_EQ(f.zol(i, 1), std::fmax(zeta, -9.9999f));
        else
          EXPECT_EQ(f.zol(i, 1), zeta);
      }
      if (scheme == 2) {
        EXPECT_EQ(f.zol(2, 1), -9.9999f);
      }
    }
}

// Water roughness: Charnock with the viscous term, or the bounded form with isftcflx set;
// the thermal roughness of the default branch within [2e-9, 1e-4].
TEST(Sfclay, WaterRoughness) {
  const float winds[] = {0.0f, 2.0f, 8.0f, 20.0f, 45.0f, 70.0f};
  for (int scheme : {2, 3})
    for (int isft : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " isftcflx " << isft);
      SfcRow r(6, isft);
      Physics& f = r.m.phys;
      for (int i = 1; i <= 6; ++i) {
        SfcPoint c = neutral(2.0f);
        c.u = winds[i - 1], c.v = 0.0f;
        r.set(i, c);
      }
      for (int n = 0; n < 30; ++n) {
        for (int i = 1; i <= 6; ++i) r.m.state.qa(i, 1, 1, parami.nqv) = f.qsfc(i, 1);
        run(r.m, scheme);
        for (int i = 1; i <= 6; ++i) {
          const float ust = f.ust(i, 1), z0 = f.znt(i, 1);
          if (isft == 0) {
            EXPECT_FLOAT_EQ(z0, 0.0185f * ust * ust / 9.81f + 1.65e-6f / ust);
          } else {
            ASSERT_GE(z0, 1.27e-7f);
            ASSERT_LE(z0, 2.85e-3f);
          }
        }
        if (n == 0 && isft == 0) {  // ust = 1e-6 before the call: z0t at its upper bound
          for (int i = 1; i <= 6; ++i) {
            EXPECT_FLOAT_EQ(f.fh(i, 1),
                            std::fmax(std::log((10.0f + 1.0e-4f) / 1.0e-4f) - f.psih(i, 1), 2.0f));
          }
        }
      }
      if (isft != 0) {
        EXPECT_EQ(f.znt(6, 1), 2.85e-3f);
      }
      if (isft == 0) {
        for (int i = 1; i <= 6; ++i) {  // neutral: fh = ln((z1 + z0t)/z0t)
          const float z0t = 10.0f / (std::exp(f.fh(i, 1)) - 1.0f);
          EXPECT_GE(z0t, 2e-9f * 0.999f);
          EXPECT_LE(z0t, 1e-4f * 1.001f);
        }
      }
      if (isft == 1) {
        EXPECT_FLOAT_EQ(f.fh(3, 1), scheme == 2 ? std::log(10.0f / 1.0e-4f)
                                                : std::log((10.0f + 1.0e-4f) / 1.0e-4f));
      }
    }
}

// The transfer coefficients and the 2-m and 10-m diagnostics under every thermal-roughness
// option: consistent with one another, and different from the default where the option acts.
TEST(Sfclay, ThermalRoughnessOptions) {
  struct Opt {
    int isft, iz0t;
  };
  for (int scheme : {2, 3}) {
    float chs_default[2] = {0, 0};
    for (Opt o : {Opt{0, 0}, Opt{1, 0}, Opt{2, 0}, Opt{0, 1}}) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " isftcflx " << o.isft
                                      << " iz0tlnd " << o.iz0t);
      SfcRow r(2, o.isft, o.iz0t);
      Physics& f = r.m.phys;
      for (int i = 1; i <= 2; ++i) {
        SfcPoint c;
        c.xland = static_cast<float>(i);
        c.tsk = 302.0f, c.u = 7.0f, c.ust = 0.3f, c.mol = -0.1f;
        c.znt = i == 1 ? 0.1f : 2.0e-4f;
        c.qsfc = 0.02f, c.qv = 0.01f;
        r.set(i, c);
      }
      run(r.m, scheme);
      for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(f.regime(i, 1), 4.0f);
        const float fm = f.fm(i, 1);
        EXPECT_FLOAT_EQ(f.cda(i, 1), (0.4f / fm) * (0.4f / fm));
        EXPECT_GT(f.chs2(i, 1), 0.0f);
        EXPECT_GT(f.cqs2(i, 1), 0.0f);
        EXPECT_GT(f.ck(i, 1), 0.0f);
        EXPECT_GT(f.cd(i, 1), 0.0f);
        // th2 between the ground and the lowest level
        EXPECT_GT(f.th2(i, 1), 300.0f);
        EXPECT_LT(f.th2(i, 1), 302.0f);
        EXPECT_FLOAT_EQ(f.t2(i, 1), f.th2(i, 1));  // psfc = 1000 hPa
        EXPECT_GT(f.q2(i, 1), 0.01f);
        EXPECT_LT(f.q2(i, 1), f.qsfc(i, 1));
      }
      const bool water_opt = o.isft != 0, land_opt = o.iz0t != 0;
      if (o.isft == 0 && o.iz0t == 0) {
        chs_default[0] = f.chs(1, 1), chs_default[1] = f.chs(2, 1);
      } else {
        if (water_opt) {
          EXPECT_NE(f.chs(2, 1), chs_default[1]);
        }
        if (water_opt) {
          EXPECT_EQ(f.chs(1, 1), chs_default[0]);
        }
        if (land_opt) {
          EXPECT_NE(f.chs(1, 1), chs_default[0]);
        }
        if (land_opt) {
          EXPECT_EQ(f.chs(2, 1), chs_default[1]);
        }
      }
    }
  }
}

// sfcmodel 3: Richardson numbers beyond 250 are solved as 250.
TEST(Sfclayrev, RichardsonClippedAt250) {
  SfcRow r(1);
  Physics& f = r.m.phys;
  SfcPoint c;
  c.u = 0.0f, c.v = 0.0f, c.tsk = 250.0f, c.t = 300.0f, c.ust = 0.2f, c.mol = 0.5f;
  r.set(1, c);
  rev::sfclayrev(r.m);
  ASSERT_GT(f.br(1, 1), 250.0f);
  EXPECT_EQ(f.regime(1, 1), 1.0f);
  EXPECT_EQ(f.zol(1, 1), rev::zolri(250.0f, 10.0f, 0.1f));
  EXPECT_NE(f.zol(1, 1), rev::zolri(std::fmin(f.br(1, 1), 260.0f), 10.0f, 0.1f));
}

TEST(SfclayrevFunctions, ZeroAtNeutral) {
  EXPECT_NEAR(rev::psim_stable_full(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psih_stable_full(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psim_unstable_full(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psih_unstable_full(0.0f), 0.0f, 1e-6f);
  for (int t = 0; t < 4; ++t) EXPECT_NEAR(rev::table_entry(t, 0), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psim_stable(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psih_stable(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psim_unstable(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(rev::psih_unstable(0.0f), 0.0f, 1e-6f);
}

TEST(SfclayrevFunctions, LookupsFollowTheClosedForms) {
  using F = float (*)(float);
  struct Pair {
    F look, full;
    float sign;
  };
  const Pair pairs[] = {{rev::psim_stable, rev::psim_stable_full, 1.0f},
                        {rev::psih_stable, rev::psih_stable_full, 1.0f},
                        {rev::psim_unstable, rev::psim_unstable_full, -1.0f},
                        {rev::psih_unstable, rev::psih_unstable_full, -1.0f}};
  for (const Pair& p : pairs) {
    for (float a = 0.0f; a < 10.0f; a += 0.0137f) {
      const float z = p.sign * a;
      ASSERT_NEAR(p.look(z), p.full(z), 1e-3f) << z;
    }
    for (float a : {10.0f, 10.5f, 50.0f, 300.0f}) EXPECT_EQ(p.look(p.sign * a), p.full(p.sign * a));
  }
  // z/L = 0.005 halfway between entries 0 and 1; z/L = -0.019 entries 1 and 2, fraction 0.9
  EXPECT_FLOAT_EQ(rev::psim_stable(0.005f), 0.5f * rev::table_entry(0, 1));
  const float a = -100.0f * -0.019f;
  EXPECT_NEAR(a - 1.0f, 0.9f, 1e-5f);
  EXPECT_EQ(rev::psih_unstable(-0.019f),
            rev::table_entry(3, 1) + (a - 1.0f) * (rev::table_entry(3, 2) - rev::table_entry(3, 1)));
  // a non-number is never used as a table index
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(rev::psim_stable(nan)));
  EXPECT_TRUE(std::isnan(rev::psih_unstable(nan)));
}

// zolri lands within 0.01 of the root found by bisection and keeps the sign of Ri.
TEST(SfclayrevFunctions, ZolriMatchesBisection) {
  struct Case {
    float ri, z1, z0;
  };
  const Case cases[] = {{-5.0f, 10.0f, 0.1f},   {-1.0f, 10.0f, 0.1f},  {-0.1f, 25.0f, 1e-4f},
                        {-0.01f, 5.0f, 0.5f},   {0.0f, 10.0f, 0.1f},   {0.01f, 10.0f, 0.1f},
                        {0.1f, 25.0f, 1e-4f},   {0.19f, 10.0f, 0.01f}, {0.5f, 10.0f, 0.1f},
                        {250.0f, 10.0f, 0.1f},  {-250.0f, 10.0f, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ri);
    const float z = rev::zolri(c.ri, c.z1, c.z0);
    ASSERT_TRUE(std::isfinite(z));
    if (c.ri < 0) {
      EXPECT_LE(z, 0.0f);
    }
    if (c.ri >= 0) {
      EXPECT_GE(z, 0.0f);
    }
    if (c.ri == 0) {
      EXPECT_NEAR(z, 0.0f, 1e-6f);
    }
    // bisection of the residual over the half-line of the sign of Ri
    float lo = c.ri < 0 ? -1000.0f : 0.0f, hi = c.ri < 0 ? 0.0f : 1000.0f;
    auto res = [&](float x) { return rev::zolri2(x, c.ri, c.z1, c.z0); };
    const bool rising = res(hi) > res(lo);
    if ((res(lo) > 0) == (res(hi) > 0)) continue;  // no root on the half-line
    for (int n = 0; n < 60; ++n) {
      const float mid = 0.5f * (lo + hi);
      ((res(mid) > 0) == rising ? hi : lo) = mid;
    }
    EXPECT_NEAR(z, 0.5f * (lo + hi), 0.01f + 1e-3f * std::fabs(z));
  }
  // an estimate of the wrong sign is evaluated at 0 and left at 0
  float x = 2.0f;
  EXPECT_EQ(rev::zolri2(x, -0.5f, 10.0f, 0.1f), 0.5f);
  EXPECT_EQ(x, 0.0f);
}

// A non-number Richardson number or roughness ends the iteration at a finite estimate.
TEST(SfclayrevFunctions, ZolriNeverReturnsANonNumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isfinite(rev::zolri(nan, 10.0f, 0.1f)));
  EXPECT_TRUE(std::isfinite(rev::zolri(0.1f, 10.0f, nan)));
  EXPECT_TRUE(std::isfinite(rev::zolri(-0.1f, 10.0f, 0.0f)));
}

// The stability functions against their published closed forms, evaluated in double
// precision by tests/unit/expected/sfc_layer.py: the unstable tables of sfcmodel 2 (coefficient
// 16) and the four functions of sfcmodel 3 through their look-ups. The look-ups interpolate
// on a 0.01 grid: the interpolation error of these curves stays below 4e-4.
TEST(StabilityFunctions, PublishedClosedForms) {
  struct Entry {
    int n;
    double psim, psih;
  };
  const Entry tables[] = {{1, 0.038145921, 0.075586468},   {7, 0.21530034, 0.41079156},
                          {55, 0.83422258, 1.4505002},     {300, 1.7390629, 2.7725887},
                          {1000, 2.5492679, 3.8468291}};
  for (const Entry& e : tables) {
    SCOPED_TRACE(e.n);
    EXPECT_NEAR(sl::psimtb(e.n), e.psim, 2e-6 * (1.0 + e.psim));
    EXPECT_NEAR(sl::psihtb(e.n), e.psih, 2e-6 * (1.0 + e.psih));
  }
  struct Value {
    float zeta;
    double psim, psih;
  };
  const Value rev_values[] = {
      {0.03f, -0.18067795, -0.25448693}, {0.4f, -2.2214019, -2.8955673},
      {2.5f, -9.9363055, -9.3324083},    {9.3f, -17.835904, -15.695313},
      {14.0f, -20.32811, -17.790911},    {-0.03f, 0.10534949, 0.20566023},
      {-0.4f, 0.69877553, 1.2476977},    {-2.5f, 1.6591632, 2.5461104},
      {-9.3f, 2.6023772, 3.5947086},     {-14.0f, 2.923391, 3.9420475}};
  for (const Value& v : rev_values) {
    SCOPED_TRACE(v.zeta);
    const bool stable = v.zeta > 0.0f;
    const double tol = 4e-6 * (1.0 + std::fabs(v.psim));  // closed forms: rounding only
    EXPECT_NEAR(stable ? rev::psim_stable_full(v.zeta) : rev::psim_unstable_full(v.zeta), v.psim,
                tol);
    EXPECT_NEAR(stable ? rev::psih_stable_full(v.zeta) : rev::psih_unstable_full(v.zeta), v.psih,
                4e-6 * (1.0 + std::fabs(v.psih)));
    EXPECT_NEAR(stable ? rev::psim_stable(v.zeta) : rev::psim_unstable(v.zeta), v.psim, 4e-4);
    EXPECT_NEAR(stable ? rev::psih_stable(v.zeta) : rev::psih_unstable(v.zeta), v.psih, 4e-4);
  }
  // sfcmodel 2 interpolates its tables the same way
  EXPECT_NEAR(sl::psim_lookup(-0.4f), 0.70226663, 4e-4);  // coefficient-16 forms at -0.4
  EXPECT_NEAR(sl::psih_lookup(-0.4f), 1.2413111, 4e-4);
}

// Whole points of both schemes against tests/unit/expected/sfc_layer.py, which writes the
// formulas out again in double precision with the closed forms (no tables) and the revised
// z/L by bisection of the exact Richardson relation. Every regime and branch the points pass
// through (the stable limits, the damped-turbulence fit, the table range, the convective and
// sub-grid gusts, the water roughness lengths, the revised stable and unstable forms) moves
// some field here by more than the tolerance when one of its constants changes by 10 %.
// Tolerance, relative: sfcmodel 2 rounds the difference of two 300 K temperatures (one
// 4-byte step, 3e-5 K, of a difference of 0.5 K or more: 6e-5; 2.6e-5 seen) into br and all
// that follows; sfcmodel 3 adds the secant root finder, which stops once its step is below
// 0.01 (1.4e-3 seen in z/L).
TEST(Sfclay, PointsAgainstIndependentValues) {
  constexpr int nf = 15;
  // ust, hfx, qfx, u10, t2, q2, psim, psih, zol, znt, chs2, cqs2, ck, cd, br (NaN: not checked)
  struct Expected {
    int regime;
    double v[nf];
  };
  struct Case {
    const char* name;
    SfcPoint c;
    int isftcflx, iz0tlnd;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit, int isftcflx = 0, int iz0tlnd = 0) {
    SfcPoint c;
    edit(c);
    cases.push_back({name, c, isftcflx, iz0tlnd});
  };
  add("land, weakly stable, breeze",
      [](SfcPoint& c) { c.tsk = 299.5f, c.u = 8.0f, c.v = 2.0f, c.mol = 0.05f; });
  add("land, stable, light wind",
      [](SfcPoint& c) { c.tsk = 298.0f, c.u = 3.0f, c.mol = 0.1f, c.ust = 0.2f; });
  add("land, very stable",
      [](SfcPoint& c) { c.tsk = 280.0f, c.u = 2.0f, c.mol = 0.3f, c.ust = 0.1f; });
  add("land, unstable, last fluxes", [](SfcPoint& c) {
    c.tsk = 303.0f, c.u = 3.0f, c.v = -1.0f, c.mol = -0.1f, c.hfx = 150.0f, c.qfx = 1e-4f;
    c.qsfc = 0.015f;
  });
  add("land, unstable, coarse grid", [](SfcPoint& c) {
    c.tsk = 301.0f, c.u = 6.0f, c.mol = -0.02f, c.ust = 0.4f, c.dx2d = 20000.0f, c.znt = 0.5f;
  });
  add("water, unstable", [](SfcPoint& c) {
    c.xland = 2.0f, c.znt = 2e-4f, c.tsk = 302.0f, c.u = 4.0f, c.mol = -0.05f, c.ust = 0.2f;
  });
  add("water, stable", [](SfcPoint& c) {
    c.xland = 2.0f, c.znt = 1e-4f, c.tsk = 298.5f, c.u = 7.0f, c.mol = 0.02f, c.ust = 0.25f;
    c.qv = 0.02f;
  });
  add("land, stable, tall roughness",  // ln(z1/z0) below 1: the regime-1 slope
      [](SfcPoint& c) { c.tsk = 285.0f, c.u = 3.0f, c.mol = 0.2f, c.znt = 4.0f; });
  add("land, unstable, tall roughness",  // the 0.9 ln(z/z0) caps
      [](SfcPoint& c) { c.tsk = 310.0f, c.u = 1.0f, c.mol = -3.0f, c.znt = 1.5f; });
  // the thermal-roughness options
  auto water_unstable = [](SfcPoint& c) {
    c.xland = 2.0f, c.znt = 2e-4f, c.tsk = 302.0f, c.u = 4.0f, c.mol = -0.05f, c.ust = 0.2f;
  };
  auto water_stable = [](SfcPoint& c) {
    c.xland = 2.0f, c.znt = 1e-4f, c.tsk = 298.5f, c.u = 7.0f, c.mol = 0.02f, c.ust = 0.25f;
    c.qv = 0.02f;
  };
  add("water, unstable, isftcflx 1", water_unstable, 1);
  add("water, stable, isftcflx 1", water_stable, 1);
  add("water, unstable, isftcflx 2", water_unstable, 2);
  add("water, strong wind, isftcflx 2", [](SfcPoint& c) {
    c.xland = 2.0f, c.znt = 1e-3f, c.tsk = 300.5f, c.u = 25.0f, c.mol = -0.01f, c.ust = 1.2f;
  }, 2);
  add("land, unstable, iz0tlnd 1", [](SfcPoint& c) {
    c.tsk = 303.0f, c.u = 3.0f, c.v = -1.0f, c.mol = -0.1f, c.hfx = 150.0f, c.qfx = 1e-4f;
    c.qsfc = 0.015f;
  }, 0, 1);
  add("land, stable, iz0tlnd 1",
      [](SfcPoint& c) { c.tsk = 298.0f, c.u = 3.0f, c.mol = 0.1f, c.ust = 0.2f; }, 0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off
  const Expected sfclay2[] = {
    {2, {0.50419058, -25.466206, 0, 8, 299.82278, 0.01, -0.051199441, -0.051199441, 0.0112763, nan, 0.067091849, 0.021825528, 0.003155103, 0.0073794686, 0.0024190255}},
    {2, {0.18699215, -25.505224, 0, 3, 299.00161, 0.01, -2.2920039, -2.2920039, 0.57988115, nan, 0.021654308, 0.0080488743, 0.0018214614, 0.0033633929, 0.073108327}},
    {1, {0.1, -64.412527, 0, 2, 286.84105, 0.01, -10, -10, nan, nan, 0.0080068342, 0.0039331378, 0.00055385934, 0.00075007854, 1.6449374}},
    {4, {0.31881955, 114.8978, 7.2872759e-05, 3, 300.85789, 0.010551585, 0.37166387, 0.68954187, -0.14533333, nan, 0.045612349, 0.014122187, 0.003723506, 0.0089272883, -0.10086761}},
    {4, {0.61000075, 99.734807, 0, 6, 300.52673, 0.01, 0.06032558, 0.11879377, -0.01635, nan, 0.17920411, 0.0257162, 0.0049535742, 0.018568782, -0.009085179}},
    {4, {0.18777534, 14.80603, 0.00011488072, 4, 300.1821, 0.01143236, 0.40314353, 0.7440954, -0.1635, 7.5280696e-05, 0.0069259948, 0.0069259948, 0.0012874064, 0.001474569, -0.076661416}},
    {2, {0.24152962, -13.321239, 6.8501757e-06, 7, 299.76613, 0.020122882, -0.50118734, -0.50118734, 0.11074215, 0.00011684434, 0.0088765743, 0.0088765743, 0.0010328353, 0.0011085022, 0.009177641}},
    {1, {0.20952855, -146.67478, 0, 3, 286.69572, 0.01, -9.1629073, -9.1629073, nan, nan, 0.073555289, 0.0075760197, 0.00079361521, 0.0015749545, 0.54831245}},
    {4, {1.2042296, 2832.2153, 0, 1, 309.85616, 0.01, 1.707408, 1.707408, -4.36, nan, 16.743895, 0.053692958, 0.09235301, 4.4456, -3.2898747}},
    {4, {0.18777534, 16.403896, 0.00012727864, 4, 300.20176, 0.011586959, 0.40314353, 0.7440954, -0.1635, 2.8052827e-05, 0.0077573181, 0.0077573181, 0.0014263432, 0.001474569, -0.076661416}},
    {2, {0.24152962, -14.29717, 7.3520287e-06, 7, 299.749, 0.020131886, -0.50118734, -0.50118734, 0.11074215, 3.5044586e-05, 0.0096575873, 0.0096575873, 0.0011085022, 0.0011085022, 0.009177641}},
    {4, {0.18777534, 15.788829, 0.0001253207, 4, 300.19419, 0.011562547, 0.40314353, 0.7440954, -0.1635, 2.8052827e-05, 0.0074351776, 0.0076248266, 0.0014044016, 0.001474569, -0.076661416}},
    {4, {1.1443602, 18.576598, 0.00051548245, 25, 300.05535, 0.011557122, 0.0034649211, 0.0068657708, -0.00090833333, 0.0011378316, 0.035527483, 0.037226517, 0.0012502271, 0.0018875369, -0.0015453412}},
    {4, {0.31881955, 52.198887, 8.5818518e-05, 3, 300.38974, 0.010649574, 0.37166387, 0.68954187, -0.14533333, nan, 0.017005572, 0.017005572, 0.003723506, 0.0089272883, -0.10086761}},
    {2, {0.18699215, -16.383323, 0, 3, 299.35868, 0.01, -2.2920039, -2.2920039, 0.57988115, nan, 0.010254096, 0.010254096, 0.0018214614, 0.0033633929, 0.073108327}}};
  const Expected sfclay3[] = {
    {1, {0.50214078, -25.080455, 0, 8, 299.82526, 0.01, -0.068353632, -0.093644852, 0.011268592, nan, 0.065571383, 0.021717254, 0.0031247017, 0.0072943018, 0.0024190255}},
    {1, {0.18243581, -21.52699, 0, 3, 298.96868, 0.01, -2.6632695, -3.3575486, 0.48577342, nan, 0.018897924, 0.0075634766, 0.0015916103, 0.0030202948, 0.073108327}},
    {1, {0.063081673, -22.757652, 0, 2, 292.50453, 0.01, -25.962008, -21.461584, 58.978001, nan, 0.0015476508, 0.0010266501, 0.00015128807, 0.00017113017, 1.6449374}},
    {4, {0.33440392, 142.64981, 8.1597565e-05, 3, 300.67927, 0.010408327, 0.73939706, 1.3070985, -0.45802471, nan, 0.052270869, 0.015319629, 0.0043419523, 0.010651589, -0.10086761}},
    {4, {0.60830646, 100.2099, 0, 6, 300.45098, 0.01, 0.09693514, 0.18917621, -0.027644457, nan, 0.15521531, 0.025690441, 0.0049656183, 0.018415632, -0.009085179}},
    {4, {0.19319836, 16.601048, 0.00012880835, 4, 300.11418, 0.010898132, 1.0092859, 1.7268417, -0.81143754, 7.8930224e-05, 0.007485987, 0.007485987, 0.0014896471, 0.0016624041, -0.076661416}},
    {1, {0.2401971, -12.836761, 6.6010428e-06, 7, 299.7363, 0.020138557, -0.64014784, -0.91401377, 0.10907858, 0.0001156717, 0.0087601453, 0.0087601453, 0.00098934962, 0.0010832957, 0.009177641}},
    {1, {0.21850342, -212.32164, 0, 3, 289.67238, 0.01, -7.5059234, -6.0083333, 5.7930044, nan, 0.038642821, 0.0057037339, 0.00075763271, 0.0020856529, 0.54831245}},
    {4, {0.39466996, 3497.0579, 0, 1, 305.39616, 0.01, 1.2194542, 1.5060241, -4.1409488, nan, 0.64594448, 0.020992971, 0.024665807, 0.23945355, -3.2898747}},
    {4, {0.19319836, 18.572631, 0.00014410597, 4, 300.12774, 0.011004726, 1.0092859, 1.726896, -0.81143754, 2.865995e-05, 0.0084356618, 0.0084356618, 0.0016665614, 0.0016624041, -0.076661416}},
    {1, {0.2401971, -13.745946, 7.0685729e-06, 7, 299.71763, 0.020148369, -0.64014784, -0.91401377, 0.10907858, 3.4844693e-05, 0.0095244633, 0.0095244633, 0.001059422, 0.0010832957, 0.009177641}},
    {4, {0.19319836, 17.809224, 0.00014167045, 4, 300.12249, 0.010987751, 1.0092859, 1.7269044, -0.81143754, 2.865995e-05, 0.0080663099, 0.0082835434, 0.0016383951, 0.0016624041, -0.076661416}},
    {4, {1.1472943, 18.750437, 0.00052045552, 25, 300.05304, 0.011492469, 0.052923146, 0.10438729, -0.014231466, 0.0011466672, 0.035674335, 0.037383185, 0.0012658466, 0.001907939, -0.0015453412}},
    {4, {0.33440392, 59.181452, 9.7298329e-05, 3, 300.29204, 0.010486733, 0.73939706, 1.3349427, -0.45802471, nan, 0.018584735, 0.018584735, 0.0043419523, 0.010651589, -0.10086761}},
    {1, {0.18243581, -14.523592, 0, 3, 299.29555, 0.01, -2.6632695, -3.3715655, 0.48577342, nan, 0.0095331024, 0.0095331024, 0.0015916103, 0.0030202948, 0.073108327}}};
  // clang-format on
  const char* names[nf] = {"ust", "hfx", "qfx", "u10", "t2",  "q2",  "psim", "psih",
                           "zol", "znt", "chs2", "cqs2", "ck", "cd", "br"};
  const int n = static_cast<int>(cases.size());
  for (int scheme : {2, 3})
    for (int c = 0; c < n; ++c) {
      SfcRow r(1, cases[c].isftcflx, cases[c].iz0tlnd);
      Physics& f = r.m.phys;
      r.set(1, cases[c].c);
      run(r.m, scheme);
      // relative tolerance (scale at least 1e-3)
      const double rel = scheme == 2 ? 1e-4 : 3e-3;
      const int i = 1;
      const Expected& e = (scheme == 2 ? sfclay2 : sfclay3)[c];
      SCOPED_TRACE(testing::Message() << "sfcmodel " << scheme << ": " << cases[c].name);
      EXPECT_EQ(f.regime(i, 1), static_cast<float>(e.regime));
      const float got[nf] = {f.ust(i, 1),  f.hfx(i, 1),  f.qfx(i, 1),  f.u10(i, 1), f.t2(i, 1),
                             f.q2(i, 1),   f.psim(i, 1), f.psih(i, 1), f.zol(i, 1), f.znt(i, 1),
                             f.chs2(i, 1), f.cqs2(i, 1), f.ck(i, 1),   f.cd(i, 1),  f.br(i, 1)};
      for (int k = 0; k < nf; ++k) {
        if (std::isnan(e.v[k])) continue;
        // temperatures are checked on their departure from 300 K
        const double scale = k == 4 ? 1.0 : std::fabs(e.v[k]);
        EXPECT_NEAR(got[k], e.v[k], rel * std::fmax(scale, 1e-3)) << names[k];
      }
    }
}
