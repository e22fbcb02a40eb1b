// Surface layer (sfcmodel = 2): similarity fluxes
//   u* = kappa |V| / (ln(z/z0) - psi_m),  theta* = kappa dtheta / (ln(z/z0) - psi_h)
//   H = rho cp u* theta*, E = rho u* q* (moisture roughness zl over land)
// with the bulk Richardson number sorted into four regimes (stable, damped, forced and free
// convection), the unstable corrections psi_m, psi_h from two tables, the water roughness
// from u* (a wave term 0.0185 u*^2/g and a smooth-flow term 1.65e-6/u*, or a blend of the
// two with isftcflx), and the 10-m and 2-m diagnostics.
#include <array>
#include <cmath>

#include "surface/sfclay_common.hpp"
#include "surface/sfclay_tables.hpp"
#include "surface/surface_schemes.hpp"

namespace ko5::module_sf_sfclay {

namespace {

using namespace sfclay_common;

// Unstable corrections for momentum and heat, entry n at z/L = -0.01 n, from 0 down to -10.
// sfclayinit has to fill them before the first sfclay call; until then they are zero and would
// give no correction.
std::array<float, 1001> psimtb_, psihtb_;

// Linear interpolation: zeta = -0.125 gives a = 12.5, halfway between entries 12 and 13. The
// argument must lie above -10 and not above 0, since entry n + 1 is read too.
float lookup(const std::array<float, 1001>& tb, float zeta) {
  const float a = -100.0f * zeta;
  const int n = static_cast<int>(a);
  const float r = a - static_cast<float>(n);
  return tb[n] + r * (tb[n + 1] - tb[n]);
}

// The lower limit gives a = 999.99, so the interpolation ends on entry 1000, the last one. A
// positive zeta becomes 0.
float bounded(float zeta) { return std::fmin(std::fmax(zeta, -9.9999f), 0.0f); }

// The physics of row j.
void sfclay1d(Model& m, int j) {
  Physics& f = m.phys;
  const int ni = parami.ni;
  for (int i = 1; i <= ni; ++i) {
    // Comes first because it sets the Richardson number and wind speed used below, working from
    // the mol and fluxes of the previous call.
    const Layer s = layer_state(m, i, j);
    const float z0 = f.znt(i, j);
    const float gz1oz0 = std::log(s.z1 / z0);
    const float gz2oz0 = std::log(2.0f / z0);
    const float gz10oz0 = std::log(10.0f / z0);
    f.gz1oz0(i, j) = gz1oz0;
    const float br = s.br;
    // Still the value of the previous call; finish_point replaces it at the end of the pass.
    const float ust = f.ust(i, j);

    // z/L from the previous friction velocity and temperature scale. For a very small ust the
    // division by its square would blow up, so the estimate falls back on br ln(z/z0).
    const float zeta0 =
        ust < 0.01f ? br * gz1oz0 : karman * s.govrth * s.z1 * f.mol(i, j) / (ust * ust);
    float psim, psih, psim10, psih10, psih2;
    if (br >= 0.2f) {  // stable
      f.regime(i, j) = 1.0f;
      // With z1 = 25 and z0 = 0.1 the logarithm is 5.5, so the floor of -10 applies. The 10-m
      // value is then 10/25 of it, -4, and the 2-m value -0.8.
      psim = std::fmax(-10.0f * gz1oz0, -10.0f);
      psih = psim;
      psim10 = std::fmax(10.0f / s.z1 * psim, -10.0f);
      psih10 = psim10;
      psih2 = std::fmax(2.0f / s.z1 * psim, -10.0f);
      f.rmol(i, j) = std::fmin(zeta0, 9.999f) / s.z1;
    } else if (br > 0.0f) {  // damped mechanical turbulence
      f.regime(i, j) = 2.0f;
      // br is below 0.2 here, so both denominators stay positive. The slight excess over 1 in the
      // one for zol keeps it from vanishing as br nears 0.2.
      psim = std::fmax(-5.0f * br * gz1oz0 / (1.1f - 5.0f * br), -10.0f);
      psih = psim;
      psim10 = std::fmax(10.0f / s.z1 * psim, -10.0f);
      psih10 = psim10;
      psih2 = std::fmax(2.0f / s.z1 * psim, -10.0f);
      float zol = br * gz1oz0 / (1.00001f - 5.0f * br);
      // For br = 0.1 and ln(z/z0) = 5 the first estimate is about 1.0, above 0.5, and the
      // quadratic fit replaces it with 0.99.
      if (zol > 0.5f) {
        zol = (1.89f * gz1oz0 + 44.2f) * br * br + (1.18f * gz1oz0 - 1.37f) * br;
        zol = std::fmin(zol, 9.999f);
      }
      f.zol(i, j) = zol;
      f.rmol(i, j) = zol / s.z1;
    } else if (br == 0.0f) {  // forced convection
      // The exact comparison with zero does get hits: layer_state cuts a positive br to 0 when the
      // previous mol was negative.
      f.regime(i, j) = 3.0f;
      psim = psih = psim10 = psih10 = psih2 = 0.0f;
      f.zol(i, j) = zeta0;
      f.rmol(i, j) = zeta0 / s.z1;
    } else {  // free convection
      f.regime(i, j) = 4.0f;
      // zeta0 comes from the previous call and can be positive although br is now negative; the
      // bound turns it into 0, a neutral correction.
      const float zol = bounded(zeta0);
      const float zeta10 = bounded(10.0f / s.z1 * zeta0);
      const float zeta2 = bounded(2.0f / s.z1 * zeta0);
      // The cap leaves at least a tenth of the logarithm in the profile factor, so the later
      // divisions by it keep a positive denominator while the height exceeds z0.
      psim = std::fmin(lookup(psimtb_, zol), 0.9f * gz1oz0);
      psih = std::fmin(lookup(psihtb_, zol), 0.9f * gz1oz0);
      psim10 = std::fmin(lookup(psimtb_, zeta10), 0.9f * gz10oz0);
      psih10 = std::fmin(lookup(psihtb_, zeta10), 0.9f * gz10oz0);
      psih2 = std::fmin(lookup(psihtb_, zeta2), 0.9f * gz2oz0);
      f.zol(i, j) = zol;
      f.rmol(i, j) = zol / s.z1;
    }
    f.psim(i, j) = psim;
    f.psih(i, j) = psih;

    Factors c;
    c.fm = gz1oz0 - psim;
    c.fm10 = gz10oz0 - psim10;
    c.fh = std::fmax(gz1oz0 - psih, 2.0f);
    c.fh2 = gz2oz0 - psih2;
    float fq10;
    const float visc = viscosity(s.t);
    if (s.land) {
      constexpr float zl = 0.01f;  // moisture roughness over land
      // The z/zl term keeps the logarithm finite when ust is 0.
      c.fq = std::log(karman * ust * s.z1 / 2.4e-5f + s.z1 / zl) - psih;
      c.fq2 = std::log(karman * ust * 2.0f / 2.4e-5f + 2.0f / zl) - psih2;
      fq10 = std::log(karman * ust * 10.0f / 2.4e-5f + 10.0f / zl) - psih10;
    } else {
      const float restar = ust * z0 / visc;
      const float z0t = z0t_water(restar);
      c.fq = std::fmax(std::log((s.z1 + z0t) / z0t) - psih, 2.0f);
      // Over water, heat and moisture share one thermal roughness, hence one factor.
      c.fh = c.fq;
      c.fq2 = std::fmax(std::log((2.0f + z0t) / z0t) - psih2, 2.0f);
      c.fh2 = c.fq2;
      fq10 = std::fmax(std::log((10.0f + z0t) / z0t) - psih10, 2.0f);
      // Both options overwrite the default factors and do not apply the floor of 2.
      if (parami.isftcflx == 1) {
        c.fq = std::log(s.z1 / 1.0e-4f) - psih;
        c.fh = c.fq;
        c.fq2 = std::log(2.0f / 1.0e-4f) - psih2;
        c.fh2 = c.fq2;
        fq10 = std::log(10.0f / 1.0e-4f) - psih10;
      } else if (parami.isftcflx == 2) {
        // For restar = 1, r4 is 7.3, at is 0.46 and aq is 0.26: added resistance, larger for heat
        // than for moisture.
        const float r4 = 7.3f * std::pow(restar, 0.25f);
        const float at = 0.4f * (r4 * 0.84261495f - 5.0f);
        const float aq = 0.4f * (r4 * 0.7745967f - 5.0f);
        c.fh = gz1oz0 - psih + at;
        c.fq = gz1oz0 - psih + aq;
        c.fh2 = gz2oz0 - psih2 + at;
        c.fq2 = gz2oz0 - psih2 + aq;
        fq10 = gz10oz0 - psih10 + aq;
      }
    }
    // Runs before the land option below, so the exchange coefficients keep the factors from above
    // while finish_point gets the replaced ones.
    exchange_coefficients(f, i, j, c, fq10);
    if (s.land && parami.iz0tlnd == 1) {
      // cz falls as the surface gets rougher: it is 0.40 at z0 = 0.07 and 0.16 at twice that,
      // which weakens the extra resistance.
      const float cz = std::pow(10.0f, -0.4f * z0 / 0.07f);
      const float extra = karman * cz * std::sqrt(z0 * ust / visc);
      c.fh = gz1oz0 - psih + extra;
      c.fq = c.fh;
      c.fh2 = gz2oz0 - psih2 + extra;
      c.fq2 = c.fh2;
    }
    // Has to be last, as it overwrites ust, mol and, over water, znt, which the steps above read.
    // The last argument is the least ust allowed over land.
    finish_point(m, i, j, s, c, 0.1f);
  }
}

}  // namespace

float psimtb(int n) { return psimtb_[n]; }
float psihtb(int n) { return psihtb_[n]; }
// These two do not bound their argument; the caller keeps it above -10 and not above 0.
float psim_lookup(float zeta) { return lookup(psimtb_, zeta); }
float psih_lookup(float zeta) { return lookup(psihtb_, zeta); }

void sfclayinit() {
  for (int n = 0; n <= 1000; ++n) {
    // zeta is -z/L here, so 1 + 16 zeta stands for 1 - 16 z/L.
    const float zeta = 0.01f * static_cast<float>(n);
    const float x = std::pow(1.0f + 16.0f * zeta, 0.25f);
    const float y = std::sqrt(1.0f + 16.0f * zeta);
    psimtb_[n] = 2.0f * std::log(0.5f * (1.0f + x)) + std::log(0.5f * (1.0f + x * x)) -
                 2.0f * std::atan(x) + 1.5707964f;
    psihtb_[n] = 2.0f * std::log(0.5f * (1.0f + y));
  }
  // Rounding in the arctangent and its constant can leave a small residue at neutral; the
  // correction there must be exactly 0.
  psimtb_[0] = 0.0f;
  psihtb_[0] = 0.0f;
}

void sfclay(Model& m) {
  for (int j = 1; j <= parami.nj; ++j) sfclay1d(m, j);
}

}  // namespace ko5::module_sf_sfclay
