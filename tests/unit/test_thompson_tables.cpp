// Thompson start-up: the special functions, constants and bins, the efficiency, freezing
// and cloud-ice tables, and the collection sums on a few rain indices against the plain
// loops (the full tables are checked under mpirun, tests/mpi/test_thompson.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "microphysics/thompson/thompson_gamma.hpp"
#include "microphysics/thompson/thompson_tables.hpp"
#include "platform/array.hpp"

using namespace ko5;
namespace th = ko5::module_mp_thompson;

namespace {

// Constants, bins and every table but the collection sums, once per program.
void build_small_tables() {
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

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---- special functions

TEST(ThompsonGamma, LnGammaAtKnownPoints) {
  EXPECT_NEAR(th::gammln(1.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(th::gammln(2.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(th::gammln(4.0f), std::log(6.0f), 1e-6f);
  EXPECT_NEAR(std::exp(th::gammln(7.0f)), 720.0f, 720.0f * 2e-7f);
  EXPECT_NEAR(std::exp(th::gammln(0.5f)), std::sqrt(3.14159265f), 1e-6f);
}

TEST(ThompsonGamma, IncompleteGammaValues) {
  struct Case {
    float a, x;
    double want;
  };
  // P(1, x) = 1 - exp(-x), P(2, x) = 1 - (1 + x) exp(-x)
  const Case cases[] = {{1.0f, 0.5f, 1.0 - std::exp(-0.5)},
                        {1.0f, 4.0f, 1.0 - std::exp(-4.0)},
                        {2.0f, 1.0f, 1.0 - 2.0 * std::exp(-1.0)},
                        {2.0f, 3.0f, 1.0 - 4.0 * std::exp(-3.0)},
                        {2.0f, 8.0f, 1.0 - 9.0 * std::exp(-8.0)}};
  for (const auto& c : cases) EXPECT_NEAR(th::gammp(c.a, c.x), c.want, 2e-6) << c.a << " " << c.x;
}

TEST(ThompsonGamma, ZeroArgumentGivesZeroWithoutMessage) {
  testing::internal::CaptureStdout();
  for (float a : {0.5f, 1.0f, 2.0f, 7.5f}) EXPECT_EQ(th::gammp(a, 0.0f), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ThompsonGamma, RisesMonotonicallyAndSwitchesBranchAtAPlusOne) {
  testing::internal::CaptureStdout();
  float prev = 0.0f;
  for (int n = 1; n <= 200; ++n) {
    const float p = th::gammp(2.0f, 0.05f * n);
    EXPECT_GT(p, prev);
    EXPECT_LT(p, 1.0f);
    prev = p;
  }
  float g = 0.0f, gln = 0.0f;
  th::gcf(g, 2.0f, 3.0f, gln);
  EXPECT_TRUE(same_bits(th::gammp(2.0f, 3.0f), 1.0f - g));  // x = a + 1: continued fraction
  const float below = std::nextafter(3.0f, 0.0f);
  th::gser(g, 2.0f, below, gln);
  EXPECT_TRUE(same_bits(th::gammp(2.0f, below), g));  // just below: the series
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ThompsonGamma, BadArgumentsPrintAndGiveZero) {
  const float args[][2] = {{0.0f, 1.0f}, {2.0f, -1.0f}, {-1.0f, 2.0f}};
  for (const auto& a : args) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(th::gammp(a[0], a[1]), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "BAD ARGUMENTS IN GAMMP\n");
  }
  testing::internal::CaptureStdout();
  float g = 1.0f, gln = 0.0f;
  th::gser(g, 2.0f, -1.0f, gln);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "X < 0 IN GSER\n");
}

TEST(ThompsonGamma, ExhaustedSeriesPrintsOnceAndKeepsItsPartialSum) {
  const float a = 1000.0f, x = 1000.5f;
  // the series by hand, 100 terms
  float ap = a, sum = 1.0f / a, del = sum;
  for (int n = 1; n <= 100; ++n) {
    ap = ap + 1.0f;
    del = del * x / ap;
    sum = sum + del;
  }
  const float want = sum * std::exp(a * std::log(x) - x - th::gammln(a));
  testing::internal::CaptureStdout();
  const float p = th::gammp(a, x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A TOO LARGE, ITMAX TOO SMALL IN GSER\n");
  EXPECT_TRUE(same_bits(p, want));

  testing::internal::CaptureStdout();
  float g = 0.0f, gln = 0.0f;
  th::gcf(g, 1.0e4f, 1.0e4f + 1.0f, gln);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A TOO LARGE, ITMAX TOO SMALL IN GCF\n");
  EXPECT_GT(g, 0.0f);
  EXPECT_LT(g, 1.0f);
}

// ---- constants and bins

TEST(ThompsonConstants, GammaConstantsInFourBytes) {
  build_small_tables();
  EXPECT_NEAR(th::ccg(1), 720.0f, 1e-3f);
  EXPECT_NEAR(th::ccg(2), 3.6288e5f, 0.5f);
  EXPECT_NEAR(th::ccg(3), 4.790016e8f, 500.0f);
  const float cig[] = {1, 6, 24, 1, 1, 3.32335f, 1.32934f};
  for (int n = 1; n <= 7; ++n) EXPECT_NEAR(th::cig(n), cig[n - 1], 2e-5f * cig[n - 1]) << n;
  const float crg[] = {6, 1, 6, 720, 1, 24, 3.32335f, 720, 6, 1, 2, 1.32934f, 5040};
  for (int n = 1; n <= 13; ++n) EXPECT_NEAR(th::crg(n), crg[n - 1], 2e-5f * crg[n - 1]) << n;
  EXPECT_NEAR(th::cgg(9), 5.23476f, 1e-4f);
  EXPECT_NEAR(th::cgg(10), 1.0f, 1e-6f);
  EXPECT_NEAR(th::cgg(11), 1.90217f, 1e-4f);
  EXPECT_TRUE(same_bits(th::ccg(1), std::exp(th::gammln(7.0f))));
  EXPECT_TRUE(same_bits(th::ocg1, 1.0f / th::ccg(1)));
  EXPECT_TRUE(same_bits(th::t1_qr_qc, 3812.3228f * th::crg(9)));
  EXPECT_TRUE(same_bits(th::t1_qg_qc, 347.146f * th::cgg(9)));
}

TEST(ThompsonConstants, ExponentsAndFourByteArguments) {
  build_small_tables();
  EXPECT_EQ(th::obmi, 0.33333334f);
  EXPECT_EQ(th::obms, 0.5f);
  EXPECT_NEAR(th::oams, 14.492754f, 1e-5f);
  EXPECT_NEAR(th::ocms, 3.806935f, 1e-6f);
  EXPECT_NEAR(th::ocmg, 0.15631852f, 1e-7f);
  // the non-integer arguments as 4-byte values (to ten decimals)
  const std::pair<int, double> cse[] = {{4, 3.5499999523},  {5, 5.5500001907},  {7, 3.6356999874},
                                        {8, 4.6357002258},  {9, 5.6357002258},  {10, 4.1856999397},
                                        {11, 6.1857004166}, {12, 5.6357002258}, {13, 2.5499999523},
                                        {14, 2.5499999523}, {15, 1.6356999874}, {16, 1.7749999762},
                                        {17, 3.4106998444}, {18, 4.1856999397}};
  for (const auto& [n, v] : cse) EXPECT_NEAR(static_cast<double>(th::cse(n)), v, 6e-11) << n;
  const std::pair<int, double> cge[] = {{5, 7.8899998665}, {6, 4.8899998665}, {7, 5.8899998665},
                                        {8, 6.8899998665}, {9, 3.8899998665}, {11, 2.9449999332},
                                        {12, 2.9449999332}};
  for (const auto& [n, v] : cge) EXPECT_NEAR(static_cast<double>(th::cge(n)), v, 6e-11) << n;
  EXPECT_EQ(th::nir3, 6);
  EXPECT_EQ(th::nig3, 4);
  EXPECT_EQ(th::nii2, -10);
}

TEST(ThompsonBins, DropletAndLogarithmicBins) {
  build_small_tables();
  EXPECT_NEAR(th::dc(100), 1.0e-4, 1e-13);
  EXPECT_EQ(th::dc(1), static_cast<double>(1.0e-6f));
  struct Set {
    const th::Vec1<double, 100>& c;
    const th::Vec1<double, 100>& wdt;
    double first, last, ratio;
  };
  const Set sets[] = {{th::di, th::dti, 1.3182e-5, 9.7848e-4, 1.044467},
                      {th::dr, th::dtr, 5.1165e-5, 4.8862e-3, 1.047129},
                      {th::ds, th::dts, 2.0466e-4, 1.9545e-2, 1.047129},
                      {th::dg, th::dtg, 2.5671e-4, 4.8693e-2, 1.054412}};
  for (const auto& s : sets) {
    EXPECT_NEAR(s.c(1), s.first, 1e-4 * s.first);
    EXPECT_NEAR(s.c(100), s.last, 1e-4 * s.last);
    for (int n = 1; n < 100; ++n) {
      EXPECT_NEAR(s.c(n + 1) / s.c(n), s.ratio, 2e-6);
      EXPECT_NEAR(s.wdt(n + 1) / s.wdt(n), s.ratio, 2e-6);
    }
  }
  // the second ice edge, from the centre of the first ice bin
  const double e1 = static_cast<double>(th::d0i);
  const double e2 = std::exp(std::log(e1) + 0.01 * std::log(static_cast<double>(1.0e-3f) / e1));
  EXPECT_NEAR(e2, 1.3471986e-5, 1e-12);
  EXPECT_NEAR(th::di(1), std::sqrt(e1 * e2), 1e-18);
  EXPECT_NEAR(th::dti(1), e2 - e1, 1e-18);
  // xdx keeps the graupel edges
  EXPECT_EQ(th::xdx(1), static_cast<double>(2.5e-4f));
  EXPECT_EQ(th::xdx(101), 5.0e-2);
}

TEST(ThompsonTables, StorageAndLaterCall) {
  build_small_tables();
  EXPECT_EQ(th::table_bytes(), 73868560);
  EXPECT_FALSE(th::allocate_tables());  // already there: nothing allocated again
  const std::vector<double> before(th::tpi_qrfz.begin(), th::tpi_qrfz.end());
  const double* where = th::tpi_qrfz.data();
  th::thompson_init();  // finds the tables and returns
  EXPECT_EQ(th::tpi_qrfz.data(), where);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), th::tpi_qrfz.begin()));
  for (double v : std::vector<double>(th::tnr_rev.begin(), th::tnr_rev.end())) ASSERT_EQ(v, 0.0);
}

namespace {
void allocate_under_limit() {
  set_memory_limit(detail::bytes_in_use() + 70'000'000);  // below the 73.9 MB of tables
  th::allocate_tables();
}
}  // namespace

TEST(ThompsonTablesDeath, AllocationBeyondTheLimitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocate_under_limit(), ::testing::ExitedWithCode(1),
              "Allocation would exceed memory limit");
}

// ---- collision efficiencies

TEST(ThompsonEfficiency, SmallestDropletsAndRange) {
  build_small_tables();
  for (int j = 1; j <= 100; ++j) {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(th::t_efrw(j, i), 0.0);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(th::t_efsw(j, i), 0.0);
  }
  int rain_nonzero = 0, snow_nonzero = 0;
  for (int j = 1; j <= 100; ++j)
    for (int i = 1; i <= 100; ++i) {
      for (double e : {th::t_efrw(j, i), th::t_efsw(j, i)}) {
        EXPECT_GE(e, 0.0);
        EXPECT_LE(e, static_cast<double>(0.95f));
        EXPECT_EQ(e, static_cast<double>(static_cast<float>(e)));  // stored from 4 bytes
      }
      rain_nonzero += th::t_efrw(j, i) > 0.0;
      snow_nonzero += th::t_efsw(j, i) > 0.0;
    }
  EXPECT_GT(rain_nonzero, 0);
  EXPECT_GT(snow_nonzero, 0);
  // the fourth droplet bin is the first one above 3 um
  bool any = false;
  for (int j = 1; j <= 100; ++j) any = any || th::t_efrw(j, 4) > 0.0;
  EXPECT_TRUE(any);
}

// The rain fall speed that both the efficiencies and the collection sums read: the quartic
// -0.1021 + 4932 D - 955100 D^2 + 7.934e7 D^3 - 2.362e9 D^4, evaluated by hand.
TEST(ThompsonRainSpeed, QuarticAtKnownDiameters) {
  struct Case {
    double D, v;
  };
  const Case cases[] = {{5.0e-4, 2.134894875}, {1.0e-3, 3.951778}, {2.0e-3, 6.538428}};
  for (const Case& c : cases) EXPECT_NEAR(th::rain_speed(c.D), c.v, 1.0e-6 * c.v) << c.D;
}

TEST(ThompsonEfficiency, SnowZeroWhereDropletExceedsAQuarterOfTheMeltedDiameter) {
  build_small_tables();
  for (int j = 1; j <= 100; ++j) {
    const double De = std::pow(0.069f * (th::ds(j) * th::ds(j)) / 523.5988f,
                               static_cast<double>(th::obmr));
    for (int i = 1; i <= 100; ++i)
      if (th::dc(i) > 0.25 * De) {
        EXPECT_EQ(th::t_efsw(j, i), 0.0) << j << " " << i;
      }
  }
}

TEST(ThompsonEfficiency, StoringRule) {
  const double cases[][2] = {{1.2, static_cast<double>(0.95f)},
                             {0.95, static_cast<double>(0.95f)},
                             {0.5, static_cast<double>(0.5f)},
                             {0.0, 0.0},
                             {-0.3, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(th::store_efficiency(c[0]), c[1]) << c[0];
}

// ---- freezing

TEST(ThompsonFreezing, AtTheColdestIndexEveryDropFreezesDownToTheContent) {
  build_small_tables();
  double nr[100], lamr = 0.0;
  for (int j = 1; j <= 37; ++j)
    for (int i = 1; i <= 37; ++i) {
      th::rain_distribution(i, j, lamr, nr);
      const double r = th::r_r(i);
      double im = 0, in = 0, gm = 0, gn = 0;
      for (int n = 100; n >= 1; --n) {
        const double m = 523.5988f * (th::dr(n) * th::dr(n) * th::dr(n));
        if (m < th::xm0g) {
          in += nr[n - 1];
          im += nr[n - 1] * m;
        } else {
          gn += nr[n - 1];
          gm += nr[n - 1] * m;
        }
        if (im + gm >= r) break;
      }
      EXPECT_EQ(th::tpi_qrfz(i, j, 45), im);
      EXPECT_EQ(th::tni_qrfz(i, j, 45), in);
      EXPECT_EQ(th::tpg_qrfz(i, j, 45), gm);
      EXPECT_EQ(th::tnr_qrfz(i, j, 45), gn);
    }
}

TEST(ThompsonFreezing, GraupelPairHoldsOnlyDropsOfAtLeastTheSmallestGraupelMass) {
  build_small_tables();
  const double xm0g = th::xm0g;
  int graupel = 0, ice = 0;
  for (int f = 1; f <= 45; ++f)
    for (int j = 1; j <= 37; ++j)
      for (int i = 1; i <= 37; ++i) {
        // the mean mass of the drops of each pair lies on its side of xm0g
        if (th::tnr_qrfz(i, j, f) > 0.0) {
          EXPECT_GE(th::tpg_qrfz(i, j, f) / th::tnr_qrfz(i, j, f), xm0g * (1 - 1e-12));
          ++graupel;
        }
        if (th::tni_qrfz(i, j, f) > 0.0) {
          EXPECT_LT(th::tpi_qrfz(i, j, f) / th::tni_qrfz(i, j, f), xm0g);
          ++ice;
        }
        // the frozen mass passes the content by at most the last bin summed
        EXPECT_LT(th::tpi_qrfz(i, j, f) + th::tpg_qrfz(i, j, f), 2.0 * th::r_r(i));
      }
  EXPECT_GT(graupel, 0);
  EXPECT_GT(ice, 0);
}

TEST(ThompsonFreezing, CloudWaterFreezesAndStopsAtTheContent) {
  build_small_tables();
  for (int i = 1; i <= 37; ++i) {
    EXPECT_GT(th::tpi_qcfz(i, 1), 0.0);
    EXPECT_GT(th::tni_qcfz(i, 45), 0.0);
    // the frozen mass passes the content by at most the last bin summed
    EXPECT_LT(th::tpi_qcfz(i, 45), 2.0 * th::r_c(i));
  }
}

// ---- cloud ice into snow

TEST(ThompsonCloudIce, ThreeCases) {
  build_small_tables();
  // few large crystals: mean diameter above 1 mm, all of it snow-sized
  EXPECT_EQ(th::tpi_ide(64, 1), 0.0);
  EXPECT_EQ(th::tps_iaus(64, 1), static_cast<double>(th::r_i(64)));
  EXPECT_EQ(th::tni_iaus(64, 1), static_cast<double>(th::nt_i(1)));
  // many tiny crystals: mean diameter below the smallest ice
  EXPECT_EQ(th::tpi_ide(1, 55), 1.0);
  EXPECT_EQ(th::tps_iaus(1, 55), 0.0);
  EXPECT_EQ(th::tni_iaus(1, 55), 0.0);
  // in between: P(2, 2e-4 lambda), falling as the crystals grow
  int between = 0;
  for (int n = 1; n <= 55; ++n)
    for (int m = 1; m <= 64; ++m) {
      const float q = th::r_i(m), N = th::nt_i(n);
      const float lam = std::pow(466.00293f * th::cig(2) * th::oig1 * N / q, th::obmi);
      const float dm = static_cast<float>(4.0 / lam);
      if (dm > 1.0e-3f || dm < th::d0i) continue;
      ++between;
      EXPECT_EQ(th::tpi_ide(m, n), static_cast<double>(th::gammp(2.0f, 2.0e-4f * lam)));
      EXPECT_GE(th::tpi_ide(m, n), 0.0);
      EXPECT_LE(th::tpi_ide(m, n), 1.0);
      if (m > 1) {
        EXPECT_LE(th::tpi_ide(m, n), th::tpi_ide(m - 1, n));  // more mass, larger
      }
      EXPECT_LE(th::tps_iaus(m, n), static_cast<double>(q) * 1.0000001);
    }
  EXPECT_GT(between, 100);
}

// ---- collection sums: a few rain indices by the fast builder against the plain loops

namespace {
// first, middle and last rain index, and two with other slopes of the rain distribution
const std::vector<int> kms = {0, 300, 684, 700, th::nkm - 1};

void build_some_collection() {
  static const bool done = [] {
    build_small_tables();
    for (int km : kms) {
      th::qr_acr_qg_range(km, km + 1);
      th::qr_acr_qs_range(km, km + 1);
    }
    return true;
  }();
  (void)done;
}
}  // namespace

TEST(ThompsonCollection, FastSumsEqualThePlainLoopsBitForBit) {
  build_some_collection();
  double ref[10];
  for (int km : kms) {
    const int ir = km / 37 + 1, in = km % 37 + 1;
    for (int jg = 1; jg <= 28; jg += 3)
      for (int ig = 1; ig <= 28; ig += (ig < 26 ? 5 : 1)) {
        th::qr_acr_qg_entry(km, jg, ig, ref);
        EXPECT_TRUE(same_bits(th::tcg_racg(ig, jg, in, ir), ref[0])) << km << " " << jg << " " << ig;
        EXPECT_TRUE(same_bits(th::tmr_racg(ig, jg, in, ir), ref[1]));
        EXPECT_TRUE(same_bits(th::tcr_gacr(ig, jg, in, ir), ref[2]));
        EXPECT_TRUE(same_bits(th::tnr_racg(ig, jg, in, ir), ref[3]));
        EXPECT_TRUE(same_bits(th::tnr_gacr(ig, jg, in, ir), ref[4]));
      }
    for (int it = 1; it <= 9; it += 4)
      for (int js = 1; js <= 28; js += 9) {
        th::qr_acr_qs_entry(km, it, js, ref);
        const double got[10] = {
            th::tcs_racs1(js, it, in, ir), th::tmr_racs1(js, it, in, ir),
            th::tmr_racs2(js, it, in, ir), th::tcr_sacr1(js, it, in, ir),
            th::tms_sacr1(js, it, in, ir), th::tcr_sacr2(js, it, in, ir),
            th::tnr_racs1(js, it, in, ir), th::tnr_racs2(js, it, in, ir),
            th::tnr_sacr1(js, it, in, ir), th::tnr_sacr2(js, it, in, ir)};
        for (int t = 0; t < 10; ++t)
          EXPECT_TRUE(same_bits(got[t], ref[t])) << km << " " << it << " " << js << " table " << t;
      }
  }
}

TEST(ThompsonCollection, RainLimitsAndBothSets) {
  build_some_collection();
  bool set1 = false, set2 = false;
  for (int km : kms) {
    const int ir = km / 37 + 1, in = km % 37 + 1;
    const double r = th::r_r(ir);
    for (int jg = 1; jg <= 28; ++jg)
      for (int ig = 1; ig <= 28; ++ig) {
        EXPECT_LE(th::tmr_racg(ig, jg, in, ir), r);
        EXPECT_GE(th::tnr_racg(ig, jg, in, ir), 0.0);
        EXPECT_GE(th::tnr_gacr(ig, jg, in, ir), 0.0);
      }
    for (int it = 1; it <= 9; ++it)
      for (int js = 1; js <= 28; ++js) {
        EXPECT_LE(th::tmr_racs1(js, it, in, ir), r);
        set1 = set1 || th::tnr_racs1(js, it, in, ir) > 0.0;
        set2 = set2 || th::tnr_racs2(js, it, in, ir) > 0.0 || th::tnr_sacr2(js, it, in, ir) > 0.0;
      }
  }
  EXPECT_TRUE(set1);
  EXPECT_TRUE(set2);
}

// Entries against sums written independently from the distributions, fall speeds, masses and
// sweep-out areas (tests/unit/expected/thompson_collect.py, which rounds the 4-byte steps as
// the scheme does). They agree to 6e-8 of the value: the 4-byte slopes and gamma constants
// inside the exponentials (one ulp of the 4-byte snow moment fit alone moves an entry by
// 1e-6). The exact zeros (no drop heavier than 1.5 snow particles is overtaken by snow)
// stay zero.
TEST(ThompsonCollection, EntriesMatchAnIndependentSum) {
  build_some_collection();
  struct Entry {
    int km, j, i;
    double v[10];
  };
  // km, graupel content bin jg, intercept bin ig; tcg_racg, tmr_racg, tcr_gacr, tnr_racg,
  // tnr_gacr
  const Entry qg[] = {
      {0, 10, 10, {6.944355150e-10, 1.435056272e-10, 6.049520044e-11, 1.019159111e-03, 1.297260546e-02}},
      {300, 3, 25, {4.383623150e-09, 9.924698714e-09, 1.206719556e-11, 6.228637380e-02, 1.231693260e-02}},
      {684, 28, 1, {8.009663766e-08, 6.970544264e-09, 1.287137820e-06, 3.272306403e-02, 1.341227510e+02}},
      {700, 15, 8, {6.230338766e-09, 5.809597815e-10, 8.733388212e-08, 4.963691509e-02, 1.164017619e+02}},
      {1368, 5, 28, {8.298606075e-06, 1.227384254e-05, 3.629919448e-08, 1.151748996e+02, 3.806877012e+01}},
  };
  // km, temperature bin it, snow content bin js; tcs_racs1, tmr_racs1, tmr_racs2, tcr_sacr1,
  // tms_sacr1, tcr_sacr2, tnr_racs1, tnr_racs2, tnr_sacr1, tnr_sacr2
  const Entry qs[] = {
      {0, 1, 10, {5.253843534e-10, 4.013419911e-09, 6.434705306e-10, 0.000000000e+00, 0.000000000e+00, 1.012742031e-10, 2.128325715e-02, 1.077064194e-02, 0.000000000e+00, 6.744975650e-02}},
      {300, 7, 3, {1.780280556e-09, 4.554953402e-08, 2.875403292e-10, 0.000000000e+00, 0.000000000e+00, 2.737683844e-11, 2.141763235e-01, 2.049576523e-02, 0.000000000e+00, 4.185772474e-02}},
      {684, 5, 28, {4.044402340e-06, 3.048286155e-05, 7.511973807e-06, 0.000000000e+00, 0.000000000e+00, 1.456003390e-06, 1.618358732e+02, 9.196717389e+01, 0.000000000e+00, 8.125868334e+02}},
      {700, 9, 1, {9.440339655e-10, 3.580374776e-09, 9.764556814e-10, 0.000000000e+00, 0.000000000e+00, 1.005611849e-09, 2.079031518e-01, 1.888655284e-01, 0.000000000e+00, 3.182693780e+00}},
      {1368, 3, 14, {2.346757213e-05, 1.759357281e-04, 3.501908668e-05, 0.000000000e+00, 0.000000000e+00, 6.050460168e-06, 9.279778524e+02, 5.029213124e+02, 0.000000000e+00, 3.693310963e+03}},
  };
  const double rel = 2e-7;
  for (const auto& e : qg) {
    const int ir = e.km / 37 + 1, in = e.km % 37 + 1;
    const double got[5] = {th::tcg_racg(e.i, e.j, in, ir), th::tmr_racg(e.i, e.j, in, ir),
                           th::tcr_gacr(e.i, e.j, in, ir), th::tnr_racg(e.i, e.j, in, ir),
                           th::tnr_gacr(e.i, e.j, in, ir)};
    for (int t = 0; t < 5; ++t)
      EXPECT_NEAR(got[t], e.v[t], rel * std::fabs(e.v[t]))
          << "rain-graupel km " << e.km << " jg " << e.j << " ig " << e.i << " table " << t;
  }
  for (const auto& e : qs) {
    const int ir = e.km / 37 + 1, in = e.km % 37 + 1;
    const int js = e.i, it = e.j;
    const double got[10] = {
        th::tcs_racs1(js, it, in, ir), th::tmr_racs1(js, it, in, ir),
        th::tmr_racs2(js, it, in, ir), th::tcr_sacr1(js, it, in, ir),
        th::tms_sacr1(js, it, in, ir), th::tcr_sacr2(js, it, in, ir),
        th::tnr_racs1(js, it, in, ir), th::tnr_racs2(js, it, in, ir),
        th::tnr_sacr1(js, it, in, ir), th::tnr_sacr2(js, it, in, ir)};
    for (int t = 0; t < 10; ++t)
      EXPECT_NEAR(got[t], e.v[t], rel * std::fabs(e.v[t]))
          << "rain-snow km " << e.km << " it " << it << " js " << js << " table " << t;
  }
}

// Freezing and cloud-ice entries against sums written independently from the freezing
// probability, the rain, droplet and ice distributions (tests/unit/expected/thompson_freeze.py).
// Rain (30, 37, 40) stops at its content; ice (50, 10) and (63, 2) are all snow-sized, (5, 50)
// all below it. Rain agrees to 1e-7 of the value, ice to 4e-7 and cloud water to 2.4e-6: a few
// ulps of their 4-byte slopes (raised to the seventh power for the droplets) inside the
// exponentials.
TEST(ThompsonFreezing, EntriesMatchAnIndependentSum) {
  build_small_tables();
  const double rel = 1e-6;
  struct Rain {
    int i, j, f;
    double v[4];  // tpi_qrfz, tni_qrfz, tpg_qrfz, tnr_qrfz
  } rain[] = {
      {19, 19, 10, {1.830521756e-14, 8.766088963e-06, 2.056264116e-11, 1.286015505e-04}},
      {27, 10, 20, {9.591213577e-11, 4.211251331e-02, 9.417810895e-05, 2.563702778e+01}},
      {10, 28, 5, {8.570118465e-17, 6.071456593e-08, 3.497870626e-16, 2.830321266e-08}},
      {37, 1, 30, {1.311508367e-07, 6.523055239e+01, 5.148609353e-03, 1.118209586e+03}},
      {30, 37, 40, {4.304003815e-04, 4.642152192e+05, 2.564392902e-03, 1.319622114e+05}},
  };
  for (const Rain& e : rain) {
    const double got[4] = {th::tpi_qrfz(e.i, e.j, e.f), th::tni_qrfz(e.i, e.j, e.f),
                           th::tpg_qrfz(e.i, e.j, e.f), th::tnr_qrfz(e.i, e.j, e.f)};
    for (int t = 0; t < 4; ++t)
      EXPECT_NEAR(got[t], e.v[t], rel * e.v[t]) << e.i << " " << e.j << " " << e.f << " table " << t;
  }
  struct Cloud {
    int i, f;
    double v[2];  // tpi_qcfz, tni_qcfz
  } cloud[] = {
      {28, 20, {3.171592484e-10, 3.027430287e+01}},
      {19, 35, {9.380046633e-06, 9.417206782e+06}},
      {37, 10, {1.346872281e-12, 1.361147869e-02}},
  };
  for (const Cloud& e : cloud) {
    EXPECT_NEAR(th::tpi_qcfz(e.i, e.f), e.v[0], 5.0 * rel * e.v[0]) << e.i << " " << e.f;
    EXPECT_NEAR(th::tni_qcfz(e.i, e.f), e.v[1], 5.0 * rel * e.v[1]) << e.i << " " << e.f;
  }
  struct Ice {
    int m, n;
    double v[3];  // tps_iaus, tni_iaus, tpi_ide
  } ice[] = {
      {40, 20, {2.957575084e-06, 6.974707243e+01, 2.782195533e-01}},
      {50, 10, {4.999999874e-05, 1.000000000e+01, 0.000000000e+00}},
      {55, 30, {6.244183327e-05, 1.212784324e+03, 2.185618655e-01}},
      {63, 2, {8.999999845e-04, 2.000000000e+00, 0.000000000e+00}},
      {5, 50, {0.000000000e+00, 0.000000000e+00, 1.000000000e+00}},
  };
  for (const Ice& e : ice) {
    EXPECT_NEAR(th::tps_iaus(e.m, e.n), e.v[0], rel * e.v[0]) << e.m << " " << e.n;
    EXPECT_NEAR(th::tni_iaus(e.m, e.n), e.v[1], rel * e.v[1]) << e.m << " " << e.n;
    EXPECT_NEAR(th::tpi_ide(e.m, e.n), e.v[2], rel * e.v[2] + 1e-9) << e.m << " " << e.n;
  }
}
