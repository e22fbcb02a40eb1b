// Thompson column scheme: idle columns, water conservation at constant density, the bounds
// that hold after any call, lookup-table indices, satadj3, the reflectivity and the driver's
// rain and budgets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "microphysics/thompson/thompson_column.hpp"
#include "microphysics/thompson/thompson_tables.hpp"
#include "micro_fixture.hpp"

using namespace ko5;
namespace th = ko5::module_mp_thompson;

namespace {

// Constants, bins and every table but the collection sums (those stay zero), once.
void build_tables() {
  static const bool done = [] {
    th::allocate_tables();
    th::set_constants();
    th::set_bins();
    th::zero_tables();
    th::table_efrw();
    th::table_efsw();
    th::radar_init();
    th::freezeh2o();
    th::qi_aut_qs();
    return true;
  }();
  (void)done;
}

constexpr int NK = 40;
constexpr float DZ = 250.0f;

// A column with a lapse rate of 6.5 K/km from t0 at the ground; vapour a fraction rh of
// liquid saturation; no condensate.
th::ThompsonColumn sounding(float t0, float rh) {
  build_tables();
  th::ThompsonColumn c;
  c.resize(NK);
  float p = 100000.0f;
  for (int k = 1; k <= NK; ++k) {
    const float z = (k - 0.5f) * DZ;
    const float t = t0 - 0.0065f * z;
    if (k > 1) p = p * std::exp(-9.81f * DZ / (287.04f * t));
    c.col_t[k] = t;
    c.col_p[k] = p;
    c.col_dz[k] = DZ;
    c.col_rho[k] = p / (287.04f * t);
    c.col_qv[k] = rh * th::rslf(p, t);
    c.col_qc[k] = c.col_qi[k] = c.col_qr[k] = c.col_qs[k] = c.col_qg[k] = 0.0f;
    c.col_ni[k] = c.col_nr[k] = 0.0f;
  }
  return c;
}

struct Sfc {
  float rain = 0, snow = 0, graupel = 0, ice = 0;
  float total() const { return rain + snow + graupel + ice; }
};

Sfc run(th::ThompsonColumn& c, float dt, int eqtset) {
  Sfc s;
  for (int k = 1; k <= NK; ++k) c.col_revap[k] = c.col_cond[k] = 0.0;
  th::mp_thompson(c, s.rain, s.snow, s.graupel, s.ice, 1, NK, dt, 1, 1, eqtset);
  return s;
}

// Total water of the column (kg m-2) with the given density.
double water(const th::ThompsonColumn& c) {
  double w = 0.0;
  for (int k = 1; k <= NK; ++k)
    w += (static_cast<double>(c.col_qv[k]) + c.col_qc[k] + c.col_qr[k] + c.col_qi[k] +
          c.col_qs[k] + c.col_qg[k]) *
         c.col_rho[k] * c.col_dz[k];
  return w;
}

void fill(th::ThompsonColumn& c, int k1, int k2, std::vector<float>& a, float v) {
  for (int k = k1; k <= k2; ++k) a[k] = v;
}

// Cloudy levels at 102 % of liquid saturation.
void cloud(th::ThompsonColumn& c, int k1, int k2, float qc) {
  for (int k = k1; k <= k2; ++k) {
    c.col_qc[k] = qc;
    c.col_qv[k] = 1.02f * th::rslf(c.col_p[k], c.col_t[k]);
  }
}

struct Row {
  const char* name;
  float t0, rh;
  std::function<void(th::ThompsonColumn&)> put;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"warm rain shaft", 300.0f, 0.6f,
       [](th::ThompsonColumn& c) {
         cloud(c, 5, 15, 1.0e-3f);
         fill(c, 1, 15, c.col_qr, 1.0e-3f);
         fill(c, 1, 15, c.col_nr, 1.0e4f);
       }},
      {"mixed phase storm", 300.0f, 0.7f,
       [](th::ThompsonColumn& c) {
         cloud(c, 6, 30, 1.5e-3f);
         fill(c, 20, 38, c.col_qi, 1.0e-4f);
         fill(c, 20, 38, c.col_ni, 1.0e5f);
         fill(c, 16, 36, c.col_qs, 5.0e-4f);
         fill(c, 10, 32, c.col_qg, 2.0e-3f);
         fill(c, 1, 24, c.col_qr, 1.0e-3f);
         fill(c, 1, 24, c.col_nr, 3.0e3f);
       }},
      {"cold cirrus over drizzle", 265.0f, 0.9f,
       [](th::ThompsonColumn& c) {
         for (int k = 25; k <= 40; ++k) c.col_qv[k] = 1.2f * th::rsif(c.col_p[k], c.col_t[k]);
         cloud(c, 30, 36, 2.0e-4f);  // partly colder than 235 K
         fill(c, 28, 40, c.col_qi, 2.0e-5f);
         fill(c, 28, 40, c.col_ni, 2.0e6f);  // far above the cap
         fill(c, 1, 10, c.col_qr, 1.0e-5f);
         fill(c, 1, 10, c.col_nr, 1.0e9f);  // drops far too small
       }},
      {"snow and graupel into dry warm air", 295.0f, 0.3f,
       [](th::ThompsonColumn& c) {
         fill(c, 14, 34, c.col_qs, 1.0e-3f);
         fill(c, 14, 34, c.col_qg, 1.0e-3f);
         fill(c, 8, 20, c.col_qr, 2.0e-3f);
         fill(c, 8, 20, c.col_nr, 10.0f);  // drops far too large
         fill(c, 30, 34, c.col_qi, 1.0e-3f);
         fill(c, 30, 34, c.col_ni, 1.0f);
       }},
  };
  return r;
}

