// Nonlocal boundary-layer scheme on one-row fixtures: the layer depth of convective, neutral
// and stable columns, the critical values of stable layers, the diffusivity limits and the
// free-atmosphere closure, column conservation of heat and moisture, the moist Richardson
// number, the tendency over twice the step, and the tridiagonal solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/fields.hpp"
#include "turb_fixture.hpp"
#include "pbl/ysu.hpp"
#include "surface/surface_schemes.hpp"
#include "pbl/ysu_column.hpp"

using namespace ko5;
using namespace ko5::module_bl_ysu;

namespace {

constexpr int ib = -2, kb = 0;

// A row of ni columns, nk levels of depth dz, built from theta, qv and wind profiles in
// hydrostatic balance; the surface fields of each column are set per case.
struct Row {
  int ni, nk;
  float dz;
  Work w;
  RowWork r;
  ColumnWork cw;
  Field1 psfc, znt, ust, fm, fh, xland, hfx, qfx, wspd, br, u10, v10, hpbl, wstar, delta;
  Array<int, 1> kpbl;
  float dt = 10.0f;

  Row(int ni_, int nk_, float dz_ = 50.0f) : ni(ni_), nk(nk_), dz(dz_) {
    allocate_ysu_work(w, ni, nk, ib, ni + 3, kb, nk + 1);
    r = row_work(w);
    cw = column_work(w);
    const Bounds bi{ib, ni + 3};
    for (Field1* a : {&psfc, &znt, &ust, &fm, &fh, &xland, &hfx, &qfx, &wspd, &br, &u10, &v10,
                      &hpbl, &wstar, &delta})
      a->allocate({bi});
    kpbl.allocate({bi});
    for (int i = 1; i <= ni; ++i) {
      psfc(i) = 100000.0f, znt(i) = 0.1f, ust(i) = 0.3f, fm(i) = 6.0f, fh(i) = 7.0f;
      xland(i) = 1.0f, wspd(i) = 5.0f, u10(i) = 5.0f;
    }
  }
  float zlev(int k) const { return (k - 0.5f) * dz; }
  // Column i from theta(z), qv(z), u(z) at scalar-level heights; v = 0. A positive pifix
  // replaces the Exner function so that theta = T / pi holds exactly.
  void column(int i, const std::function<float(float)>& th, const std::function<float(float)>& qv,
              const std::function<float(float)>& u, float pifix = 0.0f) {
    double piint = std::pow(psfc(i) / 1.0e5, 287.04 / 1005.7);
    r.pint(i, 1) = psfc(i);
    for (int k = 1; k <= nk; ++k) {
      const float z = zlev(k);
      const double thv = th(z) * (1.0 + 0.6077898 * qv(z));
      const double pitop = piint - 9.81 * dz / (1005.7 * thv);
      const double pim = 0.5 * (piint + pitop);
      r.pi(i, k) = pifix > 0.0f ? pifix : static_cast<float>(pim);
      r.t(i, k) = pifix > 0.0f ? th(z) * pifix : static_cast<float>(th(z) * pim);
      r.p(i, k) = static_cast<float>(1.0e5 * std::pow(pim, 1005.7 / 287.04));
      r.pint(i, k + 1) = static_cast<float>(1.0e5 * std::pow(pitop, 1005.7 / 287.04));
      r.dz(i, k) = dz;
      r.u(i, k) = u(z);
      r.v(i, k) = 0.0f;
      r.qx(i, k) = qv(z);
      r.qx(i, nk + k) = 0.0f;
      r.qx(i, 2 * nk + k) = 0.0f;
      piint = pitop;
    }
  }
  void run() {
    RowIn in;
    in.u = r.u, in.v = r.v, in.t = r.t, in.pi = r.pi, in.dz = r.dz, in.p = r.p;
    in.pint = r.pint, in.qx = r.qx;
    in.psfc = psfc, in.znt = znt, in.ust = ust, in.fm = fm, in.fh = fh, in.xland = xland;
    in.hfx = hfx, in.qfx = qfx, in.wspd = wspd, in.br = br, in.u10 = u10, in.v10 = v10;
    in.dt = dt;
    r.exh.fill(0.0f);
    r.exm.fill(0.0f);
    const RowOut out{r.ut, r.vt, r.tt, r.qt, r.exh, r.exm, hpbl, wstar, delta, kpbl};
    ysu2d(in, out, cw, 1, ni, 1, nk);
  }
  float za(int k) const { return zlev(k); }
  float zq(int k) const { return (k - 1) * dz; }
  float dp(int i, int k) const { return r.pint(i, k) - r.pint(i, k + 1); }
};

// Mixed layer of theta 300 K up to zi with a jump of 3 K and 5 K/km above.
float mixed(float z, float zi) { return z < zi ? 300.0f : 303.0f + 0.005f * (z - zi); }

}  // namespace

