// Absorption tables, start-up constants, ozone profile and solar geometry of the radiation.
#include <gtest/gtest.h>

#include <cmath>

#include "radiation/rad_schemes.hpp"
#include "radiation/rad_tables.hpp"
#include "radiation/radiation.hpp"

namespace ko5 {
namespace {

// Each date tells whether the century rule is applied: 1 March is day 31 + 29 + 1 = 61 in 2000,
// but 31 + 28 + 1 = 60 in 1900 and 2100, which are not leap years.
TEST(RadCalendar, JuldayGregorian) {
  struct C {
    int y, m, d, want;
  } cases[] = {{2000, 3, 1, 61}, {1900, 3, 1, 60}, {2001, 1, 1, 1},  {2004, 12, 31, 366},
               {2003, 12, 31, 365}, {2000, 2, 29, 60}, {2100, 3, 1, 60}, {2024, 6, 21, 173}};
  for (const C& c : cases) EXPECT_EQ(julday(c.y, c.m, c.d), c.want) << c.y << "-" << c.m;
}

// The year length kept in radzen follows a simpler rule than julday: 1900 and 2100 count 366 days
// here, although julday gives them no 29 February. Making the two agree would break this test.
TEST(RadStartup, DaysInYearByFourYearRuleAndStartHour) {
  initrad(1, 1900, 3, 1, 6, 30, 36, 60, 1, 1, 3);
  EXPECT_EQ(radzen.dpy, 366.0f);
  // Start hour as a decimal: 6 + 30/60 + 36/3600 = 6.51.
  EXPECT_FLOAT_EQ(radzen.hour0, 6.51f);
  // every fourth year has 366 days, centuries included
  struct Year {
    int year;
    float days;
  } years[] = {{2000, 366.0f}, {2002, 365.0f}, {2004, 366.0f}, {2010, 365.0f}, {2100, 366.0f}};
  for (const Year& y : years) {
    initrad(1, y.year, 3, 1, 0, 0, 0, 60, 1, 1, 3);
    EXPECT_EQ(radzen.dpy, y.days) << y.year;
  }
  initrad(1, 2001, 3, 1, 0, 0, 0, 60, 1, 1, 3);
  EXPECT_EQ(radzen.dpy, 365.0f);
  EXPECT_EQ(radzen.iprt, 1);
  EXPECT_EQ(radzen.jprt, 1);
  EXPECT_EQ(radzen.pi2, 6.2831855f);
}

// Stored absorptance in [0, 1], non-decreasing in amount and in pressure.
template <int NW>
void check_absorptance(const float (&t)[NW][rad_npres], const char* name) {
  for (int j = 0; j < NW; ++j)
    for (int i = 0; i < rad_npres; ++i) {
      const float a = t[j][i];
      ASSERT_GE(a, 0.0f) << name << " " << j << " " << i;
      ASSERT_LE(a, 1.0f) << name << " " << j << " " << i;
      // The first amount row and the first pressure column have no lower neighbour, so the
      // comparisons begin at index 1. Equal neighbours pass, which saturated nodes at absorptance
      // 1 need. A failed ASSERT leaves only this helper, and the caller goes on to its next table.
      if (j > 0) {
        ASSERT_GE(a, t[j - 1][i]) << name << " amount " << j << " " << i;
      }
      if (i > 0) {
        ASSERT_GE(a, t[j][i - 1]) << name << " pressure " << j << " " << i;
      }
    }
}

TEST(RadTables, AbsorptanceBoundedAndMonotone) {
  // The second index picks the coefficient. Only coefficient 0 is an absorptance; 1 and 2 are
  // temperature terms, which may be negative and so cannot go through this check.
  for (int b = 0; b < 3; ++b) check_absorptance(radtab001_data[b][0], "h2o");
  check_absorptance(radtab002_data[0], "co2");
  check_absorptance(radtab003_data[0], "o3");
}

TEST(RadTables, CompletionTransmittanceAndReplicas) {
  // Completion reads the stored tables and writes separate ones: coefficient 0 becomes 1 minus the
  // absorptance, the temperature terms keep their values. ViewPointsAtCompletedTables calls it
  // again in the same process, so a repeated call must not invert the values a second time.
  complete_rad_tables();
  // The largest amount at the highest pressure is stored as exactly 1, so the transmittance is
  // exactly 0 and can be compared without a tolerance.
  EXPECT_EQ(radtab001[0][0][0][rad_nw_h2o - 1][rad_npres - 1], 0.0f);  // absorptance 1
  EXPECT_EQ(radtab001[1][0][0][5][7], 1.0f - radtab001_data[1][0][5][7]);
  EXPECT_EQ(radtab001[0][1][0][5][7], radtab001_data[0][1][5][7]);  // T2 as stored
  // The third index of a completed table selects a replica. The last one compared, 6, must equal
  // replica 0 bit for bit in all three coefficients.
  for (int t = 0; t < 3; ++t) {
    for (int b = 0; b < 3; ++b)
      for (int j = 0; j < rad_nw_h2o; ++j)
        for (int i = 0; i < rad_npres; ++i)
          ASSERT_EQ(radtab001[b][t][6][j][i], radtab001[b][t][0][j][i]);
    for (int j = 0; j < rad_nw_co2; ++j)
      for (int i = 0; i < rad_npres; ++i) ASSERT_EQ(radtab002[t][6][j][i], radtab002[t][0][j][i]);
    for (int j = 0; j < rad_nw_o3; ++j)
      for (int i = 0; i < rad_npres; ++i) ASSERT_EQ(radtab003[t][6][j][i], radtab003[t][0][j][i]);
  }
}

// Band-1 water-vapour absorptance at the nodes quoted for the scheme (1-based amount index 1,
// 16, 31 by pressure index 1, 13, 26), each within 2 %.
TEST(RadTables, WaterVapourBand1QuotedValues) {
  struct C {
    int j, i;
    float want;
  } cases[] = {{1, 1, 6.2e-5f},    {1, 13, 7.5e-5f},  {1, 26, 9.7e-5f},
               {16, 1, 0.00323f},  {16, 13, 0.0256f}, {16, 26, 0.3321f},
               {31, 1, 0.2373f},   {31, 13, 0.9364f}, {31, 26, 1.0f}};
  for (const C& c : cases) {
    const float a = radtab001_data[0][0][c.j - 1][c.i - 1];
    // The tolerance scales with the value because the nodes span four decades: 1.2e-6 at the first
    // node, 0.02 at the last.
    EXPECT_NEAR(a, c.want, 0.02f * c.want) << "amount " << c.j << " pressure " << c.i;
  }
  // The 2 % above is not enough for this node: the zero transmittance expected of the completed
  // table needs an exact 1.
  EXPECT_EQ(radtab001_data[0][0][30][25], 1.0f);
}

// The linear temperature coefficient follows the k-distribution's aw > 0 of the three bands:
// warmer paths absorb more, d transmittance / dT < 0, wherever the absorptance is partial.
TEST(RadTables, TemperatureCoefficientSign) {
  for (int b = 0; b < 3; ++b)
    for (int j = 9; j < rad_nw_h2o; ++j)
      for (int i = 0; i < rad_npres; ++i) {
        const float a = radtab001_data[b][0][j][i];
        // Near absorptance 0 or 1 a temperature change has almost nothing left to alter, so the
        // sign is required only between 0.01 and 0.99.
        if (a > 0.01f && a < 0.99f) {
          EXPECT_LT(radtab001_data[b][1][j][i], 0.0f) << b << " " << j << " " << i;
        }
      }
}

// Zero-based indices of ratio, optical thickness and cosine, with the cosine running fastest:
// strides 99, 11 and 1. The last direct entry is (10 * 9 + 8) * 11 + 10 = 1088. The kernels'
// scale_direct test fills its table in the same order.
float dir(int ir, int it, int ic) { return radtab004[(ir * 9 + it) * 11 + ic]; }
// The diffuse factors follow the direct ones in the same array and have no cosine axis, so the
// ratio stride is 9.
float dif(int ir, int it) { return radtab004[rad_ndir + ir * 9 + it]; }

TEST(RadTables, OverlapScalingEnds) {
  // Ratio 0 must give factor 0 and ratio 1 factor 1 exactly, whatever the thickness or cosine, so
  // the scaling leaves those two ends unchanged.
  for (int it = 0; it < 9; ++it) {
    for (int ic = 0; ic < 11; ++ic) {
      EXPECT_EQ(dir(0, it, ic), 0.0f);
      EXPECT_EQ(dir(10, it, ic), 1.0f);
    }
    EXPECT_EQ(dif(0, it), 0.0f);
    EXPECT_EQ(dif(10, it), 1.0f);
  }
  for (float v : radtab004) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

// Factors at ratio 0.5 quoted for the scheme, each within 2 %: direct beam at tau 0.125 (cosz
// 0 and 1) and tau 32 (cosz 0); diffuse at tau 0.125 and 32.
TEST(RadTables, OverlapScalingQuotedValues) {
  // Ratio index 5 is 0.5; thickness index 0 is tau 0.125 and 8 is tau 32; cosine index 10 is cosz
  // 1.
  EXPECT_NEAR(dir(5, 0, 0), 0.442f, 0.02f * 0.442f);
  EXPECT_NEAR(dir(5, 0, 10), 0.5f, 0.02f * 0.5f);
  EXPECT_NEAR(dir(5, 8, 0), 0.302f, 0.02f * 0.302f);
  EXPECT_NEAR(dif(5, 0), 0.497f, 0.02f * 0.497f);
  EXPECT_NEAR(dif(5, 8), 0.284f, 0.02f * 0.284f);
  for (int it = 1; it < 9; ++it) EXPECT_LE(dif(5, it), dif(5, it - 1));  // falls with tau
}

TEST(RadTables, SolarCo2QuotedValues) {
  const float row1[4] = {0.9923f, 0.9922f, 0.9921f, 0.992f};
  const float row2[3] = {0.9876f, 0.9876f, 0.9875f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(radtab005[0][i], row1[i], 0.002f) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(radtab005[1][i], row2[i], 0.002f) << i;
  // Along both axes the factor may stay level or fall, but it must remain above 0 and not exceed
  // 1.
  for (int j = 0; j < 19; ++j)
    for (int i = 0; i < 22; ++i) {
      ASSERT_GT(radtab005[j][i], 0.0f);
      ASSERT_LE(radtab005[j][i], 1.0f);
      if (i > 0) {
        ASSERT_LE(radtab005[j][i], radtab005[j][i - 1]);
      }
      if (j > 0) {
        ASSERT_LE(radtab005[j][i], radtab005[j - 1][i]);
      }
    }
}

TEST(RadTables, ViewPointsAtCompletedTables) {
  complete_rad_tables();
  const RadTableView v = rad_table_view();
  EXPECT_EQ(v.h2o[0].namount, 31);
  EXPECT_EQ(v.co2.namount, 24);
  EXPECT_EQ(v.o3.namount, 21);
  // w1 is the log10 of the first amount node, the origin from which tablup counts its amount
  // coordinate. A wrong value would shift every look-up along the amount axis.
  EXPECT_EQ(v.h2o[0].w1, -8.0f);
  EXPECT_EQ(v.co2.w1, -4.0f);
  EXPECT_EQ(v.o3.w1, -6.0f);
  // The view is flat with 26 pressures per amount: 30 * 26 + 25 is amount 31 at pressure 26, the
  // node whose transmittance is 0.
  EXPECT_EQ(v.h2o[0].t1[30 * 26 + 25], 0.0f);
  EXPECT_EQ(v.h2o[2].t2[3 * 26 + 4], radtab001_data[2][1][3][4]);
  EXPECT_EQ(v.dif, v.dir + rad_ndir);
  // A row of the solar CO2 table has 22 entries, so flat index 22 is the start of the second row.
  EXPECT_EQ(v.co2sw[22], radtab005[1][0]);
}

// The result is a 1-based interval number held within 1 to n - 1, so values outside the nodes use
// the end intervals: 0.0 gives 1 and 9.0 gives 4. A value on a node may fall to either neighbour
// (2.0 gives 1, 3.0 gives 3); the spline is continuous there, so both give the same value.
TEST(RadOzone, SearchEndsAndInterior) {
  const float x[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  struct C {
    float xv;
    int want;
  } cases[] = {{0.0f, 1}, {2.0f, 1}, {2.5f, 2}, {3.0f, 3}, {3.9f, 3}, {4.0f, 4}, {9.0f, 4}};
  for (const C& c : cases) EXPECT_EQ(spline_search(c.xv, x, 5), c.want) << c.xv;
}

TEST(RadOzone, SplineThroughNodesAndExactForCubics) {
  float d2y[rad_no3];
  // The second derivatives must be computed before spline_value can be called, and from the same
  // nodes and values.
  spline_coeff(rad_no3, rad_o3_pa, rad_o3_oa, d2y, 4);
  for (int n = 0; n < rad_no3; ++n)
    EXPECT_NEAR(spline_value(rad_no3, rad_o3_pa, rad_o3_oa, d2y, rad_o3_pa[n]), rad_o3_oa[n],
                1e-4f * rad_o3_oa[n])
        << n;
  // end condition 4 reproduces a cubic exactly
  const float x[6] = {0.0f, 1.0f, 2.5f, 3.0f, 4.0f, 6.0f};
  float y[6], d2[6];
  auto f = [](float t) { return 1.0f + t * (0.5f + t * (-0.25f + 0.125f * t)); };
  for (int n = 0; n < 6; ++n) y[n] = f(x[n]);
  spline_coeff(6, x, y, d2, 4);
  // 6.5 lies beyond the last node and checks that the end cubic is continued outward: f(6.5) =
  // 28.0156.
  for (float t : {0.3f, 1.7f, 2.8f, 5.0f, 6.5f})
    EXPECT_NEAR(spline_value(6, x, y, d2, t), f(t), 2e-4f) << t;
}

// Quartic data y = x^4 on the same nodes: the end slopes of the cubics through the first and
// last four nodes are 7.5 and 843 (closed form), the spline between the nodes against
// tests/unit/expected/rad_ozone_spline.py. 4-byte elimination leaves 1.3e-7 of the values; a
// slope from another four nodes at either end moves a value by 0.3 or more.
TEST(RadOzone, SplineOfAQuarticFromItsEndCubics) {
  const float x[6] = {0.0f, 1.0f, 2.5f, 3.0f, 4.0f, 6.0f};
  float y[6], d2[6];
  for (int n = 0; n < 6; ++n) y[n] = x[n] * x[n] * x[n] * x[n];
  // A spline cannot reproduce a quartic, so x^4 itself is not the reference: at 0.3 it is 0.0081
  // against 1.2456 from the spline. The end slopes come from x^4 minus the product of the four
  // node distances: 0 + 1 * 2.5 * 3 = 7.5 at x = 0, and 864 - 3.5 * 3 * 2 = 843 at x = 6.
  spline_coeff(6, x, y, d2, 4);
  struct Point {
    float t;
    double v;
  } points[] = {{0.3f, 1.245604712}, {1.7f, 7.282597731}, {2.8f, 61.583287958},
                {5.0f, 629.954842932}, {5.8f, 1134.972748691}};
  for (const Point& p : points)
    EXPECT_NEAR(spline_value(6, x, y, d2, p.t), p.v, 1.0e-5 * std::fabs(p.v) + 1.0e-5) << p.t;
}

TEST(RadOzone, Fito3UpsideDownOnBasePressures) {
  const int nk = 4;
  Field3 prs0, o3;
  prs0.allocate({Bounds{0, 3}, Bounds{0, 2}, Bounds{0, nk + 1}});
  o3.allocate({Bounds{1, 2}, Bounds{1, 1}, Bounds{0, nk + 1}});
  const float pk[nk + 2] = {101500.0f, 100111.0f, 85000.0f, 50000.0f, 20000.0f, 5000.0f};
  for (int k = 0; k <= nk + 1; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 3; ++i) prs0(i, j, k) = pk[k];
  // A level that fito3 failed to write would keep this value and fail the comparison below.
  o3.fill(1e-6f);
  fito3(2, 1, nk + 2, prs0, o3);
  float d2y[rad_no3];
  spline_coeff(rad_no3, rad_o3_pa, rad_o3_oa, d2y, 4);
  // Pressure level k lands in ozone level nk + 1 - k, so index 0 holds the lowest pressure: 5000
  // Pa at k = 5 goes to 0. The factor 0.01 turns Pa into the table's hPa, and the exact comparison
  // depends on the same 4-byte product.
  for (int k = 0; k <= nk + 1; ++k)
    for (int i = 1; i <= 2; ++i)
      EXPECT_EQ(o3(i, 1, nk + 1 - k),
                spline_value(rad_no3, rad_o3_pa, rad_o3_oa, d2y, 0.01f * pk[k]));
  EXPECT_NEAR(o3(1, 1, nk), 5.05e-8f, 1e-10f);  // level 1 at 1001.11 hPa
  EXPECT_GT(o3(1, 1, nk + 1), 0.0f);           // level 0 below the table: end cubic
  EXPECT_LT(o3(1, 1, nk + 1), 5.2e-8f);
  EXPECT_GT(o3(1, 1, 0), 4.23e-6f);  // level nk + 1 at 50 hPa, between the 53.1 and
  EXPECT_LT(o3(1, 1, 0), 5.76e-6f);  // 37.855 hPa nodes
}

TEST(RadSun, DeclinationAtSolsticesAndEquinox) {
  EXPECT_NEAR(solar_position(2000, 6, 21, 12, 0).dec * 57.29578f, 23.44f, 0.05f);
  EXPECT_NEAR(solar_position(2000, 12, 21, 12, 0).dec * 57.29578f, -23.44f, 0.05f);
  // The declination changes by about 0.4 degrees a day near the equinox, hence a wider tolerance
  // than at the solstices.
  EXPECT_NEAR(solar_position(2000, 3, 20, 12, 0).dec * 57.29578f, 0.0f, 0.5f);
  const SolarPosition far = solar_position(1950, 6, 21, 12, 0);
  EXPECT_NEAR(far.dec * 57.29578f, 23.44f, 0.1f);
  EXPECT_GE(far.meanlon, 0.0f);
  EXPECT_LE(far.meanlon, 360.0f);
}

struct Sun {
  float cosz[6], coszs[6], dist[6], elev = 0, azim = 0;
};
// Runs initrad first, so that radzen holds the year length and start hour of this date, then
// zenangl for 3 by 2 columns that share one latitude and longitude.
Sun run(float lat, float lon, int y, int mo, int d, int h, float rtime) {
  initrad(1, y, mo, d, h, 0, 0, julday(y, mo, d), 3, 2, 3);
  Sun s;
  zenangl(3, 2, s.cosz, s.coszs, s.dist, s.elev, s.azim, 10.0f, rtime, lat, lon, y, mo, d, h, 0,
          julday(y, mo, d));
  return s;
}

TEST(RadSun, NoonOverheadAtTropicInJune) {
  const Sun s = run(23.44f, 0.0f, 2000, 6, 21, 12, 10.0f);
  for (int n = 0; n < 6; ++n) {
    EXPECT_GT(s.cosz[n], 0.999f);
    EXPECT_EQ(s.coszs[n], s.cosz[n]);  // flat
    EXPECT_EQ(s.cosz[n], s.cosz[0]);   // one latitude and longitude
  }
  EXPECT_NEAR(s.elev, 1.5707964f - std::acos(s.cosz[0]), 1e-6f);
  // Day angle 2 pi (173 - 1) / 366 = 2.953, with 366 days for the year 2000. The series then gives
  // about 0.967, below 1 because the Earth is near its farthest point from the sun in June.
  const float th = 6.2831855f * (173.0f - 1.0f) / 366.0f;
  EXPECT_FLOAT_EQ(s.dist[0], 1.00011f + 0.034221f * std::cos(th) + 0.00128f * std::sin(th) +
                                 0.000719f * std::cos(2.0f * th) + 0.000077f * std::sin(2.0f * th));
}

TEST(RadSun, NightAndAzimuthByHalfDay) {
  // The sun below the horizon gives exactly 0, not a negative cosine.
  EXPECT_EQ(run(40.0f, 0.0f, 2001, 3, 21, 0, 10.0f).cosz[0], 0.0f);  // midnight
  const Sun am = run(40.0f, 0.0f, 2001, 3, 21, 9, 10.0f);
  const Sun pm = run(40.0f, 0.0f, 2001, 3, 21, 15, 10.0f);
  EXPECT_GT(am.cosz[0], 0.3f);
  EXPECT_LT(am.azim, 3.1415927f);   // east of south
  EXPECT_GT(pm.azim, 3.1415927f);   // west of south, counted clockwise from north
  // Three hours before and after noon the azimuths mirror each other about south, so they add up
  // to nearly 2 pi.
  EXPECT_NEAR(am.azim + pm.azim, 6.2831855f, 0.1f);  // symmetric but for the equation of time
}

TEST(RadSun, WesternLongitudeWrapsToPreviousDay) {
  // local hour -6.67 at the first radiation time: day jday - 1 = 0 for 1 January
  const Sun s = run(30.0f, -100.0f, 2001, 1, 1, 0, 10.0f);
  // -100 degrees is -6.67 h, so hour 0 becomes 17.33 of the day before. That day enters the angle
  // as 0, not as day 365 of 2000, and the divisor stays at the 365 days of 2001.
  const float th = 6.2831855f * (0.0f - 1.0f) / 365.0f;
  EXPECT_FLOAT_EQ(s.dist[0], 1.00011f + 0.034221f * std::cos(th) + 0.00128f * std::sin(th) +
                                 0.000719f * std::cos(2.0f * th) + 0.000077f * std::sin(2.0f * th));
  EXPECT_EQ(s.cosz[0], 0.0f);  // 17:20 local in January at 30 N: after sunset
  const Sun e = run(30.0f, -100.0f, 2001, 1, 1, 22, 10.0f);  // 15:20 local, same day
  EXPECT_GT(e.cosz[0], 0.2f);
}

// Offsets are 1-based, in units of one horizontal slice (b = 6) and one full volume (M = 30).
TEST(RadWork, LayoutOffsets) {
  const long b = 6, M = 5 * b;  // 3 x 2 columns, 5 levels
  const RadWorkLayout w = rad_work_layout(3, 2, 5);
  const long ir2[6] = {b + 1, 2 * b + 1, 3 * b + 1, 4 * b + 1, 10 * b + 1, 13 * b + 1};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(w.ir2dcmn[n], ir2[n]);
  EXPECT_EQ(w.ir3dcmn[0], 25 * b + 1);
  EXPECT_EQ(w.ir3dcmn[14], 25 * b + 1 + 14 * M);
  // One horizontal slice lies between these volumes: the one at 571 ends at 600, and the next
  // starts at 607, not 601.
  EXPECT_EQ(w.ir3dcmn[15], 26 * b + 15 * M + 1);
  EXPECT_EQ(w.ir4dcmn[1], 27 * b + 22 * M + 1);
  EXPECT_EQ(w.ir5dcmn[0], 27 * b + 25 * M + 1);
  EXPECT_EQ(w.so2dcmn[3], 4 * b + 1);
  EXPECT_EQ(w.so2dcmn[4], 7 * b + 1);
  EXPECT_EQ(w.so2dcmn[22], 25 * b + 1);
  EXPECT_EQ(w.so3dcmn[13], 26 * b + 1 + 13 * M);
  // U = 577 is the first element after the volume of so3dcmn[13], which starts at 547 and takes
  // 30.
  const long U = 26 * b + 14 * M + 1;
  EXPECT_EQ(w.so4dcmn[4], U + 8 * M);
  EXPECT_EQ(w.so5dcmn[0], U + 10 * M);
  EXPECT_EQ(w.so5dcmn[4], U + 26 * M);
  // setradwrk stores the same layout in the global radwrk; the last offset, the sum of all sizes
  // before it, stands for the rest.
  setradwrk(3, 2, 5);
  EXPECT_EQ(radwrk.so5dcmn[4], w.so5dcmn[4]);
}

}  // namespace
}  // namespace ko5
