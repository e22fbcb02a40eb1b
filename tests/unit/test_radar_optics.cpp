// Mixed-phase optics: the mixing rule and its failures, named and nested mixtures, the
// backscatter of a melting particle, and the per-scheme debug string and radar constants.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "microphysics/radar_optics.hpp"

using namespace ko5::radar_optics;

namespace {

const cplx m_air(1.0, 0.0);
const cplx m_ice(1.7856092, -1.3484691e-4);
const cplx m_water(9.0387087, -1.3879001);

// A scheme's buffer and constants (the values of a 10-cm radar).
struct Scheme {
  char debug[256];
  double pi5 = 306.01974, lamda4 = 1.0000000596e-4;
  Scheme() {
    for (char& c : debug) c = '\0';
  }
  Context ctx() { return {debug, sizeof debug, &pi5, &lamda4}; }
  std::string text() const { return std::string(debug, sizeof debug); }
};

// What a message leaves: a leading blank, the text, blanks to the end.
std::string message(const std::string& s) {
  std::string out = " " + s;
  out.resize(256, ' ');
  return out;
}

void expect_near(cplx a, cplx b, double rel) {
  EXPECT_NEAR(a.real(), b.real(), rel * std::abs(b)) << a << " vs " << b;
  EXPECT_NEAR(a.imag(), b.imag(), rel * std::abs(b)) << a << " vs " << b;
}

}  // namespace

TEST(RadarOptics, BlankFilledComparison) {
  struct Case {
    std::string s, lit;
    bool equal;
  } cases[] = {
      {"spheroidal", "spheroidal", true},
      {"spheroidal          ", "spheroidal", true},
      {"Spherical", "spherical", false},
      {"spherical", "spheroidal", false},
      {"ice", "icewater", false},
      {"icewater", "ice", false},
      {" ice", "ice", false},
      {std::string("ice\0\0", 5), "ice", false},
  };
  for (const Case& c : cases) EXPECT_EQ(blank_equal(c.s, c.lit), c.equal) << c.s;
}

TEST(RadarOptics, MatrixAloneGivesItsOwnIndex) {
  Scheme s;
  for (const char* shape : {"spherical", "spheroidal", "spheroidal          "}) {
    struct Case {
      cplx m1, m2, m3;
    } cases[] = {{m_water, m_air, m_ice}, {m_ice, m_air, m_water}, {m_air, m_water, m_ice}};
    for (const Case& c : cases) {
      int err = -1;
      const cplx m = m_complex_maxwellgarnett(s.ctx(), 1.0, 0.0, 0.0, c.m1, c.m2, c.m3, shape, err);
      EXPECT_EQ(err, 0) << shape;
      expect_near(m, c.m1, 1e-13);
    }
  }
}

TEST(RadarOptics, MixingRuleFailures) {
  struct Case {
    double v1, v2, v3;
    std::string shape, text;
  } cases[] = {
      {1.0 + 2e-6, 0.0, 0.0, "spherical",
       "M_COMPLEX_MAXWELLGARNETT: sum of the partial volume fractions is not 1...ERROR"},
      {0.5, 0.5, 2e-6, "spheroidal",
       "M_COMPLEX_MAXWELLGARNETT: sum of the partial volume fractions is not 1...ERROR"},
      {0.5, 0.25, 0.25, "Spherical", "M_COMPLEX_MAXWELLGARNETT: unknown inclusion: Spherical"},
      {0.5, 0.25, 0.25, "cube", "M_COMPLEX_MAXWELLGARNETT: unknown inclusion: cube"},
  };
  for (const Case& c : cases) {
    Scheme s;
    int err = 0;
    const cplx m =
        m_complex_maxwellgarnett(s.ctx(), c.v1, c.v2, c.v3, m_water, m_air, m_ice, c.shape, err);
    EXPECT_EQ(err, 1) << c.shape;
    EXPECT_EQ(m, cplx(-999.99, -999.99));
    EXPECT_EQ(s.text(), message(c.text));
  }
  // within the tolerance the fractions pass
  Scheme s;
  int err = 1;
  m_complex_maxwellgarnett(s.ctx(), 1.0 + 5e-7, 0.0, 0.0, m_water, m_air, m_ice, "spherical", err);
  EXPECT_EQ(err, 0);
}

