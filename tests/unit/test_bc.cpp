#include <gtest/gtest.h>

#include "subdomain.hpp"

#include "core/fields.hpp"
#include "parallel/bc.hpp"

using namespace ko5;

// Flow along sloping ground: w at the surface is the lateral wind (the mean of the two faces
// around the point) times the slope, times the terrain metric, w = zmet (u dzs/dx + v dzs/dy).
// Expected values by hand; largest measured gap 6.0e-8 (one rounding), tolerance 2e-7.
TEST(SurfaceCondition, VerticalWindFollowsTheTerrainSlope) {
  struct Case {
    float u_west, u_east, v_south, v_north, sx, sy, zmet;
    float w;  // by hand
    const char* what;
  };
  const Case cases[] = {
      {10.0f, 10.0f, 0.0f, 0.0f, 0.1f, 0.0f, 1.0f, 1.0f, "uniform u up an x slope"},
      {0.0f, 0.0f, -4.0f, -4.0f, 0.0f, 0.05f, 1.25f, -0.25f, "v down a y slope, stretched"},
      {3.0f, 3.0f, 2.0f, 2.0f, 0.2f, -0.1f, 1.1f, 0.44f, "both components"},
      {4.0f, 8.0f, 0.0f, 0.0f, 0.25f, 0.0f, 1.0f, 1.5f, "mean of the two u faces"},
      {0.0f, 0.0f, 1.0f, 5.0f, 0.0f, -0.5f, 2.0f, -3.0f, "mean of the two v faces"},
  };
  for (const Case& c : cases) {
    reset_records_for_subdomain(3, 2, 4);
    const ParamI& p = parami;
    Field2 zmet, sx, sy;
    for (Field2* f : {&zmet, &sx, &sy}) f->allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}});
    zmet.fill(c.zmet);
    sx.fill(c.sx);
    sy.fill(c.sy);
    Field3 u(Bounds{p.ib, p.ie + 1}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke});
    Field3 v(Bounds{p.ib, p.ie}, Bounds{p.jb, p.je + 1}, Bounds{p.kb, p.ke});
    Field3 w(Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke + 1});
    // Alternating faces so that every point sits between one west and one east value.
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie + 1; ++i) u(i, j, 1) = (i % 2 == 0) ? c.u_west : c.u_east;
    for (int j = p.jb; j <= p.je + 1; ++j)
      for (int i = p.ib; i <= p.ie; ++i) v(i, j, 1) = (j % 2 == 0) ? c.v_south : c.v_north;
    w.fill(-99.0f);
    bcwsfc(zmet, sx, sy, u, v, w);
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i) {
        EXPECT_NEAR(w(i, j, 1), c.w, 2e-7f) << c.what << " at " << i << "," << j;
        EXPECT_EQ(w(i, j, 2), -99.0f) << c.what;
      }
    EXPECT_EQ(w(-1, 0, 1), -99.0f) << c.what;  // the outer ghost columns are left alone
    EXPECT_EQ(w(0, p.nj + 2, 1), -99.0f) << c.what;
  }
}
