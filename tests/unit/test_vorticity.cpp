// Vorticity and potential vorticity of the history output on small hand-built grids:
// flows with known vorticity (at rest, uniform shears, solid rotation), every bottom and
// top condition, the moving domain, the log law, and the terrain form over slopes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diag_box.hpp"
#include "io/vorticity.hpp"

using namespace ko5;

namespace {

// calcvort with the caller's arrays: results in dum2, dum3, dum4, pv in dum8.
void vort(DiagBox& b) {
  BaseState& d = b.m.base;
  calcvort(b.m, d.dum2, d.dum3, d.dum4, d.dum1, d.dum5, d.dum6, d.dum8, d.dum7);
}
const Field3& xv(DiagBox& b) { return b.m.base.dum2; }
const Field3& yv(DiagBox& b) { return b.m.base.dum3; }
const Field3& zv(DiagBox& b) { return b.m.base.dum4; }
const Field3& pv(DiagBox& b) { return b.m.base.dum8; }

// Fills a u-, v- or w-shaped field over its whole extent.
template <class F>
void fill(const Field3& a, F f) {
  for (std::int64_t k = a.lbound(3); k <= a.ubound(3); ++k)
    for (std::int64_t j = a.lbound(2); j <= a.ubound(2); ++j)
      for (std::int64_t i = a.lbound(1); i <= a.ubound(1); ++i)
        a(i, j, k) = f(static_cast<int>(i), static_cast<int>(j), static_cast<int>(k));
}

template <class F>
void expect_interior(const Field3& a, F expected, double tol, const char* what) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        ASSERT_NEAR(a(i, j, k), expected(i, j, k), tol)
            << what << " at " << i << "," << j << "," << k;
}

auto zero = [](int, int, int) { return 0.0; };

// A hill, so that the terrain form has slopes in x and y.
float hill(float x, float y) {
  const float rx = (x - 2500.0f) / 2000.0f, ry = (y - 2000.0f) / 2000.0f;
  return 400.0f / (1.0f + rx * rx + ry * ry);
}

}  // namespace

TEST(Calcvort, RestGivesNoVorticityAndNoPv) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    DiagBox b(5, 4, 8, 1000.0f, 500.0f, terrain ? hill : nullptr);
    parami.output_pv = 1;
    // a stable, horizontally varying theta, nothing moves
    fill(b.m.state.tha,
         [&](int i, int j, int k) { return 0.003f * b.m.grid.zh(i, j, k) + 0.1f * i; });
    // rubbish in the work arrays and results must not leak through
    for (Field3* a : {&b.m.base.dum1, &b.m.base.dum2, &b.m.base.dum3, &b.m.base.dum4,
                      &b.m.base.dum5, &b.m.base.dum6, &b.m.base.dum7, &b.m.base.dum8})
      a->fill(77.0f);
    vort(b);
    expect_interior(xv(b), zero, 0.0, "xvort");
    expect_interior(yv(b), zero, 0.0, "yvort");
    expect_interior(zv(b), zero, 0.0, "zvort");
    expect_interior(pv(b), zero, 0.0, "pv");
  }
}