void expect_bounds(const th::ThompsonColumn& c, const std::string& what) {
  for (int k = 1; k <= NK; ++k) {
    SCOPED_TRACE(what + " level " + std::to_string(k));
    const float rho = c.rho[k];
    for (float q : {c.col_qv[k], c.col_qc[k], c.col_qr[k], c.col_qi[k], c.col_qs[k],
                    c.col_qg[k], c.col_ni[k], c.col_nr[k]})
      EXPECT_GE(q, 0.0f);
    if (c.col_qi[k] > 0.0f) {
      EXPECT_LE(c.col_t[k], 273.15f);
      const float cap = 2.5e5f / rho;
      EXPECT_LE(c.col_ni[k], cap * 1.000001f);
      if (c.col_ni[k] < cap * 0.9999f) {
        const float lami = std::pow(th::am_i * th::cig(2) * th::oig1 * c.col_ni[k] / c.col_qi[k],
                                    th::obmi);
        EXPECT_GE(4.0f / lami, 2.0e-5f * 0.999f);
        EXPECT_LE(4.0f / lami, 3.0e-4f * 1.001f);
      }
    }
    // the instantaneous freezing leaves at most the rounding of dt * (qc / dt)
    if (c.col_qc[k] > 1.0e-10f && c.col_t[k] < 235.16f)
      ADD_FAILURE() << "cloud water " << c.col_qc[k] << " at " << c.col_t[k];
    if (c.col_qr[k] > 0.0f) {
      const float lamr = std::pow(th::crg(3) * th::am_r * th::org2 * c.col_nr[k] / c.col_qr[k],
                                  th::obmr);
      EXPECT_GE(3.672f / lamr, 3.75e-5f * 0.999f);
      EXPECT_LE(3.672f / lamr, 2.5e-3f * 1.001f);
    }
    EXPECT_GE(c.N0_exp_g[k], 1.0e4);
    EXPECT_LE(c.N0_exp_g[k], 3.0e6);
    if (k < NK) {
      EXPECT_LE(c.N0_exp_g[k], c.N0_exp_g[k + 1]);
    }
  }
}

// One level 250 m deep of air at t, p with vapour qv and no condensate.
void clear_level(th::ThompsonColumn& c, float t, float p, float qv) {
  c.resize(1);
  c.col_t[1] = t;
  c.col_p[1] = p;
  c.col_dz[1] = 250.0f;
  c.col_qv[1] = qv;
  c.col_rho[1] = 0.622f * p / ((0.622f + qv) * 287.04f * t);
  c.col_qc[1] = c.col_qi[1] = c.col_qs[1] = c.col_qg[1] = c.col_ni[1] = c.col_qr[1] = 0.0f;
  c.col_nr[1] = 0.0f;
  c.col_revap[1] = c.col_cond[1] = 0.0;
}

}  // namespace

TEST(ThompsonColumn, IdleColumnOnlyZeroesTinyAmounts) {
  th::ThompsonColumn c = sounding(290.0f, 0.5f);
  c.col_qc[3] = 5.0e-13f;
  c.col_qi[5] = 1.0e-12f;
  c.col_ni[5] = 100.0f;
  c.col_qr[7] = 1.0e-13f;
  c.col_nr[7] = 10.0f;
  c.col_qs[9] = -1.0e-9f;
  th::ThompsonColumn before = c;
  const Sfc s = run(c, 10.0f, 1);
  EXPECT_EQ(s.total(), 0.0f);
  for (int k = 1; k <= NK; ++k) {
    EXPECT_EQ(c.col_t[k], before.col_t[k]);
    EXPECT_EQ(c.col_qv[k], before.col_qv[k]);
    EXPECT_EQ(c.col_revap[k], 0.0);
    EXPECT_EQ(c.col_cond[k], 0.0);
    EXPECT_EQ(c.col_qc[k], k == 3 ? 0.0f : before.col_qc[k]);
    EXPECT_EQ(c.col_qi[k], 0.0f);
    EXPECT_EQ(c.col_ni[k], 0.0f);
    EXPECT_EQ(c.col_qr[k], 0.0f);
    EXPECT_EQ(c.col_nr[k], 0.0f);
    EXPECT_EQ(c.col_qs[k], 0.0f);
  }
}

TEST(ThompsonColumn, IceSupersaturationKeepsAColumnActive) {
  th::ThompsonColumn c = sounding(260.0f, 0.98f);  // below freezing: supersaturated over ice
  const th::ThompsonColumn before = c;
  run(c, 10.0f, 1);
  bool changed = false;
  for (int k = 1; k <= NK; ++k) changed = changed || c.col_qv[k] != before.col_qv[k];
  EXPECT_TRUE(changed);
}

// A column without hydrometeors below ice saturation everywhere is left as it is, far below
// saturation and within a part in a thousand of it alike; one just above liquid saturation
// (colder than -12 C aloft) or 26 % above ice saturation nucleates ice.
TEST(ThompsonColumn, OnlyColumnsPastIceSaturationLeaveTheIdleState) {
  struct Case {
    float frac;   // vapour as a fraction of saturation at every level
    bool liquid;  // of saturation over liquid water (else over ice below 0 C)
    bool ice;     // cloud ice is expected
  };
  for (Case cs : {Case{0.3f, false, false}, Case{0.9995f, false, false},
                  Case{1.001f, true, true}, Case{1.26f, false, true}}) {
    th::ThompsonColumn c = sounding(265.0f, 0.5f);
    for (int k = 1; k <= NK; ++k) {
      const float t = c.col_t[k], p = c.col_p[k];
      const bool ice = !cs.liquid && t <= th::T_0;
      c.col_qv[k] = cs.frac * (ice ? th::rsif(p, t) : th::rslf(p, t));
    }
    const th::ThompsonColumn before = c;
    run(c, 10.0f, 1);
    SCOPED_TRACE(cs.frac);
    bool ice = false;
    for (int k = 1; k <= NK; ++k) {
      ice = ice || c.col_qi[k] > 0.0f;
      if (cs.ice) continue;
      EXPECT_EQ(c.col_qv[k], before.col_qv[k]) << k;
      EXPECT_EQ(c.col_t[k], before.col_t[k]) << k;
    }
    EXPECT_EQ(ice, cs.ice);
  }
}

