// The LFO 3-ice scheme: its tables and banner, the table lookup, the process rates on single-point
// batches, the routing into tendencies, the phase changes and the mixed-phase adjustment, and the
// kernel's batches on rows of points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "dynamics/microphysics_step.hpp"
#include "micro_fixture.hpp"
#include "microphysics/lfo/lfo.hpp"
#include "microphysics/startup.hpp"

using namespace ko5;

namespace {

// Captures what lfoice_init prints for step dt by pointing the print stream at a temporary file,
// and returns the text with its newlines. It has two side effects: the global lfoparams is rebuilt
// for dt, and paraml.doprint stays true until a test or SetUp changes it.
std::string banner(float dt) {
  paraml.doprint = true;
  std::FILE* capture = std::tmpfile();
  set_print_stream(capture);
  lfoice_init(dt);
  // Detached before the file is read and closed, so that the print stream no longer refers to this
  // handle when fclose ends its life.
  set_print_stream(nullptr);
  std::rewind(capture);
  // fgets hands over at most 511 characters at a time. A longer line arrives in pieces, which the
  // appending joins again.
  char buf[512] = {};
  std::string text;
  while (std::fgets(buf, sizeof buf, capture)) text += buf;
  std::fclose(capture);
  return text;
}

// Splits at newlines and drops them. Blank lines are kept as empty strings and the final newline
// adds no element, so "a\n\nb\n" gives "a", "", "b"; the banner test counts on both.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t e = text.find('\n', a);
    v.push_back(text.substr(a, e - a));
    a = e + 1;
  }
  return v;
}

// A batch of one point at pressure 1e5 Pa, so that T = th0c + theta' and pi0c = 1.
struct Point {
  // Only element 0 of the batch's arrays is filled. The constructor reads lfoparams, so
  // lfoice_init must have run first; the fixture's SetUp sees to that.
  LfoBatch b;
  Point(float t, float rho, float qv, float qc, float qr, float qi, float qs, float qh,
        float p = 1.0e5f) {
    b.n = 1;
    // The inverse of pi0c below, so that th0c * pi0c gives back t for any p. At the default
    // pressure the factor is pow(1, ...) = 1 and th0c equals t.
    b.th0c[0] = t * std::pow(1.0e5f / p, 0.28585657f);
    b.t0[0] = t;
    b.qv0c[0] = qv;
    b.p0c[0] = p;
    b.pi0c[0] = std::pow(p / 1.0e5f, 0.28585657f);
    b.p[0] = p;
    b.ex[0] = std::pow(p / 1.0e5f, 0.28585657f);
    b.rho[0] = rho;
    b.thp[0] = 0.0f;
    // The whole vapour is put into the base value qv0c and the perturbation qvp starts at zero, so
    // after a step qvp is directly the change of vapour.
    b.qv[0] = qv, b.qvp[0] = 0.0f;
    b.qc[0] = qc, b.qr[0] = qr, b.qi[0] = qi, b.qs[0] = qs, b.qh[0] = qh;
    const LfoParams& c = lfoparams;
    // Warming of theta' per kg/kg that changes phase, for the three phase changes. Dividing by
    // pi0c turns a temperature change into one of potential temperature; with pi0c = 1 the tests
    // can compare theta' with c.alf * c.rcp times the amount.
    b.flf[0] = c.alf * c.rcp / b.pi0c[0];
    b.fls[0] = c.als * c.rcp / b.pi0c[0];
    b.flv[0] = c.alv * c.rcp / b.pi0c[0];
    // Run here, so that saturation values and particle properties can be read from a fresh Point.
    // The rates are computed only when a test calls rates().
    lfo_thermo(b);
    lfo_properties(b);
  }
  void rates(float dt) { lfo_rates(b, dt); }
  // Clears the whole set of process rates, so that a test can set chosen ones by hand, or none,
  // and look at the routing or the phase changes alone.
  void zero_rates() {
    for (LfoBatch::V* r : all_rates()) (*r)[0] = 0.0f;
  }
  // Pointers into this Point's own batch, valid only as long as the Point lives. The order
  // matters: the 26 expected rates and the name list in PropertiesAndRatesMatchTheFormulas are
  // matched to it by position, so a new rate must be added in all three places.
  std::vector<LfoBatch::V*> all_rates() {
    return {&b.qracw, &b.qsacw,  &b.qhacw,  &b.qraci, &b.qsaci, &b.qhaci, &b.qiacr,
            &b.qhacs, &b.qhacr,  &b.qracs,  &b.qsacr, &b.qsfw,  &b.qsfi,  &b.qsaut,
            &b.qhaut, &b.qrauto, &b.qiacrf, &b.qsmlt, &b.qhmlt, &b.qsdep, &b.qssub,
            &b.qhdep, &b.qhsub,  &b.qrevp,  &b.qiint, &b.qhshr};
  }
  float qsw() const { return b.qsw[0]; }
  float qsi() const { return b.qsi[0]; }
};

// The tables and paraml are globals that tests change, some of them with another time step.
// Resetting both before each test makes the results independent of the order in which the tests
// run.
class Lfo : public ::testing::Test {
 protected:
  void SetUp() override {
    paraml = ParamL{};
    lfoice_init(2.0f);
  }
};

}  // namespace

TEST_F(Lfo, SaturationAndBergeronTables) {
  const LfoParams& c = lfoparams;
  // Both saturation curves are normalised to 1 at the same entry. By the lookup checked in
  // TableIndex, entry 11000 serves temperatures from 273.14 up to 273.15 K, just under the melting
  // point.
  EXPECT_NEAR(c.tabw[11000], 1.0f, 2.0e-6f);
  EXPECT_NEAR(c.tabi[11000], 1.0f, 2.0e-6f);
  EXPECT_FLOAT_EQ(c.tabw[0], 3.3016897e-7f);
  EXPECT_FLOAT_EQ(c.tabi[0], 1.902449e-7f);
  // Entry 0 stands for no crystal growth: zero rates and a growth time so long that a division by
  // it leaves next to nothing. With qi = 1e-5 the transfer qi / bergt is 1e-35.
  EXPECT_EQ(c.bergc[0], 0.0f);
  EXPECT_EQ(c.bergr[0], 0.0f);
  EXPECT_EQ(c.bergt[0], 1.0e30f);
  for (int j = 1; j <= lfo_nberg; ++j) {
    EXPECT_GT(c.bergt[j], 0.0f);
    EXPECT_GT(c.bergc[j], 0.0f);
    // bergr is the time step divided by bergt and by 4.8e-7, so with the fixture's 2 s the product
    // gives back 2. It is the table that ties lfoparams to one time step.
    EXPECT_FLOAT_EQ(c.bergr[j] * c.bergt[j] * 4.8e-7f, 2.0f);
  }
  // derived constants
  EXPECT_FLOAT_EQ(c.pi24, 3.1415927f / 24.0f);
  EXPECT_FLOAT_EQ(c.rpi4, std::pow(1.0f / 3.1415927f, 0.25f));
  EXPECT_FLOAT_EQ(c.hfac, std::pow(39.24f / 1.8f, 0.25f));
  EXPECT_FLOAT_EQ(c.vthfac, 11.631728f / 6.0f);
  EXPECT_EQ(c.ventr, 0.78f);
  EXPECT_EQ(c.iunit, 10);
  // The step of the last build is kept outside the LfoParams structure, so comparing two
  // structures byte by byte does not see it.
  EXPECT_EQ(lfoparams_dt, 2.0f);
}

