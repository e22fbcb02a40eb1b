// Goddard 3-ice scheme: the constant records word by word (graupel and hail), the table
// look-ups, process rates on single points, and the mixed-phase saturation adjustment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/run_state.hpp"
#include "core/thermo.hpp"
#include "dynamics/microphysics_step.hpp"
#include "micro_fixture.hpp"
#include "microphysics/goddard/goddard.hpp"
#include "microphysics/startup.hpp"
#include "scratch_file.hpp"

using namespace ko5;

namespace {

// Fills the global records that the look-ups and the scheme read. The hail switch goes in first
// because the record values depend on it, and the time step enters only through the argument of
// consat2. The values stay in force for whatever runs next in the process, until another call
// replaces them.
void fill_records(int ihail, float dt = 10.0f) {
  parami.ihail = ihail;
  consat();
  consat2(dt);
}

// The records are globals that outlive a test, so a test that expects them unwritten has to zero
// them first; values filled by an earlier test in the same process would otherwise still be there.
void clear_records() {
  bsnw.word.fill(0.0f);
  cont.word.fill(0.0f);
  bterv.word.fill(0.0f);
  b3cs.word.fill(0.0f);
  gsize = GSize{};
}

// One expected record word: n counts from 1, as the records do, and the two values are for ihail
// other than 1 and for ihail equal to 1.
struct Word {
  int n;
  float graupel, hail;
};

}  // namespace

// ----- records

TEST(GoddardRecords, BsnwWordsGraupelAndHail) {
  // Where the two columns agree, the word does not depend on the hail switch. Several that differ
  // do so by a factor of 200, the ratio of the third gsize word (0.04 against 2.0e-4): word 19 is
  // 0.039478417 against 1.973921e-4, and word 36 follows the same ratio.
  const std::vector<Word> words = {
      {1, 2.501e10f, 2.501e10f},         {2, 3.33e9f, 3.33e9f},
      {3, 2.834e10f, 2.834e10f},         {4, 273.15f, 273.15f},
      {5, 233.15f, 233.15f},             {6, 2486.8252f, 2486.8252f},
      {7, 331.11273f, 331.11273f},       {8, 2817.9377f, 2817.9377f},
      {9, 0.001f, 0.001f},               {10, 5.0e-4f, 5.0e-4f},
      {11, 0.001f, 0.001f},              {12, 0.00125f, 0.00125f},
      {13, 428.68643f, 428.68643f},      {14, 428.68643f, 428.68643f},
      {15, 623.80585f, 623.80585f},      {16, 8.2468296e13f, 8.2468296e13f},
      {17, 0.078956835f, 0.078956835f},  {18, 0.78956836f, 0.78956836f},
      {19, 0.039478417f, 1.973921e-4f},  {20, 6.2831855f, 6.2831855f},
      {21, 6.4616132f, 6.4616132f},      {22, 1.7403155e14f, 1.7403155e14f},
      {23, 1.8868425e-9f, 1.8868425e-9f}, {24, 0.012582583f, 0.012582583f},
      {25, 0.0062831854f, 0.0062831854f}, {26, 31.858707f, 0.023123074f},
      {27, 3.1858706f, 0.0023123072f},   {28, 31.858707f, 0.023123074f},
      {29, 0.031582735f, 1.5791367e-4f}, {30, 0.25132743f, 0.001256637f},
      {31, 8.8676882f, 3.3183298f},      {32, 2.084e7f, 2.084e7f},
      {33, 4.19e7f, 4.19e7f},            {34, 0.0015791368f, 0.0015791368f},
      {35, 0.66f, 0.66f},                {36, 7.5473704e-11f, 3.7736849e-13f},
      {37, 8.8676882f, 3.3183298f},      {38, 0.012582583f, 0.012582583f},
      {39, 0.25132743f, 0.001256637f},   {40, 1.7403155e14f, 1.7403155e14f},
      {41, 8.8676882f, 3.3183298f},      {42, 0.002f, 0.002f},
      {43, 1.046e-8f, 1.046e-8f},        {44, 623.80585f, 623.80585f},
      {45, 0.50265485f, 0.50265485f},    {46, 26.05193f, 26.05193f},
      {47, 1.3553632e14f, 1.3553632e14f}, {48, 1.0e-6f, 1.0e-6f},
      {49, 6.3205609e10f, 6.3205609e10f}, {50, 10292181.0f, 10292181.0f},
      {51, 20419410.0f, 20419410.0f},    {52, 1.0e-17f, 1.0e-17f},
      {53, -0.46f, -0.46f},              {54, 0.020618f, 0.020618f},
      {55, 2.41e-8f, 2.41e-8f},          {56, 3.76e-8f, 3.76e-8f},
      {57, 1.51e-7f, 1.51e-7f},          {58, 0.025f, 0.025f},
      {59, 3.8f, 3.8f},                  {60, 3.42f, 3.42f},
      {61, 3.37f, 3.5f},                 {62, 2.9f, 2.9f},
      {63, 2.71f, 2.71f},                {64, 2.685f, 2.75f},
      {65, 6.8f, 6.8f},                  {66, 6.42f, 6.42f},
      {67, -0.23f, -0.23f}};
  for (int ihail : {0, 1}) {
    fill_records(ihail);
    for (const Word& w : words) {
      SCOPED_TRACE(std::to_string(ihail) + " word " + std::to_string(w.n));
      // Compared within four units in the last place, unlike the cont, bterv, b3cs and gsize words
      // in the next test, which have to match bit for bit.
      EXPECT_FLOAT_EQ(bsnw(w.n), ihail == 1 ? w.hail : w.graupel);
    }
  }
}

TEST(GoddardRecords, ContBtervB3csGsize) {
  for (int ihail : {0, 1}) {
    SCOPED_TRACE(ihail);
    fill_records(ihail);
    const bool h = ihail == 1;
    // Word n sits at index n - 1 of these vectors, hence the shift in each loop below.
    const std::vector<float> c = {7.66f,     29.65f,  17.67f,        4302.645f,
                                  21.874557f, 5807.476f, 3801.492f,   6107.8f,
                                  1.4962860e-5f, 8.7941418f, 14144354.0f};
    for (int n = 1; n <= 11; ++n) EXPECT_EQ(cont(n), c[static_cast<std::size_t>(n - 1)]) << n;
    // Only words 2 and 5 depend on the hail switch; the others must come out the same on both
    // passes.
    const std::vector<float> t = {0.70804358f, h ? 0.15420753f : 0.47349724f, 1.3313354f,
                                  8288.082f,   h ? 218.67024f : 751.08563f,   275.88239f};
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(bterv(n), t[static_cast<std::size_t>(n - 1)]) << n;
    // Words 7 and 8 are a half and a quarter of word 2 (0.37 gives 0.185 and 0.0925), words 9 and
    // 10 the same parts of word 4, and 11 and 12 of word 6. A change to one of those exponents
    // therefore has to be carried into its two fractions.
    const std::vector<float> v = {h ? 44.294468f : 351.2f, h ? 0.5f : 0.37f, 179.2f, 0.42f,
                                  2115.0f, 0.8f, h ? 0.25f : 0.185f, h ? 0.125f : 0.0925f,
                                  0.21f, 0.105f, 0.4f, 0.2f};
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(b3cs(n), v[static_cast<std::size_t>(n - 1)]) << n;
    const std::vector<float> g = {0.08f, 1.0f, h ? 2.0e-4f : 0.04f, 1.0f, 0.1f, 1.0f,
                                  h ? 0.9f : 0.4f};
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(gsize.word(n), g[static_cast<std::size_t>(n - 1)]) << n;
  }
}

TEST(GoddardRecords, EveryIhailButOneGivesGraupel) {
  // Hail is chosen by the exact value 1, not by any non-zero value: 2, -1 and 7 have to give the
  // graupel numbers just as 0 does.
  for (int ihail : {0, 2, -1, 7}) {
    fill_records(ihail);
    EXPECT_EQ(bterv(tw::lam_g0), 0.47349724f) << ihail;
    EXPECT_EQ(gsize.rhograu, 0.4f) << ihail;
    EXPECT_FLOAT_EQ(bsnw(bw::ex_g1), 3.37f) << ihail;
  }
}