TEST(ThompsonColumn, BoundsHoldAfterEveryCall) {
  struct Run {
    int eqtset;
    float dt;
  };
  for (const Row& row : rows())
    for (Run r : {Run{1, 10.0f}, Run{2, 10.0f}, Run{1, 150.0f}, Run{2, 60.0f}}) {
      th::ThompsonColumn c = sounding(row.t0, row.rh);
      row.put(c);
      th::ThompsonColumn once = c;
      run(c, r.dt, r.eqtset);
      expect_bounds(c, std::string(row.name) + " eqtset " + std::to_string(r.eqtset) + " dt " +
                           std::to_string(r.dt));
      // a second step from the result keeps them
      run(c, r.dt, r.eqtset);
      expect_bounds(c, std::string(row.name) + " second step");
      (void)once;
    }
}

TEST(ThompsonColumn, ConstantDensityConservesWater) {
  for (const Row& row : rows())
    for (float dt : {5.0f, 20.0f}) {
      SCOPED_TRACE(std::string(row.name) + " dt " + std::to_string(dt));
      th::ThompsonColumn c = sounding(row.t0, row.rh);
      row.put(c);
      const double w0 = water(c);
      const Sfc s = run(c, dt, 2);
      const double w1 = water(c);
      EXPECT_NEAR(w1 + s.total(), w0, 2.0e-6 * w0);
    }
}

TEST(ThompsonColumn, RainReachesTheGroundAndCondensationIsKept) {
  th::ThompsonColumn c = sounding(300.0f, 0.6f);
  rows()[0].put(c);
  const Sfc s = run(c, 10.0f, 1);
  EXPECT_GT(s.rain, 0.0f);
  EXPECT_EQ(s.snow + s.graupel + s.ice, 0.0f);
  double cond = 0.0, evap = 0.0;
  for (int k = 1; k <= NK; ++k) {
    cond += c.col_cond[k];
    evap += c.col_revap[k];
    // no rain evaporation where cloud water condensed
    if (c.col_cond[k] > 0.0) {
      EXPECT_EQ(c.col_revap[k], 0.0);
    }
  }
  EXPECT_GT(cond, 0.0);  // the supersaturated cloud condenses
  EXPECT_GT(evap, 0.0);  // rain below it evaporates
}

// Fall speeds of every species on five levels (rain, graupel, an empty level, snow, cloud
// ice from the ground up) against tests/unit/expected/thompson_fall.py. A step of 10 us
// leaves the contents as they were (a rate changes them by 1e-6 at most; nothing
// saturates, nucleates or melts at once). The few crystals of 200 um or more turn into a
// trace of snow at once, whose own speed (not checked, -1) replaces the copy at the top.
// The scheme's 4-byte arithmetic and the step leave 4e-6 of each speed.
TEST(ThompsonColumn, FallSpeedsOfEverySpecies) {
  build_tables();
  struct Lev {
    float t, p, qv, qr, nr, qs, qg, qi, ni;
  } lev[] = {{288.0f, 95000.0f, 5.0e-3f, 1.0e-3f, 1.0e4f, 0, 0, 0, 0},
             {280.0f, 90000.0f, 3.0e-3f, 0, 0, 0, 2.0e-3f, 0, 0},
             {270.0f, 85000.0f, 1.0e-3f, 0, 0, 0, 0, 0, 0},
             {255.0f, 60000.0f, 5.0e-4f, 0, 0, 1.0e-3f, 0, 0, 0},
             {250.0f, 55000.0f, 4.0e-4f, 0, 0, 0, 0, 1.0e-6f, 3.0e5f}};
  th::ThompsonColumn c;
  c.resize(5);
  for (int k = 1; k <= 5; ++k) {
    const Lev& l = lev[k - 1];
    c.col_t[k] = l.t;
    c.col_p[k] = l.p;
    c.col_dz[k] = 250.0f;
    c.col_rho[k] = 0.622f * l.p / ((0.622f + l.qv) * 287.04f * l.t);
    c.col_qv[k] = l.qv;
    c.col_qc[k] = 0.0f;
    c.col_qr[k] = l.qr;
    c.col_nr[k] = l.nr;
    c.col_qs[k] = l.qs;
    c.col_qg[k] = l.qg;
    c.col_qi[k] = l.qi;
    c.col_ni[k] = l.ni;
  }
  float rain = 0, snow = 0, graupel = 0, ice = 0;
  th::mp_thompson(c, rain, snow, graupel, ice, 1, 5, 1.0e-5f, 1, 1, 1);
  struct Speeds {
    int k;
    double v[6];  // vr, vnr, vi, vni, vs, vg
  } want[] = {
      {1, 4.647430923e+00, 3.178020605e+00, 9.744545720e-02, 6.090341075e-02, 9.127420252e-01, 5.257885350e+00},
      {2, 0.000000000e+00, 0.000000000e+00, 9.744545720e-02, 6.090341075e-02, 9.127420252e-01, 5.257885350e+00},
      {3, 0.000000000e+00, 0.000000000e+00, 9.744545720e-02, 6.090341075e-02, 9.127420252e-01, 0.000000000e+00},
      {4, 0.000000000e+00, 0.000000000e+00, 9.744545720e-02, 6.090341075e-02, 9.127420252e-01, 0.000000000e+00},
      {5, 0.000000000e+00, 0.000000000e+00, 9.744545720e-02, 6.090341075e-02, -1.0, 0.000000000e+00},
  };
  for (const Speeds& w : want) {
    const float got[6] = {c.vr[w.k], c.vnr[w.k], c.vi[w.k], c.vni[w.k], c.vs[w.k], c.vg[w.k]};
    for (int n = 0; n < 6; ++n)
      if (w.v[n] >= 0.0) {
        EXPECT_NEAR(got[n], w.v[n], 1.0e-5 * w.v[n]) << "level " << w.k << " speed " << n;
      }
  }
}