// Convective, neutral and "no level above the critical value" columns.
TEST(Ysu, LayerTopOfUnstableColumns) {
  Row row(4, 40);
  // 1: convective, mixed layer to 1000 m
  row.column(1, [](float z) { return mixed(z, 1000.0f) - (z < 1000.0f ? 1.0e-4f * z : 0.0f); },
             [](float z) { return z < 1000.0f ? 0.01f : 0.004f; }, [](float) { return 5.0f; });
  row.hfx(1) = 200.0f, row.qfx(1) = 1.0e-4f, row.br(1) = -0.5f;
  // 2: neutral: br = 0 and no surface flux, uniform to 1500 m
  row.column(2, [](float z) { return mixed(z, 1500.0f); }, [](float) { return 0.0f; },
             [](float) { return 5.0f; }, 1.0f);
  row.hfx(2) = 0.0f, row.qfx(2) = 0.0f, row.br(2) = 0.0f;
  // 3: heated, uniform theta everywhere: no level reaches the critical value
  row.column(3, [](float) { return 300.0f; }, [](float) { return 0.0f; },
             [](float) { return 5.0f; });
  row.hfx(3) = 100.0f, row.qfx(3) = 0.0f, row.br(3) = -0.2f;
  // 4: br <= 0 with a downward buoyancy flux over a stable profile: first guess below the
  // second interface, no stable search
  row.column(4, [](float z) { return 300.0f + 0.02f * z; }, [](float) { return 0.0f; },
             [](float) { return 2.0f; });
  row.hfx(4) = -20.0f, row.qfx(4) = 0.0f, row.br(4) = 0.0f;
  row.run();

  // the first level above 1000 m is 21 (za = 1025); the top lies between 20 and 21
  EXPECT_EQ(row.kpbl(1), 21);
  EXPECT_GT(row.hpbl(1), row.za(20));
  EXPECT_LE(row.hpbl(1), row.za(21));
  const float rhox = row.psfc(1) / (287.04f * row.r.t(1, 1) * (1.0f + 0.6077898f * 0.01f));
  const float th1 = row.r.t(1, 1) / row.r.pi(1, 1);
  const float b0 = 200.0f / (rhox * 1005.7f) + 0.6077898f * th1 * 1.0e-4f / rhox;
  // w* is scaled with the first-guess top, which lies between the same two levels
  EXPECT_GE(row.wstar(1), std::cbrt(9.81f / th1 * b0 * row.za(20)) * (1.0f - 1.0e-5f));
  EXPECT_LE(row.wstar(1), std::cbrt(9.81f / th1 * b0 * row.za(21)) * (1.0f + 1.0e-5f));
  EXPECT_GT(row.delta(1), 0.0f);
  EXPECT_LE(row.delta(1), 100.0f);
  // heated from below: warming at the ground
  EXPECT_GT(row.r.tt(1, 1), 0.0f);
  // the heat diffusivity of the layer peaks in its lower half and falls off above it
  int kmax = 2;
  for (int k = 2; k <= row.nk; ++k)
    if (row.r.exh(1, k) > row.r.exh(1, kmax)) kmax = k;
  EXPECT_GT(row.zq(kmax), 0.15f * row.hpbl(1));
  EXPECT_LT(row.zq(kmax), 0.6f * row.hpbl(1));
  EXPECT_GT(row.r.exh(1, kmax), 50.0f);
  EXPECT_LT(row.r.exh(1, 30), 0.02f * row.r.exh(1, kmax));
  EXPECT_GT(row.r.exm(1, kmax), 0.0f);

  EXPECT_EQ(row.kpbl(2), 31);  // first level above 1500 m; its lower neighbour has Ri = 0
  EXPECT_FLOAT_EQ(row.hpbl(2), row.za(30));
  EXPECT_EQ(row.wstar(2), 0.0f);
  EXPECT_EQ(row.delta(2), 0.0f);

  EXPECT_EQ(row.kpbl(3), 40);
  EXPECT_FLOAT_EQ(row.hpbl(3), row.za(40));

  EXPECT_EQ(row.kpbl(4), 1);
  EXPECT_FLOAT_EQ(row.hpbl(4), row.za(1));
  EXPECT_EQ(row.delta(4), 0.0f);

  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(row.r.exh(i, 1), 0.0f) << i;
    EXPECT_EQ(row.r.exm(i, 1), 0.0f) << i;
    for (int k = 1; k <= row.nk - 1; ++k) {
      const float k0 = 0.001f * row.dz;
      for (float kx : {row.r.exh(i, k + 1), row.r.exm(i, k + 1)}) {
        EXPECT_GE(kx, k0) << i << " " << k;
        EXPECT_LE(kx, 1000.0f) << i << " " << k;
      }
    }
    for (int k = 1; k <= row.nk; ++k) EXPECT_EQ(row.r.qt(i, 2 * row.nk + k), 0.0f);  // no ice
  }
}