// Every row of the crystal growth table (1..31 degrees below 0 C) against the growth rate at
// 50 um mass and the time to grow from 40 to 50 um, computed outside the model from the
// published a1, a2 coefficients (tests/unit/expected/lfo_point.py, berg). A 10 % change of any
// a1 or a2 entry moves its row by several per cent. Tolerance 2e-5: 4-byte rounding of the
// difference of two powers in the growth time; largest measured gap 7e-7.
TEST_F(Lfo, CrystalGrowthTableRowByRow) {
  // row is the index into bergc and bergt; row 0, the entry without growth, is covered by
  // SaturationAndBergeronTables.
  struct Case {
    int row;
    float bergc, bergt;
  };
  const Case cases[] = {
      {1, 2.33599034e-10f, 1134.7415f}, {2, 6.94670883e-10f, 391.61164f}, {3, 1.46528245e-09f, 188.55731f},
      {4, 1.92186996e-09f, 143.7015f}, {5, 2.30195699e-09f, 120.02003f}, {6, 1.79787473e-09f, 153.32951f},
      {7, 1.51019038e-09f, 180.46188f}, {8, 1.03583779e-09f, 255.0088f}, {9, 1.17755944e-09f, 225.39406f},
      {10, 1.38925677e-09f, 192.67856f}, {11, 1.75177526e-09f, 155.00053f}, {12, 2.33263821e-09f, 117.93099f},
      {13, 3.23032187e-09f, 85.920015f}, {14, 4.63509375e-09f, 60.239825f}, {15, 7.10707634e-09f, 39.490993f},
      {16, 4.60819681e-09f, 60.599164f}, {17, 3.17095459e-09f, 87.570438f}, {18, 2.27502053e-09f, 120.9945f},
      {19, 1.78889701e-09f, 152.43302f}, {20, 1.41190232e-09f, 190.35847f}, {21, 1.20488010e-09f, 220.829f},
      {22, 1.09263803e-09f, 242.25163f}, {23, 1.13702870e-09f, 234.17556f}, {24, 1.17503332e-09f, 227.82061f},
      {25, 1.21870930e-09f, 220.94441f}, {26, 1.15655103e-09f, 232.65049f}, {27, 1.09315884e-09f, 245.9638f},
      {28, 1.02961609e-09f, 260.92176f}, {29, 9.69363018e-10f, 276.96572f}, {30, 9.08011803e-10f, 295.39132f},
      {31, 8.48586170e-10f, 315.86874f}};
  const LfoParams& c = lfoparams;
  for (const Case& e : cases) {
    // The tolerance is relative because the two columns differ by more than ten orders of
    // magnitude. For row 1 it allows about 5e-15 on bergc and 0.023 on bergt.
    EXPECT_NEAR(c.bergc[e.row], e.bergc, 2.0e-5f * e.bergc) << e.row;
    EXPECT_NEAR(c.bergt[e.row], e.bergt, 2.0e-5f * e.bergt) << e.row;
  }
}

// Shows that building twice is repeatable to the last bit and that the time step enters the
// structure through bergr alone.
TEST_F(Lfo, RebuildForTheSameStepChangesNothingHalvingHalvesBergr) {
  // Static, because each copy holds two saturation tables with indices up to 20000, which is a lot
  // to place on the stack three times.
  static LfoParams first, again;
  first = lfoparams;
  lfoice_init(2.0f);
  again = lfoparams;
  EXPECT_EQ(std::memcmp(&first, &again, sizeof(LfoParams)), 0);
  lfoice_init(1.0f);
  static LfoParams half;
  half = lfoparams;
  // Exact equality is justified: halving the step only lowers the binary exponent, so no rounding
  // differs between the two builds.
  for (int j = 0; j <= lfo_nberg; ++j) EXPECT_EQ(half.bergr[j], first.bergr[j] * 0.5f) << j;
  // With the one array that depends on the step put back, the rest must match byte for byte. A
  // second quantity depending on the step would make this memcmp fail.
  half.bergr = first.bergr;
  EXPECT_EQ(std::memcmp(&first, &half, sizeof(LfoParams)), 0);
  EXPECT_EQ(lfoparams_dt, 1.0f);
}

TEST_F(Lfo, BannerAtEveryCall) {
  const std::vector<std::string> l = lines_of(banner(2.0f));
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[0], std::string(71, '-'));
  EXPECT_EQ(l[1], "");
  // The title is only required to be present; its wording is left free.
  EXPECT_FALSE(l[2].empty());
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "3-ICE MICROPHYSICAL CONSTANTS");
  EXPECT_EQ(l[5], ffmt("(1x,a,6(g12.5,2x))", "CNOR/DENR:        ", 8.0e6f, 1000.0f));
  // Compares with literal text as well, since the line above uses the same formatter as the banner
  // and would not notice a fault shared by both. One blank, 18 characters of label and a 12-wide
  // number make the 31.
  EXPECT_EQ(l[5].substr(0, 31), " CNOR/DENR:         0.80000E+07");
  EXPECT_EQ(l[6], ffmt("(1x,a,6(g12.5,2x))", "CNOS/DENS:        ", 3.0e6f, 100.0f));
  EXPECT_EQ(l[7], ffmt("(1x,a,6(g12.5,2x))", "CNOH/DENH/DRAGH:  ", 4.0e4f, 900.0f, 0.6f));
  EXPECT_EQ(l[8], free_line("TIME STEP:        ", 2.0f));
  EXPECT_EQ(l[9], free_line("Berry (1968) Critical qc g/g for autoconversion= ", 0.002f));
  EXPECT_EQ(l[10], std::string(71, '-'));
  EXPECT_EQ(l[11], "");
  // every call prints it, with its own step; a process that does not print stays silent
  EXPECT_EQ(lines_of(banner(3.5f))[8], free_line("TIME STEP:        ", 3.5f));
  // Must come after the last call of banner(), which switches printing on.
  paraml.doprint = false;
  std::FILE* capture = std::tmpfile();
  set_print_stream(capture);
  lfoice_init(2.0f);
  set_print_stream(nullptr);
  // The write position of a fresh temporary file is still 0 only if nothing was written. It has to
  // be asked before the file is closed.
  EXPECT_EQ(std::ftell(capture), 0L);
  std::fclose(capture);
}

