// The longwave scheme on columns with closed-form fluxes: an isothermal column, whose
// outgoing flux is the sum of the band Planck fluxes whatever the gases and clouds, and two
// grey cloud layers without absorbing gases, whose fluxes are those of grey layers summed
// over the bands. Expected values: tests/unit/expected/rad_lw.py, from the band formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "radiation/rad_schemes.hpp"
#include "radiation/radiation.hpp"

namespace ko5 {
namespace {

// Layers between 300, 600 and 1000 hPa (a third layer for the isothermal column; one layer
// between pl1 and pl2 for n = 1).
struct LwColumn {
  int np;
  std::vector<float> pl, pa, ta, wa, oa, fc, tl, flx, flc, df, scr;
  LwIn in;
  LwOut o;
  RadTableView tab;
  explicit LwColumn(int n) : np(n) {
    initrad(0, 2000, 6, 21, 12, 0, 0, 173, 1, 1, 43);
    tab = rad_table_view();
    pl = n == 2   ? std::vector<float>{0, 300, 600, 1000}
         : n == 3 ? std::vector<float>{0, 100, 400, 700, 1000}
                  : std::vector<float>{0, 500, 1000};
    pa.assign(np + 2, 0.0f);
    for (int k = 1; k <= np; ++k) pa[k] = 0.5f * (pl[k] + pl[k + 1]);
    for (auto* v : {&ta, &wa, &oa, &fc, &tl}) v->assign(np + 2, 0.0f);
    for (auto* v : {&flx, &flc, &df}) v->assign(np + 3, 0.0f);
    scr.assign(64 * (np + 8), 0.0f);
    in.np = np;
    in.pl = pl.data(), in.pa = pa.data(), in.ta = ta.data(), in.wa = wa.data();
    in.oa = oa.data(), in.fcld = fc.data(), in.taulw = tl.data();
    o.flx = flx.data(), o.flc = flc.data(), o.dfdts = df.data();
  }
  void run() {
    RadArena ar{scr.data(), static_cast<long>(scr.size()), 0};
    irrad(in, o, tab, ar);
  }
};

// Net downward flux at the top of an isothermal column (with water vapour, ozone, CO2 and
// a part cloud) is minus the sum of the band Planck fluxes at T0. 4-byte rounding of the
// eight Planck polynomials: below 2e-3 W m-2; a 10 % change of any one Planck coefficient
// moves a sum by at least 0.027 W m-2 (band 1, c1).
TEST(RadLongwave, IsothermalColumnEmitsTheSumOfTheBandPlanckFluxes) {
  struct Case {
    float t0;
    double sum;
  };
  for (const Case& c : {Case{200.0f, 90.73806}, Case{250.0f, 221.525447}, Case{300.0f, 459.23856}}) {
    SCOPED_TRACE(c.t0);
    LwColumn col(3);
    for (int k = 1; k <= 3; ++k) {
      col.ta[k] = c.t0;
      col.wa[k] = 1.0e-3f * static_cast<float>(k * k);
      col.oa[k] = 5.0e-6f / static_cast<float>(k);
    }
    col.fc[2] = 0.6f, col.tl[2] = 1.5f;
    col.in.ts = c.t0;
    col.run();
    EXPECT_NEAR(col.flx[1], -c.sum, 2.0e-3);
    EXPECT_NEAR(col.flc[1], -c.sum, 2.0e-3);
    EXPECT_NEAR(col.o.sfcem, -c.sum, 2.0e-3);
  }
}

// Two grey layers, no absorbing gas: flux at interfaces 1..3, the downward flux at the
// surface and the flux derivative with respect to the surface temperature. What the empty
// column still absorbs (amounts of 1e-10 read from the tables' first amount nodes, whose
// absorptance is 6e-5) stays below 1e-3 of the emission: the bound is 1e-3 sigma Tmax^4
// (0.2 W m-2 measured in the cloud-free case). A 10 % change of one k-distribution weight
// or of the cloud's 1.66 moves some flux by 0.5 to 3 W m-2.
TEST(RadLongwave, GreyCloudLayersWithoutGases) {
  struct Case {
    float t1, t2, ts, f1, tau1, f2, tau2;
    double flx[3], sfcdown, dfdts[3];
  };
  const std::vector<Case> cases = {
      {220.0f, 260.0f, 290.0f, 0.5f, 2.0f, 1.0f, 0.3f, {-242.944114, -281.35697, -260.47468}, 140.571181, {-1.74024525, -3.35942118, -5.52787433}},
      {280.0f, 240.0f, 300.0f, 1.0f, 0.7f, 0.25f, 4.0f, {-362.019376, -152.13786, -232.609013}, 226.629547, {-1.43706377, -4.59021028, -6.117209}},
      {250.0f, 270.0f, 265.0f, 0.0f, 0.0f, 0.0f, 0.0f, {-279.669279, -279.669279, -279.669279}, 0.0, {-4.22089528, -4.22089528, -4.22089528}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t1 << " " << c.t2 << " " << c.ts << " " << c.f1 << " " << c.f2);
    LwColumn col(2);
    col.ta[1] = c.t1, col.ta[2] = c.t2;
    col.fc[1] = c.f1, col.tl[1] = c.tau1, col.fc[2] = c.f2, col.tl[2] = c.tau2;
    col.in.co2 = 0.0f;
    col.in.ts = c.ts;
    col.run();
    const double tmax = std::fmax(std::fmax(c.t1, c.t2), c.ts);
    const double kGreyTol = 1.0e-3 * 5.67e-8 * std::pow(tmax, 4.0);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(col.flx[k], c.flx[k - 1], kGreyTol) << "interface " << k;
      EXPECT_NEAR(col.df[k], c.dfdts[k - 1], 1.0e-3 * std::fabs(c.dfdts[k - 1])) << "interface " << k;
    }
    EXPECT_NEAR(col.o.sfcdown, c.sfcdown, kGreyTol);
  }
}

// One layer of moist air with ozone and CO2 over a warmer surface: every gas of every band
// acts. Expected values: tests/unit/expected/rad_lw_gas.py (the band formulas and the stored
// tables read by the script). Tolerance 5e-3 W m-2 (1e-5 of the fluxes): 4-byte rounding of
// the table coordinates (log10 of the paths) and of the eight band sums; 1.8e-3 W m-2 is
// seen in the thin stratospheric layer, 1e-4 W m-2 in the others.
TEST(RadLongwave, OneGasLayerOverAWarmerSurface) {
  struct Case {
    float p1, p2, t, ts, q, o3, co2;
    double olr, sfcdown;
  };
  const std::vector<Case> cases = {
      {500.0f, 1000.0f, 270.0f, 290.0f, 0.01f, 1e-07f, 0.00037f, 311.424744, 281.230525},
      {800.0f, 1000.0f, 285.0f, 300.0f, 0.002f, 5e-08f, 0.00037f, 413.685973, 228.200126},
      {50.0f, 150.0f, 215.0f, 230.0f, 4e-06f, 5e-06f, 0.00037f, 154.230424, 15.2923446},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p1 << "-" << c.p2 << " hPa, q " << c.q);
    LwColumn col(1);
    col.pl[1] = c.p1, col.pl[2] = c.p2;
    col.pa[1] = 0.5f * (c.p1 + c.p2);
    col.ta[1] = c.t, col.wa[1] = c.q, col.oa[1] = c.o3;
    col.in.co2 = c.co2;
    col.in.ts = c.ts;
    col.run();
    EXPECT_NEAR(col.flx[1], -c.olr, 5.0e-3);
    EXPECT_NEAR(col.o.sfcdown, c.sfcdown, 5.0e-3);
  }
}

}  // namespace
}  // namespace ko5