TEST(RadarOptics, SpheroidalMixtureLiesBetweenItsComponents) {
  Scheme s;
  int err = 1;
  const cplx m = m_complex_maxwellgarnett(s.ctx(), 0.5, 0.5, 0.0, m_ice, m_air, m_air * 2.0,
                                          "spheroidal", err);
  EXPECT_EQ(err, 0);
  EXPECT_GT(m.real(), 1.0);
  EXPECT_LT(m.real(), m_ice.real());
  EXPECT_LE(m.imag(), 0.0);
}

TEST(RadarOptics, NamedMatrixAndItsFailures) {
  struct Case {
    std::string rule, matrix;
    int err;
    cplx result;  // when the mixture fails
  } cases[] = {
      {"maxwellgarnett", "ice", 0, {}},    {"maxwellgarnett", "water", 0, {}},
      {"maxwellgarnett", "air", 0, {}},    {"maxwellgarnett", "snow", 1, {1.0, 0.0}},
      {"bruggeman", "ice", 2, {1.0, 0.0}},
  };
  for (const Case& c : cases) {
    Scheme s;
    int err = -1;
    const cplx m = get_m_mix(s.ctx(), m_air, m_ice, m_water, 0.2, 0.5, 0.3, c.rule, c.matrix,
                             "spheroidal", err);
    EXPECT_EQ(err, c.err) << c.matrix;
    if (c.err != 0) {
      EXPECT_EQ(m, c.result);
      EXPECT_EQ(s.text(), message("GET_M_MIX: error encountered"));
    }
  }
  // the matrix is the first component of the rule
  Scheme s;
  int e1 = 0, e2 = 0;
  const cplx a = get_m_mix(s.ctx(), m_air, m_ice, m_water, 0.2, 0.5, 0.3, "maxwellgarnett", "ice",
                           "spherical", e1);
  const cplx b =
      m_complex_maxwellgarnett(s.ctx(), 0.5, 0.2, 0.3, m_ice, m_air, m_water, "spherical", e2);
  EXPECT_EQ(a, b);
  // a failing rule passes its code and value on
  const cplx f = get_m_mix(s.ctx(), m_air, m_ice, m_water, 0.2, 0.5, 0.4, "maxwellgarnett", "ice",
                           "spherical", e1);
  EXPECT_EQ(e1, 1);
  EXPECT_EQ(f, cplx(-999.99, -999.99));
}

TEST(RadarOptics, NestedMixtureIsTwoNamedStages) {
  const double fa = 0.3, fi = 0.5, fw = 0.2;
  struct Case {
    std::string host, matrix, hostmatrix, stage;
  } cases[] = {
      {"air", "water", "icewater", "ice"}, {"air", "ice", "air", "air"},
      {"ice", "water", "ice", "ice"},      {"ice", "air", "airwater", "air"},
      {"water", "ice", "water", "water"},  {"water", "air", "airice", "ice"},
  };
  for (const Case& c : cases) {
    Scheme s;
    int count = -1, e = 0;
    const cplx m =
        get_m_mix_nested(s.ctx(), m_air, m_ice, m_water, fa, fi, fw, "maxwellgarnett", c.host,
                         c.matrix, "spheroidal", c.hostmatrix, "spherical", count);
    EXPECT_EQ(count, 0) << c.host << " " << c.hostmatrix;
    cplx inner, want;
    if (c.host == "air") {
      const double v1 = fi / (fi + fw);
      inner = get_m_mix(s.ctx(), m_air, m_ice, m_water, 0.0, v1, 1.0 - v1, "maxwellgarnett",
                        c.matrix, "spheroidal", e);
      want = get_m_mix(s.ctx(), m_air, inner, 2.0 * m_air, fa, 1.0 - fa, 0.0, "maxwellgarnett",
                       c.stage, "spherical", e);
    } else if (c.host == "ice") {
      const double v1 = fa / (fa + fw);
      inner = get_m_mix(s.ctx(), m_air, m_ice, m_water, v1, 0.0, 1.0 - v1, "maxwellgarnett",
                        c.matrix, "spheroidal", e);
      want = get_m_mix(s.ctx(), inner, m_ice, 2.0 * m_air, 1.0 - fi, fi, 0.0, "maxwellgarnett",
                       c.stage, "spherical", e);
    } else {
      const double v1 = fa / (fi + fa);
      inner = get_m_mix(s.ctx(), m_air, m_ice, m_water, v1, 1.0 - v1, 0.0, "maxwellgarnett",
                        c.matrix, "spheroidal", e);
      want = get_m_mix(s.ctx(), 2.0 * m_air, inner, m_water, 0.0, 1.0 - fw, fw, "maxwellgarnett",
                       c.stage, "spherical", e);
    }
    EXPECT_EQ(m, want) << c.host << " " << c.hostmatrix;
  }
}