// Stable columns: the critical value over water from the surface Rossby number, over land
// 0.25; the top is interpolated where the bulk Richardson number crosses it.
TEST(Ysu, StableCriticalValue) {
  struct Case {
    float xland, u10, znt, ric;
  };
  const Case cases[] = {
      {2.0f, 10.0f, 1.0e-4f, 0.16f * std::pow(100.0f, -0.18f)},  // about 0.0698
      {2.0f, 0.5f, 0.1f, 0.3f},                                  // weak wind, rough: the cap
      {1.0f, 10.0f, 1.0e-4f, 0.25f},                             // land, whatever the wind
      {1.0f, 0.5f, 0.1f, 0.25f},
  };
  EXPECT_NEAR(cases[0].ric, 0.0698f, 1.0e-4f);
  const int n = 4;
  Row row(n, 40);
  for (int i = 1; i <= n; ++i) {
    row.column(i, [](float z) { return 290.0f + 0.004f * z; }, [](float) { return 0.0f; },
               [](float) { return 10.0f; });
    row.xland(i) = cases[i - 1].xland, row.u10(i) = cases[i - 1].u10;
    row.znt(i) = cases[i - 1].znt;
    row.hfx(i) = -10.0f, row.qfx(i) = 0.0f, row.br(i) = 0.01f;
  }
  row.run();
  for (int i = 1; i <= n; ++i) {
    // the bulk Richardson number of level k and the crossing of the critical value
    const double ric = cases[i - 1].ric;
    auto rib = [&](int k) {
      const double th1 = double(row.r.t(i, 1)) / row.r.pi(i, 1);
      const double thk = double(row.r.t(i, k)) / row.r.pi(i, k);
      return (thk - th1) * (9.81 * row.za(k) / th1) / 100.0;
    };
    int k = 2;
    while (rib(k) <= ric) ++k;
    const double lo = k == 2 ? 0.01 : rib(k - 1), up = rib(k);
    const double h = row.za(k - 1) + (ric - lo) / (up - lo) * (row.za(k) - row.za(k - 1));
    EXPECT_EQ(row.kpbl(i), k) << i;
    EXPECT_NEAR(row.hpbl(i), h, 1.0e-3 * h) << i;
    EXPECT_EQ(row.wstar(i), 0.0f);
    EXPECT_EQ(row.delta(i), 0.0f);
  }
}

// Above the layer: with a super-adiabatic, weakly sheared layer the Richardson number is
// held at -100 and the diffusivities carry the factors 44.33694 and 58.720055.
TEST(Ysu, FreeAtmosphereClosureAtMinimumRichardsonNumber) {
  Row row(1, 30);
  // stable surface layer (kpbl = 1), a 1 K drop between levels 15 and 16, shear 0.1 m/s there
  row.column(1, [](float z) { return z < 750.0f ? 300.0f + 0.01f * z : 298.5f + 0.01f * z; },
             [](float) { return 0.0f; }, [](float z) { return z < 750.0f ? 1.0f : 1.1f; });
  row.hfx(1) = -10.0f, row.br(1) = 0.5f;
  row.run();
  ASSERT_EQ(row.kpbl(1), 1);
  ASSERT_LT(row.hpbl(1), row.zq(2));
  const int k = 15;
  const float dzk = row.dz, zq = row.zq(k + 1);
  const float ss = (0.1f * 0.1f) / (dzk * dzk) + 1.0e-9f;
  float rl = std::min(std::max(0.1f * dzk, 30.0f), 300.0f);
  rl = std::min(dzk, rl);
  const float l = rl * 0.4f * zq / (rl + 0.4f * zq);
  const float d = l * l * std::sqrt(ss);
  EXPECT_NEAR(row.r.exm(1, k + 1) / d, 44.33694f, 1.0e-4f);
  EXPECT_NEAR(row.r.exh(1, k + 1) / d, 58.720055f, 1.0e-4f);
  // elsewhere the stable closure: the heat diffusivity no larger than momentum's
  for (int kk = 1; kk <= row.nk - 1; ++kk)
    if (kk != k) {
      EXPECT_LE(row.r.exh(1, kk + 1), row.r.exm(1, kk + 1)) << kk;
    }
}

