// History output: record numbers and file names of an output time, and the derived fields
// on small hand-built columns.
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>
#include <functional>

#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "io/history_vars.hpp"
#include "io/history_records.hpp"

using namespace ko5;

namespace {

// One process of 4 x 3 x 5 points with the driver's arrays; `set` chooses options before the
// bounds are derived and the arrays allocated.
struct HistFixture {
  Model m;
  RunState rs;
  // Options live in the shared parami record, which each construction resets, so no test inherits
  // another's settings. The order matters: defaults come first, then `set` overrides them, then
  // feature_bounds and the allocators read the result. An option changed after construction does
  // not resize an array.
  explicit HistFixture(const std::function<void(ParamI&)>& set = {}) {
    reset_records_for_subdomain(4, 3, 5);
    ParamI& p = parami;
    p.wbc = p.ebc = p.sbc = p.nbc = 1;
    p.bbc = p.tbc = 1;
    p.nrain = 1, p.nbud = 10, p.stat_out = 1;
    p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.numq = 1, p.npt = 1;
    p.maxk = 5;
    if (set) set(p);
    // Runs after `set`, so a test only has to turn imoist on. Slot 1 is vapour, slots 2 to 3 are
    // the liquid range and slot 4 is the ice range with equal ends. A dry fixture keeps the single
    // slot set above.
    if (p.imoist == 1) {
      p.numq = 4;
      p.nqv = 1, p.nqc = 2, p.nqr = 3, p.nqi = 4;
      p.nql1 = 2, p.nql2 = 3, p.nqs1 = p.nqs2 = 4;
    }
    feature_bounds(rs);
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_diagnostics(rs, m);
  }
};

// The first record is (time - 1) times the records written per output time, plus 1. Scalars write
// maxk * sout3d + sout2d records per time, while the wind files have only their own 3D fields.
TEST(HistoryRecords, FirstRecordOfAnOutputTime) {
  reset_records_for_subdomain(8, 8, 40);
  ParamI& p = parami;
  p.maxk = 40, p.sout3d = 5, p.sout2d = 2, p.u_out = 3, p.v_out = 2, p.w_out = 4;
  EXPECT_EQ(history_first_record(hk_s, 1), 1);
  EXPECT_EQ(history_first_record(hk_s, 3), 405);  // 2*(40*5+2)+1
  EXPECT_EQ(history_first_record(hk_u, 3), 2 * 40 * 3 + 1);
  EXPECT_EQ(history_first_record(hk_v, 2), 40 * 2 + 1);
  // The w file counts maxk + 1 levels per field, so three earlier times of 4 fields on 41 levels
  // put the fourth at record 493.
  EXPECT_EQ(history_first_record(hk_w, 4), 3 * 41 * 4 + 1);
  // record numbers past 2^31 stay exact
  p.maxk = 200, p.sout3d = 1000, p.sout2d = 0;
  // The product is 4,000,000,000, beyond a 32-bit int, so the first factor is widened before any
  // multiplication takes place.
  EXPECT_EQ(history_first_record(hk_s, 20001), std::int64_t{200} * 1000 * 20000 + 1);
}

// The last two arguments feed the numbers in the name, padded to six digits. Layout 1 ignores
// both, layouts 2 and 4 use only the last one, and layout 3 writes both in argument order. The
// interpolated unit swaps the scalar suffix _s for _i.
TEST(HistoryRecords, FileNamesOfEachLayout) {
  EXPECT_EQ(history_file_tail(1, hk_s, unit_history, 0, 7), "_s.dat");
  EXPECT_EQ(history_file_tail(1, hk_s, unit_history_interp, 0, 7), "_i.dat");
  EXPECT_EQ(history_file_tail(2, hk_s, unit_history, 3, 7), "_000007_s.dat");
  EXPECT_EQ(history_file_tail(2, hk_u, unit_history, 3, 7), "_000007_u.dat");
  EXPECT_EQ(history_file_tail(3, hk_s, unit_history, 12, 7), "_000012_000007_s.dat");
  EXPECT_EQ(history_file_tail(3, hk_w, unit_history, 12, 7), "_000012_000007_w.dat");
  EXPECT_EQ(history_file_tail(4, hk_v, unit_history, 0, 2), "_000002_v.dat");
}

TEST(HistoryVars, DryBuoyancyIsGTimesThetaPertOverTheta0) {
  HistFixture f;
  BaseState& b = f.m.base;
  State& s = f.m.state;
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i) {
        // Both fields vary from point to point, so reading a wrong index would change the result.
        b.th0(i, j, k) = 300.0f + 3.0f * k;
        s.tha(i, j, k) = 0.1f * i - 0.07f * j + 0.013f * k;
      }
  buoyancy(b.dum1, s.tha, b.th0, s.qa, b.qv0);
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(b.dum1(i, j, k), 9.81f * s.tha(i, j, k) / b.th0(i, j, k));
}

