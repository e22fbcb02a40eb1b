// The two surface-layer schemes on one-row fixtures: the regimes, the neutral log law, the
// edge cases of the fluxes and roughness, and the revised stability functions with their
// root finder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