// Rain evaporating in subsaturated air below a dry level, against
// tests/unit/expected/thompson_evap.py (ventilated diffusion with the Srivastava and Coen
// factor), warm and supercooled (the viscosity's quadratic term below 0 C; at 263 K a tenth
// more of it or of the latent heat's 2112 moves the rate by 2e-5 or more). A step of 1 ms
// leaves the state as it was; 4-byte arithmetic leaves 5e-7.
TEST(ThompsonColumn, RainEvaporationMatchesIndependentValues) {
  build_tables();
  struct Case {
    float t, p, qv, qr, nr;
    double evap;  // kg/kg/s
  } cases[] = {
      {290.0f, 90000.0f, 0.008f, 0.0005f, 5000.0f, 1.823633851e-06},
      {280.0f, 80000.0f, 0.004f, 0.0002f, 20000.0f, 1.800907179e-06},
      {263.0f, 60000.0f, 0.0012f, 0.0001f, 3000.0f, 3.175303211e-07},
  };
  for (const Case& e : cases) {
    th::ThompsonColumn c;
    c.resize(2);
    for (int k = 1; k <= 2; ++k) {
      c.col_t[k] = e.t - 2.0f * (k - 1);
      c.col_p[k] = e.p - 2500.0f * (k - 1);
      c.col_dz[k] = 250.0f;
      c.col_qv[k] = k == 1 ? e.qv : 1.0e-3f;
      c.col_rho[k] = 0.622f * c.col_p[k] / ((0.622f + c.col_qv[k]) * 287.04f * c.col_t[k]);
      c.col_qc[k] = c.col_qi[k] = c.col_qs[k] = c.col_qg[k] = c.col_ni[k] = 0.0f;
      c.col_qr[k] = k == 1 ? e.qr : 0.0f;
      c.col_nr[k] = k == 1 ? e.nr : 0.0f;
      c.col_revap[k] = c.col_cond[k] = 0.0;
    }
    float rain = 0, snow = 0, graupel = 0, ice = 0;
    th::mp_thompson(c, rain, snow, graupel, ice, 1, 2, 1.0e-3f, 1, 1, 1);
    EXPECT_NEAR(c.col_revap[1], e.evap, 5e-6 * e.evap) << e.t << " K";
  }
}

// Condensation and evaporation of cloud water on one level at constant pressure, against
// tests/unit/expected/thompson_cond.py (the root of the linearised Clausius-Clapeyron
// adjustment with the latent heat and heat capacity of the level's state): supersaturated
// clear air, cloud in subsaturated air evaporating in part and all of it. A step of 1 ms
// keeps the other processes of the cloud below 1e-9 kg/kg. 4-byte arithmetic: 1.9e-5 K and
// 2.7e-9 kg/kg seen; a tenth more of the 0.887 or the 2112 moves T by 1e-3 K or more.
TEST(ThompsonColumn, CondensationAndCloudEvaporationFromTheAdjustmentRoot) {
  build_tables();
  struct Case {
    float t, p, qv, qc;
    double t_after, qv_after, qc_after;
  } cases[] = {
      {300.0f, 100000.0f, 2.392866666e-02f, 0.0f, 300.638105, 2.366089058e-02, 2.677760763e-04},
      {285.0f, 85000.0f, 1.052955524e-02f, 0.0f, 285.188499, 1.045237421e-02, 7.718103232e-05},
      {275.0f, 70000.0f, 6.329878221e-03f, 0.0f, 275.073396, 6.300190589e-03, 2.968763232e-05},
      {290.0f, 90000.0f, 1.340808213e-02f, 1.0e-3f, 289.893299, 1.345206904e-02, 9.560130914e-04},
      {290.0f, 90000.0f, 1.286634144e-02f, 2.0e-4f, 289.514620, 1.306634144e-02, 0.0},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(testing::Message() << e.t << " K, qc " << e.qc);
    th::ThompsonColumn c;
    clear_level(c, e.t, e.p, e.qv);
    c.col_qc[1] = e.qc;
    float rain = 0, snow = 0, graupel = 0, ice = 0;
    th::mp_thompson(c, rain, snow, graupel, ice, 1, 1, 1.0e-3f, 1, 1, 1);
    EXPECT_NEAR(c.col_t[1], e.t_after, 1.0e-4);
    EXPECT_NEAR(c.col_qv[1], e.qv_after, 1.0e-8);
    EXPECT_NEAR(c.col_qc[1], e.qc_after, 1.0e-8);
  }
}