// The bins are 0.01 K wide and bin 1 starts at 163.15 K. For 250.005 K, 86.855 / 0.01 = 8685.5,
// cut to 8685, plus 1 gives 8686. Colder temperatures are held at 0 and warmer ones at 20000, so
// the index stays inside the tables.
TEST_F(Lfo, TableIndex) {
  struct Case {
    float t;
    int m;
  };
  for (const Case c :
       {Case{163.15f, 1}, Case{163.14f, 0}, Case{100.0f, 0}, Case{163.153f, 1}, Case{163.158f, 1},
        Case{163.162f, 2}, Case{250.005f, 8686}, Case{363.14f, 20000}, Case{400.0f, 20000}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(lfo_tab_index(c.t), c.m);
  }
}

TEST_F(Lfo, CloudWaterBelowTheBerryThresholdAloneGivesNoRate) {
  // A throwaway dry point supplies the saturation value for this temperature and pressure. Many
  // tests below use the same two steps: ask for saturation first, then build the real point
  // relative to it.
  const float qs = Point(283.15f, 1.0f, 0.0f, 0, 0, 0, 0, 0).qsw();
  // Vapour exactly at saturation over water removes evaporation and condensation, and 0.0019 lies
  // just under the critical 0.002 shown in the banner.
  Point p(283.15f, 1.0f, qs, 0.0019f, 0, 0, 0, 0);
  p.rates(2.0f);
  // The bound is tiny rather than zero because absent species keep a slope of 1e-20 (see the -40 C
  // point of the formula test), which can leave minute products behind.
  for (LfoBatch::V* r : p.all_rates()) EXPECT_LT(std::fabs((*r)[0]), 1.0e-30f);
}

// Runs the same point with a short and a very long step. The free rate is 1e-9 / (6.384e-3 +
// 1.2e-4), about 1.54e-7, and does not depend on dt; the limit does, 3e-4 at 2 s and 6e-8 at 1e4
// s, so only the long step is limited.
TEST_F(Lfo, BerryAutoconversion) {
  struct Case {
    float dt;
    bool limited;
  };
  for (const Case c : {Case{2.0f, false}, Case{1.0e4f, true}}) {
    SCOPED_TRACE(c.dt);
    const float qs = Point(283.15f, 1.0f, 0.0f, 0, 0, 0, 0, 0).qsw();
    Point p(283.15f, 1.0f, qs, 0.003f, 0, 0, 0, 0);
    p.rates(c.dt);
    // The sink limit met throughout these tests: one process may take at most a fifth of its
    // source species in one step.
    const float lc = 0.2f * 0.003f / c.dt;
    EXPECT_GT(p.b.qrauto[0], 0.0f);
    EXPECT_LE(p.b.qrauto[0], lc);
    if (c.limited)
      EXPECT_EQ(p.b.qrauto[0], lc);
    else
      EXPECT_NEAR(p.b.qrauto[0], 1.0e-9f / (9.576e-10f / 1.5e-7f + 1.2e-4f), 1.0e-12f);
    // the only rate: cloud water moves to rain, theta' unchanged before the adjustment
    lfo_tendencies(p.b);
    EXPECT_EQ(p.b.dqc[0], -p.b.qrauto[0]);
    EXPECT_EQ(p.b.dqr[0], p.b.qrauto[0]);
    EXPECT_EQ(p.b.dth[0], 0.0f);
  }
}

// The table row read is one less than the whole degrees below freezing: -1.5 C reads row 0, which
// has no growth, and -2.5 C reads row 1. At the -10 C point of the formula test (263.153 K) it is
// row 8.
TEST_F(Lfo, BergeronGrowthStartsTwoDegreesBelowFreezing) {
  const LfoParams& c = lfoparams;
  const float dt = 2.0f, qc = 1.0e-3f, qi = 1.0e-5f;
  {
    Point p(273.15f - 1.5f, 1.0f, 0.0f, qc, 0, qi, 0, 0);
    p.rates(dt);
    EXPECT_EQ(p.b.qsfw[0], 0.0f);
    EXPECT_LT(p.b.qsfi[0], 1.0e-30f);
  }
  Point p(273.15f - 2.5f, 1.0f, 0.0f, qc, 0, qi, 0, 0);
  p.rates(dt);
  // Riming plus vapour growth of one crystal, scaled to all crystals by bergr and qi. The two
  // factors 1.0 are the air density of this point and a collection efficiency of one.
  const float qsfw = (c.bergrim * 1.0f * 0.001f * 1.0f * qc + c.bergc[1]) * c.bergr[1] * qi;
  EXPECT_FLOAT_EQ(p.b.qsfw[0], std::fmin(qsfw, 0.2f * qc / dt));
  // Here the free rate applies: 1e-5 / 1134.74 is about 8.8e-9, far below the limit of 1e-6.
  EXPECT_FLOAT_EQ(p.b.qsfi[0], std::fmin(qi / c.bergt[1], 0.2f * qi / dt));
  EXPECT_GT(p.b.qsfi[0], 0.0f);
}

// Only rain is present, so the sign of the temperature alone decides. Above 0 C the rate must be
// exactly zero, not merely small, and below it the limit is a fifth of the rain over the step,
// 1e-4.
TEST_F(Lfo, BiggFreezingOnlyBelowFreezing) {
  for (float tc : {5.0f, 0.5f, -0.5f, -10.0f}) {
    SCOPED_TRACE(tc);
    Point p(273.15f + tc, 1.0f, 0.0f, 0, 1.0e-3f, 0, 0, 0);
    p.rates(2.0f);
    if (tc > 0.0f)
      EXPECT_EQ(p.b.qiacrf[0], 0.0f);
    else
      EXPECT_GT(p.b.qiacrf[0], 0.0f);
    EXPECT_LE(p.b.qiacrf[0], 0.2f * 1.0e-3f / 2.0f);
  }
}

// In wet growth the hail surface sticks to all the ice and snow it meets. The expected rates below
// are therefore the bare collection integrals with no efficiency factor, and vapour exchange of
// hail is switched off.
TEST_F(Lfo, WetGrowthOfHailCollectsAtEfficiencyOne) {
  const LfoParams& c = lfoparams;
  const float tc = -10.0f, dt = 2.0f;
  const float qs = Point(273.15f + tc, 1.0f, 0.0f, 0, 0, 0, 0, 0).qsw();
  const float qi = 1.0e-4f, qsn = 2.0e-4f;
  Point p(273.15f + tc, 1.0f, qs, 3.0e-3f, 2.0e-3f, qi, qsn, 5.0e-3f);
  p.rates(dt);
  const LfoBatch& b = p.b;
  // An ASSERT, because the expectations that follow hold in wet growth only; a negative qhshr is
  // its mark.
  ASSERT_LT(b.qhshr[0], 0.0f);  // wet growth: liquid shed
  EXPECT_EQ(b.qhdep[0], 0.0f);
  EXPECT_EQ(b.qhsub[0], 0.0f);
  const float x = b.xslh[0], d = b.cidia[0];
  // The geometric sweep of hail with slope x through crystals of diameter d, using the batch's own
  // properties, so the test checks the formula and not the fall speeds. The rate is near 3.8e-6,
  // below the limit of 1e-5, so the efficiency really shows.
  const float aci = c.pi4 * c.cnoh * x * std::fabs(b.vth[0] - b.vti[0]) * qi *
                    (2.0f * x * x + 2.0f * x * d + d * d);
  EXPECT_NEAR(b.qhaci[0], std::fmin(aci, 0.2f * qi / dt), 1.0e-5f * b.qhaci[0]);
  const float xs = b.xsls[0];
  // The same for snow, where both species have a size distribution and the cross terms in xs and x
  // come from integrating over both.
  const float acs = c.pi24 * c.cnoh * x * std::fabs(b.vth[0] - b.vts[0]) * qsn *
                    (120.0f * xs * xs + 48.0f * xs * x + 12.0f * x * x);
  EXPECT_NEAR(b.qhacs[0], std::fmin(acs, 0.2f * qsn / dt), 1.0e-5f * b.qhacs[0]);
}

// Evaporation is a negative rate, so the limit is a lower bound. With 1e-3 of rain it is -1e-4 at
// 2 s and -2e-8 at 1e4 s; the long step must land on it exactly.
TEST_F(Lfo, RainEvaporationInSubsaturatedAir) {
  for (float dt : {2.0f, 1.0e4f}) {
    SCOPED_TRACE(dt);
    const float qs = Point(285.0f, 1.1f, 0.0f, 0, 0, 0, 0, 0).qsw();
    Point p(285.0f, 1.1f, 0.5f * qs, 0, 1.0e-3f, 0, 0, 0);
    p.rates(dt);
    EXPECT_LT(p.b.qrevp[0], 0.0f);
    EXPECT_GE(p.b.qrevp[0], -0.2f * 1.0e-3f / dt);
    if (dt > 100.0f) {
      EXPECT_EQ(p.b.qrevp[0], -0.2f * 1.0e-3f / dt);
    }
  }
}

// Air exactly at ice saturation must not nucleate, so the comparison in the scheme has to be
// strict.
TEST_F(Lfo, IceInitiationNeedsIceSupersaturation) {
  const float t = 253.15f, rho = 0.8f, dt = 2.0f;
  const float qsi = Point(t, rho, 0.0f, 0, 0, 0, 0, 0).qsi();
  for (float si : {0.99f, 1.0f, 1.2f}) {
    SCOPED_TRACE(si);
    Point p(t, rho, si * qsi, 0, 0, 0, 0, 0);
    p.rates(dt);
    if (si <= 1.0f) {
      EXPECT_EQ(p.b.qiint[0], 0.0f);
    } else {
      EXPECT_GT(p.b.qiint[0], 0.0f);
      // New ice cannot exceed the available nuclei, each starting at 1e-12 kg, spread over the
      // step. The -30 C point of the formula test sits on this bound: 655419 * 1e-12 / 0.7 / 0.1 =
      // 9.363e-6.
      EXPECT_LE(p.b.qiint[0], p.b.cina[0] * 1.0e-12f / rho / dt);
    }
  }
}

// Each process takes from one species what it gives to another, so a rate routed to one side only
// shows up as a nonzero sum. The cases span cold, wet-growth, near-freezing and melting states to
// exercise different routes.
TEST_F(Lfo, TendenciesSumToZero) {
  struct Case {
    float tc, qvf, qc, qr, qi, qs, qh;
  };
  for (const Case c : {Case{-30.0f, 1.1f, 1e-4f, 1e-3f, 1e-4f, 1e-3f, 2e-3f},
                       Case{-10.0f, 1.0f, 3e-3f, 2e-3f, 1e-4f, 2e-4f, 5e-3f},
                       Case{-5.0f, 0.8f, 0.0f, 5e-5f, 1e-5f, 5e-5f, 1e-4f},
                       Case{-1.0f, 1.02f, 2e-3f, 1e-3f, 2e-3f, 1e-3f, 1e-3f},
                       Case{2.0f, 0.9f, 1e-3f, 1e-3f, 1e-4f, 1e-3f, 3e-3f},
                       Case{10.0f, 0.7f, 0.0f, 2e-3f, 0.0f, 1e-4f, 1e-3f}}) {
    SCOPED_TRACE(c.tc);
    const float qs = Point(273.15f + c.tc, 1.0f, 0.0f, 0, 0, 0, 0, 0).qsw();
    Point p(273.15f + c.tc, 1.0f, c.qvf * qs, c.qc, c.qr, c.qi, c.qs, c.qh);
    p.rates(2.0f);
    // The largest rate sets the scale for the rounding error of the sum. Requiring it to be
    // positive keeps the test from passing with no process at work.
    float big = 0.0f;
    for (LfoBatch::V* r : p.all_rates()) big = std::fmax(big, std::fabs((*r)[0]));
    EXPECT_GT(big, 0.0f);
    lfo_tendencies(p.b);
    const LfoBatch& b = p.b;
    const float sum = b.dqv[0] + b.dqc[0] + b.dqi[0] + b.dqr[0] + b.dqs[0] + b.dqh[0];
    EXPECT_LE(std::fabs(sum), 1.0e-6f * big);
    // total water over the update to float rounding
    const float before = b.qv[0] + c.qc + c.qr + c.qi + c.qs + c.qh;
    lfo_update(p.b, 2.0f);
    const float after = b.qvp[0] + b.qv0c[0] + b.qc[0] + b.qr[0] + b.qi[0] + b.qs[0] + b.qh[0];
    EXPECT_NEAR(after, before, 4.0e-7f * before);
  }
}

// With all rates zero, lfo_apply is left with the phase changes: at 275 K the whole of the cloud
// ice melts and at 230 K the whole of the cloud water freezes, in a single step. Both points are
// subsaturated, yet no cloud evaporates, since the saturation adjustment is a separate call.
TEST_F(Lfo, IceMeltsAboveAndCloudWaterFreezesBelow) {
  const LfoParams& c = lfoparams;
  {
    Point p(275.0f, 1.0f, 1.0e-3f, 2.0e-4f, 0, 1.0e-4f, 0, 0);
    p.zero_rates();
    lfo_tendencies(p.b);
    lfo_apply(p.b, 2.0f);
    EXPECT_EQ(p.b.qi[0], 0.0f);
    EXPECT_EQ(p.b.qc[0], 2.0e-4f + 1.0e-4f);
    // Melting cools theta' by the latent heat of the ice, and the freezing case below warms it by
    // that of the water. pi0c is 1 here, so it does not appear.
    EXPECT_FLOAT_EQ(p.b.thp[0], -c.alf * c.rcp * 1.0e-4f);
  }
  Point p(230.0f, 1.0f, 1.0e-5f, 2.0e-4f, 0, 1.0e-4f, 0, 0);
  p.zero_rates();
  lfo_tendencies(p.b);
  lfo_apply(p.b, 2.0f);
  EXPECT_EQ(p.b.qc[0], 0.0f);
  EXPECT_EQ(p.b.qi[0], 1.0e-4f + 2.0e-4f);
  EXPECT_FLOAT_EQ(p.b.thp[0], c.alf * c.rcp * 2.0e-4f);
}

TEST_F(Lfo, AdjustmentEvaporatesCloudWaterBeforeIce) {
  const float t = 260.0f;
  // qsa depends on the mix of cloud water and ice, so the probe carries the same amounts as the
  // real point. Equal shares give the plain mean of the two saturation values.
  Point probe(t, 1.0f, 0.0f, 1.0e-4f, 0, 1.0e-4f, 0, 0);
  lfo_refresh(probe.b);
  const float qsa = probe.b.qsa[0];
  EXPECT_FLOAT_EQ(qsa, 0.5f * (probe.qsw() + probe.qsi()));
  // The deficit of 1.5e-4 exceeds the cloud water. All 1e-4 of the water goes first, the remaining
  // 0.5e-4 comes from the ice, and 0.5e-4 of ice is left.
  Point p(t, 1.0f, qsa - 1.5e-4f, 1.0e-4f, 0, 1.0e-4f, 0, 0);
  lfo_refresh(p.b);
  // Negative here. It is taken from the batch after the refresh, so it includes the rounding of qv
  // and qsa.
  const float d = p.b.qv[0] - p.b.qsa[0];
  lfo_adjust(p.b);
  EXPECT_EQ(p.b.qc[0], 0.0f);
  EXPECT_NEAR(p.b.qi[0], 1.0e-4f + (d + 1.0e-4f), 1.0e-10f);
  EXPECT_NEAR(p.b.qi[0], 0.5e-4f, 2.0e-10f);
  EXPECT_LT(p.b.thp[0], 0.0f);
  EXPECT_NEAR(p.b.qvp[0], 1.5e-4f, 2.0e-10f);
}

// The liquid share of new condensate rises linearly from 0 at 233.15 K to 1 at 253.15 K and is
// held at the ends. At 243.15 K it is 10 / 20 = 0.5; 230 K lies under the ramp, 263.15 K and 280 K
// over it.
TEST_F(Lfo, NewCondensateSplitsWithTemperature) {
  struct Case {
    float t, fw;
  };
  for (const Case c :
       {Case{243.15f, 0.5f}, Case{263.15f, 1.0f}, Case{230.0f, 0.0f}, Case{280.0f, 1.0f}}) {
    SCOPED_TRACE(c.t);
    const float qs = Point(c.t, 1.0f, 0.0f, 0, 0, 0, 0, 0).qsw();
    Point p(c.t, 1.0f, 1.05f * qs, 0, 0, 0, 0, 0);
    lfo_refresh(p.b);
    lfo_adjust(p.b);
    // The point starts without condensate, so the sum of both is exactly what was condensed, and
    // the vapour must have lost the same amount.
    const float dq = p.b.qc[0] + p.b.qi[0];
    EXPECT_GT(dq, 0.0f);
    EXPECT_NEAR(p.b.qc[0], c.fw * dq, 1.0e-6f * dq);
    EXPECT_NEAR(p.b.qvp[0], -dq, 1.0e-6f * dq);
    EXPECT_GT(p.b.thp[0], 0.0f);
  }
}

namespace {

// A row of ni points over nk levels, driven through lfo_ice_drive.
struct Row : MicroColumns {
  Field3 prs0, prs, th0, thcur, qv0, rho0, pp;  // pp: receives p'
  Field4 qcur, vt;  // vt: fall speeds of the species
  // Building a Row also rewrites the global parami, so the layout of the latest Row is the one in
  // force. The species slots are 1 vapour, 2 cloud water, 3 rain, 4 ice, 5 snow and 6 hail.
  Row(int ni, int nk) : MicroColumns(ni, 1, nk) {
    parami.numq = 6;
    parami.nqi = 4, parami.nqs = 5, parami.nqg = 6;
    for (Field3* a : {&prs0, &prs, &th0, &thcur, &qv0, &rho0, &pp}) scalar(*a, 0.0f);
    moisture(qcur);
    moisture(vt);
    qcur.fill(0.0f);
    // A nonzero start value, so that a fall speed of zero after the drive proves that the kernel
    // wrote it.
    vt.fill(7.0f);
    w.lfocol.allocate({Bounds{1, nk}, Bounds{1, 6}});
    for (int k = parami.kb; k <= parami.ke; ++k)
      for (int j = parami.jb; j <= parami.je; ++j)
        for (int i = parami.ib; i <= parami.ie; ++i) {
          // Pressure is below 1e5 Pa at the levels used, 85000 Pa at k = 1, so unlike in Point the
          // conversion between theta and temperature matters here.
          const float p0 = 90000.0f - 5000.0f * static_cast<float>(k);
          prs0(i, j, k) = p0;
          prs(i, j, k) = p0;
          th0(i, j, k) = 300.0f + 3.0f * static_cast<float>(k);
          rho0(i, j, k) = 1.0f - 0.05f * static_cast<float>(k);
          qv0(i, j, k) = 1.0e-3f;
        }
  }
  // Takes the perturbation of theta, but the total vapour and not its departure from qv0. The six
  // amounts go to slots 1 to 6 in the order of the arguments.
  void set(int i, int k, float thp, float qv, float qc, float qr, float qi, float qs, float qh) {
    thcur(i, 1, k) = thp;
    const float v[6] = {qv, qc, qr, qi, qs, qh};
    for (int n = 0; n < 6; ++n) qcur(i, 1, k, n + 1) = v[n];
  }
  void drive(float dt) { lfo_ice_drive(dt, prs0, prs, th0, thcur, qv0, rho0, qcur, vt, pp, w); }
};

}  // namespace

// 1201 points need batches of 500, 500 and 201. A point must give the same bits in a full batch as
// alone, so nothing may leak from a neighbour or depend on the place in the batch.
TEST_F(Lfo, BatchesOfAtMost500GiveThePointsOwnResults) {
  const int ni = 1201;
  Row row(ni, 1);
  // States repeat every 37 points, which does not divide 500, so the same state turns up at
  // different places in the batches.
  auto state = [](int i, float v[7]) {
    const float f = static_cast<float>(i % 37) / 37.0f;
    v[0] = -2.0f + 4.0f * f, v[1] = 2.0e-3f * (1.0f + f), v[2] = 1.0e-4f * f, v[3] = 5.0e-4f * f,
    v[4] = 1.0e-5f * (1.0f - f), v[5] = 2.0e-4f * f, v[6] = 1.0e-3f * (1.0f - f);
  };
  for (int i = 1; i <= ni; ++i) {
    float v[7];
    state(i, v);
    row.set(i, 1, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  }
  lfoice_init(2.0f);
  // the driver fills the columns; the kernel alone reports its batches
  row.drive(2.0f);
  // Twelve values per point: theta' at 0, the six species at 1 to 6, and the fall speeds of slots
  // 2 to 6 at 7 to 11. The comparison below indexes by this layout.
  std::vector<float> got;
  for (int i = 1; i <= ni; ++i) {
    got.push_back(row.thcur(i, 1, 1));
    for (int n = 1; n <= 6; ++n) got.push_back(row.qcur(i, 1, 1, n));
    for (int n = 2; n <= 6; ++n) got.push_back(row.vt(i, 1, 1, n));
  }
  // the same row again through the kernel, counting batches
  for (int i = 1; i <= ni; ++i) {
    float v[7];
    state(i, v);
    // The first run has changed the fields, so the starting state is written again. The work
    // columns filled by the driver are still in place, which the direct kernel call relies on.
    row.set(i, 1, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  }
  EXPECT_EQ(lfo_ice(ni, 1, 1, 2.0f, row.thcur, row.qcur, row.vt, row.pp, row.w), 3);
  // each point alone
  for (int i : {1, 2, 499, 500, 501, 777, 1000, 1001, 1201}) {
    SCOPED_TRACE(i);
    // Changes parami to a single point. That is harmless for the long row, whose results were
    // already copied into got.
    Row one(1, 1);
    float v[7];
    state(i, v);
    one.set(1, 1, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    one.drive(2.0f);
    const float* g = &got[static_cast<std::size_t>(i - 1) * 12];
    EXPECT_EQ(one.thcur(1, 1, 1), g[0]);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(one.qcur(1, 1, 1, n), g[n]) << n;
    for (int n = 2; n <= 6; ++n) EXPECT_EQ(one.vt(1, 1, 1, n), g[5 + n]) << n;
  }
}

// Amounts this small, or negative, in subsaturated air do not make a point active. Such a point
// keeps its values bit for bit, the negative rain included, and only its fall speeds are written,
// from the preset 7 to zero.
TEST_F(Lfo, InactivePointsStayUntouchedWithFallSpeedZero) {
  Row row(4, 3);
  lfoice_init(2.0f);
  // dry, subsaturated, no condensate: inactive
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 4; ++i) row.set(i, k, 0.25f, 1.0e-5f, 1.0e-10f, -1.0e-9f, 1.0e-13f, 0, 0);
  // one active point with rain
  row.set(2, 2, 0.5f, 1.0e-5f, 0, 1.0e-3f, 0, 0, 0);
  row.drive(2.0f);
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 4; ++i) {
      if (i == 2 && k == 2) continue;
      SCOPED_TRACE(i * 10 + k);
      EXPECT_EQ(row.thcur(i, 1, k), 0.25f);
      EXPECT_EQ(row.qcur(i, 1, k, 1), 1.0e-5f);
      EXPECT_EQ(row.qcur(i, 1, k, 2), 1.0e-10f);
      EXPECT_EQ(row.qcur(i, 1, k, 3), -1.0e-9f);
      for (int n = 1; n <= 6; ++n) EXPECT_EQ(row.vt(i, 1, k, n), 0.0f);
    }
  EXPECT_GT(row.vt(2, 1, 2, 3), 1.0f);    // rain falls
  EXPECT_LT(row.qcur(2, 1, 2, 3), 1.0e-3f);  // and evaporates
  EXPECT_LT(row.thcur(2, 1, 2), 0.5f);
}

// The rain gained must not depend on a small negative start value: the kernel works as if the slot
// were empty and its change is added to what was stored. The negative water therefore stays
// visible instead of being silently turned into a source.
TEST_F(Lfo, NegativeSlotValuesSurviveTheScatter) {
  lfoice_init(2.0f);
  auto run = [](float qr) {
    Row row(1, 1);
    row.set(1, 1, 0.0f, 1.4e-2f, 4.0e-3f, qr, 0, 0, 0);  // autoconversion
    row.drive(2.0f);
    return row.qcur(1, 1, 1, 3);
  };
  const float gain = run(0.0f);
  EXPECT_GT(gain, 0.0f);
  // Exact equality, with the sum formed in 4-byte arithmetic as -1e-9 plus the gain of the run
  // from zero.
  EXPECT_EQ(run(-1.0e-9f), -1.0e-9f + gain);
}

TEST_F(Lfo, TheRowKeepsItsTotalWater) {
  const int ni = 40, nk = 6;
  Row row(ni, nk);
  lfoice_init(5.0f);
  for (int k = 1; k <= nk; ++k)
    for (int i = 1; i <= ni; ++i) {
      const float f = static_cast<float>((i * 7 + k * 3) % 23) / 23.0f;
      // Mixes warm and cold levels, and every fifth column has slightly negative rain, so the
      // budget also covers the handling of negative slots.
      row.set(i, k, -3.0f + 25.0f * f - 6.0f * static_cast<float>(k), 4.0e-3f * (1.0f + f),
              2.0e-3f * f, i % 5 == 0 ? -1.0e-9f : 1.0e-3f * (1.0f - f), 3.0e-4f * f,
              5.0e-4f * (1.0f - f), i % 3 == 0 ? 2.0e-3f * f : 0.0f);
    }
  // Mixing ratios can be added without weights because the kernel moves water only within a point.
  // Summing the 1440 values in double keeps the summation error well under the tolerance.
  auto total = [&] {
    double s = 0.0;
    for (int n = 1; n <= 6; ++n)
      for (int k = 1; k <= nk; ++k)
        for (int i = 1; i <= ni; ++i) s += static_cast<double>(row.qcur(i, 1, k, n));
    return s;
  };
  const double before = total();
  row.drive(5.0f);
  EXPECT_NEAR(total(), before, 1.0e-6 * before);
  // every point of the row was active and has its fall speeds
  for (int k = 1; k <= nk; ++k)
    for (int i = 1; i <= ni; ++i) EXPECT_GT(row.vt(i, 1, k, 3), 0.0f);
}

namespace {

// The microphysics phase of the step on a slab of columns with the LFO layout.
struct Step {
  // The model is built by hand with just the arrays that this phase of the step uses.
  Model m;
  RunState rs;
  int nx, nz;
  Step(int nx_, int nz_) : nx(nx_), nz(nz_) {
    // A temporary that lends its set-up: it gives the bounds in parami and the grid and work
    // arrays, which are then moved into the model. The species layout is set afterwards and before
    // numq is used to size arrays.
    MicroColumns cols(nx, 1, nz, 1, 500.0f);
    ParamI& p = parami;
    p.ptype = 4, p.eqtset = 1, p.pdscheme = 0;
    p.numq = 6, p.nqi = 4, p.nqs = 5, p.nqg = 6, p.nql2 = 3, p.nqs1 = 4, p.nqs2 = 6;
    Grid& g = m.grid;
    g.ruh = std::move(cols.ruh);
    g.rvh = std::move(cols.rvh);
    g.mh = std::move(cols.mh);
    g.rmh = std::move(cols.rmh);
    g.zh = std::move(cols.zh);
    g.mf = std::move(cols.mf);
    m.work = std::move(cols.w);
    m.work.lfocol.allocate({Bounds{1, nz}, Bounds{1, 6}});
    BaseState& b = m.base;
    State& s = m.state;
    for (Field3* a : {&b.th0, &b.pi0, &b.prs0, &b.qv0, &b.rho0, &b.dum1, &b.dum2, &b.dum3, &b.dum4,
                      &s.thcur, &s.ppcur, &s.prs, &s.rho, &s.thten, &s.dbz})
      MicroColumns::scalar(*a, 0.0f);
    MicroColumns::moisture(s.qcur);
    MicroColumns::moisture(s.qtens);
    s.budsum.allocate({Bounds{1, nbudget}});
    s.asqsum.allocate({Bounds{1, p.numq}});
    m.phys.rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    rs.dt = 10.0f, rs.dt8 = 10.0;
    rs.mtime = 100.0;
    rs.taptim = rs.rsttim = rs.prcltim = 1.0e6;
    // 300 K at the ground, 6.5 K/km, scale height 8 km; the same base state in every column
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          // Height of the cell centre. For k = 1 it is 250 m, giving about 96923 Pa and 298.4 K.
          const float z = (static_cast<float>(k) - 0.5f) * 500.0f;
          const float pr = 100000.0f * std::exp(-z / 8000.0f), t = 300.0f - 0.0065f * z;
          const float pi = std::pow(pr * 1.0e-5f, 0.28541315f);
          b.pi0(i, j, k) = pi;
          b.th0(i, j, k) = t / pi;
          b.prs0(i, j, k) = pr;
          b.qv0(i, j, k) = 0.8f * qsat(pr, t);
          // The density of the dry air alone, as the vapour's share of the pressure is in the
          // denominator. Multiplied by a mixing ratio it gives mass of water per volume.
          b.rho0(i, j, k) = pr / ((287.04f + 461.5f * b.qv0(i, j, k)) * t);
          s.prs(i, j, k) = pr;
          s.rho(i, j, k) = b.rho0(i, j, k);
        }
  }
  // Total water in kg over cells of 1000 m by 1000 m by 500 m. The density is an argument because
  // the states before and after a step have to be weighted with different ones.
  double water(const Field3& dens) const {
    double sum = 0.0;
    for (int n = 1; n <= 6; ++n)
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i)
          sum += static_cast<double>(dens(i, 1, k)) * m.state.qcur(i, 1, k, n) * 1000.0 * 1000.0 *
                 500.0;
    return sum;
  }
  // Running total over all species of the water added when negative values are filled. It
  // accumulates over calls, so tests use differences.
  double asq() const {
    double s = 0.0;
    for (int n = 1; n <= 6; ++n) s += m.state.asqsum(n).value();
    return s;
  }
};

}  // namespace