// Uniform flows with one vorticity component, flat, free slip top and bottom: each component
// is found at every level, the boundary levels included, and pv = vorticity . grad theta / rho.
TEST(Calcvort, UniformShearsAndRotationFlat) {
  const float a = 0.004f;  // 1/s
  struct Case {
    const char* name;
    int comp;  // 0 x, 1 y, 2 z
    float sign;
  } cases[] = {{"dv/dz", 0, -1.0f}, {"du/dz", 1, 1.0f}, {"dv/dx", 2, 1.0f},
               {"-du/dy", 2, 1.0f}, {"dw/dy", 0, 1.0f}, {"-dw/dx", 1, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagBox b(4, 5, 7, 1000.0f, 250.0f);
    parami.output_pv = 1;
    const Grid& g = b.m.grid;
    State& s = b.m.state;
    const std::string n = c.name;
    if (n == "dv/dz") fill(s.va, [&](int, int, int k) { return 3.0f + a * g.sigma(k); });
    if (n == "du/dz") fill(s.ua, [&](int, int, int k) { return -2.0f + a * g.sigma(k); });
    if (n == "dv/dx") fill(s.va, [&](int i, int, int) { return a * g.xh(i); });
    if (n == "-du/dy") fill(s.ua, [&](int, int j, int) { return -a * g.yh(j); });
    if (n == "dw/dy") fill(s.wa, [&](int, int j, int) { return a * g.yh(j); });
    if (n == "-dw/dx") fill(s.wa, [&](int i, int, int) { return -a * g.xh(i); });
    // theta: 3 K/km up, 1 K/km east, 2 K/km north
    fill(s.tha, [&](int i, int j, int k) {
      return 0.003f * g.sigma(k) + 0.001f * g.xh(i) + 0.002f * g.yh(j);
    });
    s.rrho.fill(0.8f);
    vort(b);
    const double grad[3] = {0.001, 0.002, 0.003};  // K/m
    for (int comp = 0; comp < 3; ++comp) {
      const Field3& f = comp == 0 ? xv(b) : comp == 1 ? yv(b) : zv(b);
      const double want = comp == c.comp ? c.sign * a : 0.0;
      expect_interior(
          f, [&](int, int, int) { return want; }, 1e-5 * a,
          comp == 0   ? "xvort"
          : comp == 1 ? "yvort"
                      : "zvort");
    }
    const double pvwant = c.sign * a * grad[c.comp] * 0.8;
    expect_interior(
        pv(b), [&](int, int, int) { return pvwant; }, 3e-4 * std::fabs(pvwant), "pv");
  }
}

// No-slip ground: the shear of the lowest wind against the ground, half a level down; a
// domain moving with -U0 sees the ground at rest relative to the wind.
TEST(Calcvort, NoSlipGroundAndMovingDomain) {
  const float U0 = 6.0f, V0 = -4.0f, dz = 400.0f, mf1 = 1.25f;
  for (int imove : {0, 1}) {
    SCOPED_TRACE(imove);
    DiagBox b(3, 3, 6, 1000.0f, dz);
    parami.bbc = 2;
    parami.imove = imove;
    paramr.umove = -U0, paramr.vmove = -V0;
    for (int j = parami.jb; j <= parami.je; ++j)
      for (int i = parami.ib; i <= parami.ie; ++i) b.m.grid.mf(i, j, 1) = mf1;
    b.m.state.ua.fill(U0);
    b.m.state.va.fill(V0);
    vort(b);
    const double wy = imove == 1 ? 0.0 : U0 / dz * mf1, wx = imove == 1 ? 0.0 : -V0 / dz * mf1;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(yv(b)(i, j, 1), wy, 1e-7);
        EXPECT_NEAR(xv(b)(i, j, 1), wx, 1e-7);
        for (int k = 2; k <= 6; ++k) {
          EXPECT_EQ(yv(b)(i, j, k), 0.0f) << k;
          EXPECT_EQ(xv(b)(i, j, k), 0.0f) << k;
        }
      }
  }
}

// Top and bottom rows of the boundary table on a flat grid, both components, with a wind
// that has no shear inside: what the boundary levels add is all there is.
TEST(Calcvort, BoundaryLevelsByBbcAndTbc) {
  const float U0 = 5.0f, V0 = 3.0f, dz = 500.0f;
  struct Case {
    int bbc, tbc;
    double y1, ynk, x1, xnk;  // yvort and xvort at levels 1 and nk
  } cases[] = {
      {1, 1, 0, 0, 0, 0},
      {2, 1, U0 / dz, 0, -V0 / dz, 0},
      {3, 1, 0, 0, 0, 0},  // the stress level stays 0; the log law (zero stress here)
      {1, 2, 0, -U0 / dz, 0, V0 / dz},
      {2, 2, U0 / dz, -U0 / dz, -V0 / dz, V0 / dz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bbc " << c.bbc << " tbc " << c.tbc);
    DiagBox b(3, 2, 5, 1000.0f, dz);
    parami.bbc = c.bbc, parami.tbc = c.tbc;
    b.m.state.ua.fill(U0);
    b.m.state.va.fill(V0);
    b.m.phys.s1.fill(1.0f);
    b.m.phys.ust.fill(0.0f);
    vort(b);
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(yv(b)(i, j, 1), c.y1, 1e-7);
        EXPECT_NEAR(yv(b)(i, j, 5), c.ynk, 1e-7);
        EXPECT_NEAR(xv(b)(i, j, 1), c.x1, 1e-7);
        EXPECT_NEAR(xv(b)(i, j, 5), c.xnk, 1e-7);
        EXPECT_EQ(yv(b)(i, j, 3), 0.0f);
      }
  }
}

