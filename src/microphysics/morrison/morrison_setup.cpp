// Set-up of the Morrison two-moment scheme: switches, particle and thermodynamic constants,
// the gamma-based constants and the melting-layer bins, then the radar constants.
#include <cmath>
#include <cstring>

#include "microphysics/morrison/morrison.hpp"
#include "microphysics/startup.hpp"

namespace ko5::module_mp_graupel {

int inum = 1, iact = 2, ibase = 1, isub = 1, iliq = 0, inuc = 0, igraup = 0, irain = 0, ihail = 0;
float ndcnst = 0;

float ai, bi, as, bs, ar, br, bc, ag, bg;
float di, ds, dg;
float rhow, rhosn, rhog, rhosu;
float dcs;
float mi0, mg0, mmult;
float rin;
float aimm, bimm;
float f1s, f2s, f1r, f2r;
float d_b;
float qsmall;

float r, rv, ep_2, cp, cv, cvv, cpl, cpw, cpi, lv1, lv2, ls1, ls2, tmelt, g;

float lammaxi, lammini, lammaxr, lamminr, lammaxs, lammins, lammaxg, lamming;

float cons1, cons2, cons3, cons4, cons5, cons6, cons7, cons8, cons9, cons10, cons11, cons12, cons13,
    cons14, cons15, cons16, cons17, cons18, cons19, cons20, cons21, cons22, cons23, cons24, cons25,
    cons26, cons27, cons28, cons29, cons31, cons32, cons34, cons35, cons36, cons37, cons38, cons39,
    cons40, cons41;

Vec1<double, 100> dds, dts, ddg, dtg;
Vec1<double, 101> ddx;

char mp_debug[256];

namespace {

constexpr float pi = 3.1415927f;

float cube(float x) { return x * x * x; }

}  // namespace

void graupel_init(const int& ihail_in, int& inum_out, const float& ndcnst_in) {
  inum = 1;
  iact = 2;
  ibase = 1;
  isub = 1;
  iliq = 0;
  inuc = 0;
  igraup = 0;
  irain = 0;
  ndcnst = ndcnst_in;
  ihail = ihail_in;

  // fall speeds and mass-diameter relations
  ai = 700.0f;
  bi = 1.0f;
  as = 11.72f;
  bs = 0.41f;
  ar = 841.99664f;
  br = 0.8f;
  bc = 2.0f;
  if (ihail == 0) {
    ag = 19.3f;
    bg = 0.37f;
  } else {
    ag = 114.5f;
    bg = 0.5f;
  }
  di = 3.0f;
  ds = 3.0f;
  dg = 3.0f;

  // thermodynamics
  r = 287.04f;
  rv = 461.5f;
  ep_2 = r / rv;
  cp = 1005.7f;
  cv = 718.66f;
  cvv = 1408.5f;
  cpl = 4190.0f;
  cpw = 4190.0f;
  cpi = 2106.0f;
  lv1 = 3134708.0f;
  lv2 = 2320.0f;
  ls1 = 2898463.5f;
  ls2 = 236.0f;
  tmelt = 273.15f;
  g = 9.81f;

  // densities, particle masses, microphysical parameters
  rhosu = 85000.0f / (r * 273.15f);
  rhow = 997.0f;
  rhosn = 100.0f;
  rhog = ihail == 0 ? 400.0f : 900.0f;
  aimm = 0.66f;
  bimm = 100.0f;
  f1s = 0.86f;
  f2s = 0.28f;
  f1r = 0.78f;
  f2r = 0.308f;
  qsmall = 1.0e-14f;
  dcs = 125.0e-6f;
  mi0 = 4.0f / 3.0f * pi * 500.0f * cube(10.0e-6f);
  mg0 = 1.6e-10f;
  mmult = 4.0f / 3.0f * pi * 500.0f * cube(5.0e-6f);
  rin = 0.1e-6f;
  d_b = 3.0e-4f;

  // slope limits: reciprocals of mean diameters
  lammaxi = 1.0f / 1.0e-6f;
  lammini = 1.0f / (2.0f * dcs + 100.0e-6f);
  lammaxr = 1.0f / 20.0e-6f;
  lamminr = 1.0f / 2800.0e-6f;
  lammaxs = 1.0f / 10.0e-6f;
  lammins = 1.0f / 2000.0e-6f;
  lammaxg = 1.0f / 20.0e-6f;
  lamming = 1.0f / 2000.0e-6f;

  // collection efficiencies: cloud water by ice species, ice-ice, rain
  const float eci = 0.7f, eii = 0.1f, eri = 1.0f;
  cons1 = gamma(1.0f + ds) * pi * rhosn / 6.0f;
  cons2 = gamma(1.0f + dg) * pi * rhog / 6.0f;
  cons3 = gamma(4.0f + bs) / 6.0f;
  cons4 = gamma(4.0f + br) / 6.0f;
  cons5 = gamma(1.0f + bs);
  cons6 = gamma(1.0f + br);
  cons7 = gamma(4.0f + bg) / 6.0f;
  cons8 = gamma(1.0f + bg);
  cons9 = gamma(5.0f / 2.0f + br / 2.0f);
  cons10 = gamma(5.0f / 2.0f + bs / 2.0f);
  cons12 = gamma(1.0f + di) * pi * 500.0f / 6.0f;
  cons13 = gamma(bs + 3.0f) * pi / 4.0f * eci;
  cons14 = gamma(bg + 3.0f) * pi / 4.0f * eci;
  cons15 = -1108.0f * eii * std::pow(pi, (1.0f - bs) / 3.0f) *
           std::pow(rhosn, (-2.0f - bs) / 3.0f) / (4.0f * 720.0f);
  cons16 = gamma(bi + 3.0f) * pi / 4.0f * eci;
  cons17 = 4.0f * 2.0f * 3.0f * rhosu * pi * eci * eci * gamma(2.0f * bs + 2.0f) /
           (8.0f * (rhog - rhosn));
  cons18 = rhosn * rhosn;
  cons19 = rhow * rhow;
  cons20 = 20.0f * pi * pi * rhow * bimm;
  cons21 = 4.0f / (dcs * 500.0f);
  cons22 = pi * 500.0f * cube(dcs) / 6.0f;
  cons23 = pi / 4.0f * eii * gamma(bs + 3.0f);
  cons24 = pi / 4.0f * eri * gamma(br + 3.0f);
  cons25 = pi * pi / 24.0f * rhow * eri * gamma(br + 6.0f);
  cons26 = pi / 6.0f * rhow;
  cons27 = gamma(1.0f + bi);
  cons28 = gamma(4.0f + bi) / 6.0f;
  cons29 = 4.0f / 3.0f * pi * rhow * cube(25.0e-6f);
  cons31 = pi * pi * eri * rhosn;
  cons32 = pi / 2.0f * eri;
  cons34 = 5.0f / 2.0f + br / 2.0f;
  cons35 = 5.0f / 2.0f + bs / 2.0f;
  cons36 = 0.5f * bg + 2.5f;
  cons11 = gamma(cons36);
  cons37 = 4.0f * pi * 1.38e-23f / (6.0f * pi * rin);
  cons38 = pi * pi / 3.0f * rhow;
  cons39 = pi * pi / 36.0f * rhow * bimm;
  cons40 = pi / 6.0f * bimm;
  cons41 = pi * pi * eri * rhow;

  // melting-layer diameter bins of snow and graupel
  radar_optics::log_bins(1.0e-4, 0.02, ddx, dds, dts);
  radar_optics::log_bins(1.0e-4, 0.05, ddx, ddg, dtg);

  std::memset(mp_debug, 0, sizeof mp_debug);
  radar_init();
  inum_out = 1;
}

}  // namespace ko5::module_mp_graupel