// Closes the budget of each call: the new water equals the old plus what the filling added, minus
// what reached the ground. Sedimentation, filling and the scheme all have to agree for it to hold.
TEST_F(Lfo, WaterOfEachStepCallChangesByTheFixMinusTheGround) {
  const int nx = 4, nz = 24;
  Step f(nx, nz);
  // The tables must match the step in use, here 10 s; SetUp built them for 2 s and bergr depends
  // on it.
  lfoice_init(f.rs.dt);
  State& s = f.m.state;
  for (int k = 1; k <= nz; ++k)
    for (int i = 1; i <= nx; ++i) {
      const float fi = static_cast<float>(i);
      // The base state holds 80 % of saturation, so every third level is at 108 % and condenses,
      // while the others are at 88 % and let rain evaporate.
      s.qcur(i, 1, k, 1) = f.m.base.qv0(i, 1, k) * (k % 3 == 0 ? 1.35f : 1.1f);
      // Negative cloud water at k = 2, like the negative rain and snow below, gives the filling
      // something to do.
      s.qcur(i, 1, k, 2) = k > 4 || k == 1 ? 1.5e-3f * fi : (k == 2 ? -1.0e-6f : 0.0f);
      s.qcur(i, 1, k, 3) = k != 2 ? 8.0e-4f * fi : -2.0e-7f;
      s.qcur(i, 1, k, 4) = k > 10 ? 2.0e-4f * fi : 0.0f;
      s.qcur(i, 1, k, 5) = k > 8 ? 5.0e-4f : (k == 3 ? -1.0e-8f : 0.0f);
      s.qcur(i, 1, k, 6) = k > 6 || k == 1 ? 1.0e-3f * fi : 0.0f;
    }
  Field3 dens;
  MicroColumns::scalar(dens, 0.0f);
  for (int k = 1; k <= nz; ++k)
    for (int i = 1; i <= nx; ++i) dens(i, 1, k) = s.rho(i, 1, k);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    const double before = f.water(dens), asq0 = f.asq(), train0 = s.budsum(6).value();
    microphysics_step(f.rs, f.m, false);
    // After the call dum3 holds the density that belongs to the new mixing ratios in this budget,
    // while the next step starts again from s.rho, copied below.
    const double after = f.water(f.m.base.dum3);
    EXPECT_NEAR(after, before + (f.asq() - asq0) - (s.budsum(6).value() - train0), 1.0e-6 * before);
    EXPECT_GT(s.budsum(6).value() - train0, 0.0);
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) dens(i, 1, k) = s.rho(i, 1, k);
  }
  EXPECT_GT(f.asq(), 0.0);  // the negative values were filled
  // ice aloft, rain below, the ground gained
  double ice = 0.0;
  // Level 12 is centred at 5750 m, where the base state has about 262.6 K, so ice and snow can
  // persist from there upwards.
  for (int k = 12; k <= nz; ++k) ice += s.qcur(2, 1, k, 4) + s.qcur(2, 1, k, 5);
  EXPECT_GT(ice, 0.0);
  EXPECT_GT(f.m.phys.rain(2, 1, 1), 0.0f);
}

