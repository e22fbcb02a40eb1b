// Swath maps on a one-process fixture closed by walls (no messages, imove = 0): running
// extremes, switched-off maps, slots a scheme does not carry, the NaN rules, the level of
// the 5 km updraft, the corner range of the vorticity, and the updraft helicity.
#include <gtest/gtest.h>

#include "subdomain.hpp"

#include <cmath>
#include <limits>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/swaths.hpp"

using namespace ko5;

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// ni x nj columns of nk levels 500 m deep, every map on, maps at their start values.
struct Box {
  Model m;
  RunState rs;

  Box(int ni = 4, int nj = 3, int nk = 12) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    // the moisture set is carried (srs, sgs read it)
    shrink_unread_arrays(true);
    close_by_walls();
    p.psolver = 3;
    p.numq = 3, p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 5;
    p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.output_rain = p.output_sws = p.output_svs = p.output_sps = 1;
    p.output_srs = p.output_sgs = p.output_sus = p.output_shs = 1;
    ParamR& r = paramr;
    r.dx = r.dy = 1000.0f, r.dz = 500.0f;
    r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
    r.zmtop = nk * r.dz, r.rzmtop = 1.0f / r.zmtop;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_work(rs, m.work);
    rs.dt = 5.0f;

    Grid& g = m.grid;
    g.uh.fill(1.0f), g.vh.fill(1.0f), g.uf.fill(1.0f), g.vf.fill(1.0f);
    for (int k = p.kb; k <= p.ke + 1; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          g.zf(i, j, k) = (k - 1) * r.dz;
          if (k <= p.ke) g.zh(i, j, k) = (k - 0.5f) * r.dz;
        }
    Physics& f = m.phys;
    for (Field3* a : {&f.rain, &f.sws, &f.srs, &f.sgs, &f.shs}) a->fill(0.0f);
    f.sps.fill(200000.0f);
    f.svs.fill(-1000.0f);
    f.sus.fill(-1000.0f);
    m.state.prs.fill(0.0f);
    m.base.prs0.fill(0.0f);
  }
  void update() { update_swaths(rs, m); }
};

TEST(Swaths, GroundRelativeSpeedIsARunningMaximum) {
  Box b;
  const ParamI& p = parami;
  paramr.umove = 2.0f, paramr.vmove = -1.0f;
  State& s = b.m.state;
  auto speed = [&](int i, int j) {
    const float u = 0.5f * (s.ua(i, j, 1) + s.ua(i + 1, j, 1)) + 2.0f;
    const float v = 0.5f * (s.va(i, j, 1) + s.va(i, j + 1, 1)) - 1.0f;
    return std::sqrt(u * u + v * v);
  };
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      s.ua(i, j, 1) = 0.3f * i - 0.2f * j;
      s.va(i, j, 1) = 0.1f * i * j;
      s.ua(i, j, 2) = 50.0f;  // only the lowest level counts
    }
  b.update();
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) EXPECT_EQ(b.m.phys.sws(i, j, 1), speed(i, j)) << i << j;
  const float before = b.m.phys.sws(2, 2, 1);
  // calm ground-relative winds leave the maximum, a gust at one column raises it there only
  s.ua.fill(-2.0f), s.va.fill(1.0f);
  s.ua(4, 2, 1) = s.ua(5, 2, 1) = 20.0f;
  b.update();
  EXPECT_EQ(b.m.phys.sws(2, 2, 1), before);
  EXPECT_EQ(b.m.phys.sws(4, 2, 1), 22.0f);
  // halo points keep their start value
  EXPECT_EQ(b.m.phys.sws(0, 1, 1), 0.0f);
  EXPECT_EQ(b.m.phys.sws(p.ni + 1, 1, 1), 0.0f);
}

TEST(Swaths, MapsSwitchedOffKeepTheirStartValues) {
  Box b;
  const ParamI& p0 = parami;
  State& s = b.m.state;
  s.ua.fill(7.0f), s.wcur.fill(3.0f), s.wa.fill(3.0f);
  s.prs.fill(-50.0f);
  ParamI& p = parami;
  p.output_sws = p.output_svs = p.output_sps = p.output_sus = p.output_shs = 0;
  for (int step = 0; step < 3; ++step) b.update();
  for (int j = p0.jb; j <= p0.je; ++j)
    for (int i = p0.ib; i <= p0.ie; ++i) {
      EXPECT_EQ(b.m.phys.sus(i, j, 1), -1000.0f);
      EXPECT_EQ(b.m.phys.svs(i, j, 1), -1000.0f);
      EXPECT_EQ(b.m.phys.sps(i, j, 1), 200000.0f);
      EXPECT_EQ(b.m.phys.sws(i, j, 1), 0.0f);
      EXPECT_EQ(b.m.phys.shs(i, j, 1), 0.0f);
    }
  // switched on, the same state reaches the maps
  p.output_sus = p.output_sps = 1;
  b.update();
  EXPECT_EQ(b.m.phys.sus(2, 2, 1), 3.0f);
  EXPECT_EQ(b.m.phys.sps(2, 2, 1), -50.0f);
}