// Sum over the column of dp times the tendencies: the surface fluxes only. The tendencies
// are differences of float solutions, so the bound adds the rounding of the solved values.
TEST(Ysu, ColumnConservation) {
  for (float dt : {10.0f, 1000.0f}) {
    Row row(3, 40);
    row.dt = dt;
    for (int i = 1; i <= 3; ++i)
      row.column(i, [](float z) { return mixed(z, 800.0f); },
                 [](float z) { return z < 800.0f ? 0.012f : 0.006f; },
                 [](float z) { return 3.0f + 0.004f * z; });
    const float hfx[] = {250.0f, 50.0f, -30.0f}, qfx[] = {1.5e-4f, 2.0e-5f, -1.0e-5f};
    const float br[] = {-1.0f, -0.1f, 0.2f};
    for (int i = 1; i <= 3; ++i) {
      row.hfx(i) = hfx[i - 1], row.qfx(i) = qfx[i - 1], row.br(i) = br[i - 1];
      for (int k = 12; k <= 20; ++k) {  // cloud water and ice around the layer top
        row.r.qx(i, row.nk + k) = 2.0e-4f;
        row.r.qx(i, 2 * row.nk + k) = 1.0e-4f * (k - 11);
      }
    }
    row.run();
    const int nk = row.nk;
    const double eps2 = 2.0 * 1.1920929e-7 / (2.0 * dt);
    for (int i = 1; i <= 3; ++i) {
      double s[4] = {}, a[4] = {}, mag[4] = {};
      for (int k = 1; k <= nk; ++k) {
        const double dp = row.dp(i, k);
        const double ten[4] = {double(row.r.tt(i, k)) / row.r.pi(i, k), row.r.qt(i, k),
                               row.r.qt(i, nk + k), row.r.qt(i, 2 * nk + k)};
        const double val[4] = {double(row.r.t(i, k)) / row.r.pi(i, k) - 300.0, row.r.qx(i, k),
                               row.r.qx(i, nk + k), row.r.qx(i, 2 * nk + k)};
        for (int n = 0; n < 4; ++n) {
          s[n] += dp * ten[n], a[n] += std::fabs(dp * ten[n]);
          mag[n] += dp * std::fabs(val[n]);
        }
      }
      const double want[4] = {9.81 * hfx[i - 1] / 1005.7, 9.81 * qfx[i - 1], 0.0, 0.0};
      for (int n = 0; n < 4; ++n) {
        EXPECT_NEAR(s[n], want[n], 1.0e-4 * a[n] + eps2 * mag[n]) << dt << " " << i << " " << n;
        EXPECT_GT(a[n], 0.0) << i << " " << n;  // every species is mixed
      }
    }
    EXPECT_GE(row.kpbl(1), 2);
    EXPECT_GT(row.delta(1), 0.0f);
  }
}

// A very long step mixes a dry, flux-free column to its pressure-weighted mean: the
// tendency is the change divided by twice the step.
TEST(Ysu, TendencyOverTwiceTheStep) {
  Row row(1, 30);
  row.column(1, [](float z) { return 300.0f + (z > 600.0f && z < 800.0f ? 1.0f : 0.0f); },
             [](float) { return 0.0f; }, [](float) { return 2.0f; });
  row.hfx(1) = 0.0f, row.qfx(1) = 0.0f, row.br(1) = 0.0f;
  row.dt = 1.0e8f;
  row.run();
  double num = 0, den = 0;
  for (int k = 1; k <= row.nk; ++k) {
    num += row.dp(1, k) * double(row.r.t(1, k)) / row.r.pi(1, k);
    den += row.dp(1, k);
  }
  const double mean = num / den;
  for (int k = 1; k <= row.nk; ++k) {
    const double th = double(row.r.t(1, k)) / row.r.pi(1, k);
    const double change = double(row.r.tt(1, k)) / row.r.pi(1, k) * 2.0 * row.dt;
    EXPECT_NEAR(change, mean - th, 2.0e-3) << k;
  }
}

// The moist Richardson number needs more than 1e-5 of cloud water plus ice at both levels.
TEST(Ysu, MoistRichardsonNumberThreshold) {
  struct Case {
    float qc15, qi15, qc16, qi16;
    bool moist;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f, false},          // clear
      {2.0e-5f, 0.0f, 2.0e-5f, 0.0f, true},     // cloud water at both levels
      {2.0e-5f, 0.0f, 0.0f, 0.0f, false},       // at one level only
      {6.0e-6f, 6.0e-6f, 6.0e-6f, 6.0e-6f, true},  // water plus ice above the threshold
      {5.0e-6f, 4.0e-6f, 5.0e-6f, 4.0e-6f, false}, // below it
  };
  const int n = 5;
  Row row(n, 30);
  for (int i = 1; i <= n; ++i) {
    row.column(i, [](float z) { return 295.0f + 0.004f * z; }, [](float) { return 0.008f; },
               [](float z) { return 2.0f + 0.01f * z; });
    row.hfx(i) = -5.0f, row.br(i) = 0.3f;
    const Case& c = cases[i - 1];
    row.r.qx(i, row.nk + 15) = c.qc15, row.r.qx(i, 2 * row.nk + 15) = c.qi15;
    row.r.qx(i, row.nk + 16) = c.qc16, row.r.qx(i, 2 * row.nk + 16) = c.qi16;
  }
  row.run();
  const float dry = row.r.exh(1, 16);
  for (int i = 2; i <= n; ++i) {
    ASSERT_LT(row.kpbl(i), 15);
    if (cases[i - 1].moist)
      EXPECT_NE(row.r.exh(i, 16), dry) << i;
    else
      EXPECT_EQ(row.r.exh(i, 16), dry) << i;
    EXPECT_EQ(row.r.exh(i, 10), row.r.exh(1, 10)) << i;  // clear levels are untouched
  }
  EXPECT_EQ(row.r.exh(2, 16), row.r.exh(4, 16));  // only the sum of water and ice counts
}