TEST(GoddardRecords, Tables) {
  fill_records(0);
  // The three tables read at offsets 0 and 30 are the ones indexed by whole degrees below
  // freezing, 31 rows each.
  EXPECT_FLOAT_EQ(bsnw(bw::tab_nb), 5792.0249f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_nb + 30), 19658.416f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_gr50), 1.4698195e-10f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_gr50 + 30), 5.1245824e-10f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_gr0), 7.9296575e-14f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_gr0 + 30), 1.4192118e-13f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_t081), 65.031265f);
  // The temperature table starts at 173.15 K and steps by 1 K, so offset 151 is 324.15 K. That is
  // one row beyond the 323.15 K at which the look-up clamps.
  EXPECT_FLOAT_EQ(bsnw(bw::tab_t081 + 151), std::pow(324.15f, 0.81f));
  EXPECT_EQ(bsnw(bw::tab_x02), 0.0f);
  EXPECT_FLOAT_EQ(bsnw(bw::tab_x02 + 50000), 0.13797297f);
  // Rows of this table are 1e-9 apart: offset 50000 is 5.0e-5 and offset 50001 is 5.0001e-5, again
  // one row beyond the clamping point of the look-up.
  EXPECT_FLOAT_EQ(bsnw(bw::tab_x02 + 50001), std::pow(5.0001e-5f, 0.2f));
  // The size adds up as 72 single words, three tables of 31 rows, 152 temperature rows and 50002
  // rain rows: 72 + 93 + 152 + 50002 = 50319.
  EXPECT_EQ(bsnw.size, 50319);
}

TEST(GoddardRecords, SecondConsat2ChangesOnlyTheTimeStepWords) {
  fill_records(0, 10.0f);
  // A full copy by value, needed because the second consat2 call overwrites the global record in
  // place.
  const auto before = bsnw.word;
  const auto c = cont.word;
  consat2(3.5f);
  for (int n = 1; n <= bw::nwords; ++n) {
    // Words 68 to 72 carry the time step as a factor and are compared separately below.
    if (n >= 68 && n <= 72) continue;
    ASSERT_EQ(bsnw(n), before[static_cast<std::size_t>(n - 1)]) << n;
  }
  // Exact equality is fair here because each of these words is a single 4-byte product of another
  // word and the step. Words 71 and 72 are stored with the sign already reversed, so code that
  // uses them must not negate them again.
  EXPECT_EQ(bsnw(68), bsnw(bw::twopi) * 3.5f);
  EXPECT_EQ(bsnw(69), bsnw(bw::cw_lf) * 3.5f);
  EXPECT_EQ(bsnw(70), bsnw(bw::cw_lf2) * 3.5f);
  EXPECT_EQ(bsnw(71), -(bsnw(bw::twopi_n0g) * 3.5f));
  EXPECT_EQ(bsnw(72), -(bsnw(bw::twopi_n0r) * 3.5f));
  EXPECT_LT(bsnw(71), 0.0f);
  EXPECT_LT(bsnw(72), 0.0f);
  for (int n = 68; n <= 72; ++n) EXPECT_NE(bsnw(n), before[static_cast<std::size_t>(n - 1)]);
  EXPECT_EQ(cont.word, c);
}

TEST(GoddardRecords, OtherSchemesLeaveEveryWordZero) {
  // Needed because earlier tests leave the records filled; without it the zero comparisons below
  // would depend on the test order.
  clear_records();
  parami.imoist = 1;
  parami.ptype = 1;
  paraml.doprint = false;
  scheme_startup();
  for (int n = 1; n <= bw::nwords; ++n) ASSERT_EQ(bsnw(n), 0.0f) << n;
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(cont(n), 0.0f);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(bterv(n), 0.0f);
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(b3cs(n), 0.0f);
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(gsize.word(n), 0.0f);
  // The same startup call with ptype 2 does fill the records, which shows that the zeros above
  // come from the choice of scheme. The step used is paramr.dtl, as the last comparison pins.
  parami.ptype = 2;
  scheme_startup();
  EXPECT_EQ(bsnw(bw::t_frz), 273.15f);
  EXPECT_EQ(bsnw(bw::dt_psdep), bsnw(bw::twopi) * paramr.dtl);
}

// ----- look-ups

TEST(GoddardLookups, TemperaturePowerClamps) {
  fill_records(0);
  // Offset 150 is 173.15 + 150 = 323.15 K, the upper clamp; the extra row at offset 151 must never
  // be what a warm point returns.
  const float lo = bsnw(bw::tab_t081), hi = bsnw(bw::tab_t081 + 150);
  EXPECT_EQ(t081(bsnw, 173.15f), lo);
  EXPECT_EQ(t081(bsnw, 150.0f), lo);
  EXPECT_EQ(t081(bsnw, 323.15f), hi);
  EXPECT_EQ(t081(bsnw, 340.0f), hi);
  EXPECT_FLOAT_EQ(hi, std::pow(323.15f, 0.81f));
  // between table rows: linear, close to the power
  EXPECT_NEAR(t081(bsnw, 273.65f), std::pow(273.65f, 0.81f), 1.0e-3f);
  // 273.65 K lies 100.5 rows above 173.15 K, so the interpolated value is the mean of rows 100 and
  // 101.
  const float a = bsnw(bw::tab_t081 + 100), b = bsnw(bw::tab_t081 + 101);
  EXPECT_NEAR(t081(bsnw, 273.65f), 0.5f * (a + b), 1.0e-4f);
}

TEST(GoddardLookups, RainPowerClamps) {
  fill_records(0);
  EXPECT_EQ(x02(bsnw, 0.0f), 0.0f);
  // A slightly negative argument must give zero and not read in front of the table.
  EXPECT_EQ(x02(bsnw, -1.0e-6f), 0.0f);
  EXPECT_FLOAT_EQ(x02(bsnw, 5.0e-5f), 0.13797297f);
  // From 5.0e-5 upwards the look-up holds the last value, so an argument of 1 gives the same
  // number and does not index past the table.
  EXPECT_EQ(x02(bsnw, 5.0e-5f), x02(bsnw, 1.0f));
  // The argument falls at 1234.5 row spacings, between two rows, and so tests the interpolation;
  // the 3.0e-9 below lands on row 3 itself.
  EXPECT_NEAR(x02(bsnw, 1.2345e-6f), std::pow(1.2345e-6f, 0.2f), 2.0e-5f);
  EXPECT_EQ(x02(bsnw, 3.0e-9f), bsnw(bw::tab_x02 + 3));
}

TEST(GoddardLookups, GrowthLawRows) {
  struct Case {
    float tc;
    int row;
  };
  // The row is the whole number of degrees below freezing, cut off and not rounded (-2.9 gives 2),
  // then held between 1 and 31. Temperatures above freezing and a NaN both end in row 1, so the
  // result is a valid row for every input listed.
  for (const Case& c : {Case{0.0f, 1}, Case{-0.5f, 1}, Case{-1.0f, 1}, Case{-1.5f, 1},
                        Case{-2.0f, 2}, Case{-2.9f, 2}, Case{-30.5f, 30}, Case{-31.0f, 31},
                        Case{-40.0f, 31}, Case{5.0f, 1}, Case{NAN, 1}})
    EXPECT_EQ(growth_row(c.tc), c.row) << c.tc;
  // Rows count from 1 but these arrays from 0, so index 30 is the last of the 31 entries.
  EXPECT_FLOAT_EQ(goddard_a1[0], 7.939e-8f);
  EXPECT_FLOAT_EQ(goddard_a2[30], 0.4361f);
}

// ----- process rates on points

namespace {

// Gas constants of dry air and water vapour in J/(kg K). A local variable named rv in the last
// Goddard test hides the second one.
constexpr float rd = 287.04f, rv = 461.5f;

// Saturation mixing ratio over ice as the scheme forms it (CGS pressure 10 p).
float qsi_cgs(float p, float t) {
  // The numbers are the cont words 7, 5, 6 and 1. At 273.15 K the exponent vanishes, since
  // 5807.476 / 265.49 = 21.874557, which leaves 3801.492 / (10 p).
  return 3801.492f / (10.0f * p) * std::exp(21.874557f - 5807.476f / (t - 7.66f));
}
// The same form over liquid, with cont words 3, 4 and 2. At 90000 Pa and 273.15 K the exponent is
// zero and the result is 3801.492 / 900000 = 0.00422. The adjustment tests further down use rslf
// and rsif instead.
float qsw_cgs(float p, float t) {
  return 3801.492f / (10.0f * p) * std::exp(17.67f - 4302.645f / (t - 29.65f));
}

// The tests fill this by position, so the member order qv, qc, qr, qi, qs, qg is part of its
// interface; members left out of a brace list are zero.
struct Species {
  float qv = 0, qc = 0, qr = 0, qi = 0, qs = 0, qg = 0;
};

// A row of nx points and nz levels at j = 1 on which the scheme or the adjustment can be called
// directly. The constructor rewrites the global parameters and records, so two objects with a
// different ihail or dt must not be used in turn: the one built last decides the constants for
// both.
struct GPoints : MicroColumns {
  Field3 pi0, th0, rho, rr, prs, ppcur, thcur, qv, qc, qr, qi, qs, qg, vtr, vti, vts, vtg;
  // Totals over all calls on this object, in two different units. tauto and taccr sum a rate per
  // second times density and cell volume, while tevar, tcond and tevac sum the mass changed during
  // the step. Only the first two need a factor dt to become amounts.
  double tauto = 0, taccr = 0, tevar = 0, tcond = 0, tevac = 0;
  float dt;

