// Morrison scheme set-up: the single-precision gamma function, the constants by ihail, the
// melting-layer bins, the radar constants, and the 10-cm reflectivity of one column (floors,
// slopes and intercepts, the melting level and the melting-layer correction).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "microphysics/morrison/morrison.hpp"

using namespace ko5::module_mp_graupel;

// The tolerance is relative, about three units of single-precision rounding. It takes the absolute
// value because the gamma function is negative at some arguments, such as -0.5, and a negative
// tolerance could not pass.
TEST(MorrisonGamma, KnownValues) {
  struct Case {
    float x, want;
  } cases[] = {{4.0f, 6.0f},        {1.0f, 1.0f},       {0.5f, 1.7724539f},   {-0.5f, -3.5449077f},
               {1.0e-8f, 1.0e8f},   {2.0f, 1.0f},       {12.0f, 39916800.0f}, {11.99f, 38953728.0f},
               {-1.5f, 2.3632718f}, {3.41f, 3.0133150f}};
  for (const Case& c : cases) EXPECT_NEAR(gamma(c.x), c.want, 4e-7f * std::fabs(c.want)) << c.x;
  // Stirling's branch: exp of a large sum loses a few digits in single precision
  for (const Case& c : {Case{20.0f, 1.2164510e17f}, Case{35.0f, 2.9523279e38f}})
    EXPECT_NEAR(gamma(c.x), c.want, 4e-6f * c.want) << c.x;
}

// Poles at zero and the negative integers, and arguments whose result or intermediate overflows,
// must give exactly 3.4e38, not an infinity or NaN. This holds even at -34.5, where the true value
// is tiny, about 2e-39.
TEST(MorrisonGamma, OutOfRangeGivesXinf) {
  for (float x : {0.0f, -1.0f, -2.0f, -10.0f, 40.0f, 35.05f, -34.5f, 1.0e-39f})
    EXPECT_EQ(gamma(x), 3.4e38f) << x;
}

TEST(MorrisonGamma, FollowsTheLibraryGamma) {
  for (int n = 0; n <= 299; ++n) {
    // The argument runs from 0.1 to 30.0. It is rounded to float first and then widened, so both
    // functions see the same value and the rounding of 0.1 is not counted as an error of gamma.
    const float x = 0.1f + 0.1f * static_cast<float>(n);
    const double want = std::tgamma(static_cast<double>(x));
    EXPECT_NEAR(gamma(x), want, 1e-4 * want) << x;
  }
}

namespace {

struct Setup : ::testing::Test {
  // Rebuilds the global sets mgc and mgr for the given ihail. The start value -7 can't pass for a
  // result, so the check proves that graupel_init writes inum_out.
  void init(int ihail) {
    int inum_out = -7;
    graupel_init(ihail, inum_out, 250.0f);
    EXPECT_EQ(inum_out, 1);
  }
};

}  // namespace

// Zero selects the graupel values and the non-zero settings 1 and 7 both give the hail values,
// while mgc.ihail keeps the number passed in. As worked examples, cons2 is pi * rhog, so 400 gives
// 1256.637, and cons36 is 2.5 + bg / 2, so 0.37 gives 2.685.
TEST_F(Setup, ConstantsByIhail) {
  struct Case {
    int ihail;
    float rhog, ag, bg, cons2, cons7, cons8, cons11, cons14, cons17, cons36;
  } cases[] = {
      {0, 400.0f, 19.3f, 0.37f, 1256.6371f, 1.621819f, 0.8893135f, 1.5264109f, 1.5874925f,
       0.02845512f, 2.685f},
      {1, 900.0f, 114.5f, 0.5f, 2827.4333f, 1.9386214f, 0.88622695f, 1.6083595f, 1.8271077f,
       0.010670669f, 2.75f},
      {7, 900.0f, 114.5f, 0.5f, 2827.4333f, 1.9386214f, 0.88622695f, 1.6083595f, 1.8271077f,
       0.010670669f, 2.75f},
  };
  for (const Case& c : cases) {
    init(c.ihail);
    EXPECT_EQ(mgc.ihail, c.ihail);
    EXPECT_EQ(mgc.rhog, c.rhog);
    EXPECT_EQ(mgc.ag, c.ag);
    EXPECT_EQ(mgc.bg, c.bg);
    // The two arrays must list the constants in the same order, since they are compared by index;
    // a new entry also needs the loop bound of 7 raised.
    const float got[] = {mgc.cons2,  mgc.cons7,  mgc.cons8, mgc.cons11,
                         mgc.cons14, mgc.cons17, mgc.cons36};
    const float want[] = {c.cons2, c.cons7, c.cons8, c.cons11, c.cons14, c.cons17, c.cons36};
    for (int n = 0; n < 7; ++n)
      EXPECT_NEAR(got[n], want[n], 2.5e-7f * want[n]) << c.ihail << " constant " << n;
  }
}