// Cloud ice sublimating below ice saturation, against tests/unit/expected/thompson_icesub.py:
// the rates see the ice number the first preparation holds to a mean size within 20 and
// 300 um (at most 2.5e5 m-3 at 20 um), whatever number the column carries: crystals of 600
// and 315 um sublimate as 300 um ones, 19 and 10 um ones as 20 um ones (the latter at the
// cap), 21 and 100 um ones as they are. A bound or cap a tenth off moves a rate by 9 % or
// more. The vapour tendency of a one-second step: 4-byte arithmetic leaves 2e-6 of it.
TEST(ThompsonColumn, IceSublimatesWithItsNumberWithinTheSizeBounds) {
  build_tables();
  struct Case {
    float t, p, qv, qi, d0;
    double dqv;  // kg/kg/s
  } cases[] = {
      {250.0f, 60000.0f, 6.279638421e-04f, 0.0001f, 0.0006f, 1.275472868e-07},
      {250.0f, 60000.0f, 6.279638421e-04f, 0.0001f, 0.000315f, 1.275472868e-07},
      {250.0f, 60000.0f, 6.279638421e-04f, 1e-06f, 2.1e-05f, 2.603005852e-07},
      {250.0f, 60000.0f, 6.279638421e-04f, 2e-08f, 1.9e-05f, 5.739627904e-09},
      {250.0f, 60000.0f, 6.279638421e-04f, 1e-06f, 1e-05f, 6.371279150e-08},
      {240.0f, 40000.0f, 2.517035446e-04f, 5e-05f, 0.0001f, 6.422443317e-07},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(testing::Message() << e.t << " K, " << e.d0 << " m");
    th::ThompsonColumn c;
    clear_level(c, e.t, e.p, e.qv);
    c.col_qi[1] = e.qi;
    // number per kg of an exponential population of mean size d0
    const double lam = 4.0 / e.d0;
    c.col_ni[1] = static_cast<float>(e.qi * lam * lam * lam / (6.0 * 466.00293));
    float rain = 0, snow = 0, graupel = 0, ice = 0;
    th::mp_thompson(c, rain, snow, graupel, ice, 1, 1, 1.0f, 1, 1, 1);
    EXPECT_NEAR(c.dqv[1], e.dqv, 1.0e-5 * e.dqv);
  }
}

TEST(ThompsonColumn, DecadeBins) {
  struct Case {
    float x;
    int e0, n, bin;
  };
  for (Case cs : {Case{1.0e-6f, -6, 37, 1}, Case{2.5e-6f, -6, 37, 2}, Case{9.0e-6f, -6, 37, 9},
                  Case{1.0e-5f, -6, 37, 10}, Case{3.1622776e-6f, -6, 37, 3},
                  Case{1.0e-2f, -6, 37, 37}, Case{5.0e-2f, -6, 37, 37},
                  Case{1.0e-7f, -6, 37, 1}, Case{5.5e5f, 0, 55, 50}})
    EXPECT_EQ(th::decade_bin(cs.x, cs.e0, cs.n), cs.bin) << cs.x;
  EXPECT_EQ(th::decade_bin(3.0e8, 6, 37), 21);
  // a cloud content at the first edge takes the "else" bin, the largest stays at 37
  th::ThompsonColumn c = sounding(290.0f, 0.5f);
  for (float rc : {1.0e-6f, 1.0e-2f, 0.5f}) {
    c.rc[1] = rc;
    c.temp[1] = 280.0f;
    c.qsat_ice[1] = 0.01f;
    c.ssat_ice[1] = 0.0f;
    c.diffv[1] = 2.0e-5f;
    c.kair[1] = 0.024f;
    c.rho[1] = 1.0f;
    c.inv_lam_r[1] = c.inv_lam_g[1] = 1.0e-3;
    th::thompson_indices(c, 1);
    EXPECT_EQ(c.bin_c[1], rc == 1.0e-6f ? 1 : 37) << rc;
  }
}

TEST(ThompsonSatadj3, CloudlessSubsaturatedPointIsLeftAlone) {
  float t = 290.0f, p = 90000.0f, qv = 0.005f, qc = 0.0f;
  th::satadj3(t, p, qv, qc, 1.0e-3f, 0.0f, 0.0f, 0.0f, 1.08f);
  EXPECT_EQ(t, 290.0f);
  EXPECT_EQ(p, 90000.0f);
  EXPECT_EQ(qv, 0.005f);
  EXPECT_EQ(qc, 0.0f);
}

TEST(ThompsonSatadj3, SaturatesAtConstantDensity) {
  struct Case {
    float t, qv, qc;
  };
  const float rho = 1.08f;
  for (Case cs : {Case{290.0f, 0.02f, 0.0f}, Case{290.0f, 0.008f, 5.0e-3f},
                  Case{250.0f, 0.003f, 1.0e-4f}}) {
    float t = cs.t, qv = cs.qv, qc = cs.qc;
    float p = (461.5f * qv + 287.04f) * rho * t;
    const bool supersaturated = qv > th::rslf(p, t);
    th::satadj3(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, rho);
    EXPECT_NEAR(qv + qc, cs.qv + cs.qc, 1.0e-7f);
    EXPECT_GE(qc, 0.0f);
    EXPECT_NEAR(qv / th::rslf(p, t), 1.0f, 2.0e-4f);
    EXPECT_EQ(p, (461.5f * qv + 287.04f) * rho * t);
    EXPECT_EQ(supersaturated, t > cs.t);  // condensation warms, evaporation cools
  }
  // too little cloud water to saturate: all of it evaporates, no more
  float t = 290.0f, qv = 0.005f, qc = 1.0e-4f;
  float p = (461.5f * qv + 287.04f) * rho * t;
  th::satadj3(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, rho);
  EXPECT_EQ(qc, 0.0f);
  EXPECT_NEAR(qv, 0.0051f, 1.0e-9f);
}