TEST(HistoryVars, MoistBuoyancyAddsVapourAndLoadsCondensate) {
  HistFixture f([](ParamI& p) { p.imoist = 1, p.iice = 1; });
  BaseState& b = f.m.base;
  State& s = f.m.state;
  b.th0(2, 2, 3) = 300.0f;
  s.tha(2, 2, 3) = 1.5f;
  b.qv0(2, 2, 3) = 0.010f;
  s.qa(2, 2, 3, 1) = 0.012f;
  s.qa(2, 2, 3, 2) = 0.001f;
  s.qa(2, 2, 3, 3) = 0.002f;
  s.qa(2, 2, 3, 4) = 0.0005f;
  buoyancy(b.dum1, s.tha, b.th0, s.qa, b.qv0);
  // The expected value is built one term at a time because the comparison below is exact, and
  // float rounding depends on the order of the operations.
  float want = 9.81f * 1.5f / 300.0f;
  want = want + 5.9624176f * (0.012f - 0.010f);
  want = want - 9.81f * 0.001f;
  want = want - 9.81f * 0.002f;
  want = want - 9.81f * 0.0005f;
  EXPECT_EQ(b.dum1(2, 2, 3), want);
  // A check by magnitude: 0.04905 from theta, plus 0.011925 from 2 g/kg of extra vapour, minus
  // 0.034335 for 3.5 g/kg of condensate, gives 0.02664.
  EXPECT_NEAR(b.dum1(2, 2, 3), 0.049050 + 0.011925 - 0.034335, 1e-6);
  // without ice the ice slot does not load the parcel
  parami.iice = 0;
  // Slot 4 still holds 0.0005, and only the iice flag has changed, so the result rises by that
  // slot's load of about 0.0049.
  buoyancy(b.dum1, s.tha, b.th0, s.qa, b.qv0);
  EXPECT_EQ(b.dum1(2, 2, 3), want + 9.81f * 0.0005f);
}

TEST(HistoryVars, CompressibleBoussinesqPressureFromTheKinematicPerturbation) {
  HistFixture f;
  BaseState& b = f.m.base;
  State& s = f.m.state;
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i) {
        b.pi0(i, j, k) = 1.0f - 0.03f * k;
        b.th0(i, j, k) = 300.0f;
        b.prs0(i, j, k) = 100000.0f * std::pow(b.pi0(i, j, k), 3.5036929f);
        s.ppi(i, j, k) = 50.0f * i - 20.0f * j;
      }
  // With a null last argument the result is full pressure; given a base pressure, it is the
  // departure from it. The flag of cb_exner makes the same choice, true for the total and false
  // for the perturbation.
  cb_pressure(b.dum1, b.pi0, s.ppi, b.th0, nullptr);
  const View<const float, 3> prs0 = b.prs0;
  cb_pressure(b.dum2, b.pi0, s.ppi, b.th0, &prs0);
  cb_exner(b.dum3, b.pi0, s.ppi, b.th0, true);
  cb_exner(b.dum4, b.pi0, s.ppi, b.th0, false);
  // At (3, 2, 4) ppi is 150 - 40 = 110, so the Exner perturbation is 110 / 301710, about 0.000365,
  // on a base of 0.88.
  const float pert = (50.0f * 3 - 20.0f * 2) / (1005.7f * 300.0f);
  const float pi = b.pi0(3, 2, 4) + pert;
  EXPECT_EQ(b.dum1(3, 2, 4), 100000.0f * std::pow(pi, 3.5036929f));
  EXPECT_EQ(b.dum2(3, 2, 4), 100000.0f * std::pow(pi, 3.5036929f) - b.prs0(3, 2, 4));
  EXPECT_EQ(b.dum3(3, 2, 4), pi);
  EXPECT_EQ(b.dum4(3, 2, 4), pert);
  // 110 m^2/s^2 of kinematic pressure near the ground is about 1.2 hPa
  EXPECT_NEAR(b.dum2(3, 2, 1), 110.0f * 1.0f * 1.0f, 15.0f);
}