  explicit GPoints(int nx = 1, int nz = 1, int ihail = 0, int eqtset = 2, float dt_ = 10.0f)
      : MicroColumns(nx, 1, nz, 2), dt(dt_) {
    // Set on every construction, so a test that wants another value, such as iautoc = 0, has to
    // assign it after building the object.
    parami.ptype = 2;
    parami.eqtset = eqtset;
    parami.iautoc = 1;
    for (Field3* a : {&pi0, &th0, &rho, &rr, &prs, &ppcur, &thcur, &qv, &qc, &qr, &qi, &qs, &qg,
                      &vtr, &vti, &vts, &vtg})
      scalar(*a, 0.0f);
    fill_records(ihail, dt);
  }
  // Puts the whole state into the base fields: pi comes from p, and th0 = t / pi, so temp()
  // returns t while thcur and ppcur are still zero. It does not reset those two, so a point that
  // has already run cannot simply be set again. The density is that of the dry air: at 90000 Pa,
  // 280 K and qv = 0.005 it is 90000 / (289.3475 * 280) = 1.111 kg/m3.
  void set(int i, int k, float p, float t, const Species& s) {
    const float pi = std::pow(p * 1.0e-5f, 0.28541315f);
    pi0(i, 1, k) = pi;
    th0(i, 1, k) = t / pi;
    prs(i, 1, k) = p;
    // rr starts equal to rho but is a separate field. The budget comparisons use rr, so changing
    // rho alone in a test leaves their weights as they were.
    rho(i, 1, k) = rr(i, 1, k) = p / ((rd + rv * s.qv) * t);
    qv(i, 1, k) = s.qv, qc(i, 1, k) = s.qc, qr(i, 1, k) = s.qr;
    qi(i, 1, k) = s.qi, qs(i, 1, k) = s.qs, qg(i, 1, k) = s.qg;
  }
  void set(float p, float t, const Species& s) { set(1, 1, p, t, s); }
  Species get(int i = 1, int k = 1) const {
    return {qv(i, 1, k), qc(i, 1, k), qr(i, 1, k), qi(i, 1, k), qs(i, 1, k), qg(i, 1, k)};
  }
  float temp(int i = 1, int k = 1) const {
    return (th0(i, 1, k) + thcur(i, 1, k)) * (pi0(i, 1, k) + ppcur(i, 1, k));
  }
  // the budget terms of each call added to the fixture's totals
  void run() {
    // Fresh sums for each call, so that the values added below are the contribution of this call
    // alone.
    ExactSum8 a, c, e;
    // The argument order is easy to break: prs comes before ppcur here but after it in satadj_ice,
    // and each fall speed follows its own mixing ratio. All are Field3, so the compiler would
    // accept a swap.
    goddard(dt, a, c, e, ruh, rvh, rmh, pi0, th0, rho, rr, prs, ppcur, thcur, qv, qc, qr, vtr,
            qi, vti, qs, vts, qg, vtg);
    tauto += a.value(), taccr += c.value(), tevar += e.value();
  }
  void adjust(int nrk = 4) {
    ExactSum8 c, e;
    satadj_ice(nrk, dt, c, e, ruh, rvh, rmh, pi0, th0, rho, rr, ppcur, prs, thcur, qv, qc, qr,
               qi, qs, qg);
    tcond += c.value(), tevac += e.value();
  }
};

float total(const Species& s) { return s.qv + s.qc + s.qr + s.qi + s.qs + s.qg; }

}  // namespace

TEST(Goddard, NoCondensateNoTransfer) {
  for (int eqtset : {1, 2}) {
    GPoints g(1, 1, 0, eqtset);
    g.set(90000.0f, 280.0f, {5.0e-3f});
    const float th = g.thcur(1, 1, 1), pp = g.ppcur(1, 1, 1), pr = g.prs(1, 1, 1);
    // A marker value: the zeros expected below show that the scheme writes the fall speeds also
    // where there is nothing to fall. Cloud ice is the exception, with its constant 0.2 m/s even
    // at an ice-free point.
    g.vtr.fill(7.0f), g.vts.fill(7.0f), g.vtg.fill(7.0f);
    g.run();
    const Species s = g.get();
    EXPECT_EQ(s.qv, 5.0e-3f);
    EXPECT_EQ(s.qc + s.qr + s.qi + s.qs + s.qg, 0.0f);
    EXPECT_EQ(g.thcur(1, 1, 1), th);
    EXPECT_EQ(g.ppcur(1, 1, 1), pp);
    EXPECT_EQ(g.prs(1, 1, 1), pr);
    EXPECT_EQ(g.vtr(1, 1, 1), 0.0f);
    EXPECT_EQ(g.vts(1, 1, 1), 0.0f);
    EXPECT_EQ(g.vtg(1, 1, 1), 0.0f);
    EXPECT_EQ(g.vti(1, 1, 1), 0.2f);
    EXPECT_EQ(g.tauto + g.taccr + g.tevar, 0.0);
  }
}

TEST(Goddard, AutoconversionWithIautoc) {
  for (int iautoc : {1, 0}) {
    GPoints g;
    parami.iautoc = iautoc;
    // The air is saturated so that the new rain does not evaporate, and the cloud water lies above
    // the 0.002 threshold (bsnw word 42).
    g.set(90000.0f, 285.0f, {qsw_cgs(90000.0f, 285.0f), 0.0025f});
    g.run();
    const float rho_c = 0.001f * g.rho(1, 1, 1);
    // The excess over the threshold is 5.0e-4. The denominator is then 1.2e-4 + 2.092e-5 =
    // 1.4092e-4, and with a density of 1.0834e-3 g/cm3 the rate is 1.92e-6 per second, the figure
    // also listed in the "warm" row of the last Goddard test.
    const float e = 0.0025f - 0.002f;
    const float praut = rho_c * e * e / (1.2e-4f + 1.046e-8f / e);
    // Volume of one grid cell, 1 km by 1 km by 500 m; dividing a budget term by density times this
    // volume gives back the mixing ratio rate.
    const double vol = 1000.0 * 1000.0 * 500.0;
    if (iautoc == 1) {
      EXPECT_FLOAT_EQ(static_cast<float>(g.tauto / (g.rr(1, 1, 1) * vol)), praut);
    } else {
      EXPECT_EQ(g.tauto, 0.0);
    }
    // Both sides must agree: with autoconversion on, the rain has to hold at least half of what
    // the rate gives over the step; with it off, it must not.
    EXPECT_EQ(iautoc == 1, g.qr(1, 1, 1) > 0.5f * praut * g.dt);
  }
}

TEST(Goddard, CloudCollectedBySnowAboveFreezingGoesToRain) {
  GPoints g;
  // The cloud water is half the autoconversion threshold and there is no rain at the start, so
  // cloud water can be lost only to the snow.
  const Species in{qsw_cgs(90000.0f, 274.0f), 1.0e-3f, 0.0f, 0.0f, 1.0e-3f, 0.0f};
  g.set(90000.0f, 274.0f, in);
  g.run();
  const Species s = g.get();
  EXPECT_LT(s.qc, in.qc);
  EXPECT_LE(s.qs, in.qs);  // melting only
  // Whatever cloud water and snow lose has to turn up as rain. The small allowance covers rounding
  // in the differences.
  EXPECT_GE(s.qr, (in.qc - s.qc) + (in.qs - s.qs) - 1.0e-9f);
  EXPECT_EQ(s.qi + s.qg, 0.0f);
}