// Random diagonally dominant systems against a dense solve in double precision.
TEST(Ysu, TridiagonalSolversAgreeWithDenseSolve) {
  const int ni = 3, nk = 17, nt = 3;
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  const Bounds bi{ib, ni + 3}, bk{kb, nk + 1};
  Array<float, 2> cl(bi, bk), cm(bi, bk), cu(bi, bk), au(bi, bk), au2(bi, bk), r1(bi, bk),
      f1(bi, bk);
  Array<float, 3> r(Bounds{1, ni}, Bounds{1, nk}, Bounds{1, nt}),
      f(Bounds{1, ni}, Bounds{1, nk}, Bounds{1, nt}),
      fn(Bounds{1, ni}, Bounds{1, nk}, Bounds{1, nt - 1});
  for (int k = 1; k <= nk; ++k)
    for (int i = 1; i <= ni; ++i) {
      cl(i, k) = uni(gen), cu(i, k) = uni(gen);
      cm(i, k) = 2.5f + uni(gen);
      for (int n = 1; n <= nt; ++n) r(i, k, n) = 10.0f * uni(gen);
    }
  tridin_ysu(cl, cm, cu, r, au, f, 1, ni, 1, nk, nt);
  for (int i = 1; i <= ni; ++i)
    for (int n = 1; n <= nt; ++n) {
      // dense Gaussian elimination of the same system; row k couples to k-1 through cl(k-1)
      std::vector<std::vector<double>> a(nk, std::vector<double>(nk + 1, 0.0));
      for (int k = 1; k <= nk; ++k) {
        if (k > 1) a[k - 1][k - 2] = cl(i, k - 1);
        a[k - 1][k - 1] = cm(i, k);
        if (k < nk) a[k - 1][k] = cu(i, k);
        a[k - 1][nk] = r(i, k, n);
      }
      for (int c = 0; c < nk; ++c)
        for (int rr = c + 1; rr < nk; ++rr) {
          const double q = a[rr][c] / a[c][c];
          for (int cc = c; cc <= nk; ++cc) a[rr][cc] -= q * a[c][cc];
        }
      std::vector<double> x(nk);
      for (int rr = nk - 1; rr >= 0; --rr) {
        double s = a[rr][nk];
        for (int cc = rr + 1; cc < nk; ++cc) s -= a[rr][cc] * x[cc];
        x[rr] = s / a[rr][rr];
      }
      for (int k = 1; k <= nk; ++k)
        EXPECT_NEAR(f(i, k, n), x[k - 1], 1.0e-5 * (1.0 + std::fabs(x[k - 1]))) << i << k << n;
    }
  // one first right side and two further ones give the same bits
  for (int k = 1; k <= nk; ++k)
    for (int i = 1; i <= ni; ++i) {
      r1(i, k) = r(i, k, 1);
      for (int n = 2; n <= nt; ++n) fn(i, k, n - 1) = 0.0f;
    }
  Array<float, 3> rn(Bounds{1, ni}, Bounds{1, nk}, Bounds{1, nt - 1});
  for (int n = 2; n <= nt; ++n)
    for (int k = 1; k <= nk; ++k)
      for (int i = 1; i <= ni; ++i) rn(i, k, n - 1) = r(i, k, n);
  tridi1n(cl, cm, cu, r1, rn, au2, f1, fn, 1, ni, 1, nk, nt - 1);
  for (int k = 1; k <= nk; ++k)
    for (int i = 1; i <= ni; ++i) {
      EXPECT_EQ(f1(i, k), f(i, k, 1));
      for (int n = 2; n <= nt; ++n) EXPECT_EQ(fn(i, k, n - 1), f(i, k, n));
      if (k < nk) {
        EXPECT_EQ(au2(i, k), au(i, k));
      }
    }
}