TEST(ThompsonSatadj3, SmallTemperatureChangeIsDiscarded) {
  // a warm cloudy level at a fraction of saturation over liquid at the pressure the scheme
  // forms from the state
  auto level = [](float frac, float dq) {
    th::ThompsonColumn c = sounding(300.0f, 0.3f);
    const int k = 3;
    c.col_qc[k] = 1.0e-4f;
    for (int n = 0; n < 20; ++n) {
      const float p = (461.5f * c.col_qv[k] + 287.04f) * c.col_rho[k] * c.col_t[k];
      c.col_qv[k] = frac * th::rslf(p, c.col_t[k]) - dq;
    }
    run(c, 10.0f, 2);
    return c.col_cond[k];
  };
  // a deficit of 1e-9 kg/kg moves T by far less than 1e-4 K: no rate at all
  EXPECT_EQ(level(1.0f, 1.0e-9f), 0.0);
  // a larger deficit is kept
  EXPECT_LT(level(0.98f, 0.0f), 0.0);
}

TEST(ThompsonSatadj3DeathTest, NoConvergenceStopsAfterStep100) {
  // a vanishing pressure gives no root: every step from 51 on is printed, then the block
  auto nonconverging = [] {
    dup2(2, 1);
    float t = 300.0f, qv = 1.0e-6f, qc = 10.0f;
    float p = (461.5f * qv + 287.04f) * 1.0e-3f * t;
    th::satadj3(t, p, qv, qc, 0.0f, 0.0f, 0.0f, 0.0f, 1.0e-3f);
  };
  EXPECT_EXIT(nonconverging(), ::testing::ExitedWithCode(1),
              "satadj3: +51 (.|\n)*satadj3: +100 (.|\n)*  infinite loop!\n\n Convergence "
              "cannot be reached in satadj3 subroutine.\n(.|\n)*  ... stopping ko5 ... ");
}

// ---------------------------------------------------------------- reflectivity

namespace {

struct ReflColumn {
  int n;
  std::vector<float> qv, qc, qr, nr, qs, qg, t, p, rho, dbz;
  explicit ReflColumn(int n_, float temp = 280.0f)
      : n(n_), qv(n_ + 2, 0.01f), qc(n_ + 2, 0.0f), qr(n_ + 2, 0.0f), nr(n_ + 2, 0.0f),
        qs(n_ + 2, 0.0f), qg(n_ + 2, 0.0f), t(n_ + 2, temp), p(n_ + 2, 80000.0f),
        rho(n_ + 2, 1.0f), dbz(n_ + 2, 0.0f) {}
  void run() {
    build_tables();
    th::calc_refl10cm(qv.data(), qc.data(), qr.data(), nr.data(), qs.data(), qg.data(),
                      t.data(), p.data(), rho.data(), dbz.data(), 1, n, 1, 1);
  }
};

}  // namespace

TEST(ThompsonReflectivity, RadarConstants) {
  build_tables();
  EXPECT_NEAR(th::pi5, 306.01846, 1.0e-4);
  EXPECT_NEAR(th::lamda4, 1.0000000596e-4, 1.0e-13);
  EXPECT_NEAR(th::simpson(1) + th::simpson(51), 2.0 / 3.0, 1.0e-15);
  EXPECT_NEAR(th::simpson(2), 4.0 / 3.0, 1.0e-15);
  EXPECT_NEAR(th::simpson(3), 2.0 / 3.0, 1.0e-15);
  EXPECT_NEAR(th::xxds(1), std::sqrt(1.0e-4 * 1.0e-4 * std::pow(200.0, 0.02)), 1.0e-12);
  EXPECT_NEAR(th::xxdg(50) + th::xdtg(50) / 2.0, 0.05, 2.0e-3);
}

TEST(ThompsonReflectivity, DryColumnAndPresenceThresholds) {
  ReflColumn c(3);
  c.run();
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(c.dbz[k], 10.0f * std::log10(3.0e-4f), 1.0e-4f);
  EXPECT_NEAR(c.dbz[1], -35.23f, 0.01f);
  ReflColumn s(3);
  s.qs[2] = 5.0e-7f;  // below the snow threshold
  s.qr[3] = 5.0e-7f;  // rain
  s.nr[3] = 1.0e3f;
  s.run();
  EXPECT_EQ(s.dbz[2], c.dbz[2]);
  EXPECT_GT(s.dbz[3], c.dbz[3]);
  ReflColumn g(3);
  g.qs[2] = 2.0e-6f;
  g.run();
  EXPECT_GT(g.dbz[2], c.dbz[2]);
}