TEST(Goddard, RainIceProductsToSnowOrGraupelByRainAmount) {
  // cloud ice and rain at -10 C: little rain sends praci and piacr to snow, much to graupel
  for (float qr : {5.0e-5f, 5.0e-4f}) {
    SCOPED_TRACE(qr);
    GPoints g(1, 1, 0, 2, 1.0f);
    const float p = 80000.0f, t = 263.15f;
    g.set(p, t, {qsi_cgs(p, t), 0.0f, qr, 1.0e-3f, 0.0f, 0.0f});
    g.run();
    const Species s = g.get();
    if (qr < 1.0e-4f) {
      EXPECT_GT(s.qs, 0.0f);
      EXPECT_LT(s.qg, 1.0e-3f * s.qs);  // frozen rain only
    } else {
      EXPECT_GT(s.qg, 0.0f);
      // The right side is the cloud ice that is neither left over nor in the snow. Graupel has to
      // exceed it because it holds the frozen rain as well.
      EXPECT_GT(s.qg, 1.0e-3f - s.qi - s.qs);  // collected ice on graupel
    }
  }
}

TEST(Goddard, CloudSinksAboveTheCloudWaterKeepTheirRatios) {
  const float p = 90000.0f, t = 285.0f;
  const Species in{qsw_cgs(p, t), 3.0e-3f, 3.0e-3f};
  // The short step of 1 s keeps both sinks well below the available cloud water, so this run
  // yields the unlimited rates.
  GPoints a(1, 1, 0, 2, 1.0f);
  a.set(p, t, in);
  a.run();
  EXPECT_GT(a.qc(1, 1, 1), 0.0f);
  // a step over which the two sinks together, not each alone, exceed the cloud water
  const double vol = 5.0e8 * a.rr(1, 1, 1);
  const double sum = (a.tauto + a.taccr) / vol;
  // Over this step the unlimited sinks would ask for 3.3e-3, ten percent more than the 3.0e-3
  // present, so the limiter has to act.
  const float dt = static_cast<float>(1.1 * 3.0e-3 / sum);
  ASSERT_LT(dt * a.taccr / vol, 3.0e-3);
  // Built only after the first run has finished, because the constructor replaces the global words
  // that contain the time step.
  GPoints b(1, 1, 0, 2, dt);
  b.set(p, t, in);
  b.run();
  EXPECT_EQ(b.qc(1, 1, 1), 0.0f);
  // Scaling both sinks by one common factor keeps their ratio. Serving one first and giving the
  // other the remainder would empty the cloud just as well but fail here.
  EXPECT_FLOAT_EQ(static_cast<float>(b.tauto / b.taccr), static_cast<float>(a.tauto / a.taccr));
  EXPECT_NEAR((b.tauto + b.taccr) / vol * dt, 3.0e-3, 3.0e-9);
}

TEST(Goddard, HailFallSpeedIgnoresLevelOneDensity) {
  for (int ihail : {0, 1}) {
    GPoints g(1, 2, ihail);
    const float p2 = 70000.0f, t2 = 270.0f;
    g.set(1, 1, 90000.0f, 285.0f, {5.0e-3f});
    g.set(1, 2, p2, t2, {1.0e-3f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0e-3f});
    GPoints h(1, 2, ihail);
    h.set(1, 1, 90000.0f, 285.0f, {5.0e-3f});
    h.set(1, 2, p2, t2, {1.0e-3f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0e-3f});
    // The only difference between the two columns is the density at level 1, so a change in the
    // fall speed at level 2 can come only from a reference to that level.
    h.rho(1, 1, 1) = 1.3f * h.rho(1, 1, 1);
    g.run();
    h.run();
    EXPECT_GT(g.vtg(1, 1, 2), 0.0f);
    // The speeds must be identical for hail and must differ for graupel; the comparison of two
    // truth values covers both cases.
    EXPECT_EQ(ihail == 1, g.vtg(1, 1, 2) == h.vtg(1, 1, 2)) << ihail;
    if (ihail == 1) {
      const float rho_c = 0.001f * g.rho(1, 1, 2);
      // Hail takes 1 / sqrt(rho) in place of the square root of a density ratio. 218.67024 and
      // 0.125 are bterv word 5 and b3cs word 8 for hail, and the factor 0.01 turns cm/s into m/s.
      EXPECT_FLOAT_EQ(g.vtg(1, 1, 2), 0.01f * (1.0f / std::sqrt(rho_c)) * 218.67024f *
                                          std::pow(rho_c * 2.0e-3f, 0.125f));
    }
  }
}

TEST(Goddard, RainFallSpeedAtTheTableEnd) {
  GPoints g(1, 2);
  g.set(1, 1, 90000.0f, 285.0f, {5.0e-3f});
  // Density times this rain amount is about 7.9e-5 g/cm3, beyond the 5.0e-5 at which the table
  // ends. The speed therefore uses the last table value, 0.13797297, and no longer grows with the
  // rain.
  g.set(1, 2, 80000.0f, 280.0f, {qsw_cgs(80000.0f, 280.0f), 0.0f, 0.08f});
  g.run();
  const float rho_c = 0.001f * g.rho(1, 1, 2), rho_1 = 0.001f * g.rho(1, 1, 1);
  EXPECT_FLOAT_EQ(g.vtr(1, 1, 2), 0.01f * std::sqrt(rho_1 / rho_c) * 8288.082f * 0.13797297f);
}

TEST(Goddard, MeltingNeverExceedsSnowAndGraupel) {
  GPoints g(1, 1, 0, 2, 600.0f);
  const float p = 90000.0f, t = 300.0f;
  // Tiny amounts with a step of 600 s: unlimited melting would take far more than is there, so
  // both species have to end at exactly zero and not below.
  g.set(p, t, {qsw_cgs(p, t), 0.0f, 0.0f, 0.0f, 1.0e-6f, 1.0e-6f});
  g.run();
  const Species s = g.get();
  EXPECT_EQ(s.qs, 0.0f);
  EXPECT_EQ(s.qg, 0.0f);
  EXPECT_GE(s.qr, 0.0f);
  EXPECT_LT(g.temp(), t);  // melting cools
}

