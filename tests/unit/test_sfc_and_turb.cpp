// The surface and turbulence phase of the step on a small resting box: the dissipation the
// surface layer adds at the ground.
#include <gtest/gtest.h>

#include <cmath>

#include "core/log.hpp"
#include "dynamics/sfc_and_turb.hpp"
#include "turb_fixture.hpp"

using namespace ko5;

namespace {

// The surface and subgrid step of a box, its printed lines thrown away.
void quiet_sfc_and_turb(TurbBox& f) {
  std::FILE* quiet = std::tmpfile();
  set_print_stream(quiet);
  sfc_and_turb(f.rs, f.m, true, false);
  set_print_stream(stdout);
  std::fclose(quiet);
}

// With bbc = 3 the lowest level dissipates ust^3 / (kappa znt), kappa = 0.4, through the
// subgrid closure (ipbl 0, Smagorinsky) or through the boundary-layer stresses. The air is
// at rest and the surface fields kept (no surface update), so nothing else dissipates at the
// ground. Expected values by hand; tolerance from 4-byte rounding, measured gap 6e-8 relative.
TEST(SfcAndTurb, SurfaceDissipationOfTheFrictionVelocity) {
  const int ni = 4, nj = 3, nk = 5;
  TurbBox f(ni, nj, nk, [](ParamI& p, ParamR&) {
    p.iturb = 2, p.idiss = 1, p.bbc = 3, p.sfcmodel = 1, p.ipbl = 0;
  });
  f.rs.sfcupdate = 0;
  Physics& ph = f.m.phys;
  ph.ust.fill(0.3f), ph.znt.fill(0.1f);
  ph.ust(2, 3) = 0.5f, ph.znt(2, 3) = 0.01f;
  quiet_sfc_and_turb(f);
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      const double want = (i == 2 && j == 3) ? 0.125 / (0.4 * 0.01) : 0.027 / (0.4 * 0.1);
      EXPECT_NEAR(ph.dissten(i, j, 1), want, 1e-6 * want) << i << " " << j;
    }
}

// The bulk surface layer under the boundary-layer scheme: a ground 3 K warmer than the moist
// air above it heats the air; the phase hands the scheme the heat flux
// hfx = cp (1 + 0.8 qv) rho theta-flux with cp 1005.7 and the lowest-level vapour, and the
// ground dissipation ust^3 / (kappa znt), kappa 0.4, of the friction velocity the surface
// layer found. Expected values by hand from the fields after the call; measured gaps 1e-7 relative.
TEST(SfcAndTurb, BulkSurfaceUnderTheBoundaryLayerScheme) {
  const int ni = 3, nj = 2, nk = 6;
  TurbBox f(ni, nj, nk, [](ParamI& p, ParamR&) {
    p.iturb = 0, p.idiss = 1, p.bbc = 3, p.sfcmodel = 1, p.ipbl = 1, p.isfcflx = 1;
    p.imoist = 1;
  });
  State& s = f.m.state;
  Physics& ph = f.m.phys;
  const float qv = 0.012f;
  for (int k = parami.kb; k <= parami.ke; ++k)
    for (int j = parami.jb; j <= parami.je; ++j)
      for (int i = parami.ib; i <= parami.ie; ++i) {
        s.prs(i, j, k) = 100000.0f - 11.0f * f.m.grid.zh(i, j, k);
        s.qa(i, j, k, 1) = qv;
      }
  TurbBox::fill(s.ua, [](int, int, int) { return 6.0f; });
  TurbBox::fill(s.va, [](int, int, int) { return -2.0f; });
  ph.tsk.fill(303.0f), ph.xland.fill(1.0f), ph.mavail.fill(1.0f);
  ph.znt.fill(0.1f);
  quiet_sfc_and_turb(f);
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      SCOPED_TRACE(testing::Message() << i << " " << j);
      ASSERT_GT(ph.thflux(i, j), 0.0f);
      // the lowest-level wind at the scalar point: (6, -2) m/s
      EXPECT_FLOAT_EQ(ph.u1(i, j), 6.0f);
      EXPECT_FLOAT_EQ(ph.v1(i, j), -2.0f);
      EXPECT_FLOAT_EQ(ph.s1(i, j), std::sqrt(40.0f));
      for (int k = 1; k <= nk; ++k) EXPECT_FLOAT_EQ(f.m.base.dum1(i, j, k), 6.0f) << k;
      for (int k = 1; k <= nk; ++k) EXPECT_FLOAT_EQ(f.m.base.dum2(i, j, k), -2.0f) << k;
      const double hfx = 1005.7 * (1.0 + 0.8 * qv) * ph.thflux(i, j) * s.rhof(i, j, 1);
      EXPECT_NEAR(ph.hfx(i, j), hfx, 1e-6 * hfx);
      const double u = ph.ust(i, j);
      ASSERT_GT(u, 0.05);
      EXPECT_NEAR(ph.dissten(i, j, 1), u * u * u / (0.4 * ph.znt(i, j)), 1e-6 * u * u * u / 0.04);
    }
}

}  // namespace