// Single levels (no melting layer) of each species and of mixtures against the Rayleigh
// closed forms (tests/unit/expected/thompson_refl.py): exponential rain of the level's content
// and number, snow from the fourth moment of the moment relations, exponential graupel with
// the intercept diagnosed from rain size and graupel content. The 4-byte arithmetic of the
// scheme leaves 1e-5 dB; a tenth more or less in a factor moves a level by 0.4 dB.
TEST(ThompsonReflectivity, SingleLevelsMatchTheClosedForms) {
  struct Case {
    float t, rho, qr, nr, qs, qg;
    double dbz;
  } cases[] = {
      // rain; rain; snow; snow; snow above freezing; graupel; graupel near freezing; rain and
      // graupel (intercept from the rain size below 270.65 K); all three
      {280.0f, 1.1f, 1.0e-03f, 1.0e+04f, 0.0e+00f, 0.0e+00f, 39.044254},
      {285.0f, 1.0f, 2.0e-05f, 5.0e+02f, 0.0e+00f, 0.0e+00f, 17.661242},
      {263.0f, 0.8f, 0.0e+00f, 0.0e+00f, 1.0e-03f, 0.0e+00f, 22.916480},
      {250.0f, 0.6f, 0.0e+00f, 0.0e+00f, 2.0e-04f, 0.0e+00f, 4.066117},
      {275.0f, 1.0f, 0.0e+00f, 0.0e+00f, 5.0e-04f, 0.0e+00f, 25.017198},
      {265.0f, 0.8f, 0.0e+00f, 0.0e+00f, 0.0e+00f, 2.0e-03f, 51.515310},
      {272.0f, 0.9f, 0.0e+00f, 0.0e+00f, 0.0e+00f, 1.0e-04f, 23.279646},
      {265.0f, 0.8f, 1.0e-03f, 1.0e+03f, 0.0e+00f, 1.0e-03f, 56.240248},
      {262.0f, 0.7f, 5.0e-04f, 2.0e+03f, 1.0e-03f, 2.0e-03f, 59.594065},
  };
  for (const Case& e : cases) {
    ReflColumn c(1, e.t);
    c.rho[1] = e.rho;
    c.qr[1] = e.qr;
    c.nr[1] = e.nr;
    c.qs[1] = e.qs;
    c.qg[1] = e.qg;
    c.run();
    EXPECT_NEAR(c.dbz[1], e.dbz, 1.0e-4)
        << e.t << " K, qr " << e.qr << ", qs " << e.qs << ", qg " << e.qg;
  }
}

TEST(ThompsonReflectivity, MeltingLayerAtLevelTwoCorrectsOnlyLevelOne) {
  auto column = [](float t1, float qs2) {
    ReflColumn c(4, 268.0f);
    c.t[1] = t1;
    for (int k = 1; k <= 4; ++k) {
      c.qr[k] = 1.0e-4f;
      c.nr[k] = 1.0e3f;
      c.qs[k] = 1.0e-3f;
    }
    c.qs[1] = 1.0e-6f * 1.5f;
    c.qs[2] = qs2;
    c.run();
    return c;
  };
  const ReflColumn dry = column(268.0f, 1.5e-3f);  // no melting level
  const ReflColumn wet = column(276.0f, 1.5e-3f);
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(wet.dbz[k], dry.dbz[k]) << k;
  EXPECT_NE(wet.dbz[1], dry.dbz[1]);
  // melted fractions 0.999 and 0.9995 are both used as 0.99; 0.9 is not
  const ReflColumn f999 = column(276.0f, 1.5e-3f);
  const ReflColumn f9995 = column(276.0f, 3.0e-3f);
  const ReflColumn f90 = column(276.0f, 1.5e-5f);
  EXPECT_EQ(f999.dbz[1], f9995.dbz[1]);
  EXPECT_NE(f90.dbz[1], f999.dbz[1]);
}

// ---------------------------------------------------------------- the driver

namespace {

struct Domain {
  MicroColumns m;
  Field3 qv, qc, qr, qi, qs, qg, ni, nr, th0, tk, pit, prs, dzk, rho, rhow, dbz, rain;
  static constexpr int nx = 3, ny = 2;

  explicit Domain(int nrain) : m(nx, ny, NK, 1, DZ) {
    ParamI& p = parami;
    p.ptype = 3;
    p.eqtset = 1;
    p.nrain = nrain;
    paramr.dx = 2000.0f;
    paramr.dy = 1500.0f;
    for (Field3* a : {&qv, &qc, &qr, &qi, &qs, &qg, &ni, &nr, &th0, &tk, &pit, &prs, &dzk, &rho,
                      &rhow, &dbz})
      MicroColumns::scalar(*a, 0.0f);
    rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, nrain}});
    rain.fill(0.0f);
    dbz.fill(7.0f);
    th::ThompsonColumn base = sounding(300.0f, 0.6f);
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i) {
        th::ThompsonColumn c = base;
        if ((i + j) % 2 == 0) rows()[(i + j) % 4].put(c);  // some columns stay idle
        for (int k = 1; k <= NK; ++k) {
          qv(i, j, k) = c.col_qv[k];
          qc(i, j, k) = c.col_qc[k];
          qr(i, j, k) = c.col_qr[k];
          qi(i, j, k) = c.col_qi[k];
          qs(i, j, k) = c.col_qs[k];
          qg(i, j, k) = c.col_qg[k];
          ni(i, j, k) = c.col_ni[k];
          nr(i, j, k) = c.col_nr[k];
          tk(i, j, k) = c.col_t[k];
          prs(i, j, k) = c.col_p[k];
          dzk(i, j, k) = DZ;
          rho(i, j, k) = rhow(i, j, k) = c.col_rho[k];
        }
      }
  }
  // Column (i, j) as the driver gathers it, and back.
  th::ThompsonColumn get(int i, int j) {
    th::ThompsonColumn c = sounding(300.0f, 0.6f);
    for (int k = 1; k <= NK; ++k) {
      c.col_qv[k] = qv(i, j, k);
      c.col_qc[k] = qc(i, j, k);
      c.col_qr[k] = qr(i, j, k);
      c.col_qi[k] = qi(i, j, k);
      c.col_qs[k] = qs(i, j, k);
      c.col_qg[k] = qg(i, j, k);
      c.col_ni[k] = ni(i, j, k);
      c.col_nr[k] = nr(i, j, k);
      c.col_t[k] = tk(i, j, k);
      c.col_p[k] = prs(i, j, k);
      c.col_dz[k] = dzk(i, j, k);
      c.col_rho[k] = rho(i, j, k);
    }
    return c;
  }
  void set(int i, int j, const th::ThompsonColumn& c) {
    for (int k = 1; k <= NK; ++k) {
      qv(i, j, k) = c.col_qv[k];
      qc(i, j, k) = c.col_qc[k];
      qr(i, j, k) = c.col_qr[k];
      qi(i, j, k) = c.col_qi[k];
      qs(i, j, k) = c.col_qs[k];
      qg(i, j, k) = c.col_qg[k];
      ni(i, j, k) = c.col_ni[k];
      nr(i, j, k) = c.col_nr[k];
      tk(i, j, k) = c.col_t[k];
      prs(i, j, k) = c.col_p[k];
      rho(i, j, k) = rhow(i, j, k) = c.col_rho[k];
    }
  }
  // the budget terms of the step added to bud
  void step(int getdbz, double bud[4]) {
    ExactSum8 b[4];
    th::mp_gt_driver(qv, qc, qr, qi, qs, qg, ni, nr, th0, tk, pit, prs, dzk, 10.0f, rain, b[0],
                     b[1], b[2], b[3], m.ruh, m.rvh, m.rmh, rho, rhow, dbz, getdbz);
    for (int n = 0; n < 4; ++n) bud[n] += b[n].value();
  }
};

}  // namespace