// With surface stress the lowest level follows the log law, calm winds divided by 0.01, while
// pv keeps the finite-difference vorticity (the stress level itself 0).
TEST(Calcvort, LogLawAtTheLowestLevel) {
  DiagBox b(3, 2, 6, 1000.0f, 200.0f);
  parami.bbc = 3;
  parami.output_pv = 1;
  const Grid& g = b.m.grid;
  State& s = b.m.state;
  const float shear = 0.01f;
  fill(s.ua, [&](int, int, int k) { return shear * g.sigma(k); });
  fill(s.tha, [&](int, int j, int) { return 0.002f * g.yh(j); });
  Physics& f = b.m.phys;
  f.ust.fill(0.3f), f.znt.fill(0.1f);
  f.u1.fill(4.0f), f.v1.fill(-3.0f), f.s1.fill(5.0f);
  f.s1(2, 1) = 0.004f;                                   // calm
  f.s1(3, 2) = std::numeric_limits<float>::quiet_NaN();  // not a number: as calm
  f.s1(1, 2) = 0.0105f;                                   // just above the floor: its own
  vort(b);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) {
      float sp = (i == 2 && j == 1) || (i == 3 && j == 2) ? 0.01f : 5.0f;
      if (i == 1 && j == 2) sp = 0.0105f;
      const float fac = 0.3f / ((g.zh(i, j, 1) + 0.1f) * 0.4f);
      EXPECT_FLOAT_EQ(yv(b)(i, j, 1), 4.0f / sp * fac);
      EXPECT_FLOAT_EQ(xv(b)(i, j, 1), -(-3.0f / sp) * fac);
      // pv at level 1 from the finite-difference yvort: half the shear (Ys(1) = 0)
      EXPECT_NEAR(pv(b)(i, j, 1), 0.5 * shear * 0.002, 1e-9);
      EXPECT_NEAR(yv(b)(i, j, 2), shear, 1e-7);
    }
}

// Terrain form, no-slip rows: the coordinate spacing and the column metric.
TEST(Calcvort, NoSlipOverTerrain) {
  const float U0 = 5.0f, V0 = 2.0f, dz = 500.0f;
  DiagBox b(4, 4, 6, 1000.0f, dz, hill);
  parami.bbc = 2, parami.tbc = 2;
  b.m.state.ua.fill(U0);
  b.m.state.va.fill(V0);
  vort(b);
  const Grid& g = b.m.grid;
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 4; ++i) {
      // 0.25 * (two no-slip faces + two interior faces, the latter ~0 with a uniform wind)
      auto ys = [&](int ii, int jj) {
        return U0 * 2 / dz * 0.5 * (g.zmet(ii - 1, jj) + g.zmet(ii, jj));
      };
      auto xs = [&](int ii, int jj) {
        return -V0 * 2 / dz * 0.5 * (g.zmet(ii, jj - 1) + g.zmet(ii, jj));
      };
      EXPECT_NEAR(yv(b)(i, j, 1), 0.25 * (ys(i, j) + ys(i + 1, j)), 2e-4 * U0 / dz);
      EXPECT_NEAR(xv(b)(i, j, 1), 0.25 * (xs(i, j) + xs(i, j + 1)), 2e-4 * V0 / dz);
      // the top: the u row in coordinate spacing and metric, the v row as on a flat grid
      EXPECT_NEAR(yv(b)(i, j, 6), -0.25 * (ys(i, j) + ys(i + 1, j)), 2e-4 * U0 / dz);
      EXPECT_NEAR(xv(b)(i, j, 6), 0.5 * (V0 * 2 / dz), 2e-4 * V0 / dz);
    }
}

