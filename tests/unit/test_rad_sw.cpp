// The shortwave scheme on cloud-free columns without aerosol or CO2: Rayleigh
// scattering in the ultraviolet-visible bands, an almost clear near infrared and the oxygen
// reduction, without and with ozone and water vapour. Expected values:
// tests/unit/expected/rad_sw.py, from the band formulas (the
// delta-Eddington and Sagan-Pollack layers added from the top and from the surface).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "radiation/rad_schemes.hpp"
#include "radiation/radiation.hpp"

namespace ko5 {
namespace {

// Tolerance 1e-4 of the incident flux: Rayleigh layers scatter almost conservatively
// (1 - w = 1e-6), and the delta-Eddington terms that vanish with 1 - w (gamma1 + gamma2 =
// 2 (1 - w), formed from two terms of 0.75) keep only three digits in 4-byte arithmetic;
// 4e-5 is seen. A 10 % change of the Rayleigh coefficient or the fraction of the visible
// band, of the oxygen constants or of a strong near-infrared term moves some value by
// more than 2e-4. The absorbing columns (ozone, water vapour) stay far from conservative
// scattering: 7e-7 is seen there, tolerance 5e-6, below the 6e-5 that a 10 % change of the
// smallest band weight gives.
TEST(RadShortwave, CloudFreeColumns) {
  struct Case {
    std::vector<float> pl;
    float cosz, albuv, albnir;
    std::vector<double> flx;
    double nirdir, uvdir, uvdif, pardir, pardif;
    float t = 250.0f, q = 1.0e-9f, o3 = 0.0f;  // temperature, vapour, ozone (kg/kg)
    double tol = 1.0e-4;
  };
  const std::vector<Case> cases = {
      {{1.0f, 400.0f, 1000.0f}, 0.5f, 0.2f, 0.3f, {0.696187779, 0.693883673, 0.691245001},
       0.522208243, 0.0217810618, 0.0296870948, 0.30744472, 0.0482111628},
      {{1.0f, 200.0f, 600.0f, 1000.0f}, 0.9f, 0.0f, 0.1f,
       {0.899871109, 0.898927734, 0.897429884, 0.896109772},
       0.525082659, 0.0375325417, 0.0196785387, 0.341963123, 0.0243611754},
      {{1.0f, 500.0f, 1000.0f}, 0.15f, 0.6f, 0.5f, {0.401263031, 0.396405224, 0.392925064},
       0.512632159, 0.00163535956, 0.0397509981, 0.178123091, 0.122013012},
      // absorbing columns: ozone in the ultraviolet-visible bands, water vapour in the near
      // infrared
      {{1.0f, 100.0f, 400.0f, 1000.0f}, 0.6f, 0.1f, 0.2f, {0.861871314, 0.789558459, 0.699810375, 0.587272395}, 0.368853589, 0.0206591781, 0.015409525, 0.258395423, 0.0301908999, 270.0f, 0.005f, 5e-06f, 5.0e-6},
      {{1.0f, 50.0f, 300.0f, 700.0f, 1000.0f}, 0.95f, 0.05f, 0.05f, {0.947040295, 0.895495935, 0.797109645, 0.701889007, 0.646468306}, 0.362913943, 0.0278804042, 0.0101296307, 0.262820942, 0.0167480342, 290.0f, 0.01f, 1e-05f, 5.0e-6},
      {{1.0f, 600.0f, 1000.0f}, 0.3f, 0.3f, 0.4f, {0.682850436, 0.515933012, 0.458545011}, 0.394585409, 0.008572034, 0.0237954313, 0.221309428, 0.0631713437, 230.0f, 0.001f, 2e-06f, 5.0e-6},
      {{1.0f, 100.0f, 300.0f}, 1.0f, 0.0f, 0.0f, {0.985796954, 0.978635083, 0.965838084}, 0.512325998, 0.0626763005, 0.00699328659, 0.376941582, 0.00690091657, 220.0f, 0.0001f, 2e-08f, 5.0e-6},
  };
  initrad(0, 2000, 6, 21, 12, 0, 0, 173, 1, 1, 43);
  const RadTableView tab = rad_table_view();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cosz " << c.cosz << " layers " << c.pl.size() - 1);
    const double tol = c.tol;
    const int np = static_cast<int>(c.pl.size()) - 1;
    std::vector<float> pl(np + 3, 0.0f);
    for (int k = 1; k <= np + 1; ++k) pl[k] = c.pl[k - 1];
    std::vector<float> ta(np + 2, c.t), wa(np + 2, c.q), oa(np + 2, c.o3), zero(np + 2, 0.0f),
        re(np + 2, 10.0f), flx(np + 3, 0.0f), flc(np + 3, 0.0f), scr(4096, 0.0f);
    SwIn in;
    in.np = np;
    in.pl = pl.data(), in.ta = ta.data(), in.wa = wa.data(), in.oa = oa.data();
    in.tauice = zero.data(), in.tauliq = zero.data(), in.reice = re.data(), in.reliq = re.data();
    in.fcld = zero.data(), in.taual = zero.data();
    in.ict = 2, in.icb = np;
    in.co2 = 1.0e-12f;  // CO2 path below the table's first amount: no reduction
    in.albnirdir = in.albnirdif = c.albnir;
    in.albuvdir = in.albuvdif = c.albuv;
    in.cosz = c.cosz;
    SwOut o;
    o.flx = flx.data(), o.flc = flc.data();
    RadArena ar{scr.data(), static_cast<long>(scr.size()), 0};
    sorad(in, o, tab, ar);
    for (int k = 1; k <= np + 1; ++k) {
      EXPECT_NEAR(flx[k], c.flx[k - 1], tol) << "interface " << k;
      EXPECT_EQ(flc[k], flx[k]) << "interface " << k;  // no cloud
    }
    EXPECT_NEAR(o.fnirdir, c.nirdir, tol);
    EXPECT_NEAR(o.fnirdif, 0.0, tol);
    EXPECT_NEAR(o.fuvdir, c.uvdir, tol);
    EXPECT_NEAR(o.fuvdif, c.uvdif, tol);
    EXPECT_NEAR(o.fpardir, c.pardir, tol);
    EXPECT_NEAR(o.fpardif, c.pardif, tol);
  }
}

}  // namespace
}  // namespace ko5
