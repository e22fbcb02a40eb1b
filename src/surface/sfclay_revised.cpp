// Revised surface layer (sfcmodel = 3): z/L solved from the bulk Richardson number, the
// stability corrections as psi(z/L) - psi(z0/L) of the integrated functions between z0 and
// the target height (heights counted from z0), then
//   u* = kappa |V| / (ln(z/z0) - psi_m),  theta* = kappa dtheta / (ln(z/z0t) - psi_h)
// and the thermal roughness z0t recomputed from u*.
#include <array>
#include <cmath>

#include "surface/sfclay_common.hpp"
#include "surface/sfclay_tables.hpp"
#include "surface/surface_schemes.hpp"

namespace ko5::module_sf_sfclayrev {

namespace {

using namespace sfclay_common;

// Stability corrections at |z/L| = 0.01 n, from 0 to 10, for stable and unstable air.
// sfclayrevinit has to fill them before the lookups are used.
std::array<float, 1001> psim_stab, psih_stab, psim_unstab, psih_unstab;

// Free-convection part of the unstable forms.
float psi_conv(float y) {
  // The constant makes the result 0 at y = 1, the neutral value: the logarithm vanishes and
  // 1.7320508 atan(1.7320508) is 1.8137995.
  return 1.5f * std::log((y * y + y + 1.0f) / 3.0f) -
         1.7320508f * std::atan((2.0f * y + 1.0f) / 1.7320508f) + 1.8137995f;
}

// Interpolation at a = 100 |z/L|; from a = 1000 (or a non-number) the closed form.
template <float (*Full)(float)>
float lookup(const std::array<float, 1001>& tb, float a, float zeta) {
  // Written as a negated comparison so that a non-number also leaves here instead of reaching the
  // integer conversion. At a = 999.5 the interpolation uses entries 999 and 1000, the last pair. A
  // negative a is not caught, so zeta must have the sign of the table.
  if (!(a < 1000.0f)) return Full(zeta);
  const int n = static_cast<int>(a);
  return tb[n] + (a - static_cast<float>(n)) * (tb[n + 1] - tb[n]);
}

}  // namespace

// Needs zeta >= 0, because a negative base with a fractional power gives a non-number. The result
// is 0 at zeta = 0 and falls towards -6.1 ln(2 zeta) for large zeta.
float psim_stable_full(float zeta) {
  return -6.1f * std::log(zeta + std::pow(1.0f + std::pow(zeta, 2.5f), 0.4f));
}
float psih_stable_full(float zeta) {
  return -5.3f * std::log(zeta + std::pow(1.0f + std::pow(zeta, 1.1f), 0.9090909f));
}
// Needs zeta <= 0. The two forms are blended with weights 1 and zeta squared: equal shares at zeta
// = -1, nine tenths free convection at -3.
float psim_unstable_full(float zeta) {
  const float x = std::pow(1.0f - 16.0f * zeta, 0.25f);
  const float psik = 2.0f * std::log((1.0f + x) / 2.0f) + std::log((1.0f + x * x) / 2.0f) -
                     2.0f * std::atan(x) + 1.5707964f;
  const float psic = psi_conv(std::pow(1.0f - 10.0f * zeta, 0.33f));
  return (psik + zeta * zeta * psic) / (1.0f + zeta * zeta);
}
float psih_unstable_full(float zeta) {
  const float psik = 2.0f * std::log((1.0f + std::sqrt(1.0f - 16.0f * zeta)) / 2.0f);
  const float psic = psi_conv(std::pow(1.0f - 34.0f * zeta, 0.33f));
  return (psik + zeta * zeta * psic) / (1.0f + zeta * zeta);
}

// These four pass a positive table position for their own sign of zeta; the caller picks the
// stable or unstable pair.
float psim_stable(float zeta) { return lookup<psim_stable_full>(psim_stab, 100.0f * zeta, zeta); }
float psih_stable(float zeta) { return lookup<psih_stable_full>(psih_stab, 100.0f * zeta, zeta); }
float psim_unstable(float zeta) {
  return lookup<psim_unstable_full>(psim_unstab, -100.0f * zeta, zeta);
}
float psih_unstable(float zeta) {
  return lookup<psih_unstable_full>(psih_unstab, -100.0f * zeta, zeta);
}

// The table number is 0 or 1 for stable momentum or heat and 2 for unstable momentum; other
// numbers give unstable heat. n must lie in 0..1000.
float table_entry(int table, int n) {
  switch (table) {
    case 0: return psim_stab[n];
    case 1: return psih_stab[n];
    case 2: return psim_unstab[n];
    default: return psih_unstab[n];
  }
}

// Residual of the solve: the bulk Richardson number that zeta implies, less the given one. zeta is
// a reference because an estimate with the wrong sign is reset to 0 in the caller as well, which
// keeps the stability functions within their domain. At zeta = 0 the result is -ri.
float zolri2(float& zeta, float ri, float z1, float z0) {
  if (zeta * ri < 0.0f) zeta = 0.0f;
  // z0/L, the lower end of the profile; the upper end is (z1 + z0)/L, as heights are counted from
  // z0.
  const float zeta_z0 = z0 * zeta / z1;
  const float zeta_top = zeta_z0 + zeta;
  const float l0 = std::log((z1 + z0) / z0);
  float fm, fh;
  if (ri < 0.0f) {
    fm = l0 - (psim_unstable(zeta_top) - psim_unstable(zeta_z0));
    fh = l0 - (psih_unstable(zeta_top) - psih_unstable(zeta_z0));
  } else {
    fm = l0 - (psim_stable(zeta_top) - psim_stable(zeta_z0));
    fh = l0 - (psih_stable(zeta_top) - psih_stable(zeta_z0));
  }
  return zeta * fh / (fm * fm) - ri;
}

// Secant steps replace the estimate with the larger residual. The steps are bounded, and a
// step that would give a non-number (a zero denominator, a non-number residual) ends the
// iteration at the last finite estimate.
float zolri(float ri, float z1, float z0) {
  constexpr int max_steps = 100;
  // The start interval is -5..0 for unstable and 0..5 for stable air. Later steps may leave it, as
  // the secant extrapolates.
  float x1 = ri < 0.0f ? -5.0f : 0.0f;
  float x2 = ri < 0.0f ? 0.0f : 5.0f;
  float f1 = zolri2(x1, ri, z1, z0);
  float f2 = zolri2(x2, ri, z1, z0);
  float result = std::fabs(f1) < std::fabs(f2) ? x1 : x2;
  // The iteration ends once the two estimates are within 0.01 of each other in z/L.
  for (int step = 0; step < max_steps && std::fabs(x1 - x2) > 0.01f; ++step) {
    if (std::fabs(f1) > std::fabs(f2)) {
      const float x = x1 - (x2 - x1) * f1 / (f2 - f1);
      if (!std::isfinite(x)) break;
      x1 = x;
      f1 = zolri2(x1, ri, z1, z0);
      // Copied after the call because zolri2 may have reset x1 to 0.
      result = x1;
    } else {
      const float x = x2 - f2 * (x2 - x1) / (f2 - f1);
      if (!std::isfinite(x)) break;
      x2 = x;
      f2 = zolri2(x2, ri, z1, z0);
      result = x2;
    }
  }
  return result;
}

// The tables are filled from the closed forms, not from the lookups, which would read the tables
// being built. The unstable pair is evaluated at -zeta but stored under the positive index.
void sfclayrevinit() {
  for (int n = 0; n <= 1000; ++n) {
    const float zeta = static_cast<float>(n) * 0.01f;
    psim_stab[n] = psim_stable_full(zeta);
    psih_stab[n] = psih_stable_full(zeta);
    psim_unstab[n] = psim_unstable_full(-zeta);
    psih_unstab[n] = psih_unstable_full(-zeta);
  }
}

namespace {

// Heat correction between zr and h + zr at z/L = zol h / z1 (0 when zol is 0).
struct HeatCorr {
  float zol, z1;
  float ph(float zeta) const {
    if (zol > 0.0f) return psih_stable(zeta);
    if (zol < 0.0f) return psih_unstable(zeta);
    return 0.0f;
  }
  float at(float h) const { return zol * h / z1; }
  // Subtracting the value at zr makes the correction vanish at the roughness height itself, where
  // the profile starts.
  float diff(float h, float zr) const { return ph(at(h + zr)) - ph(at(zr)); }
};

// One pass over row j: layer_state gives the Richardson number, zolri turns it into z/L, the psi
// differences give the profile factors, and finish_point derives the new ust, fluxes and
// diagnostics. The ust and z0 read at the top are those of the previous call.
void sfclayrev1d(Model& m, int j) {
  Physics& f = m.phys;
  const int ni = parami.ni;
  for (int i = 1; i <= ni; ++i) {
    const Layer s = layer_state(m, i, j);
    const float z0 = f.znt(i, j);
    const float z1 = s.z1;
    const float gz1oz0 = std::log((z1 + z0) / z0);
    const float gz2oz0 = std::log((2.0f + z0) / z0);
    const float gz10oz0 = std::log((10.0f + z0) / z0);
    f.gz1oz0(i, j) = gz1oz0;
    const float br = s.br;
    const float ust = f.ust(i, j);

    float zol = 0.0f;
    if (br > 0.0f) {
      // The cap at 250 either way keeps an extreme Richardson number, as from a very weak wind,
      // out of the solver.
      zol = zolri(std::fmin(br, 250.0f), z1, z0);
    } else if (br < 0.0f) {
      // With almost no friction velocity the solve is skipped for the simple estimate br ln(z/z0).
      zol = ust >= 0.001f ? zolri(std::fmax(br, -250.0f), z1, z0) : br * gz1oz0;
    }
    auto zeta = [&](float h) { return zol * h / z1; };
    float psim = 0.0f, psih = 0.0f, psim10 = 0.0f, psih10 = 0.0f, psih2 = 0.0f;
    // Zero and a non-number both fail these tests and are treated as neutral, with zero
    // corrections.
    if (br > 0.0f || br < 0.0f) {
      float (*pm)(float) = br > 0.0f ? psim_stable : psim_unstable;
      float (*ph)(float) = br > 0.0f ? psih_stable : psih_unstable;
      const float pm0 = pm(zeta(z0)), ph0 = ph(zeta(z0));
      psim = pm(zeta(z1 + z0)) - pm0;
      psih = ph(zeta(z1 + z0)) - ph0;
      psim10 = pm(zeta(10.0f + z0)) - pm0;
      psih10 = ph(zeta(10.0f + z0)) - ph0;
      psih2 = ph(zeta(2.0f + z0)) - ph0;
      if (br > 0.0f) {
        f.regime(i, j) = 1.0f;
      } else {
        f.regime(i, j) = 4.0f;
        // Unstable corrections reduce the profile factors, so they are capped to leave at least a
        // tenth of each logarithm. The stable ones are not positive and need no cap.
        psih = std::fmin(psih, 0.9f * gz1oz0);
        psim = std::fmin(psim, 0.9f * gz1oz0);
        psih2 = std::fmin(psih2, 0.9f * gz2oz0);
        psim10 = std::fmin(psim10, 0.9f * gz10oz0);
        psih10 = std::fmin(psih10, 0.9f * gz10oz0);
      }
    } else {
      f.regime(i, j) = 3.0f;
      zol = 0.0f;
    }
    f.zol(i, j) = zol;
    f.rmol(i, j) = zol / z1;

    Factors c;
    c.fm = gz1oz0 - psim;
    c.fm10 = gz10oz0 - psim10;
    float fq10;
    const float visc = viscosity(s.t);
    const HeatCorr hc{zol, z1};
    if (s.land) {
      // moisture corrections between the roughness zl and the target height
      constexpr float zl = 0.01f;
      float psihl = 0.0f, psihl2 = 0.0f, psihl10 = 0.0f;
      if (br > 0.0f || br < 0.0f) {
        float (*ph)(float) = br > 0.0f ? psih_stable : psih_unstable;
        const float phl = ph(zeta(zl));
        // Unlike the heat corrections, these take the target heights without adding a roughness,
        // to match the z/zl in the logarithms below.
        psihl = ph(zol) - phl;
        psihl2 = ph(zeta(2.0f)) - phl;
        psihl10 = ph(zeta(10.0f)) - phl;
      }
      c.fh = gz1oz0 - psih;
      c.fh2 = gz2oz0 - psih2;
      c.fq = std::log(karman * ust * z1 / 2.4e-5f + z1 / zl) - psihl;
      c.fq2 = std::log(karman * ust * 2.0f / 2.4e-5f + 2.0f / zl) - psihl2;
      fq10 = std::log(karman * ust * 10.0f / 2.4e-5f + 10.0f / zl) - psihl10;
    } else {
      const float restar = ust * z0 / visc;
      const float z0t = z0t_water(restar);
      // The default branch keeps the corrections taken from z0 and changes only the roughness in
      // the logarithm; the floor of 2 limits the exchange in strongly unstable air.
      c.fq = std::fmax(std::log((z1 + z0t) / z0t) - psih, 2.0f);
      c.fh = c.fq;
      c.fq2 = std::fmax(std::log((2.0f + z0t) / z0t) - psih2, 2.0f);
      c.fh2 = c.fq2;
      fq10 = std::fmax(std::log((10.0f + z0t) / z0t) - psih10, 2.0f);
      if (parami.isftcflx == 1 || parami.isftcflx == 2) {
        float zt = 1.0e-4f, zq = 1.0e-4f;
        if (parami.isftcflx == 2) {
          const float r4 = 7.3f * std::pow(restar, 0.25f);
          // For restar = 1 the exponents are 0.46 and 0.26, so zt is 0.63 z0 and zq is 0.77 z0. A
          // smaller roughness means a longer logarithm and a weaker exchange.
          zt = z0 / std::exp(0.4f * (r4 * 0.84261495f - 5.0f));
          zq = z0 / std::exp(0.4f * (r4 * 0.7745967f - 5.0f));
        }
        // The corrections have to start from the same roughness as the logarithms, so they are
        // recomputed from zt.
        psih = hc.diff(z1, zt);
        psih10 = hc.diff(10.0f, zt);
        psih2 = hc.diff(2.0f, zt);
        c.fh = std::log((z1 + zt) / zt) - psih;
        c.fh2 = std::log((2.0f + zt) / zt) - psih2;
        // With option 1 zt and zq are equal and the heat corrections serve for moisture too;
        // option 2 needs its own set.
        if (parami.isftcflx == 2) {
          psih = hc.diff(z1, zq);
          psih10 = hc.diff(10.0f, zq);
          psih2 = hc.diff(2.0f, zq);
        }
        c.fq = std::log((z1 + zq) / zq) - psih;
        c.fq2 = std::log((2.0f + zq) / zq) - psih2;
        fq10 = std::log((10.0f + zq) / zq) - psih10;
      }
    }
    // Placed before the land option so that ck and cka use the moisture factors set above, not the
    // replaced ones.
    exchange_coefficients(f, i, j, c, fq10);
    if (s.land && parami.iz0tlnd == 1) {
      const float cz = std::pow(10.0f, -0.4f * z0 / 0.07f);
      // The thermal roughness shrinks below z0 as ust grows. At z0 = 0.07 cz is 0.40, and rougher
      // ground lowers it, bringing zt nearer to z0.
      const float zt = z0 / std::exp(karman * cz * std::sqrt(z0 * ust / visc));
      psih = hc.diff(z1, zt);
      psih2 = hc.diff(2.0f, zt);
      c.fh = std::log((z1 + zt) / zt) - psih;
      c.fq = c.fh;
      c.fh2 = std::log((2.0f + zt) / zt) - psih2;
      c.fq2 = c.fh2;
    }
    // Stored this late because the water options and the land option recompute psih; the field
    // gets the last value used.
    f.psim(i, j) = psim;
    f.psih(i, j) = psih;
    // Has to close the pass because it replaces ust and, over water, z0. The least ust over land
    // is 0.001 here.
    finish_point(m, i, j, s, c, 0.001f);
  }
}

}  // namespace

void sfclayrev(Model& m) {
  for (int j = 1; j <= parami.nj; ++j) sfclayrev1d(m, j);
}

}  // namespace ko5::module_sf_sfclayrev