TEST_F(Setup, ConstantsIndependentOfIhail) {
  // The table below copies the values out of mgc while it is being built, so the set-up has to run
  // before it.
  init(0);
  struct Case {
    float got, want;
  } cases[] = {
      {mgc.cons1, 314.15927f},      {mgc.cons3, 1.712567f},      {mgc.cons4, 2.9729779f},
      {mgc.cons5, 0.88676465f},     {mgc.cons6, 0.9313837f},     {mgc.cons9, 1.8273553f},
      {mgc.cons10, 1.5508606f},     {mgc.cons12, 1570.7963f},    {mgc.cons13, 1.6566566f},
      {mgc.cons15, -0.0011919371f}, {mgc.cons16, 3.2986724f},    {mgc.cons18, 10000.0f},
      {mgc.cons19, 994009.0f},      {mgc.cons20, 19679992.0f},   {mgc.cons21, 64.0f},
      {mgc.cons22, 5.1132704e-10f}, {mgc.cons23, 0.23666523f},   {mgc.cons24, 3.6867957f},
      {mgc.cons25, 203608.48f},     {mgc.cons26, 522.028f},      {mgc.cons27, 1.0f},
      {mgc.cons28, 4.0f},           {mgc.cons29, 6.52535e-11f},  {mgc.cons31, 986.9605f},
      {mgc.cons32, 1.5707964f},     {mgc.cons34, 2.9f},          {mgc.cons35, 2.705f},
      {mgc.cons37, 9.1999994e-17f}, {mgc.cons38, 3279.9988f},    {mgc.cons39, 27333.324f},
      {mgc.cons40, 52.35988f},      {mgc.cons41, 9839.996f},     {mgc.rhosu, 1.0841149f},
      {mgc.mi0, 2.094395e-12f},     {mgc.mmult, 2.6179937e-13f}, {mgc.ep_2, 0.62197185f},
      {mgc.lammini, 2857.1428f},    {mgc.lamminr, 357.14288f},   {mgc.lammins, 499.99997f},
      {mgc.lamming, 499.99997f},    {mgc.lammaxi, 1.0e6f},       {mgc.lammaxr, 50000.0f},
      {mgc.lammaxs, 100000.0f},     {mgc.lammaxg, 50000.0f},
  };
  int n = 0;
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 2.5e-7f * std::fabs(c.want)) << n++;
  EXPECT_EQ(mgc.inum, 1);
  EXPECT_EQ(mgc.iact, 2);
  EXPECT_EQ(mgc.ibase, 1);
  EXPECT_EQ(mgc.isub, 1);
  EXPECT_EQ(mgc.iliq + mgc.inuc + mgc.igraup + mgc.irain, 0);
  // This is the third argument that the fixture hands to graupel_init.
  EXPECT_EQ(mgc.ndcnst, 250.0f);
  EXPECT_EQ(mgc.qsmall, 1.0e-14f);
}

TEST_F(Setup, EachSetUpRebuildsEveryConstant) {
  // graupel, then hail, then graupel again: nothing may stay from the hail set-up
  init(0);
  const MgConstants graupel = mgc;
  init(1);
  // Shows that hail really changes the set; without it, the last comparison would also pass if
  // ihail had no effect.
  EXPECT_NE(std::memcmp(&graupel, &mgc, sizeof graupel), 0);
  init(0);
  // Compares bytes, not values, so even a last-bit difference in one constant fails.
  EXPECT_EQ(std::memcmp(&graupel, &mgc, sizeof graupel), 0);
}

