// NSSL set-up: the slab layout of the three forms, the per-species tables, the saturation
// and incomplete-gamma tables, the activation constants and their line on standard error,
// the gamma routines and the collection-integral coefficients, and the settings refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/startup.hpp"
#include "nssl_test_init.hpp"
#include "scratch_file.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;

namespace {

// The namelist keys and set-up-owned values a test may change, restored afterwards.
struct Saved {
  // The initialisers read the live values when the fixture is constructed, that is before the test
  // body runs, so a test can change them freely.
  float ccn = nssl::ccn, alphah = nssl::alphah, alphahl = nssl::alphahl;
  int imurain = nssl::imurain, iferwisventr = nssl::iferwisventr, icdx = nssl::icdx,
      icdxhl = nssl::icdxhl, infall = nssl::infall;
  // The options sit inside the set-up object and not in plain globals, so restore() has to put
  // them back through nssl_test_change. Derived tables are not rebuilt there; they stay as the
  // last set-up left them until another runs.
  nssl::NsslOptions opt = nssl::nssl_setup.opt;
  void restore() const {
    nssl::ccn = ccn;
    nssl::alphah = alphah;
    nssl::alphahl = alphahl;
    nssl::imurain = imurain;
    nssl::iferwisventr = iferwisventr;
    nssl::icdx = icdx;
    nssl::icdxhl = icdxhl;
    nssl::infall = infall;
    nssl_test_change([&](nssl::NsslSetup& s) { s.opt = opt; });
  }
};

// (ipctmp, ihvol) as the configuration step passes them for ptype 26, 27, 28.
struct Form {
  int ptype, ipctmp, ihvol;
};
// 26 and 27 differ only in ihvol, whose 1 brings in hail. 28 passes ipctmp 0, the one-moment form.
constexpr Form forms[] = {{26, 5, -1}, {27, 5, 1}, {28, 0, -1}};

const Form& form(int ptype) {
  for (const Form& f : forms)
    if (f.ptype == ptype) return f;
  // An unlisted ptype silently gets the row of 26, so a test for any other ptype has to pass its
  // own arguments, as the refusal test does for 29.
  return forms[0];
}

struct NsslSetup : ::testing::Test {
  Saved saved;
  void TearDown() override { saved.restore(); }
  // Runs the set-up of one ptype with the options opt and returns what it wrote on
  // standard error.
  std::string init(int ptype, int eqtset = 1, const nssl::NsslOptions& opt = {}) {
    // opt defaults to a fresh NsslOptions, so a call that gives no options puts the defaults in
    // use and does not keep those of an earlier call.
    const Form& f = form(ptype);
    // Capture has to start before the set-up writes its line, and it must be ended by the matching
    // Get call, because googletest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    nssl::nssl_2mom_init(opt, f.ipctmp, f.ihvol, &eqtset);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(NsslSetup, SlotLayoutOfEachForm) {
  // Expected slot numbers, 0 meaning the form has no such slot. Hail takes slot 8 in form 27,
  // which moves CCN and everything behind it up by one; the second volume slot then brings na from
  // 14 to 17.
  struct Case {
    int ptype, lhl, lhab, lccn, lnc, lnr, lni, lns, lnh, lnhl, lvh, lvhl, na, ipconc, ldovol;
  } cases[] = {
      {26, 0, 7, 8, 9, 10, 11, 12, 13, 0, 14, 0, 14, 5, 1},
      {27, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 5, 1},
      {28, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ptype " + std::to_string(c.ptype));
    init(c.ptype);
    EXPECT_EQ(nssl::lhl, c.lhl);
    EXPECT_EQ(nssl::lhab, c.lhab);
    EXPECT_EQ(nssl::lccn, c.lccn);
    EXPECT_EQ(nssl::lnc, c.lnc);
    EXPECT_EQ(nssl::lnr, c.lnr);
    EXPECT_EQ(nssl::lni, c.lni);
    EXPECT_EQ(nssl::lns, c.lns);
    EXPECT_EQ(nssl::lnh, c.lnh);
    EXPECT_EQ(nssl::lnhl, c.lnhl);
    EXPECT_EQ(nssl::lvh, c.lvh);
    EXPECT_EQ(nssl::lvhl, c.lvhl);
    EXPECT_EQ(nssl::na, c.na);
    EXPECT_EQ(nssl::ipconc, c.ipconc);
    EXPECT_EQ(nssl::ldovol, c.ldovol);
    // per kg in the model, per m^3 in the slab: CCN, numbers and volumes only
    for (int m = 3; m <= 30; ++m) {
      // The lccn > 0 test matters for form 28: with lccn 0 and na 7, the range check alone would
      // mark the mass slots 3 to 7 as scaled. For form 26 the scaled slots are 8 to 14.
      const bool scaled = c.lccn > 0 && m >= c.lccn && m <= c.na;
      EXPECT_EQ(nssl::denscale(m), scaled ? 1 : 0) << "slot " << m;
    }
    // species number, class and volume slots
    const int lnum[] = {c.lnc, c.lnr, c.lni, c.lns, c.lnh, c.lnhl};
    // In species order 3 to 8: cloud, rain, ice, snow, graupel, hail. Graupel and hail share class
    // 5.
    const int cls[] = {2, 3, 1, 4, 5, 5};
    for (int m = 3; m <= 8; ++m) {
      // lhab is the last species slot, 7 without hail and 8 with it. In form 28 the species exist
      // but their number slots are still 0, because lnum is then all zeros.
      const bool exists = m <= c.lhab;
      EXPECT_EQ(nssl::ln(m), exists ? lnum[m - 3] : 0) << m;
      EXPECT_EQ(nssl::ipc(m), exists ? cls[m - 3] : 0) << m;
      EXPECT_EQ(nssl::ido(m), exists ? 1 : 0) << m;
      EXPECT_EQ(nssl::lz(m), 0) << m;
    }
    EXPECT_EQ(nssl::lvol(7), c.lvh);
    EXPECT_EQ(nssl::lvol(8), c.lvhl);
    for (int m : {3, 4, 5, 6}) EXPECT_EQ(nssl::lvol(m), 0) << m;
  }
}

TEST_F(NsslSetup, SpeciesTablesOfTheTwoMomentHailForm) {
  init(27);
  const float third = 1.0f / 3.0f;
  // c to hl are the expected values for species 3 to 8, in that order; other is what the unused
  // entries 9 to 30 must hold. For graupel and hail the shape rows hang together as nu = (alpha -
  // 2) / 3: alpha 0 gives -2/3 and alpha 1 gives -1/3.
  struct Row {
    const char* name;
    const nssl::SpTab<float>& t;
    float c, r, i, s, g, hl, other;
  } rows[] = {
      {"xdn0", nssl::xdn0, 1000, 1000, 900, 100, 500, 900, 900},
      {"xdnmn", nssl::xdnmn, 1000, 1000, 100, 100, 170, 500, 900},
      {"xdnmx", nssl::xdnmx, 1000, 1000, 917, 300, 900, 900, 900},
      {"cno", nssl::cno, 1e8f, 8.0e5f, 1e8f, 3.0e6f, 4.0e5f, 4.0e4f, 0},
      {"qxmin", nssl::qxmin, 1e-13f, 1e-12f, 1e-13f, 1e-13f, 1e-12f, 1e-12f, 1e-12f},
      {"xnu", nssl::xnu, 0, -2.0f / 3.0f, 0, -0.8f, -2.0f / 3.0f, -1.0f / 3.0f, 0},
      {"xmu", nssl::xmu, 1, third, 1, 1, third, third, 0},
      {"dnu", nssl::dnu, 2, 0, 0, -0.4f, 0, 1, 0},
      {"ax", nssl::ax, 0, 1647.81f, 0, 0, 75.7149f, 75.7149f, 0},
      {"bx", nssl::bx, 0, 0.85f, 0, 0, 0.5f, 0.5f, 0},
      {"fx", nssl::fx, 0, 135.477f, 0, 0, 0, 0, 0},
      {"cdx", nssl::cdx, 0, 0.6f, 0, 2.0f, 0.8f, 0.45f, 0},
      {"bb", nssl::bb, third, third, 0.3429f, third, third, third, third},
      {"xvmn", nssl::xvmn, 6.544987e-17f, 2.680827e-13f, 5.235990e-16f, 5.235990e-13f,
       1.4137177e-11f, 1.413718e-11f, 0},
      {"xvmx", nssl::xvmx, 2.680827e-13f, 1.130974e-7f, 4.188793e-9f, 5.235989e-7f, 4.1887915e-6f,
       3.351033e-5f, 0},
  };
  for (const Row& r : rows) {
    const float want[] = {r.c, r.r, r.i, r.s, r.g, r.hl};
    for (int m = 3; m <= 8; ++m) EXPECT_FLOAT_EQ(r.t(m), want[m - 3]) << r.name << " " << m;
    // The unused entries are compared exactly, since they should hold the plain default and not a
    // computed value.
    for (int m = 9; m <= 30; ++m) EXPECT_EQ(r.t(m), r.other) << r.name << " " << m;
  }
}

TEST_F(NsslSetup, OneMomentFormKeepsOnlyMasses) {
  init(28);
  for (int m = 3; m <= 8; ++m) EXPECT_EQ(nssl::ln(m), 0) << m;
  EXPECT_FLOAT_EQ(nssl::xnu(6), -2.0f / 3.0f);
  EXPECT_FLOAT_EQ(nssl::xmu(6), 1.0f / 3.0f);
  EXPECT_EQ(nssl::dnu(6), 0.0f);
  // The one-moment form has larger mass thresholds than the two-moment form, for instance 1e-7 for
  // rain where the hail form above has 1e-12.
  const float qmin[] = {1e-9f, 1e-7f, 1e-12f, 1e-7f, 1e-7f};
  for (int m = 3; m <= 7; ++m) EXPECT_FLOAT_EQ(nssl::qxmin(m), qmin[m - 3]) << m;
  EXPECT_FLOAT_EQ(nssl::qxmin(8), 1e-12f);  // no hail: the default
  EXPECT_EQ(nssl::cno(8), 0.0f);
  EXPECT_EQ(nssl::ifrzg, 1.0f);
  // a later set-up without hail leaves no hail entries from an earlier one with hail
  init(27);
  // The order is the point here: form 27 fills entry 8 and form 26 must clear it again. xdn0(8)
  // goes back to its default of 900, the others to 0.
  init(26);
  for (const auto* t : {&nssl::ax, &nssl::bx, &nssl::cno, &nssl::cdx, &nssl::xvmn, &nssl::xvmx})
    EXPECT_EQ((*t)(8), 0.0f);
  EXPECT_EQ(nssl::xdn0(8), 900.0f);
  EXPECT_EQ(nssl::ln(8), 0);
  EXPECT_EQ(nssl::da0(8), 0.0f);
}

TEST_F(NsslSetup, RainShapeByImurainAndGraupelLawByIcdx) {
  // These keys are read during the set-up, so they have to be assigned before init() to have an
  // effect.
  nssl::imurain = 3;
  nssl::icdx = 0;
  init(26);
  EXPECT_FLOAT_EQ(nssl::xnu(4), -0.8f);
  EXPECT_FLOAT_EQ(nssl::xmu(4), 1.0f);
  EXPECT_FLOAT_EQ(nssl::dnu(4), -0.4f);
  EXPECT_FLOAT_EQ(nssl::ax(7), 19.3f);
  EXPECT_FLOAT_EQ(nssl::bx(7), 0.37f);
  // With nu = -0.8 the arguments are 1 + nu = 0.2 and 4/3 + nu = 0.5333, and 0.5848035 is
  // 0.2^(1/3).
  EXPECT_FLOAT_EQ(nssl::ventr, nssl::gamma(0.5333334f) / (nssl::gamma(0.2f) * 0.5848035f));
  // The same pattern with exponent 0.6333: 0.2 + 0.6333 = 0.8333, and 0.36084357 is 0.2^0.6333.
  EXPECT_FLOAT_EQ(nssl::ventrn, nssl::gamma(0.8333333f) / (nssl::gamma(0.2f) * 0.36084357f));
  nssl::imurain = 1;
  // A negative icdxhl picks another fall law for hail, so ax(8) and bx(8) differ from the 75.7149
  // and 0.5 of the species table test.
  nssl::icdxhl = -1;
  init(27);
  EXPECT_FLOAT_EQ(nssl::ax(8), 206.984f);
  EXPECT_FLOAT_EQ(nssl::bx(8), 0.6384f);
  EXPECT_FLOAT_EQ(nssl::ventr, 1.0f);
  EXPECT_NEAR(nssl::ventrn, std::tgamma(2.9), 2e-6);
}

TEST_F(NsslSetup, DerivedScalars) {
  init(27);
  EXPECT_FLOAT_EQ(nssl::ventc, static_cast<float>(std::tgamma(4.0 / 3.0)));
  // The snow counterpart of the ventilation factor: nu = -0.8 again, and 1.709976 is 0.2^(-1/3).
  EXPECT_NEAR(nssl::c1sw, 1.709976 * std::tgamma(0.5333334) / std::tgamma(0.2), 1e-6);
  // (1+nu_r)/(2+nu_r) = 1/4 with nu_r = -2/3; alpha 0 gives 120/6, alpha 1 gives 210/24
  EXPECT_FLOAT_EQ(nssl::rz, 5.0f);
  // 1/4 times 210/24 = 8.75 gives 2.1875, just as 1/4 times 20 gives the 5 above.
  EXPECT_FLOAT_EQ(nssl::rzhl, 2.1875f);
  EXPECT_FLOAT_EQ(nssl::rzs, 0.3f);
  EXPECT_FLOAT_EQ(nssl::xvrmx, 1.1309739e-7f);
  EXPECT_FLOAT_EQ(nssl::qccn, 6.0e8f / 1.225f);
  EXPECT_EQ(nssl::irfall, 4);
  // Each stored gamma value with the argument it was taken at. The gsnow arguments are 0.2, 0.2 +
  // 2/3 and 0.2 + 4/3, from snow's 1 + nu = 0.2.
  const struct {
    float v;
    double x;
  } g[] = {{nssl::gf4br, 4.8},   {nssl::gf4ds, 4.42},         {nssl::gf4p5, 4.5},
           {nssl::gfcinu1, 1.0}, {nssl::gfcinu1p47, 1.47167}, {nssl::gfcinu2p47, 2.47167},
           {nssl::gsnow1, 0.2},  {nssl::gsnow53, 0.8666666},  {nssl::gsnow73, 1.5333333}};
  // The tolerance is relative, so that large values such as Gamma(4.8) and small ones are held to
  // the same precision.
  for (const auto& c : g) EXPECT_NEAR(c.v, std::tgamma(c.x), 2e-6 * std::tgamma(c.x)) << c.x;
  EXPECT_EQ(nssl::eqtset, 1);
  init(26, 2);
  EXPECT_EQ(nssl::eqtset, 2);
}

// The options given to the set-up are those in use afterwards, the rain fall option follows
// infall unless given, and a later set-up without options keeps them.
TEST_F(NsslSetup, OptionsGivenToTheSetUpStayInUse) {
  // irfall is the option as given, with -1 meaning not given; want_irfall is the value in use
  // after the set-up.
  struct Case {
    const char* what;
    int infall, irfall, want_irfall;
    float hdnmn;
  } cases[] = {
      {"rain fall option of infall", 4, -1, 4, 170.0f},
      {"rain fall option of infall 3", 3, -1, 3, 170.0f},
      {"rain fall option given", 4, 2, 2, 300.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nssl::infall = c.infall;
    nssl::NsslOptions opt;
    opt.irfall = c.irfall;
    opt.hdnmn = c.hdnmn;
    init(26, 1, opt);
    EXPECT_EQ(nssl::irfall, c.want_irfall);
    EXPECT_EQ(nssl::hdnmn, c.hdnmn);
    EXPECT_EQ(nssl::xdnmn(nssl::lg), c.hdnmn);
    // The stored option stays as given, -1 included, while nssl::irfall holds the resolved value.
    // Storing the resolved value instead would freeze it for later set-ups.
    EXPECT_EQ(nssl::nssl_setup.opt.irfall, c.irfall);
    // the set-up of the model run (no options) rebuilds the tables from the same options
    testing::internal::CaptureStderr();
    const int eqtset = 1;
    // This overload takes no options, and 5 with -1 is form 26 again. A set-up that fell back to
    // the defaults here would lose the floor of 300 in the third case.
    nssl::nssl_2mom_init(5, 0, -1, nullptr, &eqtset);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nssl::irfall, c.want_irfall);
    EXPECT_EQ(nssl::xdnmn(nssl::lg), c.hdnmn);
  }
}

// A set-up put in use by nssl_install is what the names read; the next set-up rebuilds the
// tables it changed.
TEST_F(NsslSetup, InstalledSetUpIsReadUntilTheNext) {
  init(27);
  // Copied into a local, because the same name reads the changed table after nssl_test_change.
  const float floor = nssl::xdnmn(nssl::lg);
  // The helper returns the set-up that was in use before the change, so the old and the doubled
  // value can be compared side by side.
  const nssl::NsslSetup before = nssl_test_change(
      [](nssl::NsslSetup& s) { s.sp.xdnmn(nssl::lg) = 2.0f * s.sp.xdnmn(nssl::lg); });
  EXPECT_EQ(nssl::xdnmn(nssl::lg), 2.0f * floor);
  EXPECT_EQ(before.sp.xdnmn(nssl::lg), floor);
  EXPECT_EQ(nssl::lhl, 8);  // the rest as it was
  init(27);
  EXPECT_EQ(nssl::xdnmn(nssl::lg), floor);
}

TEST_F(NsslSetup, GraupelVolumeBounds) {
  // dhmn and dhmx are diameters, and a volume is 0.523599 (pi/6) times the cube. Zero or a
  // negative value keeps the default bound. A dhmn of 3.0e-4 gives 0.523599 * 2.7e-11 =
  // 1.4137e-11, the same as the default minimum.
  struct Case {
    float dhmn, dhmx, vmn, vmx;
  } cases[] = {
      {3.0e-4f, -1.0f, 0.523599f * 3.0e-4f * 3.0e-4f * 3.0e-4f, 4.1887915e-6f},
      {0.0f, -1.0f, 1.4137176e-11f, 4.1887915e-6f},
      {-1.0f, 0.0f, 1.4137176e-11f, 4.1887915e-6f},
      {1.0e-3f, 5.0e-3f, 0.523599f * 1.0e-9f, 0.523599f * 5.0e-3f * 5.0e-3f * 5.0e-3f},
  };
  for (const Case& c : cases) {
    nssl::NsslOptions opt;
    opt.dhmn = c.dhmn;
    opt.dhmx = c.dhmx;
    init(26, 1, opt);
    EXPECT_FLOAT_EQ(nssl::xvhmn, c.vmn) << c.dhmn;
    EXPECT_FLOAT_EQ(nssl::xvhmx, c.vmx) << c.dhmx;
    // The scalar bounds and the graupel entries of the species tables must agree exactly,
    // whichever way the bound was chosen.
    EXPECT_EQ(nssl::xvmn(7), nssl::xvhmn);
    EXPECT_EQ(nssl::xvmx(7), nssl::xvhmx);
  }
}

TEST_F(NsslSetup, SaturationTables) {
  init(26);
  EXPECT_EQ(nssl::tabqvs.lbound(1), 1);
  EXPECT_EQ(nssl::tabqvs.ubound(1), 1000001);
  // The tables start at 163.15 K in steps of 0.002 K, so entry 55001 is 163.15 + 55000 * 0.002 =
  // 273.15 K, where both exponents are zero and the ratio is 1.
  EXPECT_FLOAT_EQ(nssl::tabqvs(55001), 1.0f);
  EXPECT_FLOAT_EQ(nssl::tabqis(55001), 1.0f);
  EXPECT_FLOAT_EQ(nssl::tabqvs(1), 3.3016897e-7f);
  // the derivative at 0 C: 17.2693882 (273.15 - 35.86) / (273.15 - 35.86)^2
  EXPECT_NEAR(nssl::dtabqvs(55001), 17.2693882 / 237.29, 1e-6);
  // Both ends and two points inside; the last entry is 163.15 + 2000 = 2163.15 K.
  for (int k : {1, 100000, 400001, 1000001}) {
    const double t = 163.15 + 0.002 * (k - 1);
    EXPECT_NEAR(nssl::tabqvs(k), std::exp(17.2693882 * (t - 273.15) / (t - 35.86)),
                2e-5 * nssl::tabqvs(k))
        << k;
    EXPECT_NEAR(nssl::tabqis(k), std::exp(21.8745499 * (t - 273.15) / (t - 7.66)),
                2e-5 * nssl::tabqis(k))
        << k;
  }
  EXPECT_EQ(nssl::tabindex(273.15f), 55001);
  // Temperatures outside the table are clamped to the first or last entry, so a lookup through
  // tabindex cannot leave the array.
  EXPECT_EQ(nssl::tabindex(100.0f), 1);
  EXPECT_EQ(nssl::tabindex(3000.0f), 1000001);
}

TEST_F(NsslSetup, GammaAndIncompleteGammaTables) {
  init(27);
  // Entry j holds Gamma(0.01 j). Gamma has a pole at 0, so entry 0 carries a large finite number.
  EXPECT_EQ(nssl::gmoi(0), 1.0e32);
  for (int j : {1, 50, 100, 250, 1000, 3001})
    EXPECT_NEAR(nssl::gmoi(j), std::tgamma(0.01 * j), 1e-9 * std::tgamma(0.01 * j)) << j;
  // Row 0 is x = 0. The two ratio tables hold the true limit 1 there, but gamxinflu holds 0 in all
  // its 16 tables, so its row 0 is not an incomplete gamma value.
  for (int k = 0; k <= 120; ++k) {
    EXPECT_EQ(nssl::ciacrratio(0, k), 1.0f) << k;
    EXPECT_EQ(nssl::qiacrratio(0, k), 1.0f) << k;
    for (int n = 1; n <= 16; ++n) EXPECT_EQ(nssl::gamxinflu(0, k, n), 0.0) << k << " " << n;
  }
  // alpha 0: Gamma(1, x) = exp(-x), Gamma(4, x)/Gamma(4) = exp(-x)(1 + x + x^2/2 + x^3/6)
  for (int l : {1, 2, 10, 50}) {
    // Rows are 0.5 apart in x, so l = 50 is x = 25. The absolute 1e-12 in the tolerances below
    // covers the tiny values at that end, where exp(-25) is about 1.4e-11.
    const double x = 0.5 * l;
    EXPECT_NEAR(nssl::ciacrratio(l, 0), std::exp(-x), 1e-6 * std::exp(-x) + 1e-12) << l;
    const double q4 = std::exp(-x) * (1 + x + x * x / 2 + x * x * x / 6);
    EXPECT_NEAR(nssl::qiacrratio(l, 0), q4, 2e-6 * q4 + 1e-12) << l;
  }
  // the copies, and table 1 against the ratio table
  for (int k : {0, 8, 9, 64, 120})
    for (int l : {1, 7, 50}) {
      // The ratio tables are float and gamxinflu is double. Exact equality after widening requires
      // the double entry to hold the float value, not a separately computed, more precise one.
      EXPECT_EQ(nssl::gamxinflu(l, k, 1), static_cast<double>(nssl::ciacrratio(l, k)));
      EXPECT_EQ(nssl::gamxinflu(l, k, 4), static_cast<double>(nssl::qiacrratio(l, k)));
      EXPECT_EQ(nssl::gamxinflu(l, k, 12), nssl::gamxinflu(l, k, 4));
      EXPECT_EQ(nssl::gamxinflu(l, k, 9), nssl::gamxinflu(l, k, 1));
      EXPECT_EQ(nssl::gamxinflu(l, k, 10), nssl::gamxinflu(l, k, 2));
      EXPECT_EQ(nssl::gamxinflu(l, k, 13), nssl::gamxinflu(l, k, 5));
      EXPECT_EQ(nssl::gamxinflu(l, k, 15), nssl::gamxinflu(l, k, 7));
      // hail falls by the same law as graupel here (icdx = icdxhl = 3)
      EXPECT_EQ(nssl::gamxinflu(l, k, 11), nssl::gamxinflu(l, k, 3));
      EXPECT_EQ(nssl::gamxinflu(l, k, 14), nssl::gamxinflu(l, k, 6));
      EXPECT_EQ(nssl::gamxinflu(l, k, 16), nssl::gamxinflu(l, k, 8));
    }
  // table 2 at alpha 1 (k = 8), x = 1: Gamma(3, 1)/Gamma(2) = 5/e / 1
  EXPECT_NEAR(nssl::gamxinflu(2, 8, 2), 5.0 / std::exp(1.0), 1e-6);
  // table 7 below alpha 1.1 is Gamma(0.1, x)/Gamma(1 + alpha): the same for k 0 and 8 up to
  // the normalisation
  EXPECT_NEAR(nssl::gamxinflu(4, 8, 7), nssl::gamxinflu(4, 0, 7), 1e-6 * nssl::gamxinflu(4, 0, 7));
}

TEST_F(NsslSetup, ActivationConstantsAndTheirLine) {
  const std::string err = init(26);
  const double k = 0.6;
  // This is the beta function B(3/2, k/2), formed from three gammas, about 2.85 for k = 0.6. It
  // makes fac about 0.989.
  const float b =
      static_cast<float>(std::tgamma(1.5) * std::tgamma(k / 2) / std::tgamma(1.5 + k / 2));
  const float fac = std::pow(1.63f / (0.6f * b), 0.6f / 2.6f);
  EXPECT_NEAR(nssl::ccnefac, fac, 1e-6f);
  EXPECT_FLOAT_EQ(nssl::cnexp, 1.5f * 0.6f / 2.6f);
  // 600 is the 6.0e8 per m^3 times 1.0e-6, and the exponent is 2 / (k + 2).
  EXPECT_NEAR(nssl::ccne, fac * 1.0e6 * std::pow(600.0, 2.0 / 2.6), 1e-5 * nssl::ccne);
  // ccne0 is the same expression without the CCN number, so that ccne = ccne0 * cwccn^(2/2.6).
  EXPECT_NEAR(nssl::ccne0, fac * 1.0e6 * std::pow(1.0e-6, 2.0 / 2.6), 1e-5 * nssl::ccne0);
  EXPECT_FLOAT_EQ(nssl::cckm, -0.4f);
  EXPECT_EQ(nssl::cwccn, 6.0e8f);
  // one line, the five values after the label
  ASSERT_EQ(err.rfind("cwccn, cck, ccne = ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::vector<double> v;
  // 19 is the length of the label, so parsing starts at the first value. stod skips leading blanks
  // itself, but blanks and the newline behind a value must be skipped by hand, since stod throws
  // when no number is left.
  for (size_t p = 19; p < err.size();) {
    size_t used = 0;
    v.push_back(std::stod(err.substr(p), &used));
    p += used;
    while (p < err.size() && (err[p] == ' ' || err[p] == '\n')) ++p;
  }
  ASSERT_EQ(v.size(), 5u) << err;
  // The values are narrowed to float before the exact comparison, so the line must print enough
  // digits to give back the same float.
  EXPECT_EQ(static_cast<float>(v[0]), 6.0e8f);
  EXPECT_EQ(static_cast<float>(v[1]), 0.6f);
  EXPECT_EQ(static_cast<float>(v[2]), nssl::ccne);
  EXPECT_EQ(static_cast<float>(v[3]), nssl::ccnefac);
  EXPECT_EQ(static_cast<float>(v[4]), nssl::cnexp);
}

TEST_F(NsslSetup, NegativeCcnTakesItsMagnitude) {
  init(26);
  const float ccne_pos = nssl::ccne;
  // Only the sign differs from the first set-up, so ccne must come out identical. qccn alone keeps
  // the sign below.
  nssl::ccn = -6.0e8f;
  const std::string err = init(26);
  EXPECT_EQ(nssl::ccne, ccne_pos);
  EXPECT_EQ(nssl::cwccn, 6.0e8f);
  EXPECT_LT(nssl::qccn, 0.0f);
  EXPECT_EQ(err.rfind("cwccn, cck, ccne =  -", 0), 0u) << err;  // printed before made positive
}

TEST_F(NsslSetup, CollectionCoefficients) {
  init(27);
  // cloud: nu 0, mu 1, b 1/3: Gamma(5/3) for moment 0, Gamma(8/3)/Gamma(2)^(5/3) for 1
  EXPECT_NEAR(nssl::da0(3), std::tgamma(5.0 / 3.0), 2e-4);
  EXPECT_NEAR(nssl::da1(3), std::tgamma(8.0 / 3.0), 2e-4);
  // rain and graupel (alpha 0) on the grid: Gamma(3)/Gamma(1) (1/Gamma(4))^(2/3) and 5!/6^(5/3)
  for (int m : {4, 7}) {
    EXPECT_NEAR(nssl::da0(m), 2.0 * std::pow(1.0 / 6.0, 2.0 / 3.0), 1e-6) << m;
    EXPECT_NEAR(nssl::da1(m), 120.0 * std::pow(1.0 / 6.0, 5.0 / 3.0), 1e-5) << m;
  }
  for (int a = 3; a <= 30; ++a)
    for (int b = 3; b <= 30; ++b) {
      // Only pairs of two different species among 3 to 8 are filled. The diagonal stays 0, as
      // collection within one species has its own tables da0 and da1.
      const bool set = a != b && a <= 8 && b <= 8;
      if (!set) {
        EXPECT_EQ(nssl::dab0(a, b), 0.0f) << a << " " << b;
        EXPECT_EQ(nssl::dab1(a, b), 0.0f) << a << " " << b;
      } else {
        // Exact equality pins the argument order: both b, then both nu, then both mu, each with
        // the first species first. A swap would go unnoticed for species of equal shape, but not
        // for the others.
        EXPECT_EQ(nssl::dab0(a, b), nssl::delabk(nssl::bb(a), nssl::bb(b), nssl::xnu(a),
                                                 nssl::xnu(b), nssl::xmu(a), nssl::xmu(b), 0));
        EXPECT_GT(nssl::dab1(a, b), 0.0f);
      }
    }
  for (int m = 9; m <= 30; ++m) EXPECT_EQ(nssl::da0(m), 0.0f) << m;
  // rain and graupel, both alpha 0: every argument on the grid, 2 (Gamma(2) Gamma(4)^(-1/3))^2
  const double r = 2.0 * std::pow(1.0 / 6.0, 2.0 / 3.0);
  EXPECT_NEAR(nssl::dab0(4, 7), r, 1e-5 * r);
}

TEST(NsslGamma, KnownValues) {
  EXPECT_FLOAT_EQ(nssl::gamma(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(nssl::gamma(2.0f), 1.0f);
  for (float x : {0.05f, 0.2f, 0.5f, 1.5f, 3.7f, 10.0f, 25.0f})
    EXPECT_NEAR(nssl::gamma(x), std::tgamma(x), 2e-6 * std::tgamma(x)) << x;
  // At whole numbers gammadp must return the factorial exactly, Gamma(5) = 4! = 24, so no
  // tolerance is given.
  EXPECT_EQ(nssl::gammadp(5.0), 24.0);
  EXPECT_EQ(nssl::gammadp(1.0), 1.0);
  EXPECT_EQ(nssl::gammadp(2.0), 1.0);
  EXPECT_EQ(nssl::gammadp(7.0), 720.0);
  // At the poles, zero and the negative integers, it returns 1.0e300 and neither stops nor gives
  // infinity.
  EXPECT_EQ(nssl::gammadp(0.0), 1.0e300);
  EXPECT_EQ(nssl::gammadp(-3.0), 1.0e300);
  const double spi = std::sqrt(3.141592653589793);
  EXPECT_NEAR(nssl::gammadp(0.5), spi, 1e-14);
  EXPECT_NEAR(nssl::gammadp(-0.5), -2.0 * spi, 1e-14);
  // Gamma(-2.7) is negative, so the tolerance needs the absolute value; EXPECT_NEAR cannot work
  // with a negative one.
  for (double x : {0.3, 1.5, 2.25, 7.7, 20.5, -1.5, -2.7})
    EXPECT_NEAR(nssl::gammadp(x), std::tgamma(x), 1e-12 * std::fabs(std::tgamma(x))) << x;
  double g = 0.0;
  nssl::gammadp(4.0, g);
  EXPECT_EQ(g, 6.0);
}

TEST(NsslGamma, IncompleteGamma) {
  for (float a : {0.1f, 1.0f, 2.5f, 13.0f}) EXPECT_EQ(nssl::gamxinf(a, 0.0f), nssl::gamma(a)) << a;
  // The expected values are closed forms of the upper incomplete gamma. For whole a, Gamma(a, x) =
  // (a-1)! exp(-x) times the first a terms of the exponential series: Gamma(2, 3) = (1 + 3)
  // exp(-3).
  struct Case {
    float a, x;
    double want;
  } cases[] = {
      {1.0f, 1.0f, std::exp(-1.0)},        // series, x = a + 1 exactly
      {1.0f, 3.0f, std::exp(-3.0)},        // continued fraction
      {2.0f, 3.0f, 4.0 * std::exp(-3.0)},  // x = a + 1
      {2.0f, 3.5f, 4.5 * std::exp(-3.5)},
      {4.0f, 2.0f, 6.0 * std::exp(-2.0) * (1 + 2 + 2 + 4.0 / 3.0)},
      {4.0f, 20.0f, 6.0 * std::exp(-20.0) * (1 + 20 + 200 + 8000.0 / 6.0)},
      {0.5f, 2.0f, std::sqrt(3.141592653589793) * std::erfc(std::sqrt(2.0))},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(nssl::gamxinf(c.a, c.x), c.want, 3e-6 * c.want) << c.a << " " << c.x;
}

struct NsslTabulated : NsslSetup {
  // gamtab and delbk read the gamma table, so a set-up has to run before every test of this
  // fixture.
  void SetUp() override { init(26); }
};

TEST_F(NsslTabulated, InterpolatesOnTheGrid) {
  for (int i : {1, 50, 150, 333, 2999, 3000}) {
    const float y = 0.01f * static_cast<float>(i);
    // 0.01f * i may land just under the grid point, and truncation then gives i - 1. gamtab would
    // interpolate there, so an exact match cannot be asked for.
    if (static_cast<int>(100.0f * y) != i) continue;  // the grid point rounds below
    EXPECT_EQ(nssl::gamtab(y), static_cast<float>(nssl::gmoi(i))) << i;
  }
  EXPECT_EQ(nssl::gamtab(0.5f), static_cast<float>(nssl::gmoi(50)));
  EXPECT_NEAR(nssl::gamtab(1.505f), 0.5 * (nssl::gmoi(150) + nssl::gmoi(151)), 1e-6);
  EXPECT_TRUE(nssl::gamtab_ok(0.01f));
  EXPECT_TRUE(nssl::gamtab_ok(30.0f));
  // The table does reach entry 3001, but interpolation also reads the next entry, so 30.0 is the
  // last argument allowed.
  EXPECT_FALSE(nssl::gamtab_ok(30.01f));
  // An argument below 0.01 would interpolate from entry 0, whose 1.0e32 would swamp the result.
  EXPECT_FALSE(nssl::gamtab_ok(0.005f));
  EXPECT_FALSE(nssl::gamtab_ok(-1.0f));
  // delbk of an exponential (nu 0, mu 1) with b = 0.5, moment 0: Gamma(2)/Gamma(1) (1)^1 = 1
  EXPECT_FLOAT_EQ(nssl::delbk(0.5f, 0.0f, 1.0f, 0), 1.0f);
  // Gamma(4)/Gamma(1) times (Gamma(1)/Gamma(2))^3 = 6.
  EXPECT_FLOAT_EQ(nssl::delbk(1.0f, 0.0f, 1.0f, 1), 6.0f);
  // With nu 1: Gamma(4)/Gamma(2) times (Gamma(2)/Gamma(3))^2 = 6 * 1/4 = 1.5.
  EXPECT_FLOAT_EQ(nssl::delbk(1.0f, 1.0f, 1.0f, 0), 1.5f);
}

using NsslSetupDeathTest = NsslSetup;

TEST_F(NsslSetupDeathTest, RefusesSettingsWithoutARule) {
  // The threadsafe style starts the test program afresh for each death check and runs this test
  // again up to that check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The alpha limits follow from the gamma table, which serves arguments from 0.01 to 30. da1
  // needs Gamma(6 + alpha), and 24.5 gives 30.5; at the low end 1 + alpha = 0.005 for alpha
  // -0.995.
  struct Case {
    const char* what;
    int ptype;
    void (*set)();
    const char* message;
  } cases[] = {
      {"imurain 2", 26, [] { nssl::imurain = 2; },
       "nssl_2mom_init: imurain must be 1 or 3; imurain =  2"},
      {"imurain 0", 28, [] { nssl::imurain = 0; }, "imurain must be 1 or 3; imurain =  0"},
      {"iferwisventr 3", 26, [] { nssl::iferwisventr = 3; },
       "nssl_2mom_init: iferwisventr must be 1 or 2; iferwisventr =  3"},
      {"iferwisventr 0", 27, [] { nssl::iferwisventr = 0; }, "iferwisventr =  0"},
      {"icdx 7", 26, [] { nssl::icdx = 7; }, "nssl_2mom_init: icdx must not exceed 6; icdx =  7"},
      {"icdxhl 7", 27, [] { nssl::icdxhl = 7; },
       "nssl_2mom_init: icdxhl must not exceed 6; icdxhl =  7"},
      {"alphah 24.5", 26, [] { nssl::alphah = 24.5f; },
       "nssl_2mom_init: alphah outside the gamma table"},
      {"alphah -0.995", 28, [] { nssl::alphah = -0.995f; }, "alphah outside the gamma table"},
      {"alphahl 30", 27, [] { nssl::alphahl = 30.0f; },
       "nssl_2mom_init: alphahl outside the gamma table"},
      {"ptype 29", 29, [] {}, "NSSL microphysics has not been compiled for 3-moment. Sorry."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&] {
      // The setting is changed inside the death statement, so only the child process sees it and
      // the cases cannot affect one another.
      c.set();
      const int eqtset = 1;
      if (c.ptype == 29)
        nssl::nssl_2mom_init(8, 0, 1, nullptr, &eqtset);
      else
        nssl::nssl_2mom_init(form(c.ptype).ipctmp, 0, form(c.ptype).ihvol, nullptr, &eqtset);
      // Reached only if the set-up accepts the setting. Exit code 0 then fails the check for 1.
      std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(NsslSetup, AcceptsTheRangesItHasRulesFor) {
  // Values at or near the edges of what is accepted: alphah 23.5 needs Gamma(29.5), just inside
  // the table. The 7 and 99 would be refused in the hail form.
  struct Case {
    int ptype;
    int imurain, iferwisventr, icdx, icdxhl;
    float alphah, alphahl;
  } cases[] = {
      {26, 3, 1, 6, 7, 23.5f, 1.0f},  // no hail: icdxhl is not read
      {27, 1, 2, -2, 6, -0.9f, 23.9f},
      {28, 3, 2, 0, 99, 0.0f, 99.0f},  // no hail: alphahl is not read
  };
  for (const Case& c : cases) {
    nssl::imurain = c.imurain;
    nssl::iferwisventr = c.iferwisventr;
    nssl::icdx = c.icdx;
    nssl::icdxhl = c.icdxhl;
    nssl::alphah = c.alphah;
    nssl::alphahl = c.alphahl;
    init(c.ptype);
    // dnu holds alpha for graupel unchanged, so this shows that the set-up took the case's own
    // value.
    EXPECT_EQ(nssl::dnu(7), c.alphah);
    EXPECT_TRUE(std::isfinite(nssl::da1(7)) && nssl::da1(7) > 0.0f) << c.ptype;
  }
}

TEST(NsslGammaDeathTest, RoutinesStopOnArgumentsOutsideTheirRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(nssl::gamma(0.0f), ::testing::ExitedWithCode(1),
              "Argument to gamma must be > 0!! xx = ");
  EXPECT_EXIT(nssl::gamma(-2.5f), ::testing::ExitedWithCode(1),
              "Argument to gamma must be > 0!! xx =  -2.5");
  auto large = [] {
    // EXPECT_EXIT matches only standard error, so standard output goes to a scratch file and the
    // pattern is left empty; the exit code alone is checked. A failed redirect exits with 0 and so
    // fails the test.
    if (!std::freopen(ko5::test::scratch_file("nssl_gamxinf_stdout.txt").c_str(), "w", stdout))
      std::_Exit(0);
    // Here a ln x - x is only -1, so it is the size of a that has to cause the stop.
    nssl::gamxinf(171.0f, 1.0f);
    std::_Exit(0);
  };
  EXPECT_EXIT(large(), ::testing::ExitedWithCode(1), "");
  EXPECT_GE(nssl::gamxinf(2.0f, 1.0e6f), 0.0f);  // a ln x - x far below 700: no stop
  const int eqtset = 1;
  // delabk and delbk read the gamma table, and this test has no fixture to build it. Without the
  // table, the checks below would not show whether the index limits work.
  nssl::nssl_2mom_init(5, 0, -1, nullptr, &eqtset);  // the table
  // the first index of delabk, and each further one
  EXPECT_EXIT(nssl::delabk(0.3f, 0.3f, 9.5f, 0.0f, 0.3333f, 1.0f, 0), ::testing::ExitedWithCode(1),
              "delabk: i\\+1 > ngm0!!!!");
  // Now the second species is out of range: (1 + 9.5) / 0.3333 is about 31.5, above 30, while the
  // first species gives 1.
  EXPECT_EXIT(nssl::delabk(0.3f, 0.3f, 0.0f, 9.5f, 1.0f, 0.3333f, 1), ::testing::ExitedWithCode(1),
              "delabk: gamma table index out of range");
  // (1 + nu) / mu is about 27 and still fits, but (2 + nu) / mu is 30.003, so the later lookups
  // need their own check.
  EXPECT_EXIT(nssl::delbk(0.3333f, 8.0f, 0.3333f, 1), ::testing::ExitedWithCode(1),
              "delbk: gamma table index out of range");
  // The low end: nu = -1 makes (1 + nu) / mu zero, below the first usable argument of 0.01.
  EXPECT_EXIT(nssl::delbk(0.3333f, -1.0f, 0.3333f, 0), ::testing::ExitedWithCode(1),
              "delbk: gamma table index out of range");
}

}  // namespace