TEST(Swaths, RainAndGraupelOnlyWhereTheSchemeCarriesThem) {
  struct Row {
    int imoist, nqr, nqg;
    float srs, sgs;  // expected at (1,1)
  };
  // ptype 6 carries no rain slot (nqr = 0); a dry run updates neither
  const Row rows[] = {{1, 0, 0, 0.0f, 0.0f}, {1, 2, 0, 2.0e-3f, 0.0f},
                      {1, 2, 3, 2.0e-3f, 3.0e-3f}, {0, 2, 3, 0.0f, 0.0f}};
  for (const Row& row : rows) {
    Box b;
    ParamI& p = parami;
    p.imoist = row.imoist, p.nqr = row.nqr, p.nqg = row.nqg;
    for (int n = 1; n <= 3; ++n) b.m.state.qa.slab(n).fill(1.0e-3f * n);
    b.update();
    EXPECT_EQ(b.m.phys.srs(1, 1, 1), row.srs) << row.nqr;
    EXPECT_EQ(b.m.phys.sgs(1, 1, 1), row.sgs) << row.nqg;
  }
}

TEST(Swaths, NaNInTheMapIsReplacedNaNCandidateReplacesNothing) {
  Box b;
  State& s = b.m.state;
  Physics& f = b.m.phys;
  s.prs.fill(-10.0f);
  f.sps(1, 1, 1) = nan_f;
  f.sws(1, 1, 1) = nan_f;
  s.ua.fill(0.0f), s.va.fill(0.0f);
  s.ua(2, 1, 1) = s.ua(3, 1, 1) = 4.0f;
  s.ua(3, 2, 1) = nan_f;  // a NaN speed at (2,2) and (3,2)
  f.sws(2, 2, 1) = 1.5f;
  b.update();
  EXPECT_EQ(f.sps(1, 1, 1), -10.0f);
  EXPECT_EQ(f.sws(1, 1, 1), 2.0f);
  EXPECT_EQ(f.sws(2, 1, 1), 4.0f);
  EXPECT_EQ(f.sws(2, 2, 1), 1.5f);
  EXPECT_EQ(f.sws(3, 2, 1), 0.0f);
  s.prs(2, 2, 1) = nan_f;
  b.update();
  EXPECT_EQ(f.sps(2, 2, 1), -10.0f);
  // the minimum: a deeper low replaces, a weaker one does not
  s.prs.fill(-5.0f);
  s.prs(1, 2, 1) = -30.0f;
  b.update();
  EXPECT_EQ(f.sps(1, 1, 1), -10.0f);
  EXPECT_EQ(f.sps(1, 2, 1), -30.0f);
}

TEST(Swaths, UpdraftAtTheFirstLevelFiveKilometresUp) {
  Box b;  // w levels every 500 m: level 11 is the first at 5000 m
  const ParamI& p = parami;
  State& s = b.m.state;
  for (int k = 1; k <= p.nk + 1; ++k) s.wcur.slab(k).fill(static_cast<float>(k));
  Grid& g = b.m.grid;
  // column (1,1): level 2 already 5 km up; column (2,1): never 5 km up below nk
  for (int k = 1; k <= p.nk + 1; ++k) {
    g.zf(1, 1, k) = k == 1 ? 0.0f : 5000.0f + k;
    g.zf(2, 1, k) = 10.0f * k;
  }
  b.update();
  EXPECT_EQ(b.m.phys.sus(1, 1, 1), 2.0f);
  EXPECT_EQ(b.m.phys.sus(2, 1, 1), static_cast<float>(p.nk));
  EXPECT_EQ(b.m.phys.sus(3, 1, 1), 11.0f);
}

TEST(Swaths, VorticityCoversTheCornersToNiPlusOne) {
  Box b;
  const ParamI& p = parami;
  State& s = b.m.state;
  // v = 0.01 x: vorticity 0.01 / s everywhere the corners see
  for (int j = p.jb; j <= p.je + 1; ++j)
    for (int i = p.ib; i <= p.ie; ++i) s.va(i, j, 1) = 10.0f * i;
  s.ua.fill(0.0f);
  b.update();
  for (int j = 1; j <= p.nj + 1; ++j)
    for (int i = 1; i <= p.ni + 1; ++i) EXPECT_FLOAT_EQ(b.m.phys.svs(i, j, 1), 0.01f) << i << j;
  EXPECT_EQ(b.m.phys.svs(p.ni + 2, 1, 1), -1000.0f);
  EXPECT_EQ(b.m.phys.svs(1, p.nj + 2, 1), -1000.0f);
  EXPECT_EQ(b.m.phys.svs(0, 1, 1), -1000.0f);
}

TEST(Swaths, HelicityBetweenTwoAndFiveKilometresWithoutTheUpdraftMap) {
  Box b;
  ParamI& p = parami;
  p.output_sus = 0;
  State& s = b.m.state;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = p.jb; j <= p.je + 1; ++j)
      for (int i = p.ib; i <= p.ie; ++i) s.va(i, j, k) = 10.0f * i;  // vorticity 0.01
  s.ua.fill(0.0f);
  s.wa.fill(2.0f);
  b.update();
  // six 500 m layers from 2000 to 5000 m: 0.01 * 2 * 3000
  EXPECT_FLOAT_EQ(b.m.phys.shs(2, 2, 1), 60.0f);
  EXPECT_EQ(b.m.phys.sus(2, 2, 1), -1000.0f);
  // negative vorticity or downdraft counts as zero
  s.wa.fill(-2.0f);
  b.m.phys.shs.fill(0.0f);
  b.update();
  EXPECT_EQ(b.m.phys.shs(2, 2, 1), 0.0f);
}

}  // namespace