TEST(HistoryVars, RadiativeTendencyVanishesWithoutHeatingAndFollowsTheRate) {
  HistFixture f([](ParamI& p) { p.imoist = 1; });
  BaseState& b = f.m.base;
  State& s = f.m.state;
  Field3 rate, zero;
  rate.allocate(s.tha.bounds());
  zero.allocate(s.tha.bounds());
  // a consistent dry state: rho = p/(Rd T)
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i) {
        b.pi0(i, j, k) = 1.0f - 0.02f * k;
        b.th0(i, j, k) = 300.0f;
        const float prs = 100000.0f * std::pow(b.pi0(i, j, k), 1.0f / 0.28541315f);
        s.rho(i, j, k) = prs / (287.04f * b.pi0(i, j, k) * 300.0f);
        rate(i, j, k) = 1.0e-4f;
      }
  rad_theta_tendency(b.dum1, zero, b.pi0, s.ppi, b.th0, s.tha, 10.0f);
  rad_theta_tendency(b.dum2, rate, b.pi0, s.ppi, b.th0, s.tha, 10.0f);
  for (int k = 1; k <= 5; ++k) {
    EXPECT_NEAR(b.dum1(2, 2, k), 0.0f, 3.0e-4f) << k;
    // heating at constant density raises the pressure too: dtheta/dt = (1-kappa) R / pi
    const float want = (1.0f - 0.28541315f) * 1.0e-4f / b.pi0(2, 2, k);
    // Subtracting the unheated run removes any rounding residue common to both, leaving the
    // response to the heating rate alone.
    EXPECT_NEAR(b.dum2(2, 2, k) - b.dum1(2, 2, k), want, 0.05f * want) << k;
  }
  // at one point, the closed form in 8 bytes: theta ((1 + R dt / T)^(1 - kappa) - 1) / dt;
  // without heating exactly 0
  const double t = static_cast<double>(b.pi0(1, 1, 2)) * 300.0;
  // The relative heating is only about 3.5e-6 here. Added to 1 in float it would keep very few
  // digits, hence the doubles.
  const double want2 = 300.0 * (std::pow(1.0 + 10.0 * 1.0e-4 / t, 1.0 - 0.28541315) - 1.0) / 10.0;
  EXPECT_NEAR(b.dum2(1, 1, 2), want2, 1e-6 * want2);
  EXPECT_EQ(b.dum1(1, 1, 2), 0.0f);
}

TEST(HistoryVars, FallSpeedIsZeroWhereTheSpeciesIsAtMostQsmall) {
  // Moisture is needed for slot 3 to exist; a dry fixture has one slot.
  HistFixture f([](ParamI& p) { p.imoist = 1; });
  State& s = f.m.state;
  BaseState& b = f.m.base;
  Field3 vt;
  vt.allocate(s.tha.bounds());
  vt.fill(4.0f);
  const float qsmall = 1.0e-12f;
  s.qa(1, 1, 1, 3) = qsmall;
  s.qa(2, 1, 1, 3) = 2.0e-12f;
  s.qa(3, 1, 1, 3) = 0.0f;
  fall_speed(b.dum1, vt, s.qa.slab(3), qsmall);
  // The threshold itself counts as absent: a value equal to qsmall gives 0, and only a larger one
  // keeps the speed of 4.
  EXPECT_EQ(b.dum1(1, 1, 1), 0.0f);
  EXPECT_EQ(b.dum1(2, 1, 1), 4.0f);
  EXPECT_EQ(b.dum1(3, 1, 1), 0.0f);
}