TEST(Goddard, HomogeneousFreezingAndIceMelting) {
  {
    GPoints g;
    // 230 K is below the 233.15 K of bsnw word 5, so all cloud water has to freeze within this one
    // step and release its heat.
    g.set(30000.0f, 230.0f, {qsi_cgs(30000.0f, 230.0f), 1.0e-4f});
    g.run();
    EXPECT_EQ(g.qc(1, 1, 1), 0.0f);
    EXPECT_GE(g.qi(1, 1, 1), 1.0e-4f * 0.999f);
    EXPECT_GT(g.temp(), 230.0f);
  }
  {
    GPoints g;
    // Above freezing the ice goes wholly into cloud water, not rain, and cools the air.
    g.set(90000.0f, 275.0f, {qsw_cgs(90000.0f, 275.0f), 0.0f, 0.0f, 1.0e-4f});
    g.run();
    EXPECT_EQ(g.qi(1, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(g.qc(1, 1, 1), 1.0e-4f);
    EXPECT_LT(g.temp(), 275.0f);
  }
}

TEST(Goddard, WithCloudSnowOnlyGrowsByDeposition) {
  // ice-subsaturated air at -10 C: without cloud the snow sublimates, with cloud it does not
  for (float qc : {0.0f, 2.0e-5f}) {
    SCOPED_TRACE(qc);
    GPoints g(1, 1, 0, 2, 1.0f);
    const float p = 80000.0f, t = 263.15f, qv = 0.5f * qsi_cgs(p, t);
    g.set(p, t, {qv, qc, 0.0f, 0.0f, 1.0e-3f, 1.0e-4f});
    g.run();
    if (qc == 0.0f) {
      EXPECT_GT(g.qv(1, 1, 1), qv);
      EXPECT_LT(g.qs(1, 1, 1), 1.0e-3f);
    } else {
      // Exact equality: with cloud present the deposition term is held at zero in dry air, so the
      // vapour must not move by even one bit.
      EXPECT_EQ(g.qv(1, 1, 1), qv);
      EXPECT_GE(g.qs(1, 1, 1), 1.0e-3f);
    }
  }
  // supersaturated with cloud: snow grows by deposition, graupel does not
  GPoints g(1, 1, 0, 2, 1.0f);
  const float p = 80000.0f, t = 263.15f, qv = 1.1f * qsi_cgs(p, t);
  // The cloud here is cloud ice, the fourth member, not cloud water; either kind counts as cloud
  // for the snow.
  g.set(p, t, {qv, 0.0f, 0.0f, 2.0e-5f, 1.0e-3f, 0.0f});
  g.run();
  EXPECT_GT(g.qs(1, 1, 1), 1.0e-3f);
  EXPECT_LT(g.qv(1, 1, 1), qv);
}

TEST(Goddard, RainEvaporationLimitedByRainAndSaturation) {
  {
    GPoints g(1, 1, 0, 2, 300.0f);
    const float p = 90000.0f, t = 290.0f, qv = 0.3f * qsw_cgs(p, t);
    // So little rain over 300 s that the rain itself is the limit: it vanishes, and the vapour
    // gains exactly that amount.
    g.set(p, t, {qv, 0.0f, 1.0e-6f});
    g.run();
    EXPECT_EQ(g.qr(1, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(g.qv(1, 1, 1), qv + 1.0e-6f);
    // tevar already holds the evaporated mass of the step, so unlike tauto and taccr it takes no
    // factor dt.
    EXPECT_NEAR(g.tevar, 1.0e-6 * g.rr(1, 1, 1) * 5.0e8, 1.0e-5 * g.tevar);
  }
  {
    GPoints g(1, 1, 0, 2, 3000.0f);
    const float p = 90000.0f, t = 290.0f, qv = 0.95f * qsw_cgs(p, t);
    // Here there is plenty of rain and a long step, which makes saturation the limit.
    g.set(p, t, {qv, 0.0f, 5.0e-3f});
    g.run();
    // the rain would evaporate more: the amount to saturation at entry is the limit
    const float qsw = qsw_cgs(p, t), b = 1.0f / (t - 29.65f);
    // The deficit is divided by 1 + (slope of the saturation curve) * (heating per unit of
    // vapour), since evaporation cools the air and lowers its saturation value. With these inputs
    // the deficit is about 6.6e-4, the divisor about 3.1 and the result about 2.1e-4.
    const float adj = (qsw - qv) / (1.0f + 4302.645f * 2486.8252f * qsw * b * b);
    EXPECT_GT(g.qr(1, 1, 1), 0.0f);
    EXPECT_NEAR(g.qv(1, 1, 1) - qv, adj, 1.0e-3f * adj);
    EXPECT_LE(g.qv(1, 1, 1), qsw);
  }
}

TEST(Goddard, TotalWaterKeptByEveryPoint) {
  struct Case {
    float p, t;
    Species s;
  };
  const std::vector<Case> cases = {
      {90000.0f, 285.0f, {1.0e-2f, 3.0e-3f, 2.0e-3f, 0.0f, 0.0f, 0.0f}},
      {80000.0f, 274.0f, {4.0e-3f, 1.0e-3f, 1.0e-3f, 1.0e-4f, 1.0e-3f, 2.0e-3f}},
      {70000.0f, 268.0f, {3.0e-3f, 5.0e-4f, 2.0e-4f, 5.0e-4f, 1.0e-3f, 3.0e-3f}},
      {50000.0f, 250.0f, {8.0e-4f, 1.0e-4f, 1.0e-3f, 1.0e-3f, 2.0e-3f, 1.0e-3f}},
      {30000.0f, 230.0f, {1.0e-4f, 5.0e-5f, 0.0f, 2.0e-4f, 1.0e-4f, 1.0e-4f}},
      {60000.0f, 255.0f, {1.0e-4f, 0.0f, 0.0f, 0.0f, 1.0e-3f, 1.0e-3f}},
  };
  for (int ihail : {0, 1})
    for (int eqtset : {1, 2}) {
      // Each case is a column of its own at i = n + 1. The object is rebuilt for each pair of
      // switches because the records depend on ihail.
      GPoints g(static_cast<int>(cases.size()), 1, ihail, eqtset, 20.0f);
      for (std::size_t n = 0; n < cases.size(); ++n)
        g.set(static_cast<int>(n) + 1, 1, cases[n].p, cases[n].t, cases[n].s);
      g.run();
      for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(std::to_string(ihail) + " " + std::to_string(eqtset) + " " +
                     std::to_string(n));
        const Species s = g.get(static_cast<int>(n) + 1);
        // The tolerance grows with the water at the point: for a total of 0.015 it is 2.0e-9 * 16
        // = 3.2e-8.
        EXPECT_NEAR(total(s), total(cases[n].s), 2.0e-9f * (1.0f + 1.0e3f * total(cases[n].s)));
        for (float q : {s.qv, s.qc, s.qr, s.qi, s.qs, s.qg}) EXPECT_GE(q, 0.0f);
      }
    }
}

TEST(Goddard, ConstantDensityPressureOnlyAfterAChange) {
  // a tiny rain amount evaporates: theta' cools, pressure and pi' stay bit for bit
  GPoints g(2, 1, 0, 2, 300.0f);
  const float p = 90000.0f, t = 290.0f, qv = 0.3f * qsw_cgs(p, t);
  // The two rain amounts lie on either side of the smallest change for which the scheme recomputes
  // pressure; the temperature follows the change in both cases.
  g.set(1, 1, p, t, {qv, 0.0f, 4.0e-8f});
  g.set(2, 1, p, t, {qv, 0.0f, 4.0e-6f});
  const float pr1 = g.prs(1, 1, 1), pp1 = g.ppcur(1, 1, 1), r1 = g.rho(1, 1, 1);
  const float pr2 = g.prs(2, 1, 1), r2 = g.rho(2, 1, 1);
  g.run();
  EXPECT_EQ(g.qr(1, 1, 1), 0.0f);
  EXPECT_LT(g.thcur(1, 1, 1), 0.0f);
  EXPECT_EQ(g.prs(1, 1, 1), pr1);
  EXPECT_EQ(g.ppcur(1, 1, 1), pp1);
  EXPECT_EQ(g.rho(1, 1, 1), r1);
  EXPECT_NE(g.prs(2, 1, 1), pr2);
  EXPECT_EQ(g.rho(2, 1, 1), r2);
}

TEST(Goddard, ConstantPressureRewritesDensityEverywhere) {
  GPoints g(1, 1, 0, 1);
  g.set(90000.0f, 280.0f, {5.0e-3f});
  // Deliberately out of line with the pressure and temperature: with eqtset 1 the density is
  // rebuilt even where no water changed phase, so this value must not survive.
  g.rho(1, 1, 1) = 1.0f;
  const float pr = g.prs(1, 1, 1);
  g.run();
  const float pi = g.pi0(1, 1, 1);
  EXPECT_EQ(g.prs(1, 1, 1), pr);
  // The gas law solved for density with the pressure held; 1.6077898 is the ratio of the two gas
  // constants, 461.5 / 287.04.
  EXPECT_FLOAT_EQ(g.rho(1, 1, 1), pr / ((g.th0(1, 1, 1) + g.thcur(1, 1, 1)) * 287.04f * pi *
                                        (1.6077898f * 5.0e-3f + 1.0f)));
  EXPECT_NE(g.rho(1, 1, 1), 1.0f);
}

// ----- mixed-phase saturation adjustment

TEST(SatadjIce, PhaseSplitByTemperature) {
  struct Case {
    float t, p;
    float liquid;  // share of the condensate that is liquid
  };
  for (int eqtset : {1, 2})
    for (const Case& c : {Case{280.0f, 90000.0f, 1.0f}, Case{225.0f, 30000.0f, 0.0f},
                          Case{253.15f, 50000.0f, 0.5f}}) {
      SCOPED_TRACE(std::to_string(eqtset) + " " + std::to_string(c.t));
      GPoints g(1, 1, 0, eqtset);
      // The liquid weight runs linearly from 0 at 233.15 K to 1 at 273.15 K. At 253.15 K it is 20
      // / 40 = 0.5, hence the plain mean of the two saturation values.
      const float qsat = c.t >= 273.15f ? rslf(c.p, c.t)
                         : c.t <= 233.15f ? rsif(c.p, c.t)
                                          : 0.5f * (rslf(c.p, c.t) + rsif(c.p, c.t));
      g.set(c.p, c.t, {1.05f * qsat});
      g.adjust();
      const float qc = g.qc(1, 1, 1), qi = g.qi(1, 1, 1);
      EXPECT_GT(qc + qi, 0.0f);
      if (c.liquid == 1.0f) {
        EXPECT_EQ(qi, 0.0f);
      } else if (c.liquid == 0.0f) {
        EXPECT_EQ(qc, 0.0f);
      } else {
        EXPECT_NEAR(qc / (qc + qi), 0.5f, eqtset == 1 ? 1.0e-5f : 0.02f);
      }
      EXPECT_GT(g.temp(), c.t);
      EXPECT_GT(g.tcond, 0.0);
    }
}

TEST(SatadjIce, OnlyIceSublimatesAtMinusTwenty) {
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE(eqtset);
    GPoints g(1, 1, 0, eqtset);
    const float p = 50000.0f, t = 253.15f;
    const float qsat = 0.5f * (rslf(p, t) + rsif(p, t));
    const float qv = 0.9f * qsat;
    g.set(p, t, {qv, 0.0f, 0.0f, 1.0e-3f});
    g.adjust();
    // Ice given up in total; all comparisons below are measured against it.
    const float lost = 1.0e-3f - g.qi(1, 1, 1);
    if (eqtset == 1) {
      EXPECT_EQ(g.qc(1, 1, 1), 0.0f);
      EXPECT_FLOAT_EQ(g.qv(1, 1, 1), qv + lost);
    } else {
      // the first iteration sublimates only ice; with the weights entering the slopes
      // twice it overshoots and a later one condenses some back as water and ice
      EXPECT_LT(g.qc(1, 1, 1), 0.2f * lost);
      EXPECT_FLOAT_EQ(g.qv(1, 1, 1) + g.qc(1, 1, 1), qv + lost);
    }
    // the whole deficit, less the cooling: far more than the half an ice weight of 0.5 gives
    EXPECT_GT(lost, 0.7f * (qsat - qv));
    EXPECT_LT(g.temp(), t);
    EXPECT_GT(g.tevac, 0.0);
  }
}

TEST(SatadjIce, LiquidOnlyCloudIceLeftAboveFreezing) {
  // at T >= t_frz cloud ice sublimates only when there is no cloud water
  GPoints g(2, 1, 0, 1);
  const float p = 90000.0f, t = 280.0f, qv = 0.9f * rslf(p, t);
  g.set(1, 1, p, t, {qv, 1.0e-3f, 0.0f, 1.0e-3f});
  g.set(2, 1, p, t, {qv, 0.0f, 0.0f, 1.0e-3f});
  g.adjust();
  EXPECT_EQ(g.qi(1, 1, 1), 1.0e-3f);
  EXPECT_LT(g.qc(1, 1, 1), 1.0e-3f);
  EXPECT_LT(g.qi(2, 1, 1), 1.0e-3f);
}

TEST(SatadjIce, IdlePointsUntouchedWithConstantDensity) {
  GPoints g(1, 1, 0, 2);
  const float p = 70000.0f, t = 260.0f;
  // Half of ice saturation and no condensate, so there is nothing to condense or evaporate and the
  // point must be left alone.
  g.set(p, t, {0.5f * rsif(p, t)});
  g.thcur(1, 1, 1) = 0.3f;  // not consistent with the pressure: must stay so
  const float pr = g.prs(1, 1, 1), pp = g.ppcur(1, 1, 1), r = g.rho(1, 1, 1);
  g.adjust();
  EXPECT_EQ(g.prs(1, 1, 1), pr);
  EXPECT_EQ(g.ppcur(1, 1, 1), pp);
  EXPECT_EQ(g.rho(1, 1, 1), r);
  EXPECT_EQ(g.thcur(1, 1, 1), 0.3f);
  EXPECT_EQ(g.qv(1, 1, 1), 0.5f * rsif(p, t));
}

TEST(SatadjIce, BudgetOnlyFromTheThirdStageOn) {
  for (int nrk : {1, 2, 3, 4}) {
    GPoints g(1, 1, 0, 2);
    g.set(90000.0f, 280.0f, {1.05f * rslf(90000.0f, 280.0f)});
    g.adjust(nrk);
    EXPECT_GT(g.qc(1, 1, 1), 0.0f);
    EXPECT_EQ(nrk >= 3, g.tcond > 0.0) << nrk;
    // For the first two stages the expected value is zero and so is the tolerance, which makes
    // this an exact comparison although condensation did take place. From stage 3 on, the budget
    // is the condensed mass in the cell.
    EXPECT_NEAR(g.tcond, nrk >= 3 ? g.qc(1, 1, 1) * g.rr(1, 1, 1) * 5.0e8 : 0.0,
                1.0e-5 * g.tcond);
  }
}

TEST(SatadjIceDeathTest, HundredIterationsStopOnlyAfterTheSweep) {
  // This style starts the test program again for the child process instead of only forking it, so
  // the child runs this test from its top and has to arrive at the same scratch path.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ko5::test::scratch_file("satadj_ice_stop.txt");
  std::remove(path.c_str());
  auto run = [&] {
    // Leaving with code 0 when the file cannot be opened makes the exit code comparison below
    // fail, so a missing output file does not pass unnoticed.
    if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(0);
    GPoints g(3, 1, 0, 2);
    // Assigned after the object is built and only in the child process, so the other tests do not
    // see it.
    paramr.tsmall = -1.0f;  // no change of temperature is ever small enough
    const float p = 90000.0f, t = 280.0f;
    const float qs = 1.05f * rslf(p, t);
    g.set(1, 1, p, t, {qs});
    g.set(2, 1, p, t, {0.1f * qs});  // skipped
    g.set(3, 1, p, t, {qs});
    g.adjust();
    // Reaching this line means that the adjustment returned; code 0 then differs from the expected
    // 1 and fails the test.
    std::_Exit(0);  // the run went on
  };
  // The stderr pattern is empty because the messages go to stdout, which the child has redirected
  // into the file.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  const std::vector<std::string> block = {
      "",
      " Convergence cannot be reached in satadj_ice subroutine.",
      "",
      " This may be a problem with the algorithm in satadj_ice.",
      " However, the model may have became unstable somewhere",
      " else and the symptoms first appeared here.",
      "",
      " Try decreasing the timestep (dtl and/or nsound).",
      "",
      "  ... stopping ko5 ... ",
      ""};
  // Each point that fails prints 52 lines: iterations 51 to 100, the loop message and its indices.
  // With two such points and the 11 closing lines that makes 115. The closing text appearing once,
  // after both, shows that the sweep is completed before the stop.
  ASSERT_EQ(out.size(), 2 * 52 + block.size());
  for (int pt = 0; pt < 2; ++pt) {
    // Point 2 is skipped, so the second group of lines belongs to i = 3.
    const int base = pt * 52;
    for (int n = 51; n <= 100; ++n)
      EXPECT_EQ(out[base + n - 51].rfind("  satadj_ice: 0 " + std::to_string(n) + " ", 0), 0u)
          << out[base + n - 51];
    EXPECT_EQ(out[base + 50], "  infinite loop!");
    EXPECT_EQ(out[base + 51], "  i,j,k= " + std::to_string(pt == 0 ? 1 : 3) + " 1 1");
  }
  EXPECT_EQ(std::vector<std::string>(out.end() - block.size(), out.end()), block);
}

// ----- the scheme in the step

namespace {

// A few columns through the microphysics phase with the six slots of the scheme.
struct Step {
  Model m;
  RunState rs;
  int nx, nz;

  Step(int nx_, int nz_, int eqtset, int ihail) : nx(nx_), nz(nz_) {
    MicroColumns cols(nx, 1, nz, 2, 500.0f);
    ParamI& p = parami;
    p.ptype = 2;
    p.eqtset = eqtset;
    p.iautoc = 1;
    // Slots 1 to 6 are qv, qc, qr, qi, qs, qg. The ranges in the next line have to match: 2 to 3
    // for liquid, 4 to 6 for ice.
    p.numq = 6, p.nqv = 1, p.nqc = 2, p.nqr = 3, p.nqi = 4, p.nqs = 5, p.nqg = 6;
    p.nql1 = 2, p.nql2 = 3, p.nqs1 = 4, p.nqs2 = 6, p.iice = 1;
    p.efall = 1;
    p.pdscheme = 1;
    p.output_dbz = 0;
    // The records are filled here directly since scheme_startup is not called; the 10 s must agree
    // with rs.dt and rs.dt8 below.
    fill_records(ihail, 10.0f);
    Grid& g = m.grid;
    // cols is local to the constructor, so its arrays are moved into the model and must not be
    // read from cols afterwards.
    g.ruh = std::move(cols.ruh);
    g.rvh = std::move(cols.rvh);
    g.mh = std::move(cols.mh);
    g.rmh = std::move(cols.rmh);
    g.zh = std::move(cols.zh);
    g.mf = std::move(cols.mf);
    m.work = std::move(cols.w);
    BaseState& b = m.base;
    State& st = m.state;
    for (Field3* a : {&b.th0, &b.pi0, &b.dum1, &b.dum2, &b.dum3, &b.dum4, &st.thcur,
                      &st.ppcur, &st.prs, &st.rho, &st.thten, &st.dbz})
      MicroColumns::scalar(*a, 0.0f);
    MicroColumns::moisture(st.qcur);
    MicroColumns::moisture(st.qtens);
    st.budsum.allocate({Bounds{1, nbudget}});
    // Sized by numq, which therefore has to be set before this point.
    st.asqsum.allocate({Bounds{1, p.numq}});
    m.phys.rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    rs.dt = 10.0f, rs.dt8 = 10.0;
    rs.mtime = 100.0;
    // Far beyond mtime, so that none of these times falls due during the steps; the reflectivity
    // test moves taptim close on purpose.
    rs.taptim = rs.rsttim = rs.prcltim = 1.0e6;
    // 300 K at the ground, 6.5 K/km, scale height 8 km; the freezing level near 4 km
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        // Height of the cell centre: 250 m for k = 1, where the temperature is 298.4 K.
        const float z = (static_cast<float>(k) - 0.5f) * 500.0f;
        const float pr = 100000.0f * std::exp(-z / 8000.0f), t = 300.0f - 0.0065f * z;
        const float pi = std::pow(pr * 1.0e-5f, 0.28541315f);
        // Every third level is 3 % above liquid saturation, so that condensation occurs; the
        // levels between are at 90 %.
        const float qv = (k % 3 == 0 ? 1.03f : 0.9f) * rslf(pr, t);
        b.pi0(i, 1, k) = pi;
        b.th0(i, 1, k) = t / pi;
        st.prs(i, 1, k) = pr;
        st.rho(i, 1, k) = pr / ((rd + rv * qv) * t);
        st.qcur(i, 1, k, 1) = qv;
        const float fi = static_cast<float>(i);
        // The small negative values at k = 2, here and for rain, give the repair of negative
        // mixing ratios something to do, so that its term in the water budget is not trivially
        // zero. The factor fi makes the columns differ.
        st.qcur(i, 1, k, 2) = k > 4 || k == 1 ? 1.0e-3f * fi : (k == 2 ? -1.0e-6f : 0.0f);
        st.qcur(i, 1, k, 3) = k != 2 ? 6.0e-4f * fi : -2.0e-7f;
        // The temperature first drops below 273.15 K at k = 9 (4250 m, 272.4 K), so cloud ice
        // starts there. Level 3 has none, which matters for the fall speed comparison in the first
        // step test.
        st.qcur(i, 1, k, 4) = t < 273.15f ? 2.0e-4f * fi : 0.0f;
        // Some snow, and graupel below, is placed at k = 1 as well, so that frozen water near the
        // ground is part of the budget.
        st.qcur(i, 1, k, 5) = k > 6 ? 5.0e-4f * fi : (k == 1 ? 2.0e-4f : 0.0f);
        st.qcur(i, 1, k, 6) = k > 5 || k == 1 ? 8.0e-4f * fi : 0.0f;
      }
  }
  // Mass of all six water species over the columns. The density is an argument because the values
  // before and after a step need different fields.
  double water(const Field3& dens) const {
    double sum = 0.0;
    for (int n = 1; n <= parami.numq; ++n)
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i)
          sum += static_cast<double>(dens(i, 1, k)) * m.state.qcur(i, 1, k, n) * 1000.0 *
                 1000.0 * 500.0;
    return sum;
  }
  // Water of all species that the repair of negative values has added so far, as a running total;
  // callers take differences.
  double asq() const {
    double s = 0.0;
    for (int n = 1; n <= parami.numq; ++n) s += m.state.asqsum(n).value();
    return s;
  }
};

}  // namespace