// The driver on a 5 x 4 subdomain of differing columns: each row gives the column scheme's
// results, the theta tendency divided by the Exner function of the point, the exchange
// coefficients in thtens (heat) and thten (momentum), cloud ice from dum8.
TEST(Ysu, DriverGathersAndScattersEveryRow) {
  const int ni = 5, nj = 4, nk = 20;
  TurbBox box(ni, nj, nk, [](ParamI& p, ParamR&) {
    p.ipbl = 1, p.iturb = 0, p.imoist = 1, p.bbc = 3, p.sfcmodel = 2, p.isfcflx = 1;
    p.numq = 3, p.nqv = 1, p.nqc = 2, p.nqr = 3;
  });
  Model& m = box.m;
  BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  // one fixture row per model row, filled from a profile that varies with i and j
  std::vector<Row> rows;
  rows.reserve(nj);
  for (int j = 1; j <= nj; ++j) {
    rows.emplace_back(ni, nk, 40.0f);
    Row& row = rows.back();
    for (int i = 1; i <= ni; ++i) {
      const float zi = 300.0f + 60.0f * i + 25.0f * j;
      row.psfc(i) = 100000.0f - 50.0f * j;
      row.column(i, [zi](float z) { return mixed(z, zi); },
                 [zi](float z) { return z < zi ? 0.01f : 0.005f; },
                 [i](float z) { return 2.0f + 0.3f * i + 0.002f * z; });
      for (int k = 1; k <= nk; ++k) {
        row.r.v(i, k) = 0.5f * j - 1.0f;
        row.r.qx(i, nk + k) = k > 8 && k < 12 ? 1.0e-4f * i : 0.0f;
        row.r.qx(i, 2 * nk + k) = k > 10 && k < 14 ? 2.0e-5f * j : 0.0f;
      }
      row.hfx(i) = i == 3 ? -15.0f : 40.0f * i + 10.0f * j;
      row.qfx(i) = 1.0e-5f * i;
      row.br(i) = i == 3 ? 0.2f : -0.1f * i;
      row.ust(i) = 0.2f + 0.05f * j;
      row.znt(i) = 1.0e-3f * i;
      row.xland(i) = j % 2 ? 1.0f : 2.0f;
      row.wspd(i) = 3.0f + i, row.u10(i) = 2.0f + i, row.v10(i) = 0.5f * j;
      row.fm(i) = 5.0f + 0.1f * i, row.fh(i) = 6.0f + 0.1f * j;
      for (int k = 1; k <= nk; ++k) {
        b.dum1(i, j, k) = row.r.u(i, k), b.dum2(i, j, k) = row.r.v(i, k);
        b.dum4(i, j, k) = row.r.t(i, k), b.dum7(i, j, k) = row.r.pi(i, k);
        b.dum5(i, j, k) = row.r.dz(i, k), s.prs(i, j, k) = row.r.p(i, k);
        s.qa(i, j, k, 1) = row.r.qx(i, k), s.qa(i, j, k, 2) = row.r.qx(i, nk + k);
        b.dum8(i, j, k) = row.r.qx(i, 2 * nk + k);
      }
      for (int k = 1; k <= nk + 1; ++k) b.dum6(i, j, k) = row.r.pint(i, k);
      f.psfc(i, j) = row.psfc(i), f.znt(i, j) = row.znt(i), f.ust(i, j) = row.ust(i);
      f.fm(i, j) = row.fm(i), f.fh(i, j) = row.fh(i), f.xland(i, j) = row.xland(i);
      f.hfx(i, j) = row.hfx(i), f.qfx(i, j) = row.qfx(i), f.wspd(i, j) = row.wspd(i);
      f.br(i, j) = row.br(i), f.u10(i, j) = row.u10(i), f.v10(i, j) = row.v10(i);
    }
  }
  const float dt = 6.0f;
  module_bl_ysu::ysu(dt, m);
  int convective = 0;
  for (int j = 1; j <= nj; ++j) {
    Row& row = rows[j - 1];
    row.dt = dt;
    row.run();
    for (int i = 1; i <= ni; ++i) {
      EXPECT_EQ(f.hpbl(i, j), row.hpbl(i)) << i << j;
      EXPECT_EQ(f.kpbl2d(i, j), row.kpbl(i)) << i << j;
      EXPECT_EQ(f.wstar(i, j), row.wstar(i)) << i << j;
      EXPECT_EQ(f.ysudiag(i, j), row.delta(i)) << i << j;
      convective += row.delta(i) > 0.0f;
      for (int k = 1; k <= nk; ++k) {
        EXPECT_EQ(f.thpten(i, j, k), row.r.tt(i, k) / row.r.pi(i, k)) << i << j << k;
        EXPECT_EQ(f.upten(i, j, k), row.r.ut(i, k));
        EXPECT_EQ(f.vpten(i, j, k), row.r.vt(i, k));
        EXPECT_EQ(f.qvpten(i, j, k), row.r.qt(i, k));
        EXPECT_EQ(f.qcpten(i, j, k), row.r.qt(i, nk + k));
        EXPECT_EQ(f.qipten(i, j, k), row.r.qt(i, 2 * nk + k));
        EXPECT_EQ(s.thtens(i, j, k), row.r.exh(i, k));
        EXPECT_EQ(s.thten(i, j, k), row.r.exm(i, k));
      }
      EXPECT_EQ(s.thtens(i, j, 1), 0.0f);
    }
  }
  EXPECT_GT(convective, 10);
  EXPECT_NE(f.qipten(1, 2, 12), 0.0f);  // the ice of dum8 is mixed
}