TEST(RadarOptics, HostNoneIsOneStage) {
  for (const char* matrix : {"ice", "water", "air"}) {
    Scheme s;
    int count = -1, e = -1;
    const cplx a = get_m_mix_nested(s.ctx(), m_air, m_ice, m_water, 0.3, 0.5, 0.2, "maxwellgarnett",
                                    "none", matrix, "spheroidal", "junk", "junk", count);
    const cplx b = get_m_mix(s.ctx(), m_air, m_ice, m_water, 0.3, 0.5, 0.2, "maxwellgarnett",
                             matrix, "spheroidal", e);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(a, b) << matrix;
  }
}

TEST(RadarOptics, NestedFailuresCountAndReturnOne) {
  struct Case {
    std::string host, matrix, hostmatrix, rule;
    int count;
  } cases[] = {
      {"air", "air", "icewater", "maxwellgarnett", 1},
      {"ice", "ice", "ice", "maxwellgarnett", 1},
      {"water", "water", "water", "maxwellgarnett", 1},
      {"air", "water", "water", "maxwellgarnett", 1},  // bad host matrix
      {"ice", "water", "icewater", "maxwellgarnett", 1},
      {"snow", "water", "icewater", "maxwellgarnett", 1},  // unknown host
      {"air", "water", "icewater", "bruggeman", 4},        // both stages fail with code 2
      {"air", "snow", "icewater", "maxwellgarnett", 1},
  };
  for (const Case& c : cases) {
    Scheme s;
    int count = -1;
    const cplx m = get_m_mix_nested(s.ctx(), m_air, m_ice, m_water, 0.3, 0.5, 0.2, c.rule, c.host,
                                    c.matrix, "spheroidal", c.hostmatrix, "spheroidal", count);
    EXPECT_EQ(count, c.count) << c.host << " " << c.matrix << " " << c.hostmatrix;
    EXPECT_EQ(m, cplx(1.0, 0.0));
    EXPECT_EQ(s.text(), message("GET_M_MIX_NESTED: error encountered"));
  }
}

TEST(RadarOptics, AbsentInnerSpeciesUseTheFloor) {
  // host air without ice and water: inner fractions (0, 0, 1), an all-water inner mixture;
  // the result is then the air index itself
  Scheme s;
  int count = -1;
  const cplx m = get_m_mix_nested(s.ctx(), m_air, m_ice, m_water, 1.0, 0.0, 0.0, "maxwellgarnett",
                                  "air", "water", "spheroidal", "icewater", "spheroidal", count);
  EXPECT_EQ(count, 0);
  expect_near(m, m_air, 1e-13);
  for (double v : {m.real(), m.imag()}) EXPECT_FALSE(std::isnan(v));
}

namespace {

// Snow-like geometry D = a x^b of a density-100 sphere.
double soak(Scheme& s, double x, double fm, double outside = 0.7, const char* host = "air",
            const char* matrix = "water") {
  const double a = std::pow(1.0 / (3.1415927 * 100.0 / 6.0), 1.0 / 3.0), b = 1.0 / 3.0;
  double c = -1.0;
  rayleigh_soak_wetgraupel(s.ctx(), x, a, b, fm, outside, m_water, m_ice, 0.1, c, "maxwellgarnett",
                           matrix, "spheroidal", host, "icewater", "spheroidal");
  return c;
}

double water_sphere(const Scheme& s, double x) {
  const double d =
      std::pow(static_cast<double>(1.9098593f) * x / 1000.0, static_cast<double>(0.33333334f));
  const cplx m2 = m_water * m_water;
  const double k = std::abs((m2 - 1.0) / (m2 + 2.0));
  return k * k * s.pi5 * std::pow(d, 6) / s.lamda4;
}

}  // namespace

TEST(RadarOptics, MassZeroScattersNothing) {
  Scheme s;
  EXPECT_EQ(soak(s, 0.0, 0.5), 0.0);
  EXPECT_EQ(soak(s, 1e-40, 0.5), 0.0);  // diameter below 1e-12 m
}

TEST(RadarOptics, FullyMeltedIsAWaterSphere) {
  struct Case {
    double x, fm, outside;
  } cases[] = {{1e-9, 1.0, 0.7}, {1e-6, 1.0, 0.0}, {4e-6, 1.0, 1.0},
               {1e-6, 1.5, 0.3}, {1e-6, NAN, 0.3}, {1e-6, 1.0, NAN}};
  for (const Case& c : cases) {
    Scheme s;
    const double got = soak(s, c.x, c.fm, c.outside);
    EXPECT_NEAR(got, water_sphere(s, c.x), 1e-10 * water_sphere(s, c.x)) << c.x << " " << c.fm;
  }
}