TEST(GoddardStep, WaterOfEachCallChangesByTheFixMinusTheGround) {
  for (int ihail : {0, 1})
    for (int eqtset : {2, 1}) {
      SCOPED_TRACE(std::to_string(ihail) + " eqtset " + std::to_string(eqtset));
      Step f(4, 12, eqtset, ihail);
      State& s = f.m.state;
      Field3 dens;
      MicroColumns::scalar(dens, 0.0f);
      for (int step = 0; step < 3; ++step) {
        // Copied before the call because the step may overwrite rho, as it does with constant
        // pressure.
        for (int k = 1; k <= 12; ++k)
          for (int i = 1; i <= 4; ++i) dens(i, 1, k) = s.rho(i, 1, k);
        const double before = f.water(dens), asq0 = f.asq(), train0 = s.budsum(6).value();
        microphysics_step(f.rs, f.m, false);
        // dum3 is a work array in which the step leaves the density of its budget, so it has to be
        // read right after the call.
        const double after = f.water(f.m.base.dum3);
        // Water afterwards is the water before, plus what the repair of negative values added,
        // minus what fell to the ground during this step (budget entry 6).
        const double expect = before + (f.asq() - asq0) - (s.budsum(6).value() - train0);
        // with constant pressure the scheme rewrites rho before the sedimentation, which
        // keeps the mass of the new density: the budget density differs by that change
        EXPECT_NEAR(after, expect, (eqtset == 2 ? 1.0e-6 : 1.0e-4) * before) << step;
        EXPECT_GT(s.budsum(6).value() - train0, 0.0);
        // After the step the tendency slots of the falling species hold their fall speeds, not
        // tendencies.
        for (int n : {3, 4, 5, 6}) EXPECT_GE(s.qtens(1, 1, 8, n), 0.0f);
        EXPECT_EQ(s.qtens(2, 1, 3, 4), 0.2f);  // cloud ice falls at 0.2 m/s
      }
      EXPECT_GT(s.budsum(1).value(), 0.0);  // condensation
      EXPECT_GT(s.budsum(3).value(), 0.0);  // autoconversion rate
    }
}