namespace {

// A plane slope: zs = 300 m + s * (x or y).
struct Slope {
  bool in_x;
  float s;
  float operator()(float x, float y) const { return 300.0f + s * (in_x ? x : y); }
};

// u (or v) = a * z at the height of each u (v) point over a plane slope; a uniform w, whose
// slope along the coordinate surfaces the terrain form must take out.
struct SlopeRun {
  DiagBox b;
  SlopeRun(bool in_x, float dx, bool wind_u, float a, bool pv = false)
      : b(6, 6, 10, dx, 500.0f, Slope{in_x, 0.1f}) {
    parami.output_pv = pv ? 1 : 0;
    if (wind_u)
      fill(b.m.state.ua, [&](int i, int j, int k) { return a * b.zu(i, j, k); });
    else
      fill(b.m.state.va, [&](int i, int j, int k) { return a * b.zv(i, j, k); });
    b.m.state.wa.fill(2.0f);
    vort(b);
  }
  // largest |f - want| over the interior, or over its first row of columns in the direction
  // of the slope (about the same ground height whatever dx)
  double maxerr(const Field3& f, double want, bool first_row = false) const {
    double e = 0;
    const bool in_x = paraml.terrain_flag && b.m.grid.zs(2, 1) != b.m.grid.zs(1, 1);
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= (first_row && !in_x ? 1 : parami.nj); ++j)
        for (int i = 1; i <= (first_row && in_x ? 1 : parami.ni); ++i)
          e = std::max(e, std::fabs(f(i, j, k) - want));
    return e;
  }
};

}  // namespace

// A horizontally uniform shear over a slope: the vorticity at constant height is the shear,
// to second order in the grid spacing (halving dx quarters the error), and the component
// about the vertical vanishes.
TEST(Calcvort, TerrainFormRecoversAUniformShearOverASlope) {
  const float a = 0.004f;
  struct Case {
    bool in_x, wind_u;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.wind_u ? "u" : "v") << " over a slope in " << (c.in_x ? "x" : "y"));
    double err[2];
    for (int n = 0; n < 2; ++n) {
      SlopeRun r(c.in_x, n == 0 ? 1000.0f : 500.0f, c.wind_u, a);
      const Field3& shear = c.wind_u ? yv(r.b) : xv(r.b);
      const Field3& other = c.wind_u ? xv(r.b) : yv(r.b);
      EXPECT_LT(r.maxerr(shear, c.wind_u ? a : -a), 1e-3 * a);
      err[n] = r.maxerr(shear, c.wind_u ? a : -a, true);
      EXPECT_LT(r.maxerr(other, 0.0), 1e-5 * a);
      EXPECT_LT(r.maxerr(zv(r.b), 0.0), 1e-4 * a);
    }
    // the error is the metric averaged across a face: second order where the slope is across
    // the difference, none where it runs along it
    const bool across = c.in_x == c.wind_u;
    if (across) {
      EXPECT_GT(err[0], 1e-5 * a);
      EXPECT_NEAR(err[0] / err[1], 4.0, 0.4);
    } else {
      EXPECT_LT(err[0], 1e-5 * a);
    }
  }
}

// pv over a slope: theta increasing with height only, v = b z: the theta gradient at constant
// height has no x part, so pv stays near 0 although theta varies along the coordinate surfaces.
TEST(Calcvort, TerrainPvUsesTheGradientAtConstantHeight) {
  const float bshear = 0.005f, gamma = 0.003f;
  DiagBox b(6, 6, 10, 1000.0f, 500.0f, Slope{true, 0.1f});
  parami.output_pv = 1;
  fill(b.m.state.va, [&](int i, int j, int k) { return bshear * b.zv(i, j, k); });
  fill(b.m.state.tha, [&](int i, int j, int k) { return gamma * b.m.grid.zh(i, j, k); });
  vort(b);
  // the slope of theta along the coordinate surfaces times xvort, what pv would be without
  // the slope terms
  const double along = gamma * 0.1 * bshear;
  for (int k = 1; k <= 10; ++k)
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 6; ++i) {
        ASSERT_NEAR(xv(b)(i, j, k), -bshear, 1e-3 * bshear);
        ASSERT_NEAR(pv(b)(i, j, k), 0.0, 1e-2 * along) << i << "," << j << "," << k;
      }
}