TEST(HistoryVars, ScalarPointAveragesAndTheVerticalFlux) {
  HistFixture f;
  State& s = f.m.state;
  BaseState& b = f.m.base;
  // each array over its own extent
  auto fill = [](const Field3& a, auto f) {
    const auto& bd = a.bounds();
    for (auto k = bd[2].lo; k <= bd[2].hi; ++k)
      for (auto j = bd[1].lo; j <= bd[1].hi; ++j)
        for (auto i = bd[0].lo; i <= bd[0].hi; ++i)
          a(i, j, k) = f(static_cast<int>(i), static_cast<int>(j), static_cast<int>(k));
  };
  fill(s.ua, [](int i, int, int) { return 1.0f * i; });
  fill(s.va, [](int, int j, int) { return 2.0f * j; });
  fill(s.wa, [](int, int, int k) { return 3.0f * k; });
  fill(s.rho, [](int, int, int) { return 1.25f; });
  to_scalar_u(b.dum1, s.ua);
  to_scalar_v(b.dum2, s.va);
  to_scalar_w(b.dum3, s.wa);
  EXPECT_EQ(b.dum1(2, 1, 1), 2.5f);
  EXPECT_EQ(b.dum2(1, 3, 1), 7.0f);
  // The mean of w levels 5 and 6, (15 + 18) / 2, so the top scalar level needs the extra w level
  // above it.
  EXPECT_EQ(b.dum3(1, 1, 5), 16.5f);
  // upwp: zero flux (the initial output) gives zero, and the w-level average over rho
  flux_to_scalar(b.dum4, s.uwflux, s.rho);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(b.dum4(4, 3, k), 0.0f);
  s.uwflux(2, 2, 2) = -0.5f, s.uwflux(2, 2, 3) = -0.25f;
  flux_to_scalar(b.dum4, s.uwflux, s.rho);
  // Levels 2 and 3 average to -0.375, and dividing by the density 1.25 gives -0.3.
  EXPECT_EQ(b.dum4(2, 2, 2), 0.5f * (-0.5f - 0.25f) / 1.25f);
}

TEST(HistoryVars, CopiesOfFeatureArraysWithoutExtentAreZero) {
  HistFixture f;  // no boundary layer: its arrays hold one element
  BaseState& b = f.m.base;
  // Filled with a nonzero value so that the zeros below must have been written by hv_copy, not
  // left over.
  b.dum1.fill(7.0f);
  // Guards the premise: with a full-size source the next call would be an ordinary copy.
  ASSERT_EQ(f.m.phys.thpten.size(), 1);
  hv_copy(b.dum1, f.m.phys.thpten, 5);
  EXPECT_EQ(b.dum1(1, 1, 1), 0.0f);
  EXPECT_EQ(b.dum1(4, 3, 5), 0.0f);
  hv_copy(b.dum1, b.dum2, 5);
  EXPECT_EQ(b.dum1(4, 3, 5), 0.0f);
}

