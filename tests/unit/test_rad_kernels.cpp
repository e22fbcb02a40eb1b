// Radiation kernels with hand values: the fast exponential, the layer two-stream formulas,
// the cloud optics, the table look-up and the overlap scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <cstdint>
#include <cstring>
#include <random>

#include "radiation/rad_heating.hpp"
#include "radiation/rad_schemes.hpp"

namespace ko5 {
namespace {

TEST(RadExpmn, HandValues) {
  EXPECT_FLOAT_EQ(expmn(0.0f), 1.0f);
  EXPECT_NEAR(expmn(-1.0f), 0.3681123f, 2e-7f);
  EXPECT_NEAR(expmn(-10.0f), 9.016035e-5f, 1e-10f);
  // below -10 the opaque constant
  EXPECT_EQ(expmn(-10.5f), 9.016036e-5f);
  EXPECT_EQ(expmn(-1000.0f), 9.016036e-5f);
}

TEST(RadLayer, EmptyLayerIsTransparent) {
  float rr, tt, td, rs, ts;
  for (float csm : {1.0f, 2.0f, 35.0f}) {
    deledd(0.0f, 0.5f, 0.3f, csm, rr, tt, td);
    EXPECT_FLOAT_EQ(td, 1.0f);
    EXPECT_NEAR(rr, 0.0f, 1e-6f);
    EXPECT_NEAR(tt, 0.0f, 1e-6f);
  }
  sagpol(0.0f, 0.5f, 0.3f, rs, ts);
  EXPECT_FLOAT_EQ(rs, 0.0f);
  EXPECT_FLOAT_EQ(ts, 1.0f);
}

TEST(RadLayer, ConservativeScatteringKeepsEnergy) {
  // Almost no absorption: reflected + transmitted is nearly all of the beam.
  struct Case { float tau, g, csm; };
  for (const Case& c : {Case{0.5f, 0.0f, 1.5f}, Case{5.0f, 0.85f, 2.0f}, Case{30.0f, 0.8f, 1.2f}}) {
    float rr, tt, td, rs, ts;
    deledd(c.tau, 0.999999f, c.g, c.csm, rr, tt, td);
    EXPECT_NEAR(rr + tt + td, 1.0f, 2e-2f) << c.tau;
    EXPECT_GE(rr, 0.0f);
    EXPECT_GE(tt, 0.0f);
    sagpol(c.tau, 0.999999f, c.g, rs, ts);
    EXPECT_NEAR(rs + ts, 1.0f, 2e-2f) << c.tau;
  }
}

TEST(RadLayer, OpaqueAbsorberAndSingularCosine) {
  float rs, ts, rr, tt, td;
  // strongly absorbing thick layer: the opaque exponential
  sagpol(100.0f, 0.1f, 0.5f, rs, ts);
  EXPECT_GT(rs, 0.0f);
  EXPECT_LT(ts, 1e-4f);
  // mu0 * lambda = 1 exactly is moved off the pole: finite results
  // g = 0, w = 0.5: gm1 = 1.25, gm2 = -0.25, lambda = sqrt(1.5) ; mu0 = 1/lambda
  const float lam = std::sqrt((1.25f + 0.25f) * (1.25f - 0.25f));
  deledd(1.0f, 0.5f, 0.0f, lam, rr, tt, td);
  EXPECT_TRUE(std::isfinite(rr));
  EXPECT_TRUE(std::isfinite(tt));
  EXPECT_GE(rr, 0.0f);
  EXPECT_GE(tt, 0.0f);
}

// The layer kernels taken four layers at a time give the one-layer results bit for bit:
// 14 layers (three blocks of four and a remainder of two), scattering and purely absorbing
// layers mixed inside a block, and the cosine that lands on the pole of a g = 0, w = 0.5 layer.
TEST(RadLayer, FourLayersAtATimeMatchOneLayer) {
  const int n = 14;
  // tau, ssa, asy, scat; scat 0 marks an absorbing layer
  const float rows[n][4] = {{0.0f, 0.5f, 0.3f, 1.0f},  {0.2f, 0.9f, 0.85f, 1.0f},
                            {1.0f, 0.5f, 0.0f, 1.0f},  {3.0f, 0.0f, 0.0f, 0.0f},
                            {5.0f, 0.999999f, 0.85f, 1.0f}, {0.05f, 0.2f, 0.1f, 0.0f},
                            {30.0f, 0.8f, 0.8f, 1.0f}, {0.7f, 0.6f, 0.5f, 1.0f},
                            {100.0f, 0.1f, 0.5f, 1.0f}, {0.01f, 0.99f, 0.7f, 0.0f},
                            {2.0f, 0.5f, 0.0f, 1.0f},  {12.0f, 0.3f, 0.9f, 0.0f},
                            {0.4f, 0.95f, 0.2f, 1.0f}, {8.0f, 0.5f, 0.0f, 0.0f}};
  std::vector<float> tau(n + 1), ssa(n + 1), asy(n + 1), scat(n + 1);
  for (int k = 1; k <= n; ++k) {
    tau[k] = rows[k - 1][0];
    ssa[k] = rows[k - 1][1];
    asy[k] = rows[k - 1][2];
    scat[k] = rows[k - 1][3];
  }
  const float pole = std::sqrt((1.25f + 0.25f) * (1.25f - 0.25f));
  const float* none = nullptr;
  const float* mixed = scat.data();
  for (float csm : {1.0f, pole, 2.5f, 35.0f})
    for (const float* sc : {none, mixed}) {
      std::vector<float> rr(n + 1), tt(n + 1), td(n + 1), rs(n + 1), ts(n + 1);
      two_stream_layers(n, tau.data(), ssa.data(), asy.data(), sc, csm, rr.data(), tt.data(),
                        td.data(), rs.data(), ts.data());
      for (int k = 1; k <= n; ++k) {
        float r1 = 0.0f, t1 = 0.0f, d1 = 0.0f, r2 = 0.0f, t2 = 0.0f;
        if (!sc || sc[k] != 0.0f) {
          deledd(tau[k], ssa[k], asy[k], csm, r1, t1, d1);
          sagpol(tau[k], ssa[k], asy[k], r2, t2);
        } else {
          d1 = expmn(-tau[k] * csm);
          t2 = expmn(-1.66f * tau[k]);
        }
        const std::string at = "layer " + std::to_string(k) + " csm " + std::to_string(csm) +
                               (sc ? " with absorbing layers" : "");
        EXPECT_EQ(rr[k], r1) << at;
        EXPECT_EQ(tt[k], t1) << at;
        EXPECT_EQ(td[k], d1) << at;
        EXPECT_EQ(rs[k], r2) << at;
        EXPECT_EQ(ts[k], t2) << at;
      }
    }
}

// One column of nk levels with uniform 1 km layers and air density 1.
struct CloudCol {
  int nk;
  std::vector<float> tlay, qc, qr, qi, qs, qg, rho, zf, eff[6], out[5];
  explicit CloudCol(int n) : nk(n) {
    const int sz = n + 5;
    for (auto* v : {&tlay, &qc, &qr, &qi, &qs, &qg, &rho, &zf}) v->assign(sz, 0.0f);
    for (auto& v : eff) v.assign(sz, 25.0f);
    for (auto& v : out) v.assign(sz, -1.0f);
    for (int kk = 1; kk < sz; ++kk) {
      rho[kk] = 1.0f;
      zf[kk] = 1000.0f * static_cast<float>(kk - 2);
      tlay[kk] = 250.0f;
    }
  }
  void run(int ptype) {
    CloudIn in;
    in.nk = nk;
    in.ptype = ptype;
    in.tlay = tlay.data();
    in.qc = qc.data();
    in.qr = qr.data();
    in.qi = qi.data();
    in.qs = qs.data();
    in.qg = qg.data();
    in.rho = rho.data();
    in.zf = zf.data();
    in.effc = eff[0].data();
    in.effi = eff[1].data();
    in.effs = eff[2].data();
    in.effr = eff[3].data();
    in.effg = eff[4].data();
    in.effis = eff[5].data();
    cldoptd(1, 1, in, CloudOut{out[0].data(), out[1].data(), out[2].data(), out[3].data(),
                               out[4].data()});
  }
};

TEST(RadCloud, HandValues) {
  CloudCol c(4);  // layers 3..6 hold levels 4..1
  // level 2 (layer 5): cloud water 1 g/kg in 1000 kg m-2 of air: tau_c = 1e-3 * 100 / 0.0015
  c.qc[3] = 1.0e-3f;
  // level 3 (layer 4): cloud ice at 233.16 K: 75 um
  c.qi[4] = 1.0e-4f;
  c.tlay[4] = 233.16f;
  c.run(0);
  const float tc = 1.0e-3f * 100.0f / 0.0015f;
  EXPECT_NEAR(c.out[2][5], 1.5f * tc, 1e-3f);  // tauliq
  EXPECT_NEAR(c.out[0][5], 0.75f * tc, 1e-3f);  // taulw
  EXPECT_EQ(c.out[4][5], 15.0f);                 // reliq
  EXPECT_EQ(c.out[3][5], 0.0f);
  EXPECT_NEAR(c.out[3][4], 75.0f, 1e-3f);  // reice
  const float re = 0.0075f, w = 1.0e-4f * 100.0f * 10000.0f;
  const float a = (0.000411f / re - 0.0115f + 1.73e-7f / (re * re)) * w;
  const float b = (0.0003686f / re - 0.006656f) * w;
  EXPECT_NEAR(c.out[1][4], a + b, 1e-4f * (a + b));
  // empty layers and the two layers above the top
  for (int m : {1, 2, 3, 6})
    for (int o = 0; o < 5; ++o) EXPECT_EQ(c.out[o][m], 0.0f) << m << " " << o;
}

TEST(RadCloud, EffectiveRadiiOfTheTwoMomentScheme) {
  CloudCol c(3);
  c.qc[2] = 2.0e-4f;  // level 1 = layer 5
  c.eff[0][2] = 10.0f;
  c.qs[3] = 5.0e-4f;  // snow alone, level 2 = layer 4
  c.eff[5][3] = 60.0f;
  c.run(5);
  EXPECT_EQ(c.out[4][5], 10.0f);
  EXPECT_NEAR(c.out[2][5], 1.5f * 2.0e-4f * 100.0f / 10.0e-4f, 1e-3f);
  EXPECT_EQ(c.out[3][4], 60.0f);
  EXPECT_GT(c.out[1][4], 0.0f);
}

// Large crystals of the two-moment scheme (sizes up to its 400 um cap): the ice fit
// 0.000411/r - 0.0115 + 1.73e-7/r^2 (r in cm) passes through zero near 361 um; the optical
// thickness stays >= 0 and the longwave cloud transmittance <= 1. Expected a, b by hand from
// the fit, clipped at zero.
TEST(RadCloud, LargeIceKeepsOpticalThicknessNonNegative) {
  struct C {
    float re;
  } cases[] = {{300.0f}, {361.0f}, {400.0f}};
  for (const C& cs : cases) {
    CloudCol c(3);
    c.qi[3] = 5.0e-4f;  // level 2 = layer 4
    c.eff[1][3] = c.eff[2][3] = c.eff[5][3] = cs.re;
    c.run(5);
    const float r = cs.re * 1.0e-4f, w = 5.0e-4f * 100.0f * 10000.0f;
    const float a = std::max(0.0f, 0.000411f / r - 0.0115f + 1.73e-7f / (r * r)) * w;
    const float b = std::max(0.0f, 0.0003686f / r - 0.006656f) * w;
    EXPECT_GE(c.out[0][4], 0.0f) << cs.re;  // taulw
    EXPECT_GE(c.out[1][4], 0.0f) << cs.re;  // tauice
    EXPECT_NEAR(c.out[0][4], a, 1e-4f * (a + 1.0f)) << cs.re;
    EXPECT_NEAR(c.out[1][4], a + b, 1e-4f * (a + b)) << cs.re;
    const float trans = 1.0f - 1.0f * (1.0f - expmn(-1.66f * c.out[0][4]));
    EXPECT_LE(trans, 1.0f) << cs.re;
    if (cs.re == 400.0f) {
      EXPECT_EQ(c.out[0][4], 0.0f);  // the fit is negative here: no emission
    }
    if (cs.re == 300.0f) {
      EXPECT_GT(c.out[0][4], 0.0f);
    }
  }
}

// Rain and graupel optical thickness tau = H q / r with r = 3 / lambda of an exponential
// spectrum, lambda = (pi rho_x N0 / (0.001 rho q))^(1/4) (cgs), or the two-moment scheme's
// radius; the ice size by layer temperature (125 um above 243.16 K, 25 um below 223.16 K,
// linear between). Hand values in 8 bytes from those formulas; 4-byte arithmetic leaves
// 2e-7 relative, tolerance 1e-5. Layer mass H = 100 g cm-2 (1 km of air of density 1).
TEST(RadCloud, PrecipitationAndIceSizesFromTheirFormulas) {
  const double pi = 3.14159265358979;
  auto lam = [&](double rhox, double n0, double q) {
    return std::pow(pi * rhox * n0 / (0.001 * 1.0 * q), 0.25);
  };
  struct Row {
    int ptype;
    float qr, qg, qi, t;
    double tauliq, tauice, reice;
  } rows[] = {
      // rain 1 g/kg, N0r 0.08 cm-4, water 1 g cm-3: tau = 100 q lambda / 3, liquid 1.5 tau
      {0, 1.0e-3f, 0, 0, 250.0f, 1.5 * 100.0 * 1.0e-3 * lam(1.0, 0.08, 1.0e-3) / 3.0, 0.0, 0.0},
      // graupel 2 g/kg, density 0.4 g cm-3, N0g 0.04 cm-4, into the ice thickness
      {0, 0, 2.0e-3f, 0, 250.0f, 0.0, 100.0 * 2.0e-3 * lam(0.4, 0.04, 2.0e-3) / 3.0, 0.0},
      // two-moment radii: rain and graupel of 25 um (the fixture's value), 25e-4 cm
      {5, 1.0e-3f, 2.0e-3f, 0, 250.0f, 1.5 * 100.0 * 1.0e-3 / 25.0e-4, 100.0 * 2.0e-3 / 25.0e-4,
       0.0},
      {0, 0, 0, 1.0e-4f, 250.0f, 0.0, -1.0, 125.0},  // warm: 125 um
      {0, 0, 0, 1.0e-4f, 243.0f, 0.0, -1.0, 125.0 + 5.0 * (243.0 - 243.16)},
      {0, 0, 0, 1.0e-4f, 223.3f, 0.0, -1.0, 125.0 + 5.0 * (223.3 - 243.16)},
      {0, 0, 0, 1.0e-4f, 223.0f, 0.0, -1.0, 25.0},  // cold: 25 um
  };
  for (const Row& w : rows) {
    CloudCol c(3);
    c.qr[3] = w.qr, c.qg[3] = w.qg, c.qi[3] = w.qi;  // level 2 = layer 4
    c.tlay[4] = w.t;
    c.run(w.ptype);
    EXPECT_NEAR(c.out[2][4], w.tauliq, 1e-5 * w.tauliq) << "ptype " << w.ptype << " T " << w.t;
    double tauice = w.tauice;
    if (tauice < 0.0) {  // ice path 1e-4 * 100 * 1e4 g m-2 through the fits at re (cm)
      const double re = w.reice * 1.0e-4, wice = 100.0;
      tauice = (0.000411 / re - 0.0115 + 1.73e-7 / (re * re)) * wice +
               (0.0003686 / re - 0.006656) * wice;
    }
    EXPECT_NEAR(c.out[1][4], tauice, 1e-5 * tauice) << "ptype " << w.ptype << " T " << w.t;
    EXPECT_NEAR(c.out[3][4], w.reice, 1e-5 * w.reice) << "T " << w.t;
  }
}

TEST(RadCloudDeathTest, MoreThanOneColumnEndsTheRun) {
  CloudCol c(3);
  CloudIn in;
  in.nk = 3;
  EXPECT_EXIT(cldoptd(2, 1, in, CloudOut{}), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(cldoptd(1, 3, in, CloudOut{}), ::testing::ExitedWithCode(1), "");
}

// A table whose T1 is linear in the amount and pressure coordinates and T2 = T3 = 0 is read back
// exactly by the quadratic-linear interpolation.
TEST(RadTablup, LinearTableReadsBackExactly) {
  constexpr int na = 24, npn = 26;
  std::vector<float> t1(na * npn), t2(na * npn, 0.0f), t3(na * npn, 0.0f);
  for (int j = 1; j <= na; ++j)
    for (int i = 1; i <= npn; ++i)
      t1[(j - 1) * npn + (i - 1)] = 0.9f - 0.01f * static_cast<float>(j) - 0.002f * static_cast<float>(i);
  LwTable t{t1.data(), t2.data(), t3.data(), na, -4.0f};
  // amount 10^-2 (x = 6.667) at 100 hPa (y = 20): nodes 7.667 and 21 (1-based)
  const float w = 0.01f, pbar = 100.0f;
  const float s[3] = {0.0f, 0.0f, w}, sp[3] = {0.0f, 0.0f, w * pbar}, st[3] = {0.0f, 0.0f, 0.0f};
  float tau = 2.0f;
  tablup(1, 2, s, sp, st, t, tau);
  const float x = (std::log10(w) + 4.0f) / 0.3f + 1.0f, y = (std::log10(pbar) + 2.0f) / 0.2f + 1.0f;
  EXPECT_NEAR(tau, 2.0f * (0.9f - 0.01f * x - 0.002f * y), 1e-5f);
  // temperature terms: theta (T2 + theta T3) with constant T2 = 0.01, T3 = 0.001
  std::fill(t2.begin(), t2.end(), 0.01f);
  std::fill(t3.begin(), t3.end(), 0.001f);
  const float st2[3] = {0.0f, 0.0f, -10.0f * w};
  tau = 1.0f;
  tablup(1, 2, s, sp, st2, t, tau);
  EXPECT_NEAR(tau, 0.9f - 0.01f * x - 0.002f * y + (-10.0f) * (0.01f - 10.0f * 0.001f), 1e-5f);
}

TEST(RadScaling, ThreePointAxesOnALinearTable) {
  // factor = ratio on every node: the sum over axes reproduces the ratio, 0 and 1 at the ends
  std::vector<float> dir(11 * 9 * 11), dif(11 * 9);
  for (int ir = 1; ir <= 11; ++ir)
    for (int it = 1; it <= 9; ++it) {
      for (int ic = 1; ic <= 11; ++ic)
        dir[((ir - 1) * 9 + (it - 1)) * 11 + (ic - 1)] = 0.1f * static_cast<float>(ir - 1);
      dif[(ir - 1) * 9 + (it - 1)] = 0.1f * static_cast<float>(ir - 1);
    }
  struct Case { float tau, cosz, r; };
  for (const Case& c : {Case{0.125f, 0.0f, 0.0f}, Case{32.0f, 1.0f, 1.0f}, Case{3.0f, 0.37f, 0.35f},
                        Case{0.3f, 0.81f, 0.62f}}) {
    EXPECT_NEAR(scale_direct(dir.data(), c.tau, c.cosz, c.r), c.r, 1e-5f);
    EXPECT_NEAR(scale_diffuse(dif.data(), c.tau, c.r), c.r, 1e-5f);
  }
}

// The array logarithm must give the library's log10f bits for every input, the special
// values and the ragged tail of an array included.
TEST(RadLog10, ArrayGivesTheLibraryBits) {
  std::vector<float> x;
  for (std::uint64_t b = 0; b <= 0xffffffffull; b += 509) {
    const auto u = static_cast<std::uint32_t>(b);
    float v;
    std::memcpy(&v, &u, 4);
    x.push_back(v);
  }
  for (float v : {0.0f, -0.0f, 1.0f, 10.0f, 1e-38f, 1e-45f, 3.4e38f, -1.0f, INFINITY, -INFINITY,
                  NAN})
    x.push_back(v);
  for (int n : {static_cast<int>(x.size()), 1, 7, 13}) {
    std::vector<float> y(x.begin(), x.begin() + n);
    log10_array(y.data(), n);
    for (int i = 0; i < n; ++i) {
      const float r = std::log10(x[i]);
      if (std::isnan(r)) {
        ASSERT_TRUE(std::isnan(y[i])) << "x = " << x[i];
      } else {
        std::uint32_t a, b;
        std::memcpy(&a, &r, 4);
        std::memcpy(&b, &y[i], 4);
        ASSERT_EQ(a, b) << "x = " << x[i];
      }
    }
  }
}

// The theta tendency of a heating rate: the 8-byte formula rounded once, zero for a zero rate.
TEST(RadThetaRate, EqualsTheLogFormula) {
  const double b = 1.0 - 0.28541315;
  auto direct = [&](float th, float t, float rate, float dt) {
    const double x = static_cast<double>(rate) * dt / t;
    return static_cast<float>(static_cast<double>(th) * std::expm1(b * std::log1p(x)) / dt);
  };
  std::mt19937 g(7);
  std::uniform_real_distribution<float> th(250.0f, 500.0f), t(180.0f, 320.0f), e(-14.0f, -1.0f);
  for (int n = 0; n < 200000; ++n) {
    const float rate = (n % 2 ? 1.0f : -1.0f) * std::pow(10.0f, e(g));
    const float dt = n % 3 ? 3.0f : 300.0f;
    const float a = th(g), c = t(g);
    ASSERT_EQ(radiative_theta_rate(a, c, rate, dt), direct(a, c, rate, dt))
        << a << " " << c << " " << rate << " " << dt;
  }
  EXPECT_EQ(radiative_theta_rate(300.0f, 280.0f, 0.0f, 3.0f), 0.0f);
  EXPECT_FALSE(std::signbit(radiative_theta_rate(300.0f, 280.0f, 0.0f, 3.0f)));
}

}  // namespace
}  // namespace ko5