TEST_F(Setup, MeltingLayerBins) {
  init(0);
  struct Case {
    const Vec1<double, 100>& centre;
    const Vec1<double, 100>& width;
    double hi;
  } cases[] = {{mgr.dds, mgr.dts, 0.02}, {mgr.ddg, mgr.dtg, 0.05}};
  for (const Case& c : cases) {
    double sum = 0.0, edge = 1.0e-4;
    for (int n = 1; n <= 100; ++n) {
      EXPECT_GT(c.width(n), 0.0);
      // each centre is the geometric mean of its edges
      EXPECT_NEAR(c.centre(n), std::sqrt(edge * (edge + c.width(n))), 1e-15);
      edge += c.width(n);
      sum += c.width(n);
    }
    EXPECT_NEAR(sum, c.hi - 1.0e-4, 1e-14);
    EXPECT_NEAR(edge, c.hi, 1e-14);
    // equal ratios between edges
    const double ratio = std::pow(c.hi / 1.0e-4, 0.01);
    EXPECT_NEAR(c.width(2) / c.width(1), ratio, 1e-12);
    EXPECT_NEAR(c.width(100) / c.width(99), ratio, 1e-12);
  }
  EXPECT_EQ(mgr.ddx(101), 0.05);  // the graupel edges are built last
}