TEST(HistoryVars, ThetaDiffusionSetupOnTheFirstHaloRing) {
  HistFixture f([](ParamI& p) { p.iturb = 1; });
  Model& m = f.m;
  BaseState& b = m.base;
  State& s = m.state;
  for (int k = 0; k <= 6; ++k)
    for (int j = -2; j <= 6; ++j)
      for (int i = -2; i <= 7; ++i) {
        if (k <= 6) {
          b.th0(i, j, std::min(k, 6)) = 301.0f;
          m.grid.mh(i, j, std::min(k, 6)) = 1.0f;
          s.rrho(i, j, std::min(k, 6)) = 0.8f;
        }
        // Growing with k, so the two coefficients below show which level each one reads.
        m.phys.khv(i, j, k) = 10.0f * k;
        m.grid.mf(i, j, k) = 1.0f;
        s.rhof(i, j, std::min(k, 6)) = 1.25f;
      }
  s.tha(0, 0, 1) = 0.5f;
  turb_theta_setup(s.thadv, b.dum7, b.dum8, b.th0, s.tha, m.phys.khv, m.grid.mf, s.rhof,
                   m.grid.mh, s.rrho);
  // The work array holds theta less 300, here 1.5. Points (0, 0) and (5, 4) are opposite corners
  // of the ring just outside the 4 x 3 interior.
  EXPECT_EQ(s.thadv(0, 0, 1), 301.0f - 300.0f + 0.5f);
  EXPECT_EQ(s.thadv(5, 4, 5), 1.0f);
  // dum7 takes the diffusivity at level k and dum8 the one at k + 1, 20 and 30 for k = 2.
  EXPECT_EQ(b.dum7(5, 4, 2), 20.0f * 1.0f * 1.25f * 1.0f * 0.8f);
  EXPECT_EQ(b.dum8(5, 4, 2), 30.0f * 1.0f * 1.25f * 1.0f * 0.8f);
}

TEST(HistoryVars, ImplicitDiffusionFluxesAndGhostLevelsFlat) {
  HistFixture f;
  Model& m = f.m;
  State& s = m.state;
  for (int k = 0; k <= 6; ++k) {
    for (int j = -2; j <= 6; ++j)
      for (int i = -2; i <= 6; ++i) {
        m.base.rho0(i, j, k) = 1.2f - 0.1f * k;
        m.base.rhof0(i, j, k) = 1.25f - 0.1f * k;
      }
  }
  for (int k = 0; k <= 7; ++k)
    for (int j = -2; j <= 6; ++j)
      for (int i = -2; i <= 7; ++i) {
        // The profiles are quadratic in height, so a copied, extrapolated or mirrored ghost value
        // differs from the one stored here.
        if (k <= 6) s.ucur(i, j, k) = 1.0f + i + 0.5f * k * k;
        if (k <= 6 && j <= 6) s.vcur(std::min(i, 6), j, k) = 2.0f * k;
        s.wcur(std::min(i, 6), j, k) = 0.25f * k * k;
      }
  impdiff_fluxes(m);
  EXPECT_EQ(s.flxu(6, 4, 3), (1.2f - 0.3f) * s.ucur(6, 4, 3));
  EXPECT_EQ(s.flxv(5, 5, 2), (1.2f - 0.2f) * s.vcur(5, 5, 2));
  // The flux is forced to zero at the bottom and top w levels, although wcur there is 0.25 and 9.
  EXPECT_EQ(s.flxw(2, 2, 1), 0.0f);
  EXPECT_EQ(s.flxw(2, 2, 6), 0.0f);
  EXPECT_EQ(s.flxw(2, 2, 3), (1.25f - 0.3f) * s.wcur(2, 2, 3));
  // Ghost levels are overwritten in place. Above the top u is copied, so 22 becomes 16.5; below
  // the ground it is extrapolated linearly, 2 * 4.5 - 6 = 3.
  EXPECT_EQ(s.ucur(3, 2, 6), s.ucur(3, 2, 5));
  EXPECT_EQ(s.ucur(3, 2, 0), 2.0f * s.ucur(3, 2, 1) - s.ucur(3, 2, 2));
  // w changes sign across the top level 6, so level 7 becomes -6.25, while level 0 is extrapolated
  // from levels 1 and 2 to -0.5.
  EXPECT_EQ(s.wcur(3, 2, 7), -s.wcur(3, 2, 5));
  EXPECT_EQ(s.wcur(3, 2, 0), 2.0f * 0.25f - 1.0f);
}

}  // namespace