// Whole columns against tests/unit/expected/pbl_ysu.py, which writes the scheme out again in
// double precision from its formulas on the inputs of this fixture. The cases pass through
// the first guess and the thermal search with the countergradient excess, the velocity
// scales, the entrainment flux and zone depth, the diffusivity profile of unstable and
// stable layers, the Prandtl number, the stable critical values over land and water, the
// local closure above, and the solves; a 10 % change in any of their constants moves some
// entry beyond the tolerance. Tolerance: relative 5e-4, since the fixture's theta differences
// of 0.2 K a level are known to one 4-byte step of 300 K (3e-5 K) and enter the Richardson
// numbers (2.1e-4 seen in K); the tendencies are differences of 4-byte solved values over
// twice the step, so they also carry a few steps of theta - 300 (1e-6 K), of q (1e-9) and u
// (5e-7 m/s) divided by 20 s.
TEST(Ysu, ColumnsAgainstIndependentValues) {
  struct Expected {
    int kpbl;
    double hpbl, wstar, delta;
    double exh[9], exm[9];  // at the interfaces of `levels`
    double tt[4];           // at levels 1, 8, 16, 18
    double qt1, ut1;        // vapour and u tendencies at level 1
  };
  const int levels[9] = {2, 5, 9, 14, 17, 18, 19, 20, 22};
  const int tlev[4] = {1, 8, 16, 18};
  // clang-format off
  const Expected want[] = {
    {17, 782.57237, 1.8246268, 22.252392, {43.75786, 187.2914, 139.4775, 22.99393, 0.05, 0.05, 0.05, 0.05, 0.05}, {16.35236, 78.20563, 86.8689, 20.09019, 0.05, 0.05, 0.05, 0.05, 0.05}, {0.00246501, 0.0004503181, 0.0002177659, -4.799203e-07}, 2.148248e-06, 0.000851365},  // convective, sheared, moist
    {25, 1178.3936, 1.1467486, 25.602582, {20.69748, 99.23587, 141.4178, 101.5394, 61.9456, 49.16752, 37.18131, 26.30437, 9.164415}, {11.11413, 53.95291, 86.28576, 76.04045, 51.45028, 42.0174, 32.5902, 23.5761, 8.515145}, {0.0004963906, -7.781495e-06, 7.65101e-05, 7.341294e-05}, 4.697023e-07, -0.009280587},  // weakly convective
    {7, 324.03215, 0, 0, {1.410836, 0.36586, 0.1068501, 0.1218267, 0.1271923, 0.1286076, 0.1299139, 0.1311913, 0.1333347}, {1.410836, 0.36586, 0.40881, 0.4649517, 0.4846223, 0.4898161, 0.4945656, 0.4990748, 0.506752}, {-0.0002179861, 3.403668e-07, 7.696139e-08, 5.232618e-08}, 0, -0.001006179},  // stable, land
    {4, 141.52839, 0, 0, {1.036472, 0.07933162, 0.1068501, 0.1218267, 0.1271923, 0.1286076, 0.1299139, 0.1311913, 0.1333347}, {1.036472, 0.3041148, 0.40881, 0.4649517, 0.4846223, 0.4898161, 0.4945656, 0.4990748, 0.506752}, {-0.0002484567, 3.373814e-07, 7.696139e-08, 5.232618e-08}, 0, -0.001083294},  // stable, water
    {6, 270.76676, 0, 0, {1.355596, 0.1763172, 0.07223348, 0.08251949, 0.08622599, 0.08721739, 0.08812542, 0.08899344, 0.09052177}, {1.355596, 0.1763172, 0.2889339, 0.330078, 0.344904, 0.3488696, 0.3525017, 0.3559738, 0.3620871}, {-0.0001958974, 2.854605e-07, 6.616787e-08, 4.550917e-08}, 4.336809e-20, -0.001017654},  // stable, strong lapse
    {16, 753.31443, 1.73304, 21.162981, {46.20067, 189.1772, 124.4839, 14.3637, 6.235109, 6.303105, 6.364993, 6.422383, 6.523045}, {15.48063, 73.31041, 77.07314, 12.6971, 8.598725, 8.690641, 8.774088, 8.850989, 8.98564}, {0.0009049821, 0.001196231, -9.39914e-06, 2.956346e-06}, 1.419036e-06, 0.0008176751},  // convective, light wind, sheared top
    {21, 1001.3556, 2.5355, 29.843883, {67.98542, 346.1794, 350.0578, 150.6332, 56.0474, 33.12664, 15.56458, 4.192516, 0.0862918}, {20.91242, 113.5316, 164.85, 108.4233, 47.084, 28.86175, 13.97535, 3.858057, 0.06568554}, {0.00151769, 0.001120105, 0.001948322, 0.00140024}, 6.60948e-06, 0.0006611183},  // convective, countergradient terms at their caps
    {16, 755.66495, 1.7425681, 21.258032, {46.41538, 190.6464, 126.2209, 15.01849, 0.7203, 6.303105, 6.364993, 6.422383, 6.523045}, {15.55257, 73.78424, 77.94323, 13.25441, 2.488707, 8.690641, 8.774088, 8.850989, 8.98564}, {0.0009143038, 0.001214526, -0.0005423429, 2.629544e-05}, 1.417964e-06, 0.000824948},  // convective, sheared top just inside the entrainment zone
  };
  // clang-format on
  const int n = 8;
  Row row(n, 40);
  // theta falls by 5e-3 K a level inside the mixed layers, far beyond the rounding of T / pi
  row.column(1, [](float z) { return mixed(z, 800.0f) - (z < 800.0f ? 1.0e-4f * z : 0.0f); },
             [](float z) { return z < 800.0f ? 0.012f : 0.006f; },
             [](float z) { return 3.0f + 0.004f * z; });
  row.hfx(1) = 250.0f, row.qfx(1) = 1.5e-4f, row.br(1) = -1.0f;
  row.column(2, [](float z) { return mixed(z, 1200.0f) - (z < 1200.0f ? 1.0e-4f * z : 0.0f); },
             [](float z) { return z < 1200.0f ? 0.01f : 0.004f; },
             [](float z) { return 8.0f - 0.002f * z; });
  row.hfx(2) = 40.0f, row.qfx(2) = 3.0e-5f, row.br(2) = -0.05f, row.ust(2) = 0.45f;
  for (int i = 3; i <= 4; ++i) {
    row.column(i, [](float z) { return 290.0f + 0.004f * z; }, [](float) { return 0.005f; },
               [](float z) { return 4.0f + 0.01f * z; });
    row.hfx(i) = -20.0f, row.qfx(i) = 0.0f, row.br(i) = 0.05f;
  }
  row.xland(4) = 2.0f, row.znt(4) = 1.0e-4f, row.u10(4) = 6.0f, row.v10(4) = 0.0f;
  // 5: Richardson numbers above 1.43 in the local closure: the momentum factor at its cap 4
  row.column(5, [](float z) { return 290.0f + 0.005f * z; }, [](float) { return 0.005f; },
             [](float z) { return 4.0f + 0.01f * z; });
  row.hfx(5) = -20.0f, row.qfx(5) = 0.0f, row.br(5) = 0.05f;
  // 6: light wind, the velocity scale at 16 u*; a sheared top whose first interface above
  // lies 2.2 zone depths up: just outside the entrainment zone (cut at 4.6 for its square)
  row.column(6,
             [](float z) {
               return z < 700.0f ? 300.0f - 1.0e-4f * z : 301.4f + 0.005f * (z - 700.0f);
             },
             [](float z) { return z < 700.0f ? 0.01f : 0.005f; },
             [](float z) { return z < 700.0f ? 2.0f + 0.002f * z : 3.4f + 0.03f * (z - 700.0f); });
  row.hfx(6) = 253.0f, row.qfx(6) = 1.0e-4f, row.br(6) = -3.0f, row.ust(6) = 0.05f;
  row.wspd(6) = 2.0f;
  // 7: strong heating in a light wind: the countergradient terms at their caps 3 K and 2e-3
  row.column(7, [](float z) { return mixed(z, 1000.0f) - (z < 1000.0f ? 1.0e-4f * z : 0.0f); },
             [](float z) { return z < 1000.0f ? 0.012f : 0.004f; }, [](float) { return 3.0f; });
  row.hfx(7) = 500.0f, row.qfx(7) = 5.0e-4f, row.br(7) = -5.0f, row.ust(7) = 0.05f;
  row.wspd(7) = 3.0f;
  // 8: as 6 with a little more heating: that interface 2.09 zone depths up, just inside
  row.column(8,
             [](float z) {
               return z < 700.0f ? 300.0f - 1.0e-4f * z : 301.4f + 0.005f * (z - 700.0f);
             },
             [](float z) { return z < 700.0f ? 0.01f : 0.005f; },
             [](float z) { return z < 700.0f ? 2.0f + 0.002f * z : 3.4f + 0.03f * (z - 700.0f); });
  row.hfx(8) = 257.5f, row.qfx(8) = 1.0e-4f, row.br(8) = -3.0f, row.ust(8) = 0.05f;
  row.wspd(8) = 2.0f;
  row.run();
  constexpr double rel = 5e-4;
  auto near = [&](double got, double exp, double abs, const char* what) {
    EXPECT_NEAR(got, exp, rel * std::fabs(exp) + abs) << what;
  };
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(i);
    const Expected& e = want[i - 1];
    EXPECT_EQ(row.kpbl(i), e.kpbl);
    near(row.hpbl(i), e.hpbl, 0.0, "hpbl");
    near(row.wstar(i), e.wstar, 0.0, "wstar");
    near(row.delta(i), e.delta, 0.0, "delta");
    for (int l = 0; l < 9; ++l) {
      SCOPED_TRACE(levels[l]);
      near(row.r.exh(i, levels[l]), e.exh[l], 0.0, "exh");
      near(row.r.exm(i, levels[l]), e.exm[l], 0.0, "exm");
    }
    for (int l = 0; l < 4; ++l) near(row.r.tt(i, tlev[l]), e.tt[l], 5e-7, "tt");
    near(row.r.qt(i, 1), e.qt1, 1e-10, "qt");
    near(row.r.ut(i, 1), e.ut1, 1e-7, "ut");
  }
}
