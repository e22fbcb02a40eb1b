// Set-up of the two-moment ice scheme: switches, particle and thermodynamic constants and
// the gamma-based constants (MgConstants, built once per set-up), the melting-layer bins,
// then the radar constants. eci, eii, eri: collection efficiencies of cloud water by ice
// species, of ice by ice and of rain.
#include <cmath>
#include <cstring>

#include "core/constants.hpp"
#include "microphysics/morrison/morrison.hpp"
#include "microphysics/startup.hpp"

namespace ko5::module_mp_graupel {

namespace {

// zero until graupel_init, but for the default switches
MgConstants defaults() {
  MgConstants c{};
  c.inum = 1, c.iact = 2, c.ibase = 1, c.isub = 1;
  return c;
}

MgConstants store = defaults();

}  // namespace

const MgConstants& mgc = store;

char mp_debug[256];

namespace {

constexpr float pi = 3.1415927f;

float cube(float x) { return x * x * x; }

// The constants of the scheme for graupel (ihail 0) or hail.
MgConstants build_constants(int ihail, float ndcnst) {
  MgConstants c{};
  c.inum = 1, c.iact = 2, c.ibase = 1, c.isub = 1;
  c.iliq = 0, c.inuc = 0, c.igraup = 0, c.irain = 0;
  c.ndcnst = ndcnst, c.ihail = ihail;

  // fall speeds and mass-diameter relations: ice, snow, rain, cloud water, graupel or hail
  c.ai = 700.0f, c.bi = 1.0f;
  c.as = 11.72f, c.bs = 0.41f;
  c.ar = 841.99664f, c.br = 0.8f;
  c.bc = 2.0f;
  if (c.ihail == 0) {
    c.ag = 19.3f, c.bg = 0.37f;
  } else {
    c.ag = 114.5f, c.bg = 0.5f;
  }
  c.di = 3.0f, c.ds = 3.0f, c.dg = 3.0f;

  // thermodynamics
  c.r = rd, c.rv = ko5::rv, c.ep_2 = c.r / c.rv;
  c.cp = ko5::cp, c.cv = cvd, c.cvv = ko5::cvv;
  c.cpl = ko5::cpl, c.cpw = ko5::cpl, c.cpi = ko5::cpi;
  c.lv1 = ko5::lv1, c.lv2 = ko5::lv2, c.ls1 = ko5::ls1, c.ls2 = ko5::ls2;
  c.tmelt = to, c.g = ko5::g;

  // densities, particle masses, microphysical parameters
  c.rhosu = 85000.0f / (c.r * 273.15f);
  c.rhow = 997.0f, c.rhosn = 100.0f, c.rhog = c.ihail == 0 ? 400.0f : 900.0f;
  c.aimm = 0.66f, c.bimm = 100.0f;
  c.f1s = 0.86f, c.f2s = 0.28f, c.f1r = 0.78f, c.f2r = 0.308f;
  c.qsmall = 1.0e-14f;
  c.dcs = 125.0e-6f;
  c.mi0 = 4.0f / 3.0f * pi * 500.0f * cube(10.0e-6f);
  c.mg0 = 1.6e-10f;
  c.mmult = 4.0f / 3.0f * pi * 500.0f * cube(5.0e-6f);
  c.rin = 0.1e-6f, c.d_b = 3.0e-4f;

  // slope limits: reciprocals of mean diameters
  c.lammaxi = 1.0f / 1.0e-6f;
  c.lammini = 1.0f / (2.0f * c.dcs + 100.0e-6f);
  c.lammaxr = 1.0f / 20.0e-6f;
  c.lamminr = 1.0f / 2800.0e-6f;
  c.lammaxs = 1.0f / 10.0e-6f;
  c.lammins = 1.0f / 2000.0e-6f;
  c.lammaxg = 1.0f / 20.0e-6f;
  c.lamming = 1.0f / 2000.0e-6f;

  // collection efficiencies: cloud water by ice species, ice-ice, rain
  const float eci = 0.7f, eii = 0.1f, eri = 1.0f;
  c.cons1 = gamma(1.0f + c.ds) * pi * c.rhosn / 6.0f;
  c.cons2 = gamma(1.0f + c.dg) * pi * c.rhog / 6.0f;
  c.cons3 = gamma(4.0f + c.bs) / 6.0f;
  c.cons4 = gamma(4.0f + c.br) / 6.0f;
  c.cons5 = gamma(1.0f + c.bs);
  c.cons6 = gamma(1.0f + c.br);
  c.cons7 = gamma(4.0f + c.bg) / 6.0f;
  c.cons8 = gamma(1.0f + c.bg);
  c.cons9 = gamma(5.0f / 2.0f + c.br / 2.0f);
  c.cons10 = gamma(5.0f / 2.0f + c.bs / 2.0f);
  c.cons12 = gamma(1.0f + c.di) * pi * 500.0f / 6.0f;
  c.cons13 = gamma(c.bs + 3.0f) * pi / 4.0f * eci;
  c.cons14 = gamma(c.bg + 3.0f) * pi / 4.0f * eci;
  c.cons15 = -1108.0f * eii * std::pow(pi, (1.0f - c.bs) / 3.0f) *
             std::pow(c.rhosn, (-2.0f - c.bs) / 3.0f) / (4.0f * 720.0f);
  c.cons16 = gamma(c.bi + 3.0f) * pi / 4.0f * eci;
  c.cons17 = 4.0f * 2.0f * 3.0f * c.rhosu * pi * eci * eci * gamma(2.0f * c.bs + 2.0f) /
             (8.0f * (c.rhog - c.rhosn));
  c.cons18 = c.rhosn * c.rhosn;
  c.cons19 = c.rhow * c.rhow;
  c.cons20 = 20.0f * pi * pi * c.rhow * c.bimm;
  c.cons21 = 4.0f / (c.dcs * 500.0f);
  c.cons22 = pi * 500.0f * cube(c.dcs) / 6.0f;
  c.cons23 = pi / 4.0f * eii * gamma(c.bs + 3.0f);
  c.cons24 = pi / 4.0f * eri * gamma(c.br + 3.0f);
  c.cons25 = pi * pi / 24.0f * c.rhow * eri * gamma(c.br + 6.0f);
  c.cons26 = pi / 6.0f * c.rhow;
  c.cons27 = gamma(1.0f + c.bi);
  c.cons28 = gamma(4.0f + c.bi) / 6.0f;
  c.cons29 = 4.0f / 3.0f * pi * c.rhow * cube(25.0e-6f);
  c.cons31 = pi * pi * eri * c.rhosn;
  c.cons32 = pi / 2.0f * eri;
  c.cons34 = 5.0f / 2.0f + c.br / 2.0f;
  c.cons35 = 5.0f / 2.0f + c.bs / 2.0f;
  c.cons36 = 0.5f * c.bg + 2.5f;
  c.cons11 = gamma(c.cons36);
  c.cons37 = 4.0f * pi * 1.38e-23f / (6.0f * pi * c.rin);
  c.cons38 = pi * pi / 3.0f * c.rhow;
  c.cons39 = pi * pi / 36.0f * c.rhow * c.bimm;
  c.cons40 = pi / 6.0f * c.bimm;
  c.cons41 = pi * pi * eri * c.rhow;

  return c;
}

}  // namespace

void graupel_init(const int& ihail_in, int& inum_out, const float& ndcnst_in) {
  store = build_constants(ihail_in, ndcnst_in);

  melting_bins();

  std::memset(mp_debug, 0, sizeof mp_debug);
  radar_init();
  inum_out = 1;
}

}  // namespace ko5::module_mp_graupel