// Particle properties and every process rate at four points (-10 C with all six species,
// -30 C with small crystals in ice-supersaturated air, +5 C melting, -40 C nucleation limited by
// the vapour rather than the nuclei) against values computed
// outside the model from the scheme's constants and formulas (tests/unit/expected/lfo_point.py,
// 8-byte arithmetic, p = 1e5 Pa, dt = 0.1 s so that only the -30 C rain-by-ice and freezing
// rates meet their sink limits). Each rate is a product or sum of a few terms, so a 10 % change
// of any of its constants moves it by at least about 1 %; the tolerance is set by 4-byte
// rounding through a chain of some twenty powers and products and the small saturation
// differences: 2e-5 of a property, 2e-4 of a rate, and 1e-16 kg/kg/s where a rate is zero.
TEST_F(Lfo, PropertiesAndRatesMatchTheFormulas) {
  // The vapour is given as a fraction fv of saturation. prop follows the order of the props list
  // below and rate that of all_rates(), so the columns must stay in step with both.
  struct Case {
    float t, rho, fv, qc, qr, qi, qs, qh;
    bool over_ice;  // fv scales qsi instead of qsw
    float prop[16];
    float rate[26];
  };
  const Case cases[] = {
      {263.153f, 0.9f, 0.97f, 0.0025f, 0.001f, 0.0015f, 0.001f, 0.002f, false,
       {0.0235923721f, 1.98877147e-05f, 4002.36122f, 241.837752f, 112.395232f, 1.9275732e-05f,
        0.166060313f, 4.02703275f, 0.003f, 1.32044334f, 0.000435011423f, 0.000988536806f,
        0.00199735394f, 5.97378002f, 1.38144433f, 12.7923034f},
       {1.56998456e-05f, 1.41039607e-05f, 1.59569644e-05f, 0.00022871914f, 2.8029046e-06f,
        3.12732554e-06f, 3.41817852e-07f, 1.26139173e-05f, 8.00707508e-06f, 0.000293250304f,
        9.81855367e-05f, 2.29248173e-08f, 5.88214986e-06f, 3.89429598e-07f, 1.62671779e-07f,
        1.57269338e-08f, 3.78942364e-07f, 0.0f, 0.0f, 1.22550091e-07f, 0.0f, 2.23620218e-08f,
        0.0f, -3.63842116e-08f, 4.47448083e-11f, 0.0f}},
      {243.153f, 0.7f, 1.05f, 0.0001f, 0.0002f, 1e-05f, 0.0005f, 0.001f, true,
       {0.022108596f, 1.70603217e-05f, 4348.23109f, 262.736513f, 114.672189f, 6.06246699e-06f,
        0.0746360922f, 655418.875f, 5.45765425e-05f, 0.549874015f, 0.000273194557f,
        0.000780637172f, 0.00157728951f, 4.66872793f, 1.4766233f, 12.889889f},
       {1.203545e-07f, 3.16741954e-07f, 3.17183473e-07f, 1.28725531e-08f, 1.05245144e-08f,
        3.14959066e-09f, 0.0004f, 5.13512067e-07f, 8.07877318e-07f, 3.84740363e-05f,
        5.18747372e-06f, 1.26106992e-11f, 3.8325665e-08f, 0.0f, 0.0f, 0.0f, 0.0004f, 0.0f, 0.0f,
        8.37283805e-09f, 0.0f, 1.38871019e-09f, 0.0f, -1.4210419e-08f, 9.36312679e-06f, 0.0f}},
      // sink-limited: qiacr, qiacrf
      {278.153f, 1.1f, 0.9f, 0.0025f, 0.002f, 0.0f, 0.001f, 0.003f, false,
       {0.0246721492f, 2.21457913e-05f, 3769.17034f, 227.74748f, 111.292248f, 2.06091907e-05f,
        0.158464072f, 1.0f, 0.0f, 0.0f, 0.00054393337f, 0.00103939444f, 0.00232415662f,
        6.46115519f, 1.26533402f, 12.4818466f},
       {3.30951421e-05f, 1.49358373e-05f, 2.45186746e-05f, 0.0f, 0.0f, 0.0f, 0.0f,
        4.23706888e-05f, 2.35928161e-05f, 0.000474503615f, 0.000320682529f, 0.0f, 0.0f, 0.0f,
        4e-07f, 2.34496124e-08f, 0.0f, -6.17987629e-05f, -1.32904985e-05f, 0.0f,
        -6.27309711e-07f, 0.0f, 0.0f, -4.73018936e-07f, 0.0f, -9.04821796e-05f}},
      {233.153f, 0.6f, 1.01f, 0.0f, 0.0f, 1e-06f, 0.0f, 0.0f, true,
       {0.0213466615f, 1.57254936e-05f, 4552.23171f, 275.063f, 115.513608f, 2.00969476e-06f,
        0.0333278162f, 264414846.0f, 1e-05f, 0.388584155f, 1e-20f, 1e-20f, 1e-20f,
        3.57679728e-13f, 9.5418109e-05f, 3.50563635e-08f},
       {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.16587202e-09f,
        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.79578737e-44f, 0.0f, 0.0f, 0.0f, -0.0f,
        3.85165653e-06f, 0.0f}},
      // hail wet growth at -10 C: the shed liquid qhshr holds the ice heat capacity of the
      // collected ice and snow (a 10 % change of it moves qhshr by 2e-3); largest measured gap
      // of this row 1.4e-5 (qiacrf)
      {263.153f, 1.0f, 1.0f, 0.003f, 0.002f, 0.0001f, 0.0002f, 0.005f, false,
       {0.0235923721f, 1.98877147e-05f, 3967.37414f, 239.723701f, 114.386332f, 2.12156883e-05f,
        0.170099917f, 4.02703275f, 0.003f, 1.25268255f, 0.000531125964f, 0.000678718544f,
        0.00257857285f, 6.6485659f, 1.19296818f, 13.7889816f},
       {3.80837064e-05f, 4.6647079e-06f, 4.43765968e-05f, 2.29605531e-05f, 1.04080411e-07f,
        3.83565921e-06f, 9.34851197e-07f, 7.45128286e-06f, 3.45860458e-05f, 4.61026861e-05f,
        0.000164843347f, 2.00955342e-09f, 3.92143324e-07f, 0.0f, 0.0f, 1.53751538e-07f,
        1.37941127e-06f, 0.0f, 0.0f, 6.907692e-08f, 0.0f, 0.0f, 0.0f, 0.0f, 4.02703275e-11f,
        -3.57345238e-05f}},
  };
  const char* props[] = {"ka",    "dv",  "vr",   "vs",   "vh",   "cwdia", "vtc", "cina",
                         "cidia", "vti", "xslr", "xsls", "xslh", "vtr",   "vts", "vth"};
  const char* rates[] = {"qracw", "qsacw", "qhacw", "qraci", "qsaci",  "qhaci",  "qiacr",
                         "qhacs", "qhacr", "qracs", "qsacr", "qsfw",   "qsfi",   "qsaut",
                         "qhaut", "qrauto", "qiacrf", "qsmlt", "qhmlt", "qsdep", "qssub",
                         "qhdep", "qhsub", "qrevp", "qiint", "qhshr"};
  // Rebuilds the tables for the short step that the expected values assume. It lifts the sink
  // limits: for 2e-4 of rain the limit becomes 0.2 * 2e-4 / 0.1 = 4e-4, the value met twice at -30
  // C.
  lfoice_init(0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.t);
    const Point sat(c.t, c.rho, 0.0f, 0, 0, 0, 0, 0);
    const float qv = c.fv * (c.over_ice ? sat.qsi() : sat.qsw());
    Point p(c.t, c.rho, qv, c.qc, c.qr, c.qi, c.qs, c.qh);
    const LfoBatch& b = p.b;
    const float got_props[] = {b.ka[0],   b.dv[0],  b.vr[0],   b.vs[0],   b.vh[0],  b.cwdia[0],
                               b.vtc[0],  b.cina[0], b.cidia[0], b.vti[0], b.xslr[0], b.xsls[0],
                               b.xslh[0], b.vtr[0], b.vts[0],   b.vth[0]};
    // Compared before the rates are computed, so a wrong property is reported as such, ahead of
    // the rates that depend on it.
    for (int n = 0; n < 16; ++n)
      EXPECT_NEAR(got_props[n], c.prop[n], 2.0e-5f * std::fabs(c.prop[n])) << props[n];
    p.rates(0.1f);
    const std::vector<LfoBatch::V*> r = p.all_rates();
    for (int n = 0; n < 26; ++n)
      EXPECT_NEAR((*r[static_cast<std::size_t>(n)])[0], c.rate[n],
                  2.0e-4f * std::fabs(c.rate[n]) + 1.0e-16f)
          << rates[n];
  }
}