TEST(ThompsonDriver, RainBudgetsAndReflectivity) {
  Domain d(2);
  double bud[4] = {0, 0, 0, 0};  // tcond, tevac, tevar, train
  d.step(0, bud);
  for (int k = 1; k <= NK; ++k) EXPECT_EQ(d.dbz(1, 1, k), 7.0f);  // untouched
  double rain = 0.0;
  for (int j = 1; j <= Domain::ny; ++j)
    for (int i = 1; i <= Domain::nx; ++i) {
      EXPECT_EQ(d.rain(i, j, 1), d.rain(i, j, 2));
      rain += d.rain(i, j, 1) * 10.0 * 2000.0 * 1500.0;
      if ((i + j) % 2 != 0) {
        EXPECT_EQ(d.rain(i, j, 1), 0.0f);  // idle
      }
    }
  EXPECT_GT(rain, 0.0);
  EXPECT_NEAR(bud[3], rain, 1.0e-5 * rain);
  EXPECT_GT(bud[0], 0.0);
  EXPECT_GT(bud[2], 0.0);
  d.step(1, bud);
  for (int j = 1; j <= Domain::ny; ++j)
    for (int i = 1; i <= Domain::nx; ++i)
      for (int k = 1; k <= NK; ++k) EXPECT_GE(d.dbz(i, j, k), -35.0f);
  EXPECT_EQ(d.dbz(1, 2, NK), -35.0f);  // an idle, dry column stores the floor
  float mx = -100.0f;
  for (int k = 1; k <= NK; ++k) mx = std::max(mx, d.dbz(2, 2, k));
  EXPECT_GT(mx, 20.0f);
}

// Without reflectivity the driver passes over the columns it finds at rest; every column
// still ends as the column scheme leaves it: dry and far below ice saturation, within a part
// in a thousand of it, carrying a trace below the thresholds, nucleating ice, next to
// precipitating ones.
TEST(ThompsonDriver, EveryColumnAsTheColumnSchemeLeavesIt) {
  Domain d(1);
  th::ThompsonColumn near = sounding(265.0f, 0.5f);
  for (int k = 1; k <= NK; ++k) {
    const float t = near.col_t[k], p = near.col_p[k];
    near.col_qv[k] = 0.9995f * (t <= th::T_0 ? th::rsif(p, t) : th::rslf(p, t));
  }
  d.set(2, 1, near);
  th::ThompsonColumn trace = sounding(300.0f, 0.6f);
  trace.col_qc[7] = 1.0e-13f;
  d.set(1, 2, trace);
  th::ThompsonColumn nucleates = sounding(265.0f, 0.5f);
  for (int k = 1; k <= NK; ++k) {
    const float t = nucleates.col_t[k], p = nucleates.col_p[k];
    nucleates.col_qv[k] = 1.26f * (t <= th::T_0 ? th::rsif(p, t) : th::rslf(p, t));
  }
  d.set(3, 2, nucleates);
  std::vector<th::ThompsonColumn> want;
  for (int j = 1; j <= Domain::ny; ++j)
    for (int i = 1; i <= Domain::nx; ++i) {
      th::ThompsonColumn c = d.get(i, j);
      run(c, 10.0f, 1);
      want.push_back(c);
    }
  double bud[4] = {0, 0, 0, 0};
  d.step(0, bud);
  std::size_t n = 0;
  for (int j = 1; j <= Domain::ny; ++j)
    for (int i = 1; i <= Domain::nx; ++i) {
      const th::ThompsonColumn got = d.get(i, j);
      const th::ThompsonColumn& w = want[n++];
      SCOPED_TRACE(testing::Message() << "column " << i << " " << j);
      for (int k = 1; k <= NK; ++k) {
        for (auto f : {&th::ThompsonColumn::col_qv, &th::ThompsonColumn::col_qc,
                       &th::ThompsonColumn::col_qr, &th::ThompsonColumn::col_qi,
                       &th::ThompsonColumn::col_qs, &th::ThompsonColumn::col_qg,
                       &th::ThompsonColumn::col_ni, &th::ThompsonColumn::col_nr,
                       &th::ThompsonColumn::col_t})
          EXPECT_EQ(std::bit_cast<std::uint32_t>((got.*f)[k]),
                    std::bit_cast<std::uint32_t>((w.*f)[k]))
              << k;
      }
    }
  EXPECT_EQ(d.get(1, 2).col_qc[7], 0.0f);  // the trace is removed
  float ice = 0.0f;
  for (int k = 1; k <= NK; ++k) ice = std::max(ice, d.get(3, 2).col_qi[k]);
  EXPECT_GT(ice, 0.0f);
}