TEST_F(Setup, RadarConstants) {
  init(0);
  EXPECT_NEAR(mgr.pi5, 306.01974, 1e-4);
  // The excess over 1e-4 comes from 0.1 held in single precision: it is about 1.49e-8 too large in
  // relative terms, and the fourth power makes that 5.96e-8.
  EXPECT_NEAR(mgr.lamda4, 1.0000000596e-4, 1e-14);
  EXPECT_NEAR(mgr.m_w_0.real(), 9.0387087, 1e-6);
  EXPECT_NEAR(mgr.m_w_0.imag(), -1.3879001, 1e-6);
  EXPECT_NEAR(mgr.m_i_0.real(), 1.7856092, 1e-6);
  EXPECT_NEAR(mgr.m_i_0.imag(), -1.3484691e-4, 1e-10);
  // Agrees with |(m^2 - 1) / (m^2 + 2)|^2 for the water index m_w_0 checked above.
  EXPECT_NEAR(mgr.k_w, 0.93416865, 1e-8);
  double total = 0.0;
  for (int n = 1; n <= 101; ++n) total += mgr.simpson(n);
  // Two end weights of 1/3, fifty of 4/3 at even indices and forty-nine of 2/3 between them add up
  // to 300/3 = 100.
  EXPECT_NEAR(total, 100.0, 1e-12);  // integrates a constant over 100 unit intervals
  EXPECT_DOUBLE_EQ(mgr.simpson(1), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(mgr.simpson(2), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(mgr.simpson(3), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(mgr.simpson(100), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(mgr.simpson(101), 1.0 / 3.0);
  // The names are padded with blanks to 20 characters, so the length is passed explicitly and the
  // padding is part of the comparison.
  EXPECT_EQ(std::string(mgr.hoststring_s, 20), "air                 ");
  EXPECT_EQ(std::string(mgr.hostmatrixstring_g, 20), "icewater            ");
  EXPECT_EQ(std::string(mgr.mixingrulestring_g, 20), "maxwellgarnett      ");
  for (char ch : mp_debug) EXPECT_EQ(ch, '\0');
}

TEST_F(Setup, RadarConstantsRepeatAndDebugStringClears) {
  // the radar set does not depend on ihail and a later set-up rebuilds it bit for bit; a
  // failure message left by the optics is cleared by the next set-up
  init(0);
  const MgRadar first = mgr;
  int error = 0;
  // The three volume fractions add up to 1 and only the mixing rule has an unknown name, so error
  // 2 and the text in mp_debug come from that name.
  get_m_mix({1.0, 0.0}, mgr.m_i_0, mgr.m_w_0, 0.5, 0.25, 0.25, "nosuchrule", "water", "spheroidal",
            error);
  EXPECT_EQ(error, 2);
  EXPECT_NE(mp_debug[0], '\0');
  // Switching to hail here lets one comparison cover both claims: the radar set is rebuilt
  // identically and ihail does not enter it.
  init(1);
  EXPECT_EQ(std::memcmp(&first, &mgr, sizeof first), 0);
  for (char ch : mp_debug) EXPECT_EQ(ch, '\0');
}

// ---------------------------------------------------------------------------------------
// Reflectivity of one column

namespace {

// Input and output of one calc_refl10cm call. Levels count from 1 but the vectors from 0, so level
// k sits at index k - 1. A new column holds no condensate and has density 1, so mixing ratios
// equal contents per volume until a test sets another density.
struct Column {
  int nk;
  std::vector<float> qv, qr, qs, qg, t, p, dbz, nr, ns, ng, rho;
  explicit Column(int n)
      : nk(n),
        qv(n, 0.0f),
        qr(n, 0.0f),
        qs(n, 0.0f),
        qg(n, 0.0f),
        t(n, 260.0f),
        p(n, 80000.0f),
        dbz(n, 0.0f),
        nr(n, 0.0f),
        ns(n, 0.0f),
        ng(n, 0.0f),
        rho(n, 1.0f) {}
  // level k from 1
  void level(int k, float temp, float r, float nrk, float s, float nsk, float g, float ngk,
             float dens = 1.0f) {
    t[k - 1] = temp, qr[k - 1] = r, nr[k - 1] = nrk, qs[k - 1] = s, ns[k - 1] = nsk;
    qg[k - 1] = g, ng[k - 1] = ngk, rho[k - 1] = dens;
  }
  void run(int kbot = 1, int ktop = -1) {
    if (ktop < 0) ktop = nk;
    // The pointers are moved to level kbot, so the routine receives arrays that start at its own
    // first level. A negative ktop means the top of the column.
    const int o = kbot - 1, i = 1, j = 1;
    calc_refl10cm(&qv[o], &qr[o], &qs[o], &qg[o], &t[o], &p[o], &dbz[o], kbot, ktop, i, j, &nr[o],
                  &ns[o], &ng[o], &rho[o]);
  }
  // The level's value without any neighbour: its dry reflectivity.
  float dry(int k) {
    // Works on a copy, so the caller's dbz from an earlier run survives and can be compared with
    // the result. With one level there is nothing above it to start a melting layer.
    Column one = *this;
    one.run(k, k);
    return one.dbz[k - 1];
  }
};

struct Refl : ::testing::Test {
  // Runs before each test, so the tests below use the graupel constants, with cons2 = pi * 400.
  void SetUp() override {
    int inum_out = 0;
    graupel_init(0, inum_out, 250.0f);
  }
};

}  // namespace

TEST_F(Refl, DryColumn) {
  Column c(5);
  c.run();
  // Each of the three species contributes a floor of 1e-22, and 10 * log10(3e-22 * 1e18) =
  // -35.2288.
  for (float v : c.dbz) EXPECT_NEAR(v, -35.2287874f, 2e-5f);
}

TEST_F(Refl, RainSlopeAndIntercept) {
  struct Case {
    float qr, nr, rho;
  } cases[] = {{1.0e-3f, 1000.0f, 1.0f}, {2.0e-3f, 5000.0f, 0.8f}, {5.0e-4f, 200.0f, 1.2f}};
  for (const Case& c : cases) {
    Column col(1);
    col.level(1, 290.0f, c.qr, c.nr, 0, 0, 0, 0, c.rho);
    col.run();
    const double rr = c.qr * c.rho, nrv = c.nr * c.rho;
    // Density cancels in the slope. For the first row it is the cube root of 3132.2 * 1000 / 1e-3,
    // about 1463.
    const double lam = std::cbrt(3.14159265 * 997.0 * nrv / rr);
    if (c.rho == 1.0f) {
      EXPECT_NEAR(lam, 1463.0, 0.5);
    }
    // The expected value applies no slope limits, so the row must lie strictly between lamminr and
    // lammaxr.
    ASSERT_GT(lam, 357.14288);
    ASSERT_LT(lam, 50000.0);
    // Dividing by density again leaves the number per kilogram times the slope: with nr = 5000 and
    // rho = 0.8 the factor is 5000, not 4000.
    const double n0 = nrv * lam / c.rho;
    // numerical integral of N0 exp(-lam D) D^6 over D
    double integral = 0.0;
    const int nstep = 20000;
    // The range ends at 60 / lam, where the exponential is so small that the cut tail does not
    // matter. The trapezoidal rule halves the two end points.
    const double dd = 60.0 / lam / nstep;
    for (int n = 0; n <= nstep; ++n) {
      const double d = n * dd;
      const double w = (n == 0 || n == nstep) ? 0.5 : 1.0;
      integral += w * n0 * std::exp(-lam * d) * std::pow(d, 6) * dd;
    }
    // The 2e-22 stands for the floors of the absent snow and graupel, and 1e18 turns m^6 into
    // mm^6.
    const double want = 10.0 * std::log10((integral + 2.0e-22) * 1e18);
    EXPECT_NEAR(col.dbz[0], want, 1e-3) << c.qr;
  }
}

TEST_F(Refl, SnowInterceptDividedByDensityOnlyInsideTheLimits) {
  const float pi = 3.1415927f;
  const double fac = std::pow(pi * 100.0f / 6.0f / 900.0f, 2.0) * 0.6902914;
  struct Case {
    float qs, ns, rho;
    bool limited;
  } cases[] = {
      {1.0e-2f, 1.0f, 2.0f, true},     // slope below lammins
      {1.0e-8f, 1.0e10f, 2.0f, true},  // above lammaxs
      {1.0e-3f, 1.0e5f, 2.0f, false},  // inside
      {1.0e-3f, 1.0e5f, 0.5f, false},
  };
  for (const Case& c : cases) {
    Column col(1);
    col.level(1, 260.0f, 0, 0, c.qs, c.ns, 0, 0, c.rho);
    col.run();
    const double rs = c.qs * c.rho, nsv = c.ns * c.rho;
    // The raw slopes are about 32, 6.8e6 and 3155, against limits of 500 and 1e5, which is why
    // just the first two rows are marked as limited.
    double lam = std::cbrt(mgc.cons1 * nsv / rs);
    double n0;
    if (c.limited) {
      lam = std::fmin(std::fmax(lam, mgc.lammins), mgc.lammaxs);
      // Once the slope is clamped, the intercept is rebuilt from the mass content so that mass is
      // kept and the given number is dropped. No division by density follows in this branch.
      n0 = rs * std::pow(lam, 4) / mgc.cons1;
    } else {
      n0 = nsv * lam / c.rho;
    }
    const double ze = fac * n0 * 720.0 / std::pow(lam, 7);
    EXPECT_NEAR(col.dbz[0], 10.0 * std::log10((ze + 2.0e-22) * 1e18), 1e-3) << c.qs;
  }
}

namespace {

// Snow over a melting level: level top cold snow and graupel, the level below warm rain.
Column melting(int nk, int k0) {
  Column c(nk);
  for (int k = k0; k <= nk; ++k) c.level(k, 265.0f, 0, 0, 1.0e-3f, 1.0e4f, 5.0e-4f, 1.0e3f);
  for (int k = 1; k < k0; ++k)
    c.level(k, 276.0f, 1.0e-3f, 1.0e4f, 5.0e-4f, 1.0e4f, 2.5e-4f, 1.0e3f);
  return c;
}

}  // namespace

// A temperature of exactly 273.15 still counts as cold, 9e-7 of rain is too little, and so is 9e-6
// of snow plus graupel above. Exact equality works because an uncorrected level goes through the
// same arithmetic in both runs.
TEST_F(Refl, MeltingLayerOnlyWhenAllThreeHold) {
  struct Case {
    const char* what;
    float t1, qr1, qs2, qg2;
  } cases[] = {
      {"cold", 273.15f, 1.0e-3f, 1.0e-3f, 5.0e-4f},
      {"no rain", 276.0f, 9.0e-7f, 1.0e-3f, 5.0e-4f},
      {"little ice above", 276.0f, 1.0e-3f, 6.0e-6f, 3.0e-6f},
  };
  for (const Case& c : cases) {
    Column col = melting(2, 2);
    col.t[0] = c.t1, col.qr[0] = c.qr1, col.qs[1] = c.qs2, col.qg[1] = c.qg2;
    col.run();
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(col.dbz[k - 1], col.dry(k)) << c.what << " " << k;
  }
  Column col = melting(2, 2);
  col.run();
  EXPECT_GT(col.dbz[0], col.dry(1) + 0.5f);  // the bright band
  EXPECT_EQ(col.dbz[1], col.dry(2));
}

TEST_F(Refl, MeltingLevelTwoCorrectsLevelOneOnly) {
  // With k0 = 2, level 1 is the only warm level with rain, so the correction has just one level to
  // act on.
  Column col = melting(4, 2);
  col.run();
  EXPECT_NE(col.dbz[0], col.dry(1));
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(col.dbz[k - 1], col.dry(k)) << k;
  for (float v : col.dbz) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Refl, MeltedFractionsOutsideTheWindowKeepDryValues) {
  struct Case {
    float fraction;  // of the snow and graupel above
    bool corrected;
  } cases[] = {{0.005f, false}, {0.995f, false}, {0.5f, true}, {0.05f, true}, {0.95f, true}};
  for (const Case& c : cases) {
    Column col = melting(3, 3);
    // melted fraction f leaves 1 - f of the content aloft
    col.qs[1] = col.qs[2] * (1.0f - c.fraction);
    col.qg[1] = col.qg[2] * (1.0f - c.fraction);
    col.run();
    EXPECT_EQ(col.dbz[1] != col.dry(2), c.corrected) << c.fraction;
    EXPECT_EQ(col.dbz[2], col.dry(3));
  }
}

TEST_F(Refl, SingleLevelHasNoMeltingLayer) {
  Column col = melting(2, 2);
  // The arrays still hold the snow and graupel of level 2, but ktop = 1 keeps them out of the
  // search. The full run below gives the contrast.
  col.run(1, 1);
  Column two = melting(2, 2);
  two.run();
  EXPECT_NE(col.dbz[0], two.dbz[0]);
  EXPECT_EQ(col.dbz[0], col.dry(1));
}

TEST_F(Refl, MeltingLayerIntegratesSoakedParticles) {
  Column col = melting(2, 2);
  col.run();
  const double pi = 3.1415927f;
  // level 1: snow 5e-4 kg/m^3 with 1e4 per m^3, graupel 2.5e-4 with 1e3, half melted
  auto ze = [&](double rhox, double content, double number, double cons,
                const Vec1<double, 100>& dd, const Vec1<double, 100>& dt, double fm) {
    // The slopes are about 1845 for snow and 1713 for graupel, inside their limits, so no clamping
    // is needed. Density is 1, so the intercept needs no division.
    const double lam = std::cbrt(cons * number / content);
    const double n0 = number * lam;
    const double am = pi * rhox / 6.0;
    // Inverts mass = am * D^3 into D = a * mass^b, the form in which the soaking routine takes the
    // size relation.
    const double a = std::pow(1.0 / am, 1.0 / 3.0), b = 1.0 / 3.0;
    double eta = 0.0;
    for (int n = 1; n <= 100; ++n) {
      double c = 0.0;
      rayleigh_soak_wetgraupel(dd(n) * dd(n) * dd(n) * am, a, b, fm, 0.7, mgr.m_w_0, mgr.m_i_0, 0.1,
                               c, "maxwellgarnett", "water", "spheroidal", "air", "icewater",
                               "spheroidal");
      eta += n0 * std::exp(-lam * dd(n)) * c * mgr.simpson(n) * dt(n);
    }
    // Turns the backscatter summed over the bins into an equivalent reflectivity factor.
    return mgr.lamda4 / (mgr.pi5 * mgr.k_w) * eta;
  };
  const double lamr = std::cbrt(pi * 997.0 * 1.0e4 / 1.0e-3);
  // Rain keeps its closed form even in the melting layer: the integral of N0 exp(-lam D) D^6 is N0
  // * 6! / lam^7, and 6! is 720.
  const double ze_r = 1.0e4 * lamr * 720.0 / std::pow(lamr, 7);
  const double total = ze_r + ze(100.0, 5.0e-4, 1.0e4, mgc.cons1, mgr.dds, mgr.dts, 0.5) +
                       ze(400.0, 2.5e-4, 1.0e3, mgc.cons2, mgr.ddg, mgr.dtg, 0.5);
  EXPECT_NEAR(col.dbz[0], 10.0 * std::log10(total * 1e18), 2e-4);
}