TEST(RadarOptics, PartlyMeltedParticles) {
  Scheme s;
  const double x = 1e-6;
  const double dry = soak(s, x, 0.0);
  EXPECT_GT(dry, 0.0);
  EXPECT_LT(dry, water_sphere(s, x));  // ice and air scatter less than water
  for (double fm : {0.1, 0.3, 0.6, 0.9}) {
    const double c = soak(s, x, fm);
    EXPECT_GT(c, 0.0) << fm;
    EXPECT_TRUE(std::isfinite(c)) << fm;
  }
  // a negative melted fraction counts as dry; the wavelength argument is not used
  EXPECT_EQ(soak(s, x, -0.2), dry);
  for (char ch : s.debug) EXPECT_EQ(ch, '\0');
}

TEST(RadarOptics, BadStringsGiveZero) {
  Scheme s;
  EXPECT_EQ(soak(s, 1e-6, 0.5, 0.7, "air", "air"), 0.0);
  EXPECT_EQ(s.text(), message("GET_M_MIX_NESTED: error encountered"));
  Scheme t;
  EXPECT_EQ(soak(t, 1e-6, 0.5, 0.7, "vapour", "water"), 0.0);
}

TEST(RadarOptics, EachSchemeItsOwnConstantsAndMessages) {
  Scheme a, b;
  b.pi5 = 2.0 * a.pi5;
  b.lamda4 = 4.0 * a.lamda4;
  const double ca = soak(a, 1e-6, 0.4), cb = soak(b, 1e-6, 0.4);
  EXPECT_NEAR(cb, 0.5 * ca, 1e-14 * ca);
  soak(b, 1e-6, 0.4, 0.7, "air", "air");
  EXPECT_EQ(b.text(), message("GET_M_MIX_NESTED: error encountered"));
  EXPECT_EQ(a.text(), std::string(256, '\0'));  // untouched by the other scheme's failure
}

// Melting particles against tests/unit/expected/radar_soak.py (the soaked-particle rule
// from its formulas, 8-byte complex arithmetic). Rows: pockets partly filled by the inside
// meltwater, beyond the critical ratio with pockets not yet full, pockets full, a dry
// density raised to 10 and three lowered to 900 kg m-3, a dense almost melted particle, a
// melted fraction just past the one that fills the pockets.
// Both sides work in 8 bytes; the largest gap seen is 2e-13 relative (the 13 printed
// digits), the tolerance 1e-9
// leaves room for other libm roundings while a 10 % change of a density, of pi/6, 6/pi or
// the exponent 1/3 moves some row by more than 1e-3.
TEST(RadarOptics, MeltingParticlesMatchIndependentValues) {
  struct Row {
    double x, rho, fm, outside, c_back;
  } rows[] = {
      {1e-06, 100, 0.1, 0.7, 1.931956025434e-11},
      {1e-06, 100, 0.5, 0.95, 8.835269879921e-11},
      {1e-06, 100, 0.95, 0.95, 1.047043068309e-11},
      {1e-06, 5, 0.3, 0.5, 1.154680699407e-10},
      {2e-07, 2000, 0.2, 0.1, 3.300614662366e-13},
      {2e-07, 2000, 0.97, 0.5, 4.181644163129e-13},
      {1e-06, 400, 0.4, 0, 2.652422898455e-11},
      {1e-06, 950, 0.2, 0.1, 8.251537447484e-12},
      {1e-06, 100, 0.93, 0.6, 1.048548827671e-11},
      {1e-06, 950, 0.02, 0, 3.406183573934e-12},
  };
  for (const Row& w : rows) {
    Scheme s;
    // D = a x^(1/3) of a sphere of the row's density
    const double a = std::pow(6.0 / (M_PI * w.rho), 1.0 / 3.0), b = 1.0 / 3.0;
    double c = -1.0;
    rayleigh_soak_wetgraupel(s.ctx(), w.x, a, b, w.fm, w.outside, m_water, m_ice, 0.1, c,
                             "maxwellgarnett", "water", "spheroidal", "air", "icewater",
                             "spheroidal");
    EXPECT_NEAR(c, w.c_back, 1e-9 * w.c_back) << "x " << w.x << " rho " << w.rho << " fm " << w.fm;
  }
}