TEST(GoddardStep, ReflectivityWhenAskedFor) {
  Step f(2, 12, 2, 0);
  parami.output_dbz = 1;
  paraml.doprint = false;
  // Five seconds ahead is within the 10 s step, so the write falls due during it.
  f.rs.taptim = f.rs.mtime + 5.0;  // a history write in this step
  microphysics_step(f.rs, f.m, true);
  EXPECT_GT(f.m.state.dbz(2, 1, 8), 20.0f);
}

// One process at a time at single points against values computed outside the model from the
// scheme's formulas and listed constants (tests/unit/expected/goddard_point.py, 8-byte
// arithmetic, graupel, dt = 10 s, one level): autoconversion and accretion (the budget terms
// tauto and taccr hold their rates), rain evaporation, melting of snow and of graupel into rain
// in water-saturated air, sublimation of snow and of graupel in ice-subsaturated air with their
// latent cooling, the dry collection of snow by graupel (the collection kernel and the snow
// efficiency) and of cloud ice by snow, with the fall speeds of every point. A 10 % change of a prefactor, exponent or coefficient of these moves
// the result by more than 1 %. Tolerances: 4-byte rounding and the linear table look-ups,
// 2e-5 of a fall speed, 2e-4 of a rate or change, plus two 4-byte spacings of the stored
// mixing ratio (5e-10 for 1e-3..3e-3) for a change read as a difference.
TEST(Goddard, SingleProcessesMatchTheFormulas) {
  // The predicate below accepts any result when the wanted value is NaN, so a row pins only the
  // processes it is meant to isolate.
  const float nc = NAN;  // not checked at this point
  struct Case {
    const char* name;
    float p, t, fv;
    bool over_ice;  // fv scales the ice saturation mixing ratio
    // The order differs from that of Species: qi stands last here. The values are put back in
    // place where the input state is built.
    float qc, qr, qs, qg, qi;
    float vtr, vts, vtg, praut, pracw, prevp, dqr, dqs, dqg, dqi, thp;
  };
  const Case cases[] = {
      {"warm", 90000.0f, 285.0f, 1.0f, false, 0.0025f, 0.001f, 0.0f, 0.0f, 0.0f,
       5.31393204f, 0.0f, 0.0f, 1.92210522e-06f, 1.2468976e-05f, nc, nc, nc, nc, nc, nc},
      {"evap", 90000.0f, 285.0f, 0.6f, false, 0.0f, 0.001f, 0.0f, 0.0f, 0.0f,
       5.32041113f, 0.0f, 0.0f, nc, nc, 1.57360208e-05f, -1.57360208e-05f, nc, nc, nc, -0.0392294506f},
      // heavy rain in warm moist air: the vapour and liquid terms of cp_m in the constant-volume
      // heating move theta' by 3e-4 and 6e-4; largest measured gap of this row 6e-6 (rain change)
      {"evap", 100000.0f, 303.0f, 0.8f, false, 0.0f, 0.02f, 0.0f, 0.0f, 0.0f,
       9.72537649f, 0.0f, 0.0f, nc, nc, 9.18874531e-05f, -9.18874531e-05f, nc, nc, nc, -0.193247126f},
      {"melt", 90000.0f, 276.0f, 1.0f, false, 0.0f, 0.0f, 0.001f, 0.0f, 0.0f,
       0.0f, 0.65487994f, 0.0f, nc, nc, nc, 0.000247707252f, nc, nc, nc, nc},
      {"melt", 90000.0f, 276.0f, 1.0f, false, 0.0f, 0.0f, 0.0f, 0.002f, 0.0f,
       0.0f, 0.0f, 2.25592725f, nc, nc, nc, 0.000262642612f, nc, nc, nc, nc},
      {"snow_sub", 70000.0f, 263.0f, 0.7f, true, 0.0f, 0.0f, 0.001f, 0.0f, 0.0f,
       0.0f, 0.641450715f, 0.0f, nc, nc, nc, nc, -6.98087296e-06f, nc, nc, -0.0216701963f},
      {"graupel_sub", 70000.0f, 263.0f, 0.7f, true, 0.0f, 0.0f, 0.0f, 0.002f, 0.0f,
       0.0f, 0.0f, 2.21512344f, nc, nc, nc, nc, nc, -7.18958998e-06f, nc, -0.0222560639f},
      {"graupel_snow", 70000.0f, 263.0f, 1.0f, true, 0.0f, 0.0f, 0.002f, 0.003f, 0.0f,
       0.0f, 0.689797367f, 2.29954761f, nc, nc, nc, nc, -1.72286816e-07f, 1.72286816e-07f, nc, nc},
      {"snow_ice", 70000.0f, 263.0f, 1.0f, true, 0.0f, 0.0f, 0.002f, 0.0f, 0.0003f,
       0.0f, 0.689797367f, 0.0f, nc, nc, nc, nc, 6.05588862e-07f, nc, -6.05588862e-07f, nc},
  };
  const double vol = 1000.0 * 1000.0 * 500.0;
  // A relative tolerance of 2.0e-4 plus an absolute floor. For small changes the floor dominates:
  // for the 1.72e-7 of the "graupel_snow" row it is 5.0e-10, about 0.3 % of the change.
  auto near = [](double got, float want, float floor) {
    return std::isnan(want) || std::fabs(got - want) <= 2.0e-4 * std::fabs(want) + floor;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " T " << c.t);
    GPoints g;
    const float qv = c.fv * (c.over_ice ? qsi_cgs(c.p, c.t) : qsw_cgs(c.p, c.t));
    const Species in{qv, c.qc, c.qr, c.qi, c.qs, c.qg};
    g.set(c.p, c.t, in);
    g.run();
    const Species s = g.get();
    // Density times cell volume, used to undo the weighting of the budget terms; within this loop
    // the name hides the gas constant.
    const double rv = g.rr(1, 1, 1) * vol;
    // Where the expected speed is zero the tolerance is zero too, so an absent species must have a
    // speed of exactly zero.
    EXPECT_NEAR(g.vtr(1, 1, 1), c.vtr, 2.0e-5f * c.vtr);
    EXPECT_NEAR(g.vts(1, 1, 1), c.vts, 2.0e-5f * c.vts);
    EXPECT_NEAR(g.vtg(1, 1, 1), c.vtg, 2.0e-5f * c.vtg);
    EXPECT_PRED3(near, g.tauto / rv, c.praut, 0.0f);
    EXPECT_PRED3(near, g.taccr / rv, c.pracw, 0.0f);
    // Compared with the amount evaporated over the 10 s step, so prevp is the negative of dqr in
    // the same row.
    EXPECT_PRED3(near, g.tevar / rv, c.prevp, 0.0f);
    EXPECT_PRED3(near, s.qr - in.qr, c.dqr, 5.0e-10f);
    EXPECT_PRED3(near, s.qs - in.qs, c.dqs, 5.0e-10f);
    EXPECT_PRED3(near, s.qg - in.qg, c.dqg, 5.0e-10f);
    EXPECT_PRED3(near, s.qi - in.qi, c.dqi, 5.0e-10f);
    EXPECT_PRED3(near, g.thcur(1, 1, 1), c.thp, 1.0e-6f);
  }
}