// One linearised adjustment step from a supersaturated state (above freezing; ice alone in the
// ramp; both phases) against values computed outside the model (lfo_point.py, adjust): the
// latent-heat factors of the liquid, ice and mixed denominators, the ramp of the liquid share
// and the heating with the scheme's cp 1004. Tolerance: 4-byte rounding, 1e-5 of the
// condensed amount (and of theta').
TEST_F(Lfo, OneAdjustmentStepMatchesTheFormulas) {
  // qcn and qin are the amounts after the step, not increments; qvp and thp are changes, as both
  // start from zero.
  struct Case {
    float t, fv, qc, qi;
    float qcn, qin, qvp, thp;
  };
  const Case cases[] = {
      {283.153f, 1.05f, 0.0f, 0.0f, 0.00016796334f, 0.0f, -0.00016796334f, 0.418285596f},
      {243.153f, 1.1f, 0.0f, 0.0001f, 1.09642671e-05f, 0.000110957691f, -2.19219577e-05f, 0.0582571253f},
      {248.153f, 1.05f, 0.0001f, 0.0002f, 0.000114472062f, 0.000204820162f, -1.92922241e-05f, 0.0496559347f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    Point probe(c.t, 1.0f, 0.0f, c.qc, 0, c.qi, 0, 0);
    lfo_refresh(probe.b);
    // The supersaturation is relative to qsa of the mixed phase, which is why the probe has the
    // same cloud water and ice as this point.
    Point p(c.t, 1.0f, c.fv * probe.b.qsa[0], c.qc, 0, c.qi, 0, 0);
    lfo_refresh(p.b);
    lfo_adjust(p.b);
    const float tol = 1.0e-5f * std::fabs(c.qvp);
    // Increments are compared, so the starting amount cannot hide an error. In the last case cloud
    // water gains 1.447e-5 of the 1.929e-5 condensed, a share of 0.75, as the ramp gives for 15 K
    // above 233.15 K.
    EXPECT_NEAR(p.b.qc[0] - c.qc, c.qcn - c.qc, tol);
    EXPECT_NEAR(p.b.qi[0] - c.qi, c.qin - c.qi, tol);
    EXPECT_NEAR(p.b.qvp[0], c.qvp, tol);
    EXPECT_NEAR(p.b.thp[0], c.thp, 1.0e-5f * c.thp);
  }
}

// Routing of the rain-ice and rain-snow products at -10 C with rain and snow 5 % either side of
// 1e-4 kg/kg: with little rain the rain-ice products become snow, with little rain and little
// snow the rain collected by snow stays snow and the snow collected by rain is kept; otherwise
// all become hail. Rates set by hand: qiacr 1e-6, qraci 2e-6, qsacr 4e-6, qracs 8e-6.
TEST_F(Lfo, RoutingThresholdsOfRainAndSnow) {
  // dqs and dqh are written as sums of the hand-set rates, so each entry shows its route. In the
  // first case qracs appears nowhere: the snow collected by rain would only return to snow.
  struct Case {
    float qr, qs, dqs, dqh;
  };
  const Case cases[] = {{0.95e-4f, 0.95e-4f, 3.0e-6f + 4.0e-6f, 0.0f},
                        {1.05e-4f, 0.95e-4f, -8.0e-6f, 12.0e-6f + 3.0e-6f},
                        {0.95e-4f, 1.05e-4f, 3.0e-6f - 8.0e-6f, 12.0e-6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "qr " << c.qr << " qs " << c.qs);
    // Rain and snow amounts only select the branch here; the transfers come from the rates set
    // below, after the others have been cleared.
    Point p(263.15f, 1.0f, 0.0f, 0, c.qr, 0, c.qs, 0);
    p.zero_rates();
    p.b.qiacr[0] = 1.0e-6f, p.b.qraci[0] = 2.0e-6f, p.b.qsacr[0] = 4.0e-6f, p.b.qracs[0] = 8.0e-6f;
    lfo_tendencies(p.b);
    EXPECT_NEAR(p.b.dqs[0], c.dqs, 1.0e-12f);
    EXPECT_NEAR(p.b.dqh[0], c.dqh, 1.0e-12f);
  }
}