// End states of the mixed-phase adjustment where the condensate stays in one phase (liquid
// above freezing, ice below the homogeneous limit, and ice wholly sublimating inside the ramp,
// where the saturation value is the weighted mean; a partial sublimation there may overshoot
// and deposit part back as liquid, so its end state depends on the path), so that the state is the fixed point computed
// outside the model (tests/unit/expected/goddard_satadj.py, bisection in 8-byte arithmetic).
// A 10 % change of a latent heat, a heat capacity or a limit of the ramp moves it beyond the
// tolerance. Tolerances: the iteration stops within 2e-4 K of the fixed point, which is
// 2e-4 K, 2e-4 * cvm / (L - Rv T) < 1e-7 in the mixing ratios and 0.1 Pa in pressure.
TEST(SatadjIce, OnePhaseEndStatesMatchAnIndependentSolution) {
  struct Case {
    // Again not the order of Species: qi comes before qr here.
    float p, t, fv, qc, qi, qr, qs;  // rain and snow only add to the heat capacity
    float qvn, qcn, qin, tn, pn;
  };
  // The first two rows differ only in 0.01 of rain. Its heat capacity lowers the final temperature
  // from 285.400 K to 285.393 K, so dropping the rain term would miss the 2e-4 K tolerance by a
  // wide margin.
  const Case cases[] = {
      {90000.0f, 285.0f, 1.04f, 0.0002f, 0.0f, 0.0f, 0.0f,
       0.0100049064f, 0.000325324446f, 0.0f, 285.400001f, 90108.4472f},
      {90000.0f, 285.0f, 1.04f, 0.0002f, 0.0f, 0.01f, 0.0f,
       0.0100001208f, 0.000330110093f, 0.0f, 285.392843f, 90105.5049f},
      {30000.0f, 225.0f, 1.2f, 0.0f, 1e-05f, 0.0f, 0.0f,
       0.000100490425f, 0.0f, 2.90272236e-05f, 225.072565f, 30008.7575f},
      {50000.0f, 250.0f, 0.8f, 0.0f, 2e-05f, 0.0f, 0.0f,
       0.000857295712f, 0.0f, 0.0f, 249.924318f, 49986.4688f},
      {50000.0f, 250.0f, 0.5f, 0.0f, 0.0002f, 0.0f, 0.015f,
       0.00072330982f, 0.0f, 0.0f, 249.274938f, 49871.0054f},
  };
  auto qsat = [](float p, float t) {
    // Liquid weight, limited to 0..1; at 250 K it is 16.85 / 40 = 0.42. The tests on t in the next
    // line leave out the formula that has no weight there.
    const float w = std::fmin(1.0f, std::fmax(0.0f, (t - 233.15f) / 40.0f));
    return (t > 233.15f ? w * rslf(p, t) : 0.0f) + (t < 273.15f ? (1.0f - w) * rsif(p, t) : 0.0f);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.t << " qv/qsat " << c.fv);
    GPoints g(1, 1, 0, 2);
    g.set(c.p, c.t, {c.fv * qsat(c.p, c.t), c.qc, c.qr, c.qi, c.qs});
    g.adjust();
    EXPECT_NEAR(g.qv(1, 1, 1), c.qvn, 1.0e-7f);
    EXPECT_NEAR(g.qc(1, 1, 1), c.qcn, 1.0e-7f);
    EXPECT_NEAR(g.qi(1, 1, 1), c.qin, 1.0e-7f);
    EXPECT_NEAR(g.temp(), c.tn, 2.0e-4f);
    EXPECT_NEAR(g.prs(1, 1, 1), c.pn, 0.1f);
  }
}
